// Files held in memory: the readers of ImageFile.cpp over a byte range
// instead of a path, for callers that already have the bytes.
#include "io/Codecs.h"

namespace pxio {

// The format is found from the leading bytes, and that result alone picks the codec; pixels are
// decoded first, metadata second.
Status ReadPictureFromMemory(const uint8_t* data, size_t size, const LoadOptions& options, Picture& picture,
                             FileFormat* format) {
    // Tested before the pointer, so a null pointer with size 0 is reported as an empty file.
    if (size == 0) return Status::Error("empty file, not an image");
    if (data == nullptr) return Status::Error("no data");
    FileFormat found;
    if (Status status = FormatFromHead(data, size, &found); !status.ok()) return status;
    // Set before the page check and the decoding, so the caller learns the format even when either
    // fails.
    if (format != nullptr) *format = found;
    // Page 2 of a PNG stops here, before any decoding; for a TIFF the page number goes on to its
    // reader.
    if (options.page > 1 && found != FileFormat::Tiff) {
        return Status::Error("there is no page " + std::to_string(options.page) + ": a " + FormatName(found) +
                             " file has one page");
    }
    Status status;
    switch (found) {
        case FileFormat::Png:
            status = ReadPngMemory(data, size, options, picture);
            break;
        case FileFormat::Jpeg:
            status = ReadJpegMemory(data, size, options, picture);
            break;
        case FileFormat::Tiff:
            status = ReadTiffMemory(data, size, options, picture);
            break;
    }
    // Metadata trouble becomes a note in the picture, so the codec's status is returned unchanged.
    if (status.ok() && !options.skipMetadata) ReadMetadataMemory(data, size, picture);
    return status;
}

Status LoadImageFromMemory(const uint8_t* data, size_t size, const LoadOptions& options, ImageFile& image) {
    // The lambda passes on the options LoadImage hands it, not the outer ones.
    return LoadImage([&](const LoadOptions& read, Picture& picture,
                         FileFormat* format) { return ReadPictureFromMemory(data, size, read, picture, format); },
                     options, image);
}

}  // namespace pxio
