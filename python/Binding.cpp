// The _pxcolor module: every row of the tool's operation tables as one call
// on numpy arrays, with its options parsed and range-checked as the tool
// does; the color planes and the adding of pictures, which are not rows; and
// the tables themselves, from which the package makes its functions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "python/Arrays.h"
#include "python/Files.h"
#include "tools/ArithmeticOperations.h"
#include "tools/Cli.h"
#include "tools/PlanesOperations.h"

namespace pxpy {
namespace {

using pxcli::Args;
using pxcli::OptionDef;
using pxcli::OptionKind;
using pxcli::Value;

// ---- Names -------------------------------------------------------------------

// Keywords every function takes, and Python's own: an option of one of these
// names gets a trailing underscore.
const std::set<std::string>& ReservedNames() {
    // Built on the first call and kept. PythonName looks a name up after its dashes became
    // underscores, so an entry holding a dash could never match.
    static const std::set<std::string> names = {
        "img",  "region", "mask",   "out",      "inplace", "order", "progress", "threads", "and",
        "as",   "assert", "async",  "await",    "break",   "class", "continue", "def",     "del",
        "elif", "else",   "except", "finally",  "for",     "from",  "global",   "if",      "import",
        "in",   "is",     "lambda", "nonlocal", "not",     "or",    "pass",     "raise",   "return",
        "try",  "while",  "with",   "yield",    "True",    "False", "None"};
    return names;
}

// "tile-width" is tile_width.
std::string PythonName(const std::string& name) {
    std::string snake = name;
    // The dashes go first, so the lookup sees the final spelling: "tile-width" becomes tile_width
    // and passes, while "mask" or "from" is found in the set and becomes mask_ or from_.
    std::replace(snake.begin(), snake.end(), '-', '_');
    if (ReservedNames().count(snake) != 0) snake += '_';
    return snake;
}

// Gives the text of a parameter's "kind" in the operations table. The switch has no default, so a
// compiler can point out a new enumerator that lacks a case; the return after it only serves a
// value that matches none of the cases. OperationsTable writes two kinds by hand for its own rows,
// "choice" and "weights", and the second of these is not in this list.
const char* KindName(OptionKind kind) {
    switch (kind) {
        case OptionKind::Integer:
            return "integer";
        case OptionKind::SampleValue:
            return "sample";
        case OptionKind::Color:
            return "color";
        case OptionKind::Channels:
            return "channels";
        case OptionKind::Choice:
            return "choice";
        case OptionKind::Levels:
            return "levels";
        case OptionKind::RgbValues:
            return "rgb";
        case OptionKind::ColorValues:
            return "colors";
        case OptionKind::TableFile:
            return "table";
        case OptionKind::Flag:
            return "flag";
        case OptionKind::Custom:
            return "custom";
    }
    return "custom";
}

// ---- Measurements --------------------------------------------------------------

// What a measurement found, before it becomes Python values.
struct Measured {
    uint32_t count = 0;
    // LineProfile gives the three vectors the same length, and ProfileResult relies on it: it
    // takes the point count from the first one alone.
    std::array<std::vector<int32_t>, 3> profile;  // red, green, blue
};

// Splits a measurement in two because of the GIL. Run calls `measure` with the GIL released, so
// that function must touch no Python object and leaves plain C++ values in Measured; `result`
// turns them into Python values once the GIL is held again.
struct Measurement {
    const char* command;
    // Spelled as the tool spells them, since Offered compares them with the option's own name. A
    // hidden option is refused as a keyword, yet ParseParams still gives it its default value.
    std::vector<std::string> hidden;  // options the binding does not offer
    int32_t (*measure)(BitmapDescriptor* bitmap, const Args& args, Measured& result);
    py::object (*result)(const Measured& result);
};

// The options are ignored. The count goes straight into `result`, which keeps its 0 if the library
// fails, and Run then raises instead of reading it.
int32_t CountColors(BitmapDescriptor* bitmap, const Args&, Measured& result) {
    return Px_GetBitmapColorCount(bitmap, &result.count);
}

// Samples the colors along a line and copies them out of the library's arrays. The number of
// points is worked out here, because the call hands back three pointers and no length.
int32_t LineProfile(BitmapDescriptor* bitmap, const Args& args, Measured& result) {
    // The cast is by reference and throws std::bad_any_cast if the parser of the "line" option
    // stored another type, so that parser and this line must agree on an array of four int32_t: x
    // and y of one end, then x and y of the other.
    const auto& line = std::any_cast<const std::array<int32_t, 4>&>(args.Get("line").custom);
    // Null from the start, so that the freeing below gets defined pointers even if the call failed
    // before it set them.
    int32_t* arrays[3] = {};
    const int32_t status =
        Px_LineProfile(bitmap, line[0], line[1], line[2], line[3], &arrays[0], &arrays[1], &arrays[2]);
    if (status == StatusSuccess) {
        // A line has one point for each step along its longer axis, plus the starting point. From
        // (0, 0) to (10, 4) the distances are 10 and 4, which gives 11 points; a line whose ends
        // coincide gives 1. The subtraction is done in 64 bits because the difference of two
        // int32_t values can overflow 32.
        const int64_t dx = std::abs(int64_t{line[2]} - line[0]);
        const int64_t dy = std::abs(int64_t{line[3]} - line[1]);
        const auto points = static_cast<size_t>(std::max(dx, dy) + 1);
        for (int32_t c = 0; c < 3; ++c) result.profile[c].assign(arrays[c], arrays[c] + points);
    }
    // Reached after success and after a failed status alike. The values were copied into `result`
    // before this, so nothing points into these arrays afterwards.
    Px_FreeLineProfile(arrays[0], arrays[1], arrays[2]);
    return status;
}

py::object CountResult(const Measured& result) { return py::int_(result.count); }

// Turns the three separate vectors into one int32 array of N rows, with red, green and blue as the
// columns.
py::object ProfileResult(const Measured& result) {
    const auto points = static_cast<py::ssize_t>(result.profile[0].size());
    py::array_t<int32_t> values({points, py::ssize_t{3}});
    // Unchecked access skips the bounds tests, so the loops must stay within the shape given to
    // the array just above.
    auto at = values.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < points; ++i) {
        for (py::ssize_t c = 0; c < 3; ++c) at(i, c) = result.profile[c][i];
    }
    return values;
}

// The measurements of the tables, which print their results there: here
// they are answered as Python values. A row not listed prints as the tool does.
const Measurement kMeasurements[] = {
    {"count-colors", {}, CountColors, CountResult},
    {"line-profile", {"plot"}, LineProfile, ProfileResult},
};

// Compares the text of the names, not the pointers. Null means the operation is no listed
// measurement: Run then goes through the tool's band runner, and OperationsTable describes the
// result as "image" or "none".
const Measurement* MeasurementOf(const pxcli::Operation& operation) {
    for (const Measurement& m : kMeasurements) {
        if (operation.name == std::string(m.command)) return &m;
    }
    return nullptr;
}

// Decides for both sides of the binding: OperationsTable lists only offered options, and
// ParseParams refuses the others as unexpected keywords. An operation that is no listed
// measurement offers all of its options.
bool Offered(const pxcli::Operation& operation, const OptionDef& def) {
    const Measurement* m = MeasurementOf(operation);
    return m == nullptr || std::find(m->hidden.begin(), m->hidden.end(), def.name) == m->hidden.end();
}

// ---- Option values from Python ----------------------------------------------------

Failure TypeFailure(const std::string& function, const std::string& name, const std::string& why) {
    return Failure{"type", 0, function + "(): " + name + " " + why};
}

// Python's bool is a subclass of int, so True would count as 1 without the first test. The second
// takes whatever implements __index__, numpy integers included, and leaves out floats.
bool IsInteger(const py::handle& value) { return !py::isinstance<py::bool_>(value) && PyIndex_Check(value.ptr()) != 0; }

// Reads an integer of arbitrary size without wrapping. A value beyond 64 bits is answered as the
// nearest int64_t limit, so 2**70 becomes the maximum and then fails the caller's range test as a
// large number should. Callers test with IsInteger first.
int64_t IntegerOf(const py::handle& value) {
    // PyNumber_Index returns a new reference, hence the steal. Null means that the object's own
    // __index__ raised, and that Python error is passed on.
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0) return overflow > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return result;
}

// Python counts str and bytes as sequences too. They are left out so that a text is handed on
// whole instead of being taken apart character by character.
bool IsSequence(const py::handle& value) {
    return !py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) &&
           (py::isinstance<py::sequence>(value) || py::isinstance<py::array>(value));
}

// Pads to six digits, as the tool's color text has them: 255 becomes "0000ff". Callers have
// already limited the value to 0 to 0xFFFFFF, so six digits are also the most that come out.
std::string Hex(int64_t rgb) {
    char text[16];
    std::snprintf(text, sizeof text, "%06llx", static_cast<long long>(rgb));
    return text;
}

// A color given as 0xRRGGBB, "RRGGBB" or (r, g, b).
std::string ColorText(const py::handle& value, const std::string& function, const std::string& name) {
    // A text is not examined here; pxcli::ParseValue judges it later and words the failure.
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    if (IsInteger(value)) {
        const int64_t rgb = IntegerOf(value);
        if (rgb < 0 || rgb > 0xFFFFFF) throw Failure{"value", 0, function + ": " + name + ": 0 to 0xFFFFFF"};
        return Hex(rgb);
    }
    if (IsSequence(value) && py::len(value) == 3) {
        int64_t rgb = 0;
        for (const py::handle item : value) {
            // An item that is no integer becomes -1, which the range test below rejects, so one
            // message covers a wrong type and a wrong value.
            const int64_t level = IsInteger(item) ? IntegerOf(item) : -1;
            if (level < 0 || level > 255) {
                throw Failure{"value", 0, function + ": " + name + ": (red, green, blue) with each 0 to 255"};
            }
            // Each level moves the earlier ones up by a byte: (255, 128, 0) goes through 0xff and
            // 0xff80 to 0xff8000, which Hex writes as "ff8000".
            rgb = rgb << 8 | level;
        }
        return Hex(rgb);
    }
    throw TypeFailure(function, name, "takes a color: 0xRRGGBB, 'RRGGBB' or (red, green, blue)");
}

// Whole numbers or texts joined by commas, as the tool's values are typed.
std::string JoinedText(const py::handle& value, const std::string& function, const std::string& name) {
    std::string text;
    // A flag instead of a test for empty text, because an empty string as the first item must
    // still be followed by its comma: ["", 5] gives ",5", and the parser sees two values. An empty
    // sequence gives an empty text.
    bool first = true;
    for (const py::handle item : value) {
        if (!first) text += ',';
        first = false;
        if (IsInteger(item)) {
            text += std::to_string(IntegerOf(item));
        } else if (py::isinstance<py::str>(item)) {
            text += item.cast<std::string>();
        } else {
            throw TypeFailure(function, name, "takes whole numbers");
        }
    }
    return text;
}

// The text the tool would be typed for `value`; a table given as numbers
// goes to `table` instead.
std::string OptionText(const OptionDef& def, const py::handle& value, const std::string& function,
                       std::vector<uint32_t>& table, bool& isTable) {
    const std::string name = PythonName(def.name);
    // Cleared first, so the caller can trust it on each normal return. When it comes back true,
    // the returned text is empty and must not be parsed: the value lies in `table`.
    isTable = false;
    // Flags come before the refusal of bools below, since this is the one kind that takes them.
    // Integers and texts are handed on for the tool's parser to judge.
    if (def.kind == OptionKind::Flag) {
        if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? "1" : "0";
        if (IsInteger(value)) return std::to_string(IntegerOf(value));
        if (py::isinstance<py::str>(value)) return value.cast<std::string>();
        throw TypeFailure(function, name, "takes True or False");
    }
    // IsInteger would turn a bool away further down as well; refusing it here gives the same plain
    // message for all the other kinds.
    if (py::isinstance<py::bool_>(value)) throw TypeFailure(function, name, "takes no True or False");
    switch (def.kind) {
        case OptionKind::Color:
            return ColorText(value, function, name);
        case OptionKind::ColorValues: {
            // A tuple of three is one color (red, green, blue); a list holds colors.
            if (!IsSequence(value) || (py::isinstance<py::tuple>(value) && py::len(value) == 3)) {
                return ColorText(value, function, name);
            }
            // Each item may have its own form: [(255, 0, 0), 0x00ff00] becomes "ff0000,00ff00". By
            // the test above, the tuple (1, 2, 3) is one color while the list [1, 2, 3] is three.
            std::string text;
            for (const py::handle item : value) {
                if (!text.empty()) text += ',';
                text += ColorText(item, function, name);
            }
            return text;
        }
        case OptionKind::TableFile:
            // Only a sequence is taken as the table itself. A text, such as a file name, leaves
            // the switch and is passed on below like other texts.
            if (IsSequence(value)) {
                for (const py::handle item : value) {
                    const int64_t entry = IsInteger(item) ? IntegerOf(item) : -1;
                    if (entry < 0 || entry > std::numeric_limits<uint32_t>::max()) {
                        throw Failure{"value", 0,
                                      function + ": " + name + ": the entries are whole numbers 0 to 4294967295"};
                    }
                    // The range test has run, so the narrowing keeps the value. `table` is the
                    // option's own list inside Args, which is why no text needs to carry the
                    // entries.
                    table.push_back(static_cast<uint32_t>(entry));
                }
                // An empty sequence is refused here because a true isTable makes ParseParams skip
                // the parser, and with it the parser's own checks.
                if (table.empty()) throw Failure{"value", 0, function + ": " + name + ": the table has no entries"};
                isTable = true;
                return std::string();
            }
            break;
        case OptionKind::Custom:
            // Each item of the outer sequence is one use of the option, and an inner sequence
            // holds the values of that use: [(1, 2), (3, 4)] becomes "1,2" and "3,4" with the
            // separator between them. A flat [1, 2] is therefore two uses of one value each,
            // whereas an option that is not repeatable reads it as the single text "1,2".
            if (def.repeatable && IsSequence(value)) {
                std::string text;
                bool first = true;
                for (const py::handle use : value) {
                    if (!first) text += pxcli::kRepeatSeparator;
                    first = false;
                    text += IsSequence(use) ? JoinedText(use, function, name) : py::str(use).cast<std::string>();
                }
                return text;
            }
            if (IsSequence(value)) return JoinedText(value, function, name);
            break;
        case OptionKind::Levels:
        case OptionKind::RgbValues:
            if (IsSequence(value)) return JoinedText(value, function, name);
            break;
        // The remaining kinds, such as Integer and Choice, have no sequence form and go straight
        // to the text and integer cases below.
        default:
            break;
    }
    // Common end for the kinds that did not return above: one text or one whole number. A sequence
    // that its kind has no use for ends in the failure, which names the Python type it was given.
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    if (IsInteger(value)) return std::to_string(IntegerOf(value));
    throw TypeFailure(function, name,
                      "takes a whole number or a text as the tool takes it, not " +
                          std::string(py::str(py::type::handle_of(value).attr("__name__"))));
}

// The tool's line with the Python names: "--tile-width must be ..." reads
// "tile_width must be ...".
std::string InPythonTerms(std::string message, const pxcli::Operation& operation) {
    std::vector<const OptionDef*> defs;
    for (const OptionDef& def : operation.options) defs.push_back(&def);
    // Longest names first. With options "tile" and "tile-width", replacing "--tile" first would
    // turn "--tile-width" into "tile-width", and the longer flag would no longer be found.
    std::sort(defs.begin(), defs.end(),
              [](const OptionDef* a, const OptionDef* b) { return std::strlen(a->name) > std::strlen(b->name); });
    for (const OptionDef* def : defs) {
        const std::string flag = std::string("--") + def->name;
        const std::string name = PythonName(def->name);
        // The search goes on behind the inserted name, so replaced text is not scanned again and
        // the loop ends whatever the name contains.
        for (size_t at = message.find(flag); at != std::string::npos; at = message.find(flag, at + name.size())) {
            message.replace(at, flag.size(), name);
        }
    }
    return message;
}

// Sorts the tool's failures by exit code: the one for files becomes kind "file", and the others
// are reported as an invalid parameter, the same status the library uses for bad values.
Failure ToolFailure(const pxcli::Failure& failure, const std::string& function, const pxcli::Operation& operation) {
    const std::string message = function + ": " + InPythonTerms(failure.message, operation);
    if (failure.exitCode == pxcli::kExitFile) return Failure{"file", StatusFailure, message};
    return Failure{"status", StatusInvalidParameter, message};
}

// Parses the Python keywords of one operation as the tool parses its options.
Args ParseParams(const pxcli::Operation& operation, const py::dict& params, const std::string& function) {
    std::map<std::string, const OptionDef*> byName;
    for (const OptionDef& def : operation.options) {
        // Keyed by the Python spelling, the one in which the keywords arrive. Hidden options stay
        // out, so giving one is reported as an unexpected keyword.
        if (Offered(operation, def)) byName[PythonName(def.name)] = &def;
    }
    // All names are checked before a value is parsed, so a misspelled keyword is reported ahead of
    // a bad value in another one.
    for (const auto& item : params) {
        const std::string name = py::str(item.first);
        if (byName.count(name) == 0) {
            throw Failure{"type", 0, function + "() got an unexpected keyword argument '" + name + "'"};
        }
    }
    Args args;
    for (const OptionDef& def : operation.options) {
        // Creates an entry for each option of the operation, given or not, hidden or not, so the
        // operation finds all of its options in Args.
        Value& value = args.values()[def.name];
        const std::string name = PythonName(def.name);
        std::string text = def.defaultValue;
        // A missing keyword and one set to None mean the same: the default text stands. It goes
        // through the same parser as a given value.
        if (Offered(operation, def) && params.contains(name) && !params[name.c_str()].is_none()) {
            bool isTable = false;
            text = OptionText(def, params[name.c_str()], function, value.list, isTable);
            // The numbers are already in value.list; parsing the empty text that came back with
            // them would treat it as the option's value.
            if (isTable) continue;
        }
        if (auto failure = pxcli::ParseValue(def, text, value)) throw ToolFailure(*failure, function, operation);
    }
    // No picture exists yet, so null is passed. Run repeats the check with the bitmap once
    // ResolveArgs has filled in what depends on it.
    if (auto failure = pxcli::CheckRanges(operation, args, nullptr)) throw ToolFailure(*failure, function, operation);
    return args;
}

// ---- Status lines ----------------------------------------------------------------

Failure LibraryFailure(const std::string& function, int32_t status, const std::string& detail) {
    // Builds "function: status: reason". A caller's detail takes the place of the library's
    // general explanation, and the last part is dropped when both are empty.
    std::string line = function + ": " + pxcli::DescribeStatus(status);
    const std::string why = detail.empty() ? pxcli::ExplainStatus(status) : detail;
    if (!why.empty()) line += ": " + why;
    return Failure{"status", status, line};
}

// ---- Progress, Ctrl-C and threads ------------------------------------------------------

// The answer that stops an operation (any but StatusSuccess would do).
constexpr int32_t kStop = StatusFailure;

// What the library's status callback reaches. The library calls it on the
// thread that started the operation only; a call from anywhere else is
// answered without touching Python.
struct Hearing {
    py::object progress;   // None, or callable(percent)
    bool signals = false;  // the main thread hears Ctrl-C
    // Taken where the object is constructed, so a Hearing has to be made on the thread that will
    // run the operation. Made elsewhere, it would have OnStatus ignore all of its calls.
    std::thread::id thread = std::this_thread::get_id();
    // Borrowed, and null when the percent needs no conversion. It is only valid while the
    // ProgressScope of the call lives.
    pxcli::ProgressScope* scope = nullptr;  // bands of a pixel-wise run
    // Below the 0 at which a clamped percent starts, so a first report of 0 differs from it and
    // reaches the callable.
    int32_t shown = -1;
    bool cancelled = false;  // the progress callable answered False
    // Holds a Python exception from the callback until RaiseHeard can throw it, because it must
    // not travel through the library's own frames.
    std::unique_ptr<py::error_already_set> error;
};

// Reports progress and listens for Ctrl-C. The library calls it through the callback that Listen
// installs, and Run and Execute call it directly, in both cases with the GIL released. `user` is
// the address of the call's Hearing. A returned kStop asks the caller to stop; the reason waits in
// the Hearing for RaiseHeard.
int32_t PX_CALL OnStatus(int32_t percent, intptr_t user) {
    auto* hearing = reinterpret_cast<Hearing*>(user);
    if (std::this_thread::get_id() != hearing->thread) return StatusSuccess;
    // Once stopped, the answer stays the same. Further calls before the operation winds down must
    // not run the callable again or overwrite the stored error.
    if (hearing->cancelled || hearing->error) return kStop;
    const int32_t overall =
        hearing->scope != nullptr ? hearing->scope->Overall(percent) : std::clamp<int32_t>(percent, 0, 100);
    // A repeated percent is not reported again, so many bands within one percent cost one Python
    // call.
    const bool report = !hearing->progress.is_none() && overall != hearing->shown;
    // Leaves before taking the GIL when there is nothing to report and no signal to hear. On the
    // main thread `signals` is set, so there the GIL is taken on each call.
    if (!report && !hearing->signals) return StatusSuccess;
    py::gil_scoped_acquire gil;
    try {
        // Runs pending signal handlers, which Python itself would only do on returning to its own
        // code. With the default handler, Ctrl-C raises KeyboardInterrupt, caught below like an
        // exception of the callable.
        if (hearing->signals && PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (report) {
            hearing->shown = overall;
            const py::object answer = hearing->progress(overall);
            // Compared by identity: only the object False cancels. A callable that returns None,
            // as one without a return statement does, or 0 lets the operation go on.
            if (answer.ptr() == Py_False) {
                hearing->cancelled = true;
                return kStop;
            }
        }
    } catch (py::error_already_set& error) {
        // `gil` was declared outside the try block, so the GIL is still held while the Python
        // error is moved.
        hearing->error = std::make_unique<py::error_already_set>(std::move(error));
        return kStop;
    }
    return StatusSuccess;
}

// The library's thread count for threads=0 on this machine.
int32_t CoreCount() {
    // Learned by asking: set 0, read back the count the library chose, then restore what was set.
    // This happens once in the process, and later calls return the kept number without touching
    // the setting.
    static const int32_t cores = [] {
        const int32_t previous = GetThreadCount();
        SetThreadCount(0);
        const int32_t count = GetThreadCount();
        SetThreadCount(previous);
        return count;
    }();
    return cores;
}

// This thread's status callback for one call, put back as it was afterwards
// (a call from inside a progress callable nests), and its thread count, which
// stays: setting another count lets the thread's kept worker memory go, which
// each call would then fault in again.
class CallSettings {
  public:
    CallSettings(Hearing& hearing, int32_t threads) : hearing_(&hearing) {
        // Keeps both the callback and its user value, since the destructor has to put the pair
        // back together.
        previous_ = GetStatusCallback(&previousUser_);
        // GetThreadCount answers a real count, never the 0 that was asked for, so 0 is translated
        // before comparing. With 8 cores and 8 threads set, threads=0 changes nothing.
        if (GetThreadCount() != (threads == 0 ? CoreCount() : threads)) SetThreadCount(threads);
    }
    // Installs the callback (after a ProgressScope installed the tool's).
    void Listen(pxcli::ProgressScope* scope) {
        // The scope has to be in place before the callback is installed, as OnStatus reads it on
        // its first call. Null makes OnStatus use the library's percent, clamped to 0 to 100.
        hearing_->scope = scope;
        SetStatusCallback(OnStatus, reinterpret_cast<intptr_t>(hearing_));
    }
    ~CallSettings() { SetStatusCallback(previous_, previousUser_); }
    // A copy would restore the callback a second time, possibly after another call had installed
    // its own.
    CallSettings(const CallSettings&) = delete;
    CallSettings& operator=(const CallSettings&) = delete;

  private:
    // Borrowed: the Hearing must outlive this object, since the library holds its address until
    // the destructor runs.
    Hearing* hearing_;
    PxStatusCallback previous_ = nullptr;
    intptr_t previousUser_ = 0;
};

// Raises what the callback caught, or the cancellation.
void RaiseHeard(Hearing& hearing, const std::string& function) {
    // Needs the GIL, so callers run it after their released block has ended. A stored exception
    // goes ahead of a cancellation, and neither being set means it simply returns.
    if (hearing.error) {
        std::unique_ptr<py::error_already_set> error = std::move(hearing.error);
        throw *error;
    }
    // This kind goes to the factory beside the four that the comment on Failure lists.
    if (hearing.cancelled) throw Failure{"cancelled", kStop, function + ": cancelled by the progress callable"};
}

// ---- One image in, one out ---------------------------------------------------------

// An image as the Python side hands it over: the samples (or palette
// indices, with the palette and its bits).
struct Input {
    // Its data pointer leads into the array held by `keep`, so the two must stay together.
    ArrayLayout layout;
    bool hasPalette = false;
    std::vector<PxPaletteEntry> palette;
    // Bits of a palette index; they also limit how long the palette may be.
    int32_t bits = 8;
    py::object keep;  // holds the array while the GIL is released
};

Input InputOf(const py::object& array, const py::object& palette, int32_t bits, const char* what) {
    Input input;
    // ensure() may convert an array-like object into a new array, and what it returns is kept, not
    // the caller's object. It answers an empty object instead of throwing when the conversion
    // fails.
    input.keep = py::array::ensure(array);
    if (!input.keep) throw Failure{"type", 0, std::string(what) + ": an image is a numpy array"};
    input.hasPalette = !palette.is_none();
    // With a palette the samples are indices, and LayoutOf then accepts only H x W of uint8.
    // Without one, gray and color arrays of uint8 or uint16 pass.
    input.layout = LayoutOf(input.keep.cast<py::array>(), input.hasPalette, what);
    if (input.hasPalette) input.palette = PaletteOf(palette.cast<py::array>(), bits);
    input.bits = bits;
    return input;
}

uint32_t OrderOf(const std::string& order) {
    if (order == "rgb") return OrderRgb;
    if (order == "bgr") return OrderBgr;
    throw Failure{"value", 0, "order must be 'rgb' or 'bgr', not '" + order + "'"};
}

// The region of a call: a rectangle, a mask, or none.
struct Region {
    bool rect = false;
    PxRect bounds{};
    bool hasMask = false;
    ArrayLayout mask;
    py::object keep;
};

// Reads and checks the arguments while the GIL is held, without knowing the picture. Whether the
// rectangle meets the picture, or the mask has its size, is decided later by ApplyRegion.
Region RegionOf(const py::object& rect, const py::object& mask, const std::string& function) {
    Region region;
    if (!rect.is_none() && !mask.is_none()) throw Failure{"value", 0, function + ": give region or mask, not both"};
    if (!rect.is_none()) {
        if (!IsSequence(rect) || py::len(rect) != 4) {
            throw Failure{"value", 0, function + ": region is (left, top, right, bottom)"};
        }
        int64_t v[4] = {};
        size_t i = 0;
        for (const py::handle item : rect) {
            if (!IsInteger(item)) throw Failure{"type", 0, function + ": region takes whole numbers"};
            // Clamped before narrowing, so a right edge of 2**40 becomes the largest int32_t
            // instead of wrapping to 0. The length test above keeps the index below 4.
            v[i++] = std::clamp<int64_t>(IntegerOf(item), std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max());
        }
        region.rect = true;
        region.bounds = PxRect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                               static_cast<int32_t>(v[3])};
    }
    if (!mask.is_none()) {
        py::array flags = py::array::ensure(mask);
        if (!flags || flags.ndim() != 2) throw Failure{"value", 0, function + ": mask is an H x W array of bool"};
        // An array of one-byte bools is read in place. Other types are compared with 0 first,
        // giving a new bool array: 0 and 7 in a uint8 mask become False and True.
        if (flags.dtype().kind() != 'b' || flags.dtype().itemsize() != 1) {
            flags = py::module_::import("numpy").attr("not_equal")(flags, 0).cast<py::array>();
        }
        // This must be the array after a possible conversion, because the mask's data pointer
        // leads into it.
        region.keep = flags;
        region.hasMask = true;
        // ArrayLayout has a writable pointer for its other uses; the mask is only read through it.
        region.mask.data = static_cast<uint8_t*>(const_cast<void*>(flags.data()));
        region.mask.height = static_cast<int32_t>(flags.shape(0));
        region.mask.width = static_cast<int32_t>(flags.shape(1));
        // The array's own strides are used, so slices and reversed views work without a copy. The
        // third stride has no meaning for a mask.
        region.mask.strides = {flags.strides(0), flags.strides(1), 1};
    }
    return region;
}

// Sets the region on the bitmap; empty, or a status and why.
std::string ApplyRegion(const Region& region, BitmapDescriptor* bitmap, int32_t& status) {
    // The outcome is in `status`, not in the returned text. Some failures of the library come back
    // with an empty text, so callers have to test the status.
    status = StatusSuccess;
    const std::string size = std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height);
    if (region.rect) {
        status = SetBitmapRegionRect(bitmap, &region.bounds);
        if (status == StatusInvalidParameter) return "the region covers no pixel of the " + size + " picture";
        return std::string();
    }
    if (!region.hasMask) return std::string();
    // The loops below run over the picture's size and read the mask with the same indices, so a
    // smaller mask would be read beyond its end.
    if (region.mask.height != bitmap->height || region.mask.width != bitmap->width) {
        status = StatusInvalidParameter;
        return "the mask is " + std::to_string(region.mask.width) + " x " + std::to_string(region.mask.height) +
               " but the picture is " + size;
    }
    pxio::BitmapPtr mask = pxio::NewBitmapRecord();
    // A missing record and a failed allocation both end in the one memory message below.
    // AllocateBitmap gives an 8-bit gray picture, so there is one byte to write a pixel.
    status = mask ? AllocateBitmap(mask.get(), PX_BITMAP_RECORD_SIZE, 0, bitmap->width, bitmap->height, 8, OrderGray,
                                   nullptr, ViewTopLeft, nullptr, 0)
                  : StatusNoMemory;
    if (status != StatusSuccess) return "not enough memory for the mask";
    auto* image = static_cast<uint8_t*>(mask->imageData);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        // Rows are found through bytesPerLine, as a stored row can be longer than its pixels. The
        // index is widened before the multiplication, which could overflow 32 bits for a large
        // picture.
        uint8_t* row = image + static_cast<size_t>(y) * mask->bytesPerLine;
        const uint8_t* flags = region.mask.data + y * region.mask.strides[0];
        // A set flag becomes 255 and a cleared one 0. Both strides are signed, so the steps also
        // work on a mask that runs backwards.
        for (int32_t x = 0; x < bitmap->width; ++x) row[x] = flags[x * region.mask.strides[1]] != 0 ? 255 : 0;
    }
    status = SetBitmapRegionMask(bitmap, mask.get());
    if (status == StatusInvalidParameter) return "the mask selects no pixel";
    return std::string();
}

// Where a result goes: a new array, or one given (out=, inplace=True).
struct Output {
    bool given = false;
    ArrayLayout layout;
    py::object keep;
};

Output OutputOf(const py::object& out, const std::string& function) {
    Output output;
    if (out.is_none()) return output;
    py::array array = py::array::ensure(out);
    // ensure() turns a list into a temporary array, and a result written there would be lost. The
    // second test therefore asks that the object given is itself an array.
    if (!array || !py::isinstance<py::array>(out)) throw Failure{"type", 0, function + ": out must be a numpy array"};
    if (!array.writeable()) throw Failure{"value", 0, function + ": out is read-only"};
    output.given = true;
    // Asked for as a plain image even where the result will be palette indices, because H x W of
    // uint8 passes either way. An unusable array is refused here, before the operation runs;
    // whether it fits the result is only known in Deliver.
    output.layout = LayoutOf(array, false, (function + ": out").c_str());
    // The caller's own object, which Deliver returns, so that the call answers the same array it
    // was given.
    output.keep = out;
    return output;
}

// Makes a bitmap of the input (GIL released).
int32_t MakeBitmap(const Input& input, uint32_t order, pxio::BitmapPtr& bitmap, std::string& why) {
    // The record belongs to the caller from here on, also when filling it fails. `why` is there
    // for the reason of a failure.
    bitmap = pxio::NewBitmapRecord();
    if (!bitmap) {
        why = "not enough memory for the bitmap";
        return StatusNoMemory;
    }
    return FillBitmap(input.layout, order, input.hasPalette ? &input.palette : nullptr, input.bits, bitmap.get(), why);
}

// The result of a call as (array, palette or None, bits): into `output` when
// given, else a new array. Runs with the GIL held and lets it go for the copy.
py::tuple Deliver(const BitmapDescriptor& bitmap, uint32_t order, bool keepIndices, Output& output,
                  const std::string& function, pxio::BitmapPtr* owned = nullptr) {
    ResultForm form;
    if (const int32_t status = FormOf(bitmap, order, keepIndices, form); status != StatusSuccess) {
        throw LibraryFailure(function, status, "the result cannot be read back");
    }
    // The storage can be given away only if no output array was named, the caller passed its
    // owner, that owner holds this very bitmap, and the stored bytes already are the result.
    // Separate passes no owner, so its planes are copied.
    if (!output.given && owned != nullptr && owned->get() == &bitmap && ShowsAsStored(bitmap, form, order)) {
        // The new array is the bitmap's storage, released with it: no second
        // picture to allocate and fill.
        const py::dtype dtype = form.sampleBytes == 2 ? py::dtype::of<uint16_t>() : py::dtype::of<uint8_t>();
        std::vector<py::ssize_t> shape{form.height, form.width};
        // The step between rows comes from the bitmap, the others from the form. For three
        // channels of uint16 a pixel is 6 bytes and a sample 2; a flat array has no third step.
        std::vector<py::ssize_t> strides{bitmap.bytesPerLine, form.channels * form.sampleBytes};
        if (!form.flat) {
            shape.push_back(form.channels);
            strides.push_back(form.sampleBytes);
        }
        void* data = bitmap.imageData;
        // release() empties the caller's pointer, so the capsule is the only owner left. It is the
        // base of the array, which keeps numpy from copying the data and frees the record when the
        // last view of it is gone.
        const py::capsule release(owned->release(),
                                  [](void* record) { pxio::BitmapDeleter()(static_cast<BitmapDescriptor*>(record)); });
        return py::make_tuple(py::array(dtype, shape, strides, data, release), py::none(), form.bits);
    }
    py::object array;
    ArrayLayout target;
    if (output.given) {
        // Checked before the copy starts, so an array of the wrong shape or type keeps its
        // content, as the message says.
        if (!Fits(output.layout, form)) {
            throw Failure{"value", 0,
                          function + ": the result is " + std::to_string(form.height) + " x " +
                              std::to_string(form.width) + (form.flat ? "" : " x " + std::to_string(form.channels)) +
                              " of " + (form.sampleBytes == 2 ? "uint16" : "uint8") +
                              ", which the output array cannot hold (nothing was written)"};
        }
        array = output.keep;
        target = output.layout;
    } else {
        py::array fresh = NewArray(form);
        target = LayoutOf(fresh, form.indices, function.c_str());
        array = fresh;
    }
    int32_t status = StatusSuccess;
    {
        // Only the copy runs without the GIL. `array` holds a reference meanwhile, so the memory
        // behind `target` stays.
        py::gil_scoped_release release;
        status = ReadBitmap(bitmap, form, order, target);
    }
    if (status != StatusSuccess) throw LibraryFailure(function, status, "the result cannot be read back");
    // The casts give both branches of the choice the same type, py::object. The palette goes along
    // only when the array holds indices, since they mean nothing without it.
    return py::make_tuple(array, form.indices ? py::object(PaletteArray(form)) : py::object(py::none()), form.bits);
}

int32_t ThreadsOf(const py::object& threads, const std::string& function) {
    // None counts as 0, and a value that is no integer becomes -1, so the range test below rejects
    // it together with numbers out of range.
    const int64_t count = threads.is_none() ? 0 : IsInteger(threads) ? IntegerOf(threads) : -1;
    if (count < 0 || count > 256) {
        throw Failure{"status", StatusInvalidParameter, function + ": threads must be 0 (one a core) to 256"};
    }
    return static_cast<int32_t>(count);
}

Hearing HearingOf(const py::object& progress) {
    Hearing hearing;
    hearing.progress = progress;
    // Looked up once and kept. Python runs signal handlers on its main thread only, so on other
    // threads asking for Ctrl-C would be of no use and the GIL can be left alone.
    static const unsigned long mainThread =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    hearing.signals = PyThread_get_thread_ident() == mainThread;
    if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
        throw Failure{"type", 0, "progress must be callable(percent)"};
    }
    return hearing;
}

// `index` is the "index" of an entry in the table that operations() returns, which counts the same
// list in the same order.
const pxcli::Operation& OperationAt(size_t index) {
    const auto& operations = pxcli::Operations();
    if (index >= operations.size()) throw Failure{"value", 0, "no operation " + std::to_string(index)};
    return operations[index];
}

// Works in three stages. With the GIL held, the arguments become plain C++ values and are checked;
// with it released, the bitmap is made, limited to its region and processed; with it held again, a
// failure is raised or the result converted.
py::object Run(size_t index, const std::string& function, const py::object& image, const py::object& palette,
               int32_t bits, const py::dict& params, const std::string& orderName, const py::object& rect,
               const py::object& maskArray, const py::object& out, const py::object& progress,
               const py::object& threadsValue) {
    const pxcli::Operation& operation = OperationAt(index);
    // Null for an operation that makes an image and also for one that measures but is not listed
    // in kMeasurements. The latter prints its result and Run returns None.
    const Measurement* measurement = operation.measures ? MeasurementOf(operation) : nullptr;
    Args args = ParseParams(operation, params, function);
    const uint32_t order = OrderOf(orderName);
    const int32_t threads = ThreadsOf(threadsValue, function);
    const Input input = InputOf(image, palette, bits, function.c_str());
    const Region region = RegionOf(rect, maskArray, function);
    Output output = OutputOf(out, function);
    Hearing hearing = HearingOf(progress);

    // Declared outside the released block, because Deliver still needs the bitmap after it.
    pxio::BitmapPtr bitmap;
    // Failures of the block are kept instead of thrown, so that RaiseHeard can speak first.
    std::optional<Failure> failure;
    Measured measured;
    {
        py::gil_scoped_release release;
        std::string why;
        int32_t status = MakeBitmap(input, order, bitmap, why);
        if (status == StatusSuccess) {
            // Some values can only be settled with the picture at hand, so the options are
            // resolved against it and then checked again, this time with the bitmap.
            pxcli::ResolveArgs(operation, *bitmap, args);
            if (auto outside = pxcli::CheckRanges(operation, args, bitmap.get())) {
                failure = ToolFailure(*outside, function, operation);
            }
        }
        // Comes after the range checks, so a bad option is reported before a region that misses
        // the picture.
        if (status == StatusSuccess && !failure) why = ApplyRegion(region, bitmap.get(), status);
        if (status == StatusSuccess && !failure) {
            CallSettings settings(hearing, threads);
            // Declared after `settings` and so destroyed before it: the last word on the callback
            // belongs to CallSettings, which restores the one from before the call.
            pxcli::ProgressScope scope(operation.name, true);
            settings.Listen(&scope);
            // Most row loops report no progress: the tool's band runner calls
            // the operation a band at a time, and before each band progress
            // is reported and Ctrl-C heard here.
            pxcli::Operation watched = operation;
            // Captures the original operation and calls that one. Calling through `watched` would
            // lead back into this function without end.
            watched.call = [&operation, &hearing](BitmapDescriptor* band, const Args& values) {
                // Percent 0 is that of the band about to start; the scope turns it into the
                // progress of the whole run. A refusal is returned as the band's status, and the
                // band is not processed.
                const int32_t heard = OnStatus(0, reinterpret_cast<intptr_t>(&hearing));
                return heard != StatusSuccess ? heard : operation.call(band, values);
            };
            if (measurement != nullptr) {
                // Measurements skip the band runner and see the whole bitmap at once, as a result
                // for each band would not add up to one for the picture.
                status = measurement->measure(bitmap.get(), args, measured);
            } else {
                status = pxcli::CallOperation(watched, bitmap.get(), args, scope);
            }
            // Reports the end and gives Ctrl-C a last hearing, which can still turn a success into
            // a stop. It must stay inside this block, since the Hearing points to `scope`.
            if (status == StatusSuccess) status = OnStatus(100, reinterpret_cast<intptr_t>(&hearing));
            if (status == StatusInvalidParameter) {
                why = InPythonTerms(pxcli::ExplainInvalidParameter(operation, *bitmap, args), operation);
            }
        }
        // A range failure leaves the status at success, and a recorded failure is not replaced.
        if (status != StatusSuccess && !failure) failure = LibraryFailure(function, status, why);
    }
    // Ahead of the failure: a stop also ends in a failing status, and the caller should see the
    // KeyboardInterrupt or the cancellation behind it, not a general library error.
    RaiseHeard(hearing, function);
    if (failure) throw *failure;
    if (measurement != nullptr) return measurement->result(measured);
    if (operation.measures) return py::none();
    // A picture that came with a palette is returned as indices where the result still has one.
    // Passing the owner lets Deliver hand over the bitmap's memory instead of copying it.
    return Deliver(*bitmap, order, input.hasPalette, output, function, &bitmap);
}

// ---- Several images: planes and adding ------------------------------------------------

const pxcli::PlanesMode& PlanesModeOf(const std::string& name, const std::string& function) {
    // Collected on the way through the list, so the failure can name all the modes.
    std::string names;
    for (const pxcli::PlanesMode& mode : pxcli::PlanesModes()) {
        if (name == mode.name) return mode;
        names += std::string(names.empty() ? "" : ", ") + mode.name;
    }
    throw Failure{"status", StatusInvalidParameter,
                  function + ": mode must be one of " + names + " (not '" + name + "')"};
}

// The add mode by the name the tool's --mode of add takes.
uint32_t AddModeOf(const std::string& name) {
    if (const pxcli::AddMode* mode = pxcli::FindAddMode(name)) return mode->mode;
    throw Failure{"status", StatusInvalidParameter,
                  "add: mode must be one of sum, average, weighted-sum, weighted-average (not '" + name + "')"};
}

// Images of a list, each (array, palette or None, bits).
std::vector<Input> InputsOf(const py::sequence& images, const char* what) {
    std::vector<Input> inputs;
    for (const py::handle item : images) {
        // The package passes each picture as a tuple of array, palette or None, and bits.
        const py::tuple parts = item.cast<py::tuple>();
        inputs.push_back(InputOf(parts[0], parts[1], parts[2].cast<int32_t>(), what));
    }
    // Refused here, so the callers can count on at least one picture.
    if (inputs.empty()) throw Failure{"value", 0, std::string(what) + ": no images given"};
    return inputs;
}

// Runs `work` with the callback and thread count of the call; fails as the
// library answered.
void Execute(const std::function<int32_t()>& work, Hearing& hearing, int32_t threads, const std::string& function,
             const std::string& why) {
    // `work` runs with the GIL released and must not touch Python objects. Its status is settled
    // inside the block, and what the callback caught is raised before the library's failure.
    int32_t status = StatusSuccess;
    {
        py::gil_scoped_release release;
        CallSettings settings(hearing, threads);
        // There are no bands here, so the library's percent is passed on as it is.
        settings.Listen(nullptr);
        status = work();
        if (status == StatusSuccess) status = OnStatus(100, reinterpret_cast<intptr_t>(&hearing));
    }
    RaiseHeard(hearing, function);
    // `why` is a reference to the caller's string, which `work` may have rewritten while it ran,
    // so it has to be read only now. It explains invalid parameters; for other statuses the empty
    // detail selects the library's general explanation.
    if (status != StatusSuccess) throw LibraryFailure(function, status, status == StatusInvalidParameter ? why : "");
}

py::tuple Separate(const py::tuple& image, const std::string& modeName, const std::string& orderName,
                   const py::object& progress, const py::object& threadsValue) {
    const std::string function = "separate";
    const pxcli::PlanesMode& mode = PlanesModeOf(modeName, function);
    const uint32_t order = OrderOf(orderName);
    const int32_t threads = ThreadsOf(threadsValue, function);
    const Input input = InputOf(image[0], image[1], image[2].cast<int32_t>(), function.c_str());
    Hearing hearing = HearingOf(progress);
    pxio::BitmapPtr bitmap;
    pxcli::Planes planes;
    std::string why;
    Execute(
        [&] {
            const int32_t status = MakeBitmap(input, order, bitmap, why);
            if (status != StatusSuccess) return status;
            return Px_ColorSeparateBitmap(bitmap.get(), planes.pointers, PX_BITMAP_RECORD_SIZE, mode.mode);
        },
        hearing, threads, function, why);
    py::list arrays;
    Output fresh;
    // Only as many records as the mode has planes are read. Each call gives (array, palette,
    // bits), of which the array is kept, and `fresh` names no target, so each plane gets a new
    // array.
    for (size_t k = 0; k < mode.planes.size(); ++k)
        arrays.append(Deliver(planes.records[k], order, false, fresh, function)[0]);
    return py::tuple(arrays);
}

py::tuple Merge(const py::sequence& images, const std::string& modeName, const std::string& orderName,
                const py::object& out, const py::object& progress, const py::object& threadsValue) {
    const std::string function = "merge";
    const pxcli::PlanesMode& mode = PlanesModeOf(modeName, function);
    const uint32_t order = OrderOf(orderName);
    const int32_t threads = ThreadsOf(threadsValue, function);
    const std::vector<Input> inputs = InputsOf(images, "merge");
    // Tested before the pictures are converted. It also bounds the loop below, which fills one
    // pointer for each picture.
    if (inputs.size() != mode.planes.size()) {
        std::string names;
        for (const char* plane : mode.planes) names += std::string(names.empty() ? "" : ", ") + plane;
        throw Failure{"status", StatusInvalidParameter,
                      function + ": mode " + mode.name + " takes " + std::to_string(mode.planes.size()) + " planes (" +
                          names + "), not " + std::to_string(inputs.size())};
    }
    Output output = OutputOf(out, function);
    Hearing hearing = HearingOf(progress);
    // Owned outside the lambda, so the bitmaps outlive the library call that gets bare pointers to
    // them.
    std::vector<pxio::BitmapPtr> bitmaps(inputs.size());
    pxio::BitmapPtr result = pxio::NewBitmapRecord();
    // Stands for an invalid parameter reported by the merge itself; MakeBitmap can put a more
    // exact reason in its place.
    std::string why = "the planes must be gray pictures of one size and depth";
    Execute(
        [&] {
            // Slots not filled stay null. The array has room for four, so a mode with more planes
            // would need a longer one.
            BitmapDescriptor* pointers[4] = {};
            for (size_t k = 0; k < inputs.size(); ++k) {
                const int32_t status = MakeBitmap(inputs[k], order, bitmaps[k], why);
                if (status != StatusSuccess) return status;
                pointers[k] = bitmaps[k].get();
            }
            // The cast makes this return an int32_t like the others, without which the lambda's
            // return type could not be deduced.
            if (!result) return static_cast<int32_t>(StatusNoMemory);
            return Px_ColorMergeBitmap(result.get(), pointers, PX_BITMAP_RECORD_SIZE, mode.mode);
        },
        hearing, threads, function, why);
    return Deliver(*result, order, false, output, function, &result);
}

// The list of an add, destroyed at the end.
struct BitmapList {
    PxBitmapList* list = nullptr;
    BitmapList() = default;
    // Two copies would destroy the same list twice.
    BitmapList(const BitmapList&) = delete;
    BitmapList& operator=(const BitmapList&) = delete;
    ~BitmapList() {
        // Still null if the list could not be created.
        if (list != nullptr) DestroyBitmapList(list);
    }
};

py::tuple Add(const py::sequence& images, const std::string& modeName, const py::object& weightsValue,
              const std::string& orderName, const py::object& rect, const py::object& maskArray, const py::object& out,
              const py::object& progress, const py::object& threadsValue) {
    const std::string function = "add";
    const uint32_t mode = AddModeOf(modeName);
    const uint32_t order = OrderOf(orderName);
    const int32_t threads = ThreadsOf(threadsValue, function);
    const std::vector<Input> inputs = InputsOf(images, "add");
    std::vector<uint32_t> weights;
    // None leaves the vector empty, and the library is then given a null pointer for the weights.
    if (!weightsValue.is_none()) {
        for (const py::handle item : weightsValue) {
            const int64_t weight = IsInteger(item) ? IntegerOf(item) : -1;
            if (weight < 0 || weight > std::numeric_limits<uint32_t>::max()) {
                throw Failure{"status", StatusInvalidParameter, "add: weights are whole numbers 0 to 4294967295"};
            }
            weights.push_back(static_cast<uint32_t>(weight));
        }
        // The library receives the weights as a bare pointer without a length, so their number has
        // to match here. An empty list is refused too, since there is at least one picture.
        if (weights.size() != inputs.size()) {
            throw Failure{"status", StatusInvalidParameter,
                          "add: " + std::to_string(weights.size()) + " weights for " + std::to_string(inputs.size()) +
                              " pictures"};
        }
    }
    const Region region = RegionOf(rect, maskArray, function);
    Output output = OutputOf(out, function);
    Hearing hearing = HearingOf(progress);
    std::vector<pxio::BitmapPtr> bitmaps(inputs.size());
    pxio::BitmapPtr result = pxio::NewBitmapRecord();
    // Default reason for an invalid parameter in the mode that divides by the sum of the weights;
    // the lambda can replace it.
    std::string why = mode == AddModeWeightedAverage ? "the weights add up to 0" : "";
    Execute(
        [&] {
            // Local to the lambda, so the list is destroyed before the bitmaps, which are owned
            // outside it.
            BitmapList list;
            int32_t status = CreateBitmapList(&list.list);
            // Ends at the first failure, leaving its status for the test behind the loop. The
            // pictures go in as given, the order in which the weights are read.
            for (size_t k = 0; k < inputs.size() && status == StatusSuccess; ++k) {
                status = MakeBitmap(inputs[k], order, bitmaps[k], why);
                // The region is set on the first picture only, and before that picture enters the
                // list. A mask must therefore have the size of the first one.
                if (status == StatusSuccess && k == 0) {
                    const std::string regionWhy = ApplyRegion(region, bitmaps[0].get(), status);
                    // An empty text must not wipe out the default reason, which may still be
                    // needed for the addition.
                    if (!regionWhy.empty()) why = regionWhy;
                }
                if (status == StatusSuccess) status = InsertBitmapListItem(list.list, -1, bitmaps[k].get());
            }
            if (status == StatusSuccess && !result) status = StatusNoMemory;
            if (status != StatusSuccess) return status;
            return Px_AddWeightedBitmaps(result.get(), PX_BITMAP_RECORD_SIZE, list.list,
                                         weights.empty() ? nullptr : weights.data(), mode);
        },
        hearing, threads, function, why);
    return Deliver(*result, order, false, output, function, &result);
}

// ---- The tables, for the package ---------------------------------------------------------

py::dict Param(const std::string& name, const char* option, const char* kind, const char* unit, py::object low,
               py::object high, py::object defaultText, const std::string& help, py::list choices, bool repeatable,
               bool required) {
    // Shared by the options of the tool's tables and the parameters written by hand below, so the
    // package finds the same keys in both.
    py::dict param;
    param["name"] = name;
    param["option"] = option;
    param["kind"] = kind;
    param["unit"] = unit;
    param["low"] = low;
    param["high"] = high;
    param["default"] = defaultText;
    param["help"] = help;
    param["choices"] = choices;
    param["repeatable"] = repeatable;
    param["required"] = required;
    return param;
}

py::dict ParamOf(const OptionDef& def) {
    // Limits are published for these kinds only; for the others the package gets None and not
    // numbers without a meaning.
    const bool ranged = def.kind == OptionKind::Integer || def.kind == OptionKind::RgbValues ||
                        def.kind == OptionKind::ColorValues || def.kind == OptionKind::Flag;
    py::list choices;
    for (const pxcli::ChoiceName& choice : def.choices) choices.append(choice.name);
    // An empty default text means that there is none, and it is published as None. Only a table
    // option is required for lack of one. The pointer is read unconditionally here and in
    // ParseParams, so a definition must not leave it null.
    const bool required = *def.defaultValue == '\0' && def.kind == OptionKind::TableFile;
    return Param(PythonName(def.name), def.name, KindName(def.kind), def.unit != nullptr ? def.unit : "",
                 ranged ? py::object(py::int_(def.low)) : py::object(py::none()),
                 ranged ? py::object(py::int_(def.high)) : py::object(py::none()),
                 *def.defaultValue != '\0' ? py::object(py::str(def.defaultValue)) : py::object(py::none()),
                 pxcli::OptionHelp(def), choices, def.repeatable, required);
}

py::dict Entry(const std::string& name, const std::string& command, const std::string& summary, py::list params,
               const char* inputs, const char* returns) {
    py::dict entry;
    entry["name"] = name;
    entry["command"] = command;
    entry["summary"] = summary;
    entry["params"] = params;
    entry["inputs"] = inputs;
    entry["returns"] = returns;
    // These values stand for rows without an operation behind them: separate, merge and add are
    // module functions of their own and have no index for run(). OperationsTable overwrites them
    // for the real operations.
    entry["index"] = py::none();
    entry["measures"] = false;
    entry["pixelwise"] = false;
    entry["constraint"] = py::none();
    entry["details"] = py::none();
    entry["presets"] = py::list();
    entry["gallery_on_gray"] = false;
    return entry;
}

py::list OperationsTable() {
    py::list table;
    const auto& operations = pxcli::Operations();
    for (size_t i = 0; i < operations.size(); ++i) {
        const pxcli::Operation& operation = operations[i];
        py::list params;
        for (const OptionDef& def : operation.options) {
            if (Offered(operation, def)) params.append(ParamOf(def));
        }
        const Measurement* measurement = MeasurementOf(operation);
        // Tells the package what a call returns. Listed measurements other than count-colors fall
        // to "profile", so a new row in kMeasurements needs its own case here.
        const char* returns = !operation.measures                                   ? "image"
                              : measurement == nullptr                              ? "none"
                              : std::string(measurement->command) == "count-colors" ? "count"
                                                                                    : "profile";
        py::dict entry = Entry(PythonName(operation.name), operation.name, operation.summary, params, "image", returns);
        // The value the package hands back to run() to name this operation.
        entry["index"] = i;
        entry["measures"] = operation.measures;
        entry["pixelwise"] = operation.pixelwise;
        if (operation.constraint != nullptr) entry["constraint"] = InPythonTerms(operation.constraint, operation);
        // The gallery's settings, as the tool takes them ("@file" stands for
        // a table the gallery makes for its picture).
        py::list presets;
        for (const pxcli::Preset& preset : operation.gallery) {
            py::dict values;
            // Keyed by the tool's option names and not by the Python ones, in line with the
            // values, which are the tool's texts as well.
            for (const auto& [option, text] : preset) values[option] = text;
            presets.append(values);
        }
        entry["presets"] = presets;
        entry["gallery_on_gray"] = operation.galleryOnGray;
        table.append(entry);
    }
    py::list planesModes;
    for (const pxcli::PlanesMode& mode : pxcli::PlanesModes()) planesModes.append(mode.name);
    const std::string planesHelp = "The color space, and the planes it gives in their order";
    // These two have the same modes and differ in direction: what separate returns is what merge
    // takes, so one loop builds both.
    for (const char* command : {"separate", "merge"}) {
        const bool separating = std::string(command) == "separate";
        py::list params;
        params.append(Param("mode", "mode", "choice", "", py::none(), py::none(), py::none(),
                            planesHelp + ". One of: " + py::str(", ").attr("join")(planesModes).cast<std::string>(),
                            planesModes, false, true));
        py::dict entry = Entry(command, command,
                               separating ? "Split an image into one gray image per plane of a color space"
                                          : "Merge gray plane images of a color space into one image",
                               params, separating ? "image" : "planes", separating ? "planes" : "image");
        entry["details"] = pxcli::kPlanesModesHelp;
        py::dict planes;
        // Maps a mode to the names of its planes, in the order of the arrays that separate
        // returns.
        for (const pxcli::PlanesMode& mode : pxcli::PlanesModes()) planes[mode.name] = py::cast(mode.planes);
        entry["planes"] = planes;
        table.append(entry);
    }
    py::list addModes;
    for (const pxcli::AddMode& mode : pxcli::kAddModes) addModes.append(mode.name);
    py::list params;
    params.append(Param("mode", "mode", "choice", "", py::none(), py::none(), py::none(),
                        "How the samples are combined. One of: sum, average, weighted-sum, weighted-average", addModes,
                        false, true));
    // The limits repeat the test in Add, the full range of a uint32_t, and must change together
    // with it. The literal is a long long because it does not fit a 32-bit signed integer.
    params.append(Param("weights", "weights", "weights", "one a picture", py::int_(0), py::int_(4294967295LL),
                        py::none(), "One unsigned weight a picture, in their order (see the modes)", py::list(), false,
                        false));
    py::dict add =
        Entry("add", "add", "Add images sample by sample: sum, average or weighted", params, "images", "image");
    add["details"] = pxcli::kAddModesHelp;
    table.append(add);
    return table;
}

}  // namespace
}  // namespace pxpy

PYBIND11_MODULE(_pxcolor, m) {
    using namespace pxpy;
    m.doc() = "pxcolor's operations on numpy arrays (the package pxcolor wraps this module)";
    m.attr("__version__") = PXCOLOR_VERSION;

    // A Failure becomes the exception the package's factory makes of it.
    // Never released: the interpreter is gone when statics are destroyed.
    static py::object* factory = new py::object();
    // Called by the package with a callable that takes kind, status and message and returns an
    // exception object. A second call replaces the first factory.
    m.def("_set_error_factory", [](py::object f) { *factory = std::move(f); });
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            // Only Failure is caught. Other exceptions leave the translator again, and pybind11
            // offers them to its remaining translators.
            if (pointer) std::rethrow_exception(pointer);
        } catch (const Failure& failure) {
            // Before a factory is set there is no class to choose, so only the message survives,
            // in a RuntimeError.
            if (!*factory) {
                PyErr_SetString(PyExc_RuntimeError, failure.message.c_str());
                return;
            }
            const py::object error = (*factory)(failure.kind, failure.status, failure.message);
            // The factory returned an instance, so its type is taken from it and the instance
            // itself becomes the raised exception, with the attributes the factory gave it.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        }
    });

    m.def("operations", &OperationsTable, "The operation tables: one dict an operation");
    // The names stand in the order of Run's parameters and must be kept in step with it. None has
    // a default: the package passes them all, with None for what its caller left out.
    m.def("run", &Run, py::arg("index"), py::arg("function"), py::arg("image"), py::arg("palette"), py::arg("bits"),
          py::arg("params"), py::arg("order"), py::arg("region"), py::arg("mask"), py::arg("out"), py::arg("progress"),
          py::arg("threads"));
    m.def("separate", &Separate, py::arg("image"), py::arg("mode"), py::arg("order"), py::arg("progress"),
          py::arg("threads"));
    m.def("merge", &Merge, py::arg("images"), py::arg("mode"), py::arg("order"), py::arg("out"), py::arg("progress"),
          py::arg("threads"));
    m.def("add", &Add, py::arg("images"), py::arg("mode"), py::arg("weights"), py::arg("order"), py::arg("region"),
          py::arg("mask"), py::arg("out"), py::arg("progress"), py::arg("threads"));
    m.def("status_text", [](int32_t status) { return pxcli::DescribeStatus(status); });
    m.def("default_threads", &CoreCount, "The library's threads for threads=0: one a core");
    DefineFiles(m);
}
