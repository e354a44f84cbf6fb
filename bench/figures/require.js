// The cost of require('handover') in an installed app, against its floor, on
// Node 24, Node 18 and Bun's musl build, in one interleaved run.
//
// A temporary app has node_modules/handover laid out as an install from the
// tarball would be (the package's files, this platform's binary at its
// prebuild path, the same for glibc and musl) and node_modules/floor: a
// package with an exports map whose only work is process.dlopen of that same
// prebuild. Each fresh process runs the app's main module, which times one
// require(), so the cost is what an app pays after its own first module,
// with the runtime's module loader already up. Every runtime and way runs
// interleaved in a shuffled order, one per process; figures are medians. A
// probe says what finding the binary through require() instead of naming it
// to process.dlopen would cost.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const cache = require('../../scripts/setup/cache.js');
const { root, median } = require('../common.js');

// The installed app, in `dir`.
function layOut(dir) {
  const key = `${process.platform}-${process.arch}`;
  const { byKey } = require('../../scripts/compile/platforms.js');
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
  // The same package finding its binary through require() instead.
  const index = fs.readFileSync(path.join(pkg, 'index.js'), 'utf8');
  const direct = 'const direct = (function direct(relative) {\n';
  if (!index.includes(direct)) throw new Error('index.js: no direct() where bench/figures/require.js looks for it');
  const viaRequire = path.join(dir, 'node_modules/handover-via-require');
  fs.cpSync(pkg, viaRequire, { recursive: true });
  fs.writeFileSync(path.join(viaRequire, 'index.js'), index.replace(direct, `${direct}  return undefined;\n`));
  fs.writeFileSync(path.join(viaRequire, 'package.json'), JSON.stringify({ ...installed, name: 'handover-via-require' }));
  // The app's main module: one way, timed, printed in ms.
  fs.writeFileSync(path.join(dir, 'app.js'), `'use strict';
const way = process.argv[2];
const t0 = performance.now();
require(way);
const took = performance.now() - t0; // before process.stdout, whose getter makes the stream
process.stdout.write(String(took));
`);
  return key;
}

// The runtimes measured: the given node (Node 24), Node 18 and Bun's x64
// musl build from scripts/setup/runtimes.sh, each left out with a note where it
// cannot be had. Bun's musl build gets the musl toolchain's libstdc++ by an
// RPATH of its own copy, in `dir`.
function runtimes(node, dir) {
  const major = spawnSync(node, ['-p', 'process.versions.node.split(".")[0]'], { encoding: 'utf8' }).stdout.trim();
  const found = [{ name: `Node ${major}`, command: node, env: {} }];
  const notes = [];
  const node18 = cache.runtime('node', '18');
  if (node18) found.push({ name: 'Node 18', command: node18, env: {} });
  else notes.push('Node 18: not at hand');
  const bun = process.arch === 'x64' ? cache.runtime('bun-musl') : null;
  const toolchain = bun ? cache.toolchain('x86_64-linux-musl') : null;
  if (toolchain) {
    const copy = path.join(dir, 'bun-musl');
    fs.copyFileSync(bun, copy);
    fs.chmodSync(copy, 0o755);
    const patched = spawnSync('patchelf', ['--set-rpath', path.join(toolchain, 'x86_64-linux-musl/lib64'), copy]);
    if (patched.status === 0) found.push({ name: 'Bun musl', command: copy, env: {} });
    else notes.push('Bun musl: no patchelf');
  } else {
    notes.push('Bun musl: Bun\'s x64 musl build or the musl toolchain is not at hand');
  }
  return { found, notes };
}

// Medians in ms of each way on each runtime over `runs` fresh processes.
function measure({ node, quick }) {
  const runs = quick ? 10 : 150;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-require-'));
  try {
    const key = layOut(dir);
    const { found, notes } = runtimes(node, dir);
    const ways = ['handover', 'floor', 'handover-via-require'];
    const pairs = found.flatMap((runtime) => ways.map((way) => ({ runtime, way })));
    const samples = new Map(pairs.map((p) => [p, []]));
    for (let i = 0; i < runs; i += 1) {
      for (const pair of [...pairs].sort(() => Math.random() - 0.5)) {
        const r = spawnSync(pair.runtime.command, ['app.js', pair.way], {
          cwd: dir, encoding: 'utf8', env: { ...process.env, ...pair.runtime.env },
        });
        if (r.status !== 0) throw new Error(`${pair.runtime.name} ${pair.way}: ${r.stderr}`);
        samples.get(pair).push(Number(r.stdout));
      }
    }
    const byRuntime = found.map((runtime) => {
      const m = Object.fromEntries(ways.map((w) => [w, median(samples.get(pairs.find((p) => p.runtime === runtime && p.way === w)))]));
      const version = spawnSync(runtime.command, ['--version'], { encoding: 'utf8' }).stdout.trim();
      return { name: runtime.name, version, ...m, ratio: m.handover / m.floor };
    });
    const ratio = Math.max(...byRuntime.map((r) => r.ratio));
    return { key, runs, notes, byRuntime, ratio, goals: [{ key: 'require', value: ratio, limit: 1.1 }] };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { name: 'require', title: "require('handover')", measure };
