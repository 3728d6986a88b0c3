// Lookup tables of the tone family that more than one operation builds: the
// contrast table (also the first stage of the contrast-brightness-intensity
// table) and the two tables drawn over a histogram's occupied range, defined
// in Common/Lut_clr.cpp; and palettes mapped through such tables. Tables have
// entryCount entries, a power of two; entry i is the new value of sample
// value i.
#pragma once

#include <cstdint>

#include "platform/ColorRows.h"

namespace px {

// Fills the contrast table for change (nonzero, -1000 to 1000): above 0 the
// values below the lower cut become 0, those from the upper cut the top, the
// rest a line between; below 0 the whole range is squeezed between the cuts.
void BuildContrastTable(uint32_t* table, uint32_t entryCount, int32_t change);

// The lowest and highest counted sample value of a histogram; low > high when
// nothing was counted.
struct OccupiedRange {
    uint32_t low;
    uint32_t high;
};
OccupiedRange FindOccupiedRange(const uint32_t* histogram, uint32_t entryCount);

// Fill `table` from an occupied range. They answer false, and leave the table
// alone, when there is nothing to stretch: a range of one value, or no value
// at all.
bool BuildStretchTable(OccupiedRange range, uint32_t entryCount, uint32_t* table);
bool BuildHistoContrastTable(OccupiedRange range, uint32_t entryCount, int32_t change, uint32_t* table);

// Palette entries through one table per channel (the same table for all
// three where they share one): each component takes the low byte of its
// entry. The 8-bit color pixel function of TransformPaletteColors.
struct PaletteThroughTables {
    const uint32_t* blue;
    const uint32_t* green;
    const uint32_t* red;

    BgrSamples<uint8_t> operator()(uint8_t b, uint8_t g, uint8_t r) const {
        const auto low = [](uint32_t entry) { return static_cast<uint8_t>(entry & 0xFF); };
        return {low(blue[b]), low(green[g]), low(red[r])};
    }
};

}  // namespace px
