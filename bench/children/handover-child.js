'use strict';
// One hand-over, run as its own node process by bench/figures/latency.js:
//   node handover-child.js WAY STAMP ADDON
// Every way loads the module and the bench addon, so node's address space is
// alike; child_process only where it is used, as a launcher would, since
// what it loads would also warm up modules that process.execve loads on its
// first call. The clock starts right before the call that hands over, and
// STAMP prints the nanoseconds from there to its main().
const handover = require('../..');

const [way, stamp, addonPath] = process.argv.slice(2);
const addon = require(addonPath);
const args = [stamp, ''];
// The clock and the conversion of its reading run once before: cold, each
// costs microseconds of its own, which belong to the timer, not to the way.
args[1] = String(process.hrtime.bigint());

switch (way) {
  case 'floor':
    // Also makes stdio inheritable; only here, so that the other ways find
    // stdio as node left it and do that work within the timed call.
    addon.prepareExec(stamp);
    addon.execPrepared();
    break;
  case 'handover': {
    args[1] = String(process.hrtime.bigint());
    handover.execvp(stamp, args);
    break;
  }
  case 'handover-bare': {
    // The bare name, which the PATH that bench/figures/latency.js gives finds in its
    // last entry.
    const name = stamp.slice(stamp.lastIndexOf('/') + 1);
    args[1] = String(process.hrtime.bigint());
    handover.execvp(name, args);
    break;
  }
  case 'handover-read': {
    // Where a worker thread may run, the main thread reads process.env
    // through the runtime, as spawn does.
    require('node:worker_threads');
    args[1] = String(process.hrtime.bigint());
    handover.execvp(stamp, args);
    break;
  }
  case 'execve': {
    args[1] = String(process.hrtime.bigint());
    process.execve(stamp, args);
    break;
  }
  case 'execveBinding': {
    // The clock starts where process.execve calls its native binding (its
    // diagnostics channel publishes the arguments just before), which shows
    // how much of process.execve comes before the system call.
    require('node:diagnostics_channel').subscribe('process.execve', (message) => {
      message.args[1] = String(process.hrtime.bigint());
    });
    args[1] = '0';
    process.execve(stamp, args);
    break;
  }
  case 'spawnSync': {
    const { spawnSync } = require('node:child_process');
    args[1] = String(process.hrtime.bigint());
    const r = spawnSync(stamp, args.slice(1), { stdio: 'inherit' });
    process.exitCode = r.status ?? 1;
    break;
  }
  default:
    throw new Error(`unknown way ${way}`);
}
