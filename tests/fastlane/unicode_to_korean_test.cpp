// The Unicode -> Korean kernels against the per-character loop: each module
// that reads UTF-8, UCS-2 or UTF-16 and writes EUC-KR, CP949 or JOHAB, with its
// kernel (the CPU's choice and the baseline variant), must leave the same
// transcript as the module built without it, call by call. The kernels are
// also called directly under the restoring flags: they must stop before
// every 'I' or 'N' those flags watch and nowhere else in plain text, and the
// two variants must agree on everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "test_modules.h"

#include "fastlane/cpu.h"
#ifdef ICVKIT_U2K_DIRECT
#include "generic_iconv/fast_kernel.h"

// The kernel objects linked in.
ICV_KERNEL_DECLARE(icv_fast_utf8_euckr);
ICV_KERNEL_DECLARE(icv_fast_ucs2le_euckr);
ICV_KERNEL_DECLARE(icv_fast_ucs2be_euckr);
ICV_KERNEL_DECLARE(icv_fast_utf8_cp949);
ICV_KERNEL_DECLARE(icv_fast_ucs2le_cp949);
ICV_KERNEL_DECLARE(icv_fast_ucs2be_cp949);
#endif

namespace {

using namespace icvtest;

bool korean_target(const ModuleSpec &m) {
    return !find_encoding(m.to)->unicode;
}

struct variant {
    const ModuleSpec *mod;
    bool baseline;
};

std::vector<variant> kernel_variants() {
    std::vector<variant> v;
    for (const ModuleSpec &m : kModules)
        if (m.kernel && korean_target(m)) {
            v.push_back({&m, false});
            v.push_back({&m, true});
        }
    return v;
}

// Code points that matter to these kernels, by kind.
const uint32_t kInRepertoire[] = {0xAC00, 0xD79D, 0xB894, 0xC330, 0x4E00, 0x3000, 0x00B7,
                                  0x00A1, 0x2015, 0x3131, 0xFF01, 0xF900, 0xF700, 0xF758,
                                  0xF75E, 0xF7BB, 0x0410, 0x03B1, 0x2500, 0x3260};
const uint32_t kWithoutCell[] = {0xAC02, 0x00E9, 0x1F600, 0x20AC, 0xF759, 0xF75D, 0xF7BC,
                                 0xF8FF, 0x0080, 0x07FF,  0x0800, 0xFFFD, 0x10000};
const uint32_t kIllegal[] = {0xD800, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF};

// Random text: long ASCII runs (the vector lanes), Korean characters, 'I'
// and 'N' alone and in replacement sequences whole, broken and cut,
// characters without a cell, marks, NUL, illegal sequences, and the
// harness's own generated pieces.
Bytes random_text(const Encoding &enc, Rng &r, size_t pieces) {
    Bytes s;
    auto put = [&](uint32_t cp) {
        const Bytes b = enc.of(cp);
        s.insert(s.end(), b.begin(), b.end());
    };
    auto ascii = [&](const char *text) {
        for (const char *p = text; *p; p++)
            put((unsigned char)*p);
    };
    for (size_t i = 0; i < pieces; i++) {
        switch (r.below(12)) {
        case 0:
        case 1:
            for (size_t n = r.below(90); n > 0; n--)
                put((uint32_t)r.range(0x20, 0x7E));
            break;
        case 2:
        case 3:
            for (size_t n = r.below(40); n > 0; n--)
                put(r.chance(80) ? kInRepertoire[r.below(4)]
                                 : kInRepertoire[r.below(std::size(kInRepertoire))]);
            break;
        case 4: {
            static const char *const seqs[] = {"IL--41", "NI--E9", "IL--",  "NI--Z", "I",
                                               "N",      "IL-",    "NI--4", "IN",    "NIL--FF"};
            ascii(seqs[r.below(std::size(seqs))]);
            break;
        }
        case 5: put(kWithoutCell[r.below(std::size(kWithoutCell))]); break;
        case 6: put(0xFEFF); break;
        case 7: put(0); break;
        case 8: put(kIllegal[r.below(std::size(kIllegal))]); break;
        case 9: {
            const Bytes g = random_input(enc, r, 3);
            s.insert(s.end(), g.begin(), g.end());
            break;
        }
        case 10: s.push_back((unsigned char)r.below(256)); break; // a stray byte
        default:
            for (size_t n = r.below(20); n > 0; n--)
                put(r.chance(50) ? (uint32_t)r.range(0xAC00, 0xD7A3)
                                 : (uint32_t)r.range(0x20, 0x7E));
            break;
        }
    }
    return s;
}

// The flags of the runs: no policy, the two hex policies, both restoring
// flags alone and together, and restoring with hex.
const int kFlags[] = {0,
                      CVF_ILLEGAL_HEX,
                      CVF_NONID_HEX,
                      CVF_ILLEGAL_UNHEX,
                      CVF_NONID_UNHEX,
                      CVF_ILLEGAL_UNHEX | CVF_NONID_UNHEX,
                      CVF_ILLEGAL_HEX | CVF_NONID_HEX | CVF_ILLEGAL_UNHEX | CVF_NONID_UNHEX,
                      CVF_ILLEGAL_DISCARD | CVF_NONID_DISCARD,
                      CVF_ILLEGAL_REPLACE | CVF_SKIP_NUL};

class UnicodeToKorean : public ::testing::TestWithParam<variant> {
  protected:
    void SetUp() override {
        const variant &v = GetParam();
        // What the modules' resolvers pick, asked as they ask it.
        if (!v.baseline && !icv_cpu_runs_avx512_variant())
            GTEST_SKIP() << "this CPU lacks AVX-512 F/BW/VL/VBMI/VBMI2 or BMI1/2: its choice is "
                            "the baseline variant";
        kernel_ = &load(*v.mod, v.baseline ? v.mod->baseline : v.mod->file);
        loop_ = &load(*v.mod, v.mod->nofast);
        enc_ = kernel_->from;
    }

    void expect_same(const Scenario &sc) {
        const std::string d = compare_calls(run_scenario(*kernel_, sc), run_scenario(*loop_, sc));
        if (!d.empty()) ADD_FAILURE() << describe(sc) << "\n  kernel vs loop: " << d;
    }

    const ModuleApi *kernel_ = nullptr;
    const ModuleApi *loop_ = nullptr;
    const Encoding *enc_ = nullptr;
};

// Random text under each flag word, in and out of string mode, with random
// chunks and rooms of 1 to 32 bytes and ample ones.
TEST_P(UnicodeToKorean, SameTranscriptsAsTheLoop) {
    Rng r(0xC0DE0001);
    for (int flags : kFlags) {
        for (int rep = 0; rep < 60; rep++) {
            Scenario sc;
            sc.input = random_text(*enc_, r, 1 + r.below(rep < 30 ? 6 : 40));
            sc.flags = flags;
            sc.strmode = r.chance(25);
            sc.skip_illegal = true;
            sc.end_input = r.chance(30);
            if (r.chance(70)) sc.chunks = random_chunks(r, sc.input.size(), r.range(1, 80));
            if (r.chance(70)) sc.rooms = random_rooms(r, 16, r.range(1, 32));
            expect_same(sc);
            if (HasFailure()) return;
        }
    }
}

// Every output room up to 32 bytes, and the input cut at every position,
// on text dense in stops.
TEST_P(UnicodeToKorean, EveryRoomAndEveryCut) {
    Rng r(0xC0DE0002);
    for (int flags : kFlags) {
        const Bytes text = random_text(*enc_, r, 10);
        for (size_t room = 1; room <= 32; room++) {
            Scenario sc;
            sc.input = text;
            sc.flags = flags;
            sc.skip_illegal = true;
            sc.rooms = {room};
            expect_same(sc);
        }
        for (size_t cut = 0; cut <= text.size(); cut++) {
            Scenario sc;
            sc.input = text;
            sc.flags = flags;
            sc.skip_illegal = true;
            sc.chunks = {cut};
            sc.end_input = (cut & 1) != 0;
            expect_same(sc);
        }
        if (HasFailure()) return;
    }
}

// Long clean runs of ASCII and Hangul (the vector lanes and the index) with
// one stop at every position of a block, under each flag word: Hangul
// sparse, and dense enough that a block holds more than sixteen characters
// that are not ASCII (a block ends before the seventeenth, the next is read
// before the first is written).
TEST_P(UnicodeToKorean, OneStopAtEveryPositionOfLongRuns) {
    static const uint32_t stops[] = {'I', 'N', 0, 0xFEFF, 0xAC02, 0xD800, 0x1F600, 0xF759};
    // Character i is Hangul when i % period == residue, or when it is not.
    struct pattern {
        size_t period, residue;
        bool hangul_there;
    };
    static const pattern patterns[] = {{7, 3, true}, {5, 4, false}};
    for (const pattern &p : patterns) {
        for (int flags : kFlags) {
            for (uint32_t stop : stops) {
                for (size_t at = 0; at < 80; at += (at < 70 ? 1 : 3)) {
                    Bytes s;
                    for (size_t i = 0; i < 80; i++) {
                        const bool hangul = (i % p.period == p.residue) == p.hangul_there;
                        const Bytes b = enc_->of(i == at  ? stop
                                                 : hangul ? kInRepertoire[i % 4]
                                                          : 'a' + i % 26);
                        s.insert(s.end(), b.begin(), b.end());
                    }
                    Scenario sc;
                    sc.input = s;
                    sc.flags = flags;
                    sc.skip_illegal = true;
                    sc.strmode = (at & 1) != 0;
                    expect_same(sc);
                }
                if (HasFailure()) return;
            }
        }
    }
}

// ASCII runs long enough for the steps of 64 units, entered at every output
// alignment (after 0 to 63 syllables), with one character that is no plain
// ASCII at the edges of those steps, or none; mostly without stops to watch,
// the case those steps serve.
TEST_P(UnicodeToKorean, LongAsciiRunsAtEveryOutputAlignment) {
    static const uint32_t odd[] = {0xAC00, 'I', 0, 0xD800, 0x1F600, 0xFEFF};
    static const size_t at[] = {0,   1,   31,  32,  63,  64,  65,  127,
                                128, 129, 191, 192, 255, 256, 300, SIZE_MAX};
    for (size_t lead = 0; lead < 64; lead++) {
        for (size_t i = 0; i < std::size(at); i++) {
            Bytes s;
            for (size_t j = 0; j < lead; j++) {
                const Bytes b = enc_->of(kInRepertoire[j % 4]);
                s.insert(s.end(), b.begin(), b.end());
            }
            for (size_t j = 0; j < 400; j++) {
                const Bytes b =
                    enc_->of(j == at[i] ? odd[(i + lead) % std::size(odd)] : 'a' + j % 26);
                s.insert(s.end(), b.begin(), b.end());
            }
            Scenario sc;
            sc.input = s;
            sc.flags = i % 4 == 3 ? CVF_ILLEGAL_UNHEX : 0;
            sc.strmode = i % 4 == 2;
            sc.skip_illegal = true;
            expect_same(sc);
        }
        if (HasFailure()) return;
    }
}

// UTF-8 forms the lanes must refuse or leave to the loop, inside long mixed
// text at every position of a block: overlong three-byte forms of
// characters that have cells, surrogates, two- and four-byte forms, stray,
// missing and extra trail bytes.
TEST_P(UnicodeToKorean, Utf8FormsAtEveryPositionOfABlock) {
    if (enc_->name != std::string("UTF-8")) GTEST_SKIP() << "for UTF-8 sources";
    static const Bytes forms[] = {{0xE0, 0x82, 0xA1},       {0xE0, 0x81, 0x81}, {0xE0, 0x9F, 0xBF},
                                  {0xED, 0xA0, 0x80},       {0xC2, 0xB7},       {0xC3, 0xA9},
                                  {0xF0, 0x9F, 0x98, 0x80}, {0xEA, 0xB0},       {0x80},
                                  {0xEA, 0xB0, 0x80, 0x80}, {0xEF, 0xBB, 0xBF}, {0xC0, 0x80}};
    for (int flags : {0, CVF_ILLEGAL_HEX | CVF_NONID_HEX}) {
        for (const Bytes &form : forms) {
            for (size_t at = 0; at < 40; at++) {
                Bytes s;
                for (size_t i = 0; i < 40; i++) {
                    if (i == at) s.insert(s.end(), form.begin(), form.end());
                    const Bytes b = enc_->of(i % 3 == 2 ? ' ' : 0xAC00 + 29 * i);
                    s.insert(s.end(), b.begin(), b.end());
                }
                Scenario sc;
                sc.input = s;
                sc.flags = flags;
                sc.skip_illegal = true;
                expect_same(sc);
            }
            if (HasFailure()) return;
        }
    }
}

// The source's endianness word in every state of its fields: an unassigned
// one is the loop's to assign (the kernel declines), an assigned one gives
// the order the kernel reads in, whatever the descriptor's own.
TEST_P(UnicodeToKorean, SourceWordAsTheLoopLeavesIt) {
    if (enc_->name == std::string("UTF-8")) GTEST_SKIP() << "UTF-8 has no endianness word";
    static const uint32_t fields[] = {0x000, 0x001, 0x011, 0x101, 0x111, 0x110, 0x0F1, 0xFFF};
    Rng r(0xC0DE0003);
    for (uint32_t f : fields) {
        for (int rep = 0; rep < 10; rep++) {
            const Bytes text = random_text(*enc_, r, 8);
            const uint32_t word = (uint32_t)(r.next() & ~0xFFFull) | f;
            const size_t room = r.chance(50) ? r.range(1, 32) : 4 * text.size() + 8;
            struct outcome {
                size_t ret, in_left, out_left;
                int err;
                uint32_t word;
                Bytes out;
                bool operator==(const outcome &) const = default;
            };
            auto once = [&](const ModuleApi &m) {
                void *cd = m.open();
                iconv_state *st = (iconv_state *)cd;
                std::memcpy(st->from_enc_udata, &word, sizeof word);
                Bytes out(room);
                const char *ip = (const char *)text.data();
                size_t il = text.size();
                char *op = (char *)out.data();
                size_t ol = room;
                errno = 0;
                outcome o;
                o.ret = m.iconv(cd, &ip, &il, &op, &ol);
                o.err = errno;
                o.in_left = il;
                o.out_left = ol;
                std::memcpy(&o.word, st->from_enc_udata, sizeof o.word);
                o.out.assign(out.begin(), out.begin() + (long)(room - ol));
                m.close(cd);
                return o;
            };
            const outcome k = once(*kernel_), l = once(*loop_);
            EXPECT_TRUE(k == l) << "word " << std::hex << word << " input " << hex(text)
                                << "\n  kernel " << hex(k.out) << " left " << k.in_left
                                << "\n  loop   " << hex(l.out) << " left " << l.in_left;
            if (HasFailure()) return;
        }
    }
}

// Fixed expectations the comparisons alone would not pin: the kernel and
// the loop together give the right bytes.
TEST_P(UnicodeToKorean, KnownConversions) {
    if (enc_->single_byte || find_encoding(GetParam().mod->to)->single_byte) {
        // A single-byte target: U+00E9 and U+00FF as themselves; U+20AC
        // 0x80 in Windows-1252 and nothing in ISO-8859-1; U+0081 0x81 in
        // both; U+0100 in neither.
        Bytes in;
        for (uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x81u, 0xFFu, 0x100u}) {
            const Bytes b = enc_->of(cp);
            in.insert(in.end(), b.begin(), b.end());
        }
        Scenario sc;
        sc.input = in;
        const Transcript t = run_scenario(*kernel_, sc);
        const bool cp1252 = std::strcmp(GetParam().mod->to, "WINDOWS-1252") == 0;
        const Bytes want = cp1252 ? Bytes{0x41, 0xE9, 0x80, 0x81, 0xFF, '?'}
                                  : Bytes{0x41, 0xE9, '?', 0x81, 0xFF, '?'};
        EXPECT_EQ(hex(t.output), hex(want));
        expect_same(sc);
        return;
    }
    const bool euckr = std::strcmp(GetParam().mod->to, "EUC-KR") == 0;
    Bytes in;
    for (uint32_t cp : {0x41u, 0xAC00u, 0x20u, 0x4E00u, 0xF700u, 0xAC02u}) {
        const Bytes b = enc_->of(cp);
        in.insert(in.end(), b.begin(), b.end());
    }
    Scenario sc;
    sc.input = in;
    const Transcript t = run_scenario(*kernel_, sc);
    // U+F700 is EUC-KR's first user-defined cell and nothing in CP949; U+AC02
    // is in CP949 only. JOHAB has every syllable, and U+F700 at D8 31.
    const bool johab = std::strcmp(GetParam().mod->to, "JOHAB") == 0;
    const Bytes want = johab   ? Bytes{0x41, 0x88, 0x61, 0x20, 0xF1, 0x79, 0xD8, 0x31, 0x88, 0x63}
                       : euckr ? Bytes{0x41, 0xB0, 0xA1, 0x20, 0xEC, 0xE9, 0xC9, 0xA1, '?'}
                               : Bytes{0x41, 0xB0, 0xA1, 0x20, 0xEC, 0xE9, '?', 0x81, 0x41};
    EXPECT_EQ(hex(t.output), hex(want));
    expect_same(sc);
}

INSTANTIATE_TEST_SUITE_P(Kernels, UnicodeToKorean, ::testing::ValuesIn(kernel_variants()),
                         [](const ::testing::TestParamInfo<variant> &i) {
                             return module_name(*i.param.mod) +
                                    (i.param.baseline ? "_baseline" : "_cpu_chosen");
                         });
// Without a fast lane in the build there is no kernel to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(UnicodeToKorean);

#ifdef ICVKIT_U2K_DIRECT

// The kernels called as the engine calls them, on a record of our own:
// what they convert must be what the loop makes of it, they must stop
// before every watched 'I' or 'N' and go as far as plain text allows.
struct direct_kernel {
    const char *name;
    icv_fast_kernel_fn cpu, baseline;
    const encoding_desc *from, *to;
};

const direct_kernel kDirect[] = {
    {"utf8_euckr", icv_fast_utf8_euckr, icv_fast_utf8_euckr_baseline, &utf8_desc, &euckr_desc},
    {"ucs2le_euckr", icv_fast_ucs2le_euckr, icv_fast_ucs2le_euckr_baseline, &ucs2le_desc,
     &euckr_desc},
    {"ucs2be_euckr", icv_fast_ucs2be_euckr, icv_fast_ucs2be_euckr_baseline, &ucs2be_desc,
     &euckr_desc},
    {"utf8_cp949", icv_fast_utf8_cp949, icv_fast_utf8_cp949_baseline, &utf8_desc, &cp949_desc},
    {"ucs2le_cp949", icv_fast_ucs2le_cp949, icv_fast_ucs2le_cp949_baseline, &ucs2le_desc,
     &cp949_desc},
    {"ucs2be_cp949", icv_fast_ucs2be_cp949, icv_fast_ucs2be_cp949_baseline, &ucs2be_desc,
     &cp949_desc},
};

struct kernel_result {
    size_t consumed, written;
    Bytes out;
    bool operator==(const kernel_result &) const = default;
};

kernel_result call_kernel(icv_fast_kernel_fn fn, const direct_kernel &k, int flags, bool strmode,
                          const Bytes &in, size_t room) {
    iconv_state st{};
    st.from_enc = k.from;
    st.to_enc = k.to;
    st.flags = flags;
    st.via_iconvstr = strmode;
    // An assigned word (order assigned, no mark due) of the descriptor's order.
    uint32_t word = 0x101u | (k.from == &ucs2le_desc ? 0x010u : 0u);
    st.from_enc_udata = k.from == &utf8_desc ? nullptr : &word;
    unsigned char before[sizeof st];
    std::memcpy(before, &st, sizeof st);
    const uint32_t word_before = word;
    Bytes out(room + 1, 0xEE);
    const unsigned char *ip = in.data();
    size_t il = in.size();
    unsigned char *op = out.data();
    size_t ol = room;
    fn(&st, &ip, &il, &op, &ol);
    EXPECT_EQ(ip - in.data(), (std::ptrdiff_t)(in.size() - il));
    EXPECT_EQ(op - out.data(), (std::ptrdiff_t)(room - ol));
    EXPECT_EQ(std::memcmp(&st, before, sizeof st), 0) << "the kernel changed the record";
    EXPECT_EQ(word, word_before) << "the kernel changed the source word";
    for (size_t i = room - ol; i <= room; i++)
        EXPECT_EQ(out[i], 0xEE) << "wrote past what it reported, at " << i;
    return {in.size() - il, room - ol, Bytes(out.begin(), out.begin() + (long)(room - ol))};
}

// Code points whose EUC-KR cell is in a user-defined row: the kernels leave
// them to the loop, which counts what it writes there. U+F700-U+F7BB go to
// rows 0xC9 and 0xFE, these five syllables to cells 0xC9FA-0xC9FE.
const uint32_t kEucKrUserRowSyllables[] = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};

bool left_to_the_loop(const direct_kernel &k, uint32_t cp) {
    if (k.to != &euckr_desc) return false;
    return (cp >= 0xF700 && cp <= 0xF7BB) ||
           std::find(std::begin(kEucKrUserRowSyllables), std::end(kEucKrUserRowSyllables), cp) !=
               std::end(kEucKrUserRowSyllables);
}

// Plain characters and 'I'/'N' only: the kernel must stop exactly at the
// first watched one, or one EUC-KR writes to a user-defined row (or where
// room ends), and its output must be the loop's for what it consumed.
TEST(UnicodeToKoreanDirect, StopsBeforeWatchedPrefixesAndNowhereElse) {
    const bool avx512 = icv_cpu_runs_avx512_variant(); // the resolvers' pick
    if (!avx512)
        std::printf("[ SKIPPED  ] AVX-512 variant: this CPU lacks AVX-512 F/BW/VL/VBMI/VBMI2 or "
                    "BMI1/2\n");
    Rng r(0xC0DE0004);
    for (const direct_kernel &k : kDirect) {
        const bool sixteen = k.from != &utf8_desc;
        const bool little = k.from == &ucs2le_desc;
        for (int rep = 0; rep < 400; rep++) {
            const int flags =
                (r.chance(60) ? CVF_ILLEGAL_UNHEX : 0) | (r.chance(60) ? CVF_NONID_UNHEX : 0);
            Bytes in;
            std::vector<size_t> starts;
            std::vector<uint32_t> cps;
            const size_t n = r.below(r.chance(50) ? 20 : 300);
            for (size_t i = 0; i < n; i++) {
                const size_t kind = r.below(100);
                const uint32_t cp =
                    kind < 2    ? 'I'
                    : kind < 4  ? 'N'
                    : kind < 60 ? (uint32_t)r.range(0x20, 0x7E)
                    : kind < 62 ? kEucKrUserRowSyllables[r.below(std::size(kEucKrUserRowSyllables))]
                                : kInRepertoire[r.below(std::size(kInRepertoire))];
                if (k.to == &cp949_desc && cp >= 0xF700 && cp <= 0xF7BB) continue;
                starts.push_back(in.size());
                cps.push_back(cp);
                if (!sixteen) {
                    const Bytes b = find_encoding("UTF-8")->of(cp);
                    in.insert(in.end(), b.begin(), b.end());
                } else {
                    in.push_back((unsigned char)(little ? cp : cp >> 8));
                    in.push_back((unsigned char)(little ? cp >> 8 : cp));
                }
            }
            starts.push_back(in.size());
            size_t first_stop = in.size();
            for (size_t i = 0; i < cps.size(); i++)
                if ((cps[i] == 'I' && (flags & CVF_ILLEGAL_UNHEX)) ||
                    (cps[i] == 'N' && (flags & CVF_NONID_UNHEX)) || left_to_the_loop(k, cps[i])) {
                    first_stop = starts[i];
                    break;
                }
            const size_t room = r.chance(50) ? r.range(1, 32) : 2 * in.size() + 1;
            if (in.empty()) continue;
            const kernel_result base = call_kernel(k.baseline, k, flags, false, in, room);
            if (avx512) {
                const kernel_result cpu = call_kernel(k.cpu, k, flags, false, in, room);
                EXPECT_TRUE(cpu == base) << k.name << " variants differ on " << hex(in);
            }
            // Stopped at the first watched prefix or user-defined cell, or
            // where the next character did not fit.
            EXPECT_LE(base.consumed, first_stop) << k.name;
            if (base.consumed < first_stop) {
                size_t i = 0;
                while (starts[i] < base.consumed)
                    i++;
                ASSERT_EQ(starts[i], base.consumed) << k.name << ": not at a character";
                const size_t need = cps[i] < 0x80 ? 1 : 2;
                EXPECT_LT(room - base.written, need) << k.name << " stopped early in " << hex(in);
            }
            // What it converted is what the loop makes of it.
            const ModuleSpec *mod = find_module(!sixteen ? "UTF-8"
                                                : little ? "UCS-2LE"
                                                         : "UCS-2BE",
                                                k.to == &euckr_desc ? "EUC-KR" : "CP949");
            ASSERT_NE(mod, nullptr);
            Scenario sc;
            sc.input.assign(in.begin(), in.begin() + (long)base.consumed);
            const Transcript t = run_scenario(load(*mod, mod->nofast), sc);
            EXPECT_EQ(hex(t.output, 1000), hex(base.out, 1000)) << k.name;
            if (HasFailure()) return;
        }
    }
}

#endif

} // namespace
