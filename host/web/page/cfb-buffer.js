// The few calls of node's Buffer that cfb makes, for the page's worker.
// Without a Buffer, cfb gathers every stream of 4 KB or more into a plain
// array one number per byte (eight bytes each, and slow: 0.3 s for 12 MB);
// with one it concatenates the sectors into bytes, once. cfb takes the Buffer path
// when, as it loads, it sees Buffer and process.versions.node; the worker
// loads this first, then cfb, then calls SdcCfbBuffer.done(), which takes
// the process object away again before the module's glue looks for node.
(function (root) {
  'use strict';
  if (typeof root.Buffer !== 'undefined') {  // node itself: nothing to do
    root.SdcCfbBuffer = { done() {} };
    return;
  }
  class Bytes extends Uint8Array {
    static isBuffer(b) { return b instanceof Bytes; }
    static alloc(n) { return new Bytes(n); }
    static allocUnsafe(n) { return new Bytes(n); }
    static from(x, encoding, length) {
      if (x instanceof ArrayBuffer) return new Bytes(x, encoding || 0, length);  // a view, as node's
      if (typeof x === 'string') {
        const b = new Bytes(x.length);
        if (encoding === 'binary' || encoding === 'latin1') for (let i = 0; i < x.length; i++) b[i] = x.charCodeAt(i) & 255;
        else return Bytes.fromBytes(new TextEncoder().encode(x));
        return b;
      }
      return Bytes.fromBytes(x);
    }
    static fromBytes(x) {
      const b = new Bytes(x.length);
      b.set(x);
      return b;
    }
    static concat(list) {
      let n = 0;
      for (const b of list) n += b.length;
      const out = new Bytes(n);
      let at = 0;
      for (const b of list) { out.set(b, at); at += b.length; }
      return out;
    }
    // A view, as node's Buffer gives: cfb cuts the file into its sectors by
    // slices, which must not copy it.
    slice(start, end) { return this.subarray(start, end); }
    toString(encoding, start, end) {
      const s = start || 0, e = end === undefined ? this.length : Math.min(end, this.length);
      let text = '';
      if (encoding === 'utf16le') {
        for (let i = s; i + 1 < e; i += 2) text += String.fromCharCode(this[i] | this[i + 1] << 8);
      } else if (encoding === 'hex') {
        for (let i = s; i < e; i++) text += (this[i] < 16 ? '0' : '') + this[i].toString(16);
      } else {
        for (let i = s; i < e; i++) text += String.fromCharCode(this[i]);
      }
      return text;
    }
  }
  root.Buffer = Bytes;
  const hadProcess = 'process' in root;
  if (!hadProcess) root.process = { versions: { node: 'none: the page\'s stand-in for cfb' } };
  root.SdcCfbBuffer = {
    done() { if (!hadProcess) delete root.process; },
  };
}(typeof self !== 'undefined' ? self : this));
