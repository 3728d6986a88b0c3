// Subcommands of the segmentation family.
#include "tools/Cli.h"

namespace pxcli {

std::vector<Operation> SegmentOperations() { return {}; }

}  // namespace pxcli
