#!/usr/bin/env python3
"""Test-side reader of Zolvex files: parses the container strictly and gives
back its header fields, user-data blocks and HEVC payloads in file order.

Layout read (little-endian):
  21-byte file header: "ZOLVEX", 0x15 0x00, 24-bit flags (layer count in the
  low 4 bits, 0x10 always, 0x20 alpha, 0x40 animation), A5 80 46, 24-bit
  width, 24-bit height, 0x01; for animations a 16-bit frame count, a 16-bit
  palette count P and P RGB triplets; user-data blocks (16-bit tag, 16-bit
  length, data); picture blocks (E0 FF, header length 7 or 9, 32-bit payload
  length, 16-bit delay in animations, payload); end marker 00 00.

As a module (put tests/tools on sys.path):
    import zvx_reader
    c = zvx_reader.parse(open("a.zvx", "rb").read())   # raises ZvxError
    c.width, c.height, c.coded_width, c.coded_height, c.layers, c.alpha,
    c.animation, c.frame_count, c.palette, c.user_data, c.blocks
    c.hevc_stream()        # all payloads concatenated in file order
    c.picture_roles()      # "colour"/"alpha" per coded picture, decode order

Command line:
    zvx_reader.py info FILE               print the parsed fields as JSON
    zvx_reader.py extract FILE OUT.hevc   write the HEVC payloads, in file
                                          order, as one Annex B stream
    zvx_reader.py roles FILE              print one role per coded picture
Exit status 0 on success, 1 when the file is not a well-formed container
(the reason goes to stderr), 2 for usage errors.
"""

import json
import struct
import sys

MAGIC = b"ZOLVEX"
VERSION = b"\x15\x00"
FIXED = b"\xA5\x80\x46"
FLAG_LAYERS = 0x0F
FLAG_FORMAT = 0x10
FLAG_ALPHA = 0x20
FLAG_ANIMATION = 0x40
PICTURE_MARKER = b"\xE0\xFF"


class ZvxError(ValueError):
    """The bytes are not a well-formed Zolvex file."""


class Block:
    """One picture block: its header fields and payload."""

    def __init__(self, offset, header_length, payload, delay):
        self.offset = offset                # file offset of the header
        self.header_length = header_length  # 7 or 9
        self.payload = payload              # HEVC bytes (Annex B)
        self.delay = delay                  # stored delay, animations only

    def as_dict(self):
        return {"offset": self.offset, "header_length": self.header_length,
                "payload_length": len(self.payload), "delay": self.delay}


class Container:
    def __init__(self):
        self.flags = 0
        self.layers = 0
        self.alpha = False
        self.animation = False
        self.width = 0
        self.height = 0
        self.frame_count = None
        self.palette = None       # list of (r, g, b), animations only
        self.user_data = []       # list of (tag, bytes)
        self.blocks = []
        self.size = 0             # bytes up to and including the end marker

    @property
    def coded_width(self):
        return self.width + (self.width & 1)

    @property
    def coded_height(self):
        return self.height + (self.height & 1)

    def hevc_stream(self):
        return b"".join(b.payload for b in self.blocks)

    def picture_roles(self):
        """Role of each coded picture in decode order: still pictures have
        their colour layers, then (with alpha) as many alpha pictures;
        animations alternate colour and alpha when alpha is set."""
        if self.animation:
            per_frame = ["colour", "alpha"] if self.alpha else ["colour"]
            return per_frame * self.frame_count
        roles = ["colour"] * self.layers
        if self.alpha:
            roles += ["alpha"] * self.layers
        return roles

    def as_dict(self):
        return {
            "flags": self.flags, "layers": self.layers, "alpha": self.alpha,
            "animation": self.animation, "width": self.width,
            "height": self.height, "coded_width": self.coded_width,
            "coded_height": self.coded_height,
            "frame_count": self.frame_count,
            "palette_entries": None if self.palette is None else len(self.palette),
            "user_data": [{"tag": t, "length": len(d)} for t, d in self.user_data],
            "blocks": [b.as_dict() for b in self.blocks],
            "size": self.size,
        }


def _need(data, pos, n, what):
    if pos + n > len(data):
        raise ZvxError(f"truncated {what} at offset {pos}: need {n} bytes, "
                       f"{len(data) - pos} left")


def parse(data):
    """Parses a whole file; raises ZvxError on anything malformed, including
    bytes after the end marker and block counts that do not match the
    header."""
    data = bytes(data)
    c = Container()
    _need(data, 0, 21, "file header")
    if data[0:6] != MAGIC:
        raise ZvxError("bad magic")
    if data[6:8] != VERSION:
        raise ZvxError(f"bad version bytes {data[6:8].hex()}")
    c.flags = int.from_bytes(data[8:11], "little")
    if data[11:14] != FIXED:
        raise ZvxError(f"bad fixed bytes {data[11:14].hex()}")
    c.width = int.from_bytes(data[14:17], "little")
    c.height = int.from_bytes(data[17:20], "little")
    if data[20] != 0x01:
        raise ZvxError(f"bad header trailer {data[20]:#x}")
    if c.flags & ~(FLAG_LAYERS | FLAG_FORMAT | FLAG_ALPHA | FLAG_ANIMATION):
        raise ZvxError(f"unknown flag bits {c.flags:#x}")
    if not c.flags & FLAG_FORMAT:
        raise ZvxError("flag 0x10 missing")
    c.layers = c.flags & FLAG_LAYERS
    c.alpha = bool(c.flags & FLAG_ALPHA)
    c.animation = bool(c.flags & FLAG_ANIMATION)
    if not 1 <= c.layers <= 3 or (c.animation and c.layers != 1):
        raise ZvxError(f"bad layer count {c.layers}")
    if c.width < 1 or c.height < 1:
        raise ZvxError("empty picture size")
    pos = 21
    if c.animation:
        _need(data, pos, 4, "animation block")
        c.frame_count, count = struct.unpack_from("<HH", data, pos)
        pos += 4
        _need(data, pos, 3 * count, "palette")
        c.palette = [tuple(data[pos + 3 * i:pos + 3 * i + 3]) for i in range(count)]
        pos += 3 * count
        if c.frame_count < 1:
            raise ZvxError("animation without frames")

    header_length = 9 if c.animation else 7
    while True:
        if pos + 2 > len(data):
            raise ZvxError(f"missing end marker at offset {pos}")
        if data[pos:pos + 2] == b"\x00\x00":
            pos += 2
            break
        if data[pos:pos + 2] == PICTURE_MARKER:
            _need(data, pos, header_length, "picture header")
            if data[pos + 2] != header_length:
                raise ZvxError(f"picture header length {data[pos + 2]} at {pos}, "
                               f"expected {header_length}")
            length = struct.unpack_from("<I", data, pos + 3)[0]
            delay = struct.unpack_from("<H", data, pos + 7)[0] if c.animation else None
            _need(data, pos + header_length, length, "picture payload")
            payload = data[pos + header_length:pos + header_length + length]
            c.blocks.append(Block(pos, header_length, payload, delay))
            pos += header_length + length
            continue
        if c.blocks:
            raise ZvxError(f"user-data block after a picture at offset {pos}")
        _need(data, pos, 4, "user-data header")
        tag, length = struct.unpack_from("<HH", data, pos)
        if length == 0:
            raise ZvxError(f"empty user-data block at offset {pos}")
        _need(data, pos + 4, length, "user data")
        c.user_data.append((tag, data[pos + 4:pos + 4 + length]))
        pos += 4 + length
    if pos != len(data):
        raise ZvxError(f"{len(data) - pos} bytes after the end marker")
    c.size = pos

    if c.animation:
        expected = c.frame_count * (2 if c.alpha else 1)
    else:
        expected = c.layers + (1 if c.alpha else 0)
    if len(c.blocks) != expected:
        raise ZvxError(f"{len(c.blocks)} picture blocks, header implies {expected}")
    for b in c.blocks:
        if not b.payload.startswith(b"\x00\x00\x00\x01") and not b.payload.startswith(b"\x00\x00\x01"):
            raise ZvxError(f"payload at {b.offset} does not start with a start code")
    return c


def parse_file(path):
    with open(path, "rb") as f:
        return parse(f.read())


def main(argv):
    if len(argv) < 3 or argv[1] not in ("info", "extract", "roles") or \
            (argv[1] == "extract") != (len(argv) == 4) or len(argv) > 4:
        sys.stderr.write(__doc__)
        return 2
    try:
        c = parse_file(argv[2])
    except (OSError, ZvxError) as e:
        sys.stderr.write(f"{argv[2]}: {e}\n")
        return 1
    if argv[1] == "info":
        print(json.dumps(c.as_dict(), indent=1))
    elif argv[1] == "roles":
        print("\n".join(c.picture_roles()))
    else:
        with open(argv[3], "wb") as f:
            f.write(c.hevc_stream())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
