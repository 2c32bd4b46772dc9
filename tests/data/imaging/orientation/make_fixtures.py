#!/usr/bin/env python3
"""Writes the EXIF orientation fixtures of this folder (needs ImageMagick's convert).

upright.ppm is the picture as it should be seen: 3 x 2 blocks of 8 x 8 pixels in six
colours. Each tag-N.jpg stores it the way a camera would for orientation N (so that turning
it by its tag gives the upright picture back), with an EXIF block holding the tag. Odd tags
use Intel byte order, even tags Motorola, so both readings are covered.
"""
import struct
import subprocess
from pathlib import Path

HERE = Path(__file__).resolve().parent
COLOURS = [(255, 0, 0), (0, 160, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (0, 0, 0)]
# What turns the upright picture into the stored one: the inverse of the tag's correction.
STORED = {1: [], 2: ["-flop"], 3: ["-rotate", "180"], 4: ["-flip"], 5: ["-transpose"],
          6: ["-rotate", "270"], 7: ["-transverse"], 8: ["-rotate", "90"]}


def upright_ppm():
    rows = bytearray()
    for y in range(16):
        for x in range(24):
            rows += bytes(COLOURS[(y // 8) * 3 + x // 8])
    return b"P6 24 16 255\n" + bytes(rows)


def tiff_block(entries, little):
    """A TIFF header and IFD0 holding (tag, type, count, value) entries, inline values only."""
    e = "<" if little else ">"
    out = (b"II" if little else b"MM") + struct.pack(e + "HI", 42, 8)
    out += struct.pack(e + "H", len(entries))
    for tag, kind, count, value in entries:
        field = struct.pack(e + "H", value) + b"\0\0" if kind == 3 else struct.pack(e + "I", value)
        out += struct.pack(e + "HHI", tag, kind, count) + field
    return out + struct.pack(e + "I", 0)


def with_app1(jpeg, payload):
    segment = b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload
    return jpeg[:2] + segment + jpeg[2:]


def encode(args):
    return subprocess.run(["convert", "ppm:-", *args, "-strip", "-quality", "95",
                           "-sampling-factor", "1x1", "jpeg:-"],
                          input=upright_ppm(), capture_output=True, check=True).stdout


def main():
    (HERE / "upright.ppm").write_bytes(upright_ppm())
    for tag, args in STORED.items():
        exif = b"Exif\0\0" + tiff_block([(0x0112, 3, 1, tag)], little=tag % 2 == 1)
        (HERE / f"tag-{tag}.jpg").write_bytes(with_app1(encode(args), exif))
    plain = encode([])
    (HERE / "no-exif.jpg").write_bytes(plain)
    (HERE / "tag-9-out-of-range.jpg").write_bytes(
        with_app1(plain, b"Exif\0\0" + tiff_block([(0x0112, 3, 1, 9)], little=True)))
    # XResolution only (a RATIONAL whose value lies outside the block).
    (HERE / "exif-without-orientation.jpg").write_bytes(
        with_app1(plain, b"Exif\0\0" + tiff_block([(0x011A, 5, 1, 4000)], little=False)))
    # IFD0 said to lie far past the end of the block.
    broken = b"Exif\0\0II" + struct.pack("<HI", 42, 0x7FFFFFF0)
    (HERE / "exif-ifd-past-the-end.jpg").write_bytes(with_app1(plain, broken))


if __name__ == "__main__":
    main()
