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
