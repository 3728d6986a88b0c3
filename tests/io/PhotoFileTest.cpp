// What real photos and scans bring beside their pixels: color profiles
// libpng is wary of, EXIF, XMP and IPTC metadata, gray with alpha and
// palettes with transparency, multipage TIFF files. The odd files are made
// here by libpng, libtiff and libexiv2 directly.
// libexiv2 0.27 hands out its objects in std::auto_ptr, deprecated since C++11.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <exiv2/exiv2.hpp>
#include <string>
#include <vector>

#include "IoTestSupport.h"

namespace {

using pxio::PictureKind;

// The checks are EXPECT because gtest's ASSERT macros return without a value and compile only in
// void functions. After a failed load the image still comes back, so a caller that goes on to use
// the bitmap has to cope with it being empty, as LoadAndSave does.
pxio::ImageFile LoadFile(const std::string& path, const pxio::LoadOptions& options = {}) {
    pxio::ImageFile image;
    const pxio::Status status = pxio::LoadImageFile(path, options, image);
    EXPECT_TRUE(status.ok()) << path << ": " << status.message();
    return image;
}

// Gives the decoded samples, palette and profile of a file as a Picture, where LoadFile gives a
// bitmap. Most expected values below are compared through it, so a test can tell what a file holds
// without going through the bitmap a second time.
pxio::Picture ReadFile(const std::string& path) {
    pxio::Picture picture;
    const pxio::Status status = pxio::ReadPicture(path, pxio::LoadOptions{}, picture, nullptr);
    EXPECT_TRUE(status.ok()) << path << ": " << status.message();
    return picture;
}

// Loaded into a bitmap and saved again, as a run of the tool does.
std::vector<std::string> LoadAndSave(const std::string& from, const std::string& to) {
    const pxio::ImageFile image = LoadFile(from);
    std::vector<std::string> notes;
    // LoadFile has already recorded the failure; going on would dereference an empty pointer and
    // end the whole test run instead of failing one test.
    if (!image.bitmap) return notes;
    // The loaded image goes in beside its own bitmap. The tests below expect the color profile,
    // the metadata and the kind of the first file to come out of this call, and the bitmap's
    // pixels with them.
    const pxio::Status saved = pxio::SaveImageFileFrom(to, *image.bitmap, image, pxio::SaveOptions{}, &notes);
    EXPECT_TRUE(saved.ok()) << to << ": " << saved.message();
    return notes;
}

// Writes the picture directly, with no bitmap between, in the format the path's extension names.
// It returns void so that it can use ASSERT, but a failed ASSERT leaves only this function: the
// calling test runs on, with the failure recorded.
void Save(const std::string& path, const pxio::Picture& picture, std::vector<std::string>* notes = nullptr) {
    pxio::FileFormat format = pxio::FileFormat::Png;
    ASSERT_TRUE(pxio::FormatFromPath(path, &format));
    const pxio::Status status = pxio::WritePictureFile(path, format, picture, pxio::SaveOptions{}, notes);
    ASSERT_TRUE(status.ok()) << path << ": " << status.message();
}

// ---- Color profiles ----------------------------------------------------------------

void QuietPngWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler never returns to it. The message goes into the string
// whose address was given to png_create_write_struct, which has to outlive the jump, and control
// lands at the setjmp in SetProfileWithDefaultChecks.
[[noreturn]] void PngErrorJump(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    // The value 1 is what setjmp returns the second time, which is how the cleanup branch is told
    // from the first pass, where it returns 0.
    png_longjmp(png, 1);
}

// What libpng, with its default checks, says when a profile is set for an
// RGB picture: empty when it takes it. Nothing with a destructor lives here.
void SetProfileWithDefaultChecks(const uint8_t* profile, png_uint_32 size, std::string& error) {
    // The address of the caller's string becomes the error pointer that PngErrorJump casts back,
    // so its type here and in the cast must stay the same. The string belongs to the caller
    // because a longjmp over a living object with a destructor is undefined behavior.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, PngErrorJump, QuietPngWarning);
    png_infop info = png_create_info_struct(png);
    // Both pointers are set before the setjmp and not changed between it and the jump, so their
    // values can be relied on in this branch. A local changed in between would need to be
    // volatile.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return;
    }
    // The header comes before the profile because libpng checks the profile's color space against
    // the color type: an RGB profile is accepted only for a picture with color.
    png_set_IHDR(png, info, 1, 1, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The checks run inside this call, so nothing has to be written and no output is ever set up.
    // On a refusal the call does not return; PngErrorJump takes over.
    png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, profile, size);
    png_destroy_write_struct(&png, &info);
}

TEST(PhotoProfile, TestProfileIsTheOneLibpngCallsKnownIncorrect) {
    const std::vector<uint8_t> profile = pxtest::KnownIncorrectSrgbProfile();
    ASSERT_EQ(profile.size(), 3144u);
    // The length and the two checksums pin the exact bytes the helper builds, so a change to the
    // helper shows here and not as a puzzling difference in the message below. 1 and 0 are the
    // starting values of Adler-32 and CRC-32.
    EXPECT_EQ(adler32(1, profile.data(), static_cast<uInt>(profile.size())), 0x0398f3fcu);
    EXPECT_EQ(crc32(0, profile.data(), static_cast<uInt>(profile.size())), 0xf29e526du);
    std::string error;
    SetProfileWithDefaultChecks(profile.data(), static_cast<png_uint_32>(profile.size()), error);
    EXPECT_EQ(error, "known incorrect sRGB profile");
    // A profile of another length it takes.
    const std::vector<uint8_t> other = pxtest::TestIccProfile("RGB ");
    // The helper writes to the string only when libpng refuses. Without the clear, the message of
    // the first call would still be there and the check for an empty string would fail.
    error.clear();
    SetProfileWithDefaultChecks(other.data(), static_cast<png_uint_32>(other.size()), error);
    EXPECT_EQ(error, "");
}

// The widely used profile is carried through PNG, TIFF and JPEG, byte for byte.
TEST(PhotoProfile, KnownIncorrectSrgbProfileIsCarried) {
    pxtest::ScratchFolder folder;
    pxio::Picture picture = pxtest::NoisePicture(PictureKind::Rgb, 8, 12, 9);
    picture.iccProfile = pxtest::KnownIncorrectSrgbProfile();
    Save(folder.File("in.png"), picture);
    // Checked before the loop, so that a difference found inside it belongs to the load and second
    // save and not to the making of in.png.
    EXPECT_EQ(ReadFile(folder.File("in.png")).iccProfile, picture.iccProfile);
    for (const char* name : {"out.png", "out.tif", "out.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> notes = LoadAndSave(folder.File("in.png"), folder.File(name));
        // The streamed part of a gtest check is evaluated only when the check fails, so front() is
        // called only when there is a first note.
        EXPECT_TRUE(notes.empty()) << notes.front();
        EXPECT_EQ(ReadFile(folder.File(name)).iccProfile, picture.iccProfile);
    }
}

// A profile libpng cannot store (its header gives another length) is left
// out with one note; the picture is written.
TEST(PhotoProfile, ProfileThatCannotBeStoredIsLeftOutWithANote) {
    pxtest::ScratchFolder folder;
    pxio::Picture picture = pxtest::NoisePicture(PictureKind::Rgb, 8, 5, 4);
    picture.iccProfile = pxtest::TestIccProfile("RGB ");
    // An ICC header opens with the profile's size as a big-endian 32-bit number, so byte 3 is its
    // lowest. 532 is 0x0214; flipping 0x10 turns 0x14 into 0x04, and the header claims 0x0204 =
    // 516 bytes while 532 are there.
    picture.iccProfile[3] ^= 0x10;  // the length field
    std::vector<std::string> notes;
    Save(folder.File("out.png"), picture, &notes);
    // ASSERT, since notes[0] is read next and would be out of bounds with no note.
    ASSERT_EQ(notes.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests a prefix; whatever the note
    // adds after these words is left open.
    EXPECT_EQ(notes[0].rfind("the color profile (532 bytes) cannot be stored in a PNG file and was left out", 0), 0u)
        << notes[0];
    const pxio::Picture back = ReadFile(folder.File("out.png"));
    EXPECT_TRUE(back.iccProfile.empty());
    EXPECT_EQ(back.pixels, picture.pixels);
}

// ---- Kinds --------------------------------------------------------------------------

struct KindCase {
    const char* name;
    const char* extension;
    PictureKind kind;
    int32_t bits;
};

// gtest finds this by argument-dependent lookup and prints the name for a failing case; otherwise
// it would dump the bytes of the struct. It must stay in the namespace of KindCase to be found.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class KindRoundTrip : public ::testing::TestWithParam<KindCase> {};

// Loaded into a bitmap and saved, the file holds the kind it held, with the
// same samples, palette and transparency.
TEST_P(KindRoundTrip, KindSurvives) {
    const KindCase& c = GetParam();
    pxtest::ScratchFolder folder;
    // The odd width matters at 4 bits: 7 samples fill three and a half bytes, so each row ends in
    // a half-used byte.
    pxio::Picture picture = pxtest::NoisePicture(c.kind, c.bits, 7, 5);
    if (c.kind == PictureKind::Palette) {
        // Clear, half and opaque entries; at 4 bits, levels a 4-bit alpha sample holds (multiples of 17).
        // The first pixels show entries 0 and 1: TIFF keeps an alpha with each pixel, so only used entries have one.
        picture.paletteAlpha.assign(picture.palette.size(), 255);
        picture.paletteAlpha[0] = 0;
        // 136 is 8 x 17, the 8-bit value of the 4-bit level 8. 128 lies between levels 7 (119) and
        // 8 (136), so at 4 bits it would not fit a 4-bit alpha sample.
        picture.paletteAlpha[1] = c.bits == 8 ? 128 : 136;
        if (c.bits == 8) {
            picture.pixels[0] = 0;
            picture.pixels[1] = 1;
        } else {
            // Two pixels share a byte, the left one in the high half: 0x01 shows entry 0 and then
            // entry 1.
            picture.pixels[0] = 0x01;
        }
        // Made a std::string so that the texts are compared; == on two const char pointers would
        // compare addresses.
        if (std::string(c.extension) == ".tif") {
            std::vector<bool> used(picture.palette.size(), false);
            for (int32_t y = 0; y < picture.height; ++y) {
                for (int32_t x = 0; x < picture.width; ++x) {
                    const uint8_t byte = picture.Row(y)[x * c.bits / 8];
                    // At 8 bits the byte is the index. At 4 bits, x = 5 looks at byte 5 * 4 / 8 =
                    // 2 and, being odd, takes its low half; x = 4 takes the high half of the same
                    // byte.
                    used[c.bits == 8 ? byte : (x % 2 == 0 ? byte >> 4 : byte & 15)] = true;
                }
            }
            for (size_t i = 0; i < used.size(); ++i) {
                // With no pixel showing it, an entry has no alpha sample in the file, and the
                // value expected back is 255, opaque.
                if (!used[i]) picture.paletteAlpha[i] = 255;
            }
        }
    }
    const std::string in = folder.File(std::string("in") + c.extension);
    const std::string out = folder.File(std::string("out") + c.extension);
    Save(in, picture);
    // The file as first written is checked before it is loaded and saved, so a failure here points
    // at the writer or reader and a failure further down at the way through the bitmap.
    const pxio::Picture written = ReadFile(in);
    ASSERT_EQ(written.kind, c.kind);
    ASSERT_EQ(written.bitsPerSample, c.bits);
    EXPECT_EQ(written.pixels, picture.pixels);
    EXPECT_EQ(written.paletteAlpha, picture.paletteAlpha);

    const pxio::ImageFile image = LoadFile(in);
    EXPECT_EQ(image.fileKind, pxio::DescribePicture(picture));
    // Keeping the kind must also be silent: a note would mean that the save left out or changed
    // something.
    EXPECT_TRUE(LoadAndSave(in, out).empty());
    const pxio::Picture back = ReadFile(out);
    EXPECT_EQ(back.kind, c.kind);
    EXPECT_EQ(back.bitsPerSample, c.bits);
    EXPECT_EQ(back.pixels, picture.pixels);
    EXPECT_EQ(back.paletteAlpha, picture.paletteAlpha);
    if (c.kind == PictureKind::Palette) {
        for (size_t i = 0; i < picture.palette.size(); ++i) {
            EXPECT_EQ(back.palette[i].red, picture.palette[i].red) << i;
            EXPECT_EQ(back.palette[i].blue, picture.palette[i].blue) << i;
        }
    }
}

// The last argument names each case after its struct, so a failing case shows as
// KindSurvives/TiffPaletteAlpha4 and not as a number.
INSTANTIATE_TEST_SUITE_P(PngAndTiff, KindRoundTrip,
                         ::testing::Values(KindCase{"PngGrayAlpha8", ".png", PictureKind::GrayAlpha, 8},
                                           KindCase{"PngGrayAlpha16", ".png", PictureKind::GrayAlpha, 16},
                                           KindCase{"TiffGrayAlpha8", ".tif", PictureKind::GrayAlpha, 8},
                                           KindCase{"TiffGrayAlpha16", ".tif", PictureKind::GrayAlpha, 16},
                                           KindCase{"PngPaletteAlpha8", ".png", PictureKind::Palette, 8},
                                           KindCase{"PngPaletteAlpha4", ".png", PictureKind::Palette, 4},
                                           KindCase{"TiffPaletteAlpha8", ".tif", PictureKind::Palette, 8},
                                           KindCase{"TiffPaletteAlpha4", ".tif", PictureKind::Palette, 4}),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// A 4-bit palette whose alpha has no 4-bit level is written to TIFF with
// 8-bit samples (indices and alpha) and comes back with every alpha.
TEST(PhotoKinds, TiffPaletteAlphaWithoutAFourBitLevelIsWrittenAtEightBits) {
    pxtest::ScratchFolder folder;
    pxio::Picture picture = pxtest::NoisePicture(PictureKind::Palette, 4, 6, 3);
    picture.paletteAlpha.assign(16, 255);
    // The 4-bit levels next to 100 are 5 x 17 = 85 and 6 x 17 = 102, so 4-bit alpha samples would
    // change it. The alpha travels with the pixels, so the check of entry 3 below needs a noise
    // pixel that shows this entry.
    picture.paletteAlpha[3] = 100;
    Save(folder.File("p.tif"), picture);
    const pxio::Picture back = ReadFile(folder.File("p.tif"));
    ASSERT_EQ(back.kind, PictureKind::Palette);
    ASSERT_EQ(back.bitsPerSample, 8);
    EXPECT_EQ(back.paletteAlpha[3], 100);
    for (int32_t x = 0; x < 6; ++x) {
        // The source packs two indices in a byte and the file read back has one in each. For x = 3
        // this takes byte 1, unshifted because x is odd, and masks off the high half. Only the
        // first row of 6 is compared.
        const uint32_t index = (picture.pixels[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15;
        EXPECT_EQ(back.pixels[x], index) << x;
    }
}

// A TIFF palette whose alpha sample differs for one entry is shown as RGBA.
TEST(PhotoKinds, TiffPaletteWithPerPixelAlphaIsReadAsRgba) {
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("mixed.tif");
    TIFF* tiff = pxtest::CreateTiff(path, 2, 1, 8, 2, PHOTOMETRIC_PALETTE);
    ASSERT_NE(tiff, nullptr);
    // The second sample of each pixel is declared as alpha that is not multiplied into the color,
    // so the red stays 255 in the result even where alpha is 51.
    uint16_t types[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, types);
    // A TIFF color map is three tables of 16-bit values, all the reds, then the greens, then the
    // blues. Entry 5 is therefore at 5, 261 and 517; only the red is set, and 65535 comes back as
    // 255.
    std::vector<uint16_t> map(3 * 256, 0);
    map[5] = 65535;  // entry 5 red
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    const uint8_t row[4] = {5, 255, 5, 51};  // entry 5 opaque, then entry 5 at 51
    ASSERT_GE(TIFFWriteScanline(tiff, const_cast<uint8_t*>(row), 0, 0), 0);
    // Closing writes out the directory with the tags; before that the file cannot be read back.
    TIFFClose(tiff);
    const pxio::Picture picture = ReadFile(path);
    // A palette picture has one alpha for each entry, and entry 5 would need both 255 and 51, so
    // the reader has to give up the indices and look up the colors.
    ASSERT_EQ(picture.kind, PictureKind::Rgba);
    EXPECT_EQ(picture.pixels, (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 51}));
}

// A gray-with-alpha file whose bitmap was colored is written as color with alpha.
TEST(PhotoKinds, GrayAlphaThatGotColorIsWrittenAsRgba) {
    pxtest::ScratchFolder folder;
    Save(folder.File("ga.png"), pxtest::NoisePicture(PictureKind::GrayAlpha, 8, 3, 2));
    pxio::ImageFile image = LoadFile(folder.File("ga.png"));
    // Without this the test would show nothing: the image must still be marked as gray with alpha
    // when it is saved, so that the color is found in the bitmap itself.
    ASSERT_TRUE(image.grayAlpha);
    std::vector<uint8_t> row(static_cast<size_t>(image.bitmap->bytesPerLine));
    ASSERT_EQ(GetBitmapRow(image.bitmap.get(), row.data(), 0, static_cast<uint32_t>(row.size())), StatusSuccess);
    // XOR with a nonzero constant gives another value whatever the noise put there, so the pixel
    // is sure to be no longer gray.
    row[0] = static_cast<uint8_t>(row[1] ^ 0x55);  // the first pixel's blue differs from its green
    ASSERT_EQ(PutBitmapRow(image.bitmap.get(), row.data(), 0, static_cast<uint32_t>(row.size())), StatusSuccess);
    ASSERT_TRUE(pxio::SaveImageFileFrom(folder.File("out.png"), *image.bitmap, image, pxio::SaveOptions{}).ok());
    EXPECT_EQ(ReadFile(folder.File("out.png")).kind, PictureKind::Rgba);
}

// ---- Multipage TIFF -----------------------------------------------------------------

// Three one-row gray pages, each sample its page number times 10.
std::string ThreePageTiff(const pxtest::ScratchFolder& folder) {
    const std::string path = folder.File("pages.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    for (uint8_t page = 1; page <= 3; ++page) {
        // The TIFFSetField calls take variable arguments, where nothing converts an int to the
        // type a tag expects; the width and length are 32-bit unsigned, hence the u.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // The tag counts pages from 0, with the total after it, while the page option and
        // ImageFile::page count from 1.
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page - 1, 3);
        uint8_t row[4] = {static_cast<uint8_t>(10 * page), static_cast<uint8_t>(10 * page),
                          static_cast<uint8_t>(10 * page), static_cast<uint8_t>(10 * page)};
        TIFFWriteScanline(tiff, row, 0, 0);
        // Ends the page and starts an empty directory, which is why each turn of the loop sets all
        // its tags again.
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    return path;
}

TEST(PhotoPages, FirstPageIsReadWithANoteOfHowManyThereAre) {
    pxtest::ScratchFolder folder;
    const pxio::ImageFile image = LoadFile(ThreePageTiff(folder));
    EXPECT_EQ(image.page, 1);
    EXPECT_EQ(image.pageCount, 3);
    // The whole list is compared, so a second note would fail the test as well.
    EXPECT_EQ(image.notes, std::vector<std::string>{"the file has 3 pages: page 1 was read (--page N reads another)"});
    uint8_t row[4] = {};
    ASSERT_EQ(GetBitmapRow(image.bitmap.get(), row, 0, 4), StatusSuccess);
    // The pages hold 10, 20 and 30, so the value tells which page was decoded, apart from what
    // image.page claims.
    EXPECT_EQ(row[2], 10);
}

TEST(PhotoPages, PageOptionPicksAPage) {
    pxtest::ScratchFolder folder;
    pxio::LoadOptions options;
    options.page = 3;
    const pxio::ImageFile image = LoadFile(ThreePageTiff(folder), options);
    EXPECT_EQ(image.page, 3);
    // The note about further pages is for a reader who did not choose; with a page asked for there
    // is none.
    EXPECT_TRUE(image.notes.empty());
    uint8_t row[4] = {};
    ASSERT_EQ(GetBitmapRow(image.bitmap.get(), row, 0, 4), StatusSuccess);
    EXPECT_EQ(row[0], 30);
}

TEST(PhotoPages, MissingPagesAreRefused) {
    pxtest::ScratchFolder folder;
    const std::string tiff = ThreePageTiff(folder);
    Save(folder.File("one.png"), pxtest::NoisePicture(PictureKind::Gray, 8, 2, 2));
    pxio::LoadOptions options;
    options.page = 4;
    pxio::ImageFile image;
    // Page 4 is one past the last, the nearest number that must be refused. For a format without
    // pages the message names the format instead of a count.
    EXPECT_EQ(pxio::LoadImageFile(tiff, options, image).message(), "there is no page 4: the file has 3 pages");
    options.page = 2;
    EXPECT_EQ(pxio::LoadImageFile(folder.File("one.png"), options, image).message(),
              "there is no page 2: a PNG file has one page");
}

// ---- Metadata -----------------------------------------------------------------------

// Tags of each kind, written into `path` by libexiv2.
void AddMetadata(const std::string& path) {
    Exiv2::XmpParser::initialize();
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    // Reading first lets libexiv2 take up what the file already holds, such as its color profile.
    // The set calls below then replace the EXIF, XMP and IPTC data as wholes, and nothing reaches
    // the file before writeMetadata.
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Artist"] = "A. Photographer";
    // libexiv2 picks the stored type from the C++ type of the value; the cast gives the unsigned
    // short that the orientation tag has, where a plain 1 would be stored as a long.
    exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
    image->setExifData(exif);
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.creator"] = "A. Photographer";
    xmp["Xmp.xmp.Rating"] = "4";
    image->setXmpData(xmp);
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Caption"] = "Harbour at dawn";
    iptc["Iptc.Application2.City"] = "Porto";
    image->setIptcData(iptc);
    image->writeMetadata();
}

struct Tags {
    std::string artist, date, creator, rating, caption, city;
};

// Reads by libexiv2 alone, so the round trip is not judged by the reader it tests. A missing key
// gives an empty string, which then shows as a plain mismatch with the expected text.
Tags ReadTags(const std::string& path) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    auto exif = [&](const char* key) {
        const auto found = image->exifData().findKey(Exiv2::ExifKey(key));
        return found == image->exifData().end() ? std::string() : found->toString();
    };
    auto xmp = [&](const char* key) {
        const auto found = image->xmpData().findKey(Exiv2::XmpKey(key));
        return found == image->xmpData().end() ? std::string() : found->toString();
    };
    auto iptc = [&](const char* key) {
        const auto found = image->iptcData().findKey(Exiv2::IptcKey(key));
        return found == image->iptcData().end() ? std::string() : found->toString();
    };
    // The values fill the members of Tags in their order of declaration. All six are strings, so
    // the compiler would not notice two that had changed places.
    return Tags{exif("Exif.Image.Artist"), exif("Exif.Photo.DateTimeOriginal"), xmp("Xmp.dc.creator"),
                xmp("Xmp.xmp.Rating"),     iptc("Iptc.Application2.Caption"),   iptc("Iptc.Application2.City")};
}

// The pair is the extension of the file read and the extension of the file written, dots included.
class MetadataRoundTrip : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

// EXIF, XMP and IPTC written by libexiv2 come out of a load and save in
// every format as they went in, and the color profile beside them.
TEST_P(MetadataRoundTrip, TagsAreWrittenBack) {
    pxtest::ScratchFolder folder;
    const std::string in = folder.File(std::string("in") + GetParam().first);
    const std::string out = folder.File(std::string("out") + GetParam().second);
    pxio::Picture picture = pxtest::NoisePicture(PictureKind::Rgb, 8, 16, 16);
    picture.iccProfile = pxtest::TestIccProfile("RGB ");
    Save(in, picture);
    // AddMetadata edits the file in place, so the file has to exist, with its profile in it,
    // before the tags go in.
    AddMetadata(in);

    const pxio::ImageFile image = LoadFile(in);
    // A lower bound, because libexiv2 can list more than the three tags set, such as the pointer
    // to the Exif.Photo group. The XMP and IPTC counts are exact: two of each were written.
    EXPECT_GE(image.metadata.exifTags, 3);
    EXPECT_EQ(image.metadata.xmpProperties, 2);
    EXPECT_EQ(image.metadata.iptcDatasets, 2);
    EXPECT_EQ(image.metadata.orientation, 1);
    const std::vector<std::string> notes = LoadAndSave(in, out);
    EXPECT_TRUE(notes.empty()) << notes.front();

    const Tags tags = ReadTags(out);
    EXPECT_EQ(tags.artist, "A. Photographer");
    EXPECT_EQ(tags.date, "2024:05:06 07:08:09");
    EXPECT_EQ(tags.creator, "A. Photographer");
    EXPECT_EQ(tags.rating, "4");
    EXPECT_EQ(tags.caption, "Harbour at dawn");
    EXPECT_EQ(tags.city, "Porto");
    EXPECT_EQ(ReadFile(out).iccProfile, picture.iccProfile);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, MetadataRoundTrip,
                         ::testing::Values(std::make_pair(".jpg", ".jpg"), std::make_pair(".jpg", ".png"),
                                           std::make_pair(".jpg", ".tif"), std::make_pair(".png", ".png"),
                                           std::make_pair(".tif", ".tif"), std::make_pair(".tif", ".jpg")),
                         [](const ::testing::TestParamInfo<std::pair<const char*, const char*>>& info) {
                             // Adding 1 to the pointer skips the dot, which a gtest name may not
                             // hold: .jpg and .png give jpgTopng.
                             return std::string(info.param.first + 1) + "To" + (info.param.second + 1);
                         });

TEST(PhotoMetadata, InfoLinesSayWhatIsThere) {
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("in.jpg");
    Save(path, pxtest::NoisePicture(PictureKind::Rgb, 8, 8, 8));
    EXPECT_EQ(pxio::DescribeImageFile(LoadFile(path)), std::vector<std::string>{"metadata: none"});
    // A TIFF file's own tags (its size, layout, further pages) are not metadata; its orientation is.
    Save(folder.File("plain.tif"), pxtest::NoisePicture(PictureKind::Rgb, 8, 8, 8));
    EXPECT_EQ(pxio::DescribeImageFile(LoadFile(folder.File("plain.tif"))),
              (std::vector<std::string>{"metadata: EXIF, 1 tag", "orientation: 1 (upright)"}));
    // The same file that was described as having no metadata gets its tags here, after that first
    // load. The order matters, since the edit is in place.
    AddMetadata(path);
    const pxio::ImageFile image = LoadFile(path);
    const std::vector<std::string> lines = pxio::DescribeImageFile(image);
    ASSERT_EQ(lines.size(), 2u);
    // The EXIF count is taken from the image because libexiv2 may add tags of its own; the other
    // two counts are fixed by AddMetadata.
    EXPECT_EQ(lines[0], "metadata: EXIF, " + std::to_string(image.metadata.exifTags) +
                            " tags; XMP, 2 properties; IPTC, 2 datasets");
    EXPECT_EQ(lines[1], "orientation: 1 (upright)");
}

// ---- Memory before pixels -------------------------------------------------------------

// A PNG of about 60 bytes declaring 20000 x 20000: refused from its size
// under a raised pixel limit, and by the default limit of 256 megapixels.
TEST(PhotoMemory, SmallFileDeclaringAHugePictureIsRefused) {
    pxtest::ScratchFolder folder;
    const std::string path = folder.File("huge.png");
    pxtest::WriteBytes(path, pxtest::HeaderOnlyPng(20000, 20000));
    pxio::ImageFile image;
    EXPECT_EQ(pxio::LoadImageFile(path, pxio::LoadOptions{}, image).message(),
              "the image is 20000 x 20000 = 400000000 pixels, over the limit of 256000000 pixels (raise it with "
              "--max-pixels)");
    pxio::LoadOptions raised;
    // 400 million pixels lie over the default limit and under this one, so the second load gets
    // past the limit and is refused by comparing the file's size with the declared picture.
    raised.maxPixels = 1000000000;
    EXPECT_EQ(pxio::LoadImageFile(path, raised, image)
                  .message()
                  .rfind("corrupt or truncated PNG file: 57 bytes cannot hold the 20000 x 20000 pixels", 0),
              0u);
}

}  // namespace
