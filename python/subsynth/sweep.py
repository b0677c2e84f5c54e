"""Patch sweeps: a base patch with some of its parameters drawn by a seeded
sampler, each drawn patch checked by the kit, for data sets of sounds with
their settings as labels.

A parameter is named by its path in the patch as the kit's messages name it:
"voice[1].filter.frequency", "voice[1].oscillator[2].cents" (a voice of
several oscillators), "voice[1].lfo[1].rate", "voice[1].envelope.decay",
"duration", and for a sweep { base, depth } "voice[1].filter.frequency.base".
Indices count from 1.

    draws = subsynth.sweep.draw(subsynth.load_patch("bass.toml"),
                                {"voice[1].filter.frequency": {},          # the default range
                                 "voice[1].filter.q": {"low": 0.5, "high": 8.0}},
                                count=100, seed=7)
    draws[0].values   # {"voice[1].filter.frequency": 1234.5..., "voice[1].filter.q": 2.7...}
    draws[0].patch    # a subsynth.Patch, checked by the kit
"""

import copy as _copy
import dataclasses as _dataclasses
import itertools as _itertools
import math as _math
import random as _random
import re as _re

import subsynth as _kit

__all__ = ["Draw", "ParameterRange", "draw", "parameter_range"]

SAMPLERS = ("uniform", "grid")
SCALES = ("linear", "log")

# The most patches one sweep draws: a sweep's list of draws is held whole.
MOST_DRAWS = 1_000_000

# Redraws of one patch the kit refuses (a band-pass whose low edge came out
# above its high) before the sweep is refused.
_REDRAWS = 100


@_dataclasses.dataclass(frozen=True)
class ParameterRange:
    """What a sweep draws a parameter from: `low` to `high` on `scale`
    ("linear", or "log" for frequencies and times: uniform in the logarithm),
    whole numbers when `integer`; `unit` "Hz", "s" or ""; `admitted` what the
    kit accepts, in words."""
    path: str
    low: float
    high: float
    scale: str
    integer: bool
    unit: str
    admitted: str


@_dataclasses.dataclass(frozen=True)
class Draw:
    """One drawn patch: its index in the sweep, the value of each parameter
    by path, the Patch the kit accepted and its text as the kit prints it."""
    index: int
    values: dict
    patch: "_kit.Patch"
    text: str


# ------------------------------------------------------------------ ranges

# The admitted range of a kind-table key, from the words of its row
# (subsynth.Parameter.range): (low, high, low is open, high is open); a
# frequency's high end is half the sample rate.
def _admitted_by_words(words, sample_rate):
    if words == "above 0 and below half the sample rate":
        return 0.0, sample_rate / 2.0, True, True
    if words == "above 0 and below 1":
        return 0.0, 1.0, True, True
    if m := _re.fullmatch(r"above (\S+)", words):
        return float(m[1]), _math.inf, True, False
    if m := _re.fullmatch(r"(\S+) or more", words):
        return float(m[1]), _math.inf, False, False
    if m := _re.fullmatch(r"from (\S+) to (\S+)", words):
        return float(m[1]), float(m[2]), False, False
    raise ValueError(f"the kit states a range as '{words}', which a sweep cannot read")


# The keys outside the kinds' rows, by the block that holds them, as the
# reader checks them (docs/patches.md): (low, high, unit, whole numbers).
# "duration" as a high end is the patch's length; None is unbounded.
_OTHER_KEYS = {
    ("", "duration"): (0.0, None, "s", False),
    ("", "tuning"): (0.0, None, "Hz", False),
    ("voice", "gain"): (None, None, "", False),
    ("oscillator", "level"): (None, None, "", False),
    ("oscillator", "octave"): (-4, 4, "", True),
    ("oscillator", "semitones"): (-24.0, 24.0, "", False),
    ("oscillator", "cents"): (-100.0, 100.0, "", False),
    ("oscillator", "unison"): (1, 16, "", True),
    ("oscillator", "detune"): (0.0, 100.0, "", False),
    ("noise", "level"): (None, None, "", False),
    ("lfo", "rate"): (0.0, "nyquist", "Hz", False),
    ("lfo", "phase"): (0.0, 1.0, "", False),
    ("lfo", "delay"): (0.0, "duration", "s", False),
    ("lfo", "fade"): (0.0, "duration", "s", False),
    ("lfo", "pitch"): (-2400.0, 2400.0, "", False),
    ("lfo", "cutoff"): (-10.0, 10.0, "", False),
    ("lfo", "amplitude"): (0.0, 1.0, "", False),
    ("lfo", "width"): (0.0, 0.5, "", False),
    ("lfo", "pan"): (-1.0, 1.0, "", False),
    ("filter", "amount"): (-10.0, 10.0, "", False),
    ("filter", "tracking"): (0.0, 1.0, "", False),
    ("filter", "key_center"): (0, 127, "", True),
    ("filter", "velocity"): (-10.0, 10.0, "", False),
    ("envelope", "attack"): (0.0, "duration", "s", False),
    ("envelope", "decay"): (0.0, "duration", "s", False),
    ("envelope", "sustain"): (0.0, 1.0, "", False),
    ("envelope", "release"): (0.0, "duration", "s", False),
    ("envelope", "gate"): (0.0, "duration", "s", False),
}

# Where the admitted range is open or unbounded, the finite range a sweep
# draws from by default, inside it: by key, else by unit, the audible band
# (below 0.45 of the sample rate) for frequencies and a millisecond to the
# patch's duration for times.
_WINDOWS = {
    "rate": (0.1, 20.0),
    "tuning": (415.0, 466.0),
    "duration": (0.05, 10.0),
    "q": (0.5, 20.0),
    "g": (-0.9, 3.0),
    "width": (0.05, 0.95),
    "resonance": (0.0, 1.0),
    "drive": (0.0, 10.0),
    "gain": (0.0, 1.0),
    "level": (0.0, 1.0),
}


def _window(key, unit, rate, seconds):
    if key in _WINDOWS:
        return _WINDOWS[key]
    if unit == "Hz":
        return 20.0, min(20000.0, 0.45 * rate)
    if unit == "s":
        return 0.001, seconds
    return None


_SEGMENT = _re.compile(r"([a-z_]+)(?:\[([1-9][0-9]*)\])?")


def _split(path):
    segments = []
    for part in path.split("."):
        m = _SEGMENT.fullmatch(part)
        if not m:
            raise ValueError(f"{path}: not a parameter's path (voice[1].filter.frequency)")
        segments.append((m[1], int(m[2]) if m[2] else None))
    return segments


def _locate(patch, path):
    """The table holding the path's key, the block's name ("" for the top,
    "voice", "oscillator", "filter", "envelope", "lfo", "noise"), the key, and
    "base"/"depth" for a part of a sweep (else None)."""
    segments = _split(path)
    part = None
    if len(segments) > 1 and segments[-1][0] in ("base", "depth") and segments[-1][1] is None:
        part = segments.pop()[0]
    table, block = patch, ""
    for name, index in segments[:-1]:
        value = table.get(name) if isinstance(table, dict) else None
        if isinstance(value, list):
            if index is None or index > len(value):
                raise ValueError(f"{path}: the patch has {len(value)} {name} table"
                                 f"{'s' if len(value) > 1 else ''}: name one of {name}[1] to "
                                 f"{name}[{len(value)}]")
            value = value[index - 1]
        elif isinstance(value, dict):
            if index not in (None, 1):
                raise ValueError(f"{path}: the patch has one {name} table")
        else:
            raise ValueError(f"{path}: the patch has no {name} table")
        table, block = value, name
    key, index = segments[-1]
    if index is not None:
        raise ValueError(f"{path}: {key} is a number, not a list")
    return table, block, key, part


def _is_sweep(value):
    # A table of a number's place is a sweep { base, depth }; a time may be
    # a table too, { samples = N }, which a drawn value in seconds replaces.
    return isinstance(value, dict) and "samples" not in value


def _sample_rate_and_seconds(patch):
    rate = patch.get("sample_rate", 44100)
    duration = patch.get("duration", 1.0)
    seconds = duration["samples"] / rate if isinstance(duration, dict) else float(duration)
    return rate, seconds


def _kind_parameter(table, block, key):
    if block == "oscillator":
        kinds, name = _kit.waves(), table.get("wave")
    elif block == "filter":
        kinds, name = _kit.designs() + _kit.filters(), table.get("design")
    else:
        return None
    for kind in kinds:
        if kind.name == name:
            for parameter in kind.parameters:
                if parameter.key == key:
                    return parameter
    return None


def parameter_range(path, patch):
    """The range a sweep draws `path` from by default, and its scale.

    The admitted values come from the kit: a wave's or a design's key from
    its row in the kinds' tables (subsynth.waves(), designs(), filters()),
    the other keys from what the patch reader accepts (docs/patches.md).
    Where that is open at 0 or unbounded, the default is a finite range
    inside it: 20 Hz to 20 kHz (below half the sample rate) for
    frequencies, 1 ms to the patch's duration for times. Frequencies and
    times are drawn on the log scale, the rest linearly.

    patch: the base patch, a Patch or a dict (its waves and designs decide
    which keys apply). This is the one place a sweep learns the kit's
    ranges: draw() and the sweeps of subsynth.batch read them here.
    Raises ValueError for a path the patch has no table for, or a key with
    no range (a sweep's depth: give its low and high).
    """
    patch = patch.to_dict() if isinstance(patch, _kit.Patch) else patch
    table, block, key, part = _locate(patch, path)
    rate, seconds = _sample_rate_and_seconds(patch)
    if part is None and _is_sweep(table.get(key)):
        raise ValueError(f"{path}: the patch sweeps it {{ base, depth }}: name {path}.base or "
                         f"{path}.depth")
    if part is not None and not _is_sweep(table.get(key)):
        raise ValueError(f"{path}: the patch holds no sweep {{ base, depth }} there")
    if part == "depth":
        raise ValueError(f"{path}: a sweep's depth has no range of its own: give its low and high")
    integer = False
    parameter = _kind_parameter(table, block, key)
    if parameter is not None:
        low, high, low_open, high_open = _admitted_by_words(parameter.range, rate)
        unit, words = parameter.unit, parameter.range
    elif (block, key) in _OTHER_KEYS:
        low, high, unit, integer = _OTHER_KEYS[(block, key)]
        above = low is not None and high is None
        low_open, high_open = above or unit == "Hz", high == "nyquist"
        if low is None:
            words = "finite"
        elif above:
            words = f"above {low:g}"
        elif high == "duration":
            words = f"{low:g} to the duration"
        elif high == "nyquist":
            words = f"{low:g} to half the sample rate"
        else:
            words = f"{low:g} to {high:g}"
        high = {"duration": seconds, "nyquist": rate / 2.0}.get(high, high)
        low = -_math.inf if low is None else low
        high = _math.inf if high is None else high
    elif block in ("oscillator", "filter"):
        kind = table.get("wave" if block == "oscillator" else "design")
        raise ValueError(f"{path}: the {block} '{kind}' takes no key {key}")
    else:
        raise ValueError(f"{path}: no parameter of the kit a sweep can draw")
    lo, hi = low, high
    if window := _window(key, unit, rate, seconds):
        lo, hi = max(low, window[0]), min(high, window[1])
    inside = (lo > low or (lo == low and not low_open)) and (hi < high or
                                                              (hi == high and not high_open))
    if not (_math.isfinite(lo) and _math.isfinite(hi) and lo < hi and inside):
        raise ValueError(f"{path}: no finite range to draw from (the kit admits {words}): "
                         f"give its low and high")
    scale = "log" if unit in ("Hz", "s") and lo > 0 and not integer else "linear"
    if integer:
        return ParameterRange(path, int(lo), int(hi), scale, True, unit, words)
    return ParameterRange(path, float(lo), float(hi), scale, False, unit, words)


# ----------------------------------------------------------------- drawing


def _resolve(patch, path, given):
    """The range of `path`: the default one, its low, high and scale replaced
    by what `given` states ({"low", "high", "scale", "count"}), refused when
    it reaches outside the default's admitted values on the log scale's
    side (a log range above 0)."""
    given = dict(given or {})
    unknown = set(given) - {"low", "high", "scale", "count"}
    if unknown:
        raise ValueError(f"{path}: a parameter of a sweep takes low, high, scale and count, "
                         f"got {', '.join(sorted(unknown))}")
    try:
        default = parameter_range(path, patch)
    except ValueError:
        if "low" not in given or "high" not in given:
            raise
        _locate(patch, path)
        default = ParameterRange(path, given["low"], given["high"], "linear", False, "", "")
    low = given.get("low", default.low)
    high = given.get("high", default.high)
    scale = given.get("scale", default.scale)
    for name, value in (("low", low), ("high", high)):
        if isinstance(value, bool) or not isinstance(value, (int, float)) or \
                not _math.isfinite(value):
            raise ValueError(f"{path}: {name} must be a finite number, got {value!r}")
    if not low < high:
        raise ValueError(f"{path}: low must be below high, got {low:g} and {high:g}")
    if scale not in SCALES:
        raise ValueError(f"{path}: scale must be linear or log, got {scale!r}")
    if scale == "log" and not low > 0:
        raise ValueError(f"{path}: a log scale needs a low above 0, got {low:g}")
    integer = default.integer
    if integer:
        low, high = _math.ceil(low), _math.floor(high)
    return ParameterRange(path, low, high, scale, integer, default.unit, default.admitted)


def _value(r, u):
    """The value at `u` (0 <= u < 1, or the grid's point in 0..1) of range r."""
    if r.integer:
        return min(r.high, r.low + int(u * (r.high - r.low + 1)))
    if r.scale == "log":
        return r.low * _math.exp(u * _math.log(r.high / r.low))
    return r.low + u * (r.high - r.low)


def _grid_point(r, k, n):
    if n == 1:
        return r.low
    if r.integer:
        return r.low + round(k * (r.high - r.low) / (n - 1))
    if r.scale == "log":
        return r.low * (r.high / r.low) ** (k / (n - 1))
    return r.low + (r.high - r.low) * k / (n - 1)


def _set(patch, path, value):
    table, _, key, part = _locate(patch, path)
    if part is None:
        table[key] = value
    else:
        table[key][part] = value


def _checked(patch, values):
    drawn = _copy.deepcopy(patch)
    for path, value in values.items():
        _set(drawn, path, value)
    return _kit.patch(drawn)


def draw(patch, parameters, count=None, seed=0, sampler="uniform"):
    """The patches of a sweep of `patch` (a Patch, a dict or TOML text).

    parameters: {path: {"low", "high", "scale", "count"}}; a key left out
    takes parameter_range()'s. sampler "uniform" draws `count` patches, each
    parameter uniformly on its scale (log-uniform for "log") from a
    random.Random(seed), in the order of `parameters`; whole-number keys are
    drawn as whole numbers. sampler "grid" renders every combination of
    each parameter's `count` points (3 by default), both ends included,
    spaced on its scale; `count` of the sweep is then ignored.

    Every patch passes the kit's checks: a uniform draw the kit refuses (a
    band-pass whose low edge lies above its high) is drawn again, up to 100
    times, then refused with the kit's line; a grid point the kit refuses
    is refused at once. The same arguments give the same patches.

    Returns: a list of Draw. Raises ValueError for a path or range the
    patch cannot take, subsynth.PatchError with the kit's line.
    """
    base = _kit.patch(patch).to_dict() if not isinstance(patch, dict) else \
        _kit.patch(patch).to_dict()
    if not parameters:
        raise ValueError("a sweep names one parameter or more")
    if sampler not in SAMPLERS:
        raise ValueError(f"sampler must be uniform or grid, got {sampler!r}")
    ranges = [_resolve(base, path, given) for path, given in parameters.items()]
    draws = []
    if sampler == "grid":
        counts = []
        for r in ranges:
            n = (parameters[r.path] or {}).get("count", 3)
            if isinstance(n, bool) or not isinstance(n, int) or n < 1:
                raise ValueError(f"{r.path}: count must be a whole number of 1 or more, got {n!r}")
            counts.append(n)
        if _math.prod(counts) > MOST_DRAWS:
            raise ValueError(f"a grid of {' x '.join(map(str, counts))} points is more than "
                             f"{MOST_DRAWS} patches")
        for index, point in enumerate(_itertools.product(*(range(n) for n in counts))):
            values = {r.path: _grid_point(r, k, n) for r, k, n in zip(ranges, point, counts)}
            try:
                checked = _checked(base, values)
            except _kit.PatchError as error:
                raise _kit.PatchError(f"grid point {index + 1}: {error}") from None
            draws.append(Draw(index, values, checked, checked.toml()))
        return draws
    if isinstance(count, bool) or not isinstance(count, int) or not 1 <= count <= MOST_DRAWS:
        raise ValueError(f"a uniform sweep draws count patches, a whole number of 1 to "
                         f"{MOST_DRAWS}, got {count!r}")
    rng = _random.Random(seed)
    for index in range(count):
        for attempt in range(_REDRAWS):
            values = {r.path: _value(r, rng.random()) for r in ranges}
            try:
                checked = _checked(base, values)
                break
            except _kit.PatchError as error:
                if attempt + 1 == _REDRAWS:
                    raise _kit.PatchError(f"draw {index + 1}: the kit refused {_REDRAWS} draws, "
                                          f"the last: {error}") from None
        draws.append(Draw(index, values, checked, checked.toml()))
    return draws
