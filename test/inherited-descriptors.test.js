// Every descriptor that the new program inherits arrives blocking, not only
// 0 to 2: a listening socket that node (or Bun, or Deno) made non-blocking,
// handed over, must serve a plain program whose accept(2) blocks, as most
// programs' do. Left non-blocking, that accept fails at once with EAGAIN.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const net = require('node:net');
const path = require('node:path');
const { createInterface } = require('node:readline');
const { root, modulePath, tempDir, runtimeCommand, buildFixture, cachedDeno } = require('./helpers');


// Starts [command, args] (hand-over-listener.mjs under some runtime), waits
// for it to listen and for the new program to say it is ready, connects,
// and gives what the new program says, its readiness line and its status.
async function serveOnce(t, [command, args], connectTo) {
  const child = spawn(command, args, {
    cwd: root,
    env: { ...process.env, NO_COLOR: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  t.after(() => child.kill('SIGKILL'));
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (s) => { stderr += s; });
  const exited = new Promise((resolve) => child.on('close', (status) => resolve(status)));
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const line = async () => (await lines.next()).value;
  const listening = await line();
  assert.match(listening ?? '', /^listening /, stderr);
  const ready = await line();
  // A program that gave up at once refuses or resets the connection: that
  // shows as the reply, beside the program's own account on stderr.
  const reply = await new Promise((resolve) => {
    const socket = net.connect(connectTo(listening.slice('listening '.length)));
    let text = '';
    socket.setEncoding('utf8').on('data', (s) => { text += s; });
    socket.on('end', () => resolve(text)).on('error', (e) => resolve(e.code));
  });
  return { ready, reply, status: await exited, stderr };
}

test('a listening TCP socket handed over arrives blocking, and a plain accept serves a client', async (t) => {
  const dir = tempDir('listener', t);
  const acceptOnce = buildFixture('accept-once', dir);
  const fixture = path.join(__dirname, 'fixtures/hand-over-listener.mjs');
  const r = await serveOnce(t, runtimeCommand([fixture, modulePath, 'tcp', acceptOnce]),
    (port) => ({ port: Number(port), host: '127.0.0.1' }));
  assert.deepEqual(r, { ready: 'ready blocking', reply: 'served by the new program\n', status: 0, stderr: '' });
});

// Deno exposes no descriptor for its sockets, so the fixture finds the one of
// a Unix socket by its path.
const deno = cachedDeno();
const skipDeno = deno === null
  ? 'no Deno for this platform in the runtime cache (bash scripts/setup/runtimes.sh deno installs it)'
  : /libasan/.test(process.env.LD_PRELOAD || '') && 'Deno under a preloaded sanitizer reports leaks of its own';

test('under Deno, a listening Unix socket handed over arrives blocking', { skip: skipDeno }, async (t) => {
  const dir = tempDir('listener-deno', t);
  const acceptOnce = buildFixture('accept-once', dir);
  const socketPath = path.join(dir, 'socket');
  const fixture = path.join(__dirname, 'fixtures/hand-over-listener.mjs');
  const r = await serveOnce(t, [deno, ['run', '-A', fixture, modulePath, `unix:${socketPath}`, acceptOnce]],
    (where) => ({ path: where }));
  assert.deepEqual(r, { ready: 'ready blocking', reply: 'served by the new program\n', status: 0, stderr: '' });
});

// Descriptors that node inherited (from a shell, a supervisor) and keeps, at
// any number: one among node's own, one past a gap after them, one far
// above. Each is a socket that net.Socket made non-blocking, as libuv does
// with what it opens; node marks the low ones close-on-exec at start-up.
// Without a usable /proc, only those numbered without a gap from 0 are found.
const bunSockets = process.versions.bun !== undefined && "Bun's net.Socket leaves a descriptor it is given blocking: nothing to show";
test('kept descriptors arrive blocking, whatever their number, also past a gap', { skip: bunSockets }, (t) => {
  const numbers = [5, 40, 300];
  const report = numbers.map((n) => `sed -n 's/^flags:[[:space:]]*/${n} /p' /proc/$$/fdinfo/${n}`).join('; ');
  const script = `
    const net = require('node:net');
    const m = require(process.env.HANDOVER_UNDER_TEST);
    const sockets = ${JSON.stringify(numbers)}.map((fd) => new net.Socket({ fd, readable: false, writable: true }));
    for (const fd of ${JSON.stringify(numbers)}) m.doNotCloseOnExit(fd);
    m.execvp('sh', ['sh', '-c', process.argv.at(-1)]);`;
  // Every place filled: spawn closes up the holes of a sparse array.
  const stdio = Array.from({ length: Math.max(...numbers) + 1 }, (_, n) => (n === 1 || n === 2 || numbers.includes(n) ? 'pipe' : 'ignore'));
  const run = (prefix, shell) => {
    const [command, args] = runtimeCommand(['-e', script, shell]);
    // What a sanitizer run preloads goes to the runtime only: the setup's
    // programs would end without /proc, which LeakSanitizer cannot take.
    const { LD_PRELOAD, ...plain } = process.env;
    const preload = prefix.length > 0 && LD_PRELOAD ? ['env', `LD_PRELOAD=${LD_PRELOAD}`] : [];
    const argv = [...prefix, ...preload, command, ...args];
    const r = spawnSync(argv[0], argv.slice(1), {
      cwd: root, encoding: 'utf8', stdio, timeout: 60_000,
      env: { ...(prefix.length > 0 ? plain : process.env), HANDOVER_UNDER_TEST: modulePath },
    });
    assert.equal(r.status, 0, r.stderr);
    return Object.fromEntries(r.stdout.trim().split('\n').map((l) => l.split(' ')).map(([n, f]) => [n, (parseInt(f, 8) & 0o4000) ? 'non-blocking' : 'blocking']));
  };
  assert.deepEqual(run([], report), { 5: 'blocking', 40: 'blocking', 300: 'blocking' });
  // Under a tmpfs over /proc, which the new program mounts again to report.
  if (process.getuid?.() !== 0 || spawnSync('unshare', ['--version']).error) {
    t.diagnostic('without /proc: not run, as it needs root and unshare(1) to mount');
    return;
  }
  const hidden = run(['unshare', '-m', '--propagation', 'private', 'sh', '-c', 'mount -t tmpfs tmpfs /proc && exec "$@"', 'sh'],
    `mount -t proc proc /proc && { ${report}; }`);
  assert.deepEqual(hidden, { 5: 'blocking', 40: 'non-blocking', 300: 'non-blocking' }, 'without /proc, only the dense ones');
});
