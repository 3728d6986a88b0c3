// Tint: turns the direction of every pixel's RGB vector while keeping its
// length. Each pixel goes to the spherical form of the conversion engine
// (magnitude, angle A from the blue axis, angle B of the projection from the
// red axis), both angles are shifted, and the pixel comes back; an angle
// carried past a right angle is folded to the negative side, which mirrors
// the vector back into the positive octant. Rows go through the SIMD kernels
// of AdjustTint_hwy.cpp where they are built in: the same bytes, from
// per-call tables of the way back and guarded approximations of the way
// there, with the formula deciding every pixel they leave open.
// Exports: Px_AdjustBitmapTint.
#include <cmath>

#include "Common/AdjustTint_hwy.h"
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

// One pixel of a row in place, for the pixels the fast rows leave open.
template <class Sample>
void TintExactPixel(const void* context, Sample* pixel) {
    const Rgb c = TintPixels{*static_cast<const TintParams*>(context)}(pixel[0], pixel[1], pixel[2]);
    pixel[0] = static_cast<Sample>(c.blue);
    pixel[1] = static_cast<Sample>(c.green);
    pixel[2] = static_cast<Sample>(c.red);
}

// ---- Tables of the fast rows ---------------------------------------------------------

// The spherical form's scale of angles and its limits of the magnitude, as
// the conversion engine has them.
constexpr double kSphericalPi = 3.1415926535;
constexpr double kMaxMagnitude8 = 443;
constexpr double kMaxMagnitude16 = 113509;

// For every forward angle A and B, the cosine and sine of the turned angle
// as the way back computes them: the folded angle x pi / 18000 in doubles.
// Three tables of kTintAngleEntries: cos A', sin A', cos B'.
void BuildTurnedAngleTables(const TintParams& p, double* tables) {
    double* cosA = tables;
    double* sinA = tables + kTintAngleEntries;
    double* cosB = tables + 2 * kTintAngleEntries;
    for (int32_t angle = 0; angle < kTintAngleEntries; ++angle) {
        const double turnedA = FoldAngle(angle, p.angleA) * kSphericalPi / kHalfTurnHundredths;
        const double turnedB = FoldAngle(angle, p.angleB) * kSphericalPi / kHalfTurnHundredths;
        cosA[angle] = std::cos(turnedA);
        sinA[angle] = std::sin(turnedA);
        cosB[angle] = std::cos(turnedB);
    }
}

// ---- Workers ---------------------------------------------------------------------

// Palette bitmaps without a region: every entry through the 8-bit form; the
// status is that of writing the palette.
int32_t TintPalette(BitmapDescriptor* bitmap, const TintParams& p) {
    const int32_t status = TransformPaletteColors(bitmap, TintPixels{p});
    if (status != StatusSuccess) return status;
    CompleteOperation();
    return status;
}

// cos B' of every red and green of an 8-bit pixel (index 256 red + green),
// from the angles the SIMD kernel finds and the table of cos B';
// kRedGreenOpen where it leaves the angle open.
bool BuildRedGreenTable(const TintRowKernels& simd, const double* cosB, TrackedArray<float>& table) {
    constexpr uint32_t kPairs = 256 * 256;
    TrackedArray<int32_t> angles(kPairs);
    table = TrackedArray<float>(kPairs);
    if (!angles || !table) return false;
    simd.redGreenAngles(angles.get());
    for (uint32_t i = 0; i < kPairs; ++i) {
        table[i] = angles[i] < 0 ? kRedGreenOpen : static_cast<float>(cosB[angles[i]]);
    }
    return true;
}

// The rows through the SIMD kernels, which change only the columns handed to
// them; as RunColorRows, gray rows are refused.
int32_t TintFastRows(BitmapDescriptor* bitmap, const TintParams& p, const TintRowKernels& simd,
                     const RowLoopOptions& options) {
    TrackedArray<double> tables(3 * kTintAngleEntries);
    if (!tables) return StatusNoMemory;
    BuildTurnedAngleTables(p, tables.get());
    TrackedArray<float> redGreen;
    TintFastParams fast8{.shiftA = p.angleA,
                         .shiftB = p.angleB,
                         .cosA = tables.get(),
                         .sinA = tables.get() + kTintAngleEntries,
                         .cosB = tables.get() + 2 * kTintAngleEntries,
                         .redGreenCosB = nullptr,  // made once the rows are known to be 8-bit
                         .maxMagnitude = kMaxMagnitude8,
                         .maxSample = 255,
                         .exact8 = &TintExactPixel<uint8_t>,
                         .exact16 = &TintExactPixel<uint16_t>,
                         .context = &p};
    TintFastParams fast16 = fast8;
    fast16.maxMagnitude = kMaxMagnitude16;
    fast16.maxSample = 65535;
    RowLoopOptions loop = options;
    loop.keepsToRuns = true;
    return RunRowLoop(
        bitmap, loop,
        [&](const RowFormat& format) {
            if (format.samplesPerPixel == 1) return static_cast<int32_t>(StatusInvalidBitmapKind);
            if (format.bitsPerSample == 8) {
                if (!BuildRedGreenTable(simd, fast8.cosB, redGreen)) return static_cast<int32_t>(StatusNoMemory);
                fast8.redGreenCosB = redGreen.get();
            }
            return static_cast<int32_t>(StatusSuccess);
        },
        [&](RowSpan& span) {
            ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                const auto at = static_cast<size_t>(first) * span.samplesPerPixel;
                const auto count = static_cast<size_t>(end - first);
                if (span.bitsPerSample == 16) {
                    simd.row16(fast16, span.As<uint16_t>() + at, span.samplesPerPixel, count);
                } else {
                    simd.row8(fast8, span.As<uint8_t>() + at, span.samplesPerPixel, count);
                }
            });
        });
}

// Other bitmaps, and palette bitmaps with a region: the rows of the region's
// bounds (or the whole bitmap), written only inside the region; a color
// palette bitmap's indices through an index table when the fast paths are on.
int32_t TintRows(BitmapDescriptor* bitmap, const TintParams& p) {
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    if (FastPathsEnabled()) {
        if (TakesIndexPath(bitmap)) return RecolorPaletteRegion(bitmap, TintPixels{p});
        const TintRowKernels simd = ChooseTintRowKernels();
        if (simd.row8 != nullptr) return TintFastRows(bitmap, p, simd, options);
    }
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
