// The lock that keeps hand-overs apart: no process of another user can take
// it, and copies of the module stay apart also where /proc is missing,
// covered or not this process's own. The tests start processes of another
// user and mount in mount namespaces of their own, so they need root (as in
// CI); the fixtures are small C programs built here.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { constants: { errno } } = require('node:os');
const { root, modulePath, runtimeCommand, tempDir, emulated, handOverAmidFailures, stateLeftBehind } = require('./helpers');

const skip =
  process.getuid?.() !== 0 ? 'needs root: starts processes of another user and mounts in mount namespaces'
  : emulated ? 'the fixtures are built for this machine, not for the emulated one'
  : ['setpriv', 'unshare', 'flock'].some((c) => spawnSync(c, ['--version']).error) ? 'needs setpriv, unshare and flock (util-linux)'
  : false;

// Where the copies look for the page of the shared lock word, from the
// source: the table for x64 comes first, then the one for arm64.
const pageAddresses = [...[...fs.readFileSync(path.join(root, 'src/process/lock/exec_lock.cc'), 'utf8')
  .matchAll(/page_addresses\[\] = \{([^}]*)\}/g)][process.arch === 'arm64' ? 1 : 0][1]
  .matchAll(/0x([0-9a-f']+)/g)].map((m) => m[1].replaceAll("'", ''));

// Builds a fixture into dir, with the compiler out of reach of whatever a
// sanitizer run preloads.
function build(dir, fixture, options = []) {
  const { LD_PRELOAD, ...plain } = process.env;
  const out = path.join(dir, path.basename(fixture, '.c') + (options.includes('-shared') ? '.so' : ''));
  execFileSync('cc', ['-O2', ...options, '-o', out, path.join(__dirname, 'fixtures', fixture)], { env: plain });
  return out;
}

// A script file that is kept open for writing: execvp fails with ETXTBSY, a
// failure that only trying shows, so the call takes the lock.
function busyScript(dir) {
  const busy = path.join(dir, 'busy');
  fs.writeFileSync(busy, '#!/bin/sh\n', { mode: 0o755 });
  return busy;
}

// Starts a process; its output is gathered, and `until(re)` waits for a line.
function start(command, args, options) {
  const child = spawn(command, args, options);
  let out = '';
  const waiting = [];
  child.stdout.setEncoding('utf8').on('data', (d) => {
    out += d;
    for (const w of waiting) if (w.re.test(out)) w.resolve(out.match(w.re));
  });
  let err = '';
  child.stderr.setEncoding('utf8').on('data', (d) => { err += d; });
  const exited = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal })));
  const until = (re) => new Promise((resolve, reject) => {
    if (re.test(out)) return resolve(out.match(re));
    waiting.push({ re, resolve });
    exited.then(() => reject(new Error(`${command} ended before ${re}: ${out}${err}`)));
  });
  return { child, until, exited, output: () => out, errors: () => err };
}

test('a process of another user holding every lock it can take on the /proc entries stalls no hand-over', { skip }, async (t) => {
  const dir = tempDir('stranger', t);
  const helper = build(dir, 'hold-proc-locks.c');
  const busy = busyScript(dir);
  // Fails through the lock on the main thread and on a worker, then hands
  // over for good, each when told to.
  const script = `
    const { Worker } = require('node:worker_threads');
    const fs = require('node:fs');
    const m = require(process.env.HANDOVER_UNDER_TEST);
    const busy = ${JSON.stringify(busy)};
    fs.openSync(busy, 'r+');
    const worker = new Worker(\`
      const { parentPort, workerData } = require('node:worker_threads');
      const m = require(workerData.module);
      parentPort.on('message', () => {
        try { m.execvp(workerData.busy, []); } catch (e) { parentPort.postMessage(e.errno); }
      });\`, { eval: true, workerData: { module: process.env.HANDOVER_UNDER_TEST, busy } });
    worker.on('online', () => process.stdout.write('pid ' + process.pid + '\\n'));
    process.stdin.once('data', () => {
      const begun = process.hrtime.bigint();
      let main;
      try { m.execvp(busy, []); } catch (e) { main = e.errno; }
      const micros = Number(process.hrtime.bigint() - begun) / 1e3;
      worker.once('message', (fromWorker) => {
        process.stdout.write(JSON.stringify({ main, fromWorker, micros }) + '\\n');
        m.execvp('sh', ['sh', '-c', 'echo "handed over: $$"']);
      });
      worker.postMessage('go');
    });`;
  const [command, args] = runtimeCommand(['-e', script]);
  const node = start(command, args, { cwd: root, env: { ...process.env, HANDOVER_UNDER_TEST: modulePath } });
  t.after(() => node.child.kill('SIGKILL'));
  const pid = (await node.until(/^pid (\d+)$/m))[1];

  // The helper runs as nobody from a descriptor, as TMPDIR is root's alone.
  const helperFd = fs.openSync(helper, 'r');
  t.after(() => fs.closeSync(helperFd));
  const stranger = start('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', '/proc/self/fd/3', pid],
    { stdio: ['ignore', 'pipe', 'pipe', helperFd] });
  t.after(() => stranger.child.kill('SIGKILL'));
  const held = Number((await stranger.until(/^holding (\d+)$/m))[1]);
  const report = stranger.output();
  // It holds what froze every hand-over before, and far more; the process's
  // descriptor directory is closed to it.
  assert.match(report, new RegExp(`^locked /proc/${pid} flock`, 'm'), report);
  assert.match(report, new RegExp(`^refused /proc/${pid}/fd ${errno.EACCES}$`, 'm'), report);
  assert.ok(held > 100, `only ${held} locks held`);

  const sent = process.hrtime.bigint();
  node.child.stdin.end('go\n');
  const { main, fromWorker, micros } = JSON.parse((await node.until(/^(\{.*\})$/m))[1]);
  assert.equal(main, -errno.ETXTBSY);
  assert.equal(fromWorker, -errno.ETXTBSY);
  await node.until(/^handed over: \d+$/m);
  const millis = Number(process.hrtime.bigint() - sent) / 1e6;
  const { status, signal } = await node.exited;
  assert.equal(status, 0, node.errors());
  assert.equal(signal, null);
  assert.match(node.output(), new RegExp(`^handed over: ${pid}$`, 'm'));
  // Bounded, not timed: all of it ended while the stranger still held on.
  assert.equal(stranger.child.exitCode, null, 'the stranger ended first');
  assert.equal(stranger.child.signalCode, null, 'the stranger ended first');
  t.diagnostic(`${held} locks held by the stranger; a failure through the lock took ${micros.toFixed(0)} µs, ` +
    `two failures and the hand-over ${millis.toFixed(1)} ms`);
});

// Runs `command` in a mount namespace of its own after `setup`, a shell
// script that may leave a process to end afterwards in $bg; resolves to
// { status, signal, stdout, stderr }.
async function inMountNamespace(setup, command, env = {}) {
  const shell = `set -e; bg=; ${setup}\nset +e; "$@"; status=$?; [ -z "$bg" ] || kill $bg; exit $status`;
  // Only the command gets the preloads: in a sanitizer run, LeakSanitizer
  // stops every program that ends without /proc, as the setup's do.
  const { LD_PRELOAD, ...plain } = { ...process.env, ...env };
  const preload = LD_PRELOAD ? ['env', `LD_PRELOAD=${LD_PRELOAD}`] : [];
  const run = start('unshare', ['-m', '--propagation', 'private', 'sh', '-c', shell, 'sh', ...preload, ...command],
    { cwd: root, env: plain });
  run.child.stdin.end();
  const { status, signal } = await run.exited;
  return { status, signal, stdout: run.output(), stderr: run.errors() };
}

// /proc as the module may find it, each with the shell that makes it so.
const unmounted = 'umount -l /proc';
const covered = 'mount -t tmpfs tmpfs /proc';
// Mounted by a process of a new pid namespace, in which this one is not
// seen: /proc/self leads nowhere.
const foreign = 'unshare -p -f --kill-child sh -c "mount -t proc proc /proc && exec sleep 60" </dev/null >/dev/null 2>&1 & bg=$!\n' +
  'until ! [ -e /proc/self ]; do sleep 0.01; done';

// Two copies of the module: workers fail through one while the main thread
// hands over through the other. Unless the two exclude each other, the new
// program now and then starts with what a worker's call left behind. It
// mounts a /proc of its own to show it.
test('copies of the module stay apart without a usable /proc', { skip, timeout: 300_000 }, async (t) => {
  const dir = tempDir('no-proc', t);
  const busy = busyScript(dir);
  const occupy = build(dir, 'occupy-pages.c', ['-shared', '-fPIC']);
  const copies = ['a', 'b'].map((name) => path.join(dir, `${name}.node`));
  for (const copy of copies) fs.copyFileSync(modulePath, copy);
  const script = handOverAmidFailures(busy, copies[0], copies[1],
    ['sh', '-c', 'mount -t proc proc /proc && exec cat /proc/self/fdinfo/0 /proc/self/status']);
  const taken = (kinds) => ({
    LD_PRELOAD: [process.env.LD_PRELOAD, occupy].filter(Boolean).join(' '),
    HANDOVER_OCCUPY: kinds.map((kind, i) => `${pageAddresses[i]}:${kind}`).join(','),
  });
  // [what, setup, environment]
  const cases = [
    ['/proc unmounted', unmounted, {}],
    ['a tmpfs over /proc', covered, {}],
    ['a /proc of another pid namespace', foreign, {}],
    // The walk passes an unreadable page and one of zeros, and the copies
    // meet at the third address.
    ['a tmpfs over /proc, and the first two addresses taken', covered, taken(['none', 'zero'])],
    // Only the flock on /proc/self/fd is left.
    ['/proc usable, but every address taken', '', taken(pageAddresses.map(() => 'none'))],
  ];
  // Without the shared word, the first three fail within 30 runs (a third
  // of runs or more).
  const runs = 30;
  const command = runtimeCommand(['-e', script]).flat();
  const starts = process.versions.deno === undefined;
  if (!starts) t.diagnostic('Deno stops at start-up without /proc/self/exe: only the case with /proc is run');
  // The cases side by side, the runs of each one after another.
  await Promise.all(cases.filter(([, setup]) => starts || setup === '').map(async ([what, setup, env]) => {
    for (let run = 0; run < runs; run++) {
      const r = await inMountNamespace(setup, command, env);
      assert.equal(r.status, 0, `${what}, run ${run}: ${r.stderr}`);
      assert.equal(stateLeftBehind(r.stdout), '', `${what}, run ${run}`);
    }
  }));
});

// A /proc/self that leads to another process's directory, on a real procfs
// mounted elsewhere, must not be taken for this process's: here that other
// process holds a flock on its descriptor directory, and a hand-over that
// took the fake for its own would wait until it lets go.
const sanitized = /libasan/.test(process.env.LD_PRELOAD || '') &&
  'AddressSanitizer reads /proc/self/maps at start-up, and stops on another process\'s';
test('a /proc/self that leads to another process is not trusted', { skip: skip || sanitized }, async (t) => {
  const dir = tempDir('fake-proc', t);
  const busy = busyScript(dir);
  const real = path.join(dir, 'real');
  fs.mkdirSync(real);
  const setup = [
    `mount -t proc proc ${real}`,
    // One process that holds the lock itself, under a number the module's
    // descriptor never has, until it is killed.
    `bash -c 'exec 250<"$0"/self/fd && flock -x 250 && echo $$ > "$1" && exec sleep 30' ${real} ${dir}/holder </dev/null >/dev/null 2>&1 & bg=$!`,
    `until [ -s ${dir}/holder ]; do sleep 0.01; done`,
    covered,
    `ln -s ${real}/$(cat ${dir}/holder) /proc/self`,
    `flock -n ${real}/$(cat ${dir}/holder)/fd true && exit 3`, // held, as it must be
  ].join('\n');
  const script = `
    const m = require(process.env.HANDOVER_UNDER_TEST);
    require('node:fs').openSync(${JSON.stringify(busy)}, 'r+');
    try { m.execvp(${JSON.stringify(busy)}, []); } catch (e) { console.log('failed with ' + e.errno); }
    m.execvp('sh', ['sh', '-c', 'mount -t proc proc /proc && kill -0 "$1" && echo "still held"', 'sh', require('node:fs').readFileSync(${JSON.stringify(path.join(dir, 'holder'))}, 'utf8').trim()]);`;
  const r = await inMountNamespace(setup, runtimeCommand(['-e', script]).flat(), { HANDOVER_UNDER_TEST: modulePath });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, `failed with ${-errno.ETXTBSY}\nstill held\n`);
});
