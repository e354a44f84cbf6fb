#!/usr/bin/env node
// Makes the package's tarball (`npm run pack`): builds the module for every
// platform of scripts/compile/platforms.js, copies the shipped files into a stage
// outside the tree, with each binary stripped by its own target's strip and
// checked by scripts/release/check-binary.js at its prebuild path, and the packed
// package.json (no scripts, no devDependencies; `files` naming the
// prebuilds), then runs `npm pack --ignore-scripts` in the stage and moves the
// tarball to the destination as handover-<version>-prebuilt.tgz, a name that
// plain `npm pack` of the clone (handover-<version>.tgz, one binary) cannot
// overwrite. Nothing in the working tree is written but the build
// directories.
//
// Usage: pack.js [--pack-destination DIR] [--targets KEY,KEY]
//   DIR defaults to the working directory; KEYs to every platform. Prints the
//   tarball's path.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { platforms, byKey } = require('../compile/platforms.js');

// The release's file name, also named by the publish guard.
const releaseTarball = (version) => `handover-${version}-prebuilt.tgz`;
if (require.main !== module) {
  module.exports = { releaseTarball };
  return;
}

const root = path.resolve(__dirname, '../..');
const option = (name) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
};
const destination = path.resolve(option('--pack-destination') || '.');
const targets = option('--targets') ? option('--targets').split(',').map(byKey) : platforms;
// The clone's own build, which the root package.json ships for installs
// from git, gives way to the prebuilds.
const OWN_BUILD = 'build/Release/handover.node';

// npm's own script when npm runs this, else the npm on PATH.
function npm(args, cwd) {
  const cli = process.env.npm_execpath;
  if (cli && /npm-cli\.js$/.test(cli)) return execFileSync(process.execPath, [cli, ...args], { cwd, encoding: 'utf8' });
  return execFileSync('npm', args, { cwd, encoding: 'utf8' });
}
const run = (command, args) => execFileSync(command, args, { cwd: root, stdio: ['ignore', 'pipe', 'inherit'], encoding: 'utf8' });

const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
const stage = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-stage-'));
try {
  // `private` keeps the clone itself from being published even with
  // --ignore-scripts; the tarball is what is published.
  const { scripts, devDependencies, private: _, ...packed } = manifest;
  const shippedFiles = manifest.files.filter((f) => f !== OWN_BUILD);
  packed.files = [...shippedFiles, ...targets.map((p) => p.prebuild)];
  // Files, and the directories of them that `files` names (docs/, examples/).
  for (const file of [...shippedFiles, 'README.md', 'LICENSE']) {
    fs.mkdirSync(path.dirname(path.join(stage, file)), { recursive: true });
    fs.cpSync(path.join(root, file), path.join(stage, file), { recursive: true });
  }
  for (const platform of targets) {
    const build = run(process.execPath, [path.join(root, 'scripts/compile/build.js'), '--target', platform.key, '--module-only'])
      .trim().split('\n').pop();
    const shipped = path.join(stage, platform.prebuild);
    fs.mkdirSync(path.dirname(shipped), { recursive: true });
    run(platform.strip, ['--strip-all', '-o', shipped, path.join(build, 'Release/handover.node')]);
    execFileSync(process.execPath, [path.join(root, 'scripts/release/check-binary.js'), '--target', platform.key, shipped],
      { stdio: ['ignore', 2, 2] });
  }
  fs.writeFileSync(path.join(stage, 'package.json'), `${JSON.stringify(packed, null, 2)}\n`);
  const [{ filename }] = JSON.parse(npm(['pack', '--ignore-scripts', '--json', '--pack-destination', stage], stage));
  fs.mkdirSync(destination, { recursive: true });
  const tarball = path.join(destination, releaseTarball(packed.version));
  fs.copyFileSync(path.join(stage, path.basename(filename)), tarball);
  console.log(tarball);
} finally {
  fs.rmSync(stage, { recursive: true, force: true });
}
