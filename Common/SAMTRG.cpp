// Target sampling: a sampled color made the target color by a tone curve
// through (sample, target) for each corrected channel, one of three shapes
// (white kept, both ends kept, black kept), built once a call as a table of
// every level and applied through the table kernels; red, green or blue
// alone, all three, or the gray level of gray bitmaps. Palette bitmaps have
// their palette mapped, with progress after each entry.
// Exports: Px_SampleTargetBitmap.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "platform/SimdKernels.h"
#include "pxcolor_correction.h"

namespace px {
namespace {

// ---- Constants ------------------------------------------------------------------

constexpr int32_t kTop8 = 255;
constexpr int32_t kTop16 = 65535;
constexpr uint32_t kLevels8 = 256;
constexpr uint32_t kLevels16 = 65536;
constexpr int32_t kComponentScale16 = 257;  // an 8-bit component c is c x 257 at 16 bits
constexpr uint32_t kGrayLevelMask = 0xFFFF;
constexpr int32_t kGrayLevelShift8 = 8;  // 8-bit bitmaps take a gray level's high byte
constexpr int32_t kFullPercent = 100;

// Row samples of each channel: blue, green, red.
constexpr int32_t kBlue = 0;
constexpr int32_t kGreen = 1;
constexpr int32_t kRed = 2;
constexpr int32_t kChannels = 3;

// ---- Levels ------------------------------------------------------------------------

// A color's levels at the working depth, by row sample (blue, green, red),
// and its gray level.
struct Levels {
    int32_t channel[kChannels];
    int32_t gray;
};

// Gray level (2 R + 5 G + B + 4) / 8: the weights of the bitmap services'
// brightness, rounded.
int32_t GrayLevel(int32_t red, int32_t green, int32_t blue) { return (2 * red + 5 * green + blue + 4) / 8; }

Levels LevelsOf(uint32_t color, bool deep) {
    Levels levels{};
    if ((color & SampleGrayLevel) != 0) {
        const auto level = static_cast<int32_t>(color & kGrayLevelMask);
        const int32_t atDepth = deep ? level : level >> kGrayLevelShift8;
        std::fill(levels.channel, levels.channel + kChannels, atDepth);
    } else {
        const int32_t scale = deep ? kComponentScale16 : 1;
        levels.channel[kRed] = static_cast<int32_t>(color & 0xFF) * scale;
        levels.channel[kGreen] = static_cast<int32_t>((color >> 8) & 0xFF) * scale;
        levels.channel[kBlue] = static_cast<int32_t>((color >> 16) & 0xFF) * scale;
    }
    levels.gray = GrayLevel(levels.channel[kRed], levels.channel[kGreen], levels.channel[kBlue]);
    return levels;
}

// The row sample a single-channel mode corrects.
int32_t ChannelOf(uint32_t mode) { return mode == SampleTargetRed ? kRed : mode == SampleTargetGreen ? kGreen : kBlue; }

// ---- Curves --------------------------------------------------------------------------

// The new level of level i on the curve through (s, t), levels 0 to top:
//   white kept  ceil((i - s) (top - t) / (top - s)) + t, in doubles; all top when s = top
//   black kept  trunc(i t / s) in integers; 0 at 0 and top elsewhere when s = 0
//   both kept   i + i^2 (t - s) / s^2 below s (and at 0), i + (top - i)^2 (t - s) / (top - s)^2
//               from s on, in doubles and truncated; 0 and top where a piece has no width
// limited to 0 to top; s = t is the identity.
int32_t CurveLevel(uint32_t curve, int32_t s, int32_t t, int32_t top, int32_t i) {
    if (s == t) return i;
    const auto limited = [top](double v) { return static_cast<int32_t>(std::clamp(v, 0.0, static_cast<double>(top))); };
    switch (curve) {
        case SampleCurveWhiteKept:
            if (s == top) return top;
            return limited(std::ceil(static_cast<double>(i - s) * (top - t) / (top - s)) + t);
        case SampleCurveBlackKept:
            if (s == 0) return i == 0 ? 0 : top;
            return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(i) * t / s, top));
        default: {  // SampleCurveBothKept
            const double rise = t - s;
            if (i < s || i == 0) {
                if (s == 0) return 0;
                return limited(i + static_cast<double>(i) * i * rise / (static_cast<double>(s) * s));
            }
            if (s == top) return top;
            const double fromTop = top - i;
            const double width = top - s;
            return limited(i + fromTop * fromTop * rise / (width * width));
        }
    }
}

template <class Entry>
void BuildCurve(uint32_t curve, int32_t s, int32_t t, int32_t top, Entry* table) {
    for (int32_t i = 0; i <= top; ++i) table[i] = static_cast<Entry>(CurveLevel(curve, s, t, top, i));
}

// What the call corrects: one curve for one-sample rows (the gray levels),
// three for mode 4, else one for the mode's channel.
struct CurvePlan {
    bool oneSample;
    bool allChannels;
    int32_t channel;  // the row sample of modes 1 to 3
};

CurvePlan PlanCurves(uint32_t mode, bool oneSample) {
    return {oneSample, !oneSample && mode == SampleTargetAll, ChannelOf(mode)};
}

// The 8-bit curves, indexed by row sample; channels left alone keep the
// identity, so that the three-table kernel maps every pixel. One-sample
// rows use [0].
struct ByteCurves {
    uint8_t table[kChannels][kLevels8];
};

void BuildByteCurves(const CurvePlan& plan, uint32_t curve, const Levels& sample, const Levels& target,
                     ByteCurves& curves) {
    for (int32_t c = 0; c < kChannels; ++c) BuildCurve(curve, 0, 0, kTop8, curves.table[c]);
    if (plan.oneSample) {
        BuildCurve(curve, sample.gray, target.gray, kTop8, curves.table[0]);
        return;
    }
    for (int32_t c = 0; c < kChannels; ++c) {
        if (plan.allChannels || c == plan.channel) {
            BuildCurve(curve, sample.channel[c], target.channel[c], kTop8, curves.table[c]);
        }
    }
}

// ---- Row kernels ------------------------------------------------------------------------

struct SampleRowParams {
    CurvePlan plan;
    const ByteCurves* bytes;  // 8-bit rows
    // 16-bit rows: the curve of one-sample rows or of the mode's channel at
    // [0]; in mode 4 blue, green and red at [0], [1], [2].
    const uint16_t* words[kChannels];
    TableKernels kernels;
};

// 16-bit color pixels first to end - 1: one channel, or each of the three
// through its own curve; a fourth sample kept.
void MapWordChannels(const SampleRowParams& p, uint16_t* samples, int32_t samplesPerPixel, int32_t first, int32_t end) {
    if (p.plan.allChannels) {
        for (int32_t x = first; x < end; ++x) {
            uint16_t* at = samples + static_cast<size_t>(x) * samplesPerPixel;
            for (int32_t c = 0; c < kChannels; ++c) at[c] = p.words[c][at[c]];
        }
        return;
    }
    const uint16_t* table = p.words[0];
    for (int32_t x = first; x < end; ++x) {
        uint16_t& sample = samples[static_cast<size_t>(x) * samplesPerPixel + p.plan.channel];
        sample = table[sample];
    }
}

void SampleTargetRow(const SampleRowParams& p, const RowSpan& span) {
    const int32_t n = span.samplesPerPixel;
    ForEachColumnRange(span, [&](int32_t first, int32_t end) {
        const auto count = static_cast<size_t>(end - first);
        const size_t at = static_cast<size_t>(first) * n;
        if (span.bitsPerSample == 16) {
            uint16_t* samples = span.As<uint16_t>();
            if (p.plan.oneSample) {
                p.kernels.mapWords(p.words[0], samples + at, samples + at, count);
            } else {
                MapWordChannels(p, samples, n, first, end);
            }
            return;
        }
        uint8_t* samples = span.As<uint8_t>();
        if (p.plan.oneSample) {
            p.kernels.mapBytes(p.bytes->table[0], samples + at, samples + at, count);
        } else {
            p.kernels.mapBytesThreeTables(p.bytes->table[kBlue], p.bytes->table[kGreen], p.bytes->table[kRed],
                                          samples + at, samples + at, count, n);
        }
    });
}

// ---- Palette progress ----------------------------------------------------------------------

// Progress over n entries: 100 / n a step, the remainder 100 mod n gathered
// until it makes another whole percent; a step that adds nothing reports
// nothing.
class EntryProgress {
  public:
    explicit EntryProgress(uint32_t n)
        : n_(n), quotient_(n == 0 ? 0 : kFullPercent / n), remainder_(n == 0 ? 0 : kFullPercent % n) {}

    int32_t Step() {
        gathered_ += remainder_;
        percent_ += quotient_;
        if (gathered_ >= n_ && n_ != 0) {
            gathered_ -= n_;
            ++percent_;
            return ReportProgress(static_cast<int32_t>(percent_));
        }
        return quotient_ != 0 ? ReportProgress(static_cast<int32_t>(percent_)) : StatusSuccess;
    }

  private:
    uint32_t n_;
    uint32_t quotient_;
    uint32_t remainder_;
    uint32_t percent_ = 0;
    uint32_t gathered_ = 0;
};

// ---- Workers ---------------------------------------------------------------------------------

struct SampleTarget {
    uint32_t sampleColor;
    uint32_t targetColor;
    uint32_t mode;
    uint32_t curve;
};

// Palette bitmaps without a region: each entry through the 8-bit curves
// (one-sample rows: all three components from the gray curve of the red
// one), progress 0 once the palette is read and then after each entry; the
// palette is written back once every entry is done.
int32_t SampleTargetPalette(BitmapDescriptor* bitmap, const SampleTarget& st) {
    RowAccessHandle access;
    if (const int32_t status = access.Open(bitmap, RowAccessReadWrite); status != StatusSuccess) return status;
    // The entries mapped are those of a gray palette stored as its levels.
    if (const int32_t status = CommitRowAccessWrites(access.get()); status != StatusSuccess) return status;
    const CurvePlan plan = PlanCurves(st.mode, GetRowAccessSamples(access.get()) == 1);
    ByteCurves curves{};
    BuildByteCurves(plan, st.curve, LevelsOf(st.sampleColor, false), LevelsOf(st.targetColor, false), curves);

    const uint32_t count = bitmap->colorCount;
    TrackedArray<PxPaletteEntry> entries(count);
    if (!entries) return StatusNoMemory;
    if (GetBitmapColors(bitmap, 0, static_cast<int32_t>(count), entries.get()) != static_cast<int32_t>(count)) {
        return StatusFailure;
    }
    if (const int32_t status = ReportProgress(0); status != StatusSuccess) return status;
    EntryProgress progress(count);
    for (uint32_t i = 0; i < count; ++i) {
        PxPaletteEntry& entry = entries[i];
        if (plan.oneSample) {
            entry.blue = entry.green = entry.red = curves.table[0][entry.red];
        } else {
            entry.blue = curves.table[kBlue][entry.blue];
            entry.green = curves.table[kGreen][entry.green];
            entry.red = curves.table[kRed][entry.red];
        }
        if (const int32_t status = progress.Step(); status != StatusSuccess) return status;
    }
    if (PutBitmapColors(bitmap, 0, static_cast<int32_t>(count), entries.get()) == 0) return StatusFailure;
    return StatusSuccess;
}

// Every other bitmap: the rows of the region's bounds (or the whole
// bitmap), only the region's pixels written, the curves built once the
// depth is known.
int32_t SampleTargetRows(BitmapDescriptor* bitmap, const SampleTarget& st) {
    ByteCurves bytes{};
    TrackedArray<uint16_t> words;
    SampleRowParams params{};
    params.kernels = ChooseTableKernels();
    params.bytes = &bytes;
    const auto setup = [&](const RowFormat& format) {
        const bool deep = format.bitsPerSample == 16;
        params.plan = PlanCurves(st.mode, format.samplesPerPixel == 1);
        const Levels sample = LevelsOf(st.sampleColor, deep);
        const Levels target = LevelsOf(st.targetColor, deep);
        if (!deep) {
            BuildByteCurves(params.plan, st.curve, sample, target, bytes);
            return static_cast<int32_t>(StatusSuccess);
        }
        const int32_t tables = params.plan.allChannels ? kChannels : 1;
        words = TrackedArray<uint16_t>(static_cast<uint32_t>(tables) * kLevels16);
        if (!words) return static_cast<int32_t>(StatusNoMemory);
        for (int32_t c = 0; c < tables; ++c) {
            uint16_t* table = words.get() + static_cast<size_t>(c) * kLevels16;
            const int32_t s = params.plan.oneSample     ? sample.gray
                              : params.plan.allChannels ? sample.channel[c]
                                                        : sample.channel[params.plan.channel];
            const int32_t t = params.plan.oneSample     ? target.gray
                              : params.plan.allChannels ? target.channel[c]
                                                        : target.channel[params.plan.channel];
            BuildCurve(st.curve, s, t, kTop16, table);
            params.words[c] = table;
        }
        return static_cast<int32_t>(StatusSuccess);
    };
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    options.keepsToRuns = true;
    return RunRowLoop(bitmap, options, setup, [&params](RowSpan& span) { SampleTargetRow(params, span); });
}

// Nothing to do when the compared levels at the bitmap's depth are equal:
// the gray levels of a gray bitmap, else the mode's channel or all three.
bool ChangesNothing(const BitmapDescriptor* bitmap, const SampleTarget& st) {
    const bool deep = IsDeepBitmap(bitmap);
    const Levels sample = LevelsOf(st.sampleColor, deep);
    const Levels target = LevelsOf(st.targetColor, deep);
    if (IsGrayscaleBitmap(bitmap) != 0) return sample.gray == target.gray;
    if (st.mode == SampleTargetAll) return std::equal(sample.channel, sample.channel + kChannels, target.channel);
    const int32_t c = ChannelOf(st.mode);
    return sample.channel[c] == target.channel[c];
}

int32_t CheckSampleFlags(uint32_t mode, uint32_t curve) {
    if (curve != SampleCurveWhiteKept && curve != SampleCurveBothKept && curve != SampleCurveBlackKept) {
        return StatusInvalidParameter;
    }
    return CheckRange(mode, SampleTargetRed, SampleTargetAll);
}

}  // namespace
}  // namespace px

// ---- Exports -------------------------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_SampleTargetBitmap(BitmapDescriptor* bitmap, uint32_t sampleColor, uint32_t targetColor,
                                             uint32_t sampleFlags) {
    if (const int32_t status = px::CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckAllocated(bitmap); status != StatusSuccess) return status;
    const px::SampleTarget st{sampleColor, targetColor, sampleFlags & SampleTargetModeMask,
                              sampleFlags & SampleCurveMask};
    if (const int32_t status = px::CheckSampleFlags(st.mode, st.curve); status != StatusSuccess) return status;

    if (px::ChangesNothing(bitmap, st)) return px::CompleteOperation();
    // A region limits the change to its pixels, which only the rows can do.
    if (px::IsPaletteBitmap(bitmap) && BitmapHasRegion(bitmap) == 0) return px::SampleTargetPalette(bitmap, st);
    return px::SampleTargetRows(bitmap, st);
}

}  // extern "C"
