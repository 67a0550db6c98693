// Drives one module through a scripted sequence of calls and records what
// every call did, so that a module with the bulk kernel and one without it
// can be required to produce identical transcripts. Input and output areas
// end at a PROT_NONE page: a read past *inbytesleft or a write past
// *outbytesleft faults.
//
// Entry points: module::load, guarded_area, scenario, run_scenario (handle
// calls), run_iconvstr (string mode through _icv_iconvstr), first_difference.
#ifndef ICVKIT_TESTS_FASTLANE_TRANSCRIPT_H
#define ICVKIT_TESTS_FASTLANE_TRANSCRIPT_H

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "icvkit/icv_engine.h"

namespace fastlane {

struct module {
    void *lib = nullptr;
    void *(*open_attr)(int, void *) = nullptr;
    void (*close)(void *) = nullptr;
    size_t (*iconv)(void *, const char **, size_t *, char **, size_t *) = nullptr;
    size_t (*iconvstr)(const char *, size_t *, char *, size_t *, int) = nullptr;

    // Each file is loaded once; the copies share nothing.
    static module load(const char *path, std::string *err) {
        module m;
        m.lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (m.lib == nullptr) {
            *err = dlerror();
            return m;
        }
        m.open_attr = (void *(*)(int, void *))dlsym(m.lib, "_icv_open_attr");
        m.close = (void (*)(void *))dlsym(m.lib, "_icv_close");
        m.iconv = (size_t(*)(void *, const char **, size_t *, char **, size_t *))dlsym(
            m.lib, "_icv_iconv");
        m.iconvstr =
            (size_t(*)(const char *, size_t *, char *, size_t *, int))dlsym(m.lib, "_icv_iconvstr");
        if (!m.open_attr || !m.close || !m.iconv || !m.iconvstr) *err = "missing entry points";
        return m;
    }
    bool ok() const { return open_attr && close && iconv && iconvstr; }
};

// A writable area whose last byte is followed by an inaccessible page.
class guarded_area {
  public:
    explicit guarded_area(size_t max) {
        page_ = (size_t)sysconf(_SC_PAGESIZE);
        usable_ = (max + page_ - 1) / page_ * page_;
        base_ = (unsigned char *)mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED) {
            base_ = nullptr;
            return;
        }
        mprotect(base_ + usable_, page_, PROT_NONE);
    }
    ~guarded_area() {
        if (base_) munmap(base_, usable_ + page_);
    }
    guarded_area(const guarded_area &) = delete;
    guarded_area &operator=(const guarded_area &) = delete;

    // The last n bytes before the guard page.
    unsigned char *tail(size_t n) const { return base_ + usable_ - n; }
    bool ok() const { return base_ != nullptr; }

  private:
    unsigned char *base_ = nullptr;
    size_t page_ = 0, usable_ = 0;
};

// What one call did, as far as a caller or the handle can tell.
struct step {
    int kind = 0; // 0 conversion, 1 reset with an output buffer, 2 reset without
    size_t in_offset = 0, in_before = 0, in_after = 0;
    size_t room_before = 0, room_after = 0;
    size_t result = 0;
    int err = 0;
    int error = 0;
    size_t non_id_count = 0;
    size_t saved_bytes_len = 0;
    uint32_t word = 0; // the target's endianness word
    size_t restore_buf_len = 0, compose_buf_len = 0;
    std::vector<unsigned char> area; // the whole output area after the call

    bool operator==(const step &o) const {
        return kind == o.kind && in_offset == o.in_offset && in_before == o.in_before &&
               in_after == o.in_after && room_before == o.room_before &&
               room_after == o.room_after && result == o.result && err == o.err &&
               error == o.error && non_id_count == o.non_id_count &&
               saved_bytes_len == o.saved_bytes_len && word == o.word &&
               restore_buf_len == o.restore_buf_len && compose_buf_len == o.compose_buf_len &&
               area == o.area;
    }
};

inline std::string describe(const step &s) {
    char buf[512];
    snprintf(buf, sizeof buf,
             "kind %d at input %zu: in %zu->%zu room %zu->%zu result %zd errno %d error %d "
             "non_id %zu saved %zu word %#x restore %zu compose %zu out:",
             s.kind, s.in_offset, s.in_before, s.in_after, s.room_before, s.room_after,
             (ssize_t)s.result, s.err, s.error, s.non_id_count, s.saved_bytes_len, s.word,
             s.restore_buf_len, s.compose_buf_len);
    std::string r = buf;
    for (size_t i = 0; i < s.area.size() && i < 96; i++) {
        snprintf(buf, sizeof buf, " %02x", s.area[i]);
        r += buf;
    }
    return r;
}

// A small deterministic generator so that both modules see the same script.
struct rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (uint32_t)(s >> 32);
    }
    unsigned below(unsigned n) { return n ? next() % n : 0; }
};

struct scenario {
    std::vector<unsigned char> input;
    int flags = 0;
    bool strmode = false;    // via_iconvstr set on the handle
    uint32_t word_init = 0;  // endianness word after the open (upper bits and fields)
    size_t saved_len = 0;    // saved_bytes_len poked before each conversion call
    uint64_t seed = 1;       // chunking, rooms and resets
    unsigned max_chunk = 64; // input grows by 1..max_chunk bytes a step
};

constexpr size_t MAX_ROOM = 4096;

inline size_t pick_room(rng &r) {
    static const size_t rooms[] = {0,  1,   2,   3,   4,   5,   6,    7,       8,  9,
                                   15, 16,  17,  31,  32,  33,  34,   63,      64, 65,
                                   66, 127, 128, 129, 130, 200, 1000, MAX_ROOM};
    return rooms[r.below(sizeof rooms / sizeof rooms[0])];
}

inline std::vector<step> run_scenario(const module &m, const scenario &sc, guarded_area &in_area,
                                      guarded_area &out_area) {
    std::vector<step> t;
    void *cd = m.open_attr(sc.flags, nullptr);
    if (cd == ICV_INVALID_HANDLE) return t;
    iconv_state *st = (iconv_state *)cd;
    st->via_iconvstr = sc.strmode;
    memcpy(st->to_enc_udata, &sc.word_init, sizeof sc.word_init);
    rng r{sc.seed * 0x9E3779B97F4A7C15ull + 1};
    const size_t n = sc.input.size();
    size_t pos = 0, end = 0;
    const size_t limit = 4 * n + 64;
    for (size_t i = 0; i < limit; i++) {
        end = end + 1 + r.below(sc.max_chunk);
        if (end > n) end = n;
        const unsigned what = r.below(32);
        step s;
        s.kind = what == 0 ? 2 : what == 1 ? 1 : 0;
        s.in_offset = pos;
        s.room_before = pick_room(r);
        unsigned char *out = out_area.tail(s.room_before);
        memset(out, 0xA5, s.room_before);
        char *op = (char *)out;
        size_t ol = s.room_before;
        errno = EDOM;
        if (s.kind == 0) {
            st->saved_bytes_len = sc.saved_len;
            s.in_before = end - pos;
            unsigned char *in = in_area.tail(s.in_before);
            if (s.in_before) memcpy(in, sc.input.data() + pos, s.in_before);
            const char *ip = (const char *)in;
            size_t il = s.in_before;
            s.result = m.iconv(cd, &ip, &il, &op, &ol);
            s.err = errno;
            s.in_after = il;
            if ((const unsigned char *)ip != in + (s.in_before - il)) s.in_after = (size_t)-1;
        } else {
            s.result = s.kind == 1 ? m.iconv(cd, nullptr, nullptr, &op, &ol)
                                   : m.iconv(cd, nullptr, nullptr, nullptr, nullptr);
            s.err = errno;
        }
        s.room_after = ol;
        if ((unsigned char *)op != out + (s.room_before - ol)) s.room_after = (size_t)-1;
        s.error = st->error;
        s.non_id_count = st->non_id_count;
        s.saved_bytes_len = st->saved_bytes_len;
        memcpy(&s.word, st->to_enc_udata, sizeof s.word);
        s.restore_buf_len = st->restore_buf_len;
        s.compose_buf_len = st->compose_buf_len;
        s.area.assign(out, out + s.room_before);
        t.push_back(s);
        if (s.kind != 0) continue;
        pos += s.in_before - s.in_after;
        if (s.result == ICV_FAILURE && s.err == EILSEQ && pos < n) pos++; // skip, as callers do
        if (s.result == ICV_FAILURE && s.err == EINVAL && end == n) break;
        if (pos == n) break;
        // String mode stops at NUL with success; step over it.
        if (s.result != ICV_FAILURE && s.in_after != 0 && sc.input[pos] == 0) pos++;
    }
    m.close(cd);
    return t;
}

// _icv_iconvstr on input with the given flags and output room.
inline step run_iconvstr(const module &m, const std::vector<unsigned char> &input, int flags,
                         size_t room, guarded_area &in_area, guarded_area &out_area) {
    step s;
    s.in_before = input.size();
    s.room_before = room;
    unsigned char *in = in_area.tail(input.size());
    if (!input.empty()) memcpy(in, input.data(), input.size());
    unsigned char *out = out_area.tail(room);
    memset(out, 0xA5, room);
    size_t il = input.size(), ol = room;
    errno = EDOM;
    s.result = m.iconvstr((const char *)in, &il, (char *)out, &ol, flags);
    s.err = errno;
    s.in_after = il;
    s.room_after = ol;
    s.area.assign(out, out + room);
    return s;
}

// Index of the first differing step, or -1 when the transcripts agree.
inline long first_difference(const std::vector<step> &a, const std::vector<step> &b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++)
        if (!(a[i] == b[i])) return (long)i;
    return a.size() == b.size() ? -1 : (long)n;
}

} // namespace fastlane

#endif
