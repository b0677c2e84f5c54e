# Types and contracts of the package subsynth. Samples are float64 numpy
# arrays with -1.0 and +1.0 the ends of full scale: (frames,) mono, (frames, 2)
# stereo. Frequencies of the designs are normalised (Hz / sample rate),
# strictly between 0 and 0.5; of the waves, filters and sweeps in Hz. The
# functions named after a design, a wave, a filter or a noise stand for the
# rows of the kit's tables (designs(), waves(), filters(), noises()), made
# from them when the package is imported; a test holds this stub to the rows.
#
# Every function checks each argument: a value of another type is TypeError,
# one out of its range ValueError, in the kit's words and naming the function
# and the argument ("white_noise: length must be a whole number, got 3.9").
# An int argument takes an int, a numpy integer or a float of no fraction,
# never a bool; a float argument any real number but a bool; an array any
# array or nested sequence of real numbers (not of bools, complex numbers,
# strings or objects), converted to float64 once where it is not float64.
import os
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from typing import Any, Literal

import numpy as np
import numpy.typing as npt

from ._errors import (ClipWarning as ClipWarning, Error as Error, FileError as FileError,
                      PatchError as PatchError, SongError as SongError,
                      TruncatedWarning as TruncatedWarning, WavError as WavError)

Samples = npt.NDArray[np.float64]
ArrayLike = npt.ArrayLike
# A file's name; one that holds a NUL (which would end it early, naming
# another file) is ValueError, before any file is touched.
Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

# ------------------------------------------------------------------ tables

@dataclass(frozen=True)
class EncodingKind:
    name: str            # "pcm16": as write() and --encoding take it
    description: str     # "16-bit PCM"
    format_tag: int      # the "fmt " tag (an extensible file's sub-format)
    fewest_bits: int     # the stated bits per sample read as this encoding,
    most_bits: int       # from fewest_bits to most_bits
    written_bits: int    # the bits per sample a written file states

@dataclass(frozen=True)
class Parameter:
    key: str             # as patch files spell it: "q"
    unit: str            # "Hz" or ""
    range: str           # "above 0 and below half the sample rate", "-1 or more"
    default: float | None  # None: required
    sweepable: bool      # a patch may sweep it by an envelope
    meaning: str

@dataclass(frozen=True)
class DesignKind:
    name: str            # in patches: "low_shelf"
    function: str        # the toolkit's function: "biquad_low_shelf"
    parameters: tuple[Parameter, ...]
    given_by: str

@dataclass(frozen=True)
class WaveKind:
    name: str            # in patches: "triangle"
    function: str        # the toolkit's function: "pitch_triangle"
    parameters: tuple[Parameter, ...]
    tracks_pitch: bool   # follows a track of one frequency per sample
    shape: str | None    # "pulse": a wave band-limited at any pitch (dsp/waves.hpp);
                         # its function here is then named `name`, else `function`

@dataclass(frozen=True)
class FilterKind:
    name: str            # in patches (a `design`), and its function here: "ladder"
    function: str        # the dsp function that runs it: "ladder_run"
    parameters: tuple[Parameter, ...]

@dataclass(frozen=True)
class NoiseKind:
    name: str            # in patches (`color`): "pink"; its function here "<name>_noise"
    function: str        # the dsp function: "pink_noise_run"

@dataclass(frozen=True)
class LfoKind:
    name: str            # in patches and for lfo(): "sample_and_hold"
    what: str            # one period in words

@dataclass(frozen=True)
class ModeKind:
    name: str            # `[play] mode` in patches: "legato"
    what: str            # how a song plays the notes, in words

def encodings() -> tuple[EncodingKind, ...]: ...
def designs() -> tuple[DesignKind, ...]: ...
def waves() -> tuple[WaveKind, ...]: ...
def filters() -> tuple[FilterKind, ...]: ...
def noises() -> tuple[NoiseKind, ...]: ...
def lfo_shapes() -> tuple[LfoKind, ...]: ...
def modes() -> tuple[ModeKind, ...]: ...
def wav_errors() -> tuple[tuple[str, str], ...]:
    """Every status of a read or write: (name, the kit's sentence)."""

# ------------------------------------------------------------------- files

@dataclass(frozen=True)
class WavInfo:
    encoding: str        # a name of encodings(), or "other"
    description: str     # "16-bit PCM stereo", "MS ADPCM mono"
    format_tag: int
    extensible: bool
    channels: int
    sample_rate: int     # Hz, as stated
    bits_per_sample: int
    block_align: int
    samples_per_block: int  # IMA ADPCM: frames of a block; 1 for PCM and G.711
    stated_frames: int   # what the header states
    frames: int          # what a read delivers: stated_frames cut to the file
    data_offset: int
    data_size: int
    truncated: bool = ...  # the file holds fewer frames than its header states

class Sound(tuple[Samples, int, WavInfo]):
    samples: Samples     # (frames,) or (frames, 2), float64
    sample_rate: int     # Hz
    info: WavInfo
    truncated: bool

def probe(path: Path) -> WavInfo:
    """What the file holds, without reading a sample. Raises WavError
    ("cannot read x.wav: not a RIFF/WAVE file"); another encoding is no
    error (encoding "other")."""

def read(path: Path) -> Sound:
    """The samples of a mono or stereo file of any of the kit's encodings, in
    one array allocated once (stereo: a (frames, 2) view of the left column,
    then the right). A file shorter than its header: the frames present and a
    TruncatedWarning. Raises WavError; another encoding names what it holds."""

def write(path: Path, samples: ArrayLike, sample_rate: int,
          encoding: str = "pcm16") -> None:
    """Writes (frames,), (frames, 1) or (frames, 2) samples as a file of
    `encoding`, whole or not at all (an old file stays until the new one is
    whole). Samples beyond full scale are clipped with a ClipWarning. Raises
    WavError ("cannot write out.wav: No such file or directory"), ValueError
    for an unknown encoding or a rate below 1 Hz."""

class Reader:
    """A file read a block at a time in fixed memory, of any length."""
    path: str
    info: WavInfo
    def __init__(self, path: Path) -> None: ...
    def read(self, frames: int = 65536) -> Samples | None:
        """The next at most `frames` frames (1 or more), a new array; None at
        the end. A block holds at most what the file still holds, however
        many are asked for; of a stream that states no size, a block beyond
        memory is MemoryError."""
    def blocks(self, frames: int = 65536) -> Iterator[Samples]: ...
    def __iter__(self) -> Iterator[Samples]: ...
    @property
    def truncated(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> Reader: ...
    def __exit__(self, *exc: object) -> None: ...

def blocks(path: Path, frames: int = 65536) -> Iterator[Samples]: ...

class Writer:
    """A file written a block at a time; `frames` in all, stated up front.
    close() with frames missing raises WavError (frame_count_mismatch) and,
    like an exception inside `with`, abandons the file: an old one stays."""
    path: str
    def __init__(self, path: Path, sample_rate: int, frames: int, channels: int = 1,
                 encoding: str = "pcm16") -> None:
        """frames 0 to 2^64 - 1, channels 1 or 2, the sample rate 1 to
        2^31 - 1 Hz."""
    def write(self, samples: ArrayLike) -> None: ...
    @property
    def frames_left(self) -> int: ...
    def close(self) -> None: ...
    def abandon(self) -> None: ...
    def __enter__(self) -> Writer: ...
    def __exit__(self, *exc: object) -> None: ...

# ----------------------------------------------------------------- toolkit

Coefficients = tuple[Samples, Samples]  # (b, a) as scipy.signal.lfilter(b, a, x) takes them

def biquad_design(design: str, **keys: float) -> Coefficients:
    """A design of designs() by name with its keys (frequency, low, high
    normalised; q above 0; g -1 or more). Raises ValueError for a value out
    of its range, a key the design does not take, low not below high."""

def biquad_lowpass(frequency: float, q: float = ...) -> Coefficients:
    """Gain 1 at 0 Hz, q at frequency, 0 at Nyquist."""
def biquad_highpass(frequency: float, q: float = ...) -> Coefficients:
    """0 at 0 Hz, q at frequency, 1 at Nyquist."""
def biquad_bandpass(low: float, high: float) -> Coefficients:
    """1 at the centre (tan(pi f0)^2 = tan(pi low) tan(pi high)), 1/sqrt(2) at both edges."""
def biquad_bandstop(low: float, high: float) -> Coefficients:
    """0 at the centre, 1/sqrt(2) at both edges, 1 at 0 Hz and Nyquist."""
def biquad_resonator(frequency: float, q: float = ...) -> Coefficients:
    """1 at frequency, 0 at 0 Hz and Nyquist."""
def biquad_notch(frequency: float, q: float = ...) -> Coefficients:
    """0 at frequency, 1 at 0 Hz and Nyquist."""
def biquad_low_shelf(frequency: float, q: float = ..., g: float | None = ...) -> Coefficients:
    """G = 1 + g at 0 Hz, sqrt(G + (G - 1)^2 q^2) at frequency, 1 at Nyquist; g required."""
def biquad_high_shelf(frequency: float, q: float = ..., g: float | None = ...) -> Coefficients:
    """1 at 0 Hz, sqrt(G + (G - 1)^2 q^2) at frequency, G = 1 + g at Nyquist; g required."""
def biquad_peaking(frequency: float, q: float = ..., g: float | None = ...) -> Coefficients:
    """G = 1 + g at frequency, 1 at 0 Hz and Nyquist; g required."""

def iir_apply(b: ArrayLike, a: ArrayLike, x: ArrayLike) -> Samples:
    """The difference equation over x from rest, in the kit's order of terms
    (dsp/biquad.hpp): feed-forward b[0..], then feedback a[1..]. a[0] must be
    1.0 (ValueError otherwise). Runs without the GIL."""

def lowpass_sweep(x: ArrayLike, cutoff: ArrayLike, sample_rate: int, q: float) -> Samples:
    """The low-pass redesigned at every sample from `cutoff` in Hz, a track
    as long as x (ValueError naming both lengths otherwise), each value
    above 0 and below half the sample rate; q above 0."""

def biquad_sweep(x: ArrayLike, frequency: ArrayLike, sample_rate: int, design: str = "lowpass",
                 upper: ArrayLike | None = None, q: float = ..., g: float = 0.0) -> Samples:
    """Any design redesigned at every sample from tracks in Hz (upper: the
    upper edge of the two-edge designs, ValueError for the others), each as
    long as x (ValueError naming both lengths otherwise), every value in the
    range of its key (below half the sample rate, the lower edge below the
    upper); q and g as the design's keys, read by the designs that take
    them."""

def oscillator(wave: str, frequency: float | ArrayLike, sample_rate: int,
               length: int | None = None, phase: float = 0.0, **keys: float | ArrayLike) -> Samples:
    """`length` samples of a wave of waves() at `frequency` Hz (above 0 and
    below half the rate), or for a wave that tracks pitch a track of one
    frequency per sample. keys: the wave's others (the pulse's width), each
    a number or, where sweepable, a track as long. phase: the start phase in
    cycles of a wave with a shape, reduced to 0 to 1. Raises ValueError for
    a track given to a wave that keeps one period, a value out of its range,
    a key or a phase the wave does not take."""

def naive_sawtooth(frequency: float, sample_rate: int, length: int | None = None) -> Samples:
    """One whole period, sample_rate / frequency truncated, for the whole sound."""
def bandlimited_sawtooth(frequency: float, sample_rate: int,
                         length: int | None = None) -> Samples:
    """The exact period, band-limited (a windowed-sinc pulse train integrated)."""
def pitch_triangle(frequency: float | ArrayLike, sample_rate: int,
                   length: int | None = None) -> Samples:
    """A triangle following a pitch track, read once per period."""

# The waves band-limited at any pitch (bandlimited_wave_run, dsp/waves.hpp):
# peak 1, the pitch (a number or a track) free to move at every sample; the
# phase p starts at `phase` (cycles, reduced to 0 to 1) and advances by
# frequency / sample_rate each sample. Every alias below 0.46 of the sample
# rate lies at least 89 dB below its harmonic.
def sawtooth(frequency: float | ArrayLike, sample_rate: int, length: int | None = None,
             phase: float = 0.0) -> Samples:
    """1 - 2p: +1 at p = 0, falling to -1."""
def square(frequency: float | ArrayLike, sample_rate: int, length: int | None = None,
           phase: float = 0.0) -> Samples:
    """+1 for p < 0.5, -1 after."""
def pulse(frequency: float | ArrayLike, sample_rate: int, length: int | None = None,
          width: float | ArrayLike = 0.5, phase: float = 0.0) -> Samples:
    """+1 for p < width, -1 after: mean 2 width - 1. width above 0 and below
    1, a number or a track as long as the pitch's."""
def bandlimited_triangle(frequency: float | ArrayLike, sample_rate: int,
                         length: int | None = None, phase: float = 0.0) -> Samples:
    """4p - 1 for p < 0.5, 3 - 4p after: -1 at p = 0, +1 at p = 0.5."""
def sine(frequency: float | ArrayLike, sample_rate: int, length: int | None = None,
         phase: float = 0.0) -> Samples:
    """sin(2 pi p)."""

# The filters beside the designs, each from rest (dsp/ladder.hpp,
# dsp/svf.hpp): `frequency` the cutoff in Hz (above 0 and below half the
# rate), a number (the whole-array ladder() or svf()) or a track of one per
# sample of x (ladder_run, svf_run; ValueError for another length), held to
# 1 Hz .. 0.49 of the rate. The response at f is the analogue prototype's at
# s = j tan(pi f / rate) with w = tan(pi frequency / rate).
def ladder(x: ArrayLike, frequency: float | ArrayLike, sample_rate: int,
           resonance: float = 0.0, drive: float = 0.0) -> Samples:
    """The four-pole ladder low-pass, G^4 / (1 + k G^4), G = w / (s + w),
    k = 4 resonance: gain 1 / (1 + k) at 0 Hz, 24 dB per octave above the
    cutoff, ringing without decay at resonance 1. resonance 0 to 1 (to 1.25
    with a drive of 0.25 or more); drive 0 (linear) to 10, the saturation
    tanh(d v) / d in the feedback. ValueError beyond those."""
def svf_lowpass(x: ArrayLike, frequency: float | ArrayLike, sample_rate: int,
                q: float = ...) -> Samples:
    """w^2 / D, D = s^2 + w s / q + w^2: 1 at 0 Hz, q at the cutoff, 0 at
    Nyquist. q above 0, held to 0.1 .. 100."""
def svf_highpass(x: ArrayLike, frequency: float | ArrayLike, sample_rate: int,
                 q: float = ...) -> Samples:
    """s^2 / D: 0 at 0 Hz, q at the cutoff, 1 at Nyquist."""
def svf_bandpass(x: ArrayLike, frequency: float | ArrayLike, sample_rate: int,
                 q: float = ...) -> Samples:
    """(w / q) s / D: 0 at 0 Hz and Nyquist, 1 at the cutoff."""
def svf_notch(x: ArrayLike, frequency: float | ArrayLike, sample_rate: int,
              q: float = ...) -> Samples:
    """(s^2 + w^2) / D: 1 at 0 Hz and Nyquist, 0 at the cutoff."""

# The noises (dsp/noise.hpp), seeded: the same seed (0 to 2^64 - 1), the same
# samples on every platform.
def white_noise(length: int, seed: int = 1) -> Samples:
    """Uniform in [-1, 1), multiples of 2^-52: RMS 1/sqrt(3)."""
def pink_noise(length: int, seed: int = 1) -> Samples:
    """The white noise of the seed through seven fixed first-order sections:
    -3 dB per octave within 0.15 dB from 1e-4 to 0.45 of the sample rate,
    RMS 1/sqrt(3) from about 10000 samples on; unbounded in principle."""

def lfo(shape: str, rate: float, sample_rate: int, length: int, phase: float = 0.0,
        delay: float = 0.0, fade: float = 0.0, seed: int = 1) -> Samples:
    """`length` samples of an LFO of lfo_shapes() (dsp/lfo.hpp): `rate`
    periods per second (0 to half the sample rate) on a 64-bit phase that
    never drifts, starting at `phase` (0 to 1) after `delay` seconds of 0,
    its depth rising linearly over `fade` seconds (both 0 to 3600); seed:
    the sample-and-hold's values. Each sample in [-1, 1]; ValueError for a
    value out of its range."""

def glide(frequency: float, to: float, time: float, sample_rate: int, length: int) -> Samples:
    """`length` frequencies in Hz from `frequency` to `to`, linear in octaves
    over N = llround(time * sample_rate) samples: sample j (from 0) is
    frequency * 2^(log2(to / frequency) * ((j + 1) / N)), exactly `to` from
    j + 1 = N on. Frequencies above 0 and finite, time 0 to 3600 s."""

def adsr_envelope(attack: int, decay: int, sustain: float, release: int, gate: int,
                  duration: int) -> Samples:
    """The ADSR curve of dsp/envelope.hpp over `duration` samples, from zeros
    (a release of 0 leaves zeros from the gate on); times in samples, 0 to
    2^31 - 1, the gate 0 to duration."""

def scale_track(track: Samples, depth: float, base: float) -> None:
    """In place: track[n] = track[n] * depth + base. TypeError unless track
    is a writable contiguous float64 array."""

def apply_envelope(y: Samples, envelope: ArrayLike, gain: float) -> None:
    """In place: y[n] = (envelope[n] * gain) * y[n]; y and envelope 1-D and
    of one length (ValueError naming both otherwise)."""

def edge_fade(y: Samples, sample_rate: int) -> None:
    """In place: the 10 ms linear fade at both ends of a 1-D y."""

def loudness(samples: ArrayLike) -> tuple[float, int]:
    """(peak |sample|, the count of samples beyond full scale) of (frames,)
    or (frames, channels) samples; ValueError for a NaN or an infinity."""

def normalize(samples: Samples, peak: float = 1.0) -> None:
    """In place: scaled to `peak` (above 0, at most 1) and clamped to it, as
    the command's --normalize; silence is left as it is, and so are NaN and
    infinite samples."""

# -------------------------------------------------------------- synthesis

class Patch:
    """A patch the kit's checks accept (docs/patches.md); made by patch(),
    load_patch() or preset() (Patch() itself is TypeError). Equal when they
    print the same; unequal to anything but a Patch."""
    @property
    def sample_rate(self) -> int: ...
    @property
    def length(self) -> int:
        """The sound's length in samples."""
    @property
    def fade(self) -> bool: ...
    @property
    def tuning(self) -> float: ...
    @property
    def voices(self) -> int: ...
    def toml(self, comment: str = "") -> str:
        """The patch as the TOML text of a patch file."""
    def to_dict(self) -> dict[str, Any]:
        """The patch as a dict of a patch file's keys: patch(p.to_dict()) == p."""
    def __eq__(self, other: object) -> bool: ...

PatchSource = Patch | dict[str, Any]

def patch(source: Patch | dict[str, Any] | str) -> Patch:
    """A patch from a dict of a patch file's keys or from its TOML text.
    Raises PatchError with the file reader's line (a dict's without the
    place: "voice[1].filter.q must be from 0.001 to 1000, got -1"), or naming the path
    of a dict or list nested more than 64 deep (one that holds itself);
    TypeError for a value no patch file can hold."""

def load_patch(path: Path) -> Patch:
    """A patch file: PatchError ("bass.toml:14:5: ..."), FileError."""

def preset(name: str) -> Patch:
    """A preset by name; PatchError for another name."""

def presets() -> list[tuple[str, str]]:
    """(name, description) of every preset, in the command's order."""

def render(patch: PatchSource, normalize: float | None = None) -> Samples:
    """The patch's sound, (length,), or (length, 2) when an LFO routes to
    pan: the samples `subsynth render` writes before quantising. normalize:
    a peak above 0 and at most 1, as --normalize. Runs without the GIL;
    Ctrl-C ends it."""

def render_song(patch: PatchSource, midi: Path, patches: dict[int, PatchSource] | None = None,
                threads: int = 0, normalize: float | None = None, channels: int | None = None,
                programs: dict[int, PatchSource] | None = None,
                bank: Path | None = None) -> Samples:
    """A Standard MIDI File through the patch, as `subsynth render --midi`:
    (frames,), or (frames, 2) when a channel or a patch's LFO pans or
    channels=2 (channels=1:
    the mono mix). patches for channels 1 to 16, programs for programs 0 to
    127 and a bank file (--patch, --program, --bank; one sample rate);
    channels None (2 when the song pans), 1 or 2; threads 0 (one per core)
    to 1024, the same samples for any count.
    Raises SongError ("song.mid: byte 57: ..."), FileError, PatchError,
    ValueError. Runs without the GIL."""

__all__: list[str]
