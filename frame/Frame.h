// The call frame shared by every operation: the common argument checks in
// their fixed order, the bitmap kinds, and the signed-sample wrapper. The
// row loop and the palette path they hand work to are in platform/RowLoop.h.
#pragma once

#include <cstdint>

#include "platform/RowLoop.h"

namespace px {

// ---- Common checks ------------------------------------------------------------
// Each answers StatusSuccess or the status of the failed check.

int32_t CheckBitmapPointer(const BitmapDescriptor* bitmap, int32_t nullStatus);
int32_t CheckAllocated(const BitmapDescriptor* bitmap);              // -2 without FlagAllocated
int32_t CheckStructSize(const BitmapDescriptor* bitmap);             // -789
int32_t CheckNotGray32(const BitmapDescriptor* bitmap);              // -1364
int32_t CheckNotSigned(const BitmapDescriptor* bitmap);              // -1360
int32_t CheckNotGray(const BitmapDescriptor* bitmap);                // -12 through IsGrayscaleBitmap
int32_t CheckRange(int64_t value, int64_t low, int64_t high);        // -13 outside [low, high]
int32_t CheckRecordSize(const void* record, uint32_t expectedSize);  // -814 null, -789 size

struct CommonChecks {
    int32_t nullStatus = StatusNullPointer;
    bool requireAllocated = false;  // a record without FlagAllocated fails like a null one
    bool refuseSigned = false;
};

// Null (and allocation) test, structSize, gray 32, then signed refusal.
int32_t CheckCommon(const BitmapDescriptor* bitmap, CommonChecks checks = {});

// ---- Bitmap kinds ---------------------------------------------------------------

bool IsDeepBitmap(const BitmapDescriptor* bitmap);     // 16-bit samples on the row path
bool IsPaletteBitmap(const BitmapDescriptor* bitmap);  // 8 bits per pixel or fewer
bool HasSignedSamples(const BitmapDescriptor* bitmap);

// ---- Signed-sample wrapper ----------------------------------------------------

// Brackets `worker` with the signed-sample preparation and restoration when
// the bitmap has FlagSignedSamples: a failing worker's status wins, then a
// failing restoration's.
template <class Worker>
int32_t WithSignedSamples(BitmapDescriptor* bitmap, Worker&& worker) {
    const bool isSigned = HasSignedSamples(bitmap);
    if (isSigned) {
        const int32_t prepared = PrepareSignedBitmap(bitmap, 0, 0);
        if (prepared != StatusSuccess) return prepared;
    }
    const int32_t status = worker();
    if (!isSigned) return status;
    const int32_t restored = RestoreSignedBitmap(bitmap, 1, 0);
    return status != StatusSuccess ? status : restored;
}

}  // namespace px
