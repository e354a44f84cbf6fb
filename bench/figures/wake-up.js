'use strict';
// The wake-up after a failed exec, with busy workers spinning beside the
// failing thread (bench/children/wake-child.js): the time per failure with a
// kept non-blocking descriptor, which the undo gives back and so wakes for,
// less the time without it; and the same with another thread put to sleep
// before each failure, so that every failure looks at every thread.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, child, summary } = require('../common.js');

const counts = [0, 4, 8, 16];

function measure({ node, quick }) {
  const [calls, rounds] = quick ? [20, 3] : [1000, 21];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-bench-wake-'));
  try {
    // Files for stdio: a pipe from here is non-blocking in the child, and the
    // window would restore it in both ways.
    const [outFile, errFile] = [path.join(dir, 'out'), path.join(dir, 'err')];
    const [out, err] = [fs.openSync(outFile, 'w'), fs.openSync(errFile, 'w')];
    const r = spawnSync(node, [child('wake-child.js'), path.join(root, 'build/Release/handover.node'), dir,
      String(calls), String(rounds), ...counts.map(String)], { cwd: root, stdio: ['ignore', out, err] });
    fs.closeSync(out);
    fs.closeSync(err);
    if (r.status !== 0) throw new Error(`wake-child.js failed (status ${r.status}): ${fs.readFileSync(errFile, 'utf8')}`);
    const rows = Object.entries(JSON.parse(fs.readFileSync(outFile, 'utf8'))).map(([count, s]) => ({
      count: Number(count), wake: summary(s.wake), none: summary(s.none),
      added: summary(s.wake.map((w, i) => w - s.none[i])),
      addedCpu: summary(s.wakeCpu.map((w, i) => w - s.noneCpu[i])),
      looked: summary(s.look.map((w, i) => w - s.lookNone[i])),
      lookedCpu: summary(s.lookCpu.map((w, i) => w - s.lookNoneCpu[i])),
    }));
    const most = rows.at(-1);
    return { calls, rounds, rows, goals: [
      { key: 'wake', value: most.added.median, limit: 200e3, unit: 'ns', at: most.count },
      { key: 'wakeLooked', value: most.looked.median, limit: 200e3, unit: 'ns', at: most.count },
    ] };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { name: 'wake-up', title: 'The wake-up after a failed exec', measure };
