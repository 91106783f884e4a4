"""Helpers of the command-line, tree and malformed-input script tests:
running zolvexenc, making fixtures with the standard image tools, and
decoding outputs with ffmpeg and libde265 through the container reader."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import zvx_reader  # noqa: E402


def zolvexenc():
    path = os.environ.get("ZOLVEXENC", "")
    if not path or not os.path.exists(path):
        sys.exit("ZOLVEXENC does not name the zolvexenc program")
    return path


def run_tool(args, cwd=None, timeout=300, stdout=subprocess.PIPE, **kwargs):
    """(exit status, stdout, stderr) of zolvexenc with args; stdout is ""
    when it goes elsewhere.  Other keyword arguments go to subprocess.run."""
    p = subprocess.run([zolvexenc()] + list(args), cwd=cwd, stdout=stdout,
                       stderr=subprocess.PIPE, timeout=timeout, **kwargs)
    out = p.stdout.decode("utf-8", "replace") if p.stdout is not None else ""
    return p.returncode, out, p.stderr.decode("utf-8", "replace")


def run_tool_peak(args, cwd=None, preexec_fn=None):
    """(exit status, stdout, stderr, peak resident memory in KB) of
    zolvexenc with args; a negative status is the signal that ended it.
    The peak is the child's own, from the rusage its wait returns."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen([zolvexenc()] + list(args), cwd=cwd, stdout=out, stderr=err, preexec_fn=preexec_fn)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return (p.returncode, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace"),
                usage.ru_maxrss)


def sh(cmd, cwd=None):
    subprocess.run(cmd, shell=True, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def scratch_dir():
    return tempfile.mkdtemp(prefix="zolvex-inputs-")


def sanitizer_report(text):
    return "AddressSanitizer" in text or "LeakSanitizer" in text or "runtime error:" in text


def decode_with_both(zvx_path, work):
    """Decodes the HEVC payloads of a container with ffmpeg and libde265;
    returns (container, yuv bytes) when both decoders agree, raises
    AssertionError otherwise."""
    with open(zvx_path, "rb") as f:
        container = zvx_reader.parse(f.read())
    stream = os.path.join(work, "s.hevc")
    with open(stream, "wb") as f:
        f.write(container.hevc_stream())
    ff = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-err_detect", "explode", "-i", stream, "-f", "rawvideo",
                         "-pix_fmt", "yuv420p", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert ff.returncode == 0 and not ff.stderr, "ffmpeg: %s" % ff.stderr.decode()
    de_out = os.path.join(work, "de.yuv")
    de = subprocess.run(["libde265-dec265", "-q", "-o", de_out, stream], stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE)
    assert de.returncode == 0, "dec265 failed"
    with open(de_out, "rb") as f:
        de_yuv = f.read()
    assert ff.stdout == de_yuv, "ffmpeg and libde265 disagree on %s" % zvx_path
    w, h = container.coded_width, container.coded_height
    pictures = len(ff.stdout) // (w * h * 3 // 2) if w and h else 0
    assert pictures >= 1 and pictures * (w * h * 3 // 2) == len(ff.stdout), "no whole pictures decoded"
    return container, ff.stdout


TIME_LINE = re.compile(r"total time = \d+ ms\n")


def normalise(text, scratch):
    """Replaces the run-dependent parts of program output."""
    return TIME_LINE.sub("total time = T ms\n", text.replace(scratch, "{D}"))


def finish(scratch, failures):
    """Removes the scratch directory, prints the failures and returns the
    exit status of a test script."""
    shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


def gif_lzw(pixels):
    """GIF image data at code size 8, one 9-bit code per pixel, clearing often
    enough that the code width never grows."""
    out, acc, nbits = bytearray(), 0, 0

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += 9
        while nbits >= 8:
            out.append(acc & 255)
            acc >>= 8
            nbits -= 8

    emit(256)
    for i, p in enumerate(pixels):
        if i and i % 200 == 0:
            emit(256)
        emit(p)
    emit(257)
    if nbits:
        out.append(acc & 255)
    blocks = bytearray([8])
    for at in range(0, len(out), 255):
        chunk = out[at:at + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\x00")
