// Option values of the tone subcommands: R,G,B triples, color values with
// their gray form, table files, flags, and the explanation of an
// invalid-parameter answer for a triple.
#include <gtest/gtest.h>

#include <fstream>

#include "IoTestSupport.h"
#include "OptionTestSupport.h"
#include "tools/Cli.h"

namespace {

using pxcli::OptionDef;
using pxcli::Value;

// The level sits in bits 8 and up beneath the flag, so Gray(128) is ExtendedValueFlag | 0x8000.
// The level is not masked: keep it within 0 to 255, as a larger one would spill into bit 16 and
// above.
constexpr uint32_t Gray(uint32_t level) { return ExtendedValueFlag | (level << 8); }

// A refused row leaves want empty, because the test returns before comparing it. The 64-bit
// elements hold both the negative numbers of a triple and the full unsigned 32-bit range of a
// color value without a change of sign.
struct ListCase {
    const char* name;
    OptionDef def;
    const char* text;
    bool valid;
    std::vector<int64_t> want;  // RgbValues: the three numbers; ColorValues: the colors
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ListCase; without it a failing row would be printed as raw bytes.
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class ParseList : public ::testing::TestWithParam<ListCase> {};

TEST_P(ParseList, AcceptsOrRefuses) {
    const ListCase& c = GetParam();
    Value value;
    const auto failure = pxcli::ParseValue(c.def, c.text, value);
    // ParseValue returns an empty optional on success, so the negated has_value() is what compares
    // with valid.
    ASSERT_EQ(!failure.has_value(), c.valid) << (failure ? failure->message : "accepted");
    // A refusal must also be a usage failure that names the option; value is not looked at then.
    if (failure) {
        pxtest::ExpectUsageFailureNamesOption(c.def, *failure);
        return;
    }
    std::vector<int64_t> have;
    // The option's kind decides which member of Value holds the result: a triple is read from the
    // first three levels, colors from the list, whose length therefore counts in the comparison
    // too.
    if (c.def.kind == pxcli::OptionKind::RgbValues) {
        have.assign(value.levels.begin(), value.levels.begin() + 3);
    } else {
        have.assign(value.list.begin(), value.list.end());
    }
    EXPECT_EQ(have, c.want);
}

const OptionDef kRgb = pxcli::RgbValuesOption("shadows", "x", "", -100, 100, "0,0,0");
// The number before the default is the most colors the option takes: two are refused here, while
// kInks below takes four and refuses five.
const OptionDef kInk = pxcli::ColorValuesOption("color", "x", 1, "000000");
const OptionDef kInks = pxcli::ColorValuesOption("colors", "x", 4, "000000");

INSTANTIATE_TEST_SUITE_P(
    RgbAndColors, ParseList,
    ::testing::Values(
        ListCase{"Rgb", kRgb, "-100,5,100", true, {-100, 5, 100}},
        // Out of range is parsed: the library answers for its range.
        ListCase{"RgbOutOfRange", kRgb, "0,101,0", true, {0, 101, 0}}, ListCase{"RgbTwo", kRgb, "1,2", false, {}},
        ListCase{"RgbFour", kRgb, "1,2,3,4", false, {}}, ListCase{"RgbEmptyPart", kRgb, "1,,3", false, {}},
        ListCase{"RgbWords", kRgb, "a,b,c", false, {}}, ListCase{"RgbFraction", kRgb, "1,2.5,3", false, {}},
        ListCase{"RgbSpaceAfterComma", kRgb, "1, 2,3", true, {1, 2, 3}},
        ListCase{"Hex", kInk, "ff8000", true, {PX_RGB(255, 128, 0)}},
        ListCase{"HexWithHash", kInk, "#00FF01", true, {PX_RGB(0, 255, 1)}},
        ListCase{"GrayMiddle", kInk, "gray:128", true, {Gray(128)}},
        ListCase{"GrayBlack", kInk, "gray:0", true, {Gray(0)}},
        ListCase{"GrayWhite", kInk, "gray:255", true, {Gray(255)}}, ListCase{"GrayAbove", kInk, "gray:256", false, {}},
        ListCase{"GrayNegative", kInk, "gray:-1", false, {}}, ListCase{"GrayNoLevel", kInk, "gray:", false, {}},
        ListCase{"GrayWord", kInk, "gray:x", false, {}}, ListCase{"HexShort", kInk, "fff", false, {}},
        ListCase{"HexSpace", kInk, " fffff", false, {}}, ListCase{"HexSign", kInk, "+fffff", false, {}},
        ListCase{"Empty", kInk, "", false, {}}, ListCase{"TwoForOne", kInk, "ff0000,00ff00", false, {}},
        ListCase{"FourInks",
                 kInks,
                 "ff0000,gray:10,00ff00,#0000ff",
                 true,
                 {PX_RGB(255, 0, 0), Gray(10), PX_RGB(0, 255, 0), PX_RGB(0, 0, 255)}},
        ListCase{"FiveInks", kInks, "ff0000,ff0000,ff0000,ff0000,ff0000", false, {}},
        ListCase{"TrailingComma", kInks, "ff0000,", false, {}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST(ParseTableFile, EntriesOneALine) {
    pxtest::ScratchFolder folder;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ParseValue opens it. The rows cover the largest 32-bit value and an entry with blanks, a tab
    // and a Windows line end around it.
    std::ofstream(folder.File("t.txt")) << "0\n4294967295\n  17\t\r\n";
    const OptionDef def = pxcli::TableFileOption("table", "x");
    Value value;
    const auto failure = pxcli::ParseValue(def, folder.File("t.txt"), value);
    ASSERT_FALSE(failure.has_value()) << failure->message;
    EXPECT_EQ(value.list, (std::vector<uint32_t>{0, 4294967295u, 17}));

    // A folder is a file error, no file name a usage error.
    const auto folderFailure = pxcli::ParseValue(def, folder.path(), value);
    ASSERT_TRUE(folderFailure.has_value());
    EXPECT_EQ(folderFailure->exitCode, pxcli::kExitFile);
    EXPECT_EQ(folderFailure->message, folder.path() + ": is a folder, not a table file");
    const auto none = pxcli::ParseValue(def, "", value);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->exitCode, pxcli::kExitUsage);
}

TEST(ParseFlag, ZeroOrOne) {
    const OptionDef def = pxcli::FlagOption("preserve-luminosity", "x");
    Value value;
    EXPECT_FALSE(pxcli::ParseValue(def, "1", value).has_value());
    EXPECT_EQ(value.number, 1);
    // The default goes through the same parser as a given value. Reusing value, which still holds
    // 1, shows that a parse overwrites the earlier number.
    EXPECT_FALSE(pxcli::ParseValue(def, def.defaultValue, value).has_value());
    EXPECT_EQ(value.number, 0);
    EXPECT_TRUE(pxcli::ParseValue(def, "yes", value).has_value());
}

TEST(ExplainInvalidParameter, NamesTheChannelOfATriple) {
    // Two triples with the same range make the explanation pick the option as well as the channel.
    // In the second row shadows has blue at exactly 100, which is allowed, so the answer must pass
    // over it and name highlights, whose blue is 101.
    const pxcli::Operation operation{
        "test", "", {kRgb, pxcli::RgbValuesOption("highlights", "x", "", -100, 100, "0,0,0")}, nullptr, nullptr, {}};
    pxtest::ExpectExplanations(
        operation, {
                       {{{"shadows", "-101,0,0"}}, "--shadows: red must be -100 to 100"},
                       {{{"shadows", "0,0,100"}, {"highlights", "0,0,101"}}, "--highlights: blue must be -100 to 100"},
                   });
}

TEST(OptionHelp, OpenEndedRange) {
    // An upper limit of 2147483647, the largest signed 32-bit number, counts as no limit: the help
    // says "2 or more" instead of printing it.
    const OptionDef def = pxcli::IntegerOption("levels", "Levels", "levels", 2, 2147483647, "4");
    EXPECT_EQ(pxcli::OptionHelp(def), "Levels. Unit: levels, 2 or more. Default: 4");
}

}  // namespace
