// handover: execvp(file, args[, options]) and doNotCloseOnExit(fd), from the
// native module picked for this platform, with descriptorOf(value),
// flushStdio() and handOver(file, args[, options]). A published package
// carries one stripped prebuild per platform under prebuilds/; a clone uses
// what `npm run build` made under build/Release. A load that finds its
// prebuild is this one module, as a second one would cost its resolution,
// read and compile every time; every other path is spelled out in
// lib/other-binaries.js, so that bundlers can follow them.
// Loading never throws: where no binary loads, the two native functions throw
// why, and handOver runs the program as a child instead.
'use strict';

const SUPPORTED = ['linux-x64', 'linux-arm64'];

// The loading runs once, cold, on every load, and all of this file is
// compiled each time: what runs only when the load fails is elsewhere. Each
// function that runs then is in parentheses, which has V8 compile it with the
// module instead of parsing it again at its first call: that halves its cost.

// "linux-x64" and the like. One binary per architecture serves glibc and
// musl: it names no C library, so the dynamic loader binds it to the one the
// process has, and nothing needs finding out before it loads.
const platformKey = (function platformKey() {
  return `${process.platform}-${process.arch}`;
});

// Where a published package keeps the prebuild for `key`, one of SUPPORTED.
const prebuildPath = (function prebuildPath(key) {
  return `prebuilds/${key}/handover.node`;
});

// The binary at `relative` in this package, named to process.dlopen: a
// require() would first resolve the path, with a realpath of every directory
// above, which takes about as long as loading the binary. Undefined where
// the file is not there, as in a bundle, which moved it, or in a clone.
const direct = (function direct(relative) {
  if (typeof __dirname !== 'string' || typeof process.dlopen !== 'function') return undefined;
  const file = `${__dirname}/${relative}`;
  const loaded = { exports: {} };
  try {
    process.dlopen(loaded, file);
  } catch (error) {
    if (!require('node:fs').existsSync(file)) return undefined;
    throw error;
  }
  return loaded.exports;
});

// The native module, or, where none loads, functions that refuse, and the
// Error that says why (from a module of its own, loaded only then). The
// prebuild beside this file first, as a published package has it; where it
// is not there (a bundle, a clone with its own build), the module that
// spells out every path, for bundlers to follow. Never throws: a program
// loads handover everywhere and asks it whether it hands over here. Straight
// code rather than functions, each of which V8 would compile on every load.
let binding;
let reason = null;
{
  let key = process.platform;
  try {
    key = platformKey();
    binding = (SUPPORTED.includes(key) && direct(prebuildPath(key))) ||
      require('./lib/other-binaries.js')(key, direct);
    if (!binding) reason = require('./lib/load-failure.js').notFound(key, SUPPORTED);
  } catch (error) {
    reason = require('./lib/load-failure.js').loadFailed(key, error);
  }
  if (reason !== null) binding = require('./lib/load-failure.js').refusing(reason);
}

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

// For the package's own tools and tests: not part of the API.
Object.defineProperty(module.exports, Symbol.for('handover.platform'), {
  value: Object.freeze({ platformKey, prebuildPath, SUPPORTED }),
});
