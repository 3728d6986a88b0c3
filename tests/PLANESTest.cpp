// Color separation and merging: planes worked out by hand for every mode,
// round trips within each mode's stated bound, plane depths and result
// formats, orientation, sizes, regions, the checks in their order,
// progress and cancelling, ownership of the new bitmaps on every failure,
// and threads.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/FastPaths.h"
#include "pxcolor_planes.h"
#include "tests/FastPathTestSupport.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// ---- Helpers -----------------------------------------------------------------

// The caller's plane records, empty to start with; whatever a call leaves in
// them is released at the end.
struct PlaneRecords {
    // A structSize of 0 marks a record as empty, so the zeroing in the constructor is what tells
    // the destructor which records a call filled. A three-plane mode leaves the fourth record at
    // zero, and it is then passed over at the end.
    BitmapDescriptor records[4];
    BitmapDescriptor* pointers[4];
    PlaneRecords() {
        std::memset(records, 0, sizeof records);
        // Each pointer refers to a record inside this same object. The calls take this pointer
        // array, while operator[] reaches the same records for the checks.
        for (int32_t k = 0; k < 4; ++k) pointers[k] = &records[k];
    }
    // A copy would hold pointers into the first object's records, and both objects would release
    // the same bitmaps when they end.
    PlaneRecords(const PlaneRecords&) = delete;
    PlaneRecords& operator=(const PlaneRecords&) = delete;
    ~PlaneRecords() {
        for (BitmapDescriptor& record : records) {
            // The size field decides, not the image pointer: a record still at zero was not filled
            // and is not handed to FreeBitmap.
            if (record.structSize == PX_BITMAP_RECORD_SIZE) FreeBitmap(&record);
        }
    }
    BitmapDescriptor& operator[](int32_t k) { return records[k]; }
};

// A record that owns what a merge fills into it.
struct ResultRecord {
    BitmapDescriptor record;
    // A merge receives this record as its output, so it starts at zero. The same zero structSize
    // tells the destructor that there is nothing to release when a merge refuses its arguments
    // before touching the record.
    ResultRecord() { std::memset(&record, 0, sizeof record); }
    ResultRecord(const ResultRecord&) = delete;
    ResultRecord& operator=(const ResultRecord&) = delete;
    ~ResultRecord() {
        if (record.structSize == PX_BITMAP_RECORD_SIZE) FreeBitmap(&record);
    }
    BitmapDescriptor* get() { return &record; }
};

// Samples in display order through the row access: one a pixel for gray
// bitmaps, three (blue, green, red) for color ones.
std::vector<uint16_t> DisplaySamples(BitmapDescriptor* bitmap) {
    // The row access applies what the bitmap says about its samples, such as a lookup table or the
    // way up, so pictures stored differently can be compared by what they show. StoredBytesOf is
    // the counterpart for comparing the storage itself.
    RowAccess* access = nullptr;
    std::vector<uint16_t> samples;
    if (OpenRowAccess(bitmap, &access, RowAccessReadOnly) != StatusSuccess) {
        // A function that returns a value cannot use the ASSERT macros, so the failure is recorded
        // and an empty list returned. Compared with a list of expected samples, the empty list
        // makes the caller's check fail too.
        ADD_FAILURE() << "OpenRowAccess failed";
        return samples;
    }
    const int32_t n = GetRowAccessSamples(access);
    const int32_t bits = GetRowAccessBits(access);
    // The buffer is sized in bytes by the access, because one sample takes one or two bytes
    // depending on the bit count read above.
    std::vector<uint8_t> row(GetRowAccessRowBytes(access));
    for (int32_t y = 0; y < bitmap->height; ++y) {
        EXPECT_EQ(ReadRow(access, row.data(), y, nullptr, nullptr), StatusSuccess);
        for (int32_t i = 0; i < bitmap->width * n; ++i) {
            // The index i counts samples, not bytes. The byte read here is right at 8 bits; at 16
            // bits the next line replaces it with the two bytes at 2 x i, so sample 3 comes from
            // bytes 6 and 7. The memcpy avoids reading a uint16_t through a byte pointer of
            // unknown alignment.
            uint16_t value = row[i];
            if (bits == 16) std::memcpy(&value, row.data() + 2 * i, 2);
            samples.push_back(value);
        }
    }
    CloseRowAccess(access);
    return samples;
}

// The stored bytes of a bitmap, row by row, padding included.
std::vector<uint8_t> StoredBytesOf(const BitmapDescriptor& bitmap) {
    // The stride includes the padding, so row y lands at rowBytes x y and two results are equal
    // only if their padding bytes are equal as well.
    const auto rowBytes = static_cast<size_t>(bitmap.bytesPerLine);
    std::vector<uint8_t> bytes(rowBytes * static_cast<size_t>(bitmap.height));
    for (int32_t y = 0; y < bitmap.height; ++y) {
        EXPECT_EQ(GetBitmapRow(&bitmap, bytes.data() + rowBytes * y, y, static_cast<uint32_t>(rowBytes)),
                  StatusSuccess);
    }
    return bytes;
}

// What a test compares of a new bitmap: its format and its stored bytes.
struct Made {
    // The format fields are kept beside the bytes because equal bytes alone would not show a wrong
    // width, order or view. Two pictures with the same storage but opposite views would otherwise
    // pass as the same.
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint32_t order;
    uint32_t viewPerspective;
    int32_t bytesPerLine;
    std::vector<uint8_t> bytes;
    // The default comparison goes member by member, and the vector compares its length first and
    // then its contents, so a new field added here takes part without further work.
    bool operator==(const Made&) const = default;
};

Made MadeOf(const BitmapDescriptor& bitmap) {
    // The values are placed by position, so their order must follow the declaration of Made.
    // Several neighbours have the same type, and a swap between width and height would compile
    // without an error.
    return Made{bitmap.width,           bitmap.height,       bitmap.bitsPerPixel,  bitmap.order,
                bitmap.viewPerspective, bitmap.bytesPerLine, StoredBytesOf(bitmap)};
}

// Pixels that differ in every sample, on the 8- or 16-bit scale.
std::vector<Pixel> MixedPixels(int32_t count, bool deep) {
    std::vector<Pixel> pixels;
    // The fixed seed gives the same pixels on each call, so a failing comparison can be repeated.
    // The generator relies on unsigned arithmetic wrapping at 2^32.
    uint32_t state = 12345;
    const auto next = [&state, deep] {
        state = state * 1103515245u + 12345u;
        // The samples come from the top 16 or top 8 bits of the state. In a generator with a
        // power-of-two modulus the low bits repeat after short periods, which would give
        // neighbouring pixels regular patterns.
        return static_cast<uint16_t>(deep ? state >> 16 : state >> 24);
    };
    for (int32_t i = 0; i < count; ++i) {
        // The draws stand in separate statements because C++ does not fix the order in which
        // function arguments are evaluated. With all four calls inside Bgr, the channels could
        // come out in a different order from one compiler to the next.
        const uint16_t blue = next();
        const uint16_t green = next();
        const uint16_t red = next();
        pixels.push_back(Bgr(blue, green, red, next()));
    }
    return pixels;
}

std::vector<Pixel> Repeat(const Pixel& pixel, size_t count) { return std::vector<Pixel>(count, pixel); }

// A color cube of 8-bit levels (every `step`), or the same levels x 257 with
// odd 16-bit values between them, as pixels of a width x height picture.
std::vector<Pixel> CubePixels(int32_t width, int32_t height, bool deep) {
    std::vector<Pixel> pixels;
    for (int32_t i = 0; i < width * height; ++i) {
        // The index is read as a three-digit number in base 18, red changing fastest. For i = 343
        // that gives red 343 % 18 = 1, green 19 % 18 = 1 and blue 343 / 324 = 1, so each channel
        // has level 15. A small picture shows only the first digits: with 12 pixels only red
        // varies.
        const int32_t r = i % 18;
        const int32_t g = (i / 18) % 18;
        const int32_t b = (i / 324) % 18;
        const auto level = [deep, i](int32_t step) {
            // Steps 0 to 17 give the levels 0, 15, 30 and so on up to 17 x 15 = 255, so both ends
            // of the range are in the cube.
            const int32_t value8 = std::min(step * 15, 255);
            // Multiplying by 257 spreads 255 exactly to 65535, and the extra 0 to 222 gives 16-bit
            // values that are not plain copies of an 8-bit level. At level 255 the sum could reach
            // 65757, so it is limited to 65535 before the cast, which would otherwise wrap it to a
            // small value.
            return static_cast<uint16_t>(deep ? std::min(value8 * 257 + (i % 7) * 37, 65535) : value8);
        };
        pixels.push_back(Bgr(level(b), level(g), level(r)));
    }
    return pixels;
}

// The tests loop over the planes by this count. Only CMYK fills the fourth record; in the other
// modes it stays as it was.
int32_t PlaneCount(int32_t mode) { return mode == PlanesModeCmyk ? 4 : 3; }

// ---- Planes worked out by hand -----------------------------------------------

struct WorkedCase {
    const char* name;
    int32_t mode;
    int32_t bitsPerPixel;  // 24 or 48
    Pixel pixel;
    // The length must be the plane count of the mode, four for CMYK and three otherwise. The test
    // checks this before it indexes the list.
    std::vector<uint16_t> planes;  // one sample per plane
};

class SeparationWorked : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(SeparationWorked, PlanesHoldTheChannels) {
    const WorkedCase& c = GetParam();
    // Two equal pixels in one row also show that the second pixel is read from the right place: a
    // wrong step between pixels or samples would make the two results differ.
    TestBitmap source(2, 1, c.bitsPerPixel, OrderBgr);
    source.SetPixels(Repeat(c.pixel, 2));
    PlaneRecords planes;
    ASSERT_EQ(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, c.mode), StatusSuccess);
    // This checks the table, not the library: a case with too few samples would otherwise be read
    // past its end in the loop below.
    ASSERT_EQ(c.planes.size(), static_cast<size_t>(PlaneCount(c.mode)));
    for (int32_t k = 0; k < PlaneCount(c.mode); ++k) {
        EXPECT_EQ(DisplaySamples(&planes[k]), std::vector<uint16_t>(2, c.planes[k])) << "plane " << k;
    }
}

// Plane order follows the mode, not the bitmap's blue, green, red order. In BGR plane 0 is blue,
// but in CMY it is the complement of red: red 3 gives 255 - 3 = 252 first and blue 1 gives 254
// last. Scaled values are cut off, not rounded to nearest, which is why 127.96 is expected as 127
// and 146.8 as 146.
INSTANTIATE_TEST_SUITE_P(
    Modes, SeparationWorked,
    ::testing::Values(WorkedCase{"Bgr", PlanesModeBgr, 24, Bgr(10, 20, 30), {10, 20, 30}},
                      // C' M' Y' = 55, 155, 205; K = 55.
                      WorkedCase{"Cmyk", PlanesModeCmyk, 24, Bgr(50, 100, 200), {0, 100, 150, 55}},
                      // Red: hue 0, saturation 100 percent, value 255.
                      WorkedCase{"HsvRed", PlanesModeHsv, 24, Bgr(0, 0, 255), {0, 255, 255}},
                      // Green: hue 120, (120 x 255 + 180) / 360 = 85.
                      WorkedCase{"HsvGreen", PlanesModeHsv, 24, Bgr(0, 255, 0), {85, 255, 255}},
                      // Red: lightness 127, saturation 100 percent.
                      WorkedCase{"HlsRed", PlanesModeHls, 24, Bgr(0, 0, 255), {0, 127, 255}},
                      WorkedCase{"Cmy", PlanesModeCmy, 24, Bgr(1, 2, 3), {252, 253, 254}},
                      // Gray 100: Y = 32769 x 100 >> 15 = 100, U = V = 0; (0 + 112) / 223 x 255
                      // = 128.07, (0 + 138) / 275 x 255 = 127.96.
                      WorkedCase{"YuvGray", PlanesModeYuv, 24, Bgr(100, 100, 100), {100, 128, 127}},
                      // White: X = (950456 x 255 + 500000) / 10^6 = 242; Y 255; Z 278 limited to 255.
                      WorkedCase{"XyzWhite", PlanesModeXyz, 24, Bgr(255, 255, 255), {242, 255, 255}},
                      // Black: L 0, a = b = 0.
                      WorkedCase{"LabBlack", PlanesModeLab, 24, Bgr(0, 0, 0), {0, 128, 128}},
                      // Blue: Y = (11400 x 255 + 50000) / 10^5 = 29; Cr = (50000 - 8131 x 255)
                      // / 10^5 = -20; Cb = 256 x 50000 / 10^5 = 128, limited to 127.
                      WorkedCase{"YcrcbBlue", PlanesModeYcrcb, 24, Bgr(255, 0, 0), {29, 108, 255}},
                      // Blue alone: magnitude 255 (255 / 443 x 255 = 146.8), both angles 0.
                      WorkedCase{"SphericalBlue", PlanesModeSpherical, 24, Bgr(255, 0, 0), {146, 0, 0}},
                      WorkedCase{"Bgr48", PlanesModeBgr, 48, Bgr(1000, 2000, 3000), {1000, 2000, 3000}},
                      // 16 bits: C' M' Y' = 62535, 63535, 64535; K = 62535.
                      WorkedCase{"Cmyk48", PlanesModeCmyk, 48, Bgr(1000, 2000, 3000), {0, 1000, 2000, 62535}},
                      // Black at 16 bits: Y 0; 28567 / 57133 x 65535 = 32768.07; 35337 / 70673 x 65535 = 32767.96.
                      WorkedCase{"Yuv48Black", PlanesModeYuv, 48, Bgr(0, 0, 0), {0, 32768, 32767}},
                      WorkedCase{"Lab48Black", PlanesModeLab, 48, Bgr(0, 0, 0), {0, 32768, 32768}},
                      // 16-bit blue: magnitude 65535 / 113509 x 65535 = 37836.97.
                      WorkedCase{"Spherical48Blue", PlanesModeSpherical, 48, Bgr(65535, 0, 0), {37836, 0, 0}}),
    CaseName<WorkedCase>);

// Merging the worked planes back gives the colors the inverse formulas give.
struct MergeCase {
    const char* name;
    int32_t mode;
    std::vector<uint16_t> planes;  // 8-bit samples, one per plane
    Pixel color;                   // blue, green, red
};

class MergeWorked : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeWorked, ColorsComeFromTheInverse) {
    const MergeCase& c = GetParam();
    std::vector<TestBitmap> bitmaps;
    // The pointers start as null, so in a three-plane mode the fourth stays null and the merge has
    // to accept that.
    BitmapDescriptor* pointers[4] = {};
    for (size_t k = 0; k < c.planes.size(); ++k) {
        bitmaps.emplace_back(2, 1, 8, OrderGray);
        bitmaps.back().SetPixels(Repeat(Gray(c.planes[k]), 2));
    }
    // The pointers are collected in a second loop because emplace_back may move the bitmaps
    // already in the vector when it grows. An address taken during the first loop could then refer
    // to a bitmap that is no longer there.
    for (size_t k = 0; k < c.planes.size(); ++k) pointers[k] = bitmaps[k].get();
    ResultRecord result;
    ASSERT_EQ(Px_ColorMergeBitmap(result.get(), pointers, PX_BITMAP_RECORD_SIZE, c.mode), StatusSuccess);
    // All planes of these cases have 8 bits, so the merged picture has three 8-bit channels.
    EXPECT_EQ(result.record.bitsPerPixel, 24);
    const std::vector<uint16_t> color{c.color.samples[0], c.color.samples[1], c.color.samples[2]};
    std::vector<uint16_t> want;
    // The three samples are repeated once per pixel, because DisplaySamples returns blue, green
    // and red for each of the two pixels in turn.
    for (int i = 0; i < 2; ++i) want.insert(want.end(), color.begin(), color.end());
    EXPECT_EQ(DisplaySamples(result.get()), want);
}

// Some of these planes are the results of the separation cases, and they show where a round trip
// loses. Gray 100 separates to 100, 128, 127 in YUV and comes back with red 98, and pure blue in
// YCrCb comes back as 254 instead of 255, since each step cuts off its fraction.
INSTANTIATE_TEST_SUITE_P(Modes, MergeWorked,
                         ::testing::Values(MergeCase{"Bgr", PlanesModeBgr, {10, 20, 30}, Bgr(10, 20, 30)},
                                           // R = 255 - 0 - 55, G = 255 - 100 - 55, B = 255 - 150 - 55.
                                           MergeCase{"Cmyk", PlanesModeCmyk, {0, 100, 150, 55}, Bgr(50, 100, 200)},
                                           // Hue (85 x 360 + 127) / 255 = 120: green.
                                           MergeCase{"Hsv", PlanesModeHsv, {85, 255, 255}, Bgr(0, 255, 0)},
                                           MergeCase{"Cmy", PlanesModeCmy, {252, 253, 254}, Bgr(1, 2, 3)},
                                           // Y 100; U = trunc(128 / 255 x 223 - 112) = -0.06 -> 0; V =
                                           // trunc(127 / 255 x 275 - 138) = -1.04 -> -1: R = 100 + floor(-37221 /
                                           // 32768) = 98, G = 100 + floor(18940 / 32768) = 100, B = 100 + floor(33 /
                                           // 32768) = 100.
                                           MergeCase{"Yuv", PlanesModeYuv, {100, 128, 127}, Bgr(100, 100, 98)},
                                           MergeCase{"Xyz", PlanesModeXyz, {0, 0, 0}, Bgr(0, 0, 0)},
                                           // Y 29, Cr = 108 - 128 = -20, Cb = 127: R = trunc((2900000 - 2804000) /
                                           // 10^5) = 0 (0.96), G = trunc((2900000 - 4370578 + 1428280) / 10^5) = 0
                                           // (-0.42), B = trunc((2900000 + 22504400) / 10^5) = 254.
                                           MergeCase{"Ycrcb", PlanesModeYcrcb, {29, 108, 255}, Bgr(254, 0, 0)}),
                         CaseName<MergeCase>);

// ---- Round trips --------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    int32_t mode;
    int32_t bitsPerPixel;  // 24 or 48
    // The limit is inclusive and applies to single samples, not to a distance between colors. It
    // is on the scale of the bitmap, so 3 at 48 bits is a far smaller change than 3 at 24 bits.
    int32_t bound;         // the largest sample change measured over the cube
};

class PlanesRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PlanesRoundTrip, SeparateThenMergeStaysWithinTheBound) {
    const RoundTripCase& c = GetParam();
    constexpr int32_t kWidth = 81;
    constexpr int32_t kHeight = 72;  // 5832 pixels: the whole 18-level cube
    TestBitmap source(kWidth, kHeight, c.bitsPerPixel, OrderBgr);
    const std::vector<Pixel> pixels = CubePixels(kWidth, kHeight, c.bitsPerPixel == 48);
    source.SetPixels(pixels);
    PlaneRecords planes;
    ASSERT_EQ(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, c.mode), StatusSuccess);
    ResultRecord result;
    // The planes go into the merge just as the separation left them, so this also checks that
    // their format is one the merge accepts. From 16-bit planes it must return 48 bits, which the
    // next check confirms before samples of the two pictures are compared.
    ASSERT_EQ(Px_ColorMergeBitmap(result.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, c.mode), StatusSuccess);
    ASSERT_EQ(result.record.bitsPerPixel, c.bitsPerPixel);
    const std::vector<uint16_t> merged = DisplaySamples(result.get());
    int32_t largest = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        for (int32_t s = 0; s < 3; ++s) {
            // Sample s of pixel i is at 3 x i + s in the merged list, in the same blue, green, red
            // order as the source pixels. Both values are int in the subtraction, so a merged
            // sample below the original gives a negative number for abs and does not wrap.
            largest = std::max(largest, std::abs(merged[3 * i + s] - static_cast<int32_t>(pixels[i].samples[s])));
        }
    }
    EXPECT_LE(largest, c.bound);
    // The measured value goes into the test report even when the test passes, so a change in the
    // conversions that stays within the bound can still be seen.
    RecordProperty("largest_change", largest);
}

// The bounds measured over the cube (and its 16-bit form with odd values):
// BGR, CMYK and CMY come back exactly; the others within the round trip of
// the engine's own space (YUV and XYZ lose most where their limits clip
// saturated colors: 24 of the 25 and all 24 at 8 bits, 5786 of 5788 and
// 6150 at 16 bits) plus the rounding of the planes' scaling (HSV 7 of 14,
// HLS 5 of 8 at 8 bits).
INSTANTIATE_TEST_SUITE_P(
    Modes, PlanesRoundTrip,
    ::testing::Values(RoundTripCase{"Bgr24", PlanesModeBgr, 24, 0}, RoundTripCase{"Cmyk24", PlanesModeCmyk, 24, 0},
                      RoundTripCase{"Hsv24", PlanesModeHsv, 24, 14}, RoundTripCase{"Hls24", PlanesModeHls, 24, 8},
                      RoundTripCase{"Cmy24", PlanesModeCmy, 24, 0}, RoundTripCase{"Yuv24", PlanesModeYuv, 24, 25},
                      RoundTripCase{"Xyz24", PlanesModeXyz, 24, 24}, RoundTripCase{"Lab24", PlanesModeLab, 24, 14},
                      RoundTripCase{"Ycrcb24", PlanesModeYcrcb, 24, 3},
                      RoundTripCase{"Spherical24", PlanesModeSpherical, 24, 17},
                      RoundTripCase{"Bgr48", PlanesModeBgr, 48, 0}, RoundTripCase{"Cmyk48", PlanesModeCmyk, 48, 0},
                      RoundTripCase{"Hsv48", PlanesModeHsv, 48, 20}, RoundTripCase{"Hls48", PlanesModeHls, 48, 12},
                      RoundTripCase{"Cmy48", PlanesModeCmy, 48, 0}, RoundTripCase{"Yuv48", PlanesModeYuv, 48, 5788},
                      RoundTripCase{"Xyz48", PlanesModeXyz, 48, 6150}, RoundTripCase{"Lab48", PlanesModeLab, 48, 39},
                      RoundTripCase{"Ycrcb48", PlanesModeYcrcb, 48, 3},
                      RoundTripCase{"Spherical48", PlanesModeSpherical, 48, 268}),
    CaseName<RoundTripCase>);

// ---- Depths, formats, sizes, orientation and regions ----------------------------

TEST(SeparationDepth, SixteenBitGrayGivesEightBitPlanesDeepColorSixteenBit) {
    TestBitmap gray(3, 2, 16, OrderGray);
    gray.SetPixels(Repeat(Gray(0x1234), 6));
    // The depth of the planes is decided by whether the source is color, not by its bits per
    // sample alone: gray at 16 bits is taken down to 8, while 48 and 64 bits keep 16.
    PlaneRecords grayPlanes;
    ASSERT_EQ(Px_ColorSeparateBitmap(gray.get(), grayPlanes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr),
              StatusSuccess);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(grayPlanes[k].bitsPerPixel, 8);
        EXPECT_EQ(grayPlanes[k].order, static_cast<uint32_t>(OrderGray));
        EXPECT_EQ(DisplaySamples(&grayPlanes[k]), std::vector<uint16_t>(6, 0x12));  // the high byte
    }
    for (const int32_t bits : {48, 64}) {
        TestBitmap color(3, 2, bits, OrderBgr);
        // The fourth sample, 4, exists only in the 64-bit bitmap and must not turn up in a plane.
        // The planes are expected to hold 1, 2 and 3, which is k + 1.
        color.SetPixels(Repeat(Bgr(1, 2, 3, 4), 6));
        PlaneRecords planes;
        ASSERT_EQ(Px_ColorSeparateBitmap(color.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr),
                  StatusSuccess);
        for (int32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(planes[k].bitsPerPixel, 16) << bits;
            EXPECT_EQ(planes[k].order, static_cast<uint32_t>(OrderGray)) << bits;
            EXPECT_EQ(DisplaySamples(&planes[k]), std::vector<uint16_t>(6, static_cast<uint16_t>(k + 1))) << bits;
        }
    }
}

// Every stored format separates into the same planes by both routes as its
// colors do from a 24-bit copy (the 16-bit formats by their high bytes).
class SeparationFormats : public ::testing::TestWithParam<Format> {};

TEST_P(SeparationFormats, PlanesMatchTheTwentyFourBitColors) {
    const Format& format = GetParam();
    constexpr int32_t kWidth = 7;
    constexpr int32_t kHeight = 3;
    TestBitmap source(format, kWidth, kHeight);
    std::vector<Pixel> pixels;
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
        // The index runs to 20, so v reaches 240, 255 - v stays at 15 or more and v / 2 + 60 ends
        // at 180. All three fit in 8 bits, and they change at different rates or in opposite
        // directions, so exchanged channels would be noticed.
        const auto v = static_cast<uint16_t>(i * 12);
        pixels.push_back(Bgr(v, static_cast<uint16_t>(255 - v), static_cast<uint16_t>(v / 2 + 60)));
    }
    if (BitsOf(source.get()) == 16) {
        for (Pixel& p : pixels) {
            // A factor of 257 puts the same byte in the high and low half: 240 becomes 61680,
            // which is 0xF0F0. Its high byte is 240 again.
            for (uint16_t& sample : p.samples) sample = static_cast<uint16_t>(sample * 257);
        }
    }
    source.SetPixels(pixels);
    // What the bitmap holds now (a palette or 5-5-5 keeps fewer colors).
    const std::vector<Pixel> held = source.Pixels();
    // A 16-bit gray source is not deep in this sense: its planes have 8 bits, so its reference
    // copy has to be a 24-bit one.
    const bool deep = format.bitsPerPixel > 32;
    TestBitmap copy(kWidth, kHeight, deep ? 48 : 24, OrderBgr);
    std::vector<Pixel> colors;
    for (const Pixel& p : held) {
        // A gray pixel has one sample, which becomes all three channels of the color copy. The
        // fourth sample is then cleared, because neither a 24-bit nor a 48-bit copy has a place
        // for it.
        Pixel c = SamplesOf(source.get()) == 1 ? Bgr(p.samples[0], p.samples[0], p.samples[0]) : p;
        c.samples[3] = 0;
        if (!deep && BitsOf(source.get()) == 16) {
            // This happens only when a source with 16-bit samples is compared through the 24-bit
            // copy, and it keeps the high byte: 0xF0F0 becomes 0xF0. The 48- and 64-bit sources
            // keep their full samples.
            for (uint16_t& sample : c.samples) sample = static_cast<uint16_t>(sample >> 8);
        }
        colors.push_back(c);
    }
    copy.SetPixels(colors);
    for (const int32_t mode : {PlanesModeHsv, PlanesModeYcrcb}) {
        PlaneRecords planes;
        PlaneRecords wanted;
        ASSERT_EQ(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, mode), StatusSuccess);
        ASSERT_EQ(Px_ColorSeparateBitmap(copy.get(), wanted.pointers, PX_BITMAP_RECORD_SIZE, mode), StatusSuccess);
        for (int32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(DisplaySamples(&planes[k]), DisplaySamples(&wanted[k])) << "mode " << mode << " plane " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Every, SeparationFormats, ::testing::ValuesIn(AllFormats()), FormatName);

TEST(SeparationGray, TheDisplayRouteShowsTheOwnLookupTable) {
    TestBitmap gray(2, 1, 8, OrderGray);
    gray.SetPixels({Gray(10), Gray(200)});
    std::vector<uint32_t> table(256);
    // The table inverts the picture, so the stored values 10 and 200 show as 245 and 55. Had the
    // separation copied the stored bytes, the plane would hold 10 and 200 and the check would
    // fail.
    for (uint32_t v = 0; v < 256; ++v) table[v] = 255 - v;
    ASSERT_EQ(SetBitmapLookupTable(gray.get(), table.data(), 256, 1), StatusSuccess);
    PlaneRecords planes;
    ASSERT_EQ(Px_ColorSeparateBitmap(gray.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr), StatusSuccess);
    EXPECT_EQ(DisplaySamples(&planes[0]), (std::vector<uint16_t>{245, 55}));
}

TEST(MergeFormats, SixteenBitGrayPlanesGiveFortyEightBitsOneEightBitPlaneTwentyFour) {
    TestBitmap a(2, 2, 16, OrderGray);
    TestBitmap b(2, 2, 16, OrderGray);
    TestBitmap c(2, 2, 16, OrderGray);
    TestBitmap eight(2, 2, 8, OrderGray);
    a.SetPixels(Repeat(Gray(0x1000), 4));
    b.SetPixels(Repeat(Gray(0x2000), 4));
    c.SetPixels(Repeat(Gray(0x3000), 4));
    eight.SetPixels(Repeat(Gray(0x40), 4));
    for (const int32_t mode : {PlanesModeBgr, PlanesModeXyz}) {
        // The fourth pointer may be null here because both modes use three planes. MergeChecks
        // covers CMYK, where a null fourth is refused.
        BitmapDescriptor* deep[4] = {a.get(), b.get(), c.get(), nullptr};
        ResultRecord wide;
        ASSERT_EQ(Px_ColorMergeBitmap(wide.get(), deep, PX_BITMAP_RECORD_SIZE, mode), StatusSuccess);
        EXPECT_EQ(wide.record.bitsPerPixel, 48) << mode;
        // One 8-bit plane among 16-bit ones is enough to bring the whole result down to 24 bits.
        // It stands in the middle, so a decision made from the first or the last plane alone would
        // be caught.
        BitmapDescriptor* mixed[4] = {a.get(), eight.get(), c.get(), nullptr};
        ResultRecord narrow;
        ASSERT_EQ(Px_ColorMergeBitmap(narrow.get(), mixed, PX_BITMAP_RECORD_SIZE, mode), StatusSuccess);
        EXPECT_EQ(narrow.record.bitsPerPixel, 24) << mode;
        // In BGR the merged samples are the plane values themselves and can be written down. XYZ
        // passes through a color conversion, so for that mode only the depth is checked.
        if (mode != PlanesModeBgr) continue;
        // The planes are the channels; 16-bit planes among 8-bit ones by their high byte.
        EXPECT_EQ(DisplaySamples(wide.get()), (std::vector<uint16_t>{0x1000, 0x2000, 0x3000, 0x1000, 0x2000, 0x3000,
                                                                     0x1000, 0x2000, 0x3000, 0x1000, 0x2000, 0x3000}));
        EXPECT_EQ(DisplaySamples(narrow.get()),
                  (std::vector<uint16_t>{0x10, 0x40, 0x30, 0x10, 0x40, 0x30, 0x10, 0x40, 0x30, 0x10, 0x40, 0x30}));
    }
}

// Planes of 3 x 2, 4 x 3 and 5 x 2 give a 3 x 2 result. Plane k's pixel in
// display row y, column x is 10 x y + x + 100 k. The display route keeps the
// bottom rows of the taller plane, the engine route its top rows: the same
// result as planes cut to those rows.
TEST(MergeSizes, DifferentPlanesMergeToTheSmallest) {
    // Plane 1 is the only taller plane, and planes 1 and 2 are both wider than the result. The
    // extra columns are dropped at the right in both routes, so only the choice of rows differs
    // between them.
    const int32_t widths[3] = {3, 4, 5};
    const int32_t heights[3] = {2, 3, 2};
    const auto planePixels = [](int32_t k, int32_t width, int32_t height, int32_t firstRow) {
        std::vector<Pixel> pixels;
        // The loop starts at firstRow, so a cut plane keeps the values of its original rows: with
        // firstRow 1, plane 1 begins at 10 x 1 + 0 + 100 = 110. The largest value used is 10 x 2 +
        // 4 + 200 = 224, which still fits in 8 bits.
        for (int32_t y = firstRow; y < firstRow + height; ++y) {
            for (int32_t x = 0; x < width; ++x) pixels.push_back(Gray(static_cast<uint16_t>(10 * y + x + 100 * k)));
        }
        return pixels;
    };
    std::vector<TestBitmap> bitmaps;
    for (int32_t k = 0; k < 3; ++k) {
        bitmaps.emplace_back(widths[k], heights[k], 8, OrderGray);
        bitmaps.back().SetPixels(planePixels(k, widths[k], heights[k], 0));
    }
    // The addresses are taken once the vector has stopped growing, since adding a bitmap may move
    // the earlier ones.
    BitmapDescriptor* planes[4] = {bitmaps[0].get(), bitmaps[1].get(), bitmaps[2].get(), nullptr};
    for (const int32_t mode : {PlanesModeBgr, PlanesModeXyz}) {
        ResultRecord result;
        ASSERT_EQ(Px_ColorMergeBitmap(result.get(), planes, PX_BITMAP_RECORD_SIZE, mode), StatusSuccess);
        EXPECT_EQ(result.record.width, 3);
        EXPECT_EQ(result.record.height, 2);
        // Plane 1 has three rows and the result two. Keeping its bottom rows means rows 1 and 2, a
        // shift of 1; keeping the top rows means rows 0 and 1, a shift of 0.
        const int32_t shift = mode == PlanesModeBgr ? 1 : 0;  // the rows of plane 1 taken
        std::vector<TestBitmap> cut;
        for (int32_t k = 0; k < 3; ++k) {
            cut.emplace_back(3, 2, 8, OrderGray);
            cut.back().SetPixels(planePixels(k, 3, 2, k == 1 ? shift : 0));
        }
        BitmapDescriptor* cutPlanes[4] = {cut[0].get(), cut[1].get(), cut[2].get(), nullptr};
        ResultRecord want;
        ASSERT_EQ(Px_ColorMergeBitmap(want.get(), cutPlanes, PX_BITMAP_RECORD_SIZE, mode), StatusSuccess);
        EXPECT_EQ(DisplaySamples(result.get()), DisplaySamples(want.get())) << mode;
        if (mode == PlanesModeBgr) {
            // The literal values guard against both merges being wrong in the same way. The first
            // pixel is 0, 110, 200: plane 1 gives its row 1, while planes 0 and 2 give their row
            // 0.
            EXPECT_EQ(DisplaySamples(result.get()), (std::vector<uint16_t>{0, 110, 200, 1, 111, 201, 2, 112, 202, 10,
                                                                           120, 210, 11, 121, 211, 12, 122, 212}));
        }
    }
}

// The display route stores its result bottom row first and reads top-first
// planes from their last stored row; the engine route keeps plane 0's view.
TEST(MergeOrientation, ThePictureKeepsItsWayUpInBothRoutes) {
    for (const uint32_t view : {static_cast<uint32_t>(ViewTopLeft), static_cast<uint32_t>(ViewBottomLeft)}) {
        TestBitmap source(3, 4, 24, OrderBgr, view);
        // With 12 pixels only red varies, rising from 0 to 165 in display order. No two rows are
        // alike, so a picture turned upside down cannot pass.
        source.SetPixels(CubePixels(3, 4, false));
        for (const int32_t mode : {PlanesModeBgr, PlanesModeCmy, PlanesModeXyz}) {
            PlaneRecords planes;
            ASSERT_EQ(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, mode),
                      StatusSuccess);
            // Separation carries the source's view over to its planes in both routes. It is only
            // in the merge that the routes part.
            EXPECT_EQ(planes[0].viewPerspective, view);
            ResultRecord result;
            ASSERT_EQ(Px_ColorMergeBitmap(result.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, mode), StatusSuccess);
            const uint32_t wantView = mode == PlanesModeXyz ? view : static_cast<uint32_t>(ViewBottomLeft);
            EXPECT_EQ(result.record.viewPerspective, wantView) << mode;
            // The samples are compared only for BGR and CMY, whose round trips are exact. XYZ
            // loses some precision, so only its view is checked here.
            if (mode != PlanesModeXyz) {
                EXPECT_EQ(DisplaySamples(result.get()), DisplaySamples(source.get())) << mode;
            }
        }
    }
}

TEST(SeparationRegion, ARegionIsIgnored) {
    TestBitmap plain(5, 4, 24, OrderBgr);
    TestBitmap limited(5, 4, 24, OrderBgr);
    plain.SetPixels(CubePixels(5, 4, false));
    limited.SetPixels(CubePixels(5, 4, false));
    // The two sources differ in this region alone, so a separation that honored it would give
    // planes that differ from those of the plain source.
    limited.SetRegion(PxRect{1, 1, 3, 2});
    for (const int32_t mode : {PlanesModeBgr, PlanesModeLab}) {
        PlaneRecords whole;
        PlaneRecords part;
        ASSERT_EQ(Px_ColorSeparateBitmap(plain.get(), whole.pointers, PX_BITMAP_RECORD_SIZE, mode), StatusSuccess);
        ASSERT_EQ(Px_ColorSeparateBitmap(limited.get(), part.pointers, PX_BITMAP_RECORD_SIZE, mode), StatusSuccess);
        for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(DisplaySamples(&part[k]), DisplaySamples(&whole[k])) << mode;
        // Both sources started with equal pixels. This check shows that the separation did not
        // alter one of them and leave the other.
        EXPECT_EQ(limited.Pixels(), plain.Pixels());
    }
}

TEST(PlanesMemory, SharedSourcesGiveSharedPlanesAndResults) {
    TestBitmap source(2, 2, 24, OrderBgr);
    source->flags |= 0x4;
    PlaneRecords planes;
    ASSERT_EQ(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr),
              StatusSuccess);
    ResultRecord result;
    ASSERT_EQ(Px_ColorMergeBitmap(result.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr), StatusSuccess);
    EXPECT_EQ(result.record.width, 2);
}

// ---- Checks ------------------------------------------------------------------------

TEST(SeparationChecks, FailInOrderAndChangeOnlyTheSignificantBits) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because none of the lambdas captures anything. Each
        // one damages a single property of an otherwise valid source.
        void (*change)(BitmapDescriptor&);
        bool nullBitmap;
        int32_t nullPlane;  // -1 none, 4 the whole array
        uint32_t structSize;
        int32_t mode;
        int32_t status;
    };
    const auto none = [](BitmapDescriptor&) {};
    // A row breaks its own condition and, up to the struct size rows, the later ones too, so the
    // status shows which check comes first. NullPlaneTwo also passes a struct size of 0 and mode
    // 10; that it returns StatusInvalidParameter and not StatusInvalidStructSize places the
    // pointer check before the size check. A row added here should keep its later arguments wrong
    // in the same way.
    const Case cases[] = {
        {"NullBitmap", none, true, 4, 0, 10, StatusFailure},
        {"NotAllocated", [](BitmapDescriptor& b) { b.flags &= ~FlagAllocated; }, false, 4, 0, 10, StatusFailure},
        {"StructSize", [](BitmapDescriptor& b) { b.structSize = 167; }, false, 4, 0, 10, StatusInvalidStructSize},
        {"Gray32",
         [](BitmapDescriptor& b) {
             b.order = OrderGray;
             b.bitsPerPixel = 32;
         },
         false, 4, 0, 10, StatusGray32NotSupported},
        {"Signed", [](BitmapDescriptor& b) { b.flags |= FlagSignedSamples; }, false, 4, 0, 10,
         StatusSignedNotSupported},
        {"NullArray", none, false, 4, 0, 10, StatusInvalidParameter},
        {"NullPlaneTwo", none, false, 2, 0, 10, StatusInvalidParameter},
        {"NullFourthInCmyk", none, false, 3, 0, PlanesModeCmyk, StatusInvalidParameter},
        {"StructSizeArgument", none, false, -1, 167, 10, StatusInvalidStructSize},
        {"ModeTen", none, false, -1, PX_BITMAP_RECORD_SIZE, 10, StatusInvalidParameter},
        {"ModeNegative", none, false, -1, PX_BITMAP_RECORD_SIZE, -1, StatusInvalidParameter},
    };
    for (const Case& c : cases) {
        // Each case gets a source of its own, so the damage done by one row cannot decide the
        // status of the next.
        TestBitmap source(2, 2, 24, OrderBgr);
        source.SetPixels(Repeat(Bgr(1, 2, 3), 4));
        c.change(*source.get());
        const std::vector<uint8_t> bytes = source.StoredBytes();
        PlaneRecords planes;
        BitmapDescriptor* pointers[4] = {planes.pointers[0], planes.pointers[1], planes.pointers[2],
                                         planes.pointers[3]};
        if (c.nullPlane >= 0 && c.nullPlane < 4) pointers[c.nullPlane] = nullptr;
        // The copy is taken after the change, so it holds the damaged header. The comparison below
        // asks only what the call itself altered.
        BitmapDescriptor before = *source.get();
        const int32_t status = Px_ColorSeparateBitmap(c.nullBitmap ? nullptr : source.get(),
                                                      c.nullPlane == 4 ? nullptr : pointers, c.structSize, c.mode);
        EXPECT_EQ(status, c.status) << c.name;
        BitmapDescriptor after = *source.get();
        // These two fields may be filled in by a call that fails later, as the next test shows, so
        // they are made equal before the headers are compared byte for byte. A change to another
        // field still fails the check.
        after.highBit = before.highBit;
        after.lowBit = before.lowBit;
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << c.name;
        EXPECT_EQ(source.StoredBytes(), bytes) << c.name;
        // A refused call must not have begun a bitmap in one of the caller's records, including
        // the fourth, which most modes do not use.
        for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(planes[k].imageData, nullptr) << c.name;
        // The damaged fields are put back before the source goes out of scope, so that its
        // clean-up finds an allocated bitmap with a valid record size and the format it was
        // created with.
        source->flags |= FlagAllocated;
        source->structSize = PX_BITMAP_RECORD_SIZE;
        source->order = OrderBgr;
        source->bitsPerPixel = 24;
    }
}

TEST(SeparationChecks, HighBitMinusOneBecomesTheTopBitWithLowBitZero) {
    TestBitmap source(2, 1, 16, OrderGray);
    source->lowBit = 5;  // not read while highBit is -1
    PlaneRecords planes;
    // Mode 10 makes the call fail, but the bit fields are settled before the mode is looked at, so
    // the change stays in the caller's header. For 16-bit samples the top bit is 15, and the 5 in
    // lowBit gives way to 0.
    ASSERT_EQ(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, 10), StatusInvalidParameter);
    EXPECT_EQ(source->highBit, 15);
    EXPECT_EQ(source->lowBit, 0);
}

TEST(SeparationChecks, PlaneRecordsSharedWithTheSourceOrEachOtherAreRefused) {
    TestBitmap source(2, 1, 24, OrderBgr);
    PlaneRecords planes;
    // Plane 1 would be written over the header of the bitmap being read, and the only reference to
    // its pixels would be lost.
    BitmapDescriptor* intoSource[4] = {planes.pointers[0], source.get(), planes.pointers[2], nullptr};
    EXPECT_EQ(Px_ColorSeparateBitmap(source.get(), intoSource, PX_BITMAP_RECORD_SIZE, PlanesModeBgr),
              StatusInvalidParameter);
    // Planes 0 and 2 share one record here. The second bitmap made would replace the first, which
    // nobody could then release.
    BitmapDescriptor* twice[4] = {planes.pointers[0], planes.pointers[1], planes.pointers[0], nullptr};
    EXPECT_EQ(Px_ColorSeparateBitmap(source.get(), twice, PX_BITMAP_RECORD_SIZE, PlanesModeBgr),
              StatusInvalidParameter);
    EXPECT_EQ(source->flags & FlagAllocated, FlagAllocated);
}

TEST(MergeChecks, FailInOrder) {
    TestBitmap a(2, 2, 8, OrderGray);
    TestBitmap b(2, 2, 8, OrderGray);
    TestBitmap c(2, 2, 8, OrderGray);
    TestBitmap d(2, 2, 8, OrderGray);
    BitmapDescriptor* planes[4] = {a.get(), b.get(), c.get(), d.get()};
    ResultRecord result;
    EXPECT_EQ(Px_ColorMergeBitmap(nullptr, planes, PX_BITMAP_RECORD_SIZE, 0), StatusInvalidParameter);
    EXPECT_EQ(Px_ColorMergeBitmap(result.get(), nullptr, PX_BITMAP_RECORD_SIZE, 0), StatusInvalidParameter);
    // The mode is wrong as well, so the status shows that the record size is checked before the
    // mode. The zero structSize below shows that the call returned before it wrote to the result
    // record.
    EXPECT_EQ(Px_ColorMergeBitmap(result.get(), planes, 167, 10), StatusInvalidStructSize);
    EXPECT_EQ(result.record.structSize, 0u);
    // The result record is an input too: its order and depth are looked at before anything is
    // merged. This refusal comes after the call has written structSize, unlike the one above.
    result.record.order = OrderGray;
    result.record.bitsPerPixel = 32;
    EXPECT_EQ(Px_ColorMergeBitmap(result.get(), planes, PX_BITMAP_RECORD_SIZE, 10), StatusGray32NotSupported);
    EXPECT_EQ(result.record.structSize, static_cast<uint32_t>(PX_BITMAP_RECORD_SIZE));
    // Clearing the record removes the 32-bit gray settings, which would make each later call stop
    // at the same check. It also takes back structSize, which the destructor reads as the sign of
    // a bitmap to release.
    std::memset(&result.record, 0, sizeof result.record);

    BitmapDescriptor* missingFourth[4] = {a.get(), b.get(), c.get(), nullptr};
    // A missing fourth plane in CMYK gives StatusFailure here, while a separation answers a
    // missing fourth record with StatusInvalidParameter. Callers who tell the statuses apart
    // depend on this difference.
    EXPECT_EQ(Px_ColorMergeBitmap(result.get(), missingFourth, PX_BITMAP_RECORD_SIZE, PlanesModeCmyk), StatusFailure);
    // From here one plane is damaged at a time and repaired before the next step, while mode 10
    // stays wrong throughout. A status that belongs to the plane shows that the planes are checked
    // before the mode.
    b->flags &= ~FlagAllocated;
    EXPECT_EQ(Px_ColorMergeBitmap(result.get(), planes, PX_BITMAP_RECORD_SIZE, 10), StatusFailure);
    b->flags |= FlagAllocated;
    c->structSize = 167;
    EXPECT_EQ(Px_ColorMergeBitmap(result.get(), planes, PX_BITMAP_RECORD_SIZE, 10), StatusInvalidStructSize);
    c->structSize = PX_BITMAP_RECORD_SIZE;
    c->flags |= FlagSignedSamples;
    EXPECT_EQ(Px_ColorMergeBitmap(result.get(), planes, PX_BITMAP_RECORD_SIZE, 10), StatusSignedNotSupported);
    c->flags &= ~FlagSignedSamples;
    // All planes are valid again, so the same call now gets as far as the mode and is refused for
    // that.
    EXPECT_EQ(Px_ColorMergeBitmap(result.get(), planes, PX_BITMAP_RECORD_SIZE, 10), StatusInvalidParameter);
    EXPECT_EQ(Px_ColorMergeBitmap(result.get(), planes, PX_BITMAP_RECORD_SIZE, -1), StatusInvalidParameter);
    BitmapDescriptor* intoPlane[4] = {a.get(), b.get(), c.get(), nullptr};
    // Plane b is also named as the result. The last check shows that its header still describes an
    // allocated bitmap, so the refusal came before the result was set up over it.
    EXPECT_EQ(Px_ColorMergeBitmap(b.get(), intoPlane, PX_BITMAP_RECORD_SIZE, PlanesModeBgr), StatusInvalidParameter);
    EXPECT_EQ(result.record.imageData, nullptr);
    EXPECT_EQ(b->flags & FlagAllocated, FlagAllocated);
}

// ---- Progress, cancelling and failures -------------------------------------------

TEST(PlanesProgress, RowsReportAsFarAsTheyHaveCome) {
    // Three rows: 100 = 3 x 33 + 1, the remainder adding up at the last row.
    TestBitmap source(2, 3, 24, OrderBgr);
    for (const int32_t mode : {PlanesModeBgr, PlanesModeYuv}) {
        // The recorder collects the reports made while it exists, so it has to be created before
        // the call and a new one is needed for each mode.
        CallbackRecorder recorder;
        PlaneRecords planes;
        ASSERT_EQ(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, mode), StatusSuccess);
        // The list begins with a 0 reported before the first row. Each row then adds 33 and
        // carries a remainder of 1; after the third row the remainders make 3, one more percent,
        // so the last step is 34 and ends at 100.
        EXPECT_EQ(recorder.percents(), (std::vector<int32_t>{0, 33, 66, 100})) << mode;
    }
    // 150 rows: no whole percent a row, so a call every time one more adds up.
    TestBitmap tall(1, 150, 24, OrderBgr);
    // The planes are declared outside the inner block because the merges below use them after the
    // first recorder has gone.
    PlaneRecords planes;
    {
        CallbackRecorder recorder;
        ASSERT_EQ(Px_ColorSeparateBitmap(tall.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr),
                  StatusSuccess);
        std::vector<int32_t> want;
        // Each of the 150 rows adds 100 to a remainder that gives one percent for every 150. Row 1
        // leaves 100 and reports nothing, row 2 makes 200 and reports 1, row 3 makes 150 and
        // reports 2. With the first 0 that comes to 101 reports, and no number is skipped.
        for (int32_t p = 0; p <= 100; ++p) want.push_back(p);
        EXPECT_EQ(recorder.percents(), want);
    }
    // This one recorder stays in place over both merges, so its count adds up. The second check
    // expects the same 101 as the first, which means the second merge added none.
    CallbackRecorder merging;
    ResultRecord display;
    ASSERT_EQ(Px_ColorMergeBitmap(display.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr), StatusSuccess);
    EXPECT_EQ(merging.percents().size(), 101u);
    ResultRecord engine;
    ASSERT_EQ(Px_ColorMergeBitmap(engine.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeXyz), StatusSuccess);
    EXPECT_EQ(merging.percents().size(), 101u);  // the engine route reports nothing
}

TEST(PlanesProgress, ACancellingCallbackStopsAndLeavesNothing) {
    TestBitmap source(2, 3, 24, OrderBgr);
    for (const int32_t mode : {PlanesModeBgr, PlanesModeLab}) {
        for (const int32_t cancelAt : {1, 3}) {
            // The value 7 is the callback's own answer and has to come back unchanged as the
            // status. Stopping at two different reports covers a cancel near the start and one
            // after some rows have been done.
            CallbackRecorder recorder(cancelAt, 7);
            PlaneRecords planes;
            EXPECT_EQ(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, mode), 7);
            for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(planes[k].imageData, nullptr);
        }
    }
    PlaneRecords planes;
    ASSERT_EQ(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr),
              StatusSuccess);
    // An answer of 0 stops the merge too and is returned as it is. The recorder is created after
    // the separation, so it can only stop the merge.
    CallbackRecorder recorder(2, 0);
    ResultRecord result;
    EXPECT_EQ(Px_ColorMergeBitmap(result.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr), 0);
    EXPECT_EQ(result.record.imageData, nullptr);
}

class PlanesFailures : public ::testing::TestWithParam<int32_t> {};

// A separation of a palette source (its palette read too) or a merge, with
// the records checked after a failure: the planes made are released and
// left empty, every access begun is ended.
int32_t SeparationScenario(int32_t mode, const std::function<void()>& arm) {
    TestBitmap source(5, 3, 4, OrderBgr);
    source.SetPixels(CubePixels(5, 3, false));
    PlaneRecords planes;
    // The count is taken after the setup and compared after the call, so it shows only accesses
    // the separation itself opened and did not close.
    const int32_t accesses = testing::OpenBitmapAccesses();
    // The failure is armed last, after the source and its pixels are ready. Armed earlier, it
    // could strike the setup instead of the call under test.
    arm();
    const int32_t status = Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, mode);
    // This is checked on success and on failure alike, since an access left open would be a leak
    // in either case. The test thread can only judge the total, so other work on bitmaps must not
    // run beside it.
    EXPECT_EQ(testing::OpenBitmapAccesses(), accesses);
    if (status != StatusSuccess) {
        for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(planes[k].imageData, nullptr);
    }
    // The status goes back to the helper that supplied arm, which judges it. The scenario itself
    // only checks that nothing was left behind.
    return status;
}

int32_t MergeScenario(int32_t mode, const std::function<void()>& arm) {
    TestBitmap source(5, 3, 24, OrderBgr);
    source.SetPixels(CubePixels(5, 3, false));
    PlaneRecords planes;
    // This separation runs before arm, so it must succeed. A failure here would mean that the
    // merge was tested with empty planes.
    EXPECT_EQ(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, mode), StatusSuccess);
    ResultRecord result;
    const int32_t accesses = testing::OpenBitmapAccesses();
    arm();
    const int32_t status = Px_ColorMergeBitmap(result.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, mode);
    EXPECT_EQ(testing::OpenBitmapAccesses(), accesses);
    if (status != StatusSuccess) {
        EXPECT_EQ(result.record.imageData, nullptr);
    }
    return status;
}

TEST_P(PlanesFailures, EveryAllocationFailureGivesNoMemoryAndLeavesNothing) {
    const int32_t mode = GetParam();
    // The helper calls the scenario with an arm function, and the lambda adds the mode. The
    // scenario builds its bitmaps anew on each call, so a failed run leaves no state for the next
    // one.
    ExpectAllocationFailures([mode](const std::function<void()>& arm) { return SeparationScenario(mode, arm); });
    ExpectAllocationFailures([mode](const std::function<void()>& arm) { return MergeScenario(mode, arm); });
}

TEST(PlanesRowFailures, RowFailuresOfTheEngineRoutePassThrough) {
    for (const int32_t mode : {PlanesModeYuv, PlanesModeSpherical}) {
        for (const auto call :
             {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
            // Both modes take the engine route, which reads and writes through the row calls named
            // above. Each kind of call is made to fail in the separation and in the merge, and the
            // scenarios check that the planes or the result are empty afterwards.
            ExpectRowFailures(call, [mode](const std::function<void()>& arm) { return SeparationScenario(mode, arm); });
            ExpectRowFailures(call, [mode](const std::function<void()>& arm) { return MergeScenario(mode, arm); });
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PlanesFailures,
                         ::testing::Values(PlanesModeBgr, PlanesModeCmyk, PlanesModeHsv, PlanesModeYuv,
                                           PlanesModeSpherical));

// ---- Mode 0 between stored rows against the plain path ---------------------------

// Separation and merging in mode 0 with the fast paths on and off: the
// same planes and results, byte for byte, padding included.
struct BothPaths {
    // The index is the bool of the loop below: 0 holds the plain path and 1 the fast path.
    std::vector<Made> planes[2];  // [fast?]
    Made result[2];
};

BothPaths SeparateAndMergeBothWays(BitmapDescriptor* source) {
    BothPaths both;
    for (const bool fast : {false, true}) {
        // The setting lasts as long as this object, so it needs a name: an unnamed temporary would
        // end at the semicolon, before the calls. The loop variable has the same name as the
        // namespace, which is allowed because a name in front of :: is not looked up among
        // variables.
        const fast::FastPaths paths(fast);
        PlaneRecords planes;
        EXPECT_EQ(Px_ColorSeparateBitmap(source, planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr), StatusSuccess);
        for (int32_t k = 0; k < 3; ++k) both.planes[fast].push_back(MadeOf(planes[k]));
        ResultRecord result;
        // The merge reads the planes made under the same setting, so each round goes through one
        // path from end to end. If only the results differ and the planes agree, the fault is in
        // the merge.
        EXPECT_EQ(Px_ColorMergeBitmap(result.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr),
                  StatusSuccess);
        both.result[fast] = MadeOf(result.record);
    }
    return both;
}

class PlanesFastPath : public ::testing::TestWithParam<Format> {};

// Odd widths around the vector lengths (16, 32 and 64 bytes), both views,
// a region on the source (ignored).
TEST_P(PlanesFastPath, ModeZeroGivesThePlainPathsBytes) {
    const Format& format = GetParam();
    // 33 is 32 + 1, 67 is 64 + 3 and 131 is 2 x 64 + 3, so each leaves pixels over after whole
    // vectors. Widths 1 and 7 are shorter than a 16-byte vector of 8-bit samples and leave all
    // their pixels to the remainder.
    for (const int32_t width : {1, 7, 33, 67, 131}) {
        for (const uint32_t view : {static_cast<uint32_t>(ViewTopLeft), static_cast<uint32_t>(ViewBottomLeft)}) {
            TestBitmap source(format, width, 3, view);
            source.SetPixels(MixedPixels(width * 3, BitsOf(source.get()) == 16));
            // Rounding up keeps this value at 1 for a picture one pixel wide, where width / 2
            // would give 0.
            source.SetRegion(PxRect{0, 1, (width + 1) / 2, 2});
            const std::vector<uint8_t> before = source.StoredBytes();
            const BothPaths both = SeparateAndMergeBothWays(source.get());
            EXPECT_EQ(both.planes[true], both.planes[false]) << "width " << width << ", view " << view;
            EXPECT_EQ(both.result[true], both.result[false]) << "width " << width << ", view " << view;
            // The source is compared with its padding, so a vector store that ran past the end of
            // a row or into the wrong bitmap would be seen here.
            EXPECT_EQ(source.StoredBytes(), before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Every, PlanesFastPath, ::testing::ValuesIn(AllFormats()), FormatName);

// Merging from planes of their own sizes, views and kinds: gray planes kept
// at their depth go between the stored rows, the others (a palette that does
// not show each value as its level, 16-bit planes of fewer significant bits,
// palette and color planes) through the display route, the same either way.
TEST(PlanesFastPath, MergingPlanesOfEveryKindGivesThePlainPathsBytes) {
    struct PlaneCase {
        const char* name;
        int32_t bitsPerPixel;
        uint32_t order;
        int32_t width;
        int32_t height;
        uint32_t view;
    };
    // The first two groups give results of 35 x 4 and 67 x 3, the smallest width and height among
    // their planes. The third mixes depths and so ends at 24 bits. The last has planes that are
    // not plain 8- or 16-bit gray at all.
    const std::vector<std::vector<PlaneCase>> cases = {
        {{"gray 8", 8, OrderGray, 35, 4, ViewTopLeft},
         {"gray 8 wider", 8, OrderGray, 41, 4, ViewBottomLeft},
         {"gray 8 taller", 8, OrderGray, 35, 6, ViewTopLeft}},
        {{"gray 16", 16, OrderGray, 67, 3, ViewBottomLeft},
         {"gray 16 taller", 16, OrderGray, 67, 5, ViewTopLeft},
         {"gray 16", 16, OrderGray, 69, 3, ViewBottomLeft}},
        {{"gray 16", 16, OrderGray, 9, 3, ViewTopLeft},
         {"gray 8", 8, OrderGray, 9, 3, ViewTopLeft},
         {"gray 16", 16, OrderGray, 9, 3, ViewTopLeft}},
        {{"palette 8", 8, OrderBgr, 9, 3, ViewTopLeft},
         {"color 24", 24, OrderBgr, 9, 3, ViewTopLeft},
         {"gray 12", 12, OrderGray, 9, 3, ViewTopLeft}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        std::vector<TestBitmap> planes;
        for (const PlaneCase& plane : cases[c]) {
            planes.emplace_back(plane.width, plane.height, plane.bitsPerPixel, plane.order, plane.view);
            // The reference is used only until the next emplace_back, which may move the bitmap it
            // refers to. The pointers for the merge are taken after the loop for the same reason.
            TestBitmap& made = planes.back();
            made.SetPixels(MixedPixels(plane.width * plane.height, BitsOf(made.get()) == 16));
        }
        BitmapDescriptor* pointers[4] = {planes[0].get(), planes[1].get(), planes[2].get(), nullptr};
        std::vector<Made> results;
        // The three variants run in order on the same planes, so changes stay from one to the
        // next: the palette entry replaced in variant 1 is still in place in variant 2.
        for (const int32_t variant : {0, 1, 2}) {
            if (variant == 1) {  // plane 0 with twelve significant bits, or a palette not showing its values
                if (planes[0]->bitsPerPixel == 16) {
                    planes[0]->lowBit = 0;
                    planes[0]->highBit = 11;
                } else if (planes[0]->bitsPerPixel == 8) {
                    // Entry 3 now shows level 7, so a stored 3 has to merge as 7. A path that
                    // copied the stored bytes would put 3 there and differ from the plain path.
                    PxPaletteEntry entry{7, 7, 7, 0};
                    ASSERT_EQ(PutBitmapColors(planes[0].get(), 3, 1, &entry), 1);
                }
            }
            if (variant == 2) {
                planes[0]->lowBit = 0;
                // Variant 2 writes the bit range out in full for 16-bit planes, 0 to 15, after
                // variant 1 had narrowed it to 0 to 11. For other depths it sets highBit to -1,
                // the value that leaves the range to the library.
                planes[0]->highBit = planes[0]->bitsPerPixel == 16 ? 15 : -1;
            }
            Made both[2];
            for (const bool fast : {false, true}) {
                const fast::FastPaths paths(fast);
                ResultRecord result;
                ASSERT_EQ(Px_ColorMergeBitmap(result.get(), pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr),
                          StatusSuccess);
                both[fast] = MadeOf(result.record);
            }
            EXPECT_EQ(both[true], both[false]) << "case " << c << ", variant " << variant;
        }
    }
}

// ---- Threads ---------------------------------------------------------------------

// Mode 0 between the stored rows: chunks of 8 rows (2001 pixels a row) over
// 1, 2 and 7 threads give the bytes of one thread and of the plain path.
TEST(PlanesThreads, ModeZeroGivesTheSameBytesAtEveryThreadCount) {
    for (const Format& format :
         {Format{"Bgr24", 24, OrderBgr}, Format{"Rgb32", 32, OrderRgb}, Format{"Bgr48", 48, OrderBgr}}) {
        // With 8 rows to a chunk, 61 rows make seven full chunks and one of 5 rows. That is more
        // chunks than the largest thread count here, and the last one is short.
        TestBitmap source(format, 2001, 61);
        source.SetPixels(MixedPixels(2001 * 61, format.bitsPerPixel > 32));
        // This is the single-thread reference for the comparisons below, so the thread count has
        // to be 1 at this point. The line at the end of the loop restores it for the next format.
        const BothPaths one = SeparateAndMergeBothWays(source.get());
        EXPECT_EQ(one.planes[true], one.planes[false]) << format.name;
        EXPECT_EQ(one.result[true], one.result[false]) << format.name;
        for (const int32_t threads : {2, 7}) {
            ASSERT_EQ(SetThreadCount(threads), StatusSuccess);
            const BothPaths many = SeparateAndMergeBothWays(source.get());
            EXPECT_EQ(many.planes[true], one.planes[true]) << format.name << ", " << threads << " threads";
            EXPECT_EQ(many.result[true], one.result[true]) << format.name << ", " << threads << " threads";
        }
        SetThreadCount(1);
    }
}

TEST(PlanesThreads, EveryThreadCountGivesTheSameBitmaps) {
    // A picture of 37 x 41 has only 1517 pixels. The low minimum allows it to be divided among the
    // threads, so that the comparison means something at this size.
    testing::SetMinChunkPixels(1);
    TestBitmap source(37, 41, 48, OrderBgr);
    source.SetPixels(CubePixels(37, 41, true));
    for (const int32_t mode : {PlanesModeCmyk, PlanesModeHls, PlanesModeLab}) {
        // The list is declared inside the mode loop, so each mode starts without a reference. The
        // first round, with one thread, fills it and the rounds with 3 and 7 threads are compared
        // with it.
        std::vector<std::vector<uint16_t>> first;
        for (const int32_t threads : {1, 3, 7}) {
            ASSERT_EQ(SetThreadCount(threads), StatusSuccess);
            PlaneRecords planes;
            ASSERT_EQ(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, mode),
                      StatusSuccess);
            ResultRecord result;
            ASSERT_EQ(Px_ColorMergeBitmap(result.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, mode), StatusSuccess);
            std::vector<std::vector<uint16_t>> all;
            // The loop goes by the plane count of the mode, so the black plane of CMYK is compared
            // too. The merged picture follows as the last entry of the list.
            for (int32_t k = 0; k < PlaneCount(mode); ++k) all.push_back(DisplaySamples(&planes[k]));
            all.push_back(DisplaySamples(result.get()));
            if (first.empty()) {
                first = all;
            } else {
                EXPECT_EQ(all, first) << "mode " << mode << ", " << threads << " threads";
            }
        }
    }
    // Both settings outlast this test, so they are put back for the tests that run after it in the
    // same process.
    SetThreadCount(1);
    testing::SetMinChunkPixels(0);
}

}  // namespace
}  // namespace px::test
