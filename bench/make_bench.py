#!/usr/bin/python3
"""`tilechart make` of 20 000 x 10 000 images of real imagery (made by
bench/make_source.py, as a PNG and as a JPEG): wall time and peak memory
from /usr/bin/time -v, three runs each (the median reported), of this
build's make and, when given, of the make before the one pipeline
(bench/build_before.sh); and the PSNR of the chart, rendered back, against
the source (bench/psnr.py). Prints the table of docs/benchmarks.md. The
goals: the PNG in at most half the time before, every make under 300 MB;
the JPEG's time is shown, not judged.

    make_bench.py CLI SCRATCH [BEFORE_CLI]
"""
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 20000, 10000


def timed(command):
    """Seconds and peak resident kilobytes of one run, from /usr/bin/time -v."""
    result = subprocess.run(["/usr/bin/time", "-v"] + command, check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)",
                        result.stderr).group(1)
    seconds = 0.0
    for part in elapsed.split(":"):
        seconds = seconds * 60 + float(part)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    return seconds, peak


def measure(cli, source, chart):
    runs = [timed([cli, "make", source, "-o", chart, "--bounds", "60,40,-20,20"])
            for _ in range(3)]
    return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs) / 1024


def main():
    cli, scratch = sys.argv[1], sys.argv[2]
    before = sys.argv[3] if len(sys.argv) > 3 else None
    os.makedirs(scratch, exist_ok=True)
    print(f"\n### make of a {WIDTH:,} × {HEIGHT:,} image (median of 3 runs)\n".replace(",", " "))
    print("load average at the start: %.1f %.1f %.1f\n" % os.getloadavg())
    print("| source | make | time (s) | peak memory (MB) | chart (MB) | PSNR (dB) |")
    print("|---|---|---:|---:|---:|---:|")
    goals = []
    for kind, extension in (("PNG", "png"), ("JPEG", "jpg")):
        source = os.path.join(scratch, f"source-{WIDTH}x{HEIGHT}.{extension}")
        if not os.path.exists(source):
            subprocess.run([sys.executable, os.path.join(HERE, "make_source.py"), source,
                            str(WIDTH), str(HEIGHT)], check=True, stdout=subprocess.DEVNULL)
        times = {}
        for label, program in (("before the one pipeline", before), ("now", cli)):
            if program is None:
                continue
            chart = os.path.join(scratch, f"source-{extension}.chart")
            seconds, megabytes = measure(program, source, chart)
            times[label] = seconds
            psnr = ""
            if program == cli:
                back = os.path.join(scratch, "back.png")
                subprocess.run([cli, "render", chart, "-o", back], check=True,
                               stdout=subprocess.DEVNULL)
                psnr = subprocess.run([sys.executable, os.path.join(HERE, "psnr.py"), source,
                                       back], check=True, capture_output=True,
                                      text=True).stdout.strip()
                os.remove(back)
                goals.append((f"{kind}: under 300 MB", f"{megabytes:.0f} MB", megabytes < 300))
            print(f"| {kind} of real imagery | {label} | {seconds:.1f} | {megabytes:.0f} | "
                  f"{os.path.getsize(chart) / 1e6:.1f} | {psnr} |")
        if kind == "PNG" and len(times) == 2:
            ratio = times["now"] / times["before the one pipeline"]
            goals.append((f"{kind}: at most half the time before", f"{ratio:.2f}", ratio <= 0.5))
    print("\n| goal | measured | met |")
    print("|---|---:|---|")
    for name, value, met in goals:
        print(f"| {name} | {value} | {'yes' if met else 'no'} |")
    print("\nload average at the end: %.1f %.1f %.1f\n" % os.getloadavg())


if __name__ == "__main__":
    main()
