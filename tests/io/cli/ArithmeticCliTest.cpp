// End-to-end runs of math-function and math-logic of the built pxcolor
// binary: both write a picture at 8 and 16 bits, values the library refuses
// give its answer and no output, the colors of one-row pictures follow the
// formulas (worked out by hand below), and the help and gallery show them.
#include <gtest/gtest.h>

#include "CliRun.h"

namespace {

using ColorCase = pxtest::OneRowCase;
using pxtest::OneRowRun;
using pxtest::RefusedCase;
using pxtest::RunCase;
using pxtest::ScratchFolder;
using pxtest::SubcommandRefused;
using pxtest::SubcommandRun;

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, SubcommandRun,
    ::testing::Values(RunCase{"SquareRoot", {"math-function", "--function", "sqrt", "--factor", "16"}},
                      RunCase{"Sine", {"math-function", "--function", "sin", "--factor", "300"}},
                      RunCase{"Add", {"math-logic", "--operation", "add", "--value", "60"}},
                      RunCase{"InvertedXor",
                              {"math-logic", "--operation", "xor", "--value", "0", "--source", "inverted"}}),
    pxtest::CaseName<RunCase>);

constexpr const char* kValueRange =
    "math-logic: invalid parameter (-13): --value must lie in the range of --operation for this picture (see --help)";

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, SubcommandRefused,
    ::testing::Values(
        RefusedCase{
            "AddOfTheTopPlusOne", {"math-logic", "--operation", "add", "--value", "256", "gray.png"}, kValueRange},
        RefusedCase{"DivideByZero", {"math-logic", "--operation", "divide-by", "--value", "0"}, kValueRange},
        RefusedCase{"FactorZero",
                    {"math-function", "--factor", "0"},
                    "math-function: --factor must be 1 to 4294967295 (whole number)",
                    2},
        RefusedCase{"UnknownFunction",
                    {"math-function", "--function", "tan"},
                    "math-function: --function: 'tan' is not one of square, log, sqrt, sin, cos",
                    2}),
    pxtest::CaseName<RefusedCase>);

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, OneRowRun,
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

// ---- add -----------------------------------------------------------------------------------

// Two one-row pictures a.png and b.png (red, green, blue a pixel) added into out.png.
pxio::Picture AddRun(const ScratchFolder& folder, const std::vector<std::string>& options,
                     const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (const auto& [name, samples] : {std::pair{"a.png", a}, std::pair{"b.png", b}}) {
        pxio::Picture picture;
        EXPECT_TRUE(
            pxio::AllocatePicture(picture, static_cast<int32_t>(samples.size() / 3), 1, pxio::PictureKind::Rgb, 8)
                .ok());
        std::copy(samples.begin(), samples.end(), picture.Row(0));
        pxtest::SaveTestPicture(folder.File(name), picture);
    }
    std::vector<std::string> args = {"add"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"a.png", "b.png", "out.png"});
    const pxtest::ToolResult result = pxtest::RunPxcolor(folder, args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return pxtest::LoadTestPicture(folder.File("out.png"));
}

struct AddCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<uint8_t> want;
};
void PrintTo(const AddCase& c, std::ostream* out) { *out << c.name; }

class AddColors : public ::testing::TestWithParam<AddCase> {};

// 200 + 100 and 201 + 99 sample by sample, and 0 + 255.
TEST_P(AddColors, WorkedByHand) {
    const AddCase& c = GetParam();
    ScratchFolder folder;
    const pxio::Picture out = AddRun(folder, c.options, {200, 201, 0}, {100, 99, 255});
    EXPECT_EQ(out.pixels, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AddColors,
    ::testing::Values(AddCase{"Sum", {"--mode", "sum"}, {255, 255, 255}},
                      AddCase{"Average", {"--mode", "average"}, {150, 150, 127}},
                      // 201 x 50 / 100 = 100 and 99 x 50 / 100 = 49.
                      AddCase{"WeightedSumHalves", {"--mode", "weighted-sum", "--weights", "50,50"}, {150, 149, 127}},
                      // (200 x 3 + 100) / 4 = 175, (603 + 99) / 4 = 175.5, 255 / 4 = 63.75.
                      AddCase{"WeightedAverage", {"--mode", "weighted-average", "--weights", "3,1"}, {175, 175, 63}},
                      AddCase{"WeightedAverageWithoutWeights", {"--mode", "weighted-average"}, {150, 150, 127}}),
    pxtest::CaseName<AddCase>);

TEST(AddRefused, LinesAndNoOutput) {
    struct Refusal {
        std::vector<std::string> args;
        int exitCode;
        std::string line;
    };
    const std::vector<Refusal> refusals = {
        {{"add", "--mode", "weighted-average", "--weights", "0,0", "builtin:sample", "builtin:sample", "out.png"},
         4,
         "add: invalid parameter (-13): the weights add up to 0"},
        {{"add", "--mode", "weighted-sum", "--weights", "1", "builtin:sample", "builtin:sample", "out.png"},
         2,
         "add: --weights: 1 weights for 2 pictures"},
        {{"add", "--mode", "weighted-sum", "--weights", "1,x", "builtin:sample", "builtin:sample", "out.png"},
         2,
         "add: --weights: 'x' is not a whole number 0 to 4294967295"},
        {{"add", "--mode", "product", "builtin:sample", "out.png"},
         2,
         "add: --mode must be one of sum, average, weighted-sum, weighted-average (not 'product')"},
    };
    for (const Refusal& r : refusals) {
        ScratchFolder folder;
        std::vector<std::string> args = r.args;
        args.insert(args.end() - 1, {"--size", "32x24"});
        pxtest::ExpectRefusal(pxtest::RunPxcolor(folder, args), r.exitCode, r.line);
        EXPECT_EQ(pxtest::FilesBesides(folder, {}), std::vector<std::string>{});
    }
}

TEST(AddRun, SixteenBitPicturesStaySixteenBit) {
    ScratchFolder folder;
    const pxtest::ToolResult result = pxtest::RunPxcolor(
        folder, {"add", "--mode", "average", "--size", "40x30", "builtin:sample16", "builtin:sample16", "out.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(pxtest::RunPxcolor(folder, {"convert", "--size", "40x30", "builtin:sample16", "original.png"}).exitCode,
              0);
    // The average of a picture with itself is the picture.
    EXPECT_EQ(pxtest::LoadTestPicture(folder.File("out.png")).pixels,
              pxtest::LoadTestPicture(folder.File("original.png")).pixels);
    EXPECT_EQ(pxtest::LoadTestPicture(folder.File("out.png")).bitsPerSample, 16);
}

TEST(ArithmeticHelp, FunctionsOperationsAndRanges) {
    pxtest::ExpectHelpTexts({{"math-function", "One of: square, log, sqrt, sin, cos. Default: sqrt"},
                             {"math-function", "sqrt(x)*F/16"},
                             {"math-logic", "divide-by 1 to 100T"},
                             {"math-logic", "One of: value, inverted, zero, top. Default: value"},
                             {"add", "weighted-average  each sample times its weight"},
                             {"add", "--weights W,..."}});
}

TEST(ArithmeticGallery, WritesTheTiles) {
    pxtest::ExpectGalleryTiles(
        {"math-function-1.png", "math-function-2.png", "math-logic-1.png", "math-logic-2.png", "math-logic-3.png"});
}

}  // namespace
