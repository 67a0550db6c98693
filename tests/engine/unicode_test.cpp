// The Unicode forms (UTF-8, UCS-2BE, UTF-16LE, UTF-16BE, UTF-32LE, UTF-32BE,
// and UTF-16, UTF-32 and UCS-2 with the order from a mark) as sources into
// EUC-KR and as targets from it: where illegal sequences are cut, what each
// policy makes of them, the byte-order mark, cuts at the end and between
// calls, the writers' room; every code point through each reader; UTF-8
// sequences classified against Python's decoder; the modules' own pairs.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "encodings/ucs_common.h"
#include "support.h"

using namespace icvtest;

namespace {

// A Unicode source and how its test inputs are spelt: UTF-8 rows are bytes,
// the 16- and 32-bit rows are units (four or eight hex digits) and odd bytes
// (two), put into the form's byte order.
struct Form {
    const char *name;
    const encoding_desc *desc;
    bool little;  // the order units are spelt in
    size_t width; // bytes per unit (1 for UTF-8)
};

const Form kUtf8{"UTF-8", &utf8_desc, false, 1};
const Form kUcs2be{"UCS-2BE", &ucs2be_desc, false, 2};
const Form kUtf16le{"UTF-16LE", &utf16le_desc, true, 2};
const Form kUtf16be{"UTF-16BE", &utf16be_desc, false, 2};
const Form kUtf32le{"UTF-32LE", &utf32le_desc, true, 4};
const Form kUtf32be{"UTF-32BE", &utf32be_desc, false, 4};
// The sources whose order the first unit decides, fed each order.
const Form kUtf16Big{"UTF-16, big-endian text", &utf16_desc, false, 2};
const Form kUtf16Little{"UTF-16, little-endian text", &utf16_desc, true, 2};
const Form kUtf32Big{"UTF-32, big-endian text", &utf32_desc, false, 4};
const Form kUtf32Little{"UTF-32, little-endian text", &utf32_desc, true, 4};
const Form kUcs2Big{"UCS-2, big-endian text", &ucs2_desc, false, 2};
const Form kUcs2Little{"UCS-2, little-endian text", &ucs2_desc, true, 2};

Bytes spell(const Form &f, const std::string &tokens) {
    Bytes b;
    std::istringstream in(tokens);
    std::string t;
    while (in >> t) {
        const auto v = static_cast<uint32_t>(std::stoul(t, nullptr, 16));
        const size_t n = t.size() / 2;
        for (size_t i = 0; i < n; i++)
            b.push_back(static_cast<unsigned char>(v >> (8 * (f.little ? i : n - 1 - i))));
    }
    return b;
}

std::string hex_text(const Bytes &bytes) {
    std::string s;
    char buf[8];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "IL--%02X", b);
        s += buf;
    }
    return s;
}

// One row: pieces separated by '|', each the source tokens of one read with
// what it is. "41=41": a character and its EUC-KR bytes; "?EF BF BE": a
// character EUC-KR has no form for ('?', its bytes counted); "!E1 80": one
// illegal sequence; "~EF BB BF": a mark (nothing); "#F0 9F 98": a valid
// prefix cut by the end of the input.
struct Row {
    const char *what;
    const char *pieces;
};

// What a row should give, under each policy.
struct Expected {
    Bytes in;
    Bytes replaced, hexed, ended; // ended: under REPLACE, the input's end announced
    size_t offset = 0;            // without a policy: where the conversion stops
    int err = 0;                  // and why; 0: it converts it all
    size_t nonid_bytes = 0;
    bool cut = false;
};

Expected expect(const Form &f, const Row &row) {
    Expected e;
    std::string rest = row.pieces;
    bool stopped = false;
    while (!rest.empty()) {
        const size_t bar = rest.find('|');
        std::string piece = rest.substr(0, bar);
        rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
        while (!piece.empty() && piece.front() == ' ')
            piece.erase(0, 1);
        const char kind = piece.front();
        if (kind == '!' || kind == '#' || kind == '~' || kind == '?') piece.erase(0, 1);
        const size_t eq = piece.find('=');
        Bytes text;
        if (eq != std::string::npos) {
            text = hex(piece.substr(eq + 1).c_str());
            piece = piece.substr(0, eq);
        }
        const Bytes bytes = spell(f, piece);
        e.in = e.in + bytes;
        if (kind == '!' || kind == '#') {
            if (!stopped) {
                e.err = kind == '!' ? EILSEQ : EINVAL;
                stopped = true;
            }
            e.ended = e.ended + raw("?");
            if (kind == '#') {
                e.cut = true;
                continue; // the rest of the output stays as it was
            }
            e.replaced = e.replaced + raw("?");
            e.hexed = e.hexed + raw(hex_text(bytes));
            continue;
        }
        if (kind == '?') {
            text = raw("?");
            e.nonid_bytes += bytes.size();
        }
        e.replaced = e.replaced + text;
        e.hexed = e.hexed + text;
        e.ended = e.ended + text;
        if (!stopped) e.offset += bytes.size();
    }
    if (!stopped) e.offset = e.in.size();
    return e;
}

// Runs a row whole and in pieces of 1, 3 and 7 bytes under each policy.
void check_rows(const Form &f, const std::vector<Row> &rows) {
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(f.name) + ": " + row.what + " [" + row.pieces + "]");
        const Expected e = expect(f, row);
        for (size_t step : {0, 1, 3, 7}) {
            SCOPED_TRACE("step " + std::to_string(step));
            {
                Conv c(f.desc, &euckr_desc, CVF_ILLEGAL_REPLACE);
                Fed r = feed(c, e.in, step);
                EXPECT_EQ(show(r.out), show(e.replaced)) << "replace";
                EXPECT_EQ(r.err, e.cut ? EINVAL : 0) << "replace";
            }
            {
                Conv c(f.desc, &euckr_desc, CVF_ILLEGAL_HEX);
                Fed r = feed(c, e.in, step);
                EXPECT_EQ(show(r.out), show(e.hexed)) << "hex";
                EXPECT_EQ(r.err, e.cut ? EINVAL : 0) << "hex";
            }
            {
                Conv c(f.desc, &euckr_desc);
                Fed r = feed(c, e.in, step);
                EXPECT_EQ(r.consumed, e.offset) << "no policy";
                EXPECT_EQ(r.err, e.err) << "no policy";
            }
        }
        // One call: the count of non-identical bytes, and where it stops.
        Conv plain(f.desc, &euckr_desc);
        const Call r = plain.run(e.in);
        if (e.err == 0) {
            EXPECT_EQ(r.ret, e.nonid_bytes);
        } else {
            EXPECT_EQ(r.ret, ICV_FAILURE);
            EXPECT_EQ(r.err, e.err);
        }
        // Announced as the end of the input, a cut character is illegal too.
        Conv ended(f.desc, &euckr_desc, CVF_ILLEGAL_REPLACE);
        ended.st->input_ends = 1;
        const Call re = ended.run(e.in);
        EXPECT_EQ(show(re.out), show(e.ended)) << "end of input";
        EXPECT_EQ(re.consumed, e.in.size()) << "end of input";
    }
}

TEST(Utf8Source, CutsIllegalSequencesToTheirMaximalSubpart) {
    check_rows(kUtf8,
               {
                   {"text", "41=41 | EA B0 80=B0 A1 | E4 BC BD=CA A1 | EF 9C 80=C9 A1 | 42=42"},
                   {"a truncated prefix before ASCII", "!E1 80 | 41=41"},
                   {"surrogates: ED takes 80-9F only", "!ED | !A0 | !80"},
                   {"the last surrogate", "!ED | !BF | !BF"},
                   {"cut at the end", "41=41 | #F0 9F 98"},
                   {"cut at the end after two bytes", "#E0 A0"},
                   {"a lone lead at the end", "#C2"},
                   {"a truncated four-byte prefix in the middle", "!F0 9F 98 | 41=41"},
                   {"a truncated three-byte prefix before another lead", "!E0 A0 | EA B0 80=B0 A1"},
                   {"overlong two bytes", "!C0 | !80"},
                   {"overlong C1", "!C1 | !BF"},
                   {"overlong three bytes: E0 takes A0-BF only", "!E0 | !80 | !80"},
                   {"overlong three bytes, highest", "!E0 | !9F | !BF"},
                   {"overlong four bytes: F0 takes 90-BF only", "!F0 | !80 | !80 | !80"},
                   {"above U+10FFFF: F4 takes 80-8F only", "!F4 | !90 | !80 | !80"},
                   {"leads F5-FF", "!F5 | !80 | !F7 | !BF | !FE | !FF | 41=41"},
                   {"five-byte form", "!F8 | !88 | !80 | !80 | !80"},
                   {"six-byte form", "!FC | !84 | !80 | !80 | !80 | !80"},
                   {"lone continuation bytes", "!80 | !BF | 41=41"},
                   // The Unicode standard's own example of maximal subparts,
                   // as the web's decoders cut it too.
                   {"mixed", "61=61 | !F1 80 80 | !E1 80 | !C2 | 62=62 | !80 | 63=63 | !80 | "
                             "!BF | 64=64"},
                   {"an ASCII byte ends a two-byte prefix", "!C2 | 41=41"},
                   {"a lead ends a prefix", "!E1 | !E1 | EA B0 80=B0 A1"},
                   {"mark at the start", "~EF BB BF | 41=41"},
                   {"mark in the middle", "41=41 | ~EF BB BF | 42=42 | ~EF BB BF"},
                   {"non-characters are characters", "?EF BF BE | ?EF BF BF | 41=41"},
                   {"beyond the BMP", "?F0 9F 98 80 | ?F0 90 80 80 | ?F4 8F BF BF"},
                   {"edges of the valid ranges", "?ED 9F BF | ?EE 80 80 | ?C2 80 | ?DF BF"},
               });
}

// The 16-bit rows, read in both orders by the UTF-16 forms.
const std::vector<Row> kUtf16Rows = {
    {"text", "0041=41 | AC00=B0 A1 | 4F3D=CA A1 | F700=C9 A1"},
    {"a pair is one character", "0041=41 | ?D83D DE00 | ?DBFF DFFF | ?D800 DC00"},
    {"a lone low surrogate", "!DC00 | 0041=41"},
    {"a high surrogate before a character", "!D800 | 0041=41"},
    {"a high surrogate before another", "!D800 | ?D83D DE00"},
    {"a high surrogate before a mark", "!DBFF | ~FEFF | 0042=42"},
    {"a high surrogate at the end", "0041=41 | #D800"},
    {"a high surrogate and one byte at the end", "#D800 DC"},
    {"an odd last byte", "0041=41 | #41"},
    {"U+FFFE and U+FFFF", "!FFFE | !FFFF | 0041=41"},
    {"mark at the start", "~FEFF | 0041=41"},
    {"mark in the middle", "0041=41 | ~FEFF | 0042=42"},
};

TEST(Utf16Source, PairsSurrogatesAndRefusesLoneOnes) {
    check_rows(kUtf16le, kUtf16Rows);
    check_rows(kUtf16be, kUtf16Rows);
}

TEST(Ucs2beSource, IsUcs2InTheOtherOrder) {
    check_rows(kUcs2be, {
                            {"text", "0041=41 | AC00=B0 A1 | 4F3D=CA A1 | F700=C9 A1"},
                            {"surrogates are illegal, paired or not", "!D83D | !DE00 | 0041=41"},
                            {"U+FFFE and U+FFFF", "!FFFE | !FFFF"},
                            {"a byte-swapped mark", "!FFFE | 0041=41"},
                            {"an odd last byte", "0041=41 | #AC"},
                            {"marks anywhere", "~FEFF | 0041=41 | ~FEFF"},
                        });
}

// The 32-bit rows, read in both orders by the UTF-32 forms.
const std::vector<Row> kUtf32Rows = {
    {"text", "00000041=41 | 0000AC00=B0 A1 | 00004F3D=CA A1 | 0000F700=C9 A1 | 00000000=00"},
    {"beyond the BMP, to the last code point", "?00010000 | ?0001F600 | ?0010FFFF | 00000041=41"},
    {"above U+10FFFF", "!00110000 | !7FFFFFFF | !80000000 | !FFFFFFFF | 00000041=41"},
    {"surrogates, alone or as a pair",
     "!0000D800 | !0000DFFF | !0000D83D | !0000DE00 | 00000041=41"},
    {"U+FFFE and U+FFFF", "!0000FFFE | !0000FFFF | 00000041=41"},
    {"a byte-swapped mark", "!FFFE0000 | 00000041=41"},
    {"marks anywhere", "~0000FEFF | 00000041=41 | ~0000FEFF | 00000042=42"},
    {"one, two or three bytes at the end", "00000041=41 | #00"},
    {"two bytes at the end", "#00 00"},
    {"three bytes at the end", "00000041=41 | #41 00 00"},
};

TEST(Utf32Source, OneUnitPerCodePoint) {
    check_rows(kUtf32le, kUtf32Rows);
    check_rows(kUtf32be, kUtf32Rows);
}

// Rows whose first unit is a mark, read in the order it gives.
const std::vector<Row> kMarked16Rows = {
    {"a mark, then text", "~FEFF | 0041=41 | AC00=B0 A1"},
    {"a mark alone", "~FEFF"},
    {"marks after the first", "~FEFF | 0041=41 | ~FEFF | 0042=42 | ~FEFF"},
    {"a byte-swapped mark after the mark", "~FEFF | 0041=41 | !FFFE | 0042=42"},
    {"a mark, then a byte cut short", "~FEFF | #41"},
    {"one byte of a mark", "#FE"},
};

TEST(MarkedSources, TheFirstUnitDecidesTheOrder) {
    check_rows(kUtf16Big, kMarked16Rows);
    check_rows(kUtf16Little, kMarked16Rows);
    check_rows(kUcs2Big, kMarked16Rows);
    check_rows(kUcs2Little, kMarked16Rows);
    check_rows(kUtf16Big, {{"a surrogate pair after a mark", "~FEFF | ?D83D DE00 | 0041=41"}});
    check_rows(kUtf16Little, {{"a surrogate pair after a mark", "~FEFF | ?D83D DE00"}});
    check_rows(kUcs2Little, {{"surrogates after a mark", "~FEFF | !D83D | !DE00 | 0041=41"}});
    const std::vector<Row> rows32 = {
        {"a mark, then text", "~0000FEFF | 00000041=41 | ?0001F600 | 0000AC00=B0 A1"},
        {"a mark alone", "~0000FEFF"},
        {"marks after the first", "~0000FEFF | 00000041=41 | ~0000FEFF | 00000042=42"},
        {"a byte-swapped mark after the mark", "~0000FEFF | 00000041=41 | !FFFE0000"},
        {"three bytes of a mark", "#00 00 FE"},
    };
    check_rows(kUtf32Big, rows32);
    check_rows(kUtf32Little, rows32);
}

// Without a mark the text is big-endian, whatever it looks like.
TEST(MarkedSources, NoMarkIsBigEndian) {
    check_rows(kUtf16Big, {
                              {"text", "0041=41 | AC00=B0 A1 | ?D83D DE00"},
                              {"little-endian text read big-endian", "?4100 | ?4200"},
                              {"a mark after the first character", "0041=41 | ~FEFF | 0042=42"},
                              {"a lone surrogate first", "!DC00 | 0041=41"},
                              {"U+FFFF first", "!FFFF | 0041=41"},
                          });
    check_rows(kUcs2Big, {{"text", "0041=41 | AC00=B0 A1"}, {"a surrogate first", "!D800"}});
    check_rows(kUtf32Big,
               {
                   {"text", "00000041=41 | 0000AC00=B0 A1"},
                   {"a UTF-16 little-endian mark is no UTF-32 mark", "!FFFE4100 | 00000041=41"},
                   {"a mark after the first character", "00000041=41 | ~0000FEFF | 00000042=42"},
               });
}

// The order holds for the rest of the input, over calls, until a reset.
TEST(MarkedSources, ResetForgetsTheOrder) {
    struct {
        const encoding_desc *desc;
        size_t width;
    } cases[] = {{&utf16_desc, 2}, {&utf32_desc, 4}, {&ucs2_desc, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        const auto unit = [&](uint32_t v, bool little) {
            Bytes b;
            for (size_t i = 0; i < c.width; i++)
                b.push_back(static_cast<unsigned char>(v >> (8 * (little ? i : c.width - 1 - i))));
            return b;
        };
        Conv conv(c.desc, &euckr_desc);
        Call r = conv.run(unit(0xFEFF, true) + unit('A', true));
        EXPECT_EQ(show(r.out), "41");
        EXPECT_EQ(r.ret, 0u);
        // A second call goes on in the order the first decided: a
        // big-endian mark now reads as U+FFFE.
        r = conv.run(unit('B', true) + unit(0xFEFF, false) + unit('C', false));
        EXPECT_EQ(show(r.out), "42");
        EXPECT_EQ(r.ret, ICV_FAILURE);
        EXPECT_EQ(r.err, EILSEQ);
        EXPECT_EQ(r.consumed, c.width);
        conv.reset_bare();
        r = conv.run(unit(0xFEFF, false) + unit('C', false));
        EXPECT_EQ(show(r.out), "43");
        EXPECT_EQ(r.ret, 0u);
        // After a reset with output, text without a mark is big-endian again.
        EXPECT_EQ(conv.reset().ret, 0u);
        r = conv.run(unit('D', false) + unit(0xFEFF, true));
        EXPECT_EQ(show(r.out), "44");
        EXPECT_EQ(r.err, EILSEQ);
        // In string mode the mark decides as well, and NUL ends the string.
        Conv str(c.desc, &euckr_desc);
        str.st->via_iconvstr = 1;
        r = str.run(unit(0xFEFF, true) + unit('E', true) + unit(0, true) + unit('F', true));
        EXPECT_EQ(show(r.out), "45");
        EXPECT_EQ(r.consumed, 2 * c.width);
    }
}

// "IL--XX" and "NI--XX" are found in every Unicode source.
TEST(UnicodeSources, RestoreReplacementSequences) {
    for (const Form *f : {&kUtf8, &kUcs2be, &kUtf16le, &kUtf16be, &kUtf32le, &kUtf32be,
                          &kUtf16Little, &kUtf32Little, &kUcs2Big}) {
        const bool marked =
            f->desc == &utf16_desc || f->desc == &utf32_desc || f->desc == &ucs2_desc;
        std::string units = marked ? std::string(f->width * 2 - 4, '0') + "FEFF " : "";
        for (char ch : std::string("IL--B0NI--A1x"))
            units += std::string(f->width * 2 - 2, '0') +
                     std::string(1, "0123456789ABCDEF"[ch >> 4]) + "0123456789ABCDEF"[ch & 0xF] +
                     " ";
        Conv c(f->desc, &euckr_desc, CVF_ILLEGAL_UNHEX | CVF_NONID_UNHEX);
        const Call r = c.run(spell(*f, units));
        EXPECT_EQ(show(r.out), show(hex("B0 A1 78"))) << f->name;
        EXPECT_EQ(r.ret, 0u) << f->name;
    }
}

// --- Writers ------------------------------------------------------------------

TEST(UnicodeTargets, WriteEucKrTextInTheirForm) {
    // A, a Hangul syllable, a Hanja and a user-defined cell.
    const Bytes in = hex("41 B0 A1 CA A1 C9 A1");
    struct {
        const encoding_desc *to;
        const char *name;
        const char *chars[4];
    } cases[] = {
        {&utf8_desc, "UTF-8", {"41", "EA B0 80", "E4 BC BD", "EF 9C 80"}},
        {&ucs2be_desc, "UCS-2BE", {"00 41", "AC 00", "4F 3D", "F7 00"}},
        {&utf16le_desc, "UTF-16LE", {"41 00", "00 AC", "3D 4F", "00 F7"}},
        {&utf16be_desc, "UTF-16BE", {"00 41", "AC 00", "4F 3D", "F7 00"}},
        {&utf32le_desc, "UTF-32LE", {"41 00 00 00", "00 AC 00 00", "3D 4F 00 00", "00 F7 00 00"}},
        {&utf32be_desc, "UTF-32BE", {"00 00 00 41", "00 00 AC 00", "00 00 4F 3D", "00 00 F7 00"}},
    };
    const size_t in_len[] = {1, 2, 2, 2};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes all;
        for (const char *ch : c.chars)
            all = all + hex(ch);
        Conv whole(&euckr_desc, c.to);
        const Call r = whole.run(in);
        EXPECT_EQ(show(r.out), show(all)) << "no mark, no more";
        EXPECT_EQ(r.ret, 0u);
        // Room one byte short of the last character: the ones before it
        // only, and the last neither written in part nor consumed.
        Conv tight(&euckr_desc, c.to);
        const Call t = tight.run(in, all.size() - 1);
        EXPECT_EQ(t.ret, ICV_FAILURE);
        EXPECT_EQ(t.err, E2BIG);
        EXPECT_EQ(t.consumed, in.size() - 2);
        EXPECT_EQ(show(t.out), show(Bytes(all.begin(), all.end() - hex(c.chars[3]).size())));
        // Each character alone with one byte too few.
        size_t at = 0;
        for (size_t i = 0; i < 4; i++) {
            const Bytes one(in.begin() + static_cast<long>(at),
                            in.begin() + static_cast<long>(at + in_len[i]));
            at += in_len[i];
            Conv c1(&euckr_desc, c.to);
            const Call s = c1.run(one, hex(c.chars[i]).size() - 1);
            EXPECT_EQ(s.err, E2BIG) << c.chars[i];
            EXPECT_EQ(s.consumed, 0u) << c.chars[i];
            EXPECT_TRUE(s.out.empty()) << c.chars[i];
        }
    }
}

// --- Every code point -----------------------------------------------------------

// The test's own encoders, written from the definitions.
Bytes utf8_of(unsigned cp) {
    if (cp < 0x80) return {static_cast<unsigned char>(cp)};
    if (cp < 0x800)
        return {static_cast<unsigned char>(0xC0 | cp >> 6),
                static_cast<unsigned char>(0x80 | (cp & 0x3F))};
    if (cp < 0x10000)
        return {static_cast<unsigned char>(0xE0 | cp >> 12),
                static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F)),
                static_cast<unsigned char>(0x80 | (cp & 0x3F))};
    return {static_cast<unsigned char>(0xF0 | cp >> 18),
            static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F)),
            static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F)),
            static_cast<unsigned char>(0x80 | (cp & 0x3F))};
}

Bytes utf16_of(unsigned cp, bool little) {
    std::vector<unsigned> us;
    if (cp < 0x10000) {
        us = {cp};
    } else {
        us = {0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF)};
    }
    Bytes b;
    for (unsigned u : us) {
        b.push_back(static_cast<unsigned char>(little ? u : u >> 8));
        b.push_back(static_cast<unsigned char>(little ? u >> 8 : u));
    }
    return b;
}

Bytes utf32_of(unsigned cp, bool little) {
    Bytes b;
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<unsigned char>(cp >> (8 * (little ? i : 3 - i))));
    return b;
}

// One descriptor's reader and writer on their own private data.
struct Side {
    explicit Side(const encoding_desc *d) : desc(d) {
        if (d->init_udata) {
            EXPECT_GT(d->init_udata(&udata), 0);
        }
        st.from_enc_udata = udata;
        st.to_enc_udata = udata;
    }
    ~Side() { std::free(udata); }
    const encoding_desc *desc;
    void *udata = nullptr;
    iconv_state st{};
};

// Counts what went wrong per kind, naming the first code point of each.
struct Tally {
    std::map<std::string, std::pair<size_t, unsigned>> seen;
    void add(const char *kind, unsigned cp) {
        auto &s = seen[kind];
        if (s.first++ == 0) s.second = cp;
    }
    std::string report() const {
        std::ostringstream o;
        for (const auto &[kind, s] : seen)
            o << kind << ": " << s.first << " (first U+" << std::hex << s.second << std::dec
              << ")\n";
        return o.str();
    }
};

void check_every_code_point(const encoding_desc *desc, Bytes (*encode)(unsigned, bool), bool little,
                            bool utf16) {
    Side side(desc);
    Tally bad;
    size_t read_back = 0;
    for (unsigned cp = 0; cp <= 0x10FFFF; cp++) {
        unsigned inc = 0x5555;
        const int mapped = desc->ucs4_to_inc(&inc, &cp, 4);
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        const bool refused = surrogate || (utf16 && cp >= 0xFFFE && cp <= 0xFFFF);
        if (refused) {
            if (mapped != 0) bad.add("mapped although it has no form", cp);
            continue;
        }
        if (mapped != 4 || inc != cp) {
            bad.add("not mapped to itself", cp);
            continue;
        }
        const Bytes want = encode(cp, little);
        unsigned char out[8];
        side.st.error = 0;
        const int n = desc->output_char(&side.st, inc, out, sizeof out);
        if (n != static_cast<int>(want.size()) || Bytes(out, out + n) != want) {
            bad.add("written otherwise", cp);
            continue;
        }
        unsigned got = 0x5555;
        const int r = desc->read_char(&side.st, want.data(), want.size(), &got);
        if (side.st.error != 0 || r != static_cast<int>(want.size())) {
            bad.add("not read whole", cp);
            continue;
        }
        if (cp == UCS_BOM ? got != ICV_INC_NONE : got != cp) {
            bad.add("read as another value", cp);
            continue;
        }
        unsigned ucs4[4];
        size_t len = 0;
        if (cp != UCS_BOM && (desc->inc_to_ucs4(ucs4, &len, got) != 4 || ucs4[0] != cp))
            bad.add("inc not the code point", cp);
        read_back++;
    }
    EXPECT_EQ(bad.report(), "");
    EXPECT_EQ(read_back, 0x110000u - 0x800 - (utf16 ? 2 : 0));
}

Bytes utf8_any(unsigned cp, bool) {
    return utf8_of(cp);
}

TEST(EveryCodePoint, ThroughUtf8) {
    check_every_code_point(&utf8_desc, utf8_any, false, false);
    // The three-byte forms of the surrogates are three illegal bytes each.
    Side side(&utf8_desc);
    size_t split = 0;
    for (unsigned cp = 0xD800; cp <= 0xDFFF; cp++) {
        const Bytes b = utf8_of(cp);
        unsigned inc;
        side.st.error = 0;
        if (utf8_desc.read_char(&side.st, b.data(), b.size(), &inc) == 1 && side.st.error == EILSEQ)
            split++;
    }
    EXPECT_EQ(split, 0x800u);
}

TEST(EveryCodePoint, ThroughUtf16) {
    check_every_code_point(&utf16le_desc, utf16_of, true, true);
    check_every_code_point(&utf16be_desc, utf16_of, false, true);
}

TEST(EveryCodePoint, ThroughUtf32) {
    check_every_code_point(&utf32le_desc, utf32_of, true, true);
    check_every_code_point(&utf32be_desc, utf32_of, false, true);
    // Above U+10FFFF: the plane after the last, the top of the 31-bit range
    // and beyond, each one illegal unit.
    for (const encoding_desc *d : {&utf32le_desc, &utf32be_desc}) {
        Side side(d);
        for (unsigned v : {0x110000u, 0x1FFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            const Bytes b = utf32_of(v, d == &utf32le_desc);
            unsigned inc = 0;
            side.st.error = 0;
            EXPECT_EQ(d->read_char(&side.st, b.data(), b.size(), &inc), 4) << std::hex << v;
            EXPECT_EQ(side.st.error, EILSEQ) << std::hex << v;
            EXPECT_EQ(d->ucs4_to_inc(&inc, &v, 4), 0) << std::hex << v;
        }
    }
}

TEST(EveryCodePoint, Ucs2beHoldsTheBmpOnly) {
    Side side(&ucs2be_desc);
    size_t ok = 0;
    for (unsigned cp = 0; cp <= 0x10FFFF; cp++) {
        unsigned inc = 0;
        const bool has = ucs2be_desc.ucs4_to_inc(&inc, &cp, 4) == 4;
        const bool want = cp < 0xFFFE && !(cp >= 0xD800 && cp <= 0xDFFF);
        ASSERT_EQ(has, want) << std::hex << cp;
        if (!has) continue;
        unsigned char out[2];
        ASSERT_EQ(ucs2be_desc.output_char(&side.st, inc, out, 2), 2);
        ASSERT_EQ(Bytes(out, out + 2), utf16_of(cp, false)) << std::hex << cp;
        unsigned got = 0;
        ASSERT_EQ(ucs2be_desc.read_char(&side.st, out, 2, &got), 2);
        ASSERT_EQ(side.st.error, 0) << std::hex << cp;
        ASSERT_EQ(got, cp == UCS_BOM ? ICV_INC_NONE : cp) << std::hex << cp;
        ok++;
    }
    EXPECT_EQ(ok, 0xFFFEu - 0x800);
}

// --- UTF-8 against Python's decoder ---------------------------------------------

// What a decoder made of one byte sequence, read by read: "U41" a character,
// "E2" an illegal sequence of 2 bytes, "I" a cut at the end, "M" a mark.
std::string our_reading(const Bytes &b) {
    iconv_state st{};
    std::string s;
    size_t pos = 0;
    char buf[16];
    while (pos < b.size()) {
        unsigned inc = 0;
        st.error = 0;
        const int n = utf8_desc.read_char(&st, b.data() + pos, b.size() - pos, &inc);
        if (st.error == EINVAL) {
            s += "I ";
            break;
        }
        if (st.error == EILSEQ) {
            std::snprintf(buf, sizeof buf, "E%d ", n);
        } else if (inc == ICV_INC_NONE) {
            std::snprintf(buf, sizeof buf, "M ");
        } else {
            std::snprintf(buf, sizeof buf, "U%X ", inc);
        }
        s += buf;
        pos += static_cast<size_t>(n);
    }
    return s;
}

// Python prints the same reading for every sequence of one, two and three
// bytes with a lead C0-EF, in the order the test walks them.
const char kPythonReader[] = R"PY(
import codecs, sys
errs = []
def note(e):
    if e.reason == 'unexpected end of data':
        errs.append('I')
    else:
        errs.append('E%d' % (e.end - e.start))
    return ('\ud800', e.end)
codecs.register_error('note', note)
out = []
def reading(b):
    errs.clear()
    s = b.decode('utf-8', 'note')
    toks, k = [], 0
    for ch in s:
        if ch == '\ud800':
            toks.append(errs[k]); k += 1
        else:
            toks.append('U%X' % ord(ch))
    return ' '.join(toks) + ' '
w = sys.stdout.write
for lead in range(0xC0, 0xF0):
    w(reading(bytes([lead])) + '\n')
for lead in range(0xC0, 0xF0):
    for b1 in range(256):
        w(reading(bytes([lead, b1])) + '\n')
for lead in range(0xC0, 0xF0):
    for b1 in range(256):
        for b2 in range(256):
            w(reading(bytes([lead, b1, b2])) + '\n')
)PY";

TEST(Utf8AgainstPython, ClassifiesEveryShortSequenceAlike) {
    const std::string script = ::testing::TempDir() + "icvkit_utf8_reading.py";
    FILE *sf = std::fopen(script.c_str(), "w");
    ASSERT_NE(sf, nullptr);
    std::fputs(kPythonReader, sf);
    std::fclose(sf);
    const std::string cmd = std::string("'") + ICVKIT_PYTHON3 + "' '" + script + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr) << cmd;
    std::vector<Bytes> seqs;
    size_t compared = 0, mark = 0, other = 0;
    std::string first_other;
    char line[256];
    auto next = [&](const Bytes &b) {
        if (std::fgets(line, sizeof line, p) == nullptr) return false;
        std::string theirs(line);
        if (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
        const std::string ours = our_reading(b);
        compared++;
        if (ours == theirs) return true;
        // Ours skips a mark wherever it stands; Python's utf-8 keeps it.
        std::string as_theirs = ours;
        for (size_t at; (at = as_theirs.find("M ")) != std::string::npos;)
            as_theirs.replace(at, 2, "UFEFF ");
        if (as_theirs == theirs) {
            mark++;
        } else if (other++ == 0) {
            first_other = show(b) + ": ours '" + ours + "', Python '" + theirs + "'";
        }
        return true;
    };
    bool complete = true;
    for (unsigned lead = 0xC0; lead < 0xF0 && complete; lead++)
        complete = next({static_cast<unsigned char>(lead)});
    for (unsigned lead = 0xC0; lead < 0xF0 && complete; lead++)
        for (unsigned b1 = 0; b1 < 256 && complete; b1++)
            complete = next({static_cast<unsigned char>(lead), static_cast<unsigned char>(b1)});
    for (unsigned lead = 0xC0; lead < 0xF0 && complete; lead++)
        for (unsigned b1 = 0; b1 < 256 && complete; b1++)
            for (unsigned b2 = 0; b2 < 256 && complete; b2++)
                complete = next({static_cast<unsigned char>(lead), static_cast<unsigned char>(b1),
                                 static_cast<unsigned char>(b2)});
    const int status = pclose(p);
    std::remove(script.c_str());
    ASSERT_EQ(status, 0) << cmd;
    ASSERT_TRUE(complete) << "Python stopped after " << compared << " sequences";
    EXPECT_EQ(compared, 48u + 48 * 256 + 48 * 65536);
    EXPECT_EQ(other, 0u) << first_other;
    // The one named difference: EF BB BF, U+FEFF to Python, a mark to us.
    EXPECT_EQ(mark, 1u);
}

// --- The modules --------------------------------------------------------------

// Each module file opens its own pair.
TEST(UnicodeModules, OpenTheirPair) {
    struct {
        const char *file;
        const char *in;
        const char *out;
    } cases[] = {
        {ICVKIT_MODULE_EUCKR_UTF8, "41 B0 A1", "41 EA B0 80"},
        {ICVKIT_MODULE_UTF8_EUCKR, "41 EA B0 80", "41 B0 A1"},
        {ICVKIT_MODULE_EUCKR_UCS2BE, "41 B0 A1", "00 41 AC 00"},
        {ICVKIT_MODULE_UCS2BE_EUCKR, "00 41 AC 00", "41 B0 A1"},
        {ICVKIT_MODULE_EUCKR_UTF16LE, "41 B0 A1", "41 00 00 AC"},
        {ICVKIT_MODULE_UTF16LE_EUCKR, "41 00 00 AC 3D D8 00 DE", "41 B0 A1 3F"},
        {ICVKIT_MODULE_EUCKR_UTF16BE, "41 B0 A1", "00 41 AC 00"},
        {ICVKIT_MODULE_UTF16BE_EUCKR, "00 41 AC 00 D8 3D DE 00", "41 B0 A1 3F"},
        {ICVKIT_MODULE_EUCKR_UTF32LE, "41 B0 A1", "41 00 00 00 00 AC 00 00"},
        {ICVKIT_MODULE_UTF32LE_EUCKR, "41 00 00 00 00 AC 00 00 00 F6 01 00", "41 B0 A1 3F"},
        {ICVKIT_MODULE_EUCKR_UTF32BE, "41 B0 A1", "00 00 00 41 00 00 AC 00"},
        {ICVKIT_MODULE_UTF32BE_EUCKR, "00 00 00 41 00 00 AC 00 00 01 F6 00", "41 B0 A1 3F"},
        {ICVKIT_MODULE_UTF16_EUCKR, "FF FE 41 00 00 AC", "41 B0 A1"},
        {ICVKIT_MODULE_UTF16_EUCKR, "00 41 AC 00", "41 B0 A1"},
        {ICVKIT_MODULE_UTF32_EUCKR, "FF FE 00 00 41 00 00 00", "41"},
        {ICVKIT_MODULE_UTF32_EUCKR, "00 00 FE FF 00 00 AC 00", "B0 A1"},
        {ICVKIT_MODULE_UCS2_EUCKR, "FF FE 41 00 00 AC", "41 B0 A1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        void *dl = dlopen(c.file, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(dl, nullptr) << dlerror();
        auto open = reinterpret_cast<decltype(&_icv_open_attr)>(dlsym(dl, "_icv_open_attr"));
        auto conv = reinterpret_cast<decltype(&_icv_iconv)>(dlsym(dl, "_icv_iconv"));
        auto close = reinterpret_cast<decltype(&_icv_close)>(dlsym(dl, "_icv_close"));
        ASSERT_TRUE(open && conv && close);
        void *cd = open(0, nullptr);
        ASSERT_NE(cd, ICV_INVALID_HANDLE);
        const Bytes in = hex(c.in);
        char out[32];
        const char *ip = reinterpret_cast<const char *>(in.data());
        size_t il = in.size(), ol = sizeof out;
        char *op = out;
        const size_t ret = conv(cd, &ip, &il, &op, &ol);
        EXPECT_EQ(show(Bytes(out, op)), show(hex(c.out)));
        EXPECT_EQ(il, 0u);
        EXPECT_NE(ret, ICV_FAILURE);
        close(cd);
        dlclose(dl);
    }
}

} // namespace
