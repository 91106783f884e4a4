#!/usr/bin/env bash
# Converts a folder of 1920x1080 photos with one or more builds of zolvexenc,
# once one file per process and once as one tree, and prints per build the
# median wall time, megapixels per second, CPU time (user + system), minor
# page faults (first touches of fresh memory) and peak resident memory.  On a
# loaded machine the CPU time is the steadier figure; faults and peak memory
# do not depend on the load.  Builds are run interleaved, run
# after run, so a before and an after binary see the same machine load; the
# outputs of every build are compared byte for byte with those of the first.
#
# Usage: bench/memory_bench.sh zolvexenc [zolvexenc...]
# Environment:
#   LEVEL   coding level (default 0)
#   RUNS    runs per build and mode; medians are printed (default 5)
#   CPU     core to pin every run to with taskset (default: not pinned)
#   PHOTOS  folder of JPEG/PNG files to use instead of the eight synthetic
#           photos (four JPEG, four PNG, made reproducibly with ImageMagick
#           and cjpeg)
set -euo pipefail
# shellcheck source=bench/bench_photos.sh
. "$(dirname "$0")/bench_photos.sh"
[ $# -ge 1 ] || { sed -n '11,18p' "$0" >&2; exit 2; }
for tool in "$@"; do
  [ -x "$tool" ] || { echo "no zolvexenc at $tool" >&2; exit 2; }
done
level="${LEVEL:-0}"
runs="${RUNS:-5}"
cpu="${CPU:-}"

work="$(mktemp -d /tmp/zolvex-memory-XXXXXX)"
trap 'rm -rf "$work"' EXIT
folder="${PHOTOS:-}"
if [ -z "$folder" ]; then
  folder="$work/photos"
  mkdir -p "$folder"
  make_bench_photos "$folder"
fi
[ -d "$folder" ] || { echo "no folder $folder" >&2; exit 2; }

# Pixels of every picture, in the order the tree walk and the single runs
# see them.
: >"$work/list"
while IFS= read -r -d '' f; do
  size="$(identify -format '%w %h\n' "$f" 2>/dev/null | head -1)"
  [ -n "$size" ] && printf '%s\t%d\n' "$f" $((${size% *} * ${size#* })) >>"$work/list"
done < <(find "$folder" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) -print0 | sort -z)
[ -s "$work/list" ] || { echo "no JPEG or PNG files in $folder" >&2; exit 2; }
mkdir "$work/tree"
while IFS=$'\t' read -r f _; do ln -s "$f" "$work/tree/$(basename "$f")"; done <"$work/list"

# wait4 gives each child's own rusage: minor faults and peak RSS of exactly
# that process, whatever else the machine runs.
python3 - "$work" "$level" "$runs" "$cpu" "$@" <<'EOF'
import os, statistics, subprocess, sys, time, filecmp

work, level, runs, cpu = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
tools = sys.argv[5:]
photos = [line.split('\t') for line in open(os.path.join(work, 'list')).read().splitlines()]
pixels = sum(int(p) for _, p in photos)
pin = ['taskset', '-c', cpu] if cpu else []

def run(args):
    start = time.perf_counter()
    proc = subprocess.Popen(pin + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit('failed: ' + ' '.join(args))
    return wall, usage.ru_minflt, usage.ru_maxrss, usage.ru_utime + usage.ru_stime

def outdir(t, mode):
    return os.path.join(work, 'out%d-%s' % (t, mode))

def stem(path):
    return os.path.splitext(os.path.basename(path))[0] + '.zvx'

# results[t][mode] = list of (wall s, minor faults, peak RSS KiB, CPU s)
# per run; a single-file run sums wall, faults and CPU over the files and
# keeps the largest peak.
results = [{'tree': [], 'single': []} for _ in tools]
for _ in range(runs):
    for t, tool in enumerate(tools):
        out = outdir(t, 'tree')
        subprocess.run(['rm', '-rf', out], check=True)
        results[t]['tree'].append(run([tool, '-i', os.path.join(work, 'tree'), '-o', out, '-level', level]))
        out = outdir(t, 'single')
        os.makedirs(out, exist_ok=True)
        each = [run([tool, '-i', f, '-o', os.path.join(out, stem(f)), '-level', level]) for f, _ in photos]
        results[t]['single'].append((sum(e[0] for e in each), sum(e[1] for e in each), max(e[2] for e in each),
                                     sum(e[3] for e in each)))

print('%d pictures, %.1f megapixels, level %s, %d runs%s' %
      (len(photos), pixels / 1e6, level, runs, ', pinned to cpu ' + cpu if cpu else ''))
print('%-6s %-7s %9s %8s %9s %9s %12s %10s  %s' %
      ('build', 'mode', 'wall_ms', 'MP/s', 'cpu_ms', 'faults', 'faults/pic', 'peak_MiB', 'output'))
base = {}
for t, tool in enumerate(tools):
    for mode in ('single', 'tree'):
        rows = results[t][mode]
        wall = statistics.median(r[0] for r in rows)
        cpu = statistics.median(r[3] for r in rows)
        faults = statistics.median(r[1] for r in rows)
        peak = max(r[2] for r in rows)
        same = 'reference'
        if t > 0:
            diff = [stem(f) for f, _ in photos
                    if not filecmp.cmp(os.path.join(outdir(0, mode), stem(f)),
                                       os.path.join(outdir(t, mode), stem(f)), shallow=False)]
            same = 'identical' if not diff else 'DIFFERS: ' + ' '.join(diff)
        change = ''
        if t > 0:
            change = '  wall %+.1f%%, cpu %+.1f%%' % (100 * (wall / base[mode][0] - 1), 100 * (cpu / base[mode][1] - 1))
        else:
            base[mode] = (wall, cpu)
        print('%-6d %-7s %9.0f %8.2f %9.0f %9.0f %12.0f %10.1f  %s%s' %
              (t, mode, wall * 1000, pixels / 1e6 / wall, cpu * 1000, faults, faults / len(photos), peak / 1024,
               same, change))
for t, tool in enumerate(tools):
    print('build %d: %s' % (t, tool))
EOF
