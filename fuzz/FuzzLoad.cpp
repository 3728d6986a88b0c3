// Fuzz target: the file loaders. The input is a whole file, loaded from
// memory both ways the library has: LoadImageFromMemory, which stores the
// rows in the bitmap as they are decoded (what the tool does), and
// ReadPictureFromMemory, which decodes the whole picture, then made a bitmap
// by PictureToBitmap. The bitmap is read back row by row and turned into the
// picture a save would write.
//
// Checks: both ways accept the same files and make the same bitmap; a
// refusal is one line of text; a picture is as large as its size and kind
// say; the bitmap's display rows read; and once everything is released no
// storage block or tracked block is left.
#include <string>

#include "fuzz/Blocks.h"
#include "io/pxcolor_io.h"

namespace pxfuzz {
namespace {

// Pictures above this many pixels are refused before decoding, as --max-pixels does.
constexpr uint64_t kMostPixels = 1u << 20;

void CheckPicture(const pxio::Picture& picture, const char* what) {
    const bool sized = picture.width > 0 && picture.height > 0 &&
                       picture.pixels.size() == picture.rowBytes * static_cast<size_t>(picture.height) &&
                       picture.rowBytes * 8 >= static_cast<size_t>(picture.width) * picture.SamplesPerPixel() *
                                                   static_cast<size_t>(picture.bitsPerSample);
    const bool paletteSized = picture.kind == pxio::PictureKind::Palette
                                  ? picture.palette.size() == size_t{1} << picture.bitsPerSample
                                  : picture.palette.empty();
    if (!sized || !paletteSized) Fail(std::string(what) + ": " + pxio::DescribePicture(picture) + " of wrong size");
}

void CheckMessage(const pxio::Status& status, const char* what) {
    if (status.message().empty() || status.message().find('\n') != std::string::npos) {
        Fail(std::string(what) + ": a refusal that is not one line: '" + status.message() + "'");
    }
}

// The stored bytes, palette and form of two bitmaps agree.
void CheckSameBitmap(const BitmapDescriptor& loaded, const BitmapDescriptor& made) {
    const bool sameForm = loaded.width == made.width && loaded.height == made.height &&
                          loaded.bitsPerPixel == made.bitsPerPixel && loaded.order == made.order &&
                          loaded.bytesPerLine == made.bytesPerLine && loaded.colorCount == made.colorCount &&
                          loaded.viewPerspective == made.viewPerspective;
    if (!sameForm) Fail("LoadImageFromMemory and PictureToBitmap make bitmaps of different forms");
    const size_t imageBytes = static_cast<size_t>(loaded.bytesPerLine) * static_cast<size_t>(loaded.height);
    const bool sameImage = std::memcmp(loaded.imageData, made.imageData, imageBytes) == 0;
    const bool samePalette =
        loaded.colorCount == 0 || std::memcmp(loaded.palette, made.palette, loaded.colorCount * 4) == 0;
    if (!sameImage || !samePalette) {
        Fail(std::string("LoadImageFromMemory and PictureToBitmap store different ") +
             (sameImage ? "palettes" : "pixels"));
    }
}

void CheckBitmapReads(const BitmapDescriptor& bitmap) {
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.width) * 8);
    PxPaletteEntry palette[256];
    for (int32_t y = 0; y < bitmap.height; ++y) {
        const int32_t status = GetBitmapDisplayRow(&bitmap, row.data(), y, static_cast<uint32_t>(row.size()), OrderRgb,
                                                   nullptr, nullptr, nullptr, palette);
        if (status != StatusSuccess) Fail("a loaded bitmap's row " + std::to_string(y) + " does not read");
    }
    pxio::Picture shown;
    const pxio::Status back = pxio::BitmapToPicture(bitmap, shown);
    if (!back.ok()) Fail("a loaded bitmap does not turn back into a picture: " + back.message());
    CheckPicture(shown, "BitmapToPicture");
}

}  // namespace
}  // namespace pxfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pxfuzz;
    const Blocks before = Blocks::Now();
    {
        pxio::LoadOptions options;
        options.maxPixels = kMostPixels;
        pxio::ImageFile image;
        const pxio::Status loaded = pxio::LoadImageFromMemory(data, size, options, image);
        pxio::Picture picture;
        const pxio::Status read = pxio::ReadPictureFromMemory(data, size, options, picture, nullptr);
        if (!loaded.ok()) CheckMessage(loaded, "LoadImageFromMemory");
        if (!read.ok()) CheckMessage(read, "ReadPictureFromMemory");
        if (loaded.ok() != read.ok()) {
            Fail("LoadImageFromMemory " +
                 (loaded.ok() ? std::string("loads") : "refuses ('" + loaded.message() + "')") +
                 " what ReadPictureFromMemory " +
                 (read.ok() ? std::string("reads") : "refuses ('" + read.message() + "')"));
        }
        if (loaded.ok() && read.ok()) {
            CheckPicture(picture, "ReadPictureFromMemory");
            pxio::BitmapPtr made;
            const pxio::Status converted = pxio::PictureToBitmap(picture, made);
            if (!converted.ok()) Fail("a decoded picture does not become a bitmap: " + converted.message());
            CheckSameBitmap(*image.bitmap, *made);
            CheckBitmapReads(*image.bitmap);
        }
    }
    ExpectReleased(before, "loading");
    return 0;
}
