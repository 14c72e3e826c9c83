// The progress of a batch on stderr, shared by its threads: failure
// messages, and on a terminal a progress bar on the last line, redrawn in
// place: the files and bytes done, the rate and the time left.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// "12.3 kB", "4.5 MB", "1.23 GB".
std::string megabytes(int64_t bytes);

class Progress {
public:
    // bytesDone tells, from any thread, how many of totalBytes the
    // conversions of the files have come through. bar: draw the bar (stderr
    // is a terminal).
    Progress(size_t files, int64_t totalBytes, std::function<int64_t()> bytesDone, bool bar);

    void fileDone() { filesDone_.fetch_add(1, std::memory_order_relaxed); }
    // A message on a line of its own, the bar drawn again below it.
    void report(const std::string& message);
    void draw();
    // The bar's final state, and the line ended for whatever follows.
    void close();

    int64_t totalBytes() const { return totalBytes_; }
    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    using Clock = std::chrono::steady_clock;

    // The status, shortened to fit in columns: the rate goes first, then the
    // time left; what still does not fit is cut.
    std::string statusFitting(int64_t done, double rate, double left, size_t columns) const;
    // The bar and status stay within the terminal's width, as it is at each
    // redraw, so that a redraw overwrites the whole line: a line that
    // wrapped would be cleared only in its last row.
    void drawLocked();

    const size_t files_;
    const int64_t totalBytes_;
    const std::function<int64_t()> bytesDone_;
    const bool bar_;
    const Clock::time_point start_;
    std::atomic<int> filesDone_{0};
    size_t drawnLength_ = 0;  // of the line drawn last
    std::mutex lock_;
};
