// PNG through libpng: palette 1/2/4/8 (with tRNS transparency), gray
// 1/2/4/8/16, gray with alpha 8/16, RGB and RGBA 8/16. A tRNS color of a gray
// or RGB file becomes an alpha channel.
//
// Color profiles never stop a read or a write: libpng's check against the
// sRGB profiles it knows is skipped (it refuses the widely used 3,144-byte
// one as "known incorrect"), and a profile libpng will not store is left out
// with a note.
//
// libpng reports errors by longjmp back into the function that called
// setjmp; nothing with a destructor lives in the frames it jumps over.
#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <vector>

#include "io/Codecs.h"

namespace pxio {
namespace {

struct PngContext {
    FILE* file = nullptr;  // or, without one, the bytes below
    const uint8_t* memory = nullptr;
    size_t memorySize = 0;
    size_t memoryOffset = 0;
    uint64_t inputBytes = 0;  // the size of the file, 0 when it cannot be known
    std::string error;        // libpng's own message
    Status failure;           // or ours, which wins
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;
    std::vector<uint8_t> row;
    std::vector<std::string> warnings;  // libpng's, the first few
    RowSink* rows = nullptr;            // where a read puts its rows
    // A strip write: the strips' bytes (0: libpng's rows), a batch of
    // deflated strips on their way, and the Adler-32 of those written.
    size_t stripBytes = 0;
    std::vector<std::vector<uint8_t>> strips;
    uLong adler = 1;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (context->error.empty()) context->error = message;
    png_longjmp(png, 1);
}

// Keeps our failure; true when it is one. The caller then jumps in a
// statement of its own, so that no temporary is alive across the jump.
bool Failed(PngContext& context, Status status) {
    context.failure = std::move(status);
    return !context.failure.ok();
}

// Warnings (ancillary chunk trouble, profiles libpng will not take) do not
// stop a load or a save; the first few are kept for the notes.
void OnPngWarning(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (context->warnings.size() < 8) context->warnings.emplace_back(message);
}

// libpng's warning about the iCCP chunk, or an empty string.
std::string ProfileWarning(const PngContext& context) {
    for (const std::string& warning : context.warnings) {
        if (warning.find("iCCP") != std::string::npos || warning.find("profile") != std::string::npos) return warning;
    }
    return std::string();
}

// Profiles are judged by their header and tags only; benign errors (a bad
// profile among them) are warnings.
void RelaxProfileChecks(png_structp png) {
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_benign_errors(png, 1);
}

void ReadPngData(png_structp png, png_bytep data, size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (context->file == nullptr) {
        if (context->memorySize - context->memoryOffset < length) {
            context->error = "unexpected end of file (truncated PNG)";
            png_longjmp(png, 1);
        }
        std::memcpy(data, context->memory + context->memoryOffset, length);
        context->memoryOffset += length;
        return;
    }
    if (std::fread(data, 1, length, context->file) != length) {
        context->error = std::feof(context->file) ? "unexpected end of file (truncated PNG)" : "read error";
        png_longjmp(png, 1);
    }
}

void WritePngData(png_structp png, png_bytep data, size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, context->file) != length) {
        context->error = "write error (disk full?)";
        png_longjmp(png, 1);
    }
}

void FlushPngData(png_structp) {}

std::string ReadFailure(const std::string& error) {
    if (error.find("truncated") != std::string::npos || error == "read error") return error;
    return "corrupt PNG file: " + error;
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Deflate makes at most 1032 bytes of each byte it stores (a 258-byte match
// in two one-bit codes); the slack covers the headers of a tiny stream.
constexpr uint64_t kDeflateRatio = 1032;
constexpr uint64_t kDeflateSlack = 65536;
// Ancillary chunks: how many are kept, and the largest one (an ICC profile
// once inflated) read into memory.
constexpr png_uint_32 kChunksKept = 1000;
constexpr png_alloc_size_t kChunkBytes = 16 << 20;

// The refusal of a file too small to hold the pixels its header declares,
// or success: checked before anything the size of the picture is allocated.
Status CheckFileHoldsPixels(uint64_t fileBytes, png_uint_32 width, png_uint_32 height, uint64_t bitsPerPixel) {
    if (fileBytes == 0) return Status();
    const uint64_t mostPixels = ((fileBytes * kDeflateRatio + kDeflateSlack) * 8) / bitsPerPixel;
    if (uint64_t{width} * height <= mostPixels) return Status();
    return Status::Error("corrupt or truncated PNG file: " + std::to_string(fileBytes) + " bytes cannot hold the " +
                         std::to_string(width) + " x " + std::to_string(height) + " pixels its header declares");
}

// Everything that may longjmp, in a frame of its own that holds nothing
// with a destructor.
void ReadPngBody(png_structp png, png_infop info, PngContext& context, const LoadOptions& options, Picture& picture) {
    png_set_read_fn(png, &context, ReadPngData);
    RelaxProfileChecks(png);
    // Our own limit is checked below; libpng's is the whole 31-bit range.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_cache_max(png, kChunksKept);
    png_set_chunk_malloc_max(png, kChunkBytes);
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colorType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, nullptr, nullptr, nullptr);
    if (Failed(context, CheckPixelLimit(width, height, options))) png_longjmp(png, 1);
    if (Failed(context, CheckFileHoldsPixels(context.inputBytes, width, height,
                                             uint64_t{png_get_channels(png, info)} * static_cast<uint64_t>(depth)))) {
        png_longjmp(png, 1);
    }

    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    PictureKind kind = PictureKind::Rgb;
    int32_t bits = depth;
    switch (colorType) {
        case PNG_COLOR_TYPE_PALETTE:
            // The palette's transparency stays one alpha an entry.
            kind = PictureKind::Palette;
            break;
        case PNG_COLOR_TYPE_GRAY:
            if (transparency) {
                png_set_expand_gray_1_2_4_to_8(png);
                png_set_tRNS_to_alpha(png);
                kind = PictureKind::GrayAlpha;
                bits = depth == 16 ? 16 : 8;
            } else {
                kind = PictureKind::Gray;
            }
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            kind = PictureKind::GrayAlpha;
            break;
        case PNG_COLOR_TYPE_RGB:
            if (transparency) png_set_tRNS_to_alpha(png);
            kind = transparency ? PictureKind::Rgba : PictureKind::Rgb;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            kind = PictureKind::Rgba;
            break;
        default:
            if (Failed(context, Status::Error("unsupported PNG color type " + std::to_string(colorType)))) {
                png_longjmp(png, 1);
            }
    }
    if (bits == 16 && kLittleEndian) png_set_swap(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    if (Failed(context,
               SetPictureHeader(picture, static_cast<int32_t>(width), static_cast<int32_t>(height), kind, bits))) {
        png_longjmp(png, 1);
    }
    if (png_get_rowbytes(png, info) != picture.rowBytes &&
        Failed(context, Status::Error("unexpected PNG row layout"))) {
        png_longjmp(png, 1);
    }
    if (kind == PictureKind::Palette) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) == 0 &&
            Failed(context, Status::Error("corrupt PNG file: palette image without a palette"))) {
            png_longjmp(png, 1);
        }
        for (int i = 0; i < count && i < static_cast<int>(picture.palette.size()); ++i) {
            picture.palette[i] = PxPaletteEntry{entries[i].blue, entries[i].green, entries[i].red, 0};
        }
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (transparency && png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) != 0 && alpha != nullptr) {
            // Entries past the tRNS chunk's are opaque.
            picture.paletteAlpha.assign(picture.palette.size(), 255);
            for (int i = 0; i < alphaCount && i < static_cast<int>(picture.paletteAlpha.size()); ++i) {
                picture.paletteAlpha[i] = alpha[i];
            }
        }
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) != 0 && profile != nullptr) {
        picture.iccProfile.assign(profile, profile + profileLength);
    } else if (const std::string why = ProfileWarning(context); !why.empty()) {
        picture.notes.push_back("the file's color profile could not be read and was left out (" + why + ")");
    }

    if (options.headerOnly) return;
    if (Failed(context, context.rows->Start(picture))) png_longjmp(png, 1);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            if (Cancelled(options.cancelled) && Failed(context, Status::Error("cancelled"))) png_longjmp(png, 1);
            // An interlaced pass fills some rows (and leaves the others alone) over what earlier passes put there.
            if (passes > 1 && !PNG_ROW_IN_INTERLACE_PASS(y, pass)) {
                png_read_row(png, nullptr, nullptr);
                continue;
            }
            uint8_t* row = nullptr;
            if (Failed(context, context.rows->Open(static_cast<int32_t>(y), row))) png_longjmp(png, 1);
            png_read_row(png, row, nullptr);
        }
    }
    // Reading to the end checks the remaining chunks and catches files cut after the pixels.
    png_read_end(png, nullptr);
}

// ---- Writing in strips ---------------------------------------------------------

// libpng filters and deflates row after row on one thread, and deflate is
// most of a save. Large pictures are filtered and deflated here instead, in
// strips on the worker threads: each strip is a deflate stream of its own,
// primed with the 32 KiB of filtered rows before it and ended on a byte
// boundary (a sync flush), so that the strips joined make one zlib stream
// that compresses as one would. Strips depend on the picture alone, never on
// the thread count: the file is the same bytes at every count.

constexpr size_t kWindowBytes = 32768;

// One filtered row: the filter type byte, then the row filtered with it. The
// filter of each row is chosen as libpng chooses it: the smallest sum of the
// bytes taken as signed values, none, sub, up, average, Paeth in that order
// on ties. `above` is the previous row, zeros for the first.
class RowFilter {
  public:
    RowFilter(size_t rowBytes, size_t pixelBytes) : bytes_(rowBytes), pixel_(pixelBytes) {
        for (std::vector<uint8_t>& candidate : candidates_) candidate.resize(rowBytes);
    }

    void Filter(const uint8_t* row, const uint8_t* above, uint8_t* out) {
        const size_t n = bytes_;
        const size_t bpp = std::min(pixel_, n);
        uint8_t* sub = candidates_[0].data();
        uint8_t* up = candidates_[1].data();
        uint8_t* average = candidates_[2].data();
        uint8_t* paeth = candidates_[3].data();
        // One simple loop a filter, so that each vectorizes.
        for (size_t i = 0; i < bpp; ++i) sub[i] = row[i];
        for (size_t i = bpp; i < n; ++i) sub[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
        for (size_t i = 0; i < n; ++i) up[i] = static_cast<uint8_t>(row[i] - above[i]);
        for (size_t i = 0; i < bpp; ++i) average[i] = static_cast<uint8_t>(row[i] - (above[i] >> 1));
        for (size_t i = bpp; i < n; ++i) {
            average[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
        }
        for (size_t i = 0; i < bpp; ++i) paeth[i] = static_cast<uint8_t>(row[i] - above[i]);
        for (size_t i = bpp; i < n; ++i) {
            const int16_t a = row[i - bpp];
            const int16_t b = above[i];
            const int16_t c = above[i - bpp];
            const int16_t pa = static_cast<int16_t>(std::abs(b - c));
            const int16_t pb = static_cast<int16_t>(std::abs(a - c));
            const int16_t pc = static_cast<int16_t>(std::abs(a + b - 2 * c));
            const int16_t predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            paeth[i] = static_cast<uint8_t>(row[i] - predicted);
        }
        const uint8_t* best = row;
        uint8_t type = 0;
        uint64_t least = SignedSum(row);
        for (uint8_t k = 0; k < 4; ++k) {
            const uint64_t sum = SignedSum(candidates_[k].data());
            if (sum < least) {
                least = sum;
                best = candidates_[k].data();
                type = static_cast<uint8_t>(k + 1);
            }
        }
        out[0] = type;
        std::copy(best, best + n, out + 1);
    }

  private:
    uint64_t SignedSum(const uint8_t* bytes) const {
        uint64_t sum = 0;
        // Blocks whose sum fits 32 bits, so that the inner loop vectorizes.
        for (size_t at = 0; at < bytes_; at += size_t{1} << 20) {
            const size_t end = std::min(bytes_, at + (size_t{1} << 20));
            uint32_t part = 0;
            for (size_t i = at; i < end; ++i) part += static_cast<uint32_t>(std::abs(static_cast<int8_t>(bytes[i])));
            sum += part;
        }
        return sum;
    }

    size_t bytes_;
    size_t pixel_;
    std::vector<uint8_t> candidates_[4];
};

// Rows first to last (exclusive) of the picture as PNG holds them (16-bit
// samples big-endian), filtered, appended to `out`.
void FilterRows(const Picture& picture, int32_t first, int32_t last, RowFilter& filter, std::vector<uint8_t>& above,
                std::vector<uint8_t>& current, std::vector<uint8_t>& out) {
    const size_t n = picture.rowBytes;
    auto fetch = [&](int32_t y, std::vector<uint8_t>& row) {
        const uint8_t* from = picture.Row(y);
        if (picture.bitsPerSample == 16 && kLittleEndian) {
            for (size_t i = 0; i + 1 < n; i += 2) {
                row[i] = from[i + 1];
                row[i + 1] = from[i];
            }
        } else {
            std::copy(from, from + n, row.begin());
        }
    };
    if (first == 0) {
        std::fill(above.begin(), above.end(), 0);
    } else {
        fetch(first - 1, above);
    }
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(last - first) * (n + 1));
    for (int32_t y = first; y < last; ++y) {
        fetch(y, current);
        filter.Filter(current.data(), above.data(), out.data() + at + static_cast<size_t>(y - first) * (n + 1));
        std::swap(above, current);
    }
}

struct StripPlan {
    int32_t rowsPerStrip = 0;
    int32_t count = 0;
    int32_t primingRows = 0;  // rows before a strip whose filtered bytes hold the window
};

StripPlan PlanStrips(const Picture& picture, size_t stripBytes) {
    StripPlan plan;
    const size_t line = picture.rowBytes + 1;
    plan.rowsPerStrip = static_cast<int32_t>(std::clamp<size_t>(stripBytes / line, 1, picture.height));
    plan.count = (picture.height + plan.rowsPerStrip - 1) / plan.rowsPerStrip;
    plan.primingRows = static_cast<int32_t>((kWindowBytes + line - 1) / line);
    return plan;
}

// Filters and deflates strip `index` into `out`; its Adler-32 and filtered
// length into `adler` and `length`. False when zlib fails (out of memory).
bool DeflateStrip(const Picture& picture, const StripPlan& plan, int32_t index, int level,
                  std::vector<uint8_t>& filtered, std::vector<uint8_t>& out, uLong& adler, size_t& length) {
    const int32_t first = index * plan.rowsPerStrip;
    const int32_t last = std::min(first + plan.rowsPerStrip, picture.height);
    const int32_t primeFrom = std::max(first - plan.primingRows, 0);
    const size_t pixelBytes = std::max<size_t>(
        static_cast<size_t>(picture.SamplesPerPixel()) * static_cast<size_t>(picture.bitsPerSample) / 8, 1);
    RowFilter filter(picture.rowBytes, pixelBytes);
    std::vector<uint8_t> above(picture.rowBytes);
    std::vector<uint8_t> current(picture.rowBytes);
    filtered.clear();
    FilterRows(picture, primeFrom, last, filter, above, current, filtered);
    const size_t primed = static_cast<size_t>(first - primeFrom) * (picture.rowBytes + 1);
    const uint8_t* data = filtered.data() + primed;
    length = filtered.size() - primed;
    adler = adler32_z(1, data, length);

    z_stream stream{};
    // libpng's settings for filtered rows: a 32 KiB window, memLevel 8, Z_FILTERED.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return false;
    const size_t window = std::min(primed, kWindowBytes);
    if (window > 0 && deflateSetDictionary(&stream, data - window, static_cast<uInt>(window)) != Z_OK) {
        deflateEnd(&stream);
        return false;
    }
    const bool final = last == picture.height;
    out.resize(deflateBound(&stream, length) + 16);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, final ? Z_FINISH : Z_SYNC_FLUSH);
    const bool done = final ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return done;
}

// Strips first to first + count - 1 into context.strips, on the worker
// threads, and their Adler-32 into context.adler. Calls nothing that jumps.
Status DeflateBatch(const Picture& picture, const SaveOptions& options, const StripPlan& plan, int32_t first,
                    int32_t count, PngContext& context) {
    std::vector<uLong> adlers(static_cast<size_t>(count), 1);
    std::vector<size_t> lengths(static_cast<size_t>(count), 0);
    // Each worker filters into a buffer of its own, kept from strip to strip.
    std::vector<std::vector<uint8_t>> filtered;
    try {
        context.strips.assign(static_cast<size_t>(count), std::vector<uint8_t>());
        filtered.resize(static_cast<size_t>(StripWorkers(count)));
    } catch (const std::bad_alloc&) {
        return Status::Error("out of memory");
    }
    const JobsEnd end = RunStripJobs(
        count,
        [&](int32_t index, int32_t worker) {
            const auto at = static_cast<size_t>(index);
            return DeflateStrip(picture, plan, first + index, options.pngCompression,
                                filtered[static_cast<size_t>(worker)], context.strips[at], adlers[at], lengths[at]);
        },
        options.cancelled);
    if (end == JobsEnd::Failed) return Status::Error("out of memory while compressing");
    if (end == JobsEnd::Cancelled) return Status::Error("cancelled");
    for (size_t i = 0; i < adlers.size(); ++i) {
        context.adler = first == 0 && i == 0
                            ? adlers[0]
                            : adler32_combine(context.adler, adlers[i], static_cast<z_off_t>(lengths[i]));
    }
    return Status();
}

// The zlib stream header for a 32 KiB window at `level`, as deflate writes it.
std::array<uint8_t, 2> ZlibHeader(int level) {
    const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned header = (0x78u << 8) | (levelFlags << 6);
    const unsigned check = 31 - header % 31;
    return {static_cast<uint8_t>(header >> 8), static_cast<uint8_t>((header | check) & 0xFF)};
}

// The picture's IDAT chunks from strips, a batch of a few strips a worker at
// a time (so that the deflated picture is never held whole), then IEND: the
// zlib header before the first strip and the Adler-32 after the last.
void WriteStripChunks(png_structp png, PngContext& context, const Picture& picture, const SaveOptions& options) {
    const std::array<uint8_t, 2> header = ZlibHeader(options.pngCompression);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), header.data(), header.size());
    const StripPlan plan = PlanStrips(picture, context.stripBytes);
    const int32_t batch = 4 * StripWorkers(plan.count);
    for (int32_t first = 0; first < plan.count; first += batch) {
        if (Failed(context, DeflateBatch(picture, options, plan, first, std::min(batch, plan.count - first), context)))
            png_longjmp(png, 1);
        for (std::vector<uint8_t>& strip : context.strips) {
            png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), strip.data(), strip.size());
            std::vector<uint8_t>().swap(strip);
        }
    }
    uint8_t trailer[4];
    for (int i = 0; i < 4; ++i) trailer[i] = static_cast<uint8_t>(context.adler >> (24 - 8 * i));
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), trailer, sizeof trailer);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
}

void WritePngBody(png_structp png, png_infop info, PngContext& context, const Picture& picture,
                  const SaveOptions& options) {
    png_set_write_fn(png, &context, WritePngData, FlushPngData);
    RelaxProfileChecks(png);
    // Indexed by PictureKind: palette, gray, RGB, RGBA, gray with alpha.
    static constexpr int kColorTypes[] = {PNG_COLOR_TYPE_PALETTE, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB,
                                          PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_GRAY_ALPHA};
    const int colorType = kColorTypes[static_cast<int>(picture.kind)];
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                 picture.bitsPerSample, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (picture.kind == PictureKind::Palette) {
        png_set_PLTE(png, info, context.palette.data(), static_cast<int>(context.palette.size()));
        if (!context.paletteAlpha.empty()) {
            png_set_tRNS(png, info, context.paletteAlpha.data(), static_cast<int>(context.paletteAlpha.size()),
                         nullptr);
        }
    }
    if (!picture.iccProfile.empty()) {
        // A profile libpng will not store is left out (WritePng notes it); the pixels are written.
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, picture.iccProfile.data(),
                     static_cast<png_uint_32>(picture.iccProfile.size()));
    }
    png_set_compression_level(png, options.pngCompression);
    png_write_info(png, info);
    if (context.stripBytes > 0) {
        WriteStripChunks(png, context, picture, options);
        return;
    }
    if (picture.bitsPerSample == 16 && kLittleEndian) png_set_swap(png);
    for (int32_t y = 0; y < picture.height; ++y) {
        if (Cancelled(options.cancelled) && Failed(context, Status::Error("cancelled"))) png_longjmp(png, 1);
        // libpng may transform the row in place; the picture stays untouched.
        std::copy(picture.Row(y), picture.Row(y) + picture.rowBytes, context.row.begin());
        png_write_row(png, context.row.data());
    }
    png_write_end(png, nullptr);
}

// Reads from the file or the bytes the context names.
Status ReadPngFrom(PngContext& context, const LoadOptions& options, Picture& picture) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
    if (png == nullptr) return Status::Error("out of memory");
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Status::Error("out of memory");
    }
    PictureRows fill(picture);
    context.rows = options.rows != nullptr ? options.rows : &fill;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        picture.pixels.clear();
        return context.failure.ok() ? Status::Error(ReadFailure(context.error)) : context.failure;
    }
    ReadPngBody(png, info, context, options, picture);
    png_destroy_read_struct(&png, &info, nullptr);
    return Status();
}

}  // namespace

Status ReadPng(FILE* file, const LoadOptions& options, Picture& picture) {
    PngContext context;
    context.file = file;
    struct stat status {};
    if (::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
        context.inputBytes = static_cast<uint64_t>(status.st_size);
    }
    return ReadPngFrom(context, options, picture);
}

Status ReadPngMemory(const uint8_t* data, size_t size, const LoadOptions& options, Picture& picture) {
    PngContext context;
    context.memory = data;
    context.memorySize = size;
    context.inputBytes = size;
    return ReadPngFrom(context, options, picture);
}

Status WritePng(FILE* file, const Picture& picture, const SaveOptions& options, std::vector<std::string>* notes) {
    const bool strips = picture.kind != PictureKind::Palette && picture.bitsPerSample >= 8 &&
                        picture.rowBytes * static_cast<size_t>(picture.height) >= kPngStripsFrom;
    return WritePngInStrips(file, picture, options, notes, strips ? kPngStripBytes : 0);
}

Status WritePngInStrips(FILE* file, const Picture& picture, const SaveOptions& options, std::vector<std::string>* notes,
                        size_t stripBytes) {
    if (options.pngCompression < 0 || options.pngCompression > 9) {
        return Status::Error("the PNG compression level must be 0 to 9");
    }
    PngContext context;
    context.file = file;
    if (picture.kind != PictureKind::Palette && picture.bitsPerSample >= 8) context.stripBytes = stripBytes;
    context.row.resize(picture.rowBytes);
    for (const PxPaletteEntry& entry : picture.palette)
        context.palette.push_back(png_color{entry.red, entry.green, entry.blue});
    if (picture.kind == PictureKind::Palette && !picture.paletteAlpha.empty()) {
        // tRNS holds the entries up to the last one that is not opaque.
        size_t count = std::min(picture.paletteAlpha.size(), picture.palette.size());
        while (count > 0 && picture.paletteAlpha[count - 1] == 255) --count;
        context.paletteAlpha.assign(picture.paletteAlpha.begin(), picture.paletteAlpha.begin() + count);
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
    if (png == nullptr) return Status::Error("out of memory");
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return Status::Error("out of memory");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return context.failure.ok() ? Status::Error("PNG: " + context.error) : context.failure;
    }
    WritePngBody(png, info, context, picture, options);
    const bool profileLeftOut = !picture.iccProfile.empty() && png_get_valid(png, info, PNG_INFO_iCCP) == 0;
    png_destroy_write_struct(&png, &info);
    if (profileLeftOut && notes != nullptr) {
        const std::string why = ProfileWarning(context);
        notes->push_back("the color profile (" + std::to_string(picture.iccProfile.size()) +
                         " bytes) cannot be stored in a PNG file and was left out" +
                         (why.empty() ? std::string() : " (" + why + ")"));
    }
    return Status();
}

}  // namespace pxio
