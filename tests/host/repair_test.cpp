// icvkit_repair: the table of mojibake cases (tests/data/repair_cases.inc,
// made with Python's codecs) through the host, in UTF-8 and in a 16-bit
// form; the round-trip check refusing a near miss whose undo alone is exact
// and plausible; the mark at the start, counts, the callback and bad
// arguments.
#include "icvkit/host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct repair_case {
    const char *name, *line, *want, *chain;
};

const repair_case kCases[] = {
#include "repair_cases.inc"
};

class Repair : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string dir = std::filesystem::path(ICVKIT_TEST_MODULE).parent_path().string();
        ASSERT_EQ(icvkit_set_module_path(dir.c_str()), 0);
    }
    void TearDown() override { icvkit_set_module_path(nullptr); }
};

// The index of a chain by its name, or the number of chains for none.
size_t chain_index(const std::string &name) {
    size_t i = 0;
    for (; icvkit_repair_chain(i); i++)
        if (name == icvkit_repair_chain(i)) break;
    return i;
}

struct repaired {
    int rc = -1;
    std::string text;
    icvkit_repair_result counts{};
    std::vector<std::pair<uint64_t, size_t>> told;
};

int tell(uint64_t line, size_t chain, void *ctx) {
    static_cast<repaired *>(ctx)->told.emplace_back(line, chain);
    return 0;
}

repaired repair(const char *form, const std::string &in) {
    repaired r;
    char *out = nullptr;
    size_t len = 0;
    r.rc = icvkit_repair(form, in.data(), in.size(), &out, &len, &r.counts, tell, &r);
    if (out) r.text.assign(out, len);
    std::free(out);
    return r;
}

// The text converted by the modules, strictly.
std::string convert(const char *to, const char *from, const std::string &in) {
    std::string out(4 * in.size() + 16, '\0');
    size_t left = in.size(), room = out.size();
    if (icvkit_iconvstr(to, from, in.data(), &left, out.data(), &room, 0) != 0 || left != 0)
        return "(not converted)";
    out.resize(out.size() - room);
    return out;
}

TEST_F(Repair, EachCaseAloneAndAllTogether) {
    std::string all, want_all;
    size_t left = 0;
    std::vector<size_t> per_chain(ICVKIT_REPAIR_MAX_CHAINS);
    for (const repair_case &c : kCases) {
        SCOPED_TRACE(c.name);
        const repaired r = repair("UTF-8", std::string(c.line) + "\n");
        ASSERT_EQ(r.rc, 0) << icvkit_last_error();
        EXPECT_EQ(r.text, std::string(c.want) + "\n");
        EXPECT_EQ(r.counts.lines, 1u);
        if (*c.chain) {
            const size_t i = chain_index(c.chain);
            ASSERT_NE(icvkit_repair_chain(i), nullptr) << "no chain " << c.chain;
            EXPECT_EQ(r.counts.repaired[i], 1u);
            EXPECT_EQ(r.counts.left, 0u);
            ASSERT_EQ(r.told.size(), 1u);
            EXPECT_EQ(r.told[0], std::make_pair(uint64_t{1}, i));
            per_chain[i]++;
        } else {
            EXPECT_EQ(r.counts.left, 1u);
            EXPECT_TRUE(r.told.empty());
            left++;
        }
        all += std::string(c.line) + "\n";
        want_all += std::string(c.want) + "\n";
    }
    // All at once, the last line without its line feed.
    all.pop_back();
    want_all.pop_back();
    const repaired r = repair("UTF-8", all);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, want_all);
    EXPECT_EQ(r.counts.lines, std::size(kCases));
    EXPECT_EQ(r.counts.left, left);
    for (size_t i = 0; i < per_chain.size(); i++)
        EXPECT_EQ(r.counts.repaired[i], per_chain[i]) << icvkit_repair_chain(i);
    ASSERT_FALSE(r.told.empty());
    EXPECT_EQ(r.told.front().first, 1u);
}

// The same in UTF-16LE, with its mark first, which is kept.
TEST_F(Repair, SixteenBitFormWithItsMark) {
    std::string in, want;
    for (const repair_case &c : kCases) {
        in += std::string(c.line) + "\n";
        want += std::string(c.want) + "\n";
    }
    const std::string mark = "\xFF\xFE";
    const repaired r = repair("UTF-16LE", mark + convert("UTF-16LE", "UTF-8", in));
    ASSERT_EQ(r.rc, 0) << icvkit_last_error();
    EXPECT_EQ(r.text, mark + convert("UTF-16LE", "UTF-8", want));
    EXPECT_EQ(r.counts.lines, std::size(kCases));
}

// The near miss of the table: undone, it is exact and plausible (the steps
// alone give the sentence), yet the mojibake done again on that would not
// give the line back (the mark is gone), so the line stays.
TEST_F(Repair, RoundTripCheckRefusesANearMiss) {
    const repair_case *near = nullptr;
    for (const repair_case &c : kCases)
        if (std::string(c.name).starts_with("near miss")) near = &c;
    ASSERT_NE(near, nullptr);
    // The steps: into Windows-1252, read as UTF-8 (into another form, where
    // the mark is dropped as a mark).
    const std::string undone =
        convert("UTF-8", "UTF-32LE",
                convert("UTF-32LE", "UTF-8", convert("WINDOWS-1252", "UTF-8", near->line)));
    EXPECT_EQ(undone, "안녕하세요, 반갑습니다.");
    const repaired r = repair("UTF-8", near->line);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, near->line);
    EXPECT_EQ(r.counts.left, 1u);
}

TEST_F(Repair, RefusesWhatIsNoFormOfUnicodeAndBadArguments) {
    char *out = reinterpret_cast<char *>(1);
    size_t len = 1;
    for (const char *form : {"EUC-KR", "WINDOWS-1252", "UTF-16", "no-such-form"}) {
        errno = 0;
        EXPECT_EQ(icvkit_repair(form, "a\n", 2, &out, &len, nullptr, nullptr, nullptr), -1) << form;
        EXPECT_EQ(errno, EINVAL) << form;
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(icvkit_repair("UTF-8", nullptr, 2, &out, &len, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(icvkit_repair("UTF-8", "a", 1, nullptr, &len, nullptr, nullptr, nullptr), -1);
    // Empty input is no line.
    icvkit_repair_result r{};
    ASSERT_EQ(icvkit_repair("UTF-8", "", 0, &out, &len, &r, nullptr, nullptr), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(r.lines, 0u);
    std::free(out);
}

// A line not valid in the form stays as it is, byte for byte, and a
// callback that stops ends the repair with ECANCELED.
TEST_F(Repair, InvalidLinesKeptAndTheCallbackStops) {
    const std::string bad = "\xFF\xC3 broken\n";
    const repair_case &first = kCases[0];
    const repaired r = repair("UTF-8", bad + first.line + "\n");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, bad + first.want + "\n");
    EXPECT_EQ(r.counts.left, 1u);
    ASSERT_EQ(r.told.size(), 1u);
    EXPECT_EQ(r.told[0].first, 2u);

    char *out = nullptr;
    size_t len = 0;
    const std::string in = std::string(first.line) + "\n";
    errno = 0;
    EXPECT_EQ(icvkit_repair(
                  "UTF-8", in.data(), in.size(), &out, &len, nullptr,
                  [](uint64_t, size_t, void *) { return 1; }, nullptr),
              -1);
    EXPECT_EQ(errno, ECANCELED);
    std::free(out);
}

} // namespace
