// One binary for glibc and musl: the gate that keeps it so, the constants and
// layouts the two C libraries must agree on, and execvp's rules following the
// C library that runs.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, modulePath, tempDir, runtimeCommand, cLibrary, emulated } = require('./helpers');
const { byKey } = require('../scripts/compile/platforms.js');
const { toolchain: cachedToolchain } = require('../scripts/setup/cache.js');

const has = (command) => spawnSync('sh', ['-c', `command -v ${command}`]).status === 0;
// Compilers, the gate and C programs run without a sanitizer run's preloaded
// runtime, which would report their own leaks.
const { LD_PRELOAD, ...unpreloaded } = process.env;
const run = (command, args, options = {}) => spawnSync(command, args, { encoding: 'utf8', env: unpreloaded, ...options });
const gate = (key, file, extra = []) =>
  run(...runtimeCommand([path.join(root, 'scripts/release/check-binary.js'), '--target', key, ...extra, file]));

// A module as small as the gate allows: it exports napi_register_module_v1,
// uses the stack protector and is linked as the shipped one is. Each case
// adds one thing that must be refused.
const moduleSource = `
  #include <string.h>
  ${'#'}ifdef WITH_ATOMIC
  long counter;
  ${'#'}endif
  ${'#'}ifdef WITH_GLIBC_ONLY
  extern const char* gnu_get_libc_version(void);
  ${'#'}endif
  __attribute__((visibility("default"))) void* napi_register_module_v1(void* env, void* exports) {
    char buffer[64];
    buffer[0] = (char)strlen((const char*)env);
  ${'#'}ifdef WITH_ATOMIC
    __atomic_fetch_add(&counter, 1, __ATOMIC_SEQ_CST);
  ${'#'}endif
  ${'#'}ifdef WITH_GLIBC_ONLY
    buffer[0] = *gnu_get_libc_version();
  ${'#'}endif
    return buffer[0] ? exports : env;
  }`;
const linkedAsShipped = ['-shared', '-fPIC', '-O2', '-fvisibility=hidden', '-fstack-protector-all', '-nostdlib',
  '-Wl,-z,relro', '-Wl,-z,now', '-Wl,-z,noexecstack'];

test('the gate refuses a binary that names a C library, or imports what one of them lacks', (t) => {
  const dir = tempDir('gate', t);
  const source = path.join(dir, 'module.c');
  fs.writeFileSync(source, moduleSource);
  const arm64Musl = cachedToolchain('aarch64-linux-musl');
  const cases = [
    // [name, key, compiler, flags, refusals (null: passes)]
    ['linked as the shipped module', 'linux-x64', 'gcc', [...linkedAsShipped, '-lgcc'], null],
    ['linked with the C library', 'linux-x64', 'gcc', [...linkedAsShipped.filter((f) => f !== '-nostdlib')],
      [/no NEEDED entry \(found: libc\.so\.6\)/, /no version need \(found: [^)]*__stack_chk_fail@GLIBC_2\.4/]],
    ['importing a function that only glibc has', 'linux-x64', 'gcc', ['-DWITH_GLIBC_ONLY', ...linkedAsShipped, '-lgcc'],
      [/not in it: gnu_get_libc_version/, /musl \([^)]* lacks: gnu_get_libc_version\)/]],
    ['an arm64 module without outline atomics', 'linux-arm64', 'aarch64-linux-gnu-gcc',
      ['-DWITH_ATOMIC', '-mno-outline-atomics', ...linkedAsShipped, '-lgcc'], null],
    // libgcc's helpers ask __getauxval which CPU this is; musl keeps it hidden.
    ['an arm64 module with outline atomics', 'linux-arm64', 'aarch64-linux-gnu-gcc',
      ['-DWITH_ATOMIC', '-moutline-atomics', ...linkedAsShipped, '-lgcc'],
      [/not in it: [^)]*__getauxval/, ...(arm64Musl ? [/musl \([^)]* lacks: [^)]*__getauxval/] : [])]],
  ];
  let built = 0;
  for (const [name, key, compiler, flags, refusals] of cases) {
    if (!has(compiler)) continue;
    const file = path.join(dir, `${name.replace(/\W+/g, '-')}.node`);
    const c = run(compiler, [source, '-o', file, ...flags]);
    assert.equal(c.status, 0, `${name}: ${c.stderr}`);
    built += 1;
    // Without arm64 musl at hand, x64 musl's exports stand in: the gate's
    // other checks are what this case shows.
    const extra = key === 'linux-arm64' && !arm64Musl ? ['--musl-libc', byKey('linux-x64').muslLibc] : [];
    const r = gate(key, file, extra);
    if (refusals === null) {
      assert.equal(r.status, 0, `${name}: ${r.stderr}`);
    } else {
      assert.equal(r.status, 1, `${name}: refused`);
      for (const refusal of refusals) assert.match(r.stderr, refusal, name);
    }
  }
  if (built < cases.length) t.diagnostic(`${cases.length - built} cases left out: no aarch64-linux-gnu-gcc`);
  assert.ok(built >= 3);
});

test('the gate refuses an import whose glibc binding is newer than 2.17, or private', (t) => {
  // A copy of the table's check with a table that allows these names, so
  // that the glibc check alone refuses them: the gate's own table would too.
  const dir = tempDir('gate-glibc', t);
  const source = path.join(dir, 'module.c');
  // getrandom is GLIBC_2.25 (musl has it too); __libc_alloca_cutoff is private.
  fs.writeFileSync(source, `
    #include <stddef.h>
    extern long getrandom(void*, size_t, unsigned);
    extern int __libc_alloca_cutoff(size_t);
    __attribute__((visibility("default"))) void* napi_register_module_v1(void* env, void* exports) {
      char buffer[16];
      getrandom(buffer, sizeof buffer, 0);
      return __libc_alloca_cutoff(buffer[0]) ? exports : env;
    }`);
  const file = path.join(dir, 'late.node');
  assert.equal(run('gcc', [source, '-o', file, ...linkedAsShipped, '-lgcc']).status, 0);
  const r = gate('linux-x64', file);
  assert.equal(r.status, 1);
  assert.match(r.stderr, /bound in glibc to GLIBC_2\.17 or older, none private \(found: [^)]*getrandom@@GLIBC_2\.25/);
  assert.match(r.stderr, /__libc_alloca_cutoff@@GLIBC_PRIVATE/);
});

// Compilers that build test/native/c_library_abi.c for each C library of an
// architecture, and how to run what they build; null where not at hand.
function abiBuilds() {
  const x64Musl = cachedToolchain('x86_64-linux-musl');
  const arm64Musl = cachedToolchain('aarch64-linux-musl');
  const specs = '/usr/lib/x86_64-linux-musl/musl-gcc.specs';
  const qemu = has('qemu-aarch64') ? ['qemu-aarch64'] : null;
  return {
    'x64 glibc': ['gcc', [], []],
    'x64 musl': x64Musl ? [`${x64Musl}/bin/x86_64-linux-musl-gcc`, ['-static'], []]
      : fs.existsSync(specs) ? ['gcc', ['-specs', specs, '-static'], []] : null,
    'arm64 glibc': has('aarch64-linux-gnu-gcc') && qemu ? ['aarch64-linux-gnu-gcc', ['-static'], qemu] : null,
    'arm64 musl': arm64Musl && qemu ? [`${arm64Musl}/bin/aarch64-linux-musl-gcc`, ['-static'], qemu] : null,
  };
}

test('glibc and musl agree on every constant, size and layout that the module hands the C library', (t) => {
  const dir = tempDir('abi', t);
  const source = path.join(root, 'test/native/c_library_abi.c');
  const printed = {};
  for (const [name, build] of Object.entries(abiBuilds())) {
    if (build === null) continue;
    const [compiler, flags, prefix] = build;
    const program = path.join(dir, name.replace(' ', '-'));
    const c = run(compiler, [...flags, '-o', program, source]);
    assert.equal(c.status, 0, `${name}: ${c.stderr}`);
    const [command, ...args] = [...prefix, program];
    const r = run(command, args);
    assert.equal(r.status, 0, `${name}: ${r.stderr}`);
    printed[name] = Object.fromEntries(r.stdout.trim().split('\n').map((l) => {
      const at = l.lastIndexOf(' ', l.startsWith('offsetof') ? l.lastIndexOf(' ') - 1 : l.length);
      return [l.slice(0, at), l.slice(at + 1)];
    }));
  }
  let compared = 0;
  for (const arch of ['x64', 'arm64']) {
    const glibc = printed[`${arch} glibc`];
    const musl = printed[`${arch} musl`];
    if (!glibc || !musl) {
      t.diagnostic(`${arch}: not compared, a compiler or qemu is not at hand`);
      continue;
    }
    compared += 1;
    assert.deepEqual(Object.keys(musl), Object.keys(glibc), arch);
    for (const [name, value] of Object.entries(glibc)) {
      // A size that may differ: glibc's, which the module is built with, must
      // be the larger, and the object zeroed (a static mutex here).
      if (name.startsWith('~')) assert.ok(Number(value) >= Number(musl[name]), `${arch} ${name}: ${value} < ${musl[name]}`);
      else assert.equal(musl[name], value, `${arch} ${name}`);
    }
    assert.equal(glibc['PTHREAD_MUTEX_INITIALIZER-is-zero'], '1');
  }
  assert.ok(compared >= 1 || !fs.existsSync('/usr/lib/x86_64-linux-musl/musl-gcc.specs'),
    'x64 is compared wherever Debian\'s musl is installed');
});

// With PATH unset, execvp(3) searches its C library's default path: musl's
// has /usr/local/bin, glibc's does not. A program of a name of its own is put
// there for the test, and the module must do as this runtime's C library
// does, which a C program built for it shows too.
test('with PATH unset, a program only in /usr/local/bin runs under musl and is ENOENT under glibc', (t) => {
  const dir = '/usr/local/bin';
  try {
    fs.accessSync(dir, fs.constants.W_OK);
  } catch {
    return t.skip('/usr/local/bin is not writable here');
  }
  const name = `handover-only-in-usr-local-${process.pid}`;
  const program = path.join(dir, name);
  fs.writeFileSync(program, '#!/bin/sh\necho "ran $$"\n', { mode: 0o755 });
  t.after(() => fs.rmSync(program, { force: true }));
  for (const other of ['/bin', '/usr/bin']) assert.ok(!fs.existsSync(path.join(other, name)));

  const script = `
    const m = require(process.env.HANDOVER_UNDER_TEST);
    delete process.env.PATH;
    process.stdout.write('pid ' + process.pid + '\\n');
    try { m.execvp(${JSON.stringify(name)}, [${JSON.stringify(name)}]); }
    catch (e) { process.stdout.write('threw ' + e.errno + ' ' + e.syscall + '\\n'); }`;
  const { PATH, ...withoutPath } = process.env;
  const [command, args] = runtimeCommand(['-e', script]);
  const r = run(command, args, { env: { ...withoutPath, HANDOVER_UNDER_TEST: modulePath } });
  assert.equal(r.status, 0, r.stderr);
  const [, pid] = /^pid (\d+)$/m.exec(r.stdout);
  const want = cLibrary === 'musl' ? `pid ${pid}\nran ${pid}\n` : `pid ${pid}\nthrew ${-os.constants.errno.ENOENT} execvp\n`;
  assert.equal(r.stdout, want, `under ${cLibrary}`);

  // Each C library's own execvp(3), where a compiler for it is at hand.
  const c = path.join(tempDir('execvp', t), 'execvp.c');
  fs.writeFileSync(c, `
    #include <errno.h>
    #include <stdio.h>
    #include <unistd.h>
    int main(int argc, char** argv) { execvp(argv[1], argv + 1); printf("errno %d\\n", errno); return 0; }`);
  const builds = abiBuilds();
  for (const [library, build] of [['glibc', builds['x64 glibc']], ['musl', builds['x64 musl']]]) {
    if (build === null || process.arch !== 'x64' || emulated) continue;
    const [compiler, flags] = build;
    const exe = `${c}.${library}`;
    assert.equal(run(compiler, [...flags, '-o', exe, c]).status, 0, library);
    const { LD_PRELOAD: _, ...plain } = withoutPath;
    const own = run(exe, [name], { env: plain });
    assert.equal(own.stdout, library === 'musl' ? `ran ${own.pid}\n` : `errno ${os.constants.errno.ENOENT}\n`, `${library}'s execvp(3)`);
  }
});

// The same file, loaded by a glibc node and by Bun's musl build, each handing
// over to a program that prints its pid.
test('the same binary hands over under glibc node and under Bun\'s musl build, keeping the pid', (t) => {
  if (process.platform !== 'linux' || process.arch !== 'x64' || cLibrary !== 'glibc') {
    return t.skip('runs from a glibc runtime on x64, which starts Bun\'s x64 musl build');
  }
  // Only from the caches: nothing is installed for this test.
  const cache = process.env.HANDOVER_RUNTIME_CACHE || path.join(os.homedir(), '.cache/handover-runtimes');
  const bun = path.join(cache, 'bun-musl/node_modules/@oven/bun-linux-x64-musl/bin/bun');
  const toolchain = cachedToolchain('x86_64-linux-musl');
  if (!fs.existsSync(bun) || !toolchain) return t.skip('Bun\'s x64 musl build or the musl libstdc++ it needs is not cached');
  // The shipped build, whatever build is under test: a sanitizer build needs
  // a glibc runtime library.
  const shipped = path.join(root, 'build/Release/handover.node');
  const script = `
    const m = require(${JSON.stringify(shipped)});
    process.stdout.write('before ' + process.pid + '\\n');
    m.execvp('/bin/sh', ['sh', '-c', 'echo "after $$"; grep -c -e "/libc\\\\.so\\\\.6$" -e "ld-musl" /proc/$$/maps || true']);`;
  const runs = {
    glibc: run(...runtimeCommand(['-e', script])),
    // Nothing preloaded: a sanitizer run's runtime is a glibc library.
    musl: run(bun, ['-e', script], {
      env: { ...process.env, LD_PRELOAD: '', LD_LIBRARY_PATH: path.join(toolchain, 'x86_64-linux-musl/lib64') },
    }),
  };
  for (const [library, r] of Object.entries(runs)) {
    assert.equal(r.status, 0, `${library}: ${r.stderr}`);
    const [, before, after] = /^before (\d+)\nafter (\d+)\n/.exec(r.stdout) || [];
    assert.ok(before, `${library}: ${r.stdout}`);
    assert.equal(after, before, `${library}: the same pid`);
  }
});
