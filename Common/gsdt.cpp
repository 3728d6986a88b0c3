// Duotone: colors the gray content of a bitmap with one ink. Every gray level
// g is mapped to entry g of a 256-entry tone palette, by default the gradient
// from the ink to white, optionally multiplied by the gray level. Palette
// bitmaps get a new palette, 1-bit bitmaps a two-color one; deeper bitmaps
// change pixel by pixel, and only their gray pixels. The tone palettes are
// shared with multitone through Common/TonePalettes.h.
// Export: Px_GrayScaleToDuotone.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Common/TonePalettes.h"
#include "Common/gsdt_hwy.h"
#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "platform/SimdKernels.h"

namespace px {
namespace {

// ---- Constants ------------------------------------------------------------------

// Gradients step in thousandths of a component, with +500 to round the start.
constexpr uint32_t kGradientScale = 1000;
constexpr uint32_t kGradientRounding = 500;
constexpr uint32_t kComponentTop = 255;
constexpr uint32_t kBlendRounding = 128;  // (a x b + 128) / 255
constexpr uint32_t kGrayLevelShift = 8;   // an extended color value's gray level
constexpr int32_t kDeepColorBits = 48;
constexpr uint32_t kKeepGrayConversion = 4;  // conversion flags: gray stays gray in color

// ---- Per-component functions -------------------------------------------------------

// Component k of a gradient of `count` entries from x toward 255.
uint8_t GradientComponent(uint32_t x, uint32_t k, uint32_t count) {
    // A one-entry gradient is the ink alone: there is no step to divide into.
    const uint32_t step =
        count > 1 ? (kGradientScale - x * kGradientScale / kComponentTop) * kComponentTop / (count - 1) : 0;
    return static_cast<uint8_t>((x * kGradientScale + kGradientRounding + k * step) / kGradientScale);
}

uint8_t BlendComponent(uint32_t a, uint32_t b) {
    return static_cast<uint8_t>((a * b + kBlendRounding) / kComponentTop);
}

// ---- Per-pixel function ---------------------------------------------------------------

// Gray pixels (equal blue, green and red) take the palette components of
// their level; other pixels and a fourth sample are left alone. 16-bit gray
// pixels are looked up by their high byte, which takes the palette component;
// the low byte stays.
struct TonePixels {
    const PxPaletteEntry* palette;

    BgrSamples<uint8_t> operator()(uint8_t blue, uint8_t green, uint8_t red) const {
        if (blue != green || green != red) return {blue, green, red};
        const PxPaletteEntry& tone = palette[blue];
        return {tone.blue, tone.green, tone.red};
    }

    BgrSamples<uint16_t> operator()(uint16_t blue, uint16_t green, uint16_t red) const {
        if (blue != green || green != red) return {blue, green, red};
        const auto withHighByte = [](uint16_t sample, uint8_t high) {
            return static_cast<uint16_t>((high << 8) | (sample & 0xFF));
        };
        const PxPaletteEntry& tone = palette[blue >> 8];
        return {withHighByte(blue, tone.blue), withHighByte(green, tone.green), withHighByte(red, tone.red)};
    }
};

// ---- Workers --------------------------------------------------------------------------

// The caller's palette, or the gradient of the ink, over `count` entries.
void FillSourcePalette(const PxPaletteEntry* palette, uint32_t color, uint32_t count, PxPaletteEntry* entries) {
    if (palette != nullptr) {
        std::copy(palette, palette + count, entries);
    } else {
        FillGradient(EntryOfColor(color), count, entries);
    }
}

int32_t ToneOneBit(BitmapDescriptor* bitmap, const PxPaletteEntry* palette, uint32_t color) {
    const PxPaletteEntry black{0, 0, 0, 0};
    const int32_t status = palette != nullptr ? WriteTwoColorPalette(bitmap, palette[0], palette[1])
                                              : WriteTwoColorPalette(bitmap, black, EntryOfColor(color));
    CompleteOperation();
    return status;
}

// 2 to 8 bits: a new palette over colorCount entries. Mode 0 multiplies it by
// the current palette. A failed read or write answers its own result, 0.
int32_t TonePaletteBitmap(BitmapDescriptor* bitmap, const PxPaletteEntry* palette, uint32_t color, uint32_t mode) {
    const uint32_t count = bitmap->colorCount;
    TrackedArray<PxPaletteEntry> tone(count);
    if (!tone) return StatusNoMemory;
    FillSourcePalette(palette, color, count, tone.get());
    if (mode == ToneModeScaled) {
        TrackedArray<PxPaletteEntry> current(count);
        if (!current) return StatusNoMemory;
        const int32_t read = ReadBitmapPalette(bitmap, 0, static_cast<int32_t>(count), current.get());
        if (read != StatusSuccess) return read;
        BlendPalette(tone.get(), current.get(), count);
    } else {
        for (uint32_t i = 0; i < count; ++i) tone[i].reserved = 0;
    }
    const int32_t written = PutBitmapColors(bitmap, 0, static_cast<int32_t>(count), tone.get());
    return written == 0 ? written : CompleteOperation();
}

// 12- and 16-bit bitmaps are toned as 48-bit color, with the kernel's
// conversion settings off for the conversion.
int32_t ConvertToDeepColor(BitmapDescriptor* bitmap) {
    int32_t oldDither = 0;
    int32_t oldPalette = 0;
    if (const int32_t status = GetSetConversionSettings(0, 0, &oldDither, &oldPalette); status != StatusSuccess) {
        return status;
    }
    const int32_t status =
        ConvertBitmapDepth(bitmap, bitmap, PX_BITMAP_RECORD_SIZE, kDeepColorBits, kKeepGrayConversion, 0, 0, 0, 0, 0);
    GetSetConversionSettings(oldDither, oldPalette, nullptr, nullptr);
    return status;
}

// The tone palette as one byte table a channel, for the three-table kernel.
struct ToneTables {
    uint8_t blue[kTonePaletteSize];
    uint8_t green[kTonePaletteSize];
    uint8_t red[kTonePaletteSize];
};

// Pixels of 8-bit rows a block at a time. A gray pixel's three samples are
// its level, so the three tables give it what TonePixels does: every pixel
// of the block is mapped into a block of its own (the pass that reads the
// row from memory), then a block gray throughout is copied back whole; in
// another the gray pixels take their toned colors, the pixels after the
// kernel's vectors through TonePixels itself. Each call of the table kernel
// prepares its tables again: the blocks are long.
constexpr size_t kToneBlockPixels = 4096;

void ToneByteRow(const TableKernels& tables, const ToneGrayKernels& gray, const ToneTables& tone,
                 const TonePixels& pixels, uint8_t* samples, int32_t samplesPerPixel, size_t count) {
    uint8_t toned[4 * kToneBlockPixels];
    const auto step = static_cast<size_t>(samplesPerPixel);
    for (size_t first = 0; first < count; first += kToneBlockPixels) {
        const size_t n = std::min(count - first, kToneBlockPixels);
        uint8_t* at = samples + first * step;
        tables.mapBytesThreeTables(tone.blue, tone.green, tone.red, at, toned, n, samplesPerPixel);
        if (gray.allGray(at, samplesPerPixel, n)) {
            std::memcpy(at, toned, n * step);
            continue;
        }
        const size_t done = gray.toneGray(toned, at, samplesPerPixel, n);
        ColorRow(pixels, at, samplesPerPixel, static_cast<int32_t>(done), static_cast<int32_t>(n));
    }
}

// The fast rows: 8-bit rows through ToneByteRow, 16-bit rows through the
// pixel function.
int32_t ToneRowsFast(BitmapDescriptor* bitmap, RowLoopOptions options, const PxPaletteEntry* palette,
                     const ToneGrayKernels& gray) {
    ToneTables tone;
    for (uint32_t i = 0; i < kTonePaletteSize; ++i) {
        tone.blue[i] = palette[i].blue;
        tone.green[i] = palette[i].green;
        tone.red[i] = palette[i].red;
    }
    const TableKernels tables = ChooseTableKernels();
    const TonePixels pixels{palette};
    options.keepsToRuns = true;  // as the color rows: only the columns handed over change
    return RunRowLoop(
        bitmap, options,
        [](const RowFormat& format) {
            // As RunColorRows: the pixel function has no gray form.
            return static_cast<int32_t>(format.samplesPerPixel == 1 ? StatusInvalidBitmapKind : StatusSuccess);
        },
        [&](RowSpan& span) {
            ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                if (span.bitsPerSample == 16) {
                    ColorRow(pixels, span.As<uint16_t>(), span.samplesPerPixel, first, end);
                    return;
                }
                ToneByteRow(tables, gray, tone, pixels,
                            span.As<uint8_t>() + static_cast<size_t>(first) * span.samplesPerPixel,
                            span.samplesPerPixel, static_cast<size_t>(end - first));
            });
        });
}

// 24 to 64 bits: the region's gray pixels through the 256-entry tone palette,
// scaled by the gray level in mode 0.
int32_t ToneRows(BitmapDescriptor* bitmap, const PxPaletteEntry* palette, uint32_t color, uint32_t mode) {
    TrackedArray<PxPaletteEntry> tone(kTonePaletteSize);
    if (!tone) return StatusNoMemory;
    FillSourcePalette(palette, color, kTonePaletteSize, tone.get());
    if (mode == ToneModeScaled) {
        for (uint32_t i = 0; i < kTonePaletteSize; ++i) {
            PxPaletteEntry& entry = tone[i];
            entry = {BlendComponent(entry.blue, i), BlendComponent(entry.green, i), BlendComponent(entry.red, i), 0};
        }
    }
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    if (FastPathsEnabled()) {
        const ToneGrayKernels gray = ChooseToneGrayKernels();
        if (gray.toneGray != nullptr) return ToneRowsFast(bitmap, options, tone.get(), gray);
    }
    return RunColorRows(bitmap, options, TonePixels{tone.get()});
}

int32_t DuotoneWorker(BitmapDescriptor* bitmap, const PxPaletteEntry* palette, uint32_t color, uint32_t mode) {
    const int32_t bits = bitmap->bitsPerPixel;
    if (bits == 1) return ToneOneBit(bitmap, palette, color);
    if (bits <= 8) return TonePaletteBitmap(bitmap, palette, color, mode);
    if (bits == 12 || bits == 16) {
        if (const int32_t status = ConvertToDeepColor(bitmap); status != StatusSuccess) return status;
    }
    return ToneRows(bitmap, palette, color, mode);
}

}  // namespace

// ---- Shared tone palettes ------------------------------------------------------------------

PxPaletteEntry EntryOfColor(uint32_t color) {
    if ((color & ExtendedValueFlag) != 0) {
        const auto gray = static_cast<uint8_t>((color >> kGrayLevelShift) & 0xFF);
        return {gray, gray, gray, 0};
    }
    return {static_cast<uint8_t>((color >> 16) & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
            static_cast<uint8_t>(color & 0xFF), 0};
}

void FillGradient(const PxPaletteEntry& ink, uint32_t count, PxPaletteEntry* entries) {
    for (uint32_t k = 0; k < count; ++k) {
        entries[k] = {GradientComponent(ink.blue, k, count), GradientComponent(ink.green, k, count),
                      GradientComponent(ink.red, k, count), 0};
    }
}

void BlendPalette(PxPaletteEntry* palette, const PxPaletteEntry* with, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        PxPaletteEntry& entry = palette[i];
        entry = {BlendComponent(entry.blue, with[i].blue), BlendComponent(entry.green, with[i].green),
                 BlendComponent(entry.red, with[i].red), 0};
    }
}

int32_t WriteTwoColorPalette(BitmapDescriptor* bitmap, const PxPaletteEntry& first, const PxPaletteEntry& second) {
    const bool gray = IsGrayscaleBitmap(bitmap) == 1;
    const PxPaletteEntry entries[2] = {gray ? first : second, gray ? second : first};
    const auto count = static_cast<int32_t>(std::min(bitmap->colorCount, 2u));
    return PutBitmapColors(bitmap, 0, count, entries) == 0 ? 0 : StatusSuccess;
}

}  // namespace px

// ---- Export -----------------------------------------------------------------------------------

extern "C" PX_API int32_t PX_CALL Px_GrayScaleToDuotone(BitmapDescriptor* bitmap, const PxPaletteEntry* palette,
                                                        uint32_t color, uint32_t mode) {
    if (const int32_t status = px::CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) {
        return status;
    }
    if (mode != ToneModeScaled && mode != ToneModePlain) return StatusInvalidParameter;
    return px::DuotoneWorker(bitmap, palette, color, mode);
}
