// Color intensity balance: shifts red, green and blue separately in the
// shadows, midtones and highlights through one lookup table per channel,
// either along weight curves per tonal range, or by moving the channels'
// black points, midtones and white points against each other so that the
// luminosity stays. The tables map the pixels of bitmaps deeper than 8 bits
// per pixel and the palette of palette bitmaps.
// Export: Px_ColorIntensityBalance.
#include <algorithm>
#include <array>

#include "Common/ToneTables.h"
#include "frame/Frame.h"
#include "platform/FastPaths.h"

namespace px {
namespace {

// ---- Constants -------------------------------------------------------------------

constexpr int32_t kBalanceLimit = 100;  // each value -100 to 100

// Weight curves, in ten-thousandths of the level step (the shifts are
// curve x k x value / 10000).
constexpr int32_t kCurveUnit = 10000;
constexpr int64_t kBellTop = 1000000;    // 1000^2: the bell's peak
constexpr int32_t kBellPosition = 1000;  // q runs from -1000 to 1000 across a range
constexpr int32_t kBellDivisor = 100000;
constexpr int32_t kMidtoneBellWeight = 666;  // peak 6660
constexpr int32_t kEdgeBellWeight = 336;     // peak 3360
// The highlight curve 11000 - 10^7 / (10000 x i / (n / 8) + 10000): 10000 at
// level 0, rising toward 10889 at the top.
constexpr uint32_t kHighlightBase = 11000;
constexpr uint32_t kHighlightNumerator = 10000000;
constexpr uint32_t kHighlightStep = 10000;

constexpr double kMidtoneShare = 0.33;  // midtone factors: a third of the channel's excess

// Tables and records in channel order red, green, blue.
enum Channel { kRed, kGreen, kBlue, kChannels };

// ---- Levels and curves -------------------------------------------------------------

struct Levels {
    int32_t count;    // n
    int32_t top;      // m = n - 1
    int32_t quarter;  // n / 4
    int32_t unit;     // k = m / 255: one 8-bit step in table values
};

Levels LevelsOf(uint32_t entryCount) {
    const auto count = static_cast<int32_t>(entryCount);
    return {count, count - 1, count / 4, (count - 1) / 255};
}

int32_t ClampLevel(const Levels& lv, int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, lv.top));
}

// Position of a level in its half of the bell: -1000 at 0, 0 at n / 4, 1000
// at the top; truncated toward zero.
int32_t BellPosition(const Levels& lv, int32_t level) {
    const int32_t span = level <= lv.quarter ? lv.quarter : lv.top - lv.quarter;
    return kBellPosition * (level - lv.quarter) / span;
}

int32_t BellCurve(const Levels& lv, int32_t level, int32_t weight) {
    const int64_t q = BellPosition(lv, level);
    return static_cast<int32_t>((kBellTop - q * q) * weight / kBellDivisor);
}

int32_t HighlightCurve(const Levels& lv, int32_t level) {
    const uint32_t eighth = static_cast<uint32_t>(lv.count) / 8;
    return static_cast<int32_t>(kHighlightBase -
                                kHighlightNumerator /
                                    (kHighlightStep * static_cast<uint32_t>(level) / eighth + kHighlightStep));
}

// The shadow curve is the highlight curve seen from the top.
int32_t ShadowCurve(const Levels& lv, int32_t level) { return HighlightCurve(lv, lv.top - level); }

enum class Curve { EdgeBell, MidtoneBell, Highlight, Shadow };

int32_t CurveAt(const Levels& lv, Curve curve, int32_t level) {
    switch (curve) {
        case Curve::EdgeBell:
            return BellCurve(lv, level, kEdgeBellWeight);
        case Curve::MidtoneBell:
            return BellCurve(lv, level, kMidtoneBellWeight);
        case Curve::Highlight:
            return HighlightCurve(lv, level);
        case Curve::Shadow:
            return ShadowCurve(lv, level);
    }
    return 0;
}

// ---- Weighted method -------------------------------------------------------------------

// One channel's value in each tonal range, with the curve that carries it:
// a lightening shadow shift uses the narrow bell, a darkening one the falling
// shadow curve; highlights the other way round.
struct RangeShift {
    Curve curve;
    int32_t value;
};

struct ChannelShifts {
    RangeShift shadows;
    RangeShift midtones;
    RangeShift highlights;
};

ChannelShifts ChannelShiftsOf(int32_t shadows, int32_t midtones, int32_t highlights) {
    return {{shadows > 0 ? Curve::EdgeBell : Curve::Shadow, shadows},
            {Curve::MidtoneBell, midtones},
            {highlights <= 0 ? Curve::EdgeBell : Curve::Highlight, highlights}};
}

int32_t ShiftOf(const Levels& lv, const RangeShift& shift, int32_t level) {
    return CurveAt(lv, shift.curve, ClampLevel(lv, level)) * lv.unit * shift.value / kCurveUnit;
}

// The three ranges in cascade: each moves the level the previous one left.
uint32_t WeightedValue(const Levels& lv, const ChannelShifts& s, int32_t level) {
    const int32_t afterShadows = level + ShiftOf(lv, s.shadows, level);
    const int32_t afterMidtones = afterShadows + ShiftOf(lv, s.midtones, afterShadows);
    return static_cast<uint32_t>(ClampLevel(lv, afterMidtones + ShiftOf(lv, s.highlights, afterMidtones)));
}

// ---- Luminosity-preserving method ------------------------------------------------------

// Shadows: a channel below the largest shadow value has its black point
// raised by the difference (in table values).
uint32_t BlackPointValue(const Levels& lv, int32_t lift, uint32_t value) {
    const int64_t top = lv.top;
    return static_cast<uint32_t>(ClampLevel(lv, (static_cast<int64_t>(value) - lift) * top / (top - lift)));
}

// Midtones: the factor scaled by a bell that is 1 at n / 4 and 0 at both ends.
uint32_t MidtoneValue(const Levels& lv, double factor, uint32_t value) {
    const double x = value;
    const double u = value <= static_cast<uint32_t>(lv.quarter) ? (x - lv.quarter) / lv.quarter
                                                                : (x - lv.quarter) / (lv.top - lv.quarter);
    return static_cast<uint32_t>(ClampLevel(lv, static_cast<int64_t>((1.0 - u * u) * factor + x)));
}

// Highlights: a channel above the smallest highlight value has its white
// point lowered by the difference.
uint32_t WhitePointValue(const Levels& lv, int32_t drop, uint32_t value) {
    if (drop <= 0) return value;
    const double top = lv.top;
    return static_cast<uint32_t>(ClampLevel(lv, static_cast<int64_t>(top - (top - value - drop) * top / (top - drop))));
}

// ---- Table builders ---------------------------------------------------------------------

using Values = std::array<int32_t, kChannels>;  // red, green, blue of one record

Values ValuesOf(const BalanceRange& range) { return {range.red, range.green, range.blue}; }

struct BalanceSettings {
    Values shadows;
    Values midtones;
    Values highlights;
};

using Tables = std::array<uint32_t*, kChannels>;

void BuildWeightedTables(const Levels& lv, const BalanceSettings& s, const Tables& tables) {
    for (int32_t c = 0; c < kChannels; ++c) {
        const ChannelShifts shifts = ChannelShiftsOf(s.shadows[c], s.midtones[c], s.highlights[c]);
        for (int32_t i = 0; i < lv.count; ++i) tables[c][i] = WeightedValue(lv, shifts, i);
    }
}

// Each channel's midtone factor: a third of how far it exceeds the other two.
Values MidtoneExcess(const Values& v) {
    return {v[kRed] - v[kGreen] - v[kBlue], v[kGreen] - v[kBlue] - v[kRed], v[kBlue] - v[kGreen] - v[kRed]};
}

void BuildPreservingTables(const Levels& lv, const BalanceSettings& s, const Tables& tables) {
    const int32_t darkest = std::max({s.shadows[kRed], s.shadows[kGreen], s.shadows[kBlue]});
    const int32_t brightest = std::min({s.highlights[kRed], s.highlights[kGreen], s.highlights[kBlue]});
    const Values excess = MidtoneExcess(s.midtones);
    for (int32_t c = 0; c < kChannels; ++c) {
        const int32_t lift = (darkest - s.shadows[c]) * lv.unit;
        const double factor = kMidtoneShare * (excess[c] * lv.unit);
        const int32_t drop = (s.highlights[c] - brightest) * lv.unit;
        for (int32_t i = 0; i < lv.count; ++i) {
            const uint32_t black = BlackPointValue(lv, lift, static_cast<uint32_t>(i));
            tables[c][i] = WhitePointValue(lv, drop, MidtoneValue(lv, factor, black));
        }
    }
}

// ---- Application ---------------------------------------------------------------------------

struct ChannelPass {
    Channel channel;
    uint32_t mode;
    int32_t firstPercent;
    int32_t lastPercent;
};
constexpr ChannelPass kPasses[kChannels] = {
    {kRed, LookupRed, 0, 33}, {kGreen, LookupGreen, 34, 66}, {kBlue, LookupBlue, 67, 100}};

// Without a status callback nothing can see or stop the passes in between,
// so the three tables go over the rows together; with one, progress and
// cancellation come pass by pass.
bool OnePass() { return FastPathsEnabled() && GetStatusCallback(nullptr) == nullptr; }

int32_t ApplyTables(BitmapDescriptor* bitmap, const Tables& tables, uint32_t entryCount) {
    if (!IsPaletteBitmap(bitmap)) {
        if (OnePass()) {
            return ApplyChannelLookupTables(bitmap, tables[kRed], tables[kGreen], tables[kBlue], entryCount,
                                            kPasses[0].firstPercent, kPasses[2].lastPercent);
        }
        for (const ChannelPass& pass : kPasses) {
            const int32_t status = ApplyLookupTable(bitmap, tables[pass.channel], entryCount, pass.mode,
                                                    pass.firstPercent, pass.lastPercent);
            if (status != StatusSuccess) return status;
        }
        return StatusSuccess;
    }
    const int32_t status =
        TransformPaletteColors(bitmap, PaletteThroughTables{tables[kBlue], tables[kGreen], tables[kRed]});
    return status != StatusSuccess ? status : CompleteOperation();
}

int32_t BalanceWorker(BitmapDescriptor* bitmap, const BalanceSettings& settings, bool preserveLuminosity) {
    std::array<TrackedArray<uint32_t>, kChannels> owned;
    Tables tables{};
    uint32_t entryCount = 0;
    for (int32_t c = 0; c < kChannels; ++c) {
        uint32_t* block = nullptr;
        if (const int32_t status = AllocBitmapLookupTable(bitmap, &block, &entryCount); status != StatusSuccess) {
            return status;
        }
        owned[c] = TrackedArray<uint32_t>::Adopt(block);
        tables[c] = block;
    }
    const Levels levels = LevelsOf(entryCount);
    if (preserveLuminosity) {
        BuildPreservingTables(levels, settings, tables);
    } else {
        BuildWeightedTables(levels, settings, tables);
    }
    return ApplyTables(bitmap, tables, entryCount);
}

// The values are checked in the order red, blue, green of each record.
int32_t CheckBalanceValues(const BalanceRange& range) {
    for (const int32_t value : {range.red, range.blue, range.green}) {
        if (const int32_t status = CheckRange(value, -kBalanceLimit, kBalanceLimit); status != StatusSuccess) {
            return status;
        }
    }
    return StatusSuccess;
}

}  // namespace
}  // namespace px

// ---- Export ------------------------------------------------------------------------------------

extern "C" PX_API int32_t PX_CALL Px_ColorIntensityBalance(BitmapDescriptor* bitmap, const BalanceRange* shadows,
                                                           const BalanceRange* midtones, const BalanceRange* highlights,
                                                           int32_t preserveLuminosity) {
    if (const int32_t status = px::CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) {
        return status;
    }
    const BalanceRange* ranges[] = {shadows, midtones, highlights};
    for (const BalanceRange* range : ranges) {
        if (const int32_t status = px::CheckRecordSize(range, sizeof(BalanceRange)); status != StatusSuccess) {
            return status;
        }
    }
    if (const int32_t status = px::CheckNotGray(bitmap); status != StatusSuccess) return status;
    for (const BalanceRange* range : ranges) {
        if (const int32_t status = px::CheckBalanceValues(*range); status != StatusSuccess) return status;
    }
    const px::BalanceSettings settings{px::ValuesOf(*shadows), px::ValuesOf(*midtones), px::ValuesOf(*highlights)};
    return px::BalanceWorker(bitmap, settings, preserveLuminosity != 0);
}
