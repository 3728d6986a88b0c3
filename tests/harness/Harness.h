// Shared test harness: bitmaps of every format built from literal pixels,
// a leak check after every test, allocation-failure and row-failure sweeps,
// and a status callback that records or cancels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Platform.h"
#include "platform/TestHooks.h"

namespace px::test {

// A stored format by name.
struct Format {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
};

// Every format a bitmap can be stored in (gray 32 aside).
const std::vector<Format>& AllFormats();
inline std::string FormatName(const ::testing::TestParamInfo<Format>& info) { return info.param.name; }
inline void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

// The test name of a case table row that carries a `name`.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// The test name of a (case, bits per pixel) row: the case's name, "Bits"
// and the depth.
template <class Params>
std::string CaseAndBitsName(const ::testing::TestParamInfo<Params>& info) {
    return std::string(std::get<0>(info.param).name) + "Bits" + std::to_string(std::get<1>(info.param));
}

// One pixel as the row access delivers it: blue, green, red, fourth sample
// (gray pixels use samples[0] only), on the 8- or 16-bit scale of the format.
struct Pixel {
    uint16_t samples[4];
    bool operator==(const Pixel&) const = default;
};
inline Pixel Gray(uint16_t value) { return Pixel{{value, 0, 0, 0}}; }
inline Pixel Bgr(uint16_t blue, uint16_t green, uint16_t red, uint16_t fourth = 0) {
    return Pixel{{blue, green, red, fourth}};
}
std::ostream& operator<<(std::ostream& out, const Pixel& pixel);

// Owns a bitmap made by AllocateBitmap; frees it on destruction.
class TestBitmap {
  public:
    TestBitmap() = default;
    TestBitmap(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t order,
               uint32_t viewPerspective = ViewTopLeft, const PxPaletteEntry* palette = nullptr);
    TestBitmap(const Format& format, int32_t width, int32_t height, uint32_t viewPerspective = ViewTopLeft);
    TestBitmap(TestBitmap&& other) noexcept;
    TestBitmap& operator=(TestBitmap&& other) noexcept;
    ~TestBitmap();

    BitmapDescriptor* get() { return &record_; }
    BitmapDescriptor* operator->() { return &record_; }
    const BitmapDescriptor& operator*() const { return record_; }

    // Pixels in display order through the row access (mode 2), row by row.
    void SetPixels(const std::vector<Pixel>& pixels);
    std::vector<Pixel> Pixels();
    // The stored image bytes, row by row as stored (padding included).
    std::vector<uint8_t> StoredBytes() const;
    void SetRegion(PxRect rect);

  private:
    BitmapDescriptor record_{};
    bool owned_ = false;
};

// A width x height bitmap of the format whose pixels, in display order, are
// pixel(0), pixel(1), ..., with `region` set.
inline TestBitmap PatternBitmap(const Format& format, int32_t width, int32_t height,
                                const std::function<Pixel(uint16_t)>& pixel, PxRect region) {
    TestBitmap bitmap(format, width, height);
    std::vector<Pixel> pixels;
    for (uint16_t i = 0; i < width * height; ++i) pixels.push_back(pixel(i));
    bitmap.SetPixels(pixels);
    bitmap.SetRegion(region);
    return bitmap;
}

// Compares pixel by pixel (rows `width` pixels wide), names the first ten
// that differ and counts them all.
void ExpectPixels(const std::vector<Pixel>& have, const std::vector<Pixel>& want, int32_t width);

// Every stored format, palettes and packed ones included, in both views, on
// a 9 x 7 bitmap given fill(bitmap) and the region {1, 2, 8, 6}: call(bitmap)
// succeeds, the pixels outside the region keep their values, and the
// bottom-up view gives the same picture as the top-down one.
void ExpectRegionKeptInEveryFormatAndView(const std::function<std::vector<Pixel>(TestBitmap&)>& fill,
                                          const std::function<int32_t(BitmapDescriptor*)>& call);

// Sets a mask region of the bitmap's size: `value` (not 0) where inside(x, y)
// holds, 0 elsewhere.
void SetMaskRegion(TestBitmap& bitmap, const std::function<bool(int32_t, int32_t)>& inside, uint8_t value = 1);

// The samples per pixel and bits the row access uses for a bitmap.
int32_t SamplesOf(BitmapDescriptor* bitmap);
int32_t BitsOf(BitmapDescriptor* bitmap);

// Runs `scenario` again and again with the k-th allocation after arm()
// failing, k = 1, 2, ... until a run makes no failing allocation. Each run
// sets up its own input, calls arm() right before the operation, runs it,
// releases everything and answers the operation's status. Failed runs must
// answer `expected` and leave no tracked block or storage block; the last run
// must answer `success`.
void ExpectAllocationFailures(const std::function<int32_t(const std::function<void()>& arm)>& scenario,
                              int32_t expected = StatusNoMemory, int32_t success = StatusSuccess);

// The same with the n-th row-access call of `call` failing with `status`,
// n = 1, 2, ...: every failing run answers `status`.
void ExpectRowFailures(px::testing::RowCall call,
                       const std::function<int32_t(const std::function<void()>& arm)>& scenario, int32_t status = -4242,
                       int32_t success = StatusSuccess);

// Installs a status callback for its lifetime that records every percent and
// answers `answer` at call number cancelAt (1-based; 0 never).
class CallbackRecorder {
  public:
    explicit CallbackRecorder(int32_t cancelAt = 0, int32_t answer = 0);
    ~CallbackRecorder();
    CallbackRecorder(const CallbackRecorder&) = delete;
    CallbackRecorder& operator=(const CallbackRecorder&) = delete;

    const std::vector<int32_t>& percents() const { return percents_; }

  private:
    static int32_t PX_CALL Record(int32_t percent, intptr_t self);
    std::vector<int32_t> percents_;
    int32_t cancelAt_;
    int32_t answer_;
};

// Progress that starts at 0, ends at 100 and never goes back.
void ExpectProgressFrom0To100(const std::vector<int32_t>& percents);

// Sets the calling thread's thread count for its lifetime, with chunks of a
// pixel so that small bitmaps split too; puts both back after.
class ThreadSetting {
  public:
    explicit ThreadSetting(int32_t count);
    ~ThreadSetting();
    ThreadSetting(const ThreadSetting&) = delete;
    ThreadSetting& operator=(const ThreadSetting&) = delete;

  private:
    int32_t before_;
};

// True when PXCOLOR_TEST_PLAIN_KERNELS=1: the run keeps the main thread's
// fast paths off (the suite runs once each way).
bool PlainPathsRequested();

}  // namespace px::test
