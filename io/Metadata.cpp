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

// Tags of a TIFF file's first directory that describe how its pixels are
// stored, not the photo: libexiv2 reads them as EXIF, and they are the
// codec's to write.
bool IsImageStructureTag(const Exiv2::Exifdatum& tag) {
    if (tag.groupName() != "Image") return false;
    switch (tag.tag()) {
        case 0x00FE:  // NewSubfileType
        case 0x00FF:  // SubfileType
        case 0x0100:  // ImageWidth
        case 0x0101:  // ImageLength
        case 0x0102:  // BitsPerSample
        case 0x0103:  // Compression
        case 0x0106:  // PhotometricInterpretation
        case 0x010A:  // FillOrder
        case 0x0111:  // StripOffsets
        case 0x0115:  // SamplesPerPixel
        case 0x0116:  // RowsPerStrip
        case 0x0117:  // StripByteCounts
        case 0x011C:  // PlanarConfiguration
        case 0x0129:  // PageNumber
        case 0x013D:  // Predictor
        case 0x0140:  // ColorMap
        case 0x0142:  // TileWidth
        case 0x0143:  // TileLength
        case 0x0144:  // TileOffsets
        case 0x0145:  // TileByteCounts
        case 0x014A:  // SubIFDs
        case 0x0152:  // ExtraSamples
        case 0x0153:  // SampleFormat
        case 0x02BC:  // XMP, read as XMP
        case 0x83BB:  // IPTC, read as IPTC
        case 0x8773:  // ICC profile, carried by the codecs
            return true;
        default:
            return false;
    }
}

// Fills the picture's metadata from an opened image.
void TakeMetadata(Exiv2::Image& image, Picture& picture) {
    image.readMetadata();
    Metadata metadata;
    Exiv2::ExifData exif = image.exifData();
    // In a TIFF file libexiv2 reads the other pages' directories as well (Thumbnail, Image2, SubImage1...):
    // they are pages, not the photo's tags.
    const bool tiff = image.mimeType() == "image/tiff";
    auto page = [](const std::string& group) {
        return group == "Thumbnail" || group.rfind("SubImage", 0) == 0 || group.rfind("SubThumb", 0) == 0 ||
               (group.size() > 5 && group.rfind("Image", 0) == 0 && group[5] >= '0' && group[5] <= '9');
    };
    for (auto tag = exif.begin(); tag != exif.end();) {
        tag = IsImageStructureTag(*tag) || (tiff && page(tag->groupName())) ? exif.erase(tag) : ++tag;
    }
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
            if (image->mimeType() == "image/tiff") {
                // A JPEG's thumbnail directory would become a second page.
                for (auto tag = exif.begin(); tag != exif.end();) {
                    tag = tag->groupName() == "Thumbnail" ? exif.erase(tag) : ++tag;
                }
            }
            // Tags the written file has of its own (its size, its layout) stay as it has them.
            for (const Exiv2::Exifdatum& tag : image->exifData()) {
                if (IsImageStructureTag(tag)) exif.add(tag);
            }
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
