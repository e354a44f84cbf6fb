// The platforms that handover is prebuilt for: one entry per prebuild, read by
// the build (scripts/compile/build.js), the packing (scripts/release/pack.js), the binary
// gate (scripts/release/check-binary.js), the emulated and musl runs
// (scripts/test/target-suite.sh) and the tests. One binary per architecture serves
// glibc and musl. lib/other-binaries.js spells the prebuild paths out
// literally, for bundlers; a test holds it to this table.
//
// As a command: `node scripts/compile/platforms.js` prints one line per platform,
// "key triple prebuild"; `node scripts/compile/platforms.js KEY FIELD` prints one
// field (arrays space-separated), for shell scripts.
'use strict';

const platforms = [
  {
    // process.platform-process.arch, as the loader computes it.
    key: 'linux-x64',
    // The compiler's target: glibc's headers. The binary names no C library
    // and serves glibc and musl alike.
    triple: 'x86_64-linux-gnu',
    // null: this machine's own g++; else a CMake toolchain file.
    toolchainFile: null,
    // Where the cross compiler comes from: 'host' or 'debian'.
    toolchain: 'host',
    prebuild: 'prebuilds/linux-x64/handover.node',
    strip: 'strip',
    // What the binary gate checks against: readelf's Machine, the glibc
    // libraries whose unversioned bindings must be GLIBC_2.17 or older, and
    // musl's libc.so, which must export every import: Debian's musl package,
    // else the musl toolchain's (scripts/setup/toolchains.sh, for the tests' Bun).
    machine: 'Advanced Micro Devices X86-64',
    glibcLibraries: ['/lib/x86_64-linux-gnu/libc.so.6', '/lib64/ld-linux-x86-64.so.2'],
    muslTriple: 'x86_64-linux-musl',
    muslLibc: '/lib/x86_64-linux-musl/libc.so',
    // How a program of this platform runs here: a command prefix (empty:
    // natively) and the environment it needs.
    runner: [],
    runnerEnv: {},
    tested: 'the whole suite on Node 18, 22, 24, 26 and the machine\'s node; Bun (glibc and musl): every test file; Deno: the smoke run; sanitizers, valgrind, fuzzing',
  },
  {
    key: 'linux-arm64',
    triple: 'aarch64-linux-gnu',
    toolchainFile: 'cmake/aarch64-linux-gnu.cmake',
    toolchain: 'debian',
    prebuild: 'prebuilds/linux-arm64/handover.node',
    strip: 'aarch64-linux-gnu-strip',
    machine: 'AArch64',
    // glibc keeps aarch64's stack-protector guard in the dynamic loader.
    glibcLibraries: ['/usr/aarch64-linux-gnu/lib/libc.so.6', '/usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1'],
    muslTriple: 'aarch64-linux-musl',
    muslLibc: null,
    // qemu's default CPU emulates pointer authentication slowly; neoverse-n1
    // starts node in 2 s instead of 24.
    runner: ['qemu-aarch64'],
    runnerEnv: { QEMU_CPU: 'neoverse-n1', QEMU_LD_PREFIX: '/usr/aarch64-linux-gnu' },
    tested: 'the whole suite on Node 18 and 24 for arm64, and the smoke run on Bun\'s arm64 musl build, under qemu-aarch64',
  },
];

const byKey = (key) => {
  const found = platforms.find((p) => p.key === key);
  if (!found) throw new Error(`no platform ${key}; known: ${platforms.map((p) => p.key).join(', ')}`);
  return found;
};

module.exports = { platforms, byKey };

if (require.main === module) {
  const [key, field] = process.argv.slice(2);
  if (!key) {
    for (const p of platforms) console.log(`${p.key} ${p.triple} ${p.prebuild}`);
  } else {
    const value = byKey(key)[field];
    if (value === undefined) {
      console.error(`platforms.js: no field ${field}`);
      process.exit(2);
    }
    if (Array.isArray(value)) console.log(value.join(' '));
    else if (value && typeof value === 'object') {
      for (const [k, v] of Object.entries(value)) console.log(`${k}=${v}`);
    } else console.log(value ?? '');
  }
}
