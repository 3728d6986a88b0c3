// The shapes every pixel-walking operation takes, over the row access and
// palette services: tracked-memory and row-access ownership, the palette
// transform and the row loop that an operation hands a row kernel to.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/Platform.h"
#include "platform/Threads.h"

namespace px {

// ---- Tracked memory ---------------------------------------------------------

// Owns one block of the tracked allocator; frees it on every way out. The
// block is recorded with the position of the code that asked for it.
template <class T>
class TrackedArray {
  public:
    TrackedArray() = default;
    explicit TrackedArray(uint32_t count, SourceLocation where = SourceLocation::current())
        : data_(static_cast<T*>(AllocTracked(count, sizeof(T), where))) {}
    // Takes over a block allocated elsewhere (a row buffer, a lookup table).
    static TrackedArray Adopt(T* block) {
        TrackedArray array;
        array.data_ = block;
        return array;
    }
    TrackedArray(TrackedArray&& other) noexcept { *this = std::move(other); }
    TrackedArray& operator=(TrackedArray&& other) noexcept {
        std::swap(data_, other.data_);
        return *this;
    }
    TrackedArray(const TrackedArray&) = delete;
    TrackedArray& operator=(const TrackedArray&) = delete;
    ~TrackedArray() {
        if (data_ != nullptr) FreeTracked(data_);
    }

    T* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }
    T& operator[](size_t index) const { return data_[index]; }

  private:
    T* data_ = nullptr;
};

// Owns an open row access; closes it on every way out.
class RowAccessHandle {
  public:
    RowAccessHandle() = default;
    RowAccessHandle(const RowAccessHandle&) = delete;
    RowAccessHandle& operator=(const RowAccessHandle&) = delete;
    ~RowAccessHandle() {
        if (handle_ != nullptr) CloseRowAccess(handle_);
    }
    int32_t Open(BitmapDescriptor* bitmap, int32_t mode) { return OpenRowAccess(bitmap, &handle_, mode); }
    int32_t Copy(RowAccess* source) { return CopyRowAccess(source, &handle_); }
    RowAccess* get() const { return handle_; }

  private:
    RowAccess* handle_ = nullptr;
};

// ---- Palette path ------------------------------------------------------------

// Progress a palette path reports: `first` once the palette is read, `last`
// once it is written back; a negative value reports nothing.
struct PaletteProgress {
    int32_t first = -1;
    int32_t last = -1;
};

// Reads colorCount entries, lets `transform(PxPaletteEntry&)` change blue,
// green and red of each, and writes them back. A short read or failed write
// gives failureStatus; nothing is written when the read is short or the
// callback stops the operation at `progress.first`.
template <class Transform>
int32_t TransformPalette(BitmapDescriptor* bitmap, Transform&& transform, int32_t failureStatus = StatusFailure,
                         PaletteProgress progress = {}, SourceLocation where = SourceLocation::current()) {
    const uint32_t count = bitmap->colorCount;
    TrackedArray<PxPaletteEntry> entries(count, where);
    if (!entries) return StatusNoMemory;
    if (GetBitmapColors(bitmap, 0, static_cast<int32_t>(count), entries.get()) != static_cast<int32_t>(count)) {
        return failureStatus;
    }
    if (progress.first >= 0) {
        if (const int32_t status = ReportProgress(progress.first); status != StatusSuccess) return status;
    }
    for (uint32_t i = 0; i < count; ++i) transform(entries[i]);
    if (PutBitmapColors(bitmap, 0, static_cast<int32_t>(count), entries.get()) == 0) return failureStatus;
    return progress.last >= 0 ? ReportProgress(progress.last) : StatusSuccess;
}

// ---- Row loop ------------------------------------------------------------------

// What a row kernel sees of one row: normalized samples (8- or 16-bit, blue,
// green, red order for color), the columns to process and, when asked for,
// the runs of the row's pixels inside the region.
struct RowSpan {
    void* samples;            // the row buffer, or the bitmap's own row
    int32_t bitsPerSample;    // 8 or 16
    int32_t samplesPerPixel;  // 1, 3 or 4
    int32_t row;              // display row
    int32_t left;             // first column to process
    int32_t right;            // column after the last
    const int32_t* runs;      // null unless the loop hands out runs
    int32_t runCount;         // entries of `runs` (twice the runs)
    void* scratch = nullptr;  // this thread's RowLoopOptions::scratchBytes, zeroed before the first row

    template <class Sample>
    Sample* As() const {
        return static_cast<Sample*>(samples);
    }
};

// Calls visit(first, end) for each stretch of columns to process: the runs
// clipped to [left, right) when the span has runs, else [left, right) itself.
template <class Visit>
void ForEachColumnRange(const RowSpan& span, Visit&& visit) {
    if (span.runs == nullptr) {
        if (span.left < span.right) visit(span.left, span.right);
        return;
    }
    for (int32_t i = 0; i + 1 < span.runCount; i += 2) {
        const int32_t first = std::max(span.runs[i], span.left);
        const int32_t end = std::min(span.runs[i + 1], span.right);
        if (first < end) visit(first, end);
    }
}

struct RowLoopOptions {
    enum class Begin { Auto, Plain, Region };  // Auto: the region form when the bitmap has a region
    enum class Rect { Access, RegionBounds };  // rectangle from the row access or from the region

    int32_t mode = RowAccessReadWrite;
    Begin begin = Begin::Auto;
    Rect rect = Rect::Access;
    bool progress = false;  // report progress over [firstPercent, lastPercent]
    int32_t firstPercent = 0;
    int32_t lastPercent = 100;
    bool withRuns = false;  // hand the kernel the region's runs of each row
    bool write = true;      // write each row back after the kernel
    bool notify = true;     // NotifyBitmapChanged after a successful loop that wrote
    // The kernel changes only the columns of ForEachColumnRange. A writing
    // loop that the region limits then hands it the bitmap's own rows with
    // their runs; without this, such a loop copies its rows.
    bool keepsToRuns = false;
    // Rows may be split over this thread's worker threads (SetThreadCount):
    // the kernel changes nothing but its row and its scratch. False keeps
    // every row on the calling thread, in order.
    bool parallel = true;
    // Zeroed bytes each thread of the loop has for its kernel (RowSpan::scratch).
    uint32_t scratchBytes = 0;
    // When set, a failed open, begin or row read answers this instead of the
    // row access's status (writes and allocations keep theirs).
    std::optional<int32_t> accessFailureStatus;
};

// Facts about the open row access that a setup step can check.
struct RowFormat {
    int32_t bitsPerSample;
    int32_t samplesPerPixel;
    uint32_t rowBytes;
};

// ---- Row loop machinery -------------------------------------------------------------

int32_t BeginRowLoopAccess(BitmapDescriptor* bitmap, RowAccess* access, const RowLoopOptions& options);

// How a loop runs, decided once after the open.
struct RowLoopPlan {
    bool direct;           // kernels work on the bitmap's own rows (RowAccessIsDirect)
    bool runs;             // rows come with their runs: withRuns, or direct rows the region limits
    bool parallel;         // rows are split over the worker threads
    int32_t minChunkRows;  // fewest rows a worker takes at once
};
RowLoopPlan PlanRowLoop(const BitmapDescriptor* bitmap, RowAccess* access, const RowLoopOptions& options);

// The scratch blocks of a loop's threads, kept by the calling thread so that
// they can be gathered once every row is done.
class RowLoopScratch {
  public:
    explicit RowLoopScratch(uint32_t bytes) : bytes_(bytes) {}
    RowLoopScratch(const RowLoopScratch&) = delete;
    RowLoopScratch& operator=(const RowLoopScratch&) = delete;
    ~RowLoopScratch();
    // A zeroed block for one more thread (null without scratch); false when
    // out of memory.
    bool Add(void** block, SourceLocation where);
    int32_t size() const { return count_; }
    const void* operator[](int32_t index) const { return blocks_[index]; }

  private:
    uint32_t bytes_;
    int32_t count_ = 0;
    void* blocks_[kMaxThreadCount];
};

// What one thread of a loop works with: the row access it reads and writes
// through (the loop's own, or on the worker threads a copy of it: the access
// keeps per-row buffers and caches), its row buffer, run buffer and scratch.
// All but the scratch live in `memory`; a copy there owns nothing and is
// not closed.
struct RowLoopWorker {
    detail::WorkerBlock memory;
    RowAccess* access = nullptr;
    uint8_t* row = nullptr;
    int32_t* runs = nullptr;  // null unless the plan hands out runs
    void* scratch = nullptr;  // owned by the loop's RowLoopScratch
};

// Makes a worker on the calling thread, over `access` itself (copyIndex -1)
// or over a copy of the begun access in the memory this thread keeps for its
// loops' thread copyIndex (0 for the first worker made, and so on).
int32_t PrepareRowLoopWorker(RowLoopWorker& worker, RowAccess* access, int32_t copyIndex, const RowLoopPlan& plan,
                             RowLoopScratch& scratch, SourceLocation where);

template <class Result>
int32_t AsStatus(Result&& result) {
    return static_cast<int32_t>(result);
}

// Rows first to end - 1 on one worker: read (or take the bitmap's own row),
// kernel, write (or finish the row in place).
template <class Kernel>
int32_t RunLoopRows(RowLoopWorker& worker, const RowLoopPlan& plan, const RowLoopOptions& options,
                    const RowFormat& format, const PxRect& rect, int32_t first, int32_t end, Kernel& kernel) {
    RowSpan span{worker.row, format.bitsPerSample, format.samplesPerPixel, 0, rect.left, rect.right, nullptr, 0};
    span.scratch = worker.scratch;
    int32_t* runs = plan.runs ? worker.runs : nullptr;
    for (int32_t y = first; y < end; ++y) {
        span.row = y;
        int32_t* runCount = plan.runs ? &span.runCount : nullptr;
        const int32_t read = plan.direct ? ReadDirectRow(worker.access, y, &span.samples, runs, runCount)
                                         : ReadRow(worker.access, worker.row, y, runs, runCount);
        if (read != StatusSuccess) return options.accessFailureStatus.value_or(read);
        span.runs = runs;
        if constexpr (std::is_void_v<decltype(kernel(span))>) {
            kernel(span);
        } else {
            if (const int32_t status = AsStatus(kernel(span)); status != StatusSuccess) return status;
        }
        if (options.write) {
            const int32_t written = plan.direct ? WriteDirectRow(worker.access, y)
                                                : WriteRow(worker.access, worker.row, y, span.runs, span.runCount);
            if (written != StatusSuccess) return written;
        }
    }
    return StatusSuccess;
}

// ---- The row loop ----------------------------------------------------------------------

// The row loop: open, set up, allocate the row (and run) buffer, begin, then
// for each row of the rectangle read, run `kernel(RowSpan&)`, write; close,
// free, and tell the bitmap services that the bitmap changed. `setup(const
// RowFormat&)` runs right after the open and may refuse with a status. A
// kernel returns void, or a status that ends the loop when it is not 1.
//
// Where the stored rows already hold the normalized samples, the kernel gets
// the bitmap's own rows instead of copies (see keepsToRuns for writes the
// region limits); a loop that does not write must then leave its rows alone.
//
// With more than one thread (SetThreadCount) and options.parallel, the rows
// are cut into chunks for the calling thread and its workers: each thread
// has its own row access copy, buffers and scratch, made on the calling
// thread before any row; the calling thread alone reports progress, after
// each chunk, and hears cancellation. With one thread the rows run in order
// on the calling thread, each row reporting its progress. A failing row or
// kernel status stops the rows of its thread and the handing out of chunks:
// the status is the first failing row's, as with one thread, but rows of
// chunks already running after it may have been done.
//
// Once every row is done, gather(const void* scratch) runs on the calling
// thread for each thread's scratch, in the order they were made.
template <class Setup, class Kernel, class Gather>
int32_t RunRowLoopAndGather(BitmapDescriptor* bitmap, const RowLoopOptions& options, Setup&& setup, Kernel&& kernel,
                            Gather&& gather, SourceLocation where = SourceLocation::current()) {
    RowAccessHandle access;
    int32_t status = access.Open(bitmap, options.mode);
    if (status != StatusSuccess) return options.accessFailureStatus.value_or(status);
    const RowFormat format{GetRowAccessBits(access.get()), GetRowAccessSamples(access.get()),
                           GetRowAccessRowBytes(access.get())};
    status = setup(format);
    if (status != StatusSuccess) return status;

    const RowLoopPlan plan = PlanRowLoop(bitmap, access.get(), options);
    RowLoopScratch scratch(options.scratchBytes);
    PxRect rect{};
    const auto beginRows = [&] {
        if (const int32_t begun = BeginRowLoopAccess(bitmap, access.get(), options); begun != StatusSuccess) {
            return options.accessFailureStatus.value_or(begun);
        }
        return options.rect == RowLoopOptions::Rect::Access ? GetRowAccessRect(access.get(), &rect)
                                                            : GetRegionBounds(bitmap, 0, &rect);
    };
    if (!plan.parallel) {
        RowLoopWorker worker;
        status = PrepareRowLoopWorker(worker, access.get(), -1, plan, scratch, where);
        if (status != StatusSuccess) return status;
        status = beginRows();
        if (status != StatusSuccess) return status;
        status = RunLoopRows(worker, plan, options, format, rect, rect.top, rect.bottom, kernel);
    } else {
        // Begun first: the copies start from the begun access.
        status = beginRows();
        if (status != StatusSuccess) return status;
        ParallelOptions chunks;
        chunks.minChunkItems = plan.minChunkRows;
        chunks.progress = options.progress;
        chunks.firstPercent = options.firstPercent;
        chunks.lastPercent = options.lastPercent;
        status = RunInParallel<RowLoopWorker>(
            std::max(rect.bottom - rect.top, 0), chunks,
            [&, next = 0](RowLoopWorker& worker) mutable {
                return PrepareRowLoopWorker(worker, access.get(), next++, plan, scratch, where);
            },
            [&](RowLoopWorker& worker, int32_t first, int32_t end) {
                return RunLoopRows(worker, plan, options, format, rect, rect.top + first, rect.top + end, kernel);
            },
            where);
    }
    if (status != StatusSuccess) return status;
    for (int32_t i = 0; i < scratch.size(); ++i) gather(scratch[i]);
    if (options.write && options.notify) NotifyBitmapChanged(bitmap);
    return StatusSuccess;
}

template <class Setup, class Kernel>
int32_t RunRowLoop(BitmapDescriptor* bitmap, const RowLoopOptions& options, Setup&& setup, Kernel&& kernel,
                   SourceLocation where = SourceLocation::current()) {
    return RunRowLoopAndGather(
        bitmap, options, std::forward<Setup>(setup), std::forward<Kernel>(kernel), [](const void*) {}, where);
}

template <class Kernel>
int32_t RunRowLoop(BitmapDescriptor* bitmap, const RowLoopOptions& options, Kernel&& kernel,
                   SourceLocation where = SourceLocation::current()) {
    return RunRowLoop(
        bitmap, options, [](const RowFormat&) { return static_cast<int32_t>(StatusSuccess); },
        std::forward<Kernel>(kernel), where);
}

}  // namespace px
