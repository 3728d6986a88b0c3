#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets, fuzz/corpus/<target>/, from
# scratch. Deterministic: running it again gives the same files.
#
#   fuzz/make-corpus.sh [PXCOLOR_TOOL]
#
# fuzz_load: tiny pictures (8x8, the tool's 16x16) of every kind the loaders read.
#   - The pxcolor tool (PXCOLOR_TOOL, else build/tools/pxcolor, built there
#     when missing) writes builtin:sample and builtin:sample16 as PNG, JPEG
#     and TIFF.
#   - The kinds the sample does not have (palette 1/2/4/8, gray 1/4/8/16,
#     gray with alpha, RGBA, tRNS transparency, interlaced) are written here
#     as PNG byte by byte by python3 (zlib for the pixel data), and the tool
#     turns some of them into TIFF and gray JPEG.
#   - TIFF layouts the tool does not write (big-endian, white-is-zero, one
#     plane per sample, tiles) are written byte by byte too.
# fuzz_operations: one input per row of kExports in fuzz/FuzzOperations.cpp,
#   the bitmap kind and the record changes cycling, parameters from a fixed
#   pseudo-random sequence (mostly within the documented ranges).
# fuzz_colorspace: one input per conversion code (valid or not) and depth.
# Files named regress-* (inputs that once found a fault) are left as they are.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="${1:-${PXCOLOR_TOOL:-}}"
if [[ -z "$tool" ]]; then
    build="${PXCOLOR_BUILD_DIR:-$root/build}"
    tool="$build/tools/pxcolor"
    if [[ ! -x "$tool" ]]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPXCOLOR_BUILD_TOOLS=ON >/dev/null
        cmake --build "$build" -j"${PXCOLOR_JOBS:-2}" --target pxcolor_cli
    fi
fi
[[ -x "$tool" ]] || { echo "make-corpus: no pxcolor tool at $tool" >&2; exit 1; }

corpus="$root/fuzz/corpus"
# Inputs that once found a fault (regress-*) are kept.
[[ -d "$corpus" ]] && find "$corpus" -type f ! -name 'regress-*' -delete
mkdir -p "$corpus/fuzz_load" "$corpus/fuzz_operations" "$corpus/fuzz_colorspace"
load="$corpus/fuzz_load"

# The tool's own pictures.
for sample in sample sample16; do
    for ext in png tif; do
        "$tool" convert --quiet --size 16x16 "builtin:$sample" "$load/$sample.$ext"
    done
done
"$tool" convert --quiet --size 16x16 --quality 50 builtin:sample "$load/sample.jpg"

# Hand-made files, then the tool's TIFF and JPEG copies of some of them.
rows=$(grep -c '^    Row{"' "$root/fuzz/FuzzOperations.cpp")
/usr/bin/python3 - "$corpus" "$rows" <<'PY'
import struct, sys, zlib

corpus, rows = sys.argv[1], int(sys.argv[2])
load = corpus + "/fuzz_load/"
W = H = 8

# A fixed pseudo-random byte sequence (a linear congruential generator).
state = [12345]
def rand_byte():
    state[0] = (state[0] * 1103515245 + 12345) & 0x7FFFFFFF
    return (state[0] >> 16) & 0xFF
def rand_bytes(n):
    return bytes(rand_byte() for _ in range(n))

# ---- PNG ----
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

def pack_row(samples, depth):
    if depth >= 8:
        fmt = ">H" if depth == 16 else ">B"
        return b"".join(struct.pack(fmt, s) for s in samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc, bits = (acc << depth) | s, bits + depth
        if bits == 8:
            out.append(acc); acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]

def png(name, color_type, depth, pixel, extra=b"", interlace=0):
    """pixel(x, y) gives the samples of one pixel."""
    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        for y in range(y0, H, dy):
            samples = [s for x in range(x0, W, dx) for s in pixel(x, y)]
            if samples:
                raw += b"\0" + pack_row(samples, depth)
    head = struct.pack(">IIBBBBB", W, H, depth, color_type, 0, 0, interlace)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    open(load + name, "wb").write(data)

def palette(depth):
    n = 1 << depth
    return chunk(b"PLTE", bytes(v for i in range(n) for v in ((i * 97) & 255, (i * 31) & 255, (255 - i * 13) & 255)))

for depth in (1, 2, 4, 8):
    top = (1 << depth) - 1
    png("palette%d.png" % depth, 3, depth, lambda x, y, t=top: [(x + 3 * y) & t], palette(depth))
for depth in (1, 4, 8, 16):
    top = (1 << depth) - 1
    png("gray%d.png" % depth, 0, depth, lambda x, y, t=top: [(x * 17 + y * 5) * t // 330])
png("gray-alpha.png", 4, 8, lambda x, y: [x * 16, y * 16])
png("rgba16.png", 6, 16, lambda x, y: [x * 4000, y * 4000, 30000, 65535 - x * 1000])
png("palette-trns.png", 3, 4, lambda x, y: [(x ^ y) & 15], palette(4) + chunk(b"tRNS", bytes(range(0, 256, 16))))
png("gray-trns.png", 0, 8, lambda x, y: [x * 16], chunk(b"tRNS", struct.pack(">H", 32)))
png("rgb-interlaced.png", 2, 8, lambda x, y: [x * 16, y * 16, (x * y) & 255], interlace=1)
png("gray2-interlaced.png", 0, 2, lambda x, y: [(x + y) & 3], interlace=1)
png("rgb-iccp.png", 2, 8, lambda x, y: [x * 16, 128, y * 16],
    chunk(b"iCCP", b"test\0\0" + zlib.compress(b"\0" * 128)))

# ---- TIFF, little- or big-endian, uncompressed ----
def tiff(name, big, tags, strips):
    """tags: (tag, type, values); type 3 short, 4 long. strips: byte strings,
    one a strip (or tile); their offsets and counts are filled in."""
    e = ">" if big else "<"
    body = bytearray(b"MM\0*" if big else b"II*\0") + b"\0\0\0\0"
    offsets = []
    for s in strips:
        offsets.append(len(body)); body += s
        if len(body) % 2: body += b"\0"
    tile = any(t == 324 for t, _, _ in tags)
    tags = [t for t in tags if t[0] not in (273, 279, 324, 325)]
    tags += [(324 if tile else 273, 4, offsets), (325 if tile else 279, 4, [len(s) for s in strips])]
    tags.sort()
    extra_at = len(body) + 2 + 12 * len(tags) + 4
    entries, extra = b"", b""
    for tag, kind, values in tags:
        size = 2 if kind == 3 else 4
        packed = b"".join(struct.pack(e + ("H" if kind == 3 else "I"), v) for v in values)
        if len(packed) <= 4:
            field = packed + b"\0" * (4 - len(packed))
        else:
            field = struct.pack(e + "I", extra_at + len(extra)); extra += packed
        entries += struct.pack(e + "HHI", tag, kind, len(values)) + field
    ifd = struct.pack(e + "H", len(tags)) + entries + b"\0\0\0\0"
    body[4:8] = struct.pack(e + "I", len(body))
    open(load + name, "wb").write(bytes(body) + ifd + extra)

def words(values, big):
    return b"".join(struct.pack((">" if big else "<") + "H", v) for v in values)

common = [(256, 4, [W]), (257, 4, [H]), (259, 3, [1])]
tiff("gray16-big-white-is-zero.tif", True,
     common + [(258, 3, [16]), (262, 3, [0]), (277, 3, [1]), (278, 4, [H])],
     [words([(x * y * 250) & 0xFFFF for y in range(H) for x in range(W)], True)])
tiff("rgb-planes.tif", False,
     common + [(258, 3, [8, 8, 8]), (262, 3, [2]), (277, 3, [3]), (278, 4, [H]), (284, 3, [2])],
     [bytes((x * 16 + c * 40) & 255 for y in range(H) for x in range(W)) for c in range(3)])
tiff("gray8-tiles.tif", False,
     common + [(258, 3, [8]), (262, 3, [1]), (277, 3, [1]), (322, 4, [16]), (323, 4, [16]), (324, 4, [0])],
     [bytes((x + y * 16) & 255 for y in range(16) for x in range(16))])
tiff("palette4.tif", False,
     common + [(258, 3, [4]), (262, 3, [3]), (277, 3, [1]), (278, 4, [H]),
               (320, 3, [(i * 4099) & 0xFFFF for i in range(3 * 16)])],
     [bytes(((2 * i) & 15) << 4 | ((2 * i + 1) & 15) for i in range(W * H // 2))])

# ---- Operations: one input per export row ----
# Header: kind, width - 1, height - 1, record changes, region, lookup table,
# callback, answer, failure, export, second export, wrong size; then 32
# setup bytes, 64 parameter bytes and 24 pixel bytes.
changes = [0, 0, 1, 4, 8, 64, 128, 2, 0, 16, 32, 0]
for row in range(rows):
    header = bytes([row % 21, 4 + row % 5, 2 + row % 3, changes[row % len(changes)], row % 4, row % 3,
                    (0, 0, 3, 255)[row % 4], row % 4, (0, 0, 0, 7, 13)[row % 5], row, 0, row % 5])
    data = header + rand_bytes(32 + 64 + 24)
    open(corpus + "/fuzz_operations/row%02d" % row, "wb").write(data)

# ---- Color spaces: one input per code and depth ----
# code index, options (bit 0: 16-bit samples), failing allocation, then
# first, end and the pixel-size key (each a mode byte and four bytes), and
# 24 sample bytes.
def value(v):
    return b"\0" + struct.pack("<I", v)
codes = 31
for code in range(codes):
    for deep in (0, 1):
        key = code % 11 + 128 * deep
        data = bytes([code, deep | (16 if code % 3 == 0 else 0), 0]) + value(code % 3) + value(8) + value(key)
        open(corpus + "/fuzz_colorspace/code%02d-%d" % (code, 16 if deep else 8), "wb").write(data + rand_bytes(24))
PY

# The tool's copies of hand-made pictures in the other formats.
"$tool" convert --quiet "$load/palette4.png" "$load/palette4-tool.tif"
"$tool" convert --quiet "$load/gray16.png" "$load/gray16-tool.tif"
"$tool" convert --quiet "$load/rgba16.png" "$load/rgba16-tool.tif"
"$tool" convert --quiet "$load/gray8.png" "$load/gray8.jpg"
# A file cut short, and one that is no picture.
head -c 200 "$load/sample.png" >"$load/sample-cut.png"
printf 'GIF89a not a picture' >"$load/not-a-picture"

for target in fuzz_load fuzz_operations fuzz_colorspace; do
    printf 'make-corpus: %-16s %3d files, %6d bytes\n' "$target" "$(find "$corpus/$target" -type f | wc -l)" \
        "$(cat "$corpus/$target"/* | wc -c)"
done
