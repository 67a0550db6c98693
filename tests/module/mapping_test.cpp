// The EUC-KR mapping functions of each module that exports them, over their
// whole input range against the generated table (EUC-KR_table.inc, which
// gen_euckr_table.py makes from Python's codec and checks): table cells give
// their table value and back, ASCII itself, the user-defined rows a private
// use character that comes back to its cell, everything else nothing.
#include <cstdio>
#include <map>
#include <optional>

#include "encodings/EUC-KR_table.inc"
#include "test_modules.h"

namespace {

using namespace icvtest;

std::string hx(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

template <size_t N> std::map<unsigned, unsigned> as_map(const unsigned int (&tbl)[N][2]) {
    std::map<unsigned, unsigned> m;
    for (const auto &e : tbl)
        m[e[0]] = e[1];
    return m;
}

std::optional<unsigned> to_ucs4(const encoding_desc *d, unsigned inc, std::string &bad) {
    unsigned ucs4[2] = {0xDEADBEEF, 0xDEADBEEF};
    size_t len = 777;
    const int r = d->inc_to_ucs4(ucs4, &len, inc);
    if (r == 0) {
        if (ucs4[0] != 0xDEADBEEF || len != 777) bad = hx(inc) + ": stored despite no value";
        return std::nullopt;
    }
    if (r != 4 || len != 4) bad = hx(inc) + ": result " + std::to_string(r);
    if (ucs4[1] != 0xDEADBEEF) bad = hx(inc) + ": stored more than one value";
    return ucs4[0];
}

std::optional<unsigned> to_inc(const encoding_desc *d, unsigned cp, std::string &bad) {
    unsigned inc[2] = {0xDEADBEEF, 0xDEADBEEF};
    const int r = d->ucs4_to_inc(inc, &cp, sizeof cp);
    if (r == 0) {
        if (inc[0] != 0xDEADBEEF) bad = "U+" + hx(cp) + ": stored despite no form";
        return std::nullopt;
    }
    if (r != 4) bad = "U+" + hx(cp) + ": result " + std::to_string(r);
    if (inc[1] != 0xDEADBEEF) bad = "U+" + hx(cp) + ": stored more than one inc";
    return inc[0];
}

// A syllable without a cell of KS X 1001 (the five of row 0xC9 among them)
// maps to its composed inc, which the module's writing table writes as eight
// bytes or, for the five, their cells.
bool standard_syllable(unsigned cp, const std::map<unsigned, unsigned> &table) {
    const auto t = table.find(cp);
    return t != table.end() && (t->second >> 8) != 0xC9;
}

unsigned composed_inc(unsigned cp) {
    return ICV_INC_COMPOSED + (cp - 0xAC00);
}

bool user_cell(unsigned inc) {
    const unsigned lead = inc >> 8, trail = inc & 0xFF;
    return (lead == 0xC9 || lead == 0xFE) && trail >= 0xA1 && trail <= 0xFE;
}

// Reports the first few differences instead of one failure per value.
struct Tally {
    int bad = 0;
    void operator()(const std::string &msg) {
        if (!msg.empty() && ++bad <= 10) ADD_FAILURE() << msg;
    }
    ~Tally() { EXPECT_EQ(bad, 0) << "values that differ"; }
};

class EucKrMapping : public PerModule {
  protected:
    void SetUp() override {
        d = module().desc("euckr_desc");
        ASSERT_NE(d, nullptr) << "the module exports no EUC-KR descriptor";
    }
    const encoding_desc *d = nullptr;
};
INSTANTIATE_TEST_SUITE_P(Modules, EucKrMapping, ::testing::ValuesIn(modules_with("EUC-KR")),
                         ModuleNamer());

TEST_P(EucKrMapping, EveryIncAgainstTheTableAndBack) {
    const auto table = as_map(euc2uni_tbl);
    std::vector<unsigned> incs;
    for (unsigned i = 0; i <= 0xFFFF; i++)
        incs.push_back(i);
    // Above 0xFFFF only bits 8-15 pick the user-defined rows (pinned below).
    for (unsigned i : {0x10000u, 0x1B0A1u, 0x1C9A1u, 0x1C9FAu, 0x1FEFEu, 0x1A1A1u, 0xFFFFC9A1u,
                       0xFFFFFEFEu, 0x80000041u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        incs.push_back(i);
    Tally tally;
    std::map<unsigned, unsigned> user; // cell -> value
    for (unsigned inc : incs) {
        std::string bad;
        const auto cp = to_ucs4(d, inc, bad);
        tally(bad);
        const auto in_table = table.find(inc);
        if (in_table != table.end()) {
            if (cp != in_table->second) tally(hx(inc) + ": not its table value");
        } else if (inc < 0x80) {
            if (cp != inc) tally(hx(inc) + ": ASCII changed");
        } else if (user_cell(inc)) {
            if (!cp || *cp < 0xF700 || *cp > 0xF7BB)
                tally(hx(inc) + ": not private use");
            else
                user[inc] = *cp;
        } else if (((inc >> 8) & 0xFF) == 0xC9 || ((inc >> 8) & 0xFF) == 0xFE) {
            // Incs the reader never makes with these leads: the rows' cell
            // count runs on over them (pinned below), still private use.
            if (cp && (*cp < 0xF700 || *cp > 0xF8FF)) tally(hx(inc) + ": not private use");
        } else if (cp) {
            tally(hx(inc) + ": a value outside the table, " + hx(*cp));
        }
    }
    // The user-defined cells rise with the cell and each comes back to its
    // cell; with the row ends pinned below, that fixes every one of them.
    EXPECT_EQ(user.size(), 188u - 5u);
    unsigned last = 0;
    for (const auto &[inc, cp] : user) {
        if (cp <= last) tally(hx(inc) + ": out of order");
        last = cp;
        std::string bad;
        if (to_inc(d, cp, bad) != inc) tally("U+" + hx(cp) + ": not back to " + hx(inc));
        tally(bad);
    }
}

TEST_P(EucKrMapping, EveryCodePointAgainstTheTable) {
    const auto table = as_map(uni2euc_tbl);
    std::map<unsigned, unsigned> user; // value -> cell, from the forward map
    for (unsigned lead : {0xC9u, 0xFEu})
        for (unsigned t = 0xA1; t <= 0xFE; t++) {
            std::string ignored;
            const auto cp = to_ucs4(d, lead << 8 | t, ignored);
            if (cp && *cp >= 0xF700 && *cp <= 0xF8FF) user[*cp] = lead << 8 | t;
        }
    ASSERT_EQ(user.size(), 188u - 5u);
    Tally tally;
    auto check = [&](unsigned cp) {
        std::string bad;
        const auto inc = to_inc(d, cp, bad);
        tally(bad);
        std::optional<unsigned> want;
        if (cp < 0x80) want = cp;
        if (auto t = table.find(cp); t != table.end()) want = t->second;
        if (auto u = user.find(cp); u != user.end()) want = u->second;
        if (cp >= 0xAC00 && cp <= 0xD7A3 && !standard_syllable(cp, table)) want = composed_inc(cp);
        if (inc != want)
            tally("U+" + hx(cp) + ": " + (inc ? hx(*inc) : "none") + ", expected " +
                  (want ? hx(*want) : "none"));
    };
    for (unsigned cp = 0; cp <= 0x10FFFF; cp++)
        check(cp);
    for (unsigned cp : {0x110000u, 0x7FFFFFFFu, 0x8000F700u, 0xFFFFFFFFu})
        check(cp);
}

TEST_P(EucKrMapping, EveryTableEntryBothWays) {
    Tally tally;
    for (const auto &e : euc2uni_tbl) {
        std::string bad;
        const unsigned want = (e[0] >> 8) == 0xC9 ? composed_inc(e[1]) : e[0];
        if (to_inc(d, e[1], bad) != want) tally("U+" + hx(e[1]) + " does not give " + hx(want));
        tally(bad);
    }
    for (const auto &e : uni2euc_tbl) {
        std::string bad;
        if (to_ucs4(d, e[1], bad) != e[0]) tally(hx(e[1]) + " does not give U+" + hx(e[0]));
        tally(bad);
    }
}

TEST_P(EucKrMapping, RowEdgesAndTheShadowedCells) {
    const struct {
        unsigned inc, cp; // cp 0: no value
    } forward[] = {
        {0x41, 0x41},
        {0xA1A1, 0x3000},
        {0xFDFE, 0x8A70},
        {0xC9A1, 0xF700},
        {0xC9F9, 0xF758},
        {0xC9FA, 0xB894},
        {0xC9FE, 0xCB2C},
        {0xFEA1, 0xF75E},
        {0xFEFE, 0xF7BB},
        {0xC9A0, 0},
        {0xC941, 0},
        {0xC900, 0},
        {0xFE42, 0},
        {0xADA1, 0},
        {0xAFFE, 0},
        {0xA2E8, 0},
        // Incs no reader makes: the user-defined rows take only their own
        // cells, never a neighbour's code point.
        {0xA5AB, 0},
        {0xA1A0, 0},
        {0xC9FF, 0},
        {0xFE43, 0},
        {0xFEA0, 0},
        {0xFEFF, 0},
        {0xFE00, 0},
        {0x1C9A1, 0},
        {0x1FEFE, 0},
        {0xFFFFC9A1, 0},
        {0x1B0A1, 0},
        {0x80000041, 0},
        // A syllable read from eight bytes: private incs past every cell.
        {0xA4D40000, 0xAC00},
        {0xA4D42BA3, 0xD7A3},
        {0xA4D42BA4, 0},
        {0xA4D3FFFF, 0},
    };
    for (const auto &c : forward) {
        std::string bad;
        const auto cp = to_ucs4(d, c.inc, bad);
        EXPECT_EQ(bad, "");
        EXPECT_EQ(cp.value_or(0), c.cp) << hx(c.inc);
    }
    const struct {
        unsigned cp, inc; // inc 0: no form
    } reverse[] = {
        {0x41, 0x41},         {0x7F, 0x7F},         {0x80, 0},        {0xA0, 0},
        {0xA1, 0xA2AE},       {0xF700, 0xC9A1},     {0xF758, 0xC9F9}, {0xF759, 0},
        {0xF75D, 0},          {0xF75E, 0xFEA1},     {0xF7BB, 0xFEFE}, {0xF7BC, 0},
        {0xF8FF, 0},          {0x10000, 0},         {0xFFFFFFFF, 0},  {0xB894, 0xFFFF0C94},
        {0xAC00, 0xB0A1},     {0x3164, 0xA4D4},     {0xFFE6, 0xA3DC}, {0xFFE7, 0},
        {0xAC02, 0xFFFF0002}, {0xD7A3, 0xFFFF2BA3},
    };
    for (const auto &c : reverse) {
        std::string bad;
        const auto inc = to_inc(d, c.cp, bad);
        EXPECT_EQ(bad, "");
        EXPECT_EQ(inc.value_or(0), c.inc) << "U+" << hx(c.cp);
    }
}

} // namespace
