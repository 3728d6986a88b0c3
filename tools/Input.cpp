// Where a run's bitmap comes from (a file or a built-in picture) and the
// region it is limited to.
#include <unistd.h>

#include <cmath>

#include "tools/Cli.h"

namespace pxcli {
namespace {

// Turns the name of a picture into a bitmap and then limits that bitmap to a region. LoadInput
// either generates a sample picture or decodes a file or standard input. ApplyRegion works on a
// loaded bitmap: a rectangle goes straight to the library, while an ellipse or a mask picture
// becomes a mask built pixel by pixel in MakeMask, the mask picture being read through LoadInput
// as well. Success is an empty optional; a failure carries the exit code and the message.
constexpr const char* kBuiltinPrefix = "builtin:";

std::string SizeText(int32_t width, int32_t height) { return std::to_string(width) + " x " + std::to_string(height); }

// An 8-bit gray mask the size of the bitmap: 255 where `inside` says so.
template <class Inside>
std::optional<Failure> MakeMask(const BitmapDescriptor& bitmap, Inside inside, pxio::BitmapPtr& mask) {
    mask = pxio::NewBitmapRecord();
    if (!mask || AllocateBitmap(mask.get(), PX_BITMAP_RECORD_SIZE, 0, bitmap.width, bitmap.height, 8, OrderGray,
                                nullptr, ViewTopLeft, nullptr, 0) != StatusSuccess) {
        return Failure{kExitOperation, "out of memory for the region mask"};
    }
    // One byte per pixel, to match the 8-bit mask. The buffer is reused without clearing because
    // the inner loop writes every x.
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.width));
    for (int32_t y = 0; y < bitmap.height; ++y) {
        for (int32_t x = 0; x < bitmap.width; ++x) row[x] = inside(x, y) ? 255 : 0;
        PutBitmapRow(mask.get(), row.data(), y, static_cast<uint32_t>(row.size()));
    }
    return std::nullopt;
}

Failure RegionFailure(const std::string& command, int32_t status, const std::string& why) {
    return Failure{kExitOperation, command + ": " + DescribeStatus(status) + ": " + why};
}

}  // namespace

std::optional<Failure> LoadInput(const std::string& name, const InputOptions& options, pxio::ImageFile& image,
                                 std::string* source) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // file whose own name starts this way is still reachable as "./builtin:x".
    if (name.rfind(kBuiltinPrefix, 0) == 0) {
        const bool deep = name == "builtin:sample16";
        if (!deep && name != "builtin:sample") {
            return Failure{kExitUsage,
                           "unknown built-in picture '" + name + "': use builtin:sample or builtin:sample16"};
        }
        // Widened before multiplying: 70000 x 70000 is 4900000000, which does not fit in 32 bits.
        // The limit is tested before any picture is generated.
        const uint64_t pixels = static_cast<uint64_t>(options.size.width) * options.size.height;
        if (pixels > options.maxPixels) {
            return Failure{kExitFile, name + ": " + SizeText(options.size.width, options.size.height) +
                                          " is over the limit of " + std::to_string(options.maxPixels) +
                                          " pixels (raise it with --max-pixels)"};
        }
        const pxio::Picture picture = SamplePicture(options.size, deep);
        image.fileKind = pxio::DescribePicture(picture);
        // The image may have been used before, and a generated picture must not keep an earlier
        // profile.
        image.iccProfile.clear();
        if (const pxio::Status status = pxio::PictureToBitmap(picture, image.bitmap); !status.ok()) {
            return Failure{kExitFile, name + ": " + status.message()};
        }
        if (source != nullptr) *source = "built-in picture";
        return std::nullopt;
    }
    pxio::LoadOptions load;
    load.maxPixels = options.maxPixels;
    load.page = options.page;
    load.keepOrientation = options.keepOrientation;
    load.cancelled = Interrupted;
    // "-" is standard input; either way the format is told by the first bytes.
    const bool stream = name == kStandardStream;
    const std::string shown = stream ? std::string("standard input") : name;
    if (const pxio::Status status =
            stream ? pxio::LoadImageStream(STDIN_FILENO, load, image) : pxio::LoadImageFile(name, load, image);
        !status.ok()) {
        // Asked first because a cancelled load can also end in a failed status, which would
        // otherwise be reported as a bad file. A load that succeeds is kept without asking.
        if (Interrupted()) return Failure{kExitCancelled, "cancelled"};
        return Failure{kExitFile, shown + ": " + status.message()};
    }
    // Shown the way the camera meant, and tagged so.
    if (!load.keepOrientation) {
        if (const pxio::Status status = pxio::TurnUpright(image); !status.ok()) {
            return Failure{kExitFile, shown + ": " + status.message()};
        }
    }
    if (source != nullptr) {
        *source = std::string(pxio::FormatName(image.format)) + (stream ? " file from standard input" : " file");
    }
    return std::nullopt;
}

// Needs only the option texts, so it can run before a picture is loaded. The parsed box is dropped
// and ApplyRegion parses it again; a mask name is not opened here.
std::optional<Failure> CheckRegionOptions(const RegionOptions& region) {
    const int given = !region.rect.empty() + !region.ellipse.empty() + !region.mask.empty();
    if (given > 1) return Failure{kExitUsage, "--region, --ellipse and --mask cannot be combined"};
    RegionBox box;
    if (!region.rect.empty()) return ParseBox("--region", region.rect, box);
    if (!region.ellipse.empty()) return ParseBox("--ellipse", region.ellipse, box);
    return std::nullopt;
}

std::optional<Failure> ApplyRegion(const RegionOptions& region, const InputOptions& input, BitmapDescriptor* bitmap,
                                   const std::string& command) {
    const std::string size = SizeText(bitmap->width, bitmap->height);
    RegionBox box;
    if (!region.rect.empty()) {
        if (auto failure = ParseBox("--region", region.rect, box)) return failure;
        // The box holds a size but the rectangle takes end coordinates: x 10, y 20, width 30,
        // height 40 becomes 10, 20, 40, 60.
        const PxRect rect{box.x, box.y, box.x + box.width, box.y + box.height};
        const int32_t status = SetBitmapRegionRect(bitmap, &rect);
        if (status != StatusSuccess) {
            return RegionFailure(command, status, "--region " + region.rect + " lies outside the " + size + " picture");
        }
        return std::nullopt;
    }
    pxio::BitmapPtr mask;
    std::string what;
    if (!region.ellipse.empty()) {
        if (auto failure = ParseBox("--ellipse", region.ellipse, box)) return failure;
        // Pixels whose centers lie inside the ellipse that fills the box.
        const double rx = box.width / 2.0;
        // Halved as a double, so that an odd size such as 5 gives 2.5 and the center is not
        // shifted.
        const double ry = box.height / 2.0;
        const double cx = box.x + rx;
        const double cy = box.y + ry;
        // For the box 0,0 of 4 by 4, radii and center are 2. Pixel (0,0) gives -0.75 twice, a sum
        // of 1.125, and is outside; pixel (1,0) gives -0.25 and -0.75, a sum of 0.625, and is
        // inside.
        auto inside = [&](int32_t x, int32_t y) {
            const double dx = (x + 0.5 - cx) / rx;
            const double dy = (y + 0.5 - cy) / ry;
            return dx * dx + dy * dy <= 1.0;
        };
        if (auto failure = MakeMask(*bitmap, inside, mask)) return failure;
        what = "--ellipse " + region.ellipse + " covers no pixel of the " + size + " picture";
    } else if (!region.mask.empty()) {
        pxio::ImageFile file;
        if (auto failure = LoadInput(region.mask, input, file)) return failure;
        // Compared after both were loaded, and never scaled to fit. The test below reads the mask
        // picture at the bitmap's coordinates, so equal sizes keep it within its rows.
        if (file.bitmap->width != bitmap->width || file.bitmap->height != bitmap->height) {
            return Failure{kExitFile, region.mask + ": the mask is " +
                                          SizeText(file.bitmap->width, file.bitmap->height) + " but the picture is " +
                                          size};
        }
        pxio::Picture shown;
        if (const pxio::Status status = pxio::BitmapToPicture(*file.bitmap, shown); !status.ok()) {
            return Failure{kExitFile, region.mask + ": " + status.message()};
        }
        // Any pixel that is not black (alpha aside) is in the region.
        const pxio::Picture& p = shown;
        const int32_t samples = p.SamplesPerPixel();
        const int32_t colors = p.kind == pxio::PictureKind::Rgba ? 3 : samples;
        auto inside = [&](int32_t x, int32_t y) {
            const uint8_t* row = p.Row(y);
            if (p.kind == pxio::PictureKind::Palette || (p.kind == pxio::PictureKind::Gray && p.bitsPerSample < 8)) {
                const int32_t bits = p.bitsPerSample;
                const uint32_t index = PackedIndex(row, bits, x);
                // A gray index of 0 is black, but a palette may hold any color at 0, so there the
                // entry itself is looked up.
                if (p.kind == pxio::PictureKind::Gray) return index != 0;
                const PxPaletteEntry& entry = p.palette[index];
                return entry.red != 0 || entry.green != 0 || entry.blue != 0;
            }
            const int32_t bytes = p.bitsPerSample / 8;
            // A sample is nonzero when any of its bytes is, so byte order does not matter. In
            // 16-bit RGBA, pixel 2 starts at byte 2 * 4 * 2 = 16; bytes 16 to 21 are tested and
            // the alpha in 22 and 23 is passed over.
            for (int32_t c = 0; c < colors * bytes; ++c) {
                if (row[(static_cast<size_t>(x) * samples) * bytes + c] != 0) return true;
            }
            return false;
        };
        if (auto failure = MakeMask(*bitmap, inside, mask)) return failure;
        what = "--mask " + region.mask + " has no pixel that is not black";
    } else {
        return std::nullopt;
    }
    const int32_t status = SetBitmapRegionMask(bitmap, mask.get());
    if (status != StatusSuccess) return RegionFailure(command, status, what);
    return std::nullopt;
}

}  // namespace pxcli
