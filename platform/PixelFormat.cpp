// Stored formats and the normalized-row codec.
#include "platform/PixelFormat.h"

#include <cstring>
#include <limits>

namespace px {
namespace {

// Copies through memcpy because a row address need not be aligned for uint16_t. The word is read
// in the machine's own byte order, and StoreWord writes it back the same way.
uint16_t LoadWord(const uint8_t* at) {
    uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void StoreWord(uint8_t* at, uint16_t word) { std::memcpy(at, &word, sizeof word); }

// Red-first and blue-first 8-bit pixels differ by swapping the first and
// third samples; the fourth is carried.
template <int N>
void SwapRedBlue(const uint8_t* __restrict in, uint8_t* __restrict out, int32_t count) {
    // The __restrict pointers must not overlap: run in place, the first write would destroy the
    // sample that the third one still has to read.
    for (int32_t x = 0; x < count; ++x) {
        out[x * N] = in[x * N + 2];
        out[x * N + 1] = in[x * N + 1];
        out[x * N + 2] = in[x * N];
        if constexpr (N == 4) out[x * N + 3] = in[x * N + 3];
    }
}

// 5-bit channel to 8 bits: replicating the top bits maps 31 to 255 and
// survives the way back (v >> 3).
uint8_t Expand5(uint32_t value) { return static_cast<uint8_t>((value << 3) | (value >> 2)); }

// The shift counts down from the high end of the byte. With 2 bits and x = 5 there are 4 pixels a
// byte, so the byte is 1, the position within it 1 and the shift 8 - 2 * 2 = 4, which selects bits
// 5 and 4.
uint32_t PaletteIndexAt(const uint8_t* stored, int32_t bitsPerPixel, int32_t x) {
    if (bitsPerPixel == 8) return stored[x];
    const int32_t perByte = 8 / bitsPerPixel;
    const int32_t shift = 8 - bitsPerPixel * (x % perByte + 1);  // first pixel in the high bits
    return (stored[x / perByte] >> shift) & ((1u << bitsPerPixel) - 1);
}

void SetPaletteIndexAt(uint8_t* stored, int32_t bitsPerPixel, int32_t x, uint32_t index) {
    if (bitsPerPixel == 8) {
        stored[x] = static_cast<uint8_t>(index);
        return;
    }
    const int32_t perByte = 8 / bitsPerPixel;
    const int32_t shift = 8 - bitsPerPixel * (x % perByte + 1);
    // Only this pixel's bits are replaced, so its neighbors in the byte keep their indices. With 2
    // bits and x = 5 the mask is 0x30. An index too large for the field is cut by the mask instead
    // of spilling into the next pixel.
    const uint32_t mask = ((1u << bitsPerPixel) - 1) << shift;
    uint8_t& byte = stored[x / perByte];
    byte = static_cast<uint8_t>((byte & ~mask) | ((index << shift) & mask));
}

}  // namespace

int32_t DescribeStoredFormat(const BitmapDescriptor& bitmap, StoredFormat* format, bool refuseGray32) {
    // Built in a local and copied out only after the last check, so the caller's format stays
    // untouched on every error return.
    StoredFormat f{};
    f.bitsPerPixel = bitmap.bitsPerPixel;
    f.redFirst = bitmap.order == OrderRgb;
    f.normalizedBits = 8;
    f.normalizedSamples = 3;
    const bool gray = bitmap.order == OrderGray;
    switch (bitmap.bitsPerPixel) {
        case 1:
        case 2:
        case 4:
            f.kind = StoredKind::Palette;
            break;
        case 8:
            f.kind = gray ? StoredKind::Gray8 : StoredKind::Palette;
            break;
        case 12:
            // Taken as gray whatever the order field says, unlike 16 bits, where the order decides
            // between gray and 5-5-5.
            f.kind = StoredKind::GrayDeep;
            break;
        case 16:
            f.kind = gray ? StoredKind::GrayDeep : StoredKind::Color555;
            break;
        case 24:
            f.kind = StoredKind::Color8;
            break;
        case 32:
            f.kind = gray ? StoredKind::Gray32 : StoredKind::Color8;
            f.hasFourthSample = !gray;
            break;
        case 48:
            f.kind = StoredKind::Color16;
            break;
        case 64:
            f.kind = StoredKind::Color16;
            f.hasFourthSample = true;
            break;
        default:
            return StatusInvalidParameter;
    }
    // In practice this refuses gray order at 24, 48 and 64 bits, since gray at 32 bits already has
    // a kind of its own.
    if (gray && (f.kind == StoredKind::Color8 || f.kind == StoredKind::Color16)) return StatusInvalidParameter;
    if (f.kind == StoredKind::Gray32) {
        // Decided before the palette, view and size checks, so a refused gray 32 bitmap gets this
        // status even when its other fields are invalid too.
        if (refuseGray32) return StatusGray32NotSupported;
        f.normalizedSamples = 1;
    }
    if (f.kind == StoredKind::Palette && (bitmap.palette == nullptr || bitmap.colorCount == 0)) {
        return StatusInvalidParameter;
    }
    if (f.kind == StoredKind::GrayDeep) {
        const int32_t wordBits = bitmap.bitsPerPixel;
        // A highBit of -1 means the whole 12 or 16 bits carry the sample, and bitmap.lowBit is
        // then ignored. Otherwise the field runs from lowBit to highBit inclusive: 4 to 11 gives 8
        // significant bits.
        if (bitmap.highBit == -1) {
            f.lowBit = 0;
            f.significantBits = wordBits;
        } else {
            // These limits keep the field inside one 16-bit word with 1 to 16 significant bits,
            // which the shifts and masks in Decode and Encode rely on. A 12-bit bitmap may also
            // use bits up to 15, because each of its pixels occupies a full word.
            if (bitmap.lowBit < 0 || bitmap.highBit < bitmap.lowBit || bitmap.highBit > 15) {
                return StatusInvalidParameter;
            }
            f.lowBit = bitmap.lowBit;
            f.significantBits = bitmap.highBit - bitmap.lowBit + 1;
        }
        f.normalizedBits = 16;
        f.normalizedSamples = 1;
    }
    if (f.kind == StoredKind::Gray8) f.normalizedSamples = 1;
    if (f.kind == StoredKind::Color16) f.normalizedBits = 16;
    if (f.hasFourthSample) f.normalizedSamples = 4;
    // Rows need not be padded, but must hold every pixel.
    const int32_t storageBits = bitmap.bitsPerPixel == 12 ? 16 : bitmap.bitsPerPixel;
    // Only the low byte selects the view; higher bits are ignored here and in DisplayRowAddress
    // alike.
    const uint32_t perspective = bitmap.viewPerspective & 0xFF;
    if (perspective != ViewTopLeft && perspective != ViewBottomLeft) return StatusInvalidParameter;
    // The line length is tested against the unpadded size: 10 pixels of 1 bit need (10 + 7) / 8 =
    // 2 bytes, although StoredRowBytes gives 4. The product is taken in 64 bits so that a large
    // width cannot wrap and pass.
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.imageData == nullptr ||
        StoredRowBytes(bitmap.width, bitmap.bitsPerPixel) == 0 ||
        static_cast<int64_t>(bitmap.bytesPerLine) < (static_cast<int64_t>(bitmap.width) * storageBits + 7) / 8) {
        return StatusInvalidParameter;
    }
    *format = f;
    return StatusSuccess;
}

uint32_t StoredRowBytes(int32_t width, int32_t bitsPerPixel) {
    if (width <= 0) return 0;
    const int32_t storageBits = bitsPerPixel == 12 ? 16 : bitsPerPixel;
    // Rounds the bits up to whole 32-bit groups. Five pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 = 4 groups, 16 bytes.
    const uint64_t bytes = (static_cast<uint64_t>(width) * storageBits + 31) / 32 * 4;
    return bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? 0 : static_cast<uint32_t>(bytes);
}

uint8_t* DisplayRowAddress(const BitmapDescriptor& bitmap, int32_t row) {
    // In a bottom-left bitmap the top display row is stored last: with height 100, row 0 becomes
    // stored row 99. The row is not checked, so callers must keep it within 0 to height - 1.
    const int32_t storedRow = (bitmap.viewPerspective & 0xFF) == ViewBottomLeft ? bitmap.height - 1 - row : row;
    return static_cast<uint8_t*>(bitmap.imageData) + static_cast<size_t>(storedRow) * bitmap.bytesPerLine;
}

uint8_t GrayLevelOf(const PxPaletteEntry& entry) {
    return static_cast<uint8_t>(LumaOf(entry.blue, entry.green, entry.red));
}

uint32_t LumaOf(uint32_t blue, uint32_t green, uint32_t red) {
    // The weights add up to 1000, so equal samples v give (1000 v + 500) / 1000 = v exactly; this
    // is what keeps gray entries unchanged in GrayLevelOf. Pure red 255 gives 76745 / 1000 = 76.
    // 16-bit samples also fit, with a largest sum of 65535500.
    return (red * 299 + green * 587 + blue * 114 + 500) / 1000;
}

// ---- PaletteMatcher ------------------------------------------------------------

void PaletteMatcher::Reset(const PxPaletteEntry* palette, uint32_t colorCount) {
    // The palette is referenced, not copied, so it must outlive the matcher's use. Changing its
    // entries afterwards leaves stale answers in the cache until the next Reset.
    palette_ = palette;
    colorCount_ = colorCount;
    // The key array has no initializer, so Reset must run before the first Match. The cached
    // indices need no clearing, as they are read only behind a matching key.
    std::memset(cacheKeys_, 0, sizeof cacheKeys_);
}

uint32_t PaletteMatcher::Match(uint8_t blue, uint8_t green, uint8_t red, uint32_t current) {
    if (current < colorCount_) {
        const PxPaletteEntry& entry = palette_[current];
        if (entry.blue == blue && entry.green == green && entry.red == red) return current;
    }
    const uint32_t color = blue | (green << 8) | (static_cast<uint32_t>(red) << 16);
    // The product wraps at 32 bits and the shift leaves its top 12, a slot from 0 to 4095. The
    // shift and kCacheSize must change together. Color 1 (blue 1, the rest 0) lands in slot 2531.
    const uint32_t slot = (color * 2654435761u) >> 20;  // 12-bit multiplicative hash
    // Adding 1 keeps black, color 0, distinct from an empty slot. The key holds the whole color,
    // so two colors sharing a slot only evict each other and cost a new search; they never get
    // each other's index.
    if (cacheKeys_[slot] == color + 1) return cacheIndices_[slot];
    uint32_t best = 0;
    int32_t bestDistance = std::numeric_limits<int32_t>::max();
    for (uint32_t i = 0; i < colorCount_; ++i) {
        const int32_t db = palette_[i].blue - blue;
        const int32_t dg = palette_[i].green - green;
        const int32_t dr = palette_[i].red - red;
        const int32_t distance = db * db + dg * dg + dr * dr;
        // The strict comparison lets the lowest index win a tie. In a palette of black and white,
        // gray 127 is 3 * 127 * 127 = 48387 from black and 49152 from white, so it takes black.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
            if (distance == 0) break;
        }
    }
    cacheKeys_[slot] = color + 1;
    cacheIndices_[slot] = static_cast<uint16_t>(best);
    return best;
}

// ---- RowCodec -------------------------------------------------------------------

int32_t RowCodec::Init(const BitmapDescriptor& bitmap) {
    // Gray 32 is refused by the default argument, so an initialized codec never holds that kind
    // and the empty Gray32 cases below are not reached.
    const int32_t status = DescribeStoredFormat(bitmap, &format_);
    if (status != StatusSuccess) return status;
    palette_ = bitmap.palette;
    // A null palette counts as no entries. Palette formats were already refused without one, so
    // this matters for 8-bit gray, whose indices then stand for their own levels.
    colorCount_ = bitmap.palette == nullptr ? 0 : bitmap.colorCount;
    if (format_.kind == StoredKind::Palette) matcher_.Reset(palette_, colorCount_);
    const bool colorCopies =
        (format_.kind == StoredKind::Color8 || format_.kind == StoredKind::Color16) && !format_.redFirst;
    // With 16 significant bits the low bit is necessarily 0, so neither shift nor mask changes the
    // word.
    copiesSamples_ = colorCopies || (format_.kind == StoredKind::GrayDeep && format_.significantBits == 16);
    // Must follow the assignments above: it reads palette_ and colorCount_, and it overwrites
    // copiesSamples_ with its own result.
    if (format_.kind == StoredKind::Gray8) BuildGrayLevels();
    return StatusSuccess;
}

void RowCodec::BuildGrayLevels() {
    bool identity = true;
    for (uint32_t i = 0; i < 256; ++i) {
        // Indices without an entry show their own value.
        grayLevels_[i] = i < colorCount_ ? GrayLevelOf(palette_[i]) : static_cast<uint8_t>(i);
        identity = identity && grayLevels_[i] == i;
    }
    // Inverts the level table by searching for the nearest index, lowest first on a tie. Indices
    // past the palette take part too. With the two entries black and white, index 1 shows 255 and
    // index 2 shows 2, so level 1 is equally far from indices 0 and 2 and gets 0, while level 255
    // gets index 1 rather than 255.
    for (uint32_t level = 0; level < 256; ++level) {
        if (identity) {
            grayIndexOf_[level] = static_cast<uint8_t>(level);
            continue;
        }
        uint32_t best = 0;
        // One more than the largest possible difference, so index 0 is always accepted as the
        // first candidate.
        int32_t bestDistance = 256;
        for (uint32_t i = 0; i < 256; ++i) {
            const int32_t distance = grayLevels_[i] > level ? grayLevels_[i] - level : level - grayLevels_[i];
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        grayIndexOf_[level] = static_cast<uint8_t>(best);
    }
    copiesSamples_ = identity;
}

void RowCodec::Decode(const uint8_t* stored, void* normalized, int32_t first, int32_t end) const {
    // Two views of the same output buffer; the kinds with 16-bit samples need it aligned for
    // uint16_t. Output starts at pixel first, not at the start of the row.
    auto* out8 = static_cast<uint8_t*>(normalized);
    auto* out16 = static_cast<uint16_t*>(normalized);
    const int32_t n = format_.normalizedSamples;
    switch (format_.kind) {
        case StoredKind::Palette:
            for (int32_t x = first; x < end; ++x) {
                const uint32_t index = PaletteIndexAt(stored, format_.bitsPerPixel, x);
                static constexpr PxPaletteEntry kMissing{0, 0, 0, 0};
                // An index past the palette decodes as black. Match does not accept such an index
                // as current, so encoding the pixel again replaces it with the entry nearest to
                // the color.
                const PxPaletteEntry& entry = index < colorCount_ ? palette_[index] : kMissing;
                out8[(x - first) * 3] = entry.blue;
                out8[(x - first) * 3 + 1] = entry.green;
                out8[(x - first) * 3 + 2] = entry.red;
            }
            break;
        case StoredKind::Gray8:
            for (int32_t x = first; x < end; ++x) out8[x - first] = grayLevels_[stored[x]];
            break;
        case StoredKind::GrayDeep: {
            const uint32_t mask = (1u << format_.significantBits) - 1;
            const int32_t up = 16 - format_.significantBits;
            for (int32_t x = first; x < end; ++x) {
                // The field is moved to the top of the 16-bit sample and the low bits stay zero.
                // With lowBit 4 and 8 significant bits, word 0x0AB0 gives 0xAB and then 0xAB00;
                // full scale is therefore 0xFF00, not 0xFFFF.
                const uint32_t value = (LoadWord(stored + 2 * x) >> format_.lowBit) & mask;
                out16[x - first] = static_cast<uint16_t>(value << up);
            }
            break;
        }
        case StoredKind::Color555:
            for (int32_t x = first; x < end; ++x) {
                const uint32_t word = LoadWord(stored + 2 * x);
                // Blue sits in the lowest five bits and red in bits 10 to 14, so 0x7C00 decodes to
                // blue 0, green 0, red 255.
                out8[(x - first) * 3] = Expand5(word & 31);
                out8[(x - first) * 3 + 1] = Expand5((word >> 5) & 31);
                out8[(x - first) * 3 + 2] = Expand5((word >> 10) & 31);
            }
            break;
        case StoredKind::Color8:
            if (!format_.redFirst) {
                std::memcpy(out8, stored + first * n, static_cast<size_t>(end - first) * n);
                break;
            }
            if (n == 3) {
                SwapRedBlue<3>(stored + first * n, out8, end - first);
            } else {
                SwapRedBlue<4>(stored + first * n, out8, end - first);
            }
            break;
        case StoredKind::Color16:
            if (!format_.redFirst) {
                std::memcpy(out16, stored + 2 * first * n, static_cast<size_t>(end - first) * n * 2);
                break;
            }
            for (int32_t x = first; x < end; ++x) {
                const uint8_t* in = stored + 2 * x * n;
                uint16_t* out = out16 + (x - first) * n;
                // Red is stored first, so blue lies 4 bytes into the pixel and moves to the front.
                out[0] = LoadWord(in + 4);
                out[1] = LoadWord(in + 2);
                out[2] = LoadWord(in);
                if (n == 4) out[3] = LoadWord(in + 6);
            }
            break;
        case StoredKind::Gray32:
            break;
    }
}

void RowCodec::Encode(const void* normalized, uint8_t* stored, int32_t first, int32_t end) {
    // Palette, gray and 5-5-5 pixels are merged with what the row already holds, so stored must
    // contain the old row and not an uninitialized buffer. Palette rows also update the matcher's
    // cache, which is why this method is not const and one codec must not encode on two threads at
    // once.
    const auto* in8 = static_cast<const uint8_t*>(normalized);
    const auto* in16 = static_cast<const uint16_t*>(normalized);
    const int32_t n = format_.normalizedSamples;
    switch (format_.kind) {
        case StoredKind::Palette:
            for (int32_t x = first; x < end; ++x) {
                // Read before the pixel is overwritten, so Match can keep it. If entries 0 and 7
                // are both white, an unchanged white pixel with index 7 stays 7 instead of
                // becoming 0.
                const uint32_t current = PaletteIndexAt(stored, format_.bitsPerPixel, x);
                const uint8_t* in = in8 + (x - first) * 3;
                const uint32_t index = matcher_.Match(in[0], in[1], in[2], current);
                SetPaletteIndexAt(stored, format_.bitsPerPixel, x, index);
            }
            break;
        case StoredKind::Gray8:
            for (int32_t x = first; x < end; ++x) {
                // Keep an index that already shows this level.
                if (grayLevels_[stored[x]] != in8[x - first]) stored[x] = grayIndexOf_[in8[x - first]];
            }
            break;
        case StoredKind::GrayDeep: {
            const uint32_t mask = ((1u << format_.significantBits) - 1) << format_.lowBit;
            const int32_t down = 16 - format_.significantBits;
            for (int32_t x = first; x < end; ++x) {
                // The low bits of the sample are dropped, not rounded: with lowBit 4 and 8
                // significant bits, 0xAB7F becomes 0xAB and is stored as 0x0AB0. Word bits outside
                // the field keep their old values.
                const uint32_t value = static_cast<uint32_t>(in16[x - first] >> down) << format_.lowBit;
                const uint32_t word = LoadWord(stored + 2 * x);
                StoreWord(stored + 2 * x, static_cast<uint16_t>((word & ~mask) | (value & mask)));
            }
            break;
        }
        case StoredKind::Color555:
            for (int32_t x = first; x < end; ++x) {
                const uint32_t word = LoadWord(stored + 2 * x) & 0x8000u;  // the unused top bit is kept
                // Each sample loses its low three bits: blue 255, green 0, red 8 packs to 31 + (1
                // << 10) = 0x041F.
                const uint32_t packed = (in8[(x - first) * 3] >> 3) | ((in8[(x - first) * 3 + 1] >> 3) << 5) |
                                        ((in8[(x - first) * 3 + 2] >> 3) << 10);
                StoreWord(stored + 2 * x, static_cast<uint16_t>(word | packed));
            }
            break;
        case StoredKind::Color8:
            // A fourth sample is written from the normalized row as well, so callers that change
            // only the colors must leave the value Decode put there.
            if (!format_.redFirst) {
                std::memcpy(stored + first * n, in8, static_cast<size_t>(end - first) * n);
                break;
            }
            if (n == 3) {
                SwapRedBlue<3>(in8, stored + first * n, end - first);
            } else {
                SwapRedBlue<4>(in8, stored + first * n, end - first);
            }
            break;
        case StoredKind::Color16:
            if (!format_.redFirst) {
                std::memcpy(stored + 2 * first * n, in16, static_cast<size_t>(end - first) * n * 2);
                break;
            }
            for (int32_t x = first; x < end; ++x) {
                const uint16_t* in = in16 + (x - first) * n;
                uint8_t* out = stored + 2 * x * n;
                // Mirrors Decode: red, the third normalized sample, goes back to the front of the
                // stored pixel.
                StoreWord(out, in[2]);
                StoreWord(out + 2, in[1]);
                StoreWord(out + 4, in[0]);
                if (n == 4) StoreWord(out + 6, in[3]);
            }
            break;
        case StoredKind::Gray32:
            break;
    }
}

}  // namespace px
