// The bulk kernels against the per-character loop: a module with its kernel
// (the one the CPU picks, and the baseline variant) must leave exactly the
// same transcript as the module built without it, call by call and down to
// what each call leaves in the record, over random inputs, every flag
// combination, chunkings, output rooms and resets; plus the cases the
// kernel has to get exactly right, checked against fixed expectations too.
// The kernels here read EUC-KR, CP949 or JOHAB, so the suite runs for each
// module with a kernel that reads one of them, in each SIMD variant: the baseline
// (SSE2) everywhere, the AVX-512 one where the CPU has it (skipped, and
// said so, where it has not).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fastlane/cpu.h"
#include "test_modules.h"

namespace {

using namespace icvtest;
using bytes = Bytes;
using rng = Rng;

struct variant {
    const ModuleSpec *mod;
    bool baseline;
};

std::vector<variant> kernel_variants() {
    std::vector<variant> v;
    for (const ModuleSpec &m : kModules)
        if (m.kernel && !find_encoding(m.from)->unicode) {
            v.push_back({&m, false});
            v.push_back({&m, true});
        }
    return v;
}

// The Korean sources alone, for the tests built on their cells, their
// illegal sequences and their Hangul (a single-byte source has none of
// these: every byte is a character).
std::vector<variant> korean_kernel_variants() {
    std::vector<variant> v;
    for (const variant &k : kernel_variants())
        if (!find_encoding(k.mod->from)->single_byte) v.push_back(k);
    return v;
}

// One caller's script: chunking, rooms and resets drawn from the seed.
struct script {
    bytes input;
    int flags = 0;
    bool strmode = false;   // via_iconvstr set on the handle
    uint32_t word_init = 0; // the target's private word after the open
    size_t saved_len = 0;   // saved_bytes_len poked before each conversion call
    uint64_t seed = 1;
    unsigned max_chunk = 64; // input chunks of 1..max_chunk bytes
};

constexpr size_t MAX_ROOM = 4096;

size_t pick_room(rng &r) {
    static const size_t rooms[] = {0,  1,   2,   3,   4,   5,   6,    7,       8,  9,
                                   15, 16,  17,  31,  32,  33,  34,   63,      64, 65,
                                   66, 127, 128, 129, 130, 200, 1000, MAX_ROOM};
    return rooms[r.below(sizeof rooms / sizeof rooms[0])];
}

Scenario to_scenario(const script &s) {
    rng r(s.seed * 0x9E3779B97F4A7C15ull + 1);
    Scenario sc;
    sc.input = s.input;
    sc.flags = s.flags;
    sc.strmode = s.strmode;
    sc.to_word = s.word_init;
    sc.saved_len = s.saved_len;
    sc.skip_illegal = true;
    sc.chunks = random_chunks(r, s.input.size(), s.max_chunk);
    for (size_t i = 0; i < 4 * s.input.size() + 64; i++) {
        const size_t what = r.below(32);
        sc.resets.push_back(what == 0   ? Reset::WithoutOutput
                            : what == 1 ? Reset::WithOutput
                                        : Reset::None);
        sc.rooms.push_back(pick_room(r));
    }
    return sc;
}

class Fastlane : public ::testing::TestWithParam<variant> {
  protected:
    void SetUp() override {
        // What the modules' resolvers pick, asked as they ask it.
        if (!GetParam().baseline && !icv_cpu_runs_avx512_variant())
            GTEST_SKIP() << "the AVX-512 variant: this CPU lacks AVX-512 F/BW/VL/VBMI/VBMI2 or "
                            "BMI1/2, so the module runs the baseline, tested on its own";
        kernel_ = &load(*GetParam().mod,
                        GetParam().baseline ? GetParam().mod->baseline : GetParam().mod->file);
        loop_ = &load(*GetParam().mod, GetParam().mod->nofast);
    }

    // Both modules through one scenario; the transcripts must match call by call.
    void expect_same_scenario(const Scenario &sc) {
        const std::string d = compare_calls(run_scenario(*kernel_, sc), run_scenario(*loop_, sc));
        if (!d.empty()) ADD_FAILURE() << describe(sc) << "\n  kernel vs loop: " << d;
    }
    void expect_same(const script &s) { expect_same_scenario(to_scenario(s)); }

    // One conversion call on a fresh handle.
    struct one_call {
        size_t result;
        int err;
        size_t in_left, room_left;
        int error;
        uint32_t word;
        size_t saved;
        bytes out;
    };
    static one_call convert(const ModuleApi &m, const bytes &input, size_t room, int flags,
                            bool strmode, uint32_t word, size_t saved) {
        Scenario sc;
        sc.input = input;
        sc.flags = flags;
        sc.rooms = {room};
        sc.max_calls = 1;
        sc.finish = false;
        sc.strmode = strmode;
        sc.to_word = word;
        sc.saved_len = saved;
        const Transcript t = run_scenario(m, sc);
        EXPECT_EQ(t.violation, "");
        if (t.calls.empty()) return {};
        const Call &c = t.calls[0];
        return {c.result,
                c.err,
                c.in_avail - c.consumed,
                c.room - c.written,
                c.st_error,
                c.to_word,
                c.saved_bytes_len,
                bytes(t.output.begin(), t.output.begin() + static_cast<long>(c.written))};
    }

    // The kernel's result, after checking it against the loop's.
    one_call both(const bytes &input, size_t room, int flags = 0, bool strmode = false,
                  uint32_t word = 0, size_t saved = 0) {
        const one_call k = convert(*kernel_, input, room, flags, strmode, word, saved);
        const one_call l = convert(*loop_, input, room, flags, strmode, word, saved);
        EXPECT_EQ(k.result, l.result);
        EXPECT_EQ(k.err, l.err);
        EXPECT_EQ(k.in_left, l.in_left);
        EXPECT_EQ(k.room_left, l.room_left);
        EXPECT_EQ(k.error, l.error);
        EXPECT_EQ(k.word, l.word);
        EXPECT_EQ(k.saved, l.saved);
        EXPECT_EQ(k.out, l.out);
        return k;
    }

    // The values in the target's form; what the source is and how the target
    // writes.
    bytes out_of(std::initializer_list<uint32_t> values) const {
        return text_of(*kernel_->to, values);
    }
    bool cp949() const { return std::strcmp(GetParam().mod->from, "CP949") == 0; }
    bool johab() const { return std::strcmp(GetParam().mod->from, "JOHAB") == 0; }
    // U+AC00 in the source: B0 A1, in JOHAB 88 61.
    bytes ga() const { return johab() ? bytes{0x88, 0x61} : bytes{0xB0, 0xA1}; }
    bool wide() const { return std::strcmp(GetParam().mod->to, "UTF-8") != 0; }
    bool little() const {
        const std::string to = GetParam().mod->to;
        return to.size() > 2 && to.compare(to.size() - 2, 2, "LE") == 0;
    }

    const ModuleApi *kernel_ = nullptr;
    const ModuleApi *loop_ = nullptr;
};

class FastlaneCells : public Fastlane {};

// Random EUC-KR-ish text: runs of ASCII (NUL too), Hangul, Hanja, symbols,
// user-defined cells, the last cell, cells without a value, bad lead and
// trail bytes, replacement sequences of both kinds, CP949's extra syllables
// (ASCII letters as trail bytes among them), and a high byte at the very end.
bytes random_text(rng &r, size_t len) {
    bytes s;
    auto pair = [&](unsigned lead, unsigned trail) {
        s.push_back((unsigned char)lead);
        s.push_back((unsigned char)trail);
    };
    while (s.size() < len) {
        const unsigned kind = r.below(17);
        const unsigned run = 1 + r.below(kind < 4 ? 70 : 6);
        for (unsigned i = 0; i < run; i++) {
            switch (kind) {
            case 0:
            case 1: s.push_back((unsigned char)(0x20 + r.below(0x5F))); break;
            case 2: pair(0xB0 + r.below(25), 0xA1 + r.below(94)); break;
            case 3: pair(0xCA + r.below(52), 0xA1 + r.below(94)); break;
            case 4: pair(0xA1 + r.below(12), 0xA1 + r.below(94)); break; // symbols, some empty
            case 5: pair(r.below(2) ? 0xC9 : 0xFE, 0xA1 + r.below(94)); break;
            case 6: pair(0xFE, 0xFE); break;
            case 7: pair(0xAD + r.below(3), 0xA1 + r.below(94)); break; // rows without values
            case 8: pair(0x80 + r.below(0x21), r.below(256)); break;    // bad lead
            case 9: pair(0xA1 + r.below(94), r.below(0xA1)); break;     // bad trail
            case 10: s.push_back(0); break;
            case 11: pair(0xFF, r.below(256)); break;
            case 13: pair(0x81 + r.below(70), 0x41 + r.below(0xBE)); break; // CP949 extension
            case 14: pair(0x81 + r.below(70), r.below(2) ? 'I' : 'N'); break;
            case 15:
            case 12: {
                const char *seq = kind == 12 ? "IL--" : "NI--";
                for (const char *p = seq; *p; p++)
                    s.push_back((unsigned char)*p);
                s.push_back((unsigned char)"0123456789ABCDEFa"[r.below(17)]);
                s.push_back((unsigned char)"0123456789ABCDEFg"[r.below(17)]);
                break;
            }
            default: s.push_back((unsigned char)r.below(256)); break;
            }
        }
    }
    s.resize(len);
    if (len > 0 && r.below(4) == 0) s.back() = (unsigned char)(0x80 + r.below(0x80));
    return s;
}

// Every combination of the flag bits the engine reads, in and out of string
// mode, with random text, chunkings and rooms.
TEST_P(Fastlane, SameTranscriptsAsTheLoopForEveryFlagCombination) {
    static const int bits[] = {CVF_SKIP_NUL,    CVF_ILLEGAL_REPLACE, CVF_ILLEGAL_DISCARD,
                               CVF_ILLEGAL_HEX, CVF_ILLEGAL_UNHEX,   CVF_NONID_DISCARD,
                               CVF_NONID_HEX,   CVF_NONID_UNHEX,     CVF_NONID_TRANSLIT};
    rng r{42};
    for (unsigned combo = 0; combo < (1u << 9); combo++) {
        script sc;
        for (unsigned b = 0; b < 9; b++)
            if (combo & (1u << b)) sc.flags |= bits[b];
        for (int rep = 0; rep < 2; rep++) {
            sc.input = random_text(r, 1 + r.below(rep ? 400 : 40));
            sc.strmode = r.below(3) == 0;
            sc.seed = r.next();
            sc.max_chunk = 1 + r.below(rep ? 200 : 8);
            expect_same(sc);
            if (HasFailure()) return;
        }
    }
}

// Long clean runs (the kernel's vector paths) cut by single odd characters,
// under chunkings and rooms that end inside and at the edge of blocks.
TEST_P(Fastlane, SameTranscriptsOnLongRunsWithRareStops) {
    rng r{7};
    for (int rep = 0; rep < 300; rep++) {
        bytes s;
        const size_t len = 1 + r.below(3000);
        while (s.size() < len) {
            const unsigned k = r.below(100);
            if (k < 40)
                for (unsigned i = 0, n = r.below(150); i < n; i++)
                    s.push_back((unsigned char)(0x20 + r.below(0x5F)));
            else if (k < 80)
                for (unsigned i = 0, n = r.below(80); i < n; i++) {
                    s.push_back((unsigned char)(0xB0 + r.below(78)));
                    s.push_back((unsigned char)(0xA1 + r.below(94)));
                }
            else if (k < 85)
                s.push_back(0);
            else {
                const bytes odd = random_text(r, 1 + r.below(3));
                s.insert(s.end(), odd.begin(), odd.end());
            }
        }
        script sc;
        sc.input = s;
        sc.flags = r.below(2) ? 0 : CVF_ILLEGAL_HEX | (r.below(2) ? CVF_SKIP_NUL : 0);
        sc.strmode = r.below(4) == 0;
        sc.seed = r.next();
        sc.max_chunk = 1 + r.below(2000);
        expect_same(sc);
        if (HasFailure()) return;
    }
}

// The endianness word in every state of its fields, with random upper bits.
TEST_P(Fastlane, SameTranscriptsForEveryStateOfTheEndiannessWord) {
    rng r{99};
    static const uint32_t fields[] = {0x000, 0x111, 0x001, 0x011, 0x101, 0x110,
                                      0x100, 0x222, 0x0F1, 0xF0F, 0xFFF, 0x010};
    for (uint32_t f : fields) {
        for (int rep = 0; rep < 20; rep++) {
            script sc;
            sc.input = random_text(r, 1 + r.below(300));
            sc.flags = r.below(2) ? 0 : CVF_ILLEGAL_REPLACE;
            sc.word_init = (r.next() & ~0xFFFu) | f;
            sc.seed = r.next();
            sc.max_chunk = 1 + r.below(300);
            expect_same(sc);
            if (HasFailure()) return;
        }
    }
}

// saved_bytes_len is cleared after every finished character, and only then.
TEST_P(Fastlane, SavedBytesLengthAsTheLoopLeavesIt) {
    rng r{5};
    for (int rep = 0; rep < 200; rep++) {
        script sc;
        sc.input = random_text(r, 1 + r.below(200));
        sc.saved_len = 1 + r.below(24);
        sc.seed = r.next();
        expect_same(sc);
        if (HasFailure()) return;
    }
    // A first character that does not fit leaves it alone.
    EXPECT_EQ(both({0xB0, 0xA1}, 1, 0, false, 0, 7).saved, 7u);
    EXPECT_EQ(both({0x41}, out_of({0x41}).size(), 0, false, 0, 7).saved, 0u);
}

// _icv_iconvstr (string mode from the start) with random flag words and rooms.
TEST_P(Fastlane, SameResultsThroughIconvstr) {
    rng r{11};
    for (int rep = 0; rep < 3000; rep++) {
        const bytes s = random_text(r, r.below(300));
        const int flags = (int)(r.next() & 0x7F03);
        const size_t room = r.below(3) ? pick_room(r) : 2 * s.size() + r.below(3);
        const StringCall a = run_iconvstr(*kernel_, s, flags, room);
        const StringCall b = run_iconvstr(*loop_, s, flags, room);
        ASSERT_TRUE(a == b) << "flags " << flags << "\nkernel: " << describe(a)
                            << "\nloop:   " << describe(b);
    }
}

// The call's first steps come before the kernel: stale errno, error and
// count are cleared, and zero input or zero room touch nothing.
TEST_P(FastlaneCells, FirstStepsOfTheCall) {
    void *cd = kernel_->open_attr(0, nullptr);
    iconv_state *st = (iconv_state *)cd;
    const unsigned char text[] = {0x41, ga()[0], ga()[1]};
    const char *ip = (const char *)text;
    size_t il = sizeof text;
    unsigned char out[8];
    char *op = (char *)out;
    size_t ol = sizeof out;
    st->error = EILSEQ;
    st->non_id_count = 9;
    errno = EILSEQ;
    EXPECT_EQ(kernel_->iconv(cd, &ip, &il, &op, &ol), 0u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(st->error, 0);
    EXPECT_EQ(st->non_id_count, 0u);
    EXPECT_EQ(bytes(out, out + (sizeof out - ol)), out_of({0x41, 0xAC00}));
    kernel_->close(cd);

    // Zero input: result 0, nothing assigned; zero room: E2BIG, nothing consumed.
    const one_call none = both({}, 8);
    EXPECT_EQ(none.result, 0u);
    EXPECT_EQ(none.word & 0xFFF, 0u);
    const one_call full = both({0x41}, 0);
    EXPECT_EQ(full.result, ICV_FAILURE);
    EXPECT_EQ(full.err, E2BIG);
    EXPECT_EQ(full.in_left, 1u);
    EXPECT_EQ(full.word & 0xFFF, 0u);
}

// The word is assigned as the writer assigns it: before its room test, so a
// first write that fails still assigns it, and bits 12-31 stay.
TEST_P(Fastlane, EndiannessWordAssignedAsTheWriterDoes) {
    if (!wide()) GTEST_SKIP() << "UTF-8 has no endianness word";
    const uint32_t upper = 0xABCDE000u;
    const uint32_t own = little() ? 0x111 : 0x101, other = little() ? 0x101 : 0x111;
    const one_call ok = both({0x41, 0xB0, 0xA1}, 8, 0, false, upper);
    EXPECT_EQ(ok.word, upper | own);
    const one_call tight = both({0xB0, 0xA1}, 1, 0, false, upper);
    EXPECT_EQ(tight.err, E2BIG);
    EXPECT_EQ(tight.word, upper | own);
    // Not the kernel's business: the other order, or a mark still to be written.
    bytes swapped = out_of({0x41, 0x42});
    const size_t width = out_of({0x41}).size();
    for (size_t at = 0; at < swapped.size(); at += width)
        std::reverse(swapped.begin() + (long)at, swapped.begin() + (long)(at + width));
    EXPECT_EQ(both({0x41, 0x42}, 8, 0, false, other).out, swapped);
    EXPECT_EQ(both({0x41}, 8, 0, false, own & ~0x100u).out, out_of({0xFEFF, 0x41}));
    // An illegal first character assigns nothing unless something is written.
    EXPECT_EQ(both({0x80, 0x41}, 8, 0, false, upper).word, upper);
}

// NUL is special in string mode only, whatever CVF_SKIP_NUL says outside it.
TEST_P(Fastlane, NulOnlyEndsStringMode) {
    const bytes s = {0x41, 0x42, 0x00, 0x43};
    const one_call plain = both(s, 16, CVF_SKIP_NUL);
    EXPECT_EQ(plain.out, out_of({0x41, 0x42, 0, 0x43}));
    const one_call str = both(s, 16, 0, true);
    EXPECT_EQ(str.result, 0u);
    EXPECT_EQ(str.in_left, 2u);
    EXPECT_EQ(str.out, out_of({0x41, 0x42}));
    const one_call skip = both(s, 16, CVF_SKIP_NUL, true);
    EXPECT_EQ(skip.out, out_of({0x41, 0x42, 0x43}));
    // NUL deep inside a block of ASCII and inside mixed text.
    bytes longer(100, 0x61);
    longer[70] = 0;
    EXPECT_EQ(both(longer, 400, 0, true).in_left, 30u);
    EXPECT_EQ(both(longer, 400).in_left, 0u);
}

// Bad input is handed back exactly at its first byte.
TEST_P(FastlaneCells, IllegalAndIncompleteInputHandedBack) {
    struct cse {
        bytes in;
        size_t in_left;
        int err;
    };
    const cse euckr_cases[] = {
        {{0x41, 0x80, 0x41}, 2, EILSEQ}, // a byte that cannot lead
        {{0x41, 0xB0, 0x41}, 2, EILSEQ}, // bad trail
        {{0x41, 0xB0, 0xFF}, 2, EILSEQ}, //
        {{0x41, 0xAD, 0xA1}, 2, EILSEQ}, // a cell without a value
        {{0x41, 0xA2, 0xE8}, 2, EILSEQ}, //
        {{0x41, 0xB0}, 1, EINVAL},       // a lead as the last byte
        {{0x41, 0x80}, 1, EILSEQ},       // no lead, also at the end
        {{0x41, 0xFF}, 1, EILSEQ},       //
        {{0xB0, 0xA1, 0xB0, 0xA1, 0xC9}, 1, EINVAL},
    };
    const cse cp949_cases[] = {
        {{0x41, 0x80, 0x41}, 2, EILSEQ}, // 0x80 and 0xFF are illegal alone
        {{0x41, 0xFF, 0xA1}, 2, EILSEQ}, //
        {{0x41, 0x81, 0x5B}, 2, EILSEQ}, // no cell, and an ASCII trail stays
        {{0x41, 0xC9, 0xA1}, 2, EILSEQ}, // no user-defined rows
        {{0x41, 0xAD, 0xA1}, 2, EILSEQ}, // a cell without a value
        {{0x41, 0xB0}, 1, EINVAL},       // a lead as the last byte
        {{0x41, 0x81}, 1, EINVAL},       //
        {{0x81, 0x41, 0xB0, 0xA1, 0xC6}, 1, EINVAL},
    };
    const cse johab_cases[] = {
        {{0x41, 0x80, 0x41}, 2, EILSEQ},       // a byte that cannot lead
        {{0x41, 0xDF, 0x88, 0x61}, 3, EILSEQ}, //
        {{0x41, 0x88, 0x31}, 2, EILSEQ},       // a trail outside the lead's ranges
        {{0x41, 0xD9, 0x88, 0x61}, 3, EILSEQ}, //
        {{0x41, 0x84, 0x41}, 2, EILSEQ},       // a cell without a value
        {{0x41, 0xDA, 0xA1}, 2, EILSEQ},       //
        {{0x41, 0x88}, 1, EINVAL},             // a lead as the last byte
        {{0x41, 0xD8}, 1, EINVAL},             //
        {{0x41, 0xFA}, 1, EILSEQ},             // no lead, also at the end
        {{0x88, 0x61, 0xD8, 0x31, 0xE0}, 1, EINVAL},
    };
    std::vector<cse> cases(std::begin(euckr_cases), std::end(euckr_cases));
    if (cp949()) cases.assign(std::begin(cp949_cases), std::end(cp949_cases));
    if (johab()) cases.assign(std::begin(johab_cases), std::end(johab_cases));
    for (const cse &c : cases) {
        const one_call r = both(c.in, 64);
        EXPECT_EQ(r.result, ICV_FAILURE);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.in_left, c.in_left);
    }
    // With a policy the loop takes over at that byte and the kernel goes on.
    const one_call hex = both({0x41, 0x80, 0x41, ga()[0], ga()[1]}, 64, CVF_ILLEGAL_HEX);
    EXPECT_EQ(hex.out, out_of({'A', 'I', 'L', '-', '-', '8', '0', 'A', 0xAC00}));
    // A cell without a value at every position of a block of two-byte characters.
    for (size_t at = 0; at < 40; at++) {
        bytes s;
        for (size_t i = 0; i < 40; i++) {
            // AD A1 has no value in EUC-KR and CP949, DA A1 none in JOHAB.
            s.push_back(i == at ? (johab() ? 0xDA : 0xAD) : ga()[0]);
            s.push_back(i == at ? 0xA1 : ga()[1]);
        }
        const one_call r = both(s, 200);
        EXPECT_EQ(r.in_left, 80 - 2 * at) << at;
        EXPECT_EQ(r.err, EILSEQ);
    }
}

// Room used up exactly with input left is the loop's end-of-call E2BIG;
// input and room running out together is success.
TEST_P(FastlaneCells, RoomRunningOut) {
    bytes s;
    for (int i = 0; i < 50; i++) {
        s.push_back(0xB0);
        s.push_back(0xA1);
        s.push_back('a');
    }
    // Widths of the syllable and of the letter in the target.
    const size_t wide_char = out_of({0xAC00}).size(), letter = out_of({'a'}).size();
    for (size_t room = 1; room <= 3 * 100 + 2; room++) {
        const one_call r = both(s, room);
        size_t chars = 0, width = 0;
        while (chars < 100) {
            const size_t w = chars % 2 ? letter : wide_char;
            if (width + w > room) break;
            width += w;
            chars++;
        }
        EXPECT_EQ(r.out.size(), width) << room;
        if (chars == 100) {
            EXPECT_EQ(r.result, 0u) << room;
        } else {
            EXPECT_EQ(r.result, ICV_FAILURE) << room;
            EXPECT_EQ(r.err, E2BIG) << room;
            EXPECT_EQ(r.error, E2BIG) << room;
        }
    }
}

// Edges of the index: the first and the last cell, the user-defined rows and
// the five syllables in row 0xC9, inside long vector blocks and alone.
TEST_P(FastlaneCells, IndexEdges) {
    struct cse {
        unsigned char lead, trail;
        unsigned short unit;
    };
    const cse euckr_cells[] = {{0xA1, 0xA1, 0x3000}, {0xFD, 0xFE, 0x8A70}, {0xC9, 0xA1, 0xF700},
                               {0xC9, 0xF9, 0xF758}, {0xC9, 0xFA, 0xB894}, {0xC9, 0xFE, 0xCB2C},
                               {0xFE, 0xA1, 0xF75E}, {0xFE, 0xFE, 0xF7BB}, {0xB0, 0xA1, 0xAC00}};
    // CP949: the extension's first cell and its cells with ASCII trails.
    const cse cp949_cells[] = {{0xA1, 0xA1, 0x3000}, {0xFD, 0xFE, 0x8A70}, {0x81, 0x41, 0xAC02},
                               {0xC6, 0x41, 0xD78D}, {0xC6, 0x52, 0xD7A3}, {0xB0, 0xA1, 0xAC00},
                               {0xA2, 0xA1, 0x21D2}};
    // JOHAB: both ends of the index and of the syllables, letters, both
    // halves of a symbol lead, the user-defined area, Hanja.
    const cse johab_cells[] = {{0x84, 0x44, 0x3133}, {0x88, 0x41, 0x3131}, {0x88, 0x61, 0xAC00},
                               {0xD3, 0xBD, 0xD7A3}, {0xD9, 0x31, 0x3000}, {0xD9, 0xA1, 0x21D2},
                               {0xDA, 0x6C, 0xFFE6}, {0xD8, 0x31, 0xF700}, {0xD8, 0xFE, 0xF7BB},
                               {0xE0, 0x31, 0x4F3D}, {0xF9, 0xFE, 0x8A70}};
    std::vector<cse> cells(std::begin(euckr_cells), std::end(euckr_cells));
    if (cp949()) cells.assign(std::begin(cp949_cells), std::end(cp949_cells));
    if (johab()) cells.assign(std::begin(johab_cells), std::end(johab_cells));
    for (const cse &c : cells) {
        for (size_t at : {0, 1, 15, 16, 31, 47, 63}) {
            bytes s;
            for (size_t i = 0; i < 64; i++) {
                s.push_back(i == at ? c.lead : ga()[0]);
                s.push_back(i == at ? c.trail : ga()[1]);
            }
            bytes want;
            for (size_t i = 0; i < 64; i++) {
                const bytes one = out_of({i == at ? c.unit : 0xAC00u});
                want.insert(want.end(), one.begin(), one.end());
            }
            EXPECT_EQ(both(s, 256).out, want) << at;
        }
        const bytes one = out_of({c.unit});
        EXPECT_EQ(both({c.lead, c.trail}, one.size()).out, one);
    }
}

// Every lead byte with every trail byte, in runs long enough for the vector
// paths, under CVF_ILLEGAL_HEX so that the whole input goes through: the
// kernel's value for each cell (or its refusal) is the loop's.
TEST_P(Fastlane, EveryCellAsTheLoopConvertsIt) {
    for (unsigned lead = 0x80; lead <= 0xFF; lead++) {
        Scenario sc;
        for (unsigned trail = 0; trail <= 0xFF; trail++) {
            sc.input.push_back((unsigned char)lead);
            sc.input.push_back((unsigned char)trail);
        }
        sc.flags = CVF_ILLEGAL_HEX;
        expect_same_scenario(sc);
        if (HasFailure()) return;
    }
}

// One odd cell at every position of a block of mixed ASCII and Hangul, under
// rooms that end inside and around it: characters of two UTF-8 bytes among
// three-byte ones, CP949 cells whose trail is an ASCII letter ('I' and 'N'
// among them, which only start a restoring sequence as leads), and a cell
// without a value. Where the block path finds starts and packs the output.
TEST_P(Fastlane, OddCellAtEveryPositionOfAMixedBlock) {
    static const unsigned char odd[][2] = {{0xA5, 0xC1}, {0xA8, 0xA1}, {0x81, 0x41}, {0xC6, 0x52},
                                           {0x81, 0x49}, {0x81, 0x4E}, {0xB0, 0x5B}, {0xAD, 0xA1}};
    rng r{13};
    for (const auto &o : odd) {
        for (size_t at = 0; at < 72; at++) {
            bytes s;
            while (s.size() < at) {
                if (at - s.size() >= 2 && r.below(2)) {
                    s.push_back(0xB0);
                    s.push_back((unsigned char)(0xA1 + r.below(94)));
                } else {
                    s.push_back((unsigned char)('a' + r.below(26)));
                }
            }
            s.push_back(o[0]);
            s.push_back(o[1]);
            while (s.size() < at + 90) {
                if (r.below(2)) {
                    s.push_back(0xB0);
                    s.push_back((unsigned char)(0xA1 + r.below(94)));
                } else {
                    s.push_back((unsigned char)('a' + r.below(26)));
                }
            }
            for (int flags : {0, CVF_ILLEGAL_HEX | CVF_ILLEGAL_UNHEX | CVF_NONID_UNHEX})
                for (size_t room :
                     {size_t{1}, size_t{2}, size_t{3}, size_t{47}, size_t{48}, size_t{95},
                      size_t{96}, size_t{97}, 2 * at + 1, 3 * at + 2, size_t{600}})
                    both(s, room, flags);
            if (HasFailure()) return;
        }
    }
}

// Damaged bytes at every position of a block of Hangul and ASCII, and at the
// end, under each policy and in pieces: a byte that cannot lead, a lead
// before a byte that cannot follow it, a cell without a value, a
// user-defined cell. The kernel hands each to the loop exactly where the
// loop alone would stop or go on, and the bytes after it are read again.
TEST_P(Fastlane, DamagedBytesAtEveryPositionOfABlock) {
    static const bytes damage[] = {{0x80, 0x41}, {0xFF, 0xB0, 0xA1}, {0xB0, 0x41}, {0xB0, 0x0A},
                                   {0xB0, 0xFF}, {0xAD, 0xA1},       {0xC9, 0xA1}, {0xA1},
                                   {0x80}};
    rng r{29};
    for (const bytes &d : damage) {
        for (size_t at = 0; at <= 66; at++) {
            bytes s;
            while (s.size() < at) {
                if (at - s.size() >= 2 && r.below(3)) {
                    s.push_back(0xB0);
                    s.push_back((unsigned char)(0xA1 + r.below(94)));
                } else {
                    s.push_back((unsigned char)('a' + r.below(26)));
                }
            }
            s.insert(s.end(), d.begin(), d.end());
            for (int i = 0; i < 40; i++) {
                s.push_back(0xB0);
                s.push_back(0xA1);
            }
            for (int flags : {0, CVF_ILLEGAL_DISCARD, CVF_ILLEGAL_REPLACE, CVF_ILLEGAL_HEX}) {
                both(s, 600, flags);
                both(bytes(s.begin(), s.begin() + static_cast<long>(at + d.size())), 600, flags);
                Scenario sc;
                sc.input = s;
                sc.flags = flags;
                sc.skip_illegal = true;
                sc.end_input = true;
                sc.chunks = {1, 3, 7, at + 1, 7, 3, 1};
                sc.rooms = {5, 48, 2, 97};
                expect_same_scenario(sc);
            }
            if (HasFailure()) return;
        }
    }
}

// ASCII runs long enough for the two-vector steps, entered at every output
// alignment (after 0 to 63 syllables), with one odd character at the edges
// of those steps, or none; mostly without stops to watch, the case those
// steps serve.
TEST_P(Fastlane, LongAsciiRunsAtEveryOutputAlignment) {
    static const bytes odd[] = {{0xB0, 0xA1}, {0x80}, {'I'}, {0}, {0xA1, 0x41}, {0xC9, 0xA1}};
    static const size_t at[] = {0,   1,   63,  64,  65,  127, 128, 129,
                                191, 192, 255, 256, 319, 320, 400, SIZE_MAX};
    rng r{11};
    for (size_t lead = 0; lead < 64; lead++) {
        for (size_t i = 0; i < std::size(at); i++) {
            script sc;
            for (size_t j = 0; j < lead; j++) {
                sc.input.push_back((unsigned char)(0xB0 + j % 25));
                sc.input.push_back((unsigned char)(0xA1 + j % 94));
            }
            for (size_t j = 0; j < 450; j++) {
                if (j == at[i]) {
                    const bytes &o = odd[(i + lead) % std::size(odd)];
                    sc.input.insert(sc.input.end(), o.begin(), o.end());
                } else {
                    sc.input.push_back((unsigned char)('a' + j % 26));
                }
            }
            sc.flags = i % 4 == 3 ? CVF_ILLEGAL_UNHEX : 0;
            sc.strmode = i % 4 == 2;
            sc.seed = r.next();
            sc.max_chunk = 4096;
            expect_same(sc);
        }
        if (HasFailure()) return;
    }
}

// Input ending right at a guard page, for every length up to a few blocks:
// a vector load past *inbytesleft would fault here.
TEST_P(Fastlane, NoReadPastTheInputNorWritePastTheRoom) {
    rng r{3};
    for (size_t len = 1; len <= 200; len++) {
        for (int kind = 0; kind < 3; kind++) {
            bytes s;
            while (s.size() < len) {
                if (kind == 0 || (kind == 2 && r.below(2))) s.push_back('x');
                if (kind >= 1) {
                    s.push_back(0xB0);
                    s.push_back(0xA1);
                }
            }
            s.resize(len);
            for (size_t room : {len, 2 * len, 2 * len + 1})
                both(s, room);
        }
    }
}

// Generated pieces (replacement sequences whole, broken and cut, illegal
// pairs, cells without a value) between long plain stretches, under every
// policy combination, with and without chunking and small rooms.
TEST_P(Fastlane, SameTranscriptsOnGeneratedPiecesUnderEveryPolicy) {
    Rng r(0x5EED0005);
    const Encoding &enc = *kernel_->from;
    size_t scenarios = 0;
    for (int flags : all_policy_combinations()) {
        for (int i = 0; i < 40; ++i) {
            Scenario sc;
            // Long plain stretches give a kernel something to do.
            for (int part = 0; part < 3; ++part) {
                const Bytes piece = random_input(enc, r, 12);
                sc.input.insert(sc.input.end(), piece.begin(), piece.end());
                const size_t plain = r.below(40);
                for (size_t k = 0; k < plain; ++k) {
                    if (r.chance(50)) {
                        sc.input.push_back(static_cast<unsigned char>(r.range(0xB0, 0xC8)));
                        sc.input.push_back(static_cast<unsigned char>(r.range(0xA1, 0xFE)));
                    } else {
                        sc.input.push_back(static_cast<unsigned char>(r.range(0x00, 0x7F)));
                    }
                }
            }
            sc.flags = flags;
            if (r.chance(70)) sc.chunks = random_chunks(r, sc.input.size(), r.range(1, 40));
            if (r.chance(70)) sc.rooms = random_rooms(r, 8, r.range(1, 80));
            sc.end_input = r.chance(30);
            expect_same_scenario(sc);
            ++scenarios;
            if (HasFailure()) return;
        }
    }
    RecordProperty("scenarios", static_cast<int>(scenarios));
}

INSTANTIATE_TEST_SUITE_P(Kernels, Fastlane, ::testing::ValuesIn(kernel_variants()),
                         [](const ::testing::TestParamInfo<variant> &i) {
                             return module_name(*i.param.mod) +
                                    (i.param.baseline ? "_baseline" : "_avx512");
                         });
INSTANTIATE_TEST_SUITE_P(Kernels, FastlaneCells, ::testing::ValuesIn(korean_kernel_variants()),
                         [](const ::testing::TestParamInfo<variant> &i) {
                             return module_name(*i.param.mod) +
                                    (i.param.baseline ? "_baseline" : "_avx512");
                         });
// Without a fast lane in the build there is no kernel to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Fastlane);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FastlaneCells);

} // namespace
