// Color threshold: worked RGB cases from the flag rules, every threshold
// space at both depths against an oracle written here (the engine's pixel
// formulas, the space fields stored by their widths, each channel compared
// with its range), the check order, the palette and row paths on the same
// colors, regions, the fourth sample, progress and cancelling, allocation,
// row and palette failures, the byte-table path of RGB and the SIMD rows of
// HSV against the plain path (every color of the cube on every instruction
// set), and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Common/ClrThr_hwy.h"
#include "Common/ColorSpaceEngine.h"
#include "FastPathTestSupport.h"
#include "HueTestSupport.h"
#include "harness/Harness.h"
#include "platform/SimdKernels.h"
#include "pxcolor.h"
#include "tests/ColorCubeStep.h"

namespace px::test {
namespace {

using hue::ColorBitmap;
using hue::ColorsOf;
using hue::ExpectCheck;
using hue::ExpectColors;
using hue::kFourthSample;
using hue::Mutation;
using hue::PaletteBitmap;
using hue::PaletteOf;
using Rgb = hue::Rgb;
using Records = std::array<ThresholdChannel, 3>;

constexpr uint32_t kRecordSize = 16;

ThresholdChannel Channel(int32_t minimum, int32_t maximum, uint32_t flags) {
    return {kRecordSize, minimum, maximum, flags};
}

// ---- The oracle ----------------------------------------------------------------------

struct Limit {
    int64_t lower, upper;
};

// One space at one depth: its channel limits, the width of each field of its
// pixel in bytes (negative: signed), and the engine's pixel formulas.
struct SpaceModel {
    const char* name;
    int32_t id;
    Limit limits[3];
    int widths[3];
    std::function<std::array<int64_t, 3>(px::Rgb)> forward;
    std::function<px::Rgb(const std::array<int64_t, 3>&)> inverse;
};

template <class Space>
std::array<int64_t, 3> Fields(const Space& s) {
    const auto* f = reinterpret_cast<const typename Space::Field*>(&s);
    return {int64_t(f[0]), int64_t(f[1]), int64_t(f[2])};
}

template <class Space>
Space FromFields(const std::array<int64_t, 3>& v) {
    Space s{};
    auto* f = reinterpret_cast<typename Space::Field*>(&s);
    for (int k = 0; k < 3; ++k) f[k] = static_cast<typename Space::Field>(v[k]);
    return s;
}

template <class Space, Space (*To)(px::Rgb), px::Rgb (*From)(Space)>
SpaceModel Model(const char* name, int32_t id, std::array<Limit, 3> limits, std::array<int, 3> widths) {
    return {name,
            id,
            {limits[0], limits[1], limits[2]},
            {widths[0], widths[1], widths[2]},
            [](px::Rgb c) { return Fields(To(c)); },
            [](const std::array<int64_t, 3>& v) { return From(FromFields<Space>(v)); }};
}

// The limits as the operation documents them: a sample, hue in degrees or
// hundredths, percent or hundredths of one, signed bytes or words.
const std::vector<SpaceModel>& Models(bool deep) {
    static const std::vector<SpaceModel> eight = {
        Model<Cmy, BgrToCmyPixel8, CmyToBgrPixel8>("Cmy", ColorSpaceCmy, {{{0, 255}, {0, 255}, {0, 255}}}, {1, 1, 1}),
        Model<Hsv8, BgrToHsvPixel8, HsvToBgrPixel8>("Hsv", ColorSpaceHsv, {{{0, 360}, {0, 100}, {0, 255}}}, {2, 1, 1}),
        Model<Hls8, BgrToHlsPixel8, HlsToBgrPixel8>("Hls", ColorSpaceHls, {{{0, 360}, {0, 255}, {0, 100}}}, {2, 1, 1}),
        Model<Xyz, BgrToXyzPixel8, XyzToBgrPixel8>("Xyz", ColorSpaceXyz, {{{0, 255}, {0, 255}, {0, 255}}}, {1, 1, 1}),
        Model<Ycrcb, BgrToYcrcbPixel8, YcrcbToBgrPixel8>("Ycrcb", ColorSpaceYcrcb,
                                                         {{{0, 255}, {-128, 127}, {-128, 127}}}, {1, -1, -1}),
        Model<Yuv, BgrToYuvPixel8, YuvToBgrPixel8>("Yuv", ColorSpaceYuv, {{{0, 255}, {-112, 111}, {-138, 137}}},
                                                   {1, -1, -2}),
        Model<Lab, BgrToLabPixel8, LabToBgrPixel8>("Lab", ColorSpaceLab, {{{0, 100}, {-128, 127}, {-128, 127}}},
                                                   {1, -1, -1}),
    };
    static const std::vector<SpaceModel> sixteen = {
        Model<Cmy, BgrToCmyPixel16, CmyToBgrPixel16>("Cmy", ColorSpaceCmy, {{{0, 65535}, {0, 65535}, {0, 65535}}},
                                                     {2, 2, 2}),
        Model<Hsv16, BgrToHsvPixel16, HsvToBgrPixel16>("Hsv", ColorSpaceHsv, {{{0, 36000}, {0, 10000}, {0, 65535}}},
                                                       {4, 2, 2}),
        Model<Hls16, BgrToHlsPixel16, HlsToBgrPixel16>("Hls", ColorSpaceHls, {{{0, 36000}, {0, 65535}, {0, 10000}}},
                                                       {4, 2, 2}),
        Model<Xyz, BgrToXyzPixel16, XyzToBgrPixel16>("Xyz", ColorSpaceXyz, {{{0, 65535}, {0, 65535}, {0, 65535}}},
                                                     {2, 2, 2}),
        Model<Ycrcb, BgrToYcrcbPixel16, YcrcbToBgrPixel16>(
            "Ycrcb", ColorSpaceYcrcb, {{{0, 65535}, {-32768, 32767}, {-32768, 32767}}}, {2, -2, -2}),
        Model<Yuv, BgrToYuvPixel16, YuvToBgrPixel16>("Yuv", ColorSpaceYuv,
                                                     {{{0, 65535}, {-28567, 28566}, {-35337, 35336}}}, {2, -2, -4}),
        Model<Lab, BgrToLabPixel16, LabToBgrPixel16>("Lab", ColorSpaceLab,
                                                     {{{0, 10000}, {-32768, 32767}, {-32768, 32767}}}, {2, -2, -2}),
    };
    return deep ? sixteen : eight;
}

// RGB by hand: the fields are red, green, blue.
SpaceModel RgbModel(bool deep) {
    const int64_t top = deep ? 65535 : 255;
    const int width = deep ? 2 : 1;
    return {"Rgb",
            ColorSpaceRgb,
            {{0, top}, {0, top}, {0, top}},
            {width, width, width},
            [](px::Rgb c) {
                return std::array<int64_t, 3>{c.red, c.green, c.blue};
            },
            [](const std::array<int64_t, 3>& v) {
                return px::Rgb{int32_t(v[0]), int32_t(v[1]), int32_t(v[2])};
            }};
}

// A value as a field of `width` bytes keeps it: its low bits, sign-extended
// when the field is signed.
int64_t Stored(int64_t value, int width) {
    const int bits = 8 * (width < 0 ? -width : width);
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    const uint64_t low = static_cast<uint64_t>(value) & mask;
    if (width > 0 || (low >> (bits - 1)) == 0) return static_cast<int64_t>(low);
    return static_cast<int64_t>(low) - (int64_t{1} << bits);
}

// The threshold of one color: fields stored, then the channels in the order
// of the planes (RGB: blue, green, red), each replacing its own value or, for
// a whole-pixel channel, every channel's by that channel's replacement.
Rgb Threshold(const SpaceModel& m, const Records& r, bool deep, Rgb in) {
    std::array<int64_t, 3> v = m.forward({int32_t(in.red), int32_t(in.green), int32_t(in.blue)});
    for (int k = 0; k < 3; ++k) v[k] = Stored(v[k], m.widths[k]);
    const auto replacement = [&](int k) {
        return (r[k].flags & 0xF00) == 0x100 ? m.limits[k].upper : m.limits[k].lower;
    };
    const std::array<int, 3> order = m.id == ColorSpaceRgb ? std::array<int, 3>{2, 1, 0} : std::array<int, 3>{0, 1, 2};
    for (const int c : order) {
        const int64_t x = v[c];
        const bool inside = x >= r[c].minimum && x <= r[c].maximum;
        int cls;
        if ((r[c].flags & 0xF00) == 0x200) {
            cls = x < r[c].minimum ? 1 : x > r[c].maximum ? 2 : 0;
        } else {
            cls = inside == ((r[c].flags & 0xF) != 0) ? 1 : 0;
        }
        if (cls == 0) continue;
        if ((r[c].flags & 0xF0) == 0) {
            v[c] = cls == 1 ? replacement(c) : m.limits[c].upper;
        } else {
            for (int k = 0; k < 3; ++k) v[k] = replacement(k);
        }
    }
    for (int k = 0; k < 3; ++k) v[k] = Stored(v[k], m.widths[k]);
    const px::Rgb out = m.inverse(v);
    const int width = deep ? 2 : 1;
    return {Stored(out.red, width), Stored(out.green, width), Stored(out.blue, width)};
}

// ---- Bitmaps and records ------------------------------------------------------------------

constexpr int32_t kWidth = 37;

std::vector<Rgb> Colors(bool deep, uint32_t seed, int count) {
    std::mt19937 random(seed);
    const int64_t top = deep ? 65535 : 255;
    std::uniform_int_distribution<int64_t> sample(0, top);
    std::vector<Rgb> colors = {{0, 0, 0},     {top, top, top}, {top, 0, 0},
                               {0, top, 0},   {0, 0, top},     {top, top, 0},
                               {0, top, top}, {top, 0, top},   {top / 2, top / 2, top / 2}};
    for (int i = 0; i < count; ++i) colors.push_back({sample(random), sample(random), sample(random)});
    return colors;
}

// Records within the model's limits, with flags of every kind.
Records RandomRecords(const SpaceModel& m, std::mt19937& random) {
    static constexpr uint32_t kFlags[] = {0, 1, 0x100, 0x101, 0x10, 0x11, 0x110, 0x111, 0x200, 0x1FF, 0xF, 0x1F0};
    Records records{};
    for (int c = 0; c < 3; ++c) {
        std::uniform_int_distribution<int64_t> value(m.limits[c].lower, m.limits[c].upper);
        int64_t a = value(random), b = value(random);
        if (a > b) std::swap(a, b);
        const uint32_t flags = kFlags[random() % std::size(kFlags)];
        records[c] = Channel(int32_t(a), int32_t(b), flags);
    }
    // Mostly one channel at work, the others neutral, so that the whole-pixel
    // channels do not blacken everything.
    const int active = int(random() % 4);
    for (int c = 0; c < 3; ++c) {
        if (active < 3 && c != active) records[c] = Channel(int32_t(m.limits[c].lower), int32_t(m.limits[c].upper), 0);
    }
    return records;
}

int32_t Call(BitmapDescriptor* bitmap, int32_t space, const Records& records) {
    return Px_ColorThresholdBitmap(bitmap, space, records.data());
}

// ---- Worked RGB cases ------------------------------------------------------------------------

const ThresholdChannel kKeepByte = Channel(0, 255, 0);

struct RgbCase {
    const char* name;
    Records records;  // red, green, blue
    std::vector<Rgb> in;
    std::vector<Rgb> want;
};
void PrintTo(const RgbCase& c, std::ostream* out) { *out << c.name; }

class ThresholdRgbTest : public ::testing::TestWithParam<std::tuple<RgbCase, int32_t>> {};

TEST_P(ThresholdRgbTest, FollowsTheFlags) {
    const auto& [c, bitsPerPixel] = GetParam();
    TestBitmap bitmap = ColorBitmap(c.in, bitsPerPixel, 4);
    ASSERT_EQ(Call(bitmap.get(), ColorSpaceRgb, c.records), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, c.in.size()), c.want);
    if (SamplesOf(bitmap.get()) == 4) {
        for (const Pixel& p : bitmap.Pixels()) ASSERT_EQ(p.samples[3], kFourthSample);
    }
}

const std::vector<Rgb> kReds = {{50, 10, 20}, {99, 10, 20}, {100, 10, 20}, {150, 10, 20}, {200, 10, 20}, {201, 10, 20}};

INSTANTIATE_TEST_SUITE_P(
    Flags, ThresholdRgbTest,
    ::testing::Combine(
        ::testing::Values(
            // Clamp mode: below 100 the lower limit, above 200 the upper, the rest kept.
            RgbCase{"ClampRed",
                    {Channel(100, 200, 0x200), kKeepByte, kKeepByte},
                    kReds,
                    {{0, 10, 20}, {0, 10, 20}, {100, 10, 20}, {150, 10, 20}, {200, 10, 20}, {255, 10, 20}}},
            // Inside the whole range: every value selected, to the lower limit or the upper one.
            RgbCase{"InsideFullRangeClears",
                    {Channel(0, 255, 1), kKeepByte, kKeepByte},
                    {{0, 1, 2}, {255, 128, 7}, {31, 0, 255}},
                    {{0, 1, 2}, {0, 128, 7}, {0, 0, 255}}},
            RgbCase{"InsideFullRangeFills",
                    {Channel(0, 255, 0x101), kKeepByte, kKeepByte},
                    {{0, 1, 2}, {255, 128, 7}, {31, 0, 255}},
                    {{255, 1, 2}, {255, 128, 7}, {255, 0, 255}}},
            // Outside [100, 200] selected: to 0, or to 255 with the upper limit.
            RgbCase{"OutsideToLower",
                    {Channel(100, 200, 0), kKeepByte, kKeepByte},
                    kReds,
                    {{0, 10, 20}, {0, 10, 20}, {100, 10, 20}, {150, 10, 20}, {200, 10, 20}, {0, 10, 20}}},
            RgbCase{"OutsideToUpper",
                    {Channel(100, 200, 0x100), kKeepByte, kKeepByte},
                    kReds,
                    {{255, 10, 20}, {255, 10, 20}, {100, 10, 20}, {150, 10, 20}, {200, 10, 20}, {255, 10, 20}}},
            // Whole pixels whose red lies inside the range become black.
            RgbCase{"InsideBlackensPixels",
                    {Channel(100, 200, 0x11), kKeepByte, kKeepByte},
                    kReds,
                    {{50, 10, 20}, {99, 10, 20}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {201, 10, 20}}},
            // Each channel gives its own replacement: red and green their upper
            // limits (0x100), blue its lower one.
            RgbCase{"WholePixelTakesEachChannelsLimit",
                    {Channel(100, 200, 0x111), Channel(0, 255, 0x100), kKeepByte},
                    {{150, 10, 20}, {50, 10, 20}},
                    {{255, 255, 0}, {50, 10, 20}}},
            // Blue, which goes first, blackens the pixels with blue up to 30 but
            // green gives its upper limit (0x100) there; green alone then fills
            // values inside [0, 9].
            RgbCase{"WholePixelThenOwnChannel",
                    {kKeepByte, Channel(0, 9, 0x101), Channel(0, 30, 0x11)},
                    {{40, 50, 20}, {40, 50, 60}, {40, 5, 60}},
                    {{0, 255, 0}, {40, 50, 60}, {40, 255, 60}}},
            // Flags 511: inside, whole pixel, upper limits where a channel says so.
            RgbCase{"Flags511",
                    {Channel(10, 20, 511), kKeepByte, kKeepByte},
                    {{15, 1, 2}, {21, 1, 2}},
                    {{255, 0, 0}, {21, 1, 2}}},
            // Neutral records change nothing.
            RgbCase{"Neutral",
                    {kKeepByte, kKeepByte, kKeepByte},
                    {{0, 0, 0}, {255, 255, 255}, {1, 2, 3}, {200, 100, 50}},
                    {{0, 0, 0}, {255, 255, 255}, {1, 2, 3}, {200, 100, 50}}}),
        ::testing::Values(24, 32)),
    CaseAndBitsName<ThresholdRgbTest::ParamType>);

// At 16 bits RGB channels cover the whole sample: clamp [25600, 51400].
TEST(ThresholdRgbDeep, ClampCoversTheWholeSample) {
    const Records records = {Channel(25600, 51400, 0x200), Channel(0, 65535, 0), Channel(0, 65535, 0)};
    const std::vector<Rgb> in = {{25599, 1, 2}, {25600, 1, 2}, {51400, 3, 4}, {51401, 3, 4}, {65535, 65535, 65535}};
    const std::vector<Rgb> want = {{0, 1, 2}, {25600, 1, 2}, {51400, 3, 4}, {65535, 3, 4}, {65535, 65535, 65535}};
    for (const int32_t bits : {48, 64}) {
        TestBitmap bitmap = ColorBitmap(in, bits, 3);
        ASSERT_EQ(Call(bitmap.get(), ColorSpaceRgb, records), StatusSuccess);
        EXPECT_EQ(ColorsOf(bitmap, in.size()), want) << bits;
    }
}

// ---- Every space against the oracle ----------------------------------------------------------

class ThresholdSpaceTest : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {};

TEST_P(ThresholdSpaceTest, FollowsTheOracle) {
    const auto& [modelIndex, bitsPerPixel] = GetParam();
    const bool deep = bitsPerPixel >= 48;
    const SpaceModel model = modelIndex < 0 ? RgbModel(deep) : Models(deep)[modelIndex];
    const std::vector<Rgb> colors = Colors(deep, 11, 400);
    std::mt19937 random(uint32_t(model.id * 100 + bitsPerPixel));
    for (int round = 0; round < 12; ++round) {
        const Records records = RandomRecords(model, random);
        SCOPED_TRACE(::testing::Message()
                     << model.name << " round " << round << ": records " << records[0].minimum << ".."
                     << records[0].maximum << "/" << records[0].flags << ", " << records[1].minimum << ".."
                     << records[1].maximum << "/" << records[1].flags << ", " << records[2].minimum << ".."
                     << records[2].maximum << "/" << records[2].flags);
        TestBitmap bitmap = ColorBitmap(colors, bitsPerPixel, kWidth);
        ASSERT_EQ(Call(bitmap.get(), model.id, records), StatusSuccess);
        ExpectColors(colors, ColorsOf(bitmap, colors.size()),
                     [&](Rgb c) { return Threshold(model, records, deep, c); });
    }
}

INSTANTIATE_TEST_SUITE_P(Spaces, ThresholdSpaceTest,
                         ::testing::Combine(::testing::Range(-1, 7), ::testing::Values(24, 32, 48, 64)),
                         [](const auto& info) {
                             const int32_t index = std::get<0>(info.param);
                             const bool deep = std::get<1>(info.param) >= 48;
                             return std::string(index < 0 ? "Rgb" : Models(deep)[index].name) + "Bits" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Worked by hand in HSV: pure red is H 0, S 100, V 255. Clamping V to
// [0, 200] sends it to V 255 (the upper limit: it is above 200), and a
// saturation below 50 percent made 0 turns the pale (255, 200, 200), S
// trunc(100 x 55 / 255) = 21, into gray 255.
TEST(ThresholdHsv, WorkedColors) {
    const Records records = {Channel(0, 360, 0), Channel(50, 100, 0), Channel(0, 200, 0x200)};
    const std::vector<Rgb> in = {{255, 0, 0}, {255, 200, 200}, {100, 50, 50}};
    // (100, 50, 50): S trunc(100 x 50 / 100) = 50 is kept, V 100 kept; back:
    // m = trunc(50 x 100 / 100) = 50, H 0: red 100, green and blue 50.
    const std::vector<Rgb> want = {{255, 0, 0}, {255, 255, 255}, {100, 50, 50}};
    TestBitmap bitmap = ColorBitmap(in, 24, 3);
    ASSERT_EQ(Call(bitmap.get(), ColorSpaceHsv, records), StatusSuccess);
    EXPECT_EQ(ColorsOf(bitmap, in.size()), want);
}

// ---- Checks -------------------------------------------------------------------------------

const Records kNeutralRgb = {kKeepByte, kKeepByte, kKeepByte};

Records With(Records records, int channel, ThresholdChannel record) {
    records[channel] = record;
    return records;
}

Records WithSize(Records records, uint32_t size) {
    records[0].structSize = size;
    return records;
}

struct CheckCase {
    const char* name;
    Mutation mutation;
    int32_t bitsPerPixel;
    int32_t space;
    Records records;
    bool nullRecords;
    int32_t want;
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class ThresholdCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ThresholdCheckTest, FailsInOrderAndChangesNothing) {
    const CheckCase& c = GetParam();
    ExpectCheck(
        c.mutation, c.bitsPerPixel,
        [&](BitmapDescriptor* bitmap) {
            return Px_ColorThresholdBitmap(bitmap, c.space, c.nullRecords ? nullptr : c.records.data());
        },
        c.want);
}

std::vector<CheckCase> CheckCases() {
    const Records bad = With(kNeutralRgb, 0, Channel(-1, 255, 0));
    const Records badSize = WithSize(bad, 15);
    const ThresholdChannel hue8 = Channel(0, 360, 0);
    const ThresholdChannel hue16 = Channel(0, 36000, 0);
    const Records hsv16 = {hue16, Channel(0, 10000, 0), Channel(0, 65535, 0)};
    return {
        {"NullBitmap", Mutation::Null, 24, 11, badSize, false, StatusNullPointer},
        {"StructSize", Mutation::StructSize, 24, 11, badSize, true, StatusInvalidStructSize},
        {"StructSizeBeforeGray32", Mutation::StructSizeOnGray32, 24, 11, badSize, true, StatusInvalidStructSize},
        {"Gray32", Mutation::Gray32, 24, 11, badSize, true, StatusGray32NotSupported},
        {"Gray32BeforeSigned", Mutation::Gray32AndSigned, 24, 11, badSize, true, StatusGray32NotSupported},
        {"SignedBeforeRecords", Mutation::Signed, 24, 11, badSize, true, StatusSignedNotSupported},
        {"NullRecordsBeforeGray", Mutation::Gray8, 24, 11, badSize, true, StatusNullPointer},
        {"RecordSizeBeforeGray", Mutation::Gray8, 24, 11, badSize, false, StatusInvalidStructSize},
        {"RecordSizeSeventeen", Mutation::None, 24, 0, WithSize(kNeutralRgb, 17), false, StatusInvalidStructSize},
        {"OnlyTheFirstRecordSizeCounts", Mutation::None, 24, 0, With(kNeutralRgb, 1, ThresholdChannel{7, 0, 255, 0}),
         false, StatusSuccess},
        {"GrayBeforeSpace", Mutation::Gray8, 24, 11, bad, false, StatusInvalidBitmapKind},
        {"Gray16", Mutation::Gray16, 24, 0, kNeutralRgb, false, StatusInvalidBitmapKind},
        {"SpaceEleven", Mutation::None, 24, 11, kNeutralRgb, false, StatusInvalidParameter},
        {"SpaceNegative", Mutation::None, 24, -1, kNeutralRgb, false, StatusInvalidParameter},
        {"SpaceCmyk", Mutation::None, 24, ColorSpaceCmyk, kNeutralRgb, false, StatusInvalidParameter},
        {"SpaceLabTable", Mutation::None, 24, ColorSpaceLabTable, kNeutralRgb, false, StatusInvalidParameter},
        {"SpaceSpherical", Mutation::None, 24, ColorSpaceSpherical, kNeutralRgb, false, StatusInvalidParameter},
        {"MinimumBelowLimit", Mutation::None, 24, 0, bad, false, StatusInvalidParameter},
        {"MaximumAboveLimit", Mutation::None, 24, 0, With(kNeutralRgb, 0, Channel(0, 256, 0)), false,
         StatusInvalidParameter},
        {"MaximumBelowMinimum", Mutation::None, 24, 0, With(kNeutralRgb, 2, Channel(100, 99, 0)), false,
         StatusInvalidParameter},
        {"EqualBoundsAccepted", Mutation::None, 24, 0, With(kNeutralRgb, 2, Channel(99, 99, 1)), false, StatusSuccess},
        {"Flags513", Mutation::None, 24, 0, With(kNeutralRgb, 0, Channel(0, 255, 513)), false, StatusInvalidParameter},
        {"Flags529", Mutation::None, 24, 0, With(kNeutralRgb, 1, Channel(0, 255, 529)), false, StatusInvalidParameter},
        {"Flags530", Mutation::None, 24, 0, With(kNeutralRgb, 1, Channel(0, 255, 530)), false, StatusInvalidParameter},
        {"Flags0x300", Mutation::None, 24, 0, With(kNeutralRgb, 2, Channel(0, 255, 0x300)), false,
         StatusInvalidParameter},
        {"Flags511", Mutation::None, 24, 0, With(kNeutralRgb, 0, Channel(0, 255, 511)), false, StatusSuccess},
        {"Flags512", Mutation::None, 24, 0, With(kNeutralRgb, 0, Channel(0, 255, 512)), false, StatusSuccess},
        {"HueUpTo360", Mutation::None, 24, ColorSpaceHsv, {hue8, Channel(0, 100, 0), kKeepByte}, false, StatusSuccess},
        {"HueAbove360",
         Mutation::None,
         24,
         ColorSpaceHls,
         {Channel(0, 361, 0), kKeepByte, Channel(0, 100, 0)},
         false,
         StatusInvalidParameter},
        {"SaturationAbove100",
         Mutation::None,
         24,
         ColorSpaceHsv,
         {hue8, Channel(0, 101, 0), kKeepByte},
         false,
         StatusInvalidParameter},
        {"SixteenBitHue", Mutation::None, 48, ColorSpaceHsv, hsv16, false, StatusSuccess},
        {"SixteenBitHueAbove", Mutation::None, 64, ColorSpaceHsv, With(hsv16, 0, Channel(0, 36001, 0)), false,
         StatusInvalidParameter},
        {"EightBitLimitsOnSixteenBitColor", Mutation::None, 16, ColorSpaceRgb, With(kNeutralRgb, 0, Channel(0, 256, 0)),
         false, StatusInvalidParameter},
        {"YuvUBelow",
         Mutation::None,
         24,
         ColorSpaceYuv,
         {kKeepByte, Channel(-113, 111, 0), Channel(-138, 137, 0)},
         false,
         StatusInvalidParameter},
        {"YuvLimits",
         Mutation::None,
         24,
         ColorSpaceYuv,
         {kKeepByte, Channel(-112, 111, 0), Channel(-138, 137, 0)},
         false,
         StatusSuccess},
        {"LabLightnessAbove100",
         Mutation::None,
         24,
         ColorSpaceLab,
         {Channel(0, 101, 0), Channel(-128, 127, 0), Channel(-128, 127, 0)},
         false,
         StatusInvalidParameter},
        {"SignedChromaAtSixteenBits",
         Mutation::None,
         48,
         ColorSpaceYcrcb,
         {Channel(0, 65535, 0), Channel(-32768, 32767, 0), Channel(-32769, 32767, 0)},
         false,
         StatusInvalidParameter},
    };
}

INSTANTIATE_TEST_SUITE_P(Order, ThresholdCheckTest, ::testing::ValuesIn(CheckCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Palette, region, progress -------------------------------------------------------------------

const Records kHsvRecords = {Channel(30, 200, 0x101), Channel(0, 40, 0x11), Channel(60, 180, 0x200)};

TEST(ThresholdPaths, PaletteAndRowsAgree) {
    const std::vector<Rgb> colors = Colors(false, 5, 247);  // 256 entries
    TestBitmap paletted = PaletteBitmap(colors);
    TestBitmap rows = ColorBitmap(colors, 24, kWidth);
    const std::vector<uint8_t> indices = paletted.StoredBytes();
    paletted.SetRegion({0, 0, 3, 3});  // the palette is changed whatever the region
    {
        CallbackRecorder recorder;
        ASSERT_EQ(Call(paletted.get(), ColorSpaceHsv, kHsvRecords), StatusSuccess);
        EXPECT_TRUE(recorder.percents().empty()) << "the palette path reports no progress";
    }
    ASSERT_EQ(Call(rows.get(), ColorSpaceHsv, kHsvRecords), StatusSuccess);
    EXPECT_EQ(PaletteOf(paletted.get()), ColorsOf(rows, colors.size()));
    EXPECT_EQ(paletted.StoredBytes(), indices);
}

TEST(ThresholdPaths, RegionLimitsTheWrittenPixels) {
    for (const int32_t bits : {24, 64}) {
        const bool deep = bits >= 48;
        const std::vector<Rgb> colors = Colors(deep, 16, 200);
        TestBitmap bitmap = ColorBitmap(colors, bits, kWidth);
        TestBitmap mask(kWidth, bitmap->height, 8, OrderGray);
        auto* maskBits = static_cast<uint8_t*>(mask->imageData);
        const auto inside = [](int32_t x, int32_t y) { return y >= 1 && y <= 4 && x >= 5 && x < 30 && x % 4 != 1; };
        for (int32_t y = 0; y < mask->height; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) maskBits[y * mask->bytesPerLine + x] = inside(x, y) ? 9 : 0;
        }
        ASSERT_EQ(SetBitmapRegionMask(bitmap.get(), mask.get()), StatusSuccess);
        const SpaceModel& model = Models(deep)[1];  // HSV
        const Records records =
            deep ? Records{Channel(3000, 20000, 0x101), Channel(0, 4000, 0x11), Channel(15000, 46000, 0x200)}
                 : kHsvRecords;
        ASSERT_EQ(Call(bitmap.get(), ColorSpaceHsv, records), StatusSuccess);
        const std::vector<Rgb> after = ColorsOf(bitmap, colors.size());
        for (size_t i = 0; i < colors.size(); ++i) {
            const int32_t x = int32_t(i) % kWidth, y = int32_t(i) / kWidth;
            EXPECT_EQ(after[i], inside(x, y) ? Threshold(model, records, deep, colors[i]) : colors[i])
                << bits << ": " << x << "," << y;
        }
    }
}

TEST(ThresholdPaths, RowsReportProgressAndStopWhenTold) {
    const std::vector<Rgb> colors = Colors(false, 2, 180);  // six rows
    {
        TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
        CallbackRecorder recorder;
        ASSERT_EQ(Call(bitmap.get(), ColorSpaceHsv, kHsvRecords), StatusSuccess);
        ASSERT_NO_FATAL_FAILURE(ExpectProgressFrom0To100(recorder.percents()));
    }
    for (const auto& [space, records] :
         {std::pair{ColorSpaceRgb, With(kNeutralRgb, 0, Channel(0, 100, 1))}, std::pair{ColorSpaceHsv, kHsvRecords}}) {
        TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
        CallbackRecorder recorder(2, -31);
        EXPECT_EQ(Call(bitmap.get(), space, records), -31) << space;
    }
}

// ---- Failures on the way ------------------------------------------------------------------------------

TEST(ThresholdPalette, AShortReadAnswersZeroAndChangesNothing) {
    const std::vector<Rgb> colors = Colors(false, 9, 20);
    TestBitmap bitmap = PaletteBitmap(colors);
    PxPaletteEntry* palette = bitmap->palette;
    const std::vector<Rgb> before = PaletteOf(bitmap.get());
    bitmap->palette = nullptr;
    EXPECT_EQ(Call(bitmap.get(), ColorSpaceRgb, With(kNeutralRgb, 0, Channel(0, 255, 1))), 0);
    bitmap->palette = palette;
    EXPECT_EQ(PaletteOf(bitmap.get()), before);
}

// A palette that cannot be written is not a success.
TEST(ThresholdPalette, AFailedWriteAnswersZero) {
    TestBitmap bitmap = PaletteBitmap(Colors(false, 9, 20));
    const uint32_t count = bitmap->colorCount;
    bitmap->colorCount = 0;
    EXPECT_EQ(Call(bitmap.get(), ColorSpaceRgb, With(kNeutralRgb, 0, Channel(0, 255, 1))), 0);
    bitmap->colorCount = count;
}

struct FailureCase {
    const char* name;
    int32_t bitsPerPixel;
    int32_t space;
    bool region;
    Records records;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ThresholdFailureTest : public ::testing::TestWithParam<FailureCase> {};

int32_t RunOn(const FailureCase& c, const std::function<void()>& arm) {
    TestBitmap bitmap = ColorBitmap(Colors(c.bitsPerPixel >= 48, 6, 100), c.bitsPerPixel, kWidth);
    if (c.region) bitmap.SetRegion({2, 1, 30, 3});
    arm();
    return Call(bitmap.get(), c.space, c.records);
}

TEST_P(ThresholdFailureTest, EveryAllocationFailureGivesNoMemory) {
    ExpectAllocationFailures([&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
}

TEST_P(ThresholdFailureTest, RowFailuresPassThrough) {
    for (const auto call :
         {testing::RowCall::Open, testing::RowCall::Begin, testing::RowCall::Read, testing::RowCall::Write}) {
        ExpectRowFailures(call, [&](const std::function<void()>& arm) { return RunOn(GetParam(), arm); });
    }
}

const Records kHsv16Records = {Channel(3000, 20000, 0x101), Channel(0, 4000, 0x11), Channel(15000, 46000, 0x200)};

INSTANTIATE_TEST_SUITE_P(Paths, ThresholdFailureTest,
                         ::testing::Values(FailureCase{"HsvRows", 24, ColorSpaceHsv, false, kHsvRecords},
                                           FailureCase{"RgbByteTables", 24, ColorSpaceRgb, false,
                                                       With(kNeutralRgb, 1, Channel(9, 99, 1))},
                                           FailureCase{"RgbWholePixels", 32, ColorSpaceRgb, true,
                                                       With(kNeutralRgb, 1, Channel(9, 99, 0x11))},
                                           FailureCase{"HsvWordRowsInARegion", 64, ColorSpaceHsv, true, kHsv16Records}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThresholdFailures, PaletteAllocationFailuresGiveNoMemory) {
    ExpectAllocationFailures([](const std::function<void()>& arm) {
        TestBitmap bitmap(4, 4, 4, OrderBgr);
        arm();
        return Call(bitmap.get(), ColorSpaceLab, {Channel(20, 80, 0x11), Channel(-128, 127, 0), Channel(-128, 127, 0)});
    });
}

// ---- The fast RGB rows against the plain path ----------------------------------------------------

// Byte tables (8 bits, own-channel flags) and planes taken from the samples
// (whole-pixel flags, 16 bits) give the bytes of the engine's RGB round trip.
TEST(ThresholdFast, RgbRowsMatchThePlainPath) {
    static constexpr uint32_t kOwn[] = {0, 1, 0x100, 0x101, 0x200, 0x10F};
    static constexpr uint32_t kAny[] = {0, 1, 0x101, 0x200, 0x11, 0x110, 0x1FF};
    std::mt19937 random(77);
    for (const int32_t bits : {24, 32, 48, 64}) {
        const bool deep = bits >= 48;
        const int32_t top = deep ? 65535 : 255;
        const std::vector<Rgb> colors = Colors(deep, 8, 4000);
        for (int round = 0; round < 8; ++round) {
            const bool wholePixels = round % 2 == 1;
            Records records{};
            for (int c = 0; c < 3; ++c) {
                const int32_t a = int32_t(random() % (top + 1)), b = int32_t(random() % (top + 1));
                const uint32_t flags =
                    wholePixels ? kAny[random() % std::size(kAny)] : kOwn[random() % std::size(kOwn)];
                records[c] = Channel(std::min(a, b), std::max(a, b), flags);
            }
            const auto run = [&](bool enabled, bool region) {
                fast::FastPaths scope(enabled);
                TestBitmap bitmap = deep ? ColorBitmap(colors, bits, 101) : fast::CubeBitmap(bits, 15);
                if (region) bitmap.SetRegion({7, 3, 95, 30});
                EXPECT_EQ(Call(bitmap.get(), ColorSpaceRgb, records), StatusSuccess);
                return bitmap.StoredBytes();
            };
            for (const bool region : {false, true}) {
                EXPECT_EQ(run(true, region), run(false, region)) << bits << " round " << round << " region " << region;
            }
        }
    }
}

// ---- The fast HSV rows against the plain path ----------------------------------------------------

// Puts this thread's instruction set back to the best one.
struct KeepSimdTarget {
    KeepSimdTarget() = default;
    KeepSimdTarget(const KeepSimdTarget&) = delete;
    KeepSimdTarget& operator=(const KeepSimdTarget&) = delete;
    ~KeepSimdTarget() { px::testing::ForceSimdTarget(-1); }
};

// The instruction sets built in and run here, as ForceSimdTarget indices (-1
// alone without SIMD). `withForm`: only those whose 8-bit HSV rows have a
// SIMD form; on the others (the one-lane target) the fast path is the plain
// converters themselves, the very code the reference runs.
std::vector<int32_t> HsvTargets(bool withForm) {
    const std::vector<std::string> names = px::testing::SimdTargetNames();
    if (names.empty()) return {-1};
    std::vector<int32_t> targets;
    for (int32_t target = 0; target < static_cast<int32_t>(names.size()); ++target) {
        KeepSimdTarget keep;
        px::testing::ForceSimdTarget(target);
        fast::FastPaths on(true);
        const HsvThresholdRows8 rows = ChooseHsvThresholdRows8();
        if (!withForm || (rows.three != nullptr && rows.four != nullptr)) targets.push_back(target);
    }
    return targets;
}

// A 4096-wide bitmap of 24 or 32 bits (blue first) holding every green and
// red with each blue of `blues`: a band of 16 rows a blue, red along a row,
// green down the band. The fourth byte of 32-bit pixels is a pattern of its
// own.
TestBitmap BlueBandsBitmap(int32_t bitsPerPixel, const std::vector<int32_t>& blues) {
    constexpr int32_t kBandRows = 16;
    TestBitmap bitmap(4096, kBandRows * static_cast<int32_t>(blues.size()), bitsPerPixel, OrderBgr);
    const int32_t bytes = bitsPerPixel / 8;
    for (int32_t y = 0; y < bitmap->height; ++y) {
        uint8_t* row = static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(y) * bitmap->bytesPerLine;
        const auto blue = static_cast<uint8_t>(blues[y / kBandRows]);
        for (int32_t x = 0; x < 4096; ++x) {
            const int32_t k = (y % kBandRows) * 4096 + x;  // green x 256 + red
            uint8_t* at = row + static_cast<size_t>(x) * bytes;
            at[0] = blue;
            at[1] = static_cast<uint8_t>(k >> 8);
            at[2] = static_cast<uint8_t>(k);
            if (bytes == 4) at[3] = static_cast<uint8_t>(k * 7 + 3);
        }
    }
    return bitmap;
}

// A bitmap of the same size, depth and region holding the same bytes.
TestBitmap CopyOf(const TestBitmap& source, const PxRect* region) {
    const BitmapDescriptor& s = *source;
    TestBitmap copy(s.width, s.height, s.bitsPerPixel, OrderBgr);
    std::memcpy(copy->imageData, s.imageData, static_cast<size_t>(s.bytesPerLine) * s.height);
    if (region != nullptr) copy.SetRegion(*region);
    return copy;
}

// `source` thresholded with the plain path, then with the fast one on each
// of `targets`: the same stored bytes.
void ExpectHsvSameOnTargets(const TestBitmap& source, const PxRect* region, const Records& records,
                            const std::vector<int32_t>& targets, const std::string& what) {
    TestBitmap plain = CopyOf(source, region);
    {
        fast::FastPaths off(false);
        ASSERT_EQ(Call(plain.get(), ColorSpaceHsv, records), StatusSuccess);
    }
    const std::vector<std::string> names = px::testing::SimdTargetNames();
    const size_t bytes = static_cast<size_t>(plain->bytesPerLine) * plain->height;
    for (const int32_t target : targets) {
        KeepSimdTarget keep;
        px::testing::ForceSimdTarget(target);
        fast::FastPaths on(true);
        TestBitmap have = CopyOf(source, region);
        ASSERT_EQ(Call(have.get(), ColorSpaceHsv, records), StatusSuccess);
        if (std::memcmp(have->imageData, plain->imageData, bytes) != 0) {
            ADD_FAILURE() << what << ", " << (target < 0 ? "best" : names[target]) << ": "
                          << fast::FirstDifference(have, plain);
        }
    }
}

// Random ranges with every kind of flag (own channel, whole pixel, upper,
// clamp), and a few rules at the channels' limits (one-sided ranges, clamps on
// every channel, rules that select nothing or everything), at 24 and 32 bits.
// The rule sets share one walk through the cube: the i-th blue level (every
// one in optimized builds, ColorCubeStep) goes to rule set i mod their count,
// so that each set sees all greens and reds with a dozen or more blues spread
// over the range and every color is seen once, on every instruction set with
// a SIMD form. Each set also runs on every instruction set over short rows
// (101 pixels: a partial group at the end) and a region of 87 columns from
// column 7, on scattered colors.
TEST(ThresholdFast, HsvRowsMatchThePlainPath) {
    static constexpr uint32_t kFlags[] = {0, 1, 0x100, 0x101, 0x200, 0x10, 0x11, 0x110, 0x111, 0x1FF};
    static constexpr int32_t kTop[] = {360, 100, 255};
    std::mt19937 random(91);
    std::vector<Records> ruleSets;
    for (int32_t set = 0; set < 16; ++set) {
        Records records{};
        for (int c = 0; c < 3; ++c) {
            const int32_t a = int32_t(random() % (kTop[c] + 1)), b = int32_t(random() % (kTop[c] + 1));
            records[c] = Channel(std::min(a, b), std::max(a, b), kFlags[random() % std::size(kFlags)]);
        }
        ruleSets.push_back(records);
    }
    ruleSets.push_back({Channel(0, 60, 0), Channel(0, 100, 0), Channel(0, 255, 0)});
    ruleSets.push_back({Channel(90, 360, 0x200), Channel(10, 90, 0x200), Channel(30, 200, 0x200)});
    ruleSets.push_back({Channel(0, 359, 0x100), Channel(1, 100, 0x10), Channel(0, 254, 0x111)});
    ruleSets.push_back({Channel(0, 360, 0x1), Channel(0, 0, 0x101), Channel(255, 255, 0x11)});
    ruleSets.push_back({Channel(120, 240, 0x11), Channel(0, 100, 0x1), Channel(0, 255, 0x200)});
    const auto sets = static_cast<int32_t>(ruleSets.size());
    const std::vector<int32_t> withForm = HsvTargets(true);
    const std::vector<int32_t> every = HsvTargets(false);
    const std::vector<Rgb> scattered = Colors(false, 12, 101 * 37 - 9);
    const PxRect region{7, 3, 94, 30};
    const int32_t step = ColorCubeStep();
    for (const int32_t bits : {24, 32}) {
        for (int32_t set = 0; set < sets; ++set) {
            const std::string what = "rule set " + std::to_string(set) + ", " + std::to_string(bits) + " bits";
            std::vector<int32_t> blues;
            for (int32_t level = set; level * step <= 255; level += sets) blues.push_back(level * step);
            if (!blues.empty()) {
                ExpectHsvSameOnTargets(BlueBandsBitmap(bits, blues), nullptr, ruleSets[set], withForm, what);
            }
            const TestBitmap small = ColorBitmap(scattered, bits, 101);
            ExpectHsvSameOnTargets(small, nullptr, ruleSets[set], every, what + ", short rows");
            ExpectHsvSameOnTargets(small, &region, ruleSets[set], every, what + ", region");
        }
    }
}

// Every color of the cube under rules at the channels' limits: the whole
// hue circle selected onto 360 and the full saturation clamped (nothing moves
// but through the conversions), and a whole-pixel value range that sends the
// pixels it holds to the lower limits while the hue takes its upper one.
TEST(ThresholdFast, HsvEveryColorMatchesThePlainPath) {
    const Records cases[] = {
        {Channel(0, 360, 0x101), Channel(0, 100, 0x200), Channel(0, 255, 0x200)},
        {Channel(30, 200, 0x100), Channel(20, 80, 0), Channel(40, 220, 0x11)},
    };
    std::vector<int32_t> blues;
    for (int32_t blue = 0; blue <= 255; blue += ColorCubeStep()) blues.push_back(blue);
    const TestBitmap cube = BlueBandsBitmap(24, blues);
    const std::vector<int32_t> targets = HsvTargets(true);
    for (size_t i = 0; i < std::size(cases); ++i) {
        ExpectHsvSameOnTargets(cube, nullptr, cases[i], targets, "case " + std::to_string(i));
    }
}

// ---- Threads ------------------------------------------------------------------------------------------

TEST(ThresholdThreads, TheSameBytesAtEveryThreadCount) {
    for (const int32_t bits : {24, 64}) {
        const bool deep = bits >= 48;
        const std::vector<Rgb> colors = Colors(deep, 21, 37 * 29 - 9);
        const auto run = [&](int32_t threads, int32_t space, const Records& records) {
            ThreadSetting settings(threads);
            TestBitmap bitmap = ColorBitmap(colors, bits, kWidth);
            bitmap.SetRegion({3, 2, 33, 27});
            EXPECT_EQ(Call(bitmap.get(), space, records), StatusSuccess);
            return bitmap.StoredBytes();
        };
        const Records hsv = deep ? kHsv16Records : kHsvRecords;
        const int32_t top = deep ? 65535 : 255;
        const Records rgb = {Channel(top / 4, top / 2, 0x200), Channel(0, top, 0), Channel(top / 3, top, 1)};
        for (const auto& [space, records] : {std::pair{ColorSpaceHsv, hsv}, std::pair{ColorSpaceRgb, rgb}}) {
            const std::vector<uint8_t> one = run(1, space, records);
            EXPECT_EQ(run(2, space, records), one) << bits << " space " << space;
            EXPECT_EQ(run(7, space, records), one) << bits << " space " << space;
        }
    }
}

TEST(ThresholdThreads, ACancellingCallbackStopsEveryCount) {
    const std::vector<Rgb> colors = Colors(false, 4, 37 * 29 - 9);
    for (const int32_t threads : {2, 7}) {
        ThreadSetting settings(threads);
        TestBitmap bitmap = ColorBitmap(colors, 24, kWidth);
        CallbackRecorder recorder(2, -77);
        EXPECT_EQ(Call(bitmap.get(), ColorSpaceHls, {Channel(0, 360, 0), Channel(0, 255, 0), Channel(0, 50, 0x200)}),
                  -77)
            << threads;
    }
}

}  // namespace
}  // namespace px::test
