// Fuzz target: the file loaders. The input is a whole file, read from memory
// the way LoadImageFromMemory reads it: format told from the first bytes,
// decoded by libpng, libjpeg or libtiff into a picture, made a bitmap, and
// turned back into the picture a save would write.
//
// Checks: a refusal is one line of text; a loaded picture is as large as its
// size and kind say; the bitmap's display rows read back; and once the bitmap
// is released no kernel object or tracked block is left.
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

}  // namespace
}  // namespace pxfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pxfuzz;
    const Blocks before = Blocks::Now();
    {
        pxio::LoadOptions options;
        options.maxPixels = kMostPixels;
        pxio::Picture picture;
        pxio::BitmapPtr made;
        const pxio::Status loaded = pxio::ReadPictureFromMemory(data, size, options, picture, nullptr);
        if (!loaded.ok()) {
            CheckMessage(loaded, "ReadPictureFromMemory");
        } else {
            CheckPicture(picture, "ReadPictureFromMemory");
            const pxio::Status converted = pxio::PictureToBitmap(picture, made);
            if (!converted.ok()) Fail("a loaded picture does not become a bitmap: " + converted.message());
            const BitmapDescriptor& bitmap = *made;
            std::vector<uint8_t> row(static_cast<size_t>(bitmap.width) * 8);
            PxPaletteEntry palette[256];
            for (int32_t y = 0; y < bitmap.height; ++y) {
                const int32_t status = GetBitmapDisplayRow(&bitmap, row.data(), y, static_cast<uint32_t>(row.size()),
                                                           OrderRgb, nullptr, nullptr, nullptr, palette);
                if (status != StatusSuccess) Fail("a loaded bitmap's row " + std::to_string(y) + " does not read");
            }
            pxio::Picture shown;
            const pxio::Status back = pxio::BitmapToPicture(bitmap, shown);
            if (!back.ok()) Fail("a loaded bitmap does not turn back into a picture: " + back.message());
            CheckPicture(shown, "BitmapToPicture");
        }
    }
    ExpectReleased(before, "loading");
    return 0;
}
