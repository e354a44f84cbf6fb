// Concurrency: many worker threads load the module and call both functions
// at once, while the main thread does the same, and workers start, finish and
// are terminated during the run. Every call must give its usual outcome, and
// afterwards the process must be as before: a failed execvp changes the flags
// of descriptors 0-2 and the SIGPIPE/SIGXFSZ dispositions for a moment, and
// two calls that interleave there without the lock would leave the changed
// state behind.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { createInterface } = require('node:readline');
const { modulePath, faultsModulePath, runNode, tempDir, runtimeCommand, handOverAmidFailures, stateLeftBehind, emulated } = require('./helpers');

// Under qemu-user, /proc shows the emulator's threads and the host's system
// calls, so nothing is woken there (the module checks), and the seccomp
// fixture filters the emulator's own calls.
const underEmulator = emulated && 'under qemu-user no thread is woken from the window, and seccomp filters the emulator';
const { windowCases, underPrefix, answeringProgram } = require('./window-cases');

const script = `
  const { Worker } = require('node:worker_threads');
  const fs = require('node:fs');
  const path = process.env.HANDOVER_UNDER_TEST;

  // The calls and the outcome that each must give, every time.
  const calls = String.raw\`
    const missing = process.execPath + '/handover-no-such-program';
    const keep = fs.openSync(process.execPath, 'r');
    const flags = (fd) => fs.readFileSync('/proc/self/fdinfo/' + fd, 'utf8').match(/flags:\\s*(\\d+)/)[1];
    const cases = [
      [() => m.execvp(missing, ['a', 'b']), /^execvp failed with code ENOTDIR: /, 'GenericFailure'],
      [() => m.execvp('handover-no-such-program', []), /^execvp failed with code ENOENT: /, 'GenericFailure'],
      [() => m.execvp(1, []), /^Failed to convert JavaScript value \\\`Number 1 \\\` to a UTF-8 string$/, 'StringExpected'],
      [() => m.execvp(missing, [{ a: [1] }]), /^Failed to convert JavaScript value \\\`Object {"a":\\[1\\]}\\\` to a UTF-8 string$/, 'StringExpected'],
      [() => m.execvp(missing, 'x'), /^Given napi value is not an array$/, 'InvalidArg'],
      [() => m.doNotCloseOnExit(1 << 20), /^fcntl failed with code EBADF: /, 'GenericFailure'],
      [() => m.doNotCloseOnExit('1'), /^Failed to convert napi value String to a signed 32-bit integer$/, 'NumberExpected'],
    ];
    function round() {
      for (const [call, message, code] of cases) {
        try { call(); throw new Error('no failure'); }
        catch (e) {
          if (!message.test(e.message) || e.code !== code) throw new Error('unexpected: ' + e.message + ' ' + e.code);
        }
      }
      // And one that succeeds: the descriptor loses FD_CLOEXEC.
      if (m.doNotCloseOnExit(keep) !== undefined) throw new Error('doNotCloseOnExit returned a value');
      if ((parseInt(flags(keep), 8) & 0o2000000) !== 0) throw new Error('FD_CLOEXEC still set');
    }\`;

  const workerBody = \`
    const { parentPort, workerData } = require('node:worker_threads');
    const fs = require('node:fs');
    const m = require(workerData.path);
    \${calls}
    for (let i = 0; i < workerData.rounds; i++) round();
    parentPort.postMessage('done');\`;

  const state = () => ({
    fds: [0, 1, 2].map((fd) => fs.readFileSync('/proc/self/fdinfo/' + fd, 'utf8').match(/flags:\\s*(\\d+)/)[1]),
    signals: fs.readFileSync('/proc/self/status', 'utf8').match(/^Sig(Ign|Cgt):.*$/gm),
  });

  // Node makes its stdio pipes non-blocking when they are first used (and the
  // workers' output goes through them): use them all before the first look.
  // Descriptor 0 then has a flag for a lost restore to drop.
  process.stdin, process.stdout, process.stderr;
  const before = state();
  const m = require(path);
  eval(calls);

  function startWorker(rounds) {
    return new Promise((resolve, reject) => {
      const w = new Worker(workerBody, { eval: true, workerData: { path, rounds } });
      let done = false;
      w.on('message', (x) => { done = x === 'done'; });
      w.on('error', reject);
      w.on('exit', (code) => (done && code === 0 ? resolve('finished') : reject(new Error('worker exit ' + code))));
    });
  }
  function terminatedWorker() {
    // Stopped while it is calling in a loop.
    return new Promise((resolve, reject) => {
      const w = new Worker(workerBody, { eval: true, workerData: { path, rounds: 1e9 } });
      w.on('error', reject);
      w.on('online', () => setTimeout(() => w.terminate(), 20 + Math.random() * 30));
      w.on('exit', () => resolve('terminated'));
    });
  }

  (async () => {
    let mainRounds = 0;
    let running = true;
    const mainLoop = (async () => {
      while (running) {
        for (let i = 0; i < 20; i++) round();
        mainRounds += 20;
        await new Promise((r) => setImmediate(r));
      }
    })();
    // Waves of workers: each wave overlaps the next, with some stopped early.
    const outcomes = [];
    let pending = [];
    for (let wave = 0; wave < 6; wave++) {
      pending.push(...Array.from({ length: 6 }, (_, i) => (i % 3 === 2 ? terminatedWorker() : startWorker(150))));
      await new Promise((r) => setTimeout(r, 30));
      if (pending.length > 12) outcomes.push(...(await Promise.all(pending.splice(0, 6))));
    }
    outcomes.push(...(await Promise.all(pending)));
    running = false;
    await mainLoop;
    const after = state();
    process.stdout.write(JSON.stringify({ outcomes, mainRounds, before, after }));
  })().catch((e) => { console.error(e); process.exit(1); });`;

test('workers and the main thread calling at once, with workers coming and going', () => {
  const r = runNode(script, { input: '' });
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.status, 0, r.stderr);
  const { outcomes, mainRounds, before, after } = JSON.parse(r.stdout);
  assert.equal(outcomes.filter((o) => o === 'finished').length, 24);
  assert.equal(outcomes.filter((o) => o === 'terminated').length, 12);
  assert.ok(mainRounds > 0);
  // A descriptor made non-blocking above (Bun leaves stdin blocking, but not
  // stdout): a lost restore would show here.
  const nonBlocking = process.versions.bun ? 1 : 0;
  assert.notEqual(parseInt(before.fds[nonBlocking], 8) & 0o4000, 0, `descriptor ${nonBlocking} should start non-blocking`);
  assert.deepEqual(after, before);
});

// A hand-over while other threads' calls fail all around it: each failed call
// that gets as far as execvp(3) (here ETXTBSY: the program is open for
// writing) clears the stdio flags and swaps the ignored signals, then puts
// them back. Without the lock, a thread can read the state while another has
// it cleared, decide there is nothing to clear, and exec just after the other
// has put it back: the new program then gets a non-blocking stdin and an
// ignored SIGPIPE. Here the new program is cat, showing its own state.
//
// The lock must hold across copies of the module too, as when two installed
// versions of the package are loaded: the workers fail through one copy and
// the main thread hands over through another.
test('a hand-over while workers fail their calls gives the new program a clean state', (t) => {
  const dir = tempDir('copies', t);
  const busy = path.join(dir, 'busy');
  fs.writeFileSync(busy, '#!/bin/sh\n', { mode: 0o755 });
  const copies = ['a', 'b'].map((name) => path.join(dir, `${name}.node`));
  for (const copy of copies) fs.copyFileSync(modulePath, copy);

  const script = (failing, handing) =>
    handOverAmidFailures(busy, failing, handing, ['cat', '/proc/self/fdinfo/0', '/proc/self/fdinfo/1', '/proc/self/status']);
  const cases = [
    ['one copy', script(modulePath, modulePath), 8],
    ['two copies', script(copies[0], copies[1]), 30],
  ];
  for (const [what, body, runs] of cases) {
    for (let run = 0; run < runs; run++) {
      const r = runNode(body, { input: '' });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(stateLeftBehind(r.stdout), '', `${what}, run ${run}`);
    }
  }
});

// When only workers load the module, the last one to end unloads it, and the
// next worker loads it afresh: its static state is built again, and what the
// previous load built must not be left behind (a sanitizer run reports it).
test('the module works again after the last worker that loaded it ends', () => {
  const script = `
    const { Worker } = require('node:worker_threads');
    const body = \`
      const { parentPort, workerData } = require('node:worker_threads');
      const m = require(workerData);
      let message;
      try { m.execvp(1, []); } catch (e) { message = e.message; }
      parentPort.postMessage([Object.keys(m).join(), message, m.doNotCloseOnExit(2)]);\`;
    (async () => {
      const waves = [];
      for (let wave = 0; wave < 3; wave++) {
        waves.push(await Promise.all(Array.from({ length: 3 }, () => new Promise((resolve, reject) => {
          const w = new Worker(body, { eval: true, workerData: process.env.HANDOVER_UNDER_TEST });
          w.on('message', resolve);
          w.on('error', reject);
        }))));
        await new Promise((r) => setTimeout(r, 50));
      }
      process.stdout.write(JSON.stringify(waves));
    })().catch((e) => { console.error(e); process.exit(1); });`;
  const r = runNode(script);
  assert.equal(r.status, 0, r.stderr);
  const expected = ['execvp,doNotCloseOnExit', 'Failed to convert JavaScript value `Number 1 ` to a UTF-8 string', null];
  // undefined is not JSON: it shows as null.
  assert.deepEqual(JSON.parse(r.stdout), Array.from({ length: 3 }, () => Array.from({ length: 3 }, () => expected)));
});

// How long a bare runtime takes to start and end here, now: the measure of
// how busy the machine is that the stall bounds scale with, taken once.
let bareRunMs;
function bareRun() {
  if (bareRunMs === undefined) {
    const began = process.hrtime.bigint();
    spawnSync(...runtimeCommand(['-e', '']));
    bareRunMs = Number(process.hrtime.bigint() - began) / 1e6;
  }
  return bareRunMs;
}
// Far more than a round takes: 50 times the slowest seen, at least 30 s.
const stallBound = (slowestMs) => Math.max(30_000, 50 * slowestMs);

// The next line that child writes, for round `round`; a rejection if none
// comes in far more time than a round takes, which only a process that has
// stopped answering takes. The first line comes after the child's start.
function answers(child, what) {
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  let slowest = bareRun();
  return async (round) => {
    const bound = stallBound(slowest);
    const began = Date.now();
    let timer;
    const stalled = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}no answer in round ${round} in ${bound} ms`)), bound);
    });
    try { return (await Promise.race([lines.next(), stalled])).value; } finally {
      clearTimeout(timer);
      slowest = Math.max(slowest, Date.now() - began);
    }
  };
}

// 200 rounds of 64 KiB to child's stdin, each answered with a line.
async function answer200Rounds(child, next, what) {
  const chunk = Buffer.alloc(65536, 'x');
  for (let round = 0; round < 200; round++) {
    child.stdin.write(chunk);
    assert.equal(await next(round), 'answer', `${what}round ${round}`);
  }
}

// A failed call from a worker must not stall the main thread. O_NONBLOCK is a
// flag of the open file description, shared by every thread: were a failed
// call to clear it for a moment, node's own reader on the main thread could
// meet an empty pipe in that moment and sleep in read(2) for good. The
// program here answers each 64 KiB it reads with a line, and looks at its
// stdin's flags on every read, while a worker fails in a loop both ways that
// a search foresees (no such program; a file that may not be executed).
test('a worker failing in a loop never stalls the main thread reading stdin', async (t) => {
  const dir = tempDir('stall', t);
  const noExec = path.join(dir, 'not-executable');
  fs.writeFileSync(noExec, '#!/bin/sh\n', { mode: 0o644 });
  const program = `
    const fs = require('node:fs');
    const { Worker } = require('node:worker_threads');
    new Worker(\`
      const { workerData: d } = require('node:worker_threads');
      const m = require(d.module);
      for (;;) for (const file of ['handover-no-such-program', d.noExec]) { try { m.execvp(file, ['x']); } catch {} }\`,
      { eval: true, workerData: { module: process.env.HANDOVER_UNDER_TEST, noExec: ${JSON.stringify(noExec)} } });
    let pending = 0, blocking = 0, reads = 0;
    process.stdin.on('data', (chunk) => {
      reads++;
      if ((parseInt(/flags:\\s+(\\d+)/.exec(fs.readFileSync('/proc/self/fdinfo/0', 'utf8'))[1], 8) & 0o4000) === 0) blocking++;
      for (pending += chunk.length; pending >= 65536; pending -= 65536) process.stdout.write('answer\\n');
    });
    process.stdin.on('end', () => { process.stdout.write('blocking reads: ' + blocking + ' of ' + reads + '\\n'); process.exit(0); });`;
  const child = spawn(...runtimeCommand(['-e', program]), {
    env: { ...process.env, HANDOVER_UNDER_TEST: modulePath },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  t.after(() => child.kill('SIGKILL'));
  const next = answers(child, '');
  await answer200Rounds(child, next, '');
  child.stdin.end();
  // Bun reads its stdin blocking from the start: there, the flag must stay so.
  const [, blocking, reads] = /^blocking reads: (\d+) of (\d+)$/.exec(await next('end'));
  assert.equal(Number(blocking), process.versions.bun ? Number(reads) : 0, `${blocking} of ${reads} reads`);
});

// The failures that only trying shows go through the prepared window, in
// which stdin is blocking for every thread. A reader that went to sleep in
// read(2) just then must be woken when the window closes, however the
// failure came about. Each case is a worker failing in a loop while the
// main thread answers each 64 KiB of stdin with a line, sent from
// setImmediate (so node's reader goes back to read(2) before the answer
// leaves): ETXTBSY (the program is open for writing); E2BIG (one argument of
// 128 KiB); ENOENT from a #! line naming a missing interpreter; and a
// missing program under a seccomp filter that refuses faccessat2, as older
// container profiles do, so that the search cannot tell and execvp(3) is
// tried. A search that foresees a case keeps the window shut, and the loop
// then shows that nothing stalls either.

for (const [what, setUp, expected] of windowCases) {
  test(`a worker failing in a loop never stalls the main thread answering from setImmediate: ${what}`, { skip: underEmulator }, async (t) => {
    const dir = tempDir('window', t);
    const busy = path.join(dir, 'busy');
    fs.writeFileSync(busy, '#!/bin/sh\n', { mode: 0o755 });
    const { file, args, prefix = [] } = setUp(dir);
    const child = spawn(...underPrefix(prefix, runtimeCommand([answeringProgram])), {
      env: { ...process.env, HANDOVER_UNDER_TEST: modulePath, HANDOVER_CASE: JSON.stringify({ file, args, busy }) },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    t.after(() => child.kill('SIGKILL'));
    const next = answers(child, `${what}: `);
    assert.match(await next('start'), new RegExp(`^failing: execvp failed with code ${expected}: `), what);
    await answer200Rounds(child, next, `${what}: `);
    child.stdin.end();
    t.diagnostic(`${what}: ${await next('end')}`);
  });
}

// The loops above test the wake only where the failure goes through the
// window. The fault build traces every fcntl(2) and sigaction(2) that the
// module makes: one call of each case that no search can foresee must make
// both, and leave stdin's flags as they were.
test('ETXTBSY and a missing program under the seccomp filter go through the window', { skip: underEmulator }, (t) => {
  const dir = tempDir('through', t);
  const busy = path.join(dir, 'busy');
  fs.writeFileSync(busy, '#!/bin/sh\n', { mode: 0o755 });
  const program = `
    const fs = require('node:fs');
    const { file, args, busy } = JSON.parse(process.env.HANDOVER_CASE);
    fs.openSync(busy, 'r+');
    const flags = () => /flags:\\s+(\\d+)/.exec(fs.readFileSync('/proc/self/fdinfo/0', 'utf8'))[1];
    process.stdin;
    const m = require(process.env.HANDOVER_UNDER_TEST);
    const before = flags();
    fs.appendFileSync(process.env.HANDOVER_TRACE, 'call\\n');
    try { m.execvp(file, args); } catch (e) { process.stdout.write(JSON.stringify({ message: e.message, before, after: flags() })); }`;
  for (const [what, setUp, expected, throughWindow] of windowCases) {
    if (!throughWindow) continue;
    const { file, args, prefix = [] } = setUp(dir);
    const trace = path.join(dir, 'trace');
    fs.rmSync(trace, { force: true });
    const r = spawnSync(...underPrefix(prefix, runtimeCommand(['-e', program])), {
      encoding: 'utf8',
      input: '',
      env: {
        ...process.env, HANDOVER_UNDER_TEST: faultsModulePath, HANDOVER_TRACE: trace, HANDOVER_FAULTS: '',
        HANDOVER_CASE: JSON.stringify({ file, args, busy }),
      },
    });
    assert.equal(r.status, 0, `${what}: ${r.stderr}`);
    const { message, before, after } = JSON.parse(r.stdout);
    assert.match(message, new RegExp(`^execvp failed with code ${expected}: `), what);
    assert.equal(after, before, `${what}: stdin's flags`);
    const calls = fs.readFileSync(trace, 'utf8').split('call\n')[1].split('\n');
    assert.ok(calls.some((l) => l.startsWith('fcntl ')) && calls.some((l) => l.startsWith('sigaction ')),
      `${what}: prepared and undone (${calls.filter((l) => /^(fcntl|sigaction) /.test(l)).length} calls)`);
  }
});

// The wake from the reader's side. A worker reads a descriptor itself with
// fs.readSync, which gives EAGAIN while it is non-blocking and empty, while
// another worker fails with ETXTBSY in a loop: stdin, a pipe that node made
// non-blocking, or a FIFO opened non-blocking and kept for the new program.
// Each time the reader goes to sleep in the window, the wake must end that
// sleep with the EAGAIN it expects (never EINTR: the handler restarts the
// read), and a SIGURG handler of the program's own must see none of the
// wake's signals, and still work afterwards.
const readers = [
  ['stdin', process.versions.bun && 'Bun leaves a stdin pipe blocking: a read of it blocks with or without the window'],
  ['a kept FIFO', false],
];
const wokenReader = async (t, reading) => {
  const dir = tempDir('wake', t);
  const busy = path.join(dir, 'busy');
  fs.writeFileSync(busy, '#!/bin/sh\n', { mode: 0o755 });
  const fifo = path.join(dir, 'fifo');
  execFileSync('mkfifo', [fifo]);
  const program = `
    const fs = require('node:fs');
    const { Worker } = require('node:worker_threads');
    const shared = new Int32Array(new SharedArrayBuffer(16)); // reads, other errors, failures, stop
    let urgent = 0;
    process.on('SIGURG', () => { urgent++; });
    let fd = 0;
    // Both empty for good: nothing is ever written to stdin, and the FIFO,
    // opened for writing too, never ends.
    if (${JSON.stringify(reading)} === 'stdin') process.stdin; // non-blocking from here on
    else require(process.env.HANDOVER_UNDER_TEST).doNotCloseOnExit(fd = fs.openSync(${JSON.stringify(fifo)}, fs.constants.O_RDWR | fs.constants.O_NONBLOCK));
    const common = { shared, fd, module: process.env.HANDOVER_UNDER_TEST, busy: ${JSON.stringify(busy)} };
    const errors = [];
    new Worker(\`
      const fs = require('node:fs');
      const { workerData: { shared, fd }, parentPort } = require('node:worker_threads');
      const buffer = Buffer.alloc(1024);
      for (;;) {
        try { fs.readSync(fd, buffer); } catch (e) {
          if (e.code !== 'EAGAIN') { Atomics.add(shared, 1, 1); parentPort.postMessage(e.code); }
        }
        Atomics.add(shared, 0, 1);
      }\`, { eval: true, workerData: common }).on('message', (code) => errors.push(code)).unref();
    new Worker(\`
      const fs = require('node:fs');
      const { workerData: { shared, module: modulePath, busy } } = require('node:worker_threads');
      const m = require(modulePath);
      fs.openSync(busy, 'r+');
      while (Atomics.load(shared, 3) === 0) { try { m.execvp(busy, ['busy']); } catch {} Atomics.add(shared, 2, 1); }\`,
      { eval: true, workerData: common }).unref();
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    (async () => {
      while (Atomics.load(shared, 2) < 3000) await sleep(10);
      Atomics.store(shared, 3, 1);
      const reads = Atomics.load(shared, 0);
      // Far more than a read takes: only a reader asleep for good.
      let waited = 0;
      for (; Atomics.load(shared, 0) <= reads + 1000 && waited < ${stallBound(bareRun())}; waited += 10) await sleep(10);
      const spurious = urgent;
      process.kill(process.pid, 'SIGURG');
      await sleep(50);
      const stalled = waited >= ${stallBound(bareRun())};
      process.stdout.write(JSON.stringify({ stalled, errors, spurious, own: urgent - spurious }));
      // A worker asleep in read(2) never stops, and process.exit waits for it.
      if (stalled) process.kill(process.pid, 'SIGKILL');
      process.exit(0);
    })();`;
  // stdin stays open, and empty, until the program ends.
  const child = spawn(...runtimeCommand(['-e', program]), {
    env: { ...process.env, HANDOVER_UNDER_TEST: modulePath },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  t.after(() => child.kill('SIGKILL'));
  let out = '';
  let err = '';
  child.stdout.setEncoding('utf8').on('data', (s) => { out += s; });
  child.stderr.setEncoding('utf8').on('data', (s) => { err += s; });
  const [status, signal] = await new Promise((resolve) => child.on('close', (...r) => resolve(r)));
  assert.ok(out, `no report: status ${status}, signal ${signal}, stderr ${err}`);
  assert.deepEqual(JSON.parse(out), { stalled: false, errors: [], spurious: 0, own: 1 });
  assert.equal(status, 0, err);
};
for (const [reading, skip] of readers) {
  test(`a reader woken from the window gets EAGAIN, and the program's own SIGURG handler sees nothing: ${reading}`,
    { skip: skip || underEmulator }, (t) => wokenReader(t, reading));
}
