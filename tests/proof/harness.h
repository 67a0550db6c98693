// The test harness shared by tests/module, tests/proof, tests/fastlane and the
// fuzz targets: it loads any module FROM%TO.so by file name the way a host
// does (dlopen, dlsym of the entry points and, where present, of the
// descriptors and the locale codec) and drives it.
//
// A scenario is one caller's conversation with a module: the input offered
// in chunks, a schedule of output rooms, a flags word, and the way the caller
// continues after each failure (more room after E2BIG, more input after a
// mid-stream EINVAL, stop or step over the byte after EILSEQ, a reset with
// output at the end). The transcript records every call (pointer movements,
// result, errno and what the handle's record shows afterwards), so two
// modules, or two ways of cutting the same input, can be compared call by
// call or end to end.
//
// Every call gets its input and its output room placed right before an
// inaccessible page, so a read past the offered input or a write past the
// offered room faults at once; what a call leaves in the room past the count
// it reports is recorded too.
#ifndef ICVKIT_TESTS_HARNESS_H
#define ICVKIT_TESTS_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iconv.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "icvkit/icv_engine.h"

namespace icvtest {

using Bytes = std::vector<unsigned char>;

class Rng;

// What the tests know of an encoding a module reads or writes.
struct Encoding {
    const char *name;
    const char *desc; // its exported descriptor
    // Bytes the module's reader takes for the character at p (left > 0 bytes
    // there); more than left when the character is cut.
    size_t (*char_len)(const unsigned char *p, size_t left);
    // ASCII text written in this encoding.
    Bytes (*ascii)(const std::string &text);
    // One piece of generated input in this encoding (see random_input).
    void (*random_piece)(Rng &rng, Bytes &out);
    bool unicode;
    // Legacy: the cell (a byte below 0x100, else two bytes). Unicode: the
    // code point in this form; a surrogate as its own unit (three bytes in
    // UTF-8), beyond the BMP a pair of units in UCS-2 as in UTF-16.
    Bytes (*of)(uint32_t value);
    const char *python; // the name of Python's codec for it
    const char *libc;   // and of the C library's iconv(3)
    // A source whose order a mark gives: the encoding it reads as after a
    // little-endian mark (it reads itself, big-endian, otherwise); else
    // nullptr.
    const char *little_twin;
    // A stateful encoding (its shift bytes depend on what came before): the
    // text its writer makes of the characters in `text`, which is the
    // characters' own bytes (Encoding::of) one after the other; else nullptr.
    Bytes (*canonical)(const Bytes &text) = nullptr;
    // And the bytes its reader takes for a character (Encoding::of without
    // the shift bytes around it).
    Bytes (*read_bytes)(uint32_t value) = nullptr;
    // A single-byte encoding: every byte is a character (not Korean).
    bool single_byte = false;
};

// The values in enc, one after the other (Encoding::of), as its writer
// writes them (Encoding::canonical).
Bytes text_of(const Encoding &enc, std::initializer_list<uint32_t> values);

// The encoding of this name, or nullptr.
const Encoding *find_encoding(const std::string &name);

// The entry points of one loaded module file. Modules are loaded with
// RTLD_LOCAL, so variants that export the same names live side by side.
struct ModuleApi {
    void *dl = nullptr;
    std::string path;
    const Encoding *from = nullptr, *to = nullptr;
    decltype(&_icv_open) open = nullptr;
    decltype(&_icv_open_attr) open_attr = nullptr;
    decltype(&_icv_close) close = nullptr;
    decltype(&_icv_iconv) iconv = nullptr;
    decltype(&_icv_iconvctl) iconvctl = nullptr;
    decltype(&_icv_iconvstr) iconvstr = nullptr;
    // Where the module exports them, else nullptr.
    const encoding_desc *from_desc = nullptr, *to_desc = nullptr;
    decltype(&__mbtowc_euc_euckr) mbtowc = nullptr;
    decltype(&__wctomb_euc_euckr) wctomb = nullptr;

    ModuleApi() = default;
    ModuleApi(const ModuleApi &) = delete;
    ModuleApi &operator=(const ModuleApi &) = delete;
    ~ModuleApi();

    // Empty on success, else what went wrong (dlerror text or missing name).
    std::string load(const std::string &file, const std::string &from, const std::string &to);
    // An exported descriptor by name, or nullptr.
    const encoding_desc *desc(const char *name) const;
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

enum class Reset : uint8_t { None, WithOutput, WithoutOutput };

struct Scenario {
    Bytes input;
    int flags = 0;
    // Sizes of the input chunks handed over in turn; what they leave over is
    // one last chunk. Empty: the whole input at once.
    std::vector<size_t> chunks;
    // Output room of each call, used in turn and then repeated from the
    // start. Empty or kAmple entries: room for everything.
    std::vector<size_t> rooms;
    // Before conversion call i, resets[i] (past its end: none). A reset with
    // output takes the next room of the schedule.
    std::vector<Reset> resets;
    // Finish with a reset that has an output buffer (ample room).
    bool finish = true;
    // After EILSEQ, step over one byte and go on (else stop there).
    bool skip_illegal = false;
    // String mode on the handle (via_iconvstr), as _icv_iconvstr runs it.
    bool strmode = false;
    // CTL_SET_END 1 once the last of the input is offered.
    bool end_input = false;
    // Stop after this many conversion calls (0: none).
    size_t max_calls = 0;
    // Poked into the record: the target's private word after the open, and
    // saved_bytes_len before every conversion call.
    std::optional<uint32_t> to_word;
    std::optional<size_t> saved_len;
};

enum class End { Ok, Eilseq, Einval, Stopped, Violation }; // Stopped: max_calls reached

struct Call {
    Reset reset = Reset::None;
    size_t in_offset = 0; // absolute input offset at the call
    size_t in_avail = 0;  // *inbytesleft before
    size_t room = 0;      // *outbytesleft before
    size_t consumed = 0;  // how far *inbuf moved
    size_t written = 0;   // how far *outbuf moved
    size_t result = 0;
    int err = 0;
    // What the record shows after the call.
    int st_error = 0;
    size_t non_id_count = 0;
    size_t restore_held = 0;
    size_t compose_held = 0;
    size_t saved_bytes_len = 0;
    // The first word of each encoding's private data (the UCS-2 endianness
    // word): its low 12 bits, all of it once the scenario poked it.
    uint32_t from_word = 0, to_word = 0;
    // Bytes changed in the room past what the call reported written.
    Bytes beyond;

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

// One _icv_iconvstr call on input and room each right before a guard page.
struct StringCall {
    size_t result = 0;
    int err = 0;
    size_t src_left = 0, dst_left = 0;
    Bytes area; // the whole output room afterwards (unwritten bytes 0xA5)
    bool operator==(const StringCall &) const = default;
};
StringCall run_iconvstr(const ModuleApi &api, const Bytes &input, int flags, size_t room);

// Empty when both agree on everything that a caller can see end to end:
// output, consumed total, how it ended. Else a description.
std::string compare_outcome(const Transcript &a, const Transcript &b);

// Empty when both transcripts agree call by call as well.
std::string compare_calls(const Transcript &a, const Transcript &b);

std::string hex(const Bytes &b, size_t max = 64);
std::string describe(const Scenario &sc);
std::string describe(const Call &c);
std::string describe(const StringCall &c);
const char *end_name(End e);

// One iconv(3) call of the C library on a reset handle with room for 16
// bytes of output per input byte: its errno (0 on success), the bytes it
// consumed and its output.
int libc_call(iconv_t cd, const Bytes &in, size_t &consumed, Bytes &out);

// What a conversion under a policy for illegal input makes of some input:
// the bytes it consumed and its output.
using PolicyRun = std::function<std::pair<size_t, Bytes>(const Bytes &)>;

// The bytes a converter takes as the illegal sequence at offset p, as a
// caller sees it: the k for which `run` makes of the input from p the
// policy's mark for one sequence (none when it drops them) and then what it
// makes of the input from p + k, with k bytes more consumed. 0 unless
// exactly one k does: dropping B0 A0 whole looks like dropping B0 and then
// A0.
size_t policy_cut(const Bytes &input, size_t p, const PolicyRun &run, const Bytes &mark = {});

// Offsets from `from` on at which the reader of enc can stand: true where a
// character may begin (size input.size()+1).
std::vector<bool> char_starts(const Encoding &enc, const Bytes &input, size_t from = 0);

// What a reader of enc reads the input as from pos on when its order is
// decided there (at the start and after a reset): enc's little-endian twin
// after its mark, else enc.
const Encoding &reading_at(const Encoding &enc, const Bytes &input, size_t pos);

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

// Input in enc made of the pieces that matter to the loop: ASCII, NUL,
// characters with and without a form in the other encoding, illegal
// sequences, replacement sequences whole, broken and cut, and sometimes an
// incomplete character at the end.
Bytes random_input(const Encoding &enc, Rng &rng, size_t max_pieces);

// Cuts of n bytes into chunks of 1..max_chunk, and a room schedule of
// 1..max_room bytes per call.
std::vector<size_t> random_chunks(Rng &rng, size_t n, size_t max_chunk);
std::vector<size_t> random_rooms(Rng &rng, size_t count, size_t max_room);

// The flag bits that change a conversion call, and every combination of them.
inline constexpr int kPolicyBits[] = {CVF_ILLEGAL_DISCARD, CVF_ILLEGAL_REPLACE, CVF_ILLEGAL_HEX,
                                      CVF_ILLEGAL_UNHEX, CVF_NONID_UNHEX};
// The non-identical policies besides: they act only where the target lacks
// a character.
inline constexpr int kNonIdBits[] = {CVF_NONID_DISCARD, CVF_NONID_HEX, CVF_NONID_TRANSLIT};
std::vector<int> all_policy_combinations();
std::string flag_names(int flags);

} // namespace icvtest

#endif
