"""Patch sweeps and the jobs of a manifest, without a cluster: the sampler
reproduces its draws from a seed, draws only patches the kit accepts, and
covers each range with the distribution it states (Kolmogorov-Smirnov);
the default ranges follow the kit's tables; a job's name follows its
content; a row's fault is its job's one line."""
import json
import math

import numpy as np
import pytest
from scipy import stats

import subsynth
from subsynth import _manifest, sweep


@pytest.fixture(scope="module")
def patches(source):
    return source / "examples" / "patches"


def test_the_same_seed_draws_the_same_patches(patches):
    base = subsynth.load_patch(patches / "three_osc_bass.toml")
    ranges = {"voice[1].filter.frequency": {}, "voice[1].envelope.decay": {},
              "voice[1].oscillator[3].octave": {}, "voice[1].oscillator[2].cents": {}}
    first = sweep.draw(base, ranges, count=20, seed=11)
    again = sweep.draw(base, ranges, count=20, seed=11)
    other = sweep.draw(base, ranges, count=20, seed=12)
    assert [d.text for d in first] == [d.text for d in again]
    assert [d.values for d in first] == [d.values for d in again]
    assert all(a.values != b.values for a, b in zip(first, other))
    assert len({d.text for d in first}) == 20


@pytest.mark.parametrize("file, ranges", [
    ("three_osc_bass.toml", {"voice[1].filter.frequency": {}, "voice[1].filter.resonance": {},
                             "voice[1].filter.drive": {}, "voice[1].envelope.attack": {},
                             "voice[1].envelope.sustain": {}, "voice[1].oscillator[2].cents": {},
                             "voice[1].oscillator[3].octave": {}, "duration": {}}),
    ("pwm_strings.toml", {"voice[1].oscillator[1].width": {}, "voice[1].lfo[1].rate": {},
                          "voice[1].lfo[1].width": {}, "voice[1].envelope.release": {}}),
    ("vibrato_lead.toml", {"voice[1].lfo[1].pitch": {}, "voice[1].filter.tracking": {},
                           "voice[1].oscillator[2].level": {}, "voice[1].gain": {}}),
    # Both edges drawn from one range: a draw with the low edge above the
    # high one is refused by the kit and drawn again.
    ("pluck_bass.toml", {"voice[1].filter.design": None}),
])
def test_every_drawn_patch_passes_the_checks(file, ranges, patches):
    base = subsynth.load_patch(patches / file).to_dict()
    if "voice[1].filter.design" in ranges:
        base["voice"][0]["filter"] = {"design": "bandpass", "low": 200.0, "high": 2000.0}
        ranges = {"voice[1].filter.low": {}, "voice[1].filter.high": {}}
    draws = sweep.draw(base, ranges, count=60, seed=3)
    for d in draws:
        again = subsynth.patch(d.text)
        assert again == d.patch
        # Each value stands in the patch (a default one is printed by
        # leaving its key out).
        for path, value in d.values.items():
            as_dict = again.to_dict()
            sweep._set(as_dict, path, value)
            assert subsynth.patch(as_dict).toml() == d.text, path
    if "voice[1].filter.low" in ranges:
        assert all(d.values["voice[1].filter.low"] < d.values["voice[1].filter.high"]
                   for d in draws)


@pytest.mark.parametrize("path, given, distribution", [
    ("voice[1].gain", {}, lambda r: stats.uniform(r.low, r.high - r.low)),
    ("voice[1].oscillator.frequency", {}, lambda r: stats.loguniform(r.low, r.high)),
    ("voice[1].envelope.decay", {}, lambda r: stats.loguniform(r.low, r.high)),
    ("voice[1].filter.q", {"low": 0.5, "high": 12.0, "scale": "log"},
     lambda r: stats.loguniform(r.low, r.high)),
])
def test_the_draws_cover_the_range_as_stated(path, given, distribution, patches):
    base = subsynth.load_patch(patches / "lowsaw.toml").to_dict()
    base["voice"][0]["envelope"] = {"decay": 1.0, "sustain": 0.5}
    draws = sweep.draw(base, {path: given}, count=400, seed=5)
    values = np.array([d.values[path] for d in draws])
    r = sweep._resolve(base, path, given)
    assert r.low <= values.min() and values.max() < r.high
    result = stats.kstest(values, distribution(r).cdf)
    assert result.pvalue > 0.01, result
    # The ends are reached: the lowest and the highest tenth both drawn.
    u = (np.log(values / r.low) / math.log(r.high / r.low) if r.scale == "log"
         else (values - r.low) / (r.high - r.low))
    assert u.min() < 0.1 and u.max() > 0.9


def test_whole_numbers_are_drawn_evenly(patches):
    base = subsynth.load_patch(patches / "three_osc_bass.toml")
    draws = sweep.draw(base, {"voice[1].oscillator[3].octave": {}}, count=900, seed=1)
    counts = np.bincount([d.values["voice[1].oscillator[3].octave"] + 4 for d in draws])
    assert len(counts) == 9
    assert stats.chisquare(counts).pvalue > 0.01


def test_a_grid_spaces_each_parameter_on_its_scale(patches):
    base = subsynth.load_patch(patches / "sweepsaw.toml")
    grid = sweep.draw(base, {"voice[1].filter.frequency.base": {"low": 100, "high": 1600,
                                                                "count": 5},
                             "voice[1].filter.q": {"low": 1, "high": 3, "count": 3}},
                      sampler="grid")
    assert len(grid) == 15
    bases = sorted({d.values["voice[1].filter.frequency.base"] for d in grid})
    assert bases == pytest.approx([100, 200, 400, 800, 1600], rel=1e-12)
    assert sorted({d.values["voice[1].filter.q"] for d in grid}) == [1.0, 2.0, 3.0]


def test_the_default_ranges_follow_the_kinds_tables():
    base = {"sample_rate": 32000, "duration": 2.0, "voice": [{
        "oscillator": {"wave": "pulse", "frequency": 110.0},
        "filter": {"design": "peaking", "frequency": 1000.0, "g": 1.0},
        "envelope": {"decay": 1.0}, "lfo": [{"rate": 5.0, "cutoff": 1.0}]}]}
    rows = {p.key: p for k in subsynth.designs() if k.name == "peaking" for p in k.parameters}
    rows.update({p.key: p for k in subsynth.waves() if k.name == "pulse" for p in k.parameters})
    cases = [("voice[1].filter.frequency", rows["frequency"].range, "log", 20.0, 0.45 * 32000),
             ("voice[1].filter.q", rows["q"].range, "linear", 0.5, 20.0),
             ("voice[1].filter.g", rows["g"].range, "linear", -0.9, 3.0),
             ("voice[1].oscillator.width", rows["width"].range, "linear", 0.05, 0.95),
             ("voice[1].envelope.decay", "0 to the duration", "log", 0.001, 2.0),
             ("voice[1].oscillator.frequency", rows["frequency"].range, "log", 20.0, 14400.0),
             ("voice[1].lfo[1].rate", "0 to half the sample rate", "log", 0.1, 20.0),
             ("voice[1].lfo[1].cutoff", "-10 to 10", "linear", -10.0, 10.0),
             ("voice[1].oscillator.octave", "-4 to 4", "linear", -4, 4)]
    for path, admitted, scale, low, high in cases:
        r = sweep.parameter_range(path, base)
        assert (r.admitted, r.scale, r.low, r.high) == (admitted, scale, low, high), path


@pytest.mark.parametrize("ranges, message", [
    ({"voice[1].filter.q": {}}, "the filter 'ladder' takes no key q"),
    ({"voice[2].gain": {}}, "the patch has 1 voice table: name one of voice[1] to voice[1]"),
    ({"voice[1].oscillator.cents": {}}, "the patch has 3 oscillator tables"),
    ({"voice[1].lfo[1].rate": {}}, "the patch has no lfo table"),
    ({"voice[1].filter.resonance": {"low": 0.8, "high": 0.2}}, "low must be below high"),
    ({"voice[1].filter.drive": {"low": 0, "high": 2, "scale": "log"}},
     "a log scale needs a low above 0"),
    ({"voice[1].gain": {"lo": 0}}, "takes low, high, scale and count"),
    ({"voice[1].gain": {}}, "a whole number of 1 to 1000000, got 1000001"),
])
def test_a_sweep_the_patch_cannot_take_is_refused(ranges, message, patches):
    base = subsynth.load_patch(patches / "three_osc_bass.toml")
    with pytest.raises(ValueError, match=message.replace("[", r"\[").replace("]", r"\]")):
        sweep.draw(base, ranges, count=1000001 if "1000001" in message else 2, seed=0)


def test_a_sweep_beyond_its_bound_is_refused_before_a_draw(patches):
    base = subsynth.load_patch(patches / "three_osc_bass.toml")
    grid = {"voice[1].gain": {"count": 1000}, "voice[1].filter.drive": {"count": 1001}}
    with pytest.raises(ValueError, match="a grid of 1000 x 1001 points is more than 1000000"):
        sweep.draw(base, grid, sampler="grid")


def test_a_range_the_kit_refuses_is_its_line(patches):
    base = subsynth.load_patch(patches / "sweepsaw.toml")
    with pytest.raises(subsynth.PatchError, match=r"draw 1: .*base \+ depth above 0"):
        sweep.draw(base, {"voice[1].filter.frequency.depth": {"low": -2000, "high": -1000}},
                   count=1, seed=0)


# ------------------------------------------------------------------ jobs


def test_a_job_is_named_from_its_content(source, tmp_path):
    midi = source / "examples" / "midi"
    (tmp_path / "song.mid").write_bytes((midi / "sequence.mid").read_bytes())
    (tmp_path / "copy.toml").write_text("# the same patch, spelled otherwise\n" +
                                        (midi / "sequence.toml").read_text())
    rows = [{"midi": str(midi / "sequence.mid"), "patch": str(midi / "sequence.toml")},
            {"midi": "song.mid", "patch": "copy.toml", "threads": 4},
            {"midi": "song.mid", "patch": "copy.toml", "encoding": "pcm24"},
            {"midi": "song.mid", "patch": "copy.toml", "normalize": 1},
            {"midi": str(midi / "piece.mid"), "patch": str(midi / "sequence.toml")}]
    manifest = tmp_path / "jobs.jsonl"
    manifest.write_text("".join(json.dumps(r) + "\n" for r in rows))
    ids = [job.id for job in _manifest.plan(manifest, tmp_path / "out")]
    assert ids[0] == ids[1]            # another path, another spelling, threads: the same file
    assert len(set(ids[1:])) == 4      # encoding, normalize, the song: another file
    csv = tmp_path / "jobs.csv"
    csv.write_text(f"midi,patch\n{midi / 'sequence.mid'},{midi / 'sequence.toml'}\n")
    assert _manifest.plan(csv, tmp_path / "out")[0].id == ids[0]


@pytest.mark.parametrize("row, error", [
    ({"midi": "song.mid", "patch": "p.toml", "bank": "gm"},
     'bank "gm": the General MIDI set is not in the kit yet'),
    ({"midi": "song.mid", "patch": "p.toml", "encoding": "pcm17"}, "no encoding named 'pcm17'"),
    ({"midi": "song.mid", "patch": "p.toml", "rate": 0}, "rate takes 1 to 16777215 Hz, got 0"),
    ({"midi": "song.mid", "patch": "p.toml", "channels": 3}, "channels takes 1 or 2, got 3"),
    ({"midi": "song.mid", "patch": "p.toml", "normalize": 1.5},
     "normalize takes a peak above 0 and at most 1, got 1.5"),
    ({"midi": "song.mid", "patch": "p.toml", "threads": "many"},
     "threads must be a whole number, got 'many'"),
    ({"midi": "song.mid", "patch": "p.toml", "patches": "17=p.toml"},
     "patches takes CHANNEL=FILE, CHANNEL 1 to 16, got '17'"),
    ({"midi": "song.mid"}, "give one patch file or one preset"),
    ({"patch": "p.toml", "threads": 2}, "bank, patches and threads go with midi"),
    ({"midi": "none.mid", "patch": "p.toml"}, "cannot read {dir}/none.mid: No such file"),
    ({"midi": "song.mid", "patch": "bad.toml"}, "{dir}/bad.toml:1:1: voice is missing"),
    ({"midi": "song.mid", "preset": "organ"}, "no preset named 'organ'"),
    ({"sweep": {"preset": "lowsaw", "parameters": {}}}, "sweep: parameters maps each"),
    ({"sweep": {"preset": "lowsaw", "parameters": {"duration": {}}, "notes": [128]}},
     "sweep: notes holds whole numbers 0 to 127, got 128"),
    ({"sweep": "none.json"}, "cannot read {dir}/none.json"),
    ({"sweep": {"preset": "lowsaw", "parameters": {"voice[1].gain": {}}, "count": 1000,
                "notes": list(range(100)), "velocities": list(range(1, 12))}},
     "sweep: 1000 patches x 100 notes x 11 velocities is more than 1000000 jobs"),
])
def test_a_faulty_row_is_its_job_error(row, error, source, tmp_path):
    (tmp_path / "song.mid").write_bytes((source / "examples/midi/sequence.mid").read_bytes())
    (tmp_path / "p.toml").write_text((source / "examples/midi/sequence.toml").read_text())
    (tmp_path / "bad.toml").write_text("duration = -1\n")
    good = {"midi": "song.mid", "patch": "p.toml"}
    manifest = tmp_path / "jobs.jsonl"
    manifest.write_text(json.dumps(row) + "\n" + json.dumps(good) + "\n")
    faulty, fine = _manifest.plan(manifest, tmp_path / "out")
    assert faulty.error.startswith(error.format(dir=tmp_path)), faulty.error
    assert "\n" not in faulty.error and fine.error is None


@pytest.mark.parametrize("text, message", [
    ("midi,patch,speed\nx.mid,p.toml,2\n", "unknown column 'speed'"),
    ('{"midi": "x.mid", "tempo": 2}\n', r"jobs.jsonl:1: unknown key 'tempo'"),
    ('{"midi": "x.mid"}\n[1, 2]\n', r"jobs.jsonl:2: a row is a JSON object"),
    ('{"midi": \n', r"jobs.jsonl:1: not JSON"),
])
def test_a_manifest_that_is_none_is_refused(text, message, tmp_path):
    manifest = tmp_path / ("jobs.csv" if text.startswith("midi") else "jobs.jsonl")
    manifest.write_text(text)
    with pytest.raises(_manifest.ManifestError, match=message):
        _manifest.plan(manifest, tmp_path / "out")


def test_a_note_file_is_the_note_mido_reads(tmp_path):
    mido = pytest.importorskip("mido")
    path = _manifest.note_file(tmp_path, 64, 90, 0.75)
    song = mido.MidiFile(path)
    notes = [m for m in song if m.type in ("note_on", "note_off")]
    assert [(m.type, m.note, m.velocity, m.channel) for m in notes] == \
        [("note_on", 64, 90, 0), ("note_off", 64, 0, 0)]
    assert song.length == pytest.approx(0.75, abs=1e-9)


@pytest.mark.parametrize("shape, rates, message", [
    ((10, 3), (44100, 48000), r"resample takes \(frames,\) or \(frames, 2\) samples"),
    ((10,), (44100, 0), "resample takes rates of 1 to 16777215 Hz, got 44100 and 0"),
    ((200,), (1, 16777215), "would hold 3355443000 frames, more than a record holds"),
])
def test_a_job_resampler_refuses_what_the_command_refuses(shape, rates, message):
    from subsynth import _subsynth
    with pytest.raises(ValueError, match=message):
        _subsynth._resample(np.zeros(shape), *rates)
