"""The module's samples are the command's: the same bytes once written, for
every preset in every encoding, a patch file given as a dict, --normalize,
and a MIDI song on one thread and on several."""
import tomllib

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
