#!/usr/bin/env node
// The stall loops of test/workers.test.js, longer and many at once: each run
// is a program whose worker fails through the prepared window in a loop
// while its main thread answers each 64 KiB of stdin, from setImmediate; a
// run that gives no answer for 10 s has stalled. Outside the suite, as it
// takes minutes.
//
//   node scripts/checks/window-stress.js [--rounds N] [--runs N] [--parallel N]
//                                        [--case NAME] [--runtime PATH] [--module PATH]
//
// Defaults: 20000 rounds, 9 runs, all 9 at once, every case (--case takes a
// part of a case's name, such as ETXTBSY), the node running this and
// build/Release/handover.node. Prints one line per case: runs stalled,
// rounds answered, calls failed through the window (about), time. Then the
// cases of test/window-limits.test.js (--limits 0 leaves them out), each
// run as many times with as many rounds: late failures while workers start
// (failed starts), a writer to a full FIFO (its slowest write), a full
// descriptor table (runs stalled).
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createInterface } = require('node:readline');
const { windowCases, underPrefix, answeringProgram, fiftyEntries } = require('../../test/window-cases');

const options = { rounds: 20000, runs: 9, parallel: 9, case: '', limits: 1, runtime: process.execPath,
  module: path.resolve(__dirname, '../../build/Release/handover.node') };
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
  if (options.limits) anyStalled = (await limits()) || anyStalled;
  process.exitCode = anyStalled ? 1 : 0;
})();

// One run of test/fixtures/window-limits.js: its findings, or { stalled }.
function limitsRun(limits, { prefix = [], stdout = 'pipe', input } = {}) {
  const fixture = path.join(__dirname, '../../test/fixtures/window-limits.js');
  const args = [...prefix, options.runtime, fixture];
  return new Promise((resolve) => {
    const child = spawn(args[0], args.slice(1), {
      env: { ...process.env, HANDOVER_UNDER_TEST: options.module, HANDOVER_LIMITS: JSON.stringify({ rounds: options.rounds, ...limits }) },
      stdio: ['pipe', stdout, 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdin.on('error', () => {});
    child.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
    child.stdout?.setEncoding('utf8').on('data', (d) => {
      out += d;
      if (input && d.includes('ready')) child.stdin.end(input);
    });
    // Generous: a round of the threads case starts a worker, which takes tens of ms on a busy machine.
    const timer = setTimeout(() => child.kill('SIGKILL'), 120_000 + options.rounds * 250);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      const text = (limits.mode === 'writer' ? err : out).trim().split('\n').pop();
      try { resolve(status === 0 ? JSON.parse(text) : { stalled: signal === 'SIGKILL', status, signal, err }); } catch {
        resolve({ status, signal, err });
      }
    });
  });
}

async function limits() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-stress-limits-'));
  try {
    const { busy, env } = fiftyEntries(dir);
    const text = path.join(dir, 'text');
    fs.writeFileSync(text, 'exit 97\n', { mode: 0o755 });
    const many = async (make) => {
      const results = [];
      const queue = Array.from({ length: options.runs }, (_, i) => i);
      await Promise.all(Array.from({ length: options.parallel }, async () => {
        while (queue.shift() !== undefined) results.push(await make());
      }));
      return results;
    };
    let bad = false;
    const noSh = ['unshare', '-rm', 'sh', '-c', 'mount --bind /dev/null "$(readlink -f /bin/sh)" && exec "$@"', 'sh'];
    if (spawnSync('unshare', ['-rm', 'true']).status === 0) {
      const r = await many(() => limitsRun({ mode: 'threads', file: text, args: ['a'], env: ['A=x'] }, { prefix: noSh }));
      const failed = r.reduce((n, x) => n + (x.failedStarts ?? 0), 0);
      const broken = r.filter((x) => x.failedStarts === undefined).length;
      bad ||= failed > 0 || broken > 0;
      console.log(`ENOEXEC with no usable /bin/sh, while workers start: ${failed} failed starts in ${r.length} runs of ` +
        `${options.rounds} rounds, ${broken} runs ended otherwise` +
        (broken ? ` (${[...new Set(r.filter((x) => x.failedStarts === undefined)
          .map((x) => `status ${x.status}, signal ${x.signal}: ${(x.err || '').split('\n')[0]}`))].join('; ')})` : ''));
    }
    {
      const r = await many(() => {
        const fifo = path.join(dir, `fifo-${Math.random().toString(36).slice(2)}`);
        spawnSync('mkfifo', [fifo]);
        const out = fs.openSync(fifo, 'r+');
        return limitsRun({ mode: 'writer', file: 'busy', args: ['busy'], env, busy }, { stdout: out })
          .finally(() => { fs.closeSync(out); fs.rmSync(fifo); });
      });
      const slowest = Math.max(...r.map((x) => x.slowest ?? Infinity));
      const stalled = r.filter((x) => x.slowest === undefined).length;
      bad ||= stalled > 0;
      console.log(`a writer to a full FIFO, ETXTBSY from the 50th PATH entry: ${stalled} of ${r.length} runs stalled; ` +
        `slowest write ${slowest.toFixed(2)} ms; ${r.reduce((n, x) => n + (x.failures ?? 0), 0)} failed calls`);
    }
    {
      const input = Buffer.alloc(options.rounds * 65536);
      const limited = ['sh', '-c', 'ulimit -Sn 256 && ulimit -Hn 256 && exec "$@"', 'sh'];
      const r = await many(() => limitsRun({ mode: 'descriptors', file: 'busy', args: ['busy'], env, busy, free: 2 },
        { prefix: limited, input }));
      const stalled = r.filter((x) => x.answered !== options.rounds).length;
      bad ||= stalled > 0;
      console.log(`two free descriptors, a reader answering: ${stalled} of ${r.length} runs stalled; ` +
        `${r.reduce((n, x) => n + (x.failures ?? 0), 0)} failed calls`);
    }
    return bad;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
