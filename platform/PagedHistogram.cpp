// The extremes of the sliding-window histograms and their searches.
#include "platform/PagedHistogram.h"

#include <cstring>

namespace px {
namespace {

// The re-search shared by both forms: the entering best when it reaches the
// old extreme (or nothing was counted before), the old extreme while it is
// still counted, else a search from the old extreme toward the other end. The
// entering sample is counted, so the search stops at it at the latest.
template <class Histogram, class Search>
int32_t Research(const Histogram& histogram, int32_t oldExtreme, int32_t entering, bool oldLeft, bool higher,
                 Search&& searchFrom) {
    if (entering != kNothingEntered) {
        if (oldExtreme < 0 || (higher ? entering >= oldExtreme : entering <= oldExtreme)) return entering;
    }
    if (oldExtreme < 0) return searchFrom(higher ? static_cast<int32_t>(Histogram::kValues) - 1 : 0);
    if (!oldLeft || histogram.Count(static_cast<uint32_t>(oldExtreme)) != 0) return oldExtreme;
    const int32_t next = higher ? oldExtreme - 1 : oldExtreme + 1;
    if (next < 0 || next >= static_cast<int32_t>(Histogram::kValues)) return -1;
    return searchFrom(next);
}

}  // namespace

// ---- 8-bit ----------------------------------------------------------------------

void ByteHistogram::Clear() { std::memset(counts_, 0, kEntries * sizeof(uint32_t)); }

int32_t ByteHistogram::HighestFrom(int32_t from) const {
    for (int32_t v = from; v >= 0; --v) {
        if (counts_[v] != 0) return v;
    }
    return -1;
}

int32_t ByteHistogram::LowestFrom(int32_t from) const {
    for (int32_t v = from; v < static_cast<int32_t>(kValues); ++v) {
        if (counts_[v] != 0) return v;
    }
    return -1;
}

int32_t ByteHistogram::ResearchHighest(int32_t oldHighest, int32_t entering, bool oldLeft) const {
    return Research(*this, oldHighest, entering, oldLeft, true, [this](int32_t from) { return HighestFrom(from); });
}

int32_t ByteHistogram::ResearchLowest(int32_t oldLowest, int32_t entering, bool oldLeft) const {
    return Research(*this, oldLowest, entering, oldLeft, false, [this](int32_t from) { return LowestFrom(from); });
}

// ---- 16-bit, paged ------------------------------------------------------------------

void PagedHistogram::Clear() { std::memset(pages_, 0, kEntries * sizeof(uint32_t)); }

// The rest of the starting page, then whole pages by their totals, then the
// first page that holds anything value by value.
int32_t PagedHistogram::HighestFrom(int32_t from) const {
    int32_t page = from >> 8;
    int32_t start = from & 0xFF;
    for (; page >= 0; --page, start = kPageValues - 1) {
        const uint32_t* counts = pages_ + page * kPageStride;
        if (counts[kPageValues] == 0) continue;
        for (int32_t v = start; v >= 0; --v) {
            if (counts[v] != 0) return page * static_cast<int32_t>(kPageValues) + v;
        }
    }
    return -1;
}

int32_t PagedHistogram::LowestFrom(int32_t from) const {
    int32_t page = from >> 8;
    int32_t start = from & 0xFF;
    for (; page < static_cast<int32_t>(kPages); ++page, start = 0) {
        const uint32_t* counts = pages_ + page * kPageStride;
        if (counts[kPageValues] == 0) continue;
        for (int32_t v = start; v < static_cast<int32_t>(kPageValues); ++v) {
            if (counts[v] != 0) return page * static_cast<int32_t>(kPageValues) + v;
        }
    }
    return -1;
}

int32_t PagedHistogram::ResearchHighest(int32_t oldHighest, int32_t entering, bool oldLeft) const {
    return Research(*this, oldHighest, entering, oldLeft, true, [this](int32_t from) { return HighestFrom(from); });
}

int32_t PagedHistogram::ResearchLowest(int32_t oldLowest, int32_t entering, bool oldLeft) const {
    return Research(*this, oldLowest, entering, oldLeft, false, [this](int32_t from) { return LowestFrom(from); });
}

}  // namespace px
