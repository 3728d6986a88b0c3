// Lookup tables and histograms over a bitmap's samples, signed-sample
// preparation, and the small arithmetic helpers the table builders share.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/ColorRows.h"
#include "platform/PixelFormat.h"
#include "platform/Platform.h"
#include "platform/RowLoop.h"
#include "platform/SimdKernels.h"

namespace px {

namespace {

// How the normalized samples of a row relate to stored sample values: a
// stored value is the normalized sample shifted right by `shift`; `top` is
// the largest stored value.
struct SampleScale {
    int32_t shift;
    uint32_t top;
};

SampleScale ScaleOf(const px::StoredFormat& format) {
    if (format.kind == px::StoredKind::GrayDeep) {
        return {16 - format.significantBits, (1u << format.significantBits) - 1};
    }
    return format.normalizedBits == 16 ? SampleScale{0, 65535} : SampleScale{0, 255};
}

// Palette bitmaps without a region change through their palette. An 8-bit
// gray record without a palette of every index (one made by hand) shows its
// indices as levels, so it changes through its rows.
bool TakesPalettePath(const BitmapDescriptor& bitmap, const px::StoredFormat& format) {
    if (bitmap.region != nullptr) return false;
    if (format.kind == px::StoredKind::Gray8) return bitmap.palette != nullptr && bitmap.colorCount >= 256;
    return format.kind == px::StoredKind::Palette;
}

// The samples of a pixel that a channel selector (0 all, 1 red, 2 green,
// 3 blue) addresses, as [first, end) of the pixel's samples.
struct ChannelRange {
    int32_t first;
    int32_t end;
};

ChannelRange ChannelsOf(uint32_t selector, int32_t samplesPerPixel) {
    if (samplesPerPixel == 1) return {0, 1};
    switch (selector) {
        case 1:
            return {2, 3};
        case 2:
            return {1, 2};
        case 3:
            return {0, 1};
        default:
            return {0, 3};
    }
}

struct TableParams {
    const uint32_t* table;
    uint32_t entryCount;
    SampleScale scale;
    ChannelRange channels;
};

// The table folded once per call into the normalized sample domain: one
// entry per normalized value of the stored range (values the table does not
// reach keep their own), so the row kernel is a plain indexed load.
template <class Sample>
void BuildSampleTable(const TableParams& p, Sample* samples) {
    const uint32_t values = p.scale.top + 1;
    for (uint32_t v = 0; v < values; ++v) {
        const uint32_t mapped = v < p.entryCount ? std::min(p.table[v], p.scale.top) : v;
        samples[v] = static_cast<Sample>(mapped << p.scale.shift);
    }
}

// The 256 byte values unchanged: the table of the channels a mode leaves alone.
constexpr std::array<uint8_t, 256> kIdentityBytes = [] {
    std::array<uint8_t, 256> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}();

template <class Sample>
void MapRowThroughTable(const Sample* lookup, int32_t shift, ChannelRange channels, Sample* samples,
                        int32_t samplesPerPixel, int32_t first, int32_t end) {
    if (channels.first == 0 && channels.end == samplesPerPixel) {
        // Every sample of the pixel: one flat loop.
        Sample* row = samples + first * samplesPerPixel;
        const int32_t count = (end - first) * samplesPerPixel;
        for (int32_t i = 0; i < count; ++i) row[i] = lookup[row[i] >> shift];
        return;
    }
    for (int32_t x = first; x < end; ++x) {
        Sample* pixel = samples + x * samplesPerPixel;
        for (int32_t c = channels.first; c < channels.end; ++c) pixel[c] = lookup[pixel[c] >> shift];
    }
}

// Byte rows whose samples index the table directly, through the kernels the
// call chose: all samples of gray and 24-bit rows as one stretch, 32-bit rows
// and single channels as blue, green and red tables with the rest kept.
void MapByteRowThroughTable(const px::TableKernels& kernels, const uint8_t* lookup, ChannelRange channels,
                            uint8_t* samples, int32_t samplesPerPixel, int32_t first, int32_t end) {
    uint8_t* row = samples + static_cast<size_t>(first) * samplesPerPixel;
    const auto pixels = static_cast<size_t>(end - first);
    if (channels.first == 0 && channels.end == samplesPerPixel) {
        kernels.mapBytes(lookup, row, row, pixels * samplesPerPixel);
        return;
    }
    const uint8_t* tables[3];
    for (int32_t c = 0; c < 3; ++c) {
        tables[c] = c >= channels.first && c < channels.end ? lookup : kIdentityBytes.data();
    }
    kernels.mapBytesThreeTables(tables[0], tables[1], tables[2], row, row, pixels, samplesPerPixel);
}

// The sample table of the row access's depth: one of the two is made.
struct SampleTables {
    px::TrackedArray<uint8_t> byte;
    px::TrackedArray<uint16_t> word;

    template <class Sample>
    bool Build(const TableParams& p, px::TrackedArray<Sample>& table) {
        table = px::TrackedArray<Sample>(p.scale.top + 1);
        if (table) BuildSampleTable(p, table.get());
        return static_cast<bool>(table);
    }
    const uint8_t* For(const uint8_t*) const { return byte.get(); }
    const uint16_t* For(const uint16_t*) const { return word.get(); }
};

uint8_t MapComponent(const TableParams& p, uint8_t value) {
    return value < p.entryCount ? static_cast<uint8_t>(std::min<uint32_t>(p.table[value], 255)) : value;
}

// Deep samples through a 256-entry table map by their high byte, spread back
// over 16 bits.
uint16_t MapComponent(const TableParams& p, uint16_t value) {
    return static_cast<uint16_t>(std::min<uint32_t>(p.table[value >> 8], 255) * 257);
}

// Pixels first to end - 1, blue, green and red (or the gray sample) through
// a 256-entry table.
template <class Sample>
void MapRowThrough256(const TableParams& p, Sample* samples, int32_t samplesPerPixel, int32_t first, int32_t end) {
    const ChannelRange channels = ChannelsOf(0, samplesPerPixel);
    for (int32_t x = first; x < end; ++x) {
        Sample* pixel = samples + x * samplesPerPixel;
        for (int32_t c = channels.first; c < channels.end; ++c) pixel[c] = MapComponent(p, pixel[c]);
    }
}

// Palette bitmaps without a region change through their palette.
int32_t MapPalette(BitmapDescriptor* bitmap, const TableParams& params, int32_t firstPercent, int32_t lastPercent) {
    const bool gray = bitmap->order == OrderGray;
    return px::TransformPalette(bitmap,
                                [&](PxPaletteEntry& entry) {
                                    uint8_t* components[3] = {&entry.blue, &entry.green, &entry.red};
                                    const ChannelRange channels = gray ? ChannelRange{0, 3} : params.channels;
                                    for (int32_t c = channels.first; c < channels.end; ++c) {
                                        *components[c] = MapComponent(params, *components[c]);
                                    }
                                },
                                StatusFailure, {firstPercent, lastPercent});
}

px::RowLoopOptions ProgressLoop(int32_t mode, int32_t firstPercent, int32_t lastPercent) {
    px::RowLoopOptions options;
    options.mode = mode;
    options.progress = true;
    options.firstPercent = firstPercent;
    options.lastPercent = lastPercent;
    return options;
}

// A counting loop: read only, the region's runs, `scratchBytes` of counts a thread.
px::RowLoopOptions CountingLoop(int32_t firstPercent, int32_t lastPercent, uint32_t scratchBytes) {
    px::RowLoopOptions options = ProgressLoop(RowAccessReadOnly, firstPercent, lastPercent);
    options.withRuns = true;
    options.write = false;
    options.scratchBytes = scratchBytes;
    return options;
}

// A counting pass over the rows: count(samples, samplesPerPixel, first, end,
// counts) for each column range into the thread's scratch counts, then
// gather(scratch) once a thread.
template <class Count, class Gather>
int32_t CountRows(const BitmapDescriptor* bitmap, const px::RowLoopOptions& options, const Count& count,
                  Gather&& gather, px::SourceLocation where = px::SourceLocation::current()) {
    return px::RunRowLoopAndGather(
        const_cast<BitmapDescriptor*>(bitmap), options,
        [](const px::RowFormat&) { return static_cast<int32_t>(StatusSuccess); },
        [&count](px::RowSpan& span) {
            auto* counts = static_cast<uint32_t*>(span.scratch);
            px::DispatchDepth(span, [&](const auto* samples) {
                px::ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                    count(samples, span.samplesPerPixel, first, end, counts);
                });
            });
        },
        std::forward<Gather>(gather), where);
}

int32_t DescribeForTables(const BitmapDescriptor* bitmap, px::StoredFormat* format) {
    if (bitmap == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    return px::DescribeStoredFormat(*bitmap, format);
}

// Brightness on an 8-bit scale: (2 red + 5 green + blue) / 8, or the gray sample.
template <class Sample>
uint32_t Brightness8(const Sample* pixel, int32_t samplesPerPixel, int32_t down) {
    const uint32_t value = samplesPerPixel == 1 ? pixel[0] : (2u * pixel[2] + 5u * pixel[1] + pixel[0]) / 8;
    return value >> down;
}

struct CountParams {
    ChannelRange channels;
    int32_t shift;
    uint32_t counted;  // entries of the counts
};

// Counts the addressed samples of pixels first to end - 1. The parameters
// come by value: held in registers, they cannot alias the counts.
template <class Sample>
void CountRow(const CountParams p, const Sample* samples, int32_t samplesPerPixel, int32_t first, int32_t end,
              uint32_t* counts) {
    for (int32_t x = first; x < end; ++x) {
        const Sample* pixel = samples + static_cast<size_t>(x) * samplesPerPixel;
        for (int32_t c = p.channels.first; c < p.channels.end; ++c) {
            const uint32_t index = static_cast<uint32_t>(pixel[c]) >> p.shift;
            if (index < p.counted) ++counts[index];
        }
    }
}

// Adds one thread's counts into the caller's histogram.
void AddCounts(const uint32_t* counts, uint32_t entryCount, uint32_t* histogram) {
    for (uint32_t i = 0; i < entryCount; ++i) histogram[i] += counts[i];
}

// ---- Byte counting ----------------------------------------------------------------

// Byte samples are counted into interleaved copies of 256 counts each, added
// up at the gather: samples that follow one another go to different copies,
// so an increment does not wait for the one before it when neighbours share
// a value. A stretch of samples uses the first kStretchCopies copies; pixels
// use two copies a channel, one for even and one for odd pixels.
constexpr uint32_t kByteValues = 256;
constexpr uint32_t kStretchCopies = 4;
constexpr uint32_t kByteCopies = 6;  // blue, green and red, each for even and odd pixels
constexpr uint32_t kByteCountBytes = kByteCopies * kByteValues * sizeof(uint32_t);

// Eight samples a step out of one 64-bit load, two to each copy.
void CountByteStretch(const uint8_t* bytes, size_t count, uint32_t* counts) {
    static_assert(kStretchCopies == 4 && kStretchCopies <= kByteCopies, "the loop below writes four copies");
    uint32_t* const c0 = counts;
    uint32_t* const c1 = counts + kByteValues;
    uint32_t* const c2 = counts + 2 * kByteValues;
    uint32_t* const c3 = counts + 3 * kByteValues;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        ++c0[word & 0xFF];
        ++c1[(word >> 8) & 0xFF];
        ++c2[(word >> 16) & 0xFF];
        ++c3[(word >> 24) & 0xFF];
        ++c0[(word >> 32) & 0xFF];
        ++c1[(word >> 40) & 0xFF];
        ++c2[(word >> 48) & 0xFF];
        ++c3[word >> 56];
    }
    for (; i < count; ++i) ++c0[bytes[i]];
}

// Samples `channels` of each of `pixels` pixels of kSamples bytes: sample c
// of an even pixel into copy 2c, of an odd pixel into copy 2c + 1.
template <int32_t kSamples>
void CountBytePixels(const uint8_t* row, size_t pixels, ChannelRange channels, uint32_t* counts) {
    size_t x = 0;
    for (; x + 2 <= pixels; x += 2) {
        const uint8_t* pixel = row + x * kSamples;
        for (int32_t c = channels.first; c < channels.end; ++c) {
            uint32_t* even = counts + 2 * static_cast<size_t>(c) * kByteValues;
            ++even[pixel[c]];
            ++even[kByteValues + pixel[kSamples + c]];
        }
    }
    if (x < pixels) {
        for (int32_t c = channels.first; c < channels.end; ++c) {
            ++counts[2 * static_cast<size_t>(c) * kByteValues + row[x * kSamples + c]];
        }
    }
}

// Columns first to end - 1 of a byte row whose samples index 256 counts
// directly: a row of the addressed samples alone as one stretch, others pixel
// by pixel.
void CountByteRow(ChannelRange channels, const uint8_t* samples, int32_t samplesPerPixel, int32_t first, int32_t end,
                  uint32_t* counts) {
    const uint8_t* row = samples + static_cast<size_t>(first) * samplesPerPixel;
    const auto pixels = static_cast<size_t>(end - first);
    if (channels.first == 0 && channels.end == samplesPerPixel) {
        CountByteStretch(row, pixels * static_cast<size_t>(samplesPerPixel), counts);
    } else if (samplesPerPixel == 3) {
        CountBytePixels<3>(row, pixels, channels, counts);
    } else {
        CountBytePixels<4>(row, pixels, channels, counts);
    }
}

// Large stretches of byte samples are counted two at a time: each 16-bit
// pair of neighbours increments one of 65536 pair counts, which halves the
// increments; the gather folds every pair count into the counts of both its
// bytes. The pair counts (256 KB a thread) pay for themselves from about a
// million samples.
constexpr uint32_t kPairValues = 65536;
constexpr uint64_t kPairCountSamples = uint64_t{1} << 20;
constexpr uint32_t kPairCountBytes = (kPairValues + kByteValues) * sizeof(uint32_t);  // the pairs, then an odd byte's

void CountBytePairs(const uint8_t* bytes, size_t count, uint32_t* pairs) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        ++pairs[word & 0xFFFF];
        ++pairs[(word >> 16) & 0xFFFF];
        ++pairs[(word >> 32) & 0xFFFF];
        ++pairs[word >> 48];
    }
    for (; i + 2 <= count; i += 2) ++pairs[bytes[i] | (uint32_t{bytes[i + 1]} << 8)];
    if (i < count) ++pairs[kPairValues + bytes[i]];
}

// Adds pair counts (and the odd bytes' counts after them) into 256 counts:
// pair (high << 8 | low) counts once for low and once for high.
void AddPairCounts(const uint32_t* pairs, uint32_t* histogram) {
    for (uint32_t high = 0; high < kByteValues; ++high) {
        const uint32_t* lows = pairs + high * kByteValues;
        uint32_t sum = 0;
        for (uint32_t low = 0; low < kByteValues; ++low) {
            histogram[low] += lows[low];
            sum += lows[low];
        }
        histogram[high] += sum;
    }
    AddCounts(pairs + kPairValues, kByteValues, histogram);
}

// True when a call's rows can take CountByteRow: byte samples that are the
// stored values, 256 of them counted, one or three channels a pixel or a
// color pixel of four.
bool CountsBytes(const px::StoredFormat& format, SampleScale scale, uint32_t counted) {
    return px::FastPathsEnabled() && format.normalizedBits == 8 && scale.shift == 0 && scale.top == 255 &&
           counted == kByteValues && format.normalizedSamples >= 1 && format.normalizedSamples <= 4 &&
           format.normalizedSamples != 2;
}

// The top bit of blue, green and red (or the gray sample) of pixels 0 to
// end - 1; a fourth sample is left alone.
template <class Sample>
void FlipSignBitsRow(Sample* samples, int32_t samplesPerPixel, int32_t end) {
    constexpr auto kSignBit = static_cast<Sample>(1u << (8 * sizeof(Sample) - 1));
    const int32_t channels = std::min(samplesPerPixel, 3);
    for (int32_t x = 0; x < end; ++x) {
        for (int32_t c = 0; c < channels; ++c) samples[x * samplesPerPixel + c] ^= kSignBit;
    }
}

int32_t FlipSignBits(BitmapDescriptor* bitmap) {
    px::StoredFormat format{};
    if (const int32_t status = DescribeForTables(bitmap, &format); status != StatusSuccess) return status;
    if ((bitmap->flags & FlagSignedSamples) == 0 || format.kind == px::StoredKind::Palette) return StatusSuccess;
    px::RowLoopOptions options;
    options.begin = px::RowLoopOptions::Begin::Plain;
    options.notify = false;
    return px::RunRowLoop(bitmap, options, [](px::RowSpan& span) {
        px::DispatchDepth(span, [&span](auto* samples) { FlipSignBitsRow(samples, span.samplesPerPixel, span.right); });
    });
}

}  // namespace

uint32_t LookupTableSize(const BitmapDescriptor* bitmap) {
    if (bitmap->bitsPerPixel >= 48) return 65536;
    // lowBit and highBit belong to deep gray samples; 8-bit gray indexes its
    // 256-entry palette whatever they say.
    if (bitmap->order != OrderGray || bitmap->bitsPerPixel <= 8) return 256;
    // In 64 bits: the record's lowBit and highBit may be anything.
    const int64_t bits =
        bitmap->highBit != -1 ? int64_t{bitmap->highBit} - bitmap->lowBit + 1 : int64_t{bitmap->bitsPerPixel};
    return bits >= 1 && bits <= 16 ? 1u << bits : 65536;
}

int32_t AllocBitmapLookupTable(const BitmapDescriptor* bitmap, uint32_t** tableOut, uint32_t* entryCountOut) {
    if (bitmap == nullptr || tableOut == nullptr || entryCountOut == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    const uint32_t entryCount = LookupTableSize(bitmap);
    *tableOut = static_cast<uint32_t*>(AllocTracked(entryCount, sizeof(uint32_t)));
    if (*tableOut == nullptr) return StatusNoMemory;
    *entryCountOut = entryCount;
    return StatusSuccess;
}

void AdjustTableForSigned(uint32_t* table, uint32_t entryCount) {
    // The table maps offset samples (u = s + half); a stored two's-complement
    // pattern p is u with its top bit flipped, on the way in and out.
    const uint32_t half = entryCount / 2;
    const uint32_t top = entryCount - 1;
    for (uint32_t i = 0; i < half; ++i) {
        const uint32_t low = std::min(table[i], top);
        const uint32_t high = std::min(table[i + half], top);
        table[i] = high ^ half;
        table[i + half] = low ^ half;
    }
}

void FillLinearRange(int32_t first, int32_t end, int32_t startValue, int32_t endValue, uint32_t* table) {
    if (end <= first) return;
    const int64_t span = static_cast<int64_t>(end) - first;
    for (int32_t i = std::max(first, 0); i < end; ++i) {
        const int64_t offset = (static_cast<int64_t>(endValue) - startValue) * (static_cast<int64_t>(i) - first);
        // Rounded to nearest, halves away from zero.
        const int64_t step = offset >= 0 ? (offset + span / 2) / span : -((-offset + span / 2) / span);
        table[i] = static_cast<uint32_t>(std::max<int64_t>(startValue + step, 0));
    }
}

int32_t ApplyLookupTable(BitmapDescriptor* bitmap, const uint32_t* table, uint32_t entryCount, uint32_t mode,
                         int32_t firstPercent, int32_t lastPercent) {
    px::StoredFormat format{};
    if (const int32_t status = DescribeForTables(bitmap, &format); status != StatusSuccess) return status;
    if (table == nullptr) return StatusNullPointer;
    if (entryCount == 0 || (mode > LookupBlue && mode != LookupSamples)) return StatusInvalidParameter;

    if (mode == LookupAllChannels && (bitmap->flags & FlagUseLookupTable) != 0 && bitmap->lookupTable != nullptr) {
        if (const int32_t status = px::ReportProgress(firstPercent); status != StatusSuccess) return status;
        const uint32_t top = LookupTableSize(bitmap) - 1;
        for (uint32_t i = 0; i < bitmap->lookupTableLength; ++i) {
            const uint32_t index = std::min(bitmap->lookupTable[i], entryCount - 1);
            bitmap->lookupTable[i] = std::min(table[index], top);
        }
        return px::ReportProgress(lastPercent);
    }
    TableParams params{table, entryCount, ScaleOf(format), ChannelsOf(mode, format.normalizedSamples)};
    if (TakesPalettePath(*bitmap, format)) {
        return MapPalette(bitmap, params, firstPercent, lastPercent);
    }
    SampleTables lookup;
    const bool built =
        format.normalizedBits == 16 ? lookup.Build(params, lookup.word) : lookup.Build(params, lookup.byte);
    if (!built) return StatusNoMemory;
    // Chosen once here for the whole call; the worker threads get the pointers.
    const px::TableKernels kernels = px::ChooseTableKernels();
    // Byte samples index the 256-entry byte table as they are.
    const bool byteKernels = format.normalizedBits != 16 && params.scale.shift == 0 && params.scale.top == 255;
    px::RowLoopOptions options = ProgressLoop(RowAccessReadWrite, firstPercent, lastPercent);
    options.keepsToRuns = true;
    return px::RunRowLoop(bitmap, options, [&](px::RowSpan& span) {
        px::DispatchDepth(span, [&](auto* samples) {
            px::ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                if constexpr (sizeof(*samples) == 1) {
                    const int32_t n = span.samplesPerPixel;
                    const bool whole = params.channels.first == 0 && params.channels.end == n;
                    if (byteKernels && (whole || n == 3 || n == 4)) {
                        MapByteRowThroughTable(kernels, lookup.byte.get(), params.channels, samples,
                                               span.samplesPerPixel, first, end);
                        return;
                    }
                }
                MapRowThroughTable(lookup.For(samples), params.scale.shift, params.channels, samples,
                                   span.samplesPerPixel, first, end);
            });
        });
    });
}

int32_t ApplyChannelLookupTables(BitmapDescriptor* bitmap, const uint32_t* redTable, const uint32_t* greenTable,
                                 const uint32_t* blueTable, uint32_t entryCount, int32_t firstPercent,
                                 int32_t lastPercent) {
    px::StoredFormat format{};
    if (const int32_t status = DescribeForTables(bitmap, &format); status != StatusSuccess) return status;
    if (redTable == nullptr || greenTable == nullptr || blueTable == nullptr) return StatusNullPointer;
    if (entryCount == 0) return StatusInvalidParameter;
    const uint32_t* byMode[3] = {redTable, greenTable, blueTable};
    const bool colorRows = format.kind == px::StoredKind::Color555 || format.kind == px::StoredKind::Color8 ||
                           format.kind == px::StoredKind::Color16;
    if (!colorRows || format.normalizedSamples < 3) {
        // A gray sample goes through all three tables in turn, and the rows of
        // an indexed bitmap are matched to its palette after each channel: the
        // three calls, a third of the range each.
        const int32_t span = lastPercent - firstPercent;
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t status = ApplyLookupTable(bitmap, byMode[k], entryCount, LookupRed + static_cast<uint32_t>(k),
                                                    firstPercent + span * k / 3, firstPercent + span * (k + 1) / 3);
            if (status != StatusSuccess) return status;
        }
        return StatusSuccess;
    }
    // Sample tables in sample order: blue, green, red.
    const SampleScale scale = ScaleOf(format);
    std::array<SampleTables, 3> lookup;
    for (int32_t c = 0; c < 3; ++c) {
        const TableParams params{byMode[2 - c], entryCount, scale, ChannelRange{c, c + 1}};
        const bool built = format.normalizedBits == 16 ? lookup[c].Build(params, lookup[c].word)
                                                       : lookup[c].Build(params, lookup[c].byte);
        if (!built) return StatusNoMemory;
    }
    const px::TableKernels kernels = px::ChooseTableKernels();
    const bool byteKernels = format.normalizedBits != 16 && scale.shift == 0 && scale.top == 255;
    px::RowLoopOptions options = ProgressLoop(RowAccessReadWrite, firstPercent, lastPercent);
    options.keepsToRuns = true;
    return px::RunRowLoop(bitmap, options, [&](px::RowSpan& span) {
        px::DispatchDepth(span, [&](auto* samples) {
            const int32_t n = span.samplesPerPixel;
            px::ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                if constexpr (sizeof(*samples) == 1) {
                    if (byteKernels) {
                        uint8_t* row = samples + static_cast<size_t>(first) * n;
                        kernels.mapBytesThreeTables(lookup[0].byte.get(), lookup[1].byte.get(), lookup[2].byte.get(),
                                                    row, row, static_cast<size_t>(end - first), n);
                        return;
                    }
                }
                const auto* blue = lookup[0].For(samples);
                const auto* green = lookup[1].For(samples);
                const auto* red = lookup[2].For(samples);
                for (int32_t x = first; x < end; ++x) {
                    auto* pixel = samples + static_cast<size_t>(x) * n;
                    pixel[0] = blue[pixel[0] >> scale.shift];
                    pixel[1] = green[pixel[1] >> scale.shift];
                    pixel[2] = red[pixel[2] >> scale.shift];
                }
            });
        });
    });
}

int32_t GetChannelHistogram(const BitmapDescriptor* bitmap, uint32_t* histogram, uint32_t entryCount, uint32_t channel,
                            int32_t firstPercent, int32_t lastPercent) {
    px::StoredFormat format{};
    if (const int32_t status = DescribeForTables(bitmap, &format); status != StatusSuccess) return status;
    if (histogram == nullptr) return StatusNullPointer;
    if (entryCount == 0 || channel > HistogramBlue) return StatusInvalidParameter;
    std::fill(histogram, histogram + entryCount, 0u);
    const SampleScale scale = ScaleOf(format);
    const ChannelRange channels = ChannelsOf(channel, format.normalizedSamples);
    // Each thread counts into its own histogram, as far as sample values
    // reach; the sums are added up once the rows are done.
    const uint32_t counted = std::min(entryCount, scale.top + 1);
    const bool bytes = CountsBytes(format, scale, counted);
    // Pairs where every sample of the row is counted and there are many.
    const uint64_t sampleCount = static_cast<uint64_t>(std::max(bitmap->width, 0)) *
                                 static_cast<uint64_t>(std::max(bitmap->height, 0)) *
                                 static_cast<uint64_t>(format.normalizedSamples);
    const bool pairs =
        bytes && channels.first == 0 && channels.end == format.normalizedSamples && sampleCount >= kPairCountSamples;
    const px::RowLoopOptions options = CountingLoop(firstPercent, lastPercent,
                                                    pairs   ? kPairCountBytes
                                                    : bytes ? kByteCountBytes
                                                            : counted * static_cast<uint32_t>(sizeof(uint32_t)));
    const CountParams params{channels, scale.shift, counted};
    return CountRows(
        bitmap, options,
        [&](const auto* samples, int32_t samplesPerPixel, int32_t first, int32_t end, uint32_t* counts) {
            if constexpr (sizeof(*samples) == 1) {
                if (pairs) {
                    const size_t n = static_cast<size_t>(samplesPerPixel);
                    CountBytePairs(samples + first * n, static_cast<size_t>(end - first) * n, counts);
                    return;
                }
                if (bytes) {
                    CountByteRow(params.channels, samples, samplesPerPixel, first, end, counts);
                    return;
                }
            }
            CountRow(params, samples, samplesPerPixel, first, end, counts);
        },
        [&](const void* scratch) {
            const auto* counts = static_cast<const uint32_t*>(scratch);
            if (pairs) return AddPairCounts(counts, histogram);
            if (!bytes) return AddCounts(counts, counted, histogram);
            for (uint32_t copy = 0; copy < kByteCopies; ++copy) {
                AddCounts(counts + copy * kByteValues, kByteValues, histogram);
            }
        });
}

int32_t GetChannelHistograms(const BitmapDescriptor* bitmap, uint32_t* const histograms[3], uint32_t entryCount,
                             int32_t firstPercent, int32_t lastPercent) {
    px::StoredFormat format{};
    if (const int32_t status = DescribeForTables(bitmap, &format); status != StatusSuccess) return status;
    if (histograms == nullptr || histograms[0] == nullptr || histograms[1] == nullptr || histograms[2] == nullptr) {
        return StatusNullPointer;
    }
    if (entryCount == 0) return StatusInvalidParameter;
    for (int32_t c = 0; c < 3; ++c) std::fill(histograms[c], histograms[c] + entryCount, 0u);
    const SampleScale scale = ScaleOf(format);
    const uint32_t counted = std::min(entryCount, scale.top + 1);
    // Byte color pixels in one sweep a row, each channel into its own two
    // copies; other rows once a channel, into three histograms a thread.
    const bool bytes = CountsBytes(format, scale, counted) && format.normalizedSamples >= 3;
    const px::RowLoopOptions options = CountingLoop(
        firstPercent, lastPercent, bytes ? kByteCountBytes : 3 * counted * static_cast<uint32_t>(sizeof(uint32_t)));
    const std::array<CountParams, 3> params{
        CountParams{ChannelsOf(HistogramBlue, format.normalizedSamples), scale.shift, counted},
        CountParams{ChannelsOf(HistogramGreen, format.normalizedSamples), scale.shift, counted},
        CountParams{ChannelsOf(HistogramRed, format.normalizedSamples), scale.shift, counted}};
    return CountRows(
        bitmap, options,
        [&](const auto* samples, int32_t samplesPerPixel, int32_t first, int32_t end, uint32_t* counts) {
            if constexpr (sizeof(*samples) == 1) {
                if (bytes) {
                    const uint8_t* row = samples + static_cast<size_t>(first) * samplesPerPixel;
                    const auto pixels = static_cast<size_t>(end - first);
                    if (samplesPerPixel == 3) {
                        CountBytePixels<3>(row, pixels, ChannelRange{0, 3}, counts);
                    } else {
                        CountBytePixels<4>(row, pixels, ChannelRange{0, 3}, counts);
                    }
                    return;
                }
            }
            for (size_t c = 0; c < params.size(); ++c) {
                CountRow(params[c], samples, samplesPerPixel, first, end, counts + c * counted);
            }
        },
        [&](const void* scratch) {
            const auto* counts = static_cast<const uint32_t*>(scratch);
            for (uint32_t c = 0; c < 3; ++c) {
                if (!bytes) {
                    AddCounts(counts + c * counted, counted, histograms[c]);
                    continue;
                }
                // Sample c of a pixel: the copies for even and odd pixels.
                AddCounts(counts + 2 * c * kByteValues, kByteValues, histograms[c]);
                AddCounts(counts + (2 * c + 1) * kByteValues, kByteValues, histograms[c]);
            }
        });
}

int32_t GetHistogram256(const BitmapDescriptor* bitmap, uint32_t* histogram, uint32_t channel, int32_t firstPercent,
                        int32_t lastPercent) {
    px::StoredFormat format{};
    if (const int32_t status = DescribeForTables(bitmap, &format); status != StatusSuccess) return status;
    if (histogram == nullptr) return StatusNullPointer;
    if (channel != 0) return StatusInvalidParameter;
    std::fill(histogram, histogram + 256, 0u);
    // Rows of one byte sample a pixel: the brightness is the sample, counted
    // as GetChannelHistogram counts bytes (pairs when there are many).
    const bool grayBytes = px::FastPathsEnabled() && format.normalizedBits == 8 && format.normalizedSamples == 1;
    const uint64_t sampleCount =
        static_cast<uint64_t>(std::max(bitmap->width, 0)) * static_cast<uint64_t>(std::max(bitmap->height, 0));
    const bool pairs = grayBytes && sampleCount >= kPairCountSamples;
    const uint32_t scratchBytes = pairs       ? kPairCountBytes
                                  : grayBytes ? kStretchCopies * kByteValues * sizeof(uint32_t)
                                              : 256 * sizeof(uint32_t);
    const px::RowLoopOptions options = CountingLoop(firstPercent, lastPercent, scratchBytes);
    return CountRows(
        bitmap, options,
        [&](const auto* samples, int32_t samplesPerPixel, int32_t first, int32_t end, uint32_t* counts) {
            if constexpr (sizeof(*samples) == 1) {
                if (grayBytes) {
                    const auto count = static_cast<size_t>(end - first);
                    if (pairs) return CountBytePairs(samples + first, count, counts);
                    return CountByteStretch(samples + first, count, counts);
                }
            }
            // 16-bit brightness comes down to the 8-bit scale by its high byte.
            constexpr int32_t down = 8 * static_cast<int32_t>(sizeof(*samples) - 1);
            for (int32_t x = first; x < end; ++x) {
                ++counts[Brightness8(samples + x * samplesPerPixel, samplesPerPixel, down)];
            }
        },
        [&](const void* scratch) {
            const auto* counts = static_cast<const uint32_t*>(scratch);
            if (pairs) return AddPairCounts(counts, histogram);
            if (!grayBytes) return AddCounts(counts, 256, histogram);
            for (uint32_t copy = 0; copy < kStretchCopies; ++copy) {
                AddCounts(counts + copy * kByteValues, kByteValues, histogram);
            }
        });
}

int32_t ApplyTable256(BitmapDescriptor* bitmap, const uint32_t* table, uint32_t channel, int32_t firstPercent,
                      int32_t lastPercent) {
    px::StoredFormat format{};
    if (const int32_t status = DescribeForTables(bitmap, &format); status != StatusSuccess) return status;
    if (table == nullptr) return StatusNullPointer;
    if (channel != 0) return StatusInvalidParameter;
    const TableParams params{table, 256, SampleScale{0, 255}, ChannelRange{0, 3}};
    if (TakesPalettePath(*bitmap, format)) {
        return MapPalette(bitmap, params, firstPercent, lastPercent);
    }
    std::array<uint8_t, 256> bytes;
    for (uint32_t v = 0; v < 256; ++v) bytes[v] = MapComponent(params, static_cast<uint8_t>(v));
    const px::TableKernels kernels = px::ChooseTableKernels();
    px::RowLoopOptions options = ProgressLoop(RowAccessReadWrite, firstPercent, lastPercent);
    options.keepsToRuns = true;
    return px::RunRowLoop(bitmap, options, [&](px::RowSpan& span) {
        px::DispatchDepth(span, [&](auto* samples) {
            px::ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                if constexpr (sizeof(*samples) == 1) {
                    if (span.samplesPerPixel != 2) {
                        MapByteRowThroughTable(kernels, bytes.data(), ChannelsOf(0, span.samplesPerPixel), samples,
                                               span.samplesPerPixel, first, end);
                        return;
                    }
                }
                MapRowThrough256(params, samples, span.samplesPerPixel, first, end);
            });
        });
    });
}

void OrderRowWindow(void* const* ring, void** rows, int32_t n, int32_t position) {
    if (n <= 0) return;
    const int32_t start = position - n / 2;
    for (int32_t k = 0; k < n; ++k) rows[k] = ring[((start + k) % n + n) % n];
}

int32_t GetLookupTableWindow(const BitmapDescriptor* bitmap, double* centerOut, double* widthOut) {
    if (bitmap == nullptr || centerOut == nullptr || widthOut == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    const uint32_t length = bitmap->lookupTable != nullptr ? bitmap->lookupTableLength : 0;
    const bool isSigned = (bitmap->flags & FlagSignedSamples) != 0;
    if (length < 2) {
        const double range = LookupTableSize(bitmap);
        *centerOut = isSigned ? -0.5 : (range - 1) / 2;
        *widthOut = range;
        return StatusSuccess;
    }
    // Walk the table in sample order (signed tables start at their most
    // negative entry) and find where it leaves its first value and where it
    // reaches its last.
    const uint32_t half = isSigned ? length / 2 : 0;
    auto entry = [&](uint32_t k) { return bitmap->lookupTable[(k + half) % length]; };
    auto sampleValue = [&](uint32_t k) { return static_cast<double>(k) - half; };
    uint32_t low = 0;
    while (low + 1 < length && entry(low + 1) == entry(0)) ++low;
    uint32_t high = length - 1;
    while (high > low && entry(high - 1) == entry(length - 1)) --high;
    *centerOut = (sampleValue(low) + sampleValue(high)) / 2;
    *widthOut = sampleValue(high) - sampleValue(low);
    return StatusSuccess;
}

int32_t CompleteOperation() { return StatusSuccess; }

int32_t PrepareSignedBitmap(BitmapDescriptor* bitmap, int32_t, int32_t) { return FlipSignBits(bitmap); }
int32_t RestoreSignedBitmap(BitmapDescriptor* bitmap, int32_t, int32_t) { return FlipSignBits(bitmap); }

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t magnitude =
        (std::llabs(product) + std::llabs(static_cast<int64_t>(c)) / 2) / std::llabs(static_cast<int64_t>(c));
    const int64_t result = (product < 0) != (c < 0) ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN) return -1;
    return static_cast<int32_t>(result);
}

void SetRect(PxRect* rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (rect != nullptr) *rect = PxRect{left, top, right, bottom};
}

}  // namespace px
