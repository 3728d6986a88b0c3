// Subcommands of the color effects family.
#include "tools/Cli.h"

namespace pxcli {

std::vector<Operation> EffectsOperations() { return {}; }

}  // namespace pxcli
