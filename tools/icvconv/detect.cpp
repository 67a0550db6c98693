// icvconv --detect: what the host's detection makes of each input, and why.

#include "icvconv.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace icvconv {

int detect_files(const options &opt) {
    int status = ok_exit;
    for (const std::string &in : opt.inputs) {
        std::string name = input_name(in);
        int fd = open_input(in, name);
        if (fd < 0) {
            status = trouble_exit;
            continue;
        }
        // A large --detect-size costs only what the input holds.
        size_t limit = opt.detect_size_given ? opt.detect_size : SIZE_MAX;
        std::vector<char> text;
        size_t got = 0;
        bool eof = false;
        bool ok = read_into(fd, text, 0, limit, true, name, got, eof);
        close_input(fd);
        if (!ok) {
            status = trouble_exit;
            continue;
        }
        icvkit_detection d;
        icvkit_detect(text.data(), got, eof, &d);
        std::string answer = d.by == ICVKIT_BY_ASCII ? "ASCII"
                             : d.encoding            ? d.encoding->name
                                                     : "none";
        if (d.also) answer += std::string(", also ") + d.also->name;
        std::printf("%s: %s (%s)\n", escaped(name).c_str(), answer.c_str(), d.reason);
        if (d.by == ICVKIT_BY_NOTHING) status = std::max(status, static_cast<int>(conversion_exit));
    }
    return flush_stdout() ? status : trouble_exit;
}

} // namespace icvconv
