// icvconv --repair: each input's mojibake undone by the host, line by line,
// the text written in the form it came in; --dry-run tells each repaired
// line and its chain instead.

#include "icvconv.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace icvconv {

namespace {

// Context for tell_line, passed through the host as a void pointer. `name` is a reference, so the
// string it refers to must outlive the icvkit_repair call.
struct told {
    const std::string &name;
    bool multiple;
};

// `chain` is an index, turned into text by icvkit_repair_chain; the summary in repair_files
// indexes its `repaired` counts the same way.
int tell_line(uint64_t line, size_t chain, void *ctx) {
    const auto &t = *static_cast<const told *>(ctx);
    if (t.multiple)
        std::printf("%s: line %" PRIu64 ": %s\n", escaped(t.name).c_str(), line,
                    icvkit_repair_chain(chain));
    else
        std::printf("line %" PRIu64 ": %s\n", line, icvkit_repair_chain(chain));
    return 0;
}

} // namespace

// `out` may be null, and then nothing is written. An input that cannot be opened or read is passed
// over and the rest still run, with trouble_exit kept for the end; a failed repair or write
// returns at once, without the summary. The sink is not committed here.
int repair_files(const options &opt, sink *out) {
    int status = ok_exit;
    icvkit_repair_result total{};
    for (const std::string &in : opt.inputs) {
        const std::string name = input_name(in);
        const int fd = open_input(in, name);
        if (fd < 0) {
            status = trouble_exit;
            continue;
        }
        if (out && out->is_output(fd)) {
            complain("%s: input file is output file", name.c_str());
            close_input(fd);
            status = trouble_exit;
            continue;
        }
        std::vector<char> buf;
        size_t got = 0;
        bool eof = false;
        // The input is read whole before any repair, so its descriptor can be closed first.
        const bool ok = read_into(fd, buf, 0, SIZE_MAX, true, name, got, eof);
        close_input(fd);
        if (!ok) {
            status = trouble_exit;
            continue;
        }
        told t{name, opt.inputs.size() > 1};
        char *fixed = nullptr;
        size_t fixed_len = 0;
        icvkit_repair_result r{};
        const int rc = icvkit_repair(opt.from.c_str(), buf.data(), got, &fixed, &fixed_len, &r,
                                     opt.dry_run ? tell_line : nullptr, &t);
        if (rc != 0) {
            complain("%s: cannot repair: %s", name.c_str(), icvkit_last_error());
            // `fixed` starts out null, so this free is harmless if the call set nothing.
            std::free(fixed);
            return trouble_exit;
        }
        const bool written = !out || out->write(fixed, fixed_len);
        std::free(fixed);
        if (!written) return trouble_exit;
        total.lines += r.lines;
        total.left += r.left;
        for (size_t i = 0; i < ICVKIT_REPAIR_MAX_CHAINS; i++)
            total.repaired[i] += r.repaired[i];
    }
    // Buffered printf output may fail only when flushed, so the exit status has to wait for this.
    if (opt.dry_run && !flush_stdout()) return trouble_exit;
    // "repaired 3 lines and left 2 as they were: 2 by CHAIN; 1 by CHAIN"
    if (!opt.silent) {
        uint64_t repaired = 0;
        std::string by;
        // Counts of 2, 0 and 1 make `repaired` 3 and name the first and third chains only.
        for (size_t i = 0; icvkit_repair_chain(i); i++) {
            if (!total.repaired[i]) continue;
            repaired += total.repaired[i];
            by += std::string(by.empty() ? ": " : "; ") + std::to_string(total.repaired[i]) +
                  " by " + icvkit_repair_chain(i);
        }
        complain("%s %" PRIu64 " line%s and left %" PRIu64 " as %s%s",
                 opt.dry_run ? "would repair" : "repaired", repaired, repaired == 1 ? "" : "s",
                 total.left, total.left == 1 ? "it was" : "they were", by.c_str());
    }
    // Lines left as they were do not change the status.
    return status;
}

} // namespace icvconv
