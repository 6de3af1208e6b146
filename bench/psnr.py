#!/usr/bin/python3
"""PSNR in dB of IMAGE against SOURCE over red, green and blue, read a band
of rows at a time.

    psnr.py SOURCE IMAGE
"""
import math
import sys

from PIL import Image, ImageChops, ImageStat

Image.MAX_IMAGE_PIXELS = None


def main():
    source = Image.open(sys.argv[1]).convert("RGB")
    image = Image.open(sys.argv[2]).convert("RGB")
    if source.size != image.size:
        sys.exit(f"sizes differ: {source.size} and {image.size}")
    width, height = source.size
    squares = 0.0
    for top in range(0, height, 1000):
        box = (0, top, width, min(height, top + 1000))
        difference = ImageChops.difference(source.crop(box), image.crop(box))
        squares += sum(ImageStat.Stat(difference).sum2)
    mean = squares / (3.0 * width * height)
    print("inf" if mean == 0 else f"{10 * math.log10(255 * 255 / mean):.2f}")


if __name__ == "__main__":
    main()
