// The hints after a stop: what the host's candidates make of the input
// around it. They are judged on the bytes before the stop that are still in
// memory, and on up to 1 MiB read past it, so that a hint can say where the
// suggested source would stop too; on a regular file, on everything before
// those as well, read again, so that a hint never sends the user to a source
// that stops earlier in the same input.

#include "icvconv.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace icvconv {

namespace {

// How far past the stop a hint reads to see whether another source stops
// too (a character cut at its end counts as read).
constexpr size_t look_ahead = 1024 * 1024;

// Bit i: the i-th encoding of the table stops on what det was fed.
unsigned long stopped(const icvkit_detector *det) {
    unsigned long failed = 0;
    for (size_t i = 0; icvkit_encoding_at(i); ++i)
        if (icvkit_detector_stop(det, i) < icvkit_detector_size(det)) failed |= 1ul << i;
    return failed;
}

// Bit i: the i-th encoding of the table stops on the first `size` bytes of
// the regular file fd, read again in pieces of read_size; 0 when the input
// is no regular file or cannot be read again. `read` bytes were read from
// fd in all, so the input began that far before its offset now (standard
// input need not begin at the start of its file).
unsigned long stopped_before(int fd, uint64_t size, uint64_t read, size_t read_size) {
    struct stat st;
    if (size == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const off_t now = lseek(fd, 0, SEEK_CUR);
    if (now < 0 || static_cast<uint64_t>(now) < read) return 0;
    const uint64_t origin = static_cast<uint64_t>(now) - read;
    icvkit_detector *det = icvkit_detector_new();
    if (!det) return 0;
    std::vector<char> buf(std::min<uint64_t>(read_size, size));
    bool ok = true;
    for (uint64_t at = 0; ok && at < size;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
        ssize_t n = pread(fd, buf.data(), want, static_cast<off_t>(origin + at));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            icvkit_detector_feed(det, buf.data(), static_cast<size_t>(n));
            at += static_cast<uint64_t>(n);
        }
    }
    unsigned long failed = ok ? stopped(det) : 0;
    icvkit_detector_free(det);
    return failed;
}

} // namespace

unsigned long detect_start(const char *p, size_t len, bool whole, icvkit_detection &d) {
    icvkit_detector *det = icvkit_detector_new();
    if (!det) return icvkit_detect(p, len, whole, &d), 0;
    icvkit_detector_feed(det, p, len);
    icvkit_detector_result(det, whole, &d);
    unsigned long failed = stopped(det);
    icvkit_detector_free(det);
    return failed;
}

std::string stop_hints(const std::string &from, const std::string &name, const stop_point &at,
                       size_t read_size) {
    // A large read may hold more than that past the stop: the rest is not
    // looked at either.
    const size_t after = std::min(at.after, look_ahead);
    std::vector<char> bytes(at.held, at.held + at.before + after);
    bool at_end = at.at_end && after == at.after;
    if (!at_end && after < look_ahead) {
        size_t got = 0;
        bool eof = false;
        // A read error here leaves the hint to the bytes already read.
        read_into(at.fd, bytes, bytes.size(), look_ahead - after, true, name, got, eof);
        bytes.resize(at.before + after + got);
        at_end = eof;
    }
    icvkit_hint_input in{};
    in.fromcode = from.c_str();
    in.buf = bytes.data();
    in.len = bytes.size();
    in.stop = at.before;
    in.flags = (at.held_at == 0 ? ICVKIT_HINT_AT_START : 0) | (at_end ? ICVKIT_HINT_AT_END : 0);
    in.base = at.held_at;
    const uint64_t read = at.held_at + at.before + at.after + (bytes.size() - at.before - after);
    in.failed = at.failed | stopped_before(at.fd, at.held_at, read, read_size);
    char text[4096];
    return icvkit_hints(&in, text, sizeof text) > 0 ? text : "";
}

} // namespace icvconv
