// Scenario runner shared by the proof tests and the fuzz targets.
//
// A scenario is one caller's conversation with a module: the input offered
// in chunks, a schedule of output rooms, a flags word, and the way the caller
// continues after each failure (more room after E2BIG, more input after a
// mid-stream EINVAL, stop after EILSEQ, a reset with output at the end). The
// transcript records every call (pointer movements, result, errno and what
// the handle's record shows afterwards), so two modules, or two ways of
// cutting the same input, can be compared call by call or end to end.
//
// Every call gets its input and its output room placed right before an
// inaccessible page, so a read past the offered input or a write past the
// offered room faults at once.
#ifndef ICVKIT_PROOF_HARNESS_H
#define ICVKIT_PROOF_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "icvkit/icv_engine.h"

namespace icvproof {

using Bytes = std::vector<unsigned char>;

// The entry points of one loaded module file. Modules are loaded with
// RTLD_LOCAL, so two variants that export the same names live side by side.
struct ModuleApi {
    void *dl = nullptr;
    std::string path;
    decltype(&_icv_open) open = nullptr;
    decltype(&_icv_open_attr) open_attr = nullptr;
    decltype(&_icv_close) close = nullptr;
    decltype(&_icv_iconv) iconv = nullptr;
    decltype(&_icv_iconvctl) iconvctl = nullptr;
    decltype(&_icv_iconvstr) iconvstr = nullptr;
    decltype(&__mbtowc_euc_euckr) mbtowc = nullptr;
    decltype(&__wctomb_euc_euckr) wctomb = nullptr;

    ModuleApi() = default;
    ModuleApi(const ModuleApi &) = delete;
    ModuleApi &operator=(const ModuleApi &) = delete;
    ~ModuleApi();

    // Empty on success, else what went wrong (dlerror text or missing name).
    std::string load(const std::string &file);
};

// Memory that ends right before a PROT_NONE page.
class GuardedBuffer {
  public:
    GuardedBuffer() = default;
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    ~GuardedBuffer();
    // The last n bytes before the guard page (grows the mapping as needed).
    unsigned char *tail(size_t n);

  private:
    unsigned char *base_ = nullptr;
    size_t usable_ = 0;
};

inline constexpr size_t kAmple = static_cast<size_t>(-2); // "enough room for anything"

struct Scenario {
    Bytes input;
    int flags = 0;
    // Sizes of the input chunks handed over in turn; what they leave over is
    // one last chunk. Empty: the whole input at once.
    std::vector<size_t> chunks;
    // Output room of each conversion call, used in turn and then repeated
    // from the start. Empty or kAmple entries: room for everything.
    std::vector<size_t> rooms;
    // Finish with a reset that has an output buffer (ample room).
    bool finish = true;
};

enum class End { Ok, Eilseq, Einval, Violation };

struct Call {
    bool reset = false;
    size_t in_offset = 0; // absolute input offset at the call
    size_t in_avail = 0;  // *inbytesleft before
    size_t room = 0;      // *outbytesleft before
    size_t consumed = 0;  // how far *inbuf moved
    size_t written = 0;   // how far *outbuf moved
    size_t result = 0;
    int err = 0;
    // What the record shows after the call.
    int st_error = 0;
    size_t restore_held = 0;
    uint32_t endian_bits = 0; // low 12 bits of the UCS-2 endianness word

    bool operator==(const Call &) const = default;
};

struct Transcript {
    std::vector<Call> calls;
    Bytes output;
    size_t consumed = 0; // total input consumed
    End end = End::Ok;
    int end_errno = 0;
    std::string violation; // set when the module broke a calling rule
};

// Runs the scenario on a fresh handle of the module.
Transcript run_scenario(const ModuleApi &api, const Scenario &sc);

// The same input in one chunk with ample room, finished by a reset.
Transcript run_one_shot(const ModuleApi &api, const Bytes &input, int flags);

// Empty when both agree on everything that a caller can see end to end:
// output, consumed total, how it ended. Else a description.
std::string compare_outcome(const Transcript &a, const Transcript &b);

// Empty when both transcripts agree call by call as well.
std::string compare_calls(const Transcript &a, const Transcript &b);

std::string hex(const Bytes &b, size_t max = 64);
std::string describe(const Scenario &sc);
const char *end_name(End e);

// Byte offsets at which an EUC-KR reader that takes every byte 0x80 and
// above with the byte after it can stand (size input.size()+1, true where a
// character may begin).
std::vector<bool> char_starts(const Bytes &input);

// Deterministic generator (splitmix64) so failures repeat from the seed.
class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
    size_t range(size_t lo, size_t hi) { return lo + below(hi - lo + 1); }
    bool chance(unsigned percent) { return below(100) < percent; }

  private:
    uint64_t s_;
};

// Input made of the pieces that matter to the loop: ASCII, NUL, two-byte
// characters (table, user-defined rows, unassigned), illegal pairs,
// replacement sequences whole, broken and cut, and sometimes a lone lead
// byte at the end.
Bytes random_input(Rng &rng, size_t max_pieces);

// Cuts of n bytes into chunks of 1..max_chunk, and a room schedule of
// 1..max_room bytes per call.
std::vector<size_t> random_chunks(Rng &rng, size_t n, size_t max_chunk);
std::vector<size_t> random_rooms(Rng &rng, size_t count, size_t max_room);

// The flag bits that change a conversion call, and every combination of them.
inline constexpr int kPolicyBits[] = {CVF_ILLEGAL_DISCARD, CVF_ILLEGAL_REPLACE, CVF_ILLEGAL_HEX,
                                      CVF_ILLEGAL_UNHEX, CVF_NONID_UNHEX};
std::vector<int> all_policy_combinations();
std::string flag_names(int flags);

} // namespace icvproof

#endif
