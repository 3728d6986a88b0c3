// Worker threads: the per-thread thread count (SetThreadCount,
// GetThreadCount), the chunk plan of a run and the pool of workers each
// calling thread keeps for its runs.
#include "platform/Threads.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Memory.h"
#include "platform/TestHooks.h"

namespace {

using px::detail::ParallelTask;

// The threads runs on this thread use; 1 runs everything on the caller.
thread_local int32_t threadCount = 1;

int32_t MachineThreadCount() {
    const unsigned count = std::thread::hardware_concurrency();  // 0 when unknown
    return std::clamp(static_cast<int32_t>(std::min(count, 1024u)), 1, px::kMaxThreadCount);
}

// One run while it lasts, on the calling thread's stack: the chunks still to
// hand out, the first failure and, for the caller, the progress.
class Run {
  public:
    explicit Run(const ParallelTask& task) : task_(task), lastReported_(task.options.firstPercent) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Runs chunks on `worker` (0 = the calling thread) until none is left or
    // the run stops.
    void Work(int32_t worker) noexcept {
        const int32_t chunkCount = task_.plan.chunkCount;
        while (!stopping_.load(std::memory_order_relaxed)) {
            // In claim order, so every chunk before a failing one has been
            // claimed, and will finish, by the time the failure is seen.
            const int32_t chunk = nextChunk_.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= chunkCount) return;
            const int32_t first = ChunkStart(chunk);
            const int32_t end = ChunkStart(chunk + 1);
            const int32_t status = task_.runChunk(task_.context, worker, first, end);
            if (status != StatusSuccess) {
                Fail(chunk, status);
                return;
            }
            const int64_t done = itemsDone_.fetch_add(end - first, std::memory_order_relaxed) + (end - first);
            if (worker == 0 && task_.options.progress && !Report(done)) return;
        }
    }

    // The run's status, on the caller once no worker is left in it; reports
    // the last percent when every chunk is done.
    int32_t Finish() {
        {
            std::lock_guard lock(failureMutex_);
            if (failedChunk_ != kNoChunk) return failedStatus_;
        }
        if (answer_ != StatusSuccess) return answer_;
        if (task_.options.progress && !Report(task_.itemCount)) return answer_;
        return StatusSuccess;
    }

  private:
    static constexpr int32_t kNoChunk = std::numeric_limits<int32_t>::max();

    int32_t ChunkStart(int32_t chunk) const {
        return static_cast<int32_t>(static_cast<int64_t>(task_.itemCount) * chunk / task_.plan.chunkCount);
    }

    void Fail(int32_t chunk, int32_t status) {
        {
            std::lock_guard lock(failureMutex_);
            if (chunk < failedChunk_) {
                failedChunk_ = chunk;
                failedStatus_ = status;
            }
        }
        stopping_.store(true, std::memory_order_relaxed);
    }

    // Caller only: reports the percent of `done` items when it moved; false
    // when the callback stops the run.
    bool Report(int64_t done) {
        const ParallelTask& task = task_;
        const int32_t span = task.options.lastPercent - task.options.firstPercent;
        const int32_t percent = task.options.firstPercent + static_cast<int32_t>(span * done / task.itemCount);
        if (percent == lastReported_) return true;
        lastReported_ = percent;
        const int32_t answer = px::ReportProgress(percent);
        if (answer == StatusSuccess) return true;
        answer_ = answer;
        stopping_.store(true, std::memory_order_relaxed);
        return false;
    }

    const ParallelTask& task_;
    std::atomic<int32_t> nextChunk_{0};
    std::atomic<int64_t> itemsDone_{0};
    std::atomic<bool> stopping_{false};
    std::mutex failureMutex_;
    int32_t failedChunk_ = kNoChunk;  // under failureMutex_
    int32_t failedStatus_ = StatusSuccess;
    int32_t lastReported_;            // caller only
    int32_t answer_ = StatusSuccess;  // caller only: the callback's stopping answer
};

// The workers of one calling thread. Worker i (1-based) joins a run when the
// run wants at least i helpers and it wakes while the caller is still
// handing out chunks; one that wakes later sits the run out, so a slow
// wake-up never holds the caller back. No lock: each worker sleeps on its
// own word, which its waker sets to the run's generation, and a run's door
// word counts the workers inside and tells whether it is still open.
class WorkerPool {
  public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() {
        // Down the same tree as a run: each word keeps a single writer.
        stopping_.store(true, std::memory_order_relaxed);
        wanted_.store(size(), std::memory_order_relaxed);
        ++generation_;
        if (slots_ != nullptr) WakeChildren(0, generation_);
        for (std::thread& thread : threads_) thread.join();
    }

    // Starts workers until there are `count` or the system refuses one;
    // answers how many there are.
    int32_t Grow(int32_t count) {
        try {
            if (slots_ == nullptr) slots_ = std::make_unique<WakeSlot[]>(px::kMaxThreadCount);
            threads_.reserve(px::kMaxThreadCount);
            while (size() < count) {
                const int32_t index = size() + 1;
                slots_[index].generation.store(generation_, std::memory_order_relaxed);
                threads_.emplace_back([this, index, seen = generation_] { Serve(index, seen); });
            }
        } catch (...) {
            // Fewer workers only make the run slower, never different.
        }
        return size();
    }

    int32_t size() const { return static_cast<int32_t>(threads_.size()); }
    bool busy() const { return busy_; }
    uint64_t workerAllocations() const { return workerAllocations_.load(std::memory_order_relaxed); }

    // Runs `run` on the caller and up to `helpers` workers; returns once no
    // worker is left in it.
    void Execute(Run& run, int32_t helpers) {
        busy_ = true;
        run_.store(&run, std::memory_order_relaxed);
        wanted_.store(helpers, std::memory_order_relaxed);
        door_.store(kOpen, std::memory_order_release);
        ++generation_;
        WakeChildren(0, generation_);
        run.Work(0);
        // Every chunk is claimed (or the run stopped): workers that have not
        // come in yet are not needed.
        door_.fetch_and(~kOpen, std::memory_order_acq_rel);
        for (uint32_t inside = door_.load(std::memory_order_acquire); inside != 0;
             inside = door_.load(std::memory_order_acquire)) {
            door_.wait(inside, std::memory_order_acquire);
        }
        busy_ = false;
    }

  private:
    static constexpr uint32_t kOpen = 0x80000000u;

    struct alignas(64) WakeSlot {
        std::atomic<uint32_t> generation{0};
    };

    // Waking is a system call per thread: the caller wakes two workers and
    // each worker two more, so no thread makes more than two of them. Worker
    // i's word is written by its parent, (i - 1) / 2, alone (0 = the
    // caller), so its generations only rise.
    void WakeChildren(int32_t index, uint32_t generation) {
        const int32_t wanted = wanted_.load(std::memory_order_relaxed);
        for (int32_t child = 2 * index + 1; child <= 2 * index + 2 && child <= wanted; ++child) {
            slots_[child].generation.store(generation, std::memory_order_release);
            slots_[child].generation.notify_one();
        }
    }

    void Serve(int32_t index, uint32_t seen) {
        std::atomic<uint32_t>& slot = slots_[index].generation;
        for (;;) {
            slot.wait(seen, std::memory_order_acquire);
            seen = slot.load(std::memory_order_acquire);
            WakeChildren(index, seen);  // before stopping, so the children stop too
            if (stopping_.load(std::memory_order_relaxed)) return;
            if (!Enter()) continue;
            // Inside, the run and its wanted count are the ones the door was
            // opened for (the wake-up may have been an older run's).
            if (index <= wanted_.load(std::memory_order_relaxed)) {
                const uint64_t before = px::testing::AllocationCount();
                run_.load(std::memory_order_relaxed)->Work(index);
                if (const uint64_t made = px::testing::AllocationCount() - before; made != 0) {
                    workerAllocations_.fetch_add(made, std::memory_order_relaxed);
                }
            }
            // The last one out of a closed run lets the caller go.
            if (door_.fetch_sub(1, std::memory_order_acq_rel) == 1) door_.notify_one();
        }
    }

    bool Enter() {
        uint32_t door = door_.load(std::memory_order_relaxed);
        while ((door & kOpen) != 0) {
            if (door_.compare_exchange_weak(door, door + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }

    std::atomic<uint32_t> door_{0};  // kOpen while the caller hands out chunks | workers inside
    std::atomic<Run*> run_{nullptr};
    std::atomic<int32_t> wanted_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> workerAllocations_{0};

    std::unique_ptr<WakeSlot[]> slots_;  // one a worker, by index
    std::vector<std::thread> threads_;   // caller only
    uint32_t generation_ = 0;            // caller only: one more for each run, and for stopping
    bool busy_ = false;                  // caller only: a run is under way (a callback may start another)
};

// Made at the first run that wants workers; joined when the thread ends.
WorkerPool& ThisThreadPool() {
    thread_local WorkerPool pool;
    return pool;
}

// The blocks one calling thread keeps for the threads of its runs, by
// thread index. Plain malloc blocks: they outlive the operations that made
// them, so they are not on the thread's books of tracked blocks.
class KeptBlocks {
  public:
    KeptBlocks() = default;
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;
    ~KeptBlocks() {
        Release();
        std::free(slots_);
    }

    // Slot `index`'s block, grown to `bytes`, lent out until Return; null
    // with *busy set when it is lent already, null alone when out of memory.
    void* Lend(int32_t index, size_t bytes, bool* busy) {
        *busy = index < 0 || index >= px::kMaxThreadCount || (slots_ != nullptr && slots_[index].lent);
        if (*busy) return nullptr;
        if (slots_ == nullptr) {
            slots_ = static_cast<Slot*>(std::calloc(px::kMaxThreadCount, sizeof(Slot)));
            if (slots_ == nullptr) return nullptr;
        }
        Slot& slot = slots_[index];
        if (slot.bytes < bytes) {
            std::free(slot.block);
            slot.block = nullptr;
            slot.bytes = 0;
            if (!px::AllocationAllowed()) return nullptr;
            slot.block = std::malloc(std::max<size_t>(bytes, 1));
            if (slot.block == nullptr) return nullptr;
            slot.bytes = bytes;
        }
        slot.lent = true;
        return slot.block;
    }

    void Return(int32_t index) {
        Slot& slot = slots_[index];
        slot.lent = false;
        if (slot.release || slot.bytes > px::kMaxKeptBytes) {
            std::free(slot.block);
            slot = Slot{};
        }
    }

    // Frees every block; one that is lent goes when it comes back.
    void Release() {
        if (slots_ == nullptr) return;
        for (int32_t i = 0; i < px::kMaxThreadCount; ++i) {
            Slot& slot = slots_[i];
            if (slot.lent) {
                slot.release = true;
            } else {
                std::free(slot.block);
                slot = Slot{};
            }
        }
    }

    int32_t count() const {
        int32_t count = 0;
        for (int32_t i = 0; slots_ != nullptr && i < px::kMaxThreadCount; ++i) count += slots_[i].block != nullptr;
        return count;
    }
    size_t bytes() const {
        size_t bytes = 0;
        for (int32_t i = 0; slots_ != nullptr && i < px::kMaxThreadCount; ++i) bytes += slots_[i].bytes;
        return bytes;
    }

  private:
    struct Slot {
        void* block;
        size_t bytes;
        bool lent;
        bool release;  // free it when it comes back
    };
    Slot* slots_ = nullptr;  // kMaxThreadCount of them, made at the first loan
};

// Made at the first loan; freed when the thread ends.
KeptBlocks& ThisThreadKeptBlocks() {
    thread_local KeptBlocks blocks;
    return blocks;
}

}  // namespace

int32_t PX_CALL SetThreadCount(int32_t count) {
    if (count < 0 || count > px::kMaxThreadCount) return StatusInvalidParameter;
    const int32_t previous = threadCount;
    threadCount = count == 0 ? MachineThreadCount() : count;
    if (threadCount != previous) ThisThreadKeptBlocks().Release();
    return StatusSuccess;
}

int32_t PX_CALL GetThreadCount(void) { return threadCount; }

namespace px {

int32_t ThreadCount() { return threadCount; }

namespace detail {

WorkerBlock::~WorkerBlock() {
    if (kept_ >= 0) {
        ThisThreadKeptBlocks().Return(kept_);
    } else if (block_ != nullptr) {
        FreeTracked(block_);
    }
}

void* WorkerBlock::Keep(int32_t worker, size_t bytes, SourceLocation where) {
    if (block_ != nullptr) return nullptr;
    bool busy = false;
    block_ = ThisThreadKeptBlocks().Lend(worker, bytes, &busy);
    if (block_ != nullptr) kept_ = worker;
    return busy ? Allocate(bytes, where) : block_;
}

void* WorkerBlock::Allocate(size_t bytes, SourceLocation where) {
    if (block_ != nullptr || bytes > UINT32_MAX) return nullptr;
    block_ = AllocTrackedBlock(static_cast<uint32_t>(std::max<size_t>(bytes, 1)), 1, where);
    return block_;
}

ParallelPlan PlanParallelRun(int32_t itemCount, const ParallelOptions& options) {
    if (itemCount <= 0) return ParallelPlan{0, 1};
    const int64_t wanted = static_cast<int64_t>(threadCount) * std::max(options.chunksPerThread, 1);
    const int32_t bySize = std::max(itemCount / std::max(options.minChunkItems, 1), 1);
    const int32_t chunkCount = static_cast<int32_t>(std::min<int64_t>(wanted, bySize));
    int32_t workerCount = std::min(threadCount, chunkCount);
    if (workerCount > 1) {
        // Only reached with more than one thread, so a count of 1 makes no pool.
        WorkerPool& pool = ThisThreadPool();
        workerCount = pool.busy() ? 1 : std::min(workerCount, pool.Grow(workerCount - 1) + 1);
    }
    return ParallelPlan{chunkCount, workerCount};
}

int32_t RunParallelTask(const ParallelTask& task) {
    if (task.plan.chunkCount <= 0 || task.itemCount <= 0) return StatusSuccess;
    Run run(task);
    const int32_t helpers = task.plan.workerCount - 1;
    WorkerPool* pool = helpers > 0 ? &ThisThreadPool() : nullptr;
    if (pool != nullptr && !pool->busy() && pool->size() > 0) {
        pool->Execute(run, std::min(helpers, pool->size()));
    } else {
        run.Work(0);
    }
    return run.Finish();
}

}  // namespace detail

uint64_t testing::WorkerAllocationCount() { return ThisThreadPool().workerAllocations(); }
int32_t testing::KeptWorkerBlocks() { return ThisThreadKeptBlocks().count(); }
size_t testing::KeptWorkerBytes() { return ThisThreadKeptBlocks().bytes(); }

}  // namespace px
