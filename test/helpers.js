// Shared by the JavaScript tests: where the module under test is, and how to
// run a script in a fresh node process (each hand-over and each injected fault
// needs a process of its own).
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { platformKey, prebuildPath } = require('../index.js')[Symbol.for('handover.platform')];
const { emulated, runtimeCommand } = require('./runner.js');
const cache = require('../scripts/setup/cache.js');

const root = path.resolve(__dirname, '..');
// Another build (a sanitizer build, say) can be tested by naming its files.
const modulePath = process.env.HANDOVER_MODULE || path.join(root, 'build/Release/handover.node');
const faultsModulePath =
  process.env.HANDOVER_FAULTS_MODULE || path.join(root, 'build/Faults/handover.node');

// The platform of the runtime under test (scripts/compile/platforms.js).
const platform = platformKey();
// The C library of the runtime under test, 'glibc' or 'musl', as its
// mappings show it: one binary serves both, whose execvp follows this one.
const cLibrary = /\/libc\.so\.6( \(deleted\))?$/m.test(fs.readFileSync('/proc/self/maps', 'latin1')) ? 'glibc' : 'musl';

// What qemu-user itself adds to a child's stderr when the child dies of a
// signal; tests compare the child's own stderr.
const withoutEmulatorNotes = (stderr) =>
  emulated ? stderr.replace(/^qemu: uncaught target signal \d+ \([^)]*\) - core dumped\n|^qemu: uncaught target signal \d+ \([^)]*\)\n/gm, '') : stderr;

// Runs `script` with `node -e` and gives { status, signal, stdout, stderr }.
// The script finds the module's path in HANDOVER_UNDER_TEST.
function runNode(script, { env = {}, faults = false, input, args = [], execArgv = [] } = {}) {
  const [command, commandArgs] = runtimeCommand([...execArgv, '-e', script, ...args]);
  const r = spawnSync(command, commandArgs, {
    cwd: root,
    input,
    encoding: 'utf8',
    timeout: 60_000,
    env: {
      ...process.env,
      HANDOVER_UNDER_TEST: faults ? faultsModulePath : modulePath,
      ...env,
    },
  });
  if (r.error) throw r.error;
  return typeof r.stderr === 'string' ? { ...r, stderr: withoutEmulatorNotes(r.stderr) } : r;
}

// A script prologue that loads the module under test as `m`.
const load = "const m = require(process.env.HANDOVER_UNDER_TEST);\n";

// Runs `body` in a fresh node with the fault-injection build and the given
// plan; the body's last expression, reported through `report(x)`, comes back
// parsed. `report` describes thrown errors as { threw, message, code, ... }.
function withFaults(plan, body, { env = {} } = {}) {
  const script = `
    const report = (x) => process.stdout.write(JSON.stringify(x) + '\\n');
    const outcome = (f) => {
      try { return { returned: String(f()) }; }
      catch (e) { return { threw: true, message: e && e.message, code: e && e.code,
                           name: e && e.name, value: e instanceof Error ? undefined : String(e) }; }
    };
    ${body}`;
  const r = runNode(script, { faults: true, env: { HANDOVER_FAULTS: plan, ...env } });
  return { ...r, reports: r.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l)) };
}

// A fresh directory under TMPDIR, removed with all it holds when the test t
// ends, or without t when the test file ends, whether it passed or not.
function tempDir(name, t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `handover-${name}-`));
  const remove = () => fs.rmSync(dir, { recursive: true, force: true });
  if (t) t.after(remove);
  else require('node:test').after(remove);
  return dir;
}

// A script in which four workers fail in a loop through the copy of the
// module at `failing`, with ETXTBSY on `busy` (a script that the process
// keeps open for writing, so that each failure goes through the prepared
// moment), while the main thread, its stdio non-blocking, hands over through
// the copy at `handing` to `program` (an argv), which is to print
// /proc/self/fdinfo/0 and /proc/self/status.
function handOverAmidFailures(busy, failing, handing, program) {
  return `
    const { Worker } = require('node:worker_threads');
    process.stdin, process.stdout, process.stderr; // non-blocking from here on
    require('node:fs').openSync(${JSON.stringify(busy)}, 'r+');
    const m = require(${JSON.stringify(handing)});
    const body = \`
      const { parentPort, workerData } = require('node:worker_threads');
      const m = require(workerData);
      parentPort.postMessage('spinning');
      for (;;) { try { m.execvp(${JSON.stringify(busy)}, []); } catch {} }\`;
    let spinning = 0;
    for (let i = 0; i < 4; i++) {
      new Worker(body, { eval: true, workerData: ${JSON.stringify(failing)} }).on('message', () => {
        if (++spinning === 4) setTimeout(() => m.execvp(${JSON.stringify(program[0])}, ${JSON.stringify(program)}), 20);
      });
    }`;
}

// What that program shows left behind by another call: '' when nothing. It
// shows the flags of stdin and stdout: Bun leaves stdin blocking, but not
// stdout.
function stateLeftBehind(stdout) {
  const flags = [...stdout.matchAll(/^flags:\s*(\d+)$/gm)].map((m) => parseInt(m[1], 8));
  const ignored = BigInt('0x' + stdout.match(/^SigIgn:\s*([0-9a-f]+)$/m)[1]);
  return [
    ...flags.map((f, fd) => ((f & 0o4000) !== 0 ? `descriptor ${fd} still non-blocking` : '')),
    (ignored & ((1n << 12n) | (1n << 24n))) !== 0n ? 'SIGPIPE or SIGXFSZ still ignored' : '',
  ].filter(Boolean).join(', ');
}

// Copies the package's JavaScript files (package.json's `files`, but the
// binary) into dir.
function copyPackageFiles(dir) {
  // The files, not the directories of documentation and examples.
  for (const file of require('../package.json').files.filter((f) => !f.endsWith('.node') && !f.endsWith('/'))) {
    fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    fs.copyFileSync(path.join(root, file), path.join(dir, file));
  }
}

// A copy of the package's JavaScript as npm installs it (package.json's
// files), in a fresh directory, with the module under test as its build if
// `binary` (at this platform's prebuild path if it is 'prebuild'), else with
// no binary; and pretend.js, a preload that sets process.platform to
// `pretend` before the package loads, as a user on another system meets it.
// Gives the directory.
function packageCopy(t, { binary = false, pretend } = {}) {
  const dir = tempDir('package', t);
  copyPackageFiles(dir);
  if (binary) {
    const at = binary === 'prebuild' ? prebuildPath(platform) : 'build/Release/handover.node';
    fs.mkdirSync(path.dirname(path.join(dir, at)), { recursive: true });
    fs.copyFileSync(modulePath, path.join(dir, at));
  }
  fs.writeFileSync(path.join(dir, 'pretend.js'),
    pretend ? `Object.defineProperty(process, 'platform', { value: ${JSON.stringify(pretend)} });\n` : '');
  return dir;
}

// Compiles test/fixtures/NAME.c into dir/NAME and gives its path. The
// compiler runs without whatever a sanitizer run preloads into the rest.
function buildFixture(name, dir, flags = []) {
  const out = path.join(dir, name);
  const { LD_PRELOAD, ...plain } = process.env;
  require('node:child_process').execFileSync('cc', ['-O2', ...flags, '-o', out, path.join(__dirname, 'fixtures', `${name}.c`)], { env: plain });
  return out;
}

// The path of Deno from the runtime cache (scripts/setup/runtimes.sh), for tests
// that also run a script under it; null where it is not cached (nothing is
// installed from here) or cannot run (another platform, an emulated run).
function cachedDeno() {
  if (emulated || platform !== 'linux-x64' || cLibrary !== 'glibc') return null;
  if (!fs.existsSync(path.join(cache.runtimeCache, 'deno'))) return null;
  return cache.runtime('deno');
}

// An expression for a script run in a child: the .node files mapped in its
// process, by their real paths. The package loads its binary through
// process.dlopen, so require.cache does not list it.
const mappedBinaries = "[...new Set(require('node:fs').readFileSync('/proc/self/maps', 'utf8').split('\\n')" +
  ".map((l) => l.split(/\\s+/).slice(5).join(' ')).filter((f) => f.endsWith('.node')))]";

module.exports = {
  buildFixture, cachedDeno, mappedBinaries, copyPackageFiles,
  root, modulePath, faultsModulePath, runNode, load, withFaults, tempDir, packageCopy,
  platform, cLibrary, emulated, runtimeCommand, withoutEmulatorNotes, handOverAmidFailures, stateLeftBehind,
};
