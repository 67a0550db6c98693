// icvconv --repair and --dry-run on the table of mojibake cases
// (tests/data/repair_cases.inc): the repaired text, the numbers and chains
// of the repaired lines, the end message, the form -f names, and the options
// it refuses.
#include "run.h"

#include "icvkit/host.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace cli_test;

namespace {

struct repair_case {
    const char *name, *line, *want, *chain;
};

const repair_case kCases[] = {
#include "repair_cases.inc"
};

// The tool with the built modules and nothing else: tool() names a target,
// which --repair refuses.
result repair_tool(std::vector<std::string> args, const run_options &opt) {
    args.insert(args.begin(), "--module-path=" + module_dir);
    return run(args, opt);
}

std::string all_lines(bool want) {
    std::string s;
    for (const repair_case &c : kCases)
        s += std::string(want ? c.want : c.line) + "\n";
    return s;
}

// "repaired N lines and left M as they were: K by CHAIN; ..." from the table.
std::string end_message(const char *verb) {
    std::map<size_t, size_t> by;
    size_t repaired = 0, left = 0;
    for (const repair_case &c : kCases) {
        if (!*c.chain) {
            left++;
            continue;
        }
        size_t i = 0;
        while (icvkit_repair_chain(i) && std::string(c.chain) != icvkit_repair_chain(i))
            i++;
        by[i]++;
        repaired++;
    }
    std::string s = std::string("icvconv: ") + verb + " " + std::to_string(repaired) +
                    " lines and left " + std::to_string(left) + " as they were";
    for (const auto &[i, n] : by)
        s += std::string(i == by.begin()->first ? ": " : "; ") + std::to_string(n) + " by " +
             icvkit_repair_chain(i);
    return s + "\n";
}

TEST(Repair, RepairsTheTableAndSaysHowByWhichChain) {
    const result r = repair_tool({"--repair"}, feed(all_lines(false)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, all_lines(true));
    EXPECT_EQ(r.err, end_message("repaired"));
    // -s: no end message.
    const result quiet = repair_tool({"--repair", "-s"}, feed(all_lines(false)));
    EXPECT_EQ(quiet.out, all_lines(true));
    EXPECT_EQ(quiet.err, "");
}

TEST(Repair, DryRunTellsEachRepairedLineAndWritesNoText) {
    std::string want;
    size_t n = 0;
    for (const repair_case &c : kCases) {
        n++;
        if (*c.chain) want += "line " + std::to_string(n) + ": " + c.chain + "\n";
    }
    const result r = repair_tool({"--repair", "--dry-run"}, feed(all_lines(false)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, end_message("would repair"));
}

// -f names the form, and the output is in it.
TEST(Repair, InTheFormTheSourceNames) {
    const result in16 = tool({"-f", "UTF-8", "-t", "UTF-16BE"}, feed(all_lines(false)));
    const result want16 = tool({"-f", "UTF-8", "-t", "UTF-16BE"}, feed(all_lines(true)));
    ASSERT_EQ(in16.status, 0);
    ASSERT_EQ(want16.status, 0);
    const result r = repair_tool({"--repair", "-f", "UTF-16BE"}, feed(in16.out));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == want16.out);
    EXPECT_EQ(r.err, end_message("repaired"));
}

TEST(Repair, RefusedOptionsAndForms) {
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--repair", "-t", "UTF-8"}, "conflicting options: --repair and -t"},
        {{"--repair", "--bom"}, "conflicting options: --repair and --bom"},
        {{"--dry-run"}, "--dry-run goes with --repair"},
        {{"--repair", "-f", "CP949"}, "CP949 is not a form of Unicode with a byte order"},
    };
    for (const auto &c : cases) {
        const result r = repair_tool(c.args, feed("text\n"));
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
