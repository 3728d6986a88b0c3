// Local histogram equalization: the region's bounds are cut into strips of
// tiles, and each tile is mapped through the equalization tables of the
// histogram of its extended window, read from a copy of the bitmap taken
// before any change. Along a strip the histogram slides from tile to tile:
// the columns that leave the window are taken out and those that enter are
// counted. An optional second stage lays bands of a smoothed copy over the
// tile seams, horizontal ones first, then vertical ones on a quarter-turned
// work copy. The tables are those of global equalization
// (Common/Equalization.h).
// Exports: Px_LocalHistoEqualizeBitmap.
#include <algorithm>
#include <cstring>
#include <utility>

#include "Common/Equalization.h"
#include "frame/Frame.h"
#include "platform/Units.h"

namespace px {

// Trades the tile sides and the margins when the bitmap's view perspective
// turns its stored rows by 90 or 270 degrees, so that they describe the
// stored rows. StatusSuccess, or the status of a perspective without an angle.
int32_t OrientLocalTiles(uint32_t viewPerspective, int32_t* tileWidth, int32_t* tileHeight, int32_t* extendX,
                         int32_t* extendY);

namespace {

// ---- Constants ------------------------------------------------------------------------

constexpr int32_t kQuarterTurn = 9000;  // hundredths of a degree
constexpr int32_t kRightAngle = 90;
constexpr int32_t kThreeRightAngles = 270;

// Luma in 15-bit fixed point (platform/Units.h); the weights sum to 32769, so
// a white 16-bit pixel gives 65536 before the limit.
constexpr uint32_t kLumaShift = kYuvShift;
constexpr uint32_t kLumaRed = kYuvLumaRed;
constexpr uint32_t kLumaGreen = kYuvLumaGreen;
constexpr uint32_t kLumaBlue = kYuvLumaBlue;
// Brightness (5 green + 2 red + blue) / 8, truncated.
constexpr uint32_t kBrightnessGreen = 5;
constexpr uint32_t kBrightnessRed = 2;
constexpr uint32_t kBrightnessDivisor = 8;

// Progress: stage 1 ends at 90 when bands follow, the horizontal bands run
// from 91 to 95 and the vertical ones from 95 to 100.
constexpr int32_t kStripsEndWithBands = 90;
constexpr int32_t kHorizontalBandsFirst = 91;
constexpr int32_t kHorizontalBandsLast = 95;
constexpr int32_t kVerticalBandsLast = 100;

// Extra room each row buffer has past the row (one pixel of four samples).
constexpr uint32_t kRowSlackSamples = 4;

// What a pixel counts as and how it is mapped, chosen once a call: gray rows
// whatever the flags, or one of the three flags on color rows.
enum class Variant { Gray, Channels, Luminance, Brightness };

// ---- Per-pixel functions ------------------------------------------------------------

inline uint32_t LumaPixel(uint32_t blue, uint32_t green, uint32_t red, uint32_t top) {
    return std::min((kLumaRed * red + kLumaGreen * green + kLumaBlue * blue) >> kLumaShift, top);
}

inline uint32_t BrightnessPixel(uint32_t blue, uint32_t green, uint32_t red, uint32_t top) {
    return std::min((kBrightnessGreen * green + kBrightnessRed * red + blue) / kBrightnessDivisor, top);
}

// A sample moved by the luma change, limited to the sample range.
inline uint32_t MovedSample(uint32_t sample, int32_t change, int32_t top) {
    return static_cast<uint32_t>(std::clamp(static_cast<int32_t>(sample) + change, 0, top));
}

// ---- Strip kernel ---------------------------------------------------------------------

// One strip: the copy's rows of its windows and the bitmap's own rows of the
// strip, each `stride` bytes apart, and the histograms and tables (one, or
// three for channels: blue, green, red).
struct StripParams {
    const uint8_t* windowRows;
    int32_t windowRowCount;
    uint8_t* stripRows;
    int32_t stripRowCount;
    size_t stride;
    int32_t width;  // of the bitmap
    int32_t samplesPerPixel;
    int32_t left;  // of the rectangle
    int32_t right;
    int32_t tileWidth;
    int32_t extendX;
    uint32_t top;  // 255 or 65535
    uint32_t* histograms[3];
    uint32_t* tables[3];
};

// Counts (or takes out again) columns first to end - 1 of every window row.
// A count already at 0 stays 0.
template <Variant V, bool Add, class Sample>
void CountColumns(const StripParams& p, int32_t first, int32_t end) {
    const auto bump = [](uint32_t& count) {
        if constexpr (Add) {
            ++count;
        } else if (count != 0) {
            --count;
        }
    };
    // Local copies: the counts written could otherwise alias the parameters.
    const int32_t n = p.samplesPerPixel;
    const uint32_t top = p.top;
    uint32_t* const counts0 = p.histograms[0];
    uint32_t* const counts1 = p.histograms[1];
    uint32_t* const counts2 = p.histograms[2];
    for (int32_t r = 0; r < p.windowRowCount; ++r) {
        const auto* row = reinterpret_cast<const Sample*>(p.windowRows + static_cast<size_t>(r) * p.stride);
        for (int32_t x = first; x < end; ++x) {
            const Sample* at = row + static_cast<size_t>(x) * n;
            if constexpr (V == Variant::Gray) {
                bump(counts0[at[0]]);
            } else if constexpr (V == Variant::Channels) {
                bump(counts0[at[0]]);
                bump(counts1[at[1]]);
                bump(counts2[at[2]]);
            } else if constexpr (V == Variant::Luminance) {
                bump(counts0[LumaPixel(at[0], at[1], at[2], top)]);
            } else {
                bump(counts0[BrightnessPixel(at[0], at[1], at[2], top)]);
            }
        }
    }
}

// Maps columns first to end - 1 of every strip row through the tables; a
// fourth sample is left alone.
template <Variant V, class Sample>
void MapTile(const StripParams& p, int32_t first, int32_t end) {
    // Local copies: byte samples written could otherwise alias the parameters.
    const int32_t n = p.samplesPerPixel;
    const int32_t top = static_cast<int32_t>(p.top);
    const uint32_t* const tables[3] = {p.tables[0], p.tables[1], p.tables[2]};
    for (int32_t r = 0; r < p.stripRowCount; ++r) {
        auto* row = reinterpret_cast<Sample*>(p.stripRows + static_cast<size_t>(r) * p.stride);
        for (int32_t x = first; x < end; ++x) {
            Sample* at = row + static_cast<size_t>(x) * n;
            if constexpr (V == Variant::Gray) {
                at[0] = static_cast<Sample>(tables[0][at[0]]);
            } else if constexpr (V == Variant::Channels) {
                for (int32_t c = 0; c < 3; ++c) at[c] = static_cast<Sample>(tables[c][at[c]]);
            } else if constexpr (V == Variant::Luminance) {
                const uint32_t luma = LumaPixel(at[0], at[1], at[2], static_cast<uint32_t>(top));
                const int32_t change = static_cast<int32_t>(tables[0][luma]) - static_cast<int32_t>(luma);
                for (int32_t c = 0; c < 3; ++c) at[c] = static_cast<Sample>(MovedSample(at[c], change, top));
            } else {
                for (int32_t c = 0; c < 3; ++c) at[c] = static_cast<Sample>(tables[0][at[c]]);
            }
        }
    }
}

// The tiles of one strip from the rectangle's left. The window of tile
// [x0, x1) spans columns max(0, x0 - extendX) to min(width, x1 + extendX) - 1
// and every window row; windows only move right, so each step takes out the
// columns left behind and counts those reached. Histograms start empty.
template <Variant V, class Sample>
void EqualizeStrip(const StripParams& p) {
    if (p.stripRowCount == 0) return;
    const int32_t histogramCount = V == Variant::Channels ? 3 : 1;
    int32_t windowLeft = 0;
    int32_t windowRight = 0;  // nothing counted yet
    for (int64_t x0 = p.left; x0 < p.right; x0 += p.tileWidth) {
        const auto x1 = static_cast<int32_t>(std::min<int64_t>(p.right, x0 + p.tileWidth));
        const auto left = static_cast<int32_t>(std::max<int64_t>(0, x0 - p.extendX));
        const auto right = static_cast<int32_t>(std::min<int64_t>(p.width, int64_t{x1} + p.extendX));
        CountColumns<V, false, Sample>(p, windowLeft, std::min(left, windowRight));
        CountColumns<V, true, Sample>(p, std::max(windowRight, left), right);
        windowLeft = left;
        windowRight = right;
        const auto pixels = static_cast<uint32_t>(static_cast<uint64_t>(right - left) * p.windowRowCount);
        for (int32_t h = 0; h < histogramCount; ++h) {
            BuildEqualizationTable(p.tables[h], p.histograms[h], pixels, p.top);
        }
        MapTile<V, Sample>(p, static_cast<int32_t>(x0), x1);
    }
}

using StripKernel = void (*)(const StripParams&);

template <class Sample>
StripKernel ChooseKernelOfDepth(Variant variant) {
    switch (variant) {
        case Variant::Gray:
            return EqualizeStrip<Variant::Gray, Sample>;
        case Variant::Channels:
            return EqualizeStrip<Variant::Channels, Sample>;
        case Variant::Luminance:
            return EqualizeStrip<Variant::Luminance, Sample>;
        default:
            return EqualizeStrip<Variant::Brightness, Sample>;
    }
}

// ---- Work bitmaps -------------------------------------------------------------------

// A bitmap record the operation makes for itself; released on every way out.
class WorkBitmap {
  public:
    WorkBitmap() = default;
    WorkBitmap(const WorkBitmap&) = delete;
    WorkBitmap& operator=(const WorkBitmap&) = delete;
    ~WorkBitmap() {
        if (record_.structSize == PX_BITMAP_RECORD_SIZE) FreeBitmap(&record_);
    }
    BitmapDescriptor* get() { return &record_; }

  private:
    BitmapDescriptor record_{};
};

// A copy of the bitmap with the conversion settings zeroed around it, and
// restored whatever the copy answers.
int32_t CopyWithoutConversion(const BitmapDescriptor* bitmap, WorkBitmap& copy) {
    int32_t dither = 0;
    int32_t palette = 0;
    GetSetConversionSettings(0, 0, &dither, &palette);
    const int32_t status = CopyBitmap(copy.get(), bitmap, PX_BITMAP_RECORD_SIZE);
    GetSetConversionSettings(dither, palette, nullptr, nullptr);
    return status;
}

int32_t TurnWithoutConversion(BitmapDescriptor* bitmap, int32_t hundredths) {
    int32_t dither = 0;
    int32_t palette = 0;
    GetSetConversionSettings(0, 0, &dither, &palette);
    const int32_t status = RotateBitmap(bitmap, hundredths, 1, 0);
    GetSetConversionSettings(dither, palette, nullptr, nullptr);
    return status;
}

// The stored pixels of `from` into `to`, a bitmap of the same size, format
// and view; the padding bits of `to` stay as they are.
void CopyPixels(const BitmapDescriptor& from, BitmapDescriptor& to) {
    const int64_t bits = static_cast<int64_t>(to.width) * (to.bitsPerPixel == 12 ? 16 : to.bitsPerPixel);
    const auto whole = static_cast<size_t>(bits / 8);
    const auto rest = static_cast<int32_t>(bits % 8);
    const auto kept = static_cast<uint8_t>(0xFFu >> rest);  // the padding bits of a packed row's last byte
    for (int32_t y = 0; y < to.height; ++y) {
        const uint8_t* in = static_cast<const uint8_t*>(from.imageData) + static_cast<size_t>(y) * from.bytesPerLine;
        uint8_t* out = static_cast<uint8_t*>(to.imageData) + static_cast<size_t>(y) * to.bytesPerLine;
        std::memcpy(out, in, whole);
        if (rest != 0) out[whole] = static_cast<uint8_t>((out[whole] & kept) | (in[whole] & ~kept));
    }
}

// ---- Workers ------------------------------------------------------------------------------

struct LocalSettings {
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t extendX;
    int32_t extendY;
    uint32_t flags;
    int32_t smoothSize;
};

PxRect WorkRect(const BitmapDescriptor* bitmap) {
    PxRect rect{0, 0, bitmap->width, bitmap->height};
    if (BitmapHasRegion(bitmap) != 0) GetRegionBounds(bitmap, 0, &rect);
    return rect;
}

int32_t BeginWithProgress(BitmapDescriptor* bitmap, RowAccess* access, int32_t first, int32_t last) {
    return BitmapHasRegion(bitmap) != 0 ? BeginRegionRowAccessWithProgress(access, first, last)
                                        : BeginRowAccessWithProgress(access, first, last);
}

int32_t ReadRows(RowAccess* access, uint8_t* rows, size_t stride, int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
        const int32_t status = ReadRow(access, rows + static_cast<size_t>(y - first) * stride, y, nullptr, nullptr);
        if (status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

// Stage 1: strip k from 0 to (bottom - top) / tileHeight, both included (a
// rectangle whose height is a multiple of the tile height ends with an empty
// strip). Each strip reads the copy's rows of its windows and its own rows of
// the bitmap, equalizes its tiles and writes its rows back; the begun access
// keeps the writes inside the region. Row arrays are as long as a strip can
// need, and never longer than the bitmap.
int32_t EqualizeStrips(BitmapDescriptor* bitmap, const LocalSettings& s, int32_t lastPercent) {
    WorkBitmap source;
    if (const int32_t status = CopyWithoutConversion(bitmap, source); status != StatusSuccess) return status;
    RowAccessHandle sourceAccess;
    RowAccessHandle access;
    if (const int32_t status = sourceAccess.Open(source.get(), RowAccessReadWrite); status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = access.Open(bitmap, RowAccessReadWrite); status != StatusSuccess) return status;
    const int32_t bits = GetRowAccessBits(sourceAccess.get());
    const int32_t samples = GetRowAccessSamples(sourceAccess.get());
    if (bits != 8 && bits != 16) return StatusInvalidBitmapKind;
    const bool deep = bits == 16;
    const uint32_t stride = GetRowAccessRowBytes(sourceAccess.get()) + kRowSlackSamples * samples * (bits / 8);
    const int32_t height = bitmap->height;
    const auto windowCapacity =
        static_cast<uint32_t>(std::min<int64_t>(int64_t{s.tileHeight} + 2 * int64_t{s.extendY}, height));
    const auto stripCapacity = static_cast<uint32_t>(std::min(s.tileHeight, height));
    TrackedArray<uint8_t> windowRows =
        TrackedArray<uint8_t>::Adopt(static_cast<uint8_t*>(AllocTracked(windowCapacity, stride)));
    TrackedArray<uint8_t> stripRows =
        TrackedArray<uint8_t>::Adopt(static_cast<uint8_t*>(AllocTracked(stripCapacity, stride)));
    if (!windowRows || !stripRows) return StatusNoMemory;

    if (!IsEqualizeFlag(s.flags)) return StatusInvalidParameter;
    Variant variant = Variant::Gray;
    if (samples > 1) {
        variant = s.flags == HistoEqualizeChannels    ? Variant::Channels
                  : s.flags == HistoEqualizeLuminance ? Variant::Luminance
                                                      : Variant::Brightness;
    }
    const bool three = variant == Variant::Channels;
    EqualizationHistogram blue(deep), green(deep && three), red(deep && three);
    EqualizationTable blueTable(deep), greenTable(deep && three), redTable(deep && three);
    if (!blue.ok() || !green.ok() || !red.ok() || !blueTable.ok() || !greenTable.ok() || !redTable.ok()) {
        return StatusNoMemory;
    }
    const StripKernel kernel = deep ? ChooseKernelOfDepth<uint16_t>(variant) : ChooseKernelOfDepth<uint8_t>(variant);

    const PxRect rect = WorkRect(bitmap);
    if (const int32_t status = BeginWithProgress(bitmap, access.get(), 0, lastPercent); status != StatusSuccess) {
        return status;
    }
    StripParams p{};
    p.windowRows = windowRows.get();
    p.stripRows = stripRows.get();
    p.stride = stride;
    p.width = bitmap->width;
    p.samplesPerPixel = samples;
    p.left = rect.left;
    p.right = rect.right;
    p.tileWidth = s.tileWidth;
    p.extendX = s.extendX;
    p.top = blue.scale();
    p.histograms[0] = blue.data();
    p.histograms[1] = green.data();
    p.histograms[2] = red.data();
    p.tables[0] = blueTable.data();
    p.tables[1] = greenTable.data();
    p.tables[2] = redTable.data();
    const int64_t strips = (int64_t{rect.bottom} - rect.top) / s.tileHeight;
    for (int64_t k = 0; k <= strips; ++k) {
        const auto y0 = static_cast<int32_t>(rect.top + k * s.tileHeight);
        const auto y1 = static_cast<int32_t>(std::min<int64_t>(rect.bottom, int64_t{y0} + s.tileHeight));
        const auto windowTop = static_cast<int32_t>(std::max<int64_t>(0, int64_t{y0} - s.extendY));
        const auto windowBottom = static_cast<int32_t>(std::min<int64_t>(height, int64_t{y1} + s.extendY));
        if (const int32_t status = ReadRows(sourceAccess.get(), windowRows.get(), stride, windowTop, windowBottom);
            status != StatusSuccess) {
            return status;
        }
        if (const int32_t status = ReadRows(access.get(), stripRows.get(), stride, y0, y1); status != StatusSuccess) {
            return status;
        }
        p.windowRowCount = windowBottom - windowTop;
        p.stripRowCount = y1 - y0;
        for (EqualizationHistogram* histogram : {&blue, &green, &red}) {
            FillBytes(histogram->data(), 0, histogram->size() * static_cast<uint32_t>(sizeof(uint32_t)));
        }
        kernel(p);
        for (int32_t y = y0; y < y1; ++y) {
            const int32_t status =
                WriteRow(access.get(), stripRows.get() + static_cast<size_t>(y - y0) * stride, y, nullptr, 0);
            if (status != StatusSuccess) return status;
        }
    }
    NotifyBitmapChanged(bitmap);
    return StatusSuccess;
}

// One pass of bands: for every inner seam k = 1 to n - 1 of tiles `side`
// rows high from the rectangle's top (n = its height / side), the
// smoothSize rows from top + k x side - smoothSize / 2 on are taken from the
// smoothed copy (inside the region only). Without a seam the end of the
// progress range is still reported.
int32_t LayBands(BitmapDescriptor* bitmap, BitmapDescriptor* smoothed, int32_t side, int32_t smoothSize,
                 int32_t firstPercent, int32_t lastPercent) {
    RowAccessHandle access;
    RowAccessHandle smoothAccess;
    if (const int32_t status = access.Open(bitmap, RowAccessReadWrite); status != StatusSuccess) return status;
    if (const int32_t status = smoothAccess.Open(smoothed, RowAccessReadWrite); status != StatusSuccess) {
        return status;
    }
    TrackedArray<uint8_t> row = TrackedArray<uint8_t>::Adopt(static_cast<uint8_t*>(AllocRowBuffer(access.get())));
    if (!row) return StatusNoMemory;
    const PxRect rect = WorkRect(bitmap);
    const int64_t seams = (int64_t{rect.bottom} - rect.top) / side;
    const int32_t half = smoothSize / 2;
    if (const int32_t status = BeginWithProgress(bitmap, access.get(), firstPercent, lastPercent);
        status != StatusSuccess) {
        return status;
    }
    for (int64_t k = 1; k < seams; ++k) {
        const auto first = static_cast<int32_t>(rect.top + k * side - half);
        for (int32_t y = first; y < first + smoothSize; ++y) {
            if (const int32_t status = ReadRow(smoothAccess.get(), row.get(), y, nullptr, nullptr);
                status != StatusSuccess) {
                return status;
            }
            if (const int32_t status = WriteRow(access.get(), row.get(), y, nullptr, 0); status != StatusSuccess) {
                return status;
            }
        }
    }
    if (seams <= 1) {
        if (const int32_t status = ReportProgress(lastPercent); status != StatusSuccess) return status;
    }
    NotifyBitmapChanged(bitmap);
    NotifyBitmapChanged(smoothed);
    return StatusSuccess;
}

// Stage 2: the horizontal bands on the bitmap, then the vertical ones as the
// rows of a work copy and of the smoothed copy turned a quarter clockwise
// (the picture's columns from the rectangle's left become the rows from the
// turned rectangle's top), with bands placed by the tile width so that they
// lie on the column seams. The work copy is turned back and its pixels
// copied in: the bitmap itself is never turned, so it keeps its orientation
// whatever fails.
int32_t SmoothSeams(BitmapDescriptor* bitmap, const LocalSettings& s) {
    WorkBitmap smoothed;
    if (const int32_t status = CopyWithoutConversion(bitmap, smoothed); status != StatusSuccess) return status;
    if (const int32_t status = FilterBitmap(smoothed.get(), FilterSmooth3); status != StatusSuccess) return status;
    if (const int32_t status =
            LayBands(bitmap, smoothed.get(), s.tileHeight, s.smoothSize, kHorizontalBandsFirst, kHorizontalBandsLast);
        status != StatusSuccess) {
        return status;
    }
    WorkBitmap turned;
    if (const int32_t status = CopyWithoutConversion(bitmap, turned); status != StatusSuccess) return status;
    if (const int32_t status = RotateBitmap(smoothed.get(), kQuarterTurn, 1, 0); status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = RotateBitmap(turned.get(), kQuarterTurn, 1, 0); status != StatusSuccess) return status;
    if (const int32_t status =
            LayBands(turned.get(), smoothed.get(), s.tileWidth, s.smoothSize, kHorizontalBandsLast, kVerticalBandsLast);
        status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = TurnWithoutConversion(turned.get(), -kQuarterTurn); status != StatusSuccess) {
        return status;
    }
    CopyPixels(*turned.get(), *bitmap);
    NotifyBitmapChanged(bitmap);
    return StatusSuccess;
}

int32_t EqualizeLocally(BitmapDescriptor* bitmap, LocalSettings s) {
    if (const int32_t status =
            OrientLocalTiles(bitmap->viewPerspective, &s.tileWidth, &s.tileHeight, &s.extendX, &s.extendY);
        status != StatusSuccess) {
        return status;
    }
    const int32_t lastPercent = s.smoothSize != 0 ? kStripsEndWithBands : kVerticalBandsLast;
    if (const int32_t status = EqualizeStrips(bitmap, s, lastPercent); status != StatusSuccess) return status;
    return s.smoothSize != 0 ? SmoothSeams(bitmap, s) : StatusSuccess;
}

// Negative sides and band sizes are refused like 0: they describe no tile.
int32_t CheckLocalSettings(const LocalSettings& s) {
    if (s.tileWidth <= 0 || s.tileHeight <= 0 || s.extendX < 0 || s.extendY < 0 || !IsEqualizeFlag(s.flags) ||
        s.smoothSize < 0) {
        return StatusInvalidParameter;
    }
    if (s.smoothSize != 0 && (s.smoothSize >= s.tileWidth || s.smoothSize >= s.tileHeight)) {
        return StatusInvalidParameter;
    }
    return StatusSuccess;
}

}  // namespace

int32_t OrientLocalTiles(uint32_t viewPerspective, int32_t* tileWidth, int32_t* tileHeight, int32_t* extendX,
                         int32_t* extendY) {
    int32_t mirrored = 0;
    int32_t angle = 0;
    if (const int32_t status = GetViewPerspectiveAngle(1, viewPerspective, &mirrored, &angle);
        status != StatusSuccess) {
        return status;
    }
    if (angle == kRightAngle || angle == kThreeRightAngles) {
        std::swap(*tileWidth, *tileHeight);
        std::swap(*extendX, *extendY);
    }
    return StatusSuccess;
}

}  // namespace px

// ---- Exports --------------------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_LocalHistoEqualizeBitmap(BitmapDescriptor* bitmap, int32_t tileWidth, int32_t tileHeight,
                                                   int32_t extendX, int32_t extendY, uint32_t equalizeFlags,
                                                   int32_t smoothSize) {
    if (const int32_t status = px::CheckBitmapPointer(bitmap, StatusFailure); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckAllocated(bitmap); status != StatusSuccess) return status;
    const px::LocalSettings settings{tileWidth, tileHeight, extendX, extendY, equalizeFlags, smoothSize};
    if (const int32_t status = px::CheckLocalSettings(settings); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckStructSize(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckNotGray32(bitmap); status != StatusSuccess) return status;
    return px::WithSignedSamples(bitmap, [&] { return px::EqualizeLocally(bitmap, settings); });
}

}  // extern "C"
