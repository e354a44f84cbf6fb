#!/usr/bin/env node
// Measures, on every cached runtime, how process.execve, child_process.spawnSync
// and handover behave: PATH search, descriptors beyond 0 to 2, failure, worker
// threads, the new program's signal dispositions, stdio flags and environment.
// The facts in docs/comparison.md, its table included, come from its output.
//
//   node scripts/measure/measure-exec.mjs         prints a Markdown table per fact
//   node scripts/measure/measure-exec.mjs --json  the raw observations
//   RUNTIME scripts/measure/measure-exec.mjs probe SCENARIO [api]
//                                                 one observation (run by the above)
import { spawnSync, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const self = fileURLToPath(import.meta.url);
const root = path.resolve(path.dirname(self), '../..');
const require = createRequire(import.meta.url);
const cache = require('../setup/cache.js');

// What the new program reports about itself: is descriptor FD open, which
// signals are ignored, the flags of 0 to 2, and one environment variable.
const report = (fd) =>
  `echo "pid $$"; if [ -e /proc/$$/fd/${fd} ]; then echo "fd open"; else echo "fd closed"; fi; ` +
  `grep SigIgn /proc/$$/status; for f in 0 1 2; do echo "fd$f $(grep flags /proc/$$/fdinfo/$f)"; done; ` +
  `echo "env $HANDOVER_PROBE"`;

function replace(api, file, args) {
  if (api === 'handover') return require(root).execvp(file, args);
  if (typeof process.execve !== 'function') throw Object.assign(new Error('process.execve is not a function'), { code: 'absent' });
  return process.execve(file, args);
}

function probe(scenario, api) {
  const say = (x) => process.stdout.write(`probe ${JSON.stringify(x)}\n`);
  const attempt = (f) => {
    try {
      f();
      say({ returned: true });
    } catch (e) {
      say({ threw: String(e && e.message), code: e && e.code });
    }
  };
  say({ pid: process.pid });
  if (scenario === 'path') attempt(() => replace(api, 'sh', ['sh', '-c', report(0)]));
  if (scenario === 'absolute') attempt(() => replace(api, '/bin/sh', ['sh', '-c', report(0)]));
  if (scenario === 'missing') attempt(() => replace(api, '/nonexistent/program', ['program']));
  if (scenario === 'fd') {
    const fd = fs.openSync(self, 'r');
    if (api === 'handover') require(root).doNotCloseOnExit(fd);
    process.env.HANDOVER_PROBE = 'set-through-process.env';
    attempt(() => replace(api, '/bin/sh', ['sh', '-c', report(fd)]));
  }
  if (scenario === 'worker') {
    const { Worker } = require('node:worker_threads');
    const w = new Worker(self, { argv: ['probe', 'in-worker', api] });
    w.on('error', (e) => say({ workerError: String(e && e.message), code: e && e.code }));
  }
  if (scenario === 'in-worker') attempt(() => replace(api, '/bin/sh', ['sh', '-c', report(0)]));
}

// The cached runtimes, each with the way to run a script file.
function runtimes() {
  const cached = (...a) => {
    const bin = cache.runtime(...a, { stderr: 'inherit' });
    if (!bin) throw new Error(`scripts/setup/runtimes.sh ${a.join(' ')} gave no runtime`);
    return bin;
  };
  const list = [];
  for (const major of [18, 20, 22, 24, 26]) {
    const bin = major === 20 ? process.execPath : cached('node', String(major));
    const version = execFileSync(bin, ['--version'], { encoding: 'utf8' }).trim();
    list.push({ name: `Node ${version}`, argv: (s) => [bin, s] });
  }
  const bun = cached('bun');
  list.push({ name: `Bun ${execFileSync(bun, ['--version'], { encoding: 'utf8' }).trim()}`, argv: (s) => [bun, s] });
  const deno = cached('deno');
  const dv = execFileSync(deno, ['--version'], { encoding: 'utf8' }).split('\n')[0].split(' ')[1];
  list.push({ name: `Deno ${dv}`, argv: (s) => [deno, 'run', '-A', s] });
  return list;
}

function observe(runtime, scenario, api) {
  const [bin, ...args] = runtime.argv(self);
  const r = spawnSync(bin, [...args, 'probe', scenario, api], {
    encoding: 'utf8',
    timeout: 30_000,
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, HANDOVER_PROBE: 'inherited', NO_COLOR: '1' },
  });
  const lines = r.stdout.split('\n').filter(Boolean);
  const probes = lines.filter((l) => l.startsWith('probe ')).map((l) => JSON.parse(l.slice(6)));
  const program = lines.filter((l) => !l.startsWith('probe '));
  const pid = probes.find((p) => 'pid' in p)?.pid;
  const shPid = Number((program.find((l) => l.startsWith('pid ')) || '').slice(4)) || undefined;
  return {
    status: r.status,
    signal: r.signal,
    samePid: shPid !== undefined ? shPid === pid && pid === r.pid : undefined,
    replaced: shPid !== undefined,
    outcome: probes.find((p) => !('pid' in p)),
    program,
    stderr: r.stderr.split('\n').filter(Boolean).slice(0, 3).join(' | '),
  };
}

function summary(o) {
  if (o.replaced) return `replaced (same pid: ${o.samePid})`;
  if (o.outcome?.code === 'absent') return 'no process.execve';
  if (o.outcome?.threw !== undefined) return `throws ${o.outcome.code ?? ''}: ${o.outcome.threw}`;
  if (o.outcome?.workerError !== undefined) return `worker error ${o.outcome.code ?? ''}: ${o.outcome.workerError}`;
  return `exit ${o.status ?? o.signal}${o.stderr ? `, stderr: ${o.stderr.slice(0, 160)}` : ''}`;
}

function programFacts(o) {
  if (!o.replaced) return summary(o);
  const ign = BigInt(`0x${(o.program.find((l) => l.startsWith('SigIgn')) || 'SigIgn: 0').split(/\s+/)[1]}`);
  const ignored = [[13, 'SIGPIPE'], [25, 'SIGXFSZ']].filter(([n]) => ign & (1n << BigInt(n - 1))).map(([, s]) => s);
  const nonblock = [0, 1, 2].filter((f) => {
    const flags = (o.program.find((l) => l.startsWith(`fd${f} `)) || '').split(/\s+/).pop();
    return flags && (parseInt(flags, 8) & 0o4000) !== 0;
  });
  return [
    o.program.includes('fd open') ? 'extra fd kept' : 'extra fd closed',
    `ignored: ${ignored.join(' ') || 'none'}`,
    `O_NONBLOCK on: ${nonblock.join(' ') || 'none'}`,
    `${(o.program.find((l) => l.startsWith('env ')) || 'env ?')}`,
  ].join('; ');
}

function main() {
  const all = [];
  for (const runtime of runtimes()) {
    for (const api of ['process.execve', 'handover']) {
      const row = { runtime: runtime.name, api };
      for (const scenario of ['path', 'absolute', 'missing', 'fd', 'worker']) row[scenario] = observe(runtime, scenario, api);
      all.push(row);
    }
  }
  // spawnSync for contrast: a new pid, and the caller lives on.
  const child = spawnSync('sh', ['-c', 'echo $$'], { encoding: 'utf8' });
  const spawn = { childPid: Number(child.stdout), parentPid: process.pid, callerContinues: true };
  if (process.argv.includes('--json')) {
    console.log(JSON.stringify({ rows: all, spawnSync: spawn }, null, 2));
    return;
  }
  const table = (title, f) => {
    console.log(`\n### ${title}\n\n| runtime | API | result |\n| --- | --- | --- |`);
    for (const row of all) console.log(`| ${row.runtime} | ${row.api} | ${f(row).replace(/\|/g, '\\|')} |`);
  };
  table("execvp-style name 'sh' (PATH search)", (r) => summary(r.path));
  table('absolute path /bin/sh', (r) => summary(r.absolute));
  table('program that does not exist', (r) => summary(r.missing));
  table('what /bin/sh gets: an extra descriptor, ignored signals, stdio flags, process.env change', (r) => programFacts(r.fd));
  table('called from a worker thread', (r) => summary(r.worker));
  console.log(`\nspawnSync('sh'): child pid ${spawn.childPid}, caller pid ${spawn.parentPid}: a new process, and the caller goes on`);
}

if (process.argv[2] === 'probe') probe(process.argv[3], process.argv[4]);
else main();
