'use strict';
// The PATH search that execvp makes before it touches the process, timed
// alone in a warm loop (bench/native/search.cc, built from the module's own
// source). What the hand-over itself pays for a bare name is figure 1's:
// there the search runs once, cold, and the exec starts where it stopped.
const fs = require('node:fs');
const path = require('node:path');
const { summary, runOrDie } = require('../common.js');
const { environments } = require('./latency.js');

function measure({ tools, quick, results }) {
  const [calls, rounds] = quick ? [2000, 5] : [20000, 21];
  const time = (file, env) => summary(runOrDie(tools.search, [file, String(calls), String(rounds)], { env })
    .trim().split('\n').map(Number));
  // A script, whose "#!" interpreter is checked too, and an ELF with a loader
  // (node itself): one open and one read of the first page more.
  const script = path.join(path.dirname(tools.stamp), 'search-script');
  fs.writeFileSync(script, `#!${tools.stamp}\n`, { mode: 0o755 });
  const data = {
    calls, rounds,
    absolute: time(tools.stamp, process.env),
    lastEntry: time(path.basename(tools.stamp), environments(tools).bare),
    script: time(script, process.env),
    loader: time(process.execPath, process.env),
  };
  // Against the hand-over it comes before, where figure 1 ran.
  const handover = results.latency && results.latency.rows.handover.median;
  data.goals = handover ? [{ key: 'search', value: data.absolute.median / handover, limit: 0.03, unit: 'share' }] : [];
  return data;
}

module.exports = { name: 'path-search', title: 'PATH search', measure };
