// Tracked allocator, bitmap storage, caller-owned global memory and
// the accounting and fault injection that tests rely on.
//
// A block may be freed on any thread, so the books of live blocks are not the
// thread's own variables: each thread that allocates gets a ledger on the heap
// (its live tracked blocks, listed for leak reports, and its counts of both
// kinds, under a mutex), and every block's header points at the ledger of the
// thread that made it. A free takes the block off that ledger, whichever
// thread it runs on. The ledger outlives its thread while any of its blocks
// lives: whoever finds it with its thread gone and nothing left live deletes
// it. Fault injection stays plain per-thread state.
#include "platform/Memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/Platform.h"
#include "platform/TestHooks.h"

namespace {

struct BlockHeader;

// The books of the thread that allocated a block.
struct Ledger {
    std::mutex mutex;
    // The rest under the mutex.
    BlockHeader* liveBlocks = nullptr;  // tracked blocks, newest first
    int64_t liveTrackedBlocks = 0;
    int64_t liveKernelBlocks = 0;
    bool threadEnded = false;
};

// Every tracked block starts with this header, so FreeTracked can tell its
// size and owner and the leak report can name where each block came from.
// 16-byte aligned so the caller's part keeps malloc's alignment.
struct alignas(16) BlockHeader {
    BlockHeader* previous;  // links: under the ledger's mutex
    BlockHeader* next;
    Ledger* ledger;
    size_t byteCount;
    const char* sourceFile;
    uint32_t line;
    uint32_t magic;
};
constexpr uint32_t kTrackedMagic = 0x7B10C4EDu;

// Storage blocks are counted, not listed: their header names the ledger only.
struct alignas(16) KernelHeader {
    Ledger* ledger;
    uint32_t magic;
};
constexpr uint32_t kStorageMagic = 0x6E0B1EC7u;

// True once the ledger's thread has ended and its last block is gone: then
// nothing reaches it any more. Called with its mutex held.
bool LedgerFinished(const Ledger& ledger) {
    return ledger.threadEnded && ledger.liveTrackedBlocks == 0 && ledger.liveKernelBlocks == 0;
}

// This thread's ledger, made by its first allocation and let go when the
// thread ends.
class ThreadLedger {
  public:
    ThreadLedger() = default;
    ThreadLedger(const ThreadLedger&) = delete;
    ThreadLedger& operator=(const ThreadLedger&) = delete;
    ~ThreadLedger() {
        if (ledger_ == nullptr) return;
        bool finished = false;
        {
            std::lock_guard lock(ledger_->mutex);
            ledger_->threadEnded = true;
            finished = LedgerFinished(*ledger_);
        }
        if (finished) delete ledger_;
        ledger_ = nullptr;
    }

    // Null when no ledger could be made.
    Ledger* Get() {
        if (ledger_ == nullptr) ledger_ = new (std::nothrow) Ledger;
        return ledger_;
    }
    // Null before this thread's first allocation.
    Ledger* Existing() const { return ledger_; }

  private:
    Ledger* ledger_ = nullptr;
};

struct ThreadMemoryState {
    ThreadLedger ledger;
    uint64_t allocationCount = 0;
    uint64_t failAtAllocation = 0;  // absolute count at which to fail; 0 = off
    bool failureHappened = false;
};

thread_local ThreadMemoryState memoryState;

// Takes a freed block off its ledger's books (`tracked` is null for a kernel
// object) and deletes the ledger when that was the last thing keeping it.
void Unbook(Ledger* ledger, BlockHeader* tracked) {
    bool finished = false;
    {
        std::lock_guard lock(ledger->mutex);
        if (tracked != nullptr) {
            if (tracked->previous != nullptr) tracked->previous->next = tracked->next;
            if (tracked->next != nullptr) tracked->next->previous = tracked->previous;
            if (ledger->liveBlocks == tracked) ledger->liveBlocks = tracked->next;
            --ledger->liveTrackedBlocks;
        } else {
            --ledger->liveKernelBlocks;
        }
        finished = LedgerFinished(*ledger);
    }
    if (finished) delete ledger;
}

void* AllocateTrackedBytes(uint64_t byteCount, const char* sourceFile, uint32_t line) {
    if (!px::AllocationAllowed()) return nullptr;
    if (byteCount > UINT32_MAX || byteCount > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    Ledger* ledger = memoryState.ledger.Get();
    if (ledger == nullptr) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + static_cast<size_t>(byteCount)));
    if (header == nullptr) return nullptr;
    header->previous = nullptr;
    header->ledger = ledger;
    header->byteCount = static_cast<size_t>(byteCount);
    header->sourceFile = sourceFile;
    header->line = line;
    header->magic = kTrackedMagic;
    std::lock_guard lock(ledger->mutex);
    header->next = ledger->liveBlocks;
    if (ledger->liveBlocks != nullptr) ledger->liveBlocks->previous = header;
    ledger->liveBlocks = header;
    ++ledger->liveTrackedBlocks;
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

void* AllocStorage(size_t byteCount) {
    if (!AllocationAllowed()) return nullptr;
    if (byteCount > SIZE_MAX - sizeof(KernelHeader)) return nullptr;
    Ledger* ledger = memoryState.ledger.Get();
    if (ledger == nullptr) return nullptr;
    // The header makes even a zero-size object a real block.
    auto* header = static_cast<KernelHeader*>(std::malloc(sizeof(KernelHeader) + byteCount));
    if (header == nullptr) return nullptr;
    header->ledger = ledger;
    header->magic = kStorageMagic;
    {
        std::lock_guard lock(ledger->mutex);
        ++ledger->liveKernelBlocks;
    }
    return header + 1;
}

void* AllocStorageZeroed(size_t byteCount) {
    void* block = AllocStorage(byteCount);
    if (block != nullptr) std::memset(block, 0, byteCount);
    return block;
}

void FreeStorage(void* block) {
    if (block == nullptr) return;
    KernelHeader* header = static_cast<KernelHeader*>(block) - 1;
    if (header->magic != kStorageMagic) std::abort();  // not a storage block: freeing it would corrupt the heap
    header->magic = 0;
    Unbook(header->ledger, nullptr);
    std::free(header);
}

namespace testing {

int64_t LiveTrackedBlocks() {
    Ledger* ledger = memoryState.ledger.Existing();
    if (ledger == nullptr) return 0;
    std::lock_guard lock(ledger->mutex);
    return ledger->liveTrackedBlocks;
}

int64_t LiveStorageBlocks() {
    Ledger* ledger = memoryState.ledger.Existing();
    if (ledger == nullptr) return 0;
    std::lock_guard lock(ledger->mutex);
    return ledger->liveKernelBlocks;
}

std::string DescribeLiveTrackedBlocks() {
    std::string text;
    Ledger* ledger = memoryState.ledger.Existing();
    if (ledger == nullptr) return text;
    std::lock_guard lock(ledger->mutex);
    for (const BlockHeader* block = ledger->liveBlocks; block != nullptr; block = block->next) {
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
    return AllocateTrackedBytes(static_cast<uint64_t>(count) * elementSize, where.file_name(), where.line());
}

void* AllocTrackedBlock(uint32_t byteCount, uint32_t one, px::SourceLocation where) {
    return AllocateTrackedBytes(static_cast<uint64_t>(byteCount) * (one == 0 ? 1 : one), where.file_name(),
                                where.line());
}

void FreeTracked(void* block) {
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic != kTrackedMagic) std::abort();  // not a tracked block: freeing it would corrupt the heap
    header->magic = 0;
    Unbook(header->ledger, header);
    std::free(header);
}

void FillBytes(void* destination, int32_t value, uint32_t byteCount) {
    if (byteCount != 0) std::memset(destination, value, byteCount);
}

void CopyBytes(void* destination, const void* source, uint32_t byteCount) {
    if (byteCount != 0) std::memmove(destination, source, byteCount);
}

void* AllocGlobalMemory(uint32_t byteCount) { return AllocStorage(byteCount); }
void* LockGlobalMemory(void* handle) { return handle; }
int32_t UnlockGlobalMemory(void* handle) { return handle != nullptr ? StatusSuccess : StatusNullPointer; }
int32_t FreeGlobalMemory(void* handle) {
    FreeStorage(handle);
    return StatusSuccess;
}

}  // namespace px
