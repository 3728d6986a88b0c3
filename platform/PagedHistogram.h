// Histograms of a sliding window of samples, for the neighbourhood
// operations: 256 counts for 8-bit samples, and for 16-bit samples 256 pages
// of 257 counts (the 256 values that share a high byte, then the page's
// total), so that a search for the highest or lowest value skips whole empty
// pages. Both keep the window's extremes incrementally: after a slide the new
// extreme is the best entering sample when it reaches the old one, the old one
// while it is still counted, and only otherwise the result of a search from
// the old extreme toward the other end. The counts live in the caller's
// memory (kEntries 32-bit counts, zeroed with Clear before the first use).
// Internal to the library (namespace px); nothing here knows the record.
#pragma once

#include <algorithm>
#include <cstdint>

namespace px {

// The entering value of a slide in which no sample entered.
constexpr int32_t kNothingEntered = -1;

// 256 counts of 8-bit values.
class ByteHistogram {
  public:
    static constexpr int32_t kValues = 256;
    static constexpr uint32_t kEntries = 256;

    explicit ByteHistogram(uint32_t* counts) : counts_(counts) {}

    void Clear();
    void Add(uint32_t value, uint32_t weight = 1) { counts_[value] += weight; }
    void Remove(uint32_t value, uint32_t weight = 1) { counts_[value] -= weight; }
    uint32_t Count(uint32_t value) const { return counts_[value]; }

    // The highest and lowest counted values; -1 when nothing is counted.
    int32_t Highest() const { return HighestFrom(kValues - 1); }
    int32_t Lowest() const { return LowestFrom(0); }

    // The extreme after a slide that is already counted: the old extreme
    // before it (-1 when nothing was counted), `entering` the highest
    // (lowest) sample that entered or kNothingEntered, `oldLeft` whether a
    // sample equal to the old extreme left. The entering sample is counted,
    // so a search stops at it at the latest. -1 when nothing is counted any
    // more.
    int32_t ResearchHighest(int32_t oldHighest, int32_t entering, bool oldLeft) const {
        if (entering != kNothingEntered && entering >= oldHighest) return entering;
        if (oldHighest >= 0 && (!oldLeft || counts_[oldHighest] != 0)) return oldHighest;
        return HighestFrom(oldHighest < 0 ? kValues - 1 : oldHighest - 1);
    }
    int32_t ResearchLowest(int32_t oldLowest, int32_t entering, bool oldLeft) const {
        if (entering != kNothingEntered && (oldLowest < 0 || entering <= oldLowest)) return entering;
        if (oldLowest >= 0 && (!oldLeft || counts_[oldLowest] != 0)) return oldLowest;
        return oldLowest == kValues - 1 ? -1 : LowestFrom(oldLowest < 0 ? 0 : oldLowest + 1);
    }

  private:
    int32_t HighestFrom(int32_t from) const;  // highest counted value at or below `from`, -1 when none
    int32_t LowestFrom(int32_t from) const;   // lowest counted value at or above `from`, -1 when none

    uint32_t* counts_;
};

// 256 pages of 257 counts of 16-bit values.
class PagedHistogram {
  public:
    static constexpr int32_t kValues = 65536;
    static constexpr uint32_t kPageValues = 256;
    static constexpr uint32_t kPageStride = kPageValues + 1;  // the counts, then the page's total
    static constexpr uint32_t kPages = kValues / kPageValues;
    static constexpr uint32_t kEntries = kPages * kPageStride;

    explicit PagedHistogram(uint32_t* pages) : pages_(pages) {}

    void Clear();
    void Add(uint32_t value, uint32_t weight = 1) {
        uint32_t* page = pages_ + (value >> 8) * kPageStride;
        page[value & 0xFF] += weight;
        page[kPageValues] += weight;
    }
    void Remove(uint32_t value, uint32_t weight = 1) {
        uint32_t* page = pages_ + (value >> 8) * kPageStride;
        page[value & 0xFF] -= weight;
        page[kPageValues] -= weight;
    }
    uint32_t Count(uint32_t value) const { return pages_[(value >> 8) * kPageStride + (value & 0xFF)]; }
    uint32_t PageTotal(uint32_t page) const { return pages_[page * kPageStride + kPageValues]; }

    int32_t Highest() const { return HighestFrom(kValues - 1); }
    int32_t Lowest() const { return LowestFrom(0); }
    int32_t ResearchHighest(int32_t oldHighest, int32_t entering, bool oldLeft) const {
        if (entering != kNothingEntered && entering >= oldHighest) return entering;
        if (oldHighest >= 0 && (!oldLeft || Count(static_cast<uint32_t>(oldHighest)) != 0)) return oldHighest;
        return HighestFrom(oldHighest < 0 ? kValues - 1 : oldHighest - 1);
    }
    int32_t ResearchLowest(int32_t oldLowest, int32_t entering, bool oldLeft) const {
        if (entering != kNothingEntered && (oldLowest < 0 || entering <= oldLowest)) return entering;
        if (oldLowest >= 0 && (!oldLeft || Count(static_cast<uint32_t>(oldLowest)) != 0)) return oldLowest;
        return oldLowest == kValues - 1 ? -1 : LowestFrom(oldLowest < 0 ? 0 : oldLowest + 1);
    }

  private:
    int32_t HighestFrom(int32_t from) const;
    int32_t LowestFrom(int32_t from) const;

    uint32_t* pages_;
};

// ---- Windows of rows ------------------------------------------------------------

// One channel of a window of rows: `rowCount` rows of `samplesPerPixel`
// samples a pixel, `width` pixels each. Columns outside 0 to width - 1 stand
// for the edge column they replicate.
template <class Sample>
struct WindowRows {
    const Sample* const* rows;
    int32_t rowCount;
    int32_t samplesPerPixel;
    int32_t channel;
    int32_t width;
};

namespace detail {

// Counts (or uncounts) the window's columns first to first + columns - 1 of
// every row, each clamped one as its edge column: the edge columns carry the
// weight of the columns they stand for. Answers the sum of the samples.
template <bool kRemove, class Histogram, class Sample>
uint64_t CountWindow(Histogram& histogram, const WindowRows<Sample>& window, int64_t first, int64_t columns) {
    const int64_t last = first + columns - 1;
    const int64_t lastColumn = window.width - 1;
    const int64_t begin = std::clamp<int64_t>(first, 0, lastColumn);
    const int64_t end = std::clamp<int64_t>(last, 0, lastColumn);
    // Column 0 stands for every window column left of it, the last column
    // for every one right of it.
    const auto weightOf = [&](int64_t x) {
        const int64_t from = x == 0 ? first : x;
        const int64_t to = x == lastColumn ? last : x;
        return static_cast<uint32_t>(std::min(to, last) - std::max(from, first) + 1);
    };
    const uint32_t beginWeight = weightOf(begin);
    const uint32_t endWeight = weightOf(end);
    uint64_t sum = 0;
    for (int32_t k = 0; k < window.rowCount; ++k) {
        const Sample* row = window.rows[k] + window.channel;
        for (int64_t x = begin; x <= end; ++x) {
            const uint32_t weight = x == begin ? beginWeight : x == end ? endWeight : 1;
            const uint32_t value = row[x * window.samplesPerPixel];
            if constexpr (kRemove) {
                histogram.Remove(value, weight);
            } else {
                histogram.Add(value, weight);
            }
            sum += static_cast<uint64_t>(value) * weight;
        }
    }
    return sum;
}

}  // namespace detail

// Counts the samples of the window's columns first to first + columns - 1
// (each column of every row; columns outside the row as the edge column they
// replicate). Answers their sum.
template <class Histogram, class Sample>
uint64_t AddWindow(Histogram& histogram, const WindowRows<Sample>& window, int64_t first, int64_t columns) {
    return detail::CountWindow<false>(histogram, window, first, columns);
}

// Takes the same samples out again: a histogram holding only that window is
// empty afterwards.
template <class Histogram, class Sample>
uint64_t RemoveWindow(Histogram& histogram, const WindowRows<Sample>& window, int64_t first, int64_t columns) {
    return detail::CountWindow<true>(histogram, window, first, columns);
}

// What a sliding window keeps beside its histogram: its extremes and the sum
// of its samples (64 bits: exact for any window of 32-bit counts).
struct WindowStatistics {
    int32_t lowest = -1;
    int32_t highest = -1;
    uint64_t sum = 0;
};

// Counts the window's columns first to first + columns - 1 into an empty
// histogram and answers their statistics.
template <class Histogram, class Sample>
WindowStatistics StartWindow(Histogram& histogram, const WindowRows<Sample>& window, int64_t first, int64_t columns) {
    WindowStatistics statistics;
    statistics.sum = AddWindow(histogram, window, first, columns);
    statistics.lowest = histogram.Lowest();
    statistics.highest = histogram.Highest();
    return statistics;
}

// Moves the window (holding columns first to first + columns - 1, already
// counted in `histogram` and `state`) one column to the right: for every row
// the sample of column `first` leaves and that of first + columns enters,
// replicated at the edges; then the extremes are found again where the old
// one left and nothing reached it. Rows whose leaving and entering samples
// are equal change nothing.
template <class Histogram, class Sample>
[[gnu::always_inline]] inline void SlideWindowRight(Histogram& histogram, WindowStatistics& state,
                                                    const WindowRows<Sample>& window, int64_t first, int64_t columns) {
    const int64_t lastColumn = window.width - 1;
    const int64_t leaving = std::clamp<int64_t>(first, 0, lastColumn) * window.samplesPerPixel + window.channel;
    const int64_t entering =
        std::clamp<int64_t>(first + columns, 0, lastColumn) * window.samplesPerPixel + window.channel;
    if (leaving == entering) return;
    int32_t highestIn = kNothingEntered;
    int32_t lowestIn = kNothingEntered;
    bool highestLeft = false;
    bool lowestLeft = false;
    int64_t change = 0;
    for (int32_t k = 0; k < window.rowCount; ++k) {
        const Sample* row = window.rows[k];
        const int32_t out = row[leaving];
        const int32_t in = row[entering];
        if (out == in) continue;
        histogram.Remove(static_cast<uint32_t>(out));
        histogram.Add(static_cast<uint32_t>(in));
        change += in - out;
        highestLeft = highestLeft || out == state.highest;
        lowestLeft = lowestLeft || out == state.lowest;
        highestIn = std::max(highestIn, in);
        lowestIn = lowestIn == kNothingEntered ? in : std::min(lowestIn, in);
    }
    state.sum = static_cast<uint64_t>(static_cast<int64_t>(state.sum) + change);
    state.highest = histogram.ResearchHighest(state.highest, highestIn, highestLeft);
    state.lowest = histogram.ResearchLowest(state.lowest, lowestIn, lowestLeft);
}

}  // namespace px
