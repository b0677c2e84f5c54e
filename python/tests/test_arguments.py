"""Arguments: every public function checks each of its arguments and raises
TypeError or ValueError in the kit's words, naming the argument; a name
holding a NUL is refused before any file is touched; nothing of pybind11's
own shows through."""
import os
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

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
     "biquad_sweep: q must be above 0, got 0"),
    (lambda d: subsynth.lowpass_sweep(np.ones(4), np.full(4, 1000.0), 44100, -1.0), ValueError,
     "lowpass_sweep: q must be above 0, got -1"),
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

