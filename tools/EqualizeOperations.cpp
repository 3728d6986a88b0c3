// Subcommands of the histogram equalization and line profile family.
#include "tools/Cli.h"

namespace pxcli {

std::vector<Operation> EqualizeOperations() { return {}; }

}  // namespace pxcli
