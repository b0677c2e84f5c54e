// The page's render thread: the WebAssembly module (subsynth.js, built from
// web/module.cpp) runs here, so that the page stays live while a sound is
// made. Messages in:
//   {type: 'render', id, main: {text, name}, channels: [{channel, text, name}],
//    midi: {name, bytes} | null}
//   {type: 'encode', id, encoding, channels}
// Messages out:
//   {type: 'ready', encodings, presets}
//   {type: 'progress', id, done, total}
//   {type: 'failed', id, line}          the command's line for the fault
//   {type: 'rendered', id, samples, right, rate, warning}
//                                       right: the right channel of a song
//                                       that pans (samples its left), or null
//   {type: 'wav', id, encoding, channels, bytes}
// A render asked for while another runs replaces it: the older one stops at
// its next run and reports nothing.
import createSubsynth from './subsynth.js';

const module = await createSubsynth();
const encoder = new TextEncoder();

// Samples rendered between two looks at the message queue.
const run = 16384;

let current = 0;   // the render asked for last
let finished = 0;  // the render whose samples the module holds whole

function text(name, ...args) {
  return module.UTF8ToString(module[`_subsynth_web_${name}`](...args));
}

// A JavaScript string as a NUL-terminated UTF-8 copy in the module's heap.
function heapText(string) {
  const bytes = encoder.encode(string);
  const at = module._malloc(bytes.length + 1);
  module.HEAPU8.set(bytes, at);
  module.HEAPU8[at + bytes.length] = 0;
  return { at, length: bytes.length };
}

// Calls `body` with heap copies of `strings`, freed after.
function withTexts(strings, body) {
  const copies = strings.map(heapText);
  try {
    return body(...copies);
  } finally {
    for (const c of copies) module._free(c.at);
  }
}

function setPatch(slot, patch) {
  return withTexts([patch.text, patch.name],
    (body, name) => module._subsynth_web_set_patch(slot, body.at, body.length, name.at));
}

function failed(id) {
  postMessage({ type: 'failed', id, line: text('error') });
}

// The MIDI file goes into the in-memory file system under its own name, which
// is the name the song's faults give.
function placeMidi(midi) {
  const name = /^[^/]+$/.test(midi.name) && midi.name !== '.' && midi.name !== '..'
    ? midi.name : 'song.mid';
  try {
    module.FS.mkdir('/in');
  } catch (e) {
    // there already
  }
  module.FS.chdir('/in');
  for (const old of module.FS.readdir('/in')) {
    if (old !== '.' && old !== '..') module.FS.unlink(`/in/${old}`);
  }
  module.FS.writeFile(`/in/${name}`, midi.bytes);
  return name;
}

const yieldToMessages = () => new Promise((resolve) => setTimeout(resolve, 0));

async function render(job) {
  if (current !== job.id) return undefined;
  finished = 0;
  if (setPatch(0, job.main) !== 0) return failed(job.id);
  module._subsynth_web_clear_channels();
  if (job.midi) {
    for (const c of job.channels) {
      if (setPatch(c.channel, c) !== 0) return failed(job.id);
    }
  }
  const midiName = job.midi ? placeMidi(job.midi) : '';
  const started = withTexts([midiName], (name) => module._subsynth_web_start(name.at));
  if (started !== 0) return failed(job.id);
  const total = module._subsynth_web_frames();
  let done = 0;
  postMessage({ type: 'progress', id: job.id, done, total });
  for (;;) {
    const n = module._subsynth_web_render(run);
    if (n < 0) return failed(job.id);
    if (n === 0) break;
    done += n;
    postMessage({ type: 'progress', id: job.id, done, total });
    await yieldToMessages();
    if (current !== job.id) return undefined;
  }
  finished = job.id;
  const count = module._subsynth_web_rendered();
  const at = module._subsynth_web_samples() / 8;
  const samples = Float32Array.from(module.HEAPF64.subarray(at, at + count));
  let right = null;
  if (module._subsynth_web_stereo() !== 0) {
    const from = module._subsynth_web_samples_right() / 8;
    right = Float32Array.from(module.HEAPF64.subarray(from, from + count));
  }
  postMessage({
    type: 'rendered',
    id: job.id,
    samples,
    right,
    rate: module._subsynth_web_sample_rate(),
    warning: text('clip_warning'),
  }, right ? [samples.buffer, right.buffer] : [samples.buffer]);
  return undefined;
}

function encode(job) {
  if (job.id !== finished) return undefined;
  const path = '/out.wav';
  const status = withTexts([path, job.encoding],
    (file, encoding) => module._subsynth_web_write(file.at, encoding.at, job.channels));
  if (status !== 0) return failed(job.id);
  const bytes = module.FS.readFile(path);
  module.FS.unlink(path);
  postMessage({
    type: 'wav', id: job.id, encoding: job.encoding, channels: job.channels, bytes,
  }, [bytes.buffer]);
  return undefined;
}

// Encodes wait for the render they follow; one job at a time.
let queue = Promise.resolve();
onmessage = (event) => {
  const job = event.data;
  if (job.type === 'render') current = job.id;
  queue = queue.then(() => (job.type === 'render' ? render(job) : encode(job)))
    .catch((e) => postMessage({ type: 'failed', id: job.id, line: `subsynth: ${e}` }));
};

postMessage({
  type: 'ready',
  encodings: JSON.parse(text('encodings')),
  presets: JSON.parse(text('presets')),
});
