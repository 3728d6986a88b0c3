// The color-space conversion engine inside the library: per-pixel formulas
// and row converters for every space, depth and direction, and an owner for
// the L*a*b* tables. The public dispatchers are in include/pxcolor_colorspace.h.
//
// Row converters take (first, end, bgr, space): pixels first to end - 1, both
// buffers addressed from their start, space pixels packed in the layouts of
// the public header. They keep no state, allocate nothing and cannot fail.
// Per-pixel functions take and return unpacked values (samples as int32_t).
#pragma once

#include <cstdint>

#include "pxcolor_colorspace.h"

namespace px {

// ---- Constants the converters share -------------------------------------------

// D65 RGB -> XYZ and XYZ -> RGB, in millionths (rows X, Y, Z and red, green, blue).
inline constexpr int32_t kXyzFromRgb[3][3] = {
    {412453, 357580, 180423}, {212671, 715160, 72169}, {19334, 119193, 950227}};
inline constexpr int32_t kRgbFromXyz[3][3] = {
    {3240479, -1537150, -498535}, {-969256, 1875992, 41556}, {55648, -204043, 1057311}};
inline constexpr int32_t kMillion = 1000000;

inline constexpr int32_t kMax8 = 255;
inline constexpr int32_t kMax16 = 65535;

// The same coefficients as doubles (0.412453 and so on).
constexpr double Coefficient(int32_t millionths) { return millionths / 1000000.0; }

// L*a*b* companding: f(t) = t^kCubeRoot above kLinearBelow, a line below it.
// The exponent is 0.333333, not 1/3: white gives f just under 1 on purpose.
inline constexpr double kCubeRoot = 0.333333;
inline constexpr double kLinearBelow = 0.008856;
inline constexpr double kLinearSlope = 7.787;
inline constexpr double kLinearOffset = 0.137931;
inline constexpr double kInverseLinearBelow = 0.206893;  // f(kLinearBelow)

// The scales of the floating-point L*a*b* at each depth (see BgrToLab in
// ClrSpc.cpp): the white point, L's slope, offset, linear slope and rounding,
// a's and b's scales, the full sample.
struct LabScales {
    double whiteX;
    double whiteY;
    double whiteZ;
    double lSlope;
    double lOffset;
    double lLinear;
    double lRounding;
    double aScale;
    double bScale;
    int32_t maxSample;
};
inline constexpr LabScales kLabScales8{242.36628, 255.0, 277.63227, 116.0, 16.0, 903.3, 0.5, 500.0, 200.0, kMax8};
inline constexpr LabScales kLabScales16{62288.13396, 65535.0, 71351.49339, 11600.0, 1600.0,
                                        90330.0,     0.0,     128500.0,    51400.0, kMax16};

// Table-driven L*a*b*: entries in ten-thousandths of the unit value. At 8
// bits the forward matrix sums (millionths of a sample) over the white
// point's X, Y, Z sums in ten-thousandths give X, Y, Z relative to white in
// ten-thousandths; the inverse scales them back by white's X, Y, Z on the
// sample scale. FInverse is read from kFInverseFirst to kFInverseLast, LToY
// for L 0 to kLabTableLMax8; the inverse matrix from X and Y has
// kMatrixEntries entries, from Z kMatrixZEntries.
inline constexpr int32_t kLabScale = 10000;
inline constexpr int32_t kLabTableWhiteSums8[3] = {24236, 25500, 27763};
inline constexpr int32_t kLabTableWhite8[3] = {242, 255, 278};
inline constexpr uint32_t kMatrixEntries = 256;
inline constexpr uint32_t kMatrixZEntries = 279;
inline constexpr int32_t kFInverseFirst = -6400;
inline constexpr int32_t kFInverseLast = 12560;
inline constexpr int32_t kLabTableLMax8 = 100;

// ---- Unpacked pixels --------------------------------------------------------
// Every field of one struct has the same type (Field), so that a pixel packs
// and unpacks as an array of fields. 16-bit hue and magnitude fields are
// unsigned 32-bit in the buffer, hence int64_t there.

struct Rgb {
    using Field = int32_t;
    int32_t red;
    int32_t green;
    int32_t blue;
};

template <class T>
struct Hsv {
    using Field = T;
    T hue;         // degrees 0-359, or hundredths of a degree 0-35999
    T saturation;  // percent 0-100, or hundredths of a percent 0-10000
    T value;       // the largest sample
};
using Hsv8 = Hsv<int32_t>;
using Hsv16 = Hsv<int64_t>;

template <class T>
struct Hls {
    using Field = T;
    T hue;         // as Hsv
    T lightness;   // (largest + smallest sample) / 2
    T saturation;  // as Hsv
};
using Hls8 = Hls<int32_t>;
using Hls16 = Hls<int64_t>;

struct Xyz {
    using Field = int32_t;
    int32_t x;
    int32_t y;
    int32_t z;
};

struct Ycrcb {
    using Field = int32_t;
    int32_t y;
    int32_t cr;  // signed, 0 for gray
    int32_t cb;
};

struct Yuv {
    using Field = int32_t;
    int32_t y;
    int32_t u;
    int32_t v;
};

struct Lab {
    using Field = int32_t;
    int32_t l;  // 0-100, or hundredths 0-10000
    int32_t a;  // 8-bit scale, or 257 times it
    int32_t b;
};

struct Cmy {
    using Field = int32_t;
    int32_t c;
    int32_t m;
    int32_t y;
};

struct Cmyk {
    using Field = int32_t;
    int32_t c;
    int32_t m;
    int32_t y;
    int32_t k;
};

template <class T>
struct Spherical {
    using Field = T;
    T magnitude;  // length of the (red, green, blue) vector, rounded
    T angleA;     // hundredths of a degree from the blue axis
    T angleB;     // hundredths of a degree of the projection from the red axis
};
using Spherical8 = Spherical<int32_t>;
using Spherical16 = Spherical<int64_t>;

// ---- Per-pixel formulas -------------------------------------------------------
// Inverse results are the values before they are stored: a sample outside the
// sample range, where the space defines no limit, keeps its low bits.

Hsv8 BgrToHsvPixel8(Rgb pixel);
Rgb HsvToBgrPixel8(Hsv8 pixel);
Hsv16 BgrToHsvPixel16(Rgb pixel);
Rgb HsvToBgrPixel16(Hsv16 pixel);

Hls8 BgrToHlsPixel8(Rgb pixel);
Rgb HlsToBgrPixel8(Hls8 pixel);
Hls16 BgrToHlsPixel16(Rgb pixel);
Rgb HlsToBgrPixel16(Hls16 pixel);

Xyz BgrToXyzPixel8(Rgb pixel);
Rgb XyzToBgrPixel8(Xyz pixel);
Xyz BgrToXyzPixel16(Rgb pixel);
Rgb XyzToBgrPixel16(Xyz pixel);

Ycrcb BgrToYcrcbPixel8(Rgb pixel);
Rgb YcrcbToBgrPixel8(Ycrcb pixel);
Ycrcb BgrToYcrcbPixel16(Rgb pixel);
Rgb YcrcbToBgrPixel16(Ycrcb pixel);

Yuv BgrToYuvPixel8(Rgb pixel);
Rgb YuvToBgrPixel8(Yuv pixel);
Yuv BgrToYuvPixel16(Rgb pixel);
Rgb YuvToBgrPixel16(Yuv pixel);

// Floating-point L*a*b*; a and b are not limited.
Lab BgrToLabPixel8(Rgb pixel);
Rgb LabToBgrPixel8(Lab pixel);
Lab BgrToLabPixel16(Rgb pixel);
Rgb LabToBgrPixel16(Lab pixel);

Cmy BgrToCmyPixel8(Rgb pixel);
Rgb CmyToBgrPixel8(Cmy pixel);
Cmy BgrToCmyPixel16(Rgb pixel);
Rgb CmyToBgrPixel16(Cmy pixel);

Cmyk BgrToCmykPixel8(Rgb pixel);
Rgb CmykToBgrPixel8(Cmyk pixel);
Cmyk BgrToCmykPixel16(Rgb pixel);
Rgb CmykToBgrPixel16(Cmyk pixel);

// Table-driven L*a*b*; the tables come from CreateLabTables.
Lab BgrToLabTablePixel8(Rgb pixel, const LabTables& tables);
Rgb LabTableToBgrPixel8(Lab pixel, const LabTables& tables);
Lab BgrToLabTablePixel16(Rgb pixel, const LabTables& tables);
Rgb LabTableToBgrPixel16(Lab pixel, const LabTables& tables);

Spherical8 BgrToSphericalPixel8(Rgb pixel);
Rgb SphericalToBgrPixel8(Spherical8 pixel);
Spherical16 BgrToSphericalPixel16(Rgb pixel);
Rgb SphericalToBgrPixel16(Spherical16 pixel);

// ---- Row converters -----------------------------------------------------------

void BgrToRgb8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space);
void RgbToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space);
void BgrToRgb16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space);
void RgbToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space);

void BgrToHsv8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space);
void HsvToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space);
void BgrToHsv16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space);
void HsvToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space);

void BgrToHls8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space);
void HlsToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space);
void BgrToHls16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space);
void HlsToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space);

void BgrToXyz8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space);
void XyzToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space);
void BgrToXyz16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space);
void XyzToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space);

void BgrToYcrcb8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space);
void YcrcbToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space);
void BgrToYcrcb16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space);
void YcrcbToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space);

void BgrToYuv8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space);
void YuvToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space);
void BgrToYuv16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space);
void YuvToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space);

void BgrToLab8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space);
void LabToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space);
void BgrToLab16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space);
void LabToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space);

void BgrToCmy8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space);
void CmyToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space);
void BgrToCmy16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space);
void CmyToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space);

void BgrToCmyk8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space);
void CmykToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space);
void BgrToCmyk16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space);
void CmykToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space);

void BgrToLabTable8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space, const LabTables* tables);
void LabTableToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space, const LabTables* tables);
void BgrToLabTable16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space, const LabTables* tables);
void LabTableToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space, const LabTables* tables);

void BgrToSpherical8(int32_t first, int32_t end, const uint8_t* bgr, uint8_t* space);
void SphericalToBgr8(int32_t first, int32_t end, uint8_t* bgr, const uint8_t* space);
void BgrToSpherical16(int32_t first, int32_t end, const uint16_t* bgr, uint8_t* space);
void SphericalToBgr16(int32_t first, int32_t end, uint16_t* bgr, const uint8_t* space);

// ---- L*a*b* tables --------------------------------------------------------------

// Owns one LabTables record for a call: Create() builds the tables, the
// destructor frees whatever exists on every way out.
class ScopedLabTables {
  public:
    ScopedLabTables() = default;
    ScopedLabTables(const ScopedLabTables&) = delete;
    ScopedLabTables& operator=(const ScopedLabTables&) = delete;
    ~ScopedLabTables() { FreeLabTables(&tables_); }

    // StatusSuccess or StatusNoMemory.
    int32_t Create() {
        FreeLabTables(&tables_);
        return CreateLabTables(&tables_);
    }
    const LabTables* get() const { return &tables_; }

  private:
    LabTables tables_{};
};

}  // namespace px
