#!/usr/bin/env node
// The stall loops of test/workers.test.js, longer and many at once: each run
// is a program whose worker fails through the prepared window in a loop
// while its main thread answers each 64 KiB of stdin, from setImmediate; a
// run that gives no answer for 10 s has stalled. Outside the suite, as it
// takes minutes.
//
//   node scripts/window-stress.js [--rounds N] [--runs N] [--parallel N]
//                                 [--case NAME] [--runtime PATH] [--module PATH]
//
// Defaults: 20000 rounds, 9 runs, all 9 at once, every case (--case takes a
// part of a case's name, such as ETXTBSY), the node running this and
// build/Release/handover.node. Prints one line per case: runs stalled,
// rounds answered, calls failed through the window (about), time.
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createInterface } = require('node:readline');
const { windowCases, underPrefix, answeringProgram } = require('../test/window-cases');

const options = { rounds: 20000, runs: 9, parallel: 9, case: '', runtime: process.execPath,
  module: path.resolve(__dirname, '../build/Release/handover.node') };
for (let i = 2; i < process.argv.length; i += 2) {
  const name = process.argv[i].replace(/^--/, '');
  if (!(name in options)) throw new Error(`unknown option ${process.argv[i]}`);
  options[name] = typeof options[name] === 'number' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}
const stallMs = 10_000;

// One run: the number of rounds answered, and whether it stalled.
async function run(setUp) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-stress-'));
  try {
    const busy = path.join(dir, 'busy');
    fs.writeFileSync(busy, '#!/bin/sh\n', { mode: 0o755 });
    const { file, args, prefix = [] } = setUp(dir);
    const child = spawn(...underPrefix(prefix, [options.runtime, [answeringProgram]]), {
      env: { ...process.env, HANDOVER_UNDER_TEST: options.module, HANDOVER_CASE: JSON.stringify({ file, args, busy }) },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const exited = new Promise((resolve) => child.on('close', resolve));
    const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    const chunk = Buffer.alloc(65536, 'x');
    let round = 0;
    let stalled = false;
    await lines.next(); // the worker is failing
    for (; round < options.rounds; round++) {
      child.stdin.write(chunk);
      let timer;
      const line = await Promise.race([
        lines.next().then((r) => r.value),
        new Promise((resolve) => { timer = setTimeout(resolve, stallMs, 'stalled'); }),
      ]);
      clearTimeout(timer);
      if (line !== 'answer') { stalled = line === 'stalled'; break; }
    }
    let failures = 0;
    if (stalled) {
      child.kill('SIGKILL');
    } else {
      child.stdin.end();
      failures = Number(/^failures: (\d+)$/.exec((await lines.next()).value)?.[1] ?? 0);
    }
    await exited;
    return { round, stalled, failures };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

(async () => {
  const version = spawnSync(options.runtime, ['--version'], { encoding: 'utf8' }).stdout.trim();
  console.log(`runtime ${options.runtime} (${version}), ` +
    `module ${options.module}, ${options.runs} runs of ${options.rounds} rounds, ${options.parallel} at once, ` +
    `${os.cpus().length} CPUs, load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  let anyStalled = false;
  for (const [what, setUp] of windowCases.filter(([what]) => what.includes(options.case))) {
    const started = process.hrtime.bigint();
    const results = [];
    const queue = Array.from({ length: options.runs }, (_, i) => i);
    await Promise.all(Array.from({ length: options.parallel }, async () => {
      while (queue.shift() !== undefined) results.push(await run(setUp));
    }));
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const stalled = results.filter((r) => r.stalled);
    anyStalled ||= stalled.length > 0;
    const rounds = results.reduce((n, r) => n + r.round, 0);
    const failures = results.reduce((n, r) => n + r.failures, 0);
    console.log(`${what}: ${stalled.length} of ${results.length} runs stalled` +
      (stalled.length ? ` (at rounds ${stalled.map((r) => r.round).join(', ')})` : '') +
      `; ${rounds} rounds answered, ${failures} failed calls, in ${seconds.toFixed(1)} s`);
  }
  process.exitCode = anyStalled ? 1 : 0;
})();
