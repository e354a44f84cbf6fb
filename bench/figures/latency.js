'use strict';
// The hand-over against its floor: the time from the JavaScript call to
// main() of a static program that prints its own clock reading, each way in
// a fresh node (bench/children/handover-child.js).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, child, summaries, interleaved, runOrDie } = require('../common.js');

// A CPU for `taskset -c`, or null without taskset or with a single CPU.
const pinnedCpu = (() => {
  const cpu = os.cpus().length - 1;
  if (cpu < 1) return null;
  const r = spawnSync('taskset', ['-c', String(cpu), 'true'], { stdio: 'ignore' });
  return r.status === 0 ? cpu : null;
})();

// taskset by its path, as the bare-name ways' PATH does not lead to it.
const taskset = (() => {
  const dir = (process.env.PATH || '/usr/bin:/bin').split(':').find((d) => d && fs.existsSync(path.join(d, 'taskset')));
  return dir === undefined ? 'taskset' : path.join(dir, 'taskset');
})();

// Every way runs with the same environment of this many variables, as a
// program in a shell might have; the bare-name ways with this machine's PATH
// and the stamp's directory after it, where the search finds it last.
const variables = 50;
const machinePath = process.env.PATH || '/usr/bin:/bin';
const bareEntries = machinePath.split(':').length + 1;
const bareWay = `handover, a bare name in the last of ${bareEntries} PATH entries`;
const readWay = 'handover, process.env read through the runtime';
const onOneCpu = (way) => `${way}, node on one CPU`;
function environments(tools) {
  const env = { PATH: machinePath };
  for (let i = 1; i < variables; ++i) env[`HANDOVER_BENCH_VARIABLE_${i}`] = 'v'.repeat(32);
  return { env, bare: { ...env, PATH: `${machinePath}:${path.dirname(tools.stamp)}` } };
}

// Busy and total CPU time of the whole machine from /proc/stat, to tell how
// busy it was while the figure ran.
function cpuTimes() {
  try {
    const fields = fs.readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/).slice(1).map(Number);
    const idle = fields[3] + (fields[4] || 0);
    const total = fields.slice(0, 8).reduce((a, b) => a + b, 0);
    return { busy: total - idle, total };
  } catch {
    return null;
  }
}
function busyShare(before, after) {
  if (!before || !after || after.total === before.total) return null;
  return (after.busy - before.busy) / (after.total - before.total);
}

// Each way as [file, args, stdio, env]; a missing stdio or env is the default.
function ways(node, tools, hasExecve, env) {
  const way = (name) => [node, [child('handover-child.js'), name, tools.stamp, tools.addon]];
  return {
    floor: way('floor'),
    handover: way('handover'),
    ...(hasExecve ? { 'process.execve': way('execve') } : {}),
    spawnSync: way('spawnSync'),
    'C execvp(3)': [tools.relay, [tools.stamp]],
    // For the reading of the others, not for the goals.
    ...(hasExecve ? { 'process.execve from its binding': way('execveBinding') } : {}),
    'handover, to a glibc program': [node, [child('handover-child.js'), 'handover', tools.stampLibc, tools.addon]],
    // A descriptor passed on above node's own, which the hand-over finds in
    // the listing of /proc/self/fd and makes blocking.
    'handover, a descriptor inherited at 251': [...way('handover'), ['ignore', 'pipe', 'pipe', ...Array(248).fill('ignore'), 'pipe']],
    // A bare name found in the last entry of PATH; process.env read through
    // the runtime (node:worker_threads loaded), which is what building the
    // environment costs the hand-over.
    [bareWay]: [...way('handover-bare'), undefined, env.bare],
    [readWay]: way('handover-read'),
    // With every thread of node on one CPU, the exec need not wait for
    // threads on other CPUs to wake up and exit.
    ...(pinnedCpu === null ? {} : Object.fromEntries([['floor', 'floor'], ['handover', 'handover'], ['spawnSync', 'spawnSync'],
      [bareWay, 'handover-bare'], [readWay, 'handover-read']].map(([name, w]) => [onOneCpu(name),
      [taskset, ['-c', String(pinnedCpu), node, child('handover-child.js'), w, tools.stamp, tools.addon], undefined,
        w === 'handover-bare' ? env.bare : undefined]]))),
  };
}

// What a way adds to the hand-over: with node on one CPU where that ran, as
// those rows spread least.
function added(rows, way) {
  const pinned = rows[onOneCpu(way)] && rows[onOneCpu('handover')];
  const [w, base] = pinned ? [rows[onOneCpu(way)], rows[onOneCpu('handover')]] : [rows[way], rows.handover];
  return { ns: w.median - base.median, share: w.median / base.median - 1, base: base.median, pinned: Boolean(pinned) };
}

function measure({ node, tools, hasExecve, quick, inheritedByRunner }) {
  const env = environments(tools);
  const before = cpuTimes();
  const rows = summaries(interleaved(quick ? 12 : 200, ways(node, tools, hasExecve, env), ([file, args, stdio, wayEnv]) => {
    const out = runOrDie(file, args, { stdio: stdio || ['ignore', 'pipe', 'pipe'], cwd: root, env: wayEnv || env.env });
    const ns = Number(out.trim());
    if (!Number.isFinite(ns) || ns <= 0) throw new Error(`${args.join(' ')}: no time in ${JSON.stringify(out)}`);
    return ns;
  }));
  const h = rows.handover.median;
  const pinned = rows[onOneCpu('handover')] && rows[onOneCpu('floor')];
  const bare = added(rows, bareWay);
  return {
    rows, variables, bareEntries, inheritedByRunner, busy: busyShare(before, cpuTimes()), cpus: os.cpus().length,
    bare, read: added(rows, readWay),
    goals: [
      { key: 'floor', value: h / rows.floor.median, limit: 1.15 },
      ...(rows['process.execve'] ? [{ key: 'execve', value: h / rows['process.execve'].median, limit: 0.5 }] : []),
      { key: 'spawnSync', value: h / rows.spawnSync.median, limit: 0.25 },
      ...(pinned ? [{ key: 'pinnedFloor', value: rows[onOneCpu('handover')].median / rows[onOneCpu('floor')].median, limit: 1.25 }] : []),
      { key: 'bare', value: bare.share, limit: 0.05, unit: 'share' },
    ],
  };
}

module.exports = { name: 'latency', title: 'Hand-over latency', measure, environments };
