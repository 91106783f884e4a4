"""Level 1 on animations one CTU wide: a frame of 4-colour noise followed by
black frames.  x265 3.5 left the right-hand margin of the top and bottom
border rows of such a reconstruction unwritten (see
x265/single-ctu-column-border.patch); at level 1 the motion search of the
black pictures took vectors into that uninitialised memory and they decoded
as uniform 251, and the output bytes changed with the contents of fresh heap
memory.  Every conversion here must decode with ffmpeg and libde265 to the
same pictures; every picture (luma and chroma, against ffmpeg's conversion
of the GIF) must be within a few dB of the level-2 conversion of the same
input and not far from the source in absolute terms; and the level-1 output
must not change when glibc fills fresh heap memory with a pattern."""

import math
import os
import random
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import inputs_support as s  # noqa: E402

FIXTURE = os.path.join(HERE, "fixtures", "noise_then_black_16x16.gif")

# Palette of the fixture: black, white, red, green.
PALETTE = [(0, 0, 0), (255, 255, 255), (200, 30, 30), (30, 200, 30)]

# A level-1 picture may be this much worse than level 2 (PSNRs above CAP
# count as CAP: level 2 codes a black picture exactly) ...
MARGIN_DB = 6.0
CAP_DB = 40.0
# ... and never below this against the source (the fault gave 1 to 9 dB).
FLOOR_DB = 15.0


def noise_then_black(w, h, seed, black_frames):
    """A GIF89a of w x h: one frame of random palette indices, then
    black_frames black frames, all whole-screen, disposal 'leave'."""
    rng = random.Random(seed)
    frames = [[rng.randrange(4) for _ in range(w * h)]] + [[0] * (w * h)] * black_frames
    data = b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF1, 0, 0) + b"".join(bytes(c) for c in PALETTE)
    for px in frames:
        data += b"\x21\xf9\x04\x04\x0a\x00\x00\x00"  # disposal 1, 0.10 s
        data += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + s.gif_lzw(px)
    return data + b"\x3b"


def source_pictures(gif, w, h, count):
    """ffmpeg's yuv420p (studio-range BT.601) conversion of each frame, one
    output picture per frame (no frame-rate conversion)."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", gif, "-fps_mode", "passthrough", "-f", "rawvideo",
                          "-pix_fmt", "yuv420p", "-"], stdout=subprocess.PIPE, check=True).stdout
    size = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
    assert len(raw) == count * size, "ffmpeg gave %d bytes for %d frames" % (len(raw), count)
    return [raw[i * size:(i + 1) * size] for i in range(count)]


def planes(buf, w, h, stride_w, stride_h):
    """The visible w x h luma and chroma planes of an I420 picture whose
    planes are stride_w x stride_h (chroma half of that, rounded up)."""
    cw, ch, scw, sch = (w + 1) // 2, (h + 1) // 2, (stride_w + 1) // 2, (stride_h + 1) // 2
    y = [buf[r * stride_w:r * stride_w + w] for r in range(h)]
    u0 = stride_w * stride_h
    v0 = u0 + scw * sch
    u = [buf[u0 + r * scw:u0 + r * scw + cw] for r in range(ch)]
    v = [buf[v0 + r * scw:v0 + r * scw + cw] for r in range(ch)]
    return [b"".join(y), b"".join(u), b"".join(v)]


def psnr(a, b):
    err = sum((x - y) ** 2 for x, y in zip(a, b))
    return 99.0 if err == 0 else 10 * math.log10(255 * 255 * len(a) / err)


def convert(src, out, level, work):
    """The container of src converted at level and its decoded pictures
    (both decoders agreeing), one I420 buffer per picture."""
    if os.path.exists(out):
        os.remove(out)
    rc, stdout, stderr = s.run_tool(["-i", src, "-o", out, "-level", str(level)], cwd=work)
    assert rc == 0 and not s.sanitizer_report(stderr), "level %d: exit status %d\n%s%s" % (level, rc, stdout,
                                                                                             stderr)
    c, yuv = s.decode_with_both(out, work)
    n = c.coded_width * c.coded_height * 3 // 2
    return c, [yuv[i * n:(i + 1) * n] for i in range(len(yuv) // n)]


def heap_independent(src, out, work):
    """Whether a level-1 conversion with glibc filling fresh heap memory
    with a pattern (MALLOC_PERTURB_) gives the same bytes as out: the fault
    made the output depend on what fresh heap memory held."""
    other = out + ".perturbed"
    p = subprocess.run([s.zolvexenc(), "-i", src, "-o", other, "-level", "1"], cwd=work,
                       env=dict(os.environ, MALLOC_PERTURB_="165"), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=300)
    if p.returncode != 0 or s.sanitizer_report(p.stderr.decode("utf-8", "replace")):
        return False
    with open(out, "rb") as a, open(other, "rb") as b:
        return a.read() == b.read()


def check(name, src, w, h, frames, work):
    """Failure messages of one input (empty when it is right)."""
    failures = []
    ref = [planes(p, w, h, w, h) for p in source_pictures(src, w, h, frames)]
    scores = {}
    for level in (1, 2):
        try:
            c, pics = convert(src, os.path.join(work, "l%d.zvx" % level), level, work)
            assert (c.width, c.height) == (w, h), "size %dx%d" % (c.width, c.height)
            assert c.picture_roles() == ["colour"] * frames, "roles %r" % c.picture_roles()
            assert len(pics) == frames, "%d pictures decoded" % len(pics)
        except AssertionError as e:
            return ["%s level %d: %s" % (name, level, e)]
        scores[level] = [[psnr(a, b) for a, b in zip(ref[i], planes(pics[i], w, h, c.coded_width, c.coded_height))]
                         for i in range(frames)]
    if not heap_independent(src, os.path.join(work, "l1.zvx"), work):
        failures.append("%s: the level-1 output depends on the contents of fresh heap memory" % name)
    for i in range(frames):
        for plane, label in enumerate("YUV"):
            p1, p2 = scores[1][i][plane], scores[2][i][plane]
            if p1 < FLOOR_DB or p1 < min(p2, CAP_DB) - MARGIN_DB:
                failures.append("%s picture %d %s: %.1f dB at level 1, %.1f dB at level 2" % (name, i, label, p1,
                                                                                                p2))
    return failures


def main():
    work = s.scratch_dir()
    cases = [("fixture noise_then_black_16x16.gif", FIXTURE, 16, 16, 3)]
    for w, h in ((15, 15), (16, 16), (32, 32), (32, 64)):
        for seed in range(1, 7):
            frames = 2 + seed % 2  # one or two black frames
            path = os.path.join(work, "noise_%dx%d_seed%d.gif" % (w, h, seed))
            with open(path, "wb") as f:
                f.write(noise_then_black(w, h, seed, frames - 1))
            cases.append((os.path.basename(path), path, w, h, frames))
    failures = []
    for name, src, w, h, frames in cases:
        failures += check(name, src, w, h, frames, work)
    shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("%d inputs, %d failures" % (len(cases), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
