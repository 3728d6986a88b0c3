// Bitmap lists: ordered lists of bitmap records that operations combining
// several bitmaps take. A list holds copies of the records it was given;
// the images, palettes and regions they point to stay the caller's and are
// never copied or released by the list.
#include <cstring>

#include "platform/Memory.h"
#include "platform/Platform.h"

struct PxBitmapList {
    BitmapDescriptor* records;
    uint32_t count;
    uint32_t capacity;
};

namespace {

constexpr uint32_t kFirstCapacity = 4;
// Larger lists could not be indexed by a signed 32-bit position.
constexpr uint32_t kMostRecords = 0x7FFFFFFF;

int32_t CheckList(const PxBitmapList* list) { return list == nullptr ? StatusNullPointer : StatusSuccess; }

int32_t CheckRecord(const BitmapDescriptor* record) {
    if (record == nullptr) return StatusNullPointer;
    return record->structSize == PX_BITMAP_RECORD_SIZE ? StatusSuccess : StatusInvalidStructSize;
}

// Room for one more record; the list is unchanged when it cannot grow.
bool Reserve(PxBitmapList* list) {
    if (list->count < list->capacity) return true;
    if (list->count >= kMostRecords) return false;
    const uint32_t capacity = list->capacity == 0 ? kFirstCapacity : list->capacity * 2;
    auto* records = static_cast<BitmapDescriptor*>(px::AllocStorage(size_t{capacity} * sizeof(BitmapDescriptor)));
    if (records == nullptr) return false;
    if (list->count != 0) std::memcpy(records, list->records, size_t{list->count} * sizeof(BitmapDescriptor));
    px::FreeStorage(list->records);
    list->records = records;
    list->capacity = capacity;
    return true;
}

}  // namespace

int32_t PX_CALL CreateBitmapList(PxBitmapList** listOut) {
    if (listOut == nullptr) return StatusNullPointer;
    *listOut = nullptr;
    auto* list = static_cast<PxBitmapList*>(px::AllocStorage(sizeof(PxBitmapList)));
    if (list == nullptr) return StatusNoMemory;
    *list = PxBitmapList{nullptr, 0, 0};
    *listOut = list;
    return StatusSuccess;
}

int32_t PX_CALL DestroyBitmapList(PxBitmapList* list) {
    if (const int32_t status = CheckList(list); status != StatusSuccess) return status;
    px::FreeStorage(list->records);
    px::FreeStorage(list);
    return StatusSuccess;
}

int32_t PX_CALL GetBitmapListCount(const PxBitmapList* list, uint32_t* countOut) {
    if (const int32_t status = CheckList(list); status != StatusSuccess) return status;
    if (countOut == nullptr) return StatusNullPointer;
    *countOut = list->count;
    return StatusSuccess;
}

int32_t PX_CALL GetBitmapListItem(const PxBitmapList* list, int32_t index, BitmapDescriptor* recordOut,
                                  uint32_t structSize) {
    if (const int32_t status = CheckList(list); status != StatusSuccess) return status;
    if (recordOut == nullptr) return StatusNullPointer;
    if (structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    if (index < 0 || static_cast<uint32_t>(index) >= list->count) return StatusInvalidParameter;
    *recordOut = list->records[index];
    return StatusSuccess;
}

int32_t PX_CALL InsertBitmapListItem(PxBitmapList* list, int32_t index, const BitmapDescriptor* record) {
    if (const int32_t status = CheckList(list); status != StatusSuccess) return status;
    if (const int32_t status = CheckRecord(record); status != StatusSuccess) return status;
    if (index < -1 || (index >= 0 && static_cast<uint32_t>(index) > list->count)) return StatusInvalidParameter;
    // Copied first: the record may be one of the list's own.
    const BitmapDescriptor copy = *record;
    if (!Reserve(list)) return StatusNoMemory;
    const uint32_t at = index == -1 ? list->count : static_cast<uint32_t>(index);
    std::memmove(list->records + at + 1, list->records + at, size_t{list->count - at} * sizeof(BitmapDescriptor));
    list->records[at] = copy;
    ++list->count;
    return StatusSuccess;
}

int32_t PX_CALL RemoveBitmapListItem(PxBitmapList* list, int32_t index, BitmapDescriptor* recordOut) {
    if (const int32_t status = CheckList(list); status != StatusSuccess) return status;
    if (index < 0 || static_cast<uint32_t>(index) >= list->count) return StatusInvalidParameter;
    const auto at = static_cast<uint32_t>(index);
    if (recordOut != nullptr) *recordOut = list->records[at];
    std::memmove(list->records + at, list->records + at + 1, size_t{list->count - at - 1} * sizeof(BitmapDescriptor));
    --list->count;
    return StatusSuccess;
}
