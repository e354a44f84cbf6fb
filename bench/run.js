#!/usr/bin/env node
// `npm run bench`: the benchmarks of the whole system. Each figure compares
// two or more ways, interleaved round by round, on one node binary, and is
// quoted as medians and ratios of medians. Runs the figures below in order,
// prints the headlines and writes bench/RESULTS.md (bench/report.js).
//
// To add a figure: write bench/figures/NAME.js, whose measure(context)
// returns its data (with `goals` where it has any) and writes nothing, put it
// in FIGURES, and give it a section in bench/report.js.
//
//   node bench/run.js [NAME...]   only the figures named, put in place of
//                                 their sections in the report there is
// Environment:
//   HANDOVER_BENCH_QUICK=1     few rounds, to try the bench itself out; the
//                              report goes to bench/out/RESULTS-quick.md
//   HANDOVER_BENCH_NODE=PATH   node binary to measure on (default: node 24
//                              from scripts/setup/runtimes.sh, which has
//                              process.execve; else the node running this)
//   HANDOVER_BENCH_OUT=FILE    where to write the report (default bench/RESULTS.md)
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runtime } = require('../scripts/setup/cache.js');
const { build } = require('./build.js');
const { bench, root, log, runOrDie } = require('./common.js');
const report = require('./report.js');

// The order is the figures' numbering in the report.
const FIGURES = ['latency', 'launcher', 'per-call', 'conversion', 'path-search', 'environment', 'wake-up', 'require']
  .map((name) => require(`./figures/${name}.js`));

const quick = process.env.HANDOVER_BENCH_QUICK === '1';
const outFile = process.env.HANDOVER_BENCH_OUT ||
  (quick ? path.join(bench, 'out', 'RESULTS-quick.md') : path.join(bench, 'RESULTS.md'));
const loadAtStart = os.loadavg().map((l) => l.toFixed(2)).join(' ');

function findNode() {
  if (process.env.HANDOVER_BENCH_NODE) return process.env.HANDOVER_BENCH_NODE;
  const node = runtime('node', '24', { stderr: 'inherit' });
  if (node) return node;
  log('node 24 is not available: measuring on this node, without process.execve');
  return process.execPath;
}

// process.hrtime.bigint() must read the clock that the C programs read.
function checkClock(node, stamp) {
  const script = `
    const { spawnSync } = require('node:child_process');
    const out = [];
    for (let i = 0; i < 5; ++i) {
      const before = process.hrtime.bigint();
      const r = spawnSync(${JSON.stringify(stamp)}, [], { encoding: 'utf8' });
      const after = process.hrtime.bigint();
      out.push([String(before), r.stdout.trim(), String(after)]);
    }
    console.log(JSON.stringify(out));`;
  const triples = JSON.parse(runOrDie(node, ['-e', script]));
  for (const [b, c, a] of triples) {
    if (!(BigInt(b) <= BigInt(c) && BigInt(c) <= BigInt(a)))
      throw new Error(`process.hrtime.bigint() is not CLOCK_MONOTONIC: ${b} ${c} ${a}`);
  }
  return triples.length;
}

function machine(node) {
  const cpus = os.cpus();
  return {
    date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
    cpu: `${cpus[0] ? cpus[0].model.trim() : 'unknown'}, ${cpus.length} logical CPUs`,
    memory: `${(os.totalmem() / 2 ** 30).toFixed(1)} GiB`,
    kernel: `${os.type()} ${os.release()} ${os.arch()}`,
    load: os.loadavg().map((l) => l.toFixed(2)).join(' '),
    loadAtStart,
    runner: process.version,
    quick,
    // index.js prefers a packed prebuild to the build tree's module.
    module: ['prebuilds/linux-x64/handover.glibc.node', 'build/Release/handover.node']
      .find((m) => fs.existsSync(path.join(root, m))),
    node: `${runOrDie(node, ['--version']).trim()} (${node === process.execPath ? 'the runner' : node.replace(os.homedir(), '~')})`,
  };
}

async function main() {
  const started = Date.now();
  const only = process.argv.slice(2);
  const unknown = only.filter((name) => !FIGURES.some((f) => f.name === name));
  if (unknown.length > 0) throw new Error(`no figure ${unknown.join(', ')}: the figures are ${FIGURES.map((f) => f.name).join(', ')}`);
  const tools = build();
  // Whatever started the bench may have left descriptors open across exec.
  // Each would pass to every way, and the hand-over alone would make it
  // blocking: so every way starts with stdio and node's own descriptors.
  const inheritedByRunner = require(tools.addon).closeOnExecInherited();
  const node = findNode();
  const hasExecve = spawnSync(node, ['-p', 'typeof process.execve'], { encoding: 'utf8' }).stdout.trim() === 'function';
  log(`measuring on ${node} (${runOrDie(node, ['--version']).trim()})${quick ? ', quick' : ''}`);
  log(`clock check: ${checkClock(node, tools.stamp)} readings of CLOCK_MONOTONIC fell between hrtime readings`);
  const context = { node, tools, hasExecve, quick, inheritedByRunner, results: {} };
  for (const [i, figure] of FIGURES.entries()) {
    if (only.length > 0 && !only.includes(figure.name)) continue;
    log(`${i + 1}/${FIGURES.length} ${figure.title}`);
    context.results[figure.name] = await figure.measure(context);
  }
  // A run of some figures goes into the report there is (or a copy of the
  // recorded one); a whole report takes the notes from the recorded one.
  const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : undefined);
  const recorded = read(path.join(bench, 'RESULTS.md'));
  const previous = read(outFile) || recorded;
  const run = { figures: FIGURES, results: context.results };
  const { text, headline } = only.length > 0 && previous ? report.merged(run, previous) : report.document(run, machine(node), recorded);
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  fs.writeFileSync(outFile, text);
  console.log(headline);
  log(`wrote ${path.relative(process.cwd(), outFile) || outFile} in ${((Date.now() - started) / 1000).toFixed(0)} s`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
