#!/usr/bin/env bash
# The 32-bit build check: compiles tests/layout32/Layout32.c with -m32 as C
# and as C++ (its static assertions hold the 32-bit offsets of the record),
# runs both, then builds the library core as a 32-bit shared library and
# checks its export list and the consumer program against it.
#
#   layout32.sh SOURCE_DIR WORK_DIR
# Environment: CC, CXX (compilers), CMAKE, NM, LAYOUT32_JOBS (parallel compiles, default 2),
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

# The library core, built as a 32-bit shared library the way CMake builds the
# 64-bit one (hidden visibility, the same version script): it must compile
# without warnings, link without undefined symbols, export the documented
# list, and run the installed-consumer program.
shopt -s nullglob
sources=("$source_dir"/platform/*.cpp "$source_dir"/frame/*.cpp "$source_dir"/Common/*.cpp)
shopt -u nullglob
if [[ ${#sources[@]} -eq 0 ]]; then
    echo "layout32: no core sources to compile yet"
    exit 0
fi
echo "layout32: building ${#sources[@]} core sources with -m32"
objects="$work/objects"
rm -rf "$objects"
mkdir -p "$objects"
# Object names carry the folder: two folders may hold sources of the same name.
for source in "${sources[@]}"; do
    relative="${source#"$source_dir"/}"
    printf '%s\0%s\0' "$source" "$objects/${relative//\//_}.o"
done | xargs -0 -n 2 -P "$jobs" sh -c '"$0" -m32 -std=c++20 -O2 -fPIC -fvisibility=hidden -fvisibility-inlines-hidden \
    -ffile-prefix-map="$1"/= -Wall -Wextra -Werror -DPXCOLOR_BUILDING -I"$1/include" -I"$1" -c "$2" -o "$3"' \
    "$cxx" "$source_dir" ||
    { echo "layout32: FAILED: the core sources do not compile with -m32" >&2; exit 1; }

library="$work/libpxcolor.so"
"$cxx" -m32 -shared -Wl,--no-undefined -Wl,--version-script="$source_dir/cmake/pxcolor.map" "$objects"/*.o \
    -o "$library" -lm ||
    { echo "layout32: FAILED: the 32-bit library does not link" >&2; exit 1; }

"${CMAKE:-cmake}" -DLIBRARY="$library" -DINCLUDE_DIR="$source_dir/include" -DNM="${NM:-nm}" \
    -P "$source_dir/tests/scripts/CheckExports.cmake"

"$cc" -m32 -std=c11 -pedantic "${warnings[@]}" -I"$source_dir/include" "$source_dir/tests/consumer/consumer.c" \
    -o "$work/consumer" -L"$work" -lpxcolor
status=0
LD_LIBRARY_PATH="$work" "$work/consumer" || status=$?
if [[ $status -ne 0 && $status -ne 126 ]]; then
    echo "layout32: FAILED: the consumer program fails on the 32-bit library" >&2
    exit 1
fi
echo "layout32: 32-bit layout, library build, export list and consumer OK"
