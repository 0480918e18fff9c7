#!/usr/bin/env python3
"""Makes resources/kelvane.ico, the Windows icon IDI_MAIN, from resources/kelvane.svg: 16, 32 and
48 pixels as 32-bit images with alpha (and the AND mask that older drawing code reads), and 256
pixels as PNG, as Windows keeps large icons. The sizes are drawn by rsvg-convert (Debian's
librsvg2-bin); the rest is the standard library.

Usage: make-icon.py [SVG] [ICO]"""
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

SIZES = (16, 32, 48, 256)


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


def dib_image(width, height, rows):
    # Bottom-up BGRA rows, then the AND mask: 1 bit per pixel, rows padded to 4 bytes, set where
    # the pixel is mostly transparent.
    colour = bytearray()
    mask = bytearray()
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            colour += bytes((b, g, r, a))
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0,
                       len(colour) + len(mask), 0, 0, 0, 0)
    return info + colour + mask


def make_ico(images):
    """images: (size, bytes of the image) in order; 256 is written as 0 in the directory."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        data += image
        offset += len(image)
    return directory + entries + data


def render(svg, size, folder):
    png = Path(folder) / f"{size}.png"
    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", str(png), str(svg)],
                   check=True)
    return png


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else "resources/kelvane.svg"
    target = sys.argv[2] if len(sys.argv) > 2 else "resources/kelvane.ico"
    if shutil.which("rsvg-convert") is None:
        raise SystemExit("rsvg-convert is missing: apt-get install librsvg2-bin")
    images = []
    with tempfile.TemporaryDirectory() as folder:
        for size in SIZES:
            png = render(source, size, folder)
            width, height, rows = read_png_rgba(png)
            if (width, height) != (size, size):
                raise SystemExit(f"{png}: {width} x {height}, not {size} x {size}")
            images.append((size, png.read_bytes() if size >= 256 else dib_image(width, height, rows)))
    Path(target).write_bytes(make_ico(images))


if __name__ == "__main__":
    main()
