#include "tool/cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tool/platform/interrupt.h"
#include "tool/platform/system.h"

std::string megabytes(int64_t bytes) {
    char text[32];
    if (bytes < 1000 * 1000) snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else if (bytes < 1000LL * 1000 * 1000) snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

namespace {

// "1:05", "2:03:04"; "--:--" for a time not known or beyond 99 hours.
std::string clockTime(double seconds) {
    if (!(seconds >= 0) || seconds > 99 * 3600) return "--:--";
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

Progress::Progress(size_t files, int64_t totalBytes, std::function<int64_t()> bytesDone, bool bar)
    : files_(files), totalBytes_(totalBytes), bytesDone_(std::move(bytesDone)), bar_(bar), start_(Clock::now()) {}

void Progress::report(const std::string& message) {
    std::lock_guard<std::mutex> guard(lock_);
    // An interruption removes temporaries under the conversions: what fails then is not theirs.
    if (interruptionBegun()) return;
    if (bar_) fputs("\r\033[K", stderr);
    fprintf(stderr, "%s\n", message.c_str());
    drawnLength_ = 0;
    if (bar_) drawLocked();
}

void Progress::draw() {
    std::lock_guard<std::mutex> guard(lock_);
    if (bar_) drawLocked();
}

void Progress::close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!bar_) return;
    drawLocked();
    fputc('\n', stderr);
}

std::string Progress::statusFitting(int64_t done, double rate, double left, size_t columns) const {
    const std::string files = " " + std::to_string(filesDone_.load()) + "/" + std::to_string(files_) +
                              " files  " + megabytes(done) + "/" + megabytes(totalBytes_);
    const std::string timeLeft = "  " + clockTime(left) + " left";
    const std::string rated = "  " + megabytes(static_cast<int64_t>(rate)) + "/s";
    for (const std::string& status : {files + rated + timeLeft, files + timeLeft})
        if (status.size() <= columns) return status;
    return files.substr(0, columns);
}

void Progress::drawLocked() {
    const int64_t done = bytesDone_();
    const double elapsed = seconds();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    const double left = rate > 0 ? static_cast<double>(totalBytes_ - done) / rate : -1;
    const int columns = sys::lineColumns(stderr);
    const size_t usable = static_cast<size_t>(std::max(columns - 1, 0));  // the last column would wrap
    std::string line = statusFitting(done, rate, left, usable);
    const int room = static_cast<int>(usable) - static_cast<int>(line.size()) - 2;
    if (room >= 10) {
        const int width = std::min(room, 40);
        const double fraction = totalBytes_ > 0 ? static_cast<double>(done) / static_cast<double>(totalBytes_)
                                                : static_cast<double>(filesDone_.load()) / files_;
        const int filled = static_cast<int>(fraction * width);
        std::string bar(static_cast<size_t>(width) + 2, '-');
        bar.front() = '[';
        bar.back() = ']';
        bar.replace(1, static_cast<size_t>(filled), static_cast<size_t>(filled), '#');
        line = bar + line;
    }
    // A terminal made narrower than the last line may have wrapped it;
    // the new one starts below rather than clear rows it cannot know.
    if (drawnLength_ >= static_cast<size_t>(columns)) fputc('\n', stderr);
    drawnLength_ = line.size();
    fprintf(stderr, "\r\033[K%s", line.c_str());
    fflush(stderr);
}
