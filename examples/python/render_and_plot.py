#!/usr/bin/env python3
"""Renders a patch with subsynth, filters it, and plots both spectra.

A 110 Hz band-limited sawtooth with a plucked amplitude envelope is rendered
from a dict of patch-file keys, run through a resonant peaking equaliser at
1760 Hz (the coefficients from subsynth, the filtering by the kit's
difference equation and, to compare, by scipy), written as a WAV file, and
the spectra before and after are drawn with matplotlib into spectrum.png.

    python3 examples/python/render_and_plot.py [--output DIR]

Needs only a display-less matplotlib backend (MPLBACKEND=Agg works).
"""
import argparse
import pathlib

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import scipy.signal  # noqa: E402

import subsynth  # noqa: E402

PATCH = {
    "sample_rate": 44100,
    "duration": 2.0,
    "voice": [{
        "gain": 0.5,
        "oscillator": {"wave": "bandlimited_sawtooth", "frequency": 110.0},
        "envelope": {"attack": 0.005, "decay": 0.4, "sustain": 0.3, "release": 0.3,
                     "gate": 1.5},
    }],
}


def spectrum_db(x, rate):
    window = np.hanning(len(x))
    magnitude = np.abs(np.fft.rfft(x * window)) / (window.sum() / 2)
    return np.fft.rfftfreq(len(x), 1 / rate), 20 * np.log10(np.maximum(magnitude, 1e-9))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", type=pathlib.Path, default=pathlib.Path("."))
    out = parser.parse_args().output
    out.mkdir(parents=True, exist_ok=True)

    patch = subsynth.patch(PATCH)
    rate = patch.sample_rate
    dry = subsynth.render(patch)
    b, a = subsynth.biquad_peaking(1760 / rate, q=4.0, g=3.0)
    wet = subsynth.iir_apply(b, a, dry)
    assert np.allclose(wet, scipy.signal.lfilter(b, a, dry), rtol=0, atol=1e-12)
    subsynth.normalize(wet, 0.9)
    subsynth.write(out / "filtered.wav", wet, rate)

    figure, axes = plt.subplots(figsize=(8, 4))
    for name, x in (("rendered", dry), ("through the peaking filter", wet)):
        f, level = spectrum_db(x, rate)
        axes.plot(f, level, linewidth=0.8, label=name)
    axes.set(xlim=(0, 5000), ylim=(-100, 0), xlabel="Hz", ylabel="dB",
             title="110 Hz band-limited sawtooth; peaking filter, gain 4 (+12 dB) at 1760 Hz")
    axes.legend()
    figure.tight_layout()
    figure.savefig(out / "spectrum.png", dpi=100)
    print(f"wrote {out / 'filtered.wav'} and {out / 'spectrum.png'}")


if __name__ == "__main__":
    main()
