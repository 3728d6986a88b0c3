// --compression and --subsampling through the built tool: what the written
// file says about them (the zlib level of a PNG stream, the luma sampling in
// a JPEG frame header, the TIFF compression tag), and the values refused.
#include <tiffio.h>

#include "CliRun.h"

namespace {

// zlib's level field (the top two bits of the stream's second byte, which
// starts the first IDAT chunk's data) of a PNG file.
int PngLevelField(const std::vector<uint8_t>& file) {
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t length =
            static_cast<uint32_t>(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
        if (std::equal(file.begin() + at + 4, file.begin() + at + 8, "IDAT") && length >= 2) {
            return file[at + 9] >> 6;
        }
        at += 12 + length;
    }
    return -1;
}

// The luma sampling of a baseline JPEG frame header (SOF0): horizontal
// factor times 10 plus vertical, 11 for 4:4:4, 21 for 4:2:2, 22 for 4:2:0.
int JpegLumaSampling(const std::vector<uint8_t>& file) {
    for (size_t at = 2; at + 12 < file.size(); ++at) {
        if (file[at] == 0xFF && file[at + 1] == 0xC0) {
            const uint8_t factors = file[at + 11];  // length 2, precision 1, height 2, width 2, count 1, id 1
            return (factors >> 4) * 10 + (factors & 15);
        }
    }
    return -1;
}

int TiffCompressionTag(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return -1;
    uint16_t compression = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(tiff);
    return compression;
}

// pxcolor invert OPTIONS builtin:sample OUTPUT on a 64 x 48 sample.
pxtest::ToolResult InvertSample(const pxtest::ScratchFolder& folder, const std::vector<std::string>& options,
                                const char* output) {
    std::vector<std::string> args = {"invert"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--size", "64x48", "builtin:sample", output});
    return pxtest::RunPxcolor(folder, args);
}

struct SettingCase {
    const char* name;
    std::vector<std::string> args;  // after the operation, before INPUT and OUTPUT
    const char* output;
    int expected;  // the level field, luma sampling or compression tag
};

void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }

class CompressionCli : public ::testing::TestWithParam<SettingCase> {};

TEST_P(CompressionCli, TheWrittenFileShowsTheSetting) {
    const SettingCase& c = GetParam();
    pxtest::ScratchFolder folder;
    const pxtest::ToolResult result = InvertSample(folder, c.args, c.output);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string path = folder.File(c.output);
    const std::string extension = std::string(c.output).substr(std::string(c.output).find('.'));
    int found = -1;
    if (extension == ".png") found = PngLevelField(pxtest::ReadBytes(path));
    if (extension == ".jpg") found = JpegLumaSampling(pxtest::ReadBytes(path));
    if (extension == ".tif") found = TiffCompressionTag(path);
    EXPECT_EQ(found, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CompressionCli,
                         ::testing::Values(
                             // zlib's level field: 0 for levels 0 and 1, 2 for 6 (the default), 3 for 7 to 9.
                             SettingCase{"PngDefaultLevel", {}, "out.png", 2},
                             SettingCase{"PngLevel1", {"--compression", "1"}, "out.png", 0},
                             SettingCase{"PngLevel9", {"--compression", "9"}, "out.png", 3},
                             SettingCase{"JpegDefault444", {}, "out.jpg", 11},
                             SettingCase{"JpegAutoBelow90", {"--quality", "80"}, "out.jpg", 22},
                             SettingCase{"Jpeg422", {"--subsampling", "422"}, "out.jpg", 21},
                             SettingCase{"Jpeg420", {"--subsampling", "420", "--quality", "95"}, "out.jpg", 22},
                             SettingCase{"Jpeg444", {"--subsampling", "444", "--quality", "60"}, "out.jpg", 11},
                             SettingCase{"TiffDefaultDeflate", {}, "out.tif", COMPRESSION_ADOBE_DEFLATE},
                             SettingCase{"TiffNone", {"--compression", "none"}, "out.tif", COMPRESSION_NONE},
                             SettingCase{
                                 "TiffPackBits", {"--compression", "packbits"}, "out.tif", COMPRESSION_PACKBITS},
                             SettingCase{"TiffLzw", {"--compression", "lzw"}, "out.tif", COMPRESSION_LZW}),
                         [](const ::testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

struct BadSetting {
    const char* name;
    std::vector<std::string> args;
    const char* output;
    const char* line;  // a part of the one error line
};

void PrintTo(const BadSetting& c, std::ostream* out) { *out << c.name; }

class CompressionCliBad : public ::testing::TestWithParam<BadSetting> {};

// Exit 2, one line, nothing written.
TEST_P(CompressionCliBad, UsageErrorAndNoOutput) {
    const BadSetting& c = GetParam();
    pxtest::ScratchFolder folder;
    const pxtest::ToolResult result = InvertSample(folder, c.args, c.output);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find(c.line), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(pxtest::FilesBesides(folder, {}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompressionCliBad,
    ::testing::Values(
        BadSetting{
            "PngLevel10", {"--compression", "10"}, "out.png", "--compression for PNG output must be a zlib level"},
        BadSetting{"PngName", {"--compression", "lzw"}, "out.png", "0 (none) to 9 (smallest)"},
        BadSetting{"TiffLevel", {"--compression", "5"}, "out.tif", "must be none, packbits, lzw or deflate"},
        BadSetting{"JpegCompression", {"--compression", "5"}, "out.jpg", "JPEG takes --quality"},
        BadSetting{"Subsampling411", {"--subsampling", "411"}, "out.jpg", "--subsampling must be 444, 422 or 420"},
        BadSetting{"SubsamplingForPng", {"--subsampling", "420"}, "out.png", "applies to JPEG output only"}),
    [](const ::testing::TestParamInfo<BadSetting>& info) { return info.param.name; });

}  // namespace
