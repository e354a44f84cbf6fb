// descriptorOf(value): the descriptor number behind a Node.js handle. Node
// has no public way to get it from a socket or a server, so this is the one
// place that knows where each runtime keeps it; test/descriptor-of.test.js
// runs on every supported Node, and test/smoke on Bun and Deno, so that a
// change there fails a test instead of giving a wrong number.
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

function withCode(error, code) {
  error.code = code;
  if (typeof Error.captureStackTrace === 'function') Error.captureStackTrace(error, descriptorOf);
  return error;
}

// How Node's own ERR_INVALID_ARG_TYPE shows the value it got.
function received(value) {
  if (value === null || value === undefined) return `Received ${value}`;
  if (typeof value === 'function') return `Received function ${value.name || '<anonymous>'}`;
  if (typeof value === 'object') {
    const name = value.constructor && value.constructor.name;
    return name ? `Received an instance of ${name}` : 'Received an object with no constructor';
  }
  const shown = typeof value === 'string' ? `'${value.length > 25 ? `${value.slice(0, 25)}...` : value}'`
    : typeof value === 'symbol' ? String(value)
      : typeof value === 'bigint' ? `${value}n` : String(value);
  return `Received type ${typeof value} (${shown})`;
}

function noDescriptor(what, why) {
  return withCode(new Error(`descriptorOf: ${what} has no descriptor: ${why}`), 'ERR_HANDOVER_NO_DESCRIPTOR');
}

const isDescriptor = (fd) => Number.isInteger(fd) && fd >= 0 && fd <= MAX_FD;

// A handle's descriptor as the runtime reports it: a number from 0 up, a
// negative number while there is none yet, or nothing at all. Without a
// handle, the reason is `gone`; with a handle but no descriptor yet, `early`.
function fromHandle(what, handle, gone, early) {
  if (handle === null || handle === undefined) throw noDescriptor(what, gone);
  const fd = handle.fd;
  if (isDescriptor(fd)) return fd;
  if (typeof fd === 'number') throw noDescriptor(what, early);
  throw noDescriptor(what, `${runtime} does not expose it`);
}

// The state that dgram keeps under a symbol of its own.
function dgramState(socket) {
  for (const key of Object.getOwnPropertySymbols(socket)) {
    const state = socket[key];
    if (state !== null && typeof state === 'object' && 'bindState' in state && 'handle' in state) return state;
  }
  return undefined;
}

// https.Server, when this runtime has https (a Node.js built without crypto
// has not).
function httpsServer() {
  try {
    return require('node:https').Server;
  } catch {
    return class {};
  }
}

function descriptorOf(value) {
  // Node's modules are loaded at the first call, not with the package: a
  // launcher that never calls this does not pay for them.
  const dgram = require('node:dgram');
  const fs = require('node:fs');
  const net = require('node:net');
  const { Stream } = require('node:stream');
  if (typeof value === 'number') {
    if (isDescriptor(value)) return value;
    throw withCode(new RangeError(
      `The value of "value" is out of range. It must be an integer from 0 to ${MAX_FD}. Received ${value}`,
    ), 'ERR_OUT_OF_RANGE');
  }
  if (value !== null && typeof value === 'object') {
    // Checked first: on a terminal, node's stdio streams read and write
    // through a descriptor of their own that libuv opened on the same
    // terminal, but they stand for 0, 1 and 2.
    if (value instanceof Stream && STDIO[value.fd] !== undefined && value === process[STDIO[value.fd]]) {
      return value.fd;
    }
    if (value.constructor && value.constructor.name === 'FileHandle' && 'fd' in value) {
      if (isDescriptor(value.fd)) return value.fd;
      throw noDescriptor('the FileHandle', 'it is closed');
    }
    if (value instanceof fs.ReadStream || value instanceof fs.WriteStream) {
      const what = `the fs.${value instanceof fs.ReadStream ? 'ReadStream' : 'WriteStream'}`;
      if (isDescriptor(value.fd)) return value.fd;
      throw noDescriptor(what, value.closed || value.destroyed ? 'it is closed'
        : "it is not open yet (wait for its 'open' event)");
    }
    if (value instanceof net.Socket) {
      return fromHandle('the net.Socket', value._handle,
        value.destroyed ? 'it is closed' : 'it is not connected', 'it is not connected yet');
    }
    if (value instanceof net.Server) {
      return fromHandle('the net.Server', value._handle, 'it is not listening', 'it is not listening yet');
    }
    if (value instanceof dgram.Socket) {
      const state = dgramState(value);
      if (state === undefined) throw noDescriptor('the dgram.Socket', `${runtime} does not expose it`);
      return fromHandle('the dgram.Socket', state.handle, 'it is closed', 'it is not bound yet');
    }
    // Bun's HTTP servers are no net.Server, and have no descriptor to show.
    if (value instanceof require('node:http').Server || value instanceof httpsServer()) {
      throw noDescriptor('the http.Server', `${runtime} does not expose it`);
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
  throw withCode(new TypeError(`The "value" argument must be ${ACCEPTED}. ${received(value)}`),
    'ERR_INVALID_ARG_TYPE');
}

module.exports = descriptorOf;
