// BANDIX's page in a real browser: the system's Chromium (headless, driven
// through the DevTools protocol) loads the built page from a plain static
// server and sends and receives through it; bandix-cli checks the results.
//
//   node tests/web/run.mjs [--site build-web] [--cli build/cli/bandix-cli]
//                          [--corpus ../shared/corpus] [--out build-web-test]
//
// Screenshots of each state go to the output folder. Exits 0 when every
// check passed, 1 when one failed; without the corpus the checks that need
// it are skipped with a message.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const option = (name, fallback) => {
  const at = process.argv.indexOf('--' + name);
  return path.resolve(at > 0 ? process.argv[at + 1] : fallback);
};
const site = option('site', process.env.BANDIX_WEB_DIR || path.join(repo, 'build-web'));
const cli = option('cli', process.env.BANDIX_CLI || path.join(repo, 'build/cli/bandix-cli'));
const corpus = option('corpus', process.env.BANDIX_CORPUS || path.join(repo, '../shared/corpus'));
const out = option('out', path.join(repo, 'build-web-test'));
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';

let failures = 0;
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FEHLER'} ${what}`);
  if (!ok) ++failures;
};

fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'bandix-web-'));

function bandixCli(...args) {
  const run = spawnSync(cli, args, { encoding: 'utf8' });
  if (run.status !== 0) console.log(`bandix-cli ${args.join(' ')}: ${run.status}\n${run.stderr}`);
  return run;
}

const codingNames = ['auto', 'kc85', 'mpm', 'zeppo', 'z1013', 'basicode', 'z1013-all'];

// bandix-cli receive (--all): the files it saves, name -> bytes.
function cliReceive(recording, all, coding = 0) {
  const dir = fs.mkdtempSync(path.join(scratch, 'cli-'));
  const args = ['receive', '-i', recording, '-o', dir, '--json', '-c', codingNames[coding]];
  if (all) args.push('--all');
  const run = bandixCli(...args);
  const files = new Map();
  for (const f of JSON.parse(run.stdout || '{"files":[]}').files) files.set(f.name, fs.readFileSync(f.path));
  return files;
}

// --- a plain static server: no special headers --------------------------------

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.svg': 'image/svg+xml' };
const server = http.createServer((request, response) => {
  let name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
  if (name.endsWith('/')) name += 'index.html';
  const file = path.join(site, path.normalize(name));
  if (!file.startsWith(site)) {
    response.writeHead(403);
    response.end();
    return;
  }
  fs.readFile(file, (error, data) => {
    if (error) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(data);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

// --- the recordings ----------------------------------------------------------

const have = (p) => fs.existsSync(path.join(corpus, p));
const listed = (dir, pattern) => (fs.existsSync(path.join(corpus, dir)) ? fs.readdirSync(path.join(corpus, dir),
  { recursive: true }) : []).filter((n) => pattern.test(n)).sort().map((n) => path.join(dir, n));
// Every corpus file of the kinds the send dialog sends; CAOS_E.KCC first.
const sendFiles = [...new Set(['files/kcc/CAOS_E.KCC', ...['kcc', 'sss', 'z80', 'bac']
  .flatMap((d) => listed('files/' + d, /./))].filter(have))];
const micRecording = path.join(corpus, 'wav/kc85/caos_e-anfang.wav');
const useMic = fs.existsSync(micRecording);
if (!fs.existsSync(corpus)) console.log(`Übersprungen: kein Korpus unter ${corpus} (BANDIX_CORPUS)`);

const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
  '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'];
if (useMic) args.push(`--use-file-for-fake-audio-capture=${micRecording}`);
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: chromium, headless: true, args,
  userDataDir: fs.mkdtempSync(path.join(scratch, 'profile-')),
});
const page = await browser.newPage();
await page.setViewport({ width: 1000, height: 720 });
page.on('pageerror', (e) => { console.log('Seitenfehler:', e.message); ++failures; });
page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warn') console.log('Konsole:', m.text()); });

const downloads = path.join(scratch, 'downloads');
fs.mkdirSync(downloads);
const session = await page.createCDPSession();
await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });

async function downloaded(name, timeout = 20000) {
  const file = path.join(downloads, name);
  for (const end = Date.now() + timeout; Date.now() < end;) {
    if (fs.existsSync(file) && !fs.existsSync(file + '.crdownload')) {
      await new Promise((r) => setTimeout(r, 100));
      return fs.readFileSync(file);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return null;
}

let shot = 0;
async function screenshot(what) {
  const file = path.join(out, `${String(++shot).padStart(2, '0')}-${what}.png`);
  await page.screenshot({ path: file });
  console.log(`     Bildschirmfoto: ${path.relative(repo, file)}`);
}

const idle = () => page.waitForFunction(() => document.body.dataset.zustand === 'bereit', { timeout: 60000 });

// A file as if dropped onto one of the page's drop zones.
async function drop(zone, file) {
  const input = await page.evaluateHandle(() => {
    const i = document.createElement('input');
    i.type = 'file';
    i.hidden = true;
    document.body.append(i);
    return i;
  });
  await input.uploadFile(file);
  await page.evaluate((zoneId, i) => {
    const dt = new DataTransfer();
    dt.items.add(i.files[0]);
    const z = document.getElementById(zoneId);
    z.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    z.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    i.remove();
  }, zone, input);
}

async function setReceive(coding, all) {
  await page.select('#empfangen-kodierung', String(coding));
  const checked = await page.$eval('#empfangen-band', (c) => c.checked);
  if (checked !== all) await page.click('#empfangen-band');
}

// The received files the page lists, downloaded by clicking their links.
async function receivedFiles() {
  const names = await page.$$eval('#empfangen-liste tbody a', (links) => links.map((a) => a.download));
  const files = new Map();
  for (const [i, name] of names.entries()) {
    fs.rmSync(path.join(downloads, name), { force: true });
    await page.click(`#empfangen-liste tbody tr:nth-child(${i + 1}) a`);
    files.set(name, await downloaded(name));
  }
  return files;
}

// G.711 µ-law: sign, three bits of exponent, four of mantissa, inverted.
function ulaw(v) {
  let x = Math.round(v * 32767);
  const sign = x < 0 ? 0x80 : 0;
  x = Math.min(32635, Math.abs(x)) + 0x84;
  let exponent = 7;
  for (let mask = 0x4000; !(x & mask) && exponent > 0; mask >>= 1) --exponent;
  return ~(sign | (exponent << 4) | ((x >> (exponent + 3)) & 0x0F)) & 0xFF;
}

// A recording rendered from a signal in the fixed format (the data of a
// wave file bandix-cli wrote): at `rate` Hz over `channels` channels (the
// second at half the level), with mains hum, a DC offset and white noise
// `snrDb` below the signal, as 16-bit PCM or G.711 µ-law.
function render(wav, { rate = 44100, channels = 1, hum = 0, snrDb = 200, mulaw = false, seed = 1 }) {
  let at = 12;
  while (wav.toString('latin1', at, at + 4) !== 'data') at += 8 + wav.readUInt32LE(at + 4);
  const data = wav.subarray(at + 8, at + 8 + wav.readUInt32LE(at + 4));
  const frames = Math.floor(data.length * rate / 22050);
  let state = seed >>> 0;
  const random = () => { state = (Math.imul(state, 1664525) + 1013904223) >>> 0; return state / 4294967296; };
  const gauss = () => Math.sqrt(-2 * Math.log(1 - random())) * Math.cos(2 * Math.PI * random());
  const amplitude = 0.3;
  const sigma = amplitude / Math.SQRT2 / 10 ** (snrDb / 20);
  const width = mulaw ? 1 : 2;
  const out = Buffer.alloc(44 + frames * channels * width);
  for (let i = 0; i < frames; ++i) {
    const t = i * 22050 / rate;
    const k = Math.floor(t);
    const a = (data[k] - 128) / 128, b = (data[Math.min(data.length - 1, k + 1)] - 128) / 128;
    const v = amplitude * (a + (b - a) * (t - k)) + hum * Math.sin(2 * Math.PI * 50 * i / rate) + hum / 2;
    for (let c = 0; c < channels; ++c) {
      const x = Math.max(-1, Math.min(1, (c ? 0.5 : 1) * v + sigma * gauss()));
      const to = 44 + (i * channels + c) * width;
      if (mulaw) out[to] = ulaw(x);
      else out.writeInt16LE(Math.round(x * 32767), to);
    }
  }
  out.write('RIFF', 0);
  out.writeUInt32LE(out.length - 8, 4);
  out.write('WAVEfmt ', 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(mulaw ? 7 : 1, 20);
  out.writeUInt16LE(channels, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * channels * width, 28);
  out.writeUInt16LE(channels * width, 32);
  out.writeUInt16LE(8 * width, 34);
  out.write('data', 36);
  out.writeUInt32LE(frames * channels * width, 40);
  return out;
}

// A KC machine program file (.KCC): the header's name (8) and type (3)
// filled with blanks, two addresses (load and end), the program behind it.
function kcc(name, type, load, program) {
  const header = Buffer.alloc(128);
  header.write(name.padEnd(8).slice(0, 8), 0, 'latin1');
  header.write(type.padEnd(3).slice(0, 3), 8, 'latin1');
  header[16] = 2;
  header.writeUInt16LE(load, 17);
  header.writeUInt16LE(load + program.length, 19);
  return Buffer.concat([header, program]);
}

// Pseudo-random bytes, the same as the desktop tests' Pattern(n, seed).
function pattern(n, seed) {
  const out = Buffer.alloc(n);
  let x = (Math.imul(seed, 2654435761) + 1) >>> 0;
  for (let i = 0; i < n; ++i) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out[i] = (x >>> 16) & 0xFF;
  }
  return out;
}

// A worn recording: the signal of a fixed-format wave file at 22050 Hz, as
// 16-bit PCM or G.711 µ-law, with short drop-outs (`length` samples at a
// tenth of the level) from each of `at` on, as the desktop's test of
// reading again makes it.
function worn(wav, at, length, mulaw = false) {
  let to = 12;
  while (wav.toString('latin1', to, to + 4) !== 'data') to += 8 + wav.readUInt32LE(to + 4);
  const data = wav.subarray(to + 8, to + 8 + wav.readUInt32LE(to + 4));
  const width = mulaw ? 1 : 2;
  const out = Buffer.alloc(44 + width * data.length);
  for (let i = 0; i < data.length; ++i) {
    const v = (data[i] - 128) / 128 * (at.some((a) => i >= a && i < a + length) ? 0.1 : 1);
    if (mulaw) out[44 + i] = ulaw(v);
    else out.writeInt16LE(Math.round(v * 32767), 44 + 2 * i);
  }
  out.write('RIFF', 0);
  out.writeUInt32LE(out.length - 8, 4);
  out.write('WAVEfmt ', 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(mulaw ? 7 : 1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(22050, 24);
  out.writeUInt32LE(22050 * width, 28);
  out.writeUInt16LE(width, 32);
  out.writeUInt16LE(8 * width, 34);
  out.write('data', 36);
  out.writeUInt32LE(width * data.length, 40);
  return out;
}

// Drops a recording onto the page and waits for the receive to end: the
// page's figures and the files it lists.
async function receiveDropped(file, all, coding) {
  await setReceive(coding, all);
  await drop('empfangen-ablage', file);
  await page.waitForFunction((n) => window.bandix.receives === n, { timeout: 60000 },
    await page.evaluate(() => window.bandix.receives + 1));
  return page.evaluate(() => window.bandix.lastReceive);
}

// The front end's figures as the page reports them.
function frontEndText(f) {
  if (!f || !f.used) return 'ohne Vorverarbeitung';
  return `Vorverarbeitung über ${f.reader === 'wave' ? 'die Bytes der Datei' : 'die Frames des Browsers'}, ` +
    `${f.rate} Hz, ${f.channels} Kanal/Kanäle${f.resampledFrom ? ` (vom Browser aus ${f.resampledFrom} Hz)` : ''}, ` +
    `Pegel ${f.level.toFixed(3)}, Rauschen ${f.noise.toFixed(4)}, SNR ${f.snrDb.toFixed(1)} dB`;
}

function sameFiles(page, desktop, what, mustFind = true) {
  const a = [...page.keys()].sort().join(', ');
  const b = [...desktop.keys()].sort().join(', ');
  check(a === b && (a !== '' || !mustFind), `${what}: Seite [${a}], bandix-cli [${b}]`);
  for (const [name, bytes] of page)
    if (desktop.has(name))
      check(bytes !== null && Buffer.compare(bytes, desktop.get(name)) === 0, `${what}: ${name} Byte für Byte gleich`);
}

try {
  // --- first load: the service worker, then the page isolated ---------------
  await page.goto(url);
  await page.waitForFunction(() => window.bandix && window.bandix.ready, { timeout: 30000 });
  check(await page.evaluate(() => self.crossOriginIsolated), 'Seite geladen, Cross-Origin-isoliert über den Service Worker');
  await screenshot('bereit');

  // --- send: "Als WAV speichern", the same signal as bandix-cli's -----------
  let sameAsOriginal = 0;
  for (const [index, rel] of sendFiles.entries()) {
    const file = path.join(corpus, rel);
    const name = path.basename(rel);
    await page.$('#senden-datei').then((i) => i.uploadFile(file));
    await page.waitForFunction((n) => document.getElementById('senden-name').textContent.startsWith(n) &&
      !document.getElementById('senden-wav').disabled, {}, name);
    const wavName = name.replace(/\.[^.]*$/, '') + '.wav';
    fs.rmSync(path.join(downloads, wavName), { force: true });
    await page.click('#senden-wav');
    const wav = await downloaded(wavName);
    check(wav !== null, `Senden ${name}: ${wavName} heruntergeladen`);
    if (!wav) continue;
    const wavFile = path.join(scratch, `${index}-${wavName}`);
    fs.writeFileSync(wavFile, wav);
    const desktopWav = path.join(scratch, `cli-${index}-${wavName}`);
    bandixCli('send', file, '-o', desktopWav);
    check(fs.existsSync(desktopWav) && Buffer.compare(wav, fs.readFileSync(desktopWav)) === 0,
      `Senden ${name}: WAV gleich der von bandix-cli send`);
    const back = cliReceive(wavFile, false);
    const got = [...back.values()][0];
    const same = back.size === 1 && Buffer.compare(got, fs.readFileSync(file)) === 0;
    if (same) ++sameAsOriginal;
    if (index === 0)
      check(same, `Senden ${name}: bandix-cli receive liest daraus dieselbe Datei (${[...back.keys()].join(', ')})`);
    else if (!same)
      console.log(`     ${name}: bandix-cli receive liest daraus ${back.size} Datei(en), nicht Byte für Byte die ` +
        `gesendete (wie bei bandix-cli send)`);
  }
  console.log(`Messung: ${sendFiles.length} Korpus-Dateien gesendet, alle WAV-Dateien wie von bandix-cli send geprüft; ` +
    `${sameAsOriginal} davon liest bandix-cli receive Byte für Byte zurück`);

  if (sendFiles.length) {
    // Playing: the status line follows the signal's blocks; then "Abbruch".
    await page.click('#senden-start');
    await page.waitForFunction(() => /^[0-9A-F]{2}\b|\d/.test(document.getElementById('status').textContent) &&
      document.body.dataset.zustand === 'senden', { timeout: 20000 });
    await new Promise((r) => setTimeout(r, 1500));
    const playing = await page.$eval('#status', (s) => s.textContent);
    check(playing.length > 0, `Abspielen: Statuszeile „${playing}“`);
    await screenshot('senden-spielt');
    await page.click('#senden-abbruch');
    await idle();
    check(await page.$eval('#status', (s) => s.textContent) === 'Abgebrochen!', 'Abspielen abgebrochen');
    await screenshot('senden-abgebrochen');
  }

  // --- receive a dropped recording ------------------------------------------
  // Every corpus recording as "ganzes Band" (as receive --all), a single
  // file, and the three files of AIRRAID.853 with the KC85 coding chosen.
  const recordings = [
    ...listed('wav', /\.wav$/i).map((rel) => [rel, true, 0]),
    ['wav/kc85/caos_e-anfang.wav', false, 0],
    ['wav/kc85/generated-mame/AIRRAID.853.wav', true, 1],
  ].filter(([rel]) => have(rel));
  for (const [rel, all, coding] of recordings) {
    const file = path.join(corpus, rel);
    const stats = await receiveDropped(file, all, coding);
    if (coding || !all) await screenshot('empfangen-' + path.basename(rel, '.wav') + (all ? '-ganzes-band' : ''));
    console.log(`     ${path.basename(rel)}: ${stats.files} Datei(en), Vorverarbeitung und Dekodieren ` +
      `${stats.millis.toFixed(0)} ms, mit Lesen der Datei ${stats.total.toFixed(0)} ms; ${frontEndText(stats.frontEnd)}`);
    // The corpus recordings are no fixed-format files: the page reads them
    // through the desktop's front end, from the file's own bytes.
    check(stats.frontEnd && stats.frontEnd.used && stats.frontEnd.reader === 'wave',
      `Empfangen ${path.basename(rel)}: durch die Vorverarbeitung des Desktops, aus den Bytes der Datei`);
    sameFiles(await receivedFiles(), cliReceive(file, all, coding),
      `Empfangen ${path.basename(rel)} (${codingNames[coding]}${all ? ', ganzes Band' : ''})`, coding !== 0);
  }

  // Recordings made here from CAOS_E's signal, each taking another way
  // through the page: with hum, DC and noise that the plain conversion (what
  // the page did before: the browser's resampling, rounded to 8 bits) does
  // not read and the front end does; G.711 µ-law, which only the browser
  // decodes (its frames at the file's own rate go through the front end); a
  // rate without a small fraction to 22050 Hz, which the browser changes
  // first. Each gives what bandix-cli gives, and the original file.
  if (sendFiles.length) {
    const signal = fs.readFileSync(path.join(scratch, 'cli-0-' + path.basename(sendFiles[0]).replace(/\.[^.]*$/, '') + '.wav'));
    const original = fs.readFileSync(path.join(corpus, sendFiles[0]));
    const made = [
      ['brumm-rauschen.wav', { rate: 48000, channels: 2, hum: 0.1, snrDb: 20 }, { reader: 'wave', rate: 48000 }, true],
      ['mulaw.wav', { rate: 44100, mulaw: true, hum: 0.02, snrDb: 30 }, { reader: 'browser', rate: 44100 }, false],
      ['krumme-rate.wav', { rate: 44056 }, { reader: 'browser', rate: 44100, resampledFrom: 44056 }, false],
    ];
    for (const [name, how, expected, plainFails] of made) {
      const file = path.join(scratch, name);
      fs.writeFileSync(file, render(signal, how));
      const stats = await receiveDropped(file, false, 0);
      if (plainFails) await screenshot('empfangen-' + path.basename(name, '.wav'));
      console.log(`     ${name}: ${stats.files} Datei(en); ${frontEndText(stats.frontEnd)}`);
      const f = stats.frontEnd || {};
      check(f.used && f.reader === expected.reader && f.rate === expected.rate &&
        (f.resampledFrom || 0) === (expected.resampledFrom || 0),
        `Empfangen ${name}: Weg ${JSON.stringify(expected)}`);
      const desktop = cliReceive(file, false);
      sameFiles(await receivedFiles(), desktop, `Empfangen ${name}`);
      check(desktop.size === 1 && Buffer.compare([...desktop.values()][0], original) === 0,
        `Empfangen ${name}: bandix-cli liest ${path.basename(sendFiles[0])} Byte für Byte`);
      if (plainFails) {
        const plain = spawnSync(cli, ['receive', '-i', file, '-o', fs.mkdtempSync(path.join(scratch, 'raw-')),
          '--raw', '--json'], { encoding: 'utf8' });
        check(plain.status !== 0, `Empfangen ${name}: die einfache Umsetzung (--raw) liest nichts ` +
          `(Exit ${plain.status}), die Seite also über die Vorverarbeitung`);
      }
    }
  }

  // A worn recording (two drop-outs of 5 ms at -20 dB inside blocks): the
  // front end's high-pass remembers the louder signal before each, so a
  // first reading spoils two blocks; the page reads them again without it,
  // saves the program as bandix-cli does and names the blocks as its
  // summary does. One read attempt leaves them damaged. As 16-bit PCM the
  // page reads the file's own frames, as µ-law the browser's.
  {
    const program = pattern(1000, 23);
    const sent = path.join(scratch, 'nochmal.kcc');
    fs.writeFileSync(sent, kcc('NOCHMAL', 'KCC', 0x0300, program));
    const clean = path.join(scratch, 'nochmal-sauber.wav');
    bandixCli('send', sent, '-o', clean);
    const attempts = (n) => page.$eval('#empfangen-versuche', (i, v) => { i.value = v; }, String(n));
    const right = (bytes) => bytes && bytes.subarray(128, 128 + program.length).equals(program);
    for (const [name, mulaw, reader] of [['abgenutzt.wav', false, 'wave'], ['abgenutzt-mulaw.wav', true, 'browser']]) {
      const file = path.join(scratch, name);
      fs.writeFileSync(file, worn(fs.readFileSync(clean), [90000, 210000], 110, mulaw));
      const desktop = JSON.parse(bandixCli('receive', '-i', file, '-o', fs.mkdtempSync(path.join(scratch, 'cli-')),
        '--json').stdout || '{"files":[]}');
      const notes = desktop.files.length ? desktop.files[0].readAgain : [];
      const blocks = notes.map((n) => n.block.toString(16).toUpperCase().padStart(2, '0'));
      check(notes.length === 2 && notes.every((n) => n.right), `${name}: bandix-cli liest die Blöcke ` +
        `${blocks.join(', ')} erneut`);

      await attempts(4);
      const stats = await receiveDropped(file, false, 0);
      check(stats.frontEnd && stats.frontEnd.reader === reader, `${name}: über ${reader}`);
      const files = await receivedFiles();
      check(right(files.get('NOCHMAL.KCC')), `${name}: die Seite speichert NOCHMAL.KCC mit dem gesendeten Programm`);
      sameFiles(files, cliReceive(file, false), name);
      const said = await page.$$eval('#empfangen-erneut li', (items) => items.map((i) => i.textContent));
      const words = 'Datei 1 (NOCHMAL.KCC): erneut gelesen: ' +
        blocks.map((b) => `Block ${b} (2. Lesung, ohne Hochpass)`).join(', ');
      check(said.length === 1 && said[0] === words, `${name}: „${said.join(' | ')}“`);
      const answer = await page.evaluate(() => window.bandix.lastReceive.readAgain);
      const plain = (list) => JSON.stringify(list.map((n) => [n.block, n.readings, n.setting, n.right]));
      check(answer && answer.length === 1 && plain(answer[0]) === plain(notes), `${name}: JSON ${JSON.stringify(answer)}`);
      if (!mulaw) await screenshot('empfangen-erneut-gelesen');

      await attempts(1);
      await receiveDropped(file, false, 0);
      const once = (await receivedFiles()).get('NOCHMAL.KCC');
      const log = await page.evaluate(() => window.bandix.statusLog.join(' ').split(/\s+/));
      check(once && !right(once) && blocks.every((b) => log.includes(b + '!')) &&
        (await page.$$eval('#empfangen-erneut li', (items) => items.length)) === 0,
        `${name}, ein Lese-Versuch: Blöcke ${blocks.map((b) => b + '!').join(', ')} bleiben beschädigt`);
      await attempts(4);
    }
  }

  // A dropped file that is no recording: a German message, nothing received.
  if (sendFiles.length) {
    await setReceive(0, false);
    await drop('empfangen-ablage', path.join(corpus, sendFiles[0]));
    await idle();
    const text = await page.$eval('#status', (s) => s.textContent);
    const rows = await page.$$eval('#empfangen-liste tbody tr', (r) => r.length);
    check(text.startsWith('Die Aufnahme kann nicht gelesen werden') && rows === 0, `Keine Aufnahme: „${text}“`);
    await screenshot('keine-aufnahme');
  }

  // --- receive from the (fake) microphone -------------------------------------
  if (useMic) {
    await setReceive(0, false);
    await page.click('#empfangen-mikrofon');
    await page.waitForFunction(() => document.body.dataset.zustand === 'empfangen', { timeout: 10000 });
    await new Promise((r) => setTimeout(r, 4000));
    await screenshot('mikrofon-empfaengt');
    await page.waitForFunction(() => window.bandix.lastReceive && document.body.dataset.zustand === 'bereit',
      { timeout: 90000 });
    await screenshot('mikrofon-empfangen');
    const heard = await page.evaluate(() => ({ f: window.bandix.lastReceive.frontEnd, mic: window.bandix.microphone }));
    console.log(`     Mikrofon: ${frontEndText(heard.f)}`);
    check(heard.f && heard.f.used && heard.f.reader === 'browser' && heard.f.rate === heard.mic.rate,
      `Mikrofon: durch die Vorverarbeitung, mit der Rate des Audiokontexts (${heard.mic.rate} Hz)`);
    const desktop = cliReceive(micRecording, false);
    sameFiles(await receivedFiles(), desktop, 'Mikrofon (caos_e-anfang.wav)');

    // "ganzes Band" from the microphone (the fake one plays its file over
    // and over): two files, then "Abbruch" ends the receive.
    await setReceive(0, true);
    const before = await page.evaluate(() => window.bandix.receives);
    await page.click('#empfangen-mikrofon');
    await page.waitForFunction(() => document.querySelectorAll('#empfangen-liste tbody tr').length >= 2,
      { timeout: 90000 });
    await screenshot('mikrofon-ganzes-band');
    await page.click('#empfangen-abbruch');
    await page.waitForFunction((n) => window.bandix.receives > n, { timeout: 20000 }, before);
    const files = await receivedFiles();
    const original = [...desktop.values()][0];
    check(files.size >= 2 && [...files.values()].every((b) => b && original && Buffer.compare(b, original) === 0),
      `Mikrofon, ganzes Band: ${[...files.keys()].join(', ')} gleich CAOS_E von bandix-cli`);
    console.log('     Statuszeilen: ' + (await page.evaluate(() => window.bandix.statusLog.join(' | '))));
    await screenshot('mikrofon-abgebrochen');
  }

  // --- figures: a ten-minute recording, and the size of the first load ----------
  if (sendFiles.length) {
    const one = path.join(scratch, 'cli-0-' + path.basename(sendFiles[0]).replace(/\.[^.]*$/, '') + '.wav');
    const wav = fs.readFileSync(one);
    const data = wav.subarray(44);
    const want = 10 * 60 * 22050;
    const copies = Math.ceil(want / data.length);
    const body = Buffer.concat(Array(copies).fill(data));
    const header = Buffer.from(wav.subarray(0, 44));
    header.writeUInt32LE(36 + body.length, 4);
    header.writeUInt32LE(body.length, 40);
    const long = path.join(scratch, 'zehn-minuten.wav');
    fs.writeFileSync(long, Buffer.concat([header, body]));
    await setReceive(0, true);
    await drop('empfangen-ablage', long);
    await page.waitForFunction((n) => window.bandix.receives === n, { timeout: 120000 },
      await page.evaluate(() => window.bandix.receives + 1));
    const stats = await page.evaluate(() => window.bandix.lastReceive);
    console.log(`Messung: ${(body.length / 22050 / 60).toFixed(1)} min Aufnahme (${copies} Dateien) im Browser ` +
      `dekodiert in ${stats.millis.toFixed(0)} ms (Ziel ≤ 1000 ms), ${stats.files} Dateien`);
    check(stats.files === copies, `Zehn-Minuten-Aufnahme: ${stats.files} von ${copies} Dateien empfangen`);
    await screenshot('ganzes-band-zehn-minuten');
  }
  if (useMic) {
    // The same length as a recording that the browser decodes and converts
    // first (44.1 kHz, 16 bits): the time from dropping it to the last file.
    const wav = fs.readFileSync(micRecording);
    let at = 12;
    while (at + 8 <= wav.length && wav.toString('latin1', at, at + 4) !== 'data') at += 8 + wav.readUInt32LE(at + 4);
    const data = wav.subarray(at + 8, at + 8 + wav.readUInt32LE(at + 4));
    const copies = Math.ceil((10 * 60 * 44100 * 2) / data.length);
    const body = Buffer.concat(Array(copies).fill(data));
    const header = Buffer.from(wav.subarray(0, at + 8));
    header.writeUInt32LE(header.length - 8 + body.length, 4);
    header.writeUInt32LE(body.length, at + 4);
    const long = path.join(scratch, 'zehn-minuten-44k.wav');
    fs.writeFileSync(long, Buffer.concat([header, body]));
    await setReceive(0, true);
    await drop('empfangen-ablage', long);
    await page.waitForFunction((n) => window.bandix.receives === n, { timeout: 120000 },
      await page.evaluate(() => window.bandix.receives + 1));
    const stats = await page.evaluate(() => window.bandix.lastReceive);
    console.log(`Messung: ${(body.length / 88200 / 60).toFixed(1)} min Aufnahme mit 44,1 kHz, 16 Bit: ` +
      `${stats.files} von ${copies} Dateien, Frames in den Speicher ${stats.frontEndMillis.toFixed(0)} ms, ` +
      `Vorverarbeitung und Dekodieren ${(stats.millis - stats.frontEndMillis).toFixed(0)} ms im Worker, ` +
      `${stats.millis.toFixed(0)} ms zusammen, mit Lesen der Datei durch die Seite ${stats.total.toFixed(0)} ms; ` +
      `Speicher des Moduls ${(stats.memoryBytes / 1048576).toFixed(0)} MiB (${(body.length / 1048576).toFixed(0)} MiB Frames)`);
  }
  let raw = 0, packed = 0;
  for (const name of fs.readdirSync(site)) {
    const bytes = fs.readFileSync(path.join(site, name));
    raw += bytes.length;
    packed += zlib.gzipSync(bytes, { level: 9 }).length;
  }
  console.log(`Messung: erstes Laden ${(raw / 1024).toFixed(0)} KiB, mit gzip ${(packed / 1024).toFixed(0)} KiB ` +
    '(Ziel ≤ 1024 KiB komprimiert)');

  // --- offline: the service worker serves the page without the server -------------
  server.close();
  server.closeAllConnections();
  await new Promise((r) => setTimeout(r, 300));
  await page.goto(url);
  await page.waitForFunction(() => window.bandix && window.bandix.ready, { timeout: 30000 });
  check(true, 'Seite ohne Server wieder geladen (offline aus dem Service Worker)');
  await screenshot('offline');
} catch (error) {
  console.log('FEHLER', error.stack || error);
  ++failures;
  await screenshot('fehler').catch(() => {});
} finally {
  await browser.close();
  server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
console.log(failures ? `${failures} Prüfung(en) fehlgeschlagen` : 'Alle Prüfungen bestanden');
process.exit(failures ? 1 : 0);
