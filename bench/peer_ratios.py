#!/usr/bin/env python3
"""The engine's figures against their peers', each pair measured in one run.

Runs the benchmark programs that time the engine and a peer side by side in
the same binary (the heap against the system allocator, number text against
snprintf and strtod, the script engine's hash table against
std::unordered_map, drawing against cairo, pictures decoded through the
image manager against stb_image) and prints, for every pair, the
engine's time over the peer's: below 1 the engine is faster. A pair whose
ratio is above its goal is marked.

Usage: bench/peer_ratios.py [BUILD_DIR] [--repetitions N]
       (default build/release, 3 repetitions, the median of each taken)
"""
import json
import os
import re
import subprocess
import sys

# (program, the engine's benchmark, the peer's, goal ratio or None). The
# engine's and the peer's names are regular expressions over the benchmark
# names; a group in the engine's is put in the peer's as \1.
PAIRS = [
    ("heap_bench", r"BM_SmallChurn<EngineHeap>(/.*)", r"BM_SmallChurn<SystemHeap>\1", None),
    ("heap_bench", r"BM_MixedRealloc<EngineHeap>(/.*)", r"BM_MixedRealloc<SystemHeap>\1", 1.0),
    ("heap_bench", r"BM_LargeGrowth<EngineHeap>(/.*)", r"BM_LargeGrowth<SystemHeapZeroed>\1", None),
    ("number_text_bench", r"BM_ShortestText()", r"BM_SnprintfG17", 1.0),
    ("number_text_bench", r"BM_Read17Digits()", r"BM_Strtod17Digits", 1.5),
    ("script_memory_bench", r"BM_Lookup<DoubleBox>()", r"BM_Lookup<Std>", 1.0),
    ("script_memory_bench", r"BM_Mix<DoubleBox>()", r"BM_Mix<Std>", 1.0),
    # Full-size picture decodes through the image manager against stb_image.
    ("png_bench", r"BM_(Png_Rgba8000)_Nimbo", r"BM_\1_Stb", None),
    ("png_bench", r"BM_(Gif_Photo4000)_Nimbo", r"BM_\1_Stb", 1.2),
    ("png_bench", r"BM_(Jpeg_Photo4000)_Nimbo", r"BM_\1_Stb", 1.2),
    ("png_bench", r"BM_(Png_(?:Rgba4096|Photo3840))_Nimbo", r"BM_\1_Stb", None),
    ("draw_bench", r"BM_Engine(GlyphFill/.*)", r"BM_Cairo\1", None),
    ("draw_bench", r"BM_Engine(GlyphStroke/0)", r"BM_Cairo\1", 1.0),  # thin strokes without anti-aliasing
    ("draw_bench", r"BM_Engine(GlyphStroke/[1-9].*)", r"BM_Cairo\1", None),
    ("draw_bench", r"BM_Engine(ScreenFill/.*)", r"BM_Cairo\1", None),
    ("draw_bench", r"BM_Engine(ScreenStroke/.*)", r"BM_Cairo\1", None),
]


def run(program, repetitions):
    """The median real time of every benchmark of the program, by name."""
    out = subprocess.run([program, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            times[b["run_name"]] = b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
    return times


def main():
    args = sys.argv[1:]
    repetitions = 3
    if "--repetitions" in args:
        i = args.index("--repetitions")
        repetitions = int(args[i + 1])
        del args[i:i + 2]
    build = args[0] if args else "build/release"
    results = {}
    print(f"engine time / peer time, median of {repetitions} (below 1: the engine is faster)")
    for program, mine, peer, goal in PAIRS:
        path = os.path.join(build, "bench", program)
        if not os.path.exists(path):
            print(f"  (not built: {path})")
            continue
        if program not in results:
            results[program] = run(path, repetitions)
        times = results[program]
        for name, seconds in sorted(times.items()):
            m = re.fullmatch(mine, name)
            if m is None:
                continue
            other = m.expand(peer)
            if other not in times:
                continue
            ratio = seconds / times[other]
            mark = "" if goal is None else (f"  goal <= {goal}" if ratio <= goal else f"  OVER goal {goal}")
            print(f"  {ratio:6.2f}  {name} against {other}{mark}")


if __name__ == "__main__":
    main()
