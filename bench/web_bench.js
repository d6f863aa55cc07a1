// The page's conversion (the WebAssembly module as the page's worker drives
// it: the file read, cfb's container, the streams into the module, the
// conversion, the outputs copied out) against sdcdump on the same documents,
// side by side in one run: medians of wall time. Run pinned to one CPU
// (scripts/bench web does: taskset, SDCHOST_THREADS=1), so that both convert
// on one thread.
//
//   node web_bench.js BUILD_WEB SDCDUMP RUNS FORMAT,... DOCUMENT...
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const [buildWeb, sdcdump, runsText, formatsText, ...documents] = process.argv.slice(2);
const web = path.resolve(buildWeb);
const convert = require(path.join(web, 'convert.js'));
const fflate = require(path.join(web, 'fflate-0.8.3.min.js'));
const CFB = require(path.join(web, 'cfb-1.2.2.min.js'));
const runs = Number(runsText);

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const seconds = () => Number(process.hrtime.bigint()) / 1e9;

async function main() {
  const module = await convert.loadModuleFrom(web, fflate);
  const formats = convert.formats(module);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'sdcweb-bench-'));
  console.log('| document | format | sdcdump | page: whole run | page: conversion | whole / sdcdump | conversion / sdcdump |');
  console.log('|---|---|---|---|---|---|---|');
  for (const document of documents) {
    for (const name of formatsText.split(',')) {
      const format = formats.find((f) => f.name === name);
      const whole = [], conversion = [], native = [];
      for (let i = 0; i < runs; i++) {
        let t0 = seconds();
        let bytes = new Uint8Array(fs.readFileSync(document));
        const streams = convert.openDocument(CFB, bytes);
        bytes = null;
        convert.place(module, streams);
        const t1 = seconds();
        const r = convert.convertPlaced(module, path.basename(document), name, '');
        if (format.perSheet && r.outputs.length > 1) fflate.zipSync(Object.fromEntries(r.outputs.map((o) => [o.name, [o.bytes, { level: 1 }]])));
        const t2 = seconds();
        if (r.status !== 0) throw new Error(document + ' as ' + name + ': ' + r.word + ' ' + r.message);
        whole.push(t2 - t0);
        conversion.push(t2 - t1);
        const out = path.join(scratch, 'out');
        fs.rmSync(out, { recursive: true, force: true });
        const args = format.perSheet ? ['--format', name, '--output', out, document]
                                     : ['--format', name, '-o', out + format.suffix, document];
        t0 = seconds();
        const run = spawnSync(sdcdump, args, { stdio: 'ignore', env: Object.assign({}, process.env, { SDCHOST_THREADS: '1' }) });
        native.push(seconds() - t0);
        if (run.status !== 0) throw new Error('sdcdump ' + args.join(' ') + ': exit ' + run.status);
        fs.rmSync(out + format.suffix, { force: true });
      }
      const n = median(native), w = median(whole), c = median(conversion);
      console.log(`| ${path.basename(document)} | ${name} | ${n.toFixed(2)} s | ${w.toFixed(2)} s | ${c.toFixed(2)} s | ` +
                  `${(w / n).toFixed(1)}x | ${(c / n).toFixed(1)}x |`);
    }
  }
  fs.rmSync(scratch, { recursive: true, force: true });
}
main().catch((e) => { console.error(e.stack || String(e)); process.exit(1); });
