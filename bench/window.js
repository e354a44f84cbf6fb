#!/usr/bin/env node
// How long the prepared window lasts, and what a failure through it costs,
// outside `npm run bench`:
//
//   node bench/window.js [--calls N] [--module PATH] [--node PATH]
//
// Each case runs in a node of its own with stdin a pipe that node has made
// non-blocking (so the window clears O_NONBLOCK on it and the wake runs when
// it closes) or /dev/null (nothing to restore, no wake), and calls execvp N
// times (default 2000) from the main thread or from a worker. Gives the
// median time per call, and the window itself: the time from clearing
// O_NONBLOCK on descriptor 0 to setting it again, measured inside the
// process by bench/native/window-clock.c, a preloaded wrapper of fcntl(2).
'use strict';
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const options = { calls: 2000, module: path.resolve(__dirname, '../build/Release/handover.node'), node: process.execPath };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
options.calls = Number(options.calls);

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-window-bench-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
const clock = path.join(dir, 'window-clock.so');
execFileSync('cc', ['-O2', '-shared', '-fPIC', '-o', clock, path.join(__dirname, 'native/window-clock.c')]);
const busy = path.join(dir, 'bin', 'busy');
fs.mkdirSync(path.dirname(busy));
fs.writeFileSync(busy, '#!/bin/sh\n', { mode: 0o755 });
const empties = Array.from({ length: 49 }, (_, i) => path.join(dir, `empty-${i}`));
for (const e of empties) fs.mkdirSync(e);

// [what, PATH, file, args]
const cases = [
  ['foreseen ENOENT (no window)', [...empties, path.dirname(busy)].join(':'), 'handover-no-such-program', ['x']],
  ['ETXTBSY, the program in the 1st PATH entry', path.dirname(busy), 'busy', ['busy']],
  ['ETXTBSY, the program in the 50th PATH entry', [...empties, path.dirname(busy)].join(':'), 'busy', ['busy']],
  ['E2BIG, one argument of 128 KiB', process.env.PATH, 'true', ['true', 128 * 1024]],
  ['E2BIG, 100 arguments of 127 KiB', process.env.PATH, 'true', ['true', ...Array(100).fill(127 * 1024)]],
];

const program = `
  const fs = require('node:fs');
  const { Worker, isMainThread, workerData } = require('node:worker_threads');
  const { file, args, calls, busy, inWorker, module } = isMainThread ? JSON.parse(process.env.CASE) : workerData;
  const run = () => {
    const m = require(module);
    const argv = args.map((a) => (typeof a === 'number' ? 'x'.repeat(a) : a));
    const times = [];
    let message;
    for (let i = 0; i < calls; i++) {
      const t0 = process.hrtime.bigint();
      try { m.execvp(file, argv); } catch (e) { message = e.message; }
      times.push(Number(process.hrtime.bigint() - t0));
    }
    times.sort((a, b) => a - b);
    return { median: times[times.length >> 1], p90: times[Math.floor(times.length * 0.9)], message };
  };
  if (isMainThread) {
    fs.openSync(busy, 'r+');
    process.stdin; // non-blocking from here on, if a pipe
    if (inWorker) {
      new Worker(__filename.endsWith('[eval]') ? process.argv[1] : process.argv[1], { eval: true, workerData: JSON.parse(process.env.CASE) })
        .on('message', (r) => { process.stdout.write(JSON.stringify(r)); process.exit(0); });
    } else {
      process.stdout.write(JSON.stringify(run()));
      process.exit(0);
    }
  } else {
    require('node:worker_threads').parentPort.postMessage(run());
  }`;

const us = (ns) => (ns / 1000).toFixed(1);
const version = spawnSync(options.node, ['--version'], { encoding: 'utf8' }).stdout.trim();
console.log(`node ${version}, module ${options.module}, ${options.calls} calls per case, ${os.cpus().length} CPUs, ` +
  `load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log('| case | stdin | caller | median µs per call | p90 µs | window median-ish mean µs | windows |');
console.log('| --- | --- | --- | --- | --- | --- | --- |');
for (const [what, PATH, file, args] of cases) {
  for (const stdin of ['pipe', '/dev/null']) {
    for (const inWorker of [false, true]) {
      const report = path.join(dir, 'clock');
      fs.rmSync(report, { force: true });
      const env = {
        ...process.env, PATH, LD_PRELOAD: clock, HANDOVER_WINDOW_CLOCK: report,
        CASE: JSON.stringify({ file, args, calls: options.calls, busy, inWorker, module: options.module }),
      };
      // The program passes itself to the worker as its own source.
      const r = spawnSync(options.node, ['-e', program, program], {
        env, encoding: 'utf8', maxBuffer: 1 << 26,
        stdio: [stdin === 'pipe' ? 'pipe' : fs.openSync('/dev/null', 'r'), 'pipe', 'pipe'],
      });
      if (r.status !== 0) throw new Error(`${what}: ${r.stderr}`);
      const { median, p90, message } = JSON.parse(r.stdout);
      const [, total, count] = fs.existsSync(report) ? fs.readFileSync(report, 'utf8').trim().split(' ').map(Number) : [0, 0, 0];
      console.log(`| ${what} (${/code (\w+)/.exec(message)[1]}) | ${stdin} | ${inWorker ? 'worker' : 'main'} | ${us(median)} | ${us(p90)} | ` +
        `${count ? us(total / count) : '-'} | ${count} |`);
    }
  }
}
