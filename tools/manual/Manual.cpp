// pxcolor_manual: writes the operations manual (docs/operations.md) from the
// tool's operation tables, checks a committed copy against them, and makes
// the manual's pictures, small copies of the gallery's tiles.
//
//   pxcolor_manual --include DIR --commands FILE --write FILE
//   pxcolor_manual --include DIR --commands FILE --check FILE [--regenerate TEXT]
//   pxcolor_manual --include DIR --check-calls
//   pxcolor_manual --include DIR --commands FILE --pictures DIR
//
// DIR of --include holds the public headers, which the C calls of the tables
// are checked against; FILE of --commands is the hand-written section on the
// commands outside the tables.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ArithmeticOperations.h"
#include "tools/Cli.h"
#include "tools/PlanesOperations.h"

namespace pxcli {
namespace {

namespace fs = std::filesystem;

// The pictures' folder, relative to the manual.
constexpr const char* kPictureFolder = "gallery";
// Thumbnails share this height in pixels, and the width follows from the shape of the source
// picture.
constexpr int32_t kThumbnailHeight = 144;
constexpr int32_t kThumbnailQuality = 80;

// One section of the manual: its heading and the function that builds its rows. The title is also
// the key that puts operations into sections, so two families must not share one, nor take "More
// operations".
struct Family {
    const char* title;
    std::vector<Operation> (*operations)();
};

// The sections of the manual, in the order of the tool's help.
const std::vector<Family>& Families() {
    static const std::vector<Family> families = {
        {"Basic operations", BasicOperations},
        {"Tone", ToneOperations},
        {"Hue, saturation and tint", HueOperations},
        {"Color replacement", ReplaceOperations},
        {"Color threshold", ThresholdOperations},
        {"Channel mixer", MixerOperations},
        {"Equalization and line profile", EqualizeOperations},
        {"Adaptive contrast", AdaptiveOperations},
        {"Color planes", PlanesOperations},
        {"Effects", EffectsOperations},
        {"Arithmetic", ArithmeticOperations},
        {"Binarization", BinarizeOperations},
        {"Correction", CorrectionOperations},
        {"Segmentation", SegmentOperations},
    };
    // A function-local static is built at the first call and then shared, so callers may hold the
    // reference for the rest of the run.
    return families;
}

// ---- The C calls against the headers ---------------------------------------------------

struct Declaration {
    std::string header;  // "include/pxcolor_tone.h"
    std::vector<std::string> parameters;
};

// Returns the file's bytes unchanged, with line ends as they stand, since binary mode turns off
// translation. A file that cannot be opened gives an empty text and ok false, whereas an empty
// file gives an empty text and ok true, so callers must look at ok and not at the text.
std::string ReadText(const fs::path& path, bool& ok) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    ok = static_cast<bool>(file) || file.eof();
    return text.str();
}

// Takes the last word of each comma-separated part, which is the name in a C declaration and the
// whole part in a table's call, so both sides can be compared as lists. For example
// "BitmapDescriptor* bitmap, const int32_t table[256]" gives bitmap and table, and a lone "void"
// gives an empty list. A comma inside a parameter, as in a function pointer type, would split it
// in two.
std::vector<std::string> ParameterNames(const std::string& list) {
    std::vector<std::string> names;
    // The optional bracket group lets an array parameter end in its size, which is then left out
    // of the name.
    static const std::regex lastWord(R"((\w+)\s*(\[\s*\w*\s*\])?\s*$)");
    std::stringstream in(list);
    for (std::string part; std::getline(in, part, ',');) {
        std::smatch match;
        if (std::regex_search(part, match, lastWord) && match[1] != "void") names.push_back(match[1]);
    }
    return names;
}

// Every exported function of the public headers by name.
std::map<std::string, Declaration> ReadDeclarations(const fs::path& folder) {
    // The key is the bare function name. A name declared in two headers keeps the entry of the
    // header that sorts last, as later assignments replace earlier ones.
    std::map<std::string, Declaration> declarations;
    // Group 1 is the function name and group 2 its parameter list. The text between PX_API and
    // PX_CALL may hold neither a semicolon nor an opening parenthesis, which keeps a match from
    // running on into the next declaration. The list ends at the first closing parenthesis, so a
    // parameter with parentheses of its own does not fit, while a list over several lines does.
    static const std::regex exported(R"(PX_API\s[^;(]*PX_CALL\s+(\w+)\s*\(([^)]*)\))");
    std::vector<fs::path> headers;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".h") headers.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting makes the result the same on each machine,
    // also when two headers declare the same name.
    std::sort(headers.begin(), headers.end());
    for (const fs::path& header : headers) {
        bool ok = false;
        const std::string text = ReadText(header, ok);
        for (std::sregex_iterator it(text.begin(), text.end(), exported), end; it != end; ++it) {
            // The prefix is fixed text and not the folder that was read, so the manual does not
            // change with the path given to --include.
            declarations[(*it)[1]] = Declaration{"include/" + header.filename().string(), ParameterNames((*it)[2])};
        }
    }
    return declarations;
}

// A table's C call taken apart. The arguments are parameter names as the header spells them, not
// values.
struct CallParts {
    std::string function;
    std::vector<std::string> arguments;
};

// Accepts a call only as a whole: a name, then words, commas and spaces in one pair of
// parentheses. "Px_Name(bitmap, change)" gives Px_Name with bitmap and change, while a trailing
// semicolon, a cast or a nested call makes it return false. On false, parts is left as it was.
bool SplitCall(const std::string& call, CallParts& parts) {
    static const std::regex form(R"(^(\w+)\(([\w, ]*)\)$)");
    std::smatch match;
    if (!std::regex_match(call, match, form)) return false;
    parts.function = match[1];
    parts.arguments = ParameterNames(match[2]);
    return true;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// What is wrong with the operations' C calls: one line each.
std::vector<std::string> CallProblems(const std::map<std::string, Declaration>& declarations) {
    // The checks run from coarse to fine and stop at the first that fails, so an operation adds at
    // most one line. An empty result means that the calls agree with the headers.
    std::vector<std::string> problems;
    for (const Operation& operation : Operations()) {
        const std::string name = operation.name;
        if (operation.cCall == nullptr || *operation.cCall == '\0') {
            problems.push_back(name + ": the row names no C call: wrap it in CCall(\"Px_Function(bitmap, ...)\", ...)");
            continue;
        }
        CallParts parts;
        if (!SplitCall(operation.cCall, parts)) {
            problems.push_back(name + ": the C call '" + operation.cCall + "' is not Px_Function(bitmap, ...)");
            continue;
        }
        const auto found = declarations.find(parts.function);
        if (found == declarations.end()) {
            problems.push_back(name + ": " + parts.function + " is not exported by a header of include/");
        } else if (found->second.parameters != parts.arguments) {
            problems.push_back(name + ": the C call '" + operation.cCall + "' does not match " + found->second.header +
                               ": " + parts.function + "(" + JoinNames(found->second.parameters) + ")");
        }
    }
    return problems;
}

// ---- Markdown ------------------------------------------------------------------------

// Text as Markdown shows it literally, in a paragraph or a table cell.
std::string Escape(const std::string& text) {
    // Angle brackets become entities so that text such as <name> is not taken for an HTML tag; the
    // other special characters get a backslash. For example "a|b <c>" becomes "a\|b &lt;c&gt;".
    // Text that goes into backticks must pass through Code instead, where entities and most
    // backslashes would show as typed.
    std::string out;
    for (const char c : text) {
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            if (std::string_view("\\`*_|[]").find(c) != std::string_view::npos) out += '\\';
            out += c;
        }
    }
    return out;
}

// Inline code; a cell's bars are escaped even there.
std::string Code(const std::string& text) {
    // A table row is split into cells before inline code is recognised, so a bare bar would end
    // the cell in the middle of the code.
    std::string out = "`";
    for (const char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out + "`";
}

// Adds the full stop that table texts may leave out. An empty text stays empty, and one that
// already ends in a full stop gets no second one.
std::string Sentence(const std::string& text) {
    if (text.empty() || text.back() == '.') return text;
    return text + ".";
}

// The result points into the operation's own options, so it is valid as long as the operation is.
// An unknown name gives null, which the callers treat as an option that takes a plain text value.
const OptionDef* FindOption(const Operation& operation, const std::string& name) {
    for (const OptionDef& def : operation.options) {
        if (name == def.name) return &def;
    }
    return nullptr;
}

// Takes its argument by value because it changes the copy in place: "line-profile" becomes
// "line_profile".
std::string SnakeCase(std::string name) {
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// A keyword of the Python call: the option in snake case, with a trailing
// underscore when that is a keyword every function takes or one of Python's
// own, as the binding (python/Binding.cpp) names them.
std::string PythonKeyword(const std::string& option) {
    static const std::set<std::string> reserved = {
        "img",  "region", "mask",   "out",      "inplace", "order", "progress", "threads", "and",
        "as",   "assert", "async",  "await",    "break",   "class", "continue", "def",     "del",
        "elif", "else",   "except", "finally",  "for",     "from",  "global",   "if",      "import",
        "in",   "is",     "lambda", "nonlocal", "not",     "or",    "pass",     "raise",   "return",
        "try",  "while",  "with",   "yield",    "True",    "False", "None"};
    // The set is searched with the converted name, as that is the form Python sees: "in" becomes
    // "in_", while "max-value" becomes "max_value" and stays without a trailing underscore.
    const std::string name = SnakeCase(option);
    return reserved.count(name) != 0 ? name + "_" : name;
}

// The name of the file a gallery preset's "@file" stands for.
std::string GalleryFileName(const Operation& operation) { return std::string(operation.name) + ".txt"; }

// The "@file" marker means nothing outside the gallery, so the reader is shown a file name
// instead; other values pass through. The caption and the example both use this, so they name the
// same file.
std::string PresetValue(const Operation& operation, const char* value) {
    return std::string(value) == kGalleryFile ? GalleryFileName(operation) : std::string(value);
}

// A value as a shell takes it: quoted when it holds anything but plain characters.
std::string ShellWord(const std::string& text) {
    // The pattern needs at least one character, so an empty value falls through to the quoting
    // below and comes out as a pair of quotes, without which the shell would drop the argument.
    static const std::regex plain(R"(^[A-Za-z0-9_.,:%+=/@-]+$)");
    if (std::regex_match(text, plain)) return text;
    std::string quoted = "'";
    // Nothing can be escaped within single quotes, so a quote closes the string, adds an escaped
    // quote and opens the string again: it's becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A value as Python takes it: whole numbers as numbers, flags as True, the
// rest as the text typed on the command line.
std::string PythonValue(const OptionDef* def, const std::string& text) {
    static const std::regex whole(R"(^-?[0-9]+$)");
    // For a flag the value is just on or off: "0" is off and other text counts as on.
    if (def != nullptr && def->kind == OptionKind::Flag) return text == "0" ? "False" : "True";
    // An integer option may also be given with a unit, and such a text must stay a string: "500"
    // is written as 500, but "25%" as "25%" in quotes.
    if (def != nullptr && def->kind == OptionKind::Integer && std::regex_match(text, whole)) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote or backslash in the value needs a backslash of its own, or it would end or
        // change the Python string.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

struct Example {
    std::string commandLine;
    std::string python;
};

// The command line and the Python call with the operation's first gallery
// preset; without one, with placeholders for the values it needs.
Example MakeExample(const Operation& operation) {
    // Names and values are gathered first, so that the command line and the Python call are built
    // from one list in the same order and cannot drift apart. The strings are copies, because
    // PresetValue may make a new one.
    std::vector<std::pair<std::string, std::string>> values;
    // Only the first preset becomes the example; the others appear as captions above their
    // pictures. An operation with an empty first preset is shown with no options.
    if (!operation.gallery.empty()) {
        for (const auto& [name, value] : operation.gallery.front()) {
            values.emplace_back(name, PresetValue(operation, value));
        }
    } else {
        for (const OptionDef& def : operation.options) {
            // Placeholders for the values without a default: a table file is
            // needed, a custom file (a plot) is not.
            if (def.kind == OptionKind::TableFile) {
                values.emplace_back(def.name, "FILE");
            } else if (def.kind == OptionKind::Custom && std::string(def.unit) != "FILE") {
                values.emplace_back(def.name, def.unit);
            }
        }
    }
    std::string options;
    bool repeatable = false;
    // With a preset of change 500 and mode master, where change is an Integer option, an operation
    // "some-op" gives "pxcolor some-op --change 500 --mode master in.png out.png" and
    // pxcolor.some_op(img, change=500, mode="master").
    Example example{std::string("pxcolor ") + operation.name, "pxcolor." + SnakeCase(operation.name) + "(img"};
    for (const auto& [name, value] : values) {
        const OptionDef* def = FindOption(operation, name);
        const bool flag = def != nullptr && def->kind == OptionKind::Flag;
        // A flag has no "off" form on the command line, so one set to "0" is left out, and the
        // Python call leaves it out too.
        if (flag && value == "0") continue;
        repeatable = repeatable || (def != nullptr && def->repeatable);
        options += " --" + name + (flag ? "" : " " + ShellWord(value));
        example.python += ", " + PythonKeyword(name) + "=" + PythonValue(def, value);
    }
    // A measurement prints its result, so it gets no output file.
    const std::string files = operation.measures ? " in.png" : " in.png out.png";
    // A repeatable option takes the words after it as further uses, so the
    // files come before it.
    example.commandLine += repeatable ? files + options : options + files;
    example.python += ")";
    return example;
}

// "--change 500 --mode master", as the gallery's caption says it.
std::string PresetCaption(const Operation& operation, const Preset& preset) {
    // Follows the same rules for flags and quoting as MakeExample, so the first caption shows the
    // options of the example. A preset without options, or with only flags that are off, gives an
    // empty caption, which WritePictures replaces with "default options".
    std::string caption;
    for (const auto& [name, value] : preset) {
        const OptionDef* def = FindOption(operation, name);
        const bool flag = def != nullptr && def->kind == OptionKind::Flag;
        if (flag && std::string(value) == "0") continue;
        caption += (caption.empty() ? "--" : " --") + std::string(name) +
                   (flag ? "" : " " + ShellWord(PresetValue(operation, value)));
    }
    return caption;
}

// The gallery's tile of preset `index`: <operation>.png, or <operation>-N.png
// when the operation has several presets.
std::string TileStem(const Operation& operation, size_t index) {
    // The number counts from 1 while index counts from 0: with three presets, index 0 of "tint"
    // gives "tint-1"; with a single preset the stem is just "tint". MakePictures looks for the
    // gallery's PNG under this stem, so the naming must stay the same as the gallery's.
    std::string stem = operation.name;
    if (operation.gallery.size() > 1) stem += "-" + std::to_string(index + 1);
    return stem;
}

// The path is relative to the manual. PicturesOf finds the pictures by this form, so the folder,
// the slash and the .jpg ending must be changed in both places together.
std::string Picture(const std::string& stem) { return std::string(kPictureFolder) + "/" + stem + ".jpg"; }

// Writes one table with captions as its header row and pictures as its only body row. Both rows
// and the separator need one cell for "before" plus one for each preset, or the table does not
// render.
void WritePictures(std::ostream& out, const Operation& operation) {
    if (operation.gallery.empty()) return;
    // An operation that starts from gray is compared with a gray original; MakePictures makes that
    // picture itself, as "original-gray".
    const std::string before = operation.galleryOnGray ? "original-gray" : "original";
    out << "| before |";
    for (const Preset& preset : operation.gallery) {
        const std::string caption = PresetCaption(operation, preset);
        out << ' ' << (caption.empty() ? "default options" : Code(caption)) << " |";
    }
    out << "\n| --- |";
    for (size_t i = 0; i < operation.gallery.size(); ++i) out << " --- |";
    out << "\n| ![before](" << Picture(before) << ") |";
    for (size_t i = 0; i < operation.gallery.size(); ++i) {
        out << " ![" << operation.name << "](" << Picture(TileStem(operation, i)) << ") |";
    }
    out << "\n\n";
}

void WriteOptions(std::ostream& out, const Operation& operation) {
    if (operation.options.empty()) {
        out << "No options.\n\n";
        return;
    }
    out << "| option | what it sets, unit and range |\n| --- | --- |\n";
    for (const OptionDef& def : operation.options) {
        std::string option = std::string("--") + def.name;
        // Custom options name their value's form in the unit; --help shows it beside the name.
        if (def.kind == OptionKind::Custom || def.kind == OptionKind::TableFile) {
            option += std::string(" ") + (def.kind == OptionKind::TableFile ? "FILE" : def.unit);
        }
        out << "| " << Code(option) << " | " << Escape(OptionHelp(def)) << " |\n";
    }
    out << "\n";
}

// Writes one "###" section. The blank line after each part matters: Markdown would otherwise join
// a paragraph to the next, or take it into the table above.
void WriteOperation(std::ostream& out, const Operation& operation,
                    const std::map<std::string, Declaration>& declarations) {
    out << "### " << operation.name << "\n\n" << Escape(Sentence(operation.summary)) << "\n\n";
    WritePictures(out, operation);
    WriteOptions(out, operation);
    if (operation.constraint != nullptr) {
        out << "Between the values (else the library answers invalid parameter): "
            << Escape(Sentence(operation.constraint)) << "\n\n";
    }
    // The measurement is tested first, so a measuring operation gets that text even if it is also
    // marked pixelwise.
    if (operation.measures) {
        out << "A measurement: it reads the picture (its region, with one) and prints the result; no picture is "
               "written.\n\n";
    } else if (operation.pixelwise) {
        out << "Pixel-wise: each pixel's result depends on that pixel alone, so `pxcolor.dask.map_array` takes "
               "arrays in chunks of any size.\n\n";
    } else {
        out << "Works on the whole picture (its region, with one): `pxcolor.dask.map_array` takes an array only "
               "in chunks of whole pictures.\n\n";
    }
    // Without a preset the example shows a placeholder and not the gallery's file, so the note
    // would refer to nothing.
    if (operation.galleryFile && !operation.gallery.empty()) {
        out << "The example's " << Code(GalleryFileName(operation))
            << " is the file the gallery writes for its picture.\n\n";
    }
    // Stays empty when the call is absent, does not parse or is not declared. The manual is then
    // still written without the header's name, as CallProblems is what reports such rows.
    std::string header;
    CallParts parts;
    if (operation.cCall != nullptr && SplitCall(operation.cCall, parts)) {
        const auto found = declarations.find(parts.function);
        if (found != declarations.end()) header = " (" + Code(found->second.header) + ")";
    }
    const Example example = MakeExample(operation);
    // The header row is empty because Markdown tables must have one, and these three rows need no
    // titles.
    out << "| | |\n| --- | --- |\n";
    out << "| C | " << Code(operation.cCall != nullptr ? operation.cCall : "(not named in the table)") << header
        << " |\n";
    out << "| pxcolor | " << Code(example.commandLine) << " |\n";
    out << "| Python | " << Code(example.python) << " |\n\n";
}

// GitHub's anchor of a heading: lower case, spaces as hyphens, most punctuation dropped.
std::string Anchor(const std::string& heading) {
    // Must give what the site derives from the heading, or the links of the contents lead nowhere:
    // "Hue, saturation and tint" becomes "hue-saturation-and-tint", with the comma dropped.
    // Hyphens and underscores stay as they are.
    std::string anchor;
    for (const char c : heading) {
        // The cast to unsigned char is required: the character functions are undefined for
        // negative values, which a plain char can hold for text outside ASCII.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (c == ' ' || c == '-' || c == '_') {
            anchor += c == ' ' ? '-' : c;
        }
    }
    return anchor;
}

// The hand-written section with the tool's own texts put in: @PLANES_MODES@,
// @ADD_MODES@ and @CONVERT_PIXELS_FIELDS@.
std::string CommandsSection(const std::string& text) {
    std::string out = text;
    const std::pair<const char*, const char*> parts[] = {
        {"@PLANES_MODES@", kPlanesModesHelp},
        {"@ADD_MODES@", kAddModesHelp},
        {"@CONVERT_PIXELS_FIELDS@", kConvertPixelsHelp},
    };
    for (const auto& [marker, help] : parts) {
        const size_t at = out.find(marker);
        // A marker that does not occur is passed over, so the hand-written text need not use them,
        // and an empty text stays empty.
        if (at != std::string::npos)
            out.replace(at, std::string(marker).size(), "```text\n" + std::string(help) + "\n```");
    }
    return out;
}

// A heading with its operations. The pointers refer to the rows of Operations(), so those rows
// must outlive the sections.
struct Section {
    std::string title;
    std::vector<const Operation*> operations;
};

// The families' operations in the order of Operations(); rows of a family
// the list above does not name yet come last.
std::vector<Section> Sections() {
    // Works in two passes: the families fill a map from operation name to title, then the rows of
    // Operations() are sorted into the sections by it. A name that two families list belongs to
    // the later one.
    std::map<std::string, std::string> familyOf;
    std::vector<Section> sections;
    for (const Family& family : Families()) {
        sections.push_back(Section{family.title, {}});
        // The family's rows are gone once this loop ends, so the map keeps copies of the name and
        // the title and no pointers to the rows.
        for (const Operation& operation : family.operations()) familyOf[operation.name] = family.title;
    }
    // Added after the families, so it is last in the manual. It makes sure that a new operation is
    // documented even before its family is listed above.
    sections.push_back(Section{"More operations", {}});
    for (const Operation& operation : Operations()) {
        const auto found = familyOf.find(operation.name);
        const std::string title = found != familyOf.end() ? found->second : "More operations";
        for (Section& section : sections) {
            if (section.title == title) section.operations.push_back(&operation);
        }
    }
    // Sections without operations go, so neither the contents nor the body shows an empty heading;
    // normally this is what removes "More operations".
    std::erase_if(sections, [](const Section& section) { return section.operations.empty(); });
    return sections;
}

// Builds the document in memory and touches no file, so --write, --check and --pictures all work
// from the same text. The result depends only on the tables, the declarations and the hand-written
// section; a date or a local path in it would make --check fail elsewhere.
std::string Manual(const std::map<std::string, Declaration>& declarations, const std::string& commands) {
    std::ostringstream out;
    out << "# pxcolor operations\n\n"
           "<!-- Written by tools/manual from the operation tables (tools/*Operations.cpp): edit those, then "
           "run `cmake --build BUILD --target pxcolor_docs`. -->\n\n"
           "Every operation of the library that the `pxcolor` tool offers, with its options (the text "
           "`pxcolor OPERATION --help` shows), the C function it calls, its command line and its Python call. "
           "The pictures are the gallery's (`pxcolor gallery DIR`, on `builtin:sample`), made small.\n\n"
           "- C: the function of `include/pxcolor.h` (which includes the family headers) and its parameters "
           "as the header names them; `bitmap` is the `BitmapDescriptor*` changed in place, and the answer is "
           "a status, `StatusSuccess` (1) or a negative code. Each header documents its function's units and "
           "statuses.\n"
           "- pxcolor: every operation also takes `--region X,Y,W,H`, `--ellipse X,Y,W,H` or `--mask FILE` to "
           "limit the work, `--threads N` and `--quiet`, and those that write a picture `--quality N` for JPEG "
           "output; see the README for files, exit codes and units such as `25%` or `30deg`.\n"
           "- Python: `pxcolor.<operation with - as _>(img, <option with - as _>=value, ...)` on a numpy array "
           "(or a `pxcolor.Picture`); whole numbers as numbers, flags as `True`, other values as the text the "
           "command line takes.\n\n"
           "## Contents\n\n";
    // Computed once and used for the contents and the body, so the links and the headings keep the
    // same order and names.
    const std::vector<Section> sections = Sections();
    for (const Section& section : sections) {
        out << "- [" << section.title << "](#" << Anchor(section.title) << "):";
        for (size_t i = 0; i < section.operations.size(); ++i) {
            const std::string name = section.operations[i]->name;
            out << (i == 0 ? " " : ", ") << "[" << name << "](#" << Anchor(name) << ")";
        }
        out << "\n";
    }
    // No heading is written for this link here: the hand-written section has to bring one that
    // reads "Other commands".
    out << "- [Other commands](#other-commands)\n\n";
    for (const Section& section : sections) {
        out << "## " << section.title << "\n\n";
        for (const Operation* operation : section.operations) WriteOperation(out, *operation, declarations);
    }
    out << CommandsSection(commands);
    std::string text = out.str();
    while (text.size() >= 2 && text.ends_with("\n\n")) text.pop_back();
    return text;
}

// The pictures the manual shows, by stem.
std::set<std::string> PicturesOf(const std::string& manual) {
    std::set<std::string> stems;
    // The folder's name goes into the pattern as it is, so a name with characters special to
    // regular expressions would need escaping.
    static const std::regex picture(std::string(R"(\]\()") + kPictureFolder + R"(/([\w-]+)\.jpg\))");
    for (std::sregex_iterator it(manual.begin(), manual.end(), picture), end; it != end; ++it) stems.insert((*it)[1]);
    return stems;
}

// ---- Pictures ------------------------------------------------------------------------

bool WriteThumbnail(const pxio::Picture& picture, const fs::path& path) {
    // Keeps the proportions: 640 by 480 gives 144 * 640 / 480 = 192. The product is taken in 64
    // bits so that a very wide picture does not overflow, and the lower bound of 1 serves very
    // narrow ones, where the division rounds down to 0. The picture's height must not be 0.
    const int32_t width = std::max<int32_t>(
        1, static_cast<int32_t>(static_cast<int64_t>(kThumbnailHeight) * picture.width / picture.height));
    Canvas canvas(width, kThumbnailHeight, Rgb{0, 0, 0});
    canvas.DrawPicture(picture, 0, 0, width, kThumbnailHeight);
    pxio::SaveOptions options;
    options.jpegQuality = kThumbnailQuality;
    const pxio::Status status =
        pxio::WritePictureFile(path.string(), pxio::FileFormat::Jpeg, canvas.ToPicture(), options);
    if (!status.ok()) std::fprintf(stderr, "pxcolor_manual: %s: %s\n", path.c_str(), status.message().c_str());
    return status.ok();
}

// The gallery's original as the gray-only operations start from it.
bool GrayPicture(const pxio::Picture& original, pxio::Picture& gray) {
    pxio::BitmapPtr bitmap;
    return pxio::PictureToBitmap(original, bitmap).ok() &&
           Px_GrayScaleBitmapExt(bitmap.get(), 299, 587, 114) == StatusSuccess &&
           pxio::BitmapToPicture(*bitmap, gray).ok();
}

// Runs the gallery into a scratch folder and writes the pictures the manual
// shows into `folder`, removing pictures it no longer shows.
int MakePictures(const std::string& manual, const fs::path& folder) {
    std::error_code error;
    fs::path scratch = fs::temp_directory_path() / "pxcolor-manual-XXXXXX";
    // mkdtemp writes the real name over the six X characters, so it needs a buffer of its own that
    // can be changed; the path is then set again from it.
    std::string pattern = scratch.string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "pxcolor_manual: cannot make a scratch folder\n");
        return 1;
    }
    scratch = pattern;
    // A gallery that fails leaves a nonzero status, which skips the copying and the removal below
    // and becomes the result.
    int status = RunGallery(scratch.string(), "builtin:sample", InputOptions{}, true);
    // The error is not looked at here: if the folder cannot be made, writing the first thumbnail
    // into it fails and is reported.
    fs::create_directories(folder, error);
    const std::set<std::string> stems = PicturesOf(manual);
    for (const std::string& stem : stems) {
        if (status != 0) break;
        pxio::Picture picture;
        // The gallery's color original is the source for the gray one as well, which is converted
        // below.
        const std::string source = stem == "original-gray" ? "original" : stem;
        if (const pxio::Status read =
                pxio::ReadPicture((scratch / (source + ".png")).string(), pxio::LoadOptions{}, picture, nullptr);
            !read.ok()) {
            std::fprintf(stderr, "pxcolor_manual: the gallery wrote no %s.png: %s\n", source.c_str(),
                         read.message().c_str());
            status = 1;
            // Failures leave the loop by break and not by return, so that the scratch folder is
            // still removed at the end.
            break;
        }
        if (stem == "original-gray") {
            pxio::Picture gray;
            if (!GrayPicture(picture, gray)) {
                std::fprintf(stderr, "pxcolor_manual: cannot make the gray original\n");
                status = 1;
                break;
            }
            picture = std::move(gray);
        }
        // A failed write has already printed its message; the test at the top of the loop then
        // stops before the next picture.
        if (!WriteThumbnail(picture, folder / (stem + ".jpg"))) status = 1;
    }
    // Old pictures go only after a complete run, so a failure does not also cost pictures that
    // were there before. Files with another extension than .jpg are left alone.
    if (status == 0) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const fs::path& path = entry.path();
            if (path.extension() == ".jpg" && stems.count(path.stem().string()) == 0) fs::remove(path, error);
        }
    }
    fs::remove_all(scratch, error);
    return status;
}

// ---- Main ----------------------------------------------------------------------------

int Usage() {
    std::fprintf(stderr,
                 "usage: pxcolor_manual --include DIR [--commands FILE] (--write FILE | --check FILE "
                 "[--regenerate TEXT] | --check-calls | --pictures DIR)\n");
    return 2;
}

// The first line where two texts differ, from 1.
size_t FirstDifference(const std::string& a, const std::string& b, std::string& lineA, std::string& lineB) {
    std::istringstream inA(a);
    std::istringstream inB(b);
    for (size_t line = 1;; ++line) {
        const bool moreA = static_cast<bool>(std::getline(inA, lineA));
        const bool moreB = static_cast<bool>(std::getline(inB, lineB));
        if (!moreA) lineA = "(end of file)";
        if (!moreB) lineB = "(end of file)";
        if (!moreA && !moreB) return 0;
        // The end of a text is tested by the flags and not by the placeholder, so a real line that
        // reads "(end of file)" does not pass for the end.
        if (!moreA || !moreB || lineA != lineB) return line;
    }
}

// Reads the options, checks the C calls, then carries out one mode. If several modes are given,
// the first in the order --check-calls, --write, --check, --pictures wins.
int Main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // The one option without a value; it must be tested before the general case, which would
        // take the next word as its value.
        if (word == "--check-calls") {
            args[word] = "1";
        } else if (word.starts_with("--") && i + 1 < argc) {
            args[word] = argv[++i];
        } else {
            return Usage();
        }
    }
    if (args.count("--include") == 0) return Usage();
    const std::map<std::string, Declaration> declarations = ReadDeclarations(args["--include"]);
    const std::vector<std::string> problems = CallProblems(declarations);
    // Problems are printed in each mode, but they decide the exit status only with --check-calls;
    // writing and checking the manual go on.
    for (const std::string& problem : problems) std::fprintf(stderr, "pxcolor_manual: %s\n", problem.c_str());
    if (args.count("--check-calls") != 0) return problems.empty() ? 0 : 1;

    std::string commands;
    if (args.count("--commands") != 0) {
        bool ok = false;
        commands = ReadText(args["--commands"], ok);
        if (!ok) {
            std::fprintf(stderr, "pxcolor_manual: cannot read %s\n", args["--commands"].c_str());
            return 1;
        }
    }
    const std::string manual = Manual(declarations, commands) + "\n";

    if (args.count("--write") != 0) {
        const fs::path path = args["--write"];
        std::error_code error;
        // A bare file name has no parent to create. A failure here is not reported by itself, as
        // opening the file then fails too.
        if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
        std::ofstream file(path, std::ios::binary);
        file << manual;
        // The flush comes before the test because buffered text may fail to reach the disk only
        // then; a file that did not open is caught here as well.
        if (!file.flush()) {
            std::fprintf(stderr, "pxcolor_manual: cannot write %s\n", path.c_str());
            return 1;
        }
        return 0;
    }
    if (args.count("--check") != 0) {
        const fs::path path = args["--check"];
        // This text is only shown in the messages, as the way to bring the manual up to date; it
        // is not run.
        const std::string again =
            args.count("--regenerate") != 0 ? args["--regenerate"] : std::string("the pxcolor_docs target");
        bool ok = false;
        const std::string committed = ReadText(path, ok);
        int status = 0;
        std::string lineCommitted;
        std::string lineTables;
        if (!ok) {
            std::fprintf(stderr, "pxcolor_manual: cannot read %s; write it with: %s\n", path.c_str(), again.c_str());
            return 1;
        }
        if (const size_t line = FirstDifference(committed, manual, lineCommitted, lineTables); line != 0) {
            std::fprintf(stderr,
                         "pxcolor_manual: %s is out of date with the operation tables, from line %zu:\n"
                         "  the file has:    %s\n  the tables give: %s\nRegenerate it with: %s\n",
                         path.c_str(), line, lineCommitted.c_str(), lineTables.c_str(), again.c_str());
            status = 1;
        }
        // Looks for the pictures beside the checked file and tests only that they exist, not what
        // they show. The loop goes on after a missing one, so a single run lists them all, also
        // when the text is out of date.
        for (const std::string& stem : PicturesOf(manual)) {
            const fs::path picture = path.parent_path() / Picture(stem);
            if (!fs::exists(picture)) {
                std::fprintf(stderr, "pxcolor_manual: %s is missing; make the pictures with: %s\n", picture.c_str(),
                             again.c_str());
                status = 1;
            }
        }
        return status;
    }
    // For --check to find the pictures later, the folder given here must be the "gallery" folder
    // next to the manual.
    if (args.count("--pictures") != 0) return MakePictures(manual, args["--pictures"]);
    return Usage();
}

}  // namespace
}  // namespace pxcli

int main(int argc, char** argv) { return pxcli::Main(argc, argv); }
