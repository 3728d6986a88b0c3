// numpy arrays to bitmaps and back: one copy each way, row by row, whatever
// the array's strides.
#include "python/Arrays.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace pxpy {
namespace {

// The first pixel of row y, column x of the array (strides may be negative).
uint8_t* At(const ArrayLayout& layout, int32_t y, int32_t x) {
    // Strides count bytes, not samples, hence the byte pointer. Both products are taken in
    // ptrdiff_t, since an offset into a large image can pass the int32_t range.
    return layout.data + static_cast<ptrdiff_t>(y) * layout.strides[0] + static_cast<ptrdiff_t>(x) * layout.strides[1];
}

// Row y lies packed: pixels one after the other, samples too.
bool RowPacked(const ArrayLayout& layout) {
    const ptrdiff_t pixel = static_cast<ptrdiff_t>(layout.channels) * layout.sampleBytes;
    // Row spacing is left out on purpose: an array with gaps between rows or a negative row stride
    // still has packed rows. For H x W x 3 uint8 the strides must be 3 and 1; a view of every
    // second column has 6 and takes the slow path.
    return layout.strides[1] == pixel && (layout.flat || layout.strides[2] == layout.sampleBytes);
}

// Copies row y of the array into `row` (width x channels samples, packed).
void GatherRow(const ArrayLayout& layout, int32_t y, uint8_t* row) {
    const size_t pixel = static_cast<size_t>(layout.channels) * layout.sampleBytes;
    if (RowPacked(layout)) {
        std::memcpy(row, At(layout, y, 0), pixel * layout.width);
        return;
    }
    for (int32_t x = 0; x < layout.width; ++x) {
        const uint8_t* from = At(layout, y, x);
        for (int32_t c = 0; c < layout.channels; ++c) {
            // Copying by bytes serves both sample sizes with one loop and asks no alignment of a
            // 16-bit sample in the array.
            std::memcpy(row + x * pixel + static_cast<size_t>(c) * layout.sampleBytes, from + c * layout.strides[2],
                        layout.sampleBytes);
        }
    }
}

// The other way: packed `row` into row y of the array.
void ScatterRow(const ArrayLayout& layout, int32_t y, const uint8_t* row) {
    const size_t pixel = static_cast<size_t>(layout.channels) * layout.sampleBytes;
    if (RowPacked(layout)) {
        std::memcpy(At(layout, y, 0), row, pixel * layout.width);
        return;
    }
    for (int32_t x = 0; x < layout.width; ++x) {
        uint8_t* to = At(layout, y, x);
        for (int32_t c = 0; c < layout.channels; ++c) {
            std::memcpy(to + c * layout.strides[2], row + x * pixel + static_cast<size_t>(c) * layout.sampleBytes,
                        layout.sampleBytes);
        }
    }
}

// Reads index x from a row packed with the leftmost pixel in the highest bits, the layout
// FillBitmap writes. With 2 bits and x = 5, bit is 10, so byte 1 is shifted right by 4 and masked
// with 3. Widths of 1, 2, 4 and 8 never straddle a byte, so one read is enough.
uint32_t UnpackIndex(const uint8_t* row, int32_t bits, int32_t x) {
    const int32_t bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// The display row's size in bytes.
size_t DisplayRowBytes(const ResultForm& form) {
    // Rounded up to whole bytes: 10 pixels of one 1-bit sample take 2 bytes.
    return (static_cast<size_t>(form.width) * form.samples * form.bits + 7) / 8;
}

}  // namespace

// Checks type, shape and size before it fills anything, and throws Failure with `what` in front of
// the message. The layout borrows the array's memory, so the array must outlive it.
ArrayLayout LayoutOf(const py::array& array, bool indices, const char* what) {
    ArrayLayout layout;
    const py::dtype dtype = array.dtype();
    const bool unsignedType = dtype.kind() == 'u';
    // Indices must be single bytes because FillBitmap reads each one through a uint8_t pointer.
    if (!unsignedType || (dtype.itemsize() != 1 && dtype.itemsize() != 2) || (indices && dtype.itemsize() != 1)) {
        throw Failure{"type", 0,
                      std::string(what) + ": the samples must be uint8 or uint16" +
                          (indices ? " (palette indices: uint8)" : "") + ", not " +
                          py::str(static_cast<const py::handle&>(dtype)).cast<std::string>()};
    }
    const py::ssize_t dims = array.ndim();
    // Two dimensions mean gray; an H x W x 1 array is refused, as are three dimensions for
    // indices.
    const bool shapeOk = dims == 2 || (dims == 3 && !indices && (array.shape(2) == 3 || array.shape(2) == 4));
    if (!shapeOk) {
        throw Failure{"value", 0,
                      std::string(what) + (indices ? ": palette indices are an H x W array"
                                                   : ": an image is an H x W (gray) or H x W x 3 or H x W x 4 array")};
    }
    constexpr py::ssize_t kMostPixels = std::numeric_limits<int32_t>::max();
    // These bounds make the int32_t casts below lossless and guarantee at least one row and one
    // column.
    if (array.shape(0) < 1 || array.shape(1) < 1 || array.shape(0) > kMostPixels || array.shape(1) > kMostPixels) {
        throw Failure{"value", 0, std::string(what) + ": the image has no pixels or is too large"};
    }
    layout.data = static_cast<uint8_t*>(const_cast<void*>(array.data()));
    layout.height = static_cast<int32_t>(array.shape(0));
    layout.width = static_cast<int32_t>(array.shape(1));
    layout.flat = dims == 2;
    layout.channels = layout.flat ? 1 : static_cast<int32_t>(array.shape(2));
    layout.sampleBytes = static_cast<int32_t>(dtype.itemsize());
    for (py::ssize_t d = 0; d < dims; ++d) layout.strides[d] = array.strides(d);
    // A flat array has no third stride of its own; this gives the sample loops a defined value.
    if (layout.flat) layout.strides[2] = layout.sampleBytes;
    return layout;
}

// Turns an (N, 3) red, green, blue array into palette entries. N may be smaller than the depth
// allows, and FillBitmap relies on the true N to refuse indices past it.
std::vector<PxPaletteEntry> PaletteOf(const py::array& palette, int32_t bits) {
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
        throw Failure{"value", 0, "a palette picture has 1, 2, 4 or 8 bits a pixel"};
    }
    const auto rgb = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(palette);
    // ensure() gives an empty object when the conversion fails, so that is tested before any shape
    // is read. At 4 bits up to 16 rows pass.
    if (!rgb || rgb.ndim() != 2 || rgb.shape(1) != 3 || rgb.shape(0) < 1 || rgb.shape(0) > (py::ssize_t{1} << bits)) {
        throw Failure{"value", 0,
                      "the palette must be an (N, 3) array of red, green, blue with 1 to " + std::to_string(1 << bits) +
                          " entries"};
    }
    std::vector<PxPaletteEntry> entries(static_cast<size_t>(rgb.shape(0)));
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i] = PxPaletteEntry{rgb.at(i, 2), rgb.at(i, 1), rgb.at(i, 0), 0};
    }
    return entries;
}

// Allocates a top-left bitmap and copies the array into it: whole rows for gray and color, packed
// indices when a palette is given. On failure the status is returned and `why` holds the text.
int32_t FillBitmap(const ArrayLayout& layout, uint32_t order, const std::vector<PxPaletteEntry>* palette, int32_t bits,
                   BitmapDescriptor* bitmap, std::string& why) {
    int32_t bitsPerPixel = layout.channels * layout.sampleBytes * 8;
    // A two-dimensional array is gray whatever channel order was asked for.
    uint32_t kind = layout.flat ? static_cast<uint32_t>(OrderGray) : order;
    std::vector<PxPaletteEntry> entries;
    if (palette != nullptr) {
        bitsPerPixel = bits;
        kind = OrderBgr;
        entries = *palette;
        // The allocation call takes no entry count, so the table is filled up to the depth's full
        // size: 5 colors at 4 bits become 16 entries, the last 11 black.
        entries.resize(size_t{1} << bits, PxPaletteEntry{0, 0, 0, 0});
    }
    int32_t status = AllocateBitmap(bitmap, PX_BITMAP_RECORD_SIZE, 0, layout.width, layout.height, bitsPerPixel, kind,
                                    palette != nullptr ? entries.data() : nullptr, ViewTopLeft, nullptr, 0);
    if (status != StatusSuccess) {
        why = status == StatusNoMemory ? "not enough memory for the bitmap" : "the library refused the bitmap";
        return status;
    }
    auto* image = static_cast<uint8_t*>(bitmap->imageData);
    const size_t line = static_cast<size_t>(bitmap->bytesPerLine);
    if (palette == nullptr) {
        for (int32_t y = 0; y < layout.height; ++y) GatherRow(layout, y, image + y * line);
        return StatusSuccess;
    }
    const size_t count = palette->size();
    for (int32_t y = 0; y < layout.height; ++y) {
        uint8_t* row = image + y * line;
        // Indices are ORed in below, so the row must start at zero; this also clears the padding
        // at its end.
        std::memset(row, 0, line);
        for (int32_t x = 0; x < layout.width; ++x) {
            const uint8_t index = *At(layout, y, x);
            // Compared with the caller's count, not the padded table's. As PaletteOf allows at
            // most 2^bits entries, the test also keeps an index from spilling into its neighbor's
            // bits.
            if (index >= count) {
                why = "palette index " + std::to_string(index) + " at row " + std::to_string(y) + ", column " +
                      std::to_string(x) + " is past the " + std::to_string(count) + " palette entries";
                // The bitmap stays allocated with the rows filled so far; it is not released here.
                return StatusInvalidParameter;
            }
            const int32_t bit = x * bits;
            // At 4 bits, pixel 2 goes to the high half of byte 1 (shift 4) and pixel 3 to the low
            // half (shift 0).
            row[bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
        }
    }
    return StatusSuccess;
}

// Works out the array shape a bitmap reads into. NewArray, Fits and ReadBitmap all go by this
// form, so they must be given the same one.
int32_t FormOf(const BitmapDescriptor& bitmap, uint32_t order, bool keepIndices, ResultForm& form) {
    // No row buffer is passed: the call is made for the sample format and palette alone.
    const int32_t status = GetBitmapDisplayRow(&bitmap, nullptr, 0, 0, order, &form.bits, &form.samples,
                                               &form.paletteSize, form.palette.data());
    if (status != StatusSuccess) return status;
    form.height = bitmap.height;
    form.width = bitmap.width;
    // keepIndices counts only when there is a palette; otherwise the picture reads as plain
    // samples.
    form.indices = form.paletteSize > 0 && keepIndices;
    if (form.paletteSize > 0) {
        form.channels = form.indices ? 1 : 3;
        form.flat = form.indices;
        // One byte per sample even at 1, 2 or 4 bits, since ReadBitmap unpacks each index or
        // expands it to three color bytes.
        form.sampleBytes = 1;
    } else {
        form.channels = form.samples;
        form.flat = form.samples == 1;
        form.sampleBytes = form.bits / 8;
    }
    return StatusSuccess;
}

// The new array is contiguous, so ReadBitmap can write rows without a palette straight into it.
// Its contents are undefined until then.
py::array NewArray(const ResultForm& form) {
    std::vector<py::ssize_t> shape{form.height, form.width};
    if (!form.flat) shape.push_back(form.channels);
    if (form.sampleBytes == 2) return py::array_t<uint16_t>(shape);
    return py::array_t<uint8_t>(shape);
}

// Strides are not compared, because ReadBitmap scatters rows into any spacing.
bool Fits(const ArrayLayout& layout, const ResultForm& form) {
    return layout.height == form.height && layout.width == form.width && layout.flat == form.flat &&
           layout.channels == form.channels && layout.sampleBytes == form.sampleBytes;
}

// Columns are red, green, blue whatever the channel order, matching what PaletteOf takes.
py::array PaletteArray(const ResultForm& form) {
    py::array_t<uint8_t> palette({static_cast<py::ssize_t>(form.paletteSize), py::ssize_t{3}});
    auto entries = palette.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < form.paletteSize; ++i) {
        entries(i, 0) = form.palette[i].red;
        entries(i, 1) = form.palette[i].green;
        entries(i, 2) = form.palette[i].blue;
    }
    return palette;
}

// True when the stored bytes already equal the display rows, with no conversion, flipping or
// padding. The line length must match exactly: 5 pixels of 24 bits need 15 bytes, so a 16-byte
// line fails.
bool ShowsAsStored(const BitmapDescriptor& bitmap, const ResultForm& form, uint32_t order) {
    const bool plain =
        form.paletteSize == 0 && bitmap.viewPerspective == ViewTopLeft &&
        (bitmap.flags & (FlagUseLookupTable | FlagSignedSamples)) == 0 &&
        bitmap.bitsPerPixel == form.samples * form.bits &&
        static_cast<int64_t>(bitmap.bytesPerLine) == static_cast<int64_t>(form.width) * form.samples * form.sampleBytes;
    if (!plain) return false;
    // 8-bit gray shows through its palette; deep gray only with all 16 bits.
    if (form.samples == 1) return bitmap.order == OrderGray && bitmap.bitsPerPixel == 16 && bitmap.highBit == -1;
    return bitmap.order == order;
}

// The target must satisfy Fits for this form, as nothing is checked here. A failing row ends the
// copy at once and leaves the earlier rows written.
int32_t ReadBitmap(const BitmapDescriptor& bitmap, const ResultForm& form, uint32_t order, const ArrayLayout& target) {
    std::vector<uint8_t> shown(DisplayRowBytes(form));
    std::vector<uint8_t> row(static_cast<size_t>(form.width) * form.channels * form.sampleBytes);
    // Without a palette a display row has the same bytes as a packed array row, so the
    // intermediate copy can be skipped.
    const bool direct = form.paletteSize == 0 && RowPacked(target);
    for (int32_t y = 0; y < form.height; ++y) {
        uint8_t* into = direct ? At(target, y, 0) : shown.data();
        const int32_t status = GetBitmapDisplayRow(&bitmap, into, y, static_cast<uint32_t>(shown.size()), order,
                                                   nullptr, nullptr, nullptr, nullptr);
        if (status != StatusSuccess) return status;
        if (direct) continue;
        if (form.paletteSize == 0) {
            ScatterRow(target, y, shown.data());
            continue;
        }
        for (int32_t x = 0; x < form.width; ++x) {
            const uint32_t index = UnpackIndex(shown.data(), form.bits, x);
            if (form.indices) {
                row[x] = static_cast<uint8_t>(index);
                continue;
            }
            const PxPaletteEntry& entry = form.palette[index];
            uint8_t* pixel = row.data() + static_cast<size_t>(x) * 3;
            // The channel order is applied here for palette colors, because the display row holds
            // only indices.
            pixel[0] = order == OrderBgr ? entry.blue : entry.red;
            pixel[1] = entry.green;
            pixel[2] = order == OrderBgr ? entry.red : entry.blue;
        }
        ScatterRow(target, y, row.data());
    }
    return StatusSuccess;
}

}  // namespace pxpy
