// The page in a real browser: headless Chromium (the system's, driven by
// playwright-core) loads the built page from a local server and every file
// it offers is held to the command's.
//
//   - each preset's text in the editor is `subsynth presets --print NAME`, and
//     its WAV, in every encoding the page lists and in two channels, is
//     `subsynth render --preset NAME` byte for byte;
//   - a broken patch typed into the editor renders on its own after the pause
//     and shows the command's error line, its line marked in the gutter;
//   - the example song, its MIDI file dropped on the page with the channel
//     patches added through the page, renders to the command's file, showing
//     its progress on the way;
//   - a song that pans (pedal_piece.mid) dropped on the page renders in two
//     channels, drawn and played as two, and its WAV is the command's stereo
//     file byte for byte;
//   - a patch whose LFO routes to pan renders in two channels alike, its WAV
//     the command's stereo render;
//   - nothing is fetched from anywhere but the local server.
//
// Environment: SUBSYNTH_PAGE (the built page), SUBSYNTH_COMMAND (the subsynth
// command), SUBSYNTH_CHROMIUM (the browser), SUBSYNTH_EXAMPLES (examples/),
// SUBSYNTH_SHOTS (where the screenshots go). The server and the browser are
// started here and stopped by their pids.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const page = env('SUBSYNTH_PAGE');
const command = env('SUBSYNTH_COMMAND');
const browserPath = env('SUBSYNTH_CHROMIUM');
const examples = env('SUBSYNTH_EXAMPLES');
const shots = env('SUBSYNTH_SHOTS');
const work = mkdtempSync(join(tmpdir(), 'subsynth-web-'));
mkdirSync(shots, { recursive: true });

let passed = 0;
let failed = 0;
function check(ok, what, detail = '') {
  if (ok) {
    passed += 1;
    console.log(`ok      ${what}`);
  } else {
    failed += 1;
    console.log(`FAILED  ${what}${detail ? `\n        ${detail}` : ''}`);
  }
}

function subsynth(args, cwd = work) {
  return execFileSync(command, args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// What differs between two WAV files: the bytes, and for the same header and
// 16-bit PCM the samples, their count and the largest difference in codes.
function difference(got, want) {
  if (got.length !== want.length) return `${got.length} bytes, the command's ${want.length}`;
  let bytes = 0;
  for (let i = 0; i < got.length; i += 1) if (got[i] !== want[i]) bytes += 1;
  let detail = `${bytes} of ${got.length} bytes differ`;
  const at = want.indexOf('data');
  if (want.readUInt16LE(34) === 16 && at > 0) {
    let samples = 0;
    let bound = 0;
    for (let i = at + 8; i + 1 < want.length; i += 2) {
      const d = Math.abs(got.readInt16LE(i) - want.readInt16LE(i));
      if (d > 0) samples += 1;
      bound = Math.max(bound, d);
    }
    detail += `; ${samples} samples, by at most ${bound} codes`;
  }
  return detail;
}

// The largest difference a 64-bit float sample of the page may have from the
// command's: a few last places of the double, carried through the filters.
const floatBound = 1e-14;

// Two 64-bit float WAV files of one layout: whether everything up to the
// samples is the same, how many samples differ and by how much at most.
function floatDifference(got, want) {
  const at = want.indexOf('data') + 8;
  const header = got.length === want.length && got.subarray(0, at).equals(want.subarray(0, at));
  let samples = 0;
  let largest = 0;
  const count = Math.floor((want.length - at) / 8);
  for (let i = 0; header && i < count; i += 1) {
    const d = Math.abs(got.readDoubleLE(at + 8 * i) - want.readDoubleLE(at + 8 * i));
    if (d > 0) samples += 1;
    largest = Math.max(largest, d);
  }
  return { header, samples, count, largest };
}

// Every wait on the page, the browser or the server: long enough for a
// render, an encode or a download on a loaded two-core machine, each wait
// ending at the page's own signal long before.
const patience = 180000;

// The page's server, ready when it prints its port; it ends when this test
// does, as its standard input closes.
function startServer() {
  return new Promise((resolve, reject) => {
    const server = spawn(process.execPath, [join(dirname(fileURLToPath(import.meta.url)), 'serve.js'), page], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    server.once('error', reject);
    server.once('exit', (code, signal) => reject(new Error(`the server ended (${code ?? signal})`)));
    server.stdout.once('data', (line) => resolve({ server, port: Number(String(line).trim()) }));
  });
}

async function stopProcess(pid, name) {
  const alive = () => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  if (alive()) process.kill(pid, 'SIGTERM');
  for (let i = 0; i < 50 && alive(); i += 1) await new Promise((r) => setTimeout(r, 100));
  if (alive()) {
    console.log(`${name} (pid ${pid}) did not end on SIGTERM: killed`);
    process.kill(pid, 'SIGKILL');
  }
}

const doneCount = (tab) => tab.evaluate(() => Number(document.body.dataset.done ?? 0));

// Waits for the page to finish the render or encode after `before` renders.
async function settled(tab, before) {
  await tab.waitForFunction(
    (b) => Number(document.body.dataset.done ?? 0) > b
      && ['ready', 'failed'].includes(document.body.dataset.state),
    before,
    { timeout: patience },
  );
  return tab.evaluate(() => document.body.dataset.state);
}

// What the page shows of its state and its WAV link, for a failure's message.
const pageState = (tab) => tab.evaluate(() => {
  const link = document.getElementById('save-wav');
  return `state ${document.body.dataset.state}, done ${document.body.dataset.done}, `
    + `status "${document.getElementById('status').textContent}", link class "${link.className}", `
    + `${link.dataset.encoding}/${link.dataset.channels}, ${link.href.slice(0, 40)}`;
});

// The WAV the page offers, once the page holds it: the bytes behind its link
// and the name the link gives them. The first time, a real click on the link
// and the download it starts (a user's way); after it, the link's own blob,
// read in the page: a tab that starts dozens of downloads meets the browser's
// limit on repeated downloads, which drops some of them now and then, a
// policy of the browser's and no fault of the page's.
let clicked = false;
async function download(tab) {
  try {
    await tab.waitForFunction(() => document.body.dataset.state === 'ready'
      && !document.getElementById('save-wav').classList.contains('disabled'));
    if (!clicked) {
      const [file] = await Promise.all([tab.waitForEvent('download'), tab.click('#save-wav')]);
      clicked = true;
      const copy = join(work, 'download.wav');
      await file.saveAs(copy);
      return { name: file.suggestedFilename(), bytes: readFileSync(copy) };
    }
    const offered = await tab.evaluate(async () => {
      const link = document.getElementById('save-wav');
      const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      return { name: link.download, base64: btoa(text) };
    });
    return { name: offered.name, bytes: Buffer.from(offered.base64, 'base64') };
  } catch (e) {
    throw new Error(`${e.message.split('\n')[0]}; the page: ${await pageState(tab)}`);
  }
}

async function chooseEncoding(tab, encoding, channels) {
  const link = await tab.$eval('#save-wav', (a) => [a.dataset.encoding, a.dataset.channels]);
  if (link[0] === encoding && link[1] === String(channels)) return;
  let before = await doneCount(tab);
  if (link[1] !== String(channels)) {
    await tab.selectOption('#wav-channels', String(channels));
    await settled(tab, before);
    before = await doneCount(tab);
  }
  if (link[0] !== encoding) {
    await tab.selectOption('#encoding', encoding);
    await settled(tab, before);
  }
}

async function presets(tab) {
  const names = subsynth(['presets']).trim().split('\n').map((l) => l.split(/\s+/)[0]);
  const encodings = await tab.$$eval('#encoding option', (os) => os.map((o) => o.value));
  check(encodings.length > 0, `the page offers the kit's encodings: ${encodings.join(', ')}`);
  for (const name of names) {
    const before = await doneCount(tab);
    await tab.selectOption('#source', `preset:${name}`);
    check(await settled(tab, before) === 'ready', `preset ${name} renders`);
    const text = await tab.inputValue('#text');
    check(text === subsynth(['presets', '--print', name]),
      `preset ${name}: the editor holds \`subsynth presets --print ${name}\``);
    const layouts = encodings.map((e) => [e, 1]).concat([['pcm16', 2], ['ima_adpcm', 2]]);
    for (const [encoding, channels] of layouts) {
      await chooseEncoding(tab, encoding, channels);
      const got = await download(tab);
      const reference = join(work, `${name}-${encoding}-${channels}.wav`);
      subsynth(['render', '--preset', name, '-o', reference, '--encoding', encoding,
        '--channels', String(channels), '-q']);
      const want = readFileSync(reference);
      const what = `preset ${name}, ${encoding}, ${channels} channel(s): ${got.name}`;
      if (encoding === 'float64') {
        // 64-bit floats keep every bit the maths library gives: the browser's
        // tan, exp, sin and cos may round a last place otherwise than glibc's,
        // and the filters carry that on. The bound is far below what any
        // other encoding, 32-bit float included, can state.
        const d = floatDifference(got.bytes, want);
        check(d.header && d.largest <= floatBound && got.name === `${name}.wav`,
          `${what} is the command's file within ${floatBound} a sample `
          + `(${d.samples} of ${d.count} samples differ, by at most ${d.largest.toExponential(2)})`,
          d.header ? '' : difference(got.bytes, want));
        continue;
      }
      check(got.bytes.equals(want) && got.name === `${name}.wav`, `${what} is the command's file`,
        got.bytes.equals(want) ? `named ${got.name}` : difference(got.bytes, want));
    }
  }
  await chooseEncoding(tab, 'pcm16', 1);
}

async function brokenPatch(tab) {
  const good = readFileSync(join(examples, 'patches', 'pluck_bass.toml'), 'utf8');
  const broken = good.replace(/^q = .*$/m, 'q = -1');
  check(broken !== good, 'the broken patch differs from the example');
  writeFileSync(join(work, 'bass.toml'), broken);
  let want = '';
  try {
    subsynth(['render', 'bass.toml', '-o', 'bass.wav']);
  } catch (e) {
    want = String(e.stderr).trim();
  }
  // No click: the edit renders after its pause.
  check(await typePatch(tab, 'bass.toml', broken) === 'failed', 'a broken patch renders on edit and fails');
  const shown = await tab.textContent('#error');
  const shownState = await pageState(tab);
  check(shown === want, 'the page shows the command\'s error line', `page: ${shown}\n        command: ${want}`);
  const line = /^subsynth: bass\.toml:(\d+):\d+: /.exec(want)?.[1];
  const marked = await tab.$$eval('#gutter .bad', (es) => es.map((e) => e.textContent));
  check(line !== undefined && marked.length === 1 && marked[0] === line,
    `the gutter marks line ${line}`, `marked: ${marked}`);
  check(await tab.$eval('#save-wav', (a) => a.classList.contains('disabled')),
    'no WAV is offered for a broken patch');
  // Another encoding chosen then has no sound to write: the page stays as it is.
  const encoding = await tab.inputValue('#encoding');
  const other = await tab.$eval('#encoding', (s, e) => [...s.options].find((o) => o.value !== e).value, encoding);
  await tab.selectOption('#encoding', other);
  check(await pageState(tab) === shownState,
    `choosing ${other} for a broken patch leaves the page showing its error`,
    `before: ${shownState}\n        after: ${await pageState(tab)}`);
  await tab.selectOption('#encoding', encoding);
  await tab.screenshot({ path: join(shots, 'web_error.png') });
}

// Types `text` into the editor under the file name `name` and waits for the
// render that follows the pause.
async function typePatch(tab, name, text) {
  let before = await doneCount(tab);
  if (await tab.inputValue('#name') !== name) {
    await tab.fill('#name', name);
    await tab.focus('#text');  // the new name renders the patch as it is
    await settled(tab, before);
    before = await doneCount(tab);
  }
  await tab.fill('#text', text);
  return settled(tab, before);
}

// A sound beyond full scale: the command's file and its warning. A sound too
// long for the page's memory: refused with a line that says so.
async function loudAndLong(tab) {
  const good = readFileSync(join(examples, 'patches', 'pluck_bass.toml'), 'utf8');
  const loud = good.replace(/^gain = .*$/m, 'gain = 40');
  writeFileSync(join(work, 'loud.toml'), loud);
  const result = spawnSync(command, ['render', 'loud.toml', '-o', 'loud.wav'],
    { cwd: work, encoding: 'utf8' });
  check(await typePatch(tab, 'loud.toml', loud) === 'ready', 'a patch beyond full scale renders');
  const warning = await tab.textContent('#warning');
  check(warning === result.stderr.trim() && warning.includes('clipped'),
    'the page shows the command\'s clip warning', `page: ${warning}\n        command: ${result.stderr.trim()}`);
  const got = await download(tab);
  check(got.bytes.equals(readFileSync(join(work, 'loud.wav'))), 'the clipped sound is the command\'s file');

  const long = good.replace(/^duration = .*$/m, 'duration = 1000');
  check(await typePatch(tab, 'long.toml', long) === 'failed', 'a sound of 1000 s is refused');
  const shown = await tab.textContent('#error');
  check(shown.startsWith('subsynth: the page renders at most 16777216 samples'),
    'the refusal says the page\'s limit', shown);
}

async function song(tab) {
  const midi = join(examples, 'midi');
  let before = await doneCount(tab);
  await tab.selectOption('#source', 'file:midi/pad.toml');
  await settled(tab, before);
  for (const [channel, file] of [['2', 'bass.toml'], ['3', 'lead.toml'], ['10', 'tom.toml']]) {
    await tab.selectOption('#channel-number', channel);
    await tab.selectOption('#channel-source', `file:midi/${file}`);
    await tab.click('#add-channel');
    await tab.waitForFunction((line) => [...document.querySelectorAll('#channels li')]
      .some((li) => li.textContent.startsWith(line)), `channel ${channel}: ${file}`);
  }
  await tab.evaluate(() => {
    window.statusTexts = [];
    new MutationObserver(() => window.statusTexts.push(document.getElementById('status').textContent))
      .observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
  });
  before = await doneCount(tab);
  await dropFile(tab, join(midi, 'piece.mid'));
  check(await settled(tab, before) === 'ready', 'the dropped MIDI file renders through the patches');
  const seen = await tab.evaluate(() => window.statusTexts);
  const partial = seen.map((t) => /Rendering… (\d+)%/.exec(t)?.[1]).filter((p) => p !== undefined)
    .map(Number).filter((p) => p > 0 && p < 100);
  check(partial.length > 0, `the song's render shows its progress (${partial.length} steps between 0 and 100 %)`);
  const got = await download(tab);
  const reference = join(work, 'piece.wav');
  subsynth(['render', 'pad.toml', '--midi', 'piece.mid', '--patch', '2=bass.toml', '--patch',
    '3=lead.toml', '--patch', '10=tom.toml', '-o', reference, '-q'], midi);
  const want = readFileSync(reference);
  check(got.bytes.equals(want) && got.name === 'piece.wav',
    `the song ${got.name} is the command's file (${want.length} bytes)`,
    got.bytes.equals(want) ? `named ${got.name}` : difference(got.bytes, want));
  await tab.screenshot({ path: join(shots, 'web_song.png'), fullPage: true });
}

// The stereo example: keys.toml in the editor, channel 2 bend_lead.toml
// alone, and pedal_piece.mid dropped on the page.
async function stereoSong(tab) {
  const midi = join(examples, 'midi');
  let before = await doneCount(tab);
  await tab.selectOption('#source', 'file:midi/keys.toml');
  await settled(tab, before);
  for (const channel of ['3', '10']) {
    const row = tab.locator('#channels li', { hasText: `channel ${channel}:` });
    if (await row.count() === 0) continue;
    before = await doneCount(tab);
    await row.locator('button').click();
    await settled(tab, before);
  }
  await tab.selectOption('#channel-number', '2');
  await tab.selectOption('#channel-source', 'file:midi/bend_lead.toml');
  before = await doneCount(tab);
  await tab.click('#add-channel');
  await settled(tab, before);
  before = await doneCount(tab);
  await dropFile(tab, join(midi, 'pedal_piece.mid'));
  check(await settled(tab, before) === 'ready', 'the dropped panning song renders');
  const shown = await tab.evaluate(() => [document.getElementById('sound-pane').dataset.channels,
    document.getElementById('wav-channels').value, document.getElementById('wav-channels').disabled]);
  check(shown[0] === '2' && shown[1] === '2' && shown[2] === true,
    'the panning song is drawn and played in two channels, its file in two', String(shown));
  const got = await download(tab);
  const reference = join(work, 'pedal_piece.wav');
  subsynth(['render', 'keys.toml', '--midi', 'pedal_piece.mid', '--patch', '2=bend_lead.toml',
    '-o', reference, '-q'], midi);
  const want = readFileSync(reference);
  check(got.bytes.equals(want) && got.name === 'pedal_piece.wav' && want.readUInt16LE(22) === 2,
    `the stereo song ${got.name} is the command's file (${want.length} bytes)`,
    got.bytes.equals(want) ? `named ${got.name}` : difference(got.bytes, want));
  // Both channels go into the player's buffer; a fault there is a page error.
  await tab.click('#play');
  check(!await tab.$eval('#stop', (b) => b.disabled), 'the stereo song plays');
  await tab.click('#stop');
  await tab.screenshot({ path: join(shots, 'web_stereo_song.png'), fullPage: true });
}

// A patch whose LFO routes to pan, the song cleared: drawn and written in two
// channels, its WAV the command's stereo render of the patch byte for byte.
async function pannedPatch(tab) {
  let before = await doneCount(tab);
  await tab.click('#clear-midi');
  await settled(tab, before);
  before = await doneCount(tab);
  await tab.selectOption('#source', 'file:patches/autopan_keys.toml');
  check(await settled(tab, before) === 'ready', 'the patch that pans renders');
  const shown = await tab.evaluate(() => [document.getElementById('sound-pane').dataset.channels,
    document.getElementById('wav-channels').value, document.getElementById('wav-channels').disabled]);
  check(shown[0] === '2' && shown[1] === '2' && shown[2] === true,
    'the patch that pans is drawn and played in two channels, its file in two', String(shown));
  const got = await download(tab);
  const reference = join(work, 'autopan_keys.wav');
  subsynth(['render', 'autopan_keys.toml', '-o', reference, '-q'], join(examples, 'patches'));
  const want = readFileSync(reference);
  check(got.bytes.equals(want) && got.name === 'autopan_keys.wav' && want.readUInt16LE(22) === 2,
    `the stereo patch ${got.name} is the command's file (${want.length} bytes)`,
    got.bytes.equals(want) ? `named ${got.name}` : difference(got.bytes, want));
}

async function dropFile(tab, path) {
  const bytes = readFileSync(path).toString('base64');
  const name = path.slice(path.lastIndexOf('/') + 1);
  await tab.evaluate(([data, file]) => {
    const raw = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([raw], file, { type: 'audio/midi' }));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, [bytes, name]);
}

async function main() {
  const started = [];  // [pid, name] of what this test started, to stop
  try {
    const { server, port } = await startServer();
    started.push([server.pid, 'the server']);
    const origin = `http://127.0.0.1:${port}`;
    const args = ['--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'];
    // Playwright gives the browser a fresh profile of its own and --no-sandbox.
    const launched = await chromium.launchServer({
      executablePath: browserPath, headless: true, args, timeout: patience,
    });
    started.push([launched.process().pid, 'chromium']);
    const browser = await chromium.connect(launched.wsEndpoint(), { timeout: patience });
    const foreign = [];
    const context = await browser.newContext({
      viewport: { width: 1500, height: 900 }, acceptDownloads: true,
    });
    context.on('request', (r) => {
      const url = r.url();
      if (!url.startsWith(`${origin}/`) && !url.startsWith('blob:') && !url.startsWith('data:')) {
        foreign.push(url);
      }
    });
    const tab = await context.newPage();
    tab.setDefaultTimeout(patience);
    const errors = [];
    tab.on('pageerror', (e) => errors.push(String(e)));
    await tab.goto(`${origin}/index.html`);
    check(await settled(tab, 0) === 'ready', 'the page loads and renders its first patch');
    await tab.screenshot({ path: join(shots, 'web_page.png') });
    await presets(tab);
    await brokenPatch(tab);
    await loudAndLong(tab);
    await song(tab);
    await stereoSong(tab);
    await pannedPatch(tab);
    check(errors.length === 0, 'no script error on the page', errors.join('\n        '));
    check(foreign.length === 0, 'nothing fetched from elsewhere', foreign.join('\n        '));
    await browser.close();
    await launched.close();
  } catch (e) {
    check(false, 'the test ran to its end', e.stack ?? String(e));
  } finally {
    for (const [pid, name] of started.reverse()) await stopProcess(pid, name);
    rmSync(work, { recursive: true, force: true });
  }
  console.log(`browser: ${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}

main();
