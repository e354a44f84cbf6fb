// Every descriptor that the new program inherits arrives blocking, not only
// 0 to 2: a listening socket that node (or Bun, or Deno) made non-blocking,
// handed over, must serve a plain program whose accept(2) blocks, as most
// programs' do. Left non-blocking, that accept fails at once with EAGAIN.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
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
  ? 'no Deno for this platform in the runtime cache (bash scripts/runtimes.sh deno installs it)'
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
