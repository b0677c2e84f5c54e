// The page: the editor, the song's files, the render thread (worker.js) and
// what comes back from it: pictures, playback and the files to download.
//
// The page's state is shown on <body> for anyone who drives it:
// data-state is "loading", "rendering", "encoding", "ready" (the WAV link
// holds the current render) or "failed" (the error line is shown), and
// data-done counts the renders finished so far (a WAV made or an error shown).
import { Editor, placeOf } from './editor.js';
import { drawSpectrogram, drawWaveform } from './views.js';

const $ = (id) => document.getElementById(id);
const editor = new Editor($('text'), $('gutter'));
const worker = new Worker('worker.js', { type: 'module' });

// Edits render after this pause, so that typing is not a render a key.
const pause = 600;
const spectrogramTop = 8000;

const state = {
  presets: [],
  examples: { files: [], songs: [] },
  midi: null,             // {name, bytes}
  channels: new Map(),    // channel -> {text, name}
  asked: 0,               // the id of the render asked for last
  rendered: null,         // {id, samples, right, rate}; right null for one channel
  wavUrl: null,
  patchUrl: null,
  done: 0,
};

function show(status, text) {
  document.body.dataset.state = status;
  $('status').textContent = text;
}

function finish() {
  state.done += 1;
  document.body.dataset.done = String(state.done);
}

function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

async function fetchExample(path, binary) {
  const response = await fetch(`examples/${path}`);
  if (!response.ok) throw new Error(`examples/${path}: ${response.status}`);
  return binary ? new Uint8Array(await response.arrayBuffer()) : response.text();
}

// --- sources: presets, example patches, the example songs -------------------

function option(parent, value, label) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = label;
  parent.append(o);
  return o;
}

function group(select, label) {
  const g = document.createElement('optgroup');
  g.label = label;
  select.append(g);
  return g;
}

function fillSources() {
  for (const select of [$('source'), $('channel-source')]) {
    const presets = group(select, 'Presets');
    for (const p of state.presets) option(presets, `preset:${p.name}`, `${p.name}: ${p.description}`);
    const patches = group(select, 'Example patches');
    for (const f of state.examples.files.filter((f) => f.endsWith('.toml'))) {
      option(patches, `file:${f}`, f);
    }
  }
  const songs = group($('source'), 'Example songs');
  state.examples.songs.forEach((s, i) => {
    const channels = Object.entries(s.channels).map(([c, f]) => `${c}=${baseName(f)}`).join(' ');
    option(songs, `song:${i}`, `${baseName(s.midi)}: ${baseName(s.main)} ${channels}`);
  });
  for (let c = 1; c <= 16; c += 1) option($('channel-number'), String(c), String(c));
  $('channel-number').value = '2';
}

// The text and file name of a source of the menus.
async function sourceText(value) {
  const [kind, rest] = [value.slice(0, value.indexOf(':')), value.slice(value.indexOf(':') + 1)];
  if (kind === 'preset') {
    const preset = state.presets.find((p) => p.name === rest);
    return { text: preset.text, name: `${preset.name}.toml` };
  }
  return { text: await fetchExample(rest), name: baseName(rest) };
}

function setPatch(patch) {
  editor.text = patch.text;
  $('name').value = patch.name;
  clearError();
}

async function chooseSource(value) {
  if (value.startsWith('song:')) {
    const song = state.examples.songs[Number(value.slice(5))];
    setPatch({ text: await fetchExample(song.main), name: baseName(song.main) });
    state.channels.clear();
    for (const [channel, file] of Object.entries(song.channels)) {
      state.channels.set(Number(channel), { text: await fetchExample(file), name: baseName(file) });
    }
    state.midi = { name: baseName(song.midi), bytes: await fetchExample(song.midi, true) };
    drawSong();
  } else {
    setPatch(await sourceText(value));
  }
  render();
}

// --- the song: a MIDI file and the channels' patches -------------------------

function drawSong() {
  $('midi-name').textContent = state.midi ? `Song: ${state.midi.name}.` : 'No song.';
  $('clear-midi').hidden = !state.midi;
  const list = $('channels');
  list.replaceChildren();
  for (const [channel, patch] of [...state.channels].sort((a, b) => a[0] - b[0])) {
    const item = document.createElement('li');
    item.textContent = `channel ${channel}: ${patch.name}`;
    const remove = document.createElement('button');
    remove.textContent = 'remove';
    remove.addEventListener('click', () => {
      state.channels.delete(channel);
      drawSong();
      if (state.midi) render();
    });
    item.append(remove);
    list.append(item);
  }
  if (state.channels.size > 0) {
    const rest = document.createElement('li');
    rest.textContent = 'every other channel: the patch in the editor';
    list.append(rest);
  }
}

function addChannel(patch) {
  state.channels.set(Number($('channel-number').value), patch);
  drawSong();
  if (state.midi) render();
}

async function takeFile(file) {
  // A patch file by its name; anything else is read as the song, whose
  // reader says what it holds when it is not a MIDI file.
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (/\.toml$/i.test(file.name)) {
    setPatch({ text: new TextDecoder().decode(bytes), name: file.name });
  } else {
    state.midi = { name: file.name, bytes };
    drawSong();
  }
  render();
}

// --- rendering ---------------------------------------------------------------

function clearError() {
  $('error').hidden = true;
  $('error').textContent = '';
  editor.mark(0);
}

let editTimer = 0;
function render() {
  clearTimeout(editTimer);
  state.asked += 1;
  $('progress').value = 0;
  $('save-wav').classList.add('disabled');
  show('rendering', state.midi ? `Rendering ${state.midi.name}…` : 'Rendering…');
  worker.postMessage({
    type: 'render',
    id: state.asked,
    main: { text: editor.text, name: $('name').value },
    channels: [...state.channels].map(([channel, p]) => ({ channel, text: p.text, name: p.name })),
    midi: state.midi,
  });
}

// Writes the WAV of the sound rendered last, when it is the render asked for
// last: while a render runs, its own end encodes with the choices then made,
// and after a failed one there is no sound to write.
function encode() {
  if (!state.rendered || state.rendered.id !== state.asked) return;
  $('save-wav').classList.add('disabled');
  show('encoding', 'Writing the WAV file…');
  worker.postMessage({
    type: 'encode',
    id: state.rendered.id,
    encoding: $('encoding').value,
    channels: Number($('wav-channels').value),
  });
}

function wavName() {
  const from = state.midi ? state.midi.name : $('name').value;
  return `${from.replace(/\.(toml|midi?)$/i, '') || 'sound'}.wav`;
}

const handlers = {
  ready(message) {
    state.presets = message.presets;
    for (const e of message.encodings) {
      option($('encoding'), e.name, `${e.name} (${e.description})`);
    }
    $('encoding').value = 'pcm16';
    fetch('examples/index.json')
      .then((r) => r.json())
      .then((examples) => {
        state.examples = examples;
      })
      .catch(() => {})
      .finally(() => {
        fillSources();
        $('render').disabled = false;
        const first = state.examples.files.includes('patches/pluck_bass.toml')
          ? 'file:patches/pluck_bass.toml' : `preset:${state.presets[0].name}`;
        $('source').value = first;
        chooseSource(first);
      });
  },
  progress(message) {
    if (message.id !== state.asked) return;
    $('progress').value = message.total > 0 ? message.done / message.total : 1;
    const seconds = (message.total / (state.rendered?.rate ?? 44100)).toFixed(2);
    show('rendering', `Rendering… ${Math.floor((100 * message.done) / Math.max(message.total, 1))}%`
      + ` of ${message.total} samples (${seconds} s at the patch's rate)`);
  },
  failed(message) {
    if (message.id !== state.asked) return;
    $('error').textContent = message.line;
    $('error').hidden = false;
    const place = placeOf(message.line, $('name').value);
    editor.mark(place ? place.line : 0);
    $('progress').value = 0;
    // The pictures are of the last sound rendered, not of this patch.
    $('sound-pane').classList.add('stale');
    stop();
    $('play').disabled = true;
    show('failed', 'The patch has an error: nothing rendered.');
    finish();
  },
  rendered(message) {
    if (message.id !== state.asked) return;
    clearError();
    $('sound-pane').classList.remove('stale');
    const { samples, right } = message;
    state.rendered = { id: message.id, samples, right, rate: message.rate };
    // A sound that pans is a stereo file, as the command writes it.
    $('wav-channels').disabled = right !== null;
    if (right) $('wav-channels').value = '2';
    $('sound-pane').dataset.channels = right ? '2' : '1';
    $('warning').textContent = message.warning;
    $('warning').hidden = message.warning === '';
    $('progress').value = 1;
    const seconds = message.samples.length / message.rate;
    $('length').textContent = `${seconds.toFixed(3)} s, ${message.samples.length} samples at ${message.rate} Hz`;
    drawWaveform($('waveform'), right ? [samples, right] : [samples], message.rate);
    const mix = right ? samples.map((s, i) => (s + right[i]) / 2) : samples;
    drawSpectrogram($('spectrogram'), mix, message.rate, spectrogramTop);
    $('play').disabled = false;
    encode();
  },
  wav(message) {
    if (!state.rendered || message.id !== state.rendered.id || message.id !== state.asked) return;
    if (state.wavUrl) URL.revokeObjectURL(state.wavUrl);
    state.wavUrl = URL.createObjectURL(new Blob([message.bytes], { type: 'audio/wav' }));
    const link = $('save-wav');
    link.href = state.wavUrl;
    link.download = wavName();
    link.dataset.encoding = message.encoding;
    link.dataset.channels = String(message.channels);
    link.classList.remove('disabled');
    show('ready', `Rendered: ${link.download}, ${message.encoding}, ${message.bytes.length} bytes.`);
    finish();
  },
};

worker.onmessage = (event) => handlers[event.data.type](event.data);
worker.onerror = (event) => show('failed', `The synthesiser did not start: ${event.message}`);

// --- playback ----------------------------------------------------------------

let audio = null;
let playing = null;
function stop() {
  if (playing) playing.stop();
  playing = null;
  $('stop').disabled = true;
}

$('play').addEventListener('click', () => {
  if (!state.rendered) return;
  stop();
  audio = audio ?? new AudioContext();
  const { samples, right, rate } = state.rendered;
  const channels = right ? [samples, right] : [samples];
  let buffer;
  try {
    buffer = audio.createBuffer(channels.length, samples.length, rate);
  } catch {
    $('status').textContent = `This browser cannot play a sound at ${rate} Hz: download it instead.`;
    return;
  }
  // Web Audio plays what it is given; the file clips beyond full scale.
  channels.forEach((c, i) => buffer.copyToChannel(c.map((s) => Math.max(-1, Math.min(1, s))), i));
  playing = audio.createBufferSource();
  playing.buffer = buffer;
  playing.connect(audio.destination);
  playing.onended = stop;
  playing.start();
  $('stop').disabled = false;
});
$('stop').addEventListener('click', stop);

// --- the controls ------------------------------------------------------------

$('render').addEventListener('click', render);
$('text').addEventListener('input', () => {
  clearTimeout(editTimer);
  if ($('auto').checked) editTimer = setTimeout(render, pause);
});
$('name').addEventListener('change', render);
$('source').addEventListener('change', (e) => chooseSource(e.target.value));
$('encoding').addEventListener('change', encode);
$('wav-channels').addEventListener('change', encode);
$('error').addEventListener('click', () => {
  const place = placeOf($('error').textContent, $('name').value);
  if (place) editor.goTo(place.line, place.column);
});
$('save-patch').addEventListener('click', () => {
  if (state.patchUrl) URL.revokeObjectURL(state.patchUrl);
  state.patchUrl = URL.createObjectURL(new Blob([editor.text], { type: 'application/toml' }));
  $('save-patch').href = state.patchUrl;
  $('save-patch').download = $('name').value || 'patch.toml';
});
$('add-channel').addEventListener('click', async () => addChannel(await sourceText($('channel-source').value)));
$('channel-file').addEventListener('change', async (e) => {
  const file = e.target.files[0];
  if (file) addChannel({ text: await file.text(), name: file.name });
  e.target.value = '';
});
$('midi-file').addEventListener('change', (e) => {
  if (e.target.files[0]) takeFile(e.target.files[0]);
  e.target.value = '';
});
$('clear-midi').addEventListener('click', () => {
  state.midi = null;
  drawSong();
  render();
});

document.addEventListener('dragover', (e) => {
  e.preventDefault();
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  document.body.classList.remove('dropping');
  const file = e.dataTransfer?.files?.[0];
  if (file) takeFile(file);
});

show('loading', 'Loading the synthesiser…');
