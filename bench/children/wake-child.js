'use strict';
// What the wake-up after a failed exec adds to the failure, with busy
// workers spinning beside it:
//   node wake-child.js MODULE DIR CALLS ROUNDS COUNTS...
// prints JSON: for each count of busy workers, ns per call of a failure
// (ETXTBSY, through the window) with a kept non-blocking FIFO, which the
// window makes blocking and the undo gives back, so the wake-up runs
// ("wake"), and without it, so nothing is restored and nothing woken
// ("none"), the two ways interleaved round by round; and the thread's
// processor time per call of each ("wakeCpu", "noneCpu"). stdio is left alone
// (no runtime stream touches it), so that only the FIFO is restored.
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const [modulePath, dir, callsText, roundsText, ...countTexts] = process.argv.slice(2);
const m = require(modulePath);
const calls = Number(callsText);
const rounds = Number(roundsText);
const busy = path.join(dir, 'busy');
fs.writeFileSync(busy, '#!/bin/sh\n', { mode: 0o755 });
fs.openSync(busy, 'r+');
const fifo = path.join(dir, 'fifo');
require('node:child_process').execFileSync('mkfifo', [fifo]);

// Wall time per call, and this thread's processor time per call where the
// runtime tells it (process.threadCpuUsage, Node 23.9 and later), which a
// machine busier than its CPUs stretches less.
const cpu = typeof process.threadCpuUsage === 'function' ? () => {
  const u = process.threadCpuUsage();
  return (u.user + u.system) * 1e3;
} : () => NaN;
function failures() {
  const start = process.hrtime.bigint();
  const cpuStart = cpu();
  for (let i = 0; i < calls; i++) {
    if (pinging) {
      Atomics.store(ping, 0, 1);
      Atomics.notify(ping, 0);
      Atomics.wait(ping, 0, 1);
    }
    try { m.execvp(busy, ['busy']); } catch {}
  }
  return [Number(process.hrtime.bigint() - start) / calls, (cpu() - cpuStart) / calls];
}
function withFifo() {
  const fd = fs.openSync(fifo, fs.constants.O_RDWR | fs.constants.O_NONBLOCK);
  m.doNotCloseOnExit(fd);
  try { return failures(); } finally { fs.closeSync(fd); }
}

// A worker that answers each ping and sleeps again: pinged before each
// failure, it switches between any two of them, so the wake-up cannot skip
// its look at every thread. Its answer is waited for in both ways alike.
const ping = new Int32Array(new SharedArrayBuffer(4));
new Worker(`const { workerData: p } = require('node:worker_threads');
for (;;) { Atomics.wait(p, 0, 0); Atomics.store(p, 0, 0); Atomics.notify(p, 0); }`, { eval: true, workerData: ping });
let pinging = false;
function whileSwitching(way) {
  pinging = true;
  try { return way(); } finally { pinging = false; }
}

// "wake" and "none" as described above; "look" and "lookNone" the same
// with the ping.
const ways = {
  wake: withFifo,
  none: failures,
  look: () => whileSwitching(withFifo),
  lookNone: () => whileSwitching(failures),
};

// stdio must not be non-blocking, or both ways would restore it and wake.
for (const fd of [0, 1, 2]) {
  const flags = parseInt(fs.readFileSync(`/proc/self/fdinfo/${fd}`, 'utf8').match(/flags:\s*(\d+)/)[1], 8);
  if ((flags & fs.constants.O_NONBLOCK) !== 0) throw new Error(`descriptor ${fd} is non-blocking: give the bench files or /dev/null`);
}

const workers = [];
const results = {};
for (const count of countTexts.map(Number)) {
  while (workers.length < count) workers.push(new Worker('for (;;) {}', { eval: true }));
  // Until they spin: each has started its loop.
  const until = Date.now() + 200;
  while (Date.now() < until);
  const samples = Object.fromEntries(Object.keys(ways).flatMap((way) => [[way, []], [`${way}Cpu`, []]]));
  for (let r = 0; r < rounds; r++) {
    const order = r % 2 ? ['wake', 'none', 'look', 'lookNone'] : ['lookNone', 'look', 'none', 'wake'];
    for (const way of order) {
      const [wall, processor] = ways[way]();
      samples[way].push(wall);
      samples[`${way}Cpu`].push(processor);
    }
  }
  results[count] = samples;
}
fs.writeSync(1, JSON.stringify(results));
process.exit(0);
