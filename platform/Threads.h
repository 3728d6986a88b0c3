// Worker threads for row-independent operations: a run cuts [0, itemCount)
// into chunks and hands them to the calling thread and a few workers of that
// thread's pool. Internal to the library (namespace px).
//
// The rules a run keeps:
// - The thread count is a per-thread setting (SetThreadCount, default 1).
//   With 1, or when there is a single chunk, everything runs on the calling
//   thread in chunk order and no thread is made.
// - Each calling thread has its own pool, made at its first run with more
//   than one thread, grown when a larger count asks for it and joined when
//   that thread ends. It is the platform layer's per-thread state, like the
//   status callback; the library keeps no state shared between threads.
// - Each calling thread keeps, beside its pool, one block of memory for each
//   thread of its runs (WorkerBlock::Keep): a run's per-worker buffers live
//   in them and the next run takes them up again, so that a run of rows does
//   not give its memory back to the system and fault it in again. They are
//   released when the thread count is set to another value and when the
//   thread ends; a block over kMaxKeptBytes is not kept. They are not
//   tracked blocks (they outlive every operation), but making one is an
//   allocation like any other: it counts and can be made to fail.
// - Workers never allocate. Allocation accounting and fault injection are
//   kept per thread, so everything a run needs is made on the calling thread
//   before any chunk starts: the per-worker states (a row buffer, say) come
//   from the caller's factory, one per worker. A failing factory fails the
//   run with its status before any work is done, and the states already made
//   are destroyed. Work that allocates on a worker is counted by
//   testing::WorkerAllocationCount.
// - The calling thread alone reports progress (after each chunk it finishes,
//   and the last percent once every chunk is done) and hears cancellation.
//   Work never calls the status callback.
// - A chunk that fails stops the handing out of chunks; running ones finish.
//   The run's status is the failing chunk's that comes first in chunk order,
//   else the callback's stopping answer. Chunks are handed out in order and
//   a chunk's work goes through its items in order, so when failures depend
//   on the items alone, the status does not depend on the thread count.
// - Work on different items must not touch the same bytes: then the result
//   does not depend on the thread count or on which worker ran a chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/Platform.h"

namespace px {

// Most threads a run uses, the calling one included.
constexpr int32_t kMaxThreadCount = 256;

// The threads runs on this thread use (SetThreadCount), 1 to kMaxThreadCount.
int32_t ThreadCount();

struct ParallelOptions {
    int32_t chunksPerThread = 4;  // chunks handed out per thread, so a slow one is caught up
    int32_t minChunkItems = 8;    // fewest items in a chunk (unless the whole run has fewer)
    // Report firstPercent + (lastPercent - firstPercent) x items done / items
    // whenever it moves: firstPercent itself is not reported, lastPercent is.
    bool progress = false;
    int32_t firstPercent = 0;
    int32_t lastPercent = 100;
};

// How a run of itemCount items is cut: chunkCount chunks (0 for no items),
// run by workerCount threads (1 = the caller alone). Chunk c covers items
// itemCount x c / chunkCount up to itemCount x (c + 1) / chunkCount.
struct ParallelPlan {
    int32_t chunkCount;
    int32_t workerCount;
};

// Largest block kept for one thread of a run between runs.
constexpr size_t kMaxKeptBytes = size_t{4} << 20;

namespace detail {

// The memory of one thread of a run: the block this thread keeps for that
// thread between runs, or a tracked block of its own. Calling thread only.
class WorkerBlock {
  public:
    WorkerBlock() = default;
    WorkerBlock(const WorkerBlock&) = delete;
    WorkerBlock& operator=(const WorkerBlock&) = delete;
    ~WorkerBlock();  // gives a kept block back to be kept, frees a tracked one

    // At least `bytes` bytes, 16-byte aligned, contents undefined: the block
    // kept for thread `worker` (0 = the calling thread) of this thread's
    // runs, made or grown as needed. While that one is in use (a run started
    // from the status callback during another), a tracked block instead.
    // Null when out of memory.
    void* Keep(int32_t worker, size_t bytes, SourceLocation where);
    // A tracked block of at least `bytes` bytes for this object alone.
    void* Allocate(size_t bytes, SourceLocation where);

  private:
    void* block_ = nullptr;
    int32_t kept_ = -1;  // the slot block_ is lent from, or -1 for a tracked block
};

// A run with its work behind one function pointer, so the pool is not a
// template. runChunk answers the status of items [first, end) on `worker`.
struct ParallelTask {
    int32_t itemCount;
    ParallelPlan plan;
    ParallelOptions options;
    int32_t (*runChunk)(void* context, int32_t worker, int32_t first, int32_t end);
    void* context;
};

// Cuts the run for this thread's count, growing its pool when needed (a pool
// that cannot grow, or is busy with an outer run, gives fewer workers).
ParallelPlan PlanParallelRun(int32_t itemCount, const ParallelOptions& options);
int32_t RunParallelTask(const ParallelTask& task);

template <class Work, class... State>
int32_t CallWork(Work& work, int32_t first, int32_t end, State&... state) {
    if constexpr (std::is_void_v<decltype(work(state..., first, end))>) {
        work(state..., first, end);
        return StatusSuccess;
    } else {
        return static_cast<int32_t>(work(state..., first, end));
    }
}

// The per-worker states of one run, made on the calling thread; a single
// state stays inside the object, several take one tracked block.
template <class State>
class WorkerStates {
  public:
    static_assert(alignof(State) <= 16, "tracked blocks are 16-byte aligned");

    WorkerStates() = default;
    WorkerStates(const WorkerStates&) = delete;
    WorkerStates& operator=(const WorkerStates&) = delete;
    ~WorkerStates() {
        for (int32_t i = made_; i-- > 0;) states_[i].~State();
        if (block_ != nullptr) FreeTracked(block_);
    }

    // Makes `count` states and hands each to make(State&); the first status
    // other than StatusSuccess is the answer.
    template <class MakeState>
    int32_t Make(int32_t count, MakeState& make, SourceLocation where) {
        void* storage = single_;
        if (count > 1) {
            block_ = AllocTracked(static_cast<uint32_t>(count), sizeof(State), where);
            if (block_ == nullptr) return StatusNoMemory;
            storage = block_;
        }
        states_ = static_cast<State*>(storage);
        for (int32_t i = 0; i < count; ++i) {
            ::new (static_cast<void*>(states_ + i)) State();
            ++made_;
            if (const int32_t status = static_cast<int32_t>(make(states_[i])); status != StatusSuccess) return status;
        }
        return StatusSuccess;
    }
    State& operator[](int32_t worker) { return states_[worker]; }

  private:
    alignas(State) unsigned char single_[sizeof(State)];
    void* block_ = nullptr;
    State* states_ = nullptr;
    int32_t made_ = 0;
};

}  // namespace detail

// Runs work(first, end) over chunks of [0, itemCount) on this thread's
// threads. work returns void, or a status that fails the run when it is not
// StatusSuccess. Answers StatusSuccess, the first failing chunk's status or
// the callback's stopping answer. No items: StatusSuccess, nothing called.
template <class Work>
int32_t RunInParallel(int32_t itemCount, const ParallelOptions& options, Work&& work) {
    const detail::ParallelTask task{itemCount, detail::PlanParallelRun(itemCount, options), options,
                                    [](void* context, int32_t, int32_t first, int32_t end) {
                                        return detail::CallWork(*static_cast<std::remove_reference_t<Work>*>(context),
                                                                first, end);
                                    },
                                    const_cast<void*>(static_cast<const void*>(&work))};
    return RunParallelTask(task);
}

// The same with a State per worker: make(State&) prepares each one (a
// default-constructed State) on the calling thread before any work, and
// work(State&, first, end) gets the state of the worker running the chunk.
// A status other than StatusSuccess from make is the run's answer.
template <class State, class MakeState, class Work>
int32_t RunInParallel(int32_t itemCount, const ParallelOptions& options, MakeState&& make, Work&& work,
                      SourceLocation where = SourceLocation::current()) {
    const ParallelPlan plan = detail::PlanParallelRun(itemCount, options);
    if (plan.chunkCount == 0) return StatusSuccess;
    detail::WorkerStates<State> states;
    if (const int32_t status = states.Make(plan.workerCount, make, where); status != StatusSuccess) return status;
    struct Context {
        std::remove_reference_t<Work>& work;
        detail::WorkerStates<State>& states;
    } context{work, states};
    const detail::ParallelTask task{itemCount, plan, options,
                                    [](void* opaque, int32_t worker, int32_t first, int32_t end) {
                                        auto& run = *static_cast<Context*>(opaque);
                                        return detail::CallWork(run.work, first, end, run.states[worker]);
                                    },
                                    &context};
    return RunParallelTask(task);
}

namespace testing {

// Allocations attempted by the workers of this thread's pool while running
// chunks, since the pool was made (0 while the rule above holds).
uint64_t WorkerAllocationCount();
// Blocks this thread keeps for the threads of its runs, and their bytes.
int32_t KeptWorkerBlocks();
size_t KeptWorkerBytes();

}  // namespace testing

}  // namespace px
