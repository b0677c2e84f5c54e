"""The toolkit: every design of the kit's table against scipy (lfilter over
its coefficients, freqz against the response its header states), every wave
by its pitch, the pulse by its duty cycle, every filter beside the designs by
the response its header states, the noises by their level and spectrum, the
LFO shapes by their curves, the glide and the envelope by their equations,
in-place steps on the caller's array; a track of another length than its
signal is refused, naming both."""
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
    (lambda: subsynth.biquad_lowpass(0.1, q=0), "biquad_lowpass: q must be from 0.001 to 1000, got 0"),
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


def function_of(kind):
    """The package's function of a wave: named by the row's function, or by
    its name for a wave with a shape (all played by bandlimited_wave_run)."""
    return getattr(subsynth, kind.name if kind.shape else kind.function)


SHAPED = [kind for kind in subsynth.waves() if kind.shape]


@pytest.mark.parametrize("kind", subsynth.waves(), ids=lambda k: k.name)
def test_every_wave_sounds_its_pitch(kind):
    """441 Hz is a whole period of 100 samples at 44100 Hz, which every wave
    keeps: the strongest line of its spectrum is there."""
    x = function_of(kind)(441.0, 44100, 44100)
    assert np.array_equal(x, subsynth.oscillator(kind.name, 441.0, 44100, 44100))
    spectrum = np.abs(np.fft.rfft(x[4410:] * np.hanning(len(x) - 4410)))
    assert np.argmax(spectrum) * 44100 / (len(x) - 4410) == pytest.approx(441.0, abs=1.0)
    if kind.tracks_pitch:
        track = np.linspace(441.0, 220.5, 44100)
        assert len(subsynth.oscillator(kind.name, track, 44100)) == 44100
    else:
        with pytest.raises(ValueError, match="keeps one period for the whole sound"):
            subsynth.oscillator(kind.name, np.full(10, 441.0), 44100)


@pytest.mark.parametrize("kind", SHAPED, ids=lambda k: k.name)
def test_a_start_phase_shifts_the_wave(kind):
    """At 441 Hz a period is 100 samples: a start at half a period is the
    wave from sample 50 on, once the corrections of the events before the
    start (none: the wave holds its first naive value) have passed."""
    x = function_of(kind)(441.0, 44100, 2000)
    shifted = function_of(kind)(441.0, 44100, 1950, phase=0.5)
    assert shifted[16:] == pytest.approx(x[66:], abs=1e-9)


@pytest.mark.parametrize("width", [0.1, 0.25, 0.7])
def test_a_pulse_keeps_its_width_as_its_duty_cycle(width):
    x = subsynth.pulse(441.0, 44100, 44100, width=width)[100:44000]
    assert np.mean(x > 0) == pytest.approx(width, abs=0.02)
    assert np.mean(x) == pytest.approx(2 * width - 1, abs=1e-3)


def test_a_pulse_follows_a_width_track():
    widths = np.repeat([0.2, 0.8], 22050)
    x = subsynth.oscillator("pulse", np.full(44100, 441.0), 44100, width=widths)
    for half, width in ((x[200:22000], 0.2), (x[22300:44000], 0.8)):
        assert np.mean(half) == pytest.approx(2 * width - 1, abs=1e-3)


# (call, the message it raises)
WAVE_FAULTS = [
    (lambda: subsynth.pulse(441.0, 44100, 10, width=1.0),
     "pulse: width must be above 0 and below 1, got 1"),
    (lambda: subsynth.oscillator("sine", 441.0, 44100, 10, width=0.5),
     "sine: width does not apply: a sine takes frequency"),
    (lambda: subsynth.oscillator("naive_sawtooth", 441.0, 44100, 10, phase=0.5),
     "naive_sawtooth starts at the start of its period: phase does not apply"),
    (lambda: subsynth.sine(441.0, 44100, 10, phase=float("nan")),
     "sine: phase must be a finite number of cycles"),
    (lambda: subsynth.pulse(np.full(10, 441.0), 44100, width=np.full(9, 0.5)),
     "pulse: width must be a number or a 1-D track of 10 values"),
]


@pytest.mark.parametrize("call, message", WAVE_FAULTS)
def test_wave_faults_raise(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value).startswith(message)


# What each filter's header states of its response at s = j tan(pi f) with
# w = tan(pi fc), for the keys in FILTER_KEYS.
def svf_response(numerator):
    return lambda s, w, v: numerator(s, w, v) / (s * s + (w / v["q"]) * s + w * w)


def ladder_response(s, w, v):
    g4 = (w / (s + w)) ** 4
    return g4 / (1 + 4 * v["resonance"] * g4)


FILTER_KEYS = {"resonance": 0.6, "drive": 0.0, "q": 3.0}
FILTER_RESPONSE = {
    "ladder": ladder_response,
    "svf_lowpass": svf_response(lambda s, w, v: w * w),
    "svf_highpass": svf_response(lambda s, w, v: s * s),
    "svf_bandpass": svf_response(lambda s, w, v: (w / v["q"]) * s),
    "svf_notch": svf_response(lambda s, w, v: s * s + w * w),
}


@pytest.mark.parametrize("kind", subsynth.filters(), ids=lambda k: k.name)
def test_filter_response_is_the_stated_one(kind):
    """The impulse response's spectrum is the prototype's through the
    bilinear transform; a track held at one cutoff gives the same bits."""
    assert kind.name in FILTER_RESPONSE, f"state {kind.name}'s response in FILTER_RESPONSE"
    keys = {p.key: FILTER_KEYS[p.key] for p in kind.parameters if p.key != "frequency"}
    run = getattr(subsynth, kind.name)
    impulse = np.zeros(1 << 15)
    impulse[0] = 1.0
    h = run(impulse, 2205.0, 44100, **keys)
    f = np.fft.rfftfreq(len(h))
    inside = f < 0.45
    stated = FILTER_RESPONSE[kind.name](1j * np.tan(np.pi * f[inside]), np.tan(np.pi * 0.05),
                                        keys)
    assert np.max(np.abs(np.fft.rfft(h)[inside] - stated)) < 1e-9
    x = np.random.default_rng(11).standard_normal(5000)
    assert np.array_equal(run(x, np.full(len(x), 2205.0), 44100, **keys),
                          run(x, 2205.0, 44100, **keys))


def test_a_driven_ladder_beyond_its_edge_stays_bounded():
    x = 10 * np.random.default_rng(2).standard_normal(20000)
    cutoff = 2000.0 * 2 ** np.sin(np.arange(len(x)) / 5.0)
    y = subsynth.ladder(x, cutoff, 44100, resonance=1.25, drive=10.0)
    assert np.all(np.isfinite(y)) and np.max(np.abs(y)) < 10


FILTER_FAULTS = [
    (lambda: subsynth.ladder(np.ones(4), 1000.0, 44100, resonance=1.1),
     "ladder: resonance must be 0 to 1 (to 1.25 with a drive of 0.25 or more), got 1.1"),
    (lambda: subsynth.ladder(np.ones(4), 1000.0, 44100, resonance=1.25, drive=0.001),
     "ladder: resonance must be 0 to 1 (to 1.25 with a drive of 0.25 or more), got 1.25"),
    (lambda: subsynth.ladder(np.ones(4), 1000.0, 44100, drive=11.0),
     "ladder: drive must be 0 to 10, got 11"),
    (lambda: subsynth.svf_lowpass(np.ones(4), 30000.0, 44100),
     "svf_lowpass: frequency must be above 0 and below half the sample rate, got 30000"),
    (lambda: subsynth.svf_notch(np.ones(4), 1000.0, 44100, q=0.0),
     "svf_notch: q must be from 0.001 to 1000, got 0"),
]


@pytest.mark.parametrize("call, message", FILTER_FAULTS)
def test_filter_faults_raise(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value).startswith(message)


X10 = np.ones(10)


# (a call whose arrays disagree in length, the function, the two lengths)
LENGTH_FAULTS = [
    (lambda: subsynth.ladder(X10, np.full(3, 1000.0), 44100), "ladder", 10, 3),
    (lambda: subsynth.svf_notch(X10, np.full(12, 1000.0), 44100), "svf_notch", 10, 12),
    (lambda: subsynth.biquad_sweep(X10, np.full(5, 1000.0), 44100), "biquad_sweep", 10, 5),
    (lambda: subsynth.biquad_sweep(X10, np.full(10, 1000.0), 44100, "bandstop",
                                   upper=np.full(5, 2000.0)), "biquad_sweep", 10, 5),
    (lambda: subsynth.lowpass_sweep(X10, np.full(5, 1000.0), 44100, 0.7), "lowpass_sweep", 10, 5),
    (lambda: subsynth.apply_envelope(np.ones(10), np.ones(3), 1.0), "apply_envelope", 10, 3),
]


@pytest.mark.parametrize("call, function, length, other", LENGTH_FAULTS)
def test_arrays_of_other_lengths_are_refused_naming_both(call, function, length, other):
    """A track holds one value per sample: none is cut to the shorter."""
    with pytest.raises(ValueError, match=rf"^{function}: .*\b{other}\b.*\b{length}\b"):
        call()


def test_a_refused_envelope_leaves_the_signal():
    y = np.ones(10)
    with pytest.raises(ValueError):
        subsynth.apply_envelope(y, np.full(3, 0.5), 1.0)
    assert np.all(y == 1.0)


def test_white_noise_is_uniform_and_seeded():
    x = subsynth.white_noise(100000, 9)
    assert np.all((x >= -1) & (x < 1)) and np.array_equal(x * 2.0**52, np.floor(x * 2.0**52))
    assert np.sqrt(np.mean(x * x)) == pytest.approx(1 / np.sqrt(3), rel=0.01)
    assert np.array_equal(x, subsynth.white_noise(100000, 9))
    assert not np.array_equal(x[:100], subsynth.white_noise(100, 10))


def test_pink_noise_falls_3_db_per_octave():
    x = subsynth.pink_noise(1 << 20, 4)
    f, power = scipy.signal.welch(x, nperseg=1 << 14)
    band = (f > 1e-3) & (f < 0.4)
    slope = np.polyfit(np.log2(f[band]), 10 * np.log10(power[band]), 1)[0]
    assert slope == pytest.approx(-3.0, abs=0.1)
    assert np.sqrt(np.mean(x[10000:] ** 2)) == pytest.approx(1 / np.sqrt(3), rel=0.02)


def test_noise_faults_raise():
    with pytest.raises(ValueError, match="^white_noise: seed must be a whole number 0 to 2"):
        subsynth.white_noise(10, -1)
    with pytest.raises(ValueError, match="^pink_noise: length must be 0 to 2"):
        subsynth.pink_noise(-1)


# Each LFO shape of its header over the phase p (0 <= p < 1); None for the
# sample-and-hold, whose values are drawn.
LFO_SHAPES = {
    "sine": lambda p: np.sin(2 * np.pi * p),
    "triangle": lambda p: np.where(p < 0.25, 4 * p, np.where(p < 0.75, 2 - 4 * p, 4 * p - 4)),
    "square": lambda p: np.where(p < 0.5, 1.0, -1.0),
    "sawtooth": lambda p: 2 * p - 1,
    "sample_and_hold": None,
}


@pytest.mark.parametrize("kind", subsynth.lfo_shapes(), ids=lambda k: k.name)
def test_every_lfo_shape_is_its_stated_curve(kind):
    """At a 64th of the sample rate the phase is n / 64 exactly."""
    assert kind.name in LFO_SHAPES, f"state {kind.name}'s curve in LFO_SHAPES"
    x = subsynth.lfo(kind.name, 44100 / 64, 44100, 64 * 20)
    shape = LFO_SHAPES[kind.name]
    if shape is None:
        held = x.reshape(20, 64)
        assert np.all(held == held[:, :1]) and len(np.unique(held[:, 0])) == 20
    else:
        assert x == pytest.approx(shape(np.arange(len(x)) % 64 / 64), abs=1e-15)


def test_an_lfo_waits_its_delay_and_fades_in():
    x = subsynth.lfo("square", 441.0, 44100, 1000, delay=100 / 44100, fade=400 / 44100)
    assert np.all(x[:100] == 0)
    assert np.abs(x[100:500]) == pytest.approx(np.arange(400) / 400, abs=1e-15)
    assert np.all(np.abs(x[500:]) == 1)
    with pytest.raises(ValueError, match="^lfo: rate must be 0 to half the sample rate"):
        subsynth.lfo("sine", 30000.0, 44100, 10)


def test_a_glide_is_linear_in_octaves():
    f = subsynth.glide(100.0, 400.0, 1000 / 44100, 44100, 1500)
    assert np.log2(f[:999]) == pytest.approx(np.log2(100) + 2 * np.arange(1, 1000) / 1000,
                                             abs=1e-12)
    assert np.all(f[999:] == 400.0)
    with pytest.raises(ValueError, match="^glide: frequency must be above 0"):
        subsynth.glide(0.0, 400.0, 0.1, 44100, 10)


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
