// The add subcommand, which reads several pictures and so stands outside the
// operation table.
#pragma once

#include <string>
#include <vector>

#include "tools/Cli.h"

namespace pxcli {

// The modes of add by name, for --help.
extern const char* const kAddModesHelp;

struct AddMode {
    const char* name;  // as --mode takes it
    uint32_t mode;     // the library's AddMode value
};
inline constexpr AddMode kAddModes[] = {{"sum", AddModeSum},
                                        {"average", AddModeAverage},
                                        {"weighted-sum", AddModeWeightedSum},
                                        {"weighted-average", AddModeWeightedAverage}};
// The mode called `name`, or null.
inline const AddMode* FindAddMode(const std::string& name) {
    for (const AddMode& entry : kAddModes) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

// pxcolor add --mode NAME [--weights W,...] IMG... OUTPUT: the pictures
// combined sample by sample into OUTPUT, the first one's size and kind.
int RunAdd(const std::string& mode, const std::string& weights, const std::vector<std::string>& inputs,
           const std::string& output, const InputOptions& options, bool quiet);

}  // namespace pxcli
