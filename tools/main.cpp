// pxcolor: the command line. One subcommand per operation of the table,
// plus convert, run (steps chained), info, histogram, gallery and
// convert-pixels.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <sstream>

#include "tools/ArithmeticOperations.h"
#include "tools/Cli.h"
#include "tools/PlanesOperations.h"

#ifndef PXCOLOR_VERSION
// Used only when the build defines no version of its own. The value must be a string literal,
// since Main joins it to "pxcolor " by placing the two literals side by side.
#define PXCOLOR_VERSION "unknown"
#endif

namespace {

using namespace pxcli;

// One "Usage:" line: the whole tool's names its shape, a command's its own.
class UsageFormatter : public CLI::Formatter {
  public:
    // The shape of the command decides the text: the app without a parent gets the fixed line, a
    // command that owns --output-dir gets the two-line form, and the rest fall back to CLI11's own
    // usage. The test is for the option and not for a list of names, so a new command gets the
    // batch line as soon as AddOutputFlags is called on it.
    std::string make_usage(const CLI::App* app, std::string name) const override {
        if (app->get_parent() == nullptr) {
            return "Usage: pxcolor OPERATION [options] INPUT OUTPUT, or another COMMAND below\n";
        }
        // The commands that write one picture from another also run batches.
        if (app->get_option_no_throw("--output-dir") != nullptr) {
            // The run command registers one catch-all positional named ARGS, so its usage has to
            // spell out STEP... by hand.
            const std::string what = app->get_name() == "run" ? " [OPTIONS] STEP..." : " [OPTIONS]";
            return "Usage: " + name + what + " INPUT OUTPUT\n   or: " + name + what + " --output-dir DIR FILE...\n";
        }
        return CLI::Formatter::make_usage(app, std::move(name));
    }
};

// The line breaks are part of the text. It goes into the footer of the tool and of the commands
// set up by AddRunFlags, so a change in formats, batches or overwriting has to be repeated here.
constexpr const char* kFilesText =
    "Input: a PNG, JPEG or TIFF file (told by its first bytes, not its name), - for standard input,\n"
    "or builtin:sample (a generated test picture) or builtin:sample16 (the same at 16 bits per\n"
    "sample), sized by --size.\n"
    "Output: the format follows the extension: .png, .jpg, .jpeg, .tif or .tiff, or --format; - writes\n"
    "standard output, in --format or else the input's format. PNG and TIFF hold every kind of\n"
    "picture. JPEG holds 8-bit gray and color only: 16-bit pictures are reduced to 8 bits and palette\n"
    "pictures are written as color (a note says so); pictures with alpha are refused. An embedded ICC\n"
    "profile is carried over. The output is written to a temporary file and renamed into place: a\n"
    "failed or cancelled run (Ctrl-C, SIGTERM) leaves no output file and an existing one untouched;\n"
    "standard output gets the whole file or nothing. An output that is a symbolic link is written\n"
    "through to its target (the link stays); an existing output whose permissions refuse writing is\n"
    "refused unless --force. The input is never changed.\n"
    "Batches: --output-dir DIR FILE... runs on every FILE and writes DIR/<its name> (in its format, or\n"
    "--format); -j N runs N files at a time. A file that fails is named in one line and leaves no\n"
    "output; the others are still written.";

// Shown only in the footer of run. The last sentence describes the isStep test in TakePositionals,
// and the promise that steps are checked first is kept by the ParseStep loop in Main; keep the
// text and both places in step.
constexpr const char* kStepsText =
    "Steps: each STEP is one argument, quoted: an operation and its options as they would follow it\n"
    "on its own command line, e.g.\n"
    "  pxcolor run 'contrast --change 200' 'change-hue --angle 300' in.png out.png\n"
    "The steps run in their order on the picture loaded once, and the result is saved once. Every\n"
    "step is checked (its operation, options and values) before any picture is read; a bad step is\n"
    "refused with its number and nothing is written. --region, --ellipse and --mask apply to every\n"
    "step. pxcolor help OPERATION lists an operation's options. With --output-dir the steps are\n"
    "the leading arguments that begin with an operation's name, or hold a space and name no file;\n"
    "the files follow.";

// These numbers describe the kExit constants that the code returns, but they are typed here as
// plain text, so a changed constant does not change the help.
constexpr const char* kExitText =
    "Exit status (who refused decides it: the tool reading the command line, the files, or the library):\n"
    "  0    success\n"
    "  2    usage error, found before any picture is changed: an unknown operation or option, a\n"
    "       missing argument, a value the tool cannot read for its option (not a number, not one\n"
    "       of the names), an output name without a known extension; the line names the option\n"
    "  3    file error: cannot read or write a file; corrupt, truncated, unsupported or not an\n"
    "       image; more pixels than --max-pixels; an existing output that is not writable (without\n"
    "       --force), a folder or a device\n"
    "  4    operation error: the library refused the values or the picture; the line names the\n"
    "       status, its code, and the option and range at fault when it can tell\n"
    "  130  cancelled with Ctrl-C (SIGINT)\n"
    "  143  stopped by SIGTERM (as Ctrl-C: nothing written)\n"
    "  1    internal error\n"
    "A batch (--output-dir) exits with the status of the first of its files that failed.";

// Gives the placeholder that the help shows after an option's name. It affects the help text
// alone; the values themselves are parsed elsewhere.
std::string TypeName(const OptionDef& def) {
    switch (def.kind) {
        case OptionKind::Integer: {
            // Finds out which units the option takes by offering sample texts to the parser and
            // discarding the number. Percent is tried first, so an option that accepted both "1%"
            // and "1deg" would be shown as N|P%.
            int64_t unused = 0;
            if (ParseNaturalUnit(def, "1%", unused)) return "N|P%";
            if (ParseNaturalUnit(def, "1deg", unused)) return "N|Ddeg";
            return "N";
        }
        case OptionKind::SampleValue:
            return "N|P%";
        case OptionKind::Color:
            return "RRGGBB";
        case OptionKind::Channels:
            return "rgb";
        case OptionKind::Choice:
            return "NAME";
        case OptionKind::Levels:
            return "B,W,G,OB,OW";
        case OptionKind::RgbValues:
            return "R,G,B";
        case OptionKind::ColorValues:
            // A high above 1 marks an option that takes a list of colors; otherwise one color is
            // expected, as hexadecimal or as a gray level.
            return def.high > 1 ? "C1[,C2...]" : "RRGGBB|gray:N";
        case OptionKind::TableFile:
            return "FILE";
        case OptionKind::Flag:
            return "";
        case OptionKind::Custom:
            // Custom kinds bring their own placeholder, kept in the unit field.
            return def.unit;
    }
    // Reached only if kind holds a value that has no case above; it keeps the function returning a
    // string on every path.
    return "VALUE";
}

// Options every picture-reading subcommand takes.
struct InputFlags {
    // Kept as typed text, because CLI11 just stores it; the size lambda in Main turns it into
    // options.size after parsing. Reading options.size before that step would miss what the user
    // typed.
    std::string size = "1024x768";
    int32_t threads = 0;  // every core
    InputOptions options;
};

// CLI11 keeps references to the fields of flags and writes to them during parse, so the object
// must stay at the same address until parsing is over. The range of --threads is not checked here
// but when Main hands it to SetThreadCount.
void AddInputFlags(CLI::App* command, InputFlags& flags) {
    command
        ->add_option("--size", flags.size,
                     "Size of builtin:sample and builtin:sample16, WIDTHxHEIGHT (default 1024x768)")
        ->type_name("WxH");
    command
        ->add_option("--max-pixels", flags.options.maxPixels,
                     "Refuse input files with more pixels than this, before their pixels are read "
                     "(default 256000000, 256 megapixels)")
        ->type_name("N")
        ->check([](const std::string& text) {
            // CLI11 runs a check on the raw text before converting it, and an empty string
            // returned means the value is accepted. A minus sign anywhere is therefore refused in
            // these words, before the number is converted.
            return text.find('-') != std::string::npos ? std::string("must be 0 or more (a number of pixels)")
                                                       : std::string();
        });
    command
        ->add_option("--page", flags.options.page,
                     "The page of a multipage TIFF file to read, from 1 (default: the first, with a note of how "
                     "many there are)")
        ->type_name("N")
        ->check([](const std::string& text) {
            // Three tests refuse an empty text, a text with anything but digits, and a text of
            // zeros alone. So "3" and "007" pass, while "0", "00", "+1" and "1.5" are refused.
            return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
                           text.find_first_not_of('0') == std::string::npos
                       ? std::string("must be a page number, 1 or more")
                       : std::string();
        });
    command->add_flag("--keep-orientation", flags.options.keepOrientation,
                      "Keep the stored rows and the orientation tag of a photo tagged with one (default: turned "
                      "upright and tagged 1)");
    command
        ->add_option("--threads", flags.threads,
                     "Worker threads for the operation and for saving large PNG and JPEG files, 1 to 256, or 0 "
                     "for one a core (default 0); the result does not depend on it")
        ->type_name("N");
}

// Only ties the three options to the fields of region. Nothing here checks the shape of a
// rectangle or whether several limits are given together, and region must stay in place until
// parsing is over.
void AddRegionFlags(CLI::App* command, RegionOptions& region) {
    command
        ->add_option("--region", region.rect,
                     "Limit the work to the rectangle X,Y,WIDTH,HEIGHT (pixels from the top left)")
        ->type_name("X,Y,W,H");
    command
        ->add_option("--ellipse", region.ellipse, "Limit the work to the ellipse inside the rectangle X,Y,WIDTH,HEIGHT")
        ->type_name("X,Y,W,H");
    command->add_option("--mask", region.mask, "Limit the work to the pixels that are not black in FILE (same size)")
        ->type_name("FILE");
}

// Everything one command needs between its registration and its run. The operation stays null for
// convert and run, which have no row in the table. CLI11 holds references into this object once
// the options are added, so it must not be copied elsewhere or moved afterwards.
struct RunCommand {
    const Operation* operation = nullptr;
    CLI::App* command = nullptr;
    bool chain = false;             // `run`: its steps come first among the positionals
    std::vector<std::string> more;  // the positionals past INPUT and OUTPUT (all of them for `run`)
    // Filled by CLI11 through references to the mapped strings. A std::map never moves its
    // elements when others are inserted, which is what lets options be registered one after
    // another; a vector or an unordered container with moving elements would break this.
    std::map<std::string, std::string> storage;
    std::map<std::string, std::vector<std::string>> repeated;  // the uses of each repeatable option
    // Pairs an option's name with its CLI11 handle, so that Main can ask count() and tell an
    // option that was typed from one left alone.
    std::vector<std::pair<std::string, CLI::Option*>> options;
    RunOptions run;
    InputFlags input;
};

// Where and how a written picture goes: its format, replacing, batches.
void AddOutputFlags(CLI::App* command, RunCommand& c) {
    // Format names and their agreement with the extension are not checked at this point; the
    // option just stores the text.
    command
        ->add_option("--format", c.run.format,
                     "png, jpeg or tiff: the format of OUTPUT - (default: the input's), or of a name without a known "
                     "extension; a name's own extension must agree")
        ->type_name("NAME");
    command->add_flag("--force", c.run.force,
                      "Replace an existing OUTPUT whose permissions refuse writing (default: refused, exit 3)");
    command
        ->add_option("--output-dir", c.run.outputDir,
                     "Run on every FILE given (INPUT, OUTPUT and the rest are all inputs) and write each as DIR/<its "
                     "name> (the folder is made when missing); a file that fails is named in one line, the others "
                     "are still written, and the exit status is the first failure's")
        ->type_name("DIR");
    // The range 1 to 256, and the rule that more than one job needs --output-dir, are enforced in
    // TakePositionals after parsing.
    command
        ->add_option("-j,--jobs", c.run.jobs,
                     "With --output-dir: files run at a time, 1 to 256, each on a thread of its own (default 1); the "
                     "results do not depend on it. Each job's operations run on one thread unless --threads says "
                     "otherwise")
        ->type_name("N");
}

// A measurement reads INPUT and writes no OUTPUT.
void AddRunFlags(CLI::App* command, RunCommand& c, bool region, bool output) {
    // While parsing, CLI11 cannot tell steps from files, so run collects all its positionals in
    // one list and TakePositionals divides it later.
    if (c.chain) {
        command->add_option("ARGS", c.more,
                            "The steps (each one quoted), then INPUT OUTPUT, or FILE... with --output-dir");
    } else if (!output) {
        // A measurement has no batch form, so CLI11 itself can insist on INPUT. Main skips
        // TakePositionals for these commands and relies on this.
        command
            ->add_option("INPUT", c.run.input,
                         "Input file, - for standard input, or builtin:sample or builtin:sample16")
            ->required();
    } else {
        // Required unless --output-dir makes them all inputs: checked after parsing.
        command->add_option("INPUT", c.run.input,
                            "Input file, - for standard input, or builtin:sample or builtin:sample16");
        // CLI11 fills positionals in the order they are added: the first word goes to INPUT, the
        // second to OUTPUT, the rest to FILE. TakePositionals counts on that order when it joins
        // them again.
        command->add_option("OUTPUT", c.run.output,
                            "Output file, - for standard output; the extension names the format (with --output-dir, "
                            "an input)");
        command->add_option("FILE", c.more, "With --output-dir, more input files");
    }
    if (region) AddRegionFlags(command, c.run.region);
    AddInputFlags(command, c.input);
    // A measurement gets none of the saving options, so typing --quality there is reported as an
    // unknown option and not silently ignored.
    if (output) {
        command->add_option("--quality", c.run.quality, "JPEG quality, 1 to 100 (default 92)")->type_name("N");
        command
            ->add_option("--compression", c.run.compression,
                         "PNG: zlib level, 0 (none) to 9 (smallest), default 6; TIFF: none, packbits, lzw or deflate "
                         "(default deflate)")
            ->type_name("N|NAME");
        command
            ->add_option("--subsampling", c.run.subsampling,
                         "JPEG chroma subsampling: 444 (none), 422 (half across) or 420 (half both ways); default "
                         "420 below quality 90, 444 from 90")
            ->type_name("444|422|420");
    }
    if (output) AddOutputFlags(command, c);
    command->add_flag("-q,--quiet", c.run.quiet, output ? "No progress bar, no notes" : "No progress bar");
    // A later call to footer replaces this text, which is how Main gives run a footer that starts
    // with the steps.
    command->footer(std::string(kFilesText) + "\n\n" + kExitText);
}

// Edits between two names (a swap of neighbours counts as one).
size_t EditDistance(const std::string& a, const std::string& b) {
    // Cell d[i][j] holds the fewest edits that turn the first i letters of a into the first j
    // letters of b. The first column and first row are the cost of deleting or inserting
    // everything, so empty names need no special case.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            // The three choices are dropping a letter of a, adding a letter of b, and keeping or
            // replacing the current letter.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // When the last two letters are crossed over, the swap costs 1 on top of the cell
            // before both. For "invret" and "invert" at i = j = 5 this gives d[3][3] + 1 = 1,
            // where two replacements would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// " did you mean invert?" for the names nearest to what was typed: those
// within a few edits, else those that hold it whole; empty when none is near.
std::string Suggestion(const std::string& typed, const std::vector<std::string>& names) {
    constexpr size_t kMostNames = 3;
    // Allows one edit per three letters typed, but at least 1 and at most 3. The five letters of
    // "invrt" allow 1, six allow 2, and nine or more allow 3. Option names arrive with their
    // leading dashes, which count as letters here.
    const size_t limit = std::clamp<size_t>(typed.size() / 3, 1, 3);
    std::vector<std::pair<size_t, std::string>> near;
    for (const std::string& name : names) {
        const size_t distance = EditDistance(typed, name);
        if (distance <= limit) near.emplace_back(distance, name);
    }
    // The second attempt looks for names that contain the typed text. It needs three letters,
    // because one or two would match far too many names. The number stored is the length of the
    // name, so the shortest match comes first; it never mixes with edit distances because near is
    // empty here.
    if (near.empty() && typed.size() >= 3) {
        for (const std::string& name : names) {
            if (name.find(typed) != std::string::npos) near.emplace_back(name.size(), name);
        }
    }
    if (near.empty()) return std::string();
    // A stable sort keeps equally near names in the order in which they were passed, so the same
    // mistake gives the same answer each time.
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (near.size() > kMostNames) near.resize(kMostNames);
    std::string text = "did you mean ";
    for (size_t i = 0; i < near.size(); ++i) {
        // The last name is joined with "or" and those before it with commas: three names read "a,
        // b or c", two read "a or b".
        if (i > 0) text += i + 1 == near.size() ? " or " : ", ";
        text += near[i].second;
    }
    return text + "?";
}

// Without a filter CLI11 returns the subcommands it has parsed; a filter that accepts everything
// returns those that are registered, so this works before parsing too. The word "help" is not
// among them, since Main treats it separately.
std::vector<std::string> CommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(command->get_name());
    }
    return names;
}

// CLI11 stores long names without dashes, so they are put back to match what the user typed.
// Positionals and options with just a short name have no long name and add nothing.
std::vector<std::string> OptionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    return names;
}

// "unknown operation 'invrt': did you mean invert? (pxcolor --help lists them)"
Failure UnknownCommand(const CLI::App& app, const std::string& typed) {
    const std::string suggestion = Suggestion(typed, CommandNames(app));
    // A suggestion already ends with its question mark, so the hint in brackets can follow it
    // directly; with no suggestion the hint follows the quoted name.
    return {kExitUsage, "unknown operation '" + typed + "'" + (suggestion.empty() ? "" : ": " + suggestion) +
                            " (pxcolor --help lists the operations)"};
}

// What CLI11 says, in the words of the rest of the tool: the option or
// argument at fault and what is wrong with it.
std::string DescribeParseError(const CLI::ParseError& error, const CLI::App* command) {
    // The exception's class picks the branch, and CLI11's English wording picks the sentence
    // within it. If the library words a message differently, the branches fall through to a more
    // general sentence or to its own text, so these patterns need a look when CLI11 is upgraded.
    const std::string what = error.what();
    // Cuts by length without comparing, so call it only after startsWith has confirmed the prefix.
    auto after = [&what](const std::string& prefix) { return what.substr(prefix.size()); };
    auto startsWith = [&what](const std::string& prefix) { return what.rfind(prefix, 0) == 0; };
    auto endsWith = [&what](const std::string& suffix) {
        return what.size() >= suffix.size() && what.compare(what.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // The arguments left over, last typed first: an unknown option
        // explains the rest (its value went to a positional argument).
        const size_t colon = what.find(": ");
        // Inserting at the front reverses the order of the message, so extras ends up in the order
        // typed and the loop below reports the first unknown option.
        std::vector<std::string> extras;
        std::istringstream rest(colon == std::string::npos ? what : what.substr(colon + 2));
        for (std::string word; rest >> word;) extras.insert(extras.begin(), word);
        for (const std::string& word : extras) {
            // A lone "-" stands for standard input or output, so it is passed over together with
            // words that do not begin with a dash.
            if (word.size() < 2 || word[0] != '-') continue;
            // Drops an attached value, so "--chnge=5" is reported and compared as "--chnge".
            // Without "=", find gives npos and the whole word is kept.
            const std::string name = word.substr(0, word.find('='));
            const std::string suggestion = command != nullptr ? Suggestion(name, OptionNames(*command)) : "";
            return "unknown option " + name + (suggestion.empty() ? "" : ": " + suggestion);
        }
        // No leftover looked like an option, so the earliest surplus word is named.
        return "unexpected argument '" + (extras.empty() ? what : extras.front()) + "'";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        // Comes from require_subcommand(1) in Main when no operation was parsed.
        if (startsWith("A subcommand")) return "no operation given";
        if (endsWith(" is required")) {
            // Replaces the ending, so "INPUT is required" becomes "INPUT is missing".
            const std::string name = what.substr(0, what.size() - std::strlen(" is required"));
            return name + " is missing";
        }
        return "an argument is missing";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        const size_t colon = what.find(": ");
        // The text before the first ": " is the option or positional at fault. Without one the
        // name stays empty and the last sentence of this branch leaves it out.
        const std::string name = colon == std::string::npos ? std::string() : what.substr(0, colon);
        if (endsWith(" missing") && !name.empty()) return name + " needs a value";
        if (what.find(": At least ") != std::string::npos) {
            // The 11 is the length of ": At least ", so the cut starts at the number and ends at
            // the next space. In "FILES: At least 2 required" the colon is at 5, the number at 16
            // and the space at 17, which leaves 17 - 5 - 11 = 1 character, "2".
            const std::string count = what.substr(colon + 11, what.find(' ', colon + 11) - colon - 11);
            return name + ": at least " + count + " needed";
        }
        if (what.find(": At Most ") != std::string::npos) {
            // Same cut as above, with 10 for the length of ": At Most "; the capital M follows the
            // library's wording.
            const std::string count = what.substr(colon + 10, what.find(' ', colon + 10) - colon - 10);
            return name + ": at most " + count + " taken";
        }
        return name.empty() ? "wrong number of values" : name + ": wrong number of values";
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        // Turns "Could not convert: --threads = abc" into "--threads: 'abc' is not a whole
        // number". A value that starts with a minus also gets "of 0 or more". With an empty value,
        // equals + 3 is the end of rest, a position that compare accepts and where it finds no
        // minus.
        const std::string prefix = "Could not convert: ";
        if (startsWith(prefix)) {
            const std::string rest = after(prefix);
            const size_t equals = rest.find(" = ");
            if (equals != std::string::npos) {
                return rest.substr(0, equals) + ": '" + rest.substr(equals + 3) + "' is not a whole number" +
                       (rest.compare(equals + 3, 1, "-") == 0 ? " of 0 or more" : "");
            }
        }
        const size_t colon = what.find(": ");
        // These two endings belong to messages about a flag that was given a value it cannot take,
        // as in --force=maybe.
        if (colon != std::string::npos && (endsWith("for a flag") || endsWith("or a number"))) {
            return what.substr(0, colon) + " takes no value";
        }
    }
    // Covers the remaining kinds, among them a failed check such as the one on --page, whose
    // message already holds the option's name and the reason.
    return what;
}

// The subcommand named on the command line, if any, for error lines.
std::string NamedCommand(const CLI::App& app, int argc, char** argv) {
    // Searches the raw words because parsing has failed at this point. The leftmost match wins, so
    // a file that happens to be named like a command does not hide the command typed before it. An
    // empty result makes Main point to the general help.
    for (int i = 1; i < argc; ++i) {
        for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
            if (command->get_name() == argv[i]) return command->get_name();
        }
    }
    return std::string();
}

// The words of a step: split at spaces, with '...' and "..." holding spaces.
std::vector<std::string> StepWords(const std::string& text) {
    // The shell has already removed the outer quotes of a step, so this second split serves quotes
    // nested inside it. A backslash has no special meaning here.
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being non-empty so that a pair of quotes with nothing between them
    // still yields an empty word instead of vanishing.
    bool inWord = false;
    // Holds the quote character that is open, or 0. Only the same character closes it, so a single
    // quote within double quotes is an ordinary letter.
    char quote = 0;
    for (const char ch : text) {
        if (quote != 0) {
            if (ch == quote) {
                quote = 0;
            } else {
                word += ch;
            }
        } else if (ch == '\'' || ch == '"') {
            // Quotes may open in the middle of a word and do not end it: a'b c'd becomes the one
            // word "ab cd".
            quote = ch;
            inWord = true;
        } else if (ch == ' ' || ch == '\t' || ch == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += ch;
            inWord = true;
        }
    }
    // Saves the last word, which has no space after it. A quote left open also ends here, and the
    // word is kept as far as it goes.
    if (inWord) words.push_back(word);
    return words;
}

const Operation* FindOperation(const std::string& name) {
    // The name must match exactly. The pointer leads into the table itself, and Step and
    // RunCommand hold on to such pointers, so the table has to stay in place for as long as they
    // are used.
    for (const Operation& operation : Operations()) {
        if (name == operation.name) return &operation;
    }
    return nullptr;
}

// One step of `run`: an operation's name and its options as they would follow
// it on the command line, parsed and checked as that operation's own.
std::optional<Failure> ParseStep(const std::string& text, size_t index, Step& step) {
    // Steps are counted from 0 in the code and from 1 in messages, to match the position the user
    // sees.
    const std::string where = "run: step " + std::to_string(index + 1);
    const std::vector<std::string> words = StepWords(text);
    if (words.empty()) return Failure{kExitUsage, where + " is empty: give an operation and its options"};
    const Operation* operation = FindOperation(words.front());
    if (operation == nullptr) {
        std::vector<std::string> names;
        // Measuring operations are left out of the suggestions, because the check further down
        // would refuse them as steps anyway.
        for (const Operation& candidate : Operations()) {
            if (!candidate.measures) names.push_back(candidate.name);
        }
        const std::string suggestion = Suggestion(words.front(), names);
        return Failure{kExitUsage, where + ": unknown operation '" + words.front() + "'" +
                                       (suggestion.empty() ? "" : ": " + suggestion)};
    }
    const std::string named = where + " (" + operation->name + ")";
    if (operation->measures) {
        return Failure{kExitUsage, named + ": it measures and writes no picture, so it cannot be a step"};
    }
    // Built in the same form that Main builds for a single operation: names without dashes, "1"
    // for a flag, repeated uses joined by kRepeatSeparator. A change to that form must be made in
    // both places.
    std::map<std::string, std::string> typed;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Words reaching this point should be options in their long form. A value typed after a
        // space has already been consumed with its option, so what fails here is a stray word, a
        // file name or a short option.
        if (word.rfind("--", 0) != 0) {
            return Failure{kExitUsage, named + ": unexpected argument '" + word +
                                           "' (a step holds an operation and its options; the files come after the "
                                           "steps)"};
        }
        const size_t equals = word.find('=');
        // For "--change=200" the "=" is at 8, so 8 - 2 = 6 letters are taken from position 2,
        // giving "change". Without "=" the rest of the word is the name.
        const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const auto def = std::find_if(operation->options.begin(), operation->options.end(),
                                      [&name](const OptionDef& d) { return name == d.name; });
        if (def == operation->options.end()) {
            std::vector<std::string> names;
            for (const OptionDef& d : operation->options) names.push_back(std::string("--") + d.name);
            const std::string suggestion = Suggestion("--" + name, names);
            return Failure{kExitUsage,
                           named + ": unknown option --" + name + (suggestion.empty() ? "" : ": " + suggestion)};
        }
        if (def->kind == OptionKind::Flag) {
            if (equals != std::string::npos) return Failure{kExitUsage, named + ": --" + name + " takes no value"};
            // Giving a flag twice just sets the same "1" again, unlike an option with a value,
            // which is refused below unless it is repeatable.
            typed[name] = "1";
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < words.size()) {
            // The next word is taken as it stands, even if it begins with a dash, so "--change
            // -20" passes -20. Advancing i keeps the loop from reading the value as an option.
            value = words[++i];
        } else {
            return Failure{kExitUsage, named + ": --" + name + " needs a value"};
        }
        // The emplace call leaves an existing entry alone: added is then false and at points to
        // the earlier value, which is either extended or reported as a duplicate.
        const auto [at, added] = typed.emplace(name, value);
        if (!added) {
            if (!def->repeatable) return Failure{kExitUsage, named + ": --" + name + " is given twice"};
            at->second += kRepeatSeparator + value;
        }
    }
    // On a failure below, step may be left partly filled; Main returns at once in that case and
    // does not use it.
    step.operation = operation;
    if (auto failure = ParseArgs(*operation, typed, step.args)) {
        return Failure{failure->exitCode, named + ": " + failure->message};
    }
    // The null argument fits the moment: no picture has been loaded yet, so values are checked
    // without one. The exit code of the failure is passed on, and just the message gets the step's
    // number and name in front.
    if (auto failure = CheckRanges(*operation, step.args, nullptr)) {
        return Failure{failure->exitCode, named + ": " + failure->message};
    }
    return std::nullopt;
}

// INPUT, OUTPUT and the files of a batch from the positionals, as the
// command's usage has them; `run` takes its steps from the front.
std::optional<Failure> TakePositionals(RunCommand& c, std::vector<std::string>& steps, bool threadsGiven,
                                       int32_t threads) {
    // Runs after CLI11 has succeeded and makes the checks that depend on several options at once.
    // On success either run.inputs is set for a batch, or run.input and run.output for a single
    // picture.
    const std::string name = c.command->get_name();
    auto usage = [&name](const std::string& line) {
        return Failure{kExitUsage, name + ": " + line + " (see pxcolor " + name + " --help)"};
    };
    // Checked first, since the thread choice below depends on the number of jobs.
    if (c.run.jobs < 1 || c.run.jobs > 256) return usage("-j must be 1 to 256");
    if (c.run.jobs > 1 && c.run.outputDir.empty()) return usage("-j runs the files of a batch: it needs --output-dir");
    // Jobs share the cores: one library thread each unless --threads says otherwise.
    c.run.jobThreads = threadsGiven || c.run.jobs == 1 ? threads : 1;
    std::vector<std::string> words;
    if (c.chain) {
        words = c.more;
        size_t first = 0;
        if (c.run.outputDir.empty()) {
            // Without a batch the last two words are always INPUT and OUTPUT: of four words the
            // first two are steps. With two words or fewer, first is 0 and the user is told that
            // steps are missing.
            first = words.size() >= 2 ? words.size() - 2 : 0;
        } else {
            // The steps come first: the words that begin with an operation, or hold a space and are no
            // file (a misspelt step); the files follow.
            auto isStep = [](const std::string& word) {
                // The operation's name is tested before the disk, so a word such as "invert"
                // counts as a step even if a file of that name exists. A word with a space that
                // names no file is also taken as a step, so that ParseStep can report the
                // misspelling with its number.
                const std::vector<std::string> parts = StepWords(word);
                if (!parts.empty() && FindOperation(parts.front()) != nullptr) return true;
                struct stat info {};
                return word.find_first_of(" \t") != std::string::npos && ::stat(word.c_str(), &info) != 0;
            };
            while (first < words.size() && isStep(words[first])) ++first;
        }
        // The steps must be copied out before the same range is erased; afterwards words holds the
        // files alone.
        steps.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
        words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
        if (steps.empty()) return usage("no steps given: quote each step, 'contrast --change 200'");
    } else {
        // An empty string means that the positional was not given. Joining the three in the order
        // they were filled restores the order typed, so a batch sees its files as the user listed
        // them.
        if (!c.run.input.empty()) words.push_back(c.run.input);
        if (!c.run.output.empty()) words.push_back(c.run.output);
        words.insert(words.end(), c.more.begin(), c.more.end());
    }
    if (!c.run.outputDir.empty()) {
        if (words.empty()) return usage("FILE is missing: --output-dir needs the input files");
        // In a batch INPUT and OUTPUT were just the first two files, so the joined list replaces
        // them and no output name is required.
        c.run.inputs = words;
        return std::nullopt;
    }
    if (words.empty()) return usage("INPUT is missing");
    // Exactly two words must remain. These tests stand in for CLI11's required(), which would have
    // refused a batch with a single file.
    if (words.size() == 1) return usage("OUTPUT is missing");
    if (words.size() > 2) return usage("unexpected argument '" + words[2] + "'");
    c.run.input = words[0];
    c.run.output = words[1];
    return std::nullopt;
}

// Works in four stages: register the commands, examine the first word, let CLI11 parse, then run
// the one command that was parsed and return its exit status. CLI11 writes into the local
// variables below through references, so they are declared before the parse and live until the
// command has finished.
int Main(int argc, char** argv) {
    CLI::App app{
        "pxcolor: color image operations on PNG, JPEG and TIFF files.\n"
        "pxcolor help COMMAND (or pxcolor COMMAND --help) shows the options of one.",
        "pxcolor"};
    // Must come before the subcommands are added, because a CLI11 subcommand takes over its
    // parent's formatter when it is created.
    app.formatter(std::make_shared<UsageFormatter>());
    // Allows exactly one command per line, so the dispatch at the end may stop at the first one it
    // finds parsed.
    app.require_subcommand(1);
    app.set_version_flag("--version", "pxcolor " PXCOLOR_VERSION);
    app.footer(std::string(kFilesText) + "\n\n" + kExitText +
               "\n\nExample: pxcolor change-intensity --change 250 --ellipse 100,80,300,200 in.png out.png");

    // A list keeps its elements in place as it grows. With a vector, a later emplace_back could
    // move the earlier commands and leave CLI11 writing to their old addresses.
    std::list<RunCommand> runs;
    for (const Operation& operation : Operations()) {
        RunCommand& c = runs.emplace_back();
        c.operation = &operation;
        c.command = app.add_subcommand(operation.name, operation.summary);
        for (const OptionDef& def : operation.options) {
            const std::string flag = std::string("--") + def.name;
            const std::string help = OptionHelp(def);
            CLI::Option* option = nullptr;
            if (def.kind == OptionKind::Flag) {
                option = c.command->add_flag(flag, help);
                // A flag has no variable of its own, so its value is stored in advance. The loop
                // after parsing copies it only when count() shows that the flag was typed.
                c.storage[def.name] = "1";  // typed only when given
            } else if (def.repeatable) {
                // An option bound to a vector would otherwise go on taking the words after it,
                // INPUT and OUTPUT included. One value per use with no extras prevents that, and
                // take_all keeps the values of all uses.
                option = c.command->add_option(flag, c.repeated[def.name], help)
                             ->expected(1)
                             ->allow_extra_args(false)
                             ->take_all();
            } else {
                option = c.command->add_option(flag, c.storage[def.name], help);
            }
            option->type_name(TypeName(def));
            c.options.emplace_back(def.name, option);
        }
        // Table operations all accept a region; those that measure get no output options.
        AddRunFlags(c.command, c, true, !operation.measures);
    }
    RunCommand& convert = runs.emplace_back();
    // No operation is set, so RunOperation later receives a null pointer for this command and an
    // empty set of options.
    convert.command = app.add_subcommand("convert", "Write INPUT to OUTPUT unchanged, in the format OUTPUT names");
    AddRunFlags(convert.command, convert, false, true);
    RunCommand& chain = runs.emplace_back();
    chain.chain = true;
    chain.command = app.add_subcommand("run", "Run several operations one after another, with one load and one save");
    AddRunFlags(chain.command, chain, true, true);
    // Replaces the footer that AddRunFlags has just set, so it must come after that call.
    chain.command->footer(std::string(kStepsText) + "\n\n" + kFilesText + "\n\n" + kExitText);

    std::string infoFile;
    InputFlags infoInput;
    RegionOptions infoRegion;
    CLI::App* info =
        app.add_subcommand("info", "Print size, depth, kind, palette, color profile and region of a picture");
    info->add_option("FILE", infoFile, "Picture file, - for standard input, or builtin:sample or builtin:sample16")
        ->required();
    AddRegionFlags(info, infoRegion);
    AddInputFlags(info, infoInput);

    std::string histogramFile;
    std::string channel = "all";
    std::string plot;
    bool histogramQuiet = false;
    InputFlags histogramInput;
    RegionOptions histogramRegion;
    CLI::App* histogram = app.add_subcommand("histogram", "Print the counts of each level (0 to 255) of a picture");
    histogram
        ->add_option("FILE", histogramFile, "Picture file, - for standard input, or builtin:sample or builtin:sample16")
        ->required();
    histogram->add_option("--channel", channel, "all, red, green, blue or gray (luma of color pictures); default all")
        ->type_name("NAME");
    histogram->add_option("--plot", plot, "Also draw the histogram into this picture file")->type_name("FILE");
    histogram->add_flag("-q,--quiet", histogramQuiet, "No notes");
    AddRegionFlags(histogram, histogramRegion);
    AddInputFlags(histogram, histogramInput);

    std::string galleryFolder;
    std::string galleryInput = "builtin:sample";
    bool galleryQuiet = false;
    InputFlags galleryFlags;
    CLI::App* gallery =
        app.add_subcommand("gallery",
                           "Run every operation's examples on one picture: each result and a contact sheet, "
                           "gallery.png, in OUTPUT_DIR");
    gallery->add_option("OUTPUT_DIR", galleryFolder, "Folder for the results (made when missing)")->required();
    gallery->add_option("--input", galleryInput, "Picture to start from (default builtin:sample)")->type_name("FILE");
    gallery->add_flag("-q,--quiet", galleryQuiet, "No progress bar, no notes, no summary line");
    AddInputFlags(gallery, galleryFlags);
    gallery->footer(kExitText);

    std::string pixelSpaces = "all";
    std::vector<std::string> pixelColors;
    bool pixelDeep = false;
    CLI::App* pixels = app.add_subcommand(
        "convert-pixels", "Print a color's coordinates in the library's color spaces, and the color converted back");
    // Takes a list, so several colors can be given in one call. The command reads no picture and
    // gets no input options, which is why its branch at the end skips the size check.
    pixels->add_option("COLOR", pixelColors, "RRGGBB in hexadecimal, or R,G,B with each 0 to 255")->required();
    pixels->add_option("--space", pixelSpaces, "A space, several separated by commas, or all (default all)")
        ->type_name("NAME");
    pixels->add_flag("--16", pixelDeep, "Convert 16-bit samples (257 times the 8-bit levels) instead of 8-bit ones");
    pixels->footer(std::string(kConvertPixelsHelp) + "\n\n" + kExitText);

    // Color planes: several pictures in or out, so not rows of the operation table.
    std::string separateMode;
    std::string separateInput;
    std::string separatePrefix;
    bool separateQuiet = false;
    InputFlags separateFlags;
    CLI::App* separate = app.add_subcommand("separate", "Split INPUT into one gray picture per plane of a color space");
    separate->add_option("--mode", separateMode, "The color space (below)")->type_name("NAME")->required();
    separate->add_option("INPUT", separateInput, "Input file, or builtin:sample or builtin:sample16")->required();
    separate
        ->add_option("OUTPUT_PREFIX", separatePrefix,
                     "Writes OUTPUT_PREFIX-<plane>.png for each plane (or the extension OUTPUT_PREFIX ends with)")
        ->required();
    separate->add_flag("-q,--quiet", separateQuiet, "No progress bar, no notes");
    AddInputFlags(separate, separateFlags);
    separate->footer(std::string(kPlanesModesHelp) + "\n\n" + kExitText);

    std::string mergeMode;
    std::vector<std::string> mergeFiles;
    bool mergeQuiet = false;
    InputFlags mergeFlags;
    CLI::App* merge = app.add_subcommand("merge", "Merge gray plane pictures of a color space into one picture");
    merge->add_option("--mode", mergeMode, "The color space (below)")->type_name("NAME")->required();
    merge->add_option("FILES", mergeFiles, "The planes in their order (PLANE... OUTPUT), then the output file")
        ->required()
        ->expected(2, 5);
    merge->add_flag("-q,--quiet", mergeQuiet, "No progress bar, no notes");
    AddInputFlags(merge, mergeFlags);
    merge->footer(std::string(kPlanesModesHelp) + "\n\n" + kExitText);

    std::string addMode;
    std::string addWeights;
    std::vector<std::string> addFiles;
    bool addQuiet = false;
    InputFlags addFlags;
    CLI::App* add = app.add_subcommand("add", "Add pictures sample by sample: sum, average or weighted");
    add->add_option("--mode", addMode, "sum, average, weighted-sum or weighted-average (below)")
        ->type_name("NAME")
        ->required();
    add->add_option("--weights", addWeights, "One weight a picture, in their order (below)")->type_name("W,...");
    add->add_option("FILES", addFiles, "The pictures (IMG... OUTPUT), then the output file")
        ->required()
        ->expected(2, -1);
    add->add_flag("-q,--quiet", addQuiet, "No progress bar, no notes");
    AddInputFlags(add, addFlags);
    add->footer(std::string(kAddModesHelp) + "\n\n" + kExitText);

    // Called without arguments, the tool shows its help but returns the usage status, so a script
    // notices the missing command; asking for help explicitly returns success.
    if (argc <= 1) {
        std::fputs(app.help().c_str(), stdout);
        return kExitUsage;
    }
    // An own copy of the arguments, so that the help form can be rewritten before CLI11 sees it.
    std::vector<std::string> words(argv + 1, argv + argc);
    // "pxcolor help [COMMAND]" is "pxcolor [COMMAND] --help".
    if (words.front() == "help") {
        if (words.size() == 1) {
            std::fputs(app.help().c_str(), stdout);
            return kExitSuccess;
        }
        // Words after the command's name are dropped. An unknown name is not caught here but by
        // the check below, so "help invrt" gets the same suggestion as "invrt".
        words = {words[1], "--help"};
    }
    // The first word is checked before CLI11 parses, which gives a clear message with suggestions
    // in place of a complaint about leftover arguments.
    const std::vector<std::string> commands = CommandNames(app);
    // Lets through the help and version options and refuses any other leading option, cutting off
    // an attached value for the message.
    if (words.front().rfind("-", 0) == 0 && words.front() != "-h" && words.front() != "--help" &&
        words.front() != "--version") {
        return Report({kExitUsage, "unknown option " + words.front().substr(0, words.front().find('=')) +
                                       ": the operation comes first (see pxcolor --help)"});
    }
    if (words.front().rfind("-", 0) != 0 &&
        std::find(commands.begin(), commands.end(), words.front()) == commands.end()) {
        return Report(UnknownCommand(app, words.front()));
    }
    // The pointers lead into the strings of words, so words must not change from here until the
    // parse is done. The program's name goes first because CLI11 skips the first argument.
    std::vector<char*> arguments{argv[0]};
    for (std::string& word : words) arguments.push_back(word.data());
    try {
        app.parse(static_cast<int>(arguments.size()), arguments.data());
    } catch (const CLI::ParseError& error) {
        // CLI11 reports a request for help or the version as an exception with exit code 0; exit
        // prints the text and returns that code.
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        const std::string command = NamedCommand(app, static_cast<int>(arguments.size()), arguments.data());
        const std::string help = command.empty() ? "pxcolor --help" : "pxcolor " + command + " --help";
        // Option names are suggested from the command that was typed, or from the tool itself when
        // none is found. A full line reads "contrast: --change needs a value (see pxcolor contrast
        // --help)".
        const std::string line = DescribeParseError(error, command.empty() ? &app : app.get_subcommand(command));
        return Report({kExitUsage, (command.empty() ? "" : command + ": ") + line + " (see " + help + ")"});
    }

    // The picture size, and the thread count of this (the operating) thread.
    auto size = [](InputFlags& flags, const std::string& command) -> std::optional<Failure> {
        // Runs for any picture source, so a malformed --size is refused even when the input is a
        // file and the size would not be needed.
        if (auto failure = ParseSize(flags.size, flags.options.size)) {
            return Failure{failure->exitCode, command + ": " + failure->message};
        }
        // Sets the count and checks its range in one call; any refusal is reported as a usage
        // error.
        if (SetThreadCount(flags.threads) != StatusSuccess) {
            return Failure{kExitUsage, command + ": --threads must be 0 to 256"};
        }
        return std::nullopt;
    };
    for (RunCommand& c : runs) {
        if (!c.command->parsed()) continue;
        // Must come before the copy on the next line, because it fills options.size, which run.in
        // then takes over.
        if (auto failure = size(c.input, c.command->get_name())) return Report(*failure);
        c.run.in = c.input.options;
        // Measurements are left out because CLI11 has already made sure of their INPUT. For
        // convert and run the operation is null, so that test must come first.
        if (c.operation == nullptr || !c.operation->measures) {
            std::vector<std::string> texts;
            // Asks whether the option was typed, not what it holds: "--threads 0" typed by the
            // user is an explicit choice, while the default 0 gives a job of a parallel batch one
            // thread.
            const bool threadsGiven = c.command->get_option("--threads")->count() > 0;
            if (auto failure = TakePositionals(c, texts, threadsGiven, c.input.threads)) return Report(*failure);
            if (c.chain) {
                // Every step is checked before any picture is read.
                std::vector<Step> steps(texts.size());
                // Stops at the first bad step, so nothing is run or written unless all steps are
                // valid.
                for (size_t i = 0; i < texts.size(); ++i) {
                    if (auto failure = ParseStep(texts[i], i, steps[i])) return Report(*failure);
                }
                return RunSteps("run", steps, c.run);
            }
        }
        std::map<std::string, std::string> typed;
        for (const auto& [name, option] : c.options) {
            // Options that were not typed stay out of the map. This also holds back the "1" stored
            // in advance for flags, which would otherwise switch them all on.
            if (option->count() == 0) continue;
            // Repeated uses are joined into one text with the separator that ParseStep uses too,
            // so both routes hand over the same form. Two uses "a" and "b" give a, the separator,
            // b.
            if (const auto uses = c.repeated.find(name); uses != c.repeated.end()) {
                std::string joined;
                for (size_t i = 0; i < uses->second.size(); ++i) {
                    if (i > 0) joined += kRepeatSeparator;
                    joined += uses->second[i];
                }
                typed[name] = joined;
            } else {
                typed[name] = c.storage[name];
            }
        }
        return RunOperation(c.operation, typed, c.run);
    }
    if (info->parsed()) {
        if (auto failure = size(infoInput, "info")) return Report(*failure);
        return RunInfo(infoFile, infoInput.options, infoRegion);
    }
    if (histogram->parsed()) {
        if (auto failure = size(histogramInput, "histogram")) return Report(*failure);
        return RunHistogram(histogramFile, histogramInput.options, histogramRegion, channel, plot, histogramQuiet);
    }
    if (gallery->parsed()) {
        if (auto failure = size(galleryFlags, "gallery")) return Report(*failure);
        return RunGallery(galleryFolder, galleryInput, galleryFlags.options, galleryQuiet);
    }
    if (separate->parsed()) {
        if (auto failure = size(separateFlags, "separate")) return Report(*failure);
        return RunSeparate(separateMode, separateInput, separatePrefix, separateFlags.options, separateQuiet);
    }
    if (merge->parsed()) {
        if (auto failure = size(mergeFlags, "merge")) return Report(*failure);
        // The output is the last of the files; it is copied before being removed, and the planes
        // keep their typed order. CLI11 has ensured at least two entries, so one plane remains.
        const std::string output = mergeFiles.back();
        mergeFiles.pop_back();
        return RunMerge(mergeMode, mergeFiles, output, mergeFlags.options, mergeQuiet);
    }
    if (add->parsed()) {
        if (auto failure = size(addFlags, "add")) return Report(*failure);
        // Split in the same way as for merge; the pictures keep their order, which is the order
        // the weights refer to.
        const std::string output = addFiles.back();
        addFiles.pop_back();
        return RunAdd(addMode, addWeights, addFiles, output, addFlags.options, addQuiet);
    }
    if (pixels->parsed()) return RunConvertPixels(pixelSpaces, pixelColors, pixelDeep);
    // The parse already refuses a line without a command, so this answers for a command that is
    // registered above but has no branch here.
    return Report({kExitUsage, "no command given (see pxcolor --help)"});
}

}  // namespace

int main(int argc, char** argv) {
    // Usage and file errors come back as return values from Main. What arrives here is an
    // exception nobody handled, such as failed memory allocation, and it is reported in one line
    // with the internal status instead of ending the program abruptly.
    try {
        return Main(argc, argv);
    } catch (const std::exception& error) {
        return Report({kExitInternal, std::string("internal error: ") + error.what()});
    }
}
