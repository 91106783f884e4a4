#!/usr/bin/env bash
# Converts a folder of 1920x1080 photo-like JPEG and PNG files at levels 0
# (the own encoder), 1 and 2 (x265) with the release build and prints, per
# level, the wall time, megapixels per second and output bytes per pixel.
# The wall time covers the whole run of zolvexenc over the folder (reading,
# decoding, colour conversion, encoding, writing).
#
# Usage: bench/level0_bench.sh [folder] [zolvexenc]
#   folder     JPEG and PNG files to convert (default: eight synthetic
#              1920x1080 photos, four JPEG and four PNG, made reproducibly
#              with ImageMagick and cjpeg)
#   zolvexenc  the program (default build/src/zolvexenc/zolvexenc)
set -euo pipefail
# shellcheck source=bench/bench_photos.sh
. "$(dirname "$0")/bench_photos.sh"
here="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-}"
tool="${2:-$here/build/src/zolvexenc/zolvexenc}"
[ -x "$tool" ] || { echo "no zolvexenc at $tool" >&2; exit 2; }

work="$(mktemp -d /tmp/zolvex-level0-XXXXXX)"
trap 'rm -rf "$work"' EXIT
if [ -z "$folder" ]; then
  folder="$work/photos"
  mkdir -p "$folder"
  make_bench_photos "$folder"
fi
[ -d "$folder" ] || { echo "no folder $folder" >&2; exit 2; }

# Pixels of every JPEG and PNG in the folder (the tree walk converts those).
pixels=0
files=0
while IFS= read -r -d '' f; do
  size="$(identify -format '%w %h\n' "$f" 2>/dev/null | head -1)"
  [ -n "$size" ] || continue
  pixels=$((pixels + ${size% *} * ${size#* }))
  files=$((files + 1))
done < <(find "$folder" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) -print0)
[ "$files" -gt 0 ] || { echo "no JPEG or PNG files in $folder" >&2; exit 2; }

now_ms() { date +%s%3N; }
printf 'files %d, %.1f megapixels\n' "$files" "$(awk -v p="$pixels" 'BEGIN { print p / 1e6 }')"
printf '%-6s %10s %12s %12s\n' level wall_ms "MP/s" "bytes/pixel"
for level in 0 1 2; do
  rm -rf "$work/out"
  start=$(now_ms)
  "$tool" -i "$folder" -o "$work/out" -level "$level" > "$work/log" || {
    echo "level $level: zolvexenc failed" >&2
    tail -5 "$work/log" >&2
    exit 1
  }
  wall=$(($(now_ms) - start))
  bytes="$(find "$work/out" -type f -name '*.zvx' -exec cat {} + | wc -c)"
  awk -v l="$level" -v w="$wall" -v b="$bytes" -v p="$pixels" 'BEGIN {
    if (w < 1) w = 1
    printf "%-6s %10d %12.2f %12.4f\n", l, w, p / 1e6 / (w / 1000), b / p }'
done
