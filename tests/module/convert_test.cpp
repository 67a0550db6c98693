// EUC-KR text through the module's entry points, from open to close: the
// cells that fix the mapping, the user-defined rows, the empty cells, and
// every cell of the two-byte plane.
#include "module_api.h"

#include <map>

#include "encodings/EUC-KR_table.inc"

namespace {

using icvtest::convert;
using icvtest::load_module;
using icvtest::ModuleApi;
using icvtest::ucs2le;
using Bytes = std::vector<unsigned char>;

const ModuleApi &mod() {
    return load_module(ICVKIT_TEST_MODULE);
}

struct Handle {
    const ModuleApi &m;
    void *cd;
    explicit Handle(const ModuleApi &api) : m(api), cd(api.open()) {}
    ~Handle() {
        if (!icvtest::is_invalid(cd)) m.close(cd);
    }
};

Bytes cell_bytes(unsigned inc) {
    return {static_cast<unsigned char>(inc >> 8), static_cast<unsigned char>(inc)};
}

struct Cell {
    unsigned inc, unit;
};

// The cells that pin down the mapping, both ends of the table and of the
// user-defined rows, and the five syllables that override row 0xC9.
const Cell kAnchors[] = {
    {0x41, 0x0041},   {0xA1A1, 0x3000}, {0xA1A4, 0x00B7}, {0xA1A9, 0x00AD}, {0xA1AA, 0x2015},
    {0xA1AB, 0x2225}, {0xA1AC, 0xFF3C}, {0xA1AD, 0x223C}, {0xA2A6, 0xFF5E}, {0xA2E6, 0x20AC},
    {0xA2E7, 0x00AE}, {0xA3DC, 0xFFE6}, {0xA4D4, 0x3164}, {0xB0A1, 0xAC00}, {0xC8FE, 0xD79D},
    {0xCAA1, 0x4F3D}, {0xFDFE, 0x8A70}, {0xC9A1, 0xF700}, {0xC9F9, 0xF758}, {0xC9FA, 0xB894},
    {0xC9FB, 0xC330}, {0xC9FC, 0xC3BC}, {0xC9FD, 0xC4D4}, {0xC9FE, 0xCB2C}, {0xFEA1, 0xF75E},
    {0xFEFE, 0xF7BB},
};

Bytes encode(const Cell &c) {
    return c.inc < 0x80 ? Bytes{uint8_t(c.inc)} : cell_bytes(c.inc);
}

TEST(EucKrConversion, AnchorCellsOneCallEach) {
    Handle h(mod());
    ASSERT_FALSE(icvtest::is_invalid(h.cd));
    for (const Cell &c : kAnchors) {
        Bytes in = encode(c);
        auto r = convert(h.m, h.cd, in, 8);
        EXPECT_EQ(r.ret, 0u) << std::hex << c.inc;
        EXPECT_EQ(r.err, 0) << std::hex << c.inc;
        EXPECT_EQ(r.consumed, in.size()) << std::hex << c.inc;
        EXPECT_EQ(r.out, ucs2le({c.unit})) << std::hex << c.inc;
    }
}

TEST(EucKrConversion, AnchorCellsInOneCall) {
    Handle h(mod());
    ASSERT_FALSE(icvtest::is_invalid(h.cd));
    Bytes in;
    std::vector<unsigned> units;
    for (const Cell &c : kAnchors) {
        Bytes b = encode(c);
        in.insert(in.end(), b.begin(), b.end());
        units.push_back(c.unit);
        in.push_back('.');
        units.push_back('.');
    }
    auto r = convert(h.m, h.cd, in, 2 * units.size());
    EXPECT_EQ(r.ret, 0u);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.consumed, in.size());
    EXPECT_EQ(r.out, ucs2le(units));
}

TEST(EucKrConversion, EmptyCellsStopBeforeThemWithEilseq) {
    Handle h(mod());
    ASSERT_FALSE(icvtest::is_invalid(h.cd));
    for (unsigned inc : {0xADA1u, 0xAFFEu, 0xA2E8u, 0xA5ABu}) {
        auto alone = convert(h.m, h.cd, cell_bytes(inc), 16);
        EXPECT_EQ(alone.ret, ICV_FAILURE) << std::hex << inc;
        EXPECT_EQ(alone.err, EILSEQ) << std::hex << inc;
        EXPECT_EQ(alone.consumed, 0u) << std::hex << inc;
        EXPECT_TRUE(alone.out.empty()) << std::hex << inc;

        Bytes in = {'O', 'K'};
        Bytes cell = cell_bytes(inc);
        in.insert(in.end(), cell.begin(), cell.end());
        in.push_back('!');
        auto after = convert(h.m, h.cd, in, 16);
        EXPECT_EQ(after.ret, ICV_FAILURE) << std::hex << inc;
        EXPECT_EQ(after.err, EILSEQ) << std::hex << inc;
        EXPECT_EQ(after.consumed, 2u) << std::hex << inc;
        EXPECT_EQ(after.out, ucs2le({'O', 'K'})) << std::hex << inc;
    }
}

// Every lead x trail cell of 0xA1-0xFE: what it must give, from the
// generated table and the user-defined rows (0 = no value).
std::map<unsigned, unsigned> expected_plane() {
    std::map<unsigned, unsigned> want;
    for (unsigned lead = 0xA1; lead <= 0xFE; lead++)
        for (unsigned trail = 0xA1; trail <= 0xFE; trail++)
            want[lead << 8 | trail] = 0;
    for (unsigned t = 0xA1; t <= 0xFE; t++) {
        want[0xC900 | t] = 0xF700 + (t - 0xA1);
        want[0xFE00 | t] = 0xF75E + (t - 0xA1);
    }
    for (const auto &e : euc2uni_tbl)
        want[e[0]] = e[1];
    return want;
}

TEST(EucKrConversion, EveryCellAgreesWithTheTable) {
    const auto want = expected_plane();
    Handle h(mod());
    ASSERT_FALSE(icvtest::is_invalid(h.cd));

    // All mapped cells as one text, so bulk paths see long runs too.
    Bytes text;
    std::vector<unsigned> units;
    size_t mapped = 0;
    for (const auto &[inc, unit] : want) {
        if (unit == 0) continue;
        Bytes b = cell_bytes(inc);
        text.insert(text.end(), b.begin(), b.end());
        units.push_back(unit);
        mapped++;
    }
    EXPECT_EQ(mapped, 8231u + 188u - 5u);
    auto whole = convert(h.m, h.cd, text, 2 * units.size());
    EXPECT_EQ(whole.ret, 0u);
    EXPECT_EQ(whole.err, 0);
    EXPECT_EQ(whole.consumed, text.size());
    EXPECT_EQ(whole.out, ucs2le(units));

    // Each cell again between runs of ASCII, one call per cell: a mapped
    // cell goes through, an empty one stops the call exactly at it.
    const Bytes lead_in(32, 'a');
    int bad = 0;
    for (const auto &[inc, unit] : want) {
        Bytes in = lead_in;
        Bytes b = cell_bytes(inc);
        in.insert(in.end(), b.begin(), b.end());
        in.insert(in.end(), 8, 'z');
        auto r = convert(h.m, h.cd, in, 2 * in.size());
        bool ok;
        if (unit != 0) {
            Bytes expect = ucs2le(std::vector<unsigned>(32, 'a'));
            Bytes u = ucs2le({unit});
            expect.insert(expect.end(), u.begin(), u.end());
            Bytes z = ucs2le(std::vector<unsigned>(8, 'z'));
            expect.insert(expect.end(), z.begin(), z.end());
            ok = r.ret == 0 && r.err == 0 && r.consumed == in.size() && r.out == expect;
        } else {
            ok = r.ret == ICV_FAILURE && r.err == EILSEQ && r.consumed == 32 &&
                 r.out == ucs2le(std::vector<unsigned>(32, 'a'));
        }
        if (!ok && ++bad <= 10)
            ADD_FAILURE() << "cell " << std::hex << inc << ": ret " << r.ret << " errno "
                          << std::dec << r.err << " consumed " << r.consumed << " out "
                          << r.out.size() << " bytes";
    }
    EXPECT_EQ(bad, 0);
}

} // namespace
