// The services that the operations stand on:
// tracked memory, bitmap records and palettes, row access in normalized
// samples, lookup tables, histograms and regions. Internal to the library
// (hidden symbols, namespace px); the public part is declared in include/.
// Nothing here includes the call frame or the operations above it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/SourceLocation.h"
#include "pxcolor.h"

namespace px {

// ---- Memory -----------------------------------------------------------------

// A block of count x elementSize bytes, or null (also when the product does not
// fit in 32 bits). A zero-size request returns a valid block. Contents
// undefined. `where` is recorded with the block: leak reports name the code
// that asked for it (paths relative to the source tree).
void* AllocTracked(uint32_t count, uint32_t elementSize, SourceLocation where = SourceLocation::current());
// The same for raw byte arrays; `one` is 1.
void* AllocTrackedBlock(uint32_t byteCount, uint32_t one, SourceLocation where = SourceLocation::current());
// Releases a block of either allocator, on any thread; null is ignored.
void FreeTracked(void* block);
void FillBytes(void* destination, int32_t value, uint32_t byteCount);
void CopyBytes(void* destination, const void* source, uint32_t byteCount);

// Caller-owned result memory. The handle is the block; Lock hands out its address.
void* AllocGlobalMemory(uint32_t byteCount);
void* LockGlobalMemory(void* handle);
int32_t UnlockGlobalMemory(void* handle);
int32_t FreeGlobalMemory(void* handle);

// ---- Bitmaps ----------------------------------------------------------------

// AllocateBitmap without a palette or data whose image is not cleared: for
// callers that write every stored byte, padding included, before it is read.
int32_t AllocateBitmapUncleared(BitmapDescriptor* bitmap, uint32_t structSize, uint32_t memoryKind, int32_t width,
                                int32_t height, int32_t bitsPerPixel, uint32_t order, uint32_t viewPerspective);

// Told once after an operation rewrote pixels; always StatusSuccess.
int32_t NotifyBitmapChanged(BitmapDescriptor* bitmap);
// Copies palette entries; StatusSuccess when all `count` were copied, else 0.
int32_t ReadBitmapPalette(const BitmapDescriptor* bitmap, int32_t firstIndex, int32_t count, PxPaletteEntry* entries);
// Distinct colors of the region's pixels (of the whole bitmap without one).
int32_t GetColorCount(const BitmapDescriptor* bitmap, uint32_t* countOut, int32_t reserved);
// Sets every pixel (region ignored) to the packed color; gray bitmaps take its
// gray level, palette bitmaps the nearest entry.
int32_t FillBitmap(BitmapDescriptor* bitmap, uint32_t color);
// Two per-thread conversion settings (dithering and palette choice for
// depth reductions; 0 = none). Stores the old values, then sets the new ones.
int32_t GetSetConversionSettings(int32_t newDither, int32_t newPalette, int32_t* oldDither, int32_t* oldPalette);
// Converts `source` to bitsPerPixel into `destination` (may be the same
// record). Gray levels stay equal blue, green and red when gray becomes
// color; color becomes gray through 299/587/114. Deep values keep their
// 16-bit precision. flags: reserved for conversion options, accepted as is.
int32_t ConvertBitmapDepth(BitmapDescriptor* destination, BitmapDescriptor* source, uint32_t structSize,
                           int32_t bitsPerPixel, uint32_t flags, int32_t reserved1, int32_t reserved2,
                           int32_t reserved3, int32_t reserved4, int32_t reserved5);
// Reorders the stored rows in place for ViewTopLeft or ViewBottomLeft; the
// picture, its region and row numbers seen by the library do not change.
// `unused` must be null; -13 for other perspectives.
int32_t ChangeBitmapViewPerspective(BitmapDescriptor* unused, BitmapDescriptor* bitmap, uint32_t structSize,
                                    uint32_t viewPerspective, int32_t reserved);
// Rotation (degrees, 0/90/180/270) and mirroring (0 or 1) that turn stored
// rows of a view perspective (1 to 8) into the picture. `kind` is 1.
int32_t GetViewPerspectiveAngle(int32_t kind, uint32_t viewPerspective, int32_t* mirroredOut, int32_t* angleOut);
// Copies up to byteCount raw stored bytes of one pixel (display row). -13
// outside the bitmap.
int32_t GetPixelData(const BitmapDescriptor* bitmap, void* buffer, int32_t row, int32_t column, uint32_t byteCount);

// ---- Row access -------------------------------------------------------------

// Row-access modes.
enum : int32_t {
    RowAccessReadWrite = 2,       // deep bitmaps in 16-bit samples, others 8-bit; gray 1 sample,
                                  // color 3 (4 for 32 and 64 bits per pixel)
    RowAccessReadOnly = 3,        // as 2; WriteRow is refused
    RowAccessEightBitColor = 35,  // always 8-bit samples; gray 1 sample, color 3
    RowAccessSingleSample = 130   // depth as 2, one sample a pixel (the gray level);
                                  // written back to every color channel
};

struct RowAccess;

// Opens a row access on the bitmap. 1, or -814, -789, -1364 (gray 32), -13
// (mode or format), -1. A writable access on 8-bit gray whose palette shows
// indices as other levels reads the rows through the palette, and stores
// every level as its own index (the picture unchanged) only at its first
// write: the stored bytes stay as they are until then.
int32_t OpenRowAccess(BitmapDescriptor* bitmap, RowAccess** handleOut, int32_t mode);
// Buffers owned by the caller (FreeTracked): one normalized row, or a run list
// for one row (room for every run a row can have). Null when out of memory.
void* AllocRowBuffer(RowAccess* handle, SourceLocation where = SourceLocation::current());
int32_t* AllocRunBuffer(RowAccess* handle, SourceLocation where = SourceLocation::current());
// Begin forms: whole bitmap; region (written rows change only pixels in the
// region); rows rect.top to rect.bottom - 1; and the progress forms, which
// report each row transferred through the status callback, spread from
// firstPercent to lastPercent.
int32_t BeginRowAccess(RowAccess* handle);
int32_t BeginRegionRowAccess(RowAccess* handle);
int32_t BeginRowAccessRows(RowAccess* handle, const PxRect* rect);
int32_t BeginRowAccessWithProgress(RowAccess* handle, int32_t firstPercent, int32_t lastPercent);
int32_t BeginRegionRowAccessWithProgress(RowAccess* handle, int32_t firstPercent, int32_t lastPercent);
// The rectangle to process: region bounds for the region forms, else the
// bitmap (or the rows of BeginRowAccessRows).
int32_t GetRowAccessRect(RowAccess* handle, PxRect* rect);
int32_t GetRowAccessBits(RowAccess* handle);
int32_t GetRowAccessSamples(RowAccess* handle);
uint32_t GetRowAccessRowBytes(RowAccess* handle);
BitmapDescriptor* GetRowAccessBitmap(RowAccess* handle);
// Reads display row `row`; with runBuffer, also the runs (first column,
// column after the last) of the row's pixels in the region, and their count
// in entries (twice the runs).
int32_t ReadRow(RowAccess* handle, void* buffer, int32_t row, int32_t* runBuffer, int32_t* runCountOut);
// Stores display row `row`: only the given runs when runBuffer is not null,
// and only pixels in the region under a region begin.
int32_t WriteRow(RowAccess* handle, const void* buffer, int32_t row, const int32_t* runBuffer, int32_t runCount);
int32_t CloseRowAccess(RowAccess* handle);
// True when the access's rows are the stored rows as they lie (blue-first
// 24-, 32-, 48- and 64-bit color, 16-bit gray using all 16 bits, 8-bit gray
// whose palette shows every index as its level, in modes 2 and 3, and in 35
// and 130 where those give the same samples): they can be worked on in place.
bool RowAccessIsDirect(RowAccess* handle);
// ReadRow and WriteRow for such an access, without copying: the address of
// display row `row` (and its runs, as ReadRow), and the end of the work on
// it. Progress, the refusal of a write to a read-only access and the
// statuses are those of ReadRow and WriteRow; -13 when the access is not
// direct. Only the caller limits the columns a direct row changes.
int32_t ReadDirectRow(RowAccess* handle, int32_t row, void** samplesOut, int32_t* runBuffer, int32_t* runCountOut);
int32_t WriteDirectRow(RowAccess* handle, int32_t row);
// Does now what the first write of a writable access does to the stored
// bytes first (the gray palette stored as its levels, see OpenRowAccess),
// for an operation that changes the picture otherwise than through its
// rows. 1, -814, or -13 for a read-only access.
int32_t CommitRowAccessWrites(RowAccess* handle);
// A second access on the same bitmap, begun as `handle` is but reporting no
// progress, with buffers of its own: for another thread's rows. 1, -1, or
// -814 for a null handle or output. Close the copy before the original:
// except on palette formats it reads the original's codec.
int32_t CopyRowAccess(RowAccess* handle, RowAccess** copyOut);

// ---- Tables, histograms and other services ----------------------------------

// Modes of ApplyLookupTable.
enum : uint32_t {
    LookupAllChannels = 0,  // blue, green and red, or the bitmap's own table with FlagUseLookupTable
    LookupRed = 1,
    LookupGreen = 2,
    LookupBlue = 3,
    LookupSamples = 256  // blue, green and red, never the own table
};

// Maps the samples of the region (entry i is the new value of stored sample
// i; samples at or above entryCount keep their value; entries are limited to
// the sample range), or with mode 0 and FlagUseLookupTable every entry of the
// bitmap's own table. Palette bitmaps without a region have their palette
// mapped. Progress over the given range.
int32_t ApplyLookupTable(BitmapDescriptor* bitmap, const uint32_t* table, uint32_t entryCount, uint32_t mode,
                         int32_t firstPercent, int32_t lastPercent);
// Red, green and blue each through its own table: the samples
// ApplyLookupTable gives with modes 1, 2 and 3 in turn, in one pass over the
// rows of color bitmaps of 16 bits a pixel and more (palette and gray
// bitmaps take the three calls, a third of the progress range each).
int32_t ApplyChannelLookupTables(BitmapDescriptor* bitmap, const uint32_t* redTable, const uint32_t* greenTable,
                                 const uint32_t* blueTable, uint32_t entryCount, int32_t firstPercent,
                                 int32_t lastPercent);
// Number of entries of a table over the bitmap's stored sample values: 65536
// from 48 bits per pixel, 256 for color and 8-bit gray, 2^(highBit - lowBit +
// 1) or 2^bitsPerPixel for deep gray.
uint32_t LookupTableSize(const BitmapDescriptor* bitmap);
// A table of LookupTableSize entries (freed with FreeTracked).
int32_t AllocBitmapLookupTable(const BitmapDescriptor* bitmap, uint32_t** tableOut, uint32_t* entryCountOut);
// Turns a table built for offset samples (0 = lowest value) into one indexed
// and valued by two's-complement stored samples.
void AdjustTableForSigned(uint32_t* table, uint32_t entryCount);
// Entries first to end - 1 on the line through (first, startValue) and (end,
// endValue), rounded to nearest; negative values become 0. Nothing when end <= first.
void FillLinearRange(int32_t first, int32_t end, int32_t startValue, int32_t endValue, uint32_t* table);

// Channel selectors of GetChannelHistogram.
enum : uint32_t {
    HistogramAllChannels = 0,  // blue, green and red each counted
    HistogramRed = 1,
    HistogramGreen = 2,
    HistogramBlue = 3
};
// Counts stored sample values of the region's pixels (values at or above
// entryCount are not counted).
int32_t GetChannelHistogram(const BitmapDescriptor* bitmap, uint32_t* histogram, uint32_t entryCount, uint32_t channel,
                            int32_t firstPercent, int32_t lastPercent);
// The blue, green and red histograms (in that order) GetChannelHistogram
// gives with selectors 3, 2 and 1, counted in one pass over the rows.
int32_t GetChannelHistograms(const BitmapDescriptor* bitmap, uint32_t* const histograms[3], uint32_t entryCount,
                             int32_t firstPercent, int32_t lastPercent);
// 256 counts of brightness (2 x red + 5 x green + blue) / 8 on an 8-bit scale.
int32_t GetHistogram256(const BitmapDescriptor* bitmap, uint32_t* histogram, uint32_t channel, int32_t firstPercent,
                        int32_t lastPercent);
// Maps every color channel of the region through a 256-entry table (deep
// samples by their high byte, the result spread over 16 bits).
int32_t ApplyTable256(BitmapDescriptor* bitmap, const uint32_t* table, uint32_t channel, int32_t firstPercent,
                      int32_t lastPercent);
// Fills rows[0..n) with the ring rows in window order: rows[n / 2] is
// ring[position], the rows above and below it follow the ring cyclically.
void OrderRowWindow(void* const* ring, void** rows, int32_t n, int32_t position);
int32_t IntensityDetect(BitmapDescriptor* bitmap, uint32_t low, uint32_t high, uint32_t inColor, uint32_t outColor,
                        uint32_t channels);
// Window (center and width, in sample values) over which the bitmap's own
// lookup table rises; the full sample range without a table.
int32_t GetLookupTableWindow(const BitmapDescriptor* bitmap, double* centerOut, double* widthOut);
// Status of an operation that changes nothing.
int32_t CompleteOperation();
// Flip the sign bit of every sample (two's complement <-> offset binary).
int32_t PrepareSignedBitmap(BitmapDescriptor* bitmap, int32_t reserved1, int32_t reserved2);
int32_t RestoreSignedBitmap(BitmapDescriptor* bitmap, int32_t reserved1, int32_t reserved2);

// The utility operations behind the forwarded exports.
int32_t ColorLevel(BitmapDescriptor* bitmap, const PxColorLevels* levels);
int32_t AutoColorLevel(BitmapDescriptor* bitmap, uint32_t blackClip, uint32_t whiteClip, uint32_t mode);
int32_t LightControl(BitmapDescriptor* bitmap, int32_t shadows, int32_t midtones, int32_t highlights);
int32_t GrayScaleExt(BitmapDescriptor* bitmap, int32_t redWeight, int32_t greenWeight, int32_t blueWeight);
int32_t ChangeIntensity(BitmapDescriptor* bitmap, int32_t change);
int32_t InvertColors(BitmapDescriptor* bitmap);

// ---- Geometry (platform/Geometry.cpp) ------------------------------------------

// Turns the picture as seen clockwise by `hundredths` of a degree, which must
// be a multiple of 9000 (negative values turn counter-clockwise; 0 and whole
// turns change nothing). A quarter turn trades width and height. Pixels of
// every stored format move as stored (palette, lookup table and flags stay);
// the region, rectangle or mask, turns with the picture; viewPerspective
// keeps its value and its meaning (stored row 0 is still the top, or the
// bottom, of the picture seen). `resize` must be 1 (the bitmap takes the
// turned size); `background` is not used by quarter turns. The bitmap must
// own its image (FlagAllocated), which is replaced. Statuses: 1, -814, -789,
// -2 without FlagAllocated, -13 for another angle or resize or a format
// that cannot be read, -1 (then nothing changed).
int32_t RotateBitmap(BitmapDescriptor* bitmap, int32_t hundredths, int32_t resize, uint32_t background);

// Kernels of FilterBitmap.
enum : int32_t {
    FilterSmooth3 = 3  // 3 x 3 binomial: weights 1 2 1 / 2 4 2 / 1 2 1 over 16
};
// Smooths the whole bitmap in place (the region is not consulted): each
// sample becomes the weighted sum of its 3 x 3 neighbourhood in its own
// channel, plus 8, divided by 16 (rounded half up), edges repeated. Works on
// the normalized samples at either depth (palette bitmaps through their
// colors, written back as the nearest entry); a fourth sample is kept.
// Same size and layout. Statuses: 1, -13 for another filter, or those of
// the row access (-814, -789, -1364, -13, -1).
int32_t FilterBitmap(BitmapDescriptor* bitmap, int32_t filter);

// ---- Buffers: bitmap access, row conversions, color-space buffers ------------

// Brackets the pixel work an operation does on a bitmap: BeginBitmapAccess
// answers a token (0 for a null bitmap), EndBitmapAccess takes it back after
// the work, on success and on failure. StatusSuccess, -814 for a null
// bitmap, -13 for token 0.
uint32_t BeginBitmapAccess(const BitmapDescriptor* bitmap);
int32_t EndBitmapAccess(const BitmapDescriptor* bitmap, uint32_t token);

// grayMode of ConvertBuffer: 5 for gray sources (order 2), 0 for the others.
enum : int32_t { ConvertColorSource = 0, ConvertGraySource = 5 };

// Converts pixelCount pixels of one stored row in place, from (fromBits,
// fromOrder) to (toBits, toOrder). Sources: every stored format but gray 32
// (palette pixels packed from the high bits, 5-5-5, 24/32 and 48/64 bits in
// either order, gray 8, 12 and 16 with lowBit/highBit, highBit -1 for the
// whole word). Targets: 24 and 48 bits in order 0 or 1 (a fourth sample is
// dropped, gray is repeated into the three), gray 8 (toBits 0 with order 0,
// or 8 with order 2) and gray 16 (16 with order 2); color becomes gray
// through its luma (299/587/114, rounded). 16-bit samples become 8-bit ones
// by their high byte, 8-bit ones 16-bit by x 257; deep gray's significant
// bits are moved to the top of the word, as the row access reads them.
// fromPalette: palette sources, 2^fromBits entries (required); gray sources,
// null or the value each stored word shows (256 entries for gray 8, 65536 for
// gray 12 and 16; answers above the sample top count as the top), applied
// before the significant bits are taken. toPalette must be null. The buffer
// must hold the larger of the two rows (GetConversionBufferSize). Statuses:
// StatusSuccess, -1364 gray 32, -13 a null buffer, a negative count or an
// unknown pair, grayMode or palette.
int32_t ConvertBuffer(void* buffer, int32_t pixelCount, int32_t fromBits, int32_t toBits, uint32_t fromOrder,
                      uint32_t toOrder, const void* fromPalette, const void* toPalette, int32_t grayMode,
                      int32_t lowBit, int32_t highBit);
// Bytes of a buffer that holds a stored row of `width` pixels of bitsPerPixel
// and `targetWidth` pixels of targetBits (8 or 16 for gray, 24 or 48 for
// color) after ConvertBuffer: the larger stored row, padded to 4 bytes. 0
// for a width or depth the bitmap services do not know.
uint32_t GetConversionBufferSize(int32_t width, int32_t bitsPerPixel, int32_t targetWidth, int32_t targetBits);

// The codes of ConvertColorSpaceBuffer: interleaved samples a pixel, at 8
// bits (3 samples; CMYK 4) and at 16 bits (16-bit words).
enum : int32_t {
    DisplaySpaceBgr8 = 0,  // the row's own blue, green, red
    DisplaySpaceCmyk8 = 2,
    DisplaySpaceHsv8 = 3,
    DisplaySpaceHls8 = 4,
    DisplaySpaceCmy8 = 6,
    DisplaySpaceBgr16 = 16,
    DisplaySpaceHsv16 = 64,
    DisplaySpaceHls16 = 80,
    DisplaySpaceCmy16 = 96,
    DisplaySpaceCmyk16 = 112
};
// Converts pixelCount pixels from the row format to a space or back (one of
// the two codes is 0 or 16, the other a code of the same depth; 0 to 0 and
// 16 to 16 copy). The spaces are the conversion engine's: CMYK gives C, M,
// Y, K and CMY gives C, M, Y as the engine computes them; HSV gives hue,
// saturation, value and HLS hue, lightness, saturation, with hue and
// saturation spread over the whole sample, rounded: sample = (field x top +
// range / 2) / range, top 255 or 65535, range 360 (36000) for hue and 100
// (10000) for saturation; back, field = (sample x range + top / 2) / top,
// a hue of a full turn being 0. Value and lightness are the samples
// themselves. The buffers must not overlap. Statuses: StatusSuccess, -13 a
// null buffer, a negative count or a code pair not listed.
int32_t ConvertColorSpaceBuffer(const void* source, void* destination, int32_t pixelCount, int32_t fromCode,
                                int32_t toCode);

namespace testing {
// Bitmap accesses begun on this thread and not yet ended.
int32_t OpenBitmapAccesses();
}  // namespace testing

// ---- Regions ----------------------------------------------------------------

// Same as GetRegionBounds.
int32_t GetRegionRect(const BitmapDescriptor* bitmap, int32_t reserved, PxRect* rect);

// Reports `percent` to this thread's status callback: StatusSuccess without
// one, else the callback's answer.
int32_t ReportProgress(int32_t percent);

// ---- Win32-style helpers ----------------------------------------------------

// a x b / c with a 64-bit product, rounded to nearest (halves away from
// zero); -1 when c is 0 or the result does not fit in 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);
void SetRect(PxRect* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);

}  // namespace px
