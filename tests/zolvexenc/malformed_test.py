"""Malformed and hostile inputs: each crafted file fails cleanly (the
decoding-error message, exit status 1, no output file, no sanitizer report)
or, where viewers accept it (a frame reaching off the screen, a GIF cut
short after whole frames, 16-bit PNG samples), converts to a well-formed
container.  A PNG whose ancillary chunk declares a 2 GiB length is refused
without a large allocation: the peak memory of that run stays small.  Run
against the sanitizer build in CI."""

import os
import shutil
import struct
import sys
import zlib

import inputs_support as s

# ---- GIF ---------------------------------------------------------------


TABLE = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]


def gif_screen(w, h, table=TABLE, background=0, version=b"89a"):
    flags = 0xF1 if table else 0  # 4-entry table
    head = b"GIF" + version + struct.pack("<HHBBB", w, h, flags, background, 0)
    return head + b"".join(bytes(c) for c in table)


def gce(disposal=1, delay=5, transparent=None, length=4):
    body = bytes([(disposal << 2) | (1 if transparent is not None else 0), delay & 255, delay >> 8,
                  transparent or 0])
    return b"\x21\xf9" + bytes([length]) + (body + b"\x00" * 8)[:length] + b"\x00"


def gif_frame(left, top, w, h, pixels=None, index=1):
    pixels = pixels if pixels is not None else [index] * (w * h)
    return b"\x2c" + struct.pack("<HHHHB", left, top, w, h, 0) + s.gif_lzw(pixels)


def gif(*parts):
    return b"".join(parts) + b"\x3b"


# ---- PNG ---------------------------------------------------------------


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


# Ancillary chunks whose libpng handlers allocate the length they declare.
DECLARED_2GIB = (b"tEXt", b"zTXt", b"iTXt", b"sPLT", b"pCAL", b"sCAL")
# Peak resident memory allowed for those (the sanitizer build's own
# footprint included); libpng used to allocate and zero 2 GiB.
DECLARED_2GIB_MAX_RSS_KB = 256 * 1024


def declared_2gib(kind):
    """A 16x16 PNG (about 1.9 KB) whose `kind` chunk before the image data
    declares 2^31 - 1 bytes and holds 1800."""
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0)) +
            struct.pack(">I", 0x7FFFFFFF) + kind + b"k\x00" + b"x" * 1800)


def png(w, h, depth=8, colour=2, rows=None, extra=b""):
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour, 3)
    if rows is None:
        stride = (w * channels * depth + 7) // 8
        rows = b"".join(b"\x00" + bytes((x * 7 + y) & 255 for x in range(stride)) for y in range(min(h, 64)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0)) + extra +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# ---- JPEG --------------------------------------------------------------


def base_jpeg(d):
    s.sh("convert -size 48x32 gradient:red-blue base.ppm && cjpeg -quality 85 -outfile base.jpg base.ppm", cwd=d)
    with open(os.path.join(d, "base.jpg"), "rb") as f:
        return f.read()


def jpeg_with_size(jpg, w, h):
    at = jpg.index(b"\xff\xc0") + 5
    return jpg[:at] + struct.pack(">HH", h, w) + jpg[at + 4:]


def jpeg_with_segment_length(jpg, marker, length):
    at = jpg.index(marker) + 2
    return jpg[:at] + struct.pack(">H", length) + jpg[at + 2:]


def corpus(d):
    jpg = base_jpeg(d)
    ok_rows = b"".join(b"\x00" + bytes(range(24)) for _ in range(8))
    good_png = png(8, 8, rows=ok_rows)
    idat = good_png.index(b"IDAT")
    bad_crc = bytearray(good_png)
    bad_crc[29] ^= 0xFF
    two_frames = gif(gif_screen(16, 16), gce(), gif_frame(0, 0, 16, 16, index=1), gce(),
                     gif_frame(0, 0, 16, 16, index=2))
    comment = b"\x21\xfe\x10" + b"c" * 16 + b"\x00"  # keeps the file above the size floor
    many = gif_screen(1, 1) + b"".join(gif_frame(0, 0, 1, 1) for _ in range(4097)) + b"\x3b"
    sof = jpg.index(b"\xff\xc0")
    stripes = [(x // 4) % 4 for x in range(16)] * 16
    cases = [
        # (file name, bytes, expected: a decoding-error message, or "ok:<frames or 0>")
        ("gif_index_beyond_table.gif", gif(gif_screen(2, 2), gif_frame(0, 0, 2, 2, [0, 1, 2, 200])), "gif"),
        ("gif_background_beyond_table.gif",
         gif(gif_screen(16, 16, background=99), gce(2), gif_frame(0, 0, 16, 16), gce(1), gif_frame(0, 0, 4, 4)),
         "gif"),
        ("gif_no_colour_table.gif", gif(gif_screen(16, 16, table=[]), gif_frame(0, 0, 16, 16)), "gif"),
        ("gif_empty_control.gif", gif(gif_screen(16, 16), b"\x21\xf9\x00", gif_frame(0, 0, 16, 16)), "gif"),
        ("gif_short_control.gif", gif(gif_screen(16, 16), gce(length=2), gif_frame(0, 0, 16, 16)), "gif"),
        ("gif_screen_too_wide.gif", gif(gif_screen(20000, 16), gif_frame(0, 0, 16, 16)), "gif"),
        ("gif_screen_area.gif", gif(gif_screen(16000, 16000), gif_frame(0, 0, 16, 16)), "gif"),
        ("gif_too_many_frames.gif", many, "gif"),
        ("gif_no_frames.gif", gif(gif_screen(16, 16), comment), "gif"),
        ("gif_header_only.gif", gif_screen(16, 16)[:11] + b"\x00" * 20, "gif"),
        ("gif_frame_off_right_bottom.gif",
         gif(gif_screen(16, 16), gce(), gif_frame(0, 0, 16, 16), gce(), gif_frame(10, 12, 30, 9, index=3)), "ok:2"),
        ("gif_frame_wholly_outside.gif",
         gif(gif_screen(16, 16), gce(), gif_frame(0, 0, 16, 16), gce(), gif_frame(300, 400, 65535, 2, index=2)),
         "ok:2"),
        ("gif_cut_in_second_frame.gif", two_frames[:-30], "ok:1"),
        # A GIF87a (no control extensions) whose frame lies partly off the
        # canvas; a GIF89a without control extensions whose second frame
        # covers part of the canvas; a transparent index that the next
        # frame's control extension leaves behind with its flag cleared, and
        # one left behind by a frame without a control extension.
        ("gif87a_frame_partly_outside.gif",
         gif(gif_screen(16, 16, version=b"87a"), gif_frame(0, 0, 16, 16, stripes), gif_frame(10, 12, 30, 9, index=3)),
         "ok:2"),
        ("gif_no_control_partial_second.gif",
         gif(gif_screen(16, 16), gif_frame(0, 0, 16, 16, stripes), gif_frame(4, 5, 6, 7, index=2)), "ok:2"),
        ("gif_stale_transparent_flag_cleared.gif",
         gif(gif_screen(16, 16), gce(1, transparent=1), gif_frame(0, 0, 16, 16, stripes),
             b"\x21\xf9\x04\x04\x05\x00\x01\x00", gif_frame(0, 0, 16, 16, index=1)), "ok:2"),
        ("gif_stale_transparent_no_control.gif",
         gif(gif_screen(16, 16), gce(1, transparent=1), gif_frame(0, 0, 16, 16, stripes),
             gif_frame(0, 0, 16, 16, index=1)), "ok:2"),
        ("png_too_wide.png", png(20000, 16), "png"),
        ("png_too_tall.png", png(16, 16385), "png"),
        ("png_area.png", png(16000, 16000), "png"),
        ("png_truncated.png", good_png[:idat + 12], "png"),
        ("png_bad_crc.png", bytes(bad_crc), "png"),
        ("png_short_data.png", png(8, 200, rows=ok_rows), "png"),
        ("png_bad_colour_type.png", png(8, 8, colour=5, rows=ok_rows), "png"),
        ("png_huge_text.png", png(16, 16, extra=chunk(b"zTXt", b"k\x00\x00" + zlib.compress(b"\x00" * (64 << 20)))),
         "ok:0"),
        ("png_large_text.png", png(16, 16, extra=chunk(b"tEXt", b"k\x00" + b"t" * (9 << 20))), "ok:0"),
        ("png_16bit.png", png(16, 16, depth=16, colour=6), "ok:0"),
        ("jpeg_too_wide.jpg", jpeg_with_size(jpg, 20000, 32), "jpeg"),
        ("jpeg_area.jpg", jpeg_with_size(jpg, 16000, 16000), "jpeg"),
        ("jpeg_truncated.jpg", jpg[:len(jpg) // 2], "jpeg"),
        ("jpeg_cut_after_headers.jpg", jpg[:sof + 40], "jpeg"),
        ("jpeg_segment_past_end.jpg", jpeg_with_segment_length(jpg, b"\xff\xdb", 0xFFF0), "jpeg"),
        ("jpeg_sof_past_end.jpg", jpg[:sof + 2] + b"\xff\xf0" + jpg[sof + 4:sof + 30], "jpeg"),
        ("jpeg_no_frame.jpg", b"\xff\xd8\xff\xfe\x00\x20" + b"c" * 30 + b"\xff\xd9", "jpeg"),
    ]
    cases += [("png_declared_2gib_%s.png" % k.decode(), declared_2gib(k), "png") for k in DECLARED_2GIB]
    return cases


def main():
    d = s.scratch_dir()
    files = os.path.join(d, "corpus")
    os.mkdir(files)
    failures = []
    cases = corpus(d)
    for name, data, expect in cases:
        with open(os.path.join(files, name), "wb") as f:
            f.write(data)
    for name, _, expect in cases:
        out = os.path.join(d, name + ".zvx")
        rc, stdout, stderr, peak_kb = s.run_tool_peak(["-i", os.path.join(files, name), "-o", out, "-level", "1"],
                                                      cwd=d)
        problem = None
        if s.sanitizer_report(stderr):
            problem = "sanitizer report\n" + stderr
        elif name.startswith("png_declared_2gib_") and peak_kb > DECLARED_2GIB_MAX_RSS_KB:
            problem = "peak memory %d KB" % peak_kb
        elif expect.startswith("ok:"):
            if rc != 0 or not os.path.exists(out):
                problem = "did not convert (%d): %s%s" % (rc, stdout, stderr)
            else:
                try:
                    c, _ = s.decode_with_both(out, d)
                    frames = int(expect[3:])
                    assert not frames or c.frame_count == frames, "frame count %r" % c.frame_count
                except AssertionError as e:
                    problem = str(e)
        elif rc != 1 or os.path.exists(out) or not stdout.startswith("decode %s error \n" % expect):
            problem = "exit %d, output %s, stdout %r" % (rc, os.path.exists(out), stdout)
        if problem:
            failures.append("%s: %s" % (name, problem))

    # An input above 1 GiB is refused from its size alone (a sparse file).
    big = os.path.join(files, "big.png")
    with open(big, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.truncate((1 << 30) + 1)
    rc, stdout, stderr = s.run_tool(["-i", big, "-o", os.path.join(d, "big.zvx"), "-level", "1"], cwd=d)
    if rc != 1 or "the file size is too large\n" not in stdout or os.path.exists(os.path.join(d, "big.zvx")):
        failures.append("big.png: %d %r %r" % (rc, stdout, stderr))
    os.remove(big)

    # The whole corpus as a tree: the walk goes on past every failure and
    # writes exactly the files that convert.
    rc, stdout, stderr = s.run_tool(["-i", files, "-o", os.path.join(d, "tree"), "-level", "1"], cwd=d)
    written = sorted(os.listdir(os.path.join(d, "tree")))
    wanted = sorted(n.rsplit(".", 1)[0] + ".zvx" for n, _, e in cases if e.startswith("ok:"))
    if rc != 1 or written != wanted or s.sanitizer_report(stderr):
        failures.append("tree: exit %d, wrote %s, wanted %s" % (rc, written, wanted))

    shutil.rmtree(d, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("%d cases, %d failed" % (len(cases) + 2, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
