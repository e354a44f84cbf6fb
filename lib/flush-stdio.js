// flushStdio(): waits until what was written so far to process.stdout and
// process.stderr has been handed to the kernel. A hand-over replaces the
// process with whatever a stream still holds in memory, which is lost: a pipe
// whose reader is slower than node takes 64 KiB, and node keeps the rest.
//
// It settles, and never early: it resolves once the output is out, and
// rejects with the stream's error if a write fails (EPIPE, when the reader
// has gone). Meanwhile it holds an 'error' listener of its own on each
// stream, so that such an error reaches the caller's catch instead of
// killing node as an unhandled 'error' event; the listeners it adds are
// removed once the last call waiting on the stream settles.
'use strict';

const { isMainThread } = require('node:worker_threads');
const { coded } = require('./errors.js');

// A worker's standard streams under Node and Bun hand what is written to the
// main thread, which writes it when it gets to it; no thread but that one can
// tell when it is out. (Deno's workers write to the descriptor themselves.)
const throughMainThread = (name) => coded(new Error(`flushStdio: process.${name} of a worker thread goes ` +
  'through the main thread, which this thread cannot wait for; flush and hand over from the main thread'),
'ERR_HANDOVER_WORKER_STDIO');

const destroyed = (name) => coded(new Error(`flushStdio: process.${name} was destroyed, so what it still ` +
  'held will not be written'), 'ERR_HANDOVER_STDIO_DESTROYED');

const stuck = (name) => coded(new Error(`flushStdio: a write to process.${name} threw, and the stream ` +
  'writes nothing after it, so what it holds will not be written'), 'ERR_HANDOVER_STDIO_STUCK');

// Bun writes process.stdout and process.stderr through a sink of its own,
// which queues what the pipe cannot take; the stream's length does not count
// it, and the callback of an empty write comes at once. The sink's flush()
// gives a Promise that settles once its queue is written (or a number, when
// nothing is queued). Only Bun's internals offer it, found by the
// description of the symbol under which the stream keeps it.
function bunSink(stream) {
  for (const key of Object.getOwnPropertySymbols(stream)) {
    if (key.description !== 'kWriteStreamFastPath') continue;
    const sink = stream[key];
    return sink !== null && typeof sink === 'object' && typeof sink.flush === 'function' ? sink : null;
  }
  return null;
}

// Whether a write to the stream's descriptor can be left queued: a pipe, a
// socket or a terminal can make a writer wait, a file or /dev/null cannot.
function mayQueue(stream) {
  if (typeof stream.fd !== 'number') return true;
  let stats;
  try {
    stats = require('node:fs').fstatSync(stream.fd);
  } catch {
    return true;
  }
  return !(stats.isFile() || stats.isBlockDevice() || (stats.isCharacterDevice() && !require('node:tty').isatty(stream.fd)));
}

const unseenBunQueue = (name) => coded(new Error(`flushStdio: Bun ${process.versions.bun} queues what is ` +
  `written to process.${name} where this version of handover cannot see it, so it cannot wait for it; hand ` +
  'over from the callback of the last write instead'), 'ERR_HANDOVER_BUN_STDIO');

// A turn of the event loop. An error of a write that failed at once is kept
// by the stream and emitted a little later: on the next tick under Node and
// Deno, after the write's callback under Bun. All of that has run when a
// setImmediate callback does.
const turn = () => new Promise((resolve) => setImmediate(resolve));

// The events that a flush waits for, heard through one listener of each per
// stream, however many calls wait on it at once (eleven listeners of a kind
// would draw a warning from the stream). The listeners are added with the
// first call's handler and removed with the last one's.
const EVENTS = ['error', 'close', 'finish'];
const watchers = new WeakMap();

function watch(stream, handler) {
  let watcher = watchers.get(stream);
  if (watcher === undefined) {
    const handlers = new Set();
    const listeners = EVENTS.map((event) => [event, (error) => {
      for (const each of [...handlers]) each(event, error);
    }]);
    for (const [event, listener] of listeners) stream.on(event, listener);
    watcher = { handlers, listeners };
    watchers.set(stream, watcher);
  }
  watcher.handlers.add(handler);
  return () => {
    watcher.handlers.delete(handler);
    if (watcher.handlers.size > 0) return;
    for (const [event, listener] of watcher.listeners) stream.removeListener(event, listener);
    watchers.delete(stream);
  };
}

// Resolves, with the error that stopped it if any, once everything the
// stream queues itself is written: at once when nothing is; after the
// callback of an empty write, which comes once all written before it is out,
// while the stream is open; after 'finish', once end() has been called.
// `listen` is given the function to tell the stream's events to.
function written(stream, name, listen) {
  // Corked writes are held until uncork() has been called as often as
  // cork(); writing out what is queued means writing those too.
  while (stream.writableCorked > 0) stream.uncork();
  if (stream.destroyed) return Promise.resolve(stream.errored ?? destroyed(name));
  // Under Node and Deno a failed write leaves its error here until the tick
  // that emits it, and the stream is writable again after that; Bun keeps it.
  if (stream.errored) return Promise.resolve(stream.errored);
  // A write whose _write threw (Deno's stdio streams rethrow every failure
  // of their synchronous write but EPIPE, ENOSPC on a full disk say, to the
  // caller of write()) leaves the stream writing it for ever: nothing after
  // it is written, and no callback comes, nor 'finish'. Outside a write, only
  // such a stream is both writing and in a synchronous write.
  const state = stream._writableState;
  if (state?.writing === true && state.sync === true) return Promise.resolve(stuck(name));
  const ended = stream.writableEnded;
  if (ended ? stream.writableFinished : !(stream.writableLength > 0)) return Promise.resolve(undefined);
  return new Promise((resolve) => {
    let settled = false;
    const settle = (error) => {
      if (settled) return;
      settled = true;
      resolve(error);
    };
    listen((event, error) => {
      if (event === 'error') settle(error);
      // Node's stdout and stderr undo a destroy() at once, keeping their
      // descriptor and what is queued on it, and only emit 'close': the
      // write's callback still comes, once that is out.
      else if (event === 'close' && !stream.destroyed) return;
      else if (event === 'close') settle(stream.writableFinished ? undefined : stream.errored ?? destroyed(name));
      else if (ended) settle(undefined); // 'finish'
    });
    // After end(), a write would fail with ERR_STREAM_WRITE_AFTER_END.
    if (!ended) stream.write('', (error) => settle(error ?? undefined));
  });
}

async function flushed(name) {
  const stream = process[name];
  if (!stream || typeof stream.write !== 'function') return;
  if (!isMainThread && typeof stream.fd !== 'number') throw throughMainThread(name);
  // Listened for before anything is awaited: the error of a write that
  // failed just before this call is still to be emitted.
  const errors = [];
  let tell = () => {};
  const unwatch = watch(stream, (event, error) => {
    if (event === 'error') errors.push(error);
    tell(event, error);
  });
  try {
    let failure = await written(stream, name, (listener) => { tell = listener; });
    if (failure === undefined && process.versions.bun) {
      const sink = bunSink(stream);
      if (sink === null && mayQueue(stream)) throw unseenBunQueue(name);
      try {
        if (sink !== null) await sink.flush();
      } catch (error) {
        failure = error;
      }
      // Bun reports a write that failed at once only after this call began,
      // and keeps the error on the stream.
      await turn();
      failure ??= stream.errored ?? undefined;
    }
    failure ??= errors[0];
    if (failure !== undefined) {
      // Let the stream emit what it still has to while the listener holds.
      await turn();
      throw errors[0] ?? failure;
    }
  } finally {
    unwatch();
  }
}

// Both streams are waited for, so that each has its listeners back when the
// promise settles; the first failure, stdout's before stderr's, rejects it.
async function flushStdio() {
  const outcomes = await Promise.allSettled([flushed('stdout'), flushed('stderr')]);
  const failed = outcomes.find((outcome) => outcome.status === 'rejected');
  if (failed) throw failed.reason;
}

module.exports = flushStdio;
