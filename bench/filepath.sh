#!/usr/bin/env bash
# The file path side by side with libvips: load + invert + save of a large
# photo-like JPEG and PNG, `pxcolor invert IN OUT` against `vips invert IN OUT`
# with the same settings (JPEG quality 92, 4:4:4, optimized Huffman tables; PNG
# zlib level 6, every filter), best of N runs taken in turns in the same run,
# at the tools' default threads and at one thread (pxcolor --threads 1,
# VIPS_CONCURRENCY=1), plus vips at its own defaults for the same quality and
# level. Prints a markdown table of seconds, the ratio and the 1.3 goal, and
# checks that both tools wrote the same pixels (PNG: equal; JPEG: both encode
# the same inverted pixels, so at most 1 level apart). Not a test; CI does not
# run it. Needs the vips command (Debian: libvips-tools), used here only.
#   bench/filepath.sh [--size WxH] [--runs N] [--jpeg FILE] [--png FILE]
#   PXCOLOR_BIN         the pxcolor binary (default: built in PXCOLOR_BUILD_DIR)
#   PXCOLOR_BUILD_DIR   build directory (default: build-bench/ in the source tree)
#   PXCOLOR_JOBS        parallel build jobs (default: 2)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size=6000x4000
runs=5
jpeg=""
png=""
while [ $# -gt 0 ]; do
    case "$1" in
        --size) size="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --jpeg) jpeg="$(realpath "$2")"; shift 2 ;;
        --png) png="$(realpath "$2")"; shift 2 ;;
        *) echo "usage: bench/filepath.sh [--size WxH] [--runs N] [--jpeg FILE] [--png FILE]" >&2; exit 2 ;;
    esac
done
if ! command -v vips >/dev/null; then
    echo "bench/filepath.sh: the vips command is missing: install the Debian package libvips-tools" >&2
    exit 1
fi
pxcolor="${PXCOLOR_BIN:-}"
if [ -z "$pxcolor" ]; then
    build="${PXCOLOR_BUILD_DIR:-$root/build-bench}"
    {
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release
        cmake --build "$build" -j"${PXCOLOR_JOBS:-2}" --target pxcolor_cli
    } >&2
    pxcolor="$build/tools/pxcolor"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# A photo-like picture: the tool's sample scene with a camera's grain (gaussian
# noise, sigma 4, in each channel), as a quality-92 JPEG and a level-6 PNG.
if [ -z "$jpeg" ] || [ -z "$png" ]; then
    width="${size%x*}"
    height="${size#*x}"
    "$pxcolor" convert -q --size "$size" builtin:sample scene.png
    for c in 1 2 3; do vips gaussnoise "noise$c.v" "$width" "$height" --sigma 4 --mean 0; done
    vips bandjoin "noise1.v noise2.v noise3.v" noise.v
    vips add scene.png noise.v grainy.v
    vips cast grainy.v photo.v uchar
    [ -n "$png" ] || { vips copy photo.v photo.png; png="$work/photo.png"; }
    [ -n "$jpeg" ] || { vips copy photo.v "photo.jpg[Q=92,subsample-mode=off]"; jpeg="$work/photo.jpg"; }
    rm -f noise*.v grainy.v photo.v scene.png
fi

now() { date +%s%N; }
# best NAME COMMAND...: runs the command, keeps the shortest time in best_NAME (nanoseconds).
best() {
    local name="$1"
    shift
    local start end
    start=$(now)
    "$@" >/dev/null 2>&1 || { echo "bench/filepath.sh: failed: $*" >&2; exit 1; }
    end=$(now)
    local previous="best_$name"
    if [ -z "${!previous:-}" ] || [ $((end - start)) -lt "${!previous}" ]; then
        printf -v "$previous" '%s' $((end - start))
    fi
}
seconds() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# The largest difference between the pixels of two files.
maxdiff() {
    vips subtract "$1" "$2" diff.v
    vips abs diff.v absdiff.v
    vips max absdiff.v
    rm -f diff.v absdiff.v
}

jpeg_vips="Q=92,optimize-coding=true,subsample-mode=off"
png_vips="compression=6,filter=all"
for ((i = 0; i < runs; ++i)); do
    best pj "$pxcolor" invert -q --quality 92 --subsampling 444 "$jpeg" px.jpg
    best vj vips invert "$jpeg" "vips.jpg[$jpeg_vips]"
    best pj1 "$pxcolor" invert -q --threads 1 --quality 92 --subsampling 444 "$jpeg" px1.jpg
    best vj1 env VIPS_CONCURRENCY=1 vips invert "$jpeg" "vips1.jpg[$jpeg_vips]"
    best vjd vips invert "$jpeg" "vipsd.jpg[Q=92]"
    best pp "$pxcolor" invert -q --compression 6 "$png" px.png
    best vp vips invert "$png" "vips.png[$png_vips]"
    best pp1 "$pxcolor" invert -q --threads 1 --compression 6 "$png" px1.png
    best vp1 env VIPS_CONCURRENCY=1 vips invert "$png" "vips1.png[$png_vips]"
    best vpd vips invert "$png" "vipsd.png[compression=6]"
done

jpeg_diff=$(maxdiff px.jpg vips.jpg)
png_diff=$(maxdiff px.png vips.png)
width=$(vipsheader -f width "$png")
height=$(vipsheader -f height "$png")
row() { # FILE SETTINGS THREADS PXCOLOR VIPS
    printf '| %s | %s | %s | %s | %s | %s | 1.30 |\n' "$1" "$2" "$3" "$(seconds "$4")" "$(seconds "$5")" "$(ratio "$4" "$5")"
}
echo "Load + invert + save of a ${width} x ${height} photo-like picture ($(awk -v w="$width" -v h="$height" 'BEGIN { printf "%.0f", w * h / 1e6 }') MP), best of $runs, $(nproc) cores:"
echo "JPEG $(du -h "$jpeg" | cut -f1), PNG $(du -h "$png" | cut -f1)."
echo
echo "| file | settings | threads | pxcolor s | vips s | ratio | goal |"
echo "| --- | --- | --- | --- | --- | --- | --- |"
row JPEG "quality 92, 4:4:4, optimized Huffman" default "$best_pj" "$best_vj"
row JPEG "quality 92, 4:4:4, optimized Huffman" 1 "$best_pj1" "$best_vj1"
row JPEG "quality 92; vips: its standard Huffman tables" default "$best_pj" "$best_vjd"
row PNG "zlib level 6, every filter" default "$best_pp" "$best_vp"
row PNG "zlib level 6, every filter" 1 "$best_pp1" "$best_vp1"
row PNG "zlib level 6; vips: no filter (its default)" default "$best_pp" "$best_vpd"
echo
echo "Outputs: PNG pixels differ by at most $png_diff (must be 0); JPEG by at most $jpeg_diff (bound 1)."
echo "Sizes: pxcolor PNG $(du -h px.png | cut -f1), vips PNG $(du -h vips.png | cut -f1) (no filter: $(du -h vipsd.png | cut -f1));" \
    "pxcolor JPEG $(du -h px.jpg | cut -f1), vips JPEG $(du -h vips.jpg | cut -f1) (standard tables: $(du -h vipsd.jpg | cut -f1))."
status=0
awk -v d="$png_diff" 'BEGIN { exit !(d == 0) }' || { echo "bench/filepath.sh: the PNG outputs differ" >&2; status=1; }
awk -v d="$jpeg_diff" 'BEGIN { exit !(d <= 1) }' || { echo "bench/filepath.sh: the JPEG outputs differ by more than 1" >&2; status=1; }
exit $status
