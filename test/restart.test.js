// examples/restart.js under load: an HTTP server that hands its listening
// socket, and the connections accepted while it drains, to a new node on
// every SIGHUP, must fail no request, and must survive a second SIGHUP that
// comes while it drains.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { root, emulated, runtimeCommand } = require('./helpers');

const skip = (process.env.HANDOVER_MODULE && 'the example loads the package by its name, not the build under test')
  || (emulated && 'the example execs node itself, which needs binfmt_misc under emulation');

// Starts the example on a port of its own; `line(re)` waits for a line of
// its stdout that matches, past the lines already waited for.
function startServer(t) {
  const [command, args] = runtimeCommand([path.join(root, 'examples/restart.js'), '0']);
  const child = spawn(command, args, { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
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
  t.after(() => child.kill('SIGKILL'));
  return { child, line, lines, exited };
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
  const [, pid, port] = (await server.line(/^generation 0: pid (\d+) serving on 127\.0\.0\.1:(\d+)$/)).map(Number);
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
  const server = startServer(t);
  const [, pid, port] = (await server.line(/^generation 0: pid (\d+) serving on 127\.0\.0\.1:(\d+)$/)).map(Number);
  // A connection that generation 0 serves: one answer on it, then half of
  // the next request, which keeps the drain waiting for as long as the test
  // needs, with no clock involved.
  const socket = net.connect(port, '127.0.0.1');
  t.after(() => socket.destroy());
  let received = '';
  const answer = (n) => new Promise((resolve) => {
    const onData = (d) => {
      received += d;
      const answers = received.split(/\r\n\r\n/).length - 1;
      if (answers >= n && /generation \d+, pid \d+\n$/.test(received)) {
        socket.off('data', onData);
        resolve(received);
      }
    };
    socket.setEncoding('utf8').on('data', onData);
  });
  socket.write('GET / HTTP/1.1\r\nHost: localhost\r\n\r\n');
  assert.match(await answer(1), /generation 0, pid \d+\n$/);
  socket.write('GET /?second HTTP/1.1\r\nHost: localhost\r\n');

  process.kill(pid, 'SIGHUP');
  await server.line(/^generation 0: SIGHUP: draining 1 connections$/);
  process.kill(pid, 'SIGHUP');
  await server.line(/^generation 0: SIGHUP during the switch: ignored$/);
  // The rest of the request: generation 0 answers it and closes.
  const closed = new Promise((resolve) => socket.once('close', resolve));
  socket.write('\r\n');
  const both = await answer(2);
  assert.match(both, /\r\nConnection: close\r\n[\s\S]*generation 0, pid \d+\n$/i);
  await closed;
  await server.line(new RegExp(`^generation 1: pid ${pid} serving on 127\\.0\\.0\\.1:${port}, 0 connections taken over$`));
  assert.deepEqual(await get(port, false), { generation: 1, pid });
  // One restart only: the second signal started none.
  assert.equal(server.lines.filter((l) => /handing over/.test(l)).length, 1);
  assert.equal(server.child.exitCode, null);
});
