// Lookup-table row kernels: the plain loops and the SIMD forms of every
// instruction set this processor runs, against the lookup itself, on every
// byte value in every lane, every length up to 300 (each tail), unaligned
// starts, in place and out of place, three and four samples a pixel, and
// every 16-bit value; the per-thread switch to the plain loops; and the
// suite-wide switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/FastPaths.h"
#include "platform/SimdKernels.h"
#include "tests/FastPathTestSupport.h"
#include "tests/harness/Harness.h"

namespace px::test {
namespace {

// Puts this thread's kernel choice back as it was.
class KeepSimdChoice {
  public:
    // Only the on/off flag is read and saved. A forced target is not saved, so a test nested
    // inside another forced choice would not get that choice back.
    KeepSimdChoice() : enabled_(px::FastPathsEnabled()) {}
    ~KeepSimdChoice() {
        // The target goes back to -1, which leaves the choice unforced, whatever was forced
        // before. Being in the destructor, both resets also run when an ASSERT or GTEST_SKIP
        // returns early from the test.
        px::testing::ForceSimdTarget(-1);
        px::testing::SetFastPathsEnabled(enabled_);
    }

  private:
    bool enabled_;
};

// One set of kernels under test; the name goes into the failure trace, so a mismatch tells which
// instruction set produced it.
struct KernelSet {
    std::string name;
    TableKernels kernels;
};

// The plain loops and the kernels of each instruction set built in and run here.
std::vector<KernelSet> EveryKernelSet() {
    // Undoes the switching below on return. The sets stay usable afterwards because they hold the
    // function pointers already chosen, not the choice itself.
    KeepSimdChoice keep;
    // The plain loops come first and need no instruction set, so the tests over this list still
    // have something to run when there are no target names.
    std::vector<KernelSet> sets = {{"plain", {&MapBytesPlain, &MapBytesThreeTablesPlain, &MapWordsPlain}}};
    // Has to come before the loop: a forced target has no effect while SIMD is off, and each named
    // entry would then hold the plain loops and prove nothing about SIMD.
    px::testing::SetFastPathsEnabled(true);
    const std::vector<std::string> names = px::testing::SimdTargetNames();
    for (size_t i = 0; i < names.size(); ++i) {
        // A target is forced by its index in the list of names, so names[i] and the kernels chosen
        // next belong together.
        px::testing::ForceSimdTarget(static_cast<int32_t>(i));
        sets.push_back({names[i], ChooseTableKernels()});
    }
    return sets;
}

// The generator's sequence is fixed by the seed, so a failure repeats with the same bytes on the
// next run. Each draw keeps its low eight bits.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// A 256-entry table, one entry for each byte value, so a kernel can index it with any input byte
// without a range check.
struct ByteTable {
    const char* name;
    std::vector<uint8_t> entries;
};

std::vector<ByteTable> ByteTables() {
    std::vector<ByteTable> tables;
    // Tables with simple patterns tell more than random ones when they fail: identity shows a
    // value that moved, constant shows a byte left unmapped, and the flipped top bit shows the
    // lower and upper halves of the table confused.
    std::vector<uint8_t> identity(256), inverse(256), constant(256, 77), topBitFlip(256), steps(256);
    for (int i = 0; i < 256; ++i) {
        identity[i] = static_cast<uint8_t>(i);
        inverse[i] = static_cast<uint8_t>(255 - i);
        topBitFlip[i] = static_cast<uint8_t>(i ^ 0x80);
        // One value a row of 16, every row a different one: a wrong row
        // (or group of rows) shows at once.
        steps[i] = static_cast<uint8_t>(200 - 13 * (i / 16));
    }
    tables.push_back({"identity", identity});
    tables.push_back({"inverse", inverse});
    tables.push_back({"constant", constant});
    tables.push_back({"top bit flipped", topBitFlip});
    tables.push_back({"a step a row", steps});
    tables.push_back({"random 1", RandomBytes(256, 1)});
    tables.push_back({"random 2", RandomBytes(256, 2)});
    return tables;
}

// More than a 64-byte vector, so a whole vector stored just past the end of a row still lands
// inside the buffer, where the check can see it.
constexpr size_t kGuard = 80;  // bytes checked on each side of a row
constexpr uint8_t kGuardByte = 0xA5;

// A row of `bytes` bytes, `start` bytes into a buffer with kGuard guard bytes
// before and after it: a kernel writing outside the row shows in them.
class GuardedRow {
  public:
    // The offset is added to the front guard, so the row moves by `start` bytes while at least
    // kGuard bytes remain on both sides. The row itself also begins as guard bytes until the test
    // or kernel fills it.
    GuardedRow(size_t bytes, size_t start)
        : buffer_(bytes + 2 * kGuard + start, kGuardByte), begin_(kGuard + start), bytes_(bytes) {}
    // Points into the buffer even for a row of no bytes, since the guards are still there; a count
    // of zero is therefore tested with a real pointer.
    uint8_t* data() { return buffer_.data() + begin_; }
    // A failed ASSERT returns only from this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    void ExpectGuardsKept() const {
        for (size_t i = 0; i < buffer_.size(); ++i) {
            if (i >= begin_ && i < begin_ + bytes_) continue;
            ASSERT_EQ(buffer_[i], kGuardByte) << (i < begin_ ? "before" : "after") << " the row, at " << i;
        }
    }

  private:
    std::vector<uint8_t> buffer_;
    size_t begin_;
    size_t bytes_;
};

// The tables stand in the order of the samples in a pixel: blue maps byte 0, green byte 1 and red
// byte 2.
struct ThreeTables {
    std::vector<uint8_t> blue;
    std::vector<uint8_t> green;
    std::vector<uint8_t> red;
};

// Three neighbouring seeds give three different tables, so a kernel that swaps two channels'
// tables gives wrong bytes. A caller's own random input should use a seed outside seed to seed +
// 2.
ThreeTables RandomThreeTables(uint32_t seed) {
    return {RandomBytes(256, seed), RandomBytes(256, seed + 1), RandomBytes(256, seed + 2)};
}

void MapThroughThreeTables(const KernelSet& set, const ThreeTables& tables, const uint8_t* in, uint8_t* out,
                           size_t pixels, size_t samples) {
    set.kernels.mapBytesThreeTables(tables.blue.data(), tables.green.data(), tables.red.data(), in, out, pixels,
                                    static_cast<int32_t>(samples));
}

// Each pixel of `to` is the same pixel of `from` through the tables, with
// the fourth sample (of four) kept.
void ExpectPixelsMapped(const ThreeTables& tables, const uint8_t* from, const uint8_t* to, size_t pixels,
                        size_t samples) {
    // `from` must be the untouched input. After an in-place run the row holds mapped bytes, so the
    // caller passes the separate source here and not the row.
    for (size_t p = 0; p < pixels; ++p) {
        const uint8_t* source = from + samples * p;
        const uint8_t* mapped = to + samples * p;
        ASSERT_EQ(mapped[0], tables.blue[source[0]]) << "blue of pixel " << p;
        ASSERT_EQ(mapped[1], tables.green[source[1]]) << "green of pixel " << p;
        ASSERT_EQ(mapped[2], tables.red[source[2]]) << "red of pixel " << p;
        if (samples == 4) {
            ASSERT_EQ(mapped[3], source[3]) << "fourth sample of pixel " << p;
        }
    }
}

// ---- One table over every byte ----------------------------------------------------

TEST(MapBytesKernel, EveryValueInEveryLane) {
    // in[p] = p + p / 256: across the 64 blocks of 256 bytes, value v sits at
    // every position modulo 64, so every value meets every lane of a vector.
    std::vector<uint8_t> in(64 * 256);
    // Value 5 shows the drift: block 0 has it at position 5, block 1 at 4 and block 6 at 255, one
    // lane earlier each time. After 64 blocks it has met each of the 64 lanes.
    for (size_t p = 0; p < in.size(); ++p) in[p] = static_cast<uint8_t>(p + p / 256);
    for (const KernelSet& set : EveryKernelSet()) {
        for (const ByteTable& table : ByteTables()) {
            SCOPED_TRACE(set.name + ", " + table.name);
            std::vector<uint8_t> out(in.size());
            set.kernels.mapBytes(table.entries.data(), in.data(), out.data(), in.size());
            for (size_t p = 0; p < in.size(); ++p) {
                ASSERT_EQ(out[p], table.entries[in[p]]) << "at " << p << ", value " << int(in[p]);
            }
        }
    }
}

TEST(MapBytesKernel, EveryLengthAndStartInAndOutOfPlace) {
    // The four extra bytes cover the starts: the furthest read is start 3 plus 300 bytes, which
    // ends at 303 of 304.
    const std::vector<uint8_t> source = RandomBytes(300 + 4, 7);
    for (const KernelSet& set : EveryKernelSet()) {
        // Picks the inverse and the stepped table by their position in ByteTables, so reordering
        // that list changes what runs here. Two tables keep the many combinations of start and
        // length affordable.
        for (const ByteTable& table : {ByteTables()[1], ByteTables()[4]}) {
            for (const bool inPlace : {false, true}) {
                for (size_t start = 0; start < 4; ++start) {
                    // Begins at zero, where the kernel must write nothing: with an empty row, any
                    // byte written changes a guard.
                    for (size_t count = 0; count <= 300; ++count) {
                        SCOPED_TRACE(set.name + ", " + table.name + (inPlace ? ", in place" : ", out of place") +
                                     ", start " + std::to_string(start) + ", count " + std::to_string(count));
                        const uint8_t* in = source.data() + start;
                        GuardedRow row(count, start);
                        uint8_t* out = row.data();
                        // The input is copied into the row, and `in` keeps pointing at the source.
                        // The expected values below are thus looked up from bytes the kernel has
                        // not overwritten.
                        if (inPlace) std::memcpy(out, in, count);
                        set.kernels.mapBytes(table.entries.data(), inPlace ? out : in, out, count);
                        for (size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], table.entries[in[i]]) << "at " << i;
                        ASSERT_NO_FATAL_FAILURE(row.ExpectGuardsKept());
                    }
                }
            }
        }
    }
}

// ---- Three tables over interleaved pixels -------------------------------------------

TEST(MapBytesThreeTablesKernel, EveryLengthStartAndLayout) {
    const ThreeTables tables = RandomThreeTables(11);
    // Seed 14 follows the table seeds 11 to 13, so the input is not a copy of one of the tables.
    // The longest read is start 2 plus 4 * 300 bytes, which ends at 1202 of 1203.
    const std::vector<uint8_t> source = RandomBytes(4 * 300 + 3, 14);
    for (const KernelSet& set : EveryKernelSet()) {
        for (const size_t samples : {3, 4}) {
            for (const bool inPlace : {false, true}) {
                for (size_t start = 0; start < 3; ++start) {
                    for (size_t pixels = 0; pixels <= 300; ++pixels) {
                        SCOPED_TRACE(set.name + ", " + std::to_string(samples) + " samples" +
                                     (inPlace ? ", in place" : ", out of place") + ", start " + std::to_string(start) +
                                     ", pixels " + std::to_string(pixels));
                        // The kernel counts in pixels but the guards count in bytes. With three
                        // samples a row can end at any remainder of a vector, so a write of a
                        // whole fourth sample past the last pixel would reach the guard.
                        const size_t bytes = samples * pixels;
                        const uint8_t* in = source.data() + start;
                        GuardedRow row(bytes, start);
                        uint8_t* out = row.data();
                        if (inPlace) std::memcpy(out, in, bytes);
                        MapThroughThreeTables(set, tables, inPlace ? out : in, out, pixels, samples);
                        ASSERT_NO_FATAL_FAILURE(ExpectPixelsMapped(tables, in, out, pixels, samples));
                        ASSERT_NO_FATAL_FAILURE(row.ExpectGuardsKept());
                    }
                }
            }
        }
    }
}

TEST(MapBytesThreeTablesKernel, EveryValueOnEachChannel) {
    // Pixel p holds p + p / 256 on each channel, so each channel meets every
    // value in every lane; the fourth sample holds a value of its own.
    const ThreeTables tables = RandomThreeTables(21);
    const size_t pixels = 64 * 256;
    for (const KernelSet& set : EveryKernelSet()) {
        for (const size_t samples : {3, 4}) {
            SCOPED_TRACE(set.name + ", " + std::to_string(samples) + " samples");
            std::vector<uint8_t> in(samples * pixels);
            for (size_t p = 0; p < pixels; ++p) {
                // The 85 a channel sets the samples of one pixel apart: pixel 0 holds 0, 85, 170
                // and, with four samples, 255. A sample taken from the wrong channel is then a
                // different value.
                for (size_t c = 0; c < samples; ++c) in[samples * p + c] = static_cast<uint8_t>(p + p / 256 + 85 * c);
            }
            std::vector<uint8_t> out(in.size());
            MapThroughThreeTables(set, tables, in.data(), out.data(), pixels, samples);
            ASSERT_NO_FATAL_FAILURE(ExpectPixelsMapped(tables, in.data(), out.data(), pixels, samples));
        }
    }
}

// ---- A 16-bit table -------------------------------------------------------------------

TEST(MapWordsKernel, EveryWordValue) {
    std::mt19937 random(31);
    std::vector<uint16_t> table(65536), in(65536);
    for (uint16_t& entry : table) entry = static_cast<uint16_t>(random());
    // An odd factor has no divisor in common with 65536, so the products repeat no value in 16
    // bits. They also jump about: 0, 40503, then 81006 - 65536 = 15470, so neighbouring words look
    // up distant parts of the table.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint16_t>(i * 40503u);  // odd: every value once
    for (const KernelSet& set : EveryKernelSet()) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(set.name + (inPlace ? ", in place" : ", out of place"));
            // In place, the kernel works on a copy, because `in` is needed again for each later
            // set and for the expected values below.
            std::vector<uint16_t> out = inPlace ? in : std::vector<uint16_t>(in.size());
            set.kernels.mapWords(table.data(), inPlace ? out.data() : in.data(), out.data(), in.size());
            for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], table[in[i]]) << "value " << in[i];
        }
    }
}

TEST(MapWordsKernel, EveryLengthAndStart) {
    std::mt19937 random(32);
    // The table needs 65536 entries since a random word can index any of them. The source has
    // eight spare words, enough for the largest start of 2 plus 300.
    std::vector<uint16_t> table(65536), source(300 + 8);
    for (uint16_t& entry : table) entry = static_cast<uint16_t>(random());
    for (uint16_t& word : source) word = static_cast<uint16_t>(random());
    for (const KernelSet& set : EveryKernelSet()) {
        for (size_t start = 0; start < 3; ++start) {
            for (size_t count = 0; count <= 300; ++count) {
                SCOPED_TRACE(set.name + ", start " + std::to_string(start) + ", count " + std::to_string(count));
                // Words before the start and eight words after the row hold 0xBEEF and must still
                // hold it afterwards. With start 0 there is nothing in front to check.
                std::vector<uint16_t> out(count + start + 8, 0xBEEF);
                // The start counts words, so the addresses move by two bytes at a time: still
                // aligned for a 16-bit value, but not for a vector.
                set.kernels.mapWords(table.data(), source.data() + start, out.data() + start, count);
                for (size_t i = 0; i < start; ++i) ASSERT_EQ(out[i], 0xBEEF);
                for (size_t i = 0; i < count; ++i) ASSERT_EQ(out[start + i], table[source[start + i]]);
                for (size_t i = start + count; i < out.size(); ++i) ASSERT_EQ(out[i], 0xBEEF);
            }
        }
    }
}

// ---- The choice of kernels --------------------------------------------------------------

TEST(SimdChoice, OffGivesThePlainLoops) {
    KeepSimdChoice keep;
    px::testing::SetFastPathsEnabled(false);
    EXPECT_FALSE(px::FastPathsEnabled());
    const TableKernels kernels = ChooseTableKernels();
    EXPECT_EQ(kernels.mapBytes, &MapBytesPlain);
    EXPECT_EQ(kernels.mapBytesThreeTables, &MapBytesThreeTablesPlain);
    EXPECT_EQ(kernels.mapWords, &MapWordsPlain);
    // Forcing a target must not switch SIMD on by itself; the off flag is the stronger of the two.
    px::testing::ForceSimdTarget(0);
    EXPECT_EQ(ChooseTableKernels().mapBytes, &MapBytesPlain) << "a forced instruction set waits for SIMD to be on";
}

TEST(SimdChoice, OnGivesTheBestInstructionSet) {
    KeepSimdChoice keep;
    px::testing::SetFastPathsEnabled(true);
    const std::vector<std::string> names = px::testing::SimdTargetNames();
    // With no names there is no index 0 to force, so the check below would have nothing to compare
    // with.
    if (names.empty()) GTEST_SKIP() << "built without SIMD kernels";
    px::testing::ForceSimdTarget(0);
    const TableKernels best = ChooseTableKernels();
    // Back to no forcing before the second choice. The two choices agree only if the list of names
    // puts the preferred instruction set first, so its order matters.
    px::testing::ForceSimdTarget(-1);
    const TableKernels chosen = ChooseTableKernels();
    EXPECT_EQ(chosen.mapBytes, best.mapBytes);
    EXPECT_EQ(chosen.mapBytesThreeTables, best.mapBytesThreeTables);
}

TEST(SimdChoice, AvxTwoHasItsOwnByteKernels) {
    KeepSimdChoice keep;
    px::testing::SetFastPathsEnabled(true);
    const std::vector<std::string> names = px::testing::SimdTargetNames();
    const auto avx2 = std::find(names.begin(), names.end(), "AVX2");
    if (avx2 == names.end()) GTEST_SKIP() << "this processor or build has no AVX2 kernels";
    // The distance from the start of the list is the index that ForceSimdTarget takes.
    px::testing::ForceSimdTarget(static_cast<int32_t>(avx2 - names.begin()));
    const TableKernels kernels = ChooseTableKernels();
    // Without this check, a target that quietly fell back to the plain loops would pass the byte
    // tests above, since those compare results and not which function ran.
    EXPECT_NE(kernels.mapBytes, &MapBytesPlain);
    EXPECT_NE(kernels.mapBytesThreeTables, &MapBytesThreeTablesPlain);
}

// Reads the flag as this thread has it, so it also depends on the tests before it: one that
// changed the flag without a KeepSimdChoice would make this fail.
TEST(SimdChoice, TheSuiteSwitchTurnsItOff) { EXPECT_EQ(px::FastPathsEnabled(), !PlainPathsRequested()); }

TEST(SimdChoice, IsPerThread) {
    KeepSimdChoice keep;
    // Turned off here first, so that a flag shared between threads would show up as off in the new
    // thread.
    px::testing::SetFastPathsEnabled(false);
    // Both start at values the test rejects, so a pass can come only from what the other thread
    // wrote.
    bool otherEnabled = false;
    MapBytesKernel otherKernel = nullptr;
    std::thread other([&] {
        otherEnabled = px::FastPathsEnabled();
        otherKernel = ChooseTableKernels().mapBytes;
    });
    // The thread writes to these locals by reference; joining before they are read makes the
    // writes visible and keeps the locals alive for as long as the thread runs.
    other.join();
    EXPECT_TRUE(otherEnabled) << "a new thread starts with SIMD on";
    EXPECT_FALSE(px::FastPathsEnabled());
    // The other thread chose with SIMD on, so this one has to be on as well before their kernels
    // can be compared.
    px::testing::SetFastPathsEnabled(true);
    EXPECT_EQ(otherKernel, ChooseTableKernels().mapBytes);
}

// ---- The table operations on the kernels ------------------------------------------------

// A table of 200 entries, some past the byte: 0 to 44 clamp to 255, 45 to
// 199 fall as 300 - v, and values from 200 up are left alone.
std::vector<uint32_t> FallingTable() {
    std::vector<uint32_t> table(200);
    for (uint32_t v = 0; v < table.size(); ++v) table[v] = 300 - v;
    return table;
}

// The expected result worked out without a table: 10 gives 290 and clamps to 255, 60 gives 240,
// and 220 has no entry and stays 220. The byte widens to int in the subtraction, so 300 - v does
// not wrap.
uint8_t ThroughFallingTable(uint8_t v) { return v >= 200 ? v : static_cast<uint8_t>(std::min(300 - v, 255)); }

TEST(TableOperationKernels, OneChannelOfThirtyTwoBitPixelsKeepsTheOthers) {
    // 70 pixels: two whole 32-byte vectors of pixels and a tail.
    TestBitmap bitmap(70, 2, 32, OrderBgr);
    for (int32_t y = 0; y < 2; ++y) {
        // Steps by the bitmap's own line length and not by 4 * 70, so that any padding at the end
        // of a line is respected.
        auto* row = static_cast<uint8_t*>(bitmap->imageData) + static_cast<size_t>(y) * bitmap->bytesPerLine;
        // In the first row the red bytes take the 64 values 2, 6, 10 up to 254, so the clamped,
        // the falling and the untouched part of the table are all met. The 101 makes the second
        // row differ.
        for (int32_t i = 0; i < 4 * 70; ++i) row[i] = static_cast<uint8_t>(i * 37 + y * 101);
    }
    // Copied before the call, because the operation changes the bitmap in place and the old bytes
    // are needed for the comparison.
    const std::vector<uint8_t> before = bitmap.StoredBytes();
    const std::vector<uint32_t> table = FallingTable();
    ASSERT_EQ(ApplyLookupTable(bitmap.get(), table.data(), 200, LookupRed, 0, 100), StatusSuccess);
    const std::vector<uint8_t> after = bitmap.StoredBytes();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        // The first remainder gives the position in the line and the second the sample in the
        // pixel, counted afresh on each line. On lines of 280 bytes, byte 282 is position 2 of the
        // second line, a red sample.
        const size_t sample = i % static_cast<size_t>(bitmap->bytesPerLine) % 4;
        const uint8_t want = sample == 2 ? ThroughFallingTable(before[i]) : before[i];
        ASSERT_EQ(after[i], want) << "byte " << i;
    }
}

// A plain function pointer, so the lambdas that fill it cannot capture; anything an operation
// needs is built inside its own body.
struct TableOperation {
    const char* name;
    int32_t (*call)(BitmapDescriptor*);
};

// Builds the table on each call and keeps it alive until the operation returns. Its count of 200
// goes along with it, so that values from 200 up have no entry.
int32_t FallingTableIn(BitmapDescriptor* bitmap, uint32_t mode) {
    const std::vector<uint32_t> table = FallingTable();
    return ApplyLookupTable(bitmap, table.data(), 200, mode, 0, 100);
}

std::vector<TableOperation> TableOperations() {
    return {
        {"AllChannels", [](BitmapDescriptor* b) { return FallingTableIn(b, LookupAllChannels); }},
        {"Red", [](BitmapDescriptor* b) { return FallingTableIn(b, LookupRed); }},
        {"Green", [](BitmapDescriptor* b) { return FallingTableIn(b, LookupGreen); }},
        {"Blue", [](BitmapDescriptor* b) { return FallingTableIn(b, LookupBlue); }},
        {"Samples", [](BitmapDescriptor* b) { return FallingTableIn(b, LookupSamples); }},
        {"Table256",
         [](BitmapDescriptor* b) {
             std::vector<uint32_t> table(256);
             // Rises by 7 and wraps at 400, so entries fall on both sides of the byte limit: 0
             // gives 300, 14 gives 398 and 15 gives 5. Entries above 255 exercise the clamping.
             for (uint32_t v = 0; v < 256; ++v) table[v] = (v * 7 + 300) % 400;
             return ApplyTable256(b, table.data(), 0, 0, 100);
         }},
        {"LevelsPerChannel",
         [](BitmapDescriptor* b) {
             // The first member is the structure's own size. The four groups after it hold
             // different numbers, so using one group in place of another can change the result.
             const PxColorLevels levels{sizeof(PxColorLevels),
                                        {0, 255, 100, 0, 255},
                                        {20, 230, 140, 5, 250},
                                        {0, 128, 300, 20, 200},
                                        {10, 250, 100, 255, 0}};
             return Px_ColorLevelBitmap(b, &levels);
         }},
        {"AutoLevelsPerChannel",
         [](BitmapDescriptor* b) { return Px_AutoColorLevelBitmap(b, 10, 10, AutoLevelsPerChannel); }},
        {"AutoLevelsMaster", [](BitmapDescriptor* b) { return Px_AutoColorLevelBitmap(b, 30, 5, AutoLevelsMaster); }},
    };
}

// Every operation over the cube at 24 and 32 bits and the awkward
// geometries (odd widths, masks of several runs a row, deep samples): the
// same bytes with the kernels as with the plain loops.
TEST(TableOperationKernels, GiveThePlainBytes) {
    for (const TableOperation& op : TableOperations()) {
        SCOPED_TRACE(op.name);
        for (const int32_t bits : {24, 32}) {
            SCOPED_TRACE(bits);
            // A maker is passed and not a bitmap, because the operations write into what they are
            // given and each way has to start from the same pixels.
            fast::ExpectSameBothWays([bits] { return fast::CubeBitmap(bits, 51); }, op.call);
        }
        // Copied into a local list so the two gray cases can join the colour ones; they bring in
        // rows of one sample a pixel, at 8 and at 16 bits.
        std::vector<fast::GeometryCase> cases = fast::ColorGeometryCases();
        cases.push_back({"Gray8Width77Masked", {"", 8, OrderGray}, 77, 3, ViewTopLeft, true});
        cases.push_back({"Gray16Width45", {"", 16, OrderGray}, 45, 3, ViewTopLeft, false});
        for (const fast::GeometryCase& c : cases) {
            SCOPED_TRACE(c.name);
            fast::ExpectSameBothWays([&c] { return fast::GeometryBitmap(c); }, op.call);
        }
    }
}

}  // namespace
}  // namespace px::test
