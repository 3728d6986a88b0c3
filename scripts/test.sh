#!/usr/bin/env bash
# Installs missing Debian packages (as root; names them otherwise), configures
# a Release build, builds it and runs every test.
#   PXCOLOR_BUILD_DIR   build directory (default: build/ in the source tree)
#   PXCOLOR_CMAKE_ARGS  extra arguments for the configure step
#   PXCOLOR_JOBS        parallel build and test jobs (default: 2)
#   PXCOLOR_CTEST_ARGS  extra arguments for ctest (e.g. -R pattern)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PXCOLOR_BUILD_DIR:-$root/build}"
jobs="${PXCOLOR_JOBS:-2}"

"$root/scripts/setup-deps.sh"

# shellcheck disable=SC2086 # PXCOLOR_CMAKE_ARGS is a list of arguments
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPXCOLOR_BUILD_TESTS=ON ${PXCOLOR_CMAKE_ARGS:-}
cmake --build "$build" -j"$jobs"
cd "$build"
# shellcheck disable=SC2086 # PXCOLOR_CTEST_ARGS is a list of arguments
ctest --output-on-failure -j"$jobs" ${PXCOLOR_CTEST_ARGS:-}
