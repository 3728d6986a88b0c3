// Tests of the color-space engine: every converter against an oracle written
// here from its formula (doubles, floor and trunc where the engine uses
// integers), hand-derived values, round-trip bounds, the dispatchers' checks
// and the table-driven L*a*b* conversion with its tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Common/ColorSpaceEngine.h"
#include "harness/Harness.h"
#include "pxcolor_colorspace.h"

namespace {

using Fields = std::vector<int64_t>;

// Channels are 64-bit so that an oracle can return a value outside the sample range, such as 255 -
// 200 - 100 = -45 from CmykInverse, and leave the cut to WrapToField. The defaulted comparison
// serves the EXPECT_EQ checks and the search for the worst color in the round-trip test.
struct Color {
    int64_t red;
    int64_t green;
    int64_t blue;
    bool operator==(const Color&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Color& color) {
    return out << "RGB(" << color.red << ", " << color.green << ", " << color.blue << ")";
}

std::string Describe(const Fields& fields) {
    std::string text = "(";
    for (size_t k = 0; k < fields.size(); ++k) text += (k ? ", " : "") + std::to_string(fields[k]);
    return text + ")";
}

// ---- Oracle helpers -------------------------------------------------------------

int64_t Trunc(double x) { return static_cast<int64_t>(std::trunc(x)); }
// Differs from Trunc below zero: -77.7 gives -78 here and -77 there. The YUV oracles need this
// one, while the other oracles cut toward zero, so the two cannot be swapped.
int64_t Floor(double x) { return static_cast<int64_t>(std::floor(x)); }
// Expects low <= high; the upper limit is applied last and would win if the two crossed.
int64_t Clamp(int64_t value, int64_t low, int64_t high) { return std::min(std::max(value, low), high); }
// The fraction goes before the limits are applied, so -0.9 becomes 0 and 255.9 becomes 255. The
// cast inside Trunc needs a value that fits 64 bits.
int64_t TruncClamp(double x, int64_t low, int64_t high) { return Clamp(Trunc(x), low, high); }
// Any depth other than 8 counts as 16 bits.
int64_t FullScale(int bits) { return bits == 8 ? 255 : 65535; }
double CubeOf(double x) { return x * x * x; }

// ---- Oracles, one pair per space --------------------------------------------------

Fields RgbForward(Color c, int) { return {c.red, c.green, c.blue}; }
Color RgbInverse(const Fields& f, int) { return {f[0], f[1], f[2]}; }

// The lowest channel picks one of three 120-degree sectors, and the middle channel's share of the
// two heights above it places the hue inside that sector. For (90, 30, 240) the lowest is green: S
// = 100 x 210 / 240 = 87, the share is 60 / (60 + 210), and H = 240 + trunc(26.67) = 266. At 16
// bits hue and saturation count in hundredths.
Fields HsvForward(Color c, int bits) {
    const double degree = bits == 8 ? 1 : 100, percent = bits == 8 ? 100 : 10000;
    const int64_t high = std::max({c.red, c.green, c.blue}), low = std::min({c.red, c.green, c.blue});
    // Must come before the divisions: equal channels make both terms of the share zero, and black
    // would also divide by a highest channel of 0.
    if (high == low) return {0, 0, high};
    const int64_t saturation = Trunc(percent * (high - low) / high);
    const auto share = [low](int64_t middle, int64_t other) {
        return static_cast<double>(middle - low) / static_cast<double>((middle - low) + (other - low));
    };
    int64_t hue;
    // The order of these tests settles ties. Pure red has green and blue both lowest; testing blue
    // first gives hue 0, while the green branch would give 240 + 120 = 360, outside the 0 to 359
    // of kHue8.
    if (low == c.blue) {
        hue = Trunc(120 * degree * share(c.green, c.red));
    } else if (low == c.red) {
        hue = Trunc(120 * degree) + Trunc(120 * degree * share(c.blue, c.green));
    } else {
        hue = Trunc(240 * degree) + Trunc(120 * degree * share(c.red, c.blue));
    }
    return {hue, saturation, high};
}

// Value is the highest channel and m the lowest; the hue places the third one between them. For
// {266, 87, 240}: m = trunc(13 x 240 / 100) = 31, the span is 209, and red = 31 + trunc(209 x 26 /
// 94) = 88, giving (88, 31, 240). The forward oracle makes that pixel from (90, 30, 240), so the
// truncations cost up to 2 here.
Color HsvInverse(const Fields& f, int bits) {
    const double d = bits == 8 ? 1 : 100, percent = bits == 8 ? 100 : 10000;
    const int64_t hue = f[0], saturation = f[1], value = f[2];
    if (saturation == 0) return {value, value, value};
    const int64_t m = Trunc((percent - saturation) * value / percent), span = value - m;
    // Undoes the forward share: a hue 26 degrees into a 120-degree sector means the two heights
    // stand as 26 to 94. The callers put the larger distance below the line, at least 60 degrees
    // for hues from 0 to 360, so it cannot be zero.
    const auto ramp = [m, span](double numerator, double denominator) {
        return m + Trunc(span * numerator / denominator);
    };
    const double h = static_cast<double>(hue);
    // Neighboring sectors agree where they meet, so it does not matter which side takes the
    // border. At 60 degrees the ramp is 60 / 60 and gives the full value; at 120 it is 0 / 120 and
    // gives m.
    if (h <= 120 * d)
        return h <= 60 * d ? Color{value, ramp(h, 120 * d - h), m} : Color{ramp(120 * d - h, h), value, m};
    if (h <= 240 * d) {
        return h <= 180 * d ? Color{m, value, ramp(h - 120 * d, 240 * d - h)}
                            : Color{m, ramp(240 * d - h, h - 120 * d), value};
    }
    // Whatever lies above 300 degrees ends here. Hue 360 gives a ramp of 0 / 120, so the color
    // equals that of hue 0.
    return h <= 300 * d ? Color{ramp(h - 240 * d, 360 * d - h), m, value}
                        : Color{value, m, ramp(360 * d - h, h - 240 * d)};
}

// Lightness is the halved sum of the highest and lowest channels, saturation their difference
// against the room left at that lightness, and hue the distance of the other two channels counted
// from the highest one. The fields come out as hue, lightness, saturation, unlike HSV, where
// saturation is second.
Fields HlsForward(Color c, int bits) {
    const bool deep = bits == 16;
    const int64_t high = std::max({c.red, c.green, c.blue}), low = std::min({c.red, c.green, c.blue});
    const int64_t lightness = (high + low) / 2;
    if (high == low) return {0, lightness, 0};
    // A lightness equal to the split still takes the lower form. For (255, 1, 1) the lightness is
    // 128 and the lower form gives 25400 / 256 = 99; the upper form would divide by 254 and give
    // 100.
    const int64_t split = deep ? 32767 : 128;
    const double sum = static_cast<double>(lightness > split ? 2 * FullScale(bits) - high - low : high + low);
    const int64_t saturation = Trunc((deep ? 10000.0 : 100.0) * static_cast<double>(high - low) / sum);
    // A near-gray can reach this with unequal channels: (128, 128, 127) gives 100 x 1 / 255, which
    // truncates to 0. Its hue is then stored as 0 and not as the 60 the formula below would give.
    if (saturation == 0) return {0, lightness, 0};
    const double d = static_cast<double>(high - low);
    // 8 bits: 60 (x - y) / d; 16 bits: 36000 (x - y) / (6 d).
    const auto part = [deep, d](int64_t x, int64_t y) {
        return deep ? Trunc(36000.0 * static_cast<double>(x - y) / (6 * d))
                    : Trunc(60.0 * static_cast<double>(x - y) / d);
    };
    const int64_t third = deep ? 12000 : 120;
    int64_t hue;
    // Ties need no special order here. Yellow gives 60 from the red branch and 120 - 60 = 60 from
    // the green one, and magenta gives 300 from the red branch after the wrap and 240 + 60 from
    // the blue one.
    if (high == c.red) {
        hue = part(c.green, c.blue);
    } else if (high == c.green) {
        hue = third + part(c.blue, c.red);
    } else {
        hue = 2 * third + part(c.red, c.green);
    }
    // The red branch alone can go below zero, when blue exceeds green. (255, 0, 128) gives
    // trunc(-30.1) = -30 and so 330. A fraction such as -0.3 has already truncated to 0, so the
    // result stays at 359 or less, or 35999 at 16 bits.
    if (hue < 0) hue += 3 * third;
    return {hue, lightness, saturation};
}

// m2 is the highest channel and m1 the lowest, as far from the lightness on the other side. The
// three channels read one curve at hue + 120, hue and hue - 120. For {20, 125, 60}: m2 = 125 x 160
// / 100 = 200 and m1 = 50; red reads the curve at 140 and gets 200, green at 20 gets 50 + 900 x 20
// / 360 = 100, and blue at 260 gets 50.
Color HlsInverse(const Fields& f, int bits) {
    const int64_t hue = f[0], l = f[1], s = f[2];
    if (s == 0) return {l, l, l};
    if (bits == 8) {
        // m2 limited to 255: L 128 with S 100 would otherwise give 256.
        const int64_t m2 =
            std::min<int64_t>(l <= 128 ? Trunc(static_cast<double>(l) * (100.0 + static_cast<double>(s)) / 100)
                                       : l + Trunc((255.0 - static_cast<double>(l)) * static_cast<double>(s) / 100),
                              255);
        const int64_t m1 = 2 * l - m2;
        // The curve rises from m1 to m2 over the first 60 degrees, stays there to 180, falls back
        // by 240 and rests at m1. One wrap is enough, since hues from 0 to 360 shifted by 120 lie
        // between -120 and 480.
        const auto value = [m1, m2](int64_t h) -> int64_t {
            if (h > 360) {
                h -= 360;
            } else if (h < 0) {
                h += 360;
            }
            const double rise = 6.0 * static_cast<double>(m2 - m1);
            if (h <= 60) return m1 + Trunc(rise * static_cast<double>(h) / 360);
            if (h <= 180) return m2;
            if (h <= 240) return m1 + Trunc(rise * static_cast<double>(240 - h) / 360);
            return m1;
        };
        return {value(hue + 120), value(hue), value(hue - 120)};
    }
    const double ld = static_cast<double>(l), sd = static_cast<double>(s);
    // The two products of the upper form are truncated one by one, which can differ from
    // truncating their difference. With L = 46000 and S = 1 they are 6.55 and 4.6, so 6 - 4 = 2 is
    // added, where the difference 1.95 would add 1.
    const int64_t m2 = std::min<int64_t>(
        l <= 32767 ? Trunc((sd + 10000.0) * ld / 10000) : l + Trunc(sd * 65535.0 / 10000) - Trunc(ld * sd / 10000),
        65535);
    const int64_t m1 = 2 * l - m2;
    const auto value = [m1, m2](int64_t h) -> int64_t {
        if (h > 36000) {
            h -= 36000;
        } else if (h < 0) {
            h += 36000;
        }
        const double rise = 6.0 * static_cast<double>(m2 - m1);
        int64_t channel = m1;
        // The comparisons are strict here, unlike the 8-bit curve, yet the borders give the same
        // levels: at 6000 the rise would already reach m2, and at 24000 the fall has reached m1.
        if (h < 6000) {
            channel = m1 + Trunc(rise * static_cast<double>(h) / 36000);
        } else if (h < 18000) {
            channel = m2;
        } else if (h < 24000) {
            channel = m1 + Trunc(rise * static_cast<double>(24000 - h) / 36000);
        }
        return std::min<int64_t>(channel, 65535);
    };
    return {value(hue + 12000), value(hue), value(hue - 12000)};
}

// The 8-bit form works in millionths and adds half a unit before truncating; the 16-bit form
// truncates without rounding. The Z weights add up to 1.088754, so 8-bit white gives 277.6 and is
// held at 255, and the lost part cannot come back in the inverse.
Fields XyzForward(Color c, int bits) {
    const double r = static_cast<double>(c.red), g = static_cast<double>(c.green), b = static_cast<double>(c.blue);
    if (bits == 8) {
        const auto row = [=](double cr, double cg, double cb) {
            return TruncClamp((cr * r + cg * g + cb * b + 500000) / 1000000, 0, 255);
        };
        return {row(412453, 357580, 180423), row(212671, 715160, 72169), row(19334, 119193, 950227)};
    }
    const auto row = [=](double cr, double cg, double cb) { return TruncClamp(cr * r + cg * g + cb * b, 0, 65535); };
    return {row(0.412453, 0.35758, 0.180423), row(0.212671, 0.71516, 0.072169), row(0.019334, 0.119193, 0.950227)};
}

// The negative weights can take a sum below zero, so the lower limit matters as much as the upper
// one. For {105, 54, 5} the red sum is 254.75 and rounds to 255, while the green sum is -0.26,
// which the added half lifts to 0.24 and the truncation turns into 0.
Color XyzInverse(const Fields& f, int bits) {
    const double x = static_cast<double>(f[0]), y = static_cast<double>(f[1]), z = static_cast<double>(f[2]);
    if (bits == 8) {
        const auto row = [=](double cx, double cy, double cz) {
            return TruncClamp((cx * x + cy * y + cz * z + 500000) / 1000000, 0, 255);
        };
        return {row(3240479, -1537150, -498535), row(-969256, 1875992, 41556), row(55648, -204043, 1057311)};
    }
    const auto row = [=](double cx, double cy, double cz) { return TruncClamp(cx * x + cy * y + cz * z, 0, 65535); };
    return {row(3.240479, -1.53715, -0.498535), row(-0.969256, 1.875992, 0.041556), row(0.055648, -0.204043, 1.057311)};
}

// The extra 1 in (r + 1) x 50000 is the rounding half in disguise: half of r plus 0.5. Full red
// therefore reaches 256 x 0.5 = 128 and is held at 127. Negative results truncate toward zero, and
// the 16-bit form has no rounding half. The field order is Y, Cr, Cb.
Fields YcrcbForward(Color c, int bits) {
    const double r = static_cast<double>(c.red), g = static_cast<double>(c.green), b = static_cast<double>(c.blue);
    if (bits == 8) {
        return {TruncClamp((29900 * r + 58700 * g + 11400 * b + 50000) / 100000, 0, 255),
                TruncClamp(((r + 1) * 50000 - 41869 * g - 8131 * b) / 100000, -128, 127),
                TruncClamp(((b + 1) * 50000 - 16874 * r - 33126 * g) / 100000, -128, 127)};
    }
    return {TruncClamp(0.299 * r + 0.587 * g + 0.114 * b, 0, 65535),
            TruncClamp(0.5 * r - 0.41869 * g - 0.08131 * b, -32768, 32767),
            TruncClamp(-0.16874 * r - 0.33126 * g + 0.5 * b, -32768, 32767)};
}

// The terms are summed before the one truncation. Truncating them separately would change results:
// for {29, -20, 127} red is 29 - 28.04 = 0.96 and gives 0, while 29 - 28 would give 1.
Color YcrcbInverse(const Fields& f, int bits) {
    const double y = static_cast<double>(f[0]), cr = static_cast<double>(f[1]), cb = static_cast<double>(f[2]);
    if (bits == 8) {
        return {TruncClamp((100000 * y + 140200 * cr) / 100000, 0, 255),
                TruncClamp((100000 * y - 34414 * cb - 71414 * cr) / 100000, 0, 255),
                TruncClamp((100000 * y + 177200 * cb) / 100000, 0, 255)};
    }
    return {TruncClamp(y + 1.402 * cr, 0, 65535), TruncClamp(y - 0.3441363 * cb - 0.71413636 * cr, 0, 65535),
            TruncClamp(y + 1.772 * cb, 0, 65535)};
}

// Both differences are taken from the floored Y before its limit. The Y weights add up to 32769,
// one over the divisor, so 16-bit white gives Y = 65536, stored as 65535, and U = floor(-0.49) and
// V = floor(-0.77) both become -1. Limiting Y first would give 0 for both.
Fields YuvForward(Color c, int bits) {
    const bool deep = bits == 16;
    const int64_t y = Floor((19235.0 * c.green + 9798.0 * c.red + 3736.0 * c.blue) / 32768);
    const int64_t u = Floor(static_cast<double>(c.blue - y) * 16122 / 32768);
    const int64_t v = Floor(static_cast<double>(c.red - y) * 25203 / 32768);
    return {Clamp(y, 0, FullScale(bits)), deep ? Clamp(u, -28567, 28566) : Clamp(u, -112, 111),
            deep ? Clamp(v, -35337, 35336) : Clamp(v, -138, 137)};
}

// The weighted sum is floored before Y is added, and the limits come last. These weights do not
// fully undo the forward ones: pure 8-bit red goes to {76, -38, 137} and comes back with red 231,
// a loss of 24, which is the bound set for Yuv8.
Color YuvInverse(const Fields& f, int bits) {
    const int64_t y = f[0];
    const double u = static_cast<double>(f[1]), v = static_cast<double>(f[2]);
    const int64_t full = FullScale(bits);
    return {Clamp(y + Floor((37221 * v - 29 * u) / 32768), 0, full),
            Clamp(y + Floor((-12943 * u - 18940 * v) / 32768), 0, full),
            Clamp(y + Floor((66883 * u - 33 * v) / 32768), 0, full)};
}

// A straight line near black and a near cube root above it. At 0.008856 both pieces give about
// 0.2069, so the curve has no visible step there.
double Compand(double t) { return t > 0.008856 ? std::pow(t, 0.333333) : 7.787 * t + 0.137931; }

// The divisors are the sums of the X, Y and Z weights on the full scale, such as 0.950456 x 255 =
// 242.36628. A gray thus has three equal ratios, and a and b vanish. At 8 bits L is rounded but a
// and b are truncated. At 16 bits nothing is rounded, L counts in hundredths, and a and b are
// scaled by 257 (128500 = 500 x 257).
Fields LabForward(Color c, int bits) {
    const bool deep = bits == 16;
    const double r = static_cast<double>(c.red), g = static_cast<double>(c.green), b = static_cast<double>(c.blue);
    const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / (deep ? 62288.13396 : 242.36628);
    const double y = (0.212671 * r + 0.71516 * g + 0.072169 * b) / (deep ? 65535.0 : 255.0);
    const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / (deep ? 71351.49339 : 277.63227);
    if (!deep) {
        const int64_t l = y > 0.008856 ? Trunc(116 * Compand(y) - 16 + 0.5) : Trunc(903.3 * y + 0.5);
        return {l, Trunc(500 * (Compand(x) - Compand(y))), Trunc(200 * (Compand(y) - Compand(z)))};
    }
    const int64_t l = y > 0.008856 ? Trunc(11600 * Compand(y) - 1600) : Trunc(90330 * y);
    return {l, Trunc(128500 * (Compand(x) - Compand(y))), Trunc(51400 * (Compand(y) - Compand(z)))};
}

// Y comes from L alone; X and Z are then found as offsets from the companded Y, given by a and b.
// The 16-bit constants undo the scales of the forward form, 100 for L and 257 for a and b.
Color LabInverse(const Fields& f, int bits) {
    const bool deep = bits == 16;
    const double l = static_cast<double>(f[0]), a = static_cast<double>(f[1]), b = static_cast<double>(f[2]);
    const double fyFromL = (l + (deep ? 1600 : 16)) / (deep ? 11600.0 : 116.0);
    // Decides which piece of the curve L belongs to by trying the cube first. L 8 gives (24 /
    // 116)^3 = 0.0088565 and keeps it; L 7 gives 0.0077949, which is below the threshold, so 7 /
    // 903.3 = 0.0077494 is used.
    const double yRelative = CubeOf(fyFromL) >= 0.008856 ? CubeOf(fyFromL) : l / (deep ? 90330.0 : 903.3);
    const double fy = Compand(yRelative);
    // The inverse of Compand, with the threshold moved to the companded side. Its argument can be
    // negative when a or b is far from zero; the straight line then gives a negative X or Z, and
    // the final limits deal with the sums.
    const auto expand = [](double t) { return t > 0.206893 ? CubeOf(t) : (t - 0.137931) / 7.787; };
    const double x = expand(fy + a / (deep ? 128500.0 : 500.0)) * (deep ? 62288.13396 : 242.36628);
    const double y = yRelative * (deep ? 65535.0 : 255.0);
    const double z = expand(fy - b / (deep ? 51400.0 : 200.0)) * (deep ? 71351.49339 : 277.63227);
    const int64_t full = FullScale(bits);
    return {TruncClamp(3.240479 * x - 1.53715 * y - 0.498535 * z + 0.5, 0, full),
            TruncClamp(-0.969256 * x + 1.875992 * y + 0.041556 * z + 0.5, 0, full),
            TruncClamp(0.055648 * x - 0.204043 * y + 1.057311 * z + 0.5, 0, full)};
}

Fields CmyForward(Color c, int bits) {
    const int64_t full = FullScale(bits);
    return {full - c.red, full - c.green, full - c.blue};
}

Color CmyInverse(const Fields& f, int bits) {
    const int64_t full = FullScale(bits);
    return {full - f[0], full - f[1], full - f[2]};
}

// The smallest of the three inks becomes black and is taken out of each, so at least one of the
// first three fields is 0. No rounding takes place, and the inverse returns the color exactly.
Fields CmykForward(Color c, int bits) {
    const Fields cmy = CmyForward(c, bits);
    const int64_t k = std::min({cmy[0], cmy[1], cmy[2]});
    return {cmy[0] - k, cmy[1] - k, cmy[2] - k, k};
}

// No limit is applied, so the results can be negative for pixels no color gives. Four 8-bit fields
// of 255 give -255, and InverseMatchesOracle wraps this to 1 before comparing.
Color CmykInverse(const Fields& f, int bits) {
    const int64_t full = FullScale(bits);
    return {full - f[0] - f[3], full - f[1] - f[3], full - f[2] - f[3]};  // wraps in the sample width
}

// Slightly below the real value, so a right angle from acos(0) converts to a hair above 9000 and
// truncates to 9000. A constant slightly too large would give 8999.
constexpr double kPi = 3.1415926535;

// Angle A is measured from the blue axis and angle B from the red axis in the red-green plane,
// both in hundredths of a degree. The stored magnitude is rounded, but the angles use the
// unrounded root. With no negative channels, both angles stay between 0 and 90 degrees.
Fields SphericalForward(Color c, int bits) {
    const double r = std::sqrt(static_cast<double>(c.red * c.red + c.green * c.green + c.blue * c.blue));
    const int64_t magnitude = std::min<int64_t>(Trunc(r + 0.5), bits == 8 ? 443 : 113509);
    // Black has r = 0, so the test on the magnitude keeps 0 / 0 out of acos. Any other color has r
    // of at least 1 and passes it.
    const double angleA = magnitude != 0 ? std::acos(std::min(1.0, static_cast<double>(c.blue) / r)) : 0.0;
    // Pure blue has angle A = 0, whose sine would be a zero divisor; angle B is then taken as 0.
    const double angleB =
        std::sin(angleA) != 0.0 ? std::acos(std::min(1.0, static_cast<double>(c.red) / (r * std::sin(angleA)))) : 0.0;
    return {magnitude, std::min<int64_t>(Trunc(angleA * 18000 / kPi), 9000),
            std::min<int64_t>(Trunc(angleB * 18000 / kPi), 9000)};
}

// Blue and red come from the angles, green from what remains of the squared magnitude, so the
// rounding errors of the first two collect in green. The half is added before the sign is dropped,
// which is why opposite angles can give reds that differ by one.
Color SphericalInverse(const Fields& f, int bits) {
    const int64_t r = f[0];
    const double a = static_cast<double>(f[1]) * kPi / 18000, b = static_cast<double>(f[2]) * kPi / 18000;
    const int64_t blue = Trunc(std::fabs(std::cos(a) * static_cast<double>(r) + 0.5));
    const int64_t red = Trunc(std::fabs(std::sin(a) * std::cos(b) * static_cast<double>(r) + 0.5));
    const int64_t rest = r * r - red * red - blue * blue;
    // Rounding can make red and blue together longer than r. With r = 1, A = 4500 and B = 0 both
    // come out as 1, the rest is 1 - 2 = -1, and green must be 0 and not the root of a negative
    // number.
    const int64_t green = rest < 0 ? 0 : Trunc(std::sqrt(static_cast<double>(rest)));
    const int64_t full = FullScale(bits);
    // The magnitude may exceed one channel's range: r = 443 along the blue axis gives 443, which
    // is held at 255.
    return {std::min(red, full), std::min(green, full), std::min(blue, full)};
}

// Table-driven L*a*b*: every table entry computed from its own formula.
int64_t FTableAt(int64_t k) {
    // Index and entry both count in ten-thousandths, so entry k is 10000 x Compand(k / 10000). The
    // factor 1000 fits because the cube root of k / 10 is already ten times the wanted root. Index
    // 88 is the last one below 0.008856.
    return k <= 88 ? Trunc(7.787 * static_cast<double>(k) + 1379.0)
                   : Trunc(1000 * std::pow(static_cast<double>(k) / 10.0, 0.333333));
}
// The inverse of FTableAt, defined for negative indices too, where the straight line applies. The
// pieces meet without a step: index 2068 gives 88.44 by the line and 2069 gives 88.57 by the cube,
// both truncated to 88.
int64_t FInverseAt(int64_t k) {
    const double t = static_cast<double>(k) / 10000.0;
    return t > 0.206893 ? Trunc(CubeOf(t) * 10000) : Trunc((t - 0.137931) * 10000 / 7.787);
}
// Takes whole L units and gives Y in ten-thousandths. The cube is tried first, and a result below
// 89 is replaced by the straight line, in integer division.
int64_t LToYAt(int64_t l) {
    const int64_t y = Trunc(CubeOf(static_cast<double>(l + 16) / 116.0) * 10000);
    return y < 89 ? l * 100000 / 9033 : y;
}
// Both branches round to the nearest L: the constant 155000 is 16 x 10000 less the rounding 5000.
// They join smoothly, since index 88 gives 84464 / 10000 and index 89 gives 85352 / 10000, both 8.
int64_t YToLAt(int64_t k) { return k <= 88 ? (5000 + 903 * k) / 10000 : (116 * FTableAt(k) - 155000) / 10000; }
// Integer division cuts toward zero after the rounding 5000 is added, so the range that gives 0 is
// lopsided: differences from -29 to 9. BAt does the same, with 0 from -74 to 24.
int64_t AAt(int64_t d) { return (500 * d + 5000) / 10000; }
int64_t BAt(int64_t d) { return (200 * d + 5000) / 10000; }
// Holds the index to the range the table covers. With L = 100 and b = -128 the Z index would be
// 9999 + 50 x 128 = 16399, so 12560 is read in its place.
int64_t FInverseLimited(int64_t k) { return FInverseAt(Clamp(k, -6400, 12560)); }

// Integer steps throughout: weighted sums become table indices, and differences of table entries
// become a and b. 8-bit white gives index 10000 for X, Y and Z, so a and b are 0. The 16-bit
// weights are cut to ten-thousandths; white gives Y index 10000 but X and Z 9999, and their equal
// entries still cancel.
Fields LabTableForward(Color c, int bits) {
    const int64_t r = c.red, g = c.green, b = c.blue;
    if (bits == 8) {
        const int64_t xk = (412453 * r + 357580 * g + 180423 * b) / 24236;
        const int64_t yk = (212671 * r + 715160 * g + 72169 * b) / 25500;
        const int64_t zk = (19334 * r + 119193 * g + 950227 * b) / 27763;
        return {YToLAt(yk), AAt(FTableAt(xk) - FTableAt(yk)), BAt(FTableAt(yk) - FTableAt(zk))};
    }
    const int64_t yk = (2126 * r + 7152 * g + 722 * b) / 65535;
    const int64_t xk = (4124 * r + 3576 * g + 1804 * b) / 62288;
    const int64_t zk = (193 * r + 1192 * g + 9502 * b) / 71352;
    // The straight line holds up to and including index 89 here, one further than in FTableAt. L
    // goes from 89 x 9033 / 1000 = 803 at index 89 to (116 x 2080 - 160000) / 100 = 812 at index
    // 90.
    const int64_t l = yk > 89 ? (116 * FTableAt(yk) - 160000) / 100 : yk * 9033 / 1000;
    return {l, (FTableAt(xk) - FTableAt(yk)) * 1285 / 100, (FTableAt(yk) - FTableAt(zk)) * 514 / 100};
}

// Out-of-table inputs are limited: L to 100 (10000), the FInverse index to
// -6400..12560, the 8-bit X index to 0..255 and Z index to 0..278.
Color LabTableInverse(const Fields& f, int bits) {
    const int64_t a = f[1], b = f[2];
    // Each step truncates, so even white does not return exactly. {100, 0, 0} gives Y 10000 and an
    // entry of 9999, which expands to 9997; the X, Y and Z indices become 241, 255 and 277, and
    // the matrix gives (250, 255, 254).
    if (bits == 8) {
        const int64_t yv = LToYAt(Clamp(f[0], 0, 100));
        const int64_t fy = FTableAt(yv);
        // The factor 20 undoes the forward scaling of a, 500 / 10000, and the 50 used for Z undoes
        // the 200 / 10000 of b.
        const int64_t xk = Clamp(FInverseLimited(fy + 20 * a) * 242 / 10000, 0, 255);
        const int64_t yk = yv * 255 / 10000;
        const int64_t zk = Clamp(FInverseLimited(fy - 50 * b) * 278 / 10000, 0, 278);
        return {Clamp((3240479 * xk - 1537150 * yk - 498535 * zk) / 1000000, 0, 255),
                Clamp((-969256 * xk + 1875992 * yk + 41556 * zk) / 1000000, 0, 255),
                Clamp((55648 * xk - 204043 * yk + 1057311 * zk) / 1000000, 0, 255)};
    }
    const int64_t l = Clamp(f[0], 0, 10000);
    // Y is computed directly from L in hundredths, since LToYAt takes whole units. Below 89 the
    // straight line replaces the cube, as it does there.
    int64_t yv = Trunc(CubeOf(static_cast<double>(l + 1600) / 11600) * 10000);
    if (yv < 89) yv = l * 10000 / 90330;
    const int64_t fy = FTableAt(yv);
    const int64_t xv = FInverseLimited(fy + a * 100 / 1285) * 62288 / 10000;
    const int64_t ys = yv * 65535 / 10000;
    const int64_t zv = FInverseLimited(fy - b * 100 / 514) * 71352 / 10000;
    // Unlike the 8-bit form, these sums get a rounding half of 5000 before the division.
    return {Clamp((32404 * xv - 15371 * ys - 4985 * zv + 5000) / 10000, 0, 65535),
            Clamp((-9692 * xv + 18759 * ys + 415 * zv + 5000) / 10000, 0, 65535),
            Clamp((556 * xv - 2040 * ys + 10573 * zv + 5000) / 10000, 0, 65535)};
}

// ---- Packing as the buffers hold it ---------------------------------------------------

struct FieldSpec {
    int width;  // bytes, negative for a signed field
    // The range the tests draw from, not what the width can hold: a two-byte 8-bit hue runs to
    // 359.
    int64_t low;
    int64_t high;
};

// Models what is left of a value once stored: the low bits of the field, read back with its sign.
// 300 in one unsigned byte gives 44, and 200 in a signed one has its top bit set and gives 200 -
// 256 = -56.
int64_t WrapToField(int64_t value, int width) {
    const int bitsWide = 8 * std::abs(width);
    const auto mask = bitsWide == 64 ? ~uint64_t{0} : (uint64_t{1} << bitsWide) - 1;
    const uint64_t bits = static_cast<uint64_t>(value) & mask;
    if (width > 0 || !(bits >> (bitsWide - 1))) return static_cast<int64_t>(bits);
    return static_cast<int64_t>(bits) - static_cast<int64_t>(uint64_t{1} << bitsWide);
}

// Writes the fields without padding, low byte first. A negative value keeps its two's-complement
// bits: -38 in one byte is 0xDA, and hue 300 in two bytes is 0x2C 0x01. The caller provides
// PixelBytes(specs) bytes of room and a value for each spec.
void PackFields(const Fields& fields, const std::vector<FieldSpec>& specs, uint8_t* out) {
    for (size_t k = 0; k < specs.size(); ++k) {
        for (int byte = 0; byte < std::abs(specs[k].width); ++byte) {
            *out++ = static_cast<uint8_t>(static_cast<uint64_t>(fields[k]) >> (8 * byte));
        }
    }
}

// Reverses PackFields for values that fit their fields; WrapToField restores the sign.
Fields UnpackFields(const uint8_t* in, const std::vector<FieldSpec>& specs) {
    Fields fields;
    for (const FieldSpec& spec : specs) {
        uint64_t bits = 0;
        for (int byte = 0; byte < std::abs(spec.width); ++byte) bits |= static_cast<uint64_t>(*in++) << (8 * byte);
        fields.push_back(WrapToField(static_cast<int64_t>(bits), spec.width));
    }
    return fields;
}

int PixelBytes(const std::vector<FieldSpec>& specs) {
    int bytes = 0;
    for (const FieldSpec& spec : specs) bytes += std::abs(spec.width);
    return bytes;
}

// Test names from the case tables.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    // gtest wants these names non-empty, unique within a suite and made of plain letters and
    // digits, so a new case must not reuse a name of its table.
    return info.param.name;
}

// ---- The spaces under test ----------------------------------------------------------

struct SpaceCase {
    const char* name;
    // Code of the direction into the space; adding ToBgrFlag gives the way back.
    int32_t id;
    // Chooses the dispatcher, ConvertPixels8 or ConvertPixels16, and the sample type of the BGR
    // buffer.
    int bits;
    std::vector<FieldSpec> fields;  // packed layout and the range of valid values
    // The oracles return plain values, not stored ones; the tests wrap them to the field or sample
    // width where they compare with the engine.
    Fields (*forward)(Color, int);
    Color (*inverse)(const Fields&, int);
    // Largest channel error of BGR -> space -> BGR in sample units, measured
    // over every 8-bit color (16 bits: every 8-bit color x 257 and 16.7
    // million random colors). XYZ and YUV lose most: Z of white does not fit
    // its field, and the YUV inverse is not the forward's inverse.
    int64_t roundTripBound;
};

std::ostream& operator<<(std::ostream& out, const SpaceCase& space) { return out << space.name; }

// Common fields: unsigned and signed samples of 8 and 16 bits.
constexpr FieldSpec kU8{1, 0, 255};
constexpr FieldSpec kU16{2, 0, 65535};
constexpr FieldSpec kS8{-1, -128, 127};
constexpr FieldSpec kS16{-2, -32768, 32767};
constexpr FieldSpec kPercent8{1, 0, 100};
constexpr FieldSpec kPercent16{2, 0, 10000};
// Stops at 359 because the forward oracles do: the last HSV sector adds a share below 1, so at
// most 239 + 120. Two bytes are needed since 359 does not fit one.
constexpr FieldSpec kHue8{2, 0, 359};
// Four bytes in the pixel although 35999 would fit in two; the layout must agree with what
// SpacePixelSize reports.
constexpr FieldSpec kHue16{4, 0, 35999};
// The forward form gives 0 to 9000. The negative half is there to feed the inverse with angles it
// must fold back to non-negative channels.
constexpr FieldSpec kAngle{-2, -9000, 9000};

// Built once on the first call and not changed after that, so the references FindCase hands out
// stay valid for the whole run. A new space needs its layout, both oracles and a measured bound
// here, and the tests over this table then cover it.
const std::vector<SpaceCase>& AllSpaces() {
    // clang-format off
    static const std::vector<SpaceCase> spaces = {
        {"Rgb8", ColorSpaceRgb, 8, {kU8, kU8, kU8}, RgbForward, RgbInverse, 0},
        {"Rgb16", ColorSpaceRgb, 16, {kU16, kU16, kU16}, RgbForward, RgbInverse, 0},
        {"Hsv8", ColorSpaceHsv, 8, {kHue8, kPercent8, kU8}, HsvForward, HsvInverse, 8},
        {"Hsv16", ColorSpaceHsv, 16, {kHue16, kPercent16, kU16}, HsvForward, HsvInverse, 22},
        {"Hls8", ColorSpaceHls, 8, {kHue8, kU8, kPercent8}, HlsForward, HlsInverse, 7},
        {"Hls16", ColorSpaceHls, 16, {kHue16, kU16, kPercent16}, HlsForward, HlsInverse, 16},
        {"Xyz8", ColorSpaceXyz, 8, {kU8, kU8, kU8}, XyzForward, XyzInverse, 24},
        {"Xyz16", ColorSpaceXyz, 16, {kU16, kU16, kU16}, XyzForward, XyzInverse, 6150},
        {"Ycrcb8", ColorSpaceYcrcb, 8, {kU8, kS8, kS8}, YcrcbForward, YcrcbInverse, 3},
        {"Ycrcb16", ColorSpaceYcrcb, 16, {kU16, kS16, kS16}, YcrcbForward, YcrcbInverse, 4},
        {"Yuv8", ColorSpaceYuv, 8, {kU8, {-1, -112, 111}, {-2, -138, 137}}, YuvForward, YuvInverse, 24},
        {"Yuv16", ColorSpaceYuv, 16, {kU16, {-2, -28567, 28566}, {-4, -35337, 35336}}, YuvForward, YuvInverse, 5796},
        {"Lab8", ColorSpaceLab, 8, {kPercent8, kS8, kS8}, LabForward, LabInverse, 9},
        {"Lab16", ColorSpaceLab, 16, {kPercent16, kS16, kS16}, LabForward, LabInverse, 23},
        {"Cmy8", ColorSpaceCmy, 8, {kU8, kU8, kU8}, CmyForward, CmyInverse, 0},
        {"Cmy16", ColorSpaceCmy, 16, {kU16, kU16, kU16}, CmyForward, CmyInverse, 0},
        {"Cmyk8", ColorSpaceCmyk, 8, {kU8, kU8, kU8, kU8}, CmykForward, CmykInverse, 0},
        {"Cmyk16", ColorSpaceCmyk, 16, {kU16, kU16, kU16, kU16}, CmykForward, CmykInverse, 0},
        {"LabTable8", ColorSpaceLabTable, 8, {kPercent8, kS8, kS8}, LabTableForward, LabTableInverse, 11},
        {"LabTable16", ColorSpaceLabTable, 16, {kPercent16, kS16, kS16}, LabTableForward, LabTableInverse, 226},
        {"Spherical8", ColorSpaceSpherical, 8, {{2, 0, 443}, kAngle, kAngle}, SphericalForward, SphericalInverse, 18},
        {"Spherical16", ColorSpaceSpherical, 16, {{4, 0, 113509}, kAngle, kAngle}, SphericalForward, SphericalInverse,
         345},
    };
    // clang-format on
    return spaces;
}

const SpaceCase& FindCase(int32_t id, int bits) {
    for (const SpaceCase& space : AllSpaces()) {
        if (space.id == id && space.bits == bits) return space;
    }
    // A missing pair is a mistake in a test's own table, and there is no case to refer to, so the
    // run stops here.
    std::abort();
}

// ---- Running the engine -----------------------------------------------------------------

// Converts colors into the space through the public dispatcher.
std::vector<Fields> EngineForward(const SpaceCase& space, const std::vector<Color>& colors, const LabTables* tables) {
    const auto count = static_cast<int32_t>(colors.size());
    std::vector<uint8_t> packed(static_cast<size_t>(PixelBytes(space.fields)) * colors.size());
    int32_t status;
    if (space.bits == 8) {
        std::vector<uint8_t> bgr;
        // The engine reads blue first. The casts keep the low bits, so colors must already lie
        // within the sample range.
        for (const Color& c : colors) bgr.insert(bgr.end(), {uint8_t(c.blue), uint8_t(c.green), uint8_t(c.red)});
        status = ConvertPixels8(space.id, 0, count, bgr.data(), packed.data(), tables);
    } else {
        std::vector<uint16_t> bgr;
        for (const Color& c : colors) bgr.insert(bgr.end(), {uint16_t(c.blue), uint16_t(c.green), uint16_t(c.red)});
        status = ConvertPixels16(space.id, 0, count, bgr.data(), packed.data(), tables);
    }
    // An EXPECT and not an ASSERT, because gtest's fatal checks can leave only a function that
    // returns void.
    EXPECT_EQ(status, StatusSuccess);
    std::vector<Fields> out;
    for (size_t i = 0; i < colors.size(); ++i) {
        out.push_back(UnpackFields(packed.data() + i * static_cast<size_t>(PixelBytes(space.fields)), space.fields));
    }
    return out;
}

// Converts packed space pixels back to colors through the public dispatcher.
std::vector<Color> EngineInverse(const SpaceCase& space, const std::vector<Fields>& pixels, const LabTables* tables) {
    const auto count = static_cast<int32_t>(pixels.size());
    const auto bytes = static_cast<size_t>(PixelBytes(space.fields));
    std::vector<uint8_t> packed(bytes * pixels.size());
    // Space pixels follow each other without gaps, so pixel i starts at i x bytes.
    for (size_t i = 0; i < pixels.size(); ++i) PackFields(pixels[i], space.fields, packed.data() + i * bytes);
    std::vector<Color> out;
    if (space.bits == 8) {
        // Filled with a pattern and not zeros, so that a sample the engine failed to write is not
        // mistaken for a correct black.
        std::vector<uint8_t> bgr(3 * pixels.size(), 0xA5);
        EXPECT_EQ(ConvertPixels8(space.id + ToBgrFlag, 0, count, bgr.data(), packed.data(), tables), StatusSuccess);
        for (size_t i = 0; i < pixels.size(); ++i) out.push_back({bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]});
    } else {
        std::vector<uint16_t> bgr(3 * pixels.size(), 0xA5A5);
        EXPECT_EQ(ConvertPixels16(space.id + ToBgrFlag, 0, count, bgr.data(), packed.data(), tables), StatusSuccess);
        for (size_t i = 0; i < pixels.size(); ++i) out.push_back({bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]});
    }
    return out;
}

// Black, white, grays, primaries, secondaries and a few ordinary colors on
// the sample scale, and at 16 bits some that are not multiples of 257.
std::vector<Color> NamedColors(int bits) {
    const std::vector<Color> base = {{0, 0, 0},       {255, 255, 255}, {1, 1, 1},     {64, 64, 64},   {127, 127, 127},
                                     {128, 128, 128}, {254, 254, 254}, {255, 0, 0},   {0, 255, 0},    {0, 0, 255},
                                     {255, 255, 0},   {0, 255, 255},   {255, 0, 255}, {200, 100, 50}, {12, 200, 180},
                                     {90, 30, 240},   {255, 128, 0},   {1, 2, 3},     {255, 1, 1},    {217, 232, 0},
                                     {128, 64, 192},  {250, 250, 249}, {5, 0, 0},     {0, 3, 250}};
    std::vector<Color> colors;
    // 255 x 257 = 65535, so the factor carries the whole 8-bit scale onto the 16-bit one, white
    // included.
    const int64_t scale = bits == 8 ? 1 : 257;
    for (const Color& c : base) colors.push_back({c.red * scale, c.green * scale, c.blue * scale});
    if (bits == 16) {
        colors.insert(colors.end(), {{65535, 1, 1},
                                     {32768, 32767, 0},
                                     {1000, 50000, 20000},
                                     {65534, 65535, 65533},
                                     {7, 65535, 3},
                                     {40000, 40000, 40001}});
    }
    return colors;
}

// The seed is fixed so that a failure can be repeated. The generator's sequence is set by the C++
// standard but the distribution's is not, so another standard library may draw other colors. The
// braces evaluate left to right: red, then green, then blue.
std::vector<Color> RandomColors(int bits, size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> sample(0, FullScale(bits));
    std::vector<Color> colors;
    for (size_t i = 0; i < count; ++i) colors.push_back({sample(random), sample(random), sample(random)});
    return colors;
}

// The 17-step cube (0, 16, ..., 240, 255 on the 8-bit scale) and random colors.
std::vector<Color> RoundTripColors(int bits) {
    std::vector<int64_t> steps;
    for (int64_t v = 0; v < 256; v += 16) steps.push_back(v);
    // Added by hand because the steps of 16 end at 240 and would miss the full-scale faces of the
    // cube.
    steps.push_back(255);
    const int64_t scale = bits == 8 ? 1 : 257;
    std::vector<Color> colors;
    for (int64_t r : steps) {
        for (int64_t g : steps) {
            for (int64_t b : steps) colors.push_back({r * scale, g * scale, b * scale});
        }
    }
    // Together with the 17 x 17 x 17 = 4913 cube colors this makes 9009.
    const std::vector<Color> random = RandomColors(bits, 4096, 17);
    colors.insert(colors.end(), random.begin(), random.end());
    return colors;
}

// Each test gets its own tables. If creating them fails, the fatal check in SetUp keeps gtest from
// running the test body. The tables are passed for every space, though the other spaces do without
// them.
class ClrSpcSpaceTest : public ::testing::TestWithParam<SpaceCase> {
  protected:
    void SetUp() override { ASSERT_EQ(tables_.Create(), StatusSuccess); }
    px::ScopedLabTables tables_;
};

TEST_P(ClrSpcSpaceTest, ForwardMatchesOracle) {
    const SpaceCase& space = GetParam();
    std::vector<Color> colors = NamedColors(space.bits);
    const std::vector<Color> random = RandomColors(space.bits, 500, 3);
    colors.insert(colors.end(), random.begin(), random.end());
    const std::vector<Fields> have = EngineForward(space, colors, tables_.get());
    for (size_t i = 0; i < colors.size(); ++i) {
        Fields want = space.forward(colors[i], space.bits);
        // The buffer can hold no more than the field's bits, so the oracle's value is cut the same
        // way before the exact comparison.
        for (size_t k = 0; k < want.size(); ++k) want[k] = WrapToField(want[k], space.fields[k].width);
        EXPECT_EQ(have[i], want) << colors[i] << ": have " << Describe(have[i]) << ", want " << Describe(want);
    }
}

// Feeds the engine's inverse with pixels made without the engine, so a mistake in its forward form
// cannot hide one here.
TEST_P(ClrSpcSpaceTest, InverseMatchesOracle) {
    const SpaceCase& space = GetParam();
    // What the forward conversion gives for the named colors, and random
    // values from the whole valid range of every field.
    std::vector<Fields> pixels;
    // The oracle's pixels must fit their fields: PackFields stores the low bits, while the inverse
    // oracle below receives the value uncut.
    for (const Color& c : NamedColors(space.bits)) pixels.push_back(space.forward(c, space.bits));
    std::mt19937 random(11);
    for (int i = 0; i < 2000; ++i) {
        Fields pixel;
        // The fields are drawn independently, so many of these pixels belong to no color at all.
        // They reach the limits and the wrapping that pixels made from real colors would seldom
        // touch.
        for (const FieldSpec& spec : space.fields) {
            pixel.push_back(std::uniform_int_distribution<int64_t>(spec.low, spec.high)(random));
        }
        pixels.push_back(pixel);
    }
    const std::vector<Color> have = EngineInverse(space, pixels, tables_.get());
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Color oracle = space.inverse(pixels[i], space.bits);
        const int width = space.bits / 8;  // stored samples keep their low bits
        const Color want{WrapToField(oracle.red, width), WrapToField(oracle.green, width),
                         WrapToField(oracle.blue, width)};
        EXPECT_EQ(have[i], want) << Describe(pixels[i]);
    }
}

TEST_P(ClrSpcSpaceTest, RoundTripStaysWithinBound) {
    const SpaceCase& space = GetParam();
    const std::vector<Color> colors = RoundTripColors(space.bits);
    // Both directions run in the engine and no oracle takes part, so the bound speaks for the
    // engine's own pair of converters.
    const std::vector<Color> back = EngineInverse(space, EngineForward(space, colors, tables_.get()), tables_.get());
    int64_t worst = 0;
    Color worstColor{};
    for (size_t i = 0; i < colors.size(); ++i) {
        const int64_t error =
            std::max({std::abs(colors[i].red - back[i].red), std::abs(colors[i].green - back[i].green),
                      std::abs(colors[i].blue - back[i].blue)});
        // The strict comparison keeps the first of equally bad colors, and worstColor then always
        // names a color of the list when the check below fails.
        if (error > worst) {
            worst = error;
            worstColor = colors[i];
        }
    }
    EXPECT_LE(worst, space.roundTripBound)
        << "worst " << worstColor << " comes back as "
        << back[static_cast<size_t>(std::find(colors.begin(), colors.end(), worstColor) - colors.begin())];
}

TEST_P(ClrSpcSpaceTest, SpacePixelSizeMatchesLayout) {
    const SpaceCase& space = GetParam();
    // The key is the space number at 8 bits and the number plus 128 at 16 bits, from (16 - 8) x
    // 16. Yuv16, for example, must report 2 + 2 + 4 = 8 bytes.
    EXPECT_EQ(SpacePixelSize((space.bits - 8) * 16 + space.id), PixelBytes(space.fields));
}

// Converting pixels 2 and 3 of 5 touches those pixels only, both buffers
// addressed from their start.
TEST_P(ClrSpcSpaceTest, ConvertsOnlyTheGivenPixels) {
    const SpaceCase& space = GetParam();
    const int bytes = PixelBytes(space.fields);
    // Five pixels on each side: five packed ones here and 5 x 3 = 15 samples in each BGR buffer.
    // The fill values mark what must stay untouched.
    std::vector<uint8_t> packed(5 * static_cast<size_t>(bytes), 0x5A);
    std::vector<uint16_t> wide(15, 0x1234);
    std::vector<uint8_t> narrow(15, 0x34);
    // The end is exclusive, so 2 to 4 means two pixels, and the buffers are passed from their
    // start without an offset.
    const auto run = [&](int32_t code) {
        return space.bits == 8 ? ConvertPixels8(code, 2, 4, narrow.data(), packed.data(), tables_.get())
                               : ConvertPixels16(code, 2, 4, wide.data(), packed.data(), tables_.get());
    };
    ASSERT_EQ(run(space.id), StatusSuccess);
    for (size_t i = 0; i < packed.size(); ++i) {
        const bool inside = i >= 2 * static_cast<size_t>(bytes) && i < 4 * static_cast<size_t>(bytes);
        if (!inside) {
            EXPECT_EQ(packed[i], 0x5A) << "space byte " << i;
        }
    }
    // Runs on the pixels the first call has just written, so the order of the two calls matters.
    ASSERT_EQ(run(space.id + ToBgrFlag), StatusSuccess);
    for (size_t i = 0; i < 15; ++i) {
        // Samples 6 to 11 are the two converted pixels. They may come back slightly changed, so
        // nothing is asked of them here.
        if (i >= 6 && i < 12) continue;
        EXPECT_EQ(space.bits == 8 ? narrow[i] : wide[i], space.bits == 8 ? 0x34 : 0x1234) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Spaces, ClrSpcSpaceTest, ::testing::ValuesIn(AllSpaces()), CaseName<SpaceCase>);

// ---- Hand-derived values ----------------------------------------------------------------

// A color and its space pixel, derived by hand; each case checks one direction.
struct HandCase {
    const char* name;
    int32_t id;
    int bits;
    // When true, color is the input and pixel the expected result; when false, the other way
    // around.
    bool toSpace;
    Color color;
    Fields pixel;
};

// The two helpers take the input before the expected value, so the rows of the table read in the
// direction they test.
HandCase Forward(const char* name, int32_t id, int bits, Color color, Fields pixel) {
    return {name, id, bits, true, color, std::move(pixel)};
}
HandCase Inverse(const char* name, int32_t id, int bits, Fields pixel, Color color) {
    return {name, id, bits, false, color, std::move(pixel)};
}

class ClrSpcHandTest : public ::testing::TestWithParam<HandCase> {};

// Compares the engine with numbers worked out by hand, which would reveal a mistake that oracle
// and engine share. The SpaceCase is used here for its layout, id and depth; its oracles are not
// called.
TEST_P(ClrSpcHandTest, GivesTheDerivedValues) {
    const HandCase& c = GetParam();
    px::ScopedLabTables tables;
    ASSERT_EQ(tables.Create(), StatusSuccess);
    const SpaceCase& space = FindCase(c.id, c.bits);
    if (c.toSpace) {
        const Fields have = EngineForward(space, {c.color}, tables.get())[0];
        EXPECT_EQ(have, c.pixel) << c.color << ": have " << Describe(have) << ", want " << Describe(c.pixel);
    } else {
        EXPECT_EQ(EngineInverse(space, {c.pixel}, tables.get())[0], c.color) << Describe(c.pixel);
    }
}

// Pixel values follow the order of the space's fields: HSV lists hue, saturation, value, but HLS
// hue, lightness, saturation. Colors are always red, green, blue.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClrSpcHandTest,
    ::testing::Values(Forward("HsvRed", ColorSpaceHsv, 8, {255, 0, 0}, {0, 100, 255}),
                      Forward("HsvGreen", ColorSpaceHsv, 8, {0, 255, 0}, {120, 100, 255}),
                      Forward("HsvBlue", ColorSpaceHsv, 8, {0, 0, 255}, {240, 100, 255}),
                      Forward("HsvYellow", ColorSpaceHsv, 8, {255, 255, 0}, {60, 100, 255}),
                      Forward("HsvCyan", ColorSpaceHsv, 8, {0, 255, 255}, {180, 100, 255}),
                      Forward("HsvMagenta", ColorSpaceHsv, 8, {255, 0, 255}, {300, 100, 255}),
                      Forward("HsvGray", ColorSpaceHsv, 8, {128, 128, 128}, {0, 0, 128}),
                      // low = blue 50: H = 120 x 50 / (50 + 150), S = 100 x 150 / 200.
                      Forward("HsvOrange", ColorSpaceHsv, 8, {200, 100, 50}, {30, 75, 200}),
                      Forward("HsvBlue16", ColorSpaceHsv, 16, {0, 0, 65535}, {24000, 10000, 65535}),
                      Forward("HsvOrange16", ColorSpaceHsv, 16, {51400, 25700, 12850}, {3000, 7500, 51400}),
                      Forward("HlsRed", ColorSpaceHls, 8, {255, 0, 0}, {0, 127, 100}),
                      Forward("HlsBlue", ColorSpaceHls, 8, {0, 0, 255}, {240, 127, 100}),
                      Forward("HlsCyan", ColorSpaceHls, 8, {0, 255, 255}, {180, 127, 100}),
                      Forward("HlsMagenta", ColorSpaceHls, 8, {255, 0, 255}, {300, 127, 100}),
                      Forward("HlsWhite", ColorSpaceHls, 8, {255, 255, 255}, {0, 255, 0}),
                      // L = (200 + 50) / 2 = 125, S = 100 x 150 / 250, H = 60 x 50 / 150.
                      Forward("HlsOrange", ColorSpaceHls, 8, {200, 100, 50}, {20, 125, 60}),
                      // max + min = 256: L = 128 still takes the lower form, 25400 / 256.
                      Forward("HlsLightness128", ColorSpaceHls, 8, {255, 1, 1}, {0, 128, 99}),
                      // L = 32768 takes the upper form: 10000 x 65534 / (131070 - 65536).
                      Forward("HlsLightness32768", ColorSpaceHls, 16, {65535, 1, 1}, {0, 32768, 10000}),
                      Forward("XyzWhite", ColorSpaceXyz, 8, {255, 255, 255}, {242, 255, 255}),
                      Forward("XyzRed", ColorSpaceXyz, 8, {255, 0, 0}, {105, 54, 5}),
                      Forward("YcrcbWhite", ColorSpaceYcrcb, 8, {255, 255, 255}, {255, 0, 0}),
                      Forward("YcrcbBlack", ColorSpaceYcrcb, 8, {0, 0, 0}, {0, 0, 0}),
                      // Cb = 256 x 50000 / 100000 = 128, limited to 127.
                      Forward("YcrcbBlue", ColorSpaceYcrcb, 8, {0, 0, 255}, {29, -20, 127}),
                      Forward("YcrcbRed", ColorSpaceYcrcb, 8, {255, 0, 0}, {76, 127, -42}),
                      Forward("YuvWhite", ColorSpaceYuv, 8, {255, 255, 255}, {255, 0, 0}),
                      Forward("YuvBlue", ColorSpaceYuv, 8, {0, 0, 255}, {29, 111, -23}),
                      Forward("YuvRed", ColorSpaceYuv, 8, {255, 0, 0}, {76, -38, 137}),
                      Forward("LabWhite", ColorSpaceLab, 8, {255, 255, 255}, {100, 0, 0}),
                      Forward("LabBlack", ColorSpaceLab, 8, {0, 0, 0}, {0, 0, 0}),
                      Forward("LabTableWhite", ColorSpaceLabTable, 8, {255, 255, 255}, {100, 0, 0}),
                      Forward("LabTableBlack", ColorSpaceLabTable, 8, {0, 0, 0}, {0, 0, 0}),
                      Forward("CmyOrange", ColorSpaceCmy, 8, {200, 100, 50}, {55, 155, 205}),
                      Forward("CmykOrange", ColorSpaceCmyk, 8, {200, 100, 50}, {0, 100, 150, 55}),
                      Forward("RgbOrange", ColorSpaceRgb, 8, {200, 100, 50}, {200, 100, 50}),
                      Forward("SphericalBlack", ColorSpaceSpherical, 8, {0, 0, 0}, {0, 0, 0}),
                      Forward("SphericalBlue", ColorSpaceSpherical, 8, {0, 0, 255}, {255, 0, 0}),
                      Forward("SphericalRed", ColorSpaceSpherical, 8, {255, 0, 0}, {255, 9000, 0}),
                      Forward("SphericalGreen", ColorSpaceSpherical, 8, {0, 255, 0}, {255, 9000, 9000}),
                      // |(100, 100, 100)| = 173.2; A = acos(1 / sqrt 3) = 54.73 degrees, B = 45.
                      Forward("SphericalGray", ColorSpaceSpherical, 8, {100, 100, 100}, {173, 5473, 4500}),
                      // No green: R / (r sin A) rounds a hair above 1 and is taken as 1, so
                      // angle B is 0; A = atan(1 / 5) = 11.3099 degrees, |RGB| = 5.099.
                      Forward("SphericalNoGreen", ColorSpaceSpherical, 8, {1, 0, 5}, {5, 1130, 0}),
                      // sqrt(3) x 65535 + 1/2 = 113510.45, limited to 113509.
                      Forward("SphericalWhite16", ColorSpaceSpherical, 16, {65535, 65535, 65535}, {113509, 5473, 4500}),
                      // m = 200 x 25 / 100 = 50, G = 50 + 150 x 30 / 90.
                      Inverse("HsvOrangeBack", ColorSpaceHsv, 8, {30, 75, 200}, {200, 100, 50}),
                      // L = 128 is the lower form: m2 = 128 x 199 / 100 = 254, m1 = 2.
                      Inverse("HlsLightness128Back", ColorSpaceHls, 8, {0, 128, 99}, {254, 2, 2}),
                      // m2 = 128 x 200 / 100 = 256 is limited to 255 (a byte would wrap it to 0).
                      Inverse("HlsFullSaturationAt128Back", ColorSpaceHls, 8, {0, 128, 100}, {255, 1, 1}),
                      Inverse("HlsBlueBack", ColorSpaceHls, 8, {240, 127, 100}, {0, 0, 254}),
                      // Upper form: m2 = 32768 + 32767 - 16384 = 49151, m1 = 16385.
                      Inverse("HlsLightness32768Back", ColorSpaceHls, 16, {0, 32768, 5000}, {49151, 16385, 16385}),
                      // Lower form: m2 = 15000 x 32767 / 10000 = 49150, m1 = 16384.
                      Inverse("HlsLightness32767Back", ColorSpaceHls, 16, {0, 32767, 5000}, {49150, 16384, 16384}),
                      Inverse("XyzRedBack", ColorSpaceXyz, 8, {105, 54, 5}, {255, 0, 0}),
                      Inverse("YcrcbWhiteBack", ColorSpaceYcrcb, 8, {255, 0, 0}, {255, 255, 255}),
                      Inverse("YcrcbBlueBack", ColorSpaceYcrcb, 8, {29, -20, 127}, {0, 0, 254}),
                      // B = 76 + floor(-77.7), G = 76 + floor(-64.2), R = 76 + floor(155.6).
                      Inverse("YuvRedBack", ColorSpaceYuv, 8, {76, -38, 137}, {231, 11, 0}),
                      Inverse("CmykOrangeBack", ColorSpaceCmyk, 8, {0, 100, 150, 55}, {200, 100, 50}),
                      // 255 - 200 - 100 wraps in the byte: no limits.
                      Inverse("CmykWrapsBack", ColorSpaceCmyk, 8, {200, 0, 0, 100}, {211, 155, 155}),
                      // Angle B 9000: red 0, blue = 173 cos(54.73) = 100, green = sqrt(173^2 - 100^2).
                      Inverse("SphericalTintedBack", ColorSpaceSpherical, 8, {173, 5473, 9000}, {0, 141, 100}),
                      // Angle A 8000 and -8000: the same blue (cos 80 x 200 = 34.7); red
                      // |196.96 + 1/2| and |-196.96 + 1/2|; green from what is left.
                      Inverse("SphericalAngle8000Back", ColorSpaceSpherical, 8, {200, 8000, 0}, {197, 0, 35}),
                      Inverse("SphericalAngleMinus8000Back", ColorSpaceSpherical, 8, {200, -8000, 0}, {196, 18, 35})),
    CaseName<HandCase>);

// ---- Grays ----------------------------------------------------------------------------------

std::vector<Color> Grays(int bits) {
    std::vector<Color> grays;
    if (bits == 8) {
        for (int64_t v = 0; v < 256; ++v) grays.push_back({v, v, v});
    } else {
        // 65535 = 257 x 255, so the steps land on full white.
        for (int64_t v = 0; v <= 65535; v += 255) grays.push_back({v, v, v});
        // 32767 and 32768 lie on the two sides of the HLS lightness split, and the others sit at
        // or next to the ends of the scale.
        for (int64_t v : {1, 32767, 32768, 65534, 65535}) grays.push_back({v, v, v});
    }
    return grays;
}

class ClrSpcGrayTest : public ::testing::TestWithParam<SpaceCase> {};

// Gray has hue 0 and saturation 0 and comes back exactly.
TEST_P(ClrSpcGrayTest, GrayHasNoHueAndComesBackExactly) {
    const SpaceCase& space = GetParam();
    const std::vector<Color> grays = Grays(space.bits);
    // The hue spaces need no tables, so null is passed in both directions.
    const std::vector<Fields> converted = EngineForward(space, grays, nullptr);
    const size_t saturationField = space.id == ColorSpaceHsv ? 1 : 2;
    for (size_t i = 0; i < grays.size(); ++i) {
        EXPECT_EQ(converted[i][0], 0) << grays[i];
        EXPECT_EQ(converted[i][saturationField], 0) << grays[i];
    }
    // Exact because nothing is lost on the way: value is v itself, lightness is (v + v) / 2 = v,
    // and saturation 0 makes the inverse copy it to all three channels.
    EXPECT_EQ(EngineInverse(space, converted, nullptr), grays);
}

INSTANTIATE_TEST_SUITE_P(HueSpaces, ClrSpcGrayTest,
                         ::testing::Values(FindCase(ColorSpaceHsv, 8), FindCase(ColorSpaceHsv, 16),
                                           FindCase(ColorSpaceHls, 8), FindCase(ColorSpaceHls, 16)),
                         CaseName<SpaceCase>);

// Every 8-bit gray has a = b = 0 in both L*a*b* forms.
TEST(ClrSpcLab, EveryGrayHasNoColor) {
    px::ScopedLabTables tables;
    ASSERT_EQ(tables.Create(), StatusSuccess);
    // The forms reach 0 in different ways. In floating point the three ratios of a gray agree up
    // to rounding, and truncation removes the remainder. In the table form the indices may differ
    // slightly, but table differences from -29 to 9 give a = 0 and those from -74 to 24 give b =
    // 0.
    for (int32_t id : {ColorSpaceLab, ColorSpaceLabTable}) {
        const std::vector<Color> grays = Grays(8);
        const std::vector<Fields> lab = EngineForward(FindCase(id, 8), grays, tables.get());
        for (size_t i = 0; i < grays.size(); ++i) {
            EXPECT_EQ(lab[i][1], 0) << "space " << id << " " << grays[i];
            EXPECT_EQ(lab[i][2], 0) << "space " << id << " " << grays[i];
        }
    }
}

// ---- Table-driven against floating-point L*a*b* ---------------------------------------------

struct LabBoundCase {
    const char* name;
    int bits;
    int64_t maxL;  // largest differences measured over every 8-bit color (x 257)
    // In the units of the stored field. At 16 bits a and b have 257 steps to a unit, so a bound of
    // 95 is about 0.37 of a unit, and 9 steps of L are 0.09.
    int64_t maxA;
    int64_t maxB;
};

class ClrSpcLabTableBoundTest : public ::testing::TestWithParam<LabBoundCase> {};

// Compares two engine results with each other, without an oracle. The floating-point form is
// called with null tables, which it does not need.
TEST_P(ClrSpcLabTableBoundTest, TableFormStaysNearFloatingPoint) {
    const LabBoundCase& c = GetParam();
    px::ScopedLabTables tables;
    ASSERT_EQ(tables.Create(), StatusSuccess);
    const std::vector<Color> colors = RoundTripColors(c.bits);
    const std::vector<Fields> table = EngineForward(FindCase(ColorSpaceLabTable, c.bits), colors, tables.get());
    const std::vector<Fields> floating = EngineForward(FindCase(ColorSpaceLab, c.bits), colors, nullptr);
    for (size_t i = 0; i < colors.size(); ++i) {
        EXPECT_LE(std::abs(table[i][0] - floating[i][0]), c.maxL) << colors[i];
        EXPECT_LE(std::abs(table[i][1] - floating[i][1]), c.maxA) << colors[i];
        EXPECT_LE(std::abs(table[i][2] - floating[i][2]), c.maxB) << colors[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, ClrSpcLabTableBoundTest,
                         ::testing::Values(LabBoundCase{"Bits8", 8, 1, 1, 1}, LabBoundCase{"Bits16", 16, 9, 95, 45}),
                         CaseName<LabBoundCase>);

// ---- The tables themselves ------------------------------------------------------------------

TEST(ClrSpcLabTables, HoldTheDerivedEntries) {
    px::ScopedLabTables owner;
    ASSERT_EQ(owner.Create(), StatusSuccess);
    // The tables are indexed from a zero point inside their blocks, so FInverse and the difference
    // tables accept negative indices down to the first entries checked below.
    const LabTables& t = *owner.get();
    EXPECT_EQ(t.FTable[0], 1379);
    EXPECT_EQ(t.FTable[88], 2064);     // 7.787 x 88 + 1379 = 2064.3
    EXPECT_EQ(t.FTable[89], 2072);     // 1000 x 8.9^0.333333 = 2072.4
    EXPECT_EQ(t.FTable[10000], 9999);  // the exponent stays under 1/3
    EXPECT_EQ(t.YToL[10000], 100);     // (116 x 9999 - 155000) / 10000 = 100.49
    EXPECT_EQ(t.YToL[0], 0);
    EXPECT_EQ(t.LToY[0], 0);    // 26 from the cube is below 89: 0 x 100000 / 9033
    EXPECT_EQ(t.LToY[8], 88);   // linear: 800000 / 9033 = 88.6
    EXPECT_EQ(t.LToY[9], 100);  // (25 / 116)^3 x 10000 = 100.1
    EXPECT_EQ(t.LToY[100], 10000);
    EXPECT_EQ(t.LToY[101], 0);  // beyond L 100 nothing is filled
    EXPECT_EQ(t.FInverse[10000], 10000);
    EXPECT_EQ(t.FInverse[5000], 1250);
    EXPECT_EQ(t.FInverse[-6400], -999);          // (-0.64 - 0.137931) x 10000 / 7.787 = -999.01
    EXPECT_EQ(t.FInverse[12560], 19813);         // 1.256^3 x 10000 = 19813.5
    EXPECT_EQ(t.AFromDifference[-10000], -499);  // (-5000000 + 5000) / 10000
    EXPECT_EQ(t.AFromDifference[9], 0);
    EXPECT_EQ(t.AFromDifference[10], 1);
    EXPECT_EQ(t.AFromDifference[-29], 0);  // truncated toward zero
    EXPECT_EQ(t.AFromDifference[-30], -1);
    EXPECT_EQ(t.BFromDifference[25], 1);
    EXPECT_EQ(t.BFromDifference[-75], -1);
    // The matrix tables hold ready products of an index and its weight in millionths. The Z tables
    // go up to 278, the highest Z index the 8-bit inverse can form, since LabTableInverse limits
    // it there.
    EXPECT_EQ(t.xFromRed[255], 255 * 412453);
    EXPECT_EQ(t.greenFromX[2], 2 * -969256);
    EXPECT_EQ(t.blueFromZ[278], 278 * 1057311);
}

// Inputs no forward conversion gives (L above 100, b far negative) are read
// with their table indices limited; ASan would see any read outside.
TEST(ClrSpcLabTables, InverseLimitsIndicesToTheTables) {
    px::ScopedLabTables tables;
    ASSERT_EQ(tables.Create(), StatusSuccess);
    std::vector<Fields> pixels;
    // Covers every value the one-byte L field can hold, not just 0 to 100.
    for (int64_t l = 0; l < 256; ++l) {
        // Steps of 5 from -128 land on 127 after 51 steps, so both ends of the signed byte are
        // covered.
        for (int64_t a = -128; a < 128; a += 5) {
            for (int64_t b = -128; b < 128; b += 5) pixels.push_back({l, a, b});
        }
    }
    for (int64_t a : {-128, 127}) {
        for (int64_t b : {-128, 127}) pixels.push_back({255, a, b});
    }
    const SpaceCase& space = FindCase(ColorSpaceLabTable, 8);
    const std::vector<Color> have = EngineInverse(space, pixels, tables.get());
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Stops at the first mismatch; with almost 700000 pixels, a systematic error would
        // otherwise flood the output.
        ASSERT_EQ(have[i], LabTableInverse(pixels[i], 8)) << Describe(pixels[i]);
    }
    // L beyond 100 reads as 100.
    EXPECT_EQ(EngineInverse(space, {{255, 40, -60}}, tables.get()),
              EngineInverse(space, {{100, 40, -60}}, tables.get()));

    const SpaceCase& deep = FindCase(ColorSpaceLabTable, 16);
    std::vector<Fields> deepPixels;
    // 10000 is the last L taken as it is; 10001 and 65535 must read like it. With b = -32768 the Z
    // index would be 9999 + 6375 = 16374, well past the table's end at 12560.
    for (int64_t l : {0, 5000, 10000, 10001, 65535}) {
        for (int64_t a : {-32768, -1, 0, 32767}) {
            for (int64_t b : {-32768, 0, 32767}) deepPixels.push_back({l, a, b});
        }
    }
    const std::vector<Color> deepHave = EngineInverse(deep, deepPixels, tables.get());
    for (size_t i = 0; i < deepPixels.size(); ++i) {
        EXPECT_EQ(deepHave[i], LabTableInverse(deepPixels[i], 16)) << Describe(deepPixels[i]);
    }
}

// The order inside the callback matters: the record is filled, the failure armed, and then the
// tables are created. FreeLabTables runs whatever the status was, so a failed CreateLabTables must
// leave a record it can work on; a pointer still holding the fill bytes would be freed as if it
// were real.
TEST(ClrSpcLabTables, EveryFailedAllocationIsReportedAndFreed) {
    px::test::ExpectAllocationFailures([](const std::function<void()>& arm) {
        LabTables tables;
        std::fill_n(reinterpret_cast<unsigned char*>(&tables), sizeof tables, 0xCD);  // the record starts as garbage
        arm();
        const int32_t status = CreateLabTables(&tables);
        FreeLabTables(&tables);
        return status;
    });
}

TEST(ClrSpcLabTables, FreeingClearsTheRecordAndAcceptsNull) {
    LabTables tables{};
    ASSERT_EQ(CreateLabTables(&tables), StatusSuccess);
    FreeLabTables(&tables);
    // The cleared pointers are what lets the second call below find nothing to free.
    EXPECT_EQ(tables.FTable, nullptr);
    EXPECT_EQ(tables.FInverse, nullptr);
    FreeLabTables(&tables);  // a second time frees nothing
    FreeLabTables(nullptr);
    EXPECT_EQ(px::testing::LiveTrackedBlocks(), 0);
    EXPECT_EQ(CreateLabTables(nullptr), StatusInvalidParameter);
}

// ---- Dispatcher checks ----------------------------------------------------------------------

struct DispatchCase {
    const char* name;
    int32_t code;
    bool nullBgr;
    bool nullSpace;
    bool nullTables;
    // The range runs from first up to but not including end.
    int32_t first;
    int32_t end;
    // One expectation for both depths: the 8-bit and 16-bit dispatchers must check their arguments
    // alike.
    int32_t want;
};

class ClrSpcDispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(ClrSpcDispatchTest, ChecksArgumentsBeforeConverting) {
    const DispatchCase& c = GetParam();
    px::ScopedLabTables tables;
    ASSERT_EQ(tables.Create(), StatusSuccess);
    for (int bits : {8, 16}) {
        // Room for four pixels, the longest range in the table: 4 x 3 samples here, and 32 bytes
        // on the space side for the widest pixel, 8 bytes at 16 bits.
        std::vector<uint8_t> narrow(12, 0x77);
        std::vector<uint16_t> wide(12, 0x7777);
        std::vector<uint8_t> space(32, 0x66);
        uint8_t* narrowBgr = c.nullBgr ? nullptr : narrow.data();
        uint16_t* wideBgr = c.nullBgr ? nullptr : wide.data();
        void* spaceBuffer = c.nullSpace ? nullptr : space.data();
        const LabTables* labTables = c.nullTables ? nullptr : tables.get();
        const int32_t status = bits == 8 ? ConvertPixels8(c.code, c.first, c.end, narrowBgr, spaceBuffer, labTables)
                                         : ConvertPixels16(c.code, c.first, c.end, wideBgr, spaceBuffer, labTables);
        EXPECT_EQ(status, c.want) << bits << " bits";
        // A refused call and an empty range must both leave the buffers alone. After a successful
        // conversion the contents are not compared here; the tests above do that.
        if (c.want != StatusSuccess || c.first >= c.end) {
            EXPECT_EQ(narrow, std::vector<uint8_t>(12, 0x77));
            EXPECT_EQ(wide, std::vector<uint16_t>(12, 0x7777));
            EXPECT_EQ(space, std::vector<uint8_t>(32, 0x66)) << bits << " bits";
        }
    }
}

// An empty or reversed range is a success that does nothing, while a negative start is refused.
// Spaces without tables accept null tables, but both directions of the table form refuse them.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ClrSpcDispatchTest,
    ::testing::Values(
        DispatchCase{"Forward", ColorSpaceHsv, false, false, true, 0, 4, StatusSuccess},
        DispatchCase{"Inverse", ColorSpaceHsv + ToBgrFlag, false, false, true, 0, 4, StatusSuccess},
        DispatchCase{"LastInverse", ColorSpaceSpherical + ToBgrFlag, false, false, true, 0, 4, StatusSuccess},
        DispatchCase{"EmptyRange", ColorSpaceRgb, false, false, true, 3, 3, StatusSuccess},
        DispatchCase{"ReversedRange", ColorSpaceRgb, false, false, true, 3, 1, StatusSuccess},
        DispatchCase{"Code11", 11, false, false, false, 0, 4, StatusInvalidParameter},
        DispatchCase{"Code12", 12, false, false, false, 0, 4, StatusInvalidParameter},
        DispatchCase{"Code13", 13, false, false, false, 0, 4, StatusInvalidParameter},
        DispatchCase{"Code14", 14, false, false, false, 0, 4, StatusInvalidParameter},
        DispatchCase{"Code15", 15, false, false, false, 0, 4, StatusInvalidParameter},
        DispatchCase{"Code27", 27, false, false, false, 0, 4, StatusInvalidParameter},
        DispatchCase{"CodeNegative", -1, false, false, false, 0, 4, StatusInvalidParameter},
        DispatchCase{"CodeLarge", 1 << 20, false, false, false, 0, 4, StatusInvalidParameter},
        DispatchCase{"NullBgr", ColorSpaceRgb, true, false, false, 0, 4, StatusInvalidParameter},
        DispatchCase{"NullSpace", ColorSpaceRgb, false, true, false, 0, 4, StatusInvalidParameter},
        DispatchCase{"NullTablesForTableForm", ColorSpaceLabTable, false, false, true, 0, 4, StatusInvalidParameter},
        DispatchCase{"NullTablesForTableInverse", ColorSpaceLabTable + ToBgrFlag, false, false, true, 0, 4,
                     StatusInvalidParameter},
        DispatchCase{"NegativeFirst", ColorSpaceRgb, false, false, false, -1, 4, StatusInvalidParameter}),
    CaseName<DispatchCase>);

// The 16-bit keys start at 128, so 127 lies just below the first of them, and 139 = 128 + 11 and
// 144 = 128 + 16 fail for the same reason as 11 and 16. A size of 0 stands for an unknown key, so
// callers must check for it before dividing or allocating.
TEST(ClrSpcSpacePixelSize, InvalidKeysGiveZero) {
    for (int32_t key : {-1, 11, 15, 16, 26, 127, 139, 144, 255, 1 << 20}) EXPECT_EQ(SpacePixelSize(key), 0) << key;
}

}  // namespace
