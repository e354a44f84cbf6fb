#!/usr/bin/env node
// Run by `npm pack` and `npm publish`. As prepack, it brings the build up to
// date and puts a stripped copy of build/Release/handover.node at
// prebuilds/linux-x64/handover.node, the file that the tarball ships and that
// index.js loads first; the copy must pass scripts/check-binary.js. It also
// leaves out of the packed package.json what only a clone uses, the scripts
// (npm counts `prepare` as an install script and warns whoever installs the
// tarball) and the devDependencies. As postpack (`pack.js --clean`) it puts
// package.json back and removes prebuilds/, so that a clone goes on loading
// what `npm run build` makes.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const prebuilds = path.join(root, 'prebuilds');
const shipped = path.join(prebuilds, 'linux-x64', 'handover.node');
const manifest = path.join(root, 'package.json');
// The clone's own package.json while the packed one stands in for it.
const saved = path.join(root, 'build', 'package.json.before-pack');

if (process.argv.includes('--clean')) {
  if (fs.existsSync(saved)) fs.renameSync(saved, manifest);
  fs.rmSync(prebuilds, { recursive: true, force: true });
  process.exit(0);
}

const run = (command, args) => execFileSync(command, args, { cwd: root, stdio: 'inherit' });

run(process.execPath, [path.join(root, 'scripts/build.js')]);
fs.mkdirSync(path.dirname(shipped), { recursive: true });
// Written next to its final name and renamed, so that a reader never sees a
// half-written file.
const partial = `${shipped}.${process.pid}.tmp`;
run('strip', ['--strip-all', '-o', partial, path.join(root, 'build/Release/handover.node')]);
fs.renameSync(partial, shipped);
run(process.execPath, [path.join(root, 'scripts/check-binary.js'), shipped]);

// A manifest saved by a pack that never reached postpack is the real one.
const original = fs.existsSync(saved) ? fs.readFileSync(saved, 'utf8') : fs.readFileSync(manifest, 'utf8');
const { scripts, devDependencies, ...packed } = JSON.parse(original);
fs.writeFileSync(saved, original);
fs.writeFileSync(manifest, `${JSON.stringify(packed, null, 2)}\n`);
