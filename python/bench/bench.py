#!/usr/bin/env python3
"""The module's calls against the same calls from C++ and against
soundfile: a 60-second file read (mono and stereo 16-bit PCM) and a preset
rendered, each the fastest of N runs in a fresh loop. Prints the table of
docs/PERFORMANCE.md ("## Python").

    cmake --build build/python --target run_python_bench
"""
import argparse
import pathlib
import subprocess
import tempfile
import time

import numpy as np
import soundfile

import subsynth


def fastest(runs, call):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def cpp(program, *args):
    return float(subprocess.run([program, *map(str, args)], check=True, capture_output=True,
                                text=True).stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpp", required=True, help="the python_call_bench program")
    parser.add_argument("--runs", type=int, default=10)
    o = parser.parse_args()
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        for channels in (1, 2):
            path = pathlib.Path(scratch) / f"sixty-{channels}.wav"
            rng = np.random.default_rng(1)
            x = 0.3 * rng.standard_normal((60 * 44100, channels))
            subsynth.write(path, x if channels == 2 else x[:, 0], 44100)
            ours = fastest(o.runs, lambda: subsynth.read(path))
            theirs = fastest(o.runs, lambda: soundfile.read(path, dtype="float64"))
            native = cpp(o.cpp, "read", path, o.runs)
            rows.append((f"read 60 s, {'mono' if channels == 1 else 'stereo'} pcm16",
                         ours, native, theirs))
        for name in ("sweepsaw", "twinsaw"):
            patch = subsynth.preset(name)
            ours = fastest(o.runs, lambda: subsynth.render(patch))
            native = cpp(o.cpp, "render", name, o.runs)
            rows.append((f"render preset {name}", ours, native, None))
    print("| call | subsynth (Python) | the same call from C++ | Python / C++ "
          "| soundfile.read | soundfile / subsynth |")
    print("|---|---:|---:|---:|---:|---:|")
    for what, ours, native, theirs in rows:
        peer = (f"{theirs * 1e3:.1f} ms | {theirs / ours:.2f} x" if theirs is not None
                else "| ")
        print(f"| {what} | {ours * 1e3:.1f} ms | {native * 1e3:.1f} ms | "
              f"{ours / native:.3f} x | {peer} |")


if __name__ == "__main__":
    main()
