// The common argument checks and the bitmap kinds.
#include <cstring>

#include "frame/Frame.h"

namespace px {

// The status for a null pointer comes from the caller. This check has to come first, because the
// other bitmap checks read through the pointer without testing it.
int32_t CheckBitmapPointer(const BitmapDescriptor* bitmap, int32_t nullStatus) {
    return bitmap != nullptr ? StatusSuccess : nullStatus;
}

int32_t CheckAllocated(const BitmapDescriptor* bitmap) {
    return (bitmap->flags & FlagAllocated) != 0 ? StatusSuccess : StatusFailure;
}

int32_t CheckStructSize(const BitmapDescriptor* bitmap) {
    return bitmap->structSize == PX_BITMAP_RECORD_SIZE ? StatusSuccess : StatusInvalidStructSize;
}

// Both conditions count: 32-bit color and gray of other depths pass.
int32_t CheckNotGray32(const BitmapDescriptor* bitmap) {
    return bitmap->order == OrderGray && bitmap->bitsPerPixel == 32 ? StatusGray32NotSupported : StatusSuccess;
}

int32_t CheckNotSigned(const BitmapDescriptor* bitmap) {
    return HasSignedSamples(bitmap) ? StatusSignedNotSupported : StatusSuccess;
}

int32_t CheckNotGray(const BitmapDescriptor* bitmap) {
    return IsGrayscaleBitmap(bitmap) != 0 ? StatusInvalidBitmapKind : StatusSuccess;
}

// Both ends belong to the range. The 64-bit parameters let signed and unsigned 32-bit values be
// compared without wrapping.
int32_t CheckRange(int64_t value, int64_t low, int64_t high) {
    return value >= low && value <= high ? StatusSuccess : StatusInvalidParameter;
}

// The record type is unknown here, so its first four bytes are copied out as the size field. The
// null test must precede that read.
int32_t CheckRecordSize(const void* record, uint32_t expectedSize) {
    if (record == nullptr) return StatusNullPointer;
    uint32_t size = 0;
    std::memcpy(&size, record, sizeof size);
    return size == expectedSize ? StatusSuccess : StatusInvalidStructSize;
}

// The first failing check decides the status, so reordering them changes what callers see for a
// bitmap that fails two.
int32_t CheckCommon(const BitmapDescriptor* bitmap, CommonChecks checks) {
    if (int32_t status = CheckBitmapPointer(bitmap, checks.nullStatus); status != StatusSuccess) return status;
    if (checks.requireAllocated) {
        if (int32_t status = CheckAllocated(bitmap); status != StatusSuccess) return status;
    }
    if (int32_t status = CheckStructSize(bitmap); status != StatusSuccess) return status;
    if (int32_t status = CheckNotGray32(bitmap); status != StatusSuccess) return status;
    if (checks.refuseSigned) return CheckNotSigned(bitmap);
    return StatusSuccess;
}

// At 16 bits only gray counts as deep; 16-bit color does not.
bool IsDeepBitmap(const BitmapDescriptor* bitmap) {
    const int32_t bits = bitmap->bitsPerPixel;
    return bits == 48 || bits == 64 || bits == 12 || (bits == 16 && IsGrayscaleBitmap(bitmap) != 0);
}

bool IsPaletteBitmap(const BitmapDescriptor* bitmap) { return bitmap->bitsPerPixel <= 8; }

bool HasSignedSamples(const BitmapDescriptor* bitmap) { return (bitmap->flags & FlagSignedSamples) != 0; }

}  // namespace px
