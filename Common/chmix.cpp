// Channel mixer: each output channel of a color bitmap becomes a weighted sum
// of the pixel's three input channels plus a constant, weights and constant
// in percent. Palette entries and 16-bit samples round the whole sum once;
// 8-bit samples go through nine per-call tables, one per output and input
// channel, each term rounded by itself. Where SIMD is built in, 8-bit rows
// compute the same table entries in 16-bit lanes (chmix_hwy.cpp).
// Export: Px_ChannelMix.
#include <algorithm>

#include "Common/chmix_hwy.h"
#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "platform/FastPaths.h"
#include "platform/Units.h"
#include "pxcolor_mixer.h"

namespace px {
namespace {

// ---- Constants ---------------------------------------------------------------

// Weights and the constant are percent: kWhole takes a channel as it is.
constexpr int32_t kWhole = kHundredths;
constexpr int32_t kFactorLimit = 1000;
// trunc((x + 50) / 100): half up for positive sums; negative ones move up by
// half a step before the truncation toward zero.
constexpr int32_t kRounding = kWhole / 2;
constexpr int32_t kTop8 = 255;
constexpr int32_t kTop16 = 65535;

enum Channel { kBlue = 0, kGreen = 1, kRed = 2 };  // row order

// One output channel's factors, in row order of the inputs.
struct MixFactors {
    int32_t weight[3];  // of the input blue, green, red
    int32_t constant;
};

struct MixParams {
    MixFactors out[3];  // for the output blue, green, red
};

// ---- Single rounding: 16-bit samples and palette entries --------------------------

// trunc((wr R + wg G + wb B + constant x top + 50) / 100), limited to 0 to
// top. A sum below 0 ends at 0 either way, so only sums above 0 divide. The
// largest magnitude, 4 x 1000 x 65535 + 50, fits in 32 bits.
template <int32_t kTop>
int32_t MixWholeSum(const MixFactors& f, int32_t blue, int32_t green, int32_t red) {
    const int32_t sum =
        f.weight[kBlue] * blue + f.weight[kGreen] * green + f.weight[kRed] * red + f.constant * kTop + kRounding;
    if (sum <= 0) return 0;
    return std::min(static_cast<int32_t>(static_cast<uint32_t>(sum) / kWhole), kTop);
}

// The whole-sum pixel function at either depth: 8-bit samples (palette
// entries) on the scale of 255, 16-bit samples on that of 65535.
struct WholeSumPixels {
    MixParams params;

    template <class Sample>
    BgrSamples<Sample> operator()(Sample blue, Sample green, Sample red) const {
        constexpr int32_t kTop = sizeof(Sample) == 1 ? kTop8 : kTop16;
        const auto mix = [&](Channel c) {
            return static_cast<Sample>(MixWholeSum<kTop>(params.out[c], blue, green, red));
        };
        return {mix(kBlue), mix(kGreen), mix(kRed)};
    }
};

// ---- The nine 8-bit tables -----------------------------------------------------------

// term[out][in][v] = trunc((weight x v + 50) / 100) of output channel `out`
// and input channel `in`; the blue input's tables also hold the output's
// constant, trunc((constant x 255 + 50) / 100). An output is the sum of its
// three terms, limited to 0 to 255.
struct MixTables8 {
    int32_t term[3][3][256];
};

int32_t RoundedTerm(int32_t weight, int32_t value) { return (weight * value + kRounding) / kWhole; }

void BuildMixTables8(const MixParams& p, MixTables8& t) {
    for (int32_t out = 0; out < 3; ++out) {
        const MixFactors& f = p.out[out];
        const int32_t constant = RoundedTerm(f.constant, kTop8);
        for (int32_t in = 0; in < 3; ++in) {
            for (int32_t v = 0; v < 256; ++v) {
                t.term[out][in][v] = RoundedTerm(f.weight[in], v) + (in == kBlue ? constant : 0);
            }
        }
    }
}

uint8_t LimitToByte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, kTop8)); }

// Pixels first to end - 1, every output from its three tables.
void MixRow8(const MixTables8& t, uint8_t* samples, int32_t samplesPerPixel, int32_t first, int32_t end) {
    for (int32_t x = first; x < end; ++x) {
        uint8_t* at = samples + static_cast<size_t>(x) * samplesPerPixel;
        const uint8_t blue = at[kBlue], green = at[kGreen], red = at[kRed];
        for (int32_t out = 0; out < 3; ++out) {
            const auto& term = t.term[out];
            at[out] = LimitToByte(term[kBlue][blue] + term[kGreen][green] + term[kRed][red]);
        }
    }
}

// The same factors for the SIMD kernel, which computes the table entries
// (see chmix_hwy.h).
MixLaneFactors LaneFactorsOf(const MixParams& p) {
    MixLaneFactors lanes{};
    for (int32_t out = 0; out < 3; ++out) {
        for (int32_t in = 0; in < 3; ++in) {
            const int32_t weight = p.out[out].weight[in];
            const int32_t magnitude = weight < 0 ? -weight : weight;
            lanes.whole[out][in] = static_cast<int16_t>(magnitude / kWhole);
            // ceil(b 2^15 / 100)
            lanes.fraction[out][in] =
                static_cast<int16_t>(((magnitude % kWhole << kMixFixedPointBits) + kWhole - 1) / kWhole);
            lanes.negative[out][in] = weight < 0;
            lanes.zero[out][in] = weight == 0;
        }
        lanes.constant[out] = static_cast<int16_t>(RoundedTerm(p.out[out].constant, kTop8));
    }
    return lanes;
}

// The fast rows: whole vectors through the SIMD kernel, the rest through the
// tables.
void MixRow8Fast(const MixLaneFactors& lanes, MixRow8Kernel simd, const MixTables8& t, uint8_t* samples,
                 int32_t samplesPerPixel, int32_t first, int32_t end) {
    uint8_t* from = samples + static_cast<size_t>(first) * samplesPerPixel;
    const size_t done = simd(lanes, from, samplesPerPixel, static_cast<size_t>(end - first));
    MixRow8(t, samples, samplesPerPixel, first + static_cast<int32_t>(done), end);
}

// ---- Checks ------------------------------------------------------------------------

int32_t CheckFactors(const ChannelMixFactors* f) {
    for (const int32_t value : {f->red, f->green, f->blue, f->constant}) {
        if (CheckRange(value, -kFactorLimit, kFactorLimit) != StatusSuccess) return StatusInvalidParameter;
    }
    return StatusSuccess;
}

int32_t CheckMixFactors(const ChannelMixFactors* red, const ChannelMixFactors* green, const ChannelMixFactors* blue) {
    if (red == nullptr || green == nullptr || blue == nullptr) return StatusInvalidParameter;
    for (const ChannelMixFactors* f : {red, green, blue}) {
        if (const int32_t status = CheckFactors(f); status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

MixFactors FactorsOf(const ChannelMixFactors& f) { return {{f.blue, f.green, f.red}, f.constant}; }

// ---- Workers ---------------------------------------------------------------------

// Palette bitmaps: every entry, region or not. A failed read or write
// answers 0.
int32_t MixPalette(BitmapDescriptor* bitmap, const MixParams& p) {
    if (bitmap->palette == nullptr) return StatusInvalidParameter;
    const int32_t status = TransformPaletteColors(bitmap, WholeSumPixels{p}, 0);
    if (status != StatusSuccess) return status;
    const int32_t completed = CompleteOperation();
    NotifyBitmapChanged(bitmap);
    return completed;
}

// Other bitmaps: the rows of the region's bounds (or the whole bitmap),
// written only inside the region, split over the worker threads; the 8-bit
// tables are made once the depth is known.
int32_t MixRows(BitmapDescriptor* bitmap, const MixParams& p) {
    const MixRow8Kernel simd = ChooseMixRow8Kernel();
    const MixLaneFactors lanes = LaneFactorsOf(p);
    TrackedArray<MixTables8> tables;
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    options.keepsToRuns = true;  // the kernels change only the columns they are handed
    const auto setup = [&](const RowFormat& format) {
        if (format.samplesPerPixel < 3) return static_cast<int32_t>(StatusInvalidBitmapKind);
        if (format.bitsPerSample == 16) return static_cast<int32_t>(StatusSuccess);
        tables = TrackedArray<MixTables8>(1);
        if (!tables) return static_cast<int32_t>(StatusNoMemory);
        BuildMixTables8(p, tables[0]);
        return static_cast<int32_t>(StatusSuccess);
    };
    return RunRowLoop(bitmap, options, setup, [&](RowSpan& span) {
        ForEachColumnRange(span, [&](int32_t first, int32_t end) {
            if (span.bitsPerSample == 16) {
                ColorRow(WholeSumPixels{p}, span.As<uint16_t>(), span.samplesPerPixel, first, end);
            } else if (simd != nullptr) {
                MixRow8Fast(lanes, simd, tables[0], span.As<uint8_t>(), span.samplesPerPixel, first, end);
            } else {
                MixRow8(tables[0], span.As<uint8_t>(), span.samplesPerPixel, first, end);
            }
        });
    });
}

}  // namespace
}  // namespace px

// ---- Export ------------------------------------------------------------------------

extern "C" PX_API int32_t PX_CALL Px_ChannelMix(BitmapDescriptor* bitmap, const ChannelMixFactors* redFactors,
                                                const ChannelMixFactors* greenFactors,
                                                const ChannelMixFactors* blueFactors) {
    // The gray refusal comes right after the record size here, before the
    // gray 32 and signed-sample checks.
    if (const int32_t status = px::CheckBitmapPointer(bitmap, StatusNullPointer); status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = px::CheckStructSize(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckNotGray(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckNotGray32(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckNotSigned(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckMixFactors(redFactors, greenFactors, blueFactors); status != StatusSuccess) {
        return status;
    }
    const px::MixParams p{{px::FactorsOf(*blueFactors), px::FactorsOf(*greenFactors), px::FactorsOf(*redFactors)}};
    if (px::IsPaletteBitmap(bitmap)) return px::MixPalette(bitmap, p);
    return px::MixRows(bitmap, p);
}
