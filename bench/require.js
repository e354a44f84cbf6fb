#!/usr/bin/env node
// The cost of require('handover') in an installed app, against its floor.
//
// A temporary app has node_modules/handover laid out as an install from the
// tarball would be (the package's files, this platform's binary at its
// prebuild path) and node_modules/floor: a package with an exports map whose
// only work is process.dlopen of that same prebuild. Each fresh node runs the
// app's main module, which times one require(), so the cost is what an app
// pays after its own first module, with node's module loader already up.
// The ways run interleaved in a shuffled order, one per process; figures are
// medians. Three probes say where time goes: the C-library detection as the
// package does it (the ELF interpreter of /proc/self/exe), a read of
// /proc/self/maps, the other way to learn it, and the package finding its
// binary through require() instead of process.dlopen.
//
// Usage: node bench/require.js [--runs N] [--node PATH] [--write FILE]
//   N defaults to 60; PATH to the node running this; --write puts the
//   section into FILE (bench/RESULTS.md), replacing the one there.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const GOAL = 1.25;
const GOAL_TEXT = "require('handover') within 1.25× of its floor";
const HEADLINE = "require('handover') in an installed app vs exports map + process.dlopen of the same prebuild";
const HEADING = "## require('handover')";

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// The installed app, in `dir`.
function layOut(dir, node) {
  const key = spawnSync(node, ['-p', `require(${JSON.stringify(root)})[Symbol.for('handover.platform')].platformKey()`],
    { encoding: 'utf8' }).stdout.trim();
  const { byKey } = require('../scripts/platforms.js');
  const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const own = 'build/Release/handover.node';
  const pkg = path.join(dir, 'node_modules/handover');
  const prebuild = byKey(key).prebuild;
  // The files, not the directories of documentation and examples.
  const shipped = manifest.files.filter((f) => f !== own && !f.endsWith('/'));
  for (const [from, to] of [...shipped.map((f) => [f, f]), [own, prebuild]]) {
    fs.mkdirSync(path.dirname(path.join(pkg, to)), { recursive: true });
    fs.copyFileSync(path.join(root, from), path.join(pkg, to));
  }
  const { scripts, devDependencies, ...installed } = manifest;
  fs.writeFileSync(path.join(pkg, 'package.json'), JSON.stringify(installed));
  const floor = path.join(dir, 'node_modules/floor');
  fs.mkdirSync(floor, { recursive: true });
  fs.writeFileSync(path.join(floor, 'package.json'), JSON.stringify({
    name: 'floor', version: '1.0.0', main: 'index.js', exports: { '.': { require: './index.js' } },
  }));
  fs.writeFileSync(path.join(floor, 'index.js'), `'use strict';
const m = { exports: {} };
process.dlopen(m, require('node:path').join(__dirname, '../handover', ${JSON.stringify(prebuild)}));
module.exports = m.exports;
`);
  // The package's own detection, cut out of index.js (from the reader of
  // words to platformKey) into a module of its own, so that it runs without
  // the loading; and the one that reading the ELF interpreter replaced,
  // shaped alike (its functions compiled with the module, too). Both are
  // timed alike: loaded, then called cold.
  const index = fs.readFileSync(path.join(pkg, 'index.js'), 'utf8');
  // The same package finding its binary through require() instead, as it
  // did before it named it to process.dlopen.
  const direct = 'const direct = (function direct(relative) {\n';
  if (!index.includes(direct)) throw new Error('index.js: no direct() where bench/require.js looks for it');
  const viaRequire = path.join(dir, 'node_modules/handover-via-require');
  fs.cpSync(pkg, viaRequire, { recursive: true });
  fs.writeFileSync(path.join(viaRequire, 'index.js'), index.replace(direct, `${direct}  return undefined;\n`));
  fs.writeFileSync(path.join(viaRequire, 'package.json'), JSON.stringify({ ...installed, name: 'handover-via-require' }));
  const from = index.indexOf('const word = (function word(');
  const to = index.indexOf('\n});\n', index.indexOf('const platformKey = (function platformKey('));
  if (from < 0 || to < 0) throw new Error('index.js: the detection is not where bench/require.js looks for it');
  const detection = index.slice(from, to + 4).replaceAll("require('./lib/", "require('./node_modules/handover/lib/");
  fs.writeFileSync(path.join(dir, 'detect.js'), `'use strict';\n${detection}\nexports.platformKey = platformKey;\n`);
  fs.writeFileSync(path.join(dir, 'maps.js'), `'use strict';
const libc = (function libc() {
  const maps = require('node:fs').readFileSync('/proc/self/maps', 'latin1');
  return /\\/libc\\.so\\.6( \\(deleted\\))?$/m.test(maps) ? 'glibc' : 'musl';
});
exports.platformKey = (function platformKey() { return \`\${process.platform}-\${process.arch}-\${libc()}\`; });
`);
  // The app's main module: one way, timed, printed in ms.
  fs.writeFileSync(path.join(dir, 'app.js'), `'use strict';
const way = process.argv[2];
const probe = { detect: './detect.js', maps: './maps.js' }[way];
const detection = probe ? require(probe) : null;
const t0 = performance.now();
if (detection) detection.platformKey();
else require(way);
const took = performance.now() - t0; // before process.stdout, whose getter makes the stream
process.stdout.write(String(took));
`);
  return key;
}

// Medians in ms of each way over `runs` fresh processes.
function measure({ node = process.execPath, runs = 60 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-require-'));
  try {
    const key = layOut(dir, node);
    const ways = ['handover', 'floor', 'detect', 'maps', 'handover-via-require'];
    const samples = Object.fromEntries(ways.map((w) => [w, []]));
    for (let i = 0; i < runs; i += 1) {
      const order = [...ways].sort(() => Math.random() - 0.5);
      for (const way of order) {
        const r = spawnSync(node, ['app.js', way], { cwd: dir, encoding: 'utf8' });
        if (r.status !== 0) throw new Error(`${way}: ${r.stderr}`);
        samples[way].push(Number(r.stdout));
      }
    }
    const version = spawnSync(node, ['--version'], { encoding: 'utf8' }).stdout.trim();
    const m = Object.fromEntries(ways.map((w) => [w, median(samples[w])]));
    return { node: version, key, runs, ...m, ratio: m.handover / m.floor };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Where the time over the floor goes, from the ways measured.
function finding(r) {
  const ms = (v) => v.toFixed(2);
  const via = r['handover-via-require'];
  return `require('handover') takes ${ms(r.handover - r.floor)} ms more than its floor. The C-library ` +
    `detection, called cold as the package calls it, takes ${ms(r.detect)} ms (reading /proc/self/maps ` +
    `instead, as the package did before: ${ms(r.maps)} ms). Finding the binary through require() instead of ` +
    `naming it to process.dlopen would take ${ms(via - r.handover)} ms more (${ms(via)} ms, ` +
    `${(via / r.floor).toFixed(2)}× the floor): a resolution with a realpath of every directory above. ` +
    'The rest is compiling and running more JavaScript than the floor has: the detection, the loading and the API.';
}

// The section of bench/RESULTS.md.
function section(r) {
  const ms = (v) => v.toFixed(2);
  return [
    HEADING, '',
    `Node ${r.node}, ${r.key}, ${r.runs} fresh processes per way, interleaved; medians. The app's main module ` +
    "times one `require()` of an installed copy of the package (its binary at its prebuild path) against a " +
    'package with an exports map that only calls `process.dlopen` on the same prebuild. Made by ' +
    '`node bench/require.js`.', '',
    '| way | median ms |', '| --- | --- |',
    `| require('handover') | ${ms(r.handover)} |`,
    `| floor: exports map + process.dlopen | ${ms(r.floor)} |`,
    `| of the former, platformKey(): the C library from the ELF interpreter of /proc/self/exe, cold | ${ms(r.detect)} |`,
    `| for comparison: the same from reading /proc/self/maps, as the package did before, cold | ${ms(r.maps)} |`,
    `| for comparison: the package finding its binary through require() | ${ms(r['handover-via-require'])} |`,
    '',
    `Ratio require ÷ floor: ${r.ratio.toFixed(2)}× (goal ≤ ${GOAL.toFixed(2)}×, ${r.ratio <= GOAL ? 'met' : 'MISSED'}).`, '',
    finding(r), '',
  ].join('\n');
}

// `text` with the section put in place of its old one, or before the
// closing note, or at the end.
function withSection(text, r) {
  const body = section(r);
  const at = text.indexOf(`${HEADING}\n`);
  if (at >= 0) {
    const next = text.indexOf('\n## ', at + HEADING.length);
    return text.slice(0, at) + body + (next >= 0 ? text.slice(next + 1) : '');
  }
  const closing = text.indexOf('## Closing note');
  return closing >= 0 ? text.slice(0, closing) + body + '\n' + text.slice(closing) : `${text.replace(/\n*$/, '\n\n')}${body}`;
}

module.exports = { measure, section, withSection, finding, GOAL, GOAL_TEXT, HEADLINE };

if (require.main === module) {
  const option = (name) => {
    const i = process.argv.indexOf(name);
    return i >= 0 ? process.argv[i + 1] : undefined;
  };
  const r = measure({ node: option('--node') || process.execPath, runs: Number(option('--runs')) || 60 });
  console.log(section(r));
  const file = option('--write');
  if (file) fs.writeFileSync(file, withSection(fs.readFileSync(file, 'utf8'), r));
}
