// Geometry services: quarter turns of a bitmap with its region, and the
// 3 x 3 smoothing filter.
#include <algorithm>
#include <cstring>

#include "platform/Memory.h"
#include "platform/PixelFormat.h"
#include "platform/Platform.h"
#include "platform/Region.h"
#include "platform/RowLoop.h"

namespace px {
namespace {

// ---- Quarter turns ------------------------------------------------------------

constexpr int32_t kQuarterTurn = 9000;  // hundredths of a degree
constexpr int32_t kWholeTurn = 4 * kQuarterTurn;

// Where a display pixel (row, column) of a width x height picture lands
// after `quarters` clockwise quarter turns, and back.
struct Turn {
    int32_t quarters;  // 1, 2 or 3
    int32_t width;     // before the turn
    int32_t height;

    int32_t TurnedWidth() const { return quarters == 2 ? width : height; }
    int32_t TurnedHeight() const { return quarters == 2 ? height : width; }
    // The source pixel of turned pixel (row, column).
    void Source(int32_t row, int32_t column, int32_t* sourceRow, int32_t* sourceColumn) const {
        switch (quarters) {
            case 1:
                *sourceRow = height - 1 - column;
                *sourceColumn = row;
                return;
            case 2:
                *sourceRow = height - 1 - row;
                *sourceColumn = width - 1 - column;
                return;
            default:
                *sourceRow = column;
                *sourceColumn = width - 1 - row;
                return;
        }
    }
    // A rectangle (exclusive right and bottom) of the picture after the turn.
    PxRect Rect(const PxRect& r) const {
        switch (quarters) {
            case 1:
                return PxRect{height - r.bottom, r.left, height - r.top, r.right};
            case 2:
                return PxRect{width - r.right, height - r.bottom, width - r.left, height - r.top};
            default:
                return PxRect{r.top, width - r.right, r.bottom, width - r.left};
        }
    }
};

// Pixels of whole bytes move as `Bytes` bytes; packed pixels (1, 2, 4 bits)
// by their bits, the first pixel of a byte in its high bits.
template <int32_t Bytes>
void TurnWholePixels(const BitmapDescriptor& from, const BitmapDescriptor& to, const Turn& turn) {
    for (int32_t row = 0; row < to.height; ++row) {
        uint8_t* out = DisplayRowAddress(to, row);
        for (int32_t column = 0; column < to.width; ++column) {
            int32_t sourceRow = 0;
            int32_t sourceColumn = 0;
            turn.Source(row, column, &sourceRow, &sourceColumn);
            const uint8_t* in = DisplayRowAddress(from, sourceRow) + static_cast<size_t>(sourceColumn) * Bytes;
            std::memcpy(out + static_cast<size_t>(column) * Bytes, in, Bytes);
        }
    }
}

template <int32_t Bits>
void TurnPackedPixels(const BitmapDescriptor& from, const BitmapDescriptor& to, const Turn& turn) {
    constexpr int32_t kPerByte = 8 / Bits;
    constexpr uint32_t kMask = (1u << Bits) - 1;
    for (int32_t row = 0; row < to.height; ++row) {
        uint8_t* out = DisplayRowAddress(to, row);  // zeroed: bits are only set
        for (int32_t column = 0; column < to.width; ++column) {
            int32_t sourceRow = 0;
            int32_t sourceColumn = 0;
            turn.Source(row, column, &sourceRow, &sourceColumn);
            const uint8_t* in = DisplayRowAddress(from, sourceRow);
            const int32_t inShift = 8 - Bits * (sourceColumn % kPerByte + 1);
            const uint32_t index = (in[sourceColumn / kPerByte] >> inShift) & kMask;
            const int32_t outShift = 8 - Bits * (column % kPerByte + 1);
            out[column / kPerByte] = static_cast<uint8_t>(out[column / kPerByte] | (index << outShift));
        }
    }
}

void TurnPixels(const BitmapDescriptor& from, const BitmapDescriptor& to, const Turn& turn) {
    switch (from.bitsPerPixel) {
        case 1:
            return TurnPackedPixels<1>(from, to, turn);
        case 2:
            return TurnPackedPixels<2>(from, to, turn);
        case 4:
            return TurnPackedPixels<4>(from, to, turn);
        case 8:
            return TurnWholePixels<1>(from, to, turn);
        case 12:  // one 16-bit word a pixel
        case 16:
            return TurnWholePixels<2>(from, to, turn);
        case 24:
            return TurnWholePixels<3>(from, to, turn);
        case 32:
            return TurnWholePixels<4>(from, to, turn);
        case 48:
            return TurnWholePixels<6>(from, to, turn);
        default:
            return TurnWholePixels<8>(from, to, turn);
    }
}

// The region of the turned picture, or null when out of memory. A region made
// for another size is clipped to the bitmap first, as its row runs are.
PxRegion* TurnRegion(const PxRegion& region, const Turn& turn) {
    const PxRect clipped{std::max(region.bounds.left, 0), std::max(region.bounds.top, 0),
                         std::min(region.bounds.right, std::min(turn.width, region.width)),
                         std::min(region.bounds.bottom, std::min(turn.height, region.height))};
    auto* turned = static_cast<PxRegion*>(AllocStorageZeroed(sizeof(PxRegion)));
    if (turned == nullptr) return nullptr;
    turned->width = turn.TurnedWidth();
    turned->height = turn.TurnedHeight();
    if (clipped.left >= clipped.right || clipped.top >= clipped.bottom) return turned;  // nothing inside
    turned->bounds = turn.Rect(clipped);
    if (region.mask == nullptr) {
        turned->area =
            static_cast<uint32_t>(clipped.right - clipped.left) * static_cast<uint32_t>(clipped.bottom - clipped.top);
        return turned;
    }
    turned->mask = static_cast<uint8_t*>(
        AllocStorageZeroed(static_cast<size_t>(turned->width) * static_cast<size_t>(turned->height)));
    if (turned->mask == nullptr) {
        FreeStorage(turned);
        return nullptr;
    }
    uint32_t area = 0;
    for (int32_t row = turned->bounds.top; row < turned->bounds.bottom; ++row) {
        for (int32_t column = turned->bounds.left; column < turned->bounds.right; ++column) {
            int32_t sourceRow = 0;
            int32_t sourceColumn = 0;
            turn.Source(row, column, &sourceRow, &sourceColumn);
            if (region.mask[static_cast<size_t>(sourceRow) * region.width + sourceColumn] == 0) continue;
            turned->mask[static_cast<size_t>(row) * turned->width + column] = 1;
            ++area;
        }
    }
    turned->area = area;
    return turned;
}

// ---- 3 x 3 smoothing ----------------------------------------------------------

// Binomial weights 1 2 1 in each direction: 16 in all; + 8 rounds the
// quotient half up.
constexpr uint32_t kSmoothShift = 4;
constexpr uint32_t kSmoothHalf = 1u << (kSmoothShift - 1);

// One output row from the rows above, at and below it (edges repeated: the
// caller hands the row itself where there is none). Blue, green and red (or
// the gray sample) are smoothed; a fourth sample is copied from `middle`.
template <class Sample>
void SmoothRow(const Sample* above, const Sample* middle, const Sample* below, Sample* out, int32_t width,
               int32_t samplesPerPixel) {
    const int32_t channels = std::min(samplesPerPixel, 3);
    const auto column = [&](int32_t x, int32_t c) -> uint32_t {
        const size_t at = static_cast<size_t>(x) * samplesPerPixel + c;
        return uint32_t{above[at]} + 2 * uint32_t{middle[at]} + uint32_t{below[at]};
    };
    for (int32_t x = 0; x < width; ++x) {
        const int32_t left = std::max(x - 1, 0);
        const int32_t right = std::min(x + 1, width - 1);
        const size_t at = static_cast<size_t>(x) * samplesPerPixel;
        for (int32_t c = 0; c < channels; ++c) {
            const uint32_t sum = column(left, c) + 2 * column(x, c) + column(right, c);
            out[at + c] = static_cast<Sample>((sum + kSmoothHalf) >> kSmoothShift);
        }
        if (samplesPerPixel == 4) out[at + 3] = middle[at + 3];
    }
}

// The rows top to bottom, each row read once before any row below it is
// written: three row buffers hold the original rows around the one written.
template <class Sample>
int32_t SmoothRows(RowAccess* access, int32_t width, int32_t height, int32_t samplesPerPixel, uint8_t* const rows[4]) {
    uint8_t* above = rows[0];
    uint8_t* middle = rows[0];
    uint8_t* below = rows[0];
    if (const int32_t status = ReadRow(access, rows[0], 0, nullptr, nullptr); status != StatusSuccess) return status;
    if (height > 1) {
        below = rows[1];
        if (const int32_t status = ReadRow(access, below, 1, nullptr, nullptr); status != StatusSuccess) return status;
    }
    for (int32_t y = 0; y < height; ++y) {
        SmoothRow(reinterpret_cast<const Sample*>(above), reinterpret_cast<const Sample*>(middle),
                  reinterpret_cast<const Sample*>(below), reinterpret_cast<Sample*>(rows[3]), width, samplesPerPixel);
        if (const int32_t status = WriteRow(access, rows[3], y, nullptr, 0); status != StatusSuccess) return status;
        above = middle;
        middle = below;
        if (y + 2 < height) {
            // The buffer that holds neither of the two rows kept.
            below = rows[0] != above && rows[0] != middle   ? rows[0]
                    : rows[1] != above && rows[1] != middle ? rows[1]
                                                            : rows[2];
            if (const int32_t status = ReadRow(access, below, y + 2, nullptr, nullptr); status != StatusSuccess) {
                return status;
            }
        }
    }
    return StatusSuccess;
}

}  // namespace

int32_t RotateBitmap(BitmapDescriptor* bitmap, int32_t hundredths, int32_t resize, uint32_t) {
    if (bitmap == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    if ((bitmap->flags & FlagAllocated) == 0) return StatusFailure;
    if (hundredths % kQuarterTurn != 0 || resize != 1) return StatusInvalidParameter;
    StoredFormat format{};
    if (const int32_t status = DescribeStoredFormat(*bitmap, &format, false); status != StatusSuccess) return status;
    const int32_t quarters = ((hundredths % kWholeTurn) / kQuarterTurn + 4) % 4;
    if (quarters == 0) return StatusSuccess;

    const Turn turn{quarters, bitmap->width, bitmap->height};
    BitmapDescriptor turned = *bitmap;
    turned.width = turn.TurnedWidth();
    turned.height = turn.TurnedHeight();
    const uint32_t rowBytes = StoredRowBytes(turned.width, bitmap->bitsPerPixel);
    if (rowBytes == 0) return StatusInvalidParameter;
    turned.bytesPerLine = static_cast<int32_t>(rowBytes);
    turned.imageData = AllocStorageZeroed(static_cast<size_t>(rowBytes) * static_cast<size_t>(turned.height));
    if (turned.imageData == nullptr) return StatusNoMemory;
    turned.region = nullptr;
    if (bitmap->region != nullptr) {
        turned.region = TurnRegion(*bitmap->region, turn);
        if (turned.region == nullptr) {
            FreeStorage(turned.imageData);
            return StatusNoMemory;
        }
    }
    TurnPixels(*bitmap, turned, turn);
    FreeStorage(bitmap->imageData);
    DestroyRegion(bitmap->region);
    *bitmap = turned;
    return StatusSuccess;
}

int32_t FilterBitmap(BitmapDescriptor* bitmap, int32_t filter) {
    if (filter != FilterSmooth3) return StatusInvalidParameter;
    RowAccessHandle access;
    if (const int32_t status = access.Open(bitmap, RowAccessReadWrite); status != StatusSuccess) return status;
    const uint32_t rowBytes = std::max<uint32_t>(GetRowAccessRowBytes(access.get()), 1);
    TrackedArray<uint8_t> block =
        TrackedArray<uint8_t>::Adopt(static_cast<uint8_t*>(AllocTracked(4, rowBytes)));  // three rows kept, one out
    if (!block) return StatusNoMemory;
    uint8_t* const rows[4] = {block.get(), block.get() + rowBytes, block.get() + 2 * size_t{rowBytes},
                              block.get() + 3 * size_t{rowBytes}};
    if (const int32_t status = BeginRowAccess(access.get()); status != StatusSuccess) return status;
    const int32_t samples = GetRowAccessSamples(access.get());
    const int32_t status = GetRowAccessBits(access.get()) == 16
                               ? SmoothRows<uint16_t>(access.get(), bitmap->width, bitmap->height, samples, rows)
                               : SmoothRows<uint8_t>(access.get(), bitmap->width, bitmap->height, samples, rows);
    if (status != StatusSuccess) return status;
    NotifyBitmapChanged(bitmap);
    return StatusSuccess;
}

}  // namespace px
