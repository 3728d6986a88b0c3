// Row access: a bitmap's rows in display order as normalized samples, with
// region-limited writes, run lists and progress reporting.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "platform/Memory.h"
#include "platform/PixelFormat.h"
#include "platform/Platform.h"
#include "platform/Region.h"
#include "platform/RowLoop.h"
#include "platform/TestHooks.h"
#include "platform/Threads.h"

namespace px {

// A writable access on 8-bit gray whose palette does not show every index as
// its own level stores each level as its index before its first write (so
// that written levels are kept exactly). Until then the stored bytes are left
// as they are and rows read through `level`, the levels of the palette as it
// was at the open (kept in `palette`). One per opened access, shared by its
// copies: the fold happens once, under `lock`, which reads of the unfolded
// rows hold shared.
struct GrayFold {
    std::atomic<bool> pending{false};
    std::shared_mutex lock;
    uint8_t level[256];
    const PxPaletteEntry* at;
    uint32_t colorCount;
    PxPaletteEntry palette[256];
};

struct RowAccess {
    BitmapDescriptor* bitmap;
    int32_t mode;
    bool writable;
    int32_t bitsPerSample;  // what the caller's rows hold
    int32_t samplesPerPixel;
    uint32_t rowBytes;
    bool sameAsStored;  // caller rows are the codec's normalized rows
    bool regionForm;
    PxRect rect;
    bool progress;
    int32_t firstPercent;
    int32_t lastPercent;
    int32_t rowsDone;
    int32_t lastReported;
    // The access's own codec, or for a copy on a format whose codec keeps no
    // state per access (every one but palettes, whose matches are cached)
    // the codec of the access it was copied from, which must then stay open.
    px::RowCodec* codec;
    uint8_t* scratch;     // one normalized row
    int32_t* regionRuns;  // run lists of one row
    int32_t* writeRuns;
    bool ownsBuffers;  // false: they live in memory that the row loop owns
    GrayFold* fold;    // null unless a gray palette waits to be folded
    bool ownsFold;     // the opened access, whose block holds `fold`
};

// An access with a codec of its own, in one block.
struct AccessWithCodec {
    RowAccess access;
    px::RowCodec codec;
};

// An opened access: its codec and the fold its copies share.
struct OpenedAccess {
    RowAccess access;
    px::RowCodec codec;
    GrayFold fold;
};

namespace {

struct RowFault {
    uint32_t remaining = 0;  // calls until the fault; 0 = none
    int32_t status = 0;
};
thread_local RowFault rowFaults[4];
thread_local bool rowFaultHappened = false;

// Test switches of this thread's row loops.
thread_local bool rowCopiesForced = false;
thread_local uint32_t chunkPixelsSet = 0;

// A chunk of rows should outweigh handing it to a worker.
constexpr uint32_t kMinChunkPixels = 16384;

// StatusSuccess, or the armed status when this call is the one to fail.
int32_t TakeFault(px::testing::RowCall call) {
    RowFault& fault = rowFaults[static_cast<int>(call)];
    if (fault.remaining == 0 || --fault.remaining != 0) return StatusSuccess;
    rowFaultHappened = true;
    return fault.status;
}

void* AllocHandleBlock(size_t byteCount) { return AllocTrackedBlock(static_cast<uint32_t>(byteCount), 1); }

// The level each index of an 8-bit gray bitmap shows; true when folding
// would change the bitmap (a level other than its index, or an entry other
// than its own gray).
bool GrayLevelsToFold(const BitmapDescriptor& bitmap, uint8_t* level) {
    const PxPaletteEntry* palette = bitmap.palette;
    const uint32_t count = palette == nullptr ? 0 : bitmap.colorCount;
    bool identity = true;
    for (uint32_t i = 0; i < 256; ++i) {
        level[i] = i < count ? px::GrayLevelOf(palette[i]) : static_cast<uint8_t>(i);
        identity = identity && level[i] == i && (i >= count || palette[i].green == i);
    }
    return !identity;
}

// Stores every gray level as its own index, so that written levels are kept
// exactly; the picture is unchanged. The levels are those of the palette as
// it is now: a bitmap another access has folded already is left alone.
void FoldGrayPalette(BitmapDescriptor* bitmap) {
    PxPaletteEntry* palette = bitmap->palette;
    uint8_t level[256];
    if (!GrayLevelsToFold(*bitmap, level)) return;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        uint8_t* row = static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(y) * bitmap->bytesPerLine;
        for (int32_t x = 0; x < bitmap->width; ++x) row[x] = level[row[x]];
    }
    for (uint32_t i = 0; i < bitmap->colorCount && i < 256; ++i) {
        const auto value = static_cast<uint8_t>(i);
        palette[i] = PxPaletteEntry{value, value, value, palette[i].reserved};
    }
}

// The fold waits for the first row written back: there the operation has
// committed to changing the picture. Its checks, its refusals and the rows it
// reads to decide (a kernel may still refuse) come before and leave the
// stored bytes as they were. Until then the access is not direct (its rows
// are not the stored ones), so no row is handed out for writing in place.
bool FoldPending(const RowAccess& access) {
    return access.fold != nullptr && access.fold->pending.load(std::memory_order_acquire);
}

void FoldBeforeWriting(RowAccess* access) {
    if (!FoldPending(*access)) return;
    GrayFold* fold = access->fold;
    const std::unique_lock guard(fold->lock);
    if (!fold->pending.load(std::memory_order_relaxed)) return;
    FoldGrayPalette(access->bitmap);
    fold->pending.store(false, std::memory_order_release);
}

int32_t BytesOfSample(int32_t bits) { return bits / 8; }

// Caller rows of mode 35 (8-bit) or 130 (one sample) from normalized samples.
void ToCallerRow(const RowAccess& access, const void* normalized, void* callerRow, int32_t count) {
    const px::StoredFormat& stored = access.codec->format();
    const int32_t n = stored.normalizedSamples;
    if (access.mode == RowAccessEightBitColor) {
        const int32_t k = access.samplesPerPixel;
        auto* out = static_cast<uint8_t*>(callerRow);
        for (int32_t x = 0; x < count; ++x) {
            for (int32_t c = 0; c < k; ++c) {
                out[x * k + c] = stored.normalizedBits == 16
                                     ? static_cast<uint8_t>(static_cast<const uint16_t*>(normalized)[x * n + c] >> 8)
                                     : static_cast<const uint8_t*>(normalized)[x * n + c];
            }
        }
        return;
    }
    // One sample a pixel: the gray sample, or the luma of a color pixel.
    auto load = [&](int32_t index) -> uint32_t {
        return stored.normalizedBits == 16 ? static_cast<const uint16_t*>(normalized)[index]
                                           : static_cast<const uint8_t*>(normalized)[index];
    };
    for (int32_t x = 0; x < count; ++x) {
        const uint32_t value = n == 1 ? load(x) : px::LumaOf(load(x * n), load(x * n + 1), load(x * n + 2));
        if (stored.normalizedBits == 16) {
            static_cast<uint16_t*>(callerRow)[x] = static_cast<uint16_t>(value);
        } else {
            static_cast<uint8_t*>(callerRow)[x] = static_cast<uint8_t>(value);
        }
    }
}

// Puts caller samples of mode 35 or 130 into normalized samples. A sample
// that already reads back as the caller's value is left as it is, so a row
// written back unchanged keeps its full precision.
void FromCallerRow(const RowAccess& access, const void* callerRow, void* normalized, int32_t count) {
    const px::StoredFormat& stored = access.codec->format();
    const int32_t n = stored.normalizedSamples;
    const bool wide = stored.normalizedBits == 16;
    auto load = [&](int32_t index) -> uint32_t {
        return wide ? static_cast<uint16_t*>(normalized)[index] : static_cast<uint8_t*>(normalized)[index];
    };
    auto store = [&](int32_t index, uint32_t value) {
        if (wide) {
            static_cast<uint16_t*>(normalized)[index] = static_cast<uint16_t>(value);
        } else {
            static_cast<uint8_t*>(normalized)[index] = static_cast<uint8_t>(value);
        }
    };
    if (access.mode == RowAccessEightBitColor) {
        const int32_t k = access.samplesPerPixel;
        const auto* in = static_cast<const uint8_t*>(callerRow);
        for (int32_t x = 0; x < count; ++x) {
            for (int32_t c = 0; c < k; ++c) {
                const uint32_t value = in[x * k + c];
                const uint32_t current = load(x * n + c);
                if ((wide ? current >> 8 : current) != value) store(x * n + c, wide ? value * 257 : value);
            }
        }
        return;
    }
    for (int32_t x = 0; x < count; ++x) {
        const uint32_t value =
            wide ? static_cast<const uint16_t*>(callerRow)[x] : static_cast<const uint8_t*>(callerRow)[x];
        if (n == 1) {
            store(x, value);
            continue;
        }
        if (px::LumaOf(load(x * n), load(x * n + 1), load(x * n + 2)) == value) continue;
        for (int32_t c = 0; c < 3; ++c) store(x * n + c, value);
    }
}

// The palette the levels of `fold` come from, kept to tell whether it has
// changed since.
void KeepPalette(GrayFold& fold, const BitmapDescriptor& bitmap) {
    fold.at = bitmap.palette;
    fold.colorCount = bitmap.palette == nullptr ? 0 : std::min<uint32_t>(bitmap.colorCount, 256);
    if (fold.colorCount != 0) std::memcpy(fold.palette, bitmap.palette, fold.colorCount * sizeof(PxPaletteEntry));
}

bool PaletteKept(const GrayFold& fold, const BitmapDescriptor& bitmap) {
    const uint32_t count = bitmap.palette == nullptr ? 0 : std::min<uint32_t>(bitmap.colorCount, 256);
    return bitmap.palette == fold.at && count == fold.colorCount &&
           (count == 0 || std::memcmp(bitmap.palette, fold.palette, count * sizeof(PxPaletteEntry)) == 0);
}

// A row of a bitmap whose fold is still to come, through the levels of its
// palette: what the folded rows will hold. A palette changed since the open
// (another access on the bitmap has folded it) is read as it is now. False
// once the fold is done.
bool ReadUnfoldedRow(RowAccess* access, const uint8_t* stored, void* buffer) {
    if (!FoldPending(*access)) return false;
    GrayFold* fold = access->fold;
    const std::shared_lock guard(fold->lock);
    if (!fold->pending.load(std::memory_order_relaxed)) return false;
    const BitmapDescriptor& bitmap = *access->bitmap;
    uint8_t now[256];
    const uint8_t* level = fold->level;
    if (!PaletteKept(*fold, bitmap)) {
        GrayLevelsToFold(bitmap, now);
        level = now;
    }
    const int32_t width = bitmap.width;
    auto* levels = static_cast<uint8_t*>(access->sameAsStored ? buffer : access->scratch);
    for (int32_t x = 0; x < width; ++x) levels[x] = level[stored[x]];
    if (!access->sameAsStored) ToCallerRow(*access, access->scratch, buffer, width);
    return true;
}

// Intersection of two sorted run lists into `out`; answers its entry count.
int32_t IntersectRuns(const int32_t* a, int32_t aCount, const int32_t* b, int32_t bCount, int32_t* out) {
    int32_t count = 0;
    int32_t i = 0;
    int32_t j = 0;
    while (i + 1 < aCount && j + 1 < bCount) {
        const int32_t first = std::max(a[i], b[j]);
        const int32_t end = std::min(a[i + 1], b[j + 1]);
        if (first < end) {
            out[count++] = first;
            out[count++] = end;
        }
        if (a[i + 1] < b[j + 1]) {
            i += 2;
        } else {
            j += 2;
        }
    }
    return count;
}

int32_t CheckHandle(const RowAccess* access) { return access == nullptr ? StatusNullPointer : StatusSuccess; }

// Stored rows that are the caller's rows: the same samples, a codec that
// copies them, and 16-bit samples on 16-bit boundaries.
bool IsDirect(const RowAccess& access) {
    if (!access.sameAsStored || !access.codec->CopiesSamples() || FoldPending(access)) return false;
    if (access.bitsPerSample != 16) return true;
    const BitmapDescriptor& bitmap = *access.bitmap;
    return (reinterpret_cast<uintptr_t>(bitmap.imageData) | bitmap.bytesPerLine) % alignof(uint16_t) == 0;
}

// The access's own buffers: one normalized row and two run lists.
bool AllocAccessBuffers(RowAccess* access, const px::StoredFormat& format) {
    const BitmapDescriptor& bitmap = *access->bitmap;
    const size_t scratchBytes =
        static_cast<size_t>(bitmap.width) * format.normalizedSamples * BytesOfSample(format.normalizedBits);
    const size_t runBytes = px::RunBufferEntries(bitmap.width) * sizeof(int32_t);
    access->scratch = static_cast<uint8_t*>(AllocHandleBlock(scratchBytes));
    access->regionRuns = static_cast<int32_t*>(AllocHandleBlock(runBytes));
    access->writeRuns = static_cast<int32_t*>(AllocHandleBlock(runBytes));
    return access->scratch != nullptr && access->regionRuns != nullptr && access->writeRuns != nullptr;
}

// Counts one transferred row and reports progress when the percentage moves.
int32_t AdvanceProgress(RowAccess* access) {
    if (!access->progress) return StatusSuccess;
    const int32_t total = std::max(access->rect.bottom - access->rect.top, 1);
    access->rowsDone = std::min(access->rowsDone + 1, total);
    const int32_t percent =
        access->firstPercent + static_cast<int32_t>(static_cast<int64_t>(access->lastPercent - access->firstPercent) *
                                                    access->rowsDone / total);
    if (percent == access->lastReported) return StatusSuccess;
    access->lastReported = percent;
    return px::ReportProgress(percent);
}

// The end of a read: the row's runs when asked for, and its progress.
int32_t FinishRead(RowAccess* access, int32_t row, int32_t* runBuffer, int32_t* runCountOut) {
    if (runBuffer != nullptr) {
        const int32_t count = px::RegionRowRuns(*access->bitmap, row, runBuffer);
        if (runCountOut != nullptr) *runCountOut = count;
    }
    return access->writable ? StatusSuccess : AdvanceProgress(access);
}

int32_t Begin(RowAccess* access, bool regionForm, const PxRect* rows, bool progress, int32_t firstPercent,
              int32_t lastPercent) {
    if (const int32_t status = CheckHandle(access); status != StatusSuccess) return status;
    if (const int32_t status = TakeFault(px::testing::RowCall::Begin); status != StatusSuccess) return status;
    const BitmapDescriptor& bitmap = *access->bitmap;
    access->regionForm = regionForm && bitmap.region != nullptr;
    if (rows != nullptr) {
        if (rows->top < 0 || rows->bottom > bitmap.height || rows->top > rows->bottom) return StatusInvalidParameter;
        access->rect = PxRect{0, rows->top, bitmap.width, rows->bottom};
    } else if (access->regionForm) {
        GetRegionBounds(&bitmap, 0, &access->rect);
    } else {
        access->rect = PxRect{0, 0, bitmap.width, bitmap.height};
    }
    access->progress = progress;
    access->firstPercent = firstPercent;
    access->lastPercent = lastPercent;
    access->rowsDone = 0;
    access->lastReported = firstPercent;
    return progress ? px::ReportProgress(firstPercent) : StatusSuccess;
}

// A copy keeps a codec of its own only where the codec keeps state per
// access: the palette codec caches its matches.
bool CodecKeepsState(const RowAccess& access) { return access.codec->format().kind == px::StoredKind::Palette; }

size_t Rounded(size_t bytes) { return (bytes + 15) & ~size_t{15}; }

// The block a copy of `access` takes without its buffers.
size_t CopyBytes(const RowAccess& access) {
    return Rounded(CodecKeepsState(access) ? sizeof(AccessWithCodec) : sizeof(RowAccess));
}

size_t NormalizedRowBytes(const RowAccess& access) {
    const px::StoredFormat& format = access.codec->format();
    return static_cast<size_t>(access.bitmap->width) * format.normalizedSamples * BytesOfSample(format.normalizedBits);
}

size_t RunBytes(const RowAccess& access) { return px::RunBufferEntries(access.bitmap->width) * sizeof(int32_t); }

// A copy of `source` in `block` (CopyBytes of it), without buffers and
// reporting no progress; the codec copied where it keeps state, else shared.
RowAccess* MakeCopy(const RowAccess& source, void* block) {
    RowAccess* copy = nullptr;
    if (CodecKeepsState(source)) {
        auto* own = new (block) AccessWithCodec{source, *source.codec};
        copy = &own->access;
        copy->codec = &own->codec;
    } else {
        copy = new (block) RowAccess(source);
    }
    copy->scratch = nullptr;
    copy->regionRuns = nullptr;
    copy->writeRuns = nullptr;
    copy->ownsBuffers = false;
    copy->progress = false;
    copy->ownsFold = false;
    return copy;
}

}  // namespace

void px::testing::FailRowAccessCall(RowCall call, uint32_t nth, int32_t status) {
    rowFaults[static_cast<int>(call)] = RowFault{nth, status};
}

bool px::testing::RowAccessFailureHappened() {
    const bool happened = rowFaultHappened;
    rowFaultHappened = false;
    return happened;
}

void px::testing::ClearFailures() {
    for (RowFault& fault : rowFaults) fault = RowFault{};
    rowFaultHappened = false;
    FailAllocation(0);
}

int32_t OpenRowAccess(BitmapDescriptor* bitmap, RowAccess** handleOut, int32_t mode) {
    if (handleOut == nullptr) return StatusNullPointer;
    *handleOut = nullptr;
    if (const int32_t status = TakeFault(px::testing::RowCall::Open); status != StatusSuccess) return status;
    if (bitmap == nullptr) return StatusNullPointer;
    if (bitmap->structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    if (mode != RowAccessReadWrite && mode != RowAccessReadOnly && mode != RowAccessEightBitColor &&
        mode != RowAccessSingleSample) {
        return StatusInvalidParameter;
    }
    px::StoredFormat format{};
    if (const int32_t status = px::DescribeStoredFormat(*bitmap, &format); status != StatusSuccess) return status;

    // A normalized row (up to four 16-bit samples a pixel) must fit in 31 bits.
    if (static_cast<uint64_t>(bitmap->width) * 4 * 2 > static_cast<uint64_t>(INT32_MAX)) return StatusInvalidParameter;
    void* block = AllocHandleBlock(sizeof(OpenedAccess));
    if (block == nullptr) return StatusNoMemory;
    auto* own = new (block) OpenedAccess{};
    RowAccess* access = &own->access;
    access->codec = &own->codec;
    access->ownsBuffers = true;
    access->fold = &own->fold;
    access->ownsFold = true;
    access->bitmap = bitmap;
    access->mode = mode;
    access->writable = mode != RowAccessReadOnly;
    access->bitsPerSample = mode == RowAccessEightBitColor ? 8 : format.normalizedBits;
    access->samplesPerPixel = mode == RowAccessSingleSample    ? 1
                              : mode == RowAccessEightBitColor ? std::min(format.normalizedSamples, 3)
                                                               : format.normalizedSamples;
    access->sameAsStored =
        access->bitsPerSample == format.normalizedBits && access->samplesPerPixel == format.normalizedSamples;
    access->rowBytes =
        static_cast<uint32_t>(bitmap->width) * access->samplesPerPixel * BytesOfSample(access->bitsPerSample);
    access->rect = PxRect{0, 0, bitmap->width, bitmap->height};
    if (!AllocAccessBuffers(access, format)) {
        CloseRowAccess(access);
        return StatusNoMemory;
    }
    if (access->writable && format.kind == px::StoredKind::Gray8 && GrayLevelsToFold(*bitmap, own->fold.level)) {
        // The codec of the folded bitmap, where every index is its level.
        KeepPalette(own->fold, *bitmap);
        own->fold.pending.store(true, std::memory_order_relaxed);
        BitmapDescriptor folded = *bitmap;
        folded.palette = nullptr;
        folded.colorCount = 0;
        access->codec->Init(folded);
    } else {
        access->fold = nullptr;
        access->codec->Init(*bitmap);
    }
    *handleOut = access;
    return StatusSuccess;
}

void* AllocRowBuffer(RowAccess* handle, SourceLocation where) {
    if (handle == nullptr) return nullptr;
    return AllocTrackedBlock(std::max<uint32_t>(handle->rowBytes, 1), 1, where);
}

int32_t* AllocRunBuffer(RowAccess* handle, SourceLocation where) {
    if (handle == nullptr) return nullptr;
    return static_cast<int32_t*>(AllocTracked(px::RunBufferEntries(handle->bitmap->width), sizeof(int32_t), where));
}

int32_t BeginRowAccess(RowAccess* handle) { return Begin(handle, false, nullptr, false, 0, 0); }
int32_t BeginRegionRowAccess(RowAccess* handle) { return Begin(handle, true, nullptr, false, 0, 0); }
int32_t BeginRowAccessRows(RowAccess* handle, const PxRect* rect) {
    if (rect == nullptr) return StatusNullPointer;
    return Begin(handle, false, rect, false, 0, 0);
}
int32_t BeginRowAccessWithProgress(RowAccess* handle, int32_t firstPercent, int32_t lastPercent) {
    return Begin(handle, false, nullptr, true, firstPercent, lastPercent);
}
int32_t BeginRegionRowAccessWithProgress(RowAccess* handle, int32_t firstPercent, int32_t lastPercent) {
    return Begin(handle, true, nullptr, true, firstPercent, lastPercent);
}

int32_t GetRowAccessRect(RowAccess* handle, PxRect* rect) {
    if (handle == nullptr || rect == nullptr) return StatusNullPointer;
    *rect = handle->rect;
    return StatusSuccess;
}

int32_t GetRowAccessBits(RowAccess* handle) { return handle == nullptr ? 0 : handle->bitsPerSample; }
int32_t GetRowAccessSamples(RowAccess* handle) { return handle == nullptr ? 0 : handle->samplesPerPixel; }
uint32_t GetRowAccessRowBytes(RowAccess* handle) { return handle == nullptr ? 0 : handle->rowBytes; }
BitmapDescriptor* GetRowAccessBitmap(RowAccess* handle) { return handle == nullptr ? nullptr : handle->bitmap; }

int32_t ReadRow(RowAccess* handle, void* buffer, int32_t row, int32_t* runBuffer, int32_t* runCountOut) {
    if (const int32_t status = CheckHandle(handle); status != StatusSuccess) return status;
    if (const int32_t status = TakeFault(px::testing::RowCall::Read); status != StatusSuccess) return status;
    if (buffer == nullptr) return StatusNullPointer;
    const BitmapDescriptor& bitmap = *handle->bitmap;
    if (row < 0 || row >= bitmap.height) return StatusInvalidParameter;
    const uint8_t* stored = px::DisplayRowAddress(bitmap, row);
    if (ReadUnfoldedRow(handle, stored, buffer)) {
        // Read through the palette's levels.
    } else if (handle->sameAsStored) {
        handle->codec->Decode(stored, buffer, 0, bitmap.width);
    } else {
        handle->codec->Decode(stored, handle->scratch, 0, bitmap.width);
        ToCallerRow(*handle, handle->scratch, buffer, bitmap.width);
    }
    return FinishRead(handle, row, runBuffer, runCountOut);
}

int32_t WriteRow(RowAccess* handle, const void* buffer, int32_t row, const int32_t* runBuffer, int32_t runCount) {
    if (const int32_t status = CheckHandle(handle); status != StatusSuccess) return status;
    if (const int32_t status = TakeFault(px::testing::RowCall::Write); status != StatusSuccess) return status;
    if (!handle->writable) return StatusInvalidParameter;
    if (buffer == nullptr) return StatusNullPointer;
    const BitmapDescriptor& bitmap = *handle->bitmap;
    if (row < 0 || row >= bitmap.height) return StatusInvalidParameter;

    // The columns to store: the region's runs under a region begin, cut down
    // to the caller's runs when given.
    const int32_t* runs = handle->regionRuns;
    int32_t count = 0;
    if (handle->regionForm) {
        count = px::RegionRowRuns(bitmap, row, handle->regionRuns);
    } else {
        handle->regionRuns[0] = 0;
        handle->regionRuns[1] = bitmap.width;
        count = 2;
    }
    if (runBuffer != nullptr) {
        count = IntersectRuns(handle->regionRuns, count, runBuffer, std::max(runCount, 0), handle->writeRuns);
        runs = handle->writeRuns;
    }
    FoldBeforeWriting(handle);

    uint8_t* stored = px::DisplayRowAddress(bitmap, row);
    const px::StoredFormat& format = handle->codec->format();
    const size_t callerPixelBytes = static_cast<size_t>(handle->samplesPerPixel) * BytesOfSample(handle->bitsPerSample);
    const size_t normalizedPixelBytes =
        static_cast<size_t>(format.normalizedSamples) * BytesOfSample(format.normalizedBits);
    for (int32_t i = 0; i + 1 < count; i += 2) {
        const int32_t first = std::clamp(runs[i], 0, bitmap.width);
        const int32_t end = std::clamp(runs[i + 1], first, bitmap.width);
        const auto* callerPixels = static_cast<const uint8_t*>(buffer) + first * callerPixelBytes;
        if (handle->sameAsStored) {
            handle->codec->Encode(callerPixels, stored, first, end);
            continue;
        }
        uint8_t* normalized = handle->scratch + first * normalizedPixelBytes;
        handle->codec->Decode(stored, normalized, first, end);
        FromCallerRow(*handle, callerPixels, normalized, end - first);
        handle->codec->Encode(normalized, stored, first, end);
    }
    return AdvanceProgress(handle);
}

int32_t CommitRowAccessWrites(RowAccess* handle) {
    if (const int32_t status = CheckHandle(handle); status != StatusSuccess) return status;
    if (!handle->writable) return StatusInvalidParameter;
    FoldBeforeWriting(handle);
    return StatusSuccess;
}

bool RowAccessIsDirect(RowAccess* handle) { return handle != nullptr && IsDirect(*handle); }

int32_t ReadDirectRow(RowAccess* handle, int32_t row, void** samplesOut, int32_t* runBuffer, int32_t* runCountOut) {
    if (const int32_t status = CheckHandle(handle); status != StatusSuccess) return status;
    if (const int32_t status = TakeFault(px::testing::RowCall::Read); status != StatusSuccess) return status;
    if (samplesOut == nullptr) return StatusNullPointer;
    if (!IsDirect(*handle) || row < 0 || row >= handle->bitmap->height) return StatusInvalidParameter;
    *samplesOut = px::DisplayRowAddress(*handle->bitmap, row);
    return FinishRead(handle, row, runBuffer, runCountOut);
}

int32_t WriteDirectRow(RowAccess* handle, int32_t row) {
    if (const int32_t status = CheckHandle(handle); status != StatusSuccess) return status;
    if (const int32_t status = TakeFault(px::testing::RowCall::Write); status != StatusSuccess) return status;
    if (!handle->writable || !IsDirect(*handle) || row < 0 || row >= handle->bitmap->height) {
        return StatusInvalidParameter;
    }
    return AdvanceProgress(handle);
}

int32_t CopyRowAccess(RowAccess* handle, RowAccess** copyOut) {
    if (copyOut == nullptr) return StatusNullPointer;
    *copyOut = nullptr;
    if (const int32_t status = CheckHandle(handle); status != StatusSuccess) return status;
    void* block = AllocHandleBlock(CopyBytes(*handle));
    if (block == nullptr) return StatusNoMemory;
    RowAccess* copy = MakeCopy(*handle, block);
    copy->ownsBuffers = true;
    if (!AllocAccessBuffers(copy, copy->codec->format())) {
        CloseRowAccess(copy);
        return StatusNoMemory;
    }
    *copyOut = copy;
    return StatusSuccess;
}

int32_t CloseRowAccess(RowAccess* handle) {
    if (handle == nullptr) return StatusNullPointer;
    if (handle->ownsBuffers) {
        FreeTracked(handle->scratch);
        FreeTracked(handle->regionRuns);
        FreeTracked(handle->writeRuns);
    }
    if (handle->ownsFold) std::destroy_at(&reinterpret_cast<OpenedAccess*>(handle)->fold);
    FreeTracked(handle);
    return StatusSuccess;
}

int32_t BeginRowLoopAccess(BitmapDescriptor* bitmap, RowAccess* access, const RowLoopOptions& options) {
    const bool region = options.begin == RowLoopOptions::Begin::Region ||
                        (options.begin == RowLoopOptions::Begin::Auto && BitmapHasRegion(bitmap) != 0);
    if (options.progress) {
        return region ? BeginRegionRowAccessWithProgress(access, options.firstPercent, options.lastPercent)
                      : BeginRowAccessWithProgress(access, options.firstPercent, options.lastPercent);
    }
    return region ? BeginRegionRowAccess(access) : BeginRowAccess(access);
}

RowLoopPlan PlanRowLoop(const BitmapDescriptor* bitmap, RowAccess* access, const RowLoopOptions& options) {
    const bool regionBegin = options.begin == RowLoopOptions::Begin::Region ||
                             (options.begin == RowLoopOptions::Begin::Auto && bitmap->region != nullptr);
    // Writes the region limits: under a region begin, or to the runs handed out.
    const bool limited = options.write && bitmap->region != nullptr && (regionBegin || options.withRuns);
    RowLoopPlan plan{};
    plan.direct = !rowCopiesForced && RowAccessIsDirect(access) && (!limited || options.keepsToRuns);
    plan.runs = options.withRuns || (plan.direct && limited);
    plan.parallel = options.parallel && ThreadCount() > 1;
    const uint32_t chunkPixels = chunkPixelsSet != 0 ? chunkPixelsSet : kMinChunkPixels;
    const auto width = static_cast<uint32_t>(std::max(bitmap->width, 1));
    plan.minChunkRows = static_cast<int32_t>(std::min<uint32_t>((chunkPixels + width - 1) / width, INT32_MAX));
    return plan;
}

RowLoopScratch::~RowLoopScratch() {
    for (int32_t i = 0; i < count_; ++i) FreeTracked(blocks_[i]);
}

bool RowLoopScratch::Add(void** block, SourceLocation where) {
    *block = nullptr;
    if (bytes_ == 0) return true;
    if (count_ == kMaxThreadCount) return false;
    *block = AllocTrackedBlock(bytes_, 1, where);
    if (*block == nullptr) return false;
    std::memset(*block, 0, bytes_);
    blocks_[count_++] = *block;
    return true;
}

int32_t PrepareRowLoopWorker(RowLoopWorker& worker, RowAccess* access, int32_t copyIndex, const RowLoopPlan& plan,
                             RowLoopScratch& scratch, SourceLocation where) {
    // One block a thread: for a copy (copyIndex >= 0) the block this thread
    // keeps for that worker between loops, with the copy and its buffers in
    // it; on the loop's own access a tracked block that names the loop's
    // caller, made for direct rows too.
    const size_t rowBytes = Rounded(std::max<uint32_t>(access->rowBytes, 1));
    const size_t runBytes = plan.runs ? Rounded(RunBytes(*access)) : 0;
    size_t bytes = rowBytes + runBytes;
    const size_t copyBytes = CopyBytes(*access);
    if (copyIndex >= 0) bytes += copyBytes + Rounded(NormalizedRowBytes(*access)) + 2 * Rounded(RunBytes(*access));
    auto* at = static_cast<uint8_t*>(copyIndex >= 0 ? worker.memory.Keep(copyIndex, bytes, where)
                                                    : worker.memory.Allocate(bytes, where));
    if (at == nullptr) return StatusNoMemory;
    worker.access = access;
    if (copyIndex >= 0) {
        worker.access = MakeCopy(*access, at);
        at += copyBytes;
        worker.access->scratch = at;
        at += Rounded(NormalizedRowBytes(*access));
        worker.access->regionRuns = reinterpret_cast<int32_t*>(at);
        at += Rounded(RunBytes(*access));
        worker.access->writeRuns = reinterpret_cast<int32_t*>(at);
        at += Rounded(RunBytes(*access));
    }
    worker.row = at;
    worker.runs = plan.runs ? reinterpret_cast<int32_t*>(at + rowBytes) : nullptr;
    return scratch.Add(&worker.scratch, where) ? StatusSuccess : StatusNoMemory;
}

void testing::ForceRowCopies(bool copy) { rowCopiesForced = copy; }
void testing::SetMinChunkPixels(uint32_t pixels) { chunkPixelsSet = pixels; }

}  // namespace px
