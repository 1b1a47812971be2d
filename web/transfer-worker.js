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
    convertAppend: m.cwrap('bx_convert_append', null, ['number', 'number']),
    microphonePush: m.cwrap('bx_microphone_push', null, ['number']),
    fileType: m.cwrap('bx_file_type', 'number', ['string']),
    isFixedFormat: m.cwrap('bx_is_fixed_format', 'number', ['string']),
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

function receive(msg) {
  let source = 2;
  let path = '';
  const started = performance.now();
  if (msg.source === 'file') {
    // A recording in the fixed format is read by the wave file endpoint as
    // it is; any other the page decodes first.
    source = 0;
    path = '/aufnahme.wav';
    core.m.FS.writeFile(path, new Uint8Array(msg.bytes));
    if (!core.isFixedFormat(path)) {
      core.m.FS.unlink(path);
      postMessage({ op: 'decode' });
      return;
    }
  } else if (msg.source === 'samples') {
    source = 1;
    const samples = msg.samples;
    const piece = 1 << 18;
    core.convertAppend(0, 1);
    for (let at = 0; at < samples.length; at += piece) {
      const part = samples.subarray(at, Math.min(at + piece, samples.length));
      putFloats(part);
      core.convertAppend(part.length, 0);
    }
  }
  offered = 0;
  const answer = JSON.parse(core.receiveBegin(source, path, msg.coding, msg.all ? 1 : 0, msg.attempts));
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
      clearInterval(polling);
      polling = null;
      if (source === 0) core.m.FS.unlink(path);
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
        core.microphonePush(msg.samples.length);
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
