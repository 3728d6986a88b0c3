// The progress bar driven by the library's status callback, and Ctrl-C and
// SIGTERM, which the callback turns into a stop. The one status line on
// standard error is shared by every thread: error lines and notes wipe it
// and draw it again below them.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// The signal that asked to cancel, 0 before one came: set by the handler and
// read by every job's thread.
std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores it");

extern "C" void OnInterrupt(int signal) { interrupted.store(signal, std::memory_order_relaxed); }

// The answer that stops an operation; any value but StatusSuccess would do.
constexpr int32_t kStopStatus = StatusFailure;

int32_t PX_CALL OnStatus(int32_t percent, intptr_t user) {
    if (Interrupted()) return kStopStatus;
    ProgressScope* scope = reinterpret_cast<ProgressScope*>(user);
    scope->Update(scope->Overall(percent));
    return StatusSuccess;
}

constexpr int32_t kBarWidth = 30;

// The status line as it stands on the terminal (empty: none), under its lock.
std::mutex lineMutex;
std::string drawnLine;

void WipeLine() {
    if (drawnLine.empty()) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawnLine.size()), "");
    drawnLine.clear();
}

void DrawLine(const std::string& line) {
    // Spaces over what a longer line before left.
    const int pad = drawnLine.size() > line.size() ? static_cast<int>(drawnLine.size() - line.size()) : 0;
    std::fprintf(stderr, "\r%s%*s", line.c_str(), pad, "");
    if (pad > 0) std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawnLine = line;
}

std::string Bar(const std::string& label, int32_t percent) {
    const int32_t clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    const int32_t filled = clamped * kBarWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    char percentText[8];
    std::snprintf(percentText, sizeof percentText, "%3d%%", static_cast<int>(clamped));
    return label + " [" + bar + "] " + percentText;
}

}  // namespace

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A second signal ends the program the usual way.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return interrupted.load(std::memory_order_relaxed) != 0; }

int CancelledExitCode() {
    const int signal = interrupted.load(std::memory_order_relaxed);
    return 128 + (signal != 0 ? signal : SIGINT);
}

void PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(lineMutex);
    const std::string shown = drawnLine;
    WipeLine();
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!shown.empty()) DrawLine(shown);
    std::fflush(stderr);
}

ProgressScope::ProgressScope(const std::string& label, bool quiet)
    : label_(label), draw_(!quiet && ::isatty(STDERR_FILENO) != 0) {
    SetStatusCallback(OnStatus, reinterpret_cast<intptr_t>(this));
}

ProgressScope::ProgressScope(BatchProgress& batch, int32_t job) : batch_(&batch), job_(job) {
    SetStatusCallback(OnStatus, reinterpret_cast<intptr_t>(this));
}

ProgressScope::~ProgressScope() {
    SetStatusCallback(nullptr, 0);
    if (drawn_) {
        // Wipe the bar so the next line starts clean.
        std::lock_guard<std::mutex> lock(lineMutex);
        WipeLine();
        std::fflush(stderr);
    }
}

void ProgressScope::SetBand(int32_t index, int32_t count) {
    band_ = index;
    bands_ = count < 1 ? 1 : count;
}

void ProgressScope::SetStep(int32_t index, int32_t count) {
    step_ = index;
    steps_ = count < 1 ? 1 : count;
    band_ = 0;
    bands_ = 1;
}

int32_t ProgressScope::Overall(int32_t percent) const {
    const int64_t clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    const int64_t ofStep = (static_cast<int64_t>(band_) * 100 + clamped) / bands_;
    return static_cast<int32_t>((static_cast<int64_t>(step_) * 100 + ofStep) / steps_);
}

void ProgressScope::Update(int32_t percent) {
    if (batch_ != nullptr) {
        batch_->Update(job_, percent);
        return;
    }
    if (!draw_ || percent == shown_) return;
    shown_ = percent;
    std::lock_guard<std::mutex> lock(lineMutex);
    DrawLine(Bar(label_, percent));
    drawn_ = true;
}

BatchProgress::BatchProgress(const std::string& label, int32_t files, int32_t jobs, bool quiet)
    : label_(label),
      draw_(!quiet && ::isatty(STDERR_FILENO) != 0),
      files_(files < 1 ? 1 : files),
      percents_(static_cast<size_t>(jobs < 1 ? 1 : jobs), 0) {}

BatchProgress::~BatchProgress() {
    if (!drawn_) return;
    std::lock_guard<std::mutex> lock(lineMutex);
    WipeLine();
    std::fflush(stderr);
}

void BatchProgress::Update(int32_t job, int32_t percent) {
    std::lock_guard<std::mutex> lock(lineMutex);
    percents_[static_cast<size_t>(job)] = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    DrawLocked();
}

void BatchProgress::FileDone(int32_t job) {
    std::lock_guard<std::mutex> lock(lineMutex);
    percents_[static_cast<size_t>(job)] = 0;
    ++done_;
    DrawLocked();
}

void BatchProgress::DrawLocked() {
    if (!draw_) return;
    int64_t sum = static_cast<int64_t>(done_) * 100;
    for (const int32_t percent : percents_) sum += percent;
    const auto overall = static_cast<int32_t>(sum / files_);
    if (overall == shown_ && done_ == shownDone_) return;
    shown_ = overall;
    shownDone_ = done_;
    DrawLine(Bar(label_, overall) + " " + std::to_string(done_) + " of " + std::to_string(files_) + " files");
    drawn_ = true;
}

}  // namespace pxcli
