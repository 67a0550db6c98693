// Where icvconv's output goes: standard output or an inherited descriptor, a
// device or FIFO written directly, or a regular file replaced only once
// everything converted.
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace icvconv {

// Ignores SIGXFSZ (a file size limit then shows as EFBIG, a write error) and
// lets the terminating signals remove a named temporary first. Signals that
// were ignored when the tool started stay ignored.
void setup_signals();

class sink {
  public:
    sink() = default;
    sink(const sink &) = delete;
    sink &operator=(const sink &) = delete;
    ~sink() { discard(); }

    // False (reported) when the output cannot be set up.
    bool open(const std::string &path);
    // The output begins with `mark` (--bom): written before the first bytes
    // unless they begin with it already, or at the end when no text came.
    void lead_with(std::string mark) { mark_ = std::move(mark); }
    // False (reported) on a write error.
    bool write(const char *p, size_t n);
    // Makes the output final; false (reported) when that failed.
    bool commit();
    // Leaves a named target as it was.
    void discard();
    // Whether the input open on `fd` is the regular file written directly
    // (standard output, an inherited descriptor): converting it would read
    // its own output back.
    bool is_output(int fd) const;

  private:
    enum class kind {
        stream,   // written directly
        replace,  // a temporary beside the target, renamed over it
        copy_back // a temporary elsewhere, copied into the target at the end
    };
    bool open_inherited(int fd);
    bool open_direct(const struct stat &st);
    bool open_replace(const struct stat &st);
    bool open_copy_back(const struct stat &st);
    bool link_temp(const char *name);
    bool write_all_bytes(const char *p, size_t n);
    bool commit_replace();
    bool commit_copy_back();
    void sync_dir();

    static constexpr uint64_t writeback_step = 8u << 20;
    kind kind_ = kind::stream;
    int fd_ = -1;
    int target_fd_ = -1;   // copy_back: the target, opened at the start
    bool close_fd_ = true; // stream: whether the descriptor is ours to close
    bool named_ = false;   // replace: the temporary has a name (no O_TMPFILE)
    bool exists_ = false;  // a file stood under the name when the output was opened
    std::string name_;     // for messages
    std::string target_;   // the file replaced (symbolic links resolved)
    std::string dir_, base_;
    uint64_t written_ = 0;
    uint64_t started_ = 0;
    std::string mark_; // still to be written at the start
};

} // namespace icvconv
