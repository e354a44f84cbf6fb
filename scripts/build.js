#!/usr/bin/env node
// Configures and builds the native module with CMake: the shipped
// build/Release/handover.node, the fault-injection build and the native unit
// tests. Works offline: the Node-API headers come from node_modules.
'use strict';
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const build = path.join(root, 'build');
const headers = path.dirname(require.resolve('node-api-headers/include/node_api.h', { paths: [root] }));
const extra = (process.env.HANDOVER_CMAKE_ARGS || '').split(/\s+/).filter(Boolean);

function run(args) {
  execFileSync('cmake', args, { cwd: root, stdio: 'inherit' });
}

run(['-S', root, '-B', build, '-DCMAKE_BUILD_TYPE=Release', `-DNODE_API_HEADERS_DIR=${headers}`, ...extra]);
run(['--build', build, '--parallel']);
