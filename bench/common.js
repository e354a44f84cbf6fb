'use strict';
// What the figures share: the paths, the statistics they quote and the way
// they run their child programs.
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const bench = __dirname;
const root = path.resolve(bench, '..');
const child = (name) => path.join(bench, 'children', name);

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}
function quantile(xs, q) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.round(q * (s.length - 1))))];
}
function summary(xs) {
  return { median: median(xs), p25: quantile(xs, 0.25), p75: quantile(xs, 0.75), n: xs.length };
}
const summaries = (samples) => Object.fromEntries(Object.entries(samples).map(([w, s]) => [w, summary(s)]));

// Fisher-Yates with a fixed seed, so runs are alike but no way is always
// first. One generator for the whole run, as every figure draws from it in
// turn.
let seed = 0x9e3779b9;
function random() {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed / 2 ** 32;
}
function shuffled(xs) {
  const a = [...xs];
  for (let i = a.length - 1; i > 0; --i) {
    const j = Math.floor(random() * (i + 1));
    [a[i], a[j]] = [a[j], a[i]];
  }
  return a;
}

// Every way of a figure once per round, in a fresh order each round.
function interleaved(rounds, ways, measure) {
  const samples = Object.fromEntries(Object.keys(ways).map((w) => [w, []]));
  for (let round = 0; round < rounds; ++round) {
    for (const way of shuffled(Object.keys(ways))) samples[way].push(measure(ways[way], way));
  }
  return samples;
}

function log(text) {
  process.stderr.write(`bench: ${text}\n`);
}

function runOrDie(file, args, options = {}) {
  const r = spawnSync(file, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (r.status !== 0) {
    throw new Error(`${path.basename(file)} ${args.join(' ')} failed (status ${r.status}, ` +
      `signal ${r.signal}): ${r.stderr || ''}${r.error || ''}`);
  }
  return r.stdout;
}

module.exports = { bench, root, child, median, summary, summaries, shuffled, interleaved, log, runOrDie };
