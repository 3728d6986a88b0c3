// Pictures and their mapping onto bitmaps: which bitmap kind a file kind
// becomes, and what a bitmap shows when it is written out.
#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include "io/Codecs.h"

namespace pxio {
namespace {

constexpr uint32_t kRecordSize = PX_BITMAP_RECORD_SIZE;

bool IsPackedDepth(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// Level of entry i of the 2^bits-entry gray ramp.
uint8_t RampLevel(uint32_t index, int32_t bits) { return static_cast<uint8_t>(index * 255 / ((1u << bits) - 1)); }

// Rounded luma, exact for gray entries; it is the level an 8-bit gray bitmap
// shows for a palette entry.
uint8_t LevelOf(const PxPaletteEntry& entry) {
    return static_cast<uint8_t>((entry.red * 299u + entry.green * 587u + entry.blue * 114u + 500) / 1000);
}

// n-bit value to 16 bits, rounded, so that the top value becomes 65535.
uint16_t WidenTo16(uint32_t value, int32_t bits) {
    if (bits >= 16) return static_cast<uint16_t>(value);
    const uint32_t top = (1u << bits) - 1;
    return static_cast<uint16_t>((value * 65535u + top / 2) / top);
}

Status AllocateBitmapFor(const Picture& picture, int32_t bitsPerPixel, uint32_t order, const PxPaletteEntry* palette,
                         BitmapPtr& bitmap) {
    bitmap = NewBitmapRecord();
    if (!bitmap) return Status::Error("out of memory");
    const int32_t status = AllocateBitmap(bitmap.get(), kRecordSize, 0, picture.width, picture.height, bitsPerPixel,
                                          order, palette, ViewTopLeft, nullptr, 0);
    if (status != StatusSuccess) {
        bitmap.reset();
        return Status::Error(status == StatusNoMemory ? "out of memory for the bitmap"
                                                      : "the library refused a bitmap of this size and kind (status " +
                                                            std::to_string(status) + ")");
    }
    return Status();
}

Status PutRow(BitmapDescriptor* bitmap, const uint8_t* row, int32_t y, size_t byteCount) {
    if (PutBitmapRow(bitmap, row, y, static_cast<uint32_t>(byteCount)) < 0) {
        return Status::Error("could not store row " + std::to_string(y) + " in the bitmap");
    }
    return Status();
}

// What one stored sample value shows, before any widening: the bitmap's own
// lookup table first (it is indexed by stored values), then the move of
// signed samples into the unsigned range.
class SampleMap {
  public:
    SampleMap(const BitmapDescriptor& bitmap, int32_t bits, bool withSign = true)
        : bits_(bits), top_((1u << bits) - 1) {
        if ((bitmap.flags & FlagUseLookupTable) != 0 && bitmap.lookupTable != nullptr && bitmap.lookupTableLength > 0) {
            table_ = bitmap.lookupTable;
            length_ = bitmap.lookupTableLength;
        }
        signed_ = withSign && (bitmap.flags & FlagSignedSamples) != 0;
    }
    uint32_t operator()(uint32_t value) const {
        if (table_ != nullptr) value = std::min(table_[std::min<uint32_t>(value, length_ - 1)], top_);
        if (signed_) value ^= 1u << (bits_ - 1);
        return value;
    }
    bool identity() const { return table_ == nullptr && !signed_; }

  private:
    int32_t bits_;
    uint32_t top_;
    const uint32_t* table_ = nullptr;
    uint32_t length_ = 0;
    bool signed_ = false;
};

struct StoredLayout {
    enum class Kind { Palette, Gray8, GrayDeep, Color555, Color8, Color16 } kind;
    int32_t storageBits = 0;  // bits a pixel takes in a stored row
    bool redFirst = false;
    bool fourth = false;
    int32_t lowBit = 0;
    int32_t significantBits = 0;
};

Status DescribeLayout(const BitmapDescriptor& bitmap, StoredLayout& layout) {
    const bool gray = bitmap.order == OrderGray;
    layout.redFirst = bitmap.order == OrderRgb;
    layout.storageBits = bitmap.bitsPerPixel;
    switch (bitmap.bitsPerPixel) {
        case 1:
        case 2:
        case 4:
            layout.kind = StoredLayout::Kind::Palette;
            break;
        case 8:
            layout.kind = gray ? StoredLayout::Kind::Gray8 : StoredLayout::Kind::Palette;
            break;
        case 12:
            layout.kind = StoredLayout::Kind::GrayDeep;
            layout.storageBits = 16;
            break;
        case 16:
            layout.kind = gray ? StoredLayout::Kind::GrayDeep : StoredLayout::Kind::Color555;
            break;
        case 24:
        case 32:
            if (gray) {
                return Status::Error(bitmap.bitsPerPixel == 32 ? "32-bit gray bitmaps cannot be saved"
                                                               : "24-bit gray is not a bitmap format");
            }
            layout.kind = StoredLayout::Kind::Color8;
            layout.fourth = bitmap.bitsPerPixel == 32;
            break;
        case 48:
        case 64:
            if (gray) return Status::Error("48- and 64-bit gray are not bitmap formats");
            layout.kind = StoredLayout::Kind::Color16;
            layout.fourth = bitmap.bitsPerPixel == 64;
            break;
        default:
            return Status::Error("unsupported bitmap depth of " + std::to_string(bitmap.bitsPerPixel) +
                                 " bits per pixel");
    }
    if (layout.kind == StoredLayout::Kind::GrayDeep) {
        const int32_t wordBits = bitmap.bitsPerPixel;
        if (bitmap.highBit == -1) {
            layout.significantBits = wordBits;
        } else {
            if (bitmap.lowBit < 0 || bitmap.highBit < bitmap.lowBit || bitmap.highBit > 15) {
                return Status::Error("the bitmap's significant bits (" + std::to_string(bitmap.lowBit) + " to " +
                                     std::to_string(bitmap.highBit) + ") are not valid");
            }
            layout.lowBit = bitmap.lowBit;
            layout.significantBits = bitmap.highBit - bitmap.lowBit + 1;
        }
    }
    return Status();
}

// The palette entries a palette bitmap shows, with its lookup table applied
// to their components.
Status ReadPalette(const BitmapDescriptor& bitmap, int32_t bits, std::vector<PxPaletteEntry>& palette) {
    const uint32_t size = 1u << bits;
    palette.assign(size, PxPaletteEntry{0, 0, 0, 0});
    const int32_t wanted = static_cast<int32_t>(std::min<uint32_t>(bitmap.colorCount, size));
    if (wanted <= 0) return Status::Error("the bitmap has no palette");
    if (GetBitmapColors(&bitmap, 0, wanted, palette.data()) != wanted) {
        return Status::Error("could not read the bitmap's palette");
    }
    return Status();
}

void MapPaletteComponents(const SampleMap& map, std::vector<PxPaletteEntry>& palette) {
    if (map.identity()) return;
    for (PxPaletteEntry& entry : palette) {
        entry.red = static_cast<uint8_t>(map(entry.red));
        entry.green = static_cast<uint8_t>(map(entry.green));
        entry.blue = static_cast<uint8_t>(map(entry.blue));
    }
}

}  // namespace

// ---- Formats and records ------------------------------------------------------

const char* FormatName(FileFormat format) {
    switch (format) {
        case FileFormat::Png:
            return "PNG";
        case FileFormat::Jpeg:
            return "JPEG";
        case FileFormat::Tiff:
            return "TIFF";
    }
    return "?";
}

bool FormatFromPath(const std::string& path, FileFormat* format) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (extension == "png") {
        *format = FileFormat::Png;
    } else if (extension == "jpg" || extension == "jpeg") {
        *format = FileFormat::Jpeg;
    } else if (extension == "tif" || extension == "tiff") {
        *format = FileFormat::Tiff;
    } else {
        return false;
    }
    return true;
}

void BitmapDeleter::operator()(BitmapDescriptor* bitmap) const {
    FreeBitmap(bitmap);
    delete bitmap;
}

BitmapPtr NewBitmapRecord() {
    BitmapPtr bitmap(new (std::nothrow) BitmapDescriptor{});
    if (bitmap) InitBitmap(bitmap.get(), kRecordSize, 0, 0, 0);
    return bitmap;
}

Status CheckPixelLimit(uint64_t width, uint64_t height, const LoadOptions& options) {
    if (width == 0 || height == 0) return Status::Error("the image has no pixels (corrupt header)");
    const uint64_t limit = std::numeric_limits<int32_t>::max();
    if (width > limit || height > limit || width * height > options.maxPixels) {
        return Status::Error("the image is " + std::to_string(width) + " x " + std::to_string(height) + " = " +
                             std::to_string(width * height) + " pixels, over the limit of " +
                             std::to_string(options.maxPixels) + " pixels (raise it with --max-pixels)");
    }
    return Status();
}

std::string IccColorSpace(const std::vector<uint8_t>& profile) {
    if (profile.size() < 128) return std::string();
    return std::string(reinterpret_cast<const char*>(profile.data()) + 16, 4);
}

// ---- Pictures -----------------------------------------------------------------

int32_t Picture::SamplesPerPixel() const {
    switch (kind) {
        case PictureKind::Palette:
        case PictureKind::Gray:
            return 1;
        case PictureKind::Rgb:
            return 3;
        case PictureKind::Rgba:
            return 4;
    }
    return 1;
}

Status AllocatePicture(Picture& picture, int32_t width, int32_t height, PictureKind kind, int32_t bitsPerSample) {
    const bool valid = kind == PictureKind::Palette ? IsPackedDepth(bitsPerSample)
                       : kind == PictureKind::Gray  ? IsPackedDepth(bitsPerSample) || bitsPerSample == 16
                                                    : bitsPerSample == 8 || bitsPerSample == 16;
    if (!valid || width <= 0 || height <= 0) return Status::Error("unsupported picture kind or size");
    picture.width = width;
    picture.height = height;
    picture.kind = kind;
    picture.bitsPerSample = bitsPerSample;
    const uint64_t rowBits = static_cast<uint64_t>(width) * picture.SamplesPerPixel() * bitsPerSample;
    picture.rowBytes = static_cast<size_t>((rowBits + 7) / 8);
    try {
        picture.pixels.assign(picture.rowBytes * static_cast<size_t>(height), 0);
        picture.palette.clear();
        if (kind == PictureKind::Palette)
            picture.palette.assign(size_t{1} << bitsPerSample, PxPaletteEntry{0, 0, 0, 0});
    } catch (const std::bad_alloc&) {
        picture.pixels.clear();
        picture.pixels.shrink_to_fit();
        return Status::Error("out of memory for a " + std::to_string(width) + " x " + std::to_string(height) +
                             " image");
    }
    return Status();
}

std::string DescribePicture(const Picture& picture) {
    const std::string bits = std::to_string(picture.bitsPerSample);
    switch (picture.kind) {
        case PictureKind::Palette:
            return "palette, " + bits + (picture.bitsPerSample == 1 ? " bit" : " bits");
        case PictureKind::Gray:
            return "gray, " + bits + (picture.bitsPerSample == 1 ? " bit" : " bits");
        case PictureKind::Rgb:
            return "RGB, " + bits + " bits per sample";
        case PictureKind::Rgba:
            return "RGB with alpha, " + bits + " bits per sample";
    }
    return "?";
}

// ---- Picture to bitmap --------------------------------------------------------

Status PictureToBitmap(const Picture& picture, BitmapPtr& bitmap) {
    const int32_t bits = picture.bitsPerSample;
    Status status;
    std::vector<uint8_t> row;
    switch (picture.kind) {
        case PictureKind::Palette:
        case PictureKind::Gray:
            if (picture.kind == PictureKind::Palette || bits < 8) {
                // Gray under 8 bits has no bitmap kind of its own: a palette of its ramp shows the same levels.
                std::vector<PxPaletteEntry> palette = picture.palette;
                if (picture.kind == PictureKind::Gray) {
                    palette.resize(size_t{1} << bits);
                    for (uint32_t i = 0; i < palette.size(); ++i) {
                        const uint8_t level = RampLevel(i, bits);
                        palette[i] = PxPaletteEntry{level, level, level, 0};
                    }
                }
                palette.resize(size_t{1} << bits, PxPaletteEntry{0, 0, 0, 0});
                status = AllocateBitmapFor(picture, bits, OrderBgr, palette.data(), bitmap);
            } else {
                status = AllocateBitmapFor(picture, bits, OrderGray, nullptr, bitmap);
            }
            if (!status.ok()) return status;
            for (int32_t y = 0; y < picture.height && status.ok(); ++y) {
                status = PutRow(bitmap.get(), picture.Row(y), y, picture.rowBytes);
            }
            return status;
        case PictureKind::Rgb:
        case PictureKind::Rgba: {
            const int32_t samples = picture.SamplesPerPixel();
            status = AllocateBitmapFor(picture, samples * bits, OrderBgr, nullptr, bitmap);
            if (!status.ok()) return status;
            row.resize(picture.rowBytes);
            const size_t sampleBytes = static_cast<size_t>(bits / 8);
            const size_t pixelBytes = sampleBytes * samples;
            for (int32_t y = 0; y < picture.height && status.ok(); ++y) {
                const uint8_t* in = picture.Row(y);
                std::copy(in, in + picture.rowBytes, row.begin());
                // Red and blue trade places; green and alpha stay.
                for (size_t at = 0; at < picture.rowBytes; at += pixelBytes) {
                    std::swap_ranges(row.begin() + at, row.begin() + at + sampleBytes,
                                     row.begin() + at + 2 * sampleBytes);
                }
                status = PutRow(bitmap.get(), row.data(), y, picture.rowBytes);
            }
            return status;
        }
    }
    return Status::Error("unsupported picture kind");
}

// ---- Bitmap to picture --------------------------------------------------------

Status BitmapToPicture(const BitmapDescriptor& bitmap, Picture& picture) {
    if (bitmap.structSize != kRecordSize) return Status::Error("not a bitmap record");
    if (bitmap.imageData == nullptr || bitmap.width <= 0 || bitmap.height <= 0) {
        return Status::Error("the bitmap has no image");
    }
    const uint32_t perspective = bitmap.viewPerspective & 0xFF;
    if (perspective != ViewTopLeft && perspective != ViewBottomLeft) {
        return Status::Error("unsupported view perspective " + std::to_string(bitmap.viewPerspective));
    }
    StoredLayout layout{};
    if (Status status = DescribeLayout(bitmap, layout); !status.ok()) return status;
    const int32_t width = bitmap.width;
    const int32_t height = bitmap.height;
    const uint64_t storedBytes = (static_cast<uint64_t>(width) * layout.storageBits + 7) / 8;
    if (bitmap.bytesPerLine <= 0 || static_cast<uint64_t>(bitmap.bytesPerLine) < storedBytes) {
        return Status::Error("the bitmap's rows are shorter than its width");
    }

    Status status;
    const int32_t bits = bitmap.bitsPerPixel;
    // Tables from stored values to shown values, built once.
    std::array<uint8_t, 256> map8{};
    std::vector<uint16_t> map16;
    switch (layout.kind) {
        case StoredLayout::Kind::Palette: {
            status = AllocatePicture(picture, width, height, PictureKind::Palette, bits);
            if (status.ok()) status = ReadPalette(bitmap, bits, picture.palette);
            if (status.ok()) MapPaletteComponents(SampleMap(bitmap, 8, false), picture.palette);
            break;
        }
        case StoredLayout::Kind::Gray8: {
            status = AllocatePicture(picture, width, height, PictureKind::Gray, 8);
            std::array<PxPaletteEntry, 256> entries{};
            const int32_t count = GetBitmapColors(&bitmap, 0, 256, entries.data());
            // The table indexes stored values, the palette shows levels, and only then are signed
            // levels moved into the unsigned range.
            const SampleMap table(bitmap, 8, false);
            const bool signedSamples = (bitmap.flags & FlagSignedSamples) != 0;
            for (uint32_t v = 0; v < 256; ++v) {
                uint32_t shown = table(v);
                // Indices without an entry show their own value.
                if (static_cast<int32_t>(shown) < count) shown = LevelOf(entries[shown]);
                if (signedSamples) shown ^= 0x80;
                map8[v] = static_cast<uint8_t>(shown);
            }
            break;
        }
        case StoredLayout::Kind::GrayDeep: {
            status = AllocatePicture(picture, width, height, PictureKind::Gray, 16);
            if (!status.ok()) break;
            const int32_t significant = layout.significantBits;
            const uint32_t mask = (1u << significant) - 1;
            const SampleMap map(bitmap, significant);
            try {
                map16.resize(65536);
            } catch (const std::bad_alloc&) {
                return Status::Error("out of memory");
            }
            for (uint32_t word = 0; word < 65536; ++word) {
                map16[word] = WidenTo16(map((word >> layout.lowBit) & mask), significant);
            }
            break;
        }
        case StoredLayout::Kind::Color555:
        case StoredLayout::Kind::Color8: {
            status = AllocatePicture(picture, width, height, layout.fourth ? PictureKind::Rgba : PictureKind::Rgb, 8);
            const SampleMap map(bitmap, 8);
            for (uint32_t v = 0; v < 256; ++v) map8[v] = static_cast<uint8_t>(map(v));
            break;
        }
        case StoredLayout::Kind::Color16: {
            status = AllocatePicture(picture, width, height, layout.fourth ? PictureKind::Rgba : PictureKind::Rgb, 16);
            if (!status.ok()) break;
            const SampleMap map(bitmap, 16);
            try {
                map16.resize(65536);
            } catch (const std::bad_alloc&) {
                return Status::Error("out of memory");
            }
            for (uint32_t v = 0; v < 65536; ++v) map16[v] = static_cast<uint16_t>(map(v));
            break;
        }
    }
    if (!status.ok()) return status;

    std::vector<uint8_t> stored(static_cast<size_t>(bitmap.bytesPerLine));
    for (int32_t y = 0; y < height; ++y) {
        const int32_t storedRow = perspective == ViewBottomLeft ? height - 1 - y : y;
        if (GetBitmapRow(&bitmap, stored.data(), storedRow, static_cast<uint32_t>(bitmap.bytesPerLine)) < 0) {
            return Status::Error("could not read row " + std::to_string(storedRow) + " of the bitmap");
        }
        uint8_t* out = picture.Row(y);
        const uint8_t* in = stored.data();
        switch (layout.kind) {
            case StoredLayout::Kind::Palette:
                std::copy(in, in + picture.rowBytes, out);
                break;
            case StoredLayout::Kind::Gray8:
                for (int32_t x = 0; x < width; ++x) out[x] = map8[in[x]];
                break;
            case StoredLayout::Kind::GrayDeep:
                for (int32_t x = 0; x < width; ++x) StoreWord(out + 2 * x, map16[LoadWord(in + 2 * x)]);
                break;
            case StoredLayout::Kind::Color555:
                for (int32_t x = 0; x < width; ++x) {
                    const uint16_t word = LoadWord(in + 2 * x);
                    // Replicating the top bits maps 31 to 255.
                    auto widen = [](uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
                    out[3 * x] = map8[widen((word >> 10) & 31)];
                    out[3 * x + 1] = map8[widen((word >> 5) & 31)];
                    out[3 * x + 2] = map8[widen(word & 31)];
                }
                break;
            case StoredLayout::Kind::Color8: {
                const int32_t samples = layout.fourth ? 4 : 3;
                const int32_t red = layout.redFirst ? 0 : 2;
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* pixel = in + samples * x;
                    uint8_t* o = out + samples * x;
                    o[0] = map8[pixel[red]];
                    o[1] = map8[pixel[1]];
                    o[2] = map8[pixel[2 - red]];
                    if (layout.fourth) o[3] = pixel[3];
                }
                break;
            }
            case StoredLayout::Kind::Color16: {
                const int32_t samples = layout.fourth ? 4 : 3;
                const int32_t red = layout.redFirst ? 0 : 2;
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* pixel = in + 2 * samples * x;
                    uint8_t* o = out + 2 * samples * x;
                    StoreWord(o, map16[LoadWord(pixel + 2 * red)]);
                    StoreWord(o + 2, map16[LoadWord(pixel + 2)]);
                    StoreWord(o + 4, map16[LoadWord(pixel + 2 * (2 - red))]);
                    if (layout.fourth) StoreWord(o + 6, LoadWord(pixel + 6));
                }
                break;
            }
        }
    }
    return Status();
}

}  // namespace pxio
