#!/usr/bin/env node
// The cost of require('handover') in a fresh process: the whole require
// (platform detection, loading the binary, registering the exports) and the
// platform detection alone, medians over fresh nodes, against the cost of
// process.report.getReport(), the other way to learn the C library.
// Usage: node bench/require.js [runs]   (default 30)
'use strict';
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const runs = Number(process.argv[2]) || 30;
const probe = `
  const t0 = performance.now();
  const { platformKey } = require(${JSON.stringify(path.join(root, 'loader.js'))});
  const t1 = performance.now();
  platformKey();
  const t2 = performance.now();
  require(${JSON.stringify(root)});
  const t3 = performance.now();
  process.report.getReport();
  const t4 = performance.now();
  console.log(JSON.stringify({ detect: t2 - t1, require: t3 - t0, report: t4 - t3 }));`;

const samples = [];
for (let i = 0; i < runs; i += 1) {
  const r = spawnSync(process.execPath, ['-e', probe], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(r.stderr);
  samples.push(JSON.parse(r.stdout));
}
const median = (key) => {
  const v = samples.map((s) => s[key]).sort((a, b) => a - b);
  return v[Math.floor(v.length / 2)];
};
console.log(`node ${process.version}, ${runs} fresh processes, medians:`);
console.log(`  require('handover'), all of it: ${median('require').toFixed(2)} ms`);
console.log(`  of which detecting the platform (one read of /proc/self/maps): ${median('detect').toFixed(2)} ms`);
console.log(`  process.report.getReport(), for comparison: ${median('report').toFixed(2)} ms`);
