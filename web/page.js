// The page: sending a file as tape signal through Web Audio (or as a wave
// file), receiving from the microphone / line-in or from a recording. The
// coding itself runs in the transfer worker, with the desktop's code.
'use strict';

const $ = (id) => document.getElementById(id);
const status = $('status');
const meter = $('pegel');
const SampleRate = 22050;
// Figures of the last transfer, for whoever wants to know (the browser test).
window.bandix = { ready: false, sends: 0, receives: 0, lastSend: null, lastReceive: null };

let worker = null;
let busy = '';                 // '', 'senden', 'empfangen'
let sendFile = null;           // { name, bytes }
let chosenFile = null;         // the same, until its kind is known
let onSent = null;
let playback = null;           // { context, source, marks, started }
let microphone = null;         // { context, stream, node }
let receiveRows = 0;
let readAgainNotes = [];   // each received file's blocks read again (the core's JSON)

function showStatus(text) { status.textContent = text; }

function showLevel(peak) {
  const share = Math.min(1, peak / 128);
  meter.firstElementChild.style.width = (share * 100).toFixed(1) + '%';
  meter.setAttribute('aria-valuenow', String(peak));
}

function setBusy(what) {
  busy = what;
  document.body.dataset.zustand = what || 'bereit';
  const idle = !what && worker !== null && window.bandix.ready;
  $('senden-start').disabled = !idle || !sendFile;
  $('senden-wav').disabled = !idle || !sendFile;
  $('senden-abbruch').disabled = what !== 'senden';
  $('empfangen-mikrofon').disabled = !idle;
  $('empfangen-abbruch').disabled = what !== 'empfangen';
  $('empfangen-datei').disabled = !idle;
}

function download(name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// --- the worker and cross-origin isolation -------------------------------

// The core's transfer task is a thread, which browsers allow only on a
// cross-origin isolated page. The service worker adds the headers for
// that: on the first visit the page registers it and loads itself again.
async function isolate() {
  const hasWorker = 'serviceWorker' in navigator;
  if (self.crossOriginIsolated) {
    sessionStorage.removeItem('bandix-neu-geladen');
    if (hasWorker) navigator.serviceWorker.register('sw.js').catch(() => {});
    return true;
  }
  if (!hasWorker || !window.isSecureContext) return false;
  await navigator.serviceWorker.register('sw.js');
  await navigator.serviceWorker.ready;
  if (sessionStorage.getItem('bandix-neu-geladen')) return false;
  sessionStorage.setItem('bandix-neu-geladen', '1');
  location.reload();
  return null;
}

async function start() {
  let isolated;
  try {
    isolated = await isolate();
  } catch (e) {
    isolated = false;
  }
  if (isolated === null) return;
  if (!isolated) {
    const note = $('hinweis');
    note.hidden = false;
    note.textContent = 'Dieser Browser lässt BANDIX hier nicht laufen: die Seite braucht Cross-Origin-Isolation ' +
      '(einen Service Worker über http://localhost oder https, oder die Kopfzeilen Cross-Origin-Opener-Policy: ' +
      'same-origin und Cross-Origin-Embedder-Policy: require-corp vom Webserver).';
    showStatus('Nicht bereit');
    return;
  }
  worker = new Worker('transfer-worker.js');
  worker.onmessage = (e) => answer(e.data);
  worker.onerror = (e) => showStatus('Fehler im Transfer-Worker: ' + (e.message || ''));
}

function answer(msg) {
  switch (msg.op) {
    case 'ready':
      window.bandix.ready = true;
      showStatus('Bereit');
      setBusy('');
      break;
    case 'error':
      showStatus(msg.message);
      break;
    case 'kind':
      $('senden-art').value = String(msg.type);
      sendFile = chosenFile;
      chosenFile = null;
      $('senden-name').textContent = sendFile.name + ' (' + sendFile.bytes.byteLength + ' Bytes)';
      setBusy('');
      break;
    case 'sent':
      if (onSent) onSent(msg);
      break;
    case 'decode':
      decodeRecording(msg.rate, msg.from);
      break;
    case 'progress':
      receiveProgress(msg);
      break;
  }
}

// --- sending ---------------------------------------------------------------------

function chooseSendFile(file) {
  if (!file || busy) return;
  file.arrayBuffer().then((bytes) => {
    // The kind from the extension, as the send dialog's filters give it.
    chosenFile = { name: file.name, bytes };
    worker.postMessage({ op: 'kind', name: file.name });
  });
}

// The signal of the chosen file, from the worker; then `then(result)`.
function makeSignal(then) {
  setBusy('senden');
  onSent = (result) => {
    onSent = null;
    window.bandix.sends++;
    window.bandix.lastSend = { ok: result.ok, bytes: result.bytes, samples: result.samples, millis: result.millis };
    if (result.switchedCoding >= 0) $('senden-kodierung').value = String(result.switchedCoding);
    if (!result.ok) {
      showStatus(result.message);
      setBusy('');
      return;
    }
    then(result);
  };
  worker.postMessage({
    op: 'send', name: sendFile.name, bytes: sendFile.bytes.slice(0),
    fileType: Number($('senden-art').value), coding: Number($('senden-kodierung').value),
    volume: clampField('senden-lautstaerke', 1, 7),
  });
}

function clampField(id, lo, hi) {
  const field = $(id);
  const v = Math.min(hi, Math.max(lo, Math.round(Number(field.value) || 4)));
  field.value = String(v);
  return v;
}

// The samples of a wave file in the fixed format (the data chunk).
function waveSamples(wav) {
  const view = new DataView(wav.buffer, wav.byteOffset, wav.byteLength);
  for (let at = 12; at + 8 <= wav.length;) {
    const size = view.getUint32(at + 4, true);
    if (String.fromCharCode(wav[at], wav[at + 1], wav[at + 2], wav[at + 3]) === 'data')
      return wav.subarray(at + 8, Math.min(wav.length, at + 8 + size));
    at += 8 + size + (size & 1);
  }
  return new Uint8Array(0);
}

function play() {
  if (!sendFile || busy) return;
  // The context is made inside the click, so that the browser lets it play.
  const context = new AudioContext();
  makeSignal((result) => {
    const samples = waveSamples(result.wav);
    const buffer = context.createBuffer(1, Math.max(1, samples.length), SampleRate);
    const channel = buffer.getChannelData(0);
    for (let i = 0; i < samples.length; ++i) channel[i] = (samples[i] - 128) / 128;
    const source = context.createBufferSource();
    source.buffer = buffer;
    // A volume changed while playing scales the signal from then on, as
    // the dialog's level follows the volume from the next swing on.
    const gain = context.createGain();
    source.connect(gain).connect(context.destination);
    playback = { context, source, gain, volume: clampField('senden-lautstaerke', 1, 7), marks: result.status,
      shown: -1, started: context.currentTime };
    source.onended = () => finishPlayback(false);
    source.start();
    followPlayback();
  });
}

// The status line follows the signal: each line appears when the samples
// it belongs to are played, as in the dialog.
function followPlayback() {
  if (!playback) return;
  const at = (playback.context.currentTime - playback.started) * SampleRate;
  let i = playback.shown;
  while (i + 1 < playback.marks.length && playback.marks[i + 1].at <= at) ++i;
  if (i !== playback.shown && i >= 0) {
    playback.shown = i;
    showStatus(playback.marks[i].text);
  }
  const level = Math.min(128, 2 * clampField('senden-lautstaerke', 1, 7) ** 2);
  showLevel(level);
  requestAnimationFrame(followPlayback);
}

function finishPlayback(cancelled) {
  if (!playback) return;
  const p = playback;
  playback = null;
  if (!cancelled && p.marks.length) showStatus(p.marks[p.marks.length - 1].text);
  if (cancelled) showStatus('Abgebrochen!');
  p.source.onended = null;
  try { p.source.stop(); } catch (e) { /* already over */ }
  p.context.close();
  showLevel(0);
  setBusy('');
}

function saveWave() {
  if (!sendFile || busy) return;
  makeSignal((result) => {
    const dot = sendFile.name.lastIndexOf('.');
    const stem = dot > 0 ? sendFile.name.slice(0, dot) : sendFile.name;
    download(stem + '.wav', result.wav, 'audio/wav');
    const last = result.status.length ? result.status[result.status.length - 1].text : '';
    showStatus(last || 'Gespeichert: ' + stem + '.wav');
    setBusy('');
  });
}

// --- receiving ----------------------------------------------------------------

function receiveSettings() {
  return {
    coding: Number($('empfangen-kodierung').value),
    all: $('empfangen-band').checked,
    attempts: clampField('empfangen-versuche', 1, 7),
  };
}

let recording = null;   // the dropped recording's bytes, until it is received

function beginReceive() {
  setBusy('empfangen');
  receiveRows = 0;
  $('empfangen-liste').tBodies[0].replaceChildren();
  $('empfangen-erneut').replaceChildren();
  readAgainNotes = [];
  window.bandix.statusLog = [];
  showStatus('Suche...');
}

function receiveRecording(file) {
  if (!file || busy) return;
  beginReceive();
  file.arrayBuffer().then((bytes) => {
    recording = bytes;
    window.bandix.receiveStarted = performance.now();
    worker.postMessage(Object.assign({ op: 'receive', source: 'file', bytes: bytes.slice(0) }, receiveSettings()));
  });
}

// The sample rate a recording's header names (wave, AIFF, FLAC, Ogg Vorbis
// or Opus, MPEG audio), or 0 when it names none that is known here.
function ownRate(buffer) {
  const b = new Uint8Array(buffer);
  const view = new DataView(buffer);
  const text = (at, n) => (at + n <= b.length ? String.fromCharCode(...b.subarray(at, at + n)) : '');
  if ((text(0, 4) === 'RIFF' || text(0, 4) === 'RF64') && text(8, 4) === 'WAVE') {
    for (let at = 12; at + 16 <= b.length;) {
      const size = view.getUint32(at + 4, true);
      if (text(at, 4) === 'fmt ') return view.getUint32(at + 12, true);
      at += 8 + size + (size & 1);
    }
    return 0;
  }
  if (text(0, 4) === 'FORM' && (text(8, 4) === 'AIFF' || text(8, 4) === 'AIFC')) {
    for (let at = 12; at + 26 <= b.length;) {
      const size = view.getUint32(at + 4, false);
      if (text(at, 4) === 'COMM') {
        // An 80-bit extended float: sign and exponent, then 64 bits of mantissa.
        const exponent = (view.getUint16(at + 16, false) & 0x7FFF) - 16383;
        const mantissa = view.getUint32(at + 18, false) * 2 ** 32 + view.getUint32(at + 22, false);
        return Math.round(mantissa * 2 ** (exponent - 63));
      }
      at += 8 + size + (size & 1);
    }
    return 0;
  }
  if (text(0, 4) === 'fLaC' && b.length > 21) return (b[18] << 12) | (b[19] << 4) | (b[20] >> 4);
  if (text(0, 4) === 'OggS' && b.length > 44) {
    if (text(29, 6) === 'vorbis') return view.getUint32(40, true);
    if (text(28, 8) === 'OpusHead') return 48000;   // Opus always decodes at 48 kHz
    return 0;
  }
  let at = 0;
  if (text(0, 3) === 'ID3' && b.length > 10)
    at = 10 + ((b[6] & 0x7F) << 21 | (b[7] & 0x7F) << 14 | (b[8] & 0x7F) << 7 | (b[9] & 0x7F));
  for (const end = Math.min(b.length - 3, at + 65536); at < end; ++at) {
    if (b[at] !== 0xFF || (b[at + 1] & 0xE0) !== 0xE0) continue;
    const version = (b[at + 1] >> 3) & 3;   // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    const index = (b[at + 2] >> 2) & 3;
    if (version === 1 || index === 3 || ((b[at + 1] >> 1) & 3) === 0) continue;
    return [44100, 48000, 32000][index] / (version === 3 ? 1 : version === 2 ? 2 : 4);
  }
  return 0;
}

// A recording that is no wave file the front end reads from its own bytes:
// the browser decodes it, at the rate of the file itself, and its frames go
// through the front end. Only a rate the front end cannot take (or one the
// file does not name) the browser changes, to `rate`; `from` is then the
// file's own.
async function decodeRecording(rate, from) {
  const bytes = recording;
  try {
    const own = ownRate(bytes);
    const decodeRate = rate || (own >= 4000 && own <= 384000 ? own : 44100);
    const context = new OfflineAudioContext(1, 1, decodeRate);
    const audio = await context.decodeAudioData(bytes.slice(0));
    const channels = [];
    for (let c = 0; c < audio.numberOfChannels; ++c) channels.push(audio.getChannelData(c).slice());
    if (!rate) window.bandix.decodedAt = { rate: decodeRate, own };
    worker.postMessage(Object.assign({ op: 'receive', source: 'frames', rate: decodeRate, channels,
      from: from || (own && own !== decodeRate ? own : 0) }, receiveSettings()), channels.map((c) => c.buffer));
  } catch (e) {
    recording = null;
    showStatus('Die Aufnahme kann nicht gelesen werden (kein Audioformat, das der Browser kennt).');
    setBusy('');
  }
}

async function receiveMicrophone() {
  if (busy) return;
  beginReceive();
  try {
    const stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 },
    });
    // The context runs at the device's own rate; the front end takes the
    // frames as they come, as it takes a recording's.
    const context = new AudioContext();
    await context.audioWorklet.addModule('microphone.js');
    const track = stream.getAudioTracks()[0];
    const channels = Math.max(1, Math.min(2, (track && track.getSettings().channelCount) || 1));
    const node = new AudioWorkletNode(context, 'bandix-mikrofon', { numberOfOutputs: 0, channelCount: channels,
      channelCountMode: 'explicit', channelInterpretation: 'speakers', processorOptions: { channels } });
    node.port.onmessage = (e) => worker.postMessage({ op: 'mic', samples: e.data }, [e.data.buffer]);
    context.createMediaStreamSource(stream).connect(node);
    microphone = { context, stream, node };
    window.bandix.receiveStarted = performance.now();
    window.bandix.microphone = { rate: context.sampleRate, channels };
    worker.postMessage(Object.assign({ op: 'receive', source: 'microphone', rate: context.sampleRate, channels },
      receiveSettings()));
  } catch (e) {
    stopMicrophone();
    showStatus('Kein Zugriff auf Mikrofon/Line-In: ' + (e.message || e.name));
    setBusy('');
  }
}

function stopMicrophone() {
  if (!microphone) return;
  microphone.stream.getTracks().forEach((t) => t.stop());
  microphone.node.port.onmessage = null;
  microphone.context.close();
  microphone = null;
}

function receiveProgress(msg) {
  window.bandix.statusLog.push(...msg.status);
  if (msg.status.length) showStatus(msg.status[msg.status.length - 1]);
  showLevel(msg.level || 0);
  for (const file of msg.files) addReceivedFile(file);
  if (msg.active) return;
  recording = null;
  stopMicrophone();
  showLevel(0);
  if (msg.message) showStatus(msg.message);
  window.bandix.receives++;
  window.bandix.lastReceive = {
    result: msg.result, message: msg.message, files: receiveRows, millis: msg.millis,
    frontEndMillis: msg.frontEndMillis, frontEnd: msg.frontEnd, memoryBytes: msg.memoryBytes,
    samples: msg.size, total: performance.now() - (window.bandix.receiveStarted || 0),
    readAgain: readAgainNotes,
  };
  setBusy('');
}

function addReceivedFile(file) {
  ++receiveRows;
  const row = $('empfangen-liste').tBodies[0].insertRow();
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([file.data], { type: 'application/octet-stream' }));
  link.download = file.name;
  link.textContent = file.name;
  link.title = 'Herunterladen';
  for (const text of [String(receiveRows), null, String(file.bytes), file.typeName, file.coding]) {
    const cell = row.insertCell();
    if (text === null) cell.append(link);
    else cell.textContent = text;
  }
  readAgainNotes.push(file.readAgain || []);
  // The blocks that came right only in a further reading, as bandix-cli's summary names them.
  if (file.readAgainText) {
    const note = document.createElement('li');
    note.textContent = `Datei ${receiveRows} (${file.name}): erneut gelesen: ${file.readAgainText}`;
    $('empfangen-erneut').append(note);
  }
}

// --- controls ---------------------------------------------------------------------

function dropZone(zone, input, take) {
  input.addEventListener('change', () => { take(input.files[0]); input.value = ''; });
  zone.addEventListener('dragover', (e) => { e.preventDefault(); zone.classList.add('ueber'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('ueber'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('ueber');
    if (e.dataTransfer.files.length) take(e.dataTransfer.files[0]);
  });
}

dropZone($('senden-ablage'), $('senden-datei'), chooseSendFile);
dropZone($('empfangen-ablage'), $('empfangen-datei'), receiveRecording);
$('senden-start').addEventListener('click', play);
$('senden-abbruch').addEventListener('click', () => finishPlayback(true));
$('senden-lautstaerke').addEventListener('input', () => {
  if (playback) playback.gain.gain.value = (clampField('senden-lautstaerke', 1, 7) / playback.volume) ** 2;
});
$('senden-wav').addEventListener('click', saveWave);
$('empfangen-mikrofon').addEventListener('click', receiveMicrophone);
$('empfangen-abbruch').addEventListener('click', () => worker && worker.postMessage({ op: 'cancel' }));
setBusy('');
start();
