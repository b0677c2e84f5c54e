"""The module's samples are the command's: the same bytes once written, for
every preset in every encoding, a patch file given as a dict, --normalize, a
dict of the voice's further blocks, a MIDI song on one thread and on
several, a panning song and a patch that pans in stereo, and programs chosen
by program change."""
import struct
import tomllib

import numpy as np

import pytest

import subsynth

ENCODINGS = [kind.name for kind in subsynth.encodings()]
PRESETS = [name for name, _ in subsynth.presets()]


@pytest.mark.parametrize("name", PRESETS)
def test_preset_in_every_encoding_is_the_command_file(name, command, tmp_path):
    samples = subsynth.render(subsynth.preset(name))
    for encoding in ENCODINGS:
        theirs, ours = tmp_path / f"c-{encoding}.wav", tmp_path / f"m-{encoding}.wav"
        done = command("render", "--preset", name, "-o", theirs, "--encoding", encoding, "-q")
        assert done.returncode == 0, done.stderr
        subsynth.write(ours, samples, 44100, encoding)
        assert ours.read_bytes() == theirs.read_bytes(), encoding


@pytest.mark.parametrize("file", ["pluck_bass.toml", "swept_pad.toml", "resonant_drop.toml"])
def test_patch_file_as_dict_is_the_command_file(file, command, source, tmp_path):
    path = source / "examples" / "patches" / file
    as_dict = tomllib.loads(path.read_text())
    patch = subsynth.patch(as_dict)
    assert patch == subsynth.load_patch(path)
    assert subsynth.patch(patch.to_dict()) == patch
    done = command("render", path, "-o", tmp_path / "c.wav", "--normalize", "0.9", "-q")
    assert done.returncode == 0, done.stderr
    samples = subsynth.render(as_dict, normalize=0.9)
    subsynth.write(tmp_path / "m.wav", samples, patch.sample_rate)
    assert (tmp_path / "m.wav").read_bytes() == (tmp_path / "c.wav").read_bytes()


def test_song_on_any_threads_is_the_command_file(command, source, tmp_path):
    midi = source / "examples" / "midi"
    channels = {2: "bass.toml", 3: "lead.toml", 10: "tom.toml"}
    done = command("render", midi / "pad.toml", "--midi", midi / "piece.mid",
                   *[a for c, f in channels.items() for a in ("--patch", f"{c}={midi / f}")],
                   "-o", tmp_path / "c.wav", "-q")
    assert done.returncode == 0, done.stderr
    patches = {c: subsynth.load_patch(midi / f) for c, f in channels.items()}
    main = subsynth.load_patch(midi / "pad.toml")
    one = subsynth.render_song(main, midi / "piece.mid", patches=patches, threads=1)
    subsynth.write(tmp_path / "m.wav", one, main.sample_rate)
    assert (tmp_path / "m.wav").read_bytes() == (tmp_path / "c.wav").read_bytes()
    many = subsynth.render_song(main, midi / "piece.mid", patches=patches, threads=3)
    assert many.tobytes() == one.tobytes()


def test_a_panning_song_is_the_command_stereo_file(command, source, tmp_path):
    midi = source / "examples" / "midi"
    done = command("render", midi / "keys.toml", "--midi", midi / "pedal_piece.mid",
                   "--patch", f"2={midi / 'bend_lead.toml'}", "-o", tmp_path / "c.wav", "-q")
    assert done.returncode == 0, done.stderr
    main = subsynth.load_patch(midi / "keys.toml")
    lead = {2: midi / "bend_lead.toml"}
    both = subsynth.render_song(main, midi / "pedal_piece.mid",
                                patches={c: subsynth.load_patch(f) for c, f in lead.items()})
    assert both.shape[1] == 2 and both.flags.f_contiguous
    subsynth.write(tmp_path / "m.wav", both, main.sample_rate)
    assert (tmp_path / "m.wav").read_bytes() == (tmp_path / "c.wav").read_bytes()
    # The chords lie left and the melody right: the channels differ.
    assert np.abs(both[:, 0] - both[:, 1]).max() > 0.1
    mono = subsynth.render_song(main, midi / "pedal_piece.mid", channels=1,
                                patches={c: subsynth.load_patch(f) for c, f in lead.items()})
    assert mono.shape == both.shape[:1]


def test_a_patch_that_pans_is_the_command_stereo_file(command, source, tmp_path):
    path = source / "examples" / "patches" / "autopan_keys.toml"
    patch = subsynth.load_patch(path)
    assert subsynth.patch(patch.to_dict()) == patch
    for normalize, args in [(None, []), (0.9, ["--normalize", "0.9"])]:
        done = command("render", path, "-o", tmp_path / "c.wav", "-q", *args)
        assert done.returncode == 0, done.stderr
        both = subsynth.render(patch, normalize=normalize)
        assert both.shape == (patch.length, 2) and both.flags.f_contiguous
        subsynth.write(tmp_path / "m.wav", both, patch.sample_rate)
        assert (tmp_path / "m.wav").read_bytes() == (tmp_path / "c.wav").read_bytes(), args
    # The swing keeps the power of the mono voice: left^2 + right^2 = 2 mono^2.
    mono = subsynth.render(tomllib.loads(path.read_text().replace("pan = 0.6", "pan = 0.0")))
    assert mono.shape == (patch.length,)
    both = subsynth.render(patch)
    assert np.allclose(both[:, 0] ** 2 + both[:, 1] ** 2, 2 * mono ** 2, rtol=0, atol=1e-12)
    assert np.abs(both[:, 0] - both[:, 1]).max() > 0.1


def test_channels_2_is_the_command_file_of_channels_2(command, source, tmp_path):
    midi = source / "examples" / "midi"
    done = command("render", midi / "sequence.toml", "--midi", midi / "sequence.mid",
                   "--channels", "2", "--normalize", "0.5", "-o", tmp_path / "c.wav", "-q")
    assert done.returncode == 0, done.stderr
    main = subsynth.load_patch(midi / "sequence.toml")
    both = subsynth.render_song(main, midi / "sequence.mid", channels=2, normalize=0.5)
    subsynth.write(tmp_path / "m.wav", both, main.sample_rate)
    assert (tmp_path / "m.wav").read_bytes() == (tmp_path / "c.wav").read_bytes()
    assert subsynth.render_song(main, midi / "sequence.mid").ndim == 1


def test_programs_and_a_bank_are_the_command_file(command, source, tmp_path):
    # Channel 1 strikes a note before any program, then after program 5,
    # then after program 7; --program gives 5, the bank gives 5 and 7.
    note = b"\x90\x45\x60\x60\x80\x45\x00"
    track = (b"\x00" + note + b"\x00\xc0\x05\x00" + note + b"\x00\xc0\x07\x00" + note +
             b"\x00\xff\x2f\x00")
    song = tmp_path / "programs.mid"
    song.write_bytes(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) +
                     b"MTrk" + struct.pack(">I", len(track)) + track)
    midi = source / "examples" / "midi"
    bank = tmp_path / "bank.toml"
    bank.write_text(f'[programs]\n5 = "{midi / "pad.toml"}"\n7 = "{midi / "bass.toml"}"\n')
    done = command("render", midi / "keys.toml", "--midi", song, "--program",
                   f"5={midi / 'lead.toml'}", "--bank", bank, "-o", tmp_path / "c.wav", "-q")
    assert done.returncode == 0, done.stderr
    main = subsynth.load_patch(midi / "keys.toml")
    chosen = subsynth.render_song(main, song, programs={5: subsynth.load_patch(midi / "lead.toml")},
                                  bank=bank)
    subsynth.write(tmp_path / "m.wav", chosen, main.sample_rate)
    assert (tmp_path / "m.wav").read_bytes() == (tmp_path / "c.wav").read_bytes()
    plain = subsynth.render_song(main, song)
    assert plain.shape != chosen.shape or plain.tobytes() != chosen.tobytes()
    with pytest.raises(ValueError, match="programs 0 to 127"):
        subsynth.render_song(main, song, programs={128: main})


# Three oscillators (two of any pitch, a pulse an octave down), a driven
# ladder and an LFO on pitch, cutoff and width, as a file and as a dict.
VOICE_FILE = """
sample_rate = 44100
duration = 1.0

[[voice]]
gain = 0.4

[[voice.oscillator]]
wave = "sawtooth"
frequency = 110.0

[[voice.oscillator]]
wave = "pulse"
width = 0.3
octave = -1
level = 0.5

[[voice.oscillator]]
wave = "sine"
semitones = 7
cents = 5.0
level = 0.25

[voice.filter]
design = "ladder"
frequency = 1200.0
resonance = 0.6
drive = 2.0

[voice.envelope]
attack = 0.01
decay = 0.3
sustain = 0.5
release = 0.2
gate = 0.7

[[voice.lfo]]
shape = "triangle"
rate = 5.0
pitch = 20.0
cutoff = 1.0
width = 0.2
"""
VOICE_DICT = {
    "sample_rate": 44100,
    "duration": 1.0,
    "voice": [{
        "gain": 0.4,
        "oscillator": [
            {"wave": "sawtooth", "frequency": 110.0},
            {"wave": "pulse", "width": 0.3, "octave": -1, "level": 0.5},
            {"wave": "sine", "semitones": 7, "cents": 5.0, "level": 0.25},
        ],
        "filter": {"design": "ladder", "frequency": 1200.0, "resonance": 0.6, "drive": 2.0},
        "envelope": {"attack": 0.01, "decay": 0.3, "sustain": 0.5, "release": 0.2,
                     "gate": 0.7},
        "lfo": [{"shape": "triangle", "rate": 5.0, "pitch": 20.0, "cutoff": 1.0,
                 "width": 0.2}],
    }],
}


def test_voice_blocks_from_a_dict_are_the_command_file(command, tmp_path):
    path = tmp_path / "voice.toml"
    path.write_text(VOICE_FILE)
    assert tomllib.loads(VOICE_FILE) == VOICE_DICT
    done = command("render", path, "-o", tmp_path / "c.wav", "-q")
    assert done.returncode == 0, done.stderr
    samples = subsynth.render(VOICE_DICT)
    assert subsynth.loudness(samples)[0] > 0.1
    subsynth.write(tmp_path / "m.wav", samples, 44100)
    assert (tmp_path / "m.wav").read_bytes() == (tmp_path / "c.wav").read_bytes()
    assert subsynth.patch(VOICE_DICT) == subsynth.load_patch(path)
