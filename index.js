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
// module instead of parsing it a second time at its first call.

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
  // Deno would ask on the terminal for what it has not granted: where it has
  // not, the load fails, and handOver runs a child.
  if (typeof Deno === 'object' && Deno !== null &&
    ['ffi', 'read'].some((name) => Deno.permissions.querySync({ name, path: file }).state !== 'granted')) {
    const NotCapable = (Deno.errors && Deno.errors.NotCapable) || Error; // the class of Deno's own refusal
    throw new NotCapable(`Deno has not granted ffi and read access to ${file}, which are needed to load it (--allow-ffi, --allow-read)`);
  }
  const loaded = { exports: {} };
  try {
    process.dlopen(loaded, file);
  } catch (error) {
    if (!require('node:fs').existsSync(file)) return undefined;
    throw error;
  }
  return loaded.exports;
});

// The native module: the prebuild beside this file, as a published package
// has it, else the paths that bundles and clones use. Never throws, as a
// program loads handover everywhere and asks whether it hands over here:
// where none loads, stand-ins that throw why. Straight code, not functions
// that V8 would compile on every load.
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

// Whether the binding may pass the C library's environment on as it is: on
// Node's main thread only (the one that defines process._debugProcess; a
// worker's process.env is a copy, Bun's and Deno's go through the runtime),
// while process.env is still Node's own object over it, and while no worker
// can exist: one with SHARE_ENV writes the environment under a lock of
// Node's that the binding cannot take, so a read beside it can meet a freed
// array. Node has loaded internal/worker wherever a Worker was made, and not
// at start-up. Elsewhere process.env is read, under the runtime's own lock,
// as spawn reads it.
let nodeMainThread;
let ownEnvironment = null;
let workersMayRun = false;
// Whether env is the runtime's own process.env object rather than a
// replacement. Node's, like setenv(3), refuses a name with a '=' and keeps
// nothing, where a replacement (a plain object, a copy) takes it, and loses
// it again at once; Deno's throws its own TypeError. No throw on Node, where
// the first throw of a process is slow enough to show in the hand-over.
const probeName = '=handover';
const isOwnEnvironment = (function isOwnEnvironment(env) {
  if (env === ownEnvironment) return true;
  if (env === null || typeof env !== 'object' || !Object.isExtensible(env) || Object.hasOwn(env, probeName)) return false;
  let kept;
  try {
    env[probeName] = '';
    kept = probeName in env;
  } catch (error) {
    kept = typeof Deno !== 'object' || !(error instanceof TypeError) || !error.message.includes('invalid characters');
    if (kept) return false;
  }
  if (kept) {
    delete env[probeName];
    return false;
  }
  ownEnvironment = env;
  return true;
});
const passesEnviron = (function passesEnviron() {
  if (nodeMainThread === undefined) {
    nodeMainThread = process.versions.bun === undefined && process.versions.deno === undefined &&
      typeof Deno === 'undefined' && typeof process._debugProcess === 'function';
  }
  if (!nodeMainThread || workersMayRun) return false;
  const loaded = process.moduleLoadList;
  workersMayRun = !Array.isArray(loaded) || loaded.includes('NativeModule internal/worker');
  return !workersMayRun && isOwnEnvironment(process.env);
});

// The NAME=value strings of env's `keys` whose value is not undefined, the
// value turned into a string as a template does, as spawn makes them. An
// entry that holds a NUL goes to refuse(key, value), which throws as spawn
// does; with no refuse, the result is undefined. Here, as loading
// lib/environment.js would cost a call with no options more than building.
const pairsOf = (function pairsOf(env, keys, refuse) {
  const pairs = [];
  for (const key of keys) {
    const value = env[key];
    if (value === undefined) continue;
    const pair = `${key}=${value}`;
    if (pair.includes('\u0000')) {
      if (refuse === undefined) return undefined;
      refuse(key, value);
    }
    pairs.push(pair);
  }
  return pairs;
});

// process.env as NAME=value strings, where the binding may not pass the C
// library's environment on. Deno's process.env calls into the runtime for
// each key, where Deno.env.toObject() makes one call for all, with the same
// keys and values. Object.keys: process.env has no inherited keys, and a
// for-in walk over a worker's copy is slower. `refuse` as pairsOf's.
const processEnvironment = (function processEnvironment(refuse) {
  let env = process.env;
  if (typeof Deno === 'object' && Deno !== null && Deno.env && typeof Deno.env.toObject === 'function' &&
      isOwnEnvironment(env)) {
    env = Deno.env.toObject();
  }
  return pairsOf(env, Object.keys(env), refuse);
});

// What lib/environment.js builds the environment with.
const environ = { passesEnviron, processEnvironment, pairsOf };

// The new program gets process.env as it stands, or options.env. Where no
// binary loads, the binding's stand-in throws why, before anything is built.
// In parentheses, so that V8 compiles it with the module: compiled lazily,
// at its first call, which for most programs is the only one, it would slow
// the hand-over itself.
const execvp = (function execvp(file, args, options) {
  if (reason !== null) return binding.execvp(file, args);
  if (options === undefined) {
    if (passesEnviron()) return binding.execvp(file, args);
    const pairs = processEnvironment();
    if (pairs !== undefined) return binding.execvp(file, args, pairs);
  }
  return binding.execvp(file, args, require('./lib/environment.js').environment(options, execvp, environ));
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
