// Math functions and math/logic with a constant, both through one table per
// call with an entry for every sample value. Math functions (square,
// logarithm, square root, sine, cosine, scaled by a factor) walk the rows
// themselves, mapping them through the shared table kernels: a 256-entry
// byte table at 8 bits, a 65536-entry word table at 16 bits. Math/logic
// combines every sample with a constant by one of thirteen operations, with
// the source and the result optionally inverted, and hands its table to the
// utility library for all channels or one.
// Exports: Px_MathFunctionBitmap, Px_ApplyMathLogicBitmap.
#include <algorithm>
#include <cmath>

#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "platform/SimdKernels.h"
#include "platform/Units.h"
#include "pxcolor_arithmetic.h"

namespace px {
namespace {

// ---- Constants ----------------------------------------------------------------

constexpr uint32_t kLastFunction = MathCosine;
constexpr double kPi = 3.1415926535;
constexpr double kDegreesPerHalfTurn = 180.0;

// Math functions: the factor's scale per function and depth. At 16 bits the
// scales are chosen so a factor means about the same curve as at 8 bits on a
// 256 times longer axis.
struct FunctionScale {
    double divisor8;
    double multiplier8;
    double divisor16;
    double multiplier16;
};
constexpr FunctionScale kFunctionScales[] = {
    {10000.0, 1.0, 2560000.0, 1.0},  // square: i x i x c
    {10.0, 1.0, 10.0, 128.0},        // logarithm: ln(i) x c
    {1.0, 0.0625, 1.0, 1.0},         // square root: sqrt(i) x c
    {100.0, 1.0, 25600.0, 1.0},      // sine: degrees i x c
    {100.0, 1.0, 25600.0, 1.0},      // cosine: degrees i x c
};

// Math/logic flag fields, 4 bits each.
constexpr uint32_t kChannelMask = 0xF;
constexpr uint32_t kSourceMask = 0xF0;
constexpr uint32_t kOperationMask = 0xF00;
constexpr uint32_t kResultMask = 0xF000;
constexpr uint32_t kLastChannel = MathLogicBlue;

// ---- Math function values ------------------------------------------------------

struct FunctionParams {
    uint32_t function;
    double scale;  // c: the factor on this depth's scale
    double top;    // T = 2^b - 1
    double span;   // 2^b
};

FunctionParams FunctionParamsOf(uint32_t function, uint32_t factor, int32_t bitsPerSample) {
    const FunctionScale& s = kFunctionScales[function];
    const bool deep = bitsPerSample == 16;
    const double scale =
        static_cast<double>(factor) * (deep ? s.multiplier16 : s.multiplier8) / (deep ? s.divisor16 : s.divisor8);
    const double span = deep ? 65536.0 : 256.0;
    return {function, scale, span - 1, span};
}

// One entry: the function in double precision, truncated toward zero and
// limited to the top value (every function is 0 or more).
uint32_t FunctionValue(const FunctionParams& p, uint32_t i) {
    const double x = i;
    double value = 0;
    switch (p.function) {
        case MathSquare:
            value = x * x * p.scale;
            break;
        case MathLogarithm:
            value = i == 0 ? 0.0 : std::log(x) * p.scale;
            break;
        case MathSquareRoot:
            value = std::sqrt(x) * p.scale;
            break;
        case MathSine:
            value = (std::sin(x * p.scale * kPi / kDegreesPerHalfTurn) + 1) * p.span * 0.5;
            break;
        default:
            value = (std::cos(x * p.scale * kPi / kDegreesPerHalfTurn) + 1) * p.span * 0.5;
            break;
    }
    return value >= p.top ? static_cast<uint32_t>(p.top) : static_cast<uint32_t>(std::max(value, 0.0));
}

// ---- Math function tables and rows -------------------------------------------------

// The tables of one call: the 32-bit table over every sample value (adjusted
// for signed samples), and the samples the kernels index, taken from its low
// byte or low 16 bits.
struct FunctionTables {
    TrackedArray<uint32_t> entries;
    uint8_t bytes[256];
    TrackedArray<uint16_t> words;
    TableKernels kernels;
};

int32_t BuildFunctionTables(FunctionTables& tables, uint32_t function, uint32_t factor, bool isSigned,
                            const RowFormat& format) {
    const bool deep = format.bitsPerSample == 16;
    const uint32_t count = deep ? 65536 : 256;
    tables.entries = TrackedArray<uint32_t>(count);
    if (!tables.entries) return StatusNoMemory;
    if (deep) {
        tables.words = TrackedArray<uint16_t>(count);
        if (!tables.words) return StatusNoMemory;
    }
    const FunctionParams params = FunctionParamsOf(function, factor, format.bitsPerSample);
    for (uint32_t i = 0; i < count; ++i) tables.entries[i] = FunctionValue(params, i);
    if (isSigned) AdjustTableForSigned(tables.entries.get(), count);
    for (uint32_t i = 0; i < count; ++i) {
        if (deep) {
            tables.words[i] = static_cast<uint16_t>(tables.entries[i]);
        } else {
            tables.bytes[i] = static_cast<uint8_t>(tables.entries[i]);
        }
    }
    tables.kernels = ChooseTableKernels();
    return StatusSuccess;
}

// Samples first to end - 1 of a row through the table; a fourth sample is
// not part of the function and is kept.
void MapFunctionRow(const FunctionTables& tables, uint8_t* samples, int32_t samplesPerPixel, int32_t first,
                    int32_t end) {
    uint8_t* row = samples + static_cast<size_t>(first) * samplesPerPixel;
    const auto pixels = static_cast<size_t>(end - first);
    if (samplesPerPixel == 4) {
        tables.kernels.mapBytesThreeTables(tables.bytes, tables.bytes, tables.bytes, row, row, pixels, 4);
    } else {
        tables.kernels.mapBytes(tables.bytes, row, row, pixels * samplesPerPixel);
    }
}

void MapFunctionRow(const FunctionTables& tables, uint16_t* samples, int32_t samplesPerPixel, int32_t first,
                    int32_t end) {
    uint16_t* row = samples + static_cast<size_t>(first) * samplesPerPixel;
    const auto pixels = static_cast<size_t>(end - first);
    if (samplesPerPixel != 4) {
        tables.kernels.mapWords(tables.words.get(), row, row, pixels * samplesPerPixel);
        return;
    }
    const uint16_t* table = tables.words.get();
    for (size_t x = 0; x < pixels; ++x) {
        uint16_t* pixel = row + x * 4;
        pixel[0] = table[pixel[0]];
        pixel[1] = table[pixel[1]];
        pixel[2] = table[pixel[2]];
    }
}

int32_t MathFunctionWorker(BitmapDescriptor* bitmap, uint32_t function, uint32_t factor) {
    FunctionTables tables;
    const bool isSigned = HasSignedSamples(bitmap);
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    options.progress = true;
    options.firstPercent = 1;
    options.lastPercent = 100;
    options.keepsToRuns = true;
    return RunRowLoop(
        bitmap, options,
        [&](const RowFormat& format) { return BuildFunctionTables(tables, function, factor, isSigned, format); },
        [&](RowSpan& span) {
            DispatchDepth(span, [&](auto* samples) {
                ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                    MapFunctionRow(tables, samples, span.samplesPerPixel, first, end);
                });
            });
        });
}

// ---- Math/logic values ---------------------------------------------------------------

// The sample values a table covers: 0 to n - 1, or the signed values
// -(n / 2) to n / 2 - 1.
struct SampleRange {
    int64_t low;
    int64_t high;
};

SampleRange SampleRangeOf(uint32_t entryCount, bool isSigned) {
    if (!isSigned) return {0, int64_t{entryCount} - 1};
    return {-static_cast<int64_t>(entryCount / 2), static_cast<int64_t>(entryCount / 2) - 1};
}

struct LogicFields {
    uint32_t channel;
    uint32_t source;
    uint32_t operation;
    uint32_t result;
};

LogicFields LogicFieldsOf(uint32_t flags) {
    return {flags & kChannelMask, flags & kSourceMask, flags & kOperationMask, flags & kResultMask};
}

bool FieldsValid(const LogicFields& f) {
    return f.channel <= kLastChannel && f.source <= MathLogicSourceTop && f.operation <= MathLogicMaximum &&
           f.result <= MathLogicResultTop;
}

// The values an operation accepts.
bool ValueInRange(uint32_t operation, int64_t value, SampleRange r, bool isSigned) {
    const auto within = [value](int64_t low, int64_t high) { return value >= low && value <= high; };
    switch (operation) {
        case MathLogicAdd:
            return isSigned ? within(2 * r.low, 2 * r.high + 1) : within(0, r.high);
        case MathLogicValueMinusSample:
        case MathLogicDifference:
        case MathLogicAverage:
            return within(2 * r.low, 2 * r.high);
        case MathLogicMultiply:
            return within(kHundredths * r.low, kHundredths * r.high);
        case MathLogicDivideBy:
            return value != 0 && within(kHundredths * r.low, kHundredths * r.high);
        default:  // the bit operations, subtract, divide value, minimum, maximum
            return within(r.low, r.high);
    }
}

// The inverse of a value within the range: T - x unsigned, -1 - x signed.
int64_t Inverted(int64_t x, SampleRange r) { return r.low + r.high - x; }

int64_t SourceValue(uint32_t source, int64_t x, SampleRange r) {
    switch (source) {
        case MathLogicSourceInverted:
            return Inverted(x, r);
        case MathLogicSourceZero:
            return 0;
        case MathLogicSourceTop:
            return r.high;
        default:
            return x;
    }
}

// r for source s; every result is then limited to the range. Only the
// limits named with each operation can be reached by unsigned samples; a
// signed sum below the range, or the lowest value divided by -1, are kept
// in it too.
int64_t OperationValue(uint32_t operation, uint32_t source, int64_t s, int64_t v, SampleRange r) {
    switch (operation) {
        case MathLogicAnd:
            return s & v;
        case MathLogicOr:
            return s | v;
        case MathLogicXor:
            return s ^ v;
        case MathLogicAdd:
            return s + v;
        case MathLogicValueMinusSample:
            return v - s;
        case MathLogicSubtract:
            return s - v;
        case MathLogicDifference:
            return s > v ? s - v : v - s;
        case MathLogicMultiply:
            // In double precision and truncated, as the exact 64-bit product divided.
            return s * v / kHundredths;
        case MathLogicDivideBy:
            return s * kHundredths / v;
        case MathLogicDivideValue:
            if (s == 0) return source == MathLogicSourceZero ? 0 : r.high;
            return v / s;
        case MathLogicAverage:
            return (s + v) / 2;
        case MathLogicMinimum:
            return std::min(s, v);
        default:
            return std::max(s, v);
    }
}

// Entry i serves the stored sample i: the value itself unsigned, the value
// plus n / 2 signed (the samples are offset while the table is applied).
void BuildMathLogicTable(uint32_t* table, uint32_t entryCount, const LogicFields& f, int64_t value, SampleRange r) {
    for (uint32_t i = 0; i < entryCount; ++i) {
        const int64_t x = r.low + i;
        int64_t result = 0;
        if (f.result == MathLogicResultTop) {
            result = r.high;
        } else if (f.result != MathLogicResultZero) {
            const int64_t s = SourceValue(f.source, x, r);
            result = std::clamp(OperationValue(f.operation, f.source, s, value, r), r.low, r.high);
            if (f.result == MathLogicResultInverted) result = Inverted(result, r);
        }
        table[i] = static_cast<uint32_t>(result - r.low);
    }
}

// Signed values through offset samples: the preparation flips the sign bit
// of every sample, except in indexed color bitmaps, whose palette colors it
// leaves alone.
bool SignedValues(const BitmapDescriptor* bitmap) {
    const bool indexedColor = bitmap->bitsPerPixel <= 8 && bitmap->order != OrderGray;
    return HasSignedSamples(bitmap) && !indexedColor;
}

int32_t MathLogicWorker(BitmapDescriptor* bitmap, int32_t value, uint32_t flags) {
    uint32_t* block = nullptr;
    uint32_t entryCount = 0;
    if (const int32_t status = AllocBitmapLookupTable(bitmap, &block, &entryCount); status != StatusSuccess) {
        return status;
    }
    const TrackedArray<uint32_t> table = TrackedArray<uint32_t>::Adopt(block);
    const LogicFields fields = LogicFieldsOf(flags);
    const bool isSigned = SignedValues(bitmap);
    const SampleRange range = SampleRangeOf(entryCount, isSigned);
    if (!FieldsValid(fields) || !ValueInRange(fields.operation, value, range, isSigned)) {
        return StatusInvalidParameter;
    }
    BuildMathLogicTable(table.get(), entryCount, fields, value, range);
    return ApplyLookupTable(bitmap, table.get(), entryCount, fields.channel, 0, 100);
}

}  // namespace
}  // namespace px

// ---- Exports --------------------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_MathFunctionBitmap(BitmapDescriptor* bitmap, uint32_t function, uint32_t factor) {
    if (const int32_t status = px::CheckCommon(bitmap); status != StatusSuccess) return status;
    if (function > px::kLastFunction || factor == 0) return StatusInvalidParameter;
    return px::MathFunctionWorker(bitmap, function, factor);
}

PX_API int32_t PX_CALL Px_ApplyMathLogicBitmap(BitmapDescriptor* bitmap, int32_t value, uint32_t flags) {
    if (const int32_t status = px::CheckCommon(bitmap); status != StatusSuccess) return status;
    return px::WithSignedSamples(bitmap, [&] { return px::MathLogicWorker(bitmap, value, flags); });
}

}  // extern "C"
