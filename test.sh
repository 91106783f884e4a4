#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (packages, patched x265), builds the
# project in release and in a sanitizer build (ASan+UBSan), and runs every
# test.  The thread-sanitizer build covers the threading layer, the kernel
# set-up and the wavefront encoder.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/buildFolders.sh
jobs="$(nproc)"

# Set-up and the builds of all three folders run under ./zolvex's lock on
# build/.zolvex-lock, so neither ./zolvex calls nor another ./test.sh work
# in set-up or in a build folder at the same time; a call that has to wait
# says so.  The tests run after the lock is released, so a ./zolvex call
# that needs a build waits for these builds only, not for the whole run.
# A build that takes the lock meanwhile (./zolvex, or another ./test.sh)
# finds everything up to date and changes nothing the running tests use,
# unless a source was edited since these builds: then it rebuilds under the
# running tests, whose results would be of the older sources anyway, and
# the tests are to be run again.
take_build_lock "$PWD"
x265_root="$(scripts/setup.sh | tail -n 1)"

configure() {
  local dir="$1"; shift
  forget_moved_cache "$PWD" "$dir"
  cmake -S . -B "$dir" -DX265_ROOT="$x265_root" "$@" >/dev/null
}

configure build -DCMAKE_BUILD_TYPE=Release -DZOLVEX_BENCH=ON
cmake --build build -j "$jobs"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DZOLVEX_SANITIZE=ON
cmake --build build-asan -j "$jobs"
configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DZOLVEX_TSAN=ON -DZOLVEX_TOOL=OFF
cmake --build build-tsan -j "$jobs"
release_build_lock

# The release build runs the suite too: a few tests (allocation failures
# under a capped address space) only run without sanitizers.
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 900
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 900
echo "all tests passed"
