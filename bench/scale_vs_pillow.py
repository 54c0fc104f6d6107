#!/usr/bin/env python3
"""Times Pillow's resize of the scale benchmark's pictures and prints the
ratio of each scaler's processor time to Pillow's box, bilinear and bicubic
filters (below 1: the scaler is faster). Both sides run interleaved, round
after round, and both are summarised by the median of their rounds. Up-scaling
compares best with bilinear and bicubic, down-scaling (our area average) with
box. Run by hand, not by CI:

    /usr/bin/python3 bench/scale_vs_pillow.py build/release/bench/scale_bench
"""
import json
import statistics
import subprocess
import sys
import time

from PIL import Image

ROUNDS = 9
FILTERS = {"box": Image.BOX, "bilinear": Image.BILINEAR, "bicubic": Image.BICUBIC}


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


def pillow_ms(image, size, method):
    start = time.process_time()
    image.resize(size, method)
    return (time.process_time() - start) * 1000


def ours_round(bench):
    out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_min_time=0.2"],
                         check=True, capture_output=True, text=True).stdout
    # Processor time on both sides: a loaded machine inflates wall time.
    return {b["run_name"].replace("run/", ""): b["cpu_time"] for b in json.loads(out)["benchmarks"]}


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else "build/release/bench/scale_bench"
    cases = {"up": (picture(240, 320), (800, 1280)), "down": (picture(4000, 3000), (240, 320))}
    ours = {}
    pillow = {name: {f: [] for f in FILTERS} for name in cases}
    for _ in range(ROUNDS):
        for run_name, ms in ours_round(bench).items():
            ours.setdefault(run_name, []).append(ms)
        for name, (image, size) in cases.items():
            for f, method in FILTERS.items():
                pillow[name][f].append(pillow_ms(image, size, method))
    med = {name: {f: statistics.median(v) for f, v in fs.items()} for name, fs in pillow.items()}
    print(f"{'case':24} {'ours ms':>9} {'pil box':>9} {'pil bilinear':>13} {'pil bicubic':>12} "
          f"{'/box':>6} {'/bilinear':>10} {'/bicubic':>9}")
    for run_name, values in sorted(ours.items()):
        ms = statistics.median(values)
        p = med[run_name.split("_")[0]]
        print(f"{run_name:24} {ms:9.2f} {p['box']:9.2f} {p['bilinear']:13.2f} {p['bicubic']:12.2f} "
              f"{ms / p['box']:6.2f} {ms / p['bilinear']:10.2f} {ms / p['bicubic']:9.2f}")


if __name__ == "__main__":
    main()
