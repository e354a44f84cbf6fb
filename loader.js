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
// bundlers that it may be missing.
function absent(error) {
  if (error && error.code === 'MODULE_NOT_FOUND' && /handover\.[a-z.]*node/.test(error.message)) return undefined;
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

function loadNative() {
  const key = platformKey();
  const found = prebuild(key) || ownBuild();
  if (found) return found;
  const supported = SUPPORTED.includes(key);
  const error = new Error(supported
    ? `handover has no binary for ${key}: the package lacks its prebuild and no build/Release/handover.node was built; ` +
      'build it with `npm run build`, which needs CMake, g++ 12 or later, make and binutils'
    : `handover does not support ${key}; it runs on ${SUPPORTED.join(', ')}`);
  error.code = supported ? 'ERR_HANDOVER_NOT_BUILT' : 'ERR_HANDOVER_UNSUPPORTED_PLATFORM';
  error.platform = key;
  throw error;
}

module.exports = { loadNative, platformKey, SUPPORTED };
