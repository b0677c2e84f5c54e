#!/usr/bin/env python3
"""subsynth.batch on a LocalCluster of this machine: a corpus of short songs
(written here with mido, seeded) rendered by 1, 2, 4, 8 and all worker
processes, each run into a fresh folder; jobs per second, the scaling
against one worker, the scheduler's cost per job (empty tasks through
Dask, and the run's wall time beside the renders' own seconds), each count
of workers also with one job a Dask task, and the
core-hours a corpus of 170,000 files of the same mean length would take.
Prints the tables of docs/PERFORMANCE.md ("## Batch renders on Dask").

    cmake --build build/python --target run_batch_bench
"""
import argparse
import os
import pathlib
import random
import shutil
import subprocess
import tempfile
import time

import mido

from subsynth import batch


def write_songs(directory, count, seed):
    """`count` songs of 2 to 6 s: a melody of eighth and quarter notes over a
    held bass, 120 beats a minute, each song its own draw."""
    rng = random.Random(seed)
    paths = []
    for n in range(count):
        song = mido.MidiFile(ticks_per_beat=480)
        melody, bass = mido.MidiTrack(), mido.MidiTrack()
        song.tracks += [melody, bass]
        beats = rng.randint(4, 12)
        ticks = 0
        while ticks < beats * 480:
            length = rng.choice((240, 480))
            key = rng.randint(60, 84)
            melody.append(mido.Message("note_on", note=key, velocity=rng.randint(50, 120),
                                       time=0))
            melody.append(mido.Message("note_off", note=key, velocity=0, time=length))
            ticks += length
        low = rng.randint(36, 48)
        bass.append(mido.Message("note_on", channel=1, note=low, velocity=90, time=0))
        bass.append(mido.Message("note_off", channel=1, note=low, velocity=0, time=ticks))
        path = directory / f"song{n:04}.mid"
        song.save(path)
        paths.append(path)
    return paths


def noop(x):
    return x


def empty_tasks(client, count):
    """Seconds per empty task submitted and gathered through the client."""
    from distributed import as_completed
    start = time.perf_counter()
    futures = client.map(noop, range(count), pure=False)
    for future in as_completed(futures):
        future.release()
    return (time.perf_counter() - start) / count


def load():
    return os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--songs", type=int, default=1000)
    parser.add_argument("--workers", type=int, nargs="*",
                        default=sorted({1, 2, 4, 8, os.cpu_count()}))
    parser.add_argument("--patch", default=str(pathlib.Path(__file__).parents[2] /
                                               "examples" / "midi" / "lead.toml"))
    o = parser.parse_args()
    from distributed import Client, LocalCluster
    work = pathlib.Path(tempfile.mkdtemp(prefix="subsynth-batch-bench-"))
    try:
        songs = write_songs(work, o.songs, seed=1)
        manifest = work / "jobs.csv"
        manifest.write_text("midi,patch\n" + "".join(f"{p},{o.patch}\n" for p in songs))
        print(f"{o.songs} songs, patch {pathlib.Path(o.patch).name}, "
              f"{os.cpu_count()} cores, load average {load():.1f} at the start")
        results, singles = [], []
        for workers in o.workers:
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=None) as cluster, Client(cluster) as client:
                client.wait_for_workers(workers)
                overhead = empty_tasks(client, 2000)
                out = work / f"out{workers}"
                start = time.perf_counter()
                batch.render(manifest, out, client=client, chunk=1)
                single = time.perf_counter() - start
                shutil.rmtree(out)
                before = load()
                start = time.perf_counter()
                rows = batch.render(manifest, out, client=client)
                wall = time.perf_counter() - start
                shutil.rmtree(out)
            assert not any(r["error"] for r in rows)
            singles.append(single)
            render = sum(r["render_seconds"] for r in rows)
            audio = sum(r["duration"] for r in rows)
            results.append((workers, wall, render, audio, overhead, before, load()))
            print(f"{workers} workers: {o.songs / wall:.1f} jobs/s, wall {wall:.2f} s, "
                  f"render seconds {render:.2f}, empty task {overhead * 1e3:.2f} ms")
        one = results[0][1]
        print()
        print("| worker processes | jobs per second | scaling against one (x linear) | "
              "wall s | sum of render s | jobs per second, one job a task | "
              "load average before, after |")
        print("|---:|---:|---:|---:|---:|---:|---|")
        for (workers, wall, render, _, _, before, after), single in zip(results, singles):
            print(f"| {workers} | {o.songs / wall:.1f} | {one / wall / workers:.2f} | "
                  f"{wall:.2f} | {render:.2f} | {o.songs / single:.1f} | "
                  f"{before:.1f}, {after:.1f} |")
        print()
        print("| worker processes | empty task through the client | wall - renders, per job |")
        print("|---:|---:|---:|")
        for workers, wall, render, _, overhead, _, _ in results:
            print(f"| {workers} | {overhead * 1e3:.2f} ms | "
                  f"{(wall * workers - render) / o.songs * 1e3:.2f} ms |")
        workers, wall, render, audio, *_ = results[0]
        mean_length = audio / o.songs
        per_job = wall / o.songs          # one worker: every second of the job, overhead too
        print()
        print(f"mean song {mean_length:.2f} s; one worker {per_job * 1e3:.1f} ms a job "
              f"({render / o.songs * 1e3:.1f} ms rendering), "
              f"{audio / wall:.0f} s of audio a second")
        print(f"170,000 files of {mean_length:.2f} s: {170000 * per_job / 3600:.2f} core-hours; "
              f"10,000 hours of music at the same rate: {10000 * 3600 / (audio / wall) / 3600:.1f} "
              f"core-hours")
        print(subprocess.run(["lscpu"], capture_output=True, text=True).stdout.split(
            "\nFlags")[0])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
