# Sourced by the photo benchmarks.  make_bench_photos DIR writes eight
# 1920x1080 photo-like pictures into DIR, the same on every run: two
# synthetic sources (ImageMagick plasma), each as taken, mirrored, upside
# down and rotated, alternately as JPEG (cjpeg, quality 88) and PNG.
make_bench_photos() {
  local dir="$1" tmp i src op
  tmp="$(mktemp -d /tmp/zolvex-photos-XXXXXX)"
  mkdir -p "$dir"
  convert -seed 7 -size 1920x1080 plasma:fractal -blur 0x1 -depth 8 "$tmp/a.ppm"
  convert -seed 8 -size 1920x1080 plasma:fractal -blur 0x0.5 -swirl 60 -depth 8 "$tmp/b.ppm"
  i=0
  for src in "$tmp/a.ppm" "$tmp/b.ppm"; do
    for op in "" "-flop" "-flip" "-rotate 180"; do
      # shellcheck disable=SC2086
      convert "$src" $op "$tmp/v.ppm"
      if [ $((i % 2)) -eq 0 ]; then
        cjpeg -quality 88 -outfile "$dir/photo$i.jpg" "$tmp/v.ppm"
      else
        convert "$tmp/v.ppm" "$dir/photo$i.png"
      fi
      i=$((i + 1))
    done
  done
  rm -rf "$tmp"
}
