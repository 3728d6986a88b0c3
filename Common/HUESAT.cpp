// Hue rotation, saturation change and hue remapping of color bitmaps, in this
// family's own integer hue and HLS models (not the conversion engine's): the
// byte models cut a full turn into 256 (hue) or 255 (HLS) steps, the word
// models into 65792 or 65535, and saturation runs over the whole sample range.
// Palette bitmaps have their palette rewritten; every other bitmap goes row by
// row through the runs of its region, with 8- or 16-bit samples: whole vectors
// of color pixels through the SIMD kernels of HUESAT_hwy.cpp where they are
// built in (hue at both depths, saturation at 8 bits), the rest through the
// pixel functions here, which they match byte for byte.
// Exports: Px_ChangeBitmapHue, Px_ChangeBitmapSaturation, Px_RemapBitmapHue.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "Common/HUESAT_hwy.h"
#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "platform/Units.h"
#include "pxcolor_hue.h"

namespace px {
namespace {

// ---- Constants ----------------------------------------------------------------

constexpr int64_t kByteTop = 255;
constexpr int64_t kWordTop = 65535;

// Byte hue model: a full turn is 256 steps. The middle channel's share of
// the two channels above the minimum is taken in units of 120 x 256, so that
// dividing by 360 counts steps; the offsets of the three thirds carry 180,
// half of 360, which rounds the hue to the nearest step.
constexpr int64_t kByteHueSteps = 256;
constexpr int64_t kByteThird = 30720;  // 120 x 256
constexpr int64_t kByteHueOffsets[3] = {180, 30900, 61620};
constexpr int64_t kHueDivisor = 360;
constexpr int32_t kDegreesShift = 8;  // (H x 360) >> 8: steps to degrees

// Word hue model: a full turn is 65792 steps (256 x 257); the rounding offset
// 46260 is 128.5 steps x 360, so pure red lands on 128.
constexpr double kWordThird = 7895040;  // 120 x 65792
constexpr double kWordHueOffsets[3] = {0, 7895040, 15790080};
constexpr double kWordHueRounding = 46260;
constexpr int64_t kWordStepsPerByteStep = 257;

// Sector bounds of the inverse, at 60, 120, ... 360 degrees: in degrees for
// the byte model, in 1/257 degree for the word model.
struct HueSectors {
    int64_t sixth;
    int64_t third;
    int64_t half;
    int64_t twoThirds;
    int64_t fiveSixths;
    int64_t full;
};
constexpr HueSectors kByteSectors{60, 120, 180, 240, 300, 360};
constexpr HueSectors kWordSectors{15420, 30840, 46260, 61680, 77100, 92520};

// HLS models: the hue circle has `top` steps (255 or 65535), lightness and
// saturation run from 0 to `top`, and the lighter half starts above
// `lightSplit`. The channel ramps turn at one sixth, one half and two thirds
// of the circle.
struct HlsModel {
    int64_t top;
    int64_t lightSplit;
    int64_t thirdTurn;  // green and blue sit this far behind red
    int64_t sixthTurn;
    int64_t halfTurn;
    int64_t twoThirdsTurn;
};
constexpr HlsModel kByteHls{255, 127, 85, 42, 127, 170};
constexpr HlsModel kWordHls{65535, 32767, 21845, 10922, 32767, 43690};

// Saturation factors are in 1/256: S' = S + floor(S x factor / 256).
// Changes come in tenths of a percent (platform/Units.h).
constexpr int32_t kFactorShift = 8;

// Remapping tables: at least 256 entries for 8-bit samples; 65536 for 16-bit
// samples, or 4096 to index by the top 12 bits.
constexpr uint32_t kByteTableSize = 256;
constexpr uint32_t kWordTableSize = 65536;
constexpr uint32_t kTwelveBitTableSize = 4096;
constexpr int32_t kTwelveBitShift = 4;

// ---- Colors and models ------------------------------------------------------------

struct Color {
    int64_t red;
    int64_t green;
    int64_t blue;
};

struct HueColor {
    int64_t hue;
    int64_t saturation;
    int64_t value;  // the largest channel
};

struct HlsColor {
    int64_t hue;
    int64_t lightness;
    int64_t saturation;
};

int64_t Largest(Color c) { return std::max({c.red, c.green, c.blue}); }
int64_t Smallest(Color c) { return std::min({c.red, c.green, c.blue}); }

// The share of the middle channel, taken from the smallest channel tested
// blue, red, green: which third of the circle the hue lies in (0, 1, 2), the
// channel that rises through that third and the one it shares with.
struct HueThird {
    int32_t third;
    int64_t rising;
    int64_t other;
};

HueThird HueThirdOf(Color c, int64_t low) {
    if (low == c.blue) return {0, c.green - low, c.red - low};
    if (low == c.red) return {1, c.blue - low, c.green - low};
    return {2, c.red - low, c.blue - low};
}

HueColor RgbToHsvByte(Color c) {
    const int64_t high = Largest(c);
    const int64_t low = Smallest(c);
    if (high == low) return {0, 0, high};
    const HueThird t = HueThirdOf(c, low);
    const int64_t share = kByteThird * t.rising / (t.rising + t.other);
    return {(share + kByteHueOffsets[t.third]) / kHueDivisor, kByteTop * (high - low) / high, high};
}

HueColor RgbToHsvWord(Color c) {
    const int64_t high = Largest(c);
    const int64_t low = Smallest(c);
    if (high == low) return {0, 0, high};
    const HueThird t = HueThirdOf(c, low);
    const double share = kWordThird * static_cast<double>(t.rising) / static_cast<double>(t.rising + t.other);
    const auto hue = static_cast<int64_t>((share + kWordHueOffsets[t.third] + kWordHueRounding) / kHueDivisor);
    return {hue, kWordTop * (high - low) / high, high};
}

// The channels of a hue h (in the sectors' unit) with the largest channel
// `value` and the smallest `low`: the middle channel is interpolated within
// the sector.
Color SectorColor(const HueSectors& s, int64_t h, int64_t value, int64_t low) {
    const int64_t span = value - low;
    if (h <= s.third) {
        if (h <= s.sixth) return {value, low + span * h / (s.third - h), low};
        return {low + span * (s.third - h) / h, value, low};
    }
    if (h > s.twoThirds) {
        if (h > s.fiveSixths) return {value, low, low + span * (s.full - h) / (h - s.twoThirds)};
        return {low + span * (h - s.twoThirds) / (s.full - h), low, value};
    }
    if (h > s.half) return {low, low + span * (s.twoThirds - h) / (h - s.third), value};
    return {low, value, low + span * (h - s.third) / (s.twoThirds - h)};
}

Color HsvByteToRgb(HueColor hsv) {
    if (hsv.saturation == 0) return {hsv.value, hsv.value, hsv.value};
    const int64_t low = (kByteTop - hsv.saturation) * hsv.value / kByteTop;
    return SectorColor(kByteSectors, (hsv.hue * kHueDivisor) >> kDegreesShift, hsv.value, low);
}

Color HsvWordToRgb(HueColor hsv) {
    if (hsv.saturation == 0) return {hsv.value, hsv.value, hsv.value};
    const auto low =
        static_cast<int64_t>(static_cast<double>(hsv.value) * static_cast<double>(kWordTop - hsv.saturation) /
                             static_cast<double>(kWordTop));
    return SectorColor(kWordSectors, (hsv.hue * kHueDivisor) >> kDegreesShift, hsv.value, low);
}

// HLS forward: L = (max + min) / 2 by a shift; S over the sum of the two, or
// over what is left to white in the lighter half; H from the largest channel
// tested red, green, blue.
HlsColor RgbToHls(const HlsModel& model, Color c) {
    const int64_t high = Largest(c);
    const int64_t low = Smallest(c);
    const int64_t lightness = (high + low) >> 1;
    if (high == low) return {0, lightness, 0};
    const int64_t sum = lightness > model.lightSplit ? 2 * model.top - high - low : high + low;
    const int64_t saturation = model.top * (high - low) / sum;
    if (saturation == 0) return {0, lightness, 0};
    const int64_t sixSpans = 6 * (high - low);
    int64_t hue;
    if (high == c.red) {
        hue = model.top * (c.green - c.blue) / sixSpans;
    } else if (high == c.green) {
        hue = model.thirdTurn + model.top * (c.blue - c.red) / sixSpans;
    } else {
        hue = 2 * model.thirdTurn + model.top * (c.red - c.green) / sixSpans;
    }
    if (hue < 0) hue += model.top;
    return {hue, lightness, saturation};
}

// One channel of the HLS inverse at hue h: rising from m1 to m2 over the first
// sixth, m2 up to the half, falling back to m1 by two thirds.
int64_t HlsChannel(const HlsModel& model, int64_t m2, int64_t m1, int64_t h) {
    if (h > model.top) h -= model.top;
    if (h < 0) h += model.top;
    if (h < model.sixthTurn) return std::min(m1 + 6 * (m2 - m1) * h / model.top, model.top);
    if (h < model.halfTurn) return m2;
    if (h < model.twoThirdsTurn) return std::min(m1 + 6 * (m2 - m1) * (model.twoThirdsTurn - h) / model.top, model.top);
    return m1;
}

int64_t HlsByteChannel(int64_t m2, int64_t m1, int64_t h) { return HlsChannel(kByteHls, m2, m1, h); }
int64_t HlsWordChannel(int64_t m2, int64_t m1, int64_t h) { return HlsChannel(kWordHls, m2, m1, h); }

template <int64_t (*Channel)(int64_t, int64_t, int64_t)>
Color HlsToRgb(const HlsModel& model, HlsColor hls) {
    if (hls.saturation == 0) return {hls.lightness, hls.lightness, hls.lightness};
    const int64_t s = hls.saturation;
    const int64_t l = hls.lightness;
    const int64_t m2 =
        std::min(l <= model.lightSplit ? (s + model.top) * l / model.top : s + l - s * l / model.top, model.top);
    const int64_t m1 = 2 * l - m2;
    return {Channel(m2, m1, hls.hue + model.thirdTurn), Channel(m2, m1, hls.hue),
            Channel(m2, m1, hls.hue - model.thirdTurn)};
}

HlsColor RgbToHlsByte(Color c) { return RgbToHls(kByteHls, c); }
HlsColor RgbToHlsWord(Color c) { return RgbToHls(kWordHls, c); }
Color HlsByteToRgb(HlsColor hls) { return HlsToRgb<HlsByteChannel>(kByteHls, hls); }
Color HlsWordToRgb(HlsColor hls) { return HlsToRgb<HlsWordChannel>(kWordHls, hls); }

// ---- Per-pixel functions ------------------------------------------------------------

struct HueParams {
    int64_t shift;  // byte hue steps, any sign
};

struct SaturationParams {
    int64_t factor;  // 1/256 of the saturation, -254 to 255
};

struct RemapParams {
    const uint32_t* mask;  // nonzero entries select a hue
    const uint32_t* hue;
    const uint32_t* saturation;
    const uint32_t* value;
    bool twelveBit;  // 16-bit samples indexed by their top 12 bits
};

// The hue in 256 steps, either sign, reduced to a full turn by its low bits.
Color RotateHuePixel8(const HueParams& p, Color c) {
    HueColor hsv = RgbToHsvByte(c);
    hsv.hue = (hsv.hue + p.shift) & (kByteHueSteps - 1);
    return HsvByteToRgb(hsv);
}

// The sum is cut to 16 bits, so a full turn of 256 byte steps moves the hue
// by 256 of the 65792 steps.
Color RotateHuePixel16(const HueParams& p, Color c) {
    HueColor hsv = RgbToHsvWord(c);
    hsv.hue = (hsv.hue + kWordStepsPerByteStep * p.shift) & kWordTop;
    return HsvWordToRgb(hsv);
}

template <class ToHls, class ToRgb>
Color ChangeSaturation(const SaturationParams& p, Color c, int64_t top, ToHls toHls, ToRgb toRgb) {
    HlsColor hls = toHls(c);
    // The shift floors, so a lowered saturation loses at least what it asks.
    hls.saturation = std::clamp<int64_t>(hls.saturation + ((hls.saturation * p.factor) >> kFactorShift), 0, top);
    return toRgb(hls);
}

Color ChangeSaturationPixel8(const SaturationParams& p, Color c) {
    return ChangeSaturation(p, c, kByteTop, RgbToHlsByte, HlsByteToRgb);
}

Color ChangeSaturationPixel16(const SaturationParams& p, Color c) {
    return ChangeSaturation(p, c, kWordTop, RgbToHlsWord, HlsWordToRgb);
}

// A caller's table entry, limited to what the model can take, so that any
// entry gives a color within the sample range.
int64_t TableEntry(const uint32_t* table, int64_t index, int32_t shift, int64_t top) {
    return std::min(static_cast<int64_t>(table[index]) << shift, top);
}

// The byte hue reaches 256 just below a full turn; as an index it is 0, the
// same hue, so that a 256-entry table is never read past its end.
Color RemapHuePixel8(const RemapParams& p, Color c) {
    HueColor hsv = RgbToHsvByte(c);
    hsv.hue %= kByteHueSteps;
    if (p.mask[hsv.hue] != 0) {
        hsv = {TableEntry(p.hue, hsv.hue, 0, kByteTop), TableEntry(p.saturation, hsv.saturation, 0, kByteTop),
               TableEntry(p.value, hsv.value, 0, kByteTop)};
    }
    return HsvByteToRgb(hsv);
}

// With 12-bit tables the three values are indexed by their top 12 bits and
// shifted back afterwards, selected or not, so their low 4 bits become 0.
Color RemapHuePixel16(const RemapParams& p, Color c) {
    const int32_t shift = p.twelveBit ? kTwelveBitShift : 0;
    HueColor hsv = RgbToHsvWord(c);
    HueColor index{std::min(hsv.hue, kWordTop) >> shift, hsv.saturation >> shift, hsv.value >> shift};
    if (p.mask[index.hue] != 0) {
        hsv = {TableEntry(p.hue, index.hue, shift, kWordTop),
               TableEntry(p.saturation, index.saturation, shift, kWordTop),
               TableEntry(p.value, index.value, shift, kWordTop)};
    } else {
        hsv = {index.hue << shift, index.saturation << shift, index.value << shift};
    }
    return HsvWordToRgb(hsv);
}

// ---- Color pixel functions ----------------------------------------------------------

// The pair of per-depth pixel functions, and their gray form: a gray pixel
// holds all three channel positions in its one sample, which takes blue of
// the 8-bit result and red of the 16-bit one.
template <class Params, Color (*Pixel8)(const Params&, Color), Color (*Pixel16)(const Params&, Color)>
struct HuePixels : PixelsByDepth<Params, Color, Pixel8, Pixel16> {
    using PixelsByDepth<Params, Color, Pixel8, Pixel16>::operator();
    uint8_t operator()(uint8_t gray) const { return static_cast<uint8_t>((*this)(gray, gray, gray).blue); }
    uint16_t operator()(uint16_t gray) const { return static_cast<uint16_t>((*this)(gray, gray, gray).red); }
};

using RotateHuePixels = HuePixels<HueParams, RotateHuePixel8, RotateHuePixel16>;
using ChangeSaturationPixels = HuePixels<SaturationParams, ChangeSaturationPixel8, ChangeSaturationPixel16>;
using RemapHuePixels = HuePixels<RemapParams, RemapHuePixel8, RemapHuePixel16>;

// ---- Workers ------------------------------------------------------------------------

// Palette bitmaps are changed through their palette unless the record asks
// for its pixels.
bool TakesPalettePath(const BitmapDescriptor* bitmap) {
    return IsPaletteBitmap(bitmap) && bitmap->directPixelMode == 0;
}

// The SIMD kernels of one call (HUESAT_hwy.h), each null where there is none:
// they take the whole vectors of a run of color pixels, the pixel functions
// the rest. `parameter` is what both take (the shift or the factor).
static_assert(std::is_same_v<RotateHueRow8Kernel, ChangeSaturationRow8Kernel>);

struct SimdRows {
    RotateHueRow8Kernel row8;  // or a ChangeSaturationRow8Kernel
    RotateHueRow16Kernel row16;
    int64_t parameter;
};

// One run of columns: the kernel of the row's depth on as many pixels as it
// takes, the pixel function's kernel on the others.
template <class Pixels>
void ChangeColorRun(const Pixels& pixels, ColorRowFunction<Pixels> plain, const SimdRows& simd, const RowSpan& span,
                    int32_t first, int32_t end) {
    size_t done = 0;
    if (span.samplesPerPixel != 1) {
        const size_t at = static_cast<size_t>(first) * span.samplesPerPixel;
        const auto count = static_cast<size_t>(end - first);
        if (span.bitsPerSample == 16) {
            if (simd.row16 != nullptr)
                done = simd.row16(simd.parameter, span.As<uint16_t>() + at, span.samplesPerPixel, count);
        } else if (simd.row8 != nullptr) {
            done = simd.row8(simd.parameter, span.As<uint8_t>() + at, span.samplesPerPixel, count);
        }
    }
    plain(pixels, span.samples, span.samplesPerPixel, first + static_cast<int32_t>(done), end);
}

// The palette path (the palette read, progress 0, every entry through the
// 8-bit pixel function, the palette written back, progress 100), or the row
// loop over the region's runs with the kernel of the samples the row access
// delivers: the SIMD kernels where `simd` has one for them, the pixel
// functions' kernel on the rest, as RunColorRows would run it.
template <class Pixels>
int32_t ChangeColors(BitmapDescriptor* bitmap, const Pixels& pixels, const SimdRows& simd = {}) {
    if (TakesPalettePath(bitmap)) return TransformPaletteColors(bitmap, pixels, StatusFailure, {0, 100});
    RowLoopOptions options;
    options.withRuns = true;
    if (simd.row8 == nullptr && simd.row16 == nullptr) return RunColorRows(bitmap, options, pixels);
    options.keepsToRuns = true;
    ColorRowFunction<Pixels> plain = nullptr;
    return RunRowLoop(
        bitmap, options,
        [&plain](const RowFormat& format) {
            plain = ColorRowFor<Pixels>(format);
            return static_cast<int32_t>(plain != nullptr ? StatusSuccess : StatusInvalidBitmapKind);
        },
        [&](RowSpan& span) {
            ForEachColumnRange(
                span, [&](int32_t first, int32_t end) { ChangeColorRun(pixels, plain, simd, span, first, end); });
        });
}

int32_t CheckHueBitmap(const BitmapDescriptor* bitmap) {
    return CheckCommon(bitmap, {.nullStatus = StatusFailure, .requireAllocated = true, .refuseSigned = true});
}

// A table count the bitmap's samples can index without reading past the end.
int32_t CheckRemapCount(const BitmapDescriptor* bitmap, uint32_t count) {
    if (IsDeepBitmap(bitmap)) {
        return count == kTwelveBitTableSize || count >= kWordTableSize ? StatusSuccess : StatusInvalidParameter;
    }
    return count >= kByteTableSize ? StatusSuccess : StatusInvalidParameter;
}

// The caller's table, or a default one made for the call.
template <class Fill>
int32_t TableOrDefault(const uint32_t* given, uint32_t count, TrackedArray<uint32_t>& made, Fill fill,
                       const uint32_t** table) {
    if (given != nullptr) {
        *table = given;
        return StatusSuccess;
    }
    if (!made) {
        made = TrackedArray<uint32_t>(count);
        if (!made) return StatusNoMemory;
        for (uint32_t i = 0; i < count; ++i) made[i] = fill(i);
    }
    *table = made.get();
    return StatusSuccess;
}

}  // namespace
}  // namespace px

// ---- Exports ------------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_ChangeBitmapHue(BitmapDescriptor* bitmap, int32_t angle) {
    if (const int32_t status = px::CheckHueBitmap(bitmap); status != StatusSuccess) return status;
    const px::HueParams p{static_cast<int64_t>(angle) * px::kByteHueSteps / px::kHueDivisor};
    const px::HueKernels simd = px::ChooseHueKernels();
    return px::ChangeColors(bitmap, px::RotateHuePixels{{p}}, px::SimdRows{simd.rotateHue8, simd.rotateHue16, p.shift});
}

PX_API int32_t PX_CALL Px_ChangeBitmapSaturation(BitmapDescriptor* bitmap, int32_t change) {
    if (const int32_t status = px::CheckHueBitmap(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckRange(change, -px::kPerMilleLimit, px::kPerMilleLimit);
        status != StatusSuccess) {
        return status;
    }
    // In 1/256 of the saturation, truncated toward zero: -1000 gives -254, 1000 gives 255.
    const px::SaturationParams p{(int64_t{change} * px::kByteTop + px::kPerMille / 2) / px::kPerMille};
    const px::HueKernels simd = px::ChooseHueKernels();
    return px::ChangeColors(bitmap, px::ChangeSaturationPixels{{p}},
                            px::SimdRows{simd.changeSaturation8, nullptr, p.factor});
}

PX_API int32_t PX_CALL Px_RemapBitmapHue(BitmapDescriptor* bitmap, const uint32_t* maskTable, const uint32_t* hueTable,
                                         const uint32_t* saturationTable, const uint32_t* valueTable, uint32_t count) {
    if (const int32_t status = px::CheckHueBitmap(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckRemapCount(bitmap, count); status != StatusSuccess) return status;
    px::TrackedArray<uint32_t> ones;
    px::TrackedArray<uint32_t> identity;
    const auto one = [](uint32_t) { return 1u; };
    const auto same = [](uint32_t i) { return i; };
    px::RemapParams p{nullptr, nullptr, nullptr, nullptr, count == px::kTwelveBitTableSize};
    int32_t status = px::TableOrDefault(maskTable, count, ones, one, &p.mask);
    if (status == StatusSuccess) status = px::TableOrDefault(hueTable, count, identity, same, &p.hue);
    if (status == StatusSuccess) status = px::TableOrDefault(saturationTable, count, identity, same, &p.saturation);
    if (status == StatusSuccess) status = px::TableOrDefault(valueTable, count, identity, same, &p.value);
    if (status != StatusSuccess) return status;
    return px::ChangeColors(bitmap, px::RemapHuePixels{{p}});
}

}  // extern "C"
