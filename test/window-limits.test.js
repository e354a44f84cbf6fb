// The prepared window at its limits: failures that the kernel finds late,
// callers other than readers, a full descriptor table, a kept listening
// socket. In each, a worker fails through the module in a loop while the
// main thread goes on (test/fixtures/window-limits.js), 200 rounds, each
// from setImmediate.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { modulePath, tempDir, runtimeCommand, emulated, stateLeftBehind } = require('./helpers');
const { fiftyEntries } = require('./window-cases');

const fixture = path.join(__dirname, 'fixtures/window-limits.js');
const rounds = 200;
// Under qemu-user no thread is woken (the module checks), and the emulator's
// own threads hold descriptors and start threads of their own.
const underEmulator = emulated && 'under qemu-user nothing is woken from the window, and the emulator has threads and descriptors of its own';

// Runs the fixture with the case, under `prefix` (a command that then runs
// the runtime); gives { status, signal, stdout, stderr }, killed after
// `stallMs` with no end, which counts as a stall.
function runCase(limits, { prefix = [], input, stallMs = 120_000, onStdout, stdout: out = 'pipe' } = {}) {
  const [command, args] = runtimeCommand([fixture]);
  const child = spawn(...(prefix.length ? [prefix[0], [...prefix.slice(1), command, ...args]] : [command, args]), {
    env: { ...process.env, HANDOVER_UNDER_TEST: modulePath, HANDOVER_LIMITS: JSON.stringify({ rounds, ...limits }) },
    stdio: ['pipe', out, 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
  if (child.stdout) child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; onStdout?.(d, child); });
  child.stdin.on('error', () => {}); // a child that ended early
  if (input !== undefined) child.stdin.end(input);
  return new Promise((resolve) => {
    let stalled = false;
    const timer = setTimeout(() => { stalled = true; child.kill('SIGKILL'); }, stallMs);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stalled, stdout, stderr, child });
    });
  });
}
const lastLine = (text) => JSON.parse(text.trim().split('\n').pop());

// The largest last argument with which `file` (the path of an ELF), after
// the given arguments and environment, still starts: the kernel's own
// answer, by bisection with spawnSync.
function largestFitting(file, argv0, fillers, env) {
  const runs = (size) => {
    const r = spawnSync(file, [...fillers.map((n) => 'x'.repeat(n)), 'x'.repeat(size)], { argv0, env });
    if (r.error && r.error.code !== 'E2BIG') throw r.error;
    return !r.error;
  };
  let [low, high] = [0, 131071];
  assert.ok(runs(low) && !runs(high), 'the bisection has its bounds');
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (runs(mid)) low = mid; else high = mid - 1;
  }
  return low;
}

// Whether an unprivileged user and mount namespace can be had, in which
// /bin/sh can be made unusable.
const namespaces = spawnSync('unshare', ['-rm', 'true']).status === 0;

test('failures that the kernel finds late are foreseen: no thread start fails and nothing aborts', { skip: underEmulator }, async (t) => {
  // A directory of a long name makes the strings that a #! line adds many.
  const dir = path.join(tempDir('late', t), 'd'.repeat(100));
  fs.mkdirSync(dir);
  const script = path.join(dir, 'script');
  fs.writeFileSync(script, '#!/bin/sh\nexit 97\n', { mode: 0o755 });
  const text = path.join(dir, 'text-a');
  fs.writeFileSync(text, 'exit 97\n', { mode: 0o755 });
  // /bin/true under a name as long as the script's, so that the kernel
  // counts the same file name.
  const elf = path.join(dir, 'elf-aa');
  fs.symlinkSync(fs.realpathSync('/bin/true'), elf);
  const env = ['A=x'];
  const fillers = Array(15).fill(131071);
  const fits = largestFitting(elf, 'a', fillers, { A: 'x' });
  const shell = '/bin/sh';
  // What each way adds to the strings of a plain exec of the file.
  const scriptAdds = (script.length + 1) - 2 + (shell.length + 1);
  const textAdds = (shell.length + 1) - 2 + (text.length + 1) + (shell.length + 1) - (text.length + 1) + 8;
  const args = (adds) => ['a', ...fillers, fits - (adds >> 1)];
  const spawnOf = (file, size) => spawnSync(file, [...fillers.map((n) => 'x'.repeat(n)), 'x'.repeat(size)], { argv0: 'a', env: { A: 'x' } });
  // The kernel's own answer for the script: too big with its #! strings.
  assert.equal(spawnOf(script, fits - (scriptAdds >> 1)).error?.code, 'E2BIG');

  const cases = [
    ['E2BIG through a #! script near the limit', { file: script, args: args(scriptAdds), env }, 'E2BIG'],
    ['E2BIG through /bin/sh for a file that no format takes', { file: text, args: args(textAdds), env }, 'E2BIG'],
    ['ENOEXEC with no usable /bin/sh', { file: text, args: ['a'], env },
      'EACCES', namespaces ? ['unshare', '-rm', 'sh', '-c', 'mount --bind /dev/null "$(readlink -f /bin/sh)" && exec "$@"', 'sh'] : null],
  ];
  for (const [what, limits, code, prefix = []] of cases) {
    if (prefix === null) {
      t.diagnostic(`${what}: skipped, as no user and mount namespace can be made here`);
      continue;
    }
    const r = await runCase({ mode: 'threads', ...limits }, { prefix });
    assert.equal(r.signal, null, `${what}: ${r.stderr}`);
    assert.equal(r.status, 0, `${what}: ${r.stderr}`);
    const found = lastLine(r.stdout);
    assert.match(found.error, new RegExp(`^execvp failed with code ${code}: `), what);
    assert.ok(found.failures >= rounds / 16, `${what}: the worker failed ${found.failures} times`);
    assert.deepEqual({ failedStarts: found.failedStarts, errors: found.errors }, { failedStarts: 0, errors: [] }, what);
  }
});

test('a writer to a full stdout pipe is woken when a worker fails ETXTBSY from the 50th PATH entry', { skip: underEmulator }, async (t) => {
  const dir = tempDir('writer', t);
  const { busy, env } = fiftyEntries(dir);
  // stdout is a FIFO that nobody reads: once full it stays full, and a write
  // that blocks blocks for good.
  const fifo = path.join(dir, 'stdout');
  assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
  const out = fs.openSync(fifo, 'r+');
  t.after(() => fs.closeSync(out));
  const r = await runCase({ mode: 'writer', file: 'busy', args: ['busy'], env, busy }, { stdout: out, stallMs: 60_000 });
  assert.equal(r.stalled, false, 'a write blocked for good');
  assert.equal(r.status, 0, r.stderr);
  const found = lastLine(r.stderr);
  if (found.skip) return t.skip(found.skip);
  assert.match(found.error, /^execvp failed with code ETXTBSY: /);
  // 100 ms, or more where the machine is so busy that a write that never
  // blocked took a tenth of that.
  const bound = Math.max(100, 10 * found.baseline);
  assert.ok(found.slowest < bound, `a write took ${found.slowest} ms (bound ${bound} ms)`);
});

// The runtime under a hard and soft limit of `n` descriptors.
const limitedTo = (n) => ['sh', '-c', `ulimit -Sn ${n} && ulimit -Hn ${n} && exec "$@"`, 'sh'];

test('at the descriptor limit: a call with too few free descriptors fails with EMFILE; with 2 free, no reader stalls', { skip: underEmulator }, async (t) => {
  const { busy, env } = fiftyEntries(tempDir('limit', t));
  const input = Buffer.alloc(rounds * 65536);
  // [free descriptors, the error of each call]
  for (const [free, code] of [[0, 'EMFILE'], [1, 'EMFILE'], [2, 'ETXTBSY']]) {
    let sent = false;
    const r = await runCase({ mode: 'descriptors', file: 'busy', args: ['busy'], env, busy, free }, {
      prefix: limitedTo(256), stallMs: 60_000,
      onStdout: (d, child) => { if (!sent && d.includes('ready')) { sent = true; child.stdin.end(input); } },
    });
    assert.equal(r.stalled, false, `${free} free: the reader stalled`);
    assert.equal(r.status, 0, r.stderr);
    const found = lastLine(r.stdout);
    assert.match(found.error, new RegExp(`^execvp failed with code ${code}: `), `${free} free`);
    assert.equal(found.answered, rounds, `${free} free`);
  }
});

test('at the descriptor limit, two copies of the module stay apart: each hand-over starts with stdio as it was', { skip: underEmulator }, async (t) => {
  const dir = tempDir('limit-copies', t);
  const { busy } = fiftyEntries(dir);
  const copy = path.join(dir, 'copy.node');
  fs.copyFileSync(modulePath, copy);
  const program = ['/bin/sh', '-c', 'cat /proc/self/fdinfo/0 /proc/self/fdinfo/1 /proc/self/status'];
  const handOvers = rounds;
  const results = [];
  for (let i = 0; i < handOvers; i += 8) {
    results.push(...await Promise.all(Array.from({ length: Math.min(8, handOvers - i) }, () =>
      runCase({ mode: 'descriptors', file: busy, args: ['busy'], busy, free: 2, copy, handOver: program },
        { prefix: limitedTo(256), stallMs: 60_000 }))));
  }
  for (const r of results) {
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /^flags:/m, 'the new program had no stdout');
    assert.equal(stateLeftBehind(r.stdout), '');
  }
});

test('a kept listening socket serves 5,000 connections while a worker fails', { skip: underEmulator }, async (t) => {
  const { busy, env } = fiftyEntries(tempDir('listener', t));
  let started;
  const ready = new Promise((r) => { started = r; });
  const running = runCase({ mode: 'listener', file: 'busy', args: ['busy'], env, busy }, {
    onStdout: (d, child) => { if (d.includes('port')) started([JSON.parse(d.split('\n')[0]), child]); },
  });
  const [{ port, error }, child] = await Promise.race([ready, running.then((r) => [{ error: `ended first: ${r.stderr}` }])]);
  assert.match(error, /^execvp failed with code ETXTBSY: /);
  const connect = () => new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let got = '';
    socket.setEncoding('utf8').on('data', (d) => { got += d; }).on('error', reject)
      .on('end', () => (got === 'ok\n' ? resolve() : reject(new Error(`answered ${JSON.stringify(got)}`))));
  });
  // One at a time: a server asleep in accept(2) with its one client waiting
  // for an answer has nothing to wake it.
  const clients = 1;
  let served = 0;
  let lastServed = Date.now();
  const watch = setInterval(() => { if (Date.now() - lastServed > 30_000) child.kill('SIGKILL'); }, 1000);
  try {
    await Promise.all(Array.from({ length: clients }, async () => {
      while (served < 5000) {
        await connect();
        served++;
        lastServed = Date.now();
      }
    }));
  } finally {
    clearInterval(watch);
  }
  child.stdin.end();
  const r = await running;
  assert.equal(r.status, 0, r.stderr);
  assert.ok(served >= 5000);
});
