#!/usr/bin/env node
// Builds what the benchmarks run besides the module itself, with the C
// compiler directly, into bench/out/ (git-ignored): the tiny programs and the
// bench-only addon. Not part of the module's build or of its tests.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const bench = __dirname;
const root = path.resolve(bench, '..');
const out = path.join(bench, 'out');
const src = path.join(bench, 'native');
const cc = process.env.CC || 'cc';
const cxx = process.env.CXX || 'c++';

function compile(args, compiler = cc) {
  execFileSync(compiler, args, { stdio: 'inherit' });
}

// True when output is newer than every input.
function fresh(output, inputs) {
  try {
    const made = fs.statSync(output).mtimeMs;
    return inputs.every((i) => fs.statSync(i).mtimeMs <= made);
  } catch {
    return false;
  }
}

function build() {
  fs.mkdirSync(out, { recursive: true });
  const headers = path.dirname(
    require.resolve('node-api-headers/include/node_api.h', { paths: [root] }));
  // Static programs: no dynamic loader between execve(2) and main(), so the
  // figures are about the hand-over, not about ld.so. The stamp goes without
  // libc (see stamp.c); stamp-libc is the same with glibc's static start-up.
  const programs = [
    ['stamp', 'stamp.c', ['-nostdlib', '-fno-stack-protector', '-fno-builtin']],
    ['stamp-libc', 'stamp-libc.c', []],
    ['relay', 'relay.c', []],
    ['rest', 'rest.c', []],
  ];
  for (const [name, file, flags] of programs) {
    const input = path.join(src, file);
    const output = path.join(out, name);
    if (!fresh(output, [input, __filename]))
      compile(['-O2', '-static', '-Wall', ...flags, '-o', output, input]);
  }
  // The module's PATH search, built from its own source, timed alone.
  const probing = ['path_search', 'c_library', 'argument_space', 'execute_permission', 'program_head', 'kernel_release']
    .map((name) => path.join(root, 'src/process/search', name));
  const searchIn = [path.join(src, 'search.cc'), ...probing.map((p) => `${p}.cc`)];
  const searchOut = path.join(out, 'search');
  if (!fresh(searchOut, [...searchIn, ...probing.map((p) => `${p}.h`), __filename]))
    compile(['-O2', '-std=c++23', '-fno-exceptions', '-fno-rtti', '-Wall', `-I${path.join(root, 'src')}`,
      '-o', searchOut, ...searchIn], cxx);
  const addonIn = path.join(src, 'bench_addon.c');
  const addonOut = path.join(out, 'bench_addon.node');
  if (!fresh(addonOut, [addonIn, __filename]))
    compile(['-O2', '-shared', '-fPIC', '-Wall', `-I${headers}`, '-o', addonOut, addonIn]);
  return {
    stamp: path.join(out, 'stamp'),
    stampLibc: path.join(out, 'stamp-libc'),
    relay: path.join(out, 'relay'),
    rest: path.join(out, 'rest'),
    search: searchOut,
    addon: addonOut,
  };
}

module.exports = { build };
if (require.main === module) console.log(build());
