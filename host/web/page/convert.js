// The conversion in the page, shared by its worker (worker.js, which loads it
// with importScripts) and the node test (tests/web/node_test.js, require): the
// compound file read with cfb into the module's folder form, the module's
// conversion, the workbooks zipped with fflate.
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory();
  else root.SdcConvert = factory();
}(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  // The sub-streams of a document that the module reads, at the top of the
  // compound file.
  const STREAMS = ['StarCalcDocument', 'SfxStyleSheets', 'SfxDocumentInfo', 'VersionList'];
  const SIGNATURE = [0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1];
  const FOLDER = '/document';

  // A file that is no compound file, or one whose container cannot be read.
  class Damaged extends Error {
    constructor(message, notCompound) {
      super(message);
      this.notCompound = !!notCompound;
    }
  }

  // The document's sub-streams, {name: Uint8Array}, from the file's bytes.
  // Throws Damaged when the container cannot be read (cut short, broken).
  function openDocument(CFB, bytes) {
    if (bytes.length < SIGNATURE.length || SIGNATURE.some((b, i) => bytes[i] !== b))
      throw new Damaged('not a compound document (not a StarOffice file)', true);
    let container;
    try {
      // As a Buffer (node's, or the worker's stand-in, cfb-buffer.js) over
      // the same bytes: cfb then gathers streams as bytes, not arrays.
      const input = typeof Buffer === 'undefined' || Buffer.isBuffer(bytes) ? bytes
        : Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length);
      container = CFB.read(input, { type: 'buffer' });
    } catch (e) {
      throw new Damaged('the compound file is damaged (cut short, or its sector chains broken)');
    }
    const streams = {};
    for (const entry of container.FileIndex) {
      if (entry.type !== 2 || STREAMS.indexOf(entry.name) < 0) continue;
      const path = container.FullPaths[container.FileIndex.indexOf(entry)];
      if (path.split('/').filter(Boolean).length !== 2) continue;  // at the top only
      const content = entry.content || [];
      if (content.length < entry.size)
        throw new Damaged('the compound file is damaged: its sub-stream ' + entry.name + ' cannot be read');
      const bytes = content instanceof Uint8Array ? content : Uint8Array.from(content);
      streams[entry.name] = bytes.subarray(0, entry.size);
    }
    return streams;
  }

  // The module, made with the zip library the workbooks need.
  async function loadModule(factory, fflate, extra) {
    const options = Object.assign({
      sdcZip: entries => zip(fflate, entries),
      print: () => {}, printErr: () => {},
    }, extra || {});
    return await factory(options);
  }

  // Node only: the module from BUILD_WEB/sdcweb.js.
  async function loadModuleFrom(dir, fflate) {
    return loadModule(require(dir + '/sdcweb.js'), fflate);
  }

  // The package of the entries, in their order (ODF's mimetype first and
  // stored), deflated at the native writers' level.
  function zip(fflate, entries) {
    const files = {};
    for (const e of entries) files[e.name] = [new Uint8Array(e.bytes), { level: e.stored ? 0 : 1 }];
    return fflate.zipSync(files);
  }

  function formats(module) {
    return JSON.parse(module.UTF8ToString(module.ccall('sdc_formats', 'number', [], [])));
  }

  // Puts the document's sub-streams into the module's folder, emptying each
  // from streams as it goes, so that the document is held at most twice.
  function place(module, streams) {
    const FS = module.FS;
    try { FS.mkdir(FOLDER); } catch (e) { /* there already */ }
    for (const name of FS.readdir(FOLDER)) if (name !== '.' && name !== '..') FS.unlink(FOLDER + '/' + name);
    for (const name of Object.keys(streams)) {
      FS.writeFile(FOLDER + '/' + name, streams[name]);
      delete streams[name];
    }
  }

  // Converts the placed document (name: the file's name, as sdcdump names
  // it) through format: {status, word, message, notes, cells, sheets,
  // outputs: [{name, bytes}]}; sheet "" for every sheet of a per-sheet format.
  function convertPlaced(module, name, format, sheet) {
    const status = module.ccall('sdc_convert', 'number', ['string', 'string', 'string', 'string'],
                                [FOLDER, format, name, sheet || '']);
    const text = f => module.UTF8ToString(module.ccall(f, 'number', [], []));
    const result = {
      status, word: text('sdc_status_word'), message: text('sdc_message'), notes: text('sdc_notes'),
      http: module.ccall('sdc_http', 'number', [], []),
      cells: module.ccall('sdc_cells', 'number', [], []), sheets: module.ccall('sdc_sheets', 'number', [], []),
      outputs: [],
    };
    const count = module.ccall('sdc_output_count', 'number', [], []);
    for (let i = 0; i < count; i++) {
      const at = module.ccall('sdc_output_data', 'number', ['number'], [i]);
      const size = module.ccall('sdc_output_size', 'number', ['number'], [i]);
      result.outputs.push({
        name: module.UTF8ToString(module.ccall('sdc_output_name', 'number', ['number'], [i])),
        bytes: module.HEAPU8.slice(at, at + size),
      });
    }
    module.ccall('sdc_release', null, [], []);
    return result;
  }

  // Places streams (a copy: the caller's stay) and converts: for tests.
  function convert(module, streams, name, format, sheet) {
    place(module, Object.assign({}, streams));
    return convertPlaced(module, name, format, sheet);
  }

  return { Damaged, openDocument, loadModule, loadModuleFrom, formats, place, convertPlaced, convert, STREAMS };
}));
