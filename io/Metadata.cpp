// EXIF, XMP and IPTC through libexiv2: read from the input file beside its
// pixels, and written into the output file after the codec has written it
// (before it is renamed into place). Nothing here stops a load or a save:
// metadata that cannot be read or written is left out with a note.
// libexiv2 0.27 hands out its objects in std::auto_ptr, deprecated since C++11.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <mutex>

#include "io/Codecs.h"

namespace pxio {
namespace {

// libexiv2's set-up for threads (its XMP toolkit), once per process; its
// own messages on standard error are silenced, failures come back as notes.
void InitializeExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

constexpr const char* kExifOrientation = "Exif.Image.Orientation";
constexpr const char* kXmpOrientation = "Xmp.tiff.Orientation";

int32_t OrientationOf(const Exiv2::ExifData& exif, const Exiv2::XmpData& xmp) {
    const auto tag = exif.findKey(Exiv2::ExifKey(kExifOrientation));
    if (tag != exif.end() && tag->count() > 0) return static_cast<int32_t>(tag->toLong());
    const auto property = xmp.findKey(Exiv2::XmpKey(kXmpOrientation));
    if (property != xmp.end() && property->count() > 0) return static_cast<int32_t>(property->toLong());
    return 0;
}

// Fills the picture's metadata from an opened image.
void TakeMetadata(Exiv2::Image& image, Picture& picture) {
    image.readMetadata();
    Metadata metadata;
    const Exiv2::ExifData& exif = image.exifData();
    if (!exif.empty()) {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        metadata.exif.assign(blob.begin(), blob.end());
        metadata.exifTags = static_cast<int32_t>(exif.count());
    }
    if (!image.xmpPacket().empty() || !image.xmpData().empty()) {
        metadata.xmp = image.xmpPacket();
        if (metadata.xmp.empty()) Exiv2::XmpParser::encode(metadata.xmp, image.xmpData());
        metadata.xmpProperties = static_cast<int32_t>(image.xmpData().count());
    }
    if (!image.iptcData().empty()) {
        const Exiv2::DataBuf buffer = Exiv2::IptcParser::encode(image.iptcData());
        metadata.iptc.assign(buffer.pData_, buffer.pData_ + buffer.size_);
        metadata.iptcDatasets = static_cast<int32_t>(image.iptcData().count());
    }
    metadata.orientation = OrientationOf(exif, image.xmpData());
    picture.metadata = std::move(metadata);
}

template <class Open>
void ReadWith(Open open, Picture& picture) {
    InitializeExiv2();
    try {
        Exiv2::Image::AutoPtr image = open();
        if (image.get() != nullptr) TakeMetadata(*image, picture);
    } catch (const std::exception& error) {
        picture.metadata = Metadata();
        picture.notes.push_back(std::string("the file's metadata could not be read and was left out (") + error.what() +
                                ")");
    }
}

}  // namespace

void ReadMetadata(const std::string& path, Picture& picture) {
    ReadWith([&] { return Exiv2::ImageFactory::open(path); }, picture);
}

void ReadMetadataMemory(const uint8_t* data, size_t size, Picture& picture) {
    ReadWith([&] { return Exiv2::ImageFactory::open(data, static_cast<long>(size)); }, picture);
}

void WriteMetadata(const std::string& path, const Metadata& metadata, std::vector<std::string>* notes) {
    InitializeExiv2();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (image.get() == nullptr) return;
        // What the codec wrote (the color profile among it) stays.
        image->readMetadata();
        if (!metadata.exif.empty()) {
            Exiv2::ExifData exif;
            Exiv2::ExifParser::decode(exif, metadata.exif.data(), static_cast<uint32_t>(metadata.exif.size()));
            image->setExifData(exif);
        }
        if (!metadata.iptc.empty()) {
            Exiv2::IptcData iptc;
            Exiv2::IptcParser::decode(iptc, metadata.iptc.data(), static_cast<uint32_t>(metadata.iptc.size()));
            image->setIptcData(iptc);
        }
        if (!metadata.xmp.empty()) {
            image->setXmpPacket(metadata.xmp);
            image->writeXmpFromPacket(true);
        }
        image->writeMetadata();
    } catch (const std::exception& error) {
        if (notes != nullptr) {
            notes->push_back(std::string("the metadata (EXIF, XMP, IPTC) could not be written and was left out (") +
                             error.what() + ")");
        }
    }
}

void SetUprightOrientation(Metadata& metadata) {
    InitializeExiv2();
    try {
        if (!metadata.exif.empty()) {
            Exiv2::ExifData exif;
            Exiv2::ExifParser::decode(exif, metadata.exif.data(), static_cast<uint32_t>(metadata.exif.size()));
            if (exif.findKey(Exiv2::ExifKey(kExifOrientation)) != exif.end()) {
                exif[kExifOrientation] = static_cast<uint16_t>(1);
                Exiv2::Blob blob;
                Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
                metadata.exif.assign(blob.begin(), blob.end());
            }
        }
        if (!metadata.xmp.empty()) {
            Exiv2::XmpData xmp;
            if (Exiv2::XmpParser::decode(xmp, metadata.xmp) == 0 &&
                xmp.findKey(Exiv2::XmpKey(kXmpOrientation)) != xmp.end()) {
                xmp[kXmpOrientation] = "1";
                std::string packet;
                if (Exiv2::XmpParser::encode(packet, xmp) == 0) metadata.xmp = packet;
            }
        }
    } catch (const std::exception&) {
        // The tag stays as it was; the rows are upright all the same.
    }
    metadata.orientation = metadata.orientation != 0 ? 1 : 0;
}

}  // namespace pxio
