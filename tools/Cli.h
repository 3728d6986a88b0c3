// The pxcolor command-line tool: the table of operations, their options and
// values, and the pieces the subcommands share.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/pxcolor_io.h"
#include "pxcolor.h"

namespace pxcli {

// ---- Exit codes and failures ----------------------------------------------------

enum ExitCode : int {
    kExitSuccess = 0,
    kExitInternal = 1,    // an unexpected failure of the tool itself
    kExitUsage = 2,       // bad command line: unknown option, bad value, unknown output format
    kExitFile = 3,        // a file could not be read or written, or is not a usable image
    kExitOperation = 4,   // the library answered a failure status
    kExitCancelled = 130  // interrupted (Ctrl-C); no output written. Report answers 143 after SIGTERM
};

// What went wrong: the exit code and the line printed after "pxcolor: ".
struct Failure {
    int exitCode = kExitInternal;
    std::string message;
};

// Prints "pxcolor: MESSAGE" on standard error and returns the exit code.
int Report(const Failure& failure);
// Prints a note ("pxcolor: note: ...") unless quiet.
void Note(const std::string& text, bool quiet);

// "invalid parameter (-13)", "out of memory (-1)", ... for a library status.
std::string DescribeStatus(int32_t status);
// What a status says about the picture beyond its name ("this operation
// needs a color picture"), or empty.
std::string ExplainStatus(int32_t status);

// ---- Options of an operation -------------------------------------------------------

enum class OptionKind {
    Integer,      // a whole number in a documented range
    SampleValue,  // a sample value, or a percentage of the picture's sample range ("50%")
    Color,        // RRGGBB in hexadecimal, packed as PX_RGB
    Channels,     // letters r, g, b (or "all"): the IntensityChannel bits
    Choice,       // one of a few names, each standing for a number
    Levels,       // IN_BLACK,IN_WHITE,GAMMA,OUT_BLACK,OUT_WHITE
    RgbValues,    // R,G,B: three whole numbers in a documented range
    ColorValues,  // one or more of RRGGBB or gray:N, packed as the library's color values
    TableFile,    // a text file of unsigned entries, one a line
    Flag,         // present or not: 1 or 0
    Custom        // parsed by the family's own function (hue bands, a tables file)
};

struct Value;

// Parses the texts of a Custom option (one per use; none when it is absent
// and has no default) into `value.custom`. A failure is a usage or file error.
using CustomParse = std::function<std::optional<Failure>(const std::vector<std::string>& texts, Value& value)>;
// Why the library refused a Custom option's value, or empty.
using CustomExplain = std::function<std::string(const Value& value, const BitmapDescriptor& bitmap)>;

// Uses of a repeatable option are joined by this into one text.
constexpr char kRepeatSeparator = '\n';

struct ChoiceName {
    const char* name;
    int32_t value;
};

struct OptionDef {
    const char* name;  // without the leading dashes
    OptionKind kind;
    const char* help;
    const char* unit;  // shown with the range in --help; the form of a Custom value (FILE, H,S,I)
    // Documented range of Integer and of each RgbValues element; for
    // ColorValues, 1 to the most colors taken.
    int64_t low = 0;
    int64_t high = 0;
    const char* defaultValue;  // as it would be typed
    std::vector<ChoiceName> choices;
    bool repeatable = false;  // Custom: may be given several times
    CustomParse parse = nullptr;
    CustomExplain explain = nullptr;
};

// Declarations for the operation tables.
OptionDef IntegerOption(const char* name, const char* help, const char* unit, int64_t low, int64_t high,
                        const char* defaultValue);
OptionDef SampleOption(const char* name, const char* help, const char* defaultValue);
OptionDef ColorOption(const char* name, const char* help, const char* defaultValue);
OptionDef ChannelsOption(const char* name, const char* help, const char* defaultValue);
OptionDef ChoiceOption(const char* name, const char* help, std::vector<ChoiceName> choices, const char* defaultValue);
OptionDef LevelsOption(const char* name, const char* help);
OptionDef RgbValuesOption(const char* name, const char* help, const char* unit, int64_t low, int64_t high,
                          const char* defaultValue);
OptionDef ColorValuesOption(const char* name, const char* help, int64_t mostColors, const char* defaultValue);
// A file option without a default: it must be given.
OptionDef TableFileOption(const char* name, const char* help);
OptionDef FlagOption(const char* name, const char* help);
OptionDef CustomOption(const char* name, const char* help, const char* form, bool repeatable, CustomParse parse,
                       CustomExplain explain);

// One option's value, parsed from its text.
struct Value {
    int64_t number = 0;               // Integer, Color, Channels, Choice; SampleValue once resolved
    double percent = -1;              // SampleValue given as a percentage, until resolved
    std::array<int64_t, 5> levels{};  // Levels; RgbValues in the first three
    std::vector<uint32_t> list;       // ColorValues, TableFile entries
    std::any custom;                  // what a Custom option's parser made
};

// The values of one run, by option name, resolved against the picture.
class Args {
  public:
    int32_t Int(const std::string& name) const { return static_cast<int32_t>(Get(name).number); }
    uint32_t UInt(const std::string& name) const { return static_cast<uint32_t>(Get(name).number); }
    PxLevels Levels(const std::string& name) const;
    const std::vector<uint32_t>& List(const std::string& name) const { return Get(name).list; }
    const Value& Get(const std::string& name) const;
    std::map<std::string, Value>& values() { return values_; }
    const std::map<std::string, Value>& values() const { return values_; }

  private:
    std::map<std::string, Value> values_;
};

// A set of option values the gallery runs an operation with.
using Preset = std::vector<std::pair<const char*, const char*>>;

struct Operation {
    const char* name;     // the subcommand, in kebab case
    const char* summary;  // one line for the list of subcommands
    std::vector<OptionDef> options;
    // What an invalid-parameter answer means when every value is in its
    // documented range ("--low must not be above --high"), or null.
    const char* constraint;
    std::function<int32_t(BitmapDescriptor*, const Args&)> call;
    std::vector<Preset> gallery;  // empty: left out of the gallery
    // A measurement: reads INPUT only and prints its result (from `call`),
    // with no OUTPUT.
    bool measures = false;
    // Each pixel's result depends on that pixel alone (and the options), so
    // the tool may run the operation over the picture a band of rows at a time.
    bool pixelwise = false;
    // The gallery runs the presets on a gray copy of its picture.
    bool galleryOnGray = false;
    // A file the gallery writes for the presets, made to fit its picture (a
    // table of the picture's depth); a preset value "@file" stands for it.
    std::function<std::string(const BitmapDescriptor&)> galleryFile = nullptr;
    // The library call the operation makes, as its header declares the
    // parameters: "Px_ChangeBitmapContrast(bitmap, change)". For the manual.
    const char* cCall = nullptr;
};

// Marks a row of an operation table as pixel-wise.
inline Operation Pixelwise(Operation operation) {
    operation.pixelwise = true;
    return operation;
}

// Marks a row of an operation table to be shown on a gray picture.
inline Operation GalleryOnGray(Operation operation) {
    operation.galleryOnGray = true;
    return operation;
}

// Gives a row of an operation table the file its gallery presets read.
inline Operation WithGalleryFile(Operation operation, std::function<std::string(const BitmapDescriptor&)> make) {
    operation.galleryFile = std::move(make);
    return operation;
}

// Names the library call a row of an operation table makes.
inline Operation CCall(const char* call, Operation operation) {
    operation.cCall = call;
    return operation;
}

// The value of a gallery preset that stands for the operation's gallery file.
constexpr const char* kGalleryFile = "@file";

// Every operation the tool offers, in the order of the help and the gallery.
const std::vector<Operation>& Operations();
// The families, each in its own file.
std::vector<Operation> BasicOperations();
std::vector<Operation> ToneOperations();
std::vector<Operation> HueOperations();
std::vector<Operation> ReplaceOperations();
std::vector<Operation> ThresholdOperations();
std::vector<Operation> MixerOperations();
std::vector<Operation> EqualizeOperations();
std::vector<Operation> AdaptiveOperations();
std::vector<Operation> PlanesOperations();
std::vector<Operation> EffectsOperations();
std::vector<Operation> ArithmeticOperations();
std::vector<Operation> BinarizeOperations();
std::vector<Operation> CorrectionOperations();
std::vector<Operation> SegmentOperations();

// Parses the text of one option (typed, a default or a preset). A failure
// is a usage error naming the option.
std::optional<Failure> ParseValue(const OptionDef& def, const std::string& text, Value& value);
// Parses typed values (absent ones from their defaults) into `args`.
std::optional<Failure> ParseArgs(const Operation& operation, const std::map<std::string, std::string>& typed,
                                 Args& args);
// Options whose unit is tenths of a percent or hundredths of a degree also
// take the natural unit with a suffix: "25%" is 250, "-12.5%" -125, "30deg"
// (or "30°") 3000; options in percent or degrees take the suffix alone.
// False when `text` is not such a value for `def`.
bool ParseNaturalUnit(const OptionDef& def, const std::string& text, int64_t& value);
// ". Also percent with %: -100% to 100%" for such an option, else empty.
std::string NaturalUnitHelp(const OptionDef& def);
// " or percent like 12.5%" for such an option, else empty.
std::string NaturalUnitForm(const OptionDef& def);
// Turns percentages of the sample range into sample values for this bitmap.
void ResolveArgs(const Operation& operation, const BitmapDescriptor& bitmap, Args& args);
// The first value outside its option's documented range (Integer, Levels,
// RgbValues; SampleValue only with the picture, after ResolveArgs) as a usage
// error naming the option and the range, else nothing.
std::optional<Failure> CheckRanges(const Operation& operation, const Args& args, const BitmapDescriptor* bitmap);
// Why the library answered invalid parameter: the first value outside its
// documented range, else the operation's constraint.
std::string ExplainInvalidParameter(const Operation& operation, const BitmapDescriptor& bitmap, const Args& args);
// The text shown for an option in --help: help, unit and range, default.
std::string OptionHelp(const OptionDef& def);
// The largest sample value of the bitmap's kind (255, 4095, 65535, ...).
uint32_t SampleTop(const BitmapDescriptor& bitmap);

// ---- Pictures ----------------------------------------------------------------------

struct PictureSize {
    int32_t width = 1024;
    int32_t height = 768;
};
std::optional<Failure> ParseSize(const std::string& text, PictureSize& size);

// The generated test picture, 8 or 16 bits per sample.
pxio::Picture SamplePicture(PictureSize size, bool deep);

struct InputOptions {
    PictureSize size;
    uint64_t maxPixels = pxio::kDefaultMaxPixels;
    int32_t page = 0;              // --page: 1 for the first; 0, not given
    bool keepOrientation = false;  // --keep-orientation: stored rows and tag kept
};

// Loads a file, or makes a built-in picture for "builtin:sample" and
// "builtin:sample16". Fills `source` with a description for `info`.
std::optional<Failure> LoadInput(const std::string& name, const InputOptions& options, pxio::ImageFile& image,
                                 std::string* source = nullptr);

// ---- Regions -----------------------------------------------------------------------

struct RegionOptions {
    std::string rect;     // --region X,Y,W,H
    std::string ellipse;  // --ellipse X,Y,W,H
    std::string mask;     // --mask FILE
};

struct RegionBox {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
std::optional<Failure> ParseBox(const char* option, const std::string& text, RegionBox& box);
// Checks the syntax of the region options before anything is loaded.
std::optional<Failure> CheckRegionOptions(const RegionOptions& region);
// Sets the bitmap's region from the options (nothing when none is given).
std::optional<Failure> ApplyRegion(const RegionOptions& region, const InputOptions& input, BitmapDescriptor* bitmap,
                                   const std::string& command);

// ---- Progress and cancelling ---------------------------------------------------------

// Installs the Ctrl-C and SIGTERM handler (the first signal asks to cancel,
// a second one ends the program at once).
void InstallInterruptHandler();
bool Interrupted();
// The exit code of a cancelled run: 128 plus the signal that asked for it,
// 130 for Ctrl-C (SIGINT) and 143 for SIGTERM, as shells report them.
int CancelledExitCode();

// Prints `line` and a newline on standard error from any thread, the
// progress line wiped first and drawn again below it.
void PrintLine(const std::string& line);

class BatchProgress;

// Draws a progress bar on standard error while an operation runs, when
// standard error is a terminal and not quiet, and answers the library's
// status callback with a stop once Ctrl-C was pressed. Installed on the
// thread that runs the operation (the callback is that thread's).
class ProgressScope {
  public:
    ProgressScope(const std::string& label, bool quiet);
    // One file of a batch, run by job `job`: shown on the batch's line.
    ProgressScope(BatchProgress& batch, int32_t job);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
    void Update(int32_t percent);
    // The library's percentages from now on are of band `index` of `count`.
    void SetBand(int32_t index, int32_t count);
    // ... and of step `index` of `count` operations run one after another.
    void SetStep(int32_t index, int32_t count);
    // A library percentage of the current band as one of the whole run.
    int32_t Overall(int32_t percent) const;

  private:
    std::string label_;
    bool draw_ = false;
    bool drawn_ = false;
    int32_t shown_ = -1;
    int32_t band_ = 0;
    int32_t bands_ = 1;
    int32_t step_ = 0;
    int32_t steps_ = 1;
    BatchProgress* batch_ = nullptr;
    int32_t job_ = 0;
};

// The one progress line of a batch run by several jobs (threads): the share
// of the files done, counting the parts of the ones under way.
class BatchProgress {
  public:
    BatchProgress(const std::string& label, int32_t files, int32_t jobs, bool quiet);
    ~BatchProgress();
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;
    // Job `job` is `percent` through its file.
    void Update(int32_t job, int32_t percent);
    void FileDone(int32_t job);

  private:
    void DrawLocked();
    std::string label_;
    bool draw_ = false;
    bool drawn_ = false;
    int32_t files_ = 1;
    int32_t done_ = 0;
    int32_t shown_ = -1;
    int32_t shownDone_ = -1;
    std::vector<int32_t> percents_;  // of each job's file
};

// Runs `operation` on the bitmap under `progress`. A pixel-wise operation on
// a large color picture runs over bands of rows (the user's region, if any,
// cut to each band) with progress and Ctrl-C heard between bands; the result
// is the bytes of one call.
// About a million pixels a band: a fraction of a second for the slowest
// pixel-wise operation.
constexpr int64_t kBandPixels = int64_t{1} << 20;
int32_t CallOperation(const Operation& operation, BitmapDescriptor* bitmap, const Args& args, ProgressScope& progress,
                      int64_t bandPixels = kBandPixels);

// ---- Drawing (gallery and histogram plots) -------------------------------------------

// Pixel x of a row packed at `bits` (1, 2, 4 or 8) bits a pixel, first pixel in the high bits.
inline uint32_t PackedIndex(const uint8_t* row, int32_t bits, int32_t x) {
    const int32_t bit = x * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

struct Rgb {
    uint8_t red, green, blue;
};

// Red, green and blue levels of pixel (x, y) on the 8-bit scale: palette
// colors looked up, gray repeated, 16-bit samples by their high byte, alpha
// left out.
std::array<uint32_t, 3> LevelsAt(const pxio::Picture& picture, int32_t x, int32_t y);

// An 8-bit RGB drawing surface with a tiny built-in font.
class Canvas {
  public:
    Canvas(int32_t width, int32_t height, Rgb background);
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    void Fill(int32_t x, int32_t y, int32_t width, int32_t height, Rgb color);
    void Put(int32_t x, int32_t y, Rgb color);
    // Copies another canvas with its top left corner at (x, y).
    void DrawCanvas(const Canvas& other, int32_t x, int32_t y);
    // Draws `picture` scaled (area average) into the box, keeping its shape.
    void DrawPicture(const pxio::Picture& picture, int32_t x, int32_t y, int32_t width, int32_t height);
    // Text in the 5 x 8 font, each dot `scale` pixels; answers the width drawn.
    int32_t DrawText(int32_t x, int32_t y, const std::string& text, Rgb color, int32_t scale);
    static int32_t TextWidth(const std::string& text, int32_t scale);
    static constexpr int32_t kGlyphHeight = 8;
    pxio::Picture ToPicture() const;

  private:
    int32_t width_;
    int32_t height_;
    std::vector<uint8_t> pixels_;
};

// ---- Subcommands ---------------------------------------------------------------------

struct RunOptions {
    std::string input;
    std::string output;
    InputOptions in;
    RegionOptions region;
    int quality = pxio::kDefaultJpegQuality;
    std::string compression;  // as typed (pxio::SetCompression); empty for the default
    std::string subsampling;
    bool quiet = false;
    std::string format;  // --format png, jpeg or tiff; empty: the name's extension, else the input's format
    bool force = false;  // --force: an existing output without write permission is replaced
    // --output-dir: every one of `inputs` (INPUT, OUTPUT and the rest) to DIR/<its name>.
    std::string outputDir;
    std::vector<std::string> inputs;
    int32_t jobs = 1;        // -j: files run at a time, each on a thread of its own
    int32_t jobThreads = 1;  // the library's thread count on each job's thread
};

// INPUT or OUTPUT "-": standard input or standard output.
constexpr const char* kStandardStream = "-";

// One operation of a run with its values, parsed and checked against the
// documented ranges (sample values aside, which need the picture).
struct Step {
    const Operation* operation = nullptr;
    Args args;
};

// Runs the steps one after another on each input, with one load and one
// save, and the options of RunOptions: one file, or a batch with outputDir.
// `command` begins the error lines.
int RunSteps(const std::string& command, const std::vector<Step>& steps, const RunOptions& options);

// Runs one operation (or, with a null operation, copies INPUT to OUTPUT).
int RunOperation(const Operation* operation, const std::map<std::string, std::string>& typed,
                 const RunOptions& options);
int RunInfo(const std::string& file, const InputOptions& input, const RegionOptions& region);
int RunHistogram(const std::string& file, const InputOptions& input, const RegionOptions& region,
                 const std::string& channel, const std::string& plot, bool quiet);
int RunGallery(const std::string& folder, const std::string& input, const InputOptions& options, bool quiet);
int RunConvertPixels(const std::string& spaces, const std::vector<std::string>& colors, bool deep);
extern const char* const kConvertPixelsHelp;  // the spaces and their fields, for --help

}  // namespace pxcli
