#!/usr/bin/env bash
# Runs x265_picture_bench and summarises where a 1920x1080 still picture's
# time goes at levels 1 and 2: colour conversion, x265 coding, x265 opening,
# and what the container writer adds on top of them.
#   bench/x265_picture_bench.sh [build directory, default build]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
prog="$build/bench/x265_picture_bench"
[ -x "$prog" ] || { echo "build the benchmarks first: $prog is missing" >&2; exit 1; }
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$prog" --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json >/dev/null
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ms(prefix):
    for name, b in runs.items():
        if name.startswith(prefix):
            return b["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
    raise SystemExit(f"missing benchmark {prefix}")
conv = ms("ColourConversion_SSE2")
print(f"colour conversion 1920x1080 (SSE2): {conv:8.2f} ms  (portable: {ms('ColourConversion_Portable'):.2f} ms)")
for level in (1, 2):
    enc = ms(f"X265Encode/Level:{level}")
    open_close = ms(f"X265OpenClose/Level:{level}")
    total = ms(f"ContainerWrite/Level:{level}")
    other = total - enc - conv - open_close
    print(f"level {level}: x265 coding {enc:8.1f} ms, x265 open+close {open_close:6.2f} ms, "
          f"whole writer {total:8.1f} ms")
    print(f"         conversion = {100 * conv / enc:5.2f}% of the x265 coding; "
          f"writer overhead beyond conversion and x265 = {other:+.1f} ms ({100 * other / total:+.1f}%)")
PY
