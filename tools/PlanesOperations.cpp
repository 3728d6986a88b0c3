// Subcommands of the color planes family: separate and merge, which read or
// write several pictures and so are not rows of the operation table, and the
// strip of planes the gallery shows.
#include "tools/PlanesOperations.h"

#include <cstring>

namespace pxcli {

// The plane names stand in the order of the library's plane records. RunSeparate uses them as file
// name endings and RunMerge for the number of files it expects, so changing the order or the count
// changes both commands.
const std::vector<PlanesMode>& PlanesModes() {
    static const std::vector<PlanesMode> modes = {
        {"bgr", PlanesModeBgr, {"blue", "green", "red"}},
        {"cmyk", PlanesModeCmyk, {"cyan", "magenta", "yellow", "black"}},
        {"hsv", PlanesModeHsv, {"hue", "saturation", "value"}},
        {"hls", PlanesModeHls, {"hue", "lightness", "saturation"}},
        {"cmy", PlanesModeCmy, {"cyan", "magenta", "yellow"}},
        {"yuv", PlanesModeYuv, {"y", "u", "v"}},
        {"xyz", PlanesModeXyz, {"x", "y", "z"}},
        {"lab", PlanesModeLab, {"l", "a", "b"}},
        {"ycrcb", PlanesModeYcrcb, {"y", "cr", "cb"}},
        {"spherical", PlanesModeSpherical, {"magnitude", "angle-a", "angle-b"}},
    };
    return modes;
}

namespace {

// Sets mode only when the name matches exactly, including case. The pointer leads into the static
// list of PlanesModes, so it stays valid after the call.
std::optional<Failure> FindMode(const std::string& command, const std::string& name, const PlanesMode** mode) {
    for (const PlanesMode& entry : PlanesModes()) {
        if (name == entry.name) {
            *mode = &entry;
            return std::nullopt;
        }
    }
    std::string names;
    for (const PlanesMode& entry : PlanesModes()) names += std::string(names.empty() ? "" : ", ") + entry.name;
    return Failure{kExitUsage, command + ": --mode must be one of " + names + " (not '" + name + "')"};
}

// Passes on the exit code from Report, so callers can end with this call. Statuses without a
// clause of their own show just the library's description.
int OperationFailure(const std::string& command, int32_t status) {
    std::string line = command + ": " + DescribeStatus(status);
    if (status == StatusNoMemory) line += ": not enough memory for this picture";
    if (status == StatusSignedNotSupported) line += ": pictures with signed samples are not supported";
    if (status == StatusGray32NotSupported) line += ": 32-bit gray pictures are not supported";
    return Report({kExitOperation, line});
}

std::optional<Failure> Save(const std::string& path, const BitmapDescriptor& bitmap, const std::vector<uint8_t>& icc,
                            bool quiet) {
    pxio::SaveOptions options;
    options.cancelled = Interrupted;
    std::vector<std::string> notes;
    if (const pxio::Status status = pxio::SaveImageFile(path, bitmap, icc, options, &notes); !status.ok()) {
        // A save stopped by the interrupt also comes back as a failed status, so the interrupt is
        // asked first to report a cancel and not a file error.
        return Failure{Interrupted() ? kExitCancelled : kExitFile, path + ": " + status.message()};
    }
    for (const std::string& note : notes) Note(note, quiet);
    return std::nullopt;
}

}  // namespace

// Written by hand, so a change to PlanesModes needs the same change here.
const char* const kPlanesModesHelp =
    "Modes and their planes (each a gray picture of the whole sample range; 8-bit planes from\n"
    "pictures of up to 8 bits per sample, 16-bit planes from 16-bit color):\n"
    "  bgr        blue, green, red\n"
    "  cmyk       cyan, magenta, yellow, black\n"
    "  hsv        hue (a full turn over the range), saturation, value\n"
    "  hls        hue, lightness, saturation\n"
    "  cmy        cyan, magenta, yellow\n"
    "  yuv        y, u, v (u and v offset to the middle of the range)\n"
    "  xyz        x, y, z\n"
    "  lab        l (0 to 100 over the range), a, b (offset to the middle)\n"
    "  ycrcb      y, cr, cb (cr and cb offset to the middle)\n"
    "  spherical  magnitude, angle-a, angle-b (0 to 90 degrees over the range)\n"
    "Separating and merging back gives the picture again exactly in bgr, cmyk and cmy, and\n"
    "within the rounding of the space otherwise. A region is not taken: planes cover the picture.";

int RunSeparate(const std::string& modeName, const std::string& input, const std::string& prefix,
                const InputOptions& options, bool quiet) {
    const std::string command = "separate";
    const PlanesMode* mode = nullptr;
    if (auto failure = FindMode(command, modeName, &mode)) return Report(*failure);
    // OUTPUT_PREFIX may name the format: planes.tif gives planes-hue.tif.
    std::string stem = prefix;
    std::string extension = ".png";
    pxio::FileFormat format;
    if (pxio::FormatFromPath(prefix, &format)) {
        const size_t dot = prefix.rfind('.');
        stem = prefix.substr(0, dot);
        extension = prefix.substr(dot);
    }
    // Tested after the extension is cut off, because the stem can become empty only then.
    if (stem.empty()) return Report({kExitUsage, command + ": OUTPUT_PREFIX names no file"});
    // Installed once the arguments are accepted and before the slow work, so that loading,
    // separating and saving can all be interrupted.
    InstallInterruptHandler();
    pxio::ImageFile image;
    if (auto failure = LoadInput(input, options, image)) return Report(*failure);
    Planes planes;
    int32_t status = StatusSuccess;
    {
        // The inner block ends the progress display before any message below is printed.
        ProgressScope progress(command, quiet);
        status = Px_ColorSeparateBitmap(image.bitmap.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, mode->mode);
    }
    // Asked before the status, since an interrupted call may also return a failure. No plane file
    // has been written at this point.
    if (Interrupted()) return Report({kExitCancelled, command + ": cancelled"});
    if (status != StatusSuccess) return OperationFailure(command, status);
    // The mode decides how many records are saved: three for hsv, four for cmyk. Planes has room
    // for four and frees those in use when the function returns.
    for (size_t k = 0; k < mode->planes.size(); ++k) {
        const std::string path = stem + "-" + mode->planes[k] + extension;
        // The first failure ends the command, and planes already saved stay on disk. The empty
        // argument means that no color profile is passed along.
        if (auto failure = Save(path, planes.records[k], {}, quiet)) return Report(*failure);
    }
    return kExitSuccess;
}

int RunMerge(const std::string& modeName, const std::vector<std::string>& files, const std::string& output,
             const InputOptions& options, bool quiet) {
    const std::string command = "merge";
    const PlanesMode* mode = nullptr;
    if (auto failure = FindMode(command, modeName, &mode)) return Report(*failure);
    // This also keeps the pointers array below within bounds, as no mode has more than four
    // planes.
    if (files.size() != mode->planes.size()) {
        std::string names;
        for (const char* plane : mode->planes) names += std::string(names.empty() ? "" : ", ") + plane;
        return Report({kExitUsage, command + ": --mode " + mode->name + " takes " +
                                       std::to_string(mode->planes.size()) + " planes (" + names + "), not " +
                                       std::to_string(files.size())});
    }
    pxio::FileFormat format;
    // Checked before any input is read, so a wrong output name fails at once and not after the
    // whole merge.
    if (!pxio::FormatFromPath(output, &format)) {
        return Report({kExitUsage, command + ": cannot tell the format of '" + output +
                                       "': name it .png, .jpg, .jpeg, .tif or .tiff"});
    }
    InstallInterruptHandler();
    // Owns the loaded pictures. It has its full size from the start and must outlive the merge,
    // because pointers refers to the bitmaps inside it.
    std::vector<pxio::ImageFile> images(files.size());
    // Entries beyond the mode's planes stay null.
    BitmapDescriptor* pointers[4] = {};
    for (size_t k = 0; k < files.size(); ++k) {
        if (auto failure = LoadInput(files[k], options, images[k])) return Report(*failure);
        pointers[k] = images[k].bitmap.get();
    }
    pxio::BitmapPtr result = pxio::NewBitmapRecord();
    if (!result) return Report({kExitOperation, command + ": out of memory"});
    int32_t status = StatusSuccess;
    {
        ProgressScope progress(command, quiet);
        status = Px_ColorMergeBitmap(result.get(), pointers, PX_BITMAP_RECORD_SIZE, mode->mode);
    }
    if (Interrupted()) return Report({kExitCancelled, command + ": cancelled"});
    if (status != StatusSuccess) return OperationFailure(command, status);
    if (auto failure = Save(output, *result, {}, quiet)) return Report(*failure);
    return kExitSuccess;
}

pxio::BitmapPtr SeparationStrip(const BitmapDescriptor& picture, std::string& caption) {
    constexpr int32_t kGap = 8;
    caption = "--mode hsv: hue, saturation, value";
    pxio::BitmapPtr copy = pxio::NewBitmapRecord();
    if (!copy || CopyBitmap(copy.get(), &picture, PX_BITMAP_RECORD_SIZE) != StatusSuccess) return nullptr;
    // Works on a copy so that the region can be removed without changing the caller's picture; the
    // planes are then made from the whole picture.
    ClearBitmapRegion(copy.get());
    Planes planes;
    if (Px_ColorSeparateBitmap(copy.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeHsv) != StatusSuccess) {
        return nullptr;
    }
    // The first plane sets the size and depth of the strip, and the other two are read with the
    // same measures.
    const BitmapDescriptor& first = planes.records[0];
    const int32_t sampleBytes = first.bitsPerPixel == 16 ? 2 : 1;
    pxio::BitmapPtr strip = pxio::NewBitmapRecord();
    // Three planes and two gaps: planes 100 pixels wide give a strip of 3 * 100 + 2 * 8 = 316.
    if (!strip || AllocateBitmap(strip.get(), PX_BITMAP_RECORD_SIZE, 1, 3 * first.width + 2 * kGap, first.height,
                                 first.bitsPerPixel == 16 ? 16 : 0, first.bitsPerPixel == 16 ? OrderGray : OrderRgb,
                                 nullptr, first.viewPerspective, nullptr, 0) != StatusSuccess) {
        return nullptr;
    }
    // Starts as zeros, and only the plane parts are overwritten, so the gaps and any padding at
    // the end of the line stay zero in each row.
    std::vector<uint8_t> row(static_cast<size_t>(strip->bytesPerLine), 0);
    const auto planeBytes = static_cast<size_t>(first.width) * sampleBytes;
    for (int32_t y = 0; y < first.height; ++y) {
        for (int32_t k = 0; k < 3; ++k) {
            // Offsets are in bytes. At 16 bits and 100 pixels a plane takes 200 bytes and a gap
            // 16, so the planes start at 0, 216 and 432 and the last ends at 632, which is 316
            // pixels.
            GetBitmapRow(&planes.records[k], row.data() + k * (planeBytes + kGap * sampleBytes), y,
                         static_cast<uint32_t>(planeBytes));
        }
        PutBitmapRow(strip.get(), row.data(), y, static_cast<uint32_t>(row.size()));
    }
    return strip;
}

// Empty because separate and merge do not fit the table; it lets Operations() treat this family
// like the others.
std::vector<Operation> PlanesOperations() { return {}; }

}  // namespace pxcli
