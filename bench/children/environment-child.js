'use strict';
// The cost of building the new program's environment: execvp of a program
// that does not exist, which converts everything and fails before anything
// is prepared, with an environment of N variables of 32-byte values.
//   node environment-child.js PHASE ROUNDS TARGET_MS COUNT...
// PHASE "plain" never loads node:worker_threads, so that the main thread
// may pass the C library's environment on as it is: "main thread" passes
// nothing, "option" passes the N variables as a plain object. PHASE
// "runtime" loads it first, so that the main thread reads process.env
// through the runtime ("main thread, read"), and then makes the same call in
// a worker thread ("worker"), whose process.env of N variables is its own
// copy. Prints JSON: per count, ns per call of each way, per round.
const { execvp } = require('../..');

const [phase, roundsText, targetText, ...countTexts] = process.argv.slice(2);
const rounds = Number(roundsText);
const targetNs = Number(targetText) * 1e6;
const missing = '/nonexistent/handover-bench-missing';

function timed(options, reps) {
  const start = process.hrtime.bigint();
  for (let r = 0; r < reps; ++r) {
    try {
      execvp(missing, ['x'], options);
    } catch (e) {
      if (e.code !== 'GenericFailure') throw e;
    }
  }
  return Number(process.hrtime.bigint() - start) / reps;
}

// Repetitions that make one timing last about targetNs.
function calibrate(options) {
  let reps = 1;
  while (reps < 1e6) {
    const ns = timed(options, reps) * reps;
    if (ns > targetNs / 4) return Math.max(1, Math.round((reps * targetNs) / ns));
    reps *= 4;
  }
  return reps;
}

function variables(count) {
  const env = {};
  for (let i = 0; i < count; ++i) env[`HANDOVER_BENCH_VARIABLE_${i}`] = 'v'.repeat(32);
  return env;
}

if (phase === 'worker') {
  const { parentPort, workerData } = require('node:worker_threads');
  const reps = calibrate(undefined);
  parentPort.postMessage(Array.from({ length: workerData.rounds }, () => timed(undefined, reps)));
} else {
  const threads = phase === 'runtime' ? require('node:worker_threads') : null;
  (async () => {
    const out = [];
    for (const count of countTexts.map(Number)) {
      const env = variables(count);
      // Exactly count variables on the main thread too.
      for (const key of Object.keys(process.env)) delete process.env[key];
      Object.assign(process.env, env);
      const ways = threads === null ? { 'main thread': undefined, option: { env } } : { 'main thread, read': undefined };
      const reps = Object.fromEntries(Object.entries(ways).map(([w, o]) => [w, calibrate(o)]));
      const samples = Object.fromEntries(Object.keys(ways).map((w) => [w, []]));
      for (let r = 0; r < rounds; ++r) {
        for (const [w, o] of Object.entries(ways)) samples[w].push(timed(o, reps[w]));
      }
      if (threads !== null) {
        const worker = new threads.Worker(__filename, {
          argv: ['worker', ...process.argv.slice(3)], env, workerData: { rounds },
        });
        samples.worker = await new Promise((resolve, reject) => worker.once('message', resolve).once('error', reject));
      }
      out.push({ count, samples });
    }
    process.stdout.write(JSON.stringify(out));
  })();
}
