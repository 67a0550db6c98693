// Properties a caller relies on, over generated inputs with a fixed seed:
// the result does not depend on how input and output are cut into calls,
// a call that ran out of room goes on without loss or repetition, no policy
// stalls a caller, and nothing reads or writes past the areas it is given.
#include <cerrno>
#include <cstring>
#include <iostream>

#include "modules.h"

using namespace icvproof;

namespace {

// Bits that change nothing in a conversion call of this module: SKIP_NUL
// acts only in string mode, and no character is ever non-identical.
int inert_bits(Rng &rng) {
    static const int bits[] = {CVF_SKIP_NUL, CVF_NONID_DISCARD, CVF_NONID_HEX, CVF_NONID_TRANSLIT,
                               0x10000};
    int f = 0;
    for (int b : bits)
        if (rng.chance(25)) f |= b;
    return f;
}

constexpr size_t kMaxFailures = 8;

TEST(SplitInvariance, AnyCutAndRoomUnderEveryPolicy) {
    Rng rng(0x5EED0001);
    const ModuleApi &api = main_module();
    size_t scenarios = 0, calls = 0, failures = 0;
    const size_t max_chunk[] = {1, 2, 3, 7, 64};
    const size_t max_room[] = {1, 2, 3, 5, 13, 26};
    for (int flags : all_policy_combinations()) {
        for (int i = 0; i < 50; ++i) {
            const Bytes input = random_input(rng, 24);
            const Transcript ref = run_one_shot(api, input, flags);
            ASSERT_TRUE(ref.violation.empty())
                << "flags " << flag_names(flags) << " [" << hex(input) << "]: " << ref.violation;
            for (int s = 0; s < 4; ++s) {
                Scenario sc;
                sc.input = input;
                sc.flags = flags | inert_bits(rng);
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

// Cuts through replacement sequences that a caller can make, each against
// the same input in one piece; some with room for one character per call,
// so that writing held characters stops half-way.
TEST(SplitInvariance, CutsThroughReplacementSequences) {
    const int both = CVF_ILLEGAL_UNHEX | CVF_NONID_UNHEX;
    const struct {
        const char *input;
        std::vector<size_t> chunks;
        int flags;
        std::vector<size_t> rooms;
    } cases[] = {
        {"IIL--41", {1}, CVF_ILLEGAL_UNHEX, {}},
        {"xIL--41", {3}, CVF_ILLEGAL_UNHEX, {}},
        {"IL--41", {5}, CVF_ILLEGAL_UNHEX, {}},
        {"IL-x", {2}, CVF_ILLEGAL_UNHEX, {}},
        {"IL--4G", {1, 1, 1, 1, 1}, CVF_ILLEGAL_UNHEX, {}},
        {"NI--7e", {3}, CVF_NONID_UNHEX, {}},
        {"NIL--41", {2}, both, {}},
        {"NNI--41", {1}, both, {}},
        {"NIL--41", {1, 1, 1, 1, 1, 1}, both, {}},
        {"NI-NI--41", {3}, both, {}},
        {"NI---41", {3}, both, {2}},
        {"IIL--41", {1}, CVF_ILLEGAL_UNHEX, {2}},
        {"NIL--41", {2}, both, {2}},
    };
    const ModuleApi &api = main_module();
    for (const auto &c : cases) {
        Scenario sc;
        sc.input.assign(c.input, c.input + std::strlen(c.input));
        sc.flags = c.flags;
        sc.chunks = c.chunks;
        sc.rooms = c.rooms;
        const Transcript ref = run_one_shot(api, sc.input, c.flags);
        EXPECT_EQ(compare_outcome(ref, run_scenario(api, sc)), "") << describe(sc);
    }
}

// Every output room from none to the whole result for the first call, then
// ample room: the second call goes on exactly where the first stopped.
TEST(Repeatability, E2bigThenMoreRoomLosesAndRepeatsNothing) {
    Rng rng(0x5EED0002);
    const ModuleApi &api = main_module();
    size_t scenarios = 0, stops = 0;
    for (int flags : all_policy_combinations()) {
        for (int i = 0; i < 12; ++i) {
            const Bytes input = random_input(rng, 10);
            const Transcript ref = run_one_shot(api, input, flags);
            ASSERT_TRUE(ref.violation.empty()) << ref.violation;
            for (size_t room = 0; room <= ref.output.size(); ++room) {
                Scenario sc;
                sc.input = input;
                sc.flags = flags;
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
TEST(ForwardProgress, OneByteInOneByteRoomUnderEveryPolicy) {
    Rng rng(0x5EED0003);
    const ModuleApi &api = main_module();
    for (int flags : all_policy_combinations()) {
        for (int i = 0; i < 40; ++i) {
            Scenario sc;
            sc.input = random_input(rng, 16);
            sc.flags = flags;
            sc.chunks = std::vector<size_t>(sc.input.size(), 1);
            sc.rooms = {1};
            const Transcript t = run_scenario(api, sc);
            ASSERT_TRUE(t.violation.empty()) << describe(sc) << ":\n  " << t.violation;
        }
    }
}

// Input ending right before an inaccessible page with a lead byte: EINVAL
// before it under every policy, and no read past it. The prefixes put the
// lead byte behind ASCII, a two-byte character and the beginnings of a
// replacement sequence.
TEST(BufferEdges, LeadByteLastBeforeTheGuardPage) {
    const ModuleApi &api = main_module();
    const Bytes prefixes[] = {{}, {'A'}, {0xB0, 0xA1}, {'I', 'L'}, {'I', 'L', '-', '-', '4'}};
    GuardedBuffer src_area, dst_area;
    for (int flags : all_policy_combinations()) {
        for (const Bytes &prefix : prefixes) {
            const Transcript before = run_one_shot(api, prefix, flags);
            for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
                Bytes input = prefix;
                input.push_back(static_cast<unsigned char>(lead));
                Scenario sc;
                sc.input = input;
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
    for (int flags : {0, CVF_ILLEGAL_REPLACE, CVF_SKIP_NUL | CVF_ILLEGAL_REPLACE}) {
        for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
            unsigned char *src = src_area.tail(2);
            src[0] = 'A';
            src[1] = static_cast<unsigned char>(lead);
            unsigned char *dst = dst_area.tail(4);
            size_t src_left = 2, dst_left = 4;
            errno = 0;
            const size_t r = api.iconvstr(reinterpret_cast<const char *>(src), &src_left,
                                          reinterpret_cast<char *>(dst), &dst_left, flags);
            if (flags & CVF_ILLEGAL_REPLACE) {
                EXPECT_EQ(r, 0u) << std::hex << lead;
                EXPECT_EQ(src_left, 0u);
                EXPECT_EQ(dst_left, 0u);
                EXPECT_EQ(dst[2], '?');
            } else {
                EXPECT_EQ(r, ICV_FAILURE) << std::hex << lead;
                EXPECT_EQ(errno, EINVAL);
                EXPECT_EQ(src_left, 1u);
                EXPECT_EQ(dst_left, 2u);
            }
            EXPECT_EQ(dst[0], 'A');
        }
    }
}

// One character with every output room from none to past its whole run,
// the room ending right before an inaccessible page: it fits whole, or the
// call stops with E2BIG with the pointers and counts before it.
TEST(BufferEdges, EveryRoomUpToTheLargestRun) {
    const ModuleApi &api = main_module();
    const Bytes characters[] = {{'A'},
                                {0},
                                {0xB0, 0xA1},
                                {0xC9, 0xFE},
                                {0xFE, 0xFE},
                                {0x80, 0x41},
                                {0xAD, 0xA1},
                                {0xFF, 0xFF},
                                {0xB0, 0x41},
                                {'I', 'L', '-', '-', '4', '1'},
                                {'N', 'I', '-', '-', '7', 'e'}};
    GuardedBuffer in_area, out_area;
    size_t largest = 0, calls = 0;
    for (int flags : all_policy_combinations()) {
        for (const Bytes &c : characters) {
            const Transcript ref = run_one_shot(api, c, flags);
            ASSERT_TRUE(ref.violation.empty()) << ref.violation;
            // A replacement sequence that is not restored is six characters.
            const bool one_run = c.size() <= 2 || ref.output.size() == 1;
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
    EXPECT_EQ(largest, 24u); // a two-byte illegal sequence as two hex escapes
}

// Plain text of every length from 1 to 96 bytes, its end and the end of an
// exactly fitting output room against guard pages: a bulk kernel that reads
// or writes ahead faults here.
TEST(BufferEdges, PlainTextOfEveryLengthAgainstTheGuards) {
    Rng rng(0x5EED0004);
    const ModuleApi &api = main_module();
    GuardedBuffer in_area, out_area;
    for (size_t n = 1; n <= 96; ++n) {
        for (int variant = 0; variant < 4; ++variant) {
            Bytes x;
            while (x.size() < n) {
                if (x.size() + 1 < n && rng.chance(variant * 30)) {
                    x.push_back(static_cast<unsigned char>(rng.range(0xB0, 0xC8)));
                    x.push_back(static_cast<unsigned char>(rng.range(0xA1, 0xFE)));
                } else {
                    x.push_back(static_cast<unsigned char>(rng.range(0x20, 0x7E)));
                }
            }
            const Transcript ref = run_one_shot(api, x, 0);
            ASSERT_EQ(ref.end, End::Ok);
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
                    EXPECT_EQ(oleft, 1u); // the last character needs two bytes
                }
                EXPECT_EQ(0, std::memcmp(op, ref.output.data(), room - oleft));
            }
        }
    }
}

// The module with its bulk kernel against the loop alone: the same
// transcript, call by call, including what each call leaves in the record.
TEST(KernelAgainstLoop, SameTranscriptCallByCall) {
    Rng rng(0x5EED0005);
    const ModuleApi &fast = main_module();
    const ModuleApi &loop = loop_module();
    size_t scenarios = 0;
    for (int flags : all_policy_combinations()) {
        for (int i = 0; i < 40; ++i) {
            Scenario sc;
            // Long plain stretches give a kernel something to do.
            for (int part = 0; part < 3; ++part) {
                const Bytes piece = random_input(rng, 12);
                sc.input.insert(sc.input.end(), piece.begin(), piece.end());
                const size_t plain = rng.below(40);
                for (size_t k = 0; k < plain; ++k) {
                    if (rng.chance(50)) {
                        sc.input.push_back(static_cast<unsigned char>(rng.range(0xB0, 0xC8)));
                        sc.input.push_back(static_cast<unsigned char>(rng.range(0xA1, 0xFE)));
                    } else {
                        sc.input.push_back(static_cast<unsigned char>(rng.range(0x00, 0x7F)));
                    }
                }
            }
            sc.flags = flags;
            if (rng.chance(70)) sc.chunks = random_chunks(rng, sc.input.size(), rng.range(1, 40));
            if (rng.chance(70)) sc.rooms = random_rooms(rng, 8, rng.range(1, 80));
            const std::string d = compare_calls(run_scenario(loop, sc), run_scenario(fast, sc));
            ++scenarios;
            ASSERT_TRUE(d.empty()) << describe(sc) << ":\n  loop vs kernel: " << d;
        }
    }
    std::cout << "[ figures  ] kernel against loop: " << scenarios << " scenarios\n";
}

} // namespace
