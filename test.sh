#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (packages, patched x265), builds the
# project in release and in a sanitizer build (ASan+UBSan), and runs every
# test.  The thread-sanitizer build covers the threading layer, the kernel
# set-up and the wavefront encoder.
set -euo pipefail
cd "$(dirname "$0")"
x265_root="$(scripts/setup.sh | tail -n 1)"
jobs="$(nproc)"

configure() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -DX265_ROOT="$x265_root" "$@" >/dev/null
}

configure build -DCMAKE_BUILD_TYPE=Release -DZOLVEX_BENCH=ON
cmake --build build -j "$jobs"
# The release build runs the suite too: a few tests (allocation failures
# under a capped address space) only run without sanitizers.
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 900

configure build-asan -DCMAKE_BUILD_TYPE=Debug -DZOLVEX_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900

configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DZOLVEX_TSAN=ON -DZOLVEX_TOOL=OFF
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 900
echo "all tests passed"
