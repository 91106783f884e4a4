#!/usr/bin/env bash
# Converts a folder of real-sized photos (1920x1080 JPEG and PNG) at levels 1
# and 2 and reports megapixels per second, bytes per pixel, and the share of
# the run spent outside encoding (reading, decoding, writing, start-up):
# the wall time minus the encoding time that zolvexenc prints on its last
# line ("total time", which covers colour conversion, the container writer
# and the encoder).  "all" is the whole folder, JPEG and PNG together.
#
# Usage: bench/photos_bench.sh [zolvexenc] [photo]
#   zolvexenc  the program (default build/src/zolvexenc/zolvexenc)
#   photo      a picture to cut the test photos from (default: a synthetic
#              plasma picture, made reproducibly by ImageMagick)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tool="${1:-$here/build/src/zolvexenc/zolvexenc}"
photo="${2:-}"
[ -x "$tool" ] || { echo "no zolvexenc at $tool" >&2; exit 2; }

work="$(mktemp -d /tmp/zolvex-photos-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos"
if [ -z "$photo" ]; then
  convert -seed 11 -size 1920x1080 plasma:fractal -blur 0x1 "$work/source.png"
  photo="$work/source.png"
fi
# Eight photos: four crops or flips of the source, each as JPEG and as PNG.
variants=("" "-flop" "-flip" "-rotate 180")
for i in 0 1 2 3; do
  # shellcheck disable=SC2086
  convert "$photo" -resize '1920x1080^' -gravity center -extent 1920x1080 ${variants[$i]} -depth 8 "$work/p$i.ppm"
  cjpeg -quality 88 -outfile "$work/photos/photo$i.jpg" "$work/p$i.ppm"
  convert "$work/p$i.ppm" "$work/photos/shot$i.png"  # own stem: x.jpg and x.png would share x.zvx
  rm "$work/p$i.ppm"
done

now_ms() { date +%s%3N; }
printf '%-6s %-7s %10s %10s %12s %12s %14s\n' level format wall_ms encode_ms "MP/s" "bytes/pixel" "outside_encode"
for level in 1 2; do
  for format in jpg png all; do
    rm -rf "$work/in" "$work/out"
    mkdir "$work/in"
    if [ "$format" = all ]; then cp "$work"/photos/* "$work/in/"; else cp "$work"/photos/*."$format" "$work/in/"; fi
    count="$(ls "$work/in" | wc -l)"
    start=$(now_ms)
    log="$("$tool" -i "$work/in" -o "$work/out" -level "$level")"
    wall=$(( $(now_ms) - start ))
    encode="$(printf '%s\n' "$log" | sed -n 's/^total time = \([0-9]*\) ms$/\1/p')"
    bytes="$(cat "$work"/out/*.zvx | wc -c)"
    awk -v l="$level" -v f="$format" -v w="$wall" -v e="$encode" -v b="$bytes" -v p="$((count * 1920 * 1080))" 'BEGIN {
      printf "%-6s %-7s %10d %10d %12.2f %12.4f %13.1f%%\n", l, f, w, e, p / 1e6 / (w / 1000), b / p, 100 * (w - e) / w }'
  done
done
