// examples/restart.js under load: an HTTP server that hands its listening
// socket, and the connections accepted while it drains, to a new node on
// every SIGHUP, must fail no request, and must survive a second SIGHUP that
// comes while it drains. No client can hold a restart up: a connection that
// sends nothing, an idle keep-alive one and a request that never ends; and a
// restart that cannot exec goes back to serving.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { root, emulated, runtimeCommand, tempDir } = require('./helpers');

const skip = (process.env.HANDOVER_MODULE && 'the example loads the package by its name, not the build under test')
  || (emulated && 'the example execs node itself, which needs binfmt_misc under emulation');

// Starts the example on a port of its own, with `runtime` instead of the
// runtime under test if given; `line(re)` waits for a line of its stdout
// that matches, past the lines already waited for.
function startServer(t, { env = {}, runtime } = {}) {
  const args = [path.join(root, 'examples/restart.js'), '0'];
  const [command, commandArgs] = runtime ? [runtime, args] : runtimeCommand(args);
  const child = spawn(command, commandArgs, { cwd: root, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  const started = Date.now();
  const lines = [];
  let stderr = '';
  let waiting = null;
  let seen = 0;
  const check = () => {
    if (!waiting) return;
    while (seen < lines.length) {
      const m = waiting.re.exec(lines[seen++]);
      if (m) {
        const { resolve } = waiting;
        waiting = null;
        return resolve(m);
      }
    }
  };
  let rest = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => {
    const parts = (rest + chunk).split('\n');
    rest = parts.pop();
    lines.push(...parts);
    check();
  });
  child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const line = (re) => Promise.race([
    new Promise((resolve) => { waiting = { re, resolve }; check(); }),
    exited.then(({ code, signal }) => {
      throw new Error(`the server ended (${code ?? signal}) waiting for ${re}:\n${lines.join('\n')}\n${stderr}`);
    }),
  ]);
  // The first line, with the time the runtime took to start and serve:
  // the measure that the bounds below scale with.
  const serving = line(/^generation 0: pid (\d+) serving on 127\.0\.0\.1:(\d+)$/)
    .then((m) => ({ pid: Number(m[1]), port: Number(m[2]), startMs: Date.now() - started }));
  t.after(() => child.kill('SIGKILL'));
  return { child, line, lines, exited, serving };
}

// `promise`, or a rejection naming `what` if it takes more than `ms`.
function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing in ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// A raw connection on which requests are written by hand; `request()`
// sends one GET and resolves to the body of its answer. With `{ continued:
// true }` it is a POST that asks for `100 Continue` and sends its body once
// that has come, when `continued` resolves: the server has the request then.
function rawConnection(t, port) {
  const socket = net.connect(port, '127.0.0.1');
  t.after(() => socket.destroy());
  const interim = 'HTTP/1.1 100 Continue\r\n\r\n';
  let received = '';
  let pending = null;
  let gotContinue;
  const continued = new Promise((resolve) => { gotContinue = resolve; });
  socket.setEncoding('utf8').on('data', (d) => {
    received += d;
    if (received.startsWith(interim)) {
      received = received.slice(interim.length);
      socket.write('body');
      gotContinue();
    }
    const m = /^HTTP\/1\.1 200 [^]*?\r\n\r\n(generation \d+, pid \d+\n)/.exec(received);
    if (m && pending) {
      received = received.slice(m.index + m[0].length);
      const { resolve } = pending;
      pending = null;
      resolve(m[1]);
    }
  });
  const closed = new Promise((resolve) => socket.once('close', () => resolve('closed')));
  const request = (url = '/', { continued: post = false } = {}) => new Promise((resolve, reject) => {
    pending = { resolve };
    closed.then(() => reject(new Error(`the connection closed before the answer to ${url}`)));
    socket.write(post ? `POST ${url} HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n`
      : `GET ${url} HTTP/1.1\r\nHost: localhost\r\n\r\n`);
  });
  const connected = new Promise((resolve) => socket.once('connect', resolve));
  return { socket, request, closed, connected, continued };
}

// One GET on `agent`: the generation that answered, or the failure.
function get(port, agent) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/', agent }, (res) => {
      let body = '';
      res.setEncoding('utf8').on('data', (d) => { body += d; });
      res.on('end', () => {
        const m = /^generation (\d+), pid (\d+)\n$/.exec(body);
        resolve(res.statusCode === 200 && m ? { generation: Number(m[1]), pid: Number(m[2]) }
          : { failure: `status ${res.statusCode}: ${body}` });
      });
      res.on('error', (e) => resolve({ failure: e.code || e.message }));
    });
    req.on('error', (e) => resolve({ failure: e.code || e.message }));
  });
}

test('20,000 requests from 8 keep-alive clients over 10 restarts: not one fails', { skip, timeout: 300_000 }, async (t) => {
  const total = 20_000;
  const clients = 8;
  const restarts = 10;
  const server = startServer(t);
  const { pid, port } = await server.serving;
  assert.equal(pid, server.child.pid);

  // A restart after every 2,000 answers, each once the one before it is
  // done; the requests that arrive meanwhile wait in the backlog.
  let done = 0;
  let generation = 0;
  let switching = null;
  const progress = () => {
    if (switching || generation >= restarts || done < 1000 + 2000 * generation) return;
    const next = generation + 1;
    process.kill(pid, 'SIGHUP');
    switching = server.line(new RegExp(`^generation ${next}: pid ${pid} serving on 127\\.0\\.0\\.1:${port}`))
      .then(() => { generation = next; switching = null; });
  };
  const failures = [];
  const answered = new Map();
  let started = 0;
  const client = async () => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    while (started < total) {
      started += 1;
      const r = await get(port, agent);
      if (r.failure) failures.push(r.failure);
      else {
        assert.equal(r.pid, pid);
        answered.set(r.generation, (answered.get(r.generation) || 0) + 1);
      }
      done += 1;
      progress();
    }
    agent.destroy();
  };
  await Promise.all(Array.from({ length: clients }, client));
  await switching;

  assert.deepEqual(failures, []);
  assert.equal(done, total);
  assert.equal(generation, restarts);
  assert.deepEqual([...answered.keys()].sort((a, b) => a - b), Array.from({ length: restarts + 1 }, (_, i) => i),
    'every generation answered');
  // Each generation drained before it handed over, and said so.
  for (let g = 0; g < restarts; g += 1) {
    assert.ok(server.lines.some((l) => l === `generation ${g}: handing over to generation ${g + 1}`), `generation ${g}`);
  }
  t.diagnostic(`answers per generation: ${[...answered.values()].join(' ')}`);
});

test('a second SIGHUP while the server drains is ignored and said, and the request in flight is answered', { skip, timeout: 60_000 }, async (t) => {
  // No deadline within the test's time: the drain waits for the request.
  const server = startServer(t, { env: { RESTART_DEADLINE_MS: '600000' } });
  const { pid, port } = await server.serving;
  // A connection that generation 0 serves: one answer on it, then a request
  // whose body the client holds back, which keeps the drain waiting for as
  // long as the test needs, with no clock involved. The server's
  // `100 Continue` shows that it has the request in hand.
  const socket = net.connect(port, '127.0.0.1');
  t.after(() => socket.destroy());
  let received = '';
  const until = (re) => new Promise((resolve) => {
    const onData = (d) => {
      received += d;
      if (re.test(received)) {
        socket.off('data', onData);
        resolve(received);
      }
    };
    socket.setEncoding('utf8').on('data', onData);
  });
  const answers = (n) => until(new RegExp(`^(?:[^]*?generation \\d+, pid \\d+\\n){${n}}$`));
  socket.write('GET / HTTP/1.1\r\nHost: localhost\r\n\r\n');
  assert.match(await answers(1), /generation 0, pid \d+\n$/);
  socket.write('POST /?second HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n');
  await until(/HTTP\/1\.1 100 Continue\r\n\r\n$/);

  process.kill(pid, 'SIGHUP');
  await server.line(/^generation 0: SIGHUP: draining 1 connections$/);
  process.kill(pid, 'SIGHUP');
  await server.line(/^generation 0: SIGHUP during the switch: ignored$/);
  // The body: generation 0 answers the request and closes.
  const closed = new Promise((resolve) => socket.once('close', resolve));
  socket.write('body');
  const both = await answers(2);
  assert.match(both, /\r\nConnection: close\r\n[\s\S]*generation 0, pid \d+\n$/i);
  await closed;
  await server.line(new RegExp(`^generation 1: pid ${pid} serving on 127\\.0\\.0\\.1:${port}, 0 connections taken over$`));
  assert.deepEqual(await get(port, false), { generation: 1, pid });
  // One restart only: the second signal started none.
  assert.equal(server.lines.filter((l) => /handing over/.test(l)).length, 1);
  assert.equal(server.child.exitCode, null);
});

// Connections that no restart may wait for. Each is held open across the
// SIGHUP; a new request must then be answered by generation 1, and a request
// on the held connection too, as the connection went to the successor whole.
// Before, a connection that sent nothing held the restart up for ever, and an
// idle keep-alive one for node's keepAliveTimeout.
const heldConnections = [
  { name: 'a connection that has sent nothing', answersBefore: 0 },
  { name: 'an idle keep-alive connection', answersBefore: 1 },
];

for (const { name, answersBefore } of heldConnections) {
  test(`${name} does not hold the restart up, and goes to the successor`, { skip, timeout: 120_000 }, async (t) => {
    // A deadline the test never reaches: only requests in flight wait for it.
    const server = startServer(t, { env: { RESTART_DEADLINE_MS: '600000' } });
    const { pid, port, startMs } = await server.serving;
    const bound = Math.max(10_000, 20 * startMs);
    const held = rawConnection(t, port);
    await held.connected;
    for (let i = 0; i < answersBefore; i += 1) assert.match(await held.request(), /^generation 0, /);
    // An answer on a connection made after it: the listening socket's queue
    // is first in, first out, so generation 0 has accepted the held one.
    assert.equal((await get(port, false)).generation, 0);

    process.kill(pid, 'SIGHUP');
    const answered = await within((async () => {
      await server.line(new RegExp(`^generation 1: pid ${pid} serving on 127\\.0\\.0\\.1:${port}, 1 connections taken over$`));
      return get(port, false);
    })(), bound, 'a new request after the SIGHUP');
    assert.deepEqual(answered, { generation: 1, pid });
    assert.equal(await held.request(), `generation 1, pid ${pid}\n`);
    t.diagnostic(`bound ${bound} ms (the server started in ${startMs} ms)`);
  });
}

test('a request in flight past the deadline is cut off, and the restart goes on', { skip, timeout: 120_000 }, async (t) => {
  const server = startServer(t, { env: { RESTART_DEADLINE_MS: '200' } });
  const { pid, port } = await server.serving;
  // An answer due in ten minutes, on a connection generation 0 serves; its
  // `100 Continue` shows that the server has the request in hand.
  const slow = rawConnection(t, port);
  const answer = slow.request('/?delay=600000', { continued: true }).then(() => 'answered', () => 'no answer');
  await slow.continued;

  process.kill(pid, 'SIGHUP');
  await server.line(/^generation 0: SIGHUP: draining 1 connections$/);
  await server.line(/^generation 0: deadline of 200 ms: cutting off 1 connections$/);
  await server.line(new RegExp(`^generation 1: pid ${pid} serving on 127\\.0\\.0\\.1:${port}, 0 connections taken over$`));
  assert.equal(await answer, 'no answer');
  assert.equal(await slow.closed, 'closed');
  assert.deepEqual(await get(port, false), { generation: 1, pid });
});

test('with its node binary removed, a restart fails, says why, and the server goes on with the connections it held', { skip, timeout: 120_000 }, async (t) => {
  // A copy of the runtime under test, removed before the SIGHUP, as a
  // version manager removes the node it replaced.
  const dir = tempDir('restart', t);
  const runtime = path.join(dir, path.basename(process.execPath));
  fs.copyFileSync(process.execPath, runtime);
  const server = startServer(t, { runtime, env: { RESTART_DEADLINE_MS: '600000' } });
  const { pid, port } = await server.serving;
  const held = rawConnection(t, port);
  await held.connected;
  assert.equal((await get(port, false)).generation, 0);
  fs.rmSync(runtime);

  process.kill(pid, 'SIGHUP');
  const [, why] = await server.line(/^generation 0: restart failed, serving on: (.*)$/);
  assert.equal(why, 'execvp failed with code ENOENT: No such file or directory');
  assert.deepEqual(await get(port, false), { generation: 0, pid });
  assert.equal(await held.request(), `generation 0, pid ${pid}\n`);
  assert.equal(server.child.exitCode, null);

  // Serving as before: with the binary back, the next SIGHUP restarts it.
  fs.copyFileSync(process.execPath, runtime);
  process.kill(pid, 'SIGHUP');
  await server.line(new RegExp(`^generation 1: pid ${pid} serving on 127\\.0\\.0\\.1:${port}, 1 connections taken over$`));
  assert.deepEqual(await get(port, false), { generation: 1, pid });
  assert.equal(await held.request(), `generation 1, pid ${pid}\n`);
});
