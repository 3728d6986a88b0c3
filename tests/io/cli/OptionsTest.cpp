// Option values of the tool: what each kind accepts, how percentages of the
// sample range resolve at each depth, and the explanation of an
// invalid-parameter answer.
#include <gtest/gtest.h>

#include "OptionTestSupport.h"
#include "tools/Cli.h"

namespace {

using pxcli::OptionDef;
using pxcli::OptionKind;
using pxcli::Value;

// The option is held by value, so a row is complete in itself. A row with valid false puts 0 in
// number as a filler, since the test compares the number only after a successful parse.
struct ParseCase {
    const char* name;
    OptionDef def;
    const char* text;
    bool valid;
    int64_t number;  // when valid and not a percentage
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ParseCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseValue : public ::testing::TestWithParam<ParseCase> {};

// The outcome is compared with the row first, then the branch follows what the parser really did.
// A row that should parse but fails therefore reports its message and never reads a number from a
// value that was not filled.
TEST_P(ParseValue, AcceptsOrRefuses) {
    const ParseCase& c = GetParam();
    Value value;
    const auto failure = pxcli::ParseValue(c.def, c.text, value);
    EXPECT_EQ(!failure.has_value(), c.valid) << (failure ? failure->message : "accepted");
    if (failure) {
        pxtest::ExpectUsageFailureNamesOption(c.def, *failure);
    } else {
        EXPECT_EQ(value.number, c.number);
    }
}

// The range -1000 to 1000 does not bind ParseValue: 5000 parses with this option. It comes into
// play in ExplainInvalidParameter, which quotes it in its answer, so the two tests below depend on
// the same limits.
const OptionDef kInteger = pxcli::IntegerOption("change", "x", "tenths of a percent", -1000, 1000, "0");
const OptionDef kColor = pxcli::ColorOption("in-color", "x", "ffffff");
const OptionDef kChannels = pxcli::ChannelsOption("channels", "x", "rgb");
// Each choice pairs the typed word with the number it parses to, so "master" gives 1.
const OptionDef kChoice = pxcli::ChoiceOption("mode", "x", {{"per-channel", 0}, {"master", 1}}, "per-channel");
// A sample value is a plain number or a percentage. The percentage has no sample value until
// ResolveArgs knows the bitmap, which is why PercentOfRange tests it apart from the parse table.
const OptionDef kSample = pxcli::SampleOption("low", "x", "0");

// Two limits meet in the integer rows: 5000 is outside the documented range but parses, while
// 99999999999 is refused because it exceeds 2147483647, the largest 32-bit value. The row names
// become part of the test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ParseValue,
    ::testing::Values(
        // Out-of-range integers are passed on: the library answers for its own ranges.
        ParseCase{"Integer", kInteger, "-250", true, -250},
        // The ends of the documented range are in it.
        ParseCase{"IntegerAtMaximum", kInteger, "1000", true, 1000},
        ParseCase{"IntegerAtMinimum", kInteger, "-1000", true, -1000},
        ParseCase{"IntegerOutOfRange", kInteger, "5000", true, 5000},
        ParseCase{"IntegerPastThirtyTwoBits", kInteger, "99999999999", false, 0},
        ParseCase{"IntegerFraction", kInteger, "1.5", false, 0}, ParseCase{"IntegerEmpty", kInteger, "", false, 0},
        ParseCase{"IntegerTrailing", kInteger, "12abc", false, 0},
        ParseCase{"Color", kColor, "ff8000", true, PX_RGB(255, 128, 0)},
        ParseCase{"ColorWithHash", kColor, "#00FF01", true, PX_RGB(0, 255, 1)},
        ParseCase{"ColorShort", kColor, "fff", false, 0}, ParseCase{"ColorNotHex", kColor, "gg0000", false, 0},
        ParseCase{"ChannelsSome", kChannels, "rb", true, IntensityChannelRed | IntensityChannelBlue},
        ParseCase{"ChannelsAll", kChannels, "all", true, IntensityChannelAll},
        ParseCase{"ChannelsBadLetter", kChannels, "rx", false, 0}, ParseCase{"ChannelsNone", kChannels, "", false, 0},
        ParseCase{"Choice", kChoice, "master", true, 1}, ParseCase{"ChoiceUnknown", kChoice, "loud", false, 0},
        ParseCase{"SampleNumber", kSample, "300", true, 300}, ParseCase{"SamplePercentOver", kSample, "101%", false, 0},
        ParseCase{"SampleWord", kSample, "half", false, 0}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// The bit fields describe the bitmap that sets the top of the range. Rows with lowBit 0 and
// highBit -1 expect the top of the full depth, such as 4095 for 12 bits; lowBit 2 and highBit 11
// leave ten bits, so the top is 1023.
struct PercentCase {
    const char* name;
    int32_t bits;
    uint32_t order;
    int32_t lowBit;
    int32_t highBit;
    const char* text;
    int64_t want;  // round(percent / 100 x top)
};

void PrintTo(const PercentCase& c, std::ostream* out) { *out << c.name; }

class PercentOfRange : public ::testing::TestWithParam<PercentCase> {};

// Parsing and resolving are two steps in a fixed order: ParseArgs sees only the text, then
// ResolveArgs rewrites the percentage in args for the given bitmap. For 25% at 16 bits, 65535 / 4
// = 16383.75 becomes 16384.
TEST_P(PercentOfRange, ResolvesAgainstTheSampleTop) {
    const PercentCase& c = GetParam();
    BitmapDescriptor bitmap{};
    bitmap.structSize = PX_BITMAP_RECORD_SIZE;
    bitmap.bitsPerPixel = c.bits;
    bitmap.order = c.order;
    bitmap.lowBit = c.lowBit;
    bitmap.highBit = c.highBit;
    // The key "low" in the typed values and in Get below must match the name of kSample.
    const pxcli::Operation operation{"test", "", {kSample}, nullptr, nullptr, {}};
    pxcli::Args args;
    ASSERT_FALSE(pxcli::ParseArgs(operation, {{"low", c.text}}, args).has_value());
    pxcli::ResolveArgs(operation, bitmap, args);
    EXPECT_EQ(args.Get("low").number, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    EveryDepth, PercentOfRange,
    ::testing::Values(PercentCase{"Color8Half", 24, OrderBgr, 0, -1, "50%", 128},  // 127.5 rounds up
                      PercentCase{"Gray8Full", 8, OrderGray, 0, -1, "100%", 255},
                      PercentCase{"Gray12Half", 12, OrderGray, 0, -1, "50%", 2048},      // 2047.5
                      PercentCase{"Gray16Quarter", 16, OrderGray, 0, -1, "25%", 16384},  // 16383.75
                      PercentCase{"Gray16TenBits", 16, OrderGray, 2, 11, "100%", 1023},
                      PercentCase{"Color16Zero", 48, OrderBgr, 0, -1, "0%", 0}),
    [](const ::testing::TestParamInfo<PercentCase>& info) { return info.param.name; });

// The operation's own sentence about the weights is the fallback: it is expected when every typed
// value lies within its range, so the fault must be in how the values combine.
TEST(ExplainInvalidParameter, NamesTheFirstValueOutOfRange) {
    const pxcli::Operation operation{
        "test",  "", {kInteger, pxcli::LevelsOption("master", "x")}, "the weights must add up to at most 1000",
        nullptr, {}};
    // Every row has to parse, or the helper stops at its assertion; out-of-range numbers do, as
    // the table above shows. A levels value is read as input black, input white, gamma and two
    // more numbers, so "0,255,5,0,255" has gamma 5, below 10. Black equal to white, 100 and 100,
    // is refused too.
    pxtest::ExpectExplanations(
        operation, {
                       {{{"change", "-1001"}}, "--change must be -1000 to 1000"},
                       // At the documented maximum the range is not to blame.
                       {{{"change", "1000"}}, "the weights must add up to at most 1000"},
                       {{{"master", "0,255,5,0,255"}}, "--master: gamma must be 10 to 1000"},
                       {{{"master", "0,256,100,0,255"}}, "--master: input white must be 0 to 255"},
                       {{{"master", "100,100,100,0,255"}}, "--master: input black must be below input white"},
                       {{{"change", "10"}}, "the weights must add up to at most 1000"},
                   });
}

TEST(ParseSize, WidthByHeight) {
    pxcli::PictureSize size;
    EXPECT_FALSE(pxcli::ParseSize("640x480", size).has_value());
    EXPECT_EQ(size.width, 640);
    EXPECT_EQ(size.height, 480);
    // The first two are well formed and fail on their numbers, 15 being too small and 70000 too
    // large. The others fail on their form: a missing side, letters or a third number.
    for (const char* bad : {"15x100", "100x70000", "640", "x480", "640x", "axb", "640x480x3"}) {
        const auto failure = pxcli::ParseSize(bad, size);
        ASSERT_TRUE(failure.has_value()) << bad;
        EXPECT_EQ(failure->exitCode, pxcli::kExitUsage);
    }
}

// The corner may be negative, but width and height must be above zero. In the last refused text
// each number fits in 32 bits, yet x + width = 2147483647 + 10 does not.
TEST(ParseBox, FourNumbersWithAPositiveSize) {
    pxcli::RegionBox box;
    EXPECT_FALSE(pxcli::ParseBox("--region", "-5,2,30,40", box).has_value());
    EXPECT_EQ(box.x, -5);
    EXPECT_EQ(box.y, 2);
    EXPECT_EQ(box.width, 30);
    EXPECT_EQ(box.height, 40);
    for (const char* bad : {"1,2,0,4", "1,2,3,-4", "1,2,3", "1,2,3,4,5", "a,b,c,d", "2147483647,0,10,10"}) {
        EXPECT_TRUE(pxcli::ParseBox("--region", bad, box).has_value()) << bad;
    }
}

}  // namespace
