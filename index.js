// handover: execvp(file, args[, options]) and doNotCloseOnExit(fd), from the
// native module that loader.js picks for this platform, with
// descriptorOf(value), flushStdio() and handOver(file, args[, options]).
// Loading never throws: where no binary loads, the two native functions throw
// why, and handOver runs the program as a child instead.
'use strict';

const { binding, reason } = require('./loader.js').loadNative();

// Whether process.env on this thread is the C library's environment, which
// the binding passes on by itself: so on the main thread of Node and of Deno,
// where process.env reads and writes it. A worker thread has a copy of its
// own, and Bun's process.env is never written back. Both runtimes define
// process._debugProcess on the main thread only, which costs nothing to look
// at (node:worker_threads takes milliseconds to load); where it is missing,
// the environment is built from process.env, which is right on any thread.
let sharedEnvironment;

// The new program gets process.env as it stands, or options.env. Where no
// binary loads, the binding's stand-in throws why, before anything is built.
// In parentheses, so that V8 compiles it with the module: compiled lazily,
// at its first call, which for most programs is the only one, it would add
// tens of microseconds to the hand-over.
const execvp = (function execvp(file, args, options) {
  if (reason !== null) return binding.execvp(file, args);
  if (options === undefined) {
    if (sharedEnvironment === undefined) {
      sharedEnvironment = process.versions.bun === undefined && typeof process._debugProcess === 'function';
    }
    if (sharedEnvironment) return binding.execvp(file, args);
  }
  return binding.execvp(file, args, require('./lib/environment.js').environment(options, execvp));
});

// The binding's doNotCloseOnExit, then the helpers written in JavaScript,
// each loaded at its first call: a launcher that only hands over does not pay
// for them. Last, whether the native hand-over runs here, and if not, why.
module.exports = {
  execvp,
  doNotCloseOnExit: binding.doNotCloseOnExit,
  descriptorOf: function descriptorOf(value) {
    return require('./lib/descriptor-of.js')(value);
  },
  flushStdio: function flushStdio() {
    return require('./lib/flush-stdio.js')();
  },
  handOver: function handOver(file, args, options) {
    return require('./lib/hand-over.js').handOver(module.exports, file, args, options);
  },
  supported: reason === null,
  unsupportedReason: reason,
};
