// Files held in memory: the readers of ImageFile.cpp over a byte range
// instead of a path, for callers that already have the bytes.
#include "io/Codecs.h"

namespace pxio {

Status ReadPictureFromMemory(const uint8_t* data, size_t size, const LoadOptions& options, Picture& picture,
                             FileFormat* format) {
    if (size == 0) return Status::Error("empty file, not an image");
    if (data == nullptr) return Status::Error("no data");
    FileFormat found;
    if (Status status = FormatFromHead(data, size, &found); !status.ok()) return status;
    if (format != nullptr) *format = found;
    switch (found) {
        case FileFormat::Png:
            return ReadPngMemory(data, size, options, picture);
        case FileFormat::Jpeg:
            return ReadJpegMemory(data, size, options, picture);
        case FileFormat::Tiff:
            return ReadTiffMemory(data, size, options, picture);
    }
    return Status::Error("unsupported file");
}

Status LoadImageFromMemory(const uint8_t* data, size_t size, const LoadOptions& options, ImageFile& image) {
    return LoadImage([&](const LoadOptions& read, Picture& picture,
                         FileFormat* format) { return ReadPictureFromMemory(data, size, read, picture, format); },
                     options, image);
}

}  // namespace pxio
