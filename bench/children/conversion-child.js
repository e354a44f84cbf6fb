'use strict';
// Conversion cost of execvp's arguments: execvp of a program that does not
// exist fails after converting every argument, so its time is the
// conversion plus a fixed part (preparation, the failed execve(2), the
// throw). Compared with Buffer.from over the same strings.
// The bench addon's readList is the least Node-API work for the same copy.
//   node conversion-child.js ADDON ROUNDS TARGET_MS COUNT:LENGTH...
// prints JSON: per case, ns per call of each way, and "fixed": the empty
// list timed right before each execvp timing.
const handover = require('../..');

const [addonPath, roundsText, targetText, ...caseTexts] = process.argv.slice(2);
const addon = require(addonPath);
const rounds = Number(roundsText);
const targetNs = Number(targetText) * 1e6;
const missing = '/nonexistent/handover-bench-missing';

// Distinct flat one-byte strings of the given length, as argv strings are.
function makeList(count, length) {
  const list = [];
  for (let i = 0; i < count; ++i) {
    const tag = i.toString(36);
    list.push(Buffer.alloc(length, 'a').fill(tag, 0, Math.min(length, tag.length)).toString('latin1'));
  }
  return list;
}

const ways = {
  handover(list, reps) {
    const start = process.hrtime.bigint();
    for (let r = 0; r < reps; ++r) {
      try {
        handover.execvp(missing, list);
      } catch (e) {
        if (e.code !== 'GenericFailure') throw e;
      }
    }
    return Number(process.hrtime.bigint() - start) / reps;
  },
  'Buffer.from'(list, reps) {
    const start = process.hrtime.bigint();
    for (let r = 0; r < reps; ++r) {
      for (let i = 0; i < list.length; ++i) Buffer.from(list[i]);
    }
    return Number(process.hrtime.bigint() - start) / reps;
  },
  readList(list, reps) {
    const start = process.hrtime.bigint();
    for (let r = 0; r < reps; ++r) addon.readList(list);
    return Number(process.hrtime.bigint() - start) / reps;
  },
};

const cases = caseTexts.map((text) => {
  const [count, length] = text.split(':').map(Number);
  return { count, length, list: makeList(count, length), reps: {} };
});

// Repetitions per timing so that each takes about targetNs.
for (const c of cases) {
  for (const [name, fn] of Object.entries(ways)) {
    fn(c.list, 3);
    const once = Math.max(fn(c.list, 3), 50);
    c.reps[name] = Math.max(1, Math.round(targetNs / once));
  }
}

// A list of none (the first case) gives the fixed part of a call. Each timing
// of execvp over a list is paired with one of the empty list right before
// it, so that the fixed part comes off in the same moment of the machine.
const empty = [];
const emptyReps = Math.max(1, Math.round(targetNs / 4 / Math.max(ways.handover(empty, 50), 50)));
const samples = cases.map(() => Object.fromEntries(
  [...Object.keys(ways), 'fixed'].map((name) => [name, []])));
const order = [];
cases.forEach((c, i) => Object.keys(ways).forEach((name) => order.push([i, name])));
for (let round = 0; round < rounds; ++round) {
  for (let k = 0; k < order.length; ++k) {
    const [i, name] = order[(round * 3 + k) % order.length];
    if (name === 'handover') samples[i].fixed.push(ways.handover(empty, emptyReps));
    samples[i][name].push(ways[name](cases[i].list, cases[i].reps[name]));
  }
}
process.stdout.write(JSON.stringify(cases.map((c, i) => ({
  count: c.count, length: c.length, samples: samples[i],
}))));
