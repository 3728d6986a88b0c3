// Fuzz target: the exports that take a bitmap, on fuzzed bitmaps of every
// kind and view, with fuzzed regions, lookup tables, progress callbacks,
// injected failures and parameters.
//
// Checks after every call: the status is one the library documents (or the
// callback's answer, or the injected failure's), no tracked block is left
// behind, progress stays within 0 to 100 and never goes back, and a refusal
// (an argument-check status) leaves the record, its stored bytes, palette and
// lookup table as they were. After the run every storage block is released.
//
// Input: a 12-byte header, 32 bytes that set the bitmap up, 64 bytes of
// parameters read by the exports' rows, then pixels: the stored bytes
// (repeated to fill the image) and, for palette bitmaps, the palette.
//
// Header: 0 kind (kKinds, one more for a record without an image), 1 width
// and 2 height (1 to 40), 3 record changes (bit 0 bottom-left view, 1 signed
// samples, 2 lowBit/highBit, 3 directPixelMode, 4 null bitmap passed, 5 wrong
// structSize, 6 an image the caller owns, 7 the palette or colorCount
// changed), 4 region, 5 lookup table, 6 callback (0 none; the call that
// answers, above 200 never), 7 its answer, 8 injected failure (kind and
// number), 9 first export, 10 second export (0 none), 11 wrong structSize.
//
// A new export gets a row at the end of kExports: its name and a call that
// reads its parameters from the input.
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/Blocks.h"
#include "pxcolor.h"

namespace pxfuzz {
namespace {

// The first three parts of an input have fixed sizes: the header takes bytes 0 to 11, the setup 12
// to 43, the parameters 44 to 107, and pixels start at 108. Changing one of these sizes shifts the
// meaning of the later bytes in stored inputs.
constexpr size_t kHeaderBytes = 12;
constexpr size_t kSetupBytes = 32;
constexpr size_t kParameterBytes = 64;
// The subject's sides are 1 plus a header byte modulo this, so 1 to 40. Masks may be up to two
// pixels larger.
constexpr int32_t kMaxSide = 40;
// The status an injected row-access failure answers.
constexpr int32_t kInjected = -4242;
// Requests above this are skipped, not made: a huge allocation that works is
// not a fault, only slow.
constexpr uint64_t kLargestImage = 16u << 20;

// A depth and color order pair that AllocateBitmap is expected to accept; MakeSubject stops the
// run if it does not.
struct Kind {
    int32_t bitsPerPixel;
    uint32_t order;
};

// Header byte 0 selects by position, so inserting or moving an entry gives stored inputs another
// kind. The last entry, 32-bit gray, can be allocated but is turned down by CheckNotGray32, which
// keeps that refusal path covered.
constexpr Kind kKinds[] = {{1, OrderBgr},  {1, OrderRgb},  {2, OrderBgr},   {4, OrderBgr},   {4, OrderRgb},
                           {8, OrderBgr},  {8, OrderGray}, {12, OrderGray}, {16, OrderGray}, {16, OrderBgr},
                           {16, OrderRgb}, {24, OrderBgr}, {24, OrderRgb},  {32, OrderBgr},  {32, OrderRgb},
                           {48, OrderBgr}, {48, OrderRgb}, {64, OrderBgr},  {64, OrderRgb},  {32, OrderGray}};
// MakeSubject takes the kind byte modulo this plus one. With 20 kinds, remainder 20 means a record
// without an image.
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

// ---- The progress callback ---------------------------------------------------

struct Progress {
    // Callbacks counted since RunExport last set this to 0, so the count starts afresh for the
    // second export.
    int32_t calls = 0;
    // Set once for the run and kept between its two exports, so both are answered at the same call
    // number.
    int32_t cancelAt = 0;  // 0: never
    int32_t answer = 0;
    // Tells RunExport that the answer really was given. Without it, an export returning the same
    // number by itself would pass as cancelled.
    bool fired = false;
    // The highest percentage reported so far in this export; it returns to 0 before the next one.
    int32_t last = 0;
};
// Being thread-local, these fields match what the harness set only when the callback runs on the
// thread that calls the export.
thread_local Progress progress;

// Runs inside the export under test, so a bad percentage stops the run at the moment it is
// reported. The second argument, the value given to SetStatusCallback, is not used.
int32_t PX_CALL OnProgress(int32_t percent, intptr_t) {
    if (percent < 0 || percent > 100) Fail("progress " + std::to_string(percent) + " outside 0 to 100");
    // An equal percentage is accepted; only a smaller one than the last fails.
    if (percent < progress.last) {
        Fail("progress went back from " + std::to_string(progress.last) + " to " + std::to_string(percent));
    }
    progress.last = percent;
    // The count rises before the comparison, so a cancelAt of 0 is not met by the first call. With
    // cancelAt 3, calls one and two answer StatusSuccess, the third gives the chosen answer, and
    // later calls would answer StatusSuccess again.
    if (++progress.calls == progress.cancelAt) {
        progress.fired = true;
        return progress.answer;
    }
    return StatusSuccess;
}

// ---- What an export may answer ----------------------------------------------

bool IsDocumentedStatus(int32_t status) {
    // Zero, the injected row status and the callback's answer are not listed, because they are
    // acceptable only under conditions that RunExport knows and tests beside this call.
    switch (status) {
        case StatusSuccess:
        case StatusNoMemory:
        case StatusFailure:
        case StatusInvalidBitmapKind:
        case StatusInvalidParameter:
        case StatusInvalidStructSize:
        case StatusNullPointer:
        case StatusSignedNotSupported:
        case StatusGray32NotSupported:
            return true;
        default:
            return false;
    }
}

// The statuses of the checks made before anything is touched.
bool IsRefusal(int32_t status) {
    // StatusNoMemory is left out, since an allocation can fail after work on the pixels has begun.
    // StatusFailure is in because CheckAllocated answers it, and RunExport drops the verdict when
    // an injected failure or the callback may explain the status.
    return status == StatusNullPointer || status == StatusInvalidStructSize || status == StatusGray32NotSupported ||
           status == StatusSignedNotSupported || status == StatusInvalidParameter ||
           status == StatusInvalidBitmapKind || status == StatusFailure;
}

// What a record shows: its bytes, stored image, palette and lookup table.
struct Snapshot {
    // The raw bytes include the record's pointers, so replacing the image, palette or table by an
    // equal copy elsewhere still counts as a change. The vectors below catch writes through
    // pointers that stayed the same.
    std::array<uint8_t, sizeof(BitmapDescriptor)> record{};
    std::vector<uint8_t> image;
    std::vector<uint8_t> palette;
    std::vector<uint8_t> table;
    // Compares the four members in turn, vector lengths included.
    bool operator==(const Snapshot&) const = default;
};

// Copies count elements of T, not count bytes: three palette entries give 3 *
// sizeof(PxPaletteEntry) bytes.
template <class T>
std::vector<uint8_t> BytesAt(const T* at, size_t count) {
    // A null pointer with a nonzero count gives an empty vector too. MakeSubject makes such
    // records when it takes the palette away but keeps colorCount.
    if (at == nullptr || count == 0) return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(at);
    return std::vector<uint8_t>(bytes, bytes + count * sizeof(T));
}

// Copies whatever the record describes, so its lengths must match the memory behind its pointers
// at the time of the call. It does not look at structSize, which lets it work on a record whose
// size field was spoiled.
Snapshot Take(const BitmapDescriptor& bitmap) {
    Snapshot snapshot;
    std::memcpy(snapshot.record.data(), &bitmap, sizeof bitmap);
    // A record without an image, or with a side of 0, gets an empty image. The test also keeps a
    // negative number from turning into a huge size_t in the product.
    if (bitmap.bytesPerLine > 0 && bitmap.height > 0) {
        snapshot.image = BytesAt(static_cast<const uint8_t*>(bitmap.imageData),
                                 static_cast<size_t>(bitmap.bytesPerLine) * static_cast<size_t>(bitmap.height));
    }
    // At most 256 entries are read, whatever colorCount says.
    snapshot.palette = BytesAt(bitmap.palette, std::min<uint32_t>(bitmap.colorCount, 256));
    snapshot.table = BytesAt(bitmap.lookupTable, bitmap.lookupTableLength);
    return snapshot;
}

// ---- Rows: one per export ----------------------------------------------------

// What a row's call gets: the bitmap the export is handed (null when the
// input says so), the record behind it, and the parameter bytes.
struct Call {
    // Rows pass this one to the export but take sizes from record, which stays valid when this is
    // null.
    BitmapDescriptor* bitmap;
    BitmapDescriptor& record;
    FuzzInput& in;
    // RunExport raises both sides to at least 1, so bounds such as width - 1 do not fall below 0.
    int32_t width;
    int32_t height;
};

// Bits that combine with |. RunExport reads them to decide which of its checks apply to a row.
enum : uint32_t {
    // Extends the unchanged-record check to every status, success and injected failures included.
    kReadOnly = 1,  // never changes the bitmap, whatever it answers
    kZeroOk = 2,    // 0 is a documented answer (a failed palette read or write)
    // Lifts only the test of the status. Leftover tracked blocks and changes to a read-only bitmap
    // are still looked for.
    kValue = 4      // answers a value, which the row checks itself
};

// One entry of the export table. The call returns the export's status, or StatusSuccess when the
// row has judged the answer itself; the name appears in reports.
struct Row {
    const char* name;
    int32_t (*call)(Call&);
    uint32_t traits;
};

// Bytes a row of `width` pixels takes when stored (12 bits take 16).
uint64_t StoredRowBytes(int64_t width, int32_t bitsPerPixel) {
    // Unpacked 12-bit samples take a 16-bit word each, and a depth of 0 is sized as 8 bits. The
    // 64-bit type keeps width times bits from overflowing for fuzzed sizes near the 32-bit limits.
    const int64_t bits = bitsPerPixel == 12 ? 16 : bitsPerPixel == 0 ? 8 : bitsPerPixel;
    // Rounds up to a multiple of four bytes. Three pixels of 12 bits are 48 bits, (48 + 31) / 32 =
    // 2 words, so 8 bytes; ten pixels of 24 bits are 240 bits and take 32 bytes.
    return static_cast<uint64_t>((width * bits + 31) / 32 * 4);
}

// Takes seven input bytes whatever the count, so a table of 70000 entries leaves room for the
// parameters after it.
std::vector<uint32_t> Entries(FuzzInput& in, uint32_t count) {
    // A line with a fuzzed slope, offset and cut: tables that rise, fall,
    // overflow the sample scale or stay flat.
    const uint32_t slope = in.Word();
    const uint32_t offset = in.Long();
    const uint32_t mask = in.Flag() ? 0xFFFFu : 0xFFFFFFFFu;
    std::vector<uint32_t> entries(count);
    // The arithmetic is unsigned and wraps. With offset 65500, slope 300 and the 16-bit mask,
    // entry 0 is 65500 and entry 1 is 65800 cut to 264, so the table falls there.
    for (uint32_t i = 0; i < count; ++i) entries[i] = (offset + i * slope) & mask;
    return entries;
}

// Four input bytes make the whole palette. A seed of 0 gives all-black entries, which is how a
// palette looks once the input has run out.
std::vector<PxPaletteEntry> Palette(FuzzInput& in, size_t count) {
    std::vector<PxPaletteEntry> palette(count);
    const uint32_t seed = in.Long();
    for (size_t i = 0; i < count; ++i) {
        // The factor i + 1 keeps the first entry dependent on the seed. Seed 1 gives 0x9E3779B1
        // for entry 0, whose low three bytes B1, 79 and 37 fill the entry's first three fields.
        const uint32_t v = seed * static_cast<uint32_t>(i + 1) * 2654435761u;
        palette[i] =
            PxPaletteEntry{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 0};
    }
    return palette;
}

// A small bitmap of a fuzzed kind and size near the record's: a mask.
BitmapDescriptor MaskBitmap(FuzzInput& in, int32_t width, int32_t height) {
    // The caller owns the bitmap returned and must pass it to FreeBitmap.
    BitmapDescriptor mask{};
    const Kind kind = kKinds[in.Byte() % kKindCount];
    const auto near = [&](int32_t side) {
        // The sum is formed in 64 bits because Int may return INT32_MAX, then limited to 1 to 42.
        // A side of 40 with a change of 2 gives 42, one pixel pair past the largest subject.
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{side} + in.Int(-2, 2), 1, kMaxSide + 2));
    };
    // About half of the masks keep the subject's exact width, and separately its height, so
    // matching and mismatching sizes both occur.
    const int32_t maskWidth = in.Flag() ? width : near(width);
    const int32_t maskHeight = in.Flag() ? height : near(height);
    if (AllocateBitmap(&mask, PX_BITMAP_RECORD_SIZE, 0, maskWidth, maskHeight, kind.bitsPerPixel, kind.order, nullptr,
                       in.Flag() ? ViewBottomLeft : ViewTopLeft, nullptr, 0) != StatusSuccess) {
        // A refused allocation gives a zeroed record with no image. The callers hand it on or free
        // it like any other, and CallAdd looks at imageData to leave it out of the list.
        return BitmapDescriptor{};
    }
    // Sixteen bytes are enough, as they repeat over the whole image, row padding included.
    std::vector<uint8_t> bytes = in.Bytes(16);
    FillCycled(static_cast<uint8_t*>(mask.imageData), static_cast<size_t>(mask.bytesPerLine) * maskHeight, bytes.data(),
               bytes.size());
    return mask;
}

// The four edges are drawn separately, so a rectangle can be empty, reversed or partly outside the
// bitmap.
PxRect Rect(FuzzInput& in) {
    PxRect rect;
    rect.left = in.Int(-4, kMaxSide + 4);
    rect.top = in.Int(-4, kMaxSide + 4);
    rect.right = in.Int(-4, kMaxSide + 4);
    rect.bottom = in.Int(-4, kMaxSide + 4);
    return rect;
}

PxLevels Levels(FuzzInput& in) {
    // The values in a braced list are evaluated from left to right, so the input bytes have a
    // fixed order here. Arguments of a plain function call would not give that guarantee.
    return PxLevels{in.Int(0, 255), in.Int(0, 255), in.Int(10, 1000), in.Int(0, 255), in.Int(0, 255)};
}

BalanceRange Balance(FuzzInput& in) {
    // The size is right for 240 of the 256 values of this byte. Otherwise it is drawn separately,
    // which takes five more bytes and moves the reads after it.
    const uint32_t size = in.Byte() < 240 ? sizeof(BalanceRange) : in.Unsigned(0, 64);
    return BalanceRange{size, in.Int(-100, 100), in.Int(-100, 100), in.Int(-100, 100)};
}

// Outer and inner limits are drawn without regard to each other, so an inner range may lie outside
// its outer one or run backwards.
HueBand Band(FuzzInput& in) {
    HueBand band;
    band.structSize = in.Byte() < 240 ? static_cast<int32_t>(sizeof(HueBand)) : in.Int(0, 64);
    band.hueChange = in.Int(-18000, 18000);
    band.saturationChange = in.Int(-1000, 1000);
    band.intensityChange = in.Int(-1000, 1000);
    band.outerLow = in.Int(-359, 359);
    band.outerHigh = in.Int(-359, 359);
    band.innerLow = in.Int(-359, 359);
    band.innerHigh = in.Int(-359, 359);
    return band;
}

// A table of `count` entries, or null when the input says so.
struct OptionalTable {
    std::vector<uint32_t> entries;
    // Kept apart from the vector because a table can be present with 0 entries, and data() of an
    // empty vector may be null or not.
    bool present;
    const uint32_t* get() const { return present ? entries.data() : nullptr; }
};
OptionalTable MaybeTable(FuzzInput& in, uint32_t count) {
    // Absent for one byte value in four. An absent table takes no further input, so what follows
    // is read from earlier bytes.
    const bool present = in.Byte() % 4 != 0;
    return OptionalTable{present ? Entries(in, count) : std::vector<uint32_t>{}, present};
}

// For rows that judge an answer themselves. It returns StatusSuccess so that RunExport sees a
// documented status; a false condition does not return at all.
int32_t Checked(bool ok, const std::string& what) {
    if (!ok) Fail(what);
    return StatusSuccess;
}

// ---- Bitmaps, rows, palettes and regions

int32_t CallAllocateBitmap(Call& c) {
    BitmapDescriptor other{};
    const uint32_t structSize = c.in.Byte() < 230 ? PX_BITMAP_RECORD_SIZE : c.in.Unsigned(0, 400);
    // The fourth choice is read even when another is picked, so the bytes after it keep their
    // meaning whatever the selection.
    const uint32_t kinds[] = {0, 1, 128, c.in.Unsigned(0, 255)};
    const uint32_t memoryKind = kinds[c.in.Byte() % 4];
    const int32_t width = c.in.Int(1, 64);
    const int32_t height = c.in.Int(1, 64);
    const int32_t bits = c.in.Int(0, 64);
    const uint32_t order = c.in.Unsigned(0, 2);
    const uint32_t view = c.in.Flag() ? uint32_t{ViewTopLeft} : c.in.Unsigned(0, 8);
    // Sizes that are zero or negative count as 0 bytes here, so the request still goes through and
    // the library has to judge it.
    const uint64_t imageBytes = width > 0 && height > 0 && bits >= 0 ? StoredRowBytes(width, bits) * height : 0;
    if (imageBytes > kLargestImage) return StatusSuccess;
    // A palette depth gets all the entries it can address, 256 at 8 bits. Other depths get one
    // entry, enough for a real pointer.
    std::vector<PxPaletteEntry> palette = Palette(c.in, bits >= 1 && bits <= 8 ? size_t{1} << bits : 1);
    const bool withPalette = c.in.Flag();
    // 0 passes no image, 1 passes one of exactly the size the dimensions need, and 2 passes one of
    // up to 4096 bytes that may be too short or too long.
    const uint8_t dataMode = c.in.Byte() % 3;
    std::vector<uint8_t> data(dataMode == 1 ? imageBytes : dataMode == 2 ? c.in.Count(4096) : 0, 0x5A);
    // Without an image the size is still fuzzed, so a null pointer can come with a nonzero length.
    const uint32_t dataSize = dataMode == 0 ? c.in.Unsigned(0, 64) : static_cast<uint32_t>(data.size());
    const int32_t status =
        AllocateBitmap(c.in.Byte() < 240 ? &other : nullptr, structSize, memoryKind, width, height, bits, order,
                       withPalette ? palette.data() : nullptr, view, dataMode == 0 ? nullptr : data.data(), dataSize);
    // Frees the new image only after a success. Storage that a refused call kept would show in the
    // block counts at the end of the run.
    if (status == StatusSuccess) FreeBitmap(&other);
    return status;
}

// Frees the subject itself. Subject's destructor calls FreeBitmap on the same record later, and a
// second export may run on it in between, so both meet a record that was already freed.
int32_t CallFreeBitmap(Call& c) { return FreeBitmap(c.bitmap); }

int32_t CallCopyBitmap(Call& c) {
    BitmapDescriptor copy{};
    const uint32_t structSize = c.in.Byte() < 230 ? PX_BITMAP_RECORD_SIZE : c.in.Unsigned(0, 400);
    const int32_t status = CopyBitmap(c.in.Byte() < 240 ? &copy : nullptr, c.bitmap, structSize);
    // Nothing is freed on this path: a failed copy must not have kept storage.
    if (status != StatusSuccess) return status;
    // An independent copy: its own storage, the same stored bytes.
    const Snapshot source = Take(*c.bitmap);
    const Snapshot copied = Take(copy);
    // Two null images are allowed as equal, which is the case of copying a record that describes
    // no image. Otherwise the pointers must differ, or freeing one bitmap would take the other's
    // pixels.
    const bool sameImage =
        copied.image == source.image && (copy.imageData != c.bitmap->imageData || copy.imageData == nullptr);
    // The comparison is finished before this, because copied and source are snapshots with bytes
    // of their own.
    FreeBitmap(&copy);
    return Checked(sameImage, "CopyBitmap: the copy's stored bytes differ or share the source's storage");
}

int32_t CallInitBitmap(Call& c) {
    BitmapDescriptor other{};
    const uint32_t structSize = c.in.Byte() < 230 ? PX_BITMAP_RECORD_SIZE : c.in.Unsigned(0, 400);
    // A null record is passed for 16 of the 256 byte values. The local record still exists then
    // and is freed below in its zeroed state.
    BitmapDescriptor* record = c.in.Byte() < 240 ? &other : nullptr;
    const int32_t width = c.in.Int(0, 64);
    const int32_t height = c.in.Int(0, 64);
    const int32_t status = InitBitmap(record, structSize, width, height, c.in.Int(0, 64));
    // Freed whatever the status, as a successful call describes a bitmap without this row knowing
    // what it holds.
    FreeBitmap(&other);
    return status;
}

// From 0 to eight bytes more than a stored row, so short, exact and overlong requests all occur. A
// negative stride counts as 0 instead of wrapping to a huge limit.
uint32_t RowByteCount(Call& c) {
    const int32_t stride = std::max(c.record.bytesPerLine, 0);
    return c.in.Count(static_cast<uint32_t>(stride) + 8);
}

int32_t CallGetBitmapRow(Call& c) {
    const int32_t row = c.in.Int(0, c.height - 1);
    const uint32_t byteCount = RowByteCount(c);
    // Sized to the requested count, with one byte for a count of 0, so a write past the request
    // leaves the buffer where a memory checker can see it.
    std::vector<uint8_t> buffer(std::max<uint32_t>(byteCount, 1));
    return GetBitmapRow(c.bitmap, buffer.data(), row, byteCount);
}

int32_t CallPutBitmapRow(Call& c) {
    const int32_t row = c.in.Int(0, c.height - 1);
    const uint32_t byteCount = RowByteCount(c);
    // Bytes fills what the input cannot supply with zeros, so the buffer has its full length even
    // after the parameters run out.
    std::vector<uint8_t> buffer = c.in.Bytes(std::max<uint32_t>(byteCount, 1));
    return PutBitmapRow(c.bitmap, buffer.data(), row, byteCount);
}

int32_t CallGetBitmapDisplayRow(Call& c) {
    const int32_t row = c.in.Int(0, c.height - 1);
    // Four samples of 16 bits are eight bytes a pixel, the largest form accepted below. Eight more
    // bytes allow requests past that.
    const uint32_t byteCount = c.in.Count(static_cast<uint32_t>(c.width) * 8 + 8);
    const uint32_t order = c.in.Unsigned(0, 1);
    // One bit per output pointer: 1 the row buffer, 2 the bit count, 4 the sample count, 8 the
    // palette size, 16 the palette.
    const uint8_t pointers = c.in.Byte();
    std::vector<uint8_t> buffer(std::max<uint32_t>(byteCount, 1));
    std::vector<PxPaletteEntry> palette(256);
    // The three outputs start at -1, which no accepted form contains, so an output left unwritten
    // by a successful call is noticed.
    int32_t bits = -1;
    int32_t samples = -1;
    int32_t paletteSize = -1;
    const int32_t status = GetBitmapDisplayRow(
        c.bitmap, (pointers & 1) != 0 ? nullptr : buffer.data(), row, byteCount, order,
        (pointers & 2) != 0 ? nullptr : &bits, (pointers & 4) != 0 ? nullptr : &samples,
        (pointers & 8) != 0 ? nullptr : &paletteSize, (pointers & 16) != 0 ? nullptr : palette.data());
    // The mask 14 covers bits 2, 4 and 8. If one of those pointers was null, its local still holds
    // -1 and the form cannot be judged.
    if (status != StatusSuccess || (pointers & 14) != 0) return status;
    // A palette size must be 0 or exactly what the depth can address: 4 bits go with 0 or 16
    // entries.
    const bool form = (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16) &&
                      (samples == 1 || samples == 3 || samples == 4) &&
                      (paletteSize == 0 || paletteSize == (1 << bits));
    // Rounded up to whole bytes without row padding: 5 pixels of 3 samples at 8 bits are 120 bits,
    // (120 + 7) / 8 = 15 bytes. A success with a buffer must have been given at least that many.
    const uint64_t rowBytes = (static_cast<uint64_t>(c.width) * samples * bits + 7) / 8;
    return Checked(form && ((pointers & 1) != 0 || rowBytes <= byteCount),
                   "GetBitmapDisplayRow: a row form that cannot be (" + std::to_string(bits) + " bits, " +
                       std::to_string(samples) + " samples, " + std::to_string(paletteSize) + " entries)");
}

int32_t CallGetBitmapColors(Call& c) {
    const int32_t first = c.in.Int(0, 255);
    const int32_t count = c.in.Int(0, 256);
    // A zero or negative count still gets one entry, so the export receives a real pointer with a
    // count it has to handle.
    std::vector<PxPaletteEntry> entries(count > 0 && count <= 4096 ? count : 1);
    // Larger counts are not passed on, because the buffer was not sized for them.
    if (count > 4096) return StatusSuccess;
    const int32_t copied = GetBitmapColors(c.bitmap, first, count, entries.data());
    // The upper limit is 0 for a negative count, so such a request must report that nothing was
    // copied.
    return Checked(copied >= 0 && copied <= std::max(count, 0),
                   "GetBitmapColors: " + std::to_string(copied) + " copied of " + std::to_string(count));
}

int32_t CallPutBitmapColors(Call& c) {
    const int32_t first = c.in.Int(0, 255);
    const int32_t count = c.in.Int(0, 256);
    // This comes before the palette is made, so an edge value such as INT32_MAX does not ask for
    // billions of entries.
    if (count > 4096) return StatusSuccess;
    std::vector<PxPaletteEntry> entries = Palette(c.in, count > 0 ? count : 1);
    const int32_t written = PutBitmapColors(c.bitmap, first, count, entries.data());
    return Checked(written >= 0 && written <= std::max(count, 0),
                   "PutBitmapColors: " + std::to_string(written) + " written of " + std::to_string(count));
}

int32_t CallGetPixelColor(Call& c) {
    const int32_t row = c.in.Int(0, c.height - 1);
    // Whatever color comes back is acceptable, so it is dropped. The row looks for memory errors,
    // leftover blocks and a changed bitmap, which need no expected value.
    GetPixelColor(c.bitmap, row, c.in.Int(0, c.width - 1));
    return StatusSuccess;
}

int32_t CallIsGrayscaleBitmap(Call& c) {
    const int32_t gray = IsGrayscaleBitmap(c.bitmap);
    return Checked(gray == 0 || gray == 1, "IsGrayscaleBitmap: " + std::to_string(gray));
}

int32_t CallSetBitmapLookupTable(Call& c) {
    // Reaches past 65536, the number of values a 16-bit sample can have, so overlong tables are
    // tried as well.
    const uint32_t length = c.in.Count(70000);
    OptionalTable table = MaybeTable(c.in, length);
    // An absent table goes out as null with length 0. The length drawn above is then dropped, so
    // null with a nonzero length does not occur in this row.
    return SetBitmapLookupTable(c.bitmap, table.present || length == 0 ? table.get() : nullptr,
                                table.present ? length : 0, c.in.Int(0, 1));
}

int32_t CallSetBitmapRegionRect(Call& c) {
    const PxRect rect = Rect(c.in);
    return SetBitmapRegionRect(c.bitmap, c.in.Byte() < 240 ? &rect : nullptr);
}

int32_t CallSetBitmapRegionMask(Call& c) {
    BitmapDescriptor mask = MaskBitmap(c.in, c.width, c.height);
    const int32_t status = SetBitmapRegionMask(c.bitmap, c.in.Byte() < 240 ? &mask : nullptr);
    // The mask is gone before the subject is used again, so a region that still pointed into it
    // would be caught by a memory checker.
    FreeBitmap(&mask);
    return status;
}

int32_t CallClearBitmapRegion(Call& c) { return ClearBitmapRegion(c.bitmap); }

int32_t CallBitmapHasRegion(Call& c) {
    BitmapHasRegion(c.bitmap);
    return StatusSuccess;
}

int32_t CallGetRegionBounds(Call& c) {
    PxRect rect{};
    // A range of one value makes this 0 for most inputs, while the edge choices of Choose still
    // bring nonzero values now and then.
    const int32_t reserved = c.in.Int(0, 0);
    return GetRegionBounds(c.bitmap, reserved, c.in.Byte() < 240 ? &rect : nullptr);
}

// An export that counts pixels or colors of the bitmap into *count: never
// more than it has pixels.
int32_t CallCounter(Call& c, int32_t(PX_CALL* counter)(const BitmapDescriptor*, uint32_t*), const char* name) {
    // Starts at 0, so the comparison below also holds when the export was given a null counter.
    uint32_t count = 0;
    const int32_t status = counter(c.bitmap, c.in.Byte() < 240 ? &count : nullptr);
    if (status != StatusSuccess) return status;
    // The subject's sides are at most 40, so the product is at most 1600 and fits easily.
    return Checked(count <= static_cast<uint32_t>(c.width) * static_cast<uint32_t>(c.height),
                   std::string(name) + ": " + std::to_string(count) + " in a bitmap of fewer pixels");
}

int32_t CallGetRegionArea(Call& c) { return CallCounter(c, GetRegionArea, "GetRegionArea"); }

int32_t CallIsPointInRegion(Call& c) {
    const int32_t row = c.in.Int(0, c.height - 1);
    IsPointInRegion(c.bitmap, row, c.in.Int(0, c.width - 1));
    return StatusSuccess;
}

int32_t CallStatusCallback(Call&) {
    intptr_t value = 1;
    // The harness may have its own callback installed, and a second export still needs it, so it
    // is read together with its value before being removed.
    const PxStatusCallback installed = GetStatusCallback(&value);
    SetStatusCallback(nullptr, 0);
    const bool removed = GetStatusCallback(nullptr) == nullptr;
    // Put back before the verdict, so the rest of the run is reported to OnProgress again.
    SetStatusCallback(installed, value);
    return Checked(removed && GetStatusCallback(nullptr) == installed, "SetStatusCallback: not kept per call");
}

int32_t CallThreadCount(Call& c) {
    // Counts past 16 that are valid become 16: the threads live on with this one.
    int32_t count = c.in.Int(0, 8);
    // Counts above 256 stay as they are, so the library still gets to refuse them.
    if (count > 16 && count <= 256) count = 16;
    const int32_t before = GetThreadCount();
    const int32_t status = SetThreadCount(count);
    const int32_t after = GetThreadCount();
    // After a success, 0 lets the library pick a number from 1 to 256, and another count must be
    // reported back exactly. After a refusal the old count must still hold. With 4 threads set, a
    // refused 300 must leave 4.
    const bool kept = status == StatusSuccess ? (count == 0 ? after >= 1 && after <= 256 : after == count)
                                              : status == StatusInvalidParameter && after == before;
    if (!kept) {
        Fail("SetThreadCount(" + std::to_string(count) + ") answered " + std::to_string(status) +
             " and GetThreadCount then " + std::to_string(after));
    }
    return status;
}

// ---- Basic operations

int32_t CallIntensityDetect(Call& c) {
    // Four named choices and one fuzzed value. The fuzzed one is read first and in any case, and
    // the last byte then picks among the five.
    const uint32_t channels[] = {IntensityChannelRed, IntensityChannelGreen, IntensityChannelBlue, IntensityChannelAll,
                                 c.in.Unsigned(0, 0x111)};
    const uint32_t low = c.in.Unsigned(0, 65535);
    const uint32_t high = c.in.Unsigned(0, 65535);
    const uint32_t inColor = c.in.Long();
    const uint32_t outColor = c.in.Long();
    return Px_IntensityDetectBitmap(c.bitmap, low, high, inColor, outColor, channels[c.in.Byte() % 5]);
}

int32_t CallColorLevel(Call& c) {
    PxColorLevels levels;
    // Wrong sizes are tried on a complete record: the levels below are filled in either way, so
    // the size is the only thing out of place.
    levels.structSize = c.in.Byte() < 230 ? sizeof(PxColorLevels) : c.in.Unsigned(0, 200);
    levels.master = Levels(c.in);
    levels.red = Levels(c.in);
    levels.green = Levels(c.in);
    levels.blue = Levels(c.in);
    return Px_ColorLevelBitmap(c.bitmap, c.in.Byte() < 240 ? &levels : nullptr);
}

int32_t CallAutoColorLevel(Call& c) {
    const uint32_t black = c.in.Unsigned(0, 500);
    const uint32_t white = c.in.Unsigned(0, 500);
    return Px_AutoColorLevelBitmap(c.bitmap, black, white, c.in.Unsigned(0, 1));
}

int32_t CallLightControl(Call& c) {
    // Shadows and midtones are read into locals because C++ does not fix the order in which
    // arguments are evaluated. With one read left inside the call, the meaning of the input bytes
    // does not depend on the compiler.
    const int32_t shadows = c.in.Int(-1000, 1000);
    const int32_t midtones = c.in.Int(-1000, 1000);
    return Px_LightControlBitmap(c.bitmap, shadows, midtones, c.in.Int(-1000, 1000));
}

int32_t CallGrayScaleExt(Call& c) {
    // The weights are independent and may sum to anything from 0 to 3000 within their ranges, so
    // totals far from 1000 are covered.
    const int32_t red = c.in.Int(0, 1000);
    const int32_t green = c.in.Int(0, 1000);
    return Px_GrayScaleBitmapExt(c.bitmap, red, green, c.in.Int(0, 1000));
}

int32_t CallChangeIntensity(Call& c) { return Px_ChangeBitmapIntensity(c.bitmap, c.in.Int(-1000, 1000)); }

int32_t CallInvert(Call& c) { return Px_InvertBitmap(c.bitmap); }

// ---- Tone and intensity

int32_t CallContrast(Call& c) { return Px_ChangeBitmapContrast(c.bitmap, c.in.Int(-1000, 1000)); }
// The range is the one Choose mostly stays in. Its edge values include low - 1 and high + 1, so 1
// and 65537 are tried too.
int32_t CallPosterize(Call& c) { return Px_PosterizeBitmap(c.bitmap, c.in.Unsigned(2, 65536)); }
int32_t CallSolarize(Call& c) { return Px_SolarizeBitmap(c.bitmap, c.in.Unsigned(0, 65536)); }
int32_t CallMultiply(Call& c) { return Px_MultiplyBitmap(c.bitmap, c.in.Unsigned(0, 1000)); }
// The lower end is 1, which puts a gamma of 0 among the edge values just outside the range.
int32_t CallGammaCorrect(Call& c) { return Px_GammaCorrectBitmap(c.bitmap, c.in.Unsigned(1, 1000)); }

int32_t CallRemapIntensity(Call& c) {
    const uint32_t count = c.in.Count(70000);
    OptionalTable table = MaybeTable(c.in, count);
    // Unlike the lookup table row, an absent table here goes out as null with its count unchanged,
    // so the export meets a null pointer that claims entries.
    return Px_RemapBitmapIntensity(c.bitmap, table.get(), count, c.in.Unsigned(0, 3));
}

int32_t CallGetColorCount(Call& c) { return CallCounter(c, Px_GetBitmapColorCount, "Px_GetBitmapColorCount"); }

int32_t CallGetHistogram(Call& c) {
    const uint32_t count = c.in.Count(70000);
    // Holds exactly the announced number of counters, so an export that writes for the sample
    // depth instead of the count runs past the end.
    std::vector<uint32_t> histogram(std::max<uint32_t>(count, 1));
    const bool present = c.in.Byte() < 240;
    return Px_GetBitmapHistogram(c.bitmap, present ? histogram.data() : nullptr, count, c.in.Unsigned(0, 3));
}

int32_t CallStretchIntensity(Call& c) { return Px_StretchBitmapIntensity(c.bitmap); }
int32_t CallHistoContrast(Call& c) { return Px_HistoContrastBitmap(c.bitmap, c.in.Int(-1000, 1000)); }

int32_t CallContBrightInt(Call& c) {
    const int32_t contrast = c.in.Int(-1000, 1000);
    const int32_t brightness = c.in.Int(-1000, 1000);
    return Px_ContBrightIntBitmap(c.bitmap, contrast, brightness, c.in.Int(-1000, 1000));
}

int32_t CallGammaCorrectExt(Call& c) {
    const uint32_t gamma = c.in.Unsigned(1, 1000);
    return Px_GammaCorrectBitmapExt(c.bitmap, gamma, c.in.Unsigned(1, 2));
}

int32_t CallDesaturate(Call& c) { return Px_DesaturateBitmap(c.bitmap); }

int32_t CallColorIntensityBalance(Call& c) {
    const BalanceRange ranges[3] = {Balance(c.in), Balance(c.in), Balance(c.in)};
    const uint8_t nulls = c.in.Byte();
    // The low three bits pick the records to leave out, but only when the byte is 200 or more. 201
    // has bit 0 set and bits 1 and 2 clear, so just the first pointer is null.
    auto range = [&](int i) { return (nulls & (1 << i)) != 0 && nulls >= 200 ? nullptr : &ranges[i]; };
    return Px_ColorIntensityBalance(c.bitmap, range(0), range(1), range(2), c.in.Int(0, 1));
}

int32_t CallDuotone(Call& c) {
    std::vector<PxPaletteEntry> palette = Palette(c.in, 256);
    const bool withPalette = c.in.Flag();
    // Either a gray value under ExtendedValueFlag with a 16-bit level, or any 32-bit number, which
    // may carry flags that mean nothing here.
    const uint32_t color = c.in.Flag() ? (ExtendedValueFlag | c.in.Word()) : c.in.Long();
    return Px_GrayScaleToDuotone(c.bitmap, withPalette ? palette.data() : nullptr, color, c.in.Unsigned(0, 1));
}

int32_t CallMultitone(Call& c) {
    const uint32_t toneIndex = c.in.Unsigned(0, 3);
    const uint32_t usePalettes = c.in.Unsigned(0, 1);
    // Exactly as many inks as toneIndex asks for; four when it is out of range.
    // A 1-bit bitmap takes colors[0] and colors[1] whatever toneIndex says.
    const size_t inks = toneIndex <= 3 ? toneIndex + 1 : 4;
    std::vector<uint32_t> colors(c.record.bitsPerPixel == 1 ? std::max<size_t>(inks, 2) : inks);
    for (uint32_t& color : colors) color = c.in.Flag() ? (ExtendedValueFlag | c.in.Word()) : c.in.Long();
    std::vector<std::vector<PxPaletteEntry>> palettes;
    // Has one pointer per ink, even for a 1-bit bitmap where colors may have one entry more.
    std::vector<const PxPaletteEntry*> pointers(inks);
    const uint8_t missing = c.in.Byte();
    for (size_t i = 0; i < inks; ++i) {
        palettes.push_back(Palette(c.in, 256));
        // The pointers stay valid while palettes grows: when the outer vector reallocates, the
        // inner vectors are moved and keep their storage. A flat array of entries would need its
        // full size reserved first.
        pointers[i] = (missing & (1 << i)) != 0 && missing >= 200 ? nullptr : palettes.back().data();
    }
    // A separate byte from the one above, so the whole array can be null as well as single
    // palettes inside it.
    const uint8_t nulls = c.in.Byte();
    return Px_GrayScaleToMultitone(c.bitmap, toneIndex, usePalettes, (nulls & 1) != 0 ? nullptr : colors.data(),
                                   (nulls & 2) != 0 ? nullptr : pointers.data(), c.in.Unsigned(0, 1));
}

// ---- Hue and saturation

int32_t CallChangeHue(Call& c) { return Px_ChangeBitmapHue(c.bitmap, c.in.Int(-720, 720)); }
int32_t CallChangeSaturation(Call& c) { return Px_ChangeBitmapSaturation(c.bitmap, c.in.Int(-1000, 1000)); }

int32_t CallRemapHue(Call& c) {
    const uint32_t counts[] = {256, 4096, 65536, c.in.Count(70000)};
    // All four tables share this count, and each one present has exactly that many entries. The
    // fixed sizes are favored because a random count seldom hits one of them.
    const uint32_t count = counts[c.in.Byte() % 4];
    OptionalTable mask = MaybeTable(c.in, count);
    OptionalTable hue = MaybeTable(c.in, count);
    OptionalTable saturation = MaybeTable(c.in, count);
    OptionalTable value = MaybeTable(c.in, count);
    return Px_RemapBitmapHue(c.bitmap, mask.get(), hue.get(), saturation.get(), value.get(), count);
}

int32_t CallChangeHueSatInt(Call& c) {
    const int32_t hueChange = c.in.Int(-18000, 18000);
    const int32_t saturationChange = c.in.Int(-1000, 1000);
    const int32_t intensityChange = c.in.Int(-1000, 1000);
    const int32_t count = c.in.Int(0, 4);
    // Counts of 0 or less get one band, so the pointer is real while the count stays as drawn.
    std::vector<HueBand> bands(count > 0 && count <= 8 ? count : 1);
    // A count above 8 would promise more bands than exist, so the export is not called.
    if (count > 8) return StatusSuccess;
    // A band with a right size takes 36 bytes and 20 are gone already, so the 64 parameter bytes
    // end inside the second band. Reads after that see zeros, and a zero mode with a zero value
    // makes Choose return the low end: later bands get a hueChange of -18000, not 0.
    for (HueBand& band : bands) band = Band(c.in);
    const bool present = c.in.Byte() < 230;
    return Px_ChangeHueSatIntBitmap(c.bitmap, hueChange, saturationChange, intensityChange,
                                    present ? bands.data() : nullptr, count);
}

int32_t CallTint(Call& c) {
    const int32_t angleA = c.in.Int(-18000, 18000);
    return Px_AdjustBitmapTint(c.bitmap, angleA, c.in.Int(-18000, 18000));
}

// ---- Equalization and the line profile

int32_t CallHistoEqualize(Call& c) {
    // The three named flags share the picks with a fuzzed value that also covers 0 and
    // combinations.
    const uint32_t flags[] = {HistoEqualizeChannels, HistoEqualizeLuminance, HistoEqualizeBrightness,
                              c.in.Unsigned(0, 8)};
    return Px_HistoEqualizeBitmap(c.bitmap, flags[c.in.Byte() % 4]);
}

int32_t CallLineProfile(Call& c) {
    // Ends near the picture: a line's arrays hold one value a point, so ends
    // billions of pixels apart ask (rightly) for gigabytes.
    const auto near = [&c](int32_t side) { return std::clamp(c.in.Int(-8, side + 8), -64, side + 64); };
    const int32_t x1 = near(c.width);
    const int32_t y1 = near(c.height);
    const int32_t x2 = near(c.width);
    const int32_t y2 = near(c.height);
    const uint8_t nulls = c.in.Byte();
    // Null at the start, so that an array stored by a failing call can be told from none.
    int32_t* values[3] = {nullptr, nullptr, nullptr};
    auto out = [&](int i) { return (nulls & (1 << i)) != 0 && nulls >= 200 ? nullptr : &values[i]; };
    const int32_t status = Px_LineProfile(c.bitmap, x1, y1, x2, y2, out(0), out(1), out(2));
    if (status != StatusSuccess) {
        Checked(values[0] == nullptr && values[1] == nullptr && values[2] == nullptr,
                "Px_LineProfile stored an array although it failed");
    }
    // Runs after failures too, when the three pointers are null, and has to come before the return
    // because the arrays belong to this row.
    Px_FreeLineProfile(values[0], values[1], values[2]);
    return status;
}

int32_t CallLocalHistoEqualize(Call& c) {
    // Tiles and margins from a little below 0 to past the bitmap, flags
    // now and then outside the three, bands often 0, else up to the
    // smaller tile side (refused there).
    const int32_t tileWidth = c.in.Int(-2, c.width + 4);
    const int32_t tileHeight = c.in.Int(-2, c.height + 4);
    const int32_t extendX = c.in.Int(-1, c.width + 4);
    const int32_t extendY = c.in.Int(-1, c.height + 4);
    const uint32_t flags[] = {HistoEqualizeChannels, HistoEqualizeLuminance, HistoEqualizeBrightness,
                              c.in.Unsigned(0, 8)};
    const uint32_t flag = flags[c.in.Byte() % 4];
    // The upper bound is raised to at least 1 so that it stays above the lower one. With a tile
    // side of -2 the range would be -1 to -2, which has high - low + 1 = 0 values, and Choose
    // would divide by zero.
    const int32_t smoothSize = c.in.Flag() ? 0 : c.in.Int(-1, std::max(std::min(tileWidth, tileHeight), 1));
    return Px_LocalHistoEqualizeBitmap(c.bitmap, tileWidth, tileHeight, extendX, extendY, flag, smoothSize);
}

// ---- Color replacement

// One to four entries: now and then a wrong size on one of them (only the
// first one's is checked), a gray level, or a fuzziness of 0.
std::vector<ColorReplaceEntry> ReplaceEntries(FuzzInput& in) {
    // From one to four entries, so data() is a real pointer and the first entry's size exists to
    // be checked.
    std::vector<ColorReplaceEntry> entries(1 + in.Byte() % 4);
    for (ColorReplaceEntry& entry : entries) {
        entry.structSize = in.Byte() < 240 ? static_cast<uint32_t>(sizeof(ColorReplaceEntry)) : in.Unsigned(0, 64);
        entry.color = in.Flag() ? (ExtendedValueFlag | in.Word()) : in.Long();
        // A fuzziness of 0 gets its own chance of 10 in 256, since it would hardly come up in a
        // range of thousands.
        entry.fuzziness = in.Byte() < 10 ? 0 : in.Unsigned(1, 5000);
    }
    return entries;
}

// A count of entries, 0 or negative now and then, never past the entries
// (the caller's side of the contract).
int32_t ReplaceCount(FuzzInput& in, const std::vector<ColorReplaceEntry>& entries) {
    const auto size = static_cast<int32_t>(entries.size());
    // Only the upper side is limited, so zero and negative counts reach the export while a count
    // past the array does not.
    return std::min(in.Int(-1, size), size);
}

int32_t CallColorReplace(Call& c) {
    const std::vector<ColorReplaceEntry> entries = ReplaceEntries(c.in);
    // The count never runs past the entries; null entries now and then.
    const int32_t count = ReplaceCount(c.in, entries);
    const bool present = c.in.Byte() < 240;
    const int32_t hue = c.in.Int(-18100, 18100);
    const int32_t saturation = c.in.Int(-1100, 1100);
    // A null array is passed with the count it would have had, so the export cannot take the count
    // as proof of entries.
    return Px_ColorReplaceBitmap(c.bitmap, present ? entries.data() : nullptr, count, hue, saturation,
                                 c.in.Int(-1100, 1100));
}

int32_t CallColorReplaceWeights(Call& c) {
    const std::vector<ColorReplaceEntry> entries = ReplaceEntries(c.in);
    const int32_t count = ReplaceCount(c.in, entries);
    const bool present = c.in.Byte() < 240;
    return Px_ColorReplaceWeightsBitmap(c.bitmap, present ? entries.data() : nullptr, count);
}

// ---- Color threshold

int32_t CallColorThreshold(Call& c) {
    // -1 to 12: the eight threshold spaces, the three refused and beyond.
    const int32_t space = c.in.Int(-1, 12);
    // Bounds mostly within one depth's sample range, in order, sometimes
    // anywhere; flags mostly of the valid kinds, sometimes any.
    const int32_t top = c.in.Flag() ? 255 : 65535;
    constexpr uint32_t kFlags[] = {0, 1, 0x10, 0x11, 0x100, 0x101, 0x110, 0x111, 0x1FF, 0x200};
    ThresholdChannel channels[3];
    for (ThresholdChannel& channel : channels) {
        const auto bound = [&] { return c.in.Byte() < 230 ? c.in.Int(0, top) : c.in.Int(-40000, 70000); };
        int32_t minimum = bound();
        int32_t maximum = bound();
        // Pairs are put in order for most inputs. The remaining 16 of 256 byte values leave a
        // minimum above its maximum as drawn.
        if (c.in.Byte() < 240 && maximum < minimum) std::swap(minimum, maximum);
        const uint32_t flags = c.in.Byte() < 220 ? kFlags[c.in.Byte() % std::size(kFlags)] : c.in.Unsigned(0, 1100);
        channel = ThresholdChannel{16, minimum, maximum, flags};
    }
    // Done after the loop, which gives each channel the same size. Only the first channel's size
    // is ever altered.
    if (c.in.Byte() >= 240) channels[0].structSize = c.in.Unsigned(0, 32);
    return Px_ColorThresholdBitmap(c.bitmap, space, c.in.Byte() < 245 ? channels : nullptr);
}

// ---- Channel mixer

// Weights and constants a little past their range; the size field is not read.
ChannelMixFactors MixFactors(FuzzInput& in) {
    // Every field is assigned in its own statement, so the input order is fixed.
    ChannelMixFactors f{};
    f.structSize = static_cast<int32_t>(in.Long());
    f.red = in.Int(-1100, 1100);
    f.green = in.Int(-1100, 1100);
    f.blue = in.Int(-1100, 1100);
    f.constant = in.Int(-1100, 1100);
    return f;
}

int32_t CallChannelMix(Call& c) {
    const ChannelMixFactors red = MixFactors(c.in);
    const ChannelMixFactors green = MixFactors(c.in);
    const ChannelMixFactors blue = MixFactors(c.in);
    const uint8_t nulls = c.in.Byte();
    // The reference parameter matters: the address returned is that of red, green or blue in this
    // function, which live until the call ends. Taken by value, it would point at a dead copy.
    const auto factors = [nulls](const ChannelMixFactors& f, int i) {
        return (nulls & (1 << i)) != 0 && nulls >= 200 ? nullptr : &f;
    };
    return Px_ChannelMix(c.bitmap, factors(red, 0), factors(green, 1), factors(blue, 2));
}

// ---- Adaptive contrast

int32_t CallAdaptiveContrast(Call& c) {
    // Windows past 300 that are valid become 300: on pictures of at most 40
    // pixels a side they only repeat edges, and each sample costs N.
    int32_t window = c.in.Int(0, 33);
    // 65535 becomes 300, while 65536 is left alone and reaches the export as a window to refuse.
    if (window > 300 && window <= 65535) window = 300;
    const uint32_t contrast = c.in.Unsigned(100, 1000);
    return Px_AdaptiveContrastBitmap(c.bitmap, window, contrast, c.in.Unsigned(1, 2));
}

// ---- Color effects

// A setting byte: mostly -100 to 100, sometimes any signed byte.
int8_t SelectiveSetting(FuzzInput& in) {
    const uint8_t b = in.Byte();
    // The middle of the byte range is neutral: 0 gives -100, 100 gives 0 and 200 gives 100. Once
    // the input has run out, the setting is -100.
    return static_cast<int8_t>(b <= 200 ? b - 100 : b);
}

int32_t CallSelectiveColor(Call& c) {
    SelectiveColor record{};
    record.structSize = c.in.Byte() < 245 ? sizeof(SelectiveColor) : c.in.Unsigned(0, 48);
    const bool zero = c.in.Byte() < 16;  // the all-zero early answer now and then
    for (SelectiveColorGroup& g : record.groups) {
        // Skipping leaves the group as value initialization made it, all zero, and reads no bytes
        // for it.
        if (zero) continue;
        g = {SelectiveSetting(c.in), SelectiveSetting(c.in), SelectiveSetting(c.in), SelectiveSetting(c.in)};
    }
    return Px_SelectiveColorBitmap(c.bitmap, c.in.Byte() < 250 ? &record : nullptr);
}

int32_t CallSwapColors(Call& c) {
    const uint32_t flags = c.in.Byte() < 220 ? (1u << c.in.Count(6)) | (c.in.Flag() ? 0x04u : 0u) : c.in.Long();
    return Px_SwapColors(c.bitmap, flags);
}

// Shares mostly 0 to 4, sometimes negative, NaN, infinite or huge.
double BalanceShare(FuzzInput& in) {
    const double odd[] = {-0.5, std::nan(""), HUGE_VAL, 1e308, -0.0, 0.0};
    // A word divided by 16384 runs from 0 to just under 4, with 16384 itself giving exactly 1. The
    // odd values are picked by a further byte.
    return in.Byte() < 225 ? in.Word() / 16384.0 : odd[in.Byte() % std::size(odd)];
}

int32_t CallBalanceColors(Call& c) {
    ColorBalance records[3];
    for (ColorBalance& r : records) {
        r = ColorBalance{c.in.Byte() < 245 ? 28u : c.in.Unsigned(0, 40), BalanceShare(c.in), BalanceShare(c.in),
                         BalanceShare(c.in)};
    }
    const uint8_t nulls = c.in.Byte();
    // From 240 on the low bits choose the null records: 241 leaves out the first, while 240 leaves
    // out none.
    const auto record = [&](int i) { return nulls >= 240 && (nulls & (1 << i)) != 0 ? nullptr : &records[i]; };
    return Px_BalanceColors(c.bitmap, record(0), record(1), record(2));
}

int32_t CallConvertToColoredGray(Call& c) {
    const int32_t red = c.in.Int(-10, 1010), green = c.in.Int(-10, 1010), blue = c.in.Int(-10, 1010);
    return Px_ConvertToColoredGray(c.bitmap, red, green, blue, c.in.Int(-1100, 1100), c.in.Int(-1100, 1100),
                                   c.in.Int(-1100, 1100));
}

// ---- Binarization

int32_t CallAutoBinary(Call& c) { return Px_AutoBinaryBitmap(c.bitmap); }

int32_t CallDynamicBinary(Call& c) {
    // Windows past 300 that are valid become 300: on pictures of at most 40
    // pixels a side they only repeat edges, and the plain path costs N a pixel.
    int32_t window = c.in.Int(0, 33);
    // The upper limit comes from the library's constant, so windows it does not allow keep their
    // value and are still tried.
    if (window > 300 && window <= DynamicBinaryLargestWindow) window = 300;
    return Px_DynamicBinaryBitmap(c.bitmap, window, c.in.Int(0, 4095));
}

// ---- Color planes

// The caller's plane records, empty; now and then the source itself, one
// record twice, a null entry or a null array. highBit -1 is named as the top
// bit (lowBit 0) before the checks, as documented: put back, so that the
// record compares as it was.
int32_t CallColorSeparate(Call& c) {
    BitmapDescriptor records[4] = {};
    BitmapDescriptor* planes[4] = {&records[0], &records[1], &records[2], &records[3]};
    const uint8_t shape = c.in.Byte();
    // The ranges do not overlap, so one special case is tried at a time. For the null entry, 250 %
    // 4 = 2 clears the third plane and 252 the first.
    if (shape >= 250) {
        planes[shape % 4] = nullptr;
    } else if (shape >= 245) {
        // Passing the source as a plane would destroy the pixels being read if the export did not
        // refuse it; the read-only check in RunExport compares them afterwards.
        planes[1] = c.bitmap;
    } else if (shape >= 240) {
        planes[2] = planes[0];
    }
    const int32_t mode = c.in.Int(-1, 10);
    const uint32_t structSize = c.in.Byte() < 245 ? PX_BITMAP_RECORD_SIZE : c.in.Unsigned(0, 200);
    const bool array = c.in.Byte() < 250;
    // Saved before the call because both fields may be rewritten by it.
    const int32_t lowBit = c.record.lowBit;
    const int32_t highBit = c.record.highBit;
    const int32_t status = Px_ColorSeparateBitmap(c.bitmap, array ? planes : nullptr, structSize, mode);
    // Limited to the documented case. With another highBit, a change made by the export stays in
    // the record and is reported by RunExport.
    if (c.bitmap != nullptr && highBit == -1) {
        // Either untouched or the full sample: a bitmap of 16 bits per pixel may come back with
        // highBit 15 and lowBit 0.
        Checked(c.record.highBit == -1 || (c.record.highBit == c.record.bitsPerPixel - 1 && c.record.lowBit == 0),
                "Px_ColorSeparateBitmap set highBit to something else");
        c.record.highBit = highBit;
        c.record.lowBit = lowBit;
    }
    for (BitmapDescriptor& record : records) {
        if (status != StatusSuccess) {
            // On failure the caller's records must be empty, so planes made before the failing
            // step have to be released by the export.
            Checked(record.imageData == nullptr, "Px_ColorSeparateBitmap left a plane although it failed");
        }
        // Freed through the records, not through planes, so a repeated entry is freed once and the
        // source in the list is left alone.
        FreeBitmap(&record);
    }
    return status;
}

// The fuzzed bitmap as plane 0 beside three small bitmaps of fuzzed kinds
// and sizes; now and then a null plane, record or array.
int32_t CallColorMerge(Call& c) {
    // The braces fix the order in which the three bitmaps read the input. One that could not be
    // allocated takes part as a zeroed record.
    BitmapDescriptor others[3] = {MaskBitmap(c.in, c.width, c.height), MaskBitmap(c.in, c.width, c.height),
                                  MaskBitmap(c.in, c.width, c.height)};
    // Plane 0 is the pointer handed to the row, so it is null when the header asks for a null
    // bitmap.
    BitmapDescriptor* planes[4] = {c.bitmap, &others[0], &others[1], &others[2]};
    const uint8_t shape = c.in.Byte();
    if (shape >= 240) planes[shape % 4] = nullptr;
    const int32_t mode = c.in.Int(-1, 10);
    const uint32_t structSize = c.in.Byte() < 245 ? PX_BITMAP_RECORD_SIZE : c.in.Unsigned(0, 200);
    const bool record = c.in.Byte() < 250;
    const bool array = c.in.Byte() < 250;
    BitmapDescriptor result{};
    const int32_t status = Px_ColorMergeBitmap(record ? &result : nullptr, array ? planes : nullptr, structSize, mode);
    if (status != StatusSuccess) {
        // Tested before FreeBitmap, which would hide a result that a failing call left in place.
        Checked(result.imageData == nullptr, "Px_ColorMergeBitmap left a result although it failed");
    }
    FreeBitmap(&result);
    for (BitmapDescriptor& other : others) FreeBitmap(&other);
    return status;
}

// ---- Arithmetic

int32_t CallMathFunction(Call& c) {
    // Function numbers 0 to 4 are the usual ones, with values outside them among the edges.
    const uint32_t function = c.in.Unsigned(0, 4);
    return Px_MathFunctionBitmap(c.bitmap, function, c.in.Unsigned(1, 100000));
}

int32_t CallMathLogic(Call& c) {
    // Four fields at bits 0, 4, 8 and 12. The values 2, 1, 12 and 3 make 0x3C12. An edge value
    // outside its range spills into higher bits and so produces flags that no single field allows.
    const uint32_t fields =
        c.in.Unsigned(0, 3) | c.in.Unsigned(0, 3) << 4 | c.in.Unsigned(0, 12) << 8 | c.in.Unsigned(0, 3) << 12;
    const uint32_t flags = c.in.Byte() < 240 ? fields : c.in.Long();
    return Px_ApplyMathLogicBitmap(c.bitmap, c.in.Int(-131072, 131072), flags);
}

// A list of the fuzzed record (first, and again now and then) and up to three
// other bitmaps of any kind and nearby sizes; the result in a record of its
// own, which may hold an image already. The caller's bitmaps and the list
// must come back as they were; a success leaves an allocated result.
int32_t CallAdd(Call& c, bool weighted) {
    PxBitmapList* list = nullptr;
    // No list exists after a failure, so there is nothing to release before returning.
    if (const int32_t status = CreateBitmapList(&list); status != StatusSuccess) return status;
    std::vector<BitmapDescriptor> others;
    // Room for the most records that can be added, so that no push_back moves a record whose
    // address went to the list.
    others.reserve(3);
    // One to four items for most inputs, and an empty list for the last six byte values.
    const uint32_t count = c.in.Byte() < 250 ? 1 + c.in.Count(3) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i == 0 || others.size() == 3 || c.in.Flag()) {
            InsertBitmapListItem(list, -1, &c.record);  // refused for a wrong structSize: one item fewer
            continue;
        }
        others.push_back(MaskBitmap(c.in, c.width, c.height));
        // A mask whose allocation failed stays in others but is not listed. Freeing and comparing
        // it later is harmless because it is zeroed.
        if (others.back().imageData != nullptr) InsertBitmapListItem(list, -1, &others.back());
    }
    // Taken after the inserts and just before the operation, so only what the operation does is
    // compared.
    const Snapshot first = Take(c.record);
    std::vector<Snapshot> before;
    for (const BitmapDescriptor& other : others) before.push_back(Take(other));
    uint32_t listCount = 0;
    GetBitmapListCount(list, &listCount);
    // Sized by the list's own count, because a refused insert makes it smaller than count. One
    // weight is kept for an empty list, so the pointer stays real.
    std::vector<uint32_t> weights(std::max<uint32_t>(listCount, 1));
    for (uint32_t& weight : weights) weight = c.in.Unsigned(0, 1000);
    const bool noWeights = c.in.Byte() >= 200;
    const uint32_t mode = c.in.Unsigned(0, 5);
    const uint32_t structSize = c.in.Byte() < 240 ? PX_BITMAP_RECORD_SIZE : c.in.Unsigned(0, 400);
    BitmapDescriptor result{};
    if (c.in.Flag()) {
        // Gives the target a small image of its own in about half of the runs. A success has to
        // replace it without losing it, which the storage count at the end of the run would show.
        AllocateBitmap(&result, PX_BITMAP_RECORD_SIZE, 0, 3, 2, 24, OrderBgr, nullptr, ViewTopLeft, nullptr, 0);
    }
    BitmapDescriptor* target = c.in.Byte() < 245 ? &result : nullptr;
    const int32_t status =
        weighted ? Px_AddWeightedBitmaps(target, structSize, list, noWeights ? nullptr : weights.data(), mode)
                 : Px_AddBitmaps(target, structSize, list, mode);
    // The verdict is only collected here, so the list and bitmaps are compared before anything is
    // freed.
    bool ok = Take(c.record) == first;
    for (size_t i = 0; i < others.size(); ++i) ok = ok && Take(others[i]) == before[i];
    uint32_t after = 0;
    GetBitmapListCount(list, &after);
    ok = ok && after == listCount;
    // A failing call may leave the target in either state; a success must leave one that owns its
    // image.
    if (status == StatusSuccess) ok = ok && (result.flags & FlagAllocated) != 0;
    if (result.structSize == PX_BITMAP_RECORD_SIZE) FreeBitmap(&result);
    for (BitmapDescriptor& other : others) FreeBitmap(&other);
    DestroyBitmapList(list);
    if (!ok) Fail("Px_AddBitmaps: the caller's bitmaps or list changed, or a success left no result");
    return status;
}
int32_t CallAddBitmaps(Call& c) { return CallAdd(c, false); }
int32_t CallAddWeightedBitmaps(Call& c) { return CallAdd(c, true); }

// Inserts and removes copies of the fuzzed record at fuzzed positions: the
// list must hold what a plain vector holds.
int32_t CallBitmapLists(Call& c) {
    PxBitmapList* list = nullptr;
    if (const int32_t status = CreateBitmapList(&list); status != StatusSuccess) return status;
    // Identifies records by width alone, which is enough to notice a wrong order, a lost item or
    // an extra one.
    std::vector<int32_t> model;  // the widths of the records held, in order
    bool ok = true;
    for (uint32_t step = c.in.Count(24); step-- > 0;) {
        // Reaches one place past each end of the accepted positions. With three items held that is
        // -2 to 4, where -1 appends and 3 is the position after the last.
        const int32_t index = c.in.Int(-2, static_cast<int32_t>(model.size()) + 1);
        if (c.in.Flag()) {
            BitmapDescriptor record = c.record;
            // Depends on the number of items at that moment: 1 for the first, 15 when two are
            // held.
            record.width = static_cast<int32_t>(model.size()) * 7 + 1;
            // The model follows only if the list accepted the position, since inserting into a
            // vector past its end is undefined.
            if (InsertBitmapListItem(list, index, &record) == StatusSuccess) {
                model.insert(index == -1 ? model.end() : model.begin() + index, record.width);
            }
        } else {
            BitmapDescriptor out{};
            if (RemoveBitmapListItem(list, index, &out) == StatusSuccess) {
                // Uses the index that the list has just accepted, and must come before the erase
                // that shifts the later widths.
                ok = ok && out.width == model[static_cast<size_t>(index)];
                model.erase(model.begin() + index);
            }
        }
    }
    uint32_t count = 0;
    ok = ok && GetBitmapListCount(list, &count) == StatusSuccess && count == model.size();
    // Stops at the first difference, and does not run when the counts already disagree, so
    // model[i] stays within the vector.
    for (uint32_t i = 0; ok && i < count; ++i) {
        BitmapDescriptor item{};
        ok = GetBitmapListItem(list, static_cast<int32_t>(i), &item, PX_BITMAP_RECORD_SIZE) == StatusSuccess &&
             item.width == model[i];
    }
    DestroyBitmapList(list);
    return Checked(ok, "bitmap lists: the list does not hold what was inserted");
}

// ---- Segmentation

// Thresholds mostly small (the tables grow with them, large ones merge
// everything at once), sometimes anything up to the 16-bit top; modes 1 to
// 5 with or without the signed field, now and then any flags.
int32_t CallSegment(Call& c) {
    // The first byte selects between a narrow and a full range, because a uniform draw up to 65535
    // would rarely give the small thresholds where regions stay apart.
    const uint32_t threshold = c.in.Byte() < 160 ? c.in.Unsigned(0, 40) : c.in.Unsigned(0, 65535);
    const uint32_t flags =
        c.in.Byte() < 230 ? static_cast<uint32_t>(c.in.Int(1, 5)) | (c.in.Flag() ? uint32_t{SegmentSignedChroma} : 0u)
                          : c.in.Long();
    return Px_SegmentBitmap(c.bitmap, threshold, flags);
}

// ---- Correction

int32_t CallRemoveRedeye(Call& c) {
    const uint32_t color = c.in.Long();
    // Both numbers have two modes: near their range for 200 of 256 byte values, otherwise any
    // 32-bit value, negative ones included.
    const int32_t threshold = c.in.Byte() < 200 ? c.in.Int(0, 256) : static_cast<int32_t>(c.in.Long());
    const int32_t lightness = c.in.Byte() < 200 ? c.in.Int(0, 200) : static_cast<int32_t>(c.in.Long());
    return Px_RemoveRedeyeBitmap(c.bitmap, color, threshold, lightness);
}

int32_t CallSampleTarget(Call& c) {
    const uint32_t sample = c.in.Flag() ? (uint32_t{SampleGrayLevel} | c.in.Word()) : c.in.Long();
    const uint32_t target = c.in.Flag() ? (uint32_t{SampleGrayLevel} | c.in.Word()) : c.in.Long();
    // Two fields, the first in the low four bits and the second above it: 3 and 2 make 0x23. The
    // last 26 byte values give flags without that structure.
    const uint32_t flags = c.in.Byte() < 230
                               ? static_cast<uint32_t>(c.in.Int(1, 4)) | (static_cast<uint32_t>(c.in.Int(1, 3)) << 4)
                               : c.in.Long();
    return Px_SampleTargetBitmap(c.bitmap, sample, target, flags);
}

// New rows go at the end: the seed inputs name an export by its place here
// (a byte below the number of rows, so that rows added later leave it be).
const Row kExports[] = {
    Row{"AllocateBitmap", CallAllocateBitmap, kReadOnly},
    Row{"FreeBitmap", CallFreeBitmap, 0},
    Row{"CopyBitmap", CallCopyBitmap, kReadOnly},
    Row{"InitBitmap", CallInitBitmap, kReadOnly},
    Row{"GetBitmapRow", CallGetBitmapRow, kReadOnly},
    Row{"PutBitmapRow", CallPutBitmapRow, 0},
    Row{"GetBitmapDisplayRow", CallGetBitmapDisplayRow, kReadOnly},
    Row{"GetBitmapColors", CallGetBitmapColors, kReadOnly | kValue},
    Row{"PutBitmapColors", CallPutBitmapColors, kValue},
    Row{"GetPixelColor", CallGetPixelColor, kReadOnly | kValue},
    Row{"IsGrayscaleBitmap", CallIsGrayscaleBitmap, kReadOnly | kValue},
    Row{"SetBitmapLookupTable", CallSetBitmapLookupTable, 0},
    Row{"SetBitmapRegionRect", CallSetBitmapRegionRect, 0},
    Row{"SetBitmapRegionMask", CallSetBitmapRegionMask, 0},
    Row{"ClearBitmapRegion", CallClearBitmapRegion, 0},
    Row{"BitmapHasRegion", CallBitmapHasRegion, kReadOnly | kValue},
    Row{"GetRegionBounds", CallGetRegionBounds, kReadOnly},
    Row{"GetRegionArea", CallGetRegionArea, kReadOnly},
    Row{"IsPointInRegion", CallIsPointInRegion, kReadOnly | kValue},
    Row{"SetStatusCallback GetStatusCallback", CallStatusCallback, kReadOnly | kValue},
    Row{"Px_IntensityDetectBitmap", CallIntensityDetect, 0},
    Row{"Px_ColorLevelBitmap", CallColorLevel, 0},
    Row{"Px_AutoColorLevelBitmap", CallAutoColorLevel, 0},
    Row{"Px_LightControlBitmap", CallLightControl, 0},
    Row{"Px_GrayScaleBitmapExt", CallGrayScaleExt, 0},
    Row{"Px_ChangeBitmapIntensity", CallChangeIntensity, 0},
    Row{"Px_InvertBitmap", CallInvert, 0},
    Row{"Px_ChangeBitmapContrast", CallContrast, 0},
    Row{"Px_PosterizeBitmap", CallPosterize, 0},
    Row{"Px_SolarizeBitmap", CallSolarize, 0},
    Row{"Px_MultiplyBitmap", CallMultiply, 0},
    Row{"Px_GammaCorrectBitmap", CallGammaCorrect, 0},
    Row{"Px_RemapBitmapIntensity", CallRemapIntensity, 0},
    Row{"Px_GetBitmapColorCount", CallGetColorCount, kReadOnly},
    Row{"Px_GetBitmapHistogram", CallGetHistogram, kReadOnly},
    Row{"Px_StretchBitmapIntensity", CallStretchIntensity, 0},
    Row{"Px_HistoContrastBitmap", CallHistoContrast, 0},
    Row{"Px_ContBrightIntBitmap", CallContBrightInt, kZeroOk},
    Row{"Px_GammaCorrectBitmapExt", CallGammaCorrectExt, 0},
    Row{"Px_DesaturateBitmap", CallDesaturate, 0},
    Row{"Px_ColorIntensityBalance", CallColorIntensityBalance, 0},
    Row{"Px_GrayScaleToDuotone", CallDuotone, kZeroOk},
    Row{"Px_GrayScaleToMultitone", CallMultitone, kZeroOk},
    Row{"Px_ChangeBitmapHue", CallChangeHue, 0},
    Row{"Px_ChangeBitmapSaturation", CallChangeSaturation, 0},
    Row{"Px_RemapBitmapHue", CallRemapHue, 0},
    Row{"Px_ChangeHueSatIntBitmap", CallChangeHueSatInt, 0},
    Row{"Px_AdjustBitmapTint", CallTint, 0},
    Row{"SetThreadCount GetThreadCount", CallThreadCount, kReadOnly},
    Row{"Px_HistoEqualizeBitmap", CallHistoEqualize, 0},
    Row{"Px_LineProfile Px_FreeLineProfile", CallLineProfile, kReadOnly | kZeroOk},
    Row{"Px_ColorReplaceBitmap", CallColorReplace, 0},
    Row{"Px_ColorReplaceWeightsBitmap", CallColorReplaceWeights, 0},
    Row{"Px_ColorThresholdBitmap", CallColorThreshold, kZeroOk},
    Row{"Px_ChannelMix", CallChannelMix, kZeroOk},
    Row{"Px_AdaptiveContrastBitmap", CallAdaptiveContrast, 0},
    Row{"Px_LocalHistoEqualizeBitmap", CallLocalHistoEqualize, 0},
    Row{"Px_SelectiveColorBitmap", CallSelectiveColor, 0},
    Row{"Px_SwapColors", CallSwapColors, 0},
    Row{"Px_BalanceColors", CallBalanceColors, 0},
    Row{"Px_ConvertToColoredGray", CallConvertToColoredGray, 0},
    Row{"Px_AutoBinaryBitmap", CallAutoBinary, 0},
    Row{"Px_DynamicBinaryBitmap", CallDynamicBinary, 0},
    Row{"Px_ColorSeparateBitmap", CallColorSeparate, kReadOnly},
    Row{"Px_ColorMergeBitmap", CallColorMerge, kReadOnly},
    Row{"Px_MathFunctionBitmap", CallMathFunction, 0},
    Row{"Px_ApplyMathLogicBitmap", CallMathLogic, 0},
    Row{"Px_AddBitmaps", CallAddBitmaps, kReadOnly},
    Row{"Px_AddWeightedBitmaps", CallAddWeightedBitmaps, kReadOnly},
    Row{"CreateBitmapList DestroyBitmapList GetBitmapListCount GetBitmapListItem InsertBitmapListItem "
        "RemoveBitmapListItem",
        CallBitmapLists, kReadOnly | kValue},
    Row{"Px_SegmentBitmap", CallSegment, 0},
    Row{"Px_RemoveRedeyeBitmap", CallRemoveRedeye, kZeroOk},  // 0: a failed open, begin or row read
    Row{"Px_SampleTargetBitmap", CallSampleTarget, 0},
};
// Header byte 9 is reduced modulo this directly. Byte 10 is reduced after subtracting 1, because
// its 0 means that there is no second export.
constexpr size_t kExportCount = sizeof kExports / sizeof kExports[0];

// ---- One run -----------------------------------------------------------------

// The record under test, with what the harness attached to it by hand.
struct Subject {
    BitmapDescriptor record{};
    // The record's imageData points into this vector, so it must not be resized once set. It
    // outlives the destructor's body, where FreeBitmap still sees the pointer.
    std::vector<uint8_t> callerImage;           // an image the caller owns
    // Holds the pointer to the library's block while the record shows the caller's copy, so the
    // block can still be released at the end. Zeroed when no exchange took place.
    BitmapDescriptor imageOwner{};              // keeps the library's image meanwhile
    std::vector<PxPaletteEntry> callerPalette;  // a palette the caller owns
    // The size to restore before freeing, because MakeSubject may have put a wrong one in the
    // record on purpose.
    uint32_t rightStructSize = PX_BITMAP_RECORD_SIZE;

    // Also the test that the record can be released after whatever the exports did to it;
    // ExpectReleased counts the storage afterwards.
    ~Subject() {
        // Has to come first: FreeBitmap gets a record with the right size even in runs that gave
        // the exports a wrong one.
        record.structSize = rightStructSize;
        FreeBitmap(&record);
        FreeBitmap(&imageOwner);
    }
};

// Builds a plain bitmap first and changes it afterwards. The lookup table and region are set while
// structSize is still right, because those exports take the record too; the wrong size comes last.
// Fields set by hand make states the library itself would not build.
void MakeSubject(Subject& subject, const uint8_t* header, FuzzInput& setup, FuzzInput& pixels) {
    BitmapDescriptor& record = subject.record;
    // Twenty kinds and one extra value, so remainders 0 to 19 pick from kKinds.
    const size_t kindIndex = header[0] % (kKindCount + 1);
    const int32_t width = 1 + header[1] % kMaxSide;
    const int32_t height = 1 + header[2] % kMaxSide;
    const uint8_t changes = header[3];
    if (kindIndex == kKindCount) {
        // Described, without an image.
        InitBitmap(&record, PX_BITMAP_RECORD_SIZE, width, height, kKinds[header[11] % kKindCount].bitsPerPixel);
        // The other header changes are skipped for such a record: it gets no table, region or
        // wrong size.
        return;
    }
    const Kind kind = kKinds[kindIndex];
    // At most 40 pixels of 64 bits are 320 bytes a row, so an image is no larger than 12800 bytes.
    const uint64_t imageBytes = StoredRowBytes(width, kind.bitsPerPixel) * height;
    std::vector<uint8_t> image(imageBytes);
    FillCycled(image.data(), image.size(), pixels.rest(), pixels.remaining());
    // Made for every kind, so the setup bytes after it mean the same whatever the kind. Only four
    // of them are used up.
    std::vector<PxPaletteEntry> palette = Palette(setup, 256);
    if (AllocateBitmap(&record, PX_BITMAP_RECORD_SIZE, 0, width, height, kind.bitsPerPixel, kind.order, palette.data(),
                       (changes & 1) != 0 ? ViewBottomLeft : ViewTopLeft, image.data(),
                       static_cast<uint32_t>(image.size())) != StatusSuccess) {
        // A stop, not a skip: no failure is armed at this point and the kinds are known to be
        // valid, so a refusal is an error in itself.
        Fail("AllocateBitmap refused a plain bitmap");
    }
    // Set directly in the flags, without touching the samples: the stored bytes are simply read as
    // signed from here on.
    if ((changes & 2) != 0) record.flags |= FlagSignedSamples;
    if ((changes & 4) != 0) {
        // The two bits are drawn independently, so lowBit may be above highBit and either may lie
        // beyond the sample.
        record.lowBit = setup.Int(-1, 16);
        record.highBit = setup.Int(-1, 16);
    }
    if ((changes & 8) != 0) record.directPixelMode = 1;
    // Three steps that belong together: copy the bytes, give the library's block to imageOwner,
    // then point the record at the copy. Leaving one out would lose the block or free it twice.
    if ((changes & 64) != 0) {
        // The caller's own image: the library must neither free nor keep it.
        subject.callerImage.assign(static_cast<uint8_t*>(record.imageData),
                                   static_cast<uint8_t*>(record.imageData) + imageBytes);
        subject.imageOwner.structSize = PX_BITMAP_RECORD_SIZE;
        subject.imageOwner.imageData = record.imageData;
        subject.imageOwner.flags = FlagAllocated;
        record.imageData = subject.callerImage.data();
        // Without this flag the record no longer claims the image, so FreeBitmap must leave the
        // vector's memory alone.
        record.flags &= ~static_cast<uint32_t>(FlagAllocated);
    }
    // Applies only to bitmaps that have a palette; for others the bit has no effect and no setup
    // bytes are read.
    if ((changes & 128) != 0 && record.colorCount > 0) {
        switch (setup.Byte() % 3) {
            case 0:
                // colorCount keeps its value, so the record promises entries it cannot show.
                record.palette = nullptr;
                break;
            case 1:
                // The new count is between 0 and the old one, so the palette still has every entry
                // it announces, but pixels may name colors beyond it.
                record.colorCount = setup.Count(record.colorCount);
                break;
            default:
                // One to 256 entries, whatever the depth, so a 1-bit bitmap can announce more
                // colors than its pixels can name.
                subject.callerPalette = Palette(setup, 1 + setup.Count(255));
                record.palette = subject.callerPalette.data();
                record.colorCount = static_cast<uint32_t>(subject.callerPalette.size());
        }
    }
    switch (header[5] % 3) {
        case 1:
        case 2: {
            const uint32_t length = setup.Count(70000);
            std::vector<uint32_t> table = Entries(setup, length);
            // The status is not looked at, because a length that does not suit the bitmap may be
            // refused. The bitmap then goes on without a table, which is a valid subject too.
            SetBitmapLookupTable(&record, table.data(), length, header[5] % 3 == 1);
            break;
        }
        default:
            break;
    }
    // 0 leaves the bitmap without a region, 1 sets a rectangle, and both 2 and 3 use a mask, which
    // makes masks twice as likely as rectangles.
    switch (header[4] % 4) {
        case 1: {
            const PxRect rect = Rect(setup);
            SetBitmapRegionRect(&record, &rect);
            break;
        }
        case 2:
        case 3: {
            BitmapDescriptor mask = MaskBitmap(setup, width, height);
            SetBitmapRegionMask(&record, &mask);
            // Freed at once, so the subject enters the exports without the mask behind its region.
            FreeBitmap(&mask);
            break;
        }
        default:
            break;
    }
    // Last of all, because the calls above need a record of the right size.
    if ((changes & 32) != 0) {
        const uint32_t wrong[] = {0, PX_BITMAP_RECORD_SIZE - 1, PX_BITMAP_RECORD_SIZE + 1, 2 * PX_BITMAP_RECORD_SIZE,
                                  UINT32_MAX};
        // Reuses header byte 11, which otherwise picks the depth of a record without an image.
        // That path has returned before this, so the two uses do not meet.
        record.structSize = wrong[header[11] % 5];
    }
}

// Arms the failure the header asks for; true when one is armed.
bool ArmFailure(uint8_t selector) {
    // The remainder by 6 picks the kind and the quotient the number. Selector 20 gives 20 % 6 = 2,
    // an open, and 1 + 20 / 6 = 4, the fourth one. The largest number is 43, and multiples of 6
    // arm nothing.
    const uint32_t nth = 1 + selector / 6;
    switch (selector % 6) {
        case 1:
            px::testing::FailAllocation(nth);
            return true;
        case 2:
            px::testing::FailRowAccessCall(px::testing::RowCall::Open, nth, kInjected);
            return true;
        case 3:
            px::testing::FailRowAccessCall(px::testing::RowCall::Begin, nth, kInjected);
            return true;
        case 4:
            px::testing::FailRowAccessCall(px::testing::RowCall::Read, nth, kInjected);
            return true;
        case 5:
            px::testing::FailRowAccessCall(px::testing::RowCall::Write, nth, kInjected);
            return true;
        default:
            return false;
    }
}

// Takes a snapshot, arms the failure, makes the call and then checks status, blocks and bitmap. It
// can run twice on one subject, so it resets what belongs to a single call and leaves the rest.
void RunExport(const Row& row, Subject& subject, const uint8_t* header, FuzzInput& parameters, int64_t tracked) {
    BitmapDescriptor& record = subject.record;
    BitmapDescriptor* passed = (header[3] & 16) != 0 ? nullptr : &record;
    // Taken from the record even when null is passed, which also shows a change made to it by
    // another way than the argument.
    const Snapshot before = Take(record);
    // A side of 0 or less becomes 1, so the rows can form ranges from 0 to side - 1.
    Call call{passed, record, parameters, std::max(record.width, 1), std::max(record.height, 1)};

    // cancelAt and answer are not reset: they come from the header and hold for both exports.
    progress.calls = 0;
    progress.fired = false;
    progress.last = 0;
    // Armed after the snapshot and right before the call, so the numbering starts with the row's
    // own work.
    const bool armed = ArmFailure(header[8]);
    const int32_t status = row.call(call);
    // Both questions are asked before ClearFailures, and only if something was armed. An armed
    // failure may not happen at all, for example the tenth read of a bitmap of five rows.
    const bool allocationFailed = armed && px::testing::AllocationFailureHappened();
    const bool rowFailed = armed && px::testing::RowAccessFailureHappened();
    // Disarmed before the checks, so that a failure not yet used cannot strike a later export or
    // the release of the subject.
    px::testing::ClearFailures();

    const std::string name = row.name;
    if ((row.traits & kValue) == 0) {
        // Three exceptions beside the documented list: 0 where the row allows it, the callback's
        // answer if it was given, and the injected status if that failure happened.
        const bool documented = IsDocumentedStatus(status) || (status == 0 && (row.traits & kZeroOk) != 0) ||
                                (progress.fired && status == progress.answer) || (rowFailed && status == kInjected);
        if (!documented) Fail(name + " answered the undocumented status " + std::to_string(status));
    }
    // Compared with the count from the start of the run, so blocks must be gone after each export
    // and not just at the end.
    if (px::testing::LiveTrackedBlocks() != tracked) {
        Fail(name + " left tracked blocks behind:\n" + px::testing::DescribeLiveTrackedBlocks());
    }
    // The status alone does not prove an early refusal. The callback may have answered
    // StatusInvalidParameter halfway through, or an injected failure may have surfaced as
    // StatusFailure after rows were written; such calls may have changed the bitmap.
    const bool refused = IsRefusal(status) && !progress.fired && !allocationFailed && !rowFailed;
    // Read-only rows are held to this in every case, even with an injected failure.
    if (((row.traits & kReadOnly) != 0 || refused) && !(Take(record) == before)) {
        Fail(name + " changed the bitmap although it " +
             ((row.traits & kReadOnly) != 0 ? std::string("only reads it") : "answered " + std::to_string(status)));
    }
}

}  // namespace
}  // namespace pxfuzz

// Splits the input, builds one subject, runs one or two exports on it and counts the blocks after
// everything is released. The answer is 0 for each input that finishes; errors stop the process in
// Fail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pxfuzz;
    FuzzInput input(data, size);
    // The three reads must stay in this order, as it defines the input format. A short input gives
    // zeros for the missing bytes, so even an empty one runs.
    const std::vector<uint8_t> header = input.Bytes(kHeaderBytes);
    const std::vector<uint8_t> setupBytes = input.Bytes(kSetupBytes);
    const std::vector<uint8_t> parameterBytes = input.Bytes(kParameterBytes);
    // Setup and parameters have readers of their own, so one that asks for too much gets zeros and
    // does not eat into the next part. The readers keep pointers into the vectors, which therefore
    // have to stay alive.
    FuzzInput setup(setupBytes.data(), setupBytes.size());
    FuzzInput parameters(parameterBytes.data(), parameterBytes.size());

    // Counted before the subject exists, as everything made from here on must be gone at the end.
    const Blocks before = Blocks::Now();
    const int64_t tracked = before.tracked;
    {
        // The braces end the subject's life before ExpectReleased counts, so storage still owned
        // by the subject is not reported as left behind.
        Subject subject;
        MakeSubject(subject, header.data(), setup, input);
        // Checked before the first export, so a block left by AllocateBitmap or the table and
        // region calls is not blamed on that export.
        if (px::testing::LiveTrackedBlocks() != tracked) {
            Fail("making the bitmap left tracked blocks behind:\n" + px::testing::DescribeLiveTrackedBlocks());
        }
        if (header[6] != 0) {
            // Values 1 to 200 name the call that answers. Above 200 the callback is installed and
            // checks percentages but gives no special answer.
            progress.cancelAt = header[6] > 200 ? 0 : header[6];
            // Includes a number outside the documented statuses, which must come back unchanged,
            // and one that an argument check also uses.
            const int32_t answers[] = {0, 2, -7777, StatusInvalidParameter};
            progress.answer = answers[header[7] % 4];
            // Installed after the subject is made, so its construction does not count as progress.
            SetStatusCallback(OnProgress, 0);
        }
        RunExport(kExports[header[9] % kExportCount], subject, header.data(), parameters, tracked);
        if (header[10] != 0) {
            // The second export gets the record as the first one left it and continues in the
            // parameters where the first stopped. The same header byte arms the same kind and
            // number of failure again.
            RunExport(kExports[(header[10] - 1) % kExportCount], subject, header.data(), parameters, tracked);
        }
        // The callback and the thread count outlive a run, so both are put back to fixed values;
        // otherwise an input's result would depend on the one before it.
        SetStatusCallback(nullptr, 0);
        SetThreadCount(1);
    }
    // Covers storage blocks as well, which RunExport does not count, because the subject rightly
    // holds some between its exports.
    ExpectReleased(before, "the run");
    return 0;
}
