#!/usr/bin/env node
// The release gate: checks a built handover.node against what the shipped
// module promises for its platform (scripts/compile/platforms.js). One binary serves
// glibc and musl because it names no C library, and the dynamic loader binds
// each of its imports to whichever libc the process has; so it must have
//  - the platform's ELF machine;
//  - no NEEDED entry and no version need: no library named, no symbol
//    version asked for (so no C++ runtime either);
//  - only imports of Node-API or of IMPORTS below, the reviewed table;
//  - every C library import exported by musl's libc.so of its architecture;
//  - every C library import bound, unversioned, by glibc's libc.so.6 or
//    ld.so to a version no newer than GLIBC_2.17 and not GLIBC_PRIVATE: a
//    reference without a version takes a symbol's default (@@) version;
//  - napi_register_module_v1 as its only export;
//  - BIND_NOW, RELRO, a non-executable stack, the stack protector.
// Only readelf is used, which reads every architecture.
//
// Usage: check-binary.js [--target KEY] [--musl-libc FILE] [path]
//   KEY defaults to linux-x64, path to build/Release/handover.node; musl's
//   libc.so to the platform's, else the musl toolchain's when cached. Prints
//   each failed check and exits 1.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { byKey } = require('../compile/platforms.js');
const { toolchain } = require('../setup/cache.js');

// The C library functions and objects that the module may import, each
// exported under the same name and ABI by glibc and musl on x64 and arm64
// (test/native/c_library_abi.c prints the constants, sizes and layouts that
// cross with them, for test/libc.test.js to compare). A new import is added
// here after checking that. Names that glibc's headers may substitute (the
// __isoc23_ forms of strtol and the like from glibc 2.38 on, the _chk forms
// of fortified calls, the 64-suffixed ones) are absent on purpose.
const IMPORTS = new Set([
  // memory and strings
  'malloc', 'realloc', 'free', 'memcpy', 'memmove', 'memchr', 'strlen', 'strnlen', 'strchr', 'strrchr', 'strcmp',
  'strncmp', 'strstr',
  // the process
  'abort', 'getenv', 'environ', 'execve', 'getpid', 'getuid', 'geteuid', 'getgid', 'getegid', 'getgroups',
  'getrlimit', 'sysconf', 'uname', 'syscall', 'clock_gettime', 'nanosleep', 'dl_iterate_phdr',
  '__errno_location', '__stack_chk_fail',
  // signals and the lock
  'sigaction', 'sigemptyset', 'pthread_mutex_lock', 'pthread_mutex_unlock',
  // files and descriptors
  'open', 'openat', 'close', 'read', 'write', 'writev', 'pwrite', 'lseek', 'ftruncate', 'fcntl', 'flock',
  'pipe2', 'mmap', 'munmap', 'statfs', 'fstatfs', 'getxattr',
]);
// Only on arm64, where glibc keeps the stack protector's guard in ld.so and
// musl in libc; x64 reads it from the thread's TCB.
const ARM64_IMPORTS = new Set(['__stack_chk_guard']);

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args.splice(i, 2)[1] : undefined;
};
const platform = byKey(option('--target') || 'linux-x64');
const muslGiven = option('--musl-libc');
const file = path.resolve(args[0] || path.join(__dirname, '../../build/Release/handover.node'));
const readelf = (options, of = file) => execFileSync('readelf', [...options, '-W', of], { encoding: 'utf8' });

const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};

// Num: Value Size Type Bind Vis Ndx Name[@version]
const dynamicSymbols = (of) => readelf(['--dyn-syms'], of)
  .split('\n')
  .map((l) => l.trim().split(/\s+/))
  .filter((f) => /^\d+:$/.test(f[0]) && f.length >= 8)
  .map(([, , , type, bind, , ndx, name]) => {
    const at = name.indexOf('@');
    return {
      type, bind, defined: ndx !== 'UND',
      name: at < 0 ? name : name.slice(0, at),
      version: at < 0 ? null : name.slice(at).replace(/^@+/, ''),
      isDefault: at >= 0 && name.startsWith('@@', at),
    };
  });

const machine = /^\s*Machine:\s*(.+?)\s*$/m.exec(readelf(['-h']))?.[1];
check(machine === platform.machine, `machine ${platform.machine} (found: ${machine})`);

const symbols = dynamicSymbols(file);
const exported = symbols.filter((s) => s.defined && s.bind !== 'LOCAL' && s.type !== 'SECTION').map((s) => s.name);
check(exported.length === 1 && exported[0] === 'napi_register_module_v1',
  `exports exactly napi_register_module_v1 (found: ${exported.join(', ')})`);

const dynamic = readelf(['-d']);
const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
check(needed.length === 0, `no NEEDED entry (found: ${needed.join(', ')})`);
const versionNeeds = /\(VERNEED\)/.test(dynamic) || /Version needs section/.test(readelf(['-V']));
const versioned = symbols.filter((s) => s.version !== null).map((s) => `${s.name}@${s.version}`);
check(!versionNeeds && versioned.length === 0, `no version need (found: ${versioned.join(', ') || 'a version needs section'})`);
check(/\(FLAGS\)[^\n]*BIND_NOW/.test(dynamic) || /\(FLAGS_1\)[^\n]*\bNOW\b/.test(dynamic), 'BIND_NOW');

const segments = readelf(['-l']);
check(/GNU_RELRO/.test(segments), 'a RELRO segment');
const stack = segments.split('\n').find((l) => /GNU_STACK/.test(l)) || '';
check(stack !== '' && !/\bRWE\b/.test(stack), 'a non-executable stack');

const imports = [...new Set(symbols.filter((s) => !s.defined && s.name !== '').map((s) => s.name))];
check(imports.includes('__stack_chk_fail'), 'the stack protector (__stack_chk_fail imported)');
const allowed = (name) => IMPORTS.has(name) || (platform.machine === 'AArch64' && ARM64_IMPORTS.has(name));
const libcImports = imports.filter((name) => !name.startsWith('napi_'));
const unreviewed = libcImports.filter((name) => !allowed(name));
check(unreviewed.length === 0, `only imports of the reviewed table (not in it: ${unreviewed.join(', ')})`);

// musl: every import exported by its libc.so (which is also its loader).
function muslLibc() {
  if (muslGiven) return muslGiven;
  if (platform.muslLibc && fs.existsSync(platform.muslLibc)) return platform.muslLibc;
  const root = toolchain(platform.muslTriple);
  const inToolchain = root && path.join(root, 'sysroot/usr/lib/libc.so');
  return inToolchain && fs.existsSync(inToolchain) ? inToolchain : null;
}
const musl = muslLibc();
if (musl === null) {
  check(false, `musl's libc.so for ${platform.muslTriple} to check the imports against ` +
    `(${platform.muslLibc ? `${platform.muslLibc}, from Debian's musl package, or ` : ''}` +
    `bash scripts/setup/toolchains.sh ${platform.muslTriple})`);
} else {
  const exports = new Set(dynamicSymbols(musl).filter((s) => s.defined && s.bind !== 'LOCAL').map((s) => s.name));
  const missing = libcImports.filter((name) => !exports.has(name));
  check(missing.length === 0, `every C library import exported by musl (${musl} lacks: ${missing.join(', ')})`);
}

// glibc: what an unversioned reference binds to in libc.so.6 or ld.so, the
// symbol's base definition or else its default version.
const GLIBC_MAX = [2, 17];
const newer = (version) => {
  const m = /^GLIBC_(\d+)\.(\d+)/.exec(version);
  if (!m) return true;
  const [major, minor] = [Number(m[1]), Number(m[2])];
  return major > GLIBC_MAX[0] || (major === GLIBC_MAX[0] && minor > GLIBC_MAX[1]);
};
const glibcDefinitions = new Map();
for (const library of platform.glibcLibraries) {
  if (!fs.existsSync(library)) {
    check(false, `glibc's ${library} to check the imports against`);
    continue;
  }
  for (const s of dynamicSymbols(library)) {
    if (!s.defined || s.bind === 'LOCAL' || (s.version !== null && !s.isDefault)) continue;
    if (!glibcDefinitions.has(s.name)) glibcDefinitions.set(s.name, s.version ?? 'base');
  }
}
if (glibcDefinitions.size > 0) {
  const absent = libcImports.filter((name) => !glibcDefinitions.has(name));
  check(absent.length === 0, `every C library import exported by glibc (absent: ${absent.join(', ')})`);
  const late = libcImports.filter((name) => glibcDefinitions.has(name) && glibcDefinitions.get(name) !== 'base' &&
    newer(glibcDefinitions.get(name))).map((name) => `${name}@@${glibcDefinitions.get(name)}`);
  check(late.length === 0, `every C library import bound in glibc to GLIBC_2.17 or older, none private (found: ${late.join(', ')})`);
}

if (failures.length > 0) {
  for (const f of failures) console.error(`check-binary: ${file} (${platform.key}): missing: ${f}`);
  process.exit(1);
}
console.log(`check-binary: ${path.relative(process.cwd(), file) || file} (${platform.key}): ok`);
