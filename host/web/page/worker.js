// The page's converter: the WebAssembly module in a Web Worker, so that a
// large document never stops the page. The page posts {id, file, format};
// the answer is {id, http, headers, body}, shaped as sdcserve's answer to
// POST /convert, so that the page treats both alike (index.html). Nothing
// leaves the browser: the file is read here, and only the page's own files
// are fetched (the module, cfb, fflate).
'use strict';
importScripts('cfb-buffer.js', 'cfb-1.2.2.min.js');
SdcCfbBuffer.done();
importScripts('fflate-0.8.3.min.js', 'convert.js', 'sdcweb.js');

let sdc = null;  // the module (not "module": the libraries look for that name)
let formats = [];

SdcConvert.loadModule(SdcModule, fflate).then((m) => {
  sdc = m;
  formats = SdcConvert.formats(m);
  postMessage({ type: 'ready', formats: formats.map((f) => f.name) });
}, (e) => postMessage({ type: 'failed', message: String(e && e.message || e) }));

// After a failure inside the module (it ran out of memory beyond what it
// catches, or stopped), a fresh one for the next document.
function reload() {
  sdc = null;
  SdcConvert.loadModule(SdcModule, fflate).then((m) => { sdc = m; }, () => {});
}

function json(http, value) {
  return { http, headers: { 'Content-Type': 'application/json' }, body: new TextEncoder().encode(JSON.stringify(value)) };
}

function stem(name) { return name.replace(/\.[^.]*$/, '') || name; }

async function convertFile(file, formatName) {
  const format = formats.find((f) => f.name === formatName);
  if (!format) return json(400, { status: 'usage', message: 'no format ' + formatName });
  let bytes = new Uint8Array(await file.arrayBuffer());
  let streams;
  try {
    streams = SdcConvert.openDocument(CFB, bytes);
  } catch (e) {
    if (!(e instanceof SdcConvert.Damaged)) throw e;
    return json(e.notCompound ? 415 : 422, { status: e.notCompound ? 'not-sdc' : 'damaged', message: e.message, container: true });
  }
  bytes = null;  // the streams hold the document now: never more than twice
  SdcConvert.place(sdc, streams);
  const r = SdcConvert.convertPlaced(sdc, file.name, format.name, '');
  if (r.outputs.length === 0) return json(r.http, { status: r.word, message: r.message });
  const headers = { 'X-Sdc-Status': r.word, 'X-Sdc-Local': '1' };
  if (r.message) headers['X-Sdc-Message'] = r.message;
  let body, type = format.mediaType, suffix = format.suffix;
  if (format.perSheet && r.outputs.length > 1) {
    const files = {};
    for (const o of r.outputs) files[o.name] = [o.bytes, { level: 1 }];
    body = fflate.zipSync(files);
    type = 'application/zip';
    suffix = '.zip';
  } else {
    body = r.outputs[0].bytes;
  }
  headers['Content-Type'] = type;
  headers['Content-Disposition'] = "attachment; filename*=UTF-8''" + encodeURIComponent(stem(file.name) + suffix);
  return { http: r.http, headers, body };
}

onmessage = async (event) => {
  const { id, file, format } = event.data;
  let answer;
  try {
    if (!sdc) answer = json(503, { status: 'no-filter', message: 'the converter is not loaded' });
    else answer = await convertFile(file, format);
  } catch (e) {
    // The module ran out of memory or failed: the page says so, never a stack trace.
    answer = json(500, { status: 'memory', message: 'the conversion in this browser failed (' + String(e && e.message || e) + ')' });
    reload();
  }
  postMessage({ type: 'answer', id, http: answer.http, headers: answer.headers, body: answer.body }, [answer.body.buffer]);
};
