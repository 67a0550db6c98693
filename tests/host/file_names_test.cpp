// What a file name becomes for renaming: left alone when it is valid UTF-8,
// its UTF-8 form when the source reads it whole (and nothing else: no
// policy patches a name), refused when that form would not be precomposed
// or would hold a '/'.

#include "host_support.h"

using namespace host_test;

namespace {

const std::string module_dir = fs::path(ICVKIT_TEST_MODULE).parent_path().string();

using FileNames = host_env;

TEST_F(FileNames, WhatEachNameBecomes) {
    ASSERT_EQ(icvkit_set_module_path(module_dir.c_str()), 0);
    struct name_case {
        const char *from;
        std::string name;
        int kind;
        std::string form;
    } cases[] = {
        {"CP949", "\xC7\xD1\xB1\xDB.txt", ICVKIT_NAME_READ, "\xED\x95\x9C\xEA\xB8\x80.txt"},
        {"CP949", "g\x81\x41", ICVKIT_NAME_READ, "g\xEA\xB0\x82"},
        {"CP949", "plain", ICVKIT_NAME_UNICODE, ""},
        {"CP949", "\xED\x95\x9C", ICVKIT_NAME_UNICODE, ""}, // UTF-8 already
        {"CP949", "bad\xFF", ICVKIT_NAME_UNREAD, ""},
        {"CP949", "cut\xC7", ICVKIT_NAME_UNREAD, ""}, // an incomplete last character
        {"EUC-KR", "g\x81\x41", ICVKIT_NAME_UNREAD, ""},
        {"JOHAB", "\x88\x61", ICVKIT_NAME_READ, "\xEA\xB0\x80"},
        // U+AC00 and a combining acute; U+1100 (a leading jamo) and U+AC00.
        {"UTF-16LE", std::string("\x00\xAC\x01\x03", 4), ICVKIT_NAME_NOT_PRECOMPOSED, ""},
        {"UTF-16BE", std::string("\x11\x00\xAC\x00", 4), ICVKIT_NAME_NOT_PRECOMPOSED, ""},
        // U+002F U+AC00: a name with a '/' in it is no name.
        {"UTF-16LE", std::string("/\x00\x00\xAC", 4), ICVKIT_NAME_UNREAD, ""},
    };
    for (const name_case &c : cases) {
        icvkit_name_reader *nr = icvkit_name_reader_open(c.from);
        ASSERT_NE(nr, nullptr) << c.from << ": " << icvkit_last_error();
        EXPECT_STREQ(icvkit_name_reader_target(nr), "UTF-8");
        char out[64];
        size_t len = 99;
        EXPECT_EQ(icvkit_name_reader_read(nr, c.name.data(), c.name.size(), out, sizeof out, &len),
                  c.kind)
            << c.from << " " << c.name;
        EXPECT_EQ(std::string(out, c.kind == ICVKIT_NAME_READ ? len : 0), c.form) << c.name;
        if (c.kind == ICVKIT_NAME_READ) {
            // Too little room is said, not cut.
            errno = 0;
            EXPECT_EQ(icvkit_name_reader_read(nr, c.name.data(), c.name.size(), out, 1, &len), -1);
            EXPECT_EQ(errno, ERANGE);
        }
        icvkit_name_reader_close(nr);
    }
}

} // namespace
