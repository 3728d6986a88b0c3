// Storage memory shared by the platform sources: counted storage blocks
// (bitmap images, palettes, regions, tables) and the fault injection that
// both allocators honour.
//
// Blocks of either allocator may be freed on any thread. Each one is booked
// in a ledger of the thread that allocated it (made on its first allocation,
// kept on the heap until that thread has ended and its last block is freed),
// so the counts and the leak report in TestHooks.h are per thread while the
// blocks are not. Apart from those ledgers, reached only through the calling
// thread and its blocks, the allocators keep no state but the per-thread
// fault injection.
#pragma once

#include <cstddef>

namespace px {

// False when the armed test failure says this allocation must fail.
bool AllocationAllowed();

// Storage owned by bitmap records and other storage blocks; null on failure.
void* AllocStorage(size_t byteCount);
void* AllocStorageZeroed(size_t byteCount);
// Releases a block of AllocStorage on any thread; null is ignored.
void FreeStorage(void* block);

}  // namespace px
