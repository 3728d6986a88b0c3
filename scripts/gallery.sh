#!/usr/bin/env bash
# Installs missing Debian packages (as root; names them otherwise), builds the
# library and the pxcolor tool, and renders the gallery into the folder given
# as the first argument (default: gallery/ in the source tree).
#   PXCOLOR_BUILD_DIR   build directory (default: build/ in the source tree)
#   PXCOLOR_JOBS        parallel build jobs (default: 2)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PXCOLOR_BUILD_DIR:-$root/build}"
jobs="${PXCOLOR_JOBS:-2}"

# A relative output folder is taken from where the script was started.
output="${1:-$root/gallery}"
if [[ "$output" != /* ]]; then
    output="$PWD/$output"
fi

"$root/scripts/setup-deps.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPXCOLOR_BUILD_TOOLS=ON
# Only the tool: the tests are the other command's business.
cmake --build "$build" -j"$jobs" --target pxcolor_cli

tool="$build/tools/pxcolor"
if [[ ! -x "$tool" ]]; then
    echo "gallery: $tool was not built; the pxcolor tool (tools/) is missing from this tree." >&2
    exit 1
fi
mkdir -p "$output"
"$tool" gallery "$output"
echo "gallery: written to $output"
