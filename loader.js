// Finds and loads the native module for the running process. A published
// package carries one stripped prebuild per platform under prebuilds/; a
// clone uses what `npm run build` made under build/Release. Every path is
// spelled out, so that bundlers can follow them.
'use strict';

const SUPPORTED = ['linux-x64-glibc', 'linux-arm64-glibc', 'linux-x64-musl', 'linux-arm64-musl'];

// The C library of this very process, which need not be the system's (Bun's
// musl build on a glibc system, say): the one mapped into it. Deno says so
// itself, and reading /proc would need --allow-read there.
function libc() {
  if (typeof Deno === 'object' && Deno !== null && Deno.build && Deno.build.env) {
    return Deno.build.env === 'musl' ? 'musl' : 'glibc';
  }
  let maps;
  try {
    maps = require('node:fs').readFileSync('/proc/self/maps', 'latin1');
  } catch {
    // No /proc: the runtime's own report, which is slower (it collects much
    // more), names glibc's version only under glibc.
    const header = process.report && process.report.getReport().header;
    return header && header.glibcVersionRuntime ? 'glibc' : 'musl';
  }
  // glibc's libc.so.6, also when it was replaced on disk since it was mapped.
  return /\/libc\.so\.6( \(deleted\))?$/m.test(maps) ? 'glibc' : 'musl';
}

// "linux-x64-glibc" and the like; other systems have no libc part.
function platformKey() {
  const base = `${process.platform}-${process.arch}`;
  return process.platform === 'linux' ? `${base}-${libc()}` : base;
}

// What a failed require() of a binary means: undefined when the file is not
// there; a file that is there but does not load is an error worth seeing, and
// is thrown. Each require sits in a try block of its own, which also tells
// bundlers that it may be missing; `bun build` puts, for a file that was
// missing when it bundled, a stub that throws "Cannot require module" with
// no code.
function absent(error) {
  const missing = error && (error.code === 'MODULE_NOT_FOUND' || /^Cannot require module /.test(error.message));
  if (missing && /handover\.[a-z.]*node/.test(error.message)) return undefined;
  throw error;
}

function prebuild(key) {
  try {
    switch (key) {
      case 'linux-x64-glibc': return require('./prebuilds/linux-x64/handover.glibc.node');
      case 'linux-arm64-glibc': return require('./prebuilds/linux-arm64/handover.glibc.node');
      case 'linux-x64-musl': return require('./prebuilds/linux-x64/handover.musl.node');
      case 'linux-arm64-musl': return require('./prebuilds/linux-arm64/handover.musl.node');
      default: return undefined;
    }
  } catch (error) {
    return absent(error);
  }
}

function ownBuild() {
  try {
    return require('./build/Release/handover.node');
  } catch (error) {
    return absent(error);
  }
}

// The Error of a binary that is there but does not load: one built for
// another C library or machine, or a runtime that refuses native code (Deno
// without --allow-ffi). What the runtime said is its cause.
function loadFailed(key, cause) {
  const error = new Error(`handover could not load its binary for ${key}: ${cause && cause.message}`, { cause });
  error.code = 'ERR_HANDOVER_LOAD_FAILED';
  error.platform = key;
  return error;
}

// Why there is no binary: this platform has none, or this install lacks it.
function notFound(key) {
  const supported = SUPPORTED.includes(key);
  const error = new Error(supported
    ? `handover has no binary for ${key}: the package lacks its prebuild and no build/Release/handover.node was built; ` +
      'build it with `npm run build`, which needs CMake, g++ 12 or later, make and binutils'
    : `handover does not support ${key}; it runs on ${SUPPORTED.join(', ')}`);
  error.code = supported ? 'ERR_HANDOVER_NOT_BUILT' : 'ERR_HANDOVER_UNSUPPORTED_PLATFORM';
  error.platform = key;
  return error;
}

// Where no binary loads, execvp and doNotCloseOnExit throw, at each call, an
// Error like the one the load gave, with the stack of that call.
function refusing(reason) {
  const refusal = (caller) => {
    const error = new Error(reason.message, 'cause' in reason ? { cause: reason.cause } : undefined);
    error.code = reason.code;
    error.platform = reason.platform;
    if (typeof Error.captureStackTrace === 'function') Error.captureStackTrace(error, caller);
    return error;
  };
  return {
    execvp: function execvp() { throw refusal(execvp); },
    doNotCloseOnExit: function doNotCloseOnExit() { throw refusal(doNotCloseOnExit); },
  };
}

// { binding, reason }: the native module, or, where none loads, functions
// that refuse, and the Error that says why. Never throws: a program loads
// handover everywhere and asks it whether it hands over here.
function loadNative() {
  let key = process.platform;
  let reason;
  try {
    key = platformKey();
    const found = prebuild(key) || ownBuild();
    if (found) return { binding: found, reason: null };
    reason = notFound(key);
  } catch (error) {
    reason = loadFailed(key, error);
  }
  return { binding: refusing(reason), reason };
}

module.exports = { loadNative, platformKey, SUPPORTED };
