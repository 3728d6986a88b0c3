// Histogram equalization as global and local equalization share it: the
// flags, the per-depth histograms and tables, and the table builders. The
// floating-point builder and the row-based variants are in Common/Colr_n.cpp;
// the 8-bit brightness pass, which goes through the utility library's
// histogram and table services, with its integer table is at the end of
// Common/Lut_clr.cpp.
#pragma once

#include <array>
#include <cstdint>

#include "platform/RowLoop.h"
#include "pxcolor_equalize.h"

namespace px {

// ---- Flags and scales -----------------------------------------------------------

// Exactly one of HistoEqualizeChannels, HistoEqualizeLuminance and
// HistoEqualizeBrightness.
inline bool IsEqualizeFlag(uint32_t flags) {
    return flags == HistoEqualizeChannels || flags == HistoEqualizeLuminance || flags == HistoEqualizeBrightness;
}

// Tables and histograms have one entry per sample value; a table entry is at
// most the scale, the top sample value.
constexpr uint32_t kEqualizeEntries8 = 256;
constexpr uint32_t kEqualizeEntries16 = 65536;
constexpr uint32_t kEqualizeScale8 = 255;
constexpr uint32_t kEqualizeScale16 = 65535;

// ---- Histograms and tables ------------------------------------------------------

// 32-bit entries, one per sample value of a depth: 256 held in place for
// 8-bit samples, 65536 from the tracked allocator for 16-bit samples. Zeroed
// when made; check ok() for the 16-bit allocation.
class EqualizationArray {
  public:
    explicit EqualizationArray(bool deep, SourceLocation where = SourceLocation::current())
        : count_(deep ? kEqualizeEntries16 : kEqualizeEntries8) {
        if (deep) {
            large_ = TrackedArray<uint32_t>(kEqualizeEntries16, where);
            if (large_) FillBytes(large_.get(), 0, kEqualizeEntries16 * sizeof(uint32_t));
        }
    }
    bool ok() const { return count_ == kEqualizeEntries8 || static_cast<bool>(large_); }
    uint32_t* data() { return large_ ? large_.get() : small_.data(); }
    const uint32_t* data() const { return large_ ? large_.get() : small_.data(); }
    uint32_t size() const { return count_; }
    uint32_t scale() const { return count_ - 1; }

  private:
    uint32_t count_;
    std::array<uint32_t, kEqualizeEntries8> small_{};
    TrackedArray<uint32_t> large_;
};

// A histogram: 32-bit unsigned counts by sample value.
using EqualizationHistogram = EqualizationArray;
// A table: entry i is the new value of sample value i (its low 8 or 16 bits).
using EqualizationTable = EqualizationArray;

// ---- Table builders ---------------------------------------------------------------

// The floating-point table: with cum(i) the 32-bit sum of the counts of
// values 0 to i, entry i = trunc(cum(i) / float(pixelCount) x scale), the
// quotient in double precision. The single-precision count is part of the
// result: above 16777218 pixels it may exceed the true count and leave the
// last entry one below the scale. scale is 255 (256 entries) or 65535 (65536
// entries). With a pixelCount of 0 (nothing to count) the table is the
// identity.
void BuildEqualizationTable(uint32_t* table, const uint32_t* histogram, uint32_t pixelCount, uint32_t scale);

// The integer table of the 8-bit brightness pass, 256 entries: the counts
// are summed in place, then entry i = cum(i) x 255 / pixelCount up to
// 16777215 pixels, above that cum(i) / (pixelCount / 255), so that the
// product stays inside 32 bits; each entry keeps its low 8 bits. A
// pixelCount of 0 gives the identity.
void BuildIntegerEqualizationTable(uint32_t* table, uint32_t* histogram, uint32_t pixelCount);

// The 8-bit brightness pass (bitmaps that are not deep): the brightness
// histogram of the region over progress 0 to 50, the integer table from it
// and the region's pixel count, the table applied to every color channel
// over 51 to 100.
int32_t EqualizeBrightness8(BitmapDescriptor* bitmap);

}  // namespace px
