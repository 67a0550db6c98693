// ISO-2022-KR, the stateful encoding, through its modules: how it reads each
// kind of byte beside the C library and Python (the differences named case
// by case), its whole repertoire there and back, text cut anywhere and
// converted with any room under each policy giving what one call gives,
// the shift state after a failed write, the end of the text in ASCII
// (a reset, string mode) and the hex round trip with damaged bytes.
#include "codec_oracle.h"
#include "test_modules.h"

#include "icvkit/host.h"

#include <iconv.h>

#include <sstream>

using namespace icvtest;

namespace {

struct PairSpec {
    const char *from, *to, *file, *nofast;
};

constexpr PairSpec kPairs[] = {
#include "all_modules.inc"
};

const char *const kName = "ISO-2022-KR";

const ModuleApi &module_of(const std::string &from, const std::string &to) {
    static std::map<std::string, std::unique_ptr<ModuleApi>> loaded;
    auto &slot = loaded[from + "%" + to];
    if (!slot) {
        for (const PairSpec &p : kPairs) {
            if (from != p.from || to != p.to) continue;
            slot = std::make_unique<ModuleApi>();
            const std::string error = slot->load(p.file, from, to);
            if (!error.empty()) ADD_FAILURE() << error;
            break;
        }
        if (!slot) {
            ADD_FAILURE() << "no module " << from << "%" << to;
            abort();
        }
    }
    return *slot;
}

Bytes bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

std::string text(const Bytes &b) {
    return std::string(b.begin(), b.end());
}

// How a reader took some input, in one line: the text it gave (UTF-8)
// and how it ended ("ok", "illegal@N" at input offset N, "+L" the length
// of the sequence where the reader says it, "incomplete@N").
std::string ours(const Bytes &in) {
    const Transcript t = run_one_shot(module_of(kName, "UTF-8"), in, 0);
    switch (t.end) {
    case End::Ok: return text(t.output) + "|ok";
    case End::Eilseq: return text(t.output) + "|illegal@" + std::to_string(t.consumed);
    case End::Einval: return text(t.output) + "|incomplete@" + std::to_string(t.consumed);
    default: return "violation: " + t.violation;
    }
}

// With '?' for each illegal sequence, the end of the input said: a cut
// character there is one too.
std::string ours_replaced(const Bytes &in) {
    Scenario sc;
    sc.input = in;
    sc.flags = CVF_ILLEGAL_REPLACE;
    sc.end_input = true;
    return text(run_scenario(module_of(kName, "UTF-8"), sc).output);
}

std::string libc(const Bytes &in) {
    iconv_t cd = iconv_open("UTF-8", kName);
    if (cd == (iconv_t)-1) return "no converter";
    size_t consumed = 0;
    Bytes out;
    const int e = libc_call(cd, in, consumed, out);
    iconv_close(cd);
    if (e == 0) return text(out) + "|ok";
    if (e == EILSEQ) return text(out) + "|illegal@" + std::to_string(consumed);
    if (e == EINVAL) return text(out) + "|incomplete@" + std::to_string(consumed);
    return text(out) + "|errno " + std::to_string(e);
}

// Python's answers for all the inputs in one run of the codec oracle.
std::vector<std::string> python(const std::vector<Bytes> &inputs) {
    std::vector<std::string> all;
    std::string error;
    auto unhex = [](const std::string &h) {
        std::string s;
        for (size_t i = 0; h != "-" && i + 1 < h.size(); i += 2)
            s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
        return s;
    };
    for (const std::string &line : codec_oracle_lines("iso2022_kr", "utf-8", inputs, error)) {
        std::istringstream in(line);
        std::string status, out;
        size_t start = 0, end = 0;
        in >> status;
        if (status == "O") {
            in >> out;
            all.push_back(unhex(out) + "|ok");
        } else if (status == "S") {
            in >> start >> end >> out;
            all.push_back(unhex(out) + "|illegal@" + std::to_string(start) + "+" +
                          std::to_string(end - start));
        } else {
            in >> start >> out;
            all.push_back(unhex(out) + "|incomplete@" + std::to_string(start));
        }
    }
    EXPECT_EQ(error, "");
    return all;
}

// "\x1b$)C": the designator.
#define DES "\x1b$)C"

struct ReadCase {
    const char *what;
    std::string in;
    std::string ours, replaced, libc, python;
};

// The reading rules, one case each. Where a peer differs, the case says how.
const ReadCase kReadCases[] = {
    {"designator, SO, a cell, SI",
     DES "\x0e\x30\x21\x0f"
         "A",
     "가A|ok", "가A", "가A|ok", "가A|ok"},
    {"the designator again, in ASCII and in SO state",
     DES "a" DES "\x0e\x30\x21" DES "\x30\x22\x0f", "a가각|ok", "a가각", "a가각|ok", "a가각|ok"},
    {"SO twice and SI twice are no character",
     DES "\x0e\x0e\x30\x21\x0f\x0f"
         "b",
     "가b|ok", "가b", "가b|ok", "가b|ok"},
    // The C library stops at a line feed in SO state; Python ends SO there.
    {"LF ends SO state", DES "\x0e\x30\x21\nA", "가\nA|ok", "가\nA", "가|illegal@7", "가\nA|ok"},
    // The C library stops at CR; Python reads it in SO state, so the 'A'
    // after it is cut off.
    {"CR ends SO state", DES "\x0e\x30\x21\rA", "가\rA|ok", "가\rA", "가|illegal@7",
     "가\r|incomplete@8"},
    // Python takes space and the byte after it as one illegal sequence.
    {"space in SO state is illegal", DES "\x0e\x30\x21 \x30\x21\x0f", "가|illegal@7", "가?가",
     "가|illegal@7", "가|illegal@7+2"},
    // Python reads TAB and NUL in SO state as themselves.
    {"TAB in SO state is illegal", DES "\x0e\x30\x21\t\x30\x21\x0f", "가|illegal@7", "가?가",
     "가|illegal@7", "가\t가|ok"},
    {"NUL in SO state is illegal", std::string(DES "\x0e\x30\x21\0\x30\x21\x0f", 11),
     "가|illegal@7", "가?가", "가|illegal@7", std::string("가\0가|ok", 10)},
    // Python takes DEL and the byte after it as one sequence.
    {"DEL in SO state is illegal", DES "\x0e\x7f\x30\x21\x0f", "|illegal@5", "?가", "|illegal@5",
     "|illegal@5+2"},
    {"a byte that cannot complete the pair is read again",
     DES "\x0e\x30\x0a"
         "A",
     "|illegal@5", "?\nA", "|illegal@5", "|illegal@5+2"},
    // The C library reads A2 E8's cell as U+327E.
    {"a cell without a value is 2 bytes", DES "\x0e\x22\x68\x30\x21\x0f", "|illegal@5", "?가",
     "㉾가|ok", "|illegal@5+2"},
    // Both peers refuse the user-defined rows; row 0x49 holds the five
    // syllables EUC-KR has there.
    {"user-defined cells and the five syllables", DES "\x0e\x49\x21\x49\x7a\x7e\x7e\x0f",
     "\xef\x9c\x80뢔\xef\x9e\xbb|ok", "\xef\x9c\x80뢔\xef\x9e\xbb", "|illegal@5", "|illegal@5+2"},
    // The C library takes SO before the designator; Python ignores the SO
    // and reads the pair as ASCII.
    {"SO before the designator is illegal",
     "A\x0e\x30\x21\x0f"
     "B",
     "A|illegal@1", "A?0!B", "A가B|ok", "A0!B|ok"},
    {"a byte from 0x80 is illegal in ASCII state",
     DES "A\x80"
         "B",
     "A|illegal@5", "A?B", "A|illegal@5", "A|illegal@5+1"},
    {"and in SO state, each byte alone", DES "\x0e\xb0\xa1\x0f", "|illegal@5", "??", "|illegal@5",
     "|illegal@5+1"},
    // The C library passes ESC on as a character; Python drops ESC ( B as
    // an escape sequence and passes a lone ESC on.
    {"ESC before anything but the designator is illegal", DES "A\x1b(BC", "A|illegal@5", "A?(BC",
     "A\x1b(BC|ok", "AC|ok"},
    {"a lone ESC too",
     DES "A\x1b"
         "B",
     "A|illegal@5", "A?B",
     "A\x1b"
     "B|ok",
     "A\x1b"
     "B|ok"},
    {"input may end in SO state", DES "\x0e\x30\x21", "가|ok", "가", "가|ok", "가|ok"},
    {"a pair cut at the end", DES "\x0e\x30\x21\x30", "가|incomplete@7", "가?", "가|incomplete@7",
     "가|incomplete@7"},
    {"the designator cut at the end", "A\x1b$)", "A|incomplete@1", "A?", "A|incomplete@1",
     "A|incomplete@1"},
    {"ASCII without the designator", "plain", "plain|ok", "plain", "plain|ok", "plain|ok"},
};

TEST(Iso2022Kr, ReadingEachRuleBesideThePeers) {
    std::vector<Bytes> inputs;
    for (const ReadCase &c : kReadCases)
        inputs.push_back(bytes(c.in));
    const std::vector<std::string> py = python(inputs);
    ASSERT_EQ(py.size(), inputs.size()) << "the Python oracle did not run";
    for (size_t i = 0; i < inputs.size(); ++i) {
        const ReadCase &c = kReadCases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ours(inputs[i]), c.ours);
        EXPECT_EQ(ours_replaced(inputs[i]), c.replaced);
        EXPECT_EQ(libc(inputs[i]), c.libc);
        EXPECT_EQ(py[i], c.python);
    }
}

// One call on a handle: what it consumed and wrote, its result and errno.
struct Step {
    size_t consumed, written, result;
    int err;
    Bytes out;
};

Step call(const ModuleApi &m, void *cd, const Bytes *in, size_t &pos, size_t room) {
    Bytes area(room + 1);
    char *op = reinterpret_cast<char *>(area.data());
    size_t ol = room;
    const char *ip = in ? reinterpret_cast<const char *>(in->data()) + pos : nullptr;
    size_t il = in ? in->size() - pos : 0;
    errno = 0;
    const size_t r = m.iconv(cd, in ? &ip : nullptr, in ? &il : nullptr, &op, &ol);
    const int e = errno;
    const size_t consumed = in ? in->size() - pos - il : 0;
    pos += consumed;
    return {consumed, room - ol, r, r == ICV_FAILURE ? e : 0,
            Bytes(area.begin(), area.begin() + static_cast<long>(room - ol))};
}

// The text of the cut and room test in each direction: the designator,
// ASCII, cells, SO twice, a line's end in SO state, damaged bytes, a
// replacement sequence and characters ISO-2022-KR has no form for.
const Bytes kIsoText = bytes(DES "ab\x0e\x30\x21\x0e\x31\x22\x0f\x0f"
                                 " c\x0e\x47\x51\nIL--41\x80"
                                 "\x0e\x30\x0a\x0e\x33\x2a\x7f\x0fx");
const Bytes kUtf8Text = bytes("ab가나 cd\n한\x0e\xf0\x9f\x98\x80"
                              "IL--80\xff"
                              "x");

// Cut into two at every offset (inside the designator, between SO and the
// first byte, inside a pair, between SI and a line feed), with every room
// from 1 byte on, under each policy: what one call with ample room gives.
TEST(Iso2022Kr, EveryCutAndRoomAsOneCall) {
    struct Way {
        const char *from, *to;
        const Bytes &in;
        bool nonid; // it holds characters the target has no form for
    };
    const Way ways[] = {{kName, "UTF-8", kIsoText, false},
                        {"UTF-8", kName, kUtf8Text, true},
                        {kName, kName, kIsoText, false},
                        {kName, "EUC-KR", kIsoText, false}};
    for (const Way &w : ways) {
        const ModuleApi &m = module_of(w.from, w.to);
        SCOPED_TRACE(std::string(w.from) + "%" + w.to);
        std::vector<int> policies;
        for (int flags : all_policy_combinations())
            for (int nonid : {0, CVF_NONID_DISCARD, CVF_NONID_HEX})
                if (nonid == 0 || w.nonid) policies.push_back(flags | nonid);
        for (int flags : policies) {
            const Transcript whole = run_one_shot(m, w.in, flags);
            ASSERT_NE(whole.end, End::Violation) << whole.violation;
            for (size_t cut = 1; cut < w.in.size(); ++cut) {
                for (size_t room = 1; room <= 9; ++room) {
                    Scenario sc;
                    sc.input = w.in;
                    sc.flags = flags;
                    sc.chunks = {cut};
                    sc.rooms = {room};
                    const std::string d = compare_outcome(run_scenario(m, sc), whole);
                    ASSERT_EQ(d, "") << describe(sc);
                }
            }
        }
    }
}

// A write that does not fit leaves nothing of the character and the state as
// it was: the next call with room writes the same bytes as one call would.
TEST(Iso2022Kr, FailedWriteKeepsTheShiftState) {
    const ModuleApi &m = module_of("UTF-8", kName);
    const struct {
        const char *what;
        std::string in;
        size_t first_room;   // too little for the last character
        std::string written; // by the first call
    } cases[] = {
        {"designator, SO and a pair", "가", 6, ""},
        {"SO and a pair", "a가", 7, DES "a"},
        {"SI and a byte", "가a", 7, DES "\x0e\x30\x21"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        void *cd = m.open();
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        const Bytes in = bytes(c.in);
        size_t pos = 0;
        const Step first = call(m, cd, &in, pos, c.first_room);
        EXPECT_EQ(first.err, E2BIG);
        EXPECT_EQ(text(first.out), c.written);
        const Step rest = call(m, cd, &in, pos, 64);
        EXPECT_EQ(rest.err, 0);
        EXPECT_EQ(pos, in.size());
        const Step end = call(m, cd, nullptr, pos, 64);
        m.close(cd);
        EXPECT_EQ(hex(cat(cat(first.out, rest.out), end.out)), hex(run_one_shot(m, in, 0).output));
    }
}

// The end of the text is in ASCII: a reset with output writes SI, and fails
// without room for it, keeping it for a retry.
TEST(Iso2022Kr, ResetWithOutputEndsInAscii) {
    const ModuleApi &m = module_of("UTF-8", kName);
    void *cd = m.open();
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    const Bytes in = bytes("가");
    size_t pos = 0;
    EXPECT_EQ(text(call(m, cd, &in, pos, 64).out), DES "\x0e\x30\x21");
    const Step none = call(m, cd, nullptr, pos, 0);
    EXPECT_EQ(none.result, ICV_FAILURE);
    EXPECT_EQ(none.err, E2BIG);
    const Step si = call(m, cd, nullptr, pos, 1);
    EXPECT_EQ(si.result, 0u);
    EXPECT_EQ(text(si.out), "\x0f");
    // A new text after the reset begins with the designator again; one in
    // ASCII state ends with nothing more.
    pos = 0;
    const Bytes again = bytes("a");
    EXPECT_EQ(text(call(m, cd, &again, pos, 64).out), DES "a");
    EXPECT_EQ(call(m, cd, nullptr, pos, 64).written, 0u);
    m.close(cd);
}

// String mode ends the text with SI: with exactly too little room for it the
// call fails with E2BIG, with exactly enough it succeeds.
TEST(Iso2022Kr, StringModeEndsWithShiftIn) {
    const ModuleApi &m = module_of("UTF-8", kName);
    const Bytes in = bytes("a가");
    const std::string whole = DES "a\x0e\x30\x21\x0f";
    const StringCall short_by_one = run_iconvstr(m, in, 0, whole.size() - 1);
    EXPECT_EQ(short_by_one.result, ICV_FAILURE);
    EXPECT_EQ(short_by_one.err, E2BIG);
    EXPECT_EQ(short_by_one.src_left, 0u);
    EXPECT_EQ(short_by_one.dst_left, 0u);
    const StringCall enough = run_iconvstr(m, in, 0, whole.size());
    EXPECT_EQ(enough.result, 0u);
    EXPECT_EQ(enough.dst_left, 0u);
    EXPECT_EQ(text(enough.area), whole);
}

// Every KS X 1001 character through UTF-8 into ISO-2022-KR gives the C
// library's bytes, and back gives the characters; the five syllables and
// the user-defined rows, which the C library lacks, come back too.
TEST(Iso2022Kr, EveryCharacterWrittenAndReadBack) {
    const Encoding &u8 = *find_encoding("UTF-8");
    Bytes ks, extra;
    for (size_t c = 0; const icvkit_encoding *e = icvkit_encoding_at(c); ++c) {
        if (std::string(e->name) != kName) continue;
        for (size_t k = 0; k < e->ncells; ++k) {
            const Bytes b = u8.of(e->cells[k][1]);
            Bytes &into = (e->cells[k][0] >> 8) == 0xC9 ? extra : ks;
            into.insert(into.end(), b.begin(), b.end());
        }
        for (const unsigned int(*r)[2] = e->user_cells; r && (*r)[1]; ++r)
            for (uint32_t cell = (*r)[0]; cell <= (*r)[1]; ++cell)
                if (cell < 0xC9FA || cell > 0xC9FE)
                    extra = cat(extra, u8.of(0xF700 + (cell >> 8 == 0xC9 ? cell - 0xC9A1
                                                                         : 94 + cell - 0xFEA1)));
    }
    ASSERT_GT(ks.size(), 8000u * 3);
    const ModuleApi &there = module_of("UTF-8", kName), &back = module_of(kName, "UTF-8");
    const Transcript written = run_one_shot(there, ks, 0);
    ASSERT_EQ(written.end, End::Ok);
    iconv_t cd = iconv_open(kName, "UTF-8");
    ASSERT_NE(cd, (iconv_t)-1);
    size_t consumed = 0;
    Bytes theirs;
    EXPECT_EQ(libc_call(cd, ks, consumed, theirs), 0);
    // The C library's final SI comes with its reset.
    char tail[8], *tp = tail;
    size_t tl = sizeof tail;
    iconv(cd, nullptr, nullptr, &tp, &tl);
    theirs.insert(theirs.end(), tail, tp);
    iconv_close(cd);
    EXPECT_TRUE(written.output == theirs) << hex(written.output) << " against " << hex(theirs);
    EXPECT_TRUE(run_one_shot(back, written.output, 0).output == ks);
    const Transcript more = run_one_shot(there, extra, 0);
    ASSERT_EQ(more.end, End::Ok);
    EXPECT_TRUE(run_one_shot(back, more.output, 0).output == extra);
}

// Damaged text through UTF-8 with the hex policy and back with the
// restoring one: the characters and the damaged bytes come back; the shift
// bytes are the writer's, so a bad byte in SO state comes back after an SI,
// with SO again before the next cell. A restored byte that does not fit
// with the SI before it stops the call before its sequence.
TEST(Iso2022Kr, HexRoundTripRestoresCharactersAndDamagedBytes) {
    const ModuleApi &there = module_of(kName, "UTF-8"), &back = module_of("UTF-8", kName);
    const struct {
        std::string damaged, back;
    } cases[] = {
        {DES "A\x80"
             "B\x0e\x30\x21\x0f\xff"
             "C",
         DES "A\x80"
             "B\x0e\x30\x21\x0f\xff"
             "C"},
        {DES "\x0e\x30\x21\x80\x33\x2a\x0f", DES "\x0e\x30\x21\x0f\x80\x0e\x33\x2a\x0f"},
        {DES "\x0e\x30\x21\x7f\x0f", DES "\x0e\x30\x21\x0f\x7f"},
    };
    for (const auto &c : cases) {
        const Transcript mid = run_one_shot(there, bytes(c.damaged), CVF_ILLEGAL_HEX);
        ASSERT_EQ(mid.end, End::Ok);
        const Transcript again = run_one_shot(back, mid.output, CVF_ILLEGAL_UNHEX);
        ASSERT_EQ(again.end, End::Ok);
        EXPECT_EQ(hex(again.output), hex(bytes(c.back))) << text(mid.output);
    }

    // Characters it has no form for, shown as NI--XX of their UTF-8 bytes,
    // come back from it whole.
    const Bytes unicode = bytes("a\x0e\x1b가\xf0\x9f\x98\x80"
                                "b");
    const Transcript shown = run_one_shot(back, unicode, CVF_NONID_HEX);
    ASSERT_EQ(shown.end, End::Ok);
    EXPECT_EQ(text(shown.output), DES "aNI--0ENI--1B\x0e\x30\x21\x0fNI--F0NI--9FNI--98NI--80b");
    EXPECT_EQ(hex(run_one_shot(there, shown.output, CVF_NONID_UNHEX).output), hex(unicode));

    void *cd = back.open_attr(CVF_ILLEGAL_UNHEX, nullptr);
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    const Bytes in = bytes("가IL--80");
    size_t pos = 0;
    const Step first = call(back, cd, &in, pos, 8); // the cell, and one byte more
    EXPECT_EQ(first.err, E2BIG);
    EXPECT_EQ(first.consumed, 3u);
    EXPECT_EQ(text(first.out), DES "\x0e\x30\x21");
    const Step rest = call(back, cd, &in, pos, 2);
    EXPECT_EQ(rest.err, 0);
    EXPECT_EQ(text(rest.out), "\x0f\x80");
    EXPECT_EQ(call(back, cd, nullptr, pos, 8).written, 0u);
    back.close(cd);
}

} // namespace
