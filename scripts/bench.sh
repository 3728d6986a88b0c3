#!/usr/bin/env bash
# Installs missing Debian packages, the benchmark's own list included (as
# root; names them otherwise), configures a Release build with the benchmarks,
# builds the side-by-side benchmark against OpenCV and runs it: one thread,
# a markdown table on standard output. Arguments go to the benchmark
# (--sizes, --threads N, --calls N, --only TEXT). Not a test; CI does not run it.
#   PXCOLOR_BUILD_DIR   build directory (default: build-bench/ in the source tree)
#   PXCOLOR_JOBS        parallel build jobs (default: 2)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PXCOLOR_BUILD_DIR:-$root/build-bench}"
jobs="${PXCOLOR_JOBS:-2}"

# Set-up and build talk on standard error: standard output is the table.
{
    "$root/scripts/setup-deps.sh" --bench
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPXCOLOR_BUILD_BENCH=ON
    cmake --build "$build" -j"$jobs" --target pxcolor_peer_bench
} >&2

"$build/bench/pxcolor_peer_bench" "$@"
