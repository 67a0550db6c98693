// What each module counts of the text it writes: characters put in the
// target's user-defined cells (which other converters may not read) and the
// first character the target has no form for, through the module as built,
// its per-character loop alone and its baseline kernels, whole and in
// pieces.
#include "test_modules.h"

namespace {

using namespace icvtest;

// The modules with a Unicode source: only they reach every cell.
std::vector<ModuleSpec> unicode_sourced() {
    std::vector<ModuleSpec> out;
    for (const ModuleSpec &m : korean_modules())
        if (find_encoding(m.from)->unicode) out.push_back(m);
    return out;
}

using ModuleCounts = PerModule;
INSTANTIATE_TEST_SUITE_P(Modules, ModuleCounts, ::testing::ValuesIn(unicode_sourced()),
                         ModuleNamer());

icv_counts counts_of(const ModuleApi &m, void *cd) {
    icv_counts c{};
    c.size = sizeof c;
    EXPECT_EQ(m.iconvctl(cd, CTL_GET_COUNTS, &c), 0);
    return c;
}

TEST_P(ModuleCounts, UserDefinedCellsAndTheFirstCharacterWithoutAForm) {
    const ModuleSpec &pair = mod();
    // Long runs on both sides, so that the kernels' blocks meet the odd
    // characters: a user-defined cell, a syllable EUC-KR writes to one
    // (0xC9FA), the last user-defined cell, and U+F759, which has no form
    // in either Korean encoding.
    std::vector<uint32_t> values(40, 'a');
    for (uint32_t v : {0xF700u, 0xAC00u, 0xB894u, 0xF7BBu})
        values.push_back(v);
    values.insert(values.end(), 40, 0xAC00u);
    values.push_back(0xF759);
    values.push_back('z');
    const bool euckr = std::string(pair.to) == "EUC-KR";
    const bool johab = std::string(pair.to) == "JOHAB";
    // EUC-KR writes three user-defined cells; CP949 has none, and U+F700 and
    // U+F7BB have no form there. JOHAB writes all three, U+F759 too, and
    // has its own cell for U+B894.
    const size_t user_defined = euckr || johab ? 3 : 0, nonid = euckr ? 1 : johab ? 0 : 3;
    const uint32_t first_nonid = euckr ? 0xF759 : 0xF700;

    for (const char *file : {pair.file, pair.nofast, pair.baseline}) {
        const ModuleApi &m = load(pair, file);
        Bytes in;
        size_t first_at = 0;
        for (uint32_t v : values) {
            if (v == first_nonid) first_at = in.size();
            in = cat(in, m.from->of(v));
        }
        for (size_t step : {in.size(), size_t{1}, size_t{3}, size_t{7}}) {
            SCOPED_TRACE(testing::Message() << file << " step " << step);
            void *cd = m.open();
            ASSERT_NE(cd, ICV_INVALID_HANDLE);
            size_t at = 0, user = 0, missing = 0, first = SIZE_MAX;
            Bytes carry;
            while (at < in.size()) {
                const size_t n = std::min(step, in.size() - at);
                const Bytes piece = cat(carry, Bytes(in.begin() + static_cast<long>(at),
                                                     in.begin() + static_cast<long>(at + n)));
                const size_t piece_start = at - carry.size();
                at += n;
                const Conversion r = convert(m, cd, piece, 4 * piece.size() + 8);
                const icv_counts c = counts_of(m, cd);
                if (r.ret == ICV_FAILURE) {
                    ASSERT_EQ(r.err, EINVAL); // a character cut by the piece
                    EXPECT_EQ(c.stop_kind, ICV_STOP_INCOMPLETE);
                    EXPECT_EQ(c.stop_length, piece.size() - r.consumed);
                }
                carry.assign(piece.begin() + static_cast<long>(r.consumed), piece.end());
                user += c.user_defined;
                if (c.nonid_replaced != 0 && first == SIZE_MAX) {
                    first = piece_start + c.first_nonid_offset;
                    EXPECT_EQ(c.first_nonid_ucs4, first_nonid);
                }
                missing += c.nonid_replaced;
            }
            EXPECT_TRUE(carry.empty());
            EXPECT_EQ(user, user_defined);
            EXPECT_EQ(missing, nonid);
            EXPECT_EQ(first, nonid != 0 ? first_at : SIZE_MAX);
            m.close(cd);
        }
    }
}

} // namespace
