#!/usr/bin/env python3
"""Makes resources/kelvane.ico, the Windows icon IDI_MAIN, from resources/kelvane.png: one 32 x 32
image with 24 bits per pixel, its transparent parts in the AND mask. Standard library only.

Usage: make-icon.py [PNG] [ICO]"""
import struct
import sys
import zlib
from pathlib import Path


def read_png_rgba(path):
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise SystemExit(f"{path}: only 8-bit RGBA, not interlaced, is read here")
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def make_ico(width, height, rows):
    # Bottom-up rows; colour rows padded to 4 bytes, mask rows of 1 bit per pixel likewise.
    colour = bytearray()
    mask = bytearray()
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):
        line = bytearray()
        bits = bytearray(mask_stride)
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            # Half-transparent edges are blended onto white, the usual window background.
            line += bytes((
                (b * a + 255 * (255 - a)) // 255,
                (g * a + 255 * (255 - a)) // 255,
                (r * a + 255 * (255 - a)) // 255,
            ))
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        line += bytes((-len(line)) % 4)
        colour += line
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 24, 0,
                       len(colour) + len(mask), 0, 0, 0, 0)
    image = info + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 24, len(image), 6 + 16)
    return directory + entry + image


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else "resources/kelvane.png"
    target = sys.argv[2] if len(sys.argv) > 2 else "resources/kelvane.ico"
    width, height, rows = read_png_rgba(source)
    if (width, height) != (32, 32):
        raise SystemExit(f"{source}: the icon is 32 x 32, not {width} x {height}")
    Path(target).write_bytes(make_ico(width, height, rows))


if __name__ == "__main__":
    main()
