#!/usr/bin/env bash
# The 32-bit build check: compiles tests/layout32/Layout32.c with -m32 as C
# and as C++ (its static assertions hold the 32-bit offsets of the record),
# runs both, and compiles every library core source with -m32.
#
#   layout32.sh SOURCE_DIR WORK_DIR
# Environment: CC, CXX (compilers), LAYOUT32_JOBS (parallel compiles, default 2),
# PXCOLOR_REQUIRE_M32=1 to fail instead of skipping when -m32 is unavailable.
# Exits 77 (skipped) when the compilers cannot build 32-bit programs.
set -euo pipefail

[[ $# -eq 2 ]] || { echo "usage: $0 SOURCE_DIR WORK_DIR" >&2; exit 2; }
source_dir="$1" work="$2"
cc="${CC:-cc}" cxx="${CXX:-c++}"
jobs="${LAYOUT32_JOBS:-2}"
mkdir -p "$work"

# Can this machine build 32-bit C and C++ programs at all?
printf '#include <stdint.h>\nint main(void) { return (int)sizeof(intptr_t) - 4; }\n' >"$work/probe.c"
if ! "$cc" -m32 "$work/probe.c" -o "$work/probe-c" 2>"$work/probe.log" ||
    ! "$cxx" -m32 -x c++ "$work/probe.c" -o "$work/probe-cxx" 2>>"$work/probe.log"; then
    cat "$work/probe.log" >&2
    if [[ "${PXCOLOR_REQUIRE_M32:-0}" == 1 ]]; then
        echo "layout32: FAILED: $cc and $cxx cannot build -m32 programs (install g++-multilib)" >&2
        exit 1
    fi
    echo "layout32: SKIPPED: $cc and $cxx cannot build -m32 programs; install g++-multilib (scripts/setup-deps.sh does)"
    exit 77
fi

warnings=(-Wall -Wextra -Werror)
"$cc" -m32 -std=c11 -pedantic "${warnings[@]}" -I"$source_dir/include" \
    "$source_dir/tests/layout32/Layout32.c" -o "$work/layout32-c"
"$cxx" -m32 -std=c++20 -pedantic "${warnings[@]}" -I"$source_dir/include" \
    -x c++ "$source_dir/tests/layout32/Layout32.c" -o "$work/layout32-cxx"

for program in "$work/layout32-c" "$work/layout32-cxx"; do
    status=0
    "$program" || status=$?
    if [[ $status -eq 126 ]]; then
        # Built, so the static assertions held; only running is impossible here.
        echo "layout32: this kernel cannot run 32-bit programs; offsets were checked at compile time"
    elif [[ $status -ne 0 ]]; then
        echo "layout32: FAILED: $program exited with $status" >&2
        exit 1
    fi
done

# The library core, as the 32-bit build sees it.
shopt -s nullglob
sources=("$source_dir"/platform/*.cpp "$source_dir"/frame/*.cpp "$source_dir"/Common/*.cpp)
shopt -u nullglob
if [[ ${#sources[@]} -eq 0 ]]; then
    echo "layout32: no core sources to compile yet"
else
    echo "layout32: compiling ${#sources[@]} core sources with -m32"
    if ! printf '%s\0' "${sources[@]}" | xargs -0 -n 4 -P "$jobs" \
        "$cxx" -m32 -std=c++20 "${warnings[@]}" -fsyntax-only -DPXCOLOR_BUILDING \
        -I"$source_dir/include" -I"$source_dir"; then
        echo "layout32: FAILED: the core sources do not compile with -m32" >&2
        exit 1
    fi
fi
echo "layout32: 32-bit layout and core build OK"
