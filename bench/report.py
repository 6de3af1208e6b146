#!/usr/bin/env python3
"""Turns the benchmarks' JSON (median aggregates) into markdown tables with
the module's time as a ratio to bare decompression of the same streams.
Reads either Google Benchmark's JSON (the native suite) or that of the
Windows program bench/dll_bench.cpp (tile sets timed under Wine)."""
import json
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name", "median") != "median":
            continue
        medians[b["run_name"]] = b
    return data["context"], medians


def us(b):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
    return b["real_time"] * scale


# Goals for the DLL on libdeflate: DecodeTile this many times faster than the
# DLL on zlib (by tile set; photo-like tiles have none), and within 10 % of
# bare libdeflate in the same process.
SPEEDUP_GOALS = {"demo": 1.5, "chart": 2.0}
OVER_BARE_GOAL = 1.10


def dll_table(data):
    """One run's table; returns the run's ratios by tile set."""
    context = data["context"]
    order = ", ".join(context["modules"])
    print(f"#### DLLs loaded in the order {order}\n")
    print(f"Medians of {context['repetitions']} repetitions of "
          f"{context['seconds_per_repetition']:.2f} s each; µs per tile.\n")
    print("| tiles | tile | count | stream bytes | DecodeTile, zlib DLL | DecodeTile, libdeflate DLL "
          "| bare uncompress | bare libdeflate | zlib DLL / libdeflate DLL | "
          "libdeflate DLL / bare libdeflate |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    ratios = {}
    for s in data["sets"]:
        t = s["median_us"]
        dll_ld, dll_z = t["DecodeTile libdeflate"], t["DecodeTile zlib"]
        bare_ld, bare_z = t["bare libdeflate"], t["bare uncompress"]
        ratios[s["name"]] = (dll_z / dll_ld, dll_ld / bare_ld)
        print(f"| {s['name']} | {s['tile_width']}x{s['tile_height']} | {s['tiles']} | "
              f"{s['stream_bytes']:.0f} | {dll_z:.1f} | {dll_ld:.1f} | {bare_z:.1f} | "
              f"{bare_ld:.1f} | {dll_z / dll_ld:.2f} | {dll_ld / bare_ld:.3f} |")
    print()
    return ratios


def dll_report(runs):
    """The runs' tables, then the goals judged on the worst ratio of any run."""
    all_ratios = [dll_table(data) for data in runs]
    print("#### Goals (the worst of the runs above)\n")
    print("| tiles | zlib DLL / libdeflate DLL | goal | libdeflate DLL / bare libdeflate | goal |")
    print("|---|---:|---|---:|---|")
    for name in all_ratios[0]:
        speedup = min(r[name][0] for r in all_ratios)
        over = max(r[name][1] for r in all_ratios)
        goal = SPEEDUP_GOALS.get(name.split("/")[0])
        speed_goal = f"≥ {goal:.1f}: {'met' if speedup >= goal else 'NOT met'}" if goal else "none"
        bare_goal = f"≤ {OVER_BARE_GOAL:.2f}: {'met' if over <= OVER_BARE_GOAL else 'NOT met'}"
        print(f"| {name} | {speedup:.2f} | {speed_goal} | {over:.3f} | {bare_goal} |")
    print()


def main():
    with open(sys.argv[1]) as f:
        data = json.load(f)
    if "sets" in data:
        runs = [data]
        for path in sys.argv[2:]:
            with open(path) as f:
                runs.append(json.load(f))
        dll_report(runs)
        return
    context, m = load(sys.argv[1])
    print(f"Run {context.get('date', '')}, {context.get('num_cpus')} CPUs, "
          f"load average {context.get('load_avg')}; medians of "
          f"{context.get('repetitions', 5) or 5} repetitions.\n")
    block = us(m["BitmapBlockRoundTrip"]) if "BitmapBlockRoundTrip" in m else 0.0
    inflater = sys.argv[2] if len(sys.argv) > 2 else "zlib"
    print(f"### Tiles, {inflater} inflater (µs per tile; MB/s of pixels)\n")
    print("`Decode / bare` is DecodeTile over bare decompression of the same stream by the "
          "same inflater; `own work` is their difference: restore, checksum, scramble, "
          "copy, header and palette, and the bitmap block.\n")
    has_ld = any(k.startswith("BareLibdeflate/") for k in m)
    head = ("| content | tile | stream bytes | ReadTile | DecodeTile | Read+Decode | MB/s | "
            "bare uncompress |")
    rule = "|---|---|---:|---:|---:|---:|---:|---:|"
    if has_ld:
        head += " bare libdeflate | uncompress / libdeflate |"
        rule += "---:|---:|"
    head += " Decode / bare | own work |"
    rule += "---:|---:|"
    print(head)
    print(rule)
    for content in ("chart", "photo"):
        for size in ("160x160", "256x240", "253x254"):
            key = f"{content}/{size}"
            if f"DecodeTile/{key}" not in m:
                continue
            read, dec, pair, bare = (us(m[f"{n}/{key}"]) for n in
                                     ("ReadTile", "DecodeTile", "ReadDecode", "BareUncompress"))
            mbs = m[f"ReadDecode/{key}"]["bytes_per_second"] / 1e6
            stream = m[f"DecodeTile/{key}"]["stream_bytes"]
            row = (f"| {content} | {size} | {stream:.0f} | {read:.2f} | {dec:.1f} | {pair:.1f} | "
                   f"{mbs:.0f} | {bare:.1f} |")
            same = bare
            if has_ld:
                ld = us(m[f"BareLibdeflate/{key}"])
                row += f" {ld:.1f} | {bare / ld:.2f} |"
                if inflater == "libdeflate":
                    same = ld
            row += f" {dec / same:.3f} | {dec - same:.1f} |"
            print(row)
    paired = [k for k in m if k.startswith("DecodeAgainstBare/")]
    if paired:
        print(f"\n### DecodeTile against bare {inflater}, timed in turn in the same rounds\n")
        print("The steadier measure of the module's own work: both times come from the "
              "same rounds on the same tiles.\n")
        print("| content | tile | DecodeTile µs | bare µs | own work µs | Decode / bare |")
        print("|---|---|---:|---:|---:|---:|")
        for content in ("chart", "photo"):
            for size in ("160x160", "256x240", "253x254"):
                k = next((k for k in paired if k.startswith(f"DecodeAgainstBare/{content}/{size}")),
                         None)
                if k is None:
                    continue
                b = m[k]
                print(f"| {content} | {size} | {us(b):.1f} | {b['bare_us']:.1f} | "
                      f"{b['own_us']:.2f} | {b['decode_over_bare']:.3f} |")
        print()
    if block:
        print(f"\nBitmap block round trip on the platform layer (alloc, lock, unlock, free "
              f"of 65536 bytes): {block:.1f} µs.\n")
    opens = sorted((k for k in m if k.startswith("OpenClose/")), key=lambda k: int(k.split("/")[1]))
    if opens:
        print("### OpenChart + CloseChart\n")
        print("| tiles | time | per tile | held bytes per tile | held fixed bytes |")
        print("|---:|---:|---:|---:|---:|")
        for k in opens:
            b = m[k]
            per_tile_ns = b["per_tile"] * 1e9
            held = b.get("held_bytes_per_tile")
            fixed = b.get("held_fixed_bytes")
            print(f"| {int(b['tiles'])} | {us(b):.1f} µs | {per_tile_ns:.1f} ns | "
                  f"{'' if held is None else f'{held:.1f}'} | "
                  f"{'' if fixed is None else f'{fixed:.0f}'} |")
        print()
    if any(k.startswith("FullChart") for k in m):
        mpix = 10000 * 8000 / 1e6
        print("### Whole 10 000 × 8 000 chart (253 × 254 tiles)\n")
        print("Decode (every tile through the table, block freed) and assembly (rows "
              "turned top side up into image rows) are timed apart inside `FullChartRows`; "
              "PNG encoding is what `tilechart render` (`FullChartPng`, a process of "
              "its own) takes beyond that in-process render.\n")
        print("| content | decode | assembly | PNG encoding | whole render | MPixel/s (render) |"
              " MPixel/s (rows, no PNG) |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        for content in ("chart", "photo"):
            rows = next((m[k] for k in m if k.startswith(f"FullChartRows/{content}")), None)
            png = next((m[k] for k in m if k.startswith(f"FullChartPng/{content}")), None)
            if rows is None:
                continue
            rows_ms = us(rows) / 1e3
            cells = [f"{rows['decode_ms']:.0f} ms", f"{rows['assembly_ms']:.0f} ms"]
            if png is not None:
                png_ms = us(png) / 1e3
                cells += [f"{png_ms - rows_ms:.0f} ms", f"{png_ms:.0f} ms",
                          f"{mpix / (png_ms / 1e3):.1f}"]
            else:
                cells += ["", "", ""]
            cells.append(f"{mpix / (rows_ms / 1e3):.0f}")
            print(f"| {content} | " + " | ".join(cells) + " |")
    large = {k.split("/")[1]: m[k] for k in m if k.startswith("LargeRender/")}
    if large:
        print_large_render(large)
    georef = [k for k in m if k.startswith(("PixelToGeo/", "GeoToPixel/"))]
    if georef:
        print("\n### Georeference (ns per point)\n")
        print("| chart | pixel → latitude/longitude | latitude/longitude → pixel |")
        print("|---|---:|---:|")
        for arg in ("0", "1"):
            forward = m.get(f"PixelToGeo/chart:{arg}")
            back = m.get(f"GeoToPixel/chart:{arg}")
            if forward is None or back is None:
                continue
            print(f"| {forward.get('label', arg)} | {us(forward) * 1e3:.1f} | "
                  f"{us(back) * 1e3:.1f} |")
        print()


LARGE_RENDERERS = (
    ("reference", "old renderer (one thread, libpng level 3)"),
    ("one_thread_before", "`render --threads 1` before the flushed encoder (libdeflate, walked)"),
    ("one_thread", "`render --threads 1`"),
    ("every_core", "`render` (every core)"),
    ("gdal_translate", "`gdal_translate -of PNG -co ZLEVEL=3` through the driver"),
)


def print_large_render(large):
    mpix = 16000 * 12500 / 1e6
    print("\n### 200-MPixel render (16 000 × 12 500 chart, 253 × 254 tiles)\n")
    print("Each a process of its own, decode to finished file. The old renderer is "
          "`bench/reference_render.cpp`: the render as it was before the banded encoder.\n")
    print("| renderer | time | MPixel/s | PNG bytes | speed / old | size / old |")
    print("|---|---:|---:|---:|---:|---:|")
    ref = large.get("reference")
    for key, label in LARGE_RENDERERS:
        b = large.get(key)
        if b is None:
            continue
        ms = us(b) / 1e3
        cells = [f"{ms:.0f} ms", f"{mpix / (ms / 1e3):.1f}", f"{b['png_bytes']:.0f}"]
        if ref is not None:
            cells += [f"{us(ref) / us(b):.2f}", f"{b['png_bytes'] / ref['png_bytes']:.3f}"]
        else:
            cells += ["", ""]
        print(f"| {label} | " + " | ".join(cells) + " |")
    every, one, gdal = (large.get(k) for k in ("every_core", "one_thread", "gdal_translate"))
    goals = []
    if ref and every:
        goals.append(("every core ≥ 8× the old renderer", us(ref) / us(every), 8.0))
    if gdal and every:
        goals.append(("every core ≥ 3× gdal_translate", us(gdal) / us(every), 3.0))
    if ref and one:
        goals.append(("one thread ≥ 1.4× the old renderer", us(ref) / us(one), 1.4))
    before = large.get("one_thread_before")
    if before and one and "error_occurred" not in before:
        goals.append(("one thread ≥ 1.25× one thread before the flushed encoder",
                      us(before) / us(one), 1.25))
    if goals or (ref and every):
        print("\n| goal | measured | met |")
        print("|---|---:|---|")
        for name, value, target in goals:
            print(f"| {name} | {value:.2f}× | {'yes' if value >= target else 'no'} |")
        if ref and every:
            size = every["png_bytes"] / ref["png_bytes"]
            # Smaller files are no loss: the goal is that speed costs no size.
            print(f"| file size at most 5 % above the old renderer's | {size:.3f} | "
                  f"{'yes' if size <= 1.05 else 'no'} |")
    print()


if __name__ == "__main__":
    main()
