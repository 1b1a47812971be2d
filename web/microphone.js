// The microphone's frames (the node's channels, interleaved) in pieces of
// 2048 frames to the page, which hands them to the transfer worker.
class Microphone extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.channels = Math.max(1, (options && options.processorOptions && options.processorOptions.channels) || 1);
    this.piece = new Float32Array(2048 * this.channels);
    this.filled = 0;
  }
  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    const width = this.channels;
    const frames = input[0].length;
    for (let i = 0; i < frames; ++i) {
      for (let c = 0; c < width; ++c) this.piece[this.filled++] = (input[Math.min(c, input.length - 1)])[i];
      if (this.filled === this.piece.length) {
        this.port.postMessage(this.piece, [this.piece.buffer]);
        this.piece = new Float32Array(2048 * width);
        this.filled = 0;
      }
    }
    return true;
  }
}
registerProcessor('bandix-mikrofon', Microphone);
