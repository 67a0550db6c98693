// Helpers shared by the engine tests: byte builders, a converter that runs
// single calls and checks the pointer bookkeeping of each, a streaming
// driver, and two scriptable test encodings.
#ifndef ICVKIT_TESTS_ENGINE_SUPPORT_H
#define ICVKIT_TESTS_ENGINE_SUPPORT_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "icvkit/icv_engine.h"

namespace icvtest {

using Bytes = std::vector<unsigned char>;

// "41 B0 A1" -> the three bytes.
Bytes hex(const char *spaced);
// Raw bytes of a string.
Bytes raw(const std::string &s);
// ASCII text as UCS-2LE: "IL" -> 49 00 4C 00.
Bytes ucs2(const std::string &ascii);
// Code units as UCS-2LE.
Bytes units(std::initializer_list<unsigned> us);
// 32-bit wide characters in the machine's byte order.
Bytes wide(std::initializer_list<uint32_t> ws);
// Replacement sequences for the given bytes, as UCS-2LE text.
Bytes hexseq(const char *prefix, const Bytes &shown);
Bytes operator+(Bytes a, const Bytes &b);
std::string show(const Bytes &b);
// Output of the test encodings (4 bytes per inc, little-endian) back to incs.
std::vector<unsigned> incs(const Bytes &b);

constexpr size_t kRoom = 4096;

// What one call did.
struct Call {
    size_t ret = 0;
    int err = 0; // errno after the call
    size_t consumed = 0;
    Bytes out; // bytes written
    size_t outleft = 0;
};

// One handle under test: either the module's own pairing opened through its
// entry points, or any pair of descriptors set up as a module layer would.
class Conv {
  public:
    // _icv_open_attr(flags); calls go through _icv_iconv.
    explicit Conv(int flags = 0);
    // A zeroed record pairing from and to, opened with _generic_iconv_open;
    // calls go straight to _generic_iconv. `prepare` may set fields before
    // the open (wide-character modes).
    Conv(const encoding_desc *from, const encoding_desc *to, int flags = 0,
         const std::function<void(iconv_state &)> &prepare = nullptr);
    ~Conv();
    Conv(const Conv &) = delete;
    Conv &operator=(const Conv &) = delete;

    iconv_state *st = nullptr;

    // A conversion call on `in` with `room` bytes of output. errno is set to
    // EINTR before, so a call that should clear it shows when it does not.
    Call run(const Bytes &in, size_t room = kRoom);
    // A reset with an output buffer of `room` bytes (errno preset to 0).
    Call reset(size_t room = kRoom);
    // A reset without output.
    Call reset_bare();

  private:
    bool own_ = false;
    size_t call(const char **in, size_t *inleft, char **out, size_t *outleft);
};

// The outcome of feeding a whole input in pieces.
struct Fed {
    Bytes out;
    size_t consumed = 0;
    int err = 0;
    size_t calls = 0;
};

// Feeds `in` in pieces of `step` bytes (0: all at once) the way a streaming
// caller does: bytes left unconsumed after EINVAL are carried over to the
// next piece; any other failure, or success with input left, stops. `room`
// is the output budget of the whole run. With `finish`, a reset with output
// follows when the input has been used up.
Fed feed(Conv &c, const Bytes &in, size_t step, size_t room = kRoom, bool finish = false);

// A scriptable encoding. Defaults: one byte per character with inc = byte,
// UCS-4 mappings that are the identity, a writer that writes each inc as 4
// bytes little-endian. The hooks count their calls.
struct TestEncoding {
    std::function<int(iconv_state *, const unsigned char *, size_t, unsigned *)> read;
    std::function<int(iconv_state *, unsigned, unsigned char *, size_t)> write;
    std::function<int(unsigned *, size_t *, unsigned)> to_ucs4;
    std::function<int(unsigned *, const unsigned *, size_t)> from_ucs4;
    int save_calls = 0;
    int restore_calls = 0;
    int init_calls = 0;
    void defaults();
};

// A two-byte encoding's reader through the linked module's own handle
// (Conv(flags)), for the tests of one encoding: what each policy makes of
// an input fed whole and in steps.
struct ByteCase {
    const char *in; // spaced hex bytes
    Bytes replaced; // output under CVF_ILLEGAL_REPLACE
    Bytes hexed;    // output under CVF_ILLEGAL_HEX
    // Without a policy: output, bytes consumed and errno where it stops.
    Bytes plain;
    size_t consumed;
    int err;
};

// Input that ends inside a character: EINVAL under each policy after
// `consumed` bytes, and without a policy too when both outputs are the same
// (nothing before the cut was illegal).
struct EndCase {
    const char *in;
    Bytes replaced, hexed;
    size_t consumed;
};

// Replacement sequences "IL--XX" for the spaced hex bytes, as UCS-2LE text.
Bytes il(const char *bytes);

// Each case under each policy, all at once and in steps of 1, 3 and 7 bytes.
void expect_byte_cases(const std::vector<ByteCase> &cases);
void expect_end_cases(const std::vector<EndCase> &cases);

// Two-byte text converted there and back: `back` must be `text`, else the
// first pair that changed is shown.
void expect_came_back(const Bytes &text, const Bytes &back);

// A module file loaded as a host loads it, converting with its own handles.
class LoadedModule {
  public:
    explicit LoadedModule(const char *path);
    ~LoadedModule();
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;
    // Its entry points were found; else why not.
    bool ok() const { return open_ && iconv_ && ctl_ && close_; }
    const std::string &why() const { return why_; }

    // One conversion on a fresh handle with `flags`; `user`, when given, gets
    // the count of characters written to user-defined cells.
    Call convert(const Bytes &in, int flags = 0, size_t *user = nullptr);

  private:
    void *dl_ = nullptr;
    std::string why_;
    decltype(&_icv_open_attr) open_ = nullptr;
    decltype(&_icv_iconv) iconv_ = nullptr;
    decltype(&_icv_iconvctl) ctl_ = nullptr;
    decltype(&_icv_close) close_ = nullptr;
};

extern TestEncoding enc_a, enc_b;
extern const encoding_desc desc_a, desc_b;

// Resets both test encodings before each test.
class TestEncodings : public ::testing::Test {
  protected:
    void SetUp() override {
        enc_a.defaults();
        enc_b.defaults();
    }
};

} // namespace icvtest

#endif
