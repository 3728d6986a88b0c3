// What the tests of the fast kernels of tint, desaturation, weighted gray,
// deep inversion and palette regions share: the per-thread switch held for a
// scope, the instruction sets to force, bitmaps over the 8-bit cube and a stepped 16-bit sweep, and one call
// run both ways with the bytes compared.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/FastPaths.h"
#include "platform/SimdKernels.h"
#include "tests/harness/Harness.h"

namespace px::test::fast {

// Sanitizers and unoptimized builds take every 15th blue level of the cube
// (0, 15, ..., 255) instead of all 256.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr int32_t kCubeStep = 15;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int32_t kCubeStep = 15;
#else
constexpr int32_t kCubeStep = 1;
#endif
#else
constexpr int32_t kCubeStep = 1;
#endif

// The instruction sets to force: each one built in and run here, by index
// (the best first), or the one choice there is without SIMD (-1).
inline std::vector<int32_t> EveryTarget() {
    const size_t count = px::testing::SimdTargetNames().size();
    if (count == 0) return {-1};
    std::vector<int32_t> targets;
    for (size_t i = 0; i < count; ++i) targets.push_back(static_cast<int32_t>(i));
    return targets;
}

inline std::string TargetName(int32_t index) {
    return index < 0 ? std::string("no SIMD") : px::testing::SimdTargetNames()[static_cast<size_t>(index)];
}

// This thread's instruction set forced for a scope, the best one after it.
class ForcedTarget {
  public:
    explicit ForcedTarget(int32_t index) { px::testing::ForceSimdTarget(index); }
    ~ForcedTarget() { px::testing::ForceSimdTarget(-1); }
    ForcedTarget(const ForcedTarget&) = delete;
    ForcedTarget& operator=(const ForcedTarget&) = delete;
};

// This thread's switch set for a scope and put back after it.
class FastPaths {
  public:
    explicit FastPaths(bool enabled) : before_(px::FastPathsEnabled()) { px::testing::SetFastPathsEnabled(enabled); }
    ~FastPaths() { px::testing::SetFastPathsEnabled(before_); }
    FastPaths(const FastPaths&) = delete;
    FastPaths& operator=(const FastPaths&) = delete;

  private:
    bool before_;
};

// A 4096-wide bitmap of 24 or 32 bits (blue first) holding every 8-bit
// color whose blue is a multiple of blueStep: red runs along a row, green
// down 256 rows, blue from one band of rows to the next. The fourth byte of
// 32-bit pixels is a pattern of its own.
inline TestBitmap CubeBitmap(int32_t bitsPerPixel, int32_t blueStep) {
    const int32_t bands = (255 + blueStep) / blueStep;
    TestBitmap bitmap(4096, 16 * bands, bitsPerPixel, OrderBgr);
    const int32_t bytes = bitsPerPixel / 8;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        uint8_t* row = static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(y) * bitmap->bytesPerLine;
        for (int32_t x = 0; x < 4096; ++x) {
            const int32_t k = y * 4096 + x;  // one band is 65536 pixels
            uint8_t* at = row + static_cast<size_t>(x) * bytes;
            at[0] = static_cast<uint8_t>(k / 65536 * blueStep);
            at[1] = static_cast<uint8_t>(k / 256 % 256);
            at[2] = static_cast<uint8_t>(k % 256);
            if (bytes == 4) at[3] = static_cast<uint8_t>(k * 7 + 3);
        }
    }
    return bitmap;
}

// The sample values of a stepped 16-bit sweep: 0, step, 2 step, ... and 65535.
inline std::vector<uint16_t> SweepLevels(uint32_t step) {
    std::vector<uint16_t> levels;
    for (uint32_t v = 0; v < 65535; v += step) levels.push_back(static_cast<uint16_t>(v));
    levels.push_back(65535);
    return levels;
}

// A bitmap of 48 or 64 bits, `width` pixels a row, holding every blue,
// green, red combination of `levels` (then repeats of the first colors to
// fill the last row); the fourth word of 64-bit pixels is a pattern.
inline TestBitmap SweepBitmap(int32_t bitsPerPixel, const std::vector<uint16_t>& levels, int32_t width) {
    const size_t n = levels.size();
    const size_t count = n * n * n;
    const auto height = static_cast<int32_t>((count + width - 1) / width);
    TestBitmap bitmap(width, height, bitsPerPixel, OrderBgr);
    const int32_t words = bitsPerPixel / 16;
    for (int32_t y = 0; y < height; ++y) {
        auto* row = static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(y) * bitmap->bytesPerLine;
        for (int32_t x = 0; x < width; ++x) {
            const size_t k = (static_cast<size_t>(y) * width + x) % count;
            const uint16_t pixel[4] = {levels[k / (n * n)], levels[k / n % n], levels[k % n],
                                       static_cast<uint16_t>(k * 7919 + 5)};
            std::memcpy(row + static_cast<size_t>(x) * 2 * words, pixel, 2 * static_cast<size_t>(words));
        }
    }
    return bitmap;
}

// Awkward geometry: odd widths leave tails shorter than a vector, a region
// cuts rows into runs that start and end anywhere.
struct GeometryCase {
    const char* name;
    Format format;
    int32_t width;
    int32_t height;
    uint32_t perspective;
    bool mask;  // a region of several runs a row
};
inline void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

inline std::vector<GeometryCase> ColorGeometryCases() {
    return {{"Bgr24Width35", {"", 24, OrderBgr}, 35, 3, ViewTopLeft, false},
            {"Rgb24Width41Masked", {"", 24, OrderRgb}, 41, 5, ViewBottomLeft, true},
            {"Bgr32Width39Masked", {"", 32, OrderBgr}, 39, 4, ViewTopLeft, true},
            {"Color555Width70", {"", 16, OrderBgr}, 70, 3, ViewTopLeft, false},
            {"Bgr48Width1", {"", 48, OrderBgr}, 1, 9, ViewTopLeft, false},
            {"Rgb48Width41Masked", {"", 48, OrderRgb}, 41, 5, ViewBottomLeft, true},
            {"Bgr64Width35Masked", {"", 64, OrderBgr}, 35, 4, ViewTopLeft, true},
            {"Rgb64Width100", {"", 64, OrderRgb}, 100, 2, ViewTopLeft, false}};
}

// A bitmap of the case with every stored byte (padding too) set from a
// pattern, and its region.
inline TestBitmap GeometryBitmap(const GeometryCase& c) {
    TestBitmap bitmap(c.format, c.width, c.height, c.perspective);
    for (int32_t y = 0; y < c.height; ++y) {
        auto* row = static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(y) * bitmap->bytesPerLine;
        for (int32_t i = 0; i < bitmap->bytesPerLine; ++i) row[i] = static_cast<uint8_t>((y * 131 + i) * 89 + 7);
    }
    if (c.mask) {
        TestBitmap mask(c.width, c.height, 8, OrderGray);
        for (int32_t y = 0; y < c.height; ++y) {
            auto* row = static_cast<uint8_t*>(mask->imageData) + static_cast<size_t>(y) * mask->bytesPerLine;
            for (int32_t x = 0; x < c.width; ++x) row[x] = (x * 7 + y * 3) % 11 < 6 ? 1 : 0;
        }
        EXPECT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
    }
    return bitmap;
}

// The first stored byte where two bitmaps differ, with its row and column
// byte, or nothing.
inline std::string FirstDifference(const TestBitmap& have, const TestBitmap& want) {
    const std::vector<uint8_t> a = have.StoredBytes(), b = want.StoredBytes();
    if (a.size() != b.size()) return "sizes differ";
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            const size_t line = static_cast<size_t>((*have).bytesPerLine);
            return "stored row " + std::to_string(i / line) + " byte " + std::to_string(i % line) + ": " +
                   std::to_string(a[i]) + " against " + std::to_string(b[i]);
        }
    }
    return "";
}

// `call` on a bitmap from `make` with the fast kernels and on another with
// the plain paths: the same status, stored bytes and palette.
inline void ExpectSameBothWays(const std::function<TestBitmap()>& make,
                               const std::function<int32_t(BitmapDescriptor*)>& call) {
    TestBitmap fast = make();
    TestBitmap plain = make();
    int32_t fastStatus = 0;
    int32_t plainStatus = 0;
    {
        FastPaths on(true);
        fastStatus = call(fast.get());
    }
    {
        FastPaths off(false);
        plainStatus = call(plain.get());
    }
    EXPECT_EQ(fastStatus, plainStatus);
    EXPECT_EQ(FirstDifference(fast, plain), "");
    ASSERT_EQ(fast->colorCount, plain->colorCount);
    if (fast->palette != nullptr) {
        EXPECT_EQ(std::memcmp(fast->palette, plain->palette, sizeof(PxPaletteEntry) * fast->colorCount), 0)
            << "the palettes differ";
    }
}

}  // namespace px::test::fast
