#!/usr/bin/env bash
# Installs the Debian packages that building and testing pxcolor need.
# Run as root, it installs whatever is missing (non-interactively); run as
# anyone else, it names the missing packages and exits 1. With --bench (or
# PXCOLOR_BENCH=1) it also covers the side-by-side benchmark's list.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Compiler and build tools, Google Highway for the SIMD kernels, the test and
# benchmark frameworks, nm for the export-list test, the 32-bit multilib
# compiler for the layout check, clang-format 14 (its binary is
# clang-format-14) for the format check, and clang 14 with its sanitizer and
# fuzzer runtimes for the clang build and the fuzz targets.
packages=(g++ cmake make pkg-config binutils libhwy-dev libgtest-dev libbenchmark-dev g++-multilib clang-format-14
    clang-14 libclang-rt-14-dev)

# The image-file library and the command-line tool keep their own list, the
# Python binding another, and so does the side-by-side benchmark against
# OpenCV (scripts/bench.sh, only when asked): package names separated by
# white space, '#' starts a comment.
lists=("$here/packages-tools.txt" "$here/packages-python.txt")
if [[ "${1:-}" == "--bench" || "${PXCOLOR_BENCH:-0}" == 1 ]]; then
    lists+=("$here/packages-bench.txt")
fi
for list in "${lists[@]}"; do
    if [[ -f "$list" ]]; then
        while IFS= read -r line || [[ -n "$line" ]]; do
            line="${line%%#*}"
            for name in $line; do
                packages+=("$name")
            done
        done <"$list"
    fi
done

if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "setup-deps: dpkg-query not found; this script needs a Debian system." >&2
    echo "setup-deps: packages needed: ${packages[*]}" >&2
    exit 1
fi

missing=()
for name in "${packages[@]}"; do
    # db:Status-Abbrev is "ii " for an installed package; unknown names print nothing.
    status="$(dpkg-query -W -f='${db:Status-Abbrev}\n' "$name" 2>/dev/null || true)"
    if ! grep -q '^ii' <<<"$status"; then
        missing+=("$name")
    fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "setup-deps: all ${#packages[@]} packages present."
    exit 0
fi

if [[ "$(id -u)" -ne 0 ]]; then
    echo "setup-deps: missing Debian packages: ${missing[*]}" >&2
    echo "setup-deps: install them as root: apt-get install ${missing[*]}" >&2
    exit 1
fi

echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A mirror that stumbles once should not fail the build: try three times.
for attempt in 1 2 3; do
    if apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; then
        break
    fi
    if [[ $attempt -eq 3 ]]; then
        echo "setup-deps: could not install ${missing[*]}" >&2
        exit 1
    fi
    sleep 5
done
echo "setup-deps: installed ${missing[*]}"
