// icvconv's messages on standard error and its progress bar, which share the
// terminal line: a message clears the bar first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace icvconv {

inline constexpr const char *prog = "icvconv";

enum exit_code { ok_exit = 0, conversion_exit = 1, trouble_exit = 2 };

// Text as the host shows names (icvkit_name_text): controls, bidirectional
// controls and bytes that are not valid text escaped. File and encoding names
// come from users and must not drive or reorder the terminal they are shown
// on.
std::string escaped(std::string_view text);

// "icvconv: MESSAGE\n" in one write, escaped, on a line of its own.
[[gnu::format(printf, 1, 2)]] void complain(const char *fmt, ...);

// LINE and a newline on standard error, escaped, with no prefix.
void say(std::string_view line);

class progress_bar {
  public:
    void start(bool on, uint64_t total);
    void add(uint64_t n);
    // The last drawing and its line end; after a failure no bar is drawn.
    void finish(bool ok);
    // Wipes the bar off its line, for a message to take the line.
    void clear();

  private:
    void draw(double t);

    bool on_ = false;
    int drawn_ = 0; // width of the bar now on the line
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    double start_ = 0, last_ = 0;
};

// The bar messages clear; null when there is none.
extern progress_bar *active_bar;

} // namespace icvconv
