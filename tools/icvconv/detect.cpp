// icvconv --detect: what the host's detection makes of each input, and why.

#include "icvconv.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
        // The input streams through the detector a read at a time, so a
        // file of any size costs one buffer; --detect-size stops it early.
        icvkit_detector *det = icvkit_detector_new();
        if (!det) {
            complain("%s: %s", name.c_str(), std::strerror(ENOMEM));
            close_input(fd);
            status = trouble_exit;
            continue;
        }
        uint64_t left = opt.detect_size_given ? opt.detect_size : UINT64_MAX;
        std::vector<char> buf;
        bool eof = false, ok = true;
        while (ok && !eof && left > 0) {
            size_t got = 0;
            ok = read_into(fd, buf, 0, static_cast<size_t>(std::min<uint64_t>(left, opt.read_size)),
                           false, name, got, eof);
            icvkit_detector_feed(det, buf.data(), got);
            left -= got;
        }
        close_input(fd);
        icvkit_detection d;
        icvkit_detector_result(det, eof, &d);
        icvkit_detector_free(det);
        if (!ok) {
            status = trouble_exit;
            continue;
        }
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
