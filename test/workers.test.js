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
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { createInterface } = require('node:readline');
const { modulePath, runNode, tempDir, runtimeCommand, handOverAmidFailures, stateLeftBehind } = require('./helpers');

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
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async (round) => {
    let timer;
    const stalled = new Promise((_, reject) => {
      // Far more than a round takes: only a process that stopped answering.
      timer = setTimeout(() => reject(new Error(`no answer in round ${round}`)), 30_000);
    });
    try { return (await Promise.race([lines.next(), stalled])).value; } finally { clearTimeout(timer); }
  };
  const chunk = Buffer.alloc(65536, 'x');
  for (let round = 0; round < 200; round++) {
    child.stdin.write(chunk);
    assert.equal(await next(round), 'answer');
  }
  child.stdin.end();
  // Bun reads its stdin blocking from the start: there, the flag must stay so.
  const [, blocking, reads] = /^blocking reads: (\d+) of (\d+)$/.exec(await next('end'));
  assert.equal(Number(blocking), process.versions.bun ? Number(reads) : 0, `${blocking} of ${reads} reads`);
});
