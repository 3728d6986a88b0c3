// Tint: turns the direction of every pixel's RGB vector while keeping its
// length. Each pixel goes to the spherical form of the conversion engine
// (magnitude, angle A from the blue axis, angle B of the projection from the
// red axis), both angles are shifted, and the pixel comes back; an angle
// carried past a right angle is folded to the negative side, which mirrors
// the vector back into the positive octant.
// Exports: Px_AdjustBitmapTint.
#include "Common/ColorSpaceEngine.h"
#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "platform/FastPaths.h"
#include "platform/PaletteRegions.h"
#include "platform/Units.h"
#include "pxcolor_hue.h"

namespace px {
namespace {

// ---- Per-pixel function --------------------------------------------------------

struct TintParams {
    int32_t angleA;  // hundredths of a degree
    int32_t angleB;
};

// The shifted angle as a signed 16-bit sum, folded into -9000 to 9000. The
// angles of the forward form lie in 0 to 9000, so one fold is enough.
int32_t FoldAngle(int64_t angle, int32_t shift) {
    const auto sum = static_cast<int16_t>(static_cast<uint16_t>(angle + shift));
    if (sum > kRightAngleHundredths) return sum - kHalfTurnHundredths;
    if (sum < -kRightAngleHundredths) return sum + kHalfTurnHundredths;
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

using TintPixels = PixelsByDepth<TintParams, Rgb, TintPixel8, TintPixel16>;

// ---- Workers ---------------------------------------------------------------------

// Palette bitmaps without a region: every entry through the 8-bit form; the
// status is that of writing the palette.
int32_t TintPalette(BitmapDescriptor* bitmap, const TintParams& p) {
    const int32_t status = TransformPaletteColors(bitmap, TintPixels{p});
    if (status != StatusSuccess) return status;
    CompleteOperation();
    return status;
}

// Other bitmaps, and palette bitmaps with a region: the rows of the region's
// bounds (or the whole bitmap), written only inside the region; a color
// palette bitmap's indices through an index table when the fast paths are on.
int32_t TintRows(BitmapDescriptor* bitmap, const TintParams& p) {
    if (FastPathsEnabled() && TakesIndexPath(bitmap)) return RecolorPaletteRegion(bitmap, TintPixels{p});
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    return RunColorRows(bitmap, options, TintPixels{p});
}

}  // namespace
}  // namespace px

// ---- Exports ---------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_AdjustBitmapTint(BitmapDescriptor* bitmap, int32_t angleA, int32_t angleB) {
    if (const int32_t status = px::CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) return status;
    // Shifts in hundredths of a degree, at most half a turn either way.
    if (px::CheckRange(angleB, -px::kHalfTurnHundredths, px::kHalfTurnHundredths) != StatusSuccess ||
        px::CheckRange(angleA, -px::kHalfTurnHundredths, px::kHalfTurnHundredths) != StatusSuccess) {
        return StatusInvalidParameter;
    }
    if (angleA == 0 && angleB == 0) return px::CompleteOperation();
    if (const int32_t status = px::CheckNotGray(bitmap); status != StatusSuccess) return status;
    const px::TintParams p{angleA, angleB};
    if (px::IsPaletteBitmap(bitmap) && BitmapHasRegion(bitmap) == 0) return px::TintPalette(bitmap, p);
    return px::TintRows(bitmap, p);
}

}  // extern "C"
