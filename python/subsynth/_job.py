"""One job of a batch, as a worker runs it: skipped when its file is there
with the hash recorded for it, else rendered as `subsynth render` renders
it (the same samples, the same bytes) and written through the kit's writer,
which gives the file its name only once it is whole.

A job is a plain dict (Job's fields, _manifest.py) so that it travels to a
worker by pickle and back without the package's classes.
"""

import hashlib as _hashlib
import os as _os
import pathlib as _pathlib
import socket as _socket
import time as _time
import warnings as _warnings

import numpy as _np

import subsynth as _kit
from subsynth import _subsynth

# The "fmt " tag of IEEE float samples: such a file keeps every sample as it
# is, and nothing is clipped.
_FLOAT_TAG = 3


def sha256_of(path):
    """The SHA-256 of a file's bytes, in hex; None when it cannot be read."""
    digest = _hashlib.sha256()
    try:
        with open(path, "rb") as file:
            for block in iter(lambda: file.read(1 << 20), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


def worker_name():
    """The Dask worker running this job (its address), or host:pid outside one."""
    try:
        from distributed import get_worker
        return get_worker().address
    except (ImportError, ValueError):
        return f"{_socket.gethostname()}:{_os.getpid()}"


def one_line(error):
    """The kit's one line for its own faults; for others, the kind and the text."""
    text = str(error) if isinstance(error, _kit.Error) else f"{type(error).__name__}: {error}"
    return " ".join(text.split())


def is_whole(job, out_dir, expected):
    """Whether the job's file holds the bytes recorded for it (`expected`, a
    SHA-256) and a drawn patch's text is beside it."""
    if not expected or sha256_of(out_dir / job["output"]) != expected:
        return False
    if job["patch_text"] is None:
        return True
    try:
        return (out_dir / job["patch_file"]).read_text(encoding="utf-8") == job["patch_text"]
    except (OSError, UnicodeDecodeError):
        return False


def _sound(job):
    """The job's samples and their rate, the command's order of work: the
    render, then the rate, then the peak (of the resampled sound when the
    rate changes), then both channels of a mono sound written with 2."""
    options = job["options"]
    if job["patch_text"] is not None:
        main = _kit.patch(job["patch_text"])
    elif job["patch"] is not None:
        main = _kit.load_patch(job["patch"])
    else:
        main = _kit.preset(job["preset"])
    rate = options["rate"] or main.sample_rate
    resample = rate != main.sample_rate
    peak = None if resample else options["normalize"]
    if job["midi"] is not None:
        samples = _kit.render_song(main, job["midi"],
                                   patches={c: _kit.load_patch(f)
                                            for c, f in job["patches"].items()},
                                   threads=options["threads"], normalize=peak,
                                   channels=2 if options["channels"] == 2 else None,
                                   bank=job["bank"])
    else:
        samples = _kit.render(main, normalize=peak)
    if resample:
        samples = _subsynth._resample(_np.ascontiguousarray(samples), main.sample_rate, rate)
        if options["normalize"] is not None:
            _kit.normalize(samples, options["normalize"])
    if samples.ndim == 1 and options["channels"] == 2:
        samples = _np.column_stack((samples, samples))
    return samples, rate


def _write_text(path, text):
    temporary = path.with_name(f".{path.name}.{_os.getpid()}.tmp")
    try:
        with open(temporary, "w", encoding="utf-8") as file:
            file.write(text)
            file.flush()
            _os.fsync(file.fileno())
        _os.replace(temporary, path)
    finally:
        if temporary.exists():
            temporary.unlink()


def run(job, out_dir, expected=None):
    """Runs one job into `out_dir`; returns its result: {"id", "skipped":
    True} when its file is whole, else the columns of its row that the
    render fills (sha256, frames, sample_rate, written_channels, duration,
    peak, clipped, render_seconds, worker, error). Never raises for a fault
    of the job: its one line is the row's error."""
    out_dir = _pathlib.Path(out_dir)
    if is_whole(job, out_dir, expected):
        return {"id": job["id"], "skipped": True}
    started = _time.perf_counter()
    result = {"id": job["id"], "skipped": False, "sha256": None, "frames": None,
              "sample_rate": None, "written_channels": None, "duration": None, "peak": None,
              "clipped": None, "error": None}
    try:
        samples, rate = _sound(job)
        peak, beyond = _kit.loudness(samples.ravel(order="K"))
        floating = _FLOAT_TAG == next(kind.format_tag for kind in _kit.encodings()
                                      if kind.name == job["options"]["encoding"])
        if job["patch_text"] is not None:
            _write_text(out_dir / job["patch_file"], job["patch_text"])
        with _warnings.catch_warnings():
            _warnings.simplefilter("ignore", _kit.ClipWarning)
            _kit.write(out_dir / job["output"], samples, rate, job["options"]["encoding"])
        result.update(sha256=sha256_of(out_dir / job["output"]), frames=int(samples.shape[0]),
                      sample_rate=int(rate), written_channels=1 if samples.ndim == 1 else 2,
                      duration=samples.shape[0] / rate, peak=float(peak),
                      clipped=0 if floating else int(beyond))
    except Exception as error:  # every fault of one job is its row's, never the run's
        result["error"] = one_line(error)
    result["render_seconds"] = _time.perf_counter() - started
    result["worker"] = worker_name()
    return result


def run_all(jobs, out_dir, expected):
    """run() of each job in turn, with its expected hash: one Dask task."""
    return [run(job, out_dir, hash_) for job, hash_ in zip(jobs, expected)]
