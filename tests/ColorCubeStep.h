// How densely the fast-path tests of the conversion engine and the hue family
// sweep the 8-bit cube: every level where the library is optimized (NDEBUG:
// Release, whatever the test program's own level), every 15th (0, 15, ...,
// 255) under the sanitizers, in unoptimized builds and in the suite's run on
// the plain paths (PXCOLOR_TEST_PLAIN_KERNELS=1), which compares the same two
// ways as the ordinary run.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace px::test {

#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
inline constexpr int32_t kOptimizedCubeStep = 15;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int32_t kOptimizedCubeStep = 15;
#else
inline constexpr int32_t kOptimizedCubeStep = 1;
#endif
#else
inline constexpr int32_t kOptimizedCubeStep = 1;
#endif

inline int32_t ColorCubeStep() {
    const char* plain = std::getenv("PXCOLOR_TEST_PLAIN_KERNELS");
    return plain != nullptr && std::strcmp(plain, "1") == 0 ? 15 : kOptimizedCubeStep;
}

}  // namespace px::test
