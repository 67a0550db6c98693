// Damaged EUC-KR between good text, under each illegal-character policy: a
// byte that cannot lead, a lead whose next byte cannot be its trail, a cell
// without a value, a byte cut or refused at the very end. A bad byte is an
// illegal sequence of its own and the byte after it is read afresh, so no
// good character goes with it; with no policy the call stops at the
// sequence's first byte. Through every module that reads EUC-KR (as built,
// its loop alone and its baseline kernels), the input whole and in pieces of
// 1, 3 and 7 bytes, with CTL_SET_END on the last piece.
#include <sstream>
#include <string>

#include "test_modules.h"

namespace {

using namespace icvtest;

std::vector<ModuleSpec> euckr_sourced() {
    std::vector<ModuleSpec> out;
    for (const ModuleSpec &m : kModules)
        if (std::string(m.from) == "EUC-KR") out.push_back(m);
    return out;
}

using EucKrDamage = PerModule;
INSTANTIATE_TEST_SUITE_P(Modules, EucKrDamage, ::testing::ValuesIn(euckr_sourced()), ModuleNamer());

// The good text: x = 78, U+AC00 = B0 A1, y = 79.
struct DamageCase {
    const char *name;
    const char *in; // hex bytes
    // With no policy: the output before the stop, the stop's offset and
    // its errno (0: no stop).
    std::u32string before_stop;
    size_t stop;
    int err;
    // The whole output under each policy.
    std::u32string discarded, replaced, shown;
};

const DamageCase kCases[] = {
    {"BadLeadThenAscii", "78 80 41 B0 A1 79", U"x", 1, EILSEQ, U"xA\uAC00y", U"x?A\uAC00y",
     U"xIL--80A\uAC00y"},
    {"BadLeadThenLead", "78 FF B0 A1 B0 A1 79", U"x", 1, EILSEQ, U"x\uAC00\uAC00y",
     U"x?\uAC00\uAC00y", U"xIL--FF\uAC00\uAC00y"},
    {"LeadThenAscii", "78 B0 41 B0 A1 79", U"x", 1, EILSEQ, U"xA\uAC00y", U"x?A\uAC00y",
     U"xIL--B0A\uAC00y"},
    {"LeadThenNewline", "78 B0 0A B0 A1 79", U"x", 1, EILSEQ, U"x\n\uAC00y", U"x?\n\uAC00y",
     U"xIL--B0\n\uAC00y"},
    // FF is a bad byte of its own after the lead.
    {"LeadThenFF", "78 B0 FF B0 A1 79", U"x", 1, EILSEQ, U"x\uAC00y", U"x??\uAC00y",
     U"xIL--B0IL--FF\uAC00y"},
    // Only a lead is cut by the end: with no policy it stays incomplete.
    {"LeadThenEnd", "78 B0 A1 79 A1", U"x\uAC00y", 4, EINVAL, U"x\uAC00y", U"x\uAC00y?",
     U"x\uAC00yIL--A1"},
    {"BadLeadThenEnd", "78 B0 A1 79 80", U"x\uAC00y", 4, EILSEQ, U"x\uAC00y", U"x\uAC00y?",
     U"x\uAC00yIL--80"},
    // Lead and trail that make no character: one sequence of two bytes.
    {"CellWithoutValue", "78 AD A1 B0 A1 79", U"x", 1, EILSEQ, U"x\uAC00y", U"x?\uAC00y",
     U"xIL--ADIL--A1\uAC00y"},
    // A user-defined cell is no damage.
    {"UserDefinedCell", "78 C9 A1 B0 A1 79", U"x\uF700\uAC00y", 6, 0, U"x\uF700\uAC00y",
     U"x\uF700\uAC00y", U"x\uF700\uAC00y"},
};

// "78 80 41" -> the three bytes.
Bytes bytes_of(const char *spaced) {
    Bytes b;
    std::istringstream s(spaced);
    for (unsigned v; s >> std::hex >> v;)
        b.push_back(static_cast<unsigned char>(v));
    return b;
}

Bytes encoded(const Encoding &enc, const std::u32string &text) {
    Bytes b;
    for (char32_t c : text)
        b = cat(b, enc.of(c));
    return b;
}

TEST_P(EucKrDamage, GoodTextSurvivesUnderEachPolicyWholeAndInPieces) {
    const struct {
        int flags;
        std::u32string DamageCase::*out;
    } policies[] = {{CVF_ILLEGAL_DISCARD, &DamageCase::discarded},
                    {CVF_ILLEGAL_REPLACE, &DamageCase::replaced},
                    {CVF_ILLEGAL_HEX, &DamageCase::shown}};
    const ModuleSpec &pair = mod();
    for (const char *file : {pair.file, pair.nofast, pair.baseline}) {
        const ModuleApi &m = load(pair, file);
        for (const DamageCase &c : kCases)
            for (size_t step : {size_t{0}, size_t{1}, size_t{3}, size_t{7}}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << file << ", step " << step);
                Scenario sc;
                sc.input = bytes_of(c.in);
                if (step != 0) sc.chunks.assign(sc.input.size(), step);
                sc.end_input = true;

                sc.flags = 0;
                const Transcript stopped = run_scenario(m, sc);
                ASSERT_NE(stopped.end, End::Violation) << stopped.violation;
                EXPECT_EQ(hex(stopped.output), hex(encoded(*m.to, c.before_stop)));
                EXPECT_EQ(stopped.consumed, c.stop);
                const End end = c.err == EILSEQ   ? End::Eilseq
                                : c.err == EINVAL ? End::Einval
                                                  : End::Ok;
                EXPECT_STREQ(end_name(stopped.end), end_name(end));
                EXPECT_EQ(stopped.end_errno, c.err);

                for (const auto &p : policies) {
                    SCOPED_TRACE(flag_names(p.flags));
                    sc.flags = p.flags;
                    const Transcript t = run_scenario(m, sc);
                    ASSERT_NE(t.end, End::Violation) << t.violation;
                    EXPECT_STREQ(end_name(t.end), end_name(End::Ok));
                    EXPECT_EQ(t.consumed, sc.input.size());
                    EXPECT_EQ(hex(t.output), hex(encoded(*m.to, c.*p.out)));
                }
            }
    }
}

} // namespace
