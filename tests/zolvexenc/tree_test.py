"""Directory trees end to end: a nested tree of PNG, JPEG and GIF files
(with transparency, animation and Exif) among files that are not images,
links, a FIFO and empty folders converts with a relative and an absolute
-o; every image gets its .zvx in the mirrored tree, nothing else does, and
every output decodes identically with ffmpeg and libde265.  Two inputs that
name the same output (x.jpg and x.png): the first in the sorted walk is
converted, the second reported and counted as a failure, and the output is
that of the first alone.  An output directory inside the input tree is not
walked into, however it is spelled.  Files that are not images by their
first bytes (sidecars, older outputs, empty and tiny files) are reported
and never count as failures, so a second run into the input tree itself
succeeds and changes nothing; an image that carries an output's name is
never replaced.  Three runs at once into one new output tree, or into the
input tree, all succeed with the outputs of a run alone; a folder whose
listing fails is a failure; and names reach a pipe in order with the
reports on standard error."""

import os
import shutil
import struct
import subprocess
import sys
import time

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


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check_same_output_name(d, failures):
    """x.jpg, x.png and x (no suffix) all name x.zvx; sub/y.png and
    sub/y.gif name sub/y.zvx."""
    root = os.path.join(d, "twins")
    os.makedirs(os.path.join(root, "sub"))
    s.sh("convert -size 48x32 gradient:red-blue x.png && convert -size 40x24 gradient:yellow-blue x.ppm"
         " && cjpeg -quality 85 -outfile x.jpg x.ppm && rm x.ppm && cp x.png x"
         " && convert -size 20x16 gradient:red-green sub/y.png && convert -size 24x16 xc:blue sub/y.gif", cwd=root)
    out = os.path.join(d, "twins_out")
    # A stale output of an earlier run is replaced, not taken for a twin.
    os.makedirs(out)
    with open(os.path.join(out, "x.zvx"), "wb") as f:
        f.write(b"stale")
    rc, stdout, stderr = s.run_tool(["-i", "twins", "-o", "twins_out"], cwd=d)
    # The walk goes in sorted order: sub before x, x before x.jpg and x.png.
    want_err = ("skipped twins/sub/y.png: output twins_out/sub/y.zvx already written from twins/sub/y.gif\n"
                "skipped twins/x.jpg: output twins_out/x.zvx already written from twins/x\n"
                "skipped twins/x.png: output twins_out/x.zvx already written from twins/x\n")
    if rc != 1 or s.sanitizer_report(stderr) or stderr != want_err:
        failures.append("same output name: exit %d, stderr %r, wanted %r" % (rc, stderr, want_err))
    if "x.jpg\n" in stdout or "y.png\n" in stdout or "y.gif\nx\n" not in stdout:
        failures.append("same output name: stdout %r" % stdout)
    files, _ = listing(out)
    if files != {"x.zvx", "sub/y.zvx"}:
        failures.append("same output name: outputs %s" % sorted(files))
        return
    for first, written in (("twins/x", "twins_out/x.zvx"), ("twins/sub/y.gif", "twins_out/sub/y.zvx")):
        rc, _, stderr = s.run_tool(["-i", first, "-o", "alone.zvx"], cwd=d)
        if rc != 0 or read(os.path.join(d, "alone.zvx")) != read(os.path.join(d, written)):
            failures.append("same output name: %s differs from converting %s alone (%d %r)" %
                            (written, first, rc, stderr))


def check_output_inside_input(d, failures):
    """-o inside -i, spelled directly, with "..", and through a link to the
    input, each run twice (the second time the output folder exists and
    holds outputs): every input converted once, no output folder inside the
    output."""
    root = os.path.join(d, "nest")
    os.makedirs(os.path.join(root, "sub"))
    s.sh("convert -size 48x32 gradient:red-blue a.png && convert -size 20x16 gradient:red-green sub/b.png", cwd=root)
    os.symlink("nest", os.path.join(d, "nest_link"))
    for out_arg, out_dir in (("nest/out", "nest/out"), ("nest/sub/../out", "nest/out"),
                             ("nest_link/out", "nest/out"), ("nest/sub/out", "nest/sub/out")):
        for in_arg in ("nest", "nest_link", "nest"):
            rc, stdout, stderr = s.run_tool(["-i", in_arg, "-o", out_arg], cwd=d)
            what = "-i %s -o %s" % (in_arg, out_arg)
            files, dirs = listing(os.path.join(d, out_dir))
            if rc != 0 or s.sanitizer_report(stderr) or stderr:
                failures.append("%s: exit %d, stderr %r" % (what, rc, stderr))
            if files != {"a.zvx", "sub/b.zvx"} or dirs != {"sub"}:
                failures.append("%s: outputs %s, folders %s" % (what, sorted(files), sorted(dirs)))
            if stdout.count("a.png\n") != 1 or stdout.count("b.png\n") != 1 or ".zvx" in stdout:
                failures.append("%s: stdout %r" % (what, stdout))
            skipped = "skipping %s/%s: the output directory\n" % (in_arg, os.path.relpath(out_dir, "nest"))
            if skipped not in stdout:
                failures.append("%s: the output directory was not reported as skipped: %r" % (what, stdout))
        shutil.rmtree(os.path.join(d, out_dir))


def run_merged(args, cwd):
    """(exit status, standard output and error as one stream through a pipe)."""
    p = subprocess.run([s.zolvexenc()] + list(args), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def check_files_that_are_no_images(d, failures):
    """A photo's sidecar, an empty file, a .gitkeep and a 29-byte note: each
    reported as today, none a failure; a tiny file that begins with a PNG
    signature stays a failure."""
    root = os.path.join(d, "side")
    os.makedirs(root)
    s.sh("convert -size 48x32 gradient:red-blue IMG_1.png", cwd=root)
    for name, data in (("IMG_1.xmp", b"<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>\n"), ("empty", b""),
                       (".gitkeep", b"\n"), ("note", b"x" * 29)):
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    rc, out, err = s.run_tool(["-i", "side", "-o", "side_out"], cwd=d)
    want_out = (".gitkeep\nthe file size is too small\nIMG_1.png\nIMG_1.xmp\ninput file format does not supported\n"
                "empty\nthe file size is too small\nnote\nthe file size is too small\n")
    if rc != 0 or err or not s.normalise(out, d).startswith(want_out):
        failures.append("files that are no images: exit %d, stdout %r, stderr %r" % (rc, out, err))
    if listing(os.path.join(d, "side_out"))[0] != {"IMG_1.zvx"}:
        failures.append("files that are no images: outputs %s" % sorted(listing(os.path.join(d, "side_out"))[0]))
    with open(os.path.join(root, "tiny.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n\x00\x00")
    rc, out, err = s.run_tool(["-i", "side", "-o", "side_out"], cwd=d)
    if rc != 1 or "tiny.png\nthe file size is too small\n" not in out:
        failures.append("a tiny file with a PNG signature: exit %d, stdout %r" % (rc, out))


def check_in_place(d, failures):
    """-i d -o d twice: the second run finds the first one's outputs, which
    are no images, and exits 0 with every output as it was."""
    root = os.path.join(d, "inplace")
    os.makedirs(os.path.join(root, "sub"))
    s.sh("convert -size 48x32 gradient:red-blue a.png && convert -size 40x24 gradient:yellow-blue b.ppm"
         " && cjpeg -quality 85 -outfile b.jpg b.ppm && rm b.ppm && convert -size 20x16 xc:red sub/c.gif"
         " && echo 'a sidecar file, long enough to be sniffed' > a.xmp", cwd=root)
    outputs = {"a.zvx", "b.zvx", "sub/c.zvx"}
    runs = []
    for run in range(2):
        rc, out, err = s.run_tool(["-i", "inplace", "-o", "inplace"], cwd=d)
        files = listing(root)[0]
        runs.append({name: read(os.path.join(root, name)) for name in outputs if name in files})
        if rc != 0 or err or files != outputs | {"a.png", "a.xmp", "b.jpg", "sub/c.gif"}:
            failures.append("in place, run %d: exit %d, stderr %r, files %s" % (run + 1, rc, err, sorted(files)))
    if "a.zvx\ninput file format does not supported\n" not in out:
        failures.append("in place, second run: the first run's output was not reported as no image: %r" % out)
    if runs[0] != runs[1] or len(runs[0]) != 3:
        failures.append("in place: the second run changed the outputs")


def check_image_named_as_output(d, failures):
    """-i d -o d with y.jpg beside a PNG named y.zvx: the PNG is never
    replaced; the report follows the name of the file it concerns, also
    through a pipe that takes both standard output and standard error."""
    root = os.path.join(d, "imgout")
    os.makedirs(root)
    s.sh("convert -size 48x32 gradient:red-blue a.png && convert -size 20x16 xc:blue PNG:y.zvx"
         " && convert -size 40x24 gradient:yellow-blue y.ppm && cjpeg -quality 85 -outfile y.jpg y.ppm && rm y.ppm",
         cwd=root)
    png = read(os.path.join(root, "y.zvx"))
    rc, merged = run_merged(["-i", "imgout", "-o", "imgout"], cwd=d)
    want = ("a.png\ny.jpg\ncannot write imgout/y.zvx: it is an image file\n"
            "y.zvx\ncannot write imgout/y.zvx: it is the input file\n")
    if rc != 1 or not s.normalise(merged, d).startswith(want):
        failures.append("image named as an output: exit %d, output %r, wanted it to begin %r" % (rc, merged, want))
    if read(os.path.join(root, "y.zvx")) != png:
        failures.append("image named as an output: the PNG was replaced")
    if listing(root)[0] != {"a.png", "a.zvx", "y.jpg", "y.zvx"}:
        failures.append("image named as an output: files %s" % sorted(listing(root)[0]))


def check_runs_at_once(d, failures):
    """Three conversions of one tree at once, into a new output tree and
    into the input tree itself, a few rounds each, all released together
    from the open of a FIFO: each makes the folders it needs, whoever makes
    them first; none takes a file another one wrote (whose inode may have
    gone to a file of its own since) for one of its own outputs; and none
    fails on another one's temporary file that is gone by the time it is
    read.  Every run succeeds and every output is that of a run alone."""
    root = os.path.join(d, "many")
    os.makedirs(os.path.join(root, "s1", "s2", "s3"))
    images = []
    for i in range(6):
        for folder, size in (("", "%dx24" % (16 + 8 * i)), ("s1/s2/s3", "24x%d" % (16 + 4 * i))):
            images.append(os.path.join(folder, "p%d.png" % i))
            s.sh("convert -size %s gradient:red-blue %s" % (size, images[-1]), cwd=root)
    outputs = {os.path.splitext(p)[0] + ".zvx" for p in images}
    reference = os.path.join(d, "many_ref")
    rc, _, err = s.run_tool(["-i", "many", "-o", "many_ref"], cwd=d)
    if rc != 0 or listing(reference)[0] != outputs:
        failures.append("runs at once: the reference run failed: %d %r" % (rc, err))
        return
    gate = os.path.join(d, "gate")
    os.mkfifo(gate)

    def release():
        """Opening the FIFO's other end lets every run waiting in its open go
        on at once; without a run waiting it does nothing."""
        try:
            os.close(os.open(gate, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass

    for in_place in (False, True):
        out = root if in_place else os.path.join(d, "many_out")
        for round in range(5):
            what = "runs at once %s, round %d" % ("in place" if in_place else "into a new tree", round)
            if in_place:
                for name in outputs:
                    if os.path.exists(os.path.join(root, name)):
                        os.remove(os.path.join(root, name))
            else:
                shutil.rmtree(out, ignore_errors=True)
            runs = [subprocess.Popen(["sh", "-c", ': < "$0"; exec "$@"', gate, s.zolvexenc(), "-i", "many", "-o",
                                      os.path.relpath(out, d)], cwd=d, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE) for _ in range(3)]
            time.sleep(0.2)
            # A run that reached its open only after the release goes on now.
            while any(p.poll() is None for p in runs):
                release()
                time.sleep(0.02)
            for p in runs:
                _, err = p.communicate()
                if p.returncode != 0 or err:
                    failures.append("%s: exit %d, stderr %r" % (what, p.returncode, err))
            made = listing(out)[0] - set(images)
            if made != outputs:
                failures.append("%s: outputs %s" % (what, sorted(made)))
                continue
            for name in outputs:
                if read(os.path.join(out, name)) != read(os.path.join(reference, name)):
                    failures.append("%s: %s differs from a run alone" % (what, name))


def check_listing_error(d, failures):
    """A folder whose listing fails (EIO injected into the first getdents64
    by strace, where the machine has it and allows tracing): reported, and
    the run fails instead of exiting 0 with nothing converted."""
    if not shutil.which("strace") or subprocess.run(["strace", "-o", "/dev/null", "true"]).returncode != 0:
        print("strace cannot trace here: the listing error is left to the unit test")
        return
    root = os.path.join(d, "eio")
    os.makedirs(root)
    s.sh("convert -size 24x16 gradient:red-blue a.png", cwd=root)
    # LeakSanitizer cannot run under a tracer.
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    p = subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "inject=getdents64:error=EIO:when=1",
                        s.zolvexenc(), "-i", "eio", "-o", "eio_out"], cwd=d, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=300, env=env)
    err = p.stderr.decode("utf-8", "replace")
    if p.returncode != 1 or err != "cannot read directory: eio: Input/output error\n":
        failures.append("listing error: exit %d, stderr %r" % (p.returncode, err))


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
    check_same_output_name(d, failures)
    check_output_inside_input(d, failures)
    check_files_that_are_no_images(d, failures)
    check_in_place(d, failures)
    check_image_named_as_output(d, failures)
    check_runs_at_once(d, failures)
    check_listing_error(d, failures)
    # An output root below a missing folder is reported, not walked into.
    rc, out, err = s.run_tool(["-i", "in", "-o", "nowhere/out", "-level", "1"], cwd=d)
    if rc != 1 or "cannot create directory: nowhere/out" not in err:
        failures.append("missing parent of the output root: %d %r" % (rc, err))
    return s.finish(d, failures)


if __name__ == "__main__":
    sys.exit(main())
