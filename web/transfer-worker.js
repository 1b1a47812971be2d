// The transfer worker: the core (bandix.wasm) runs here, off the page's
// thread. The page sends it files to send, recordings and microphone samples
// to receive from; it answers with the signal, the status lines and the
// received files.
'use strict';
importScripts('bandix.js');

const base = self.location.href.replace(/[^/]*$/, '');
let core = null;
const pending = [];
let polling = null;
let offered = 0;
let micChannels = 1;

BandixModule({
  mainScriptUrlOrBlob: base + 'bandix.js',
  locateFile: (name) => base + name,
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
}).then((m) => {
  core = {
    m,
    send: m.cwrap('bx_send', 'string', ['string', 'number', 'number', 'number', 'string']),
    receiveBegin: m.cwrap('bx_receive_begin', 'string', ['number', 'string', 'number', 'number', 'number']),
    poll: m.cwrap('bx_receive_poll', 'string', ['number']),
    cancel: m.cwrap('bx_cancel', null, []),
    floatBuffer: m.cwrap('bx_float_buffer', 'number', ['number']),
    takesRate: m.cwrap('bx_takes_rate', 'number', ['number']),
    framesBegin: m.cwrap('bx_frames_begin', 'string', ['number', 'number']),
    framesSize: m.cwrap('bx_frames_size', 'number', ['number']),
    framesFeed: m.cwrap('bx_frames_feed', null, ['number', 'number']),
    microphonePush: m.cwrap('bx_microphone_push', null, ['number']),
    fileType: m.cwrap('bx_file_type', 'number', ['string']),
  };
  m.FS.mkdir('/senden');
  postMessage({ op: 'ready' });
  while (pending.length) handle(pending.shift());
}, (error) => postMessage({ op: 'error', message: 'Das Programm kann nicht geladen werden: ' + error }));

// Copies samples into the core's buffer. The memory's current buffer, not
// a view made before: the transfer thread may have grown the memory.
function putFloats(samples) {
  const at = core.floatBuffer(samples.length);
  new Float32Array(core.m.wasmMemory.buffer, at, samples.length).set(samples);
}

function removeAll(dir) {
  const FS = core.m.FS;
  for (const name of FS.readdir(dir)) {
    if (name !== '.' && name !== '..') FS.unlink(dir + '/' + name);
  }
}

function send(msg) {
  removeAll('/senden');
  const path = '/senden/' + msg.name.replace(/\//g, '_');
  core.m.FS.writeFile(path, new Uint8Array(msg.bytes));
  const started = performance.now();
  const result = JSON.parse(core.send(path, msg.fileType, msg.coding, msg.volume, '/senden.wav'));
  result.millis = performance.now() - started;
  if (result.ok) {
    result.wav = core.m.FS.readFile('/senden.wav');
    core.m.FS.unlink('/senden.wav');
  }
  core.m.FS.unlink(path);
  postMessage(Object.assign({ op: 'sent' }, result), result.wav ? [result.wav.buffer] : []);
}

// The frames of a recording the browser has decoded (one array a channel)
// through the front end, interleaved piece by piece; false with the answer
// posted when the front end does not take them.
function feedFrames(msg) {
  if (!core.takesRate(msg.rate)) {
    // A rate the front end cannot take without libsoxr: the browser changes it.
    postMessage({ op: 'decode', rate: 44100, from: msg.rate });
    return false;
  }
  const channels = msg.channels;
  const answer = JSON.parse(core.framesBegin(msg.rate, channels.length));
  if (!answer.ok) {
    postMessage({ op: 'progress', active: false, result: 'failure', message: answer.message, status: [], files: [] });
    return false;
  }
  const frames = channels[0].length;
  // The core keeps the frames for reading damaged blocks again when they fit.
  core.framesSize(frames);
  const piece = 1 << 16;
  const width = channels.length;
  for (let at = 0; at < frames || at === 0; at += piece) {
    const n = Math.min(piece, frames - at);
    const buffer = new Float32Array(core.m.wasmMemory.buffer, core.floatBuffer(n * width), n * width);
    for (let c = 0; c < width; ++c) {
      const data = channels[c];
      for (let i = 0; i < n; ++i) buffer[i * width + c] = data[at + i];
    }
    core.framesFeed(n, at + piece >= frames ? 1 : 0);
  }
  msg.channels = null;   // the core has them now
  return true;
}

function receive(msg) {
  let source = 2;
  let path = '';
  const started = performance.now();
  let frontEndMillis = 0;
  if (msg.source === 'file') {
    // A recording in the fixed format is read as it is, any other wave file
    // through the front end from its own bytes; any other format the page
    // has the browser decode.
    source = 0;
    path = '/aufnahme.wav';
    core.m.FS.writeFile(path, new Uint8Array(msg.bytes));
    msg.bytes = null;
  } else if (msg.source === 'frames') {
    source = 1;
    if (!feedFrames(msg)) return;
    frontEndMillis = performance.now() - started;
  } else {
    const answer = JSON.parse(core.framesBegin(msg.rate, msg.channels));
    if (!answer.ok) {
      postMessage({ op: 'progress', active: false, result: 'failure', message: answer.message, status: [], files: [] });
      return;
    }
    micChannels = msg.channels;
  }
  offered = 0;
  const answer = JSON.parse(core.receiveBegin(source, path, msg.coding, msg.all ? 1 : 0, msg.attempts));
  // The core has taken what it reads into its own memory: the file goes.
  if (source === 0) core.m.FS.unlink(path);
  if (answer.decode) {
    postMessage({ op: 'decode' });
    return;
  }
  if (source === 0) frontEndMillis = performance.now() - started;
  if (!answer.ok) {
    postMessage({ op: 'progress', active: false, result: 'failure', message: answer.message, status: [], files: [] });
    return;
  }
  const tick = () => {
    const state = JSON.parse(core.poll(source === 2 ? 0 : 25));
    // Each new file goes to the page with its bytes.
    const fresh = [];
    for (; offered < state.files.length; ++offered) {
      const file = state.files[offered];
      file.data = core.m.FS.readFile(file.path);
      fresh.push(file);
    }
    state.files = fresh;
    state.op = 'progress';
    if (!state.active) {
      state.millis = performance.now() - started;
      state.frontEndMillis = frontEndMillis;
      state.memoryBytes = core.m.wasmMemory.buffer.byteLength;   // the module's memory, which never shrinks
      if (msg.from) state.frontEnd.resampledFrom = msg.from;
      clearInterval(polling);
      polling = null;
    }
    postMessage(state, fresh.map((f) => f.data.buffer));
  };
  polling = setInterval(tick, source === 2 ? 50 : 1);
}

function handle(msg) {
  switch (msg.op) {
    case 'send': send(msg); break;
    case 'receive': receive(msg); break;
    case 'mic':
      if (polling) {
        putFloats(msg.samples);
        core.microphonePush(msg.samples.length / micChannels);
      }
      break;
    case 'cancel': core.cancel(); break;
    case 'kind': postMessage({ op: 'kind', type: core.fileType(msg.name) }); break;
  }
}

onmessage = (e) => {
  if (!core) pending.push(e.data);
  else handle(e.data);
};
