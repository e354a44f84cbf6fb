#!/usr/bin/env node
// Checks a built handover.node against what the shipped module promises:
// it exports napi_register_module_v1 alone, needs nothing but libc.so.6 with
// glibc symbol versions up to 2.28 (so it loads wherever the official Node
// binaries do), carries no C++ runtime dependency, and is hardened (BIND_NOW,
// RELRO, a non-executable stack, the stack protector).
// Usage: check-binary.js [path]; prints each failed check and exits 1.
'use strict';
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const file = path.resolve(process.argv[2] || path.join(__dirname, '../build/Release/handover.node'));
const tool = (cmd, ...args) => execFileSync(cmd, [...args, file], { encoding: 'utf8' });

const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};

const exported = tool('nm', '-D', '--defined-only')
  .split('\n')
  .filter(Boolean)
  .map((l) => l.trim().split(/\s+/).pop());
check(exported.length === 1 && exported[0] === 'napi_register_module_v1',
  `exports exactly napi_register_module_v1 (found: ${exported.join(', ')})`);

const dynamic = tool('readelf', '-d', '-W');
const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
check(needed.length === 1 && needed[0] === 'libc.so.6', `needs libc.so.6 only (found: ${needed.join(', ')})`);
check(/\(FLAGS\)[^\n]*BIND_NOW/.test(dynamic) || /\(FLAGS_1\)[^\n]*\bNOW\b/.test(dynamic), 'BIND_NOW');

const segments = tool('readelf', '-l', '-W');
check(/GNU_RELRO/.test(segments), 'a RELRO segment');
const stack = segments.split('\n').find((l) => /GNU_STACK/.test(l)) || '';
check(stack !== '' && !/\bRWE\b/.test(stack), 'a non-executable stack');

const imports = tool('objdump', '-T');
const versions = [...imports.matchAll(/\b(GLIBC|GLIBCXX|CXXABI|GCC)_([0-9.]+)/g)];
check(!versions.some((m) => m[1] !== 'GLIBC'), 'no GLIBCXX, CXXABI or GCC symbol versions');
const newer = versions
  .filter((m) => m[1] === 'GLIBC')
  .filter((m) => {
    const [major, minor] = m[2].split('.').map(Number);
    return major > 2 || (major === 2 && minor > 28);
  })
  .map((m) => m[0]);
check(newer.length === 0, `glibc symbol versions up to 2.28 (found: ${[...new Set(newer)].join(', ')})`);
check(/__stack_chk_fail/.test(imports), 'the stack protector (__stack_chk_fail imported)');

if (failures.length > 0) {
  for (const f of failures) console.error(`check-binary: ${file}: missing: ${f}`);
  process.exit(1);
}
console.log(`check-binary: ${path.relative(process.cwd(), file) || file}: ok`);
