// This thread's choice between the fast kernels of tint, desaturation,
// weighted gray, deep inversion, palette regions, the color-space engine and
// the hue changes, and the plain paths they must match byte for byte. Tests
// switch the fast kernels off to compare the two; nothing else does.
#pragma once

namespace px {

// True unless this thread switched the fast kernels off.
bool FastPathsEnabled();

namespace testing {

// On (the default) or off for this thread's later calls.
void SetFastPathsEnabled(bool enabled);

}  // namespace testing
}  // namespace px
