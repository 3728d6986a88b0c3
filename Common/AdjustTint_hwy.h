// Tint rows in SIMD (AdjustTint_hwy.cpp), giving the bytes of the exact
// per-pixel formula of AdjustTint.cpp (the spherical form of the conversion
// engine in doubles, both angles turned, and back).
//
// The way back depends on a turned angle alone, so the cosines and sines of
// every turned angle come from per-call tables of exactly the values the
// formula computes. The way there replaces acos by a polynomial with a
// proven bound and keeps a guard band: a pixel whose angle, computed with
// the polynomial, lies closer to a step of the truncation to hundredths of a
// degree than the bound allows (or whose color on the way back lies that
// close to a rounding step) is handed on. In doubles every other computation
// repeats the formula's own operations and what they leave open goes to the
// exact formula; 8-bit rows run first in floats (below), handing what they
// leave open to the doubles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

// Angles of the forward form: 0 to 9000 hundredths of a degree.
constexpr int32_t kTintAngleEntries = 9001;

// What the rows read, made once a call.
struct TintFastParams {
    int32_t shiftA;  // the call's turns, hundredths of a degree
    int32_t shiftB;
    // For each forward angle A (and B): the cosine and sine of the turned
    // angle in the formula's radians, as the formula computes them.
    const double* cosA;
    const double* sinA;
    const double* cosB;
    // 8 bits: cos B' of every red and green (index 256 red + green),
    // kRedGreenOpen where RedGreenAngles leaves the angle open.
    const float* redGreenCosB;
    double maxMagnitude;  // the forward form's limit of the magnitude
    double maxSample;     // 255 or 65535
    // The exact formula on one pixel (blue, green, red first) in place, for
    // the pixels the approximations leave undecided.
    void (*exact8)(const void* context, uint8_t* pixel);
    void (*exact16)(const void* context, uint16_t* pixel);
    const void* context;
};

using TintRow8Kernel = void (*)(const TintFastParams& params, uint8_t* samples, int32_t samplesPerPixel, size_t count);
using TintRow16Kernel = void (*)(const TintFastParams& params, uint16_t* samples, int32_t samplesPerPixel,
                                 size_t count);

// Fills 65536 angles B, index 256 red + green, for the 8-bit table.
using RedGreenAnglesKernel = void (*)(int32_t* angles);

struct TintRowKernels {
    TintRow8Kernel row8;
    TintRow16Kernel row16;
    RedGreenAnglesKernel redGreenAngles;
};

// The kernels for the best instruction set of this processor, chosen once
// per call; null members when SIMD is not built in.
TintRowKernels ChooseTintRowKernels();

// ---- The approximation and its guard band ------------------------------------------

// asin(s) = s + s z P(z), z = s^2, for |s| <= kAsinArgumentLimit: P of
// degree 10 (coefficients from z^0 up), a Chebyshev fit on [0, 0.1465]. Its
// error, evaluated in doubles with or without fused multiply-adds, stays
// below kAsinErrorBound radians (a test checks a dense sweep against long
// double; the fit's own error is about 3e-17).
constexpr double kAsinArgumentLimit = 0.38275;  // sin(pi / 8) = 0.382683...
constexpr double kAsinCoefficients[] = {
    0.1666666666666666,   0.075000000000017594,  0.044642857141961437, 0.030381944398134665,
    0.022372165109410643, 0.017352515150758474,  0.01397041516036566,  0.011476772008681111,
    0.010384489312300708, 0.0053112299912654566, 0.015282599612066326,
};
constexpr double kAsinErrorBound = 2e-16;

// An angle with cosine c and sine s (both known) is pi/8 or 3pi/8 plus
// asin(s cos(pivot) - c sin(pivot)), a residual within +-pi/8. With both
// inputs within a few units in the last place, the angle is within 1e-15
// radians of the truth; in hundredths of a degree (x 5729.6) within 6e-12.
// The band: a forward angle counts as decided when it lies farther than
// kAngleBand hundredths from every step 1 to 9000 of the truncation.
constexpr double kAngleBand = 1e-9;
// Angle B comes from y = red / (length x sin A), which the fast form and the
// formula compute with sines of A that differ by a few units in the last
// place: y differs by at most 1.3e-15 y. acos moves that by up to that over
// sin B, so B's band widens by kAngleBandOverSinB / sin B (1e-14 radians in
// hundredths).
constexpr double kAngleBandOverSinB = 5.8e-11;
// Where sin^2 B < kNearRedAxis, the formula's y is above 1 - 5e-9, so its
// acos is below 1.0001e-4 radians, 0.58 hundredths: B is 0.
constexpr double kNearRedAxis = 1e-8;
// On the way back a fused multiply-add may round c x m + 1/2 once instead of
// twice, a difference below 1.3e-11 at magnitudes below 2^17: a color whose
// value lies within kRoundingBand of an integer is undecided.
constexpr double kRoundingBand = 1e-10;

// 8-bit rows go first through floats, eight pixels a vector where doubles
// give four: angle A from the polynomial below; angle B, which at 8 bits
// depends on red and green alone, as cos B' from a per-call table of every
// red-green pair (kRedGreenOpen where the pair's angle lies within
// kRedGreenBand of a step); cos A' and sin A' from polynomials; the squares and the green
// square root in exact integers held in floats; the magnitude from the float
// square root (exact: the root of an integer sum below 2^18 lies at least
// 2.8e-4 from a half, float errors stay below 6e-5). Angles the formula
// gives exactly are set: no blue, A 9000; blue squared equal to red squared
// plus green squared, A 4500; no red and green, A and B 0; no red, B 9000;
// red equal to green, B 4500 (the formula's noise there, below 4.5e-8
// hundredths, stays under the 1.29e-7 by which its 45 degrees exceed the
// step). A float angle A within kQuickAngleBand hundredths of a step, or a
// float color within kQuickRoundingBand of an integer, sends the pixel to
// the doubles. The tests measure the float angle of every 8-bit color
// against the formula's on every instruction set (the largest error is
// 7.7e-4, kept apart from its pivot).
// asin as above with P of degree 3, fitted for floats.
constexpr float kAsinCoefficientsF[] = {0.166666567f, 0.0750222579f, 0.0438979045f, 0.0381255932f};
// cos t and sin t / t as polynomials in t^2 for |t| <= pi / 2, minimax
// fits of degree 4 on every turned angle's float t, their last bits searched
// against the float evaluation: with the turned angle's rounding, within
// 1.5e-7 of the doubles' cosine and sine, with or without fused
// multiply-adds (a test checks every turned angle).
constexpr float kCosCoefficientsF[] = {0.999999881f, -0.49999842f, 0.0416624434f, -0.00138469413f, 2.30257592e-05f};
constexpr float kSinCoefficientsF[] = {0.99999994f, -0.166666418f, 0.00833280478f, -0.000197939895f, 2.57512033e-06f};
constexpr float kQuickAngleBand = 2e-3f;
// The red-green table's band (see RedGreenAngles).
constexpr double kRedGreenBand = 2e-7;
// cos B' of an open red-green pair: red becomes |sin A' x 1e30 x m + 1/2|,
// a float of 1e26 or more (|sin A'| >= 1.7e-4 where it is not 0, m >= 1),
// an integer, so the rounding band opens the pixel; below 4.5e32 it stays
// finite. Where sin A' is 0 the formula's red is 0 too and its green does
// not depend on B: the value is right.
constexpr float kRedGreenOpen = 1e30f;
constexpr float kQuickRoundingBand = 5e-4f;

namespace testing {

// The 8-bit rows' float angle A of `count` pixels given as floats (count a
// multiple of 64), in hundredths before truncation: its whole pivot and the
// rest; with the instruction set the rows would take; nothing without SIMD.
void TintQuickAnglesA(const float* blue, const float* green, const float* red, size_t count, float* pivots,
                      float* relative);

}  // namespace testing
}  // namespace px
