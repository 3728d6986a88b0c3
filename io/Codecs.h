// The three codecs behind pxcolor_io, each over its Debian library, and the
// few helpers they share. Private to the io library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "io/pxcolor_io.h"

namespace pxio {

// Each reader fills `picture` from an open file positioned at its start; each
// writer writes a picture of a kind its format holds (callers convert first).
Status ReadPng(FILE* file, const LoadOptions& options, Picture& picture);
// Writers append to `notes` what they left out (a profile the format will not store).
Status WritePng(FILE* file, const Picture& picture, const SaveOptions& options, std::vector<std::string>* notes);
// Pictures of 8 and 16 bits per sample (palettes aside) with this many bytes
// of rows or more are filtered and deflated in strips of about
// kPngStripBytes on the calling thread's worker threads (GetThreadCount),
// the same file at every thread count; smaller ones through libpng's rows.
constexpr size_t kPngStripsFrom = size_t{4} << 20;
constexpr size_t kPngStripBytes = size_t{1} << 20;
// WritePng with the strips of about `stripBytes` (0: libpng's rows) for any
// picture of 8 and 16 bits per sample, for tests of the two ways.
Status WritePngInStrips(FILE* file, const Picture& picture, const SaveOptions& options, std::vector<std::string>* notes,
                        size_t stripBytes);
Status ReadJpeg(FILE* file, const LoadOptions& options, Picture& picture);
Status WriteJpeg(FILE* file, const Picture& picture, const SaveOptions& options);
// Pictures with this many bytes of rows or more, saved with more than one
// worker thread, have their DCT coefficients made in strips of about
// kJpegStripBytes on the worker threads (each strip compressed and its
// coefficients read back) and the symbols for the optimized Huffman tables
// counted in strips, so that only the coding of the whole is left to one
// thread: the same bytes as libjpeg's own path, at every thread count.
constexpr size_t kJpegStripsFrom = size_t{4} << 20;
constexpr size_t kJpegStripBytes = size_t{1} << 20;
// WriteJpeg with strips of about `stripBytes` (0: libjpeg's own path), for
// tests of the two ways.
Status WriteJpegInStrips(FILE* file, const Picture& picture, const SaveOptions& options, size_t stripBytes);
Status ReadTiff(const std::string& path, const LoadOptions& options, Picture& picture);
Status WriteTiff(const std::string& path, const Picture& picture, const SaveOptions& options);
// The same readers over a whole file's bytes in memory.
Status ReadPngMemory(const uint8_t* data, size_t size, const LoadOptions& options, Picture& picture);
Status ReadJpegMemory(const uint8_t* data, size_t size, const LoadOptions& options, Picture& picture);
Status ReadTiffMemory(const uint8_t* data, size_t size, const LoadOptions& options, Picture& picture);

// The format a file's first `size` bytes (8 are enough) announce, or the
// refusal of a file that is none of the three.
Status FormatFromHead(const unsigned char* head, size_t size, FileFormat* format);

// The refusal for a file larger than the pixel limit, or success.
Status CheckPixelLimit(uint64_t width, uint64_t height, const LoadOptions& options);

// The refusal of a picture whose bitmap would need more memory than this
// machine has, or success: checked from the header, before any pixel buffer
// is allocated.
Status CheckPictureMemory(uint64_t width, uint64_t height, int32_t bitsPerPixel);

// EXIF, XMP and IPTC through libexiv2. Reading fills picture.metadata (a
// note when the metadata cannot be read; the pixels are read all the same).
void ReadMetadata(const std::string& path, Picture& picture);
void ReadMetadataMemory(const uint8_t* data, size_t size, Picture& picture);
// Adds `metadata` to the file just written at `path`; what cannot be
// written is left out with a note.
void WriteMetadata(const std::string& path, const Metadata& metadata, std::vector<std::string>* notes);
// Sets the orientation tags (EXIF and XMP) that are there to 1, upright.
void SetUprightOrientation(Metadata& metadata);

inline bool Cancelled(const std::function<bool()>& cancelled) { return cancelled && cancelled(); }

// How a run of strip jobs ended.
enum class JobsEnd { Done, Failed, Cancelled };
// The threads RunStripJobs runs `count` jobs on: the calling thread's
// worker threads (GetThreadCount), at most one a job.
int32_t StripWorkers(int32_t count);
// Runs job(0, worker) to job(count - 1, worker) on StripWorkers(count)
// threads, `worker` (0 to StripWorkers(count) - 1) naming the thread; the
// calling thread is worker 0 and alone asks `cancelled`, between its jobs.
// A job answering false (or running out of memory) stops the others.
JobsEnd RunStripJobs(int32_t count, const std::function<bool(int32_t index, int32_t worker)>& job,
                     const std::function<bool()>& cancelled);

inline uint16_t LoadWord(const uint8_t* at) {
    uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

inline void StoreWord(uint8_t* at, uint16_t word) { std::memcpy(at, &word, sizeof word); }

// The color space named in an ICC profile's header ("RGB ", "GRAY", ...), or
// an empty string when the profile is too short to have one.
std::string IccColorSpace(const std::vector<uint8_t>& profile);

}  // namespace pxio
