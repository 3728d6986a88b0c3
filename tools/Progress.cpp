// The progress bar driven by the library's status callback, and Ctrl-C and
// SIGTERM, which the callback turns into a stop.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// The signal that asked to cancel, 0 before one came: set by the handler,
// which can reach nothing else.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int signal) { interrupted = signal; }

// The answer that stops an operation; any value but StatusSuccess would do.
constexpr int32_t kStopStatus = StatusFailure;

int32_t PX_CALL OnStatus(int32_t percent, intptr_t user) {
    if (Interrupted()) return kStopStatus;
    ProgressScope* scope = reinterpret_cast<ProgressScope*>(user);
    scope->Update(scope->Overall(percent));
    return StatusSuccess;
}

constexpr int32_t kBarWidth = 30;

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

bool Interrupted() { return interrupted != 0; }

int CancelledExitCode() { return 128 + (interrupted != 0 ? static_cast<int>(interrupted) : SIGINT); }

ProgressScope::ProgressScope(const std::string& label, bool quiet)
    : label_(label), draw_(!quiet && ::isatty(STDERR_FILENO) != 0) {
    SetStatusCallback(OnStatus, reinterpret_cast<intptr_t>(this));
}

ProgressScope::~ProgressScope() {
    SetStatusCallback(nullptr, 0);
    if (drawn_) {
        // Wipe the bar so the next line starts clean.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + kBarWidth + 10, "");
        std::fflush(stderr);
    }
}

void ProgressScope::SetBand(int32_t index, int32_t count) {
    band_ = index;
    bands_ = count < 1 ? 1 : count;
}

int32_t ProgressScope::Overall(int32_t percent) const {
    const int32_t clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    return static_cast<int32_t>((static_cast<int64_t>(band_) * 100 + clamped) / bands_);
}

void ProgressScope::Update(int32_t percent) {
    if (!draw_ || percent == shown_) return;
    shown_ = percent;
    const int32_t clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    const int32_t filled = clamped * kBarWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), clamped);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace pxcli
