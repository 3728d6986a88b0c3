// JPEG through libjpeg-turbo: 8-bit gray and color, with an embedded ICC
// profile either way. libjpeg reports errors by longjmp; as with PNG the
// jumping frames hold nothing with a destructor.
//
// libjpeg treats a cut or damaged file as a warning and fills in gray; here
// every warning is an error, so a damaged file is refused instead.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <new>
#include <vector>

#include "io/Codecs.h"

namespace pxio {
namespace {

struct JpegContext {
    jpeg_error_mgr manager;  // first, so the library's pointer is ours too
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    Status failure;
    std::vector<uint8_t> row;
    RowSink* rows = nullptr;  // where a read puts its rows
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
    auto* context = reinterpret_cast<JpegContext*>(info->err);
    (*info->err->format_message)(info, context->message);
    std::longjmp(context->jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level) {
    if (level < 0) OnJpegError(info);  // a warning: corrupt or truncated data
}

void OnJpegOutput(j_common_ptr) {}

void InstallErrorHandlers(JpegContext& context) {
    jpeg_std_error(&context.manager);
    context.manager.error_exit = OnJpegError;
    context.manager.emit_message = OnJpegMessage;
    context.manager.output_message = OnJpegOutput;
    context.message[0] = '\0';
}

bool Failed(JpegContext& context, Status status) {
    context.failure = std::move(status);
    return !context.failure.ok();
}

// Sizes a row buffer; false when memory runs out.
bool SizeRow(std::vector<uint8_t>& row, size_t bytes) {
    try {
        row.resize(bytes);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string ReadFailure(const char* message) {
    const std::string text = message;
    if (text.find("Premature end") != std::string::npos) return "unexpected end of file (truncated JPEG)";
    return "corrupt JPEG file: " + text;
}

// Where a file is read from: an open file, or else its bytes in memory.
struct JpegInput {
    FILE* file = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The bytes of the input, 0 when they cannot be known (a pipe).
uint64_t InputBytes(const JpegInput& input) {
    if (input.file == nullptr) return input.size;
    struct stat status {};
    if (::fstat(::fileno(input.file), &status) == 0 && S_ISREG(status.st_mode)) {
        return static_cast<uint64_t>(status.st_size);
    }
    return 0;
}

// Huffman coding spends at least one bit on every 8 x 8 block of every
// component (its DC difference): a file too small for the blocks its header
// declares is refused before anything the size of the picture is allocated.
// Arithmetic coding has no such floor.
Status CheckFileHoldsBlocks(const jpeg_decompress_struct& info, const JpegInput& input) {
    const uint64_t fileBytes = InputBytes(input);
    if (fileBytes == 0 || info.arith_code) return Status();
    uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const uint64_t across = (uint64_t{info.image_width} * component.h_samp_factor +
                                 8 * static_cast<uint64_t>(info.max_h_samp_factor) - 1) /
                                (8 * static_cast<uint64_t>(info.max_h_samp_factor));
        const uint64_t down = (uint64_t{info.image_height} * component.v_samp_factor +
                               8 * static_cast<uint64_t>(info.max_v_samp_factor) - 1) /
                              (8 * static_cast<uint64_t>(info.max_v_samp_factor));
        blocks += across * down;
    }
    if (blocks <= fileBytes * 8) return Status();
    return Status::Error("corrupt or truncated JPEG file: " + std::to_string(fileBytes) + " bytes cannot hold the " +
                         std::to_string(info.image_width) + " x " + std::to_string(info.image_height) +
                         " pixels its header declares");
}

// What libjpeg may allocate for a picture: a progressive file's
// coefficients (128 bytes a block of each component, blocks of the largest
// sampling for all) and its row buffers, with room to spare.
uint64_t MostDecoderBytes(uint64_t width, uint64_t height, int components) {
    const uint64_t blocks = ((width + 7) / 8 + 1) * ((height + 7) / 8 + 1) * static_cast<uint64_t>(components);
    return blocks * 128 + (uint64_t{64} << 20);
}

void ReadJpegBody(jpeg_decompress_struct& info, JpegContext& context, const JpegInput& input,
                  const LoadOptions& options, Picture& picture) {
    if (input.file != nullptr) {
        jpeg_stdio_src(&info, input.file);
    } else {
        jpeg_mem_src(&info, input.data, static_cast<unsigned long>(input.size));
    }
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);  // ICC profile chunks
    jpeg_read_header(&info, TRUE);
    if (Failed(context, CheckPixelLimit(info.image_width, info.image_height, options)) ||
        Failed(context, CheckFileHoldsBlocks(info, input))) {
        std::longjmp(context.jump, 1);
    }
    // libjpeg's own buffers (a progressive file's coefficients, the size of the
    // whole picture) stay within what the picture's pixels may take.
    info.mem->max_memory_to_use = static_cast<long>(
        std::min<uint64_t>(MostDecoderBytes(info.image_width, info.image_height, info.num_components), LONG_MAX));
    PictureKind kind = PictureKind::Rgb;
    switch (info.jpeg_color_space) {
        case JCS_GRAYSCALE:
            info.out_color_space = JCS_GRAYSCALE;
            kind = PictureKind::Gray;
            break;
        case JCS_RGB:
        case JCS_YCbCr:
            info.out_color_space = JCS_RGB;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            if (Failed(context, Status::Error("CMYK JPEG files are not supported"))) std::longjmp(context.jump, 1);
            break;
        default:
            if (Failed(context, Status::Error("unsupported JPEG color space"))) std::longjmp(context.jump, 1);
    }
    JOCTET* profile = nullptr;
    unsigned int profileLength = 0;
    if (jpeg_read_icc_profile(&info, &profile, &profileLength) && profile != nullptr) {
        picture.iccProfile.assign(profile, profile + profileLength);
        std::free(profile);
    }
    if (options.headerOnly) {
        // Decompression would start reading the pixels (all of them, for a progressive file).
        if (Failed(context, SetPictureHeader(picture, static_cast<int32_t>(info.image_width),
                                             static_cast<int32_t>(info.image_height), kind, 8))) {
            std::longjmp(context.jump, 1);
        }
        return;
    }
    jpeg_start_decompress(&info);
    // The first row is decoded before the picture is allocated, so that a file
    // cut after its headers fails at once, whatever size they declare.
    if (!SizeRow(context.row, static_cast<size_t>(info.output_width) * info.output_components) &&
        Failed(context, Status::Error("out of memory"))) {
        std::longjmp(context.jump, 1);
    }
    JSAMPROW first = context.row.data();
    jpeg_read_scanlines(&info, &first, 1);
    if (Failed(context, SetPictureHeader(picture, static_cast<int32_t>(info.output_width),
                                         static_cast<int32_t>(info.output_height), kind, 8)) ||
        Failed(context, context.rows->Start(picture))) {
        std::longjmp(context.jump, 1);
    }
    uint8_t* top = nullptr;
    if (Failed(context, context.rows->Open(0, top))) std::longjmp(context.jump, 1);
    std::copy(context.row.begin(), context.row.end(), top);
    while (info.output_scanline < info.output_height) {
        if (Cancelled(options.cancelled) && Failed(context, Status::Error("cancelled"))) std::longjmp(context.jump, 1);
        uint8_t* row = nullptr;
        if (Failed(context, context.rows->Open(static_cast<int32_t>(info.output_scanline), row))) {
            std::longjmp(context.jump, 1);
        }
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
}

void WriteJpegBody(jpeg_compress_struct& info, JpegContext& context, FILE* file, const Picture& picture,
                   const SaveOptions& options) {
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    const bool gray = picture.kind == PictureKind::Gray;
    info.input_components = gray ? 1 : 3;
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.jpegQuality, TRUE);
    if (!gray) {
        // jpeg_set_defaults halves the chroma both ways (4:2:0); at high quality Auto keeps it whole (4:4:4).
        JpegSubsampling subsampling = options.jpegSubsampling;
        if (subsampling == JpegSubsampling::Auto)
            subsampling = options.jpegQuality >= 90 ? JpegSubsampling::S444 : JpegSubsampling::S420;
        info.comp_info[0].h_samp_factor = subsampling == JpegSubsampling::S444 ? 1 : 2;
        info.comp_info[0].v_samp_factor = subsampling == JpegSubsampling::S420 ? 2 : 1;
    }
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    if (!picture.iccProfile.empty()) {
        jpeg_write_icc_profile(&info, picture.iccProfile.data(), static_cast<unsigned int>(picture.iccProfile.size()));
    }
    while (info.next_scanline < info.image_height) {
        if (Cancelled(options.cancelled) && Failed(context, Status::Error("cancelled"))) std::longjmp(context.jump, 1);
        const uint8_t* source = picture.Row(static_cast<int32_t>(info.next_scanline));
        std::copy(source, source + picture.rowBytes, context.row.begin());
        JSAMPROW row = context.row.data();
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
}

// The longjmp target for every read: the frames below it hold nothing with
// a destructor.
Status ReadJpegFrom(const JpegInput& input, const LoadOptions& options, Picture& picture) {
    JpegContext context;
    PictureRows fill(picture);
    context.rows = options.rows != nullptr ? options.rows : &fill;
    jpeg_decompress_struct info{};
    info.err = &context.manager;
    InstallErrorHandlers(context);
    if (setjmp(context.jump)) {
        jpeg_destroy_decompress(&info);
        picture.pixels.clear();
        return context.failure.ok() ? Status::Error(ReadFailure(context.message)) : context.failure;
    }
    jpeg_create_decompress(&info);
    ReadJpegBody(info, context, input, options, picture);
    jpeg_destroy_decompress(&info);
    return Status();
}

}  // namespace

Status ReadJpeg(FILE* file, const LoadOptions& options, Picture& picture) {
    JpegInput input;
    input.file = file;
    return ReadJpegFrom(input, options, picture);
}

Status ReadJpegMemory(const uint8_t* data, size_t size, const LoadOptions& options, Picture& picture) {
    JpegInput input;
    input.data = data;
    input.size = size;
    return ReadJpegFrom(input, options, picture);
}

Status WriteJpeg(FILE* file, const Picture& picture, const SaveOptions& options) {
    if (picture.bitsPerSample != 8 || (picture.kind != PictureKind::Gray && picture.kind != PictureKind::Rgb)) {
        return Status::Error("JPEG holds 8-bit gray or color only");
    }
    JpegContext context;
    context.row.resize(picture.rowBytes);
    jpeg_compress_struct info{};
    info.err = &context.manager;
    InstallErrorHandlers(context);
    if (setjmp(context.jump)) {
        jpeg_destroy_compress(&info);
        return context.failure.ok() ? Status::Error(std::string("JPEG: ") + context.message) : context.failure;
    }
    jpeg_create_compress(&info);
    WriteJpegBody(info, context, file, picture, options);
    jpeg_destroy_compress(&info);
    return Status();
}

}  // namespace pxio
