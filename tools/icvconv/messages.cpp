/*
 * Writes the tool's messages and its progress bar to standard error so that the two do not mix on
 * one line. complain formats a text and hands it to say, which escapes it, wipes the bar that
 * active_bar points to and writes the line; the next draw due in add brings the bar back. start
 * registers a bar even when it is off, and active_bar is a bare pointer, so finish has to run
 * before the bar object goes away.
 */
#include "messages.h"

#include "icvkit/host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

namespace icvconv {

progress_bar *active_bar = nullptr;

namespace {

// Goes on after a short write; a failed one is dropped silently, as standard error is itself where
// failures are told.
void write_stderr(const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

// The first call, without a buffer, only measures; the second fills one byte more than that, which
// the last resize drops.
std::string escaped(std::string_view text) {
    // The host decides what shows as itself: the tool knows no encoding.
    int n = icvkit_name_text(text.data(), text.size(), nullptr, 0);
    if (n < 0) return "(not shown: out of memory)";
    std::string s(static_cast<size_t>(n) + 1, '\0');
    icvkit_name_text(text.data(), text.size(), s.data(), s.size());
    s.resize(static_cast<size_t>(n));
    return s;
}

void say(std::string_view text) {
    std::string line = escaped(text) + '\n';
    if (active_bar) active_bar->clear();
    // One write, so that concurrent writers do not split the line.
    write_stderr(line.data(), line.size());
}

void complain(const char *fmt, ...) {
    // A longer message is cut to 4095 bytes.
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    say(std::string(prog) + ": " + text);
}

void progress_bar::start(bool on, uint64_t total) {
    on_ = on;
    total_ = total;
    start_ = last_ = now_seconds();
    active_bar = this;
}

void progress_bar::add(uint64_t n) {
    done_ += n;
    if (!on_) return;
    double t = now_seconds();
    // At most about five draws a second; the bytes are counted above either way.
    if (t - last_ < 0.2) return;
    last_ = t;
    draw(t);
}

void progress_bar::finish(bool ok) {
    if (on_ && ok) {
        draw(now_seconds());
        write_stderr("\n", 1);
        // Keeps clear from wiping the finished bar, now a line of its own.
        drawn_ = 0;
    }
    clear();
    on_ = false;
    active_bar = nullptr;
}

void progress_bar::clear() {
    if (drawn_ == 0) return;
    std::string wipe(static_cast<size_t>(drawn_) + 2, ' ');
    wipe.front() = wipe.back() = '\r';
    write_stderr(wipe.data(), wipe.size());
    drawn_ = 0;
}

void progress_bar::draw(double t) {
    constexpr double mib = 1024.0 * 1024.0;
    double elapsed = std::max(t - start_, 1e-6);
    double rate = static_cast<double>(done_) / elapsed;
    char line[160];
    int len;
    if (total_ > 0) {
        // Capped, since input that grows while being read can take done_ past total_.
        double frac = std::min(1.0, static_cast<double>(done_) / static_cast<double>(total_));
        char bar[31];
        int filled = static_cast<int>(frac * 30);
        for (int i = 0; i < 30; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[30] = 0;
        double left = rate > 0 ? static_cast<double>(total_ - std::min(done_, total_)) / rate : 0.0;
        // Rounded to whole seconds: 89.6 left gives 90, shown as 1:30.
        long secs = static_cast<long>(left + 0.5);
        len = std::snprintf(line, sizeof line,
                            "\r[%s] %3d%% %.1f/%.1f MiB %.1f MiB/s %ld:%02ld left   ", bar,
                            static_cast<int>(frac * 100), static_cast<double>(done_) / mib,
                            static_cast<double>(total_) / mib, rate / mib, secs / 60, secs % 60);
    } else {
        len = std::snprintf(line, sizeof line, "\r%.1f MiB %.1f MiB/s   ",
                            static_cast<double>(done_) / mib, rate / mib);
    }
    // snprintf returns the untruncated length, which may exceed the buffer.
    len = std::min(len, static_cast<int>(sizeof line) - 1);
    write_stderr(line, static_cast<size_t>(len));
    drawn_ = len - 1; // the leading '\r' takes no column
}

} // namespace icvconv
