// End-to-end runs of the built pxcolor binary: error classes with their
// messages and exit codes, output files that are never half-written,
// region-limited runs, the measurements, the gallery, and Ctrl-C and SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <sstream>

#include "CliRun.h"
#include "IoTestSupport.h"

namespace {

using pxio::PictureKind;

// ---- Error classes -------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    // "OUTJ" is a second placeholder, replaced by out.jpg; any other argument reaches the tool as
    // written. A case that needs a different output name, such as out.bmp in UnknownOutputFormat,
    // spells it out.
    std::vector<std::string> args;  // "OUT" stands for the output file
    int exitCode;
    const char* message;  // the whole line after "pxcolor: ", or a part of it
    // True compares the whole of standard error with "pxcolor: ", the message and a newline, so
    // one extra word or line fails the case. False passes the message on as a fragment to look
    // for, which suits texts whose ending is not pinned here.
    bool whole;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of its type. With it a failing case is reported by name instead of as a dump of the struct's
// bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

// Input files the error cases read, made in every folder.
void MakeInputs(const pxtest::ScratchFolder& folder) {
    // The size matters elsewhere: 40 x 30 is 1200 pixels, one above the limit that OverPixelLimit
    // sets, and the same figures appear in the expected text of MaskOfAnotherSize and of the info
    // test on cut.png.
    pxtest::SaveTestPicture(folder.File("small.png"), pxtest::SmoothPicture(PictureKind::Rgb, 40, 30));
    // The alpha channel is what makes saving this picture as JPEG fail, which AlphaToJpeg and the
    // untouched-output test both rely on.
    pxtest::SaveTestPicture(folder.File("alpha.png"), pxtest::NoisePicture(PictureKind::Rgba, 8, 40, 30));
    // 20 x 20 differs on purpose from the 40 x 30 of small.png, so using it as that picture's mask
    // is refused.
    pxtest::SaveTestPicture(folder.File("mask.png"), pxtest::SmoothPicture(PictureKind::Gray, 20, 20));
    const std::vector<uint8_t> valid = pxtest::ReadBytes(folder.File("small.png"));
    // Keeping the first half leaves the PNG header readable while the pixel data breaks off.
    // Converting the file therefore fails, yet info can still describe it.
    pxtest::WriteBytes(folder.File("cut.png"), std::vector<uint8_t>(valid.begin(), valid.begin() + valid.size() / 2));
    std::vector<uint8_t> corrupt = valid;
    // Starting at byte 40 spares the PNG signature and the IHDR chunk, which take up the first 33
    // bytes, so the file is still recognized as a PNG. Stopping 20 bytes before the end spares the
    // closing 12-byte IEND chunk. XOR with a nonzero value changes each byte it touches. The
    // subtraction is unsigned, so the source file must be longer than 20 bytes.
    for (size_t i = 40; i < corrupt.size() - 20; i += 7) corrupt[i] ^= 0xA5;
    pxtest::WriteBytes(folder.File("corrupt.png"), corrupt);
    const std::string text = "not a picture\n";
    pxtest::WriteBytes(folder.File("notes.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    // A tag libtiff complains about, and a strip past the end of the file.
    pxtest::WriteBytes(folder.File("inks.tif"), pxtest::ContradictoryInksTiff(100000));
}

// Has to name exactly what MakeInputs writes. The tests subtract this list from the folder's
// contents to find stray files, so an input added there but not here would be reported as an
// output left behind.
const std::vector<std::string> kInputs = {"small.png",   "alpha.png", "mask.png", "cut.png",
                                          "corrupt.png", "notes.txt", "inks.tif"};

class ErrorClasses : public ::testing::TestWithParam<ErrorCase> {};

// Each case gets a fresh folder with the full set of inputs, runs the tool once, and then checks
// the exit code, the message, standard output and the files left in the folder.
TEST_P(ErrorClasses, MessageExitCodeAndNoOutput) {
    const ErrorCase& c = GetParam();
    pxtest::ScratchFolder folder;
    MakeInputs(folder);
    std::vector<std::string> args;
    // Placeholders are replaced only when the whole argument equals them, so a path such as
    // absent/out.png passes through unchanged.
    for (const std::string& arg : c.args) args.push_back(arg == "OUT" ? "out.png" : arg == "OUTJ" ? "out.jpg" : arg);
    const pxtest::ToolResult result = pxtest::RunPxcolor(folder, args);
    if (c.whole) {
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.err, std::string("pxcolor: ") + c.message + "\n");
    } else {
        pxtest::ExpectOneLineHolding(result, c.exitCode, c.message);
    }
    // A file is named once, by the tool, never again inside the library's message.
    for (const std::string& input : kInputs) {
        // Looks for a second occurrence after the first. Inputs the message does not mention are
        // skipped, so the check applies to usage errors and file errors alike.
        const size_t first = result.err.find(input);
        if (first != std::string::npos) {
            EXPECT_EQ(result.err.find(input, first + 1), std::string::npos) << result.err;
        }
    }
    EXPECT_TRUE(result.out.empty()) << result.out;
    // The comparison covers the whole folder, not just out.png, so a temporary file left under
    // another name fails the case as well.
    EXPECT_EQ(pxtest::FilesBesides(folder, kInputs), std::vector<std::string>{});
}

// In the last five cases the split between 2 and 4 shows. One value outside its own option's range
// gives 2, such as 5000 where 1000 is the maximum, or 300 for 8-bit samples. Values acceptable
// alone that clash with another value or with the picture's size give 4: input black 200 with
// input white 100, or a region starting at 5000,5000 in a 1024 x 768 picture.
const ErrorCase kErrorCases[] = {
    // Usage errors: 2.
    {"UnknownOption", {"invert", "--bogus", "builtin:sample", "OUT"}, 2, "unknown option --bogus", false},
    {"MissingOutput", {"invert", "builtin:sample"}, 2, "OUTPUT", false},
    {"NotANumber",
     {"change-intensity", "--change", "abc", "builtin:sample", "OUT"},
     2,
     "change-intensity: --change: 'abc' is not a whole number or percent like 12.5%",
     true},
    {"BadChoice",
     {"auto-color-level", "--mode", "loud", "builtin:sample", "OUT"},
     2,
     "auto-color-level: --mode: 'loud' is not one of per-channel, master",
     true},
    {"BadLevels",
     {"color-level", "--master", "1,2,3", "builtin:sample", "OUT"},
     2,
     "--master: '1,2,3' is not five",
     false},
    {"UnknownOutputFormat",
     {"invert", "builtin:sample", "out.bmp"},
     2,
     "invert: cannot tell the format of 'out.bmp': name it .png, .jpg, .jpeg, .tif or .tiff",
     true},
    {"UnknownBuiltin", {"invert", "builtin:nothing", "OUT"}, 2, "unknown built-in picture 'builtin:nothing'", false},
    {"BadRegion",
     {"invert", "--region", "1,2,3", "builtin:sample", "OUT"},
     2,
     "invert: --region: '1,2,3' is not",
     false},
    {"TwoRegions",
     {"invert", "--region", "1,2,3,4", "--ellipse", "1,2,3,4", "builtin:sample", "OUT"},
     2,
     "invert: --region, --ellipse and --mask cannot be combined",
     true},
    {"BadSize", {"invert", "--size", "big", "builtin:sample", "OUT"}, 2, "invert: --size: 'big' is not", false},
    {"SameFile", {"invert", "small.png", "small.png"}, 2, "OUTPUT must not be the INPUT", false},
    // File errors: 3.
    {"MissingInput", {"invert", "absent.png", "OUT"}, 3, "absent.png: cannot open: No such file or directory", true},
    {"TruncatedInput", {"invert", "cut.png", "OUT"}, 3, "cut.png: unexpected end of file (truncated PNG)", true},
    {"CorruptInput", {"invert", "corrupt.png", "OUT"}, 3, "corrupt.png: corrupt PNG file", false},
    {"NotAnImage", {"invert", "notes.txt", "OUT"}, 3, "notes.txt: not an image file", false},
    // libtiff's own complaints are not passed on as they are: one line that names the file once.
    {"TiffLibraryMessage", {"convert", "inks.tif", "OUT"}, 3, "inks.tif: corrupt or truncated TIFF file", false},
    {"OverPixelLimit",
     {"invert", "--max-pixels", "1199", "small.png", "OUT"},
     3,
     "small.png: the image is 40 x 30 = 1200 pixels, over the limit of 1199 pixels (raise it with --max-pixels)",
     true},
    {"BuiltinOverPixelLimit", {"invert", "--max-pixels", "1000", "builtin:sample", "OUT"}, 3, "over the limit", false},
    {"MissingOutputFolder",
     {"invert", "builtin:sample", "absent/out.png"},
     3,
     "cannot create a file in 'absent'",
     false},
    {"AlphaToJpeg", {"invert", "alpha.png", "OUTJ"}, 3, "out.jpg: JPEG cannot hold transparency", false},
    {"MaskOfAnotherSize",
     {"invert", "--mask", "mask.png", "small.png", "OUT"},
     3,
     "mask.png: the mask is 20 x 20 but the picture is 40 x 30",
     true},
    // A value outside its option's range: a usage error, 2, before any picture changes.
    {"OutOfRange",
     {"change-intensity", "--change", "5000", "builtin:sample", "OUT"},
     2,
     "change-intensity: --change must be -1000 to 1000 (tenths of a percent)",
     true},
    {"SampleRange",
     {"intensity-detect", "--high", "300", "small.png", "OUT"},
     2,
     "intensity-detect: --high must be 0 to 255 for this picture",
     true},
    // Operation errors, what only the library judges: 4.
    {"Constraint",
     {"gray-scale-ext", "--red", "900", "builtin:sample", "OUT"},
     4,
     "gray-scale-ext: invalid parameter (-13): the weights --red, --green and --blue must add up to at most 1000",
     true},
    {"LevelsOrder",
     {"color-level", "--red", "200,100,100,0,255", "builtin:sample", "OUT"},
     4,
     "color-level: invalid parameter (-13): --red: input black must be below input white",
     true},
    {"RegionOutside",
     {"invert", "--region", "5000,5000,10,10", "builtin:sample", "OUT"},
     4,
     "invert: invalid parameter (-13): --region 5000,5000,10,10 lies outside the 1024 x 768 picture",
     true},
};

// The generator turns each case's name into part of the test's name, so names must be unique
// within the table and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(EveryClass, ErrorClasses, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// Small files whose headers declare hundreds of megabytes of pixels are
// refused at once, by a run and by info alike: one line and exit 3, with
// nothing written (the run must not spend its time on the pixels first).
struct PromiseCase {
    const char* name;
    const char* file;
    // Builds the file's bytes when the test runs. It is a plain function pointer, so a lambda used
    // here must not capture anything; HeaderOnlyPng wraps its two arguments in such a lambda.
    std::vector<uint8_t> (*make)();
    const char* message;
};

void PrintTo(const PromiseCase& c, std::ostream* out) { *out << c.name; }

class PromisesMore : public ::testing::TestWithParam<PromiseCase> {};

// Both commands run against the same folder one after the other, so the file check after info
// would also notice something left by convert.
TEST_P(PromisesMore, RefusedAtOnceWithoutOutput) {
    const PromiseCase& c = GetParam();
    pxtest::ScratchFolder folder;
    pxtest::WriteBytes(folder.File(c.file), c.make());
    for (const std::vector<std::string>& args :
         // Above the default limit of pixels, so that the file's own size is what refuses it.
         {std::vector<std::string>{"convert", "--max-pixels", "1000000000", c.file, "out.png"},
          std::vector<std::string>{"info", "--max-pixels", "1000000000", c.file}}) {
        // Adds the command's name to any failure inside the loop body, which otherwise would not
        // show whether convert or info was the one that failed.
        SCOPED_TRACE(args[0]);
        const pxtest::ToolResult result = pxtest::RunPxcolor(folder, args);
        EXPECT_EQ(result.exitCode, 3) << result.err;
        // Searching backwards from position 0 can match only at the very start, so this tests a
        // prefix. The rest of the line is left open; the newline count below makes sure that it is
        // a single line.
        EXPECT_EQ(result.err.rfind(std::string("pxcolor: ") + c.file + ": " + c.message, 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
        EXPECT_EQ(pxtest::FilesBesides(folder, {c.file}), std::vector<std::string>{});
    }
}

// Both files stay under the limit of 1000000000 pixels that the test passes: 200000000 x 4 is
// 800000000. The TIFF's 3750 strips claiming 900000000 bytes come to 240000 bytes each on average.
INSTANTIATE_TEST_SUITE_P(
    TiffAndPng, PromisesMore,
    ::testing::Values(PromiseCase{"OverlappingTiffStrips", "strips.tif", pxtest::OverlappingStripsTiff,
                                  "corrupt TIFF file: its 3750 strips claim 900000000 bytes together"},
                      PromiseCase{"HeaderOnlyPng", "wide.png", [] { return pxtest::HeaderOnlyPng(200000000, 4); },
                                  "corrupt or truncated PNG file: 57 bytes cannot hold the 200000000 x 4 pixels"}),
    [](const ::testing::TestParamInfo<PromiseCase>& info) { return info.param.name; });

// A run that fails, at the operation or at the save, leaves an existing output as it was.
TEST(Output, ExistingFileIsUntouchedWhenARunFails) {
    pxtest::ScratchFolder folder;
    MakeInputs(folder);
    // Four bytes that are neither a PNG nor a JPEG, so any write to the outputs, even a partial
    // one, shows up in the comparison at the end.
    const std::vector<uint8_t> kept = {'k', 'e', 'e', 'p'};
    pxtest::WriteBytes(folder.File("out.png"), kept);
    pxtest::WriteBytes(folder.File("out.jpg"), kept);
    // The four runs fail at different stages: a value out of range, a constraint judged by the
    // operation, an input that cannot be decoded, and a JPEG that cannot take the alpha channel.
    // All of them name an output that already exists.
    EXPECT_EQ(
        pxtest::RunPxcolor(folder, {"change-intensity", "--change", "5000", "builtin:sample", "out.png"}).exitCode, 2);
    EXPECT_EQ(pxtest::RunPxcolor(folder, {"gray-scale-ext", "--red", "900", "builtin:sample", "out.png"}).exitCode, 4);
    EXPECT_EQ(pxtest::RunPxcolor(folder, {"invert", "cut.png", "out.png"}).exitCode, 3);
    EXPECT_EQ(pxtest::RunPxcolor(folder, {"invert", "alpha.png", "out.jpg"}).exitCode, 3);
    EXPECT_EQ(pxtest::ReadBytes(folder.File("out.png")), kept);
    EXPECT_EQ(pxtest::ReadBytes(folder.File("out.jpg")), kept);
    std::vector<std::string> inputs = kInputs;
    // The two outputs were placed by the test itself, so they join the allowed files. Anything
    // else found in the folder is a leftover of a failed run.
    inputs.insert(inputs.end(), {"out.png", "out.jpg"});
    EXPECT_EQ(pxtest::FilesBesides(folder, inputs), std::vector<std::string>{});
}

TEST(Output, SuccessfulRunReplacesTheFileAndLeavesTheInput) {
    pxtest::ScratchFolder folder;
    MakeInputs(folder);
    const std::vector<uint8_t> input = pxtest::ReadBytes(folder.File("small.png"));
    // The old content is not a picture, so loading out.png further down succeeds only if the run
    // really replaced it.
    pxtest::WriteBytes(folder.File("out.png"), {'o', 'l', 'd'});
    const pxtest::ToolResult result = pxtest::RunPxcolor(folder, {"invert", "small.png", "out.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;  // not a terminal: no progress bar
    EXPECT_EQ(pxtest::ReadBytes(folder.File("small.png")), input);
    const pxio::Picture original = pxtest::LoadTestPicture(folder.File("small.png"));
    const pxio::Picture inverted = pxtest::LoadTestPicture(folder.File("out.png"));
    // Must be fatal: the loop below indexes both pixel arrays with the same counter.
    ASSERT_EQ(inverted.pixels.size(), original.pixels.size());
    // Inverting an 8-bit sample gives 255 minus it, so 30 becomes 225. PNG is lossless, which
    // allows an exact comparison.
    for (size_t i = 0; i < original.pixels.size(); ++i) ASSERT_EQ(inverted.pixels[i], 255 - original.pixels[i]) << i;
}

// ---- Documented limits ---------------------------------------------------------------------

// An option given exactly an end of its documented range is accepted: the
// whole range (1000 tenths of a percent) added to every sample makes it
// white, taken away black.
class DocumentedLimit : public ::testing::TestWithParam<pxtest::OneRowCase> {};

TEST_P(DocumentedLimit, IsAccepted) {
    pxtest::ScratchFolder folder;
    // The helper gets the case's arguments, the samples of a one-row picture and the samples
    // expected back.
    pxtest::ExpectOneRowRun(folder, GetParam().args, GetParam().in, GetParam().want);
}

// At the maximum, 100 plus the full 255 is 355 and is clipped to 255; at the minimum, 100 minus
// 255 is clipped to 0. The prefix makes this suite BothEnds/DocumentedLimit, so the plain tests
// below can use the name DocumentedLimit without clashing with the fixture.
INSTANTIATE_TEST_SUITE_P(BothEnds, DocumentedLimit,
                         ::testing::Values(pxtest::OneRowCase{"ChangeAtMaximum",
                                                              {"change-intensity", "--change", "1000"},
                                                              {0, 100, 255, 30, 60, 90},
                                                              {255, 255, 255, 255, 255, 255}},
                                           pxtest::OneRowCase{"ChangeAtMinimum",
                                                              {"change-intensity", "--change", "-1000"},
                                                              {0, 100, 255, 30, 60, 90},
                                                              {0, 0, 0, 0, 0, 0}}),
                         pxtest::CaseName<pxtest::OneRowCase>);

// --quality is 1 to 100: both ends write a JPEG, one past either end is a usage error.
TEST(DocumentedLimit, QualityOneToAHundred) {
    pxtest::ScratchFolder folder;
    for (const char* quality : {"1", "100"}) {
        const pxtest::ToolResult result = pxtest::RunPxcolor(
            folder, {"convert", "--quality", quality, "--size", "32x24", "builtin:sample", "out.jpg"});
        EXPECT_EQ(result.exitCode, 0) << quality << ": " << result.err;
        // Reading the file back shows that a decodable JPEG of the requested width was written,
        // which the exit code alone would not prove. JPEG is lossy, so the samples themselves are
        // not compared.
        EXPECT_EQ(pxtest::LoadTestPicture(folder.File("out.jpg")).width, 32) << quality;
    }
    // 0 and 101 are the nearest values outside the range, so a bound that is off by one is caught.
    for (const char* quality : {"0", "101"}) {
        pxtest::ExpectRefusal(
            pxtest::RunPxcolor(folder, {"convert", "--quality", quality, "--size", "32x24", "builtin:sample", "x.jpg"}),
            2, "convert: --quality must be 1 to 100");
    }
}

// --threads is 0 (one a core) to 256: every count writes the same bytes (the
// picture is several row chunks), one past
// either end is a usage error.
TEST(DocumentedLimit, ThreadsZeroToTwoHundredFiftySix) {
    pxtest::ScratchFolder folder;
    std::vector<std::vector<uint8_t>> results;
    // The count 1 comes first on purpose: its result becomes results.front(), the single-threaded
    // reference for the other counts. The first comparison is of that result with itself.
    for (const char* threads : {"1", "0", "7", "256"}) {
        const pxtest::ToolResult result = pxtest::RunPxcolor(
            folder,
            {"change-hue", "--angle", "40", "--threads", threads, "--size", "400x300", "builtin:sample", "out.png"});
        EXPECT_EQ(result.exitCode, 0) << threads << ": " << result.err;
        // Each run overwrites the same out.png, and the decoded pixels are kept rather than the
        // file, so what is compared is the picture and not its PNG encoding.
        results.push_back(pxtest::LoadTestPicture(folder.File("out.png")).pixels);
        EXPECT_EQ(results.back(), results.front()) << threads;
    }
    // The value -1 also shows that an argument starting with a dash is taken as the value of
    // --threads and judged by its range.
    for (const char* threads : {"-1", "257"}) {
        pxtest::ExpectRefusal(
            pxtest::RunPxcolor(folder, {"invert", "--threads", threads, "--size", "32x24", "builtin:sample", "x.png"}),
            2, "invert: --threads must be 0 to 256");
    }
}

// ---- Regions ---------------------------------------------------------------------------

struct RegionCase {
    const char* name;
    // Inserted between the size and the file names of the invert command, so a case can use any
    // region option without touching the test body.
    std::vector<std::string> options;
    // Whether the pixel at (x, y) of the 64 x 48 picture is in the region.
    std::function<bool(int32_t, int32_t)> inside;
};

void PrintTo(const RegionCase& c, std::ostream* out) { *out << c.name; }

class RegionRun : public ::testing::TestWithParam<RegionCase> {};

// Compares an inverted picture with an untouched one of the same scene, sample by sample. Each
// pixel is checked against the case's own predicate, so both a missed pixel inside the region and
// a changed one outside it fail.
TEST_P(RegionRun, OnlyTheRegionChanges) {
    const RegionCase& c = GetParam();
    pxtest::ScratchFolder folder;
    // Left half white: the mask file of the mask case.
    pxio::Picture mask;
    ASSERT_TRUE(pxio::AllocatePicture(mask, 64, 48, PictureKind::Gray, 8).ok());
    // Only columns 0 to 31 are written. The right half stays as AllocatePicture left it, and the
    // Mask case needs it to count as outside the region.
    for (int32_t y = 0; y < 48; ++y) std::fill(mask.Row(y), mask.Row(y) + 32, 255);
    pxtest::SaveTestPicture(folder.File("half.png"), mask);

    // The reference is made by the tool itself at the same size, so scaling the built-in picture
    // affects both files alike and invert is the only difference between them.
    ASSERT_EQ(pxtest::RunPxcolor(folder, {"convert", "--size", "64x48", "builtin:sample", "original.png"}).exitCode, 0);
    std::vector<std::string> args = {"invert", "--size", "64x48"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"builtin:sample", "out.png"});
    const pxtest::ToolResult result = pxtest::RunPxcolor(folder, args);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const pxio::Picture original = pxtest::LoadTestPicture(folder.File("original.png"));
    const pxio::Picture out = pxtest::LoadTestPicture(folder.File("out.png"));
    // The size checks are fatal because the loops below address rows and columns by the fixed 64 x
    // 48.
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.height, 48);
    int32_t changed = 0;
    for (int32_t y = 0; y < 48; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            const bool in = c.inside(x, y);
            // Adds 1 for each pixel the predicate accepts. It counts expected pixels, not observed
            // differences.
            changed += in;
            for (int32_t s = 0; s < 3; ++s) {
                const uint8_t before = original.Row(y)[3 * x + s];
                const uint8_t after = out.Row(y)[3 * x + s];
                // Samples outside the region must match exactly, and both files are PNG, so there
                // is no compression loss to allow for.
                ASSERT_EQ(after, in ? 255 - before : before) << "x " << x << " y " << y << " sample " << s;
            }
        }
    }
    // Guards against a predicate that accepts no pixel at all, with which the loop would pass even
    // if the tool had changed nothing.
    EXPECT_GT(changed, 0);
}

// Rectangles are x, y, width, height with exclusive far edges: 10,5,20,12 covers columns 10 to 29
// and rows 5 to 16. A region that is partly outside is clipped, so 50,40,100,100 keeps 14 x 8
// pixels here, whereas one wholly outside is an error, as RegionOutside shows.
INSTANTIATE_TEST_SUITE_P(
    EveryShape, RegionRun,
    ::testing::Values(RegionCase{"Rectangle",
                                 {"--region", "10,5,20,12"},
                                 [](int32_t x, int32_t y) { return x >= 10 && x < 30 && y >= 5 && y < 17; }},
                      RegionCase{"RectangleClipped",
                                 {"--region", "50,40,100,100"},
                                 [](int32_t x, int32_t y) { return x >= 50 && y >= 40; }},
                      // Pixel centers inside the ellipse that fills 8,6 40 x 30.
                      RegionCase{"Ellipse",
                                 {"--ellipse", "8,6,40,30"},
                                 [](int32_t x, int32_t y) {
                                     // The center is 8 + 40 / 2 = 28 and 6 + 30 / 2 = 21, with
                                     // radii 20 and 15; adding 0.5 moves from the pixel's corner
                                     // to its center. In row 21, column 8 gives dx = -0.975 and is
                                     // inside, while column 7 gives -1.025 and is outside.
                                     const double dx = (x + 0.5 - 28) / 20.0;
                                     const double dy = (y + 0.5 - 21) / 15.0;
                                     return dx * dx + dy * dy <= 1.0;
                                 }},
                      RegionCase{"Mask", {"--mask", "half.png"}, [](int32_t x, int32_t) { return x < 32; }}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

// ---- Measurements ------------------------------------------------------------------------

TEST(Info, DescribesFileAndRegion) {
    pxtest::ScratchFolder folder;
    // An odd pairing of size and depth makes the figures in the output easy to tell apart: 30 x 20
    // is 600 pixels, and the 10 x 5 region holds 50.
    pxtest::SaveTestPicture(folder.File("deep.tif"), pxtest::NoisePicture(PictureKind::Gray, 16, 30, 20));
    const pxtest::ToolResult result = pxtest::RunPxcolor(folder, {"info", "--region", "2,3,10,5", "deep.tif"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("TIFF file (gray, 16 bits)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("30 x 20 (600 pixels)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("16 bits per pixel, gray"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("region:   2,3,10,5"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("50 pixels"), std::string::npos) << result.out;
}

// info reads the header alone: a file cut in its pixel data, which no run
// can read, is still described.
TEST(Info, ReadsTheHeaderOnly) {
    pxtest::ScratchFolder folder;
    MakeInputs(folder);
    // Establishes first that the pixel data really cannot be read; without this the success of
    // info would prove nothing about reading the header alone.
    ASSERT_EQ(pxtest::RunPxcolor(folder, {"convert", "cut.png", "out.png"}).exitCode, 3);
    const pxtest::ToolResult result = pxtest::RunPxcolor(folder, {"info", "cut.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("PNG file (RGB, 8 bits per sample)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("40 x 30 (1200 pixels)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("24 bits per pixel, color, 8 bits per sample"), std::string::npos) << result.out;
}

// Rows "value count..." after the header; answers the counts of one column.
std::vector<uint64_t> Column(const std::string& text, size_t column) {
    // Results are in the order of the rows, not indexed by the value field. Callers may use a
    // level as an index only because the histogram prints its rows from 0 upwards, and they check
    // for 256 entries first.
    std::vector<uint64_t> counts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Skips blank lines, lines starting with # and the heading that starts with "value",
        // leaving the rows of numbers.
        if (line.empty() || line[0] == '#' || line.rfind("value", 0) == 0) continue;
        std::istringstream fields(line);
        std::vector<uint64_t> values;
        uint64_t v = 0;
        while (fields >> v) values.push_back(v);
        // Column 0 is the value itself, so the counts start at 1. A row too short for the
        // requested column adds nothing, which then shows as a size below 256.
        if (values.size() > column) counts.push_back(values[column]);
    }
    return counts;
}

TEST(Histogram, CountsEveryPixelOfTheRegion) {
    pxtest::ScratchFolder folder;
    pxio::Picture picture;
    ASSERT_TRUE(pxio::AllocatePicture(picture, 10, 4, PictureKind::Gray, 8).ok());
    // Row y holds level 10 * y; the region takes rows 1 and 2, columns 0 to 4.
    for (int32_t y = 0; y < 4; ++y) std::fill(picture.Row(y), picture.Row(y) + 10, static_cast<uint8_t>(10 * y));
    pxtest::SaveTestPicture(folder.File("rows.png"), picture);

    pxtest::ToolResult result = pxtest::RunPxcolor(folder, {"histogram", "rows.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<uint64_t> gray = Column(result.out, 1);
    ASSERT_EQ(gray.size(), 256u);
    for (uint32_t level = 0; level < 256; ++level) {
        // Each of the four rows is 10 pixels wide, so levels 0, 10, 20 and 30 count 10 each and
        // the other levels must be present with a count of 0.
        EXPECT_EQ(gray[level], level % 10 == 0 && level <= 30 ? 10u : 0u) << level;
    }

    // The region is five columns wide and two rows high from row 1, so it holds 5 pixels of level
    // 10, 5 of level 20 and none of levels 0 and 30.
    result = pxtest::RunPxcolor(folder, {"histogram", "--region", "0,1,5,2", "--plot", "plot.png", "rows.png"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    gray = Column(result.out, 1);
    ASSERT_EQ(gray.size(), 256u);
    EXPECT_EQ(gray[10], 5u);
    EXPECT_EQ(gray[20], 5u);
    EXPECT_EQ(gray[0] + gray[30], 0u);
    const pxio::Picture plot = pxtest::LoadTestPicture(folder.File("plot.png"));
    // The exact layout of the plot is left open; the check is that it is wider than the 256 levels
    // it has to show.
    EXPECT_GT(plot.width, 256);
}

TEST(Histogram, ColorPicturesHaveThreeColumns) {
    pxtest::ScratchFolder folder;
    const pxtest::ToolResult result = pxtest::RunPxcolor(folder, {"histogram", "--size", "32x24", "builtin:sample"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("value red green blue"), std::string::npos);
    for (size_t column = 1; column <= 3; ++column) {
        const std::vector<uint64_t> counts = Column(result.out, column);
        ASSERT_EQ(counts.size(), 256u);
        uint64_t total = 0;
        for (uint64_t count : counts) total += count;
        // Each pixel adds one count to each of the three channels, so every column must sum to 32
        // x 24 = 768, whatever the colors are.
        EXPECT_EQ(total, 32u * 24u) << "column " << column;
    }
}

// ---- Pictures and formats --------------------------------------------------------------------

TEST(Builtin, SixteenBitSampleIsSixteenBitsAndSmooth) {
    pxtest::ScratchFolder folder;
    ASSERT_EQ(pxtest::RunPxcolor(folder, {"convert", "--size", "256x192", "builtin:sample16", "deep.png"}).exitCode, 0);
    ASSERT_EQ(pxtest::RunPxcolor(folder, {"convert", "--size", "256x192", "builtin:sample", "flat.png"}).exitCode, 0);
    const pxio::Picture deep = pxtest::LoadTestPicture(folder.File("deep.png"));
    const pxio::Picture flat = pxtest::LoadTestPicture(folder.File("flat.png"));
    // These checks are fatal because the loop below assumes two bytes per sample in one picture
    // and one byte in the other.
    ASSERT_EQ(deep.kind, PictureKind::Rgb);
    ASSERT_EQ(deep.bitsPerSample, 16);
    ASSERT_EQ(flat.bitsPerSample, 8);
    // The same scene: the 8-bit picture is the 16-bit one rounded.
    size_t between = 0;
    for (size_t i = 0; i < flat.pixels.size(); ++i) {
        // The 16-bit picture keeps its samples as byte pairs, so sample i starts at byte 2 * i,
        // while the 8-bit picture has it at byte i.
        const uint16_t word = pxtest::GetWord(&deep.pixels[2 * i]);
        // 65535 / 255 is 257, so dividing by 257 puts a 16-bit sample on the 8-bit scale. A word
        // of 1000 gives about 3.89, which must appear as 4 in the 8-bit picture. The tiny extra
        // term is slack for floating-point error.
        ASSERT_LE(std::abs(word / 257.0 - flat.pixels[i]), 0.5 + 1e-9) << i;
        // A multiple of 257 is an 8-bit level widened to 16 bits. Counting the other words shows
        // whether the picture has real 16-bit detail; if it were merely widened, the count would
        // be 0.
        between += word % 257 != 0;
    }
    // Its gradients use the levels between the 8-bit ones.
    EXPECT_GT(between, flat.pixels.size() / 4);
}

TEST(Formats, SixteenBitsToJpegIsNotedUnlessQuiet) {
    pxtest::ScratchFolder folder;
    pxtest::ToolResult result =
        pxtest::RunPxcolor(folder, {"convert", "--size", "64x48", "builtin:sample16", "out.jpg"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The loss of depth is a note on standard error, not a failure: the exit code is still 0.
    EXPECT_NE(result.err.find("pxcolor: note: JPEG holds 8 bits per sample"), std::string::npos) << result.err;
    result = pxtest::RunPxcolor(folder, {"convert", "-q", "--size", "64x48", "builtin:sample16", "out.jpg"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    EXPECT_EQ(pxtest::LoadTestPicture(folder.File("out.jpg")).bitsPerSample, 8);
}

TEST(Formats, IccProfileTravelsThroughAnOperation) {
    pxtest::ScratchFolder folder;
    pxio::Picture picture = pxtest::SmoothPicture(PictureKind::Rgb, 20, 10);
    // ICC color space signatures are four characters long, so the trailing space is part of the
    // name.
    picture.iccProfile = pxtest::TestIccProfile("RGB ");
    pxtest::SaveTestPicture(folder.File("tagged.tif"), picture);
    // Going from TIFF to JPEG makes the profile pass through two different file formats as well as
    // the operation, and it has to come out byte for byte the same.
    ASSERT_EQ(pxtest::RunPxcolor(folder, {"invert", "tagged.tif", "out.jpg"}).exitCode, 0);
    EXPECT_EQ(pxtest::LoadTestPicture(folder.File("out.jpg")).iccProfile, picture.iccProfile);
}

// ---- Help and the gallery ----------------------------------------------------------------------

TEST(Help, ListsOperationsUnitsAndExitCodes) {
    pxtest::ScratchFolder folder;
    pxtest::ToolResult result = pxtest::RunPxcolor(folder, {"--help"});
    EXPECT_EQ(result.exitCode, 0);
    // 130 and 143 are the exit codes that the Interrupt cases at the end expect, so the help text
    // and the behavior are both pinned.
    for (const char* word : {"invert", "change-intensity", "gallery", "Exit status", "130", "143", "SIGTERM",
                             "16-bit pictures are reduced"}) {
        EXPECT_NE(result.out.find(word), std::string::npos) << word;
    }
    // Asking for help after an operation's name prints that operation's own options with their
    // units and ranges.
    result = pxtest::RunPxcolor(folder, {"light-control", "--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find("tenths of a percent, -1000 to 1000"), std::string::npos) << result.out;
}

TEST(Gallery, WritesEveryResultAndTheContactSheet) {
    pxtest::ScratchFolder folder;
    // The test does not create the folder "sheet", so the run has to make it. With -q nothing may
    // appear on standard error.
    const pxtest::ToolResult result = pxtest::RunPxcolor(folder, {"gallery", "--size", "128x96", "-q", "sheet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    // A sample of the results, not the full list. The numbered names show that one operation can
    // appear in the gallery more than once without overwriting its earlier picture.
    for (const char* name : {"original.png", "invert.png", "change-intensity-1.png", "change-intensity-2.png",
                             "auto-color-level.png", "gallery.png"}) {
        const pxio::Picture picture = pxtest::LoadTestPicture(folder.File(std::string("sheet/") + name));
        EXPECT_GT(picture.width, 0) << name;
    }
    const pxio::Picture sheet = pxtest::LoadTestPicture(folder.File("sheet/gallery.png"));
    // The sheet must be at least 1024 pixels wide, although the single pictures, as checked below,
    // are only 128.
    EXPECT_GE(sheet.width, 4 * 256);
    const pxio::Picture inverted = pxtest::LoadTestPicture(folder.File("sheet/invert.png"));
    EXPECT_EQ(inverted.width, 128);
    EXPECT_EQ(inverted.height, 96);
}

// ---- Ctrl-C and SIGTERM --------------------------------------------------------------------------

struct SignalCase {
    const char* name;
    int signal;
    int exitCode;  // 128 plus the signal
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class Interrupt : public ::testing::TestWithParam<SignalCase> {};

// On a terminal the progress bar shows; the signal then stops the run, which
// leaves no output file and exits with 128 plus the signal's number.
TEST_P(Interrupt, StopsTheRunAndLeavesNoOutput) {
    const SignalCase& c = GetParam();
    pxtest::ScratchFolder folder;
    int terminal = -1;
    // The child gets a new pseudo-terminal as its controlling terminal and as its standard
    // streams, and the parent keeps the other end. A plain pipe would not do, since the progress
    // bar is not drawn when the output is not a terminal.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Codes 120 and 121 mark a child that could not start the tool and cannot be mistaken for
        // the expected 130 or 143. Using _exit keeps the forked copy of the test program from
        // running its exit handlers or flushing its buffers a second time.
        if (::chdir(folder.path().c_str()) != 0) ::_exit(120);
        ::execl(PXCOLOR_BINARY, PXCOLOR_BINARY, "auto-color-level", "--size", "4000x3000", "builtin:sample16",
                "out.png", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // A percent sign means that the progress bar is up and the work has begun, so the signal hits
    // a run in progress. The large 16-bit picture gives it enough work to be interrupted. The
    // deadline ends the wait if no bar appears.
    while (screen.find('%') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        // The short timeout brings control back to the loop condition, so the deadline is checked
        // even while the terminal is silent.
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;
        screen.append(buffer, static_cast<size_t>(got));
    }
    ::kill(child, c.signal);
    // Keep reading so the child never blocks on a full terminal.
    while (true) {
        pollfd ready{terminal, POLLIN, 0};
        // After 200 ms of silence the child may have exited without the terminal reporting it.
        // WNOHANG asks without blocking, and while the child is still running the loop goes on
        // reading.
        if (::poll(&ready, 1, 200) <= 0) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                // The tool has to end by its own exit. A process killed by the signal's default
                // action would fail here, even though a shell would show the same 128 plus number
                // for it.
                EXPECT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << screen;
                break;
            }
            continue;
        }
        char buffer[256];
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got > 0) {
            screen.append(buffer, static_cast<size_t>(got));
        } else {
            // The read found the terminal closed, so the child is ending and a blocking wait is
            // fine. Both places that collect the child leave the loop at once, so it is waited for
            // successfully just once.
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << screen;
            break;
        }
    }
    ::close(terminal);
    // Both texts come from everything read before and after the signal: the bar with the
    // operation's name, then the message that the run was cancelled.
    EXPECT_NE(screen.find("auto-color-level ["), std::string::npos) << screen;
    EXPECT_NE(screen.find("cancelled"), std::string::npos) << screen;
    // No inputs were placed in this folder, so it must be completely empty, with neither out.png
    // nor a temporary file.
    EXPECT_TRUE(folder.Entries().empty());
}

// SIGINT is 2 and SIGTERM is 15, which gives 128 + 2 = 130 and 128 + 15 = 143. In both cases the
// signal is sent with kill, not typed on the terminal.
INSTANTIATE_TEST_SUITE_P(BothSignals, Interrupt,
                         ::testing::Values(SignalCase{"CtrlC", SIGINT, 130}, SignalCase{"Sigterm", SIGTERM, 143}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

}  // namespace
