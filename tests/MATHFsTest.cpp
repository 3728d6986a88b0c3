// Math functions and math/logic: every table entry against the formulas
// written out here, worked values by hand, signed samples by their stored
// patterns, the fourth sample, regions, the value ranges of each operation,
// check order with nothing changed, the fast table kernels against the plain
// ones, progress and cancelling, allocation and row failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FastPathTestSupport.h"
#include "harness/Harness.h"
#include "pxcolor_arithmetic.h"

namespace px::test {
namespace {

// ---- Bitmaps ----------------------------------------------------------------------

// A gray bitmap whose pixels are `values`, `width` to a row.
TestBitmap GrayBitmap(int32_t bitsPerPixel, const std::vector<uint16_t>& values, int32_t width) {
    // The height is the value count divided by `width`, so the count has to be a multiple of
    // `width`: 256 values at 16 to a row give 16 rows, while a remainder would be lost from the
    // height but still be in the pixel list.
    TestBitmap bitmap(width, static_cast<int32_t>(values.size()) / width, bitsPerPixel, OrderGray);
    std::vector<Pixel> pixels;
    for (uint16_t v : values) pixels.push_back(Gray(v));
    bitmap.SetPixels(pixels);
    return bitmap;
}

// Takes only the first sample of each pixel, which is where a gray pixel carries its value, so the
// result can be compared directly with the vector given to GrayBitmap.
std::vector<uint16_t> GrayValues(TestBitmap& bitmap) {
    std::vector<uint16_t> values;
    for (const Pixel& p : bitmap.Pixels()) values.push_back(p.samples[0]);
    return values;
}

// Every 8-bit value, 16 to a row.
std::vector<uint16_t> AllBytes() {
    std::vector<uint16_t> values;
    // The position equals the value here. The table tests rely on that when they use the index as
    // the function's input.
    for (uint32_t v = 0; v < 256; ++v) values.push_back(static_cast<uint16_t>(v));
    return values;
}

// 0, 257, 514, ... 65535 and a few values near the ends.
std::vector<uint16_t> WordSweep() {
    std::vector<uint16_t> values;
    // The counter is wider than the samples on purpose: a 16-bit counter would wrap after 65535
    // and the loop would not end. 65535 is 255 x 257, so this adds 256 values, both ends included.
    for (uint32_t v = 0; v <= 65535; v += 257) values.push_back(static_cast<uint16_t>(v));
    // These nine bring the count to 265. The loop below then adds seven more to reach 272, which
    // is 34 full rows at the width of 8 that the word test uses.
    for (uint16_t v : {1, 2, 3, 65533, 65534, 100, 10000, 40000, 1000}) values.push_back(v);
    while (values.size() % 8 != 0) values.push_back(7);
    return values;
}

// ---- Math functions ------------------------------------------------------------------

// The function's value written from its definition: T = 2^bits - 1, the
// factor scaled for the depth, truncated, at most T.
uint32_t FunctionOracle(uint32_t function, uint32_t factor, int32_t bits, uint32_t i) {
    const bool deep = bits == 16;
    // As a double, the factor keeps its fraction in the divisions below. In integers 37 / 10000
    // would be 0 and the SquareSmall case would expect nothing but zeros.
    const double f = factor;
    const double top = deep ? 65535 : 255;
    // The number of digits matters because the result is truncated. At factor 100, x = 30 gives a
    // sine a hair under 0.5, so 1.5 x 128 comes out just below 192 and is stored as 191; a fuller
    // pi would give 192.
    const double pi = 3.1415926535;
    double v = 0;
    switch (function) {
        case 0:
            // The divisor is 256 times larger at 16 bits. A scale of exactly 1 therefore needs
            // factor 10000 at 8 bits and 2560000 at 16 bits.
            v = double(i) * i * (deep ? f / 2560000 : f / 10000);
            break;
        case 1:
            // The logarithm of 0 is minus infinity, which cannot be converted to an unsigned
            // integer, so 0 maps to 0 by rule. From 1 up the logarithm is not negative.
            v = i == 0 ? 0 : std::log(double(i)) * (deep ? f * 128 / 10 : f / 10);
            break;
        case 2:
            v = std::sqrt(double(i)) * (deep ? f : f / 16);
            break;
        default: {
            // Degrees per step of the sample. Factor 100 is one degree per step at 8 bits; the
            // extra 256 at 16 bits makes the full sample range span about the same angle at both
            // depths.
            const double c = deep ? f / 25600 : f / 100;
            const double angle = double(i) * c * pi / 180;
            // Function 3 is the sine and anything else that gets here is the cosine. Adding 1
            // moves the range from -1..1 to 0..2, and half of top + 1 stretches it to 0..256 or
            // 0..65536, so the very peak is one above the top and needs the limit below.
            v = ((function == 3 ? std::sin(angle) : std::cos(angle)) + 1) * (top + 1) / 2;
            break;
        }
    }
    // The limit is applied before the conversion, while the value is still a double: a large
    // square or logarithm is cut to the top instead of being converted first. Below the top the
    // conversion drops the fraction, so 15.97 becomes 15.
    return v >= top ? uint32_t(top) : uint32_t(v);
}

struct FunctionCase {
    const char* name;
    uint32_t function;
    uint32_t factor;
};

class MathFunctionTableTest : public ::testing::TestWithParam<FunctionCase> {};

// Runs the whole 8-bit domain through one call, each value once, so a single wrong table entry
// shows up with its own x in the message.
TEST_P(MathFunctionTableTest, EveryByteFollowsTheFormula) {
    const FunctionCase& c = GetParam();
    TestBitmap bitmap = GrayBitmap(8, AllBytes(), 16);
    ASSERT_EQ(Px_MathFunctionBitmap(bitmap.get(), c.function, c.factor), StatusSuccess);
    const std::vector<uint16_t> after = GrayValues(bitmap);
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(after[i], FunctionOracle(c.function, c.factor, 8, i)) << "x=" << i;
}

// Keeps the input beside the result, since in this sweep the position says nothing about the
// value. The same factor is used as at 8 bits, so the depth scaling of the formula is checked as
// well.
TEST_P(MathFunctionTableTest, WordSweepFollowsTheFormula) {
    const FunctionCase& c = GetParam();
    const std::vector<uint16_t> before = WordSweep();
    TestBitmap bitmap = GrayBitmap(16, before, 8);
    ASSERT_EQ(Px_MathFunctionBitmap(bitmap.get(), c.function, c.factor), StatusSuccess);
    const std::vector<uint16_t> after = GrayValues(bitmap);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i], FunctionOracle(c.function, c.factor, 16, before[i])) << "x=" << before[i];
    }
}

// The factors cover both sides of the limit at 8 bits. Logarithm 460 ends at ln 255 x 46 = 254.9,
// just below it, while 9999 passes it from x = 2 on. Square 37 ends at 240 and square root 300 is
// cut from x = 185. Sine 777 turns 7.77 degrees per step, more than five full turns, and cosine
// 141 makes almost one.
INSTANTIATE_TEST_SUITE_P(Functions, MathFunctionTableTest,
                         ::testing::Values(FunctionCase{"Square", 0, 10000}, FunctionCase{"SquareSmall", 0, 37},
                                           FunctionCase{"Logarithm", 1, 460}, FunctionCase{"LogarithmBig", 1, 9999},
                                           FunctionCase{"SquareRoot", 2, 16}, FunctionCase{"SquareRootBig", 2, 300},
                                           FunctionCase{"Sine", 3, 100}, FunctionCase{"SineFast", 3, 777},
                                           FunctionCase{"Cosine", 4, 141}),
                         CaseName<FunctionCase>);

struct WorkedCase {
    const char* name;
    uint32_t function;
    uint32_t factor;
    int32_t bits;
    uint16_t in;
    uint16_t out;
};

class MathFunctionWorkedTest : public ::testing::TestWithParam<WorkedCase> {};

// These expected values are worked out by hand and don't pass through FunctionOracle, so a mistake
// made both there and in the library would still be noticed.
TEST_P(MathFunctionWorkedTest, ValueByHand) {
    const WorkedCase& c = GetParam();
    TestBitmap bitmap = GrayBitmap(c.bits, {c.in, c.in}, 2);
    ASSERT_EQ(Px_MathFunctionBitmap(bitmap.get(), c.function, c.factor), StatusSuccess);
    EXPECT_EQ(GrayValues(bitmap), (std::vector<uint16_t>{c.out, c.out}));
}

// sqrt(100) x 16 / 16 = 10; sqrt(255) = 15.97; (sin 0 + 1) x 256 / 2 = 128;
// 15 x 15 = 225 and 16 x 16 = 256, limited; ln 255 = 5.54; cos 0 gives 256,
// limited; sin 90 degrees (x = 90 at factor 100) gives 2 x 128, limited;
// cos 180 degrees gives 0. At 16 bits: sqrt(10000) x 1 = 100, sin 0 gives
// 32768, 256 x 256 / 2560000 x 2560000 = 65536, limited.
INSTANTIATE_TEST_SUITE_P(
    Hand, MathFunctionWorkedTest,
    ::testing::Values(WorkedCase{"Root100", 2, 16, 8, 100, 10}, WorkedCase{"Root255", 2, 16, 8, 255, 15},
                      WorkedCase{"SineOfZero", 3, 100, 8, 0, 128}, WorkedCase{"Square15", 0, 10000, 8, 15, 225},
                      WorkedCase{"Square16", 0, 10000, 8, 16, 255}, WorkedCase{"Log255", 1, 10, 8, 255, 5},
                      WorkedCase{"LogOfZero", 1, 10, 8, 0, 0}, WorkedCase{"CosineOfZero", 4, 100, 8, 0, 255},
                      WorkedCase{"SineOf90", 3, 100, 8, 90, 255}, WorkedCase{"CosineOf180", 4, 100, 8, 180, 0},
                      WorkedCase{"WordRoot", 2, 1, 16, 10000, 100}, WorkedCase{"WordSineOfZero", 3, 5, 16, 0, 32768},
                      WorkedCase{"WordSquare", 0, 2560000, 16, 256, 65535}),
    CaseName<WorkedCase>);

TEST(MathFunction, SignedSamplesAreTakenFromTheLowestValueUp) {
    // Stored 0x80 is -128, the lowest value: sqrt(0) = 0 is stored as 0x80
    // again. Stored 0 is 0, 128 from the bottom: sqrt(128) = 11.3 gives 11
    // from the bottom, -117, stored 0x8B. Stored 0x7F is 127, 255 from the
    // bottom: 15 from the bottom, stored 0x8F.
    TestBitmap bitmap = GrayBitmap(8, {0x80, 0x00, 0x7F, 0x81}, 4);
    // Only the flag changes; the stored bytes stay as written. The same patterns are now read as
    // two's-complement values.
    bitmap->flags |= FlagSignedSamples;
    ASSERT_EQ(Px_MathFunctionBitmap(bitmap.get(), MathSquareRoot, 16), StatusSuccess);
    // 0x81 is 1 from the bottom: sqrt(1) = 1, stored 0x81.
    EXPECT_EQ(GrayValues(bitmap), (std::vector<uint16_t>{0x80, 0x8B, 0x8F, 0x81}));
}

TEST(MathFunction, FourthSampleAndPixelsOutsideTheRegionAreKept) {
    for (const int32_t bits : {32, 64}) {
        // A 16-bit sample is the 8-bit one times 256, so its square root is 16 times larger: 100
        // gives 10, 25600 gives 160.
        const uint16_t scale = bits == 64 ? 256 : 1;
        TestBitmap bitmap(3, 2, bits, OrderBgr);
        std::vector<Pixel> pixels;
        // The fourth sample differs from pixel to pixel, so one that was changed, or taken from a
        // neighbor, would not match.
        for (int i = 0; i < 6; ++i) pixels.push_back(Bgr(100 * scale, 64 * scale, 9 * scale, uint16_t(i + 1)));
        bitmap.SetPixels(pixels);
        // The right and bottom edges are exclusive: columns 1 and 2 of row 0 are inside, which are
        // pixels 1 and 2 of the six.
        bitmap.SetRegion({1, 0, 3, 1});
        // Factor 1 at 16 bits and factor 16 at 8 bits both make the scale 1, leaving the plain
        // square root at either depth.
        ASSERT_EQ(Px_MathFunctionBitmap(bitmap.get(), MathSquareRoot, bits == 64 ? 1 : 16), StatusSuccess);
        const std::vector<Pixel> after = bitmap.Pixels();
        for (int i = 0; i < 6; ++i) {
            const bool inside = i == 1 || i == 2;
            // 8 bits: sqrt(100) = 10, sqrt(64) = 8, sqrt(9) = 3. 16 bits: the
            // square roots of 25600, 16384 and 2304: 160, 128, 48.
            const Pixel want = !inside      ? pixels[i]
                               : bits == 32 ? Bgr(10, 8, 3, uint16_t(i + 1))
                                            : Bgr(160, 128, 48, uint16_t(i + 1));
            EXPECT_EQ(after[i], want) << bits << " bits, pixel " << i;
        }
    }
}

struct MathCheckCase {
    const char* name;
    // Changes the descriptor of a valid bitmap just before the call. A case that only has wrong
    // arguments leaves it alone.
    std::function<void(BitmapDescriptor&)> mutate;
    uint32_t function;
    uint32_t factor;
    int32_t expected;
};

class MathFunctionCheckTest : public ::testing::TestWithParam<MathCheckCase> {};

TEST_P(MathFunctionCheckTest, RefusesBeforeTouchingAnything) {
    const MathCheckCase& c = GetParam();
    TestBitmap bitmap = GrayBitmap(8, {1, 2, 3, 4}, 2);
    c.mutate(*bitmap.get());
    // Taken after the change and read again under the same changed descriptor, so the two copies
    // differ only if the call wrote something.
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    EXPECT_EQ(Px_MathFunctionBitmap(bitmap.get(), c.function, c.factor), c.expected);
    EXPECT_EQ(bitmap.StoredBytes(), stored);
    // Puts back the two fields that a case may have altered, so the bitmap is destroyed with the
    // descriptor it was built with.
    bitmap->structSize = PX_BITMAP_RECORD_SIZE;
    bitmap->bitsPerPixel = 8;
}

// The order is shown by breaking several things at once and expecting the status of the earliest
// check. The first case has a wrong size, 32-bit gray, function 9 and factor 0, and must report
// the size; the second has a right size and must report the depth. The last two break one argument
// each: 5 is the first function above the cosine.
INSTANTIATE_TEST_SUITE_P(
    Order, MathFunctionCheckTest,
    ::testing::Values(MathCheckCase{"SizeBeforeGray32",
                                    [](BitmapDescriptor& b) { b.structSize = 167, b.bitsPerPixel = 32; }, 9, 0,
                                    StatusInvalidStructSize},
                      MathCheckCase{"Gray32BeforeArguments", [](BitmapDescriptor& b) { b.bitsPerPixel = 32; }, 9, 0,
                                    StatusGray32NotSupported},
                      MathCheckCase{"FunctionAboveCosine", [](BitmapDescriptor&) {}, 5, 10, StatusInvalidParameter},
                      MathCheckCase{"FactorZero", [](BitmapDescriptor&) {}, 2, 0, StatusInvalidParameter}),
    CaseName<MathCheckCase>);

// Function 0 and factor 1 are both acceptable, so the null pointer is the only thing to refuse.
TEST(MathFunction, NullBitmap) { EXPECT_EQ(Px_MathFunctionBitmap(nullptr, 0, 1), StatusNullPointer); }

// Two bitmaps built with the same arguments go through the same function, one with the fast paths
// as they are and one with them off. Comparing the stored bytes also covers bytes that are not
// samples, such as row padding.
TEST(MathFunction, FastTableKernelsGiveThePlainBytes) {
    for (const int32_t bits : {24, 32}) {
        for (uint32_t function = 0; function <= 4; ++function) {
            TestBitmap fast = fast::CubeBitmap(bits, 51);
            TestBitmap plain = fast::CubeBitmap(bits, 51);
            ASSERT_EQ(Px_MathFunctionBitmap(fast.get(), function, 123), StatusSuccess);
            {
                // Lives only in this block, so the switch covers the plain call and not the fast
                // run of the next round.
                fast::FastPaths off(false);
                ASSERT_EQ(Px_MathFunctionBitmap(plain.get(), function, 123), StatusSuccess);
            }
            EXPECT_EQ(fast.StoredBytes(), plain.StoredBytes()) << bits << " bits, function " << function;
        }
    }
}

// The first recorder stays in its own block and is gone before the second one is made. The second
// makes the callback return -77, and that code has to come back as the result of the call itself.
TEST(MathFunction, ReportsProgressFromOneAndStopsWhenTold) {
    {
        TestBitmap bitmap = GrayBitmap(8, AllBytes(), 16);
        CallbackRecorder recorder;
        ASSERT_EQ(Px_MathFunctionBitmap(bitmap.get(), MathSquare, 100), StatusSuccess);
        ASSERT_FALSE(recorder.percents().empty());
        EXPECT_EQ(recorder.percents().front(), 1);
        EXPECT_EQ(recorder.percents().back(), 100);
    }
    TestBitmap bitmap = GrayBitmap(8, AllBytes(), 16);
    CallbackRecorder recorder(3, -77);
    EXPECT_EQ(Px_MathFunctionBitmap(bitmap.get(), MathSquare, 100), -77);
}

// `arm` is called after the bitmap is built and its region set, so the failure it prepares hits
// the library call and not the setup. The region leaves out a border on each side: columns 1 to 3
// and rows 1 to 2 of a 5 x 4 bitmap.
int32_t RunFunction(int32_t bits, const std::function<void()>& arm) {
    TestBitmap bitmap(5, 4, bits, bits == 16 ? OrderGray : OrderBgr);
    bitmap.SetRegion({1, 1, 4, 3});
    arm();
    return Px_MathFunctionBitmap(bitmap.get(), MathSine, 300);
}

// The helpers get a function and not a bitmap because each run has to start from a new one; what a
// failed run left behind cannot affect the next.
TEST(MathFunctionFailures, AllocationAndRowFailures) {
    for (const int32_t bits : {24, 16, 64}) {
        ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunFunction(bits, arm); });
        for (const auto call :
             {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
            ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunFunction(bits, arm); });
        }
    }
}

// ---- Math/logic -----------------------------------------------------------------------

struct LogicCase {
    const char* name;
    // Four hexadecimal digits, each a field of its own. From the right: the channel, the source (1
    // inverted, 2 zero, 3 top), the operation (0 to C) and the result (1 inverted, 2 zero, 3 top).
    // 0x1300 is thus an addition with its result inverted. The cases refuse 4 in the channel,
    // source and result fields and D in the operation field; bits above the four digits are
    // ignored.
    uint32_t flags;
    int32_t value;
    std::vector<uint16_t> in;
    std::vector<uint16_t> out;  // empty: refused with -13
};

class MathLogicByteTest : public ::testing::TestWithParam<LogicCase> {};

// The samples form a single row, so a case may have any number of them from one up. A refusal has
// to leave them as they were, not only return the status.
TEST_P(MathLogicByteTest, GraySamplesByHand) {
    const LogicCase& c = GetParam();
    TestBitmap bitmap = GrayBitmap(8, c.in, static_cast<int32_t>(c.in.size()));
    const int32_t status = Px_ApplyMathLogicBitmap(bitmap.get(), c.value, c.flags);
    if (c.out.empty()) {
        EXPECT_EQ(status, StatusInvalidParameter);
        EXPECT_EQ(GrayValues(bitmap), c.in);
        return;
    }
    ASSERT_EQ(status, StatusSuccess);
    EXPECT_EQ(GrayValues(bitmap), c.out);
}

// Fractions are dropped and results limited to 0..255. Multiply and DivideBy take the value as a
// percentage: 3 x 150 / 100 = 4.5 gives 4, and 101 x 100 / 200 = 50.5 gives 50. Average is (201 +
// 100) / 2 = 150. DivideValue gives 200 / 3 = 66 and the top for a sample of 0, but 0 when the
// source field selects zero. In TopSource each sample is replaced by 255 first, so 255 XOR 15 =
// 240 whatever was stored.
INSTANTIATE_TEST_SUITE_P(
    Hand, MathLogicByteTest,
    ::testing::Values(LogicCase{"AddSaturates", 0x300, 10, {0, 100, 245, 250}, {10, 110, 255, 255}},
                      LogicCase{"AddOfTheTopPlusOneRefused", 0x300, 256, {1, 2}, {}},
                      LogicCase{"AddOfMinusOneRefused", 0x300, -1, {1, 2}, {}},
                      LogicCase{"InvertedSourceAndAllOnesInverts", 0x0010, 255, {0, 1, 128, 255}, {255, 254, 127, 0}},
                      LogicCase{"ZeroResult", 0x2000, 0, {0, 9, 255, 77}, {0, 0, 0, 0}},
                      LogicCase{"TopResult", 0x3000, 0, {0, 9, 255, 77}, {255, 255, 255, 255}},
                      LogicCase{"ChannelFourRefused", 0x4, 0, {5, 6}, {}},
                      LogicCase{"SourceAboveTopRefused", 0x40, 0, {5, 6}, {}},
                      LogicCase{"OperationAboveMaximumRefused", 0xD00, 0, {5, 6}, {}},
                      LogicCase{"ResultAboveTopRefused", 0x4000, 0, {5, 6}, {}},
                      LogicCase{"And", 0x000, 0x0F, {0x35, 0xF0}, {0x05, 0x00}},
                      LogicCase{"Or", 0x100, 0x0F, {0x30, 0xF5}, {0x3F, 0xFF}},
                      LogicCase{"Xor", 0x200, 0xFF, {0x0F, 0xAA}, {0xF0, 0x55}},
                      LogicCase{"ValueMinusSample", 0x400, 300, {0, 50, 100, 255}, {255, 250, 200, 45}},
                      LogicCase{"ValueMinusSampleLimitedAtZero", 0x400, 0, {0, 50}, {0, 0}},
                      LogicCase{"Subtract", 0x500, 50, {30, 200}, {0, 150}},
                      LogicCase{"Difference", 0x600, 100, {30, 250, 100}, {70, 150, 0}},
                      LogicCase{"Multiply", 0x700, 150, {100, 3, 200}, {150, 4, 255}},
                      LogicCase{"DivideBy", 0x800, 200, {101, 255, 1}, {50, 127, 0}},
                      LogicCase{"DivideByZeroRefused", 0x800, 0, {1, 2}, {}},
                      LogicCase{"DivideValue", 0x900, 200, {0, 3, 255}, {255, 66, 0}},
                      LogicCase{"DivideValueByTheZeroSource", 0x920, 200, {0, 3}, {0, 0}},
                      LogicCase{"Average", 0xA00, 100, {201, 0}, {150, 50}},
                      LogicCase{"Minimum", 0xB00, 100, {30, 130}, {30, 100}},
                      LogicCase{"Maximum", 0xC00, 100, {30, 130}, {100, 130}},
                      LogicCase{"InvertedResult", 0x1300, 10, {100, 250}, {145, 0}},
                      LogicCase{"TopSource", 0x0230, 0x0F, {0, 100}, {240, 240}},
                      LogicCase{"ZeroSourcePlusValue", 0x0320, 7, {0, 100}, {7, 7}},
                      LogicCase{"FlagsAboveTheFieldsAreNotLookedAt", 0x10300, 1, {4}, {5}}),
    CaseName<LogicCase>);

struct RangeCase {
    // Not just a label: a name that contains "Signed" makes the test run on signed samples, so
    // renaming a case can change what it checks.
    const char* name;
    uint32_t operation;
    int32_t lowest;   // the smallest value accepted
    int32_t highest;  // the largest value accepted
};

class MathLogicRangeTest : public ::testing::TestWithParam<RangeCase> {};

// Each operation's range at 8 bits (lo 0, hi 255) and signed (lo -128, hi
// 127): the ends are accepted, one step beyond is refused with the bitmap
// unchanged.
TEST_P(MathLogicRangeTest, EndsAcceptedAndOneBeyondRefused) {
    const RangeCase& c = GetParam();
    const bool isSigned = std::string(c.name).find("Signed") != std::string::npos;
    // 64-bit values leave room for the steps beyond the ends whatever the limits of a case are.
    // With the limits listed below, the four values fit the 32-bit parameter again.
    for (const int64_t value : {int64_t{c.lowest}, int64_t{c.highest}, int64_t{c.lowest} - 1, int64_t{c.highest} + 1}) {
        // A new bitmap for each value, because an accepted value changes the samples and the next
        // comparison needs a known start.
        TestBitmap bitmap = GrayBitmap(8, {3, 200}, 2);
        if (isSigned) bitmap->flags |= FlagSignedSamples;
        const std::vector<uint8_t> stored = bitmap.StoredBytes();
        const bool inside = value >= c.lowest && value <= c.highest;
        const int32_t status = Px_ApplyMathLogicBitmap(bitmap.get(), static_cast<int32_t>(value), c.operation);
        EXPECT_EQ(status, inside ? StatusSuccess : StatusInvalidParameter) << "value " << value;
        if (!inside) {
            EXPECT_EQ(bitmap.StoredBytes(), stored) << "value " << value;
        }
    }
}

// The limits follow from the sample range. 510 is 2 x 255 and 25500 is 100 x 255, the percentage
// operations being a hundred times wider. Signed, -256 is 2 x -128, 254 is 2 x 127 and -12800 is
// 100 x -128. Signed Add goes one further than Average, to 255, the amount that lifts -128 to 127.
// DivideBy starts at 1, so its step below the range is the division by zero.
INSTANTIATE_TEST_SUITE_P(
    Values, MathLogicRangeTest,
    ::testing::Values(RangeCase{"And", 0x000, 0, 255}, RangeCase{"Subtract", 0x500, 0, 255},
                      RangeCase{"DivideValue", 0x900, 0, 255}, RangeCase{"Add", 0x300, 0, 255},
                      RangeCase{"ValueMinusSample", 0x400, 0, 510}, RangeCase{"Difference", 0x600, 0, 510},
                      RangeCase{"Average", 0xA00, 0, 510}, RangeCase{"Multiply", 0x700, 0, 25500},
                      RangeCase{"DivideBy", 0x800, 1, 25500}, RangeCase{"SignedXor", 0x200, -128, 127},
                      RangeCase{"SignedAdd", 0x300, -256, 255}, RangeCase{"SignedAverage", 0xA00, -256, 254},
                      RangeCase{"SignedMultiply", 0x700, -12800, 12700}),
    CaseName<RangeCase>);

// The signed range runs through zero, so a check of the two ends alone would let a zero divisor
// pass. The accepted low end shows that the refusal concerns zero and not negative values.
TEST(MathLogic, SignedDivideByRefusesZeroInsideItsRange) {
    TestBitmap bitmap = GrayBitmap(8, {3, 200}, 2);
    bitmap->flags |= FlagSignedSamples;
    EXPECT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), 0, 0x800), StatusInvalidParameter);
    EXPECT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), -12800, 0x800), StatusSuccess);
}

// Shares LogicCase with the unsigned tests but not the meaning of an empty `out`: here each case
// must succeed, so a refusal cannot be listed in this table.
class MathLogicSignedTest : public ::testing::TestWithParam<LogicCase> {};

// Stored two's-complement patterns in and out; the values are signed
// (0x80 = -128, 0xFF = -1, 0x7F = 127).
TEST_P(MathLogicSignedTest, StoredPatternsByHand) {
    const LogicCase& c = GetParam();
    TestBitmap bitmap = GrayBitmap(8, c.in, static_cast<int32_t>(c.in.size()));
    bitmap->flags |= FlagSignedSamples;
    ASSERT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), c.value, c.flags), StatusSuccess);
    EXPECT_EQ(GrayValues(bitmap), c.out);
}

// A zero divisor gives the largest value even when the value divided is negative, as in -128 / 0 =
// 127. In InvertedResult the maximum with -128 returns the sample itself, which leaves only the
// inversion to be seen: -1 - 5 = -6, stored 0xFA.
INSTANTIATE_TEST_SUITE_P(Hand, MathLogicSignedTest,
                         ::testing::Values(
                             // 120 + 10 = 130, limited to 127; -128 + 10 = -118 (0x8A); -1 + 10 = 9.
                             LogicCase{"AddLimitedAtTheTop", 0x300, 10, {120, 0x80, 0xFF}, {0x7F, 0x8A, 0x09}},
                             // -100 + -100 = -200, limited to -128; 5 - 100 = -95 (0xA1).
                             LogicCase{"AddOfANegativeValue", 0x300, -100, {0x9C, 5}, {0x80, 0xA1}},
                             // Inverted source -1 - x, and with all bits: -128 -> 127, 0 -> -1, 127 -> -128.
                             LogicCase{"InvertedSource", 0x0010, -1, {0x80, 0x00, 0x7F}, {0x7F, 0xFF, 0x80}},
                             // Every value a pattern of its own: x XOR -1 = -1 - x, each of the 256 values once.
                             LogicCase{"ZeroResultIsZero", 0x2000, 0, {0x80, 0x7F}, {0x00, 0x00}},
                             LogicCase{"TopResultIsTheLargestValue", 0x3000, 0, {0x80, 0x00}, {0x7F, 0x7F}},
                             // -128 / -1 = 128 does not fit: the largest value; 100 / -3 = -33 (0xDF).
                             LogicCase{"DivideValueKeptInRange", 0x900, -128, {0xFF, 0x00}, {0x7F, 0x7F}},
                             LogicCase{"DivideValueTruncatesTowardZero", 0x900, 100, {0xFD}, {0xDF}},
                             // (-3 + 0) / 2 = -1 (toward zero); |-128 - 100| = 228, limited to 127.
                             LogicCase{"Average", 0xA00, 0, {0xFD}, {0xFF}},
                             LogicCase{"Difference", 0x600, 100, {0x80}, {0x7F}},
                             // Inverted result of the sample itself: -1 - x.
                             LogicCase{"InvertedResult", 0x1C00, -128, {0x05, 0x80}, {0xFA, 0x7F}}),
                         CaseName<LogicCase>);

// In two's complement -1 - x flips each bit, so pattern p becomes 255 - p and no two patterns
// meet. AND with -1 keeps all the bits of that result.
TEST(MathLogic, SignedInversionIsOneToOne) {
    TestBitmap bitmap = GrayBitmap(8, AllBytes(), 16);
    bitmap->flags |= FlagSignedSamples;
    ASSERT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), -1, 0x0010), StatusSuccess);
    const std::vector<uint16_t> after = GrayValues(bitmap);
    for (uint32_t p = 0; p < 256; ++p) EXPECT_EQ(after[p], 255 - p) << "pattern " << p;
}

TEST(MathLogic, WordSamplesAndTwelveBitGray) {
    TestBitmap words = GrayBitmap(16, {65000, 100}, 2);
    ASSERT_EQ(Px_ApplyMathLogicBitmap(words.get(), 1000, 0x300), StatusSuccess);
    EXPECT_EQ(GrayValues(words), (std::vector<uint16_t>{65535, 1100}));
    // One above the 16-bit top. The refusal comes from the range of the depth, as 256 does at 8
    // bits.
    EXPECT_EQ(Px_ApplyMathLogicBitmap(words.get(), 65536, 0x300), StatusInvalidParameter);
    // 12-bit gray: 4096 values, the top 4095 (the row access shows 16-bit
    // samples, the 12 bits at the top).
    TestBitmap twelve = GrayBitmap(12, {4000 * 16, 16}, 2);
    // 4096 would fit a 16-bit sample, so this refusal shows that the limit comes from the 12 bits
    // of the format and not from the 16-bit samples of the row access.
    EXPECT_EQ(Px_ApplyMathLogicBitmap(twelve.get(), 4096, 0x300), StatusInvalidParameter);
    // The samples are 4000 and 1. Both sums, 8095 and 4096, are limited to 4095 and then inverted
    // to 0; a top of 65535 would leave other values.
    ASSERT_EQ(Px_ApplyMathLogicBitmap(twelve.get(), 4095, 0x1300), StatusSuccess);  // 4095 - min(x + 4095, 4095)
    EXPECT_EQ(GrayValues(twelve), (std::vector<uint16_t>{0, 0}));
}

TEST(MathLogic, OneChannelOfColor) {
    TestBitmap bitmap(2, 1, 24, OrderBgr);
    bitmap.SetPixels({Bgr(10, 20, 30), Bgr(200, 210, 220)});
    // The channel goes into the lowest digit of the flags. Red is the last argument of Bgr: 30 +
    // 50 = 80, and 220 + 50 is limited to 255, while blue and green stay.
    ASSERT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), 50, 0x300 | MathLogicRed), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(10, 20, 80), Bgr(200, 210, 255)}));
    // Works on the output of the call before it, so red must still show 80 and 255 while blue goes
    // from 10 to 5 and from 200 to 195.
    ASSERT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), 5, 0x500 | MathLogicBlue), StatusSuccess);
    EXPECT_EQ(bitmap.Pixels(), (std::vector<Pixel>{Bgr(5, 20, 80), Bgr(195, 210, 255)}));
}

TEST(MathLogic, PaletteIsMapped) {
    const PxPaletteEntry palette[2] = {{10, 20, 30, 0}, {250, 128, 0, 0}};
    TestBitmap bitmap(4, 1, 1, OrderBgr, ViewTopLeft, palette);
    // The pixels of a 1-bit bitmap are indices into the palette. They are kept for comparison at
    // the end, since only the colors may change.
    const std::vector<uint8_t> indices = bitmap.StoredBytes();
    // AND with 0 clears the colors, so the second call starts from 0 and not from the colors given
    // above; its inversion then gives 255 throughout.
    ASSERT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), 0, 0x0010), StatusSuccess);  // (255 - x) AND 0
    EXPECT_EQ(bitmap->palette[0].blue, 0);
    ASSERT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), 255, 0x0010), StatusSuccess);  // (255 - 0) AND 255
    EXPECT_EQ(bitmap->palette[0].blue, 255);
    EXPECT_EQ(bitmap->palette[1].red, 255);
    EXPECT_EQ(bitmap.StoredBytes(), indices);
}

// Starts with a wrong size, a wrong depth and a refused channel together, then repairs one at a
// time. Each repair uncovers the status of the next check: size, depth, arguments.
TEST(MathLogic, ChecksInOrder) {
    EXPECT_EQ(Px_ApplyMathLogicBitmap(nullptr, 0, 0), StatusNullPointer);
    TestBitmap bitmap = GrayBitmap(8, {1, 2}, 2);
    bitmap->structSize = 167;
    bitmap->bitsPerPixel = 32;
    EXPECT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), 0, 0x4), StatusInvalidStructSize);
    bitmap->structSize = PX_BITMAP_RECORD_SIZE;
    EXPECT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), 0, 0x4), StatusGray32NotSupported);
    bitmap->bitsPerPixel = 8;
    // A refused field on signed samples: prepared and restored, nothing changed.
    bitmap->flags |= FlagSignedSamples;
    const std::vector<uint8_t> stored = bitmap.StoredBytes();
    EXPECT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), 0, 0x4), StatusInvalidParameter);
    EXPECT_EQ(bitmap.StoredBytes(), stored);
}

TEST(MathLogic, ProgressAndCancelling) {
    {
        TestBitmap bitmap(8, 8, 24, OrderBgr);
        CallbackRecorder recorder;
        ASSERT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), 3, 0x300), StatusSuccess);
        ASSERT_FALSE(recorder.percents().empty());
        EXPECT_EQ(recorder.percents().back(), 100);
    }
    // The callback's own code, -5, has to come back as the status, in the same way as for the math
    // functions.
    TestBitmap bitmap(8, 8, 24, OrderBgr);
    CallbackRecorder recorder(2, -5);
    EXPECT_EQ(Px_ApplyMathLogicBitmap(bitmap.get(), 3, 0x300), -5);
}

// 0x1600 is Difference with an inverted result, so the value passes through two steps. The region
// starts at the left edge and leaves out the last column and the first and last rows. As in
// RunFunction, `arm` comes after the setup so that only the library call can fail.
int32_t RunLogic(int32_t bits, bool isSigned, const std::function<void()>& arm) {
    TestBitmap bitmap(5, 4, bits, bits == 16 ? OrderGray : OrderBgr);
    if (isSigned) bitmap->flags |= FlagSignedSamples;
    bitmap.SetRegion({0, 1, 4, 3});
    arm();
    return Px_ApplyMathLogicBitmap(bitmap.get(), 7, 0x1600);
}

// Signed samples are run as well because they are prepared before the work and restored after it,
// which adds points where a failure can strike. Three depths, each unsigned and signed, make six
// setups, and each goes through the allocation failures and the four row calls.
TEST(MathLogicFailures, AllocationAndRowFailures) {
    for (const int32_t bits : {24, 16, 48}) {
        for (const bool isSigned : {false, true}) {
            ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunLogic(bits, isSigned, arm); });
            for (const auto call :
                 {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
                ExpectRowFailures(call,
                                  [&](const std::function<void()>& arm) { return RunLogic(bits, isSigned, arm); });
            }
        }
    }
}

}  // namespace
}  // namespace px::test
