#!/usr/bin/python3
# Writes serverorvane.ico, the program's icon: a blue disc with a white ring (the Qt window
# draws the same one), at 16 to 64 pixels (scaled displays), 32-bit with alpha.
#   make_icon.py OUTPUT.ico
import struct
import sys

BLUE = (0x1F, 0x4E, 0x8C)
SAMPLES = 4  # per axis, for smooth edges


def pixel(size, x, y):
    """Colour and coverage of one pixel, the drawing scaled from a 32-pixel design."""
    unit = size / 32.0
    disc = ring = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = (x + (sx + 0.5) / SAMPLES) / unit - 16
            py = (y + (sy + 0.5) / SAMPLES) / unit - 16
            r = (px * px + py * py) ** 0.5
            if r <= 15:
                disc += 1
                if 5 <= r <= 9:
                    ring += 1
    n = SAMPLES * SAMPLES
    if disc == 0:
        return (0, 0, 0, 0)
    w = ring / disc
    rgb = [round(BLUE[i] * (1 - w) + 255 * w) for i in range(3)]
    return (rgb[0], rgb[1], rgb[2], round(255 * disc / n))


def bitmap(size):
    """The image as an icon stores it: a BITMAPINFOHEADER of double height, BGRA rows bottom
    up, then the 1-bit mask (all zero: the alpha channel decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b, a = pixel(size, x, y)
            rows += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(rows) + bytes(mask_row * size)


def main(out):
    sizes = [16, 20, 24, 32, 40, 48, 64]
    images = [bitmap(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
