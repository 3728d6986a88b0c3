// Running one operation from INPUT to OUTPUT, and describing a picture.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "tools/Cli.h"

namespace pxcli {
namespace {

Failure Prefixed(const std::string& command, Failure failure) {
    failure.message = command + ": " + failure.message;
    return failure;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// What a failure status means for this run, beyond its name.
std::string StatusDetail(int32_t status, const Operation& operation, const BitmapDescriptor& bitmap, const Args& args) {
    switch (status) {
        case StatusInvalidParameter:
            return ExplainInvalidParameter(operation, bitmap, args);
        case StatusInvalidBitmapKind:
            return "this operation needs a color picture";
        case StatusGray32NotSupported:
            return "32-bit gray pictures are not supported";
        case StatusSignedNotSupported:
            return "pictures with signed samples are not supported";
        case StatusNoMemory:
            return "not enough memory for this picture";
        default:
            return std::string();
    }
}

std::string DescribeBitmap(const BitmapDescriptor& bitmap) {
    const int32_t bits = bitmap.bitsPerPixel;
    const std::string depth = std::to_string(bits) + " bits per pixel";
    if (bitmap.order == OrderGray || IsGrayscaleBitmap(&bitmap) != 0) {
        if (bits == 8) return depth + ", gray (levels through its gray palette)";
        std::string text = depth + ", gray";
        if (bitmap.highBit != -1) {
            text += ", significant bits " + std::to_string(bitmap.lowBit) + " to " + std::to_string(bitmap.highBit);
        }
        return text;
    }
    if (bits <= 8) return depth + ", palette";
    if (bits == 16) return depth + ", 5-5-5 color";
    const std::string order = bitmap.order == OrderRgb ? "red first" : "blue first";
    const int32_t sample = bits == 48 || bits == 64 ? 16 : 8;
    const std::string fourth = bits == 32 || bits == 64 ? ", with a fourth (alpha) sample" : "";
    return depth + ", color, " + std::to_string(sample) + " bits per sample, " + order + fourth;
}

// What info describes: a file from its header alone (its pixels are never
// decoded), or a built-in picture as any run makes it.
std::optional<Failure> LoadDescription(const std::string& file, const InputOptions& input, pxio::ImageFile& image,
                                       std::string& source) {
    if (file.rfind("builtin:", 0) == 0) return LoadInput(file, input, image, &source);
    pxio::LoadOptions load;
    load.maxPixels = input.maxPixels;
    load.page = input.page;
    load.headerOnly = true;
    if (const pxio::Status status = pxio::LoadImageFile(file, load, image); !status.ok()) {
        return Failure{kExitFile, file + ": " + status.message()};
    }
    source = std::string(pxio::FormatName(image.format)) + " file";
    return std::nullopt;
}

// Stored row of display row y.
int32_t StoredRowOf(const BitmapDescriptor& bitmap, int32_t y) {
    return bitmap.viewPerspective == ViewBottomLeft ? bitmap.height - 1 - y : y;
}

}  // namespace

int32_t CallOperation(const Operation& operation, BitmapDescriptor* bitmap, const Args& args, ProgressScope& progress,
                      int64_t bandPixels) {
    // Palette and gray pictures of 8 bits or fewer change through their
    // palette, and 16-bit gray ones may change depth: one call each.
    PxRect bounds{};
    if (!operation.pixelwise || bitmap->bitsPerPixel < 24 || GetRegionBounds(bitmap, 0, &bounds) != StatusSuccess) {
        return operation.call(bitmap, args);
    }
    const int32_t width = bounds.right - bounds.left;
    const int32_t rows = bounds.bottom - bounds.top;
    const int32_t bandRows = static_cast<int32_t>(
        std::clamp<int64_t>(bandPixels / std::max<int32_t>(width, 1), 1, std::numeric_limits<int32_t>::max()));
    if (rows <= bandRows) return operation.call(bitmap, args);
    const int32_t count = (rows + bandRows - 1) / bandRows;

    // A region that is not its whole bounding rectangle (an ellipse, a mask):
    // each band runs on its rectangle and the pixels outside the region get
    // their bytes back, which for a pixel-wise operation is what one call
    // leaves. (Setting a mask region for each band would scan the whole
    // picture each time.)
    const bool hadRegion = BitmapHasRegion(bitmap) != 0;
    uint32_t area = 0;
    GetRegionArea(bitmap, &area);
    const bool shaped = hadRegion && area != static_cast<uint64_t>(width) * static_cast<uint64_t>(rows);
    const size_t pixelBytes = static_cast<size_t>(bitmap->bitsPerPixel / 8);
    const size_t lineBytes = static_cast<size_t>(bitmap->bytesPerLine);
    std::vector<uint8_t> inside;  // the region's pixels within its bounds, one byte each
    std::vector<uint8_t> saved;   // a band's stored rows before the call
    if (shaped) {
        inside.resize(static_cast<size_t>(rows) * static_cast<size_t>(width));
        saved.resize(static_cast<size_t>(bandRows) * lineBytes);
        for (int32_t y = 0; y < rows; ++y) {
            uint8_t* flags = inside.data() + static_cast<size_t>(y) * width;
            for (int32_t x = 0; x < width; ++x) {
                flags[x] = IsPointInRegion(bitmap, bounds.top + y, bounds.left + x) != 0 ? 255 : 0;
            }
        }
    }

    int32_t status = StatusSuccess;
    for (int32_t i = 0; i < count && status == StatusSuccess; ++i) {
        if (Interrupted()) {
            status = StatusFailure;
            break;
        }
        const int32_t top = bounds.top + i * bandRows;
        const int32_t bottom = std::min(top + bandRows, bounds.bottom);
        progress.SetBand(i, count);
        for (int32_t y = top; shaped && y < bottom; ++y) {
            GetBitmapRow(bitmap, saved.data() + static_cast<size_t>(y - top) * lineBytes, StoredRowOf(*bitmap, y),
                         static_cast<uint32_t>(lineBytes));
        }
        const PxRect rect{bounds.left, top, bounds.right, bottom};
        status = SetBitmapRegionRect(bitmap, &rect);
        if (status == StatusSuccess) status = operation.call(bitmap, args);
        for (int32_t y = top; shaped && y < bottom; ++y) {
            const uint8_t* flags = inside.data() + static_cast<size_t>(y - bounds.top) * width;
            const uint8_t* before = saved.data() + static_cast<size_t>(y - top) * lineBytes;
            uint8_t* row =
                static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(StoredRowOf(*bitmap, y)) * lineBytes;
            for (int32_t x = 0; x < width; ++x) {
                if (flags[x] != 0) continue;
                const size_t at = static_cast<size_t>(bounds.left + x) * pixelBytes;
                std::memcpy(row + at, before + at, pixelBytes);
            }
        }
        if (status == StatusSuccess) progress.Update(progress.Overall(100));
    }
    progress.SetBand(0, 1);

    // The user's region as it was.
    if (!hadRegion) {
        ClearBitmapRegion(bitmap);
    } else if (!shaped) {
        SetBitmapRegionRect(bitmap, &bounds);
    } else {
        pxio::BitmapPtr mask = pxio::NewBitmapRecord();
        std::vector<uint8_t> row(static_cast<size_t>(bitmap->width));
        if (mask && AllocateBitmap(mask.get(), PX_BITMAP_RECORD_SIZE, 0, bitmap->width, bitmap->height, 8, OrderGray,
                                   nullptr, ViewTopLeft, nullptr, 0) == StatusSuccess) {
            for (int32_t y = 0; y < rows; ++y) {
                std::copy_n(inside.data() + static_cast<size_t>(y) * width, width, row.data() + bounds.left);
                PutBitmapRow(mask.get(), row.data(), bounds.top + y, static_cast<uint32_t>(row.size()));
            }
            SetBitmapRegionMask(bitmap, mask.get());
        }
    }
    return status;
}

int RunOperation(const Operation* operation, const std::map<std::string, std::string>& typed,
                 const RunOptions& options) {
    const std::string command = operation != nullptr ? operation->name : "convert";
    Args args;
    if (operation != nullptr) {
        if (auto failure = ParseArgs(*operation, typed, args)) return Report(Prefixed(command, *failure));
        if (auto failure = CheckRanges(*operation, args, nullptr)) return Report(Prefixed(command, *failure));
    }
    if (auto failure = CheckRegionOptions(options.region)) return Report(Prefixed(command, *failure));
    // A measurement writes nothing.
    const bool measures = operation != nullptr && operation->measures;
    if (!measures) {
        pxio::FileFormat format;
        if (!pxio::FormatFromPath(options.output, &format)) {
            return Report({kExitUsage, command + ": cannot tell the format of '" + options.output +
                                           "': name it .png, .jpg, .jpeg, .tif or .tiff"});
        }
        if (options.quality < 1 || options.quality > 100) {
            return Report({kExitUsage, command + ": --quality must be 1 to 100"});
        }
        if (SameFile(options.input, options.output)) {
            return Report({kExitUsage, command + ": OUTPUT must not be the INPUT file (the input is never changed)"});
        }
    }
    InstallInterruptHandler();

    pxio::ImageFile image;
    if (auto failure = LoadInput(options.input, options.in, image)) return Report(*failure);
    for (const std::string& note : image.notes) Note(note, options.quiet);
    if (operation != nullptr) {
        ResolveArgs(*operation, *image.bitmap, args);
        // Sample values are judged against the picture's depth.
        if (auto failure = CheckRanges(*operation, args, image.bitmap.get()))
            return Report(Prefixed(command, *failure));
        if (auto failure = ApplyRegion(options.region, options.in, image.bitmap.get(), command))
            return Report(*failure);
        int32_t status = StatusSuccess;
        {
            ProgressScope progress(command, options.quiet);
            status = CallOperation(*operation, image.bitmap.get(), args, progress);
        }
        if (Interrupted()) return Report({kExitCancelled, command + ": cancelled"});
        if (status != StatusSuccess) {
            std::string line = command + ": " + DescribeStatus(status);
            const std::string detail = StatusDetail(status, *operation, *image.bitmap, args);
            if (!detail.empty()) line += ": " + detail;
            return Report({kExitOperation, line});
        }
        if (measures) return kExitSuccess;
    }
    if (Interrupted()) return Report({kExitCancelled, command + ": cancelled"});

    pxio::SaveOptions save;
    save.jpegQuality = options.quality;
    save.cancelled = Interrupted;
    std::vector<std::string> notes;
    const pxio::Status saved = pxio::SaveImageFileFrom(options.output, *image.bitmap, image, save, &notes);
    if (!saved.ok()) {
        if (Interrupted()) return Report({kExitCancelled, command + ": cancelled"});
        return Report({kExitFile, options.output + ": " + saved.message()});
    }
    for (const std::string& note : notes) Note(note, options.quiet);
    return kExitSuccess;
}

int RunInfo(const std::string& file, const InputOptions& input, const RegionOptions& region) {
    if (auto failure = CheckRegionOptions(region)) return Report(Prefixed("info", *failure));
    pxio::ImageFile image;
    std::string source;
    if (auto failure = LoadDescription(file, input, image, source)) return Report(*failure);
    if (auto failure = ApplyRegion(region, input, image.bitmap.get(), "info")) return Report(*failure);
    const BitmapDescriptor& bitmap = *image.bitmap;
    std::printf("file:     %s\n", file.c_str());
    std::printf("source:   %s (%s)\n", source.c_str(), image.fileKind.c_str());
    std::printf("size:     %d x %d (%llu pixels)\n", bitmap.width, bitmap.height,
                static_cast<unsigned long long>(bitmap.width) * static_cast<unsigned long long>(bitmap.height));
    std::printf("bitmap:   %s\n", DescribeBitmap(bitmap).c_str());
    if (bitmap.bitsPerPixel <= 8 && bitmap.colorCount > 0) {
        std::printf("palette:  %u entries\n", bitmap.colorCount);
    } else {
        std::printf("palette:  none\n");
    }
    if (image.iccProfile.empty()) {
        std::printf("profile:  none\n");
    } else {
        const std::string space = image.iccProfile.size() >= 20
                                      ? std::string(reinterpret_cast<const char*>(image.iccProfile.data()) + 16, 4)
                                      : std::string("?");
        std::printf("profile:  ICC, %zu bytes, color space '%s'\n", image.iccProfile.size(), space.c_str());
    }
    for (const std::string& line : pxio::DescribeImageFile(image)) std::printf("%s\n", line.c_str());
    if (BitmapHasRegion(&bitmap) != 0) {
        PxRect bounds{};
        uint32_t area = 0;
        GetRegionBounds(&bitmap, 0, &bounds);
        GetRegionArea(&bitmap, &area);
        std::printf("region:   %d,%d,%d,%d (x, y, width, height of its bounds), %u pixels\n", bounds.left, bounds.top,
                    bounds.right - bounds.left, bounds.bottom - bounds.top, area);
    } else {
        std::printf("region:   none (the whole picture)\n");
    }
    return kExitSuccess;
}

}  // namespace pxcli
