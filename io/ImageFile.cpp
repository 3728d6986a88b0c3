// Files as a whole: telling formats apart by their first bytes, fitting a
// picture to what the output format holds, and writing atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "io/Codecs.h"

namespace pxio {
namespace {

// Loads take a reader callback, which either fills in a header for a pixel-less record or streams
// decoded rows through a sink into a bitmap; what the header says beside the pixels is copied over
// once the pixels are in. Saves go the other way: bitmap to picture, picture fitted to the format,
// then a complete temporary file that is renamed over the target or copied to a descriptor. Status
// values carry each failure up to the caller, while things merely left out or changed are
// collected as notes. A row sink has to be started before rows are opened and finished after the
// last one, because the final band is still pending until then.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Reads errno at the moment it is called, so it belongs directly after the call whose failure it
// reports.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// ---- Loading into a bitmap -------------------------------------------------------

// The bitmap a picture of this kind becomes (its depth, order and palette),
// from PictureToBitmap itself on one pixel of the kind.
Status BitmapShape(const Picture& header, BitmapPtr& shape) {
    // A one-pixel sample keeps this cheap for a picture of whatever size, and using the real
    // conversion means the depth and order found here match what Flush later gets for each band.
    Picture pixel;
    if (Status status = AllocatePicture(pixel, 1, 1, header.kind, header.bitsPerSample); !status.ok()) return status;
    // The sample takes over the real palette so that the color count and entries of the resulting
    // bitmap are those of the file.
    if (header.kind == PictureKind::Palette) pixel.palette = header.palette;
    return PictureToBitmap(pixel, shape);
}

// The record of the bitmap a header makes, without an image.
Status HeaderRecord(const Picture& header, BitmapPtr& record) {
    // Depth, order and color count are taken from the one-pixel sample, while width and height
    // come from the header. A failed InitBitmap resets the record, so the caller gets no
    // half-filled one.
    BitmapPtr shape;
    if (Status status = BitmapShape(header, shape); !status.ok()) return status;
    record = NewBitmapRecord();
    if (!record) return Status::Error("out of memory");
    if (InitBitmap(record.get(), PX_BITMAP_RECORD_SIZE, header.width, header.height, shape->bitsPerPixel) !=
        StatusSuccess) {
        record.reset();
        return Status::Error("the library refused a bitmap of this size and kind");
    }
    record->order = shape->order;
    record->colorCount = shape->colorCount;
    return Status();
}

// About this many bytes of decoded rows are held before they go into the bitmap.
constexpr size_t kBandBytes = size_t{1} << 20;

// Rows into a bitmap as a reader decodes them: a band of consecutive rows
// at a time goes through PictureToBitmap (which knows what each picture kind
// becomes) and then, stored row by stored row, into the bitmap, so that the
// decoded picture is never held whole beside the bitmap.
class BitmapRows final : public RowSink {
  public:
    // Prepares the bitmap, the band and the row bookkeeping, and has to succeed before any row is
    // opened: Open and Finish both refuse while bitmap_ is null. The header must already hold its
    // final size, kind, sample width and palette, since all of them are fixed from here on.
    Status Start(const Picture& header) override {
        BitmapPtr shape;
        if (Status status = BitmapShape(header, shape); !status.ok()) return status;
        // Checked before AllocateBitmap, so that a header announcing an enormous picture is turned
        // down with a clear message and not by a failing allocation.
        if (Status status = CheckPictureMemory(static_cast<uint64_t>(header.width),
                                               static_cast<uint64_t>(header.height), shape->bitsPerPixel);
            !status.ok()) {
            return status;
        }
        bitmap_ = NewBitmapRecord();
        if (!bitmap_) return Status::Error("out of memory");
        const int32_t status =
            AllocateBitmap(bitmap_.get(), PX_BITMAP_RECORD_SIZE, 0, header.width, header.height, shape->bitsPerPixel,
                           shape->order, shape->palette, ViewTopLeft, nullptr, 0);
        if (status != StatusSuccess) {
            bitmap_.reset();
            return Status::Error(status == StatusNoMemory ? "out of memory for the bitmap"
                                                          : "the library refused a bitmap of this size and kind "
                                                            "(status " +
                                                                std::to_string(status) + ")");
        }
        // The band holds as many rows as fit in kBandBytes, but at least one and at most the whole
        // picture. With rows of 6000 bytes that is 1048576 / 6000 = 174 rows; a row longer than 1
        // MiB still gets a band of one. The inner max keeps a zero rowBytes from dividing by zero.
        capacity_ = static_cast<int32_t>(std::clamp<size_t>(kBandBytes / std::max<size_t>(header.rowBytes, 1), 1,
                                                            static_cast<size_t>(header.height)));
        if (Status band = AllocatePicture(band_, header.width, capacity_, header.kind, header.bitsPerSample);
            !band.ok()) {
            return band;
        }
        // Without the file's own palette the band would be converted with the entries
        // AllocatePicture made, and Flush would store pixels that do not match the bitmap's
        // palette.
        if (header.kind == PictureKind::Palette) band_.palette = header.palette;
        try {
            // No row counts as stored yet, so the first Open of each row hands out zeros and does
            // not read the bitmap back.
            stored_.assign(static_cast<size_t>(header.height), false);
            line_.resize(static_cast<size_t>(bitmap_->bytesPerLine));
        } catch (const std::bad_alloc&) {
            return Status::Error("out of memory");
        }
        return Status();
    }

    // Hands out the buffer for picture row y. The pointer leads into the band, whose memory is
    // used again after a flush, so a reader must finish writing one row before it opens another.
    Status Open(int32_t y, uint8_t*& row) override {
        if (!bitmap_ || y < 0 || y >= bitmap_->height)
            return Status::Error("row " + std::to_string(y) + " is outside the picture");
        // A row still waiting in the band is given back with its contents intact, so a reader can
        // open it again and add to it without a trip through the bitmap.
        if (count_ > 0 && y >= first_ && y < first_ + count_) {
            row = band_.Row(y - first_);
            return Status();
        }
        // The band holds consecutive rows only, so a jump or a full band empties it first. With a
        // capacity of 174 and rows 0 to 173 held, opening row 174 flushes them and starts a new
        // band at 174. A pass that visits rows 0, 8, 16 flushes a single row each time.
        if (count_ > 0 && (y != first_ + count_ || count_ == capacity_)) {
            if (Status flushed = Flush(); !flushed.ok()) return flushed;
        }
        if (count_ == 0) first_ = y;
        row = band_.Row(count_++);
        if (!stored_[static_cast<size_t>(y)]) {
            // The band's memory may still hold rows from before the last flush; zeroing keeps them
            // from showing through where a reader writes only some of the pixels.
            std::fill(row, row + band_.rowBytes, 0);
            return Status();
        }
        // A row stored before (an earlier pass of an interlaced file): the bitmap shows it as the picture held it,
        // gray with alpha as color with alpha.
        const bool grayAlpha = band_.kind == PictureKind::GrayAlpha;
        uint8_t* shown = row;
        if (grayAlpha) {
            // The bitmap shows such a row as four samples a pixel where the picture holds two, so
            // the read needs twice the row's bytes and a buffer of its own.
            shown_.resize(2 * band_.rowBytes);
            shown = shown_.data();
        }
        if (GetBitmapDisplayRow(bitmap_.get(), shown, y,
                                static_cast<uint32_t>(grayAlpha ? shown_.size() : band_.rowBytes), OrderRgb, nullptr,
                                nullptr, nullptr, nullptr) != StatusSuccess) {
            return Status::Error("could not read back row " + std::to_string(y) + " of the bitmap");
        }
        if (grayAlpha) {
            const size_t sampleBytes = static_cast<size_t>(band_.bitsPerSample / 8);
            // Takes the first sample as the gray and the fourth as the alpha, dropping the two
            // between. With 16-bit samples, pixel 1 starts at byte 8 of the shown row: its bytes
            // 8-9 go to 4-5 of the band row and its bytes 14-15 to 6-7.
            for (int32_t x = 0; x < band_.width; ++x) {
                const uint8_t* from = shown + static_cast<size_t>(x) * 4 * sampleBytes;
                uint8_t* to = row + static_cast<size_t>(x) * 2 * sampleBytes;
                std::copy(from, from + sampleBytes, to);
                std::copy(from + 3 * sampleBytes, from + 4 * sampleBytes, to + sampleBytes);
            }
        }
        return Status();
    }

    // Stores the last band and hands the bitmap over.
    Status Finish(BitmapPtr& bitmap) {
        // bitmap_ is null when Start was not called or failed early, and also after an earlier
        // Finish has moved the bitmap out.
        if (!bitmap_) return Status::Error("the file held no rows");
        if (count_ > 0) {
            if (Status flushed = Flush(); !flushed.ok()) return flushed;
        }
        bitmap = std::move(bitmap_);
        return Status();
    }

  private:
    Status Flush() {
        // The band is made to look as tall as the rows it holds, so that a part-filled one does
        // not convert leftover rows below them. The full height is put back before the status is
        // looked at, which leaves the band usable on both paths.
        band_.height = count_;
        BitmapPtr piece;
        Status status = PictureToBitmap(band_, piece);
        band_.height = capacity_;
        if (!status.ok()) return status;
        const auto bytes = static_cast<uint32_t>(line_.size());
        // Rows travel in stored form from the converted piece to the bitmap. One line buffer
        // serves both because they share width, depth and order. Band row r lands at picture row
        // first_ + r.
        for (int32_t r = 0; r < count_; ++r) {
            if (GetBitmapRow(piece.get(), line_.data(), r, bytes) != StatusSuccess ||
                PutBitmapRow(bitmap_.get(), line_.data(), first_ + r, bytes) != StatusSuccess) {
                return Status::Error("could not store row " + std::to_string(first_ + r) + " in the bitmap");
            }
            // From now on, opening this row again reads it back from the bitmap, which is how
            // later passes of an interlaced file build on earlier ones.
            stored_[static_cast<size_t>(first_ + r)] = true;
        }
        count_ = 0;
        return Status();
    }

    BitmapPtr bitmap_;
    Picture band_;  // rows first_ to first_ + count_ - 1, as the picture holds them
    // Rows the band has room for, set once in Start. Flush also uses it to restore the band's
    // height.
    int32_t capacity_ = 0;
    // The picture row held in band row 0; it has a meaning only while count_ is above 0.
    int32_t first_ = 0;
    // Rows handed out since the last flush. Zero means that nothing is pending and the next Open
    // may start the band at any row.
    int32_t count_ = 0;
    std::vector<bool> stored_;    // rows already in the bitmap
    std::vector<uint8_t> line_;   // one stored row on its way
    std::vector<uint8_t> shown_;  // a gray with alpha row as the bitmap shows it
};

// True when each entry's color is exactly the gray its index would mean as a sample, so the pixels
// can be relabeled as gray untouched. With 4 bits, top is 15 and entry 3 must be 3 * 255 / 15 =
// 51; with 2 bits the ramp is 0, 85, 170, 255. A palette with fewer entries than the depth allows
// passes if the ones it has match.
bool IsGrayRamp(const Picture& picture) {
    const uint32_t top = (1u << picture.bitsPerSample) - 1;
    for (uint32_t i = 0; i < picture.palette.size(); ++i) {
        const PxPaletteEntry& entry = picture.palette[i];
        const uint32_t level = i * 255 / top;
        if (entry.red != level || entry.green != level || entry.blue != level) return false;
    }
    return true;
}

// Weaker than IsGrayRamp: the entries have to be gray but may stand in any order, so the pixels
// still need to be looked up in the palette.
bool IsGrayPalette(const Picture& picture) {
    return std::all_of(picture.palette.begin(), picture.palette.end(), [](const PxPaletteEntry& entry) {
        return entry.red == entry.green && entry.green == entry.blue;
    });
}

// Reads pixel x of a row packed at 1, 2, 4 or 8 bits. For 2 bits and x = 5, there are 4 pixels a
// byte, so byte 1 is shifted right by 8 - 2 * (1 + 1) = 4 and masked with 3.
uint32_t IndexAt(const uint8_t* row, int32_t bits, int32_t x) {
    if (bits == 8) return row[x];
    const int32_t perByte = 8 / bits;
    const int32_t shift = 8 - bits * (x % perByte + 1);  // first pixel in the high bits
    return (row[x / perByte] >> shift) & ((1u << bits) - 1);
}

// Whether every pixel of an RGBA picture is gray (red, green and blue equal).
bool IsGrayWithAlpha(const Picture& picture) {
    // Whole bytes a sample, so this expects 8 or 16 bits. Comparing the bytes of samples is enough
    // to test 16-bit values for equality, whatever their byte order.
    const size_t sampleBytes = static_cast<size_t>(picture.bitsPerSample / 8);
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = picture.Row(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t* pixel = row + static_cast<size_t>(x) * 4 * sampleBytes;
            // Green and then blue are compared with red; alpha plays no part. The first colored
            // pixel ends the search.
            if (!std::equal(pixel, pixel + sampleBytes, pixel + sampleBytes) ||
                !std::equal(pixel, pixel + sampleBytes, pixel + 2 * sampleBytes)) {
                return false;
            }
        }
    }
    return true;
}

// An RGBA picture whose pixels are all gray as gray with alpha, in place.
void ToGrayAlpha(Picture& picture) {
    // Drops green and blue, so the caller must have checked with IsGrayWithAlpha that they equal
    // red. Offsets are computed from the old and new row lengths here, because the picture's own
    // rowBytes still describes the wide rows while the loop runs.
    const size_t sampleBytes = static_cast<size_t>(picture.bitsPerSample / 8);
    const size_t oldRowBytes = picture.rowBytes;
    const size_t newRowBytes = static_cast<size_t>(picture.width) * 2 * sampleBytes;
    // Rows are packed toward the front of the same buffer. For 3 pixels of 8 bits, a row shrinks
    // from 12 bytes to 6, so row 1 is read from byte 12 and written at byte 6. The very first
    // sample is copied onto itself, which is why memmove is used.
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* from = picture.pixels.data() + static_cast<size_t>(y) * oldRowBytes;
        uint8_t* to = picture.pixels.data() + static_cast<size_t>(y) * newRowBytes;
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t* pixel = from + static_cast<size_t>(x) * 4 * sampleBytes;
            // Moving forward is safe: the gray row is never ahead of the color row it comes from.
            std::memmove(to + static_cast<size_t>(x) * 2 * sampleBytes, pixel, sampleBytes);
            std::memmove(to + static_cast<size_t>(x) * 2 * sampleBytes + sampleBytes, pixel + 3 * sampleBytes,
                         sampleBytes);
        }
    }
    picture.kind = PictureKind::GrayAlpha;
    picture.rowBytes = newRowBytes;
    // Cuts off the tail only after all rows have moved; before that it still holds pixels to be
    // read.
    picture.pixels.resize(newRowBytes * static_cast<size_t>(picture.height));
}

// Palette or packed gray to 8-bit gray or color; 16-bit samples to 8 bits.
Status ToEightBit(const Picture& in, bool gray, Picture& out) {
    // A gray result wins over the input's kind, a palette becomes RGB otherwise, and other kinds
    // stay as they are. Passing gray for a palette is right only when its entries are gray, since
    // the red value alone is then taken.
    const PictureKind kind = gray ? PictureKind::Gray : in.kind == PictureKind::Palette ? PictureKind::Rgb : in.kind;
    if (Status status = AllocatePicture(out, in.width, in.height, kind, 8); !status.ok()) return status;
    out.iccProfile = in.iccProfile;
    const int32_t samples = in.SamplesPerPixel();
    for (int32_t y = 0; y < in.height; ++y) {
        const uint8_t* from = in.Row(y);
        uint8_t* to = out.Row(y);
        if (in.kind == PictureKind::Palette) {
            for (int32_t x = 0; x < in.width; ++x) {
                const PxPaletteEntry& entry = in.palette[IndexAt(from, in.bitsPerSample, x)];
                if (gray) {
                    to[x] = entry.red;
                } else {
                    to[3 * x] = entry.red;
                    to[3 * x + 1] = entry.green;
                    to[3 * x + 2] = entry.blue;
                }
            }
        } else if (in.bitsPerSample < 8) {
            // Scales a packed gray sample to the full range: 4-bit 7 becomes 7 * 255 / 15 = 119,
            // and the highest value becomes exactly 255.
            const uint32_t top = (1u << in.bitsPerSample) - 1;
            for (int32_t x = 0; x < in.width; ++x) {
                to[x] = static_cast<uint8_t>(IndexAt(from, in.bitsPerSample, x) * 255 / top);
            }
        } else {
            // Counts samples, not pixels, so that gray, color and alpha all go through the same
            // loop.
            const size_t count = static_cast<size_t>(in.width) * samples;
            // 16 to 8 bits, rounded: (v * 255 + 32767) / 65535.
            for (size_t i = 0; i < count; ++i) {
                // The rounding moves the step to the middle between two levels: 128 gives 65407 /
                // 65535 = 0, while 129 gives 65662 / 65535 = 1. The largest input gives exactly
                // 255, and the product stays well inside 32 bits.
                to[i] = static_cast<uint8_t>((LoadWord(from + 2 * i) * 255u + 32767) / 65535);
            }
        }
    }
    return Status();
}

// The picture as the format can hold it: `fitted` is filled when it has to
// change, and `use` points at what to write.
Status FitToFormat(const Picture& picture, FileFormat format, Picture& fitted, const Picture*& use,
                   std::vector<std::string>* notes) {
    // By default the caller's picture is written as it is, without a copy. `use` may end up
    // pointing at `fitted`, so `fitted` has to live as long as `use` is read.
    use = &picture;
    auto note = [&](const std::string& text) {
        if (notes != nullptr) notes->push_back(text);
    };
    const std::string space = IccColorSpace(picture.iccProfile);
    // A profile too short to name its color space also counts as a color profile here, so it keeps
    // a ramp palette from becoming gray; the check at the end then removes it.
    const bool colorProfile = !picture.iccProfile.empty() && space != "GRAY";
    const bool paletteAlpha =
        picture.kind == PictureKind::Palette &&
        std::any_of(picture.paletteAlpha.begin(), picture.paletteAlpha.end(), [](uint8_t a) { return a != 255; });
    // A palette that is exactly a gray ramp is written as gray, unless a color profile needs a color image
    // or its transparency a palette.
    if (picture.kind == PictureKind::Palette && IsGrayRamp(picture) && !colorProfile && !paletteAlpha) {
        // Relabeling is enough because each index of a ramp is already the gray sample; no pixel
        // changes.
        fitted = picture;
        fitted.kind = PictureKind::Gray;
        fitted.palette.clear();
        use = &fitted;
    }
    if (format == FileFormat::Jpeg) {
        // Bound to whatever `use` points at now, which is `fitted` if the ramp step above has run.
        const Picture& in = *use;
        if (in.kind == PictureKind::Rgba || in.kind == PictureKind::GrayAlpha) {
            return Status::Error("JPEG cannot hold transparency: save as .png or .tif to keep the alpha channel");
        }
        if (paletteAlpha) {
            return Status::Error(
                "JPEG cannot hold transparency: save as .png or .tif to keep the palette's transparent entries");
        }
        if (in.bitsPerSample != 8 || in.kind == PictureKind::Palette) {
            // A palette that reaches this point may still be all gray without being a ramp; it
            // becomes 8-bit gray, unless a color profile calls for a color image.
            const bool gray =
                in.kind == PictureKind::Gray || (in.kind == PictureKind::Palette && IsGrayPalette(in) && !colorProfile);
            if (in.bitsPerSample == 16) note("JPEG holds 8 bits per sample: the 16-bit samples were reduced to 8 bits");
            if (in.kind == PictureKind::Palette)
                note("JPEG has no palettes: the palette image was written as full color");
            // Converted into a picture of its own, because the input may be `fitted` itself and
            // would otherwise be overwritten while it is read.
            Picture eight;
            if (Status status = ToEightBit(in, gray, eight); !status.ok()) return status;
            fitted = std::move(eight);
            use = &fitted;
        }
    }
    // A profile has to describe the kind of image it travels with.
    const bool grayImage = use->kind == PictureKind::Gray || use->kind == PictureKind::GrayAlpha;
    // A palette image counts as color here. So a \"GRAY\" profile stays with a ramp palette that
    // was turned into gray but is dropped from one that stayed a palette, and a profile of another
    // space, such as CMYK, is dropped in both cases.
    if (!use->iccProfile.empty() && ((grayImage && space != "GRAY") || (!grayImage && space != "RGB "))) {
        // The caller's picture is const, so a copy is made before the profile is cleared, unless
        // `fitted` is in use already.
        if (use != &fitted) {
            fitted = *use;
            use = &fitted;
        }
        fitted.iccProfile.clear();
        note("the embedded color profile (" + (space.empty() ? std::string("unreadable") : space) +
             ") does not fit a " + (grayImage ? "gray" : "color") + " image and was left out");
    }
    return Status();
}

// The permissions a new file gets: those of the file it replaces, else the
// usual 0666 less the umask.
mode_t NewFileMode(const std::string& path) {
    // Only a regular file passes on its permissions. The mask to 07777 strips the file type bits
    // from the mode.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
    // Used when no Umask line can be read. The mask is taken from /proc because umask() can report
    // it only by setting a new one for the whole process, which other threads creating files would
    // notice.
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            // The value is printed in octal, hence base 8: a mask of 0022 gives new files 0644,
            // and 0077 gives 0600.
            mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

// A temporary file beside `path`, removed again unless kept.
class TemporaryFile {
  public:
    ~TemporaryFile() {
        // An empty name means that nothing was created or that the file has been renamed into
        // place, so an early return on an error path cleans up by itself.
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    // The file goes into the target's own folder, since rename() cannot cross file systems. For
    // /a/b.png the pattern is /a/.b.png.pxcolor-XXXXXX. mkstemp creates files for the owner alone,
    // so the permissions are set afterwards.
    Status Create(const std::string& path) {
        const size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string name =
            (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + base + ".pxcolor-XXXXXX";
        // mkstemp writes the chosen letters over the X's in place, so the string holds the real
        // name afterwards. It is stored in name_ only on success, which keeps the destructor from
        // unlinking a file that was not made.
        const int fd = ::mkstemp(name.data());
        if (fd < 0) return Status::Error(SystemError("cannot create a file in '" + folder + "'"));
        name_ = name;
        fd_ = fd;
        ::fchmod(fd, NewFileMode(path));
        return Status();
    }
    const std::string& name() const { return name_; }
    // Hands the open descriptor over (to a FILE*), or closes it.
    int TakeDescriptor() {
        // The caller owns the descriptor from here on; setting the field to -1 keeps
        // CloseDescriptor from closing it a second time.
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void CloseDescriptor() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    Status RenameTo(const std::string& path) {
        if (::rename(name_.c_str(), path.c_str()) != 0) return Status::Error(SystemError("cannot replace the file"));
        // The temporary name no longer exists after the rename, and clearing it stops the
        // destructor from unlinking it.
        name_.clear();
        return Status();
    }

  private:
    std::string name_;
    int fd_ = -1;
};

Status SyncFile(const std::string& name) {
    // For files written by name, where no descriptor is at hand: fsync works on the file, so one
    // opened afresh flushes what was written through another.
    const int fd = ::open(name.c_str(), O_RDONLY);
    if (fd < 0) return Status::Error(SystemError("cannot reopen the written file"));
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced ? Status() : Status::Error(SystemError("cannot write the file"));
}

Status WriteThroughStream(TemporaryFile& temporary, FileFormat format, const Picture& picture,
                          const SaveOptions& options, std::vector<std::string>* notes, bool sync) {
    // The stream takes over the descriptor, and FilePtr closes it on the error returns below.
    FilePtr file(::fdopen(temporary.TakeDescriptor(), "wb"));
    if (!file) return Status::Error(SystemError("cannot write the file"));
    Status status = format == FileFormat::Png ? WritePng(file.get(), picture, options, notes)
                                              : WriteJpeg(file.get(), picture, options);
    if (!status.ok()) return status;
    // The stream's buffer has to reach the kernel first, since fsync knows nothing of bytes still
    // held by stdio.
    if (std::fflush(file.get()) != 0 || (sync && ::fsync(::fileno(file.get())) != 0)) {
        return Status::Error(SystemError("cannot write the file"));
    }
    // Closed by hand because an error may show up only at this point, and the deleter would ignore
    // it. Releasing the pointer first prevents a second close.
    if (std::fclose(file.release()) != 0) return Status::Error(SystemError("cannot write the file"));
    return Status();
}

// The whole file into the temporary one: pixels, then metadata; `sync`
// makes it durable before it is renamed into place.
Status WriteTemporary(TemporaryFile& temporary, FileFormat format, const Picture& picture, const SaveOptions& options,
                      std::vector<std::string>* notes, bool sync) {
    Status status;
    if (format == FileFormat::Tiff) {
        // WriteTiff opens the file by its name, so the descriptor from mkstemp is not needed.
        temporary.CloseDescriptor();
        status = WriteTiff(temporary.name(), picture, options);
        if (status.ok() && sync) status = SyncFile(temporary.name());
    } else {
        status = WriteThroughStream(temporary, format, picture, options, notes, sync);
    }
    if (!status.ok()) return status;
    // Metadata is added to a finished file by name, so the pixels must be written and the stream
    // closed before this step. What cannot be stored ends up in the notes and does not fail the
    // save.
    if (!picture.metadata.empty()) {
        WriteMetadata(temporary.name(), picture.metadata, notes);
        if (format == FileFormat::Tiff && sync) status = SyncFile(temporary.name());
        if (!status.ok()) return status;
    }
    // The last chance to stop: the target or the output stream has not been touched yet, and the
    // temporary file is removed by its owner.
    if (Cancelled(options.cancelled)) return Status::Error("cancelled");
    return Status();
}

// Copies the file `name` to the descriptor, all of it.
Status CopyToDescriptor(const std::string& name, int fd) {
    const int in = ::open(name.c_str(), O_RDONLY);
    if (in < 0) return Status::Error(SystemError("cannot reopen the written file"));
    std::vector<char> buffer(size_t{1} << 16);
    Status status;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        // A read interrupted by a signal has moved no data and is simply tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            status = Status::Error(SystemError("cannot read back the written file"));
            break;
        }
        if (got == 0) break;
        // A pipe or socket may accept only part of the block, so the rest is offered again from
        // where the last write stopped.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(fd, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                status = Status::Error(SystemError("cannot write"));
                break;
            }
            done += put;
        }
        // The break above leaves only the inner loop; this one ends the copy after a failed write
        // and still reaches the close.
        if (!status.ok()) break;
    }
    ::close(in);
    return status;
}

}  // namespace

// Each signature is tested only if enough bytes are there, so a shorter head is allowed. For TIFF,
// II and MM give the byte order, and 42 or 43 stored in that order tells classic TIFF from
// BigTIFF. On a refusal `format` keeps its old value.
Status FormatFromHead(const unsigned char* head, size_t size, FileFormat* format) {
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::equal(kPng, kPng + 8, head)) {
        *format = FileFormat::Png;
    } else if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        *format = FileFormat::Jpeg;
    } else if (size >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                             (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
        *format = FileFormat::Tiff;
    } else {
        return Status::Error("not an image file that can be read (PNG, JPEG or TIFF)");
    }
    return Status();
}

Status ReadPicture(const std::string& path, const LoadOptions& options, Picture& picture, FileFormat* format) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return Status::Error(SystemError("cannot open"));
    struct stat info {};
    // Opening a folder for reading can succeed on Linux and fail only at the first read, so it is
    // recognized here for a clearer message.
    if (::fstat(::fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
        return Status::Error("is a folder, not an image file");
    }
    unsigned char head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    if (got == 0)
        return Status::Error(std::ferror(file.get()) ? SystemError("cannot read") : "empty file, not an image");
    // The head has been consumed, and the PNG and JPEG readers expect the file at its start.
    std::rewind(file.get());
    FileFormat found;
    if (Status status = FormatFromHead(head, got, &found); !status.ok()) return status;
    if (format != nullptr) *format = found;
    // Page 0 (none asked for) and page 1 pass for every format; higher numbers are left to the
    // TIFF reader.
    if (options.page > 1 && found != FileFormat::Tiff) {
        return Status::Error("there is no page " + std::to_string(options.page) + ": a " + FormatName(found) +
                             " file has one page");
    }
    Status status;
    switch (found) {
        case FileFormat::Png:
            status = ReadPng(file.get(), options, picture);
            break;
        case FileFormat::Jpeg:
            status = ReadJpeg(file.get(), options, picture);
            break;
        case FileFormat::Tiff:
            // The TIFF reader opens the path itself, so this handle is let go first.
            file.reset();
            status = ReadTiff(path, options, picture);
            break;
    }
    // Runs once the pixels are in, and its trouble becomes a note in the picture, so the status
    // returned remains that of the pixels.
    if (status.ok() && !options.skipMetadata) ReadMetadata(path, picture);
    return status;
}

Status ResolveOutputPath(const std::string& path, std::string& target) {
    std::string at = path;
    // As many links as the system itself follows.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        // A path that does not exist ends the search just like an ordinary file. A link to a
        // missing file therefore resolves to that missing name, where the file will be created.
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = at;
            return Status();
        }
        // The size of a link is the length of its text, but some file systems, /proc among them,
        // report 0, so 255 is assumed then. The extra byte makes a cut-off visible: a result that
        // fills the whole buffer may be incomplete.
        std::vector<char> link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t length = ::readlink(at.c_str(), link.data(), link.size());
        if (length < 0) return Status::Error(SystemError("cannot read the symbolic link"));
        if (static_cast<size_t>(length) == link.size()) return Status::Error("the symbolic link changed while read");
        std::string next(link.data(), static_cast<size_t>(length));
        // A relative link counts from the folder the link is in.
        const size_t slash = at.find_last_of('/');
        // With /a/link pointing to b.png the next path is /a/b.png. A link named without a folder
        // needs no prefix, and an absolute target is taken as it stands.
        if (next.empty() || (next[0] != '/' && slash != std::string::npos)) next = at.substr(0, slash + 1) + next;
        at = next;
    }
    return Status::Error("too many levels of symbolic links");
}

Status CheckOutputFile(const std::string& path, bool replaceReadOnly) {
    std::string target;
    if (Status status = ResolveOutputPath(path, target); !status.ok()) return status;
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return Status();  // a new file
    if (S_ISDIR(info.st_mode)) return Status::Error("is a folder, not a file");
    // Renaming over a device or a pipe would replace it, not write to it.
    if (!S_ISREG(info.st_mode)) return Status::Error("is not a regular file");
    // Write permission as its mode bits say, even for a user whom the system lets write anyway.
    const bool writable = ::access(target.c_str(), W_OK) == 0 && (info.st_mode & 0222) != 0;
    // Renaming needs write permission on the folder, not on the file, so without this refusal a
    // read-only file would be replaced unnoticed.
    if (!writable && !replaceReadOnly) return Status::Error("is not writable");
    return Status();
}

Status WritePictureFile(const std::string& path, FileFormat format, const Picture& picture, const SaveOptions& options,
                        std::vector<std::string>* notes) {
    if (options.jpegQuality < 1 || options.jpegQuality > 100) return Status::Error("JPEG quality must be 1 to 100");
    // Through a symbolic link to its target: the link stays, the target is replaced.
    std::string target;
    if (Status status = ResolveOutputPath(path, target); !status.ok()) return status;
    // Done before any conversion or encoding, so an unusable target is reported without the work
    // of a save.
    if (Status status = CheckOutputFile(target, options.replaceReadOnly); !status.ok()) return status;
    Picture fitted;
    const Picture* use = nullptr;
    if (Status status = FitToFormat(picture, format, fitted, use, notes); !status.ok()) return status;
    // Declared outside the steps that can fail, so that each return below removes the file. Until
    // the rename, the old target stays complete.
    TemporaryFile temporary;
    if (Status status = temporary.Create(target); !status.ok()) return status;
    // Synced before the rename, so that after a crash the name should not lead to a file whose
    // contents had not reached the disk.
    if (Status status = WriteTemporary(temporary, format, *use, options, notes, true); !status.ok()) return status;
    return temporary.RenameTo(target);
}

Status WritePictureStream(int fd, FileFormat format, const Picture& picture, const SaveOptions& options,
                          std::vector<std::string>* notes) {
    if (options.jpegQuality < 1 || options.jpegQuality > 100) return Status::Error("JPEG quality must be 1 to 100");
    Picture fitted;
    const Picture* use = nullptr;
    if (Status status = FitToFormat(picture, format, fitted, use, notes); !status.ok()) return status;
    // Made whole in a temporary file first, so that a failure sends nothing.
    const char* folder = std::getenv("TMPDIR");
    TemporaryFile temporary;
    // Only the folder of this path matters; \"out\" merely becomes part of the temporary name. An
    // unset or empty TMPDIR means /tmp.
    if (Status status = temporary.Create(std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/out");
        !status.ok()) {
        return status;
    }
    // No sync, since the temporary file is deleted as soon as its bytes have been copied.
    if (Status status = WriteTemporary(temporary, format, *use, options, notes, false); !status.ok()) return status;
    return CopyToDescriptor(temporary.name(), fd);
}

Status SetPictureHeader(Picture& picture, int32_t width, int32_t height, PictureKind kind, int32_t bitsPerSample) {
    if (width <= 0 || height <= 0) return Status::Error("unsupported picture kind or size");
    // AllocatePicture checks the pair and makes the palette; its one pixel is let go.
    if (Status status = AllocatePicture(picture, 1, 1, kind, bitsPerSample); !status.ok()) return status;
    picture.width = width;
    picture.height = height;
    // Rows are rounded up to whole bytes: 3 pixels of 1 bit take (3 + 7) / 8 = 1 byte, and 5
    // pixels of 4 bits take (20 + 7) / 8 = 3. The product is formed in 64 bits because a wide
    // picture of four 16-bit samples would overflow 32.
    picture.rowBytes =
        static_cast<size_t>((static_cast<uint64_t>(width) * picture.SamplesPerPixel() * bitsPerSample + 7) / 8);
    // Empty pixels mark a picture that is a header only; PictureRows::Open refuses rows of such a
    // picture.
    picture.pixels.clear();
    picture.pixels.shrink_to_fit();
    return Status();
}

Status PictureRows::Start(const Picture& header) {
    // `header` may be the picture itself.
    const std::vector<PxPaletteEntry> palette = header.palette;
    // Copied before AllocatePicture rebuilds picture_, which would wipe these values if the header
    // is that same object.
    std::vector<uint8_t> paletteAlpha = header.paletteAlpha;
    std::vector<uint8_t> profile = header.iccProfile;
    const PictureKind kind = header.kind;
    if (Status status = CheckPictureMemory(static_cast<uint64_t>(header.width), static_cast<uint64_t>(header.height),
                                           header.SamplesPerPixel() * header.bitsPerSample);
        !status.ok()) {
        return status;
    }
    if (Status status = AllocatePicture(picture_, header.width, header.height, kind, header.bitsPerSample);
        !status.ok()) {
        return status;
    }
    // Copies no more entries than both palettes have: surplus ones are dropped, and a short
    // palette leaves the remaining entries as allocated.
    if (kind == PictureKind::Palette)
        std::copy_n(palette.begin(), std::min(palette.size(), picture_.palette.size()), picture_.palette.begin());
    picture_.paletteAlpha = std::move(paletteAlpha);
    picture_.iccProfile = std::move(profile);
    return Status();
}

Status PictureRows::Open(int32_t y, uint8_t*& row) {
    // Rows may be opened in any order and more than once, because the whole picture is held and
    // the pointer leads straight into it.
    if (y < 0 || y >= picture_.height || picture_.pixels.empty()) {
        return Status::Error("row " + std::to_string(y) + " is outside the picture");
    }
    row = picture_.Row(y);
    return Status();
}

// What the header says beside the pixels, into the image.
void TakeHeader(const Picture& header, const LoadOptions& options, ImageFile& image) {
    image.fileKind = DescribePicture(header);
    image.iccProfile = header.iccProfile;
    image.metadata = header.metadata;
    // Transparency entries mean something only beside a palette, so other kinds get an empty list,
    // which SourcePicture and DescribeImageFile take as none.
    image.paletteAlpha = header.kind == PictureKind::Palette ? header.paletteAlpha : std::vector<uint8_t>();
    image.grayAlpha = header.kind == PictureKind::GrayAlpha;
    image.page = header.page;
    image.pageCount = header.pageCount;
    // EXIF defines orientations 1 to 8; anything else, including 0 for no tag, is treated as
    // upright. The metadata keeps the value that was read.
    image.orientation =
        header.metadata.orientation >= 1 && header.metadata.orientation <= 8 ? header.metadata.orientation : 1;
    image.notes = header.notes;
    // Said only when the caller named no page, since one who asked for page 1 knows what was read.
    if (options.page == 0 && header.pageCount > 1) {
        image.notes.push_back("the file has " + std::to_string(header.pageCount) +
                              " pages: page 1 was read (--page N reads another)");
    }
}

Status LoadImage(const PictureReader& read, const LoadOptions& options, ImageFile& image) {
    // The reader runs without a row sink here, and the image gets a record with size and format
    // but no pixels.
    if (options.headerOnly) {
        Picture header;
        if (Status status = read(options, header, &image.format); !status.ok()) return status;
        if (Status status = HeaderRecord(header, image.bitmap); !status.ok()) return status;
        TakeHeader(header, options, image);
        return Status();
    }
    // The sink must outlive the read, as the options hold a plain pointer to it. The reader calls
    // Start and Open on it while it decodes.
    BitmapRows rows;
    LoadOptions streamed = options;
    streamed.rows = &rows;
    Picture header;
    if (Status status = read(streamed, header, &image.format); !status.ok()) return status;
    // Stores the rows still waiting in the band; without it the bottom of the picture would be
    // missing. The image gets its bitmap only here, so a failed read leaves image.bitmap as it
    // was.
    if (Status status = rows.Finish(image.bitmap); !status.ok()) return status;
    TakeHeader(header, options, image);
    return Status();
}

Status LoadImageFile(const std::string& path, const LoadOptions& options, ImageFile& image) {
    return LoadImage([&](const LoadOptions& read, Picture& picture,
                         FileFormat* format) { return ReadPicture(path, read, picture, format); },
                     options, image);
}

Status SaveImageFile(const std::string& path, const BitmapDescriptor& bitmap, const std::vector<uint8_t>& iccProfile,
                     const SaveOptions& options, std::vector<std::string>* notes) {
    // A source with nothing but the profile set, so no metadata or transparency from a file goes
    // along.
    ImageFile source;
    source.iccProfile = iccProfile;
    return SaveImageFileFrom(path, bitmap, source, options, notes);
}

namespace {

// What the bitmap shows, with everything `source` carries.
Status SourcePicture(const BitmapDescriptor& bitmap, const ImageFile& source, Picture& picture,
                     std::vector<std::string>* notes) {
    if (Status status = BitmapToPicture(bitmap, picture); !status.ok()) return status;
    picture.iccProfile = source.iccProfile;
    picture.metadata = source.metadata;
    // A bitmap holds gray with alpha as color with alpha, so the smaller form is restored on the
    // way out. The pixels are checked again because an operation may have added color since
    // loading; then the picture stays RGBA.
    if (source.grayAlpha && picture.kind == PictureKind::Rgba && IsGrayWithAlpha(picture)) {
        ToGrayAlpha(picture);
    }
    if (!source.paletteAlpha.empty()) {
        if (picture.kind == PictureKind::Palette) {
            picture.paletteAlpha = source.paletteAlpha;
            // The list must match the palette entry for entry: missing ones become 255, opaque,
            // and surplus ones are cut off.
            picture.paletteAlpha.resize(picture.palette.size(), 255);
        } else if (notes != nullptr) {
            notes->push_back("the palette's transparency was left out: the picture is no longer a palette");
        }
    }
    return Status();
}

}  // namespace

Status SaveImageFileFrom(const std::string& path, const BitmapDescriptor& bitmap, const ImageFile& source,
                         const SaveOptions& options, std::vector<std::string>* notes) {
    FileFormat format;
    // The format comes from the file name here; SaveImageFileAs takes it from the caller and does
    // not look at the name's ending.
    if (!FormatFromPath(path, &format)) {
        return Status::Error("unknown output format: name the file .png, .jpg, .jpeg, .tif or .tiff");
    }
    return SaveImageFileAs(path, format, bitmap, source, options, notes);
}

Status SaveImageFileAs(const std::string& path, FileFormat format, const BitmapDescriptor& bitmap,
                       const ImageFile& source, const SaveOptions& options, std::vector<std::string>* notes) {
    Picture picture;
    if (Status status = SourcePicture(bitmap, source, picture, notes); !status.ok()) return status;
    return WritePictureFile(path, format, picture, options, notes);
}

Status SaveImageStreamFrom(int fd, FileFormat format, const BitmapDescriptor& bitmap, const ImageFile& source,
                           const SaveOptions& options, std::vector<std::string>* notes) {
    Picture picture;
    if (Status status = SourcePicture(bitmap, source, picture, notes); !status.ok()) return status;
    return WritePictureStream(fd, format, picture, options, notes);
}

Status LoadImageStream(int fd, const LoadOptions& options, ImageFile& image) {
    std::vector<uint8_t> bytes;
    size_t size = 0;
    for (;;) {
        // `size` counts the bytes received, while the vector's own size is the room available. At
        // least 64 KiB is kept free for each read; the buffer starts at 1 MiB and doubles, so long
        // input does not cause a copy at each step.
        if (bytes.size() - size < (size_t{1} << 16)) bytes.resize(std::max(bytes.size() * 2, size_t{1} << 20));
        const ssize_t got = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (got < 0 && errno == EINTR) {
            // A signal that interrupts a waiting read gives the cancel callback its turn;
            // otherwise the read is repeated.
            if (Cancelled(options.cancelled)) return Status::Error("cancelled");
            continue;
        }
        if (got < 0) return Status::Error(SystemError("cannot read"));
        if (got == 0) break;
        size += static_cast<size_t>(got);
    }
    // Passes the number of bytes received, not the larger buffer size. Empty input goes on as a
    // null pointer with size 0.
    return LoadImageFromMemory(size > 0 ? bytes.data() : nullptr, size, options, image);
}

std::vector<std::string> DescribeImageFile(const ImageFile& image) {
    std::vector<std::string> lines;
    if (image.pageCount > 1) {
        lines.push_back("pages:    " + std::to_string(image.pageCount) + " (page " + std::to_string(image.page) +
                        " read)");
    }
    if (!image.paletteAlpha.empty()) {
        const auto clear =
            std::count_if(image.paletteAlpha.begin(), image.paletteAlpha.end(), [](uint8_t a) { return a != 255; });
        lines.push_back("alpha:    palette transparency, " + std::to_string(clear) + " of " +
                        std::to_string(image.paletteAlpha.size()) + " entries not opaque");
    } else if (image.grayAlpha) {
        lines.push_back("alpha:    gray with alpha (held as color with alpha in the bitmap)");
    }
    const Metadata& m = image.metadata;
    std::string meta;
    // Joins the parts that are present with semicolons and picks singular or plural by the count,
    // for example \"EXIF, 12 tags; XMP, 1 property\".
    auto add = [&](const char* name, bool present, int32_t count, const char* one, const char* many) {
        if (!present) return;
        meta += (meta.empty() ? "" : "; ") + std::string(name) + ", " + std::to_string(count) + " " +
                (count == 1 ? one : many);
    };
    add("EXIF", !m.exif.empty(), m.exifTags, "tag", "tags");
    add("XMP", !m.xmp.empty(), m.xmpProperties, "property", "properties");
    add("IPTC", !m.iptc.empty(), m.iptcDatasets, "dataset", "datasets");
    lines.push_back("metadata: " + (meta.empty() ? std::string("none") : meta));
    // Whether a tag exists is judged by the metadata, where 0 means none, but the number printed
    // is the checked one in the image. A tag of 9 is thus shown as 1, upright.
    if (m.orientation != 0) {
        // The empty first entry lets the orientation, 1 to 8, serve directly as the index.
        static const char* const kOrientations[] = {"",
                                                    "upright",
                                                    "mirrored left to right",
                                                    "turned half a turn",
                                                    "mirrored top to bottom",
                                                    "mirrored along the main diagonal",
                                                    "turned a quarter turn clockwise to show",
                                                    "mirrored along the other diagonal",
                                                    "turned a quarter turn counterclockwise to show"};
        std::string text = "orientation: " + std::to_string(image.orientation);
        if (image.orientation >= 1 && image.orientation <= 8)
            text += std::string(" (") + kOrientations[image.orientation] + ")";
        if (image.turned) text += ", turned upright on load";
        lines.push_back(text);
    }
    return lines;
}

}  // namespace pxio
