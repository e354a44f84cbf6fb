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

const SUPPORTED = ['linux-x64-glibc', 'linux-arm64-glibc', 'linux-x64-musl', 'linux-arm64-musl'];

// The platform's detection and the loading run once, cold, on every load,
// and all of this file is compiled each time: what runs only when the load
// fails is elsewhere. Each function that runs then is in parentheses, which
// has V8 compile it with the module instead of parsing it again at its first
// call: that halves its cost.

// The 32-bit little-endian word at `at`, signed: one of 2^31 or more reads
// as negative. Plain reads of bytes, where a DataView or Buffer's readers
// would cost more than the whole header's parse the first time.
const word = (function word(bytes, at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24;
});

// The program interpreter named in the ELF header of this process's own
// executable, from the start of the file, where linkers put it:
// /lib/ld-musl-x86_64.so.1, /lib64/ld-linux-x86-64.so.2 and the like; null
// when there is none (a static executable, or one started by naming its
// loader, `ld.so node`) or it cannot be read. An open and one read, where
// reading /proc/self/maps makes the kernel print hundreds of mappings; and,
// as every load runs it once, cold, no BigInt, regular expression, DataView
// or helper closure either.
const interpreter = (function interpreter(fs, file = '/proc/self/exe') {
  let fd;
  try {
    fd = fs.openSync(file, 0); // O_RDONLY, as a number: no flags string to parse
  } catch {
    return null;
  }
  try {
    const head = Buffer.allocUnsafe(2048); // from the shared pool
    const got = fs.readSync(fd, head, 0, 2048, 0);
    // 64-bit little-endian ELF only, as both supported architectures are;
    // anything else takes the slower ways of platformKey().
    if (got < 64 || word(head, 0) !== 0x464c457f || head[4] !== 2 || head[5] !== 1) return null;
    // Offsets and sizes beyond 2 GiB (negative here) or 4 GiB (a high word)
    // are past the head anyway.
    const phoff = word(head, 0x20);
    const phentsize = head[0x36] | head[0x37] << 8;
    const end = phoff + (head[0x38] | head[0x39] << 8) * phentsize;
    if (phoff < 0 || word(head, 0x24) !== 0 || phentsize < 40 || end > got) return null;
    for (let at = phoff; at < end; at += phentsize) {
      if (word(head, at) !== 3) continue; // PT_INTERP
      const offset = word(head, at + 8);
      const size = word(head, at + 32);
      if (offset < 0 || size < 0 || word(head, at + 12) !== 0 || word(head, at + 36) !== 0 || offset + size > got) {
        return null;
      }
      const name = head.latin1Slice(offset, offset + size);
      const nul = name.indexOf('\0');
      return nul < 0 ? name : name.slice(0, nul);
    }
    return null;
  } catch {
    return null;
  } finally {
    fs.closeSync(fd);
  }
});

// "linux-x64-glibc" and the like; other systems have no libc part. The C
// library is this very process's, which need not be the system's (Bun's musl
// build on a glibc system, say): first the dynamic loader that started it,
// then (in a module of its own, for the runtimes that have none: a static
// one, or one started by naming its loader) what it has mapped and the
// runtime's own report. Deno says so itself, and reading /proc would need
// --allow-read there.
const platformKey = (function platformKey() {
  const base = `${process.platform}-${process.arch}`;
  if (process.platform !== 'linux') return base;
  if (typeof Deno === 'object' && Deno !== null && Deno.build && Deno.build.env) {
    return `${base}-${Deno.build.env === 'musl' ? 'musl' : 'glibc'}`;
  }
  // process.getBuiltinModule (Node 20.16, 22.3 and later, Bun, Deno) takes
  // a fraction of what require() from a module does the first time.
  const fs = typeof process.getBuiltinModule === 'function' ? process.getBuiltinModule('node:fs') : require('node:fs');
  const loader = interpreter(fs);
  const name = loader === null ? '' : loader.slice(loader.lastIndexOf('/') + 1);
  if (name.startsWith('ld-musl-')) return `${base}-musl`;
  if (name.startsWith('ld-linux')) return `${base}-glibc`;
  return `${base}-${require('./lib/mapped-libc.js')(fs)}`;
});

// Where a published package keeps the prebuild for `key`, one of SUPPORTED:
// prebuilds/linux-x64/handover.glibc.node and the like, as the table of
// platforms has it.
const prebuildPath = (function prebuildPath(key) {
  const libc = key.lastIndexOf('-');
  return `prebuilds/${key.slice(0, libc)}/handover.${key.slice(libc + 1)}.node`;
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

// Whether the binding may pass the C library's environment on as it is:
// only on the main thread of Node (which alone defines process._debugProcess:
// in a worker, process.env is a copy of the thread's own, and Bun's and
// Deno's are read through the runtime), only while process.env is still
// Node's own object over that environment, and only while no worker thread
// can exist, as one started with SHARE_ENV writes the environment under
// Node's lock, which the binding cannot take: a read beside it can meet a
// freed array or a half-moved entry. Node loads internal/worker for every
// Worker, and it is not loaded at start-up. Everywhere else the environment
// is read through process.env, under the runtime's own lock, as spawn reads
// it.
let nodeMainThread;
let ownEnvironment = null;
let workersMayRun = false;
// Whether env is the runtime's own process.env object rather than a
// replacement. Node's, like setenv(3), refuses a name with a '=' and keeps
// nothing, where a replacement (a plain object, a copy) takes it, and loses
// it again at once; Deno's throws its own TypeError. No throw on Node, where
// a first throw costs the hand-over tens of microseconds.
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

// process.env as the NAME=value strings that the binding passes on, where it
// may not pass the C library's environment (a worker, a replaced
// process.env, once a worker may run, Bun, Deno); undefined where an entry
// holds a NUL, which lib/environment.js refuses as spawn does. Built here, as
// loading that module would cost a call with no options more than building
// does. Deno's own process.env answers each key with a call into the
// runtime, which Deno.env.toObject() makes once for all of them, under the
// same lock, with the same keys and values.
const processEnvironment = (function processEnvironment() {
  let env = process.env;
  if (typeof Deno === 'object' && Deno !== null && Deno.env && typeof Deno.env.toObject === 'function' &&
      isOwnEnvironment(env)) {
    env = Deno.env.toObject();
  }
  const pairs = [];
  // process.env has no inherited keys, and listing them once is cheaper
  // than a for-in walk over a worker's copy.
  for (const key of Object.keys(env)) {
    const value = env[key];
    if (value === undefined) continue;
    const pair = `${key}=${value}`;
    if (pair.includes('\u0000')) return undefined;
    pairs.push(pair);
  }
  return pairs;
});

// The new program gets process.env as it stands, or options.env. Where no
// binary loads, the binding's stand-in throws why, before anything is built.
// In parentheses, so that V8 compiles it with the module: compiled lazily,
// at its first call, which for most programs is the only one, it would add
// tens of microseconds to the hand-over.
const execvp = (function execvp(file, args, options) {
  if (reason !== null) return binding.execvp(file, args);
  if (options === undefined) {
    if (passesEnviron()) return binding.execvp(file, args);
    const pairs = processEnvironment();
    if (pairs !== undefined) return binding.execvp(file, args, pairs);
  }
  return binding.execvp(file, args,
    require('./lib/environment.js').environment(options, execvp, passesEnviron, processEnvironment));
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

// For the package's own tools and tests, which need the detection: not part
// of the API.
Object.defineProperty(module.exports, Symbol.for('handover.platform'), {
  value: Object.freeze({ platformKey, interpreter, prebuildPath, SUPPORTED }),
});
