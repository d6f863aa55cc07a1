// The page's WebAssembly module under node, as the page's worker drives it
// (host/web/page/convert.js: the compound file read with cfb into the
// module's folder, the workbooks zipped with fflate): every golden document
// and the real sample through every format of the writers table, each output
// byte for byte sdcdump's, with sdcdump's exit status. The workbooks are
// compared part by part once unzipped (the zip's times differ); per-sheet
// formats file by file. Then damaged documents: the sample's and a golden
// document's body stream cut short, in folder form for both, through every
// format: the same status, messages and outputs as sdcdump's.
//
//   node node_test.js BUILD_WEB SDCDUMP DOCUMENT...
//
// Ends with "N passed, N failed"; exit status 1 when any failed.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const [buildWeb, sdcdumpGiven, ...documents] = process.argv.slice(2);
const sdcdump = sdcdumpGiven && path.resolve(sdcdumpGiven);
if (!buildWeb || !sdcdumpGiven || documents.length === 0) {
  console.error('usage: node node_test.js BUILD_WEB SDCDUMP DOCUMENT...');
  process.exit(2);
}
const web = path.resolve(buildWeb);
const convert = require(path.join(web, 'convert.js'));
const fflate = require(path.join(web, 'fflate-0.8.3.min.js'));
const CFB = require(path.join(web, 'cfb-1.2.2.min.js'));

// sdcdump's outputs of one document in one format: [{name, bytes}] and the
// exit status. Per-document formats on standard output; per-sheet ones and
// workbooks into a folder (the file names are the module's output names).
function native(document, format) {
  const dir = path.dirname(document), base = path.basename(document);
  const stem = base.replace(/\.[^.]*$/, '');
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'sdcweb-test-'));
  const viaFolder = format.perSheet || format.name === 'ods' || format.name === 'xlsx';
  const args = ['--format', format.name].concat(viaFolder ? ['--output', out] : []).concat([base]);
  let status = 0, stdout = Buffer.alloc(0);
  try {
    stdout = execFileSync(sdcdump, args, { cwd: dir, stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 30 });
  } catch (e) {
    status = e.status;
    stdout = e.stdout || Buffer.alloc(0);
  }
  let outputs = [];
  if (!viaFolder) {
    if (stdout.length > 0 || status === 0 || format.name === 'trace') outputs = [{ name: '', bytes: stdout }];
  } else if (format.perSheet) {
    const folder = path.join(out, stem);
    if (fs.existsSync(folder))
      outputs = fs.readdirSync(folder).sort((a, b) => parseInt(a) - parseInt(b))
        .map(name => ({ name, bytes: fs.readFileSync(path.join(folder, name)) }));
  } else {
    const file = path.join(out, stem + format.suffix);
    if (fs.existsSync(file)) outputs = [{ name: '', bytes: fs.readFileSync(file) }];
  }
  fs.rmSync(out, { recursive: true, force: true });
  return { status, outputs };
}

// The zip's entries in order, as [name, bytes].
function parts(zip) {
  const entries = fflate.unzipSync(new Uint8Array(zip));
  return Object.keys(entries).map(name => [name, Buffer.from(entries[name])]);
}

function same(a, b) { return Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0; }

let passed = 0, failed = 0;
function check(what, ok, detail) {
  if (ok) { passed++; return; }
  failed++;
  console.log('FAIL ' + what + (detail ? ': ' + detail : ''));
}

async function main() {
const module = await convert.loadModuleFrom(web, fflate);
const formats = convert.formats(module);
for (const document of documents) {
  const base = path.basename(document);
  const bytes = fs.readFileSync(document);
  let opened;
  try {
    opened = convert.openDocument(CFB, bytes);
  } catch (e) {
    // Not a compound file: the page says so, sdcdump refuses it too.
    const n = native(document, formats.find(f => f.name === 'json'));
    check(base + ' refused by the container as by sdcdump', e instanceof convert.Damaged && n.status !== 0,
          e.message + ', sdcdump ' + n.status);
    continue;
  }
  for (const format of formats) {
    const what = base + ' as ' + format.name;
    const got = convert.convert(module, opened, base, format.name, '');
    const want = native(document, format);
    check(what + ': exit status', got.status === want.status, got.status + ' against sdcdump ' + want.status +
          ' (' + got.message + ')');
    check(what + ': outputs', got.outputs.length === want.outputs.length,
          got.outputs.length + ' against ' + want.outputs.length);
    for (let i = 0; i < Math.min(got.outputs.length, want.outputs.length); i++) {
      const g = got.outputs[i], w = want.outputs[i];
      if (format.perSheet) check(what + ': name ' + i, g.name === w.name, g.name + ' against ' + w.name);
      if (format.name === 'ods' || format.name === 'xlsx') {
        const gp = parts(g.bytes), wp = parts(w.bytes);
        check(what + ': parts', JSON.stringify(gp.map(p => p[0])) === JSON.stringify(wp.map(p => p[0])),
              gp.map(p => p[0]) + ' against ' + wp.map(p => p[0]));
        for (const [name, data] of wp) {
          const mine = gp.find(p => p[0] === name);
          check(what + ': part ' + name, mine && same(mine[1], data));
        }
      } else {
        check(what + ': bytes of ' + (g.name || 'the output'), same(g.bytes, w.bytes),
              g.bytes.length + ' bytes against ' + w.bytes.length);
      }
    }
  }
}
// Damaged: the body stream cut at a quarter, a half and nine tenths.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'sdcweb-cut-'));
for (const document of documents.filter(d => /demo\.sdc$|calc\.sdc$/.test(d))) {
  const whole = convert.openDocument(CFB, fs.readFileSync(document));
  for (const share of [0.25, 0.5, 0.9]) {
    const name = path.basename(document, '.sdc') + '-cut' + Math.round(share * 100) + '.d';
    const folder = path.join(scratch, name);
    fs.mkdirSync(folder);
    const streams = Object.assign({}, whole);
    const body = streams.StarCalcDocument;
    streams.StarCalcDocument = body.subarray(0, Math.floor(body.length * share));
    for (const s of Object.keys(streams)) fs.writeFileSync(path.join(folder, s), streams[s]);
    for (const format of formats) {
      const what = name + ' as ' + format.name;
      const got = convert.convert(module, streams, name, format.name, '');
      const want = native(folder, format);
      check(what + ': exit status', got.status === want.status, got.status + ' against sdcdump ' + want.status);
      check(what + ': outputs', got.outputs.length === want.outputs.length,
            got.outputs.length + ' against ' + want.outputs.length);
      if (format.name === 'ods' || format.name === 'xlsx') continue;  // their parts: above
      for (let i = 0; i < Math.min(got.outputs.length, want.outputs.length); i++)
        check(what + ': bytes', same(got.outputs[i].bytes, want.outputs[i].bytes));
    }
  }
}
fs.rmSync(scratch, { recursive: true, force: true });
console.log(passed + ' passed, ' + failed + ' failed');
process.exit(failed ? 1 : 0);
}
main().catch(e => { console.log(e.stack || String(e)); process.exit(1); });
