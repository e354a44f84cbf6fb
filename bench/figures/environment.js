'use strict';
// The environment passed on: the C library's on the main thread, process.env
// read through the runtime there, an env option, a worker's own process.env.
// Two processes, as the main thread reads process.env through the runtime
// for good once node:worker_threads is loaded (bench/children/environment-child.js).
const { root, child, summary, runOrDie } = require('../common.js');

const counts = [0, 50, 1000];
// The length of each value, as the child makes them.
const valueBytes = 32;

function measure({ node, quick }) {
  const [rounds, targetMs] = quick ? [3, 5] : [21, 25];
  const phase = (name) => JSON.parse(runOrDie(node, [child('environment-child.js'), name, String(rounds),
    String(targetMs), ...counts.map(String)], { cwd: root }));
  const plain = phase('plain');
  const runtime = phase('runtime');
  return {
    valueBytes,
    rows: plain.map((r, i) => ({
      count: r.count,
      ...Object.fromEntries(Object.entries({ ...r.samples, ...runtime[i].samples }).map(([way, xs]) => [way, summary(xs)])),
    })),
  };
}

module.exports = { name: 'environment', title: 'The environment passed on', measure };
