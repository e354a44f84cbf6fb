// Finds and loads the native module for the running process. A published
// package carries one stripped prebuild per platform under prebuilds/; a
// clone uses what `npm run build` made under build/Release. Every path is
// spelled out, so that bundlers can follow them.
'use strict';

const SUPPORTED = ['linux-x64-glibc', 'linux-arm64-glibc', 'linux-x64-musl', 'linux-arm64-musl'];

// The program interpreter named in the ELF header of this process's own
// executable, read from its first page: /lib/ld-musl-x86_64.so.1,
// /lib64/ld-linux-x86-64.so.2 and the like; null when there is none (a static
// executable, or one started by naming its loader, `ld.so node`) or the file
// cannot be read. One open and one read, where reading /proc/self/maps makes
// the kernel print hundreds of mappings.
function interpreter(fs, file = '/proc/self/exe') {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
  } catch {
    return null;
  }
  try {
    const page = Buffer.alloc(4096);
    const got = fs.readSync(fd, page, 0, page.length, 0);
    // 64-bit ELF only: both supported architectures are; the others are
    // refused by platform anyway and take the slower ways below.
    if (got < 64 || page.readUInt32BE(0) !== 0x7f454c46 || page[4] !== 2) return null;
    const little = page[5] === 1;
    const u16 = (at) => (little ? page.readUInt16LE(at) : page.readUInt16BE(at));
    const u64 = (at) => Number(little ? page.readBigUInt64LE(at) : page.readBigUInt64BE(at));
    const [phoff, phentsize, phnum] = [u64(0x20), u16(0x36), u16(0x38)];
    for (let i = 0; i < phnum; i += 1) {
      const header = phoff + i * phentsize;
      if (header + 40 > got) return null;
      const type = little ? page.readUInt32LE(header) : page.readUInt32BE(header);
      if (type !== 3) continue; // PT_INTERP
      const [offset, size] = [u64(header + 8), Math.min(u64(header + 32), 4096)];
      let name = page.subarray(offset, offset + size);
      if (offset + size > got) {
        name = Buffer.alloc(size);
        fs.readSync(fd, name, 0, size, offset);
      }
      return name.toString('latin1').replace(/\0[^]*$/, '');
    }
    return null;
  } catch {
    return null;
  } finally {
    fs.closeSync(fd);
  }
}

// The C library of this very process, which need not be the system's (Bun's
// musl build on a glibc system, say): first the dynamic loader that started
// it, then what it has mapped, then the runtime's own report. Deno says so
// itself, and reading /proc would need --allow-read there.
function libc() {
  if (typeof Deno === 'object' && Deno !== null && Deno.build && Deno.build.env) {
    return Deno.build.env === 'musl' ? 'musl' : 'glibc';
  }
  const fs = require('node:fs');
  const loader = interpreter(fs);
  if (loader && /\/ld-musl-[^/]*$/.test(loader)) return 'musl';
  if (loader && /\/ld-linux[^/]*$/.test(loader)) return 'glibc';
  let maps = '';
  try {
    maps = fs.readFileSync('/proc/self/maps', 'latin1');
  } catch {
    // No /proc: the report below.
  }
  // glibc's libc.so.6, or musl's libc (which is also its loader), also when
  // it was replaced on disk since it was mapped.
  if (/\/libc\.so\.6( \(deleted\))?$/m.test(maps)) return 'glibc';
  if (/\/(ld-musl-[^/\s]+|libc\.musl-[^/\s]+)\.so\.1( \(deleted\))?$/m.test(maps)) return 'musl';
  // A static runtime, or no /proc: the runtime's own report, which is slower
  // (it collects much more), names glibc's version only under glibc.
  const header = process.report && process.report.getReport().header;
  return header && header.glibcVersionRuntime ? 'glibc' : 'musl';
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

module.exports = { loadNative, platformKey, SUPPORTED, interpreter };
