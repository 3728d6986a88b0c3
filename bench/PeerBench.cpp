// Side-by-side speed of pxcolor and OpenCV on one generated 12-megapixel
// picture (4000x3000, 24-bit blue-green-red): each operation and the closest
// OpenCV work are timed in the same run, one thread, and printed as a
// markdown table with the goal each ratio is held to and a check that the
// two did the same thing where their results can be compared.
//
// Timing: every call starts from a fresh copy of its input, made outside the
// timed region (the operations work in place). After an untimed call of each
// side (whose results the check compares) and two warm-up calls, each side is
// timed in three interleaved rounds — pxcolor, OpenCV, pxcolor, OpenCV... —
// and the median of all its timed calls is taken.
//
//   pxcolor_peer_bench [--calls N] [--threads N] [--sizes] [--only TEXT]
//     --calls N     timed calls a side, split over the three rounds (default 15, at least 9)
//     --threads N   also time both at N threads, and print the speed-up of a few operations from 1 to N
//                   threads beside the machine's limit (a bare std::thread pass and the memory ceiling)
//     --sizes       time a few operations at 1, 12 and 48 megapixels, in nanoseconds a pixel, each held
//                   to a time a pixel within 20% over the sizes
//     --only TEXT   only the operations whose name contains TEXT
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "PeerPicture.h"
#include "pxcolor.h"

// pxcolor's thread setting, where the library has one: a declared
// SetThreadCount(int32_t) wins overload resolution over this variadic
// stand-in, which answers 0, "no setting". At global scope so that the
// using-directive below puts both in the same scope.
namespace peer_standin {
inline int32_t SetThreadCount(...) { return 0; }
}  // namespace peer_standin

namespace {

bool SetPxcolorThreads(int32_t count) {
    using namespace peer_standin;
    return SetThreadCount(count) == StatusSuccess;
}

using Clock = std::chrono::steady_clock;

constexpr int32_t kRounds = 3;
constexpr int32_t kWarmUps = 2;
constexpr int32_t kMinCalls = 9;
constexpr double kCopyShare = 0.3;   // table operations keep at least this share of a plain copy's speed
constexpr double kSizeSpread = 1.2;  // time a pixel over the sizes: largest at most this times the smallest
constexpr int32_t kSizeSweeps = 3;   // --sizes goes over the sizes this many times

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "pxcolor_peer_bench: %s\n", what.c_str());
    std::exit(1);
}

void Expect(int32_t status, const char* call) {
    if (status != StatusSuccess) Fail(std::string(call) + " answered status " + std::to_string(status));
}

// ---- Bitmaps and buffers ---------------------------------------------------------

// A bitmap the library made, freed at the end of its scope. Stored row 0 is
// the top row, so a matrix over its bytes shows the picture as it is seen.
class Bitmap {
  public:
    Bitmap(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t order,
           const PxPaletteEntry* palette = nullptr) {
        Expect(AllocateBitmap(&record_, PX_BITMAP_RECORD_SIZE, 0, width, height, bitsPerPixel, order, palette,
                              ViewTopLeft, nullptr, 0),
               "AllocateBitmap");
    }
    ~Bitmap() { FreeBitmap(&record_); }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    BitmapDescriptor* get() { return &record_; }
    cv::Mat View(int type) {
        return cv::Mat(record_.height, record_.width, type, record_.imageData,
                       static_cast<size_t>(record_.bytesPerLine));
    }
    void Load(const cv::Mat& picture) {
        cv::Mat view = View(picture.type());
        picture.copyTo(view);
    }

  private:
    BitmapDescriptor record_{};
};

// The tables behind the table-driven L*a*b*, freed on every way out.
struct LabTableSet {
    LabTables tables{};
    LabTableSet() { Expect(CreateLabTables(&tables), "CreateLabTables"); }
    ~LabTableSet() { FreeLabTables(&tables); }
    LabTableSet(const LabTableSet&) = delete;
    LabTableSet& operator=(const LabTableSet&) = delete;
};

// The pictures every operation starts from, made once for a size.
struct Pictures {
    cv::Mat bgr;    // CV_8UC3
    cv::Mat bgr16;  // CV_16UC3, the same scene at 16 bits (empty unless asked for)
    cv::Mat gray;   // CV_8UC3 with equal channels: the luma of `bgr`
    double megapixels = 0;
};

Pictures MakePictures(int32_t width, int32_t height, bool deep) {
    Pictures p;
    p.bgr = peer::MakePicture(width, height, 8);
    if (deep) p.bgr16 = peer::MakePicture(width, height, 16);
    cv::Mat luma;
    cv::cvtColor(p.bgr, luma, cv::COLOR_BGR2GRAY);
    cv::cvtColor(luma, p.gray, cv::COLOR_GRAY2BGR);
    p.megapixels = width * static_cast<double>(height) / 1e6;
    return p;
}

// ---- Contests and how they are run ---------------------------------------------

// One row: a pxcolor operation and its peer. `check` runs right after one
// call of each side and answers "ok: ...", "FAIL: ..." or "not compared: ...".
struct Contest {
    std::string operation;
    std::string peer;       // what OpenCV does; empty for one-sided rows (the copy limit, operations no peer does)
    bool limit = false;     // the copy limit: the yardstick of the table operations
    double goal = 1.0;      // pxcolor MP/s over peer MP/s, at least
    bool table = false;     // a table operation: also held to a share of a plain copy's speed
    double megapixels = 0;  // pixels the operation changes
    std::function<void()> pxPrepare, pxRun, peerPrepare, peerRun;
    std::function<std::string()> check;
    std::function<cv::Mat()> result;  // pxcolor's result, where the contest can show it
};

class Runner {
  public:
    virtual ~Runner() = default;
    virtual void Run(const Contest& contest) = 0;
};

struct Side {
    const std::function<void()>* prepare;
    const std::function<void()>* run;
    int32_t peerThreads;  // OpenCV's thread count for the call
    int32_t pxThreads;    // pxcolor's, when it has a setting
    std::vector<double> seconds;
};

double TimeCall(const Side& side) {
    if (*side.prepare) (*side.prepare)();
    cv::setNumThreads(side.peerThreads);
    if (side.pxThreads > 1) SetPxcolorThreads(side.pxThreads);
    const auto start = Clock::now();
    (*side.run)();
    const auto stop = Clock::now();
    cv::setNumThreads(1);
    if (side.pxThreads > 1) SetPxcolorThreads(1);
    return std::chrono::duration<double>(stop - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Warm-up calls, then `calls` timed calls a side over the interleaved rounds;
// answers each side's median in seconds.
std::vector<double> TimeSides(std::vector<Side>& sides, int32_t calls) {
    const int32_t perRound = (calls + kRounds - 1) / kRounds;
    for (int32_t round = 0; round < kRounds; ++round) {
        for (Side& side : sides) {
            if (round == 0) {
                for (int32_t i = 0; i < kWarmUps; ++i) TimeCall(side);
            }
            for (int32_t i = 0; i < perRound; ++i) side.seconds.push_back(TimeCall(side));
        }
    }
    std::vector<double> medians;
    for (const Side& side : sides) medians.push_back(Median(side.seconds));
    return medians;
}

std::string Format(double value, int32_t decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Whole numbers without decimals, others with two.
std::string FormatShort(double value) { return Format(value, value == std::floor(value) ? 0 : 2); }

std::string FormatRate(double megapixelsPerSecond) {
    return Format(megapixelsPerSecond, megapixelsPerSecond >= 100 ? 0 : 1);
}

// The main table: one row a contest, printed when the run is over.
class TableRunner : public Runner {
  public:
    TableRunner(int32_t calls, int32_t threads, std::string only)
        : calls_(calls), threads_(threads), pxThreads_(threads > 0 && SetPxcolorThreads(1)), only_(std::move(only)) {}

    void Run(const Contest& c) override {
        if (!only_.empty() && c.operation.find(only_) == std::string::npos) return;
        std::fprintf(stderr, "  %s\n", c.operation.c_str());
        Row row{c.operation, c.peer, c.goal, c.table, c.limit, 0, 0, 0, 0, "—"};
        if (c.peer.empty()) {
            std::vector<Side> sides{{&c.pxPrepare, &c.pxRun, 1, 1, {}}};
            row.pxRate = c.megapixels / TimeSides(sides, calls_)[0];
            if (c.limit) copyRate_ = row.pxRate;
            rows_.push_back(row);
            return;
        }
        if (c.pxPrepare) c.pxPrepare();
        c.pxRun();
        if (c.peerPrepare) c.peerPrepare();
        c.peerRun();
        row.check = c.check();
        std::vector<Side> sides{{&c.pxPrepare, &c.pxRun, 1, 1, {}}, {&c.peerPrepare, &c.peerRun, 1, 1, {}}};
        if (threads_ > 0) sides.push_back({&c.peerPrepare, &c.peerRun, threads_, 1, {}});
        if (pxThreads_) sides.push_back({&c.pxPrepare, &c.pxRun, 1, threads_, {}});
        const std::vector<double> medians = TimeSides(sides, calls_);
        row.pxRate = c.megapixels / medians[0];
        row.peerRate = c.megapixels / medians[1];
        if (threads_ > 0) row.peerThreadsRate = c.megapixels / medians[2];
        if (pxThreads_) row.pxThreadsRate = c.megapixels / medians[3];
        rows_.push_back(row);
    }

    void Print() const {
        std::string head = "| operation | pxcolor MP/s | peer | peer MP/s | ratio | goal | check |";
        std::string rule = "| --- | ---: | --- | ---: | ---: | --- | --- |";
        if (threads_ > 0) {
            const std::string n = std::to_string(threads_);
            head += " pxcolor MP/s, " + n + " threads | peer MP/s, " + n + " threads |";
            rule += " ---: | ---: |";
        }
        std::printf("%s\n%s\n", head.c_str(), rule.c_str());
        int32_t missed = 0;
        for (const Row& row : rows_) {
            std::string line;
            if (row.peer.empty()) {
                const std::string goal = row.limit ? "table operations ≥ " + Format(kCopyShare, 1) +
                                                         "x: " + FormatRate(kCopyShare * row.pxRate) + " MP/s"
                                                   : "no peer (--sizes shows how its cost grows)";
                line = "| " + row.operation + " | " + FormatRate(row.pxRate) + " | — | — | — | " + goal + " | — |";
                if (threads_ > 0) line += " — | — |";
            } else {
                const double ratio = row.pxRate / row.peerRate;
                std::string goal = "≥ " + Format(row.goal, row.goal < 1 ? 2 : 1);
                if (ratio < row.goal) {
                    goal += " **missed**";
                    ++missed;
                }
                if (row.table && copyRate_ > 0) {
                    goal += "; ≥ " + FormatRate(kCopyShare * copyRate_) + " MP/s (" + Format(kCopyShare, 1) + "x copy)";
                    if (row.pxRate < kCopyShare * copyRate_) {
                        goal += " **missed**";
                        ++missed;
                    }
                }
                line = "| " + row.operation + " | " + FormatRate(row.pxRate) + " | " + row.peer + " | " +
                       FormatRate(row.peerRate) + " | " + Format(ratio, 2) + " | " + goal + " | " + row.check + " |";
                if (threads_ > 0) {
                    line += " " + (pxThreads_ ? FormatRate(row.pxThreadsRate) : std::string("n/a")) + " | " +
                            FormatRate(row.peerThreadsRate) + " |";
                }
            }
            std::printf("%s\n", line.c_str());
        }
        int32_t failed = 0;
        for (const Row& row : rows_) failed += row.check.rfind("FAIL", 0) == 0 ? 1 : 0;
        std::printf("\n%d goal%s missed; %d check%s failed.\n", missed, missed == 1 ? "" : "s", failed,
                    failed == 1 ? "" : "s");
    }

  private:
    struct Row {
        std::string operation, peer;
        double goal;
        bool table;
        bool limit;
        double pxRate, peerRate, peerThreadsRate, pxThreadsRate;
        std::string check;
    };
    int32_t calls_;
    int32_t threads_;
    bool pxThreads_;  // pxcolor has a thread setting and --threads asked for it
    std::string only_;
    double copyRate_ = 0;
    std::vector<Row> rows_;
};

// ---- Checks -----------------------------------------------------------------------

// Exact comparison of two results of the same shape.
std::string CompareExact(const cv::Mat& mine, const cv::Mat& theirs, const std::string& what) {
    cv::Mat difference;
    cv::absdiff(mine, theirs, difference);
    difference = difference.reshape(1);
    const int differing = cv::countNonZero(difference);
    if (differing == 0) return "ok: identical to " + what;
    double largest = 0;
    cv::minMaxLoc(difference, nullptr, &largest);
    return "FAIL: " + std::to_string(differing) + " samples differ from " + what + ", by up to " + Format(largest, 0);
}

// Both hue rotations keep every pixel's largest and smallest channel (value
// and saturation); only the middle channel depends on the hue model, and the
// two libraries' models differ (ours takes the middle channel's share of the
// two channels above the minimum). Bound: our saturation truncates (under one
// step of the smallest channel) and OpenCV rounds its own (half a step each
// way), so the extremes stay within `bound` steps.
template <class Sample>
std::string CompareExtremes(const cv::Mat& mine, const cv::Mat& theirs, int32_t bound) {
    int32_t largest = 0;
    for (int32_t y = 0; y < mine.rows; ++y) {
        const Sample* a = mine.ptr<Sample>(y);
        const Sample* b = theirs.ptr<Sample>(y);
        for (int32_t x = 0; x < 3 * mine.cols; x += 3) {
            const int32_t highA = std::max({a[x], a[x + 1], a[x + 2]}), highB = std::max({b[x], b[x + 1], b[x + 2]});
            const int32_t lowA = std::min({a[x], a[x + 1], a[x + 2]}), lowB = std::min({b[x], b[x + 1], b[x + 2]});
            largest = std::max({largest, std::abs(highA - highB), std::abs(lowA - lowB)});
        }
    }
    const std::string verdict = largest <= bound ? "ok: " : "FAIL: ";
    return verdict + "largest and smallest channel within ±" + std::to_string(bound) + " (off by up to " +
           std::to_string(largest) + "); middle channel not compared: different hue model";
}

// Largest differences of the fields of a conversion, each against a bound.
struct FieldBound {
    const char* name;
    double bound;
    double largest = 0;
};

std::string Verdict(const std::vector<FieldBound>& fields, const std::string& tail = "") {
    bool ok = true;
    std::string text;
    for (const FieldBound& f : fields) {
        ok = ok && f.largest <= f.bound;
        text += std::string(text.empty() ? "" : ", ") + f.name + " ±" + FormatShort(f.bound) + " (" +
                FormatShort(f.largest) + ")";
    }
    return (ok ? "ok: " : "FAIL: ") + text + tail;
}

uint16_t Word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

double HueDistance(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// HSV: ours H u16 degrees, S u8 percent, V u8; OpenCV H in 2 degrees, S and
// V 0-255. V is the largest channel in both. Our S truncates (under 1 below
// 100 s), OpenCV's rounds 255 s (0.2 percent either way): within 1.2. The hue
// formulas differ (see CompareExtremes), so H is not compared.
std::string CheckHsv(const std::vector<uint8_t>& space, const cv::Mat& theirs) {
    std::vector<FieldBound> f{{"S", 1.2}, {"V", 0}};
    const uint8_t* b = theirs.ptr<uint8_t>(0);
    for (size_t i = 0; i < theirs.total(); ++i) {
        const uint8_t* a = &space[4 * i];
        f[0].largest = std::max(f[0].largest, std::abs(a[2] - b[3 * i + 1] * 100.0 / 255));
        f[1].largest = std::max(f[1].largest, std::abs(static_cast<double>(a[3]) - b[3 * i + 2]));
    }
    return Verdict(f, "; H not compared: different hue formula");
}

// HLS: ours H u16 degrees (truncated), L u8 (max + min) / 2 floored, S u8
// percent; OpenCV H in 2 degrees, L and S 0-255, rounded. H within 2 degrees
// (a truncation and a rounding to 2 degrees) where our S is above 0 (a zero S
// gives hue 0); L within 1; S within 3 percent: besides the roundings (1.2),
// where max + min is 255 to 257 we take the lower form and OpenCV the upper
// one, which differ by up to 257 / 253.
std::string CheckHls(const std::vector<uint8_t>& space, const cv::Mat& theirs) {
    std::vector<FieldBound> f{{"H", 2}, {"L", 1}, {"S", 3}};
    const uint8_t* b = theirs.ptr<uint8_t>(0);
    for (size_t i = 0; i < theirs.total(); ++i) {
        const uint8_t* a = &space[4 * i];
        if (a[3] > 0) f[0].largest = std::max(f[0].largest, HueDistance(Word(a), 2.0 * b[3 * i]));
        f[1].largest = std::max(f[1].largest, std::abs(static_cast<double>(a[2]) - b[3 * i + 1]));
        f[2].largest = std::max(f[2].largest, std::abs(a[3] - b[3 * i + 2] * 100.0 / 255));
    }
    return Verdict(f);
}

// YCrCb: ours Y u8, Cr and Cb s8 without offset; OpenCV adds 128. Y rounds in
// both (within 1); our Cr and Cb truncate toward zero and OpenCV's come from
// its rounded Y (within 2).
std::string CheckYcrcb(const std::vector<uint8_t>& space, const cv::Mat& theirs) {
    std::vector<FieldBound> f{{"Y", 1}, {"Cr", 2}, {"Cb", 2}};
    const uint8_t* b = theirs.ptr<uint8_t>(0);
    for (size_t i = 0; i < theirs.total(); ++i) {
        const uint8_t* a = &space[3 * i];
        f[0].largest = std::max(f[0].largest, std::abs(static_cast<double>(a[0]) - b[3 * i]));
        for (int32_t k = 1; k < 3; ++k) {
            const double ours = static_cast<int8_t>(a[k]);
            f[k].largest = std::max(f[k].largest, std::abs(ours - (b[3 * i + k] - 128)));
        }
    }
    return Verdict(f);
}

// XYZ: the same D65 matrix on the samples as they are, both rounded and
// limited to 255: within 1 each.
std::string CheckXyz(const std::vector<uint8_t>& space, const cv::Mat& theirs) {
    std::vector<FieldBound> f{{"X", 1}, {"Y", 1}, {"Z", 1}};
    const uint8_t* b = theirs.ptr<uint8_t>(0);
    for (size_t i = 0; i < theirs.total(); ++i) {
        for (int32_t k = 0; k < 3; ++k) {
            f[k].largest = std::max(f[k].largest, std::abs(static_cast<double>(space[3 * i + k]) - b[3 * i + k]));
        }
    }
    return Verdict(f);
}

// ---- Lookup tables -------------------------------------------------------------------

// The table an operation applies, read off a 256x1 24-bit ramp whose pixel
// i is (i, i, i): a CV_8UC3 table of blue, green and red, or CV_8UC1 when the
// three are the same.
cv::Mat TableFromRamp(const std::function<int32_t(BitmapDescriptor*)>& operation) {
    Bitmap ramp(256, 1, 24, OrderBgr);
    cv::Mat view = ramp.View(CV_8UC3);
    for (int32_t i = 0; i < 256; ++i) view.at<cv::Vec3b>(0, i) = cv::Vec3b(i, i, i);
    Expect(operation(ramp.get()), "the operation on the ramp");
    cv::Mat channels[3];
    cv::split(view, channels);
    if (cv::countNonZero(channels[0] != channels[1]) == 0 && cv::countNonZero(channels[0] != channels[2]) == 0) {
        return channels[0].clone();
    }
    return view.clone();
}

// The table of a curve on the 0-to-1 scale, rounded half up.
cv::Mat TableOf(const std::function<double(double)>& curve) {
    cv::Mat table(1, 256, CV_8UC1);
    for (int32_t i = 0; i < 256; ++i) {
        table.at<uint8_t>(0, i) = static_cast<uint8_t>(std::floor(std::clamp(curve(i / 255.0), 0.0, 1.0) * 255 + 0.5));
    }
    return table;
}

// How a table from the documented formula compares with the ramp's.
std::string TableSource(const cv::Mat& formula, const cv::Mat& ramp) {
    if (formula.empty()) return "table from the ramp";
    if (formula.size() != ramp.size() || formula.type() != ramp.type()) return "table from the formula";
    const cv::Mat unequal = formula != ramp;
    const int differing = cv::countNonZero(unequal.reshape(1));
    return differing == 0 ? "table from the formula (= the ramp's)"
                          : "table from the formula (differs from the ramp's at " + std::to_string(differing) + ")";
}

// pxcolor on a fresh 24- or 48-bit copy of `source`; OpenCV on a fresh copy
// in `work`.
struct InPlace {
    const cv::Mat& source;
    Bitmap bitmap;
    cv::Mat work;
    explicit InPlace(const cv::Mat& picture)
        : source(picture), bitmap(picture.cols, picture.rows, picture.depth() == CV_16U ? 48 : 24, OrderBgr) {}

    // The contest of `operation` on the bitmap; the caller adds the peer's
    // call and the check.
    Contest Start(const std::string& name, const std::string& peer, double goal,
                  const std::function<int32_t(BitmapDescriptor*)>& operation) {
        Contest c;
        c.operation = name;
        c.peer = peer;
        c.goal = goal;
        c.megapixels = source.total() / 1e6;
        c.pxPrepare = [this] { bitmap.Load(source); };
        c.peerPrepare = [this] { source.copyTo(work); };
        c.pxRun = [this, operation, name] { Expect(operation(bitmap.get()), name.c_str()); };
        c.result = [this] { return Result(); };
        return c;
    }
    cv::Mat Result() { return bitmap.View(source.type()); }
};

// A lookup-table operation against cv::LUT with the same table: the one
// `formula` gives, or the one read off the ramp.
void LutContest(Runner& runner, const cv::Mat& source, const std::string& name,
                const std::function<int32_t(BitmapDescriptor*)>& operation, const cv::Mat& formula = cv::Mat()) {
    const cv::Mat ramp = TableFromRamp(operation);
    const cv::Mat table = formula.empty() ? ramp : formula;
    InPlace state(source);
    Contest c = state.Start(name, table.channels() == 1 ? "cv::LUT" : "cv::LUT, 3 tables", 2.0, operation);
    c.table = true;
    c.peerRun = [&] { cv::LUT(state.work, table, state.work); };
    c.check = [&] { return CompareExact(state.Result(), state.work, "cv::LUT; " + TableSource(formula, ramp)); };
    runner.Run(c);
}

// ---- Contests: the copy limit and the lookup-table operations ---------------------

void CopyLimit(const Pictures& p, Runner& runner) {
    const size_t bytes = p.bgr.total() * p.bgr.elemSize();
    std::vector<uint8_t> copy(bytes);
    Contest c;
    c.operation = "limit: plain copy of the picture (memcpy)";
    c.limit = true;
    c.megapixels = p.megapixels;
    c.pxRun = [&] { std::memcpy(copy.data(), p.bgr.data, bytes); };
    runner.Run(c);
}

void Invert(const Pictures& p, Runner& runner) {
    LutContest(runner, p.bgr, "invert", Px_InvertBitmap, TableOf([](double t) { return 1 - t; }));
}

void Contrast(const Pictures& p, Runner& runner) {
    LutContest(runner, p.bgr, "contrast +30%", [](BitmapDescriptor* b) { return Px_ChangeBitmapContrast(b, 300); });
}

void Gamma(const Pictures& p, Runner& runner) {
    LutContest(
        runner, p.bgr, "gamma 1.5", [](BitmapDescriptor* b) { return Px_GammaCorrectBitmap(b, 150); },
        TableOf([](double t) { return std::pow(t, 100.0 / 150); }));
}

void Posterize(const Pictures& p, Runner& runner) {
    LutContest(runner, p.bgr, "posterize, 4 levels", [](BitmapDescriptor* b) { return Px_PosterizeBitmap(b, 4); });
}

// Levels as the header gives them, on the 0-to-1 scale.
double LevelsOf(const PxLevels& l, double t) {
    const double position = std::clamp((t * 255 - l.inputBlack) / (l.inputWhite - l.inputBlack), 0.0, 1.0);
    return (l.outputBlack + std::pow(position, 100.0 / l.gamma) * (l.outputWhite - l.outputBlack)) / 255;
}

void ColorLevels(const Pictures& p, Runner& runner) {
    static const PxColorLevels levels{sizeof(PxColorLevels),
                                      {5, 250, 100, 0, 255},
                                      {20, 235, 120, 0, 255},
                                      {10, 245, 90, 5, 250},
                                      {30, 225, 110, 0, 245}};
    // Each sample through its channel's levels, then through the master's.
    const PxLevels* channels[3] = {&levels.blue, &levels.green, &levels.red};
    cv::Mat planes[3];
    for (int32_t c = 0; c < 3; ++c) {
        planes[c] = TableOf([&](double t) { return LevelsOf(levels.master, LevelsOf(*channels[c], t)); });
    }
    cv::Mat formula;
    cv::merge(planes, 3, formula);
    LutContest(
        runner, p.bgr, "color levels", [](BitmapDescriptor* b) { return Px_ColorLevelBitmap(b, &levels); }, formula);
}

void ColorBalance(const Pictures& p, Runner& runner) {
    LutContest(runner, p.bgr, "color balance", [](BitmapDescriptor* b) {
        const BalanceRange shadows{sizeof(BalanceRange), 20, 5, -10};
        const BalanceRange midtones{sizeof(BalanceRange), -5, 10, 15};
        const BalanceRange highlights{sizeof(BalanceRange), 10, -10, 0};
        return Px_ColorIntensityBalance(b, &shadows, &midtones, &highlights, 0);
    });
}

void Duotone(const Pictures& p, Runner& runner) {
    LutContest(runner, p.gray, "duotone of a gray picture", [](BitmapDescriptor* b) {
        return Px_GrayScaleToDuotone(b, nullptr, PX_RGB(40, 70, 150), ToneModeScaled);
    });
}

// Automatic levels as the header gives them: the lowest and highest counted
// values left after clipping the share of the counts at each end, stretched
// over 0 to 255, rounded.
cv::Mat StretchTable(const cv::Mat& histogram, uint32_t clip) {
    // calcHist answers floats: exact counts up to 2^24 a value, more than this picture puts in one.
    const auto count = [&](int32_t i) { return static_cast<uint64_t>(histogram.at<float>(i)); };
    uint64_t total = 0;
    for (int32_t i = 0; i < 256; ++i) total += count(i);
    const uint64_t clipped = total * clip / 1000;
    int32_t low = 256, high = 0;
    uint64_t seen = 0;
    for (int32_t i = 0; i < 256 && low == 256; ++i) {
        seen += count(i);
        if (seen > clipped) low = i;
    }
    seen = 0;
    for (int32_t i = 255; i >= 0 && high == 0; --i) {
        seen += count(i);
        if (seen > clipped) high = i;
    }
    cv::Mat table(1, 256, CV_8UC1);
    for (int32_t i = 0; i < 256; ++i) {
        int32_t value = i;
        if (low < high) value = i <= low ? 0 : i >= high ? 255 : ((i - low) * 255 + (high - low) / 2) / (high - low);
        table.at<uint8_t>(0, i) = static_cast<uint8_t>(value);
    }
    return table;
}

cv::Mat Histogram(const cv::Mat& samples, int32_t channel) {
    const int channels[] = {channel};
    const int sizes[] = {256};
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::Mat histogram;
    cv::calcHist(&samples, 1, channels, cv::Mat(), histogram, 1, sizes, ranges);
    return histogram;
}

void AutoLevels(const Pictures& p, Runner& runner, uint32_t mode) {
    constexpr uint32_t kClip = 5;  // half a percent at each end
    const bool master = mode == AutoLevelsMaster;
    InPlace state(p.bgr);
    cv::Mat table;
    Contest c =
        state.Start(master ? "automatic levels, master" : "automatic levels, per channel", "calcHist + cv::LUT", 2.0,
                    [mode](BitmapDescriptor* b) { return Px_AutoColorLevelBitmap(b, kClip, kClip, mode); });
    c.table = true;
    c.peerRun = [&] {
        if (master) {
            table = StretchTable(Histogram(state.work.reshape(1), 0), kClip);
        } else {
            cv::Mat planes[3];
            for (int32_t k = 0; k < 3; ++k) planes[k] = StretchTable(Histogram(state.work, k), kClip);
            cv::merge(planes, 3, table);
        }
        cv::LUT(state.work, table, state.work);
    };
    c.check = [&] { return CompareExact(state.Result(), state.work, "calcHist + cv::LUT, table from the formula"); };
    runner.Run(c);
}

void AutoLevelsChannels(const Pictures& p, Runner& runner) { AutoLevels(p, runner, AutoLevelsPerChannel); }
void AutoLevelsOneRange(const Pictures& p, Runner& runner) { AutoLevels(p, runner, AutoLevelsMaster); }

// ---- Contests: hue, saturation and conversions -----------------------------------

// OpenCV's hue and saturation change: to HSV, one table per HSV channel, back.
struct HsvRoundTrip {
    cv::Mat hsv;
    cv::Mat tables;
    void Run(cv::Mat& work) {
        cv::cvtColor(work, hsv, cv::COLOR_BGR2HSV);
        cv::LUT(hsv, tables, hsv);
        cv::cvtColor(hsv, work, cv::COLOR_HSV2BGR);
    }
};

// OpenCV's 8-bit hue runs 0 to 179 in 2 degrees.
cv::Mat HsvTables(int32_t hueSteps, double saturationFactor) {
    cv::Mat planes[3] = {cv::Mat(1, 256, CV_8UC1), cv::Mat(1, 256, CV_8UC1), cv::Mat(1, 256, CV_8UC1)};
    for (int32_t i = 0; i < 256; ++i) {
        planes[0].at<uint8_t>(0, i) = static_cast<uint8_t>(i < 180 ? (i + hueSteps) % 180 : i);
        planes[1].at<uint8_t>(0, i) = cv::saturate_cast<uint8_t>(i * saturationFactor);
        planes[2].at<uint8_t>(0, i) = static_cast<uint8_t>(i);
    }
    cv::Mat tables;
    cv::merge(planes, 3, tables);
    return tables;
}

using ResultCheck = std::string (*)(const cv::Mat& mine, const cv::Mat& theirs);

void HsvContest(const Pictures& p, Runner& runner, const std::string& name,
                const std::function<int32_t(BitmapDescriptor*)>& operation, const cv::Mat& tables, ResultCheck check) {
    InPlace state(p.bgr);
    HsvRoundTrip trip{cv::Mat(), tables};
    Contest c = state.Start(name, "BGR2HSV, cv::LUT, HSV2BGR", 1.5, operation);
    c.peerRun = [&] { trip.Run(state.work); };
    c.check = [&] { return check(state.Result(), state.work); };
    runner.Run(c);
}

void Hue(const Pictures& p, Runner& runner) {
    HsvContest(
        p, runner, "hue +30°", [](BitmapDescriptor* b) { return Px_ChangeBitmapHue(b, 30); }, HsvTables(15, 1.0),
        [](const cv::Mat& mine, const cv::Mat& theirs) { return CompareExtremes<uint8_t>(mine, theirs, 3); });
}

void Saturation(const Pictures& p, Runner& runner) {
    HsvContest(
        p, runner, "saturation +30%", [](BitmapDescriptor* b) { return Px_ChangeBitmapSaturation(b, 300); },
        HsvTables(0, 1.3),
        [](const cv::Mat&, const cv::Mat&) {
            return std::string("not compared: different formula (HLS saturation against HSV saturation)");
        });
}

// ConvertPixels8 over the whole picture in one call, against cvtColor.
struct Conversion {
    const char* name;
    ColorSpaceId space;
    int forward;  // the cvtColor code
    double goal;
    std::string (*check)(const std::vector<uint8_t>& space, const cv::Mat& theirs);
};

void ConvertContest(const Pictures& p, Runner& runner, const Conversion& k) {
    LabTableSet lab;
    const auto pixels = static_cast<int32_t>(p.bgr.total());
    cv::Mat bgr = p.bgr.clone();  // the engine takes a writable buffer in either direction
    std::vector<uint8_t> space(static_cast<size_t>(SpacePixelSize(k.space)) * pixels);
    cv::Mat theirs;
    Contest c;
    c.operation = std::string("ConvertPixels8 ") + k.name;
    c.peer = "cvtColor";
    c.goal = k.goal;
    c.megapixels = p.megapixels;
    c.pxRun = [&] {
        Expect(ConvertPixels8(k.space, 0, pixels, bgr.data, space.data(), &lab.tables), "ConvertPixels8");
    };
    c.peerRun = [&] { cv::cvtColor(p.bgr, theirs, k.forward); };
    c.check = [&]() -> std::string {
        if (k.check == nullptr) return "not compared: different formula (OpenCV applies the sRGB curve first)";
        return k.check(space, theirs);
    };
    runner.Run(c);
}

const Conversion kConversions[] = {
    {"HSV", ColorSpaceHsv, cv::COLOR_BGR2HSV, 1.0, CheckHsv},
    {"HLS", ColorSpaceHls, cv::COLOR_BGR2HLS, 1.0, CheckHls},
    {"YCrCb", ColorSpaceYcrcb, cv::COLOR_BGR2YCrCb, 1.0, CheckYcrcb},
    {"XYZ", ColorSpaceXyz, cv::COLOR_BGR2XYZ, 1.0, CheckXyz},
    {"table L*a*b*", ColorSpaceLabTable, cv::COLOR_BGR2Lab, 2.0, nullptr},
    {"L*a*b* (floating)", ColorSpaceLab, cv::COLOR_BGR2Lab, 0.5, nullptr},
};

void ConvertHsv(const Pictures& p, Runner& runner) { ConvertContest(p, runner, kConversions[0]); }
void ConvertHls(const Pictures& p, Runner& runner) { ConvertContest(p, runner, kConversions[1]); }
void ConvertYcrcb(const Pictures& p, Runner& runner) { ConvertContest(p, runner, kConversions[2]); }
void ConvertXyz(const Pictures& p, Runner& runner) { ConvertContest(p, runner, kConversions[3]); }
void ConvertLabTable(const Pictures& p, Runner& runner) { ConvertContest(p, runner, kConversions[4]); }
void ConvertLab(const Pictures& p, Runner& runner) { ConvertContest(p, runner, kConversions[5]); }

// Back from table L*a*b*, each side from its own forward result.
void ConvertLabTableBack(const Pictures& p, Runner& runner) {
    LabTableSet lab;
    const auto pixels = static_cast<int32_t>(p.bgr.total());
    cv::Mat bgr = p.bgr.clone();
    std::vector<uint8_t> space(static_cast<size_t>(SpacePixelSize(ColorSpaceLabTable)) * pixels);
    Expect(ConvertPixels8(ColorSpaceLabTable, 0, pixels, bgr.data, space.data(), &lab.tables), "ConvertPixels8");
    cv::Mat theirLab, theirs;
    cv::cvtColor(p.bgr, theirLab, cv::COLOR_BGR2Lab);
    Contest c;
    c.operation = "ConvertPixels8 table L*a*b*, inverse";
    c.peer = "cvtColor Lab2BGR";
    c.goal = 1.0;
    c.megapixels = p.megapixels;
    c.pxRun = [&] {
        Expect(ConvertPixels8(ColorSpaceLabTable + ToBgrFlag, 0, pixels, bgr.data, space.data(), &lab.tables),
               "ConvertPixels8");
    };
    c.peerRun = [&] { cv::cvtColor(theirLab, theirs, cv::COLOR_Lab2BGR); };
    c.check = [] { return std::string("not compared: different formula (OpenCV applies the sRGB curve)"); };
    runner.Run(c);
}

// ---- Contests: gray, tint and 48 bits ----------------------------------------------

void GrayContest(const Pictures& p, Runner& runner, const std::string& name,
                 const std::function<int32_t(BitmapDescriptor*)>& operation, bool luma) {
    InPlace state(p.bgr);
    cv::Mat gray;
    Contest c = state.Start(name, "BGR2GRAY + GRAY2BGR", 1.0, operation);
    c.peerRun = [&] {
        cv::cvtColor(state.work, gray, cv::COLOR_BGR2GRAY);
        cv::cvtColor(gray, state.work, cv::COLOR_GRAY2BGR);
    };
    // Luma: ours truncates the thousandths, OpenCV rounds 14-bit weights:
    // within 1. Desaturation takes (max + min) / 2 instead of the luma.
    c.check = [&]() -> std::string {
        if (!luma) return "not compared: different formula (lightness against luma)";
        cv::Mat difference;
        cv::absdiff(state.Result(), state.work, difference);
        double largest = 0;
        cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
        return (largest <= 1 ? "ok: " : "FAIL: ") + std::string("within ±1 of BGR2GRAY (") + Format(largest, 0) + ")";
    };
    runner.Run(c);
}

void GrayScale(const Pictures& p, Runner& runner) {
    GrayContest(
        p, runner, "gray-scale ext 299/587/114",
        [](BitmapDescriptor* b) { return Px_GrayScaleBitmapExt(b, 299, 587, 114); }, true);
}

void Desaturate(const Pictures& p, Runner& runner) { GrayContest(p, runner, "desaturate", Px_DesaturateBitmap, false); }

// Tint turns the RGB vector; OpenCV's closest work is a 3x3 matrix, here the
// turn by the same 10 degrees about the gray axis.
void Tint(const Pictures& p, Runner& runner) {
    InPlace state(p.bgr);
    const double angle = 10 * CV_PI / 180, k = 1 / std::sqrt(3.0);
    const double cosine = std::cos(angle), sine = std::sin(angle);
    cv::Matx33f turn;
    for (int32_t i = 0; i < 3; ++i) {
        for (int32_t j = 0; j < 3; ++j) {
            const double cross = i == j ? 0 : ((j - i + 3) % 3 == 1 ? -k : k);
            turn(i, j) = static_cast<float>((i == j ? cosine : 0) + sine * cross + (1 - cosine) * k * k);
        }
    }
    cv::Mat turned;
    Contest c = state.Start("tint 5°/10°", "cv::transform 3x3", 0.25,
                            [](BitmapDescriptor* b) { return Px_AdjustBitmapTint(b, 500, 1000); });
    c.peerRun = [&] { cv::transform(state.work, turned, turn); };
    c.check = [] { return std::string("not compared: different formula (spherical angles against a rotation)"); };
    runner.Run(c);
}

// 48 bits: OpenCV's hue change in floating point, the only form in which its
// HSV takes 16-bit samples.
void DeepHue(const Pictures& p, Runner& runner) {
    InPlace state(p.bgr16);
    cv::Mat floating, hsv;
    Contest c = state.Start("48-bit hue +30°", "16U to 32F, BGR2HSV, shift, HSV2BGR, to 16U", 1.0,
                            [](BitmapDescriptor* b) { return Px_ChangeBitmapHue(b, 30); });
    c.peerRun = [&] {
        state.work.convertTo(floating, CV_32F, 1.0 / 65535);
        cv::cvtColor(floating, hsv, cv::COLOR_BGR2HSV);
        for (int32_t y = 0; y < hsv.rows; ++y) {
            float* row = hsv.ptr<float>(y);
            for (int32_t x = 0; x < 3 * hsv.cols; x += 3) row[x] = row[x] >= 330 ? row[x] - 330 : row[x] + 30;
        }
        cv::cvtColor(hsv, floating, cv::COLOR_HSV2BGR);
        floating.convertTo(state.work, CV_16U, 65535);
    };
    c.check = [&] { return CompareExtremes<uint16_t>(state.Result(), state.work, 3); };
    runner.Run(c);
}

void DeepInvert(const Pictures& p, Runner& runner) {
    InPlace state(p.bgr16);
    Contest c = state.Start("48-bit invert", "cv::bitwise_not", 0.5, Px_InvertBitmap);
    c.peerRun = [&] { cv::bitwise_not(state.work, state.work); };
    c.check = [&] { return CompareExact(state.Result(), state.work, "cv::bitwise_not"); };
    runner.Run(c);
}

// ---- Contests: regions ----------------------------------------------------------------

cv::Mat InvertTable() {
    return TableOf([](double t) { return 1 - t; });
}

cv::Rect CenterRect(const cv::Mat& picture) {
    return cv::Rect(picture.cols / 4, picture.rows / 4, picture.cols / 2, picture.rows / 2);
}

void SetRect(BitmapDescriptor* bitmap, const cv::Rect& r) {
    const PxRect rect{r.x, r.y, r.x + r.width, r.y + r.height};
    Expect(SetBitmapRegionRect(bitmap, &rect), "SetBitmapRegionRect");
}

// An 8-bit palette bitmap closed under inversion: the 6x6x6 cube of
// multiples of 51 and 20 pairs of grays g, 255 - g. Every inverted color is
// in the palette, so the row path's nearest-entry match is exact and the
// result, shown through the palette, must equal the 24-bit inversion.
void PaletteInvert(const Pictures& p, Runner& runner) {
    std::vector<PxPaletteEntry> palette(256);
    for (int32_t k = 0; k < 216; ++k) {
        palette[k] = PxPaletteEntry{static_cast<uint8_t>(51 * (k % 6)), static_cast<uint8_t>(51 * (k / 6 % 6)),
                                    static_cast<uint8_t>(51 * (k / 36)), 0};
    }
    for (int32_t i = 0; i < 20; ++i) {
        const auto g = static_cast<uint8_t>(6 + 12 * i);
        palette[216 + 2 * i] = PxPaletteEntry{g, g, g, 0};
        palette[217 + 2 * i] = PxPaletteEntry{static_cast<uint8_t>(255 - g), static_cast<uint8_t>(255 - g),
                                              static_cast<uint8_t>(255 - g), 0};
    }
    cv::Mat indices(p.bgr.rows, p.bgr.cols, CV_8UC1), colors(1, 256, CV_8UC3);
    for (int32_t y = 0; y < p.bgr.rows; ++y) {
        const uint8_t* in = p.bgr.ptr<uint8_t>(y);
        uint8_t* out = indices.ptr<uint8_t>(y);
        for (int32_t x = 0; x < p.bgr.cols; ++x) {
            const auto level = [&](int32_t s) { return (in[3 * x + s] + 25) / 51; };
            out[x] = static_cast<uint8_t>(36 * level(2) + 6 * level(1) + level(0));
        }
    }
    for (int32_t k = 0; k < 256; ++k) colors.at<cv::Vec3b>(0, k) = {palette[k].blue, palette[k].green, palette[k].red};
    // The 24-bit picture the palette bitmap shows.
    const auto Show = [&](const cv::Mat& index) {
        cv::Mat spread, shown;
        cv::merge(std::vector<cv::Mat>{index, index, index}, spread);
        cv::LUT(spread, colors, shown);
        return shown;
    };
    const cv::Mat shown = Show(indices);
    const cv::Rect rect = CenterRect(p.bgr);
    const cv::Mat table = InvertTable();
    Bitmap bitmap(p.bgr.cols, p.bgr.rows, 8, OrderBgr, palette.data());
    SetRect(bitmap.get(), rect);
    cv::Mat work;
    Contest c;
    c.operation = "invert, palette bitmap with a region";
    c.peer = "cv::LUT on a ROI of the 24-bit picture";
    c.goal = 1.0;
    c.megapixels = rect.area() / 1e6;
    c.pxPrepare = [&] {
        bitmap.Load(indices);
        if (PutBitmapColors(bitmap.get(), 0, 256, palette.data()) != 256) Fail("PutBitmapColors");
    };
    c.pxRun = [&] { Expect(Px_InvertBitmap(bitmap.get()), "invert"); };
    c.peerPrepare = [&] { shown.copyTo(work); };
    c.peerRun = [&] {
        cv::Mat roi = work(rect);
        cv::LUT(roi, table, roi);
    };
    c.check = [&] {
        if (GetBitmapColors(bitmap.get(), 0, 256, palette.data()) != 256) Fail("GetBitmapColors");
        for (int32_t k = 0; k < 256; ++k) {
            colors.at<cv::Vec3b>(0, k) = {palette[k].blue, palette[k].green, palette[k].red};
        }
        return CompareExact(Show(bitmap.View(CV_8UC1)), work, "cv::LUT on the 24-bit ROI, shown through the palette");
    };
    runner.Run(c);
}

void RectInvert(const Pictures& p, Runner& runner) {
    InPlace state(p.bgr);
    const cv::Rect rect = CenterRect(p.bgr);
    const cv::Mat table = InvertTable();
    SetRect(state.bitmap.get(), rect);
    Contest c = state.Start("invert in a rectangle", "cv::LUT on a ROI", 1.0, Px_InvertBitmap);
    c.megapixels = rect.area() / 1e6;
    c.peerRun = [&] {
        cv::Mat roi = state.work(rect);
        cv::LUT(roi, table, roi);
    };
    c.check = [&] { return CompareExact(state.Result(), state.work, "cv::LUT on the ROI, outside untouched"); };
    runner.Run(c);
}

void EllipseInvert(const Pictures& p, Runner& runner) {
    InPlace state(p.bgr);
    const cv::Rect rect = CenterRect(p.bgr);
    cv::Mat mask = cv::Mat::zeros(p.bgr.size(), CV_8UC1);
    cv::ellipse(mask, (rect.tl() + rect.br()) / 2, rect.size() / 2, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    const cv::Rect bounds = cv::boundingRect(mask);
    const cv::Mat table = InvertTable();
    Bitmap maskBitmap(p.bgr.cols, p.bgr.rows, 8, OrderGray);
    maskBitmap.Load(mask);
    Expect(SetBitmapRegionMask(state.bitmap.get(), maskBitmap.get()), "SetBitmapRegionMask");
    cv::Mat inverted;
    Contest c = state.Start("invert in an ellipse mask", "cv::LUT + copyTo(mask) on the bounds", 1.0, Px_InvertBitmap);
    c.megapixels = cv::countNonZero(mask) / 1e6;
    c.peerRun = [&] {
        cv::Mat roi = state.work(bounds);
        cv::LUT(roi, table, inverted);
        inverted.copyTo(roi, mask(bounds));
    };
    c.check = [&] { return CompareExact(state.Result(), state.work, "cv::LUT + copyTo(mask), outside untouched"); };
    runner.Run(c);
}

// ---- The run -----------------------------------------------------------------------------

using ContestMaker = void (*)(const Pictures&, Runner&);

// ---- Contests: the color, equalization, binarization and effect families ----------

// The channel mixer against cv::transform with the same weights (in
// hundredths) and constants (times 255): ours rounds each 8-bit term by
// itself, OpenCV the whole sum once, so with three weights and a constant the
// two stay within 4 of each other.
void ChannelMix(const Pictures& p, Runner& runner) {
    InPlace state(p.bgr);
    const ChannelMixFactors red{sizeof(ChannelMixFactors), 80, 30, -10, 5};
    const ChannelMixFactors green{sizeof(ChannelMixFactors), 10, 90, 0, 0};
    const ChannelMixFactors blue{sizeof(ChannelMixFactors), -20, 20, 100, 10};
    // Rows: the output blue, green, red; columns: the input blue, green, red, 1.
    const ChannelMixFactors* outputs[3] = {&blue, &green, &red};
    cv::Matx34f mix;
    for (int32_t i = 0; i < 3; ++i) {
        mix(i, 0) = static_cast<float>(outputs[i]->blue / 100.0);
        mix(i, 1) = static_cast<float>(outputs[i]->green / 100.0);
        mix(i, 2) = static_cast<float>(outputs[i]->red / 100.0);
        mix(i, 3) = static_cast<float>(outputs[i]->constant * 255 / 100.0);
    }
    cv::Mat mixed;
    Contest c = state.Start("channel mix 80/30/-10+5%", "cv::transform 3x4", 1.0,
                            [&](BitmapDescriptor* b) { return Px_ChannelMix(b, &red, &green, &blue); });
    c.peerRun = [&] { cv::transform(state.work, mixed, mix); };
    c.check = [&]() -> std::string {
        cv::Mat difference;
        cv::absdiff(state.Result(), mixed, difference);
        double largest = 0;
        cv::minMaxLoc(difference.reshape(1), nullptr, &largest);
        return (largest <= 4 ? "ok: " : "FAIL: ") + std::string("within ±4 of cv::transform (") + Format(largest, 0) +
               "; each 8-bit term rounded by itself)";
    };
    runner.Run(c);
}

// Color threshold in HSV (hues outside 0 to 60 degrees set to 0) against the
// conversion and cv::inRange: OpenCV only marks the pixels, pxcolor converts
// back, so the outputs are not alike.
void ThresholdHsv(const Pictures& p, Runner& runner) {
    InPlace state(p.bgr);
    const ThresholdChannel channels[3] = {{16, 0, 60, 0}, {16, 0, 100, 0}, {16, 0, 255, 0}};
    cv::Mat hsv, mask;
    Contest c = state.Start("color threshold, HSV hue 0-60°", "cvtColor BGR2HSV + cv::inRange", 1.0,
                            [&](BitmapDescriptor* b) { return Px_ColorThresholdBitmap(b, ColorSpaceHsv, channels); });
    c.peerRun = [&] {
        cv::cvtColor(state.work, hsv, cv::COLOR_BGR2HSV);
        cv::inRange(hsv, cv::Scalar(0, 0, 0), cv::Scalar(30, 255, 255), mask);
    };
    c.check = [] { return std::string("not compared: OpenCV gives a mask, pxcolor the thresholded colors"); };
    runner.Run(c);
}

// A gray bitmap of the picture's luma, loaded fresh for every call.
struct GrayInPlace {
    cv::Mat source;
    Bitmap bitmap;
    cv::Mat work;
    explicit GrayInPlace(const cv::Mat& bgr) : bitmap(bgr.cols, bgr.rows, 8, OrderGray) {
        cv::cvtColor(bgr, source, cv::COLOR_BGR2GRAY);
    }
    Contest Start(const std::string& name, const std::string& peer, double goal,
                  const std::function<int32_t(BitmapDescriptor*)>& operation) {
        Contest c;
        c.operation = name;
        c.peer = peer;
        c.goal = goal;
        c.megapixels = source.total() / 1e6;
        c.pxPrepare = [this] { bitmap.Load(source); };
        c.peerPrepare = [this] { source.copyTo(work); };
        c.pxRun = [this, operation, name] { Expect(operation(bitmap.get()), name.c_str()); };
        return c;
    }
};

// Equalization: OpenCV stretches the cumulative count from its first
// nonzero bin, pxcolor scales it from 0, so the tables differ.
void EqualizeGray(const Pictures& p, Runner& runner) {
    GrayInPlace state(p.bgr);
    cv::Mat equalized;
    Contest c = state.Start("equalization, 8-bit gray", "cv::equalizeHist", 1.0,
                            [](BitmapDescriptor* b) { return Px_HistoEqualizeBitmap(b, HistoEqualizeChannels); });
    c.peerRun = [&] { cv::equalizeHist(state.work, equalized); };
    c.check = [] { return std::string("not compared: tables scaled from 0 against from the first count"); };
    runner.Run(c);
}

void EqualizeChannels(const Pictures& p, Runner& runner) {
    InPlace state(p.bgr);
    cv::Mat planes[3], equalized;
    Contest c = state.Start("equalization, each channel", "split, cv::equalizeHist x3, merge", 1.0,
                            [](BitmapDescriptor* b) { return Px_HistoEqualizeBitmap(b, HistoEqualizeChannels); });
    c.peerRun = [&] {
        cv::split(state.work, planes);
        for (cv::Mat& plane : planes) cv::equalizeHist(plane, plane);
        cv::merge(planes, 3, equalized);
    };
    c.check = [] { return std::string("not compared: tables scaled from 0 against from the first count"); };
    runner.Run(c);
}

// Adaptive contrast on 8-bit gray beside CLAHE with tiles about the window's
// side (clip limit 2): different formulas, so only the speed is compared.
void AdaptiveContrastContest(const Pictures& p, Runner& runner, int32_t window, uint32_t mode,
                             const std::string& name) {
    GrayInPlace state(p.bgr);
    const cv::Size tiles(std::max(1, state.source.cols / window), std::max(1, state.source.rows / window));
    const cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2.0, tiles);
    cv::Mat enhanced;
    Contest c =
        state.Start(name, "cv::createCLAHE, clip 2, tiles of about " + std::to_string(window) + " pixels", 1.0,
                    [window, mode](BitmapDescriptor* b) { return Px_AdaptiveContrastBitmap(b, window, 200, mode); });
    c.peerRun = [&] { clahe->apply(state.work, enhanced); };
    c.check = [] { return std::string("not compared: window extremes and mean against clipped tile histograms"); };
    runner.Run(c);
}

void AdaptiveContrast15(const Pictures& p, Runner& r) {
    AdaptiveContrastContest(p, r, 15, AceExponential, "adaptive contrast, gray, window 15, exponential");
}
void AdaptiveContrast63(const Pictures& p, Runner& r) {
    AdaptiveContrastContest(p, r, 63, AceExponential, "adaptive contrast, gray, window 63, exponential");
}
void AdaptiveContrastLinear15(const Pictures& p, Runner& r) {
    AdaptiveContrastContest(p, r, 15, AceLinear, "adaptive contrast, gray, window 15, linear");
}
void AdaptiveContrastLinear63(const Pictures& p, Runner& r) {
    AdaptiveContrastContest(p, r, 63, AceLinear, "adaptive contrast, gray, window 63, linear");
}

// Automatic binarization against Otsu's threshold: the thresholds are found
// differently (peaks and valley against the largest between-class variance).
void AutoBinary(const Pictures& p, Runner& runner) {
    GrayInPlace state(p.bgr);
    cv::Mat binary;
    Contest c = state.Start("automatic binarization, 8-bit gray", "cv::threshold, Otsu", 1.0, Px_AutoBinaryBitmap);
    c.peerRun = [&] { cv::threshold(state.work, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU); };
    c.check = [] { return std::string("not compared: peaks and valley against Otsu's threshold"); };
    runner.Run(c);
}

// Dynamic binarization against the mean-adaptive threshold of the same
// window: the midpoint of the window's extremes against its mean.
void DynamicBinaryContest(const Pictures& p, Runner& runner, int32_t window) {
    GrayInPlace state(p.bgr);
    cv::Mat binary;
    Contest c = state.Start("dynamic binarization, gray, window " + std::to_string(window),
                            "cv::adaptiveThreshold, mean, block " + std::to_string(window), 1.0,
                            [window](BitmapDescriptor* b) { return Px_DynamicBinaryBitmap(b, window, 15); });
    c.peerRun = [&] {
        cv::adaptiveThreshold(state.work, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, window, 5);
    };
    c.check = [] { return std::string("not compared: extremes' midpoint against the window's mean"); };
    runner.Run(c);
}

void DynamicBinary15(const Pictures& p, Runner& r) { DynamicBinaryContest(p, r, 15); }
void DynamicBinary63(const Pictures& p, Runner& r) { DynamicBinaryContest(p, r, 63); }

// Weighted sum of two pictures into a new one against cv::addWeighted with
// the same weights (70 and 30 percent): each side makes its result in the
// timed call (a new bitmap, a new matrix), released before the next. Ours
// truncates each term (v x w / 100), OpenCV rounds the whole sum: OpenCV's
// samples are 0 to 2 above ours.
void AddWeighted(const Pictures& p, Runner& runner) {
    Bitmap first(p.bgr.cols, p.bgr.rows, 24, OrderBgr), second(p.bgr.cols, p.bgr.rows, 24, OrderBgr);
    cv::Mat flipped;
    cv::flip(p.bgr, flipped, -1);
    first.Load(p.bgr);
    second.Load(flipped);
    PxBitmapList* list = nullptr;
    Expect(CreateBitmapList(&list), "CreateBitmapList");
    Expect(InsertBitmapListItem(list, -1, first.get()), "InsertBitmapListItem");
    Expect(InsertBitmapListItem(list, -1, second.get()), "InsertBitmapListItem");
    const uint32_t weights[2] = {70, 30};
    BitmapDescriptor result{};
    cv::Mat theirs;
    Contest c;
    c.operation = "weighted sum of two pictures, new result";
    c.peer = "cv::addWeighted, new dst";
    c.goal = 1.0;
    c.megapixels = p.megapixels;
    c.pxPrepare = [&] {
        if (result.imageData != nullptr) FreeBitmap(&result);
        result = BitmapDescriptor{};
    };
    c.pxRun = [&] {
        Expect(Px_AddWeightedBitmaps(&result, PX_BITMAP_RECORD_SIZE, list, weights, AddModeWeightedSum),
               "Px_AddWeightedBitmaps");
    };
    c.peerPrepare = [&] { theirs.release(); };
    c.peerRun = [&] { cv::addWeighted(p.bgr, 0.7, flipped, 0.3, 0, theirs); };
    c.check = [&] {
        const cv::Mat mine(result.height, result.width, CV_8UC3, result.imageData,
                           static_cast<size_t>(result.bytesPerLine));
        cv::Mat difference;
        cv::subtract(theirs, mine, difference, cv::noArray(), CV_16S);
        double low = 0, high = 0;
        cv::minMaxLoc(difference.reshape(1), &low, &high);
        return std::string(low >= 0 && high <= 2 ? "ok: " : "FAIL: ") + "cv::addWeighted 0 to 2 above (" +
               Format(low, 0) + " to " + Format(high, 0) + "): terms truncated here, the sum rounded there";
    };
    runner.Run(c);
    if (result.imageData != nullptr) FreeBitmap(&result);
    uint32_t count = 0;
    GetBitmapListCount(list, &count);
    while (count-- > 0) RemoveBitmapListItem(list, 0, nullptr);
    DestroyBitmapList(list);
}

// The square root through its per-call table against cv::LUT with the table
// read off a ramp.
void MathSquareRootContest(const Pictures& p, Runner& runner) {
    const auto operation = [](BitmapDescriptor* b) { return Px_MathFunctionBitmap(b, MathSquareRoot, 16); };
    const cv::Mat table = TableFromRamp(operation);
    InPlace state(p.bgr);
    Contest c = state.Start("math function, square root", "cv::LUT", 1.0, operation);
    c.peerRun = [&] { cv::LUT(state.work, table, state.work); };
    c.check = [&] { return CompareExact(state.Result(), state.work, "cv::LUT; table read off a ramp"); };
    runner.Run(c);
}

// Operations no peer does: pxcolor's MP/s alone (and, with --sizes, how
// their cost grows).
void Alone(const Pictures& p, Runner& runner, const std::string& name,
           const std::function<int32_t(BitmapDescriptor*)>& operation) {
    InPlace state(p.bgr);
    Contest c = state.Start(name, "", 1.0, operation);
    runner.Run(c);
}

void SelectiveColorAlone(const Pictures& p, Runner& runner) {
    SelectiveColor settings{};
    settings.structSize = sizeof(SelectiveColor);
    settings.groups[0] = {-30, 10, 20, 0};
    settings.groups[8] = {0, 0, 0, 25};
    Alone(p, runner, "selective color (reds, blacks)",
          [settings](BitmapDescriptor* b) { return Px_SelectiveColorBitmap(b, &settings); });
}

void ColoredGrayAlone(const Pictures& p, Runner& runner) {
    Alone(p, runner, "colored gray (sepia)",
          [](BitmapDescriptor* b) { return Px_ConvertToColoredGray(b, 299, 587, 114, 200, 0, -200); });
}

void ColorReplaceAlone(const Pictures& p, Runner& runner) {
    const ColorReplaceEntry entry{sizeof(ColorReplaceEntry), PX_RGB(40, 150, 70), 60};
    Alone(p, runner, "color replacement (one color, hue +120°)",
          [entry](BitmapDescriptor* b) { return Px_ColorReplaceBitmap(b, &entry, 1, 12000, 0, 0); });
}

void SegmentAlone(const Pictures& p, Runner& runner) {
    Alone(p, runner, "segmentation, RGB, threshold 12",
          [](BitmapDescriptor* b) { return Px_SegmentBitmap(b, 12, SegmentModeRgb); });
}

void RedeyeAlone(const Pictures& p, Runner& runner) {
    Alone(p, runner, "red-eye removal, whole picture",
          [](BitmapDescriptor* b) { return Px_RemoveRedeyeBitmap(b, PX_RGB(32, 32, 32), 170, 60); });
}

void SampleTargetAlone(const Pictures& p, Runner& runner) {
    Alone(p, runner, "target sampling, every channel, both ends kept", [](BitmapDescriptor* b) {
        return Px_SampleTargetBitmap(b, PX_RGB(160, 128, 112), PX_RGB(128, 128, 128),
                                     SampleTargetAll | SampleCurveBothKept);
    });
}

// Local equalization with tiles and margins of one size: its cost a pixel
// must not grow with the window (15 against 63 within 1.5x, in --sizes too).
void LocalEqualizeAlone(const Pictures& p, Runner& runner, int32_t window) {
    Alone(p, runner, "local equalization, tiles and margins of " + std::to_string(window),
          [window](BitmapDescriptor* b) {
              return Px_LocalHistoEqualizeBitmap(b, window, window, window, window, HistoEqualizeChannels, 0);
          });
}
void LocalEqualize15(const Pictures& p, Runner& r) { LocalEqualizeAlone(p, r, 15); }
void LocalEqualize63(const Pictures& p, Runner& r) { LocalEqualizeAlone(p, r, 63); }

// ---- Contests: color planes --------------------------------------------------------

// The plane records a separation fills, released at the end of their scope.
struct PlaneSet {
    BitmapDescriptor records[4]{};
    BitmapDescriptor* pointers[4] = {&records[0], &records[1], &records[2], &records[3]};
    PlaneSet() = default;
    PlaneSet(const PlaneSet&) = delete;
    PlaneSet& operator=(const PlaneSet&) = delete;
    ~PlaneSet() { Release(); }
    void Release() {
        for (BitmapDescriptor& record : records) {
            if (record.structSize == PX_BITMAP_RECORD_SIZE) FreeBitmap(&record);
        }
    }
    cv::Mat View(int32_t k) const {
        return cv::Mat(records[k].height, records[k].width, CV_8UC1, records[k].imageData,
                       static_cast<size_t>(records[k].bytesPerLine));
    }
};

// Mode 0 against cv::split: each side makes its three new planes in the timed
// call (the last call's are released outside it).
void SeparateBgr(const Pictures& p, Runner& runner) {
    Bitmap source(p.bgr.cols, p.bgr.rows, 24, OrderBgr);
    source.Load(p.bgr);
    PlaneSet planes;
    std::vector<cv::Mat> theirs;
    Contest c;
    c.operation = "separate, mode 0 (blue, green, red planes)";
    c.peer = "cv::split";
    c.goal = 1.0;
    c.megapixels = p.megapixels;
    c.pxPrepare = [&] { planes.Release(); };
    c.pxRun = [&] {
        Expect(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr),
               "Px_ColorSeparateBitmap");
    };
    c.peerPrepare = [&] { theirs.clear(); };
    c.peerRun = [&] { cv::split(p.bgr, theirs); };
    c.check = [&]() -> std::string {
        for (int32_t k = 0; k < 3; ++k) {
            const std::string verdict = CompareExact(planes.View(k), theirs[k], "cv::split");
            if (verdict.rfind("FAIL", 0) == 0) return verdict + " (plane " + std::to_string(k) + ")";
        }
        return "ok: identical to cv::split";
    };
    runner.Run(c);
}

// Mode 0 against cv::merge, from the same planes: each side makes its new
// 24-bit result in the timed call. Top-first planes merge into a result
// stored bottom row first (view 4), turned upright for the check.
void MergeBgr(const Pictures& p, Runner& runner) {
    Bitmap source(p.bgr.cols, p.bgr.rows, 24, OrderBgr);
    source.Load(p.bgr);
    PlaneSet planes;
    Expect(Px_ColorSeparateBitmap(source.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr),
           "Px_ColorSeparateBitmap");
    std::vector<cv::Mat> channels;
    cv::split(p.bgr, channels);
    BitmapDescriptor result{};
    cv::Mat theirs;
    const auto release = [&] {
        if (result.structSize == PX_BITMAP_RECORD_SIZE) FreeBitmap(&result);
    };
    Contest c;
    c.operation = "merge, mode 0 (blue, green, red planes)";
    c.peer = "cv::merge";
    c.goal = 1.0;
    c.megapixels = p.megapixels;
    c.pxPrepare = release;
    c.pxRun = [&] {
        Expect(Px_ColorMergeBitmap(&result, planes.pointers, PX_BITMAP_RECORD_SIZE, PlanesModeBgr),
               "Px_ColorMergeBitmap");
    };
    c.peerPrepare = [&] { theirs.release(); };
    c.peerRun = [&] { cv::merge(channels, theirs); };
    c.check = [&] {
        const cv::Mat stored(result.height, result.width, CV_8UC3, result.imageData,
                             static_cast<size_t>(result.bytesPerLine));
        cv::Mat upright;
        cv::flip(stored, upright, 0);
        return CompareExact(upright, theirs, "cv::merge (result turned upright)");
    };
    runner.Run(c);
    release();
}

const ContestMaker kContests[] = {CopyLimit,
                                  Invert,
                                  Contrast,
                                  Gamma,
                                  Posterize,
                                  ColorLevels,
                                  ColorBalance,
                                  AutoLevelsChannels,
                                  AutoLevelsOneRange,
                                  Duotone,
                                  Hue,
                                  Saturation,
                                  ConvertHsv,
                                  ConvertHls,
                                  ConvertYcrcb,
                                  ConvertXyz,
                                  ConvertLabTable,
                                  ConvertLabTableBack,
                                  ConvertLab,
                                  GrayScale,
                                  Desaturate,
                                  Tint,
                                  DeepHue,
                                  DeepInvert,
                                  PaletteInvert,
                                  RectInvert,
                                  EllipseInvert,
                                  ChannelMix,
                                  ThresholdHsv,
                                  EqualizeGray,
                                  EqualizeChannels,
                                  AdaptiveContrast15,
                                  AdaptiveContrast63,
                                  AdaptiveContrastLinear15,
                                  AdaptiveContrastLinear63,
                                  AutoBinary,
                                  DynamicBinary15,
                                  DynamicBinary63,
                                  AddWeighted,
                                  MathSquareRootContest,
                                  SelectiveColorAlone,
                                  ColoredGrayAlone,
                                  ColorReplaceAlone,
                                  SegmentAlone,
                                  RedeyeAlone,
                                  SampleTargetAlone,
                                  LocalEqualize15,
                                  LocalEqualize63,
                                  SeparateBgr,
                                  MergeBgr};

// The operations --sizes runs: the copy, a table, a hue change, a conversion,
// the window operations and those no peer does.
const ContestMaker kSizeContests[] = {CopyLimit,
                                      Invert,
                                      Contrast,
                                      Hue,
                                      ConvertHsv,
                                      GrayScale,
                                      AdaptiveContrast15,
                                      DynamicBinary15,
                                      SelectiveColorAlone,
                                      ColoredGrayAlone,
                                      ColorReplaceAlone,
                                      SegmentAlone,
                                      RedeyeAlone,
                                      SampleTargetAlone,
                                      LocalEqualize15};

// The operations --threads N times at 1 and N threads: tables, the three-table
// and histogram forms, duotone, and the color operations.
const ContestMaker kThreadContests[] = {Invert,     Contrast,  ColorLevels, AutoLevelsChannels, Duotone, Hue,
                                        Desaturate, GrayScale, Tint};

// Nanoseconds a pixel of each contest at each size.
class SizesRunner : public Runner {
  public:
    explicit SizesRunner(int32_t calls) : calls_(calls) {}
    // The contests that follow run at size `index` (the sizes are swept
    // several times, so that a change of the machine's load falls on every
    // size alike; each cell is the median over the sweeps).
    void AtSize(size_t index, double megapixels) {
        if (index == sizes_.size()) sizes_.push_back(megapixels);
        size_ = index;
        index_ = 0;
    }
    void Run(const Contest& c) override {
        std::fprintf(stderr, "  %s at %.0f MP\n", c.operation.c_str(), sizes_[size_]);
        std::vector<Side> sides{{&c.pxPrepare, &c.pxRun, 1, 1, {}}};
        if (!c.peer.empty()) sides.push_back({&c.peerPrepare, &c.peerRun, 1, 1, {}});
        const std::vector<double> medians = TimeSides(sides, calls_);
        if (index_ == rows_.size()) rows_.push_back({c.operation, c.peer, c.limit, {}, {}});
        Row& row = rows_[index_++];
        row.px.resize(sizes_.size());
        row.peer.resize(sizes_.size());
        row.px[size_].push_back(medians[0] / c.megapixels * 1e3);
        row.peer[size_].push_back(medians.size() > 1 ? medians[1] / c.megapixels * 1e3 : 0);
    }
    // Cells are appended piece by piece: g++ 12 warns falsely (-Wrestrict)
    // about `" " + std::string` in these loops.
    void Print() const {
        std::string head = "| operation | side |", rule = "| --- | --- |";
        for (double mp : sizes_) {
            head.append(" ").append(Format(mp, 0)).append(" MP ns/pixel |");
            rule += " ---: |";
        }
        head += " largest / smallest | within " + Format(100 * (kSizeSpread - 1), 0) + "% |";
        rule += " ---: | --- |";
        std::printf("%s\n%s\n", head.c_str(), rule.c_str());
        int32_t missed = 0;
        for (const Row& row : rows_) {
            // The copy is the memory's figure, not an operation's: not held to the bound.
            missed += PrintLine(row.operation, "pxcolor", row.px, !row.limit) ? 0 : 1;
            if (!row.peerName.empty()) {
                PrintLine(row.operation, std::string("peer: ").append(row.peerName), row.peer, false);
            }
        }
        std::printf(
            "\n%d pxcolor operation%s outside the bound: the largest time a pixel over the smallest at "
            "most %.2f.\n",
            missed, missed == 1 ? "" : "s", kSizeSpread);
    }

  private:
    struct Row {
        std::string operation, peerName;
        bool limit;                                 // the copy limit, which is not held to the bound
        std::vector<std::vector<double>> px, peer;  // ns a pixel, a size, a sweep
    };
    // Answers whether the row keeps within the bound (always, when not held to it).
    static bool PrintLine(const std::string& operation, const std::string& side,
                          const std::vector<std::vector<double>>& sweeps, bool held) {
        std::vector<double> ns;
        for (const std::vector<double>& size : sweeps) ns.push_back(Median(size));
        std::string line = "| " + operation + " | " + side + " |";
        for (double value : ns) line.append(" ").append(Format(value, 2)).append(" |");
        const double spread = *std::max_element(ns.begin(), ns.end()) / *std::min_element(ns.begin(), ns.end());
        const bool within = spread <= kSizeSpread;
        line.append(" ").append(Format(spread, 2)).append(" | ");
        line.append(!held ? "—" : within ? "ok" : "**missed**").append(" |");
        std::printf("%s\n", line.c_str());
        return within || !held;
    }
    int32_t calls_;
    std::vector<double> sizes_;
    size_t size_ = 0;   // the size being run
    size_t index_ = 0;  // the next contest's row
    std::vector<Row> rows_;
};

// ---- Threads ---------------------------------------------------------------------

// The machine's own limit for a pass split over threads, in the same run: no
// library, persistent std::threads woken together for each pass (the least
// any pool pays to wake its threads), the calling thread among them, each
// claiming a few rows at a time from a shared counter until none are left.
// A thread that comes in after the last rows are claimed sits the pass out,
// so the pass waits for no thread the machine has not run yet.
class BarePool {
  public:
    using Rows = std::function<void(int32_t first, int32_t end)>;

    explicit BarePool(int32_t threads) {
        for (int32_t i = 1; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
    }
    ~BarePool() {
        stop_.store(true);
        generation_.fetch_add(1);
        generation_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    BarePool(const BarePool&) = delete;
    BarePool& operator=(const BarePool&) = delete;

    // rows(first, end) over [0, count) on the threads that come in; returns
    // once every row is done.
    void Run(int32_t count, const Rows& rows) {
        rows_ = &rows;
        count_ = count;
        next_.store(0);
        door_.store(kOpen);
        generation_.fetch_add(1);
        generation_.notify_all();
        Work();
        door_.fetch_and(~kOpen);
        for (uint32_t inside = door_.load(); inside != 0; inside = door_.load()) door_.wait(inside);
    }

  private:
    static constexpr int32_t kChunkRows = 4;
    static constexpr uint32_t kOpen = 0x80000000u;

    void Work() {
        for (;;) {
            const int32_t first = next_.fetch_add(kChunkRows);
            if (first >= count_) return;
            (*rows_)(first, std::min(first + kChunkRows, count_));
        }
    }
    void Serve() {
        uint32_t seen = generation_.load();
        for (;;) {
            generation_.wait(seen);
            seen = generation_.load();
            if (stop_.load()) return;
            uint32_t door = door_.load();
            while ((door & kOpen) != 0 && !door_.compare_exchange_weak(door, door + 1)) {
            }
            if ((door & kOpen) == 0) continue;  // the pass is over
            Work();
            if (door_.fetch_sub(1) == 1) door_.notify_one();
        }
    }

    std::atomic<bool> stop_{false};
    const Rows* rows_ = nullptr;  // set before the door opens
    int32_t count_ = 0;
    alignas(64) std::atomic<uint32_t> generation_{0};
    alignas(64) std::atomic<uint32_t> door_{0};  // kOpen while rows are handed out | threads inside
    alignas(64) std::atomic<int32_t> next_{0};
    std::vector<std::thread> threads_;
};

// Speed-up of each operation from one thread to N against the machine's
// limit, measured in the same interleaved rounds as the operation (the load
// of a shared machine moves from one row to the next): the speed-up of a bare
// scalar pass (a byte table over every sample, in place, as the plain table
// loop does) and the memory ceiling (a vectorised in-place pass: bytes in and
// out as fast as the memory takes them). An operation's limit is the smaller
// of the bare pass's speed-up and the ceiling over its own one-thread speed.
class ThreadsRunner : public Runner {
  public:
    // The bare passes run over a copy of `picture` (24-bit).
    ThreadsRunner(int32_t calls, int32_t threads, std::string only, const cv::Mat& picture)
        : calls_(calls),
          threads_(threads),
          only_(std::move(only)),
          picture_(picture),
          work_(picture.clone()),
          pool_(threads) {
        for (int32_t i = 0; i < 256; ++i) table_[i] = static_cast<uint8_t>(255 - i);
        const auto rows = [this](auto row) {
            return [this, row](int32_t first, int32_t end) {
                for (int32_t y = first; y < end; ++y) row(work_.ptr<uint8_t>(y), 3 * work_.cols);
            };
        };
        lookup_ = rows([this](uint8_t* row, int32_t n) {
            for (int32_t x = 0; x < n; ++x) row[x] = table_[row[x]];
        });
        flip_ = rows([](uint8_t* row, int32_t n) {
            for (int32_t x = 0; x < n; ++x) row[x] ^= 0xFF;
        });
        prepare_ = [this] { picture_.copyTo(work_); };
        lookupOne_ = [this] { lookup_(0, work_.rows); };
        lookupAll_ = [this] { pool_.Run(work_.rows, lookup_); };
        flipOne_ = [this] { flip_(0, work_.rows); };
        flipAll_ = [this] { pool_.Run(work_.rows, flip_); };
    }

    void Run(const Contest& c) override {
        if (!only_.empty() && c.operation.find(only_) == std::string::npos) return;
        std::fprintf(stderr, "  %s at 1 and %d threads, with the bare passes\n", c.operation.c_str(), threads_);
        Row row{c.operation, {}, "not compared: no result to read"};
        if (c.result) {
            if (c.pxPrepare) c.pxPrepare();
            c.pxRun();
            const cv::Mat one = c.result().clone();
            if (c.pxPrepare) c.pxPrepare();
            SetPxcolorThreads(threads_);
            c.pxRun();
            SetPxcolorThreads(1);
            row.check = CompareExact(c.result(), one, "the bytes of one thread");
        }
        std::vector<Side> sides{{&c.pxPrepare, &c.pxRun, 1, 1, {}}, {&c.pxPrepare, &c.pxRun, 1, threads_, {}},
                                {&prepare_, &lookupOne_, 1, 1, {}}, {&prepare_, &lookupAll_, 1, 1, {}},
                                {&prepare_, &flipOne_, 1, 1, {}},   {&prepare_, &flipAll_, 1, 1, {}}};
        const std::vector<double> medians = TimeSides(sides, calls_);
        const double megapixels[] = {c.megapixels, c.megapixels, Bare(), Bare(), Bare(), Bare()};
        for (size_t i = 0; i < medians.size(); ++i) row.rates[i] = megapixels[i] / medians[i];
        rows_.push_back(row);
    }

    void Print() const {
        const std::string n = std::to_string(threads_);
        std::printf(
            "| operation | 1 thread MP/s | %s threads MP/s | speed-up | / threads | bare pass: 1 / %s threads "
            "MP/s, speed-up | memory ceiling MP/s | limit | / limit | goal | check |\n",
            n.c_str(), n.c_str());
        std::printf("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- | --- |\n");
        int32_t missed = 0, failed = 0;
        for (const Row& row : rows_) {
            const double* r = row.rates;
            const double speedUp = r[1] / r[0], bareSpeedUp = r[3] / r[2];
            const double limit = std::min(bareSpeedUp, r[5] / r[0]);
            const bool met = speedUp >= kLinearShare * threads_ || speedUp >= kLimitShare * limit;
            missed += met ? 0 : 1;
            failed += row.check.rfind("FAIL", 0) == 0 ? 1 : 0;
            std::string goal = "≥ " + Format(kLinearShare * threads_, 1) + " or ≥ " + Format(kLimitShare * limit, 1);
            if (!met) goal += " **missed**";
            std::printf("| %s | %s | %s | %s | %s | %s / %s, %s | %s | %s | %s | %s | %s |\n", row.operation.c_str(),
                        FormatRate(r[0]).c_str(), FormatRate(r[1]).c_str(), Format(speedUp, 2).c_str(),
                        Format(speedUp / threads_, 2).c_str(), FormatRate(r[2]).c_str(), FormatRate(r[3]).c_str(),
                        Format(bareSpeedUp, 2).c_str(), FormatRate(r[5]).c_str(), Format(limit, 2).c_str(),
                        Format(speedUp / limit, 2).c_str(), goal.c_str(), row.check.c_str());
        }
        std::printf(
            "\n%d goal%s missed; %d check%s failed. Goal: speed-up ≥ %.1f x threads, or ≥ %.2f x the "
            "limit (the bare pass's speed-up, or the memory ceiling over the one-thread speed, whichever "
            "is less), each measured in the operation's own interleaved rounds.\n",
            missed, missed == 1 ? "" : "s", failed, failed == 1 ? "" : "s", kLinearShare, kLimitShare);
    }

  private:
    static constexpr double kLinearShare = 0.7;  // near-linear: this share of the thread count
    static constexpr double kLimitShare = 0.85;  // or this share of what the machine allows

    double Bare() const { return picture_.total() / 1e6; }

    struct Row {
        std::string operation;
        // pxcolor at 1 and N threads, the bare pass at 1 and N, the in-place pass at 1 and N
        double rates[6];
        std::string check;
    };
    int32_t calls_;
    int32_t threads_;
    std::string only_;
    const cv::Mat& picture_;
    cv::Mat work_;
    uint8_t table_[256];
    BarePool pool_;
    BarePool::Rows lookup_, flip_;
    std::function<void()> prepare_, lookupOne_, lookupAll_, flipOne_, flipAll_;
    std::vector<Row> rows_;
};

std::string CpuName() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown processor";
}

struct Options {
    int32_t calls = 15;
    int32_t threads = 0;
    bool sizes = false;
    std::string only;
};

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto number = [&](int32_t least) {
            if (i + 1 >= argc) Fail(arg + " needs a number");
            const int32_t value = std::atoi(argv[++i]);
            if (value < least) Fail(arg + " must be at least " + std::to_string(least));
            return value;
        };
        if (arg == "--calls") {
            o.calls = number(kMinCalls);
        } else if (arg == "--threads") {
            o.threads = number(1);
        } else if (arg == "--sizes") {
            o.sizes = true;
        } else if (arg == "--only" && i + 1 < argc) {
            o.only = argv[++i];
        } else {
            Fail("usage: pxcolor_peer_bench [--calls N] [--threads N] [--sizes] [--only TEXT]");
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    cv::setNumThreads(1);
    std::string threads = "one thread";
    if (options.threads > 0) {
        threads += ", and " + std::to_string(options.threads) + " threads: OpenCV, and pxcolor " +
                   (SetPxcolorThreads(1) ? "through its thread setting" : "n/a (it has no thread setting)");
    }
    std::printf("pxcolor against OpenCV %s, %s; %s\n", CV_VERSION, threads.c_str(), CpuName().c_str());
    std::printf("OpenCV CPU features: %s; IPP %s\n\n", cv::getCPUFeaturesLine().c_str(),
                cv::ipp::useIPP() ? "in use" : "not in use");

    if (options.sizes) {
        SizesRunner runner(kMinCalls);
        const cv::Size sizes[] = {cv::Size(1000, 1000), cv::Size(4000, 3000), cv::Size(8000, 6000)};
        for (int32_t sweep = 0; sweep < kSizeSweeps; ++sweep) {
            for (size_t i = 0; i < std::size(sizes); ++i) {
                std::fprintf(stderr, "sweep %d: making the %dx%d picture\n", sweep + 1, sizes[i].width,
                             sizes[i].height);
                const Pictures p = MakePictures(sizes[i].width, sizes[i].height, false);
                runner.AtSize(i, p.megapixels);
                for (ContestMaker make : kSizeContests) make(p, runner);
            }
        }
        std::printf(
            "Time a pixel at 1, 12 and 48 megapixels (median of %d calls a side at each size, then the "
            "median of %d sweeps over the sizes):\n\n",
            kMinCalls, kSizeSweeps);
        runner.Print();
        return 0;
    }

    std::fprintf(stderr, "making the 4000x3000 picture\n");
    const Pictures p = MakePictures(4000, 3000, true);
    TableRunner runner(options.calls, options.threads, options.only);
    for (ContestMaker make : kContests) make(p, runner);
    std::printf(
        "4000x3000 picture (%.0f MP), 24-bit blue-green-red (48-bit for the 48-bit rows); median of %d timed "
        "calls a side in %d interleaved rounds after %d warm-up calls; every call on a fresh copy. MP/s "
        "counts the pixels an operation changes (the region's for the region rows); ratio = pxcolor MP/s / "
        "peer MP/s, held to the goal.\n\n",
        p.megapixels, (options.calls + kRounds - 1) / kRounds * kRounds, kRounds, kWarmUps);
    runner.Print();
    if (options.threads > 0) {
        ThreadsRunner scaling(options.calls, options.threads, options.only, p.bgr);
        for (ContestMaker make : kThreadContests) make(p, scaling);
        std::printf(
            "\nSpeed-up from 1 to %d threads (pxcolor's thread setting; median of %d timed calls a side in "
            "%d interleaved rounds), against this machine's limit measured in the same run:\n\n",
            options.threads, (options.calls + kRounds - 1) / kRounds * kRounds, kRounds);
        scaling.Print();
    }
    return 0;
}
