/*
 * Builds the byte strings, converter handles and scripted encodings that the engine tests share,
 * and checks every conversion call on the way. Text helpers turn readable literals into bytes, and
 * show turns results back into text so that a failed comparison prints hex. Conv wraps one handle
 * and sends each call to the engine that opened it; feed drives Conv::run piece by piece, carrying
 * unconsumed bytes forward, and the case checkers run feed under each policy. The test encodings
 * reach the engine through constant descriptors whose functions forward to two global, replaceable
 * sets of hooks, so defaults() has to fill those before a conversion uses them. LoadedModule does
 * a single conversion through functions looked up in a module file.
 */
#include "support.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace icvtest {

// A malformed literal aborts the whole test program, since it is an error in the test itself. Each
// token must fit one byte: "B0" gives 0xB0, while "B0A1" run together parses as 0xB0A1 and is
// refused.
Bytes hex(const char *spaced) {
    Bytes b;
    const char *p = spaced;
    while (*p) {
        // Spaces are skipped here so that a trailing one ends the loop; strtoul would find no
        // digits there and the literal would count as bad.
        if (*p == ' ') {
            ++p;
            continue;
        }
        char *end = nullptr;
        unsigned long v = std::strtoul(p, &end, 16);
        if (end == p || v > 0xFF) {
            std::fprintf(stderr, "bad hex literal: %s\n", spaced);
            std::abort();
        }
        b.push_back(static_cast<unsigned char>(v));
        p = end;
    }
    return b;
}

Bytes raw(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes ucs2(const std::string &ascii) {
    Bytes b;
    for (unsigned char ch : ascii) {
        b.push_back(ch);
        b.push_back(0);
    }
    return b;
}

// Low byte first, so 0xAC00 becomes 00 AC. Bits above the sixteenth are dropped by the cast, so a
// character beyond U+FFFF has to be given as two surrogates.
Bytes units(std::initializer_list<unsigned> us) {
    Bytes b;
    for (unsigned u : us) {
        b.push_back(static_cast<unsigned char>(u & 0xFF));
        b.push_back(static_cast<unsigned char>(u >> 8));
    }
    return b;
}

Bytes wide(std::initializer_list<uint32_t> ws) {
    Bytes b(4 * ws.size());
    size_t i = 0;
    for (uint32_t w : ws)
        std::memcpy(b.data() + 4 * i++, &w, 4);
    return b;
}

// The prefix is repeated before every byte: "IL--" with B0 A1 gives the text IL--B0IL--A1, which
// is 24 bytes once widened. Digits are upper case.
Bytes hexseq(const char *prefix, const Bytes &shown) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : shown) {
        text += prefix;
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return ucs2(text);
}

// The left operand is taken by value and extended, so the caller's own copy stays as it was.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string show(const Bytes &b) {
    std::string s;
    // Room for a space, two digits and the terminating NUL, the longest piece written per byte.
    char buf[4];
    for (size_t i = 0; i < b.size(); i++) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s.empty() ? "(none)" : s;
}

std::vector<unsigned> incs(const Bytes &b) {
    std::vector<unsigned> v;
    for (size_t i = 0; i + 4 <= b.size(); i += 4)
        v.push_back(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<unsigned>(b[i + 3]) << 24);
    // One to three bytes left over are not returned, but they fail the test here; the whole incs
    // before them still are.
    EXPECT_EQ(b.size() % 4, 0u) << "output is not whole incs: " << show(b);
    return v;
}

// own_ keeps its default of false, which sends later calls and the close through the module's
// entry points.
Conv::Conv(int flags) {
    void *cd = _icv_open_attr(flags, nullptr);
    if (cd == ICV_INVALID_HANDLE) {
        std::fprintf(stderr, "_icv_open_attr failed\n");
        std::abort();
    }
    st = static_cast<iconv_state *>(cd);
}

Conv::Conv(const encoding_desc *from, const encoding_desc *to, int flags,
           const std::function<void(iconv_state &)> &prepare)
    : own_(true) {
    st = new iconv_state;
    std::memset(st, 0, sizeof *st);
    st->from_enc = from;
    st->to_enc = to;
    // Runs with both descriptors in place and before the open, so the open sees whatever fields it
    // sets. A value it gives to flags does not last, as flags is assigned after the open.
    if (prepare) prepare(*st);
    if (_generic_iconv_open(st) != 1) {
        std::fprintf(stderr, "_generic_iconv_open failed\n");
        std::abort();
    }
    st->flags = flags;
}

Conv::~Conv() {
    // Each handle is closed by the counterpart of its open. Only the record allocated by the
    // pairing constructor is deleted here.
    if (own_) {
        _generic_iconv_close(st);
        delete st;
    } else {
        _icv_close(st);
    }
}

size_t Conv::call(const char **in, size_t *inleft, char **out, size_t *outleft) {
    return own_ ? _generic_iconv(st, in, inleft, out, outleft)
                : _icv_iconv(st, in, inleft, out, outleft);
}

namespace {

constexpr size_t kGuard = 16;
constexpr unsigned char kFill = 0xEE;

// Output area with guard bytes behind the room, to catch writes past it.
struct OutArea {
    // The guard keeps the buffer non-empty, so start() is a real pointer even when the room is 0.
    explicit OutArea(size_t room) : buf(room + kGuard, kFill), room(room) {}
    std::vector<unsigned char> buf;
    size_t room;
    char *start() { return reinterpret_cast<char *>(buf.data()); }
    void check_guard() const {
        for (size_t i = room; i < buf.size(); i++)
            if (buf[i] != kFill) {
                ADD_FAILURE() << "write past the output room at offset " << i;
                return;
            }
    }
};

} // namespace

Call Conv::run(const Bytes &in, size_t room) {
    // Exactly sized, so that a sanitizer build catches any read past the input.
    std::unique_ptr<char[]> inbuf(new char[in.size()]);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!in.empty()) std::memcpy(inbuf.get(), in.data(), in.size());
    OutArea area(room);
    const char *ip = inbuf.get();
    size_t il = in.size();
    char *op = area.start();
    size_t ol = room;
    errno = EINTR;
    Call c;
    c.ret = call(&ip, &il, &op, &ol);
    // Saved before the checks below, which may change errno themselves.
    c.err = errno;
    EXPECT_LE(il, in.size());
    // The pointer must have moved by exactly as much as the count fell: with 3 bytes in and 1
    // left, it stands 2 further on.
    EXPECT_EQ(static_cast<size_t>(ip - inbuf.get()), in.size() - il) << "input pointer and count";
    EXPECT_LE(ol, room);
    EXPECT_EQ(static_cast<size_t>(op - area.start()), room - ol) << "output pointer and count";
    area.check_guard();
    c.consumed = in.size() - il;
    c.outleft = ol;
    c.out.assign(area.buf.begin(), area.buf.begin() + static_cast<long>(room - ol));
    return c;
}

Call Conv::reset(size_t room) {
    OutArea area(room);
    char *op = area.start();
    size_t ol = room;
    // A non-zero count goes along with the null input pointer. It is not examined afterwards, and
    // consumed stays 0 in the result.
    size_t il = 7;
    errno = 0;
    Call c;
    c.ret = call(nullptr, &il, &op, &ol);
    c.err = errno;
    EXPECT_EQ(static_cast<size_t>(op - area.start()), room - ol) << "output pointer and count";
    area.check_guard();
    c.outleft = ol;
    c.out.assign(area.buf.begin(), area.buf.begin() + static_cast<long>(room - ol));
    return c;
}

Call Conv::reset_bare() {
    errno = 0;
    Call c;
    c.ret = call(nullptr, nullptr, nullptr, nullptr);
    c.err = errno;
    return c;
}

// Every round delivers at least one new byte while some remain, so the loop ends. Empty input
// still makes one call. Take a three-byte character with step 1: if the first two calls report
// EINVAL and consume nothing, the calls see 1, 2 and then 3 bytes.
Fed feed(Conv &c, const Bytes &in, size_t step, size_t room, bool finish) {
    Fed f;
    Bytes pending;
    size_t delivered = 0;
    if (step == 0) step = in.size() ? in.size() : 1;
    for (;;) {
        size_t n = std::min(step, in.size() - delivered);
        pending.insert(pending.end(), in.begin() + static_cast<long>(delivered),
                       in.begin() + static_cast<long>(delivered + n));
        delivered += n;
        Call r = c.run(pending, room);
        f.calls++;
        f.out = f.out + r.out;
        f.consumed += r.consumed;
        // The budget is shared by all calls, so a later piece can run out of room although it
        // would fit alone.
        room -= r.out.size();
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(r.consumed));
        // errno counts only when the call failed; after a success it may still hold the EINTR that
        // run puts there.
        f.err = r.ret == ICV_FAILURE ? r.err : 0;
        bool more = delivered < in.size();
        // A cut character is an error only when nothing is left to complete it. On the last piece
        // EINVAL falls through and becomes the result.
        if (f.err == EINVAL && more) continue;
        if (f.err != 0 || !pending.empty() || !more) break;
    }
    if (finish && f.err == 0 && pending.empty()) {
        Call r = c.reset(room);
        f.out = f.out + r.out;
        if (r.ret != 0) f.err = r.err;
    }
    return f;
}

// --- The scriptable test encodings -------------------------------------------

TestEncoding enc_a, enc_b;

// Tests may replace any hook afterwards, so this has to run again before the next test. The
// default writer turns 0x1234 into 34 12 00 00, the layout that incs reads back.
void TestEncoding::defaults() {
    read = [](iconv_state *, const unsigned char *in, size_t, unsigned *inc) {
        *inc = in[0];
        return 1;
    };
    write = [](iconv_state *st, unsigned inc, unsigned char *out, size_t left) {
        if (left < 4) {
            // Too little room is reported through the record's error field with a return of 0, and
            // nothing is written.
            st->error = E2BIG;
            return 0;
        }
        for (int i = 0; i < 4; i++)
            out[i] = static_cast<unsigned char>(inc >> (8 * i));
        return 4;
    };
    to_ucs4 = [](unsigned *ucs4, size_t *len, unsigned inc) {
        ucs4[0] = inc;
        *len = 4;
        return 4;
    };
    from_ucs4 = [](unsigned *inc, const unsigned *ucs4, size_t) {
        inc[0] = ucs4[0];
        return 4;
    };
    save_calls = restore_calls = init_calls = 0;
}

namespace {

// One array element per character, though the descriptor gives the sizes in bytes: 4 for the
// question mark and 16 for each prefix.
const unsigned kQuestion[] = {0x3F};
const unsigned kIllegalPrefix[] = {0x49, 0x4C, 0x2D, 0x2D};
const unsigned kNonIdPrefix[] = {0x4E, 0x49, 0x2D, 0x2D};

int test_hex_to_int(unsigned inc) {
    if (inc >= '0' && inc <= '9') return static_cast<int>(inc - '0');
    if (inc >= 'A' && inc <= 'F') return static_cast<int>(inc - 'A' + 10);
    if (inc >= 'a' && inc <= 'f') return static_cast<int>(inc - 'a' + 10);
    return -1;
}

// A descriptor holds plain function pointers, which a std::function cannot become. Taking the
// encoding's address as a template argument gives each one its own static functions, and these
// look up the hook at call time, so a replaced hook works through the unchanged descriptor.
// Calling a hook that was never set throws.
template <TestEncoding *E> struct Members {
    static int init(void **udata) {
        E->init_calls++;
        // Data that is already there is kept; the call is counted either way.
        if (!*udata) *udata = std::malloc(8);
        return 1;
    }
    static void save(void *) { E->save_calls++; }
    static void restore(void *) { E->restore_calls++; }
    static int read(iconv_state *st, const unsigned char *in, size_t left, unsigned *inc) {
        return E->read(st, in, left, inc);
    }
    static int write(iconv_state *st, unsigned inc, unsigned char *out, size_t left) {
        return E->write(st, inc, out, left);
    }
    static int to_ucs4(unsigned *ucs4, size_t *len, unsigned inc) {
        return E->to_ucs4(ucs4, len, inc);
    }
    static int from_ucs4(unsigned *inc, const unsigned *ucs4, size_t len) {
        return E->from_ucs4(inc, ucs4, len);
    }
    // The values are matched to the fields of encoding_desc by position, so the order here must
    // follow its declaration.
    static constexpr encoding_desc desc() {
        return {kQuestion,
                sizeof kQuestion,
                kNonIdPrefix,
                sizeof kNonIdPrefix,
                kIllegalPrefix,
                sizeof kIllegalPrefix,
                test_hex_to_int,
                init,
                save,
                restore,
                read,
                nullptr,
                write,
                nullptr,
                nullptr,
                to_ucs4,
                from_ucs4};
    }
};

} // namespace

const encoding_desc desc_a = Members<&enc_a>::desc();
const encoding_desc desc_b = Members<&enc_b>::desc();

Bytes il(const char *bytes) {
    return hexseq("IL--", hex(bytes));
}

namespace {
// With odd steps the cuts fall inside two-byte characters: four bytes in steps of 3 arrive as 3
// and 1, splitting the second pair.
constexpr size_t kSteps[] = {0, 1, 3, 7};
}

void expect_byte_cases(const std::vector<ByteCase> &cases) {
    for (const ByteCase &c : cases) {
        const Bytes in = hex(c.in);
        for (size_t step : kSteps) {
            SCOPED_TRACE(std::string(c.in) + ", step " + std::to_string(step));
            for (int flags : {CVF_ILLEGAL_REPLACE, CVF_ILLEGAL_HEX}) {
                // A new handle for each run, so no state carries over from one policy or step to
                // the next.
                Conv conv(flags);
                const Fed f = feed(conv, in, step);
                EXPECT_EQ(show(f.out), show(flags == CVF_ILLEGAL_HEX ? c.hexed : c.replaced))
                    << (flags == CVF_ILLEGAL_HEX ? "hex" : "replace");
                EXPECT_EQ(f.consumed, in.size());
                EXPECT_EQ(f.err, 0);
            }
            Conv conv(0);
            const Fed f = feed(conv, in, step);
            EXPECT_EQ(show(f.out), show(c.plain)) << "no policy";
            // feed stops at the first real failure, so this is the total over all calls up to the
            // illegal sequence, whatever the step.
            EXPECT_EQ(f.consumed, c.consumed);
            EXPECT_EQ(f.err, c.err);
        }
    }
}

void expect_end_cases(const std::vector<EndCase> &cases) {
    for (const EndCase &c : cases) {
        const Bytes in = hex(c.in);
        for (int flags : {CVF_ILLEGAL_REPLACE, CVF_ILLEGAL_HEX, 0}) {
            // Differing outputs mean something before the cut was illegal; without a policy the
            // conversion would stop there and not reach the cut.
            if (flags == 0 && c.replaced != c.hexed) continue;
            for (size_t step : kSteps) {
                SCOPED_TRACE(std::string(c.in) + ", flags " + std::to_string(flags) + ", step " +
                             std::to_string(step));
                Conv conv(flags);
                const Fed f = feed(conv, in, step);
                EXPECT_EQ(show(f.out), show(flags == CVF_ILLEGAL_HEX ? c.hexed : c.replaced));
                EXPECT_EQ(f.consumed, c.consumed);
                EXPECT_EQ(f.err, EINVAL);
            }
        }
    }
}

// The size check comes first and returns on a mismatch, so the loop can index both. The text must
// have an even length, because a change is shown as a whole pair.
void expect_came_back(const Bytes &text, const Bytes &back) {
    ASSERT_EQ(back.size(), text.size());
    for (size_t i = 0; i < text.size(); i++)
        if (back[i] != text[i]) {
            // Rounds down to the start of the pair: a change at byte 5 shows bytes 4 and 5.
            const size_t from = i & ~static_cast<size_t>(1);
            ADD_FAILURE() << "first change at byte " << i << ": "
                          << show(Bytes(text.begin() + static_cast<long>(from),
                                        text.begin() + static_cast<long>(from + 2)))
                          << " came back as "
                          << show(Bytes(back.begin() + static_cast<long>(from),
                                        back.begin() + static_cast<long>(from + 2)));
            return;
        }
}

LoadedModule::LoadedModule(const char *path) {
    // Every module exports the same entry names. RTLD_LOCAL keeps them out of the global scope,
    // and the lookups below go through this handle.
    dl_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (dl_ == nullptr) {
        const char *e = dlerror();
        why_ = std::string(path) + ": " + (e ? e : "dlopen failed");
        // The four function pointers stay null, so ok() is false and why() tells the reason.
        return;
    }
    open_ = reinterpret_cast<decltype(&_icv_open_attr)>(dlsym(dl_, "_icv_open_attr"));
    iconv_ = reinterpret_cast<decltype(&_icv_iconv)>(dlsym(dl_, "_icv_iconv"));
    ctl_ = reinterpret_cast<decltype(&_icv_iconvctl)>(dlsym(dl_, "_icv_iconvctl"));
    close_ = reinterpret_cast<decltype(&_icv_close)>(dlsym(dl_, "_icv_close"));
    if (!ok()) why_ = std::string(path) + " lacks an entry point";
}

LoadedModule::~LoadedModule() {
    if (dl_ != nullptr) dlclose(dl_);
}

// Requires ok(), since the pointers are called unchecked. If the open fails, the test fails, an
// empty Call comes back and *user is left untouched.
Call LoadedModule::convert(const Bytes &in, int flags, size_t *user) {
    void *cd = open_(flags, nullptr);
    if (cd == ICV_INVALID_HANDLE) {
        ADD_FAILURE() << "_icv_open_attr failed";
        return Call{};
    }
    // One call and no reset: nothing may be held to compose with what
    // follows, so the mapping of each character shows as it is.
    int no_compose = 0;
    if (ctl_(cd, CTL_SET_COMPOSE, &no_compose) != 0) ADD_FAILURE() << "CTL_SET_COMPOSE refused";
    Bytes out(4 * in.size() + 16);
    const char *ip = reinterpret_cast<const char *>(in.data());
    char *op = reinterpret_cast<char *>(out.data());
    size_t il = in.size(), ol = out.size();
    errno = 0;
    Call c;
    c.ret = iconv_(cd, &ip, &il, &op, &ol);
    c.err = errno;
    c.consumed = in.size() - il;
    // Cuts the buffer to what was written: 3 bytes of input get 28 of room, and with 20 left over
    // 8 remain.
    out.resize(out.size() - ol);
    c.out = out;
    if (user != nullptr) {
        icv_counts counts{};
        // The structure carries its own size, which is filled in before the request.
        counts.size = sizeof counts;
        EXPECT_EQ(ctl_(cd, CTL_GET_COUNTS, &counts), 0);
        *user = counts.user_defined;
    }
    // Comes after the counts are read, because they are asked for through this handle.
    close_(cd);
    return c;
}

} // namespace icvtest
