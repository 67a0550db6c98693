// Properties a caller relies on, for each module, over generated inputs with
// a fixed seed: the result does not depend on how input and output are cut
// into calls, a call that ran out of room goes on without loss or
// repetition, no policy stalls a caller, and nothing reads or writes past
// the areas it is given.
#include <cerrno>
#include <cstring>
#include <iostream>

#include "encodings/EUC-KR_table.inc"
#include "encodings/JOHAB_table.inc"
#include "test_modules.h"

using namespace icvtest;

namespace {

using Properties = PerModule;
INSTANTIATE_PER_KOREAN_MODULE(Properties);

// Bits that change nothing in a conversion call of the module: SKIP_NUL
// acts only in string mode, 0x10000 is no flag, and where the target holds
// every character the non-identical policies never act. Elsewhere those
// are drawn as policies of their own.
struct Extra {
    int inert = 0, acting = 0;
};
Extra extra_bits(Rng &rng, const ModuleSpec &m) {
    Extra e;
    for (int b : {CVF_SKIP_NUL, 0x10000})
        if (rng.chance(25)) e.inert |= b;
    for (int b : kNonIdBits)
        if (rng.chance(25)) (target_holds_all(m) ? e.inert : e.acting) |= b;
    return e;
}

constexpr size_t kMaxFailures = 8;

TEST_P(Properties, AnyCutAndRoomUnderEveryPolicy) {
    Rng rng(0x5EED0001);
    const ModuleApi &api = load(mod(), mod().plugin);
    size_t scenarios = 0, calls = 0, failures = 0;
    const size_t max_chunk[] = {1, 2, 3, 7, 64};
    const size_t max_room[] = {1, 2, 3, 5, 13, 26};
    for (int policy : all_policy_combinations()) {
        for (int i = 0; i < 50; ++i) {
            const Bytes input = random_input(*api.from, rng, 24);
            const Extra extra = extra_bits(rng, mod());
            const int flags = policy | extra.acting;
            const Transcript ref = run_one_shot(api, input, flags);
            ASSERT_TRUE(ref.violation.empty())
                << "flags " << flag_names(flags) << " [" << hex(input) << "]: " << ref.violation;
            for (int s = 0; s < 4; ++s) {
                Scenario sc;
                sc.input = input;
                sc.flags = flags | extra.inert;
                sc.chunks = random_chunks(rng, input.size(), max_chunk[rng.below(5)]);
                sc.rooms = random_rooms(rng, 1 + rng.below(24), max_room[rng.below(6)]);
                const Transcript t = run_scenario(api, sc);
                ++scenarios;
                calls += t.calls.size();
                const std::string d = compare_outcome(ref, t);
                if (!d.empty()) {
                    ADD_FAILURE() << describe(sc) << ":\n  " << d;
                    if (++failures >= kMaxFailures) return;
                }
            }
        }
    }
    std::cout << "[ figures  ] split invariance: " << scenarios << " scenarios, " << calls
              << " calls\n";
}

// With CTL_SET_END said for the last piece, a cut last character meets the
// policies; however input and room are cut, the outcome is that of the
// whole input with the request said at once.
TEST_P(Properties, AnyCutAndRoomWithTheEndOfInputSaid) {
    Rng rng(0x5EED0006);
    const ModuleApi &api = module();
    for (int flags : {0, CVF_ILLEGAL_DISCARD, CVF_ILLEGAL_REPLACE, CVF_ILLEGAL_HEX,
                      CVF_ILLEGAL_HEX | CVF_ILLEGAL_UNHEX}) {
        for (int i = 0; i < 200; ++i) {
            Scenario whole;
            whole.input = random_input(*api.from, rng, 12);
            whole.flags = flags;
            whole.end_input = true;
            const Transcript ref = run_scenario(api, whole);
            ASSERT_TRUE(ref.violation.empty()) << describe(whole) << ": " << ref.violation;
            Scenario sc = whole;
            sc.chunks = random_chunks(rng, sc.input.size(), rng.range(1, 5));
            sc.rooms = random_rooms(rng, 1 + rng.below(8), rng.range(1, 16));
            ASSERT_EQ(compare_outcome(ref, run_scenario(api, sc)), "") << describe(sc);
        }
    }
}

// Replacement sequences written in the source encoding, restored or not,
// with every cut of the input into two calls (between the bytes of one
// character too) and every output room per call; and a few cuts into more
// pieces, some with room for one character per call, so that writing held
// characters stops half-way.
TEST_P(Properties, EveryCutAndRoomThroughReplacementSequences) {
    const int both = CVF_ILLEGAL_UNHEX | CVF_NONID_UNHEX;
    const struct {
        const char *text;
        int flags;
        std::vector<size_t> chunks; // in characters; empty: every cut in two
        std::vector<size_t> rooms;
    } cases[] = {
        {"IIL--41", CVF_ILLEGAL_UNHEX, {}, {}},
        {"xIL--41", CVF_ILLEGAL_UNHEX, {}, {}},
        {"IL--41", CVF_ILLEGAL_UNHEX, {}, {}},
        {"IL-x", CVF_ILLEGAL_UNHEX, {}, {}},
        {"IL--4G", CVF_ILLEGAL_UNHEX, {1, 1, 1, 1, 1}, {}},
        {"NI--7e", CVF_NONID_UNHEX, {}, {}},
        {"NIL--41", both, {}, {}},
        {"NNI--41", both, {}, {}},
        {"NIL--41", both, {1, 1, 1, 1, 1, 1}, {}},
        {"NI-NI--41", both, {}, {}},
        {"NI---41", both, {3}, {2}},
        {"IIL--41", CVF_ILLEGAL_UNHEX, {1}, {2}},
        {"NIL--41", both, {2}, {2}},
        {"IL--B0IL--A1x", CVF_ILLEGAL_UNHEX, {}, {}},
        {"NI--c9NI--FEIL--4", both, {}, {}},
        {"aIL--4", CVF_ILLEGAL_UNHEX, {}, {}},
        {"IL--41", CVF_ILLEGAL_UNHEX | CVF_ILLEGAL_HEX, {}, {}},
        {"IL--41", 0, {}, {}},
    };
    const ModuleApi &api = module();
    const size_t unit = api.from->ascii("x").size();
    size_t scenarios = 0;
    for (const auto &c : cases) {
        const Bytes input = api.from->ascii(c.text);
        const Transcript ref = run_one_shot(api, input, c.flags);
        ASSERT_TRUE(ref.violation.empty()) << c.text << ": " << ref.violation;
        std::vector<Scenario> all;
        if (!c.chunks.empty()) {
            Scenario sc;
            for (size_t k : c.chunks)
                sc.chunks.push_back(k * unit);
            sc.rooms = c.rooms;
            all.push_back(sc);
        } else {
            for (size_t cut = 1; cut < input.size(); ++cut)
                for (size_t room = 1; room <= ref.output.size() + 1; ++room) {
                    Scenario sc;
                    sc.chunks = {cut};
                    sc.rooms = {room};
                    all.push_back(sc);
                }
        }
        for (Scenario &sc : all) {
            sc.input = input;
            sc.flags = c.flags;
            ++scenarios;
            ASSERT_EQ(compare_outcome(ref, run_scenario(api, sc)), "") << describe(sc);
        }
    }
    RecordProperty("scenarios", static_cast<int>(scenarios));
}

// Every output room from none to the whole result for the first call, then
// ample room: the second call goes on exactly where the first stopped.
TEST_P(Properties, E2bigThenMoreRoomLosesAndRepeatsNothing) {
    Rng rng(0x5EED0002);
    const ModuleApi &api = module();
    size_t scenarios = 0, stops = 0;
    for (int flags : all_policy_combinations()) {
        for (int i = 0; i < 12; ++i) {
            const Bytes input = random_input(*api.from, rng, 10);
            const int f = flags | extra_bits(rng, mod()).acting;
            const Transcript ref = run_one_shot(api, input, f);
            ASSERT_TRUE(ref.violation.empty()) << ref.violation;
            for (size_t room = 0; room <= ref.output.size(); ++room) {
                Scenario sc;
                sc.input = input;
                sc.flags = f;
                sc.rooms = {room, kAmple};
                const Transcript t = run_scenario(api, sc);
                ++scenarios;
                stops += !t.calls.empty() && t.calls[0].err == E2BIG;
                const std::string d = compare_outcome(ref, t);
                ASSERT_TRUE(d.empty()) << describe(sc) << ":\n  " << d;
            }
        }
    }
    std::cout << "[ figures  ] repeatability: " << scenarios << " scenarios, " << stops
              << " first calls stopped with E2BIG\n";
    EXPECT_GT(stops, 0u);
}

// One byte of input and one byte of room per call is the hardest caller:
// every call must still move, or stop with E2BIG, EINVAL or EILSEQ on a
// character boundary (the harness checks each call and bounds their number).
TEST_P(Properties, OneByteInOneByteRoomUnderEveryPolicy) {
    Rng rng(0x5EED0003);
    const ModuleApi &api = module();
    for (int flags : all_policy_combinations()) {
        for (int i = 0; i < 40; ++i) {
            Scenario sc;
            sc.input = random_input(*api.from, rng, 16);
            sc.flags = flags | extra_bits(rng, mod()).acting;
            sc.chunks = std::vector<size_t>(sc.input.size(), 1);
            sc.rooms = {1};
            const Transcript t = run_scenario(api, sc);
            ASSERT_TRUE(t.violation.empty()) << describe(sc) << ":\n  " << t.violation;
        }
    }
}

// Input ending right before an inaccessible page with the first byte of a
// longer character: EINVAL before it under every policy, and no read past
// it. The prefixes put that byte behind ASCII, a two-byte character and the
// beginnings of a replacement sequence.
TEST_P(Properties, CutCharacterLastBeforeTheGuardPage) {
    const ModuleApi &api = module();
    const Encoding &from = *api.from;
    const Bytes prefixes[] = {
        {}, from.ascii("A"), hangul_sample(from), from.ascii("IL"), from.ascii("IL--4")};
    Bytes cuts;
    for (unsigned b = 0; b <= 0xFF; ++b) {
        const auto x = static_cast<unsigned char>(b);
        if (from.char_len(&x, 1) > 1) cuts.push_back(x);
    }
    ASSERT_FALSE(cuts.empty());
    for (int flags : all_policy_combinations()) {
        for (const Bytes &prefix : prefixes) {
            const Transcript before = run_one_shot(api, prefix, flags);
            for (unsigned char cut : cuts) {
                Scenario sc;
                sc.input = cat(prefix, {cut});
                sc.flags = flags;
                const Transcript t = run_scenario(api, sc);
                ASSERT_TRUE(t.violation.empty()) << describe(sc) << ": " << t.violation;
                EXPECT_EQ(t.end, End::Einval) << describe(sc);
                EXPECT_EQ(t.consumed, prefix.size()) << describe(sc);
                EXPECT_EQ(t.output, before.output) << describe(sc);
            }
        }
    }
    // String mode: EINVAL, or one '?' under the replace policy, likewise
    // without touching the byte after the input.
    const Bytes a = api.to->ascii("A"), aq = api.to->ascii("A?");
    for (int flags : {0, CVF_ILLEGAL_REPLACE, CVF_SKIP_NUL | CVF_ILLEGAL_REPLACE}) {
        for (unsigned char cut : cuts) {
            const StringCall s = run_iconvstr(api, cat(from.ascii("A"), {cut}), flags, aq.size());
            const Bytes out(s.area.begin(), s.area.end() - static_cast<long>(s.dst_left));
            if (flags & CVF_ILLEGAL_REPLACE) {
                EXPECT_EQ(s.result, 0u) << std::hex << +cut;
                EXPECT_EQ(s.src_left, 0u);
                EXPECT_EQ(out, aq);
            } else {
                EXPECT_EQ(s.result, ICV_FAILURE) << std::hex << +cut;
                EXPECT_EQ(s.err, EINVAL);
                EXPECT_EQ(s.src_left, 1u);
                EXPECT_EQ(out, a);
            }
        }
    }
}

// Characters of each kind the source has.
std::vector<Bytes> sample_characters(const Encoding &enc) {
    std::vector<Bytes> v;
    if (enc.unicode) {
        for (uint32_t cp : {0x41u, 0u, 0xAC00u, 0xF7BBu, 0xB894u, 0xD800u, 0xFFFFu, 0xFEFFu, 0xE9u,
                            0xF759u, 0x1F600u})
            v.push_back(enc.of(cp));
    } else {
        for (uint32_t cell : {0x41u, 0u, 0xB0A1u, 0xC9FEu, 0xFEFEu, 0x8041u, 0xADA1u, 0xFFFFu,
                              0xB041u, 0x8141u, 0xB0FFu})
            v.push_back(enc.of(cell));
    }
    v.push_back(enc.ascii("IL--41"));
    v.push_back(enc.ascii("NI--7e"));
    return v;
}

// One character with every output room from none to past its whole run,
// the room ending right before an inaccessible page: it fits whole, or the
// call stops with E2BIG with the pointers and counts before it.
TEST_P(Properties, EveryRoomUpToTheLargestRun) {
    const ModuleApi &api = module();
    GuardedBuffer in_area, out_area;
    size_t largest = 0, calls = 0;
    std::vector<int> policies = all_policy_combinations();
    if (!target_holds_all(mod()))
        for (int b : kNonIdBits)
            policies.push_back(b);
    for (int flags : policies) {
        for (const Bytes &c : sample_characters(*api.from)) {
            const Transcript ref = run_one_shot(api, c, flags);
            ASSERT_TRUE(ref.violation.empty()) << ref.violation;
            // A replacement sequence that is not restored is six characters.
            const bool one_run =
                api.from->char_len(c.data(), c.size()) == c.size() || ref.output.size() == 1;
            largest = std::max(largest, ref.output.size());
            for (size_t room = 0; room <= ref.output.size() + 2; ++room) {
                unsigned char *ip = in_area.tail(c.size());
                std::memcpy(ip, c.data(), c.size());
                unsigned char *op = out_area.tail(room);
                void *cd = api.open_attr(flags, nullptr);
                ASSERT_NE(cd, ICV_INVALID_HANDLE);
                const char *in = reinterpret_cast<const char *>(ip);
                char *out = reinterpret_cast<char *>(op);
                size_t left = c.size(), oleft = room;
                const size_t r = api.iconv(cd, &in, &left, &out, &oleft);
                const int e = errno;
                api.close(cd);
                ++calls;
                const size_t written = static_cast<size_t>(out - reinterpret_cast<char *>(op));
                const std::string where =
                    "flags " + flag_names(flags) + " [" + hex(c) + "] room " + std::to_string(room);
                ASSERT_EQ(written, room - oleft) << where;
                ASSERT_EQ(static_cast<size_t>(in - reinterpret_cast<const char *>(ip)),
                          c.size() - left)
                    << where;
                ASSERT_LE(written, ref.output.size()) << where;
                if (written) {
                    EXPECT_EQ(0, std::memcmp(op, ref.output.data(), written)) << where;
                }
                if (r == ICV_FAILURE && e == E2BIG) {
                    // No room at all stops any call that has input.
                    if (room != 0) {
                        EXPECT_LT(room, ref.output.size()) << where;
                    }
                    if (one_run) {
                        EXPECT_EQ(left, c.size()) << where;
                        EXPECT_EQ(oleft, room) << where;
                    }
                } else if (ref.end == End::Ok) {
                    EXPECT_NE(r, ICV_FAILURE) << where << " errno " << e;
                    EXPECT_EQ(written, ref.output.size()) << where;
                    EXPECT_EQ(left, 0u) << where;
                }
            }
        }
    }
    std::cout << "[ figures  ] rooms: " << calls << " calls, largest run " << largest << " bytes\n";
    // The largest run: the longest sample character as one hex escape per byte.
    size_t longest = 0;
    for (const Bytes &c : sample_characters(*api.from))
        if (c.size() <= 4) longest = std::max(longest, c.size());
    EXPECT_EQ(largest, longest * api.to->ascii("IL--XX").size());
}

// ASCII or a character of the table, in the encoding.
Bytes plain_char(const Encoding &enc, Rng &rng, bool two_byte) {
    if (!two_byte) return enc.ascii(std::string(1, static_cast<char>(rng.range(0x20, 0x7E))));
    if (std::string(enc.name) == "JOHAB")
        return enc.of(johab2uni_tbl[rng.below(JOHAB2UNI_TBL_LEN)][0]);
    // Row 0xC9 of the table is EUC-KR's alone.
    const unsigned(*e)[2];
    do
        e = &euc2uni_tbl[rng.below(EUC2UNI_TBL_LEN)];
    while (std::string(enc.name) == "CP949" && (*e)[0] >> 8 == 0xC9);
    return enc.of(enc.unicode ? (*e)[1] : (*e)[0]);
}

// Plain text of every length from 1 to 96 characters, its end and the end of
// an exactly fitting output room against guard pages: a bulk kernel that
// reads or writes ahead faults here. One byte less room stops the call
// before the last character.
TEST_P(Properties, PlainTextOfEveryLengthAgainstTheGuards) {
    Rng rng(0x5EED0004);
    const ModuleApi &api = module();
    GuardedBuffer in_area, out_area;
    for (size_t n = 1; n <= 96; ++n) {
        for (int variant = 0; variant < 4; ++variant) {
            Bytes x, last;
            for (size_t k = 0; k < n; ++k) {
                last = plain_char(*api.from, rng, rng.chance(variant * 30));
                x = cat(x, last);
            }
            const Transcript ref = run_one_shot(api, x, 0);
            ASSERT_EQ(ref.end, End::Ok);
            const size_t last_out = run_one_shot(api, last, 0).output.size();
            for (size_t room : {ref.output.size(), ref.output.size() - 1}) {
                unsigned char *ip = in_area.tail(x.size());
                std::memcpy(ip, x.data(), x.size());
                unsigned char *op = out_area.tail(room);
                void *cd = api.open();
                const char *in = reinterpret_cast<const char *>(ip);
                char *out = reinterpret_cast<char *>(op);
                size_t left = x.size(), oleft = room;
                const size_t r = api.iconv(cd, &in, &left, &out, &oleft);
                const int e = errno;
                api.close(cd);
                if (room == ref.output.size()) {
                    EXPECT_EQ(r, 0u) << hex(x);
                    EXPECT_EQ(left, 0u);
                } else {
                    EXPECT_EQ(r, ICV_FAILURE) << hex(x);
                    EXPECT_EQ(e, E2BIG);
                    EXPECT_EQ(left, last.size());
                    EXPECT_EQ(oleft, last_out - 1);
                }
                if (room > oleft) {
                    EXPECT_EQ(0, std::memcmp(op, ref.output.data(), room - oleft));
                }
            }
        }
    }
}

} // namespace
