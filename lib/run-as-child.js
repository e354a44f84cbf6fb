// The fallback of handOver where the process cannot be replaced (macOS,
// Windows, the BSDs, Linux without a loadable binary): the program runs as a
// child with node's stdio, and node stands in for it. It passes on the
// signals that a terminal or a supervisor sends, stops when the child stops,
// and when the child ends, node ends the same way.
'use strict';

const { forwardSignals } = require('./forward-signals.js');
const { readStat, stateOf, fromPsRun, inTerminal } = require('./process-state.js');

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
    if (fromPsRun()) return;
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

module.exports = { runAsChild };
