// Subcommands of the adaptive contrast family.
#include "tools/Cli.h"

namespace pxcli {

std::vector<Operation> AdaptiveOperations() { return {}; }

}  // namespace pxcli
