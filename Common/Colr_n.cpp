// Histogram equalization and the line profile. Equalization spreads the
// sample values of the region so that their cumulative distribution becomes
// linear: every channel with its own histogram, the luma with every channel
// moved by its change, or one brightness histogram for every channel. The
// row-based forms count the region's pixels in one pass over the rows and map
// them in a second; the 8-bit brightness pass goes through the utility
// library (Common/Lut_clr.cpp). The line profile reads the pixels along a
// line into three caller-owned arrays.
// Exports: Px_HistoEqualizeBitmap, Px_LineProfile, Px_FreeLineProfile.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "Common/Equalization.h"
#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "platform/SimdKernels.h"
#include "platform/Units.h"

namespace px {

// ---- The floating-point table ------------------------------------------------------

// Entries never exceed the scale while the histogram holds at most
// pixelCount pixels (the single-precision count is at most one part in 2^24
// below the true one); the limit keeps a histogram that counted more within
// the table's range instead of leaving the conversion undefined.
void BuildEqualizationTable(uint32_t* table, const uint32_t* histogram, uint32_t pixelCount, uint32_t scale) {
    const uint32_t entries = scale + 1;
    std::fill(table, table + entries, 0u);
    if (pixelCount == 0) {
        for (uint32_t i = 0; i < entries; ++i) table[i] = i;
        return;
    }
    const double count = static_cast<float>(pixelCount);
    uint32_t cumulative = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        cumulative += histogram[i];
        const double value = cumulative / count * scale;
        table[i] = static_cast<uint32_t>(std::min(value, static_cast<double>(scale)));
    }
}

namespace {

// ---- Constants ------------------------------------------------------------------------

// Luma in 15-bit fixed point (platform/Units.h); the weights sum to 32769,
// so a white 16-bit pixel gives 65536 before the limit.
constexpr uint32_t kLumaShift = kYuvShift;
constexpr uint32_t kLumaRed = kYuvLumaRed;
constexpr uint32_t kLumaGreen = kYuvLumaGreen;
constexpr uint32_t kLumaBlue = kYuvLumaBlue;
// Brightness (2 red + 5 green + blue) / 8 of the 16-bit brightness variant.
constexpr uint32_t kBrightnessRed = 2;
constexpr uint32_t kBrightnessGreen = 5;
constexpr uint32_t kBrightnessDivisor = 8;

// Line profile: the window-level default sample rounds the window's center
// by half a step away from zero.
constexpr double kHalfStep = 0.5;
constexpr int32_t kRawSampleBytes = 2;
constexpr int32_t kSampleHighBit = 15;       // of a 16-bit sample
constexpr int32_t kTwelveBitHighBit = 11;    // of a 12-bit sample in the low bits of its word
constexpr int32_t kTwelveBitColorShift = 4;  // GetPixelColor gives 12-bit samples times 16
constexpr int64_t kProfilePercent = 100;     // the last point reports it

// ---- Per-pixel functions ------------------------------------------------------------

// Luma of a color pixel in unsigned 32-bit arithmetic, limited to top.
inline uint32_t LumaPixel(uint32_t blue, uint32_t green, uint32_t red, uint32_t top) {
    return std::min((kLumaRed * red + kLumaGreen * green + kLumaBlue * blue) >> kLumaShift, top);
}

// Luma of a pixel of `samplesPerPixel` samples: a gray sample is its own.
template <class Sample>
uint32_t LumaOfPixel(const Sample* at, int32_t samplesPerPixel, uint32_t top) {
    if (samplesPerPixel == 1) return at[0];
    return LumaPixel(at[0], at[1], at[2], top);
}

// Brightness of a 16-bit pixel, truncated; a gray sample is its own.
inline uint32_t BrightnessPixel16(const uint16_t* at, int32_t samplesPerPixel) {
    if (samplesPerPixel == 1) return at[0];
    return (kBrightnessRed * at[2] + kBrightnessGreen * at[1] + at[0]) / kBrightnessDivisor;
}

// A sample moved by the luma change, limited to the sample range.
inline int32_t MovedSample(int32_t sample, int32_t change, int32_t top) { return std::clamp(sample + change, 0, top); }

// ---- Row kernels: counting ------------------------------------------------------------

// Counts of the three channels in one block: blue, then green, then red,
// `entries` each. A gray sample counts in the red histogram, whose table maps
// it (the blue and green ones are never used on gray rows).
template <class Sample>
void CountChannelsRow(const Sample* samples, int32_t samplesPerPixel, int32_t first, int32_t end, uint32_t entries,
                      uint32_t* counts) {
    uint32_t* blue = counts;
    uint32_t* green = counts + entries;
    uint32_t* red = counts + 2 * static_cast<size_t>(entries);
    if (samplesPerPixel == 1) {
        for (int32_t x = first; x < end; ++x) ++red[samples[x]];
        return;
    }
    for (int32_t x = first; x < end; ++x) {
        const Sample* at = samples + static_cast<size_t>(x) * samplesPerPixel;
        ++blue[at[0]];
        ++green[at[1]];
        ++red[at[2]];
    }
}

void CountBrightnessRow16(const uint16_t* samples, int32_t samplesPerPixel, int32_t first, int32_t end,
                          uint32_t* counts) {
    for (int32_t x = first; x < end; ++x) {
        ++counts[BrightnessPixel16(samples + static_cast<size_t>(x) * samplesPerPixel, samplesPerPixel)];
    }
}

// Appends the luma of pixels first to end - 1 to the list, as long as it has
// room; answers the new length.
template <class Sample>
uint32_t ListLumaRow(const Sample* samples, int32_t samplesPerPixel, int32_t first, int32_t end, uint32_t top,
                     uint32_t* list, uint32_t length, uint32_t capacity) {
    for (int32_t x = first; x < end && length < capacity; ++x) {
        list[length++] = LumaOfPixel(samples + static_cast<size_t>(x) * samplesPerPixel, samplesPerPixel, top);
    }
    return length;
}

// ---- Row kernels: mapping --------------------------------------------------------------

// The tables of a mapping pass in the sample type, one a channel (blue,
// green, red; the same table three times where one maps every channel), and
// the kernels chosen for the call.
struct MapParams {
    TableKernels kernels;
    const uint8_t* bytes[3];
    const uint16_t* words[3];
    bool oneTable;  // the three tables are the same
};

// Pixels first to end - 1 of a row of 16-bit color samples, each channel
// through its own table; a fourth sample is kept.
void MapWordsThreeTablesRow(const MapParams& p, uint16_t* samples, int32_t samplesPerPixel, int32_t first,
                            int32_t end) {
    for (int32_t x = first; x < end; ++x) {
        uint16_t* at = samples + static_cast<size_t>(x) * samplesPerPixel;
        at[0] = p.words[0][at[0]];
        at[1] = p.words[1][at[1]];
        at[2] = p.words[2][at[2]];
    }
}

void MapTablesRow(const MapParams& p, const RowSpan& span) {
    const int32_t n = span.samplesPerPixel;
    ForEachColumnRange(span, [&](int32_t first, int32_t end) {
        const auto count = static_cast<size_t>(end - first);
        const size_t at = static_cast<size_t>(first) * n;
        if (span.bitsPerSample == 16) {
            uint16_t* samples = span.As<uint16_t>();
            if (n == 1) {
                p.kernels.mapWords(p.words[2], samples + at, samples + at, count);  // gray: the red table
            } else if (n == 3 && p.oneTable) {
                p.kernels.mapWords(p.words[0], samples + at, samples + at, count * 3);
            } else {
                MapWordsThreeTablesRow(p, samples, n, first, end);
            }
            return;
        }
        uint8_t* samples = span.As<uint8_t>();
        if (n == 1) {
            p.kernels.mapBytes(p.bytes[2], samples + at, samples + at, count);
        } else {
            p.kernels.mapBytesThreeTables(p.bytes[0], p.bytes[1], p.bytes[2], samples + at, samples + at, count, n);
        }
    });
}

// The luma variant's mapping: d = table[Y] - Y for each luma value, per call.
struct LumaMapParams {
    const int32_t* change;     // by luma value
    const uint32_t* list;      // the luma of every counted pixel, in visiting order
    const uint32_t* rowStart;  // index of each row's first pixel in the list; one more entry for the end
    int32_t top;
    int32_t rectTop;
};

template <class Sample>
void MoveByLumaRow(const LumaMapParams& p, const RowSpan& span, Sample* samples) {
    const int32_t n = span.samplesPerPixel;
    const size_t rowIndex = static_cast<size_t>(span.row - p.rectTop);
    uint32_t index = p.rowStart[rowIndex];
    const uint32_t end = p.rowStart[rowIndex + 1];
    ForEachColumnRange(span, [&](int32_t first, int32_t last) {
        for (int32_t x = first; x < last && index < end; ++x) {
            const int32_t change = p.change[p.list[index++]];
            Sample* at = samples + static_cast<size_t>(x) * n;
            for (int32_t c = 0; c < std::min(n, 3); ++c) {
                at[c] = static_cast<Sample>(MovedSample(at[c], change, p.top));
            }
        }
    });
}

// ---- Workers ------------------------------------------------------------------------------

// What both passes of a row-based variant work over: the region's bounds (or
// the whole bitmap), the number of pixels the tables divide by and the depth.
struct EqualizeArea {
    PxRect rect;
    uint32_t pixelCount;
    bool deep;
    uint32_t entries;
    uint32_t scale;
};

int32_t MeasureArea(const BitmapDescriptor* bitmap, EqualizeArea* area) {
    area->deep = IsDeepBitmap(bitmap);
    area->entries = area->deep ? kEqualizeEntries16 : kEqualizeEntries8;
    area->scale = area->entries - 1;
    if (BitmapHasRegion(bitmap) != 0) {
        if (const int32_t status = GetRegionArea(bitmap, &area->pixelCount); status != StatusSuccess) return status;
    } else {
        area->pixelCount = static_cast<uint32_t>(bitmap->width) * static_cast<uint32_t>(bitmap->height);
    }
    return GetRegionBounds(bitmap, 0, &area->rect);
}

// Refuses rows of the other depth.
auto CheckDepth(const EqualizeArea& area) {
    return [deep = area.deep](const RowFormat& format) {
        return static_cast<int32_t>(format.bitsPerSample == (deep ? 16 : 8) ? StatusSuccess : StatusInvalidBitmapKind);
    };
}

// The counting pass: the region's pixels of every row of its bounds, read
// only. With `parallel` the rows may be split over the worker threads, each
// counting into its own scratch, gathered at the end.
template <class Count, class Gather>
int32_t CountPass(BitmapDescriptor* bitmap, const EqualizeArea& area, bool parallel, uint32_t scratchBytes,
                  Count&& count, Gather&& gather) {
    RowLoopOptions options;
    options.mode = RowAccessReadOnly;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    options.withRuns = true;
    options.write = false;
    options.parallel = parallel;
    options.scratchBytes = scratchBytes;
    return RunRowLoopAndGather(bitmap, options, CheckDepth(area), count, gather);
}

// The mapping pass: the same pixels again, changed in place.
template <class Kernel>
int32_t MapPass(BitmapDescriptor* bitmap, const EqualizeArea& area, Kernel&& kernel) {
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    options.withRuns = true;
    options.keepsToRuns = true;
    return RunRowLoop(bitmap, options, CheckDepth(area), kernel);
}

// The tables of the sample type, narrowed from equalization tables (their low
// 8 or 16 bits).
struct NarrowTables {
    std::array<std::array<uint8_t, kEqualizeEntries8>, 3> bytes{};
    std::array<TrackedArray<uint16_t>, 3> words;

    int32_t Fill(const EqualizeArea& area, const EqualizationTable* const tables[3], MapParams* p) {
        p->kernels = ChooseTableKernels();
        p->oneTable = tables[0] == tables[1] && tables[1] == tables[2];
        for (int32_t c = 0; c < 3; ++c) {
            const uint32_t* entries = tables[c]->data();
            if (!area.deep) {
                for (uint32_t v = 0; v < kEqualizeEntries8; ++v) bytes[c][v] = static_cast<uint8_t>(entries[v]);
                p->bytes[c] = bytes[c].data();
                p->words[c] = nullptr;
                continue;
            }
            if (c > 0 && p->oneTable) {
                p->words[c] = p->words[0];
                continue;
            }
            words[c] = TrackedArray<uint16_t>(kEqualizeEntries16);
            if (!words[c]) return StatusNoMemory;
            for (uint32_t v = 0; v < kEqualizeEntries16; ++v) words[c][v] = static_cast<uint16_t>(entries[v]);
            p->words[c] = words[c].get();
            p->bytes[c] = nullptr;
        }
        return StatusSuccess;
    }
};

int32_t MapThroughTables(BitmapDescriptor* bitmap, const EqualizeArea& area, const EqualizationTable* const tables[3]) {
    NarrowTables narrow;
    MapParams params{};
    if (const int32_t status = narrow.Fill(area, tables, &params); status != StatusSuccess) return status;
    return MapPass(bitmap, area, [&params](RowSpan& span) { MapTablesRow(params, span); });
}

// Every channel with its own histogram and table.
int32_t EqualizeChannels(BitmapDescriptor* bitmap, const EqualizeArea& area) {
    EqualizationHistogram blue(area.deep), green(area.deep), red(area.deep);
    if (!blue.ok() || !green.ok() || !red.ok()) return StatusNoMemory;
    const uint32_t entries = area.entries;
    const int32_t counted = CountPass(
        bitmap, area, true, 3 * entries * static_cast<uint32_t>(sizeof(uint32_t)),
        [entries](RowSpan& span) {
            auto* counts = static_cast<uint32_t*>(span.scratch);
            DispatchDepth(span, [&](const auto* samples) {
                ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                    CountChannelsRow(samples, span.samplesPerPixel, first, end, entries, counts);
                });
            });
        },
        [&](const void* scratch) {
            const auto* counts = static_cast<const uint32_t*>(scratch);
            for (uint32_t v = 0; v < entries; ++v) {
                blue.data()[v] += counts[v];
                green.data()[v] += counts[entries + v];
                red.data()[v] += counts[2 * static_cast<size_t>(entries) + v];
            }
        });
    if (counted != StatusSuccess) return counted;

    EqualizationTable blueTable(area.deep), greenTable(area.deep), redTable(area.deep);
    if (!blueTable.ok() || !greenTable.ok() || !redTable.ok()) return StatusNoMemory;
    BuildEqualizationTable(blueTable.data(), blue.data(), area.pixelCount, area.scale);
    BuildEqualizationTable(greenTable.data(), green.data(), area.pixelCount, area.scale);
    BuildEqualizationTable(redTable.data(), red.data(), area.pixelCount, area.scale);
    const EqualizationTable* const tables[3] = {&blueTable, &greenTable, &redTable};
    return MapThroughTables(bitmap, area, tables);
}

// One table from the histogram of the 16-bit brightness for every channel.
int32_t EqualizeBrightness16(BitmapDescriptor* bitmap, const EqualizeArea& area) {
    EqualizationHistogram histogram(true);
    if (!histogram.ok()) return StatusNoMemory;
    const int32_t counted = CountPass(
        bitmap, area, true, kEqualizeEntries16 * static_cast<uint32_t>(sizeof(uint32_t)),
        [](RowSpan& span) {
            ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                CountBrightnessRow16(span.As<uint16_t>(), span.samplesPerPixel, first, end,
                                     static_cast<uint32_t*>(span.scratch));
            });
        },
        [&](const void* scratch) {
            const auto* counts = static_cast<const uint32_t*>(scratch);
            for (uint32_t v = 0; v < kEqualizeEntries16; ++v) histogram.data()[v] += counts[v];
        });
    if (counted != StatusSuccess) return counted;
    EqualizationTable table(true);
    if (!table.ok()) return StatusNoMemory;
    BuildEqualizationTable(table.data(), histogram.data(), area.pixelCount, area.scale);
    const EqualizationTable* const tables[3] = {&table, &table, &table};
    return MapThroughTables(bitmap, area, tables);
}

// The luma of every counted pixel goes to a list in visiting order (rows top
// to bottom, columns left to right), so the mapping pass reads it back
// instead of working it out again. The list has room for pixelCount values;
// should the region admit more pixels than its area says, the rest are
// neither counted nor changed. The counting pass runs on the calling thread
// in order; it notes where each row starts in the list, so the mapping pass
// may split its rows over the worker threads.
int32_t EqualizeLuminance(BitmapDescriptor* bitmap, const EqualizeArea& area) {
    const int32_t rows = std::max(area.rect.bottom - area.rect.top, 0);
    TrackedArray<uint32_t> list(area.pixelCount);
    TrackedArray<uint32_t> rowStart(static_cast<uint32_t>(rows) + 1);
    if (!list || !rowStart) return StatusNoMemory;
    FillBytes(rowStart.get(), 0, (static_cast<uint32_t>(rows) + 1) * static_cast<uint32_t>(sizeof(uint32_t)));
    uint32_t length = 0;
    const uint32_t top = area.scale;
    const int32_t counted = CountPass(
        bitmap, area, false, 0,
        [&](RowSpan& span) {
            rowStart[static_cast<size_t>(span.row - area.rect.top)] = length;
            DispatchDepth(span, [&](const auto* samples) {
                ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                    length = ListLumaRow(samples, span.samplesPerPixel, first, end, top, list.get(), length,
                                         area.pixelCount);
                });
            });
            rowStart[static_cast<size_t>(span.row - area.rect.top) + 1] = length;
        },
        [](const void*) {});
    if (counted != StatusSuccess) return counted;

    EqualizationHistogram histogram(area.deep);
    EqualizationTable table(area.deep);
    TrackedArray<int32_t> change(area.entries);
    if (!histogram.ok() || !table.ok() || !change) return StatusNoMemory;
    for (uint32_t i = 0; i < length; ++i) ++histogram.data()[list[i]];
    BuildEqualizationTable(table.data(), histogram.data(), area.pixelCount, area.scale);
    for (uint32_t v = 0; v < area.entries; ++v) {
        change[v] = static_cast<int32_t>(table.data()[v]) - static_cast<int32_t>(v);
    }
    const LumaMapParams params{change.get(), list.get(), rowStart.get(), static_cast<int32_t>(top), area.rect.top};
    return MapPass(bitmap, area, [&params](RowSpan& span) {
        DispatchDepth(span, [&](auto* samples) { MoveByLumaRow(params, span, samples); });
    });
}

int32_t EqualizeBitmap(BitmapDescriptor* bitmap, uint32_t flags) {
    if (flags == HistoEqualizeBrightness && !IsDeepBitmap(bitmap)) return EqualizeBrightness8(bitmap);
    EqualizeArea area{};
    if (const int32_t status = MeasureArea(bitmap, &area); status != StatusSuccess) return status;
    switch (flags) {
        case HistoEqualizeChannels:
            return EqualizeChannels(bitmap, area);
        case HistoEqualizeLuminance:
            return EqualizeLuminance(bitmap, area);
        default:
            return EqualizeBrightness16(bitmap, area);
    }
}

// ---- Line profile -----------------------------------------------------------------------

// One caller-owned result array: allocated and locked, released again unless
// it is handed out.
class ProfileArray {
  public:
    ProfileArray() = default;
    ProfileArray(const ProfileArray&) = delete;
    ProfileArray& operator=(const ProfileArray&) = delete;
    ~ProfileArray() { Release(); }

    bool Allocate(uint32_t byteCount) {
        handle_ = AllocGlobalMemory(byteCount);
        if (handle_ == nullptr) return false;
        values_ = static_cast<int32_t*>(LockGlobalMemory(handle_));
        return values_ != nullptr;
    }
    int32_t* values() const { return values_; }
    // Stores the array through `out`, which then owns it; a null `out` gets
    // nothing and the array stays here to be released.
    void HandTo(int32_t** out) {
        if (out == nullptr) return;
        *out = values_;
        handle_ = nullptr;
        values_ = nullptr;
    }

  private:
    void Release() {
        if (handle_ == nullptr) return;
        if (values_ != nullptr) UnlockGlobalMemory(handle_);
        FreeGlobalMemory(handle_);
        handle_ = nullptr;
        values_ = nullptr;
    }
    void* handle_ = nullptr;
    int32_t* values_ = nullptr;
};

struct ProfilePoint {
    int32_t column;
    int32_t row;
};

// The walk along the line's longer side: t runs over the columns (across)
// or the rows, and the other coordinate is b + t x m in single precision,
// truncated toward zero. A line with as many rows as columns runs by rows.
class LineWalk {
  public:
    LineWalk(int32_t x1, int32_t y1, int32_t x2, int32_t y2) : x1_(x1), y1_(y1) {
        const int64_t dx = int64_t{x2} - x1;
        const int64_t dy = int64_t{y2} - y1;
        across_ = std::llabs(dx) > std::llabs(dy);
        const int64_t along = across_ ? dx : dy;
        const int64_t other = across_ ? dy : dx;
        count_ = std::llabs(along) + 1;
        step_ = along < 0 ? -1 : 1;
        if (other != 0) {
            slope_ = static_cast<float>(other) / static_cast<float>(along);
            const double start = across_ ? y1 : x1;
            const double from = across_ ? x1 : y1;
            offset_ = static_cast<float>(start - from * static_cast<double>(slope_));
        } else {
            vertical_ = true;
        }
    }
    int64_t count() const { return count_; }
    ProfilePoint At(int64_t i) const {
        const int64_t t = (across_ ? x1_ : y1_) + i * step_;
        const int64_t other =
            vertical_
                ? (across_ ? y1_ : x1_)
                : static_cast<int64_t>(std::trunc(static_cast<double>(offset_) + static_cast<double>(t) * slope_));
        const auto column = static_cast<int32_t>(across_ ? t : other);
        const auto row = static_cast<int32_t>(across_ ? other : t);
        return {column, row};
    }

  private:
    int32_t x1_;
    int32_t y1_;
    bool across_ = false;
    bool vertical_ = false;  // the other coordinate stays (no slope)
    int64_t count_ = 1;
    int64_t step_ = 1;
    float slope_ = 0;
    float offset_ = 0;
};

// How the points of one bitmap are read, worked out once.
struct ProfileReader {
    const BitmapDescriptor* bitmap;
    bool window;             // a bitmap with its own lookup table: raw 16-bit samples
    bool isSigned;           // FlagSignedSamples
    bool twelveBits;         // 12 bits per pixel
    int32_t signShift;       // bits above the sample's high bit in its 16-bit word
    uint16_t defaultSample;  // window-level points outside the bitmap
};

// A deep gray value of GetPixelColor (ExtendedValueFlag set): 12-bit samples
// by bits 4 to 15, signed ones as a signed 16-bit number.
int32_t ExtendedSample(const ProfileReader& r, uint32_t value) {
    const auto bits = static_cast<uint16_t>(value & 0xFFFF);
    if (r.twelveBits) return bits >> kTwelveBitColorShift;
    return r.isSigned ? static_cast<int16_t>(bits) : bits;
}

// A raw window-level sample: signed ones extended from their high bit
// (shifted up to the top of the word, taken as a signed 16-bit number and
// divided back down).
int32_t RawSample(const ProfileReader& r, uint16_t raw) {
    if (!r.isSigned) return raw;
    const auto up = static_cast<int16_t>(static_cast<uint16_t>(raw << r.signShift));
    return up / (1 << r.signShift);
}

int32_t ReadProfilePoint(const ProfileReader& r, ProfilePoint p, int32_t* red, int32_t* green, int32_t* blue) {
    if (r.window) {
        uint16_t raw = r.defaultSample;
        if (p.column >= 0 && p.row >= 0 && p.column < r.bitmap->width && p.row < r.bitmap->height) {
            uint8_t bytes[kRawSampleBytes] = {};
            const int32_t status = GetPixelData(r.bitmap, bytes, p.row, p.column, kRawSampleBytes);
            if (status != StatusSuccess) return status;
            raw = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
        }
        *red = *green = *blue = RawSample(r, raw);
        return StatusSuccess;
    }
    const uint32_t value = GetPixelColor(r.bitmap, p.row, p.column);
    if ((value & ExtendedValueFlag) != 0) {
        *red = *green = *blue = ExtendedSample(r, value);
    } else {
        *red = static_cast<int32_t>(value & 0xFF);
        *green = static_cast<int32_t>((value >> 8) & 0xFF);
        *blue = static_cast<int32_t>((value >> 16) & 0xFF);
    }
    return StatusSuccess;
}

// The window-level default sample: the window's lowest value, its center
// rounded half a step away from zero; its low 16 bits.
uint16_t WindowDefaultSample(double center, double width) {
    const double low = center >= 0 ? center + kHalfStep - width / 2 : center - kHalfStep - width / 2;
    const double limited = std::clamp(std::trunc(low), static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
    return static_cast<uint16_t>(static_cast<int64_t>(limited));
}

int32_t PrepareReader(const BitmapDescriptor* bitmap, ProfileReader* r) {
    r->bitmap = bitmap;
    r->window = bitmap->lookupTable != nullptr;
    r->isSigned = HasSignedSamples(bitmap);
    r->twelveBits = bitmap->bitsPerPixel == 12;
    // A highBit of -1 means the whole sample is significant: 16 bits, or the
    // low 12 of a 12-bit bitmap's word.
    const int32_t highBit = bitmap->highBit >= 0 && bitmap->highBit <= kSampleHighBit ? bitmap->highBit
                            : r->twelveBits                                           ? kTwelveBitHighBit
                                                                                      : kSampleHighBit;
    r->signShift = kSampleHighBit - highBit;
    r->defaultSample = 0;
    if (!r->window) return StatusSuccess;
    double center = 0;
    double width = 0;
    if (const int32_t status = GetLookupTableWindow(bitmap, &center, &width); status != StatusSuccess) return status;
    r->defaultSample = WindowDefaultSample(center, width);
    return StatusSuccess;
}

// Progress after each of n points: 100 / n a point, the remainder spread so
// that the last point reports 100. Percents that do not move are reported
// only while each point adds a whole percent.
class ProfileProgress {
  public:
    explicit ProfileProgress(int64_t n) : n_(n), quotient_(kProfilePercent / n), remainder_(kProfilePercent % n) {
        callback_ = GetStatusCallback(&user_);
    }
    int32_t Start() const { return Report(0); }
    int32_t Step() {
        accumulated_ += remainder_;
        percent_ += quotient_;
        if (accumulated_ >= n_) {
            ++percent_;
            accumulated_ -= n_;
            return Report(percent_);
        }
        return quotient_ != 0 ? Report(percent_) : StatusSuccess;
    }

  private:
    int32_t Report(int64_t percent) const {
        if (callback_ == nullptr) return StatusSuccess;
        return callback_(static_cast<int32_t>(percent), user_);
    }
    PxStatusCallback callback_ = nullptr;
    intptr_t user_ = 0;
    int64_t n_;
    int64_t quotient_;
    int64_t remainder_;
    int64_t percent_ = 0;
    int64_t accumulated_ = 0;
};

int32_t WalkLineProfile(const BitmapDescriptor* bitmap, const LineWalk& walk, int32_t** redValues,
                        int32_t** greenValues, int32_t** blueValues) {
    ProfileReader reader{};
    if (const int32_t status = PrepareReader(bitmap, &reader); status != StatusSuccess) return status;
    const int64_t n = walk.count();
    ProfileProgress progress(n);
    if (progress.Start() != StatusSuccess) return 0;
    // Each array holds n 32-bit values; a line too long for that cannot be allocated.
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(int32_t);
    if (bytes > UINT32_MAX) return StatusNoMemory;
    ProfileArray red, green, blue;
    for (ProfileArray* array : {&red, &green, &blue}) {
        if (!array->Allocate(static_cast<uint32_t>(bytes))) return StatusNoMemory;
    }
    for (int64_t i = 0; i < n; ++i) {
        const int32_t status =
            ReadProfilePoint(reader, walk.At(i), red.values() + i, green.values() + i, blue.values() + i);
        if (status != StatusSuccess) return status;
        if (progress.Step() != StatusSuccess) return 0;
    }
    red.HandTo(redValues);
    green.HandTo(greenValues);
    blue.HandTo(blueValues);
    return StatusSuccess;
}

void FreeProfileValues(int32_t* values) {
    if (values == nullptr) return;
    // LockGlobalMemory hands out the block's own address.
    UnlockGlobalMemory(values);
    FreeGlobalMemory(values);
}

}  // namespace
}  // namespace px

// ---- Exports --------------------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_HistoEqualizeBitmap(BitmapDescriptor* bitmap, uint32_t equalizeFlags) {
    if (const int32_t status = px::CheckCommon(bitmap, {.nullStatus = StatusFailure}); status != StatusSuccess) {
        return status;
    }
    // The flags are checked between the signed-sample preparation and its
    // restoration; a failing restoration then answers its own status.
    const bool isSigned = px::HasSignedSamples(bitmap);
    if (isSigned) {
        if (const int32_t prepared = px::PrepareSignedBitmap(bitmap, 0, 0); prepared != StatusSuccess) {
            return prepared;
        }
    }
    const bool valid = px::IsEqualizeFlag(equalizeFlags);
    const int32_t status = valid ? px::EqualizeBitmap(bitmap, equalizeFlags) : StatusInvalidParameter;
    if (!isSigned) return status;
    const int32_t restored = px::RestoreSignedBitmap(bitmap, 1, 0);
    if (!valid) return restored != StatusSuccess ? restored : StatusInvalidParameter;
    return status != StatusSuccess ? status : restored;
}

PX_API int32_t PX_CALL Px_LineProfile(const BitmapDescriptor* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                      int32_t** redValues, int32_t** greenValues, int32_t** blueValues) {
    if (const int32_t status = px::CheckCommon(bitmap, {.nullStatus = StatusFailure}); status != StatusSuccess) {
        return status;
    }
    return px::WalkLineProfile(bitmap, px::LineWalk(x1, y1, x2, y2), redValues, greenValues, blueValues);
}

PX_API int32_t PX_CALL Px_FreeLineProfile(int32_t* redValues, int32_t* greenValues, int32_t* blueValues) {
    px::FreeProfileValues(redValues);
    px::FreeProfileValues(greenValues);
    px::FreeProfileValues(blueValues);
    return StatusSuccess;
}

}  // extern "C"

// ==== Color swapping, balance and colored gray ====================================================
// Three recombinations of red, green and blue a pixel at a time: swapping or
// rotating the channels, mixing them with caller shares in doubles, and a
// weighted gray tinted per channel. Palette bitmaps through their palette
// with progress a few entries at a time, other bitmaps row by row in the
// region; colored gray works on deep bitmaps as 64-bit color.
// Exports: Px_SwapColors, Px_BalanceColors, Px_ConvertToColoredGray.

namespace px {
namespace {

// ---- Constants ----------------------------------------------------------------------------------

constexpr uint32_t kBalanceRecordSize = 28;
constexpr int32_t kWeightWhole = kPerMille;  // weights and tints in thousandths
constexpr int32_t kTintLimit = kPerMille;
constexpr int32_t kTop8 = 255;
constexpr int32_t kTop16 = 65535;
constexpr int32_t kWorkBits = 64;        // deep bitmaps are colored as this
constexpr int32_t kDeepResultBits = 48;  // and come back as this unless they were 64-bit
constexpr uint32_t kToWorkConversion = 4;
constexpr uint32_t kFromWorkConversion = 20;

enum Channel { kBlue = 0, kGreen = 1, kRed = 2 };  // row order

template <class Sample>
constexpr int32_t TopOf() {
    return sizeof(Sample) == 1 ? kTop8 : kTop16;
}

// ---- The palette path -----------------------------------------------------------------------------

// Progress over n palette entries: 0 first, then after each entry the
// percent moves by q = 100 div n, and by one more whenever the remainders
// r = 100 mod n add up to n; a call is made when it moved. After the last
// entry it stands at 100.
class EntryProgress {
  public:
    explicit EntryProgress(uint32_t count)
        : count_(count), step_(count == 0 ? 0 : 100 / count), remainder_(count == 0 ? 0 : 100 % count) {}
    int32_t Start() const { return ReportProgress(0); }
    int32_t Step() {
        percent_ += step_;
        accumulated_ += remainder_;
        bool moved = step_ != 0;
        if (accumulated_ >= count_) {
            accumulated_ -= count_;
            ++percent_;
            moved = true;
        }
        return moved ? ReportProgress(static_cast<int32_t>(percent_)) : StatusSuccess;
    }

  private:
    uint32_t count_;
    uint32_t step_;
    uint32_t remainder_;
    uint32_t percent_ = 0;
    uint32_t accumulated_ = 0;
};

// Reads the palette with the kernel's conversion settings off, as a
// conversion would find it.
int32_t ReadRecombinedPalette(BitmapDescriptor* bitmap, PxPaletteEntry* entries, uint32_t count) {
    int32_t oldDither = 0;
    int32_t oldPalette = 0;
    if (const int32_t status = GetSetConversionSettings(0, 0, &oldDither, &oldPalette); status != StatusSuccess) {
        return status;
    }
    if (count != 0) ReadBitmapPalette(bitmap, 0, static_cast<int32_t>(count), entries);
    const int32_t read = GetBitmapColors(bitmap, 0, static_cast<int32_t>(count), entries);
    GetSetConversionSettings(oldDither, oldPalette, nullptr, nullptr);
    return read == static_cast<int32_t>(count) ? StatusSuccess : StatusFailure;
}

// Every entry through the 8-bit form of `pixel`, with progress; nothing is
// written back when the callback stops it.
template <class Pixel>
int32_t RecombinePalette(BitmapDescriptor* bitmap, const Pixel& pixel) {
    const uint32_t count = bitmap->colorCount;
    TrackedArray<PxPaletteEntry> entries(count);
    if (!entries) return StatusNoMemory;
    if (const int32_t status = ReadRecombinedPalette(bitmap, entries.get(), count); status != StatusSuccess) {
        return status;
    }
    EntryProgress progress(count);
    if (const int32_t status = progress.Start(); status != StatusSuccess) return status;
    for (uint32_t i = 0; i < count; ++i) {
        PxPaletteEntry& entry = entries[i];
        const auto c = pixel(entry.blue, entry.green, entry.red);
        entry.blue = static_cast<uint8_t>(c.blue);
        entry.green = static_cast<uint8_t>(c.green);
        entry.red = static_cast<uint8_t>(c.red);
        if (const int32_t status = progress.Step(); status != StatusSuccess) return status;
    }
    if (PutBitmapColors(bitmap, 0, static_cast<int32_t>(count), entries.get()) == 0) return StatusFailure;
    return StatusSuccess;
}

// Other bitmaps: the rows of the region's bounds, written inside the
// region, split over the worker threads, no progress.
RowLoopOptions RecombineRowOptions() {
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    return options;
}

// ---- Swapping ---------------------------------------------------------------------------------------

// For each output channel in row order, the input channel it takes.
struct SwapOrder {
    uint32_t flag;
    uint8_t from[3];
};

constexpr SwapOrder kSwapOrders[] = {{SwapColorsGreenRedBlue, {kBlue, kRed, kGreen}},
                                     {SwapColorsBlueGreenRed, {kRed, kGreen, kBlue}},
                                     {SwapColorsRedBlueGreen, {kGreen, kBlue, kRed}},
                                     {SwapColorsBlueRedGreen, {kGreen, kRed, kBlue}},
                                     {SwapColorsGreenBlueRed, {kRed, kBlue, kGreen}}};

const SwapOrder* FindSwapOrder(uint32_t swapFlags) {
    for (const SwapOrder& order : kSwapOrders) {
        if ((swapFlags & order.flag) != 0) return &order;
    }
    return nullptr;
}

struct SwapPixels {
    SwapOrder order;
    template <class Sample>
    BgrSamples<Sample> operator()(Sample blue, Sample green, Sample red) const {
        const Sample in[3] = {blue, green, red};
        return {in[order.from[kBlue]], in[order.from[kGreen]], in[order.from[kRed]]};
    }
};

// ---- Balance ----------------------------------------------------------------------------------------

// shares[out][in]: the share of input channel `in` that output `out`
// receives, both in row order.
struct BalanceShares {
    double shares[3][3];
};

// A finite share of 0 or more; a negative, infinite or NaN one is refused.
bool IsShare(double share) { return share >= 0 && std::isfinite(share); }

int32_t CheckBalanceRecords(const ColorBalance* red, const ColorBalance* green, const ColorBalance* blue) {
    for (const ColorBalance* record : {red, green, blue}) {
        if (const int32_t status = CheckRecordSize(record, kBalanceRecordSize); status != StatusSuccess) {
            return status;
        }
    }
    return StatusSuccess;
}

int32_t CheckBalanceShares(const ColorBalance* red, const ColorBalance* green, const ColorBalance* blue) {
    for (const ColorBalance* record : {red, green, blue}) {
        if (!IsShare(record->toRed) || !IsShare(record->toGreen) || !IsShare(record->toBlue)) {
            return StatusInvalidParameter;
        }
    }
    return StatusSuccess;
}

BalanceShares SharesOf(const ColorBalance& red, const ColorBalance& green, const ColorBalance& blue) {
    BalanceShares s{};
    const ColorBalance* inputs[3] = {&blue, &green, &red};
    for (int32_t in = 0; in < 3; ++in) {
        s.shares[kBlue][in] = inputs[in]->toBlue;
        s.shares[kGreen][in] = inputs[in]->toGreen;
        s.shares[kRed][in] = inputs[in]->toRed;
    }
    return s;
}

// A sum of products of samples and finite shares of 0 or more: at least 0,
// perhaps infinite; truncated and limited to the top value.
template <int32_t kTop>
int32_t LimitShareSum(double sum) {
    return sum >= kTop ? kTop : static_cast<int32_t>(sum);
}

// R x share + G x share + B x share in this order, as doubles: the 8-bit rows
// take the same products from per-call tables, so they add the same doubles.
template <int32_t kTop>
int32_t BalanceChannel(const double* shares, int32_t blue, int32_t green, int32_t red) {
    return LimitShareSum<kTop>(red * shares[kRed] + green * shares[kGreen] + blue * shares[kBlue]);
}

struct BalanceTables8 {
    double term[3][3][256];  // [out][in][v] = v x share
};

void BuildBalanceTables8(const BalanceShares& s, BalanceTables8& t) {
    for (int32_t out = 0; out < 3; ++out) {
        for (int32_t in = 0; in < 3; ++in) {
            for (int32_t v = 0; v < 256; ++v) t.term[out][in][v] = v * s.shares[out][in];
        }
    }
}

struct BalancePixels {
    BalanceShares shares;
    const BalanceTables8* tables;  // null on the palette path and for 16-bit rows

    BgrSamples<uint8_t> operator()(uint8_t blue, uint8_t green, uint8_t red) const {
        const auto mix = [&](Channel out) -> uint8_t {
            if (tables == nullptr)
                return static_cast<uint8_t>(BalanceChannel<kTop8>(shares.shares[out], blue, green, red));
            const auto& term = tables->term[out];
            return static_cast<uint8_t>(
                LimitShareSum<kTop8>(term[kRed][red] + term[kGreen][green] + term[kBlue][blue]));
        };
        return {mix(kBlue), mix(kGreen), mix(kRed)};
    }
    BgrSamples<uint16_t> operator()(uint16_t blue, uint16_t green, uint16_t red) const {
        const auto mix = [&](Channel out) {
            return static_cast<uint16_t>(BalanceChannel<kTop16>(shares.shares[out], blue, green, red));
        };
        return {mix(kBlue), mix(kGreen), mix(kRed)};
    }
};

// ---- Colored gray -----------------------------------------------------------------------------------

struct GrayWeights {
    int32_t weight[3];  // row order, thousandths
    int32_t tint[3];    // row order, thousandths
};

int32_t CheckGrayWeights(const GrayWeights& w) {
    int32_t sum = 0;
    for (int32_t c = 0; c < 3; ++c) {
        if (CheckRange(w.weight[c], 0, kWeightWhole) != StatusSuccess) return StatusInvalidParameter;
        if (CheckRange(w.tint[c], -kTintLimit, kTintLimit) != StatusSuccess) return StatusInvalidParameter;
        sum += w.weight[c];
    }
    return sum > kWeightWhole ? StatusInvalidParameter : StatusSuccess;
}

// (R wr + G wg + B wb) div 1000: at most the top value, as the weights sum
// to at most 1000; at most 65535000, within 32 bits.
inline uint32_t WeightedGray(const GrayWeights& w, uint32_t blue, uint32_t green, uint32_t red) {
    return (red * static_cast<uint32_t>(w.weight[kRed]) + green * static_cast<uint32_t>(w.weight[kGreen]) +
            blue * static_cast<uint32_t>(w.weight[kBlue])) /
           kWeightWhole;
}

// Palette entries: trunc(gray x (1 + tint / 1000)) in doubles.
struct ColoredGrayEntries {
    GrayWeights weights;
    BgrSamples<uint8_t> operator()(uint8_t blue, uint8_t green, uint8_t red) const {
        const double gray = WeightedGray(weights, blue, green, red);
        const auto tinted = [&](Channel c) {
            const double value = gray * (1 + weights.tint[c] / static_cast<double>(kWeightWhole));
            return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(value), 0, kTop8));
        };
        return {tinted(kBlue), tinted(kGreen), tinted(kRed)};
    }
};

// Rows: per channel a table over every gray level of g + (g x tint) div
// 1000, limited to the top value.
template <class Sample>
void BuildTintTable(int32_t tint, Sample* table) {
    constexpr int32_t kTop = TopOf<Sample>();
    for (int32_t g = 0; g <= kTop; ++g) {
        table[g] = static_cast<Sample>(std::clamp(g + g * tint / kWeightWhole, 0, kTop));
    }
}

template <class Sample>
struct TintTables {
    Sample table[3][TopOf<Sample>() + 1];  // row order
};

// The rows of one call: each pixel's gray through the three tint tables, in
// one pass. (Writing the gray first and mapping the row with the SIMD
// three-table kernel afterwards was slower: two passes over the row.)
template <class Sample>
void ColoredGrayRow(const GrayWeights& w, const TintTables<Sample>& t, Sample* samples, int32_t samplesPerPixel,
                    int32_t first, int32_t end) {
    for (int32_t x = first; x < end; ++x) {
        Sample* at = samples + static_cast<size_t>(x) * samplesPerPixel;
        const uint32_t gray = WeightedGray(w, at[kBlue], at[kGreen], at[kRed]);
        at[kBlue] = t.table[kBlue][gray];
        at[kGreen] = t.table[kGreen][gray];
        at[kRed] = t.table[kRed][gray];
    }
}

int32_t ColoredGrayRows(BitmapDescriptor* bitmap, const GrayWeights& w) {
    TrackedArray<TintTables<uint8_t>> tables8;
    TrackedArray<TintTables<uint16_t>> tables16;
    const auto setup = [&](const RowFormat& format) {
        if (format.samplesPerPixel < 3) return static_cast<int32_t>(StatusInvalidBitmapKind);
        const auto build = [&w](auto& tables) {
            tables = std::remove_reference_t<decltype(tables)>(1);
            if (!tables) return static_cast<int32_t>(StatusNoMemory);
            for (int32_t c = 0; c < 3; ++c) BuildTintTable(w.tint[c], tables[0].table[c]);
            return static_cast<int32_t>(StatusSuccess);
        };
        return format.bitsPerSample == 16 ? build(tables16) : build(tables8);
    };
    RowLoopOptions options = RecombineRowOptions();
    options.keepsToRuns = true;  // the kernels change only the columns they are handed
    return RunRowLoop(bitmap, options, setup, [&](RowSpan& span) {
        ForEachColumnRange(span, [&](int32_t first, int32_t end) {
            if (span.bitsPerSample == 16) {
                ColoredGrayRow(w, tables16[0], span.As<uint16_t>(), span.samplesPerPixel, first, end);
            } else {
                ColoredGrayRow(w, tables8[0], span.As<uint8_t>(), span.samplesPerPixel, first, end);
            }
        });
    });
}

// In-place depth conversion with the kernel's conversion settings off.
int32_t ConvertDepthPlain(BitmapDescriptor* bitmap, int32_t bitsPerPixel, uint32_t conversion) {
    int32_t oldDither = 0;
    int32_t oldPalette = 0;
    if (const int32_t status = GetSetConversionSettings(0, 0, &oldDither, &oldPalette); status != StatusSuccess) {
        return status;
    }
    const int32_t status =
        ConvertBitmapDepth(bitmap, bitmap, PX_BITMAP_RECORD_SIZE, bitsPerPixel, conversion, 0, 0, 0, 0, 0);
    GetSetConversionSettings(oldDither, oldPalette, nullptr, nullptr);
    return status;
}

bool ColorsAsWorkBitmap(const BitmapDescriptor* bitmap) {
    const int32_t bits = bitmap->bitsPerPixel;
    return bits == 48 || bits == 64 || ((bits == 12 || bits == 16) && IsGrayscaleBitmap(bitmap) != 0);
}

// Deep bitmaps as 64-bit color and back. The conversion back is made after
// a failure too, so that the bitmap keeps the depth it will have.
int32_t ColoredGrayDeep(BitmapDescriptor* bitmap, const GrayWeights& w) {
    const bool wide = bitmap->bitsPerPixel == kWorkBits;
    if (!wide) {
        if (const int32_t status = ConvertDepthPlain(bitmap, kWorkBits, kToWorkConversion); status != StatusSuccess) {
            return status;
        }
    }
    const int32_t status = ColoredGrayRows(bitmap, w);
    const int32_t back = ConvertDepthPlain(bitmap, wide ? kWorkBits : kDeepResultBits, kFromWorkConversion);
    return status != StatusSuccess ? status : back;
}

int32_t ColoredGrayPalette(BitmapDescriptor* bitmap, const GrayWeights& w) {
    const int32_t status = RecombinePalette(bitmap, ColoredGrayEntries{w});
    if (status == StatusSuccess && bitmap->order == OrderGray) bitmap->order = OrderBgr;
    return status;
}

}  // namespace
}  // namespace px

// ---- Exports ----------------------------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_SwapColors(BitmapDescriptor* bitmap, uint32_t swapFlags) {
    if (const int32_t status = px::CheckCommon(bitmap, {.nullStatus = StatusFailure}); status != StatusSuccess) {
        return status;
    }
    if (IsGrayscaleBitmap(bitmap) != 0) {
        px::CompleteOperation();
        return StatusSuccess;
    }
    const px::SwapOrder* order = px::FindSwapOrder(swapFlags);
    if (order == nullptr) return StatusInvalidParameter;
    const px::SwapPixels pixels{*order};
    if (px::IsPaletteBitmap(bitmap)) return px::RecombinePalette(bitmap, pixels);
    return px::RunColorRows(bitmap, px::RecombineRowOptions(), pixels);
}

PX_API int32_t PX_CALL Px_BalanceColors(BitmapDescriptor* bitmap, const ColorBalance* redBalance,
                                        const ColorBalance* greenBalance, const ColorBalance* blueBalance) {
    if (const int32_t status = px::CheckCommon(bitmap, {.nullStatus = StatusFailure}); status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = px::CheckBalanceRecords(redBalance, greenBalance, blueBalance);
        status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = px::CheckNotGray(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckBalanceShares(redBalance, greenBalance, blueBalance); status != StatusSuccess) {
        return status;
    }
    const px::BalanceShares shares = px::SharesOf(*redBalance, *greenBalance, *blueBalance);
    if (px::IsPaletteBitmap(bitmap)) return px::RecombinePalette(bitmap, px::BalancePixels{shares, nullptr});

    px::TrackedArray<px::BalanceTables8> tables;
    px::BalancePixels pixels{shares, nullptr};
    const auto setup = [&](const px::RowFormat& format) {
        if (format.bitsPerSample == 16) return static_cast<int32_t>(StatusSuccess);
        tables = px::TrackedArray<px::BalanceTables8>(1);
        if (!tables) return static_cast<int32_t>(StatusNoMemory);
        px::BuildBalanceTables8(shares, tables[0]);
        pixels.tables = tables.get();
        return static_cast<int32_t>(StatusSuccess);
    };
    return px::RunColorRows(bitmap, px::RecombineRowOptions(), setup, pixels);
}

PX_API int32_t PX_CALL Px_ConvertToColoredGray(BitmapDescriptor* bitmap, int32_t redWeight, int32_t greenWeight,
                                               int32_t blueWeight, int32_t redTint, int32_t greenTint,
                                               int32_t blueTint) {
    if (const int32_t status = px::CheckCommon(bitmap, {.nullStatus = StatusFailure}); status != StatusSuccess) {
        return status;
    }
    const px::GrayWeights weights{{blueWeight, greenWeight, redWeight}, {blueTint, greenTint, redTint}};
    if (const int32_t status = px::CheckGrayWeights(weights); status != StatusSuccess) return status;
    if (px::IsPaletteBitmap(bitmap)) return px::ColoredGrayPalette(bitmap, weights);
    if (px::ColorsAsWorkBitmap(bitmap)) return px::ColoredGrayDeep(bitmap, weights);
    return px::ColoredGrayRows(bitmap, weights);
}

}  // extern "C"
