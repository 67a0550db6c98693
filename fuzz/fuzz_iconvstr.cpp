// The one-shot string call: input and output in areas of exactly the given
// size, any flags. It must agree with a handle driven through _icv_iconv on
// the same text up to the first NUL (string mode ends there, or skips it),
// with an incomplete last character turned into EINVAL or one '?'.
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_common.h"

using namespace icvfuzz;

namespace {

struct Result {
    size_t ret;
    int err;
    size_t consumed;
    Bytes out;
};

// What the string call must give, built from one conversion call on a
// handle over the input with its NUL characters taken out (CVF_SKIP_NUL) or
// cut off at the first one.
Result expected(const Bytes &input, int flags, size_t room) {
    const bool skip_nul = flags & CVF_SKIP_NUL, replace = flags & CVF_ILLEGAL_REPLACE;
    if (input.empty()) return {0, 0, 0, {}};
    if (room == 0) return {ICV_FAILURE, E2BIG, 0, {}};
    const ModuleApi &api = main_module();
    // NUL characters: a zero byte where a character starts (not a trail
    // byte); and the bytes 80-FF that are a character of their own.
    std::vector<bool> nul(input.size() + 1, false), lone(input.size(), false);
    for (size_t i = 0, n = 0; i < input.size(); i += n) {
        n = api.from->char_len(&input[i], input.size() - i);
        nul[i] = input[i] == 0;
        lone[i] = input[i] >= 0x80 && n == 1;
    }
    Bytes piece;
    std::vector<size_t> origin; // input offset of each byte of piece
    size_t end = input.size();
    for (size_t i = 0; i < input.size(); ++i) {
        if (nul[i] && !skip_nul) {
            end = i;
            break;
        }
        if (nul[i]) continue;
        // A lead before a NUL is an illegal byte of its own; without the
        // NUL it would be cut off last or take the next byte as its trail,
        // so it stands as 80 there, which is illegal alone as well.
        piece.push_back(lone[i] && nul[i + 1] ? 0x80 : input[i]);
        origin.push_back(i);
    }
    origin.push_back(end);

    void *cd = api.open_attr(replace ? CVF_ILLEGAL_REPLACE : 0, nullptr);
    if (cd == ICV_INVALID_HANDLE) fail("open failed");
    Bytes out(room + 1);
    const char *in = reinterpret_cast<const char *>(piece.data());
    char *o = reinterpret_cast<char *>(out.data());
    size_t left = piece.size(), oleft = room;
    const size_t r = api.iconv(cd, &in, &left, &o, &oleft);
    int e = r == ICV_FAILURE ? errno : 0;
    api.close(cd);
    size_t used = piece.size() - left;
    if (e == EINVAL && replace) {
        // In string mode the cut-off last character is one illegal one.
        if (oleft >= 2) {
            *o++ = '?';
            *o++ = 0;
            oleft -= 2;
            used = piece.size();
            e = 0;
        } else {
            e = E2BIG;
        }
    }
    Result res;
    // The loop reads on (NULs included) only while output room is left.
    res.consumed = oleft == 0 && used > 0 ? origin[used - 1] + 1 : origin[used];
    if (e == 0 && oleft > 0) res.consumed = skip_nul ? input.size() : end;
    if (e == 0 && oleft == 0 && res.consumed < input.size() && (skip_nul || end < input.size()))
        e = E2BIG; // input left and the room used up
    res.ret = e == 0 ? 0 : ICV_FAILURE;
    res.err = e;
    res.out.assign(out.begin(), out.begin() + static_cast<long>(room - oleft));
    return res;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const int flags = data[0] | data[1] << 8; // every bit; only two may matter
    const size_t room = data[2] == 255 ? 2 * size + 8 : data[2];
    const Bytes input(data + 3, data + size);

    // Areas of exactly the sizes given, so ASan sees any access past them.
    std::vector<char> src(input.begin(), input.end());
    std::unique_ptr<char[]> dst(new char[room ? room : 1]);
    size_t src_left = input.size(), dst_left = room;
    errno = 0;
    const size_t r = main_module().iconvstr(src.data(), &src_left, dst.get(), &dst_left, flags);
    const int e = errno;
    if (src_left > input.size() || dst_left > room) fail("counts grew");

    const Result want = expected(input, flags & (CVF_SKIP_NUL | CVF_ILLEGAL_REPLACE), room);
    const size_t consumed = input.size() - src_left, written = room - dst_left;
    const Bytes got(dst.get(), dst.get() + written);
    const bool failed = r == ICV_FAILURE;
    if (failed != (want.ret == ICV_FAILURE) || (failed && e != want.err) ||
        consumed != want.consumed || got != want.out) {
        fail("iconvstr flags " + flag_names(flags) + " room " + std::to_string(room) + " [" +
             hex(input) + "]: result " + (failed ? "-1" : std::to_string(r)) + " errno " +
             std::to_string(e) + " consumed " + std::to_string(consumed) + " output [" + hex(got) +
             "]; expected " + (want.ret == ICV_FAILURE ? "-1" : "0") + " errno " +
             std::to_string(want.err) + " consumed " + std::to_string(want.consumed) + " output [" +
             hex(want.out) + "]");
    }
    return 0;
}
