'use strict';
// A launcher, whole command: `node launcher-handover.js rest` against the
// same done with spawnSync, for its wall time and for the memory of the
// process tree while `rest` waits.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const { root, child, median, summary, summaries, shuffled, interleaved, runOrDie } = require('../common.js');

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

// The memory of the tree once the launched program says it is ready.
function measureTree(file, args) {
  return new Promise((resolve, reject) => {
    const launched = spawn(file, args, { stdio: ['pipe', 'pipe', 'inherit'], cwd: root });
    let out = '';
    let measured = null;
    launched.stdout.setEncoding('utf8');
    launched.stdout.on('data', (chunk) => {
      out += chunk;
      if (measured || !out.includes('ready')) return;
      const pids = processTree(launched.pid);
      measured = { processes: pids.length, rss: 0, pss: 0 };
      for (const pid of pids) {
        const r = residentKiB(pid);
        measured.rss += r.rss;
        measured.pss += r.pss;
      }
      launched.stdin.end('x');
    });
    launched.on('error', reject);
    launched.on('close', (status) => {
      if (status !== 0 || !measured) reject(new Error(`${args[0]}: status ${status}, output ${out}`));
      else resolve(measured);
    });
  });
}

async function measure({ node, tools, quick }) {
  const ways = (mode) => ({
    handover: [node, [child('launcher-handover.js'), tools.rest, mode]],
    spawnSync: [node, [child('launcher-spawn.js'), tools.rest, mode]],
  });
  const wall = summaries(interleaved(quick ? 6 : 40, ways('exit'), ([file, args]) => {
    const start = process.hrtime.bigint();
    runOrDie(file, args, { stdio: 'ignore', cwd: root });
    return Number(process.hrtime.bigint() - start);
  }));
  const samples = { handover: [], spawnSync: [] };
  for (let round = 0; round < (quick ? 3 : 12); ++round) {
    for (const way of shuffled(Object.keys(samples))) samples[way].push(await measureTree(...ways('wait')[way]));
  }
  const memory = Object.fromEntries(Object.entries(samples).map(([w, s]) => [w, {
    rss: summary(s.map((m) => m.rss)),
    pss: summary(s.map((m) => m.pss)),
    processes: median(s.map((m) => m.processes)),
  }]));
  return { wall, memory };
}

module.exports = { name: 'launcher', title: 'A launcher, whole command', measure };
