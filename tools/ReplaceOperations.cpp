// Subcommands of the color replacement family.
#include "tools/Cli.h"

namespace pxcli {

std::vector<Operation> ReplaceOperations() { return {}; }

}  // namespace pxcli
