// Subcommands of the correction family.
#include "tools/Cli.h"

namespace pxcli {

std::vector<Operation> CorrectionOperations() { return {}; }

}  // namespace pxcli
