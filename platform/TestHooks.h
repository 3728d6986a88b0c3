// Test-only controls of the platform layer: allocation accounting and fault
// injection, forced failures of row-access calls, and the row loop's
// switches. Each thread sees only its own: counts and reports cover the
// blocks this thread allocated, wherever they are freed, armed failures
// strike this thread's calls and switches set its own loops. Not exported
// from the shared library.
#pragma once

#include <cstdint>
#include <string>

namespace px::testing {

// Tracked blocks allocated on this thread and not yet freed (on any thread).
int64_t LiveTrackedBlocks();
// Storage blocks allocated on this thread and not yet freed (on any thread):
// bitmap images, palettes, regions, lookup tables, global memory (everything
// that is not a tracked block).
int64_t LiveStorageBlocks();
// One line per tracked block of LiveTrackedBlocks, newest first: size and the
// source position that made it.
std::string DescribeLiveTrackedBlocks();

// Allocations (tracked blocks and storage blocks) attempted on this thread.
uint64_t AllocationCount();
// Makes this thread's n-th allocation from now fail (1 = the next one); 0
// disarms. Other threads' allocations neither count nor fail.
void FailAllocation(uint64_t nth);
// True once this thread's armed failure has happened (and disarms it).
bool AllocationFailureHappened();

// NotifyBitmapChanged calls made on this thread.
uint64_t NotifyCount();

enum class RowCall { Open, Begin, Read, Write };
// Makes this thread's n-th call of that kind from now (1 = the next) answer
// `status`.
void FailRowAccessCall(RowCall call, uint32_t nth, int32_t status);
// True once this thread's armed row-access failure has happened (and clears
// the record).
bool RowAccessFailureHappened();
// Disarms this thread's allocation and row-access failures.
void ClearFailures();

// Makes this thread's row loops copy every row through their row buffers,
// also where they could work on the bitmap's own rows (false goes back).
void ForceRowCopies(bool copy);
// The fewest pixels in a chunk of rows that this thread's row loops hand to
// one thread; 0 goes back to the library's own.
void SetMinChunkPixels(uint32_t pixels);

}  // namespace px::testing
