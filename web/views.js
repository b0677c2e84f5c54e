// The pictures of a rendered sound: its waveform (the lowest and highest
// sample under each column, a band for each channel) and its spectrogram (a
// Hann-windowed FFT of 2048 samples under each column, in dB from -100 to 0
// relative to full scale).

// `channels`: one array of samples, or two (left and right), each drawn in a
// band of its own, the left above.
export function drawWaveform(canvas, channels, rate) {
  const g = canvas.getContext('2d');
  const { width, height } = canvas;
  g.fillStyle = '#10141a';
  g.fillRect(0, 0, width, height);
  const band = height / channels.length;
  channels.forEach((samples, c) => drawBand(g, samples, width, c * band, band));
  timeAxis(g, width, height, channels[0].length / rate);
}

function drawBand(g, samples, width, top0, band) {
  const middle = top0 + band / 2;
  const half = band / 2;
  g.strokeStyle = '#2c3440';
  g.beginPath();
  g.moveTo(0, middle);
  g.lineTo(width, middle);
  g.stroke();
  if (samples.length === 0) return;
  g.fillStyle = '#7fd1ff';
  const per = samples.length / width;
  for (let x = 0; x < width; x += 1) {
    const from = Math.floor(x * per);
    const to = Math.max(from + 1, Math.floor((x + 1) * per));
    let low = 1;
    let high = -1;
    for (let i = from; i < to && i < samples.length; i += 1) {
      const s = samples[i];
      if (s < low) low = s;
      if (s > high) high = s;
    }
    const top = middle - Math.min(high, 1) * half;
    const bottom = middle - Math.max(low, -1) * half;
    g.fillRect(x, top, 1, Math.max(1, bottom - top));
  }
}

function timeAxis(g, width, height, seconds) {
  g.fillStyle = '#9aa5b1';
  g.font = '11px sans-serif';
  const step = niceStep(seconds / 8);
  for (let t = step; t < seconds; t += step) {
    const x = (t / seconds) * width;
    g.fillRect(x, height - 6, 1, 6);
    g.fillText(`${+t.toFixed(3)} s`, x + 3, height - 4);
  }
}

function niceStep(rough) {
  const power = 10 ** Math.floor(Math.log10(rough));
  for (const m of [1, 2, 5, 10]) if (m * power >= rough) return m * power;
  return 10 * power;
}

// In-place radix-2 FFT of (re, im), length a power of two.
function fft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i += 1) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let size = 2; size <= n; size <<= 1) {
    const angle = (-2 * Math.PI) / size;
    const wr = Math.cos(angle);
    const wi = Math.sin(angle);
    for (let start = 0; start < n; start += size) {
      let cr = 1;
      let ci = 0;
      for (let k = 0; k < size / 2; k += 1) {
        const a = start + k;
        const b = a + size / 2;
        const tr = re[b] * cr - im[b] * ci;
        const ti = re[b] * ci + im[b] * cr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
        const next = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = next;
      }
    }
  }
}

// A dark-to-bright colour for a level from 0 (quiet) to 1 (full scale).
function colour(level) {
  const v = Math.max(0, Math.min(1, level));
  const r = Math.round(255 * Math.min(1, v * 1.6));
  const gr = Math.round(255 * Math.max(0, Math.min(1, (v - 0.35) * 1.8)));
  const b = Math.round(255 * Math.max(0, Math.min(1, v < 0.5 ? v * 1.4 : (1 - v) * 1.4)));
  return [r, gr, b];
}

export function drawSpectrogram(canvas, samples, rate, topHz) {
  const g = canvas.getContext('2d');
  const { width, height } = canvas;
  const image = g.createImageData(width, height);
  const size = 2048;
  const window = new Float64Array(size);
  for (let i = 0; i < size; i += 1) window[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / size);
  const top = Math.min(topHz, rate / 2);
  const bins = Math.floor((top / rate) * size);
  const re = new Float64Array(size);
  const im = new Float64Array(size);
  // A full-scale sine gives |X| = size / 4 through the Hann window.
  const reference = size / 4;
  for (let x = 0; x < width; x += 1) {
    const centre = Math.floor(((x + 0.5) / width) * samples.length);
    for (let i = 0; i < size; i += 1) {
      const at = centre - size / 2 + i;
      re[i] = at >= 0 && at < samples.length ? samples[at] * window[i] : 0;
      im[i] = 0;
    }
    fft(re, im);
    for (let y = 0; y < height; y += 1) {
      const bin = Math.min(bins, Math.floor(((height - 1 - y) / height) * bins));
      const magnitude = Math.hypot(re[bin], im[bin]) / reference;
      const db = 20 * Math.log10(magnitude + 1e-12);
      const [r, gr, b] = colour((db + 100) / 100);
      const p = (y * width + x) * 4;
      image.data[p] = r;
      image.data[p + 1] = gr;
      image.data[p + 2] = b;
      image.data[p + 3] = 255;
    }
  }
  g.putImageData(image, 0, 0);
  g.fillStyle = '#d7dde4';
  g.font = '11px sans-serif';
  const step = niceStep(top / 5);
  for (let f = step; f < top; f += step) {
    const y = height - (f / top) * height;
    g.fillRect(0, y, 6, 1);
    g.fillText(f >= 1000 ? `${f / 1000} kHz` : `${f} Hz`, 8, y + 4);
  }
  timeAxis(g, width, height, samples.length / rate);
}
