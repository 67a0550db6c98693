// What the host gives messages: the known name an unknown one most likely
// means, and where a byte of an input stands in lines.

#include "host_support.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

using namespace host_test;

namespace {

const std::string module_dir = fs::path(ICVKIT_TEST_MODULE).parent_path().string();

using HostSuggest = host_env;

TEST_F(HostSuggest, NamesCloseToAKnownSpellingSuggestItsEncoding) {
    struct {
        const char *name;
        const char *meant; // nullptr: no suggestion
    } cases[] = {
        {"euc.kr", "EUC-KR"},  // separators and case set aside
        {"EUC__KR", "EUC-KR"}, // separators dropped, not only swapped
        {"Utf8x", "UTF-8"},    // one character added to an alias
        {"UTF-", "UTF-8"},     // one dropped
        {"uhx", "CP949"},      // one changed in an alias
        {"EUC-RK", "EUC-KR"},  // two neighbours swapped
        {"UTF-8", "UTF-8"},    // a known name suggests itself
        {"EUC-JP", nullptr},   // two changes away
        {"UCS-2XE", nullptr},  // as close to UCS-2LE as to UCS-2BE: no guess
        {"-._", nullptr},      // nothing left once loosened
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const icvkit_encoding *e = icvkit_suggest_encoding(c.name);
        if (c.meant) {
            ASSERT_NE(e, nullptr) << c.name;
            EXPECT_STREQ(e->name, c.meant) << c.name;
        } else {
            EXPECT_EQ(e, nullptr) << c.name << " suggested " << e->name;
        }
    }
    EXPECT_EQ(icvkit_suggest_encoding(nullptr), nullptr);
}

TEST_F(HostSuggest, EverySpellingVariedSuggestsItsOwnEncodingOrNone) {
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i) {
        std::vector<std::string> all = {e->name};
        for (const char *const *a = e->aliases; *a; ++a)
            all.push_back(*a);
        for (const std::string &s : all) {
            // Lower case with '.' for each '-': set aside, so exactly it.
            std::string loose = s;
            for (char &c : loose)
                c = c == '-' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(icvkit_suggest_encoding(loose.c_str()), e) << loose;
            // One edit away: this encoding, or none when another is as close,
            // never another one.
            std::string added = s, changed = s;
            added.push_back('Q');
            changed[0] = 'Q';
            for (const std::string &edited : {added, s.substr(1), changed}) {
                const icvkit_encoding *got = icvkit_suggest_encoding(edited.c_str());
                EXPECT_TRUE(got == e || got == nullptr)
                    << edited << " suggested " << got->name << ", not " << e->name;
            }
        }
    }
}

// The line feed of each encoding is what its module writes for U+000A:
// a Unicode form's from a legacy source, a legacy encoding's from the
// variable-width Unicode form.
TEST_F(HostSuggest, LineFeedIsWhatTheModulesWriteForU000A) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    const char *legacy = icvkit_default_encoding(ICVKIT_ROLE_DEFAULT_FROM);
    const char *unicode = nullptr;
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i)
        if ((e->roles & ICVKIT_ROLE_UNICODE) && !*e->family &&
            !(e->roles & ICVKIT_ROLE_SOURCE_ONLY))
            unicode = e->name;
    ASSERT_NE(legacy, nullptr);
    ASSERT_NE(unicode, nullptr);
    char unicode_lf[8];
    size_t in = 1, out = sizeof unicode_lf;
    ASSERT_NE(icvkit_iconvstr(unicode, legacy, "\n", &in, unicode_lf, &out, 0), ICV_FAILURE)
        << icvkit_last_error();
    const std::string from_unicode(unicode_lf, sizeof unicode_lf - out);

    size_t checked = 0;
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i) {
        const bool is_unicode = e->roles & ICVKIT_ROLE_UNICODE;
        const std::string src = is_unicode ? "\n" : from_unicode;
        char buf[8];
        size_t left = src.size(), room = sizeof buf;
        if (icvkit_iconvstr(e->name, is_unicode ? legacy : unicode, src.data(), &left, buf, &room,
                            0) == ICV_FAILURE)
            continue; // no module for it here
        size_t len = 0;
        const char *lf = icvkit_line_feed(e, &len);
        ASSERT_NE(lf, nullptr) << e->name;
        std::string written(buf, sizeof buf - room);
        // A stateful encoding's text begins with what sets its state up (the
        // designator); the line feed is what follows.
        if (e->roles & ICVKIT_ROLE_STATEFUL)
            written.erase(0, written.size() - std::min(len, written.size()));
        EXPECT_EQ(std::string(lf, len), written) << e->name;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
    size_t len = 7;
    EXPECT_EQ(icvkit_line_feed(nullptr, &len), nullptr);
    EXPECT_EQ(len, 0u);
}

struct where {
    uint64_t line, line_start;
};

// Lines counted plainly, after each prefix of the text: a line feed of w
// bytes ends a line where it begins at a multiple of w.
std::vector<where> count_plainly(const std::string &text, const std::string &lf) {
    std::vector<where> at(text.size() + 1, where{1, 0});
    where w{1, 0};
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t begin = i + 1 - (i + 1) % lf.size(); // a unit ends at i + 1
        if ((i + 1) % lf.size() == 0 && text.compare(begin - lf.size(), lf.size(), lf) == 0)
            w = {w.line + 1, i + 1};
        at[i + 1] = w;
    }
    return at;
}

icvkit_lines started(const char *encoding) {
    icvkit_lines l;
    EXPECT_EQ(icvkit_lines_start(&l, encoding), 0);
    return l;
}

TEST_F(HostSuggest, LinesCountInPiecesOfAnySizeAsInOne) {
    // Text full of the line feed's bytes in every place: LF itself, 0x0A as
    // the other byte of a unit, and units that a piece's end cuts.
    std::mt19937 rng(20261221);
    const char pieces[] = {'\n', '\0', 'A', '\r', '\xB0'};
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i) {
        size_t lf_len = 0;
        const char *lf = icvkit_line_feed(e, &lf_len);
        const std::string feed(lf, lf_len);
        for (size_t size : {0u, 1u, 15u, 17u, 4079u, 4080u, 4081u, 9000u, 70000u}) {
            std::string text;
            for (size_t k = 0; k < size; ++k)
                text += pieces[rng() % sizeof pieces];
            const std::vector<where> expect = count_plainly(text, feed);

            icvkit_lines whole = started(e->name);
            icvkit_lines_add(&whole, text.data(), text.size());
            EXPECT_EQ(whole.offset, text.size());
            EXPECT_EQ(whole.line, expect.back().line) << e->name << " " << size;
            EXPECT_EQ(whole.line_start, expect.back().line_start) << e->name << " " << size;

            icvkit_lines cut = started(e->name);
            for (size_t at = 0; at < text.size();) {
                size_t n = std::min<size_t>(1 + rng() % 7, text.size() - at);
                icvkit_lines_add(&cut, text.data() + at, n);
                at += n;
                ASSERT_EQ(cut.line, expect[at].line) << e->name << " " << size << " at " << at;
                ASSERT_EQ(cut.line_start, expect[at].line_start) << e->name << " at " << at;
            }
        }
    }
}

TEST_F(HostSuggest, PositionTextGivesLineAndByteColumn) {
    const char *first_row = icvkit_encoding_at(0)->name;
    struct {
        std::string text;
        const char *expect;
    } cases[] = {
        {"", "position 0 (line 1, byte column 1)"},
        {"abc", "position 3 (line 1, byte column 4)"},
        {"ab\ncd\r\nxy", "position 9 (line 3, byte column 3)"}, // CR is a byte of the line
        {"ab\n", "position 3 (line 2, byte column 1)"},
    };
    for (const auto &c : cases) {
        icvkit_lines l = started(first_row);
        icvkit_lines_add(&l, c.text.data(), c.text.size());
        char text[96];
        const int n = icvkit_position_text(&l, text, sizeof text);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expect)));
        EXPECT_STREQ(text, c.expect);
    }
    icvkit_lines l = started(first_row);
    char small[9];
    // As snprintf: the length of the whole text.
    EXPECT_EQ(icvkit_position_text(&l, small, sizeof small),
              static_cast<int>(std::strlen(cases[0].expect)));
    EXPECT_STREQ(small, "position");
    EXPECT_EQ(icvkit_position_text(nullptr, small, sizeof small), -1);
    EXPECT_EQ(icvkit_lines_start(&l, nullptr), -1);
    // A name the table does not know counts 0x0A bytes.
    l = started("NO-SUCH-CODE");
    icvkit_lines_add(&l, "a\nb", 3);
    EXPECT_EQ(l.line, 2u);
}

} // namespace
