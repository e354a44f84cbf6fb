// handOver(file, args[, options]): the one call that hands the process over
// wherever the program runs. Where the native module loads, the process is
// replaced, once stdout and stderr are out. Elsewhere (macOS, Windows, the
// BSDs, Linux without a loadable binary) the program runs as a child, and
// node stands in for it: it forwards the signals that a terminal or a
// supervisor sends, and when the child ends, node ends the same way.
// Loaded at the first call, and child_process only where it is needed.
'use strict';

const fs = require('node:fs');
const { withCode, checkObject, checkNoNul, received } = require('./errors.js');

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

// pgrp, tpgid (the terminal's foreground process group, -1 without a
// terminal) and whether it leads its session, from the text of /proc/PID/stat; null if it is not that. The name
// in parentheses may hold anything, so the fields count from its end.
function groupsFromStat(text) {
  const end = typeof text === 'string' ? text.lastIndexOf(')') : -1;
  if (end < 0) return null;
  const fields = text.slice(end + 2).split(' ');
  const pgrp = Number(fields[2]);
  const session = Number(fields[3]);
  const tpgid = Number(fields[5]);
  const pid = Number(text.slice(0, text.indexOf(' ')));
  return Number.isInteger(pgrp) && Number.isInteger(tpgid) ? { pgrp, tpgid, leader: session === pid } : null;
}

// Whether this runtime lets the program read `file` without asking: Deno
// asks on the terminal for a permission that was neither granted nor denied,
// and blocks its event loop meanwhile, over the screen of the child.
function mayRead(file) {
  const deno = globalThis.Deno;
  if (typeof deno !== 'object' || deno === null) return true;
  try {
    return deno.permissions.querySync({ name: 'read', path: file }).state === 'granted';
  } catch {
    return false;
  }
}

function readStat(pid) {
  const file = `/proc/${pid}/stat`;
  if (!mayRead(file)) return null;
  try {
    return fs.readFileSync(file, 'latin1');
  } catch {
    return null; // no /proc (macOS), or the process is gone
  }
}

// Whether /proc is there to be read (not on macOS, nor under a Deno that
// was not granted it).
let procRead;
function hasProc() {
  procRead ??= readStat('self') !== null;
  return procRead;
}

// The state letter of /proc/PID/stat (T when stopped), or, without /proc, of
// ps(1); null when neither tells, or the process is gone. Each ps run ends
// with a SIGCHLD of its own, which psRuns counts.
let psRuns = 0;
function stateOf(pid) {
  if (hasProc()) {
    const stat = readStat(pid);
    const end = stat === null ? -1 : stat.lastIndexOf(')');
    return end >= 0 ? stat[end + 2] : null;
  }
  if (process.platform === 'win32') return null;
  const deno = globalThis.Deno;
  if (typeof deno === 'object' && deno !== null) {
    try {
      if (deno.permissions.querySync({ name: 'run', command: 'ps' }).state !== 'granted') return null;
    } catch {
      return null;
    }
  }
  try {
    psRuns += 1;
    const r = require('node:child_process').spawnSync('ps', ['-o', 'stat=', '-p', String(pid)], { encoding: 'utf8' });
    return typeof r.stdout === 'string' && r.stdout.trim() !== '' ? r.stdout.trim()[0] : null;
  } catch {
    return null;
  }
}

// Without /proc: whether this process has a controlling terminal, which is
// taken to mean that it runs in the foreground there (a background job gets
// nothing from the terminal, so a signal there came from elsewhere, and this
// guess keeps it from the child).
function hasTerminal() {
  const tty = require('node:tty');
  if (!mayRead('/dev/tty')) return [0, 1, 2].some((fd) => tty.isatty(fd));
  try {
    fs.closeSync(fs.openSync('/dev/tty', 'r'));
    return true;
  } catch (error) {
    if (error.code === 'ENXIO' || error.code === 'ENOENT') return false;
    return [0, 1, 2].some((fd) => tty.isatty(fd));
  }
}

// Whether a signal of the terminal's that node got reached the child too:
// both are in the foreground process group of node's terminal. Windows sends
// its console events to every process attached to the console. A hang-up
// takes the terminal from the whole session before node hears of it, and then
// the kernel tells the session's leader alone, which an interactive shell is:
// it passes it on to each of its jobs' groups. So for one (`hangUp`) that
// finds node's terminal gone, where node stood when the child started
// (`before`) counts: it reached both unless node leads the session itself.
function terminalSentToBoth({ platform, own, child, terminal, before = null, hangUp = false }) {
  if (platform === 'win32') return true;
  const self = groupsFromStat(own);
  const then = groupsFromStat(before);
  if (hangUp && then !== null && then.tpgid !== -1 && (self === null || self.tpgid === -1)) {
    const theirs = groupsFromStat(child);
    return !then.leader && (theirs === null || theirs.pgrp === then.pgrp);
  }
  if (self === null) return terminal();
  if (self.pgrp !== self.tpgid) return false; // no terminal, or not in its foreground
  const theirs = groupsFromStat(child);
  return theirs === null || theirs.pgrp === self.pgrp; // a child that left the group did not get it
}

// Whether node has a controlling terminal, from its stat where there is one.
function inTerminal(stat) {
  const self = groupsFromStat(stat);
  return self === null ? hasTerminal() : self.tpgid !== -1;
}

// Listens for every forwarded signal, from before the child is started, so
// that none ends node before the child does; the listeners run from the event
// loop, so not before start(child), which follows the spawn in the same turn.
// `before` is node's stat when the child starts, `hadTerminal` whether it had
// a terminal then. Gives start(child), own(name, listener), whether a
// listener is one of these, and stop().
function forwardSignals(before, hadTerminal) {
  const { signals } = require('node:os').constants;
  let child = null;
  // The kernel keeps one of each signal pending: one that node got twice in
  // a turn (sent to its pid and to its group by `timeout`, say) goes on once.
  const passed = new Set();
  const pass = ({ name, terminal }) => {
    if (child === null) return; // spawn failed: the rejection follows
    if (passed.has(name)) return;
    if (passed.size === 0) setImmediate(() => passed.clear());
    passed.add(name);
    const hangUp = name === 'SIGHUP';
    if (terminal && terminalSentToBoth({
      platform: process.platform, own: readStat('self'), child: readStat(child.pid), before, hangUp,
      terminal: () => hasTerminal() || (hangUp && hadTerminal),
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
    own(name, listener) {
      try {
        process.on(name, listener);
        listeners.push([name, listener]);
      } catch {
        // Not one that this runtime lets a program listen for.
      }
    },
    ours: (name, listener) => listeners.some(([n, l]) => n === name && l === listener),
    names: () => [...new Set(listeners.map(([name]) => name))],
    stop() {
      for (const [name, listener] of listeners) process.removeListener(name, listener);
    },
  };
}

// Once the child runs, node only stands in for it, and the program's own
// code is to hear no more of what the child gets: its listeners for the
// signals passed on go, and node reads no more of stdin, which the child
// shares, so that what is typed from now on reaches the child. (A paused
// stream of Node's goes on reading into its buffer; its handle stops.) Its
// timers and other handles are the program's, which cannot be listed here.
function standIn(forwarding) {
  for (const name of forwarding.names()) {
    for (const listener of process.listeners(name)) {
      if (!forwarding.ours(name, listener)) process.removeListener(name, listener);
    }
  }
  // A write of the program's that fails from now on (EPIPE) is to be no
  // unhandled 'error' that ends node under the running child.
  for (const name of ['stdout', 'stderr']) {
    const stream = process[name];
    if (stream && typeof stream.on === 'function') stream.on('error', () => {});
  }
  let stdin;
  try {
    stdin = process.stdin;
  } catch {
    return; // none (a runtime that throws for a closed descriptor 0)
  }
  if (!stdin || typeof stdin.on !== 'function') return;
  for (const event of ['data', 'readable', 'keypress']) {
    for (const listener of stdin.listeners(event)) stdin.removeListener(event, listener);
  }
  if (typeof stdin.pause === 'function') stdin.pause();
  const handle = stdin._handle;
  if (handle && typeof handle.readStop === 'function') {
    handle.reading = false;
    handle.readStop();
  }
  // Deno keeps a read going after a pause, which would take what comes
  // next; destroying the stream ends it. Node's descriptor 0 is then closed,
  // the child's is its own.
  stdin.on('error', () => {});
  if (typeof stdin.destroy === 'function') stdin.destroy();
}

// A child that stops (a shell's `suspend`, a SIGSTOP) stops node too, as the
// shell above waits for node: its job is then stopped, as it would be
// natively. Once node goes on (the shell's `fg` continues node's group), so
// does the child, if that did not reach it already. Listened for before the
// child starts, as a SIGCHLD reaches only the listeners there are when it
// comes; child() gives the child, null until it runs.
function followStops(forwarding, child) {
  forwarding.own('SIGCHLD', () => {
    // That of a ps run of stateOf's; one that came with it is missed.
    if (psRuns > 0) {
      psRuns -= 1;
      return;
    }
    const running = child();
    if (running === null || stateOf(running.pid) !== 'T') return;
    process.kill(process.pid, 'SIGSTOP'); // returns once node is continued
    const state = stateOf(running.pid);
    if (state === 'T' || state === null) {
      try {
        process.kill(running.pid, 'SIGCONT');
      } catch {
        // It has ended meanwhile.
      }
    }
  });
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
  checkNoNul(file, 'options.file', handOver);
  args.forEach((arg, i) => checkNoNul(arg, `options.args[${i}]`, handOver));
  if (options === undefined) return undefined;
  checkObject(options, 'options', handOver);
  if (options.env === undefined || options.env === null) return undefined;
  checkObject(options.env, 'options.env', handOver);
  for (const key of Object.keys(options.env)) {
    const value = options.env[key];
    if (value === undefined) continue;
    checkNoNul(key, `options.env['${key}']`, handOver);
    if (typeof value === 'string') checkNoNul(value, `options.env['${key}']`, handOver);
  }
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
// and path), as node ends when the child does. Where node has no terminal,
// the child gets a session of its own, so that a signal sent to node's
// process group (by `timeout`, a supervisor's killpg) reaches it once, passed
// on by node; in a terminal it stays in node's group, to be in its foreground.
function runAsChild(file, args, env) {
  const before = process.platform === 'win32' ? null : readStat('self');
  const hadTerminal = process.platform !== 'win32' && inTerminal(before);
  const forwarding = forwardSignals(before, hadTerminal);
  let child;
  let spawned = false;
  if (process.platform !== 'win32') followStops(forwarding, () => (spawned ? child : null));
  return new Promise((_, reject) => {
    try {
      // An empty args gives an empty argv[0], as execve(2) of an empty argv
      // gives the new program since Linux 5.18, rather than spawn's default
      // of the file (Bun's spawn takes an empty argv0 for none).
      child = require('node:child_process').spawn(file, args.slice(1), {
        stdio: 'inherit', argv0: args.length === 0 ? '' : args[0], env,
        detached: process.platform !== 'win32' && !hadTerminal,
      });
    } catch (error) {
      forwarding.stop();
      reject(asNodeNames(error, file));
      return;
    }
    // Node, Bun and Deno know the pid when spawn returns, or that it failed.
    spawned = child.pid !== undefined;
    if (spawned) {
      forwarding.start(child);
      standIn(forwarding);
    }
    // Once it runs, its exit is what counts; an 'error' then says nothing
    // more (node sends its signals with process.kill, not through it).
    child.on('error', (error) => {
      if (spawned) return;
      forwarding.stop();
      reject(asNodeNames(error, file));
    });
    child.on('exit', (code, signal) => {
      forwarding.stop();
      endAs(code, signal);
    });
  });
}

// A failed spawn's Error with the file as `path` and `spawn <file>` as
// `syscall`, as Node names them and as execvp's own Errors name the file:
// Bun names argv[0] for some failures (EACCES), and throws from spawn() for
// others, `spawn` alone as the syscall (ENOEXEC, a script with no #! line).
function asNodeNames(error, file) {
  if (error === null || typeof error !== 'object' || typeof error.errno !== 'number') return error;
  if (typeof error.path === 'string') error.path = file;
  if (error.syscall === 'spawn') error.syscall = `spawn ${file}`;
  return error;
}

// Waits for stdout and stderr. A write that failed (EPIPE: the reader has
// gone; a stream destroyed or stuck) does not stop the hand-over: what had no
// reader is lost either way, and the caller asked to become the program.
// What cannot be waited for from here (a worker's stdio, Bun's unseen queue)
// still rejects, as that output is on its way.
const UNWAITABLE = new Set(['ERR_HANDOVER_WORKER_STDIO', 'ERR_HANDOVER_BUN_STDIO']);
async function flushed(handover) {
  try {
    await handover.flushStdio();
  } catch (error) {
    if (error !== null && typeof error === 'object' && UNWAITABLE.has(error.code)) throw error;
  }
}

// The arguments are checked here, once, with Node's codes, whichever way the
// program then runs; execvp keeps its own.
async function handOver(handover, file, args, options) {
  const env = checkArguments(file, args, options);
  if (handover.supported) {
    await flushed(handover);
    handover.execvp(file, args, options); // returns only by throwing
  }
  if (!require('node:worker_threads').isMainThread) throw inWorker();
  await flushed(handover);
  return runAsChild(file, args, env);
}

module.exports = { handOver, FORWARDED, terminalSentToBoth };
