// The save options as the written files show them: the PNG zlib level in
// the stream header, the JPEG chroma sampling in the frame header, the TIFF
// compression tag; the options parsed from the tool's texts; and large PNG
// pictures written in strips against libpng's own rows.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "IoTestSupport.h"
#include "io/Codecs.h"

namespace {

using pxio::FileFormat;
using pxio::JpegSubsampling;
using pxio::PictureKind;
using pxio::SaveOptions;
using pxio::TiffCompression;

// The IDAT chunks of a PNG file joined: the zlib stream.
std::vector<uint8_t> ZlibStream(const std::vector<uint8_t>& file) {
    // An encoder may cut the zlib stream into IDAT chunks at any byte, so the pieces mean
    // something only when joined in file order. The tests look at the result for the level in its
    // header and for its length.
    std::vector<uint8_t> stream;
    // Skips the 8-byte PNG signature; the first chunk starts right after it.
    size_t at = 8;
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, so even an empty one needs
    // 12 bytes. The loop ends when fewer are left.
    while (at + 12 <= file.size()) {
        const uint32_t length =
            static_cast<uint32_t>(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
        if (std::equal(file.begin() + at + 4, file.begin() + at + 8, "IDAT")) {
            stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
        }
        // The length counts the data alone. From the header chunk at 8, with its 13 bytes of data,
        // this goes to 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return stream;
}

// Returns the path so that a call can be nested inside one that reads the file. The name's
// extension decides the format, and the checks are EXPECT because the function returns a value.
std::string Save(const pxtest::ScratchFolder& folder, const char* name, const pxio::Picture& picture,
                 const SaveOptions& options) {
    const std::string path = folder.File(name);
    FileFormat format = FileFormat::Png;
    EXPECT_TRUE(pxio::FormatFromPath(path, &format));
    const pxio::Status status = pxio::WritePictureFile(path, format, picture, options);
    EXPECT_TRUE(status.ok()) << status.message();
    return path;
}

pxio::Picture Load(const std::string& path) {
    pxio::Picture picture;
    const pxio::Status status = pxio::ReadPicture(path, pxio::LoadOptions{}, picture, nullptr);
    EXPECT_TRUE(status.ok()) << status.message();
    return picture;
}

// zlib's FLEVEL field (bits 6 and 7 of the second header byte): 0 for
// levels 0 and 1, 1 for 2 to 5, 2 for 6, 3 for 7 to 9.
struct LevelCase {
    int level;
    int levelField;
};

// Carries no state; it only ties the tests to their parameter. The instantiated tests register
// under Levels/PngLevel, so the plain TESTs that use the name PngLevel form a suite of their own.
class PngLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(PngLevel, TheLevelIsInTheStreamHeaderAndPixelsStay) {
    pxtest::ScratchFolder folder;
    const pxio::Picture picture = pxtest::NoisePicture(PictureKind::Rgb, 8, 40, 30);
    SaveOptions options;
    options.pngCompression = GetParam().level;
    const std::string path = Save(folder, "out.png", picture, options);
    const std::vector<uint8_t> stream = ZlibStream(pxtest::ReadBytes(path));
    // ASSERT, since the second byte is read next and a file with no IDAT would give an empty
    // stream.
    ASSERT_GE(stream.size(), 2u);
    // A level 6 stream usually starts 78 9C, and 9C shifted right by 6 is 2. Levels that share a
    // field value, such as 0 and 1, cannot be told apart here, which is why level 0 has a test of
    // its own by size.
    EXPECT_EQ(stream[1] >> 6, GetParam().levelField);
    EXPECT_EQ(Load(path).pixels, picture.pixels);
}

INSTANTIATE_TEST_SUITE_P(Levels, PngLevel,
                         ::testing::Values(LevelCase{0, 0}, LevelCase{1, 0}, LevelCase{4, 1}, LevelCase{6, 2},
                                           LevelCase{9, 3}),
                         [](const auto& info) { return "Level" + std::to_string(info.param.level); });

// Level 0 stores: the stream is at least the 30 filtered rows of 121 bytes.
TEST(PngLevel, LevelZeroStoresTheRows) {
    pxtest::ScratchFolder folder;
    const pxio::Picture picture = pxtest::SmoothPicture(PictureKind::Rgb, 40, 30);
    SaveOptions stored;
    stored.pngCompression = 0;
    // A row is 40 x 3 bytes of samples and one filter byte, 121 in all, and 30 rows make 3630. The
    // same smooth picture at the default level has to stay below that, which shows that the bound
    // really separates storing from compressing.
    EXPECT_GE(ZlibStream(pxtest::ReadBytes(Save(folder, "stored.png", picture, stored))).size(), 30u * 121u);
    EXPECT_LT(ZlibStream(pxtest::ReadBytes(Save(folder, "packed.png", picture, SaveOptions{}))).size(), 30u * 121u);
}

TEST(PngLevel, LevelsOutsideZeroToNineAreRefused) {
    pxtest::ScratchFolder folder;
    const pxio::Picture picture = pxtest::NoisePicture(PictureKind::Gray, 8, 8, 8);
    // The nearest values outside the range. -1 is zlib's own way to ask for its default level, and
    // it is refused here all the same.
    for (int level : {-1, 10}) {
        SaveOptions options;
        options.pngCompression = level;
        EXPECT_FALSE(pxio::WritePictureFile(folder.File("out.png"), FileFormat::Png, picture, options).ok());
    }
    // A refused save must leave nothing behind, not even an empty or partial file.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{});
}

// The horizontal and vertical sampling factors of the first (luma) component
// of a JPEG file, as libjpeg reads them, and the component count.
struct Sampling {
    int h = 0;
    int v = 0;
    int components = 0;
};

Sampling ReadSampling(const std::string& path) {
    Sampling sampling;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return sampling;
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before jpeg_create_decompress, which already reports
    // its own errors through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    // Reads the markers up to the start of the scan, which is enough to fill in the components; no
    // pixels are decoded.
    jpeg_read_header(&info, TRUE);
    // The values are copied out before the destroy call, which frees the array that comp_info
    // points to.
    sampling = Sampling{info.comp_info[0].h_samp_factor, info.comp_info[0].v_samp_factor, info.num_components};
    jpeg_destroy_decompress(&info);
    // libjpeg's stdio source does not close the stream it was given, so that is left to this
    // function.
    std::fclose(file);
    return sampling;
}

// The quality and the choice go in; h and v are the luma factors expected in the file.
struct SamplingCase {
    const char* name;
    int quality;
    JpegSubsampling subsampling;
    int h;
    int v;
};

class JpegSampling : public ::testing::TestWithParam<SamplingCase> {};

// Chroma keeps the 1 x 1 sampling; the luma factors say how much it is
// reduced: 1 x 1 for 4:4:4, 2 x 1 for 4:2:2, 2 x 2 for 4:2:0.
TEST_P(JpegSampling, TheLumaFactorsSayTheSubsampling) {
    pxtest::ScratchFolder folder;
    const SamplingCase& c = GetParam();
    SaveOptions options;
    options.jpegQuality = c.quality;
    options.jpegSubsampling = c.subsampling;
    const std::string path = Save(folder, "out.jpg", pxtest::SmoothPicture(PictureKind::Rgb, 48, 32), options);
    const Sampling sampling = ReadSampling(path);
    EXPECT_EQ(sampling.components, 3);
    EXPECT_EQ(sampling.h, c.h);
    EXPECT_EQ(sampling.v, c.v);
}

// Auto changes between 89 and 90: below it chroma is halved both ways, from there on it is kept
// whole. The default quality is expected on the whole side, so lowering kDefaultJpegQuality under
// 90 breaks that row. The last three rows show that an explicit choice wins over the quality, such
// as 4:4:4 at 50.
INSTANTIATE_TEST_SUITE_P(QualitiesAndChoices, JpegSampling,
                         ::testing::Values(SamplingCase{"Auto89", 89, JpegSubsampling::Auto, 2, 2},
                                           SamplingCase{"Auto90", 90, JpegSubsampling::Auto, 1, 1},
                                           SamplingCase{"AutoDefault", pxio::kDefaultJpegQuality, JpegSubsampling::Auto,
                                                        1, 1},
                                           SamplingCase{"Full444AtLowQuality", 50, JpegSubsampling::S444, 1, 1},
                                           SamplingCase{"Half422", 75, JpegSubsampling::S422, 2, 1},
                                           SamplingCase{"Quarter420AtHighQuality", 95, JpegSubsampling::S420, 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegSampling, GrayHasOneFullComponentWhateverIsAsked) {
    pxtest::ScratchFolder folder;
    SaveOptions options;
    // With a single component there is no chroma to reduce, so the request must neither fail nor
    // leave factors of 2 x 2 in the file.
    options.jpegSubsampling = JpegSubsampling::S420;
    const Sampling sampling =
        ReadSampling(Save(folder, "gray.jpg", pxtest::SmoothPicture(PictureKind::Gray, 48, 32), options));
    EXPECT_EQ(sampling.components, 1);
    EXPECT_EQ(sampling.h, 1);
    EXPECT_EQ(sampling.v, 1);
}

struct TiffCase {
    const char* name;
    TiffCompression compression;
    uint16_t tag;
};

class TiffCompressionTag : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffCompressionTag, TheTagNamesItAndPixelsStay) {
    pxtest::ScratchFolder folder;
    const pxio::Picture picture = pxtest::NoisePicture(PictureKind::Rgb, 16, 24, 20);
    SaveOptions options;
    options.tiffCompression = GetParam().compression;
    const std::string path = Save(folder, "out.tif", picture, options);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    // TIFFGetField stores through an untyped variable argument, and for this tag it stores 16
    // bits, so the variable must have this width.
    uint16_t compression = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(tiff);
    EXPECT_EQ(compression, GetParam().tag);
    // All four choices are lossless, so the 16-bit noise must come back exactly, whichever codec
    // the tag names.
    EXPECT_EQ(Load(path).pixels, picture.pixels);
}

// TIFF has two tags for deflate; the expected one is COMPRESSION_ADOBE_DEFLATE, not the older
// COMPRESSION_DEFLATE.
INSTANTIATE_TEST_SUITE_P(EveryChoice, TiffCompressionTag,
                         ::testing::Values(TiffCase{"None", TiffCompression::None, COMPRESSION_NONE},
                                           TiffCase{"PackBits", TiffCompression::PackBits, COMPRESSION_PACKBITS},
                                           TiffCase{"Lzw", TiffCompression::Lzw, COMPRESSION_LZW},
                                           TiffCase{"Deflate", TiffCompression::Deflate, COMPRESSION_ADOBE_DEFLATE}),
                         [](const auto& info) { return std::string(info.param.name); });

// The parse cases below lean on these values: wherever an option is not given, they expect the
// default to be left in place.
TEST(SaveOptions, DefaultsAreZlibSixAutoSubsamplingAndDeflate) {
    const SaveOptions options;
    EXPECT_EQ(options.pngCompression, 6);
    EXPECT_EQ(options.jpegSubsampling, JpegSubsampling::Auto);
    EXPECT_EQ(options.tiffCompression, TiffCompression::Deflate);
}

// The two texts and the format go in. The last three members are the expected options and are
// compared only when ok is true, so in a refused row their values have no effect.
struct ParseCase {
    const char* name;
    const char* compression;
    const char* subsampling;
    FileFormat format;
    bool ok;
    int pngLevel;
    TiffCompression tiff;
    JpegSubsampling jpeg;
};

class SetCompression : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SetCompression, TakesWhatTheFormatHoldsAndRefusesTheRest) {
    const ParseCase& c = GetParam();
    // Starts from the defaults, so the checks also show that a text for one format leaves the
    // settings of the others alone: TiffNone still expects PNG level 6.
    SaveOptions options;
    const pxio::Status status = pxio::SetCompression(c.compression, c.subsampling, c.format, options);
    EXPECT_EQ(status.ok(), c.ok) << status.message();
    if (!c.ok) {
        // A refusal has to speak of an option by its dashed name, so that the user of the tool can
        // tell which one was wrong.
        EXPECT_NE(status.message().find("--"), std::string::npos) << status.message();
        return;
    }
    EXPECT_EQ(options.pngCompression, c.pngLevel);
    EXPECT_EQ(options.tiffCompression, c.tiff);
    EXPECT_EQ(options.jpegSubsampling, c.jpeg);
}

constexpr auto kDeflate = TiffCompression::Deflate;
constexpr auto kAuto = JpegSubsampling::Auto;

// An empty text means that the option was not given. The same text can be right for one format and
// wrong for another: lzw is taken for TIFF and refused for PNG, 9 or 0 is a PNG level, and 6 is
// refused for TIFF and JPEG.
INSTANTIATE_TEST_SUITE_P(
    Texts, SetCompression,
    ::testing::Values(ParseCase{"NothingGiven", "", "", FileFormat::Png, true, 6, kDeflate, kAuto},
                      ParseCase{"PngZero", "0", "", FileFormat::Png, true, 0, kDeflate, kAuto},
                      ParseCase{"PngNine", "9", "", FileFormat::Png, true, 9, kDeflate, kAuto},
                      ParseCase{"PngTen", "10", "", FileFormat::Png, false, 0, kDeflate, kAuto},
                      ParseCase{"PngNegative", "-1", "", FileFormat::Png, false, 0, kDeflate, kAuto},
                      ParseCase{"PngName", "lzw", "", FileFormat::Png, false, 0, kDeflate, kAuto},
                      ParseCase{"TiffNone", "none", "", FileFormat::Tiff, true, 6, TiffCompression::None, kAuto},
                      ParseCase{"TiffPackBits", "packbits", "", FileFormat::Tiff, true, 6, TiffCompression::PackBits,
                                kAuto},
                      ParseCase{"TiffLzw", "lzw", "", FileFormat::Tiff, true, 6, TiffCompression::Lzw, kAuto},
                      ParseCase{"TiffDeflate", "deflate", "", FileFormat::Tiff, true, 6, kDeflate, kAuto},
                      ParseCase{"TiffLevel", "6", "", FileFormat::Tiff, false, 0, kDeflate, kAuto},
                      ParseCase{"TiffUnknownName", "zip", "", FileFormat::Tiff, false, 0, kDeflate, kAuto},
                      ParseCase{"JpegCompression", "6", "", FileFormat::Jpeg, false, 0, kDeflate, kAuto},
                      ParseCase{"Jpeg444", "", "444", FileFormat::Jpeg, true, 6, kDeflate, JpegSubsampling::S444},
                      ParseCase{"Jpeg422", "", "422", FileFormat::Jpeg, true, 6, kDeflate, JpegSubsampling::S422},
                      ParseCase{"Jpeg420", "", "420", FileFormat::Jpeg, true, 6, kDeflate, JpegSubsampling::S420},
                      ParseCase{"Jpeg411", "", "411", FileFormat::Jpeg, false, 0, kDeflate, kAuto},
                      ParseCase{"SubsamplingForPng", "", "420", FileFormat::Png, false, 0, kDeflate, kAuto}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- PNG strips ---------------------------------------------------------------

struct StripCase {
    const char* name;
    PictureKind kind;
    int32_t bits;
};

class PngStripThreads : public ::testing::TestWithParam<StripCase> {};

// Writes the picture with the given strip size and thread count and returns the file's bytes. A
// strip size of 0 gives the file made from libpng's own rows, the one the strips are measured
// against. Each call overwrites strips.png, so the returned bytes are what keeps an earlier
// result.
std::vector<uint8_t> WriteWithStrips(const pxtest::ScratchFolder& folder, const pxio::Picture& picture,
                                     size_t stripBytes, int32_t threads) {
    SetThreadCount(threads);
    const std::string path = folder.File("strips.png");
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    const pxio::Status status = pxio::WritePngInStrips(file, picture, SaveOptions{}, nullptr, stripBytes);
    // Closing flushes what stdio still buffers; read any earlier, the file could lack its end.
    std::fclose(file);
    // The thread count outlives the call, so it is set back to 1 for whatever runs next. The
    // checks are EXPECT, which do not return, so a failed one cannot skip this.
    SetThreadCount(1);
    EXPECT_TRUE(status.ok()) << status.message();
    return pxtest::ReadBytes(path);
}

// Strips of 4 rows (a window's priming reaches over several strips), on one
// thread and on four: the pixels libpng reads back are the picture's, the
// file is the same bytes at both counts, and its stream is within 5% of
// libpng's plus 128 bytes for each of the 25 strips (each starts a block
// with its own code tables and ends with a 5-byte sync flush).
TEST_P(PngStripThreads, StripsReadBackAsThePictureAtEveryThreadCount) {
    pxtest::ScratchFolder folder;
    pxio::Picture picture = pxtest::SmoothPicture(PictureKind::Rgb, 301, 97);
    // Only 8-bit RGB uses the smooth picture, where rows predict each other well; the other kinds
    // use noise, which hardly compresses. The bound on the stream's size is thus tried at both
    // ends.
    if (GetParam().kind != PictureKind::Rgb || GetParam().bits != 8) {
        picture = pxtest::NoisePicture(GetParam().kind, GetParam().bits, 301, 97);
    }
    const std::vector<uint8_t> rows = WriteWithStrips(folder, picture, 0, 1);
    // For 8-bit RGB a row is 301 x 3 = 903 bytes and a filter byte, so 4000 bytes hold 4 rows, and
    // 97 rows make 24 full strips and one of a single row. Other kinds have rows of other lengths
    // and so other counts of strips.
    const std::vector<uint8_t> one = WriteWithStrips(folder, picture, 4000, 1);
    const std::vector<uint8_t> four = WriteWithStrips(folder, picture, 4000, 4);
    EXPECT_EQ(one, four);
    EXPECT_NE(one, rows);  // the strips were used
    // Multiplied before it is divided, since 105 / 100 in whole numbers would be 1 and the 5%
    // would be lost.
    EXPECT_LT(ZlibStream(one).size(), ZlibStream(rows).size() * 105 / 100 + 25 * 128);
    // strips.png now holds the last file written, the one from four threads, so the single-thread
    // bytes go to a file of their own to be read.
    pxtest::WriteBytes(folder.File("one.png"), one);
    const pxio::Picture back = Load(folder.File("one.png"));
    EXPECT_EQ(back.kind, picture.kind);
    EXPECT_EQ(back.bitsPerSample, picture.bitsPerSample);
    EXPECT_EQ(back.pixels, picture.pixels);
    EXPECT_EQ(ZlibStream(one)[1] >> 6, 2);  // level 6
}

INSTANTIATE_TEST_SUITE_P(
    EveryFilteredKind, PngStripThreads,
    ::testing::Values(StripCase{"SmoothRgb8", PictureKind::Rgb, 8}, StripCase{"Gray8", PictureKind::Gray, 8},
                      StripCase{"Gray16", PictureKind::Gray, 16}, StripCase{"GrayAlpha8", PictureKind::GrayAlpha, 8},
                      StripCase{"Rgb16", PictureKind::Rgb, 16}, StripCase{"Rgba8", PictureKind::Rgba, 8},
                      StripCase{"Rgba16", PictureKind::Rgba, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture of 4 MiB of rows and more takes the strips through the usual
// save; zlib checks the stream's Adler-32 as it inflates it.
TEST(PngStrips, LargePicturesTakeThemAndInflateWhole) {
    pxtest::ScratchFolder folder;
    const pxio::Picture picture = pxtest::SmoothPicture(PictureKind::Rgb, 1500, 1000);
    // 1500 x 1000 x 3 is 4500000 bytes, just over 4 MiB (4194304). If the threshold were raised
    // past that, this stops the test instead of letting it pass on a file made without strips.
    ASSERT_GE(picture.pixels.size(), pxio::kPngStripsFrom);
    const std::vector<uint8_t> file = pxtest::ReadBytes(Save(folder, "big.png", picture, SaveOptions{}));
    const std::vector<uint8_t> stream = ZlibStream(file);
    // One filter byte before the 4500 bytes of each row, 4501000 bytes for the 1000 rows.
    std::vector<uint8_t> raw(1000 * (4500 + 1));
    uLongf rawLength = static_cast<uLongf>(raw.size());
    // rawLength goes in as the room there is and comes out as the bytes written. Z_OK means that
    // the stream reached its end within that room, and the next check that it filled it exactly.
    EXPECT_EQ(uncompress(raw.data(), &rawLength, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    EXPECT_EQ(rawLength, raw.size());
    EXPECT_EQ(Load(folder.File("big.png")).pixels, picture.pixels);
}

}  // namespace

// ---- JPEG strips ----------------------------------------------------------------

struct JpegStripCase {
    const char* name;
    PictureKind kind;
    int quality;
    JpegSubsampling subsampling;
};

class JpegStripThreads : public ::testing::TestWithParam<JpegStripCase> {};

// The JPEG counterpart of WriteWithStrips, with the same rules: 0 for the strip size gives
// libjpeg's own path, the file is closed before it is read, and the thread count goes back to 1.
std::vector<uint8_t> WriteJpegWithStrips(const pxtest::ScratchFolder& folder, const pxio::Picture& picture,
                                         const SaveOptions& options, size_t stripBytes, int32_t threads) {
    SetThreadCount(threads);
    const std::string path = folder.File("strips.jpg");
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    const pxio::Status status = pxio::WriteJpegInStrips(file, picture, options, stripBytes);
    std::fclose(file);
    SetThreadCount(1);
    EXPECT_TRUE(status.ok()) << status.message();
    return pxtest::ReadBytes(path);
}

// A picture whose width and height are no multiple of the MCU (edge blocks
// both ways), in strips of one or a few MCU rows, on one thread and on
// four: the file is the bytes libjpeg's own path writes, profile included.
TEST_P(JpegStripThreads, StripsGiveLibjpegsOwnBytes) {
    const JpegStripCase& c = GetParam();
    pxtest::ScratchFolder folder;
    // 203 is 25 x 8 + 3 and 12 x 16 + 11; 77 is 9 x 8 + 5 and 4 x 16 + 13. The last column and row
    // of blocks are therefore partial for both MCU sizes.
    pxio::Picture picture = pxtest::NoisePicture(c.kind, 8, 203, 77);
    // Noise over a ramp: some blocks code long runs, some none.
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        // Every seventh byte keeps its noise and the others take a ramp that rises by one each 97
        // bytes and starts again at 0 after 97 x 256 = 24832. Byte 97 becomes 1, while byte 98, a
        // multiple of 7, stays as it was.
        picture.pixels[i] = static_cast<uint8_t>(i % 7 == 0 ? picture.pixels[i] : (i / 97) % 256);
    }
    // The profile's color space has to suit the picture: a gray picture gets a GRAY profile, the
    // others an RGB one.
    picture.iccProfile = pxtest::TestIccProfile(c.kind == PictureKind::Gray ? "GRAY" : "RGB ");
    SaveOptions options;
    options.jpegQuality = c.quality;
    options.jpegSubsampling = c.subsampling;
    const std::vector<uint8_t> whole = WriteJpegWithStrips(folder, picture, options, 0, 1);
    // One byte is less than any row, so each strip comes down to the least it can be, one MCU row;
    // 5000 bytes allow a few rows where they are short.
    for (const size_t stripBytes : {size_t{1}, size_t{5000}}) {
        EXPECT_EQ(WriteJpegWithStrips(folder, picture, options, stripBytes, 4), whole) << stripBytes;
    }
    EXPECT_EQ(WriteJpegWithStrips(folder, picture, options, 5000, 1), whole);
}

// Sizes around the MCU (8 and 16 pixels) both ways, one MCU row a strip.
TEST_P(JpegStripThreads, EdgeSizesGiveLibjpegsOwnBytes) {
    const JpegStripCase& c = GetParam();
    pxtest::ScratchFolder folder;
    SaveOptions options;
    options.jpegQuality = c.quality;
    options.jpegSubsampling = c.subsampling;
    // One pixel to either side of the block edges: 17 x 33 at 4:2:0 needs 2 x 3 MCUs, the last
    // ones holding a single column or row of real pixels, while 1 x 1 is a single MCU that is
    // nearly all padding.
    for (const auto& [width, height] : {std::pair{1, 1}, {7, 9}, {8, 8}, {15, 17}, {16, 16}, {17, 33}, {33, 15}}) {
        const pxio::Picture picture = pxtest::NoisePicture(c.kind, 8, width, height, 11);
        // Three threads often outnumber the strips here: the small sizes have only one MCU row, so
        // some threads find nothing to do, and the bytes must not change for it.
        EXPECT_EQ(WriteJpegWithStrips(folder, picture, options, 1, 3),
                  WriteJpegWithStrips(folder, picture, options, 0, 1))
            << width << " x " << height;
    }
}

// The sampling sets the MCU: 8 x 8 for 4:4:4 and gray, 16 x 8 for 4:2:2, 16 x 16 for 4:2:0.
// Quality 100 adds the finest quantization, with the largest coefficients to code.
INSTANTIATE_TEST_SUITE_P(KindsAndSampling, JpegStripThreads,
                         ::testing::Values(JpegStripCase{"Color444", PictureKind::Rgb, 92, JpegSubsampling::S444},
                                           JpegStripCase{"Color422", PictureKind::Rgb, 80, JpegSubsampling::S422},
                                           JpegStripCase{"Color420", PictureKind::Rgb, 75, JpegSubsampling::S420},
                                           JpegStripCase{"Color420Best", PictureKind::Rgb, 100, JpegSubsampling::S420},
                                           JpegStripCase{"Gray", PictureKind::Gray, 90, JpegSubsampling::Auto}),
                         [](const auto& info) { return std::string(info.param.name); });

// A cancelled save stops in the strips with "cancelled", PNG and JPEG alike.
TEST(SaveStripThreads, CancellingStopsTheStrips) {
    pxtest::ScratchFolder folder;
    const pxio::Picture picture = pxtest::SmoothPicture(PictureKind::Rgb, 300, 200);
    SaveOptions options;
    // Says yes from the first time it is asked, so the outcome does not depend on how fast the
    // threads are.
    options.cancelled = [] { return true; };
    const std::string path = folder.File("cancelled");
    for (const bool png : {true, false}) {
        SetThreadCount(2);
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // A PNG row here is 901 bytes, so 5000 bytes cut the 200 rows into many strips, and there
        // is work left to stop. Both writers must report the same message, and the stream stays
        // open for the caller to close even when the save was given up.
        const pxio::Status status = png ? pxio::WritePngInStrips(file, picture, options, nullptr, 5000)
                                        : pxio::WriteJpegInStrips(file, picture, options, 5000);
        std::fclose(file);
        SetThreadCount(1);
        EXPECT_EQ(status.message(), "cancelled") << (png ? "PNG" : "JPEG");
    }
}
