// Tone operations through one lookup table per call: the table has an entry
// for every sample value, is filled by the operation's formula, adjusted for
// signed samples and handed to the utility library, which maps the region's
// samples, the palette or the bitmap's own lookup table through it.
// Exports: Px_ChangeBitmapContrast, Px_PosterizeBitmap, Px_SolarizeBitmap,
// Px_MultiplyBitmap, Px_GammaCorrectBitmap, Px_RemapBitmapIntensity,
// Px_GetBitmapColorCount, Px_GetBitmapHistogram, and the histogram-driven
// Px_StretchBitmapIntensity and Px_HistoContrastBitmap. The contrast and
// histogram tables are shared through Common/ToneTables.h.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Common/ToneTables.h"
#include "frame/Frame.h"
#include "platform/Units.h"

namespace px {
namespace {

// ---- Constants ----------------------------------------------------------------

// Cut positions are worked out on a 0-to-256 scale and then scaled to the table.
constexpr int32_t kPositionScale = 256;
// Lower contrast cut: change x 128 / 4000, rounded, so 0 to 32 on the scale.
constexpr int32_t kLowerCutNumerator = 128;
constexpr int32_t kLowerCutDenominator = 4000;
// Upper contrast cut: 256 - 5.34 x 1.5^log2(change x 128 / 1000).
constexpr double kCutCurveFactor = 5.34;
constexpr double kCutCurveBase = 1.5;
constexpr double kUpperCutSpan = 128.0 / kPerMille;
// Histogram contrast measures the change against the occupied width w.
constexpr int32_t kRangeCutDenominator = 8000;  // lower: change x w / 8000
constexpr double kRangeCurveDivisor = 2000.0;   // upper: curve of change x w / 2000

// Progress ranges: a table alone reports over the whole range; the histogram
// pass of the histogram-driven tables takes the first half.
struct ProgressRange {
    int32_t first;
    int32_t last;
};
constexpr ProgressRange kWholeProgress{0, 100};
constexpr ProgressRange kHistogramProgress{0, 50};
constexpr ProgressRange kAfterHistogramProgress{51, 100};

// ---- Positions and curves -------------------------------------------------------

// A position on the 0-to-256 scale as a table index. The table is 256, 4096
// or 65536 entries for most bitmaps (the scale factor entryCount / 256 is then
// exact); multiplying first keeps deep gray tables with fewer than 8
// significant bits proportional instead of collapsing every position to 0.
int32_t TablePosition(int32_t position, uint32_t entryCount) {
    return static_cast<int32_t>(static_cast<int64_t>(position) * entryCount / kPositionScale);
}

// 5.34 x 1.5^log2(x) for x > 0, in double precision.
double CutCurve(double x) { return kCutCurveFactor * std::pow(kCutCurveBase, std::log(x) / std::log(2.0)); }

struct ContrastCuts {
    int32_t lower;  // 0 to 32
    int32_t upper;  // lower to 255
};

ContrastCuts ContrastCutsOf(int32_t magnitude) {
    const int32_t lower = MulDiv(magnitude, kLowerCutNumerator, kLowerCutDenominator);
    const int32_t upper = kPositionScale - static_cast<int32_t>(CutCurve(magnitude * kUpperCutSpan));
    return {lower, std::max(upper, lower)};
}

// ---- Table formulas ---------------------------------------------------------------

// Posterize: level index q = (n / 2 + i x K) / (n - 1), value (q x (n - 1) +
// K / 2) / K, with the step K = n x levels / (n - 1) - 1. Taken in 64 bits:
// the same values whenever n x levels fits in 32 bits, and K can then never
// wrap round to 0.
struct PosterizeStep {
    uint64_t top;   // n - 1
    uint64_t half;  // n / 2
    uint64_t step;  // K, 1 or more for 2 levels or more
};

PosterizeStep PosterizeStepOf(uint32_t entryCount, uint32_t levels) {
    const uint64_t top = entryCount - 1;
    return {top, entryCount / 2, uint64_t{entryCount} * levels / top - 1};
}

uint32_t PosterizeValue(const PosterizeStep& p, uint32_t value) {
    const uint64_t level = (p.half + value * p.step) / p.top;
    return static_cast<uint32_t>((level * p.top + p.step / 2) / p.step);
}

// Solarize: the mask that inverts a sample of a 8-, 12- or 16-bit table; 0
// for other table sizes.
uint32_t SolarizeMask(uint32_t entryCount) {
    switch (entryCount) {
        case 256:
            return 255;
        case 4096:
            return 4095;
        case 65536:
            return 65535;
        default:
            return 0;
    }
}

// The largest threshold a bitmap accepts: 12-bit gray has 4096 values, every
// other depth but 16-bit color 65536; 16-bit color is not limited.
uint32_t SolarizeThresholdLimit(const BitmapDescriptor* bitmap) {
    const int32_t bits = bitmap->bitsPerPixel;
    const bool gray = IsGrayscaleBitmap(bitmap) != 0;
    if (bits == 12 && gray) return 4095;
    if ((bits == 12 || bits == 16) && !gray) return UINT32_MAX;
    return 65535;
}

uint32_t SolarizeValue(uint32_t value, uint32_t threshold, uint32_t mask) {
    return value < threshold ? value : value ^ mask;
}

// Multiply: value x factor / 100 with the product taken exactly, at most top.
uint32_t MultiplyValue(uint32_t value, uint32_t factor, uint32_t top) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{value} * factor / kHundredths, top));
}

// Gamma: top x (value / top)^exponent, rounded half up.
uint32_t GammaValue(uint32_t value, uint32_t top, double exponent) {
    return static_cast<uint32_t>(top * std::pow(value / static_cast<double>(top), exponent) + 0.5);
}

// The sample values a gamma window covers, both ends included.
struct GammaWindow {
    int32_t low;
    int32_t high;
};

// The window of the bitmap's own lookup table, centered with the rounding of
// the center away from zero. Its ends are limited to the sample values the
// bitmap can hold (-n / 2 to n / 2 - 1 signed, 0 to n - 1 unsigned), so the
// table is only written where a sample can index it.
GammaWindow GammaWindowOf(double center, double width, uint32_t entryCount, bool isSigned) {
    const double rounded = center >= 0 ? center + 0.5 : center - 0.5;
    const double lowest = isSigned ? -static_cast<double>(entryCount / 2) : 0.0;
    const double highest = isSigned ? entryCount / 2 - 1.0 : entryCount - 1.0;
    const double low = std::trunc(std::clamp(rounded - width * 0.5, lowest, highest));
    const double high = std::trunc(std::clamp(rounded + width * 0.5 + 0.5, lowest, highest));
    return {static_cast<int32_t>(low), static_cast<int32_t>(high)};
}

// A sample value as the index (and entry) it is stored as: two's complement
// for negative values.
uint32_t StoredIndex(int32_t value, uint32_t entryCount) {
    return value < 0 ? static_cast<uint32_t>(value + static_cast<int64_t>(entryCount)) : static_cast<uint32_t>(value);
}

// Inside the window: low + w x ((value - low) / w)^exponent, rounded half up,
// for signed and unsigned samples alike, so the window maps onto itself.
int32_t WindowGammaValue(int32_t value, GammaWindow window, double exponent) {
    const int32_t width = window.high - window.low;
    const double position = static_cast<double>(value - window.low) / width;
    return window.low + static_cast<int32_t>(width * std::pow(position, exponent) + 0.5);
}

// ---- Table builders ------------------------------------------------------------------

template <class Formula>
void FillTable(uint32_t* table, uint32_t entryCount, Formula&& formula) {
    for (uint32_t i = 0; i < entryCount; ++i) table[i] = formula(i);
}

void BuildWindowGammaTable(uint32_t* table, uint32_t entryCount, double exponent, GammaWindow window) {
    FillTable(table, entryCount, [](uint32_t i) { return i; });
    if (window.high <= window.low) return;  // a window of one value maps it to itself
    for (int32_t value = window.low; value <= window.high; ++value) {
        table[StoredIndex(value, entryCount)] = StoredIndex(WindowGammaValue(value, window, exponent), entryCount);
    }
}

// ---- The table pipeline --------------------------------------------------------------

// The table of one call: sized for the bitmap's sample values, or for the
// bitmap's own lookup table when FlagUseLookupTable is set.
struct ToneTable {
    TrackedArray<uint32_t> entries;
    uint32_t count = 0;
    bool ownTable = false;  // applied in mode 0 to the bitmap's own table
};

int32_t ObtainToneTable(const BitmapDescriptor* bitmap, ToneTable* table) {
    table->ownTable = (bitmap->flags & FlagUseLookupTable) != 0;
    if (table->ownTable) {
        uint32_t* block = nullptr;
        const int32_t status = AllocBitmapLookupTable(bitmap, &block, &table->count);
        if (status != StatusSuccess) return status;
        table->entries = TrackedArray<uint32_t>::Adopt(block);
        return StatusSuccess;
    }
    table->count = LookupTableSize(bitmap);
    table->entries = TrackedArray<uint32_t>(table->count);
    return table->entries ? StatusSuccess : StatusNoMemory;
}

// What a table builder answers: apply the table (with or without the signed
// adjustment), or end the operation with a status and the bitmap unchanged.
struct TableBuild {
    bool apply;
    bool adjustSigned;
    int32_t status;
};
constexpr TableBuild ApplyTable(bool adjustSigned = true) { return {true, adjustSigned, StatusSuccess}; }
constexpr TableBuild EndWith(int32_t status) { return {false, false, status}; }

// Obtains the table, lets `build(ToneTable&)` fill it, adjusts it for signed
// samples (the table is built over offset values, lowest value first) and
// applies it over `progress`.
template <class Build>
int32_t RunTablePipeline(BitmapDescriptor* bitmap, ProgressRange progress, Build&& build) {
    ToneTable table;
    if (const int32_t status = ObtainToneTable(bitmap, &table); status != StatusSuccess) return status;
    const TableBuild outcome = build(table);
    if (!outcome.apply) return outcome.status;
    if (outcome.adjustSigned && HasSignedSamples(bitmap) && !table.ownTable) {
        AdjustTableForSigned(table.entries.get(), table.count);
    }
    const uint32_t mode = table.ownTable ? LookupAllChannels : LookupSamples;
    return ApplyLookupTable(bitmap, table.entries.get(), table.count, mode, progress.first, progress.last);
}

// The histogram pass: counts every channel's sample values over progress 0
// to 50 and finds the occupied range. Signed samples are counted by stored
// pattern; exchanging the two halves puts the lowest signed value first.
int32_t CountOccupiedRange(const BitmapDescriptor* bitmap, uint32_t entryCount, OccupiedRange* range) {
    TrackedArray<uint32_t> histogram(entryCount);
    if (!histogram) return StatusNoMemory;
    const int32_t status = GetChannelHistogram(bitmap, histogram.get(), entryCount, HistogramAllChannels,
                                               kHistogramProgress.first, kHistogramProgress.last);
    if (status != StatusSuccess) return status;
    if (HasSignedSamples(bitmap)) {
        std::swap_ranges(histogram.get(), histogram.get() + entryCount / 2, histogram.get() + entryCount / 2);
    }
    *range = FindOccupiedRange(histogram.get(), entryCount);
    return StatusSuccess;
}

}  // namespace

// ---- Shared tables ----------------------------------------------------------------------

void BuildContrastTable(uint32_t* table, uint32_t entryCount, int32_t change) {
    const ContrastCuts cuts = ContrastCutsOf(std::abs(change));
    const int32_t lower = TablePosition(cuts.lower, entryCount);
    const int32_t upper = TablePosition(cuts.upper, entryCount);
    const auto count = static_cast<int32_t>(entryCount);
    if (change > 0) {
        std::fill(table, table + lower, 0u);
        // Toward entryCount (one past the top) at the upper cut, which is excluded.
        FillLinearRange(lower, upper, 0, count, table);
        std::fill(table + upper, table + entryCount, entryCount - 1);
    } else {
        FillLinearRange(0, count, lower, upper, table);
    }
}

OccupiedRange FindOccupiedRange(const uint32_t* histogram, uint32_t entryCount) {
    const uint32_t top = entryCount - 1;
    OccupiedRange range{top, 0};
    for (uint32_t i = 0; i < top; ++i) {
        if (histogram[i] != 0) {
            range.low = i;
            break;
        }
    }
    for (uint32_t i = top; i >= 1; --i) {
        if (histogram[i] != 0) {
            range.high = i;
            break;
        }
    }
    return range;
}

bool BuildStretchTable(OccupiedRange range, uint32_t entryCount, uint32_t* table) {
    if (range.low > range.high) return false;  // nothing was counted
    const auto low = static_cast<int32_t>(range.low);
    const auto high = static_cast<int32_t>(range.high);
    const int32_t middle = (low + high) / 2;
    if (middle == high) return false;
    const auto top = static_cast<int32_t>(entryCount - 1);
    const auto half = static_cast<int32_t>(entryCount / 2);
    std::fill(table, table + low, 0u);
    FillLinearRange(low, middle + 1, 0, half, table);
    FillLinearRange(middle + 1, high + 1, half, top, table);
    std::fill(table + high, table + entryCount, static_cast<uint32_t>(top));  // entry `high` included
    return true;
}

bool BuildHistoContrastTable(OccupiedRange range, uint32_t entryCount, int32_t change, uint32_t* table) {
    if (range.low > range.high) return false;  // nothing was counted: no width to measure against
    const uint64_t top = entryCount - 1;
    // The occupied range on the 0-to-256 scale, the upper end rounded up.
    auto low = static_cast<int32_t>(range.low * uint64_t{kPositionScale} / top);
    auto high = static_cast<int32_t>((range.high * uint64_t{kPositionScale} + top - 1) / top);
    const int32_t middle = (high + low) / 2;
    // A range one or two positions wide is widened so both halves have room.
    auto widen = [&] { low == 0 ? ++high : --low; };
    if (low >= high - 1) widen();
    if (low == high - 1) widen();

    const int32_t magnitude = std::abs(change);
    const int32_t width = high - low;
    const int32_t lowerCut = MulDiv(magnitude, width, kRangeCutDenominator) + low;
    int32_t upperCut =
        high - static_cast<int32_t>(CutCurve(magnitude * static_cast<double>(width) / kRangeCurveDivisor));
    if (upperCut <= middle) upperCut = middle + 1;
    // MulDiv answers -1 for the zero divisors of degenerate ranges.
    const int32_t begin = middle - MulDiv(middle, middle - lowerCut, middle - low);
    const int32_t end = MulDiv(kPositionScale - middle, upperCut - middle, high - middle) + middle;

    const int32_t first = TablePosition(begin, entryCount);
    // Rounded up so the top of the scale reaches the end of the table.
    const auto last =
        static_cast<int32_t>((static_cast<uint64_t>(end) * entryCount + kPositionScale - 1) / kPositionScale);
    const auto count = static_cast<int32_t>(entryCount);
    if (change > 0) {
        std::fill(table, table + first, 0u);
        FillLinearRange(first, last, 0, static_cast<int32_t>(top), table);
        std::fill(table + last, table + entryCount, static_cast<uint32_t>(top));
    } else {
        FillLinearRange(0, count, first, last, table);
    }
    return true;
}

}  // namespace px

// ---- Exports --------------------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_ChangeBitmapContrast(BitmapDescriptor* bitmap, int32_t change) {
    if (const int32_t status = px::CheckCommon(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckRange(change, -px::kPerMilleLimit, px::kPerMilleLimit);
        status != StatusSuccess) {
        return status;
    }
    if (change == 0) return px::CompleteOperation();
    return px::RunTablePipeline(bitmap, px::kWholeProgress, [change](px::ToneTable& table) {
        px::BuildContrastTable(table.entries.get(), table.count, change);
        return px::ApplyTable();
    });
}

PX_API int32_t PX_CALL Px_PosterizeBitmap(BitmapDescriptor* bitmap, uint32_t levels) {
    if (const int32_t status = px::CheckCommon(bitmap); status != StatusSuccess) return status;
    if (levels < 2) return StatusInvalidParameter;
    return px::RunTablePipeline(bitmap, px::kWholeProgress, [levels](px::ToneTable& table) {
        const px::PosterizeStep step = px::PosterizeStepOf(table.count, levels);
        px::FillTable(table.entries.get(), table.count, [&](uint32_t i) { return px::PosterizeValue(step, i); });
        return px::ApplyTable();
    });
}

PX_API int32_t PX_CALL Px_SolarizeBitmap(BitmapDescriptor* bitmap, uint32_t threshold) {
    if (const int32_t status = px::CheckCommon(bitmap); status != StatusSuccess) return status;
    return px::RunTablePipeline(bitmap, px::kWholeProgress, [bitmap, threshold](px::ToneTable& table) {
        const uint32_t mask = px::SolarizeMask(table.count);
        if (mask == 0 || threshold > px::SolarizeThresholdLimit(bitmap)) return px::EndWith(StatusInvalidParameter);
        px::FillTable(table.entries.get(), table.count,
                      [&](uint32_t i) { return px::SolarizeValue(i, threshold, mask); });
        return px::ApplyTable();
    });
}

PX_API int32_t PX_CALL Px_MultiplyBitmap(BitmapDescriptor* bitmap, uint32_t factor) {
    if (const int32_t status = px::CheckCommon(bitmap); status != StatusSuccess) return status;
    return px::RunTablePipeline(bitmap, px::kWholeProgress, [factor](px::ToneTable& table) {
        const uint32_t top = table.count - 1;
        px::FillTable(table.entries.get(), table.count, [&](uint32_t i) { return px::MultiplyValue(i, factor, top); });
        return px::ApplyTable();
    });
}

PX_API int32_t PX_CALL Px_GammaCorrectBitmap(BitmapDescriptor* bitmap, uint32_t gamma) {
    if (const int32_t status = px::CheckCommon(bitmap); status != StatusSuccess) return status;
    if (gamma == 0) return StatusInvalidParameter;
    const double exponent = static_cast<double>(px::kHundredths) / gamma;
    return px::RunTablePipeline(bitmap, px::kWholeProgress, [bitmap, exponent](px::ToneTable& table) {
        if (bitmap->lookupTable == nullptr || table.ownTable) {
            // Over the whole range; signed samples through the usual adjustment.
            const uint32_t top = table.count - 1;
            px::FillTable(table.entries.get(), table.count,
                          [&](uint32_t i) { return px::GammaValue(i, top, exponent); });
            return px::ApplyTable();
        }
        double center = 0;
        double width = 0;
        if (const int32_t status = px::GetLookupTableWindow(bitmap, &center, &width); status != StatusSuccess) {
            return px::EndWith(status);
        }
        const px::GammaWindow window = px::GammaWindowOf(center, width, table.count, px::HasSignedSamples(bitmap));
        // The window table is already indexed and valued by stored samples.
        px::BuildWindowGammaTable(table.entries.get(), table.count, exponent, window);
        return px::ApplyTable(false);
    });
}

PX_API int32_t PX_CALL Px_RemapBitmapIntensity(BitmapDescriptor* bitmap, const uint32_t* table, uint32_t entryCount,
                                               uint32_t channel) {
    if (const int32_t status = px::CheckCommon(bitmap); status != StatusSuccess) return status;
    return px::ApplyLookupTable(bitmap, table, entryCount, channel, px::kWholeProgress.first, px::kWholeProgress.last);
}

PX_API int32_t PX_CALL Px_GetBitmapColorCount(const BitmapDescriptor* bitmap, uint32_t* count) {
    if (const int32_t status = px::CheckBitmapPointer(bitmap, StatusNullPointer); status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = px::CheckStructSize(bitmap); status != StatusSuccess) return status;
    return px::GetColorCount(bitmap, count, 0);
}

PX_API int32_t PX_CALL Px_GetBitmapHistogram(const BitmapDescriptor* bitmap, uint32_t* histogram, uint32_t entryCount,
                                             uint32_t channel) {
    return px::GetChannelHistogram(bitmap, histogram, entryCount, channel, px::kWholeProgress.first,
                                   px::kWholeProgress.last);
}

PX_API int32_t PX_CALL Px_StretchBitmapIntensity(BitmapDescriptor* bitmap) {
    if (const int32_t status = px::CheckCommon(bitmap); status != StatusSuccess) return status;
    return px::RunTablePipeline(bitmap, px::kAfterHistogramProgress, [bitmap](px::ToneTable& table) {
        px::OccupiedRange range{};
        if (const int32_t status = px::CountOccupiedRange(bitmap, table.count, &range); status != StatusSuccess) {
            return px::EndWith(status);
        }
        // A single value (or none) has nothing to stretch: success, unchanged.
        if (!px::BuildStretchTable(range, table.count, table.entries.get())) return px::EndWith(StatusSuccess);
        return px::ApplyTable();
    });
}

PX_API int32_t PX_CALL Px_HistoContrastBitmap(BitmapDescriptor* bitmap, int32_t change) {
    if (const int32_t status = px::CheckCommon(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckRange(change, -px::kPerMilleLimit, px::kPerMilleLimit);
        status != StatusSuccess) {
        return status;
    }
    if (change == 0) {
        // Nothing to do, but the caller still sees the operation start and end.
        if (const int32_t status = px::ReportProgress(0); status != StatusSuccess) return status;
        return px::ReportProgress(100);
    }
    return px::RunTablePipeline(bitmap, px::kAfterHistogramProgress, [bitmap, change](px::ToneTable& table) {
        px::OccupiedRange range{};
        if (const int32_t status = px::CountOccupiedRange(bitmap, table.count, &range); status != StatusSuccess) {
            return px::EndWith(status);
        }
        if (!px::BuildHistoContrastTable(range, table.count, change, table.entries.get())) {
            return px::EndWith(StatusSuccess);
        }
        return px::ApplyTable();
    });
}

}  // extern "C"

// ---- The 8-bit brightness pass of histogram equalization -------------------------------------
// Px_HistoEqualizeBitmap (Common/Colr_n.cpp) hands bitmaps that are not deep
// here for HistoEqualizeBrightness: the utility library's brightness
// histogram and 256-entry table application, with an integer table between
// them.

#include "Common/Equalization.h"

namespace px {
namespace {

// The product cum(i) x 255 fits in 32 bits up to this many pixels.
constexpr uint32_t kLargestExactProduct = 0xFFFFFF;
constexpr ProgressRange kBrightnessCountProgress{0, 50};
constexpr ProgressRange kBrightnessMapProgress{51, 100};

}  // namespace

void BuildIntegerEqualizationTable(uint32_t* table, uint32_t* histogram, uint32_t pixelCount) {
    constexpr uint32_t scale = kEqualizeScale8;
    for (uint32_t i = 1; i < kEqualizeEntries8; ++i) histogram[i] += histogram[i - 1];
    if (pixelCount == 0) {
        // Nothing was counted: no distribution to follow.
        for (uint32_t i = 0; i < kEqualizeEntries8; ++i) table[i] = i;
        return;
    }
    if (pixelCount <= kLargestExactProduct) {
        for (uint32_t i = 0; i < kEqualizeEntries8; ++i) table[i] = (histogram[i] * scale / pixelCount) & scale;
        return;
    }
    // The divisor is at least 65793 here, never 0.
    const uint32_t divisor = pixelCount / scale;
    for (uint32_t i = 0; i < kEqualizeEntries8; ++i) table[i] = (histogram[i] / divisor) & scale;
}

int32_t EqualizeBrightness8(BitmapDescriptor* bitmap) {
    std::array<uint32_t, kEqualizeEntries8> histogram{};
    std::array<uint32_t, kEqualizeEntries8> table{};
    int32_t status =
        GetHistogram256(bitmap, histogram.data(), 0, kBrightnessCountProgress.first, kBrightnessCountProgress.last);
    if (status != StatusSuccess) return status;
    uint32_t pixelCount = 0;
    status = GetRegionArea(bitmap, &pixelCount);
    if (status != StatusSuccess) return status;
    BuildIntegerEqualizationTable(table.data(), histogram.data(), pixelCount);
    return ApplyTable256(bitmap, table.data(), 0, kBrightnessMapProgress.first, kBrightnessMapProgress.last);
}

}  // namespace px
