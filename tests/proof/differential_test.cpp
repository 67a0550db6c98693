// The modules against converters that no one here wrote: the C library's
// iconv(3) and Python's codecs. EUC-KR to UCS-2LE on every single byte,
// every byte pair and long random streams; JOHAB to UCS-2LE and UTF-8 on long
// random streams; UCS-2LE to EUC-KR on every code unit. The known differences are listed below by
// name, counted, and each must still occur; any other difference fails. Where both stop at the same
// illegal sequence, the bytes each takes as that sequence (what a policy
// that drops it drops) are compared too.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <iostream>
#include <map>
#include <sstream>

#include "encodings/JOHAB_table.inc"
#include "test_modules.h"

using namespace icvtest;

namespace {

// EUC-KR in, UCS-2LE out.
const ModuleApi &main_module() {
    // Aborts on a missing module because gtest's ASSERT macros need a function returning void.
    // Callers can therefore use the reference without a check.
    const ModuleSpec *m = find_module("EUC-KR", "UCS-2LE");
    if (m == nullptr) abort();
    return load(*m);
}

// What one converter made of one input: the code units it wrote, where it
// stopped and why (0, EILSEQ or EINVAL), and for EILSEQ how many bytes it
// took as the illegal sequence (0 when the converter does not say).
struct Outcome {
    std::vector<uint16_t> units;
    // Byte offset into the input, not an index into units; diverge() compares it directly between
    // the two sides.
    size_t stop = 0;
    int err = 0;
    // Stays 0 unless err is EILSEQ. compare_all() reads an oracle's 0 as "not stated" and then
    // compares no cut for that input.
    size_t cut = 0;
};

// Joins each low byte with the high byte after it: the bytes 00 AC become 0xAC00. An empty input
// gives no units, and an odd last byte is left out.
std::vector<uint16_t> units_of(const Bytes &ucs2le) {
    std::vector<uint16_t> u;
    for (size_t i = 0; i + 1 < ucs2le.size(); i += 2)
        u.push_back(static_cast<uint16_t>(ucs2le[i] | ucs2le[i + 1] << 8));
    return u;
}

// How many bytes the module takes as the illegal sequence at p, as its
// replace policy shows it: one '?' for each.
size_t module_cut(const Bytes &x, size_t p) {
    // Runs the input a second time under the replace policy, because the run with policy 0 shows
    // where the module stops but not how far the sequence reaches.
    const ModuleApi &api = main_module();
    // Gives policy_cut() the same pair of consumed count and output that CLibrary's //IGNORE
    // callback gives, so both sides have their cuts measured by one routine.
    const PolicyRun replace = [&api](const Bytes &b) {
        const Transcript t = run_one_shot(api, b, CVF_ILLEGAL_REPLACE);
        return std::make_pair(t.consumed, t.output);
    };
    // The mark is asked of the target encoding, since the output it is looked for in is UCS-2LE
    // and not ASCII bytes.
    return policy_cut(x, p, replace, api.to->ascii("?"));
}

Outcome module_outcome(const Bytes &x) {
    // Policy 0 neither replaces nor drops, so the run ends at the first illegal sequence and
    // t.consumed is where that begins.
    const Transcript t = run_one_shot(main_module(), x, 0);
    EXPECT_TRUE(t.violation.empty()) << hex(x) << ": " << t.violation;
    Outcome o;
    o.units = units_of(t.output);
    o.stop = t.consumed;
    o.err = t.end_errno;
    // Measured only for EILSEQ: a clean end and an incomplete last character have no illegal
    // sequence to cut, so the extra runs are spared.
    if (o.err == EILSEQ) o.cut = module_cut(x, o.stop);
    return o;
}

// Owns two descriptors for the same conversion. The plain one tells what is written, where it
// stops and why; the //IGNORE one is used just to learn how many bytes an illegal sequence takes.
class CLibrary {
  public:
    // iconv_open() takes the target first and the source second. A failure is not reported here;
    // it stays in the members as kNone for ok() to find.
    CLibrary()
        : cd_(iconv_open("UCS-2LE", "EUC-KR")), ignore_(iconv_open("UCS-2LE//IGNORE", "EUC-KR")) {}
    ~CLibrary() {
        // Each of the two can fail to open on its own, and iconv_close() must not be given the
        // failure value, so they are tested one by one.
        for (iconv_t cd : {cd_, ignore_})
            if (cd != kNone) iconv_close(cd);
    }
    // Must hold before convert() or convert_and_cut() is called, as neither checks the
    // descriptors.
    bool ok() const { return cd_ != kNone && ignore_ != kNone; }

    // Leaves cut at 0. That is enough for the stream test, where diverge() looks at units, stop
    // and err only.
    Outcome convert(const Bytes &x) {
        Bytes out;
        size_t consumed = 0;
        Outcome res;
        // This call fills consumed and out, so it has to come before the two lines that copy them
        // into the result.
        res.err = libc_call(cd_, x, consumed, out);
        res.stop = consumed;
        res.units = units_of(out);
        return res;
    }

    // With the cut of the illegal sequence it stops at, as //IGNORE shows it.
    Outcome convert_and_cut(const Bytes &x) {
        Outcome res = convert(x);
        // An EINVAL stop is an unfinished character, not an illegal one, so it keeps cut 0 and
        // compare_all() skips the cut.
        if (res.err == EILSEQ)
            res.cut = policy_cut(x, res.stop, [this](const Bytes &b) {
                std::pair<size_t, Bytes> r;
                // The returned error is left unused; for the cut only the consumed count and the
                // output matter.
                libc_call(ignore_, b, r.first, r.second);
                return r;
            });
        return res;
    }

  private:
    // The value iconv_open() returns on failure is (iconv_t)-1, not null. It cannot be constexpr,
    // because a reinterpret_cast is not allowed in a constant expression.
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

    iconv_t cd_, ignore_;
};

// Python's answers for the 256 single bytes and then the 65,536 pairs.
std::vector<Outcome> python_outcomes(std::string &error) {
    // The answers carry no input with them: compare_all() pairs them with singles_and_pairs() by
    // index, so the script's order and that function's order must stay the same.
    std::vector<Outcome> all;
    // The single quotes keep an interpreter or script path with spaces in one piece for the shell
    // that popen() starts.
    const std::string cmd =
        std::string("'") + ICVKIT_PYTHON3 + "' '" + ICVKIT_PROOF_DIR + "/euckr_oracle.py' decode";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        error = "cannot run " + cmd;
        return all;
    }
    // A line must fit in 255 characters. A longer one would come back in two pieces, and each
    // answer after it would be set against the wrong input.
    char line[256];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::istringstream in(line);
        std::string status, units;
        // The fields are status, start and end of the refused bytes, and the units. The offsets
        // begin at 0, so they have values even if a line cannot be parsed.
        size_t start = 0, end = 0;
        in >> status >> start >> end >> units;
        Outcome o;
        // "O" is success and "S" an illegal sequence; any other status is taken as an incomplete
        // one.
        o.err = status == "O" ? 0 : status == "S" ? EILSEQ : EINVAL;
        // Used for an "O" line too, where it has to equal the module's consumed count or diverge()
        // reports a difference.
        o.stop = start;
        // For example, a line "S 0 1 -" gives stop 0 and cut 1: the sequence begins at byte 0 and
        // takes one byte.
        o.cut = o.err == EILSEQ ? end - start : 0;
        // "-" stands for no units. Otherwise the field is hexadecimal with commas, so "41,ac00"
        // gives 0x41 and 0xAC00.
        if (units != "-") {
            std::istringstream us(units);
            std::string u;
            while (std::getline(us, u, ','))
                o.units.push_back(static_cast<uint16_t>(std::stoul(u, nullptr, 16)));
        }
        all.push_back(o);
    }
    const int status = pclose(p);
    // pclose() is the first place where a script that failed after it started can be noticed. The
    // answers read so far are returned as well, so callers look at error before they use them.
    if (status != 0) error = cmd + " exited with status " + std::to_string(status);
    return all;
}

// Where two outcomes part: the input offset of the first character they
// treat differently, and its index among the characters written.
struct Divergence {
    // Leaves the cuts out: two outcomes that differ only in cut have differs false, and
    // compare_all() handles them apart.
    bool differs = false;
    // Set even when nothing differs; it is then the offset just after the last character both
    // wrote.
    size_t pos = 0;
    size_t index = 0;
};

// Walks both outputs while they agree, moving through the input in step. With 41 A2 E8, where both
// write 0x41 and only the oracle writes another unit, the walk ends at pos 1 and index 1, which is
// where the exception predicates look.
Divergence diverge(const Bytes &x, const Outcome &m, const Outcome &o) {
    Divergence d;
    size_t off = 0, k = 0;
    while (k < m.units.size() && k < o.units.size() && m.units[k] == o.units[k]) {
        // Rests on each character giving exactly one unit: one byte below 0x80, two bytes
        // otherwise. A single byte 80-9F that only the peer writes does not break this, since the
        // loop ends before stepping over it.
        off += x[off] < 0x80 ? 1 : 2;
        ++k;
    }
    // Equal units are not enough: one side may have stopped earlier or for another reason, so
    // leftover units, stop and err each count as a difference.
    d.differs = k < m.units.size() || k < o.units.size() || m.stop != o.stop || m.err != o.err;
    d.pos = off;
    d.index = k;
    return d;
}

// The length is tested first, so p may be the last byte or the end of the input; the answer is
// then false.
bool at(const Bytes &x, size_t p, unsigned char a, unsigned char b) {
    return p + 1 < x.size() && x[p] == a && x[p + 1] == b;
}

// Lead bytes are tested with this as well, since the predicates below treat A1-FE as the range of
// both bytes.
bool trail(unsigned char b) {
    return b >= 0xA1 && b <= 0xFE;
}

// An index equal to the number of units is normal here: it means that this side wrote nothing more
// where the two part.
bool wrote(const Outcome &o, size_t index, uint16_t unit) {
    return index < o.units.size() && o.units[index] == unit;
}

// Accepts EILSEQ and EINVAL alike, since the oracles may call the same refused pair illegal or
// incomplete.
bool refused_at(const Outcome &o, size_t p) {
    return o.stop == p && o.err != 0;
}

// The user-defined rows: cell n of rows C9 and FE is U+F700 + n, except the
// five further syllables at C9FA..C9FE.
uint16_t user_row_unit(unsigned char lead, unsigned char t) {
    // In the order of the trail bytes FA to FE, as the subtraction below uses the trail as the
    // index: C9FB gives 0xC330.
    static const uint16_t syllables[] = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};
    if (lead == 0xC9 && t >= 0xFA) return syllables[t - 0xFA];
    // A row has 94 cells, A1 to FE, so row FE carries on where row C9 ends: C9A1 is U+F700, FEA1
    // is U+F75E and FEFE is U+F7BB. The trail must be at least A1, which user_rows() checks before
    // it calls this.
    return static_cast<uint16_t>(0xF700 + (lead == 0xFE ? 94 : 0) + (t - 0xA1));
}

// One known difference. The predicate must be narrow enough that a new difference near it is not
// counted as this one.
struct Exception {
    const char *name;
    const char *why;
    // m is the module and o the oracle; several predicates are not symmetric, so the order
    // matters.
    bool (*applies)(const Bytes &x, const Divergence &d, const Outcome &m, const Outcome &o);
    // Raised by compare_all() for the first predicate that matches; report() fails the test if it
    // is still 0.
    size_t count = 0;
};

bool a2e8(const Bytes &x, const Divergence &d, const Outcome &m, const Outcome &o) {
    // The module must refuse the pair while the oracle writes some unit for it. If the module
    // gained a value there, this would stop matching and report() would say so.
    return at(x, d.pos, 0xA2, 0xE8) && m.err == EILSEQ && m.stop == d.pos &&
           d.index < o.units.size();
}

bool user_rows(const Bytes &x, const Divergence &d, const Outcome &m, const Outcome &o) {
    const size_t p = d.pos;
    // The length and trail checks come first, since they keep the reads and the index in
    // user_row_unit() in range. Asking for the exact unit means that a wrong mapping within these
    // rows still fails.
    return p + 1 < x.size() && (x[p] == 0xC9 || x[p] == 0xFE) && trail(x[p + 1]) &&
           wrote(m, d.index, user_row_unit(x[p], x[p + 1])) && refused_at(o, p);
}

bool a4d4(const Bytes &x, const Divergence &d, const Outcome &m, const Outcome &o) {
    // The pair alone is not enough: the module must have written the filler's own U+3164 at the
    // very place where the oracle stopped.
    return at(x, d.pos, 0xA4, 0xD4) && wrote(m, d.index, 0x3164) && refused_at(o, d.pos);
}

// A byte that cannot lead as the last byte: illegal for the module, the
// peer waits for the byte after it.
bool cannot_lead_last(const Bytes &x, const Divergence &d, const Outcome &m, const Outcome &o) {
    // At or above 0x80 and outside A1-FE leaves 80-A0 and FF. Both tests use this predicate; their
    // lists name it differently because the peers differ in which of these bytes they wait on.
    return d.pos + 1 == x.size() && x[d.pos] >= 0x80 && !trail(x[d.pos]) && m.err == EILSEQ &&
           m.stop == d.pos && o.err == EINVAL && o.stop == d.pos;
}

bool c1_byte(const Bytes &x, const Divergence &d, const Outcome &m, const Outcome &o) {
    // The peer's unit has to be the byte's own value, such as U+0085 for 85. There is no condition
    // on length, so pairs that begin with such a byte are covered too.
    return x[d.pos] >= 0x80 && x[d.pos] <= 0x9F && m.err == EILSEQ && m.stop == d.pos &&
           wrote(o, d.index, x[d.pos]);
}

// Both stop at the same illegal sequence but cut it differently: m.stop is
// where it begins.
bool lead_before_non_trail(const Bytes &x, const Divergence &, const Outcome &m, const Outcome &o) {
    // The divergence goes unused because cut exceptions are tried only when the two outcomes are
    // otherwise equal, so m.stop is the oracle's stop as well. For B0 41 the module's cut is 1 and
    // the peer's is 2.
    const size_t p = m.stop;
    return p + 1 < x.size() && trail(x[p]) && !trail(x[p + 1]) && m.cut == 1 && o.cut == 2;
}

bool ff_takes_next(const Bytes &x, const Divergence &, const Outcome &m, const Outcome &o) {
    // Cannot match the same input as lead_before_non_trail(), which needs a first byte of A1-FE.
    const size_t p = m.stop;
    return p + 1 < x.size() && x[p] == 0xFF && m.cut == 1 && o.cut == 2;
}

bool cell_without_value(const Bytes &x, const Divergence &, const Outcome &m, const Outcome &o) {
    // The reverse of the two above: here the module takes more. For AD A1, a pair in a row with no
    // values, the module's cut is 2 and the peer's is 1.
    const size_t p = m.stop;
    return p + 1 < x.size() && trail(x[p]) && trail(x[p + 1]) && m.cut == 2 && o.cut == 1;
}

// The position is the only link between an input and its answer: singles come first, then pairs by
// their value, so A2E8 is at 256 + 0xA2E8 = 41960.
std::vector<Bytes> singles_and_pairs() {
    std::vector<Bytes> all;
    for (unsigned b = 0; b < 256; ++b)
        all.push_back({static_cast<unsigned char>(b)});
    for (unsigned b = 0; b < 65536; ++b)
        all.push_back({static_cast<unsigned char>(b >> 8), static_cast<unsigned char>(b)});
    return all;
}

// Compares every input and returns the differences no exception explains:
// where the two part (exceptions), or, where both stop at the same illegal
// sequence, how many bytes they take as that sequence (cut_exceptions).
std::vector<std::string> compare_all(const char *oracle, const std::vector<Bytes> &inputs,
                                     const std::vector<Outcome> &theirs,
                                     std::vector<Exception> &exceptions,
                                     std::vector<Exception> &cut_exceptions, size_t &compared) {
    std::vector<std::string> unexplained;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Bytes &x = inputs[i];
        const Outcome m = module_outcome(x);
        // theirs must have an answer for each input, as the index is not checked here; the Python
        // test asserts the sizes before it calls this.
        const Outcome &o = theirs[i];
        // Counted before the early continue, so the total includes the inputs on which both agree.
        ++compared;
        const Divergence d = diverge(x, m, o);
        // Matters only if both stop at the same place; when differs is true the first list is used
        // whatever the cuts are. An oracle that states no cut cannot disagree about it.
        const bool cut_differs = m.err == EILSEQ && o.cut != 0 && m.cut != o.cut;
        if (!d.differs && !cut_differs) continue;
        bool explained = false;
        // The conditional yields a reference to one of the caller's lists, not a copy, so the
        // counts raised below are the ones report() later reads.
        for (auto &e : d.differs ? exceptions : cut_exceptions) {
            if (e.applies(x, d, m, o)) {
                ++e.count;
                explained = true;
                // An input counts for one exception at most, so with overlapping predicates the
                // order of the list would decide which.
                break;
            }
        }
        // Only the first 40 are described in full. Later ones are added as "...", which keeps the
        // size of the list equal to the true number of differences.
        if (!explained && unexplained.size() < 40) {
            std::ostringstream s;
            s << oracle << " [" << hex(x) << "]: module " << m.units.size() << " units, stop "
              << m.stop << " errno " << m.err << "; " << oracle << " " << o.units.size()
              << " units, stop " << o.stop << " errno " << o.err << " (first difference at byte "
              << d.pos << "; illegal sequence of " << m.cut << "/" << o.cut << " bytes)";
            // Prints pairs of module/oracle units until the longer side ends. A side that has run
            // out shows -1, which appears as ffffffff in hexadecimal.
            for (size_t k = 0; k < m.units.size() || k < o.units.size(); ++k) {
                s << (k ? " " : " units:") << std::hex
                  << (k < m.units.size() ? static_cast<int>(m.units[k]) : -1) << "/"
                  << (k < o.units.size() ? static_cast<int>(o.units[k]) : -1) << std::dec;
            }
            unexplained.push_back(s.str());
        } else if (!explained) {
            unexplained.push_back("...");
        }
    }
    return unexplained;
}

void report(const char *oracle, size_t compared, const std::vector<Exception> &exceptions,
            const std::vector<Exception> &cut_exceptions,
            const std::vector<std::string> &unexplained) {
    std::cout << "[ figures  ] " << oracle << ": " << compared << " inputs compared\n";
    // Copies the lists as they stand, so compare_all() must have finished its counting before this
    // is called.
    std::vector<Exception> all = exceptions;
    all.insert(all.end(), cut_exceptions.begin(), cut_exceptions.end());
    for (const auto &e : all) {
        std::cout << "[ figures  ]   exception " << e.name << ": " << e.count << " inputs ("
                  << e.why << ")\n";
        ::testing::Test::RecordProperty(std::string(oracle) + "." + e.name,
                                        static_cast<int>(e.count));
        // An exception that matches nothing is a failure, so that a stale entry cannot stay in the
        // list and later hide a new difference.
        EXPECT_GT(e.count, 0u) << "exception " << e.name << " no longer occurs: drop it";
    }
    for (const auto &u : unexplained)
        ADD_FAILURE() << u;
    EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " differences with " << oracle;
}

TEST(DifferentialEucKrPairs, AgainstCLibraryIconv) {
    CLibrary lib;
    // Which converters exist depends on the C library at hand, so this is checked before the
    // descriptors are used.
    ASSERT_TRUE(lib.ok()) << "the C library has no EUC-KR to UCS-2LE converter";
    const std::vector<Bytes> inputs = singles_and_pairs();
    std::vector<Outcome> theirs;
    for (const auto &x : inputs)
        theirs.push_back(lib.convert_and_cut(x));

    // Lists belong to one test, so the counts start at zero and each peer is excused only for its
    // own differences.
    std::vector<Exception> exceptions = {
        {"A2E8", "the C library maps it (KS X 1001:2002), the module has no value there", a2e8},
        {"user-defined rows C9/FE",
         "the module maps them to U+F700.. and row C9's five further "
         "syllables; the C library refuses both rows",
         user_rows},
        {"lone FF at the end",
         "the module takes FF as an illegal byte of its own, the last one too; the C library "
         "takes it for a lead byte and waits for the next (EINVAL)",
         cannot_lead_last},
        {"C1 byte 80-9F",
         "the C library passes 80-9F through as U+0080-U+009F, the last byte too; the module "
         "takes each as an illegal byte of its own",
         c1_byte},
    };
    std::vector<Exception> cut_exceptions = {
        {"lead before a non-trail",
         "the module takes the lead A1-FE alone (1 byte) and reads the byte after it again, "
         "the C library drops both (2 bytes)",
         lead_before_non_trail},
        {"FF and the byte after it",
         "the module takes FF alone (1 byte), the C library takes it with the byte after it "
         "(2 bytes)",
         ff_takes_next},
    };
    size_t compared = 0;
    const auto unexplained =
        compare_all("C library", inputs, theirs, exceptions, cut_exceptions, compared);
    report("C library", compared, exceptions, cut_exceptions, unexplained);
    // Guards against a shortened input list, which would otherwise pass with fewer differences
    // found.
    EXPECT_EQ(compared, 256u + 65536u);
}

TEST(DifferentialEucKrPairs, AgainstPythonCodec) {
    std::string error;
    const std::vector<Outcome> theirs = python_outcomes(error);
    // Checked before the sizes, so that a script that could not run is reported as such and not as
    // a wrong number of answers.
    ASSERT_TRUE(error.empty()) << error;
    const std::vector<Bytes> inputs = singles_and_pairs();
    ASSERT_EQ(theirs.size(), inputs.size()) << "the oracle script answered for too few inputs";

    // There is no entry for A2E8 or for bytes 80-9F passed through: on those Python has to agree
    // with the module, apart from the lone last byte below.
    std::vector<Exception> exceptions = {
        {"user-defined rows C9/FE",
         "the module maps them to U+F700.. and row C9's five further "
         "syllables; Python refuses both rows",
         user_rows},
        {"A4D4",
         "Python takes the Hangul filler as the start of a composed sequence and refuses "
         "it alone; the module maps it to U+3164",
         a4d4},
        {"lone byte 80-A0 or FF at the end",
         "the module takes a byte that cannot lead as an illegal byte of its own, the last one "
         "too; Python reports any last byte 80-FF as incomplete",
         cannot_lead_last},
    };
    // Has no entry for a lead before a non-trail, so Python must take the lead alone there, as the
    // module does.
    std::vector<Exception> cut_exceptions = {
        {"cell without a value",
         "a lead and trail A1-FE that map to nothing: the module takes both (2 bytes), Python "
         "the lead alone (1 byte)",
         cell_without_value},
    };
    size_t compared = 0;
    const auto unexplained =
        compare_all("Python", inputs, theirs, exceptions, cut_exceptions, compared);
    report("Python", compared, exceptions, cut_exceptions, unexplained);
    EXPECT_EQ(compared, 256u + 65536u);
}

// Long streams of valid characters, ASCII, NUL and illegal bytes, converted
// in one call by both, compared character by character up to where the
// first illegal sequence stops both. The generator leaves out the pieces
// listed as exceptions above (C1 bytes, A2E8, the user-defined rows, a lone
// byte at the end), so here no difference at all is allowed.
TEST(DifferentialEucKrStreams, AgainstCLibraryIconv) {
    CLibrary lib;
    ASSERT_TRUE(lib.ok());
    // Pairs both map: the module's assigned cells less the exceptions above.
    std::vector<std::pair<unsigned char, unsigned char>> pool;
    // Ends at FD to leave out row FE; row C9 and A2E8 are skipped inside the loop.
    for (unsigned lead = 0xA1; lead <= 0xFD; ++lead) {
        for (unsigned t = 0xA1; t <= 0xFE; ++t) {
            const Bytes pair = {static_cast<unsigned char>(lead), static_cast<unsigned char>(t)};
            if (lead == 0xC9 || (lead == 0xA2 && t == 0xE8)) continue;
            // The module itself says which cells are assigned. Whether the C library maps them
            // alike is then what the streams test.
            if (run_one_shot(main_module(), pair, 0).end == End::Ok)
                pool.emplace_back(pair[0], pair[1]);
        }
    }
    // Without this floor a module that refused nearly everything would leave a tiny pool, and the
    // streams would prove little.
    ASSERT_GT(pool.size(), 8000u);
    // The seed is fixed so that the stream number in a failure message leads to the same bytes on
    // the next run.
    Rng rng(0x1C0DE5EEDull);
    size_t streams = 0, characters = 0, stopped = 0;
    for (int s = 0; s < 240; ++s) {
        Bytes x;
        const size_t pieces = rng.range(1000, 4000);
        // Every third stream has no illegal piece and should reach its end. The others have one in
        // a thousand, so about one to four in 1000 to 4000 pieces, which leaves long valid
        // stretches before the stop.
        const unsigned illegal_per_mille = s % 3 == 0 ? 0 : 1;
        for (size_t p = 0; p < pieces; ++p) {
            // One draw chooses the piece: below 300 is ASCII apart from the rare illegal piece,
            // 300 to 309 is NUL, and the remaining 69 percent are two-byte characters.
            const size_t kind = rng.below(1000);
            if (kind < illegal_per_mille) {
                switch (rng.below(3)) {
                case 0: x.push_back(rng.chance(50) ? 0xA0 : 0xFF); break;
                case 1: // a lead byte with a bad trail byte
                    // Leads B0-C8 stay clear of row C9, and a second byte below 0x80 is never a
                    // trail.
                    x.push_back(static_cast<unsigned char>(rng.range(0xB0, 0xC8)));
                    x.push_back(static_cast<unsigned char>(rng.range(0x00, 0x7F)));
                    break;
                default: // an empty cell
                    x.push_back(0xAD);
                    x.push_back(static_cast<unsigned char>(rng.range(0xA1, 0xFE)));
                    break;
                }
                // An ordinary byte after each illegal piece keeps a lone FF from being the last
                // byte, where the C library would answer EINVAL and the module EILSEQ.
                x.push_back(static_cast<unsigned char>(rng.range(0x20, 0x7E)));
            } else if (kind < 300) {
                x.push_back(static_cast<unsigned char>(rng.range(0x01, 0x7F)));
            } else if (kind < 310) {
                x.push_back(0);
            } else {
                const auto &c = pool[rng.below(pool.size())];
                x.push_back(c.first);
                x.push_back(c.second);
            }
        }
        // Called directly and not through module_outcome(), which would run a long stream again to
        // measure a cut that is not compared here.
        const Transcript t = run_one_shot(main_module(), x, 0);
        ASSERT_TRUE(t.violation.empty()) << t.violation;
        const Outcome m{units_of(t.output), t.consumed, t.end_errno, 0};
        const Outcome o = lib.convert(x);
        ++streams;
        characters += m.units.size();
        stopped += m.err != 0;
        const Divergence d = diverge(x, m, o);
        // The message shows at most eight bytes from the first difference, with the end limited to
        // the input's size, since a whole stream would be too long to read.
        ASSERT_FALSE(d.differs) << "stream " << s << " (" << x.size() << " bytes): module stop "
                                << m.stop << " errno " << m.err << " units " << m.units.size()
                                << ", C library stop " << o.stop << " errno " << o.err << " units "
                                << o.units.size() << ", first difference at byte " << d.pos << ": ["
                                << hex(Bytes(x.begin() + d.pos,
                                             x.begin() + std::min(x.size(), d.pos + 8)))
                                << "]";
    }
    std::cout << "[ figures  ] streams: " << streams << " streams, " << characters
              << " characters compared, " << stopped << " ended at an illegal sequence\n";
    RecordProperty("streams", static_cast<int>(streams));
    RecordProperty("characters", static_cast<int>(characters));
    // Both kinds must occur: streams stopped by an illegal sequence, and streams converted to
    // their end. Otherwise one half of the comparison was never tried.
    EXPECT_GT(stopped, 0u);
    EXPECT_LT(stopped, streams);
}

// JOHAB in long streams, which the pairs above never are, so that the bulk
// kernels' blocks meet the C library too: every cell of the table and ASCII
// but 0x5C (the one place they read differently), now and then a byte that
// cannot lead, a lead before a byte outside its trails or a cell without a
// value. Both must write the same and stop at the same byte with EILSEQ.
TEST(DifferentialJohabStreams, AgainstCLibraryIconv) {
    Rng rng(0x70AB5EEDull);
    size_t streams = 0, characters = 0, stopped = 0;
    // The generator is not seeded again for the second target, so the UTF-8 streams continue its
    // sequence and are not a repeat of the first ones.
    for (const char *to : {"UCS-2LE", "UTF-8"}) {
        const ModuleSpec *m = find_module("JOHAB", to);
        ASSERT_NE(m, nullptr);
        const ModuleApi &api = load(*m);
        iconv_t cd = iconv_open(to, "JOHAB");
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "the C library has no JOHAB to " << to;
        // Each entry has two bytes so that a lone 80 or FF is followed by another byte and is not
        // the end of the stream, where a converter may wait for more.
        static const unsigned char illegal[][2] = {{0x80, 'x'},  {0xFF, 'x'},  {0x88, 0x31},
                                                   {0xD9, 0x88}, {0x84, 0x41}, {0xDA, 0xA1}};
        for (int s = 0; s < 120; ++s) {
            Bytes x;
            const size_t pieces = rng.range(1000, 4000);
            for (size_t p = 0; p < pieces; ++p) {
                const size_t kind = rng.below(1000);
                // As in the EUC-KR streams, each third stream is free of illegal pieces, which the
                // final check on stopped relies on.
                if (kind < (s % 3 == 0 ? 0u : 1u)) {
                    const auto &bad = illegal[rng.below(std::size(illegal))];
                    x.insert(x.end(), std::begin(bad), std::end(bad));
                } else if (kind < 300) {
                    unsigned char b = static_cast<unsigned char>(rng.range(0x01, 0x7F));
                    // A replacement and not a skip, so the piece count and the share of ASCII stay
                    // as drawn.
                    x.push_back(b == 0x5C ? 'y' : b);
                } else {
                    // The first column holds the two-byte code, written high byte first: a value
                    // of 0x8861 would be pushed as 88 and then 61.
                    const unsigned cell = johab2uni_tbl[rng.below(JOHAB2UNI_TBL_LEN)][0];
                    x.push_back(static_cast<unsigned char>(cell >> 8));
                    x.push_back(static_cast<unsigned char>(cell));
                }
            }
            const Transcript t = run_one_shot(api, x, 0);
            ASSERT_TRUE(t.violation.empty()) << t.violation;
            Bytes theirs;
            size_t their_stop = 0;
            const int their_err = libc_call(cd, x, their_stop, theirs);
            ++streams;
            // Counts input bytes, not characters as the EUC-KR test does, so the figure means the
            // same for both targets.
            characters += x.size();
            stopped += t.end_errno != 0;
            // The error and the stop are compared before the output, so a failure first tells
            // whether the two even ended at the same place.
            ASSERT_EQ(t.end_errno, their_err) << to << " stream " << s;
            ASSERT_EQ(t.consumed, their_stop) << to << " stream " << s;
            // A plain == inside ASSERT_TRUE keeps gtest from printing both outputs, which run to
            // thousands of bytes.
            ASSERT_TRUE(t.output == theirs)
                << to << " stream " << s << ": outputs differ before " << their_stop;
        }
        iconv_close(cd);
    }
    std::cout << "[ figures  ] JOHAB streams: " << streams << " streams, " << characters
              << " bytes compared, " << stopped << " ended at an illegal sequence\n";
    EXPECT_GT(stopped, 0u);
    EXPECT_LT(stopped, streams);
}

// --- UCS-2LE to EUC-KR --------------------------------------------------------

// What one converter made of one UCS-2LE code unit: bytes of EUC-KR, no
// form (refused, or for the module non-identical), or nothing at all.
struct Written {
    // NoForm is the default, so the paths where a conversion fails can leave the object as it is.
    // Nothing means success without a single byte written, which is kept apart from a refusal.
    enum Kind { Form, NoForm, Nothing } kind = NoForm;
    // Empty unless kind is Form.
    Bytes out;
};

const ModuleApi &reverse_module() {
    // The opposite direction of main_module(), with the same abort on a missing module.
    const ModuleSpec *m = find_module("UCS-2LE", "EUC-KR");
    if (m == nullptr) abort();
    return load(*m);
}

Written module_written(unsigned unit) {
    // The whole input, as the last there is: a character held to compose
    // with what follows is finished in the call.
    Scenario sc;
    sc.input = ucs2le({unit});
    sc.end_input = true;
    const Transcript t = run_scenario(reverse_module(), sc);
    EXPECT_TRUE(t.violation.empty()) << std::hex << unit << ": " << t.violation;
    Written w;
    // A call that succeeds with a nonzero result has written a substitute, not the character.
    // Without this test the '?' would count as a form.
    if (t.end != End::Ok || t.calls.empty() || t.calls[0].result != 0) return w; // '?' or EILSEQ
    // The unit was accepted, so an empty output means it was skipped, as U+FEFF is.
    w.kind = t.output.empty() ? Written::Nothing : Written::Form;
    w.out = t.output;
    return w;
}

std::vector<Written> c_library_written(std::string &error) {
    std::vector<Written> all;
    iconv_t cd = iconv_open("EUC-KR", "UCS-2LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        error = "the C library has no UCS-2LE to EUC-KR converter";
        return all;
    }
    // Runs through all units in order, surrogates included, so that the index in the list is the
    // code unit itself.
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        // Puts the descriptor back in its initial state, so what one unit left behind cannot
        // affect the answer for the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        Bytes in = ucs2le({unit}), out(16);
        // iconv() moves the pointers and lowers the counts it is given, so it gets copies and the
        // buffers themselves stay in place.
        char *ip = reinterpret_cast<char *>(in.data());
        char *op = reinterpret_cast<char *>(out.data());
        size_t left = in.size(), oleft = out.size();
        Written w;
        // On failure w keeps its default NoForm, whatever errno says.
        if (iconv(cd, &ip, &left, &op, &oleft) != static_cast<size_t>(-1)) {
            // oleft is the space left over: 14 of 16 bytes unused means that 2 were written.
            out.resize(out.size() - oleft);
            w.kind = out.empty() ? Written::Nothing : Written::Form;
            w.out = out;
        }
        all.push_back(w);
    }
    iconv_close(cd);
    return all;
}

std::vector<Written> python_written(std::string &error) {
    // One line for each code unit in ascending order is assumed; compare_units() checks the number
    // of lines, not their order.
    std::vector<Written> all;
    const std::string cmd =
        std::string("'") + ICVKIT_PYTHON3 + "' '" + ICVKIT_PROOF_DIR + "/euckr_oracle.py' encode";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        error = "cannot run " + cmd;
        return all;
    }
    char line[64];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::istringstream in(line);
        std::string status, bytes;
        in >> status >> bytes;
        Written w;
        // Any status other than "O" leaves NoForm, so a refusal needs no branch of its own.
        if (status == "O") {
            w.kind = bytes == "-" ? Written::Nothing : Written::Form;
            // Reads two hexadecimal digits for each byte, so "b0a1" becomes B0 A1. "-" marks a
            // success without output and gives no bytes.
            for (size_t i = 0; bytes != "-" && i + 1 < bytes.size(); i += 2)
                w.out.push_back(
                    static_cast<unsigned char>(std::stoul(bytes.substr(i, 2), nullptr, 16)));
        }
        all.push_back(w);
    }
    const int status = pclose(p);
    if (status != 0) error = cmd + " exited with status " + std::to_string(status);
    return all;
}

// The counterpart of Exception for single code units: again the first match is counted, and a
// count of 0 fails the test.
struct UnitException {
    const char *name;
    const char *why;
    bool (*applies)(unsigned unit, const Written &m, const Written &o);
    size_t count = 0;
};

bool user_defined_unit(unsigned u, const Written &m, const Written &o) {
    // U+F7BB is 0xF700 + 187, the last of the two rows of 94 cells that user_row_unit() describes.
    return u >= 0xF700 && u <= 0xF7BB && m.kind == Written::Form && o.kind == Written::NoForm;
}

bool five_syllables(unsigned u, const Written &m, const Written &) {
    // The peer's answer is not looked at, because the C library has no form for these while Python
    // writes eight bytes. The module must still write a two-byte form in row C9.
    static const unsigned s[] = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};
    return std::find(std::begin(s), std::end(s), u) != std::end(s) && m.kind == Written::Form &&
           m.out.size() == 2 && m.out[0] == 0xC9;
}

bool c1_unit(unsigned u, const Written &m, const Written &o) {
    // The peer must write exactly one byte equal to the unit, so U+0085 has to come out as 85.
    return u >= 0x80 && u <= 0x9F && m.kind == Written::NoForm &&
           o.out == Bytes{static_cast<unsigned char>(u)};
}

bool extra_2002(unsigned u, const Written &m, const Written &o) {
    return u == 0x327E && m.kind == Written::NoForm && o.out == Bytes{0xA2, 0xE8};
}

bool won_sign(unsigned u, const Written &m, const Written &o) {
    return u == 0x20A9 && m.kind == Written::NoForm && o.out == Bytes{0xA3, 0xDC};
}

bool byte_order_mark(unsigned u, const Written &m, const Written &o) {
    // The module accepts the mark and writes nothing, the oracle refuses it. The two differ in
    // kind only, as both outputs are empty.
    return u == 0xFEFF && m.kind == Written::Nothing && o.kind == Written::NoForm;
}

bool composed_hangul(unsigned u, const Written &m, const Written &o) {
    // Only the length and the leading A4 D4 are checked, not the six bytes after them. The five
    // syllables do not match here, since the module has a form for them.
    return u >= 0xAC00 && u <= 0xD7A3 && m.kind == Written::NoForm && o.kind == Written::Form &&
           o.out.size() == 8 && o.out[0] == 0xA4 && o.out[1] == 0xD4;
}

std::string show(const Written &w) {
    return w.kind == Written::Form      ? "[" + hex(w.out) + "]"
           : w.kind == Written::Nothing ? "nothing"
                                        : "no form";
}

void compare_units(const char *oracle, const std::vector<Written> &theirs,
                   std::vector<UnitException> &exceptions) {
    // Needed before the loop, which indexes theirs by code unit. It ends only this function, not
    // the test that called it.
    ASSERT_EQ(theirs.size(), 65536u) << oracle << " answered for too few code units";
    std::vector<std::string> unexplained;
    size_t agreed_forms = 0;
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        const Written m = module_written(u), &o = theirs[u];
        // The kind is compared as well as the bytes, since Nothing and NoForm both have empty
        // output.
        if (m.kind == o.kind && m.out == o.out) {
            agreed_forms += m.kind == Written::Form;
            continue;
        }
        bool explained = false;
        for (auto &e : exceptions) {
            if (e.applies(u, m, o)) {
                ++e.count;
                explained = true;
                break;
            }
        }
        if (!explained) {
            std::ostringstream s;
            s << oracle << " U+" << std::hex << u << ": module " << show(m) << ", " << oracle << " "
              << show(o);
            // All of them are kept, unlike in compare_all(); the limit of 40 is applied when they
            // are printed, and the last message still gives the full number.
            unexplained.push_back(s.str());
        }
    }
    std::cout << "[ figures  ] " << oracle << ": 65536 code units compared, " << agreed_forms
              << " written alike\n";
    for (const auto &e : exceptions) {
        std::cout << "[ figures  ]   exception " << e.name << ": " << e.count << " code units ("
                  << e.why << ")\n";
        ::testing::Test::RecordProperty(std::string(oracle) + "." + e.name,
                                        static_cast<int>(e.count));
        EXPECT_GT(e.count, 0u) << "exception " << e.name << " no longer occurs: drop it";
    }
    for (size_t i = 0; i < unexplained.size() && i < 40; ++i)
        ADD_FAILURE() << unexplained[i];
    EXPECT_TRUE(unexplained.empty()) << unexplained.size() << " differences with " << oracle;
    // Comes to 8354. The 5 taken off are the syllables in row C9, which neither oracle writes as
    // the module does. A fixed number also catches forms that both sides lose together, which the
    // comparison would take for agreement.
    EXPECT_EQ(agreed_forms, 128u + 8231u - 5u);
}

TEST(DifferentialUcs2leUnits, AgainstCLibraryIconv) {
    std::string error;
    const std::vector<Written> theirs = c_library_written(error);
    ASSERT_TRUE(error.empty()) << error;
    // Local to the test, as the two oracles differ from the module in different ways.
    std::vector<UnitException> exceptions = {
        {"user-defined U+F700-F7BB", "the module writes rows C9/FE; the C library has no form",
         user_defined_unit},
        {"five syllables", "the module writes them to C9FA-C9FE; the C library has no form",
         five_syllables},
        {"byte-order mark", "the module skips U+FEFF; the C library has no form for it",
         byte_order_mark},
        {"C1 U+0080-009F", "the C library writes them as the single bytes 80-9F", c1_unit},
        {"U+327E", "the C library writes it to A2E8 (KS X 1001:2002), the module has no form",
         extra_2002},
        {"U+20A9",
         "the C library writes the won sign to A3DC as it does U+FFE6; the module "
         "only U+FFE6, so A3DC reads back as U+FFE6",
         won_sign},
    };
    compare_units("C library", theirs, exceptions);
}

TEST(DifferentialUcs2leUnits, AgainstPythonCodecs) {
    std::string error;
    const std::vector<Written> theirs = python_written(error);
    ASSERT_TRUE(error.empty()) << error;
    // U+0080-009F, U+327E and U+20A9 are not listed, so there Python must give the same answer as
    // the module.
    std::vector<UnitException> exceptions = {
        {"user-defined U+F700-F7BB", "the module writes rows C9/FE; Python has no form",
         user_defined_unit},
        {"five syllables",
         "the module writes them to C9FA-C9FE; Python composes them as 8 bytes from A4D4",
         five_syllables},
        {"composed Hangul",
         "Python writes syllables outside KS X 1001 as 8-byte A4D4 sequences; the module has no "
         "form ('?')",
         composed_hangul},
        {"byte-order mark", "the module skips U+FEFF; Python has no form for it", byte_order_mark},
    };
    compare_units("Python", theirs, exceptions);
}

} // namespace
