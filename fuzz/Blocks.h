// The tracked blocks and storage blocks live on this thread, for checking
// that a run gives back everything it took.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz/FuzzInput.h"
#include "platform/TestHooks.h"

namespace pxfuzz {

struct Blocks {
    int64_t tracked;
    int64_t kernel;

    static Blocks Now() { return Blocks{px::testing::LiveTrackedBlocks(), px::testing::LiveStorageBlocks()}; }
};

// Fails, naming `what`, when the counts differ from `before`.
inline void ExpectReleased(const Blocks& before, const std::string& what) {
    const Blocks now = Blocks::Now();
    if (now.tracked == before.tracked && now.kernel == before.kernel) return;
    Fail(what + " left " + std::to_string(now.kernel - before.kernel) + " storage blocks and " +
         std::to_string(now.tracked - before.tracked) + " tracked blocks behind\n" +
         px::testing::DescribeLiveTrackedBlocks());
}

}  // namespace pxfuzz
