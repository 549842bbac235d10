/*
 * Draws a one-line progress report on standard error, only when it was wanted and that stream is a
 * terminal. Update redraws at most every 100 ms once a line is shown, Draw rewrites the line in
 * place with a carriage return and an erase-to-end escape, and Finish, also run by the destructor,
 * erases it.
 */
#include "packer/progress.h"

#include <stdio.h>

#include "packer/platform/packer_platform.h"

namespace {

std::string Duration(double seconds) {
    // Rounds to the nearest second: 3725.4 becomes 3725, shown as "1:02:05"; under an hour it is
    // "m:ss".
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

Progress::Progress(bool wanted, const char* verb)
    : enabled_(wanted && IsTerminal(2)), verb_(verb), start_(std::chrono::steady_clock::now()) {
    lastDraw_ = start_;
}

Progress::~Progress() { Finish(); }

void Progress::Update(uint64_t files, uint64_t totalFiles, uint64_t bytes, double fraction) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // The first call always draws, since drawn_ starts false.
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    Draw(files, totalFiles, bytes, fraction);
}

void Progress::Draw(uint64_t files, uint64_t totalFiles, uint64_t bytes, double fraction) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const int kWidth = 24;
    std::string bar;
    if (fraction >= 0) {
        if (fraction > 1) fraction = 1;
        // A negative fraction draws no bar; 0.5 fills 12 of 24 cells.
        int filled = static_cast<int>(fraction * kWidth);
        // Appended piece by piece: GCC 12 warns (-Wrestrict) about the
        // same line written as a chain of operator+.
        bar.append(1, '[').append(filled, '#').append(kWidth - filled, '.').append("] ");
    }
    char line[256];
    int n = snprintf(line, sizeof line, "\r\033[K%s %s", verb_.c_str(), bar.c_str());
    if (totalFiles) n += snprintf(line + n, sizeof line - n, "%llu/%llu files", (unsigned long long)files, (unsigned long long)totalFiles);
    else n += snprintf(line + n, sizeof line - n, "%llu files", (unsigned long long)files);
    n += snprintf(line + n, sizeof line - n, "  %.1f MB", bytes / 1e6);
    if (elapsed > 0.2) n += snprintf(line + n, sizeof line - n, "  %.1f MB/s", bytes / 1e6 / elapsed);
    if (fraction > 0.01 && fraction < 1 && elapsed > 1) {
        // Remaining time assumes a steady rate: 10 s elapsed at 0.25 gives 40 - 10 = 30 s, "0:30".
        n += snprintf(line + n, sizeof line - n, "  %s left", Duration(elapsed / fraction - elapsed).c_str());
    }
    fputs(line, stderr);
    fflush(stderr);
    drawn_ = true;
}

void Progress::Finish() {
    if (enabled_ && drawn_) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
    }
    // Reset so the next Update draws at once and a repeated Finish writes nothing.
    drawn_ = false;
}
