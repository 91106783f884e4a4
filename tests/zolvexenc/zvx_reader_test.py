#!/usr/bin/env python3
"""The test-side container reader on hand-made containers: fields and
payloads of well-formed files, a refusal for every kind of damage, and its
command line."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.environ.get("SOURCE_DIR", os.path.join(HERE, "..", "..")), "tests", "tools")
sys.path.insert(0, TOOLS)
import zvx_reader  # noqa: E402

SLICE = b"\x00\x00\x00\x01\x26\x01\xaf"  # a start code and a few bytes


def header(flags, width, height):
    return (b"ZOLVEX\x15\x00" + flags.to_bytes(3, "little") + b"\xa5\x80\x46" +
            width.to_bytes(3, "little") + height.to_bytes(3, "little") + b"\x01")


def block(payload, delay=None):
    if delay is None:
        return b"\xe0\xff\x07" + struct.pack("<I", len(payload)) + payload
    return b"\xe0\xff\x09" + struct.pack("<IH", len(payload), delay) + payload


def still(layers=1, alpha=False, user=b""):
    flags = 0x10 | layers | (0x20 if alpha else 0)
    data = header(flags, 3, 5)
    if user:
        data += struct.pack("<HH", 0x1000, len(user)) + user
    for i in range(layers):
        data += block(SLICE + bytes([i]))
    if alpha:
        data += block(SLICE + b"\xaa" + SLICE + b"\xbb")
    return data + b"\x00\x00"


def animation(frames=2, alpha=True, palette=((1, 2, 3), (4, 5, 6))):
    data = header(0x51 | (0x20 if alpha else 0), 64, 48)
    data += struct.pack("<HH", frames, len(palette)) + b"".join(bytes(p) for p in palette)
    for f in range(frames):
        data += block(SLICE + bytes([f]), delay=10 + f)
        if alpha:
            data += block(SLICE + bytes([0x80 + f]), delay=10 + f)
    return data + b"\x00\x00"


class WellFormed(unittest.TestCase):
    def test_still_picture_fields_and_payloads(self):
        c = zvx_reader.parse(still(layers=3, user=b"Exif\x00\x00abc"))
        self.assertEqual((c.width, c.height, c.coded_width, c.coded_height), (3, 5, 4, 6))
        self.assertEqual((c.layers, c.alpha, c.animation), (3, False, False))
        self.assertEqual(c.user_data, [(0x1000, b"Exif\x00\x00abc")])
        self.assertEqual(len(c.blocks), 3)
        self.assertEqual(c.hevc_stream(), SLICE + b"\x00" + SLICE + b"\x01" + SLICE + b"\x02")
        self.assertEqual(c.picture_roles(), ["colour"] * 3)
        self.assertEqual(c.size, len(still(layers=3, user=b"Exif\x00\x00abc")))

    def test_still_picture_with_alpha(self):
        c = zvx_reader.parse(still(alpha=True))
        self.assertEqual(c.flags, 0x31)
        self.assertEqual(len(c.blocks), 2)
        self.assertEqual(c.picture_roles(), ["colour", "alpha"])

    def test_animation_palette_delays_roles(self):
        c = zvx_reader.parse(animation(frames=3))
        self.assertEqual(c.frame_count, 3)
        self.assertEqual(c.palette, [(1, 2, 3), (4, 5, 6)])
        self.assertEqual([b.delay for b in c.blocks], [10, 10, 11, 11, 12, 12])
        self.assertEqual(c.picture_roles(), ["colour", "alpha"] * 3)
        self.assertEqual(c.hevc_stream(), b"".join(b.payload for b in c.blocks))

    def test_animation_without_palette(self):
        c = zvx_reader.parse(animation(frames=1, alpha=False, palette=()))
        self.assertEqual(c.palette, [])
        self.assertEqual(c.picture_roles(), ["colour"])


class Damaged(unittest.TestCase):
    CASES = {
        "bad magic": lambda: b"ZOLVEY" + still()[6:],
        "bad version": lambda: still()[:6] + b"\x16" + still()[7:],
        "bad fixed bytes": lambda: still()[:11] + b"\xa6" + still()[12:],
        "flag 0x10 missing": lambda: header(0x01, 3, 5) + block(SLICE) + b"\x00\x00",
        "unknown flag": lambda: header(0x91, 3, 5) + block(SLICE) + b"\x00\x00",
        "four layers": lambda: header(0x14, 3, 5) + block(SLICE) * 4 + b"\x00\x00",
        "zero width": lambda: header(0x11, 0, 5) + block(SLICE) + b"\x00\x00",
        "short header": lambda: still()[:20],
        "payload past the end": lambda: still()[:-4],
        "no end marker": lambda: still()[:-2],
        "bytes after the end marker": lambda: still() + b"\x00",
        "9-byte header in a still": lambda: header(0x11, 3, 5) + block(SLICE, delay=3) + b"\x00\x00",
        "7-byte header in an animation":
            lambda: header(0x51, 3, 5) + struct.pack("<HH", 1, 0) + block(SLICE) + b"\x00\x00",
        "block count below the header's": lambda: header(0x12, 3, 5) + block(SLICE) + b"\x00\x00",
        "missing alpha block": lambda: header(0x31, 3, 5) + block(SLICE) + b"\x00\x00",
        "user data after a picture":
            lambda: header(0x11, 3, 5) + block(SLICE) + b"\x00\x10\x01\x00x" + b"\x00\x00",
        "user data past the end": lambda: header(0x11, 3, 5) + b"\x00\x10\xff\x00xx",
        "payload without start code":
            lambda: header(0x11, 3, 5) + block(b"\x12\x34\x56\x78") + b"\x00\x00",
        "truncated palette": lambda: header(0x51, 3, 5) + struct.pack("<HH", 1, 4) + b"\x01\x02",
        "animation of no frames":
            lambda: header(0x51, 3, 5) + struct.pack("<HH", 0, 0) + b"\x00\x00",
    }

    def test_every_damage_is_refused(self):
        for name, make in self.CASES.items():
            with self.subTest(name):
                with self.assertRaises(zvx_reader.ZvxError):
                    zvx_reader.parse(make())


class CommandLine(unittest.TestCase):
    def run_reader(self, *args):
        return subprocess.run([sys.executable, os.path.join(TOOLS, "zvx_reader.py"), *args],
                              capture_output=True)

    def test_extract_info_roles(self):
        with tempfile.TemporaryDirectory() as d:
            src, out = os.path.join(d, "a.zvx"), os.path.join(d, "a.hevc")
            with open(src, "wb") as f:
                f.write(animation(frames=2))
            r = self.run_reader("extract", src, out)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), zvx_reader.parse(animation(frames=2)).hevc_stream())
            r = self.run_reader("info", src)
            self.assertEqual(r.returncode, 0)
            info = json.loads(r.stdout)
            self.assertEqual((info["frame_count"], len(info["blocks"])), (2, 4))
            r = self.run_reader("roles", src)
            self.assertEqual(r.stdout.decode().split(), ["colour", "alpha", "colour", "alpha"])

    def test_damaged_file_and_usage(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "bad.zvx")
            with open(src, "wb") as f:
                f.write(still()[:-2])
            r = self.run_reader("extract", src, os.path.join(d, "x.hevc"))
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"end marker", r.stderr)
            self.assertFalse(os.path.exists(os.path.join(d, "x.hevc")))
            self.assertEqual(self.run_reader("info", os.path.join(d, "missing.zvx")).returncode, 1)
        self.assertEqual(self.run_reader("extract", "only-one-arg").returncode, 2)
        self.assertEqual(self.run_reader("frobnicate", "x").returncode, 2)


if __name__ == "__main__":
    unittest.main()
