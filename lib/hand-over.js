// handOver(file, args[, options]): the one call that hands the process over
// wherever the program runs. Where the native module loads, the process is
// replaced, once stdout and stderr are out. Elsewhere (macOS, Windows, the
// BSDs, Linux without a loadable binary) the program runs as a child, and
// node stands in for it: it forwards the signals that a terminal or a
// supervisor sends, and when the child ends, node ends the same way.
// Loaded at the first call, and child_process only where it is needed.
'use strict';

const fs = require('node:fs');
const { withCode, checkObject, received } = require('./errors.js');

// The signals that node passes on to the child while it runs, where the
// platform has them. A terminal sends the `terminal` ones (Ctrl-C, Ctrl-\,
// a resize, a hang-up; Ctrl-Break on Windows) to its whole foreground process
// group, which the child shares with node, so that it may already have them.
const FORWARDED = Object.freeze([
  { name: 'SIGINT', terminal: true },
  { name: 'SIGQUIT', terminal: true },
  { name: 'SIGHUP', terminal: true },
  { name: 'SIGWINCH', terminal: true },
  { name: 'SIGBREAK', terminal: true },
  { name: 'SIGTERM', terminal: false },
  { name: 'SIGUSR1', terminal: false },
  { name: 'SIGUSR2', terminal: false },
]);

// pgrp and tpgid (the terminal's foreground process group, -1 without a
// terminal) from the text of /proc/PID/stat; null if it is not that. The name
// in parentheses may hold anything, so the fields count from its end.
function groupsFromStat(text) {
  const end = typeof text === 'string' ? text.lastIndexOf(')') : -1;
  if (end < 0) return null;
  const fields = text.slice(end + 2).split(' ');
  const pgrp = Number(fields[2]);
  const tpgid = Number(fields[5]);
  return Number.isInteger(pgrp) && Number.isInteger(tpgid) ? { pgrp, tpgid } : null;
}

function readStat(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
  } catch {
    return null; // no /proc (macOS), or no permission to read it (Deno)
  }
}

// Without /proc: whether this process has a controlling terminal, which is
// taken to mean that it runs in the foreground there (a background job gets
// nothing from the terminal, so a signal there came from elsewhere, and this
// guess keeps it from the child).
function hasTerminal() {
  try {
    fs.closeSync(fs.openSync('/dev/tty', 'r'));
    return true;
  } catch (error) {
    if (error.code === 'ENXIO' || error.code === 'ENOENT') return false;
    const tty = require('node:tty');
    return [0, 1, 2].some((fd) => tty.isatty(fd));
  }
}

// Whether a signal of the terminal's that node got reached the child too:
// both are in the foreground process group of node's terminal. Windows sends
// its console events to every process attached to the console.
function terminalSentToBoth({ platform, own, child, terminal }) {
  if (platform === 'win32') return true;
  const self = groupsFromStat(own);
  if (self === null) return terminal();
  if (self.pgrp !== self.tpgid) return false; // no terminal, or not in its foreground
  const theirs = groupsFromStat(child);
  return theirs === null || theirs.pgrp === self.pgrp; // a child that left the group did not get it
}

// Listens for every forwarded signal, from before the child is started, so
// that none ends node before the child does; the listeners run from the event
// loop, so not before start(child), which follows the spawn in the same turn.
// Gives start(child) and stop().
function forwardSignals() {
  const { signals } = require('node:os').constants;
  let child = null;
  const pass = ({ name, terminal }) => {
    if (child === null) return; // spawn failed: the rejection follows
    if (terminal && terminalSentToBoth({
      platform: process.platform, own: readStat('self'), child: readStat(child.pid), terminal: hasTerminal,
    })) return;
    // Not child.kill(): Deno's then reports the signal sent as the child's
    // end, whatever the child did with it.
    try {
      process.kill(child.pid, name);
    } catch {
      // It has just ended; its exit is on its way.
    }
  };
  const listeners = [];
  for (const signal of FORWARDED) {
    if (!(signal.name in signals)) continue;
    const listener = () => pass(signal);
    try {
      process.on(signal.name, listener);
      listeners.push([signal.name, listener]);
    } catch {
      // A runtime that lets no program listen for it (Deno on Windows takes
      // only SIGINT and SIGBREAK).
    }
  }
  return {
    start(spawned) {
      child = spawned;
    },
    stop() {
      for (const [name, listener] of listeners) process.removeListener(name, listener);
    },
  };
}

// Ends node as the child ended: with its exit status, or by its signal, with
// every listener for it removed and its default action back (node ignores
// SIGPIPE and SIGXFSZ; a listener added and removed resets that), so that a
// shell sees 128+N. Node and Bun die at the first kill; Deno puts the default
// action back some turns of its event loop after the last listener goes, so
// the signal is raised again on each turn. Should it never end node (one
// that a runtime lets no program listen for), the status is what a shell
// would show.
const RAISE_TURNS = 1000;
function endAs(code, signal) {
  if (signal === null) process.exit(code);
  // One by one: Deno's removeAllListeners leaves its own handler in place.
  for (const listener of process.listeners(signal)) process.removeListener(signal, listener);
  const reset = () => {};
  try {
    process.on(signal, reset);
    process.removeListener(signal, reset);
  } catch {
    // SIGKILL and SIGSTOP have no listeners and always act.
  }
  let turns = 0;
  const raise = () => {
    process.kill(process.pid, signal);
    turns += 1;
    if (turns < RAISE_TURNS) setImmediate(raise);
    else process.exit(128 + (require('node:os').constants.signals[signal] || 0));
  };
  raise();
}

// The arguments as spawn takes them, refused as Node refuses them.
function checkArguments(file, args, options) {
  if (typeof file !== 'string') {
    throw withCode(new TypeError(`The "file" argument must be of type string. ${received(file)}`),
      'ERR_INVALID_ARG_TYPE', handOver);
  }
  if (!Array.isArray(args)) {
    throw withCode(new TypeError(`The "args" argument must be an instance of Array. ${received(args)}`),
      'ERR_INVALID_ARG_TYPE', handOver);
  }
  args.forEach((arg, i) => {
    if (typeof arg !== 'string') {
      throw withCode(new TypeError(`The "args[${i}]" argument must be of type string. ${received(arg)}`),
        'ERR_INVALID_ARG_TYPE', handOver);
    }
  });
  if (options === undefined) return undefined;
  checkObject(options, 'options', handOver);
  if (options.env === undefined || options.env === null) return undefined;
  checkObject(options.env, 'options.env', handOver);
  return options.env;
}

// A worker can neither listen for the process's signals nor end the process
// with the child's status.
function inWorker() {
  const error = new Error('handOver: a program cannot run as a child in place of the process from a worker ' +
    'thread, which can neither forward the signals of the process nor end it; hand over from the main thread');
  return withCode(error, 'ERR_HANDOVER_WORKER_CHILD', handOver);
}

// Runs the program as a child with node's stdio, args[0] as its argv[0] and
// options.env; settles only by rejecting, with spawn's Error (errno, syscall
// and path), as node ends when the child does.
function runAsChild(file, args, env) {
  const forwarding = forwardSignals();
  return new Promise((_, reject) => {
    let child;
    try {
      // An empty args gives an empty argv[0], as execve(2) of an empty argv
      // gives the new program since Linux 5.18, rather than spawn's default
      // of the file (Bun's spawn takes an empty argv0 for none).
      child = require('node:child_process').spawn(file, args.slice(1),
        { stdio: 'inherit', argv0: args.length === 0 ? '' : args[0], env });
    } catch (error) {
      forwarding.stop();
      reject(error);
      return;
    }
    // Node, Bun and Deno know the pid when spawn returns, or that it failed.
    const spawned = child.pid !== undefined;
    if (spawned) forwarding.start(child);
    // Once it runs, its exit is what counts; an 'error' then says nothing
    // more (node sends its signals with process.kill, not through it).
    child.on('error', (error) => {
      if (spawned) return;
      forwarding.stop();
      // The file, as Node names it and as execvp's own Errors do: Bun names
      // argv[0] instead for some failures (EACCES).
      if (typeof error.path === 'string') error.path = file;
      reject(error);
    });
    child.on('exit', (code, signal) => {
      forwarding.stop();
      endAs(code, signal);
    });
  });
}

async function handOver(handover, file, args, options) {
  if (handover.supported) {
    await handover.flushStdio();
    handover.execvp(file, args, options); // returns only by throwing
  }
  const env = checkArguments(file, args, options);
  if (!require('node:worker_threads').isMainThread) throw inWorker();
  await handover.flushStdio();
  return runAsChild(file, args, env);
}

module.exports = { handOver, FORWARDED, terminalSentToBoth };
