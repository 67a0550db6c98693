// The EUC-KR mapping functions of the loaded module, checked over their whole
// input range against an independent reading of the mapping rules and the
// generated tables.
#include "module_api.h"

#include <cstdio>
#include <optional>

#include "encodings/EUC-KR_table.inc"

namespace {

using icvtest::load_module;
using icvtest::ModuleApi;

const ModuleApi &mod() {
    return load_module(ICVKIT_TEST_MODULE);
}

template <size_t N> std::optional<unsigned> search(const unsigned int (&tbl)[N][2], unsigned key) {
    long low = 0, high = static_cast<long>(N) - 1;
    while (low <= high) {
        long mid = low + (high - low) / 2;
        if (key < tbl[mid][0])
            high = mid - 1;
        else if (key > tbl[mid][0])
            low = mid + 1;
        else
            return tbl[mid][1];
    }
    return std::nullopt;
}

// inc -> code point: ASCII as is, C9FA-C9FE through the table, the
// user-defined rows by cell arithmetic (unsigned, so a trail byte below the
// row start wraps and is refused by the > 511 test), else the table.
std::optional<unsigned> ref_inc_to_ucs4(unsigned inc) {
    if (inc < 0x80) return inc;
    if (inc >= 0xC9FA && inc <= 0xC9FE) return search(euc2uni_tbl, inc);
    unsigned lead = (inc >> 8) & 0xFF, trail = inc & 0xFF;
    if (lead == 0xC9 || lead == 0xFE) {
        unsigned cell = lead == 0xC9 ? trail - 0xA1u : trail - 0x43u;
        if (cell > 511) return std::nullopt;
        return 0xF700 + cell;
    }
    return search(euc2uni_tbl, inc);
}

std::optional<unsigned> ref_ucs4_to_inc(unsigned cp) {
    if (cp < 0x80) return cp;
    if (cp > 0xFFFF) return std::nullopt;
    if (cp >= 0xF700 && cp <= 0xF8FF) {
        unsigned n = cp - 0xF700;
        if (n >= 89 && n < 94) return std::nullopt; // cells of the five extra syllables
        if (n < 94) return 0xC9A1 + n;
        if (n < 188) return 0xFE43 + n;
        return std::nullopt;
    }
    return search(uni2euc_tbl, cp);
}

std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// Runs the module's inc_to_ucs4 and compares with the reference; returns a
// description of the first difference, or "".
std::string check_forward(const encoding_desc *d, unsigned inc) {
    unsigned ucs4[8] = {0xDEADBEEF, 0xDEADBEEF};
    size_t len = 777;
    int r = d->inc_to_ucs4(ucs4, &len, inc);
    auto want = ref_inc_to_ucs4(inc);
    if (!want) {
        if (r != 0) return hex(inc) + ": result " + std::to_string(r) + ", expected 0";
        if (ucs4[0] != 0xDEADBEEF || len != 777) return hex(inc) + ": stored despite no value";
        return "";
    }
    if (r != 4 || len != 4 || ucs4[0] != *want)
        return hex(inc) + ": result " + std::to_string(r) + " len " + std::to_string(len) +
               " value " + hex(ucs4[0]) + ", expected U+" + hex(*want);
    if (ucs4[1] != 0xDEADBEEF) return hex(inc) + ": stored more than one value";
    return "";
}

std::string check_reverse(const encoding_desc *d, unsigned cp) {
    unsigned inc[2] = {0xDEADBEEF, 0xDEADBEEF};
    int r = d->ucs4_to_inc(inc, &cp, sizeof cp);
    auto want = ref_ucs4_to_inc(cp);
    if (!want) {
        if (r != 0) return "U+" + hex(cp) + ": result " + std::to_string(r) + ", expected 0";
        if (inc[0] != 0xDEADBEEF) return "U+" + hex(cp) + ": stored despite no form";
        return "";
    }
    if (r != 4 || inc[0] != *want)
        return "U+" + hex(cp) + ": result " + std::to_string(r) + " inc " + hex(inc[0]) +
               ", expected " + hex(*want);
    if (inc[1] != 0xDEADBEEF) return "U+" + hex(cp) + ": stored more than one inc";
    return "";
}

// Reports the first few differences instead of one failure per value.
template <class F> void sweep(F check, const std::vector<unsigned> &values) {
    int bad = 0;
    for (unsigned v : values) {
        std::string msg = check(v);
        if (msg.empty()) continue;
        if (++bad <= 10) ADD_FAILURE() << msg;
    }
    EXPECT_EQ(bad, 0) << "values that differ";
}

std::vector<unsigned> range(unsigned first, unsigned last, std::vector<unsigned> extra = {}) {
    std::vector<unsigned> v;
    for (unsigned i = first; i <= last; i++)
        v.push_back(i);
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
}

TEST(EucKrMapping, IncToUcs4OverEveryIncMatchesTheRules) {
    const encoding_desc *d = mod().euckr;
    ASSERT_NE(d, nullptr);
    // Above 0xFFFF only bits 8-15 pick the user-defined rows; everything else
    // misses the table.
    sweep([d](unsigned inc) { return check_forward(d, inc); },
          range(0, 0xFFFF,
                {0x10000, 0x1B0A1, 0x1C9A1, 0x1C9FA, 0x1FEFE, 0x1A1A1, 0xFFFFC9A1, 0xFFFFFEFE,
                 0x80000041, 0x7FFFFFFF, 0xFFFFFFFF}));
}

TEST(EucKrMapping, IncToUcs4RowEdges) {
    const encoding_desc *d = mod().euckr;
    ASSERT_NE(d, nullptr);
    struct Case {
        unsigned inc, cp; // cp 0: no value
    } cases[] = {
        {0x41, 0x41},     {0xA1A1, 0x3000}, {0xFDFE, 0x8A70}, {0xC9A1, 0xF700}, {0xC9F9, 0xF758},
        {0xC9FA, 0xB894}, {0xC9FE, 0xCB2C}, {0xFEA1, 0xF75E}, {0xFEFE, 0xF7BB}, {0xC9A0, 0},
        {0xC941, 0},      {0xC900, 0},      {0xFE42, 0},      {0xADA1, 0},      {0xAFFE, 0},
        {0xA2E8, 0},      {0xA5AB, 0},      {0xA1A0, 0},
    };
    for (const Case &c : cases) {
        unsigned ucs4 = 0xDEADBEEF;
        size_t len = 777;
        int r = d->inc_to_ucs4(&ucs4, &len, c.inc);
        if (c.cp == 0) {
            EXPECT_EQ(r, 0) << hex(c.inc);
            EXPECT_EQ(ucs4, 0xDEADBEEF) << hex(c.inc);
        } else {
            EXPECT_EQ(r, 4) << hex(c.inc);
            EXPECT_EQ(ucs4, c.cp) << hex(c.inc);
            EXPECT_EQ(len, 4u) << hex(c.inc);
        }
    }
}

TEST(EucKrMapping, Ucs4ToIncEdges) {
    const encoding_desc *d = mod().euckr;
    ASSERT_NE(d, nullptr);
    struct Case {
        unsigned cp, inc; // inc 0: no form
    } cases[] = {
        {0x41, 0x41},     {0x7F, 0x7F},     {0x80, 0},        {0xA0, 0},        {0xA1, 0xA2AE},
        {0xF700, 0xC9A1}, {0xF758, 0xC9F9}, {0xF759, 0},      {0xF75D, 0},      {0xF75E, 0xFEA1},
        {0xF7BB, 0xFEFE}, {0xF7BC, 0},      {0xF8FF, 0},      {0x10000, 0},     {0xFFFFFFFF, 0},
        {0xB894, 0xC9FA}, {0xAC00, 0xB0A1}, {0x3164, 0xA4D4}, {0xFFE6, 0xA3DC}, {0xFFE7, 0},
    };
    for (const Case &c : cases) {
        unsigned inc = 0xDEADBEEF;
        unsigned cp = c.cp;
        int r = d->ucs4_to_inc(&inc, &cp, sizeof cp);
        if (c.inc == 0) {
            EXPECT_EQ(r, 0) << "U+" << hex(c.cp);
            EXPECT_EQ(inc, 0xDEADBEEF) << "U+" << hex(c.cp);
        } else {
            EXPECT_EQ(r, 4) << "U+" << hex(c.cp);
            EXPECT_EQ(inc, c.inc) << "U+" << hex(c.cp);
        }
    }
}

TEST(EucKrMapping, Ucs4ToIncOverEveryCodePointMatchesTheRules) {
    const encoding_desc *d = mod().euckr;
    ASSERT_NE(d, nullptr);
    sweep([d](unsigned cp) { return check_reverse(d, cp); },
          range(0, 0x10FFFF, {0x110000, 0x7FFFFFFF, 0x8000F700, 0xFFFFFFFF}));
}

TEST(EucKrMapping, Ucs4ToIncReversesEveryTableEntry) {
    const encoding_desc *d = mod().euckr;
    ASSERT_NE(d, nullptr);
    int bad = 0;
    for (const auto &e : euc2uni_tbl) {
        unsigned inc = 0, cp = e[1];
        if (d->ucs4_to_inc(&inc, &cp, sizeof cp) == 4 && inc == e[0]) continue;
        if (++bad <= 10) ADD_FAILURE() << "U+" << hex(e[1]) << " gives " << hex(inc);
    }
    EXPECT_EQ(bad, 0);
}

} // namespace
