// Desaturation: blue, green and red of every pixel become its lightness, the
// value midway between its largest and smallest channel. Palette bitmaps
// change their palette; every other bitmap changes row by row, whole vectors
// of pixels through the SIMD kernels of deSat_hwy.cpp where they are built in.
// Export: Px_DesaturateBitmap.
#include <algorithm>

#include "Common/deSat_hwy.h"
#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "platform/FastPaths.h"

namespace px {
namespace {

// ---- Per-pixel function ---------------------------------------------------------

// (max + min) / 2, rounded down, on the samples as delivered.
template <class Sample>
Sample LightnessPixel(Sample blue, Sample green, Sample red) {
    const uint32_t largest = std::max({blue, green, red});
    const uint32_t smallest = std::min({blue, green, red});
    return static_cast<Sample>((largest + smallest) / 2);
}

// The three channels become the lightness; a fourth sample is left alone.
struct DesaturatePixels {
    template <class Sample>
    BgrSamples<Sample> operator()(Sample blue, Sample green, Sample red) const {
        const Sample lightness = LightnessPixel(blue, green, red);
        return {lightness, lightness, lightness};
    }
};

// ---- Row kernel ----------------------------------------------------------------------

// Pixels first to end - 1: the SIMD kernel takes the whole vectors, the
// pixel function the rest (all of them without SIMD).
template <class Sample, class Kernel>
void DesaturateRow(Kernel simd, Sample* samples, int32_t samplesPerPixel, int32_t first, int32_t end) {
    Sample* from = samples + static_cast<size_t>(first) * samplesPerPixel;
    const size_t done = simd != nullptr ? simd(from, samplesPerPixel, static_cast<size_t>(end - first)) : 0;
    ColorRow(DesaturatePixels{}, samples, samplesPerPixel, first + static_cast<int32_t>(done), end);
}

// ---- Worker -------------------------------------------------------------------------

// The rows of the region's bounds (or the whole bitmap), written only inside
// the region; the pixel function alone when the fast kernels are off.
int32_t DesaturateRows(BitmapDescriptor* bitmap) {
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    if (!FastPathsEnabled()) return RunColorRows(bitmap, options, DesaturatePixels{});
    const DesaturateKernels simd = ChooseDesaturateKernels();
    options.keepsToRuns = true;  // the kernel changes only the columns it is handed
    return RunRowLoop(
        bitmap, options,
        [](const RowFormat& format) {
            // As RunColorRows: the pixel function has no gray form.
            return static_cast<int32_t>(format.samplesPerPixel == 1 ? StatusInvalidBitmapKind : StatusSuccess);
        },
        [&simd](RowSpan& span) {
            ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                if (span.bitsPerSample == 16) {
                    DesaturateRow(simd.row16, span.As<uint16_t>(), span.samplesPerPixel, first, end);
                } else {
                    DesaturateRow(simd.row8, span.As<uint8_t>(), span.samplesPerPixel, first, end);
                }
            });
        });
}

int32_t DesaturateWorker(BitmapDescriptor* bitmap) {
    if (IsPaletteBitmap(bitmap)) {
        // The whole palette, region or not.
        const int32_t status = TransformPaletteColors(bitmap, DesaturatePixels{});
        return status != StatusSuccess ? status : CompleteOperation();
    }
    return DesaturateRows(bitmap);
}

}  // namespace
}  // namespace px

// ---- Export ------------------------------------------------------------------------------

extern "C" PX_API int32_t PX_CALL Px_DesaturateBitmap(BitmapDescriptor* bitmap) {
    if (const int32_t status = px::CheckCommon(bitmap, {.nullStatus = StatusFailure, .refuseSigned = true});
        status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = px::CheckNotGray(bitmap); status != StatusSuccess) return status;
    return px::DesaturateWorker(bitmap);
}
