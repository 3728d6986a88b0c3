// pxcolor_io: reading and writing PNG, JPEG and TIFF files as pxcolor bitmaps.
//
// Files are decoded into a Picture (the file's own kind: palette, gray, RGB
// or RGB with alpha, at the file's depth), which maps one to one onto a
// BitmapDescriptor kind. Saving goes the other way: the bitmap's displayed
// pixels (palette levels, significant bits and its own lookup table applied)
// become a Picture, which is written in the format named by the extension.
// Every failure is one line of text; nothing is thrown out of these calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pxcolor.h"

namespace pxio {

// The outcome of a call: empty message on success, else one line saying what
// went wrong (without the file name; callers put that in front).
class Status {
  public:
    Status() = default;
    static Status Error(std::string message) { return Status(std::move(message)); }
    bool ok() const { return message_.empty(); }
    const std::string& message() const { return message_; }

  private:
    explicit Status(std::string message) : message_(message.empty() ? "error" : std::move(message)) {}
    std::string message_;
};

enum class FileFormat { Png, Jpeg, Tiff };

// "PNG", "JPEG" or "TIFF".
const char* FormatName(FileFormat format);
// The format named by the path's extension (.png, .jpg, .jpeg, .tif, .tiff,
// any case); false for anything else.
bool FormatFromPath(const std::string& path, FileFormat* format);

// 256 megapixels.
constexpr uint64_t kDefaultMaxPixels = 256000000;
constexpr int kDefaultJpegQuality = 92;

class RowSink;

struct LoadOptions {
    // Files with more pixels than this are refused before any pixel is read.
    uint64_t maxPixels = kDefaultMaxPixels;
    // Asked between rows; answering true stops the load with "cancelled".
    std::function<bool()> cancelled;
    // Where the decoded rows go (the picture then gets the header only);
    // null for the picture's own pixels. LoadImageFile sets its own.
    RowSink* rows = nullptr;
    // Only the header: the picture gets its size, kind, depth, palette and
    // profile, and nothing past what they need is read or checked.
    bool headerOnly = false;
    // The page of a multipage (TIFF) file, from 1; 0 reads the first and
    // notes how many there are. Other formats have page 1 only.
    int32_t page = 0;
    // Leaves the EXIF, XMP and IPTC metadata unread.
    bool skipMetadata = false;
    // Keeps the stored rows of a file tagged with an orientation other than
    // 1, and the tag, instead of turning the picture upright (TurnUpright).
    bool keepOrientation = false;
};

// zlib's own default level.
constexpr int kDefaultPngCompression = 6;

// How color JPEG files store their chroma: Auto is 4:2:0 below quality 90 and
// 4:4:4 from 90 up.
enum class JpegSubsampling { Auto, S444, S422, S420 };
// The TIFF compressions written (all lossless).
enum class TiffCompression { None, PackBits, Lzw, Deflate };

struct SaveOptions {
    int jpegQuality = kDefaultJpegQuality;  // 1 to 100
    JpegSubsampling jpegSubsampling = JpegSubsampling::Auto;
    int pngCompression = kDefaultPngCompression;  // zlib level, 0 (stored) to 9
    TiffCompression tiffCompression = TiffCompression::Deflate;
    std::function<bool()> cancelled;
    // An existing file without write permission is replaced all the same.
    bool replaceReadOnly = false;
};

// Sets the options' compression for `format` from the tool's texts (either
// may be empty: the default): for PNG a zlib level 0 to 9, for TIFF none,
// packbits, lzw or deflate; subsampling 444, 422 or 420, JPEG only. Fails
// with one line on a value the format does not take.
Status SetCompression(const std::string& compression, const std::string& subsampling, FileFormat format,
                      SaveOptions& options);

// ---- Pictures: decoded file contents -----------------------------------------

enum class PictureKind { Palette, Gray, Rgb, Rgba, GrayAlpha };

// A file's EXIF, XMP and IPTC metadata as libexiv2 reads it: EXIF as a
// TIFF-structured block, XMP as its packet, IPTC as its datasets. Written
// back as read (the orientation aside, see ImageFile).
struct Metadata {
    std::vector<uint8_t> exif;
    std::string xmp;
    std::vector<uint8_t> iptc;
    // What each holds: EXIF tags, XMP properties, IPTC datasets.
    int32_t exifTags = 0;
    int32_t xmpProperties = 0;
    int32_t iptcDatasets = 0;
    // The orientation tag (EXIF, else XMP tiff:Orientation): 1 to 8, 0 without one.
    int32_t orientation = 0;
    bool empty() const { return exif.empty() && xmp.empty() && iptc.empty(); }
};

// Pixels in file order: rows top first, samples red, green, blue (alpha), or
// gray then alpha; 16-bit samples as native-endian words; pixels under 8 bits
// packed from the high bits of each byte. Palette pictures carry
// 2^bitsPerSample entries, and with transparency one alpha per entry.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    PictureKind kind = PictureKind::Rgb;
    int32_t bitsPerSample = 8;  // palette 1/2/4/8; gray 1/2/4/8/16; color and gray with alpha 8/16
    std::vector<PxPaletteEntry> palette;
    std::vector<uint8_t> paletteAlpha;  // 0 clear to 255 opaque, one per palette entry; empty when opaque
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> iccProfile;  // empty without an embedded profile
    Metadata metadata;
    int32_t page = 1;       // the page read
    int32_t pageCount = 1;  // pages in the file
    // What the reader or writer left out or changed, one line each.
    std::vector<std::string> notes;

    int32_t SamplesPerPixel() const;
    uint8_t* Row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * rowBytes; }
    const uint8_t* Row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * rowBytes; }
};

// Sizes `picture` (pixels zeroed, palette of 2^bits black entries for palette
// pictures). Fails on a bad kind/depth pair or when memory runs out.
Status AllocatePicture(Picture& picture, int32_t width, int32_t height, PictureKind kind, int32_t bitsPerSample);

// Sets what AllocatePicture sets (size, kind, depth, rowBytes and the black
// palette) but allocates no pixels: a picture's header. Fails on a bad
// kind/depth pair.
Status SetPictureHeader(Picture& picture, int32_t width, int32_t height, PictureKind kind, int32_t bitsPerSample);

// Takes a picture's rows as a reader decodes them, so that the decoded
// picture need not be held whole beside what it becomes. The reader calls
// Start once with the header (size, kind, depth, palette and profile, no
// pixels), then Open for each row it decodes: `row` receives where row y (0
// at the top) goes, rowBytes bytes in the picture's layout, holding what was
// last written there (zeros at first), until the next call. Rows may come in
// any order and more than once (interlaced files are filled in passes). A
// failure either answers ends the read with it.
class RowSink {
  public:
    virtual ~RowSink() = default;
    virtual Status Start(const Picture& header) = 0;
    virtual Status Open(int32_t y, uint8_t*& row) = 0;
};

// The rows into the picture's own pixels: what readers use without
// LoadOptions::rows. Start allocates them.
class PictureRows final : public RowSink {
  public:
    explicit PictureRows(Picture& picture) : picture_(picture) {}
    Status Start(const Picture& header) override;
    Status Open(int32_t y, uint8_t*& row) override;

  private:
    Picture& picture_;
};

// "palette, 4 bits", "gray, 16 bits", "RGB, 8 bits per sample", ...
std::string DescribePicture(const Picture& picture);

// Decodes a file, the format found from its first bytes (not its name).
Status ReadPicture(const std::string& path, const LoadOptions& options, Picture& picture, FileFormat* format);
// The same over a whole file's `size` bytes at `data` (null when size is 0);
// nothing past them is read.
Status ReadPictureFromMemory(const uint8_t* data, size_t size, const LoadOptions& options, Picture& picture,
                             FileFormat* format);

// Writes `picture` in `format` to `path` through a temporary file in the same
// folder that is renamed over `path` only when everything was written: a
// failed or cancelled write leaves no file behind and an existing file as it
// was. A symbolic link at `path` is written through: its target is replaced
// so, the link kept. What CheckOutputFile refuses is refused. JPEG takes
// 8-bit gray and color: 16-bit samples are reduced to 8 bits, palette
// pictures expanded, and pictures with alpha refused. `notes`, when given,
// receives one line per such conversion.
Status WritePictureFile(const std::string& path, FileFormat format, const Picture& picture, const SaveOptions& options,
                        std::vector<std::string>* notes = nullptr);
// The same to an open descriptor (standard output), whole or not at all: the
// file is made in a temporary file (in $TMPDIR, else /tmp) and copied only
// once complete.
Status WritePictureStream(int fd, FileFormat format, const Picture& picture, const SaveOptions& options,
                          std::vector<std::string>* notes = nullptr);

// The file a write to `path` replaces: `path` itself, or the file its
// symbolic links finally name (written through; the links stay).
Status ResolveOutputPath(const std::string& path, std::string& target);
// Refuses an output a write would not replace as a file: a folder, a device
// or pipe, or an existing file whose permissions refuse writing (judged by
// its mode bits, also for a user the system lets write anyway) unless
// `replaceReadOnly`. Symbolic links are followed; a missing file is fine.
Status CheckOutputFile(const std::string& path, bool replaceReadOnly);

// ---- Bitmaps ------------------------------------------------------------------

struct BitmapDeleter {
    void operator()(BitmapDescriptor* bitmap) const;
};
// A bitmap record on the heap (its address never changes) released with
// FreeBitmap.
using BitmapPtr = std::unique_ptr<BitmapDescriptor, BitmapDeleter>;
// An empty record (structSize 168, no image).
BitmapPtr NewBitmapRecord();

// A new bitmap of the picture's kind: palette pictures become palette bitmaps
// (gray pictures under 8 bits too, with their gray ramp), gray 8 and 16 become
// order-2 gray, color becomes 24/32/48/64 bits in blue, green, red order; row
// 0 is the top row.
Status PictureToBitmap(const Picture& picture, BitmapPtr& bitmap);

// What the bitmap shows, as a picture: 8-bit gray through its palette levels,
// deep gray scaled from its significant bits (12 bits, lowBit/highBit) to 16,
// signed samples moved to the unsigned range, its own lookup table applied
// when FlagUseLookupTable is set, 5-5-5 color widened to 8 bits, and the rows
// put top first whatever the viewPerspective. Gray 32 is refused.
Status BitmapToPicture(const BitmapDescriptor& bitmap, Picture& picture);

// A bitmap loaded from a file, with what the file said about it. With
// LoadOptions::headerOnly the bitmap is a record without an image: the size,
// depth, order and palette size (colorCount) of the bitmap the file makes.
struct ImageFile {
    BitmapPtr bitmap;
    FileFormat format = FileFormat::Png;
    std::string fileKind;             // DescribePicture of the decoded file
    std::vector<uint8_t> iccProfile;  // carried to the output unchanged
    // Carried to the output as read, but for the orientation, which is 1
    // once the rows were turned upright.
    Metadata metadata;
    // The palette's transparency, carried while the bitmap stays a palette.
    std::vector<uint8_t> paletteAlpha;
    // The file was gray with alpha: written so again while every pixel stays gray.
    bool grayAlpha = false;
    int32_t page = 1;
    int32_t pageCount = 1;
    // The orientation the file's rows are stored in (1 to 8), and whether
    // the load turned them upright.
    int32_t orientation = 1;
    bool turned = false;
    // What the load left out or changed, one line each.
    std::vector<std::string> notes;
};

// Lines for `info` beyond size and kind: pages, orientation, transparency
// and metadata ("metadata: EXIF, 12 tags; XMP, 4 properties").
std::vector<std::string> DescribeImageFile(const ImageFile& image);

// Decodes as ReadPicture does, with the options it is handed.
using PictureReader = std::function<Status(const LoadOptions& options, Picture& picture, FileFormat* format)>;
// How the two loads below go: the rows go into the bitmap as `read` decodes
// them, a band at a time, so the decoded picture is never held whole beside
// it; with LoadOptions::headerOnly only the header is read.
Status LoadImage(const PictureReader& read, const LoadOptions& options, ImageFile& image);

Status LoadImageFile(const std::string& path, const LoadOptions& options, ImageFile& image);
// The same from a whole file's bytes in memory (see ReadPictureFromMemory).
Status LoadImageFromMemory(const uint8_t* data, size_t size, const LoadOptions& options, ImageFile& image);
// The same from everything an open descriptor (standard input) gives until
// its end; a signal interrupting the wait stops it when options.cancelled says so.
Status LoadImageStream(int fd, const LoadOptions& options, ImageFile& image);

// Turns a loaded bitmap stored in orientation 2 to 8 upright (mirrors and
// quarter turns, byte for byte at every stored depth; orientations 5 to 8
// swap width and height), sets the metadata's orientation tags to 1 and
// `turned`. Images in orientation 1, or without an image, are left as they
// are. On failure the image is unchanged.
Status TurnUpright(ImageFile& image);

// Saves what the bitmap shows in the format named by the path's extension,
// atomically (see WritePictureFile), with `iccProfile` embedded unchanged
// when not empty.
Status SaveImageFile(const std::string& path, const BitmapDescriptor& bitmap, const std::vector<uint8_t>& iccProfile,
                     const SaveOptions& options, std::vector<std::string>* notes = nullptr);
// The same with everything `source` carries: its profile, its metadata, the
// transparency of its palette and its gray with alpha.
Status SaveImageFileFrom(const std::string& path, const BitmapDescriptor& bitmap, const ImageFile& source,
                         const SaveOptions& options, std::vector<std::string>* notes = nullptr);
// The same in `format`, whatever the path's extension.
Status SaveImageFileAs(const std::string& path, FileFormat format, const BitmapDescriptor& bitmap,
                       const ImageFile& source, const SaveOptions& options, std::vector<std::string>* notes = nullptr);
// The same to an open descriptor (standard output), whole or not at all
// (see WritePictureStream).
Status SaveImageStreamFrom(int fd, FileFormat format, const BitmapDescriptor& bitmap, const ImageFile& source,
                           const SaveOptions& options, std::vector<std::string>* notes = nullptr);

}  // namespace pxio
