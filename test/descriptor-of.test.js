// descriptorOf: every kind of handle it takes, checked against what the
// kernel says the descriptor is, and the refusals. It reads Node's internals,
// so this file runs on every Node that the package supports, and on Bun.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const dgram = require('node:dgram');
const { once } = require('node:events');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { root, tempDir, runtimeCommand, emulated } = require('./helpers');

const descriptorOf = require(path.join(root, 'lib/descriptor-of.js'));

const target = (fd) => fs.readlinkSync(`/proc/self/fd/${fd}`);

// The inode of the socket that fd is, then the local port (or the path, for
// a Unix socket) that the kernel lists for that inode.
function socketName(fd) {
  const inode = /^socket:\[(\d+)\]$/.exec(target(fd))?.[1];
  assert.ok(inode, `descriptor ${fd} is ${target(fd)}, no socket`);
  for (const table of ['tcp', 'tcp6', 'udp', 'udp6']) {
    for (const line of fs.readFileSync(`/proc/net/${table}`, 'utf8').split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields[9] === inode) return { [table.replace('6', '')]: parseInt(fields[1].split(':')[1], 16) };
    }
  }
  for (const line of fs.readFileSync('/proc/net/unix', 'utf8').split('\n').slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields[6] === inode) return { unix: fields[7] };
  }
  assert.fail(`socket ${inode} is in no table`);
}

const noDescriptor = (what, why) => ({
  name: 'Error',
  code: 'ERR_HANDOVER_NO_DESCRIPTOR',
  message: `descriptorOf: ${what} has no descriptor: ${why}`,
});

// What Bun's own HTTP servers, which are no net.Server, have to say.
const bunHttp = process.versions.bun && `it is no net.Server in Bun ${process.versions.bun}, which does not expose its socket`;

test('a whole number from 0 to 2^31 - 1 comes back as it is; any other number is out of range', () => {
  for (const n of [0, 1, 3, 1024, 2 ** 31 - 1]) assert.equal(descriptorOf(n), n);
  for (const n of [-1, 1.5, -0.5, 2 ** 31, 2 ** 53, NaN, Infinity, -Infinity]) {
    assert.throws(() => descriptorOf(n), {
      name: 'RangeError',
      code: 'ERR_OUT_OF_RANGE',
      message: `The value of "value" is out of range. It must be an integer from 0 to 2147483647. Received ${n}`,
    }, String(n));
  }
});

test('any other value is refused as of the wrong type, and says what it got', () => {
  const cases = [
    ['3', "Received type string ('3')"],
    [3n, 'Received type bigint (3n)'],
    [true, 'Received type boolean (true)'],
    [Symbol('fd'), 'Received type symbol (Symbol(fd))'],
    [null, 'Received null'],
    [undefined, 'Received undefined'],
    [{}, 'Received an instance of Object'],
    [{ fd: 3 }, 'Received an instance of Object'],
    [Object.create(null), 'Received an object with no constructor'],
    [[3], 'Received an instance of Array'],
    [new Number(3), 'Received an instance of Number'],
    [function fd() {}, 'Received function fd'],
  ];
  for (const [value, shown] of cases) {
    assert.throws(() => descriptorOf(value), (e) => {
      assert.ok(e instanceof TypeError);
      assert.equal(e.code, 'ERR_INVALID_ARG_TYPE');
      assert.equal(e.message, 'The "value" argument must be of type number, or a FileHandle, fs.ReadStream, ' +
        'fs.WriteStream, net.Socket, net.Server, dgram.Socket, process.stdin, process.stdout or process.stderr. ' +
        shown);
      return true;
    }, shown);
  }
  assert.throws(() => descriptorOf(), { code: 'ERR_INVALID_ARG_TYPE' });
});

test('files: a FileHandle and fs streams give their descriptor while open, and say why not otherwise', async (t) => {
  const dir = tempDir('descriptor', t);
  const file = path.join(dir, 'data');
  fs.writeFileSync(file, 'data\n');

  const handle = await fs.promises.open(file, 'r');
  assert.equal(target(descriptorOf(handle)), file);
  await handle.close();
  assert.throws(() => descriptorOf(handle), noDescriptor('the FileHandle', 'it is closed'));

  for (const [kind, open] of [
    ['fs.ReadStream', () => fs.createReadStream(file)],
    ['fs.WriteStream', () => fs.createWriteStream(path.join(dir, 'written'))],
  ]) {
    const stream = open();
    assert.throws(() => descriptorOf(stream), noDescriptor(`the ${kind}`, "it is not open yet (wait for its 'open' event)"));
    await once(stream, 'open');
    assert.equal(target(descriptorOf(stream)), stream.path);
    // None from destroy() on: while the descriptor is being closed, and after.
    const closed = (when) => assert.throws(() => descriptorOf(stream), noDescriptor(`the ${kind}`, 'it is closed'), when);
    stream.destroy();
    closed(`${kind}, just destroyed`);
    await once(stream, 'close');
    closed(`${kind}, closed`);
  }
});

test('sockets: listening servers, both ends of a connection, a bound dgram socket; none before or after', async (t) => {
  const dir = tempDir('descriptor', t);
  const servers = [];
  t.after(() => servers.forEach((s) => s.close()));
  const listening = async (server, ...args) => {
    servers.push(server);
    server.listen(...args);
    await once(server, 'listening');
    return server;
  };

  const tcp = net.createServer();
  assert.throws(() => descriptorOf(tcp), noDescriptor('the net.Server', 'it is not listening'));
  await listening(tcp, 0, '127.0.0.1');
  const { port } = tcp.address();
  assert.deepEqual(socketName(descriptorOf(tcp)), { tcp: port });

  const web = await listening(http.createServer(), 0, '127.0.0.1');
  if (process.versions.bun) {
    // Bun's HTTP servers are its own, with no descriptor to reach.
    assert.throws(() => descriptorOf(web), noDescriptor('the http.Server', bunHttp));
  } else {
    assert.deepEqual(socketName(descriptorOf(web)), { tcp: web.address().port });
  }

  const unixPath = path.join(dir, 'socket');
  const unix = await listening(net.createServer(), unixPath);
  assert.deepEqual(socketName(descriptorOf(unix)), { unix: unixPath });

  assert.throws(() => descriptorOf(new net.Socket()), noDescriptor('the net.Socket', 'it is not connected'));
  const accepted = once(tcp, 'connection');
  const client = net.connect(port, '127.0.0.1');
  assert.throws(() => descriptorOf(client), noDescriptor('the net.Socket', 'it is not connected yet'));
  await once(client, 'connect');
  const [serverSide] = await accepted;
  assert.deepEqual(socketName(descriptorOf(client)), { tcp: client.localPort });
  assert.deepEqual(socketName(descriptorOf(serverSide)), { tcp: port });
  assert.notEqual(descriptorOf(serverSide), descriptorOf(tcp));
  for (const socket of [client, serverSide]) {
    socket.destroy();
    await once(socket, 'close');
    assert.throws(() => descriptorOf(socket), noDescriptor('the net.Socket', 'it is closed'));
  }

  const udp = dgram.createSocket('udp4');
  assert.throws(() => descriptorOf(udp), noDescriptor('the dgram.Socket', 'it is not bound yet'));
  udp.bind(0, '127.0.0.1');
  await once(udp, 'listening');
  assert.deepEqual(socketName(descriptorOf(udp)), { udp: udp.address().port });
  udp.close();
  assert.throws(() => descriptorOf(udp), noDescriptor('the dgram.Socket', 'it is closed'));

  tcp.close();
  await once(tcp, 'close');
  assert.throws(() => descriptorOf(tcp), noDescriptor('the net.Server', 'it is not listening'));
});

test('process.stdin, stdout and stderr are 0, 1 and 2, whatever node made of them', (t) => {
  const dir = tempDir('descriptor', t);
  const file = path.join(dir, 'stdio');
  fs.writeFileSync(file, '');
  const result = path.join(dir, 'result.json');
  const script = `
    const descriptorOf = require(${JSON.stringify(path.join(root, 'lib/descriptor-of.js'))});
    const kinds = ['stdin', 'stdout', 'stderr'].map((n) => process[n].constructor.name);
    const fds = ['stdin', 'stdout', 'stderr'].map((n) => descriptorOf(process[n]));
    require('node:fs').writeFileSync(${JSON.stringify(result)}, JSON.stringify({ kinds, fds }));`;
  const hasScript = spawnSync('sh', ['-c', 'command -v script']).status === 0;
  const files = [fs.openSync(file, 'r'), fs.openSync(file, 'w'), fs.openSync(file, 'w')];
  t.after(() => files.forEach((fd) => fs.closeSync(fd)));
  const setups = [
    // Pipes, files and /dev/null give node's three kinds of stream...
    [...runtimeCommand(['-e', script]), { stdio: 'pipe' }],
    [...runtimeCommand(['-e', script]), { stdio: files }],
    [...runtimeCommand(['-e', script]), { stdio: 'ignore' }],
    // ...and a terminal a fourth, whose handles hold descriptors of their own.
    // (Without a sanitizer preloaded, which would report script(1)'s own leaks.)
    ...hasScript ? [['script', ['-qec', `${[runtimeCommand([])].flatMap(([c, pre]) => [c, ...pre]).map((w) => `'${w}'`).join(' ')} -e "$HANDOVER_SCRIPT"`, '/dev/null'],
      { stdio: 'pipe', env: { ...process.env, LD_PRELOAD: '', HANDOVER_SCRIPT: script } }]] : [],
  ];
  const kinds = new Set();
  for (const [command, args, options] of setups) {
    fs.rmSync(result, { force: true });
    const r = spawnSync(command, args, options);
    assert.equal(r.status, 0, String(r.stderr));
    const outcome = JSON.parse(fs.readFileSync(result, 'utf8'));
    assert.deepEqual(outcome.fds, [0, 1, 2], JSON.stringify(outcome.kinds));
    outcome.kinds.forEach((k) => kinds.add(k));
  }
  // Node's kinds of stream; Bun's standard streams are of kinds of its own.
  const expected = process.versions.bun ? [] : ['Socket', 'SyncWriteStream', 'ReadStream', ...hasScript ? ['WriteStream'] : []];
  for (const kind of expected) assert.ok(kinds.has(kind), [...kinds].join(' '));
});

test("in a worker, handles work, and the standard streams, which are the main thread's, have none", async () => {
  const { Worker } = require('node:worker_threads');
  const worker = new Worker(`
    const { parentPort } = require('node:worker_threads');
    const net = require('node:net');
    const descriptorOf = require(${JSON.stringify(path.join(root, 'lib/descriptor-of.js'))});
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      let stdout;
      try { descriptorOf(process.stdout); } catch (e) { stdout = { code: e.code, message: e.message }; }
      parentPort.postMessage({ fd: descriptorOf(server), port: server.address().port, stdout });
      parentPort.once('message', () => { server.close(); parentPort.close(); });
    });`, { eval: true });
  const exited = once(worker, 'exit');
  const [outcome] = await once(worker, 'message');
  try {
    assert.deepEqual(socketName(outcome.fd), { tcp: outcome.port });
    assert.deepEqual(outcome.stdout, {
      code: 'ERR_HANDOVER_NO_DESCRIPTOR',
      message: "descriptorOf: process.stdout has no descriptor: a worker thread's standard streams go through the main thread",
    });
  } finally {
    worker.postMessage('done');
    await exited;
  }
});

test('an object that only looks like a handle is refused as of the wrong type', () => {
  const { EventEmitter } = require('node:events');
  const namedFileHandle = (Base) => ({ FileHandle: class FileHandle extends Base {} }).FileHandle;
  const cases = [
    ['a constructor named FileHandle', { constructor: { name: 'FileHandle' }, fd: 5 }, 'Object'],
    ['a class named FileHandle with an fd of its own', Object.assign(new (namedFileHandle(EventEmitter))(), { fd: 5 }),
      'FileHandle'],
    ['a class named FileHandle that is no EventEmitter',
      new (class FileHandle { get fd() { return 5; } })(), 'FileHandle'],
    ['a handle of its own', { _handle: { fd: 5 } }, 'Object'],
    ['a socket-shaped EventEmitter', Object.assign(new EventEmitter(), { _handle: { fd: 5 }, fd: 5 }), 'EventEmitter'],
  ];
  for (const [name, value, shown] of cases) {
    assert.throws(() => descriptorOf(value), (e) => {
      assert.ok(e instanceof TypeError, name);
      assert.equal(e.code, 'ERR_INVALID_ARG_TYPE', name);
      assert.ok(e.message.endsWith(`. Received an instance of ${shown}`), `${name}: ${e.message}`);
      return true;
    });
  }
});

test("what the runtime's internals hold is checked: a number that is no descriptor, one not open, one of another kind", (t) => {
  const dir = tempDir('descriptor', t);
  const file = fs.openSync(path.join(dir, 'file'), 'w');
  t.after(() => fs.closeSync(file));
  const runtime = process.versions.bun ? `Bun ${process.versions.bun}` : `Node.js ${process.version}`;
  // Objects of the real classes, whose internals hold `fd`, as a later
  // runtime might put there.
  const server = (fd) => Object.create(net.Server.prototype, { _handle: { value: { fd } } });
  const socket = (fd) => Object.create(net.Socket.prototype, { _handle: { value: { fd } } });
  const readStream = (fd) => Object.create(fs.ReadStream.prototype, { fd: { value: fd } });
  const notOpen = 2 ** 31 - 1; // above any limit on open descriptors
  const cases = [
    [server(1.5), 'the net.Server', `${runtime} reports 1.5 for it, which is no descriptor`],
    [server(2 ** 31), 'the net.Server', `${runtime} reports 2147483648 for it, which is no descriptor`],
    [server('7'), 'the net.Server', `${runtime} reports '7' for it, which is no descriptor`],
    [server({}), 'the net.Server', `${runtime} reports an object for it, which is no descriptor`],
    [server(null), 'the net.Server', `${runtime} reports null for it, which is no descriptor`],
    [server(notOpen), 'the net.Server', `${runtime} reports descriptor ${notOpen} for it, which is not open`],
    [server(file), 'the net.Server', `${runtime} reports descriptor ${file} for it, which is a regular file, not a socket`],
    [socket(file), 'the net.Socket', `${runtime} reports descriptor ${file} for it, which is a regular file, not a socket`],
    [readStream(notOpen), 'the fs.ReadStream', `${runtime} reports descriptor ${notOpen} for it, which is not open`],
    [readStream(-3.5), 'the fs.ReadStream', `${runtime} reports -3.5 for it, which is no descriptor`],
  ];
  for (const [value, what, why] of cases) assert.throws(() => descriptorOf(value), noDescriptor(what, why), why);
  // The same kinds of value, right: a real descriptor of the right kind.
  assert.equal(descriptorOf(readStream(file)), file);
});

test('messages name the handle and say why it has none: http servers, TLS over a JavaScript stream', async (t) => {
  const http = require('node:http');
  const https = require('node:https');
  const tls = require('node:tls');
  const { Duplex } = require('node:stream');
  // Bun's HTTP servers are its own, listening or not.
  assert.throws(() => descriptorOf(http.createServer()), noDescriptor('the http.Server', bunHttp || 'it is not listening'));
  assert.throws(() => descriptorOf(https.createServer()), noDescriptor('the https.Server', 'it is not listening'));
  assert.throws(() => descriptorOf(tls.createServer()), noDescriptor('the tls.Server', 'it is not listening'));

  const overDuplex = new tls.TLSSocket(new Duplex({ read() {}, write(chunk, encoding, callback) { callback(); } }));
  t.after(() => overDuplex.destroy());
  assert.throws(() => descriptorOf(overDuplex),
    noDescriptor('the tls.TLSSocket', 'it runs TLS over a JavaScript stream, not over a socket of its own'));

  // TLS over a connected socket has the socket's descriptor; before it
  // connects, none yet.
  const server = net.createServer().listen(0, '127.0.0.1');
  t.after(() => server.close());
  await once(server, 'listening');
  const tcp = net.connect(server.address().port, '127.0.0.1');
  t.after(() => tcp.destroy());
  const early = new tls.TLSSocket(tcp);
  t.after(() => early.destroy());
  // (Bun's TLS socket does not tell a socket still connecting apart.)
  assert.throws(() => descriptorOf(early),
    noDescriptor('the tls.TLSSocket', process.versions.bun ? 'it is not connected' : 'it is not connected yet'));
  const other = net.connect(server.address().port, '127.0.0.1');
  t.after(() => other.destroy());
  await once(other, 'connect');
  const overTcp = new tls.TLSSocket(other);
  assert.equal(descriptorOf(overTcp), descriptorOf(other));
});

test("a cluster worker's server under round-robin scheduling has none: the primary holds the socket", {
  skip: emulated && 'cluster.fork starts node itself, which needs binfmt_misc under emulation',
}, (t) => {
  const dir = tempDir('descriptor', t);
  const script = path.join(dir, 'cluster.js');
  fs.writeFileSync(script, `
    const cluster = require('node:cluster');
    const net = require('node:net');
    const descriptorOf = require(${JSON.stringify(path.join(root, 'lib/descriptor-of.js'))});
    if (cluster.isPrimary) {
      cluster.fork().on('message', function (outcome) {
        console.log(JSON.stringify(outcome));
        this.kill();
      });
    } else {
      const server = net.createServer().listen(0, '127.0.0.1', () => {
        try { process.send({ fd: typeof descriptorOf(server) }); } catch (e) { process.send({ message: e.message }); }
      });
    }`);
  const outcome = (policy) => {
    const [command, args] = runtimeCommand([script]);
    const r = spawnSync(command, args, {
      encoding: 'utf8', timeout: 60_000, env: { ...process.env, NODE_CLUSTER_SCHED_POLICY: policy },
    });
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(r.stdout);
  };
  assert.deepEqual(outcome('rr'), {
    message: 'descriptorOf: the net.Server has no descriptor: it listens through the primary process of ' +
      'its cluster, which holds the socket and hands each connection on (round-robin scheduling); hand over ' +
      'from the primary',
  });
  // Without round-robin, the worker listens on a socket of its own.
  assert.deepEqual(outcome('none'), { fd: 'number' });
});
