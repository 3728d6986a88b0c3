// End-to-end runs of math-function and math-logic of the built pxcolor
// binary: both write a picture at 8 and 16 bits, values the library refuses
// give its answer and no output, the colors of one-row pictures follow the
// formulas (worked out by hand below), and the help and gallery show them.
#include <gtest/gtest.h>

#include "CliRun.h"

namespace {

using pxtest::RefusedCase;
using pxtest::RunCase;
using pxtest::ScratchFolder;
using ColorCase = pxtest::OneRowCase;

class ArithmeticRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ArithmeticRun, WritesAChangedPictureAtBothDepths) {
    const RunCase& c = GetParam();
    ScratchFolder folder;
    pxtest::ExpectWritesAtBothDepths(folder, c.args, c.changes);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ArithmeticRun,
    ::testing::Values(RunCase{"SquareRoot", {"math-function", "--function", "sqrt", "--factor", "16"}},
                      RunCase{"Sine", {"math-function", "--function", "sin", "--factor", "300"}},
                      RunCase{"Add", {"math-logic", "--operation", "add", "--value", "60"}},
                      RunCase{"InvertedXor",
                              {"math-logic", "--operation", "xor", "--value", "0", "--source", "inverted"}}),
    pxtest::CaseName<RunCase>);

class ArithmeticRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ArithmeticRefused, AnswerExitCodeAndNoOutput) {
    const RefusedCase& c = GetParam();
    ScratchFolder folder;
    pxio::Picture gray;
    ASSERT_NO_FATAL_FAILURE(pxtest::SaveGrayInput(folder, gray));
    pxtest::ExpectRefusal(pxtest::RunOnSampleUnlessGiven(folder, c.args), c.exitCode, c.line);
    EXPECT_EQ(pxtest::FilesBesides(folder, {"gray.png"}), std::vector<std::string>{});
}

constexpr const char* kValueRange =
    "math-logic: invalid parameter (-13): --value must lie in the range of --operation for this picture (see --help)";

INSTANTIATE_TEST_SUITE_P(
    EveryCheck, ArithmeticRefused,
    ::testing::Values(
        RefusedCase{
            "AddOfTheTopPlusOne", {"math-logic", "--operation", "add", "--value", "256", "gray.png"}, kValueRange},
        RefusedCase{"DivideByZero", {"math-logic", "--operation", "divide-by", "--value", "0"}, kValueRange},
        RefusedCase{"FactorZero",
                    {"math-function", "--factor", "0"},
                    "math-function: invalid parameter (-13): --factor must be 1 to 4294967295"},
        RefusedCase{"UnknownFunction",
                    {"math-function", "--function", "tan"},
                    "math-function: --function: 'tan' is not one of square, log, sqrt, sin, cos",
                    2}),
    pxtest::CaseName<RefusedCase>);

class ArithmeticColors : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ArithmeticColors, FollowTheFormulas) {
    const ColorCase& c = GetParam();
    ScratchFolder folder;
    pxtest::ExpectOneRowRun(folder, c.args, c.in, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedNumbers, ArithmeticColors,
    ::testing::Values(
        // sqrt(x) x 16 / 16: 100 -> 10, 255 -> 15.97 -> 15, 0 -> 0, 81 -> 9.
        ColorCase{"SquareRoot",
                  {"math-function", "--function", "sqrt", "--factor", "16"},
                  {100, 255, 0, 81, 4, 1},
                  {10, 15, 0, 9, 2, 1}},
        // (sin 0 + 1) x 128 = 128; x = 90 at factor 100: 90 degrees, 256 cut to 255.
        ColorCase{"Sine", {"math-function", "--function", "sin", "--factor", "100"}, {0, 90, 0}, {128, 255, 128}},
        ColorCase{"AddSaturates", {"math-logic", "--operation", "add", "--value", "10"}, {0, 250, 100}, {10, 255, 110}},
        // (255 - x) AND 255 inverts.
        ColorCase{"InvertedSource",
                  {"math-logic", "--operation", "and", "--value", "255", "--source", "inverted"},
                  {0, 1, 200},
                  {255, 254, 55}},
        ColorCase{"ZeroResult", {"math-logic", "--result", "zero"}, {9, 99, 255}, {0, 0, 0}},
        // Red only: |200 - 128| = 72; green and blue kept.
        ColorCase{"DifferenceOfRed",
                  {"math-logic", "--operation", "difference", "--value", "128", "--channel", "red"},
                  {200, 7, 8},
                  {72, 7, 8}},
        // 100 x 150 / 100 = 150; 200 x 150 / 100 = 300, cut to 255; 3 x 1.5 = 4.5 -> 4.
        ColorCase{
            "Multiply", {"math-logic", "--operation", "multiply", "--value", "150"}, {100, 200, 3}, {150, 255, 4}}),
    pxtest::CaseName<ColorCase>);

TEST(ArithmeticHelp, FunctionsOperationsAndRanges) {
    pxtest::ExpectHelpTexts({{"math-function", "One of: square, log, sqrt, sin, cos. Default: sqrt"},
                             {"math-function", "sqrt(x)*F/16"},
                             {"math-logic", "divide-by 1 to 100T"},
                             {"math-logic", "One of: value, inverted, zero, top. Default: value"}});
}

TEST(ArithmeticGallery, WritesTheTiles) {
    pxtest::ExpectGalleryTiles(
        {"math-function-1.png", "math-function-2.png", "math-logic-1.png", "math-logic-2.png", "math-logic-3.png"});
}

}  // namespace
