// Contrast, brightness and intensity in one pass: one lookup table holds the
// contrast table of the tone family, scaled by the intensity factor and
// shifted by the brightness offset; it maps the pixels of bitmaps deeper than
// 8 bits per pixel and the whole palette of palette bitmaps.
// Export: Px_ContBrightIntBitmap.
#include <algorithm>
#include <cmath>

#include "Common/ToneTables.h"
#include "frame/Frame.h"
#include "platform/Units.h"

namespace px {
namespace {

// ---- Constants ----------------------------------------------------------------

// Settings are tenths of a percent (platform/Units.h).
constexpr int32_t kOffsetRounding = kPerMille / 2;  // brightness offset: (top x b + 500) / 1000
constexpr double kIntensitySpan = 2.0 * kPerMille;  // intensity -1000..1000 as 0..1 of the factor's range

// ---- Per-entry formula ------------------------------------------------------------

struct BciParams {
    int32_t offset;  // brightness, in sample values
    double factor;   // intensity, 0 to 2 x n / (n - 1)
    int32_t top;     // n - 1
};

// The offset truncates toward zero, so -1000 takes away top - 1, not top:
// the brightest value stays just above black.
BciParams BciParamsOf(int32_t brightness, int32_t intensity, uint32_t entryCount) {
    const auto top = static_cast<int32_t>(entryCount - 1);
    const int32_t offset = (top * brightness + kOffsetRounding) / kPerMille;
    const double factor = intensity == 0 ? 1.0 : (intensity + kPerMille) / kIntensitySpan * 2.0 * entryCount / top;
    return {offset, factor, top};
}

uint32_t BciValue(const BciParams& p, uint32_t entry) {
    const int64_t value = static_cast<int64_t>(entry * p.factor) + p.offset;
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, p.top));
}

// ---- Table and palette ----------------------------------------------------------------

void BuildBciTable(uint32_t* table, uint32_t entryCount, int32_t contrast, const BciParams& p) {
    if (contrast != 0) {
        BuildContrastTable(table, entryCount, contrast);
    } else {
        for (uint32_t i = 0; i < entryCount; ++i) table[i] = i;
    }
    for (uint32_t i = 0; i < entryCount; ++i) table[i] = BciValue(p, table[i]);
}

// Palette bitmaps change every entry, region or not. A failed read or write
// answers its own result, 0.
int32_t MapPaletteThroughTable(BitmapDescriptor* bitmap, const uint32_t* table) {
    const int32_t status = TransformPaletteColors(bitmap, PaletteThroughTables{table, table, table}, 0);
    return status != StatusSuccess ? status : CompleteOperation();
}

}  // namespace
}  // namespace px

// ---- Export --------------------------------------------------------------------------

extern "C" PX_API int32_t PX_CALL Px_ContBrightIntBitmap(BitmapDescriptor* bitmap, int32_t contrast, int32_t brightness,
                                                         int32_t intensity) {
    if (const int32_t status = px::CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) {
        return status;
    }
    for (const int32_t setting : {brightness, contrast, intensity}) {
        if (const int32_t status = px::CheckRange(setting, -px::kPerMilleLimit, px::kPerMilleLimit);
            status != StatusSuccess) {
            return status;
        }
    }
    if (contrast == 0 && brightness == 0 && intensity == 0) return px::CompleteOperation();

    uint32_t* block = nullptr;
    uint32_t entryCount = 0;
    if (const int32_t status = px::AllocBitmapLookupTable(bitmap, &block, &entryCount); status != StatusSuccess) {
        return status;
    }
    const auto table = px::TrackedArray<uint32_t>::Adopt(block);
    px::BuildBciTable(table.get(), entryCount, contrast, px::BciParamsOf(brightness, intensity, entryCount));
    if (!px::IsPaletteBitmap(bitmap))
        return Px_RemapBitmapIntensity(bitmap, table.get(), entryCount, px::LookupAllChannels);
    return px::MapPaletteThroughTable(bitmap, table.get());
}
