// Threads: tracked blocks, Lab tables and bitmaps made on one thread and
// released on another, each thread's own accounting and fault injection,
// many threads freeing each other's blocks, and operations running side by
// side with their own status callbacks.
#include <algorithm>
#include <barrier>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/Harness.h"

namespace px::test {
namespace {

using px::testing::DescribeLiveTrackedBlocks;
using px::testing::LiveStorageBlocks;
using px::testing::LiveTrackedBlocks;

// A second thread that runs one job at a time while the caller waits, so a
// test can go back and forth between two live threads.
class OtherThread {
  public:
    OtherThread() : thread_([this] { Serve(); }) {}
    ~OtherThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    OtherThread(const OtherThread&) = delete;
    OtherThread& operator=(const OtherThread&) = delete;

    void Run(const std::function<void()>& job) {
        std::unique_lock lock(mutex_);
        job_ = &job;
        wake_.notify_all();
        wake_.wait(lock, [this] { return job_ == nullptr; });
    }

  private:
    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return job_ != nullptr || stopping_; });
            if (job_ == nullptr) return;
            (*job_)();
            job_ = nullptr;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<void()>* job_ = nullptr;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts serving once the rest exists
};

// Runs `job` on `thread`, or on this thread when it is null.
void On(OtherThread* thread, const std::function<void()>& job) {
    if (thread != nullptr) {
        thread->Run(job);
    } else {
        job();
    }
}

// The block the hand-over test follows, asked for on the line after
// kFollowedAt, and its line in the leak report: its size and that position.
constexpr int kFollowedAt = __LINE__ + 1;
void* MakeFollowedBlock() { return AllocTracked(3, 40); }
constexpr int kFollowedBytes = 3 * 40;
const std::string kFollowedLine = "120 bytes from " __FILE__ ":" + std::to_string(kFollowedAt) + "\n";

bool Listed(const std::string& line) { return DescribeLiveTrackedBlocks().find(line) != std::string::npos; }

// Something made on one thread and released on another.
struct HandOver {
    std::function<void()> make;
    std::function<void()> release;
    int64_t (*live)();   // the count it shows in
    int64_t count;       // how many it adds there while it lives
    std::string listed;  // its line in the maker's leak report, or empty
};

// The maker's count rises by `count` while the thing lives and returns to
// its start once the other thread released it; the releaser's count never
// moves; only the maker's report lists it, and only while it lives.
void ExpectHandOver(const HandOver& thing, OtherThread* maker, OtherThread* releaser) {
    int64_t makerStart = 0;
    int64_t releaserStart = 0;
    On(releaser, [&] { releaserStart = thing.live(); });
    On(maker, [&] {
        makerStart = thing.live();
        thing.make();
        EXPECT_EQ(thing.live(), makerStart + thing.count);
        if (!thing.listed.empty()) {
            EXPECT_TRUE(Listed(thing.listed)) << DescribeLiveTrackedBlocks();
        }
    });
    On(releaser, [&] {
        EXPECT_EQ(thing.live(), releaserStart) << "another thread's allocation counted here";
        if (!thing.listed.empty()) {
            EXPECT_FALSE(Listed(thing.listed)) << "listed by a thread that did not make it";
        }
        thing.release();
        EXPECT_EQ(thing.live(), releaserStart) << "a release of another thread's allocation counted here";
    });
    On(maker, [&] {
        EXPECT_EQ(thing.live(), makerStart) << "the maker still counts what another thread released";
        if (!thing.listed.empty()) {
            EXPECT_FALSE(Listed(thing.listed)) << DescribeLiveTrackedBlocks();
        }
    });
}

void ExpectHandOverBothWays(const HandOver& thing) {
    OtherThread other;
    {
        SCOPED_TRACE("made here, released on another thread");
        ExpectHandOver(thing, nullptr, &other);
    }
    {
        SCOPED_TRACE("made on another thread, released here");
        ExpectHandOver(thing, &other, nullptr);
    }
}

// ---- The allocator across threads ----------------------------------------------------------

TEST(AllocatorThreads, TrackedBlockMadeOnOneThreadIsFreedOnAnother) {
    void* block = nullptr;
    const HandOver thing{[&] {
                             block = MakeFollowedBlock();
                             ASSERT_NE(block, nullptr);
                             std::memset(block, 0x5A, kFollowedBytes);
                         },
                         [&] { FreeTracked(block); }, &LiveTrackedBlocks, 1, kFollowedLine};
    ExpectHandOverBothWays(thing);
}

TEST(AllocatorThreads, LabTablesMadeOnOneThreadAreFreedOnAnother) {
    LabTables tables{};
    // 27 pointers, three of which point into the storage blocks: 24 blocks.
    const HandOver thing{[&] { ASSERT_EQ(CreateLabTables(&tables), StatusSuccess); },
                         [&] { FreeLabTables(&tables); },
                         &LiveTrackedBlocks,
                         24,
                         {}};
    ExpectHandOverBothWays(thing);
}

TEST(AllocatorThreads, BitmapMadeOnOneThreadIsFreedOnAnother) {
    struct Case {
        const char* name;
        int32_t bitsPerPixel;
        int64_t kernelObjects;  // the image, and the palette of a palette bitmap
    };
    for (const Case& c : {Case{"Bgr24", 24, 1}, Case{"Palette8", 8, 2}}) {
        SCOPED_TRACE(c.name);
        BitmapDescriptor bitmap{};
        const HandOver thing{[&] {
                                 ASSERT_EQ(AllocateBitmap(&bitmap, PX_BITMAP_RECORD_SIZE, 1, 9, 5, c.bitsPerPixel,
                                                          OrderBgr, nullptr, ViewTopLeft, nullptr, 0),
                                           StatusSuccess);
                             },
                             [&] { EXPECT_EQ(FreeBitmap(&bitmap), StatusSuccess); },
                             &LiveStorageBlocks,
                             c.kernelObjects,
                             {}};
        ExpectHandOverBothWays(thing);
    }
}

TEST(AllocatorThreads, BlocksOutliveTheThreadThatMadeThem) {
    const int64_t tracked = LiveTrackedBlocks();
    const int64_t kernel = LiveStorageBlocks();
    void* block = nullptr;
    BitmapDescriptor bitmap{};
    int32_t made = 0;
    std::thread([&] {
        block = AllocTrackedBlock(64, 1);
        made = AllocateBitmap(&bitmap, PX_BITMAP_RECORD_SIZE, 1, 4, 4, 4, OrderBgr, nullptr, ViewTopLeft, nullptr, 0);
    }).join();
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(made, StatusSuccess);
    EXPECT_EQ(LiveTrackedBlocks(), tracked);
    EXPECT_EQ(LiveStorageBlocks(), kernel);
    std::memset(block, 0xA5, 64);
    FreeTracked(block);
    EXPECT_EQ(FreeBitmap(&bitmap), StatusSuccess);
    EXPECT_EQ(LiveTrackedBlocks(), tracked);
    EXPECT_EQ(LiveStorageBlocks(), kernel);
}

TEST(AllocatorThreads, FaultInjectionAndAllocationCountsArePerThread) {
    px::testing::FailAllocation(1);
    const uint64_t countHere = px::testing::AllocationCount();
    std::thread([] {
        void* block = AllocTracked(1, 8);
        EXPECT_NE(block, nullptr) << "the failure armed on another thread struck here";
        FreeTracked(block);
        EXPECT_EQ(px::testing::AllocationCount(), 1u);
        EXPECT_FALSE(px::testing::AllocationFailureHappened());
    }).join();
    EXPECT_EQ(px::testing::AllocationCount(), countHere);
    EXPECT_EQ(AllocTracked(1, 8), nullptr) << "the armed failure is this thread's next allocation";
    EXPECT_TRUE(px::testing::AllocationFailureHappened());
}

// Every thread allocates blocks and bitmaps, posts each to another thread
// and frees what the others posted to it, all at the same time.
TEST(AllocatorThreads, ManyThreadsFreeEachOthersBlocks) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    struct Parcel {
        uint8_t* block;
        uint32_t bytes;
        uint8_t fill;
        BitmapDescriptor bitmap;
        bool hasBitmap;
    };
    struct Inbox {
        std::mutex mutex;
        std::vector<Parcel> parcels;
    };
    struct Result {
        int64_t trackedAtEnd = -1;
        int64_t kernelAtEnd = -1;
        std::string reportAtEnd = "not run";
        int64_t mostLive = 0;
        int damaged = 0;
        int failedAllocations = 0;
    };
    std::vector<Inbox> inboxes(kThreads);
    std::vector<Result> results(kThreads);
    std::barrier allMade(kThreads);
    std::barrier allFreed(kThreads);

    auto deliver = [&](int self) {
        std::vector<Parcel> parcels;
        {
            std::lock_guard lock(inboxes[self].mutex);
            parcels.swap(inboxes[self].parcels);
        }
        for (Parcel& parcel : parcels) {
            for (uint32_t i = 0; i < parcel.bytes; ++i) {
                if (parcel.block[i] != parcel.fill) {
                    ++results[self].damaged;
                    break;
                }
            }
            FreeTracked(parcel.block);
            if (parcel.hasBitmap) FreeBitmap(&parcel.bitmap);
        }
    };
    auto work = [&](int self) {
        Result& result = results[self];
        for (int round = 0; round < kRounds; ++round) {
            Parcel parcel{};
            parcel.bytes = 1 + static_cast<uint32_t>((self * 131 + round * 17) % 300);
            parcel.fill = static_cast<uint8_t>(self * 16 + round);
            parcel.block = static_cast<uint8_t*>(AllocTrackedBlock(parcel.bytes, 1));
            if (parcel.block == nullptr) {
                ++result.failedAllocations;
                continue;
            }
            std::memset(parcel.block, parcel.fill, parcel.bytes);
            if (round % 8 == 0) {
                parcel.hasBitmap = AllocateBitmap(&parcel.bitmap, PX_BITMAP_RECORD_SIZE, 1, 3, 2, 8, OrderBgr, nullptr,
                                                  ViewTopLeft, nullptr, 0) == StatusSuccess;
                if (!parcel.hasBitmap) ++result.failedAllocations;
            }
            result.mostLive = std::max(result.mostLive, LiveTrackedBlocks());
            const int to = (self + 1 + round % (kThreads - 1)) % kThreads;  // never itself
            {
                std::lock_guard lock(inboxes[to].mutex);
                inboxes[to].parcels.push_back(parcel);
            }
            deliver(self);
        }
        allMade.arrive_and_wait();
        deliver(self);
        allFreed.arrive_and_wait();
        result.trackedAtEnd = LiveTrackedBlocks();
        result.kernelAtEnd = LiveStorageBlocks();
        result.reportAtEnd = DescribeLiveTrackedBlocks();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(results[t].failedAllocations, 0);
        EXPECT_EQ(results[t].damaged, 0) << "a block changed between its thread and the one that freed it";
        EXPECT_GE(results[t].mostLive, 1);
        EXPECT_EQ(results[t].trackedAtEnd, 0);
        EXPECT_EQ(results[t].kernelAtEnd, 0);
        EXPECT_EQ(results[t].reportAtEnd, "");
    }
}

// ---- Operations side by side -----------------------------------------------------------------

constexpr int32_t kCancelled = -4711;  // what the cancelling callback answers

struct Job {
    const char* name;
    int32_t bitsPerPixel;
    uint32_t order;
    std::function<int32_t(BitmapDescriptor*)> run;
    int32_t cancelAt;  // the callback call that answers kCancelled; 0 never
};

struct Outcome {
    int32_t status = 0;
    std::vector<int32_t> percents;
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;  // stored bytes, then the palette's bytes
    int64_t trackedLeft = -1;
    int64_t kernelLeft = -1;
};

const HueBand kBand = {32, 2000, 150, -50, 350, 20, 355, 10};  // across 0 degrees

const std::vector<Job>& Jobs() {
    static const std::vector<Job> jobs = {
        {"InvertBgr24WithRegion", 24, OrderBgr,
         [](BitmapDescriptor* b) {
             const PxRect rect{3, 2, 30, 20};
             const int32_t status = SetBitmapRegionRect(b, &rect);
             return status == StatusSuccess ? Px_InvertBitmap(b) : status;
         },
         0},
        {"ContrastGray8", 8, OrderGray, [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, 400); }, 0},
        {"ContrastBgr48", 48, OrderBgr, [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, -300); }, 0},
        {"HueBgr24", 24, OrderBgr, [](BitmapDescriptor* b) { return Px_ChangeBitmapHue(b, 100); }, 0},
        {"HuePalette8", 8, OrderBgr, [](BitmapDescriptor* b) { return Px_ChangeBitmapHue(b, -70); }, 0},
        {"HueSatIntRgb24Cancelled", 24, OrderRgb,
         [](BitmapDescriptor* b) { return Px_ChangeHueSatIntBitmap(b, 1500, 200, -100, &kBand, 1); }, 3},
        {"HueSatIntPalette4", 4, OrderBgr,
         [](BitmapDescriptor* b) { return Px_ChangeHueSatIntBitmap(b, -4000, 300, 80, &kBand, 1); }, 0},
        {"SaturationBgr64", 64, OrderBgr, [](BitmapDescriptor* b) { return Px_ChangeBitmapSaturation(b, 500); }, 0},
    };
    return jobs;
}

std::vector<uint8_t> ContentsOf(TestBitmap& bitmap) {
    std::vector<uint8_t> bytes = bitmap.StoredBytes();
    if (bitmap->palette != nullptr) {
        const auto* palette = reinterpret_cast<const uint8_t*>(bitmap->palette);
        bytes.insert(bytes.end(), palette, palette + bitmap->colorCount * sizeof(PxPaletteEntry));
    }
    return bytes;
}

// Makes the job's bitmap (41 x 37, every stored byte and palette entry
// different from its neighbours), runs the job under its own callback and
// keeps what came out; this thread's counts are checked around it.
Outcome RunJob(const Job& job) {
    Outcome outcome;
    const int64_t tracked = LiveTrackedBlocks();
    const int64_t kernel = LiveStorageBlocks();
    {
        PxPaletteEntry palette[256];
        for (int i = 0; i < 256; ++i) {
            palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 37), 0};
        }
        TestBitmap bitmap(41, 37, job.bitsPerPixel, job.order, ViewTopLeft, palette);
        std::vector<uint8_t> row(bitmap->bytesPerLine);
        for (int32_t y = 0; y < bitmap->height; ++y) {
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(y * 29 + i * 7 + (i * i) / 5);
            EXPECT_EQ(PutBitmapRow(bitmap.get(), row.data(), y, static_cast<uint32_t>(row.size())), StatusSuccess);
        }
        outcome.before = ContentsOf(bitmap);
        {
            CallbackRecorder recorder(job.cancelAt, kCancelled);
            outcome.status = job.run(bitmap.get());
            outcome.percents = recorder.percents();
        }
        outcome.after = ContentsOf(bitmap);
    }
    outcome.trackedLeft = LiveTrackedBlocks() - tracked;
    outcome.kernelLeft = LiveStorageBlocks() - kernel;
    return outcome;
}

TEST(OperationThreads, EightAtOnceGiveWhatEachGivesAlone) {
    const std::vector<Job>& jobs = Jobs();
    std::vector<Outcome> alone;
    for (const Job& job : jobs) alone.push_back(RunJob(job));

    std::vector<Outcome> together(jobs.size());
    {
        std::latch start(static_cast<std::ptrdiff_t>(jobs.size()));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < jobs.size(); ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                together[i] = RunJob(jobs[i]);
            });
        }
        for (std::thread& thread : threads) thread.join();
    }

    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job& job = jobs[i];
        SCOPED_TRACE(job.name);
        EXPECT_EQ(together[i].status, job.cancelAt != 0 ? kCancelled : StatusSuccess);
        EXPECT_EQ(alone[i].status, together[i].status);
        EXPECT_EQ(together[i].percents, alone[i].percents) << "the callback heard another thread's progress";
        EXPECT_TRUE(together[i].after == alone[i].after) << "different bytes when run beside other threads";
        EXPECT_TRUE(together[i].after != together[i].before) << "the operation changed nothing";
        EXPECT_EQ(together[i].trackedLeft, 0);
        EXPECT_EQ(together[i].kernelLeft, 0);
        if (job.cancelAt != 0) {
            EXPECT_EQ(together[i].percents.size(), static_cast<size_t>(job.cancelAt)) << "went on after the cancel";
        }
    }
    // The hue palette path reports 0 before and 100 after; the 24-bit hue
    // row loop reports nothing; the progress of the contrast tables runs 0
    // to 100.
    EXPECT_EQ(together[4].percents, (std::vector<int32_t>{0, 100}));
    EXPECT_TRUE(together[3].percents.empty());
    for (size_t i : {1u, 2u}) {
        ASSERT_FALSE(together[i].percents.empty()) << jobs[i].name;
        EXPECT_EQ(together[i].percents.front(), 0) << jobs[i].name;
        EXPECT_EQ(together[i].percents.back(), 100) << jobs[i].name;
    }
}

}  // namespace
}  // namespace px::test
