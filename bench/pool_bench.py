#!/usr/bin/python3
"""Every core through the module pool, measured against the same pixels as a
tiled DEFLATE GeoTIFF. Prints the tables of docs/benchmarks.md.

1. GDAL window reads: a 16 200 x 8 100 paletted chart of real imagery and
   the same pixels as a tiled DEFLATE GeoTIFF with the chart's tile size as
   its block size; random 512 x 512 windows, each thread with its own
   gdal.Open, GDAL_CACHEMAX=16 MB, at 1, 4 and 15 threads (MPixel/s; the two
   read in turn, three rounds, medians).
2. gdal_translate of each to an uncompressed GeoTIFF with
   GDAL_NUM_THREADS=ALL_CPUS (median of 5).
3. verify and render of a 16 000 x 12 500 (200-MPixel) chart on every core
   against --threads 1 (median of 3, peak memory of render), and, when a
   second tilechart program is given, the same of that one (the reference:
   the build before the pool).

    pool_bench.py CLI PLUGINS SCRATCH [REFERENCE_CLI]
"""
import os
import random
import statistics
import subprocess
import sys
import threading
import time

from osgeo import gdal

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOW = 512
READ_SECONDS = 2.0
ROUNDS = 3
THREADS = (1, 4, 15)

gdal.UseExceptions()


def run(command, env=None):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)


def timed(command, env=None, runs=3):
    """Median wall seconds and the largest peak resident MB of `runs` runs,
    each a process of its own, timed by a wrapper around it alone (the
    wrapper's own start-up is not counted)."""
    times, peaks = [], []
    for _ in range(runs):
        wrapper = [sys.executable, "-c",
                   "import resource, subprocess, sys, time; start = time.monotonic(); "
                   "subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL); "
                   "print(time.monotonic() - start, "
                   "resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"] + command
        seconds, peak = subprocess.run(wrapper, check=True, capture_output=True, text=True,
                                       env=env).stdout.split()
        times.append(float(seconds))
        peaks.append(int(peak) / 1024)
    return statistics.median(times), max(peaks)


def make_chart(cli, scratch, name, width, height):
    chart = os.path.join(scratch, f"{name}.chart")
    if not os.path.exists(chart):
        source = os.path.join(scratch, f"{name}.jpg")
        run([sys.executable, os.path.join(HERE, "make_source.py"), source, str(width),
             str(height)])
        run([cli, "make", source, "-o", chart, "--bounds", "60,40,-20,20"])
        os.remove(source)
    return chart


def window_reads(path, threads):
    """MPixel/s of random 512 x 512 windows read by `threads` threads, each
    through its own dataset, for READ_SECONDS."""
    probe = gdal.Open(path)
    width, height = probe.RasterXSize, probe.RasterYSize
    probe = None
    counts = [0] * threads
    stop = time.monotonic() + READ_SECONDS
    barrier = threading.Barrier(threads + 1)

    def reader(index):
        dataset = gdal.Open(path)
        band = dataset.GetRasterBand(1)
        rng = random.Random(index)
        barrier.wait()
        while time.monotonic() < stop:
            x = rng.randrange(0, width - WINDOW)
            y = rng.randrange(0, height - WINDOW)
            band.ReadRaster(x, y, WINDOW, WINDOW)
            counts[index] += 1

    workers = [threading.Thread(target=reader, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    barrier.wait()
    start = time.monotonic()
    for worker in workers:
        worker.join()
    elapsed = time.monotonic() - start
    return sum(counts) * WINDOW * WINDOW / elapsed / 1e6


def main():
    cli, plugins, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
    reference = sys.argv[4] if len(sys.argv) > 4 else None
    os.makedirs(scratch, exist_ok=True)
    os.environ["GDAL_DRIVER_PATH"] = plugins
    gdal.SetConfigOption("GDAL_DRIVER_PATH", plugins)
    gdal.AllRegister()
    env = dict(os.environ, GDAL_DRIVER_PATH=plugins)

    chart = make_chart(cli, scratch, "window-16200x8100", 16200, 8100)
    info = gdal.Open(chart)
    block_x, block_y = info.GetRasterBand(1).GetBlockSize()
    info = None
    tiff = os.path.join(scratch, "window-16200x8100-deflate.tif")
    if not os.path.exists(tiff):
        run(["gdal_translate", "-q", "-of", "GTiff", "-co", "TILED=YES",
             "-co", f"BLOCKXSIZE={block_x}", "-co", f"BLOCKYSIZE={block_y}",
             "-co", "COMPRESS=DEFLATE", "-oo", "MASK=NO", chart, tiff], env=env)

    gdal.SetCacheMax(16 * 1024 * 1024)
    print(f"\n### GDAL window reads: 16 200 x 8 100 paletted, blocks {block_x} x {block_y}, "
          f"random {WINDOW} x {WINDOW} windows, GDAL_CACHEMAX=16 MB\n")
    print(f"Medians of {ROUNDS} rounds of {READ_SECONDS:.0f} s each, the two read in turn.\n")
    print("| threads | chart via the driver (MPixel/s) | DEFLATE GeoTIFF (MPixel/s) | ratio |")
    print("|---:|---:|---:|---:|")
    ratios = {}
    for threads in THREADS:
        # The two in turn, ROUNDS times: a shared machine's load moves both.
        rounds = [(window_reads(chart, threads), window_reads(tiff, threads))
                  for _ in range(ROUNDS)]
        ours = statistics.median(r[0] for r in rounds)
        theirs = statistics.median(r[1] for r in rounds)
        ratios[threads] = statistics.median(r[0] / r[1] for r in rounds)
        print(f"| {threads} | {ours:.0f} | {theirs:.0f} | {ratios[threads]:.2f} |")

    every = dict(env, GDAL_NUM_THREADS="ALL_CPUS")
    out = os.path.join(scratch, "translate-out.tif")
    ours, _ = timed(["gdal_translate", "-q", "-of", "GTiff", chart, out], env=every, runs=5)
    theirs, _ = timed(["gdal_translate", "-q", "-of", "GTiff", tiff, out], env=every, runs=5)
    os.remove(out)
    print("\n### gdal_translate to an uncompressed GeoTIFF, GDAL_NUM_THREADS=ALL_CPUS "
          "(median of 5)\n")
    print("| source | time (s) |")
    print("|---|---:|")
    print(f"| chart via the driver | {ours:.2f} |")
    print(f"| DEFLATE GeoTIFF | {theirs:.2f} |")

    large = make_chart(cli, scratch, "large-16000x12500", 16000, 12500)
    png = os.path.join(scratch, "render-out.png")
    rows = []
    for label, program in (("pool", cli), ("before the pool", reference)):
        if program is None:
            continue
        for threads in ("every core", "1"):
            extra = [] if threads == "every core" else ["--threads", threads]
            # Before the pool verify decoded on one thread whatever was asked
            # and had no --threads.
            verify, _ = timed([program, "verify", large] + (extra if program == cli else []))
            render, peak = timed([program, "render", large, "-o", png] + extra)
            rows.append((label, threads, verify, render, peak))
    os.remove(png)
    print("\n### verify and render of a 16 000 x 12 500 chart (200 MPixel), median of 3\n")
    print("| build | threads | verify (s) | render (s) | render peak memory (MB) |")
    print("|---|---|---:|---:|---:|")
    for label, threads, verify, render, peak in rows:
        print(f"| {label} | {threads} | {verify:.2f} | {render:.2f} | {peak:.0f} |")

    def row(label, threads):
        return next(r for r in rows if r[0] == label and r[1] == threads)

    print("\nGoals:\n")
    print(f"- window reads at 1 thread ≥ 0.9 of the GeoTIFF: {ratios[1]:.2f} "
          f"({'met' if ratios[1] >= 0.9 else 'not met'})")
    for threads in (4, 15):
        print(f"- window reads at {threads} threads ≥ 1.0 of the GeoTIFF: {ratios[threads]:.2f} "
              f"({'met' if ratios[threads] >= 1.0 else 'not met'})")
    print(f"- gdal_translate at most the GeoTIFF's time: {ours / theirs:.2f} of it "
          f"({'met' if ours <= theirs else 'not met'})")
    speedup = row("pool", "1")[2] / row("pool", "every core")[2]
    print(f"- verify on every core ≥ 3× --threads 1: {speedup:.2f}× "
          f"({'met' if speedup >= 3 else 'not met'})")
    if reference is not None:
        render = row("before the pool", "every core")[3] / row("pool", "every core")[3]
        print(f"- render on every core ≥ 2× the every-core render before the pool: {render:.2f}× "
              f"({'met' if render >= 2 else 'not met'})")
        one = row("before the pool", "1")[3] / row("pool", "1")[3]
        print(f"- render --threads 1 against before the pool: {one:.2f}×")


if __name__ == "__main__":
    main()
