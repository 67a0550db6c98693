// icvconv: converts files from one character encoding to another through the
// converter modules the host layer finds.

#include "icvconv.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>
#include <sys/auxv.h>

namespace icvconv {

const char *tree_module_dir() {
#if defined(ICVCONV_TREE_EXE_DIR) && defined(ICVCONV_TREE_MODULE_DIR)
    // The build tree's tool finds the modules built beside it; the installed
    // copy of the same binary lies elsewhere and never looks there. Only the
    // names are compared, so that nothing in the build tree is touched
    // unless this is its tool.
    static const bool in_tree = [] {
        char *self = realpath("/proc/self/exe", nullptr);
        if (!self) return false;
        std::string dir = self;
        std::free(self);
        dir.erase(dir.rfind('/'));
        return dir == ICVCONV_TREE_EXE_DIR;
    }();
    return in_tree ? ICVCONV_TREE_MODULE_DIR : nullptr;
#else
    return nullptr;
#endif
}

void module_path_hint() {
    complain("modules are looked for in the --module-path=DIR directories, then in those of "
             "ICVKIT_MODULE_PATH, then in %s: name the directory of FROM%%TO.so with either",
             tree_module_dir() ? tree_module_dir() : icvkit_default_module_dir());
}

void complain_lines(const std::string &lead, const std::string &text) {
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        complain("%s%s", lead.c_str(), text.substr(start, nl - start).c_str());
        start = nl + 1;
    }
}

void print_notes(const options &opt) {
    if (!opt.silent) complain_lines("", icvkit_notes());
}

bool flush_stdout() {
    if (std::fflush(stdout) == 0) return true;
    complain("write error on standard output: %s", std::strerror(errno));
    return false;
}

namespace {

struct name_search {
    const std::string &name;
    bool found = false;
};

int name_listed(const char *from, const char *to, const char *, void *ctx) {
    auto &s = *static_cast<name_search *>(ctx);
    s.found = strcasecmp(from, s.name.c_str()) == 0 || strcasecmp(to, s.name.c_str()) == 0;
    return s.found;
}

// A name that is acceptable but neither in the names table, nor a byte-order
// family the host asks to choose from, nor in a module file name.
bool unknown_name(const std::string &name) {
    char canonical[ICVKIT_NAME_MAX + 1];
    if (icvkit_canonical_name(name.c_str(), canonical, sizeof canonical) != 0 ||
        icvkit_find_encoding(name.c_str()))
        return false;
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i)
        if (strcasecmp(e->family, name.c_str()) == 0) return false;
    name_search s{name};
    icvkit_list(name_listed, &s);
    return !s.found;
}

// "unknown encoding 'X'" (with the known name it most likely means) for
// each name of the pair that is one; false when neither is.
bool tell_unknown(const options &opt, bool source_too) {
    bool told = false;
    for (const std::string *name : {&opt.from, &opt.to_name}) {
        if ((name == &opt.from && !source_too) || !unknown_name(*name)) continue;
        const icvkit_encoding *e = icvkit_suggest_encoding(name->c_str());
        std::string meant = e ? std::string("did you mean '") + e->name + "'? " : "";
        complain("unknown encoding '%s'; %s'%s -l' lists the names", name->c_str(), meant.c_str(),
                 prog);
        told = true;
    }
    return told;
}

} // namespace

} // namespace icvconv

using namespace icvconv;

int main(int argc, char **argv) {
    // Set-user-ID or set-group-ID: whoever runs it would choose the files it
    // reads and writes with rights that are not theirs.
    if (getauxval(AT_SECURE) != 0) {
        complain("refusing to run with raised privileges (set-user-ID or set-group-ID)");
        return trouble_exit;
    }
    if (tree_module_dir() && icvkit_set_tree_module_dir(tree_module_dir()) != 0) {
        complain("%s", icvkit_last_error());
        return trouble_exit;
    }
    options opt;
    if (int rc = parse_options(argc, argv, opt); rc >= 0) return rc;

    if (!opt.module_path.empty() && icvkit_set_module_path(opt.module_path.c_str()) != 0) {
        complain("%s", icvkit_last_error());
        return trouble_exit;
    }
    if (opt.rename) return rename_files(opt);
    if (opt.list) return list_conversions(opt);
    if (opt.detect) return detect_files(opt);
    if (opt.repair) {
        if (opt.dry_run) return repair_files(opt, nullptr);
        setup_signals();
        sink out;
        if (!out.open(opt.output)) return trouble_exit;
        const int status = repair_files(opt, &out);
        if (status == trouble_exit) {
            out.discard();
            return status;
        }
        return out.commit() ? status : trouble_exit;
    }

    icvkit_t cd = nullptr;
    icvkit_line_sources *ls = nullptr;
    if (!opt.sources.empty()) {
        // Each name of the list, and the target, as for a single source.
        bool told = tell_unknown(opt, false);
        for (const std::string &name : opt.sources) {
            options one = opt;
            one.from = name;
            one.to_name.clear();
            told = (unknown_name(name) && tell_unknown(one, true)) || told;
        }
        if (told) return trouble_exit;
        ls = open_line_sources(opt);
        if (!ls) return trouble_exit;
        print_notes(opt);
    } else if (!opt.auto_from) {
        cd = icvkit_open(opt.to.c_str(), opt.from.c_str(), opt.flags);
        if (cd == ICVKIT_INVALID) {
            const std::string why = icvkit_last_error();
            if (!tell_unknown(opt, true)) {
                complain("cannot convert from %s to %s: %s", opt.from.c_str(), opt.to.c_str(),
                         why.c_str());
                if (why.starts_with("no module ")) module_path_hint();
            }
            return trouble_exit;
        }
        print_notes(opt);
    } else if (tell_unknown(opt, false)) {
        return trouble_exit;
    }
    if (opt.bom_given && opt.bom.empty()) {
        complain("--bom: no byte-order mark is known for %s", opt.to_name.c_str());
        if (cd) icvkit_close(cd);
        icvkit_line_sources_close(ls);
        return trouble_exit;
    }

    setup_signals();
    sink out;
    if (!out.open(opt.output)) {
        if (cd) icvkit_close(cd);
        icvkit_line_sources_close(ls);
        return trouble_exit;
    }
    out.lead_with(opt.bom);
    conversion_result done = convert_files(cd, opt, out, ls);
    if (cd) icvkit_close(cd);
    icvkit_line_sources_close(ls);

    if (!done.whole) {
        out.discard();
        return done.status;
    }
    return out.commit() ? done.status : trouble_exit;
}
