// Reading a fuzz input front to back. Every read takes a fixed number of
// bytes and gives zeros once the input runs out, so each byte keeps its
// meaning when the fuzzer changes the bytes before it only in value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pxfuzz {

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t remaining() const { return size_ - offset_; }

    uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t Long() { return Word() | static_cast<uint32_t>(Word()) << 16; }
    bool Flag() { return (Byte() & 1) != 0; }

    // Mostly a value from low to high (the documented range), sometimes one
    // of the values just outside it or another edge of 32 bits, now and then
    // any 32-bit value.
    int64_t Choose(int64_t low, int64_t high) {
        const uint8_t mode = Byte();
        const uint32_t raw = Long();
        if (mode < 192) return low + static_cast<int64_t>(raw % static_cast<uint64_t>(high - low + 1));
        if (mode < 240) {
            const int64_t edges[] = {low - 1,   low,           high,          high + 1, 0,   1,     -1,    INT32_MIN,
                                     INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, 255,      256, 65535, 65536, UINT32_MAX};
            return edges[raw % (sizeof edges / sizeof edges[0])];
        }
        return mode < 248 ? static_cast<int32_t>(raw) : raw;
    }
    int32_t Int(int32_t low, int32_t high) { return static_cast<int32_t>(Choose(low, high)); }
    uint32_t Unsigned(uint32_t low, uint32_t high) { return static_cast<uint32_t>(Choose(low, high)); }

    // A count from 0 to `most`, for sizing buffers (never outside).
    uint32_t Count(uint32_t most) { return Long() % (most + 1); }

    // `count` bytes, zeros past the end.
    std::vector<uint8_t> Bytes(size_t count) {
        std::vector<uint8_t> bytes(count, 0);
        const size_t take = count < remaining() ? count : remaining();
        if (take > 0) std::memcpy(bytes.data(), data_ + offset_, take);
        offset_ += take;
        return bytes;
    }

    // Everything not read yet.
    const uint8_t* rest() const { return data_ + offset_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

// Fills `out` with `source` repeated (zeros when it is empty).
inline void FillCycled(uint8_t* out, size_t count, const uint8_t* source, size_t sourceSize) {
    for (size_t i = 0; i < count; ++i) out[i] = sourceSize == 0 ? 0 : source[i % sourceSize];
}

// Stops the run with a report: abort() is what the fuzzer and the replay
// both catch as a failure, with the input kept.
[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "pxfuzz: %s\n", what.c_str());
    std::abort();
}

}  // namespace pxfuzz
