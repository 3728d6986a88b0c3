#!/usr/bin/env bash
# Builds and runs tests/consumer/consumer.c against an installed copy of the
# library, the way a user's project would.
#
#   consumer.sh install   BUILD_DIR STAGE
#       DESTDIR-installs the build into STAGE (fresh).
#   consumer.sh pkgconfig STAGE PREFIX LIBDIR SOURCE_DIR WORK_DIR
#       compiles consumer.c with the C compiler and `pkg-config --cflags --libs pxcolor` alone.
#   consumer.sh cmake     STAGE PREFIX LIBDIR SOURCE_DIR WORK_DIR
#       configures tests/consumer/cmake with find_package(pxcolor), builds it.
# Either form then runs the program with LD_LIBRARY_PATH at the staged library.
# Environment: CMAKE (cmake binary), CC (C compiler), CONSUMER_FLAGS (extra
# compile and link flags, e.g. the sanitizer flags the library was built with),
# CONSUMER_LINK_FLAGS (extra link flags only).
set -euo pipefail

cmake="${CMAKE:-cmake}"
cc="${CC:-cc}"
flags="${CONSUMER_FLAGS:-}"
link_flags="${CONSUMER_LINK_FLAGS:-}"

die() {
    echo "consumer: $*" >&2
    exit 1
}

run_consumer() { # program libdir
    echo "consumer: running $1"
    LD_LIBRARY_PATH="$2${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$1"
}

mode="${1:-}"
case "$mode" in
install)
    [[ $# -eq 3 ]] || die "usage: $0 install BUILD_DIR STAGE"
    build="$2" stage="$3"
    rm -rf "$stage"
    DESTDIR="$stage" "$cmake" --install "$build"
    ;;
pkgconfig | cmake)
    [[ $# -eq 6 ]] || die "usage: $0 $mode STAGE PREFIX LIBDIR SOURCE_DIR WORK_DIR"
    stage="$2" prefix="$3" libdir="$4" source="$5" work="$6"
    root="$stage$prefix"
    [[ "$libdir" == /* ]] || libdir="$prefix/$libdir"
    staged_lib="$stage$libdir"
    [[ -d "$root" ]] || die "nothing installed at $root (run the install step first)"
    rm -rf "$work"
    mkdir -p "$work"

    if [[ "$mode" == pkgconfig ]]; then
        # Only the staged pxcolor.pc is visible; the sysroot maps its install
        # paths into the stage.
        export PKG_CONFIG_LIBDIR="$staged_lib/pkgconfig" PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR="$stage"
        [[ -f "$PKG_CONFIG_LIBDIR/pxcolor.pc" ]] || die "no pxcolor.pc in $PKG_CONFIG_LIBDIR"
        cflags="$(pkg-config --cflags pxcolor)" || die "pkg-config --cflags pxcolor failed"
        libs="$(pkg-config --libs pxcolor)" || die "pkg-config --libs pxcolor failed"
        echo "consumer: pkg-config --cflags: $cflags"
        echo "consumer: pkg-config --libs: $libs"
        for word in $cflags $libs; do
            case "$word" in
            -I* | -L*)
                [[ "${word:2}" == "$stage"/* ]] || die "pkg-config points outside the installed tree: $word"
                ;;
            esac
        done
        # shellcheck disable=SC2086 # flag lists
        "$cc" -std=c11 -Wall -Wextra -Werror -pedantic $flags $cflags "$source/consumer.c" -o "$work/consumer" $libs $link_flags
        run_consumer "$work/consumer" "$staged_lib"
    else
        "$cmake" -S "$source/cmake" -B "$work" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$root" \
            -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags $link_flags" \
            -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
        found="$(sed -n 's/^pxcolor_DIR:[A-Z]*=//p' "$work/CMakeCache.txt")"
        [[ "$found" == "$stage"/* ]] || die "find_package(pxcolor) found $found, not the installed tree under $stage"
        echo "consumer: find_package(pxcolor) found $found"
        "$cmake" --build "$work"
        run_consumer "$work/consumer_cmake" "$staged_lib"
    fi
    ;;
*)
    die "usage: $0 install|pkgconfig|cmake ..."
    ;;
esac
