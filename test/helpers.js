// Shared by the JavaScript tests: where the module under test is, and how to
// run a script in a fresh node process (each hand-over and each injected fault
// needs a process of its own).
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { platformKey } = require('../loader.js');
const { emulated, runtimeCommand } = require('./runner.js');

const root = path.resolve(__dirname, '..');
// Another build (a sanitizer build, say) can be tested by naming its files.
const modulePath = process.env.HANDOVER_MODULE || path.join(root, 'build/Release/handover.node');
const faultsModulePath =
  process.env.HANDOVER_FAULTS_MODULE || path.join(root, 'build/Faults/handover.node');

// The platform of the runtime under test (scripts/platforms.js).
const platform = platformKey();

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

// Compiles test/fixtures/NAME.c into dir/NAME and gives its path. The
// compiler runs without whatever a sanitizer run preloads into the rest.
function buildFixture(name, dir, flags = []) {
  const out = path.join(dir, name);
  const { LD_PRELOAD, ...plain } = process.env;
  require('node:child_process').execFileSync('cc', ['-O2', ...flags, '-o', out, path.join(__dirname, 'fixtures', `${name}.c`)], { env: plain });
  return out;
}

// The path of Deno from the runtime cache (scripts/runtimes.sh), for tests
// that also run a script under it; null where it is not cached (nothing is
// installed from here) or cannot run (another platform, an emulated run).
function cachedDeno() {
  if (emulated || platform !== 'linux-x64-glibc') return null;
  const cache = process.env.HANDOVER_RUNTIME_CACHE || path.join(os.homedir(), '.cache/handover-runtimes');
  if (!fs.existsSync(path.join(cache, 'deno'))) return null;
  const r = spawnSync('bash', [path.join(root, 'scripts/runtimes.sh'), 'deno'], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : null;
}

module.exports = {
  buildFixture, cachedDeno,
  root, modulePath, faultsModulePath, runNode, load, withFaults, tempDir,
  platform, emulated, runtimeCommand, withoutEmulatorNotes,
};
