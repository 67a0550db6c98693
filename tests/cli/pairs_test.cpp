// icvconv on every pair of the pairs table (each encoding to itself among
// them), and under every name the host's table gives each encoding: the
// bundled sample made into each form (by the C library's iconv(3)) converts
// into each other form byte for byte; -l lists every pair.
#include "run.h"

#include "icvkit/host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>
#include <map>
#include <string>
#include <vector>

using namespace cli_test;

namespace {

const char *const kKorean[] = {"EUC-KR", "CP949", "JOHAB"};
// Sources only, each read from text that begins with a mark of the order
// its twin gives.
const char *const kMarked[][2] = {
    {"UTF-16", "UTF-16LE"}, {"UTF-32", "UTF-32BE"}, {"UCS-2", "UCS-2LE"}};

// The single-byte encodings hold no Hangul: their pairs convert a Western
// sample, of characters every encoding here holds.
const char *const kSingleByte[] = {"ISO-8859-1", "WINDOWS-1252"};
const char kWesternSample[] = "Latin text: \u00C6sop, Stra\u00DFe, 25\u00B0C \u00B1 2, 3 \u00D7 4 "
                              "\u00F7 6, \u00BD, \u00BFque? \u00A1si! \u00B7 \u00D8resund, "
                              "\u00A71, \u00B6.\n";

bool single_byte(const std::string &enc) {
    for (const char *e : kSingleByte)
        if (enc == e) return true;
    return false;
}

// The sample in the encoding, or "" with a failure when the C library cannot make it;
// the Western one with `western`.
std::string sample_in(const std::string &enc, bool western = false) {
    static std::map<std::string, std::string> made_korean, made_western;
    auto &made = western ? made_western : made_korean;
    auto it = made.find(enc);
    if (it != made.end()) return it->second;
    for (const auto &[marked, twin] : kMarked)
        if (enc == marked) {
            const std::string text = sample_in(twin, western);
            std::string mark = sample_in(twin + std::string("-mark"));
            return made[enc] = mark + text;
        }
    if (enc.ends_with("-mark")) {
        // The twin's own mark: U+FEFF in its order.
        iconv_t cd = iconv_open(enc.substr(0, enc.size() - 5).c_str(), "UTF-8");
        if (cd == reinterpret_cast<iconv_t>(-1)) return "";
        char bom[] = "\xEF\xBB\xBF", out[8];
        char *in = bom, *o = out;
        size_t left = 3, oleft = sizeof out;
        iconv(cd, &in, &left, &o, &oleft);
        iconv_close(cd);
        return made[enc] = std::string(out, o);
    }
    const std::string utf8 = western ? kWesternSample : read_file(examples + "/sample.utf-8.txt");
    iconv_t cd = iconv_open(enc.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "the C library has no converter to " << enc;
        return "";
    }
    std::string out(4 * utf8.size() + 16, '\0');
    char *in = const_cast<char *>(utf8.data()), *o = out.data();
    size_t left = utf8.size(), oleft = out.size();
    const size_t r = iconv(cd, &in, &left, &o, &oleft);
    iconv_close(cd);
    EXPECT_EQ(r, 0u) << "the sample into " << enc << ": errno " << errno;
    out.resize(out.size() - oleft);
    return made[enc] = out;
}

// Every name the host's table gives the encoding, its canonical one first.
std::vector<std::string> names_of(const std::string &canonical) {
    std::vector<std::string> names;
    const icvkit_encoding *e = icvkit_find_encoding(canonical.c_str());
    if (e == nullptr) return names;
    names.push_back(e->name);
    for (const char *const *a = e->aliases; *a != nullptr; ++a)
        names.push_back(*a);
    return names;
}

void expect_converts(const std::string &from, const std::string &to, const std::string &in,
                     const std::string &want) {
    const result r = tool({"-f", from, "-t", to}, feed(in));
    EXPECT_EQ(r.status, 0) << from << " -> " << to << ": " << r.err;
    EXPECT_EQ(r.err, "") << from << " -> " << to;
    EXPECT_TRUE(r.out == want) << from << " -> " << to << ": " << r.out.size() << " bytes, "
                               << want.size() << " expected";
}

// The pairs of the pairs table, {FROM, TO} each.
std::vector<std::pair<std::string, std::string>> table_pairs() {
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::string all = ICVKIT_TEST_PAIRS;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find(',', at);
        if (end == std::string::npos) end = all.size();
        const std::string pair = all.substr(at, end - at);
        const size_t pct = pair.find('%');
        pairs.emplace_back(pair.substr(0, pct), pair.substr(pct + 1));
        at = end + 1;
    }
    return pairs;
}

TEST(Pairs, EveryPairOfTheTable) {
    const auto pairs = table_pairs();
    ASSERT_FALSE(pairs.empty());
    for (const auto &[from, to] : pairs) {
        const bool western = single_byte(from) || single_byte(to);
        expect_converts(from, to, sample_in(from, western), sample_in(to, western));
    }
}

// Each name of each encoding, as source and as target, against one partner
// of the other kind; the names in lower case too.
TEST(Pairs, EveryAliasOfEachEncoding) {
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i) {
        const std::string canonical = e->name;
        bool korean = false;
        for (const char *k : kKorean)
            korean |= canonical == k;
        const std::string partner = korean ? "UTF-16BE" : "CP949";
        const bool western = single_byte(canonical);
        for (const std::string &name : names_of(canonical)) {
            std::string lower = name;
            for (char &c : lower)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            for (const std::string &n : {name, lower}) {
                expect_converts(n, partner, sample_in(canonical, western),
                                sample_in(partner, western));
                if (!(e->roles & ICVKIT_ROLE_SOURCE_ONLY)) {
                    expect_converts(partner, n, sample_in(partner, western),
                                    sample_in(canonical, western));
                    continue;
                }
                // As a target the name is refused for the two forms it leaves open.
                const result r = tool({"-f", partner, "-t", n}, feed(sample_in(partner)));
                EXPECT_EQ(r.status, 2) << n;
                EXPECT_NE(r.err.find("has no byte order: name " + canonical + "LE or " + canonical +
                                     "BE"),
                          std::string::npos)
                    << n << ": " << r.err;
                EXPECT_EQ(r.out, "") << n;
            }
        }
    }
}

TEST(Pairs, ListNamesEveryPairOfTheTable) {
    const result r = tool({"-l"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t lines = 0;
    for (char c : r.out)
        lines += c == '\n';
    const auto pairs = table_pairs();
    for (const auto &[a, b] : pairs) {
        const std::string line = a + " -> " + b + "\t";
        const std::string file = a + "%" + b + ".so";
        const size_t at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << line << " not listed:\n" << r.out;
        const size_t end = r.out.find('\n', at);
        EXPECT_NE(r.out.substr(at, end - at).find(file), std::string::npos) << line;
    }
    // Nothing listed twice or besides.
    EXPECT_EQ(lines, pairs.size()) << r.out;
}

} // namespace
