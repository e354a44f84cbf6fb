// flushStdio: output queued for a slow pipe reaches it before the hand-over,
// nothing waits when nothing is queued, and a failed write rejects.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const { root, modulePath, tempDir, runtimeCommand, runNode } = require('./helpers');

// Runs the shell pipeline `shell`, in which ${node} is node running `script`,
// which finds execvp of the module under test and flushStdio as `handover`.
const quoted = (word) => `'${word.replace(/'/g, "'\\''")}'`;
const node = `${[runtimeCommand([])].flatMap(([command, prefix]) => [command, ...prefix]).map(quoted).join(' ')} -e "$SCRIPT"`;
// The module is loaded only by a script that hands over: under the sanitizer
// suite it needs the sanitizer preloaded, which script(1) runs without.
const prologue = `const handover = {
  get execvp() { return require(${JSON.stringify(modulePath)}).execvp; },
  flushStdio: require(${JSON.stringify(path.join(root, 'lib/flush-stdio.js'))}),
};`;
function inPipeline(shell, script, env = {}) {
  const r = spawnSync('sh', ['-c', shell], {
    encoding: 'utf8',
    timeout: 60_000,
    env: { ...process.env, SCRIPT: `${prologue}\n${script}`, ...env },
  });
  if (r.error) throw r.error;
  assert.equal(r.status, 0, r.stderr);
  return r;
}

// What a script's catch reports: the error's code and syscall, and whether
// every listener of the stream is back as it was. Then it starts its
// fallback, a child, and node lives on until that ends and ends with its
// status, 5, which the shell writes to the file `status`.
const reportFailure = `
  const events = (stream) => JSON.stringify(['error', 'close', 'finish', 'drain']
    .map((event) => stream.rawListeners(event).length));
  const found = events(process.stdout);
  const report = (outcome) => {
    console.error(outcome.code, outcome.syscall, events(process.stdout) === found ? 'listeners as found' : events(process.stdout));
    require('node:child_process').spawn('sh', ['-c', 'exit 5'], { stdio: 'ignore' })
      .on('exit', (status) => process.exit(status));
  };`;
const statusOf = (file) => Number(fs.readFileSync(file, 'utf8'));

const MiB = 1024 * 1024;

test('everything queued for slow readers arrives before the new program writes', () => {
  // Each reader starts a second late; the new program adds a line to each.
  const slow = '{ sleep 1; wc -c; }';
  const both = `{ ${node} 2>&1 >&3 | ${slow} >&2; } 3>&1 | ${slow}`;
  const cases = [
    ['one big write to stdout', `${node} 2>/dev/null | ${slow}`,
      "process.stdout.write('x'.repeat(MiB) + '\\n');", [MiB + 1 + 5]],
    ['one big write to stderr', `${node} 2>&1 >/dev/null | ${slow}`,
      "process.stderr.write('x'.repeat(MiB) + '\\n');", [MiB + 1 + 5]],
    ['many writes to both', both,
      "for (let i = 0; i < 256; i++) { process.stdout.write('o'.repeat(4096)); process.stderr.write('e'.repeat(4096)); }",
      [MiB + 5, MiB + 5]],
  ];
  for (const [name, shell, writes, expected] of cases) {
    const r = inPipeline(shell, `const MiB = ${MiB};
      ${writes}
      handover.flushStdio().then((value) => {
        if (value !== undefined) throw new Error('resolved with ' + value);
        handover.execvp('sh', ['sh', '-c', 'echo tail; echo tail >&2']);
      });`);
    const counts = (r.stdout + r.stderr).trim().split(/\s+/).map(Number);
    assert.deepEqual(counts, expected, name);
  }
});

test('an ended, corked or destroyed stdout is written out before the new program writes', () => {
  const slow = '{ sleep 1; wc -c; }';
  const written = 4 * MiB;
  const cases = [
    ['ended', 'process.stdout.end();', written],
    ['ended with its last chunk', "process.stdout.end('z');", written + 1],
    ['corked twice', "process.stdout.cork(); process.stdout.cork(); process.stdout.write('y');", written + 1],
    ['corked after end() was called', 'process.stdout.cork(); process.stdout.end();', written],
    // Which the runtimes' own stdout undo, keeping what is queued.
    ['destroyed', 'process.stdout.destroy();', written],
  ];
  for (const [name, then, bytes] of cases) {
    const r = inPipeline(`${node} | ${slow}`, `
      process.stdout.write('x'.repeat(${written}));
      ${then}
      handover.flushStdio().then(() => handover.execvp('sh', ['sh', '-c', 'echo tail']),
        (e) => { console.error('rejected', e.code); process.exit(5); });`);
    assert.equal(Number(r.stdout.trim()), bytes + 'tail\n'.length, `${name}: ${r.stderr}`);
  }
});

test('many calls at once all wait for the output, and add one listener of a kind between them', (t) => {
  const out = path.join(tempDir('flush', t), 'out');
  const r = inPipeline(`${node} | { sleep 1; cat >${out}; }`, `
    process.stdout.write('x'.repeat(${4 * MiB}));
    const calls = Array.from({ length: 20 }, () => handover.flushStdio());
    const most = Math.max(...['error', 'close', 'finish'].map((e) => process.stdout.listenerCount(e)));
    Promise.all(calls).then(() => {
      const after = ['error', 'close', 'finish'].map((e) => process.stdout.listenerCount(e));
      handover.execvp('sh', ['sh', '-c', 'echo "tail $1 $2"', 'sh', String(most), after.join()]);
    });`);
  // No MaxListenersExceededWarning, nor any other line, on stderr.
  assert.equal(r.stderr, '');
  const written = fs.readFileSync(out, 'latin1');
  assert.equal(written.length, 4 * MiB + 'tail 1 0,0,0\n'.length);
  assert.equal(written.slice(-14), 'xtail 1 0,0,0\n');
});

test('resolves at once when nothing is queued: a file, /dev/null, a terminal, an idle pipe', (t) => {
  const dir = tempDir('flush', t);
  const file = path.join(dir, 'out');
  // Settled before any timer or I/O callback can run: no waiting on the
  // loop. (Bun settles one turn later, after its own sink has said so.)
  const script = `
    process.stdout.write('some output\\n');
    process.stderr.write('some output\\n');
    let settled = false;
    handover.flushStdio().then((value) => { settled = value === undefined; });
    const check = () => require('node:fs').writeSync(3, String(settled));
    setImmediate(process.versions.bun ? () => setImmediate(check) : check);`;
  const hasScript = spawnSync('sh', ['-c', 'command -v script']).status === 0;
  const setups = [
    `${node} >${file} 2>&1 3>${file}.result`,
    `${node} >/dev/null 2>&1 3>${file}.result`,
    `${node} 3>${file}.result | cat >/dev/null`,
    ...hasScript ? [`script -qec '${node} 3>${file}.result' /dev/null >/dev/null`] : [],
  ];
  for (const shell of setups) {
    // script(1) runs without a sanitizer preloaded, which would report its own leaks.
    inPipeline(shell, script, shell.startsWith('script') ? { LD_PRELOAD: '' } : {});
    assert.equal(fs.readFileSync(`${file}.result`, 'utf8'), 'true', shell);
  }
});

test('a reader that goes away while output is queued: it rejects with EPIPE, and node lives on to catch it', (t) => {
  const dir = tempDir('flush', t);
  const flag = path.join(dir, 'waiting');
  const status = path.join(dir, 'status');
  // The reader takes nothing, and goes once node waits.
  for (const [name, listener] of [['with no listener of its own', ''],
    ["with the program's own 'error' listener", "process.stdout.on('error', () => {});"]]) {
    fs.rmSync(flag, { force: true });
    const r = inPipeline(`{ ${node}; echo $? >${status}; } | { while [ ! -e ${flag} ]; do sleep 0.05; done; }`, `
      ${listener}
      ${reportFailure}
      process.stdout.write('x'.repeat(${4 * MiB}));
      const waiting = handover.flushStdio();
      require('node:fs').writeFileSync(${JSON.stringify(flag)}, '');
      waiting.then(() => handover.execvp('sh', ['sh', '-c', 'echo tail']), report);`);
    assert.equal(r.stderr, 'EPIPE write listeners as found\n', name);
    assert.equal(statusOf(status), 5, name);
  }
});

test('a reader that had gone before the write: it rejects with EPIPE too', (t) => {
  const dir = tempDir('flush', t);
  const flag = path.join(dir, 'gone');
  const status = path.join(dir, 'status');
  const cases = [
    ['a short write', "'x\\n'", ''],
    ['a write larger than the pipe', `'x'.repeat(${4 * MiB})`, ''],
    ["a short write, with the program's own 'error' listener", "'x\\n'", "process.stdout.on('error', () => {});"],
  ];
  for (const [name, chunk, listener] of cases) {
    fs.rmSync(flag, { force: true });
    const r = inPipeline(`{ ${node}; echo $? >${status}; } | { exec 0<&-; : >${flag}; }`, `
      const fs = require('node:fs');
      const pause = new Int32Array(new SharedArrayBuffer(4));
      while (!fs.existsSync(${JSON.stringify(flag)})) Atomics.wait(pause, 0, 0, 20);
      ${listener}
      ${reportFailure}
      process.stdout.write(${chunk});
      handover.flushStdio().then(() => handover.execvp('sh', ['sh', '-c', 'echo tail']), report);`);
    assert.equal(r.stderr, 'EPIPE write listeners as found\n', name);
    assert.equal(statusOf(status), 5, name);
  }
});

test('a stdout that is destroyed, fails, or is left stuck by a write that threw, rejects it', () => {
  // A stream in place of process.stdout. Its write of 'x' never completes,
  // so that what follows stays queued; its write of '!' throws out of
  // write(), as Deno's stdio streams throw ENOSPC, and leaves the stream
  // writing it for ever. Each case: the writes, what is done before the call
  // and while it waits, the code that the writes threw, and the code that
  // the call rejects with.
  const queued = "stream.write('x'); stream.write('y');";
  const cases = [
    ['destroyed before the call', queued, 'stream.destroy();', '', '-', 'ERR_HANDOVER_STDIO_DESTROYED'],
    ['destroyed while it waits', queued, '', 'stream.destroy();', '-', 'ERR_HANDOVER_STDIO_DESTROYED'],
    ['failed while it waits', queued, '', "stream.destroy(Object.assign(new Error('gone'), { code: 'EIO' }));", '-', 'EIO'],
    ['ended and destroyed while it waits', queued, 'stream.end();', 'stream.destroy();', '-', 'ERR_HANDOVER_STDIO_DESTROYED'],
    ['a write that threw', "stream.write('!');", '', '', 'ENOSPC', 'ERR_HANDOVER_STDIO_STUCK'],
    ['a write that threw, then end()', "stream.write('!');", 'stream.end();', '', 'ENOSPC', 'ERR_HANDOVER_STDIO_STUCK'],
    ['a corked write that throws once the call uncorks it', "stream.cork(); stream.write('!');", '', '', '-', 'ENOSPC'],
  ];
  for (const [name, writes, before, meanwhile, threw, code] of cases) {
    const r = runNode(`
      const { Writable } = require('node:stream');
      const stream = new Writable({
        write(chunk) {
          if (String(chunk) === '!') throw Object.assign(new Error('no space left'), { code: 'ENOSPC' });
        },
      });
      Object.defineProperty(process, 'stdout', { value: stream, configurable: true });
      const flushStdio = require(${JSON.stringify(path.join(root, 'lib/flush-stdio.js'))});
      const events = () => JSON.stringify(stream.eventNames().map((e) => [String(e), stream.rawListeners(e).length]));
      stream.on('error', () => {});
      const found = events();
      let threw = '-';
      try {
        ${writes}
      } catch (e) {
        threw = e.code;
      }
      ${before}
      const waiting = flushStdio();
      ${meanwhile}
      waiting.then(() => console.error('resolved'),
        (e) => console.error(threw, e.code, events() === found ? 'listeners as found' : events()));`);
    assert.equal(r.stderr, `${threw} ${code} listeners as found\n`, name);
    assert.equal(r.status, 0, name);
  }
});

test('a write that fails rejects it with the stream\'s error', (t) => {
  const dir = tempDir('flush', t);
  const flag = path.join(dir, 'waiting');
  // The reader takes nothing, and closes its end once node waits.
  const r = inPipeline(`${node} | { while [ ! -e ${flag} ]; do sleep 0.05; done; exec 0<&-; sleep 1; }`, `
    process.stdout.on('error', () => {});
    process.stdout.write('x'.repeat(${MiB}));
    const waiting = handover.flushStdio();
    require('node:fs').writeFileSync(${JSON.stringify(flag)}, '');
    waiting.then(() => console.error('resolved'), (e) => console.error(e.code, e.syscall));`);
  assert.equal(r.stderr, 'EPIPE write\n');
});

test("a worker's streams go through the main thread, which it cannot wait for: it rejects", async () => {
  const { Worker } = require('node:worker_threads');
  const worker = new Worker(`
    const { parentPort } = require('node:worker_threads');
    require(${JSON.stringify(path.join(root, 'lib/flush-stdio.js'))})()
      .then(() => parentPort.postMessage('resolved'), (e) => parentPort.postMessage({ code: e.code, message: e.message }));`,
  { eval: true, stdout: true });
  // Listened for first: a worker that ends at once emits its last message
  // and 'exit' in one go.
  const exited = once(worker, 'exit');
  const [outcome] = await once(worker, 'message');
  await exited;
  assert.deepEqual(outcome, {
    code: 'ERR_HANDOVER_WORKER_STDIO',
    message: 'flushStdio: process.stdout of a worker thread goes through the main thread, which this ' +
      'thread cannot wait for; flush and hand over from the main thread',
  });
});
