// -f A,B: the sources each line may be in. The host reads the lines; the
// tool opens the conversion, says why it cannot be, and tells at the end of
// each file which source read how many lines.

#include "icvconv.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace icvconv {

icvkit_line_sources *open_line_sources(const options &opt) {
    icvkit_line_sources *ls = icvkit_line_sources_open(opt.to.c_str(), opt.from.c_str(), opt.flags);
    if (ls) return ls;
    const std::string why = icvkit_last_error();
    complain("-f %s: %s", opt.from.c_str(), why.c_str());
    if (why.starts_with("no module "))
        module_path_hint();
    else // a list the host refused: the command line's error
        complain("try '%s --help' or '%s --usage' for more information", prog, prog);
    return nullptr;
}

std::string position_text(const icvkit_lines &at) {
    char text[128];
    icvkit_position_text(&at, text, sizeof text);
    return text;
}

std::string line_sources_summary(const icvkit_line_sources_result &r) {
    std::string s = "lines read:";
    for (size_t i = 0; i < r.nsources; ++i)
        s += (i ? ", " : " ") + std::to_string(r.lines[i]) + " as " + r.sources[i];
    if (r.unread)
        s += "; " + std::to_string(r.unread) + " by none of them, the first at " +
             position_text(r.first_unread) + ", left to " + r.sources[r.nsources - 1];
    if (r.long_lines)
        s += "; " + std::to_string(r.long_lines) + " longer than " +
             std::to_string(ICVKIT_LINE_HELD_MAX >> 20) + " MiB, read as " + r.sources[0] +
             " alone";
    return s;
}

} // namespace icvconv
