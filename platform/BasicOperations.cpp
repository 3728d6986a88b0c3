// The utility library's basic operations behind the forwarded exports:
// intensity detection, levels, automatic levels, light control, weighted
// gray, brightness and inversion. Curves are built as lookup tables over the
// stored sample values and applied by ApplyLookupTable, or with a table per
// channel in one pass.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/BasicOperations_hwy.h"
#include "platform/ColorRows.h"
#include "platform/FastPaths.h"
#include "platform/PaletteRegions.h"
#include "platform/PixelFormat.h"
#include "platform/Platform.h"
#include "platform/RowLoop.h"
#include "platform/SimdKernels.h"
#include "platform/Units.h"

namespace px {

namespace {

constexpr int32_t kLevelTop = 255;  // levels are given on an 8-bit scale
// Levels gamma in hundredths, 0.1 to 10; clipping in tenths of a percent of
// the pixels, at most half of them at each end; changes and weights in tenths
// of a percent (thousandths).
constexpr int32_t kLevelGammaLow = kHundredths / 10;
constexpr int32_t kLevelGammaHigh = 10 * kHundredths;
constexpr uint32_t kClipLimit = kPerMille / 2;

// The utility operations check their own arguments, in the order every
// operation uses: null record, record size, gray 32, then signed samples
// where an operation refuses them.
int32_t CheckOperand(const BitmapDescriptor* bitmap, bool refuseSigned) {
    if (bitmap == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    if (bitmap->order == OrderGray && bitmap->bitsPerPixel == 32) return StatusGray32NotSupported;
    if (refuseSigned && (bitmap->flags & FlagSignedSamples) != 0) return StatusSignedNotSupported;
    return StatusSuccess;
}

int32_t CheckBasicOperand(const BitmapDescriptor* bitmap) { return CheckOperand(bitmap, false); }

int32_t CheckInRange(int64_t value, int64_t low, int64_t high) {
    return value >= low && value <= high ? StatusSuccess : StatusInvalidParameter;
}

bool HasPalette(const BitmapDescriptor* bitmap) { return bitmap->bitsPerPixel <= 8; }

// Color palette bitmaps with a region change through an index table (see
// PaletteRegions.h) unless the fast paths are off.
bool UsesIndexTable(const BitmapDescriptor* bitmap) { return px::FastPathsEnabled() && px::TakesIndexPath(bitmap); }

// A curve maps a sample on the 0-to-1 scale to a new one on the same scale.
template <class Curve>
void FillCurveTable(uint32_t* table, uint32_t entryCount, Curve&& curve) {
    const double top = entryCount - 1;
    for (uint32_t i = 0; i < entryCount; ++i) {
        const double mapped = std::clamp(curve(i / top), 0.0, 1.0);
        table[i] = static_cast<uint32_t>(mapped * top + 0.5);
    }
}

// Blue, green and red tables over the sample values of a color bitmap
// (color samples arrive at their stored scale). As a color pixel function: a
// sample the tables reach takes its channel's entry, at most the top.
struct ChannelTables {
    uint32_t* tables[3];  // blue, green, red
    uint32_t entryCount;
    uint32_t top;  // largest sample value

    template <class Sample>
    Sample Map(int32_t channel, Sample value) const {
        return value < entryCount ? static_cast<Sample>(std::min(tables[channel][value], top)) : value;
    }

    template <class Sample>
    px::BgrSamples<Sample> operator()(Sample blue, Sample green, Sample red) const {
        return {Map(0, blue), Map(1, green), Map(2, red)};
    }
};

// Blue is the block from AllocBitmapLookupTable; green and red share
// `storage`. False when that is out of memory.
bool PlaceChannelTables(uint32_t* blue, uint32_t entryCount, px::TrackedArray<uint32_t>& storage,
                        ChannelTables* params) {
    storage = px::TrackedArray<uint32_t>(2 * entryCount);
    if (!storage) return false;
    *params = ChannelTables{{blue, storage.get(), storage.get() + entryCount}, entryCount, entryCount - 1};
    return true;
}

// Every channel through its own table in one pass: a palette bitmap changed
// through its rows is matched to its palette once, after all three channels
// changed (one pass a channel would match it to the palette in between).
int32_t ApplyChannelTables(BitmapDescriptor* bitmap, const ChannelTables& params, int32_t firstPercent,
                           int32_t lastPercent) {
    if (HasPalette(bitmap) && BitmapHasRegion(bitmap) == 0) {
        return px::TransformPaletteColors(bitmap, params, StatusFailure, {firstPercent, lastPercent});
    }
    if (UsesIndexTable(bitmap)) return px::RecolorPaletteRegion(bitmap, params, {true, firstPercent, lastPercent});
    px::RowLoopOptions options;
    options.progress = true;
    options.firstPercent = firstPercent;
    options.lastPercent = lastPercent;
    options.keepsToRuns = true;
    // Byte rows go through the three-table kernel with the tables folded to
    // bytes as Map folds them; 16-bit rows keep the pixel function.
    std::array<std::array<uint8_t, 256>, 3> bytes;
    for (int32_t c = 0; c < 3; ++c) {
        for (uint32_t v = 0; v < 256; ++v) bytes[c][v] = params.Map(c, static_cast<uint8_t>(v));
    }
    const px::TableKernels kernels = px::ChooseTableKernels();
    px::ColorRowFunction<ChannelTables> row = nullptr;
    const auto choose = [&row](const px::RowFormat& format) {
        row = px::ColorRowFor<ChannelTables>(format);
        return static_cast<int32_t>(row == nullptr ? StatusInvalidBitmapKind : StatusSuccess);
    };
    return px::RunRowLoop(bitmap, options, choose, [&](px::RowSpan& span) {
        const bool byteKernel = span.bitsPerSample == 8 && (span.samplesPerPixel == 3 || span.samplesPerPixel == 4);
        px::ForEachColumnRange(span, [&](int32_t first, int32_t end) {
            if (byteKernel) {
                uint8_t* at = span.As<uint8_t>() + static_cast<size_t>(first) * span.samplesPerPixel;
                kernels.mapBytesThreeTables(bytes[0].data(), bytes[1].data(), bytes[2].data(), at, at,
                                            static_cast<size_t>(end - first), span.samplesPerPixel);
            } else {
                row(params, span.samples, span.samplesPerPixel, first, end);
            }
        });
    });
}

// Builds the tables with `curve(channelIndex, t)` and applies them: blue,
// green and red each with their own table for color bitmaps when perChannel,
// else one table over every channel. channelIndex is 0 for the one table, 1
// red, 2 green, 3 blue. Signed bitmaps get signed tables.
template <class Curve>
int32_t ApplyCurves(BitmapDescriptor* bitmap, bool perChannel, Curve&& curve) {
    uint32_t* block = nullptr;
    uint32_t entryCount = 0;
    if (const int32_t status = AllocBitmapLookupTable(bitmap, &block, &entryCount); status != StatusSuccess) {
        return status;
    }
    auto table = px::TrackedArray<uint32_t>::Adopt(block);
    const bool isSigned = (bitmap->flags & FlagSignedSamples) != 0;
    if (!perChannel || IsGrayscaleBitmap(bitmap) != 0) {
        FillCurveTable(table.get(), entryCount, [&](double t) { return curve(0, t); });
        if (isSigned) AdjustTableForSigned(table.get(), entryCount);
        if (UsesIndexTable(bitmap)) {
            // The one table on every channel, as the row path maps the entries' colors.
            const ChannelTables params{{table.get(), table.get(), table.get()}, entryCount, entryCount - 1};
            return px::RecolorPaletteRegion(bitmap, params, {true, 0, 100});
        }
        return ApplyLookupTable(bitmap, table.get(), entryCount, LookupSamples, 0, 100);
    }
    px::TrackedArray<uint32_t> storage;
    ChannelTables params{};
    if (!PlaceChannelTables(table.get(), entryCount, storage, &params)) return StatusNoMemory;
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t channel = LookupBlue - c;  // blue, green, red
        FillCurveTable(params.tables[c], entryCount, [&](double t) { return curve(channel, t); });
        if (isSigned) AdjustTableForSigned(params.tables[c], entryCount);
    }
    return ApplyChannelTables(bitmap, params, 0, 100);
}

int32_t CheckLevels(const PxLevels& levels) {
    if (levels.inputBlack < 0 || levels.inputBlack >= levels.inputWhite || levels.inputWhite > kLevelTop) {
        return StatusInvalidParameter;
    }
    if (CheckInRange(levels.gamma, kLevelGammaLow, kLevelGammaHigh) != StatusSuccess) return StatusInvalidParameter;
    if (CheckInRange(levels.outputBlack, 0, kLevelTop) != StatusSuccess ||
        CheckInRange(levels.outputWhite, 0, kLevelTop) != StatusSuccess) {
        return StatusInvalidParameter;
    }
    return StatusSuccess;
}

double ApplyLevels(const PxLevels& levels, double t) {
    const double black = levels.inputBlack / double{kLevelTop};
    const double white = levels.inputWhite / double{kLevelTop};
    const double position = std::clamp((t - black) / (white - black), 0.0, 1.0);
    const double curved = std::pow(position, static_cast<double>(kHundredths) / levels.gamma);
    return (levels.outputBlack + curved * (levels.outputWhite - levels.outputBlack)) / kLevelTop;
}

// Light control: three curves applied one after the other, each keeping 0
// and 1 and never turning two levels round. A band moving away from its end
// (shadows up, highlights down) bends up to twice as far as one moving toward
// it; at the far setting the curve flattens at the end it moves toward.
double MoveShadows(double t, int32_t change) {
    const double strength = change / static_cast<double>(kPerMille) * (change > 0 ? 2 : 1);
    const double rest = 1 - t;
    return t + strength * t * rest * rest * rest;
}

double MoveMidtones(double t, int32_t change) { return t + change / static_cast<double>(kPerMille) * t * (1 - t); }

double MoveHighlights(double t, int32_t change) {
    const double strength = change / static_cast<double>(kPerMille) * (change < 0 ? 2 : 1);
    return t + strength * t * t * t * (1 - t);
}

// Stored-value range [low, high] left after clipping a share of the counted
// samples at each end; low > high when nothing was counted.
struct OccupiedRange {
    uint32_t low;
    uint32_t high;
};

OccupiedRange ClippedRange(const uint32_t* histogram, uint32_t entryCount, uint32_t blackClip, uint32_t whiteClip) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < entryCount; ++i) total += histogram[i];
    const uint64_t blackCount = total * blackClip / kPerMille;
    const uint64_t whiteCount = total * whiteClip / kPerMille;
    OccupiedRange range{entryCount, 0};
    uint64_t seen = 0;
    for (uint32_t i = 0; i < entryCount; ++i) {
        seen += histogram[i];
        if (seen > blackCount) {
            range.low = i;
            break;
        }
    }
    seen = 0;
    for (uint32_t i = entryCount; i-- > 0;) {
        seen += histogram[i];
        if (seen > whiteCount) {
            range.high = i;
            break;
        }
    }
    return range;
}

void FillStretchTable(uint32_t* table, uint32_t entryCount, OccupiedRange range) {
    const uint32_t top = entryCount - 1;
    for (uint32_t i = 0; i < entryCount; ++i) {
        if (range.low >= range.high) {
            table[i] = i;  // a single value (or nothing) stays as it is
        } else if (i <= range.low) {
            table[i] = 0;
        } else if (i >= range.high) {
            table[i] = top;
        } else {
            table[i] = static_cast<uint32_t>(
                (static_cast<uint64_t>(i - range.low) * top + (range.high - range.low) / 2) / (range.high - range.low));
        }
    }
}

// Intensity detection on normalized samples: a pixel whose intensity, (2 red
// + 5 green + blue) / 8 or the gray sample, lies within [low, high] takes
// the inside color in its selected channels, any other the outside color.
struct DetectParams {
    uint32_t low;
    uint32_t high;
    int32_t shift;          // normalized sample >> shift = value on the scale of low and high
    uint32_t inSamples[3];  // blue, green, red on the normalized scale
    uint32_t outSamples[3];
    bool selected[3];  // blue, green, red

    const uint32_t* ColorFor(uint32_t intensity) const {
        const uint32_t stored = intensity >> shift;
        return stored >= low && stored <= high ? inSamples : outSamples;
    }

    template <class Sample>
    Sample Pick(int32_t channel, Sample value, const uint32_t* color) const {
        return selected[channel] ? static_cast<Sample>(color[channel]) : value;
    }

    template <class Sample>
    px::BgrSamples<Sample> operator()(Sample blue, Sample green, Sample red) const {
        const uint32_t* color = ColorFor((2u * red + 5u * green + blue) / 8);
        return {Pick(0, blue, color), Pick(1, green, color), Pick(2, red, color)};
    }

    template <class Sample>
    Sample operator()(Sample gray) const {
        return Pick(0, gray, ColorFor(gray));
    }
};

void ComponentsOf(uint32_t color, bool gray, uint32_t scale, uint32_t* samples) {
    const uint32_t blue = (color >> 16) & 0xFF;
    const uint32_t green = (color >> 8) & 0xFF;
    const uint32_t red = color & 0xFF;
    if (gray) {
        samples[0] = samples[1] = samples[2] = px::LumaOf(blue, green, red) * scale;
        return;
    }
    samples[0] = blue * scale;
    samples[1] = green * scale;
    samples[2] = red * scale;
}

// Weighted gray: every channel becomes the weighted sum of red, green and blue.
struct GrayWeights {
    uint64_t redWeight;  // thousandths
    uint64_t greenWeight;
    uint64_t blueWeight;

    template <class Sample>
    px::BgrSamples<Sample> operator()(Sample blue, Sample green, Sample red) const {
        // Weights in thousandths summing to at most 1000 keep the result in range.
        const auto gray = static_cast<Sample>((red * redWeight + green * greenWeight + blue * blueWeight) / kPerMille);
        return {gray, gray, gray};
    }
};

px::RowLoopOptions FullProgress() {
    px::RowLoopOptions options;
    options.progress = true;
    return options;
}

// Weighted gray rows: the SIMD kernel takes the whole vectors of each stretch
// of columns, the pixel function the rest (all of them without SIMD).
template <class Sample, class Kernel>
void GrayRow(const GrayWeights& weights, Kernel simd, Sample* samples, int32_t samplesPerPixel, int32_t first,
             int32_t end) {
    size_t done = 0;
    if (simd != nullptr) {
        const GrayRowWeights w{static_cast<uint32_t>(weights.blueWeight), static_cast<uint32_t>(weights.greenWeight),
                               static_cast<uint32_t>(weights.redWeight)};
        done = simd(w, samples + static_cast<size_t>(first) * samplesPerPixel, samplesPerPixel,
                    static_cast<size_t>(end - first));
    }
    px::ColorRow(weights, samples, samplesPerPixel, first + static_cast<int32_t>(done), end);
}

// The loop RunColorRows makes with the weights, its rows through GrayRow.
int32_t GrayRows(BitmapDescriptor* bitmap, const GrayWeights& weights) {
    const GrayRowKernels simd = ChooseGrayRowKernels();
    px::RowLoopOptions options = FullProgress();
    options.keepsToRuns = true;
    return px::RunRowLoop(
        bitmap, options,
        [](const px::RowFormat& format) {
            // As RunColorRows: the weights have no gray form.
            return static_cast<int32_t>(format.samplesPerPixel == 1 ? StatusInvalidBitmapKind : StatusSuccess);
        },
        [&](px::RowSpan& span) {
            px::ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                if (span.bitsPerSample == 16) {
                    GrayRow(weights, simd.row16, span.As<uint16_t>(), span.samplesPerPixel, first, end);
                } else {
                    GrayRow(weights, simd.row8, span.As<uint8_t>(), span.samplesPerPixel, first, end);
                }
            });
        });
}

// Inversion of 48- and 64-bit color: the curve 1 - t gives top - v, which on
// 16-bit words is v XOR 0xFFFF (and on signed samples the same complement as
// the signed table), so the words are flipped in place instead of looked up.
bool IsDeepColor(const BitmapDescriptor* bitmap) {
    return (bitmap->bitsPerPixel == 48 || bitmap->bitsPerPixel == 64) && bitmap->order != OrderGray;
}

constexpr uint16_t kWordFlip = 0xFFFF;
// A 64-bit pixel's blue, green and red words flipped, its fourth kept.
constexpr uint64_t kPixelFlip = std::bit_cast<uint64_t>(std::array<uint16_t, 4>{kWordFlip, kWordFlip, kWordFlip, 0});

void InvertWordsRow(uint16_t* samples, int32_t samplesPerPixel, int32_t first, int32_t end) {
    const auto count = static_cast<size_t>(end - first);
    if (samplesPerPixel == 3) {
        uint16_t* words = samples + static_cast<size_t>(first) * 3;
        for (size_t i = 0; i < 3 * count; ++i) words[i] ^= kWordFlip;
        return;
    }
    // Whole pixels as 64-bit words: the loop then vectorizes.
    auto* bytes = reinterpret_cast<unsigned char*>(samples + static_cast<size_t>(first) * 4);
    for (size_t i = 0; i < count; ++i) {
        uint64_t pixel;
        std::memcpy(&pixel, bytes + sizeof pixel * i, sizeof pixel);
        pixel ^= kPixelFlip;
        std::memcpy(bytes + sizeof pixel * i, &pixel, sizeof pixel);
    }
}

// The row loop of ApplyLookupTable (progress 0 to 100, the region's bounds,
// writes the region limits), with the words flipped instead of looked up.
int32_t InvertDeepColor(BitmapDescriptor* bitmap) {
    px::RowLoopOptions options = FullProgress();
    options.keepsToRuns = true;
    return px::RunRowLoop(bitmap, options, [](px::RowSpan& span) {
        px::ForEachColumnRange(span, [&span](int32_t first, int32_t end) {
            InvertWordsRow(span.As<uint16_t>(), span.samplesPerPixel, first, end);
        });
    });
}

}  // namespace

int32_t IntensityDetect(BitmapDescriptor* bitmap, uint32_t low, uint32_t high, uint32_t inColor, uint32_t outColor,
                        uint32_t channels) {
    if (const int32_t status = CheckOperand(bitmap, true); status != StatusSuccess) {
        return status;
    }
    px::StoredFormat format{};
    if (const int32_t status = px::DescribeStoredFormat(*bitmap, &format); status != StatusSuccess) return status;
    // Limits are on 0-4095 at 12 bits per pixel, 0-65535 for other deep
    // bitmaps and 0-255 otherwise, whatever bits of a deep gray sample are
    // significant: the scale callers derive from the bits per pixel.
    const bool twelveBits = bitmap->bitsPerPixel == 12;
    const uint32_t top = twelveBits ? 4095 : (format.normalizedBits == 16 ? 65535 : 255);
    if (low > high || high > top || channels == 0 || (channels & ~uint32_t{IntensityChannelAll}) != 0) {
        return StatusInvalidParameter;
    }
    const bool gray = format.normalizedSamples == 1;
    DetectParams params{};
    params.low = low;
    params.high = high;
    params.shift = twelveBits ? 4 : 0;
    params.selected[0] = gray || (channels & IntensityChannelBlue) != 0;
    params.selected[1] = (channels & IntensityChannelGreen) != 0;
    params.selected[2] = (channels & IntensityChannelRed) != 0;
    const uint32_t scale = format.normalizedBits == 16 ? 257 : 1;
    ComponentsOf(inColor, gray, scale, params.inSamples);
    ComponentsOf(outColor, gray, scale, params.outSamples);

    if (HasPalette(bitmap) && !gray && BitmapHasRegion(bitmap) == 0) {
        // Each entry decides for every pixel that uses it.
        return px::TransformPaletteColors(bitmap, params, StatusFailure, {0, 100});
    }
    if (UsesIndexTable(bitmap)) return px::RecolorPaletteRegion(bitmap, params, {true, 0, 100});
    return px::RunColorRows(bitmap, FullProgress(), params);
}

int32_t ColorLevel(BitmapDescriptor* bitmap, const PxColorLevels* levels) {
    if (const int32_t status = CheckBasicOperand(bitmap); status != StatusSuccess) return status;
    if (levels == nullptr) return StatusNullPointer;
    if (levels->structSize != sizeof(PxColorLevels)) return StatusInvalidStructSize;
    for (const PxLevels* channel : {&levels->master, &levels->red, &levels->green, &levels->blue}) {
        if (const int32_t status = CheckLevels(*channel); status != StatusSuccess) return status;
    }
    const PxLevels* byChannel[4] = {nullptr, &levels->red, &levels->green, &levels->blue};
    return ApplyCurves(bitmap, true, [&](uint32_t channel, double t) {
        const double own = byChannel[channel] != nullptr ? ApplyLevels(*byChannel[channel], t) : t;
        return ApplyLevels(levels->master, own);
    });
}

int32_t AutoColorLevel(BitmapDescriptor* bitmap, uint32_t blackClip, uint32_t whiteClip, uint32_t mode) {
    if (const int32_t status = CheckOperand(bitmap, true); status != StatusSuccess) {
        return status;
    }
    if (blackClip > kClipLimit || whiteClip > kClipLimit ||
        (mode != AutoLevelsPerChannel && mode != AutoLevelsMaster)) {
        return StatusInvalidParameter;
    }
    uint32_t* block = nullptr;
    uint32_t entryCount = 0;
    if (const int32_t status = AllocBitmapLookupTable(bitmap, &block, &entryCount); status != StatusSuccess) {
        return status;
    }
    auto table = px::TrackedArray<uint32_t>::Adopt(block);
    px::TrackedArray<uint32_t> histogram(entryCount);
    if (!histogram) return StatusNoMemory;

    if (mode == AutoLevelsMaster || IsGrayscaleBitmap(bitmap) != 0) {
        const int32_t status = GetChannelHistogram(bitmap, histogram.get(), entryCount, HistogramAllChannels, 0, 50);
        if (status != StatusSuccess) return status;
        FillStretchTable(table.get(), entryCount, ClippedRange(histogram.get(), entryCount, blackClip, whiteClip));
        return ApplyLookupTable(bitmap, table.get(), entryCount, LookupSamples, 50, 100);
    }
    // Every channel's range is measured before any channel changes.
    px::TrackedArray<uint32_t> storage;
    ChannelTables params{};
    if (!PlaceChannelTables(table.get(), entryCount, storage, &params)) return StatusNoMemory;
    if (FastPathsEnabled() && GetStatusCallback(nullptr) == nullptr) {
        // Nothing can see the progress of the counting or stop it in between:
        // the three channels are counted in one pass.
        px::TrackedArray<uint32_t> counts(2 * entryCount);
        if (!counts) return StatusNoMemory;
        uint32_t* const histograms[3] = {histogram.get(), counts.get(), counts.get() + entryCount};
        if (const int32_t status = GetChannelHistograms(bitmap, histograms, entryCount, 0, 50);
            status != StatusSuccess) {
            return status;
        }
        for (uint32_t c = 0; c < 3; ++c) {
            FillStretchTable(params.tables[c], entryCount,
                             ClippedRange(histograms[c], entryCount, blackClip, whiteClip));
        }
        return ApplyChannelTables(bitmap, params, 50, 100);
    }
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t channel = HistogramBlue - c;  // blue, green, red
        const int32_t status =
            GetChannelHistogram(bitmap, histogram.get(), entryCount, channel, static_cast<int32_t>(50 * c / 3),
                                static_cast<int32_t>(50 * (c + 1) / 3));
        if (status != StatusSuccess) return status;
        FillStretchTable(params.tables[c], entryCount, ClippedRange(histogram.get(), entryCount, blackClip, whiteClip));
    }
    return ApplyChannelTables(bitmap, params, 50, 100);
}

int32_t LightControl(BitmapDescriptor* bitmap, int32_t shadows, int32_t midtones, int32_t highlights) {
    if (const int32_t status = CheckBasicOperand(bitmap); status != StatusSuccess) return status;
    for (const int32_t change : {shadows, midtones, highlights}) {
        if (const int32_t status = CheckInRange(change, -kPerMilleLimit, kPerMilleLimit); status != StatusSuccess) {
            return status;
        }
    }
    if (shadows == 0 && midtones == 0 && highlights == 0) return CompleteOperation();
    return ApplyCurves(bitmap, false, [&](uint32_t, double t) {
        return MoveHighlights(MoveMidtones(MoveShadows(t, shadows), midtones), highlights);
    });
}

int32_t GrayScaleExt(BitmapDescriptor* bitmap, int32_t redWeight, int32_t greenWeight, int32_t blueWeight) {
    if (const int32_t status = CheckOperand(bitmap, true); status != StatusSuccess) {
        return status;
    }
    for (const int32_t weight : {redWeight, greenWeight, blueWeight}) {
        if (const int32_t status = CheckInRange(weight, 0, kPerMille); status != StatusSuccess) return status;
    }
    if (redWeight + greenWeight + blueWeight > kPerMille) return StatusInvalidParameter;
    if (IsGrayscaleBitmap(bitmap) != 0) return CompleteOperation();
    const GrayWeights weights{static_cast<uint64_t>(redWeight), static_cast<uint64_t>(greenWeight),
                              static_cast<uint64_t>(blueWeight)};
    if (HasPalette(bitmap) && BitmapHasRegion(bitmap) == 0) {
        return px::TransformPaletteColors(bitmap, weights, StatusFailure, {0, 100});
    }
    if (UsesIndexTable(bitmap)) return px::RecolorPaletteRegion(bitmap, weights, {true, 0, 100});
    if (px::FastPathsEnabled()) return GrayRows(bitmap, weights);
    return px::RunColorRows(bitmap, FullProgress(), weights);
}

int32_t ChangeIntensity(BitmapDescriptor* bitmap, int32_t change) {
    if (const int32_t status = CheckBasicOperand(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = CheckInRange(change, -kPerMilleLimit, kPerMilleLimit); status != StatusSuccess) {
        return status;
    }
    if (change == 0) return CompleteOperation();
    return ApplyCurves(bitmap, false,
                       [change](uint32_t, double t) { return t + change / static_cast<double>(kPerMille); });
}

int32_t InvertColors(BitmapDescriptor* bitmap) {
    if (const int32_t status = CheckBasicOperand(bitmap); status != StatusSuccess) return status;
    if (IsDeepColor(bitmap) && px::FastPathsEnabled()) return InvertDeepColor(bitmap);
    return ApplyCurves(bitmap, false, [](uint32_t, double t) { return 1.0 - t; });
}

}  // namespace px
