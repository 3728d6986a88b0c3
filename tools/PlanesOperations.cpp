// Subcommands of the color planes family.
#include "tools/Cli.h"

namespace pxcli {

std::vector<Operation> PlanesOperations() { return {}; }

}  // namespace pxcli
