"""Level 0 end to end: zolvexenc converts JPEG, PNG and GIF inputs with the
own encoder; every output parses with the container reader, its stream
decodes with ffmpeg (nothing printed) and libde265 to the same pictures, the
picture count and roles match the input, and the luma stays close to the
source."""

import math
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import inputs_support as s  # noqa: E402


def make_fixtures(d):
    s.sh("convert -seed 7 -size 200x150 plasma:orange-navy -blur 0x1 photo.png", cwd=d)
    s.sh("convert photo.png -quality 92 photo.jpg", cwd=d)
    s.sh("convert -size 64x48 xc:none -fill 'rgba(0,160,0,0.6)' -draw 'circle 32,24 32,4' alpha.png", cwd=d)
    s.sh("convert -size 8x8 gradient:white-black tiny.png", cwd=d)
    s.sh("convert -seed 3 -size 2x2 plasma: two.png", cwd=d)
    s.sh("convert -seed 5 -size 33x17 plasma: odd.png", cwd=d)
    s.sh("convert -size 40x30 xc:red f1.gif && convert -size 40x30 xc:blue -fill yellow "
         "-draw 'rectangle 5,5 20,20' f2.gif && convert -size 40x30 xc:green f3.gif"
         " && gifsicle --delay 10 f1.gif f2.gif f3.gif > anim.gif", cwd=d)
    s.sh("convert -size 40x30 xc:none -fill red -draw 'circle 20,15 20,3' t1.gif"
         " && convert -size 40x30 xc:none -fill blue -draw 'rectangle 4,4 30,24' t2.gif"
         " && gifsicle --delay 10 t1.gif t2.gif > transparent.gif", cwd=d)


def luma_psnr(src, yuv, w, h):
    """PSNR of the first decoded picture's luma against ffmpeg's studio-range
    BT.601 conversion of the source."""
    ref = subprocess.run(["ffmpeg", "-v", "error", "-i", src, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                          "yuv420p", "-"], stdout=subprocess.PIPE, check=True).stdout
    cw = w + (w & 1)
    err = sum((ref[y * w + x] - yuv[y * cw + x]) ** 2 for y in range(h) for x in range(w))
    return 99.0 if err == 0 else 10 * math.log10(255 * 255 * w * h / err)


# (name, input, extra arguments, width, height, layers, roles, minimum luma PSNR or None)
CASES = [
    ("PNG", "photo.png", [], 200, 150, 1, ["colour"], 35),
    ("JPEG with three layers", "photo.jpg", ["-layers", "3"], 200, 150, 3, ["colour"] * 3, 30),
    ("JPEG scaled", "photo.jpg", ["-scale", "0.5"], 100, 75, 1, ["colour"], None),
    ("PNG with transparency", "alpha.png", [], 64, 48, 1, ["colour", "alpha"], None),
    ("8x8 PNG", "tiny.png", [], 8, 8, 1, ["colour"], 30),
    ("2x2 PNG", "two.png", [], 2, 2, 1, ["colour"], None),
    ("odd-sized PNG", "odd.png", [], 33, 17, 1, ["colour"], 30),
    ("GIF animation", "anim.gif", [], 40, 30, 1, ["colour"] * 3, None),
    ("GIF animation with transparency", "transparent.gif", [], 40, 30, 1, ["colour", "alpha"] * 2, None),
]


def main():
    d = s.scratch_dir()
    make_fixtures(d)
    failures = []
    for name, src, extra, w, h, layers, roles, min_psnr in CASES:
        out = os.path.join(d, "o.zvx")
        if os.path.exists(out):
            os.remove(out)
        rc, stdout, stderr = s.run_tool(["-i", src, "-o", out, "-level", "0"] + extra, cwd=d)
        if rc != 0 or s.sanitizer_report(stderr):
            failures.append("%s: exit status %d\n%s%s" % (name, rc, stdout, stderr))
            continue
        try:
            c, yuv = s.decode_with_both(out, d)
            assert (c.width, c.height) == (w, h), "size %dx%d" % (c.width, c.height)
            assert c.layers == layers, "layers %r" % c.layers
            got_roles = c.picture_roles()
            assert got_roles == roles, "roles %r" % got_roles
            cw, ch = c.coded_width, c.coded_height
            assert len(yuv) == len(roles) * (cw * ch * 3 // 2), "decoded %d bytes" % len(yuv)
            if min_psnr is not None:
                psnr = luma_psnr(os.path.join(d, src), yuv, w, h)
                assert psnr >= min_psnr, "luma PSNR %.1f dB against the source" % psnr
        except AssertionError as e:
            failures.append("%s: %s" % (name, e))
    shutil.rmtree(d, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("%d cases, %d failed" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
