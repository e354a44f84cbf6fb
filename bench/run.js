#!/usr/bin/env node
// `npm run bench`: the benchmarks of the whole system. Each figure compares
// two or more ways, interleaved round by round, on one node binary, and is
// quoted as medians and ratios of medians. Prints a table and writes
// bench/RESULTS.md.
//
// Environment:
//   HANDOVER_BENCH_QUICK=1     few rounds, to try the bench itself out; the
//                              report goes to bench/out/RESULTS-quick.md
//   HANDOVER_BENCH_NODE=PATH   node binary to measure on (default: node 24
//                              from scripts/setup/runtimes.sh, which has
//                              process.execve; else the node running this)
//   HANDOVER_BENCH_OUT=FILE    where to write the report (default bench/RESULTS.md)
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { build } = require('./build.js');
const requireCost = require('./require.js');

const bench = __dirname;
const root = path.resolve(bench, '..');
const quick = process.env.HANDOVER_BENCH_QUICK === '1';
const outFile = process.env.HANDOVER_BENCH_OUT ||
  (quick ? path.join(bench, 'out', 'RESULTS-quick.md') : path.join(bench, 'RESULTS.md'));

// Rounds per figure; every round runs each way once.
const plan = quick
  ? { latency: 12, wall: 6, memory: 3, perCallRounds: 5, perCallCalls: 20000, convRounds: 3, convMs: 5,
    searchRounds: 5, searchCalls: 2000, envRounds: 3, envMs: 5, wakeRounds: 3, wakeCalls: 20 }
  : { latency: 200, wall: 40, memory: 12, perCallRounds: 21, perCallCalls: 200000, convRounds: 21, convMs: 25,
    searchRounds: 21, searchCalls: 20000, envRounds: 21, envMs: 25, wakeRounds: 21, wakeCalls: 200 };

// ---------------------------------------------------------------- helpers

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

// Fisher-Yates with a fixed seed, so runs are alike but no way is always first.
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

const us = (ns) => (ns / 1e3).toFixed(ns < 1e5 ? 1 : 0);
const ms = (ns) => (ns / 1e6).toFixed(2);
const x = (r) => (Number.isFinite(r) && r > 0 ? `${r.toFixed(2)}×` : 'n/a');
const mib = (kib) => (kib / 1024).toFixed(1);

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

function findNode() {
  if (process.env.HANDOVER_BENCH_NODE) return process.env.HANDOVER_BENCH_NODE;
  const r = spawnSync('bash', [path.join(root, 'scripts/setup/runtimes.sh'), 'node', '24'],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  if (r.status === 0 && r.stdout.trim()) return r.stdout.trim();
  log('node 24 is not available: measuring on this node, without process.execve');
  return process.execPath;
}

// ---------------------------------------------------------------- checks

// process.hrtime.bigint() must read the clock that the C programs read.
function checkClock(node, stamp) {
  const script = `
    const { spawnSync } = require('node:child_process');
    const out = [];
    for (let i = 0; i < 5; ++i) {
      const before = process.hrtime.bigint();
      const r = spawnSync(${JSON.stringify(stamp)}, [], { encoding: 'utf8' });
      const after = process.hrtime.bigint();
      out.push([String(before), r.stdout.trim(), String(after)]);
    }
    console.log(JSON.stringify(out));`;
  const triples = JSON.parse(runOrDie(node, ['-e', script]));
  for (const [b, c, a] of triples) {
    if (!(BigInt(b) <= BigInt(c) && BigInt(c) <= BigInt(a)))
      throw new Error(`process.hrtime.bigint() is not CLOCK_MONOTONIC: ${b} ${c} ${a}`);
  }
  return triples.length;
}

// Busy and total CPU time of the whole machine from /proc/stat, to tell how
// busy it was while a figure ran (this bench keeps about one CPU busy).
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

// ---------------------------------------------------------------- figures

// A CPU for `taskset -c`, or null without taskset or with a single CPU.
const pinnedCpu = (() => {
  const cpu = os.cpus().length - 1;
  if (cpu < 1) return null;
  const r = spawnSync('taskset', ['-c', String(cpu), 'true'], { stdio: 'ignore' });
  return r.status === 0 ? cpu : null;
})();

// Every way of figure 1 runs with the same environment of 50 variables, as a
// program in a shell might have; the bare-name ways with this machine's PATH
// and the stamp's directory after it, where the search finds it last.
const latencyVariables = 50;
const machinePath = process.env.PATH || '/usr/bin:/bin';
const bareEntries = machinePath.split(':').length + 1;
const bareWay = `handover, a bare name in the last of ${bareEntries} PATH entries`;
const readWay = 'handover, process.env read through the runtime';
function latencyEnvironments(tools) {
  const env = { PATH: machinePath };
  for (let i = 1; i < latencyVariables; ++i) env[`HANDOVER_BENCH_VARIABLE_${i}`] = 'v'.repeat(32);
  return { env, bare: { ...env, PATH: `${machinePath}:${path.dirname(tools.stamp)}` } };
}

// taskset by its path, as the bare-name ways' PATH does not lead to it.
const taskset = (() => {
  const dir = (process.env.PATH || '/usr/bin:/bin').split(':').find((d) => d && fs.existsSync(path.join(d, 'taskset')));
  return dir === undefined ? 'taskset' : path.join(dir, 'taskset');
})();

function latency(node, tools, hasExecve) {
  const child = path.join(bench, 'handover-child.js');
  const environments = latencyEnvironments(tools);
  const ways = {
    floor: () => [node, [child, 'floor', tools.stamp, tools.addon]],
    handover: () => [node, [child, 'handover', tools.stamp, tools.addon]],
    ...(hasExecve ? { 'process.execve': () => [node, [child, 'execve', tools.stamp, tools.addon]] } : {}),
    spawnSync: () => [node, [child, 'spawnSync', tools.stamp, tools.addon]],
    'C execvp(3)': () => [tools.relay, [tools.stamp]],
    // For the reading of the others, not for the goals.
    ...(hasExecve ? { 'process.execve from its binding': () => [node, [child, 'execveBinding', tools.stamp, tools.addon]] } : {}),
    'handover, to a glibc program': () => [node, [child, 'handover', tools.stampLibc, tools.addon]],
    // A descriptor passed on above node's own, which the hand-over finds in
    // the listing of /proc/self/fd and makes blocking.
    'handover, a descriptor inherited at 251': () => [node, [child, 'handover', tools.stamp, tools.addon],
      ['ignore', 'pipe', 'pipe', ...Array(248).fill('ignore'), 'pipe']],
    // With every thread of node on one CPU, the exec need not wait for
    // threads on other CPUs to wake up and exit.
    // A bare name found in the last entry of PATH; process.env read
    // through the runtime (node:worker_threads loaded), which is what
    // building the environment costs the hand-over.
    [bareWay]: () => [node, [child, 'handover-bare', tools.stamp, tools.addon], undefined, environments.bare],
    [readWay]: () => [node, [child, 'handover-read', tools.stamp, tools.addon]],
    ...(pinnedCpu === null ? {} : Object.fromEntries([['floor', 'floor'], ['handover', 'handover'],
      ['spawnSync', 'spawnSync'], [bareWay, 'handover-bare'], [readWay, 'handover-read']].map(([name, way]) => [`${name}, node on one CPU`,
      () => [taskset, ['-c', String(pinnedCpu), node, child, way, tools.stamp, tools.addon], undefined,
        way === 'handover-bare' ? environments.bare : undefined]]))),
  };
  const samples = Object.fromEntries(Object.keys(ways).map((w) => [w, []]));
  for (let round = 0; round < plan.latency; ++round) {
    for (const way of shuffled(Object.keys(ways))) {
      const [file, args, stdio = ['ignore', 'pipe', 'pipe'], env = environments.env] = ways[way]();
      const out = runOrDie(file, args, { stdio, cwd: root, env });
      const ns = Number(out.trim());
      if (!Number.isFinite(ns) || ns <= 0) throw new Error(`${way}: no time in ${JSON.stringify(out)}`);
      samples[way].push(ns);
    }
    if ((round + 1) % 50 === 0) log(`latency: ${round + 1}/${plan.latency} rounds`);
  }
  return Object.fromEntries(Object.entries(samples).map(([w, s]) => [w, summary(s)]));
}

function wallTime(node, tools) {
  const ways = {
    handover: [node, [path.join(bench, 'launcher-handover.js'), tools.rest, 'exit']],
    spawnSync: [node, [path.join(bench, 'launcher-spawn.js'), tools.rest, 'exit']],
  };
  const samples = { handover: [], spawnSync: [] };
  for (let round = 0; round < plan.wall; ++round) {
    for (const way of shuffled(Object.keys(ways))) {
      const [file, args] = ways[way];
      const start = process.hrtime.bigint();
      runOrDie(file, args, { stdio: 'ignore', cwd: root });
      samples[way].push(Number(process.hrtime.bigint() - start));
    }
  }
  return Object.fromEntries(Object.entries(samples).map(([w, s]) => [w, summary(s)]));
}

// The children of a process: from /proc/PID/task/TID/children, or, on a
// kernel without that file, from the parent field of every /proc/N/stat.
function childrenOf(pid) {
  let tasks = [];
  try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { return []; }
  const found = [];
  for (const tid of tasks) {
    let text;
    try {
      text = fs.readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8');
    } catch (e) {
      if (e.code !== 'ENOENT') continue;
      return fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number).filter((n) => {
        try {
          const stat = fs.readFileSync(`/proc/${n}/stat`, 'utf8');
          return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
        } catch { return false; }
      });
    }
    for (const c of text.split(/\s+/).filter(Boolean)) found.push(Number(c));
  }
  return found;
}

// The pid and all its descendants.
function processTree(pid) {
  const found = [pid];
  for (let i = 0; i < found.length; ++i) found.push(...childrenOf(found[i]));
  return found;
}

// Resident memory of one process in KiB: VmRSS, and Pss (its share of pages
// it shares with others), which sums without counting shared pages twice.
function residentKiB(pid) {
  const field = (text, name) => {
    const m = text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) : 0;
  };
  let rss = 0;
  let pss = 0;
  try { rss = field(fs.readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmRSS'); } catch {}
  try { pss = field(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'), 'Pss'); } catch {}
  return { rss, pss };
}

function measureTree(file, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { stdio: ['pipe', 'pipe', 'inherit'], cwd: root });
    let out = '';
    let measured = null;
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (measured || !out.includes('ready')) return;
      const pids = processTree(child.pid);
      measured = { processes: pids.length, rss: 0, pss: 0 };
      for (const pid of pids) {
        const r = residentKiB(pid);
        measured.rss += r.rss;
        measured.pss += r.pss;
      }
      child.stdin.end('x');
    });
    child.on('error', reject);
    child.on('close', (status) => {
      if (status !== 0 || !measured) reject(new Error(`${args[0]}: status ${status}, output ${out}`));
      else resolve(measured);
    });
  });
}

async function memory(node, tools) {
  const ways = {
    handover: [node, [path.join(bench, 'launcher-handover.js'), tools.rest, 'wait']],
    spawnSync: [node, [path.join(bench, 'launcher-spawn.js'), tools.rest, 'wait']],
  };
  const samples = { handover: [], spawnSync: [] };
  for (let round = 0; round < plan.memory; ++round) {
    for (const way of shuffled(Object.keys(ways))) samples[way].push(await measureTree(...ways[way]));
  }
  return Object.fromEntries(Object.entries(samples).map(([w, s]) => [w, {
    rss: summary(s.map((m) => m.rss)),
    pss: summary(s.map((m) => m.pss)),
    processes: median(s.map((m) => m.processes)),
  }]));
}

function perCall(node, tools) {
  const out = runOrDie(node, [path.join(bench, 'percall-child.js'), tools.addon,
    String(plan.perCallCalls), String(plan.perCallRounds)], { cwd: root });
  const s = JSON.parse(out);
  // The floor of each round is that round's fcntl pair plus its empty call.
  const floor = s.fcntl.map((f, i) => f + s.empty[i]);
  return { handover: summary(s.handover), empty: summary(s.empty), fcntl: summary(s.fcntl), floor: summary(floor) };
}

// The PATH search that execvp makes before it touches the process, timed
// alone in a warm loop (bench/native/search.cc, built from the module's
// source): for the absolute name that figure 1 hands over to, and for the
// bare name that figure 1's bare-name ways find in the last entry of PATH.
// What the hand-over itself pays for the bare name is figure 1's: the search
// runs once there, cold, and the exec starts where it stopped.
function search(tools) {
  const out = path.dirname(tools.stamp);
  const time = (file, env) => summary(runOrDie(tools.search, [file, String(plan.searchCalls),
    String(plan.searchRounds)], { env }).trim().split('\n').map(Number));
  // A script, whose "#!" interpreter is checked too, and an ELF with a loader
  // (node itself): one open and one read of the first page more.
  const script = path.join(out, 'search-script');
  fs.writeFileSync(script, `#!${tools.stamp}\n`, { mode: 0o755 });
  return {
    absolute: time(tools.stamp, process.env),
    lastEntry: time(path.basename(tools.stamp), latencyEnvironments(tools).bare),
    script: time(script, process.env),
    loader: time(process.execPath, process.env),
    entries: bareEntries,
  };
}

// Two series of argument lists, from 1 KiB to 1.5 MiB in total:
//   growing: 10 to 100,000 elements, count and total both growing
//            geometrically, so the elements shrink from 102 to 16 bytes;
//   even:    16-byte elements, 64 to 98,304 of them;
//   long:    16 elements, 64 bytes to 96 KiB each, to see the cost per byte
//            apart from the cost per element.
const conversionSeries = (() => {
  const steps = 4;
  const growing = [];
  const even = [];
  for (let k = 0; k <= steps; ++k) {
    const count = 10 * 10 ** k;
    growing.push([count, Math.max(1, Math.round(1024 * 1536 ** (k / steps) / count))]);
    even.push([64 * 1536 ** (k / steps), 16].map(Math.round));
  }
  even[even.length - 1][0] = 1536 * 1024 / 16;
  const long = even.map(([count]) => [16, count]);
  return { growing, even, long };
})();

// Least squares of (time less the fixed part) = perElement × count +
// perByte × bytes, weighted so that errors relative to the whole call's time
// count alike.
function linearFit(points) {
  let cc = 0, cb = 0, bb = 0, ct = 0, bt = 0;
  for (const { count, bytes, ns, whole } of points) {
    const w = 1 / whole ** 2;
    cc += w * count * count;
    cb += w * count * bytes;
    bb += w * bytes * bytes;
    ct += w * count * ns;
    bt += w * bytes * ns;
  }
  const det = cc * bb - cb * cb;
  const perElement = (ct * bb - bt * cb) / det;
  const perByte = (cc * bt - cb * ct) / det;
  const worst = Math.max(...points.map((p) =>
    Math.abs(perElement * p.count + perByte * p.bytes - p.ns) / p.whole));
  return { perElement, perByte, worst };
}

function conversion(node, tools) {
  const { growing, even, long } = conversionSeries;
  const all = [...growing, ...even, ...long];
  const out = runOrDie(node, [path.join(bench, 'conversion-child.js'), tools.addon, String(plan.convRounds),
    String(plan.convMs), ...all.map(([c, l]) => `${c}:${l}`)], { cwd: root });
  const measured = JSON.parse(out);
  const rows = measured.map((r) => {
    const bytes = r.count * r.length;
    const h = median(r.samples.handover);
    // Each timing less the fixed part measured right before it.
    const marginal = median(r.samples.handover.map((t, k) => t - r.samples.fixed[k]));
    const b = median(r.samples['Buffer.from']);
    const least = median(r.samples.readList);
    return {
      count: r.count, length: r.length, bytes,
      handover: h, buffer: b, least, marginal,
      fixed: median(r.samples.fixed),
      leastPerByte: least / bytes,
      perByte: h / bytes,
      marginalPerByte: marginal / bytes,
      marginalPerElement: marginal / r.count,
      bufferPerByte: b / bytes,
    };
  });
  const fixed = median(measured.flatMap((r) => r.samples.fixed));
  const points = rows.map((r) => ({ count: r.count, bytes: r.bytes, ns: r.marginal, whole: r.handover }));
  return {
    fixed,
    growing: rows.slice(0, growing.length),
    even: rows.slice(growing.length, growing.length + even.length),
    long: rows.slice(growing.length + even.length),
    fit: linearFit(points),
  };
}

// The environment passed on: the C library's on the main thread, process.env
// read through the runtime there, an env option, a worker's own process.env;
// each with 0, 50 and 1,000 variables. Two processes, as the main thread
// reads process.env through the runtime for good once node:worker_threads
// is loaded.
const environmentCounts = [0, 50, 1000];
function environment(node) {
  const phase = (name) => JSON.parse(runOrDie(node, [path.join(bench, 'environment-child.js'), name, String(plan.envRounds),
    String(plan.envMs), ...environmentCounts.map(String)], { cwd: root }));
  const plain = phase('plain');
  const runtime = phase('runtime');
  return plain.map((r, i) => ({
    count: r.count,
    ...Object.fromEntries(Object.entries({ ...r.samples, ...runtime[i].samples }).map(([way, xs]) => [way, summary(xs)])),
  }));
}

// The wake-up after a failed exec, with 0, 4, 8 and 16 busy workers
// spinning beside the failing thread (bench/wake-child.js): the time per
// failure with a kept non-blocking descriptor, which the undo gives back
// and so wakes for, less the time without it.
const wakeCounts = [0, 4, 8, 16];
const wakeGoalUs = 200;
function wake(node) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-bench-wake-'));
  try {
    // Files for stdio: a pipe from here is non-blocking in the child, and the
    // window would restore it in both ways.
    const [outFile, errFile] = [path.join(dir, 'out'), path.join(dir, 'err')];
    const [out, err] = [fs.openSync(outFile, 'w'), fs.openSync(errFile, 'w')];
    const r = spawnSync(node, [path.join(bench, 'wake-child.js'), path.join(root, 'build/Release/handover.node'), dir,
      String(plan.wakeCalls), String(plan.wakeRounds), ...wakeCounts.map(String)], { cwd: root, stdio: ['ignore', out, err] });
    fs.closeSync(out);
    fs.closeSync(err);
    if (r.status !== 0) throw new Error(`wake-child.js failed (status ${r.status}): ${fs.readFileSync(errFile, 'utf8')}`);
    return Object.entries(JSON.parse(fs.readFileSync(outFile, 'utf8'))).map(([count, s]) => ({
      count: Number(count), wake: summary(s.wake), none: summary(s.none),
      added: summary(s.wake.map((w, i) => w - s.none[i])),
      addedCpu: summary(s.wakeCpu.map((w, i) => w - s.noneCpu[i])),
    }));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------- report

// What was found of why each goal can be missed, from looking at it with
// perf, strace and the extra rows; printed beside a goal the run misses.
function finding(key, f) {
  const L = f.latency;
  const C = f.conversion;
  const spread = (rows, pick) => {
    const v = rows.map(pick);
    return Math.min(...v) > 0 ? Math.max(...v) / Math.min(...v) : Infinity;
  };
  switch (key) {
    case 'require':
      return requireCost.finding(f.require);
    case 'floor': {
      const binding = L['process.execve from its binding'];
      return 'The module\'s own work before execve(2), against a difference of ' +
        `${us(L.handover.median - L.floor.median)} µs here. Timed step by step in a build with ` +
        'clock readings between the steps (node on one CPU, a quiet machine), it is about 70 µs: 8 to ' +
        '10 µs from the JavaScript call to the converted arguments (the first call into the module); ' +
        '13 to 15 µs for the PATH search and the failures it foresees (faccessat2 and statx on the ' +
        'program, and a read of its first page for a #! line or an ELF loader); 22 to 34 µs for the ' +
        'lock: opening /proc/self/fd (15 to 20 µs the first time in a process, as the kernel makes its ' +
        'inode; 4 µs after), the fstatfs and two statx that check it is this process\'s own on the ' +
        'procfs mounted at /proc (7 µs), and the flock (5 µs); 13 µs to find every descriptor the new ' +
        'program inherits: fcntl on each number from 0 while they are dense (node\'s two dozen, some ' +
        '0.45 µs each), then the listing of /proc/self/fd above them, which costs the kernel an inode ' +
        'for each entry it shows (one at 251 adds some 5 µs, the row above); and 5 µs for fcntl on 0-2 ' +
        'and sigaction for SIGPIPE and SIGXFSZ. The listing of the whole directory, which the probe ' +
        'replaced, cost some 90 µs, and the check of the directory by a lookup of its own entry, which ' +
        'the mount replaced (Linux 5.8 and later), 10 µs. What is left is work the hand-over is there ' +
        'to do, and checks kept on purpose: a lock that no other user can take, a /proc that is not ' +
        'trusted unless it is this process\'s, and every inherited descriptor made blocking whatever ' +
        'its number, each paid for in system calls that cost this virtual machine 0.4 µs and more ' +
        'each, cold. Without any lock, the rest would still be some 58 µs, 15% of the floor with node ' +
        'on one CPU.' + (binding === undefined ? '' : ' For scale: process.execve, timed from its native ' +
        `binding, which does none of this work, takes ${x(binding.median / L.floor.median)} the floor here.`);
    }
    case 'execve':
      return 'Before its system call, process.execve loads `internal/worker` on its first call ' +
        '(to check isMainThread), emits an ExperimentalWarning and copies process.env into an ' +
        `array; timed from its native binding it takes ${us(L['process.execve from its binding'].median)} µs, ` +
        'near the floor. With those modules already loaded (a script that has required ' +
        'child_process, say) the JavaScript part is smaller and so is the margin.';
    case 'spawnSync': {
      const p = (way) => L[`${way}, node on one CPU`];
      const onOne = p('floor')
        ? ` With node on one CPU the floor is ${us(p('floor').median)} µs (p75 ${us(p('floor').p75)}) ` +
          `against ${us(L.floor.median)} µs (p75 ${us(L.floor.p75)}) spread over CPUs, and handover ` +
          `is ${x(p('handover').median / p('spawnSync').median)} spawnSync. Spread over CPUs, the exec ` +
          'has work to wait for on other CPUs (most likely ending node\'s threads there), which on ' +
          'this virtual machine is slow and uneven at times: over the runs made when this bench was ' +
          'written, the floor spread over ' +
          'CPUs went from about 0.42 to 1.05 ms while on one CPU it stayed at 0.37 ms, whatever the ' +
          'machine\'s load. The child that spawnSync execs has one thread only.'
        : '';
      return `handover is at ${x(L.handover.median / L.floor.median)} the floor, and the floor is ` +
        `${x(L.floor.median / L.spawnSync.median)} spawnSync: the goal is out of reach of any way ` +
        `that has to tear node down.${onOne} spawnSync forks node (libuv clones without CLONE_VM, copying ` +
        'node\'s page tables) and the child then execs, tearing that copy down; so its time is ' +
        'about the floor plus a fork, and the ratio depends on the machine\'s cost of fork against ' +
        'teardown. Whatever the new program does before main() is added to every way alike: ' +
        `with glibc's start-up the hand-over takes ${us(L['handover, to a glibc program'].median)} µs instead of ${us(L.handover.median)} µs.`;
    }
    case 'pinnedFloor':
      return finding('floor', f);
    case 'bare': {
      const b = bareCost(L);
      return `The exec starts where the search stopped, so no entry is tried twice; the ${us(b.ns)} µs left ` +
        `are the search's own lookups of the name in the ${f.search.entries - 1} entries before it, cold in a ` +
        `fresh process (the whole search for it takes ${us(f.search.lastEntry.median)} µs warm, figure 5).`;
    }
    case 'search':
      return `The search makes one faccessat(2) per PATH entry and a statx(2), about ${us(f.search.absolute.median / 2)} µs ` +
        'each on this machine; only a longer PATH or a slower file system makes it more.';
    case 'perCall':
      return `The call costs ${(f.perCall.handover.median - f.perCall.floor.median).toFixed(0)} ns over ` +
        'the floor: napi_get_cb_info, napi_get_value_int32 and napi_get_undefined around the ' +
        'two fcntl(2) calls, which dominate.';
    case 'conversion':
      return `The cost is linear, but per element more than per byte: ${C.fit.perElement.toFixed(0)} ns per ` +
        `element against ${C.fit.perByte.toFixed(2)} ns per byte (the fit in figure 4; the long-string series pins the per-byte part), and in this series ` +
        'the elements shrink from 102 to 16 bytes, so the time per byte grows as the per-element ' +
        'part takes over. With elements of one size the time per byte ' +
        `${spread(C.even, (r) => r.marginalPerByte) <= 1.5 ? 'stays flat' : 'varies less'} ` +
        `(spread ${x(spread(C.even, (r) => r.marginalPerByte))}). The same shape shows in both ` +
        `yardsticks over this series: Buffer.from spreads ${x(spread(C.growing, (r) => r.bufferPerByte))} ` +
        `and the least Node-API copy ${x(spread(C.growing, (r) => r.leastPerByte))}: the spread comes ` +
        'from the shape of the lists and a per-element cost that Node-API itself has, not from a ' +
        'cost that grows faster than the input. perf of the largest list (node 24, this ' +
        'machine): malloc and free (one string per element, and the list growing) about ' +
        'a quarter of the time; napi_get_element through V8\'s generic property lookup about a ' +
        'fifth; two napi_get_value_string_utf8 calls per string (length, then copy) about a fifth; ' +
        'the module\'s own list growth and NUL checks, handle scopes and other Node-API bookkeeping the rest. ' +
        'Per byte (the long strings), execvp pays a length pass (V8\'s String::Utf8Length) ' +
        'before each copy, a NUL scan after it, and a fresh allocation for every string; with ' +
        'long strings glibc also gives the heap back to the kernel after each failed call (brk ' +
        'shrinking, some 8 times a call under strace -c) and the next call faults it back in: ' +
        'in a loop of its own, 16 strings of 96 KiB took about 1.1 ms a call, 0.3 ms with ' +
        'MALLOC_TRIM_THRESHOLD_ raised. One read into a reused buffer and ' +
        `one allocation for all strings would bring execvp nearer the least Node-API copy (${x(C.growing.at(-1).handover / C.growing.at(-1).least)} of it on the largest list).`;
    case 'wake':
      return 'The wake-up reads the syscall file of every thread of the process (some 8 µs of kernel time each ' +
        'on this virtual machine, a path lookup and the task\'s state under its locks) and that of each running ' +
        'one once more; with 16 spinning workers and node\'s own threads that is some 40 reads, about the ' +
        'processor time in the last column. On a machine busier than its CPUs the wall time adds the waits for ' +
        'a processor, and the failure itself slows with it (the "without" column). None of the workers is ' +
        'signalled any more: before, each was, and waited for, at 5 to 15 ms a failure.';
    default:
      return 'Not looked into: met in the runs so far.';
  }
}

function machine(node) {
  const cpus = os.cpus();
  const version = (bin) => runOrDie(bin, ['--version']).trim();
  return {
    date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
    cpu: `${cpus[0] ? cpus[0].model.trim() : 'unknown'}, ${cpus.length} logical CPUs`,
    memory: `${(os.totalmem() / 2 ** 30).toFixed(1)} GiB`,
    kernel: `${os.type()} ${os.release()} ${os.arch()}`,
    load: os.loadavg().map((l) => l.toFixed(2)).join(' '),
    loadAtStart,
    runner: process.version,
    // index.js prefers a packed prebuild to the build tree's module.
    module: ['prebuilds/linux-x64/handover.glibc.node', 'build/Release/handover.node']
      .find((m) => fs.existsSync(path.join(root, m))),
    node: `${version(node)} (${node === process.execPath ? 'the runner' : node.replace(os.homedir(), '~')})`,
  };
}

function table(headers, rows) {
  const line = (cells) => `| ${cells.join(' | ')} |`;
  return [line(headers), line(headers.map(() => '---')), ...rows.map(line)].join('\n');
}

// What a bare name found in the last entry of PATH adds to the
// hand-over, and what reading process.env through the runtime adds, from
// figure 1's rows: with node on one CPU where those ran, as they spread least.
function pinnedOr(L, way) {
  const onOne = L[`${way}, node on one CPU`];
  const base = L['handover, node on one CPU'];
  return onOne && base ? { way: onOne, base, pinned: true } : { way: L[way], base: L.handover, pinned: false };
}
function bareCost(L) {
  const { way, base, pinned } = pinnedOr(L, bareWay);
  return { ns: way.median - base.median, share: way.median / base.median - 1, base: base.median, pinned };
}
function readCost(L) {
  const { way, base, pinned } = pinnedOr(L, readWay);
  return { ns: way.median - base.median, share: way.median / base.median - 1, base: base.median, pinned };
}

function report(m, f) {
  const goals = [];
  const goal = (key, text, value, limit, format = x) => {
    const met = value <= limit;
    goals.push({ key, text, value, limit, met, format });
    return met ? 'met' : 'MISSED';
  };
  const L = f.latency;
  const h = L.handover.median;
  const lines = [];
  lines.push('# Benchmark results', '');
  lines.push('Written by `npm run bench` (bench/run.js). Medians over interleaved rounds; ' +
    'the headlines are ratios of medians, which hold up on a shared, noisy machine better ' +
    'than the absolute times do.', '');
  lines.push(`- Date: ${m.date}`, `- Machine: ${m.cpu}, ${m.memory}; ${m.kernel}; load average ${m.loadAtStart} at the start, ${m.load} at the end`,
    `- Node measured: ${m.node}; runner: node ${m.runner}; module: ${m.module}`, `- Mode: ${quick ? 'quick (HANDOVER_BENCH_QUICK=1)' : 'full'}`, '');

  const headline = [];
  headline.push(['hand-over vs floor (bare execve(2) from node)', x(h / L.floor.median), '≤ 1.15×',
    goal('floor', 'hand-over within 1.15× of the floor', h / L.floor.median, 1.15)]);
  if (L['process.execve'])
    headline.push(['hand-over vs process.execve', x(h / L['process.execve'].median), '≤ 0.50×',
      goal('execve', 'hand-over at most 0.5× process.execve', h / L['process.execve'].median, 0.5)]);
  headline.push(['hand-over vs spawnSync', x(h / L.spawnSync.median), '≤ 0.25×',
    goal('spawnSync', 'hand-over at most 0.25× spawnSync', h / L.spawnSync.median, 0.25)]);
  const pinned = (way) => L[`${way}, node on one CPU`];
  if (pinned('handover')) {
    const hp = pinned('handover').median;
    headline.push([`the same with node on one CPU: vs floor, vs spawnSync (${latencyVariables} variables)`,
      `${x(hp / pinned('floor').median)}, ${x(hp / pinned('spawnSync').median)}`, '≤ 1.25× the floor',
      goal('pinnedFloor', `hand-over within 1.25× of the floor with node on one CPU and ${latencyVariables} variables`,
        hp / pinned('floor').median, 1.25)]);
  }
  const W = f.wall;
  const M = f.memory;
  headline.push(['launcher wall time, handover vs spawnSync', x(W.handover.median / W.spawnSync.median), '', '']);
  headline.push(['launcher resident memory (RSS of the tree), handover vs spawnSync',
    x(M.handover.rss.median / M.spawnSync.rss.median), '', '']);
  const P = f.perCall;
  headline.push(['doNotCloseOnExit per call vs floor (fcntl pair + empty call)',
    x(P.handover.median / P.floor.median), '≤ 1.30×',
    goal('perCall', 'doNotCloseOnExit within 1.3× of its floor', P.handover.median / P.floor.median, 1.3)]);
  const C = f.conversion;
  // A list timed no slower than the empty one leaves only noise to divide:
  // no spread can be told then, and the goal counts as missed.
  const spreadOf = (rows) => {
    const perByte = rows.map((r) => r.marginalPerByte);
    return Math.min(...perByte) > 0 ? Math.max(...perByte) / Math.min(...perByte) : Infinity;
  };
  const spread = spreadOf(C.growing);
  headline.push(['conversion time per byte, 10 → 100,000 elements, 1 KiB → 1.5 MiB: largest ÷ smallest list',
    x(C.growing.at(-1).marginalPerByte / C.growing[0].marginalPerByte), `spread ≤ 1.50× (is ${x(spread)})`,
    goal('conversion', 'conversion time per byte flat within 1.5× from 10 elements / 1 KiB to 100,000 elements / 1.5 MiB',
      spread, 1.5)]);
  const evenSpread = spreadOf(C.even);
  headline.push(['the same with 16-byte elements (64 → 98,304 of them)',
    x(C.even.at(-1).marginalPerByte / C.even[0].marginalPerByte), `spread ≤ 1.50× (is ${x(evenSpread)})`,
    goal('conversionEven', 'conversion time per byte flat within 1.5× with 16-byte elements', evenSpread, 1.5)]);
  headline.push(['conversion vs Buffer.from over the same strings, largest list',
    x(C.growing.at(-1).handover / C.growing.at(-1).buffer), '', '']);
  const S = f.search;
  const share = (ns) => `${((ns / h) * 100).toFixed(2)}%`;
  headline.push(['PATH search before the hand-over, timed alone in a warm loop, against its latency (figure 1\'s call)',
    share(S.absolute.median), '≤ 3%',
    goal('search', 'PATH search adds at most 3% to the hand-over latency', S.absolute.median / h, 0.03)]);
  const bare = bareCost(L);
  headline.push([`a bare name found in the last of ${S.entries} PATH entries, over its absolute path (figure 1${bare.pinned ? ', node on one CPU' : ''})`,
    `${(bare.share * 100).toFixed(2)}%`, '≤ 5%',
    goal('bare', `a bare name in the last of ${S.entries} PATH entries costs at most 5% more than its absolute path`,
      bare.share, 0.05)]);
  const read = readCost(L);
  headline.push([`building the environment from process.env in the hand-over, ${latencyVariables} variables (µs, figure 1${read.pinned ? ', node on one CPU' : ''})`,
    us(read.ns), '', '']);
  const built = (way, count) => {
    const E = f.environment;
    return us(E.find((r) => r.count === count)[way].median - E.find((r) => r.count === 0)[way].median);
  };
  headline.push(['building the environment, 50 and 1,000 variables: process.env read on the main thread; env option; a worker\'s process.env (µs, figure 6)',
    `${built('main thread, read', 50)}, ${built('main thread, read', 1000)}; ${built('option', 50)}, ${built('option', 1000)}; ` +
    `${built('worker', 50)}, ${built('worker', 1000)}`, '', '']);
  headline.push([requireCost.HEADLINE, x(f.require.ratio), `≤ ${x(requireCost.GOAL)}`,
    goal('require', requireCost.GOAL_TEXT, f.require.ratio, requireCost.GOAL)]);
  const K = f.wake;
  const wakeAt = (n) => K.find((r) => r.count === n);
  const inUs = (ns) => `${us(ns)} µs`;
  headline.push([`the wake-up after a failed exec, added per failure with ${wakeCounts.join(', ')} busy workers (µs, figure 7)`,
    K.map((r) => us(r.added.median)).join(' / '), `≤ ${wakeGoalUs} µs at 16`,
    goal('wake', `the wake-up adds at most ${wakeGoalUs} µs per failure with 16 busy workers`, wakeAt(16).added.median,
      wakeGoalUs * 1e3, inUs)]);
  lines.push('## Headlines', '', table(['figure', 'ratio', 'goal', ''], headline), '');

  lines.push('## 1. Hand-over latency', '',
    'Time from the JavaScript call (a `process.hrtime.bigint()` reading, checked to be ' +
    'CLOCK_MONOTONIC) to the first line of `main()` of a tiny static C program, which reads ' +
    'CLOCK_MONOTONIC and subtracts the start time it got as an argument. The program is built ' +
    'without libc, so nothing runs between execve(2) and its `main()`. Each way runs in a ' +
    'fresh node process that has loaded the module and the bench-only addon (and ' +
    '`child_process` for spawnSync only). The floor is a bare execve(2) from that addon, its ' +
    'arguments prepared and stdio made inheritable before its clock reading. `spawnSync` has ' +
    'inherited stdio. `C execvp(3)` is a small static C process doing the same, for scale. ' +
    'The rows below C execvp(3) are for reading the others: process.execve timed from the ' +
    'moment it calls its native binding; handover to the same program built with glibc; ' +
    'handover with one more descriptor passed on, at 251, which it finds and makes blocking; and ' +
    'three ways again with node started under `taskset -c` on one CPU, where the exec does ' +
    'not wait for node\'s threads on other CPUs to wake up and exit.', '');
  lines.push('Every way starts with stdio and node\'s own descriptors only: the runner first marks ' +
    'close-on-exec whatever it inherited beyond stdio ' +
    `(${f.inheritedByRunner === 0 ? 'nothing, this time' : `${f.inheritedByRunner} descriptor${f.inheritedByRunner === 1 ? '' : 's'} this time`}), ` +
    'as each would pass to every way and weigh on the hand-over alone.', '');
  if (f.latencyBusy !== null)
    lines.push(`While this figure ran, the machine's CPUs were ${(f.latencyBusy * 100).toFixed(0)}% busy ` +
      `on average (this bench itself keeps about one of the ${os.cpus().length} busy).`, '');
  lines.push(table(['way', 'median µs', 'p25 µs', 'p75 µs', 'runs', 'handover ÷ way'],
    Object.entries(L).map(([w, s]) => [w, us(s.median), us(s.p25), us(s.p75), s.n, x(h / s.median)])), '');

  lines.push('## 2. A launcher, whole command', '',
    '`node launcher-handover.js rest …` against `node launcher-spawn.js rest …` (spawnSync, ' +
    'inherited stdio). Wall time: from spawning the command to its end, with `rest` returning ' +
    'at once. Memory: with `rest` waiting, the resident memory summed over the process tree ' +
    '(VmRSS; Pss beside it counts shared pages once).', '');
  lines.push(table(['way', 'wall median ms', 'p25', 'p75', 'processes', 'RSS MiB', 'Pss MiB'],
    ['handover', 'spawnSync'].map((w) => [w, ms(W[w].median), ms(W[w].p25), ms(W[w].p75),
      M[w].processes, mib(M[w].rss.median), mib(M[w].pss.median)])), '');
  lines.push(`Ratios handover ÷ spawnSync: wall ${x(W.handover.median / W.spawnSync.median)}, ` +
    `RSS ${x(M.handover.rss.median / M.spawnSync.rss.median)}, Pss ${x(M.handover.pss.median / M.spawnSync.pss.median)}.`, '');

  lines.push('## 3. Per-call cost of doNotCloseOnExit', '',
    `A successful \`doNotCloseOnExit(fd)\` in a loop of ${plan.perCallCalls} calls, ${plan.perCallRounds} rounds. ` +
    'The floor: the same two fcntl(2) calls (F_GETFD, F_SETFD) in a C loop, plus the cost of an ' +
    'empty Node-API function called from the same kind of JavaScript loop.', '');
  lines.push(table(['way', 'median ns/call', 'p25', 'p75'],
    [['doNotCloseOnExit', P.handover], ['fcntl pair in C', P.fcntl], ['empty Node-API function', P.empty],
      ['floor (sum)', P.floor]].map(([w, s]) => [w, s.median.toFixed(1), s.p25.toFixed(1), s.p75.toFixed(1)])), '');

  lines.push('## 4. Conversion scaling', '',
    '`execvp` of a program that does not exist, so it converts every argument and fails. ' +
    `The fixed part of a call (an empty list: the PATH search, which finds nothing, and the throw) is ${us(C.fixed)} µs; ` +
    'the per-byte columns "fixed part off" take it off before dividing by the bytes. ' +
    '`Buffer.from` runs over the same strings, and "least Node-API" is the bench addon\'s ' +
    '`readList`: per element one napi_get_element and one napi_get_value_string_utf8 into a ' +
    'single growing buffer, the least Node-API work for the same copy. Per-byte time is judged with the fixed part off: ' +
    'a constant per call does not make the cost less linear.', '');
  const conversionTable = (rows) => table(['elements', 'bytes each', 'total KiB', 'execvp µs', 'ns/byte',
    'ns/byte, fixed part off', 'ns/element, fixed part off', 'Buffer.from µs', 'Buffer.from ns/byte',
    'execvp ÷ Buffer.from', 'least Node-API µs', 'least Node-API ns/byte'],
  rows.map((r) => [r.count, r.length, (r.bytes / 1024).toFixed(1), us(r.handover), r.perByte.toFixed(2),
    r.marginalPerByte.toFixed(2), r.marginalPerElement.toFixed(0), us(r.buffer), r.bufferPerByte.toFixed(2),
    x(r.handover / r.buffer), us(r.least), r.leastPerByte.toFixed(2)]));
  lines.push('Elements and total growing together (the elements shrink from 102 to 16 bytes):', '',
    conversionTable(C.growing), '', 'Elements of 16 bytes each:', '', conversionTable(C.even), '');
  lines.push('16 elements, growing long:', '', conversionTable(C.long), '');
  lines.push(`Least-squares fit over all three series: time = ${us(C.fixed)} µs + ` +
    `${C.fit.perElement.toFixed(0)} ns × elements + ${C.fit.perByte.toFixed(2)} ns × bytes, ` +
    `every call's time within ${(C.fit.worst * 100).toFixed(0)}% of it.`, '');

  lines.push('## 5. PATH search', '',
    'Before it touches the process, `execvp` looks for the program as execvp(3) would, so that ' +
    'the failures the file system foresees fail there (one faccessat(2) per PATH entry tried, ' +
    'and a statx(2) of the file found, with a read of its first page for a script or an ELF), and the ' +
    'exec starts at the candidate that search found: no entry is tried twice. What the hand-over pays ' +
    `for a bare name is figure 1's: the stamp by its bare name, found in the last of ${S.entries} PATH ` +
    `entries (this machine's PATH, then its own directory), against the same by its absolute path` +
    `${bare.pinned ? ', node on one CPU' : ''}.`, '');
  lines.push(table(['way (figure 1)', 'median µs', 'more than the absolute path µs', 'share'],
    [[`absolute${bare.pinned ? ', node on one CPU' : ''}`, us(bare.base), '', ''],
      [`bare, last of ${S.entries} entries`, us(bare.base + bare.ns), us(bare.ns), `${(bare.share * 100).toFixed(2)}%`]]), '');
  lines.push('`bench/out/search`, built from the module\'s own source, times the search alone, warm, ' +
    `in a loop of ${plan.searchCalls} calls, ${plan.searchRounds} rounds: a repeated search finds the ` +
    'directories and inodes cached, so this is less than what the one cold search of a hand-over costs. ' +
    `Each is put against the median hand-over of figure 1 (${us(h)} µs).`, '');
  lines.push(table(['name', 'median µs', 'p25', 'p75', 'share of the hand-over'],
    [['absolute (figure 1)', S.absolute], [`bare, last of ${S.entries} entries`, S.lastEntry],
      ['a "#!" script, absolute', S.script], ['an ELF with a loader (node), absolute', S.loader]].map(([w, t]) =>
      [w, us(t.median), us(t.p25), us(t.p75), share(t.median)])), '');

  const E = f.environment;
  const none = E.find((r) => r.count === 0);
  lines.push('## 6. The environment passed on', '',
    '`execvp` of a program that does not exist, so that it converts everything and fails before anything is ' +
    'prepared, in a loop, with N variables of 32-byte values. On the main thread, while process.env is node\'s ' +
    'own and no worker thread can run (node:worker_threads never loaded), the binding passes the C library\'s ' +
    'environment on as it is, which process.env reads and writes there, so nothing is built. Once a worker may ' +
    'run (one started with SHARE_ENV writes that environment under a lock of node\'s that the binding cannot ' +
    'take), the main thread reads process.env through the runtime, as spawn does: each key through node\'s ' +
    'accessors, each under that lock. With an `env` option the package makes the NAME=value strings and the ' +
    'binding copies them. In a worker thread (and on Bun and Deno), process.env is read whole at each call. ' +
    '"built" is the time less that of the same way with no variables: the cost of building the environment.', '',
    table(['variables', 'main thread µs', 'main thread, read µs', 'built, read µs', 'env option µs', 'built, env option µs',
      'worker µs', 'built, worker µs'],
    E.map((r) => [r.count, us(r['main thread'].median), us(r['main thread, read'].median),
      us(r['main thread, read'].median - none['main thread, read'].median), us(r.option.median),
      us(r.option.median - none.option.median), us(r.worker.median), us(r.worker.median - none.worker.median)])), '');
  lines.push(`In the hand-over itself (figure 1${read.pinned ? ', node on one CPU' : ''}, ${latencyVariables} variables), ` +
    `reading process.env through the runtime adds ${us(read.ns)} µs (${(read.share * 100).toFixed(1)}%): the one ` +
    'call runs cold, and node answers each key with a lookup of its own under its lock. That is why the main ' +
    'thread keeps the C environment wherever nothing can have replaced process.env or be writing it.', '');

  lines.push('## 7. The wake-up after a failed exec', '',
    'The main thread fails `execvp` with ETXTBSY (through the prepared window) ' +
    `${plan.wakeCalls} times a round, ${plan.wakeRounds} rounds, while N workers spin in \`for (;;) {}\`. ` +
    'With a kept non-blocking FIFO (doNotCloseOnExit), the window makes it blocking, the undo gives ' +
    'O_NONBLOCK back and the wake-up runs: it lists the threads, reads each one\'s system call, and ' +
    'looks once more at those it finds running; none of the spinning workers is signalled. Without ' +
    'it, nothing is restored and nothing woken. "added" is the median of the two ways\' difference ' +
    'round by round, which also holds the FIFO\'s own flag changes (a few fcntl(2) and statx(2)).', '',
    'The last column is the same difference in the failing thread\'s own processor time ' +
    '(process.threadCpuUsage), which waiting for a CPU on a busy machine does not stretch.', '',
    table(['busy workers', 'with wake-up µs', 'without µs', 'added µs', 'added p25', 'added p75', 'added, thread CPU µs'],
      K.map((r) => [r.count, us(r.wake.median), us(r.none.median), us(r.added.median), us(r.added.p25), us(r.added.p75),
        Number.isNaN(r.addedCpu.median) ? 'n/a' : us(r.addedCpu.median)])), '');

  lines.push(requireCost.section(f.require));
  lines.push('## Closing note', '');
  const missed = goals.filter((g) => !g.met);
  if (missed.length === 0) lines.push('Every goal was met in this run.');
  for (const g of missed)
    lines.push(`- Missed: ${g.text} (measured ${g.format(g.value)}, goal ${g.format(g.limit)}). ${finding(g.key, f)}`);
  for (const g of goals.filter((g) => g.met)) lines.push(`- Met: ${g.text} (${g.format(g.value)}).`);
  lines.push('');
  return { text: lines.join('\n'), headline };
}

// ---------------------------------------------------------------- main

const loadAtStart = os.loadavg().map((l) => l.toFixed(2)).join(' ');

async function main() {
  const started = Date.now();
  const f = {};
  const tools = build();
  // Whatever started the bench may have left descriptors open across exec.
  // Each would pass to every way, and the hand-over alone would make it
  // blocking: so every way starts with stdio and node's own descriptors, and
  // figure 1 has a row with one descriptor passed on.
  f.inheritedByRunner = require(tools.addon).closeOnExecInherited();
  const node = findNode();
  const hasExecve = spawnSync(node, ['-p', 'typeof process.execve'], { encoding: 'utf8' }).stdout.trim() === 'function';
  log(`measuring on ${node} (${runOrDie(node, ['--version']).trim()})${quick ? ', quick' : ''}`);
  log(`clock check: ${checkClock(node, tools.stamp)} readings of CLOCK_MONOTONIC fell between hrtime readings`);
  log('1/7 hand-over latency');
  const cpuBefore = cpuTimes();
  f.latency = latency(node, tools, hasExecve);
  f.latencyBusy = busyShare(cpuBefore, cpuTimes());
  log('2/7 launcher wall time and memory');
  f.wall = wallTime(node, tools);
  f.memory = await memory(node, tools);
  log('3/7 per-call cost');
  f.perCall = perCall(node, tools);
  log('4/7 conversion scaling');
  f.conversion = conversion(node, tools);
  log('5/7 PATH search');
  f.search = search(tools);
  log('6/7 the environment passed on');
  f.environment = environment(node);
  log('7/7 the wake-up after a failed exec');
  f.wake = wake(node);
  log("and require('handover') against its floor");
  f.require = requireCost.measure({ node, runs: quick ? 10 : 150 });
  const { text, headline } = report(machine(node), f);
  fs.writeFileSync(outFile, text);
  console.log(table(['figure', 'ratio', 'goal', ''], headline));
  log(`wrote ${path.relative(process.cwd(), outFile) || outFile} in ${((Date.now() - started) / 1000).toFixed(0)} s`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
