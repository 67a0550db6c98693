// The host layer's name handling on any pair of names: only names of 1 to
// 64 letters, digits and . _ - + pass; an open succeeds only for a pair
// that names the module in the module directory; no open loads a file from
// anywhere else (a decoy module waits one directory up), and a failed open
// leaves nothing loaded; a suggestion for a name is a row of the table.
#include <cerrno>
#include <cstring>
#include <link.h>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

#include "fuzz_common.h"
#include "icvkit/host.h"

using namespace icvfuzz;

namespace {

bool allowed(const std::string &name) {
    if (name.empty() || name.size() > ICVKIT_NAME_MAX) return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

// The host loads a module through the descriptor of the file it checked
// and keeps that open while the module is loaded: such a name stands for
// the file it is open on.
std::string file_of(const char *name) {
    static const char fd_dir[] = "/proc/self/fd/";
    if (std::strncmp(name, fd_dir, sizeof fd_dir - 1) != 0) return name;
    char target[4096];
    const ssize_t n = readlink(name, target, sizeof target - 1);
    if (n < 0) return name;
    return std::string(target, static_cast<size_t>(n));
}

int add_object(dl_phdr_info *info, size_t, void *ctx) {
    if (info->dlpi_name && *info->dlpi_name)
        static_cast<std::set<std::string> *>(ctx)->insert(file_of(info->dlpi_name));
    return 0;
}

std::set<std::string> loaded_objects() {
    std::set<std::string> names;
    dl_iterate_phdr(add_object, &names);
    return names;
}

std::string canonical(const std::string &name) {
    char buf[ICVKIT_NAME_MAX + 1];
    const int r = icvkit_canonical_name(name.c_str(), buf, sizeof buf);
    const bool ok = allowed(name);
    if ((r == 0) != ok)
        fail("canonical_name(\"" + name + "\") gave " + std::to_string(r) +
             (ok ? " for a valid name" : " for an invalid name"));
    if (r != 0) {
        if (errno != EINVAL) fail("canonical_name refused with errno " + std::to_string(errno));
        return {};
    }
    if (!allowed(buf)) fail("canonical spelling \"" + std::string(buf) + "\" is not a name");
    // Too small a buffer is ERANGE, never an overrun (ASan watches).
    const size_t len = std::strlen(buf);
    std::unique_ptr<char[]> tight(new char[len]);
    if (icvkit_canonical_name(name.c_str(), tight.get(), len) != -1 || errno != ERANGE)
        fail("canonical_name into " + std::to_string(len) + " bytes did not fail with ERANGE");
    return buf;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    unsetenv("ICVKIT_MODULE_PATH");
    if (icvkit_set_module_path(ICVKIT_FUZZ_MODULE_DIR) != 0) fail("set_module_path failed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int flags = data[0] & 0x7F;
    const char *p = reinterpret_cast<const char *>(data + 1);
    const char *end = reinterpret_cast<const char *>(data + size);
    const char *nul = static_cast<const char *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    const std::string to(p, nul ? nul : end);
    const std::string from =
        nul ? std::string(nul + 1, strnlen(nul + 1, static_cast<size_t>(end - nul - 1)))
            : std::string("EUC-KR");

    // A suggestion is a row of the table, and a known name suggests its own.
    if (const icvkit_encoding *s = icvkit_suggest_encoding(from.c_str())) {
        bool row = false;
        for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i)
            row = row || e == s;
        if (!row) fail("suggestion for \"" + from + "\" is no row of the table");
    }
    if (const icvkit_encoding *known = icvkit_find_encoding(from.c_str());
        known && icvkit_suggest_encoding(from.c_str()) != known)
        fail("\"" + from + "\" suggests another encoding than its own");

    const std::string to_base = to.substr(0, to.find("//"));
    const std::string from_c = canonical(from), to_c = canonical(to_base);
    const bool names_the_module = from_c == "EUC-KR" && to_c == "UCS-2LE";

    const std::set<std::string> before = loaded_objects();
    errno = 0;
    icvkit_t cd = icvkit_open(to.c_str(), from.c_str(), flags);
    const int e = errno;
    const std::set<std::string> during = loaded_objects();
    const std::string dir = std::string(ICVKIT_FUZZ_MODULE_DIR) + "/";
    for (const std::string &obj : during) {
        if (before.count(obj)) continue;
        if (obj.compare(0, dir.size(), dir) != 0 || obj.find('/', dir.size()) != std::string::npos)
            fail("open of \"" + to + "\" from \"" + from + "\" loaded " + obj);
    }
    if (cd == ICVKIT_INVALID) {
        if (e != EINVAL) fail("failed open with errno " + std::to_string(e));
        if (to.find("//") == std::string::npos && names_the_module)
            fail("open of \"" + to + "\" from \"" + from + "\" failed for the module's names");
        if (loaded_objects() != before) fail("a failed open left a library loaded");
        return 0;
    }
    if (!names_the_module)
        fail("open of \"" + to + "\" from \"" + from + "\" succeeded without naming the module");
    int got = 0;
    if (icvkit_iconvctl(cd, CTL_GET_FLAGS, &got) != 0) fail("CTL_GET_FLAGS failed");
    const int suffix_bits = CVF_ILLEGAL_DISCARD | CVF_NONID_DISCARD | CVF_NONID_TRANSLIT;
    if ((got & flags) != flags || (got & ~flags & ~suffix_bits) != 0)
        fail("open with flags " + flag_names(flags) + " and \"" + to + "\" gave flags " +
             flag_names(got));
    if (icvkit_close(cd) != 0) fail("close failed");
    if (loaded_objects() != before) fail("close left the module loaded");
    return 0;
}
