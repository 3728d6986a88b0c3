// Steps the tone family's tests share: one argument check on a fresh bitmap
// with the bitmap left as it was, and the allocation and row-access failure
// sweeps of one scenario.
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include "tests/harness/Harness.h"

namespace px::test::tone {

using Call = std::function<int32_t(BitmapDescriptor*)>;
using Scenario = std::function<int32_t(const std::function<void()>& arm)>;

inline void BadSize(BitmapDescriptor* bitmap) { bitmap->structSize = 167; }
inline void MakeSigned(BitmapDescriptor* bitmap) { bitmap->flags |= FlagSignedSamples; }

// What every check case starts with: its name, the format of the bitmap, what
// spoils the record (or null) and whether a null bitmap is passed instead.
struct CheckSetup {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    void (*mutate)(BitmapDescriptor*);
    bool passNull;
};

// A 3 x 2 bitmap of the format with every stored byte set, changed by
// `mutate` (when given) and handed to `call`, or a null bitmap: the status is
// `expected` and the stored bytes stay as they were.
inline void ExpectCheck(int32_t bitsPerPixel, uint32_t order, void (*mutate)(BitmapDescriptor*), bool passNull,
                        const Call& call, int32_t expected) {
    TestBitmap bitmap(3, 2, bitsPerPixel, order);
    std::memset(bitmap->imageData, 0x5A, static_cast<size_t>(bitmap->bytesPerLine) * bitmap->height);
    const BitmapDescriptor record = *bitmap;
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    if (mutate != nullptr) mutate(bitmap.get());
    EXPECT_EQ(call(passNull ? nullptr : bitmap.get()), expected);
    *bitmap.get() = record;  // FreeBitmap needs the record as it was made
    EXPECT_EQ(bitmap.StoredBytes(), before);
}

inline void ExpectCheck(const CheckSetup& setup, const Call& call, int32_t expected) {
    ExpectCheck(setup.bitsPerPixel, setup.order, setup.mutate, setup.passNull, call, expected);
}

// Every failing allocation answers -1 without leaks, and every failing
// row-access call (open, begin, read, write) passes its status through.
inline void ExpectFailuresPassThrough(const Scenario& scenario) {
    ExpectAllocationFailures(scenario);
    for (const auto call : {px::testing::RowCall::Open, px::testing::RowCall::Begin, px::testing::RowCall::Read,
                            px::testing::RowCall::Write}) {
        ExpectRowFailures(call, scenario);
    }
}

// The same for a scenario that runs `call` on a fresh bitmap from `make`.
inline void ExpectFailuresPassThrough(const std::function<TestBitmap()>& make, const Call& call) {
    ExpectFailuresPassThrough([&](const std::function<void()>& arm) {
        TestBitmap bitmap = make();
        arm();
        return call(bitmap.get());
    });
}

}  // namespace px::test::tone
