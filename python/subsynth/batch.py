"""Batch rendering on Dask: a manifest of jobs (MIDI songs through their
patches, patches alone, patch sweeps) rendered by the worker processes of
one machine or of a cluster, resumable, each file the command's to the
last byte.

    rows = subsynth.batch.render("jobs.csv", "out")            # one worker a core
    rows = subsynth.batch.render("jobs.csv", "out", client="tcp://host:8786")

A manifest is CSV or JSON Lines, one job a row; its columns (relative paths
start from the manifest's directory):

    midi      a Standard MIDI File; without it the patch is rendered alone
    patch     the patch file, or
    preset    a preset's name
    bank      a bank file of programs' patches (--bank); "gm", the General
              MIDI set, is refused until the kit has it
    patches   CHANNEL=FILE ... : the patches of MIDI channels (--patch)
    sweep     a patch sweep: a JSON object (inline in JSON Lines) or a JSON
              file: {"patch" or "preset", "parameters": {path: {"low",
              "high", "scale", "count"}}, "sampler": "uniform" or "grid",
              "count", "seed", "notes", "velocities", "hold"}; each drawn
              patch plays each note at each velocity for `hold` seconds
    rate, encoding, channels, normalize, threads: as `subsynth render`
              takes them (--rate, --encoding, --channels, --normalize,
              --threads; threads 1 by default)

Each job's file is OUT/<id>.wav, its id a hash of what decides its bytes
(_manifest.py); a drawn patch's text is OUT/<id>.toml beside it. A run
appends each finished job to OUT/journal.jsonl and to the results table,
OUT/results.csv and OUT/results.jsonl (and OUT/results.parquet with
pyarrow), rewritten in the jobs' order when the run ends (_table.py). A run
skips every job whose file holds the SHA-256 the journal recorded for it,
and renders again one whose file is missing or differs; a job that fails is
a row with its error and stops nothing; a worker lost in a job has the job
run again elsewhere (Dask's resilience: up to
distributed.scheduler.allowed-failures losses, 3 by default, then the row
tells it).

On a cluster every worker reads the inputs and writes OUT by the same paths
as the machine that runs render(): a shared file system.
"""

import argparse as _argparse
import contextlib as _contextlib
import dataclasses as _dataclasses
import fcntl as _fcntl
import json as _json
import os as _os
import pathlib as _pathlib
import sys as _sys
import uuid as _uuid

from . import _job, _manifest, _table
from ._manifest import ManifestError

__all__ = ["ManifestError", "Progress", "RunError", "main", "render"]

RUN_COLUMNS = _table.RUN_COLUMNS


class RunError(RuntimeError):
    """A run that cannot start: OUT in use by another run, a scheduler that
    cannot be reached."""


@_dataclasses.dataclass
class Progress:
    """Where a run stands, handed to render()'s `progress` after each job:
    jobs finished (rendered, found whole or failed) of `total`, and the row
    of the job that finished last."""
    total: int
    done: int = 0
    failed: int = 0
    skipped: int = 0
    row: dict | None = None


@_contextlib.contextmanager
def _locked(out_dir):
    """OUT for one run at a time: a second run into it is refused."""
    with open(out_dir / ".lock", "a+") as file:
        try:
            _fcntl.flock(file, _fcntl.LOCK_EX | _fcntl.LOCK_NB)
        except BlockingIOError:
            raise RunError(f"{out_dir}: another run is writing into it") from None
        try:
            yield
        finally:
            _fcntl.flock(file, _fcntl.LOCK_UN)


@_contextlib.contextmanager
def _dask_client(client, workers):
    """The client of a run: the caller's, one connected to an address, or a
    LocalCluster of `workers` processes (one a core by default), one thread
    each, closed with the run."""
    from distributed import Client, LocalCluster
    if isinstance(client, Client):
        if workers:
            client.wait_for_workers(workers)
        yield client
        return
    if client is not None:
        try:
            connected = Client(client)
        except (OSError, TimeoutError) as error:
            raise RunError(f"cannot reach the scheduler at {client}: {error}") from None
        with connected:
            if workers:
                connected.wait_for_workers(workers)
            yield connected
        return
    count = workers or _os.cpu_count() or 1
    with LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as local:
        local.wait_for_workers(count)
        yield local


def _remove_leftovers(out_dir):
    """The temporary files a killed run left (".NAME.PID.tmp" of a patch's
    text or a note, ".NAME.<16 hex digits>.tmp" of the kit's writer where
    the file system has no O_TMPFILE): no run but this one writes into OUT
    now, and none of them was ever a finished file."""
    for folder in (out_dir, out_dir / "notes"):
        for leftover in folder.glob(".*.tmp"):
            leftover.unlink(missing_ok=True)


def _payload(job):
    return {"id": job.id, "output": job.output, "patch_file": job.patch_file,
            "patch_text": job.patch_text, "midi": job.midi, "patch": job.patch,
            "preset": job.preset, "bank": job.bank, "patches": dict(job.patches),
            "options": dict(job.options)}


def _lost(error):
    """The row's error of a job Dask could not finish (its workers lost)."""
    return "dask: " + _job.one_line(error)


def _recorded_result(row):
    return {k: row.get(k) for k in _table.COLUMNS[_table.COLUMNS.index("sha256"):]}


def render(manifest, out_dir, client=None, workers=None, progress=None, chunk=None):
    """Renders every job of `manifest` into `out_dir` and returns the results
    table: a list of rows (dicts of the columns of _table.COLUMNS, then a
    sweep's parameters by path), one per job, in the jobs' order.

    manifest: a CSV or JSON Lines file, or a list of row dicts (relative
    paths then start from the current directory). client: None for a
    LocalCluster of `workers` processes (one a core by default) started and
    closed here; a distributed.Client; or a scheduler's address
    ("tcp://host:8786"), `workers` then the workers to wait for. progress:
    called with a Progress after each finished job. chunk: the jobs one
    Dask task renders in turn (by default about 8 tasks a worker thread, at
    most 32 jobs a task); a lost worker's task is run again whole, its jobs
    found whole skipped by their hashes.

    Raises ManifestError for a manifest that cannot be read, RunError for an
    `out_dir` another run is writing into or a scheduler that cannot be
    reached, ValueError for a chunk below 1; a job's fault is its row's
    `error`. The LocalCluster's workers start by spawning Python afresh,
    which imports the calling script again: a script that calls render()
    without a client keeps its work under `if __name__ == "__main__":`.
    """
    if chunk is not None and (isinstance(chunk, bool) or not isinstance(chunk, int) or chunk < 1):
        raise ValueError(f"chunk takes 1 or more jobs, got {chunk!r}")
    out_dir = _pathlib.Path(out_dir).resolve()
    out_dir.mkdir(parents=True, exist_ok=True)
    with _locked(out_dir):
        _remove_leftovers(out_dir)
        jobs = _manifest.plan(manifest, out_dir)
        recorded = _table.read_journal(out_dir)
        labels = list(dict.fromkeys(path for job in jobs for path in job.labels))
        rows = [None] * len(jobs)
        state = Progress(total=len(jobs))
        table = _table.Table(out_dir, list(_table.COLUMNS) + labels, [])
        try:
            by_id, failed = {}, []
            for job in jobs:
                if job.error is not None:
                    # Found again by every run: the journal keeps renders only.
                    rows[job.index] = _table.row_of(job, {"error": job.error})
                    table.append(rows[job.index], journal=False)
                    failed.append((rows[job.index], False))
                else:
                    by_id.setdefault(job.id, []).append(job)
            table.flush()
            _report(failed, state, progress)
            if by_id:
                with _dask_client(client, workers) as dask:
                    _run(dask, by_id, out_dir, recorded, rows, table, state, progress, chunk)
            rows = [{c: row.get(c) for c in table.columns} for row in rows]
            table.finish(rows)
        finally:
            table.close()
        return rows


def _chunk_size(dask, jobs, chunk):
    """Jobs a Dask task renders in turn: `chunk`, or by default enough that
    each worker thread has about 8 tasks of the run (at most 32 jobs each),
    so that the scheduler's few milliseconds a task stay small beside short
    renders and the last tasks still spread over the workers."""
    if chunk is not None:
        return chunk
    threads = sum(w["nthreads"] for w in dask.scheduler_info()["workers"].values()) or 1
    return max(1, min(32, jobs // (8 * threads)))


def _run(dask, by_id, out_dir, recorded, rows, table, state, progress, chunk):
    from distributed import as_completed
    token = _uuid.uuid4().hex[:8]
    ids = list(by_id)
    size = _chunk_size(dask, len(ids), chunk)
    chunks = [ids[i:i + size] for i in range(0, len(ids), size)]
    # A task's key names its first job (and how many follow it).
    keys = {f"subsynth-render-{part[0]}{'' if len(part) == 1 else f'+{len(part) - 1}'}-{token}":
            part for part in chunks}
    expected = []
    for part in chunks:
        expected.append([])
        for job_id in part:
            row = recorded.get(job_id)
            expected[-1].append(row["sha256"] if row and row.get("error") is None else None)
    futures = dask.map(_job.run_all, [[_payload(by_id[i][0]) for i in part] for part in chunks],
                       [str(out_dir)] * len(chunks), expected, key=list(keys), pure=False)
    pending = set(futures)
    # The results reach this loop in batches, fetched by the client in the
    # background: one round trip to a worker per result, in turn, would hold
    # the run to the latency of the network. The tables are flushed once a
    # batch.
    finished = as_completed(futures, with_results=True, raise_errors=False)
    done = []
    try:
        for batch in finished.batches():
            for future, outcome in batch:
                pending.discard(future)
                part = keys[future.key]
                if future.status != "finished":
                    lost = {"error": _lost(outcome), "render_seconds": None, "worker": None}
                    outcome = [lost] * len(part)
                future.release()
                for job_id, result in zip(part, outcome):
                    done += _record(by_id[job_id], result, recorded.get(job_id), rows, table)
            table.flush()
            _report(done, state, progress)
            done = []
    finally:
        # A run ended early (Ctrl-C, a fault of the run itself) leaves no
        # job of its own on the cluster.
        if pending:
            dask.cancel(list(pending))


def _record(jobs, result, recorded, rows, table):
    """Appends the rows of the jobs of one id (a job the manifest names twice
    has two), from its result or, for a file found whole, from the journal;
    returns (row, found whole) of each."""
    fresh = not result.get("skipped")
    if not fresh:
        result = _recorded_result(recorded)
    for number, job in enumerate(jobs):
        rows[job.index] = _table.row_of(job, result)
        table.append(rows[job.index], journal=fresh and number == 0)
    return [(rows[job.index], not fresh) for job in jobs]


def _report(done, state, progress):
    """Counts the rows the tables hold now and tells `progress` of each."""
    for row, whole in done:
        state.done += 1
        state.failed += row["error"] is not None
        state.skipped += whole
        state.row = row
        if progress:
            progress(state)


# ---------------------------------------------------------------- command


class _Bar:
    """The progress bar on standard error (tqdm): jobs done of all, failed,
    jobs per second and the time left; none when standard error is no
    terminal."""

    def __init__(self, quiet):
        self._bar = None
        self._quiet = quiet

    def __call__(self, state):
        if self._quiet:
            return
        if self._bar is None:
            from tqdm import tqdm
            self._bar = tqdm(total=state.total, unit="job", disable=None, dynamic_ncols=True,
                             smoothing=0.05)
        self._bar.update(state.done - self._bar.n)
        self._bar.set_postfix_str(f"failed {state.failed}, found whole {state.skipped}",
                                  refresh=False)

    def close(self):
        if self._bar is not None:
            self._bar.close()


def main(argv=None):
    """subsynth-batch MANIFEST OUT [--scheduler ADDRESS] [--workers N]: exit
    status 0 when every job rendered, 1 when a job failed (the table tells
    which) or the run could not start or write, 2 for a manifest or an
    argument that cannot be used."""
    parser = _argparse.ArgumentParser(
        prog="subsynth-batch",
        description="Render a manifest of jobs (MIDI songs, patches, patch sweeps) on Dask into "
                    "OUT, resuming what an earlier run into OUT left.",
        epilog="Examples:\n  subsynth-batch jobs.csv out\n"
               "  subsynth-batch jobs.jsonl out --workers 4\n"
               "  subsynth-batch jobs.csv /shared/out --scheduler tcp://head:8786",
        formatter_class=_argparse.RawDescriptionHelpFormatter)
    parser.add_argument("manifest", help="the jobs: a CSV or JSON Lines file, one job a row")
    parser.add_argument("out", help="the folder of the files and the results table")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a Dask scheduler's address (tcp://HOST:8786); without it a "
                             "LocalCluster runs on this machine")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the LocalCluster (one a core by default); "
                             "with --scheduler, the workers to wait for")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress bar")
    parser.add_argument("--log", action="store_true",
                        help="print each finished job's row on standard output, one JSON "
                             "object a line")
    arguments = parser.parse_args(argv)
    if arguments.workers is not None and arguments.workers < 1:
        parser.error(f"--workers takes 1 or more, got {arguments.workers}")
    bar = _Bar(arguments.quiet)

    def report(state):
        bar(state)
        if arguments.log:
            print(_json.dumps(state.row), flush=True)

    try:
        rows = render(arguments.manifest, arguments.out, client=arguments.scheduler,
                      workers=arguments.workers, progress=report)
    except ManifestError as error:
        bar.close()
        print(f"subsynth-batch: {error}", file=_sys.stderr)
        return 2
    except RunError as error:
        bar.close()
        print(f"subsynth-batch: {error}", file=_sys.stderr)
        return 1
    except OSError as error:
        bar.close()
        print(f"subsynth-batch: cannot write {error.filename or arguments.out}: "
              f"{error.strerror or error}", file=_sys.stderr)
        return 1
    except KeyboardInterrupt:
        bar.close()
        return 130
    bar.close()
    failed = sum(row["error"] is not None for row in rows)
    if failed:
        print(f"subsynth-batch: {failed} of {len(rows)} jobs failed; the column error of "
              f"{_pathlib.Path(arguments.out) / 'results.csv'} tells why", file=_sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    _sys.exit(main())
