"""The results of a batch: the journal that a run appends each finished job
to and that the next run resumes from, and the results table.

OUT/journal.jsonl holds one JSON object per finished job, in the order the
jobs finished, over every run into OUT; a later row of a job replaces an
earlier one. A line cut short by a killed run is dropped when the journal
is next opened. OUT/results.csv and OUT/results.jsonl (and
OUT/results.parquet where pyarrow is importable) are the table of the
manifest's jobs: begun anew when a run starts, appended as each job
finishes (rendered, found whole or failed), and rewritten in the canonical
order (the jobs' order, the column `job`) when the run ends.
"""

import csv as _csv
import io as _io
import json as _json
import math as _math
import os as _os
import pathlib as _pathlib
import time as _time

try:
    import pyarrow as _pyarrow
    import pyarrow.parquet as _parquet
except ImportError:
    _pyarrow = None

# The table's columns before the drawn parameters of a sweep, which follow
# by path in the order the sweeps name them.
COLUMNS = ("job", "id", "row", "midi", "patch", "preset", "bank", "patches", "sweep", "draw",
           "note", "velocity", "encoding", "channels", "rate", "normalize", "threads", "output",
           "patch_file", "sha256", "frames", "sample_rate", "written_channels", "duration",
           "peak", "clipped", "render_seconds", "worker", "error")

# The columns that tell where and how long a job ran: the only ones in which
# two runs of the same manifest differ.
RUN_COLUMNS = ("render_seconds", "worker")

JOURNAL = "journal.jsonl"
TABLE = "results"

# The journal is synced to the disk at most this often (seconds): the rows of
# each batch of finished jobs reach the kernel at once, which keeps them when
# the run is killed.
_SYNC_EVERY = 1.0


def row_of(job, result):
    """The table's row of a Job (_manifest.py) and its result (_job.py)."""
    row = {"job": job.index, "id": job.id, "row": job.row}
    for key in ("midi", "patch", "preset", "bank", "patches", "sweep"):
        row[key] = job.inputs.get(key)
    for key in ("draw", "note", "velocity"):
        row[key] = job.sweep.get(key)
    for key in ("encoding", "channels", "rate", "normalize", "threads"):
        row[key] = job.options.get(key)
    row["output"] = job.output if job.error is None else None
    row["patch_file"] = job.patch_file if job.error is None else None
    for key in COLUMNS[COLUMNS.index("sha256"):]:
        row[key] = result.get(key)
    if row["error"] is not None:
        row["output"] = row["patch_file"] = None
    row.update(job.labels)
    return row


def _open_journal(path):
    """The journal for appending, a partial last line (a run killed as it
    wrote it) cut off first."""
    file = open(path, "a+b")
    end = file.seek(0, _os.SEEK_END)
    keep, position = 0, end
    while position > 0:
        step = min(65536, position)
        file.seek(position - step)
        cut = file.read(step).rfind(b"\n")
        if cut >= 0:
            keep = position - step + cut + 1
            break
        position -= step
    if keep != end:
        file.truncate(keep)
    return file


def read_journal(out_dir):
    """{id: row} of every job the journal of `out_dir` recorded, the latest
    row of each."""
    rows = {}
    try:
        with open(_pathlib.Path(out_dir) / JOURNAL, "rb") as file:
            for line in file:
                if not line.endswith(b"\n"):
                    break
                try:
                    row = _json.loads(line)
                except ValueError:
                    continue
                if isinstance(row, dict) and isinstance(row.get("id"), str):
                    rows[row["id"]] = row
    except FileNotFoundError:
        pass
    return rows


def _text(value):
    if value is None:
        return ""
    if isinstance(value, float):
        return repr(value)
    return str(value)


def _json_value(value):
    if isinstance(value, float) and not _math.isfinite(value):
        return None
    return value


class Table:
    """The journal and the results tables of one run, opened by the run."""

    def __init__(self, out_dir, columns, rows):
        self.out_dir = _pathlib.Path(out_dir)
        self.columns = list(columns)
        self.journal = _open_journal(self.out_dir / JOURNAL)
        self._synced = _time.monotonic()
        self._rewrite(rows)
        self.csv = open(self.out_dir / f"{TABLE}.csv", "a", encoding="utf-8", newline="")
        self.jsonl = open(self.out_dir / f"{TABLE}.jsonl", "a", encoding="utf-8")

    def append(self, row, journal=True):
        """Adds a finished job's row: to the journal (unless it is a row the
        journal holds already) and to both tables; flush() hands it on."""
        line = _json.dumps({k: _json_value(v) for k, v in row.items()}, sort_keys=False)
        if journal:
            self.journal.write(line.encode() + b"\n")
        writer = _csv.writer(self.csv, lineterminator="\n")
        writer.writerow([_text(row.get(c)) for c in self.columns])
        self.jsonl.write(_json.dumps({c: _json_value(row.get(c)) for c in self.columns}) + "\n")

    def flush(self):
        """The rows appended so far handed to the kernel, which keeps them
        when the run is killed; the journal synced to the disk at most once
        a second."""
        self.journal.flush()
        if _time.monotonic() - self._synced > _SYNC_EVERY:
            _os.fsync(self.journal.fileno())
            self._synced = _time.monotonic()
        self.csv.flush()
        self.jsonl.flush()

    def finish(self, rows):
        """Closes the run: the journal synced, the tables rewritten whole in
        the canonical order."""
        self.journal.flush()
        _os.fsync(self.journal.fileno())
        self.journal.close()
        self.csv.close()
        self.jsonl.close()
        self._rewrite(rows)
        if _pyarrow is not None:
            table = _pyarrow.Table.from_pylist(
                [{c: _json_value(r.get(c)) for c in self.columns} for r in rows])
            temporary = self.out_dir / f".{TABLE}.parquet.tmp"
            _parquet.write_table(table, temporary)
            _os.replace(temporary, self.out_dir / f"{TABLE}.parquet")

    def close(self):
        for file in (self.journal, getattr(self, "csv", None), getattr(self, "jsonl", None)):
            if file is not None and not file.closed:
                file.close()

    def _rewrite(self, rows):
        """Both tables whole, `rows` in the order given, each written beside
        its name and renamed over it."""
        text = _io.StringIO()
        writer = _csv.writer(text, lineterminator="\n")
        writer.writerow(self.columns)
        for row in rows:
            writer.writerow([_text(row.get(c)) for c in self.columns])
        lines = "".join(_json.dumps({c: _json_value(r.get(c)) for c in self.columns}) + "\n"
                        for r in rows)
        for name, content in ((f"{TABLE}.csv", text.getvalue()), (f"{TABLE}.jsonl", lines)):
            temporary = self.out_dir / f".{name}.tmp"
            with open(temporary, "w", encoding="utf-8", newline="") as file:
                file.write(content)
                file.flush()
                _os.fsync(file.fileno())
            _os.replace(temporary, self.out_dir / name)


def read_table(path):
    """A results table written by a run (results.jsonl or results.csv) as a
    list of rows; CSV cells are text, an empty one None."""
    path = _pathlib.Path(path)
    if path.suffix == ".csv":
        with open(path, encoding="utf-8", newline="") as file:
            return [{k: (v if v != "" else None) for k, v in row.items()}
                    for row in _csv.DictReader(file)]
    with open(path, encoding="utf-8") as file:
        return [_json.loads(line) for line in file if line.strip()]
