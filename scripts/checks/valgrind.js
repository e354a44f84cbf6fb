#!/usr/bin/env node
// Memcheck over every path of the module: node runs a script that takes each
// path once (each conversion refusal, each system error, the successes, a
// worker's load), first with the shipped build, then with the fault-injection
// build under a series of fault plans that fail every wrapped Node-API call
// at its 1st, 2nd, 3rd, 5th... call, with a plain failure status or with an
// exception thrown first. A last run hands the process over to sh (exit 42).
//
// It fails on any definitely or indirectly lost block, and on any memory
// error, whose stack has a frame in the module. Node's and V8's own findings
// are counted and shown, not judged.
//
// Usage: node scripts/checks/valgrind.js   (valgrind.sh beside it wraps it)
// Env:   HANDOVER_MODULE, HANDOVER_FAULTS_MODULE   the builds to check
//        HANDOVER_VALGRIND_JOBS                   parallel runs (default: cores)
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '../..');

// ---- The script that runs under valgrind: node valgrind.js --paths <module> [exec]
function takeEveryPath(modulePath, thenExec) {
  const { Worker } = require('node:worker_threads');
  // Under a fault plan the load itself may fail: try again, as a program would.
  let m;
  for (let i = 0; i < 20 && !m; i++) {
    try {
      m = require(modulePath);
    } catch {}
  }
  if (!m) throw new Error('the module never loaded');
  const missing = process.execPath + '/handover-no-such-program';
  const thrownError = new Error('mine');
  const throwingArray = ['a'];
  Object.defineProperty(throwingArray, 1, { get() { throw thrownError; } });
  const named = function named() {};
  const kept = fs.openSync(process.execPath, 'r');
  const calls = [
    () => m.execvp(1, []),
    () => m.execvp({ a: 1, b: ['x'] }, []),
    () => m.execvp(named, []),
    () => m.execvp(() => {}, []),
    () => m.execvp('x', 'args'),
    () => m.execvp('a\0b', []),
    () => m.execvp(missing, ['a', 'b\0c']),
    () => m.execvp(missing, ['a', Symbol('s')]),
    () => m.execvp(missing, [true, null]),
    () => m.execvp(missing, [{ toJSON() { throw thrownError; } }]),
    () => m.execvp(missing, [{ toJSON() { throw 7; } }]),
    () => m.execvp(missing, [{ toJSON() {} }]),
    () => m.execvp(missing, throwingArray),
    () => m.execvp(missing, Array.from({ length: 12 }, (_, i) => 'argument ' + i)),
    () => m.execvp('handover-no-such-program', ['a']),
    // An environment of its own: its PATH searched, a NUL refused, a bad list.
    () => m.execvp('handover-no-such-program', ['a'], ['PATH=/nonexistent:', 'A=1', 'B=' + 'x'.repeat(300)]),
    () => m.execvp(missing, ['a'], ['A=1', 'B=\0']),
    () => m.execvp(missing, ['a'], ['A=1', 2]),
    () => m.execvp(missing, ['a'], 'A=1'),
    () => m.execvp(missing, ['a'], undefined),
    () => m.doNotCloseOnExit(0.5),
    () => {
      const saved = globalThis.JSON;
      globalThis.JSON = { stringify: () => 5 };
      try { return m.execvp(missing, [{}]); } finally { globalThis.JSON = saved; }
    },
    () => m.doNotCloseOnExit(1 << 20),
    () => m.doNotCloseOnExit('3'),
    () => m.doNotCloseOnExit(kept),
  ];
  // Three rounds, so that faults planned for later calls still land on a path.
  for (let round = 0; round < 3; round++) {
    for (const call of calls) {
      try {
        call();
      } catch {}
    }
  }
  const w = new Worker(
    `const m = require(${JSON.stringify(modulePath)});
     try { m.execvp(1, []); } catch {}
     try { m.doNotCloseOnExit(-1); } catch {}`,
    { eval: true },
  );
  w.on('error', () => {});
  w.on('exit', () => {
    if (thenExec) m.execvp('sh', ['sh', '-c', 'exit 42'], ['PATH=/usr/bin:/bin']);
  });
}

if (process.argv[2] === '--paths') {
  takeEveryPath(process.argv[3], process.argv[4] === 'exec');
  return;
}

// ---- The runner
const shipped = process.env.HANDOVER_MODULE || path.join(root, 'build/Release/handover.node');
const faults = process.env.HANDOVER_FAULTS_MODULE || path.join(root, 'build/Faults/handover.node');
const jobs = Number(process.env.HANDOVER_VALGRIND_JOBS || os.availableParallelism());
const functions = fs
  .readFileSync(path.join(root, 'test/native/napi_imports.txt'), 'utf8')
  .split('\n')
  .filter((l) => l.startsWith('napi_'))
  .concat('napi_get_last_error_info')
  // Left out: a failure of the first two is a fatal stop by design (the
  // module cannot know whether an exception is pending), and there is no
  // leak check at an abort; a failed napi_delete_reference leaves its
  // reference alive, as nothing else can delete it.
  .filter((f) => !['napi_is_exception_pending', 'napi_get_and_clear_last_exception',
                   'napi_delete_reference'].includes(f));

const runs = [{ name: 'shipped build', module: shipped }];
for (const nth of [1, 2, 3, 5, 8, 13, 21, 34]) {
  for (const [how, status] of [['failure status', '9'], ['exception first', '10!']]) {
    runs.push({
      name: `faults: every call #${nth}, ${how}`,
      module: faults,
      env: { HANDOVER_FAULTS: functions.map((f) => `${f}:${nth}=${status}`).join(',') },
    });
  }
}
runs.push({ name: 'shipped build, then a hand-over', module: shipped, exec: true });

const logs = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-valgrind-'));

function valgrind(run, index) {
  const log = path.join(logs, `run-${index}.log`);
  const args = [
    '--tool=memcheck', '--leak-check=full', '--show-leak-kinds=definite,indirect',
    '--errors-for-leak-kinds=definite,indirect', '--num-callers=40', `--log-file=${log}`,
    process.execPath, __filename, '--paths', run.module, ...(run.exec ? ['exec'] : []),
  ];
  return new Promise((resolve) => {
    const child = spawn('valgrind', args, {
      cwd: root,
      stdio: ['ignore', 'ignore', 'pipe'],
      env: { ...process.env, ...run.env },
    });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.on('exit', (status, signal) => resolve({ run, log, status, signal, stderr }));
  });
}

// Splits a log into its records: the lines between two blank ones.
function records(text) {
  const out = [];
  let current = [];
  for (const raw of text.split('\n')) {
    const line = raw.replace(/^==\d+== ?/, '');
    if (line.trim() === '') {
      if (current.length) out.push(current);
      current = [];
    } else current.push(line);
  }
  if (current.length) out.push(current);
  return out;
}

const inModule = (record) => record.some((l) => /handover\.node|handover::/.test(l));
const isLeak = (record) => /are (definitely|indirectly) lost/.test(record[0]);
const isError = (record) =>
  /^(Invalid (read|write|free)|Conditional jump|Use of uninitialised|Syscall param|Mismatched free|Source and destination overlap|Argument .* of function)/.test(
    record[0],
  );

(async () => {
  const results = [];
  let next = 0;
  await Promise.all(
    Array.from({ length: Math.min(jobs, runs.length) }, async () => {
      while (next < runs.length) {
        const i = next++;
        results[i] = await valgrind(runs[i], i);
      }
    }),
  );

  let failed = false;
  for (const r of results) {
    const text = fs.existsSync(r.log) ? fs.readFileSync(r.log, 'utf8') : '';
    const all = records(text);
    const leaks = all.filter(isLeak);
    const errors = all.filter(isError);
    const ours = [...leaks, ...errors].filter(inModule);
    const ran = r.signal === null && r.status === (r.run.exec ? 42 : 0) && /Memcheck/.test(text);
    console.log(
      `${ran && ours.length === 0 ? 'ok  ' : 'FAIL'} ${r.run.name}: ` +
        `${ours.length} finding(s) in the module; node's own: ${leaks.length - leaks.filter(inModule).length} leak(s), ` +
        `${errors.length - errors.filter(inModule).length} error(s)`,
    );
    if (!ran) console.log(`     exit ${r.status} signal ${r.signal}\n${r.stderr}`);
    for (const record of ours) console.log(record.map((l) => '     ' + l).join('\n'));
    if (!ran || ours.length) failed = true;
  }
  // Kept for reading after a failure only.
  if (failed) console.log(`logs: ${logs}`);
  else fs.rmSync(logs, { recursive: true, force: true });
  console.log(`${results.length} runs; ${failed ? 'FAILED' : 'no leak or error from the module'}`);
  process.exit(failed ? 1 : 0);
})();
