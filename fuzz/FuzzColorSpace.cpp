// Fuzz target: the color-space engine. ConvertPixels8 and ConvertPixels16
// for every conversion code (and codes that are none) over buffers of
// exactly the size the pixel range needs, so that any access past them is
// caught; SpacePixelSize for any key; CreateLabTables and FreeLabTables, also
// with an allocation failing.
//
// Checks: the status is StatusSuccess or StatusInvalidParameter, a refusal
// leaves both buffers as they were, a forward conversion leaves its BGR
// buffer as it was, pixel sizes are the documented ones, and the tables give
// back every tracked block and storage block.
//
// Input: 0 code, 1 options (bit 0 16-bit samples, 1 null BGR buffer, 2 null
// space buffer, 3 null tables, 4 convert back afterwards, 5 build and free
// tables with allocation 1 + byte 2 failing), then first, end, a pixel-size
// key, and the samples of the buffer converted from.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/Blocks.h"
#include "pxcolor.h"

namespace pxfuzz {
namespace {

constexpr int32_t kMostPixels = 256;

// Every valid code, and a few that are not.
constexpr int32_t kCodes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 16, 17,        18,        19,       20,
                              21, 22, 23, 24, 25, 26, 11, 15, 27, 31, 32, -1, INT32_MIN, INT32_MAX, ToBgrFlag};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];

// Bytes a space-buffer pixel takes, read off the layout table of the
// engine's header: 8-bit samples, then 16-bit samples, by ColorSpaceId.
constexpr int32_t kPixelSize8[] = {3, 4, 4, 3, 3, 4, 3, 3, 4, 3, 6};
constexpr int32_t kPixelSize16[] = {6, 8, 8, 6, 6, 8, 6, 6, 8, 6, 8};

int32_t DocumentedPixelSize(int32_t key) {
    if (key >= 0 && key <= 10) return kPixelSize8[key];
    if (key >= 128 && key <= 138) return kPixelSize16[key - 128];
    return 0;
}

const LabTables& SharedTables() {
    static LabTables tables = [] {
        LabTables made{};
        if (CreateLabTables(&made) != StatusSuccess) Fail("CreateLabTables failed without a failing allocation");
        return made;
    }();
    return tables;
}

// Builds and frees tables with the nth allocation failing: StatusNoMemory or
// success, every table null afterwards, nothing left behind.
void CheckTableLifetime(uint32_t nth) {
    const Blocks before = Blocks::Now();
    LabTables tables{};
    px::testing::FailAllocation(nth);
    const int32_t status = CreateLabTables(&tables);
    px::testing::ClearFailures();
    if (status != StatusSuccess && status != StatusNoMemory) {
        Fail("CreateLabTables answered " + std::to_string(status));
    }
    FreeLabTables(&tables);
    const LabTables empty{};
    if (std::memcmp(&tables, &empty, sizeof tables) != 0) Fail("FreeLabTables left a table pointer set");
    ExpectReleased(before, "CreateLabTables and FreeLabTables");
    if (CreateLabTables(nullptr) != StatusInvalidParameter) Fail("CreateLabTables took a null record");
    FreeLabTables(nullptr);
}

// A block of exactly `bytes` bytes (one at least, so that an empty range
// still passes a real pointer), filled from `fill`.
std::unique_ptr<uint8_t[]> Block(size_t bytes, const uint8_t* fill, size_t fillSize) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes == 0 ? 1 : bytes]);
    FillCycled(block.get(), bytes == 0 ? 1 : bytes, fill, fillSize);
    return block;
}

int32_t Convert(bool deep, int32_t code, int32_t first, int32_t end, uint8_t* bgr, uint8_t* space,
                const LabTables* tables) {
    return deep ? ConvertPixels16(code, first, end, reinterpret_cast<uint16_t*>(bgr), space, tables)
                : ConvertPixels8(code, first, end, bgr, space, tables);
}

}  // namespace
}  // namespace pxfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pxfuzz;
    FuzzInput in(data, size);
    const int32_t code = kCodes[in.Byte() % kCodeCount];
    const uint8_t options = in.Byte();
    const uint8_t failAt = in.Byte();
    const int32_t first = in.Int(0, 64);
    const int32_t end = in.Int(0, 64);
    const int32_t key = in.Int(0, 138);
    const bool deep = (options & 1) != 0;

    const int32_t pixelSize = SpacePixelSize(key);
    if (pixelSize != DocumentedPixelSize(key)) {
        Fail("SpacePixelSize(" + std::to_string(key) + ") is " + std::to_string(pixelSize));
    }
    const LabTables& shared = SharedTables();
    if ((options & 32) != 0) CheckTableLifetime(1 + failAt);

    // The pixels a conversion reaches: 0 to end - 1 from the buffers' start.
    const int64_t reached = first >= 0 && first < end ? end : 0;
    if (reached > kMostPixels) return 0;
    const int32_t id = code & ~ToBgrFlag;
    const int32_t spaceSize = id >= 0 && id <= 10 ? DocumentedPixelSize(id + (deep ? 128 : 0)) : 8;
    const size_t bgrBytes = static_cast<size_t>(reached) * (deep ? 6 : 3);
    const size_t spaceBytes = static_cast<size_t>(reached) * spaceSize;
    std::unique_ptr<uint8_t[]> bgr = Block(bgrBytes, in.rest(), in.remaining());
    std::unique_ptr<uint8_t[]> space = Block(spaceBytes, in.rest(), in.remaining());
    const std::vector<uint8_t> bgrBefore(bgr.get(), bgr.get() + bgrBytes);
    const std::vector<uint8_t> spaceBefore(space.get(), space.get() + spaceBytes);

    const Blocks before = Blocks::Now();
    const int32_t status = Convert(deep, code, first, end, (options & 2) != 0 ? nullptr : bgr.get(),
                                   (options & 4) != 0 ? nullptr : space.get(), (options & 8) != 0 ? nullptr : &shared);
    if (status != StatusSuccess && status != StatusInvalidParameter) {
        Fail("conversion " + std::to_string(code) + " answered " + std::to_string(status));
    }
    ExpectReleased(before, "conversion " + std::to_string(code));
    const bool bgrKept = std::equal(bgrBefore.begin(), bgrBefore.end(), bgr.get());
    const bool spaceKept = std::equal(spaceBefore.begin(), spaceBefore.end(), space.get());
    if (status != StatusSuccess && !(bgrKept && spaceKept)) {
        Fail("conversion " + std::to_string(code) + " refused and still wrote");
    }
    const bool forward = (code & ToBgrFlag) == 0;
    if (status == StatusSuccess && forward && !bgrKept) {
        Fail("conversion " + std::to_string(code) + " changed the BGR pixels it read");
    }
    if (status == StatusSuccess && forward && (options & 16) != 0) {
        // And back, into a buffer of its own.
        std::unique_ptr<uint8_t[]> back = Block(bgrBytes, nullptr, 0);
        const int32_t again = Convert(deep, code + ToBgrFlag, first, end, back.get(), space.get(), &shared);
        if (again != StatusSuccess) {
            Fail("conversion " + std::to_string(code + ToBgrFlag) + " refused what " + std::to_string(code) + " made");
        }
    }
    return 0;
}
