// Helpers shared by the image-file and command-line tests: a scratch folder,
// deterministic test pictures and a small valid ICC profile.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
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

}  // namespace pxtest
