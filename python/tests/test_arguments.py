"""Arguments: every public function checks each of its arguments and raises
TypeError or ValueError in the kit's words, naming the argument; a name
holding a NUL is refused before any file is touched; nothing of pybind11's
own shows through."""
import os
import pickle
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import hypothesis
from hypothesis import settings
from hypothesis import strategies as st

import subsynth

GOOD = {"sample_rate": 44100, "duration": 0.1,
        "voice": [{"oscillator": {"wave": "triangle", "frequency": 220.0}}]}
# What pybind11 says of arguments it could not convert, or of an error it lost.
INTERNAL = ("Internal error", "Unable to cast", "incompatible function arguments",
            "Invoked with", "incompatible constructor arguments", "std::", "pybind11")


def song(directory):
    """A MIDI file of one note."""
    head = b"MThd" + (6).to_bytes(4, "big") + bytes([0, 0, 0, 1, 0, 96])
    track = b"\x00\x90\x45\x40\x60\x80\x45\x00\x00\xff\x2f\x00"
    path = directory / "song.mid"
    path.write_bytes(head + b"MTrk" + len(track).to_bytes(4, "big") + track)
    return path


# Every function that takes a name of a file, called with `name` there.
PATH_CALLS = {
    "probe": lambda name, d: subsynth.probe(name),
    "read": lambda name, d: subsynth.read(name),
    "write": lambda name, d: subsynth.write(name, np.zeros(3), 8000),
    "Reader": lambda name, d: subsynth.Reader(name),
    "blocks": lambda name, d: subsynth.blocks(name),
    "Writer": lambda name, d: subsynth.Writer(name, 8000, 3),
    "load_patch": lambda name, d: subsynth.load_patch(name),
    "render_song midi": lambda name, d: subsynth.render_song(GOOD, name),
    "render_song bank": lambda name, d: subsynth.render_song(GOOD, song(d), bank=name),
}


@pytest.mark.parametrize("call", PATH_CALLS.values(), ids=PATH_CALLS.keys())
def test_a_name_holding_a_nul_is_refused_before_any_file_is_touched(call, tmp_path):
    """The system ends a name at its NUL: x<NUL>y.wav would be the file x."""
    (tmp_path / "x").write_bytes(b"")
    for name in (str(tmp_path / "x\0y.wav"), os.fsencode(tmp_path / "x\0y.wav")):
        with pytest.raises(ValueError, match=r"\b(path|midi|bank)\b holds a NUL character"):
            call(name, tmp_path)
    assert (tmp_path / "x").read_bytes() == b""
    assert {p.name for p in tmp_path.iterdir()} <= {"x", "song.mid"}


def a_file(directory):
    path = directory / "a.wav"
    subsynth.write(path, np.zeros(100), 8000)
    return path


# (a call with one argument wrong, the exception, the start of its message)
ARGUMENT_FAULTS = [
    (lambda d: subsynth.white_noise(3.9), ValueError,
     "white_noise: length must be a whole number, got 3.9"),
    (lambda d: subsynth.pink_noise("10"), TypeError,
     "pink_noise: length must be a whole number, got str"),
    (lambda d: subsynth.white_noise(10, seed=2.5), ValueError,
     "white_noise: seed must be a whole number, got 2.5"),
    (lambda d: subsynth.render_song(GOOD, song(d), channels=0), ValueError,
     "render_song: channels must be 1 or 2"),
    (lambda d: subsynth.render_song(GOOD, song(d), channels=2.5), ValueError,
     "render_song: channels must be a whole number, got 2.5"),
    (lambda d: subsynth.render_song(GOOD, song(d), programs={2**70: GOOD}), ValueError,
     "render_song: programs maps MIDI programs 0 to 127"),
    (lambda d: subsynth.render_song(GOOD, song(d), patches={"10": GOOD}), TypeError,
     "render_song: patches maps MIDI channels"),
    (lambda d: subsynth.render_song(GOOD, song(d), patches={10: 3}), TypeError,
     "render_song: patches[10] must be a dict, TOML text or a Patch, got int"),
    (lambda d: subsynth.render_song(GOOD, song(d), threads=2**63), ValueError,
     "render_song: threads must be 0 (one per core) to 1024, got 9223372036854775808"),
    (lambda d: subsynth.Writer(d / "w.wav", 8000, 10, channels=0), ValueError,
     "Writer: channels must be 1 or 2, got 0"),
    (lambda d: subsynth.Writer(d / "w.wav", 8000, 10, channels=2.5), ValueError,
     "Writer: channels must be a whole number, got 2.5"),
    (lambda d: subsynth.Writer(d / "w.wav", 8000, -1), ValueError,
     "Writer: frames must be 0 to 2^64 - 1, got -1"),
    (lambda d: subsynth.write(d / "w.wav", "abc", 8000), TypeError,
     "write: samples must be an array of numbers, got an array of <U3"),
    (lambda d: subsynth.write(d / "w.wav", [object()], 8000), TypeError,
     "write: samples must be an array of numbers, got an array of object"),
    (lambda d: subsynth.write(d / "w.wav", np.zeros(3, complex), 8000), TypeError,
     "write: samples must be an array of numbers, got an array of complex128"),
    (lambda d: subsynth.write(d / "w.wav", np.zeros(3), 8000.5), ValueError,
     "write: sample_rate must be a whole number, got 8000.5"),
    (lambda d: subsynth.Reader(a_file(d)).read("all"), TypeError,
     "Reader.read: frames must be a whole number, got str"),
    (lambda d: subsynth.ladder(np.ones(4), 1000.0, 44100, resonance="high"), TypeError,
     "ladder: resonance must be a number, got str"),
    (lambda d: subsynth.ladder(np.ones(4), 1000.0, 44100.5), ValueError,
     "ladder: sample_rate must be a whole number, got 44100.5"),
    (lambda d: subsynth.biquad_lowpass("0.1"), TypeError,
     "biquad_lowpass: frequency must be a number, got str"),
    (lambda d: subsynth.biquad_design(3), TypeError, "biquad_design: design must be a string"),
    (lambda d: subsynth.lfo("sine", "fast", 44100, 10), TypeError,
     "lfo: rate must be a number, got str"),
    (lambda d: subsynth.glide(100.0, 200.0, 0.1, 44100, 2**64), ValueError,
     "glide: length must be 0 to 2^31 - 1 samples, got 18446744073709551616"),
    (lambda d: subsynth.adsr_envelope(1, 1, 0.5, 1, 20, 10), ValueError,
     "adsr_envelope: gate must be 0 to duration (10), got 20"),
    (lambda d: subsynth.adsr_envelope(1, 1, 0.5, 1, 5, 2**40), ValueError,
     "adsr_envelope: duration must be 0 to 2^31 - 1 samples"),
    (lambda d: subsynth.sine(441.0, 44100, 10.5), ValueError,
     "sine: length must be a whole number, got 10.5"),
    (lambda d: subsynth.sine(np.full(4, 441.0), 44100, 5), ValueError,
     "sine: length must be the frequency track's, 4"),
    (lambda d: subsynth.biquad_sweep(np.ones(4), np.full(4, 30000.0), 44100), ValueError,
     "biquad_sweep: frequency must be above 0 and below half the sample rate, got 30000"),
    (lambda d: subsynth.biquad_sweep(np.ones(4), np.full(4, 1000.0), 44100, upper=np.ones(4)),
     ValueError, "biquad_sweep: upper does not apply: a lowpass is given by"),
    (lambda d: subsynth.biquad_sweep(np.ones(4), np.full(4, 1000.0), 44100, "bandpass",
                                     upper=np.full(4, 500.0)), ValueError,
     "biquad_sweep: frequency must be below upper at every sample, got 1000 and 500"),
    (lambda d: subsynth.biquad_sweep(np.ones(4), np.full(4, 1000.0), 44100, q=0.0), ValueError,
     "biquad_sweep: q must be from 0.001 to 1000, got 0"),
    (lambda d: subsynth.lowpass_sweep(np.ones(4), np.full(4, 1000.0), 44100, -1.0), ValueError,
     "lowpass_sweep: q must be from 0.001 to 1000, got -1"),
    (lambda d: subsynth.edge_fade(np.ones((4, 2)), 44100), ValueError,
     "edge_fade: y must be 1-D, got 2 dimensions"),
    (lambda d: subsynth.render(GOOD, normalize="1"), TypeError,
     "render: normalize must be a number, got str"),
    (lambda d: subsynth.render(3), TypeError,
     "render: patch must be a dict, TOML text or a Patch, got int"),
    (lambda d: subsynth.patch([]), TypeError,
     "patch: source must be a dict, TOML text or a Patch, got list"),
    (lambda d: subsynth.preset(3), TypeError, "preset: name must be a string, got int"),
    (lambda d: subsynth.preset("lowsaw").toml(3), TypeError,
     "Patch.toml: comment must be a string, got int"),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_FAULTS)
def test_a_wrong_argument_is_named_in_the_kits_words(call, error, message, tmp_path):
    with pytest.raises(error) as raised:
        call(tmp_path)
    assert str(raised.value).startswith(message), str(raised.value)
    assert not any(word in str(raised.value) for word in INTERNAL)


def test_a_patch_is_unequal_to_anything_else_and_made_by_the_package():
    tom = subsynth.preset("droptom")
    assert tom != 3 and tom != "droptom" and tom == subsynth.preset("droptom")
    assert pickle.loads(pickle.dumps(tom)) == tom
    with pytest.raises(TypeError, match=r"^Patch: a patch is made by subsynth\.patch\(\)"):
        subsynth.Patch()


def test_an_allocation_past_memory_is_memory_error_in_the_kits_words():
    script = textwrap.dedent("""
        import resource, subsynth
        resource.setrlimit(resource.RLIMIT_AS, (2**31, 2**31))
        try:
            subsynth.white_noise(2**30)
        except MemoryError as error:
            print(error)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          check=True, env=os.environ)
    assert done.stdout == "out of memory\n"


# ------------------------------------------------- every argument, any value

# The property below: for each public function and each of its arguments, a
# call that is right but for a value of that argument drawn from the values
# wrong for its kind raises one of the kit's exceptions, never a crash, never
# pybind11's words, and (but for the kit's own errors, which carry the file
# reader's line) names the argument.
KIT_ERRORS = (TypeError, ValueError, MemoryError, subsynth.Error)
SIGNAL = 8  # samples of every signal of a right call
RATE = 44100


def anything_but(*allowed):
    """Values of no type in `allowed`: numbers, strings, containers, None."""
    values = st.one_of(
        st.none(), st.booleans(), st.integers(), st.floats(), st.complex_numbers(),
        st.text(max_size=4), st.binary(max_size=4), st.just(object()),
        st.lists(st.integers(), max_size=3), st.dictionaries(st.text(max_size=2), st.integers(),
                                                             max_size=2),
        st.builds(np.zeros, st.integers(0, 3)), st.just(np.complex128(1j)))
    return values.filter(lambda v: not any(check(v) for check in allowed))


def is_number(value):
    return (isinstance(value, (int, float, np.integer, np.floating))
            and not isinstance(value, (bool, np.bool_)))


def is_array(value):
    return isinstance(value, (list, np.ndarray))


# Arrays that are no arrays of numbers, and arrays of numbers of a shape.
NON_NUMERIC_ARRAYS = st.one_of(
    st.lists(st.text(max_size=2), min_size=1, max_size=3),
    st.just(np.zeros(SIGNAL, complex)), st.just(np.array(["a"] * SIGNAL)),
    st.just(np.zeros(SIGNAL, bool)), st.just(np.array([1.0, "a"], object)),
    st.just([[1.0, 2.0], [3.0]]), st.just(np.array([None] * SIGNAL)))


def shaped(*shapes):
    return st.sampled_from(shapes).map(lambda shape: np.full(shape, 0.25))


def not_whole(low, high=None):
    """Values that no whole number from low to high is."""
    outside = st.integers(max_value=low - 1)
    if high is not None:
        outside = outside | st.integers(min_value=high + 1)
    fractions = st.floats(allow_nan=True, allow_infinity=True).filter(
        lambda f: not float(f).is_integer())
    return anything_but(is_number) | outside | fractions | st.booleans()


def given(values):
    """The values but None, for an argument whose None is its default."""
    return values.filter(lambda v: v is not None)


def read_only():
    array = np.ones(SIGNAL)
    array.setflags(write=False)
    return array


def holding_itself():
    voices = []
    voices.append(voices)
    return {"voice": voices}


NOT_NUMBER = anything_but(is_number)
NOT_NAME = anything_but(lambda v: isinstance(v, str))
NOT_PATH = given(anything_but(lambda v: isinstance(v, (str, bytes)))) | \
    st.text(max_size=6).map(lambda s: f"a{s}\0.wav")
NOT_RATE = not_whole(1, 2**31 - 1)
NOT_LENGTH = not_whole(0, 2**31 - 1)
NOT_SEED = not_whole(0, 2**64 - 1)
NOT_SIGNAL = anything_but(is_array) | NON_NUMERIC_ARRAYS | shaped((), (SIGNAL, 2), (2, 2, 2))
NOT_TRACK = NOT_SIGNAL | shaped((SIGNAL - 1,), (SIGNAL + 3,), (0,))
NOT_SAMPLES = anything_but(is_array) | NON_NUMERIC_ARRAYS | shaped((), (2, 2, 2))
NOT_NUMBER_OR_ANY_TRACK = anything_but(is_number, is_array) | NON_NUMERIC_ARRAYS | \
    shaped((SIGNAL, 2))
NOT_NUMBER_OR_TRACK = NOT_NUMBER_OR_ANY_TRACK | shaped((SIGNAL - 1,), (SIGNAL + 3,))
NOT_IN_PLACE = st.one_of(st.just([0.5] * SIGNAL), st.just(np.ones(SIGNAL, np.float32)),
                     st.just(np.ones(SIGNAL, int)), st.just(np.ones(2 * SIGNAL)[::2]),
                     st.just(np.asfortranarray(np.ones((SIGNAL, 2)))), st.none(),
                     st.text(max_size=3), st.builds(read_only))
NOT_IN_PLACE_1D = NOT_IN_PLACE | shaped((SIGNAL, 2))
NOT_PEAK = anything_but(is_number, lambda v: v is None) | st.floats().filter(
    lambda f: not 0 < f <= 1)


def not_named(known):
    """Values that no name of `known` is."""
    return NOT_NAME | st.text(max_size=8).filter(lambda s: s not in known)


def recursive_values():
    leaves = st.none() | st.booleans() | st.floats() | st.integers() | st.text(max_size=4)
    return st.recursive(leaves, lambda inner: st.lists(inner, max_size=3) | st.dictionaries(
        st.text(max_size=4), inner, max_size=3), max_leaves=8)


NOT_PATCH = anything_but(lambda v: isinstance(v, (dict, str))) | st.text(max_size=20) | \
    st.dictionaries(st.text(max_size=8), recursive_values(), max_size=4) | \
    st.builds(holding_itself)


def not_song_map(low, high):
    """Values no {number low to high: patch} is: of another type, a key of
    another type or outside, a value no patch is."""
    keys = st.integers(max_value=low - 1) | st.integers(min_value=high + 1) | \
        st.text(max_size=2) | st.booleans() | st.floats(0.1, 0.9)
    bad_keys = st.dictionaries(keys, st.just(GOOD), min_size=1, max_size=1)
    bad_values = st.dictionaries(st.integers(low, high), anything_but(
        lambda v: isinstance(v, (dict, str))), min_size=1, max_size=1)
    return given(anything_but(lambda v: isinstance(v, dict))) | bad_keys | bad_values


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    directory = tmp_path_factory.mktemp("arguments")
    subsynth.write(directory / "a.wav", np.zeros(SIGNAL), RATE)
    (directory / "p.toml").write_text(subsynth.patch(GOOD).toml())
    (directory / "bank.toml").write_text('[programs]\n0 = "p.toml"\n')
    return {"dir": directory, "wav": directory / "a.wav", "midi": song(directory),
            "patch": directory / "p.toml", "bank": directory / "bank.toml"}


def signal():
    return np.linspace(-0.5, 0.5, SIGNAL)


def track(hz=1000.0):
    return np.full(SIGNAL, hz)


def writer(files):
    return subsynth.Writer(files["dir"] / "w.wav", RATE, SIGNAL)


def design_row(kind):
    edges = iter([0.05, 0.15])
    keys = {p.key: (0.1 if p.key == "frequency" else next(edges)) if p.unit == "Hz"
            else {"q": 2.0}.get(p.key, 1.0) for p in kind.parameters}
    return (kind.function, getattr(subsynth, kind.function), lambda f: dict(keys),
            {key: given(NOT_NUMBER) for key in keys})


def wave_row(kind):
    name = kind.name if kind.shape else kind.function
    kinds = {"frequency": NOT_NUMBER_OR_TRACK if kind.tracks_pitch else anything_but(is_number),
             "sample_rate": NOT_RATE, "length": NOT_LENGTH}
    kinds.update({p.key: given(NOT_NUMBER_OR_TRACK if p.sweepable else NOT_NUMBER)
                  for p in kind.parameters if p.key != "frequency"})
    if kind.shape:
        kinds["phase"] = NOT_NUMBER
    return (name, getattr(subsynth, name),
            lambda f: {"frequency": 441.0, "sample_rate": RATE, "length": SIGNAL}, kinds)


def filter_row(kind):
    kinds = {"x": NOT_SIGNAL, "frequency": NOT_NUMBER_OR_TRACK, "sample_rate": NOT_RATE}
    kinds.update({p.key: given(NOT_NUMBER) for p in kind.parameters if p.key != "frequency"})
    return (kind.name, getattr(subsynth, kind.name),
            lambda f: {"x": signal(), "frequency": 1000.0, "sample_rate": RATE}, kinds)


def noise_row(kind):
    name = f"{kind.name}_noise"
    return (name, getattr(subsynth, name), lambda f: {"length": SIGNAL, "seed": 3},
            {"length": NOT_LENGTH, "seed": NOT_SEED})


ENCODINGS = {kind.name for kind in subsynth.encodings()}
# (name, function, its right arguments from the files, {argument: its wrong values})
CALLS = [design_row(k) for k in subsynth.designs()] + \
    [wave_row(k) for k in subsynth.waves()] + [filter_row(k) for k in subsynth.filters()] + \
    [noise_row(k) for k in subsynth.noises()] + [
    ("probe", subsynth.probe, lambda f: {"path": f["wav"]}, {"path": NOT_PATH}),
    ("read", subsynth.read, lambda f: {"path": f["wav"]}, {"path": NOT_PATH}),
    ("write", subsynth.write,
     lambda f: {"path": f["dir"] / "w.wav", "samples": signal(), "sample_rate": RATE,
                "encoding": "pcm16"},
     {"path": NOT_PATH, "samples": NOT_SAMPLES | shaped((SIGNAL, 3)), "sample_rate": NOT_RATE,
      "encoding": not_named(ENCODINGS)}),
    ("Reader", subsynth.Reader, lambda f: {"path": f["wav"]}, {"path": NOT_PATH}),
    ("Reader.read", lambda path, frames: subsynth.Reader(path).read(frames),
     lambda f: {"path": f["wav"], "frames": 4}, {"frames": not_whole(1)}),
    ("Reader.blocks", lambda path, frames: subsynth.Reader(path).blocks(frames),
     lambda f: {"path": f["wav"], "frames": 4}, {"frames": not_whole(1)}),
    ("blocks", subsynth.blocks, lambda f: {"path": f["wav"], "frames": 4},
     {"path": NOT_PATH, "frames": not_whole(1)}),
    ("Writer", lambda **a: subsynth.Writer(**a).abandon(),
     lambda f: {"path": f["dir"] / "w.wav", "sample_rate": RATE, "frames": SIGNAL,
                "channels": 1, "encoding": "pcm16"},
     {"path": NOT_PATH, "sample_rate": NOT_RATE, "frames": not_whole(0, 2**64 - 1),
      "channels": not_whole(1, 2), "encoding": not_named(ENCODINGS)}),
    ("Writer.write", lambda writer, samples: writer.write(samples),
     lambda f: {"writer": writer(f), "samples": signal()},
     {"samples": NOT_SAMPLES}),
    ("biquad_design", subsynth.biquad_design,
     lambda f: {"design": "lowpass", "frequency": 0.1},
     {"design": not_named({k.name for k in subsynth.designs()}), "frequency": NOT_NUMBER}),
    ("biquad_sweep", subsynth.biquad_sweep,
     lambda f: {"x": signal(), "frequency": track(), "sample_rate": RATE, "design": "bandpass",
                "upper": track(2000.0), "q": 0.7, "g": 0.0},
     {"x": NOT_SIGNAL, "frequency": NOT_TRACK, "sample_rate": NOT_RATE,
      "design": not_named({k.name for k in subsynth.designs()}), "upper": NOT_TRACK,
      "q": NOT_NUMBER, "g": NOT_NUMBER}),
    ("lowpass_sweep", subsynth.lowpass_sweep,
     lambda f: {"x": signal(), "cutoff": track(), "sample_rate": RATE, "q": 0.7},
     {"x": NOT_SIGNAL, "cutoff": NOT_TRACK, "sample_rate": NOT_RATE, "q": NOT_NUMBER}),
    ("oscillator", subsynth.oscillator,
     lambda f: {"wave": "pulse", "frequency": track(441.0), "sample_rate": RATE, "width": 0.3,
                "phase": 0.25},
     {"wave": not_named({k.name for k in subsynth.waves()}), "frequency": NOT_NUMBER_OR_ANY_TRACK,
      "sample_rate": NOT_RATE, "length": given(NOT_LENGTH), "width": given(NOT_NUMBER_OR_TRACK),
      "phase": NOT_NUMBER}),
    ("iir_apply", subsynth.iir_apply,
     lambda f: {"b": [0.5, 0.5], "a": [1.0, -0.25], "x": signal()},
     {"b": NOT_SIGNAL | shaped((0,)), "a": NOT_SIGNAL | shaped((0,)), "x": NOT_SIGNAL}),
    ("lfo", subsynth.lfo,
     lambda f: {"shape": "sine", "rate": 5.0, "sample_rate": RATE, "length": SIGNAL,
                "phase": 0.5, "delay": 0.0, "fade": 0.0, "seed": 2},
     {"shape": not_named({k.name for k in subsynth.lfo_shapes()}), "rate": NOT_NUMBER,
      "sample_rate": NOT_RATE, "length": NOT_LENGTH, "phase": NOT_NUMBER,
      "delay": NOT_NUMBER, "fade": NOT_NUMBER, "seed": NOT_SEED}),
    ("glide", subsynth.glide,
     lambda f: {"frequency": 100.0, "to": 200.0, "time": 0.001, "sample_rate": RATE,
                "length": SIGNAL},
     {"frequency": NOT_NUMBER, "to": NOT_NUMBER, "time": NOT_NUMBER, "sample_rate": NOT_RATE,
      "length": NOT_LENGTH}),
    ("adsr_envelope", subsynth.adsr_envelope,
     lambda f: {"attack": 2, "decay": 2, "sustain": 0.5, "release": 2, "gate": 5,
                "duration": SIGNAL},
     {"attack": NOT_LENGTH, "decay": NOT_LENGTH, "sustain": NOT_NUMBER, "release": NOT_LENGTH,
      "gate": not_whole(0, SIGNAL), "duration": not_whole(5, 2**31 - 1)}),
    ("scale_track", subsynth.scale_track,
     lambda f: {"track": signal(), "depth": 100.0, "base": 50.0},
     {"track": NOT_IN_PLACE, "depth": NOT_NUMBER, "base": NOT_NUMBER}),
    ("apply_envelope", subsynth.apply_envelope,
     lambda f: {"y": signal(), "envelope": track(0.5), "gain": 2.0},
     {"y": NOT_IN_PLACE_1D, "envelope": NOT_TRACK, "gain": NOT_NUMBER}),
    ("edge_fade", subsynth.edge_fade, lambda f: {"y": signal(), "sample_rate": RATE},
     {"y": NOT_IN_PLACE_1D, "sample_rate": NOT_RATE}),
    ("loudness", subsynth.loudness, lambda f: {"samples": signal()}, {"samples": NOT_SAMPLES}),
    ("normalize", subsynth.normalize, lambda f: {"samples": signal(), "peak": 0.9},
     {"samples": NOT_IN_PLACE, "peak": NOT_PEAK}),
    ("patch", subsynth.patch, lambda f: {"source": GOOD}, {"source": NOT_PATCH}),
    ("load_patch", subsynth.load_patch, lambda f: {"path": f["patch"]}, {"path": NOT_PATH}),
    ("preset", subsynth.preset, lambda f: {"name": "droptom"},
     {"name": not_named({name for name, _ in subsynth.presets()})}),
    ("Patch.toml", lambda patch, comment: patch.toml(comment),
     lambda f: {"patch": subsynth.preset("droptom"), "comment": "x"},
     {"comment": NOT_NAME}),
    ("render", subsynth.render, lambda f: {"patch": GOOD, "normalize": 0.5},
     {"patch": NOT_PATCH, "normalize": NOT_PEAK}),
    ("render_song", subsynth.render_song,
     lambda f: {"patch": GOOD, "midi": f["midi"], "patches": {1: GOOD}, "threads": 1,
                "normalize": 0.5, "channels": 2, "programs": {0: GOOD}, "bank": f["bank"]},
     {"patch": NOT_PATCH, "midi": NOT_PATH, "patches": not_song_map(1, 16),
      "threads": not_whole(0, 1024), "normalize": NOT_PEAK,
      "channels": given(not_whole(1, 2)), "programs": not_song_map(0, 127), "bank": NOT_PATH}),
]
BY_NAME = {name: (function, right, kinds) for name, function, right, kinds in CALLS}


@pytest.mark.parametrize("name", BY_NAME)
def test_each_right_call_of_the_property_is_right(name, files):
    function, right, _ = BY_NAME[name]
    function(**right(files))


@pytest.mark.parametrize("name, argument",
                         [(name, argument) for name, (_, _, kinds) in BY_NAME.items()
                          for argument in kinds])
@settings(max_examples=20, derandomize=True, deadline=None, database=None)
@hypothesis.given(data=st.data())
def test_a_wrong_value_of_any_argument_is_refused_in_the_kits_words(name, argument, data, files):
    function, right, kinds = BY_NAME[name]
    arguments = right(files)
    value = arguments[argument] = data.draw(kinds[argument], label=argument)
    with pytest.raises(KIT_ERRORS) as raised:
        function(**arguments)
    message = str(raised.value)
    assert not any(word in message for word in INTERNAL), message
    # The kit's own errors carry the reader's line; a fault inside a dict
    # names the patch's key.
    if not isinstance(raised.value, subsynth.Error) and not isinstance(value, dict):
        assert re.search(rf"\b{re.escape(argument)}\b", message), message
