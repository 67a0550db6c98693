// The EUC-KR wide-character codec on any bytes and any wide character:
// results against the rules of the codec, the byte count never overrun, and
// each direction undoing the other.
#include <cerrno>
#include <cstring>
#include <memory>

#include "fuzz_common.h"

using namespace icvfuzz;

namespace {

// Both bytes of a two-byte character must lie in this range; the decode and the encode check share
// it.
bool euc_byte(unsigned b) {
    return b >= 0xA1 && b <= 0xFE;
}

// Derives the expected result, errno and wide character from the first one or two bytes alone,
// then compares all three with what the module gave.
void check_mbtowc(const uint8_t *s, size_t n) {
    // Exactly n bytes, so ASan sees a read past them.
    std::unique_ptr<char[]> bytes(new char[n ? n : 1]);
    if (n) std::memcpy(bytes.get(), s, n);
    // A marker no conversion yields, since results lie below 0x80 or from 0x30000000 to
    // 0x30003FFF; every -1 case expects it untouched.
    wchar_t wc = static_cast<wchar_t>(0x7EADBEEF);
    errno = 0;
    const int r = main_module().mbtowc(nullptr, &wc, bytes.get(), n);
    const int e = errno;

    int want_r;
    int want_e = 0;
    uint32_t want_wc = 0x7EADBEEF;
    if (n == 0) {
        want_r = -1;
    } else if (s[0] < 0x80) {
        want_r = s[0] ? 1 : 0;
        want_wc = s[0];
    } else if (!euc_byte(s[0])) {
        want_r = -1;
        want_e = EILSEQ;
    } else if (n < 2) {
        // A lead byte with nothing after it is incomplete, not illegal: -1 with errno left at 0,
        // as for empty input.
        want_r = -1;
    } else if (!euc_byte(s[1])) {
        want_r = -1;
        want_e = EILSEQ;
    } else {
        want_r = 2;
        // Seven bits of each byte under the tag 0x30000000: B0 A1 gives 0x30 << 7 | 0x21, so
        // 0x30001821.
        want_wc = 0x30000000u | (s[0] & 0x7Fu) << 7 | (s[1] & 0x7Fu);
    }
    if (r != want_r || e != want_e || static_cast<uint32_t>(wc) != want_wc) {
        fail("mbtowc [" + hex(Bytes(s, s + std::min<size_t>(n, 2))) + "] n " + std::to_string(n) +
             ": result " + std::to_string(r) + " errno " + std::to_string(e) + " wc " +
             std::to_string(static_cast<uint32_t>(wc)) + "; expected " + std::to_string(want_r) +
             " errno " + std::to_string(want_e) + " wc " + std::to_string(want_wc));
    }
    // Without a place for the result: the same answer, nothing stored.
    errno = 0;
    if (main_module().mbtowc(nullptr, nullptr, bytes.get(), n) != want_r || errno != want_e)
        fail("mbtowc without a result place answers differently");
    // NUL is left out because the directions differ there: mbtowc returns 0 for it, wctomb returns
    // 1.
    if (r == 2 || r == 1) {
        char back[2] = {0, 0};
        if (main_module().wctomb(nullptr, back, wc) != r ||
            std::memcmp(back, bytes.get(), static_cast<size_t>(r)) != 0)
            fail("wctomb does not undo mbtowc on [" + hex(Bytes(s, s + r)) + "]");
    }
}

void check_wctomb(uint32_t w) {
    char out[2] = {'x', 'y'};
    const int r = main_module().wctomb(nullptr, out, static_cast<wchar_t>(w));
    int want;
    if (w == 0xFFFFFFFFu) {
        want = -1;
    } else if (w < 0x80) {
        want = 1;
    } else if ((w & 0x30000000u) != 0x30000000u) {
        want = -1;
    } else {
        // The reverse split: 0x30001821 gives B0 A1, while 0x30001820 gives the trail A0, out of
        // range, so -1.
        const unsigned lead = (w >> 7 & 0x7F) | 0x80, trail = (w & 0x7F) | 0x80;
        want = euc_byte(lead) && euc_byte(trail) ? 2 : -1;
    }
    if (r != want)
        fail("wctomb " + std::to_string(w) + ": result " + std::to_string(r) + ", expected " +
             std::to_string(want));
    if (w == 0xFFFFFFFFu && (out[0] != 'x' || out[1] != 'y')) fail("wctomb(-1) wrote");
    if (r == 1 && static_cast<unsigned char>(out[0]) != w) fail("wctomb wrote a wrong byte");
    // Bits outside the tag and the low 14 do not reach the bytes, so 0x30005821 also encodes as B0
    // A1 and comes back as 0x30001821.
    if (r == 2) {
        wchar_t wc = 0;
        if (main_module().mbtowc(nullptr, &wc, out, 2) != 2 ||
            static_cast<uint32_t>(wc) != (0x30000000u | (w & 0x3FFFu)))
            fail("mbtowc does not undo wctomb " + std::to_string(w));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check_mbtowc(data, size);
    // memcpy because data need not be aligned; up to three leftover bytes form no wide character.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t w;
        std::memcpy(&w, data + i, 4);
        check_wctomb(w);
    }
    // A null string asks whether the encoding keeps shift state; 0 means it has none.
    if (main_module().mbtowc(nullptr, nullptr, nullptr, size) != 0) fail("mbtowc(NULL) != 0");
    if (main_module().wctomb(nullptr, nullptr, 0x41) != 0) fail("wctomb to NULL != 0");
    return 0;
}
