// Multitone: colors the gray content of a bitmap with one to four inks. The
// tone palette starts white and is multiplied by each ink's gradient (or the
// caller's palette for that ink); the bitmap is then toned with it exactly as
// by duotone. Four inks always use the palette as it is.
// Export: Px_GrayScaleToMultitone.
#include "Common/TonePalettes.h"
#include "frame/Frame.h"

namespace px {
namespace {

// ---- Constants --------------------------------------------------------------------

constexpr uint32_t kLastToneIndex = 3;  // four inks
constexpr PxPaletteEntry kWhite{255, 255, 255, 0};

// ---- Worker --------------------------------------------------------------------------

// The product of the inks' palettes. -13 for a missing caller palette.
int32_t BuildMultitonePalette(uint32_t toneIndex, bool usePalettes, const uint32_t* colors,
                              const PxPaletteEntry* const* palettes, PxPaletteEntry* tone) {
    FillGradient(kWhite, kTonePaletteSize, tone);
    TrackedArray<PxPaletteEntry> gradient;
    if (!usePalettes) {
        gradient = TrackedArray<PxPaletteEntry>(kTonePaletteSize);
        if (!gradient) return StatusNoMemory;
    }
    for (uint32_t ink = 0; ink <= toneIndex; ++ink) {
        const PxPaletteEntry* with = gradient.get();
        if (usePalettes) {
            with = palettes[ink];
            if (with == nullptr) return StatusInvalidParameter;
        } else {
            FillGradient(EntryOfColor(colors[ink]), kTonePaletteSize, gradient.get());
        }
        BlendPalette(tone, with, kTonePaletteSize);
    }
    return StatusSuccess;
}

int32_t MultitoneWorker(BitmapDescriptor* bitmap, uint32_t toneIndex, bool usePalettes, const uint32_t* colors,
                        const PxPaletteEntry* const* palettes, uint32_t mode) {
    if (bitmap->bitsPerPixel == 1) {
        if (colors == nullptr) return StatusInvalidParameter;
        const int32_t status = WriteTwoColorPalette(bitmap, EntryOfColor(colors[0]), EntryOfColor(colors[1]));
        CompleteOperation();
        return status;
    }
    if (usePalettes && palettes == nullptr) return StatusInvalidParameter;
    TrackedArray<PxPaletteEntry> tone(kTonePaletteSize);
    if (!tone) return StatusNoMemory;
    if (const int32_t status = BuildMultitonePalette(toneIndex, usePalettes, colors, palettes, tone.get());
        status != StatusSuccess) {
        return status;
    }
    return Px_GrayScaleToDuotone(bitmap, tone.get(), 0, toneIndex == kLastToneIndex ? uint32_t{ToneModePlain} : mode);
}

bool IsFlag(uint32_t value) { return value == 0 || value == 1; }

}  // namespace
}  // namespace px

// ---- Export ------------------------------------------------------------------------------

extern "C" PX_API int32_t PX_CALL Px_GrayScaleToMultitone(BitmapDescriptor* bitmap, uint32_t toneIndex,
                                                          uint32_t usePalettes, const uint32_t* colors,
                                                          const PxPaletteEntry* const* palettes, uint32_t mode) {
    if (const int32_t status = px::CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) {
        return status;
    }
    if (!px::IsFlag(usePalettes) || !px::IsFlag(mode) || toneIndex > px::kLastToneIndex ||
        (usePalettes == 0 && colors == nullptr)) {
        return StatusInvalidParameter;
    }
    return px::MultitoneWorker(bitmap, toneIndex, usePalettes != 0, colors, palettes, mode);
}
