// Files laid out in ways our own writer never uses, made directly with the
// codec libraries: tiled and planar TIFF, white-is-zero gray, premultiplied
// alpha, interlaced PNG with transparency. The loader must read each one,
// into a picture and into a bitmap alike.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <array>

#include "IoTestSupport.h"

namespace {

using pxio::PictureKind;

// Sample c of pixel (x, y) in the test pattern.
uint8_t Pattern(uint32_t x, uint32_t y, uint32_t c) { return static_cast<uint8_t>(x * 7 + y * 13 + c * 50); }

pxio::Picture Load(const std::string& path) {
    pxio::Picture picture;
    const pxio::Status status = pxio::ReadPicture(path, pxio::LoadOptions{}, picture, nullptr);
    EXPECT_TRUE(status.ok()) << status.message();
    // Loaded into a bitmap, which takes the rows as they are decoded, the file shows the same.
    pxio::ImageFile image;
    const pxio::Status loaded = pxio::LoadImageFile(path, pxio::LoadOptions{}, image);
    EXPECT_TRUE(loaded.ok()) << loaded.message();
    if (loaded.ok()) {
        pxio::Picture shown;
        EXPECT_TRUE(pxio::BitmapToPicture(*image.bitmap, shown).ok());
        if (picture.kind == PictureKind::GrayAlpha) {
            // The bitmap holds gray with alpha as color with alpha: the level three times.
            const size_t sampleBytes = static_cast<size_t>(picture.bitsPerSample / 8);
            std::vector<uint8_t> widened;
            for (size_t at = 0; at < picture.pixels.size(); at += 2 * sampleBytes) {
                for (int c = 0; c < 3; ++c) {
                    widened.insert(widened.end(), picture.pixels.begin() + at,
                                   picture.pixels.begin() + at + sampleBytes);
                }
                widened.insert(widened.end(), picture.pixels.begin() + at + sampleBytes,
                               picture.pixels.begin() + at + 2 * sampleBytes);
            }
            EXPECT_EQ(shown.pixels, widened);
        } else {
            EXPECT_EQ(shown.pixels, picture.pixels);
        }
    }
    return picture;
}

struct TiffLayout {
    const char* name;
    bool tiled;
    bool separate;
};

void PrintTo(const TiffLayout& c, std::ostream* out) { *out << c.name; }

class TiffLayouts : public ::testing::TestWithParam<TiffLayout> {};

// 40 x 20 RGB, in 16 x 16 tiles (edges partly filled) or 3-row strips, planes interleaved or separate.
TEST_P(TiffLayouts, RgbPixelsArrive) {
    const TiffLayout& layout = GetParam();
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("layout.tif");
    const uint32_t width = 40;
    const uint32_t height = 20;
    TIFF* tiff = pxtest::CreateTiff(path, width, height, 8, 3, PHOTOMETRIC_RGB,
                                    layout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    const uint32_t planes = layout.separate ? 3 : 1;
    const uint32_t perPixel = layout.separate ? 1 : 3;
    if (layout.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
        std::vector<uint8_t> tile(16 * 16 * perPixel);
        for (uint32_t plane = 0; plane < planes; ++plane) {
            for (uint32_t top = 0; top < height; top += 16) {
                for (uint32_t left = 0; left < width; left += 16) {
                    for (uint32_t r = 0; r < 16; ++r) {
                        for (uint32_t x = 0; x < 16; ++x) {
                            for (uint32_t s = 0; s < perPixel; ++s) {
                                tile[(r * 16 + x) * perPixel + s] = Pattern(left + x, top + r, plane + s);
                            }
                        }
                    }
                    ASSERT_GE(TIFFWriteTile(tiff, tile.data(), left, top, 0, static_cast<uint16_t>(plane)), 0);
                }
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3u);
        std::vector<uint8_t> row(width * perPixel);
        for (uint32_t plane = 0; plane < planes; ++plane) {
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    for (uint32_t s = 0; s < perPixel; ++s) row[x * perPixel + s] = Pattern(x, y, plane + s);
                }
                ASSERT_GE(TIFFWriteScanline(tiff, row.data(), y, static_cast<uint16_t>(plane)), 0);
            }
        }
    }
    TIFFClose(tiff);

    const pxio::Picture picture = Load(path);
    ASSERT_EQ(picture.kind, PictureKind::Rgb);
    ASSERT_EQ(picture.width, static_cast<int32_t>(width));
    ASSERT_EQ(picture.height, static_cast<int32_t>(height));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                ASSERT_EQ(picture.Row(static_cast<int32_t>(y))[x * 3 + c], Pattern(x, y, c))
                    << "x " << x << " y " << y << " c " << c;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StripsAndTiles, TiffLayouts,
                         ::testing::Values(TiffLayout{"ContigStrips", false, false},
                                           TiffLayout{"SeparateStrips", false, true},
                                           TiffLayout{"ContigTiles", true, false},
                                           TiffLayout{"SeparateTiles", true, true}),
                         [](const ::testing::TestParamInfo<TiffLayout>& info) { return info.param.name; });

// Two 16-bit samples per pixel: gray with white at zero, and premultiplied alpha.
TEST(ForeignTiff, WhiteIsZeroGrayWithPremultipliedAlpha) {
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("gray-alpha.tif");
    TIFF* tiff = pxtest::CreateTiff(path, 2, 1, 16, 2, PHOTOMETRIC_MINISWHITE);
    ASSERT_NE(tiff, nullptr);
    uint16_t types[1] = {EXTRASAMPLE_ASSOCALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, types);
    // Gray, alpha pairs. Stored 65535 is level 0 (white is zero); 65535 - 16384 is level 16384.
    uint16_t row[4] = {65535, 65535, 65535 - 16384, 32768};
    ASSERT_GE(TIFFWriteScanline(tiff, row, 0, 0), 0);
    TIFFClose(tiff);

    const pxio::Picture picture = Load(path);
    ASSERT_EQ(picture.kind, PictureKind::GrayAlpha);
    ASSERT_EQ(picture.bitsPerSample, 16);
    // Pixel 0: level 0, opaque. Pixel 1: level 16384 with alpha 32768, so 16384 * 65535 / 32768 = 32767.5 -> 32768.
    const uint16_t want[4] = {0, 65535, 32768, 32768};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pxtest::GetWord(&picture.pixels[2 * i]), want[i]) << "sample " << i;
}

// One 16-bit sample with white at zero: stored 0 is white, 65535, and
// stored 65535 black, 0; stored 1000 is 65535 - 1000 = 64535.
TEST(ForeignTiff, WhiteIsZeroSixteenBit) {
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("gray16.tif");
    TIFF* tiff = pxtest::CreateTiff(path, 3, 1, 16, 1, PHOTOMETRIC_MINISWHITE);
    ASSERT_NE(tiff, nullptr);
    uint16_t row[3] = {0, 65535, 1000};
    ASSERT_GE(TIFFWriteScanline(tiff, row, 0, 0), 0);
    TIFFClose(tiff);

    const pxio::Picture picture = Load(path);
    ASSERT_EQ(picture.kind, PictureKind::Gray);
    ASSERT_EQ(picture.bitsPerSample, 16);
    const uint16_t want[3] = {65535, 0, 64535};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pxtest::GetWord(&picture.pixels[2 * i]), want[i]) << "pixel " << i;
}

TEST(ForeignTiff, WhiteIsZeroOneBit) {
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("bilevel.tif");
    TIFF* tiff = pxtest::CreateTiff(path, 8, 1, 1, 1, PHOTOMETRIC_MINISWHITE);
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    uint8_t row[1] = {0xF0};  // four black, four white
    ASSERT_GE(TIFFWriteScanline(tiff, row, 0, 0), 0);
    TIFFClose(tiff);

    const pxio::Picture picture = Load(path);
    ASSERT_EQ(picture.kind, PictureKind::Gray);
    ASSERT_EQ(picture.bitsPerSample, 1);
    EXPECT_EQ(picture.pixels, (std::vector<uint8_t>{0x0F}));
}

// Kinds the bitmaps have no form for, read as RGB: 16-bit palette images
// through their 16-bit color map, CMYK (inks on white) as
// R = (top - C) x (top - K) / top, and so on for G with M and B with Y,
// rounded to the nearest.
struct ColorTiffCase {
    const char* name;
    uint16_t bits;
    uint16_t photometric;
    std::vector<uint16_t> stored;  // the samples of one row, as stored
    std::vector<uint16_t> want;    // red, green, blue of each pixel
};

void PrintTo(const ColorTiffCase& c, std::ostream* out) { *out << c.name; }

class TiffAsRgb : public ::testing::TestWithParam<ColorTiffCase> {};

TEST_P(TiffAsRgb, SamplesBecomeRedGreenBlue) {
    const ColorTiffCase& c = GetParam();
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("color.tif");
    const uint16_t samples = c.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
    const uint32_t width = static_cast<uint32_t>(c.stored.size() / samples);
    TIFF* tiff = pxtest::CreateTiff(path, width, 1, c.bits, samples, c.photometric);
    ASSERT_NE(tiff, nullptr);
    // Entries 1000 and 65535 of the color map; every other entry is black.
    std::vector<uint16_t> map(3 * 65536, 0);
    for (const auto& [index, red, green, blue] :
         {std::array<uint32_t, 4>{1000, 1000, 2000, 3000}, std::array<uint32_t, 4>{65535, 65535, 32768, 257}}) {
        map[index] = static_cast<uint16_t>(red);
        map[65536 + index] = static_cast<uint16_t>(green);
        map[2 * 65536 + index] = static_cast<uint16_t>(blue);
    }
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + 65536, map.data() + 2 * 65536);
    }
    std::vector<uint8_t> row(c.stored.size() * c.bits / 8);
    for (size_t i = 0; i < c.stored.size(); ++i) {
        if (c.bits == 16) {
            pxtest::PutWord(&row[2 * i], c.stored[i]);
        } else {
            row[i] = static_cast<uint8_t>(c.stored[i]);
        }
    }
    ASSERT_GE(TIFFWriteScanline(tiff, row.data(), 0, 0), 0);
    TIFFClose(tiff);

    const pxio::Picture picture = Load(path);
    ASSERT_EQ(picture.kind, PictureKind::Rgb);
    ASSERT_EQ(picture.bitsPerSample, c.bits);
    ASSERT_EQ(picture.width, static_cast<int32_t>(width));
    for (size_t i = 0; i < c.want.size(); ++i) {
        const uint32_t have = c.bits == 16 ? pxtest::GetWord(&picture.pixels[2 * i]) : picture.pixels[i];
        EXPECT_EQ(have, c.want[i]) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    PaletteAndInks, TiffAsRgb,
    ::testing::Values(
        ColorTiffCase{
            "Palette16", 16, PHOTOMETRIC_PALETTE, {1000, 65535, 7}, {1000, 2000, 3000, 65535, 32768, 257, 0, 0, 0}},
        // (0, 32768, 65535, 16384): red 65535 x 49151 / 65535 = 49151, green 32767 x 49151 / 65535 = 24575.1,
        // blue 0. No ink at all is white.
        ColorTiffCase{"Cmyk16",
                      16,
                      PHOTOMETRIC_SEPARATED,
                      {0, 32768, 65535, 16384, 0, 0, 0, 0},
                      {49151, 24575, 0, 65535, 65535, 65535}},
        // (0, 128, 255, 64): red 255 x 191 / 255 = 191, green 127 x 191 / 255 = 95.1, blue 0.
        // (255, 0, 10, 0): red 0, green 255, blue 245 x 255 / 255 = 245.
        ColorTiffCase{"Cmyk8", 8, PHOTOMETRIC_SEPARATED, {0, 128, 255, 64, 255, 0, 10, 0}, {191, 95, 0, 0, 255, 245}}),
    [](const ::testing::TestParamInfo<ColorTiffCase>& info) { return info.param.name; });

// Layouts only libtiff's RGBA interface converts (here L*a*b*) are read a
// strip at a time, and a file stored bottom up still shows its last row at
// the top. L* grows down the file, 0, 33, 67, 100 (stored 0, 85, 170, 255),
// with a* = b* = 0: gray levels that grow the same way.
struct OrientationCase {
    const char* name;
    uint16_t orientation;
    bool lastRowOnTop;
};

void PrintTo(const OrientationCase& c, std::ostream* out) { *out << c.name; }

class LabOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(LabOrientation, RowsComeInTheOrderShown) {
    const OrientationCase& c = GetParam();
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("lab.tif");
    TIFF* tiff = pxtest::CreateTiff(path, 2, 4, 8, 3, PHOTOMETRIC_CIELAB);
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, c.orientation);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1u);
    for (uint32_t y = 0; y < 4; ++y) {
        const uint8_t lightness = static_cast<uint8_t>(85 * y);
        uint8_t row[6] = {lightness, 0, 0, lightness, 0, 0};
        ASSERT_GE(TIFFWriteScanline(tiff, row, y, 0), 0);
    }
    TIFFClose(tiff);

    const pxio::Picture picture = Load(path);
    ASSERT_EQ(picture.kind, PictureKind::Rgb);
    ASSERT_EQ(picture.height, 4);
    for (int32_t y = 0; y + 1 < 4; ++y) {
        const uint8_t here = picture.Row(y)[0];
        const uint8_t below = picture.Row(y + 1)[0];
        if (c.lastRowOnTop) {
            EXPECT_GT(here, below) << "row " << y;
        } else {
            EXPECT_LT(here, below) << "row " << y;
        }
    }
    // L* = 0 is black wherever it is shown.
    EXPECT_EQ(picture.Row(c.lastRowOnTop ? 3 : 0)[0], 0);
}

INSTANTIATE_TEST_SUITE_P(TopAndBottom, LabOrientation,
                         ::testing::Values(OrientationCase{"TopLeft", ORIENTATION_TOPLEFT, false},
                                           OrientationCase{"BottomLeft", ORIENTATION_BOTLEFT, true}),
                         [](const ::testing::TestParamInfo<OrientationCase>& info) { return info.param.name; });

// Gray with alpha, interlaced, written through libpng's simplified interface.
TEST(ForeignPng, InterlacedGrayAlphaStaysGrayAlpha) {
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("gray-alpha.png");
    const uint32_t width = 9;
    const uint32_t height = 7;
    std::vector<uint8_t> pixels(width * height * 2);
    for (uint32_t i = 0; i < width * height; ++i) {
        pixels[2 * i] = static_cast<uint8_t>(i * 3);
        pixels[2 * i + 1] = static_cast<uint8_t>(255 - i);
    }
    // The simplified writer does not interlace; write by hand through the full interface.
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * width * 2;
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);

    const pxio::Picture picture = Load(path);
    ASSERT_EQ(picture.kind, PictureKind::GrayAlpha);
    EXPECT_EQ(picture.pixels, pixels);
}

TEST(ForeignPng, PaletteWithTransparencyStaysAPalette) {
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("trns.png");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA_COLORMAP;
    const uint8_t colormap[8] = {255, 0, 0, 255, 0, 0, 255, 0};  // opaque red, clear blue
    const uint8_t indices[2] = {0, 1};
    image.colormap_entries = 2;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, indices, 0, colormap));

    const pxio::Picture picture = Load(path);
    ASSERT_EQ(picture.kind, PictureKind::Palette);
    ASSERT_GE(picture.palette.size(), 2u);
    ASSERT_EQ(picture.paletteAlpha.size(), picture.palette.size());
    EXPECT_EQ(picture.palette[0].red, 255);
    EXPECT_EQ(picture.palette[1].blue, 255);
    EXPECT_EQ(picture.paletteAlpha[0], 255);
    EXPECT_EQ(picture.paletteAlpha[1], 0);
    // Index 0 then index 1, from the high bits of the first byte at any depth.
    const int32_t bits = picture.bitsPerSample;
    EXPECT_EQ(picture.pixels[0] >> (8 - bits), 0);
    EXPECT_EQ((picture.pixels[0] >> (8 - 2 * bits)) & ((1 << bits) - 1), bits == 8 ? 0 : 1);
    if (bits == 8) {
        EXPECT_EQ(picture.pixels[1], 1);
    }
}

}  // namespace
