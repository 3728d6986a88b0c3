// Test-only controls of the platform layer: allocation accounting and fault
// injection, and forced failures of row-access calls. Everything here is kept
// per thread. Not exported from the shared library.
#pragma once

#include <cstdint>
#include <string>

namespace px::testing {

// Live blocks of the tracked allocator on this thread.
int64_t LiveTrackedBlocks();
// Live kernel objects on this thread: bitmap images, palettes, regions,
// lookup tables, global memory (everything that is not a tracked block).
int64_t LiveKernelBlocks();
// One line per live tracked block: size and the source position that made it.
std::string DescribeLiveTrackedBlocks();

// Allocations (tracked blocks and kernel objects) attempted on this thread.
uint64_t AllocationCount();
// Makes the n-th allocation from now fail (1 = the next one); 0 disarms.
void FailAllocation(uint64_t nth);
// True once the armed failure has happened (and disarms it).
bool AllocationFailureHappened();

// NotifyBitmapChanged calls made on this thread.
uint64_t NotifyCount();

enum class RowCall { Open, Begin, Read, Write };
// Makes the n-th call of that kind from now (1 = the next) answer `status`.
void FailRowAccessCall(RowCall call, uint32_t nth, int32_t status);
// True once an armed row-access failure has happened (and clears the record).
bool RowAccessFailureHappened();
// Disarms every allocation and row-access failure.
void ClearFailures();

}  // namespace px::testing
