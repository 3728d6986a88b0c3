// Kernel memory shared by the platform sources: counted kernel objects
// (bitmap images, palettes, regions, tables) and the fault injection that
// both allocators honour.
#pragma once

#include <cstddef>

namespace px {

// False when the armed test failure says this allocation must fail.
bool AllocationAllowed();

// Storage owned by bitmap records and other kernel objects; null on failure.
void* KernelAlloc(size_t byteCount);
void* KernelAllocZeroed(size_t byteCount);
void KernelFree(void* block);

}  // namespace px
