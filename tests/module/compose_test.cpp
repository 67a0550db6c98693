// Hangul as people write it, through the modules: syllables written as
// eight bytes (the filler 0xA4D4 and three letter cells) read and written
// under CTL_SET_COMPOSE, and syllables written as conjoining letters
// composed on their way to a Korean target; whole and cut at every byte,
// under each policy, as built and through the per-character loop alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_modules.h"

namespace {

using namespace icvtest;

constexpr int kEight = ICV_COMPOSE_EIGHT_BYTE, kDecomposed = ICV_COMPOSE_DECOMPOSED;
constexpr int kPolicies[] = {0, CVF_ILLEGAL_DISCARD, CVF_ILLEGAL_REPLACE, CVF_ILLEGAL_HEX};

// "A4 D4" -> the two bytes.
Bytes from_hex(const char *spaced) {
    Bytes b;
    for (const char *p = spaced; *p;) {
        if (*p == ' ') {
            p++;
            continue;
        }
        b.push_back(
            static_cast<unsigned char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return b;
}

std::string shown(const Bytes &b) {
    return hex(b, b.size());
}

const ModuleApi &module_of(const char *from, const char *to, bool nofast = false) {
    const ModuleSpec *m = find_module(from, to);
    if (m == nullptr) {
        ADD_FAILURE() << "no module " << from << "%" << to;
        abort();
    }
    return load(*m, nofast ? m->nofast : m->file);
}

// A module outside the list under test (Korean to Korean, Unicode to
// Unicode), from the directory of the modules that are in it.
const ModuleApi &module_file(const char *from, const char *to) {
    static std::map<std::string, std::unique_ptr<ModuleApi>> loaded;
    const std::string name = std::string(from) + "%" + to;
    auto &slot = loaded[name];
    if (!slot) {
        const std::string any = find_module("EUC-KR", "UTF-8")->file;
        slot = std::make_unique<ModuleApi>();
        const std::string error =
            slot->load(any.substr(0, any.rfind('/') + 1) + name + ".so", from, to);
        if (!error.empty()) {
            ADD_FAILURE() << error;
            abort();
        }
    }
    return *slot;
}

Bytes values_in(const Encoding &enc, const std::vector<uint32_t> &values) {
    Bytes out;
    for (uint32_t v : values)
        out = cat(out, enc.of(v));
    return out;
}

// The conversion of `input` in the given chunks, finished by a reset, and
// the counts added up over its calls.
struct Outcome {
    Bytes output;
    int err = 0; // of the call that stopped, 0 when none did
    size_t consumed = 0;
    icv_counts counts{};
};

Outcome convert(const ModuleApi &api, int bits, int flags, const Bytes &input,
                const std::vector<size_t> &chunks = {}) {
    Outcome o;
    void *cd = api.open_attr(flags, nullptr);
    EXPECT_NE(cd, ICV_INVALID_HANDLE);
    EXPECT_EQ(api.iconvctl(cd, CTL_SET_COMPOSE, &bits), 0);
    auto add = [&] {
        icv_counts c{};
        c.size = sizeof c;
        EXPECT_EQ(api.iconvctl(cd, CTL_GET_COUNTS, &c), 0);
        o.counts.sequences_composed += c.sequences_composed;
        o.counts.sequences_as_letters += c.sequences_as_letters;
        o.counts.nonid_replaced += c.nonid_replaced;
        o.counts.illegal_replaced += c.illegal_replaced;
    };
    Bytes out(input.size() * 8 + 64);
    size_t pos = 0, chunk = 0;
    char *o_at = reinterpret_cast<char *>(out.data());
    size_t room = out.size();
    while (pos < input.size()) {
        const size_t end =
            chunk < chunks.size() ? std::min(input.size(), pos + chunks[chunk++]) : input.size();
        const char *in = reinterpret_cast<const char *>(input.data()) + o.consumed;
        size_t left = end - o.consumed;
        const size_t r = api.iconv(cd, &in, &left, &o_at, &room);
        o.consumed = end - left;
        add();
        if (r == ICV_FAILURE && errno != EINVAL) {
            o.err = errno;
            break;
        }
        pos = end;
    }
    if (o.err == 0) {
        EXPECT_NE(api.iconv(cd, nullptr, nullptr, &o_at, &room), ICV_FAILURE);
        add();
        if (o.consumed != input.size()) o.err = EINVAL;
    }
    o.output.assign(out.begin(), out.begin() + (o_at - reinterpret_cast<char *>(out.data())));
    api.close(cd);
    return o;
}

// Chunk plans: whole, one byte at a time, and cut once at every byte.
std::vector<std::vector<size_t>> cut_plans(size_t n) {
    std::vector<std::vector<size_t>> plans{{}, std::vector<size_t>(n, 1)};
    for (size_t k = 1; k < n; k++)
        plans.push_back({k});
    return plans;
}

// --- Eight-byte syllables read -------------------------------------------

struct EightByteCase {
    const char *name;
    const char *bytes;
    std::vector<uint32_t> composed; // with ICV_COMPOSE_EIGHT_BYTE
    std::vector<uint32_t> letters;  // without it
    size_t sequences;               // complete sequences in the input
};

std::ostream &operator<<(std::ostream &os, const EightByteCase &c) {
    return os << c.name;
}

// 0xA4D4 filler U+3164, 0xA4A8 U+3138, 0xA4C7 U+3157, 0xA4B1 U+3141,
// 0xA4A1 U+3131, 0xA4BF U+314F, 0xA4A3 U+3133 (a final, no initial).
const EightByteCase kEightByteCases[] = {
    {"Complete", "A4 D4 A4 A8 A4 C7 A4 B1", {0xB620}, {0x3164, 0x3138, 0x3157, 0x3141}, 1},
    {"NoFinalAndACellOfItsOwn",
     "A4 D4 A4 A1 A4 BF A4 D4",
     {0xAC00},
     {0x3164, 0x3131, 0x314F, 0x3164},
     1},
    {"FillerAlone", "A4 D4", {0x3164}, {0x3164}, 0},
    {"BrokenAfterFiller", "A4 D4 41", {0x3164, 'A'}, {0x3164, 'A'}, 0},
    {"BrokenAfterInitial", "A4 D4 A4 A8 41", {0x3164, 0x3138, 'A'}, {0x3164, 0x3138, 'A'}, 0},
    {"BrokenAfterMedial",
     "A4 D4 A4 A8 A4 C7 41",
     {0x3164, 0x3138, 0x3157, 'A'},
     {0x3164, 0x3138, 0x3157, 'A'},
     0},
    {"CutByTheEnd", "A4 D4 A4 A8 A4 C7", {0x3164, 0x3138, 0x3157}, {0x3164, 0x3138, 0x3157}, 0},
    {"NonLetterCellInside",
     "A4 D4 A4 A8 B0 A1 A4 B1",
     {0x3164, 0x3138, 0xAC00, 0x3141},
     {0x3164, 0x3138, 0xAC00, 0x3141},
     0},
    {"MedialWhereTheInitialGoes",
     "A4 D4 A4 C7 A4 A8 A4 B1",
     {0x3164, 0x3157, 0x3138, 0x3141},
     {0x3164, 0x3157, 0x3138, 0x3141},
     0},
    {"NoSuchInitial",
     "A4 D4 A4 A3 A4 BF A4 D4",
     {0x3164, 0x3133, 0x314F, 0x3164},
     {0x3164, 0x3133, 0x314F, 0x3164},
     0},
    // The first one's filler final is its own, not the start of the next.
    {"TwoInARow",
     "A4 D4 A4 A1 A4 BF A4 D4 A4 D4 A4 A8 A4 C7 A4 B1",
     {0xAC00, 0xB620},
     {0x3164, 0x3131, 0x314F, 0x3164, 0x3164, 0x3138, 0x3157, 0x3141},
     2},
    {"FillerBeforeASequence",
     "A4 D4 A4 D4 A4 A8 A4 C7 A4 B1",
     {0x3164, 0xB620},
     {0x3164, 0x3164, 0x3138, 0x3157, 0x3141},
     1},
};

class EightByteReading : public ::testing::TestWithParam<EightByteCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, EightByteReading, ::testing::ValuesIn(kEightByteCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Long runs on both sides, so that the kernels meet the sequence inside a
// block, not only at its start.
Bytes padded(const Bytes &core) {
    Bytes pad;
    for (int i = 0; i < 20; i++)
        pad = cat(pad, {'a', 0xB0, 0xA1});
    return cat(cat(pad, core), pad);
}

std::vector<uint32_t> padded(const std::vector<uint32_t> &core) {
    std::vector<uint32_t> pad;
    for (int i = 0; i < 20; i++) {
        pad.push_back('a');
        pad.push_back(0xAC00);
    }
    std::vector<uint32_t> all = pad;
    all.insert(all.end(), core.begin(), core.end());
    all.insert(all.end(), pad.begin(), pad.end());
    return all;
}

TEST_P(EightByteReading, EveryCutEveryPolicy) {
    const EightByteCase &c = GetParam();
    const Bytes core = from_hex(c.bytes);
    const Bytes input = padded(core);
    const size_t pad = (input.size() - core.size()) / 2;
    for (const char *to : {"UTF-8", "UTF-16LE"}) {
        for (bool nofast : {false, true}) {
            const ModuleApi &api = module_of("EUC-KR", to, nofast);
            const Bytes composed = values_in(*api.to, padded(c.composed));
            const Bytes letters = values_in(*api.to, padded(c.letters));
            for (int flags : kPolicies) {
                std::vector<std::vector<size_t>> plans = {{}, std::vector<size_t>(input.size(), 1)};
                for (size_t k = pad; k <= pad + core.size(); k++)
                    plans.push_back({k});
                for (const auto &plan : plans) {
                    const std::string where = std::string(to) + (nofast ? " loop" : "") +
                                              " flags " + std::to_string(flags) + " cut " +
                                              (plan.empty() ? "none" : std::to_string(plan[0]));
                    Outcome on = convert(api, kEight, flags, input, plan);
                    EXPECT_EQ(on.err, 0) << where;
                    EXPECT_EQ(shown(on.output), shown(composed)) << where;
                    EXPECT_EQ(on.counts.sequences_composed, c.sequences) << where;
                    Outcome off = convert(api, 0, flags, input, plan);
                    EXPECT_EQ(shown(off.output), shown(letters)) << where;
                    EXPECT_EQ(off.counts.sequences_as_letters, c.sequences) << where;
                    EXPECT_EQ(off.counts.sequences_composed, 0u) << where;
                }
            }
        }
    }
}

// An illegal byte inside a sequence: the letters before it go on as they
// are, the policy takes the byte, and what follows it is read again.
TEST(EightByteReadingIllegal, EachPolicyWithEveryCut) {
    const Bytes input = from_hex("A4 D4 A4 A8 80 A4 C7 A4 D4 A4 A1 A4 BF A4 D4");
    const ModuleApi &api = module_of("EUC-KR", "UTF-16LE");
    const Bytes head = values_in(*api.to, {0x3164, 0x3138});
    const Bytes tail = values_in(*api.to, {0x3157, 0xAC00});
    struct {
        int flags;
        Bytes output;
        int err;
    } cases[] = {
        {0, head, EILSEQ},
        {CVF_ILLEGAL_DISCARD, cat(head, tail), 0},
        {CVF_ILLEGAL_REPLACE, cat(cat(head, api.to->ascii("?")), tail), 0},
        {CVF_ILLEGAL_HEX, cat(cat(head, api.to->ascii("IL--80")), tail), 0},
    };
    for (const auto &c : cases)
        for (const auto &plan : cut_plans(input.size())) {
            const Outcome o = convert(api, kEight, c.flags, input, plan);
            EXPECT_EQ(o.err, c.err) << c.flags;
            EXPECT_EQ(shown(o.output), shown(c.output)) << c.flags;
            if (c.err == 0) {
                EXPECT_EQ(o.counts.sequences_composed, 1u) << c.flags;
            }
        }
}

// --- Every syllable, and Python's codec ------------------------------------

std::vector<uint32_t> all_syllables() {
    std::vector<uint32_t> s;
    for (uint32_t cp = 0xAC00; cp <= 0xD7A3; cp++)
        s.push_back(cp);
    return s;
}

// What Python's euc_kr codec makes of the syllables (it writes those
// without a cell as eight bytes).
Bytes python_euckr_of_syllables() {
    const std::string cmd =
        std::string("'") + ICVKIT_PYTHON3 +
        "' -c \"import sys; sys.stdout.buffer.write(''.join(map(chr, range(0xAC00, 0xD7A4)))"
        ".encode('euc_kr'))\"";
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    Bytes out;
    unsigned char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.insert(out.end(), buf, buf + n);
    if (p) {
        EXPECT_EQ(pclose(p), 0);
    }
    return out;
}

TEST(EightByteSyllables, WrittenAndReadBackAsPythonsCodecDoes) {
    const ModuleApi &writer = module_of("UTF-16LE", "EUC-KR");
    const ModuleApi &reader = module_of("EUC-KR", "UTF-16LE");
    const Bytes text = values_in(*writer.from, all_syllables());
    const Outcome written = convert(writer, kEight | kDecomposed, 0, text);
    ASSERT_EQ(written.err, 0);
    EXPECT_EQ(written.output.size(), 2350u * 2 + 8822u * 8) << "2,350 cells, 8,822 eight bytes";
    EXPECT_EQ(written.counts.nonid_replaced, 0u);
    const Bytes python = python_euckr_of_syllables();
    EXPECT_EQ(written.output == python, true) << "differs from Python's euc_kr";
    const Outcome read = convert(reader, kEight, 0, written.output);
    ASSERT_EQ(read.err, 0);
    EXPECT_EQ(read.output == text, true);
    EXPECT_EQ(read.counts.sequences_composed, 8822u);
    // The five syllables of row 0xC9: eight bytes with it (other readers
    // understand those), their private cells without; the cells still read
    // as the five either way.
    const std::vector<uint32_t> five = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};
    const Bytes five_text = values_in(*writer.from, five);
    const Bytes cells = from_hex("C9 FA C9 FB C9 FC C9 FD C9 FE");
    EXPECT_EQ(convert(writer, kEight, 0, five_text).output.size(), 40u);
    EXPECT_EQ(shown(convert(writer, 0, 0, five_text).output), shown(cells));
    for (int bits : {0, kEight})
        EXPECT_EQ(shown(convert(reader, bits, 0, cells).output), shown(five_text)) << bits;
    // Without eight bytes the syllables without a cell have no form.
    const Outcome plain = convert(writer, kDecomposed, 0, text);
    EXPECT_EQ(plain.counts.nonid_replaced, 8822u - 5u);
}

// --- Decomposed Hangul -------------------------------------------------------

// A syllable as conjoining letters: initial, medial and, if it has one, final.
std::vector<uint32_t> letters_of(uint32_t s) {
    const uint32_t i = s - 0xAC00;
    std::vector<uint32_t> l = {0x1100 + i / 588, 0x1161 + i % 588 / 28};
    if (i % 28) l.push_back(0x11A7 + i % 28);
    return l;
}

TEST(Decomposed, EverySyllableToEachKoreanTargetWholeAndCutBetweenLetters) {
    for (const char *from : {"UTF-8", "UTF-16BE"}) {
        for (const char *to : {"EUC-KR", "CP949", "JOHAB"}) {
            for (bool nofast : {false, true}) {
                const ModuleApi &api = module_of(from, to, nofast);
                const std::string where = std::string(from) + "%" + to + (nofast ? " loop" : "");
                // Each syllable without a final is followed by the next
                // one's initial: the longest entry (initial + medial) goes on
                // and the initial begins the next.
                std::vector<uint32_t> decomposed;
                std::vector<size_t> letter_sizes;
                for (uint32_t s : all_syllables())
                    for (uint32_t l : letters_of(s)) {
                        decomposed.push_back(l);
                        letter_sizes.push_back(api.from->of(l).size());
                    }
                const Bytes input = values_in(*api.from, decomposed);
                const Bytes precomposed = values_in(*api.from, all_syllables());
                for (int bits : {kDecomposed, kDecomposed | kEight}) {
                    const Outcome want = convert(api, bits, 0, precomposed);
                    ASSERT_EQ(want.err, 0) << where;
                    const Outcome whole = convert(api, bits, 0, input);
                    EXPECT_EQ(whole.output == want.output, true) << where << " bits " << bits;
                    EXPECT_EQ(whole.counts.sequences_composed, 11172u) << where;
                    EXPECT_EQ(whole.counts.nonid_replaced, want.counts.nonid_replaced) << where;
                    const Outcome cut = convert(api, bits, 0, input, letter_sizes);
                    EXPECT_EQ(cut.output == want.output, true) << where << " bits " << bits;
                }
                // Without the bit every letter is a character the target
                // does not hold.
                const Outcome off = convert(api, 0, 0, input);
                EXPECT_EQ(off.counts.nonid_replaced, decomposed.size()) << where;
            }
        }
    }
}

TEST(Decomposed, CutAtEveryByte) {
    // 한 (initial, medial, final), 가 (no final) followed by 나's initial.
    const std::vector<uint32_t> text = {0x1112, 0x1161, 0x11AB, 0x1100, 0x1161, 0x1102, 0x1161};
    for (const char *to : {"EUC-KR", "CP949", "JOHAB"}) {
        const ModuleApi &api = module_of("UTF-8", to);
        const Bytes input = values_in(*api.from, text);
        const Bytes want =
            convert(api, kDecomposed, 0, values_in(*api.from, {0xD55C, 0xAC00, 0xB098})).output;
        for (const auto &plan : cut_plans(input.size()))
            for (int flags : kPolicies) {
                const Outcome o = convert(api, kDecomposed, flags, input, plan);
                EXPECT_EQ(o.err, 0) << to;
                EXPECT_EQ(shown(o.output), shown(want))
                    << to << " cut " << (plan.empty() ? 0 : plan[0]);
            }
    }
}

// A lone initial at the end is a character the target does not hold: it
// meets the policy for those when the handle is finished, however.
TEST(Decomposed, LoneInitialAtTheEndUnderEachPolicy) {
    const ModuleApi &api = module_of("UTF-8", "EUC-KR");
    const Bytes input = values_in(*api.from, {'a', 0x1100});
    struct {
        int flags;
        const char *output;
    } cases[] = {
        {0, "a?"},
        {CVF_NONID_DISCARD, "a"},
        {CVF_NONID_HEX, "aNI--E1NI--84NI--80"},
        {CVF_ILLEGAL_DISCARD, "a?"},
    };
    for (const auto &c : cases) {
        // The tool's way: a call, then the final reset.
        const Outcome o = convert(api, kDecomposed, c.flags, input);
        EXPECT_EQ(o.err, 0) << c.flags;
        EXPECT_EQ(shown(o.output), shown(api.to->ascii(c.output))) << c.flags;
        // With CTL_SET_END nothing is held after the call.
        Scenario sc;
        sc.input = input;
        sc.flags = c.flags;
        sc.end_input = true;
        sc.compose = kDecomposed;
        const Transcript t = run_scenario(api, sc);
        ASSERT_TRUE(t.violation.empty()) << t.violation;
        ASSERT_FALSE(t.calls.empty());
        EXPECT_EQ(t.calls.front().compose_held, 0u) << c.flags;
        EXPECT_EQ(t.calls.front().written, std::strlen(c.output)) << c.flags;
        EXPECT_EQ(shown(t.output), shown(api.to->ascii(c.output))) << c.flags;
    }
    // Held through a call's end, then the reset counts what it wrote.
    void *cd = api.open();
    const char *in = reinterpret_cast<const char *>(input.data());
    size_t left = input.size();
    char out[16], *o = out;
    size_t room = sizeof out;
    EXPECT_EQ(api.iconv(cd, &in, &left, &o, &room), 0u);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(o - out, 1);
    EXPECT_EQ(api.iconv(cd, nullptr, nullptr, &o, &room), 0u);
    icv_counts c{};
    c.size = sizeof c;
    EXPECT_EQ(api.iconvctl(cd, CTL_GET_COUNTS, &c), 0);
    EXPECT_EQ(c.nonid_replaced, 1u);
    EXPECT_EQ(std::string(out, o), "a?");
    api.close(cd);
    // _icv_iconvstr composes too, and its final reset writes the held initial.
    const StringCall s = run_iconvstr(api, input, 0, 8);
    EXPECT_EQ(s.result, 3u) << "the initial's three bytes are non-identical";
    EXPECT_EQ(s.src_left, 0u);
    EXPECT_EQ(std::string(s.area.begin(), s.area.end() - static_cast<long>(s.dst_left)), "a?");
    const Bytes syllable = values_in(*api.from, {0x1100, 0x1161});
    const StringCall g = run_iconvstr(api, syllable, 0, 8);
    EXPECT_EQ(shown(Bytes(g.area.begin(), g.area.end() - static_cast<long>(g.dst_left))),
              shown(from_hex("B0 A1")));
}

// --- ISO-2022-KR: EUC-KR's cells in SO state ----------------------------------

Bytes iso(const std::string &body) {
    return cat(Bytes{0x1B, '$', ')', 'C'}, Bytes(body.begin(), body.end()));
}

TEST(Iso2022kr, EightByteSyllablesInSoStateEveryCut) {
    const ModuleApi &api = module_file("ISO-2022-KR", "UTF-8");
    struct {
        const char *name;
        std::string body;
        std::vector<uint32_t> composed, letters;
        size_t sequences;
    } cases[] = {
        {"Complete",
         "a\x0E\x24\x54\x24\x28\x24\x47\x24\x31\x0F"
         "b",
         {'a', 0xB620, 'b'},
         {'a', 0x3164, 0x3138, 0x3157, 0x3141, 'b'},
         1},
        // SI inside breaks the sequence; what was read ahead of it is read
        // again in SO state.
        {"BrokenByShiftIn",
         "\x0E\x24\x54\x24\x28\x0F\x24\x54",
         {0x3164, 0x3138, '$', 'T'},
         {0x3164, 0x3138, '$', 'T'},
         0},
        {"TwoAcrossALine",
         "\x0E\x24\x54\x24\x21\x24\x3F\x24\x54\n\x0E\x24\x54\x24\x28\x24\x47\x24\x31\x0F",
         {0xAC00, '\n', 0xB620},
         {0x3164, 0x3131, 0x314F, 0x3164, '\n', 0x3164, 0x3138, 0x3157, 0x3141},
         2},
    };
    for (const auto &c : cases) {
        const Bytes input = iso(c.body);
        for (const auto &plan : cut_plans(input.size())) {
            const Outcome on = convert(api, kEight, 0, input, plan);
            EXPECT_EQ(on.err, 0) << c.name;
            EXPECT_EQ(shown(on.output), shown(values_in(*api.to, c.composed))) << c.name;
            EXPECT_EQ(on.counts.sequences_composed, c.sequences) << c.name;
            const Outcome off = convert(api, 0, 0, input, plan);
            EXPECT_EQ(shown(off.output), shown(values_in(*api.to, c.letters))) << c.name;
            EXPECT_EQ(off.counts.sequences_as_letters, c.sequences) << c.name;
        }
    }
}

TEST(Iso2022kr, EverySyllableWrittenReadBackAndFromDecomposedText) {
    const ModuleApi &writer = module_file("UTF-8", "ISO-2022-KR");
    const ModuleApi &reader = module_file("ISO-2022-KR", "UTF-8");
    const Bytes text = values_in(*writer.from, all_syllables());
    const Outcome written = convert(writer, kEight | kDecomposed, 0, text);
    ASSERT_EQ(written.err, 0);
    EXPECT_EQ(written.counts.nonid_replaced, 0u);
    // The same bytes as EUC-KR's with the top bits off, in one SO stretch.
    const Outcome euckr = convert(module_of("UTF-8", "EUC-KR"), kEight, 0, text);
    Bytes seven = iso("\x0E");
    for (unsigned char b : euckr.output)
        seven.push_back(b & 0x7F);
    seven.push_back(0x0F);
    EXPECT_EQ(written.output == seven, true);
    const Outcome read = convert(reader, kEight, 0, written.output);
    EXPECT_EQ(read.output == text, true);
    EXPECT_EQ(read.counts.sequences_composed, 8822u);
    // Decomposed text, whole and a letter a call.
    std::vector<uint32_t> decomposed;
    std::vector<size_t> sizes;
    for (uint32_t s : all_syllables())
        for (uint32_t l : letters_of(s)) {
            decomposed.push_back(l);
            sizes.push_back(writer.from->of(l).size());
        }
    const Bytes input = values_in(*writer.from, decomposed);
    for (int bits : {kDecomposed, kDecomposed | kEight}) {
        const Outcome want = convert(writer, bits, 0, text);
        EXPECT_EQ(convert(writer, bits, 0, input).output == want.output, true) << bits;
        EXPECT_EQ(convert(writer, bits, 0, input, sizes).output == want.output, true) << bits;
    }
}

// Unicode targets keep the letters, and a module of an encoding into itself
// never composes.
TEST(Decomposed, TextKeptWhereNothingComposes) {
    const std::vector<uint32_t> letters = {0x1100, 0x1161, 0x11A8};
    const ModuleApi &u = module_file("UTF-8", "UTF-16LE");
    EXPECT_EQ(shown(convert(u, kDecomposed | kEight, 0, values_in(*u.from, letters)).output),
              shown(values_in(*u.to, letters)));
    const ModuleApi &same = module_file("EUC-KR", "EUC-KR");
    const Bytes eight = from_hex("A4 D4 A4 A8 A4 C7 A4 B1");
    const Outcome o = convert(same, kEight, 0, eight);
    EXPECT_EQ(shown(o.output), shown(eight));
    EXPECT_EQ(o.counts.sequences_as_letters + o.counts.sequences_composed, 0u);
}

} // namespace
