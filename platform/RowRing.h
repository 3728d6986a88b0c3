// The ring of N source rows the neighbourhood operations walk: each source
// row is read once, and each output row sees the N rows around it in order.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/Platform.h"

namespace px {

// Rows top to bottom - 1 of a bitmap `height` rows high, each from the n rows
// around it (h = (n - 1) / 2 above it). Source rows are read once each, in
// order, by read(slot, row) into the next of the n ring slots (a reader may
// point the slot elsewhere), from row top - h on: rows above the bitmap are
// read as row 0, rows below it as its last row. Once the ring holds the first
// neighbourhood, each further row read completes the next one: `window` then
// holds its rows top to bottom (window[h] is row y) and produce(y) makes row
// y. The first status other than success from either ends the walk.
template <class Read, class Produce>
int32_t WalkRowRing(int32_t top, int32_t bottom, int32_t height, int32_t n, void** slots, void** window, Read&& read,
                    Produce&& produce) {
    const int32_t half = (n - 1) / 2;
    int64_t virtualRow = static_cast<int64_t>(top) - half;
    int32_t physicalRow = static_cast<int32_t>(std::max<int64_t>(virtualRow, 0));
    int32_t rowsRead = -half;
    int32_t slot = 0;  // the next slot to fill: the oldest row once the ring is full
    for (int32_t y = top; y < bottom; ++y) {
        do {
            if (const int32_t status = read(slots[slot], physicalRow); status != StatusSuccess) return status;
            slot = slot + 1 == n ? 0 : slot + 1;
            ++rowsRead;
            if (virtualRow >= 0 && virtualRow < height - 1) ++physicalRow;
            ++virtualRow;
        } while (rowsRead < n / 2 + 1);
        // The oldest row comes first: window[k] is row y - h + k.
        OrderRowWindow(slots, window, n, (slot + n / 2) % n);
        if (const int32_t status = produce(y); status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

}  // namespace px
