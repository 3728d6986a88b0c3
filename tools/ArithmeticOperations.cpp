// Subcommands of the arithmetic family: math functions of every sample,
// math/logic of every sample with a constant, and add, which combines
// several pictures and so is not a row of the operation table.
#include "tools/ArithmeticOperations.h"

#include <charconv>

namespace pxcli {
namespace {

// Runs the add subcommand from argument checks to the saved file, and builds the table rows for
// math-function and math-logic. RunAdd resolves the mode, the weights and the output format before
// it reads a picture, then loads the inputs into a bitmap list, has the library combine them and
// saves the result with the first picture's color profile. Failures end in Report, whose exit code
// tells usage, file, operation, internal and cancelled cases apart. The table rows hold no logic
// beyond handing parsed options to one library call each.
std::optional<Failure> ParseWeights(const std::string& text, size_t count, std::vector<uint32_t>& weights) {
    const std::string command = "add";
    size_t start = 0;
    // Running while start equals the size gives a trailing comma one more, empty part, which is
    // then refused. "100,50" takes parts at 0 and 4 and stops at start 7; "100," reaches start 4
    // and fails there.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, comma - start);
        uint32_t weight = 0;
        // from_chars skips no spaces and takes no sign for an unsigned type, and it stops at the
        // first character that is not a digit. Comparing the end pointer is what refuses "12x";
        // the error code refuses 4294967296, which does not fit.
        const auto [at, error] = std::from_chars(part.data(), part.data() + part.size(), weight);
        if (part.empty() || error != std::errc() || at != part.data() + part.size()) {
            return Failure{kExitUsage, command + ": --weights: '" + part + "' is not a whole number 0 to 4294967295"};
        }
        weights.push_back(weight);
        start = comma + 1;
    }
    // The library call receives the weights as a bare pointer without a length, so there must be
    // exactly one for each picture in the list.
    if (weights.size() != count) {
        return Failure{kExitUsage, command + ": --weights: " + std::to_string(weights.size()) + " weights for " +
                                       std::to_string(count) + " pictures"};
    }
    return std::nullopt;
}

// The list of the loaded pictures, destroyed at the end.
struct PictureList {
    // Stays null until CreateBitmapList fills it in, so an early return before that leaves the
    // destructor nothing to destroy.
    PxBitmapList* list = nullptr;
    ~PictureList() {
        if (list != nullptr) DestroyBitmapList(list);
    }
};

// The mode is needed because the invalid-parameter status is explained as a zero weight sum for
// weighted-average alone; the other modes get the plain status text.
std::string DescribeAddFailure(int32_t status, uint32_t mode) {
    std::string line = "add: " + DescribeStatus(status);
    if (status == StatusInvalidParameter && mode == AddModeWeightedAverage) line += ": the weights add up to 0";
    if (status == StatusInvalidBitmapKind) line += ": the first picture is gray and another has color";
    if (status == StatusGray32NotSupported) line += ": 32-bit gray pictures are not supported";
    return line;
}

}  // namespace

// The extern declaration in the header gives this const pointer external linkage, so the include
// must stay. The mode names are repeated here, in kAddModes and in the error text of RunAdd, and a
// new mode has to be added to all three.
const char* const kAddModesHelp =
    "Modes (samples of the pictures in order; the area all of them cover, the rest the first picture's):\n"
    "  sum               the samples added, cut at the top value\n"
    "  average           their sum divided by the number of pictures, truncated\n"
    "  weighted-sum      each sample times its weight / 100 (truncated), added, cut at the top\n"
    "  weighted-average  each sample times its weight, added, divided by the sum of the weights\n"
    "--weights W,... gives one unsigned weight a picture (hundredths for weighted-sum: 100 adds a\n"
    "picture as it is); without it the weighted modes are sum and average. 16-bit samples only when\n"
    "every picture has 16-bit samples; a region limits the area by its bounds.";

// Needs at least one input, because images[0] supplies the color profile when the result is saved.
int RunAdd(const std::string& modeName, const std::string& weightsText, const std::vector<std::string>& inputs,
           const std::string& output, const InputOptions& options, bool quiet) {
    const std::string command = "add";
    const AddMode* mode = FindAddMode(modeName);
    if (mode == nullptr) {
        return Report({kExitUsage, command +
                                       ": --mode must be one of sum, average, weighted-sum, weighted-average "
                                       "(not '" +
                                       modeName + "')"});
    }
    std::vector<uint32_t> weights;
    // An empty text means the option was not given: the vector stays empty and the library gets a
    // null pointer instead of weights.
    if (!weightsText.empty()) {
        if (auto failure = ParseWeights(weightsText, inputs.size(), weights)) return Report(*failure);
    }
    pxio::FileFormat format;
    // The format found here is not used again. The call is made early so that an unusable output
    // name is refused before time is spent loading and combining.
    if (!pxio::FormatFromPath(output, &format)) {
        return Report({kExitUsage, command + ": cannot tell the format of '" + output +
                                       "': name it .png, .jpg, .jpeg, .tif or .tiff"});
    }
    InstallInterruptHandler();
    // Declared before the list and therefore destroyed after it, so the bitmaps still exist while
    // the list is taken down. The vector gets its full size at once and its elements do not move
    // afterwards.
    std::vector<pxio::ImageFile> images(inputs.size());
    PictureList pictures;
    if (CreateBitmapList(&pictures.list) != StatusSuccess) return Report({kExitInternal, command + ": out of memory"});
    // Pictures are loaded and inserted in command-line order, the same order in which the weights
    // were parsed. The first failure ends the run with nothing written.
    for (size_t k = 0; k < inputs.size(); ++k) {
        if (auto failure = LoadInput(inputs[k], options, images[k])) return Report(*failure);
        if (InsertBitmapListItem(pictures.list, -1, images[k].bitmap.get()) != StatusSuccess) {
            return Report({kExitInternal, command + ": out of memory"});
        }
    }
    pxio::BitmapPtr result = pxio::NewBitmapRecord();
    if (!result) return Report({kExitOperation, command + ": out of memory"});
    int32_t status = StatusSuccess;
    {
        // The inner block ends the progress display as soon as the library returns, before a
        // message about the outcome is printed.
        ProgressScope progress(command, quiet);
        status = Px_AddWeightedBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, pictures.list,
                                       weights.empty() ? nullptr : weights.data(), mode->mode);
    }
    // Tested before the status, so an interrupted run exits as cancelled whatever the library
    // returned, and a result that was finished anyway is not saved.
    if (Interrupted()) return Report({kExitCancelled, command + ": cancelled"});
    if (status != StatusSuccess) return Report({kExitOperation, DescribeAddFailure(status, mode->mode)});
    pxio::SaveOptions save;
    // Lets the save poll the same interrupt flag as the steps before it. If it then fails with the
    // flag set, the exit code is the cancelled one, not the file one.
    save.cancelled = Interrupted;
    std::vector<std::string> notes;
    if (const pxio::Status saved = pxio::SaveImageFile(output, *result, images[0].iccProfile, save, &notes);
        !saved.ok()) {
        return Report({Interrupted() ? kExitCancelled : kExitFile, output + ": " + saved.message()});
    }
    // Reached only after a successful save, so notes collected by a failed one are not shown.
    for (const std::string& note : notes) Note(note, quiet);
    return kExitSuccess;
}

std::vector<Operation> ArithmeticOperations() {
    return {
        CCall("Px_MathFunctionBitmap(bitmap, function, factor)",
              Pixelwise(
                  {"math-function",
                   "Every sample through a function of it: square, logarithm, square root, sine or cosine, scaled",
                   {ChoiceOption(
                        "function",
                        "square: x*x*F/10000; log: ln(x)*F/10; sqrt: sqrt(x)*F/16; sin, cos: (sin or cos of x*F/100 "
                        "degrees + 1) * 128 (16-bit pictures: x*x*F/2560000, ln(x)*F*12.8, sqrt(x)*F, x*F/25600 "
                        "degrees, * 32768); results cut at the top value",
                        {{"square", MathSquare},
                         {"log", MathLogarithm},
                         {"sqrt", MathSquareRoot},
                         {"sin", MathSine},
                         {"cos", MathCosine}},
                        "sqrt"),
                    IntegerOption("factor", "The scale F of the function", "whole number", 1, 4294967295, "16")},
                   nullptr,
                   [](BitmapDescriptor* bitmap, const Args& a) {
                       // The factor may be as large as 4294967295, which only the unsigned reading
                       // holds. By the help's formulas, sqrt with factor 16 turns 225 into 15, and
                       // sin with factor 300 takes sample 30 to 90 degrees, giving 256, cut to
                       // 255.
                       return Px_MathFunctionBitmap(bitmap, a.UInt("function"), a.UInt("factor"));
                   },
                   {{{"function", "sqrt"}, {"factor", "16"}}, {{"function", "sin"}, {"factor", "300"}}}})),

        CCall("Px_ApplyMathLogicBitmap(bitmap, value, flags)",
              Pixelwise(
                  {"math-logic",
                   "Every sample combined with a value: bit operations, sums, differences, products, quotients, "
                   "averages, minimum or maximum, cut to the sample range",
                   {ChoiceOption(
                        "operation",
                        "r from the source s and --value v: and, or, xor (bits); add s+v; value-minus v-s; subtract "
                        "s-v; difference |s-v|; multiply s*v/100; divide-by s*100/v; divide-value v/s (s = 0 gives "
                        "the top value); average (s+v)/2; min; max",
                        {{"and", MathLogicAnd},
                         {"or", MathLogicOr},
                         {"xor", MathLogicXor},
                         {"add", MathLogicAdd},
                         {"value-minus", MathLogicValueMinusSample},
                         {"subtract", MathLogicSubtract},
                         {"difference", MathLogicDifference},
                         {"multiply", MathLogicMultiply},
                         {"divide-by", MathLogicDivideBy},
                         {"divide-value", MathLogicDivideValue},
                         {"average", MathLogicAverage},
                         {"min", MathLogicMinimum},
                         {"max", MathLogicMaximum}},
                        "add"),
                    IntegerOption(
                        "value",
                        "The constant v, on the picture's sample scale (T = 255, 4095 or 65535): and, or, xor, "
                        "subtract, divide-value, min, max take 0 to T; add 0 to T; value-minus, difference, average "
                        "0 to 2T; multiply 0 to 100T; divide-by 1 to 100T",
                        "sample units", -2147483648LL, 2147483647LL, "0"),
                    ChoiceOption("channel", "The samples changed",
                                 {{"all", MathLogicAllChannels},
                                  {"red", MathLogicRed},
                                  {"green", MathLogicGreen},
                                  {"blue", MathLogicBlue}},
                                 "all"),
                    ChoiceOption("source", "The s taken for a sample x: x itself, T-x, 0 or T",
                                 {{"sample", MathLogicSourceSample},
                                  {"inverted", MathLogicSourceInverted},
                                  {"zero", MathLogicSourceZero},
                                  {"top", MathLogicSourceTop}},
                                 "sample"),
                    ChoiceOption("result", "What is stored: r, T-r, 0 or T",
                                 {{"value", MathLogicResult},
                                  {"inverted", MathLogicResultInverted},
                                  {"zero", MathLogicResultZero},
                                  {"top", MathLogicResultTop}},
                                 "value")},
                   "--value must lie in the range of --operation for this picture (see --help)",
                   [](BitmapDescriptor* bitmap, const Args& a) {
                       // Merging the four choices with OR works only while the channel, source,
                       // operation and result constants use separate bits of the word.
                       const uint32_t flags =
                           a.UInt("channel") | a.UInt("source") | a.UInt("operation") | a.UInt("result");
                       // The value is read as signed to match the option's range. Its valid limits
                       // depend on both the operation and the picture's sample scale, so the
                       // option cannot enforce them and the row carries a text about the range.
                       // With difference and 128, sample 200 becomes 72 and sample 50 becomes 78.
                       return Px_ApplyMathLogicBitmap(bitmap, a.Int("value"), flags);
                   },
                   {{{"operation", "add"}, {"value", "60"}},
                    {{"operation", "xor"}, {"value", "170"}},
                    {{"operation", "difference"}, {"value", "128"}, {"channel", "red"}}}})),
    };
}

}  // namespace pxcli
