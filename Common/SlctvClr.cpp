// Selective color: the cyan, magenta, yellow and black content of chosen
// color families changed as a printer would. Each pixel is classified by
// lightness, saturation and hue; it takes the settings of the two hue groups
// its hue lies between, weighted by its place between them, and of the
// lightness groups. Every percentage and share comes from tables made once a
// call, so that the pixel kernels divide only at 16 bits.
// Export: Px_SelectiveColorBitmap.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "frame/Frame.h"
#include "platform/ColorRows.h"
#include "pxcolor_effects.h"

namespace px {
namespace {

// ---- Constants and fixed tables ------------------------------------------------------

constexpr uint32_t kSelectiveColorRecordSize = 40;
constexpr int32_t kPercent = 100;
constexpr int32_t kGroups = SelectiveColorGroupCount;
constexpr int32_t kHueGroups = 6;
constexpr int32_t kSectorDegrees = 60;
constexpr int32_t kDegrees = 360;
// Lightness from which the whites act instead of the blacks; it indexes the
// light-side pairs.
constexpr int32_t kLightSide = 51;
constexpr int32_t kLightPairs = 50;

// One whole degree of hue: its sector's group, the group it blends into (the
// magentas into the reds) and how far it is on the way there, percent:
// trunc((h - 60 g) / 0.6), which is floor(5 (h - 60 g) / 3) (the quotient by
// the double nearest 0.6 never falls below a whole result).
struct HueGroupEntry {
    uint8_t group;
    uint8_t next;
    uint8_t weight;
};

constexpr std::array<HueGroupEntry, kDegrees> BuildHueGroupTable() {
    std::array<HueGroupEntry, kDegrees> table{};
    for (int32_t h = 0; h < kDegrees; ++h) {
        const int32_t g = h / kSectorDegrees;
        table[h] = {static_cast<uint8_t>(g), static_cast<uint8_t>((g + 1) % kHueGroups),
                    static_cast<uint8_t>(5 * (h - kSectorDegrees * g) / 3)};
    }
    return table;
}
constexpr std::array<HueGroupEntry, kDegrees> kHueGroupTable = BuildHueGroupTable();

// The light side's (x, y) pairs for lightness 51 to 100: x the whites'
// share of a gray, y the saturation at which the whites stop acting.
constexpr uint8_t kLightPairTable[kLightPairs][2] = {
    {2, 2},   {4, 4},   {6, 6},   {8, 8},   {10, 10}, {12, 11}, {14, 13}, {16, 14}, {18, 16}, {20, 17},
    {22, 19}, {24, 20}, {26, 21}, {28, 22}, {30, 24}, {32, 25}, {34, 26}, {36, 27}, {38, 28}, {40, 29},
    {42, 30}, {44, 31}, {46, 32}, {48, 33}, {50, 34}, {52, 35}, {54, 36}, {56, 36}, {58, 37}, {60, 38},
    {62, 39}, {64, 40}, {66, 40}, {68, 41}, {70, 42}, {72, 42}, {74, 43}, {76, 44}, {78, 44}, {80, 45},
    {82, 46}, {84, 46}, {86, 47}, {88, 47}, {90, 48}, {92, 48}, {94, 48}, {96, 49}, {98, 50}, {100, 51}};

// ---- Per-call tables ------------------------------------------------------------------

// Every entry is a rounded quotient rnd(x) = trunc(x + 1/2) of whole
// numbers, computed as floor((2 n + d) / 2 d): a quotient that lies exactly
// half-way is exact in doubles too, and any other lies at least 1 / 2d from
// the rounding step, so the integers give the double formula's values.
struct SelectiveTables {
    uint8_t percentOf[256][256];   // [d][m] rnd(100 d / m), 0 for m = 0
    uint8_t degreesOf[256][256];   // [d][m] rnd(60 d / m), 0 for m = 0
    uint8_t product[101][101];     // [a][b] rnd(a b / 100)
    uint8_t quotient[51][52];      // [i][j] rnd(100 i / j), 0 for j = 0
    uint8_t share[101][256];       // T: [p][v] rnd(v p / 100)
    uint16_t highShare[101][256];  // E: [p][v] trunc(256 v p / 100), for the high byte of 16-bit amounts
    uint8_t darkNeutral[101];      // [S] 100, 99, 99, 98, 98, ... 50
};

constexpr uint32_t RoundedQuotient(uint32_t n, uint32_t d) { return d == 0 ? 0 : (2 * n + d) / (2 * d); }

void BuildSelectiveTables(SelectiveTables& t, bool deep) {
    if (!deep) {
        for (uint32_t d = 0; d < 256; ++d) {
            for (uint32_t m = 0; m < 256; ++m) {
                t.percentOf[d][m] = static_cast<uint8_t>(std::min<uint32_t>(RoundedQuotient(100 * d, m), 255));
                t.degreesOf[d][m] = static_cast<uint8_t>(std::min<uint32_t>(RoundedQuotient(60 * d, m), 255));
            }
        }
    }
    for (uint32_t a = 0; a <= 100; ++a) {
        for (uint32_t b = 0; b <= 100; ++b) t.product[a][b] = static_cast<uint8_t>(RoundedQuotient(a * b, 100));
    }
    for (uint32_t i = 0; i <= 50; ++i) {
        for (uint32_t j = 0; j <= 51; ++j) {
            t.quotient[i][j] = static_cast<uint8_t>(std::min<uint32_t>(RoundedQuotient(100 * i, j), 255));
        }
    }
    for (uint32_t v = 0; v < 256; ++v) {
        for (uint32_t p = 0; p <= 100; ++p) {
            t.share[p][v] = static_cast<uint8_t>(RoundedQuotient(v * p, 100));
            if (deep) t.highShare[p][v] = static_cast<uint16_t>(256 * v * p / 100);
        }
    }
    for (uint32_t s = 0; s <= 100; ++s) t.darkNeutral[s] = static_cast<uint8_t>(100 - (s + 1) / 2);
}

// ---- Settings -----------------------------------------------------------------------------

// The settings each sample takes, in row order: blue the yellow, green the
// magenta, red the cyan, with black folded in and limited to -100 to 100.
// `raise` and `lower` split each setting so that applying it needs no
// branch: a negative setting raises the sample by its share of the room
// above, a positive one lowers it by its share of the sample.
struct SelectiveSettings {
    uint8_t raise[kGroups][3];
    uint8_t lower[kGroups][3];
};

bool AllSettingsZero(const SelectiveColor& record) {
    for (const SelectiveColorGroup& g : record.groups) {
        if (g.cyan != 0 || g.magenta != 0 || g.yellow != 0 || g.black != 0) return false;
    }
    return true;
}

SelectiveSettings FoldBlack(const SelectiveColor& record) {
    SelectiveSettings s{};
    for (int32_t g = 0; g < kGroups; ++g) {
        const SelectiveColorGroup& group = record.groups[g];
        const int32_t values[3] = {group.yellow, group.magenta, group.cyan};
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t v = std::clamp(values[c] + group.black, -kPercent, kPercent);
            s.raise[g][c] = static_cast<uint8_t>(v < 0 ? -v : 0);
            s.lower[g][c] = static_cast<uint8_t>(v > 0 ? v : 0);
        }
    }
    return s;
}

// ---- Per-pixel functions -------------------------------------------------------------------

// What a pixel's class gives each of its samples: the hue groups' share LS
// of the room and the weight towards the next group; the share k the
// lightness table gives the `fixed` group, the `rest` group taking what the
// hue and fixed shares leave.
struct PixelClass {
    int32_t hueShare;  // LS = P(L, S), percent
    int32_t weight;    // percent of the hue share that goes to `next`
    int32_t group;
    int32_t next;
    int32_t fixedShare;  // k, percent
    int32_t fixed;       // neutrals on the dark side, whites on the light side
    int32_t rest;        // blacks on the dark side, neutrals on the light side
};

// Completes a class from lightness, saturation and hue (0 to 359).
PixelClass ClassOf(const SelectiveTables& t, int32_t lightness, int32_t saturation, int32_t hue) {
    const HueGroupEntry& h = kHueGroupTable[hue];
    PixelClass c{t.product[lightness][saturation], h.weight, h.group, h.next, 0, 0, 0};
    if (lightness < kLightSide) {
        c.fixedShare = t.product[t.darkNeutral[saturation]][2 * lightness];
        c.fixed = SelectiveColorNeutrals;
        c.rest = SelectiveColorBlacks;
    } else {
        const uint8_t* pair = kLightPairTable[lightness - kLightSide];
        c.fixedShare = pair[1] > saturation ? t.product[pair[0]][kPercent - t.quotient[saturation][pair[1]]] : 0;
        c.fixed = SelectiveColorWhites;
        c.rest = SelectiveColorNeutrals;
    }
    return c;
}

// A hue below 0 lies that far below a full turn (the magentas' side of the
// reds); a full turn is 0.
int32_t WrapHue(int32_t hue) {
    if (hue < 0) hue += kDegrees;
    return hue >= kDegrees ? hue - kDegrees : hue;
}

// T(a, p) for one percentage p, as a row of the share tables: 8-bit
// amounts straight from it, 16-bit ones as T(a mod 256, p) + E(a div 256, p).
struct ShareRow8 {
    const uint8_t* low;
    int32_t operator()(int32_t a) const { return low[a]; }
};
struct ShareRow16 {
    const uint8_t* low;
    const uint16_t* high;
    int32_t operator()(int32_t a) const { return low[a & 0xFF] + high[a >> 8]; }
};

// The rows of every setting, made once a call: a pixel's settings are then
// rows to index, without a multiplication.
template <class Row>
struct SettingRows {
    Row raise[kGroups][3];
    Row lower[kGroups][3];
};

// The rows one pixel uses: its hue share, its weight towards the next
// group, its fixed lightness share, and the settings of its four groups in
// the order they apply (group, next, fixed, rest).
template <class Row>
struct PixelRows {
    Row hue;
    Row weight;
    Row fixed;
    const Row* raise[4];
    const Row* lower[4];
};

// One sample x of channel `ch` (0 blue, 1 green, 2 red), every amount taken
// from its value before any change. The up amounts of the four settings
// together make up top - x, the down amounts x; the remainders are limited
// at 0, as two rounded shares may add up to one more than their whole.
template <int32_t kTop, class Row>
int32_t AdjustSample(const PixelRows<Row>& r, int32_t ch, int32_t x) {
    const int32_t room = kTop - x;
    const int32_t up = r.hue(room);
    const int32_t down = r.hue(x);
    const int32_t up2 = r.weight(up);
    const int32_t down2 = r.weight(down);
    const int32_t upFixed = r.fixed(room);
    const int32_t downFixed = r.fixed(x);
    const int32_t upRest = std::max(room - upFixed - up, 0);
    const int32_t downRest = std::max(x - downFixed - down, 0);
    const auto apply = [&](int32_t slot, int32_t upAmount, int32_t downAmount) {
        return r.raise[slot][ch](upAmount) - r.lower[slot][ch](downAmount);
    };
    const int32_t change = apply(0, up - up2, down - down2) + apply(1, up2, down2) + apply(2, upFixed, downFixed) +
                           apply(3, upRest, downRest);
    return std::clamp(x + change, 0, kTop);
}

// 8-bit pixels: lightness rnd(100 mx / 255), saturation rnd(100 d / mx) and
// the hue offset rnd(60 |difference| / d) from the tables, the sign of the
// difference applied afterwards.
PixelClass Classify8(const SelectiveTables& t, int32_t blue, int32_t green, int32_t red) {
    const int32_t mx = std::max({blue, green, red});
    const int32_t d = mx - std::min({blue, green, red});
    const int32_t lightness = t.percentOf[mx][255];
    const int32_t saturation = t.percentOf[d][mx];
    int32_t hue = 0;
    if (saturation != 0) {
        const auto offset = [&](int32_t difference) {
            const int32_t degrees = t.degreesOf[std::abs(difference)][d];
            return difference < 0 ? -degrees : degrees;
        };
        if (red == mx) {
            hue = offset(green - blue);
        } else if (green == mx) {
            hue = 120 + offset(blue - red);
        } else {
            hue = 240 + offset(red - green);
        }
    }
    return ClassOf(t, lightness, saturation, WrapHue(hue));
}

// 16-bit pixels: trunc(100 mx / 65535 + 1/2), trunc(100 d / mx + 1/2) and
// trunc(60 difference / d + base + 1/2) as integer quotients (toward zero,
// as the truncation of the hue), equal to the double forms for the reason
// given above the tables. The hue's numerator stays below 2^26 in magnitude.
PixelClass Classify16(const SelectiveTables& t, int32_t blue, int32_t green, int32_t red) {
    const int32_t mx = std::max({blue, green, red});
    const int32_t d = mx - std::min({blue, green, red});
    const auto lightness = static_cast<int32_t>(RoundedQuotient(100 * static_cast<uint32_t>(mx), 65535));
    const auto saturation = static_cast<int32_t>(RoundedQuotient(100 * static_cast<uint32_t>(d), mx));
    int32_t hue = 0;
    if (saturation != 0) {
        int32_t difference = 0;
        int32_t base = 0;
        if (red == mx) {
            difference = green - blue;
        } else if (green == mx) {
            difference = blue - red, base = 120;
        } else {
            difference = red - green, base = 240;
        }
        hue = (120 * difference + 2 * base * d + d) / (2 * d);
    }
    return ClassOf(t, lightness, saturation, WrapHue(hue));
}

struct SelectiveParams {
    const SelectiveTables* tables;
    SettingRows<ShareRow8> rows8;
    SettingRows<ShareRow16> rows16;  // at 16-bit depth only
};

// The sample depths: the pixel's class, a percentage's row and the rows of
// the settings.
struct Depth8 {
    using Row = ShareRow8;
    static constexpr int32_t kTop = 255;
    static PixelClass Classify(const SelectiveTables& t, int32_t b, int32_t g, int32_t r) {
        return Classify8(t, b, g, r);
    }
    static Row RowOf(const SelectiveTables& t, int32_t p) { return {t.share[p]}; }
    static const SettingRows<Row>& Settings(const SelectiveParams& p) { return p.rows8; }
};

struct Depth16 {
    using Row = ShareRow16;
    static constexpr int32_t kTop = 65535;
    static PixelClass Classify(const SelectiveTables& t, int32_t b, int32_t g, int32_t r) {
        return Classify16(t, b, g, r);
    }
    static Row RowOf(const SelectiveTables& t, int32_t p) { return {t.share[p], t.highShare[p]}; }
    static const SettingRows<Row>& Settings(const SelectiveParams& p) { return p.rows16; }
};

template <class Depth>
void BuildSettingRows(const SelectiveTables& t, const SelectiveSettings& s, SettingRows<typename Depth::Row>& rows) {
    for (int32_t g = 0; g < kGroups; ++g) {
        for (int32_t ch = 0; ch < 3; ++ch) {
            rows.raise[g][ch] = Depth::RowOf(t, s.raise[g][ch]);
            rows.lower[g][ch] = Depth::RowOf(t, s.lower[g][ch]);
        }
    }
}

template <class Depth, class Sample>
BgrSamples<Sample> SelectivePixel(const SelectiveParams& p, Sample blue, Sample green, Sample red) {
    const SelectiveTables& t = *p.tables;
    const PixelClass c = Depth::Classify(t, blue, green, red);
    const SettingRows<typename Depth::Row>& settings = Depth::Settings(p);
    PixelRows<typename Depth::Row> rows{
        Depth::RowOf(t, c.hueShare), Depth::RowOf(t, c.weight), Depth::RowOf(t, c.fixedShare), {}, {}};
    const int32_t groups[4] = {c.group, c.next, c.fixed, c.rest};
    for (int32_t slot = 0; slot < 4; ++slot) {
        rows.raise[slot] = settings.raise[groups[slot]];
        rows.lower[slot] = settings.lower[groups[slot]];
    }
    return {static_cast<Sample>(AdjustSample<Depth::kTop>(rows, 0, blue)),
            static_cast<Sample>(AdjustSample<Depth::kTop>(rows, 1, green)),
            static_cast<Sample>(AdjustSample<Depth::kTop>(rows, 2, red))};
}

struct SelectivePixels {
    SelectiveParams params;
    BgrSamples<uint8_t> operator()(uint8_t blue, uint8_t green, uint8_t red) const {
        return SelectivePixel<Depth8>(params, blue, green, red);
    }
    BgrSamples<uint16_t> operator()(uint16_t blue, uint16_t green, uint16_t red) const {
        return SelectivePixel<Depth16>(params, blue, green, red);
    }
};

// ---- Workers ---------------------------------------------------------------------------------

// The tables of one depth and the rows of the settings in them.
int32_t MakeTables(TrackedArray<SelectiveTables>& tables, bool deep, const SelectiveSettings& settings,
                   SelectiveParams& params) {
    tables = TrackedArray<SelectiveTables>(1);
    if (!tables) return StatusNoMemory;
    BuildSelectiveTables(tables[0], deep);
    params.tables = tables.get();
    if (deep) {
        BuildSettingRows<Depth16>(tables[0], settings, params.rows16);
    } else {
        BuildSettingRows<Depth8>(tables[0], settings, params.rows8);
    }
    return StatusSuccess;
}

// Palette bitmaps: the row access is opened for the kind of its samples (one
// a pixel is a gray bitmap) and begun for its progress; then every palette
// entry goes through the 8-bit pixel function, region or not.
int32_t SelectivePalette(BitmapDescriptor* bitmap, const SelectiveSettings& settings) {
    RowAccessHandle access;
    if (const int32_t status = access.Open(bitmap, RowAccessReadWrite); status != StatusSuccess) return status;
    if (GetRowAccessSamples(access.get()) == 1) return StatusInvalidBitmapKind;
    TrackedArray<SelectiveTables> tables;
    SelectivePixels pixels{};
    if (const int32_t status = MakeTables(tables, false, settings, pixels.params); status != StatusSuccess) {
        return status;
    }
    RowLoopOptions options;
    options.progress = true;
    if (const int32_t status = BeginRowLoopAccess(bitmap, access.get(), options); status != StatusSuccess) {
        return status;
    }
    const int32_t status = TransformPaletteColors(bitmap, pixels);
    if (status == StatusSuccess) NotifyBitmapChanged(bitmap);
    return status;
}

// Other bitmaps: the rows of the region's bounds with progress over 0 to
// 100, split over the worker threads; gray rows are refused before the
// tables are made for the rows' depth.
int32_t SelectiveRows(BitmapDescriptor* bitmap, const SelectiveSettings& settings) {
    TrackedArray<SelectiveTables> tables;
    SelectivePixels pixels{};
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    options.progress = true;
    const auto setup = [&](const RowFormat& format) {
        return MakeTables(tables, format.bitsPerSample == 16, settings, pixels.params);
    };
    return RunColorRows(bitmap, options, setup, pixels);
}

}  // namespace
}  // namespace px

// ---- Export ------------------------------------------------------------------------------------

extern "C" PX_API int32_t PX_CALL Px_SelectiveColorBitmap(BitmapDescriptor* bitmap,
                                                          const SelectiveColor* selectiveColor) {
    if (const int32_t status = px::CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = px::CheckRecordSize(selectiveColor, px::kSelectiveColorRecordSize);
        status != StatusSuccess) {
        return status;
    }
    if (px::AllSettingsZero(*selectiveColor)) return px::CompleteOperation();
    const px::SelectiveSettings settings = px::FoldBlack(*selectiveColor);
    if (px::IsPaletteBitmap(bitmap)) return px::SelectivePalette(bitmap, settings);
    return px::SelectiveRows(bitmap, settings);
}
