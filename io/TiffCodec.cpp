// TIFF through libtiff: palette 1/2/4/8 (with an alpha sample, kept as the
// palette's transparency when each entry has one alpha), gray 1/2/4/8/16
// (black or white at zero), gray and RGB 8/16 with or without alpha, in
// strips or tiles, one or several planes. Other layouts libtiff can show as
// 8-bit RGBA (YCbCr, CMYK, Lab, ...) are read through that interface. One
// page is read, the first unless another is asked for.
//
// Messages go to handlers given to each open file, so nothing global is set.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <new>
#include <vector>

#include "io/Codecs.h"

namespace pxio {
namespace {

// What libtiff said about one open file. Its messages may run over several
// lines and name the file, and it also reports through its error handler
// tags it works around ("Warning <file>; Tag InkNames: ..."). Each is kept as
// one line without the file name; they only reach the user when the picture
// cannot be read, and then the latest error says why.
struct TiffMessages {
    std::string path;
    std::string error;                  // the latest error
    std::vector<std::string> warnings;  // the first few
};

constexpr size_t kMessageLength = 200;
constexpr size_t kWarningsKept = 4;

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// libtiff's text as one line: without the file name, runs of white space as
// one space, and without what is left of a "Warning <file>;" opening.
std::string OneLine(const std::string& text, const std::string& path) {
    std::string unnamed = text;
    if (!path.empty()) {
        for (size_t at = unnamed.find(path); at != std::string::npos; at = unnamed.find(path, at)) {
            unnamed.erase(at, path.size());
        }
    }
    std::string line;
    for (size_t i = 0; i < unnamed.size(); ++i) {
        if (IsSpace(unnamed[i])) {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += unnamed[i];
        }
    }
    for (const char* opening : {"Warning ;", "Error ;"}) {
        if (line.rfind(opening, 0) == 0) line.erase(0, std::char_traits<char>::length(opening));
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == ':' || line.front() == ';')) line.erase(0, 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
    if (line.size() > kMessageLength) line = line.substr(0, kMessageLength) + "...";
    return line;
}

std::string Format(const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    return text;
}

void KeepWarning(TiffMessages& messages, std::string line) {
    if (!line.empty() && messages.warnings.size() < kWarningsKept) messages.warnings.push_back(std::move(line));
}

int OnTiffError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    auto* messages = static_cast<TiffMessages*>(user);
    const std::string text = Format(format, arguments);
    if (text.rfind("Warning", 0) == 0) {
        KeepWarning(*messages, OneLine(text, messages->path));
    } else {
        messages->error = OneLine(text, messages->path);
    }
    return 1;  // handled: the global handler stays quiet
}

int OnTiffWarning(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    auto* messages = static_cast<TiffMessages*>(user);
    KeepWarning(*messages, OneLine(Format(format, arguments), messages->path));
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr OpenTiff(const std::string& path, const char* mode, TiffMessages& messages) {
    messages.path = path;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, &messages);
    TiffPtr tiff(TIFFOpenExt(path.c_str(), mode, options));
    TIFFOpenOptionsFree(options);
    return tiff;
}

// `what` went wrong; libtiff's latest error (or, without one, its first
// warning) says why.
Status TiffFailure(const TiffMessages& messages, const char* what) {
    const std::string& why = !messages.error.empty()      ? messages.error
                             : !messages.warnings.empty() ? messages.warnings.front()
                                                          : messages.error;
    if (why.empty()) return Status::Error(what);
    return Status::Error(std::string(what) + ": " + why);
}

// How the file's samples become the picture's.
struct TiffPlan {
    PictureKind kind = PictureKind::Rgb;
    int32_t bits = 8;
    uint16_t samples = 1;  // samples a pixel in the file
    uint16_t planes = 1;   // 1, or `samples` for separate planes
    int32_t color = 1;     // gray, color or ink samples in the file: 1, 3 or 4
    bool alpha = false;    // the sample after them is alpha
    bool associated = false;
    bool whiteIsZero = false;
    bool inks = false;  // cyan, magenta, yellow and black, shown as RGB
    // Palette indices with an alpha sample: the picture is the palette
    // with one alpha an entry, or (entries of several alphas) RGBA from the
    // 16-bit color map in `map`.
    bool indexAlpha = false;
    // Red, green and blue maps of a 16-bit palette image shown as RGB (libtiff's, while the file is open).
    const uint16_t* map[3] = {nullptr, nullptr, nullptr};
};

uint32_t Top(int32_t bits) { return (1u << bits) - 1; }

// Undoes alpha premultiplication, rounded.
uint32_t Unpremultiply(uint32_t value, uint32_t alpha, uint32_t top) {
    if (alpha == 0) return 0;
    return std::min(top, (value * top + alpha / 2) / alpha);
}

uint32_t SampleAt(const uint8_t* row, size_t index, int32_t bits) {
    return bits == 16 ? LoadWord(row + 2 * index) : row[index];
}

void PutSample(uint8_t* row, size_t index, int32_t bits, uint32_t value) {
    if (bits == 16) {
        StoreWord(row + 2 * index, static_cast<uint16_t>(value));
    } else {
        row[index] = static_cast<uint8_t>(value);
    }
}

// Red, green or blue from its ink and black, both 0 (none) to top: the share
// of white neither absorbs, (top - ink) x (top - black) / top, rounded.
uint32_t InkToColor(uint32_t ink, uint32_t black, uint32_t top) {
    return static_cast<uint32_t>((uint64_t{top - ink} * (top - black) + top / 2) / top);
}

// One raw row (samples interleaved, file depth) to one picture row.
uint32_t PackedAt(const uint8_t* row, size_t index, int32_t bits) {
    if (bits == 8) return row[index];
    const size_t bit = index * static_cast<size_t>(bits);
    return (row[bit / 8] >> (8 - bits - bit % 8)) & Top(bits);
}

void PutPacked(uint8_t* row, size_t index, int32_t bits, uint32_t value) {
    if (bits == 8) {
        row[index] = static_cast<uint8_t>(value);
        return;
    }
    const size_t bit = index * static_cast<size_t>(bits);
    const int32_t shift = static_cast<int32_t>(8 - bits - bit % 8);
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~(Top(bits) << shift)) | (value << shift));
}

// An alpha sample of `bits` on the 8-bit scale.
uint8_t AlphaToEight(uint32_t alpha, int32_t bits) {
    return static_cast<uint8_t>((alpha * 255 + Top(bits) / 2) / Top(bits));
}

void ConvertRow(const TiffPlan& plan, int32_t width, const uint8_t* raw, size_t rawBytes, uint8_t* out,
                size_t outBytes) {
    if (plan.indexAlpha) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t index = PackedAt(raw, 2 * static_cast<size_t>(x), plan.bits);
            if (plan.kind == PictureKind::Palette) {
                PutPacked(out, static_cast<size_t>(x), plan.bits, index);
            } else {
                uint8_t* o = out + 4 * static_cast<size_t>(x);
                for (int32_t c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(plan.map[c][index] >> 8);
                o[3] = AlphaToEight(PackedAt(raw, 2 * static_cast<size_t>(x) + 1, plan.bits), plan.bits);
            }
        }
        return;
    }
    if (plan.map[0] != nullptr) {
        for (int32_t x = 0; x < width; ++x) {
            const uint16_t index = LoadWord(raw + 2 * x);
            for (int32_t c = 0; c < 3; ++c) StoreWord(out + 2 * (3 * x + c), plan.map[c][index]);
        }
        return;
    }
    if (plan.kind == PictureKind::Palette || (plan.kind == PictureKind::Gray && plan.samples == 1)) {
        std::copy(raw, raw + std::min(rawBytes, outBytes), out);
        if (plan.whiteIsZero) {
            if (plan.bits == 16) {
                for (int32_t x = 0; x < width; ++x)
                    StoreWord(out + 2 * x, static_cast<uint16_t>(65535 - LoadWord(out + 2 * x)));
            } else {
                for (size_t i = 0; i < outBytes; ++i) out[i] = static_cast<uint8_t>(~out[i]);
            }
        }
        return;
    }
    const uint32_t top = Top(plan.bits);
    if (plan.kind == PictureKind::GrayAlpha) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t in = static_cast<size_t>(x) * plan.samples;
            const uint32_t alpha = SampleAt(raw, in + 1, plan.bits);
            uint32_t v = SampleAt(raw, in, plan.bits);
            if (plan.whiteIsZero) v = top - v;
            if (plan.associated) v = Unpremultiply(v, alpha, top);
            PutSample(out, 2 * static_cast<size_t>(x), plan.bits, v);
            PutSample(out, 2 * static_cast<size_t>(x) + 1, plan.bits, alpha);
        }
        return;
    }
    const int32_t outSamples = plan.kind == PictureKind::Rgba ? 4 : plan.kind == PictureKind::Rgb ? 3 : 1;
    for (int32_t x = 0; x < width; ++x) {
        const size_t in = static_cast<size_t>(x) * plan.samples;
        const uint32_t alpha = plan.alpha ? SampleAt(raw, in + plan.color, plan.bits) : top;
        uint32_t values[3];
        if (plan.inks) {
            const auto ink = [&](int32_t c) {
                const uint32_t v = SampleAt(raw, in + c, plan.bits);
                return plan.associated ? Unpremultiply(v, alpha, top) : v;
            };
            const uint32_t black = ink(3);
            for (int32_t c = 0; c < 3; ++c) values[c] = InkToColor(ink(c), black, top);
        } else {
            for (int32_t c = 0; c < 3; ++c) {
                uint32_t v = SampleAt(raw, in + (plan.color == 3 ? c : 0), plan.bits);
                if (plan.whiteIsZero) v = top - v;
                if (plan.associated) v = Unpremultiply(v, alpha, top);
                values[c] = v;
            }
        }
        const size_t at = static_cast<size_t>(x) * outSamples;
        for (int32_t c = 0; c < std::min(outSamples, 3); ++c) PutSample(out, at + c, plan.bits, values[c]);
        if (outSamples == 4) PutSample(out, at + 3, plan.bits, alpha);
    }
}

bool IsAlpha(uint16_t type) { return type == EXTRASAMPLE_ASSOCALPHA || type == EXTRASAMPLE_UNASSALPHA; }

// Chooses the plan, or answers false when the layout needs the RGBA interface.
bool PlanDirectRead(TIFF* tiff, TiffPlan& plan, Picture& picture, Status& refusal) {
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t photometric = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 0) {
        photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
        refusal = Status::Error("TIFF files with signed or floating-point samples are not supported");
        return true;
    }
    if (samples == 0) {
        refusal = Status::Error("corrupt TIFF file: no samples per pixel");
        return true;
    }
    plan.samples = samples;
    plan.planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    plan.bits = bits;
    const bool whole = bits == 8 || bits == 16;
    const bool packed = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    // Separate planes are interleaved sample by sample, which needs whole bytes.
    if (plan.planes > 1 && !whole) return false;
    const uint16_t colorSamples = photometric == PHOTOMETRIC_RGB ? 3 : photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
    const bool alphaAfter = samples > colorSamples && extraCount > 0 && extraTypes != nullptr && IsAlpha(extraTypes[0]);
    switch (photometric) {
        case PHOTOMETRIC_PALETTE: {
            const bool withAlpha = samples == 2 && alphaAfter && packed && plan.planes == 1;
            if (!(packed || bits == 16) || (samples != 1 && !withAlpha)) return false;
            uint16_t* red = nullptr;
            uint16_t* green = nullptr;
            uint16_t* blue = nullptr;
            if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 0) {
                refusal = Status::Error("corrupt TIFF file: palette image without a color map");
                return true;
            }
            if (bits == 16) {
                // No bitmap holds 65536 palette entries: the colors themselves, at 16 bits.
                plan.kind = PictureKind::Rgb;
                plan.map[0] = red;
                plan.map[1] = green;
                plan.map[2] = blue;
                return true;
            }
            plan.kind = PictureKind::Palette;
            plan.indexAlpha = withAlpha;
            for (int32_t c = 0; c < 3 && withAlpha; ++c) plan.map[c] = c == 0 ? red : c == 1 ? green : blue;
            picture.palette.resize(size_t{1} << bits);
            for (size_t i = 0; i < picture.palette.size(); ++i) {
                picture.palette[i] =
                    PxPaletteEntry{static_cast<uint8_t>(blue[i] >> 8), static_cast<uint8_t>(green[i] >> 8),
                                   static_cast<uint8_t>(red[i] >> 8), 0};
            }
            return true;
        }
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            plan.whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
            plan.color = 1;
            if (alphaAfter && whole) {
                plan.kind = samples == 2 ? PictureKind::GrayAlpha : PictureKind::Rgba;
                plan.alpha = true;
                plan.associated = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
                return true;
            }
            if (!(packed || bits == 16) || (samples > 1 && !whole)) return false;
            plan.kind = PictureKind::Gray;
            return true;
        case PHOTOMETRIC_RGB:
            if (!whole || samples < 3) return false;
            plan.color = 3;
            plan.alpha = alphaAfter;
            plan.associated = alphaAfter && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
            plan.kind = alphaAfter ? PictureKind::Rgba : PictureKind::Rgb;
            return true;
        case PHOTOMETRIC_SEPARATED: {
            uint16_t inkSet = INKSET_CMYK;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
            if (!whole || inkSet != INKSET_CMYK || samples < 4 || samples - extraCount != 4) return false;
            plan.color = 4;
            plan.inks = true;
            plan.alpha = alphaAfter;
            plan.associated = alphaAfter && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
            plan.kind = alphaAfter ? PictureKind::Rgba : PictureKind::Rgb;
            return true;
        }
        default:
            return false;
    }
}

// The most bytes one byte of data decodes to, for the compressions whose
// limit is known; 0 for the others. LZW: one code of at least 9 bits gives
// at most 4096 bytes; deflate: 1032 bytes a byte (a 258-byte match in two
// one-bit codes); PackBits: 128 bytes from two.
uint64_t MostExpansion(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_LZW:
            return 4096 * 8 / 9 + 1;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return 1032;
        case COMPRESSION_PACKBITS:
            return 64;
        default:
            return 0;
    }
}

// A file that cannot hold the pixels it declares is refused before anything
// is allocated: each strip or tile lies inside the file, holds no fewer
// bytes than its rows need (uncompressed) or than its compression can make
// into them, and together they claim no more bytes than the file has. Writers never let them overlap; a small file
// whose strips all point at the same bytes would otherwise declare a huge picture.
Status CheckChunks(TIFF* tiff, uint32_t height) {
    const uint64_t fileBytes = TIFFGetSizeProc(tiff)(TIFFClientdata(tiff));
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::string chunk = tiled ? "tile" : "strip";
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, height);
    const uint32_t stripsPerPlane = (height - 1) / rowsPerStrip + 1;
    const uint32_t count = TIFFNumberOfStrips(tiff);
    if (count == 0) return Status::Error("corrupt TIFF file: no " + chunk + "s");
    uint64_t claimed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, i);
        const uint64_t bytes = TIFFGetStrileByteCount(tiff, i);
        const std::string which = chunk + " " + std::to_string(i);
        if (bytes == 0) return Status::Error("corrupt or truncated TIFF file: " + which + " is empty");
        if (offset >= fileBytes || bytes > fileBytes - offset) {
            return Status::Error("corrupt or truncated TIFF file: " + which +
                                 (offset >= fileBytes ? " starts" : " runs") + " past the end of the file");
        }
        claimed += bytes;
        if (const uint64_t expansion = MostExpansion(compression); expansion != 0) {
            const uint32_t rows = std::min(rowsPerStrip, height - i % stripsPerPlane * rowsPerStrip);
            const uint64_t needed = tiled ? TIFFTileSize64(tiff) : TIFFVStripSize64(tiff, rows);
            // A few bytes of slack for the stream's own headers.
            const uint64_t most = expansion == 1 ? bytes : bytes * expansion + 1024;
            if (most < needed) {
                return Status::Error(
                    "corrupt or truncated TIFF file: " + which + " holds " + std::to_string(bytes) + " bytes" +
                    (expansion == 1 ? std::string(" of the ") : std::string(", too few to decode to the ")) +
                    std::to_string(needed) + " its pixels need");
            }
        }
    }
    if (claimed > fileBytes) {
        return Status::Error("corrupt TIFF file: its " + std::to_string(count) + " " + chunk + "s claim " +
                             std::to_string(claimed) + " bytes together, more than the " + std::to_string(fileBytes) +
                             " bytes of the whole file");
    }
    return Status();
}

// Reads the rows as interleaved raw samples and hands each one to `take`,
// which answers a Status: contiguous strips a row at a time (nothing the
// size of a strip is held, however many rows it has), tiles and separate
// planes a band of whole rows (a row of tiles, a strip of each plane).
template <class TakeRow>
Status ReadRawRows(TIFF* tiff, const TiffPlan& plan, uint32_t width, uint32_t height, const LoadOptions& options,
                   const TiffMessages& messages, TakeRow take) {
    const size_t rawRowBytes = (static_cast<size_t>(width) * plan.samples * plan.bits + 7) / 8;
    const size_t sampleBytes = static_cast<size_t>(plan.bits / 8);  // only used with separate planes
    const bool tiled = TIFFIsTiled(tiff) != 0;
    if (!tiled && plan.planes == 1) {
        std::vector<uint8_t> raw;
        try {
            raw.resize(std::max(rawRowBytes, static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(tiff), 0))));
        } catch (const std::bad_alloc&) {
            return Status::Error("out of memory");
        }
        for (uint32_t y = 0; y < height; ++y) {
            if (Cancelled(options.cancelled)) return Status::Error("cancelled");
            if (TIFFReadScanline(tiff, raw.data(), y, 0) < 0)
                return TiffFailure(messages, "corrupt or truncated TIFF file");
            if (Status taken = take(y, raw.data(), rawRowBytes); !taken.ok()) return taken;
        }
        return Status();
    }
    uint32_t tileWidth = width;
    uint32_t bandRows = 0;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &bandRows);
        if (tileWidth == 0 || bandRows == 0 || tileWidth % 8 != 0)
            return Status::Error("corrupt TIFF file: bad tile size");
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &bandRows);
    }
    bandRows = std::clamp<uint32_t>(bandRows, 1, height);
    const tmsize_t chunkBytes = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    // A chunk holds bandRows rows of one plane (or of all samples).
    const size_t chunkRowBytes =
        tiled ? static_cast<size_t>(TIFFTileRowSize(tiff)) : static_cast<size_t>(TIFFScanlineSize(tiff));
    if (chunkBytes <= 0 || chunkRowBytes == 0) return TiffFailure(messages, "corrupt TIFF file");
    // A tile may be larger than the picture, within reason: the tile size of
    // a few bytes of file must not make the reader ask for gigabytes.
    constexpr uint64_t kChunkAllowance = uint64_t{64} << 20;
    if (static_cast<uint64_t>(chunkBytes) > std::max<uint64_t>(uint64_t{rawRowBytes} * height, kChunkAllowance)) {
        return Status::Error("corrupt TIFF file: a tile or strip larger than the picture");
    }
    std::vector<uint8_t> band;
    std::vector<uint8_t> chunk;
    try {
        band.resize(rawRowBytes * bandRows);
        chunk.resize(static_cast<size_t>(chunkBytes));
    } catch (const std::bad_alloc&) {
        return Status::Error("out of memory");
    }
    for (uint32_t top = 0; top < height; top += bandRows) {
        const uint32_t rows = std::min(bandRows, height - top);
        for (uint32_t left = 0; left < width; left += tileWidth) {
            for (uint16_t plane = 0; plane < plan.planes; ++plane) {
                if (Cancelled(options.cancelled)) return Status::Error("cancelled");
                const tmsize_t got =
                    tiled ? TIFFReadTile(tiff, chunk.data(), left, top, 0, plane)
                          : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, plane), chunk.data(), chunkBytes);
                if (got < 0 || static_cast<size_t>(got) < chunkRowBytes * (tiled ? bandRows : rows)) {
                    return TiffFailure(messages, "corrupt or truncated TIFF file");
                }
                const uint32_t columns = std::min(tileWidth, width - left);
                for (uint32_t r = 0; r < rows; ++r) {
                    const uint8_t* from = chunk.data() + r * chunkRowBytes;
                    uint8_t* to = band.data() + r * rawRowBytes;
                    if (plan.planes == 1) {
                        const size_t offset = static_cast<size_t>(left) * plan.samples * plan.bits / 8;
                        std::copy(from, from + std::min(chunkRowBytes, rawRowBytes - offset), to + offset);
                    } else {
                        for (uint32_t x = 0; x < columns; ++x) {
                            const size_t at = ((static_cast<size_t>(left) + x) * plan.samples + plane) * sampleBytes;
                            std::copy(from + x * sampleBytes, from + (x + 1) * sampleBytes, to + at);
                        }
                    }
                }
            }
        }
        for (uint32_t r = 0; r < rows; ++r) {
            if (Status taken = take(top + r, band.data() + r * rawRowBytes, rawRowBytes); !taken.ok()) return taken;
        }
    }
    return Status();
}

// What a photometric interpretation calls its samples.
const char* PhotometricName(uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
            return "gray (white at zero)";
        case PHOTOMETRIC_MINISBLACK:
            return "gray";
        case PHOTOMETRIC_RGB:
            return "RGB";
        case PHOTOMETRIC_PALETTE:
            return "palette";
        case PHOTOMETRIC_MASK:
            return "transparency mask";
        case PHOTOMETRIC_SEPARATED:
            return "separated inks";
        case PHOTOMETRIC_YCBCR:
            return "YCbCr";
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            return "L*a*b*";
        case PHOTOMETRIC_LOGL:
            return "LogL";
        case PHOTOMETRIC_LOGLUV:
            return "LogLuv";
        default:
            return nullptr;
    }
}

// "RGB at 1 bit per sample", "gray at 12 bits per sample", with the number
// of samples when it is not the usual one.
std::string DescribeLayout(TIFF* tiff) {
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t photometric = 0;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    const bool named = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    const char* name = named ? PhotometricName(photometric) : "samples";
    std::string text = name != nullptr ? name : "photometric interpretation " + std::to_string(photometric);
    text += " at " + std::to_string(bits) + (bits == 1 ? " bit" : " bits") + " per sample";
    const bool color = photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR ||
                       photometric == PHOTOMETRIC_CIELAB || photometric == PHOTOMETRIC_ICCLAB ||
                       photometric == PHOTOMETRIC_ITULAB;
    const int32_t usual = (color ? 3 : photometric == PHOTOMETRIC_SEPARATED ? 4 : 1) + extraCount;
    if (!named || samples != usual) text += ", " + std::to_string(samples) + " samples per pixel";
    return text;
}

struct RgbaImageEnd {
    void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

bool IsBottomUp(uint16_t orientation) {
    return orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_BOTRIGHT ||
           orientation == ORIENTATION_LEFTBOT || orientation == ORIENTATION_RIGHTBOT;
}

// Layouts only libtiff's RGBA interface can convert, as 8-bit RGB or RGBA:
// `header` gets the picture's header (its profile already set), then the
// rows go to `rows` a strip or a row of tiles at a time, the unit the
// interface decodes.
Status ReadThroughRgba(TIFF* tiff, uint32_t width, uint32_t height, const LoadOptions& options,
                       const TiffMessages& messages, Picture& header, RowSink& rows) {
    // What the interface cannot convert is a valid file of a layout we do not read, not a damaged one.
    char reason[1024] = {};
    TIFFRGBAImage image{};
    if (TIFFRGBAImageOK(tiff, reason) == 0 || TIFFRGBAImageBegin(&image, tiff, 0, reason) == 0) {
        return Status::Error("unsupported TIFF layout: " + DescribeLayout(tiff));
    }
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&image);
    image.req_orientation = ORIENTATION_TOPLEFT;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    const bool alpha = extraCount > 0 && extraTypes != nullptr && IsAlpha(extraTypes[0]);
    Status status = SetPictureHeader(header, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                     alpha ? PictureKind::Rgba : PictureKind::Rgb, 8);
    if (!status.ok() || options.headerOnly) return status;
    if (Status started = rows.Start(header); !started.ok()) return started;

    uint32_t bandRows = 0;
    if (TIFFIsTiled(tiff) != 0) {
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &bandRows);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &bandRows);
    }
    bandRows = std::clamp<uint32_t>(bandRows, 1, height);
    std::vector<uint32_t> raster;
    try {
        raster.resize(static_cast<size_t>(width) * bandRows);
    } catch (const std::bad_alloc&) {
        return Status::Error("out of memory");
    }
    // The file's rows top..top + count - 1 come out top first; in a file stored
    // bottom up they are the picture's rows counted from its bottom.
    const bool bottomUp = IsBottomUp(image.orientation);
    const int32_t samples = header.SamplesPerPixel();
    for (uint32_t top = 0; top < height; top += bandRows) {
        if (Cancelled(options.cancelled)) return Status::Error("cancelled");
        const uint32_t count = std::min(bandRows, height - top);
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        if (TIFFRGBAImageGet(&image, raster.data(), width, count) == 0) {
            return TiffFailure(messages, "corrupt or truncated TIFF file");
        }
        const uint32_t first = bottomUp ? height - top - count : top;
        for (uint32_t r = 0; r < count; ++r) {
            uint8_t* out = nullptr;
            if (Status opened = rows.Open(static_cast<int32_t>(first + r), out); !opened.ok()) return opened;
            const uint32_t* band = raster.data() + static_cast<size_t>(r) * width;
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t pixel = band[x];
                uint8_t* o = out + static_cast<size_t>(x) * samples;
                const uint32_t a = TIFFGetA(pixel);
                // The interface hands out premultiplied samples.
                o[0] = static_cast<uint8_t>(alpha ? Unpremultiply(TIFFGetR(pixel), a, 255) : TIFFGetR(pixel));
                o[1] = static_cast<uint8_t>(alpha ? Unpremultiply(TIFFGetG(pixel), a, 255) : TIFFGetG(pixel));
                o[2] = static_cast<uint8_t>(alpha ? Unpremultiply(TIFFGetB(pixel), a, 255) : TIFFGetB(pixel));
                if (alpha) o[3] = static_cast<uint8_t>(a);
            }
        }
    }
    return Status();
}

// A file's bytes in memory, read through libtiff's client interface.
struct TiffMemory {
    const uint8_t* data;
    uint64_t size;
    uint64_t offset = 0;
};

tmsize_t ReadTiffMemoryData(thandle_t handle, void* buffer, tmsize_t length) {
    auto* memory = static_cast<TiffMemory*>(handle);
    if (length <= 0) return 0;
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(length), memory->size - memory->offset);
    if (count > 0) std::memcpy(buffer, memory->data + memory->offset, static_cast<size_t>(count));
    memory->offset += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t WriteTiffMemoryData(thandle_t, void*, tmsize_t) { return -1; }

// Offsets may go past the end (reads there give nothing), never before the start.
toff_t SeekTiffMemory(thandle_t handle, toff_t offset, int whence) {
    auto* memory = static_cast<TiffMemory*>(handle);
    const uint64_t base = whence == SEEK_CUR ? memory->offset : whence == SEEK_END ? memory->size : 0;
    const int64_t delta = static_cast<int64_t>(offset);
    if (whence != SEEK_SET && delta < 0 && static_cast<uint64_t>(-delta) > base) return static_cast<toff_t>(-1);
    memory->offset = whence == SEEK_SET ? offset : base + offset;
    if (memory->offset > memory->size) memory->offset = memory->size;
    return memory->offset;
}

int CloseTiffMemory(thandle_t) { return 0; }
toff_t TiffMemorySize(thandle_t handle) { return static_cast<TiffMemory*>(handle)->size; }
int MapTiffMemory(thandle_t, void**, toff_t*) { return 0; }
void UnmapTiffMemory(thandle_t, void*, toff_t) {}

TiffPtr OpenTiffMemory(TiffMemory& memory, TiffMessages& messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, &messages);
    TiffPtr tiff(TIFFClientOpenExt("memory", "r", &memory, ReadTiffMemoryData, WriteTiffMemoryData, SeekTiffMemory,
                                   CloseTiffMemory, TiffMemorySize, MapTiffMemory, UnmapTiffMemory, options));
    TIFFOpenOptionsFree(options);
    return tiff;
}

// The alpha of each palette entry in a palette file with an alpha sample,
// from a pass over its rows; false when an entry has several.
template <class ReadRows>
Status EntryAlphas(const TiffPlan& plan, uint32_t width, std::vector<uint8_t>& alphas, bool& consistent,
                   ReadRows readRows) {
    std::vector<int32_t> seen(size_t{1} << plan.bits, -1);
    consistent = true;
    Status status = readRows([&](uint32_t, const uint8_t* raw, size_t) {
        for (uint32_t x = 0; x < width && consistent; ++x) {
            const uint32_t index = PackedAt(raw, 2 * static_cast<size_t>(x), plan.bits);
            const auto alpha = static_cast<int32_t>(PackedAt(raw, 2 * static_cast<size_t>(x) + 1, plan.bits));
            if (seen[index] < 0) seen[index] = alpha;
            consistent = seen[index] == alpha;
        }
        return Status();
    });
    alphas.assign(seen.size(), 255);
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] >= 0) alphas[i] = AlphaToEight(static_cast<uint32_t>(seen[i]), plan.bits);
    }
    return status;
}

// Reads the page options ask for of an opened file; `messages` is the one it was opened with.
Status ReadOpenedTiff(TiffPtr tiff, TiffMessages& messages, const LoadOptions& options, Picture& picture) {
    if (!tiff) return TiffFailure(messages, "corrupt TIFF file");
    const int32_t pages = static_cast<int32_t>(std::min<tdir_t>(TIFFNumberOfDirectories(tiff.get()), INT32_MAX));
    const int32_t page = std::max(options.page, 1);
    if (page > pages) {
        return Status::Error("there is no page " + std::to_string(page) + ": the file has " + std::to_string(pages) +
                             (pages == 1 ? " page" : " pages"));
    }
    if (page > 1 && TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(page - 1)) == 0) {
        return TiffFailure(messages, ("corrupt TIFF file: page " + std::to_string(page) + " cannot be read").c_str());
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) == 0 ||
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) == 0) {
        return TiffFailure(messages, "corrupt TIFF file: no image size");
    }
    if (Status limit = CheckPixelLimit(width, height, options); !limit.ok()) return limit;
    // Every sample of a pixel is read, used or not: a few bytes of header
    // declaring thousands of them would make one row of a small picture take
    // gigabytes. No picture this library reads has more than a few.
    constexpr uint16_t kMostSamples = 64;
    uint16_t samples = 1;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (samples > kMostSamples) {
        return Status::Error("unsupported TIFF file: " + std::to_string(samples) + " samples per pixel (at most " +
                             std::to_string(kMostSamples) + " are read)");
    }

    std::vector<uint8_t> profile;
    uint32_t profileLength = 0;
    void* profileData = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profileLength, &profileData) != 0 && profileData != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(profileData);
        profile.assign(bytes, bytes + profileLength);
    }

    TiffPlan plan;
    Status refusal;
    Picture planned;
    const bool direct = PlanDirectRead(tiff.get(), plan, planned, refusal);
    if (!refusal.ok()) return refusal;
    if (Status chunks = CheckChunks(tiff.get(), height); !chunks.ok()) return chunks;
    picture.iccProfile = std::move(profile);
    PictureRows fill(picture);
    RowSink& rows = options.rows != nullptr ? *options.rows : fill;
    Status status;
    auto pageCount = [&] {
        picture.page = page;
        picture.pageCount = pages;
    };
    if (!direct) {
        status = ReadThroughRgba(tiff.get(), width, height, options, messages, picture, rows);
        pageCount();
    } else {
        std::vector<uint8_t> alphas;
        if (plan.indexAlpha && !options.headerOnly) {
            // Decoded twice: once for the alpha of each entry, once for the rows.
            bool consistent = true;
            if (Status scanned = EntryAlphas(
                    plan, width, alphas, consistent,
                    [&](auto take) { return ReadRawRows(tiff.get(), plan, width, height, options, messages, take); });
                !scanned.ok()) {
                return scanned;
            }
            if (!consistent) {
                plan.kind = PictureKind::Rgba;
                alphas.clear();
            }
        }
        const int32_t pictureBits = plan.indexAlpha && plan.kind == PictureKind::Rgba ? 8 : plan.bits;
        status = SetPictureHeader(picture, static_cast<int32_t>(width), static_cast<int32_t>(height), plan.kind,
                                  pictureBits);
        pageCount();
        if (status.ok() && plan.kind == PictureKind::Palette) {
            picture.palette = planned.palette;
            if (plan.indexAlpha)
                picture.paletteAlpha = alphas.empty() ? std::vector<uint8_t>(picture.palette.size(), 255) : alphas;
        }
        if (status.ok() && options.headerOnly) return status;
        if (status.ok()) status = rows.Start(picture);
        if (status.ok()) {
            status = ReadRawRows(tiff.get(), plan, width, height, options, messages,
                                 [&](uint32_t y, const uint8_t* raw, size_t rawBytes) {
                                     uint8_t* out = nullptr;
                                     Status opened = rows.Open(static_cast<int32_t>(y), out);
                                     if (opened.ok())
                                         ConvertRow(plan, picture.width, raw, rawBytes, out, picture.rowBytes);
                                     return opened;
                                 });
        }
    }
    if (!status.ok()) picture.pixels.clear();
    return status;
}

}  // namespace

Status ReadTiff(const std::string& path, const LoadOptions& options, Picture& picture) {
    TiffMessages messages;
    TiffPtr tiff = OpenTiff(path, "r", messages);
    return ReadOpenedTiff(std::move(tiff), messages, options, picture);
}

Status ReadTiffMemory(const uint8_t* data, size_t size, const LoadOptions& options, Picture& picture) {
    TiffMessages messages;
    TiffMemory memory{data, size};
    TiffPtr tiff = OpenTiffMemory(memory, messages);
    return ReadOpenedTiff(std::move(tiff), messages, options, picture);
}

Status WriteTiff(const std::string& path, const Picture& picture, const SaveOptions& options) {
    TiffMessages messages;
    // Past 4 GiB only BigTIFF can hold the offsets.
    const bool big = picture.pixels.size() > (uint64_t{3} << 30);
    TiffPtr tiff = OpenTiff(path, big ? "w8" : "w", messages);
    if (!tiff) return TiffFailure(messages, "cannot write the TIFF file");
    TIFF* t = tiff.get();
    // A palette's transparency is an alpha sample beside each index, at the
    // index's depth when every alpha has a level there, else at 8 bits.
    const bool indexAlpha =
        picture.kind == PictureKind::Palette &&
        std::any_of(picture.paletteAlpha.begin(), picture.paletteAlpha.end(), [](uint8_t a) { return a != 255; });
    int32_t bits = picture.bitsPerSample;
    if (indexAlpha && bits < 8 &&
        !std::all_of(picture.paletteAlpha.begin(), picture.paletteAlpha.end(),
                     [&](uint8_t a) { return a * Top(bits) % 255 == 0; })) {
        bits = 8;
    }
    const int32_t samples = indexAlpha ? 2 : picture.SamplesPerPixel();
    uint16_t photometric = PHOTOMETRIC_RGB;
    if (picture.kind == PictureKind::Palette) photometric = PHOTOMETRIC_PALETTE;
    if (picture.kind == PictureKind::Gray || picture.kind == PictureKind::GrayAlpha) {
        photometric = PHOTOMETRIC_MINISBLACK;
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(picture.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(picture.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(samples));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    uint16_t compression = COMPRESSION_LZW;
    switch (options.tiffCompression) {
        case TiffCompression::None:
            compression = COMPRESSION_NONE;
            break;
        case TiffCompression::PackBits:
            compression = COMPRESSION_PACKBITS;
            break;
        case TiffCompression::Lzw:
            break;
        case TiffCompression::Deflate:
            if (TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE)) compression = COMPRESSION_ADOBE_DEFLATE;
            break;
    }
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // The predictor helps the dictionary coders only.
    const bool dictionary = compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE;
    if (dictionary && picture.kind != PictureKind::Palette && picture.bitsPerSample >= 8) {
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    if (picture.kind == PictureKind::Rgba || picture.kind == PictureKind::GrayAlpha || indexAlpha) {
        uint16_t types[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    std::vector<uint16_t> map;
    if (picture.kind == PictureKind::Palette) {
        const size_t count = size_t{1} << bits;
        map.resize(3 * count);
        for (size_t i = 0; i < picture.palette.size(); ++i) {
            // 8 to 16 bits: x * 257 maps 255 to 65535 and back by >> 8.
            map[i] = static_cast<uint16_t>(picture.palette[i].red * 257);
            map[count + i] = static_cast<uint16_t>(picture.palette[i].green * 257);
            map[2 * count + i] = static_cast<uint16_t>(picture.palette[i].blue * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + count, map.data() + 2 * count);
    }
    if (!picture.iccProfile.empty()) {
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(picture.iccProfile.size()),
                     picture.iccProfile.data());
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    // The encoder may change the row it is given (the predictor works in place).
    const size_t rowBytes =
        indexAlpha ? (static_cast<size_t>(picture.width) * 2 * static_cast<size_t>(bits) + 7) / 8 : picture.rowBytes;
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; y < picture.height; ++y) {
        if (Cancelled(options.cancelled)) return Status::Error("cancelled");
        if (indexAlpha) {
            std::fill(row.begin(), row.end(), 0);
            for (int32_t x = 0; x < picture.width; ++x) {
                const uint32_t index = PackedAt(picture.Row(y), static_cast<size_t>(x), picture.bitsPerSample);
                const uint8_t alpha = index < picture.paletteAlpha.size() ? picture.paletteAlpha[index] : 255;
                PutPacked(row.data(), 2 * static_cast<size_t>(x), bits, index);
                PutPacked(row.data(), 2 * static_cast<size_t>(x) + 1, bits, (alpha * Top(bits) + 127) / 255);
            }
        } else {
            std::copy(picture.Row(y), picture.Row(y) + picture.rowBytes, row.begin());
        }
        if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) {
            return TiffFailure(messages, "cannot write the TIFF file");
        }
    }
    if (TIFFFlush(t) == 0 || !messages.error.empty()) return TiffFailure(messages, "cannot write the TIFF file");
    tiff.reset();
    if (!messages.error.empty()) return TiffFailure(messages, "cannot write the TIFF file");
    return Status();
}

}  // namespace pxio
