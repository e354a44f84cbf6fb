#!/usr/bin/env node
// Checks a built handover.node against what the shipped module promises for
// its platform (scripts/platforms.js): the platform's ELF machine; NEEDED
// exactly the platform's libraries (so no C++ runtime); glibc symbol
// versions no newer than the platform's limit, or none at all on musl; no
// GLIBCXX, CXXABI or GCC versions; napi_register_module_v1 as its only
// export; and hardening: BIND_NOW, RELRO, a non-executable stack, the stack
// protector. Only readelf is used, which reads every architecture.
// Usage: check-binary.js [--target KEY] [path]   (default: linux-x64-glibc,
// build/Release/handover.node); prints each failed check and exits 1.
'use strict';
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { byKey } = require('./platforms.js');

const args = process.argv.slice(2);
const t = args.indexOf('--target');
const platform = byKey(t >= 0 ? args.splice(t, 2)[1] : 'linux-x64-glibc');
const file = path.resolve(args[0] || path.join(__dirname, '../build/Release/handover.node'));
const readelf = (...options) => execFileSync('readelf', [...options, '-W', file], { encoding: 'utf8' });

const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};

const machine = /^\s*Machine:\s*(.+?)\s*$/m.exec(readelf('-h'))?.[1];
check(machine === platform.machine, `machine ${platform.machine} (found: ${machine})`);

// Num: Value Size Type Bind Vis Ndx Name[@version]
const symbols = readelf('--dyn-syms')
  .split('\n')
  .map((l) => l.trim().split(/\s+/))
  .filter((f) => /^\d+:$/.test(f[0]) && f.length >= 8)
  .map(([, , , type, bind, , ndx, name]) => ({ type, bind, defined: ndx !== 'UND', name }));
const exported = symbols
  .filter((s) => s.defined && s.bind !== 'LOCAL' && s.type !== 'SECTION')
  .map((s) => s.name.split('@')[0]);
check(exported.length === 1 && exported[0] === 'napi_register_module_v1',
  `exports exactly napi_register_module_v1 (found: ${exported.join(', ')})`);

const dynamic = readelf('-d');
const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
check(needed.slice().sort().join() === platform.needed.slice().sort().join(),
  `needs ${platform.needed.join(' and ')} only (found: ${needed.join(', ')})`);
check(/\(FLAGS\)[^\n]*BIND_NOW/.test(dynamic) || /\(FLAGS_1\)[^\n]*\bNOW\b/.test(dynamic), 'BIND_NOW');

const segments = readelf('-l');
check(/GNU_RELRO/.test(segments), 'a RELRO segment');
const stack = segments.split('\n').find((l) => /GNU_STACK/.test(l)) || '';
check(stack !== '' && !/\bRWE\b/.test(stack), 'a non-executable stack');

const versions = symbols.map((s) => /@+([A-Z]+)_([0-9.]+)/.exec(s.name)).filter(Boolean);
check(!versions.some((m) => m[1] !== 'GLIBC'), 'no GLIBCXX, CXXABI or GCC symbol versions');
const glibc = [...new Set(versions.filter((m) => m[1] === 'GLIBC').map((m) => m[2]))];
if (platform.glibcMax === null) {
  check(glibc.length === 0, `no glibc symbol versions on musl (found: ${glibc.join(', ')})`);
} else {
  const newer = (v) => {
    const [major, minor] = v.split('.').map(Number);
    const [maxMajor, maxMinor] = platform.glibcMax.split('.').map(Number);
    return major > maxMajor || (major === maxMajor && minor > maxMinor);
  };
  const over = glibc.filter(newer);
  check(over.length === 0, `glibc symbol versions up to ${platform.glibcMax} (found: ${over.join(', ')})`);
}
check(symbols.some((s) => !s.defined && s.name.split('@')[0] === '__stack_chk_fail'),
  'the stack protector (__stack_chk_fail imported)');

if (failures.length > 0) {
  for (const f of failures) console.error(`check-binary: ${file} (${platform.key}): missing: ${f}`);
  process.exit(1);
}
console.log(`check-binary: ${path.relative(process.cwd(), file) || file} (${platform.key}): ok`);
