// Hue, saturation and intensity changes of color bitmaps with one set of
// master changes for every pixel plus any number of hue bands, each with its
// own changes that fade out towards the band's edges. What a pixel receives
// depends only on its hue before the change: a 361-entry table per call holds
// the summed changes for every whole degree. Hue is turned in HSV,
// saturation changed in HLS (both from the conversion engine), intensity
// added to every sample.
// Exports: Px_ChangeHueSatIntBitmap.
#include <algorithm>
#include <cmath>

#include "Common/ColorSpaceEngine.h"
#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "platform/Units.h"
#include "pxcolor_hue.h"

namespace px {
namespace {

// ---- Constants ----------------------------------------------------------------

// Changes: hue in hundredths of a degree, at most half a turn either way;
// saturation and intensity in tenths of a percent (platform/Units.h).
constexpr uint32_t kBandRecordSize = sizeof(HueBand);
constexpr int32_t kBoundLimit = 359;  // band bounds in whole degrees
constexpr int32_t kDegrees = 360;
constexpr uint32_t kTableEntries = 361;  // one per degree 0 to 360

// The sample depths: hue in degrees or hundredths of a degree, saturation
// in percent or hundredths of a percent.
struct Depth8 {
    using Sample = uint8_t;
    static constexpr int64_t kHueUnitsPerDegree = 1;
    static constexpr int64_t kFullSaturation = kFullPercent;
    static constexpr int64_t kTop = 255;
    static Hsv8 ToHsv(Rgb c) { return BgrToHsvPixel8(c); }
    static Rgb FromHsv(Hsv8 p) { return HsvToBgrPixel8(p); }
    static Hls8 ToHls(Rgb c) { return BgrToHlsPixel8(c); }
    static Rgb FromHls(Hls8 p) { return HlsToBgrPixel8(p); }
};

struct Depth16 {
    using Sample = uint16_t;
    static constexpr int64_t kHueUnitsPerDegree = kHundredthsPerDegree;
    static constexpr int64_t kFullSaturation = kFullHundredthsOfPercent;
    static constexpr int64_t kTop = 65535;
    static Hsv16 ToHsv(Rgb c) { return BgrToHsvPixel16(c); }
    static Rgb FromHsv(Hsv16 p) { return HsvToBgrPixel16(p); }
    static Hls16 ToHls(Rgb c) { return BgrToHlsPixel16(c); }
    static Rgb FromHls(Hls16 p) { return HlsToBgrPixel16(p); }
};

// ---- The change table ----------------------------------------------------------

// Changes for one degree of initial hue. While the table is built they are in
// the caller's units (hundredths of a degree, tenths of a percent); then in
// those of the sample depth: hue in the HSV unit, saturation in the HLS
// unit, intensity as an offset on the sample scale. Sums of many bands are
// taken in 64 bits.
struct HueChange {
    int64_t hue;
    int64_t saturation;
    int64_t intensity;
};

int64_t WrapHueChange(int64_t hue) {
    if (hue > kHalfTurnHundredths) return hue - kTurnHundredths;
    if (hue < -kHalfTurnHundredths) return hue + kTurnHundredths;
    return hue;
}

void AddChange(HueChange& entry, int64_t hue, int64_t saturation, int64_t intensity) {
    entry.hue = WrapHueChange(entry.hue + hue);
    entry.saturation += saturation;
    entry.intensity += intensity;
}

// How much of a band degree d receives: 1 inside the inner range, fading
// linearly to 0 at the outer bounds, nothing outside them (negative). A band
// across 0 degrees has its high bounds at 360 or above; degrees below its low
// outer bound are then looked at one turn up. That includes a band ending at
// exactly 0 degrees (high bound 360), so that hue 0 is inside it.
double BandWeight(const HueBand& band, int32_t d) {
    const int32_t h = d < band.outerLow && band.outerHigh >= kDegrees ? d + kDegrees : d;
    if (h < band.outerLow || h > band.outerHigh) return -1;
    if (h >= band.innerLow && h <= band.innerHigh) return 1;
    if (h > band.innerHigh) {
        return std::fabs(static_cast<double>(h - band.outerHigh) / (band.outerHigh - band.innerHigh));
    }
    return static_cast<double>(d - band.outerLow) / (band.innerLow - band.outerLow);
}

// The master changes everywhere, then every band over the degrees it covers
// (truncated shares where it fades), then the units of the sample depth.
// Overlapping bands may sum beyond 100 percent of intensity: the sum is
// limited to it before it becomes an offset, rounded half up.
template <class Depth>
void BuildHueChangeTable(const HueChange& master, const HueBand* bands, int32_t count, HueChange* table) {
    std::fill(table, table + kTableEntries, master);
    for (int32_t b = 0; b < count; ++b) {
        const HueBand& band = bands[b];
        for (int32_t d = 0; d < static_cast<int32_t>(kTableEntries); ++d) {
            const double weight = BandWeight(band, d);
            if (weight < 0) continue;
            const auto part = [weight](int32_t change) { return static_cast<int64_t>(change * weight); };
            AddChange(table[d], part(band.hueChange), part(band.saturationChange), part(band.intensityChange));
        }
    }
    for (uint32_t d = 0; d < kTableEntries; ++d) {
        HueChange& entry = table[d];
        entry.hue = entry.hue * Depth::kHueUnitsPerDegree / kHundredthsPerDegree;
        entry.saturation = entry.saturation * Depth::kFullSaturation / kPerMille;
        const int64_t intensity = std::clamp<int64_t>(entry.intensity, -kPerMilleLimit, kPerMilleLimit);
        entry.intensity = (intensity * Depth::kTop + kPerMille / 2) / kPerMille;
    }
}

// ---- Per-pixel function --------------------------------------------------------

struct HsiParams {
    const HueChange* table;  // kTableEntries entries in the units of the depth
};

// A converted sample as the row buffer stores it: its low bits.
template <class Depth>
Rgb Stored(Rgb c) {
    using Sample = typename Depth::Sample;
    return {static_cast<Sample>(c.red), static_cast<Sample>(c.green), static_cast<Sample>(c.blue)};
}

// Turns the hue in HSV, changes the saturation in HLS by its own share and
// adds the intensity offset, all by the pixel's initial hue.
template <class Depth>
Rgb ChangeHsiPixel(const HsiParams& p, Rgb c) {
    const int64_t turn = kDegrees * Depth::kHueUnitsPerDegree;
    auto hsv = Depth::ToHsv(c);
    const HueChange& change = p.table[hsv.hue / Depth::kHueUnitsPerDegree];
    hsv.hue = (hsv.hue + change.hue + turn) % turn;  // the change is at most half a turn either way
    auto hls = Depth::ToHls(Stored<Depth>(Depth::FromHsv(hsv)));
    hls.saturation = std::clamp<int64_t>(hls.saturation + change.saturation * hls.saturation / Depth::kFullSaturation,
                                         0, Depth::kFullSaturation);
    const Rgb changed = Stored<Depth>(Depth::FromHls(hls));
    const auto offset = [&change](int32_t sample) {
        return static_cast<int32_t>(std::clamp<int64_t>(sample + change.intensity, 0, Depth::kTop));
    };
    return {offset(changed.red), offset(changed.green), offset(changed.blue)};
}

using HsiPixels = PixelsByDepth<HsiParams, Rgb, ChangeHsiPixel<Depth8>, ChangeHsiPixel<Depth16>>;

// ---- Checks ----------------------------------------------------------------------

int32_t CheckChanges(int64_t hue, int64_t saturation, int64_t intensity) {
    if (CheckRange(saturation, -kPerMilleLimit, kPerMilleLimit) != StatusSuccess ||
        CheckRange(intensity, -kPerMilleLimit, kPerMilleLimit) != StatusSuccess ||
        CheckRange(hue, -kHalfTurnHundredths, kHalfTurnHundredths) != StatusSuccess) {
        return StatusInvalidParameter;
    }
    return StatusSuccess;
}

int32_t CheckBandRanges(const HueBand& band) {
    if (CheckChanges(band.hueChange, band.saturationChange, band.intensityChange) != StatusSuccess) {
        return StatusInvalidParameter;
    }
    for (const int32_t bound : {band.outerLow, band.outerHigh, band.innerLow, band.innerHigh}) {
        if (CheckRange(bound, -kBoundLimit, kBoundLimit) != StatusSuccess) return StatusInvalidParameter;
    }
    return StatusSuccess;
}

// Bounds become 0 to 359; a band across 0 degrees gets its high bounds one
// turn up, so that every band runs upwards.
void NormalizeBand(HueBand& band) {
    for (int32_t* bound : {&band.outerLow, &band.outerHigh, &band.innerLow, &band.innerHigh}) {
        if (*bound < 0) *bound += kDegrees;
    }
    if (band.outerLow > band.outerHigh) {
        band.outerHigh += kDegrees;
        band.innerHigh += kDegrees;
    }
}

// The inner range lies within the outer one, both running upwards.
int32_t CheckBandOrder(const HueBand& band) {
    if (band.outerLow > band.outerHigh || band.innerLow > band.innerHigh || band.innerLow < band.outerLow ||
        band.innerHigh > band.outerHigh) {
        return StatusInvalidParameter;
    }
    return StatusSuccess;
}

template <class Check>
int32_t CheckEveryBand(HueBand* bands, int32_t count, Check check) {
    for (int32_t b = 0; b < count; ++b) {
        if (const int32_t status = check(bands[b]); status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

// ---- Workers ---------------------------------------------------------------------

int32_t BuildTableFor(int32_t bitsPerSample, const HueChange& master, const HueBand* bands, int32_t count,
                      TrackedArray<HueChange>& table) {
    table = TrackedArray<HueChange>(kTableEntries);
    if (!table) return StatusNoMemory;
    if (bitsPerSample == 16) {
        BuildHueChangeTable<Depth16>(master, bands, count, table.get());
    } else {
        BuildHueChangeTable<Depth8>(master, bands, count, table.get());
    }
    return StatusSuccess;
}

// Palette bitmaps: every entry through the 8-bit pixel function.
int32_t ChangeHsiPalette(BitmapDescriptor* bitmap, const HueChange& master, const HueBand* bands, int32_t count) {
    TrackedArray<HueChange> table;
    if (const int32_t status = BuildTableFor(8, master, bands, count, table); status != StatusSuccess) return status;
    const int32_t status = TransformPaletteColors(bitmap, HsiPixels{{table.get()}});
    if (status != StatusSuccess) return status;
    return CompleteOperation();
}

// Other bitmaps: the rows of the region's bounds (or the whole bitmap), with
// progress over 0 to 100; the table is built once the depth is known.
int32_t ChangeHsiRows(BitmapDescriptor* bitmap, const HueChange& master, const HueBand* bands, int32_t count) {
    TrackedArray<HueChange> table;
    HsiPixels pixels{};
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    options.progress = true;
    const auto setup = [&](const RowFormat& format) {
        const int32_t status = BuildTableFor(format.bitsPerSample, master, bands, count, table);
        pixels.params.table = table.get();
        return status;
    };
    return RunColorRows(bitmap, options, setup, pixels);
}

}  // namespace
}  // namespace px

// ---- Exports ---------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_ChangeHueSatIntBitmap(BitmapDescriptor* bitmap, int32_t hueChange, int32_t saturationChange,
                                                int32_t intensityChange, const HueBand* hueBands, int32_t count) {
    if (const int32_t status = px::CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) return status;
    if (hueBands != nullptr) {
        if (const int32_t status = px::CheckRecordSize(hueBands, px::kBandRecordSize); status != StatusSuccess) {
            return status;
        }
    } else if (count != 0) {
        return StatusInvalidParameter;
    }
    if (count < 0) return StatusInvalidParameter;
    // The bands are checked and normalized in a copy; the caller's stay as given.
    px::TrackedArray<HueBand> bands(static_cast<uint32_t>(count));
    if (!bands) return StatusNoMemory;
    if (count > 0) px::CopyBytes(bands.get(), hueBands, static_cast<uint32_t>(count) * px::kBandRecordSize);

    if (const int32_t status = px::CheckChanges(hueChange, saturationChange, intensityChange);
        status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = px::CheckEveryBand(bands.get(), count, px::CheckBandRanges); status != StatusSuccess) {
        return status;
    }
    for (int32_t b = 0; b < count; ++b) px::NormalizeBand(bands[b]);
    if (IsGrayscaleBitmap(bitmap) != 0) return StatusInvalidParameter;
    if (const int32_t status = px::CheckEveryBand(bands.get(), count, px::CheckBandOrder); status != StatusSuccess) {
        return status;
    }

    const px::HueChange master{hueChange, saturationChange, intensityChange};
    if (px::IsPaletteBitmap(bitmap)) return px::ChangeHsiPalette(bitmap, master, bands.get(), count);
    return px::ChangeHsiRows(bitmap, master, bands.get(), count);
}

}  // extern "C"
