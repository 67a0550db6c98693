// A conversion whose source changes from line to line: which source reads
// each line, where a line none reads stops it or meets the policy, the same
// result however the input is cut, and the sources a list refuses.

#include "host_support.h"

#include <algorithm>
#include <tuple>

using namespace host_test;

namespace {

const std::string module_dir = fs::path(ICVKIT_TEST_MODULE).parent_path().string();

std::string repeat(const std::string &unit, size_t n) {
    std::string s;
    s.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

// Lines in two sources, with what the first that reads each makes of it in
// the variable-width form of Unicode. 한글 in CP949 is C7 D1 B1 DB, and 81 41
// (U+AC02) is a cell EUC-KR lacks; FF is no lead in either.
struct mixed_text {
    std::string in, out;
    size_t unread_at = 0; // where the line neither reads begins
};

mixed_text mixed() {
    const std::string lines[][2] = {
        {"plain\n", "plain\n"},
        {"\xC7\xD1\xB1\xDB\x81\x41\r\n", "\xED\x95\x9C\xEA\xB8\x80\xEA\xB0\x82\r\n"},
        {"\xED\x95\x9C\xEA\xB8\x80\r\n", "\xED\x95\x9C\xEA\xB8\x80\r\n"},
        {repeat("\xC7\xD1", 5000) + "\n", repeat("\xED\x95\x9C", 5000) + "\n"},
        {"x\xFF\xFFy\n", "xy\n"}, // neither: what -c leaves
        {"end", "end"},
    };
    mixed_text m;
    for (const auto &l : lines) {
        if (l[0].starts_with("x\xFF")) m.unread_at = m.in.size();
        m.in += l[0];
        m.out += l[1];
    }
    return m;
}

struct outcome {
    std::string out;
    int rc_end = 0;
    icvkit_line_sources_result r{};
};

// Feeds `in` in pieces of `cut` bytes, then ends it.
outcome run(const std::string &from, const std::string &in, int flags, size_t cut) {
    outcome o;
    icvkit_line_sources *ls = icvkit_line_sources_open("UTF-8", from.c_str(), flags);
    EXPECT_NE(ls, nullptr) << icvkit_last_error();
    if (!ls) return o;
    int rc = 0;
    const char *text = nullptr;
    size_t len = 0;
    for (size_t at = 0; at < in.size() && rc == 0; at += cut) {
        rc =
            icvkit_line_sources_add(ls, in.data() + at, std::min(cut, in.size() - at), &text, &len);
        o.out.append(text, len);
    }
    if (rc == 0) {
        o.rc_end = icvkit_line_sources_end(ls, &text, &len);
        o.out.append(text, len);
    } else {
        o.rc_end = rc;
    }
    EXPECT_EQ(icvkit_line_sources_get_result(ls, &o.r), 0);
    icvkit_line_sources_close(ls);
    return o;
}

// What a comparison of two runs looks at.
auto key(const outcome &o) {
    const auto &r = o.r;
    return std::make_tuple(o.out, o.rc_end, r.lines[0], r.lines[1], r.unread, r.first_unread.offset,
                           r.first_unread.line, r.long_lines, r.stop, r.stop_at.offset,
                           r.stop_at.line, r.stop_at.line_start, r.counts.illegal_discarded,
                           r.counts.first_illegal_offset, r.first_illegal_at.offset,
                           r.first_illegal_at.line, r.first_illegal_at.line_start);
}

class LineSources : public host_env {
  protected:
    void SetUp() override {
        host_env::SetUp();
        ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    }
};

TEST_F(LineSources, EachLineGoesToTheFirstSourceThatReadsItAndNeitherStops) {
    const mixed_text m = mixed();
    const outcome o = run("UTF-8,CP949", m.in, 0, m.in.size());
    EXPECT_EQ(o.rc_end, -1);
    const auto &r = o.r;
    ASSERT_EQ(r.nsources, 2u);
    EXPECT_STREQ(r.sources[0], "UTF-8");
    EXPECT_STREQ(r.sources[1], "CP949");
    EXPECT_EQ(r.lines[0], 2u); // the first and the third line
    EXPECT_EQ(r.lines[1], 2u); // the second and the long one
    EXPECT_EQ(r.unread, 1u);
    EXPECT_EQ(r.first_unread.offset, m.unread_at);
    EXPECT_EQ(r.first_unread.line, 5u);
    // Stopped at the first FF, what came before it converted.
    EXPECT_EQ(r.stop, EILSEQ);
    EXPECT_EQ(r.stop_at.offset, m.unread_at + 1);
    EXPECT_EQ(r.stop_at.line, 5u);
    EXPECT_EQ(r.stop_at.offset - r.stop_at.line_start + 1, 2u);
    EXPECT_EQ(o.out, m.out.substr(0, m.out.find("xy\n") + 1));
    char where[96];
    icvkit_position_text(&r.stop_at, where, sizeof where);
    EXPECT_EQ(std::string(where),
              "position " + std::to_string(m.unread_at + 1) + " (line 5, byte column 2)");
    // Nothing more is taken after a stop.
    icvkit_line_sources *ls = icvkit_line_sources_open("UTF-8", "UTF-8,CP949", 0);
    ASSERT_NE(ls, nullptr);
    const char *text = nullptr;
    size_t len = 0;
    EXPECT_EQ(icvkit_line_sources_add(ls, "\xFF\n", 2, &text, &len), -1);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(icvkit_line_sources_add(ls, "ok\n", 3, &text, &len), -1);
    EXPECT_EQ(len, 0u);
    icvkit_line_sources_close(ls);
}

TEST_F(LineSources, TheLastSourcesPolicyTakesALineNoneReads) {
    const mixed_text m = mixed();
    const outcome o = run("UTF-8,CP949", m.in, CVF_ILLEGAL_DISCARD, m.in.size());
    EXPECT_EQ(o.rc_end, 0);
    EXPECT_EQ(o.out, m.out);
    const auto &r = o.r;
    EXPECT_EQ(r.stop, 0);
    EXPECT_EQ(r.lines[0], 3u); // "end" too
    EXPECT_EQ(r.lines[1], 2u);
    EXPECT_EQ(r.unread, 1u);
    EXPECT_EQ(r.counts.illegal_discarded, 2u);
    EXPECT_EQ(r.counts.first_illegal_offset, m.unread_at + 1);
    EXPECT_EQ(r.first_illegal_at.line, 5u);
    EXPECT_EQ(r.first_illegal_at.offset, m.unread_at + 1);
    EXPECT_EQ(r.tail_dropped, 0u);
}

TEST_F(LineSources, PiecesOfAnySizeGiveTheSameResult) {
    const mixed_text m = mixed();
    for (int flags : {0, CVF_ILLEGAL_DISCARD}) {
        const auto whole = key(run("UTF-8,CP949", m.in, flags, m.in.size()));
        for (size_t cut : {1, 3, 7, 4096})
            EXPECT_EQ(key(run("UTF-8,CP949", m.in, flags, cut)), whole)
                << "pieces of " << cut << ", flags " << flags;
    }
}

// Texts of random lines, where cuts fall inside characters, before and after
// CR and line feeds, and in lines none reads, under each policy.
TEST_F(LineSources, RandomTextsInRandomPiecesGiveTheSameResult) {
    const std::string pieces[] = {"ab", "\xC7\xD1", "\xED\x95\x9C", "\x81\x41", "\xFF",
                                  "\r", "\n",       "\n",           "\xC7",     "\xED\x95"};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 150; ++round) {
        std::string in;
        for (uint32_t k = next(40); k > 0; --k)
            in += pieces[next(std::size(pieces))];
        const int flags = round % 3 == 0   ? 0
                          : round % 3 == 1 ? CVF_ILLEGAL_DISCARD
                                           : CVF_ILLEGAL_REPLACE;
        const auto whole = key(run("UTF-8,CP949", in, flags, in.size() + 1));
        const size_t cut = 1 + next(9);
        EXPECT_EQ(key(run("UTF-8,CP949", in, flags, cut)), whole)
            << "round " << round << ", pieces of " << cut;
    }
}

TEST_F(LineSources, AnIncompleteCharacterAtTheEndStopsOrIsDropped) {
    const std::string in = "ok\n\xC7";
    for (size_t cut : {1, 4}) {
        const outcome stopped = run("UTF-8,CP949", in, 0, cut);
        EXPECT_EQ(stopped.rc_end, -1);
        EXPECT_EQ(stopped.r.stop, EINVAL);
        EXPECT_EQ(stopped.r.stop_at.offset, 3u);
        EXPECT_EQ(stopped.r.stop_at.line, 2u);
        EXPECT_EQ(stopped.out, "ok\n");
        const outcome dropped = run("UTF-8,CP949", in, CVF_ILLEGAL_DISCARD, cut);
        EXPECT_EQ(dropped.rc_end, 0);
        EXPECT_EQ(dropped.out, "ok\n");
        EXPECT_EQ(dropped.r.tail_dropped, 1u);
        EXPECT_EQ(dropped.r.tail_at.offset, 3u);
        EXPECT_EQ(dropped.r.tail_at.line, 2u);
    }
}

TEST_F(LineSources, ALineTooLongToHoldIsReadWithTheFirstSourceAlone) {
    const std::string a(ICVKIT_LINE_HELD_MAX + 100, 'a');
    // Read whole by the first source as it comes, then a held line again.
    const outcome read = run("UTF-8,CP949", a + "\n\xC7\xD1\n", 0, 256 * 1024);
    EXPECT_EQ(read.rc_end, 0);
    EXPECT_EQ(read.r.long_lines, 1u);
    EXPECT_EQ(read.r.lines[0], 0u);
    EXPECT_EQ(read.r.lines[1], 1u);
    EXPECT_EQ(read.out, a + "\n\xED\x95\x9C\n");
    // CP949 would read this one, but only the first source reads it.
    const outcome stopped = run("UTF-8,CP949", a + "\xC7\xD1\n", 0, 256 * 1024);
    EXPECT_EQ(stopped.r.stop, EILSEQ);
    EXPECT_EQ(stopped.r.stop_at.offset, a.size());
    EXPECT_EQ(stopped.r.stop_at.line, 1u);
    EXPECT_EQ(stopped.out, a);
}

TEST_F(LineSources, ListsWithSourcesWhoseLinesCannotBeToldApartAreRefused) {
    struct refusal {
        const char *to, *from;
        int err;
    } cases[] = {
        {"UTF-8", "UTF-8,UTF-16LE", EINVAL},
        {"UTF-8", "UTF-16,CP949", EINVAL},
        {"UTF-8", "CP949,UTF-32BE", EINVAL},
        {"UTF-8", "UCS-2,UTF-8", EINVAL},
        {"UTF-8", "UTF-8,,CP949", EINVAL},
        {"UTF-8", "UTF-8,NOT-A-NAME", EINVAL},
        {"UTF-8", "UTF-8,ISO-2022-KR", EINVAL},
        {"ISO-2022-KR", "UTF-8,CP949", EINVAL},
        {"UTF-8", "UTF-8,CP949,EUC-KR,JOHAB,UTF-8,CP949,EUC-KR,JOHAB,UTF-8", E2BIG},
    };
    for (const refusal &c : cases) {
        errno = 0;
        EXPECT_EQ(icvkit_line_sources_open(c.to, c.from, 0), nullptr) << c.from;
        EXPECT_EQ(errno, c.err) << c.from;
        EXPECT_STRNE(icvkit_last_error(), "") << c.from;
    }
    EXPECT_NE(std::string(icvkit_last_error()).find("more than 8"), std::string::npos);
    // The 16-bit and 32-bit targets are fine: only the sources' lines are cut.
    icvkit_line_sources *ls = icvkit_line_sources_open("UTF-16LE", "UTF-8,CP949", 0);
    ASSERT_NE(ls, nullptr) << icvkit_last_error();
    const char *text = nullptr;
    size_t len = 0;
    EXPECT_EQ(icvkit_line_sources_add(ls, "\xC7\xD1\n", 3, &text, &len), 0);
    EXPECT_EQ(std::string(text, len), std::string("\x5C\xD5\n\0", 4));
    icvkit_line_sources_close(ls);
}

} // namespace
