// Color separation and merging: a bitmap split into three or four gray
// planes, each one channel of a color space, and planes merged back into a
// color bitmap. Modes 0 to 4 take the stored rows through the buffer
// conversions (row format to CMYK, HSV, HLS or CMY samples); modes 5 to 9
// take the rows of the row access through the conversion engine and scale
// its fields to and from the planes' sample range through per-call tables.
// Mode 0 of color rows in the row format (and merging of gray planes kept
// at their depth) goes straight between the stored rows on the fast path.
// Exports: Px_ColorSeparateBitmap, Px_ColorMergeBitmap.
#include <algorithm>
#include <cstring>

#include "Common/PLANES_hwy.h"
#include "frame/Frame.h"
#include "platform/FastPaths.h"
#include "platform/PixelFormat.h"
#include "pxcolor_planes.h"

namespace px {
namespace {

// ---- Constants and the mode table ------------------------------------------------

constexpr int32_t kModeCount = 10;
constexpr int32_t kMaxPlanes = 4;
constexpr int32_t kColorPlanes = 3;
constexpr uint32_t kSharedMemoryFlag = 0x4;  // the bitmap lives in shared memory
constexpr uint32_t kOrdinaryMemory = 1;
constexpr uint32_t kSharedMemory = 128;
constexpr int32_t kBitsOfShortGray = 0;  // bits 0 with order 0: 8-bit gray at allocation
constexpr uint32_t kTop8 = 255;
constexpr uint32_t kTop16 = 65535;
// Pixels a chunk of rows should hold before it is worth a thread.
constexpr int32_t kMinChunkPixels = 16384;

enum class Route { Display, Engine };

struct Mode {
    int32_t planes;
    Route route;
    int32_t code8;   // display code, or the engine's conversion code, at 8 bits
    int32_t code16;  // the same at 16 bits
    int32_t space;   // ColorSpaceId of the engine route
};

constexpr Mode kModes[kModeCount] = {
    {3, Route::Display, DisplaySpaceBgr8, DisplaySpaceBgr16, -1},
    {4, Route::Display, DisplaySpaceCmyk8, DisplaySpaceCmyk16, -1},
    {3, Route::Display, DisplaySpaceHsv8, DisplaySpaceHsv16, -1},
    {3, Route::Display, DisplaySpaceHls8, DisplaySpaceHls16, -1},
    {3, Route::Display, DisplaySpaceCmy8, DisplaySpaceCmy16, -1},
    {3, Route::Engine, 1, 32, ColorSpaceYuv},
    {3, Route::Engine, 8, 144, ColorSpaceXyz},
    {3, Route::Engine, 7, 192, ColorSpaceLab},
    {3, Route::Engine, 160, 176, ColorSpaceYcrcb},
    {3, Route::Engine, 9, 208, ColorSpaceSpherical},
};

// ---- The engine's fields and their scaling ---------------------------------------

// One field of a packed engine pixel: where it lies, its width and sign, and
// the values the engine gives it.
struct Field {
    int32_t offset;
    int32_t bytes;  // 1, 2 or 4
    bool isSigned;
    int32_t low;
    int32_t high;
};

struct Layout {
    int32_t pixelBytes;
    Field fields[3];
};

// Separation: plane = trunc((field + add) / divisor x multiplier); merging:
// field = trunc(plane / multiplier x divisor - add), both in doubles in that
// order. The offsets of the signed fields are exact additions.
struct Scale {
    double add;
    double divisor;
    double multiplier;
};

struct EngineMode {
    Layout layout;
    Scale scales[3];
};

constexpr Scale kSame{0, 1, 1};
constexpr Scale kOffset8{128, 1, 1};
constexpr Scale kOffset16{32768, 1, 1};

constexpr Field Unsigned(int32_t offset, int32_t bytes, int32_t high) { return Field{offset, bytes, false, 0, high}; }
constexpr Field Signed(int32_t offset, int32_t bytes, int32_t low, int32_t high) {
    return Field{offset, bytes, true, low, high};
}

// Engine modes 5 to 9 at 8 and 16 bits (the engine's space-buffer layouts).
constexpr EngineMode kYuv8{{4, {Unsigned(0, 1, 255), Signed(1, 1, -112, 111), Signed(2, 2, -138, 137)}},
                           {kSame, {112, 223, 255}, {138, 275, 255}}};
constexpr EngineMode kYuv16{{8, {Unsigned(0, 2, 65535), Signed(2, 2, -28567, 28566), Signed(4, 4, -35337, 35336)}},
                            {kSame, {28567, 57133, 65535}, {35337, 70673, 65535}}};
constexpr EngineMode kXyz8{{3, {Unsigned(0, 1, 255), Unsigned(1, 1, 255), Unsigned(2, 1, 255)}}, {kSame, kSame, kSame}};
constexpr EngineMode kXyz16{{6, {Unsigned(0, 2, 65535), Unsigned(2, 2, 65535), Unsigned(4, 2, 65535)}},
                            {kSame, kSame, kSame}};
constexpr EngineMode kLab8{{3, {Unsigned(0, 1, 100), Signed(1, 1, -128, 127), Signed(2, 1, -128, 127)}},
                           {{0, 100, 255}, kOffset8, kOffset8}};
constexpr EngineMode kLab16{{6, {Unsigned(0, 2, 10000), Signed(2, 2, -32768, 32767), Signed(4, 2, -32768, 32767)}},
                            {{0, 10000, 65535}, kOffset16, kOffset16}};
constexpr EngineMode kYcrcb8{{3, {Unsigned(0, 1, 255), Signed(1, 1, -128, 127), Signed(2, 1, -128, 127)}},
                             {kSame, kOffset8, kOffset8}};
constexpr EngineMode kYcrcb16{{6, {Unsigned(0, 2, 65535), Signed(2, 2, -32768, 32767), Signed(4, 2, -32768, 32767)}},
                              {kSame, kOffset16, kOffset16}};
constexpr EngineMode kSpherical8{{6, {Unsigned(0, 2, 443), Unsigned(2, 2, 9000), Unsigned(4, 2, 9000)}},
                                 {{0, 443, 255}, {0, 9000, 255}, {0, 9000, 255}}};
constexpr EngineMode kSpherical16{{8, {Unsigned(0, 4, 113509), Unsigned(4, 2, 9000), Unsigned(6, 2, 9000)}},
                                  {{0, 113509, 65535}, {0, 9000, 65535}, {0, 9000, 65535}}};

// The per-call tables: separation maps each field value (from its low
// bound) to a plane sample, merging each plane sample to a field value.
struct ScaleTables {
    TrackedArray<uint16_t> toPlane[3];
    TrackedArray<int32_t> toField[3];
};

int32_t BuildSeparationTables(const EngineMode& mode, uint32_t top, ScaleTables& tables) {
    for (int32_t k = 0; k < 3; ++k) {
        const Field& field = mode.layout.fields[k];
        const Scale& scale = mode.scales[k];
        tables.toPlane[k] = TrackedArray<uint16_t>(static_cast<uint32_t>(field.high - field.low + 1));
        if (!tables.toPlane[k]) return StatusNoMemory;
        for (int32_t v = field.low; v <= field.high; ++v) {
            const auto sample = static_cast<int64_t>((v + scale.add) / scale.divisor * scale.multiplier);
            tables.toPlane[k][v - field.low] = static_cast<uint16_t>(std::clamp<int64_t>(sample, 0, top));
        }
    }
    return StatusSuccess;
}

int32_t BuildMergeTables(const EngineMode& mode, uint32_t top, ScaleTables& tables) {
    for (int32_t k = 0; k < 3; ++k) {
        const Scale& scale = mode.scales[k];
        tables.toField[k] = TrackedArray<int32_t>(top + 1);
        if (!tables.toField[k]) return StatusNoMemory;
        for (uint32_t p = 0; p <= top; ++p) {
            tables.toField[k][p] = static_cast<int32_t>(p / scale.multiplier * scale.divisor - scale.add);
        }
    }
    return StatusSuccess;
}

// ---- Row kernels -------------------------------------------------------------------

template <int32_t kBytes, bool kSigned>
int32_t LoadField(const uint8_t* at) {
    if constexpr (kBytes == 1) {
        return kSigned ? static_cast<int32_t>(static_cast<int8_t>(*at)) : *at;
    } else if constexpr (kBytes == 2) {
        uint16_t word;
        std::memcpy(&word, at, 2);
        return kSigned ? static_cast<int32_t>(static_cast<int16_t>(word)) : word;
    } else {
        uint32_t value;
        std::memcpy(&value, at, 4);
        return static_cast<int32_t>(value);
    }
}

template <int32_t kBytes>
void StoreField(uint8_t* at, int32_t value) {
    if constexpr (kBytes == 1) {
        *at = static_cast<uint8_t>(value);
    } else if constexpr (kBytes == 2) {
        const auto word = static_cast<uint16_t>(value);
        std::memcpy(at, &word, 2);
    } else {
        const auto whole = static_cast<uint32_t>(value);
        std::memcpy(at, &whole, 4);
    }
}

// Field k of `count` packed pixels into plane row k, through its table
// (values outside the engine's own bounds are limited to them first).
template <const EngineMode& kMode, int32_t k, class Sample>
void SeparateField(const ScaleTables& tables, const uint8_t* space, Sample* plane, int32_t count) {
    constexpr Field kField = kMode.layout.fields[k];
    const uint16_t* table = tables.toPlane[k].get();
    for (int32_t x = 0; x < count; ++x) {
        const int32_t value = LoadField<kField.bytes, kField.isSigned>(
            space + static_cast<size_t>(x) * kMode.layout.pixelBytes + kField.offset);
        plane[x] = static_cast<Sample>(table[std::clamp(value, kField.low, kField.high) - kField.low]);
    }
}

template <const EngineMode& kMode, class Sample>
void SeparateEngineRow(const ScaleTables& tables, const uint8_t* space, Sample* const* planes, int32_t count) {
    SeparateField<kMode, 0>(tables, space, planes[0], count);
    SeparateField<kMode, 1>(tables, space, planes[1], count);
    SeparateField<kMode, 2>(tables, space, planes[2], count);
}

template <const EngineMode& kMode, int32_t k, class Sample>
void MergeField(const ScaleTables& tables, const Sample* plane, uint8_t* space, int32_t count) {
    constexpr Field kField = kMode.layout.fields[k];
    const int32_t* table = tables.toField[k].get();
    for (int32_t x = 0; x < count; ++x) {
        StoreField<kField.bytes>(space + static_cast<size_t>(x) * kMode.layout.pixelBytes + kField.offset,
                                 table[plane[x]]);
    }
}

template <const EngineMode& kMode, class Sample>
void MergeEngineRow(const ScaleTables& tables, const Sample* const* planes, uint8_t* space, int32_t count) {
    MergeField<kMode, 0>(tables, planes[0], space, count);
    MergeField<kMode, 1>(tables, planes[1], space, count);
    MergeField<kMode, 2>(tables, planes[2], space, count);
}

// Interleaved samples (n a pixel) to plane rows, and back.
template <class Sample>
void SplitRow(const Sample* interleaved, int32_t n, Sample* const* planes, int32_t count) {
    if (n == 3) {
        Sample* __restrict first = planes[0];
        Sample* __restrict second = planes[1];
        Sample* __restrict third = planes[2];
        for (int32_t x = 0; x < count; ++x) {
            first[x] = interleaved[3 * static_cast<size_t>(x)];
            second[x] = interleaved[3 * static_cast<size_t>(x) + 1];
            third[x] = interleaved[3 * static_cast<size_t>(x) + 2];
        }
        return;
    }
    for (int32_t k = 0; k < n; ++k) {
        Sample* plane = planes[k];
        for (int32_t x = 0; x < count; ++x) plane[x] = interleaved[static_cast<size_t>(x) * n + k];
    }
}

template <class Sample>
void InterleavePlane(const Sample* plane, int32_t n, int32_t k, Sample* interleaved, int32_t count) {
    for (int32_t x = 0; x < count; ++x) interleaved[static_cast<size_t>(x) * n + k] = plane[x];
}

// Row-access samples (one gray, three or four a pixel, 8 or 16 bits) as
// blue, green, red at the working depth: 16-bit samples narrowed to their
// high byte, gray repeated, a fourth sample left out.
template <class From, class To>
void PackBgrRow(const From* in, int32_t n, To* out, int32_t count) {
    for (int32_t x = 0; x < count; ++x) {
        const From* p = in + static_cast<size_t>(x) * n;
        for (int32_t c = 0; c < 3; ++c) {
            const uint32_t value = p[n == 1 ? 0 : c];
            out[3 * static_cast<size_t>(x) + c] = static_cast<To>(sizeof(From) > sizeof(To) ? value >> 8 : value);
        }
    }
}

// 16-bit gray samples narrowed to 8 in place.
void NarrowRow(void* row, int32_t count) {
    const auto* in = static_cast<const uint16_t*>(row);
    auto* out = static_cast<uint8_t*>(row);
    for (int32_t x = 0; x < count; ++x) out[x] = static_cast<uint8_t>(in[x] >> 8);
}

// ---- Mode 0 between stored rows ----------------------------------------------------

// Mode 0 asks nothing of a color row in the row format (blue-first or
// red-first 24/32-bit, 48/64-bit) but its three samples a pixel, and of a
// gray plane kept at its depth (8-bit showing every value as its level,
// 16-bit with every bit significant) but its samples: the display route's
// copies and conversions change no byte, so the fast path splits and merges
// the stored rows themselves. Padding past the samples is written as zero,
// as the display route leaves it, so the new bitmaps need no clearing.

// Where stored row r of a bitmap lies.
template <class Sample>
Sample* StoredRowOf(const BitmapDescriptor& bitmap, int32_t r) {
    return reinterpret_cast<Sample*>(static_cast<uint8_t*>(bitmap.imageData) +
                                     static_cast<size_t>(r) * static_cast<uint32_t>(bitmap.bytesPerLine));
}

void ClearPadding(const BitmapDescriptor& bitmap, int32_t r, uint32_t usedBytes) {
    const auto rowBytes = static_cast<uint32_t>(bitmap.bytesPerLine);
    if (rowBytes > usedBytes) FillBytes(StoredRowOf<uint8_t>(bitmap, r) + usedBytes, 0, rowBytes - usedBytes);
}

bool HoldsWholeRows(const BitmapDescriptor& bitmap, int32_t width, int32_t pixelBytes) {
    return bitmap.imageData != nullptr && bitmap.bytesPerLine >= 0 &&
           static_cast<int64_t>(bitmap.bytesPerLine) >= static_cast<int64_t>(width) * pixelBytes;
}

// A source that mode 0 separates from its stored rows.
bool SplitsStoredRows(const BitmapDescriptor& source, int32_t mode) {
    const int32_t bits = source.bitsPerPixel;
    return mode == PlanesModeBgr && FastPathsEnabled() && (source.order == OrderBgr || source.order == OrderRgb) &&
           (bits == 24 || bits == 32 || bits == 48 || bits == 64) && HoldsWholeRows(source, source.width, bits / 8);
}

// An 8-bit gray plane whose palette shows each value as its level (as the
// display route's show table would find), or a 16-bit one with every bit
// significant.
bool ShowsStoredSamples(const BitmapDescriptor& plane, bool deep) {
    if (plane.order != OrderGray) return false;
    if (deep) return plane.bitsPerPixel == 16 && (plane.highBit == -1 || (plane.lowBit == 0 && plane.highBit == 15));
    if (plane.bitsPerPixel != 8) return false;
    const auto count = static_cast<int32_t>(std::min<uint32_t>(plane.colorCount, 256));
    PxPaletteEntry palette[256];
    if (count > 0 && GetBitmapColors(&plane, 0, count, palette) != count) return false;
    for (int32_t v = 0; v < count; ++v) {
        if (GrayLevelOf(palette[v]) != v) return false;
    }
    return true;
}

// Planes that mode 0 merges from their stored rows.
bool MergesStoredRows(BitmapDescriptor* const* planes, int32_t mode, bool deep, int32_t width) {
    if (mode != PlanesModeBgr || !FastPathsEnabled()) return false;
    for (int32_t k = 0; k < kColorPlanes; ++k) {
        if (!ShowsStoredSamples(*planes[k], deep) || !HoldsWholeRows(*planes[k], width, deep ? 2 : 1)) return false;
    }
    return true;
}

// One interleaved row (samplesPerPixel 3 or 4) into three plane rows, and
// three plane rows into one three-sample row: the SIMD kernel's whole
// vectors, then the rest.
template <class Sample>
void SplitStoredRow(size_t (*kernel)(const Sample*, int32_t, Sample*, Sample*, Sample*, size_t), const Sample* in,
                    int32_t samplesPerPixel, Sample* first, Sample* second, Sample* third, int32_t count) {
    size_t x = kernel != nullptr ? kernel(in, samplesPerPixel, first, second, third, static_cast<size_t>(count)) : 0;
    for (; x < static_cast<size_t>(count); ++x) {
        const Sample* pixel = in + x * static_cast<size_t>(samplesPerPixel);
        first[x] = pixel[0];
        second[x] = pixel[1];
        third[x] = pixel[2];
    }
}

template <class Sample>
void MergeStoredRow(size_t (*kernel)(const Sample*, const Sample*, const Sample*, Sample*, size_t), const Sample* first,
                    const Sample* second, const Sample* third, Sample* out, int32_t count) {
    size_t x = kernel != nullptr ? kernel(first, second, third, out, static_cast<size_t>(count)) : 0;
    for (; x < static_cast<size_t>(count); ++x) {
        out[3 * x] = first[x];
        out[3 * x + 1] = second[x];
        out[3 * x + 2] = third[x];
    }
}

// ---- Rows, threads and progress ------------------------------------------------------

// Progress after each of `height` rows: percent p grows by 100 div height a
// row and by one more whenever the remainders add up to a row, so the last
// row reports exactly 100; a row whose percent does not move reports nothing.
class RowProgress {
  public:
    explicit RowProgress(int32_t height) : height_(height), step_(100 / height), rest_(100 % height) {}
    int32_t Step() {
        carry_ += rest_;
        percent_ += step_;
        if (carry_ >= height_) {
            ++percent_;
            carry_ -= height_;
            return ReportProgress(percent_);
        }
        return step_ != 0 ? ReportProgress(percent_) : StatusSuccess;
    }

  private:
    int32_t height_;
    int32_t step_;
    int32_t rest_;
    int32_t carry_ = 0;
    int32_t percent_ = 0;
};

// Rows 0 to height - 1 through row(worker, r). With one thread they run in
// order on the calling thread with progress after each row; with more, in
// chunks over the worker threads (rows are independent), each thread with a
// Worker that make(worker, copies) prepared, progress after each chunk.
template <class Worker, class Make, class Row>
int32_t RunRows(int32_t height, int32_t width, bool progress, Make&& make, Row&& row,
                SourceLocation where = SourceLocation::current()) {
    if (progress) {
        if (const int32_t status = ReportProgress(0); status != StatusSuccess) return status;
    }
    if (ThreadCount() == 1) {
        Worker worker;
        if (const int32_t status = make(worker, false); status != StatusSuccess) return status;
        RowProgress steps(height);
        for (int32_t r = 0; r < height; ++r) {
            if (const int32_t status = row(worker, r); status != StatusSuccess) return status;
            if (progress) {
                if (const int32_t status = steps.Step(); status != StatusSuccess) return status;
            }
        }
        return StatusSuccess;
    }
    ParallelOptions options;
    options.progress = progress;
    options.minChunkItems = std::max(1, kMinChunkPixels / std::max(width, 1));
    return RunInParallel<Worker>(
        height, options, [&](Worker& worker) { return make(worker, true); },
        [&](Worker& worker, int32_t first, int32_t end) {
            for (int32_t r = first; r < end; ++r) {
                if (const int32_t status = row(worker, r); status != StatusSuccess) return status;
            }
            return static_cast<int32_t>(StatusSuccess);
        },
        where);
}

// An access a worker reads or writes through: the call's own, or a copy.
struct AccessSlot {
    RowAccessHandle copy;
    RowAccess* access = nullptr;
    TrackedArray<uint8_t> row;

    int32_t Prepare(RowAccess* shared, bool copies, SourceLocation where) {
        access = shared;
        if (copies) {
            if (const int32_t status = copy.Copy(shared); status != StatusSuccess) return status;
            access = copy.get();
        }
        row = TrackedArray<uint8_t>::Adopt(static_cast<uint8_t*>(AllocRowBuffer(access, where)));
        return row ? StatusSuccess : StatusNoMemory;
    }
};

// Opens and begins (whole rows: a region is ignored) a row access.
int32_t OpenWholeRows(BitmapDescriptor* bitmap, int32_t mode, RowAccessHandle& handle) {
    if (const int32_t status = handle.Open(bitmap, mode); status != StatusSuccess) return status;
    return BeginRowAccess(handle.get());
}

// ---- Gray sources ---------------------------------------------------------------------

// What each stored value of a gray bitmap shows, for ConvertBuffer: through
// its own lookup table when asked for and in use (the last entry serving
// values past its end, answers capped at the sample top), then, at 8 bits,
// through its gray palette (`palette`, 256 entries). Left empty when every
// value shows itself.
int32_t BuildGrayShowTable(const BitmapDescriptor& bitmap, const PxPaletteEntry* palette, bool useLookupTable,
                           TrackedArray<uint32_t>& table, SourceLocation where = SourceLocation::current()) {
    const bool hasTable = useLookupTable && (bitmap.flags & FlagUseLookupTable) != 0 && bitmap.lookupTable != nullptr &&
                          bitmap.lookupTableLength > 0;
    const bool eightBit = bitmap.bitsPerPixel == 8;
    if (!hasTable && !eightBit) return StatusSuccess;
    const uint32_t entries = eightBit ? 256 : 65536;
    const uint32_t top = eightBit ? kTop8 : kTop16;
    table = TrackedArray<uint32_t>(entries, where);
    if (!table) return StatusNoMemory;
    bool identity = true;
    for (uint32_t v = 0; v < entries; ++v) {
        uint32_t shown = hasTable ? std::min(bitmap.lookupTable[std::min(v, bitmap.lookupTableLength - 1)], top) : v;
        if (eightBit && shown < bitmap.colorCount) shown = GrayLevelOf(palette[shown]);
        table[v] = shown;
        identity = identity && shown == v;
    }
    if (identity) table = TrackedArray<uint32_t>();
    return StatusSuccess;
}

// The palette of a bitmap of 8 bits a pixel or fewer, in 256 entries
// (black past colorCount); -2 when fewer than colorCount could be read.
int32_t ReadPalette(const BitmapDescriptor& bitmap, TrackedArray<PxPaletteEntry>& palette,
                    SourceLocation where = SourceLocation::current()) {
    palette = TrackedArray<PxPaletteEntry>(256, where);
    if (!palette) return StatusNoMemory;
    FillBytes(palette.get(), 0, 256 * sizeof(PxPaletteEntry));
    const auto count = static_cast<int32_t>(std::min<uint32_t>(bitmap.colorCount, 256));
    if (count > 0 && GetBitmapColors(&bitmap, 0, count, palette.get()) != count) return StatusFailure;
    return StatusSuccess;
}

// ---- Bitmap ownership ------------------------------------------------------------------

// The bitmaps a call makes and the accesses it has begun on them: every
// begun access is ended, and unless the call succeeds, every bitmap made is
// released, on every way out.
class NewBitmaps {
  public:
    NewBitmaps() = default;
    NewBitmaps(const NewBitmaps&) = delete;
    NewBitmaps& operator=(const NewBitmaps&) = delete;
    ~NewBitmaps() {
        EndAccesses();
        if (!kept_) {
            for (int32_t i = count_; i-- > 0;) FreeBitmap(bitmaps_[i]);
        }
    }
    void Add(BitmapDescriptor* bitmap) {
        bitmaps_[count_] = bitmap;
        tokens_[count_++] = BeginBitmapAccess(bitmap);
    }
    void EndAccesses() {
        for (int32_t i = 0; i < count_; ++i) {
            if (tokens_[i] != 0) EndBitmapAccess(bitmaps_[i], tokens_[i]);
            tokens_[i] = 0;
        }
    }
    void Keep() { kept_ = true; }

  private:
    BitmapDescriptor* bitmaps_[kMaxPlanes + 1] = {};
    uint32_t tokens_[kMaxPlanes + 1] = {};
    int32_t count_ = 0;
    bool kept_ = false;
};

// The access bracket on the bitmaps a call reads.
class ReadAccesses {
  public:
    ReadAccesses() = default;
    ReadAccesses(const ReadAccesses&) = delete;
    ReadAccesses& operator=(const ReadAccesses&) = delete;
    ~ReadAccesses() { End(); }
    void Add(const BitmapDescriptor* bitmap) {
        bitmaps_[count_] = bitmap;
        tokens_[count_++] = BeginBitmapAccess(bitmap);
    }
    void End() {
        for (int32_t i = 0; i < count_; ++i) {
            if (tokens_[i] != 0) EndBitmapAccess(bitmaps_[i], tokens_[i]);
            tokens_[i] = 0;
        }
    }

  private:
    const BitmapDescriptor* bitmaps_[kMaxPlanes] = {};
    uint32_t tokens_[kMaxPlanes] = {};
    int32_t count_ = 0;
};

// ---- Separation ----------------------------------------------------------------------------

struct Separation {
    BitmapDescriptor* source;
    BitmapDescriptor* const* planes;
    int32_t planeCount;
    const Mode* mode;
    bool deep;    // 16-bit planes
    bool direct;  // mode 0 from the stored rows
};

struct DisplaySplitWorker {
    TrackedArray<uint8_t> row;
    TrackedArray<uint8_t> space;
    TrackedArray<uint8_t> planeRows[kMaxPlanes];
};

struct NoWorkerState {};

// Mode 0 on the fast path: each stored row split straight into the planes'
// stored rows, over the same walk, progress and threads as the display
// route.
int32_t SeparateStoredRows(const Separation& s) {
    const BitmapDescriptor& source = *s.source;
    const int32_t width = source.width;
    const int32_t samplesPerPixel = source.bitsPerPixel / (s.deep ? 16 : 8);
    // Red-first rows: their first sample is plane 2's.
    const bool redFirst = source.order == OrderRgb;
    BitmapDescriptor* const first = s.planes[redFirst ? 2 : 0];
    BitmapDescriptor* const third = s.planes[redFirst ? 0 : 2];
    BitmapDescriptor* const second = s.planes[1];
    const PlaneKernels kernels = ChoosePlaneKernels();
    const uint32_t planeBytes = static_cast<uint32_t>(width) * (s.deep ? 2 : 1);
    const auto make = [](NoWorkerState&, bool) { return static_cast<int32_t>(StatusSuccess); };
    const auto row = [&](NoWorkerState&, int32_t r) {
        if (s.deep) {
            SplitStoredRow(kernels.split16, StoredRowOf<const uint16_t>(source, r), samplesPerPixel,
                           StoredRowOf<uint16_t>(*first, r), StoredRowOf<uint16_t>(*second, r),
                           StoredRowOf<uint16_t>(*third, r), width);
        } else {
            SplitStoredRow(kernels.split8, StoredRowOf<const uint8_t>(source, r), samplesPerPixel,
                           StoredRowOf<uint8_t>(*first, r), StoredRowOf<uint8_t>(*second, r),
                           StoredRowOf<uint8_t>(*third, r), width);
        }
        for (int32_t k = 0; k < kColorPlanes; ++k) ClearPadding(*s.planes[k], r, planeBytes);
        return static_cast<int32_t>(StatusSuccess);
    };
    return RunRows<NoWorkerState>(source.height, width, true, make, row);
}

// Display route: each stored row converted in place to the row format,
// through the buffer conversion to the mode's samples, split into the
// planes' stored rows.
int32_t SeparateDisplay(const Separation& s) {
    if (s.direct) return SeparateStoredRows(s);
    const BitmapDescriptor& source = *s.source;
    const int32_t width = source.width;
    const int32_t sampleBytes = s.deep ? 2 : 1;
    BitmapDescriptor rowFormat;
    if (const int32_t status = InitBitmap(&rowFormat, PX_BITMAP_RECORD_SIZE, width, 1, s.deep ? 48 : 24);
        status != StatusSuccess) {
        return status;
    }
    const auto rowBytes = static_cast<uint32_t>(std::max(source.bytesPerLine, rowFormat.bytesPerLine));
    const uint32_t spaceBytes = (static_cast<uint32_t>(width) * s.planeCount * sampleBytes + 3) / 4 * 4;
    const uint32_t planeBytes = static_cast<uint32_t>(width) * sampleBytes;

    TrackedArray<PxPaletteEntry> palette;
    TrackedArray<uint32_t> grayTable;
    const bool gray = source.order == OrderGray;
    if (!s.deep && source.bitsPerPixel <= 8) {
        if (const int32_t status = ReadPalette(source, palette); status != StatusSuccess) return status;
    }
    if (!s.deep && gray) {
        if (const int32_t status = BuildGrayShowTable(source, palette.get(), true, grayTable);
            status != StatusSuccess) {
            return status;
        }
    }
    const void* fromPalette = gray ? static_cast<const void*>(grayTable.get()) : palette.get();
    const int32_t grayMode = gray ? ConvertGraySource : ConvertColorSource;
    const int32_t rowCode = s.deep ? DisplaySpaceBgr16 : DisplaySpaceBgr8;
    const int32_t code = s.deep ? s.mode->code16 : s.mode->code8;

    const auto make = [&](DisplaySplitWorker& w, bool) {
        w.row = TrackedArray<uint8_t>(rowBytes);
        w.space = TrackedArray<uint8_t>(spaceBytes);
        if (!w.row || !w.space) return static_cast<int32_t>(StatusNoMemory);
        for (int32_t k = 0; k < s.planeCount; ++k) {
            w.planeRows[k] = TrackedArray<uint8_t>(planeBytes);
            if (!w.planeRows[k]) return static_cast<int32_t>(StatusNoMemory);
        }
        return static_cast<int32_t>(StatusSuccess);
    };
    const auto row = [&](DisplaySplitWorker& w, int32_t r) {
        int32_t status = GetBitmapRow(&source, w.row.get(), r, static_cast<uint32_t>(source.bytesPerLine));
        if (status != StatusSuccess) return status;
        status = ConvertBuffer(w.row.get(), width, source.bitsPerPixel, s.deep ? 48 : 24, source.order, OrderBgr,
                               fromPalette, nullptr, grayMode, source.lowBit, source.highBit);
        if (status != StatusSuccess) return status;
        status = ConvertColorSpaceBuffer(w.row.get(), w.space.get(), width, rowCode, code);
        if (status != StatusSuccess) return status;
        if (s.deep) {
            uint16_t* rows[kMaxPlanes];
            for (int32_t k = 0; k < s.planeCount; ++k) rows[k] = reinterpret_cast<uint16_t*>(w.planeRows[k].get());
            SplitRow(reinterpret_cast<const uint16_t*>(w.space.get()), s.planeCount, rows, width);
        } else {
            uint8_t* rows[kMaxPlanes];
            for (int32_t k = 0; k < s.planeCount; ++k) rows[k] = w.planeRows[k].get();
            SplitRow(w.space.get(), s.planeCount, rows, width);
        }
        for (int32_t k = 0; k < s.planeCount; ++k) {
            status = PutBitmapRow(s.planes[k], w.planeRows[k].get(), r, planeBytes);
            if (status != StatusSuccess) return status;
        }
        return static_cast<int32_t>(StatusSuccess);
    };
    return RunRows<DisplaySplitWorker>(source.height, width, true, make, row);
}

using SeparateRowFunction8 = void (*)(const ScaleTables&, const uint8_t*, uint8_t* const*, int32_t);
using SeparateRowFunction16 = void (*)(const ScaleTables&, const uint8_t*, uint16_t* const*, int32_t);
using MergeRowFunction8 = void (*)(const ScaleTables&, const uint8_t* const*, uint8_t*, int32_t);
using MergeRowFunction16 = void (*)(const ScaleTables&, const uint16_t* const*, uint8_t*, int32_t);

// The engine mode of a space and depth, with its row kernels, chosen once.
struct EngineKernels {
    const EngineMode* mode;
    SeparateRowFunction8 separate8;
    SeparateRowFunction16 separate16;
    MergeRowFunction8 merge8;
    MergeRowFunction16 merge16;
};

template <const EngineMode& kMode>
constexpr EngineKernels KernelsOf() {
    return {&kMode, SeparateEngineRow<kMode, uint8_t>, SeparateEngineRow<kMode, uint16_t>,
            MergeEngineRow<kMode, uint8_t>, MergeEngineRow<kMode, uint16_t>};
}

EngineKernels ChooseEngineKernels(int32_t space, bool deep) {
    switch (space) {
        case ColorSpaceYuv:
            return deep ? KernelsOf<kYuv16>() : KernelsOf<kYuv8>();
        case ColorSpaceXyz:
            return deep ? KernelsOf<kXyz16>() : KernelsOf<kXyz8>();
        case ColorSpaceLab:
            return deep ? KernelsOf<kLab16>() : KernelsOf<kLab8>();
        case ColorSpaceYcrcb:
            return deep ? KernelsOf<kYcrcb16>() : KernelsOf<kYcrcb8>();
        default:
            return deep ? KernelsOf<kSpherical16>() : KernelsOf<kSpherical8>();
    }
}

struct EngineSplitWorker {
    AccessSlot source;
    AccessSlot planes[kColorPlanes];
    TrackedArray<uint8_t> bgr;  // the source row as blue, green, red, when the access delivers another form
    TrackedArray<uint8_t> space;
};

// Engine route: each display row of the source through the engine into the
// mode's fields, scaled into the planes' rows.
int32_t SeparateEngine(const Separation& s) {
    const int32_t width = s.source->width;
    const EngineKernels kernels = ChooseEngineKernels(s.mode->space, s.deep);
    const uint32_t top = s.deep ? kTop16 : kTop8;
    const int32_t bits = s.deep ? 16 : 8;
    RowAccessHandle source;
    RowAccessHandle planes[kColorPlanes];
    if (const int32_t status = OpenWholeRows(s.source, RowAccessReadOnly, source); status != StatusSuccess) {
        return status;
    }
    for (int32_t k = 0; k < kColorPlanes; ++k) {
        if (const int32_t status = OpenWholeRows(s.planes[k], RowAccessReadWrite, planes[k]); status != StatusSuccess) {
            return status;
        }
    }
    const int32_t sourceBits = GetRowAccessBits(source.get());
    const int32_t sourceSamples = GetRowAccessSamples(source.get());
    const bool packs = sourceSamples != 3 || sourceBits != bits;
    const auto spaceBytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(kernels.mode->layout.pixelBytes);
    ScaleTables tables;
    if (const int32_t status = BuildSeparationTables(*kernels.mode, top, tables); status != StatusSuccess) {
        return status;
    }

    const auto make = [&](EngineSplitWorker& w, bool copies) {
        int32_t status = w.source.Prepare(source.get(), copies, SourceLocation::current());
        for (int32_t k = 0; k < kColorPlanes && status == StatusSuccess; ++k) {
            status = w.planes[k].Prepare(planes[k].get(), copies, SourceLocation::current());
        }
        if (status != StatusSuccess) return status;
        w.space = TrackedArray<uint8_t>(spaceBytes);
        if (packs) w.bgr = TrackedArray<uint8_t>(static_cast<uint32_t>(width) * 3 * (bits / 8));
        return !w.space || (packs && !w.bgr) ? static_cast<int32_t>(StatusNoMemory) : StatusSuccess;
    };
    const auto row = [&](EngineSplitWorker& w, int32_t r) {
        int32_t status = ReadRow(w.source.access, w.source.row.get(), r, nullptr, nullptr);
        if (status != StatusSuccess) return status;
        void* bgr = w.source.row.get();
        if (packs) {
            bgr = w.bgr.get();
            if (sourceBits == 16 && bits == 8) {
                PackBgrRow(reinterpret_cast<const uint16_t*>(w.source.row.get()), sourceSamples, w.bgr.get(), width);
            } else if (bits == 16) {
                PackBgrRow(reinterpret_cast<const uint16_t*>(w.source.row.get()), sourceSamples,
                           reinterpret_cast<uint16_t*>(w.bgr.get()), width);
            } else {
                PackBgrRow(w.source.row.get(), sourceSamples, w.bgr.get(), width);
            }
        }
        if (s.deep) {
            status = ConvertPixels16(s.mode->space, 0, width, static_cast<uint16_t*>(bgr), w.space.get(), nullptr);
            if (status != StatusSuccess) return status;
            uint16_t* rows[kColorPlanes];
            for (int32_t k = 0; k < kColorPlanes; ++k) rows[k] = reinterpret_cast<uint16_t*>(w.planes[k].row.get());
            kernels.separate16(tables, w.space.get(), rows, width);
        } else {
            status = ConvertPixels8(s.mode->space, 0, width, static_cast<uint8_t*>(bgr), w.space.get(), nullptr);
            if (status != StatusSuccess) return status;
            uint8_t* rows[kColorPlanes];
            for (int32_t k = 0; k < kColorPlanes; ++k) rows[k] = w.planes[k].row.get();
            kernels.separate8(tables, w.space.get(), rows, width);
        }
        for (int32_t k = 0; k < kColorPlanes; ++k) {
            status = WriteRow(w.planes[k].access, w.planes[k].row.get(), r, nullptr, 0);
            if (status != StatusSuccess) return status;
        }
        return static_cast<int32_t>(StatusSuccess);
    };
    const int32_t status = RunRows<EngineSplitWorker>(s.source->height, width, true, make, row);
    if (status != StatusSuccess) return status;
    NotifyBitmapChanged(s.source);
    for (int32_t k = 0; k < kColorPlanes; ++k) NotifyBitmapChanged(s.planes[k]);
    return StatusSuccess;
}

// ---- Merging ----------------------------------------------------------------------------------

struct Merge {
    BitmapDescriptor* result;
    BitmapDescriptor* const* planes;
    int32_t planeCount;
    const Mode* mode;
    bool deep;  // every plane 16-bit gray: a 48-bit result
    int32_t width;
    int32_t height;
    bool direct;  // mode 0 from the stored rows
};

// What one plane row is read and converted with in the display route.
struct PlaneReading {
    TrackedArray<PxPaletteEntry> palette;
    TrackedArray<uint32_t> grayTable;
    const void* fromPalette = nullptr;
    uint32_t byteCount = 0;
};

struct DisplayMergeWorker {
    TrackedArray<uint8_t> planeRow;
    TrackedArray<uint8_t> space;
    TrackedArray<uint8_t> output;
};

// The stored row of a plane that result row r comes from: top-first planes
// are read from their last row, as the result is stored bottom row first.
int32_t PlaneRowOf(const BitmapDescriptor& plane, int32_t r) {
    return plane.viewPerspective == ViewTopLeft ? plane.height - 1 - r : r;
}

// Mode 0 on the fast path: the planes' stored rows interleaved straight into
// the result's, over the same walk, progress and threads as the display
// route.
int32_t MergeStoredRows(const Merge& m) {
    const PlaneKernels kernels = ChoosePlaneKernels();
    const BitmapDescriptor& blue = *m.planes[0];
    const BitmapDescriptor& green = *m.planes[1];
    const BitmapDescriptor& red = *m.planes[2];
    const uint32_t usedBytes = static_cast<uint32_t>(m.width) * 3 * (m.deep ? 2 : 1);
    const auto make = [](NoWorkerState&, bool) { return static_cast<int32_t>(StatusSuccess); };
    const auto row = [&](NoWorkerState&, int32_t r) {
        if (m.deep) {
            MergeStoredRow(kernels.merge16, StoredRowOf<const uint16_t>(blue, PlaneRowOf(blue, r)),
                           StoredRowOf<const uint16_t>(green, PlaneRowOf(green, r)),
                           StoredRowOf<const uint16_t>(red, PlaneRowOf(red, r)), StoredRowOf<uint16_t>(*m.result, r),
                           m.width);
        } else {
            MergeStoredRow(kernels.merge8, StoredRowOf<const uint8_t>(blue, PlaneRowOf(blue, r)),
                           StoredRowOf<const uint8_t>(green, PlaneRowOf(green, r)),
                           StoredRowOf<const uint8_t>(red, PlaneRowOf(red, r)), StoredRowOf<uint8_t>(*m.result, r),
                           m.width);
        }
        ClearPadding(*m.result, r, usedBytes);
        return static_cast<int32_t>(StatusSuccess);
    };
    return RunRows<NoWorkerState>(m.height, m.width, true, make, row);
}

// Display route: each plane's stored row (the last first for top-first
// planes) converted in place to one gray sample a pixel, interleaved, through
// the buffer conversion to the row format, stored bottom row first.
int32_t MergeDisplay(const Merge& m) {
    if (m.direct) return MergeStoredRows(m);
    const int32_t sampleBytes = m.deep ? 2 : 1;
    int32_t largestBits = 0;
    PlaneReading readings[kMaxPlanes];
    for (int32_t k = 0; k < m.planeCount; ++k) {
        const BitmapDescriptor& plane = *m.planes[k];
        largestBits = std::max(largestBits, plane.bitsPerPixel);
        PlaneReading& reading = readings[k];
        // 12-bit samples take 16 bits each in the row.
        const int64_t storedBits = plane.bitsPerPixel == 12 ? 16 : plane.bitsPerPixel;
        reading.byteCount = static_cast<uint32_t>((storedBits * m.width + 7) / 8);
        if (plane.bitsPerPixel <= 8) {
            if (const int32_t status = ReadPalette(plane, reading.palette); status != StatusSuccess) return status;
        }
        if (plane.order == OrderGray) {
            if (const int32_t status = BuildGrayShowTable(plane, reading.palette.get(), false, reading.grayTable);
                status != StatusSuccess) {
                return status;
            }
            reading.fromPalette = reading.grayTable.get();
        } else {
            reading.fromPalette = reading.palette.get();
        }
    }
    const uint32_t bufferBytes = GetConversionBufferSize(m.width, largestBits, m.width, m.deep ? 16 : 8);
    if (bufferBytes == 0) return StatusInvalidParameter;
    const auto spaceBytes = static_cast<uint32_t>(m.width) * m.planeCount * sampleBytes;
    // A whole stored row, padding included, is stored from it.
    const uint32_t outputBytes = std::max<uint32_t>(static_cast<uint32_t>(m.width) * 3 * sampleBytes,
                                                    static_cast<uint32_t>(m.result->bytesPerLine));
    const int32_t rowCode = m.deep ? DisplaySpaceBgr16 : DisplaySpaceBgr8;
    const int32_t code = m.deep ? m.mode->code16 : m.mode->code8;

    const auto make = [&](DisplayMergeWorker& w, bool) {
        w.planeRow = TrackedArray<uint8_t>(bufferBytes);
        w.space = TrackedArray<uint8_t>(spaceBytes);
        w.output = TrackedArray<uint8_t>(outputBytes);
        if (!w.planeRow || !w.space || !w.output) return static_cast<int32_t>(StatusNoMemory);
        FillBytes(w.output.get(), 0, outputBytes);
        return static_cast<int32_t>(StatusSuccess);
    };
    const auto row = [&](DisplayMergeWorker& w, int32_t r) {
        for (int32_t k = 0; k < m.planeCount; ++k) {
            const BitmapDescriptor& plane = *m.planes[k];
            int32_t status = GetBitmapRow(&plane, w.planeRow.get(), PlaneRowOf(plane, r), readings[k].byteCount);
            if (status != StatusSuccess) return status;
            const bool gray = plane.order == OrderGray;
            status = ConvertBuffer(w.planeRow.get(), m.width, plane.bitsPerPixel, m.deep ? 16 : kBitsOfShortGray,
                                   plane.order, m.deep ? OrderGray : OrderRgb, readings[k].fromPalette, nullptr,
                                   gray ? ConvertGraySource : ConvertColorSource, plane.lowBit, plane.highBit);
            if (status != StatusSuccess) return status;
            if (m.deep) {
                InterleavePlane(reinterpret_cast<const uint16_t*>(w.planeRow.get()), m.planeCount, k,
                                reinterpret_cast<uint16_t*>(w.space.get()), m.width);
            } else {
                InterleavePlane(w.planeRow.get(), m.planeCount, k, w.space.get(), m.width);
            }
        }
        int32_t status = ConvertColorSpaceBuffer(w.space.get(), w.output.get(), m.width, code, rowCode);
        if (status != StatusSuccess) return status;
        return PutBitmapRow(m.result, w.output.get(), r, static_cast<uint32_t>(m.result->bytesPerLine));
    };
    return RunRows<DisplayMergeWorker>(m.height, m.width, true, make, row);
}

struct EngineMergeWorker {
    AccessSlot planes[kColorPlanes];
    AccessSlot result;
    TrackedArray<uint8_t> space;
};

// Engine route: each display row of the planes (one gray sample a pixel)
// scaled into the mode's fields and through the engine into the result.
int32_t MergeEngine(const Merge& m) {
    const EngineKernels kernels = ChooseEngineKernels(m.mode->space, m.deep);
    const uint32_t top = m.deep ? kTop16 : kTop8;
    const int32_t bits = m.deep ? 16 : 8;
    RowAccessHandle planes[kColorPlanes];
    RowAccessHandle result;
    int32_t planeBits[kColorPlanes];
    for (int32_t k = 0; k < kColorPlanes; ++k) {
        if (const int32_t status = OpenWholeRows(m.planes[k], RowAccessSingleSample, planes[k]);
            status != StatusSuccess) {
            return status;
        }
        planeBits[k] = GetRowAccessBits(planes[k].get());
    }
    if (const int32_t status = OpenWholeRows(m.result, RowAccessReadWrite, result); status != StatusSuccess) {
        return status;
    }
    ScaleTables tables;
    if (const int32_t status = BuildMergeTables(*kernels.mode, top, tables); status != StatusSuccess) return status;
    const auto spaceBytes = static_cast<uint32_t>(m.width) * static_cast<uint32_t>(kernels.mode->layout.pixelBytes);

    const auto make = [&](EngineMergeWorker& w, bool copies) {
        int32_t status = StatusSuccess;
        for (int32_t k = 0; k < kColorPlanes && status == StatusSuccess; ++k) {
            status = w.planes[k].Prepare(planes[k].get(), copies, SourceLocation::current());
        }
        if (status == StatusSuccess) status = w.result.Prepare(result.get(), copies, SourceLocation::current());
        if (status != StatusSuccess) return status;
        w.space = TrackedArray<uint8_t>(spaceBytes);
        return w.space ? static_cast<int32_t>(StatusSuccess) : StatusNoMemory;
    };
    const auto row = [&](EngineMergeWorker& w, int32_t r) {
        for (int32_t k = 0; k < kColorPlanes; ++k) {
            const int32_t status = ReadRow(w.planes[k].access, w.planes[k].row.get(), r, nullptr, nullptr);
            if (status != StatusSuccess) return status;
            if (planeBits[k] != bits) NarrowRow(w.planes[k].row.get(), m.width);
        }
        int32_t status = StatusSuccess;
        if (m.deep) {
            const uint16_t* rows[kColorPlanes];
            for (int32_t k = 0; k < kColorPlanes; ++k) {
                rows[k] = reinterpret_cast<const uint16_t*>(w.planes[k].row.get());
            }
            kernels.merge16(tables, rows, w.space.get(), m.width);
            status = ConvertPixels16(m.mode->space + ToBgrFlag, 0, m.width,
                                     reinterpret_cast<uint16_t*>(w.result.row.get()), w.space.get(), nullptr);
        } else {
            const uint8_t* rows[kColorPlanes];
            for (int32_t k = 0; k < kColorPlanes; ++k) rows[k] = w.planes[k].row.get();
            kernels.merge8(tables, rows, w.space.get(), m.width);
            status = ConvertPixels8(m.mode->space + ToBgrFlag, 0, m.width, w.result.row.get(), w.space.get(), nullptr);
        }
        if (status != StatusSuccess) return status;
        return WriteRow(w.result.access, w.result.row.get(), r, nullptr, 0);
    };
    const int32_t status = RunRows<EngineMergeWorker>(m.height, m.width, false, make, row);
    if (status != StatusSuccess) return status;
    NotifyBitmapChanged(m.result);
    return StatusSuccess;
}

// ---- Checks ------------------------------------------------------------------------------------

int32_t PlaneCountOf(int32_t mode) { return mode == PlanesModeCmyk ? kMaxPlanes : kColorPlanes; }

int32_t CheckMode(int32_t mode) { return CheckRange(mode, 0, kModeCount - 1); }

// A plane record that is another record of the call would be overwritten
// while it is read.
bool SharesRecord(const BitmapDescriptor* record, BitmapDescriptor* const* planes, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        if (planes[k] == record) return true;
    }
    return false;
}

int32_t CheckSeparationPlanes(BitmapDescriptor* const* planes, int32_t mode) {
    if (planes == nullptr) return StatusInvalidParameter;
    for (int32_t k = 0; k < kColorPlanes; ++k) {
        if (planes[k] == nullptr) return StatusInvalidParameter;
    }
    if (mode == PlanesModeCmyk && planes[kColorPlanes] == nullptr) return StatusInvalidParameter;
    return StatusSuccess;
}

int32_t CheckMergePlane(const BitmapDescriptor* plane, const BitmapDescriptor* first) {
    if (const int32_t status = CheckCommon(plane, {.nullStatus = StatusFailure, .requireAllocated = true});
        status != StatusSuccess && status != StatusGray32NotSupported) {
        return status;
    }
    if (const int32_t status = CheckNotSigned(plane); status != StatusSuccess) return status;
    const auto otherView = [](uint32_t view) { return view != ViewTopLeft && view != ViewBottomLeft; };
    if (plane->viewPerspective != first->viewPerspective && otherView(plane->viewPerspective) &&
        otherView(first->viewPerspective)) {
        return StatusInvalidParameter;
    }
    return StatusSuccess;
}

uint32_t MemoryKindOf(bool shared) { return shared ? kSharedMemory : kOrdinaryMemory; }

}  // namespace
}  // namespace px

// ---- Exports ---------------------------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_ColorSeparateBitmap(BitmapDescriptor* bitmap, BitmapDescriptor* const* planes,
                                              uint32_t structSize, int32_t mode) {
    if (const int32_t status = px::CheckCommon(bitmap, {.nullStatus = StatusFailure, .requireAllocated = true});
        status != StatusSuccess) {
        return status;
    }
    // -1 names every bit significant; the same bits, named.
    if (bitmap->highBit == -1) {
        bitmap->highBit = bitmap->bitsPerPixel - 1;
        bitmap->lowBit = 0;
    }
    if (const int32_t status = px::CheckNotSigned(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckSeparationPlanes(planes, mode); status != StatusSuccess) return status;
    if (structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    if (const int32_t status = px::CheckMode(mode); status != StatusSuccess) return status;
    const int32_t planeCount = px::PlaneCountOf(mode);
    for (int32_t k = 0; k < planeCount; ++k) {
        if (planes[k] == bitmap || px::SharesRecord(planes[k], planes + k + 1, planeCount - k - 1)) {
            return StatusInvalidParameter;
        }
    }

    const px::Mode& entry = px::kModes[mode];
    const bool deep = bitmap->bitsPerPixel > 32;
    const uint32_t memoryKind = px::MemoryKindOf((bitmap->flags & px::kSharedMemoryFlag) != 0);
    // Split from the stored rows, every plane byte is written: no clearing.
    const bool direct = px::SplitsStoredRows(*bitmap, mode);
    px::NewBitmaps made;
    for (int32_t k = 0; k < planeCount; ++k) {
        const int32_t bits = deep ? 16 : px::kBitsOfShortGray;
        const uint32_t order = deep ? OrderGray : OrderRgb;
        const int32_t status =
            direct ? px::AllocateBitmapUncleared(planes[k], PX_BITMAP_RECORD_SIZE, memoryKind, bitmap->width,
                                                 bitmap->height, bits, order, bitmap->viewPerspective)
                   : AllocateBitmap(planes[k], PX_BITMAP_RECORD_SIZE, memoryKind, bitmap->width, bitmap->height, bits,
                                    order, nullptr, bitmap->viewPerspective, nullptr, 0);
        if (status != StatusSuccess) return status;
        made.Add(planes[k]);
    }
    px::ReadAccesses reading;
    reading.Add(bitmap);
    const px::Separation separation{bitmap, planes, planeCount, &entry, deep, direct};
    const int32_t status =
        entry.route == px::Route::Display ? px::SeparateDisplay(separation) : px::SeparateEngine(separation);
    reading.End();
    made.EndAccesses();
    if (status == StatusSuccess) made.Keep();
    return status;
}

PX_API int32_t PX_CALL Px_ColorMergeBitmap(BitmapDescriptor* bitmap, BitmapDescriptor* const* planes,
                                           uint32_t structSize, int32_t mode) {
    if (bitmap == nullptr || planes == nullptr) return StatusInvalidParameter;
    if (structSize != PX_BITMAP_RECORD_SIZE) return StatusInvalidStructSize;
    bitmap->structSize = PX_BITMAP_RECORD_SIZE;
    if (const int32_t status = px::CheckNotGray32(bitmap); status != StatusSuccess) return status;
    if (bitmap->highBit == -1) bitmap->highBit = bitmap->bitsPerPixel - 1;
    const int32_t planeCount = px::PlaneCountOf(mode);
    for (int32_t k = 0; k < planeCount; ++k) {
        if (const int32_t status = px::CheckMergePlane(planes[k], planes[0]); status != StatusSuccess) return status;
    }
    int32_t width = planes[0]->width;
    int32_t height = planes[0]->height;
    bool deep = true;
    bool shared = false;
    for (int32_t k = 0; k < planeCount; ++k) {
        width = std::min(width, planes[k]->width);
        height = std::min(height, planes[k]->height);
        deep = deep && planes[k]->order == OrderGray && planes[k]->bitsPerPixel == 16;
        shared = shared || (planes[k]->flags & px::kSharedMemoryFlag) != 0;
    }
    if (const int32_t status = px::CheckMode(mode); status != StatusSuccess) return status;
    if (px::SharesRecord(bitmap, planes, planeCount)) return StatusInvalidParameter;

    const px::Mode& entry = px::kModes[mode];
    const bool display = entry.route == px::Route::Display;
    uint32_t view = planes[0]->viewPerspective;
    if (display && view == ViewTopLeft) view = ViewBottomLeft;
    // Merged from the stored rows, every result byte is written: no clearing.
    const bool direct = px::MergesStoredRows(planes, mode, deep, width);
    const uint32_t memoryKind = px::MemoryKindOf(shared);
    const int32_t bits = deep ? 48 : 24;
    px::NewBitmaps made;
    const int32_t allocated = direct ? px::AllocateBitmapUncleared(bitmap, PX_BITMAP_RECORD_SIZE, memoryKind, width,
                                                                   height, bits, OrderBgr, view)
                                     : AllocateBitmap(bitmap, PX_BITMAP_RECORD_SIZE, memoryKind, width, height, bits,
                                                      OrderBgr, nullptr, view, nullptr, 0);
    if (allocated != StatusSuccess) return StatusNoMemory;
    made.Add(bitmap);
    px::ReadAccesses reading;
    for (int32_t k = 0; k < planeCount; ++k) reading.Add(planes[k]);
    const px::Merge merge{bitmap, planes, planeCount, &entry, deep, width, height, direct};
    const int32_t status = display ? px::MergeDisplay(merge) : px::MergeEngine(merge);
    reading.End();
    made.EndAccesses();
    if (status == StatusSuccess) made.Keep();
    return status;
}

}  // extern "C"
