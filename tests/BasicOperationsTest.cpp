// The basic operations behind the forwarded exports: intensity detection,
// color levels, automatic levels, light control, weighted gray, intensity
// change and inversion.
// Expected pixels come from the documented formulas, worked out here in
// double precision on the bitmap's stored sample range, at every depth, with
// and without a region; then the palette and row paths, signed samples,
// refusals, allocation and row-access failures, progress and cancellation;
// the fast kernels (weighted gray in SIMD, deep inversion by complement)
// against the plain paths over the 8-bit cube, a 16-bit sweep and awkward
// geometry, with the reciprocals the gray kernels divide by.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/BasicOperations_hwy.h"
#include "platform/PaletteRegions.h"
#include "tests/FastPathTestSupport.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// ---- Oracle ------------------------------------------------------------------------------

// How a format shows its samples in rows, and its stored sample range (the
// scale the formulas work on: 0-255, 0-4095 at 12 bits, else 0-65535).
struct SampleModel {
    // The defaults describe an ordinary format with 8-bit samples; ModelOf replaces them from the
    // bitmap. The scale matters because the formulas work on stored values, while Pixel holds
    // values as rows show them.
    int32_t samples = 0;
    uint32_t top = 255;
    bool gray12 = false;
    bool color555 = false;
    bool palette = false;  // a color palette bitmap: pixels show palette entries
    std::vector<PxPaletteEntry> entries;

    // Rows show a 12-bit gray sample in the upper twelve bits of a word, so stored 4095 appears as
    // 65520 and is shifted back here.
    uint32_t ToScale(uint16_t shown) const { return gray12 ? shown >> 4u : shown; }
    // Turns a predicted value into what a row would show. With 5 bits kept, 100 becomes 96 | 3 =
    // 99 and 255 becomes 248 | 7 = 255, so several predictions can share one shown value.
    uint16_t Shown(uint32_t value) const {
        if (gray12) return static_cast<uint16_t>(value << 4);
        if (color555) return static_cast<uint16_t>(((value >> 3) << 3) | (value >> 5));  // 5 bits kept
        return static_cast<uint16_t>(value);
    }
};

// Has to be called before the operation runs: the palette entries are copied here, and a palette
// bitmap without a region has its palette changed in place.
SampleModel ModelOf(BitmapDescriptor* bitmap) {
    SampleModel model;
    model.samples = SamplesOf(bitmap);
    model.gray12 = bitmap->bitsPerPixel == 12;
    model.color555 = bitmap->bitsPerPixel == 16 && bitmap->order != OrderGray;
    model.palette = bitmap->bitsPerPixel <= 8 && bitmap->order != OrderGray;
    // BitsOf gives 16 for 12-bit gray too, since its rows use 16-bit words, so that format needs
    // its own top of 4095.
    model.top = BitsOf(bitmap) == 16 ? (model.gray12 ? 4095 : 65535) : 255;
    if (model.palette) model.entries.assign(bitmap->palette, bitmap->palette + bitmap->colorCount);
    return model;
}

// The integers a result may have: a value rounded to nearest, both
// neighbours for an exact half, or a span where the formula leaves a choice.
struct Rounded {
    // Both ends are included, and Accepts tries the values between them as well.
    uint32_t low;
    uint32_t high;
};

// 127.75 gives 128 alone, while 40.5 gives both 40 and 41, as the formulas do not say which way a
// half goes. Limiting first makes results past either end of the scale land on 0 or top.
Rounded RoundOnScale(double exact, uint32_t top) {
    const double clamped = std::clamp(exact, 0.0, static_cast<double>(top));
    const double floor = std::floor(clamped);
    const double fraction = clamped - floor;
    const auto down = static_cast<uint32_t>(floor);
    const uint32_t up = std::min(down + 1, top);
    // A half computed in double precision may miss 0.5 by a tiny amount, so the test uses a
    // tolerance. Comparing for equality would accept only one neighbour in such cases.
    if (std::fabs(fraction - 0.5) < 1e-7) return {down, up};
    return fraction < 0.5 ? Rounded{down, down} : Rounded{up, up};
}

Rounded Exactly(uint32_t value) { return {value, value}; }

// The result is one span, not two separate values: 3..3 and 5..5 join to 3..5, which also admits
// 4.
Rounded Either(Rounded a, Rounded b) { return {std::min(a.low, b.low), std::max(a.high, b.high)}; }

// Blue, green, red on the stored scale (a gray pixel uses [0]).
using Values = std::array<uint32_t, 3>;
using Results = std::array<Rounded, 3>;
using PixelRule = std::function<Results(const Values&)>;
// A rule of one sample: channel 0 blue, 1 green, 2 red (gray: 0).
using SampleRule = std::function<Rounded(int32_t channel, uint32_t value)>;

// The rule runs for three channels on gray pixels too. That is harmless because ExpectPixels
// repeats the gray value in all three and then reads only the first result.
PixelRule PerSample(SampleRule rule) {
    return [rule](const Values& v) { return Results{rule(0, v[0]), rule(1, v[1]), rule(2, v[2])}; };
}

// Nearest palette entry (squared distance, first of equals) to a color.
Pixel NearestEntry(const std::vector<PxPaletteEntry>& entries, uint32_t blue, uint32_t green, uint32_t red) {
    // The strict comparison below keeps the first of equally near entries. A tie resolved
    // otherwise would predict a different pixel. The palette must hold at least one entry, since
    // entries[best] is read without a check.
    size_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < entries.size(); ++i) {
        const int64_t db = int64_t{entries[i].blue} - blue;
        const int64_t dg = int64_t{entries[i].green} - green;
        const int64_t dr = int64_t{entries[i].red} - red;
        const int64_t distance = db * db + dg * dg + dr * dr;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return Bgr(entries[best].blue, entries[best].green, entries[best].red);
}

// The comparison is made on shown values, because a 5-bit channel cannot hold most predictions
// exactly. Predicted 100 is accepted when the row shows 99.
bool Accepts(const SampleModel& model, Rounded want, uint16_t have) {
    for (uint32_t v = want.low; v <= want.high; ++v) {
        if (model.Shown(v) == have) return true;
    }
    return false;
}

// Every pixel inside (all of them when `inside` is empty) against the rule,
// every other pixel against its old value. Palette bitmaps changed through
// their rows take the nearest palette entry.
void ExpectPixels(const SampleModel& model, bool throughRows, const std::vector<Pixel>& before,
                  const std::vector<Pixel>& after, const std::vector<uint8_t>& inside, const PixelRule& rule) {
    ASSERT_EQ(before.size(), after.size());
    // The fourth sample of a 64-bit or 32-bit pixel is kept out of the rule and compared with its
    // old value at the end.
    const int32_t channels = std::min(model.samples, 3);
    for (size_t i = 0; i < before.size(); ++i) {
        if (!inside.empty() && inside[i] == 0) {
            EXPECT_EQ(after[i], before[i]) << "pixel " << i << " is outside the region";
            continue;
        }
        // Values are brought back to the stored scale before the rule sees them, and Accepts
        // converts the prediction to the shown form again.
        Values values{};
        for (int32_t c = 0; c < channels; ++c) values[c] = model.ToScale(before[i].samples[c]);
        if (channels == 1) values[1] = values[2] = values[0];
        const Results want = rule(values);
        if (model.palette && throughRows) {
            // The nearest entry to the result (to either result where a half leaves two).
            bool matched = false;
            // The three lowest bits of k choose the lower or upper end for blue, green and red,
            // giving eight combinations. Where no channel was left a choice, the eight are the
            // same color and the loop is merely repeated.
            for (int k = 0; k < 8; ++k) {
                const auto pick = [&](int c) { return (k >> c & 1) != 0 ? want[c].high : want[c].low; };
                matched = matched || after[i] == NearestEntry(model.entries, pick(0), pick(1), pick(2));
            }
            EXPECT_TRUE(matched) << "pixel " << i << " was " << before[i] << ", is " << after[i] << ", want nearest to "
                                 << want[0].low << ", " << want[1].low << ", " << want[2].low;
            continue;
        }
        for (int32_t c = 0; c < channels; ++c) {
            EXPECT_TRUE(Accepts(model, want[c], after[i].samples[c]))
                << "pixel " << i << " sample " << c << ": was " << before[i].samples[c] << ", is "
                << after[i].samples[c] << ", want " << want[c].low << ".." << want[c].high << " on 0.." << model.top;
        }
        if (model.samples == 4) {
            EXPECT_EQ(after[i].samples[3], before[i].samples[3]) << "the fourth sample of " << i;
        }
    }
}

// Pixels that exercise a format's range, extremes first.
std::vector<Pixel> InputPixels(BitmapDescriptor* bitmap, int32_t count) {
    const SampleModel model = ModelOf(bitmap);
    std::vector<Pixel> pixels;
    for (int32_t i = 0; i < count; ++i) {
        // The first two pixels are black and white for each channel; the rest step through the
        // range modulo top + 1, with other steps per channel so that the channels do not move
        // together.
        const auto pick = [&](uint32_t step, uint32_t offset) -> uint32_t {
            if (i == 0) return 0;
            if (i == 1) return model.top;
            return (static_cast<uint32_t>(i) * step + offset) % (model.top + 1);
        };
        Pixel pixel{};
        if (model.palette) {
            const auto entries = static_cast<uint32_t>(model.entries.size());
            // Palette bitmaps can only show their entries, so colors are picked from there: the
            // first entry, the last, then (5i + 1) modulo the entry count. With 16 entries, pixel
            // 2 takes entry 11.
            const PxPaletteEntry& e = model.entries[i == 1 ? entries - 1 : (i * 5u + (i == 0 ? 0 : 1)) % entries];
            pixel = Bgr(e.blue, e.green, e.red);
        } else if (model.samples == 1) {
            pixel = Gray(model.Shown(pick(40503, 777)));
        } else {
            // Passing through Shown makes the samples representable, which the caller relies on
            // when it expects the bitmap to read back exactly what was set.
            pixel = Bgr(model.Shown(pick(997, 11)), model.Shown(pick(40503, 3)), model.Shown(pick(30011, 200)));
            // The mask stands in for a modulo, since top + 1 is a power of two. Pixel 2 gets (8198
            // + 9) & 255 = 15 at 8 bits.
            if (model.samples == 4) pixel.samples[3] = static_cast<uint16_t>((i * 4099 + 9) & model.top);
        }
        pixels.push_back(pixel);
    }
    return pixels;
}

// ---- Formulas --------------------------------------------------------------------------

Rounded InvertSample(uint32_t value, uint32_t top) { return Exactly(top - value); }

// The change is counted in thousandths of the scale: 200 adds 51 on 0..255 and 13107 on 0..65535.
// RoundOnScale stops the sum at the ends.
Rounded IntensitySample(uint32_t value, uint32_t top, int32_t change) {
    return RoundOnScale(value + static_cast<double>(change) * top / 1000.0, top);
}

// The three light-control curves in turn, each written out as a polynomial
// in t: shadows t + S (t - 3t^2 + 3t^3 - t^4), midtones t + m (t - t^2),
// highlights t + H (t^3 - t^4).
double LightCurve(double t, int32_t shadows, int32_t midtones, int32_t highlights) {
    // Positive shadows and negative highlights count double. The settings 300, -200, 500 thus
    // become factors of 0.6, -0.2 and 0.5, while -1000 for shadows stays at -1.
    const double s = shadows / 1000.0 * (shadows > 0 ? 2.0 : 1.0);
    const double m = midtones / 1000.0;
    const double h = highlights / 1000.0 * (highlights < 0 ? 2.0 : 1.0);
    // The shadow polynomial is t (1 - t)^3 and the highlight one is t^3 (1 - t). Both vanish at 0
    // and 1, as the midtone term does, so black and white are kept for any settings.
    double u = t + s * (t - 3 * t * t + 3 * t * t * t - t * t * t * t);
    // Midtones act on the shadow result u, and the highlight line acts on the value after both.
    // Using t again would give three independent corrections and other levels.
    u += m * (u - u * u);
    return u + h * (u * u * u - u * u * u * u);
}

Rounded LightSample(uint32_t value, uint32_t top, int32_t shadows, int32_t midtones, int32_t highlights) {
    return RoundOnScale(LightCurve(static_cast<double>(value) / top, shadows, midtones, highlights) * top, top);
}

// One channel's levels on the 8-bit scale, for a sample v8 on that scale.
double LevelsOn8(const PxLevels& levels, double v8) {
    // Inputs outside black and white points are cut to 0 and 1 before the power, which would
    // otherwise meet negative bases. inputWhite must be above inputBlack; the refusal cases expect
    // equal points to be turned away.
    const double t =
        std::clamp((v8 - levels.inputBlack) / static_cast<double>(levels.inputWhite - levels.inputBlack), 0.0, 1.0);
    // Gamma 100 is linear and 200 takes the square root. With 30, 220, 150, 10, 240 and v8 = 125,
    // t is 95 / 190 = 0.5, its power 2/3 is 0.63, and the result 10 + 0.63 x 230 = 154.9. An
    // outputBlack above outputWhite inverts the channel.
    return levels.outputBlack + std::pow(t, 100.0 / levels.gamma) * (levels.outputWhite - levels.outputBlack);
}

// The channel's levels, then the master levels, at the full precision of the
// scale; rounding the channel's result first is allowed too.
Rounded LevelsSample(const PxLevels* channel, const PxLevels& master, uint32_t value, uint32_t top) {
    const double v8 = value * 255.0 / top;
    // A gray bitmap passes no channel levels, so only the master levels apply to it.
    if (channel == nullptr) return RoundOnScale(LevelsOn8(master, v8) * top / 255.0, top);
    const double own = LevelsOn8(*channel, v8);
    const Rounded ownRounded = RoundOnScale(own * top / 255.0, top);
    const Rounded direct = RoundOnScale(LevelsOn8(master, own) * top / 255.0, top);
    // The two rounded routes allow an implementation that stores the channel's result as a whole
    // level and looks the master levels up from there. At 8 bits this can differ from the direct
    // route by more than a rounding step where the master curve is steep, so the accepted span is
    // widened to cover the three.
    const Rounded viaLow = RoundOnScale(LevelsOn8(master, ownRounded.low * 255.0 / top) * top / 255.0, top);
    const Rounded viaHigh = RoundOnScale(LevelsOn8(master, ownRounded.high * 255.0 / top) * top / 255.0, top);
    return Either(direct, Either(viaLow, viaHigh));
}

// The order is input black, input white, gamma, output black, output white. These five leave a
// sample as it is.
constexpr PxLevels kIdentityLevels{0, 255, 100, 0, 255};

// Automatic levels: the range left after clipping floor(n x clip / 1000)
// of the n counted samples at each end, stretched linearly to 0..top.
struct Stretch {
    // Both ends belong to the range: samples at low go to 0 and samples at high to top.
    uint32_t low;
    uint32_t high;
};

// Sorting makes the clipped share a matter of position. Ten samples 0, 10, ..., 90 with clips of
// 100 and 100 drop one at each end, leaving sorted[1] = 10 and sorted[8] = 80. The sample list
// must not be empty, because n - 1 would wrap.
Stretch ClippedRangeOf(const std::vector<uint32_t>& samples, uint32_t blackClip, uint32_t whiteClip) {
    std::vector<uint32_t> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    // The division rounds down, so small pictures clip less than the nominal share: 45 samples at
    // 150 per thousand drop 6, not 6.75.
    const size_t black = n * blackClip / 1000;
    const size_t white = n * whiteClip / 1000;
    return Stretch{sorted[std::min(black, n - 1)], sorted[n - 1 - std::min(white, n - 1)]};
}

Rounded StretchSample(Stretch range, uint32_t value, uint32_t top) {
    // A single level, or clips that cross, leave nothing to stretch; the sample is kept and a
    // division by zero avoided.
    if (range.low >= range.high) return Exactly(value);
    if (value <= range.low) return Exactly(0);
    if (value >= range.high) return Exactly(top);
    // With the range 10..80 at 8 bits, level 40 becomes 30 x 255 / 70 = 109.29, which rounds to
    // 109.
    return RoundOnScale(static_cast<double>(value - range.low) * top / (range.high - range.low), top);
}

// ---- Operations, each with the rule that predicts it ----------------------------------------

using RuleMaker = std::function<PixelRule(const SampleModel&, const std::vector<Values>& insideValues)>;

// Couples a call with the prediction for it. The rule is made per bitmap, from its model and the
// samples inside the region, because automatic levels cannot be predicted from one pixel alone.
struct Operation {
    const char* name;
    std::function<int32_t(BitmapDescriptor*)> run;
    RuleMaker rule;
};

// Channels left out get the identity levels, so a single argument describes a change of the master
// levels only. The argument order is master, red, green, blue, not the blue-first order of pixels.
PxColorLevels Levels(PxLevels master, PxLevels red = kIdentityLevels, PxLevels green = kIdentityLevels,
                     PxLevels blue = kIdentityLevels) {
    return PxColorLevels{sizeof(PxColorLevels), master, red, green, blue};
}

RuleMaker LevelsRule(const PxColorLevels& levels) {
    // The levels are captured by value: the rule is stored in the static table and outlives the
    // temporary it was made from.
    return [levels](const SampleModel& model, const std::vector<Values>&) {
        const bool gray = model.samples == 1;
        return PerSample([levels, gray, top = model.top](int32_t channel, uint32_t value) {
            // The record names its channels red, green, blue; the array puts them in the sample
            // order that SampleRule counts in.
            const PxLevels* own[3] = {&levels.blue, &levels.green, &levels.red};
            return LevelsSample(gray ? nullptr : own[channel], levels.master, value, top);
        });
    };
}

RuleMaker AutoLevelsRule(uint32_t blackClip, uint32_t whiteClip, uint32_t mode) {
    return [=](const SampleModel& model, const std::vector<Values>& inside) {
        const bool gray = model.samples == 1;
        std::array<Stretch, 3> ranges{};
        // A gray bitmap has one channel, so the two modes come to the same single range. Only one
        // of its three repeated values is collected.
        if (gray || mode == AutoLevelsMaster) {
            std::vector<uint32_t> all;
            for (const Values& v : inside) {
                for (int c = 0; c < (gray ? 1 : 3); ++c) all.push_back(v[c]);
            }
            ranges.fill(ClippedRangeOf(all, blackClip, whiteClip));
        } else {
            // Every channel gets its own sorted list, so a channel with a single level can stay as
            // it is while its neighbours are stretched.
            for (int c = 0; c < 3; ++c) {
                std::vector<uint32_t> channel;
                for (const Values& v : inside) channel.push_back(v[c]);
                ranges[c] = ClippedRangeOf(channel, blackClip, whiteClip);
            }
        }
        return PerSample([ranges, top = model.top](int32_t channel, uint32_t value) {
            return StretchSample(ranges[channel], value, top);
        });
    };
}

// Gray bitmaps are expected back unchanged, whatever the weights are.
RuleMaker GrayRule(int32_t redWeight, int32_t greenWeight, int32_t blueWeight) {
    return [=](const SampleModel& model, const std::vector<Values>&) -> PixelRule {
        if (model.samples == 1) return PerSample([](int32_t, uint32_t value) { return Exactly(value); });
        return [=](const Values& v) {
            const uint64_t sum =
                uint64_t{v[2]} * redWeight + uint64_t{v[1]} * greenWeight + uint64_t{v[0]} * blueWeight;
            // The division rounds down, with no choice left to the implementation. Weights need
            // not add up to 1000: with 500, 100, 300, white becomes 255 x 900 / 1000 = 229.
            const Rounded gray = Exactly(static_cast<uint32_t>(sum / 1000));
            return Results{gray, gray, gray};
        };
    };
}

// Detection with white inside [low, high] and black outside, on every channel.
RuleMaker DetectRule(uint32_t lowPart, uint32_t highPart) {
    return [=](const SampleModel& model, const std::vector<Values>&) -> PixelRule {
        // The quarter is divided first and multiplied after, exactly as DetectOnQuarters does it.
        // At 8 bits the parts 1 and 3 give 63 and 189, and part 4 gives 252, so levels 253 to 255
        // lie above the range of DetectTop and turn black.
        const uint32_t low = model.top / 4 * lowPart;
        const uint32_t high = model.top / 4 * highPart;
        const bool gray = model.samples == 1;
        return [=, top = model.top](const Values& v) {
            // The sum of the weights is 8 and the quotient rounds down. Blue 40, green 100, red
            // 100 give (200 + 500 + 40) / 8 = 92.
            const uint32_t intensity = gray ? v[0] : (2 * v[2] + 5 * v[1] + v[0]) / 8;
            const Rounded color = Exactly(intensity >= low && intensity <= high ? top : 0);
            return Results{color, color, color};
        };
    };
}

// Takes the top level from the size of the bitmap's lookup table, so one call serves 8, 12 and 16
// bits. It has to agree with the model's top, or call and rule would use different limits.
int32_t DetectOnQuarters(BitmapDescriptor* bitmap, uint32_t lowPart, uint32_t highPart) {
    const uint32_t top = LookupTableSize(bitmap) - 1;
    return Px_IntensityDetectBitmap(bitmap, top / 4 * lowPart, top / 4 * highPart, 0xFFFFFF, 0, IntensityChannelAll);
}

// The table is a local static, built at the first call. The instantiation macros ask for it during
// static initialization, where a table at namespace scope could still be empty.
const std::vector<Operation>& Operations() {
    // Tests refer to entries by index and to their names in the generated test names, so names
    // must be unique and hold only letters, digits or underscores. A name starting with Gray is
    // also skipped on gray bitmaps by the allocation test.
    static const std::vector<Operation> operations = {
        {"Invert", [](BitmapDescriptor* b) { return Px_InvertBitmap(b); },
         [](const SampleModel& m, const std::vector<Values>&) {
             return PerSample([top = m.top](int32_t, uint32_t v) { return InvertSample(v, top); });
         }},
        {"IntensityUp", [](BitmapDescriptor* b) { return Px_ChangeBitmapIntensity(b, 200); },
         [](const SampleModel& m, const std::vector<Values>&) {
             return PerSample([top = m.top](int32_t, uint32_t v) { return IntensitySample(v, top, 200); });
         }},
        {"IntensityDown", [](BitmapDescriptor* b) { return Px_ChangeBitmapIntensity(b, -250); },
         [](const SampleModel& m, const std::vector<Values>&) {
             return PerSample([top = m.top](int32_t, uint32_t v) { return IntensitySample(v, top, -250); });
         }},
        {"LightMixed", [](BitmapDescriptor* b) { return Px_LightControlBitmap(b, 300, -200, 500); },
         [](const SampleModel& m, const std::vector<Values>&) {
             return PerSample([top = m.top](int32_t, uint32_t v) { return LightSample(v, top, 300, -200, 500); });
         }},
        {"LightExtremes", [](BitmapDescriptor* b) { return Px_LightControlBitmap(b, -1000, 1000, 1000); },
         [](const SampleModel& m, const std::vector<Values>&) {
             return PerSample([top = m.top](int32_t, uint32_t v) { return LightSample(v, top, -1000, 1000, 1000); });
         }},
        {"LevelsMaster",
         [](BitmapDescriptor* b) {
             const PxColorLevels levels = Levels({30, 220, 150, 10, 240});
             return Px_ColorLevelBitmap(b, &levels);
         },
         LevelsRule(Levels({30, 220, 150, 10, 240}))},
        {"LevelsPerChannel",
         [](BitmapDescriptor* b) {
             const PxColorLevels levels =
                 Levels({0, 255, 80, 0, 255}, {50, 200, 100, 0, 255}, {0, 128, 300, 20, 200}, {10, 250, 100, 255, 0});
             // The rule below repeats these numbers by hand. The two lists have to be changed
             // together.
             return Px_ColorLevelBitmap(b, &levels);
         },
         LevelsRule(
             Levels({0, 255, 80, 0, 255}, {50, 200, 100, 0, 255}, {0, 128, 300, 20, 200}, {10, 250, 100, 255, 0}))},
        {"AutoLevelsPerChannel",
         [](BitmapDescriptor* b) { return Px_AutoColorLevelBitmap(b, 0, 0, AutoLevelsPerChannel); },
         AutoLevelsRule(0, 0, AutoLevelsPerChannel)},
        {"AutoLevelsMasterClipped",
         [](BitmapDescriptor* b) { return Px_AutoColorLevelBitmap(b, 150, 250, AutoLevelsMaster); },
         AutoLevelsRule(150, 250, AutoLevelsMaster)},
        {"GrayLuma", [](BitmapDescriptor* b) { return Px_GrayScaleBitmapExt(b, 299, 587, 114); },
         GrayRule(299, 587, 114)},
        {"GrayUneven", [](BitmapDescriptor* b) { return Px_GrayScaleBitmapExt(b, 500, 100, 300); },
         GrayRule(500, 100, 300)},
        {"DetectMiddle", [](BitmapDescriptor* b) { return DetectOnQuarters(b, 1, 3); }, DetectRule(1, 3)},
        {"DetectTop", [](BitmapDescriptor* b) { return DetectOnQuarters(b, 2, 4); }, DetectRule(2, 4)},
    };
    return operations;
}

// The region of the every-depth runs: several runs on some rows, none on one.
const std::vector<uint8_t> kRegionMask = {
    1, 0, 1, 1, 0,  //
    0, 0, 0, 0, 0,  //
    0, 1, 1, 0, 1,  //
};
// The region mask above is written out for exactly 5 x 3 pixels. An odd width also makes rows at 1
// and 4 bits per pixel end inside a byte.
constexpr int32_t kWidth = 5;
constexpr int32_t kHeight = 3;

// The mask is one byte per pixel without padding, and must hold width x height values. ASSERT
// leaves this helper only, so a failed region does not end the calling test by itself.
void SetMask(BitmapDescriptor* bitmap, const std::vector<uint8_t>& inside) {
    TestBitmap mask(bitmap->width, bitmap->height, 8, OrderGray);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        // Rows are copied singly because the mask bitmap's lines may be longer than its width.
        std::memcpy(static_cast<uint8_t*>(mask->imageData) + y * mask->bytesPerLine, &inside[y * bitmap->width],
                    bitmap->width);
    }
    ASSERT_EQ(SetBitmapRegionMask(bitmap, mask.get()), StatusSuccess);
}

// Runs one operation on a bitmap of one format and checks every pixel.
void ExpectOperationAtDepth(const Format& format, const Operation& operation, bool withRegion, uint32_t perspective) {
    TestBitmap bitmap(format, kWidth, kHeight, perspective);
    const std::vector<Pixel> before = InputPixels(bitmap.get(), kWidth * kHeight);
    bitmap.SetPixels(before);
    // If the format could not hold the input, the predictions would start from colors the
    // operation never saw. The check stops such a run here instead of reporting wrong results
    // later.
    ASSERT_EQ(bitmap.Pixels(), before) << "the input is representable";
    const SampleModel model = ModelOf(bitmap.get());
    std::vector<uint8_t> inside;
    if (withRegion) {
        SetMask(bitmap.get(), kRegionMask);
        inside = kRegionMask;
    }
    // Collects, on the stored scale, just the samples the operation should count. Automatic levels
    // with a region must take its range from these and ignore the pixels outside.
    std::vector<Values> insideValues;
    const int32_t channels = std::min(model.samples, 3);
    for (size_t i = 0; i < before.size(); ++i) {
        if (!inside.empty() && inside[i] == 0) continue;
        Values v{};
        for (int32_t c = 0; c < channels; ++c) v[c] = model.ToScale(before[i].samples[c]);
        insideValues.push_back(v);
    }
    ASSERT_EQ(operation.run(bitmap.get()), StatusSuccess);
    // With a region the pixels differ in treatment while sharing one palette, so the change has to
    // go through the indices and each result lands on an existing entry.
    const bool throughRows = withRegion;  // palette bitmaps without a region change through their palette
    ExpectPixels(model, throughRows, before, bitmap.Pixels(), inside, operation.rule(model, insideValues));
    if (!withRegion && model.palette) {
        // Changing colors in the palette must not change how many entries are in use.
        EXPECT_EQ(bitmap->colorCount, model.entries.size());
    }
}

using DepthCase = std::tuple<Format, size_t>;

class BasicOperationAtDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(BasicOperationAtDepth, WholeBitmapFollowsTheFormula) {
    const auto& [format, index] = GetParam();
    // The whole-bitmap run uses a top-left view and the region run a bottom-left one, so both row
    // orders are met across the pair.
    ExpectOperationAtDepth(format, Operations()[index], false, ViewTopLeft);
}

TEST_P(BasicOperationAtDepth, RegionPixelsFollowTheFormulaAndOthersStay) {
    const auto& [format, index] = GetParam();
    ExpectOperationAtDepth(format, Operations()[index], true, ViewBottomLeft);
}

// Operations are passed to the suites as indices into the table, so a new table entry joins the
// suites that use this list without further changes.
std::vector<size_t> OperationIndices() {
    std::vector<size_t> indices(Operations().size());
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    return indices;
}

// Combine crosses the formats with the operations, so a failing name such as DetectTop_ followed
// by a format tells both halves of the case.
INSTANTIATE_TEST_SUITE_P(All, BasicOperationAtDepth,
                         ::testing::Combine(::testing::ValuesIn(AllFormats()), ::testing::ValuesIn(OperationIndices())),
                         [](const ::testing::TestParamInfo<DepthCase>& info) {
                             return std::string(Operations()[std::get<1>(info.param)].name) + "_" +
                                    std::get<0>(info.param).name;
                         });

// ---- Palette path and row path --------------------------------------------------------------

class BasicOperationPaths : public ::testing::TestWithParam<size_t> {};

// An 8-bit palette bitmap and a 24-bit one show the same twelve colors. One is changed through its
// palette and the other through its rows, and the visible results must agree.
TEST_P(BasicOperationPaths, PalettePathAndRowPathAgree) {
    const Operation& operation = Operations()[GetParam()];
    std::vector<PxPaletteEntry> palette(256);
    for (uint32_t i = 0; i < 256; ++i) {
        palette[i] = PxPaletteEntry{static_cast<uint8_t>(i * 37), static_cast<uint8_t>(255 - i),
                                    static_cast<uint8_t>(i * 101 + 7), 0};
    }
    TestBitmap indexed(6, 2, 8, OrderBgr, ViewTopLeft, palette.data());
    TestBitmap direct(6, 2, 24, OrderBgr);
    auto* indices = static_cast<uint8_t*>(indexed->imageData);
    std::vector<Pixel> colors;
    for (int32_t i = 0; i < 12; ++i) {
        // The indices run from 3 to 234 in steps of 21, so twelve different entries are in use. As
        // both bitmaps hold the same colors equally often, automatic levels must find the same
        // ranges in both.
        const auto index = static_cast<uint8_t>(i * 21 + 3);
        indices[(i / 6) * indexed->bytesPerLine + i % 6] = index;
        colors.push_back(Bgr(palette[index].blue, palette[index].green, palette[index].red));
    }
    direct.SetPixels(colors);
    // Makes sure both start from equal pictures; without this a mistake in writing the indices
    // would look like a fault of the operation.
    ASSERT_EQ(indexed.Pixels(), colors);
    const std::vector<uint8_t> stored = indexed.StoredBytes();
    ASSERT_EQ(operation.run(indexed.get()), StatusSuccess);
    ASSERT_EQ(operation.run(direct.get()), StatusSuccess);
    EXPECT_EQ(indexed.StoredBytes(), stored) << "the palette path keeps the indices";
    EXPECT_EQ(indexed.Pixels(), direct.Pixels());
}

INSTANTIATE_TEST_SUITE_P(All, BasicOperationPaths, ::testing::ValuesIn(OperationIndices()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(Operations()[info.param].name);
                         });

// ---- Fast kernels against the plain paths ------------------------------------------------------

TEST(GrayReciprocals, DivideEverySumByAThousand) {
    // Weighted sums reach 255 x 1000 at 8 bits and 65535 x 1000 at 16.
    for (uint32_t sum = 0; sum <= 255 * 1000; ++sum) {
        // Since 1000 is 8 x 125, shifting out three bits first loses nothing: dividing by 8 and
        // then by 125, each rounded down, equals dividing by 1000 rounded down. What needs proof
        // is the multiplication by the reciprocal, so it is tried for each possible sum.
        ASSERT_EQ(((sum >> 3) * kGrayReciprocal8) >> kGrayShift8, sum / 1000) << sum;
    }
    // A 64-bit counter keeps the product with the reciprocal from being cut to 32 bits in the test
    // itself.
    for (uint64_t sum = 0; sum <= 65535 * 1000; ++sum) {
        ASSERT_EQ(((sum >> 3) * kGrayReciprocal16) >> kGrayShift16, sum / 1000) << sum;
    }
}

// The weights are thousandths for red, green and blue, handed to the export in that order.
struct WeightCase {
    const char* name;
    int32_t red;
    int32_t green;
    int32_t blue;
    int32_t blueStep;  // of the cube (sanitizer builds take at least every 15th)
};
// GoogleTest finds this overload by argument and prints the case's name instead of the raw bytes
// of the struct.
void PrintTo(const WeightCase& c, std::ostream* out) { *out << c.name; }

class GrayFastWeights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(GrayFastWeights, TheCubeAndASixteenBitSweepAsThePlainRows) {
    const WeightCase& c = GetParam();
    // Captures the case by reference and is used for four depths, so the weights stay the same
    // while the kernels for 24, 32, 48 and 64 bits take their turns.
    const auto gray = [&c](BitmapDescriptor* bitmap) { return Px_GrayScaleBitmapExt(bitmap, c.red, c.green, c.blue); };
    for (const int32_t bitsPerPixel : {24, 32}) {
        SCOPED_TRACE(bitsPerPixel);
        // Takes the coarser of the case's own step and the build's step, so a build with a large
        // kCubeStep thins out even the full cubes.
        fast::ExpectSameBothWays([&] { return fast::CubeBitmap(bitsPerPixel, std::max(c.blueStep, fast::kCubeStep)); },
                                 gray);
    }
    const std::vector<uint16_t> levels = fast::SweepLevels(1285);
    for (const int32_t bitsPerPixel : {48, 64}) {
        SCOPED_TRACE(bitsPerPixel);
        fast::ExpectSameBothWays([&] { return fast::SweepBitmap(bitsPerPixel, levels, 1001); }, gray);
    }
}

// Every color with the luma weights and with weights summing to 1000, where
// the division is tightest; every 5th blue level with the others.
INSTANTIATE_TEST_SUITE_P(Weights, GrayFastWeights,
                         ::testing::Values(WeightCase{"Luma", 299, 587, 114, 1}, WeightCase{"Thirds", 333, 333, 334, 1},
                                           WeightCase{"Uneven", 500, 100, 300, 5}, WeightCase{"RedOnly", 1000, 0, 0, 5},
                                           WeightCase{"BlueOnly", 0, 0, 1000, 5}, WeightCase{"Zero", 0, 0, 0, 5}),
                         CaseName<WeightCase>);

// Inversion of 16-bit words may be done by flipping bits, which must equal top - value, for signed
// samples as well. The bitmaps therefore hold raw words and not chosen colors.
TEST(InvertFast, EveryWordAsTheCurveIncludingSignedSamples) {
    for (const int32_t bitsPerPixel : {48, 64}) {
        for (const bool isSigned : {false, true}) {
            SCOPED_TRACE(std::to_string(bitsPerPixel) + (isSigned ? " signed" : ""));
            fast::ExpectSameBothWays(
                [&] {
                    // Words 0, 1, ..., 65535 and on, the fourth of 64-bit pixels among them.
                    TestBitmap bitmap(4001, 66, bitsPerPixel, OrderBgr);
                    for (int32_t y = 0; y < bitmap->height; ++y) {
                        auto* row =
                            static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(y) * bitmap->bytesPerLine;
                        // The loop runs over the whole line, padding included, so the words count
                        // on without a gap from one row to the next. At 48 bits there are at least
                        // 4001 x 3 x 66 = 792198 of them, enough for each 16-bit value to appear
                        // twelve times.
                        for (int32_t i = 0; i < bitmap->bytesPerLine / 2; ++i) {
                            const auto word = static_cast<uint16_t>(y * bitmap->bytesPerLine / 2 + i);
                            std::memcpy(row + 2 * i, &word, sizeof word);
                        }
                    }
                    // The flag changes how the stored words are understood, not the words, so both
                    // runs start from the same bytes.
                    if (isSigned) bitmap->flags |= FlagSignedSamples;
                    return bitmap;
                },
                [](BitmapDescriptor* bitmap) { return Px_InvertBitmap(bitmap); });
        }
    }
}

class BasicFastGeometry : public ::testing::TestWithParam<fast::GeometryCase> {};

// The progress calls are the same too.
TEST_P(BasicFastGeometry, GrayAndInvertAsThePlainPaths) {
    // Builds a fresh bitmap at each call, because the first run changes its bitmap and the second
    // has to start from the same contents.
    const auto make = [] { return fast::GeometryBitmap(GetParam()); };
    const std::vector<std::function<int32_t(BitmapDescriptor*)>> calls = {
        [](BitmapDescriptor* b) { return Px_GrayScaleBitmapExt(b, 299, 587, 114); },
        [](BitmapDescriptor* b) { return Px_InvertBitmap(b); },
    };
    for (size_t k = 0; k < calls.size(); ++k) {
        SCOPED_TRACE(k);
        fast::ExpectSameBothWays(make, calls[k]);
        std::vector<int32_t> percents[2];
        for (const bool enabled : {true, false}) {
            // The bitmap is made before the switch and the recorder are set up, so that neither
            // can affect its making. Slot 1 holds the calls of the fast paths and slot 0 those of
            // the plain ones.
            TestBitmap bitmap = make();
            fast::FastPaths paths(enabled);
            CallbackRecorder recorder;
            ASSERT_EQ(calls[k](bitmap.get()), StatusSuccess);
            percents[enabled ? 1 : 0] = recorder.percents();
        }
        EXPECT_EQ(percents[1], percents[0]);
    }
}

// Per channel, the fast paths count the three channels in one pass unless a
// callback listens; with one, the counting passes and their progress calls
// are those of the plain paths.
TEST_P(BasicFastGeometry, AutomaticLevelsAsThePlainPaths) {
    const auto make = [] { return fast::GeometryBitmap(GetParam()); };
    for (const uint32_t mode : {AutoLevelsPerChannel, AutoLevelsMaster}) {
        SCOPED_TRACE(mode);
        // The clips of 40 and 25 thousandths differ, so exchanging the black and white ends would
        // be noticed.
        const auto call = [mode](BitmapDescriptor* b) { return Px_AutoColorLevelBitmap(b, 40, 25, mode); };
        fast::ExpectSameBothWays(make, call);
        std::vector<int32_t> percents[2];
        for (const bool enabled : {true, false}) {
            TestBitmap bitmap = make();
            fast::FastPaths paths(enabled);
            CallbackRecorder recorder;
            ASSERT_EQ(call(bitmap.get()), StatusSuccess);
            percents[enabled ? 1 : 0] = recorder.percents();
        }
        EXPECT_EQ(percents[1], percents[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BasicFastGeometry, ::testing::ValuesIn(fast::ColorGeometryCases()),
                         CaseName<fast::GeometryCase>);

// Palette bitmaps with a region: the index table against the row path. The
// palettes repeat entries (the matcher keeps a pixel's own index when its
// color is unchanged, else takes the lowest of equals) and may be short
// (indices past them show black); the stored indices reach past them too.
struct PaletteRegionCase {
    // A colorCount below two to the power of bitsPerPixel makes a short palette, where stored
    // indices can point past the entries in use.
    const char* name;
    int32_t bitsPerPixel;
    uint32_t colorCount;
    int32_t width;
};
void PrintTo(const PaletteRegionCase& c, std::ostream* out) { *out << c.name; }

// 256 entries, of which the first `count` are in use.
std::vector<PxPaletteEntry> RepeatingPalette(uint32_t count) {
    // The list has 256 entries whatever the count is; those past it stay zero.
    std::vector<PxPaletteEntry> palette(256);
    for (uint32_t i = 0; i < count; ++i) {
        // Entry 4 takes the color of entry 2, that is 79, 233, 202. The fourth byte still holds
        // the entry's own number, so repeated colors are not equal as whole records.
        const uint32_t k = i % 5 == 4 ? i - 2 : i;  // every fifth entry repeats an earlier one
        palette[i] = PxPaletteEntry{static_cast<uint8_t>(k * 37 + 5), static_cast<uint8_t>(255 - k * 11),
                                    static_cast<uint8_t>(k * 101), static_cast<uint8_t>(i)};
    }
    // Puts white into the last entry in use, so white results have an exact match there. Palettes
    // of two or three entries keep their generated colors.
    if (count >= 4) palette[count - 1] = PxPaletteEntry{255, 255, 255, 0};
    return palette;
}

TestBitmap PaletteRegionBitmap(const PaletteRegionCase& c) {
    const std::vector<PxPaletteEntry> palette = RepeatingPalette(c.colorCount);
    TestBitmap bitmap(c.width, 7, c.bitsPerPixel, OrderBgr, ViewBottomLeft, palette.data());
    // The count is set after construction, since the palette handed over has 256 entries however
    // few are meant to be in use.
    bitmap->colorCount = c.colorCount;
    const uint32_t indices = 1u << c.bitsPerPixel;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        auto* row = static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(y) * bitmap->bytesPerLine;
        // Fills whole lines, padding included. Below 8 bits per pixel these bytes are several
        // packed indices each, which gives a mixture without writing single pixels.
        for (int32_t i = 0; i < bitmap->bytesPerLine; ++i) row[i] = static_cast<uint8_t>((y * 53 + i) * 97 + 1);
        // 8 bits: every index somewhere, past the palette too.
        if (indices == 256) {
            // Seven shares no factor with 256, so 256 pixels in a row hit each index once. The
            // narrower 8-bit case has 41 x 7 = 287 pixels, which is enough.
            for (int32_t x = 0; x < c.width; ++x) row[x] = static_cast<uint8_t>((y * c.width + x) * 7 % 256);
        }
    }
    std::vector<uint8_t> inside(static_cast<size_t>(c.width) * bitmap->height);
    // Neighbouring pixels differ by 5 modulo 9, which gives inside runs of one or two pixels
    // parted by single pixels outside. The row number shifts the pattern from line to line.
    for (size_t i = 0; i < inside.size(); ++i) inside[i] = (i * 5 + i / c.width) % 9 < 5 ? 1 : 0;
    SetMask(bitmap.get(), inside);
    return bitmap;
}

class PaletteRegionFast : public ::testing::TestWithParam<std::tuple<PaletteRegionCase, size_t>> {};

TEST_P(PaletteRegionFast, IndexTableGivesTheRowPathsIndicesAndProgress) {
    const auto& [c, index] = GetParam();
    const Operation& operation = Operations()[index];
    // The capture is written as &c = c because c is a structured binding, which C++17 does not let
    // a lambda capture by its plain name.
    fast::ExpectSameBothWays([&c = c] { return PaletteRegionBitmap(c); }, operation.run);
    std::vector<int32_t> percents[2];
    for (const bool enabled : {true, false}) {
        TestBitmap bitmap = PaletteRegionBitmap(c);
        fast::FastPaths paths(enabled);
        CallbackRecorder recorder;
        ASSERT_EQ(operation.run(bitmap.get()), StatusSuccess);
        percents[enabled ? 1 : 0] = recorder.percents();
    }
    EXPECT_EQ(percents[1], percents[0]);
}

// The short palettes use 3 of 4, 9 of 16 and 200 of 256 indices. Widths such as 35 pixels at 1 bit
// or 41 at 4 bits end inside a byte, so the last byte of a row holds bits that belong to no pixel.
INSTANTIATE_TEST_SUITE_P(All, PaletteRegionFast,
                         ::testing::Combine(::testing::Values(PaletteRegionCase{"Bits1", 1, 2, 35},
                                                              PaletteRegionCase{"Bits2Short", 2, 3, 39},
                                                              PaletteRegionCase{"Bits4", 4, 16, 41},
                                                              PaletteRegionCase{"Bits4Short", 4, 9, 70},
                                                              PaletteRegionCase{"Bits8", 8, 256, 41},
                                                              PaletteRegionCase{"Bits8Short", 8, 200, 64}),
                                            ::testing::ValuesIn(OperationIndices())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    Operations()[std::get<1>(info.param)].name;
                         });

TEST(PaletteRegionFast, CancellingStopsTheIndexPathAsTheRowPath) {
    const PaletteRegionCase c{"Bits8", 8, 256, 41};
    for (const int32_t cancelAt : {1, 2, 4}) {
        SCOPED_TRACE(cancelAt);
        fast::ExpectSameBothWays([&c] { return PaletteRegionBitmap(c); },
                                 [cancelAt](BitmapDescriptor* bitmap) {
                                     // The recorder is created inside the call, so each of the two
                                     // runs counts its progress calls from one and stops at the
                                     // same place.
                                     CallbackRecorder recorder(cancelAt, -77);
                                     return Px_InvertBitmap(bitmap);
                                 });
    }
}

// Worked out by hand: black, white, red and cyan are closed under inversion;
// with a repeated entry the lowest index of the color is stored, unless a
// pixel's own entry already holds it.
TEST(PaletteRegionFast, IndexTableOfAnInversion) {
    // Entries are written blue, green, red, so the third is red and the fourth cyan. White appears
    // twice, as 1 and 4, to test which of two equal entries is chosen.
    std::vector<PxPaletteEntry> palette = {{0, 0, 0, 0},     {255, 255, 255, 0}, {0, 0, 255, 0},
                                           {255, 255, 0, 0}, {255, 255, 255, 0}, {1, 2, 3, 0}};
    // The list grows to 256 zero entries, but with colorCount set to 6 those past the sixth are
    // not candidates for a match.
    palette.resize(256);
    TestBitmap bitmap(4, 1, 8, OrderBgr, ViewTopLeft, palette.data());
    bitmap->colorCount = 6;
    // The change gets packed colors of three bytes and a count of colors, not of bytes, hence the
    // limit of 3 * count.
    const auto invert = [](const void*, uint8_t* bgr, int32_t count) {
        for (int32_t i = 0; i < 3 * count; ++i) bgr[i] = static_cast<uint8_t>(255 - bgr[i]);
    };
    IndexTable table{};
    ASSERT_EQ(BuildIndexTable(*bitmap, invert, nullptr, &table), StatusSuccess);
    // White (1 and 4) becomes black (0); black becomes white: entry 1, the
    // lower of the two; (254, 253, 252) is nearest to white; past the
    // palette every index shows black and becomes white too.
    const uint8_t want[8] = {1, 0, 3, 2, 0, 1, 1, 1};
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(table.next[i], want[i]) << i;
    // A change that does nothing must map entry 4 to 4, though entry 1 has the same white: an
    // unchanged color does not go through the search for the lowest match.
    const auto keep = [](const void*, uint8_t*, int32_t) {};
    ASSERT_EQ(BuildIndexTable(*bitmap, keep, nullptr, &table), StatusSuccess);
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(table.next[i], i) << "an unchanged color keeps its index " << i;
}

TEST(FastPaths, TheSwitchIsPerThread) {
    // Turns the fast paths off for this thread for as long as the object lives. The flag for the
    // other thread starts out false, so the test fails if that thread never reports.
    fast::FastPaths off(false);
    bool other = false;
    std::thread([&other] { other = px::FastPathsEnabled(); }).join();
    EXPECT_FALSE(px::FastPathsEnabled());
    EXPECT_TRUE(other) << "another thread keeps its own setting";
}

// ---- Particular behaviour ------------------------------------------------------------------

TEST(InvertBitmap, EightBitGrayChangesThroughItsPaletteAndRowsShowIt) {
    TestBitmap bitmap(4, 1, 8, OrderGray);
    // The four levels are stored as indices. After the inversion the palette carries the change,
    // so the readers below must look through it instead of using the stored bytes.
    bitmap.SetPixels({Gray(0), Gray(1), Gray(128), Gray(255)});
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    ASSERT_EQ(Px_InvertBitmap(bitmap.get()), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), stored) << "without a region only the palette changes";
    EXPECT_EQ(bitmap->palette[1].green, 254);
    EXPECT_EQ(IsGrayscaleBitmap(bitmap.get()), 1);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray(255), Gray(254), Gray(127), Gray(0)}));
    EXPECT_EQ(GetPixelColor(bitmap.get(), 0, 2), PX_RGB(127, 127, 127));
    std::vector<uint32_t> histogram(256);
    ASSERT_EQ(GetChannelHistogram(bitmap.get(), histogram.data(), 256, 0, 0, 100), StatusSuccess);
    // The pixel stored as 1 now shows 254. A histogram of the stored bytes would count it at 1,
    // which the next check rules out.
    EXPECT_EQ(histogram[254], 1u);
    EXPECT_EQ(histogram[1], 0u);
    // A later row operation sees the inverted levels and keeps them.
    ASSERT_EQ(Px_ChangeBitmapIntensity(bitmap.get(), 1000), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), std::vector<Pixel>(4, Gray(255)));
}

TEST(InvertBitmap, EightBitGrayMadeByHandWithoutAPaletteIsInverted) {
    // Two rows of two pixels, each padded with two zero bytes to a line of four. The expected
    // images keep those zeros, so the padding must not be inverted.
    std::vector<uint8_t> image = {0, 7, 0, 0, 200, 255, 0, 0};
    BitmapDescriptor bitmap{};
    ASSERT_EQ(InitBitmap(&bitmap, 168, 2, 2, 8), StatusSuccess);
    bitmap.order = OrderGray;
    bitmap.imageData = image.data();
    // With no palette to carry the change, the samples themselves have to be rewritten: 0, 7, 200,
    // 255 become 255, 248, 55, 0.
    ASSERT_EQ(Px_InvertBitmap(&bitmap), StatusSuccess);
    EXPECT_EQ(image, (std::vector<uint8_t>{255, 248, 0, 0, 55, 0, 0, 0}));
    ASSERT_EQ(Px_ChangeBitmapIntensity(&bitmap, -200), StatusSuccess);  // 51 less
    // The two upper samples fall by 51 to 204 and 197, 55 falls to 4, and 0 stays at 0 since the
    // result is limited.
    EXPECT_EQ(image, (std::vector<uint8_t>{204, 197, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ(FreeBitmap(&bitmap), StatusSuccess);
}

// ---- Light control's curve --------------------------------------------------------------

// Every level of an 8-bit color picture (blue rising, green falling, red
// rising) or of a 16-bit gray one after light control with these settings.
std::vector<uint32_t> LightControlled(int32_t bits, int32_t shadows, int32_t midtones, int32_t highlights) {
    const int32_t levels = bits == 8 ? 256 : 65536;
    // The result is indexed by the level before the change: out[v] is what level v became. This is
    // what lets the callers check order with simple comparisons of neighbours.
    std::vector<uint32_t> out(static_cast<size_t>(levels));
    if (bits == 8) {
        TestBitmap bitmap(levels, 1, 24, OrderBgr);
        std::vector<Pixel> pixels;
        for (int32_t v = 0; v < levels; ++v) {
            pixels.push_back(Bgr(static_cast<uint16_t>(v), static_cast<uint16_t>(255 - v), static_cast<uint16_t>(v)));
        }
        bitmap.SetPixels(pixels);
        // EXPECT is used here because the ASSERT macros need a function that returns void. After a
        // failed call the levels are still returned, and the caller's own checks judge them.
        EXPECT_EQ(Px_LightControlBitmap(bitmap.get(), shadows, midtones, highlights), StatusSuccess);
        const std::vector<Pixel> result = bitmap.Pixels();
        for (int32_t v = 0; v < levels; ++v) {
            const Pixel& p = result[static_cast<size_t>(v)];
            // One curve for all channels: green of level 255 - v is blue of level v.
            EXPECT_EQ(p.samples[0], p.samples[2]);
            EXPECT_EQ(result[static_cast<size_t>(255 - v)].samples[1], p.samples[0]);
            out[static_cast<size_t>(v)] = p.samples[0];
        }
        return out;
    }
    TestBitmap bitmap(levels, 1, 16, OrderGray);
    std::vector<uint16_t> samples(static_cast<size_t>(levels));
    for (int32_t v = 0; v < levels; ++v) samples[static_cast<size_t>(v)] = static_cast<uint16_t>(v);
    // The samples are copied as raw words, which fits a single row of 65536 pixels with 16-bit
    // unsigned gray.
    std::memcpy(bitmap->imageData, samples.data(), samples.size() * sizeof(uint16_t));
    EXPECT_EQ(Px_LightControlBitmap(bitmap.get(), shadows, midtones, highlights), StatusSuccess);
    std::memcpy(samples.data(), bitmap->imageData, samples.size() * sizeof(uint16_t));
    std::copy(samples.begin(), samples.end(), out.begin());
    return out;
}

// Black and white kept and no level ever darker than a darker one, for each
// setting on a grid over the whole range of all three.
void ExpectLightControlMonotonic(int32_t bits, int32_t step) {
    // The steps used, 125 and 250, divide 2000, so each setting reaches both -1000 and 1000 and
    // passes through 0. That makes 17 x 17 x 17 = 4913 combinations at 8 bits and 9 x 9 x 9 = 729
    // at 16.
    const uint32_t top = bits == 8 ? 255 : 65535;
    for (int32_t s = -1000; s <= 1000; s += step) {
        for (int32_t m = -1000; m <= 1000; m += step) {
            for (int32_t h = -1000; h <= 1000; h += step) {
                const std::vector<uint32_t> out = LightControlled(bits, s, m, h);
                ASSERT_EQ(out.front(), 0u) << s << "," << m << "," << h;
                ASSERT_EQ(out.back(), top) << s << "," << m << "," << h;
                // Finds the first level whose result is greater than the next one's. Equal
                // neighbours are allowed, as rounding and limiting may merge levels.
                const auto turn = std::adjacent_find(out.begin(), out.end(), std::greater<uint32_t>());
                // The values after the stream operator are evaluated only when the assertion
                // fails, so the end of the list is not dereferenced on success.
                ASSERT_EQ(turn, out.end()) << s << "," << m << "," << h << ": level " << (turn - out.begin())
                                           << " becomes " << *turn << ", the next " << *(turn + 1);
            }
        }
    }
}

TEST(LightControl, EveryLevelKeepsItsOrderAndTheEndsStayAt8Bits) { ExpectLightControlMonotonic(8, 125); }

TEST(LightControl, EveryLevelKeepsItsOrderAndTheEndsStayAt16Bits) { ExpectLightControlMonotonic(16, 250); }

TEST(LightControl, EachSettingAloneInFineSteps) {
    for (int32_t change = -1000; change <= 1000; change += 20) {
        // One setting moves while the two others stay at zero, 101 values for each of the three. A
        // fall in the curve can thus be put down to a single polynomial.
        for (const std::array<int32_t, 3>& settings :
             {std::array<int32_t, 3>{change, 0, 0}, {0, change, 0}, {0, 0, change}}) {
            const std::vector<uint32_t> out = LightControlled(8, settings[0], settings[1], settings[2]);
            ASSERT_EQ(out.front(), 0u) << change;
            ASSERT_EQ(out.back(), 255u) << change;
            ASSERT_TRUE(std::is_sorted(out.begin(), out.end()))
                << settings[0] << "," << settings[1] << "," << settings[2];
        }
    }
}

TEST(LightControl, LevelsWorkedByHand) {
    // The settings, the level before and the level wanted after. The comments on the cases carry
    // the arithmetic, worked without LightCurve, so an error in the oracle itself would not go
    // unseen.
    struct Case {
        int32_t shadows, midtones, highlights;
        uint32_t level, want;
    };
    const Case cases[] = {
        // t = 64/255, 1 - t = 191/255: t + 2 t (1 - t)^3 = 0.25098 + 2 x 0.25098 x 0.42022 = 0.46192 -> 117.79.
        {1000, 0, 0, 64, 118},
        // Shadows 600 lift by 1.2 t (1 - t)^3 = 0.12656: 0.37754 x 255 = 96.27; black stays black.
        {600, 0, 0, 64, 96},
        {600, 0, 0, 0, 0},
        // Darkened shadows: t = 32/255 = 0.12549, t (1 - t)^3 = 0.08393: 0.04156 x 255 = 10.60.
        {-1000, 0, 0, 32, 11},
        // t = 128/255 = 0.50196: t + t (1 - t) = 0.50196 + 0.25000 = 0.75196 -> 191.75.
        {0, 1000, 0, 128, 192},
        // t = 230/255 = 0.90196: t - 2 t^3 (1 - t) = 0.90196 - 2 x 0.73378 x 0.09804 = 0.75808 -> 193.31.
        {0, 0, -1000, 230, 193},
        // Lightened highlights keep white.
        {0, 0, 1000, 255, 255},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> out = LightControlled(8, c.shadows, c.midtones, c.highlights);
        EXPECT_EQ(out[c.level], c.want) << c.shadows << "," << c.midtones << "," << c.highlights << " at " << c.level;
    }
}

TEST(SignedSamples, CurvesWorkOnOffsetValuesAndInversionIsTheComplement) {
    // Both ends of the signed range, zero, and one value on either side of it.
    const int16_t values[5] = {-32768, -1000, 0, 1000, 32767};
    auto makeSigned = [&values] {
        TestBitmap bitmap(5, 1, 16, OrderGray);
        bitmap->flags |= FlagSignedSamples;
        std::memcpy(bitmap->imageData, values, sizeof values);
        return bitmap;
    };
    auto storedOf = [](const TestBitmap& bitmap) {
        std::vector<int16_t> samples(5);
        std::memcpy(samples.data(), (*bitmap).imageData, sizeof(int16_t) * 5);
        return samples;
    };

    TestBitmap inverted = makeSigned();
    ASSERT_EQ(Px_InvertBitmap(inverted.get()), StatusSuccess);
    // The complement equals the inversion on offset values: 65535 - (s + 32768) - 32768 is -1 - s,
    // which is ~s. So 0 becomes -1 and 1000 becomes -1001.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(storedOf(inverted)[i], static_cast<int16_t>(~values[i])) << i;

    TestBitmap brighter = makeSigned();
    ASSERT_EQ(Px_ChangeBitmapIntensity(brighter.get(), 200), StatusSuccess);
    TestBitmap lighter = makeSigned();
    ASSERT_EQ(Px_LightControlBitmap(lighter.get(), 300, -200, 500), StatusSuccess);
    const PxColorLevels levels = Levels({30, 220, 150, 10, 240});
    TestBitmap leveled = makeSigned();
    ASSERT_EQ(Px_ColorLevelBitmap(leveled.get(), &levels), StatusSuccess);
    // The curves map the offset value u = s + 32768; the result goes back the same way.
    auto expectOffset = [&](const char* name, const TestBitmap& bitmap, const SampleRule& rule) {
        for (int i = 0; i < 5; ++i) {
            // For s = -1000 the offset value is 31768. The intensity change of 200 adds 13107,
            // giving 44875, which is stored as 12107.
            const Rounded want = rule(0, static_cast<uint32_t>(values[i] + 32768));
            const int32_t have = storedOf(bitmap)[i] + 32768;
            // The bounds are cast to a signed type so that both sides of the comparison have the
            // same signedness.
            EXPECT_GE(have, static_cast<int32_t>(want.low)) << name << " sample " << values[i];
            EXPECT_LE(have, static_cast<int32_t>(want.high)) << name << " sample " << values[i];
        }
    };
    expectOffset("intensity", brighter, [](int32_t, uint32_t u) { return IntensitySample(u, 65535, 200); });
    expectOffset("light", lighter, [](int32_t, uint32_t u) { return LightSample(u, 65535, 300, -200, 500); });
    expectOffset("levels", leveled,
                 [&levels](int32_t, uint32_t u) { return LevelsSample(nullptr, levels.master, u, 65535); });
}

TEST(IntensityDetect, SelectedChannelsTakeTheColorsComponents) {
    TestBitmap bitmap(3, 1, 24, OrderBgr);
    // Intensities (2 red + 5 green + blue) / 8: 0, (510 + 1275 + 255) / 8 = 255, (200 + 500 + 40) / 8 = 92.
    bitmap.SetPixels({Bgr(0, 0, 0), Bgr(255, 255, 255), Bgr(40, 100, 100)});
    // The limits take in the second and third pixels, which get the first color; the black pixel
    // lies outside and gets the second. Green is not among the channels, so it keeps 0, 255 and
    // 100.
    ASSERT_EQ(Px_IntensityDetectBitmap(bitmap.get(), 90, 255, PX_RGB(10, 20, 30), PX_RGB(200, 210, 220),
                                       IntensityChannelRed | IntensityChannelBlue),
              StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(220, 0, 200), Bgr(30, 255, 10), Bgr(30, 100, 10)}));

    TestBitmap bounds(2, 1, 24, OrderBgr);
    bounds.SetPixels({Bgr(89, 89, 89), Bgr(90, 90, 90)});  // low and high are inclusive
    // With both limits at 90 exactly one level is selected, which shows that neither limit is left
    // out.
    ASSERT_EQ(Px_IntensityDetectBitmap(bounds.get(), 90, 90, 0xFFFFFF, 0, IntensityChannelAll), StatusSuccess);
    EXPECT_EQ(bounds.Pixels(), (std::vector<Pixel>{Bgr(0, 0, 0), Bgr(255, 255, 255)}));
}

TEST(IntensityDetect, GrayBitmapsTakeTheColorsGrayLevel) {
    TestBitmap bitmap(2, 1, 8, OrderGray);
    bitmap.SetPixels({Gray(10), Gray(200)});
    // 0.299 x 200 + 0.587 x 100 + 0.114 x 50 = 124.2; 0.114 x 255 = 29.07.
    ASSERT_EQ(Px_IntensityDetectBitmap(bitmap.get(), 100, 255, PX_RGB(200, 100, 50), PX_RGB(0, 0, 255),
                                       IntensityChannelGreen),
              StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray(29), Gray(124)})) << "a gray bitmap has the one channel";

    TestBitmap deep(2, 1, 12, OrderGray);
    // Samples are set in their shown form, 16 times the stored 100 and 4000, while the limits of
    // the call are on the stored scale of 0..4095.
    deep.SetPixels({Gray(100 * 16), Gray(4000 * 16)});
    ASSERT_EQ(Px_IntensityDetectBitmap(deep.get(), 3000, 4095, 0xFFFFFF, 0, IntensityChannelAll), StatusSuccess);
    EXPECT_EQ(deep.Pixels(), (std::vector<Pixel>{Gray(0), Gray(4095 * 16)}));
}

TEST(IntensityDetect, DeepLimitsFollowTheBitsPerPixelWhateverBitsAreSignificant) {
    // Ten significant bits: stored 0, 512 and 1023 arrive as 0, 32768 and 65472.
    const uint16_t words[3] = {0, 512, 1023};
    for (const int32_t bitsPerPixel : {16, 12}) {
        TestBitmap bitmap(3, 1, bitsPerPixel, OrderGray);
        bitmap->lowBit = 0;
        bitmap->highBit = 9;
        std::memcpy(bitmap->imageData, words, sizeof words);
        // The limits are on 0-65535 at 16 bits per pixel and on 0-4095 at 12.
        const uint32_t low = bitsPerPixel == 12 ? 2048 : 32768;
        const uint32_t high = bitsPerPixel == 12 ? 4095 : 65535;
        ASSERT_EQ(Px_IntensityDetectBitmap(bitmap.get(), low, high, 0xFFFFFF, 0, IntensityChannelAll), StatusSuccess)
            << bitsPerPixel;
        // White comes back as 0xFFC0, which is 1023 moved up by six bits: the largest value ten
        // significant bits can show. The middle sample sits exactly on the lower limit and is
        // counted as inside.
        EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Gray(0), Gray(0xFFC0), Gray(0xFFC0)})) << bitsPerPixel;
        // One past the scale is refused, which makes 4096 too large at 12 bits per pixel although
        // 16 bits would accept it.
        EXPECT_EQ(Px_IntensityDetectBitmap(bitmap.get(), 0, high + 1, 0, 0, IntensityChannelAll),
                  StatusInvalidParameter);
    }
}

TEST(ColorLevels, HandWorkedValues) {
    TestBitmap bitmap(5, 1, 24, OrderBgr);
    bitmap.SetPixels({Bgr(20, 20, 20), Bgr(50, 50, 50), Bgr(100, 100, 100), Bgr(200, 200, 200), Bgr(230, 230, 230)});
    // Input 50..200 stretched linearly: 100 is a third of the way, 85.
    const PxColorLevels stretch = Levels({50, 200, 100, 0, 255});
    // Levels 20 and 230 lie outside the input range and are cut to its ends, so they join 50 and
    // 200 at black and white.
    ASSERT_EQ(Px_ColorLevelBitmap(bitmap.get(), &stretch), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(0, 0, 0), Bgr(0, 0, 0), Bgr(85, 85, 85), Bgr(255, 255, 255),
                                                   Bgr(255, 255, 255)}));

    // Blue: output 255..0 inverts, 64 -> 191. Green: gamma 200 takes the square
    // root, 64 -> 255 x sqrt(64 / 255) = 127.75 -> 128. Red: unchanged.
    TestBitmap curve(2, 1, 24, OrderBgr);
    curve.SetPixels({Bgr(64, 64, 255), Bgr(255, 255, 0)});
    // The last two arguments are the green and the blue levels. The pixel's red stays, and its
    // blue and green, both 64, part to 191 and 128.
    const PxColorLevels levels = Levels(kIdentityLevels, kIdentityLevels, {0, 255, 200, 0, 255}, {0, 255, 100, 255, 0});
    ASSERT_EQ(Px_ColorLevelBitmap(curve.get(), &levels), StatusSuccess);
    EXPECT_EQ(curve.Pixels(), (std::vector<Pixel>{Bgr(191, 128, 255), Bgr(0, 255, 0)}));

    TestBitmap unchanged(2, 1, 48, OrderBgr);
    unchanged.SetPixels({Bgr(1, 2, 3), Bgr(65535, 32768, 7)});
    const PxColorLevels identity = Levels(kIdentityLevels);
    ASSERT_EQ(Px_ColorLevelBitmap(unchanged.get(), &identity), StatusSuccess);
    // At 16 bits the identity must not pass through 8-bit levels on the way, or samples such as 1,
    // 2 and 7 would be lost.
    EXPECT_EQ(unchanged.Pixels(), (std::vector<Pixel>{Bgr(1, 2, 3), Bgr(65535, 32768, 7)}));
}

TEST(AutoLevels, ClipsTheDocumentedShareAtEachEnd) {
    // Ten gray pixels 0, 10, ..., 90; clipping 10 % at each end leaves 10..80.
    TestBitmap bitmap(10, 1, 8, OrderGray);
    std::vector<Pixel> pixels;
    for (uint16_t i = 0; i < 10; ++i) pixels.push_back(Gray(i * 10));
    bitmap.SetPixels(pixels);
    ASSERT_EQ(Px_AutoColorLevelBitmap(bitmap.get(), 100, 100, AutoLevelsMaster), StatusSuccess);
    std::vector<Pixel> want;
    for (uint16_t i = 0; i < 10; ++i) {
        // The range is 80 - 10 = 70 levels wide. The first pixel comes out below zero and is cut
        // to black, and the last, at 90, above 255 and is cut to white.
        const double stretched = std::clamp((i * 10 - 10) * 255.0 / 70.0, 0.0, 255.0);
        want.push_back(Gray(static_cast<uint16_t>(std::lround(stretched))));
    }
    EXPECT_EQ(bitmap.Pixels(), want);

    // Per channel each channel takes its own range; a single value stays.
    TestBitmap color(2, 1, 24, OrderBgr);
    // Blue spans 10..20 and green 50..150, so both go to 0 and 255. Red is 7 in both pixels, a
    // range of no width, and is left alone.
    color.SetPixels({Bgr(10, 50, 7), Bgr(20, 150, 7)});
    ASSERT_EQ(Px_AutoColorLevelBitmap(color.get(), 0, 0, AutoLevelsPerChannel), StatusSuccess);
    EXPECT_EQ(color.Pixels(), (std::vector<Pixel>{Bgr(0, 0, 7), Bgr(255, 255, 7)}));

    // One range for all channels, 10..95, stretched by 3: keeps the proportions.
    TestBitmap master(2, 1, 24, OrderBgr);
    master.SetPixels({Bgr(10, 50, 70), Bgr(20, 95, 70)});
    ASSERT_EQ(Px_AutoColorLevelBitmap(master.get(), 0, 0, AutoLevelsMaster), StatusSuccess);
    // The factor is 255 / (95 - 10) = 3, so 50 becomes 40 x 3 = 120, 70 becomes 180 and 20 becomes
    // 30.
    EXPECT_EQ(master.Pixels(), (std::vector<Pixel>{Bgr(0, 120, 180), Bgr(30, 255, 180)}));
}

TEST(NoChange, NeutralArgumentsLeaveTheBitmapAlone) {
    // The stored bytes have to be the same afterwards, not merely the visible colors. The
    // grayscale call belongs here because a gray bitmap has nothing to convert.
    const std::vector<std::function<int32_t(BitmapDescriptor*)>> neutral = {
        [](BitmapDescriptor* b) { return Px_ChangeBitmapIntensity(b, 0); },
        [](BitmapDescriptor* b) { return Px_LightControlBitmap(b, 0, 0, 0); },
        [](BitmapDescriptor* b) {
            const PxColorLevels identity = Levels(kIdentityLevels);
            return Px_ColorLevelBitmap(b, &identity);
        },
        [](BitmapDescriptor* b) { return Px_AutoColorLevelBitmap(b, 0, 0, AutoLevelsMaster); },
        [](BitmapDescriptor* b) { return Px_GrayScaleBitmapExt(b, 299, 587, 114); },  // on gray bitmaps
    };
    for (const Format format :
         {Format{"Gray8", 8, OrderGray}, Format{"Gray12", 12, OrderGray}, Format{"Gray16", 16, OrderGray}}) {
        for (size_t k = 0; k < neutral.size(); ++k) {
            TestBitmap bitmap(format, 3, 2);
            // All six pixels are equal, which is what makes automatic levels neutral: a range of
            // one level is not stretched. The 12-bit value is given in its shown form, stored
            // 0x777.
            bitmap.SetPixels(std::vector<Pixel>(6, Gray(format.bitsPerPixel == 12 ? 0x7770 : 0x77)));
            const std::vector<uint8_t> stored = bitmap.StoredBytes();
            EXPECT_EQ(neutral[k](bitmap.get()), StatusSuccess) << format.name << " " << k;
            EXPECT_EQ(bitmap.StoredBytes(), stored) << format.name << " " << k;
        }
    }
}

TEST(Forwarded, ExportsReturnWhatTheUtilityOperationsReturn) {
    using Pair = std::pair<std::function<int32_t(BitmapDescriptor*)>, std::function<int32_t(BitmapDescriptor*)>>;
    // The lambdas in the list hold a reference to this record, so it has to outlive them.
    const PxColorLevels levels = Levels({20, 230, 120, 5, 250});
    const std::vector<Pair> pairs = {
        {[](BitmapDescriptor* b) { return Px_IntensityDetectBitmap(b, 10, 200, 0xFFFFFF, 0x102030, 0x011); },
         [](BitmapDescriptor* b) { return IntensityDetect(b, 10, 200, 0xFFFFFF, 0x102030, 0x011); }},
        {[&levels](BitmapDescriptor* b) { return Px_ColorLevelBitmap(b, &levels); },
         [&levels](BitmapDescriptor* b) { return ColorLevel(b, &levels); }},
        {[](BitmapDescriptor* b) { return Px_AutoColorLevelBitmap(b, 10, 20, 0); },
         [](BitmapDescriptor* b) { return AutoColorLevel(b, 10, 20, 0); }},
        {[](BitmapDescriptor* b) { return Px_LightControlBitmap(b, 100, -100, 50); },
         [](BitmapDescriptor* b) { return LightControl(b, 100, -100, 50); }},
        {[](BitmapDescriptor* b) { return Px_GrayScaleBitmapExt(b, 100, 200, 300); },
         [](BitmapDescriptor* b) { return GrayScaleExt(b, 100, 200, 300); }},
        {[](BitmapDescriptor* b) { return Px_ChangeBitmapIntensity(b, -70); },
         [](BitmapDescriptor* b) { return ChangeIntensity(b, -70); }},
        {[](BitmapDescriptor* b) { return Px_InvertBitmap(b); }, [](BitmapDescriptor* b) { return InvertColors(b); }},
    };
    for (size_t k = 0; k < pairs.size(); ++k) {
        // A null bitmap goes to both functions first; they need to agree on the answer, whatever
        // it is. The same idea is repeated below with a wrong structure size.
        EXPECT_EQ(pairs[k].first(nullptr), pairs[k].second(nullptr)) << k;
        for (const int32_t bitsPerPixel : {24, 64}) {
            TestBitmap exported(kWidth, kHeight, bitsPerPixel, OrderBgr);
            TestBitmap direct(kWidth, kHeight, bitsPerPixel, OrderBgr);
            // Both bitmaps are filled by the same rule for their format, so any difference in the
            // stored bytes afterwards comes from the calls.
            exported.SetPixels(InputPixels(exported.get(), kWidth * kHeight));
            direct.SetPixels(InputPixels(direct.get(), kWidth * kHeight));
            EXPECT_EQ(pairs[k].first(exported.get()), pairs[k].second(direct.get())) << k;
            EXPECT_EQ(exported.StoredBytes(), direct.StoredBytes()) << k;
            exported->structSize = direct->structSize = 167;
            EXPECT_EQ(pairs[k].first(exported.get()), pairs[k].second(direct.get())) << k;
            // The size is put back before the bitmaps are destroyed, since their cleanup may check
            // the record as well.
            exported->structSize = direct->structSize = 168;
        }
    }
}

// ---- Refusals ------------------------------------------------------------------------------

enum class Record { Color, Null, StructSize167, Gray32, Gray32StructSize167, Signed };

// One call that has to be turned away, the state of the bitmap it gets, and the status expected.
// The test builds the bitmap from record, so call contains only the arguments.
struct Refusal {
    std::string name;
    Record record;
    std::function<int32_t(BitmapDescriptor*)> call;
    int32_t status;
};

// Starts from levels that would be accepted and lets the caller spoil one field, so a refusal can
// only come from that field. A plain function pointer suffices because the lambdas capture
// nothing.
PxColorLevels LevelsWith(void (*change)(PxColorLevels&)) {
    PxColorLevels levels = Levels(kIdentityLevels);
    change(levels);
    return levels;
}

// Keeps the levels in a local variable, so the pointer handed to the export is valid for the whole
// call.
int32_t LevelsCall(BitmapDescriptor* bitmap, void (*change)(PxColorLevels&)) {
    const PxColorLevels levels = LevelsWith(change);
    return Px_ColorLevelBitmap(bitmap, &levels);
}

std::vector<Refusal> Refusals() {
    using B = BitmapDescriptor*;
    std::vector<Refusal> cases;
    // The arguments here are acceptable for the color bitmap, which leaves the fault of the bitmap
    // itself as the reason for the refusal.
    const std::vector<std::pair<const char*, std::function<int32_t(B)>>> exports = {
        {"Detect", [](B b) { return Px_IntensityDetectBitmap(b, 0, 255, 0, 0, IntensityChannelAll); }},
        {"Levels", [](B b) { return LevelsCall(b, [](PxColorLevels&) {}); }},
        {"AutoLevels", [](B b) { return Px_AutoColorLevelBitmap(b, 0, 0, AutoLevelsMaster); }},
        {"Light", [](B b) { return Px_LightControlBitmap(b, 100, 0, 0); }},
        {"Gray", [](B b) { return Px_GrayScaleBitmapExt(b, 299, 587, 114); }},
        {"Intensity", [](B b) { return Px_ChangeBitmapIntensity(b, 100); }},
        {"Invert", [](B b) { return Px_InvertBitmap(b); }},
    };
    auto add = [&](std::string name, Record record, std::function<int32_t(B)> call, int32_t status) {
        cases.push_back(Refusal{std::move(name), record, std::move(call), status});
    };
    for (const auto& [name, call] : exports) {
        add(std::string(name) + "NullBitmap", Record::Null, call, StatusNullPointer);
        add(std::string(name) + "StructSize167", Record::StructSize167, call, StatusInvalidStructSize);
        add(std::string(name) + "Gray32", Record::Gray32, call, StatusGray32NotSupported);
        // This bitmap has two faults at once, and the status shows that the structure size is
        // examined first.
        add(std::string(name) + "StructSizeBeforeGray32", Record::Gray32StructSize167, call, StatusInvalidStructSize);
    }
    // Just these three refuse signed samples. Inversion, intensity, light control and levels work
    // on them, as the SignedSamples test shows.
    for (const char* name : {"Detect", "AutoLevels", "Gray"}) {
        for (const auto& [exportName, call] : exports) {
            if (std::string(exportName) == name) add(std::string(name) + "Signed", Record::Signed, call, -1360);
        }
    }
    const int32_t bad = StatusInvalidParameter;
    add(
        "DetectLowAboveHigh", Record::Color, [](B b) { return Px_IntensityDetectBitmap(b, 100, 99, 0, 0, 0x111); },
        bad);
    // The bitmap has 8-bit samples, so 256 is the first limit beyond its scale.
    add(
        "DetectHighBeyondRange", Record::Color, [](B b) { return Px_IntensityDetectBitmap(b, 0, 256, 0, 0, 0x111); },
        bad);
    add(
        "DetectNoChannels", Record::Color, [](B b) { return Px_IntensityDetectBitmap(b, 0, 255, 0, 0, 0); }, bad);
    add(
        "DetectUnknownChannelBit", Record::Color, [](B b) { return Px_IntensityDetectBitmap(b, 0, 255, 0, 0, 0x1000); },
        bad);
    // The limits are reversed and no channel is chosen, yet the kind of bitmap decides the status:
    // it is checked before the arguments.
    add(
        "DetectGray32BeforeArguments", Record::Gray32, [](B b) { return Px_IntensityDetectBitmap(b, 9, 1, 0, 0, 0); },
        StatusGray32NotSupported);
    add(
        "LevelsNull", Record::Color, [](B b) { return Px_ColorLevelBitmap(b, nullptr); }, StatusNullPointer);
    add(
        "LevelsSize83", Record::Color, [](B b) { return LevelsCall(b, [](PxColorLevels& l) { l.structSize = 83; }); },
        StatusInvalidStructSize);
    add(
        "LevelsInputBlackNegative", Record::Color,
        [](B b) { return LevelsCall(b, [](PxColorLevels& l) { l.master.inputBlack = -1; }); }, bad);
    // Equal points would leave a range of no width, and the levels formula divides by that width.
    add(
        "LevelsInputBlackAtWhite", Record::Color,
        [](B b) { return LevelsCall(b, [](PxColorLevels& l) { l.master.inputBlack = l.master.inputWhite = 90; }); },
        bad);
    add(
        "LevelsInputWhite256", Record::Color,
        [](B b) { return LevelsCall(b, [](PxColorLevels& l) { l.master.inputWhite = 256; }); }, bad);
    add(
        "LevelsGamma9", Record::Color, [](B b) { return LevelsCall(b, [](PxColorLevels& l) { l.master.gamma = 9; }); },
        bad);
    // Together with the case of gamma 9 this marks the accepted span from just outside at both
    // ends.
    add(
        "LevelsGamma1001", Record::Color,
        [](B b) { return LevelsCall(b, [](PxColorLevels& l) { l.master.gamma = 1001; }); }, bad);
    // The output points are checked for their range only. An outputBlack above outputWhite is a
    // valid inversion, used in the operations table.
    add(
        "LevelsOutputBlackNegative", Record::Color,
        [](B b) { return LevelsCall(b, [](PxColorLevels& l) { l.master.outputBlack = -1; }); }, bad);
    add(
        "LevelsOutputWhite256", Record::Color,
        [](B b) { return LevelsCall(b, [](PxColorLevels& l) { l.master.outputWhite = 256; }); }, bad);
    // This case and the next two put the fault into red, green and blue in turn, each with a
    // different field, so a check of the master levels alone would not pass.
    add(
        "LevelsRedGamma", Record::Color, [](B b) { return LevelsCall(b, [](PxColorLevels& l) { l.red.gamma = 0; }); },
        bad);
    add(
        "LevelsGreenInputWhite", Record::Color,
        [](B b) { return LevelsCall(b, [](PxColorLevels& l) { l.green.inputWhite = 300; }); }, bad);
    add(
        "LevelsBlueOutputBlack", Record::Color,
        [](B b) { return LevelsCall(b, [](PxColorLevels& l) { l.blue.outputBlack = 256; }); }, bad);
    // Clipping is counted in thousandths and 501 is refused at either end. The two ends have
    // separate cases because each is an argument of its own.
    add(
        "AutoLevelsBlackClip501", Record::Color, [](B b) { return Px_AutoColorLevelBitmap(b, 501, 0, 0); }, bad);
    add(
        "AutoLevelsWhiteClip501", Record::Color, [](B b) { return Px_AutoColorLevelBitmap(b, 0, 501, 0); }, bad);
    add(
        "AutoLevelsMode2", Record::Color, [](B b) { return Px_AutoColorLevelBitmap(b, 0, 0, 2); }, bad);
    add(
        "LightShadows1001", Record::Color, [](B b) { return Px_LightControlBitmap(b, 1001, 0, 0); }, bad);
    add(
        "LightMidtonesMinus1001", Record::Color, [](B b) { return Px_LightControlBitmap(b, 0, -1001, 0); }, bad);
    add(
        "LightHighlights1001", Record::Color, [](B b) { return Px_LightControlBitmap(b, 0, 0, 1001); }, bad);
    // The value 5000 would be refused as well; the status shows that the bitmap is judged first.
    add(
        "LightGray32BeforeArguments", Record::Gray32, [](B b) { return Px_LightControlBitmap(b, 5000, 0, 0); },
        StatusGray32NotSupported);
    add(
        "GrayRedNegative", Record::Color, [](B b) { return Px_GrayScaleBitmapExt(b, -1, 500, 0); }, bad);
    add(
        "GrayGreen1001", Record::Color, [](B b) { return Px_GrayScaleBitmapExt(b, 0, 1001, 0); }, bad);
    add(
        "GrayBlue1001", Record::Color, [](B b) { return Px_GrayScaleBitmapExt(b, 0, 0, 1001); }, bad);
    // Each weight is acceptable alone, but they add up to 1001. The limit on the sum keeps a
    // weighted gray from exceeding the top of the scale.
    add(
        "GraySumAbove1000", Record::Color, [](B b) { return Px_GrayScaleBitmapExt(b, 400, 400, 201); }, bad);
    add(
        "Intensity1001", Record::Color, [](B b) { return Px_ChangeBitmapIntensity(b, 1001); }, bad);
    add(
        "IntensityMinus1001", Record::Color, [](B b) { return Px_ChangeBitmapIntensity(b, -1001); }, bad);
    add(
        "IntensityGray32BeforeArguments", Record::Gray32, [](B b) { return Px_ChangeBitmapIntensity(b, 5000); },
        StatusGray32NotSupported);
    return cases;
}

class BasicOperationRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BasicOperationRefusal, AnswersItsStatusAndChangesNothing) {
    const Refusal& c = GetParam();
    // There is no bitmap whose bytes or record could be compared, so the status is the whole test.
    if (c.record == Record::Null) {
        EXPECT_EQ(c.call(nullptr), c.status);
        return;
    }
    const bool gray32 = c.record == Record::Gray32 || c.record == Record::Gray32StructSize167;
    // Color and gray bitmaps have the same size and 32 bits per pixel, and differ only in order,
    // which is what separates the gray case that is not supported.
    TestBitmap bitmap(3, 2, 32, gray32 ? OrderGray : OrderBgr);
    auto* bytes = static_cast<uint8_t*>(bitmap->imageData);
    for (int32_t i = 0; i < bitmap->bytesPerLine * 2; ++i) bytes[i] = static_cast<uint8_t>(i * 53 + 1);
    if (c.record == Record::StructSize167 || c.record == Record::Gray32StructSize167) bitmap->structSize = 167;
    if (c.record == Record::Signed) bitmap->flags |= FlagSignedSamples;
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    // The copy is taken after the faults have been set, so the comparison below shows whether the
    // call altered the record, flags and sizes included.
    BitmapDescriptor record = *bitmap;
    // The recorder is in place before the call, so a progress call made ahead of the checks would
    // be caught.
    CallbackRecorder recorder;
    EXPECT_EQ(c.call(bitmap.get()), c.status);
    EXPECT_EQ(bitmap.StoredBytes(), stored);
    EXPECT_EQ(std::memcmp(&record, bitmap.get(), sizeof record), 0) << "the record is unchanged";
    EXPECT_TRUE(recorder.percents().empty()) << "no progress before the checks pass";
    // The size is restored for the bitmap's own cleanup.
    bitmap->structSize = 168;
}

INSTANTIATE_TEST_SUITE_P(Cases, BasicOperationRefusal, ::testing::ValuesIn(Refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// ---- Failures, progress and cancellation ------------------------------------------------------

class BasicOperationFailures : public ::testing::TestWithParam<size_t> {};

TEST_P(BasicOperationFailures, EveryAllocationFailureGivesNoMemoryAndLeaksNothing) {
    const Operation& operation = Operations()[GetParam()];
    for (const Format format : {Format{"Bgr24", 24, OrderBgr}, Format{"Palette8", 8, OrderBgr},
                                Format{"Gray16", 16, OrderGray}, Format{"Rgb64", 64, OrderRgb}}) {
        if (std::string(operation.name).rfind("Gray", 0) == 0 && format.order == OrderGray) continue;  // no work
        for (const bool withRegion : {false, true}) {
            SCOPED_TRACE(std::string(format.name) + (withRegion ? " with a region" : ""));
            // The scenario builds everything anew for each attempt and calls arm just before the
            // operation. Failures are thereby aimed at the operation's allocations and not at
            // those of the set-up.
            ExpectAllocationFailures([&](const std::function<void()>& arm) {
                TestBitmap bitmap(format, kWidth, kHeight);
                bitmap.SetPixels(InputPixels(bitmap.get(), kWidth * kHeight));
                if (withRegion) SetMask(bitmap.get(), kRegionMask);
                arm();
                return operation.run(bitmap.get());
            });
        }
    }
}

TEST_P(BasicOperationFailures, RowAccessFailuresPassThroughAndLeakNothing) {
    const Operation& operation = Operations()[GetParam()];
    auto scenario = [&operation](const std::function<void()>& arm) {
        TestBitmap bitmap(kWidth, kHeight, 48, OrderBgr);
        // The region and the 48-bit format make the operation work through rows, which the row
        // failures need; a palette could be changed without touching them.
        bitmap.SetPixels(InputPixels(bitmap.get(), kWidth * kHeight));
        SetMask(bitmap.get(), kRegionMask);
        arm();
        return operation.run(bitmap.get());
    };
    // Opening, beginning, reading and writing are made to fail in turn, since each can leave
    // different resources to be released.
    for (const auto call : {px::testing::RowCall::Open, px::testing::RowCall::Begin, px::testing::RowCall::Read,
                            px::testing::RowCall::Write}) {
        ExpectRowFailures(call, scenario);
    }
}

TEST_P(BasicOperationFailures, ProgressRunsFromZeroToAHundred) {
    const Operation& operation = Operations()[GetParam()];
    // One format is changed through its rows and the other through its palette, so the progress of
    // both routes is checked.
    for (const Format format : {Format{"Bgr24", 24, OrderBgr}, Format{"Palette4", 4, OrderBgr}}) {
        TestBitmap bitmap(format, kWidth, kHeight);
        bitmap.SetPixels(InputPixels(bitmap.get(), kWidth * kHeight));
        CallbackRecorder recorder;
        ASSERT_EQ(operation.run(bitmap.get()), StatusSuccess);
        const std::vector<int32_t>& percents = recorder.percents();
        ASSERT_FALSE(percents.empty()) << format.name;
        EXPECT_EQ(percents.front(), 0) << format.name;
        EXPECT_EQ(percents.back(), 100) << format.name;
        // Repeated values are allowed, but progress must not go backwards, even where an operation
        // makes several passes.
        for (size_t i = 1; i < percents.size(); ++i) EXPECT_LE(percents[i - 1], percents[i]) << format.name;
    }
}

TEST_P(BasicOperationFailures, ACancellingCallbackStopsItWithItsAnswer) {
    const Operation& operation = Operations()[GetParam()];
    for (const Format format : {Format{"Bgr24", 24, OrderBgr}, Format{"Palette4", 4, OrderBgr}}) {
        {
            TestBitmap bitmap(format, kWidth, kHeight);
            bitmap.SetPixels(InputPixels(bitmap.get(), kWidth * kHeight));
            const std::vector<uint8_t> stored = bitmap.StoredBytes();
            // The palette is copied along with the pixels because a palette bitmap without a
            // region keeps its indices, and a change would show in the palette alone.
            const std::vector<PxPaletteEntry> palette(bitmap->palette, bitmap->palette + bitmap->colorCount);
            CallbackRecorder recorder(1, 0);
            EXPECT_EQ(operation.run(bitmap.get()), 0) << format.name;
            // A single call means that nothing was reported after the cancelling answer.
            EXPECT_EQ(recorder.percents().size(), 1u) << format.name;
            EXPECT_EQ(bitmap.StoredBytes(), stored) << "stopped before any change: " << format.name;
            // A format without palette entries yields an empty copy, and the comparison is then
            // skipped.
            EXPECT_TRUE(palette.empty() ||
                        std::memcmp(palette.data(), bitmap->palette, palette.size() * sizeof(PxPaletteEntry)) == 0);
        }
        TestBitmap bitmap(format, kWidth, kHeight);
        bitmap.SetPixels(InputPixels(bitmap.get(), kWidth * kHeight));
        // Stopping at the second call may leave part of the bitmap changed, so only the answer and
        // the number of calls are checked here. The value -66 shows that the callback's own answer
        // is passed on and not replaced by a status.
        CallbackRecorder recorder(2, -66);
        EXPECT_EQ(operation.run(bitmap.get()), -66) << format.name;
        EXPECT_EQ(recorder.percents().size(), 2u) << format.name;
    }
}

INSTANTIATE_TEST_SUITE_P(All, BasicOperationFailures, ::testing::ValuesIn(OperationIndices()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(Operations()[info.param].name);
                         });

}  // namespace
}  // namespace px::test
