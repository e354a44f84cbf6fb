// The failures that a search of PATH foresees: execvp gives the errno that
// execvp(3) gives under the same PATH, arguments and environment, and finds
// the same program when there is one, also with faccessat2 refused and for
// another user; and a foreseen failure does not touch the process at all.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { modulePath, faultsModulePath, tempDir, withFaults, runtimeCommand, cLibrary, emulated } =
  require('./helpers');

const errnoName = Object.fromEntries(Object.entries(os.constants.errno).map(([name, n]) => [n, name]));
const name = 'handover-prog';
const musl = cLibrary === 'musl';
const isRoot = process.getuid() === 0;
// The kernel opens the file before it counts the strings since Linux 6.8.
const opensFirst = (([major, minor]) => major > 6 || (major === 6 && minor >= 8))(
  os.release().split('.').map(Number));

// Lays out a script, and any directories above it.
function writeFile(file, text, mode = 0o755) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text, { mode });
  fs.chmodSync(file, mode);
}

// An ELF of this machine that has nothing but a PT_INTERP header naming
// loader: the kernel opens the loader before it looks at anything else.
function tinyElf(loader) {
  const interp = Buffer.from(`${loader}\0`);
  const elf = Buffer.alloc(64 + 56 + interp.length);
  elf.write('\x7fELF\x02\x01\x01', 0, 'latin1');        // 64-bit, little-endian, version 1
  elf.writeUInt16LE(2, 16);                              // ET_EXEC
  elf.writeUInt16LE(process.arch === 'arm64' ? 183 : 62, 18);
  elf.writeUInt32LE(1, 20);
  elf.writeBigUInt64LE(64n, 32);                         // e_phoff
  elf.writeUInt16LE(64, 52);                             // e_ehsize
  elf.writeUInt16LE(56, 54);                             // e_phentsize
  elf.writeUInt16LE(1, 56);                              // e_phnum
  elf.writeUInt32LE(3, 64);                              // PT_INTERP
  elf.writeUInt32LE(4, 68);
  elf.writeBigUInt64LE(120n, 72);                        // p_offset
  elf.writeBigUInt64LE(BigInt(interp.length), 96);       // p_filesz
  elf.writeBigUInt64LE(BigInt(interp.length), 104);
  elf.writeBigUInt64LE(1n, 112);
  interp.copy(elf, 120);
  return elf;
}

// A chain of `depth` scripts in dir, each the "#!" interpreter of the one
// before it, the last naming `innermost`; gives the first.
function chain(dir, depth, innermost, text) {
  let next = innermost;
  for (let i = 1; i < depth; ++i) {
    const file = path.join(dir, `level-${i}`);
    writeFile(file, `#!${next}\necho ${text}\n`);
    next = file;
  }
  writeFile(path.join(dir, name), `#!${next}\necho ${text}\n`);
  return path.join(dir, name);
}

// The tree that the cases search, with one program of that name that runs.
function makeTree(dir) {
  const at = (...parts) => path.join(dir, ...parts);
  // Open to other users, who run the cases too.
  fs.chmodSync(dir, 0o755);
  const script = (where, text, mode) => writeFile(at(where, name), `#!/bin/sh\necho ${text}\n`, mode);
  script('real', 'real', 0o755);
  script('no-exec', 'no-exec', 0o644);
  script('cwd-no-exec', 'cwd-no-exec', 0o644);
  script('cwd', 'cwd', 0o755);
  script('decoy', 'decoy', 0o755);
  fs.mkdirSync(at('dir', name), { recursive: true });
  fs.mkdirSync(at('empty'));
  fs.mkdirSync(at('loop'));
  fs.symlinkSync(name, at('loop', name));
  fs.writeFileSync(at('a-file'), '');
  // No "#!" line: execvp(3) runs it with /bin/sh.
  writeFile(at('plain', name), 'echo plain\n');
  // "#!" lines the kernel refuses with ENOEXEC: no name, or one cut short.
  writeFile(at('bare', name), '#!  \necho bare\n');
  writeFile(at('cut', name), `#!/${'x'.repeat(300)}\necho cut\n`);
  writeFile(at('spaced', name), '#! \t/bin/sh  -e \t\necho spaced\n');
  for (let depth = 1; depth <= 7; ++depth) {
    chain(at(`chain-${depth}`), depth, '/bin/sh', `chain-${depth}`);
    chain(at(`broken-${depth}`), depth, at('no-such-interpreter'), 'broken');
  }
  chain(at('interpreter-no-exec'), 1, at('no-exec', name), 'x');
  chain(at('interpreter-dir'), 1, at('dir'), 'x');
  chain(at('interpreter-below-file'), 1, at('a-file', 'sh'), 'x');
  writeFile(at('elf-missing', name), tinyElf(at('no-such-loader')));
  writeFile(at('elf-no-exec', name), tinyElf(at('no-exec', name)));
  writeFile(at('elf-chain', name), `#!${at('elf-missing', name)}\n`);
  // Files that the mode lets root run, but not nobody (uid and gid 65534):
  // others may only read one; the other's group is nobody's, and the group
  // may not execute it though others may.
  writeFile(at('others-read', name), '#!/bin/sh\necho others-read\n', 0o754);
  writeFile(at('group-denied', name), '#!/bin/sh\necho group-denied\n', 0o705);
  if (isRoot) fs.chownSync(at('group-denied', name), 0, 65534);
  return at;
}

// Lets other users reach dir: each directory above it that others may not
// search (the run's own TMPDIR, say) may be searched, not read, until the
// test ends, when its mode is put back.
function reachableByOthers(dir, t) {
  const changed = [];
  for (let d = path.dirname(dir); d !== path.dirname(d); d = path.dirname(d)) {
    const { mode, uid } = fs.statSync(d);
    if ((mode & 0o001) === 0 && uid === process.getuid()) {
      fs.chmodSync(d, (mode & 0o7777) | 0o001);
      changed.push([d, mode & 0o7777]);
    }
  }
  t.after(() => { for (const [d, mode] of changed) fs.chmodSync(d, mode); });
}

// Why another user cannot run the cases, if so.
function whyNotAs(user, dir) {
  if (!isRoot || !setpriv) return 'another user needs root, and setpriv, to switch to';
  // Real and effective ids apart put the loader in secure-execution mode,
  // which drops LD_PRELOAD, and with it a sanitizer run's runtime.
  if (user.some((a) => a.startsWith('--euid')) && /libasan/.test(process.env.LD_PRELOAD || ''))
    return 'with real and effective ids apart the loader drops the preloaded sanitizer';
  const reaches = (file) => spawnSync(setpriv, [...user, 'test', '-x', file]).status === 0;
  if (!reaches(dir)) return 'nobody cannot reach the temporary directory';
  const [command] = runtimeCommand([]);
  if (!reaches(command)) return `nobody cannot run ${command} (a runtime under a private home)`;
  const reads = (file) => spawnSync(setpriv, [...user, 'test', '-r', file]).status === 0;
  if (![modulePath, faultsModulePath].every(reads)) return 'nobody cannot read the module under test (a clone in a private directory)';
  return undefined;
}

// The stack limit's share for strings and pointers, as fs/exec.c gives it.
function argumentRoom() {
  const soft = execFileSync('sh', ['-c', 'ulimit -s'], { encoding: 'utf8' }).trim();
  const quarter = soft === 'unlimited' ? Infinity : Number(soft) * 1024 / 4;
  return Math.max(128 * 1024, Math.min(quarter, 6 * 1024 * 1024));
}

function run(command, args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (s) => { stdout += s; });
    child.stderr.setEncoding('utf8').on('data', (s) => { stderr += s; });
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout, stderr }));
  });
}

// At most four at once: each is a process of its own.
async function inTurn(jobs, width = 4) {
  const results = new Array(jobs.length);
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < jobs.length) {
      const i = next++;
      results[i] = await jobs[i]();
    }
  }));
  return results;
}

// What running a case gives: the errno name, or the output of the program
// that ran.
function outcome(r, what) {
  assert.equal(r.stderr, '', what);
  return r.status === 0 ? r.stdout.trim() : r.stdout;
}

// The module's side: the binding called with the case's file, arguments and,
// with `option`, the case's environment as its third argument while the
// process's own PATH leads to the decoy.
const moduleScript = `
  const [file, argCount, argSize, envCount, envSize, option] = JSON.parse(process.argv[1]);
  const args = [file, ...Array.from({ length: argCount }, () => 'x'.repeat(argSize))];
  let env;
  if (option || envCount > 0) {
    const { HANDOVER_CASE_PATH, PATH, ...rest } = process.env;
    if (!option && PATH !== undefined) rest.PATH = PATH;
    else if (HANDOVER_CASE_PATH !== undefined) rest.PATH = HANDOVER_CASE_PATH;
    env = Object.entries(rest).map(([k, v]) => k + '=' + v);
    for (let i = 0; i < envCount; ++i) env.push('HANDOVER_BIG_' + i + '=' + 'x'.repeat(envSize));
  }
  try { require(${JSON.stringify(modulePath)}).execvp(file, args, ...(env ? [env] : [])); }
  catch (e) { process.stdout.write(/^execvp failed with code (E[A-Z0-9]+): /.exec(e.message)[1]); process.exitCode = 1; }`;

// The ways both sides run: as they are; with faccessat2 refused as by an
// older container profile or a kernel before 5.8; with faccessat refused too,
// so that the mode, owner and groups decide; and as nobody, with the real
// and effective ids the same (the older faccessat answers) or different.
const nobody = ['--regid=65534', '--clear-groups'];
// Found now: the cases run with PATH set as they need it.
const setpriv = (process.env.PATH || '').split(':').map((d) => path.join(d, 'setpriv')).find((f) => fs.existsSync(f));
const modes = [
  { mode: 'as it is' },
  { mode: 'faccessat2 refused with EPERM', deny: ['faccessat2', 'EPERM'] },
  { mode: 'faccessat2 refused with ENOSYS', deny: ['faccessat2', 'ENOSYS'] },
  { mode: 'faccessat2 and faccessat refused', deny: ['faccessat2,faccessat', 'EPERM'] },
  { mode: 'as nobody, faccessat2 refused', user: ['--reuid=65534', ...nobody], deny: ['faccessat2', 'EPERM'] },
  { mode: 'effective ids nobody\'s, real ids root\'s, faccessat2 refused',
    user: ['--ruid=0', '--euid=65534', '--rgid=0', '--egid=65534', '--clear-groups'], deny: ['faccessat2', 'EPERM'] },
];

test('the search gives what execvp(3) gives under the same PATH', async (t) => {
  const dir = tempDir('search', t);
  if (isRoot) reachableByOthers(dir, t);
  const at = makeTree(dir);
  const reference = path.join(dir, 'execvp-errno');
  const denySyscall = path.join(dir, 'deny-syscall');
  // The compiler runs without whatever a sanitizer run preloads into the rest.
  const { LD_PRELOAD, ...plain } = process.env;
  execFileSync('cc', ['-o', reference, path.join(__dirname, 'fixtures/execvp-errno.c')], { env: plain });
  execFileSync('cc', ['-o', denySyscall, path.join(__dirname, 'fixtures/deny-syscall.c')], { env: plain });

  const entries = (...names) => names.map((n) => (n === '' ? '' : at(n))).join(':');
  const long = 'x'.repeat(300);
  // An entry of PATH_MAX bytes, which both C libraries pass over, and one a
  // byte shorter, which leaves no room for the name.
  const longEntry = `/${'x'.repeat(4095)}`;
  const longestEntry = `/${'x'.repeat(4094)}`;
  const pageSize = Number(execFileSync('getconf', ['PAGESIZE'], { encoding: 'utf8' }));
  const maxArgStrlen = 32 * pageSize;
  const room = argumentRoom();
  const chunk = 64 * 1024;
  // [what, PATH (undefined: unset), working directory, file, outcome, options]
  // options: args and env, [count, size] of the strings added; musl, the
  // outcome where musl's rules differ from glibc's.
  const cases = [
    ['found in no entry', entries('empty', 'real-not'), 'empty', name, 'ENOENT'],
    ['an empty name', entries('real'), 'cwd', '', 'ENOENT'],
    ['only a file that may not be executed', entries('empty', 'no-exec'), 'empty', name, 'EACCES'],
    ['EACCES wins over an ENOENT after it', entries('no-exec', 'empty'), 'empty', name, 'EACCES'],
    ['only a directory of that name', entries('dir'), 'empty', name, 'EACCES'],
    ['a directory and a non-executable file ahead of the real one', entries('dir', 'no-exec', 'real'), 'empty', name, 'real'],
    ['an entry that is a file, last', entries('empty', 'a-file'), 'empty', name, 'ENOTDIR'],
    ['an entry that is a file, then the real one', entries('a-file', 'real'), 'empty', name, 'real'],
    ['a symlink loop ends the search', entries('loop', 'real'), 'empty', name, 'ELOOP'],
    ['an empty entry is the working directory', entries('empty', ''), 'cwd-no-exec', name, 'EACCES'],
    ['an empty entry ahead of the real one', entries('', 'real'), 'cwd', name, 'cwd'],
    ['a trailing colon is the working directory', `${entries('empty')}:`, 'cwd', name, 'cwd'],
    ['a leading colon is the working directory', `:${entries('real')}`, 'cwd', name, 'cwd'],
    ['PATH set and empty: the working directory', '', 'cwd', name, 'cwd'],
    ['PATH unset: the default path, without the working directory', undefined, 'cwd', name, 'ENOENT'],
    ['PATH unset: the default path', undefined, 'empty', 'true', ''],
    ['a name with a slash, not executable', entries('real'), 'empty', at('no-exec', name), 'EACCES'],
    ['a name with a slash, relative', entries('real'), 'cwd', `./${name}`, 'cwd'],
    ['a name with a slash, missing', entries('real'), 'empty', at('empty', name), 'ENOENT'],
    ['a name with a slash, a directory', entries('real'), 'empty', at('dir', name), 'EACCES'],
    ['a name with a slash below a file', entries('real'), 'empty', at('a-file', name), 'ENOTDIR'],
    ['a name with a slash, too long a component', entries('real'), 'empty', `${long}/x`, 'ENAMETOOLONG'],
    ['a name too long for any entry', entries('real'), 'empty', long, 'ENAMETOOLONG'],
    // Entries of PATH_MAX bytes are passed over. glibc tries the working
    // directory in their place (musl does not, nor does the module: PATH
    // never named it), and at the end of PATH tries nothing at all, leaving
    // errno as it was (the module gives ENOENT).
    ['an entry of PATH_MAX bytes, then the real one', `${longEntry}:${entries('real')}`, 'empty', name, 'real'],
    ['an entry of PATH_MAX bytes is no working directory', `${longEntry}:${entries('real')}`, 'cwd', name, 'real', { libc: 'cwd' }],
    ['an entry of PATH_MAX bytes, last', `${entries('empty')}:${longEntry}`, 'cwd', name, 'ENOENT'],
    // (glibc tries nothing and leaves errno as it found it: 0 in a fresh
    // process, whatever a preloaded library left otherwise.)
    ['only an entry of PATH_MAX bytes', longEntry, 'cwd', name, 'ENOENT', { libc: 'untouched' }],
    ['an entry too long for the name ends the search', `${longestEntry}:${entries('real')}`, 'empty', name, 'ENAMETOOLONG'],
    // No "#!" line, or one that the kernel refuses: /bin/sh runs it, on musl too.
    ['a script with no #! line runs with /bin/sh', entries('plain'), 'empty', name, 'plain'],
    ['a #! line with no interpreter runs with /bin/sh', entries('bare'), 'empty', name, 'bare'],
    ['a #! line cut short runs with /bin/sh', entries('cut'), 'empty', name, 'cut'],
    ['a #! line with spaces, tabs and an argument', entries('spaced'), 'empty', name, 'spaced'],
    // The kernel hands on from a script to its interpreter five times.
    ...[1, 2, 3, 4, 5].map((d) => [`a chain of ${d} scripts`, entries(`chain-${d}`), 'empty', name, `chain-${d}`]),
    ['a chain of 6 scripts', entries('chain-6', 'real'), 'empty', name, 'ELOOP'],
    ['a chain of 7 scripts', entries('chain-7', 'real'), 'empty', name, 'ELOOP'],
    // A missing interpreter is ENOENT, which the search goes on after, up to
    // the sixth script; a seventh is too deep.
    ...[1, 2, 3, 4, 5, 6].map((d) => [`a missing interpreter after ${d} scripts`, entries(`broken-${d}`), 'empty', name, 'ENOENT']),
    ['a missing interpreter after 7 scripts', entries('broken-7', 'real'), 'empty', name, 'ELOOP'],
    ['a missing interpreter, then the real one', entries('broken-1', 'real'), 'empty', name, 'real'],
    ['a missing interpreter, then a non-executable file', entries('broken-3', 'no-exec'), 'empty', name, 'EACCES'],
    ['an interpreter that may not be executed', entries('interpreter-no-exec'), 'empty', name, 'EACCES'],
    ['an interpreter that is a directory', entries('interpreter-dir', 'real'), 'empty', name, 'real'],
    ['an interpreter below a file', entries('interpreter-below-file'), 'empty', name, 'ENOTDIR'],
    ['an interpreter named with a slash', entries('real'), 'empty', at('broken-2', name), 'ENOENT'],
    // An ELF whose loader is missing or may not be executed.
    ['an ELF whose loader is missing', entries('elf-missing'), 'empty', name, 'ENOENT', { elf: true }],
    ['an ELF whose loader is missing, then the real one', entries('elf-missing', 'real'), 'empty', name, 'real', { elf: true }],
    ['an ELF whose loader may not be executed', entries('elf-no-exec'), 'empty', name, 'EACCES', { elf: true }],
    ['a script whose interpreter is an ELF with its loader missing', entries('elf-chain'), 'empty', name, 'ENOENT', { elf: true }],
    // The kernel's limits on arguments and environment: MAX_ARG_STRLEN for
    // each string, the stack limit's share for all of them.
    ['an argument of MAX_ARG_STRLEN bytes', entries('real'), 'empty', name, 'E2BIG', { args: [1, maxArgStrlen] }],
    ['an argument a byte shorter', entries('real'), 'empty', name, 'real', { args: [1, maxArgStrlen - 1] }],
    ['a variable of MAX_ARG_STRLEN bytes', entries('real'), 'empty', name, 'E2BIG', { env: [1, maxArgStrlen] }],
    ['arguments beyond the stack limit\'s share', entries('real'), 'empty', name, 'E2BIG',
      { args: [Math.ceil(room / chunk) + 1, chunk] }],
    ['variables beyond the stack limit\'s share', entries('real'), 'empty', name, 'E2BIG',
      { env: [Math.ceil(room / chunk) + 1, chunk] }],
    ['arguments close within the stack limit\'s share', entries('real'), 'empty', name, 'real',
      { args: [Math.floor(room / chunk) - 1, chunk] }],
    // Since Linux 6.8 the file is found before the strings are counted.
    ['too big an argument for a missing program', entries('empty'), 'empty', name, opensFirst ? 'ENOENT' : 'E2BIG',
      { args: [1, maxArgStrlen] }],
    ['too big an argument after a non-executable file', entries('no-exec', 'real'), 'empty', name, 'E2BIG',
      { args: [1, maxArgStrlen] }],
    // For another user the mode decides: see the modes below.
    ['a file that others may only read', entries('others-read', 'real'), 'empty', name, isRoot ? 'others-read' : 'real'],
    ['a file whose group may not execute it', entries('group-denied', 'real'), 'empty', name, isRoot ? 'group-denied' : 'real'],
  ].filter(([, , , , , o = {}]) => !(o.elf && emulated));
  // An ELF of the emulated machine would not run on this one's execvp(3).

  const base = Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== 'PATH'));
  const sideBySide = async ({ mode, user, deny }) => {
    const prefix = [];
    if (user) prefix.push(setpriv, ...user);
    if (deny) prefix.push(denySyscall, ...deny);
    const wrapped = (command, args) => (prefix.length ? [prefix[0], [...prefix.slice(1), command, ...args]] : [command, args]);
    const jobs = cases.map(([what, PATH, cwd, file, expected, o = {}]) => async () => {
      const env = PATH === undefined ? base : { ...base, PATH };
      const [argCount, argSize] = o.args || [0, 0];
      const [envCount, envSize] = o.env || [0, 0];
      const refArgs = [...(o.args || o.env ? [argCount, argSize] : []), ...(o.env ? [envCount, envSize] : []), file];
      const caseText = (option) => JSON.stringify([file, argCount, argSize, envCount, envSize, option]);
      const options = { env, cwd: at(cwd) };
      const libcRun = await run(...wrapped(reference, refArgs.map(String)), options);
      const libc = libcRun.status === 1 ? errnoName[Number(libcRun.stdout)] ?? libcRun.stdout : outcome(libcRun, what);
      const viaModule = async (option) => {
        const env2 = option
          ? { ...base, PATH: at('decoy'), ...(PATH === undefined ? {} : { HANDOVER_CASE_PATH: PATH }) }
          : env;
        return outcome(await run(...wrapped(...runtimeCommand(['-e', moduleScript, caseText(option)])), { env: env2, cwd: at(cwd) }), what);
      };
      const mod = await viaModule(false);
      const option = !user && !deny ? await viaModule(true) : undefined;
      return { what, expected, o, libc, mod, option };
    });
    for (const { what, expected, o, libc, mod, option } of await inTurn(jobs)) {
      const label = `${what} (${mode})`;
      // The reference itself must agree with the table where nothing differs.
      if (!user && !deny && o.libc !== 'untouched') assert.equal(libc, o.libc ?? expected, `${label}: execvp(3) itself`);
      const mine = musl && o.musl !== undefined ? o.musl : o.libc !== undefined ? expected : libc;
      assert.equal(mod, mine, label);
      if (option !== undefined) assert.equal(option, mine, `${label}, with the environment as an option`);
    }
  };

  for (const m of modes) {
    const why = emulated && m !== modes[0] && m !== modes[1]
      ? 'each case starts node under the emulator, so only two modes run there'
      : m.user ? whyNotAs(m.user, dir) : undefined;
    await t.test(m.mode, { skip: why }, () => sideBySide(m));
  }
});

// The fault build traces every fcntl(2) and sigaction(2) that the module
// makes: a failure that the search foresees makes none, and neither does it
// take the lock, also with faccessat2 refused; a failure that only trying
// shows (a program that is being written: ETXTBSY) goes through the prepared
// window, and is undone.
test('a foreseen failure makes no fcntl or sigaction call', async (t) => {
  const dir = tempDir('trace', t);
  if (isRoot) reachableByOthers(dir, t);
  const at = makeTree(dir);
  const denySyscall = path.join(dir, 'deny-syscall');
  const { LD_PRELOAD, ...plain } = process.env;
  execFileSync('cc', ['-o', denySyscall, path.join(__dirname, 'fixtures/deny-syscall.c')], { env: plain });
  const busy = at('real', name);
  // Any of the users below may open it for writing.
  fs.chmodSync(busy, 0o777);
  const big = 32 * Number(execFileSync('getconf', ['PAGESIZE'], { encoding: 'utf8' }));
  // [file, the size of an argument after argv[0] (0: none), the message's code and text]
  const foreseen = [
    ['handover-no-such-program', 0, 'ENOENT: No such file or directory'],
    ['', 0, 'ENOENT: No such file or directory'],
    [at('no-exec', name), 0, 'EACCES: Permission denied'],
    [at('dir', name), 0, 'EACCES: Permission denied'],
    [at('a-file', name), 0, 'ENOTDIR: Not a directory'],
    [name, 0, 'EACCES: Permission denied'],
    [at('real', name), big, 'E2BIG: Argument list too long'],
    [at('broken-1', name), 0, 'ENOENT: No such file or directory'],
    [at('broken-7', name), 0, 'ELOOP: Too many symbolic links encountered'],
    [at('chain-6', name), 0, 'ELOOP: Too many symbolic links encountered'],
    [at('interpreter-no-exec', name), 0, 'EACCES: Permission denied'],
    ...(emulated ? [] : [[at('elf-missing', name), [], 'ENOENT: No such file or directory']]),
  ];
  const script = (cases) => `
    const fs = require('node:fs');
    const m = require(process.env.HANDOVER_UNDER_TEST);
    const mark = (s) => fs.appendFileSync(process.env.HANDOVER_TRACE, s + '\\n');
    for (const [file, size] of ${JSON.stringify(cases.map(([file, size]) => [file, size]))}) {
      mark('call ' + file);
      report(outcome(() => m.execvp(file, ['x', ...(size ? ['x'.repeat(size)] : [])])).message);
    }
    const writer = fs.openSync(${JSON.stringify(busy)}, 'r+');
    mark('call busy');
    report(outcome(() => m.execvp(${JSON.stringify(busy)}, ['x'])).message);`;

  // As another user, faccessat (real ids) cannot answer for the effective
  // ids, or is refused too: the mode, owner and groups must.
  const asNobody = [[at('others-read', name), 0, 'EACCES: Permission denied'],
    [at('group-denied', name), 0, 'EACCES: Permission denied']];
  const traceModes = [
    { mode: 'as it is' },
    { mode: 'faccessat2 refused with EPERM', deny: ['faccessat2', 'EPERM'] },
    { mode: 'faccessat2 and faccessat refused with ENOSYS', deny: ['faccessat2,faccessat', 'ENOSYS'] },
    { mode: 'as nobody, faccessat2 and faccessat refused', user: ['--reuid=65534', ...nobody],
      deny: ['faccessat2,faccessat', 'EPERM'], more: asNobody },
    { mode: 'effective ids nobody\'s, real ids root\'s, faccessat2 refused',
      user: ['--ruid=0', '--euid=65534', '--rgid=0', '--egid=65534', '--clear-groups'],
      deny: ['faccessat2', 'EPERM'], more: asNobody },
  ];
  for (const { mode, deny, user, more = [] } of traceModes) {
    const skip = emulated && (user || deny)
      ? 'the seccomp fixture and setpriv are this machine\'s, which filter and switch the emulator'
      : user ? whyNotAs(user, dir) : undefined;
    await t.test(mode, { skip }, () => {
      const cases = [...foreseen, ...more];
      const trace = path.join(dir, `trace-${mode.replace(/\W+/g, '-')}`);
      fs.writeFileSync(trace, '', { mode: 0o666 });
      fs.chmodSync(trace, 0o666);
      const env = { HANDOVER_TRACE: trace, PATH: [at('empty'), at('no-exec'), at('dir')].join(':') };
      const prefix = [...(user ? [setpriv, ...user] : []), ...(deny ? [denySyscall, ...deny] : [])];
      const r = prefix.length ? withPrefix(prefix, script(cases), env) : withFaults('', script(cases), { env });
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(r.reports, [...cases.map(([, , text]) => text), 'ETXTBSY: Text file busy']
        .map((text) => `execvp failed with code ${text}`));

      const calls = fs.readFileSync(trace, 'utf8').split('call ').slice(1);
      const touching = (lines) => lines.split('\n').filter((l) => /^(fcntl|sigaction) /.test(l));
      for (const lines of calls.slice(0, -1)) assert.deepEqual(touching(lines), [], lines.split('\n')[0]);
      const busyCalls = touching(calls.at(-1));
      assert.ok(busyCalls.some((l) => l.startsWith('fcntl ')) && busyCalls.some((l) => l.startsWith('sigaction ')),
        `the unforeseen failure is prepared and undone: ${busyCalls}`);
    });
  }
  assert.ok(fs.existsSync(faultsModulePath));
});

// withFaults, with the runtime started through prefix: setpriv, a seccomp
// filter.
function withPrefix(prefix, body, env) {
  const script = `
    const report = (x) => process.stdout.write(JSON.stringify(x) + '\\n');
    const outcome = (f) => { try { return { returned: String(f()) }; } catch (e) { return { threw: true, message: e.message }; } };
    ${body}`;
  const [command, args] = runtimeCommand(['-e', script]);
  const r = spawnSync(prefix[0], [...prefix.slice(1), command, ...args], {
    encoding: 'utf8',
    timeout: 60_000,
    env: { ...process.env, HANDOVER_UNDER_TEST: faultsModulePath, HANDOVER_FAULTS: '', ...env },
  });
  return { ...r, reports: r.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l)) };
}

// The exec starts where the search that foresaw failures stopped: a bare name
// found in the last of 17 entries is tried once, not after an execve(2) of
// each entry before it. A failure there that only trying shows goes on from
// that entry with execvp(3)'s rules: strace fails the exec of the candidate
// found as if the file had gone meanwhile (ENOENT) or were being written
// (ETXTBSY), and an EACCES that the search met before it still counts.
const strace = ['/usr/bin/strace', '/bin/strace'].find((f) => fs.existsSync(f));
test('the exec goes on from the candidate the search found, and tries no entry twice', {
  skip: emulated ? 'strace would trace the emulator, which makes execve(2) calls of its own'
    : !strace ? 'needs strace, which injects the failures' : undefined,
}, (t) => {
  const dir = tempDir('walk', t);
  const empty = Array.from({ length: 15 }, (_, i) => path.join(dir, `empty-${i}`));
  for (const d of empty) fs.mkdirSync(d);
  const denied = path.join(dir, 'denied');
  const found = path.join(dir, 'found');
  const later = path.join(dir, 'later');
  writeFile(path.join(denied, name), '#!/bin/sh\necho denied\n', 0o644);
  writeFile(path.join(found, name), '#!/bin/sh\necho found\n');
  writeFile(path.join(later, name), '#!/bin/sh\necho later\n');
  const run = (dirs, inject) => {
    const trace = path.join(dir, 'trace');
    const [command, args] = runtimeCommand(['-e', `
      try { require(process.env.HANDOVER_UNDER_TEST).execvp(${JSON.stringify(name)}, ['x']); }
      catch (e) { console.log(e.message); }`]);
    // The first execve(2) traced starts the runtime itself, and is not
    // counted for the injection.
    const r = spawnSync(strace, ['-o', trace, '-qq', '-e', 'trace=execve',
      ...(inject ? ['-e', `inject=execve:error=${inject}:when=1`] : []), command, ...args], {
      encoding: 'utf8', timeout: 60_000,
      // LeakSanitizer cannot stop the threads of a traced process, and its
      // report there is of no leak.
      env: { ...process.env, HANDOVER_UNDER_TEST: modulePath, PATH: dirs.join(':'),
        ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'detect_leaks=0'].filter(Boolean).join(':') },
    });
    assert.equal(r.status, 0, r.stderr);
    const tried = fs.readFileSync(trace, 'utf8').split('\n').slice(1)
      .map((l) => /^execve\("([^"]*)"/.exec(l)?.[1]).filter(Boolean);
    return { out: r.stdout.trim(), tried };
  };
  const at = (d) => path.join(d, name);
  // [what the entries are, the failure strace gives the exec found, what
  // runs or the error, the files that execve(2) was called on]
  const cases = [
    [[...empty, found, later], undefined, 'found', [at(found)]],
    [[...empty, found, later], 'ENOENT', 'later', [at(found), at(later)]],
    [[...empty, found, later], 'ETXTBSY', 'execvp failed with code ETXTBSY: Text file busy', [at(found)]],
    [[...empty, denied, found], 'ENOENT', 'execvp failed with code EACCES: Permission denied', [at(found)]],
  ];
  for (const [dirs, inject, out, tried] of cases) {
    assert.equal(dirs.length, 17);
    assert.deepEqual(run(dirs, inject), { out, tried }, `${inject}, PATH ending in ${path.basename(dirs.at(-1))}`);
  }
});
