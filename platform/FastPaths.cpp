// The per-thread switch of the fast kernels.
#include "platform/FastPaths.h"

namespace px {
namespace {

thread_local bool fastPathsEnabled = true;

}  // namespace

bool FastPathsEnabled() { return fastPathsEnabled; }

void testing::SetFastPathsEnabled(bool enabled) { fastPathsEnabled = enabled; }

}  // namespace px
