// The platforms that handover is prebuilt for: one entry per prebuild, read by
// the build (scripts/build.js), the packing (scripts/pack.js), the binary
// checks (scripts/check-binary.js), the emulated and musl runs
// (scripts/target-suite.sh) and the tests. native.js spells the prebuild
// paths out literally, for bundlers; a test holds it to this table.
//
// As a command: `node scripts/platforms.js` prints one line per platform,
// "key triple prebuild"; `node scripts/platforms.js KEY FIELD` prints one
// field (arrays space-separated), for shell scripts.
'use strict';

const platforms = [
  {
    // process.platform-process.arch-libc, as the loader computes it.
    key: 'linux-x64-glibc',
    triple: 'x86_64-linux-gnu',
    // null: this machine's own g++; else a CMake toolchain file.
    toolchainFile: null,
    // Where the cross toolchain comes from: 'host', 'debian' or
    // 'scripts/toolchains.sh' (built from Debian's gcc-12-source).
    toolchain: 'host',
    prebuild: 'prebuilds/linux-x64/handover.glibc.node',
    strip: 'strip',
    // What the binary gate expects: readelf's Machine, NEEDED exactly, and
    // the highest glibc symbol version allowed (null: no glibc at all).
    machine: 'Advanced Micro Devices X86-64',
    needed: ['libc.so.6'],
    glibcMax: '2.28',
    // How a program of this platform runs here: a command prefix (empty:
    // natively) and the environment it needs.
    runner: [],
    runnerEnv: {},
    tested: 'the whole suite on Node 18, 22, 24, 26 and the machine\'s node; Bun and Deno: the smoke run; sanitizers, valgrind, fuzzing',
  },
  {
    key: 'linux-arm64-glibc',
    triple: 'aarch64-linux-gnu',
    toolchainFile: 'cmake/aarch64-linux-gnu.cmake',
    toolchain: 'debian',
    prebuild: 'prebuilds/linux-arm64/handover.glibc.node',
    strip: 'aarch64-linux-gnu-strip',
    machine: 'AArch64',
    // glibc keeps aarch64's stack-protector guard in the dynamic loader.
    needed: ['libc.so.6', 'ld-linux-aarch64.so.1'],
    glibcMax: '2.17',
    // qemu's default CPU emulates pointer authentication slowly; neoverse-n1
    // starts node in 2 s instead of 24.
    runner: ['qemu-aarch64'],
    runnerEnv: { QEMU_CPU: 'neoverse-n1', QEMU_LD_PREFIX: '/usr/aarch64-linux-gnu' },
    tested: 'the whole suite on Node 18 and 24 for arm64, under qemu-aarch64',
  },
  {
    key: 'linux-x64-musl',
    triple: 'x86_64-linux-musl',
    toolchainFile: 'cmake/x86_64-linux-musl.cmake',
    toolchain: 'scripts/toolchains.sh',
    prebuild: 'prebuilds/linux-x64/handover.musl.node',
    strip: 'strip',
    machine: 'Advanced Micro Devices X86-64',
    needed: ['libc.musl-x86_64.so.1'],
    glibcMax: null,
    // Bun's musl build needs the toolchain's libstdc++.so.6 and libgcc_s;
    // scripts/target-suite.sh adds them to LD_LIBRARY_PATH.
    runner: [],
    runnerEnv: {},
    tested: 'Bun\'s x64 musl build: the smoke run of the installed package, the test files that apply to Bun; the native unit tests',
  },
  {
    key: 'linux-arm64-musl',
    triple: 'aarch64-linux-musl',
    toolchainFile: 'cmake/aarch64-linux-musl.cmake',
    toolchain: 'scripts/toolchains.sh',
    prebuild: 'prebuilds/linux-arm64/handover.musl.node',
    strip: 'aarch64-linux-gnu-strip',
    machine: 'AArch64',
    needed: ['libc.musl-aarch64.so.1'],
    glibcMax: null,
    // QEMU_LD_PREFIX, the toolchain's sysroot, is set by scripts/target-suite.sh.
    runner: ['qemu-aarch64'],
    runnerEnv: { QEMU_CPU: 'neoverse-n1' },
    tested: 'Bun\'s arm64 musl build under qemu-aarch64: the smoke run',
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
