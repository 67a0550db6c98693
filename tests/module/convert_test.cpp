// Text through each module's entry points, from open to close: every
// character of the EUC-KR repertoire (ASCII, the table, the user-defined
// rows) in both directions and back, what each direction refuses or lacks
// under each policy, and the end-of-input request.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "encodings/CP949_table.inc"
#include "encodings/EUC-KR_table.inc"
#include "encodings/JOHAB_table.inc"
#include "test_modules.h"

namespace {

using namespace icvtest;

// One character: its cell (or ASCII byte) and its code point.
struct Char {
    unsigned cell, cp;
};

// The Korean side of a module.
const Encoding &korean(const ModuleApi &m) {
    return m.from->unicode ? *m.to : *m.from;
}

// ASCII and every cell of the encoding. EUC-KR: the table (the five
// syllables of row 0xC9 among them) and the user-defined rows 0xC9 and 0xFE
// (U+F700 up) that it leaves. CP949: its table, KS X 1001 and the extension.
// JOHAB: its table and the user-defined area at lead 0xD8 (U+F700 up).
std::vector<Char> repertoire(const Encoding &enc) {
    std::map<unsigned, unsigned> cells;
    if (std::string(enc.name) == "CP949") {
        for (const auto &e : cp2uni_tbl)
            cells[e[0]] = e[1];
    } else if (std::string(enc.name) == "JOHAB") {
        for (unsigned n = 0; n < 188; n++)
            cells[0xD800 | (n < 78 ? 0x31 + n : 0x91 + (n - 78))] = 0xF700 + n;
        for (const auto &e : johab2uni_tbl)
            cells[e[0]] = e[1];
    } else {
        for (unsigned lead : {0xC9u, 0xFEu})
            for (unsigned t = 0xA1; t <= 0xFE; t++)
                cells[lead << 8 | t] = 0xF700 + (lead == 0xFE ? 94 : 0) + (t - 0xA1);
        for (const auto &e : euc2uni_tbl)
            cells[e[0]] = e[1];
    }
    std::vector<Char> all;
    for (unsigned c = 0; c < 0x80; c++)
        all.push_back({c, c});
    for (const auto &[cell, cp] : cells)
        all.push_back({cell, cp});
    return all;
}

size_t repertoire_size(const Encoding &enc) {
    if (std::string(enc.name) == "JOHAB") return 128u + 11172u + 51u + 937u + 4888u + 188u;
    return std::string(enc.name) == "CP949" ? 128u + 8226u + 8822u : 128u + 8231u + 188u - 5u;
}

// The character in either encoding of a module.
Bytes bytes_in(const Encoding &enc, const Char &c) {
    return enc.of(enc.unicode ? c.cp : c.cell);
}

Bytes repeat(const Bytes &piece, size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; i++)
        b = cat(b, piece);
    return b;
}

// One call with ample room on a fresh handle.
Conversion convert_once(const ModuleApi &m, const Bytes &in, int flags = 0) {
    void *cd = m.open_attr(flags, nullptr);
    EXPECT_NE(cd, ICV_INVALID_HANDLE);
    Conversion r = convert(m, cd, in, 12 * in.size() + 16);
    m.close(cd);
    return r;
}

using ModuleConversion = PerModule;
INSTANTIATE_PER_KOREAN_MODULE(ModuleConversion);

// The cells that pin down the mapping, both ends of the table and of the
// user-defined rows, and the five syllables that take cells of row 0xC9:
// alone, one call each, and all in one call.
TEST_P(ModuleConversion, AnchorCharacters) {
    const ModuleApi &m = module();
    static const Char euckr[] = {
        {0x41, 0x0041},   {0xA1A1, 0x3000}, {0xA1A4, 0x00B7}, {0xA1A9, 0x00AD}, {0xA1AA, 0x2015},
        {0xA1AB, 0x2225}, {0xA1AC, 0xFF3C}, {0xA1AD, 0x223C}, {0xA2A6, 0xFF5E}, {0xA2E6, 0x20AC},
        {0xA2E7, 0x00AE}, {0xA3DC, 0xFFE6}, {0xA4D4, 0x3164}, {0xB0A1, 0xAC00}, {0xC8FE, 0xD79D},
        {0xCAA1, 0x4F3D}, {0xFDFE, 0x8A70}, {0xC9A1, 0xF700}, {0xC9F9, 0xF758}, {0xC9FA, 0xB894},
        {0xC9FB, 0xC330}, {0xC9FC, 0xC3BC}, {0xC9FD, 0xC4D4}, {0xC9FE, 0xCB2C}, {0xFEA1, 0xF75E},
        {0xFEFE, 0xF7BB},
    };
    // CP949: KS X 1001 as above, both ends of the extension and its cells
    // at the edges of the trail-byte ranges.
    static const Char cp949[] = {
        {0x41, 0x0041},   {0xA1A1, 0x3000}, {0xA1A4, 0x00B7}, {0xA2A6, 0xFF5E}, {0xA2E6, 0x20AC},
        {0xA2E7, 0x00AE}, {0xA3DC, 0xFFE6}, {0xA4D4, 0x3164}, {0xB0A1, 0xAC00}, {0xC8FE, 0xD79D},
        {0xCAA1, 0x4F3D}, {0xFDFE, 0x8A70}, {0x8141, 0xAC02}, {0x815A, 0xAC34}, {0x8161, 0xAC35},
        {0x8181, 0xAC56}, {0xA041, 0xC7B8}, {0xC641, 0xD78D}, {0xC652, 0xD7A3},
    };
    // JOHAB: the backslash, both ends of the syllables, letters in each
    // field, symbols and Hanja on both halves of a lead, the user-defined
    // area's ends and the cells on either side of its gap.
    static const Char johab[] = {
        {0x5C, 0x005C},   {0x8861, 0xAC00}, {0x8862, 0xAC01}, {0xD3BD, 0xD7A3}, {0x8841, 0x3131},
        {0x8444, 0x3133}, {0x8461, 0x314F}, {0x87A1, 0x3163}, {0xD931, 0x3000}, {0xD97E, 0x221A},
        {0xD991, 0x223D}, {0xD9A1, 0x21D2}, {0xD9E6, 0x20AC}, {0xDA6C, 0xFFE6}, {0xDAD4, 0x3164},
        {0xE031, 0x4F3D}, {0xF9FE, 0x8A70}, {0xD831, 0xF700}, {0xD87E, 0xF74D}, {0xD891, 0xF74E},
        {0xD89C, 0xF759}, {0xD8FE, 0xF7BB},
    };
    std::vector<Char> anchors(std::begin(euckr), std::end(euckr));
    if (std::string(korean(m).name) == "CP949") anchors.assign(std::begin(cp949), std::end(cp949));
    if (std::string(korean(m).name) == "JOHAB") anchors.assign(std::begin(johab), std::end(johab));
    void *cd = m.open();
    ASSERT_NE(cd, ICV_INVALID_HANDLE);
    Bytes in, want;
    for (const Char &c : anchors) {
        auto r = convert(m, cd, bytes_in(*m.from, c), 8);
        EXPECT_EQ(r.ret, 0u) << std::hex << c.cell;
        EXPECT_EQ(r.err, 0) << std::hex << c.cell;
        EXPECT_EQ(r.consumed, bytes_in(*m.from, c).size()) << std::hex << c.cell;
        EXPECT_EQ(r.out, bytes_in(*m.to, c)) << std::hex << c.cell;
        in = cat(cat(in, bytes_in(*m.from, c)), m.from->ascii("."));
        want = cat(cat(want, bytes_in(*m.to, c)), m.to->ascii("."));
    }
    auto all = convert(m, cd, in, want.size());
    EXPECT_EQ(all.ret, 0u);
    EXPECT_EQ(all.err, 0);
    EXPECT_EQ(all.consumed, in.size());
    EXPECT_EQ(all.out, want);
    m.close(cd);
}

// Every character of the repertoire as one text, so bulk paths see long
// runs, and each again between runs of ASCII, one call per character.
TEST_P(ModuleConversion, EveryCharacterOfTheRepertoire) {
    const ModuleApi &m = module();
    const std::vector<Char> chars = repertoire(korean(m));
    EXPECT_EQ(chars.size(), repertoire_size(korean(m)));
    Bytes text, want;
    for (const Char &c : chars) {
        text = cat(text, bytes_in(*m.from, c));
        want = cat(want, bytes_in(*m.to, c));
    }
    auto whole = convert_once(m, text);
    EXPECT_EQ(whole.ret, 0u);
    EXPECT_EQ(whole.err, 0);
    EXPECT_EQ(whole.consumed, text.size());
    EXPECT_EQ(whole.out, want);

    void *cd = m.open();
    const Bytes before = repeat(m.from->ascii("a"), 32), after = repeat(m.from->ascii("z"), 8);
    const Bytes out_before = repeat(m.to->ascii("a"), 32), out_after = repeat(m.to->ascii("z"), 8);
    int bad = 0;
    for (const Char &c : chars) {
        const Bytes in = cat(cat(before, bytes_in(*m.from, c)), after);
        auto r = convert(m, cd, in, 4 * in.size());
        if ((r.ret != 0 || r.consumed != in.size() ||
             r.out != cat(cat(out_before, bytes_in(*m.to, c)), out_after)) &&
            ++bad <= 10)
            ADD_FAILURE() << "character " << std::hex << c.cell << " U+" << c.cp << ": ret "
                          << r.ret << " errno " << std::dec << r.err << " out [" << hex(r.out)
                          << "]";
    }
    EXPECT_EQ(bad, 0);
    m.close(cd);
}

// Each Korean source and its reverse module: every character of the Korean
// repertoire comes back byte for byte through the Unicode form, and every
// code point of the plane that the reverse module writes comes back
// unchanged.
std::vector<ModuleSpec> korean_sources() {
    std::vector<ModuleSpec> v;
    for (const ModuleSpec &m : korean_modules())
        if (!find_encoding(m.from)->unicode) v.push_back(m);
    return v;
}

using RoundTrip = PerModule;
INSTANTIATE_TEST_SUITE_P(KoreanSources, RoundTrip, ::testing::ValuesIn(korean_sources()),
                         ModuleNamer());

TEST_P(RoundTrip, ThroughTheReverseModule) {
    const ModuleSpec *back = find_module(mod().to, mod().from);
    ASSERT_NE(back, nullptr) << "no module " << mod().to << "%" << mod().from;
    const ModuleApi &a = module(), &b = load(*back);
    const std::vector<Char> chars = repertoire(*a.from);
    ASSERT_EQ(chars.size(), repertoire_size(*a.from));
    Bytes text, unicode;
    for (const Char &c : chars) {
        text = cat(text, bytes_in(*a.from, c));
        unicode = cat(unicode, bytes_in(*a.to, c));
    }
    const auto mid = convert_once(a, text);
    ASSERT_EQ(mid.ret, 0u);
    EXPECT_TRUE(mid.out == unicode) << "the Unicode form is not the code points of the table";
    const auto again = convert_once(b, mid.out);
    EXPECT_EQ(again.ret, 0u) << "a character became non-identical";
    EXPECT_TRUE(again.out == text) << a.from->name << " text changed on the way back";

    void *to = b.open(), *from = a.open();
    int converted = 0, bad = 0;
    for (unsigned cp = 0; cp <= 0xFFFF; cp++) {
        const auto r = convert(b, to, a.to->of(cp), 8);
        if (r.ret != 0 || r.out.empty()) continue; // refused, skipped or non-identical
        ++converted;
        const auto r2 = convert(a, from, r.out, 8);
        if ((r2.ret != 0 || r2.out != a.to->of(cp)) && ++bad <= 10)
            ADD_FAILURE() << "U+" << std::hex << cp << " -> [" << hex(r.out) << "] -> ["
                          << hex(r2.out) << "]";
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(static_cast<size_t>(converted), repertoire_size(*a.from));
    a.close(from);
    b.close(to);
}

// EUC-KR in: every cell of the two-byte plane that has no value stops the
// call right before it with EILSEQ, alone and behind text.
TEST(EucKrSource, EmptyCellsStopBeforeThemWithEilseq) {
    const ModuleSpec *mod = find_module("EUC-KR", "UCS-2LE");
    ASSERT_NE(mod, nullptr);
    const ModuleApi &m = load(*mod);
    std::set<unsigned> mapped;
    for (const Char &c : repertoire(*m.from))
        mapped.insert(c.cell);
    void *cd = m.open();
    int empty = 0, bad = 0;
    for (unsigned lead = 0xA1; lead <= 0xFE; lead++)
        for (unsigned t = 0xA1; t <= 0xFE; t++) {
            const unsigned euc = lead << 8 | t;
            if (mapped.count(euc)) continue;
            ++empty;
            const Bytes cell = bytes_in(*m.from, {euc, 0});
            const auto alone = convert(m, cd, cell, 16);
            const auto after = convert(m, cd, cat(cat(Bytes(32, 'a'), cell), Bytes{'!'}), 256);
            if ((alone.ret != ICV_FAILURE || alone.err != EILSEQ || alone.consumed != 0 ||
                 !alone.out.empty() || after.ret != ICV_FAILURE || after.err != EILSEQ ||
                 after.consumed != 32 || after.out != repeat(m.to->ascii("a"), 32)) &&
                ++bad <= 10)
                ADD_FAILURE() << "cell " << std::hex << euc;
        }
    EXPECT_EQ(empty, 94 * 94 - 8231 - 188 + 5);
    EXPECT_EQ(bad, 0);
    m.close(cd);
}

// UCS-2LE in, EUC-KR out: every code point of the plane that is neither in
// the repertoire nor illegal nor the byte-order mark is non-identical, under
// each policy, and counted as its two bytes.
TEST(Ucs2leToEucKr, EveryOtherCodePointIsNonIdenticalUnderEachPolicy) {
    const ModuleSpec *mod = find_module("UCS-2LE", "EUC-KR");
    ASSERT_NE(mod, nullptr);
    std::set<unsigned> known;
    for (const Char &c : repertoire(*find_encoding("EUC-KR")))
        known.insert(c.cp);
    std::vector<unsigned> others;
    for (unsigned cp = 0; cp <= 0xFFFF; cp++)
        if (!known.count(cp) && !(cp >= 0xD800 && cp <= 0xDFFF) && cp < 0xFFFE && cp != 0xFEFF)
            others.push_back(cp);
    EXPECT_EQ(others.size(), 65536u - 8542u - 2048u - 3u);
    Bytes text;
    for (unsigned cp : others)
        text = cat(text, ucs2le({cp}));

    // What the test plug-in makes of a character (nothing: '?').
    auto translit = [](unsigned cp) -> Bytes {
        if (cp == 0x00E9) return {'e'};
        if (cp == 0x00C0) return {'A', '`'};
        if (cp == 0x1E00) return {0xA4, 0xA1};
        return {'?'};
    };
    static const char digits[] = "0123456789ABCDEF";
    auto ni = [&](unsigned byte) {
        return Bytes{'N',
                     'I',
                     '-',
                     '-',
                     static_cast<unsigned char>(digits[byte >> 4]),
                     static_cast<unsigned char>(digits[byte & 15])};
    };
    const struct {
        const char *name;
        const char *module;
        int flags;
        std::function<Bytes(unsigned)> out;
    } policies[] = {
        {"default", mod->file, 0, [](unsigned) { return Bytes{'?'}; }},
        {"discard", mod->file, CVF_NONID_DISCARD, [](unsigned) { return Bytes{}; }},
        {"hex", mod->file, CVF_NONID_HEX,
         [&](unsigned cp) { return cat(ni(cp & 0xFF), ni(cp >> 8)); }},
        {"translit", mod->plugin, CVF_NONID_TRANSLIT, translit},
        {"translit without plug-in", mod->noplugin, CVF_NONID_TRANSLIT,
         [](unsigned) { return Bytes{'?'}; }},
        {"plug-in without the flag", mod->plugin, 0, [](unsigned) { return Bytes{'?'}; }},
    };
    for (const auto &p : policies) {
        SCOPED_TRACE(p.name);
        const ModuleApi &m = load(*mod, p.module);
        Bytes want;
        for (unsigned cp : others)
            want = cat(want, p.out(cp));
        void *cd = m.open_attr(p.flags, nullptr);
        const auto r = convert(m, cd, text, 6 * text.size());
        EXPECT_EQ(r.ret, text.size()) << "two bytes counted per character";
        EXPECT_EQ(static_cast<iconv_state *>(cd)->non_id_count, text.size());
        EXPECT_EQ(r.consumed, text.size());
        EXPECT_TRUE(r.out == want) << "output differs";
        // Between ordinary text, alone.
        for (unsigned cp : {0x00E9u, 0x00C0u, 0x1E00u, 0x00C5u, 0x0100u, 0xF759u, 0xF75Du}) {
            const auto one =
                convert(m, cd, cat(cat(ucs2le({'x'}), ucs2le({cp})), ucs2le({'y'})), 64);
            EXPECT_EQ(one.ret, 2u) << std::hex << cp;
            EXPECT_EQ(one.out, cat(cat(Bytes{'x'}, p.out(cp)), Bytes{'y'})) << std::hex << cp;
        }
        m.close(cd);
    }
}

// UCS-2LE in: lone surrogates, U+FFFE (also a byte-swapped mark FE FF),
// U+FFFF under each illegal-character policy, and a mark FF FE skipped
// wherever it stands.
TEST(Ucs2leSource, IllegalUnitsUnderEachPolicyAndMarksSkipped) {
    const ModuleSpec *mod = find_module("UCS-2LE", "EUC-KR");
    ASSERT_NE(mod, nullptr);
    const ModuleApi &m = load(*mod);
    static const char digits[] = "0123456789ABCDEF";
    auto il = [&](unsigned char byte) {
        return Bytes{'I',
                     'L',
                     '-',
                     '-',
                     static_cast<unsigned char>(digits[byte >> 4]),
                     static_cast<unsigned char>(digits[byte & 15])};
    };
    for (unsigned unit : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0xFFFEu, 0xFFFFu}) {
        const Bytes bad = ucs2le({unit});
        const Bytes in = cat(cat(ucs2le({'A'}), bad), ucs2le({'B'}));
        SCOPED_TRACE(hex(bad));
        const auto none = convert_once(m, in);
        EXPECT_EQ(none.ret, ICV_FAILURE);
        EXPECT_EQ(none.err, EILSEQ);
        EXPECT_EQ(none.consumed, 2u);
        EXPECT_EQ(none.out, Bytes{'A'});
        EXPECT_EQ(convert_once(m, in, CVF_ILLEGAL_DISCARD).out, (Bytes{'A', 'B'}));
        EXPECT_EQ(convert_once(m, in, CVF_ILLEGAL_REPLACE).out, (Bytes{'A', '?', 'B'}));
        const auto shown = convert_once(m, in, CVF_ILLEGAL_HEX);
        EXPECT_EQ(shown.ret, 0u);
        EXPECT_EQ(shown.out, cat(cat(cat(Bytes{'A'}, il(bad[0])), il(bad[1])), Bytes{'B'}));
        // Only at the start of a call the illegal unit stops it with nothing done.
        const auto first = convert_once(m, bad);
        EXPECT_EQ(first.err, EILSEQ);
        EXPECT_EQ(first.consumed, 0u);
    }
    const Bytes mark = {0xFF, 0xFE}, a = ucs2le({0xAC00}), b = ucs2le({'b'});
    const struct {
        Bytes in, out;
    } marks[] = {
        {mark, {}},
        {cat(mark, a), {0xB0, 0xA1}},
        {cat(a, mark), {0xB0, 0xA1}},
        {cat(cat(cat(mark, a), cat(mark, mark)), cat(b, mark)), {0xB0, 0xA1, 'b'}},
    };
    for (const auto &c : marks)
        for (int flags : {0, CVF_ILLEGAL_HEX, CVF_NONID_HEX}) {
            const auto r = convert_once(m, c.in, flags);
            EXPECT_EQ(r.ret, 0u) << hex(c.in);
            EXPECT_EQ(r.consumed, c.in.size()) << hex(c.in);
            EXPECT_EQ(r.out, c.out) << hex(c.in);
        }
}

// CTL_SET_END: with it, an incomplete last character (a lead byte, an odd
// byte) is illegal and each policy applies to all the bytes left; without
// it, or with no policy, the call fails with EINVAL and leaves them. A reset
// keeps the request, a new handle starts without it, 0 turns it off.
TEST_P(ModuleConversion, EndOfInputUnderEachPolicy) {
    const ModuleApi &m = module();
    // A byte that begins a longer character of the source.
    unsigned char cut = 0;
    for (unsigned b = 0x80; b <= 0xFF && cut == 0; b++) {
        const auto x = static_cast<unsigned char>(b);
        if (m.from->char_len(&x, 1) > 1) cut = x;
    }
    ASSERT_NE(cut, 0);
    const Bytes text = m.from->ascii("A"), in = cat(text, Bytes{cut});
    static const char digits[] = "0123456789ABCDEF";
    const std::string shown = std::string("IL--") + digits[cut >> 4] + digits[cut & 15];
    const struct {
        int flags;
        Bytes out; // empty for no policy
    } cases[] = {
        {0, {}},
        {CVF_ILLEGAL_DISCARD, m.to->ascii("A")},
        {CVF_ILLEGAL_REPLACE, m.to->ascii("A?")},
        {CVF_ILLEGAL_HEX, m.to->ascii("A" + shown)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(flag_names(c.flags));
        void *cd = m.open_attr(c.flags, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        auto waits = [&](const char *when) {
            const auto r = convert(m, cd, in, 64);
            EXPECT_EQ(r.ret, ICV_FAILURE) << when;
            EXPECT_EQ(r.err, EINVAL) << when;
            EXPECT_EQ(r.consumed, text.size()) << when;
            EXPECT_EQ(r.out, m.to->ascii("A")) << when;
        };
        waits("before the request");
        int one = 1, zero = 0;
        ASSERT_EQ(m.iconvctl(cd, CTL_SET_END, &one), 0);
        for (int round = 0; round < 2; round++) {
            const auto r = convert(m, cd, in, 64);
            if (c.flags == 0) {
                EXPECT_EQ(r.ret, ICV_FAILURE);
                EXPECT_EQ(r.err, EINVAL);
                EXPECT_EQ(r.consumed, text.size());
                EXPECT_EQ(r.out, m.to->ascii("A"));
            } else {
                EXPECT_EQ(r.ret, 0u);
                EXPECT_EQ(r.consumed, in.size());
                EXPECT_EQ(r.out, c.out);
            }
            // A reset keeps the request.
            EXPECT_EQ(m.iconv(cd, nullptr, nullptr, nullptr, nullptr), 0u);
        }
        ASSERT_EQ(m.iconvctl(cd, CTL_SET_END, &zero), 0);
        waits("after turning it off");
        m.close(cd);
        cd = m.open_attr(c.flags, nullptr);
        waits("on a new handle");
        m.close(cd);
    }
}

} // namespace
