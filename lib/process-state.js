// What the child fallback reads of a process: its /proc/PID/stat (process
// group, the terminal's foreground group, whether it is stopped), or ps(1)
// where there is no /proc, and whether node has a controlling terminal.
// Nothing here asks Deno for a permission it lacks, as Deno would ask on the
// terminal and block its event loop meanwhile, over the screen of the child.
'use strict';

const fs = require('node:fs');

// Whether this runtime lets the program do what `descriptor` names (Deno's
// form: { name: 'read', path }) without asking.
function granted(descriptor) {
  const deno = globalThis.Deno;
  if (typeof deno !== 'object' || deno === null) return true;
  try {
    return deno.permissions.querySync(descriptor).state === 'granted';
  } catch {
    return false;
  }
}

const mayRead = (file) => granted({ name: 'read', path: file });

// The text of /proc/PID/stat, or null.
function readStat(pid) {
  const file = `/proc/${pid}/stat`;
  if (!mayRead(file)) return null;
  try {
    return fs.readFileSync(file, 'latin1');
  } catch {
    return null; // no /proc (macOS), or the process is gone
  }
}

// pgrp, tpgid (the terminal's foreground process group, -1 without a
// terminal) and whether it leads its session, from the text of
// /proc/PID/stat; null if it is not that. The name in parentheses may hold
// anything, so the fields count from its end.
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
  if (process.platform === 'win32' || !granted({ name: 'run', command: 'ps' })) return null;
  try {
    psRuns += 1;
    const r = require('node:child_process').spawnSync('ps', ['-o', 'stat=', '-p', String(pid)], { encoding: 'utf8' });
    return typeof r.stdout === 'string' && r.stdout.trim() !== '' ? r.stdout.trim()[0] : null;
  } catch {
    return null;
  }
}

// Whether a SIGCHLD that came is taken to be that of a ps run of stateOf's,
// which is then counted off; one that came with it is missed.
function fromPsRun() {
  if (psRuns === 0) return false;
  psRuns -= 1;
  return true;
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

// Whether node has a controlling terminal, from its stat where there is one.
function inTerminal(stat) {
  const self = groupsFromStat(stat);
  return self === null ? hasTerminal() : self.tpgid !== -1;
}

module.exports = { readStat, groupsFromStat, stateOf, fromPsRun, hasTerminal, inTerminal };
