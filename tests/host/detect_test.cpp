// icvkit_detect and icvkit_hint: byte cases, the corpus and its twin in the
// variable-width Unicode form, and every cell of the two-byte tables.

#include "host_support.h"

#include "icvkit/host.hpp"

// The mark rule itself, to try it on a table of the test's own.
#include "../../host/internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace host_test;

namespace {

const std::string corpus = ICVKIT_TEST_CORPUS;
const std::string module_dir = fs::path(ICVKIT_TEST_MODULE).parent_path().string();

std::string name_of(const icvkit_encoding *e) {
    return e ? e->name : "-";
}

// The row of the names table an encoding is.
size_t row_index(const char *name) {
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i)
        if (std::string(e->name) == name) return i;
    ADD_FAILURE() << name;
    return 0;
}

// The answer in one word: the encoding, ASCII or none.
std::string answer(const icvkit_detection &d) {
    if (d.by == ICVKIT_BY_ASCII) return "ASCII";
    return d.encoding ? d.encoding->name : "none";
}

std::string read_all(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

struct detect_case {
    const char *what;
    std::string bytes;
    bool whole;
    unsigned by;
    const char *answer;
    const char *also;     // "-" for none
    size_t offset;        // for none
    const char *furthest; // for none
};

TEST(Detect, ByteCases) {
    const std::string ga = "\xEA\xB0\x80", na = "\xEB\x82\x98"; // 가 나
    const detect_case cases[] = {
        {"mark EF BB BF",
         "\xEF\xBB\xBF"
         "abc",
         true, ICVKIT_BY_MARK, "UTF-8", "-", 0, "-"},
        {"mark FF FE",
         std::string("\xFF\xFE"
                     "A\0",
                     4),
         true, ICVKIT_BY_MARK, "UTF-16LE", "-", 0, "-"},
        {"mark FE FF", std::string("\xFE\xFF\0A", 4), true, ICVKIT_BY_MARK, "UTF-16BE", "-", 0,
         "-"},
        {"a mark decides even over cells", "\xFF\xFE\xB0\xA1", true, ICVKIT_BY_MARK, "UTF-16LE",
         "-", 0, "-"},
        {"code units without a mark", std::string("A\0B\0", 4), true, ICVKIT_BY_ASCII, "ASCII", "-",
         0, "-"},
        {"ASCII only", "Hello, world\n", true, ICVKIT_BY_ASCII, "ASCII", "-", 0, "-"},
        {"empty", "", true, ICVKIT_BY_ASCII, "ASCII", "-", 0, "-"},
        {"UTF-8 Hangul", "x " + ga + na + " \xF0\x9F\x98\x80", true, ICVKIT_BY_RULE, "UTF-8", "-",
         0, "-"},
        // 조조 reads as three KS X 1001 cells too: the Unicode form comes first.
        {"UTF-8 that is also EUC-KR", "\xEC\xA1\xB0\xEC\xA1\xB0", true, ICVKIT_BY_RULE, "UTF-8",
         "-", 0, "-"},
        {"UTF-8 cut at the end of a partial buffer", ga + "\xEB\x82", false, ICVKIT_BY_RULE,
         "UTF-8", "-", 0, "-"},
        {"the same as whole input", ga + "\xEB\x82", true, ICVKIT_BY_NOTHING, "none", "-", 3,
         "UTF-8"},
        {"overlong", "a\xE0\x80\xAF", true, ICVKIT_BY_NOTHING, "none", "-", 1, "UTF-8"},
        // U+0080 first: JOHAB reads ED A0 as a Hanja cell, but not C2 80.
        {"surrogate",
         "a\xC2\x80"
         "b\xED\xA0\x80",
         true, ICVKIT_BY_NOTHING, "none", "-", 4, "UTF-8"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", true, ICVKIT_BY_NOTHING, "none", "-", 0, "UTF-8"},
        {"KS X 1001 text", "\xB0\xA1 \xB3\xAA\xA1\xA1\xCA\xA1", true, ICVKIT_BY_RULE, "EUC-KR",
         "CP949", 0, "-"},
        {"CP949 extension syllable 8C 63", "\xB0\xA1\x8C\x63 \xB3\xAA", true, ICVKIT_BY_RULE,
         "CP949", "-", 0, "-"},
        {"CP949 extension with a trail below 0x80", "\x81\x41", true, ICVKIT_BY_RULE, "CP949", "-",
         0, "-"},
        {"user-defined cells", "\xB0\xA1\xC9\xA1\xFE\xFE", true, ICVKIT_BY_RULE, "EUC-KR", "-", 0,
         "-"},
        {"the five syllables of row C9", "\xC9\xFA\xC9\xFE", true, ICVKIT_BY_RULE, "EUC-KR", "-", 0,
         "-"},
        {"lone lead at the end of a partial buffer", "\xB0\xA1\xB0", false, ICVKIT_BY_RULE,
         "EUC-KR", "CP949", 0, "-"},
        {"the same as whole input", "\xB0\xA1\xB0", true, ICVKIT_BY_NOTHING, "none", "-", 2,
         "EUC-KR"},
        {"user-defined and extension cells", "\xFE\xA1\x8C\x63", true, ICVKIT_BY_NOTHING, "none",
         "-", 2, "EUC-KR"},
        {"fits nothing", "ab\xB0\xA1\x80\x41", true, ICVKIT_BY_NOTHING, "none", "-", 4, "EUC-KR"},
        {"UTF-8 got furthest", "abc" + ga + "\xFF", true, ICVKIT_BY_NOTHING, "none", "-", 6,
         "UTF-8"},
        {"CP949 got furthest", "\x8C\x63\xFA\xA1\xC9\xA1", true, ICVKIT_BY_NOTHING, "none", "-", 4,
         "CP949"},
        // JOHAB, tried after the other two: symbols and Hanja with trails
        // below 0x80, syllables, its user-defined area.
        {"JOHAB symbols, Hanja and syllables", "\xD9\x31 \xE0\x31\x88\x61\xD3\xBD", true,
         ICVKIT_BY_RULE, "JOHAB", "-", 0, "-"},
        {"JOHAB user-defined cells", "\x88\x61\xD8\x31\xD8\xFE", true, ICVKIT_BY_RULE, "JOHAB", "-",
         0, "-"},
        {"JOHAB text that CP949 reads too", "\x8C\x63\x88\x61", true, ICVKIT_BY_RULE, "CP949", "-",
         0, "-"},
        {"JOHAB got furthest", "\x88\x61\xD9\x31\xD9\x7F", true, ICVKIT_BY_NOTHING, "none", "-", 4,
         "JOHAB"},
    };
    for (const detect_case &c : cases) {
        SCOPED_TRACE(c.what);
        icvkit_detection d = icvkit::detect(c.bytes, c.whole);
        EXPECT_EQ(d.by, c.by) << d.reason;
        EXPECT_EQ(answer(d), c.answer) << d.reason;
        EXPECT_EQ(name_of(d.also), c.also) << d.reason;
        EXPECT_EQ(name_of(d.furthest), c.furthest) << d.reason;
        if (c.by == ICVKIT_BY_NOTHING) {
            EXPECT_EQ(d.offset, c.offset) << d.reason;
            EXPECT_NE(std::string(d.reason).find("offset " + std::to_string(c.offset)),
                      std::string::npos)
                << d.reason;
        }
        EXPECT_NE(d.reason[0], '\0');
    }
}

// Seven-bit text with the designator that reads whole is ISO-2022-KR,
// tried before the ASCII rule; anything its reader refuses leaves it ASCII
// (or whatever reads its high bytes).
TEST(Detect, SevenBitTextWithTheDesignator) {
    const std::string des = "\x1B$)C";
    const struct {
        const char *what;
        std::string bytes;
        bool whole;
        const char *answer;
    } cases[] = {
        {"mail with a cell", des + "\n\x0E\x30\x21\x0F text\n", true, "ISO-2022-KR"},
        {"the designator alone", "a" + des, true, "ISO-2022-KR"},
        {"SO state ended by a line feed", des + "\x0E\x30\x21\nb", true, "ISO-2022-KR"},
        {"user-defined and five-syllable cells", des + "\x0E\x49\x21\x49\x7A\x7E\x7E", true,
         "ISO-2022-KR"},
        {"no designator", "\x0E\x30\x21\x0F", true, "ASCII"},
        {"SO before the designator", "\x0E\x30\x21\x0F" + des, true, "ASCII"},
        {"a space in SO state", des + "\x0E\x30\x21 \x0F", true, "ASCII"},
        {"a cell without a value", des + "\x0E\x22\x68\x0F", true, "ASCII"},
        {"another escape", des + "\x1B(B", true, "ASCII"},
        {"a pair cut at the end of a partial buffer", des + "\x0E\x30", false, "ISO-2022-KR"},
        {"the same as whole input", des + "\x0E\x30", true, "ASCII"},
        {"the designator cut, partial", "a\x1B$)", false, "ASCII"},
        {"a byte from 0x80", des + "\xB0\xA1", true, "EUC-KR"},
    };
    for (const auto &c : cases) {
        const icvkit_detection d = icvkit::detect(c.bytes, c.whole);
        EXPECT_EQ(answer(d), c.answer) << c.what << ": " << d.reason;
    }
    // Where its rule stops, for hints: at the byte it cannot read.
    icvkit_detector *det = icvkit_detector_new();
    ASSERT_NE(det, nullptr);
    const std::string text = des + "\x0E\x30\x21\x7F";
    ASSERT_EQ(icvkit_detector_feed(det, text.data(), text.size()), 0);
    EXPECT_EQ(icvkit_detector_stop(det, row_index("ISO-2022-KR")), 7u);
    icvkit_detector_free(det);
}

TEST(Detect, ValidSaysWhichCandidatesReadItAll) {
    auto bit = [](const char *name) { return 1ul << row_index(name); };
    const unsigned long korean = bit("EUC-KR") | bit("CP949") | bit("JOHAB");
    EXPECT_EQ(icvkit::detect("plain").valid, bit("UTF-8") | korean);
    EXPECT_EQ(icvkit::detect("\xEC\xA1\xB0\xEC\xA1\xB0").valid, bit("UTF-8") | korean);
    EXPECT_EQ(icvkit::detect("\xB0\xA1\x8C\x63").valid, bit("CP949") | bit("JOHAB"));
    EXPECT_EQ(icvkit::detect("\xD9\x31").valid, bit("JOHAB"));
    EXPECT_EQ(icvkit::detect(std::string("\xFE\xFF\x00\x41", 4)).valid, bit("UTF-16BE"));
}

TEST(Detect, RefusesNullArguments) {
    icvkit_detection d;
    errno = 0;
    EXPECT_EQ(icvkit_detect("ab", 2, 1, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(icvkit_detect(nullptr, 2, 1, &d), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(icvkit_detect(nullptr, 0, 1, &d), 0);
    EXPECT_EQ(d.by, ICVKIT_BY_ASCII);
}

// Each cell of each two-byte table on its own (and after a cell of the
// other): the bitmaps built from the tables hold exactly those cells.
TEST(Detect, EveryCellOfTheTwoByteTables) {
    const icvkit_encoding *euc = icvkit_find_encoding("EUC-KR");
    const icvkit_encoding *cp = icvkit_find_encoding("CP949");
    ASSERT_TRUE(euc && cp && euc->cells && cp->cells);
    auto in_user_rows = [&](unsigned code) {
        for (const unsigned int(*r)[2] = euc->user_cells; (*r)[0]; ++r)
            if (code >= (*r)[0] && code <= (*r)[1]) return true;
        return false;
    };
    // After 가, whose first byte no text of the variable-width form begins
    // with (C2 A1 alone would be that too).
    auto text = [](unsigned code) {
        return std::string{'\xB0', '\xA1', static_cast<char>(code >> 8),
                           static_cast<char>(code & 0xFF)};
    };
    size_t user = 0;
    for (size_t i = 0; i < euc->ncells; ++i) {
        unsigned code = euc->cells[i][0];
        icvkit_detection d = icvkit::detect(text(code));
        ASSERT_EQ(answer(d), "EUC-KR") << std::hex << code;
        ASSERT_EQ(name_of(d.also), in_user_rows(code) ? "-" : "CP949") << std::hex << code;
        user += in_user_rows(code);
    }
    EXPECT_EQ(user, 5u); // 0xC9FA-0xC9FE
    for (unsigned lead : {0xC9u, 0xFEu})
        for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
            icvkit_detection d = icvkit::detect(text(lead << 8 | trail));
            ASSERT_EQ(answer(d), "EUC-KR") << std::hex << lead << trail;
            ASSERT_EQ(d.also, nullptr);
        }
    EXPECT_EQ(cp->ncells, 17048u);
    for (size_t i = 0; i < cp->ncells; ++i) {
        unsigned code = cp->cells[i][0];
        icvkit_detection d = icvkit::detect("\x81\x41" + text(code).substr(2));
        ASSERT_EQ(answer(d), "CP949") << std::hex << code;
    }
    // JOHAB's cells after one that only JOHAB maps, and its user-defined
    // area.
    const icvkit_encoding *johab = icvkit_find_encoding("JOHAB");
    ASSERT_TRUE(johab && johab->cells && johab->user_cells);
    EXPECT_EQ(johab->ncells, 17048u);
    for (size_t i = 0; i < johab->ncells; ++i) {
        unsigned code = johab->cells[i][0];
        icvkit_detection d = icvkit::detect("\xD9\x31" + text(code).substr(2));
        ASSERT_EQ(answer(d), "JOHAB") << std::hex << code;
    }
    for (unsigned trail = 0x31; trail <= 0xFE; ++trail) {
        const bool in_area = trail <= 0x7E || trail >= 0x91;
        icvkit_detection d = icvkit::detect("\xD9\x31" + text(0xD800 | trail).substr(2));
        ASSERT_EQ(answer(d), in_area ? "JOHAB" : "none") << std::hex << trail;
    }
    // Neighbours of the cells: a trail past the ranges fits no table. C6 53,
    // past CP949's last cell, is a JOHAB syllable.
    for (const char *bad : {"\x81\x40", "\xA1\xFF", "\xFF\xA1", "\x80\xA1", "\x88\x40", "\xD4\x41",
                            "\xD9\x7F", "\xF9\x90"})
        EXPECT_EQ(answer(icvkit::detect(bad)), "none") << bad;
    EXPECT_EQ(answer(icvkit::detect("\xC6\x53")), "JOHAB");
}

// Texts longer than the blocks the detector reads: a cell that one or both
// candidates do not map is found at every offset, however runs of cells,
// ASCII bytes and cells with a trail below 0x80 fall across the blocks.
TEST(Detect, MisfitCellAtEveryOffsetOfALongText) {
    const std::string pieces[] = {"\xB0\xA1",
                                  "a",
                                  "\xB3\xAA\xB0\xA1\xCA\xA1",
                                  " ",
                                  "\xC8\xFE",
                                  "xy",
                                  "\xA1\xA1\xA1\xA1\xA1\xA1\xA1\xA1\xA1\xA1\xA1\xA1"};
    // Cells only, and with a CP949 cell whose trail is a letter.
    for (const std::string extra : {"", "\x81\x41"}) {
        SCOPED_TRACE(extra.empty() ? "KS X 1001 cells" : "with 81 41");
        std::string text;
        std::vector<size_t> starts; // where each cell or ASCII byte begins
        for (size_t n = 0; text.size() < 300; ++n) {
            const std::string &piece = pieces[(n * 5 + n / 7) % std::size(pieces)];
            for (size_t i = 0; i < piece.size();
                 i += static_cast<unsigned char>(piece[i]) < 0x80 ? 1 : 2)
                starts.push_back(text.size() + i);
            text += piece;
            if (!extra.empty() && n % 3 == 0) {
                starts.push_back(text.size());
                text += extra;
            }
        }
        const std::string base = extra.empty() ? "EUC-KR" : "CP949";
        ASSERT_EQ(answer(icvkit::detect(text)), base) << icvkit::detect(text).reason;
        // Up to here the first candidate tried (or EUC-KR, at 81 41) stops as
        // early, and gets named as furthest.
        const size_t tie = extra.empty() ? 0 : text.find(extra);
        for (size_t k : starts) {
            SCOPED_TRACE("offset " + std::to_string(k));
            auto with = [&](const char *cell) { return text.substr(0, k) + cell + text.substr(k); };
            icvkit_detection d = icvkit::detect(with("\xFF\xA1"));
            EXPECT_EQ(answer(d), "none") << d.reason;
            EXPECT_EQ(d.offset, k) << d.reason;
            if (k > tie) {
                EXPECT_EQ(name_of(d.furthest), extra.empty() ? "EUC-KR" : "CP949") << d.reason;
            }
            if (extra.empty()) {
                const std::string at = "stops at offset " + std::to_string(k) + ")";
                d = icvkit::detect(with("\xC9\xA1")); // user-defined: EUC-KR alone
                EXPECT_EQ(answer(d), "EUC-KR") << d.reason;
                EXPECT_EQ(d.also, nullptr) << d.reason;
                EXPECT_NE(std::string(d.reason).find("CP949 does not read it all (" + at),
                          std::string::npos)
                    << d.reason;
                d = icvkit::detect(with("\x8C\x63")); // an extension syllable: CP949 alone
                EXPECT_EQ(answer(d), "CP949") << d.reason;
                if (k > tie) {
                    EXPECT_NE(std::string(d.reason).find("not EUC-KR (" + at), std::string::npos)
                        << d.reason;
                }
                // A lone lead byte at the end: a start, not the whole input.
                if (static_cast<unsigned char>(text[k]) >= 0x80) {
                    EXPECT_EQ(answer(icvkit::detect(text.substr(0, k + 1), false)), "EUC-KR");
                    d = icvkit::detect(text.substr(0, k + 1), true);
                    EXPECT_EQ(answer(d), "none");
                    EXPECT_EQ(d.offset, k);
                }
            }
        }
    }
}

// The same for the variable-width form: each kind of fault at every offset
// of a long text is found there, and a character cut by the end counts only
// in a partial buffer. The text starts with U+0080, no cell of either
// two-byte table, so the form is the candidate that gets furthest.
TEST(Detect, MisfitSequenceAtEveryOffsetOfALongUtf8Text) {
    const std::string pieces[] = {"a",
                                  "\xC3\xA9",
                                  "\xEA\xB0\x80",
                                  "  ",
                                  "\xED\x9E\xA3",
                                  "\xE0\xA0\x80",
                                  "\xF0\x9F\x98\x80",
                                  "\xF4\x8F\xBF\xBF",
                                  "\xEF\xBF\xBD"};
    std::string text = "\xC2\x80";
    std::vector<size_t> starts;
    for (size_t n = 0; text.size() < 300; ++n) {
        starts.push_back(text.size());
        text += pieces[(n * 5 + n / 7) % std::size(pieces)];
    }
    ASSERT_EQ(answer(icvkit::detect(text)), "UTF-8");
    const char *faults[] = {"\x80",
                            "\xC0\x80",
                            "\xC1\xBF",
                            "\xE0\x9F\xBF",
                            "\xED\xA0\x80",
                            "\xF0\x8F\xBF\xBF",
                            "\xF4\x90\x80\x80",
                            "\xF5",
                            "\xF5\x80\x80\x80",
                            "\xFF",
                            "\xE1\x80",
                            "\xF1\x80\x80",
                            "\xC3"};
    for (size_t k : starts) {
        SCOPED_TRACE("offset " + std::to_string(k));
        for (const char *fault : faults) {
            icvkit_detection d = icvkit::detect(text.substr(0, k) + fault + text.substr(k));
            EXPECT_EQ(answer(d), "none") << d.reason;
            EXPECT_EQ(d.offset, k) << d.reason;
            EXPECT_EQ(name_of(d.furthest), "UTF-8") << d.reason;
        }
        if (static_cast<unsigned char>(text[k]) >= 0xC0) {
            EXPECT_EQ(answer(icvkit::detect(text.substr(0, k + 1), false)), "UTF-8");
            icvkit_detection d = icvkit::detect(text.substr(0, k + 1), true);
            EXPECT_EQ(answer(d), "none");
            EXPECT_EQ(d.offset, k);
        }
    }
}

TEST(Detect, CorpusAndItsUtf8Twin) {
    if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    std::string text = read_all(corpus);
    ASSERT_GT(text.size(), 1000u);
    icvkit_detection d = icvkit::detect(text);
    EXPECT_EQ(answer(d), "EUC-KR") << d.reason;
    EXPECT_EQ(name_of(d.also), "CP949") << d.reason;
    // Its start, cut anywhere (inside a cell too), is still EUC-KR.
    for (size_t cut : {1001u, 1002u, 4097u})
        EXPECT_EQ(answer(icvkit::detect(std::string_view(text).substr(0, cut), false)), "EUC-KR");

    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    icvkit::conversion twin = icvkit::convert("UTF-8", "EUC-KR", text);
    icvkit_set_module_path(nullptr);
    ASSERT_TRUE(twin) << twin.error << " at " << twin.position;
    d = icvkit::detect(twin.output);
    EXPECT_EQ(answer(d), "UTF-8") << d.reason;
    // Cut inside a character, as a partial buffer; as the whole input, none.
    std::string_view head(twin.output);
    size_t cut = 5000;
    while ((static_cast<unsigned char>(head[cut]) & 0xC0) != 0x80)
        ++cut;
    EXPECT_EQ(answer(icvkit::detect(head.substr(0, cut), false)), "UTF-8");
    EXPECT_EQ(answer(icvkit::detect(head.substr(0, cut), true)), "none");
}

std::string describe(const icvkit_detection &d) {
    return std::to_string(d.by) + " " + answer(d) + " also " + name_of(d.also) + " valid " +
           std::to_string(d.valid) + " furthest " + name_of(d.furthest) + " at " +
           std::to_string(d.offset) + ": " + d.reason;
}

// Every row's stop after the bytes were fed in pieces of `piece` bytes
// (0: at once), and the answer with the end judged both ways.
struct fed_result {
    std::string whole, start;
    std::vector<uint64_t> stops;
    bool operator==(const fed_result &) const = default;
};

fed_result feed_in_pieces(std::string_view text, size_t piece) {
    icvkit_detector *det = icvkit_detector_new();
    EXPECT_NE(det, nullptr);
    fed_result r;
    if (!det) return r;
    for (size_t at = 0; at < text.size() || (at == 0 && text.empty());) {
        size_t n = piece ? std::min(piece, text.size() - at) : text.size();
        EXPECT_EQ(icvkit_detector_feed(det, text.data() + at, n), 0);
        at += n;
        if (n == 0) break;
    }
    EXPECT_EQ(icvkit_detector_size(det), text.size());
    icvkit_detection d;
    EXPECT_EQ(icvkit_detector_result(det, 1, &d), 0);
    r.whole = describe(d);
    EXPECT_EQ(icvkit_detector_result(det, 0, &d), 0);
    r.start = describe(d);
    for (size_t i = 0; icvkit_encoding_at(i); ++i)
        r.stops.push_back(icvkit_detector_stop(det, i));
    icvkit_detector_free(det);
    return r;
}

// Fed in pieces, the detector sees the bytes as one run: a character or a
// cell cut between two pieces, a fault right after a cut, a mark cut in
// two, all give the answer, the reason and the stops of the whole buffer.
TEST(Detector, PiecesGiveTheAnswerOfTheWholeBuffer) {
    std::vector<std::string> texts = {"",
                                      "plain",
                                      "\xEF\xBB\xBF"
                                      "abc",
                                      std::string("\xFF\xFE"
                                                  "A\0",
                                                  4),
                                      "x \xEA\xB0\x80\xEB\x82\x98 \xF0\x9F\x98\x80",
                                      "\xEA\xB0\x80\xEB\x82",
                                      "a\xE0\x80\xAF",
                                      "ab\xED\xA0\x80",
                                      "\xF4\x90\x80\x80",
                                      "\xE1\x80"
                                      "A",
                                      "\xB0\xA1 \xB3\xAA\xA1\xA1\xCA\xA1",
                                      "\xB0\xA1\x8C\x63 \xB3\xAA",
                                      "\x81\x41",
                                      "\xB0\xA1\xC9\xA1\xFE\xFE",
                                      "\xB0\xA1\xB0",
                                      "\xFE\xA1\x8C\x63",
                                      "ab\xB0\xA1\x80\x41",
                                      "abc\xEA\xB0\x80\xFF",
                                      "\x8C\x63\xB0\xA1\xC9\xA1",
                                      "\xB0\xA1\xA1",
                                      "\xC9",
                                      "a\x1B$)C\x0E\x30\x21\x31\x22\x0F\n",
                                      "\x1B$)C\x0E\x30\x21\x1B$)",
                                      "\x1B$)C\x0E\x30\x21\x30",
                                      "\x1B$)C\x0E\x30 "};
    // Long texts of each kind, with faults of each kind at offsets that fall
    // on all sides of the pieces' edges.
    std::string korean, unicode = "\xC2\x80";
    for (size_t n = 0; korean.size() < 9000; ++n)
        korean += n % 5 == 0 ? "a " : n % 3 == 0 ? "\x81\x41" : "\xB0\xA1\xB3\xAA";
    for (size_t n = 0; unicode.size() < 9000; ++n)
        unicode += n % 4 == 0 ? "b" : n % 3 == 0 ? "\xF0\x9F\x98\x80" : "\xEA\xB0\x80";
    for (size_t at : {0u, 1u, 2u, 3u, 4095u, 4096u, 4097u, 8190u}) {
        for (const char *fault : {"\xFF\xA1", "\xC9\xA1", "\x8C\x63", "\xB0"})
            texts.push_back(korean.substr(0, at) + fault + korean.substr(at));
        for (const char *fault : {"\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                  "\xE1\x80", "\xF1\x80\x80"})
            texts.push_back(unicode.substr(0, at) + fault + unicode.substr(at));
        texts.push_back(korean.substr(0, at));
        texts.push_back(unicode.substr(0, at));
    }
    if (fs::exists(corpus)) texts.push_back(read_all(corpus).substr(0, 20000));
    for (const std::string &text : texts) {
        SCOPED_TRACE(testing::PrintToString(text.substr(0, 40)) + " of " +
                     std::to_string(text.size()) + " bytes");
        // At once, as icvkit_detect answers.
        const fed_result once = feed_in_pieces(text, 0);
        EXPECT_EQ(once.whole, describe(icvkit::detect(text, true)));
        EXPECT_EQ(once.start, describe(icvkit::detect(text, false)));
        for (size_t piece : {1u, 3u, 7u, 4096u})
            EXPECT_EQ(feed_in_pieces(text, piece), once) << "pieces of " << piece;
    }
}

// A stop is where that candidate's rule stops, the same as the offset the
// whole-buffer answer gives for the candidate that got furthest.
TEST(Detector, StopsAreEachRulesOwn) {
    auto row = row_index;
    // 가 in KS X 1001, an extension syllable, then a user-defined cell.
    const std::string text = "ab\xB0\xA1\x8C\x63 \xC9\xA1";
    icvkit_detector *det = icvkit_detector_new();
    ASSERT_NE(det, nullptr);
    ASSERT_EQ(icvkit_detector_feed(det, text.data(), 3), 0); // cut inside B0 A1
    EXPECT_EQ(icvkit_detector_stop(det, row("UTF-8")), 2u);
    EXPECT_EQ(icvkit_detector_stop(det, row("EUC-KR")), UINT64_MAX);
    EXPECT_EQ(icvkit_detector_stop(det, row("CP949")), UINT64_MAX);
    // Cut inside 8C 63: no EUC-KR cell begins with 8C.
    ASSERT_EQ(icvkit_detector_feed(det, text.data() + 3, 2), 0);
    EXPECT_EQ(icvkit_detector_stop(det, row("EUC-KR")), 4u);
    EXPECT_EQ(icvkit_detector_stop(det, row("CP949")), UINT64_MAX);
    ASSERT_EQ(icvkit_detector_feed(det, text.data() + 5, text.size() - 5), 0);
    EXPECT_EQ(icvkit_detector_stop(det, row("EUC-KR")), 4u);
    EXPECT_EQ(icvkit_detector_stop(det, row("CP949")), 7u);
    EXPECT_EQ(icvkit_detector_stop(det, row("UCS-2LE")), 0u); // no rule
    EXPECT_EQ(icvkit_detector_stop(det, 1000), 0u);
    icvkit_detection d;
    ASSERT_EQ(icvkit_detector_result(det, 1, &d), 0);
    // JOHAB, tried last, reads every pair of bytes here as a syllable.
    EXPECT_EQ(icvkit_detector_stop(det, row("JOHAB")), UINT64_MAX);
    EXPECT_EQ(answer(d), "JOHAB");
    icvkit_detector_free(det);

    errno = 0;
    EXPECT_EQ(icvkit_detector_feed(nullptr, "a", 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(icvkit_detector_result(nullptr, 1, &d), -1);
    icvkit_detector_free(nullptr);
}

// The longest mark that begins the text wins, whatever the rows' order; of
// two of one length the first row's; a row that is no candidate has none.
TEST(Detect, LongestMarkOfATable) {
    auto row = [](const char *name, const char *mark, size_t n, unsigned roles) {
        icvkit_encoding e{};
        e.name = name;
        e.roles = roles;
        e.mark = mark;
        e.mark_len = n;
        return e;
    };
    const unsigned detect = ICVKIT_ROLE_DETECT;
    const icvkit_encoding rows[] = {
        row("TWO-LE", "\xFF\xFE", 2, detect),
        row("TWO-BE", "\xFE\xFF", 2, detect),
        row("FOUR-LE", "\xFF\xFE\x00\x00", 4, detect),
        row("FOUR-BE", "\x00\x00\xFE\xFF", 4, detect),
        row("TWO-LE-AGAIN", "\xFF\xFE", 2, detect),
        row("NOT-A-CANDIDATE", "\xFF\xFE\x00\x00\x01", 5, 0),
        row("EMPTY-MARK", "", 0, 0),
    };
    const struct {
        std::string text;
        const char *marked;
    } cases[] = {
        {std::string("\xFF\xFE\x00\x00\x41\x00\x00\x00", 8), "FOUR-LE"},
        {std::string("\xFF\xFE\x00\x00\x01", 5), "FOUR-LE"},
        {std::string("\xFF\xFE\x41\x00", 4), "TWO-LE"},
        {std::string("\xFF\xFE\x00", 3), "TWO-LE"}, // too short for the longer mark
        {std::string("\x00\x00\xFE\xFF", 4), "FOUR-BE"},
        {std::string("\xFE\xFF\x00\x41", 4), "TWO-BE"},
        {std::string("\x00\x00\xFE", 3), "-"},
        {"", "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const icvkit_encoding *e = icvkit_host::longest_mark(
            rows, reinterpret_cast<const unsigned char *>(c.text.data()), c.text.size());
        EXPECT_EQ(name_of(e), c.marked);
    }
    // The names table answers by the same rule: once rows with four-byte
    // marks exist, they win over the two-byte marks they begin with.
    std::vector<icvkit_encoding> table;
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i)
        table.push_back(*e);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        icvkit_detection d = icvkit::detect(c.text);
        const icvkit_encoding *e = icvkit_host::longest_mark(
            table, reinterpret_cast<const unsigned char *>(c.text.data()), c.text.size());
        EXPECT_EQ(d.by == ICVKIT_BY_MARK ? answer(d) : "-", name_of(e)) << d.reason;
    }
}

// What icvkit_hints makes of the bytes around a stop: positions counted
// from `base`, candidates in `failed` left out, the end of the bytes judged
// by ICVKIT_HINT_AT_END.
TEST(Hint, KnowsWhereTheBytesAreAndWhatFailedBefore) {
    auto row_bit = [](const char *name) { return 1ul << row_index(name); };
    const std::string ga = "\xB0\xA1", cut_utf8 = "\xEA\xB0\x80\xEB\x82";
    const std::string cp949 = ga + "\x8C\x63" + ga + "\xFE\xA1";
    const std::string cp_line = "the two bytes there, 8C 63, are U+B620 '\xEB\x98\xA0' in CP949";
    // "none of UTF-8, EUC-KR, CP949 reads the whole input": the table's
    // candidates, the variable-width form first.
    std::string none = "none of ";
    for (unsigned rule : {ICVKIT_RULE_MULTIBYTE_UNICODE, ICVKIT_RULE_CELLS})
        for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i)
            if ((e->roles & ICVKIT_ROLE_DETECT) && e->rule == rule)
                none += std::string(none.size() > 8 ? ", " : "") + e->name;
    none += " reads the whole input\n";
    const struct {
        const char *what;
        const char *from;
        std::string bytes;
        size_t stop;
        int flags;
        uint64_t base;
        unsigned long failed;
        std::string text;
    } cases[] = {
        {"CP949 stops at the user-defined cell", "EUC-KR", cp949, 2, ICVKIT_HINT_AT_START, 0, 0,
         cp_line + ": -f CP949 reads on to position 6, then stops too\n" + none},
        {"positions from the base", "EUC-KR", cp949, 2, 0, 1000, 0,
         cp_line + ": -f CP949 reads on to position 1006, then stops too\n" + none},
        {"past the bytes, CP949 may read on", "EUC-KR", cp949.substr(0, 6), 2, 0, 0, 0,
         cp_line + ": try -f CP949\n"},
        // JOHAB reads 8C 63 too and is named once CP949 is out.
        {"CP949 failed before", "EUC-KR", cp949.substr(0, 6), 2, 0, 0, row_bit("CP949"),
         "the two bytes there, 8C 63, are U+AE4E '\xEA\xB9\x8E' in JOHAB: try -f JOHAB\n"},
        {"CP949 and JOHAB failed before", "EUC-KR", cp949.substr(0, 6), 2, 0, 0,
         row_bit("CP949") | row_bit("JOHAB"), none},
        {"EUC-KR stops at the extension syllable before the stop", "CP949", cp949, 6,
         ICVKIT_HINT_AT_START, 0, 0, none},
        {"without the start, EUC-KR reads the cell", "CP949", cp949.substr(4), 2, 0, 0, 0,
         "the two bytes there, FE A1, are a user-defined cell of EUC-KR: try -f EUC-KR\n"},
        {"a cut sequence at the end of the input", "EUC-KR", cut_utf8, 2,
         ICVKIT_HINT_AT_START | ICVKIT_HINT_AT_END, 0, 0,
         "the input up to there is valid UTF-8: -f UTF-8 reads on to position 3, then stops "
         "too\n" +
             none},
        {"a cut sequence at the end of the bytes only", "EUC-KR", cut_utf8, 2, ICVKIT_HINT_AT_START,
         0, 0, "the input up to there is valid UTF-8: try -f UTF-8\n"},
        {"bytes none reads", "EUC-KR", "ab\x80\x41", 2, ICVKIT_HINT_AT_START, 0, 0, ""},
        // Seven-bit text with shift bytes stops at a byte from 0x80, which
        // the two-byte candidates may read.
        {"ISO-2022-KR stops at an EUC-KR cell", "ISO-2022-KR", "\x1B$)C\x0E\x30\x21\x0F " + ga, 9,
         ICVKIT_HINT_AT_START | ICVKIT_HINT_AT_END, 0, 0,
         "the two bytes there, B0 A1, are U+AC00 '\xEA\xB0\x80' in EUC-KR: try -f EUC-KR\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        icvkit_hint_input in{c.from,  c.bytes.data(), c.bytes.size(), c.stop,
                             c.flags, c.base,         c.failed};
        char text[1024];
        int n = icvkit_hints(&in, text, sizeof text);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(n, static_cast<int>(std::count(c.text.begin(), c.text.end(), '\n')));
    }
}

TEST(Hint, RefusesBadArguments) {
    char text[256];
    errno = 0;
    EXPECT_EQ(icvkit_hint("EUC-KR", "ab", 2, 2, 0, text, sizeof text), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(icvkit_hint("NO-SUCH", "ab", 2, 0, 0, text, sizeof text), -1);
    EXPECT_EQ(icvkit_hint("EUC-KR", "ab", 2, 0, 0, nullptr, 0), -1);
    // A source without a rule gets no hint.
    EXPECT_EQ(icvkit_hint("UCS-2LE", "\x8C\x63", 2, 0, 0, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

} // namespace
