// CP949 through its modules: the reader's sequence lengths under each
// policy and cut every way, every byte and byte pair and every code point of
// the plane against Python's cp949 codec (each difference named, counted and
// required to occur), and every cell there and back.

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

#include "encodings/CP949_table.inc"

using namespace icvtest;

namespace {

// --- Byte cases -------------------------------------------------------------

const Bytes q = ucs2("?");

// The columns are the input, the output when an illegal sequence becomes '?', the output when it
// becomes its il() form, and then the result when conversion stops there: output so far, bytes
// consumed, errno. In the last row 41 B0 A1 80 42 stops with 'A' and U+AC00 written, 3 bytes
// consumed and EILSEQ, because 80 is at offset 3. Rows with errno 0 consume the whole input, so
// their three outputs agree.
const std::vector<ByteCase> kCases = {
    // Mapped cells: the extension's first and last, KS X 1001, the euro sign.
    {"81 41", units({0xAC02}), units({0xAC02}), units({0xAC02}), 2, 0},
    {"C6 52", units({0xD7A3}), units({0xD7A3}), units({0xD7A3}), 2, 0},
    {"A1 A1", units({0x3000}), units({0x3000}), units({0x3000}), 2, 0},
    {"A2 E6", units({0x20AC}), units({0x20AC}), units({0x20AC}), 2, 0},
    // A lead with a low trail that is a cell in CP949, not in EUC-KR.
    {"B0 41", units({0xCE9A}), units({0xCE9A}), units({0xCE9A}), 2, 0},
    // 0x80 and 0xFF never lead: one illegal byte, the next byte is read anew.
    {"80", q, il("80"), {}, 0, EILSEQ},
    {"FF", q, il("FF"), {}, 0, EILSEQ},
    {"80 41", q + ucs2("A"), il("80") + ucs2("A"), {}, 0, EILSEQ},
    {"FF B0 A1", q + units({0xAC00}), il("FF") + units({0xAC00}), {}, 0, EILSEQ},
    // A lead and an ASCII byte that make no cell: the lead alone is illegal.
    {"B0 31", q + ucs2("1"), il("B0") + ucs2("1"), {}, 0, EILSEQ},
    {"81 5B", q + ucs2("["), il("81") + ucs2("["), {}, 0, EILSEQ},
    {"C6 53", q + ucs2("S"), il("C6") + ucs2("S"), {}, 0, EILSEQ}, // past the last cell
    {"C7 41", q + ucs2("A"), il("C7") + ucs2("A"), {}, 0, EILSEQ},
    {"81 7F", q + ucs2("\x7F"), il("81") + ucs2("\x7F"), {}, 0, EILSEQ},
    {"81 00", q + ucs2(std::string(1, '\0')), il("81") + ucs2(std::string(1, '\0')), {}, 0, EILSEQ},
    // A lead and a high byte that make no cell: both bytes are illegal.
    {"B0 FF", q, il("B0 FF"), {}, 0, EILSEQ},
    {"81 80", q, il("81 80"), {}, 0, EILSEQ},
    {"81 FF", q, il("81 FF"), {}, 0, EILSEQ},
    {"A2 E8", q, il("A2 E8"), {}, 0, EILSEQ},
    // User-defined rows and EUC-KR's extra syllables are no cells here.
    {"C9 A1", q, il("C9 A1"), {}, 0, EILSEQ},
    {"C9 FA", q, il("C9 FA"), {}, 0, EILSEQ},
    {"FE FE", q, il("FE FE"), {}, 0, EILSEQ},
    // The second byte goes with the first even when it could lead.
    {"C9 B0 A1 41", q + units({0xC8A5}), il("C9 B0") + units({0xC8A5}), {}, 0, EILSEQ},
    // Among other text.
    {"41 B0 A1 80 42", ucs2("A") + units({0xAC00}) + q + ucs2("B"),
     ucs2("A") + units({0xAC00}) + il("80") + ucs2("B"), ucs2("A") + units({0xAC00}), 3, EILSEQ},
};

// A lead byte as the last byte is incomplete under every policy.
const std::vector<EndCase> kEndCases = {
    {"81", {}, {}, 0},
    {"FE", {}, {}, 0},
    {"41 B0", ucs2("A"), ucs2("A"), 1},
    {"B0 A1 C9", units({0xAC00}), units({0xAC00}), 2},
    {"B0 FF 81", q, il("B0 FF"), 2},
};

TEST(Cp949Read, IllegalSequenceLengthsUnderEachPolicyAndEveryStep) {
    expect_byte_cases(kCases);
}

// The count in each row is the offset of the lone lead byte. In B0 FF 81 the illegal pair B0 FF is
// dealt with first, giving one '?' or one il() form, and the count of 2 points at 81, which is
// left unread.
TEST(Cp949Read, LeadByteAtTheEndIsIncompleteUnderEachPolicy) {
    expect_end_cases(kEndCases);
}

// --- Against Python -----------------------------------------------------------

// Runs Python's cp949 codec: `mode` is "decode" (the 256 single bytes, then
// the 65,536 pairs) or "encode" (every UCS-2LE code unit). One line each.
const char kOracle[] = R"py(
import sys
def dec(d):
    try:
        t, s, a, b = d.decode("cp949"), "O", len(d), len(d)
    except UnicodeDecodeError as e:
        s, a, b = ("I" if "incomplete" in e.reason else "S"), e.start, e.end
        t = d[:a].decode("cp949")
    return "%s %d %d %s" % (s, a, b, ",".join("%04x" % ord(c) for c in t) or "-")
def enc(u):
    try:
        t = bytes([u & 255, u >> 8]).decode("utf-16-le")
    except UnicodeDecodeError:
        return "D"
    try:
        return "O " + (t.encode("cp949").hex() or "-")
    except UnicodeEncodeError:
        return "E"
if sys.argv[1] == "decode":
    xs = [bytes([b]) for b in range(256)] + [bytes([b >> 8, b & 255]) for b in range(65536)]
    lines = [dec(x) for x in xs]
else:
    lines = [enc(u) for u in range(65536)]
sys.stdout.write("".join(line + "\n" for line in lines))
)py";

// Returns one string per line the script prints, without the newline. `error` is written only on
// failure, so the caller passes it in empty and must test it before trusting the lines: a script
// that dies halfway still leaves the lines it had printed.
std::vector<std::string> python_lines(const char *mode, std::string &error) {
    std::vector<std::string> lines;
    // The script goes to the shell inside single quotes, so kOracle must not contain a single
    // quote; its Python strings use double quotes for that reason.
    const std::string cmd = std::string("'") + ICVKIT_PYTHON3 + "' -c '" + kOracle + "' " + mode;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        error = "cannot run python3";
        return lines;
    }
    // Each line must fit here with its newline, since fgets would split a longer one into two
    // entries and shift all later indexes. The longest lines are short, such as "O 2 2 0041,0042".
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    // pclose waits for the child, so a Python error after the last line read is still noticed.
    const int status = pclose(p);
    if (status != 0) error = "python3 exited with status " + std::to_string(status);
    return lines;
}

// What a decoder made of one input: the code units before it stopped, where
// and why (0, EILSEQ, EINVAL) and, for EILSEQ, the illegal sequence's length.
struct Outcome {
    // UTF-16 code units as numbers, so both sides compare without regard to byte order.
    std::vector<unsigned> units;
    size_t stop = 0;
    int err = 0;
    // Stays 0 unless err is EILSEQ, so comparing it is harmless for the other outcomes.
    size_t cut = 0;
};

// Turns one "decode" line into an Outcome. "S 0 1 -" gives EILSEQ, stop 0 and cut 1; "O 2 2
// 0041,0042" gives err 0, stop 2 and two units. On success the script sends the input length as
// start, which matches a converter that consumed everything.
Outcome parse_python(const std::string &line) {
    std::istringstream in(line);
    std::string status, list;
    size_t start = 0, end = 0;
    in >> status >> start >> end >> list;
    Outcome o;
    o.err = status == "O" ? 0 : status == "S" ? EILSEQ : EINVAL;
    o.stop = start;
    // An incomplete sequence also has an end in Python's report, but EINVAL has no illegal length,
    // so that end is dropped.
    o.cut = o.err == EILSEQ ? end - start : 0;
    // The script prints "-" for an empty list because reading with >> needs a non-empty field.
    if (list != "-") {
        std::istringstream us(list);
        std::string u;
        while (std::getline(us, u, ','))
            o.units.push_back(static_cast<unsigned>(std::stoul(u, nullptr, 16)));
    }
    return o;
}

// Converts x under policy 0 and describes the result in the same terms as parse_python, so the two
// can be compared field by field.
Outcome ours(const Bytes &x) {
    Conv conv(0);
    const Call c = conv.run(x);
    Outcome o;
    // The output is UCS-2LE: 00 AC becomes 0xAC00.
    for (size_t i = 0; i + 1 < c.out.size(); i += 2)
        o.units.push_back(c.out[i] | c.out[i + 1] << 8);
    o.stop = c.consumed;
    // errno counts only when the call failed; otherwise the outcome is a success whatever c.err
    // holds.
    o.err = c.ret == ICV_FAILURE ? c.err : 0;
    if (o.err == EILSEQ) {
        // The conversion result gives the place of the illegal sequence but not its length. The
        // reader is therefore called once more at that place with a fresh state, and its return
        // value is the length.
        iconv_state st{};
        unsigned inc = 0;
        o.cut = static_cast<size_t>(
            cp949_desc.read_char(&st, x.data() + o.stop, x.size() - o.stop, &inc));
    }
    return o;
}

// One expected disagreement with Python. An input may differ only if an entry accounts for it, and
// report() fails if an entry was never used.
struct Difference {
    const char *name;
    const char *why;
    // Null in the encode test, which recognises its differences by code unit and counts them by
    // index.
    bool (*applies)(const Bytes &x, const Outcome &m, const Outcome &py);
    size_t count = 0;
};

// Leaves err and cut out on purpose: a named difference may concern how a failure is classed, but
// not the text before it or its position.
bool same_until_stop(const Outcome &m, const Outcome &py) {
    return m.units == py.units && m.stop == py.stop;
}

void report(const char *what, std::vector<Difference> &diffs,
            const std::vector<std::string> &unexplained, size_t unexplained_count) {
    for (const Difference &d : diffs) {
        std::cout << "[ figures  ] " << what << ": " << d.name << ": " << d.count << " (" << d.why
                  << ")\n";
        EXPECT_GT(d.count, 0u) << "difference \"" << d.name << "\" no longer occurs";
    }
    for (const std::string &u : unexplained)
        ADD_FAILURE() << u;
    // The caller keeps at most 20 texts, so the total is checked apart from the list.
    EXPECT_EQ(unexplained_count, 0u) << "differences with Python that no name explains";
}

TEST(Cp949Python, EveryByteAndBytePairAgainstPythonDecode) {
    std::string error;
    const std::vector<std::string> lines = python_lines("decode", error);
    ASSERT_TRUE(error.empty()) << error;
    // The index of a line is what ties it to its input, so a missing line would misalign the rest:
    // 256 single bytes come first, then 65,536 pairs.
    ASSERT_EQ(lines.size(), 256u + 65536u);

    std::vector<Difference> diffs = {
        {"0x80 or 0xFF as the last byte",
         "illegal (1 byte) here, as in the web's decoder; Python calls it incomplete",
         [](const Bytes &x, const Outcome &m, const Outcome &py) {
             // For 41 80 both sides stop at 1 after 'A'; here it is EILSEQ with cut 1, in Python
             // EINVAL. The size test comes before x[m.stop] so that the index is in range.
             return same_until_stop(m, py) && m.stop + 1 == x.size() &&
                    (x[m.stop] == 0x80 || x[m.stop] == 0xFF) && m.err == EILSEQ && m.cut == 1 &&
                    py.err == EINVAL;
         }},
        {"lead and high byte that make no cell",
         "one illegal sequence of 2 bytes here; Python reports the lead byte alone",
         [](const Bytes &x, const Outcome &m, const Outcome &py) {
             // For 81 80 the cut is 2 here and 1 in Python. A low second byte does not qualify,
             // since there both sides cut the lead alone.
             return same_until_stop(m, py) && m.err == EILSEQ && py.err == EILSEQ &&
                    m.stop + 2 == x.size() && x[m.stop] >= 0x81 && x[m.stop] <= 0xFE &&
                    x[m.stop + 1] >= 0x80 && m.cut == 2 && py.cut == 1;
         }},
    };
    std::vector<std::string> unexplained;
    size_t unexplained_count = 0, cells = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        // Index 256 + 0xB0A1 gives the pair B0 A1, in the order the script builds it.
        const Bytes x = i < 256 ? Bytes{static_cast<unsigned char>(i)}
                                : Bytes{static_cast<unsigned char>((i - 256) >> 8),
                                        static_cast<unsigned char>(i - 256)};
        const Outcome m = ours(x);
        const Outcome py = parse_python(lines[i]);
        // Counted before the comparison, so the total covers cells whether or not Python agrees.
        if (x.size() == 2 && x[0] >= 0x80 && m.err == 0 && m.units.size() == 1) cells++;
        if (same_until_stop(m, py) && m.err == py.err && m.cut == py.cut) continue;
        bool named = false;
        for (Difference &d : diffs)
            if (d.applies(x, m, py)) {
                d.count++;
                named = true;
                // The first matching entry takes the input, so it is counted once.
                break;
            }
        if (named) continue;
        if (++unexplained_count <= 20)
            unexplained.push_back(show(x) + ": ours stop " + std::to_string(m.stop) + " errno " +
                                  std::to_string(m.err) + " cut " + std::to_string(m.cut) +
                                  ", Python " + lines[i]);
    }
    report("decode", diffs, unexplained, unexplained_count);
    EXPECT_EQ(cells, 17048u) << "two-byte cells read as one character";
}

// UCS-2LE%CP949.so, loaded as a host loads it.
struct Writer : LoadedModule {
    Writer() : LoadedModule(ICVKIT_CP949_WRITER) {}
};

TEST(Cp949Python, EveryCodeUnitAgainstPythonEncode) {
    Writer w;
    ASSERT_TRUE(w.ok()) << w.why();
    std::string error;
    const std::vector<std::string> lines = python_lines("encode", error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(lines.size(), 65536u);

    std::vector<Difference> diffs = {
        {"U+FEFF", "read as the byte-order mark and dropped; Python has no CP949 form", nullptr},
        {"U+FFFE and U+FFFF", "illegal in UCS-2; Python has no CP949 form", nullptr},
    };
    std::vector<std::string> unexplained;
    size_t unexplained_count = 0, mapped = 0;
    for (unsigned u = 0; u < 0x10000; u++) {
        // One code unit per call, so that the return value and output belong to that unit alone.
        // The result is then spelled as the script spells it: "D" for undecodable, "E" for no
        // CP949 form, "O" and hex for bytes.
        const Call c = w.convert(units({u}));
        const std::string &py = lines[u];
        std::string mine;
        if (c.ret == ICV_FAILURE) {
            mine = c.err == EILSEQ ? "D" : "errno " + std::to_string(c.err);
        } else if (c.ret == 2 && c.out == Bytes{0x3F}) {
            mine = "E"; // non-identical: '?', its 2 input bytes counted
        } else if (c.ret == 0) {
            // A real U+003F also gives 3F but returns 0, so it arrives here and becomes "O 3f"
            // instead of "E".
            std::string h;
            char b[3];
            for (unsigned char byte : c.out) {
                std::snprintf(b, sizeof b, "%02x", byte);
                h += b;
            }
            mine = "O " + (h.empty() ? std::string("-") : h);
            if (!c.out.empty()) mapped++;
        } else {
            // Matches no line the script can print, so an unexpected return value ends up among
            // the unexplained.
            mine = "returned " + std::to_string(c.ret);
        }
        if (mine == py) continue;
        // The indexes below follow the order of `diffs`; reordering that list means changing them
        // too.
        if (u == 0xFEFF && mine == "O -" && py == "E") {
            diffs[0].count++;
        } else if ((u == 0xFFFE || u == 0xFFFF) && mine == "D" && py == "E") {
            diffs[1].count++;
        } else if (++unexplained_count <= 20) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", u);
            unexplained.push_back(std::string(name) + ": ours " + mine + ", Python " + py);
        }
    }
    report("encode", diffs, unexplained, unexplained_count);
    EXPECT_EQ(mapped, 128u + 17048u) << "code units written as a character";
}

// --- Round trip -----------------------------------------------------------------

TEST(Cp949RoundTrip, EveryCellThereAndBack) {
    Writer w;
    ASSERT_TRUE(w.ok()) << w.why();
    // The 128 ASCII bytes followed by each table cell, high byte first: 0x8141 is appended as 81
    // 41.
    Bytes text;
    for (unsigned b = 0; b < 0x80; b++)
        text.push_back(static_cast<unsigned char>(b));
    for (const auto &cell : cp2uni_tbl) {
        text.push_back(static_cast<unsigned char>(cell[0] >> 8));
        text.push_back(static_cast<unsigned char>(cell[0]));
    }
    Conv there(0);
    // Twice the input is enough: an ASCII byte grows to two bytes and a two-byte cell stays at
    // two.
    const Call unicode = there.run(text, 2 * text.size());
    ASSERT_EQ(unicode.ret, 0u) << "errno " << unicode.err << " at " << unicode.consumed;
    // One code unit for each character, so nothing was dropped or expanded on the way.
    ASSERT_EQ(unicode.out.size(), 2u * (128 + CP2UNI_TBL_LEN));
    // Getting the same bytes back also requires that no two cells share a code point, since the
    // writer can choose just one of them.
    const Call back = w.convert(unicode.out);
    ASSERT_EQ(back.ret, 0u) << "errno " << back.err << " at " << back.consumed;
    expect_came_back(text, back.out);
}

} // namespace
