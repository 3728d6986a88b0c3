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

#include <algorithm>
#include <bit>
#include <csetjmp>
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
    png_write_info(png, info);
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
    PngContext context;
    context.file = file;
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
