"""Batch renders on a real Dask cluster of this machine: a corpus of 60 jobs
(MIDI songs, patches, patch sweeps, two broken inputs) gives the command's
files byte for byte and a table whose hashes are the files'; a worker
killed mid-job, a whole run killed and restarted, and damaged files each
end with every job rendered once and the table an uninterrupted run's.

Each cluster is started here on loopback with ports the system picks and
closed here; its worker processes end with the test's process (Dask's
workers watch their parent) and any left at exit are killed by pid."""
import atexit
import fcntl
import hashlib
import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import subsynth
from subsynth import batch
from subsynth._table import RUN_COLUMNS, read_table

distributed = pytest.importorskip("distributed")
cloudpickle = pytest.importorskip("cloudpickle")

pytestmark = pytest.mark.cluster

# Generous limits for a loaded two-core machine: Dask's own readiness and the
# runs are waited for, never slept on.
READY = 300
RUN = 900
# The console entry as CMake configures it beside the package.
SCRIPT = pathlib.Path(subsynth.__file__).parents[1] / "subsynth-batch"


def _kill_left_children(pids):
    # A worker that is still this process's child at exit is killed by pid;
    # a pid that another process has since taken is left alone.
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        if parent == os.getpid():
            os.kill(pid, signal.SIGKILL)


def _pids(dask_scheduler):
    return {address: worker.pid for address, worker in dask_scheduler.workers.items()}


def worker_pids(client):
    """{address: pid} of the workers, as the scheduler knows them."""
    return client.run_on_scheduler(_pids)


@pytest.fixture(scope="module")
def cluster():
    """A LocalCluster of 3 worker processes, one thread each."""
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", scheduler_port=0, dashboard_address=None,
                                  silence_logs=40) as local, distributed.Client(local) as client:
        client.wait_for_workers(3, timeout=READY)
        atexit.register(_kill_left_children, list(worker_pids(client).values()))
        yield client


# ------------------------------------------------------------------ corpus


def corpus(source, directory):
    """A manifest of 60 jobs: 10 songs, 16 patches alone, 32 drawn patches
    of two sweeps (one uniform, one grid from a file of its own) and two
    broken inputs (a MIDI file cut short, a patch with a fault)."""
    midi, patches = source / "examples" / "midi", source / "examples" / "patches"
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "cut.mid").write_bytes((midi / "piece.mid").read_bytes()[:200])
    (directory / "bad.toml").write_text((midi / "lead.toml").read_text().replace(
        "[voice.filter]", "[voice.filter]\nq = -1.0", 1))
    (directory / "bank.toml").write_text(f'[programs]\n0 = "{midi / "lead.toml"}"\n')
    band = f"2={midi / 'bass.toml'} 3={midi / 'lead.toml'} 10={midi / 'tom.toml'}"
    rows = [
        {"midi": midi / "piece.mid", "patch": midi / "pad.toml", "patches": band},
        {"midi": midi / "piece.mid", "patch": midi / "pad.toml", "patches": band,
         "normalize": 0.9, "encoding": "pcm24"},
        {"midi": midi / "piece.mid", "patch": midi / "keys.toml", "encoding": "pcm8"},
        {"midi": midi / "pedal_piece.mid", "patch": midi / "keys.toml",
         "patches": f"2={midi / 'bend_lead.toml'}"},
        {"midi": midi / "pedal_piece.mid", "patch": midi / "keys.toml",
         "patches": f"2={midi / 'bend_lead.toml'}", "rate": 22050, "encoding": "float32"},
        {"midi": midi / "sequence.mid", "patch": midi / "sequence.toml"},
        {"midi": midi / "sequence.mid", "patch": midi / "sequence.toml", "channels": 2,
         "encoding": "mulaw"},
        {"midi": midi / "sequence.mid", "preset": "droptom", "rate": 48000, "normalize": 1},
        {"midi": midi / "sequence.mid", "patch": midi / "sequence.toml",
         "bank": directory / "bank.toml", "threads": 2},
        {"midi": midi / "sequence.mid", "patch": midi / "lead.toml", "encoding": "ima_adpcm"},
    ]
    rows += [{"patch": path} for path in sorted(patches.glob("*.toml"))]
    rows += [{"preset": "lowsaw", "encoding": "float64"},
             {"preset": "sweepsaw", "encoding": "alaw"},
             {"preset": "droptom", "channels": 2},
             {"preset": "twinsaw", "rate": 32000}]
    rows.append({"sweep": {"patch": str(patches / "pluck_bass.toml"), "count": 6, "seed": 40,
                           "parameters": {"voice[1].filter.frequency.base": {},
                                          "voice[1].envelope.decay": {},
                                          "voice[1].filter.q": {"low": 0.7, "high": 6.0}},
                           "notes": [40, 52], "velocities": [64, 127], "hold": 0.4},
                 "normalize": 0.9})
    (directory / "grid.json").write_text(json.dumps(
        {"preset": "sweepsaw", "sampler": "grid", "hold": 0.3, "notes": [57, 69],
         "velocities": [100],
         "parameters": {"voice[1].filter.q": {"low": 0.5, "high": 4.0, "count": 2},
                        "voice[1].envelope.decay": {"count": 2}}}))
    rows.append({"sweep": "grid.json", "encoding": "pcm24"})
    rows += [{"midi": directory / "cut.mid", "patch": midi / "pad.toml"},
             {"midi": midi / "sequence.mid", "patch": directory / "bad.toml"}]
    manifest = directory / "jobs.jsonl"
    manifest.write_text("".join(json.dumps({k: str(v) if isinstance(v, pathlib.Path) else v
                                            for k, v in row.items()}) + "\n" for row in rows))
    return manifest


def command_arguments(row, out):
    """`subsynth render` of a row of the table: the same job on one process."""
    args = ["render"]
    if row["patch_file"]:
        args.append(out / row["patch_file"])
    elif row["patch"]:
        args.append(row["patch"])
    else:
        args += ["--preset", row["preset"]]
    if row["midi"]:
        args += ["--midi", out / row["midi"] if row["sweep"] else row["midi"]]
        args += ["--threads", row["threads"]]
    for mapping in (row["patches"] or "").split():
        args += ["--patch", mapping]
    if row["bank"]:
        args += ["--bank", row["bank"]]
    args += ["--encoding", row["encoding"], "--channels", row["channels"], "-q"]
    if row["rate"]:
        args += ["--rate", row["rate"]]
    if row["normalize"] is not None:
        args += ["--normalize", row["normalize"]]
    return args


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def without_run(rows):
    return [{k: v for k, v in row.items() if k not in RUN_COLUMNS} for row in rows]


def journal_ids(out):
    """The ids of the journal's rows in order; a last line cut short by a
    killed run is no row."""
    text = (out / "journal.jsonl").read_text()
    return [json.loads(line)["id"] for line in text.split("\n")[:-1]]


def stray_files(out):
    """Files in OUT that no job, table or note explains (a partial write)."""
    known = {"journal.jsonl", "results.csv", "results.jsonl", "results.parquet", ".lock"}
    rows = read_table(out / "results.jsonl")
    known |= {r["output"] for r in rows if r["output"]}
    known |= {r["patch_file"] for r in rows if r["patch_file"]}
    known |= {r["midi"] for r in rows if r["sweep"]}
    return sorted(str(p.relative_to(out)) for p in out.rglob("*")
                  if p.is_file() and str(p.relative_to(out)) not in known)


@pytest.fixture(scope="module")
def reference(cluster, source, tmp_path_factory):
    """The corpus rendered once, uninterrupted: (manifest, OUT, rows)."""
    directory = tmp_path_factory.mktemp("corpus")
    manifest = corpus(source, directory / "in")
    out = directory / "out"
    rows = batch.render(manifest, out, client=cluster)
    return manifest, out, rows


def test_a_corpus_renders_as_the_command_renders(reference, command, tmp_path):
    manifest, out, rows = reference
    assert len(rows) == 60 and [r["job"] for r in rows] == list(range(60))
    failed = [r for r in rows if r["error"]]
    assert [(pathlib.Path(r["midi"]).name, pathlib.Path(r["patch"]).name) for r in failed] == \
        [("cut.mid", "pad.toml"), ("sequence.mid", "bad.toml")]
    assert sum(1 for r in rows if r["sweep"]) == 32
    for row in rows:
        args = command_arguments(row, out) + ["-o", tmp_path / "theirs.wav"]
        done = command(*args)
        if row["error"]:
            assert done.returncode == 2 and row["output"] is None
            assert done.stderr.strip() == f"subsynth: {row['error']}"
            continue
        assert done.returncode == 0, (args, done.stderr)
        ours = out / row["output"]
        assert ours.read_bytes() == (tmp_path / "theirs.wav").read_bytes(), args
        assert row["sha256"] == sha256(ours)
        info = subsynth.probe(ours)
        assert (info.frames, info.sample_rate, info.channels) == \
            (row["frames"], row["sample_rate"], row["written_channels"])
    # The tables on disk are the rows returned, in the same order.
    assert read_table(out / "results.jsonl") == rows
    csv = read_table(out / "results.csv")
    assert [(r["id"], r["sha256"]) for r in csv] == [(r["id"], r["sha256"]) for r in rows]
    # A sweep's labels are columns, and the saved patch holds them.
    drawn = next(r for r in rows if r["sweep"] and r["voice[1].filter.q"] is not None)
    assert subsynth.load_patch(out / drawn["patch_file"]).to_dict()["voice"][0]["filter"]["q"] \
        == drawn["voice[1].filter.q"]
    assert journal_ids(out).count(failed[0]["id"]) == 1 and stray_files(out) == []


class _KillAtFirstJob(distributed.WorkerPlugin):
    """On the first worker to start a job (a file made once decides which),
    tells the test its address and the job's key over a socket, then holds
    the worker in that job until the test kills it."""

    def __init__(self, port, marker):
        self.port, self.marker = port, marker

    def setup(self, worker):
        self.worker = worker

    def transition(self, key, start, finish, **kwargs):
        if finish != "executing":
            return
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return
        with socket.create_connection(("127.0.0.1", self.port)) as told:
            told.sendall(json.dumps([self.worker.address, key]).encode())
        threading.Event().wait()


def test_a_worker_killed_mid_job_has_its_job_run_elsewhere(cluster, reference, tmp_path):
    manifest, _, expected = reference
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(READY)
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    plugin = _KillAtFirstJob(listener.getsockname()[1], str(tmp_path / "fired"))
    cluster.register_worker_plugin(plugin, name="kill-at-first-job")
    try:
        with ThreadPoolExecutor(1) as pool:
            run = pool.submit(batch.render, manifest, tmp_path / "out", client=cluster)
            told, _ = listener.accept()
            with told:
                address, key = json.loads(told.recv(4096))
            pid = worker_pids(cluster)[address]
            os.kill(pid, signal.SIGKILL)
            rows = run.result(timeout=RUN)
    finally:
        cluster.unregister_worker_plugin("kill-at-first-job")
        cloudpickle.unregister_pickle_by_value(sys.modules[__name__])
        listener.close()
    assert without_run(rows) == without_run(expected)
    # The task's key names its first job.
    lost = next(r for r in rows if key.split("-")[2].split("+")[0] == r["id"])
    assert lost["error"] is None and lost["worker"] != address
    assert sha256(tmp_path / "out" / lost["output"]) == lost["sha256"]
    ids = journal_ids(tmp_path / "out")
    assert len(ids) == len(set(ids)) == 59      # every render once; bad.toml is never one
    assert stray_files(tmp_path / "out") == []


def run_command(*args, **popen):
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(pathlib.Path(subsynth.__file__).parents[1])] + sys.path))
    return subprocess.Popen([str(SCRIPT), *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=environment, **popen)


def test_a_killed_run_started_again_renders_only_the_rest(cluster, source, tmp_path):
    midi = source / "examples" / "midi"
    band = f"2={midi / 'bass.toml'} 3={midi / 'lead.toml'} 10={midi / 'tom.toml'}"
    manifest = tmp_path / "songs.csv"
    manifest.write_text("midi,patch,patches,encoding,normalize\n" + "".join(
        f"{midi / 'piece.mid'},{midi / 'pad.toml'},{band},{kind.name},{peak}\n"
        for kind in subsynth.encodings() for peak in ("", "0.8")))
    out = tmp_path / "out"
    # The whole run, its LocalCluster and its workers, in a process group of
    # its own, killed at once after its third job.
    first = run_command(manifest, out, "--workers", 2, "--log", "-q", start_new_session=True)
    try:
        for _ in range(3):
            assert json.loads(first.stdout.readline())["error"] is None
    finally:
        os.killpg(first.pid, signal.SIGKILL)
        first.communicate(timeout=READY)
    recorded = set(journal_ids(out))
    assert 3 <= len(recorded) < 18
    kept = {job_id: os.stat(out / f"{job_id}.wav") for job_id in recorded}
    again = run_command(manifest, out, "--workers", 2, "--log", "-q")
    logged, errors = again.communicate(timeout=RUN)
    assert again.returncode == 0, errors
    ids = journal_ids(out)
    assert ids[:len(recorded)] and set(ids[len(recorded):]) == {r["id"] for r in read_table(
        out / "results.jsonl")} - recorded
    assert len(ids) == len(set(ids)) == 18
    assert len(logged.splitlines()) == 18       # the first run's jobs found whole, the rest run
    for job_id, stat in kept.items():
        now = os.stat(out / f"{job_id}.wav")
        assert (now.st_ino, now.st_mtime_ns) == (stat.st_ino, stat.st_mtime_ns)
    whole = batch.render(manifest, tmp_path / "whole", client=cluster)
    assert without_run(read_table(out / "results.jsonl")) == without_run(whole)
    assert stray_files(out) == []


def test_a_damaged_file_is_found_by_its_hash_and_rendered_again(cluster, reference, tmp_path):
    manifest, original, expected = reference
    out = tmp_path / "out"
    shutil.copytree(original, out)
    rendered = [r for r in expected if r["output"]]
    flipped, cut, gone = rendered[0], rendered[5], rendered[12]
    drawn = next(r for r in rendered if r["patch_file"])
    data = bytearray((out / flipped["output"]).read_bytes())
    data[len(data) // 2] ^= 0x01
    (out / flipped["output"]).write_bytes(bytes(data))
    with open(out / cut["output"], "r+b") as file:
        file.truncate(100)
    (out / gone["output"]).unlink()
    (out / drawn["patch_file"]).write_text("# edited\n")
    # What a run killed as it wrote leaves: a temporary file beside a name.
    (out / f".{drawn['patch_file']}.4242.tmp").write_text("sample_rate = ")
    before = len(journal_ids(out))
    untouched = {r["output"]: os.stat(out / r["output"]) for r in rendered
                 if r not in (flipped, cut, gone, drawn)}
    rows = batch.render(manifest, out, client=cluster)
    assert without_run(rows) == without_run(expected)
    cut_midi = next(r for r in expected if r["error"] and r["midi"])
    assert set(journal_ids(out)[before:]) == \
        {flipped["id"], cut["id"], gone["id"], drawn["id"], cut_midi["id"]}
    for row in (flipped, cut, gone, drawn):
        assert (out / row["output"]).read_bytes() == (original / row["output"]).read_bytes()
    assert (out / drawn["patch_file"]).read_text() == \
        (original / drawn["patch_file"]).read_text()
    for name, stat in untouched.items():
        assert os.stat(out / name).st_mtime_ns == stat.st_mtime_ns
    assert stray_files(out) == []


def test_the_command_runs_on_a_cluster_by_its_address(cluster, source, tmp_path):
    midi = source / "examples" / "midi"
    (tmp_path / "cut.mid").write_bytes((midi / "sequence.mid").read_bytes()[:60])
    manifest = tmp_path / "jobs.csv"
    manifest.write_text(f"midi,patch,preset\n{midi / 'sequence.mid'},{midi / 'sequence.toml'},\n"
                        f",,droptom\n{tmp_path / 'cut.mid'},{midi / 'sequence.toml'},\n")
    address = cluster.scheduler_info()["address"]
    done = run_command(manifest, tmp_path / "out", "--scheduler", address, "--workers", 3,
                       "--log", "-q")
    logged, errors = done.communicate(timeout=RUN)
    assert done.returncode == 1
    assert errors.strip().splitlines()[-1] == (
        f"subsynth-batch: 1 of 3 jobs failed; the column error of "
        f"{tmp_path / 'out' / 'results.csv'} tells why")
    rows = [json.loads(line) for line in logged.splitlines()]
    workers = set(cluster.scheduler_info()["workers"])
    assert len(rows) == 3 and {r["worker"] for r in rows if r["worker"]} <= workers
    assert {r["error"].split(": byte")[0] for r in rows if r["error"]} == \
        {str(tmp_path / "cut.mid")}
    with open(tmp_path / "out" / ".lock") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        busy = run_command(manifest, tmp_path / "out", "--scheduler", address)
        _, errors = busy.communicate(timeout=RUN)
    assert busy.returncode == 1
    assert errors.strip() == f"subsynth-batch: {tmp_path / 'out'}: another run is writing into it"
    for args, line in [(("--workers", 0), "--workers takes 1 or more, got 0"),
                       ((), f"cannot read {tmp_path / 'none.csv'}: No such file or directory")]:
        refused = run_command(tmp_path / "none.csv", tmp_path / "out2", *args)
        _, errors = refused.communicate(timeout=RUN)
        assert refused.returncode == 2 and errors.strip().endswith(line), errors
