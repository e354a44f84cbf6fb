// descriptorOf(value): the descriptor number behind a Node.js handle. Node
// has no public way to get it from a socket or a server, so this is the one
// place that knows where each runtime keeps it; test/descriptor-of.test.js
// runs on every supported Node, and test/smoke on Bun and Deno, so that a
// change there fails a test instead of giving a wrong number. What a
// runtime's internals give is checked before it is returned: a whole number
// from 0 to 2^31 - 1, and, where fstat(2) can tell, an open descriptor of
// the kind the handle stands for.
'use strict';

const MAX_FD = 2 ** 31 - 1;
const STDIO = ['stdin', 'stdout', 'stderr'];
const ACCEPTED =
  'of type number, or a FileHandle, fs.ReadStream, fs.WriteStream, net.Socket, net.Server, ' +
  'dgram.Socket, process.stdin, process.stdout or process.stderr';

const runtime = process.versions.bun
  ? `Bun ${process.versions.bun}`
  : globalThis.Deno
    ? `Deno ${globalThis.Deno.version.deno}`
    : `Node.js ${process.version}`;

const { coded, shown, invalidType, outOfRange } = require('./errors.js');

function noDescriptor(what, why) {
  return coded(new Error(`descriptorOf: ${what} has no descriptor: ${why}`), 'ERR_HANDOVER_NO_DESCRIPTOR', descriptorOf);
}

const isDescriptor = (fd) => Number.isInteger(fd) && fd >= 0 && fd <= MAX_FD;

// A module of the runtime, or null where it lacks it (https and tls in a
// Node.js built without crypto).
function builtin(name) {
  try {
    return require(name);
  } catch {
    return null;
  }
}

// The name a handle goes by in messages: its most specific class among
// these, tried in this order.
const NAMES = [
  ['node:https', 'Server', 'https.Server'],
  ['node:http', 'Server', 'http.Server'],
  ['node:tls', 'Server', 'tls.Server'],
  ['node:net', 'Server', 'net.Server'],
  ['node:tls', 'TLSSocket', 'tls.TLSSocket'],
  ['node:tty', 'ReadStream', 'tty.ReadStream'],
  ['node:tty', 'WriteStream', 'tty.WriteStream'],
  ['node:net', 'Socket', 'net.Socket'],
];

function nameOf(value) {
  for (const [module, name, shownName] of NAMES) {
    const Class = builtin(module)?.[name];
    if (typeof Class === 'function' && value instanceof Class) return `the ${shownName}`;
  }
  return `the ${value.constructor.name}`;
}

// fstat(2)'s file types, as the messages name them.
const TYPES = [
  ['isFile', 'a regular file'],
  ['isDirectory', 'a directory'],
  ['isSocket', 'a socket'],
  ['isFIFO', 'a pipe'],
  ['isCharacterDevice', 'a character device'],
  ['isBlockDevice', 'a block device'],
  ['isSymbolicLink', 'a symbolic link'],
];
// What a handle's descriptor may be: a socket; or, for a net.Socket, also a
// pipe (a net.Socket over a pipe's end) and a terminal (a tty stream).
const SOCKET = ['a socket'];
const STREAM = ['a socket', 'a pipe', 'a character device'];

// The descriptor `fd` that the runtime reports for a handle, once fstat(2)
// has found it open and of one of the `expected` types (any, without them).
// Deno's fs knows only the descriptors of the files it opened, and fails
// with EBADF for a socket's or a pipe's: there, only files are checked.
function checked(what, fd, expected) {
  if (expected !== undefined && globalThis.Deno) return fd;
  let stats;
  try {
    stats = require('node:fs').fstatSync(fd);
  } catch (error) {
    if (error.code === 'EBADF') throw noDescriptor(what, `${runtime} reports descriptor ${fd} for it, which is not open`);
    return fd; // fstat(2) cannot tell; the number itself has been checked
  }
  if (expected === undefined) return fd;
  const type = TYPES.find(([method]) => stats[method]())?.[1] ?? 'of no known type';
  if (expected.includes(type)) return fd;
  throw noDescriptor(what, `${runtime} reports descriptor ${fd} for it, which is ${type}, not ${expected[0]}`);
}

// A descriptor that the runtime keeps at `fd`: a number from 0 up, a negative
// number while there is none yet (`early`), nothing at all where the runtime
// keeps it elsewhere (`hidden`, by default that it does not expose it).
function reported(what, fd, expected, early, hidden = `${runtime} does not expose it`) {
  if (isDescriptor(fd)) return checked(what, fd, expected);
  if (Number.isInteger(fd) && fd < 0) throw noDescriptor(what, early);
  if (fd === undefined) throw noDescriptor(what, hidden);
  throw noDescriptor(what, `${runtime} reports ${shown(fd)} for it, which is no descriptor`);
}

// The state that dgram keeps under a symbol of its own.
function dgramState(socket) {
  for (const key of Object.getOwnPropertySymbols(socket)) {
    const state = socket[key];
    if (state !== null && typeof state === 'object' && 'bindState' in state && 'handle' in state) return state;
  }
  return undefined;
}

// No runtime exports its FileHandle class, and none can be made without
// waiting for it, so the class is recognised by its place: a class named
// FileHandle, whose instances get their fd from an accessor of the class
// and have the runtime's EventEmitter methods (Node 18 mixes them in, later
// versions, Bun and Deno extend EventEmitter). An object that only copies the
// name, or has an fd of its own, is none.
function isFileHandle(value, EventEmitter) {
  const prototype = Object.getPrototypeOf(value);
  if (prototype === null || !Object.hasOwn(prototype, 'constructor')) return false;
  const Class = prototype.constructor;
  if (typeof Class !== 'function' || Class.name !== 'FileHandle' || Class.prototype !== prototype) return false;
  const fd = Object.getOwnPropertyDescriptor(prototype, 'fd');
  return fd !== undefined && typeof fd.get === 'function' && !Object.hasOwn(value, 'fd') &&
    value.emit === EventEmitter.prototype.emit;
}

// TLS over a Duplex that is no socket (tls.TLSSocket's `socket` option), which
// the runtime runs through a JavaScript stream: the socket has no descriptor,
// nor does the stream under it. Node and Bun report -1 for it, Deno nothing;
// Node and Deno keep the stream in the handle's parent wrap.
function overJavaScript(socket, net) {
  const tls = builtin('node:tls');
  if (tls === null || !(socket instanceof tls.TLSSocket) || socket.connecting) return false;
  if (Number.isInteger(socket._handle?.fd) && socket._handle.fd < 0) return true;
  const stream = socket._handle?._parentWrap?.stream;
  return stream !== null && typeof stream === 'object' && !(stream instanceof net.Socket);
}

function ofSocket(value, net) {
  const what = nameOf(value);
  if (overJavaScript(value, net)) {
    throw noDescriptor(what, 'it runs TLS over a JavaScript stream, not over a socket of its own');
  }
  const handle = value._handle;
  if (handle === null || handle === undefined) {
    throw noDescriptor(what, value.destroyed ? 'it is closed' : 'it is not connected');
  }
  return reported(what, handle.fd, STREAM, 'it is not connected yet');
}

function ofServer(value) {
  const what = nameOf(value);
  const handle = value._handle;
  if (handle === null || handle === undefined) throw noDescriptor(what, 'it is not listening');
  // In a cluster worker under round-robin scheduling, the primary process
  // listens and accepts, and hands the worker each connection; the worker's
  // handle is a plain object that stands in for the socket.
  const standIn = handle.fd === undefined && Object.getPrototypeOf(handle) === Object.prototype &&
    typeof handle.listen === 'function' && builtin('node:cluster')?.isWorker === true;
  const hidden = standIn
    ? 'it listens through the primary process of its cluster, which holds the socket and hands each ' +
      'connection on (round-robin scheduling); hand over from the primary'
    : undefined;
  return reported(what, handle.fd, SOCKET, 'it is not listening yet', hidden);
}

function ofFileStream(value, fs) {
  const what = `the fs.${value instanceof fs.ReadStream ? 'ReadStream' : 'WriteStream'}`;
  // Deno leaves the number in place while the descriptor is being closed.
  if (value.closed || value.destroyed) throw noDescriptor(what, 'it is closed');
  if (value.fd !== null && value.fd !== undefined) return reported(what, value.fd, undefined, 'it is not open yet');
  // Bun's child process stdin is a WriteStream of no path, which writes
  // through a sink of Bun's own and has no 'open' to wait for.
  if (value.path === undefined && process.versions.bun) {
    throw noDescriptor(what, `it is a pipe (a child process's stdin) whose descriptor ${runtime} does not expose`);
  }
  throw noDescriptor(what, "it is not open yet (wait for its 'open' event)");
}

function descriptorOf(value) {
  // Node's modules are loaded at the first call, not with the package: a
  // launcher that never calls this does not pay for them.
  const dgram = require('node:dgram');
  const EventEmitter = require('node:events');
  const fs = require('node:fs');
  const net = require('node:net');
  const { Stream } = require('node:stream');
  if (typeof value === 'number') {
    if (isDescriptor(value)) return value;
    throw outOfRange('value', `an integer from 0 to ${MAX_FD}`, value, descriptorOf);
  }
  if (value !== null && typeof value === 'object') {
    // Checked first: on a terminal, node's stdio streams read and write
    // through a descriptor of their own that libuv opened on the same
    // terminal, but they stand for 0, 1 and 2.
    if (value instanceof Stream && STDIO[value.fd] !== undefined && value === process[STDIO[value.fd]]) {
      return value.fd;
    }
    if (isFileHandle(value, EventEmitter)) return reported('the FileHandle', value.fd, undefined, 'it is closed');
    if (value instanceof fs.ReadStream || value instanceof fs.WriteStream) return ofFileStream(value, fs);
    if (value instanceof net.Socket) return ofSocket(value, net);
    if (value instanceof net.Server) return ofServer(value);
    if (value instanceof dgram.Socket) {
      const state = dgramState(value);
      if (state === undefined) throw noDescriptor('the dgram.Socket', `${runtime} does not expose it`);
      if (state.handle === null || state.handle === undefined) throw noDescriptor('the dgram.Socket', 'it is closed');
      return reported('the dgram.Socket', state.handle.fd, SOCKET, 'it is not bound yet');
    }
    // Bun's HTTP servers are no net.Server, and have no descriptor to show.
    for (const [module, shownName] of [['node:https', 'https.Server'], ['node:http', 'http.Server']]) {
      const Server = builtin(module)?.Server;
      if (typeof Server === 'function' && value instanceof Server) {
        throw noDescriptor(`the ${shownName}`, `it is no net.Server in ${runtime}, which does not expose its socket`);
      }
    }
    if (value instanceof Stream) {
      for (const name of STDIO) {
        if (value !== process[name]) continue;
        throw noDescriptor(`process.${name}`, require('node:worker_threads').isMainThread
          ? `${runtime} does not expose it`
          : "a worker thread's standard streams go through the main thread");
      }
    }
  }
  throw invalidType('value', ACCEPTED, value, descriptorOf);
}

module.exports = descriptorOf;
