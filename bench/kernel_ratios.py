#!/usr/bin/env python3
"""Times every SIMD kernel against its portable twin and prints a table of
speed ratios (portable time / SIMD time: above 1 the SIMD twin is faster).

    python3 bench/kernel_ratios.py [--build DIR] [--cpu N] [--repeat K] [--only REGEX]

The build must have the tests and the benchmarks (-DZOLVEX_BENCH=ON).  Most
figures come from the twin checkers themselves: each test that compares a
SIMD kernel with its portable twin also times the pair when KERNEL_BENCH=1
(tests/common/KernelHarness.h, benchmarkPair: alternating rounds, best round
of each).  The SAO and colour-conversion rows come from the Google Benchmark
programs bench/kernels_loopfilter_bench and bench/rgb2yuv_bench.  Every
program runs pinned to one core, --repeat times; the table shows the median
of each figure.  On a shared machine pick an idle core and repeat more.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

# (binary relative to the build directory, gtest filter of its twin checkers)
CHECKERS = [
    ("tests/LibCommon_pixel_test",
     "PixelResidual.Sse2MatchesPortable:PixelBlockCopy.*:PixelConvert8to16.*:PixelBiAverage.MatchesStandardAndTwins"),
    ("tests/LibCommon_interpolation_test", "InterpolationTwins.*KindsMatchPortable"),
    ("tests/LibCommon_intra_pred_test", "IntraPredSimd.*"),
    ("tests/LibCommon_transform_test", "TransformSimd.*"),
    ("tests/LibCommon_quant_test", "QuantSimd.EqualsPortable"),
    ("tests/LibEncoder_sad_test", "Sad.Sse2MatchesPortable:Sse.Ssse3MatchesPortable"),
    ("tests/LibEncoder_submesad_test", "SubMeSadTwins.*"),
    ("tests/LibEncoder_early_skip_test", "*SimdEqualsPortable*"),
]
# (binary, benchmark filter): entries named <kernel>_c and <kernel>_<isa>.
GOOGLE = [
    ("bench/kernels_loopfilter_bench", "Sao|statSao"),
    ("bench/rgb2yuv_bench", "runRow"),
]
BENCH_LINE = re.compile(r"^\[bench\]\s+(\S+)\s+c\s+([\d.]+) ns\s+simd\s+([\d.]+) ns")
SIMD_SUFFIX = re.compile(r"_(sse2|ssse3|sse41|simd)$")


def pinned(cpu, argv):
    return (["taskset", "-c", str(cpu)] if cpu is not None else []) + argv


def existing(build, binary):
    path = os.path.join(build, binary)
    if not os.path.exists(path):
        print(f"missing {path}", file=sys.stderr)
        return None
    return path


def run_checkers(build, cpu, pattern):
    env = dict(os.environ, KERNEL_BENCH="1")
    found = {}
    for binary, gfilter in CHECKERS:
        path = existing(build, binary)
        if not path:
            continue
        out = subprocess.run(pinned(cpu, [path, f"--gtest_filter={gfilter}"]), env=env,
                             capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(f"{binary} failed:\n{out.stdout[-3000:]}{out.stderr[-2000:]}")
        for line in out.stdout.splitlines():
            m = BENCH_LINE.match(line)
            if m and re.search(pattern, m.group(1)):
                found[m.group(1)] = (float(m.group(2)), float(m.group(3)))
    return found


def run_google(build, cpu, pattern):
    found = {}
    for binary, bfilter in GOOGLE:
        path = existing(build, binary)
        if not path:
            continue
        out = subprocess.run(pinned(cpu, [path, f"--benchmark_filter={bfilter}", "--benchmark_format=json",
                                          "--benchmark_min_time=0.05"]), capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit(f"{binary} failed:\n{out.stderr[-2000:]}")
        times = {b["name"]: b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
                 for b in json.loads(out.stdout)["benchmarks"]}
        for name, t in times.items():
            if not name.endswith("_c"):
                continue
            stem = name[:-2]
            twins = [n for n in times if SIMD_SUFFIX.sub("", n) == stem and n != name]
            for twin in twins:
                key = twin.split("/")[-1]
                if re.search(pattern, key):
                    found[key] = (t, times[twin])
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--cpu", type=int, default=2, help="core to pin to (-1: no pinning)")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", default=".", help="regular expression on the row names")
    args = ap.parse_args()
    cpu = None if args.cpu < 0 else args.cpu
    runs = []
    for _ in range(args.repeat):
        figures = run_checkers(args.build, cpu, args.only)
        figures.update(run_google(args.build, cpu, args.only))
        runs.append(figures)
    names = [n for n in runs[0] if all(n in r for r in runs)]
    print("| kernel and size | portable ns | SIMD ns | portable/SIMD |")
    print("|---|---:|---:|---:|")
    slower = []
    for name in names:
        c = statistics.median(r[name][0] for r in runs)
        s = statistics.median(r[name][1] for r in runs)
        ratio = statistics.median(r[name][0] / r[name][1] for r in runs)
        print(f"| {name} | {c:.1f} | {s:.1f} | {ratio:.2f} |")
        if ratio < 1.0:
            slower.append((name, ratio))
    print(f"\n{len(names)} pairs; SIMD slower than portable: " +
          (", ".join(f"{n} ({r:.2f})" for n, r in slower) if slower else "none"))


if __name__ == "__main__":
    main()
