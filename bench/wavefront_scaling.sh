#!/usr/bin/env bash
# Wavefront scaling of the own encoder on one 1920x1080 photo: encode time
# of a still picture with the library's thread count set to 1 (plain and
# with wavefront rows), 2, 4 and 8, as medians over repeated runs, with the
# ratio to the one-thread time and the cores kept busy (process CPU time /
# wall time).  The picture is the first of the bench photos
# (bench_photos.sh), converted to I420 with ffmpeg.
#
# Several benchmark programs (for example builds before and after a change)
# are run in turn, repetition by repetition, so that they share the
# machine's load alike; one table is printed per program.
#
# Usage: bench/wavefront_scaling.sh [repetitions] [wavefront_scaling_bench ...]
#   repetitions  runs per program (default 7)
#   programs     default build/bench/wavefront_scaling_bench
# Environment: CPUS=4-7 pins every run to those processors (taskset);
#   FILTER=BM_WavefrontCreateEncode times the encoder's creation too.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
reps="${1:-7}"
shift || true
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$here/build/bench/wavefront_scaling_bench")
for p in "${programs[@]}"; do [ -x "$p" ] || { echo "no program at $p" >&2; exit 2; }; done
filter="${FILTER:-BM_WavefrontEncode}"
pin=()
[ -z "${CPUS:-}" ] || pin=(taskset -c "$CPUS")

# shellcheck source=bench/bench_photos.sh
. "$here/bench/bench_photos.sh"
work="$(mktemp -d /tmp/zolvex-wpp-XXXXXX)"
trap 'rm -rf "$work"' EXIT
make_bench_photos "$work/photos"
ffmpeg -v error -i "$work/photos/photo0.jpg" -pix_fmt yuv420p -f rawvideo "$work/photo.yuv"

# One line per run and configuration: program index, name, wall ms, CPU ms.
for ((r = 0; r < reps; r++)); do
  for i in "${!programs[@]}"; do
    "${pin[@]}" "${programs[$i]}" "$work/photo.yuv" --benchmark_filter="^$filter/" \
      --benchmark_min_time=0.3 --benchmark_format=csv 2>/dev/null |
      awk -F, -v p="$i" 'NR == 1 { for (c = 1; c <= NF; c++) col[$c] = c; next }
        { printf "%s %s %s %s\n", p, $col["name"], $col["real_time"], $col["cpu_time"] }' >> "$work/runs"
  done
done

for i in "${!programs[@]}"; do
  echo "${programs[$i]}${CPUS:+ (processors $CPUS)}: $filter, medians of $reps runs"
  printf '%-8s %-4s %10s %10s %10s %8s\n' threads wpp wall_ms cpu_ms ratio cores
  awk -v p="$i" '$1 == p' "$work/runs" | sort -k2,2 -s |
    awk '
      function median(list,   n, a, t, j, k) {
        n = split(list, a, " ")
        for (j = 2; j <= n; j++) { t = a[j]; for (k = j - 1; k >= 1 && a[k] + 0 > t + 0; k--) a[k + 1] = a[k]; a[k + 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      { wall[$2] = wall[$2] " " $3; cpu[$2] = cpu[$2] " " $4; if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 } }
      END {
        for (j = 1; j <= n; j++) {
          name = order[j]
          split(name, f, "[/:]")
          threads = f[3]; wpp = f[5]
          w = median(wall[name]); c = median(cpu[name])
          if (threads == 1 && wpp == 0) base = w
          printf "%-8s %-4s %10.1f %10.1f %10.2f %8.2f\n", threads, wpp, w, c, (base > 0 ? w / base : 0), c / w
        }
      }'
  echo
done
