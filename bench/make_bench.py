#!/usr/bin/python3
"""`tilechart make` of a 20 000 x 10 000 image of real imagery (made by
bench/make_source.py): wall time and peak memory of three runs, each a
process of its own (the median reported), and the PSNR of the chart,
rendered back, against the source (bench/psnr.py). Prints the table of
docs/benchmarks.md.

    make_bench.py CLI SCRATCH
"""
import os
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 20000, 10000


def timed(command):
    """Seconds and peak resident kilobytes of one child process."""
    start = time.monotonic()
    # A fresh child per run: ru_maxrss of the children is the largest of
    # any of them, so each run is measured through its own wrapper.
    wrapper = [sys.executable, "-c",
               "import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True, "
               "stdout=subprocess.DEVNULL); "
               "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"] + command
    peak = int(subprocess.run(wrapper, check=True, capture_output=True, text=True).stdout)
    return time.monotonic() - start, peak


def main():
    cli, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    source = os.path.join(scratch, f"source-{WIDTH}x{HEIGHT}.jpg")
    if not os.path.exists(source):
        subprocess.run([sys.executable, os.path.join(HERE, "make_source.py"), source,
                        str(WIDTH), str(HEIGHT)], check=True, stdout=subprocess.DEVNULL)
    chart = os.path.join(scratch, "source.chart")
    runs = [timed([cli, "make", source, "-o", chart, "--bounds", "60,40,-20,20"])
            for _ in range(3)]
    back = os.path.join(scratch, "back.png")
    subprocess.run([cli, "render", chart, "-o", back], check=True, stdout=subprocess.DEVNULL)
    psnr = subprocess.run([sys.executable, os.path.join(HERE, "psnr.py"), source, back],
                          check=True, capture_output=True, text=True).stdout.strip()
    os.remove(back)
    seconds = statistics.median(r[0] for r in runs)
    megabytes = statistics.median(r[1] for r in runs) / 1024
    print(f"\n### make of a {WIDTH:,} × {HEIGHT:,} image (median of 3 runs)\n".replace(",", " "))
    print("| source | time (s) | peak memory (MB) | chart (MB) | PSNR (dB) |")
    print("|---|---:|---:|---:|---:|")
    print(f"| JPEG of real imagery | {seconds:.1f} | {megabytes:.0f} | "
          f"{os.path.getsize(chart) / 1e6:.1f} | {psnr} |")
    print("\nGoals: under 10 s and 300 MB; a PSNR at least that of the whole-image make "
          "before streaming (36.3 dB on this source).\n")


if __name__ == "__main__":
    main()
