// numpy arrays to bitmaps and back. The layout of an array is read with the
// GIL held; the copies run without it.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pxcolor.h"

namespace pxpy {

namespace py = pybind11;

// A failure the Python side turns into an exception of its kind: "status"
// (a library status, an Error subclass), "file" (FileError), "value"
// (ValueError), "type" (TypeError).
struct Failure {
    std::string kind;
    int32_t status;
    std::string message;
};

// Where the samples of an H x W or H x W x C array lie.
struct ArrayLayout {
    uint8_t* data = nullptr;
    int32_t height = 0;
    int32_t width = 0;
    int32_t channels = 1;  // 1 for an H x W array
    bool flat = true;      // H x W, no channel axis
    int32_t sampleBytes = 1;
    std::array<ptrdiff_t, 3> strides{};  // bytes between rows, pixels, samples
};

// The layout of an array of uint8 or uint16 samples: H x W, or H x W x 3
// or 4. `indices`: palette indices, H x W of uint8. Throws Failure.
ArrayLayout LayoutOf(const py::array& array, bool indices, const char* what);

// A palette as (N, 3) uint8 red, green, blue rows, N at most 2^bits.
std::vector<PxPaletteEntry> PaletteOf(const py::array& palette, int32_t bits);

// Makes `bitmap` from the array: gray 8 or 16 for H x W, 24/32/48/64 bits in
// `order` (OrderRgb or OrderBgr) for color, or a palette bitmap of `bits`
// bits a pixel when `palette` is given (indices checked against it). A status.
int32_t FillBitmap(const ArrayLayout& layout, uint32_t order, const std::vector<PxPaletteEntry>* palette, int32_t bits,
                   BitmapDescriptor* bitmap, std::string& why);

// What a bitmap shows (GetBitmapDisplayRow's form) and the array it becomes:
// palette bitmaps as indices (keepIndices) or expanded to colors.
struct ResultForm {
    int32_t bits = 8;  // bits a sample, or a palette index
    int32_t samples = 1;
    int32_t paletteSize = 0;
    std::array<PxPaletteEntry, 256> palette{};
    bool indices = false;  // the array holds palette indices
    int32_t height = 0;
    int32_t width = 0;
    int32_t channels = 1;
    bool flat = true;
    int32_t sampleBytes = 1;
};
int32_t FormOf(const BitmapDescriptor& bitmap, uint32_t order, bool keepIndices, ResultForm& form);

// A new C-contiguous array of the form's shape and type (GIL held).
py::array NewArray(const ResultForm& form);
// Whether `layout` has the form's shape and sample size.
bool Fits(const ArrayLayout& layout, const ResultForm& form);
// The form's palette as (N, 3) uint8 (GIL held).
py::array PaletteArray(const ResultForm& form);

// The bitmap's stored rows are what it shows in the form, packed row after
// row: its storage can be the array itself.
bool ShowsAsStored(const BitmapDescriptor& bitmap, const ResultForm& form, uint32_t order);

// Writes what the bitmap shows into an array of the form's shape. A status.
int32_t ReadBitmap(const BitmapDescriptor& bitmap, const ResultForm& form, uint32_t order, const ArrayLayout& target);

}  // namespace pxpy
