// Desaturation: blue, green and red of every pixel become its lightness, the
// value midway between its largest and smallest channel. Palette bitmaps
// change their palette; every other bitmap changes row by row.
// Export: Px_DesaturateBitmap.
#include <algorithm>

#include "frame/Frame.h"
#include "platform/ColorRows.h"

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

// ---- Worker -------------------------------------------------------------------------

int32_t DesaturateWorker(BitmapDescriptor* bitmap) {
    if (IsPaletteBitmap(bitmap)) {
        // The whole palette, region or not.
        const int32_t status = TransformPaletteColors(bitmap, DesaturatePixels{});
        return status != StatusSuccess ? status : CompleteOperation();
    }
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    return RunColorRows(bitmap, options, DesaturatePixels{});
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
