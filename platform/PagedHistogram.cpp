// The extremes of the sliding-window histograms and their searches.
#include "platform/PagedHistogram.h"

#include <cstring>

namespace px {

// ---- 8-bit ----------------------------------------------------------------------

void ByteHistogram::Clear() { std::memset(counts_, 0, kEntries * sizeof(uint32_t)); }

int32_t ByteHistogram::HighestFrom(int32_t from) const {
    for (int32_t v = from; v >= 0; --v) {
        if (counts_[v] != 0) return v;
    }
    return -1;
}

int32_t ByteHistogram::LowestFrom(int32_t from) const {
    for (int32_t v = from; v < kValues; ++v) {
        if (counts_[v] != 0) return v;
    }
    return -1;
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

}  // namespace px
