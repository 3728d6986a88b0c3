// Runs split over worker threads: the chunk plan and every item done once,
// per-worker states made on the calling thread, allocation failures,
// progress and cancellation on the caller, the failing chunk's status at
// every thread count, the per-thread thread count and the per-thread pools.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/RowLoop.h"
#include "platform/Threads.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

using px::testing::WorkerAllocationCount;

// Sets this thread's thread count for its lifetime.
class ThreadCountScope {
  public:
    explicit ThreadCountScope(int32_t count) : old_(GetThreadCount()) {
        EXPECT_EQ(SetThreadCount(count), StatusSuccess);
    }
    ~ThreadCountScope() { SetThreadCount(old_); }
    ThreadCountScope(const ThreadCountScope&) = delete;
    ThreadCountScope& operator=(const ThreadCountScope&) = delete;

  private:
    int32_t old_;
};

// The distinct threads that ran something.
class ThreadSet {
  public:
    size_t Add() {
        std::lock_guard lock(mutex_);
        ids_.insert(std::this_thread::get_id());
        return ids_.size();
    }
    size_t size() {
        std::lock_guard lock(mutex_);
        return ids_.size();
    }
    bool OnlyCaller() {
        std::lock_guard lock(mutex_);
        return ids_.size() == 1 && *ids_.begin() == std::this_thread::get_id();
    }

  private:
    std::mutex mutex_;
    std::set<std::thread::id> ids_;
};

// Waits until `done` answers true or ten seconds have passed; answers `done`.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

ParallelOptions Chunks(int32_t minChunkItems) {
    ParallelOptions options;
    options.minChunkItems = minChunkItems;
    return options;
}

// ---- The plan: every item once, in chunks of the documented count ----------------------

struct PlanCase {
    const char* name;
    int32_t threads;
    int32_t items;
    int32_t minChunkItems;
    int32_t chunks;   // min(4 x threads, items / minChunkItems), at least 1
    int32_t workers;  // min(threads, chunks)
};

class ParallelRunThreads : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ParallelRunThreads, EveryItemRunsOnceInBalancedChunks) {
    const PlanCase& c = GetParam();
    ThreadCountScope threads(c.threads);
    std::vector<std::atomic<int>> runs(c.items);
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> chunks;
    ThreadSet used;
    const int32_t status = RunInParallel(c.items, Chunks(c.minChunkItems), [&](int32_t first, int32_t end) {
        used.Add();
        for (int32_t i = first; i < end; ++i) runs[i].fetch_add(1);
        std::lock_guard lock(mutex);
        chunks.emplace_back(first, end);
    });
    EXPECT_EQ(status, StatusSuccess);
    for (int32_t i = 0; i < c.items; ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i;

    std::sort(chunks.begin(), chunks.end());
    ASSERT_EQ(static_cast<int32_t>(chunks.size()), c.chunks);
    const int32_t small = c.items / c.chunks;  // chunk sizes are this or one more
    int32_t next = 0;
    for (const auto& [first, end] : chunks) {
        EXPECT_EQ(first, next);
        EXPECT_GE(end - first, small);
        EXPECT_LE(end - first, small + 1);
        next = end;
    }
    EXPECT_EQ(next, c.items);
    EXPECT_LE(static_cast<int32_t>(used.size()), c.workers);
    if (c.workers == 1) {
        EXPECT_TRUE(used.OnlyCaller()) << "a single worker is the calling thread";
    }
}

// One state per worker, made on the caller, each used by one thread only and
// destroyed once after the run.
struct Slot {
    std::thread::id madeOn;
    std::atomic<int> busy{0};
    std::atomic<int> chunks{0};
    int destroyed = 0;
};
struct TracedState {
    Slot* slot = nullptr;
    TracedState() = default;
    TracedState(const TracedState&) = delete;
    TracedState& operator=(const TracedState&) = delete;
    ~TracedState() {
        if (slot != nullptr) ++slot->destroyed;
    }
};

TEST_P(ParallelRunThreads, EachWorkerHasItsOwnStateMadeOnTheCaller) {
    const PlanCase& c = GetParam();
    ThreadCountScope threads(c.threads);
    std::vector<Slot> slots(kMaxThreadCount);
    int32_t made = 0;
    std::vector<std::atomic<int>> runs(c.items);
    const int32_t status = RunInParallel<TracedState>(
        c.items, Chunks(c.minChunkItems),
        [&](TracedState& state) {
            state.slot = &slots[made++];
            state.slot->madeOn = std::this_thread::get_id();
            return StatusSuccess;
        },
        [&](TracedState& state, int32_t first, int32_t end) {
            EXPECT_EQ(state.slot->busy.exchange(1), 0) << "a state in use by two threads at once";
            for (int32_t i = first; i < end; ++i) runs[i].fetch_add(1);
            state.slot->chunks.fetch_add(1);
            state.slot->busy.store(0);
        });
    EXPECT_EQ(status, StatusSuccess);
    EXPECT_EQ(made, c.workers);
    int chunks = 0;
    for (int32_t i = 0; i < made; ++i) {
        EXPECT_EQ(slots[i].madeOn, std::this_thread::get_id()) << "state " << i;
        EXPECT_EQ(slots[i].destroyed, 1) << "state " << i;
        chunks += slots[i].chunks.load();
    }
    EXPECT_EQ(chunks, c.chunks);
    for (int32_t i = 0; i < c.items; ++i) EXPECT_EQ(runs[i].load(), 1) << "item " << i;
}

TEST_P(ParallelRunThreads, AFailingFactoryFailsTheRunBeforeAnyWork) {
    const PlanCase& c = GetParam();
    ThreadCountScope threads(c.threads);
    std::vector<Slot> slots(kMaxThreadCount);
    const int32_t failAt = std::min(c.workers, 3);  // the last state, or the third
    int32_t made = 0;
    bool worked = false;
    const int32_t status = RunInParallel<TracedState>(
        c.items, Chunks(c.minChunkItems),
        [&](TracedState& state) {
            state.slot = &slots[made++];
            return made == failAt ? -4242 : StatusSuccess;
        },
        [&](TracedState&, int32_t, int32_t) { worked = true; });
    EXPECT_EQ(status, -4242);
    EXPECT_FALSE(worked);
    EXPECT_EQ(made, failAt);
    for (int32_t i = 0; i < made; ++i) EXPECT_EQ(slots[i].destroyed, 1) << "state " << i;
}

TEST_P(ParallelRunThreads, NoItemsCallNothing) {
    ThreadCountScope threads(GetParam().threads);
    int calls = 0;
    auto count = [&](auto&&...) {
        ++calls;
        return StatusSuccess;
    };
    EXPECT_EQ(RunInParallel(0, ParallelOptions{}, count), StatusSuccess);
    EXPECT_EQ(RunInParallel<TracedState>(0, ParallelOptions{}, count, count), StatusSuccess);
    EXPECT_EQ(calls, 0);
}

// chunks = min(4 x threads, max(items / minChunkItems, 1)); workers = min(threads, chunks).
INSTANTIATE_TEST_SUITE_P(
    Plans, ParallelRunThreads,
    ::testing::Values(PlanCase{"OneThread", 1, 1000, 8, 4, 1}, PlanCase{"TwoThreads", 2, 1000, 8, 8, 2},
                      PlanCase{"SevenThreads", 7, 1001, 1, 28, 7}, PlanCase{"SevenThreadsFewRows", 7, 40, 8, 5, 5},
                      PlanCase{"MoreThreadsThanItems", 12, 5, 1, 5, 5}, PlanCase{"OneItem", 7, 1, 8, 1, 1},
                      PlanCase{"ItemsBelowTheChunkMinimum", 4, 7, 8, 1, 1}),
    CaseName<PlanCase>);

// ---- A row operation on a bitmap -----------------------------------------------------------

struct CountCase {
    const char* name;
    int32_t threads;
};

class ParallelBitmapThreads : public ::testing::TestWithParam<CountCase> {};

// A 37 x 53 24-bit bitmap whose stored byte i of row y is (7 y + 3 i) mod 256.
TestBitmap RampBitmap() {
    TestBitmap bitmap(37, 53, 24, OrderBgr);
    std::vector<uint8_t> row(bitmap->bytesPerLine);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(7 * y + 3 * i);
        PutBitmapRow(bitmap.get(), row.data(), y, bitmap->bytesPerLine);
    }
    return bitmap;
}

struct RowBuffer {
    TrackedArray<uint8_t> bytes;
};

// Inverts every stored byte, row by row through each worker's own buffer.
int32_t InvertRows(BitmapDescriptor* bitmap, std::atomic<int32_t>* rowsDone = nullptr) {
    const uint32_t rowBytes = bitmap->bytesPerLine;
    return RunInParallel<RowBuffer>(
        bitmap->height, ParallelOptions{},
        [rowBytes](RowBuffer& buffer) {
            buffer.bytes = TrackedArray<uint8_t>(rowBytes);
            return buffer.bytes ? StatusSuccess : StatusNoMemory;
        },
        [bitmap, rowBytes, rowsDone](RowBuffer& buffer, int32_t first, int32_t end) {
            for (int32_t y = first; y < end; ++y) {
                if (const int32_t status = GetBitmapRow(bitmap, buffer.bytes.get(), y, rowBytes);
                    status != StatusSuccess) {
                    return status;
                }
                for (uint32_t i = 0; i < rowBytes; ++i) buffer.bytes[i] = static_cast<uint8_t>(255 - buffer.bytes[i]);
                if (const int32_t status = PutBitmapRow(bitmap, buffer.bytes.get(), y, rowBytes);
                    status != StatusSuccess) {
                    return status;
                }
                if (rowsDone != nullptr) rowsDone->fetch_add(1);
            }
            return static_cast<int32_t>(StatusSuccess);
        });
}

TEST_P(ParallelBitmapThreads, GivesTheSameBytesAtEveryCount) {
    ThreadCountScope threads(GetParam().threads);
    const uint64_t workerAllocations = WorkerAllocationCount();
    TestBitmap bitmap = RampBitmap();
    std::vector<uint8_t> want;
    for (int32_t y = 0; y < 53; ++y) {
        for (int32_t i = 0; i < bitmap->bytesPerLine; ++i) want.push_back(static_cast<uint8_t>(255 - (7 * y + 3 * i)));
    }
    EXPECT_EQ(InvertRows(bitmap.get()), StatusSuccess);
    EXPECT_EQ(bitmap.StoredBytes(), want);
    EXPECT_EQ(WorkerAllocationCount(), workerAllocations) << "a worker allocated";
}

TEST_P(ParallelBitmapThreads, AllocationFailuresFailBeforeAnyRowAndLeakNothing) {
    ThreadCountScope threads(GetParam().threads);
    ExpectAllocationFailures([](const std::function<void()>& arm) {
        TestBitmap bitmap = RampBitmap();
        const std::vector<uint8_t> before = bitmap.StoredBytes();
        std::atomic<int32_t> rowsDone{0};
        arm();
        const int32_t status = InvertRows(bitmap.get(), &rowsDone);
        if (status != StatusSuccess) {
            EXPECT_EQ(rowsDone.load(), 0);
            EXPECT_EQ(bitmap.StoredBytes(), before);
        } else {
            EXPECT_EQ(rowsDone.load(), 53);
        }
        return status;
    });
}

INSTANTIATE_TEST_SUITE_P(Counts, ParallelBitmapThreads,
                         ::testing::Values(CountCase{"One", 1}, CountCase{"Two", 2}, CountCase{"Seven", 7}),
                         CaseName<CountCase>);

// ---- Progress and cancellation ------------------------------------------------------------

// Records each percent and answers `answer` at call number cancelAt; workers
// can watch the number of calls.
struct StoppingCallback {
    int32_t cancelAt;
    int32_t answer;
    std::vector<int32_t> percents;
    std::atomic<int32_t> calls{0};

    static int32_t PX_CALL Answer(int32_t percent, intptr_t self) {
        auto* callback = reinterpret_cast<StoppingCallback*>(self);
        callback->percents.push_back(percent);
        return callback->calls.fetch_add(1) + 1 == callback->cancelAt ? callback->answer : StatusSuccess;
    }
};

struct CancelCase {
    const char* name;
    int32_t threads;
    int32_t cancelAt;
    // With one thread, exactly: 10 + 80 x done / 1000 after each chunk of
    // 250, and the items of the chunks run. With more, the chunks workers
    // had claimed still finish, so only the answer and the calls are exact.
    std::vector<int32_t> percents;
    int32_t itemsDone;  // -1: not checked
};

class ParallelCancelThreads : public ::testing::TestWithParam<CancelCase> {};

// 1000 items in chunks of one item at least, progress over 10 to 90. Chunks
// on workers wait until the callback has been called cancelAt times, so the
// caller runs chunks alone until it hears the answer.
TEST_P(ParallelCancelThreads, TheCallbackStopsTheRunWithItsAnswer) {
    const CancelCase& c = GetParam();
    ThreadCountScope threads(c.threads);
    StoppingCallback callback{c.cancelAt, -77, {}, {}};
    SetStatusCallback(&StoppingCallback::Answer, reinterpret_cast<intptr_t>(&callback));
    ParallelOptions options = Chunks(1);
    options.progress = true;
    options.firstPercent = 10;
    options.lastPercent = 90;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int32_t> done{0};
    const int32_t status = RunInParallel(1000, options, [&](int32_t first, int32_t end) {
        if (std::this_thread::get_id() != caller) {
            EXPECT_TRUE(WaitFor([&] { return callback.calls.load() >= c.cancelAt; }));
        }
        done.fetch_add(end - first);
    });
    SetStatusCallback(nullptr, 0);

    EXPECT_EQ(status, -77);
    EXPECT_EQ(static_cast<int32_t>(callback.percents.size()), c.cancelAt) << "no report after the stopping answer";
    for (size_t i = 0; i < callback.percents.size(); ++i) {
        EXPECT_GT(callback.percents[i], 10);
        EXPECT_LE(callback.percents[i], 90);
        if (i > 0) {
            EXPECT_GT(callback.percents[i], callback.percents[i - 1]);
        }
    }
    if (!c.percents.empty()) {
        EXPECT_EQ(callback.percents, c.percents);
    }
    if (c.itemsDone >= 0) {
        EXPECT_EQ(done.load(), c.itemsDone);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, ParallelCancelThreads,
                         ::testing::Values(CancelCase{"OneThreadFirstCall", 1, 1, {30}, 250},
                                           CancelCase{"OneThreadSecondCall", 1, 2, {30, 50}, 500},
                                           CancelCase{"OneThreadLastCall", 1, 4, {30, 50, 70, 90}, 1000},
                                           CancelCase{"TwoThreadsFirstCall", 2, 1, {}, -1},
                                           CancelCase{"TwoThreadsThirdCall", 2, 3, {}, -1},
                                           CancelCase{"SevenThreadsThirdCall", 7, 3, {}, -1}),
                         CaseName<CancelCase>);

TEST(ParallelProgressThreads, PercentsRiseOnceEachAndEndAtTheLast) {
    // The caller reports after its own chunks, and the last percent once the
    // workers' chunks are done too.
    ThreadCountScope threads(7);
    StoppingCallback callback{0, StatusSuccess, {}, {}};
    SetStatusCallback(&StoppingCallback::Answer, reinterpret_cast<intptr_t>(&callback));
    ParallelOptions options = Chunks(1);
    options.progress = true;
    std::atomic<int32_t> done{0};
    const int32_t status =
        RunInParallel(700, options, [&](int32_t first, int32_t end) { done.fetch_add(end - first); });
    SetStatusCallback(nullptr, 0);
    EXPECT_EQ(status, StatusSuccess);
    EXPECT_EQ(done.load(), 700);
    ASSERT_FALSE(callback.percents.empty());
    EXPECT_EQ(callback.percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(callback.percents.begin(), callback.percents.end()));
    EXPECT_EQ(std::adjacent_find(callback.percents.begin(), callback.percents.end()), callback.percents.end())
        << "a percent reported twice";
}

// ---- A failing chunk ------------------------------------------------------------------------

class ParallelFailureThreads : public ::testing::TestWithParam<CountCase> {};

// Items 230, 611 and 905 fail with -(100 + item); 230 only after a pause, so
// the later chunks fail first in time. 230 lies in the first failing chunk
// at every count, so its status is the answer.
TEST_P(ParallelFailureThreads, TheFirstFailingChunkInOrderGivesTheStatus) {
    ThreadCountScope threads(GetParam().threads);
    for (int round = 0; round < 10; ++round) {
        std::atomic<int32_t> done{0};
        const int32_t status = RunInParallel(1000, Chunks(1), [&](int32_t first, int32_t end) -> int32_t {
            for (int32_t i = first; i < end; ++i) {
                if (i == 230) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (i == 230 || i == 611 || i == 905) return -(100 + i);
                done.fetch_add(1);
            }
            return StatusSuccess;
        });
        ASSERT_EQ(status, -330) << "round " << round;
        // One thread, chunks of 250: items 0 to 229 and nothing after the failure.
        if (GetParam().threads == 1) {
            EXPECT_EQ(done.load(), 230);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, ParallelFailureThreads,
                         ::testing::Values(CountCase{"One", 1}, CountCase{"Two", 2}, CountCase{"Seven", 7}),
                         CaseName<CountCase>);

// ---- The thread count setting ---------------------------------------------------------------

TEST(ThreadCountSetting, DefaultsToOneAndIsKeptPerThread) {
    EXPECT_EQ(GetThreadCount(), 1);
    ThreadCountScope threads(5);
    EXPECT_EQ(GetThreadCount(), 5);
    int32_t seen = 0;
    int32_t seenAfterSet = 0;
    std::thread other([&] {
        seen = GetThreadCount();
        SetThreadCount(3);
        seenAfterSet = GetThreadCount();
    });
    other.join();
    EXPECT_EQ(seen, 1) << "a new thread starts at the default";
    EXPECT_EQ(seenAfterSet, 3);
    EXPECT_EQ(GetThreadCount(), 5) << "another thread's setting is its own";
}

TEST(ThreadCountSetting, TakesOneTo256OrZeroForTheMachine) {
    const unsigned cores = std::thread::hardware_concurrency();
    const int32_t machine = cores == 0 ? 1 : static_cast<int32_t>(std::min(cores, 256u));
    const struct {
        int32_t count;
        int32_t status;
        int32_t after;  // starting from 2
    } cases[] = {
        {1, StatusSuccess, 1},
        {2, StatusSuccess, 2},
        {256, StatusSuccess, 256},
        {0, StatusSuccess, machine},
        {-1, StatusInvalidParameter, 2},
        {257, StatusInvalidParameter, 2},
        {INT32_MIN, StatusInvalidParameter, 2},
        {INT32_MAX, StatusInvalidParameter, 2},
    };
    ThreadCountScope threads(2);
    for (const auto& c : cases) {
        SetThreadCount(2);
        EXPECT_EQ(SetThreadCount(c.count), c.status) << c.count;
        EXPECT_EQ(GetThreadCount(), c.after) << c.count;
    }
}

// ---- The pools ---------------------------------------------------------------------------------

TEST(ParallelPoolThreads, ChunksRunOnSeveralThreadsAtOnce) {
    // Each chunk waits until two threads are inside the run: it ends only if
    // a worker took part while the caller was running.
    ThreadCountScope threads(4);
    ThreadSet inside;
    std::atomic<bool> met{true};
    const int32_t status = RunInParallel(16, Chunks(1), [&](int32_t, int32_t) {
        inside.Add();
        if (!WaitFor([&] { return inside.size() >= 2; })) met = false;
    });
    EXPECT_EQ(status, StatusSuccess);
    EXPECT_TRUE(met.load());
    EXPECT_GE(inside.size(), 2u);
}

TEST(ParallelPoolThreads, EachCallingThreadRunsItsOwnPool) {
    // Four callers at once, each with three threads, each run on its own
    // counts; each pool ends with its thread.
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&failures, t] {
            SetThreadCount(3);
            for (int round = 0; round < 50; ++round) {
                const int32_t items = 97 + 13 * t + round;
                std::vector<std::atomic<int>> runs(items);
                const int32_t status = RunInParallel(items, Chunks(1), [&](int32_t first, int32_t end) {
                    for (int32_t i = first; i < end; ++i) runs[i].fetch_add(1);
                });
                if (status != StatusSuccess) failures.fetch_add(1);
                for (auto& count : runs) {
                    if (count.load() != 1) failures.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ParallelPoolThreads, ARunStartedInsideARunGoesOnInline) {
    // From a chunk on the caller and from the progress callback before the
    // last percent, while the pool is busy with the outer run. Workers' chunks
    // wait for the callback's first inner run, so the caller reports early.
    ThreadCountScope threads(4);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> innerItems{0};
    std::atomic<int> innerOffCaller{0};
    auto inner = [&] {
        return RunInParallel(50, Chunks(1), [&](int32_t first, int32_t end) {
            innerItems.fetch_add(end - first);
            if (std::this_thread::get_id() != caller) innerOffCaller.fetch_add(1);
        });
    };
    struct Nested {
        std::function<int32_t()> run;
        std::atomic<int> runs{0};
        static int32_t PX_CALL Answer(int32_t percent, intptr_t self) {
            auto* nested = reinterpret_cast<Nested*>(self);
            if (percent == 100) return StatusSuccess;  // the outer run may be over
            const int32_t status = nested->run();
            nested->runs.fetch_add(1);
            return status;
        }
    } nested{inner, {}};
    SetStatusCallback(&Nested::Answer, reinterpret_cast<intptr_t>(&nested));
    ParallelOptions options = Chunks(1);
    options.progress = true;
    std::atomic<int> outerItems{0};
    std::atomic<int> innerFromChunks{0};
    const int32_t status = RunInParallel(64, options, [&](int32_t first, int32_t end) -> int32_t {
        outerItems.fetch_add(end - first);
        if (std::this_thread::get_id() != caller) {
            EXPECT_TRUE(WaitFor([&] { return nested.runs.load() > 0; }));
            return StatusSuccess;
        }
        innerFromChunks.fetch_add(1);
        return inner();
    });
    SetStatusCallback(nullptr, 0);
    EXPECT_EQ(status, StatusSuccess);
    EXPECT_EQ(outerItems.load(), 64);
    ASSERT_GT(nested.runs.load(), 0);
    EXPECT_EQ(innerItems.load(), 50 * (nested.runs.load() + innerFromChunks.load()));
    EXPECT_EQ(innerOffCaller.load(), 0) << "an inner run on the caller's busy pool";
}

TEST(ParallelPoolThreads, AllocationsOnWorkersAreCounted) {
    // The check that shows a worker broke the rule: chunks wait until two
    // threads are inside, and those on a worker allocate.
    ThreadCountScope threads(2);
    const uint64_t before = WorkerAllocationCount();
    const std::thread::id caller = std::this_thread::get_id();
    ThreadSet inside;
    const int32_t status = RunInParallel(8, Chunks(1), [&](int32_t, int32_t) {
        inside.Add();
        WaitFor([&] { return inside.size() >= 2; });
        if (std::this_thread::get_id() != caller) FreeTracked(AllocTracked(1, 16));
    });
    EXPECT_EQ(status, StatusSuccess);
    EXPECT_GT(WorkerAllocationCount(), before);
}

}  // namespace
}  // namespace px::test
