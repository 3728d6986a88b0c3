// Region storage shared by the platform sources.
#pragma once

#include <cstdint>

#include "pxcolor_types.h"

struct PxRegion {
    PxRect bounds;  // bounding rectangle, display coordinates
    uint32_t area;  // pixels inside
    int32_t width;  // of the bitmap the region was made for
    int32_t height;
    uint8_t* mask;  // width x height, nonzero inside; null when the region is `bounds`
};

namespace px {

// Runs of display row `row` inside the region (or the whole row without one)
// as pairs (first, end) into `runs`, which holds width + 2 entries. Answers
// the number of entries.
int32_t RegionRowRuns(const BitmapDescriptor& bitmap, int32_t row, int32_t* runs);
// Entries a run list of one row of this bitmap may need.
uint32_t RunBufferEntries(int32_t width);

PxRegion* CloneRegion(const PxRegion* region);  // null on failure or for null
void DestroyRegion(PxRegion* region);

}  // namespace px
