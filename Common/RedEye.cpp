// Red-eye removal: the red pixels of a color bitmap take the a* and b* of a
// replacement color in an integer CIE L*a*b* of their own (rounded and
// limited, at 8-bit precision for both depths) and keep their lightness,
// scaled. Every pixel of the rectangle goes through that conversion and back.
// Bitmaps stored bottom row first are worked on top row first.
// Exports: Px_RemoveRedeyeBitmap.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "pxcolor_correction.h"

namespace px {
namespace {

// ---- Constants ------------------------------------------------------------------

// D65 white of the sample scale: the sums of the forward matrix rows times
// the top sample value.
struct White {
    double x;
    double y;
    double z;
};
constexpr White kWhite8{242.36628, 255.0, 277.63227};
constexpr White kWhite16{62288.13396, 65535.0, 71351.49339};

constexpr double kCubeRoot = 0.3333333333333333;
constexpr double kLinearBelow = 0.008856;  // t at which f(t) turns from the cube root to the line
constexpr double kLinearBelowRoot = 0.206893;
constexpr double kLinearSlope = 7.787;
constexpr double kLinearOffset = 0.13793103448275862;  // 16 / 116
constexpr double kLightnessSlope = 903.3;              // L* of dark colors: 903.3 Y
constexpr double kHalf = 0.5;                          // rounding of every result

constexpr int32_t kLightnessTop = 100;
constexpr int32_t kAxisLow = -128;  // a* and b*
constexpr int32_t kAxisHigh = 127;
constexpr int32_t kThresholdOffset = 128;  // threshold t selects a* >= t - 128
constexpr double kPercent = 100.0;

struct Depth8 {
    static constexpr double kTop = 255;
    static constexpr int32_t kComponentScale = 1;  // of an 8-bit color component
    static constexpr const White& kWhite = kWhite8;
};

struct Depth16 {
    static constexpr double kTop = 65535;
    static constexpr int32_t kComponentScale = 257;
    static constexpr const White& kWhite = kWhite16;
};

// ---- The private L*a*b* conversion -------------------------------------------------

struct Color {
    int32_t red;
    int32_t green;
    int32_t blue;
};

struct Lab {
    int32_t l;  // 0 to 100
    int32_t a;  // -128 to 127
    int32_t b;  // -128 to 127
};

// Limited to [low, high], then truncated toward zero.
int32_t LimitTruncated(double value, double low, double high) {
    return static_cast<int32_t>(std::clamp(value, low, high));
}

double LabF(double t) { return t > kLinearBelow ? std::pow(t, kCubeRoot) : kLinearSlope * t + kLinearOffset; }

double LabFInverse(double f) { return f > kLinearBelowRoot ? f * f * f : (f - kLinearOffset) / kLinearSlope; }

template <class Depth>
Lab ToLab(Color c) {
    const double r = c.red;
    const double g = c.green;
    const double b = c.blue;
    const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / Depth::kWhite.x;
    const double y = (0.212671 * r + 0.71516 * g + 0.072169 * b) / Depth::kWhite.y;
    const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / Depth::kWhite.z;
    const double l = y > kLinearBelow ? 116 * std::pow(y, kCubeRoot) - 16 + kHalf : kLightnessSlope * y + kHalf;
    const double fy = LabF(y);
    return {LimitTruncated(l, 0, kLightnessTop), LimitTruncated(500 * (LabF(x) - fy) + kHalf, kAxisLow, kAxisHigh),
            LimitTruncated(200 * (fy - LabF(z)) + kHalf, kAxisLow, kAxisHigh)};
}

template <class Depth>
Color FromLab(Lab lab) {
    const double cube = (lab.l + 16) / 116.0;
    double y = cube * cube * cube;
    if (y < kLinearBelow) y = lab.l / kLightnessSlope;
    const double fy = LabF(y);
    const double x = LabFInverse(fy + lab.a / 500.0) * Depth::kWhite.x;
    const double z = LabFInverse(fy - lab.b / 200.0) * Depth::kWhite.z;
    y *= Depth::kWhite.y;
    const auto sample = [](double v) { return LimitTruncated(v + kHalf, 0, Depth::kTop); };
    return {sample(3.240479 * x - 1.53715 * y - 0.498535 * z), sample(-0.969256 * x + 1.875992 * y + 0.041556 * z),
            sample(0.055648 * x - 0.204043 * y + 1.057311 * z)};
}

// ---- Per-pixel function -------------------------------------------------------------

struct RedeyeParams {
    int64_t lowestRedness;  // the a* from which a pixel is red
    int32_t newA;
    int32_t newB;
    double lightnessFactor;  // lightness / 100
};

// A red pixel takes the new a* and b* and its own L* scaled (limited to 0
// to 100, truncated); every pixel comes back through the conversion.
template <class Depth>
Color RemoveRedeyePixel(const RedeyeParams& p, Color c) {
    Lab lab = ToLab<Depth>(c);
    if (lab.a >= p.lowestRedness) {
        lab.a = p.newA;
        lab.b = p.newB;
        lab.l = LimitTruncated(lab.l * p.lightnessFactor, 0, kLightnessTop);
    }
    return FromLab<Depth>(lab);
}

using RedeyePixels = PixelsByDepth<RedeyeParams, Color, RemoveRedeyePixel<Depth8>, RemoveRedeyePixel<Depth16>>;

template <class Depth>
RedeyeParams MakeParams(uint32_t newColor, int32_t threshold, int32_t lightness) {
    constexpr int32_t scale = Depth::kComponentScale;
    const Color replacement{static_cast<int32_t>(newColor & 0xFF) * scale,
                            static_cast<int32_t>((newColor >> 8) & 0xFF) * scale,
                            static_cast<int32_t>((newColor >> 16) & 0xFF) * scale};
    const Lab lab = ToLab<Depth>(replacement);
    return {static_cast<int64_t>(threshold) - kThresholdOffset, lab.a, lab.b, lightness / kPercent};
}

// ---- Orientation ---------------------------------------------------------------------

// Turns a bitmap stored bottom row first to top row first and back when it
// ends, on every way out. Turning back goes through the bitmap services; if
// they fail (out of memory for their row), the rows are swapped in place,
// which needs no memory, so the bitmap always leaves as it came.
class UprightGuard {
  public:
    explicit UprightGuard(BitmapDescriptor* bitmap) : bitmap_(bitmap), original_(bitmap->viewPerspective) {}
    UprightGuard(const UprightGuard&) = delete;
    UprightGuard& operator=(const UprightGuard&) = delete;
    ~UprightGuard() {
        if (!turned_) return;
        if (ChangeBitmapViewPerspective(nullptr, bitmap_, PX_BITMAP_RECORD_SIZE, original_, 0) == StatusSuccess) {
            return;
        }
        const size_t rowBytes = static_cast<size_t>(bitmap_->bytesPerLine);
        auto* rows = static_cast<uint8_t*>(bitmap_->imageData);
        for (int32_t top = 0, bottom = bitmap_->height - 1; top < bottom; ++top, --bottom) {
            std::swap_ranges(rows + top * rowBytes, rows + (top + 1) * rowBytes, rows + bottom * rowBytes);
        }
        bitmap_->viewPerspective = original_;
    }

    int32_t Turn() {
        if (original_ == ViewTopLeft) return StatusSuccess;
        const int32_t status = ChangeBitmapViewPerspective(nullptr, bitmap_, PX_BITMAP_RECORD_SIZE, ViewTopLeft, 0);
        turned_ = status == StatusSuccess;
        return status;
    }

  private:
    BitmapDescriptor* bitmap_;
    uint32_t original_;
    bool turned_ = false;
};

// ---- Worker ------------------------------------------------------------------------------

// The rows of the region's bounds (or the whole bitmap), region-limited
// writes. A failed open, begin or row read answers 0.
int32_t RemoveRedeyeRows(BitmapDescriptor* bitmap, uint32_t newColor, int32_t threshold, int32_t lightness) {
    RedeyePixels pixels{};
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    options.accessFailureStatus = 0;
    const auto setup = [&](const RowFormat& format) {
        pixels.params = format.bitsPerSample == 16 ? MakeParams<Depth16>(newColor, threshold, lightness)
                                                   : MakeParams<Depth8>(newColor, threshold, lightness);
        return static_cast<int32_t>(StatusSuccess);
    };
    return RunColorRows(bitmap, options, setup, pixels);
}

}  // namespace
}  // namespace px

// ---- Exports -------------------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_RemoveRedeyeBitmap(BitmapDescriptor* bitmap, uint32_t newColor, int32_t threshold,
                                             int32_t lightness) {
    if (const int32_t status =
            px::CheckCommon(bitmap, {.nullStatus = StatusFailure, .requireAllocated = true, .refuseSigned = true});
        status != StatusSuccess) {
        return status;
    }
    px::UprightGuard upright(bitmap);
    if (const int32_t status = upright.Turn(); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckNotGray(bitmap); status != StatusSuccess) return status;
    return px::RemoveRedeyeRows(bitmap, newColor, threshold, lightness);
}

}  // extern "C"
