// Color-space conversion engine: converts runs of blue-green-red pixels to and
// from RGB order, HSV, HLS, XYZ, YCrCb, YUV, L*a*b* (floating point and
// table-driven), CMY, CMYK and spherical coordinates, at 8 and 16 bits.
// Exports: ConvertPixels8, ConvertPixels16, SpacePixelSize, CreateLabTables,
// FreeLabTables. The per-pixel formulas and row converters are shared with
// other families through Common/ColorSpaceEngine.h.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Common/ClrSpc_hwy.h"
#include "Common/ColorSpaceEngine.h"
#include "platform/Platform.h"
#include "platform/Units.h"

namespace px {
namespace {

// ---- Constants and layouts ----------------------------------------------------

// Field widths of one packed space pixel in bytes, negative for a signed
// field; 0 ends the list.
struct PackedLayout {
    int8_t widths[4];

    constexpr int32_t Count() const {
        int32_t count = 0;
        while (count < 4 && widths[count] != 0) ++count;
        return count;
    }
    constexpr int32_t Size() const {
        int32_t size = 0;
        for (int32_t k = 0; k < Count(); ++k) size += widths[k] < 0 ? -widths[k] : widths[k];
        return size;
    }
};

constexpr PackedLayout kRgbLayout8{{1, 1, 1}};
constexpr PackedLayout kRgbLayout16{{2, 2, 2}};
constexpr PackedLayout kHueLayout8{{2, 1, 1}};  // HSV and HLS
constexpr PackedLayout kHueLayout16{{4, 2, 2}};
constexpr PackedLayout kXyzLayout8{{1, 1, 1}};
constexpr PackedLayout kXyzLayout16{{2, 2, 2}};
constexpr PackedLayout kYcrcbLayout8{{1, -1, -1}};
constexpr PackedLayout kYcrcbLayout16{{2, -2, -2}};
constexpr PackedLayout kYuvLayout8{{1, -1, -2}};
constexpr PackedLayout kYuvLayout16{{2, -2, -4}};
constexpr PackedLayout kLabLayout8{{1, -1, -1}};  // both L*a*b* forms
constexpr PackedLayout kLabLayout16{{2, -2, -2}};
constexpr PackedLayout kCmyLayout8{{1, 1, 1}};
constexpr PackedLayout kCmyLayout16{{2, 2, 2}};
constexpr PackedLayout kCmykLayout8{{1, 1, 1, 1}};
constexpr PackedLayout kCmykLayout16{{2, 2, 2, 2}};
// Angles are read back signed: tint folds them into -9000 to 9000.
constexpr PackedLayout kSphericalLayout8{{2, -2, -2}};
constexpr PackedLayout kSphericalLayout16{{4, -2, -2}};

// pi as the angle scale of the spherical form defines it.
constexpr double kSphericalPi = 3.1415926535;

// Table-driven L*a*b* (the rest of its constants are in ColorSpaceEngine.h).
constexpr int32_t kFTableLast = 10000;
constexpr int32_t kFLinearLast = 88;  // FTable and YToL are linear up to here
constexpr int32_t kFInverseStorageFirst = -6401;
constexpr int32_t kDifferenceFirst = -10000;  // index range of A/BFromDifference
constexpr int32_t kDifferenceLast = 10000;
constexpr int32_t kLabTableLMax16 = 10000;
constexpr int32_t kLinearYBelow = 89;  // Y x 10000 below which L is linear

// ---- Small helpers ------------------------------------------------------------

template <class T>
constexpr T Limit(T value, T low, T high) {
    return value < low ? low : (value > high ? high : value);
}

// trunc(x) limited to [low, high]; a NaN gives low.
inline int64_t TruncLimit(double x, int64_t low, int64_t high) {
    if (!(x > static_cast<double>(low))) return low;
    if (x >= static_cast<double>(high)) return high;
    return static_cast<int64_t>(x);
}

template <class T>
inline Rgb MakeRgb(T red, T green, T blue) {
    // Wider values keep their low bits, as stored samples do.
    return Rgb{static_cast<int32_t>(red), static_cast<int32_t>(green), static_cast<int32_t>(blue)};
}

// A hue one turn outside the circle brought back once (HLS channel hues).
template <class T>
constexpr T WrapHueOnce(T hue, T circle) {
    if (hue > circle) return hue - circle;
    return hue < 0 ? hue + circle : hue;
}

inline double Cube(double x) { return x * x * x; }

inline double LabCompand(double t) {
    return t > kLinearBelow ? std::pow(t, kCubeRoot) : kLinearSlope * t + kLinearOffset;
}

inline double LabExpand(double f) { return f > kInverseLinearBelow ? Cube(f) : (f - kLinearOffset) / kLinearSlope; }

// ---- Packing ------------------------------------------------------------------

template <class Sample>
inline Rgb LoadBgr(const Sample* bgr, int32_t index) {
    const Sample* pixel = bgr + 3 * static_cast<size_t>(index);
    return Rgb{pixel[2], pixel[1], pixel[0]};
}

template <class Sample>
inline void StoreBgr(Sample* bgr, int32_t index, Rgb color) {
    Sample* pixel = bgr + 3 * static_cast<size_t>(index);
    pixel[0] = static_cast<Sample>(color.blue);
    pixel[1] = static_cast<Sample>(color.green);
    pixel[2] = static_cast<Sample>(color.red);
}

template <PackedLayout kLayout, class Space>
inline void Pack(uint8_t* out, const Space& pixel) {
    using Field = typename Space::Field;
    static_assert(sizeof(Space) == kLayout.Count() * sizeof(Field));
    const auto fields = std::bit_cast<std::array<Field, kLayout.Count()>>(pixel);
    for (int32_t k = 0; k < kLayout.Count(); ++k) {
        const int32_t width = kLayout.widths[k] < 0 ? -kLayout.widths[k] : kLayout.widths[k];
        const auto bits = static_cast<uint64_t>(fields[k]);
        for (int32_t byte = 0; byte < width; ++byte) *out++ = static_cast<uint8_t>(bits >> (8 * byte));
    }
}

template <PackedLayout kLayout, class Space>
inline Space Unpack(const uint8_t* in) {
    using Field = typename Space::Field;
    static_assert(sizeof(Space) == kLayout.Count() * sizeof(Field));
    std::array<Field, kLayout.Count()> fields{};
    for (int32_t k = 0; k < kLayout.Count(); ++k) {
        const bool isSigned = kLayout.widths[k] < 0;
        const int32_t width = isSigned ? -kLayout.widths[k] : kLayout.widths[k];
        uint64_t bits = 0;
        for (int32_t byte = 0; byte < width; ++byte) bits |= static_cast<uint64_t>(*in++) << (8 * byte);
        const int32_t unused = 64 - 8 * width;
        fields[k] =
            static_cast<Field>(isSigned ? static_cast<int64_t>(bits << unused) >> unused : static_cast<int64_t>(bits));
    }
    return std::bit_cast<Space>(fields);
}

}  // namespace

// ---- Per-pixel formulas ---------------------------------------------------------

namespace {

// HSV with the hue taken from the smallest channel (tested blue, red, green):
// the hue rises linearly with the middle channel's share of the two channels
// above the minimum, 120 degrees a sector. kDegree hue units a degree,
// kPercent saturation units at full saturation; every quotient truncates.
template <class T, T kDegree, T kPercent>
Hsv<T> BgrToHsv(Rgb pixel) {
    const T red = pixel.red, green = pixel.green, blue = pixel.blue;
    const T high = std::max({red, green, blue});
    const T low = std::min({red, green, blue});
    Hsv<T> out{0, 0, high};
    if (high == low) return out;
    const T third = 120 * kDegree;
    out.saturation = kPercent * (high - low) / high;
    if (low == blue) {
        out.hue = third * (green - low) / ((green - low) + (red - low));
    } else if (low == red) {
        out.hue = third + third * (blue - low) / ((blue - low) + (green - low));
    } else {
        out.hue = 2 * third + third * (red - low) / ((red - low) + (blue - low));
    }
    return out;
}

// Inverse: m = V x (1 - S). In each 120-degree sector one channel is m; in
// the sector's first half the next channel is V and the one after it ramps
// as m + (V - m) h / (120 - h), in the second half the roles swap and it is
// m + (V - m) (120 - h) / h, h the hue within the sector. No divisor can be 0.
template <class T, T kDegree, T kPercent>
Rgb HsvToBgr(Hsv<T> pixel) {
    const T hue = pixel.hue, value = pixel.value;
    if (pixel.saturation == 0) return MakeRgb(value, value, value);
    const T low = (kPercent - pixel.saturation) * value / kPercent;
    const T span = value - low;
    const T sixth = 60 * kDegree;
    T red, green, blue;
    const auto sector = [=](T start, T& lowest, T& first, T& second) {
        const T h = hue - start;
        lowest = low;
        if (h <= sixth) {
            first = value;
            second = low + span * h / (2 * sixth - h);
        } else {
            second = value;
            first = low + span * (2 * sixth - h) / h;
        }
    };
    if (hue <= 2 * sixth) {
        sector(0, blue, red, green);
    } else if (hue <= 4 * sixth) {
        sector(2 * sixth, red, green, blue);
    } else {
        sector(4 * sixth, green, blue, red);
    }
    return MakeRgb(red, green, blue);
}

// HLS: L = (max + min) >> 1, S = (max - min) / (max + min) below the split and
// (max - min) / (2 x full - max - min) above it; the split is L > 128 at 8 bits
// (128 itself takes the lower form) and L > 32767 at 16 bits. Hexcone hue from
// the largest channel (tested red, green, blue), truncated, negative hues
// wrapped once. A saturation that truncates to 0 gives hue 0.
template <class T, T kDegree, T kPercent, T kFull, T kLowerLast>
Hls<T> BgrToHls(Rgb pixel) {
    const T red = pixel.red, green = pixel.green, blue = pixel.blue;
    const T high = std::max({red, green, blue});
    const T low = std::min({red, green, blue});
    Hls<T> out{0, (high + low) >> 1, 0};
    if (high == low) return out;
    const T sum = out.lightness > kLowerLast ? 2 * kFull - high - low : high + low;
    out.saturation = kPercent * (high - low) / sum;
    if (out.saturation == 0) return out;
    const T span = high - low;
    const T sixth = 60 * kDegree;
    if (high == red) {
        out.hue = sixth * (green - blue) / span;
    } else if (high == green) {
        out.hue = 2 * sixth + sixth * (blue - red) / span;
    } else {
        out.hue = 4 * sixth + sixth * (red - green) / span;
    }
    if (out.hue < 0) out.hue += 6 * sixth;
    return out;
}

}  // namespace

// 8 bits: hue in degrees, saturation in percent; 16 bits: both in hundredths.
Hsv8 BgrToHsvPixel8(Rgb pixel) { return BgrToHsv<int32_t, 1, kFullPercent>(pixel); }
Rgb HsvToBgrPixel8(Hsv8 pixel) { return HsvToBgr<int32_t, 1, kFullPercent>(pixel); }
// 16 bits: products of the hue formulas exceed 32 bits, hence int64_t.
Hsv16 BgrToHsvPixel16(Rgb pixel) { return BgrToHsv<int64_t, kHundredthsPerDegree, kFullHundredthsOfPercent>(pixel); }
Rgb HsvToBgrPixel16(Hsv16 pixel) { return HsvToBgr<int64_t, kHundredthsPerDegree, kFullHundredthsOfPercent>(pixel); }

Hls8 BgrToHlsPixel8(Rgb pixel) { return BgrToHls<int32_t, 1, kFullPercent, kMax8, 128>(pixel); }
Hls16 BgrToHlsPixel16(Rgb pixel) {
    return BgrToHls<int64_t, kHundredthsPerDegree, kFullHundredthsOfPercent, kMax16, 32767>(pixel);
}

// HLS inverse, 8 bits: m2 = L (1 + S) up to L = 128, else L + (255 - L) S;
// m1 = 2L - m2; each channel ramps between m1 and m2 over 60-degree steps,
// red at H + 120, green at H, blue at H - 120 (wrapped once). m2 is limited to
// 255: L = 128 with S = 100 would give 256, which the byte would turn into 0.
Rgb HlsToBgrPixel8(Hls8 pixel) {
    const int32_t lightness = pixel.lightness, saturation = pixel.saturation;
    if (saturation == 0) return MakeRgb(lightness, lightness, lightness);
    const int32_t m2 = std::min(lightness <= 128 ? lightness * (kFullPercent + saturation) / kFullPercent
                                                 : lightness + (kMax8 - lightness) * saturation / kFullPercent,
                                kMax8);
    const int32_t m1 = 2 * lightness - m2;
    const auto value = [m1, m2](int32_t hue) {
        hue = WrapHueOnce<int32_t>(hue, 360);
        if (hue <= 60) return m1 + 6 * (m2 - m1) * hue / 360;
        if (hue <= 180) return m2;
        if (hue <= 240) return m1 + 6 * (m2 - m1) * (240 - hue) / 360;
        return m1;
    };
    return MakeRgb(value(pixel.hue + 120), value(pixel.hue), value(pixel.hue - 120));
}

// HLS inverse, 16 bits: the upper form is L + S x 65535 - L x S, each product
// truncated on its own; the sector tests are strict (h < 60 and h < 180
// degrees) and m2 and every channel are limited to 65535.
Rgb HlsToBgrPixel16(Hls16 pixel) {
    constexpr int64_t kDegree = kHundredthsPerDegree;
    constexpr int64_t kFull = kFullHundredthsOfPercent;
    const int64_t lightness = pixel.lightness, saturation = pixel.saturation;
    if (saturation == 0) return MakeRgb(lightness, lightness, lightness);
    const int64_t m2 =
        std::min<int64_t>(lightness <= 32767 ? (saturation + kFull) * lightness / kFull
                                             : lightness + saturation * kMax16 / kFull - lightness * saturation / kFull,
                          kMax16);
    const int64_t m1 = 2 * lightness - m2;
    const auto value = [m1, m2](int64_t hue) {
        hue = WrapHueOnce<int64_t>(hue, 360 * kDegree);
        int64_t channel = m1;
        if (hue < 60 * kDegree) {
            channel = m1 + 6 * (m2 - m1) * hue / (360 * kDegree);
        } else if (hue < 180 * kDegree) {
            channel = m2;
        } else if (hue < 240 * kDegree) {
            channel = m1 + 6 * (m2 - m1) * (240 * kDegree - hue) / (360 * kDegree);
        }
        return std::min<int64_t>(channel, kMax16);
    };
    return MakeRgb(value(pixel.hue + 120 * kDegree), value(pixel.hue), value(pixel.hue - 120 * kDegree));
}

// XYZ, 8 bits: millionth coefficients in integers with + 1/2 for rounding,
// divided in floating point and truncated, limited to the byte. Z of white
// (278) does not fit and is limited to 255.
Xyz BgrToXyzPixel8(Rgb pixel) {
    const auto row = [pixel](const int32_t(&c)[3]) {
        const int64_t sum =
            int64_t{c[0]} * pixel.red + int64_t{c[1]} * pixel.green + int64_t{c[2]} * pixel.blue + kMillion / 2;
        return static_cast<int32_t>(TruncLimit(static_cast<double>(sum) / kMillion, 0, kMax8));
    };
    return Xyz{row(kXyzFromRgb[0]), row(kXyzFromRgb[1]), row(kXyzFromRgb[2])};
}

Rgb XyzToBgrPixel8(Xyz pixel) {
    const auto row = [pixel](const int32_t(&c)[3]) {
        const int64_t sum = int64_t{c[0]} * pixel.x + int64_t{c[1]} * pixel.y + int64_t{c[2]} * pixel.z + kMillion / 2;
        return static_cast<int32_t>(Limit<int64_t>(sum / kMillion, 0, kMax8));  // truncates toward zero
    };
    return Rgb{row(kRgbFromXyz[0]), row(kRgbFromXyz[1]), row(kRgbFromXyz[2])};
}

// XYZ, 16 bits: the same coefficients in doubles, truncated without a
// rounding term, limited to 0-65535 in both directions.
template <class In>
int32_t MatrixRow16(const int32_t (&c)[3], In first, In second, In third) {
    return static_cast<int32_t>(
        TruncLimit(Coefficient(c[0]) * first + Coefficient(c[1]) * second + Coefficient(c[2]) * third, 0, kMax16));
}

Xyz BgrToXyzPixel16(Rgb pixel) {
    return Xyz{MatrixRow16(kXyzFromRgb[0], pixel.red, pixel.green, pixel.blue),
               MatrixRow16(kXyzFromRgb[1], pixel.red, pixel.green, pixel.blue),
               MatrixRow16(kXyzFromRgb[2], pixel.red, pixel.green, pixel.blue)};
}

Rgb XyzToBgrPixel16(Xyz pixel) {
    return Rgb{MatrixRow16(kRgbFromXyz[0], pixel.x, pixel.y, pixel.z),
               MatrixRow16(kRgbFromXyz[1], pixel.x, pixel.y, pixel.z),
               MatrixRow16(kRgbFromXyz[2], pixel.x, pixel.y, pixel.z)};
}

// YCrCb, 8 bits: hundred-thousandths, truncated toward zero. Y rounds (+ 1/2);
// Cr and Cb carry no offset and add half a step of their own channel
// ((R + 1) x 0.5), so pure blue reaches 128 and is limited to 127.
Ycrcb BgrToYcrcbPixel8(Rgb pixel) {
    const int32_t red = pixel.red, green = pixel.green, blue = pixel.blue;
    return Ycrcb{Limit((29900 * red + 58700 * green + 11400 * blue + 50000) / 100000, 0, kMax8),
                 Limit(((red + 1) * 50000 - 41869 * green - 8131 * blue) / 100000, -128, 127),
                 Limit(((blue + 1) * 50000 - 16874 * red - 33126 * green) / 100000, -128, 127)};
}

Rgb YcrcbToBgrPixel8(Ycrcb pixel) {
    const int32_t y = pixel.y, cr = pixel.cr, cb = pixel.cb;
    return Rgb{Limit((100000 * y + 140200 * cr) / 100000, 0, kMax8),
               Limit((100000 * y - 34414 * cb - 71414 * cr) / 100000, 0, kMax8),
               Limit((100000 * y + 177200 * cb) / 100000, 0, kMax8)};
}

// YCrCb, 16 bits, in doubles, truncated and limited.
Ycrcb BgrToYcrcbPixel16(Rgb pixel) {
    const double red = pixel.red, green = pixel.green, blue = pixel.blue;
    return Ycrcb{static_cast<int32_t>(TruncLimit(0.299 * red + 0.587 * green + 0.114 * blue, 0, kMax16)),
                 static_cast<int32_t>(TruncLimit(0.5 * red - 0.41869 * green - 0.08131 * blue, -32768, 32767)),
                 static_cast<int32_t>(TruncLimit(-0.16874 * red - 0.33126 * green + 0.5 * blue, -32768, 32767))};
}

Rgb YcrcbToBgrPixel16(Ycrcb pixel) {
    const double y = pixel.y, cr = pixel.cr, cb = pixel.cb;
    return MakeRgb(TruncLimit(y + 1.402 * cr, 0, kMax16), TruncLimit(y - 0.3441363 * cb - 0.71413636 * cr, 0, kMax16),
                   TruncLimit(y + 1.772 * cb, 0, kMax16));
}

namespace {

// YUV in the 15-bit fixed point of platform/Units.h at both depths. U and V
// are floored (arithmetic shifts), each limited on storing; U and V use Y
// before its limit.
struct YuvLimits {
    int32_t maxY;
    int32_t minU;
    int32_t maxU;
    int32_t minV;
    int32_t maxV;
};
constexpr YuvLimits kYuvLimits8{kMax8, -112, 111, -138, 137};
constexpr YuvLimits kYuvLimits16{kMax16, -28567, 28566, -35337, 35336};

template <YuvLimits kLimits>
Yuv BgrToYuv(Rgb pixel) {
    const int64_t y = (kYuvLumaGreen * pixel.green + kYuvLumaRed * pixel.red + kYuvLumaBlue * pixel.blue) >> kYuvShift;
    const int64_t u = ((pixel.blue - y) * kYuvBlueDifference) >> kYuvShift;
    const int64_t v = ((pixel.red - y) * kYuvRedDifference) >> kYuvShift;
    return Yuv{static_cast<int32_t>(Limit<int64_t>(y, 0, kLimits.maxY)),
               static_cast<int32_t>(Limit<int64_t>(u, kLimits.minU, kLimits.maxU)),
               static_cast<int32_t>(Limit<int64_t>(v, kLimits.minV, kLimits.maxV))};
}

template <int32_t kMax>
Rgb YuvToBgr(Yuv pixel) {
    const int64_t y = pixel.y, u = pixel.u, v = pixel.v;
    return MakeRgb(Limit<int64_t>(y + ((kYuvRedFromV * v + kYuvRedFromU * u) >> kYuvShift), 0, kMax),
                   Limit<int64_t>(y + ((kYuvGreenFromU * u + kYuvGreenFromV * v) >> kYuvShift), 0, kMax),
                   Limit<int64_t>(y + ((kYuvBlueFromU * u + kYuvBlueFromV * v) >> kYuvShift), 0, kMax));
}

// L*a*b* in doubles, D65. XYZ relative to white (the white point's X and Z
// times the full sample), f companded, L = 116 f(Y) - 16 above the linear
// range and 903.3 Y in it, a = 500 (f(X) - f(Y)), b = 200 (f(Y) - f(Z)); the
// 16-bit form scales L by 100 and a, b by 257 x 500 and 257 x 200. Only the
// 8-bit L rounds (+ 1/2); a and b truncate. The inverse recomputes f(Y) from
// the recovered Y before adding a and b, and rounds the RGB channels.
// (The scales, kLabScales8 and kLabScales16, are in ColorSpaceEngine.h.)

template <const LabScales& kScales>
Lab BgrToLab(Rgb pixel) {
    const auto row = [pixel](const int32_t(&c)[3]) {
        return Coefficient(c[0]) * pixel.red + Coefficient(c[1]) * pixel.green + Coefficient(c[2]) * pixel.blue;
    };
    const double x = row(kXyzFromRgb[0]) / kScales.whiteX;
    const double y = row(kXyzFromRgb[1]) / kScales.whiteY;
    const double z = row(kXyzFromRgb[2]) / kScales.whiteZ;
    const double fy = LabCompand(y);
    const double l = y > kLinearBelow ? kScales.lSlope * fy - kScales.lOffset + kScales.lRounding
                                      : kScales.lLinear * y + kScales.lRounding;
    return Lab{static_cast<int32_t>(std::trunc(l)),
               static_cast<int32_t>(std::trunc(kScales.aScale * (LabCompand(x) - fy))),
               static_cast<int32_t>(std::trunc(kScales.bScale * (fy - LabCompand(z))))};
}

template <const LabScales& kScales>
Rgb LabToBgr(Lab pixel) {
    const double fyFromL = (pixel.l + kScales.lOffset) / kScales.lSlope;
    const double yRelative = Cube(fyFromL) >= kLinearBelow ? Cube(fyFromL) : pixel.l / kScales.lLinear;
    const double fy = LabCompand(yRelative);
    const double x = LabExpand(fy + pixel.a / kScales.aScale) * kScales.whiteX;
    const double y = yRelative * kScales.whiteY;
    const double z = LabExpand(fy - pixel.b / kScales.bScale) * kScales.whiteZ;
    const auto row = [x, y, z](const int32_t(&c)[3]) {
        return TruncLimit(Coefficient(c[0]) * x + Coefficient(c[1]) * y + Coefficient(c[2]) * z + 0.5, 0,
                          kScales.maxSample);
    };
    return MakeRgb(row(kRgbFromXyz[0]), row(kRgbFromXyz[1]), row(kRgbFromXyz[2]));
}

// CMY and CMYK: complements of the full sample; CMYK moves the common part
// into K. The CMYK inverse is not limited: forward results never wrap.
template <int32_t kMax>
Cmy BgrToCmy(Rgb pixel) {
    return Cmy{kMax - pixel.red, kMax - pixel.green, kMax - pixel.blue};
}

template <int32_t kMax>
Rgb CmyToBgr(Cmy pixel) {
    return Rgb{kMax - pixel.c, kMax - pixel.m, kMax - pixel.y};
}

template <int32_t kMax>
Cmyk BgrToCmyk(Rgb pixel) {
    const Cmy complement = BgrToCmy<kMax>(pixel);
    const int32_t k = std::min({complement.c, complement.m, complement.y});
    return Cmyk{complement.c - k, complement.m - k, complement.y - k, k};
}

template <int32_t kMax>
Rgb CmykToBgr(Cmyk pixel) {
    return Rgb{kMax - pixel.c - pixel.k, kMax - pixel.m - pixel.k, kMax - pixel.y - pixel.k};
}

// Spherical, in doubles: magnitude = round(|RGB|), angle A = acos(B / r) from
// the blue axis, angle B = acos(R / (r sin A)) in the red-green plane, both in
// hundredths of a degree, truncated and limited to 9000. Rounding can push a
// cosine a hair above 1; it is limited to 1 so that acos stays defined.
template <class T, int64_t kMaxMagnitude>
Spherical<T> BgrToSpherical(Rgb pixel) {
    const int64_t red = pixel.red, green = pixel.green, blue = pixel.blue;
    const double length = std::sqrt(static_cast<double>(red * red + green * green + blue * blue));
    const auto hundredths = [](double angle) {
        return TruncLimit(angle * kHalfTurnHundredths / kSphericalPi, 0, kRightAngleHundredths);
    };
    Spherical<T> out{static_cast<T>(TruncLimit(length + 0.5, 0, kMaxMagnitude)), 0, 0};
    const double angleA = out.magnitude != 0 ? std::acos(std::min(1.0, static_cast<double>(blue) / length)) : 0.0;
    const double sinA = std::sin(angleA);
    const double angleB = sinA != 0.0 ? std::acos(std::min(1.0, static_cast<double>(red) / (length * sinA))) : 0.0;
    out.angleA = static_cast<T>(hundredths(angleA));
    out.angleB = static_cast<T>(hundredths(angleB));
    return out;
}

// Inverse: blue and red are |component + 1/2| truncated (a negative angle
// mirrors the vector into the positive octant), green the rest of the length
// from the integer squares, 0 when nothing is left. The squares are taken in
// 64-bit unsigned: red and blue never exceed the magnitude (below 2^32).
template <class T, int64_t kMax>
Rgb SphericalToBgr(Spherical<T> pixel) {
    const auto magnitude = static_cast<uint64_t>(pixel.magnitude);
    const double length = static_cast<double>(magnitude);
    const double angleA = pixel.angleA * kSphericalPi / kHalfTurnHundredths;
    const double angleB = pixel.angleB * kSphericalPi / kHalfTurnHundredths;
    const auto blue = static_cast<uint64_t>(std::fabs(std::cos(angleA) * length + 0.5));
    const auto red = static_cast<uint64_t>(std::fabs(std::sin(angleA) * std::cos(angleB) * length + 0.5));
    uint64_t rest = magnitude * magnitude;
    uint64_t green = 0;
    if (red * red <= rest) {
        rest -= red * red;
        if (blue * blue <= rest) green = static_cast<uint64_t>(std::sqrt(static_cast<double>(rest - blue * blue)));
    }
    const auto limited = [](uint64_t channel) { return static_cast<int64_t>(std::min<uint64_t>(channel, kMax)); };
    return MakeRgb(limited(red), limited(green), limited(blue));
}

// Index of FInverse, limited to its table: only inputs that no forward
// conversion produces reach beyond it.
inline int32_t FInverseIndex(int32_t index) { return Limit(index, kFInverseFirst, kFInverseLast); }

}  // namespace

Yuv BgrToYuvPixel8(Rgb pixel) { return BgrToYuv<kYuvLimits8>(pixel); }
Rgb YuvToBgrPixel8(Yuv pixel) { return YuvToBgr<kMax8>(pixel); }
Yuv BgrToYuvPixel16(Rgb pixel) { return BgrToYuv<kYuvLimits16>(pixel); }
Rgb YuvToBgrPixel16(Yuv pixel) { return YuvToBgr<kMax16>(pixel); }

Lab BgrToLabPixel8(Rgb pixel) { return BgrToLab<kLabScales8>(pixel); }
Rgb LabToBgrPixel8(Lab pixel) { return LabToBgr<kLabScales8>(pixel); }
Lab BgrToLabPixel16(Rgb pixel) { return BgrToLab<kLabScales16>(pixel); }
Rgb LabToBgrPixel16(Lab pixel) { return LabToBgr<kLabScales16>(pixel); }

Cmy BgrToCmyPixel8(Rgb pixel) { return BgrToCmy<kMax8>(pixel); }
Rgb CmyToBgrPixel8(Cmy pixel) { return CmyToBgr<kMax8>(pixel); }
Cmy BgrToCmyPixel16(Rgb pixel) { return BgrToCmy<kMax16>(pixel); }
Rgb CmyToBgrPixel16(Cmy pixel) { return CmyToBgr<kMax16>(pixel); }

Cmyk BgrToCmykPixel8(Rgb pixel) { return BgrToCmyk<kMax8>(pixel); }
Rgb CmykToBgrPixel8(Cmyk pixel) { return CmykToBgr<kMax8>(pixel); }
Cmyk BgrToCmykPixel16(Rgb pixel) { return BgrToCmyk<kMax16>(pixel); }
Rgb CmykToBgrPixel16(Cmyk pixel) { return CmykToBgr<kMax16>(pixel); }

Spherical8 BgrToSphericalPixel8(Rgb pixel) { return BgrToSpherical<int32_t, 443>(pixel); }
Rgb SphericalToBgrPixel8(Spherical8 pixel) { return SphericalToBgr<int32_t, kMax8>(pixel); }
Spherical16 BgrToSphericalPixel16(Rgb pixel) { return BgrToSpherical<int64_t, 113509>(pixel); }
Rgb SphericalToBgrPixel16(Spherical16 pixel) { return SphericalToBgr<int64_t, kMax16>(pixel); }

// Table-driven L*a*b*, 8 bits. Forward: matrix sums from the nine tables in
// millionths; dividing by 100 x 255 x the white point gives X, Y, Z relative
// to white in ten-thousandths (white: 10000 each), which index FTable; L, a
// and b come from YToL and the difference tables. Integer divisions truncate.
Lab BgrToLabTablePixel8(Rgb pixel, const LabTables& tables) {
    const int32_t xSum = tables.xFromRed[pixel.red] + tables.xFromGreen[pixel.green] + tables.xFromBlue[pixel.blue];
    const int32_t ySum = tables.yFromRed[pixel.red] + tables.yFromGreen[pixel.green] + tables.yFromBlue[pixel.blue];
    const int32_t zSum = tables.zFromRed[pixel.red] + tables.zFromGreen[pixel.green] + tables.zFromBlue[pixel.blue];
    const int32_t yk = ySum / kLabTableWhiteSums8[1];
    const int32_t fx = tables.FTable[xSum / kLabTableWhiteSums8[0]];
    const int32_t fy = tables.FTable[yk];
    const int32_t fz = tables.FTable[zSum / kLabTableWhiteSums8[2]];
    return Lab{tables.YToL[yk], tables.AFromDifference[fx - fy], tables.BFromDifference[fy - fz]};
}

// Inverse: Y from LToY, f(Y) from FTable, X and Z through FInverse (a / 500 and
// b / 200 become 20 a and 50 b in ten-thousandths), back on the 8-bit scale
// (242, 255, 278 for white) through the inverse matrix tables. Values that no
// forward conversion gives are limited to the tables: L to 100, the FInverse
// index to -6400..12560, X to 0..255 and Z to 0..278.
Rgb LabTableToBgrPixel8(Lab pixel, const LabTables& tables) {
    const int32_t yv = tables.LToY[Limit(pixel.l, 0, kLabTableLMax8)];
    const int32_t fy = tables.FTable[yv];
    const int32_t xk = Limit(tables.FInverse[FInverseIndex(fy + 20 * pixel.a)] * kLabTableWhite8[0] / kLabScale, 0,
                             static_cast<int32_t>(kMatrixEntries - 1));
    const int32_t yk = yv * kLabTableWhite8[1] / kLabScale;
    const int32_t zk = Limit(tables.FInverse[FInverseIndex(fy - 50 * pixel.b)] * kLabTableWhite8[2] / kLabScale, 0,
                             static_cast<int32_t>(kMatrixZEntries - 1));
    const auto channel = [xk, yk, zk](const int32_t* fromX, const int32_t* fromY, const int32_t* fromZ) {
        return Limit((fromX[xk] + fromY[yk] + fromZ[zk]) / kMillion, 0, kMax8);
    };
    return Rgb{channel(tables.redFromX, tables.redFromY, tables.redFromZ),
               channel(tables.greenFromX, tables.greenFromY, tables.greenFromZ),
               channel(tables.blueFromX, tables.blueFromY, tables.blueFromZ)};
}

// 16 bits, forward: the matrix in ten-thousandths inline, divided by the
// white point on the 16-bit scale; only FTable is read. L in hundredths
// (linear up to Y = 89), a and b scaled by 1.285 and 0.514 (257 x 500 and
// 257 x 200 over 10000).
Lab BgrToLabTablePixel16(Rgb pixel, const LabTables& tables) {
    const int32_t red = pixel.red, green = pixel.green, blue = pixel.blue;
    const int32_t yk = (2126 * red + 7152 * green + 722 * blue) / kMax16;
    const int32_t fx = tables.FTable[(4124 * red + 3576 * green + 1804 * blue) / 62288];
    const int32_t fy = tables.FTable[yk];
    const int32_t fz = tables.FTable[(193 * red + 1192 * green + 9502 * blue) / 71352];
    const int32_t l = yk > kLinearYBelow ? (116 * fy - 160000) / 100 : yk * 9033 / 1000;
    return Lab{l, (fx - fy) * 1285 / 100, (fy - fz) * 514 / 100};
}

// Inverse: Y from L in doubles (linear below 89), X and Z through FInverse,
// the inverse matrix in ten-thousandths with + 1/2 for rounding. L is limited
// to 10000 and the FInverse index to its table, as at 8 bits.
Rgb LabTableToBgrPixel16(Lab pixel, const LabTables& tables) {
    const int32_t l = Limit(pixel.l, 0, kLabTableLMax16);
    auto yv = static_cast<int32_t>(Cube((l + 1600) / 11600.0) * kLabScale);
    if (yv < kLinearYBelow) yv = l * kLabScale / 90330;
    const int32_t fy = tables.FTable[yv];
    const int64_t xv = int64_t{tables.FInverse[FInverseIndex(fy + pixel.a * 100 / 1285)]} * 62288 / kLabScale;
    const int64_t yScaled = int64_t{yv} * kMax16 / kLabScale;
    const int64_t zv = int64_t{tables.FInverse[FInverseIndex(fy - pixel.b * 100 / 514)]} * 71352 / kLabScale;
    const auto channel = [xv, yScaled, zv](int64_t cx, int64_t cy, int64_t cz) {
        return Limit<int64_t>((cx * xv + cy * yScaled + cz * zv + 5000) / kLabScale, 0, kMax16);
    };
    return MakeRgb(channel(32404, -15371, -4985), channel(-9692, 18759, 415), channel(556, -2040, 10573));
}

// ---- Row converters -------------------------------------------------------------

namespace {

template <PackedLayout kLayout, auto kPixel, class Sample, class... Tables>
void ForwardRow(int32_t first, int32_t end, const Sample* bgr, uint8_t* space, const Tables&... tables) {
    for (int32_t i = first; i < end; ++i) {
        Pack<kLayout>(space + static_cast<size_t>(kLayout.Size()) * static_cast<size_t>(i),
                      kPixel(LoadBgr(bgr, i), tables...));
    }
}

template <PackedLayout kLayout, class Space, auto kPixel, class Sample, class... Tables>
void InverseRow(int32_t first, int32_t end, Sample* bgr, const uint8_t* space, const Tables&... tables) {
    for (int32_t i = first; i < end; ++i) {
        StoreBgr(bgr, i,
                 kPixel(Unpack<kLayout, Space>(space + static_cast<size_t>(kLayout.Size()) * static_cast<size_t>(i)),
                        tables...));
    }
}

// RGB order: the samples reversed.
Rgb SamePixel(Rgb pixel) { return pixel; }

}  // namespace

void BgrToRgb8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space) {
    ForwardRow<kRgbLayout8, SamePixel>(first, end, bgr, space);
}
void RgbToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space) {
    InverseRow<kRgbLayout8, Rgb, SamePixel>(first, end, bgr, space);
}
void BgrToRgb16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space) {
    ForwardRow<kRgbLayout16, SamePixel>(first, end, bgr, space);
}
void RgbToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space) {
    InverseRow<kRgbLayout16, Rgb, SamePixel>(first, end, bgr, space);
}

void BgrToHsv8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space) {
    ForwardRow<kHueLayout8, BgrToHsvPixel8>(first, end, bgr, space);
}
void HsvToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space) {
    InverseRow<kHueLayout8, Hsv8, HsvToBgrPixel8>(first, end, bgr, space);
}
void BgrToHsv16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space) {
    ForwardRow<kHueLayout16, BgrToHsvPixel16>(first, end, bgr, space);
}
void HsvToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space) {
    InverseRow<kHueLayout16, Hsv16, HsvToBgrPixel16>(first, end, bgr, space);
}

void BgrToHls8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space) {
    ForwardRow<kHueLayout8, BgrToHlsPixel8>(first, end, bgr, space);
}
void HlsToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space) {
    InverseRow<kHueLayout8, Hls8, HlsToBgrPixel8>(first, end, bgr, space);
}
void BgrToHls16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space) {
    ForwardRow<kHueLayout16, BgrToHlsPixel16>(first, end, bgr, space);
}
void HlsToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space) {
    InverseRow<kHueLayout16, Hls16, HlsToBgrPixel16>(first, end, bgr, space);
}

void BgrToXyz8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space) {
    ForwardRow<kXyzLayout8, BgrToXyzPixel8>(first, end, bgr, space);
}
void XyzToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space) {
    InverseRow<kXyzLayout8, Xyz, XyzToBgrPixel8>(first, end, bgr, space);
}
void BgrToXyz16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space) {
    ForwardRow<kXyzLayout16, BgrToXyzPixel16>(first, end, bgr, space);
}
void XyzToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space) {
    InverseRow<kXyzLayout16, Xyz, XyzToBgrPixel16>(first, end, bgr, space);
}

void BgrToYcrcb8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space) {
    ForwardRow<kYcrcbLayout8, BgrToYcrcbPixel8>(first, end, bgr, space);
}
void YcrcbToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space) {
    InverseRow<kYcrcbLayout8, Ycrcb, YcrcbToBgrPixel8>(first, end, bgr, space);
}
void BgrToYcrcb16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space) {
    ForwardRow<kYcrcbLayout16, BgrToYcrcbPixel16>(first, end, bgr, space);
}
void YcrcbToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space) {
    InverseRow<kYcrcbLayout16, Ycrcb, YcrcbToBgrPixel16>(first, end, bgr, space);
}

void BgrToYuv8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space) {
    ForwardRow<kYuvLayout8, BgrToYuvPixel8>(first, end, bgr, space);
}
void YuvToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space) {
    InverseRow<kYuvLayout8, Yuv, YuvToBgrPixel8>(first, end, bgr, space);
}
void BgrToYuv16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space) {
    ForwardRow<kYuvLayout16, BgrToYuvPixel16>(first, end, bgr, space);
}
void YuvToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space) {
    InverseRow<kYuvLayout16, Yuv, YuvToBgrPixel16>(first, end, bgr, space);
}

void BgrToLab8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space) {
    ForwardRow<kLabLayout8, BgrToLabPixel8>(first, end, bgr, space);
}
void LabToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space) {
    InverseRow<kLabLayout8, Lab, LabToBgrPixel8>(first, end, bgr, space);
}
void BgrToLab16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space) {
    ForwardRow<kLabLayout16, BgrToLabPixel16>(first, end, bgr, space);
}
void LabToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space) {
    InverseRow<kLabLayout16, Lab, LabToBgrPixel16>(first, end, bgr, space);
}

void BgrToCmy8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space) {
    ForwardRow<kCmyLayout8, BgrToCmyPixel8>(first, end, bgr, space);
}
void CmyToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space) {
    InverseRow<kCmyLayout8, Cmy, CmyToBgrPixel8>(first, end, bgr, space);
}
void BgrToCmy16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space) {
    ForwardRow<kCmyLayout16, BgrToCmyPixel16>(first, end, bgr, space);
}
void CmyToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space) {
    InverseRow<kCmyLayout16, Cmy, CmyToBgrPixel16>(first, end, bgr, space);
}

void BgrToCmyk8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space) {
    ForwardRow<kCmykLayout8, BgrToCmykPixel8>(first, end, bgr, space);
}
void CmykToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space) {
    InverseRow<kCmykLayout8, Cmyk, CmykToBgrPixel8>(first, end, bgr, space);
}
void BgrToCmyk16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space) {
    ForwardRow<kCmykLayout16, BgrToCmykPixel16>(first, end, bgr, space);
}
void CmykToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space) {
    InverseRow<kCmykLayout16, Cmyk, CmykToBgrPixel16>(first, end, bgr, space);
}

void BgrToLabTable8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space, const LabTables* tables) {
    ForwardRow<kLabLayout8, BgrToLabTablePixel8>(first, end, bgr, space, *tables);
}
void LabTableToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space, const LabTables* tables) {
    InverseRow<kLabLayout8, Lab, LabTableToBgrPixel8>(first, end, bgr, space, *tables);
}
void BgrToLabTable16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space, const LabTables* tables) {
    ForwardRow<kLabLayout16, BgrToLabTablePixel16>(first, end, bgr, space, *tables);
}
void LabTableToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space, const LabTables* tables) {
    InverseRow<kLabLayout16, Lab, LabTableToBgrPixel16>(first, end, bgr, space, *tables);
}

void BgrToSpherical8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space) {
    ForwardRow<kSphericalLayout8, BgrToSphericalPixel8>(first, end, bgr, space);
}
void SphericalToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space) {
    InverseRow<kSphericalLayout8, Spherical8, SphericalToBgrPixel8>(first, end, bgr, space);
}
void BgrToSpherical16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space) {
    ForwardRow<kSphericalLayout16, BgrToSphericalPixel16>(first, end, bgr, space);
}
void SphericalToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space) {
    InverseRow<kSphericalLayout16, Spherical16, SphericalToBgrPixel16>(first, end, bgr, space);
}

// ---- Dispatch -------------------------------------------------------------------

namespace {

using Forward8 = void (*)(int32_t, int32_t, const uint8_t*, uint8_t*, const LabTables*);
using Inverse8 = void (*)(int32_t, int32_t, uint8_t*, const uint8_t*, const LabTables*);
using Forward16 = void (*)(int32_t, int32_t, const uint16_t*, uint8_t*, const LabTables*);
using Inverse16 = void (*)(int32_t, int32_t, uint16_t*, const uint8_t*, const LabTables*);

// Gives a converter that needs no tables the signature of the dispatch table.
template <auto kConvert>
struct IgnoreTables;
template <class Bgr, class Space, void (*kConvert)(int32_t, int32_t, Bgr*, Space*)>
struct IgnoreTables<kConvert> {
    static void Run(int32_t first, int32_t end, Bgr* bgr, Space* space, const LabTables*) {
        kConvert(first, end, bgr, space);
    }
};

struct SpaceConverters {
    int32_t space;
    PackedLayout layout8;
    PackedLayout layout16;
    Forward8 forward8;
    Inverse8 inverse8;
    Forward16 forward16;
    Inverse16 inverse16;
    bool needsTables;
};

template <auto kForward8, auto kInverse8, auto kForward16, auto kInverse16>
constexpr SpaceConverters Plain(int32_t space, PackedLayout layout8, PackedLayout layout16) {
    return {space,
            layout8,
            layout16,
            IgnoreTables<kForward8>::Run,
            IgnoreTables<kInverse8>::Run,
            IgnoreTables<kForward16>::Run,
            IgnoreTables<kInverse16>::Run,
            false};
}

// One entry per ColorSpaceId, in identifier order.
constexpr SpaceConverters kSpaces[] = {
    Plain<BgrToRgb8, RgbToBgr8, BgrToRgb16, RgbToBgr16>(ColorSpaceRgb, kRgbLayout8, kRgbLayout16),
    Plain<BgrToHsv8, HsvToBgr8, BgrToHsv16, HsvToBgr16>(ColorSpaceHsv, kHueLayout8, kHueLayout16),
    Plain<BgrToHls8, HlsToBgr8, BgrToHls16, HlsToBgr16>(ColorSpaceHls, kHueLayout8, kHueLayout16),
    Plain<BgrToXyz8, XyzToBgr8, BgrToXyz16, XyzToBgr16>(ColorSpaceXyz, kXyzLayout8, kXyzLayout16),
    Plain<BgrToYcrcb8, YcrcbToBgr8, BgrToYcrcb16, YcrcbToBgr16>(ColorSpaceYcrcb, kYcrcbLayout8, kYcrcbLayout16),
    Plain<BgrToYuv8, YuvToBgr8, BgrToYuv16, YuvToBgr16>(ColorSpaceYuv, kYuvLayout8, kYuvLayout16),
    Plain<BgrToLab8, LabToBgr8, BgrToLab16, LabToBgr16>(ColorSpaceLab, kLabLayout8, kLabLayout16),
    Plain<BgrToCmy8, CmyToBgr8, BgrToCmy16, CmyToBgr16>(ColorSpaceCmy, kCmyLayout8, kCmyLayout16),
    Plain<BgrToCmyk8, CmykToBgr8, BgrToCmyk16, CmykToBgr16>(ColorSpaceCmyk, kCmykLayout8, kCmykLayout16),
    {ColorSpaceLabTable, kLabLayout8, kLabLayout16, BgrToLabTable8, LabTableToBgr8, BgrToLabTable16, LabTableToBgr16,
     true},
    Plain<BgrToSpherical8, SphericalToBgr8, BgrToSpherical16, SphericalToBgr16>(ColorSpaceSpherical, kSphericalLayout8,
                                                                                kSphericalLayout16),
};
constexpr int32_t kSpaceCount = static_cast<int32_t>(std::size(kSpaces));

constexpr bool SpacesInIdentifierOrder() {
    for (int32_t id = 0; id < kSpaceCount; ++id) {
        if (kSpaces[id].space != id) return false;
    }
    return true;
}
static_assert(SpacesInIdentifierOrder());

// The entry of a conversion code, or null for an invalid code.
const SpaceConverters* FindSpace(int32_t code) {
    const int32_t id = code >= ToBgrFlag ? code - ToBgrFlag : code;
    if (code < 0 || id >= kSpaceCount) return nullptr;
    return &kSpaces[id];
}

static_assert(FastSpaceConverters8::kSpaces == kSpaceCount);

// The converter of a call, chosen once: at 8 bits the fast form where the
// space has one (and this thread has the fast kernels on), else the plain one.
template <class Sample, class Forward, class Inverse>
int32_t ConvertPixels(int32_t code, int32_t first, int32_t end, Sample* bgr, void* space, const LabTables* tables,
                      Forward SpaceConverters::*forward, Inverse SpaceConverters::*inverse) {
    const SpaceConverters* entry = FindSpace(code);
    if (entry == nullptr || bgr == nullptr || space == nullptr || first < 0) return StatusInvalidParameter;
    if (entry->needsTables && tables == nullptr) return StatusInvalidParameter;
    Forward forwardRow = entry->*forward;
    Inverse inverseRow = entry->*inverse;
    if constexpr (sizeof(Sample) == 1) {
        if (end > first) {
            const FastSpaceConverters8 fast = ChooseFastSpaceConverters8();
            if (fast.forward[entry->space] != nullptr) forwardRow = fast.forward[entry->space];
            if (fast.inverse[entry->space] != nullptr) inverseRow = fast.inverse[entry->space];
        }
    }
    if (code >= ToBgrFlag) {
        inverseRow(first, end, bgr, static_cast<const uint8_t*>(space), tables);
    } else {
        forwardRow(first, end, bgr, static_cast<uint8_t*>(space), tables);
    }
    return StatusSuccess;
}

// ---- L*a*b* table construction ----------------------------------------------------

// Matrix tables: entry i is i times the coefficient in millionths.
struct MatrixTable {
    int32_t* LabTables::*table;
    int32_t coefficient;
    uint32_t entries;
};
constexpr MatrixTable kMatrixTables[] = {
    {&LabTables::xFromRed, kXyzFromRgb[0][0], kMatrixEntries},
    {&LabTables::xFromGreen, kXyzFromRgb[0][1], kMatrixEntries},
    {&LabTables::xFromBlue, kXyzFromRgb[0][2], kMatrixEntries},
    {&LabTables::yFromRed, kXyzFromRgb[1][0], kMatrixEntries},
    {&LabTables::yFromGreen, kXyzFromRgb[1][1], kMatrixEntries},
    {&LabTables::yFromBlue, kXyzFromRgb[1][2], kMatrixEntries},
    {&LabTables::zFromRed, kXyzFromRgb[2][0], kMatrixEntries},
    {&LabTables::zFromGreen, kXyzFromRgb[2][1], kMatrixEntries},
    {&LabTables::zFromBlue, kXyzFromRgb[2][2], kMatrixEntries},
    {&LabTables::redFromX, kRgbFromXyz[0][0], kMatrixEntries},
    {&LabTables::greenFromX, kRgbFromXyz[1][0], kMatrixEntries},
    {&LabTables::blueFromX, kRgbFromXyz[2][0], kMatrixEntries},
    {&LabTables::redFromY, kRgbFromXyz[0][1], kMatrixEntries},
    {&LabTables::greenFromY, kRgbFromXyz[1][1], kMatrixEntries},
    {&LabTables::blueFromY, kRgbFromXyz[2][1], kMatrixEntries},
    {&LabTables::redFromZ, kRgbFromXyz[0][2], kMatrixZEntries},
    {&LabTables::greenFromZ, kRgbFromXyz[1][2], kMatrixZEntries},
    {&LabTables::blueFromZ, kRgbFromXyz[2][2], kMatrixZEntries},
};

// Every block the record owns, in allocation order (the three indexed tables
// point into the last three).
constexpr int32_t* LabTables::*kOwnedBlocks[] = {&LabTables::xFromRed,
                                                 &LabTables::xFromGreen,
                                                 &LabTables::xFromBlue,
                                                 &LabTables::yFromRed,
                                                 &LabTables::yFromGreen,
                                                 &LabTables::yFromBlue,
                                                 &LabTables::zFromRed,
                                                 &LabTables::zFromGreen,
                                                 &LabTables::zFromBlue,
                                                 &LabTables::redFromX,
                                                 &LabTables::greenFromX,
                                                 &LabTables::blueFromX,
                                                 &LabTables::redFromY,
                                                 &LabTables::greenFromY,
                                                 &LabTables::blueFromY,
                                                 &LabTables::redFromZ,
                                                 &LabTables::greenFromZ,
                                                 &LabTables::blueFromZ,
                                                 &LabTables::FTable,
                                                 &LabTables::LToY,
                                                 &LabTables::YToL,
                                                 &LabTables::fInverseStorage,
                                                 &LabTables::aFromDifferenceStorage,
                                                 &LabTables::bFromDifferenceStorage};

bool AllocateTable(int32_t*& table, int32_t first, int32_t last, SourceLocation where = SourceLocation::current()) {
    table = static_cast<int32_t*>(AllocTracked(static_cast<uint32_t>(last - first + 1), sizeof(int32_t), where));
    return table != nullptr;
}

// FTable[k] = 10000 f(k / 10000): 7.787 k + 1379 up to k = 88, else
// 1000 (k / 10)^0.333333, both truncated.
void FillFTable(int32_t* table) {
    for (int32_t k = 0; k <= kFTableLast; ++k) {
        table[k] = static_cast<int32_t>(k <= kFLinearLast ? kLinearSlope * k + 1379.0
                                                          : 1000.0 * std::pow(k / 10.0, kCubeRoot));
    }
}

// FInverse[k] = 10000 f^-1(k / 10000), truncated; the storage's first entry
// is filled alike though no index reaches it.
void FillFInverse(int32_t* table) {
    for (int32_t k = kFInverseStorageFirst; k <= kFInverseLast; ++k) {
        const double t = static_cast<double>(k) / kLabScale;
        table[k] = static_cast<int32_t>(t > kInverseLinearBelow ? Cube(t) * kLabScale
                                                                : (t - kLinearOffset) * kLabScale / kLinearSlope);
    }
}

// LToY[L] = 10000 ((L + 16) / 116)^3 for L 0 to 100, the linear form
// L x 100000 / 9033 below 89; the rest of the table stays 0.
void FillLToY(int32_t* table) {
    std::fill(table, table + kFTableLast + 1, 0);
    for (int32_t l = 0; l <= kLabTableLMax8; ++l) {
        const auto y = static_cast<int32_t>(Cube((l + 16) / 116.0) * kLabScale);
        table[l] = y < kLinearYBelow ? l * 100000 / 9033 : y;
    }
}

// YToL[k]: (5000 + 903 k) / 10000 in the linear range (rounded), else
// (116 FTable[k] - 155000) / 10000 (116 f - 16 + 1/2, in ten-thousandths).
void FillYToL(int32_t* table, const int32_t* fTable) {
    for (int32_t k = 0; k <= kFTableLast; ++k) {
        table[k] = k <= kFLinearLast ? (5000 + 903 * k) / kLabScale : (116 * fTable[k] - 155000) / kLabScale;
    }
}

// A or B from a difference d of two FTable entries: (scale x d + 5000) / 10000,
// truncated toward zero.
void FillDifference(int32_t* table, int32_t scale) {
    for (int32_t d = kDifferenceFirst; d <= kDifferenceLast; ++d) table[d] = (scale * d + 5000) / kLabScale;
}

}  // namespace

}  // namespace px

// ---- Exports --------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL ConvertPixels8(int32_t code, int32_t first, int32_t end, uint8_t* bgrBuffer, void* spaceBuffer,
                                      const LabTables* labTables) {
    return px::ConvertPixels(code, first, end, bgrBuffer, spaceBuffer, labTables, &px::SpaceConverters::forward8,
                             &px::SpaceConverters::inverse8);
}

PX_API int32_t PX_CALL ConvertPixels16(int32_t code, int32_t first, int32_t end, uint16_t* bgrBuffer, void* spaceBuffer,
                                       const LabTables* labTables) {
    return px::ConvertPixels(code, first, end, bgrBuffer, spaceBuffer, labTables, &px::SpaceConverters::forward16,
                             &px::SpaceConverters::inverse16);
}

PX_API int32_t PX_CALL SpacePixelSize(int32_t key) {
    constexpr int32_t kDeepKeys = 8 * 16;  // (16 - 8) x 16
    if (key >= 0 && key < px::kSpaceCount) return px::kSpaces[key].layout8.Size();
    if (key >= kDeepKeys && key < kDeepKeys + px::kSpaceCount) return px::kSpaces[key - kDeepKeys].layout16.Size();
    return 0;
}

PX_API int32_t PX_CALL CreateLabTables(LabTables* tables) {
    using namespace px;
    if (tables == nullptr) return StatusInvalidParameter;
    *tables = LabTables{};
    for (const MatrixTable& matrix : kMatrixTables) {
        int32_t*& table = tables->*matrix.table;
        if (!AllocateTable(table, 0, static_cast<int32_t>(matrix.entries) - 1)) return StatusNoMemory;
        for (uint32_t i = 0; i < matrix.entries; ++i) table[i] = static_cast<int32_t>(i) * matrix.coefficient;
    }
    if (!AllocateTable(tables->FTable, 0, kFTableLast)) return StatusNoMemory;
    FillFTable(tables->FTable);
    if (!AllocateTable(tables->LToY, 0, kFTableLast)) return StatusNoMemory;
    FillLToY(tables->LToY);
    if (!AllocateTable(tables->YToL, 0, kFTableLast)) return StatusNoMemory;
    FillYToL(tables->YToL, tables->FTable);
    if (!AllocateTable(tables->fInverseStorage, kFInverseStorageFirst, kFInverseLast)) return StatusNoMemory;
    tables->FInverse = tables->fInverseStorage - kFInverseStorageFirst;
    FillFInverse(tables->FInverse);
    if (!AllocateTable(tables->aFromDifferenceStorage, kDifferenceFirst, kDifferenceLast)) {
        return StatusNoMemory;
    }
    tables->AFromDifference = tables->aFromDifferenceStorage - kDifferenceFirst;
    FillDifference(tables->AFromDifference, 500);
    if (!AllocateTable(tables->bFromDifferenceStorage, kDifferenceFirst, kDifferenceLast)) {
        return StatusNoMemory;
    }
    tables->BFromDifference = tables->bFromDifferenceStorage - kDifferenceFirst;
    FillDifference(tables->BFromDifference, 200);
    return StatusSuccess;
}

PX_API void PX_CALL FreeLabTables(LabTables* tables) {
    if (tables == nullptr) return;
    for (int32_t* LabTables::*block : px::kOwnedBlocks) {
        if (tables->*block != nullptr) px::FreeTracked(tables->*block);
    }
    *tables = LabTables{};
}

}  // extern "C"
