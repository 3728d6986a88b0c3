// Tone palettes shared by duotone and multitone: inks given as color values,
// gradients from an ink to white, blending of palettes, and the two-color
// palette of 1-bit bitmaps. Defined in Common/gsdt.cpp.
#pragma once

#include <cstdint>

#include "pxcolor.h"

namespace px {

// Entries of a tone palette: one per 8-bit gray level.
constexpr uint32_t kTonePaletteSize = 256;

// The palette entry of a color value: red in bits 0-7, green 8-15, blue
// 16-23, or with ExtendedValueFlag the gray level in bits 8-15.
PxPaletteEntry EntryOfColor(uint32_t color);

// count entries from the ink (entry 0) toward white (entry count - 1).
void FillGradient(const PxPaletteEntry& ink, uint32_t count, PxPaletteEntry* entries);

// Multiplies each component of `palette` by the one of `with` (on a 0-to-255
// scale, rounded), count entries; the fourth byte becomes 0.
void BlendPalette(PxPaletteEntry* palette, const PxPaletteEntry* with, uint32_t count);

// Writes the two entries of a 1-bit bitmap: `first`, `second` when the kernel
// calls the bitmap gray, exchanged otherwise. StatusSuccess, or 0 when the
// write fails.
int32_t WriteTwoColorPalette(BitmapDescriptor* bitmap, const PxPaletteEntry& first, const PxPaletteEntry& second);

}  // namespace px
