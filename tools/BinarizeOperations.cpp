// Subcommands of the binarization family.
#include "tools/Cli.h"

namespace pxcli {

std::vector<Operation> BinarizeOperations() { return {}; }

}  // namespace pxcli
