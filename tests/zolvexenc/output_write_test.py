"""How outputs are written, end to end: each container goes to a hidden
temporary file beside the output and is renamed into place when complete.
A write that fails part way (a file-size limit standing in for a full disk)
reports the output, leaves no file behind and keeps an older output as it
was, whether SIGXFSZ was ignored by the caller or left to the program (which
ignores it, so a tree goes on with its next file); the same holds for an
output named through a link to a file that does not exist yet.  SIGTERM and
SIGINT sent while the temporary file exists end the program without leaving
a partial .zvx or a temporary file, and an older output stays intact.  A
FIFO at an output path is written only when it has a reader, and fails its
file at once otherwise or when the reader leaves early; a closed standard
output loses only the lines printed there; an output named by a descriptor
whose file was removed is written into that file; a container written to
standard output (a pipe, a FIFO or a file) is all that stream holds."""

import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import inputs_support as s

OLD = b"an older output that must survive"
LIMIT = 64 * 1024  # file-size limit: below the noise picture's container


def noise_png(path, size, seed):
    """A size x size RGB PNG of noise: its container at QP 1 is about
    1.6 bytes per pixel."""
    rng = random.Random(seed)
    raw = b"".join(b"\x00" + bytes(rng.getrandbits(8) for _ in range(size * 3)) for _ in range(size))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def limited(ignore_sigxfsz):
    """preexec_fn: the file-size limit, and SIGXFSZ ignored (writes past
    the limit then fail with EFBIG, as on a full disk) or left to its
    default (the signal arrives in the middle of the write)."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))
        if ignore_sigxfsz:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    return apply


def names(directory):
    return sorted(os.listdir(directory))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def check_failed_write(d, failures):
    """One file, then a tree whose first output fits and second does not."""
    work = os.path.join(d, "full")
    os.mkdir(work)
    noise_png(os.path.join(work, "big.png"), 256, 1)
    write(os.path.join(work, "big.zvx"), OLD)
    rc, out, err, _ = s.run_tool_peak(["-i", "big.png", "-o", "big.zvx", "-qp0", "1"], cwd=work,
                                      preexec_fn=limited(True))
    if rc != 1 or err != "cannot write big.zvx: File too large\n" or s.sanitizer_report(err):
        failures.append("failed write: exit %d, stderr %r" % (rc, err))
    if read(os.path.join(work, "big.zvx")) != OLD or names(work) != ["big.png", "big.zvx"]:
        failures.append("failed write: files now %s" % names(work))

    tree, outs = os.path.join(work, "in"), os.path.join(work, "out")
    os.mkdir(tree)
    os.mkdir(outs)
    noise_png(os.path.join(tree, "a_small.png"), 32, 2)
    shutil.copy(os.path.join(work, "big.png"), os.path.join(tree, "b_big.png"))
    write(os.path.join(outs, "b_big.zvx"), OLD)
    rc, out, err, _ = s.run_tool_peak(["-i", "in", "-o", "out", "-qp0", "1"], cwd=work, preexec_fn=limited(True))
    if rc != 1 or err != "cannot write out/b_big.zvx: File too large\n" or s.sanitizer_report(err):
        failures.append("failed write in a tree: exit %d, stderr %r" % (rc, err))
    if names(outs) != ["a_small.zvx", "b_big.zvx"] or read(os.path.join(outs, "b_big.zvx")) != OLD:
        failures.append("failed write in a tree: outputs %s" % names(outs))
    else:
        try:
            s.decode_with_both(os.path.join(outs, "a_small.zvx"), work)
        except AssertionError as e:
            failures.append("failed write in a tree: the output that fitted: %s" % e)


def check_sigxfsz_left_to_the_program(d, failures):
    """SIGXFSZ not ignored by the caller: the program ignores it, so the
    write past the limit fails with EFBIG, that file fails with the usual
    report and the walk goes on with the next file."""
    work = os.path.join(d, "xfsz")
    os.mkdir(work)
    noise_png(os.path.join(work, "big.png"), 256, 1)
    for old in (None, OLD):
        if old:
            write(os.path.join(work, "big.zvx"), old)
        rc, _, err, _ = s.run_tool_peak(["-i", "big.png", "-o", "big.zvx", "-qp0", "1"], cwd=work,
                                        preexec_fn=limited(False))
        want = ["big.png", "big.zvx"] if old else ["big.png"]
        what = "SIGXFSZ left to the program, %s an older output" % ("with" if old else "without")
        if rc != 1 or err != "cannot write big.zvx: File too large\n" or s.sanitizer_report(err):
            failures.append("%s: exit %d, stderr %r" % (what, rc, err))
        if names(work) != want or (old and read(os.path.join(work, "big.zvx")) != old):
            failures.append("%s: files now %s" % (what, names(work)))

    tree, outs = os.path.join(work, "in"), os.path.join(work, "out")
    os.mkdir(tree)
    shutil.copy(os.path.join(work, "big.png"), os.path.join(tree, "a_big.png"))
    noise_png(os.path.join(tree, "b_small.png"), 32, 2)
    rc, out, err, _ = s.run_tool_peak(["-i", "in", "-o", "out", "-qp0", "1"], cwd=work, preexec_fn=limited(False))
    what = "SIGXFSZ left to the program, in a tree"
    if rc != 1 or err != "cannot write out/a_big.zvx: File too large\n" or out.count(".png\n") != 2:
        failures.append("%s: exit %d, stdout %r, stderr %r" % (what, rc, out, err))
    if names(outs) != ["b_small.zvx"]:
        failures.append("%s: outputs %s" % (what, names(outs)))


def check_dangling_link(d, failures):
    """-o names a link to a file that does not exist yet: a write that fails
    at the file-size limit leaves nothing at the link's target; a complete
    one puts the container there, and the link stays a link."""
    work = os.path.join(d, "dangling")
    os.mkdir(work)
    noise_png(os.path.join(work, "big.png"), 256, 1)
    os.symlink("t.zvx", os.path.join(work, "link.zvx"))
    rc, _, err, _ = s.run_tool_peak(["-i", "big.png", "-o", "link.zvx", "-qp0", "1"], cwd=work,
                                    preexec_fn=limited(False))
    if rc != 1 or err != "cannot write link.zvx: File too large\n":
        failures.append("dangling link, failed write: exit %d, stderr %r" % (rc, err))
    if names(work) != ["big.png", "link.zvx"]:
        failures.append("dangling link, failed write: files now %s" % names(work))
    rc, _, err = s.run_tool(["-i", "big.png", "-o", "link.zvx", "-qp0", "1"], cwd=work)
    if rc != 0 or names(work) != ["big.png", "link.zvx", "t.zvx"] or not os.path.islink(os.path.join(work, "link.zvx")):
        failures.append("dangling link, complete write: exit %d, stderr %r, files %s" % (rc, err, names(work)))
        return
    try:
        s.decode_with_both(os.path.join(work, "t.zvx"), work)
    except AssertionError as e:
        failures.append("dangling link, complete write: %s" % e)


def check_kill(d, failures):
    """SIGTERM and SIGINT sent as soon as the temporary file appears (or,
    when the write is too quick to be seen, after it): the output is either
    the older one or the complete container, never a part, and no temporary
    file is left.  The handler's removal mid-write is proven deterministically
    by the driver's unit test; here the signals come from outside."""
    work = os.path.join(d, "kill")
    os.mkdir(work)
    noise_png(os.path.join(work, "big.png"), 1024, 3)
    rc, _, err = s.run_tool(["-i", "big.png", "-o", "whole.zvx", "-qp0", "1"], cwd=work)
    if rc != 0:
        failures.append("kill: the reference conversion failed: %r" % err)
        return
    whole = read(os.path.join(work, "whole.zvx"))
    os.remove(os.path.join(work, "whole.zvx"))
    caught = 0
    for sig in (signal.SIGTERM, signal.SIGINT) * 2:
        write(os.path.join(work, "big.zvx"), OLD)
        p = subprocess.Popen([s.zolvexenc(), "-i", "big.png", "-o", "big.zvx", "-qp0", "1"], cwd=work,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seen = False
        deadline = time.time() + 600
        while p.poll() is None and time.time() < deadline:
            if any(n.startswith(".") for n in os.listdir(work)):
                seen = True
                break
        p.send_signal(sig)
        err = p.communicate()[1].decode("utf-8", "replace")
        now = read(os.path.join(work, "big.zvx"))
        # Ended by the signal while the temporary file existed and before
        # the rename: the handler removed a partial file.
        mid_write = seen and p.returncode == -sig and now == OLD
        caught += mid_write
        what = "%s (%s)" % (signal.Signals(sig).name, "during the write" if mid_write else "around it")
        if s.sanitizer_report(err) or p.returncode not in (-sig, 0):
            failures.append("%s: exit %d, stderr %r" % (what, p.returncode, err))
        if names(work) != ["big.png", "big.zvx"]:
            failures.append("%s: files now %s" % (what, names(work)))
        if now != OLD and now != whole:
            failures.append("%s: the output is neither the older one nor complete (%d bytes)" % (what, len(now)))
    print("%d of 4 signals arrived during the write" % caught)


def run_bounded(args, cwd, **kwargs):
    """(exit status, stdout, stderr) of zolvexenc, or None when it is still
    running after a minute (killed then)."""
    try:
        return s.run_tool(args, cwd=cwd, timeout=60, **kwargs)
    except subprocess.TimeoutExpired:
        return None


def fifo_with_reader(work, reader, args):
    """Starts reader (an argument list that opens out/a.zvx and reads it)
    and runs zolvexenc with args until its open of the FIFO found the
    reader there; (the run, what the reader printed).  The reader prints
    into a file: a pipe nobody drains would stop it part way."""
    with tempfile.TemporaryFile() as taken:
        p = subprocess.Popen(reader, cwd=work, stdout=taken)
        got = None
        for _ in range(200):
            got = run_bounded(args, cwd=work)
            if got is None or "No such device or address" not in got[2]:
                break
            time.sleep(0.01)
        try:
            p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        taken.seek(0)
        return got, taken.read()


def check_fifo_output(d, failures):
    """A FIFO at an output path: without a reader that file fails at once
    and a tree goes on with the next; with a reader the container goes
    through it whole, also when it is larger than the pipe holds and the
    reader is slow to start; a reader that leaves after part of it fails
    that file (EPIPE) and the tree goes on."""
    work = os.path.join(d, "fifo")
    os.makedirs(os.path.join(work, "in"))
    os.makedirs(os.path.join(work, "out"))
    noise_png(os.path.join(work, "in", "a.png"), 512, 2)
    noise_png(os.path.join(work, "in", "b.png"), 32, 3)
    os.mkfifo(os.path.join(work, "out", "a.zvx"))
    args = ["-i", "in", "-o", "out", "-qp0", "1"]
    run = run_bounded(args, cwd=work)
    if run is None:
        failures.append("FIFO in a tree: the run hung")
    elif run[0] != 1 or run[2] != "cannot write out/a.zvx: No such device or address\n" or "b.png\n" not in run[1]:
        failures.append("FIFO in a tree: exit %d, stdout %r, stderr %r" % run)
    elif names(os.path.join(work, "out")) != ["a.zvx", "b.zvx"]:
        failures.append("FIFO in a tree: outputs %s" % names(os.path.join(work, "out")))

    os.remove(os.path.join(work, "out", "b.zvx"))
    run, data = fifo_with_reader(work, ["head", "-c", "100000", "out/a.zvx"], args)
    what = "FIFO in a tree, a reader that takes 100000 bytes and leaves"
    if run is None:
        failures.append("%s: the run hung" % what)
    elif run[0] != 1 or run[2] != "cannot write out/a.zvx: Broken pipe\n" or "b.png\n" not in run[1]:
        failures.append("%s: exit %d, stdout %r, stderr %r" % ((what,) + run))
    elif names(os.path.join(work, "out")) != ["a.zvx", "b.zvx"] or len(data) != 100000:
        failures.append("%s: outputs %s, %d bytes read" % (what, names(os.path.join(work, "out")), len(data)))

    run_bounded(["-i", "in/a.png", "-o", "ref.zvx", "-qp0", "1"], cwd=work)
    whole = read(os.path.join(work, "ref.zvx"))
    if len(whole) < 4 * 65536:
        failures.append("FIFO with a reader: the container (%d bytes) fits in a pipe" % len(whole))
    os.symlink("out/a.zvx", os.path.join(work, "link.zvx"))
    # The reader opens the FIFO, then waits before reading: a write left
    # non-blocking would fail once the pipe is full.
    slow = ["sh", "-c", 'exec 3<"$0"; sleep 0.5; exec cat <&3', "out/a.zvx"]
    for target in ("out/a.zvx", "link.zvx"):
        got, data = fifo_with_reader(work, slow, ["-i", "in/a.png", "-o", target, "-qp0", "1"])
        if got is None or got[0] != 0 or got[2] or data != whole:
            failures.append("FIFO %s with a slow reader: %r, %d bytes read" % (target, got, len(data)))


def check_closed_stdout(d, failures):
    """Standard output a pipe whose reader has gone (a run piped into head):
    the lines printed there are lost, the tree is converted whole and the
    exit status is that of the conversions."""
    work = os.path.join(d, "closed_stdout")
    os.makedirs(os.path.join(work, "in"))
    for i in range(3):
        noise_png(os.path.join(work, "in", "%d.png" % i), 32, 10 + i)
    r, w = os.pipe()
    os.close(r)
    try:
        got = run_bounded(["-i", "in", "-o", "out"], cwd=work, stdout=w)
    finally:
        os.close(w)
    outs = names(os.path.join(work, "out")) if os.path.isdir(os.path.join(work, "out")) else []
    if got is None or got[0] != 0 or got[2] or outs != ["0.zvx", "1.zvx", "2.zvx"]:
        failures.append("closed standard output: %r, outputs %s" % (got, outs))


def check_deleted_output(d, failures):
    """-o /dev/stdout (or /dev/fd/N) where that descriptor is a file whose
    name was removed: the container goes into that file, and no file named
    after the removed one ("so (deleted)") appears."""
    work = os.path.join(d, "deleted")
    os.mkdir(work)
    noise_png(os.path.join(work, "a.png"), 32, 2)
    run_bounded(["-i", "a.png", "-o", "ref.zvx"], cwd=work)
    whole = read(os.path.join(work, "ref.zvx"))
    os.remove(os.path.join(work, "ref.zvx"))
    for stdout in (True, False):
        with open(os.path.join(work, "so"), "w+b") as f:
            os.remove(os.path.join(work, "so"))
            out = "/dev/stdout" if stdout else "/dev/fd/%d" % f.fileno()
            kwargs = dict(stdout=f) if stdout else dict(pass_fds=(f.fileno(),))
            got = run_bounded(["-i", "a.png", "-o", out], cwd=work, **kwargs)
            f.seek(0)
            data = f.read()
        what = "-o %s, a removed file" % out
        # Standard output's lines go to standard error when the container
        # goes to standard output's file.
        said = TOTAL_TIME if stdout else re.compile("")
        if got is None or got[0] != 0 or not said.fullmatch(got[2]):
            failures.append("%s: %r" % (what, got))
        if names(work) != ["a.png"]:
            failures.append("%s: files now %s" % (what, names(work)))
        if data != whole:
            failures.append("%s: the file holds %d bytes, not the container" % (what, len(data)))


TOTAL_TIME = re.compile(r"total time = \d+ ms\n")


def check_stdout_output(d, failures):
    """-o /dev/stdout into a pipe (`| cat > p.zvx`), a FIFO's reader and a
    file (`> p.zvx`): the stream holds the container alone, byte for byte,
    and the lines the program prints on standard output go to standard
    error for that run."""
    work = os.path.join(d, "stdout")
    os.mkdir(work)
    noise_png(os.path.join(work, "a.png"), 64, 4)
    run_bounded(["-i", "a.png", "-o", "ref.zvx"], cwd=work)
    whole = read(os.path.join(work, "ref.zvx"))
    args = ["-i", "a.png", "-o", "/dev/stdout"]

    def pipe():
        p = subprocess.run([s.zolvexenc()] + args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60)
        return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")

    def named_file():
        with open(os.path.join(work, "p.zvx"), "wb") as f:
            f.write(OLD)
            f.seek(0)
            got = run_bounded(args, cwd=work, stdout=f)
        return got[0], read(os.path.join(work, "p.zvx")), got[2]

    def fifo():
        os.mkfifo(os.path.join(work, "p.fifo"))
        with tempfile.TemporaryFile() as taken:
            reader = subprocess.Popen(["cat", "p.fifo"], cwd=work, stdout=taken)
            with open(os.path.join(work, "p.fifo"), "wb") as f:
                got = run_bounded(args, cwd=work, stdout=f)
            reader.wait(timeout=60)
            taken.seek(0)
            return got[0], taken.read(), got[2]

    for what, run in (("a pipe", pipe), ("a file", named_file), ("a FIFO", fifo)):
        rc, data, err = run()
        if rc != 0 or data != whole or not TOTAL_TIME.fullmatch(err):
            failures.append("-o /dev/stdout into %s: exit %d, %d bytes (the container has %d), stderr %r" %
                            (what, rc, len(data), len(whole), err))


def main():
    d = s.scratch_dir()
    failures = []
    check_failed_write(d, failures)
    check_sigxfsz_left_to_the_program(d, failures)
    check_dangling_link(d, failures)
    check_fifo_output(d, failures)
    check_closed_stdout(d, failures)
    check_deleted_output(d, failures)
    check_stdout_output(d, failures)
    check_kill(d, failures)
    return s.finish(d, failures)


if __name__ == "__main__":
    sys.exit(main())
