#!/usr/bin/python3
"""Writes the source image of the make benchmark: real imagery (Debian's
marble-qt-data maps, side by side) scaled up to WIDTH x HEIGHT, as a JPEG
of quality 90. Falls back to a synthetic picture when the maps are missing.

    make_source.py OUT.jpg [WIDTH HEIGHT]
"""
import os
import sys

from PIL import Image, ImageDraw

Image.MAX_IMAGE_PIXELS = None
MAPS = "/usr/share/marble/data/maps/earth"
SOURCES = ("schagen1689/schagen1689.jpg", "bluemarble/bluemarble.jpg")


def source(width, height):
    found = [os.path.join(MAPS, s) for s in SOURCES if os.path.exists(os.path.join(MAPS, s))]
    if not found:
        picture = Image.new("RGB", (2000, 1000), (240, 230, 200))
        draw = ImageDraw.Draw(picture)
        for i in range(0, 2000, 37):
            draw.line((i, 0, 2000 - i, 1000), fill=(i % 256, 80, 160), width=3)
        return picture.resize((width, height), Image.BICUBIC), "synthetic lines"
    # Each map fills its share of the width.
    picture = Image.new("RGB", (width, height))
    share = width // len(found)
    for i, path in enumerate(found):
        part = Image.open(path).convert("RGB").resize((share if i < len(found) - 1
                                                       else width - share * i, height),
                                                      Image.BICUBIC)
        picture.paste(part, (share * i, 0))
    return picture, " + ".join(os.path.basename(p) for p in found)


def main():
    out = sys.argv[1]
    width = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    height = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    picture, what = source(width, height)
    picture.save(out, quality=90)
    print(f"{out}: {width} x {height}, {what}")


if __name__ == "__main__":
    main()
