// Extended gamma correction: the gamma curve either on every channel (the
// table operation of the tone family) or on the luminance alone. For the
// luminance, each pixel goes to a luminance Y and two color differences U, V
// in 15-bit fixed point, Y goes through a gamma table, and the pixel comes
// back, which keeps its hue.
// Export: Px_GammaCorrectBitmapExt.
#include <algorithm>
#include <cmath>

#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "platform/Units.h"

namespace px {
namespace {

// ---- Constants ----------------------------------------------------------------

// Y, U and V are in the 15-bit fixed point of platform/Units.h; every shift
// is arithmetic (floor).

// A gray pixel takes back (5 G + 2 R + B) / 8 of the three results.
constexpr int64_t kGrayGreenWeight = 5;
constexpr int64_t kGrayRedWeight = 2;
constexpr int64_t kGrayWeightSum = 8;

// ---- Per-pixel functions -------------------------------------------------------------

struct Yuv {
    int32_t y;
    int32_t u;
    int32_t v;
};

// 64-bit products: the coefficients sum to just over 1.0, so Y of a white
// 16-bit pixel passes 2^31 before the shift (and is limited to the top).
Yuv ForwardPixel(int64_t blue, int64_t green, int64_t red, int64_t top) {
    const int64_t y = std::min((kYuvLumaGreen * green + kYuvLumaRed * red + kYuvLumaBlue * blue) >> kYuvShift, top);
    return {static_cast<int32_t>(y), static_cast<int32_t>(((blue - y) * kYuvBlueDifference) >> kYuvShift),
            static_cast<int32_t>(((red - y) * kYuvRedDifference) >> kYuvShift)};
}

struct Bgr {
    int64_t blue;
    int64_t green;
    int64_t red;
};

Bgr InversePixel(const Yuv& p, int64_t top) {
    const int64_t red = p.y + ((kYuvRedFromV * p.v + kYuvRedFromU * p.u) >> kYuvShift);
    const int64_t green = p.y + ((kYuvGreenFromU * p.u + kYuvGreenFromV * p.v) >> kYuvShift);
    const int64_t blue = p.y + ((kYuvBlueFromU * p.u + kYuvBlueFromV * p.v) >> kYuvShift);
    return {std::clamp<int64_t>(blue, 0, top), std::clamp<int64_t>(green, 0, top), std::clamp<int64_t>(red, 0, top)};
}

int64_t GrayOf(const Bgr& p) { return (kGrayGreenWeight * p.green + kGrayRedWeight * p.red + p.blue) / kGrayWeightSum; }

// Luminance table entry: top x min(i^e / top^e, 1), truncated. The ratio is
// taken as (i / top)^e: 65535^e overflows a double from e = 64 on, and
// inf / inf would turn white into NaN.
uint16_t LumaGammaValue(uint32_t value, uint32_t top, double exponent) {
    const double ratio = std::min(std::pow(static_cast<double>(value) / top, exponent), 1.0);
    return static_cast<uint16_t>(ratio * top);
}

// ---- Color pixel function -----------------------------------------------------------

// Forward, Y through the table, back. A gray pixel goes forward as three
// equal channels and takes back the weighted gray of the result.
struct LumaGammaPixels {
    const uint16_t* table;  // 2^bits entries
    int32_t top;            // 255 or 65535

    template <class Sample>
    Bgr operator()(Sample blue, Sample green, Sample red) const {
        Yuv yuv = ForwardPixel(blue, green, red, top);
        yuv.y = table[yuv.y];
        return InversePixel(yuv, top);
    }

    template <class Sample>
    Sample operator()(Sample gray) const {
        return static_cast<Sample>(GrayOf((*this)(gray, gray, gray)));
    }
};

// ---- Worker -----------------------------------------------------------------------------

int32_t CorrectLuminance(BitmapDescriptor* bitmap, double exponent) {
    TrackedArray<uint16_t> table;
    LumaGammaPixels pixels{};
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    const auto setup = [&](const RowFormat& format) {
        const uint32_t entries = 1u << format.bitsPerSample;
        table = TrackedArray<uint16_t>(entries);
        if (!table) return static_cast<int32_t>(StatusNoMemory);
        const uint32_t top = entries - 1;
        for (uint32_t i = 0; i < entries; ++i) table[i] = LumaGammaValue(i, top, exponent);
        pixels = LumaGammaPixels{table.get(), static_cast<int32_t>(top)};
        return static_cast<int32_t>(StatusSuccess);
    };
    return RunColorRows(bitmap, options, setup, pixels);
}

}  // namespace
}  // namespace px

// ---- Export ---------------------------------------------------------------------------

extern "C" PX_API int32_t PX_CALL Px_GammaCorrectBitmapExt(BitmapDescriptor* bitmap, uint32_t gamma, uint32_t mode) {
    if (const int32_t status = px::CheckCommon(bitmap); status != StatusSuccess) return status;
    if (gamma == 0 || (mode != GammaModePerChannel && mode != GammaModeLuminance)) return StatusInvalidParameter;
    // Signed samples have no luminance of their own here: per channel.
    if (mode == GammaModePerChannel || px::HasSignedSamples(bitmap)) return Px_GammaCorrectBitmap(bitmap, gamma);
    return px::CorrectLuminance(bitmap, static_cast<double>(px::kHundredths) / gamma);
}
