"""Files: reads equal python-soundfile's for every encoding both read, in
files either writes; any layout of array writes the same bytes; the streams
give what the whole calls give; failures raise with the kit's sentences; a
large read holds one array; a block is never larger than what the file still
holds, and one past memory is MemoryError."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import soundfile

import subsynth

# The test signal is a little beyond full scale on purpose: its clipping is
# part of what both writers must agree on.
pytestmark = pytest.mark.filterwarnings("ignore::subsynth.ClipWarning")

# soundfile's subtype for each of the kit's encodings, by the row's name.
SUBTYPES = {"pcm8": "PCM_U8", "pcm16": "PCM_16", "pcm24": "PCM_24", "pcm32": "PCM_32",
            "mulaw": "ULAW", "alaw": "ALAW", "ima_adpcm": "IMA_ADPCM",
            "float32": "FLOAT", "float": "FLOAT", "float64": "DOUBLE", "double": "DOUBLE"}
ENCODINGS = [kind.name for kind in subsynth.encodings()]


def signal(frames, channels):
    """A sweep and noise, a little beyond full scale at its loudest."""
    rng = np.random.default_rng(7)
    t = np.arange(frames) / 8000.0
    wave = 1.05 * np.sin(2 * np.pi * (200 + 1500 * t) * t) + 0.05 * rng.standard_normal(frames)
    return wave if channels == 1 else np.stack([wave, -0.5 * wave[::-1]], axis=1)


@pytest.mark.parametrize("channels", [1, 2])
@pytest.mark.parametrize("encoding", ENCODINGS)
def test_reads_equal_soundfile_in_files_of_either_writer(encoding, channels, tmp_path):
    assert encoding in SUBTYPES, f"name soundfile's subtype of {encoding} in SUBTYPES"
    x = signal(5000, channels)
    ours, theirs = tmp_path / "ours.wav", tmp_path / "theirs.wav"
    subsynth.write(ours, x, 8000, encoding)
    soundfile.write(theirs, np.clip(x, -1, 1), 8000, subtype=SUBTYPES[encoding], format="WAV")
    for path in (ours, theirs):
        sound = subsynth.read(path)
        expected, rate = soundfile.read(path, dtype="float64")
        assert sound.sample_rate == rate == 8000
        assert sound.info.encoding == encoding and sound.info.channels == channels
        # soundfile reads the last IMA ADPCM block whole, past the frames a
        # "fact" chunk states; the frames both read must agree.
        frames = len(sound.samples)
        assert frames <= len(expected) < frames + max(sound.info.samples_per_block, 1)
        assert np.array_equal(sound.samples, expected[:frames]), path.name


def test_every_layout_of_array_writes_the_same_bytes(tmp_path):
    x = signal(3000, 2)
    layouts = {"c": np.ascontiguousarray(x), "fortran": np.asfortranarray(x),
               "strided": np.repeat(x, 2, axis=0)[::2], "float32": x.astype(np.float32),
               "list": x.astype(np.float32).tolist()}
    files = {}
    for name, samples in layouts.items():
        subsynth.write(tmp_path / f"{name}.wav", samples, 8000)
        files[name] = (tmp_path / f"{name}.wav").read_bytes()
    assert files["c"] == files["fortran"] == files["strided"]
    assert files["float32"] == files["list"]
    mono = x[:, 0]
    subsynth.write(tmp_path / "m1.wav", mono[:, None], 8000)
    subsynth.write(tmp_path / "m.wav", mono, 8000)
    assert (tmp_path / "m1.wav").read_bytes() == (tmp_path / "m.wav").read_bytes()


def test_beyond_full_scale_is_clipped_with_a_count(tmp_path):
    with pytest.warns(subsynth.ClipWarning, match=r"^2 of 4 samples lie beyond full scale"):
        subsynth.write(tmp_path / "c.wav", [0.0, 1.5, -2.0, 0.5], 8000)


def test_float_keeps_what_lies_beyond_full_scale_without_a_warning(tmp_path):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error", subsynth.ClipWarning)
        subsynth.write(tmp_path / "f.wav", [0.0, 1.5, -2.0, 0.5], 8000, "float64")
    assert subsynth.read(tmp_path / "f.wav").samples.tolist() == [0.0, 1.5, -2.0, 0.5]


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_streams_give_the_whole_calls(encoding, tmp_path):
    x = signal(7001, 2)
    whole = tmp_path / "whole.wav"
    subsynth.write(whole, x, 8000, encoding)
    with subsynth.Writer(tmp_path / "runs.wav", 8000, len(x), channels=2,
                         encoding=encoding) as w:
        for start in range(0, len(x), 1000):
            w.write(x[start:start + 1000])
    assert (tmp_path / "runs.wav").read_bytes() == whole.read_bytes()
    blocks = list(subsynth.blocks(whole, 999))
    assert all(len(b) <= 999 for b in blocks)
    assert np.array_equal(np.concatenate(blocks), subsynth.read(whole).samples)


def test_an_abandoned_writer_leaves_the_old_file(tmp_path):
    path = tmp_path / "keep.wav"
    subsynth.write(path, np.zeros(10), 8000)
    before = path.read_bytes()
    with pytest.raises(RuntimeError):
        with subsynth.Writer(path, 8000, 100) as w:
            w.write(np.ones(50) * 0.5)
            raise RuntimeError("stop")
    with pytest.raises(subsynth.WavError) as short:
        with subsynth.Writer(path, 8000, 100) as w:
            w.write(np.ones(50) * 0.5)
    assert short.value.status == "frame_count_mismatch"
    assert path.read_bytes() == before


def test_a_truncated_file_gives_what_it_holds(tmp_path):
    path = tmp_path / "cut.wav"
    subsynth.write(path, signal(1000, 1), 8000)
    path.write_bytes(path.read_bytes()[:-200])
    with pytest.warns(subsynth.TruncatedWarning,
                      match="the file holds fewer samples than its header states"):
        sound = subsynth.read(path)
    assert sound.truncated and len(sound.samples) == 900 == sound.info.frames
    assert subsynth.probe(path).truncated


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + len(body).to_bytes(4, "little") + body


# (file contents or None for no file, the status, the kit's sentence)
READ_FAULTS = [
    (None, "cannot_open", "No such file or directory"),
    (b"RIFF", "short_header", "the file ends inside its header"),
    (b"RIFX" + bytes(40), "not_wave", "not a RIFF/WAVE file"),
    (riff(b"data" + bytes(4)), "no_format_chunk", 'no "fmt " chunk before the sample data'),
    (riff(b"fmt " + (4).to_bytes(4, "little") + bytes(4)), "format_too_short",
     'the "fmt " chunk is shorter than its fields'),
]


@pytest.mark.parametrize("contents, status, sentence", READ_FAULTS)
def test_read_faults_raise_the_kit_sentence(contents, status, sentence, tmp_path):
    path = tmp_path / "bad.wav"
    if contents is not None:
        path.write_bytes(contents)
    for call in (subsynth.read, subsynth.probe, subsynth.Reader):
        with pytest.raises(subsynth.WavError) as raised:
            call(path)
        assert str(raised.value) == f"cannot read {path}: {sentence}"
        assert raised.value.status == status and raised.value.path == str(path)
        assert dict(subsynth.wav_errors())[status] in raised.value.description


def test_another_encoding_is_refused_naming_what_it_holds(tmp_path):
    path = tmp_path / "ms.wav"
    soundfile.write(path, np.zeros(2000), 8000, subtype="MS_ADPCM", format="WAV")
    assert subsynth.probe(path).encoding == "other"
    with pytest.raises(subsynth.WavError, match=r"\(it holds MS ADPCM mono\)$") as raised:
        subsynth.read(path)
    assert raised.value.status == "unsupported_encoding"


def test_write_faults_raise_the_kit_sentence(tmp_path):
    path = tmp_path / "missing" / "out.wav"
    with pytest.raises(subsynth.WavError) as raised:
        subsynth.write(path, np.zeros(10), 8000)
    assert str(raised.value) == f"cannot write {path}: No such file or directory"
    assert raised.value.status == "cannot_create" and raised.value.os_error != 0
    names = " or ".join([", ".join(ENCODINGS[:-1]), ENCODINGS[-1]])
    with pytest.raises(ValueError, match=f"^encoding must be {names}, got 'flac'$"):
        subsynth.write(tmp_path / "x.wav", np.zeros(10), 8000, "flac")


@pytest.mark.parametrize("encoding", ENCODINGS)
@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_a_nan_or_an_infinity_is_refused_and_the_file_kept(encoding, bad, tmp_path):
    path = tmp_path / "keep.wav"
    subsynth.write(path, np.zeros(10), 8000)
    before = path.read_bytes()
    x = np.zeros((3000, 2))
    x[2345, 1] = bad
    with pytest.raises(subsynth.WavError) as raised:
        subsynth.write(path, x, 8000, encoding)
    assert raised.value.status == "non_finite"
    assert str(raised.value).startswith(f"cannot write {path}: a sample is not a finite number")
    with pytest.raises(subsynth.WavError) as streamed:
        with subsynth.Writer(path, 8000, len(x), channels=2, encoding=encoding) as w:
            w.write(x)
    assert streamed.value.status == "non_finite"
    assert path.read_bytes() == before


def test_loudness_refuses_what_is_not_finite_and_normalize_keeps_it():
    y = np.array([0.5, np.nan, -2.0, np.inf, 1.0])
    with pytest.raises(ValueError, match="2 values that are not finite"):
        subsynth.loudness(y)
    assert subsynth.loudness(y[[0, 2, 4]]) == (2.0, 1)
    subsynth.normalize(y, 0.5)
    assert y[0] == 0.125 and y[2] == -0.5
    assert np.isnan(y[1]) and y[3] == np.inf


def test_a_large_read_holds_one_array(tmp_path):
    """A read of 4 million stereo frames (64 MB of samples) raises the
    process's peak memory by the array and the stream's few blocks only."""
    path = tmp_path / "large.wav"
    frames = 4_000_000
    with subsynth.Writer(path, 44100, frames, channels=2) as w:
        block = signal(100_000, 2) * 0.5
        for _ in range(frames // len(block)):
            w.write(block)
    script = textwrap.dedent(f"""
        import resource, subsynth
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        sound = subsynth.read({str(path)!r})
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(sound.samples.nbytes, (after - before) * 1024, sound.samples.base is not None)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True, env=os.environ).stdout.split()
    nbytes, grown, is_view = int(out[0]), int(out[1]), out[2] == "True"
    assert nbytes == frames * 2 * 8 and is_view
    assert grown < nbytes + 8 * 2**20, f"the read took {grown} bytes for {nbytes} of samples"


@pytest.mark.parametrize("channels", [1, 2])
@pytest.mark.parametrize("frames", [2**61, 2**62, 2**64 + 1])
def test_a_block_larger_than_memory_is_the_rest_of_the_file(frames, channels, tmp_path):
    """A block is never larger than what the file still holds, however many
    frames are asked for: frames * channels * 8 bytes would wrap round."""
    path = tmp_path / "short.wav"
    subsynth.write(path, signal(1000, channels), 8000)
    with subsynth.Reader(path) as r:
        first = r.read(300)
        rest = r.read(frames)
        assert r.read(frames) is None
    assert np.array_equal(np.concatenate([first, rest]), subsynth.read(path).samples)


@pytest.mark.parametrize("frames", [2**50, 2**61, 2**62])
def test_a_block_larger_than_memory_of_a_stream_of_no_stated_size_is_refused(frames, tmp_path):
    """A pipe whose header leaves the size unstated has no end to cut a block
    to: a block beyond what memory holds is MemoryError, and the stream reads
    on."""
    path = tmp_path / "file.wav"
    subsynth.write(path, signal(1000, 2), 8000)
    image = bytearray(path.read_bytes())
    image[40:44] = b"\xff\xff\xff\xff"  # the "data" size a streaming writer leaves
    read_end, write_end = os.pipe()
    try:
        os.write(write_end, image)
        os.close(write_end)
        with subsynth.Reader(f"/dev/fd/{read_end}") as r:
            assert r.info.frames == 0
            with pytest.raises(MemoryError, match=r"^Reader\.read: .*out of memory"):
                r.read(frames)
            assert np.array_equal(r.read(1000), subsynth.read(path).samples)
    finally:
        os.close(read_end)
