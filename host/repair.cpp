// Mojibake undone (icvkit_repair): each line of Unicode text tried against
// the chains of a wrong reading, once or twice over, every step through the
// modules without policies, and kept only when the undo is exact, gives the
// line back when done again, and reads as Korean text more than the line
// did.

#include "internal.h"

#include <array>
#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace icvkit_host;

// One wrong reading: text written in `written` and read as `read_as`, both
// rows of the names table (ICVKIT_ROLE_REPAIR_WRITTEN, _READ_AS). The
// forms of Unicode are written first (bytes that are valid in the
// variable-width one are seldom an accident), then the others in the
// table's order, so that a line two Korean encodings read alike is named by
// the first, the narrower one (its READ_AS reads it as it is, and is no
// reading of it).
struct reading {
    std::string written, read_as;
    bool unicode; // written in a form of Unicode
};

struct readings {
    std::vector<reading> all;
    std::vector<std::string> chain_names; // single ones, then a * n + b
    std::string units;                    // the internal form: 32-bit units, little-endian
    bool ok = false;

    readings() {
        std::vector<const icvkit_encoding *> written, read_as;
        for (int unicode_pass = 1; unicode_pass >= 0; unicode_pass--)
            for (const icvkit_encoding &e : table())
                if ((e.roles & ICVKIT_ROLE_REPAIR_WRITTEN) &&
                    ((e.roles & ICVKIT_ROLE_UNICODE) != 0) == (unicode_pass == 1))
                    written.push_back(&e);
        for (const icvkit_encoding &e : table()) {
            if (e.roles & ICVKIT_ROLE_REPAIR_READ_AS) read_as.push_back(&e);
            // The little-endian 32-bit form: its mark is FF FE 00 00.
            if ((e.roles & ICVKIT_ROLE_UNICODE) && *e.family && e.mark && e.mark_len == 4 &&
                std::memcmp(e.mark, "\xFF\xFE\0\0", 4) == 0)
                units = e.name;
        }
        for (const icvkit_encoding *w : written)
            for (const icvkit_encoding *r : read_as)
                if (w != r && !(w->read_as && same_name(w->read_as, r->name)))
                    all.push_back({w->name, r->name, (w->roles & ICVKIT_ROLE_UNICODE) != 0});
        auto one = [this](size_t r) { return all[r].written + " read as " + all[r].read_as; };
        const size_t n = all.size();
        for (size_t r = 0; r < n; r++)
            chain_names.push_back(one(r));
        for (size_t a = 0; a < n; a++)
            for (size_t b = 0; b < n; b++)
                chain_names.push_back(one(a) + ", then " + one(b));
        ok = n > 0 && chain_names.size() <= ICVKIT_REPAIR_MAX_CHAINS && !units.empty();
    }
};

const readings &the_readings() {
    static const readings r;
    return r;
}

// Chain i of n readings: reading i alone (i < n), else reading a and then
// reading b, in the order they happened, for i = n + a * n + b.
struct chain {
    size_t first, then; // then == n: none
};
chain chain_at(size_t i, size_t n) {
    if (i < n) return {i, n};
    return {(i - n) / n, (i - n) % n};
}

using text = std::vector<uint32_t>;

std::string bytes_of(const text &t) {
    std::string b(4 * t.size(), '\0');
    for (size_t i = 0; i < t.size(); i++)
        for (int k = 0; k < 4; k++)
            b[4 * i + k] = static_cast<char>(t[i] >> (8 * k));
    return b;
}

text text_of(const std::string &b) {
    text t(b.size() / 4);
    for (size_t i = 0; i < t.size(); i++) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; k--)
            v = v << 8 | static_cast<unsigned char>(b[4 * i + k]);
        t[i] = v;
    }
    return t;
}

// The converters of one repair, each opened once, without policies.
class converters {
  public:
    converters() = default;
    converters(const converters &) = delete;
    converters &operator=(const converters &) = delete;
    ~converters() {
        for (auto &[key, cd] : open_)
            if (cd != ICVKIT_INVALID) icvkit_close(cd);
    }

    // Opens every converter a repair of `form` may ask for; false (the
    // failure recorded) when one cannot be.
    bool open_all(const readings &rs, const std::string &form) {
        if (!get(rs.units, form) || !get(form, rs.units)) return false;
        for (const reading &r : rs.all)
            for (const std::string &a : {r.written, r.read_as})
                if (!get(a, rs.units) || !get(rs.units, a)) return false;
        return true;
    }

    // `in` converted from `from` to `to` exactly: every character read and
    // written as itself, all of the input. False otherwise.
    bool exact(const std::string &to, const std::string &from, const std::string &in,
               std::string &out) {
        icvkit_t cd = get(to, from);
        if (!cd) return false;
        icvkit_iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.assign(4 * in.size() + 16, '\0');
        const char *ip = in.data();
        size_t il = in.size();
        char *op = out.data();
        size_t ol = out.size();
        const size_t r = icvkit_iconv(cd, &ip, &il, &op, &ol);
        bool ok = r == 0 && il == 0 && icvkit_iconv(cd, nullptr, nullptr, &op, &ol) == 0;
        out.resize(out.size() - ol);
        if (!ok) icvkit_iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return ok;
    }

  private:
    icvkit_t get(const std::string &to, const std::string &from) {
        const std::string key = to + "\n" + from;
        auto it = open_.find(key);
        if (it != open_.end()) return it->second == ICVKIT_INVALID ? nullptr : it->second;
        icvkit_t cd = icvkit_open(to.c_str(), from.c_str(), 0);
        open_[key] = cd;
        return cd == ICVKIT_INVALID ? nullptr : cd;
    }

    std::map<std::string, icvkit_t> open_;
};

// Reading r on t, undone (t in the encoding it was read as, read as the one
// it was written in) or done again (the other way round).
bool reread(converters &cv, const readings &rs, size_t r, bool undoing, const text &t, text &out) {
    const std::string &into = undoing ? rs.all[r].read_as : rs.all[r].written;
    const std::string &as = undoing ? rs.all[r].written : rs.all[r].read_as;
    std::string bytes, units;
    if (!cv.exact(into, rs.units, bytes_of(t), bytes)) return false;
    if (!cv.exact(rs.units, as, bytes, units)) return false;
    out = text_of(units);
    return true;
}

bool undo(converters &cv, const readings &rs, size_t r, const text &t, text &out) {
    return reread(cv, rs, r, true, t, out);
}

bool redo(converters &cv, const readings &rs, size_t r, const text &t, text &out) {
    return reread(cv, rs, r, false, t, out);
}

// KS X 1001's 2,350 Hangul syllables: the syllables a Korean encoding of
// the table maps at the same code as the encoding that reads its text
// (READ_AS), which holds them at the same cells; its own further cells (the
// user-defined rows) are not among them.
struct syllables {
    std::bitset<0x2BB0> in; // U+AC00..U+D7AF
    size_t count = 0;

    syllables() {
        for (const icvkit_encoding &e : table()) {
            const icvkit_encoding *wider = e.read_as ? find_encoding(e.read_as) : nullptr;
            if (!wider || !e.ncells || !wider->ncells) continue;
            std::map<unsigned, unsigned> theirs;
            for (size_t i = 0; i < wider->ncells; i++)
                theirs.emplace(wider->cells[i][0], wider->cells[i][1]);
            for (size_t i = 0; i < e.ncells; i++) {
                const unsigned code = e.cells[i][0], cp = e.cells[i][1];
                auto it = theirs.find(code);
                if (cp < 0xAC00 || cp > 0xD7A3 || it == theirs.end() || it->second != cp ||
                    in[cp - 0xAC00])
                    continue;
                in[cp - 0xAC00] = true;
                count++;
            }
        }
    }
    size_t of(const text &t) const {
        size_t n = 0;
        for (uint32_t cp : t)
            n += cp >= 0xAC00 && cp <= 0xD7A3 && in[cp - 0xAC00];
        return n;
    }
};

// More of the common syllables than the line, no U+FFFD, no C1 control.
bool plausible(const syllables &s, const text &line, const text &result) {
    for (uint32_t cp : result)
        if (cp == 0xFFFD || (cp >= 0x80 && cp <= 0x9F)) return false;
    return s.of(result) > s.of(line);
}

// The repair of one line (code points, read exactly from the form): the
// chain and its result, or the number of chains for none.
size_t repair_line(converters &cv, const readings &rs, const syllables &syl, const text &line,
                   text &result) {
    const size_t n = rs.all.size(), chains = rs.chain_names.size();
    // Each reading undone once on the line, for the single chains and as the
    // last reading of the double ones.
    std::vector<text> once(n);
    std::vector<bool> undone(n);
    for (size_t r = 0; r < n; r++)
        undone[r] = undo(cv, rs, r, line, once[r]) && once[r] != line;
    // Bytes the variable-width form of Unicode reads exactly are taken as
    // that form: no other encoding written is tried on what the line gives
    // in the encoding that read it then. A Western text's mojibake (C3 A8
    // read as two characters) is left so, rather than read as a Hangul cell.
    std::vector<bool> unicode_there(n);
    for (size_t r = 0; r < n; r++)
        if (undone[r] && rs.all[r].unicode &&
            find_encoding(rs.all[r].written)->rule == ICVKIT_RULE_MULTIBYTE_UNICODE)
            for (size_t k = 0; k < n; k++)
                if (rs.all[k].read_as == rs.all[r].read_as) unicode_there[k] = true;
    for (size_t i = 0; i < chains; i++) {
        const chain c = chain_at(i, n);
        const size_t last = c.then < n ? c.then : c.first;
        if (!undone[last] || (unicode_there[last] && !rs.all[last].unicode)) continue;
        text candidate = once[last];
        if (c.then < n) {
            text earlier;
            if (!undo(cv, rs, c.first, candidate, earlier) || earlier == candidate) continue;
            candidate = std::move(earlier);
        }
        if (!plausible(syl, line, candidate)) continue;
        // The mojibake again gives the line back.
        text again;
        if (!redo(cv, rs, c.first, candidate, again)) continue;
        if (c.then < n) {
            text twice;
            if (!redo(cv, rs, c.then, again, twice)) continue;
            again = std::move(twice);
        }
        if (again != line) continue;
        result = std::move(candidate);
        return i;
    }
    return chains;
}

int repair(const char *form, const void *buf, size_t len, std::string &out,
           icvkit_repair_result &res, icvkit_repair_fn fn, void *ctx) {
    const icvkit_encoding *e = form ? find_encoding(form) : nullptr;
    if (!e || !(e->roles & ICVKIT_ROLE_UNICODE) || (e->roles & ICVKIT_ROLE_SOURCE_ONLY)) {
        fail(EINVAL, "repair: %s is not a form of Unicode with a byte order",
             form ? shown(form).c_str() : "(null)");
        return -1;
    }
    const std::string name = e->name;
    const readings &rs = the_readings();
    if (!rs.ok) {
        fail(EINVAL, "repair: the names table has no readings to undo");
        return -1;
    }
    const size_t kChains = rs.chain_names.size();
    converters cv;
    if (!cv.open_all(rs, name)) return -1;
    static const syllables syl;
    if (syl.count != 2350) {
        fail(EINVAL, "repair: the names table holds %zu of KS X 1001's 2,350 syllables", syl.count);
        return -1;
    }
    size_t lf_len = 0;
    const char *lf = line_feed(e, lf_len);
    const char *p = static_cast<const char *>(buf);
    size_t at = 0;
    if (e->mark && e->mark_len <= len && std::memcmp(p, e->mark, e->mark_len) == 0) {
        out.append(p, e->mark_len);
        at = e->mark_len;
    }
    while (at < len) {
        // The line's end: after the next line feed that begins at a whole
        // unit from the text's start.
        size_t end = at, body = len;
        for (; end + lf_len <= len; end += lf_len)
            if (std::memcmp(p + end, lf, lf_len) == 0) break;
        if (end + lf_len <= len) {
            body = end;
            end += lf_len;
        } else {
            body = end = len;
        }
        const std::string line(p + at, body - at);
        res.lines++;
        std::string units, back, fixed;
        text result;
        size_t c = kChains;
        if (cv.exact(rs.units, name, line, units) && cv.exact(name, rs.units, units, back) &&
            back == line) {
            c = repair_line(cv, rs, syl, text_of(units), result);
            if (c < kChains && !cv.exact(name, rs.units, bytes_of(result), fixed)) c = kChains;
        }
        if (c < kChains) {
            res.repaired[c]++;
            out += fixed;
            if (fn && fn(res.lines, c, ctx) != 0) {
                fail(ECANCELED, "repair: stopped at line %llu",
                     static_cast<unsigned long long>(res.lines));
                return -1;
            }
        } else {
            res.left++;
            out += line;
        }
        out.append(p + body, end - body);
        at = end;
    }
    return 0;
}

} // namespace

extern "C" {

ICVKIT_HOST_API const char *icvkit_repair_chain(size_t index) {
    const readings &rs = the_readings();
    return index < rs.chain_names.size() ? rs.chain_names[index].c_str() : nullptr;
}

ICVKIT_HOST_API int icvkit_repair(const char *form, const void *buf, size_t len, char **out,
                                  size_t *outlen, icvkit_repair_result *result, icvkit_repair_fn fn,
                                  void *ctx) {
    if (!out || !outlen || (!buf && len)) {
        fail(EINVAL, "repair: missing argument");
        return -1;
    }
    *out = nullptr;
    *outlen = 0;
    icvkit_repair_result res{};
    std::string text;
    int rc;
    try {
        rc = repair(form, buf, len, text, res, fn, ctx);
    } catch (const std::bad_alloc &) {
        fail(ENOMEM, "repair: out of memory");
        return -1;
    }
    if (result) *result = res;
    if (rc != 0) return rc;
    *out = static_cast<char *>(std::malloc(text.size() ? text.size() : 1));
    if (!*out) {
        fail(ENOMEM, "repair: out of memory");
        return -1;
    }
    std::memcpy(*out, text.data(), text.size());
    *outlen = text.size();
    return 0;
}

} // extern "C"
