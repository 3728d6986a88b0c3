// Values of the hue subcommands that the generic option kinds do not hold:
// hue bands ("H,S,I,OUTERLOW,OUTERHIGH,INNERLOW,INNERHIGH") and the tables
// file of hue remapping.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/Cli.h"

namespace pxcli {

// One band from its seven numbers, with its size field filled. Values out of
// their documented ranges are kept, for the library to answer; text that is
// not seven whole numbers is a usage error naming --band.
std::optional<Failure> ParseHueBand(const std::string& text, HueBand& band);

// Why the library refused the bands: "--band 2: inner low must be -359 to
// 359", or the bounds that do not nest; empty when every band is sound. On
// a gray picture the library refuses the picture before it looks at the
// nesting.
std::string ExplainHueBands(const std::vector<HueBand>& bands, bool grayPicture = false);

// The tables of hue remapping, each absent (passed as null) or a list of
// entries.
struct HueTables {
    std::optional<std::vector<uint32_t>> mask, hue, saturation, value;
    // Entries of every table given (they must agree), or 0 when none is.
    uint32_t Count() const;
};

// The text of a tables file:
//   # a comment runs to the end of its line
//   hue: 0 1 2 3 ...
//   saturation:
//     0 1 2 ...
// A name (mask, hue, saturation or value) followed by a colon starts a
// table; whole numbers from 0 to 4294967295, separated by blanks or line
// ends, fill it up to the next name. Every table given must have the same
// number of entries. A fault is a file error naming `source` and the line.
std::optional<Failure> ParseHueTables(const std::string& text, const std::string& source, HueTables& tables);

// Reads and parses a tables file.
std::optional<Failure> LoadHueTables(const std::string& path, HueTables& tables);

// What the tables file holds, for --help.
extern const char* const kHueTablesFormat;

}  // namespace pxcli
