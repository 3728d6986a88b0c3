// What users meet around the operations, through the built pxcolor binary:
// refusals with their exit codes and lines (misspelt operations and options
// with the nearest names, CLI11's wording never shown), help, percent and
// degree suffixes, the gallery covering every operation; and, through the
// tool's own pieces, pixel-wise operations run band by band giving the bytes
// of one call.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "tools/Cli.h"

namespace {

using pxtest::RunPxcolor;
using pxtest::ScratchFolder;
using pxtest::ToolResult;

// ---- Refusals ---------------------------------------------------------------------------

struct BadInput {
    const char* name;
    std::vector<std::string> args;  // "OUT" is out.png
    int exitCode;
    // Searched for inside the line, so a case can name just the suggestion that matters, as
    // change-hue does for 'hue'.
    const char* fragment;  // in the one line "pxcolor: ..."
};

void PrintTo(const BadInput& c, std::ostream* out) { *out << c.name; }

class Refused : public ::testing::TestWithParam<BadInput> {};

TEST_P(Refused, OneLineNamingWhatIsWrong) {
    const BadInput& c = GetParam();
    ScratchFolder folder;
    std::vector<std::string> args;
    // Names such as a.png pass through unchanged. The test puts no such file in the folder, so
    // those cases have to be refused for their arguments before an input is opened.
    for (const std::string& arg : c.args) args.push_back(arg == "OUT" ? "out.png" : arg);
    const ToolResult result = RunPxcolor(folder, args);
    pxtest::ExpectOneLineHolding(result, c.exitCode, c.fragment);
    // CLI11's own phrases never reach the user.
    for (const char* raw :
         {"not expected", "is required", "Could not convert", "Expected", "required N", "At least", "subcommand"}) {
        // The search is case-sensitive: 'Expected' does not forbid "unexpected argument", which is
        // the tool's own wording in the OneTooMany case.
        EXPECT_EQ(result.err.find(raw), std::string::npos) << raw << " in " << result.err;
    }
    EXPECT_TRUE(result.out.empty()) << result.out;
    // The folder started empty, so this shows that a refusal leaves no out.png behind, not even an
    // unfinished one.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{});
}

// Suffixed values are scaled to the option's unit and have to come out whole: 2.55% is 25.5 tenths
// of a percent and 1.125deg is 112.5 hundredths of a degree, so both are refused as unreadable.
// 150% scales to 1500, which reads but exceeds 1000, so the message names the range instead. After
// 'zzzzzzzz' the pointer to --help follows at once, which shows that no suggestion was made.
INSTANTIATE_TEST_SUITE_P(
    Messages, Refused,
    ::testing::Values(
        BadInput{"MisspeltOperation",
                 {"invrt", "builtin:sample", "OUT"},
                 2,
                 "unknown operation 'invrt': did you mean invert?"},
        BadInput{"PartOfSeveralNames", {"hue", "builtin:sample", "OUT"}, 2, "change-hue"},
        BadInput{
            "NothingNear", {"zzzzzzzz", "builtin:sample", "OUT"}, 2, "unknown operation 'zzzzzzzz' (pxcolor --help"},
        BadInput{"HelpOfAMisspeltOperation", {"help", "invrt"}, 2, "did you mean invert?"},
        BadInput{"UnknownOption", {"invert", "--bogus", "builtin:sample", "OUT"}, 2, "invert: unknown option --bogus"},
        BadInput{"MisspeltOption",
                 {"change-intensity", "--chnage", "3", "builtin:sample", "OUT"},
                 2,
                 "unknown option --chnage: did you mean --change?"},
        BadInput{"OptionBeforeTheOperation", {"--bogus", "invert"}, 2, "unknown option --bogus"},
        BadInput{"MissingOutput", {"invert", "builtin:sample"}, 2, "invert: OUTPUT is missing"},
        BadInput{"MissingValue", {"change-intensity", "--change"}, 2, "change-intensity: --change needs a value"},
        BadInput{"OneTooMany", {"invert", "a.png", "b.png", "c.png"}, 2, "invert: unexpected argument 'c.png'"},
        BadInput{"ThreadsNotANumber",
                 {"invert", "--threads", "x", "builtin:sample", "OUT"},
                 2,
                 "invert: --threads: 'x' is not a whole number"},
        BadInput{"TooFewPlanes", {"merge", "--mode", "hsv", "a.png"}, 2, "merge: FILES: at least 2 needed"},
        BadInput{"MissingRequiredOption", {"separate", "builtin:sample", "planes"}, 2, "separate: --mode is missing"},
        BadInput{"FinerThanTenths",
                 {"change-intensity", "--change", "2.55%", "builtin:sample", "OUT"},
                 2,
                 "--change: '2.55%' is not a whole number or percent like 12.5%"},
        BadInput{"FinerThanHundredths",
                 {"tint", "--angle-a", "1.125deg", "builtin:sample", "OUT"},
                 2,
                 "--angle-a: '1.125deg' is not a whole number or degrees like 30deg"},
        BadInput{"SuffixOfAnotherUnit",
                 {"change-intensity", "--change", "25deg", "builtin:sample", "OUT"},
                 2,
                 "'25deg' is not a whole number or percent"},
        BadInput{"NoSuffixForAPixelCount",
                 {"dynamic-binary", "--window", "5%", "builtin:sample", "OUT"},
                 2,
                 "--window: '5%' is not a whole number"},
        // The value reads but lies outside the option's range: refused by the tool itself.
        BadInput{"PercentOutOfRange",
                 {"change-intensity", "--change", "150%", "builtin:sample", "OUT"},
                 2,
                 "change-intensity: --change must be -1000 to 1000 (tenths of a percent)"}),
    pxtest::CaseName<BadInput>);

// ---- Help ----------------------------------------------------------------------------------

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    // Moves on by one character rather than by the length of what, so overlapping hits count too:
    // 'aa' is found twice in 'aaa'. An empty what would count text.size() + 1.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(Help, HelpCommandShowsTheOperationsHelp) {
    ScratchFolder folder;
    const ToolResult help = RunPxcolor(folder, {"help", "change-intensity"});
    const ToolResult flag = RunPxcolor(folder, {"change-intensity", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(flag.exitCode, 0);
    // The whole texts are compared, so the two ways of asking cannot drift apart; the search for
    // --change then rules out that both are empty.
    EXPECT_EQ(help.out, flag.out);
    EXPECT_NE(help.out.find("--change"), std::string::npos) << help.out;
    const ToolResult all = RunPxcolor(folder, {"help"});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_EQ(all.out, RunPxcolor(folder, {"--help"}).out);
}

TEST(Help, OneUsageLineAndTheExitRule) {
    ScratchFolder folder;
    // The first list spells out its type so that the type of the outer braces can be deduced; the
    // other three convert to it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"invert", "--help"}, {"gallery", "--help"}, {"merge", "--help"}}) {
        const ToolResult result = RunPxcolor(folder, args);
        EXPECT_EQ(result.exitCode, 0) << args.front();
        EXPECT_EQ(Count(result.out, "Usage:"), 1u) << result.out;
    }
    const std::string help = RunPxcolor(folder, {"invert", "--help"}).out;
    // The blanks inside the fragment are part of the check, so a change to the columns of the exit
    // code list fails here as well.
    EXPECT_NE(help.find("2    usage error"), std::string::npos) << help;
    EXPECT_NE(help.find("4    operation error: the library refused"), std::string::npos) << help;
}

TEST(Help, PercentAndDegreeOptionsNameBothUnits) {
    // Pairs of an operation and a text expected in its help. change-intensity stands twice because
    // its range and its --change N|P% form are separate texts. The suffixed ranges are the plain
    // ones scaled: 500 tenths of a percent are 50%, and 18000 hundredths of a degree are 180deg.
    pxtest::ExpectHelpTexts(
        {{"change-intensity",
          "Unit: tenths of a percent, -1000 to 1000. Default: 0. Also percent with %: -100% to "
          "100%"},
         {"auto-color-level", "0 to 500. Default: 5. Also percent with %: 0% to 50%"},
         {"tint",
          "Unit: hundredths of a degree, -18000 to 18000. Default: 0. Also degrees with deg: -180deg to "
          "180deg"},
         {"change-hue", "A deg suffix is taken too"},
         {"change-intensity", "--change N|P%"}});
}

// ---- Percent and degree suffixes --------------------------------------------------------

struct SameRun {
    const char* name;
    // Operation and options without size, input or output, which the test appends to both lists
    // alike.
    std::vector<std::string> suffixed;
    std::vector<std::string> plain;
};

void PrintTo(const SameRun& c, std::ostream* out) { *out << c.name; }

class Suffix : public ::testing::TestWithParam<SameRun> {};

TEST_P(Suffix, GivesTheBytesOfThePlainValue) {
    const SameRun& c = GetParam();
    ScratchFolder folder;
    // The suffixed run writes a.png and the plain one b.png into one folder, so both are there to
    // compare after the loop.
    for (const auto& [args, out] : {std::pair{c.suffixed, "a.png"}, std::pair{c.plain, "b.png"}}) {
        // A copy, because the binding is const and the shared tail still has to be appended.
        std::vector<std::string> run = args;
        run.insert(run.end(), {"--size", "40x30", "builtin:sample", out});
        const ToolResult result = RunPxcolor(folder, run);
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    // The files have to match byte for byte, not just in their pixels, so the spelling of the
    // value may leave no trace in the output.
    EXPECT_EQ(pxtest::ReadBytes(folder.File("a.png")), pxtest::ReadBytes(folder.File("b.png")));
    // And the value does something: the plain run differs from the picture.
    ASSERT_EQ(RunPxcolor(folder, {"convert", "--size", "40x30", "builtin:sample", "c.png"}).exitCode, 0);
    // Without this check an option ignored in both spellings would pass. Decoded pixels are
    // compared here because the files could differ in bytes while showing the same picture.
    EXPECT_NE(pxtest::LoadTestPicture(folder.File("b.png")).pixels,
              pxtest::LoadTestPicture(folder.File("c.png")).pixels);
}

// The factor belongs to the option, not to the suffix: 25% is 250 for change-intensity, which
// counts tenths, but 300% stays 300 for adaptive-contrast, which counts whole percent. Likewise
// 30deg is 3000 for tint and 120deg is 120 for change-hue. The bytes C2 B0 are the degree sign in
// UTF-8 and work like deg: -45.5 gives -4550. The negative cases also show that a value starting
// with a dash is not taken for an option.
INSTANTIATE_TEST_SUITE_P(
    Units, Suffix,
    ::testing::Values(
        SameRun{"Percent", {"change-intensity", "--change", "25%"}, {"change-intensity", "--change", "250"}},
        SameRun{"NegativeTenth", {"contrast", "--change", "-12.5%"}, {"contrast", "--change", "-125"}},
        SameRun{"ShareOfThePixels",
                {"auto-color-level", "--black-clip", "20%", "--white-clip", "32.5%"},
                {"auto-color-level", "--black-clip", "200", "--white-clip", "325"}},
        SameRun{"Degrees", {"tint", "--angle-a", "30deg"}, {"tint", "--angle-a", "3000"}},
        SameRun{"DegreeSign", {"hue-sat-int", "--hue", "-45.5\xC2\xB0"}, {"hue-sat-int", "--hue", "-4550"}},
        SameRun{"WholeDegrees", {"change-hue", "--angle", "120deg"}, {"change-hue", "--angle", "120"}},
        SameRun{
            "WholePercent", {"adaptive-contrast", "--contrast", "300%"}, {"adaptive-contrast", "--contrast", "300"}}),
    pxtest::CaseName<SameRun>);

// ---- Pixel-wise operations over bands ---------------------------------------------------

enum class RegionKind { None, Rect, Ellipse };

// The user's region as the tool sets it.
void SetRegion(BitmapDescriptor* bitmap, RegionKind kind) {
    // The function returns void because gtest's ASSERT macros leave by a plain return.
    // RegionKind::None matches neither branch, and the bitmap stays without a region.
    if (kind == RegionKind::Rect) {
        // 52 - 5 gives 47 columns and 40 - 3 gives 37 rows, clear of all four borders of the 61 by
        // 45 test picture.
        const PxRect rect{5, 3, 52, 40};
        ASSERT_EQ(SetBitmapRegionRect(bitmap, &rect), StatusSuccess);
    } else if (kind == RegionKind::Ellipse) {
        BitmapDescriptor mask{};
        // One gray byte per pixel and as wide and high as the bitmap, so the row vector filled
        // below is exactly one row of the mask.
        ASSERT_EQ(AllocateBitmap(&mask, PX_BITMAP_RECORD_SIZE, 0, bitmap->width, bitmap->height, 8, OrderGray, nullptr,
                                 ViewTopLeft, nullptr, 0),
                  StatusSuccess);
        std::vector<uint8_t> row(static_cast<size_t>(bitmap->width));
        for (int32_t y = 0; y < bitmap->height; ++y) {
            for (int32_t x = 0; x < bitmap->width; ++x) {
                // Adding 0.5 tests the middle of the pixel against an ellipse around (30, 22) with
                // radii 24 and 18. On row 22, column 6 gives -23.5 / 24 and is inside, while
                // column 5 gives -24.5 / 24 and is outside. Unlike the rectangle, the region's
                // width changes from row to row.
                const double dx = (x + 0.5 - 30) / 24.0;
                const double dy = (y + 0.5 - 22) / 18.0;
                row[static_cast<size_t>(x)] = dx * dx + dy * dy <= 1 ? 255 : 0;
            }
            PutBitmapRow(&mask, row.data(), y, static_cast<uint32_t>(row.size()));
        }
        ASSERT_EQ(SetBitmapRegionMask(bitmap, &mask), StatusSuccess);
        // Pairs with AllocateBitmap above, and has to come after the region is set from the mask.
        FreeBitmap(&mask);
    }
}

std::vector<uint8_t> StoredBytes(const BitmapDescriptor& bitmap) {
    const auto* data = static_cast<const uint8_t*>(bitmap.imageData);
    // bytesPerLine takes in any padding at the end of a row, so a stray write there shows up in
    // the comparison too. The cast comes first so that the product is worked out in size_t.
    return std::vector<uint8_t>(data, data + static_cast<size_t>(bitmap.bytesPerLine) * bitmap.height);
}

TEST(Bands, EveryPixelwiseOperationGivesTheBytesOfOneCall) {
    ScratchFolder folder;
    // Counts the comparisons that ran to their end. If no operation qualified, the loops would do
    // nothing, and the check at the end keeps that from passing.
    int tried = 0;
    for (const pxcli::Operation& operation : pxcli::Operations()) {
        // The arguments come from the first gallery preset, so an operation without one cannot be
        // run here.
        if (!operation.pixelwise || operation.gallery.empty()) continue;
        for (const bool deep : {false, true}) {
            pxio::BitmapPtr picture;
            // The size is chosen against the 430 pixels a band used below: without a region a band
            // holds 7 rows (427 pixels), and 45 rows make six such bands and a seventh of 3 rows.
            ASSERT_TRUE(pxio::PictureToBitmap(pxcli::SamplePicture({61, 45}, deep), picture).ok());
            std::map<std::string, std::string> typed;
            for (const auto& [name, value] : operation.gallery.front()) {
                typed[name] = value;
                // A preset holds plain texts, so kGalleryFile marks an option that wants a file.
                // The operation supplies the content for this picture, and the path replaces the
                // mark.
                if (std::string(value) == pxcli::kGalleryFile) {
                    typed[name] = folder.File("table.txt");
                    // The stream is a temporary that ends with this statement, so the text is
                    // flushed and the file closed before ParseArgs runs. Opening the same name
                    // again later drops the old content.
                    std::ofstream(folder.File("table.txt")) << operation.galleryFile(*picture);
                }
            }
            pxcli::Args args;
            ASSERT_FALSE(pxcli::ParseArgs(operation, typed, args).has_value()) << operation.name;
            // Done once against the whole picture, before the copies are made, so both ways of
            // running start from the same arguments.
            pxcli::ResolveArgs(operation, *picture, args);
            for (const RegionKind region : {RegionKind::None, RegionKind::Rect, RegionKind::Ellipse}) {
                SCOPED_TRACE(std::string(operation.name) + (deep ? " 16-bit" : " 8-bit") + " region " +
                             std::to_string(static_cast<int>(region)));
                // An operation writes its result into the bitmap it is given, so the two ways of
                // running need a copy each, and picture stays as it was for the next region.
                pxio::BitmapPtr once = pxio::NewBitmapRecord();
                pxio::BitmapPtr banded = pxio::NewBitmapRecord();
                ASSERT_EQ(CopyBitmap(once.get(), picture.get(), PX_BITMAP_RECORD_SIZE), StatusSuccess);
                ASSERT_EQ(CopyBitmap(banded.get(), picture.get(), PX_BITMAP_RECORD_SIZE), StatusSuccess);
                SetRegion(once.get(), region);
                SetRegion(banded.get(), region);
                // Noted before the run, to be compared with the area once the last band is done.
                uint32_t area = 0;
                GetRegionArea(banded.get(), &area);
                // The reference result: one direct call over the whole region, with no bands
                // involved.
                const int32_t single = operation.call(once.get(), args);
                pxcli::ProgressScope progress("test", true);
                // 7 rows of 61 pixels a band (6 of the rectangle's 47): several bands, the last one short.
                const int32_t status = pxcli::CallOperation(operation, banded.get(), args, progress, 430);
                // Compared with the single call's status rather than with success, so a refusal
                // has to come out the same over bands too.
                ASSERT_EQ(status, single);
                EXPECT_EQ(StoredBytes(*banded), StoredBytes(*once));
                // The user's region is back as it was.
                uint32_t after = 0;
                GetRegionArea(banded.get(), &after);
                EXPECT_EQ(after, area);
                // For None this has to be 0: a band's region left on the bitmap would show here.
                EXPECT_EQ(BitmapHasRegion(banded.get()), region == RegionKind::None ? 0 : 1);
                ++tried;
            }
        }
    }
    EXPECT_GT(tried, 0);
}

TEST(Bands, ProgressOfABandIsItsShareOfTheRun) {
    pxcli::ProgressScope progress("test", true);
    // Before SetBand is called the percentage passes through unchanged, as for a run in one piece.
    EXPECT_EQ(progress.Overall(50), 50);
    // The band index counts from 0, so the result is (1 * 100 + percent) / 4 in whole numbers: 0
    // gives 25, and 100 gives 50, where the next band starts. The last band, index 3, ends at 400
    // / 4 = 100.
    progress.SetBand(1, 4);
    EXPECT_EQ(progress.Overall(0), 25);
    EXPECT_EQ(progress.Overall(50), 37);  // (100 + 50) / 4
    EXPECT_EQ(progress.Overall(100), 50);
    progress.SetBand(3, 4);
    EXPECT_EQ(progress.Overall(100), 100);
}

// ---- The gallery -----------------------------------------------------------------------------

// Subcommands that read pictures only to measure them.
TEST(Gallery, EveryOperationHasATileOrMeasures) {
    for (const pxcli::Operation& operation : pxcli::Operations()) {
        // EXPECT rather than ASSERT, so one run lists all the operations that lack both.
        EXPECT_TRUE(!operation.gallery.empty() || operation.measures)
            << operation.name << " has no gallery preset and is not a measurement";
    }
}

// The tile files of every operation: NAME.png, or NAME-1.png ... for several presets.
std::vector<std::string> TileFiles() {
    // The names come from the same operation list the tool uses, so a new operation is covered
    // without a change here. Three presets give NAME-1.png to NAME-3.png, one gives NAME.png, and
    // none adds no file. The rule has to match the names the gallery writes.
    std::vector<std::string> files;
    for (const pxcli::Operation& operation : pxcli::Operations()) {
        for (size_t i = 0; i < operation.gallery.size(); ++i) {
            files.push_back(std::string(operation.name) +
                            (operation.gallery.size() > 1 ? "-" + std::to_string(i + 1) : std::string()) + ".png");
        }
    }
    return files;
}

TEST(Gallery, GrayPhotoGivesEveryTile) {
    ScratchFolder folder;
    pxio::Picture gray;
    ASSERT_TRUE(pxio::AllocatePicture(gray, 48, 36, pxio::PictureKind::Gray, 8).ok());
    for (int32_t y = 0; y < 36; ++y) {
        // The sum runs from 0 to 47 * 5 + 35 = 270 and the cast keeps the low 8 bits, so the last
        // corner holds 270 - 256 = 14. Even this small picture covers a wide spread of grays.
        for (int32_t x = 0; x < 48; ++x) gray.Row(y)[x] = static_cast<uint8_t>(x * 5 + y);
    }
    pxtest::SaveTestPicture(folder.File("photo.png"), gray);
    const ToolResult result = RunPxcolor(folder, {"gallery", "-q", "--input", "photo.png", "sheet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // With -q the error stream has to stay empty, so a warning about a single operation fails the
    // test although the exit code is 0.
    EXPECT_TRUE(result.err.empty()) << result.err;
    for (const std::string& file : TileFiles()) {
        // Loading shows that the tile exists and can be decoded; the width of 48 shows that it has
        // the photo's own size.
        EXPECT_EQ(pxtest::LoadTestPicture(folder.File("sheet/" + file)).width, 48) << file;
    }
}

TEST(Gallery, DuotoneAndMultitoneToneTheWholePicture) {
    ScratchFolder folder;
    const ToolResult result = RunPxcolor(folder, {"gallery", "-q", "--size", "64x48", "sheet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* tile : {"duotone.png", "multitone.png"}) {
        const pxio::Picture picture = pxtest::LoadTestPicture(folder.File(std::string("sheet/") + tile));
        // The loop below steps three bytes a pixel, which fits Rgb; a tile of another kind would
        // be misread, so the test stops here.
        ASSERT_EQ(picture.kind, pxio::PictureKind::Rgb) << tile;
        // The built-in picture's colored pixels are toned too: no pixel keeps
        // a saturated primary (one channel at 255, another at 0).
        size_t primaries = 0;
        // i + 2 < size() keeps all three reads inside the vector. Written as i < size() - 2 it
        // would wrap to a huge bound for an empty one.
        for (size_t i = 0; i + 2 < picture.pixels.size(); i += 3) {
            // The list form of std::minmax returns its two values by copy, so low and high do not
            // refer to the temporary list.
            const auto [low, high] = std::minmax({picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2]});
            // (255, 0, 0) and (255, 255, 0) count. White and black do not, since their lowest and
            // highest channels are equal.
            if (low == 0 && high == 255) ++primaries;
        }
        EXPECT_EQ(primaries, 0u) << tile;
    }
    EXPECT_EQ(pxtest::LoadTestPicture(folder.File("sheet/remap-hue.png")).width, 64);
    // This operation leaves a text file in the sheet folder, which TileFiles does not list, so its
    // content is checked here.
    EXPECT_FALSE(pxtest::ReadBytes(folder.File("sheet/remap-intensity.txt")).empty());
}

}  // namespace
