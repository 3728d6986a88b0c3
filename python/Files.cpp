// Loading a file (or a built-in picture) into arrays with what the file
// carries, and saving arrays with it again, atomically.
#include "python/Files.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/Arrays.h"
#include "tools/Cli.h"

namespace pxpy {
namespace {

// The length is passed along, so zero bytes inside the data survive, and an empty vector becomes
// empty bytes rather than None.
py::bytes Bytes(const std::vector<uint8_t>& data) {
    return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

// None and empty bytes both give an empty vector, so the callers can't tell them apart. A value
// that is neither None nor bytes makes the cast throw.
std::vector<uint8_t> Vector(const py::object& value) {
    if (value.is_none()) return {};
    const std::string data = value.cast<py::bytes>();
    return std::vector<uint8_t>(data.begin(), data.end());
}

// The keys must stay the same as those MetadataOf reads, so that the dict load returns can be
// handed to save unchanged.
py::dict MetadataDict(const pxio::Metadata& metadata) {
    py::dict dict;
    dict["exif"] = Bytes(metadata.exif);
    dict["xmp"] = metadata.xmp;
    dict["iptc"] = Bytes(metadata.iptc);
    dict["orientation"] = metadata.orientation;
    dict["exif_tags"] = metadata.exifTags;
    dict["xmp_properties"] = metadata.xmpProperties;
    dict["iptc_datasets"] = metadata.iptcDatasets;
    return dict;
}

// Reverses MetadataDict. A missing key or a None value leaves that field at its default, and
// unknown keys are ignored, so a caller may pass a partial dict.
pxio::Metadata MetadataOf(const py::object& value) {
    pxio::Metadata metadata;
    if (value.is_none()) return metadata;
    const py::dict dict = value.cast<py::dict>();
    // Both branches are wrapped in py::object because the conditional needs one common type. A
    // missing key reads as None, which the tests below rely on.
    auto get = [&](const char* key) { return dict.contains(key) ? py::object(dict[key]) : py::object(py::none()); };
    metadata.exif = Vector(get("exif"));
    if (!get("xmp").is_none()) metadata.xmp = get("xmp").cast<std::string>();
    metadata.iptc = Vector(get("iptc"));
    if (!get("orientation").is_none()) metadata.orientation = get("orientation").cast<int32_t>();
    if (!get("exif_tags").is_none()) metadata.exifTags = get("exif_tags").cast<int32_t>();
    if (!get("xmp_properties").is_none()) metadata.xmpProperties = get("xmp_properties").cast<int32_t>();
    if (!get("iptc_datasets").is_none()) metadata.iptcDatasets = get("iptc_datasets").cast<int32_t>();
    return metadata;
}

// Arguments are checked before the file is opened. The array is made only once the picture's form
// is known, and the two long steps, decoding and copying the samples, run without the interpreter
// lock.
py::dict Load(const std::string& path, int32_t page, bool keepOrientation, uint64_t maxPixels, const py::object& size) {
    pxcli::InputOptions options;
    options.page = page;
    options.keepOrientation = keepOrientation;
    options.maxPixels = maxPixels;
    if (!size.is_none()) {
        const auto [width, height] = size.cast<std::pair<int64_t, int64_t>>();
        // The pair goes through the command line's own parser, so both accept the same sizes:
        // (640, 480) becomes "640x480".
        const std::string text = std::to_string(width) + "x" + std::to_string(height);
        if (auto failure = pxcli::ParseSize(text, options.size)) throw Failure{"value", 0, "load: " + failure->message};
    }
    if (page < 0) throw Failure{"value", 0, "load: page must be 1 or more"};
    pxio::ImageFile image;
    std::optional<pxcli::Failure> failure;
    {
        // Nothing in this block touches a Python object. The failure is declared outside it, so
        // the throw below happens with the lock held again.
        py::gil_scoped_release release;
        failure = pxcli::LoadInput(path, options, image);
    }
    if (failure) {
        // A usage failure is the caller's argument and becomes "value"; every other exit code is
        // blamed on the file.
        throw Failure{failure->exitCode == pxcli::kExitUsage ? "value" : "file", StatusFailure, failure->message};
    }
    ResultForm form;
    if (const int32_t status = FormOf(*image.bitmap, OrderRgb, true, form); status != StatusSuccess) {
        throw Failure{"file", status, path + ": the picture cannot be shown (status " + std::to_string(status) + ")"};
    }
    // Creating the array and taking its layout need the lock. The local reference then keeps the
    // array alive while the samples are written through the layout without it.
    py::array array = NewArray(form);
    const ArrayLayout target = LayoutOf(array, form.indices, "load");
    int32_t status = StatusSuccess;
    {
        py::gil_scoped_release release;
        status = ReadBitmap(*image.bitmap, form, OrderRgb, target);
    }
    if (status != StatusSuccess) throw Failure{"file", status, path + ": the picture cannot be read back"};
    py::dict result;
    result["array"] = array;
    result["palette"] = form.indices ? py::object(PaletteArray(form)) : py::object(py::none());
    result["bits"] = form.bits;
    // Absent palette alpha is None, while an absent profile is empty bytes; save takes either for
    // both.
    result["palette_alpha"] =
        image.paletteAlpha.empty() ? py::object(py::none()) : py::object(Bytes(image.paletteAlpha));
    result["icc_profile"] = Bytes(image.iccProfile);
    result["metadata"] = MetadataDict(image.metadata);
    result["gray_alpha"] = image.grayAlpha;
    result["format"] = pxio::FormatName(image.format);
    result["file_kind"] = image.fileKind;
    result["page"] = image.page;
    result["page_count"] = image.pageCount;
    result["orientation"] = image.orientation;
    result["turned"] = image.turned;
    result["notes"] = image.notes;
    return result;
}

// The picture is a tuple of the array, its palette or None, and the bits. Everything from Python
// is turned into C++ values before the lock is released.
std::vector<std::string> Save(const std::string& path, const py::tuple& picture, const std::string& orderName,
                              const py::object& icc, const py::object& metadata, const py::object& paletteAlpha,
                              bool grayAlpha, int32_t quality) {
    pxio::FileFormat format;
    if (!pxio::FormatFromPath(path, &format)) {
        throw Failure{"value", 0,
                      "save: cannot tell the format of '" + path + "': name it .png, .jpg, .jpeg, .tif or .tiff"};
    }
    if (quality < 1 || quality > 100) throw Failure{"value", 0, "save: quality must be 1 to 100"};
    if (orderName != "rgb" && orderName != "bgr") throw Failure{"value", 0, "save: order must be 'rgb' or 'bgr'"};
    const uint32_t order = orderName == "bgr" ? OrderBgr : OrderRgb;
    // ensure returns an empty object instead of throwing, and may build a new array from another
    // sequence. This reference must therefore last until the samples have been read through the
    // layout.
    const py::object keep = py::array::ensure(picture[0]);
    if (!keep) throw Failure{"type", 0, "save: an image is a numpy array"};
    const bool hasPalette = !picture[1].is_none();
    const int32_t bits = picture[2].cast<int32_t>();
    const ArrayLayout layout = LayoutOf(keep.cast<py::array>(), hasPalette, "save");
    std::vector<PxPaletteEntry> palette;
    if (hasPalette) palette = PaletteOf(picture[1].cast<py::array>(), bits);
    // Carries only what accompanies the picture; the samples travel separately in the bitmap made
    // below.
    pxio::ImageFile source;
    source.iccProfile = Vector(icc);
    source.metadata = MetadataOf(metadata);
    source.paletteAlpha = Vector(paletteAlpha);
    source.grayAlpha = grayAlpha;
    pxio::SaveOptions options;
    options.jpegQuality = quality;
    std::vector<std::string> notes;
    std::string why;
    pxio::Status saved;
    int32_t status = StatusSuccess;
    {
        py::gil_scoped_release release;
        // The record is declared inside the block, so it is also freed before the lock is taken
        // back.
        pxio::BitmapPtr bitmap = pxio::NewBitmapRecord();
        status = bitmap ? FillBitmap(layout, order, hasPalette ? &palette : nullptr, bits, bitmap.get(), why)
                        : StatusNoMemory;
        // The path is touched only after a successful fill, so refused samples leave an existing
        // file as it was.
        if (status == StatusSuccess) saved = pxio::SaveImageFileFrom(path, *bitmap, source, options, &notes);
    }
    if (status != StatusSuccess) throw Failure{"status", status, "save: " + why};
    if (!saved.ok()) throw Failure{"file", StatusFailure, path + ": " + saved.message()};
    return notes;
}

}  // namespace

void DefineFiles(py::module_& module) {
    // No argument has a default, so Python callers must pass all of them. The names must follow
    // the order of the C++ parameters.
    module.def("load", &Load, py::arg("path"), py::arg("page"), py::arg("keep_orientation"), py::arg("max_pixels"),
               py::arg("size"));
    module.def("save", &Save, py::arg("path"), py::arg("picture"), py::arg("order"), py::arg("icc_profile"),
               py::arg("metadata"), py::arg("palette_alpha"), py::arg("gray_alpha"), py::arg("quality"));
}

}  // namespace pxpy
