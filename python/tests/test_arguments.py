"""Arguments: every public function checks each of its arguments and raises
TypeError or ValueError in the kit's words, naming the argument; a name
holding a NUL is refused before any file is touched; nothing of pybind11's
own shows through."""
import os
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
