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
import tomllib as _tomllib

from . import _arguments as _check
from . import _subsynth
from ._errors import (ClipWarning, Error, FileError, PatchError, SongError,
                      TruncatedWarning, WavError)
from ._subsynth import Patch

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
    info, truncated = _subsynth._probe(_check.path("probe: path", path))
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
    samples, info, truncated = _subsynth._read(_check.path("read: path", path))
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
    _subsynth._write(_check.path("write: path", path), _check.array("write: samples", samples),
                     _rate("write", sample_rate), _check.text("write: encoding", encoding))


def _rate(function, sample_rate):
    return _check.whole(f"{function}: sample_rate", sample_rate, 1, _check.INT_MAX,
                        "a whole number of Hz from 1 to 2147483647")


# More frames than any block can hold, and fewer than a size_t counts.
_LARGEST_REQUEST = 2**63


class Reader:
    """A WAV file read a block at a time, in memory that does not grow with
    the file (frame counts beyond 2^31 too).

        with subsynth.Reader("long.wav") as r:
            for block in r.blocks(65536):
                ...

    `info` is the probe's WavInfo. read(frames) returns the next block,
    (n,) or (n, 2) with n <= frames, each a new array, or None at the end;
    a block holds at most what the file still holds (for a FIFO or a pipe,
    what its header states), however many frames are asked for. A stream
    that states no size takes the request as it is: one beyond memory is
    MemoryError."""

    def __init__(self, path):
        self.path = _check.path("Reader: path", path)
        self._stream = _subsynth._Reader(self.path)
        self.info = WavInfo(**self._stream.info(), truncated=self._stream.truncated())

    def read(self, frames=65536):
        frames = _check.whole("Reader.read: frames", frames, 1)
        # Any count past memory is refused alike; this one a size_t holds.
        return self._stream.read(min(frames, _LARGEST_REQUEST))

    def blocks(self, frames=65536):
        frames = _check.whole("Reader.blocks: frames", frames, 1)

        def each():
            block = self.read(frames)
            while block is not None:
                yield block
                block = self.read(frames)
        return each()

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
    frames: Reader(path).blocks(frames), closed at the end. The file is
    opened, and the arguments checked, by the call itself."""
    frames = _check.whole("blocks: frames", frames, 1)
    reader = Reader(path)

    def each():
        with reader:
            yield from reader.blocks(frames)
    return each()


class Writer:
    """A WAV file written a block at a time; its frame count is stated when
    it is opened, as the header is written first.

        with subsynth.Writer("out.wav", 44100, frames=n, channels=1) as w:
            w.write(block)

    Leaving the `with` by an exception, or closing with frames missing,
    abandons the file: one that was there stays as it was."""

    def __init__(self, path, sample_rate, frames, channels=1, encoding="pcm16"):
        self.path = _check.path("Writer: path", path)
        rate = _rate("Writer", sample_rate)
        frames = _check.whole("Writer: frames", frames, 0, 2**64 - 1, "0 to 2^64 - 1")
        channels = _check.whole("Writer: channels", channels, 1, 2, "1 or 2")
        encoding = _check.text("Writer: encoding", encoding)
        self._stream = _subsynth._Writer(self.path, encoding, channels, rate, frames)

    def write(self, samples):
        self._stream.write(_check.array("Writer.write: samples", samples))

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
    design = _check.text("biquad_design: design", design)
    return _subsynth._design(design, _numbers("biquad_design", keys))


def _numbers(function, keys):
    # Each key a number, or None for one left to its default.
    return {key: _check.optional_number(f"{function}: {key}", value)
            for key, value in keys.items()}


def _length(function, length):
    return _check.whole(f"{function}: length", length, 0, _check.INT_MAX,
                        "0 to 2^31 - 1 samples")


def _seed(function, seed):
    return _check.whole(f"{function}: seed", seed, 0, 2**64 - 1, "a whole number 0 to 2^64 - 1")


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
        return _subsynth._design(kind.name, _numbers(kind.function, bound.arguments))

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
    `frequency` (and `upper` for the two-edge designs) in Hz (dsp/sweep.hpp),
    each track one value per sample of x (ValueError naming both lengths
    otherwise); the output as long as x. q and g are read by the designs
    that take them; upper is for the two-edge designs alone."""
    return _subsynth._sweep(_check.array("biquad_sweep: x", x),
                            _check.array("biquad_sweep: frequency", frequency),
                            None if upper is None else _check.array("biquad_sweep: upper", upper),
                            _rate("biquad_sweep", sample_rate),
                            _check.text("biquad_sweep: design", design),
                            _check.number("biquad_sweep: q", q),
                            _check.number("biquad_sweep: g", g))


def lowpass_sweep(x, cutoff, sample_rate, q):
    """x through the low-pass redesigned at every sample from `cutoff` (Hz),
    a track as long as x (dsp/biquad.hpp); q above 0."""
    return _subsynth._lowpass_sweep(_check.array("lowpass_sweep: x", x),
                                    _check.array("lowpass_sweep: cutoff", cutoff),
                                    _rate("lowpass_sweep", sample_rate),
                                    _check.number("lowpass_sweep: q", q))


def iir_apply(b, a, x):
    """The difference equation over x from rest, in the kit's order of terms
    (dsp/biquad.hpp): b[0..] feed-forward, then a[1..] feedback. a[0] must be
    1.0. Returns y, as long as x. Runs without the GIL."""
    return _subsynth._iir_apply(_check.array("iir_apply: b", b), _check.array("iir_apply: a", a),
                                _check.array("iir_apply: x", x))


def oscillator(wave, frequency, sample_rate, length=None, phase=0.0, **keys):
    """`length` samples of a wave of waves() from its first sample, at a
    fixed `frequency` in Hz, or for a wave that follows its pitch a track of
    one frequency per sample (length then the track's). The wave's other
    keys (a pulse's `width`) are numbers or, where a patch may sweep them,
    tracks as long; `phase` is the start phase in cycles of the waves with
    a shape (reduced to 0 to 1)."""
    return _oscillate("oscillator", _check.text("oscillator: wave", wave), frequency,
                      sample_rate, length, phase, keys)


def _oscillate(function, wave, frequency, sample_rate, length, phase, keys):
    return _subsynth._oscillator(
        wave, _check.number_or_array(f"{function}: frequency", frequency),
        _rate(function, sample_rate), None if length is None else _length(function, length),
        {key: _check.number_or_array(f"{function}: {key}", value) for key, value in keys.items()},
        _check.number(f"{function}: phase", phase))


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
        return _oscillate(_wave_name(kind), kind.name, frequency, rate, length, phase,
                          {k: v for k, v in values.items() if v is not None})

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
        return _subsynth._filter(kind.name, _check.array(f"{kind.name}: x", x),
                                 _check.number_or_array(f"{kind.name}: frequency", frequency),
                                 _rate(kind.name, rate), _numbers(kind.name, values))

    run.__name__ = run.__qualname__ = kind.name
    run.__signature__ = signature
    keys = "; ".join(f"{p.key}: {p.meaning} (default {p.default})" for p in kind.parameters
                     if p.key != "frequency")
    run.__doc__ = (f"x through the {kind.name} filter ({kind.function}) from rest: a fixed "
                   f"cutoff `frequency` in Hz, or a track of one per sample of x; the output "
                   f"as long as x. {keys}.")
    return run


def _noise_function(kind):
    def noise(length, seed=1):
        function = f"{kind.name}_noise"
        return _subsynth._noise(kind.name, _length(function, length), _seed(function, seed))

    noise.__name__ = noise.__qualname__ = f"{kind.name}_noise"
    noise.__doc__ = (f"`length` samples of {kind.name} noise ({kind.function}, dsp/noise.hpp) "
                     f"from `seed` (0 to 2^64 - 1): the same seed, the same samples.")
    return noise


def lfo(shape, rate, sample_rate, length, phase=0.0, delay=0.0, fade=0.0, seed=1):
    """`length` samples of an LFO of lfo_shapes() (dsp/lfo.hpp): `rate`
    periods per second (0 to half the sample rate), starting at `phase` (0
    to 1 of a period) after `delay` seconds of 0, its depth rising linearly
    over `fade` seconds (both 0 to 3600); `seed` the sample-and-hold's
    values. Each sample in [-1, 1]."""
    return _subsynth._lfo(_check.text("lfo: shape", shape), _check.number("lfo: rate", rate),
                          _rate("lfo", sample_rate), _length("lfo", length),
                          _check.number("lfo: phase", phase), _check.number("lfo: delay", delay),
                          _check.number("lfo: fade", fade), _seed("lfo", seed))


def glide(frequency, to, time, sample_rate, length):
    """`length` frequencies in Hz gliding from `frequency` to `to` linearly
    in octaves over `time` seconds (dsp/lfo.hpp): sample j (from 0) is
    frequency * 2^(log2(to / frequency) * ((j + 1) / N)), N =
    llround(time * sample_rate), and `to` from j + 1 = N on."""
    return _subsynth._glide(_check.number("glide: frequency", frequency),
                            _check.number("glide: to", to), _check.number("glide: time", time),
                            _rate("glide", sample_rate), _length("glide", length))


def adsr_envelope(attack, decay, sustain, release, gate, duration):
    """The ADSR curve of dsp/envelope.hpp over `duration` samples, from
    zeros; times in samples, 0 or more, the release from `gate` (0 to
    duration) on."""
    times = {name: _check.whole(f"adsr_envelope: {name}", value, 0, _check.INT_MAX,
                                "0 to 2^31 - 1 samples")
             for name, value in (("attack", attack), ("decay", decay), ("release", release),
                                 ("duration", duration))}
    gate = _check.whole("adsr_envelope: gate", gate, 0, times["duration"],
                        f"0 to duration ({times['duration']})")
    return _subsynth._adsr_envelope(times["attack"], times["decay"],
                                    _check.number("adsr_envelope: sustain", sustain),
                                    times["release"], gate, times["duration"])


def scale_track(track, depth, base):
    """In place: track[n] = track[n] * depth + base (a writable contiguous
    float64 array)."""
    _subsynth._scale_track(track, _check.number("scale_track: depth", depth),
                           _check.number("scale_track: base", base))


def apply_envelope(y, envelope, gain):
    """In place: y[n] = (envelope[n] * gain) * y[n], the envelope as long as
    y."""
    _subsynth._apply_envelope(y, _check.array("apply_envelope: envelope", envelope),
                              _check.number("apply_envelope: gain", gain))


def edge_fade(y, sample_rate):
    """In place: the 10 ms linear fade at both ends of y."""
    _subsynth._edge_fade(y, _rate("edge_fade", sample_rate))


def loudness(samples):
    """(peak |sample|, the count of samples beyond full scale) of samples
    (frames,) or (frames, channels); ValueError for a NaN or an infinity,
    which no file holds."""
    return _subsynth._loudness(_check.array("loudness: samples", samples))


def normalize(samples, peak=1.0):
    """In place: scaled to `peak` (above 0, at most 1) and clamped to it, as
    --normalize; silence is left as it is."""
    _subsynth._normalize(samples, _check.number("normalize: peak", peak))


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
    return _as_patch("patch: source", source)


def _as_patch(what, source):
    if isinstance(source, Patch):
        return source
    if isinstance(source, dict):
        return _subsynth._patch_from_dict(source)
    if isinstance(source, str):
        return _subsynth._patch_from_text(source, "<string>")
    raise TypeError(f"{what} must be a dict, TOML text or a Patch, got {type(source).__name__}")


def _patch_to_dict(self):
    """The patch as a dict of the keys of a patch file: patch(p.to_dict())
    is p again."""
    return _tomllib.loads(self.toml())


def _patch_toml(self, comment=""):
    """The patch as the TOML text of a patch file, `comment` in front of it
    as lines of #."""
    return self._toml(_check.text("Patch.toml: comment", comment))


def _patch_equal(self, other):
    """Two patches are equal when they print the same."""
    if not isinstance(other, Patch):
        return NotImplemented
    return self._same(other)


def _patch_made_elsewhere(self, *args, **keys):
    raise TypeError("Patch: a patch is made by subsynth.patch(), load_patch() or preset()")


Patch.__init__ = _patch_made_elsewhere
Patch.to_dict = _patch_to_dict
Patch.toml = _patch_toml
Patch.__eq__ = _patch_equal
Patch.__hash__ = None
Patch.__repr__ = lambda self: (f"<subsynth.Patch: {self.voices} voice(s), "
                               f"{self.length} samples at {self.sample_rate} Hz>")


def load_patch(path):
    """The patch file at `path`, read as the command reads one: PatchError
    with the reader's line ("bass.toml:14:5: voice[1].filter.q must be above
    0, got -1") or for a file above 1 MiB, FileError for one that cannot be
    read."""
    return _subsynth._load_patch(_check.path("load_patch: path", path))


def preset(name):
    """A preset by name as a Patch; PatchError for another name."""
    return _subsynth._preset(_check.text("preset: name", name))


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
    return _subsynth._render(_as_patch("render: patch", patch),
                             _check.optional_number("render: normalize", normalize))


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
    for render(), one scale for both channels. A song without a note is the
    silence of its length; at most 1024 notes sound at once, stolen as the
    command steals them (the command's warning lines are not given here).
    Raises SongError ("song.mid: byte 57: ...", or for a song that lasts no
    sample "song.mid: the song has no notes to play and ends where it
    starts"), FileError for a file that cannot be read, PatchError for a
    bank's faulty patch file."""
    main = _as_patch("render_song: patch", patch)
    midi = _check.path("render_song: midi", midi)
    channel = _check.mapping("render_song: patches", patches, _song_key("MIDI channels", 1, 16),
                             _as_patch)
    program = _check.mapping("render_song: programs", programs,
                             _song_key("MIDI programs", 0, 127, " (as the file sends them)"),
                             _as_patch)
    bank = "" if bank is None else _check.path("render_song: bank", bank)
    channels = 0 if channels is None else _check.whole(
        "render_song: channels", channels, 1, 2, "1 or 2 (or None: 2 when the song pans)")
    threads = _check.whole("render_song: threads", threads, 0, 1024, "0 (one per core) to 1024")
    return _subsynth._render_song(main, midi, channel, program, bank, channels, threads,
                                  _check.optional_number("render_song: normalize", normalize))


def _song_key(numbers, low, high, sent=""):
    """The check of a key of render_song's patches or programs: a whole
    number `low` to `high`."""
    def key(what, value):
        words = f"{what} maps {numbers} {low} to {high}{sent} to patches, got"
        try:
            return _check.whole(what, value, low, high)
        except TypeError:
            raise TypeError(f"{words} a key of {type(value).__name__}") from None
        except ValueError:
            raise ValueError(f"{words} {value!r}") from None
    return key
