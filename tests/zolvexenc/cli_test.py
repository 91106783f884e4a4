"""zolvexenc's command line end to end: every case runs the program with an
argument list and checks standard output, standard error and the exit
status exactly, and whether an output file was written."""

import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

import inputs_support as s

HELP = ("-i\t\t input file path (jpeg or png)   \n-o\t\t\t output file path (zolvex)\n"
        "-layers\t\t\tlayers number   (1 to 3),default 1  \n"
        "-qp0, -qp1 ...\t\tzolvex qp for each layer(0 to layers-1)     \n"
        "-level\t\tcomplex level [0 to 2]\t\n-scale\t\tscale factor  [0 to 1.0],default 1.0f \n")
TIME = "total time = T ms\n"
LONG = "p" * 200  # one character more than the option record holds


def make_fixtures(d):
    s.sh("convert -size 48x32 gradient:red-blue a.png", cwd=d)
    s.sh("convert -size 40x24 gradient:yellow-green a.ppm && cjpeg -quality 80 -outfile photo.jpg a.ppm", cwd=d)
    s.sh("convert -size 16x16 xc:red r.gif && convert -size 16x16 xc:blue b.gif"
         " && gifsicle --delay 5 r.gif b.gif > anim.gif", cwd=d)
    shutil.copy(os.path.join(d, "photo.jpg"), os.path.join(d, "jpeg_named.png"))
    shutil.copy(os.path.join(d, "anim.gif"), os.path.join(d, "gif_named.jpg"))
    files = {
        "small29.txt": b"x" * 29,
        "small30.txt": b"x" * 30,
        "png30.png": b"\x89PNG\r\n\x1a\n" + b"\x00" * 22,
        "gif30.gif": b"GIF89a" + b"\x01" * 24,
        "jpg30.jpg": b"\xff\xd8\xff" + b"\x00" * 27,
    }
    for name, data in files.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    os.mkdir(os.path.join(d, "adir"))
    shutil.copy(os.path.join(d, "a.png"), os.path.join(d, "same.png"))
    os.symlink("same.png", os.path.join(d, "same_link.zvx"))
    os.mkdir(os.path.join(d, "linked"))
    shutil.copy(os.path.join(d, "a.png"), os.path.join(d, "linked", "a.png"))
    os.symlink("linked", os.path.join(d, "dirlink"))
    shutil.copy(os.path.join(d, "a.png"), os.path.join(d, "png_named.zvx"))
    open(os.path.join(d, "empty"), "wb").close()
    os.mkfifo(os.path.join(d, "fifo"))


# (name, arguments, stdout, stderr, exit status, output file written, container kind)
CASES = [
    ("no arguments", [], HELP, "", 1, None, None),
    ("one argument", ["-i"], HELP, "", 1, None, None),
    ("missing -o", ["-i", "a.png"], "miss param -o\n" + HELP, "", 1, None, None),
    ("missing -i", ["-o", "x.zvx"], "miss param -i\n" + HELP, "", 1, None, None),
    ("empty -i and -o", ["-i", "", "-o", ""], "miss param -i\nmiss param -o\n" + HELP, "", 1, None, None),
    ("name without value", ["-i", "a.png", "-o"], "miss param value\n", "", 1, None, None),
    ("unknown option", ["-i", "a.png", "-x", "1"], "error param input -x\n", "", 1, None, None),
    ("layers 4", ["-i", "a.png", "-o", "o.zvx", "-layers", "4"], "invalid -layers 4: must be 1 to 3\n", "", 1,
     "o.zvx", None),
    ("layers 0", ["-i", "a.png", "-o", "o.zvx", "-layers", "0"], "invalid -layers 0: must be 1 to 3\n", "", 1,
     "o.zvx", None),
    ("layers not a number", ["-i", "a.png", "-o", "o.zvx", "-layers", "abc"],
     "invalid -layers abc: not a whole number\n", "", 1, "o.zvx", None),
    ("layers with a letter behind", ["-i", "a.png", "-o", "o.zvx", "-layers", "2x"],
     "invalid -layers 2x: not a whole number\n", "", 1, "o.zvx", None),
    ("empty qp", ["-i", "a.png", "-o", "o.zvx", "-qp0", ""], "invalid -qp0 : not a whole number\n", "", 1,
     "o.zvx", None),
    ("level as a fraction", ["-i", "a.png", "-o", "o.zvx", "-level", "1.5"],
     "invalid -level 1.5: not a whole number\n", "", 1, "o.zvx", None),
    ("scale not a number", ["-i", "a.png", "-o", "o.zvx", "-scale", "half"], "invalid -scale half: not a number\n",
     "", 1, "o.zvx", None),
    ("qp above 51", ["-i", "a.png", "-o", "o.zvx", "-qp1", "52"], "invalid -qp1 52: must be 0 to 51\n", "", 1,
     "o.zvx", None),
    ("negative qp", ["-i", "a.png", "-o", "o.zvx", "-qp0", "-1"], "invalid -qp0 -1: must be 0 to 51\n", "", 1,
     "o.zvx", None),
    # A refused value is shown as typed, however the number reads.
    ("qp beyond 32 bits", ["-i", "a.png", "-o", "o.zvx", "-qp0", "4294967323"],
     "invalid -qp0 4294967323: must be 0 to 51\n", "", 1, "o.zvx", None),
    ("qp one beyond 32 bits", ["-i", "a.png", "-o", "o.zvx", "-qp0", "4294967297"],
     "invalid -qp0 4294967297: must be 0 to 51\n", "", 1, "o.zvx", None),
    ("layers beyond 32 bits", ["-i", "a.png", "-o", "o.zvx", "-layers", "0x100000001"],
     "invalid -layers 0x100000001: must be 1 to 3\n", "", 1, "o.zvx", None),
    ("layers beyond 64 bits", ["-i", "a.png", "-o", "o.zvx", "-layers", "99999999999999999999"],
     "invalid -layers 99999999999999999999: must be 1 to 3\n", "", 1, "o.zvx", None),
    ("qp in octal", ["-i", "a.png", "-o", "o.zvx", "-qp2", "077"], "invalid -qp2 077: must be 0 to 51\n", "", 1,
     "o.zvx", None),
    ("level below 32 bits", ["-i", "a.png", "-o", "o.zvx", "-level", "-4294967296"],
     "invalid -level -4294967296: must not be negative\n", "", 1, "o.zvx", None),
    ("scale beyond a float", ["-i", "a.png", "-o", "o.zvx", "-scale", "1e400"],
     "invalid -scale 1e400: must be 0 to 1.0\n", "", 1, "o.zvx", None),
    ("the later of two refused values", ["-i", "a.png", "-o", "o.zvx", "-layers", "7", "-layers", "0x9"],
     "invalid -layers 0x9: must be 1 to 3\n", "", 1, "o.zvx", None),
    ("negative level", ["-i", "a.png", "-o", "o.zvx", "-level", "-1"],
     "invalid -level -1: must not be negative\n", "", 1, "o.zvx", None),
    ("scale above 1", ["-i", "a.png", "-o", "o.zvx", "-scale", "1.5"], "invalid -scale 1.5: must be 0 to 1.0\n",
     "", 1, "o.zvx", None),
    ("negative scale", ["-i", "a.png", "-o", "o.zvx", "-scale", "-0.5"],
     "invalid -scale -0.5: must be 0 to 1.0\n", "", 1, "o.zvx", None),
    ("input path too long", ["-i", LONG, "-o", "o.zvx"], "path too long for -i (at most 199 characters)\n", "", 1,
     "o.zvx", None),
    ("output path too long", ["-i", "a.png", "-o", LONG], "path too long for -o (at most 199 characters)\n", "",
     1, None, None),
    ("input missing", ["-i", "nothing.png", "-o", "o.zvx", "-level", "1"],
     "lstat    error    for    nothing.png\r\n", "", 1, "o.zvx", None),
    ("29 bytes rejected", ["-i", "small29.txt", "-o", "o.zvx", "-level", "1"],
     "the file size is too small\n" + TIME, "", 1, "o.zvx", None),
    ("empty file", ["-i", "empty", "-o", "o.zvx"], "the file size is too small\n" + TIME, "", 1, "o.zvx", None),
    ("input is a FIFO", ["-i", "fifo", "-o", "o.zvx"], "fifo is not a regular file\n" + TIME, "", 1, "o.zvx", None),
    ("input is a device", ["-i", "/dev/zero", "-o", "o.zvx"], "/dev/zero is not a regular file\n" + TIME, "", 1,
     "o.zvx", None),
    ("30 bytes sniffed", ["-i", "small30.txt", "-o", "o.zvx", "-level", "1"],
     "input file format does not supported\n" + TIME, "", 1, "o.zvx", None),
    ("30-byte PNG signature", ["-i", "png30.png", "-o", "o.zvx", "-level", "1"], "decode png error \n" + TIME,
     None, 1, "o.zvx", None),
    ("30-byte GIF header", ["-i", "gif30.gif", "-o", "o.zvx", "-level", "1"], "decode gif error \n" + TIME,
     None, 1, "o.zvx", None),
    ("30-byte JPEG start", ["-i", "jpg30.jpg", "-o", "o.zvx", "-level", "1"], "decode jpeg error \n" + TIME,
     None, 1, "o.zvx", None),
    ("PNG", ["-i", "a.png", "-o", "o.zvx", "-level", "1"], TIME, "", 0, "o.zvx", "still"),
    ("JPEG bytes named .png", ["-i", "jpeg_named.png", "-o", "o.zvx", "-level", "2", "-layers", "0x2"], TIME, "",
     0, "o.zvx", "layers2"),
    ("GIF bytes named .jpg", ["-i", "gif_named.jpg", "-o", "o.zvx", "-level", "1"], TIME, "", 0, "o.zvx",
     "animation"),
    ("PNG at level 0", ["-i", "a.png", "-o", "o.zvx", "-level", "0"], TIME, "", 0, "o.zvx", "still"),
    ("JPEG at level 0", ["-i", "jpeg_named.png", "-o", "o.zvx", "-level", "0", "-layers", "0x2"], TIME, "",
     0, "o.zvx", "layers2"),
    ("GIF at level 0", ["-i", "gif_named.jpg", "-o", "o.zvx", "-level", "0"], TIME, "", 0, "o.zvx",
     "animation"),
    ("later option wins", ["-i", "a.png", "-o", "o.zvx", "-level", "-3", "-level", "1", "-scale", "0.5"], TIME,
     "", 0, "o.zvx", "half"),
    ("output not creatable", ["-i", "a.png", "-o", "nodir/o.zvx", "-level", "1"], TIME,
     "cannot write nodir/o.zvx: No such file or directory\n", 1, "nodir/o.zvx", None),
    ("output is a directory", ["-i", "a.png", "-o", "adir", "-level", "1"], TIME,
     "cannot write adir: Is a directory\n", 1, None, None),
    ("output device full", ["-i", "a.png", "-o", "/dev/full", "-level", "1"], TIME,
     "cannot write /dev/full: No space left on device\n", 1, None, None),
    ("output is the input", ["-i", "same.png", "-o", "same.png"], TIME,
     "cannot write same.png: it is the input file\n", 1, None, None),
    ("output leads to the input", ["-i", "same.png", "-o", "same_link.zvx"], TIME,
     "cannot write same_link.zvx: it is the input file\n", 1, None, None),
    ("output is a FIFO without a reader", ["-i", "a.png", "-o", "fifo"], TIME,
     "cannot write fifo: No such device or address\n", 1, None, None),
    ("output is an image", ["-i", "a.png", "-o", "png_named.zvx"], TIME,
     "cannot write png_named.zvx: it is an image file\n", 1, None, None),
    ("input is a link to a directory", ["-i", "dirlink", "-o", "linkout"], "a.png\n" + TIME, "", 0,
     "linkout/a.zvx", "still"),
]


def check_container(path, kind, work):
    container, _ = s.decode_with_both(path, work)
    if kind == "still":
        assert (container.width, container.height, container.layers, container.animation) == (48, 32, 1, False)
    elif kind == "layers2":
        assert container.layers == 2 and len(container.blocks) == 2
    elif kind == "animation":
        assert container.animation and container.frame_count == 2
    elif kind == "half":
        assert (container.width, container.height) == (24, 16)


def tiled_noise_png(path, size=1024, tile=64):
    """A PNG that deflate packs well (each row repeats a noise tile) but
    HEVC cannot: its container outgrows the first 1,000,000-byte buffer."""
    rng = random.Random(5)
    rows = [bytes(rng.randrange(256) for _ in range(tile * 3)) for _ in range(tile)]
    raw = b"".join(b"\x00" + rows[y % tile] * (size // tile) for y in range(size))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def check_retry(d, failures):
    """The first output buffer (twice the input, at least 1,000,000 bytes)
    is too small: the conversion runs again with a larger one and succeeds."""
    src, out = os.path.join(d, "tiled.png"), os.path.join(d, "tiled.zvx")
    tiled_noise_png(src)
    rc, stdout, stderr = s.run_tool(["-i", src, "-o", out, "-level", "1", "-qp0", "1"], cwd=d)
    problems = []
    if rc != 0 or s.normalise(stdout, d) != TIME or stderr:
        problems.append("exit %d, stdout %r, stderr %r" % (rc, stdout, stderr))
    elif 2 * os.path.getsize(src) >= 1000000 or os.path.getsize(out) <= 1000000:
        problems.append("the output fitted the first buffer; the retry was not exercised")
    else:
        try:
            s.decode_with_both(out, d)
        except AssertionError as e:
            problems.append(str(e))
    if problems:
        failures.append("retry with a larger buffer: " + "; ".join(problems))


def main():
    d = s.scratch_dir()
    make_fixtures(d)
    failures = []
    check_retry(d, failures)
    for name, args, want_out, want_err, want_rc, output, kind in CASES:
        if output and os.path.exists(os.path.join(d, output)):
            os.remove(os.path.join(d, output))
        try:
            rc, out, err = s.run_tool(args, cwd=d, timeout=120)
        except subprocess.TimeoutExpired:
            failures.append("%s: still running after 120 s" % name)
            continue
        problems = []
        if s.normalise(out, d) != want_out:
            problems.append("stdout %r, wanted %r" % (out, want_out))
        if s.sanitizer_report(err):
            problems.append("sanitizer report:\n" + err)
        elif want_err is not None and err != want_err:
            problems.append("stderr %r, wanted %r" % (err, want_err))
        elif want_err is None and not err:
            problems.append("the library's message is missing from stderr")
        if rc != want_rc:
            problems.append("exit status %d, wanted %d" % (rc, want_rc))
        if output and output != "/dev/full":
            exists = os.path.exists(os.path.join(d, output))
            if exists != bool(kind):
                problems.append("output %s" % ("written" if exists else "missing"))
            elif kind:
                try:
                    check_container(os.path.join(d, output), kind, d)
                except AssertionError as e:
                    problems.append("container: %s" % e)
        if problems:
            failures.append("%s: %s" % (name, "; ".join(problems)))
    if not os.path.exists("/dev/full") or not os.path.exists(os.path.join(d, "adir")):
        failures.append("a failed write removed something it had not made")
    with open(os.path.join(d, "a.png"), "rb") as f, open(os.path.join(d, "same.png"), "rb") as g:
        if f.read() != g.read() or not os.path.islink(os.path.join(d, "same_link.zvx")):
            failures.append("an output refused as the input changed the input")
    with open(os.path.join(d, "a.png"), "rb") as f, open(os.path.join(d, "png_named.zvx"), "rb") as g:
        if f.read() != g.read():
            failures.append("an image at the output path was replaced")
    shutil.rmtree(d, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("%d cases, %d failed" % (len(CASES) + 1, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
