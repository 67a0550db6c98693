// The names table and what is done with names: lookup through the aliases,
// canonical spellings, the checks a name passes before it goes into a module
// file name, and the suffixes of a target name.

#include "internal.h"

#include <cerrno>
#include <iterator>
#include <new>
#include <utility>

#include <strings.h>

namespace icvkit_host {
namespace {

#define ICVKIT_NAMES_CELL_TABLES
#include "encoding_names.inc"
#undef ICVKIT_NAMES_CELL_TABLES

constexpr icvkit_encoding rows[] = {
#include "encoding_names.inc"
};
static_assert(std::size(rows) <= max_rows, "icvkit_detection.valid has a bit per row");

struct suffix {
    const char *name;
    int flags;
    // Flags it adds only where nothing else chooses for the same kind of
    // character (with_suffix_flags).
    int unless_chosen;
};

// //IGNORE drops what cannot be converted, both kinds, as icvconv -c does;
// another way for non-identical characters (//TRANSLIT, CVF_NONID_HEX)
// takes those over.
constexpr suffix suffixes[] = {
    {"IGNORE", CVF_ILLEGAL_DISCARD, CVF_NONID_DISCARD},
    {"NON_IDENTICAL_DISCARD", CVF_NONID_DISCARD, 0},
    {"TRANSLIT", CVF_NONID_TRANSLIT, 0},
};

} // namespace

// Here, where the rows are constant, so that detection reads them as built.
constexpr cell_sets table_cells = build_cell_sets(rows);
static_assert(table_cells.count <= max_cell_sets, "one bit per two-byte candidate");
constexpr bool marks_fit() {
    for (const icvkit_encoding &e : rows)
        if (e.mark_len > max_mark_len) return false;
    return true;
}
static_assert(marks_fit(), "detection keeps max_mark_len bytes of the input's start");

std::span<const icvkit_encoding> table() {
    return rows;
}

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > ICVKIT_NAME_MAX) return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const icvkit_encoding *find_encoding(std::string_view name) {
    for (const icvkit_encoding &e : rows) {
        if (same_name(name, e.name)) return &e;
        for (const char *const *a = e.aliases; *a; ++a)
            if (same_name(name, *a)) return &e;
    }
    return nullptr;
}

namespace {

// A spelling as people vary it: case and the separators '-', '_' and '.'
// set aside.
std::string loose(std::string_view name) {
    std::string s;
    for (char c : name) {
        if (c == '-' || c == '_' || c == '.') continue;
        s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return s;
}

// Whether a becomes b by at most one edit: a character added, dropped or
// changed, or two neighbours swapped.
bool one_edit(std::string_view a, std::string_view b) {
    if (a.size() > b.size()) std::swap(a, b);
    if (b.size() - a.size() > 1) return false;
    size_t i = 0;
    while (i < a.size() && a[i] == b[i])
        ++i;
    if (i == a.size()) return true;
    if (a.size() < b.size()) return a.substr(i) == b.substr(i + 1);
    if (a.substr(i + 1) == b.substr(i + 1)) return true;
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
           a.substr(i + 2) == b.substr(i + 2);
}

} // namespace

const icvkit_encoding *suggest_encoding(std::string_view name) {
    if (const icvkit_encoding *e = find_encoding(name)) return e;
    const std::string want = loose(name);
    if (want.empty()) return nullptr;
    // 0: equal once loosened, 1: one edit away; the closest wins, and two
    // encodings equally close give no answer.
    const icvkit_encoding *best = nullptr;
    int best_score = 2;
    bool tie = false;
    for (const icvkit_encoding &e : rows) {
        int score = 2;
        auto consider = [&](const char *spelling) {
            const std::string s = loose(spelling);
            if (s == want)
                score = 0;
            else if (score > 1 && one_edit(s, want))
                score = 1;
        };
        consider(e.name);
        for (const char *const *a = e.aliases; *a; ++a)
            consider(*a);
        if (score < best_score) {
            best = &e;
            best_score = score;
            tie = false;
        } else if (score == best_score && score < 2) {
            tie = true;
        }
    }
    return tie ? nullptr : best;
}

std::string canonical(std::string_view name) {
    const icvkit_encoding *e = find_encoding(name);
    return e ? e->name : std::string(name);
}

bool split_tocode(const char *tocode, std::string &name, suffix_flags &flags) {
    std::string_view all(tocode);
    std::size_t cut = all.find("//");
    name.assign(all.substr(0, cut));
    flags = {};
    if (cut == std::string_view::npos) return true;
    std::string_view rest = all.substr(cut + 2);
    while (!rest.empty()) {
        std::size_t end = rest.find_first_of("/,");
        std::string_view word = rest.substr(0, end);
        if (!word.empty()) {
            const suffix *hit = nullptr;
            for (const suffix &s : suffixes)
                if (same_name(word, s.name)) hit = &s;
            if (!hit) {
                fail(EINVAL, "unknown suffix \"//%s\" in target encoding \"%s\"",
                     shown(word.substr(0, 64)).c_str(), shown(all.substr(0, 200)).c_str());
                return false;
            }
            flags.flags |= hit->flags;
            flags.unless_chosen |= hit->unless_chosen;
        }
        if (end == std::string_view::npos) break;
        // A single '/' is not a separator: only "//" and ',' are.
        if (rest[end] == '/') {
            if (end + 1 >= rest.size() || rest[end + 1] != '/') {
                fail(EINVAL, "malformed suffix in target encoding \"%s\"",
                     shown(all.substr(0, 200)).c_str());
                return false;
            }
            rest.remove_prefix(end + 2);
        } else {
            rest.remove_prefix(end + 1);
        }
    }
    return true;
}

int with_suffix_flags(int flags, const suffix_flags &suffix) {
    constexpr int nonid_ways = CVF_NONID_DISCARD | CVF_NONID_HEX | CVF_NONID_TRANSLIT;
    int all = flags | suffix.flags;
    if (!(all & nonid_ways)) all |= suffix.unless_chosen & nonid_ways;
    return all;
}

bool check_name(const char *what, std::string_view name) {
    if (valid_name(name)) return true;
    if (name.empty())
        fail(EINVAL, "empty %s encoding name", what);
    else if (name.size() > ICVKIT_NAME_MAX)
        fail(EINVAL, "%s encoding name is longer than %d characters", what, ICVKIT_NAME_MAX);
    else
        fail(EINVAL,
             "invalid %s encoding name \"%s\": only letters, digits and . _ - + are allowed", what,
             shown(name).c_str());
    return false;
}

bool check_byte_order(const char *what, bool target, std::string_view name) {
    // A source that reads its order from a mark is the family's name (or a
    // spelling of it); as a target it is refused like the bare family.
    const icvkit_encoding *found = find_encoding(name);
    if (found && !(target && (found->roles & ICVKIT_ROLE_SOURCE_ONLY))) return true;
    const std::string_view family = found ? found->name : name;
    std::string forms;
    for (const icvkit_encoding &e : rows) {
        if (!*e.family || !same_name(family, e.family)) continue;
        forms += forms.empty() ? "" : " or ";
        forms += e.name;
    }
    if (forms.empty()) return true;
    fail(EINVAL, "%s encoding \"%s\" has no byte order: name %s", what, shown(name).c_str(),
         forms.c_str());
    return false;
}

} // namespace icvkit_host

using namespace icvkit_host;

extern "C" {

ICVKIT_HOST_API const icvkit_encoding *icvkit_encoding_at(size_t index) {
    return index < std::size(rows) ? &rows[index] : nullptr;
}

ICVKIT_HOST_API const icvkit_encoding *icvkit_find_encoding(const char *name) {
    return name ? find_encoding(name) : nullptr;
}

ICVKIT_HOST_API const icvkit_encoding *icvkit_suggest_encoding(const char *name) try {
    return name ? suggest_encoding(name) : nullptr;
} catch (const std::bad_alloc &) {
    return nullptr;
}

ICVKIT_HOST_API const char *icvkit_default_encoding(unsigned role) {
    for (const icvkit_encoding &e : rows)
        if (e.roles & role) return e.name;
    return nullptr;
}

ICVKIT_HOST_API int icvkit_split_tocode(const char *tocode, char *name, size_t namesize,
                                        int *flags) try {
    std::string n;
    suffix_flags f;
    if (!tocode) {
        fail(EINVAL, "missing encoding name");
        return -1;
    }
    if (!split_tocode(tocode, n, f)) return -1;
    if (!name || n.size() >= namesize) {
        fail(ERANGE, "buffer too small for \"%s\"", shown(n).c_str());
        return -1;
    }
    std::memcpy(name, n.c_str(), n.size() + 1);
    if (flags) *flags = with_suffix_flags(0, f);
    return 0;
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return -1;
}

ICVKIT_HOST_API int icvkit_canonical_name(const char *name, char *buf, size_t bufsize) try {
    if (!name || !check_name("", name)) {
        if (!name) fail(EINVAL, "missing encoding name");
        return -1;
    }
    std::string c = canonical(name);
    if (!buf || c.size() >= bufsize) {
        fail(ERANGE, "buffer too small for \"%s\"", shown(c).c_str());
        return -1;
    }
    std::memcpy(buf, c.c_str(), c.size() + 1);
    return 0;
} catch (const std::bad_alloc &) {
    fail(ENOMEM, "out of memory");
    return -1;
}

} // extern "C"
