// Buffers for operations that work on stored rows: the access bracket around
// an operation's pixel work, the in-place conversion of one stored row
// between pixel formats and the size of its buffer, and the conversion of
// interleaved rows between the row format and the CMYK, HSV, HLS and CMY
// samples of the conversion engine.
#include <algorithm>
#include <cstring>

#include "platform/PixelFormat.h"
#include "platform/Platform.h"

namespace px {
namespace {

// ---- Bitmap access -----------------------------------------------------------

struct AccessCounter {
    int32_t open = 0;
    uint32_t lastToken = 0;
};
thread_local AccessCounter accessCounter;

// ---- Row conversion ----------------------------------------------------------

// Pixels converted at a time through a buffer on the stack: no allocation,
// and a row converted in place is read before it is overwritten.
constexpr int32_t kChunkPixels = 256;
constexpr uint32_t kTop8 = 255;
constexpr uint32_t kTop16 = 65535;

enum class SourceKind { Palette, Gray8, GrayDeep, Color555, Color8, Color16 };

struct SourceFormat {
    SourceKind kind;
    int32_t bits;          // bits per pixel
    int32_t storedBits;    // bits a pixel takes in the row (12-bit gray takes 16)
    bool redFirst;         // order 0
    int32_t stride;        // bytes a pixel (0 for packed palette pixels)
    int32_t depth;         // 8 or 16: the samples it decodes to
    int32_t samples;       // 1 (gray) or 3
    const void* palette;   // palette entries, or the gray table
    uint32_t lowBit;       // deep gray
    uint32_t significant;  // deep gray
};

struct TargetFormat {
    int32_t depth;    // 8 or 16
    int32_t samples;  // 1 or 3
    bool redFirst;
    int32_t stride;  // bytes a pixel
};

uint16_t LoadWord(const uint8_t* at) {
    uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void StoreWord(uint8_t* at, uint16_t word) { std::memcpy(at, &word, sizeof word); }

int32_t DescribeSource(int32_t bits, uint32_t order, const void* palette, int32_t grayMode, int32_t lowBit,
                       int32_t highBit, SourceFormat* source) {
    const bool gray = order == OrderGray;
    if (order > OrderGray || grayMode != (gray ? ConvertGraySource : ConvertColorSource)) {
        return StatusInvalidParameter;
    }
    SourceFormat f{};
    f.bits = bits;
    f.storedBits = bits == 12 ? 16 : bits;
    f.redFirst = order == OrderRgb;
    f.depth = 8;
    f.samples = 3;
    f.palette = palette;
    switch (bits) {
        case 1:
        case 2:
        case 4:
            if (gray) return StatusInvalidParameter;
            f.kind = SourceKind::Palette;
            break;
        case 8:
            f.kind = gray ? SourceKind::Gray8 : SourceKind::Palette;
            f.stride = 1;
            break;
        case 12:
        case 16:
            f.kind = gray ? SourceKind::GrayDeep : SourceKind::Color555;
            if (bits == 12 && !gray) return StatusInvalidParameter;
            f.stride = 2;
            break;
        case 24:
        case 32:
            if (gray) return bits == 32 ? StatusGray32NotSupported : StatusInvalidParameter;
            f.kind = SourceKind::Color8;
            f.stride = bits / 8;
            break;
        case 48:
        case 64:
            if (gray) return StatusInvalidParameter;
            f.kind = SourceKind::Color16;
            f.stride = bits / 8;
            f.depth = 16;
            break;
        default:
            return StatusInvalidParameter;
    }
    if (f.kind == SourceKind::Palette && palette == nullptr) return StatusInvalidParameter;
    if (gray) f.samples = 1;
    if (f.kind == SourceKind::GrayDeep) {
        f.depth = 16;
        if (highBit == -1) {
            f.lowBit = 0;
            f.significant = static_cast<uint32_t>(bits);
        } else {
            if (lowBit < 0 || highBit < lowBit || highBit > 15) return StatusInvalidParameter;
            f.lowBit = static_cast<uint32_t>(lowBit);
            f.significant = static_cast<uint32_t>(highBit - lowBit + 1);
        }
    }
    *source = f;
    return StatusSuccess;
}

int32_t DescribeTarget(int32_t bits, uint32_t order, TargetFormat* target) {
    if ((bits == 0 && order == OrderRgb) || (bits == 8 && order == OrderGray)) {
        *target = TargetFormat{8, 1, false, 1};
    } else if (bits == 16 && order == OrderGray) {
        *target = TargetFormat{16, 1, false, 2};
    } else if ((bits == 24 || bits == 48) && (order == OrderRgb || order == OrderBgr)) {
        *target = TargetFormat{bits / 3, 3, order == OrderRgb, bits / 8};
    } else {
        return StatusInvalidParameter;
    }
    return StatusSuccess;
}

uint32_t PackedIndex(const uint8_t* row, int32_t bits, int32_t x) {
    const int32_t bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

uint8_t Expand5(uint32_t value) { return static_cast<uint8_t>((value << 3) | (value >> 2)); }

// Pixels [first, end) of the stored row into `out` at the source's own depth:
// blue, green, red (or one gray sample) a pixel, the fourth sample dropped.
template <class Sample>
void DecodeChunk(const SourceFormat& f, const uint8_t* row, int32_t first, int32_t end, Sample* out) {
    const int32_t n = f.samples;
    for (int32_t x = first; x < end; ++x) {
        Sample* o = out + static_cast<size_t>(x - first) * n;
        const uint8_t* at = row + static_cast<size_t>(x) * f.stride;
        switch (f.kind) {
            case SourceKind::Palette: {
                const uint32_t index = f.bits == 8 ? row[x] : PackedIndex(row, f.bits, x);
                const PxPaletteEntry& entry = static_cast<const PxPaletteEntry*>(f.palette)[index];
                o[0] = entry.blue;
                o[1] = entry.green;
                o[2] = entry.red;
                break;
            }
            case SourceKind::Gray8: {
                const auto* table = static_cast<const uint32_t*>(f.palette);
                o[0] = static_cast<Sample>(table == nullptr ? row[x] : std::min(table[row[x]], kTop8));
                break;
            }
            case SourceKind::GrayDeep: {
                const auto* table = static_cast<const uint32_t*>(f.palette);
                uint32_t word = LoadWord(at);
                if (table != nullptr) word = std::min(table[word], kTop16);
                const uint32_t value = (word >> f.lowBit) & ((1u << f.significant) - 1);
                o[0] = static_cast<Sample>(value << (16 - f.significant));
                break;
            }
            case SourceKind::Color555: {
                const uint32_t word = LoadWord(at);
                o[0] = Expand5(word & 31);
                o[1] = Expand5((word >> 5) & 31);
                o[2] = Expand5((word >> 10) & 31);
                break;
            }
            case SourceKind::Color8:
                o[0] = at[f.redFirst ? 2 : 0];
                o[1] = at[1];
                o[2] = at[f.redFirst ? 0 : 2];
                break;
            case SourceKind::Color16:
                o[0] = static_cast<Sample>(LoadWord(at + (f.redFirst ? 4 : 0)));
                o[1] = static_cast<Sample>(LoadWord(at + 2));
                o[2] = static_cast<Sample>(LoadWord(at + (f.redFirst ? 0 : 4)));
                break;
        }
    }
}

uint32_t Narrow(uint32_t value16) { return value16 >> 8; }
uint32_t Widen(uint32_t value8) { return value8 * 257; }

// Decoded samples of `count` pixels stored in the target format. Color
// becomes gray at the smaller of the two depths, so that 8-bit sources keep
// their 8-bit luma.
template <class Sample>
void EncodeChunk(const SourceFormat& f, const TargetFormat& t, const Sample* in, int32_t count, uint8_t* out) {
    const auto depthChange = [&](uint32_t value) {
        if (f.depth == t.depth) return value;
        return t.depth == 8 ? Narrow(value) : Widen(value);
    };
    for (int32_t i = 0; i < count; ++i) {
        const Sample* s = in + static_cast<size_t>(i) * f.samples;
        uint8_t* o = out + static_cast<size_t>(i) * t.stride;
        uint32_t bgr[3];
        if (f.samples == 1) {
            bgr[0] = bgr[1] = bgr[2] = depthChange(s[0]);
        } else {
            for (int32_t c = 0; c < 3; ++c) bgr[c] = depthChange(s[c]);
        }
        if (t.samples == 1) {
            uint32_t gray = bgr[0];
            if (f.samples == 3) {
                gray = f.depth < t.depth ? Widen(LumaOf(s[0], s[1], s[2])) : LumaOf(bgr[0], bgr[1], bgr[2]);
            }
            if (t.depth == 8) {
                o[0] = static_cast<uint8_t>(gray);
            } else {
                StoreWord(o, static_cast<uint16_t>(gray));
            }
            continue;
        }
        const uint32_t first = t.redFirst ? bgr[2] : bgr[0];
        const uint32_t third = t.redFirst ? bgr[0] : bgr[2];
        if (t.depth == 8) {
            o[0] = static_cast<uint8_t>(first);
            o[1] = static_cast<uint8_t>(bgr[1]);
            o[2] = static_cast<uint8_t>(third);
        } else {
            StoreWord(o, static_cast<uint16_t>(first));
            StoreWord(o + 2, static_cast<uint16_t>(bgr[1]));
            StoreWord(o + 4, static_cast<uint16_t>(third));
        }
    }
}

// A row that grows is converted from its end, one that shrinks from its
// start: either way no stored pixel is overwritten before it was read.
template <class Sample>
void ConvertRow(const SourceFormat& f, const TargetFormat& t, uint8_t* row, int32_t count) {
    Sample chunk[kChunkPixels * 3];
    const bool grows = t.stride * 8 > f.storedBits;
    const int32_t chunks = (count + kChunkPixels - 1) / kChunkPixels;
    for (int32_t c = 0; c < chunks; ++c) {
        const int32_t index = grows ? chunks - 1 - c : c;
        const int32_t first = index * kChunkPixels;
        const int32_t end = std::min(count, first + kChunkPixels);
        DecodeChunk(f, row, first, end, chunk);
        EncodeChunk(f, t, chunk, end - first, row + static_cast<size_t>(first) * t.stride);
    }
}

// ---- Color-space buffers -------------------------------------------------------

// Fields of the engine's packed hue pixels: 8 bits, a 16-bit hue and two
// bytes; 16 bits, a 32-bit hue and two 16-bit words.
constexpr int32_t kHuePixel8 = 4;
constexpr int32_t kHuePixel16 = 8;

// Field to sample, rounded: (field x top + range / 2) / range.
uint32_t SpreadField(uint64_t field, uint32_t range, uint32_t top) {
    return static_cast<uint32_t>((std::min<uint64_t>(field, range) * top + range / 2) / range);
}
// Sample to field, rounded the same way; a hue of a full turn is 0.
uint32_t GatherField(uint32_t sample, uint32_t range, uint32_t top) {
    return static_cast<uint32_t>((uint64_t{sample} * range + top / 2) / top);
}

struct SpaceCode {
    int32_t code;
    int32_t depth;     // 8 or 16
    int32_t engineId;  // ColorSpaceId, or -1 for the row format
    int32_t samples;   // samples a pixel of the display form
    bool hue;          // HSV or HLS: fields spread over the samples
    bool saturationLast;
};

constexpr SpaceCode kSpaceCodes[] = {
    {DisplaySpaceBgr8, 8, -1, 3, false, false},
    {DisplaySpaceCmyk8, 8, ColorSpaceCmyk, 4, false, false},
    {DisplaySpaceHsv8, 8, ColorSpaceHsv, 3, true, false},
    {DisplaySpaceHls8, 8, ColorSpaceHls, 3, true, true},
    {DisplaySpaceCmy8, 8, ColorSpaceCmy, 3, false, false},
    {DisplaySpaceBgr16, 16, -1, 3, false, false},
    {DisplaySpaceHsv16, 16, ColorSpaceHsv, 3, true, false},
    {DisplaySpaceHls16, 16, ColorSpaceHls, 3, true, true},
    {DisplaySpaceCmy16, 16, ColorSpaceCmy, 3, false, false},
    {DisplaySpaceCmyk16, 16, ColorSpaceCmyk, 4, false, false},
};

const SpaceCode* FindSpaceCode(int32_t code) {
    for (const SpaceCode& entry : kSpaceCodes) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

// The engine's dispatcher at the depth, over a chunk addressed from its start.
int32_t EngineConvert(int32_t depth, int32_t code, int32_t count, void* bgr, void* space) {
    return depth == 8 ? ConvertPixels8(code, 0, count, static_cast<uint8_t*>(bgr), space, nullptr)
                      : ConvertPixels16(code, 0, count, static_cast<uint16_t*>(bgr), space, nullptr);
}

// Hue pixels of the engine to samples and back. HSV: hue, saturation,
// value; HLS: hue, lightness, saturation.
template <class Sample>
void HueFieldsToSamples(const uint8_t* packed, Sample* samples, int32_t count, bool saturationLast) {
    constexpr bool kDeep = sizeof(Sample) == 2;
    constexpr uint32_t kTop = kDeep ? kTop16 : kTop8;
    constexpr uint32_t kHueRange = kDeep ? 36000 : 360;
    constexpr uint32_t kSatRange = kDeep ? 10000 : 100;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = packed + static_cast<size_t>(i) * (kDeep ? kHuePixel16 : kHuePixel8);
        uint32_t hue;
        uint32_t second;
        uint32_t third;
        if constexpr (kDeep) {
            std::memcpy(&hue, p, 4);
            second = LoadWord(p + 4);
            third = LoadWord(p + 6);
        } else {
            hue = LoadWord(p);
            second = p[2];
            third = p[3];
        }
        Sample* s = samples + static_cast<size_t>(i) * 3;
        s[0] = static_cast<Sample>(SpreadField(hue, kHueRange, kTop));
        s[1] = static_cast<Sample>(saturationLast ? second : SpreadField(second, kSatRange, kTop));
        s[2] = static_cast<Sample>(saturationLast ? SpreadField(third, kSatRange, kTop) : third);
    }
}

template <class Sample>
void SamplesToHueFields(const Sample* samples, uint8_t* packed, int32_t count, bool saturationLast) {
    constexpr bool kDeep = sizeof(Sample) == 2;
    constexpr uint32_t kTop = kDeep ? kTop16 : kTop8;
    constexpr uint32_t kHueRange = kDeep ? 36000 : 360;
    constexpr uint32_t kSatRange = kDeep ? 10000 : 100;
    for (int32_t i = 0; i < count; ++i) {
        const Sample* s = samples + static_cast<size_t>(i) * 3;
        const uint32_t hue = GatherField(s[0], kHueRange, kTop) % kHueRange;
        const uint32_t second = saturationLast ? s[1] : GatherField(s[1], kSatRange, kTop);
        const uint32_t third = saturationLast ? GatherField(s[2], kSatRange, kTop) : s[2];
        uint8_t* p = packed + static_cast<size_t>(i) * (kDeep ? kHuePixel16 : kHuePixel8);
        if constexpr (kDeep) {
            std::memcpy(p, &hue, 4);
            StoreWord(p + 4, static_cast<uint16_t>(second));
            StoreWord(p + 6, static_cast<uint16_t>(third));
        } else {
            StoreWord(p, static_cast<uint16_t>(hue));
            p[2] = static_cast<uint8_t>(second);
            p[3] = static_cast<uint8_t>(third);
        }
    }
}

// Row format to a space: CMY and CMYK samples are the engine's packed
// pixels themselves; hue pixels go through a packed chunk on the stack.
template <class Sample>
int32_t ToSpace(const SpaceCode& space, const Sample* bgr, Sample* out, int32_t count) {
    if (!space.hue) {
        return EngineConvert(space.depth, space.engineId, count, const_cast<Sample*>(bgr), out);
    }
    alignas(8) uint8_t packed[kChunkPixels * kHuePixel16];
    for (int32_t first = 0; first < count; first += kChunkPixels) {
        const int32_t n = std::min(kChunkPixels, count - first);
        const int32_t status = EngineConvert(space.depth, space.engineId, n,
                                             const_cast<Sample*>(bgr + static_cast<size_t>(first) * 3), packed);
        if (status != StatusSuccess) return status;
        HueFieldsToSamples(packed, out + static_cast<size_t>(first) * 3, n, space.saturationLast);
    }
    return StatusSuccess;
}

template <class Sample>
int32_t FromSpace(const SpaceCode& space, const Sample* in, Sample* bgr, int32_t count) {
    const int32_t inverse = space.engineId + ToBgrFlag;
    if (!space.hue) return EngineConvert(space.depth, inverse, count, bgr, const_cast<Sample*>(in));
    alignas(8) uint8_t packed[kChunkPixels * kHuePixel16];
    for (int32_t first = 0; first < count; first += kChunkPixels) {
        const int32_t n = std::min(kChunkPixels, count - first);
        SamplesToHueFields(in + static_cast<size_t>(first) * 3, packed, n, space.saturationLast);
        const int32_t status = EngineConvert(space.depth, inverse, n, bgr + static_cast<size_t>(first) * 3, packed);
        if (status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

}  // namespace

// ---- Bitmap access ---------------------------------------------------------------

uint32_t BeginBitmapAccess(const BitmapDescriptor* bitmap) {
    if (bitmap == nullptr) return 0;
    ++accessCounter.open;
    if (++accessCounter.lastToken == 0) accessCounter.lastToken = 1;  // 0 is never a token
    return accessCounter.lastToken;
}

int32_t EndBitmapAccess(const BitmapDescriptor* bitmap, uint32_t token) {
    if (bitmap == nullptr) return StatusNullPointer;
    if (token == 0) return StatusInvalidParameter;
    --accessCounter.open;
    return StatusSuccess;
}

int32_t testing::OpenBitmapAccesses() { return accessCounter.open; }

// ---- Row conversion ----------------------------------------------------------------

int32_t ConvertBuffer(void* buffer, int32_t pixelCount, int32_t fromBits, int32_t toBits, uint32_t fromOrder,
                      uint32_t toOrder, const void* fromPalette, const void* toPalette, int32_t grayMode,
                      int32_t lowBit, int32_t highBit) {
    if (buffer == nullptr || pixelCount < 0 || toPalette != nullptr) return StatusInvalidParameter;
    SourceFormat source{};
    if (const int32_t status = DescribeSource(fromBits, fromOrder, fromPalette, grayMode, lowBit, highBit, &source);
        status != StatusSuccess) {
        return status;
    }
    TargetFormat target{};
    if (const int32_t status = DescribeTarget(toBits, toOrder, &target); status != StatusSuccess) return status;
    auto* row = static_cast<uint8_t*>(buffer);
    // The row format kept as it is: nothing to do.
    const bool same = (source.kind == SourceKind::Color8 && source.stride == 3 && target.samples == 3 &&
                       target.depth == 8 && source.redFirst == target.redFirst) ||
                      (source.kind == SourceKind::Color16 && source.stride == 6 && target.samples == 3 &&
                       target.depth == 16 && source.redFirst == target.redFirst);
    // Gray kept at its depth, every stored bit significant and no table: the same bytes.
    const bool sameGray =
        source.palette == nullptr && target.samples == 1 &&
        ((source.kind == SourceKind::Gray8 && target.depth == 8) ||
         (source.kind == SourceKind::GrayDeep && source.bits == 16 && source.significant == 16 && target.depth == 16));
    if (same || sameGray) return StatusSuccess;
    if (source.depth == 16) {
        ConvertRow<uint16_t>(source, target, row, pixelCount);
    } else {
        ConvertRow<uint8_t>(source, target, row, pixelCount);
    }
    return StatusSuccess;
}

uint32_t GetConversionBufferSize(int32_t width, int32_t bitsPerPixel, int32_t targetWidth, int32_t targetBits) {
    // The records' strides, as the bitmap services would store both rows.
    BitmapDescriptor stored;
    BitmapDescriptor converted;
    if (InitBitmap(&stored, PX_BITMAP_RECORD_SIZE, width, 1, bitsPerPixel) != StatusSuccess ||
        InitBitmap(&converted, PX_BITMAP_RECORD_SIZE, targetWidth, 1, targetBits) != StatusSuccess ||
        bitsPerPixel == 0 || targetBits == 0 || stored.bytesPerLine <= 0 || converted.bytesPerLine <= 0) {
        return 0;
    }
    return static_cast<uint32_t>(std::max(stored.bytesPerLine, converted.bytesPerLine));
}

// ---- Color-space buffers ---------------------------------------------------------------

int32_t ConvertColorSpaceBuffer(const void* source, void* destination, int32_t pixelCount, int32_t fromCode,
                                int32_t toCode) {
    if (source == nullptr || destination == nullptr || pixelCount < 0) return StatusInvalidParameter;
    const SpaceCode* from = FindSpaceCode(fromCode);
    const SpaceCode* to = FindSpaceCode(toCode);
    if (from == nullptr || to == nullptr || from->depth != to->depth || (from->engineId >= 0 && to->engineId >= 0)) {
        return StatusInvalidParameter;
    }
    const size_t sampleBytes = from->depth / 8;
    if (from->engineId < 0 && to->engineId < 0) {
        std::memcpy(destination, source, static_cast<size_t>(pixelCount) * 3 * sampleBytes);
        return StatusSuccess;
    }
    if (from->engineId < 0) {
        if (from->depth == 8) {
            return ToSpace(*to, static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), pixelCount);
        }
        return ToSpace(*to, static_cast<const uint16_t*>(source), static_cast<uint16_t*>(destination), pixelCount);
    }
    if (from->depth == 8) {
        return FromSpace(*from, static_cast<const uint8_t*>(source), static_cast<uint8_t*>(destination), pixelCount);
    }
    return FromSpace(*from, static_cast<const uint16_t*>(source), static_cast<uint16_t*>(destination), pixelCount);
}

}  // namespace px
