# The clang stage of .ci/run: the tree configured and built with clang 14
# (Release, tests and tools on) and its whole suite run, so that code which
# only g++ accepts is caught. Sourced by .ci/run after `root` and `jobs` are
# set; run as `stage clang clang_tests`.
#   PXCOLOR_CLANG_BUILD_DIR  clang build (default: build-clang/)
clang_tests() {
    local build="${PXCOLOR_CLANG_BUILD_DIR:-$root/build-clang}"
    command -v clang++-14 >/dev/null && command -v clang-14 >/dev/null ||
        { echo "ci: clang: clang-14 and clang++-14 are needed (Debian: clang-14)" >&2; return 1; }
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang-14 \
        -DCMAKE_CXX_COMPILER=clang++-14 -DPXCOLOR_BUILD_TESTS=ON -DPXCOLOR_BUILD_TOOLS=ON &&
        cmake --build "$build" -j"$jobs" &&
        ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900
}
