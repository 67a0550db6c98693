// Damaged EUC-KR through icvconv: a bad byte between good characters, under
// each policy and read in pieces of 1, 3 and 7 bytes as well as whole, never
// takes a good character with it.

#include "run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cli_test;

namespace {

const std::string ga = "\xEA\xB0\x80"; // U+AC00 in UTF-8

struct damage_case {
    const char *name;
    std::string in;
    // Output under no policy (before the stop), -c, --replace and --hex.
    std::string stopped, dropped, replaced, shown;
    // Where the default policy stops, or -1 when nothing stops it; a stop
    // at the last byte is an incomplete character.
    long stop;
};

const std::vector<damage_case> &cases() {
    static const std::vector<damage_case> all = {
        {"80 41",
         "x\x80"
         "A\xB0\xA1y",
         "x", "xA" + ga + "y", "x?A" + ga + "y", "xIL--80A" + ga + "y", 1},
        {"FF B0 A1", "x\xFF\xB0\xA1\xB0\xA1y", "x", "x" + ga + ga + "y", "x?" + ga + ga + "y",
         "xIL--FF" + ga + ga + "y", 1},
        {"B0 41",
         "x\xB0"
         "A\xB0\xA1y",
         "x", "xA" + ga + "y", "x?A" + ga + "y", "xIL--B0A" + ga + "y", 1},
        {"B0 0A", "x\xB0\n\xB0\xA1y", "x", "x\n" + ga + "y", "x?\n" + ga + "y",
         "xIL--B0\n" + ga + "y", 1},
        {"B0 FF", "x\xB0\xFF\xB0\xA1y", "x", "x" + ga + "y", "x??" + ga + "y",
         "xIL--B0IL--FF" + ga + "y", 1},
        {"AD A1", "x\xAD\xA1\xB0\xA1y", "x", "x" + ga + "y", "x?" + ga + "y",
         "xIL--ADIL--A1" + ga + "y", 1},
        // A user-defined cell is no damage: U+F700.
        {"C9 A1", "x\xC9\xA1\xB0\xA1y", "", "x\xEF\x9C\x80" + ga + "y", "x\xEF\x9C\x80" + ga + "y",
         "x\xEF\x9C\x80" + ga + "y", -1},
        {"A1 at the end", "x\xB0\xA1y\xA1", "x" + ga + "y", "x" + ga + "y", "x" + ga + "y?",
         "x" + ga + "yIL--A1", 4},
        {"80 at the end", "x\xB0\xA1y\x80", "x" + ga + "y", "x" + ga + "y", "x" + ga + "y?",
         "x" + ga + "yIL--80", 4},
    };
    return all;
}

TEST(Damage, GoodCharactersSurviveUnderEachPolicyWholeAndInPieces) {
    for (const damage_case &c : cases()) {
        for (const char *size : {"", "--buffer-size=1", "--buffer-size=3", "--buffer-size=7"}) {
            SCOPED_TRACE(std::string(c.name) + " " + size);
            std::vector<std::string> base = {"-f", "EUC-KR", "-t", "UTF-8"};
            if (*size) base.push_back(size);
            const struct {
                const char *policy;
                const std::string &out;
            } runs[] = {{nullptr, c.stopped},
                        {"-c", c.dropped},
                        {"--replace", c.replaced},
                        {"--hex", c.shown}};
            for (const auto &run : runs) {
                std::vector<std::string> args = base;
                if (run.policy) args.push_back(run.policy);
                const result r = tool(args, feed(c.in));
                const std::string what = run.policy ? run.policy : "(no policy)";
                if (run.policy || c.stop < 0) {
                    EXPECT_EQ(r.out, c.stop < 0 && !run.policy ? c.dropped : run.out) << what;
                    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
                    continue;
                }
                EXPECT_EQ(r.out, run.out) << what;
                EXPECT_EQ(r.status, 1) << what;
                const bool cut = c.stop == static_cast<long>(c.in.size()) - 1 &&
                                 static_cast<unsigned char>(c.in.back()) >= 0xA1;
                const std::string said =
                    cut ? "incomplete character"
                        : "illegal input sequence at position " + std::to_string(c.stop);
                EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
            }
        }
    }
}

} // namespace
