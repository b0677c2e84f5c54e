"""subsynth: the kit's WAV files, signal toolkit and synthesiser, with numpy arrays.

Samples are float64 numpy arrays, -1.0 and +1.0 the two ends of full scale:
shape (frames,) for one channel, (frames, 2) for two (the layout soundfile
uses). The module's samples and files are the `subsynth` command's to the
last bit. Encodings, waves, filter designs, the filters beside them, noises,
LFO shapes and play modes are the rows of the kit's own tables (encodings(),
waves(), designs(), filters(), noises(), lfo_shapes(), modes()); a row added
to them appears here.
Types and contracts: subsynth/__init__.pyi.
"""

import dataclasses as _dataclasses
import inspect as _inspect
import os as _os
import tomllib as _tomllib

from . import _subsynth
from ._errors import (ClipWarning, Error, FileError, PatchError, SongError,
                      TruncatedWarning, WavError)
from ._subsynth import (Patch, adsr_envelope, apply_envelope, edge_fade,
                        glide, iir_apply, lfo, loudness, lowpass_sweep,
                        normalize, preset, scale_track)

__all__ = [
    "ClipWarning", "DesignKind", "EncodingKind", "Error", "FileError",
    "FilterKind", "LfoKind", "ModeKind", "NoiseKind", "Parameter", "Patch",
    "PatchError", "Reader", "SongError", "Sound", "TruncatedWarning",
    "WaveKind", "WavError", "WavInfo", "Writer", "adsr_envelope",
    "apply_envelope", "biquad_design", "biquad_sweep", "blocks", "designs",
    "edge_fade", "encodings", "filters", "glide", "iir_apply", "lfo",
    "lfo_shapes", "load_patch", "loudness", "lowpass_sweep", "modes",
    "noises", "normalize", "oscillator", "patch", "preset", "presets",
    "probe", "read", "render", "render_song", "scale_track", "wav_errors",
    "waves", "write",
]

# ------------------------------------------------------------------ tables


@_dataclasses.dataclass(frozen=True)
class EncodingKind:
    """One encoding of the kit: its name as write() and the command take it,
    the coding in words, the "fmt " tag, the stated bits it is read from and
    the bits its written files state."""
    name: str
    description: str
    format_tag: int
    fewest_bits: int
    most_bits: int
    written_bits: int


@_dataclasses.dataclass(frozen=True)
class Parameter:
    """A key a wave or a design takes: its unit ("Hz" or ""), its range in
    words, its default (None: required), whether a patch may sweep it, what it
    holds."""
    key: str
    unit: str
    range: str
    default: float | None
    sweepable: bool
    meaning: str


@_dataclasses.dataclass(frozen=True)
class DesignKind:
    """A filter design: its name in patches, its toolkit function, its keys."""
    name: str
    function: str
    parameters: tuple[Parameter, ...]
    given_by: str


@_dataclasses.dataclass(frozen=True)
class WaveKind:
    """An oscillator's wave: its name in patches, its toolkit function, its
    keys, whether it follows a pitch track, and for a wave band-limited at
    any pitch (dsp/waves.hpp) its shape there. The package's function for
    it is named `function`, or for a wave with a shape, whose function
    bandlimited_wave_run plays every shape, the wave's `name`."""
    name: str
    function: str
    parameters: tuple[Parameter, ...]
    tracks_pitch: bool
    shape: str | None


@_dataclasses.dataclass(frozen=True)
class FilterKind:
    """A filter beside the biquad designs (the ladder, the state-variable
    outputs): its name in patches (a `design`), the dsp function that runs
    it, its keys. The package's function for it is named `name`."""
    name: str
    function: str
    parameters: tuple[Parameter, ...]


@_dataclasses.dataclass(frozen=True)
class NoiseKind:
    """A colour of noise: its name in patches (`color`), the dsp function
    that makes it. The package's function for it is `<name>_noise`."""
    name: str
    function: str


@_dataclasses.dataclass(frozen=True)
class LfoKind:
    """An LFO's shape: its name in patches and for lfo(), one period in words."""
    name: str
    what: str


@_dataclasses.dataclass(frozen=True)
class ModeKind:
    """How a song plays a patch's notes (`[play] mode`): its name, in words."""
    name: str
    what: str


def _kind(cls, row):
    row = dict(row)
    row["parameters"] = tuple(Parameter(**p) for p in row["parameters"])
    return cls(**row)


_ENCODINGS = tuple(EncodingKind(**row) for row in _subsynth._encodings())
_DESIGNS = tuple(_kind(DesignKind, row) for row in _subsynth._designs())
_WAVES = tuple(_kind(WaveKind, row) for row in _subsynth._waves())
_FILTERS = tuple(_kind(FilterKind, row) for row in _subsynth._filters())
_NOISES = tuple(NoiseKind(**row) for row in _subsynth._noises())
_LFOS = tuple(LfoKind(**row) for row in _subsynth._lfos())
_MODES = tuple(ModeKind(**row) for row in _subsynth._modes())
_WAV_ERRORS = tuple(_subsynth._wav_errors())


def encodings():
    """The kit's encodings, one row each, in the order of its table."""
    return _ENCODINGS


def designs():
    """The filter designs, one row each, in the order of the kit's table."""
    return _DESIGNS


def waves():
    """The oscillators' waves, one row each, in the order of the kit's table."""
    return _WAVES


def filters():
    """The filters beside the designs, one row each, in the order of the kit's table."""
    return _FILTERS


def noises():
    """The colours of noise, one row each, in the order of the kit's table."""
    return _NOISES


def lfo_shapes():
    """The shapes of an LFO, one row each, in the order of the kit's table."""
    return _LFOS


def modes():
    """The play modes of a song, one row each, in the order of the kit's table."""
    return _MODES


def wav_errors():
    """Every status of a WAV read or write: (name, the kit's sentence)."""
    return _WAV_ERRORS


# ------------------------------------------------------------------- files


@_dataclasses.dataclass(frozen=True)
class WavInfo:
    """What a WAV file holds, as the chunks in front of its samples state it
    (wavio/probe.hpp): `encoding` is a name of encodings() or "other",
    `description` the kit's words ("16-bit PCM stereo"), `frames` what a read
    delivers, `stated_frames` what the header states."""
    encoding: str
    description: str
    format_tag: int
    extensible: bool
    channels: int
    sample_rate: int
    bits_per_sample: int
    block_align: int
    samples_per_block: int
    stated_frames: int
    frames: int
    data_offset: int
    data_size: int
    truncated: bool = False


class Sound(tuple):
    """A file's samples, its sample rate and what the probe tells: a named
    tuple (samples, sample_rate, info); `truncated` is info.truncated."""
    __slots__ = ()

    def __new__(cls, samples, sample_rate, info):
        return tuple.__new__(cls, (samples, sample_rate, info))

    samples = property(lambda self: self[0])
    sample_rate = property(lambda self: self[1])
    info = property(lambda self: self[2])
    truncated = property(lambda self: self[2].truncated)

    def __repr__(self):
        return (f"Sound(samples=<{self[0].shape} float64>, sample_rate={self[1]}, "
                f"info={self[2]!r})")


def probe(path):
    """What the WAV file at `path` holds, without reading a sample.

    Raises WavError for a file the kit's chunk walk refuses. A file of
    another encoding is no error: its encoding is "other" and `description`
    names it. `truncated` tells a file shorter than its header."""
    info, truncated = _subsynth._probe(_os.fspath(path))
    return WavInfo(**info, truncated=truncated)


def read(path):
    """The samples of a mono or stereo file of any of the kit's encodings.

    Returns Sound(samples, sample_rate, info): float64, (frames,) or
    (frames, 2); a stereo array is a view of one buffer holding the left
    column, then the right (Fortran order), so the read makes one array and
    no copy. A file shorter than its header gives the frames present with a
    TruncatedWarning. Raises WavError with the command's line: "cannot read
    in.wav: not a RIFF/WAVE file"; a file of another encoding names what it
    holds."""
    samples, info, truncated = _subsynth._read(_os.fspath(path))
    return Sound(samples, info["sample_rate"], WavInfo(**info, truncated=truncated))


def write(path, samples, sample_rate, encoding="pcm16"):
    """Writes `samples`, (frames,) or (frames, 1) for mono, (frames, 2) for
    stereo, as a WAV file of `encoding` (a name of encodings()).

    The file is written whole or not at all, replacing one that was there,
    as the command writes (wavio/wav.hpp). Any layout of float64 is written
    from the caller's memory a run at a time; other dtypes are converted
    once. Samples beyond full scale are clipped, with a ClipWarning that
    counts them; a NaN or an infinity is never made a sample: it is WavError
    "non_finite" and the file that was there is kept. Raises WavError
    ("cannot write out.wav: ..."), ValueError for an unknown encoding or a
    sample rate below 1 Hz."""
    _subsynth._write(_os.fspath(path), samples, int(sample_rate), encoding)


class Reader:
    """A WAV file read a block at a time, in memory that does not grow with
    the file (frame counts beyond 2^31 too).

        with subsynth.Reader("long.wav") as r:
            for block in r.blocks(65536):
                ...

    `info` is the probe's WavInfo. read(frames) returns the next block,
    (n,) or (n, 2) with n <= frames, each a new array, or None at the end."""

    def __init__(self, path):
        self._stream = _subsynth._Reader(_os.fspath(path))
        self.path = _os.fspath(path)
        self.info = WavInfo(**self._stream.info(), truncated=self._stream.truncated())

    def read(self, frames=65536):
        if frames < 1:
            raise ValueError(f"frames must be 1 or more, got {frames}")
        return self._stream.read(int(frames))

    def blocks(self, frames=65536):
        block = self.read(frames)
        while block is not None:
            yield block
            block = self.read(frames)

    def __iter__(self):
        return self.blocks()

    @property
    def truncated(self):
        """The data ended before its header's count (TruncatedWarning told)."""
        return self._stream.truncated()

    def close(self):
        self._stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def blocks(path, frames=65536):
    """The samples of a file as an iterator of blocks of at most `frames`
    frames: Reader(path).blocks(frames), closed at the end."""
    with Reader(path) as r:
        yield from r.blocks(frames)


class Writer:
    """A WAV file written a block at a time; its frame count is stated when
    it is opened, as the header is written first.

        with subsynth.Writer("out.wav", 44100, frames=n, channels=1) as w:
            w.write(block)

    Leaving the `with` by an exception, or closing with frames missing,
    abandons the file: one that was there stays as it was."""

    def __init__(self, path, sample_rate, frames, channels=1, encoding="pcm16"):
        self._stream = _subsynth._Writer(_os.fspath(path), encoding, int(channels),
                                         int(sample_rate), int(frames))
        self.path = _os.fspath(path)

    def write(self, samples):
        self._stream.write(samples)

    @property
    def frames_left(self):
        return self._stream.frames_left()

    def close(self):
        self._stream.close()

    def abandon(self):
        self._stream.abandon()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is None:
            self.close()
        else:
            self.abandon()


# ----------------------------------------------------------------- toolkit


def biquad_design(design, **keys):
    """The coefficients (b, a) of a design of designs() by name, in the
    order scipy.signal.lfilter(b, a, x) takes them; the keys are the
    design's (frequency, low, high as normalised frequencies, Hz / sample
    rate, strictly between 0 and 0.5; q above 0; g -1 or more)."""
    return _subsynth._design(design, keys)


def _design_function(kind):
    # The arguments in the row's order, as the C++ function takes them; a
    # required key after one with a default defaults to None, which the
    # design refuses as missing.
    parameters = []
    for p in kind.parameters:
        default = p.default
        if default is None:
            default = None if parameters and parameters[-1].default is not _inspect.Parameter.empty \
                else _inspect.Parameter.empty
        parameters.append(_inspect.Parameter(p.key, _inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                             default=default))

    def design(*args, **keys):
        bound = design.__signature__.bind(*args, **keys)
        bound.apply_defaults()
        return _subsynth._design(kind.name, dict(bound.arguments))

    design.__name__ = design.__qualname__ = kind.function
    design.__signature__ = _inspect.Signature(parameters)
    keys = "; ".join(f"{p.key}: {p.meaning}" +
                     (" (Hz / sample rate, strictly between 0 and 0.5)" if p.unit == "Hz"
                      else f", {p.range}") for p in kind.parameters)
    design.__doc__ = (f"The {kind.name} design of the toolkit ({kind.function}) as (b, a), "
                      f"the order scipy.signal.lfilter(b, a, x) takes.\n\n{keys}.")
    return design


def biquad_sweep(x, frequency, sample_rate, design="lowpass", upper=None, q=0.7071067811865475,
                 g=0.0):
    """`x` through a design redesigned at every sample from the tracks
    `frequency` (and `upper` for the two-edge designs) in Hz (dsp/sweep.hpp);
    as long as the shortest of them."""
    return _subsynth._sweep(x, frequency, upper, int(sample_rate), design, q, g)


def oscillator(wave, frequency, sample_rate, length=None, phase=0.0, **keys):
    """`length` samples of a wave of waves() from its first sample, at a
    fixed `frequency` in Hz, or for a wave that follows its pitch a track of
    one frequency per sample (length then the track's). The wave's other
    keys (a pulse's `width`) are numbers or, where a patch may sweep them,
    tracks as long; `phase` is the start phase in cycles of the waves with
    a shape (reduced to 0 to 1)."""
    return _subsynth._oscillator(wave, frequency, int(sample_rate), length, keys, phase)


def _wave_name(kind):
    return kind.name if kind.shape else kind.function


def _keys_with_defaults(parameters):
    # Each key of a row besides the pitch, its default the row's (None for
    # a required one, which the module refuses as missing).
    return [_inspect.Parameter(p.key, _inspect.Parameter.POSITIONAL_OR_KEYWORD, default=p.default)
            for p in parameters]


def _wave_function(kind):
    arguments = [_inspect.Parameter("frequency", _inspect.Parameter.POSITIONAL_OR_KEYWORD),
                 _inspect.Parameter("sample_rate", _inspect.Parameter.POSITIONAL_OR_KEYWORD),
                 _inspect.Parameter("length", _inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                    default=None)]
    others = [p for p in kind.parameters if p.key != "frequency"]
    arguments += _keys_with_defaults(others)
    if kind.shape:
        arguments.append(_inspect.Parameter("phase", _inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                            default=0.0))
    signature = _inspect.Signature(arguments)

    def wave(*args, **keys):
        bound = signature.bind(*args, **keys)
        bound.apply_defaults()
        values = dict(bound.arguments)
        frequency, rate, length = values.pop("frequency"), values.pop("sample_rate"), \
            values.pop("length")
        phase = values.pop("phase", 0.0)
        return _subsynth._oscillator(kind.name, frequency, int(rate), length,
                                     {k: v for k, v in values.items() if v is not None}, phase)

    wave.__name__ = wave.__qualname__ = _wave_name(kind)
    wave.__signature__ = signature
    text = f"The {kind.name} wave ({kind.function}): `length` samples at `frequency` Hz"
    if not kind.tracks_pitch:
        text += "; one period for the whole sound."
    else:
        text += ", or one sample per value of a pitch track."
    if kind.shape:
        text += (f" Band-limited at any pitch (dsp/waves.hpp, shape {kind.shape}), the pitch"
                 " free to move at every sample; `phase` the start phase in cycles, reduced"
                 " to 0 to 1.")
    for p in others:
        text += (f" {p.key}: {p.meaning}, {p.range}" +
                 (", a number or a track as long as the pitch's." if p.sweepable else "."))
    wave.__doc__ = text
    return wave


def _filter_function(kind):
    required = [p for p in kind.parameters if p.default is None]
    arguments = [_inspect.Parameter("x", _inspect.Parameter.POSITIONAL_OR_KEYWORD)]
    arguments += [_inspect.Parameter(p.key, _inspect.Parameter.POSITIONAL_OR_KEYWORD)
                  for p in required]
    arguments.append(_inspect.Parameter("sample_rate", _inspect.Parameter.POSITIONAL_OR_KEYWORD))
    arguments += _keys_with_defaults([p for p in kind.parameters if p.default is not None])
    signature = _inspect.Signature(arguments)

    def run(*args, **keys):
        bound = signature.bind(*args, **keys)
        bound.apply_defaults()
        values = dict(bound.arguments)
        x, frequency, rate = values.pop("x"), values.pop("frequency"), values.pop("sample_rate")
        return _subsynth._filter(kind.name, x, frequency, int(rate), values)

    run.__name__ = run.__qualname__ = kind.name
    run.__signature__ = signature
    keys = "; ".join(f"{p.key}: {p.meaning} (default {p.default})" for p in kind.parameters
                     if p.key != "frequency")
    run.__doc__ = (f"x through the {kind.name} filter ({kind.function}) from rest: a fixed "
                   f"cutoff `frequency` in Hz (as long as x), or a track of one per sample "
                   f"(as long as the shorter). {keys}.")
    return run


def _noise_function(kind):
    def noise(length, seed=1):
        return _subsynth._noise(kind.name, int(length), seed)

    noise.__name__ = noise.__qualname__ = f"{kind.name}_noise"
    noise.__doc__ = (f"`length` samples of {kind.name} noise ({kind.function}, dsp/noise.hpp) "
                     f"from `seed` (0 to 2^64 - 1): the same seed, the same samples.")
    return noise


def _add(name, function):
    if name in globals():
        raise ImportError(f"the function of a row, {name}, is a name the package has already")
    globals()[name] = function
    __all__.append(name)


for _kind_row in _DESIGNS:
    _add(_kind_row.function, _design_function(_kind_row))
for _kind_row in _WAVES:
    _add(_wave_name(_kind_row), _wave_function(_kind_row))
for _kind_row in _FILTERS:
    _add(_kind_row.name, _filter_function(_kind_row))
for _kind_row in _NOISES:
    _add(f"{_kind_row.name}_noise", _noise_function(_kind_row))
del _kind_row

# -------------------------------------------------------------- synthesis


def patch(source):
    """A Patch from a dict of the keys of a patch file (docs/patches.md) or
    from the TOML text of one; a Patch is returned as it is.

    A dict is read as the file reader reads a file, with its keys, defaults
    and faults: PatchError("voice[1].filter.q must be from 0.001 to 1000, got -1")."""
    if isinstance(source, Patch):
        return source
    if isinstance(source, dict):
        return _subsynth._patch_from_dict(source)
    if isinstance(source, str):
        return _subsynth._patch_from_text(source, "<string>")
    raise TypeError(f"a patch is a dict, TOML text or a Patch, got {type(source).__name__}")


_as_patch = patch


def _patch_to_dict(self):
    """The patch as a dict of the keys of a patch file: patch(p.to_dict())
    is p again."""
    return _tomllib.loads(self.toml())


Patch.to_dict = _patch_to_dict
Patch.__repr__ = lambda self: (f"<subsynth.Patch: {self.voices} voice(s), "
                               f"{self.length} samples at {self.sample_rate} Hz>")


def load_patch(path):
    """The patch file at `path`, read as the command reads one: PatchError
    with the reader's line ("bass.toml:14:5: voice[1].filter.q must be above
    0, got -1") or for a file above 1 MiB, FileError for one that cannot be
    read."""
    return _subsynth._load_patch(_os.fspath(path))


def presets():
    """The presets, (name, description) each, in the order the command
    lists them; preset(name) gives one as a Patch."""
    return list(_subsynth._presets())


def render(patch, normalize=None):
    """The sound of a patch (a Patch or a dict), as (length,) float64, or
    (length, 2) when an LFO of it routes to pan (the left column, then the
    right, in one buffer, as render_song() gives a stereo song): the samples
    `subsynth render` writes, before quantising.

    normalize: a peak above 0 and at most 1 to scale the sound to, as the
    command's --normalize; None leaves it as it is (samples beyond full
    scale are clipped only when written). The render runs without the GIL."""
    return _subsynth._render(_as_patch(patch), normalize)


def render_song(patch, midi, patches=None, threads=0, normalize=None, channels=None,
                programs=None, bank=None):
    """A Standard MIDI File played through a patch, each note a voice, as
    `subsynth render PATCH --midi FILE` plays it: the same samples.

    Returns float64 (frames,) for a mono song, or (frames, 2) when a channel
    pans (controller 10), a patch it plays routes an LFO to pan, or
    channels=2 is asked, as the command writes the song in stereo then; the
    stereo array holds the left column, then the right, in one buffer
    (Fortran order), as read() gives a stereo file.
    channels=1 gives the mono mix, in which pan plays no part.

    patches: {channel: patch} for MIDI channels 1 to 16 that play a patch of
    their own (--patch CHANNEL=FILE). programs: {program: patch} for MIDI
    programs 0 to 127 as the file sends them (--program N=FILE): the notes
    after a program change play it, before the channel's and the main patch.
    bank: a bank file's path (--bank FILE), its patch files named from its
    directory; programs wins over the same program there. Every patch of one
    sample rate, the main patch's. threads: the threads rendering voices, 0
    for one per core; the samples are the same for any count. normalize as
    for render(), one scale for both channels. Raises SongError ("song.mid:
    byte 57: ..."), FileError for a file that cannot be read, PatchError for
    a bank's faulty patch file."""
    channel = {k: _as_patch(v) for k, v in (patches or {}).items()}
    program = {k: _as_patch(v) for k, v in (programs or {}).items()}
    return _subsynth._render_song(_as_patch(patch), _os.fspath(midi), channel, program,
                                  "" if bank is None else _os.fspath(bank),
                                  0 if channels is None else int(channels), int(threads),
                                  normalize)
