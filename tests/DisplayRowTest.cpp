// Display rows (GetBitmapDisplayRow): what each bitmap kind shows, row by
// row, with its lookup table, sign and significant bits applied, in either
// color order and either row order; the form it answers; argument checks.
#include <cmath>
#include <cstring>

#include "platform/FastPaths.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// Native-endian bytes of 16-bit words, as a deep bitmap stores them.
std::vector<uint8_t> Words(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 2);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

void UseTable(BitmapDescriptor* bitmap, uint32_t length, const std::function<uint32_t(uint32_t)>& entry) {
    std::vector<uint32_t> table(length);
    for (uint32_t i = 0; i < length; ++i) table[i] = entry(i);
    ASSERT_EQ(SetBitmapLookupTable(bitmap, table.data(), length, 1), StatusSuccess);
}

// v on an n-bit scale moved to 0..65535, rounded.
uint32_t Scaled(uint32_t value, int32_t bits) {
    return static_cast<uint32_t>(std::lround(value * 65535.0 / ((1u << bits) - 1)));
}

struct Form {
    int32_t bits = 0;
    int32_t samples = 0;
    int32_t paletteSize = -1;
};

Form FormOf(BitmapDescriptor* bitmap) {
    Form form;
    EXPECT_EQ(
        GetBitmapDisplayRow(bitmap, nullptr, 0, 0, OrderRgb, &form.bits, &form.samples, &form.paletteSize, nullptr),
        StatusSuccess);
    return form;
}

uint32_t RowBytes(const BitmapDescriptor& bitmap, const Form& form) {
    return (static_cast<uint32_t>(bitmap.width) * form.samples * form.bits + 7) / 8;
}

// Display row `row` as sample values. The row is written one byte into a
// larger buffer (16-bit rows need no alignment); the bytes around it must
// stay as they were.
std::vector<uint32_t> ShownSamples(BitmapDescriptor* bitmap, int32_t row, uint32_t order) {
    const Form form = FormOf(bitmap);
    const uint32_t rowBytes = RowBytes(*bitmap, form);
    std::vector<uint8_t> buffer(rowBytes + 2, 0xEE);
    EXPECT_EQ(GetBitmapDisplayRow(bitmap, buffer.data() + 1, row, rowBytes, order, nullptr, nullptr, nullptr, nullptr),
              StatusSuccess);
    EXPECT_EQ(buffer.front(), 0xEE);
    EXPECT_EQ(buffer.back(), 0xEE) << "wrote past the row";
    // Index rows come as their bytes.
    const uint32_t step = form.bits == 16 ? 2 : 1;
    std::vector<uint32_t> samples;
    for (uint32_t at = 1; at <= rowBytes; at += step) {
        uint16_t word = buffer[at];
        if (form.bits == 16) std::memcpy(&word, buffer.data() + at, 2);
        samples.push_back(word);
    }
    return samples;
}

// ---- What each kind shows ---------------------------------------------------

using Setup = void (*)(BitmapDescriptor*);

void NoSetup(BitmapDescriptor*) {}
void Signed(BitmapDescriptor* b) { b->flags |= FlagSignedSamples; }
void TableNotInUse(BitmapDescriptor* b) {
    std::vector<uint32_t> zero(256, 0);
    ASSERT_EQ(SetBitmapLookupTable(b, zero.data(), 256, 0), StatusSuccess);
}
void Invert8(BitmapDescriptor* b) {
    UseTable(b, 256, [](uint32_t v) { return 255 - v; });
}
void Invert16(BitmapDescriptor* b) {
    UseTable(b, 65536, [](uint32_t v) { return 65535 - v; });
}
// 16 entries of 20 v: values past 15 take the last one, 300, capped at 255.
void ShortSteepTable(BitmapDescriptor* b) {
    UseTable(b, 16, [](uint32_t v) { return 20 * v; });
}
void HalfThenSigned(BitmapDescriptor* b) {
    UseTable(b, 256, [](uint32_t v) { return v / 2; });
    Signed(b);
}
// Entry i of the gray palette: 255 - i, for the first `count` entries.
void ReverseGrayPalette(BitmapDescriptor* b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const auto level = static_cast<uint8_t>(255 - i);
        b->palette[i] = PxPaletteEntry{level, level, level, 0};
    }
}
// Entry 5 pure red: its level is (299 x 255 + 500) / 1000 = 76.
void ReversedWithRed(BitmapDescriptor* b) {
    ReverseGrayPalette(b, 256);
    b->palette[5] = PxPaletteEntry{0, 0, 255, 0};
}
void FourEntries(BitmapDescriptor* b) {
    ReverseGrayPalette(b, 4);
    b->colorCount = 4;
}
// Table v + 1 (255 + 1 capped at 255) on the index, reversed palette, sign.
void NextEntrySigned(BitmapDescriptor* b) {
    ReverseGrayPalette(b, 256);
    UseTable(b, 256, [](uint32_t v) { return v + 1; });
    Signed(b);
}
void Bits4To11(BitmapDescriptor* b) {
    b->lowBit = 4;
    b->highBit = 11;
}
// Ten bits at 2..11, inverted on their own scale, signed.
void Bits2To11InvertedSigned(BitmapDescriptor* b) {
    b->lowBit = 2;
    b->highBit = 11;
    UseTable(b, 1024, [](uint32_t v) { return 1023 - v; });
    Signed(b);
}

struct ShowCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    int32_t width;
    std::vector<uint8_t> stored;  // stored row 0
    Setup setup;
    int32_t bits;
    int32_t samples;
    std::vector<uint32_t> want;  // shown samples, red first
};

void PrintTo(const ShowCase& c, std::ostream* out) { *out << c.name; }

const std::vector<ShowCase>& ShowCases() {
    static const std::vector<ShowCase> cases = {
        {"Bgr24", 24, OrderBgr, 2, {10, 20, 30, 40, 50, 60}, NoSetup, 8, 3, {30, 20, 10, 60, 50, 40}},
        {"Rgb24", 24, OrderRgb, 1, {10, 20, 30}, NoSetup, 8, 3, {10, 20, 30}},
        {"Bgr24TableNotInUse", 24, OrderBgr, 1, {10, 20, 30}, TableNotInUse, 8, 3, {30, 20, 10}},
        // 255 - v on the colors, the fourth sample as stored.
        {"Bgr32TableSparesTheFourth", 32, OrderBgr, 1, {10, 20, 30, 40}, Invert8, 8, 4, {225, 235, 245, 40}},
        // 3 -> 60, 15 -> 255, 200 -> 255.
        {"Bgr24ShortTableCapped", 24, OrderBgr, 1, {3, 15, 200}, ShortSteepTable, 8, 3, {255, 255, 60}},
        // -128, -1, 127 become 0, 127, 255.
        {"Bgr24Signed", 24, OrderBgr, 1, {0x80, 0xFF, 0x7F}, Signed, 8, 3, {255, 127, 0}},
        // Table on the stored value, then the sign bit flips: 254 -> 127 -> 255, 2 -> 1 -> 129, 128 -> 64 -> 192.
        {"Bgr24TableThenSign", 24, OrderBgr, 1, {254, 2, 128}, HalfThenSigned, 8, 3, {192, 129, 255}},
        // Red 31 -> 255, green 16 -> 128 + 4 = 132, blue 1 -> 8 + 0 = 8.
        {"Color555", 16, OrderBgr, 1, Words({(31 << 10) | (16 << 5) | 1}), NoSetup, 8, 3, {255, 132, 8}},
        // Widened first, the table after: 255 - 255, 255 - 132, 255 - 8.
        {"Color555Table", 16, OrderBgr, 1, Words({(31 << 10) | (16 << 5) | 1}), Invert8, 8, 3, {0, 123, 247}},
        {"Bgr48", 48, OrderBgr, 1, Words({1000, 2000, 3000}), NoSetup, 16, 3, {3000, 2000, 1000}},
        {"Rgb48Table", 48, OrderRgb, 1, Words({0, 1000, 65535}), Invert16, 16, 3, {65535, 64535, 0}},
        // Blue -32768 -> 0, green 0 -> 32768, red -1 -> 32767; the fourth as stored.
        {"Bgr64SignedSparesTheFourth",
         64,
         OrderBgr,
         1,
         Words({0x8000, 0x0000, 0xFFFF, 0x1234}),
         Signed,
         16,
         4,
         {32767, 32768, 0, 0x1234}},
        {"Gray8", 8, OrderGray, 3, {0, 77, 255}, NoSetup, 8, 1, {0, 77, 255}},
        {"Gray8PaletteLevels", 8, OrderGray, 4, {0, 10, 200, 5}, ReversedWithRed, 8, 1, {255, 245, 55, 76}},
        // Index 2 shows 255 - 2; index 200 has no entry and shows itself.
        {"Gray8ShortPalette", 8, OrderGray, 2, {2, 200}, FourEntries, 8, 1, {253, 200}},
        // 0 -> 1 -> 254 -> 126; 255 -> 255 -> 0 -> 128; 100 -> 101 -> 154 -> 26.
        {"Gray8TableLevelsSign", 8, OrderGray, 3, {0, 255, 100}, NextEntrySigned, 8, 1, {126, 128, 26}},
        {"Gray12Scaled",
         12,
         OrderGray,
         5,
         Words({0, 1, 2048, 4094, 4095}),
         NoSetup,
         16,
         1,
         {0, Scaled(1, 12), Scaled(2048, 12), Scaled(4094, 12), 65535}},
        // -2048 -> 0, -1 -> 2047, 2047 -> 4095 on the 12-bit scale.
        {"Gray12Signed", 12, OrderGray, 3, Words({0x800, 0xFFF, 0x7FF}), Signed, 16, 1, {0, Scaled(2047, 12), 65535}},
        {"Gray16", 16, OrderGray, 2, Words({0x1234, 0xFFFF}), NoSetup, 16, 1, {0x1234, 0xFFFF}},
        {"Gray16Signed", 16, OrderGray, 3, Words({0x8000, 0xFFFF, 0x7FFF}), Signed, 16, 1, {0, 32767, 65535}},
        // 0, 255 and 128 on 8 bits, then x 257; the bits around them are not part of the sample.
        {"Gray16LowHighBits",
         16,
         OrderGray,
         3,
         Words({0xF00F, 0x0FF0, 0x0800}),
         Bits4To11,
         16,
         1,
         {0, 255 * 257, 128 * 257}},
        // 5 -> 1023 - 5 = 1018 -> sign 506; 1023 -> 0 -> 512; both scaled from 10 bits.
        {"Gray16LowHighTableSigned",
         16,
         OrderGray,
         2,
         Words({(5 << 2) | 3, 0xF000 | (1023 << 2)}),
         Bits2To11InvertedSigned,
         16,
         1,
         {Scaled(506, 10), Scaled(512, 10)}},
    };
    return cases;
}

class DisplayRowShows : public ::testing::TestWithParam<ShowCase> {};

TEST_P(DisplayRowShows, TheWorkedOutSamplesInEitherOrder) {
    const ShowCase& c = GetParam();
    TestBitmap bitmap(c.width, 1, c.bitsPerPixel, c.order);
    std::memcpy(bitmap->imageData, c.stored.data(), c.stored.size());
    c.setup(bitmap.get());
    const Form form = FormOf(bitmap.get());
    EXPECT_EQ(form.bits, c.bits);
    EXPECT_EQ(form.samples, c.samples);
    EXPECT_EQ(form.paletteSize, 0);
    EXPECT_EQ(ShownSamples(bitmap.get(), 0, OrderRgb), c.want);
    // Blue first: the first and third samples of each color pixel trade places.
    std::vector<uint32_t> blueFirst = c.want;
    if (c.samples >= 3) {
        for (size_t at = 0; at < blueFirst.size(); at += c.samples) std::swap(blueFirst[at], blueFirst[at + 2]);
    }
    EXPECT_EQ(ShownSamples(bitmap.get(), 0, OrderBgr), blueFirst);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DisplayRowShows, ::testing::ValuesIn(ShowCases()), CaseName<ShowCase>);

// ---- Palette bitmaps --------------------------------------------------------------

TEST(DisplayRow, PaletteBitmapsGiveStoredIndicesAndTheirPalette) {
    PxPaletteEntry palette[16] = {};
    for (uint8_t i = 0; i < 16; ++i) palette[i] = PxPaletteEntry{i, static_cast<uint8_t>(10 * i), 200, 7};
    TestBitmap bitmap(3, 1, 4, OrderBgr, ViewTopLeft, palette);
    auto* bytes = static_cast<uint8_t*>(bitmap->imageData);
    bytes[0] = 0x1F;  // indices 1 and 15, then 2 and the unused low half of the byte
    bytes[1] = 0x2A;
    bitmap->flags |= FlagSignedSamples;  // has no say over indices or entries
    // Doubling table, capped at 255, on blue, green and red of each entry.
    UseTable(bitmap.get(), 256, [](uint32_t v) { return 2 * v; });

    Form form;
    PxPaletteEntry shown[256];
    std::memset(shown, 0x55, sizeof shown);
    ASSERT_EQ(
        GetBitmapDisplayRow(bitmap.get(), nullptr, 0, 0, OrderRgb, &form.bits, &form.samples, &form.paletteSize, shown),
        StatusSuccess);
    EXPECT_EQ(form.bits, 4);
    EXPECT_EQ(form.samples, 1);
    EXPECT_EQ(form.paletteSize, 16);
    for (uint8_t i = 0; i < 16; ++i) {
        EXPECT_EQ(shown[i].blue, 2 * i) << "entry " << int{i};
        EXPECT_EQ(shown[i].green, std::min(20 * i, 255)) << "entry " << int{i};
        EXPECT_EQ(shown[i].red, 255) << "entry " << int{i};
        EXPECT_EQ(shown[i].reserved, 7) << "entry " << int{i};
    }
    EXPECT_EQ(shown[16].blue, 0x55) << "only paletteSize entries are written";

    uint8_t row[3] = {0xEE, 0xEE, 0xEE};
    ASSERT_EQ(GetBitmapDisplayRow(bitmap.get(), row, 0, 2, OrderRgb, nullptr, nullptr, nullptr, nullptr),
              StatusSuccess);
    EXPECT_EQ(row[0], 0x1F);
    EXPECT_EQ(row[1], 0x2A);
    EXPECT_EQ(row[2], 0xEE);
}

TEST(DisplayRow, PaletteEntriesPastTheColorCountAreBlack) {
    const PxPaletteEntry palette[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    TestBitmap bitmap(8, 1, 1, OrderBgr, ViewTopLeft, palette);
    bitmap->colorCount = 1;
    PxPaletteEntry shown[2];
    std::memset(shown, 0x55, sizeof shown);
    int32_t size = 0;
    ASSERT_EQ(GetBitmapDisplayRow(bitmap.get(), nullptr, 0, 0, OrderBgr, nullptr, nullptr, &size, shown),
              StatusSuccess);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(std::memcmp(&shown[0], &palette[0], 4), 0);
    const PxPaletteEntry black{0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&shown[1], &black, 4), 0);
}

TEST(DisplayRow, SampleRowsLeaveThePaletteAlone) {
    TestBitmap bitmap(2, 1, 8, OrderGray);
    PxPaletteEntry shown[1];
    std::memset(shown, 0x55, sizeof shown);
    int32_t size = -1;
    ASSERT_EQ(GetBitmapDisplayRow(bitmap.get(), nullptr, 0, 0, OrderRgb, nullptr, nullptr, &size, shown),
              StatusSuccess);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(shown[0].blue, 0x55);
}

// ---- Geometry ----------------------------------------------------------------

TEST(DisplayRow, RowZeroIsTheTopRowOfABottomUpBitmap) {
    TestBitmap bitmap(1, 3, 8, OrderGray, ViewBottomLeft);
    for (int32_t stored = 0; stored < 3; ++stored) {
        static_cast<uint8_t*>(bitmap->imageData)[stored * bitmap->bytesPerLine] = static_cast<uint8_t>(10 * stored);
    }
    // Stored row 0 is the bottom of the picture.
    EXPECT_EQ(ShownSamples(bitmap.get(), 0, OrderRgb), (std::vector<uint32_t>{20}));
    EXPECT_EQ(ShownSamples(bitmap.get(), 1, OrderRgb), (std::vector<uint32_t>{10}));
    EXPECT_EQ(ShownSamples(bitmap.get(), 2, OrderRgb), (std::vector<uint32_t>{0}));
}

class DisplayRowFormat : public ::testing::TestWithParam<Format> {};

// Two bitmaps of one picture, stored top first and bottom first, show the
// same rows.
TEST_P(DisplayRowFormat, BothRowOrdersShowTheSameRows) {
    TestBitmap top(GetParam(), 5, 3, ViewTopLeft);
    TestBitmap bottom(GetParam(), 5, 3, ViewBottomLeft);
    for (int32_t y = 0; y < 3; ++y) {
        auto* a = static_cast<uint8_t*>(top->imageData) + y * top->bytesPerLine;
        auto* b = static_cast<uint8_t*>(bottom->imageData) + (2 - y) * bottom->bytesPerLine;
        for (int32_t i = 0; i < top->bytesPerLine; ++i) a[i] = b[i] = static_cast<uint8_t>(37 * (y * 64 + i) + 11);
    }
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(ShownSamples(top.get(), y, OrderRgb), ShownSamples(bottom.get(), y, OrderRgb)) << "row " << y;
    }
    EXPECT_NE(ShownSamples(top.get(), 0, OrderRgb), ShownSamples(top.get(), 2, OrderRgb)) << "rows differ";
}

INSTANTIATE_TEST_SUITE_P(AllFormats, DisplayRowFormat, ::testing::ValuesIn(AllFormats()), FormatName);

// Rows longer than the pieces the library decodes at a time come out whole.
TEST(DisplayRow, WideRowsAreShownWhole) {
    constexpr int32_t kWidth = 601;
    TestBitmap color(kWidth, 1, 24, OrderBgr);
    TestBitmap deep(kWidth, 1, 16, OrderGray);
    auto* bgr = static_cast<uint8_t*>(color->imageData);
    std::vector<uint16_t> words(kWidth);
    for (int32_t x = 0; x < kWidth; ++x) {
        bgr[3 * x] = static_cast<uint8_t>(x);
        bgr[3 * x + 1] = static_cast<uint8_t>(x / 3);
        bgr[3 * x + 2] = static_cast<uint8_t>(255 - x % 256);
        words[x] = static_cast<uint16_t>(x * 109);
    }
    std::memcpy(deep->imageData, words.data(), words.size() * 2);
    UseTable(color.get(), 256, [](uint32_t v) { return v ^ 0x0F; });
    const std::vector<uint32_t> shown = ShownSamples(color.get(), 0, OrderRgb);
    const std::vector<uint32_t> levels = ShownSamples(deep.get(), 0, OrderRgb);
    ASSERT_EQ(shown.size(), 3u * kWidth);
    ASSERT_EQ(levels.size(), size_t{kWidth});
    for (int32_t x = 0; x < kWidth; ++x) {
        EXPECT_EQ(shown[3 * x], (255 - x % 256) ^ 0x0Fu) << x;
        EXPECT_EQ(shown[3 * x + 1], ((x / 3) % 256) ^ 0x0Fu) << x;
        EXPECT_EQ(shown[3 * x + 2], (x % 256) ^ 0x0Fu) << x;
        EXPECT_EQ(levels[x], static_cast<uint32_t>(x * 109)) << x;
    }
}

// 8-bit color rows without a table are the stored bytes, copied or with red
// and blue traded in one pass: the same as the plain way through the codec,
// for 24 and 32 bits stored in either order and shown in either.
TEST(DisplayRow, DirectColorRowsMatchThePlainPath) {
    for (const int32_t bits : {24, 32}) {
        for (const uint32_t storedOrder : {OrderBgr, OrderRgb}) {
            TestBitmap bitmap(77, 2, bits, storedOrder);
            auto* bytes = static_cast<uint8_t*>(bitmap->imageData);
            for (int32_t i = 0; i < 2 * bitmap->bytesPerLine; ++i) bytes[i] = static_cast<uint8_t>(i * 29 + 3);
            for (const uint32_t shownOrder : {OrderBgr, OrderRgb}) {
                testing::SetFastPathsEnabled(true);
                const std::vector<uint32_t> fast = ShownSamples(bitmap.get(), 1, shownOrder);
                testing::SetFastPathsEnabled(false);
                const std::vector<uint32_t> plain = ShownSamples(bitmap.get(), 1, shownOrder);
                testing::SetFastPathsEnabled(!PlainPathsRequested());
                EXPECT_EQ(fast, plain) << bits << " bits, order " << storedOrder << " shown " << shownOrder;
                // The first pixel of row 1 is stored at byte bytesPerLine: its first sample shows first
                // when the orders agree, its third when they differ.
                const uint8_t first = bytes[bitmap->bytesPerLine + (storedOrder == shownOrder ? 0 : 2)];
                EXPECT_EQ(fast.front(), first);
            }
        }
    }
}

// ---- Arguments --------------------------------------------------------------------

// How a refusal case calls: for a row, for the form only, or without a record.
enum class Call { Row, Form, NullRecord };

struct RefusalCase {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t bitmapOrder;
    Setup spoil;
    Call call;
    int32_t row;
    uint32_t byteCount;
    uint32_t order;
    int32_t status;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

void HighBitPastTheWord(BitmapDescriptor* b) {
    b->lowBit = 4;
    b->highBit = 16;
}
void HighBitUnderLowBit(BitmapDescriptor* b) {
    b->lowBit = 8;
    b->highBit = 7;
}

// 4 x 2 bitmaps. A shown 24-bit or 5-5-5 row is 12 bytes (5-5-5 stores 8); 2-bit indices take 1 byte.
const std::vector<RefusalCase>& RefusalCases() {
    static const std::vector<RefusalCase> cases = {
        {"NullRecord", 24, OrderBgr, NoSetup, Call::NullRecord, 0, 32, OrderRgb, StatusNullPointer},
        {"WrongStructSize", 24, OrderBgr, [](BitmapDescriptor* b) { b->structSize = 167; }, Call::Row, 0, 32, OrderRgb,
         StatusInvalidStructSize},
        {"Gray32", 32, OrderGray, NoSetup, Call::Row, 0, 32, OrderRgb, StatusGray32NotSupported},
        {"Gray32Form", 32, OrderGray, NoSetup, Call::Form, 0, 0, OrderRgb, StatusGray32NotSupported},
        {"OrderGray", 24, OrderBgr, NoSetup, Call::Row, 0, 32, OrderGray, StatusInvalidParameter},
        {"OrderGrayForm", 24, OrderBgr, NoSetup, Call::Form, 0, 0, OrderGray, StatusInvalidParameter},
        {"RowAbove", 24, OrderBgr, NoSetup, Call::Row, -1, 32, OrderRgb, StatusInvalidParameter},
        {"RowBelow", 24, OrderBgr, NoSetup, Call::Row, 2, 32, OrderRgb, StatusInvalidParameter},
        {"ShortBuffer", 24, OrderBgr, NoSetup, Call::Row, 0, 11, OrderRgb, StatusInvalidParameter},
        {"ShortBufferFor555", 16, OrderBgr, NoSetup, Call::Row, 0, 11, OrderRgb, StatusInvalidParameter},
        {"ShortBufferForIndices", 2, OrderBgr, NoSetup, Call::Row, 0, 0, OrderRgb, StatusInvalidParameter},
        {"NoImage", 24, OrderBgr, [](BitmapDescriptor* b) { b->imageData = nullptr; }, Call::Row, 0, 32, OrderRgb,
         StatusInvalidParameter},
        {"RowsShorterThanTheWidth", 24, OrderBgr, [](BitmapDescriptor* b) { b->bytesPerLine = 11; }, Call::Row, 0, 32,
         OrderRgb, StatusInvalidParameter},
        {"PaletteBitmapWithoutPalette", 8, OrderBgr, [](BitmapDescriptor* b) { b->palette = nullptr; }, Call::Form, 0,
         0, OrderRgb, StatusInvalidParameter},
        {"HighBitPastTheWord", 16, OrderGray, HighBitPastTheWord, Call::Row, 0, 32, OrderRgb, StatusInvalidParameter},
        {"HighBitUnderLowBit", 16, OrderGray, HighBitUnderLowBit, Call::Row, 0, 32, OrderRgb, StatusInvalidParameter},
        {"UnknownPerspective", 24, OrderBgr, [](BitmapDescriptor* b) { b->viewPerspective = 2; }, Call::Row, 0, 32,
         OrderRgb, StatusInvalidParameter},
        {"UnknownDepth", 24, OrderBgr, [](BitmapDescriptor* b) { b->bitsPerPixel = 20; }, Call::Row, 0, 32, OrderRgb,
         StatusInvalidParameter},
        {"Gray24", 24, OrderBgr, [](BitmapDescriptor* b) { b->order = OrderGray; }, Call::Row, 0, 32, OrderRgb,
         StatusInvalidParameter},
    };
    return cases;
}

class DisplayRowRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DisplayRowRefuses, WithItsStatusAndWritesNothing) {
    const RefusalCase& c = GetParam();
    TestBitmap bitmap(4, 2, c.bitsPerPixel, c.bitmapOrder);
    const BitmapDescriptor kept = *bitmap;
    c.spoil(bitmap.get());
    const BitmapDescriptor spoiled = *bitmap;
    std::vector<uint8_t> buffer(32, 0xEE);
    int32_t form[3] = {-7, -7, -7};
    PxPaletteEntry palette[256];
    std::memset(palette, 0x55, sizeof palette);
    BitmapDescriptor* record = c.call == Call::NullRecord ? nullptr : bitmap.get();
    void* rowBuffer = c.call == Call::Form ? nullptr : buffer.data();
    EXPECT_EQ(
        GetBitmapDisplayRow(record, rowBuffer, c.row, c.byteCount, c.order, &form[0], &form[1], &form[2], palette),
        c.status);
    EXPECT_EQ(buffer, std::vector<uint8_t>(32, 0xEE)) << "the buffer was written";
    EXPECT_EQ(palette[0].blue, 0x55) << "the palette was written";
    EXPECT_EQ((std::vector<int32_t>(form, form + 3)), (std::vector<int32_t>{-7, -7, -7})) << "the form was answered";
    EXPECT_EQ(std::memcmp(&spoiled, &*bitmap, sizeof spoiled), 0) << "the record changed";
    *bitmap.get() = kept;  // released as allocated
}

INSTANTIATE_TEST_SUITE_P(Arguments, DisplayRowRefuses, ::testing::ValuesIn(RefusalCases()), CaseName<RefusalCase>);

TEST(DisplayRow, ExactlyARowFitsAndTheFormOutputsAreOptional) {
    TestBitmap bitmap(4, 2, 16, OrderBgr);  // 5-5-5: 12 bytes a shown row
    uint8_t row[12];
    EXPECT_EQ(GetBitmapDisplayRow(bitmap.get(), row, 1, 12, OrderRgb, nullptr, nullptr, nullptr, nullptr),
              StatusSuccess);
    EXPECT_EQ(GetBitmapDisplayRow(bitmap.get(), nullptr, 0, 0, OrderBgr, nullptr, nullptr, nullptr, nullptr),
              StatusSuccess);
    // The form query examines neither row nor byteCount.
    EXPECT_EQ(GetBitmapDisplayRow(bitmap.get(), nullptr, 99, 0, OrderRgb, nullptr, nullptr, nullptr, nullptr),
              StatusSuccess);
}

}  // namespace
}  // namespace px::test
