// Subcommands of the color threshold family.
#include "tools/Cli.h"

namespace pxcli {

std::vector<Operation> ThresholdOperations() { return {}; }

}  // namespace pxcli
