// Color row kernels, formed in one place: a per-pixel color function run over
// the rows of the row loop and over a palette, at either sample depth; and the
// depth dispatch for kernels that walk samples themselves.
//
// A color pixel function is an object `pixel` with pixel(blue, green, red)
// taking the three samples of one pixel as uint8_t or uint16_t: the type is
// the depth. One formula for both depths is a member template; a formula per
// depth is two overloads. It answers the new color as any struct with
// integer members red, green and blue, each stored as the sample type (its
// low bits). Bitmaps with one sample a pixel (gray) go through pixel(gray),
// answering the new sample, where the function has that form; a function
// without it refuses gray rows.
//
// Kernels are plain functions of (pixel, row, columns): they hold no state,
// never allocate and see nothing of the record, the region or the callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/RowLoop.h"

namespace px {

// ---- Depth dispatch -----------------------------------------------------------

// body(samples) with the row's samples as uint16_t* (16-bit) or uint8_t*.
template <class Body>
decltype(auto) DispatchDepth(const RowSpan& span, Body&& body) {
    if (span.bitsPerSample == 16) return body(span.As<uint16_t>());
    return body(span.As<uint8_t>());
}

// ---- Color pixel functions ----------------------------------------------------

// The three channels of one pixel, for functions that answer samples.
template <class Sample>
struct BgrSamples {
    Sample blue;
    Sample green;
    Sample red;
};

// A color pixel function from one formula per depth, `Color pixel(const
// Params&, Color)`, where Color is an aggregate of red, green and blue in that
// order.
template <class Params, class Color, Color (*Pixel8)(const Params&, Color), Color (*Pixel16)(const Params&, Color)>
struct PixelsByDepth {
    Params params;

    Color operator()(uint8_t blue, uint8_t green, uint8_t red) const { return Pixel8(params, Color{red, green, blue}); }
    Color operator()(uint16_t blue, uint16_t green, uint16_t red) const {
        return Pixel16(params, Color{red, green, blue});
    }
};

template <class Pixel>
concept HasGrayForm = requires(const Pixel& pixel, uint8_t byte, uint16_t word) {
    pixel(byte);
    pixel(word);
};

// ---- Row kernels ----------------------------------------------------------------

// Pixels first to end - 1 of a row of three or four samples a pixel, in blue,
// green, red order; a fourth sample is kept.
template <class Sample, class Pixel>
void ColorRow(const Pixel& pixel, Sample* samples, int32_t samplesPerPixel, int32_t first, int32_t end) {
    for (int32_t x = first; x < end; ++x) {
        Sample* at = samples + static_cast<size_t>(x) * samplesPerPixel;
        const auto c = pixel(at[0], at[1], at[2]);
        at[0] = static_cast<Sample>(c.blue);
        at[1] = static_cast<Sample>(c.green);
        at[2] = static_cast<Sample>(c.red);
    }
}

// Pixels first to end - 1 of a row of one sample a pixel.
template <class Sample, class Pixel>
void GrayColorRow(const Pixel& pixel, Sample* samples, int32_t first, int32_t end) {
    for (int32_t x = first; x < end; ++x) samples[x] = static_cast<Sample>(pixel(samples[x]));
}

// One instantiation of the kernels behind one signature, so that the loop
// picks it once.
template <class Pixel>
using ColorRowFunction = void (*)(const Pixel& pixel, void* samples, int32_t samplesPerPixel, int32_t first,
                                  int32_t end);

template <class Pixel, class Sample>
void ColorRowOf(const Pixel& pixel, void* samples, int32_t samplesPerPixel, int32_t first, int32_t end) {
    ColorRow(pixel, static_cast<Sample*>(samples), samplesPerPixel, first, end);
}

template <class Pixel, class Sample>
void GrayColorRowOf(const Pixel& pixel, void* samples, int32_t, int32_t first, int32_t end) {
    GrayColorRow(pixel, static_cast<Sample*>(samples), first, end);
}

// The kernel for the rows of one loop, by their depth and samples a pixel;
// null for gray rows when `pixel` has no gray form.
template <class Pixel>
ColorRowFunction<Pixel> ColorRowFor(const RowFormat& format) {
    const bool deep = format.bitsPerSample == 16;
    if (format.samplesPerPixel == 1) {
        if constexpr (HasGrayForm<Pixel>) {
            return deep ? &GrayColorRowOf<Pixel, uint16_t> : &GrayColorRowOf<Pixel, uint8_t>;
        } else {
            return nullptr;
        }
    }
    return deep ? &ColorRowOf<Pixel, uint16_t> : &ColorRowOf<Pixel, uint8_t>;
}

// ---- Row loop and palette -----------------------------------------------------------

// The row loop with `pixel` over the columns of every row (the region's runs
// of each row when options.withRuns, or when the loop works on the bitmap's
// own rows inside a region). `setup(const RowFormat&)` runs once the
// row format is known, before any row, and may fill what `pixel` reads; then
// the kernel is chosen for the whole loop. Gray rows without a gray form are
// refused with StatusInvalidBitmapKind before the setup runs.
template <class Setup, class Pixel>
int32_t RunColorRows(BitmapDescriptor* bitmap, const RowLoopOptions& options, Setup&& setup, const Pixel& pixel,
                     SourceLocation where = SourceLocation::current()) {
    ColorRowFunction<Pixel> row = nullptr;
    const auto choose = [&](const RowFormat& format) {
        row = ColorRowFor<Pixel>(format);
        if (row == nullptr) return static_cast<int32_t>(StatusInvalidBitmapKind);
        return AsStatus(setup(format));
    };
    RowLoopOptions loop = options;
    loop.keepsToRuns = true;
    return RunRowLoop(
        bitmap, loop, choose,
        [&](RowSpan& span) {
            ForEachColumnRange(
                span, [&](int32_t first, int32_t end) { row(pixel, span.samples, span.samplesPerPixel, first, end); });
        },
        where);
}

template <class Pixel>
int32_t RunColorRows(BitmapDescriptor* bitmap, const RowLoopOptions& options, const Pixel& pixel,
                     SourceLocation where = SourceLocation::current()) {
    return RunColorRows(
        bitmap, options, [](const RowFormat&) { return static_cast<int32_t>(StatusSuccess); }, pixel, where);
}

// Every palette entry's blue, green and red through the 8-bit form of
// `pixel`, with TransformPalette's failure status and progress.
template <class Pixel>
int32_t TransformPaletteColors(BitmapDescriptor* bitmap, const Pixel& pixel, int32_t failureStatus = StatusFailure,
                               PaletteProgress progress = {}, SourceLocation where = SourceLocation::current()) {
    return TransformPalette(
        bitmap,
        [&pixel](PxPaletteEntry& entry) {
            const auto c = pixel(entry.blue, entry.green, entry.red);
            entry.blue = static_cast<uint8_t>(c.blue);
            entry.green = static_cast<uint8_t>(c.green);
            entry.red = static_cast<uint8_t>(c.red);
        },
        failureStatus, progress, where);
}

}  // namespace px
