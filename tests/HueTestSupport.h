// Shared by the hue, saturation, hue-band and tint tests: colors as red,
// green, blue, bitmaps built from a list of colors, palettes, and a
// color-by-color comparison with an oracle.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <vector>

#include "harness/Harness.h"

namespace px::test::hue {

struct Rgb {
    int64_t red;
    int64_t green;
    int64_t blue;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "RGB(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

inline int64_t Trunc(double x) { return static_cast<int64_t>(std::trunc(x)); }
inline int64_t Floor(double x) { return static_cast<int64_t>(std::floor(x)); }

// The fourth sample of 32- and 64-bit pixels: carried, never computed on.
constexpr uint16_t kFourthSample = 77;

// A bitmap `width` pixels wide holding the colors row by row (black after
// them).
inline TestBitmap ColorBitmap(const std::vector<Rgb>& colors, int32_t bitsPerPixel, int32_t width,
                              uint32_t perspective = ViewTopLeft) {
    const auto height = static_cast<int32_t>((colors.size() + width - 1) / width);
    TestBitmap bitmap(width, height, bitsPerPixel, OrderBgr, perspective);
    std::vector<Pixel> pixels(static_cast<size_t>(width) * height, Bgr(0, 0, 0, kFourthSample));
    for (size_t i = 0; i < colors.size(); ++i) {
        pixels[i] = Bgr(static_cast<uint16_t>(colors[i].blue), static_cast<uint16_t>(colors[i].green),
                        static_cast<uint16_t>(colors[i].red), kFourthSample);
    }
    bitmap.SetPixels(pixels);
    return bitmap;
}

// The first `count` pixels of the bitmap.
inline std::vector<Rgb> ColorsOf(TestBitmap& bitmap, size_t count) {
    std::vector<Rgb> colors;
    for (const Pixel& p : bitmap.Pixels()) colors.push_back({p.samples[2], p.samples[1], p.samples[0]});
    colors.resize(count);
    return colors;
}

// An 8-bit palette bitmap of 16 x 16 pixels, pixel i showing entry i.
inline TestBitmap PaletteBitmap(const std::vector<Rgb>& colors) {
    std::vector<PxPaletteEntry> palette(256, PxPaletteEntry{0, 0, 0, 0});
    for (size_t i = 0; i < colors.size() && i < palette.size(); ++i) {
        palette[i] = {static_cast<uint8_t>(colors[i].blue), static_cast<uint8_t>(colors[i].green),
                      static_cast<uint8_t>(colors[i].red), 0};
    }
    TestBitmap bitmap(16, 16, 8, OrderBgr, ViewTopLeft, palette.data());
    auto* indices = static_cast<uint8_t*>(bitmap->imageData);
    for (int i = 0; i < 256; ++i) indices[(i / 16) * bitmap->bytesPerLine + i % 16] = static_cast<uint8_t>(i);
    return bitmap;
}

inline std::vector<Rgb> PaletteOf(BitmapDescriptor* bitmap) {
    std::vector<PxPaletteEntry> entries(bitmap->colorCount);
    EXPECT_EQ(GetBitmapColors(bitmap, 0, static_cast<int32_t>(entries.size()), entries.data()),
              static_cast<int32_t>(entries.size()));
    std::vector<Rgb> colors;
    for (const PxPaletteEntry& e : entries) colors.push_back({e.red, e.green, e.blue});
    return colors;
}

// Compares results color by color with the oracle and prints the first few
// differences.
inline void ExpectColors(const std::vector<Rgb>& inputs, const std::vector<Rgb>& have,
                         const std::function<Rgb(Rgb)>& oracle) {
    int shown = 0;
    int wrong = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Rgb want = oracle(inputs[i]);
        if (have[i] == want) continue;
        ++wrong;
        if (shown++ < 5) ADD_FAILURE() << "input " << inputs[i] << ": have " << have[i] << ", want " << want;
    }
    EXPECT_EQ(wrong, 0) << "of " << inputs.size() << " colors";
}

// The largest change of any channel between the inputs and the results.
inline int64_t LargestChange(const std::vector<Rgb>& inputs, const std::vector<Rgb>& have) {
    int64_t worst = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        worst = std::max({worst, std::abs(have[i].red - inputs[i].red), std::abs(have[i].green - inputs[i].green),
                          std::abs(have[i].blue - inputs[i].blue)});
    }
    return worst;
}

// ---- Argument checks ----------------------------------------------------------------

// What a check case does to the record before the call.
enum class Mutation {
    None,
    Null,                // the call gets a null bitmap
    Unallocated,         // FlagAllocated cleared
    StructSize,          // structSize 167
    StructSizeOnGray32,  // structSize 167 on a gray 32 bitmap
    Gray32,
    Gray32AndSigned,
    Signed,  // FlagSignedSamples set
    Gray8,   // an 8-bit gray bitmap
    Gray16,  // a 16-bit gray bitmap
};

// A row of a check table whose operation takes no other argument that a
// check looks at.
struct CheckCase {
    const char* name;
    Mutation mutation;
    int32_t want;
};
inline void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

// Calls `call` on a 3 x 2 bitmap (of `bitsPerPixel` unless the mutation asks
// for a gray one) changed by `mutation` and expects `want`; a call that fails
// must leave the stored pixels as they were.
inline void ExpectCheck(Mutation mutation, int32_t bitsPerPixel, const std::function<int32_t(BitmapDescriptor*)>& call,
                        int32_t want) {
    int32_t bits = bitsPerPixel;
    uint32_t order = OrderBgr;
    if (mutation == Mutation::StructSizeOnGray32 || mutation == Mutation::Gray32 ||
        mutation == Mutation::Gray32AndSigned) {
        bits = 32, order = OrderGray;
    }
    if (mutation == Mutation::Gray8) bits = 8, order = OrderGray;
    if (mutation == Mutation::Gray16) bits = 16, order = OrderGray;
    TestBitmap bitmap(3, 2, bits, order);
    if (order == OrderBgr) {
        bitmap.SetPixels(
            {Bgr(10, 20, 200), Bgr(0, 0, 255), Bgr(9, 99, 199), Bgr(255, 0, 0), Bgr(1, 2, 3), Bgr(40, 30, 20)});
    }
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    BitmapDescriptor* target = bitmap.get();
    switch (mutation) {
        case Mutation::Null:
            target = nullptr;
            break;
        case Mutation::Unallocated:
            bitmap->flags &= ~uint32_t{FlagAllocated};
            break;
        case Mutation::StructSize:
        case Mutation::StructSizeOnGray32:
            bitmap->structSize = 167;
            break;
        case Mutation::Gray32AndSigned:
        case Mutation::Signed:
            bitmap->flags |= FlagSignedSamples;
            break;
        default:
            break;
    }
    EXPECT_EQ(call(target), want);
    bitmap->structSize = PX_BITMAP_RECORD_SIZE;
    bitmap->flags = (bitmap->flags | FlagAllocated) & ~uint32_t{FlagSignedSamples};
    if (want != StatusSuccess) {
        EXPECT_EQ(bitmap.StoredBytes(), before) << "a failed check changed the bitmap";
    }
}

// ExpectCheck, and a call that fails sends no change notice.
inline void ExpectCheckWithoutNotice(Mutation mutation, int32_t bitsPerPixel,
                                     const std::function<int32_t(BitmapDescriptor*)>& call, int32_t want) {
    const uint64_t notified = px::testing::NotifyCount();
    ExpectCheck(mutation, bitsPerPixel, call, want);
    if (want != StatusSuccess) {
        EXPECT_EQ(px::testing::NotifyCount(), notified);
    }
}

}  // namespace px::test::hue
