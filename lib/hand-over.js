// handOver(file, args[, options]): the one call that hands the process over
// wherever the program runs. Where the native module loads, the process is
// replaced, once stdout and stderr are out; elsewhere the program runs as a
// child that node stands in for (lib/run-as-child.js). Loaded at the first
// call, and the fallback only where it is needed.
'use strict';

const { coded, checkHandOver } = require('./errors.js');

// A worker can neither listen for the process's signals nor end the process
// with the child's status.
function inWorker() {
  const error = new Error('handOver: a program cannot run as a child in place of the process from a worker ' +
    'thread, which can neither forward the signals of the process nor end it; hand over from the main thread');
  return coded(error, 'ERR_HANDOVER_WORKER_CHILD', handOver);
}

// Waits for stdout and stderr. A write that failed (EPIPE: the reader has
// gone; a stream destroyed or stuck) does not stop the hand-over: what had no
// reader is lost either way, and the caller asked to become the program.
// What cannot be waited for from here (a worker's stdio, Bun's unseen queue)
// still rejects, as that output is on its way.
const UNWAITABLE = new Set(['ERR_HANDOVER_WORKER_STDIO', 'ERR_HANDOVER_BUN_STDIO']);
async function flushed(handover) {
  try {
    await handover.flushStdio();
  } catch (error) {
    if (error !== null && typeof error === 'object' && UNWAITABLE.has(error.code)) throw error;
  }
}

// The arguments are checked here, once, with Node's codes, whichever way the
// program then runs; execvp keeps its own.
async function handOver(handover, file, args, options) {
  const env = checkHandOver(file, args, options, handOver);
  if (handover.supported) {
    await flushed(handover);
    handover.execvp(file, args, options); // returns only by throwing
  }
  if (!require('node:worker_threads').isMainThread) throw inWorker();
  await flushed(handover);
  return require('./run-as-child.js').runAsChild(file, args, env);
}

module.exports = { handOver };
