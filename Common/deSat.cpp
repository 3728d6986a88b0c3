// Desaturation: blue, green and red of every pixel become its lightness, the
// value midway between its largest and smallest channel. Palette bitmaps
// change their palette; every other bitmap changes row by row.
// Export: Px_DesaturateBitmap.
#include <algorithm>

#include "frame/Frame.h"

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

// ---- Row kernel --------------------------------------------------------------------

// The first three samples of each pixel; a fourth one is left alone.
template <class Sample>
void DesaturateRow(Sample* samples, int32_t samplesPerPixel, int32_t first, int32_t end) {
    for (int32_t x = first; x < end; ++x) {
        Sample* pixel = samples + x * samplesPerPixel;
        pixel[0] = pixel[1] = pixel[2] = LightnessPixel(pixel[0], pixel[1], pixel[2]);
    }
}

// ---- Worker -------------------------------------------------------------------------

int32_t DesaturateWorker(BitmapDescriptor* bitmap) {
    if (IsPaletteBitmap(bitmap)) {
        // The whole palette, region or not.
        const int32_t status = TransformPalette(bitmap, [](PxPaletteEntry& entry) {
            entry.blue = entry.green = entry.red = LightnessPixel(entry.blue, entry.green, entry.red);
        });
        return status != StatusSuccess ? status : CompleteOperation();
    }
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    return RunRowLoop(bitmap, options, [](RowSpan& span) {
        if (span.bitsPerSample == 16) {
            DesaturateRow(span.As<uint16_t>(), span.samplesPerPixel, span.left, span.right);
        } else {
            DesaturateRow(span.As<uint8_t>(), span.samplesPerPixel, span.left, span.right);
        }
    });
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
