#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

namespace icvproof {

ModuleApi::~ModuleApi() {
    if (dl != nullptr) dlclose(dl);
}

template <typename F> static bool bind(void *dl, const char *name, F &fn, std::string &missing) {
    fn = reinterpret_cast<F>(dlsym(dl, name));
    if (fn == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    return fn != nullptr;
}

std::string ModuleApi::load(const std::string &file) {
    path = file;
    dl = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        const char *why = dlerror();
        return why ? why : "dlopen failed";
    }
    std::string missing;
    bind(dl, "_icv_open", open, missing);
    bind(dl, "_icv_open_attr", open_attr, missing);
    bind(dl, "_icv_close", close, missing);
    bind(dl, "_icv_iconv", iconv, missing);
    bind(dl, "_icv_iconvctl", iconvctl, missing);
    bind(dl, "_icv_iconvstr", iconvstr, missing);
    bind(dl, "__mbtowc_euc_euckr", mbtowc, missing);
    bind(dl, "__wctomb_euc_euckr", wctomb, missing);
    return missing.empty() ? std::string() : file + " lacks " + missing;
}

GuardedBuffer::~GuardedBuffer() {
    if (base_ != nullptr) munmap(base_, usable_ + static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

unsigned char *GuardedBuffer::tail(size_t n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (base_ == nullptr || n > usable_) {
        if (base_ != nullptr) munmap(base_, usable_ + page);
        usable_ = ((n + page - 1) / page + 1) * page;
        void *p = mmap(nullptr, usable_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) abort();
        base_ = static_cast<unsigned char *>(p);
        if (mprotect(base_ + usable_, page, PROT_NONE) != 0) abort();
    }
    return base_ + usable_ - n;
}

std::vector<bool> char_starts(const Bytes &input) {
    std::vector<bool> starts(input.size() + 1, false);
    size_t i = 0;
    while (i < input.size()) {
        starts[i] = true;
        i += input[i] < 0x80 ? 1 : 2;
    }
    starts[input.size()] = true;
    return starts;
}

static size_t ample_room(size_t n) {
    return 12 * n + 64;
}

// A call that fails with E2BIG although it had this much room and moved
// nothing cannot be helped by any caller: no run of this module is as long.
static constexpr size_t kStuckRoom = 64;

static void record_state(const void *cd, Call &c) {
    const auto *st = static_cast<const iconv_state *>(cd);
    c.st_error = st->error;
    c.restore_held = st->restore_buf_len;
    uint32_t word = 0;
    if (st->to_enc_udata != nullptr) std::memcpy(&word, st->to_enc_udata, sizeof word);
    c.endian_bits = word & 0xFFFu;
}

Transcript run_scenario(const ModuleApi &api, const Scenario &sc) {
    Transcript t;
    void *cd = api.open_attr(sc.flags, nullptr);
    if (cd == ICV_INVALID_HANDLE) {
        t.end = End::Violation;
        t.violation = "open failed, errno " + std::to_string(errno);
        return t;
    }
    static thread_local GuardedBuffer in_area, out_area;

    const Bytes &input = sc.input;
    const size_t n = input.size();
    const std::vector<bool> starts = char_starts(input);
    std::vector<size_t> bounds;
    size_t at = 0;
    for (size_t c : sc.chunks) {
        if (at >= n) break;
        at = std::min(n, at + c);
        bounds.push_back(at);
    }
    if (bounds.empty() || bounds.back() < n) bounds.push_back(n);

    size_t bound_index = 0, avail_end = bounds[0], pos = 0, room_index = 0, min_room = 0;
    const size_t max_calls = 64 * (n + 1) + 64;
    auto violate = [&](const std::string &why) {
        t.end = End::Violation;
        t.violation = why + " (call " + std::to_string(t.calls.size()) + ", input offset " +
                      std::to_string(pos) + ")";
    };

    for (;;) {
        if (t.calls.size() >= max_calls) {
            violate("no forward progress");
            break;
        }
        size_t room = sc.rooms.empty() ? kAmple : sc.rooms[room_index++ % sc.rooms.size()];
        if (room == kAmple) room = ample_room(n);
        room = std::max(room, min_room);
        const size_t avail = avail_end - pos;
        unsigned char *ip = in_area.tail(avail);
        if (avail) std::memcpy(ip, input.data() + pos, avail);
        unsigned char *op = out_area.tail(room);

        const char *in = reinterpret_cast<const char *>(ip);
        char *out = reinterpret_cast<char *>(op);
        size_t left = avail, oleft = room;
        errno = EDOM; // a successful call must clear it
        const size_t r = api.iconv(cd, &in, &left, &out, &oleft);
        const int e = errno;

        Call c;
        c.in_offset = pos;
        c.in_avail = avail;
        c.room = room;
        c.consumed = static_cast<size_t>(reinterpret_cast<const unsigned char *>(in) - ip);
        c.written = static_cast<size_t>(reinterpret_cast<unsigned char *>(out) - op);
        c.result = r;
        c.err = r == ICV_FAILURE ? e : 0;
        record_state(cd, c);
        t.calls.push_back(c);

        if (c.consumed > avail || avail - c.consumed != left || c.written > room ||
            room - c.written != oleft) {
            violate("pointers and counts disagree");
            break;
        }
        t.output.insert(t.output.end(), op, op + c.written);
        pos += c.consumed;
        if (!starts[pos]) {
            violate("stopped inside a character");
            break;
        }
        if (r != ICV_FAILURE) {
            if (left != 0) {
                violate("success with input left");
                break;
            }
            if (e != 0) {
                violate("success left errno " + std::to_string(e));
                break;
            }
            if (avail_end == n) break;
            avail_end = bounds[++bound_index];
            min_room = 0;
            continue;
        }
        if (e == E2BIG) {
            const bool moved = c.consumed != 0 || c.written != 0;
            if (!moved && room >= kStuckRoom) {
                violate("E2BIG without progress despite " + std::to_string(room) +
                        " bytes of room");
                break;
            }
            // The caller makes room: a stop that moved nothing needs more.
            min_room = moved ? 0 : room + 1;
            continue;
        }
        if (e == EINVAL && avail_end < n) {
            // Cut inside a character: hand it over again with what follows.
            avail_end = bounds[++bound_index];
            min_room = 0;
            continue;
        }
        if (e == EINVAL || e == EILSEQ) {
            t.end = e == EINVAL ? End::Einval : End::Eilseq;
            t.end_errno = e;
            break;
        }
        violate("unexpected errno " + std::to_string(e));
        break;
    }
    t.consumed = pos;

    if (sc.finish && t.end != End::Violation) {
        const size_t room = ample_room(n);
        unsigned char *op = out_area.tail(room);
        char *out = reinterpret_cast<char *>(op);
        size_t oleft = room;
        const size_t r = api.iconv(cd, nullptr, nullptr, &out, &oleft);
        Call c;
        c.reset = true;
        c.in_offset = pos;
        c.room = room;
        c.written = static_cast<size_t>(reinterpret_cast<unsigned char *>(out) - op);
        c.result = r;
        c.err = r == ICV_FAILURE ? errno : 0;
        record_state(cd, c);
        t.calls.push_back(c);
        if (r != 0 || room - c.written != oleft) {
            violate("final reset failed");
        } else {
            t.output.insert(t.output.end(), op, op + c.written);
        }
    }
    api.close(cd);
    return t;
}

Transcript run_one_shot(const ModuleApi &api, const Bytes &input, int flags) {
    Scenario sc;
    sc.input = input;
    sc.flags = flags;
    return run_scenario(api, sc);
}

const char *end_name(End e) {
    switch (e) {
    case End::Ok: return "ok";
    case End::Eilseq: return "EILSEQ";
    case End::Einval: return "EINVAL";
    case End::Violation: return "violation";
    }
    return "?";
}

std::string hex(const Bytes &b, size_t max) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < b.size() && i < max; ++i) {
        if (i) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    if (b.size() > max) s += " ... (" + std::to_string(b.size()) + " bytes)";
    return s;
}

std::string flag_names(int flags) {
    static const struct {
        int bit;
        const char *name;
    } names[] = {{CVF_SKIP_NUL, "SKIP_NUL"},
                 {CVF_ILLEGAL_REPLACE, "ILLEGAL_REPLACE"},
                 {CVF_ILLEGAL_DISCARD, "ILLEGAL_DISCARD"},
                 {CVF_ILLEGAL_HEX, "ILLEGAL_HEX"},
                 {CVF_ILLEGAL_UNHEX, "ILLEGAL_UNHEX"},
                 {CVF_NONID_DISCARD, "NONID_DISCARD"},
                 {CVF_NONID_HEX, "NONID_HEX"},
                 {CVF_NONID_UNHEX, "NONID_UNHEX"},
                 {CVF_NONID_TRANSLIT, "NONID_TRANSLIT"}};
    std::string s;
    int rest = flags;
    for (const auto &n : names) {
        if (flags & n.bit) {
            s += s.empty() ? "" : "|";
            s += n.name;
            rest &= ~n.bit;
        }
    }
    if (rest) {
        s += s.empty() ? "" : "|";
        s += std::to_string(rest);
    }
    return s.empty() ? "0" : s;
}

static std::string list(const std::vector<size_t> &v) {
    std::string s;
    for (size_t i = 0; i < v.size() && i < 40; ++i) {
        s += i ? "," : "";
        s += std::to_string(v[i]);
    }
    if (v.size() > 40) s += ",...";
    return s;
}

std::string describe(const Scenario &sc) {
    return "flags " + flag_names(sc.flags) + ", input [" + hex(sc.input, 200) + "], chunks {" +
           list(sc.chunks) + "}, rooms {" + list(sc.rooms) + "}";
}

std::string compare_outcome(const Transcript &a, const Transcript &b) {
    if (!a.violation.empty()) return "first run: " + a.violation;
    if (!b.violation.empty()) return "second run: " + b.violation;
    std::string d;
    if (a.end != b.end)
        d += std::string("ended ") + end_name(a.end) + " vs " + end_name(b.end) + "; ";
    if (a.consumed != b.consumed)
        d += "consumed " + std::to_string(a.consumed) + " vs " + std::to_string(b.consumed) + "; ";
    if (a.output != b.output) d += "output [" + hex(a.output) + "] vs [" + hex(b.output) + "]";
    return d;
}

static std::string show(const Call &c) {
    return std::string(c.reset ? "reset" : "convert") + " at " + std::to_string(c.in_offset) +
           " avail " + std::to_string(c.in_avail) + " room " + std::to_string(c.room) +
           " -> consumed " + std::to_string(c.consumed) + " written " + std::to_string(c.written) +
           " result " + (c.result == ICV_FAILURE ? std::string("-1") : std::to_string(c.result)) +
           " errno " + std::to_string(c.err) + " st.error " + std::to_string(c.st_error) +
           " held " + std::to_string(c.restore_held) + " endian 0x" + std::to_string(c.endian_bits);
}

std::string compare_calls(const Transcript &a, const Transcript &b) {
    std::string d = compare_outcome(a, b);
    if (!d.empty()) return d;
    const size_t n = std::min(a.calls.size(), b.calls.size());
    for (size_t i = 0; i < n; ++i) {
        if (!(a.calls[i] == b.calls[i]))
            return "call " + std::to_string(i) + ": " + show(a.calls[i]) + " vs " +
                   show(b.calls[i]);
    }
    if (a.calls.size() != b.calls.size())
        return std::to_string(a.calls.size()) + " calls vs " + std::to_string(b.calls.size());
    return {};
}

std::vector<int> all_policy_combinations() {
    std::vector<int> out;
    constexpr size_t count = sizeof kPolicyBits / sizeof kPolicyBits[0];
    for (unsigned mask = 0; mask < (1u << count); ++mask) {
        int flags = 0;
        for (size_t i = 0; i < count; ++i)
            if (mask & (1u << i)) flags |= kPolicyBits[i];
        out.push_back(flags);
    }
    return out;
}

static void put(Bytes &b, const char *s) {
    while (*s)
        b.push_back(static_cast<unsigned char>(*s++));
}

static char hex_digit(Rng &rng) {
    static const char digits[] = "0123456789ABCDEFabcdef";
    return digits[rng.below(sizeof digits - 1)];
}

Bytes random_input(Rng &rng, size_t max_pieces) {
    Bytes b;
    const size_t pieces = rng.below(max_pieces + 1);
    for (size_t p = 0; p < pieces; ++p) {
        switch (rng.below(12)) {
        case 0: b.push_back(static_cast<unsigned char>(rng.range(0x20, 0x7E))); break;
        case 1: b.push_back(0); break;
        case 2: // Hangul syllables and symbols from the table
            b.push_back(static_cast<unsigned char>(rng.range(0xA1, 0xC8)));
            b.push_back(static_cast<unsigned char>(rng.range(0xA1, 0xFE)));
            break;
        case 3: // user-defined rows, the five further syllables among them
            b.push_back(rng.chance(50) ? 0xC9 : 0xFE);
            b.push_back(static_cast<unsigned char>(rng.range(0xA1, 0xFE)));
            break;
        case 4: { // pairs the reader takes that have no value
            static const unsigned char none[][2] = {
                {0xAD, 0xA1}, {0xA2, 0xE8}, {0xA5, 0xAB}, {0xAF, 0xFE}};
            const auto &n = none[rng.below(4)];
            b.push_back(n[0]);
            b.push_back(n[1]);
            break;
        }
        case 5: // illegal: a byte that cannot lead, or a bad trail byte
            if (rng.chance(50)) {
                b.push_back(
                    static_cast<unsigned char>(rng.chance(80) ? rng.range(0x80, 0xA0) : 0xFF));
                b.push_back(static_cast<unsigned char>(rng.below(256)));
            } else {
                b.push_back(static_cast<unsigned char>(rng.range(0xA1, 0xFE)));
                b.push_back(static_cast<unsigned char>(rng.chance(80) ? rng.range(0, 0xA0) : 0xFF));
            }
            break;
        case 6:
        case 7: // a whole replacement sequence
            put(b, rng.chance(70) ? "IL--" : "NI--");
            b.push_back(static_cast<unsigned char>(hex_digit(rng)));
            b.push_back(static_cast<unsigned char>(hex_digit(rng)));
            break;
        case 8: { // a sequence broken off or spoilt at some place
            Bytes s;
            put(s, rng.chance(70) ? "IL--" : "NI--");
            s.push_back(static_cast<unsigned char>(hex_digit(rng)));
            s.push_back(static_cast<unsigned char>(hex_digit(rng)));
            const size_t keep = rng.range(1, 5);
            b.insert(b.end(), s.begin(), s.begin() + static_cast<long>(keep));
            if (rng.chance(50)) b.push_back(static_cast<unsigned char>("G-x0I"[rng.below(5)]));
            break;
        }
        case 9: b.push_back(static_cast<unsigned char>("ILN-"[rng.below(4)])); break;
        case 10: b.push_back(static_cast<unsigned char>(hex_digit(rng))); break;
        default: b.push_back(static_cast<unsigned char>(rng.range(0x01, 0x1F))); break;
        }
    }
    if (rng.chance(15)) b.push_back(static_cast<unsigned char>(rng.range(0x80, 0xFF)));
    return b;
}

std::vector<size_t> random_chunks(Rng &rng, size_t n, size_t max_chunk) {
    std::vector<size_t> chunks;
    size_t total = 0;
    while (total < n) {
        const size_t c = rng.range(1, max_chunk);
        chunks.push_back(c);
        total += c;
    }
    return chunks;
}

std::vector<size_t> random_rooms(Rng &rng, size_t count, size_t max_room) {
    std::vector<size_t> rooms;
    for (size_t i = 0; i < count; ++i)
        rooms.push_back(rng.range(1, max_room));
    return rooms;
}

} // namespace icvproof
