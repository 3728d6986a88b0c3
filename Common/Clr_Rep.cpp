// Color replacement: the pixels whose color lies near one of the caller's
// colors get their hue, saturation and brightness changed, blended with the
// original by a weight from 0 to 1000 that falls off with the distance in
// CIE L*a*b*; or the bitmap becomes the picture of those weights. A weight
// table per call holds, for every L*, a* and b* code of the rows' depth, the
// largest bell-curve weight over the caller's colors, so that a pixel costs
// its table-driven L*a*b* conversion and three lookups; only pixels with a
// weight go through the HSV and HLS models of the conversion engine.
// Exports: Px_ColorReplaceBitmap, Px_ColorReplaceWeightsBitmap.
#include <algorithm>
#include <cmath>

#include "Common/ColorSpaceEngine.h"
#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "platform/Units.h"
#include "pxcolor_replace.h"

namespace px {
namespace {

// ---- Constants ----------------------------------------------------------------

constexpr uint32_t kEntrySize = sizeof(ColorReplaceEntry);
constexpr int64_t kFullWeight = 1000;

// Offsets that turn the signed a* and b* of a depth into table rows.
constexpr int32_t kChromaOffset8 = 128;
constexpr int32_t kChromaOffset16 = 32896;  // 257 x 128
constexpr uint32_t kLightnessRows8 = 100;   // L* 0 to 100
constexpr uint32_t kLightnessRows16 = 10000;
constexpr int32_t kHundredthsPerUnit = 100;  // 16-bit L* is in hundredths

// The bell curve 1000 x exp(-k d^2 / sigma): L* differences weigh 6.5 times
// as much as a* and b* ones, gray level differences once.
constexpr double kLightnessFactor = 6.5;
constexpr double kChromaFactor = 1.0;
// Beyond d^2 = 7 sigma the weight is below 1000 x exp(-7) < 1: truncated to 0.
constexpr double kNoWeightBeyond = 7.0;

// One row of the weight table: the weights of the L*, a* and b* code (or, in
// gray images, of the gray level in `l`, with a and b full).
struct WeightRow {
    uint32_t l;
    uint32_t a;
    uint32_t b;
};

uint32_t WeightRowsFor(int32_t bitsPerSample) { return bitsPerSample == 16 ? 65536u : 256u; }

// The table rows of one pixel's L*, a*, b*.
struct LabRows {
    uint32_t l;
    uint32_t a;
    uint32_t b;
};

// 8-bit L*a*b* as the row buffer stores it: L an unsigned byte, a and b
// signed bytes (their low bits).
LabRows RowsOf8(Lab lab) {
    return {static_cast<uint8_t>(lab.l), static_cast<uint32_t>(static_cast<int8_t>(lab.a) + kChromaOffset8),
            static_cast<uint32_t>(static_cast<int8_t>(lab.b) + kChromaOffset8)};
}

// 16-bit: L in hundredths, a and b signed 16-bit. The highest a* and b* rows
// are far beyond what any color gives; they are kept inside the table.
LabRows RowsOf16(Lab lab) {
    const auto chroma = [](int32_t value) {
        return std::min<uint32_t>(static_cast<uint32_t>(static_cast<int16_t>(value) + kChromaOffset16), 65535u);
    };
    return {static_cast<uint16_t>(lab.l), chroma(lab.a), chroma(lab.b)};
}

// The sample depths: hue in degrees or hundredths of a degree, saturation in
// percent or hundredths of a percent; pixels to L*a*b* through the tables.
struct Depth8 {
    static constexpr int64_t kTop = kMax8;
    static constexpr int64_t kTurn = 360;
    static constexpr int64_t kFullSaturation = kFullPercent;
    static Hsv8 ToHsv(Rgb c) { return BgrToHsvPixel8(c); }
    static Rgb FromHsv(Hsv8 p) { return HsvToBgrPixel8(p); }
    static Hls8 ToHls(Rgb c) { return BgrToHlsPixel8(c); }
    static Rgb FromHls(Hls8 p) { return HlsToBgrPixel8(p); }
    static LabRows Rows(Rgb c, const LabTables* tables) { return RowsOf8(BgrToLabTablePixel8(c, *tables)); }
};

struct Depth16 {
    static constexpr int64_t kTop = kMax16;
    static constexpr int64_t kTurn = 360 * kHundredthsPerDegree;
    static constexpr int64_t kFullSaturation = kFullHundredthsOfPercent;
    static Hsv16 ToHsv(Rgb c) { return BgrToHsvPixel16(c); }
    static Rgb FromHsv(Hsv16 p) { return HsvToBgrPixel16(p); }
    static Hls16 ToHls(Rgb c) { return BgrToHlsPixel16(c); }
    static Rgb FromHls(Hls16 p) { return HlsToBgrPixel16(p); }
    static LabRows Rows(Rgb c, const LabTables* tables) { return RowsOf16(BgrToLabTablePixel16(c, *tables)); }
};

// Palette entries: 8-bit models, floating-point L*a*b*.
struct PaletteDepth : Depth8 {
    static LabRows Rows(Rgb c, const LabTables*) { return RowsOf8(BgrToLabPixel8(c)); }
};

// ---- The weight table -------------------------------------------------------------

// trunc(1000 x exp(-factor x distance^2 / sigma)), limited to 0 to 1000.
uint32_t BellWeight(double distance, double factor, double sigma) {
    const double weight = static_cast<double>(kFullWeight) * std::exp(-factor * distance * distance / sigma);
    return static_cast<uint32_t>(std::clamp(weight, 0.0, static_cast<double>(kFullWeight)));
}

void KeepLarger(uint32_t& held, uint32_t weight) { held = std::max(held, weight); }

Rgb ColorOfEntry(uint32_t color) {
    return {static_cast<int32_t>(color & 0xFF), static_cast<int32_t>((color >> 8) & 0xFF),
            static_cast<int32_t>((color >> 16) & 0xFF)};
}

// The rows a pixel of the entry's color lands on, converted as the pixels
// are: through the tables at the rows' depth (the color widened to 16 bits
// by 257), or in floating point for palettes (no tables).
LabRows CenterRows(uint32_t color, int32_t bitsPerSample, const LabTables* tables) {
    const Rgb c = ColorOfEntry(color);
    if (tables == nullptr) return PaletteDepth::Rows(c, nullptr);
    if (bitsPerSample == 16) return Depth16::Rows({c.red * 257, c.green * 257, c.blue * 257}, tables);
    return Depth8::Rows(c, tables);
}

// Color images. Every weight is a bell curve on the 8-bit L*a*b* scale:
// rows map to it as they are (8 bits), or L* hundredths truncated to whole
// units and a*, b* rows by their high byte (16 bits). The curve is centred
// on the value of the entry's own rows, so that its color gets 1000.
void AddColorEntry(const ColorReplaceEntry& entry, int32_t bitsPerSample, const LabTables* tables, WeightRow* table) {
    const double sigma = std::trunc(std::pow(static_cast<double>(entry.fuzziness), 1.5));
    const bool deep = bitsPerSample == 16;
    const int32_t shift = bitsPerSample - 8;
    const int32_t lightnessUnit = deep ? kHundredthsPerUnit : 1;
    const uint32_t lightnessRows = deep ? kLightnessRows16 : kLightnessRows8;
    const LabRows center = CenterRows(entry.color, bitsPerSample, tables);
    const auto centerL = static_cast<int32_t>(center.l) / lightnessUnit;
    const auto centerA = static_cast<int32_t>(center.a >> shift);
    const auto centerB = static_cast<int32_t>(center.b >> shift);

    uint32_t chromaA[256];
    uint32_t chromaB[256];
    for (int32_t v = 0; v < 256; ++v) {
        chromaA[v] = BellWeight(v - centerA, kChromaFactor, sigma);
        chromaB[v] = BellWeight(v - centerB, kChromaFactor, sigma);
    }
    const uint32_t rows = WeightRowsFor(bitsPerSample);
    for (uint32_t i = 0; i < rows; ++i) {
        KeepLarger(table[i].a, chromaA[i >> shift]);
        KeepLarger(table[i].b, chromaB[i >> shift]);
    }
    uint32_t lightness[kLightnessRows8 + 1];
    for (int32_t v = 0; v <= static_cast<int32_t>(kLightnessRows8); ++v) {
        lightness[v] = BellWeight(v - centerL, kLightnessFactor, sigma);
    }
    for (uint32_t i = 0; i <= lightnessRows; ++i) KeepLarger(table[i].l, lightness[i / lightnessUnit]);
}

// Gray images: the entry's gray level, (5 green + 2 red + blue + 4) >> 3 on
// the 8-bit scale shifted up to the depth, or with ExtendedValueFlag its own
// 16-bit level (its green byte at 8 bits); sigma from the fuzziness shifted
// up likewise (in doubles, so that no fuzziness wraps). Rows whose weight
// truncates to 0 are not computed.
void AddGrayEntry(const ColorReplaceEntry& entry, int32_t bitsPerSample, WeightRow* table) {
    const int32_t shift = bitsPerSample - 8;
    const double sigma = std::trunc(std::pow(static_cast<double>(entry.fuzziness) * (1 << shift), 1.5));
    const uint32_t color = entry.color;
    int64_t level = 0;
    if ((color & ExtendedValueFlag) != 0) {
        level = bitsPerSample == 16 ? (color & 0xFFFF) : ((color >> 8) & 0xFF);
    } else {
        const Rgb c = ColorOfEntry(color);
        level = static_cast<int64_t>((5 * c.green + 2 * c.red + c.blue + 4) >> 3) << shift;
    }
    const auto reach = static_cast<int64_t>(std::ceil(std::sqrt(kNoWeightBeyond * sigma)));
    const auto rows = static_cast<int64_t>(WeightRowsFor(bitsPerSample));
    const int64_t first = std::max<int64_t>(level - reach, 0);
    const int64_t end = std::min<int64_t>(level + reach + 1, rows);
    for (int64_t i = first; i < end; ++i) {
        KeepLarger(table[i].l, BellWeight(static_cast<double>(i - level), kChromaFactor, sigma));
    }
}

// Fills the table (WeightRowsFor(bitsPerSample) rows) from `count` entries:
// cleared, then every entry's weights kept where larger. Color images
// (more than one sample a pixel) weigh L*, a* and b*; `tables` null stands
// for palette entries, converted in floating point. Gray images weigh the
// level alone and hold 1000 in the a and b columns.
void BuildReplaceWeights(int32_t count, int32_t samplesPerPixel, const ColorReplaceEntry* entries, WeightRow* table,
                         int32_t bitsPerSample, const LabTables* tables) {
    const uint32_t rows = WeightRowsFor(bitsPerSample);
    const bool gray = samplesPerPixel == 1;
    const WeightRow empty{0, gray ? static_cast<uint32_t>(kFullWeight) : 0,
                          gray ? static_cast<uint32_t>(kFullWeight) : 0};
    std::fill(table, table + rows, empty);
    for (int32_t e = 0; e < count; ++e) {
        if (gray) {
            AddGrayEntry(entries[e], bitsPerSample, table);
        } else {
            AddColorEntry(entries[e], bitsPerSample, tables, table);
        }
    }
}

// Every sample value i to i + offset, limited to the sample range; the
// offset is trunc((top x change + 500) / 1000): a change of 1000 adds the
// whole range, half a step rounds up.
void BuildBrightnessTable(int32_t bitsPerSample, int32_t brightnessChange, uint32_t* table) {
    const int64_t top = bitsPerSample == 16 ? kMax16 : kMax8;
    const int64_t offset = (top * brightnessChange + kFullWeight / 2) / kFullWeight;
    for (int64_t i = 0; i <= top; ++i) table[i] = static_cast<uint32_t>(std::clamp<int64_t>(i + offset, 0, top));
}

// The three column weights of a pixel as one: their product, full only when
// all three are, 0 when any is.
int64_t CombinedWeight(const WeightRow* table, LabRows rows) {
    return static_cast<int64_t>(uint64_t{table[rows.l].l} * table[rows.a].a * table[rows.b].b /
                                static_cast<uint64_t>(kFullWeight * kFullWeight));
}

// ---- Per-pixel functions -----------------------------------------------------------

struct ReplaceParams {
    const WeightRow* weights;
    const uint32_t* brightness;  // top + 1 entries
    const LabTables* lab;        // null for palettes and gray rows
    int64_t hueChange;           // in the HSV hue unit of the depth
    int64_t saturationChange;    // in the HLS saturation unit of the depth
};

// A converted color on the sample range, as the brightness table is
// indexed: the models' ways back already keep to it.
template <class Depth>
Rgb Limited(Rgb c) {
    const auto limit = [](int32_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, Depth::kTop)); };
    return {limit(c.red), limit(c.green), limit(c.blue)};
}

// The changed color: hue turned in HSV, saturation changed by its own share
// in HLS, every sample through the brightness table.
template <class Depth>
Rgb ChangePixel(const ReplaceParams& p, Rgb c) {
    auto hsv = Depth::ToHsv(c);
    hsv.hue = (hsv.hue + p.hueChange + Depth::kTurn) % Depth::kTurn;  // the change is at most half a turn
    auto hls = Depth::ToHls(Limited<Depth>(Depth::FromHsv(hsv)));
    hls.saturation = std::clamp<int64_t>(hls.saturation + hls.saturation * p.saturationChange / Depth::kFullSaturation,
                                         0, Depth::kFullSaturation);
    const Rgb s = Limited<Depth>(Depth::FromHls(hls));
    const auto bright = [&p](int32_t v) { return static_cast<int32_t>(p.brightness[v]); };
    return {bright(s.red), bright(s.green), bright(s.blue)};
}

// trunc((original x (1000 - w) + changed x w) / 1000).
int32_t Blend(int64_t original, int64_t changed, int64_t weight) {
    return static_cast<int32_t>((original * (kFullWeight - weight) + changed * weight) / kFullWeight);
}

// A pixel without weight is the original itself; only weighted pixels go
// through the models.
template <class Depth>
Rgb ReplacePixel(const ReplaceParams& p, Rgb c) {
    const int64_t w = CombinedWeight(p.weights, Depth::Rows(c, p.lab));
    if (w == 0) return c;
    const Rgb changed = ChangePixel<Depth>(p, c);
    return {Blend(c.red, changed.red, w), Blend(c.green, changed.green, w), Blend(c.blue, changed.blue, w)};
}

// Gray samples: the brightness change alone, weighted by the level's row.
int64_t ReplaceGrayPixel(const ReplaceParams& p, int64_t v) { return Blend(v, p.brightness[v], p.weights[v].l); }

struct ReplacePixels {
    ReplaceParams params;
    Rgb operator()(uint8_t blue, uint8_t green, uint8_t red) const {
        return ReplacePixel<Depth8>(params, {red, green, blue});
    }
    Rgb operator()(uint16_t blue, uint16_t green, uint16_t red) const {
        return ReplacePixel<Depth16>(params, {red, green, blue});
    }
    uint8_t operator()(uint8_t v) const { return static_cast<uint8_t>(ReplaceGrayPixel(params, v)); }
    uint16_t operator()(uint16_t v) const { return static_cast<uint16_t>(ReplaceGrayPixel(params, v)); }
};

struct ReplacePalettePixels {
    ReplaceParams params;
    Rgb operator()(uint8_t blue, uint8_t green, uint8_t red) const {
        return ReplacePixel<PaletteDepth>(params, {red, green, blue});
    }
};

// The weight picture: each column weight scaled to the sample range first,
// trunc(w x top / 1000), then combined as trunc(sL x sa x sb / top^2).
template <class Depth>
int32_t ScaledWeight(const WeightRow* table, LabRows rows) {
    const auto scaled = [](uint32_t w) { return static_cast<uint64_t>(w) * Depth::kTop / kFullWeight; };
    const uint64_t top = Depth::kTop;
    return static_cast<int32_t>(scaled(table[rows.l].l) * scaled(table[rows.a].a) * scaled(table[rows.b].b) /
                                (top * top));
}

template <class Depth>
Rgb WeightPixel(const WeightRow* table, const LabTables* lab, Rgb c) {
    const int32_t w = ScaledWeight<Depth>(table, Depth::Rows(c, lab));
    return {w, w, w};
}

template <int64_t kTop>
int64_t WeightGrayPixel(const WeightRow* table, int64_t v) {
    return std::min<int64_t>(int64_t{table[v].l} * kTop / kFullWeight, kTop);
}

struct WeightPixels {
    const WeightRow* weights;
    const LabTables* lab;
    Rgb operator()(uint8_t blue, uint8_t green, uint8_t red) const {
        return WeightPixel<Depth8>(weights, lab, {red, green, blue});
    }
    Rgb operator()(uint16_t blue, uint16_t green, uint16_t red) const {
        return WeightPixel<Depth16>(weights, lab, {red, green, blue});
    }
    uint8_t operator()(uint8_t v) const { return static_cast<uint8_t>(WeightGrayPixel<kMax8>(weights, v)); }
    uint16_t operator()(uint16_t v) const { return static_cast<uint16_t>(WeightGrayPixel<kMax16>(weights, v)); }
};

struct WeightPalettePixels {
    const WeightRow* weights;
    Rgb operator()(uint8_t blue, uint8_t green, uint8_t red) const {
        return WeightPixel<PaletteDepth>(weights, nullptr, {red, green, blue});
    }
};

// ---- Checks ----------------------------------------------------------------------

// The entries: present, the first one's size, a count, no fuzziness 0.
int32_t CheckEntries(const ColorReplaceEntry* entries, int32_t count) {
    if (const int32_t status = CheckRecordSize(entries, kEntrySize); status != StatusSuccess) return status;
    if (count < 1) return StatusInvalidParameter;
    for (int32_t e = 0; e < count; ++e) {
        if (entries[e].fuzziness == 0) return StatusInvalidParameter;
    }
    return StatusSuccess;
}

int32_t CheckChanges(int32_t hue, int32_t saturation, int32_t brightness) {
    if (CheckRange(saturation, -kPerMilleLimit, kPerMilleLimit) != StatusSuccess ||
        CheckRange(brightness, -kPerMilleLimit, kPerMilleLimit) != StatusSuccess ||
        CheckRange(hue, -kHalfTurnHundredths, kHalfTurnHundredths) != StatusSuccess) {
        return StatusInvalidParameter;
    }
    return StatusSuccess;
}

// ---- Workers ---------------------------------------------------------------------

struct Entries {
    const ColorReplaceEntry* list;
    int32_t count;
};

struct Changes {
    int32_t hue;         // hundredths of a degree
    int32_t saturation;  // tenths of a percent
    int32_t brightness;  // tenths of a percent
};

// What one call allocates; released on every way out.
struct ReplaceResources {
    TrackedArray<WeightRow> weights;
    TrackedArray<uint32_t> brightness;
    ScopedLabTables lab;
};

// The weight table for rows of this format (or a palette: no L*a*b*
// tables, 8 bits), with the L*a*b* tables color rows need.
int32_t PrepareWeights(const Entries& entries, int32_t bitsPerSample, int32_t samplesPerPixel, bool palette,
                       ReplaceResources& r) {
    r.weights = TrackedArray<WeightRow>(WeightRowsFor(bitsPerSample));
    if (!r.weights) return StatusNoMemory;
    const bool labRows = samplesPerPixel > 1 && !palette;
    if (labRows) {
        if (const int32_t status = r.lab.Create(); status != StatusSuccess) return status;
    }
    BuildReplaceWeights(entries.count, samplesPerPixel, entries.list, r.weights.get(), bitsPerSample,
                        labRows ? r.lab.get() : nullptr);
    return StatusSuccess;
}

// Weights, brightness table and the changes in the units of the depth: at 8
// bits whole degrees and percent (truncated), at 16 bits hundredths of
// both.
int32_t PrepareReplace(const Entries& entries, const Changes& changes, int32_t bitsPerSample, int32_t samplesPerPixel,
                       bool palette, ReplaceResources& r, ReplaceParams& p) {
    if (const int32_t status = PrepareWeights(entries, bitsPerSample, samplesPerPixel, palette, r);
        status != StatusSuccess) {
        return status;
    }
    const bool deep = bitsPerSample == 16;
    r.brightness = TrackedArray<uint32_t>(static_cast<uint32_t>(deep ? kMax16 : kMax8) + 1);
    if (!r.brightness) return StatusNoMemory;
    BuildBrightnessTable(bitsPerSample, changes.brightness, r.brightness.get());
    p.weights = r.weights.get();
    p.brightness = r.brightness.get();
    p.lab = samplesPerPixel > 1 && !palette ? r.lab.get() : nullptr;
    p.hueChange = deep ? changes.hue : changes.hue / kHundredthsPerDegree;
    p.saturationChange = deep ? int64_t{changes.saturation} * 10 : changes.saturation / 10;
    return StatusSuccess;
}

RowLoopOptions ReplaceRowOptions() {
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    options.progress = true;
    return options;
}

// Palette bitmaps: every entry through the 8-bit models.
int32_t ReplacePalette(BitmapDescriptor* bitmap, const Entries& entries, const Changes& changes) {
    ReplaceResources resources;
    ReplacePalettePixels pixels{};
    if (const int32_t status = PrepareReplace(entries, changes, 8, 3, true, resources, pixels.params);
        status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = TransformPaletteColors(bitmap, pixels); status != StatusSuccess) return status;
    return CompleteOperation();
}

// Other bitmaps: the rows of the region's bounds, progress 0 to 100; the
// tables are built once the depth is known.
int32_t ReplaceRows(BitmapDescriptor* bitmap, const Entries& entries, const Changes& changes) {
    ReplaceResources resources;
    ReplacePixels pixels{};
    const auto setup = [&](const RowFormat& format) {
        return PrepareReplace(entries, changes, format.bitsPerSample, format.samplesPerPixel, false, resources,
                              pixels.params);
    };
    return RunColorRows(bitmap, ReplaceRowOptions(), setup, pixels);
}

int32_t WeightPalette(BitmapDescriptor* bitmap, const Entries& entries) {
    ReplaceResources resources;
    if (const int32_t status = PrepareWeights(entries, 8, 3, true, resources); status != StatusSuccess) return status;
    return TransformPaletteColors(bitmap, WeightPalettePixels{resources.weights.get()});
}

int32_t WeightRows(BitmapDescriptor* bitmap, const Entries& entries) {
    ReplaceResources resources;
    WeightPixels pixels{};
    const auto setup = [&](const RowFormat& format) {
        const int32_t status = PrepareWeights(entries, format.bitsPerSample, format.samplesPerPixel, false, resources);
        pixels.weights = resources.weights.get();
        pixels.lab = format.samplesPerPixel > 1 ? resources.lab.get() : nullptr;
        return status;
    };
    return RunColorRows(bitmap, ReplaceRowOptions(), setup, pixels);
}

// The weight picture to 8 bits with the kernel's conversion settings off.
// The kernel turns color into 8-bit palette color, where most grays have no
// entry of their own; its gray layouts keep every level, so color bitmaps
// go through 12-bit gray first.
int32_t ConvertWeightPicture(BitmapDescriptor* bitmap) {
    constexpr int32_t kGrayStepBits = 12;
    constexpr int32_t kResultBits = 8;
    int32_t oldDither = 0;
    int32_t oldPalette = 0;
    if (const int32_t status = GetSetConversionSettings(0, 0, &oldDither, &oldPalette); status != StatusSuccess) {
        return status;
    }
    int32_t status = StatusSuccess;
    if (IsGrayscaleBitmap(bitmap) == 0) {
        status = ConvertBitmapDepth(bitmap, bitmap, PX_BITMAP_RECORD_SIZE, kGrayStepBits, 0, 0, 0, 0, 0, 0);
    }
    if (status == StatusSuccess) {
        status = ConvertBitmapDepth(bitmap, bitmap, PX_BITMAP_RECORD_SIZE, kResultBits, 0, 0, 0, 0, 0, 0);
    }
    GetSetConversionSettings(oldDither, oldPalette, nullptr, nullptr);
    return status;
}

}  // namespace
}  // namespace px

// ---- Exports ---------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_ColorReplaceBitmap(BitmapDescriptor* bitmap, const ColorReplaceEntry* colorEntries,
                                             int32_t count, int32_t hueChange, int32_t saturationChange,
                                             int32_t brightnessChange) {
    if (const int32_t status = px::CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckEntries(colorEntries, count); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckChanges(hueChange, saturationChange, brightnessChange);
        status != StatusSuccess) {
        return status;
    }
    const px::Entries entries{colorEntries, count};
    const px::Changes changes{hueChange, saturationChange, brightnessChange};
    if (px::IsPaletteBitmap(bitmap)) return px::ReplacePalette(bitmap, entries, changes);
    return px::ReplaceRows(bitmap, entries, changes);
}

PX_API int32_t PX_CALL Px_ColorReplaceWeightsBitmap(BitmapDescriptor* bitmap, const ColorReplaceEntry* colorEntries,
                                                    int32_t count) {
    if (const int32_t status = px::CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckEntries(colorEntries, count); status != StatusSuccess) return status;
    const px::Entries entries{colorEntries, count};
    const int32_t status =
        px::IsPaletteBitmap(bitmap) ? px::WeightPalette(bitmap, entries) : px::WeightRows(bitmap, entries);
    if (status != StatusSuccess) return status;
    return px::ConvertWeightPicture(bitmap);
}

}  // extern "C"
