// Color threshold: every pixel goes into a color space of the conversion
// engine, each of its three channels is compared with the caller's range,
// the values (or whole pixels) a range selects take a channel limit, and the
// pixel comes back. Per call, every channel gets a table over its limits of
// what each value becomes (or whether it selects the pixel), so a row costs
// the two conversions and a look-up a channel. RGB at 8 bits without
// whole-pixel channels is three byte tables on the samples themselves; HSV
// at 8 bits is one SIMD pass with each channel's rule between the
// conversions (Common/ClrThr_hwy.cpp).
// Exports: Px_ColorThresholdBitmap.
#include <algorithm>
#include <array>
#include <cstring>

#include "Common/ClrSpc_hwy.h"
#include "Common/ClrThr_hwy.h"
#include "Common/ColorSpaceEngine.h"
#include "frame/Frame.h"
#include "platform/FastPaths.h"
#include "platform/SimdKernels.h"
#include "pxcolor_colorspace.h"
#include "pxcolor_threshold.h"

namespace px {
namespace {

// ---- Constants ----------------------------------------------------------------

constexpr uint32_t kChannelRecordSize = sizeof(ThresholdChannel);
constexpr int32_t kChannels = 3;
// Spaces with three channels that unpack into planes: RGB to CMY. CMYK has a
// fourth, the table-driven L*a*b* needs tables this operation does not
// build, and the spherical form's limits would be those of a sample.
constexpr int32_t kThresholdSpaces = ColorSpaceCmy + 1;

// Flag fields.
constexpr uint32_t kSelectInsideBits = 0x00F;
constexpr uint32_t kWholePixelBits = 0x0F0;
constexpr uint32_t kModeBits = 0xF00;
constexpr uint32_t kLowByte = 0x0FF;
constexpr uint32_t kUpperMode = ThresholdToUpper;
constexpr uint32_t kClampMode = ThresholdClamp;
constexpr uint32_t kLargestFlags = 529;

// Classes of a channel value.
constexpr uint8_t kKeep = 0;
constexpr uint8_t kFirstValue = 1;   // the class-1 value: lower limit, or upper with kUpperMode
constexpr uint8_t kSecondValue = 2;  // above the maximum in kClampMode: upper limit

constexpr int32_t kPaletteRowPixels = 1;

// ---- Channel limits --------------------------------------------------------------

struct ChannelLimits {
    int32_t lower;
    int32_t upper;
};

struct SpaceLimits {
    bool deep;  // 16-bit samples
    ChannelLimits channels[kChannels];
};

constexpr ChannelLimits kSample8{0, 255};
constexpr ChannelLimits kSample16{0, 65535};
constexpr ChannelLimits kHue8{0, 360};
constexpr ChannelLimits kHue16{0, 36000};
constexpr ChannelLimits kPercent8{0, 100};
constexpr ChannelLimits kPercent16{0, 10000};
constexpr ChannelLimits kSigned8{-128, 127};
constexpr ChannelLimits kSigned16{-32768, 32767};

// By ColorSpaceId, record order; 8-bit then 16-bit samples. RGB at 16 bits
// covers the whole sample, as every other sample channel does.
constexpr ChannelLimits kLimits[kThresholdSpaces][2][kChannels] = {
    {{kSample8, kSample8, kSample8}, {kSample16, kSample16, kSample16}},                    // RGB
    {{kHue8, kPercent8, kSample8}, {kHue16, kPercent16, kSample16}},                        // HSV
    {{kHue8, kSample8, kPercent8}, {kHue16, kSample16, kPercent16}},                        // HLS
    {{kSample8, kSample8, kSample8}, {kSample16, kSample16, kSample16}},                    // XYZ
    {{kSample8, kSigned8, kSigned8}, {kSample16, kSigned16, kSigned16}},                    // YCrCb
    {{kSample8, {-112, 111}, {-138, 137}}, {kSample16, {-28567, 28566}, {-35337, 35336}}},  // YUV
    {{kPercent8, kSigned8, kSigned8}, {kPercent16, kSigned16, kSigned16}},                  // L*a*b*
    {{kSample8, kSample8, kSample8}, {kSample16, kSample16, kSample16}},                    // CMY
};

// The limits of a space's channels for a bitmap: 16-bit samples at 48 and 64
// bits per pixel. colorSpace is one of the threshold spaces.
SpaceLimits SetThresholdLimits(int32_t bitsPerPixel, int32_t colorSpace) {
    SpaceLimits limits{};
    limits.deep = bitsPerPixel == 48 || bitsPerPixel == 64;
    for (int32_t c = 0; c < kChannels; ++c) limits.channels[c] = kLimits[colorSpace][limits.deep ? 1 : 0][c];
    return limits;
}

// ---- Checks ---------------------------------------------------------------------

int32_t CheckThresholdSpace(int32_t colorSpace) {
    return static_cast<uint32_t>(colorSpace) < kThresholdSpaces ? StatusSuccess : StatusInvalidParameter;
}

int32_t CheckFlags(uint32_t flags) {
    if ((flags & kModeBits) == kClampMode && (flags & kLowByte) != 0) return StatusInvalidParameter;
    return flags <= kLargestFlags ? StatusSuccess : StatusInvalidParameter;
}

int32_t CheckThresholdChannels(const ThresholdChannel* records, const SpaceLimits& limits) {
    for (int32_t c = 0; c < kChannels; ++c) {
        const ThresholdChannel& r = records[c];
        const ChannelLimits& l = limits.channels[c];
        if (r.minimum < l.lower || r.maximum > l.upper || r.maximum < r.minimum) return StatusInvalidParameter;
        if (const int32_t status = CheckFlags(r.flags); status != StatusSuccess) return status;
    }
    return StatusSuccess;
}

// ---- Classification ----------------------------------------------------------------

// The class of a channel value: selected values (inside the range with a
// nonzero low nibble, else outside it) take the class-1 value; in clamp mode
// values below the minimum class 1, above the maximum class 2.
uint8_t ClassOf(const ThresholdChannel& r, int64_t value) {
    if ((r.flags & kModeBits) == kClampMode) {
        return value < r.minimum ? kFirstValue : value > r.maximum ? kSecondValue : kKeep;
    }
    const bool inside = value >= r.minimum && value <= r.maximum;
    const bool selectInside = (r.flags & kSelectInsideBits) != 0;
    return inside == selectInside ? kFirstValue : kKeep;
}

// What one plane does, with its tables over lower to upper.
struct ChannelTable {
    ThresholdChannel record;
    int32_t lower;
    uint32_t span;  // upper - lower: the tables have span + 1 entries
    bool wholePixel;
    int32_t values[3];        // by class: unused, class-1 value, class-2 value
    const uint8_t* classes;   // class of lower + i
    const int32_t* replaced;  // what lower + i becomes in this channel alone

    // Values outside the limits (which the engine does not produce) are
    // classified by comparison rather than read from outside the tables.
    uint8_t Class(int32_t value) const {
        const uint32_t i = static_cast<uint32_t>(value) - static_cast<uint32_t>(lower);
        return i <= span ? classes[i] : ClassOf(record, value);
    }
    int32_t Replace(int32_t value) const {
        const uint32_t i = static_cast<uint32_t>(value) - static_cast<uint32_t>(lower);
        if (i <= span) return replaced[i];
        const uint8_t c = ClassOf(record, value);
        return c == kKeep ? value : values[c];
    }
};

// The tables' storage for one call.
struct ThresholdTables {
    TrackedArray<uint8_t> classes[kChannels];
    TrackedArray<int32_t> replaced[kChannels];
};

// The record that plane p applies: RGB planes hold blue, green, red, so that
// record 0 (red) goes to plane 2.
int32_t RecordOfPlane(int32_t colorSpace, int32_t plane) {
    return colorSpace == ColorSpaceRgb ? kChannels - 1 - plane : plane;
}

// Per plane: the class of every value from the lower to the upper limit,
// and the value each becomes when its channel replaces only itself.
int32_t BuildThresholdTables(const ThresholdChannel* records, int32_t colorSpace, const SpaceLimits& limits,
                             ThresholdTables& tables, ChannelTable* planes) {
    for (int32_t p = 0; p < kChannels; ++p) {
        const int32_t c = RecordOfPlane(colorSpace, p);
        const ThresholdChannel& r = records[c];
        const ChannelLimits& l = limits.channels[c];
        const auto entries = static_cast<uint32_t>(l.upper - l.lower) + 1;
        tables.classes[p] = TrackedArray<uint8_t>(entries);
        if (!tables.classes[p]) return StatusNoMemory;
        tables.replaced[p] = TrackedArray<int32_t>(entries);
        if (!tables.replaced[p]) return StatusNoMemory;
        ChannelTable& t = planes[p];
        t.record = r;
        t.lower = l.lower;
        t.span = entries - 1;
        t.wholePixel = (r.flags & kWholePixelBits) != 0;
        t.values[kKeep] = 0;
        t.values[kFirstValue] = (r.flags & kModeBits) == kUpperMode ? l.upper : l.lower;
        t.values[kSecondValue] = l.upper;
        for (uint32_t i = 0; i < entries; ++i) {
            const int32_t value = l.lower + static_cast<int32_t>(i);
            const uint8_t cls = ClassOf(r, value);
            tables.classes[p][i] = cls;
            tables.replaced[p][i] = cls == kKeep ? value : t.values[cls];
        }
        t.classes = tables.classes[p].get();
        t.replaced = tables.replaced[p].get();
    }
    return StatusSuccess;
}

// Plane 0, 1, then 2 over pixels first to end - 1: a channel of its own
// replaces its value; a whole-pixel channel that selects a pixel gives all
// three planes their class-1 values. Later planes see what earlier ones set.
void ThresholdPlanes(const ChannelTable* channels, int32_t* const* planes, int32_t first, int32_t end) {
    for (int32_t p = 0; p < kChannels; ++p) {
        const ChannelTable& t = channels[p];
        int32_t* values = planes[p];
        if (!t.wholePixel) {
            for (int32_t x = first; x < end; ++x) values[x] = t.Replace(values[x]);
            continue;
        }
        // Selected or not by a choice of values rather than a branch: a
        // threshold inside the data makes the branch unpredictable.
        for (int32_t x = first; x < end; ++x) {
            const bool selected = t.Class(values[x]) != kKeep;
            for (int32_t k = 0; k < kChannels; ++k) {
                planes[k][x] = selected ? channels[k].values[kFirstValue] : planes[k][x];
            }
        }
    }
}

// ---- Planes -------------------------------------------------------------------------

// A field of a space pixel: its width in bytes, negative when signed; little-endian.
template <int kWidth>
int32_t ReadField(const uint8_t* at) {
    if constexpr (kWidth == 1) {
        return at[0];
    } else if constexpr (kWidth == -1) {
        return static_cast<int8_t>(at[0]);
    } else if constexpr (kWidth == 2 || kWidth == -2) {
        const auto bits = static_cast<uint16_t>(at[0] | at[1] << 8);
        return kWidth < 0 ? static_cast<int16_t>(bits) : bits;
    } else {
        // 32-bit fields hold hue (below 36000) and the wide V of YUV: both fit.
        uint32_t bits = 0;
        for (int32_t b = 3; b >= 0; --b) bits = bits << 8 | at[b];
        return static_cast<int32_t>(bits);
    }
}

template <int kWidth>
void WriteField(uint8_t* at, int32_t value) {
    constexpr int32_t kBytes = kWidth < 0 ? -kWidth : kWidth;
    const auto bits = static_cast<uint32_t>(value);  // the low bits of the value
    for (int32_t b = 0; b < kBytes; ++b) at[b] = static_cast<uint8_t>(bits >> (8 * b));
}

constexpr int32_t FieldBytes(int width) { return width < 0 ? -width : width; }

// Space buffer <-> planes for one layout; kReversed puts field k in plane 2 - k.
template <int kW0, int kW1, int kW2, bool kReversed = false>
struct PlaneLayout {
    static constexpr int32_t kOffset1 = FieldBytes(kW0);
    static constexpr int32_t kOffset2 = kOffset1 + FieldBytes(kW1);
    static constexpr int32_t kSize = kOffset2 + FieldBytes(kW2);
    static constexpr int32_t Plane(int32_t field) { return kReversed ? kChannels - 1 - field : field; }

    static void Unpack(const uint8_t* space, int32_t first, int32_t end, int32_t* const* planes) {
        int32_t* p0 = planes[Plane(0)];
        int32_t* p1 = planes[Plane(1)];
        int32_t* p2 = planes[Plane(2)];
        for (int32_t x = first; x < end; ++x) {
            const uint8_t* at = space + static_cast<size_t>(x) * kSize;
            p0[x] = ReadField<kW0>(at);
            p1[x] = ReadField<kW1>(at + kOffset1);
            p2[x] = ReadField<kW2>(at + kOffset2);
        }
    }
    static void Pack(uint8_t* space, int32_t first, int32_t end, const int32_t* const* planes) {
        const int32_t* p0 = planes[Plane(0)];
        const int32_t* p1 = planes[Plane(1)];
        const int32_t* p2 = planes[Plane(2)];
        for (int32_t x = first; x < end; ++x) {
            uint8_t* at = space + static_cast<size_t>(x) * kSize;
            WriteField<kW0>(at, p0[x]);
            WriteField<kW1>(at + kOffset1, p1[x]);
            WriteField<kW2>(at + kOffset2, p2[x]);
        }
    }
};

using UnpackPlanesRow = void (*)(const uint8_t* space, int32_t first, int32_t end, int32_t* const* planes);
using PackPlanesRow = void (*)(uint8_t* space, int32_t first, int32_t end, const int32_t* const* planes);

struct PlaneCodec {
    UnpackPlanesRow unpack;
    PackPlanesRow pack;
    int32_t pixelSize;  // bytes of a space pixel
};

template <class Layout>
constexpr PlaneCodec CodecOf() {
    return {Layout::Unpack, Layout::Pack, Layout::kSize};
}

// By ColorSpaceId, the layouts of the conversion engine's space buffers.
constexpr PlaneCodec kCodecs8[kThresholdSpaces] = {
    CodecOf<PlaneLayout<1, 1, 1, true>>(), CodecOf<PlaneLayout<2, 1, 1>>(),   CodecOf<PlaneLayout<2, 1, 1>>(),
    CodecOf<PlaneLayout<1, 1, 1>>(),       CodecOf<PlaneLayout<1, -1, -1>>(), CodecOf<PlaneLayout<1, -1, -2>>(),
    CodecOf<PlaneLayout<1, -1, -1>>(),     CodecOf<PlaneLayout<1, 1, 1>>(),
};
constexpr PlaneCodec kCodecs16[kThresholdSpaces] = {
    CodecOf<PlaneLayout<2, 2, 2, true>>(), CodecOf<PlaneLayout<4, 2, 2>>(),   CodecOf<PlaneLayout<4, 2, 2>>(),
    CodecOf<PlaneLayout<2, 2, 2>>(),       CodecOf<PlaneLayout<2, -2, -2>>(), CodecOf<PlaneLayout<2, -2, -4>>(),
    CodecOf<PlaneLayout<2, -2, -2>>(),     CodecOf<PlaneLayout<2, 2, 2>>(),
};

constexpr int32_t kDeepKeys = 8 * 16;  // key of the first 16-bit space: (16 - 8) x 16

// The codec of a SpacePixelSize key ((bits per sample - 8) x 16 + id) of a
// threshold space, or null.
const PlaneCodec* PlaneCodecFor(int32_t key) {
    if (key >= 0 && key < kThresholdSpaces) return &kCodecs8[key];
    if (key >= kDeepKeys && key < kDeepKeys + kThresholdSpaces) return &kCodecs16[key - kDeepKeys];
    return nullptr;
}

void UnpackPlanes(const PlaneCodec& codec, const uint8_t* space, int32_t first, int32_t end, int32_t* const* planes) {
    codec.unpack(space, first, end, planes);
}

void PackPlanes(const PlaneCodec& codec, uint8_t* space, int32_t first, int32_t end, const int32_t* const* planes) {
    codec.pack(space, first, end, planes);
}

// ---- Converters ------------------------------------------------------------------------

// The engine's row converters of one space and depth, chosen once a call:
// at 8 bits its fast forms where it has them and the calling thread has the
// fast paths on.
template <class Sample>
struct SpaceRows {
    void (*forward)(int32_t, int32_t, const Sample*, uint8_t*);
    void (*inverse)(int32_t, int32_t, Sample*, const uint8_t*);
    FastForward8 fastForward = nullptr;
    FastInverse8 fastInverse = nullptr;

    void Forward(int32_t first, int32_t end, const Sample* bgr, uint8_t* space) const {
        if constexpr (sizeof(Sample) == 1) {
            if (fastForward != nullptr) return fastForward(first, end, bgr, space, nullptr);
        }
        forward(first, end, bgr, space);
    }
    void Inverse(int32_t first, int32_t end, Sample* bgr, const uint8_t* space) const {
        if constexpr (sizeof(Sample) == 1) {
            if (fastInverse != nullptr) return fastInverse(first, end, bgr, space, nullptr);
        }
        inverse(first, end, bgr, space);
    }
};

struct SpaceConverters {
    SpaceRows<uint8_t> rows8;
    SpaceRows<uint16_t> rows16;
};

constexpr SpaceConverters kConverters[kThresholdSpaces] = {
    {{BgrToRgb8, RgbToBgr8}, {BgrToRgb16, RgbToBgr16}},         {{BgrToHsv8, HsvToBgr8}, {BgrToHsv16, HsvToBgr16}},
    {{BgrToHls8, HlsToBgr8}, {BgrToHls16, HlsToBgr16}},         {{BgrToXyz8, XyzToBgr8}, {BgrToXyz16, XyzToBgr16}},
    {{BgrToYcrcb8, YcrcbToBgr8}, {BgrToYcrcb16, YcrcbToBgr16}}, {{BgrToYuv8, YuvToBgr8}, {BgrToYuv16, YuvToBgr16}},
    {{BgrToLab8, LabToBgr8}, {BgrToLab16, LabToBgr16}},         {{BgrToCmy8, CmyToBgr8}, {BgrToCmy16, CmyToBgr16}},
};

SpaceConverters ChooseConverters(int32_t colorSpace) {
    SpaceConverters converters = kConverters[colorSpace];
    const FastSpaceConverters8 fast = ChooseFastSpaceConverters8();
    converters.rows8.fastForward = fast.forward[colorSpace];
    converters.rows8.fastInverse = fast.inverse[colorSpace];
    return converters;
}

// ---- Row kernels -------------------------------------------------------------------------

// What the row kernels read: the planes' tables, the codec and converters.
// RGB planes are the samples themselves (blue, green, red), so that with the
// fast paths on its rows skip the space buffer and the converters.
struct ThresholdParams {
    ChannelTable channels[kChannels];
    PlaneCodec codec;
    SpaceConverters converters;
    bool samplePlanes;
    // HSV at 8 bits with the fast paths on: the rows go through one SIMD
    // pass, the conversions with each channel's rule between them.
    HsvThresholdRows8 hsvRows;
    HsvChannelRule hsvRules[kChannels];
};

// A row's work buffers, `width` pixels each: the three planes, the space
// buffer and, for rows of four samples a pixel, their colors as packed
// blue, green, red.
struct RowBuffers {
    int32_t* planes[kChannels];
    uint8_t* space;
    void* packed;
};

constexpr uint32_t kPlaneBytes = sizeof(int32_t);
constexpr uint32_t kLargestSpacePixel = 8;
constexpr uint32_t kPackedPixelBytes = 3 * sizeof(uint16_t);
constexpr uint32_t kRowBytesPerPixel = kChannels * kPlaneBytes + kLargestSpacePixel + kPackedPixelBytes;

// Carves the buffers out of one block of width x kRowBytesPerPixel bytes:
// planes first (4-byte entries), then the space buffer, then the packed
// colors (2-byte samples at an even offset).
RowBuffers CarveRowBuffers(void* block, uint32_t width) {
    auto* bytes = static_cast<uint8_t*>(block);
    RowBuffers buffers{};
    for (int32_t p = 0; p < kChannels; ++p) {
        buffers.planes[p] = reinterpret_cast<int32_t*>(bytes + static_cast<size_t>(p) * width * kPlaneBytes);
    }
    buffers.space = bytes + static_cast<size_t>(kChannels) * width * kPlaneBytes;
    buffers.packed = buffers.space + static_cast<size_t>(width) * kLargestSpacePixel;
    return buffers;
}

// Pixels first to end - 1 of a buffer of packed blue, green, red: into the
// space, planes thresholded, back.
template <class Sample>
void ThresholdRow(const ThresholdParams& p, const SpaceRows<Sample>& rows, Sample* bgr, int32_t first, int32_t end,
                  const RowBuffers& buffers) {
    if (p.samplePlanes) {
        int32_t* const* planes = buffers.planes;
        for (int32_t x = first; x < end; ++x) {
            for (int32_t k = 0; k < kChannels; ++k) planes[k][x] = bgr[3 * x + k];
        }
        ThresholdPlanes(p.channels, planes, first, end);
        for (int32_t x = first; x < end; ++x) {
            for (int32_t k = 0; k < kChannels; ++k) bgr[3 * x + k] = static_cast<Sample>(planes[k][x]);
        }
        return;
    }
    rows.Forward(first, end, bgr, buffers.space);
    UnpackPlanes(p.codec, buffers.space, first, end, buffers.planes);
    ThresholdPlanes(p.channels, buffers.planes, first, end);
    PackPlanes(p.codec, buffers.space, first, end, buffers.planes);
    rows.Inverse(first, end, bgr, buffers.space);
}

void ThresholdRow8(const ThresholdParams& p, uint8_t* bgr, int32_t first, int32_t end, const RowBuffers& buffers) {
    if (p.hsvRows.three != nullptr) first = p.hsvRows.three(first, end, bgr, p.hsvRules);
    ThresholdRow(p, p.converters.rows8, bgr, first, end, buffers);
}

void ThresholdRow16(const ThresholdParams& p, uint16_t* bgr, int32_t first, int32_t end, const RowBuffers& buffers) {
    ThresholdRow(p, p.converters.rows16, bgr, first, end, buffers);
}

template <class Sample>
void ThresholdRowOf(const ThresholdParams& p, Sample* bgr, int32_t first, int32_t end, const RowBuffers& buffers) {
    if constexpr (sizeof(Sample) == 1) {
        ThresholdRow8(p, bgr, first, end, buffers);
    } else {
        ThresholdRow16(p, bgr, first, end, buffers);
    }
}

// Columns first to end - 1 of a row of three or four samples a pixel; four
// go through the packed buffer, keeping the fourth sample, unless the SIMD
// HSV rows take them as they are.
template <class Sample>
void ThresholdColumns(const ThresholdParams& p, void* row, int32_t samplesPerPixel, int32_t first, int32_t end,
                      const RowBuffers& buffers) {
    auto* samples = static_cast<Sample*>(row);
    if (samplesPerPixel == 3) return ThresholdRowOf(p, samples, first, end, buffers);
    if constexpr (sizeof(Sample) == 1) {
        if (samplesPerPixel == 4 && p.hsvRows.four != nullptr) {
            p.hsvRows.four(first, end, samples, p.hsvRules);
            return;
        }
    }
    auto* packed = static_cast<Sample*>(buffers.packed);
    for (int32_t x = first; x < end; ++x)
        std::memcpy(packed + 3 * x, samples + x * samplesPerPixel, 3 * sizeof(Sample));
    ThresholdRowOf(p, packed, first, end, buffers);
    for (int32_t x = first; x < end; ++x)
        std::memcpy(samples + x * samplesPerPixel, packed + 3 * x, 3 * sizeof(Sample));
}

using ThresholdColumnsFunction = void (*)(const ThresholdParams& p, void* row, int32_t samplesPerPixel, int32_t first,
                                          int32_t end, const RowBuffers& buffers);

// RGB at 8 bits with every channel replacing only itself: a byte table per
// channel on the samples.
struct ByteTables {
    std::array<uint8_t, 256> blue;
    std::array<uint8_t, 256> green;
    std::array<uint8_t, 256> red;
};

bool TakesByteTables(int32_t colorSpace, const SpaceLimits& limits, const ThresholdParams& p) {
    if (colorSpace != ColorSpaceRgb || limits.deep || !FastPathsEnabled()) return false;
    return std::none_of(p.channels, p.channels + kChannels, [](const ChannelTable& t) { return t.wholePixel; });
}

// RGB planes 0, 1, 2 are blue, green, red; their tables cover 0 to 255.
void BuildByteTables(const ThresholdParams& p, ByteTables& tables) {
    for (int32_t v = 0; v < 256; ++v) {
        tables.blue[v] = static_cast<uint8_t>(p.channels[0].replaced[v]);
        tables.green[v] = static_cast<uint8_t>(p.channels[1].replaced[v]);
        tables.red[v] = static_cast<uint8_t>(p.channels[2].replaced[v]);
    }
}

// A plane's tables as the rule of the SIMD HSV rows: clamp mode puts the
// class-1 value below the range and the class-2 value above it; otherwise
// the selected side (inside with a nonzero low nibble) takes the class-1
// value. A whole-pixel channel selects on both sides in clamp mode. A rule
// whose selected side holds no value of the channel's limits does nothing.
HsvChannelRule HsvRuleOf(const ChannelTable& t) {
    const ThresholdChannel& r = t.record;
    const int32_t lowest = t.lower;
    const auto highest = static_cast<int32_t>(static_cast<uint32_t>(t.lower) + t.span);
    const bool clamp = (r.flags & kModeBits) == kClampMode;
    const bool selectInside = !clamp && (r.flags & kSelectInsideBits) != 0;
    HsvChannelRule rule{};
    rule.lower = r.minimum;
    rule.upper = r.maximum;
    rule.wholePixel = t.wholePixel;
    rule.value = t.values[kFirstValue];
    rule.aboveValue = t.values[kSecondValue];
    const bool noneOutside = r.minimum <= lowest && r.maximum >= highest;
    if (selectInside) {
        rule.kind = HsvRuleKind::Inside;
    } else if (noneOutside) {
        rule.kind = HsvRuleKind::None;
    } else {
        rule.kind = clamp && !t.wholePixel ? HsvRuleKind::Clamp : HsvRuleKind::Outside;
    }
    return rule;
}

// ---- Workers ---------------------------------------------------------------------------

int32_t PrepareParams(const ThresholdChannel* records, int32_t colorSpace, const SpaceLimits& limits,
                      ThresholdTables& tables, ThresholdParams& p) {
    p.codec = *PlaneCodecFor((limits.deep ? kDeepKeys : 0) + colorSpace);
    p.converters = ChooseConverters(colorSpace);
    p.samplePlanes = colorSpace == ColorSpaceRgb && FastPathsEnabled();
    if (const int32_t status = BuildThresholdTables(records, colorSpace, limits, tables, p.channels);
        status != StatusSuccess) {
        return status;
    }
    if (colorSpace == ColorSpaceHsv && !limits.deep) {
        p.hsvRows = ChooseHsvThresholdRows8();
        for (int32_t c = 0; c < kChannels; ++c) p.hsvRules[c] = HsvRuleOf(p.channels[c]);
    }
    return StatusSuccess;
}

// Palette bitmaps: every entry as a one-pixel 8-bit row. A short read or a
// failed write answers 0.
int32_t ThresholdPalette(BitmapDescriptor* bitmap, const ThresholdParams& p) {
    int32_t planes[kChannels][kPaletteRowPixels];
    uint8_t space[kLargestSpacePixel * kPaletteRowPixels];
    const RowBuffers buffers{{planes[0], planes[1], planes[2]}, space, nullptr};
    return TransformPalette(
        bitmap,
        [&](PxPaletteEntry& entry) {
            uint8_t bgr[3] = {entry.blue, entry.green, entry.red};
            ThresholdRow8(p, bgr, 0, kPaletteRowPixels, buffers);
            entry.blue = bgr[0];
            entry.green = bgr[1];
            entry.red = bgr[2];
        },
        0);
}

// Other bitmaps: the rows of the region's bounds (or the whole bitmap),
// written only inside the region, with progress over 0 to 100. Each thread
// of the loop has its row buffers in its scratch.
int32_t ThresholdRows(BitmapDescriptor* bitmap, int32_t colorSpace, const SpaceLimits& limits,
                      const ThresholdParams& p) {
    const auto width = static_cast<uint32_t>(std::max(bitmap->width, 0));
    const uint64_t scratchBytes = uint64_t{width} * kRowBytesPerPixel;
    if (scratchBytes > UINT32_MAX) return StatusNoMemory;
    RowLoopOptions options;
    options.rect = RowLoopOptions::Rect::RegionBounds;
    options.progress = true;
    options.keepsToRuns = true;

    ByteTables bytes{};
    MapBytesThreeTablesKernel mapBytes = nullptr;
    if (TakesByteTables(colorSpace, limits, p)) {
        BuildByteTables(p, bytes);
        mapBytes = ChooseTableKernels().mapBytesThreeTables;
    } else {
        options.scratchBytes = static_cast<uint32_t>(scratchBytes);
    }
    ThresholdColumnsFunction columns = nullptr;
    const auto setup = [&](const RowFormat& format) {
        if (format.samplesPerPixel < 3 || (format.bitsPerSample == 16) != limits.deep) {
            return static_cast<int32_t>(StatusInvalidBitmapKind);
        }
        columns = limits.deep ? &ThresholdColumns<uint16_t> : &ThresholdColumns<uint8_t>;
        return static_cast<int32_t>(StatusSuccess);
    };
    return RunRowLoop(bitmap, options, setup, [&](RowSpan& span) {
        if (mapBytes != nullptr) {
            uint8_t* row = span.As<uint8_t>();
            ForEachColumnRange(span, [&](int32_t first, int32_t end) {
                uint8_t* at = row + static_cast<size_t>(first) * span.samplesPerPixel;
                mapBytes(bytes.blue.data(), bytes.green.data(), bytes.red.data(), at, at,
                         static_cast<size_t>(end - first), span.samplesPerPixel);
            });
            return;
        }
        const RowBuffers buffers = CarveRowBuffers(span.scratch, width);
        ForEachColumnRange(span, [&](int32_t first, int32_t end) {
            columns(p, span.samples, span.samplesPerPixel, first, end, buffers);
        });
    });
}

}  // namespace
}  // namespace px

// ---- Exports ---------------------------------------------------------------------

extern "C" {

PX_API int32_t PX_CALL Px_ColorThresholdBitmap(BitmapDescriptor* bitmap, int32_t colorSpace,
                                               const ThresholdChannel* thresholdChannels) {
    if (const int32_t status = px::CheckCommon(bitmap, {.refuseSigned = true}); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckRecordSize(thresholdChannels, px::kChannelRecordSize);
        status != StatusSuccess) {
        return status;
    }
    if (const int32_t status = px::CheckNotGray(bitmap); status != StatusSuccess) return status;
    if (const int32_t status = px::CheckThresholdSpace(colorSpace); status != StatusSuccess) return status;
    const px::SpaceLimits limits = px::SetThresholdLimits(bitmap->bitsPerPixel, colorSpace);
    if (const int32_t status = px::CheckThresholdChannels(thresholdChannels, limits); status != StatusSuccess) {
        return status;
    }

    px::ThresholdTables tables;
    px::ThresholdParams p{};
    if (const int32_t status = px::PrepareParams(thresholdChannels, colorSpace, limits, tables, p);
        status != StatusSuccess) {
        return status;
    }
    if (px::IsPaletteBitmap(bitmap)) return px::ThresholdPalette(bitmap, p);
    return px::ThresholdRows(bitmap, colorSpace, limits, p);
}

}  // extern "C"
