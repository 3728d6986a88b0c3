// Turning a loaded picture upright from the orientation its file is tagged
// with: the eight orientations are the four quarter turns, each with or
// without a mirror, done as one pass that fetches each shown pixel from
// where it is stored.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "io/Codecs.h"

namespace pxio {
namespace {

// Where the shown pixel (x, y) of the upright width x height picture lies
// in the stored rows.
struct SourceOf {
    // Selects one of the eight mappings. The default branch copies straight, so 1 and any value
    // out of range leave pixels where they are.
    int32_t orientation;
    // Both sizes are those of the shown picture. For 5 to 8 the stored rows are `height` pixels
    // wide and `width` rows tall, which is why sx is then taken from y and sy from x.
    int32_t width;
    int32_t height;
    void operator()(int32_t x, int32_t y, int32_t& sx, int32_t& sy) const {
        switch (orientation) {
            case 2:
                sx = width - 1 - x;
                sy = y;
                break;
            case 3:
                sx = width - 1 - x;
                sy = height - 1 - y;
                break;
            case 4:
                sx = x;
                sy = height - 1 - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                // Example: a stored 3 x 2 picture is shown as 2 x 3, so width is 2. Shown (0, 0)
                // comes from stored (0, 1), the lower left pixel, and shown (1, 0) from stored (0,
                // 0).
                sx = y;
                sy = width - 1 - x;
                break;
            case 7:
                sx = height - 1 - y;
                sy = width - 1 - x;
                break;
            case 8:
                sx = height - 1 - y;
                sy = x;
                break;
            default:
                sx = x;
                sy = y;
                break;
        }
    }
};

// The leftmost pixel sits in the highest bits of its byte. With 4 bits and x = 3, bit is 12, so
// byte 1 is shifted by 0 and its low half is returned. The depth must divide 8, or a pixel would
// straddle two bytes.
uint32_t PackedAt(const uint8_t* row, int32_t bits, int32_t x) {
    const size_t bit = static_cast<size_t>(x) * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Replaces the bits of one pixel and keeps its neighbours. With 2 bits and x = 1 the shift is 4
// and the mask 0x30. The value must fit in `bits`, since it is not masked here.
void PutPacked(uint8_t* row, int32_t bits, int32_t x, uint32_t value) {
    const size_t bit = static_cast<size_t>(x) * bits;
    const int32_t shift = static_cast<int32_t>(8 - bits - bit % 8);
    const uint32_t mask = ((1u << bits) - 1) << shift;
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | (value << shift));
}

}  // namespace

// Builds a second bitmap and puts it in place only once every row is written, so an error return
// leaves the image's bitmap, metadata and flag as they were.
Status TurnUpright(ImageFile& image) {
    const int32_t orientation = image.orientation;
    if (!image.bitmap || image.bitmap->imageData == nullptr || orientation < 2 || orientation > 8) {
        return Status();
    }
    BitmapDescriptor& bitmap = *image.bitmap;
    const int32_t width = bitmap.width;
    const int32_t height = bitmap.height;
    const int32_t bits = bitmap.bitsPerPixel;
    // Depths under 8 go through the packed helpers and the rest are copied as whole bytes, so any
    // other depth has no way to be moved.
    if (bits != 1 && bits != 2 && bits != 4 && bits % 8 != 0) {
        return Status::Error("cannot turn a picture of " + std::to_string(bits) + " bits a pixel upright");
    }
    const bool swapped = orientation >= 5;
    const int32_t shownWidth = swapped ? height : width;
    const int32_t shownHeight = swapped ? width : height;
    // Rows are rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes.
    const size_t storedRowBytes = (static_cast<size_t>(width) * bits + 7) / 8;
    const size_t shownRowBytes = (static_cast<size_t>(shownWidth) * bits + 7) / 8;

    // The stored rows whole: a turn reads every one of them for each row out.
    std::vector<uint8_t> stored;
    try {
        stored.resize(storedRowBytes * static_cast<size_t>(height));
    } catch (const std::bad_alloc&) {
        return Status::Error("out of memory turning the picture upright");
    }
    for (int32_t y = 0; y < height; ++y) {
        if (GetBitmapRow(&bitmap, stored.data() + storedRowBytes * y, y, static_cast<uint32_t>(storedRowBytes)) < 0) {
            return Status::Error("the rows could not be read to turn the picture upright");
        }
    }

    std::vector<PxPaletteEntry> palette;
    if (bitmap.palette != nullptr && bitmap.colorCount > 0) {
        palette.assign(bitmap.palette, bitmap.palette + bitmap.colorCount);
    }
    BitmapPtr turned = NewBitmapRecord();
    if (!turned ||
        AllocateBitmap(turned.get(), PX_BITMAP_RECORD_SIZE, 0, shownWidth, shownHeight, bits, bitmap.order,
                       palette.empty() ? nullptr : palette.data(), ViewTopLeft, nullptr, 0) != StatusSuccess) {
        return Status::Error("out of memory turning the picture upright");
    }
    // Moving pixels does not change their values, so the range of significant bits carries over.
    turned->lowBit = bitmap.lowBit;
    turned->highBit = bitmap.highBit;

    const SourceOf source{orientation, shownWidth, shownHeight};
    const size_t pixelBytes = static_cast<size_t>(bits / 8);
    std::vector<uint8_t> row(shownRowBytes);
    for (int32_t y = 0; y < shownHeight; ++y) {
        // PutPacked touches only the bits of its own pixel, so clearing first leaves the unused
        // bits at the end of a packed row zero.
        std::fill(row.begin(), row.end(), uint8_t{0});
        for (int32_t x = 0; x < shownWidth; ++x) {
            int32_t sx = 0;
            int32_t sy = 0;
            source(x, y, sx, sy);
            const uint8_t* from = stored.data() + storedRowBytes * sy;
            if (bits < 8) {
                PutPacked(row.data(), bits, x, PackedAt(from, bits, sx));
            } else {
                std::memcpy(row.data() + pixelBytes * x, from + pixelBytes * sx, pixelBytes);
            }
        }
        if (PutBitmapRow(turned.get(), row.data(), y, static_cast<uint32_t>(shownRowBytes)) < 0) {
            return Status::Error("the rows could not be written to turn the picture upright");
        }
    }
    // `bitmap` refers to the record being replaced here, so it must not be used past this line.
    image.bitmap = std::move(turned);
    SetUprightOrientation(image.metadata);
    image.turned = true;
    return Status();
}

}  // namespace pxio
