// The single-byte encodings in the host: every byte stream reads as either,
// so detection never offers them, and their names resolve as the C library
// and Python resolve them, not as the web's labels do.
#include "icvkit/host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Western text in Windows-1252 (with its quotes and euro sign), in
// ISO-8859-1, and bytes no Korean encoding reads: none of them is detected
// as a single-byte encoding, and no single-byte row is marked as reading
// it.
TEST(SingleByte, NeverADetectionCandidate) {
    const std::string texts[] = {
        "caf\xE9 \x93quoted\x94 \x80 5\n",
        "na\xEFve, cr\xE8me br\xFBl\xE9"
        "e\n",
        std::string("\x80\x81\xFF\x00\xFE", 5),
    };
    for (const std::string &t : texts) {
        icvkit_detection d{};
        ASSERT_EQ(icvkit_detect(t.data(), t.size(), 1, &d), 0);
        for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i) {
            if (std::string(e->name) != "ISO-8859-1" && std::string(e->name) != "WINDOWS-1252")
                continue;
            EXPECT_EQ(e->roles & ICVKIT_ROLE_DETECT, 0u) << e->name;
            EXPECT_NE(d.encoding, e) << e->name;
            EXPECT_EQ(d.valid & (1ul << i), 0u) << e->name;
        }
    }
}

TEST(SingleByte, NamesAsThePeersMeanThem) {
    const struct {
        const char *name, *is;
    } cases[] = {
        {"iso-8859-1", "ISO-8859-1"}, {"latin1", "ISO-8859-1"},    {"L1", "ISO-8859-1"},
        {"cp819", "ISO-8859-1"},      {"ibm819", "ISO-8859-1"},    {"csisolatin1", "ISO-8859-1"},
        {"cp1252", "WINDOWS-1252"},   {"ms-ansi", "WINDOWS-1252"},
    };
    for (const auto &c : cases) {
        const icvkit_encoding *e = icvkit_find_encoding(c.name);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_STREQ(e->name, c.is) << c.name;
    }
    // The web's other labels of windows-1252 name no encoding here.
    EXPECT_EQ(icvkit_find_encoding("us-ascii"), nullptr);
    EXPECT_EQ(icvkit_find_encoding("x-cp1252"), nullptr);
}

} // namespace
