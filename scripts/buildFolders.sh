# shellcheck shell=bash
# What ./zolvex and ./test.sh share about the build folders of a checkout,
# sourced by both (bash, set -euo pipefail): the lock under which one call at
# a time sets up and builds, and the clearing of a cache cmake made for
# another path.

# Takes the lock on build/.zolvex-lock in the checkout $1, one call at a
# time: two set-ups or builds at once break each other (half-written cmake
# files, archives and binaries).  A call that finds the lock taken says so on
# stderr and waits for it.  The descriptor is left in build_lock and the lock
# goes with it, so it is released by release_build_lock or when the caller
# ends, however it ends.  Programs started meanwhile inherit it, so a set-up
# or cmake that outlives a killed caller still keeps the others out; release
# the lock before starting anything that must not hold it.
take_build_lock() {
  mkdir -p "$1/build"
  exec {build_lock}>>"$1/build/.zolvex-lock"
  if ! flock -n "$build_lock"; then
    echo "waiting for another ./zolvex call to finish building" >&2
    flock "$build_lock"
  fi
}

release_build_lock() {
  exec {build_lock}>&-
}

# cmake refuses a cache made for another source or build folder, which is
# what the build folder $2 of the checkout $1 holds once the checkout was
# moved or copied; the cache and cmake's own files go, and the next configure
# writes them again for this path.  Paths are compared as cmake does, by the
# folder they name.
forget_moved_cache() {
  local dir="$1/$2" cache_dir cache_home
  local cache="$dir/CMakeCache.txt"
  [ -f "$cache" ] || return 0
  cache_dir="$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")"
  cache_home="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")"
  if ! [ "$cache_dir" -ef "$dir" ] || ! [ "$cache_home" -ef "$1" ]; then
    echo "$2/ was configured for another folder; configuring it afresh" >&2
    rm -rf "$cache" "$dir/CMakeFiles"
  fi
}
