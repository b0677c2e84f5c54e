"""The toolkit: every design of the kit's table against scipy (lfilter over
its coefficients, freqz against the response its header states), every wave
by its pitch, the envelope by its equation, in-place steps on the caller's
array."""
import math

import numpy as np
import pytest
import scipy.signal

import subsynth

DESIGNS = subsynth.designs()


def arguments(kind):
    """Values inside each key's range: frequencies (normalised) 0.1, or edges
    0.05 and 0.15; Q 2; g 1 (gain 2)."""
    edges = iter([0.05, 0.15])
    values = {}
    for p in kind.parameters:
        if p.unit == "Hz":
            values[p.key] = 0.1 if p.key == "frequency" else next(edges)
        else:
            values[p.key] = {"q": 2.0}.get(p.key, 1.0)
    return values


def tan(f):
    return math.tan(math.pi * f)


# What each design's header states of its response: (normalised frequency,
# |H|) for the arguments above (f the design frequency, G = 1 + g).
def shelf_at_f(v):
    G = 1 + v["g"]
    return math.sqrt(G + (G - 1) ** 2 * v["q"] ** 2)


STATED = {
    "lowpass": lambda v: [(0.0, 1.0), (v["frequency"], v["q"])],
    "highpass": lambda v: [(v["frequency"], v["q"]), (0.5, 1.0)],
    "bandpass": lambda v: [(math.atan(math.sqrt(tan(v["low"]) * tan(v["high"]))) / math.pi, 1.0),
                           (v["low"], 1 / math.sqrt(2)), (v["high"], 1 / math.sqrt(2))],
    "bandstop": lambda v: [(math.atan(math.sqrt(tan(v["low"]) * tan(v["high"]))) / math.pi, 0.0),
                           (v["low"], 1 / math.sqrt(2)), (v["high"], 1 / math.sqrt(2))],
    "resonator": lambda v: [(v["frequency"], 1.0), (0.0, 0.0)],
    "notch": lambda v: [(v["frequency"], 0.0), (0.0, 1.0), (0.5, 1.0)],
    "low_shelf": lambda v: [(0.0, 1 + v["g"]), (v["frequency"], shelf_at_f(v)), (0.5, 1.0)],
    "high_shelf": lambda v: [(0.0, 1.0), (v["frequency"], shelf_at_f(v)), (0.5, 1 + v["g"])],
    "peaking": lambda v: [(v["frequency"], 1 + v["g"]), (0.0, 1.0), (0.5, 1.0)],
}


@pytest.mark.parametrize("kind", DESIGNS, ids=lambda k: k.name)
def test_design_response_is_the_stated_one(kind):
    assert kind.name in STATED, f"state {kind.name}'s response (from its header) in STATED"
    values = arguments(kind)
    b, a = getattr(subsynth, kind.function)(**values)
    by_name = subsynth.biquad_design(kind.name, **values)
    assert np.array_equal(b, by_name[0]) and np.array_equal(a, by_name[1])
    assert a[0] == 1.0 and b.shape == a.shape == (3,)
    for f, magnitude in STATED[kind.name](values):
        _, h = scipy.signal.freqz(b, a, worN=[2 * math.pi * f])
        assert abs(h[0]) == pytest.approx(magnitude, rel=1e-9, abs=1e-9), f


@pytest.mark.parametrize("kind", DESIGNS, ids=lambda k: k.name)
def test_iir_apply_is_lfilter(kind):
    b, a = getattr(subsynth, kind.function)(**arguments(kind))
    x = np.random.default_rng(3).standard_normal(20000)
    y = subsynth.iir_apply(b, a, x)
    expected = scipy.signal.lfilter(b, a, x)
    assert np.max(np.abs(y - expected)) <= 1e-12 * np.max(np.abs(expected))


def test_a_sweep_held_still_is_one_design():
    x = np.random.default_rng(5).standard_normal(4000)
    track = np.full(len(x), 2205.0)
    b, a = subsynth.biquad_peaking(0.05, 2.0, 0.5)
    fixed = subsynth.iir_apply(b, a, x)
    swept = subsynth.biquad_sweep(x, track, 44100, "peaking", q=2.0, g=0.5)
    assert np.array_equal(swept, fixed)
    assert np.array_equal(subsynth.lowpass_sweep(x, track, 44100, 2.0),
                          subsynth.biquad_sweep(x, track, 44100, "lowpass", q=2.0))


# (call, the message it raises)
DESIGN_FAULTS = [
    (lambda: subsynth.biquad_lowpass(0.6), "biquad_lowpass: frequency must be above 0 and below "
                                           "0.5 (Hz / sample rate), got 0.6"),
    (lambda: subsynth.biquad_lowpass(0.1, q=0), "biquad_lowpass: q must be above 0, got 0"),
    (lambda: subsynth.biquad_bandpass(0.2, 0.1), "biquad_bandpass: low must be below high"),
    (lambda: subsynth.biquad_design("bandpass", low=0.1, high=0.2, q=1),
     "biquad_bandpass: q does not apply: a bandpass is given by its edges, low and high"),
    (lambda: subsynth.biquad_design("comb", frequency=0.1), "design must be one of lowpass, "),
    (lambda: subsynth.iir_apply([1.0], [2.0, 0.5], [1.0]), "iir_apply: a[0] must be 1.0"),
]


@pytest.mark.parametrize("call, message", DESIGN_FAULTS)
def test_design_faults_raise(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value).startswith(message)


@pytest.mark.parametrize("kind", subsynth.waves(), ids=lambda k: k.name)
def test_every_wave_sounds_its_pitch(kind):
    """441 Hz is a whole period of 100 samples at 44100 Hz, which every wave
    keeps: the strongest line of its spectrum is there."""
    x = getattr(subsynth, kind.function)(441.0, 44100, 44100)
    assert np.array_equal(x, subsynth.oscillator(kind.name, 441.0, 44100, 44100))
    spectrum = np.abs(np.fft.rfft(x[4410:] * np.hanning(len(x) - 4410)))
    assert np.argmax(spectrum) * 44100 / (len(x) - 4410) == pytest.approx(441.0, abs=1.0)
    if kind.tracks_pitch:
        track = np.linspace(441.0, 220.5, 44100)
        assert len(subsynth.oscillator(kind.name, track, 44100)) == 44100
    else:
        with pytest.raises(ValueError, match="keeps one period for the whole sound"):
            subsynth.oscillator(kind.name, np.full(10, 441.0), 44100)


def test_envelope_follows_its_equation():
    attack, decay, sustain, release, gate, duration = 100, 200, 0.5, 300, 600, 1000
    e = subsynth.adsr_envelope(attack, decay, sustain, release, gate, duration)
    n = np.arange(duration)
    assert e[:attack] == pytest.approx(1 - np.exp(n[:attack] * -5 / attack), abs=1e-15)
    assert e[attack:gate] == pytest.approx(
        np.exp((n[attack:gate] - attack) * -5 / decay) * (1 - sustain) + sustain, abs=1e-15)
    assert e[gate:] == pytest.approx(np.exp((n[gate:] - gate + 1) * -5 / release) * e[gate - 1],
                                     abs=1e-15)


def test_in_place_steps_change_the_callers_array_only():
    y = np.ones(1000)
    subsynth.edge_fade(y, 44100)
    assert y[0] == 0.0 and y[-1] == 0.0 and y[500] == 1.0
    track = np.linspace(0, 1, 11)
    subsynth.scale_track(track, 100.0, 50.0)
    assert track[-1] == 150.0 and track[0] == 50.0
    subsynth.apply_envelope(y, np.full(1000, 0.5), 2.0)
    assert y[500] == 1.0
    for not_in_place in ([1.0, 2.0], np.ones(4, dtype=np.float32), np.ones(8)[::2]):
        with pytest.raises(TypeError, match="changed in place"):
            subsynth.edge_fade(not_in_place, 44100)
