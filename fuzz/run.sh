#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each for SECONDS
# (default 60), all at once, from its seed corpus in fuzz/corpus/. Prints the
# executions of every target; exits non-zero when one found a fault, naming
# the input it saved (replay it: build-fuzz/fuzz/<target> <file>).
#
#   fuzz/run.sh [SECONDS]
# Environment: PXCOLOR_FUZZ_BUILD_DIR (default build-fuzz/), PXCOLOR_JOBS
# (parallel build jobs, default 2), CC and CXX (default clang-14, clang++-14).
# Inputs that reach new code are kept in build-fuzz/corpus/<target>/ for the
# next run; faults are saved in build-fuzz/artifacts/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }
build="${PXCOLOR_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${PXCOLOR_JOBS:-2}"
cc="${CC:-clang-14}"
cxx="${CXX:-clang++-14}"
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (Debian: clang-14)" >&2; exit 1; }

targets=(fuzz_load fuzz_operations fuzz_colorspace)
# The largest input each target reads in full.
declare -A max_len=([fuzz_load]=65536 [fuzz_operations]=16384 [fuzz_colorspace]=4096)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DPXCOLOR_BUILD_FUZZ=ON -DPXCOLOR_BUILD_TESTS=OFF -DPXCOLOR_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

mkdir -p "$build/artifacts" "$build/logs"
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$build/corpus/$target"
    # New inputs go to the first folder; the seeds are only read.
    "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -max_len="${max_len[$target]}" \
        -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$target-" \
        "$build/corpus/$target" "$root/fuzz/corpus/$target" >"$build/logs/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    status=0
    wait "${pids[$i]}" || status=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$target.log" | tail -n 1)"
    printf 'fuzz: %-16s %10s executions in %ss\n' "$target" "${runs:-?}" "$seconds"
    if [[ $status -ne 0 ]]; then
        failed=1
        echo "fuzz: $target FAILED (exit $status); its log: $build/logs/$target.log"
        grep -E '^(pxfuzz:|==[0-9]+==ERROR|SUMMARY:)|Test unit written to' "$build/logs/$target.log" | sed 's/^/fuzz:   /'
    fi
done
exit "$failed"
