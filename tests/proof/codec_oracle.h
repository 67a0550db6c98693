// Python's codecs as an oracle (codec_oracle.py): one run of the script for
// many inputs, one line of its answer per input. For the proof tests, which
// are built told where Python and the script are.
#ifndef ICVKIT_TESTS_CODEC_ORACLE_H
#define ICVKIT_TESTS_CODEC_ORACLE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace icvtest {

// The script's line for each input, decoded with `source` and encoded with
// `target` (Python's codec names); on failure `error` says why.
inline std::vector<std::string> codec_oracle_lines(const std::string &source,
                                                   const std::string &target,
                                                   const std::vector<Bytes> &inputs,
                                                   std::string &error) {
    std::vector<std::string> lines;
    char path[] = "/tmp/icvkit-oracle-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        error = "cannot make a temporary file";
        return lines;
    }
    close(fd);
    {
        std::ofstream f(path);
        for (const Bytes &x : inputs) {
            std::string h = hex(x, x.size());
            h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
            f << h << '\n';
        }
    }
    const std::string cmd = std::string("'") + ICVKIT_PYTHON3 + "' '" + ICVKIT_PROOF_DIR +
                            "/codec_oracle.py' " + source + " " + target + " " + path;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        error = "cannot run " + cmd;
        unlink(path);
        return lines;
    }
    char line[4096];
    while (fgets(line, sizeof line, p) != nullptr)
        lines.push_back(line);
    const int status = pclose(p);
    unlink(path);
    if (status != 0) error = cmd + " exited with status " + std::to_string(status);
    return lines;
}

} // namespace icvtest

#endif
