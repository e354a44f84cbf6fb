// flushStdio(): waits until what was written so far to process.stdout and
// process.stderr has been handed to the kernel. A hand-over replaces the
// process with whatever a stream still holds in memory, which is lost: a pipe
// whose reader is slower than node takes 64 KiB, and node keeps the rest.
'use strict';

// Node and Deno: a stream calls the callback of a write once everything
// written before it is out, an empty write included. It is not needed when
// nothing is queued (a file, a terminal, an idle pipe).
function queueWritten(stream) {
  return new Promise((resolve, reject) => {
    if (!(stream.writableLength > 0)) return resolve();
    stream.write('', (error) => (error ? reject(error) : resolve()));
  });
}

// Bun writes process.stdout and process.stderr through a sink of its own,
// which queues what the pipe cannot take; the stream's length does not count
// it, and the callback of an empty write comes at once. The sink's flush()
// gives a Promise that settles once its queue is written.
function bunSink(stream) {
  for (const key of Object.getOwnPropertySymbols(stream)) {
    if (key.description !== 'kWriteStreamFastPath') continue;
    const sink = stream[key];
    return sink !== null && typeof sink === 'object' && typeof sink.flush === 'function' ? sink : null;
  }
  return null;
}

// A worker's standard streams under Node and Bun hand what is written to the
// main thread, which writes it when it gets to it; no thread but that one can
// tell when it is out. (Deno's workers write to the descriptor themselves.)
function throughMainThread(name) {
  const error = new Error(`flushStdio: process.${name} of a worker thread goes through the main ` +
    'thread, which this thread cannot wait for; flush and hand over from the main thread');
  error.code = 'ERR_HANDOVER_WORKER_STDIO';
  return error;
}

async function flushed(name) {
  const stream = process[name];
  if (!stream || typeof stream.write !== 'function') return;
  const { isMainThread } = require('node:worker_threads');
  if (!isMainThread && typeof stream.fd !== 'number') throw throughMainThread(name);
  await queueWritten(stream);
  const sink = process.versions.bun ? bunSink(stream) : null;
  if (sink !== null) await sink.flush();
}

async function flushStdio() {
  await Promise.all([flushed('stdout'), flushed('stderr')]);
}

module.exports = flushStdio;
