// Tracked allocator, kernel object storage, caller-owned global memory and
// the per-thread accounting and fault injection that tests rely on.
#include "platform/Memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/Platform.h"
#include "platform/TestHooks.h"

namespace {

// Every tracked block starts with this header, so FreeTracked can tell its
// size and the live list can name where each block came from.
struct alignas(16) BlockHeader {
    BlockHeader* previous;
    BlockHeader* next;
    size_t byteCount;
    const char* sourceFile;
    uint32_t line;
    uint32_t magic;
};
constexpr uint32_t kTrackedMagic = 0x7B10C4EDu;

struct ThreadMemoryState {
    BlockHeader* liveBlocks = nullptr;
    int64_t liveTrackedBlocks = 0;
    int64_t liveKernelBlocks = 0;
    uint64_t allocationCount = 0;
    uint64_t failAtAllocation = 0;  // absolute count at which to fail; 0 = off
    bool failureHappened = false;
};

thread_local ThreadMemoryState memoryState;

void* AllocateTrackedBytes(uint64_t byteCount, const px::SourceLocation& where) {
    if (!px::AllocationAllowed()) return nullptr;
    if (byteCount > UINT32_MAX) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + byteCount));
    if (header == nullptr) return nullptr;
    header->previous = nullptr;
    header->next = memoryState.liveBlocks;
    if (memoryState.liveBlocks != nullptr) memoryState.liveBlocks->previous = header;
    memoryState.liveBlocks = header;
    header->byteCount = static_cast<size_t>(byteCount);
    header->sourceFile = where.file_name();
    header->line = where.line();
    header->magic = kTrackedMagic;
    ++memoryState.liveTrackedBlocks;
    return header + 1;
}

}  // namespace

namespace px {

bool AllocationAllowed() {
    ++memoryState.allocationCount;
    if (memoryState.failAtAllocation != 0 && memoryState.allocationCount == memoryState.failAtAllocation) {
        memoryState.failAtAllocation = 0;
        memoryState.failureHappened = true;
        return false;
    }
    return true;
}

void* KernelAlloc(size_t byteCount) {
    if (!AllocationAllowed()) return nullptr;
    // malloc(0) may answer null; a kernel object always gets a real block.
    void* block = std::malloc(byteCount == 0 ? 1 : byteCount);
    if (block != nullptr) ++memoryState.liveKernelBlocks;
    return block;
}

void* KernelAllocZeroed(size_t byteCount) {
    void* block = KernelAlloc(byteCount);
    if (block != nullptr) std::memset(block, 0, byteCount);
    return block;
}

void KernelFree(void* block) {
    if (block == nullptr) return;
    --memoryState.liveKernelBlocks;
    std::free(block);
}

namespace testing {

int64_t LiveTrackedBlocks() { return memoryState.liveTrackedBlocks; }
int64_t LiveKernelBlocks() { return memoryState.liveKernelBlocks; }

std::string DescribeLiveTrackedBlocks() {
    std::string text;
    for (const BlockHeader* block = memoryState.liveBlocks; block != nullptr; block = block->next) {
        char line[512];
        std::snprintf(line, sizeof line, "%zu bytes from %s:%u\n", block->byteCount, block->sourceFile, block->line);
        text.append(line);
    }
    return text;
}

uint64_t AllocationCount() { return memoryState.allocationCount; }

void FailAllocation(uint64_t nth) {
    memoryState.failureHappened = false;
    memoryState.failAtAllocation = nth == 0 ? 0 : memoryState.allocationCount + nth;
}

bool AllocationFailureHappened() {
    const bool happened = memoryState.failureHappened;
    memoryState.failureHappened = false;
    memoryState.failAtAllocation = 0;
    return happened;
}

}  // namespace testing

void* AllocTracked(uint32_t count, uint32_t elementSize, px::SourceLocation where) {
    return AllocateTrackedBytes(static_cast<uint64_t>(count) * elementSize, where);
}

void* AllocTrackedBlock(uint32_t byteCount, uint32_t one, px::SourceLocation where) {
    return AllocateTrackedBytes(static_cast<uint64_t>(byteCount) * (one == 0 ? 1 : one), where);
}

void FreeTracked(void* block) {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic != kTrackedMagic) std::abort();  // not a tracked block: freeing it would corrupt the heap
    header->magic = 0;
    if (header->previous != nullptr) header->previous->next = header->next;
    if (header->next != nullptr) header->next->previous = header->previous;
    if (memoryState.liveBlocks == header) memoryState.liveBlocks = header->next;
    --memoryState.liveTrackedBlocks;
    std::free(header);
}

void FillBytes(void* destination, int32_t value, uint32_t byteCount) {
    if (byteCount != 0) std::memset(destination, value, byteCount);
}

void CopyBytes(void* destination, const void* source, uint32_t byteCount) {
    if (byteCount != 0) std::memmove(destination, source, byteCount);
}

void* AllocGlobalMemory(uint32_t byteCount) { return KernelAlloc(byteCount); }
void* LockGlobalMemory(void* handle) { return handle; }
int32_t UnlockGlobalMemory(void* handle) { return handle != nullptr ? StatusSuccess : StatusNullPointer; }
int32_t FreeGlobalMemory(void* handle) {
    KernelFree(handle);
    return StatusSuccess;
}

}  // namespace px
