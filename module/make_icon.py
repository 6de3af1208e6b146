#!/usr/bin/env python3
"""Draws the module's icon: a 32 x 32, 16-colour .ico of a chart cut into
tiles (sea, a coast, a tile grid). Written at build time so no binary is kept
in the repository."""
import struct
import sys

SIZE = 32
# The 16 colours of the icon, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BORDER, LAND, SEA, GRID, SHALLOW = 0, 11, 12, 15, 14


def pixel(x, y):
    if x in (0, SIZE - 1) or y in (0, SIZE - 1):
        return BORDER
    if x % 10 == 0 or y % 10 == 0:
        return GRID
    coast = 22 - (x * x) // 60  # a curved coastline from the top left
    if y < coast - 2:
        return LAND
    if y < coast:
        return SHALLOW
    return SEA


def icon_bytes():
    # Rows bottom-up, two pixels a byte, high nibble first.
    xor = bytearray()
    for y in reversed(range(SIZE)):
        for x in range(0, SIZE, 2):
            xor.append((pixel(x, y) << 4) | pixel(x + 1, y))
    and_mask = bytes(SIZE * 4)  # every pixel opaque
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         len(xor) + len(and_mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + and_mask
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return icondir + entry + image


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes())
