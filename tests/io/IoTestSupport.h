// Helpers shared by the image-file and command-line tests: a scratch folder,
// deterministic test pictures and a small valid ICC profile.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "io/pxcolor_io.h"

namespace pxtest {

// A folder of its own for one test, removed afterwards.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pxcolor-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    // Names of the files in the folder, hidden ones included.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
        return names;
    }

  private:
    std::string path_;
};

inline void PutWord(uint8_t* at, uint16_t value) { std::memcpy(at, &value, sizeof value); }
inline uint16_t GetWord(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A picture of the given kind with pseudo-random samples (every value
// reachable) and, for palettes, a pseudo-random color palette.
inline pxio::Picture NoisePicture(pxio::PictureKind kind, int32_t bits, int32_t width, int32_t height,
                                  uint32_t seed = 7) {
    pxio::Picture picture;
    pxio::AllocatePicture(picture, width, height, kind, bits);
    std::mt19937 random(seed);
    for (uint8_t& byte : picture.pixels) byte = static_cast<uint8_t>(random());
    // Bits past the last pixel of a packed row are not part of the picture.
    if (bits < 8) {
        const int32_t usedBits = width * bits;
        if (usedBits % 8 != 0) {
            const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - usedBits % 8));
            for (int32_t y = 0; y < height; ++y) picture.Row(y)[picture.rowBytes - 1] &= mask;
        }
    }
    for (PxPaletteEntry& entry : picture.palette) {
        entry = PxPaletteEntry{static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                               static_cast<uint8_t>(random()), 0};
    }
    return picture;
}

// Smooth 8-bit content (JPEG keeps it within a few levels).
inline pxio::Picture SmoothPicture(pxio::PictureKind kind, int32_t width, int32_t height) {
    pxio::Picture picture;
    pxio::AllocatePicture(picture, width, height, kind, 8);
    const int32_t samples = picture.SamplesPerPixel();
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t c = 0; c < samples; ++c) {
                picture.Row(y)[x * samples + c] =
                    static_cast<uint8_t>(x * 180 / (width - 1) + y * 40 / (height - 1) + c * 15);
            }
        }
    }
    return picture;
}

// A minimal well-formed ICC profile: a 128-byte header for the given color
// space ("RGB " or "GRAY"), an empty tag table and a few marker bytes.
inline std::vector<uint8_t> TestIccProfile(const char* colorSpace) {
    std::vector<uint8_t> profile(132 + 400, 0);
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    };
    auto put4 = [&](size_t at, const char* text) {
        for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<uint8_t>(text[i]);
    };
    put32(0, static_cast<uint32_t>(profile.size()));
    put32(8, 0x02100000);  // version 2.1
    put4(12, "mntr");
    put4(16, colorSpace);
    put4(20, "XYZ ");
    put4(36, "acsp");
    // D50 illuminant in s15.16.
    put32(68, 0x0000F6D6);
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 0);  // no tags
    for (size_t i = 132; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7);
    return profile;
}

// A well-formed 3,144-byte RGB display profile, rendering intent 1, that
// libpng takes for the HP-Microsoft sRGB v2 profile many photos carry and
// refuses as "known incorrect": libpng knows that profile by its length,
// intent, Adler-32 0x0398f3fc and CRC-32 0xf29e526d, and these bytes have
// them (a 'desc' tag whose contents were chosen for the two sums).
inline std::vector<uint8_t> KnownIncorrectSrgbProfile() {
    std::vector<uint8_t> profile(3144, 0);
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    };
    auto put16 = [&](size_t at, uint32_t value) {
        profile[at] = static_cast<uint8_t>(value >> 8);
        profile[at + 1] = static_cast<uint8_t>(value);
    };
    auto put = [&](size_t at, const char* text) { std::memcpy(&profile[at], text, std::strlen(text)); };
    put32(0, 3144);
    put32(8, 0x02100000);
    put(12, "mntrRGB XYZ ");
    const uint32_t date[6] = {1998, 2, 9, 6, 49, 0};
    for (int i = 0; i < 6; ++i) put16(24 + 2 * i, date[i]);
    put(36, "acsp");
    put32(64, 1);  // media-relative
    put32(68, 0x0000F6D6);
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 1);  // one tag: 'desc', from byte 144 to the end
    put(132, "desc");
    put32(136, 144);
    put32(140, 3144 - 144);
    put(144, "desc");
    const char* name = "sRGB IEC61966-2.1";
    put32(152, static_cast<uint32_t>(std::strlen(name) + 1));
    put(156, name);
    std::fill(profile.begin() + 1000, profile.begin() + 1210, 0xFF);
    static constexpr std::pair<uint16_t, uint8_t> kChosen[] = {
        {300, 0x46},  {301, 0xa5},  {302, 0xe4},  {303, 0xbf},  {304, 0x9f},  {900, 0x13},  {901, 0xde},  {902, 0x41},
        {903, 0xbe},  {904, 0x84},  {1400, 0x63}, {1401, 0xce}, {1402, 0xef}, {1403, 0xbd}, {1404, 0xe6}, {1405, 0x76},
        {1406, 0x90}, {1407, 0x49}, {2300, 0xc3}, {2301, 0x0a}, {2302, 0x93}, {2303, 0x6d}, {2304, 0x02}, {2900, 0x92},
        {2901, 0x68}, {2902, 0xf2}, {2903, 0x01}, {2904, 0x1e}, {3000, 0x4c}, {3001, 0x3f}, {3002, 0x42}, {3003, 0xed}};
    for (const auto& [at, value] : kChosen) profile[at] = value;
    return profile;
}

// A TIFF file opened for writing with its size and sample layout set.
inline TIFF* CreateTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t bits, uint16_t samples,
                        uint16_t photometric, uint16_t planar = PLANARCONFIG_CONTIG) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) return nullptr;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, planar);
    return tiff;
}

// A little-endian classic TIFF put together tag by tag, for files libtiff's
// writer will not make: contradictory tags, strips that overlap or lie about
// their size, headers without pixels.
class RawTiff {
  public:
    // Bytes placed after the header, in the order added; answers their offset.
    uint32_t AddData(const std::vector<uint8_t>& bytes) {
        const uint32_t at = static_cast<uint32_t>(8 + data_.size());
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        if (data_.size() % 2 != 0) data_.push_back(0);  // values start on a word boundary
        return at;
    }
    void Shorts(uint16_t tag, const std::vector<uint16_t>& values) {
        std::vector<uint8_t> bytes;
        for (uint16_t v : values) bytes.insert(bytes.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
        Add(tag, 3, static_cast<uint32_t>(values.size()), bytes);
    }
    void Longs(uint16_t tag, const std::vector<uint32_t>& values) {
        std::vector<uint8_t> bytes;
        for (uint32_t v : values) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
        Add(tag, 4, static_cast<uint32_t>(values.size()), bytes);
    }
    // `text` may hold NULs (ink names); a closing NUL is added.
    void Ascii(uint16_t tag, const std::string& text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        Add(tag, 2, static_cast<uint32_t>(bytes.size()), bytes);
    }
    // Width, height, no compression and the sample layout; the strips are
    // the caller's.
    void Basic(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint16_t photometric) {
        Longs(256, {width});
        Longs(257, {height});
        Shorts(258, std::vector<uint16_t>(samples, bits));
        Shorts(259, {1});
        Shorts(262, {photometric});
        Shorts(277, {samples});
    }

    std::vector<uint8_t> Bytes() const {
        // The header: byte order, 42, and the directory's offset (set below).
        std::vector<uint8_t> out(8 + data_.size(), 0);
        out[0] = 'I';
        out[1] = 'I';
        out[2] = 42;
        std::copy(data_.begin(), data_.end(), out.begin() + 8);
        // Values longer than four bytes go after the data, then the directory.
        std::vector<Entry> entries = entries_;
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        std::vector<uint32_t> offsets;
        for (const Entry& e : entries) {
            offsets.push_back(static_cast<uint32_t>(out.size()));
            if (e.bytes.size() > 4) {
                out.insert(out.end(), e.bytes.begin(), e.bytes.end());
                if (out.size() % 2 != 0) out.push_back(0);
            }
        }
        const uint32_t directory = static_cast<uint32_t>(out.size());
        Put32(out, 4, directory);
        out.resize(out.size() + 2 + 12 * entries.size() + 4, 0);
        out[directory] = static_cast<uint8_t>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const size_t at = directory + 2 + 12 * i;
            out[at] = static_cast<uint8_t>(e.tag);
            out[at + 1] = static_cast<uint8_t>(e.tag >> 8);
            out[at + 2] = static_cast<uint8_t>(e.type);
            Put32(out, at + 4, e.count);
            if (e.bytes.size() > 4) {
                Put32(out, at + 8, offsets[i]);
            } else {
                std::copy(e.bytes.begin(), e.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 8));
            }
        }
        return out;
    }

  private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        std::vector<uint8_t> bytes;
    };
    static void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    void Add(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& bytes) {
        entries_.push_back(Entry{tag, type, count, bytes});
    }
    std::vector<uint8_t> data_;
    std::vector<Entry> entries_;
};

// A 4 x 2 CMYK TIFF whose NumberOfInks (1) contradicts its four ink names, a
// tag libtiff complains about in two lines that name the file. The strip
// starts at `stripOffset` (0: right after the header, where the pixels are).
inline std::vector<uint8_t> ContradictoryInksTiff(uint32_t stripOffset = 0) {
    RawTiff tiff;
    std::vector<uint8_t> pixels(4 * 2 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 8);
    const uint32_t at = tiff.AddData(pixels);
    tiff.Basic(4, 2, 8, 4, PHOTOMETRIC_SEPARATED);
    tiff.Longs(TIFFTAG_STRIPOFFSETS, {stripOffset == 0 ? at : stripOffset});
    tiff.Longs(TIFFTAG_ROWSPERSTRIP, {2});
    tiff.Longs(TIFFTAG_STRIPBYTECOUNTS, {static_cast<uint32_t>(pixels.size())});
    tiff.Shorts(TIFFTAG_INKSET, {INKSET_CMYK});
    tiff.Ascii(TIFFTAG_INKNAMES, std::string("Cyan\0Magenta\0Yellow\0Black", 25));
    tiff.Shorts(TIFFTAG_NUMBEROFINKS, {1});
    return tiff.Bytes();
}

// ---- Small files that declare much more than they hold ----------------------------

// An uncompressed 30000 x 30000 gray TIFF of 8-row strips that all start at
// the same 240000 bytes: a file of about 270 KB declaring 900 MB of pixels.
inline std::vector<uint8_t> OverlappingStripsTiff() {
    constexpr uint32_t kSide = 30000;
    constexpr uint32_t kRows = 8;
    RawTiff tiff;
    const uint32_t at = tiff.AddData(std::vector<uint8_t>(kSide * kRows, 0x80));
    tiff.Basic(kSide, kSide, 8, 1, PHOTOMETRIC_MINISBLACK);
    tiff.Longs(TIFFTAG_ROWSPERSTRIP, {kRows});
    tiff.Longs(TIFFTAG_STRIPOFFSETS, std::vector<uint32_t>(kSide / kRows, at));
    tiff.Longs(TIFFTAG_STRIPBYTECOUNTS, std::vector<uint32_t>(kSide / kRows, kSide * kRows));
    return tiff.Bytes();
}

// An uncompressed `width` x `height` gray TIFF of strips of `rowsPerStrip`
// rows, each said to be `stripBytes` long; the strips follow each other from
// `stripOffset` (0: right after the header, where that many bytes are).
inline std::vector<uint8_t> UncompressedTiff(uint32_t width, uint32_t height, uint32_t rowsPerStrip,
                                             uint32_t stripBytes, uint32_t stripOffset = 0) {
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    RawTiff tiff;
    const uint32_t at = tiff.AddData(std::vector<uint8_t>(size_t{strips} * stripBytes, 0x40));
    tiff.Basic(width, height, 8, 1, PHOTOMETRIC_MINISBLACK);
    tiff.Longs(TIFFTAG_ROWSPERSTRIP, {rowsPerStrip});
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < strips; ++i) offsets.push_back((stripOffset == 0 ? at : stripOffset) + i * stripBytes);
    tiff.Longs(TIFFTAG_STRIPOFFSETS, offsets);
    tiff.Longs(TIFFTAG_STRIPBYTECOUNTS, std::vector<uint32_t>(strips, stripBytes));
    return tiff.Bytes();
}

// The CRC-32 of PNG chunks (and of zlib), bit by bit.
inline uint32_t PngCrc(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG of signature, header, an empty data chunk and the end: 8-bit gray of
// the given size without a byte of pixel data.
inline std::vector<uint8_t> HeaderOnlyPng(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        const uint32_t length = static_cast<uint32_t>(data.size());
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(length >> (24 - 8 * i)));
        const size_t start = bytes.size();
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        const uint32_t crc = PngCrc(bytes.data() + start, bytes.size() - start);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
    };
    std::vector<uint8_t> header(13, 0);
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        header[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    header[8] = 8;  // bits per sample; color type 0 (gray), deflate, adaptive filters, not interlaced
    chunk("IHDR", header);
    chunk("IDAT", {});
    chunk("IEND", {});
    return bytes;
}

}  // namespace pxtest
