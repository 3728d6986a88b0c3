// Values of the hue subcommands: hue bands from their seven numbers, the
// explanation of bands the library refuses, and the tables file of hue
// remapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>

#include "IoTestSupport.h"
#include "tools/HueOperations.h"

namespace {

// ---- Hue bands -----------------------------------------------------------------------

struct BandCase {
    // The lambda at the end of the suite turns this into the test's suffix, so it has to be
    // letters and digits and unlike the other names in the suite.
    const char* name;
    const char* text;
    bool valid;
    // The first member is the record's own size, 32; then come the seven numbers in the order of
    // the text: hue, saturation and intensity change, outer low and high, inner low and high.
    HueBand want;     // when valid
    const char* why;  // when not: the whole message
};

// gtest finds this overload by argument-dependent lookup and prints the case name in failure
// output instead of the raw bytes of the struct.
void PrintTo(const BandCase& c, std::ostream* out) { *out << c.name; }

class ParseHueBand : public ::testing::TestWithParam<BandCase> {};

TEST_P(ParseHueBand, SevenNumbersInOrder) {
    const BandCase& c = GetParam();
    // Starts zeroed, so the 32 expected in structSize below has to come from the parser.
    HueBand band{};
    const auto failure = pxcli::ParseHueBand(c.text, band);
    // A wrong verdict ends the test here, so past this line failure and c.valid agree. For a text
    // refused by mistake the streamed message tells why.
    ASSERT_EQ(!failure.has_value(), c.valid) << (failure ? failure->message : "accepted");
    if (failure) {
        EXPECT_EQ(failure->exitCode, pxcli::kExitUsage);
        EXPECT_EQ(failure->message, c.why);
        // band is not looked at after a refusal, so nothing is promised about what the parser
        // leaves in it.
        return;
    }
    EXPECT_EQ(band.structSize, 32);
    EXPECT_EQ(band.hueChange, c.want.hueChange);
    EXPECT_EQ(band.saturationChange, c.want.saturationChange);
    EXPECT_EQ(band.intensityChange, c.want.intensityChange);
    EXPECT_EQ(band.outerLow, c.want.outerLow);
    EXPECT_EQ(band.outerHigh, c.want.outerHigh);
    EXPECT_EQ(band.innerLow, c.want.innerLow);
    EXPECT_EQ(band.innerHigh, c.want.innerHigh);
}

// Begins with the quote that closes the user's text, so a message is built by putting the text in
// front.
constexpr const char* kNotSeven = "' is not seven numbers H,S,I,OUTERLOW,OUTERHIGH,INNERLOW,INNERHIGH";

// The number of pieces is judged before the pieces: '' gets the message about seven numbers, while
// '1,2,3,4,5,6,' splits into seven with an empty last one and is refused for inner high. Blanks
// are not trimmed, so ' 2' is no number. 2147483648 is one more than a signed 32-bit number holds
// and is refused rather than wrapped to a negative.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseHueBand,
    ::testing::Values(
        BandCase{"RedsAcrossZero", "6000,300,0,350,20,355,10", true, {32, 6000, 300, 0, 350, 20, 355, 10}, ""},
        BandCase{"Negatives", "-18000,-1000,-5,-10,20,-5,10", true, {32, -18000, -1000, -5, -10, 20, -5, 10}, ""},
        // Out of range is the library's to answer.
        BandCase{"OutOfRangeKept", "18001,0,0,0,400,0,10", true, {32, 18001, 0, 0, 0, 400, 0, 10}, ""},
        BandCase{"Six",
                 "1,2,3,4,5,6",
                 false,
                 {},
                 "--band: '1,2,3,4,5,6' is not seven numbers "
                 "H,S,I,OUTERLOW,OUTERHIGH,INNERLOW,INNERHIGH"},
        BandCase{"Eight",
                 "1,2,3,4,5,6,7,8",
                 false,
                 {},
                 "--band: '1,2,3,4,5,6,7,8' is not seven numbers "
                 "H,S,I,OUTERLOW,OUTERHIGH,INNERLOW,INNERHIGH"},
        BandCase{"TrailingComma", "1,2,3,4,5,6,", false, {}, "--band: inner high '' is not a whole number"},
        BandCase{"Empty", "", false, {}, "--band: '' is not seven numbers H,S,I,OUTERLOW,OUTERHIGH,INNERLOW,INNERHIGH"},
        BandCase{"Word", "1,2,3,low,5,6,7", false, {}, "--band: outer low 'low' is not a whole number"},
        BandCase{"Blank", "1, 2,3,4,5,6,7", false, {}, "--band: saturation change ' 2' is not a whole number"},
        BandCase{"PastThirtyTwoBits",
                 "1,2,3,4,5,6,2147483648",
                 false,
                 {},
                 "--band: inner high '2147483648' is not a whole number"}),
    [](const ::testing::TestParamInfo<BandCase>& info) { return info.param.name; });

TEST(ParseHueBandMessages, NotSevenNamesTheText) {
    HueBand band{};
    const auto failure = pxcli::ParseHueBand("9", band);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message, std::string("--band: '9") + kNotSeven);
}

struct ExplainCase {
    const char* name;
    // The messages number the bands from 1 by their place in this list.
    std::vector<HueBand> bands;
    const char* want;  // empty: every band is sound
};

void PrintTo(const ExplainCase& c, std::ostream* out) { *out << c.name; }

class ExplainHueBands : public ::testing::TestWithParam<ExplainCase> {};

// The whole list goes in at once and one text comes back, so a case with two faulty bands shows
// which fault is reported first.
TEST_P(ExplainHueBands, FirstFaultInTheLibrarysOrder) {
    const ExplainCase& c = GetParam();
    EXPECT_EQ(pxcli::ExplainHueBands(c.bands), c.want);
}

// Follows "--band N" directly, hence the colon at the start. When the outer range crosses 0
// degrees and the inner one does not, a bracketed hint comes after these words.
constexpr const char* kNotNested = ": the inner range must lie within the outer range, both running upwards";

// The hue, outer low and inner high cases lie one step past the limits their messages name:
// -18001, -360 and 360. Plain passes because 100, 120, 180 and 200 run upwards. InnerWider fails
// since 90 lies below 100, and SecondBandNesting since 5 lies below 10. InnerDownwards runs from
// 180 to 120; even with 360 added the 120 would be 480, past the outer 200, so neither reading
// fits.
INSTANTIATE_TEST_SUITE_P(
    Bands, ExplainHueBands,
    ::testing::Values(
        ExplainCase{"None", {}, ""},
        // Outer 350 to 20 becomes 350 to 380, inner 355 to 10 becomes 355 to 370.
        ExplainCase{"AcrossZero", {{32, 6000, 300, 0, 350, 20, 355, 10}}, ""},
        // -10 counts as 350 and -5 as 355: the same band.
        ExplainCase{"NegativeBounds", {{32, 0, 0, 0, -10, 20, -5, 10}}, ""},
        ExplainCase{"Plain", {{32, 0, 0, 0, 100, 200, 120, 180}}, ""},
        ExplainCase{"HueChange", {{32, -18001, 0, 0, 0, 10, 0, 10}}, "--band 1: hue change must be -18000 to 18000"},
        ExplainCase{
            "SaturationChange", {{32, 0, 1001, 0, 0, 10, 0, 10}}, "--band 1: saturation change must be -1000 to 1000"},
        ExplainCase{
            "IntensityChange", {{32, 0, 0, -1001, 0, 10, 0, 10}}, "--band 1: intensity change must be -1000 to 1000"},
        ExplainCase{"OuterLow", {{32, 0, 0, 0, -360, 10, 0, 10}}, "--band 1: outer low must be -359 to 359"},
        ExplainCase{"InnerHigh", {{32, 0, 0, 0, 0, 10, 0, 360}}, "--band 1: inner high must be -359 to 359"},
        // Outer 350 to 380 but inner 5 to 375: the inner range starts after 0 degrees.
        ExplainCase{"InnerAfterZero",
                    {{32, 0, 0, 0, 350, 20, 5, 15}},
                    "--band 1: the inner range must lie within the outer range, both running upwards (the outer "
                    "range runs across 0 degrees, so the inner one must too)"},
        ExplainCase{"InnerWider",
                    {{32, 0, 0, 0, 100, 200, 90, 180}},
                    "--band 1: the inner range must lie within the "
                    "outer range, both running upwards"},
        ExplainCase{"InnerDownwards",
                    {{32, 0, 0, 0, 100, 200, 180, 120}},
                    "--band 1: the inner range must lie "
                    "within the outer range, both running "
                    "upwards"},
        // Every range is checked before any nesting: band 2's range comes first.
        ExplainCase{"RangesBeforeNesting",
                    {{32, 0, 0, 0, 100, 200, 90, 180}, {32, 0, 0, 2000, 0, 10, 0, 10}},
                    "--band 2: intensity change must be -1000 to 1000"},
        ExplainCase{"SecondBandNesting",
                    {{32, 0, 0, 0, 100, 200, 120, 180}, {32, 0, 0, 0, 10, 20, 5, 15}},
                    "--band 2: the inner range must lie within the outer range, both running upwards"}),
    [](const ::testing::TestParamInfo<ExplainCase>& info) { return info.param.name; });

TEST(ExplainHueBandsText, NestingMessageNamesTheBand) {
    // The changes and bounds are all in range and the outer range does not cross 0, so the message
    // is the bare nesting rule without the hint.
    const std::vector<HueBand> bands{{32, 0, 0, 0, 100, 200, 90, 180}};
    EXPECT_EQ(pxcli::ExplainHueBands(bands), std::string("--band 1") + kNotNested);
}

// The uses of --band reach the operation as one record each, in order.
TEST(BandOption, EveryUseIsABand) {
    // Held by reference because found and end() have to belong to the same list; iterators of two
    // copies could not be compared.
    const auto& operations = pxcli::Operations();
    const auto found = std::find_if(operations.begin(), operations.end(),
                                    [](const pxcli::Operation& o) { return std::string(o.name) == "hue-sat-int"; });
    // Without this stop a missing or renamed operation would have end() dereferenced below.
    ASSERT_NE(found, operations.end());
    pxcli::Args args;
    // ParseArgs takes one text per option name, so two uses of --band travel as one text joined by
    // kRepeatSeparator. The signs tell the two records apart, and the first and last fields
    // checked below show a shifted one.
    const std::string uses = std::string("1,2,3,4,5,6,7") + pxcli::kRepeatSeparator + "-1,-2,-3,-4,-5,-6,-7";
    ASSERT_FALSE(pxcli::ParseArgs(*found, {{"band", uses}}, args).has_value());
    // The option's value sits in a std::any. The cast has to name the exact type stored, or it
    // throws std::bad_any_cast; asking for a reference reads the vector in place.
    const auto& bands = std::any_cast<const std::vector<HueBand>&>(args.Get("band").custom);
    // The count is asserted first, since bands[1] is read below without a bounds check.
    ASSERT_EQ(bands.size(), 2u);
    EXPECT_EQ(bands[0].hueChange, 1);
    EXPECT_EQ(bands[0].innerHigh, 7);
    EXPECT_EQ(bands[1].hueChange, -1);
    EXPECT_EQ(bands[1].innerHigh, -7);
    pxcli::Args none;
    ASSERT_FALSE(pxcli::ParseArgs(*found, {}, none).has_value());
    // With no --band the option still holds a vector, an empty one. An empty std::any would make
    // this cast throw, so a reader of the option can cast without first asking whether it was
    // used.
    EXPECT_TRUE(std::any_cast<const std::vector<HueBand>&>(none.Get("band").custom).empty());
}

// ---- Tables file ---------------------------------------------------------------------

using Table = std::optional<std::vector<uint32_t>>;

struct TablesCase {
    const char* name;
    const char* text;
    // std::nullopt means that the text does not name the table. A table that is named but has no
    // entries is something else, and is refused further down.
    Table mask, hue, saturation, value;
    // The number of entries the named tables share, or 0 when there is no table.
    uint32_t count;
};

void PrintTo(const TablesCase& c, std::ostream* out) { *out << c.name; }

class ParseHueTables : public ::testing::TestWithParam<TablesCase> {};

TEST_P(ParseHueTables, NamedListsOfEntries) {
    const TablesCase& c = GetParam();
    pxcli::HueTables tables;
    // The second argument is the name that messages start with; the text comes from the case and
    // no t.txt is written.
    const auto failure = pxcli::ParseHueTables(c.text, "t.txt", tables);
    ASSERT_FALSE(failure.has_value()) << failure->message;
    // Comparing optionals covers presence and content at once: a table that holds a vector never
    // equals kNone, and two that do are compared entry by entry.
    EXPECT_EQ(tables.mask, c.mask);
    EXPECT_EQ(tables.hue, c.hue);
    EXPECT_EQ(tables.saturation, c.saturation);
    EXPECT_EQ(tables.value, c.value);
    EXPECT_EQ(tables.Count(), c.count);
}

const Table kNone;

// A name with its colon opens a table, and the numbers after it belong to that table until the
// next name, whatever line they stand on: 'hue:' followed by '0 1' and a tabbed '2' gives {0, 1,
// 2}. A # hides the rest of its line. The tables need no fixed order, as value before mask shows.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseHueTables,
    ::testing::Values(TablesCase{"AllFour", "mask: 0 1 1\nhue: 2 1 0\nsaturation: 7 8 9\nvalue: 4294967295 0 5\n",
                                 std::vector<uint32_t>{0, 1, 1}, std::vector<uint32_t>{2, 1, 0},
                                 std::vector<uint32_t>{7, 8, 9}, std::vector<uint32_t>{4294967295u, 0, 5}, 3},
                      TablesCase{"OverSeveralLinesWithComments",
                                 "# identity of three hues\nhue:   # the name alone\n  0 1\n\t2   # and the last\n",
                                 kNone, std::vector<uint32_t>{0, 1, 2}, kNone, kNone, 3},
                      TablesCase{"EntryAgainstTheColon", "value:9 8\nmask:1 0", std::vector<uint32_t>{1, 0}, kNone,
                                 kNone, std::vector<uint32_t>{9, 8}, 2},
                      TablesCase{"NoLastLineEnd", "saturation: 5", kNone, kNone, std::vector<uint32_t>{5}, kNone, 1},
                      TablesCase{"OnlyComments", "# nothing\n\n", kNone, kNone, kNone, kNone, 0}),
    [](const ::testing::TestParamInfo<TablesCase>& info) { return info.param.name; });

struct BadTablesCase {
    const char* name;
    const char* text;
    const char* why;  // the whole message
};

void PrintTo(const BadTablesCase& c, std::ostream* out) { *out << c.name; }

class ParseHueTablesRefused : public ::testing::TestWithParam<BadTablesCase> {};

TEST_P(ParseHueTablesRefused, FileErrorNamingTheLine) {
    const BadTablesCase& c = GetParam();
    pxcli::HueTables tables;
    const auto failure = pxcli::ParseHueTables(c.text, "t.txt", tables);
    ASSERT_TRUE(failure.has_value()) << "accepted";
    // A fault in the text of the file gets the file code, unlike a fault in the text of --band,
    // which gets the usage code.
    EXPECT_EQ(failure->exitCode, pxcli::kExitFile);
    EXPECT_EQ(failure->message, c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseHueTablesRefused,
    ::testing::Values(
        BadTablesCase{"UnknownName", "hue: 1\nlightness: 2\n",
                      "t.txt: line 2: 'lightness' is not a table name (mask, hue, saturation or value)"},
        BadTablesCase{"NamesAreLowerCase", "Hue: 1\n",
                      "t.txt: line 1: 'Hue' is not a table name (mask, hue, saturation or value)"},
        BadTablesCase{"SecondTable", "hue: 1\n\nhue: 2\n", "t.txt: line 3: a second hue table"},
        BadTablesCase{"NumberBeforeName", "\n5 hue: 1\n",
                      "t.txt: line 2: '5' comes before any table name (mask:, hue:, saturation: or value:)"},
        BadTablesCase{"NotANumber", "mask: 1 0 x1\n",
                      "t.txt: line 1: 'x1' in the mask table is not a whole number from 0 to 4294967295"},
        BadTablesCase{"Negative", "hue: 1\n-1\n",
                      "t.txt: line 2: '-1' in the hue table is not a whole number from 0 to 4294967295"},
        BadTablesCase{"PastThirtyTwoBits", "hue: 4294967296\n",
                      "t.txt: line 1: '4294967296' in the hue table is not a whole number from 0 to 4294967295"},
        BadTablesCase{"EmptyTable", "hue: 1 2\nvalue:\n", "t.txt: line 2: the value table has no entries"},
        BadTablesCase{"CountsDiffer", "hue: 1 2 3\n# two only\nsaturation: 1 2\n",
                      "t.txt: line 3: the saturation table has 2 entries but the hue table has 3; every table needs "
                      "the same count"}),
    [](const ::testing::TestParamInfo<BadTablesCase>& info) { return info.param.name; });

TEST(LoadHueTables, ReadsTheFile) {
    pxtest::ScratchFolder folder;
    // Two layouts in one file: mask keeps its 256 entries on the line of its name, hue spreads
    // them over 16 lines below it.
    std::string text = "mask:";
    for (int i = 0; i < 256; ++i) text += i % 2 == 0 ? " 0" : " 1";
    text += "\nhue:\n";
    for (int i = 0; i < 256; ++i) {
        text += std::to_string(255 - i);
        // i = 15, 31 and so on end a line, so the first line holds 255 down to 240.
        text += i % 16 == 15 ? '\n' : ' ';
    }
    pxtest::WriteBytes(folder.File("tables.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    pxcli::HueTables tables;
    const auto failure = pxcli::LoadHueTables(folder.File("tables.txt"), tables);
    ASSERT_FALSE(failure.has_value()) << failure->message;
    EXPECT_EQ(tables.Count(), 256u);
    // Presence is asserted before the loop, as * on an empty optional is undefined behavior.
    ASSERT_TRUE(tables.mask.has_value());
    ASSERT_TRUE(tables.hue.has_value());
    EXPECT_FALSE(tables.saturation.has_value());
    EXPECT_FALSE(tables.value.has_value());
    // Hue entry 0 is 255 and entry 255 is 0, so a list read backwards or shifted by one fails
    // here.
    for (uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ((*tables.mask)[i], i % 2) << i;
        EXPECT_EQ((*tables.hue)[i], 255 - i) << i;
    }
}

TEST(LoadHueTables, MissingFileIsAFileError) {
    pxtest::ScratchFolder folder;
    pxcli::HueTables tables;
    const auto failure = pxcli::LoadHueTables(folder.File("absent.txt"), tables);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->exitCode, pxcli::kExitFile);
    // The message leads with the path exactly as it was handed in, so the expected text is built
    // from the same File call.
    EXPECT_EQ(failure->message, folder.File("absent.txt") + ": cannot open the tables file");
}

}  // namespace
