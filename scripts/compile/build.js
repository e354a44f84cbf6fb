#!/usr/bin/env node
// Configures and builds the native module with CMake. Works offline: the
// Node-API headers come from node_modules.
//
//   node scripts/compile/build.js               this machine's build in build/: the
//                                               shipped build/Release/handover.node,
//                                               the fault-injection build and the
//                                               native unit tests (when GoogleTest
//                                               is there)
//   node scripts/compile/build.js --target KEY  the same for a platform of
//                                               platforms.js, in build/KEY
//   ... --module-only                           only Release/handover.node
//   ... --build-dir DIR                         another build directory
//
// It prints the build directory last. When something that building needs is
// missing, it says what in one message and exits 1.
'use strict';
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { byKey } = require('./platforms.js');

const root = path.resolve(__dirname, '../..');
const HOST = 'linux-x64';

function fail(message) {
  console.error(`handover: ${message}`);
  process.exit(1);
}

function option(name) {
  const i = process.argv.indexOf(name);
  if (i < 0) return undefined;
  const value = process.argv[i + 1];
  if (value === undefined || value.startsWith('--')) fail(`${name} needs a value`);
  return value;
}

const onPath = (command) =>
  (process.env.PATH || '').split(path.delimiter).some((dir) => {
    try {
      fs.accessSync(path.join(dir || '.', command), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });

const key = option('--target') || HOST;
const platform = byKey(key);
const moduleOnly = process.argv.includes('--module-only');
const build = path.resolve(root, option('--build-dir') || (key === HOST ? 'build' : path.join('build', key)));

// What building needs, checked before anything starts, so that an install
// from a git URL on a machine without them fails with this and nothing else.
const compiler = { host: 'g++', debian: `${platform.triple}-g++` }[platform.toolchain];
const missing = ['cmake', 'make', ...(compiler ? [compiler] : []), 'ld', 'strip', 'readelf'].filter((c) => !onPath(c));
if (missing.length > 0) {
  fail(`cannot build the native module: ${missing.join(', ')} not found. ` +
    'Building from source needs CMake, g++ 12 or later, make and binutils ' +
    `(Debian: apt-get install cmake g++ make binutils${platform.toolchain === 'debian' ? ` g++-${platform.triple}` : ''}).`);
}
let headers;
try {
  headers = path.dirname(require.resolve('node-api-headers/include/node_api.h', { paths: [root] }));
} catch {
  fail('cannot build the native module: the devDependency node-api-headers is not installed (run npm install in the clone).');
}

const args = ['-S', root, '-B', build, '-DCMAKE_BUILD_TYPE=Release', `-DNODE_API_HEADERS_DIR=${headers}`];
if (platform.toolchainFile) args.push(`-DCMAKE_TOOLCHAIN_FILE=${path.join(root, platform.toolchainFile)}`);
args.push(...(process.env.HANDOVER_CMAKE_ARGS || '').split(/\s+/).filter(Boolean));

// Build output goes to stderr: stdout carries the build directory alone.
function run(cmakeArgs) {
  try {
    execFileSync('cmake', cmakeArgs, { cwd: root, stdio: ['ignore', 2, 2] });
  } catch (error) {
    fail(`the build failed: cmake ${cmakeArgs.join(' ')} exited with ${error.status ?? error.signal}`);
  }
}

run(args);
run(['--build', build, '--parallel', ...(moduleOnly ? ['--target', 'handover'] : [])]);
console.log(build);
