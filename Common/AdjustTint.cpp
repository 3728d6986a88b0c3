// Tint: turns the direction of every pixel's RGB vector while keeping its
// length. Each pixel goes to the spherical form of the conversion engine
// (magnitude, angle A from the blue axis, angle B of the projection from the
// red axis), both angles are shifted, and the pixel comes back; an angle
// carried past a right angle is folded to the negative side, which mirrors
// the vector back into the positive octant.
// Exports: Px_AdjustBitmapTint.
#include "Common/ColorSpaceEngine.h"
#include "frame/Frame.h"
#include "pxcolor_hue.h"

namespace px {
namespace {

// ---- Constants ----------------------------------------------------------------

constexpr int32_t kShiftLimit = 18000;  // hundredths of a degree, either way
constexpr int32_t kRightAngle = 9000;
constexpr int32_t kHalfTurn = 18000;

// ---- Per-pixel function --------------------------------------------------------

struct TintParams {
    int32_t angleA;  // hundredths of a degree
    int32_t angleB;
};

// The shifted angle as a signed 16-bit sum, folded into -9000 to 9000. The
// angles of the forward form lie in 0 to 9000, so one fold is enough.
int32_t FoldAngle(int64_t angle, int32_t shift) {
    const auto sum = static_cast<int16_t>(static_cast<uint16_t>(angle + shift));
    if (sum > kRightAngle) return sum - kHalfTurn;
    if (sum < -kRightAngle) return sum + kHalfTurn;
    return sum;
}

template <class Spherical, Spherical (*ToSpherical)(Rgb), Rgb (*FromSpherical)(Spherical)>
Rgb TintPixel(const TintParams& p, Rgb c) {
    Spherical s = ToSpherical(c);
    s.angleA = FoldAngle(s.angleA, p.angleA);
    s.angleB = FoldAngle(s.angleB, p.angleB);
    return FromSpherical(s);
}

Rgb TintPixel8(const TintParams& p, Rgb c) {
    return TintPixel<Spherical8, BgrToSphericalPixel8, SphericalToBgrPixel8>(p, c);
}

Rgb TintPixel16(const TintParams& p, Rgb c) {
    return TintPixel<Spherical16, BgrToSphericalPixel16, SphericalToBgrPixel16>(p, c);
}

// ---- Row kernels -----------------------------------------------------------------

template <class Sample, Rgb (*Pixel)(const TintParams&, Rgb)>
void TintRow(const TintParams& p, Sample* samples, int32_t samplesPerPixel, int32_t first, int32_t end) {
    for (int32_t x = first; x < end; ++x) {
        Sample* at = samples + static_cast<size_t>(x) * samplesPerPixel;
        const Rgb c = Pixel(p, Rgb{at[2], at[1], at[0]});
        at[0] = static_cast<Sample>(c.blue);
        at[1] = static_cast<Sample>(c.green);
        at[2] = static_cast<Sample>(c.red);
    }
}

void TintRow8(const TintParams& p, uint8_t* samples, int32_t samplesPerPixel, int32_t first, int32_t end) {
    TintRow<uint8_t, TintPixel8>(p, samples, samplesPerPixel, first, end);
}

void TintRow16(const TintParams& p, uint16_t* samples, int32_t samplesPerPixel, int32_t first, int32_t end) {
    TintRow<uint16_t, TintPixel16>(p, samples, samplesPerPixel, first, end);
}

// ---- Workers ---------------------------------------------------------------------

// Palette bitmaps without a region: every entry through the 8-bit form; the
// status is that of writing the palette.
int32_t TintPalette(BitmapDescriptor* bitmap, const TintParams& p) {
    const int32_t status = TransformPalette(bitmap, [&p](PxPaletteEntry& entry) {
        const Rgb c = TintPixel8(p, Rgb{entry.red, entry.green, entry.blue});
        entry.red = static_cast<uint8_t>(c.red);
        entry.green = static_cast<uint8_t>(c.green);
        entry.blue = static_cast<uint8_t>(c.blue);
    });
    if (status != StatusSuccess) return status;
    CompleteOperation();
    return status;
}

// Other bitmaps, and palette bitmaps with a region: the rows of the region's
// bounds (or the whole bitmap), written only inside the region.
int32_t TintRows(BitmapDescriptor* bitmap, const TintParams& p) {
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    return RunRowLoop(bitmap, options, [&p](RowSpan& span) {
        if (span.bitsPerSample == 16) {
            TintRow16(p, span.As<uint16_t>(), span.samplesPerPixel, span.left, span.right);
        } else {
            TintRow8(p, span.As<uint8_t>(), span.samplesPerPixel, span.left, span.right);
        }
    });
}

}  // namespace
}  // namespace px

// ---- Exports ---------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_AdjustBitmapTint(BitmapDescriptor* bitmap, int32_t angleA, int32_t angleB) {
    if (const int32_t status = px::CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) return status;
    if (px::CheckRange(angleB, -px::kShiftLimit, px::kShiftLimit) != StatusSuccess ||
        px::CheckRange(angleA, -px::kShiftLimit, px::kShiftLimit) != StatusSuccess) {
        return StatusInvalidParameter;
    }
    if (angleA == 0 && angleB == 0) return px::CompleteOperation();
    if (const int32_t status = px::CheckNotGray(bitmap); status != StatusSuccess) return status;
    const px::TintParams p{angleA, angleB};
    if (px::IsPaletteBitmap(bitmap) && BitmapHasRegion(bitmap) == 0) return px::TintPalette(bitmap, p);
    return px::TintRows(bitmap, p);
}

}  // extern "C"
