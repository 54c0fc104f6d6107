#!/usr/bin/env python3
"""Times Pillow's resize of the scale benchmark's pictures and prints the
ratio of each scaler's processor time to Pillow's bilinear and bicubic (below 1: the
scaler is faster). Run by hand, not by CI:

    /usr/bin/python3 bench/scale_vs_pillow.py build/release/bench/scale_bench
"""
import json
import subprocess
import sys
import time

from PIL import Image


def picture(w, h):
    data = bytearray(w * h * 3)
    i = 0
    for y in range(h):
        for x in range(w):
            data[i] = ((x * 7 + y * 13) ^ (x * y >> 3)) & 255
            data[i + 1] = (x + 2 * y) & 255
            data[i + 2] = (x * 3 ^ y * 5) & 255
            i += 3
    return Image.frombytes("RGB", (w, h), bytes(data))


def best_ms(image, size, method, rounds=15):
    best = None
    for _ in range(rounds):
        start = time.process_time()
        image.resize(size, method)
        elapsed = (time.process_time() - start) * 1000
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/scale_bench"
    out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    # Processor time on both sides: a loaded machine inflates wall time.
    ours = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            ours[b["run_name"].replace("run/", "")] = b["cpu_time"]
    cases = {"up": (picture(240, 320), (800, 1280)), "down": (picture(4000, 3000), (240, 320))}
    pillow = {}
    for name, (image, size) in cases.items():
        pillow[name] = {"bilinear": best_ms(image, size, Image.BILINEAR),
                        "bicubic": best_ms(image, size, Image.BICUBIC)}
    print(f"{'case':24} {'ours ms':>9} {'pil bilinear':>13} {'pil bicubic':>12} {'/bilinear':>10} {'/bicubic':>9}")
    for run_name, ms in sorted(ours.items()):
        direction = run_name.split("_")[0]
        p = pillow[direction]
        print(f"{run_name:24} {ms:9.2f} {p['bilinear']:13.2f} {p['bicubic']:12.2f} "
              f"{ms / p['bilinear']:10.2f} {ms / p['bicubic']:9.2f}")


if __name__ == "__main__":
    main()
