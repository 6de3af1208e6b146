#!/usr/bin/env python3
"""Turns the benchmarks' JSON (median aggregates) into markdown tables with
the module's time as a ratio to bare decompression of the same streams."""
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


def main():
    context, m = load(sys.argv[1])
    print(f"Run {context.get('date', '')}, {context.get('num_cpus')} CPUs, "
          f"load average {context.get('load_avg')}; medians of "
          f"{context.get('repetitions', 5) or 5} repetitions.\n")
    block = us(m["BitmapBlockRoundTrip"]) if "BitmapBlockRoundTrip" in m else 0.0
    print("### Tiles (µs per tile; MB/s of pixels)\n")
    has_ld = any(k.startswith("BareLibdeflate/") for k in m)
    head = ("| content | tile | stream bytes | ReadTile | DecodeTile | Read+Decode | MB/s | "
            "bare uncompress | Decode / bare | (Decode − block) / bare |")
    rule = "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    if has_ld:
        head += " bare libdeflate | libdeflate backend | uncompress / libdeflate |"
        rule += "---:|---:|---:|"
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
                   f"{mbs:.0f} | {bare:.1f} | {dec / bare:.3f} | {(dec - block) / bare:.3f} |")
            if has_ld:
                ld, backend = us(m[f"BareLibdeflate/{key}"]), us(m[f"LibdeflateBackend/{key}"])
                row += f" {ld:.1f} | {backend:.1f} | {bare / ld:.2f} |"
            print(row)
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
    full = [k for k in m if k.startswith("FullChart")]
    if full:
        print("### Whole 10 000 × 8 000 chart (253 × 254 tiles)\n")
        print("| benchmark | time | MB/s of pixels |")
        print("|---|---:|---:|")
        for k in sorted(full):
            b = m[k]
            print(f"| {k} | {us(b) / 1e3:.0f} ms | {b['bytes_per_second'] / 1e6:.0f} |")


if __name__ == "__main__":
    main()
