#!/usr/bin/env python3
"""Draws the application icon at every size the bundle lists and writes the PNG, ICNS and ICO
files, plus 32x32.rgba (the raw pixels that the program builds in as its default window icon).
Run from anywhere: python3 icons/generate.py"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def pixel(x, y, size):
    # A rounded indigo square with a white "T" bar, drawn on a unit grid so every size matches.
    u, v = (x + 0.5) / size, (y + 0.5) / size
    r = 0.22
    cx, cy = min(max(u, r), 1 - r), min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    if (0.24 <= u <= 0.76 and 0.24 <= v <= 0.36) or (0.44 <= u <= 0.56 and 0.24 <= v <= 0.78):
        return (255, 255, 255, 255)
    t = v
    return (int(54 + 40 * t), int(48 + 20 * t), int(180 - 40 * t), 255)


def rgba(size):
    return bytes(c for y in range(size) for x in range(size) for c in pixel(x, y, size))


def png(size):
    raw = rgba(size)
    rows = b"".join(b"\x00" + raw[y * size * 4:(y + 1) * size * 4] for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


write("32x32.png", png(32))
write("128x128.png", png(128))
write("128x128@2x.png", png(256))
write("32x32.rgba", rgba(32))
entries = [(b"ic07", png(128)), (b"ic08", png(256))]
body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
write("icon.icns", b"icns" + struct.pack(">I", len(body) + 8) + body)
images = [png(32), png(128), png(256)]
sizes = [32, 128, 256]
offset = 6 + 16 * len(images)
directory = b""
for size, data in zip(sizes, images):
    directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
write("icon.ico", struct.pack("<HHH", 0, 1, len(images)) + directory + b"".join(images))
