// Tint rows in SIMD (see AdjustTint_hwy.h): 8-bit rows in floats, the pixels
// their bands leave open in doubles through the formula's own operations,
// and what those leave open through the formula itself; 16-bit rows in the
// doubles. With Highway (PXCOLOR_HAVE_HWY) this file is compiled once per
// instruction set: foreach_target.h includes it again for each, and the part
// compiled once picks the kernels for the processor.
#include "Common/AdjustTint_hwy.h"

#include <algorithm>
#include <cstring>

#include "platform/SimdKernels.h"

#if defined(PXCOLOR_HAVE_HWY)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Common/AdjustTint_hwy.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace px {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// Pixels a block: its samples go to arrays, each stage works on those, and
// the results go back to the row.
constexpr size_t kBlock = 128;

constexpr double kPiOver8 = 0.39269908169872414;
constexpr double kThreePiOver8 = 1.1780972450961724;
constexpr double kSinPiOver8 = 0.38268343236508978;
constexpr double kCosPiOver8 = 0.92387953251128674;
// Hundredths of a degree a radian, with pi as the spherical form takes it.
constexpr double kHundredthsPerRadian = 18000.0 / 3.1415926535;
constexpr double kLastAngle = kTintAngleEntries - 1;

template <class D, class V = hn::VFromD<D>>
HWY_INLINE V AsinNearZero(D d, V s) {
    constexpr int kDegree = sizeof kAsinCoefficients / sizeof kAsinCoefficients[0] - 1;
    const V z = hn::Mul(s, s);
    V p = hn::Set(d, kAsinCoefficients[kDegree]);
    for (int i = kDegree - 1; i >= 0; --i) p = hn::MulAdd(p, z, hn::Set(d, kAsinCoefficients[i]));
    return hn::MulAdd(hn::Mul(s, z), p, s);
}

// The angle from 0 to pi/2 with cosine c and sine s: pi/8 plus
// asin(s cos(pi/8) - c sin(pi/8)) up to pi/4, else 3pi/8 plus
// asin(s sin(pi/8) - c cos(pi/8)); the residual stays within +-pi/8.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE V AngleOf(D d, V c, V s) {
    const auto low = hn::Ge(c, s);
    const V sinPivot = hn::Set(d, kSinPiOver8);
    const V cosPivot = hn::Set(d, kCosPiOver8);
    const V residual =
        hn::MulSub(s, hn::IfThenElse(low, cosPivot, sinPivot), hn::Mul(c, hn::IfThenElse(low, sinPivot, cosPivot)));
    return hn::Add(hn::IfThenElse(low, hn::Set(d, kPiOver8), hn::Set(d, kThreePiOver8)), AsinNearZero(d, residual));
}

// The formula's truncation of an angle in hundredths, limited to 0..9000.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE V TruncateAngle(D d, V hundredths) {
    return hn::Trunc(hn::Min(hn::Max(hundredths, hn::Zero(d)), hn::Set(d, kLastAngle)));
}

// Distance of an angle in hundredths to the nearest step of the truncation
// (1 to 9000); steps outside that range change nothing.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE V DistanceToStep(D d, V hundredths) {
    const V step = hn::Round(hundredths);
    const auto counts = hn::And(hn::Ge(step, hn::Set(d, 1.0)), hn::Le(step, hn::Set(d, kLastAngle)));
    return hn::IfThenElse(counts, hn::Abs(hn::Sub(hundredths, step)), hn::Set(d, 1.0));
}

template <class D, class V = hn::VFromD<D>>
HWY_INLINE auto NearInteger(D d, V value) {
    return hn::Le(hn::Abs(hn::Sub(value, hn::Round(value))), hn::Set(d, kRoundingBand));
}

// The way back as the formula takes it, in the lanes' precision: blue and
// red |c x m + 1/2| truncated (the values kept for the rounding bands), green
// the truncated root of what their integer squares leave of m^2.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void ColorOfTurned(D d, V cosA, V sinA, V cosB, V magnitude, V& blueValue, V& redValue, V& blue, V& green,
                              V& red) {
    const V half = hn::Set(d, 0.5);
    blueValue = hn::Abs(hn::MulAdd(cosA, magnitude, half));
    redValue = hn::Abs(hn::MulAdd(hn::Mul(sinA, cosB), magnitude, half));
    blue = hn::Trunc(blueValue);
    red = hn::Trunc(redValue);
    const V whole = hn::Mul(magnitude, magnitude);
    const V redSquare = hn::Mul(red, red);
    const V blueSquare = hn::Mul(blue, blue);
    const V rest = hn::Sub(whole, redSquare);
    const auto fits = hn::And(hn::Le(redSquare, whole), hn::Le(blueSquare, rest));
    green = hn::IfThenElseZero(fits, hn::Trunc(hn::Sqrt(hn::Sub(rest, blueSquare))));
}

// ---- Floats, 8-bit rows -------------------------------------------------------------

// The float stages keep their chains short and work through a block vector
// by vector: one vector's chain of square roots, quotients and polynomials
// runs beside those of the next few, where a longer stage would fill the
// processor's window with one vector waiting on itself.

constexpr float kRadiansPerHundredth = static_cast<float>(3.1415926535 / 18000.0);

template <class DF, class VF = hn::VFromD<DF>, size_t kCount>
HWY_INLINE VF Polynomial(DF df, VF z, const float (&coefficients)[kCount]) {
    VF p = hn::Set(df, coefficients[kCount - 1]);
    for (size_t i = kCount - 1; i-- > 0;) p = hn::MulAdd(p, z, hn::Set(df, coefficients[i]));
    return p;
}

// The first half of angle A in floats: the squares of the red-green
// projection and of the whole vector (exact integers), the length, and the
// residual of AngleOf with blue and the projection's length for cosine and
// sine, scaled by 1 / length once, with its pivot in whole hundredths (pi/8
// and 3pi/8 in the spherical form's hundredths are 2250 and 6750 plus less
// than 2e-7).
template <class DF, class VF = hn::VFromD<DF>>
HWY_INLINE VF QuickResidualOf(DF df, VF blue, VF green, VF red, VF& redGreen, VF& length, VF& pivot) {
    redGreen = hn::MulAdd(red, red, hn::Mul(green, green));
    length = hn::Sqrt(hn::MulAdd(blue, blue, redGreen));
    const VF projection = hn::Sqrt(redGreen);
    const VF overLength = hn::Div(hn::Set(df, 1.0f), length);
    const auto low = hn::Ge(blue, projection);
    const VF sinPivot = hn::Set(df, static_cast<float>(kSinPiOver8));
    const VF cosPivot = hn::Set(df, static_cast<float>(kCosPiOver8));
    pivot = hn::IfThenElse(low, hn::Set(df, 2250.0f), hn::Set(df, 6750.0f));
    return hn::Mul(hn::MulSub(projection, hn::IfThenElse(low, cosPivot, sinPivot),
                              hn::Mul(blue, hn::IfThenElse(low, sinPivot, cosPivot))),
                   overLength);
}

// The second half: the asin of the residual in hundredths, the angle less
// its pivot, with the hundredths a radian folded into the polynomial. Kept
// apart from the pivot, it holds at most 2250 (float steps of 2.4e-4 where
// the sum would take 9.8e-4).
template <class DF, class VF = hn::VFromD<DF>>
HWY_INLINE VF QuickRelativeAngle(DF df, VF residual) {
    constexpr float kScale = static_cast<float>(kHundredthsPerRadian);
    constexpr float kScaled[] = {kScale * kAsinCoefficientsF[0], kScale * kAsinCoefficientsF[1],
                                 kScale * kAsinCoefficientsF[2], kScale * kAsinCoefficientsF[3]};
    const VF z = hn::Mul(residual, residual);
    return hn::MulAdd(hn::Mul(residual, z), Polynomial(df, z, kScaled), hn::Mul(residual, hn::Set(df, kScale)));
}

template <class DF, class VF = hn::VFromD<DF>>
HWY_INLINE auto QuickNearInteger(DF df, VF value, float band) {
    return hn::Le(hn::Abs(hn::Sub(value, hn::Round(value))), hn::Set(df, band));
}

// The turned angle as FoldAngle makes it, in floats holding integers. The
// forward angle lies in 0 to 9000 and the shift in -18000 to 18000, so the
// sum stays within 16 bits and only one side can need the fold.
template <class DF, class VF = hn::VFromD<DF>>
HWY_INLINE VF Turn(DF df, VF angle, int32_t shift) {
    const VF sum = hn::Add(angle, hn::Set(df, static_cast<float>(shift)));
    if (shift >= 0) {
        return hn::IfThenElse(hn::Gt(sum, hn::Set(df, 9000.0f)), hn::Sub(sum, hn::Set(df, 18000.0f)), sum);
    }
    return hn::IfThenElse(hn::Lt(sum, hn::Set(df, -9000.0f)), hn::Add(sum, hn::Set(df, 18000.0f)), sum);
}

// What the float stages of an 8-bit block hand on, one entry a pixel; every
// integer among the floats is exact (below 2^24).
struct QuickBlock {
    HWY_ALIGN uint8_t channels[3][kBlock];  // blue, green, red
    HWY_ALIGN int32_t redGreen[kBlock];     // 256 red + green
    HWY_ALIGN float cosB[kBlock];           // from the red-green table
    HWY_ALIGN float magnitude[kBlock];
    HWY_ALIGN float residual[kBlock];
    HWY_ALIGN float pivot[kBlock];
    HWY_ALIGN float known[kBlock];   // angle A where the formula gives it exactly, else -1
    HWY_ALIGN float angleA[kBlock];  // truncated
    HWY_ALIGN float blueValue[kBlock];
    HWY_ALIGN float redValue[kBlock];
    HWY_ALIGN int32_t open[kBlock];     // -1: the doubles decide
    HWY_ALIGN uint32_t colors[kBlock];  // blue + 256 green + 65536 red, top byte left over
};

// Float stage 1: the samples widened, cos B' from the red-green table (its
// loads beside the vector work), the magnitude, the residual and pivot of
// angle A, and the angles A the formula gives exactly: no blue, 9000; blue
// squared equal to red squared plus green squared, 4500; no red and green
// (black too, whose lanes here may hold NaN), 0. Elsewhere A lies from 22
// to 8984, away from the limits of the truncation.
template <class DF>
HWY_INLINE void QuickResidual(DF df, const TintFastParams& p, QuickBlock& b, size_t i) {
    using VF = hn::VFromD<DF>;
    const hn::RebindToSigned<DF> di;
    const hn::Rebind<uint8_t, DF> d8;
    const auto redLanes = hn::PromoteTo(di, hn::Load(d8, b.channels[2] + i));
    const auto greenLanes = hn::PromoteTo(di, hn::Load(d8, b.channels[1] + i));
    hn::Store(hn::Add(hn::ShiftLeft<8>(redLanes), greenLanes), di, b.redGreen + i);
    const VF blue = hn::ConvertTo(df, hn::PromoteTo(di, hn::Load(d8, b.channels[0] + i)));
    VF redGreen, length, pivot;
    const VF residual =
        QuickResidualOf(df, blue, hn::ConvertTo(df, greenLanes), hn::ConvertTo(df, redLanes), redGreen, length, pivot);
    // Scalar loads: on some processors faster than a gather.
    for (size_t k = i; k < i + hn::Lanes(df); ++k) b.cosB[k] = p.redGreenCosB[b.redGreen[k]];
    hn::Store(hn::Trunc(hn::Add(length, hn::Set(df, 0.5f))), df, b.magnitude + i);
    hn::Store(residual, df, b.residual + i);
    hn::Store(pivot, df, b.pivot + i);
    const VF zero = hn::Zero(df);
    VF known = hn::IfThenElse(hn::Eq(hn::Mul(blue, blue), redGreen), hn::Set(df, 4500.0f), hn::Set(df, -1.0f));
    known = hn::IfThenElse(hn::Eq(blue, zero), hn::Set(df, 9000.0f), known);
    hn::Store(hn::IfThenZeroElse(hn::Eq(redGreen, zero), known), df, b.known + i);
}

// Float stage 2: angle A, truncated, and open where it lies within the band
// of a step.
template <class DF>
HWY_INLINE void QuickAngle(DF df, QuickBlock& b, size_t i) {
    using VF = hn::VFromD<DF>;
    const hn::RebindToSigned<DF> di;
    const VF relative = QuickRelativeAngle(df, hn::Load(df, b.residual + i));
    const VF known = hn::Load(df, b.known + i);
    const auto isKnown = hn::Ge(known, hn::Zero(df));
    // The pivot is whole, and the angle positive: its truncation.
    const VF angleA = hn::Add(hn::Load(df, b.pivot + i), hn::Floor(relative));
    hn::Store(hn::IfThenElse(isKnown, known, angleA), df, b.angleA + i);
    const auto open = hn::AndNot(isKnown, QuickNearInteger(df, relative, kQuickAngleBand));
    hn::Store(hn::BitCast(di, hn::VecFromMask(df, open)), di, b.open + i);
}

// Float stage 3: cos A' and sin A' from the polynomials, and blue and red as
// |c x magnitude + 1/2| before their truncation.
template <class DF>
HWY_INLINE void QuickTurn(DF df, const TintFastParams& p, QuickBlock& b, size_t i) {
    using VF = hn::VFromD<DF>;
    const VF magnitude = hn::Load(df, b.magnitude + i);
    const VF turnedA = hn::Mul(Turn(df, hn::Load(df, b.angleA + i), p.shiftA), hn::Set(df, kRadiansPerHundredth));
    const VF z = hn::Mul(turnedA, turnedA);
    const VF cosA = Polynomial(df, z, kCosCoefficientsF);
    const VF sinA = hn::Mul(turnedA, Polynomial(df, z, kSinCoefficientsF));
    const VF half = hn::Set(df, 0.5f);
    hn::Store(hn::Abs(hn::MulAdd(cosA, magnitude, half)), df, b.blueValue + i);
    hn::Store(hn::Abs(hn::MulAdd(hn::Mul(sinA, hn::Load(df, b.cosB + i)), magnitude, half)), df, b.redValue + i);
}

// Float stage 4: the colors, green from what the integer squares leave of
// the magnitude's (in floats the squares are exact integers too, below 2^18,
// and the float root of such an integer truncates as the double one: a
// non-square lies at least 1 / 1000 below the next root), each limited to
// 255 and packed into one word, its top byte left over (0x4B); open too
// where a color value lies within the band of an integer (an open red-green
// pair's among them, see kRedGreenOpen). Black stays black and closed: its
// values are 1/2 and its cos B' that of angle 0. Answers how many pixels are
// open.
template <class DF>
HWY_INLINE size_t QuickBack(DF df, QuickBlock& b, size_t i) {
    using VF = hn::VFromD<DF>;
    const hn::RebindToSigned<DF> di;
    const hn::RebindToUnsigned<DF> du;
    const VF magnitude = hn::Load(df, b.magnitude + i);
    const VF blueValue = hn::Load(df, b.blueValue + i);
    const VF redValue = hn::Load(df, b.redValue + i);
    const VF blue = hn::Trunc(blueValue);
    const VF red = hn::Trunc(redValue);
    const VF whole = hn::Mul(magnitude, magnitude);
    const VF redSquare = hn::Mul(red, red);
    const VF blueSquare = hn::Mul(blue, blue);
    // A negative rest (a huge red among them) gives green 0.
    const VF rest = hn::Sub(hn::Sub(whole, redSquare), blueSquare);
    const VF green = hn::Trunc(hn::Sqrt(hn::Max(rest, hn::Zero(df))));
    // An integer v in [0, 2^23) plus 2^23 is a float whose low bits are v:
    // blue + 256 green (below 2^16) in the low half of one, red shifted up
    // from another (the 2^23 shifted out).
    const VF top = hn::Set(df, 255.0f);
    const VF magic = hn::Set(df, 8388608.0f);
    const VF low = hn::MulAdd(hn::Min(green, top), hn::Set(df, 256.0f), hn::Add(hn::Min(blue, top), magic));
    const auto redBits = hn::ShiftLeft<16>(hn::BitCast(du, hn::Add(hn::Min(red, top), magic)));
    hn::Store(hn::Add(hn::BitCast(du, low), redBits), du, b.colors + i);
    const auto openBack =
        hn::Or(QuickNearInteger(df, blueValue, kQuickRoundingBand), QuickNearInteger(df, redValue, kQuickRoundingBand));
    const auto open = hn::Or(hn::MaskFromVec(hn::BitCast(df, hn::Load(di, b.open + i))), openBack);
    hn::Store(hn::BitCast(di, hn::VecFromMask(df, open)), di, b.open + i);
    return hn::CountTrue(df, open);
}

// ---- Doubles ---------------------------------------------------------------------------

// What the stages of a block hand on, one entry a pixel.
struct TintBlock {
    HWY_ALIGN int32_t samples[3][kBlock];  // blue, green, red in; the same out
    HWY_ALIGN double magnitude[kBlock];
    HWY_ALIGN double cosA[kBlock];
    HWY_ALIGN double sinA[kBlock];
    HWY_ALIGN double cosB[kBlock];
    HWY_ALIGN double sinSquaredB[kBlock];
    HWY_ALIGN int32_t angleA[kBlock];
    HWY_ALIGN int32_t angleB[kBlock];
    HWY_ALIGN int32_t undecided[kBlock];  // nonzero: the formula decides
};

// The block runs in three stages, each a loop over its vectors with no
// dependency from one vector to the next, so that the long chains of square
// roots, quotients and polynomials of several vectors overlap.

// Stage 1, as the formula: magnitude, cos A = blue / length, sin A, and cos B
// = red / (length x sin A). The squares are exact integers.
template <class D>
HWY_INLINE void ForwardValues(D d, const TintFastParams& p, TintBlock& b, size_t i) {
    using V = hn::VFromD<D>;
    const hn::Rebind<int32_t, D> di32;
    const V one = hn::Set(d, 1.0);
    const V blue = hn::PromoteTo(d, hn::Load(di32, b.samples[0] + i));
    const V green = hn::PromoteTo(d, hn::Load(di32, b.samples[1] + i));
    const V red = hn::PromoteTo(d, hn::Load(di32, b.samples[2] + i));
    const V squares = hn::MulAdd(red, red, hn::MulAdd(green, green, hn::Mul(blue, blue)));
    const V length = hn::Sqrt(squares);
    hn::Store(hn::Min(hn::Trunc(hn::Add(length, hn::Set(d, 0.5))), hn::Set(d, p.maxMagnitude)), d, b.magnitude + i);
    // Black gives NaN here (0 / 0): its angles are 0, whatever these say.
    const V cosA = hn::Min(one, hn::Div(blue, length));
    const V sinA = hn::Sqrt(hn::Mul(hn::Sub(one, cosA), hn::Add(one, cosA)));
    const V cosB = hn::Min(one, hn::Div(red, hn::Mul(length, sinA)));
    hn::Store(cosA, d, b.cosA + i);
    hn::Store(sinA, d, b.sinA + i);
    hn::Store(cosB, d, b.cosB + i);
    hn::Store(hn::Mul(hn::Sub(one, cosB), hn::Add(one, cosB)), d, b.sinSquaredB + i);
}

// Stage 2: both angles in hundredths through the polynomial, truncated as
// the formula does, and whether the guard band leaves them open.
template <class D>
HWY_INLINE void Angles(D d, TintBlock& b, size_t i) {
    using V = hn::VFromD<D>;
    const hn::Rebind<int32_t, D> di32;
    const V zero = hn::Zero(d);
    const V magnitude = hn::Load(d, b.magnitude + i);
    const V cosA = hn::Load(d, b.cosA + i);
    const V sinA = hn::Load(d, b.sinA + i);
    const V cosB = hn::Load(d, b.cosB + i);
    const V sinSquaredB = hn::Load(d, b.sinSquaredB + i);
    const V sinB = hn::Sqrt(sinSquaredB);
    const V angleA = hn::Mul(AngleOf(d, cosA, sinA), hn::Set(d, kHundredthsPerRadian));
    const V angleB = hn::Mul(AngleOf(d, cosB, sinB), hn::Set(d, kHundredthsPerRadian));
    const auto dark = hn::Eq(magnitude, zero);
    // sin A = 0 (on the blue axis) or sin B that small: B is 0.
    const auto zeroB = hn::Or(hn::Eq(sinA, zero), hn::Lt(sinSquaredB, hn::Set(d, kNearRedAxis)));
    const auto openA = hn::Le(DistanceToStep(d, angleA), hn::Set(d, kAngleBand));
    // B is open where (distance - band) x sin B <= the band that grows over sin B.
    const V marginB = hn::Mul(hn::Sub(DistanceToStep(d, angleB), hn::Set(d, kAngleBand)), sinB);
    const auto openB = hn::AndNot(zeroB, hn::Le(marginB, hn::Set(d, kAngleBandOverSinB)));
    hn::Store(hn::DemoteTo(di32, hn::IfThenZeroElse(dark, TruncateAngle(d, angleA))), di32, b.angleA + i);
    hn::Store(hn::DemoteTo(di32, hn::IfThenZeroElse(hn::Or(dark, zeroB), TruncateAngle(d, angleB))), di32,
              b.angleB + i);
    hn::Store(hn::DemoteTo(di32, hn::IfThenZeroElse(dark, hn::IfThenElseZero(hn::Or(openA, openB), hn::Set(d, 1.0)))),
              di32, b.undecided + i);
}

// Stage 3, as the formula with the table values: blue and red from the
// turned angles, green from the rest of the integer squares, each limited to
// the sample range; open where a value lies within the rounding band.
template <class D>
HWY_INLINE void Back(D d, const TintFastParams& p, TintBlock& b, size_t i) {
    using V = hn::VFromD<D>;
    const hn::Rebind<int32_t, D> di32;
    const hn::Rebind<int64_t, D> di64;
    const V magnitude = hn::Load(d, b.magnitude + i);
    const auto indexA = hn::PromoteTo(di64, hn::Load(di32, b.angleA + i));
    const auto indexB = hn::PromoteTo(di64, hn::Load(di32, b.angleB + i));
    const V cosA = hn::GatherIndex(d, p.cosA, indexA);
    const V sinA = hn::GatherIndex(d, p.sinA, indexA);
    const V cosB = hn::GatherIndex(d, p.cosB, indexB);
    V blueValue, redValue, blue, green, red;
    ColorOfTurned(d, cosA, sinA, cosB, magnitude, blueValue, redValue, blue, green, red);
    const V top = hn::Set(d, p.maxSample);
    hn::Store(hn::DemoteTo(di32, hn::Min(blue, top)), di32, b.samples[0] + i);
    hn::Store(hn::DemoteTo(di32, hn::Min(green, top)), di32, b.samples[1] + i);
    hn::Store(hn::DemoteTo(di32, hn::Min(red, top)), di32, b.samples[2] + i);
    const auto open = hn::Or(NearInteger(d, blueValue), NearInteger(d, redValue));
    const auto before = hn::Load(di32, b.undecided + i);
    hn::Store(hn::Or(before, hn::DemoteTo(di32, hn::IfThenElseZero(open, hn::Set(d, 1.0)))), di32, b.undecided + i);
}

// The doubles over the first `pixels` pixels of a block (samples filled).
template <class D>
HWY_INLINE void PreciseBlock(D d, const TintFastParams& p, TintBlock& b, size_t pixels) {
    const size_t n = hn::Lanes(d);
    const size_t vectors = (pixels + n - 1) / n * n;
    for (size_t k = pixels; k < vectors; ++k) b.samples[0][k] = b.samples[1][k] = b.samples[2][k] = 0;
    for (size_t i = 0; i < vectors; i += n) ForwardValues(d, p, b, i);
    for (size_t i = 0; i < vectors; i += n) Angles(d, b, i);
    for (size_t i = 0; i < vectors; i += n) Back(d, p, b, i);
}

// The pixels the floats leave open, gathered for the doubles: their
// original samples and where they are.
struct OpenPixels {
    TintBlock block;
    HWY_ALIGN int32_t original[3][kBlock];
    size_t at[kBlock];  // pixel index in the row
    size_t count = 0;
};

// The doubles over the open pixels, then the formula over what they leave
// open (its pixel put back first: the floats already wrote it).
template <class Sample>
void SettleOpenPixels(const TintFastParams& p, OpenPixels& open, Sample* samples, size_t step,
                      void (*exact)(const void* context, Sample* pixel)) {
    if (open.count == 0) return;
    for (size_t c = 0; c < 3; ++c) {
        for (size_t j = 0; j < open.count; ++j) open.block.samples[c][j] = open.original[c][j];
    }
    PreciseBlock(hn::ScalableTag<double>(), p, open.block, open.count);
    for (size_t j = 0; j < open.count; ++j) {
        Sample* pixel = samples + open.at[j] * step;
        const bool undecided = open.block.undecided[j] != 0;
        for (size_t c = 0; c < 3; ++c) {
            pixel[c] = static_cast<Sample>(undecided ? open.original[c][j] : open.block.samples[c][j]);
        }
        if (undecided) exact(p.context, pixel);
    }
    open.count = 0;
}

// A vector of packed colors into the row: blue, green and red of each
// pixel, the fourth sample of 32-bit pixels kept. 24-bit pixels go in
// 16-byte stores of four pixels each, the next store overwriting the four
// bytes past them; the block's last store (`last`) writes its 12 alone.
template <size_t kSamples, class DF>
HWY_INLINE void StoreColors(DF df, const uint32_t* colors, uint8_t* out, bool last) {
#if HWY_TARGET == HWY_SCALAR
    (void)last;
    for (size_t k = 0; k < hn::Lanes(df); ++k) {
        for (size_t c = 0; c < 3; ++c) out[kSamples * k + c] = static_cast<uint8_t>(colors[k] >> (8 * c));
    }
#else
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packed colors are read as bytes");
    const hn::RebindToUnsigned<DF> du32;
    const hn::Repartition<uint8_t, DF> d8;
    if constexpr (kSamples == 4) {
        (void)last;
        const auto fourth = hn::Set(du32, 0xFF000000u);
        const auto kept = hn::And(hn::BitCast(du32, hn::LoadU(d8, out)), fourth);
        hn::StoreU(hn::BitCast(d8, hn::Or(kept, hn::AndNot(fourth, hn::Load(du32, colors)))), d8, out);
    } else {
        // Each 16-byte block holds four pixels; its first 12 bytes take their
        // samples in order.
        HWY_ALIGN static constexpr uint8_t kPackThree[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15};
        HWY_ALIGN uint8_t packed[HWY_MAX_BYTES];
        const auto words = hn::BitCast(d8, hn::Load(du32, colors));
        hn::Store(hn::TableLookupBytes(words, hn::LoadDup128(d8, kPackThree)), d8, packed);
        const size_t blocks = hn::Lanes(df) / 4;
        for (size_t k = 0; k + 1 < blocks; ++k) std::memcpy(out + 12 * k, packed + 16 * k, 16);
        if (last) {
            std::memcpy(out + 12 * (blocks - 1), packed + 16 * (blocks - 1), 12);
        } else {
            std::memcpy(out + 12 * (blocks - 1), packed + 16 * (blocks - 1), 16);
        }
    }
#endif
}

// 8-bit rows: blocks of pixels in floats, loaded from the row in whole
// vectors (a short block through a padded copy), each stage a loop over the
// block's vectors so that the vectors' long chains overlap, and the packed
// colors stored back a vector at a time (the fourth sample of 32-bit pixels
// kept).
template <size_t kSamples>
void TintBytes(const TintFastParams& p, uint8_t* samples, size_t count) {
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::ScalableTag<uint8_t> dBytes;
    using VBytes = hn::VFromD<decltype(dBytes)>;
    const size_t n = hn::Lanes(df);
    static_assert(kBlock % HWY_MAX_BYTES == 0, "whole vectors a block");
    QuickBlock b;
    OpenPixels open;
    HWY_ALIGN uint8_t padded[kSamples * kBlock];
    for (size_t x = 0; x < count; x += kBlock) {
        const size_t pixels = std::min(kBlock, count - x);
        uint8_t* at = samples + kSamples * x;
        if (pixels < kBlock) {
            std::memset(padded, 0, sizeof padded);
            std::memcpy(padded, at, kSamples * pixels);
            at = padded;
        }
        // Whole-width vectors split the channels (kBlock is a multiple of
        // their lanes); each channel then widens straight from memory.
        for (size_t j = 0; j < kBlock; j += hn::Lanes(dBytes)) {
            VBytes blue, green, red, fourth;
            if constexpr (kSamples == 4) {
                hn::LoadInterleaved4(dBytes, at + kSamples * j, blue, green, red, fourth);
            } else {
                hn::LoadInterleaved3(dBytes, at + kSamples * j, blue, green, red);
            }
            hn::Store(blue, dBytes, b.channels[0] + j);
            hn::Store(green, dBytes, b.channels[1] + j);
            hn::Store(red, dBytes, b.channels[2] + j);
        }
        for (size_t i = 0; i < kBlock; i += n) QuickResidual(df, p, b, i);
        for (size_t i = 0; i < kBlock; i += n) QuickAngle(df, b, i);
        for (size_t i = 0; i < kBlock; i += n) QuickTurn(df, p, b, i);
        size_t opened = 0;
        for (size_t i = 0; i < kBlock; i += n) opened += QuickBack(df, b, i);
        // The open pixels, taken while the row still holds them; those of
        // earlier blocks (stored already) are settled first when this
        // block's would not fit beside them.
        if (open.count + opened > kBlock) SettleOpenPixels(p, open, samples, kSamples, p.exact8);
        for (size_t i = 0; opened != 0 && i < kBlock; i += n) {
            if (hn::AllTrue(di, hn::Eq(hn::Load(di, b.open + i), hn::Zero(di)))) continue;
            for (size_t k = i; k < i + n && k < pixels; ++k) {
                if (b.open[k] == 0) continue;
                for (size_t c = 0; c < 3; ++c) open.original[c][open.count] = at[kSamples * k + c];
                open.at[open.count++] = x + k;
            }
        }
        for (size_t i = 0; i < kBlock; i += n)
            StoreColors<kSamples>(df, b.colors + i, at + kSamples * i, i + n == kBlock);
        if (pixels < kBlock) std::memcpy(samples + kSamples * x, padded, kSamples * pixels);
    }
    SettleOpenPixels(p, open, samples, kSamples, p.exact8);
}

// 16-bit rows: blocks of pixels in doubles.
void TintWords(const TintFastParams& p, uint16_t* samples, int32_t samplesPerPixel, size_t count) {
    const hn::ScalableTag<double> d;
    TintBlock b;
    const auto step = static_cast<size_t>(samplesPerPixel);
    for (size_t start = 0; start < count; start += kBlock) {
        const size_t pixels = std::min(kBlock, count - start);
        uint16_t* block = samples + start * step;
        for (size_t k = 0; k < pixels; ++k) {
            for (size_t c = 0; c < 3; ++c) b.samples[c][k] = block[k * step + c];
        }
        PreciseBlock(d, p, b, pixels);
        for (size_t k = 0; k < pixels; ++k) {
            uint16_t* pixel = block + k * step;
            if (b.undecided[k] != 0) {
                p.exact16(p.context, pixel);
                continue;
            }
            for (size_t c = 0; c < 3; ++c) pixel[c] = static_cast<uint16_t>(b.samples[c][k]);
        }
    }
}

void TintRow8(const TintFastParams& p, uint8_t* samples, int32_t samplesPerPixel, size_t count) {
    if (samplesPerPixel == 4) {
        TintBytes<4>(p, samples, count);
    } else {
        TintBytes<3>(p, samples, count);
    }
}

void TintRow16(const TintFastParams& p, uint16_t* samples, int32_t samplesPerPixel, size_t count) {
    TintWords(p, samples, samplesPerPixel, count);
}

// Angle B of every red and green at 8 bits, from the length of the pair
// alone: the formula's own B differs from it by less than 4.5e-8 hundredths
// whatever the blue, so an angle farther than kRedGreenBand from a step is
// the formula's for every pixel with that red and green; -1 marks the others.
// Exactly known: no red or green, 0; no green, 0; no red, 9000; red equal to
// green, 4500 (the formula's noise there stays below a third of the distance
// to the step).
void RedGreenAngles(int32_t* angles) {
    const hn::ScalableTag<double> d;
    const hn::Rebind<int32_t, decltype(d)> di32;
    using V = hn::VFromD<decltype(d)>;
    const size_t n = hn::Lanes(d);
    HWY_ALIGN double greens[HWY_MAX_BYTES / sizeof(double)];
    for (size_t red = 0; red < 256; ++red) {
        for (size_t green = 0; green < 256; green += n) {
            for (size_t k = 0; k < n; ++k) greens[k] = static_cast<double>(green + k);
            const V r = hn::Set(d, static_cast<double>(red));
            const V g = hn::Load(d, greens);
            const V length = hn::Sqrt(hn::MulAdd(r, r, hn::Mul(g, g)));
            const V angle =
                hn::Mul(AngleOf(d, hn::Div(r, length), hn::Div(g, length)), hn::Set(d, kHundredthsPerRadian));
            const auto open = hn::Le(DistanceToStep(d, angle), hn::Set(d, kRedGreenBand));
            V value = hn::IfThenElse(open, hn::Set(d, -1.0), TruncateAngle(d, angle));
            const auto noGreen = hn::Eq(g, hn::Zero(d));
            value = hn::IfThenElse(hn::Eq(r, g), hn::Set(d, 4500.0), value);
            value = hn::IfThenElse(hn::Eq(r, hn::Zero(d)), hn::Set(d, 9000.0), value);
            value = hn::IfThenZeroElse(noGreen, value);
            hn::StoreU(hn::DemoteTo(di32, value), di32, angles + red * 256 + green);
        }
    }
}

}  // namespace

void QuickAnglesOfTarget(const float* blue, const float* green, const float* red, size_t count, float* pivots,
                         float* relative) {
    const hn::ScalableTag<float> df;
    for (size_t i = 0; i < count; i += hn::Lanes(df)) {
        hn::VFromD<decltype(df)> redGreen, length, pivot;
        const auto residual = QuickResidualOf(df, hn::LoadU(df, blue + i), hn::LoadU(df, green + i),
                                              hn::LoadU(df, red + i), redGreen, length, pivot);
        hn::StoreU(pivot, df, pivots + i);
        hn::StoreU(QuickRelativeAngle(df, residual), df, relative + i);
    }
}

TintRowKernels TintRowKernelsOfTarget() { return {&TintRow8, &TintRow16, &RedGreenAngles}; }

}  // namespace HWY_NAMESPACE
}  // namespace px
HWY_AFTER_NAMESPACE();
#endif  // PXCOLOR_HAVE_HWY

#if !defined(PXCOLOR_HAVE_HWY) || HWY_ONCE
namespace px {

#if defined(PXCOLOR_HAVE_HWY)
HWY_EXPORT(TintRowKernelsOfTarget);
HWY_EXPORT(QuickAnglesOfTarget);
#endif

void testing::TintQuickAnglesA(const float* blue, const float* green, const float* red, size_t count, float* pivots,
                               float* relative) {
#if defined(PXCOLOR_HAVE_HWY)
    PX_THIS_TARGET(QuickAnglesOfTarget)(blue, green, red, count, pivots, relative);
#else
    (void)blue, (void)green, (void)red, (void)count, (void)pivots, (void)relative;
#endif
}

TintRowKernels ChooseTintRowKernels() {
#if defined(PXCOLOR_HAVE_HWY)
    return PX_THIS_TARGET(TintRowKernelsOfTarget)();
#else
    return {nullptr, nullptr, nullptr};
#endif
}

}  // namespace px
#endif
