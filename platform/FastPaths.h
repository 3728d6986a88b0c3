// This thread's one switch between every fast path (the SIMD table kernels
// and the SIMD forms of the color-space engine, tint, desaturation, weighted
// gray, deep inversion, palette regions and the hue changes) and the plain
// paths they must match byte for byte. An operation reads it once, on the
// calling thread, and hands its choice to the workers. Tests switch the fast
// paths off to compare the two (PXCOLOR_TEST_PLAIN_KERNELS=1 does it for the
// whole test run); nothing else does.
#pragma once

namespace px {

// True unless this thread switched the fast kernels off.
bool FastPathsEnabled();

namespace testing {

// On (the default) or off for this thread's later calls.
void SetFastPathsEnabled(bool enabled);

}  // namespace testing
}  // namespace px
