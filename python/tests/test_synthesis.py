"""Patches and songs: a dict is read as a patch file is, fault for fault,
and one nested past any patch is refused at its path; patch files, presets
and MIDI files fail with the command's own lines."""
import re
import struct

import pytest

import subsynth
from subsynth import _subsynth

VOICE = {"oscillator": {"wave": "triangle", "frequency": 220.0}}
GOOD = {"sample_rate": 44100, "duration": 0.5, "voice": [VOICE]}


def changed(**top):
    return {**GOOD, **top}


def with_filter(**keys):
    return changed(voice=[{**VOICE, "filter": {"design": "lowpass", "frequency": 1000.0,
                                               **keys}}])


# Faulty patches as dicts; each is also written as a file for the command.
PATCH_FAULTS = [
    with_filter(q=-1),
    with_filter(g=1.0),
    changed(colour="red"),
    changed(duration={"samples": 44100.0}),
    changed(sample_rate=44100.0),
    {"sample_rate": 44100, "voice": [VOICE]},
    changed(voice=[{"oscillator": {"wave": "organ", "frequency": 220.0}}]),
    changed(voice=[{"oscillator": {"wave": "naive_sawtooth",
                                   "frequency": {"base": 100.0, "depth": 50.0}}}]),
    changed(voice=[]),
]


def command_fault(command, path):
    done = command("render", path, "-o", path.with_suffix(".wav"))
    assert done.returncode == 2
    line = done.stderr.strip()
    assert re.match(rf"^subsynth: {re.escape(str(path))}:\d+:\d+: ", line), line
    return line


@pytest.mark.parametrize("patch", PATCH_FAULTS)
def test_a_dict_fails_as_its_file_fails(patch, command, tmp_path):
    path = tmp_path / "patch.toml"
    path.write_text(_subsynth._patch_text(patch))
    line = command_fault(command, path)
    with pytest.raises(subsynth.PatchError) as raised:
        subsynth.patch(patch)
    assert re.sub(r"^subsynth: [^:]+:\d+:\d+: ", "", line) == str(raised.value)
    with pytest.raises(subsynth.PatchError) as from_file:
        subsynth.load_patch(path)
    assert line == f"subsynth: {from_file.value}"


def test_a_fault_names_the_key_and_the_value():
    with pytest.raises(subsynth.PatchError,
                       match=r"^voice\[1\]\.filter\.q must be from 0\.001 to 1000, got -1$"):
        subsynth.render(with_filter(q=-1))
    with pytest.raises(TypeError, match=r"^voice\[1\]\.gain must be a number"):
        subsynth.patch(changed(voice=[{**VOICE, "gain": None}]))
    # A list of one oscillator is oscillator[1] to the range checks too, and a
    # float where a whole number goes is shown as a float.
    one = [{**VOICE["oscillator"], "octave": 5}]
    with pytest.raises(subsynth.PatchError, match=r"^voice\[1\]\.oscillator\[1\]\.octave must "
                                                  r"be from -4 to 4, got 5$"):
        subsynth.patch(changed(voice=[{"oscillator": one}]))
    with pytest.raises(subsynth.PatchError, match=r"^voice\[1\]\.oscillator\.octave must be a "
                                                  r"whole number, got 1\.0$"):
        subsynth.patch(changed(voice=[{"oscillator": {**VOICE["oscillator"], "octave": 1.0}}]))


@pytest.mark.parametrize("head, looks", [(b"RIFF\x24\0\0\0WAVEfmt ", "it looks like a WAV file"),
                                         (b"MThd\0\0\0\x06", "it looks like a MIDI file"),
                                         (b"duration = 1.0\0", "it is binary, not TOML text")])
def test_a_file_that_is_no_patch_says_what_it_looks_like(head, looks, tmp_path):
    path = tmp_path / "not_a_patch.toml"
    path.write_bytes(head)
    with pytest.raises(subsynth.PatchError, match=f"^{re.escape(str(path))}: not a patch file: "
                                                  f"{looks}$"):
        subsynth.load_patch(path)


def nested(depth):
    """A dict of one key, "a", nested `depth` deep."""
    top = inner = {}
    for _ in range(depth):
        inner["a"] = {}
        inner = inner["a"]
    return top


def holding_itself(kind):
    container = kind()
    if kind is list:
        container.append(container)
    else:
        container["voice"] = container
    return container


# (a patch nested past any patch file, the path its fault names)
NESTED = [
    ({"voice": holding_itself(list)}, r"voice(\[1\]){64}"),
    (holding_itself(dict), r"voice(\.voice){64}"),
    ({**GOOD, "voice": [{**VOICE, "filter": nested(50_000)}]}, r"voice\[1\]\.filter(\.a){62}"),
]


@pytest.mark.parametrize("patch, path", NESTED, ids=["list", "dict", "deep"])
def test_a_patch_nested_past_any_patch_file_is_refused_at_its_path(patch, path):
    with pytest.raises(subsynth.PatchError,
                       match=rf"^{path}: tables and lists nest more than 64 deep here"):
        subsynth.patch(patch)


def test_presets_by_name():
    names = [name for name, _ in subsynth.presets()]
    assert names == ["lowsaw", "sweepsaw", "droptom", "twinsaw"]
    for name in names:
        assert subsynth.patch(subsynth.preset(name).toml()) == subsynth.preset(name)
    with pytest.raises(subsynth.PatchError, match="^no preset named 'tuba'"):
        subsynth.preset("tuba")


def midi(format_, *tracks, division=96):
    head = b"MThd" + struct.pack(">IHHH", 6, format_, len(tracks), division)
    return head + b"".join(b"MTrk" + struct.pack(">I", len(t)) + t for t in tracks)


END = b"\x00\xff\x2f\x00"
NOTE = b"\x00\x90\x45\x40\x60\x80\x45\x00"
# Faulty songs, each played by the command and by the module.
SONG_FAULTS = [
    midi(2, NOTE + END),
    midi(1, NOTE[:5]),
    b"MThd\x00\x00",
    # Songs that last no sample: no track, a note-on at velocity 0, a note of 0 ticks.
    midi(1),
    midi(0, b"\x00\x90\x45\x00" + END),
    midi(0, b"\x00\x90\x45\x40\x00\x80\x45\x00" + END),
]


@pytest.mark.parametrize("contents", SONG_FAULTS)
def test_a_song_fails_with_the_command_line(contents, command, tmp_path):
    song = tmp_path / "song.mid"
    song.write_bytes(contents)
    patch = tmp_path / "p.toml"
    patch.write_text(subsynth.patch(GOOD).toml())
    done = command("render", patch, "--midi", song, "-o", tmp_path / "s.wav")
    assert done.returncode == 2
    with pytest.raises(subsynth.SongError) as raised:
        subsynth.render_song(GOOD, song)
    assert done.stderr.strip() == f"subsynth: {raised.value}"


# A level and a gain within their ranges whose product leaves doubles.
LOUD = changed(voice=[{"gain": 1e300, "oscillator": {"wave": "sine", "frequency": 220.0,
                                                     "level": 1e300}}])


def test_a_sound_that_is_not_finite_fails_with_the_command_line(command, tmp_path):
    path = tmp_path / "loud.toml"
    path.write_text(subsynth.patch(LOUD).toml())
    done = command("render", path, "-o", tmp_path / "l.wav")
    assert done.returncode == 2
    with pytest.raises(subsynth.PatchError) as raised:
        subsynth.render(LOUD)
    assert str(raised.value).startswith("voice[1]'s samples are not finite numbers from sample")
    assert done.stderr.strip() == f"subsynth: {path}: {raised.value}"
    song = tmp_path / "song.mid"
    song.write_bytes(midi(1, NOTE + END))
    done = command("render", path, "--midi", song, "-o", tmp_path / "s.wav")
    assert done.returncode == 2
    with pytest.raises(subsynth.SongError) as raised:
        subsynth.render_song(LOUD, song)
    assert done.stderr.strip() == f"subsynth: {raised.value}"
    assert not (tmp_path / "l.wav").exists() and not (tmp_path / "s.wav").exists()


def test_a_song_without_a_note_is_the_command_silence(command, tmp_path):
    song = tmp_path / "song.mid"
    song.write_bytes(midi(1, b"\x60\xff\x2f\x00"))
    patch = tmp_path / "p.toml"
    patch.write_text(subsynth.patch(GOOD).toml())
    done = command("render", patch, "--midi", song, "-o", tmp_path / "c.wav", "-q")
    assert done.returncode == 0, done.stderr
    silence = subsynth.render_song(GOOD, song)
    assert len(silence) > 0 and not silence.any()
    subsynth.write(tmp_path / "m.wav", silence, 44100)
    assert (tmp_path / "m.wav").read_bytes() == (tmp_path / "c.wav").read_bytes()


def test_song_arguments_are_checked(tmp_path):
    song = tmp_path / "song.mid"
    song.write_bytes(midi(1, NOTE + END))
    assert len(subsynth.render_song(GOOD, song)) > 0
    with pytest.raises(subsynth.SongError, match="channel 10 has a sample rate of 22050 Hz"):
        subsynth.render_song(GOOD, song, patches={10: changed(sample_rate=22050)})
    with pytest.raises(ValueError, match="channels 1 to 16"):
        subsynth.render_song(GOOD, song, patches={17: GOOD})
    with pytest.raises(ValueError, match="threads must be"):
        subsynth.render_song(GOOD, song, threads=-1)
    with pytest.raises(ValueError, match="channels must be 1 or 2"):
        subsynth.render_song(GOOD, song, channels=3)
    with pytest.raises(subsynth.SongError, match="program 3 has a sample rate of 22050 Hz"):
        subsynth.render_song(GOOD, song, programs={3: changed(sample_rate=22050)})
    with pytest.raises(subsynth.FileError, match="^cannot read .*: No such file") as raised:
        subsynth.render_song(GOOD, tmp_path / "none.mid")
    assert isinstance(raised.value, OSError) and raised.value.errno == 2
