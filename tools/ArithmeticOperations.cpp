// Subcommands of the arithmetic family.
#include "tools/Cli.h"

namespace pxcli {

std::vector<Operation> ArithmeticOperations() { return {}; }

}  // namespace pxcli
