// Subcommands of the channel mixer family.
#include "tools/Cli.h"

namespace pxcli {

std::vector<Operation> MixerOperations() { return {}; }

}  // namespace pxcli
