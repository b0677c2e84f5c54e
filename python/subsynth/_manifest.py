"""The jobs of a batch: a manifest's rows read and checked, patch sweeps drawn,
and each job named from its content.

A job renders one sound: a MIDI song through a patch (a file or a preset,
with the patches of its channels and a bank of programs), a patch alone, or
a drawn patch of a sweep playing one note. Its id is the SHA-256 (the first
32 hex digits) of what decides its bytes: the MIDI file's bytes, every
patch as the kit prints it, and the options that change the file
(encoding, channels, rate, normalize; not threads, which change no sample).
The same job names the same file in any run, from any manifest.
"""

import csv as _csv
import dataclasses as _dataclasses
import hashlib as _hashlib
import io as _io
import json as _json
import math as _math
import os as _os
import pathlib as _pathlib
import tomllib as _tomllib

import subsynth as _kit

from . import sweep as _sweep

# The columns a manifest row may have.
INPUTS = ("midi", "patch", "preset", "bank", "patches", "sweep")
OPTIONS = ("rate", "encoding", "channels", "normalize", "threads")
COLUMNS = INPUTS + OPTIONS

SWEEP_KEYS = ("patch", "preset", "parameters", "sampler", "count", "seed", "notes",
              "velocities", "hold")

# The fastest rate the command writes (render --rate).
FASTEST_RATE = 0x7FFFFFFF // (64 * 2)

# The most jobs one sweep row makes (drawn patches x notes x velocities): the
# jobs of a run are held whole.
MOST_SWEEP_JOBS = 1_000_000

# The version of the way a job is named: a change to it names every job anew.
_NAMING = "subsynth-batch 1"


class ManifestError(ValueError):
    """A manifest that cannot be read as one: "jobs.csv:3: ..." (a row's own
    fault, a missing file or a bad option, is that job's error instead)."""


class JobError(ValueError):
    """A fault of one row, recorded as its job's error."""


def general_midi_set():
    """The patches of the General MIDI set, for a row whose bank is "gm": the
    one place where the set joins the batch once the kit has it."""
    raise JobError('bank "gm": the General MIDI set is not in the kit yet; give a bank file '
                   '(--bank) or a patch for the song')


@_dataclasses.dataclass
class Job:
    """One render. `inputs` are the row's values as the manifest gives them
    (the table's columns); the rest is what a worker needs, paths resolved."""
    index: int
    row: int
    inputs: dict
    options: dict
    id: str = ""
    error: str | None = None
    midi: str | None = None
    patch: str | None = None          # a patch file
    preset: str | None = None
    patch_text: str | None = None     # a drawn patch, saved beside its audio
    bank: str | None = None
    patches: dict = _dataclasses.field(default_factory=dict)  # {channel: file}
    labels: dict = _dataclasses.field(default_factory=dict)   # {path: value} of a draw
    sweep: dict = _dataclasses.field(default_factory=dict)    # draw, note, velocity

    @property
    def output(self):
        return f"{self.id}.wav"

    @property
    def patch_file(self):
        return f"{self.id}.toml" if self.patch_text is not None else None


# ---------------------------------------------------------------- reading


def _rows_of_csv(text, name):
    reader = _csv.DictReader(_io.StringIO(text))
    if reader.fieldnames is None:
        return []
    unknown = [c for c in reader.fieldnames if c not in COLUMNS]
    if unknown:
        raise ManifestError(f"{name}: unknown column '{unknown[0]}' (the columns are "
                            f"{', '.join(COLUMNS)})")
    rows = []
    for record in reader:
        if None in record:
            raise ManifestError(f"{name}:{reader.line_num}: more cells than columns")
        rows.append((reader.line_num, {k: v for k, v in record.items() if v not in ("", None)}))
    return rows


def _rows_of_json_lines(text, name):
    rows = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        try:
            row = _json.loads(line)
        except ValueError as error:
            raise ManifestError(f"{name}:{number}: not JSON: {error}") from None
        if not isinstance(row, dict):
            raise ManifestError(f"{name}:{number}: a row is a JSON object, got "
                                f"{type(row).__name__}")
        unknown = [k for k in row if k not in COLUMNS]
        if unknown:
            raise ManifestError(f"{name}:{number}: unknown key '{unknown[0]}' (the keys are "
                                f"{', '.join(COLUMNS)})")
        rows.append((number, {k: v for k, v in row.items() if v not in ("", None)}))
    return rows


def read_manifest(manifest):
    """The rows of a manifest: a CSV or JSON Lines file (by its suffix, .csv
    or .jsonl; else a JSON Lines file when its first character is "{"), or a
    list of dicts. Returns (the directory relative paths start from, [(row
    number, {column: value})]). Raises ManifestError."""
    if isinstance(manifest, (list, tuple)):
        rows = []
        for number, row in enumerate(manifest, 1):
            if not isinstance(row, dict):
                raise ManifestError(f"row {number}: a row is a dict, got {type(row).__name__}")
            unknown = [k for k in row if k not in COLUMNS]
            if unknown:
                raise ManifestError(f"row {number}: unknown key '{unknown[0]}' (the keys are "
                                    f"{', '.join(COLUMNS)})")
            rows.append((number, {k: v for k, v in row.items() if v not in ("", None)}))
        return _pathlib.Path.cwd(), rows
    path = _pathlib.Path(manifest)
    try:
        text = path.read_text(encoding="utf-8")
    except OSError as error:
        raise ManifestError(f"cannot read {path}: {error.strerror}") from None
    except UnicodeDecodeError:
        raise ManifestError(f"{path}: not UTF-8 text") from None
    as_json = path.suffix in (".jsonl", ".ndjson", ".json") or (
        path.suffix != ".csv" and text.lstrip().startswith("{"))
    rows = _rows_of_json_lines(text, str(path)) if as_json else _rows_of_csv(text, str(path))
    return path.parent.resolve(), rows


# ---------------------------------------------------------------- options


def _whole(value, name):
    if isinstance(value, bool):
        raise JobError(f"{name} must be a whole number, got {value!r}")
    if isinstance(value, str):
        try:
            value = int(value.strip())
        except ValueError:
            raise JobError(f"{name} must be a whole number, got '{value}'") from None
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    if not isinstance(value, int):
        raise JobError(f"{name} must be a whole number, got {value!r}")
    return value


_ENCODINGS = tuple(kind.name for kind in _kit.encodings())
_FLOATING = tuple(kind.name for kind in _kit.encodings() if kind.name.startswith("float"))


def options_of(row):
    """The options of a row, checked as the command checks them: encoding
    (a name of subsynth.encodings(), pcm16 by default), channels (1, or 2:
    both channels; a song or patch that pans is stereo either way), rate
    (Hz, 1 to FASTEST_RATE, or the patch's), normalize (a peak above 0 and
    at most 1; true or an empty value is 1), threads (0 to 1024, 1 by
    default: a worker process renders one job at a time)."""
    encoding = row.get("encoding", "pcm16")
    if encoding not in _ENCODINGS:
        raise JobError(f"no encoding named '{encoding}': the encodings are "
                       f"{', '.join(_ENCODINGS)}")
    channels = _whole(row.get("channels", 1), "channels")
    if channels not in (1, 2):
        raise JobError(f"channels takes 1 or 2, got {channels}")
    rate = row.get("rate")
    if rate is not None:
        rate = _whole(rate, "rate")
        if not 1 <= rate <= FASTEST_RATE:
            raise JobError(f"rate takes 1 to {FASTEST_RATE} Hz, got {rate}")
    normalize = row.get("normalize")
    if normalize is not None:
        if normalize is True or (isinstance(normalize, str) and normalize.lower() == "true"):
            normalize = 1.0
        elif normalize is False or (isinstance(normalize, str) and normalize.lower() == "false"):
            normalize = None
        else:
            try:
                normalize = float(normalize)
            except (TypeError, ValueError):
                raise JobError(f"normalize takes a peak above 0 and at most 1, got "
                               f"'{normalize}'") from None
            if not 0.0 < normalize <= 1.0:
                raise JobError(f"normalize takes a peak above 0 and at most 1, got "
                               f"{normalize:g}")
    threads = _whole(row.get("threads", 1), "threads")
    if not 0 <= threads <= 1024:
        raise JobError(f"threads takes 0 (one per core) to 1024, got {threads}")
    return {"encoding": encoding, "channels": channels, "rate": rate, "normalize": normalize,
            "threads": threads}


# --------------------------------------------------------------- patches


class _Patches:
    """Patch files loaded once each, by path and the file's size and time."""

    def __init__(self):
        self._texts = {}

    def text(self, path):
        try:
            stat = _os.stat(path)
        except OSError as error:
            raise _kit.FileError(f"cannot read {path}: {error.strerror}", error.errno,
                                 str(path)) from None
        key = (str(path), stat.st_size, stat.st_mtime_ns)
        if key not in self._texts:
            self._texts[key] = _kit.load_patch(path).toml()
        return self._texts[key]


def _resolve(base, value):
    path = _pathlib.Path(_os.path.expanduser(str(value)))
    return str(path if path.is_absolute() else base / path)


def _channel_files(value, base):
    """--patch CHANNEL=FILE mappings: "2=bass.toml 10=tom.toml" (spaces or
    semicolons between them), or a dict {"10": "tom.toml"}."""
    if isinstance(value, dict):
        pairs = list(value.items())
    else:
        pairs = []
        for item in str(value).replace(";", " ").split():
            channel, equals, file = item.partition("=")
            if not equals or not file:
                raise JobError(f"patches takes CHANNEL=FILE, CHANNEL 1 to 16, got '{item}'")
            pairs.append((channel, file))
    files = {}
    for channel, file in pairs:
        try:
            number = int(channel)
        except (TypeError, ValueError):
            number = 0
        if not 1 <= number <= 16:
            raise JobError(f"patches takes CHANNEL=FILE, CHANNEL 1 to 16, got '{channel}'")
        if number in files:
            raise JobError(f"patches names channel {number} twice")
        files[number] = _resolve(base, file)
    return files


def _bank_programs(path):
    """{program: file} of a bank file, each file named from its directory,
    as the command reads --bank; its faults are the module's to tell when
    the song is rendered, so a bank that cannot be read here adds nothing."""
    try:
        with open(path, "rb") as file:
            table = _tomllib.load(file)
        programs = table.get("programs", {})
        return {int(k): _resolve(_pathlib.Path(path).parent, v) for k, v in programs.items()
                if isinstance(v, str)}
    except (OSError, ValueError, AttributeError):
        return {}


def _file_digest(path):
    digest = _hashlib.sha256()
    try:
        with open(path, "rb") as file:
            for block in iter(lambda: file.read(1 << 20), b""):
                digest.update(block)
    except OSError as error:
        raise _kit.FileError(f"cannot read {path}: {error.strerror}", error.errno,
                             str(path)) from None
    return digest.hexdigest()


def _name(job, patches):
    """The job's id: what decides its bytes, hashed."""
    content = {"naming": _NAMING,
               "midi": _file_digest(job.midi) if job.midi else None,
               "patch": job.patch_text if job.patch_text is not None else
               patches.text(job.patch) if job.patch else _kit.preset(job.preset).toml(),
               "channels": {str(c): patches.text(f) for c, f in sorted(job.patches.items())},
               "programs": {str(p): patches.text(f)
                            for p, f in sorted(_bank_programs(job.bank).items())}
               if job.bank else {},
               "bank": _file_digest(job.bank) if job.bank else None,
               "options": {k: job.options[k] for k in ("encoding", "channels", "rate",
                                                       "normalize")}}
    text = _json.dumps(content, sort_keys=True, separators=(",", ":"))
    return _hashlib.sha256(text.encode()).hexdigest()[:32]


def _error_name(job):
    """A failed job's id: its inputs and options, hashed, so that it has a
    place in the table and its next run finds it again."""
    text = _json.dumps([job.inputs, job.options, job.sweep, job.labels], sort_keys=True,
                       default=str)
    return "error-" + _hashlib.sha256(text.encode()).hexdigest()[:26]


# ----------------------------------------------------------------- sweeps


def note_file(directory, key, velocity, hold):
    """A Standard MIDI File of one note, channel 1, written once into
    `directory` (named from its content) and returned by path: format 0,
    480 ticks a quarter note at 120 beats a minute, the note held `hold`
    seconds (to the nearest tick, 1/960 s)."""
    ticks = max(1, round(hold * 960))

    def number(n):
        out = [n & 0x7F]
        while n > 0x7F:
            n >>= 7
            out.insert(0, (n & 0x7F) | 0x80)
        return bytes(out)

    track = (b"\x00\xff\x51\x03\x07\xa1\x20" + b"\x00" + bytes([0x90, key, velocity]) +
             number(ticks) + bytes([0x80, key, 0]) + b"\x00\xff\x2f\x00")
    data = (b"MThd" + (6).to_bytes(4, "big") + b"\x00\x00\x00\x01\x01\xe0" +
            b"MTrk" + len(track).to_bytes(4, "big") + track)
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / f"note-{key}-{velocity}-{ticks}.mid"
    if not path.exists() or path.read_bytes() != data:
        _write_atomically(path, data)
    return path


def _write_atomically(path, data):
    """`data` as the file `path`, whole or not at all: a temporary file beside
    it, synced, renamed over it."""
    temporary = path.with_name(f".{path.name}.{_os.getpid()}.tmp")
    try:
        with open(temporary, "wb") as file:
            file.write(data)
            file.flush()
            _os.fsync(file.fileno())
        _os.replace(temporary, path)
    finally:
        if temporary.exists():
            temporary.unlink()


def _sweep_spec(value, base):
    if isinstance(value, dict):
        return value, base
    path = _pathlib.Path(_resolve(base, value))
    try:
        spec = _json.loads(path.read_text(encoding="utf-8"))
    except OSError as error:
        raise JobError(f"cannot read {path}: {error.strerror}") from None
    except ValueError as error:
        raise JobError(f"{path}: not JSON: {error}") from None
    if not isinstance(spec, dict):
        raise JobError(f"{path}: a sweep is a JSON object")
    return spec, path.parent


def _notes(spec, key, default, low):
    values = spec.get(key, default)
    if not isinstance(values, list) or not values:
        raise JobError(f"sweep: {key} is a list of whole numbers {low} to 127")
    for value in values:
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= 127:
            raise JobError(f"sweep: {key} holds whole numbers {low} to 127, got {value!r}")
    return values


def _sweep_jobs(spec, base, row, inputs, options, out_dir):
    """The jobs of a sweep row: each drawn patch at each note and velocity."""
    unknown = [k for k in spec if k not in SWEEP_KEYS]
    if unknown:
        raise JobError(f"sweep: unknown key '{unknown[0]}' (the keys are "
                       f"{', '.join(SWEEP_KEYS)})")
    if ("patch" in spec) == ("preset" in spec):
        raise JobError("sweep: give its base patch, a patch file or a preset")
    patch = _kit.load_patch(_resolve(base, spec["patch"])) if "patch" in spec else \
        _kit.preset(spec["preset"])
    parameters = spec.get("parameters")
    if not isinstance(parameters, dict) or not parameters:
        raise JobError("sweep: parameters maps each parameter's path to its range")
    notes = _notes(spec, "notes", [60], 0)
    velocities = _notes(spec, "velocities", [100], 1)
    hold = spec.get("hold", 1.0)
    if isinstance(hold, bool) or not isinstance(hold, (int, float)) or \
            not _math.isfinite(hold) or not 0 < hold <= 3600:
        raise JobError(f"sweep: hold is the note's length, above 0 and at most 3600 s, "
                       f"got {hold!r}")
    try:
        draws = _sweep.draw(patch, parameters, count=spec.get("count"), seed=spec.get("seed", 0),
                            sampler=spec.get("sampler", "uniform"))
    except ValueError as error:
        raise JobError(f"sweep: {error}") from None
    if len(draws) * len(notes) * len(velocities) > MOST_SWEEP_JOBS:
        raise JobError(f"sweep: {len(draws)} patches x {len(notes)} notes x {len(velocities)} "
                       f"velocities is more than {MOST_SWEEP_JOBS} jobs")
    jobs = []
    for drawn in draws:
        for note in notes:
            for velocity in velocities:
                midi = note_file(out_dir / "notes", note, velocity, hold)
                jobs.append(Job(0, row, dict(inputs, midi=str(midi.relative_to(out_dir))),
                                options, midi=str(midi), patch_text=drawn.text,
                                labels=dict(drawn.values),
                                sweep={"draw": drawn.index, "note": note,
                                       "velocity": velocity}))
    return jobs


# ------------------------------------------------------------------- jobs


def _row_jobs(number, row, base, out_dir, patches):
    inputs = {k: row[k] if isinstance(row[k], str) else _json.dumps(row[k], sort_keys=True)
              for k in INPUTS if k in row}
    job = Job(0, number, inputs, {})
    try:
        job.options = options_of(row)
        if "sweep" in row:
            others = [k for k in ("midi", "patch", "preset", "bank", "patches") if k in row]
            if others:
                raise JobError(f"a sweep row takes its patch from the sweep, not {others[0]}")
            spec, spec_base = _sweep_spec(row["sweep"], base)
            return _sweep_jobs(spec, spec_base, number, inputs, job.options, out_dir)
        if ("patch" in row) == ("preset" in row):
            raise JobError("give one patch file or one preset")
        if "patch" in row:
            job.patch = _resolve(base, row["patch"])
        else:
            job.preset = str(row["preset"])
        if "midi" in row:
            job.midi = _resolve(base, row["midi"])
        elif "bank" in row or "patches" in row or "threads" in row:
            raise JobError("bank, patches and threads go with midi")
        if "bank" in row:
            if str(row["bank"]).strip().lower() == "gm":
                general_midi_set()
            job.bank = _resolve(base, row["bank"])
        if "patches" in row:
            job.patches = _channel_files(row["patches"], base)
    except (JobError, _kit.Error) as error:
        job.error = str(error)
    return [job]


def plan(manifest, out_dir):
    """The jobs of a manifest in their canonical order (the manifest's rows in
    order, a sweep's jobs by draw, note and velocity), each named. A row
    that cannot become a job is one job with its error. Raises
    ManifestError for a manifest that cannot be read."""
    out_dir = _pathlib.Path(out_dir)
    base, rows = read_manifest(manifest)
    patches = _Patches()
    jobs = []
    for number, row in rows:
        for job in _row_jobs(number, row, base, out_dir, patches):
            job.index = len(jobs)
            if job.error is None:
                try:
                    job.id = _name(job, patches)
                except _kit.Error as error:
                    job.error = str(error)
            if job.error is not None:
                job.id = _error_name(job)
            jobs.append(job)
    return jobs
