// The buffer services: the bitmap access bracket, memory kinds and record
// sizing, in-place row conversion and its buffer size, and the conversion
// of rows between the row format and CMYK, HSV, HLS and CMY samples.
#include <cstring>
#include <vector>

#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// Lays 16-bit values out as bytes in the machine's own order, so that a case holding byte vectors
// can also describe rows of words. Stored and expected rows both go through here, which keeps the
// comparisons independent of byte order.
std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> bytes(words.size() * 2);
    std::memcpy(bytes.data(), std::data(words), bytes.size());
    return bytes;
}

// ---- Bitmap access, memory kinds and sizing -----------------------------------

TEST(BitmapAccess, TokensAreNonzeroAndEveryBeginIsEnded) {
    TestBitmap bitmap(2, 2, 24, OrderBgr);
    // The counter is read without naming a bitmap, so the test compares against this starting
    // value instead of assuming it is zero.
    const int32_t before = testing::OpenBitmapAccesses();
    const uint32_t first = BeginBitmapAccess(bitmap.get());
    const uint32_t second = BeginBitmapAccess(bitmap.get());
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_EQ(testing::OpenBitmapAccesses(), before + 2);
    // The brackets are closed in reverse order, each with its own token. The count must then be
    // back at its starting value, so neither End may leave its access open.
    EXPECT_EQ(EndBitmapAccess(bitmap.get(), second), StatusSuccess);
    EXPECT_EQ(EndBitmapAccess(bitmap.get(), first), StatusSuccess);
    EXPECT_EQ(testing::OpenBitmapAccesses(), before);
}

TEST(BitmapAccess, NullBitmapAndTokenZeroAreRefused) {
    TestBitmap bitmap(1, 1, 8, OrderGray);
    EXPECT_EQ(BeginBitmapAccess(nullptr), 0u);
    // Token 1 is nonzero, so the null bitmap is what has to be refused here. The next call turns
    // this round: a real bitmap with token 0, the value a refused Begin returns.
    EXPECT_EQ(EndBitmapAccess(nullptr, 1), StatusNullPointer);
    EXPECT_EQ(EndBitmapAccess(bitmap.get(), 0), StatusInvalidParameter);
}

TEST(BitmapMemoryKinds, OrdinaryAndSharedKindsAreAcceptedOthersRefused) {
    for (const uint32_t kind : {0u, 1u, 128u}) {
        // A fresh zeroed descriptor for each kind, so nothing left by the previous allocation can
        // satisfy the checks below.
        BitmapDescriptor bitmap{};
        ASSERT_EQ(AllocateBitmap(&bitmap, PX_BITMAP_RECORD_SIZE, kind, 3, 2, 0, OrderRgb, nullptr, ViewBottomLeft,
                                 nullptr, 0),
                  StatusSuccess)
            << kind;
        // Bits 0 with order 0 is the short form of 8-bit gray.
        EXPECT_EQ(bitmap.bitsPerPixel, 8);
        EXPECT_EQ(bitmap.order, static_cast<uint32_t>(OrderGray));
        EXPECT_EQ(bitmap.viewPerspective, static_cast<uint32_t>(ViewBottomLeft));
        // 3 pixels of 8 bits are 24 bits, padded to 32 bits: 4 bytes.
        EXPECT_EQ(bitmap.bytesPerLine, 4);
        EXPECT_NE(bitmap.flags & FlagAllocated, 0u);
        // Reached even when a check above fails, because EXPECT carries on where ASSERT would
        // leave the function. Only a failed allocation skips it.
        FreeBitmap(&bitmap);
    }
    BitmapDescriptor bitmap{};
    // Kind 2 lies between accepted values, which shows that the kinds are a set and not a range.
    // The refusal is expected to allocate nothing, so there is no FreeBitmap call.
    EXPECT_EQ(AllocateBitmap(&bitmap, PX_BITMAP_RECORD_SIZE, 2, 3, 2, 24, OrderBgr, nullptr, ViewTopLeft, nullptr, 0),
              StatusInvalidParameter);
}

struct SizingCase {
    const char* name;
    int32_t width;
    int32_t bitsPerPixel;
    int32_t bytesPerLine;  // worked out by hand: bits x width, padded to 32 bits
};

class RecordSizing : public ::testing::TestWithParam<SizingCase> {};

TEST_P(RecordSizing, InitBitmapGivesThePaddedStride) {
    const SizingCase& c = GetParam();
    BitmapDescriptor record;
    // Filling the record with a nonzero pattern proves that InitBitmap writes the fields itself.
    // On a zeroed record, imageData would be null even if the call never touched it.
    std::memset(&record, 0xAB, sizeof record);
    ASSERT_EQ(InitBitmap(&record, PX_BITMAP_RECORD_SIZE, c.width, 1, c.bitsPerPixel), StatusSuccess);
    EXPECT_EQ(record.bytesPerLine, c.bytesPerLine);
    EXPECT_EQ(record.imageData, nullptr);
    EXPECT_EQ(record.flags & FlagAllocated, 0u);
}

// Width 5 at 24 bits is 120 bits, padded to 128: 16 bytes. Width 33 at 1 bit spills one pixel into
// a second 32-bit unit: 8 bytes. Width 3 at 12 bits also needs two units, and width 4 at 24 bits
// is exactly 96 bits, so its 12 bytes contain no padding.
INSTANTIATE_TEST_SUITE_P(Strides, RecordSizing,
                         ::testing::Values(SizingCase{"Bgr24Width5", 5, 24, 16}, SizingCase{"Bgr48Width5", 5, 48, 32},
                                           SizingCase{"Palette1Width33", 33, 1, 8},
                                           SizingCase{"Gray12Width3", 3, 12, 8}, SizingCase{"Bgr24Width4", 4, 24, 12}),
                         CaseName<SizingCase>);

struct BufferSizeCase {
    const char* name;
    int32_t width;
    int32_t bitsPerPixel;
    int32_t targetBits;
    // The larger of the stored and the converted row, rounded up to a multiple of 4, or 0 when the
    // depth is unknown or there is no width. For 7 pixels from 8 to 48 bits: 7 and 42 bytes, so 42
    // becomes 44.
    uint32_t bytes;
};

class ConversionBufferSize : public ::testing::TestWithParam<BufferSizeCase> {};

TEST_P(ConversionBufferSize, HoldsTheLargerRow) {
    const BufferSizeCase& c = GetParam();
    // The same width is passed for source and target, so only the two depths decide which row is
    // larger.
    EXPECT_EQ(GetConversionBufferSize(c.width, c.bitsPerPixel, c.width, c.targetBits), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConversionBufferSize,
                         ::testing::Values(BufferSizeCase{"Palette1ToGray8", 5, 1, 8, 8},  // 1 byte stored, 5 converted
                                           BufferSizeCase{"Bgr24ToGray8", 5, 24, 8, 16},   // 15 stored, 5 converted
                                           BufferSizeCase{"Gray16ToGray16", 3, 16, 16, 8},  // 6 both ways
                                           BufferSizeCase{"Gray8ToBgr48", 7, 8, 48, 44},    // 7 stored, 42 converted
                                           BufferSizeCase{"UnknownDepth", 7, 7, 8, 0},
                                           BufferSizeCase{"NoWidth", 0, 24, 8, 0}),
                         CaseName<BufferSizeCase>);

// ---- ConvertBuffer -------------------------------------------------------------

constexpr PxPaletteEntry kTwoColors[2] = {{1, 2, 3, 0}, {10, 20, 30, 0}};

// One in-place conversion. The fields pair each depth with its order, while ConvertBuffer takes
// both depths first and then both orders, so the test body rearranges them.
struct ConvertCase {
    const char* name;
    std::vector<uint8_t> stored;
    int32_t pixels;
    int32_t fromBits;
    uint32_t fromOrder;
    // 0 together with OrderRgb asks for 8-bit gray, the same short form AllocateBitmap accepts.
    int32_t toBits;
    uint32_t toOrder;
    int32_t lowBit;
    // The pair 0 and -1 selects no particular range, and the depth alone then decides which bits
    // count. A pair such as 4 and 11 picks those bits out of each stored word.
    int32_t highBit;
    // Untyped because its meaning follows the source: palette entries for indexed color, a table
    // of 32-bit values for gray.
    const void* palette;
    std::vector<uint8_t> expected;  // the converted pixels, worked out by hand
};

class ConvertBufferCases : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertBufferCases, ConvertsInPlace) {
    const ConvertCase& c = GetParam();
    // Must hold the longer of the stored and the converted row, since the copy below and the
    // conversion both work in this one buffer without a length being passed. The 0xEE filler makes
    // a converted byte that was never written show up as a mismatch, unless 0xEE was expected.
    std::vector<uint8_t> buffer(64, 0xEE);
    std::copy(c.stored.begin(), c.stored.end(), buffer.begin());
    // The mode has to agree with the source order. The refusal cases below show that a mode not
    // matching the source is answered with -13.
    const int32_t grayMode = c.fromOrder == OrderGray ? ConvertGraySource : ConvertColorSource;
    ASSERT_EQ(ConvertBuffer(buffer.data(), c.pixels, c.fromBits, c.toBits, c.fromOrder, c.toOrder, c.palette, nullptr,
                            grayMode, c.lowBit, c.highBit),
              StatusSuccess);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.expected.size()), c.expected);
}

// 8-bit gray shown through a table: each value v shows 255 - v.
const std::vector<uint32_t>& InvertingTable() {
    // Built on the first call and kept until the program ends. The cases store only the raw data()
    // pointer, so the vector must outlive every test that uses it; a plain local would leave that
    // pointer dangling.
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t v = 0; v < 256; ++v) t[v] = 255 - v;
        return t;
    }();
    return table;
}

// Deep gray shown through a table that doubles each word (capped at 65535).
const std::vector<uint32_t>& DoublingTable() {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(65536);
        // Entries above 0x7FFF hold values beyond 16 bits, for example t[0x9000] = 0x12000. The
        // cap is applied by the conversion, which has to deliver 0xFFFF and not the low word
        // 0x2000.
        for (uint32_t v = 0; v < 65536; ++v) t[v] = 2 * v;
        return t;
    }();
    return table;
}

// Cases without a worked number follow a few rules. Packed pixels start at the high bits, so 0x10
// at 4 bits is index 1, then 0. Words become bytes by keeping the high byte, so 0x00FF gives 0.
// Bytes become words by multiplying by 257, so 0x80 gives 0x8080 and 0xFF gives 0xFFFF. A fourth
// sample is dropped. A gray table is applied before widening: 10 shows 245, then 245 x 257.
INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertBufferCases,
    ::testing::Values(
        // Pixels 1, 0, 1 packed from the high bits.
        ConvertCase{"Palette1ToBgr24",
                    {0xA0},
                    3,
                    1,
                    OrderBgr,
                    24,
                    OrderBgr,
                    0,
                    -1,
                    kTwoColors,
                    {10, 20, 30, 1, 2, 3, 10, 20, 30}},
        // Luma of (b 10, g 20, r 30): (8970 + 11740 + 1140 + 500) / 1000 = 22; of (1, 2, 3): 2.
        ConvertCase{"Palette4ToGray8", {0x10}, 2, 4, OrderBgr, 0, OrderRgb, 0, -1, kTwoColors, {22, 2}},
        ConvertCase{
            "Rgb24ToBgr24", {1, 2, 3, 4, 5, 6}, 2, 24, OrderRgb, 24, OrderBgr, 0, -1, nullptr, {3, 2, 1, 6, 5, 4}},
        ConvertCase{"Bgr32ToBgr24",
                    {1, 2, 3, 99, 4, 5, 6, 99},
                    2,
                    32,
                    OrderBgr,
                    24,
                    OrderBgr,
                    0,
                    -1,
                    nullptr,
                    {1, 2, 3, 4, 5, 6}},
        ConvertCase{"Bgr24ToRgb24", {1, 2, 3}, 1, 24, OrderBgr, 24, OrderRgb, 0, -1, nullptr, {3, 2, 1}},
        // White, and pure red (bits 10 to 14).
        ConvertCase{"Color555ToBgr24",
                    Words({0x7FFF, 0x7C00}),
                    2,
                    16,
                    OrderBgr,
                    24,
                    OrderBgr,
                    0,
                    -1,
                    nullptr,
                    {255, 255, 255, 0, 0, 255}},
        ConvertCase{
            "Gray16ToBgr24", Words({0x1234}), 1, 16, OrderGray, 24, OrderBgr, 0, -1, nullptr, {0x12, 0x12, 0x12}},
        // Twelve significant bits move to the top of the word: 0xABC0.
        ConvertCase{"Gray12ToGray8", Words({0x0ABC}), 1, 12, OrderGray, 0, OrderRgb, 0, -1, nullptr, {0xAB}},
        // Bits 4 to 11 hold 0xAB: 0xAB00 once at the top.
        ConvertCase{"Gray16BitsFourToElevenToGray16", Words({0xFABF}), 1, 16, OrderGray, 16, OrderGray, 4, 11, nullptr,
                    Words({0xAB00})},
        // Red 65535: (65535 x 299 + 500) / 1000 = 19595.
        ConvertCase{"Bgr48ToGray16", Words({0, 0, 65535}), 1, 48, OrderBgr, 16, OrderGray, 0, -1, nullptr,
                    Words({19595})},
        // Green 255: (255 x 587 + 500) / 1000 = 150.
        ConvertCase{"Bgr24ToGray8", {0, 255, 0}, 1, 24, OrderBgr, 8, OrderGray, 0, -1, nullptr, {150}},
        // The 8-bit luma, widened: 150 x 257.
        ConvertCase{"Bgr24ToGray16", {0, 255, 0}, 1, 24, OrderBgr, 16, OrderGray, 0, -1, nullptr, Words({38550})},
        // Gray kept at its depth with every bit significant: the same bytes.
        ConvertCase{"Gray8ToGray8", {5, 250}, 2, 8, OrderGray, 0, OrderRgb, 0, -1, nullptr, {5, 250}},
        ConvertCase{"Gray16ToGray16", Words({0x1234, 0xFFFF}), 2, 16, OrderGray, 16, OrderGray, 0, 15, nullptr,
                    Words({0x1234, 0xFFFF})},
        ConvertCase{
            "Gray8ToGray16", {0x80, 0xFF}, 2, 8, OrderGray, 16, OrderGray, 0, -1, nullptr, Words({0x8080, 0xFFFF})},
        ConvertCase{"Bgr48ToBgr24",
                    Words({0x1234, 0xFFFF, 0x00FF}),
                    1,
                    48,
                    OrderBgr,
                    24,
                    OrderBgr,
                    0,
                    -1,
                    nullptr,
                    {0x12, 0xFF, 0x00}},
        ConvertCase{"Rgb64ToBgr48", Words({1, 2, 3, 4}), 1, 64, OrderRgb, 48, OrderBgr, 0, -1, nullptr,
                    Words({3, 2, 1})},
        ConvertCase{"Gray8ThroughTableToBgr48",
                    {10},
                    1,
                    8,
                    OrderGray,
                    48,
                    OrderBgr,
                    0,
                    -1,
                    InvertingTable().data(),
                    Words({245 * 257, 245 * 257, 245 * 257})},
        // 0x7000 doubled is 0xE000; 0x9000 doubled passes the top and is 0xFFFF.
        ConvertCase{"Gray16ThroughTableToGray16", Words({0x7000, 0x9000}), 2, 16, OrderGray, 16, OrderGray, 0, -1,
                    DoublingTable().data(), Words({0xE000, 0xFFFF})}),
    [](const ::testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

// As in ConvertCase, each depth stands beside its order. The expected status is a plain number, so
// a changed constant in the library would be noticed here.
struct RefusalCase {
    const char* name;
    void* buffer;
    int32_t pixels;
    int32_t fromBits;
    uint32_t fromOrder;
    int32_t toBits;
    uint32_t toOrder;
    const void* fromPalette;
    const void* toPalette;
    int32_t grayMode;
    int32_t status;
};

// Has static storage so that the case list can hold its address before any test runs. All cases
// share it, and the test body therefore refills it each time.
uint8_t refusalBuffer[16];

class ConvertBufferRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ConvertBufferRefusals, AnswerTheirStatusAndLeaveTheRow) {
    const RefusalCase& c = GetParam();
    std::memset(refusalBuffer, 7, sizeof refusalBuffer);
    EXPECT_EQ(ConvertBuffer(c.buffer, c.pixels, c.fromBits, c.toBits, c.fromOrder, c.toOrder, c.fromPalette,
                            c.toPalette, c.grayMode, 0, -1),
              c.status);
    // A refused call must not have started converting. Checking the whole buffer also catches a
    // status that is returned only after part of the row was overwritten.
    for (const uint8_t byte : refusalBuffer) EXPECT_EQ(byte, 7);
}

// Mode 5 goes with a gray source and 0 with a color one; GrayModeOfColor and ColorModeOfGray swap
// them and leave the rest plausible. Gray at 32 bits has a status of its own, -1364, unlike the
// other refusals. When adding a case, break one condition only, or the status no longer shows
// which check answered.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ConvertBufferRefusals,
    ::testing::Values(
        RefusalCase{"Gray32", refusalBuffer, 1, 32, OrderGray, 24, OrderBgr, nullptr, nullptr, 5, -1364},
        RefusalCase{"NullBuffer", nullptr, 1, 24, OrderBgr, 24, OrderBgr, nullptr, nullptr, 0, -13},
        RefusalCase{"NegativeCount", refusalBuffer, -1, 24, OrderBgr, 8, OrderGray, nullptr, nullptr, 0, -13},
        RefusalCase{"PaletteMissing", refusalBuffer, 1, 4, OrderBgr, 24, OrderBgr, nullptr, nullptr, 0, -13},
        RefusalCase{"TargetPalette", refusalBuffer, 1, 24, OrderBgr, 24, OrderBgr, nullptr, kTwoColors, 0, -13},
        RefusalCase{"TargetThirtyTwo", refusalBuffer, 1, 24, OrderBgr, 32, OrderBgr, nullptr, nullptr, 0, -13},
        RefusalCase{"GrayModeOfColor", refusalBuffer, 1, 24, OrderBgr, 8, OrderGray, nullptr, nullptr, 5, -13},
        RefusalCase{"ColorModeOfGray", refusalBuffer, 1, 16, OrderGray, 8, OrderGray, nullptr, nullptr, 0, -13},
        RefusalCase{"UnknownDepth", refusalBuffer, 1, 7, OrderBgr, 24, OrderBgr, nullptr, nullptr, 0, -13}),
    CaseName<RefusalCase>);

// Rows longer than one stack chunk, growing (1-bit to 48-bit, converted from
// the end) and shrinking (48-bit to 8-bit gray, from the start).
TEST(ConvertBufferLongRows, GrowingAndShrinkingRowsMatchThePixelByPixelResult) {
    // Not a multiple of 8, so the last byte of the 1-bit row is only partly used: 601 pixels take
    // 75 full bytes and one bit.
    constexpr int32_t kWidth = 601;
    // Sized for the 48-bit row, the larger of the two, because the conversion grows the row where
    // it lies.
    std::vector<uint8_t> row(kWidth * 6 + 8, 0);
    std::vector<uint8_t> indices(kWidth);
    for (int32_t x = 0; x < kWidth; ++x) {
        // Gives runs of three equal indices (0 0 0 1 1 1 and so on). The pattern repeats every 6
        // pixels, out of step with the 8 pixels of a byte, so a slip in the position of a bit or
        // chunk changes the result.
        indices[x] = static_cast<uint8_t>((x * 7 / 3) % 2);
        // The leftmost pixel is the highest bit: pixel 9 sets 0x40 in byte 1.
        if (indices[x] != 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    // Growing in place only works from the end. Pixel 0 alone writes 6 bytes, which hold the
    // indices of the first 48 pixels, so a pass from the start would destroy indices not yet read.
    ASSERT_EQ(ConvertBuffer(row.data(), kWidth, 1, 48, OrderBgr, OrderBgr, kTwoColors, nullptr, 0, 0, -1),
              StatusSuccess);
    for (int32_t x = 0; x < kWidth; ++x) {
        const PxPaletteEntry& e = kTwoColors[indices[x]];
        uint16_t words[3];
        // Copied out because the row is a byte vector; reading it through a uint16_t pointer would
        // break the aliasing rules.
        std::memcpy(words, row.data() + 6 * x, sizeof words);
        ASSERT_EQ(words[0], e.blue * 257) << x;
        ASSERT_EQ(words[1], e.green * 257) << x;
        ASSERT_EQ(words[2], e.red * 257) << x;
    }
    // Takes the 48-bit row just produced as its source, so it depends on the first conversion
    // having passed; the ASSERT checks above stop the test otherwise.
    ASSERT_EQ(ConvertBuffer(row.data(), kWidth, 48, 0, OrderBgr, OrderRgb, nullptr, nullptr, 0, 0, -1), StatusSuccess);
    for (int32_t x = 0; x < kWidth; ++x) {
        const PxPaletteEntry& e = kTwoColors[indices[x]];
        // The luma is taken from 8-bit components, so the words must be reduced first. For (10,
        // 20, 30) that gives 22350 / 1000 = 22. Taking the luma of the words gives 5615, whose
        // high byte is 21, and the test would fail.
        ASSERT_EQ(row[x], (e.red * 299 + e.green * 587 + e.blue * 114 + 500) / 1000) << x;
    }
}

// ---- ConvertColorSpaceBuffer ------------------------------------------------------

struct SpaceCase {
    const char* name;
    int32_t code;
    // Always held as 16-bit values, whatever the depth; RunForward narrows them for the 8-bit
    // codes. The order is blue, green, red.
    std::vector<uint16_t> bgr;      // one pixel, 8- or 16-bit samples
    std::vector<uint16_t> samples;  // worked out by hand from the engine's formulas
};

class ColorSpaceBufferCases : public ::testing::TestWithParam<SpaceCase> {};

// Converts one pixel from the row format at the depth of Sample and widens the result back to 16
// bits, so both depths compare against the same kind of vector. outCount must match the target
// space: 4 for CMYK, 3 for the others. The status check is an EXPECT because ASSERT cannot be used
// in a function that returns a value.
template <class Sample>
std::vector<uint16_t> RunForward(int32_t rowCode, int32_t code, const std::vector<uint16_t>& bgr, size_t outCount) {
    std::vector<Sample> in(bgr.begin(), bgr.end());
    std::vector<Sample> out(outCount, 0);
    EXPECT_EQ(ConvertColorSpaceBuffer(in.data(), out.data(), 1, rowCode, code), StatusSuccess);
    return std::vector<uint16_t>(out.begin(), out.end());
}

TEST_P(ColorSpaceBufferCases, ForwardGivesTheSamples) {
    const SpaceCase& c = GetParam();
    // Relies on the numbering of the codes: the 16-bit ones start at DisplaySpaceBgr16 and the
    // 8-bit ones lie below it. A code added out of that order would run with the wrong sample
    // size.
    const bool deep = c.code >= DisplaySpaceBgr16;
    const std::vector<uint16_t> have = deep ? RunForward<uint16_t>(DisplaySpaceBgr16, c.code, c.bgr, c.samples.size())
                                            : RunForward<uint8_t>(DisplaySpaceBgr8, c.code, c.bgr, c.samples.size());
    EXPECT_EQ(have, c.samples);
}

// Input runs blue, green, red, but the inks come out as C, M, Y, K. For Cmyk8, C' is 255 - 200 =
// 55, M' is 155 and Y' is 205; taking out the smallest leaves 0, 100, 150. HLS puts lightness
// second, and 255 / 2 is cut down to 127. The 16-bit hue is counted in hundredths of a degree, so
// 24000 is 240 degrees.
INSTANTIATE_TEST_SUITE_P(Spaces, ColorSpaceBufferCases,
                         ::testing::Values(
                             // C' M' Y' = 55, 155, 205; K = 55 moves out of each.
                             SpaceCase{"Cmyk8", DisplaySpaceCmyk8, {50, 100, 200}, {0, 100, 150, 55}},
                             SpaceCase{"Cmy8", DisplaySpaceCmy8, {1, 2, 3}, {252, 253, 254}},
                             // Red: hue 0, saturation 100 (255), value 255.
                             SpaceCase{"Hsv8Red", DisplaySpaceHsv8, {0, 0, 255}, {0, 255, 255}},
                             // Green: hue 120 -> (120 x 255 + 180) / 360 = 85.
                             SpaceCase{"Hsv8Green", DisplaySpaceHsv8, {0, 255, 0}, {85, 255, 255}},
                             // Red in HLS: hue 0, lightness 127, saturation 100.
                             SpaceCase{"Hls8Red", DisplaySpaceHls8, {0, 0, 255}, {0, 127, 255}},
                             // Blue: hue 24000 -> (24000 x 65535 + 18000) / 36000 = 43690.
                             SpaceCase{"Hsv16Blue", DisplaySpaceHsv16, {65535, 0, 0}, {43690, 65535, 65535}},
                             SpaceCase{"Cmy16", DisplaySpaceCmy16, {0, 1000, 65535}, {0, 64535, 65535}},
                             // C' M' Y' = 65535, 64535, 0 (red 0, green 1000, blue 65535); K = 0.
                             SpaceCase{"Cmyk16", DisplaySpaceCmyk16, {65535, 1000, 0}, {65535, 64535, 0, 0}}),
                         CaseName<SpaceCase>);

TEST(ColorSpaceBuffer, RowFormatCodesCopy) {
    const uint8_t in8[6] = {1, 2, 3, 4, 5, 6};
    uint8_t out8[6] = {};
    // The count is in pixels, not samples or bytes: 2 pixels cover all six bytes here, and 1 pixel
    // covers the three words below.
    ASSERT_EQ(ConvertColorSpaceBuffer(in8, out8, 2, DisplaySpaceBgr8, DisplaySpaceBgr8), StatusSuccess);
    EXPECT_EQ(std::memcmp(in8, out8, 6), 0);
    const uint16_t in16[3] = {1000, 2000, 65535};
    uint16_t out16[3] = {};
    ASSERT_EQ(ConvertColorSpaceBuffer(in16, out16, 1, DisplaySpaceBgr16, DisplaySpaceBgr16), StatusSuccess);
    EXPECT_EQ(std::memcmp(in16, out16, 6), 0);
}

TEST(ColorSpaceBuffer, HueSamplesGoBackToTheirColor) {
    // (85, 255, 255): hue (85 x 360 + 127) / 255 = 120, saturation 100, value 255: green.
    const uint8_t hsv[3] = {85, 255, 255};
    uint8_t bgr[3] = {};
    ASSERT_EQ(ConvertColorSpaceBuffer(hsv, bgr, 1, DisplaySpaceHsv8, DisplaySpaceBgr8), StatusSuccess);
    EXPECT_EQ(bgr[0], 0);
    EXPECT_EQ(bgr[1], 255);
    EXPECT_EQ(bgr[2], 0);
}

// Every gray level, and more pixels than one stack chunk, survive each
// space and back exactly at both depths.
TEST(ColorSpaceBuffer, GrayRowsComeBackExactlyFromEverySpace) {
    // Gray is used because it has no saturation, so no hue rounding can disturb it. In 8-bit CMYK,
    // level 100 gives three inks of 155, which all move into K and come back as 255 - 155 = 100.
    // Saturated colors could not promise this, since an 8-bit hue has fewer steps than the circle
    // has degrees.
    std::vector<uint8_t> gray8(256 * 3);
    std::vector<uint16_t> gray16(700 * 3);
    for (int32_t v = 0; v < 256; ++v) gray8[3 * v] = gray8[3 * v + 1] = gray8[3 * v + 2] = static_cast<uint8_t>(v);
    for (int32_t i = 0; i < 700; ++i) {
        // The step of 93 spreads the levels over the 16-bit range and varies the low bytes: pixel
        // 698 is 64914. The last pixel is set to 65535 so that full white is covered too.
        const auto v = static_cast<uint16_t>(i == 699 ? 65535 : i * 93);
        gray16[3 * i] = gray16[3 * i + 1] = gray16[3 * i + 2] = v;
    }
    const struct {
        int32_t code8;
        int32_t code16;
        int32_t samples;
    } spaces[] = {{DisplaySpaceCmyk8, DisplaySpaceCmyk16, 4},
                  {DisplaySpaceHsv8, DisplaySpaceHsv16, 3},
                  {DisplaySpaceHls8, DisplaySpaceHls16, 3},
                  {DisplaySpaceCmy8, DisplaySpaceCmy16, 3}};
    for (const auto& space : spaces) {
        // Four samples per pixel fits CMYK, the widest space. The three-sample spaces leave the
        // tail unused, which is harmless because only the converted-back row is compared.
        std::vector<uint8_t> samples8(256 * 4);
        std::vector<uint8_t> back8(256 * 3);
        ASSERT_EQ(ConvertColorSpaceBuffer(gray8.data(), samples8.data(), 256, DisplaySpaceBgr8, space.code8),
                  StatusSuccess);
        ASSERT_EQ(ConvertColorSpaceBuffer(samples8.data(), back8.data(), 256, space.code8, DisplaySpaceBgr8),
                  StatusSuccess);
        EXPECT_EQ(back8, gray8) << space.code8;
        std::vector<uint16_t> samples16(700 * 4);
        std::vector<uint16_t> back16(700 * 3);
        ASSERT_EQ(ConvertColorSpaceBuffer(gray16.data(), samples16.data(), 700, DisplaySpaceBgr16, space.code16),
                  StatusSuccess);
        ASSERT_EQ(ConvertColorSpaceBuffer(samples16.data(), back16.data(), 700, space.code16, DisplaySpaceBgr16),
                  StatusSuccess);
        EXPECT_EQ(back16, gray16) << space.code16;
    }
}

TEST(ColorSpaceBuffer, CodePairsNotListedAreRefused) {
    uint8_t a[8] = {};
    uint8_t b[8] = {};
    // The four pairs fail for different reasons: mixed depths, two color spaces with no row format
    // on either side, an unlisted target code and an unlisted source code.
    EXPECT_EQ(ConvertColorSpaceBuffer(a, b, 1, DisplaySpaceBgr8, DisplaySpaceHsv16), StatusInvalidParameter);
    EXPECT_EQ(ConvertColorSpaceBuffer(a, b, 1, DisplaySpaceHsv8, DisplaySpaceHls8), StatusInvalidParameter);
    EXPECT_EQ(ConvertColorSpaceBuffer(a, b, 1, DisplaySpaceBgr8, 5), StatusInvalidParameter);
    EXPECT_EQ(ConvertColorSpaceBuffer(a, b, 1, 1, DisplaySpaceBgr8), StatusInvalidParameter);
    // These three calls use a pair that is otherwise valid, so only the null pointer or the
    // negative count can cause the refusal. A null buffer answers StatusInvalidParameter here,
    // unlike the null bitmap in EndBitmapAccess, which answers StatusNullPointer.
    EXPECT_EQ(ConvertColorSpaceBuffer(nullptr, b, 1, DisplaySpaceBgr8, DisplaySpaceCmy8), StatusInvalidParameter);
    EXPECT_EQ(ConvertColorSpaceBuffer(a, nullptr, 1, DisplaySpaceBgr8, DisplaySpaceCmy8), StatusInvalidParameter);
    EXPECT_EQ(ConvertColorSpaceBuffer(a, b, -1, DisplaySpaceBgr8, DisplaySpaceCmy8), StatusInvalidParameter);
}

}  // namespace
}  // namespace px::test
