// The loader's choice of C library: the ELF interpreter of the running
// executable first, then what the process has mapped, then the runtime's own
// report, and Deno's word for itself. Each layer is faked in a fresh process
// by a preload script, so that every way through is taken here.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, tempDir, runtimeCommand, platform } = require('./helpers');
const { interpreter, platformKey } = require('../index.js')[Symbol.for('handover.platform')];
const { platforms } = require('../scripts/platforms.js');

// A 64-bit ELF header with a PHDR, an optional INTERP and a LOAD entry, as a
// linker lays them out; the options break one thing at a time.
function elf({ interp = null, interpAt = 64 + 3 * 56, elfClass = 2, data = 1, length } = {}) {
  const file = Buffer.alloc(Math.max(interpAt + 64, 512));
  file.writeUInt32BE(0x7f454c46, 0);
  file[4] = elfClass;
  file[5] = data;
  file[6] = 1;
  file.writeBigUInt64LE(64n, 0x20); // e_phoff
  file.writeUInt16LE(56, 0x36); // e_phentsize
  const entries = [[6, 64, 3 * 56], ...(interp === null ? [] : [[3, interpAt, interp.length + 1]]), [1, 0, 4096]];
  file.writeUInt16LE(entries.length, 0x38); // e_phnum
  for (const [i, [type, offset, size]] of entries.entries()) {
    const at = 64 + i * 56;
    file.writeUInt32LE(type, at);
    file.writeBigUInt64LE(BigInt(offset), at + 8);
    file.writeBigUInt64LE(BigInt(size), at + 32);
  }
  if (interp !== null) file.write(`${interp}\0`, interpAt, 'latin1');
  return length === undefined ? file : file.subarray(0, length);
}

test('reads the program interpreter from the ELF header, and nothing from a file that has none', (t) => {
  const dir = tempDir('elf', t);
  const cases = [
    ['glibc on x64', elf({ interp: '/lib64/ld-linux-x86-64.so.2' }), '/lib64/ld-linux-x86-64.so.2'],
    ['musl on arm64', elf({ interp: '/lib/ld-musl-aarch64.so.1' }), '/lib/ld-musl-aarch64.so.1'],
    ['a static executable: no INTERP entry', elf(), null],
    ['the name beyond the first 2 KiB', elf({ interp: '/lib/ld-musl-x86_64.so.1', interpAt: 8192 }), null],
    ['a 32-bit ELF', elf({ interp: '/lib/ld-linux.so.2', elfClass: 1 }), null],
    ['a big-endian ELF', elf({ interp: '/lib/ld64.so.1', data: 2 }), null],
    ['cut inside the program headers', elf({ interp: '/lib/ld-linux-aarch64.so.1', length: 100 }), null],
    ['cut inside the ELF header', elf({ length: 40 }), null],
    ['a script', Buffer.from('#!/bin/sh\necho not an ELF file\n'), null],
    ['an empty file', Buffer.alloc(0), null],
  ];
  for (const [name, bytes, want] of cases) {
    const file = path.join(dir, name.replace(/\W+/g, '-'));
    fs.writeFileSync(file, bytes);
    assert.equal(interpreter(fs, file), want, name);
  }
  assert.equal(interpreter(fs, path.join(dir, 'absent')), null, 'a file that is not there');
  assert.equal(interpreter(fs, dir), null, 'a directory');
});

test('names the interpreter of the running executable as readelf does', (t) => {
  const r = spawnSync('readelf', ['-lW', process.execPath], { encoding: 'utf8' });
  if (r.error) return t.skip('no readelf');
  const [, named = null] = /\[Requesting program interpreter: ([^\]]+)\]/.exec(r.stdout) || [];
  // Only the first 2 KiB are read: an interpreter that patchelf moved
  // beyond them (a runtime given another RPATH, a Nix build) is not named,
  // and the mappings tell the C library instead.
  const [, offset = '0', size = '0'] = /^\s*INTERP\s+0x([0-9a-f]+)\s+\S+\s+\S+\s+0x([0-9a-f]+)/m.exec(r.stdout) || [];
  const want = parseInt(offset, 16) + parseInt(size, 16) <= 2048 ? named : null;
  assert.equal(interpreter(fs), want);
  assert.equal(interpreter(fs, process.execPath), want);
});

// Runs `platformKey()` in a fresh process of the runtime under test, with the
// layers that `fake` names replaced: `exe` stands for /proc/self/exe (null:
// not there), `maps` for the text of /proc/self/maps (null: not there),
// `glibc` for what the runtime's report says, `deno` for Deno.build.env.
function keyUnder(dir, fake) {
  const preload = path.join(dir, 'fake.js');
  fs.writeFileSync(preload, `
    const fs = require('node:fs');
    const fake = JSON.parse(process.env.HANDOVER_FAKE);
    const missing = (file) => Object.assign(new Error('ENOENT: ' + file), { code: 'ENOENT' });
    const { openSync, readFileSync } = fs;
    fs.openSync = function (file, ...rest) {
      if (file === '/proc/self/exe' && 'exe' in fake) {
        if (fake.exe === null) throw missing(file);
        return openSync.call(this, fake.exe, ...rest);
      }
      return openSync.call(this, file, ...rest);
    };
    fs.readFileSync = function (file, ...rest) {
      if (file === '/proc/self/maps' && 'maps' in fake) {
        if (fake.maps === null) throw missing(file);
        return fake.maps;
      }
      return readFileSync.call(this, file, ...rest);
    };
    if ('glibc' in fake) {
      process.report.getReport = () => ({ header: fake.glibc ? { glibcVersionRuntime: '2.36' } : {} });
    }
    if ('deno' in fake) globalThis.Deno = { build: { env: fake.deno } };`);
  const [command, args] = runtimeCommand(['-r', preload, '-p', `require(${JSON.stringify(root)})[Symbol.for('handover.platform')].platformKey()`]);
  const r = spawnSync(command, args, { encoding: 'utf8', env: { ...process.env, HANDOVER_FAKE: JSON.stringify(fake) } });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim();
}

test('picks the C library by the interpreter, else the mappings, else the report', (t) => {
  const dir = tempDir('libc', t);
  const exe = (name, interp) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, elf({ interp }));
    return file;
  };
  const glibcExe = exe('glibc', '/lib64/ld-linux-x86-64.so.2');
  const muslExe = exe('musl', '/lib/ld-musl-x86_64.so.1');
  const staticExe = exe('static', null);
  const map = (file) => `7f0000000000-7f0000001000 r-xp 00000000 08:01 1234 ${file}\n`;
  const base = `${process.platform}-${process.arch}`;
  const cases = [
    // Bun's musl build on a glibc system: its own loader says musl, though
    // glibc is the system's.
    ['a musl interpreter', { exe: muslExe, maps: map('/usr/lib/x86_64-linux-gnu/libc.so.6') }, 'musl'],
    ['a glibc interpreter', { exe: glibcExe, maps: map('/lib/ld-musl-x86_64.so.1') }, 'glibc'],
    // Started by naming its loader, or static: the mappings decide.
    ['no interpreter, glibc mapped', { exe: staticExe, maps: map('/lib/x86_64-linux-gnu/libc.so.6') }, 'glibc'],
    ['no interpreter, glibc mapped and replaced on disk', { exe: staticExe, maps: map('/lib/libc.so.6 (deleted)') }, 'glibc'],
    ['no interpreter, musl mapped', { exe: staticExe, maps: map('/lib/ld-musl-aarch64.so.1') }, 'musl'],
    ['no interpreter, Alpine\'s musl name mapped', { exe: staticExe, maps: map('/usr/lib/libc.musl-x86_64.so.1') }, 'musl'],
    // A static runtime maps no C library: its report says which it has.
    ['static, built with glibc', { exe: staticExe, maps: map('/usr/bin/node'), glibc: true }, 'glibc'],
    ['static, built with musl', { exe: staticExe, maps: map('/usr/bin/node'), glibc: false }, 'musl'],
    // No /proc at all.
    ['no /proc, glibc', { exe: null, maps: null, glibc: true }, 'glibc'],
    ['no /proc, musl', { exe: null, maps: null, glibc: false }, 'musl'],
    // Deno names its own, and /proc would need --allow-read.
    ['Deno, musl', { deno: 'musl', exe: null, maps: null, glibc: true }, 'musl'],
    ['Deno, gnu', { deno: 'gnu', exe: muslExe }, 'glibc'],
  ];
  for (const [name, fake, libc] of cases) assert.equal(keyUnder(dir, fake), `${base}-${libc}`, name);
});

test('the real thing: this runtime, and Bun\'s musl build on this glibc system', (t) => {
  assert.equal(platformKey(), platform);
  const bunMusl = platforms.find((p) => p.key === `linux-${process.arch}-musl`);
  if (platform.endsWith('-musl')) return t.skip('the runtime under test is a musl build itself');
  if (process.platform !== 'linux' || !bunMusl) return t.skip('Bun\'s musl builds are for Linux on x64 and arm64');
  // Only from the caches: nothing is installed for this test.
  const cache = process.env.HANDOVER_RUNTIME_CACHE || path.join(os.homedir(), '.cache/handover-runtimes');
  const bun = path.join(cache, 'bun-musl/node_modules/@oven', `bun-linux-${process.arch === 'x64' ? 'x64' : 'aarch64'}-musl`, 'bin/bun');
  const toolchain = spawnSync('bash', [path.join(root, 'scripts/toolchains.sh'), '--cached', bunMusl.triple],
    { encoding: 'utf8' }).stdout.trim();
  if (process.arch !== 'x64' || !fs.existsSync(bun) || !toolchain) {
    return t.skip('Bun\'s x64 musl build or the musl toolchain (its libstdc++) is not at hand');
  }
  const r = spawnSync(bun, ['-p', `require(${JSON.stringify(root)})[Symbol.for('handover.platform')].platformKey()`], {
    // Nothing preloaded: a sanitizer run's runtime is a glibc library.
    encoding: 'utf8', env: { ...process.env, LD_PRELOAD: '', LD_LIBRARY_PATH: path.join(toolchain, bunMusl.triple, 'lib64') },
  });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), `linux-${process.arch}-musl`);
});
