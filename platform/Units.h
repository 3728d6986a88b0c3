// The units operations take their settings in, and the fixed-point YUV
// weights more than one family computes with: one name for each scale, with
// what it means. A family's own formula constants stay in its file.
#pragma once

#include <cstdint>

namespace px {

// ---- Shares and changes ---------------------------------------------------------

// Tenths of a percent (per mille, thousandths): kPerMille is the whole. A
// signed change in tenths of a percent runs from -kPerMilleLimit (the whole
// taken away) to kPerMilleLimit (the whole added).
constexpr int32_t kPerMille = 1000;
constexpr int32_t kPerMilleLimit = kPerMille;

// Gamma values and factors in hundredths: kHundredths is 1.0.
constexpr int32_t kHundredths = 100;

// Saturation of the conversion engine's HSV and HLS when full: in percent at
// 8 bits, in hundredths of a percent at 16 bits.
constexpr int32_t kFullPercent = 100;
constexpr int32_t kFullHundredthsOfPercent = 10000;

// ---- Angles ------------------------------------------------------------------------

// Angles in hundredths of a degree.
constexpr int32_t kHundredthsPerDegree = 100;
constexpr int32_t kTurnHundredths = 360 * kHundredthsPerDegree;
constexpr int32_t kHalfTurnHundredths = 180 * kHundredthsPerDegree;
constexpr int32_t kRightAngleHundredths = 90 * kHundredthsPerDegree;

// ---- YUV in fixed point --------------------------------------------------------------
// Luminance Y and color differences U, V with 15 fraction bits: each weight is
// its coefficient times 2^15 = 32768, rounded. Products are taken in 64 bits.

constexpr int32_t kYuvShift = 15;
// Y = 0.587 G + 0.299 R + 0.114 B; the three weights sum to 32769 / 32768.
constexpr int64_t kYuvLumaGreen = 19235;
constexpr int64_t kYuvLumaRed = 9798;
constexpr int64_t kYuvLumaBlue = 3736;
// U = 0.492 (B - Y), V = 0.769 (R - Y).
constexpr int64_t kYuvBlueDifference = 16122;
constexpr int64_t kYuvRedDifference = 25203;
// The inverse has constants of its own, not the exact inverse matrix:
// R = Y + 1.1359 V - 0.0009 U, G = Y - 0.3950 U - 0.5780 V,
// B = Y + 2.0411 U - 0.0010 V.
constexpr int64_t kYuvRedFromV = 37221;
constexpr int64_t kYuvRedFromU = -29;
constexpr int64_t kYuvGreenFromU = -12943;
constexpr int64_t kYuvGreenFromV = -18940;
constexpr int64_t kYuvBlueFromU = 66883;
constexpr int64_t kYuvBlueFromV = -33;

}  // namespace px
