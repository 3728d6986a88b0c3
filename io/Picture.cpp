// Pictures and their mapping onto bitmaps: which bitmap kind a file kind
// becomes, and what a bitmap shows when it is written out.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#include "io/Codecs.h"

namespace pxio {
namespace {

constexpr uint32_t kRecordSize = PX_BITMAP_RECORD_SIZE;

// Depths at which one gray sample or palette index fits in a single byte. 16-bit gray is let
// through separately by AllocatePicture.
bool IsPackedDepth(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8; }

// Makes an empty bitmap of the picture's size, rows from the top left. On success `bitmap` holds
// the new record; on failure it is null, whatever it held before.
Status AllocateBitmapFor(const Picture& picture, int32_t bitsPerPixel, uint32_t order, const PxPaletteEntry* palette,
                         BitmapPtr& bitmap) {
    bitmap = NewBitmapRecord();
    if (!bitmap) return Status::Error("out of memory");
    const int32_t status = AllocateBitmap(bitmap.get(), kRecordSize, 0, picture.width, picture.height, bitsPerPixel,
                                          order, palette, ViewTopLeft, nullptr, 0);
    if (status != StatusSuccess) {
        // Drops the record, so that the caller is not left holding one without pixels.
        bitmap.reset();
        return Status::Error(status == StatusNoMemory ? "out of memory for the bitmap"
                                                      : "the library refused a bitmap of this size and kind (status " +
                                                            std::to_string(status) + ")");
    }
    return Status();
}

// Turns the library's negative return into a Status that names the row. byteCount is the length of
// the row passed in, without any padding.
Status PutRow(BitmapDescriptor* bitmap, const uint8_t* row, int32_t y, size_t byteCount) {
    if (PutBitmapRow(bitmap, row, y, static_cast<uint32_t>(byteCount)) < 0) {
        return Status::Error("could not store row " + std::to_string(y) + " in the bitmap");
    }
    return Status();
}

// A color row with red and blue traded (green and alpha stay), from `in`
// to `out`: one loop a layout, so that each is a plain byte shuffle.
void SwapRedBlue(const uint8_t* in, uint8_t* out, int32_t width, int32_t samples, int32_t bits) {
    // `in` and `out` must be separate buffers: the first byte written to a pixel of `out` would
    // otherwise destroy the red that is read last.
    const auto count = static_cast<size_t>(width);
    if (bits == 8 && samples == 3) {
        for (size_t x = 0; x < count; ++x) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    } else if (bits == 8) {
        // PictureToBitmap passes only 3 or 4 samples, so this branch has four bytes a pixel, with
        // alpha last.
        for (size_t x = 0; x < count; ++x) {
            out[4 * x] = in[4 * x + 2];
            out[4 * x + 1] = in[4 * x + 1];
            out[4 * x + 2] = in[4 * x];
            out[4 * x + 3] = in[4 * x + 3];
        }
    } else {
        // Two bytes a sample: 6 bytes a pixel for RGB, 8 with alpha. Samples move as byte pairs,
        // so their byte order does not matter here.
        const auto pixel = static_cast<size_t>(samples) * 2;
        for (size_t at = 0; at < count * pixel; at += pixel) {
            std::memcpy(out + at, in + at + 4, 2);
            std::memcpy(out + at + 2, in + at + 2, 2);
            std::memcpy(out + at + 4, in + at, 2);
            if (samples == 4) std::memcpy(out + at + 6, in + at + 6, 2);
        }
    }
}

// The picture kind each form of display row is saved as. The library hands
// out the rows already as pictures hold them (indices, or samples red first).
struct SavedKind {
    // True when the row holds palette indices. BitmapToPicture compares it with whether the
    // library reported a palette, because one sample a pixel can mean either an index or a gray
    // level.
    bool indices;
    int32_t samplesPerPixel;
    PictureKind kind;
};
// Gray with alpha has no entry: PictureToBitmap widens it to four samples, so such a picture comes
// back as RGBA. A row of two samples finds no match and is refused.
constexpr SavedKind kSavedKinds[] = {
    {true, 1, PictureKind::Palette},
    {false, 1, PictureKind::Gray},
    {false, 3, PictureKind::Rgb},
    {false, 4, PictureKind::Rgba},
};

// One line for a bitmap the library will not show.
Status DisplayRowRefusal(const BitmapDescriptor& bitmap, int32_t status) {
    switch (status) {
        case StatusInvalidStructSize:
            return Status::Error("not a bitmap record");
        case StatusGray32NotSupported:
            return Status::Error("32-bit gray bitmaps cannot be saved");
        default:
            return Status::Error("the library cannot show this bitmap of " + std::to_string(bitmap.bitsPerPixel) +
                                 " bits per pixel, order " + std::to_string(bitmap.order) +
                                 " (no image, short rows, no palette or bad significant bits; status " +
                                 std::to_string(status) + ")");
    }
}

}  // namespace

// ---- Formats and records ------------------------------------------------------

const char* FormatName(FileFormat format) {
    switch (format) {
        case FileFormat::Png:
            return "PNG";
        case FileFormat::Jpeg:
            return "JPEG";
        case FileFormat::Tiff:
            return "TIFF";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// Goes by the extension alone and never opens the file. `*format` is written only when the result
// is true.
bool FormatFromPath(const std::string& path, FileFormat* format) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory name: in "out.d/scan" the dot is at 3 and
    // the slash at 5, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string extension = path.substr(dot + 1);
    // Lowers only A to Z, so the result does not depend on the locale, and "scan.TIFF" is taken as
    // TIFF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (extension == "png") {
        *format = FileFormat::Png;
    } else if (extension == "jpg" || extension == "jpeg") {
        *format = FileFormat::Jpeg;
    } else if (extension == "tif" || extension == "tiff") {
        *format = FileFormat::Tiff;
    } else {
        return false;
    }
    return true;
}

Status SetCompression(const std::string& compression, const std::string& subsampling, FileFormat format,
                      SaveOptions& options) {
    // Both texts are optional, and an empty one leaves its option as it was. The subsampling is
    // stored before the compression is looked at, so an error return can still have changed
    // `options`.
    if (!subsampling.empty()) {
        if (format != FileFormat::Jpeg) return Status::Error("--subsampling applies to JPEG output only");
        if (subsampling == "444") {
            options.jpegSubsampling = JpegSubsampling::S444;
        } else if (subsampling == "422") {
            options.jpegSubsampling = JpegSubsampling::S422;
        } else if (subsampling == "420") {
            options.jpegSubsampling = JpegSubsampling::S420;
        } else {
            return Status::Error("--subsampling must be 444, 422 or 420");
        }
    }
    if (compression.empty()) return Status();
    switch (format) {
        case FileFormat::Png:
            // Exactly one digit is accepted, which lets the level be computed as the distance from
            // '0'; "10" and "-1" fail on their length.
            if (compression.size() != 1 || compression[0] < '0' || compression[0] > '9') {
                return Status::Error("--compression for PNG output must be a zlib level, 0 (none) to 9 (smallest)");
            }
            options.pngCompression = compression[0] - '0';
            return Status();
        case FileFormat::Tiff: {
            static constexpr std::pair<const char*, TiffCompression> kNames[] = {
                {"none", TiffCompression::None},
                {"packbits", TiffCompression::PackBits},
                {"lzw", TiffCompression::Lzw},
                {"deflate", TiffCompression::Deflate}};
            // Names must match exactly, in lower case.
            for (const auto& [name, value] : kNames) {
                if (compression == name) {
                    options.tiffCompression = value;
                    return Status();
                }
            }
            return Status::Error("--compression for TIFF output must be none, packbits, lzw or deflate");
        }
        // Leaves the switch for the refusal below, since compression text given for JPEG is an
        // error whatever it says.
        case FileFormat::Jpeg:
            break;
    }
    return Status::Error("--compression applies to PNG and TIFF output; JPEG takes --quality");
}

// How many workers RunStripJobs uses for `count` jobs, the calling thread included. DeflateBatch
// sizes its buffers for each worker with the same call, so the two must agree.
int32_t StripWorkers(int32_t count) {
    int32_t threads = GetThreadCount();
    // hardware_concurrency may return 0 when the number is unknown, which then counts as one
    // thread.
    if (threads <= 0) threads = static_cast<int32_t>(std::max(std::thread::hardware_concurrency(), 1u));
    // Never more workers than jobs: 8 threads and 3 jobs give 3. The inner max keeps the upper
    // bound at 1 or more, so a count of 0 still gives one worker.
    return std::clamp(threads, 1, std::max(count, 1));
}

// Runs job(index, worker) for the indices from 0 up to count, each handed out at most once, and
// returns when all workers have ended. Jobs overlap and finish in any order, so each must write
// only to places of its own index or its own worker number. A failure or a cancel stops further
// jobs from starting, but those under way run to their end.
JobsEnd RunStripJobs(int32_t count, const std::function<bool(int32_t index, int32_t worker)>& job,
                     const std::function<bool()>& cancelled) {
    std::atomic<int32_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> interrupted{false};
    auto work = [&](int32_t worker) {
        try {
            // The shared counter hands out the work: each fetch takes the next index, so a worker
            // with quick jobs simply takes more of them.
            for (int32_t index = next++; index < count && !stop; index = next++) {
                // Worker 0 is the calling thread, so the callback is never called from a helper
                // and need not be thread-safe. It is asked before each job that worker 0 takes.
                if (worker == 0 && Cancelled(cancelled)) {
                    interrupted = true;
                    stop = true;
                } else if (!job(index, worker)) {
                    failed = true;
                    stop = true;
                }
            }
        } catch (const std::bad_alloc&) {
            // An exception that left a helper's function would end the program, so running out of
            // memory is passed on through the flags instead.
            failed = true;
            stop = true;
        }
    };
    const int32_t threads = StripWorkers(count);
    std::vector<std::thread> helpers;
    for (int32_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work, i);
        } catch (const std::exception&) {
            break;  // fewer helpers: the same jobs, later
        }
    }
    // The caller works too, so the jobs get done even if no helper could be started.
    work(0);
    // Helpers use this function's locals by reference, so all must have ended before it returns;
    // the flags are also final only after this.
    for (std::thread& helper : helpers) helper.join();
    // A failure outranks a cancel when both happened in different workers.
    return failed ? JobsEnd::Failed : interrupted ? JobsEnd::Cancelled : JobsEnd::Done;
}

// FreeBitmap needs the record, so it runs first; the record itself came from `new` in
// NewBitmapRecord and is deleted after it.
void BitmapDeleter::operator()(BitmapDescriptor* bitmap) const {
    FreeBitmap(bitmap);
    delete bitmap;
}

// Returns null when out of memory instead of throwing, so callers must test the result. The record
// is initialised with no size yet; AllocateBitmap gives it one.
BitmapPtr NewBitmapRecord() {
    BitmapPtr bitmap(new (std::nothrow) BitmapDescriptor{});
    if (bitmap) InitBitmap(bitmap.get(), kRecordSize, 0, 0, 0);
    return bitmap;
}

// Meant to run on the sizes a file header declares, before memory for the pixels is taken. A
// picture of exactly maxPixels passes.
Status CheckPixelLimit(uint64_t width, uint64_t height, const LoadOptions& options) {
    if (width == 0 || height == 0) return Status::Error("the image has no pixels (corrupt header)");
    const uint64_t limit = std::numeric_limits<int32_t>::max();
    // The sides are tested first: once both are at most 2^31 - 1, their product stays below 2^62
    // and cannot wrap past the limit. It also makes the later casts of width and height to int32_t
    // lossless.
    if (width > limit || height > limit || width * height > options.maxPixels) {
        return Status::Error("the image is " + std::to_string(width) + " x " + std::to_string(height) + " = " +
                             std::to_string(width * height) + " pixels, over the limit of " +
                             std::to_string(options.maxPixels) + " pixels (raise it with --max-pixels)");
    }
    return Status();
}

Status CheckPictureMemory(uint64_t width, uint64_t height, int32_t bitsPerPixel) {
    // Rows are counted as padded to 4 bytes: 10 pixels of 24 bits are 240 bits, which round up to
    // 8 words, or 32 bytes.
    const uint64_t rowBytes = (width * static_cast<uint64_t>(bitsPerPixel) + 31) / 32 * 4;
    const uint64_t bytes = rowBytes * height;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // When the system does not tell its memory size, the check is skipped and the picture passes.
    if (pages <= 0 || pageSize <= 0) return Status();
    // This is all the physical memory, not what is free, so a picture that passes can still fail
    // to be allocated.
    const uint64_t memory = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    if (bytes <= memory) return Status();
    constexpr uint64_t kMegabyte = 1 << 20;
    return Status::Error("the " + std::to_string(width) + " x " + std::to_string(height) + " picture needs " +
                         std::to_string(bytes / kMegabyte) + " MB for its pixels, more than the " +
                         std::to_string(memory / kMegabyte) + " MB of memory of this machine");
}

std::string IccColorSpace(const std::vector<uint8_t>& profile) {
    // An ICC header is 128 bytes long; anything shorter yields an empty string.
    if (profile.size() < 128) return std::string();
    // The color space signature is the four characters at offset 16, padded with spaces, so an RGB
    // profile gives "RGB " with its trailing space.
    return std::string(reinterpret_cast<const char*>(profile.data()) + 16, 4);
}

// ---- Pictures -----------------------------------------------------------------

int32_t Picture::SamplesPerPixel() const {
    // A palette picture counts as one sample, the index; its colors and alpha are kept beside the
    // pixels.
    switch (kind) {
        case PictureKind::Palette:
        case PictureKind::Gray:
            return 1;
        case PictureKind::Rgb:
            return 3;
        case PictureKind::Rgba:
            return 4;
        case PictureKind::GrayAlpha:
            return 2;
    }
    return 1;
}

// Gives the picture its size, kind, zeroed pixels and a palette if the kind needs one. The profile
// and notes are not touched, so a reused picture keeps them.
Status AllocatePicture(Picture& picture, int32_t width, int32_t height, PictureKind kind, int32_t bitsPerSample) {
    // Palette takes 1, 2, 4 or 8 bits, gray those and 16, and the kinds with several samples only
    // 8 or 16.
    const bool valid = kind == PictureKind::Palette ? IsPackedDepth(bitsPerSample)
                       : kind == PictureKind::Gray  ? IsPackedDepth(bitsPerSample) || bitsPerSample == 16
                                                    : bitsPerSample == 8 || bitsPerSample == 16;
    // Refuses before any field is changed, so the picture is still as it was.
    if (!valid || width <= 0 || height <= 0) return Status::Error("unsupported picture kind or size");
    picture.width = width;
    picture.height = height;
    picture.kind = kind;
    picture.bitsPerSample = bitsPerSample;
    picture.paletteAlpha.clear();
    // Computed in 64 bits, and after `kind` is set, because SamplesPerPixel reads it. Rows end on
    // a byte with no further padding: 3 RGB pixels of 16 bits are 144 bits, or 18 bytes, and 10
    // gray pixels of 1 bit take 2 bytes.
    const uint64_t rowBits = static_cast<uint64_t>(width) * picture.SamplesPerPixel() * bitsPerSample;
    picture.rowBytes = static_cast<size_t>((rowBits + 7) / 8);
    try {
        // Zeroed pixels also clear what a reused picture held. A palette gets 2^bitsPerSample
        // entries, so no index a pixel can hold lies past its end.
        picture.pixels.assign(picture.rowBytes * static_cast<size_t>(height), 0);
        picture.palette.clear();
        if (kind == PictureKind::Palette)
            picture.palette.assign(size_t{1} << bitsPerSample, PxPaletteEntry{0, 0, 0, 0});
    } catch (const std::bad_alloc&) {
        // Clearing alone keeps the capacity, so shrinking follows to give the memory back. The
        // size fields keep the new values, and the picture must not be read after this error.
        picture.pixels.clear();
        picture.pixels.shrink_to_fit();
        return Status::Error("out of memory for a " + std::to_string(width) + " x " + std::to_string(height) +
                             " image");
    }
    return Status();
}

// Makes texts such as "palette, 1 bit, with transparency". A palette counts as transparent as soon
// as it has an alpha list, whatever values that holds.
std::string DescribePicture(const Picture& picture) {
    const std::string bits = std::to_string(picture.bitsPerSample);
    switch (picture.kind) {
        case PictureKind::Palette:
            return "palette, " + bits + (picture.bitsPerSample == 1 ? " bit" : " bits") +
                   (picture.paletteAlpha.empty() ? "" : ", with transparency");
        case PictureKind::Gray:
            return "gray, " + bits + (picture.bitsPerSample == 1 ? " bit" : " bits");
        case PictureKind::Rgb:
            return "RGB, " + bits + " bits per sample";
        case PictureKind::Rgba:
            return "RGB with alpha, " + bits + " bits per sample";
        case PictureKind::GrayAlpha:
            return "gray with alpha, " + bits + " bits per sample";
    }
    return "?";
}

// ---- Picture to bitmap --------------------------------------------------------

Status PictureToBitmap(const Picture& picture, BitmapPtr& bitmap) {
    // Allocates the bitmap first, then stores the rows from the top down. When a row fails,
    // `bitmap` stays allocated with the rows so far, so callers must go by the status and not by
    // the pointer. The alpha of palette entries is not carried over.
    const int32_t bits = picture.bitsPerSample;
    Status status;
    std::vector<uint8_t> row;
    switch (picture.kind) {
        case PictureKind::Palette:
        case PictureKind::Gray:
            if (picture.kind == PictureKind::Palette) {
                std::vector<PxPaletteEntry> palette = picture.palette;
                // AllocateBitmap is given a pointer without a count, so the copy is brought to the
                // full 2^bits entries, 16 for 4 bits, with black for the missing ones.
                palette.resize(size_t{1} << bits, PxPaletteEntry{0, 0, 0, 0});
                status = AllocateBitmapFor(picture, bits, OrderBgr, palette.data(), bitmap);
            } else if (bits < 8) {
                // Gray under 8 bits has no bitmap kind of its own: a palette bitmap with the library's
                // gray ramp shows the same levels.
                status = AllocateBitmapFor(picture, bits, OrderBgr, nullptr, bitmap);
            } else {
                // 8 and 16 bits have a gray order of their own and need no palette.
                status = AllocateBitmapFor(picture, bits, OrderGray, nullptr, bitmap);
            }
            if (!status.ok()) return status;
            for (int32_t y = 0; y < picture.height && status.ok(); ++y) {
                // Indices and gray samples go in as they are; only color rows need rearranging.
                status = PutRow(bitmap.get(), picture.Row(y), y, picture.rowBytes);
            }
            return status;
        case PictureKind::Rgb:
        case PictureKind::Rgba: {
            const int32_t samples = picture.SamplesPerPixel();
            // Gives 24 or 32 bits a pixel for 8-bit samples and 48 or 64 for 16-bit ones. Pictures
            // hold red first and this order blue first, hence the swap below.
            status = AllocateBitmapFor(picture, samples * bits, OrderBgr, nullptr, bitmap);
            if (!status.ok()) return status;
            // One scratch row serves every line, as the picture is const and SwapRedBlue cannot
            // work in place. Trading samples does not change the row's length.
            row.resize(picture.rowBytes);
            for (int32_t y = 0; y < picture.height && status.ok(); ++y) {
                SwapRedBlue(picture.Row(y), row.data(), picture.width, samples, bits);
                status = PutRow(bitmap.get(), row.data(), y, picture.rowBytes);
            }
            return status;
        }
        case PictureKind::GrayAlpha: {
            // No bitmap is gray with alpha: color with the level in all three samples.
            status = AllocateBitmapFor(picture, 4 * bits, OrderBgr, nullptr, bitmap);
            if (!status.ok()) return status;
            const size_t sampleBytes = static_cast<size_t>(bits / 8);
            // Four samples a pixel go out for the two that come in, so this row is twice as long
            // as the picture's.
            row.resize(static_cast<size_t>(picture.width) * 4 * sampleBytes);
            for (int32_t y = 0; y < picture.height && status.ok(); ++y) {
                const uint8_t* in = picture.Row(y);
                for (int32_t x = 0; x < picture.width; ++x) {
                    // With 16-bit samples, pixel 1 is read from byte 4 and written from byte 8:
                    // its level goes to bytes 8, 10 and 12 and its alpha to 14. Blue, green and
                    // red are equal, so no swap is needed.
                    const uint8_t* from = in + static_cast<size_t>(x) * 2 * sampleBytes;
                    uint8_t* to = row.data() + static_cast<size_t>(x) * 4 * sampleBytes;
                    for (int32_t c = 0; c < 3; ++c) std::copy(from, from + sampleBytes, to + c * sampleBytes);
                    std::copy(from + sampleBytes, from + 2 * sampleBytes, to + 3 * sampleBytes);
                }
                status = PutRow(bitmap.get(), row.data(), y, row.size());
            }
            return status;
        }
    }
    // Reached only when `kind` holds a value outside the enumeration.
    return Status::Error("unsupported picture kind");
}

// ---- Bitmap to picture --------------------------------------------------------

Status BitmapToPicture(const BitmapDescriptor& bitmap, Picture& picture) {
    // Works in two steps: a call without a row buffer asks what the rows will look like, which
    // fixes the picture's kind and size, and then each row is fetched straight into the picture.
    int32_t bits = 0;
    int32_t samples = 0;
    int32_t paletteSize = 0;
    // Room for the largest palette, that of 8-bit indices, with unused entries left at zero.
    std::array<PxPaletteEntry, 256> palette{};
    int32_t status =
        GetBitmapDisplayRow(&bitmap, nullptr, 0, 0, OrderRgb, &bits, &samples, &paletteSize, palette.data());
    if (status != StatusSuccess) return DisplayRowRefusal(bitmap, status);
    // The reported palette size tells indices from gray: 16 entries and 1 sample match Palette, no
    // entries and 1 sample match Gray.
    const SavedKind* saved = std::find_if(std::begin(kSavedKinds), std::end(kSavedKinds), [&](const SavedKind& k) {
        return k.indices == (paletteSize > 0) && k.samplesPerPixel == samples;
    });
    if (saved == std::end(kSavedKinds)) {
        return Status::Error("no picture kind holds rows of " + std::to_string(samples) + " samples");
    }
    // Also checks that the kind can have the reported depth, and must come before the copy below
    // because it sizes the picture's palette.
    if (Status allocated = AllocatePicture(picture, bitmap.width, bitmap.height, saved->kind, bits); !allocated.ok()) {
        return allocated;
    }
    // The smaller of both sizes bounds the copy. With 8 bits and 16 reported entries, the other
    // 240 stay zero; for kinds without a palette the target is empty and nothing is copied.
    std::copy(palette.begin(), palette.begin() + std::min<size_t>(paletteSize, picture.palette.size()),
              picture.palette.begin());
    for (int32_t y = 0; y < picture.height; ++y) {
        // The layout is known from the first call, so those outputs are null. rowBytes tells the
        // library how much room the row has.
        status = GetBitmapDisplayRow(&bitmap, picture.Row(y), y, static_cast<uint32_t>(picture.rowBytes), OrderRgb,
                                     nullptr, nullptr, nullptr, nullptr);
        // Stops at the first row that fails, leaving the picture with the rows read so far and
        // zeros after them.
        if (status != StatusSuccess) {
            return Status::Error("could not read row " + std::to_string(y) + " of the bitmap (status " +
                                 std::to_string(status) + ")");
        }
    }
    return Status();
}

}  // namespace pxio
