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
#include <memory>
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

// The compression settings of a picture `height` rows tall (the whole or a strip).
void SetUpCompression(jpeg_compress_struct& info, const Picture& picture, int32_t height, const SaveOptions& options) {
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(height);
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
}

// ---- Coefficients in strips ----------------------------------------------------------
//
// Optimized Huffman tables need the whole picture's coefficients before any
// is coded, and libjpeg makes them (color conversion, chroma reduction, DCT,
// quantization) on one thread. Here strips of whole MCU rows are compressed
// on the worker threads, each with the picture's settings, and their
// coefficients read back into the picture's own arrays, which libjpeg then
// codes as a transcoder does. Within whole MCU rows libjpeg's work depends on
// those rows alone, and the transcoder fills the edge blocks as the
// compressor does, so the file is the bytes libjpeg's own path writes.

// What a strip job works with, in the frame above the one libjpeg jumps to.
struct StripCoder {
    JpegContext context;
    jpeg_compress_struct compress{};
    jpeg_decompress_struct decompress{};
    // The strip's file: libjpeg writes into `buffer` (the worker's own, kept
    // from strip to strip), sized for the largest file of its pixels (as
    // TurboJPEG bounds it: 6 bytes a pixel and 2 KiB), so that it never
    // allocates one of its own.
    unsigned char* buffer = nullptr;
    size_t bufferSize = 0;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
};

// Copies the coefficients of a strip's file (picture rows from `first`, a
// multiple of the MCU height) into the picture's arrays, at the block rows
// of each component where those picture rows lie.
void ReadStripCoefficients(StripCoder& coder, const jpeg_compress_struct& whole, JBLOCKARRAY* rows,
                           const int32_t first) {
    jpeg_decompress_struct& d = coder.decompress;
    jpeg_mem_src(&d, coder.bytes, coder.size);
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* strip = jpeg_read_coefficients(&d);
    for (int c = 0; c < d.num_components; ++c) {
        const jpeg_component_info& component = d.comp_info[c];
        const JDIMENSION at = static_cast<JDIMENSION>(first) / (8 * static_cast<JDIMENSION>(whole.max_v_samp_factor)) *
                              static_cast<JDIMENSION>(component.v_samp_factor);
        const size_t blockBytes = sizeof(JBLOCK) * component.width_in_blocks;
        const JDIMENSION step = static_cast<JDIMENSION>(component.v_samp_factor);
        for (JDIMENSION row = 0; row < component.height_in_blocks; row += step) {
            JBLOCKARRAY from =
                (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), strip[c], row, step, FALSE);
            for (JDIMENSION r = 0; r < step && row + r < component.height_in_blocks; ++r) {
                std::memcpy(rows[c][at + row + r], from[r], blockBytes);
            }
        }
    }
    jpeg_finish_decompress(&d);
}

// Compresses rows first to last of the picture and reads their coefficients
// back; false when libjpeg fails. The longjmp target of a strip job.
bool CodeStrip(StripCoder& coder, const Picture& picture, int32_t first, int32_t last, const SaveOptions& options,
               const jpeg_compress_struct& whole, JBLOCKARRAY* rows) {
    coder.compress.err = &coder.context.manager;
    coder.decompress.err = &coder.context.manager;
    InstallErrorHandlers(coder.context);
    if (setjmp(coder.context.jump)) {
        jpeg_destroy_compress(&coder.compress);
        jpeg_destroy_decompress(&coder.decompress);
        return false;
    }
    jpeg_create_compress(&coder.compress);
    jpeg_create_decompress(&coder.decompress);
    coder.bytes = coder.buffer;
    coder.size = static_cast<unsigned long>(coder.bufferSize);
    jpeg_mem_dest(&coder.compress, &coder.bytes, &coder.size);
    SetUpCompression(coder.compress, picture, last - first, options);
    coder.compress.optimize_coding = FALSE;  // only the coefficients are kept
    jpeg_start_compress(&coder.compress, TRUE);
    while (coder.compress.next_scanline < coder.compress.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.Row(first + static_cast<int32_t>(coder.compress.next_scanline)));
        jpeg_write_scanlines(&coder.compress, &row, 1);
    }
    jpeg_finish_compress(&coder.compress);
    if (coder.bytes != coder.buffer) {
        std::free(coder.bytes);  // cannot happen with the bound
        jpeg_destroy_compress(&coder.compress);
        jpeg_destroy_decompress(&coder.decompress);
        return false;
    }
    ReadStripCoefficients(coder, whole, rows, first);
    jpeg_destroy_compress(&coder.compress);
    jpeg_destroy_decompress(&coder.decompress);
    return true;
}

// A component's block rows and columns, rounded up to whole MCUs: the
// coefficient arrays the transcoder takes.
JDIMENSION RoundedBlocks(JDIMENSION pixels, int factor, int maxFactor) {
    const auto f = static_cast<JDIMENSION>(factor);
    const auto most = static_cast<JDIMENSION>(maxFactor);
    return (((pixels * f + most - 1) / most + 7) / 8 + f - 1) / f * f;
}

void RequestCoefficientArrays(jpeg_compress_struct& info, jvirt_barray_ptr* arrays) {
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const JDIMENSION across = RoundedBlocks(info.image_width, component.h_samp_factor, info.max_h_samp_factor);
        const JDIMENSION down = RoundedBlocks(info.image_height, component.v_samp_factor, info.max_v_samp_factor);
        arrays[c] = (*info.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, FALSE, across,
                                                     down, down);
    }
}

// ---- Huffman tables from counts made in strips ----------------------------------
//
// libjpeg's optimized tables come from counting the symbols of every block
// in coding order, on one thread, in a pass of its own. The same counts are
// made here over strips of MCU rows on the worker threads and handed to the
// same table builder, so that libjpeg has only the coding pass left.

// Built from symbol counts as libjpeg's own optimizing pass does; exported by
// libjpeg-turbo's library, declared only in its private headers.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* table, long counts[]);

// The coefficients of a block in coding (zigzag) order.
constexpr int kZigzag[DCTSIZE2] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct SymbolCounts {
    long dc[NUM_HUFF_TBLS][257] = {};
    long ac[NUM_HUFF_TBLS][257] = {};
};

int BitCount(int value) {
    int bits = 0;
    for (int v = value < 0 ? -value : value; v != 0; v >>= 1) ++bits;
    return bits;
}

// Counts one block's symbols: its DC difference's size, then each run of
// zeros and the size of the coefficient ending it (runs of 16 as ZRL), and
// an end of block after a last run.
void CountBlock(const JCOEF* block, int lastDc, long* dc, long* ac) {
    ++dc[BitCount(block[0] - lastDc)];
    int run = 0;
    for (int k = 1; k < DCTSIZE2; ++k) {
        const int value = block[kZigzag[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16) ++ac[0xF0];
        ++ac[(run << 4) + BitCount(value)];
        run = 0;
    }
    if (run > 0) ++ac[0];
}

// Where a component's blocks lie in the MCUs of the one scan.
struct ComponentLayout {
    int h = 1;  // blocks of an MCU across and down
    int v = 1;
    JDIMENSION lastColumnBlocks = 1;  // real blocks across in the last MCU column, down in the last MCU row
    JDIMENSION lastRowBlocks = 1;
    int dcTable = 0;
    int acTable = 0;
};

struct ScanLayout {
    JDIMENSION mcusPerRow = 0;
    JDIMENSION mcuRows = 0;
    int components = 0;
    ComponentLayout component[MAX_COMPONENTS];
};

ScanLayout LayoutOf(const jpeg_compress_struct& info) {
    ScanLayout layout;
    const auto maxH = static_cast<JDIMENSION>(info.max_h_samp_factor);
    const auto maxV = static_cast<JDIMENSION>(info.max_v_samp_factor);
    layout.mcusPerRow = (info.image_width + 8 * maxH - 1) / (8 * maxH);
    layout.mcuRows = (info.image_height + 8 * maxV - 1) / (8 * maxV);
    layout.components = info.num_components;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& from = info.comp_info[c];
        ComponentLayout& to = layout.component[c];
        // One component alone is coded block by block: its MCU is one block.
        to.h = info.num_components == 1 ? 1 : from.h_samp_factor;
        to.v = info.num_components == 1 ? 1 : from.v_samp_factor;
        const JDIMENSION across =
            ((info.image_width * static_cast<JDIMENSION>(from.h_samp_factor) + maxH - 1) / maxH + 7) / 8;
        const JDIMENSION down =
            ((info.image_height * static_cast<JDIMENSION>(from.v_samp_factor) + maxV - 1) / maxV + 7) / 8;
        to.lastColumnBlocks = across % static_cast<JDIMENSION>(to.h);
        if (to.lastColumnBlocks == 0) to.lastColumnBlocks = static_cast<JDIMENSION>(to.h);
        to.lastRowBlocks = down % static_cast<JDIMENSION>(to.v);
        if (to.lastRowBlocks == 0) to.lastRowBlocks = static_cast<JDIMENSION>(to.v);
        to.dcTable = from.dc_tbl_no;
        to.acTable = from.ac_tbl_no;
    }
    return layout;
}

// Counts the symbols of MCU rows first to last (exclusive). Blocks past the
// picture's edge within an MCU are coded as libjpeg makes them: the DC of
// the block before and no AC, a zero difference and an end of block.
void CountMcuRows(const ScanLayout& layout, JBLOCKARRAY const* rows, JDIMENSION first, JDIMENSION last,
                  SymbolCounts& counts) {
    int lastDc[MAX_COMPONENTS] = {};
    if (first > 0) {
        // The DC the coder holds after the last real block before these rows.
        for (int c = 0; c < layout.components; ++c) {
            const ComponentLayout& component = layout.component[c];
            const JDIMENSION row = first * static_cast<JDIMENSION>(component.v) - 1;
            const JDIMENSION column =
                (layout.mcusPerRow - 1) * static_cast<JDIMENSION>(component.h) + component.lastColumnBlocks - 1;
            lastDc[c] = rows[c][row][column][0];
        }
    }
    for (JDIMENSION m = first; m < last; ++m) {
        for (JDIMENSION k = 0; k < layout.mcusPerRow; ++k) {
            for (int c = 0; c < layout.components; ++c) {
                const ComponentLayout& component = layout.component[c];
                long* dc = counts.dc[component.dcTable];
                long* ac = counts.ac[component.acTable];
                const auto h = static_cast<JDIMENSION>(component.h);
                const auto v = static_cast<JDIMENSION>(component.v);
                for (JDIMENSION y = 0; y < v; ++y) {
                    const bool realRow = m + 1 < layout.mcuRows || y < component.lastRowBlocks;
                    const JDIMENSION real = !realRow ? 0 : k + 1 < layout.mcusPerRow ? h : component.lastColumnBlocks;
                    for (JDIMENSION x = 0; x < h; ++x) {
                        if (x < real) {
                            const JCOEF* block = rows[c][m * v + y][k * h + x];
                            CountBlock(block, lastDc[c], dc, ac);
                            lastDc[c] = block[0];
                        } else {
                            ++dc[0];
                            ++ac[0];
                        }
                    }
                }
            }
        }
    }
}

// The symbol counts of the picture's coefficients, counted in strips on the
// worker threads. Calls nothing that jumps.
JobsEnd CountSymbols(const jpeg_compress_struct& info, JBLOCKARRAY const* rows, const SaveOptions& options,
                     SymbolCounts& total) {
    const ScanLayout layout = LayoutOf(info);
    constexpr JDIMENSION kRowsPerJob = 8;
    const auto jobs = static_cast<int32_t>((layout.mcuRows + kRowsPerJob - 1) / kRowsPerJob);
    std::vector<SymbolCounts> parts;
    try {
        parts.resize(static_cast<size_t>(jobs));
    } catch (const std::bad_alloc&) {
        return JobsEnd::Failed;
    }
    const JobsEnd end = RunStripJobs(
        jobs,
        [&](int32_t index, int32_t) {
            const JDIMENSION first = static_cast<JDIMENSION>(index) * kRowsPerJob;
            CountMcuRows(layout, rows, first, std::min(first + kRowsPerJob, layout.mcuRows),
                         parts[static_cast<size_t>(index)]);
            return true;
        },
        options.cancelled);
    for (const SymbolCounts& part : parts) {
        for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
            for (int i = 0; i < 257; ++i) {
                total.dc[t][i] += part.dc[t][i];
                total.ac[t][i] += part.ac[t][i];
            }
        }
    }
    return end;
}

// The compressor's tables of each component built from the counts, as
// libjpeg's optimizing pass builds them (each table once).
void BuildOptimalTables(jpeg_compress_struct& info, SymbolCounts& counts) {
    bool builtDc[NUM_HUFF_TBLS] = {};
    bool builtAc[NUM_HUFF_TBLS] = {};
    for (int c = 0; c < info.num_components; ++c) {
        const int dc = info.comp_info[c].dc_tbl_no;
        const int ac = info.comp_info[c].ac_tbl_no;
        if (!builtDc[dc]) {
            if (info.dc_huff_tbl_ptrs[dc] == nullptr)
                info.dc_huff_tbl_ptrs[dc] = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&info));
            jpeg_gen_optimal_table(&info, info.dc_huff_tbl_ptrs[dc], counts.dc[dc]);
            builtDc[dc] = true;
        }
        if (!builtAc[ac]) {
            if (info.ac_huff_tbl_ptrs[ac] == nullptr)
                info.ac_huff_tbl_ptrs[ac] = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&info));
            jpeg_gen_optimal_table(&info, info.ac_huff_tbl_ptrs[ac], counts.ac[ac]);
            builtAc[ac] = true;
        }
    }
}

// Every strip's coefficients into `rows`, on the worker threads. Calls
// nothing that jumps on the picture's compressor.
JobsEnd CodeStrips(const Picture& picture, const SaveOptions& options, const jpeg_compress_struct& info,
                   JBLOCKARRAY* rows, size_t stripBytes) {
    const int32_t mcuRows = 8 * info.max_v_samp_factor;
    const int32_t stripRows = std::max<int32_t>(
        static_cast<int32_t>(stripBytes / std::max<size_t>(picture.rowBytes, 1)) / mcuRows * mcuRows, mcuRows);
    const int32_t strips = (picture.height + stripRows - 1) / stripRows;
    const size_t bufferSize = static_cast<size_t>(picture.width + 16) * static_cast<size_t>(stripRows + 16) * 6 + 2048;
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    try {
        buffers.resize(static_cast<size_t>(StripWorkers(strips)));
    } catch (const std::bad_alloc&) {
        return JobsEnd::Failed;
    }
    return RunStripJobs(
        strips,
        [&](int32_t index, int32_t worker) {
            std::unique_ptr<unsigned char[]>& buffer = buffers[static_cast<size_t>(worker)];
            if (!buffer) buffer.reset(new unsigned char[bufferSize]);  // not cleared: libjpeg only writes it
            StripCoder coder;
            coder.buffer = buffer.get();
            coder.bufferSize = bufferSize;
            const int32_t first = index * stripRows;
            return CodeStrip(coder, picture, first, std::min(first + stripRows, picture.height), options, info, rows);
        },
        options.cancelled);
}

void WriteJpegStripsBody(jpeg_compress_struct& info, JpegContext& context, FILE* file, const Picture& picture,
                         const SaveOptions& options, size_t stripBytes) {
    jpeg_stdio_dest(&info, file);
    SetUpCompression(info, picture, picture.height, options);
    info.max_h_samp_factor = 1;
    info.max_v_samp_factor = 1;
    for (int c = 0; c < info.num_components; ++c) {
        info.max_h_samp_factor = std::max(info.max_h_samp_factor, info.comp_info[c].h_samp_factor);
        info.max_v_samp_factor = std::max(info.max_v_samp_factor, info.comp_info[c].v_samp_factor);
    }
    jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
    RequestCoefficientArrays(info, arrays);
    // The tables are built below from counts: libjpeg codes in one pass.
    info.optimize_coding = FALSE;
    jpeg_write_coefficients(&info, arrays);
    JBLOCKARRAY rows[MAX_COMPONENTS] = {};
    for (int c = 0; c < info.num_components; ++c) {
        // Every row at once (the arrays allow it): the strips fill them from the worker threads.
        const JDIMENSION down =
            RoundedBlocks(info.image_height, info.comp_info[c].v_samp_factor, info.max_v_samp_factor);
        rows[c] = (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[c], 0, down, TRUE);
    }
    if (!picture.iccProfile.empty()) {
        jpeg_write_icc_profile(&info, picture.iccProfile.data(), static_cast<unsigned int>(picture.iccProfile.size()));
    }
    // Nothing in this frame has a destructor: the jobs run in frames of their own.
    JobsEnd end = CodeStrips(picture, options, info, rows, stripBytes);
    SymbolCounts counts;
    if (end == JobsEnd::Done) end = CountSymbols(info, rows, options, counts);
    if (end != JobsEnd::Done &&
        Failed(context, Status::Error(end == JobsEnd::Cancelled ? "cancelled" : "JPEG: out of memory"))) {
        std::longjmp(context.jump, 1);
    }
    BuildOptimalTables(info, counts);
    jpeg_finish_compress(&info);
}

void WriteJpegBody(jpeg_compress_struct& info, JpegContext& context, FILE* file, const Picture& picture,
                   const SaveOptions& options) {
    jpeg_stdio_dest(&info, file);
    SetUpCompression(info, picture, picture.height, options);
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
    const bool strips = picture.rowBytes * static_cast<size_t>(picture.height) >= kJpegStripsFrom;
    return WriteJpegInStrips(file, picture, options, strips ? kJpegStripBytes : 0);
}

Status WriteJpegInStrips(FILE* file, const Picture& picture, const SaveOptions& options, size_t stripBytes) {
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
    // On one thread the strips would only add their own decoding.
    const int32_t mostStrips = static_cast<int32_t>(std::min<size_t>(
        picture.rowBytes * static_cast<size_t>(picture.height) / std::max<size_t>(stripBytes, 1) + 1, INT32_MAX));
    if (stripBytes > 0 && StripWorkers(mostStrips) > 1) {
        WriteJpegStripsBody(info, context, file, picture, options, stripBytes);
    } else {
        WriteJpegBody(info, context, file, picture, options);
    }
    jpeg_destroy_compress(&info);
    return Status();
}

}  // namespace pxio
