"""Directory trees end to end: a nested tree of PNG, JPEG and GIF files
(with transparency, animation and Exif) among files that are not images,
links, a FIFO and empty folders converts with a relative and an absolute
-o; every image gets its .zvx in the mirrored tree, nothing else does, and
every output decodes identically with ffmpeg and libde265."""

import os
import shutil
import struct
import subprocess
import sys

import inputs_support as s

EXIF = struct.pack(">H", 2 + 6 + 24) + b"Exif\x00\x00" + b"II*\x00\x08\x00\x00\x00" + bytes(range(16))


def with_exif(jpeg):
    """The JPEG with an Exif APP1 segment right after SOI."""
    return jpeg[:2] + b"\xff\xe1" + EXIF + jpeg[2:]


def make_tree(root):
    os.makedirs(os.path.join(root, "sub", "deeper"))
    os.makedirs(os.path.join(root, "emptydir"))
    s.sh("convert -size 48x32 gradient:red-blue top.png"
         " && convert -size 33x21 gradient:white-green -alpha set -channel A -fx 'i/w' +channel PNG32:alpha.png"
         " && cp top.png x.tar.png && cp top.png noext"
         " && convert -size 40x24 gradient:yellow-blue photo.ppm && cjpeg -quality 85 -outfile plain.jpg photo.ppm"
         " && rm photo.ppm && echo 'not an image, but long enough to be sniffed' > notes.txt", cwd=root)
    with open(os.path.join(root, "plain.jpg"), "rb") as f:
        plain = f.read()
    os.remove(os.path.join(root, "plain.jpg"))
    with open(os.path.join(root, "photo.jpg"), "wb") as f:
        f.write(with_exif(plain))
    with open(os.path.join(root, "sub", "deeper", "pic.jpeg"), "wb") as f:
        f.write(plain)
    sub = os.path.join(root, "sub")
    s.sh("convert -size 20x16 xc:red r.gif && convert -size 20x16 xc:blue -fill black -draw 'rectangle 2,2 9,9'"
         " -transparent black b.gif && gifsicle --delay 6 b.gif r.gif b.gif > anim.gif && rm r.gif b.gif"
         " && convert -size 18x16 gradient:red-yellow -colors 16 deeper/still.gif", cwd=sub)
    os.mkfifo(os.path.join(root, "pipe"))
    os.symlink(os.path.join(root, "top.png"), os.path.join(root, "link_file.png"))
    os.symlink("sub", os.path.join(root, "link_dir"))
    os.symlink("missing.png", os.path.join(root, "dangling.png"))


# Output path -> what the container must hold.
EXPECTED = {
    "top.zvx": dict(width=48, height=32, alpha=False, animation=False),
    "x.tar.zvx": dict(width=48, height=32, alpha=False, animation=False),
    "noext.zvx": dict(width=48, height=32, alpha=False, animation=False),
    "link_file.zvx": dict(width=48, height=32, alpha=False, animation=False),
    "alpha.zvx": dict(width=33, height=21, alpha=True, animation=False),
    "photo.zvx": dict(width=40, height=24, alpha=False, animation=False, exif=True),
    "sub/anim.zvx": dict(width=20, height=16, alpha=True, animation=True, frames=3),
    "sub/deeper/still.zvx": dict(width=18, height=16, alpha=False, animation=True, frames=1),
    "sub/deeper/pic.zvx": dict(width=40, height=24, alpha=False, animation=False),
}
EXPECTED_DIRS = {"sub", "sub/deeper", "emptydir"}


def listing(root):
    files, dirs = set(), set()
    for here, subdirs, names in os.walk(root):
        rel = os.path.relpath(here, root)
        for n in subdirs:
            dirs.add(os.path.normpath(os.path.join(rel, n)))
        for n in names:
            files.add(os.path.normpath(os.path.join(rel, n)))
    return files, dirs


def luma_psnr(png, yuv, w, h):
    """PSNR of the decoded luma against ffmpeg's own conversion of the source
    (studio-range BT.601 luma)."""
    ref = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"],
                         stdout=subprocess.PIPE, check=True).stdout
    cw = w + (w & 1)
    err = 0
    for y in range(h):
        for x in range(w):
            d = ref[y * w + x] - yuv[y * cw + x]
            err += d * d
    if err == 0:
        return 99.0
    import math
    return 10 * math.log10(255 * 255 * w * h / err)


def check_run(d, root, out_arg, out_dir, level, failures, what):
    rc, out, err = s.run_tool(["-i", root, "-o", out_arg, "-level", str(level)], cwd=d)
    if rc != 0:
        failures.append("%s: exit status %d\n%s%s" % (what, rc, out, err))
    if s.sanitizer_report(err):
        failures.append("%s: sanitizer report\n%s" % (what, err))
    for needle in ("notes.txt\ninput file format does not supported\n", "pipe: not a regular file\n",
                   "link_dir: not a regular file\n", "dangling.png: not a regular file\n"):
        if needle not in out:
            failures.append("%s: %r missing from the output" % (what, needle))
    files, dirs = listing(out_dir)
    if files != set(EXPECTED):
        failures.append("%s: outputs %s, wanted %s" % (what, sorted(files), sorted(EXPECTED)))
    if dirs != EXPECTED_DIRS:
        failures.append("%s: folders %s, wanted %s" % (what, sorted(dirs), sorted(EXPECTED_DIRS)))
    for name, want in EXPECTED.items():
        path = os.path.join(out_dir, name)
        if not os.path.exists(path):
            continue
        try:
            c, yuv = s.decode_with_both(path, d)
            got = dict(width=c.width, height=c.height, alpha=c.alpha, animation=c.animation)
            for key in got:
                assert got[key] == want[key], "%s %r, wanted %r" % (key, got[key], want[key])
            if want["animation"]:
                assert c.frame_count == want["frames"], "frame count %r" % c.frame_count
            exif = [data for tag, data in c.user_data if tag == 0x1000]
            assert exif == ([EXIF] if want.get("exif") else []), "user data %r" % c.user_data
            if name == "top.zvx":
                psnr = luma_psnr(os.path.join(d, "in", "top.png"), yuv, c.width, c.height)
                assert psnr > 35, "luma PSNR %.1f dB against the source" % psnr
        except AssertionError as e:
            failures.append("%s: %s: %s" % (what, name, e))


def main():
    d = s.scratch_dir()
    root = os.path.join(d, "in")
    make_tree(root)
    failures = []
    # Relative paths, output root missing; then absolute paths at level 2.
    check_run(d, "in", "out", os.path.join(d, "out"), 1, failures, "relative -o")
    check_run(d, root, os.path.join(d, "out2"), os.path.join(d, "out2"), 2, failures, "absolute -o")
    # The own encoder: level 0.
    check_run(d, root, os.path.join(d, "out0"), os.path.join(d, "out0"), 0, failures, "level 0")
    # An output root below a missing folder is reported, not walked into.
    rc, out, err = s.run_tool(["-i", "in", "-o", "nowhere/out", "-level", "1"], cwd=d)
    if rc != 1 or "cannot create directory: nowhere/out" not in err:
        failures.append("missing parent of the output root: %d %r" % (rc, err))
    shutil.rmtree(d, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
