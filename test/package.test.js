// The package as users get it: the loader's choice of binary, then the
// tarball that scripts/release/pack.js makes, installed into a fresh project with no
// compiler on PATH, loaded through require and import, type-checked, bundled,
// and its binaries checked as shipped.
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, platform, emulated, runtimeCommand, tempDir, packageCopy, mappedBinaries, copyPackageFiles } = require('./helpers');
const { platforms, byKey } = require('../scripts/compile/platforms.js');
const { toolchain: cachedToolchain } = require('../scripts/setup/cache.js');

const built = path.join(root, 'build/Release/handover.node');
// These tests are about the package's own files: index.js, the tarball, the
// examples. With HANDOVER_MODULE naming another build (a sanitizer build,
// say) they would still exercise build/Release, so they stand aside.
const skip = process.env.HANDOVER_MODULE ? 'HANDOVER_MODULE names another build' : false;

function run(command, args, options = {}) {
  const r = spawnSync(command, args, { encoding: 'utf8', timeout: 180_000, maxBuffer: 64 << 20, ...options });
  if (r.error) throw r.error;
  return r;
}

function ok(r, what) {
  assert.equal(r.status, 0, `${what} failed (${r.status ?? r.signal}):\n${r.stdout}\n${r.stderr}`);
  return r;
}

// npm's own script, run by the node that the running `npm test` used (it may
// differ from the node under test), else the npm found on PATH. Named by
// absolute paths, as the install runs with a PATH that holds no npm.
function npmCommand() {
  const cli = process.env.npm_execpath;
  if (cli && /npm-cli\.js$/.test(cli) && fs.existsSync(cli)) {
    return [process.env.npm_node_execpath || process.execPath, [cli]];
  }
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir || '.', 'npm');
    if (fs.existsSync(candidate)) return [process.execPath, [fs.realpathSync(candidate)]];
  }
  throw new Error('npm is not on PATH');
}


// The anchors of a Markdown file's headings, as GitHub and npm make them:
// lower case, punctuation dropped, spaces as hyphens, repeats numbered.
function headingAnchors(markdown) {
  const anchors = new Set();
  const seen = new Map();
  for (const [, title] of markdown.replace(/^```[^]*?^```$/gm, '').matchAll(/^#{1,6} (.+)$/gm)) {
    const slug = title.trim().toLowerCase().replace(/[^\p{L}\p{N} _-]/gu, '').replace(/ /g, '-');
    const n = seen.get(slug) || 0;
    seen.set(slug, n + 1);
    anchors.add(n === 0 ? slug : `${slug}-${n}`);
  }
  return anchors;
}

// The runtime under test with `args` (through the emulator's prefix, if any).
const runRuntime = (args, options) => run(...runtimeCommand(args), options);

// `node -e script` in `cwd`, stdout parsed as JSON.
function nodeJson(script, { cwd }) {
  const r = ok(runRuntime(['-e', script], { cwd }), 'node -e');
  return JSON.parse(r.stdout);
}

// The binding's two functions first, then the helpers, then whether the
// native hand-over runs here.
const exportNames = ['execvp', 'doNotCloseOnExit', 'descriptorOf', 'flushStdio', 'handOver', 'supported', 'unsupportedReason'];
const sameExports = (esm, cjs) =>
  `${esm}.default === ${cjs} && ${JSON.stringify(exportNames)}.every((n) => ${esm}[n] === ${cjs}[n])`;

// The prebuild that this runtime's platform loads.
const ownPrebuild = platforms.some((p) => p.key === platform) ? byKey(platform).prebuild : null;

describe('the loader picks its binary by platform and arch, by fixed paths', { skip }, () => {
  // Each case lays out a copy of the loader with some of the two binaries.
  const layouts = [
    { name: 'a clone: build/Release only', prebuild: null, build: true, loads: 'build/Release' },
    { name: 'a package: the prebuild only', prebuild: 'good', build: false, loads: 'prebuilds' },
    { name: 'both: the prebuild wins', prebuild: 'good', build: true, loads: 'prebuilds' },
    // Loads all the same; the native functions say what to do, not a bare
    // "Cannot find module".
    { name: 'neither', prebuild: null, build: false, refuses: 'ERR_HANDOVER_NOT_BUILT' },
    // A prebuild that is there but cannot load is not papered over by the
    // build: its failure is the reason, with the runtime's Error as the cause.
    { name: 'a broken prebuild', prebuild: 'broken', build: true, refuses: 'ERR_HANDOVER_LOAD_FAILED', cause: 'ERR_DLOPEN_FAILED' },
  ];
  const layOut = (t, name) => {
    const dir = tempDir(name, t);
    copyPackageFiles(dir);
    return dir;
  };
  for (const layout of layouts) {
    test(layout.name, (t) => {
      const dir = layOut(t, 'loader');
      if (layout.prebuild) {
        const target = path.join(dir, ownPrebuild);
        fs.mkdirSync(path.dirname(target), { recursive: true });
        if (layout.prebuild === 'good') fs.copyFileSync(built, target);
        else fs.writeFileSync(target, 'not an ELF file\n');
      }
      if (layout.build) {
        fs.mkdirSync(path.join(dir, 'build/Release'), { recursive: true });
        fs.copyFileSync(built, path.join(dir, 'build/Release/handover.node'));
      }
      const outcome = nodeJson(
        `const m = require('./index.js');
         const loaded = ${mappedBinaries};
         const described = (e) => e && { code: e.code, message: e.message, cause: e.cause && e.cause.code };
         const thrown = ['execvp', 'doNotCloseOnExit'].map((name) => {
           try { m[name](); } catch (e) { return described(e); }
         });
         console.log(JSON.stringify({ keys: Object.keys(m), loaded, supported: m.supported,
           reason: described(m.unsupportedReason), thrown: m.supported ? undefined : thrown }));`,
        { cwd: dir },
      );
      assert.deepEqual(outcome.keys, exportNames);
      assert.equal(outcome.supported, !layout.refuses);
      if (layout.refuses) {
        assert.equal(outcome.reason.code, layout.refuses, outcome.reason.message);
        assert.equal(outcome.reason.cause, layout.cause);
        assert.deepEqual(outcome.thrown, [outcome.reason, outcome.reason], 'each native function throws the reason');
        if (layout.refuses === 'ERR_HANDOVER_NOT_BUILT') {
          assert.equal(outcome.reason.message, `handover has no binary for ${platform}: the package lacks its prebuild and ` +
            'no build/Release/handover.node was built; install the package from the npm registry, which carries the prebuilds, ' +
            'or in a clone run `npm run build` (CMake, g++ 12 or later, make and binutils)');
        } else {
          assert.match(outcome.reason.message,
            new RegExp(`^handover could not load its binary for ${platform}: .*${path.basename(ownPrebuild)}: `));
        }
      } else {
        assert.equal(outcome.reason, null);
        const want = path.join(dir, layout.loads === 'prebuilds' ? ownPrebuild : 'build/Release/handover.node');
        assert.deepEqual(outcome.loaded, [path.join(fs.realpathSync(path.dirname(want)), path.basename(want))]);
      }
    });
  }

  test('names this runtime\'s platform as the table does', () => {
    assert.ok(ownPrebuild, `${platform} is in scripts/compile/platforms.js`);
    // By platform and architecture alone: one binary serves glibc and musl.
    assert.equal(platform, `${process.platform}-${process.arch}`);
  });

  test('finds the prebuild of every platform of the table at its path, and spells each out for bundlers', () => {
    const { SUPPORTED, prebuildPath } = require('../index.js')[Symbol.for('handover.platform')];
    assert.deepEqual(SUPPORTED, platforms.map((p) => p.key));
    assert.deepEqual(SUPPORTED.map(prebuildPath), platforms.map((p) => p.prebuild));
    const source = fs.readFileSync(path.join(root, 'lib/other-binaries.js'), 'utf8');
    const cases = [...source.matchAll(/case '([^']+)': return require\('\.\.\/([^']+)'\);/g)].map((m) => [m[1], m[2]]);
    assert.deepEqual(cases, platforms.map((p) => [p.key, p.prebuild]));
  });

  test('loads on an unsupported platform, where the native functions throw a code naming it and what is supported', (t) => {
    const dir = layOut(t, 'platform');
    const preload = path.join(dir, 'pretend.js');
    fs.writeFileSync(preload, `
      const [platform, arch] = process.env.PRETEND.split('/');
      Object.defineProperty(process, 'platform', { value: platform });
      Object.defineProperty(process, 'arch', { value: arch });`);
    const supported = platforms.map((p) => p.key).join(', ');
    const cases = { 'darwin/arm64': 'darwin-arm64', 'win32/x64': 'win32-x64', 'freebsd/x64': 'freebsd-x64',
      'linux/riscv64': 'linux-riscv64' };
    for (const [pretend, key] of Object.entries(cases)) {
      const r = runRuntime(['-r', preload, '-e', `
        const m = require('./index.js');
        const { code, message } = m.unsupportedReason;
        try { m.doNotCloseOnExit(1); } catch (e) {
          console.log(JSON.stringify({ code: e.code, message: e.message, isError: e instanceof Error,
            platform: e.platform, sameAsReason: code === e.code && message === e.message, supported: m.supported }));
        }`], { cwd: dir, env: { ...process.env, PRETEND: pretend } });
      assert.deepEqual(JSON.parse(ok(r, pretend).stdout), {
        code: 'ERR_HANDOVER_UNSUPPORTED_PLATFORM',
        message: `handover does not support ${key}; it runs on ${supported}`,
        isError: true,
        platform: key,
        sameAsReason: true,
        supported: false,
      }, pretend);
    }
  });

  test('a static import succeeds on an unsupported platform, and execvp throws the reason', (t) => {
    const dir = layOut(t, 'platform-esm');
    fs.copyFileSync(path.join(root, 'index.mjs'), path.join(dir, 'index.mjs'));
    // Imports are evaluated in order: the platform is pretended first.
    fs.writeFileSync(path.join(dir, 'pretend.mjs'), "Object.defineProperty(process, 'platform', { value: 'darwin' });");
    fs.writeFileSync(path.join(dir, 'main.mjs'), `
      import './pretend.mjs';
      import { execvp, supported, unsupportedReason } from './index.mjs';
      try { execvp('sh', ['sh']); } catch (e) { console.log(supported, unsupportedReason.code, e.code); }`);
    // Bun evaluates the CommonJS module behind index.mjs before the imports
    // ahead of it: there the platform is pretended in a preload.
    const preload = process.versions.bun ? ['--preload', path.join(dir, 'pretend.mjs')] : [];
    const r = ok(runRuntime([...preload, path.join(dir, 'main.mjs')], { cwd: dir }), 'import');
    assert.equal(r.stdout, 'false ERR_HANDOVER_UNSUPPORTED_PLATFORM ERR_HANDOVER_UNSUPPORTED_PLATFORM\n');
    assert.equal(r.stderr, '');
  });

  test('index.mjs gives the same function objects as require', () => {
    const outcome = nodeJson(
      `import(${JSON.stringify(path.join(root, 'index.mjs'))}).then((esm) => {
         const cjs = require(${JSON.stringify(root)});
         console.log(JSON.stringify({
           names: Object.keys(esm).sort(),
           same: ${sameExports('esm', 'cjs')},
         }));
       });`,
      { cwd: root },
    );
    assert.deepEqual(outcome, { names: ['default', ...exportNames].sort(), same: true });
  });
});

// Whether this machine can build a platform's prebuild without building a
// toolchain first.
// The gate also needs musl's libc.so of the architecture: Debian's musl
// package, else the musl toolchain's.
function toolchainReady(p) {
  const compiler = p.toolchain === 'host' || run('sh', ['-c', `command -v ${p.triple}-g++`]).status === 0;
  const musl = (p.muslLibc && fs.existsSync(p.muslLibc)) ||
    cachedToolchain(p.muslTriple) !== null;
  return compiler && musl;
}

// Every file of the working tree that git would see, with a digest of its
// bytes, and whether prebuilds/ exists; null outside a git checkout.
function treeSnapshot() {
  const r = run('git', ['ls-files', '-z', '-co', '--exclude-standard'], { cwd: root });
  if (r.status !== 0) return null;
  const digest = (file) => (fs.existsSync(file)
    ? crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex') : 'absent');
  return [
    ...r.stdout.split('\0').filter(Boolean).sort().map((f) => `${f} ${digest(path.join(root, f))}`),
    `prebuilds/ ${fs.existsSync(path.join(root, 'prebuilds'))}`,
  ];
}

describe('the packed tarball, installed into a fresh project', { skip }, () => {
  // A tarball made beforehand (the emulated runs get one), else one packed
  // here with every platform whose toolchain is at hand; CI has them all.
  const given = process.env.HANDOVER_TARBALL;
  const targets = given ? platforms : platforms.filter(toolchainReady);
  let work;
  let tarball;
  let project;
  let unpacked;
  let installed;
  let snapshots;

  before(() => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-pack-'));
    if (given) {
      tarball = given;
    } else {
      const before = treeSnapshot();
      const packed = ok(run(process.execPath, [path.join(root, 'scripts/release/pack.js'), '--pack-destination', work,
        '--targets', targets.map((p) => p.key).join(',')], { cwd: root }), 'scripts/release/pack.js');
      snapshots = { before, after: treeSnapshot() };
      tarball = packed.stdout.trim().split('\n').pop();
    }
    assert.ok(fs.existsSync(tarball), `pack made ${tarball}`);

    unpacked = path.join(work, 'unpacked');
    fs.mkdirSync(unpacked);
    ok(run('tar', ['-xzf', tarball, '-C', unpacked]), 'tar -x');

    // The install sees node alone on PATH: no compiler, no make, no shell.
    const bin = path.join(work, 'bin');
    fs.mkdirSync(bin);
    fs.symlinkSync(process.env.npm_node_execpath || process.execPath, path.join(bin, 'node'));
    project = path.join(work, 'project');
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'package.json'),
      JSON.stringify({ name: 'handover-consumer', version: '1.0.0', private: true }));
    const [npm, npmArgs] = npmCommand();
    installed = ok(run(npm, [...npmArgs, 'install', '--offline', '--no-audit', '--no-fund', tarball], {
      cwd: project,
      env: { ...process.env, PATH: bin, npm_config_update_notifier: 'false' },
    }), 'npm install of the tarball');
  });

  after(() => {
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test('holds a prebuild for each platform, the entry points, the types, the README, the docs, the examples, the changelog and the LICENSE, and nothing else', () => {
    if (process.env.HANDOVER_ALL_PLATFORMS) {
      assert.deepEqual(targets.map((p) => p.key), platforms.map((p) => p.key), 'every toolchain is at hand');
    }
    const listed = ok(run('tar', ['-tzf', tarball]), 'tar -t').stdout.split('\n').filter(Boolean).sort();
    assert.deepEqual(listed, [
      'LICENSE', 'README.md', 'index.d.mts', 'index.d.ts', 'index.js', 'index.mjs', 'package.json',
      'lib/descriptor-of.js', 'lib/environment.js', 'lib/errors.js', 'lib/flush-stdio.js', 'lib/forward-signals.js',
      'lib/hand-over.js', 'lib/load-failure.js', 'lib/other-binaries.js', 'lib/process-state.js', 'lib/run-as-child.js',
      ...targets.map((p) => p.prebuild),
      'CHANGELOG.md', ...['docs', 'examples'].flatMap((d) => fs.readdirSync(path.join(root, d)).map((f) => `${d}/${f}`)),
    ].map((f) => `package/${f}`).sort());
  });

  // npm shows the README; a link in it, or in the docs it leads to, that
  // points at a file the tarball lacks (or at a heading a file lacks) is
  // dead for every user.
  test('every relative link of its Markdown files resolves inside the tarball, to the file and the heading', () => {
    const pkg = path.join(unpacked, 'package');
    const pages = ['README.md', 'CHANGELOG.md', ...['docs', 'examples'].flatMap((d) =>
      fs.readdirSync(path.join(pkg, d)).filter((f) => f.endsWith('.md')).map((f) => `${d}/${f}`))];
    assert.ok(pages.includes('docs/api.md'), pages.join(' '));
    const dead = [];
    let links = 0;
    for (const page of pages) {
      const text = fs.readFileSync(path.join(pkg, page), 'utf8').replace(/^```[^]*?^```$/gm, '');
      for (const [, target] of text.matchAll(/\]\(([^)\s]+)\)/g)) {
        if (/^[a-z]+:/i.test(target)) continue;
        links += 1;
        const [file, anchor] = target.split('#');
        const resolved = file ? path.resolve(pkg, path.dirname(page), file) : path.join(pkg, page);
        if (path.relative(pkg, resolved).startsWith('..') || !fs.existsSync(resolved)) {
          dead.push(`${page}: ${target} (no such file in the tarball)`);
        } else if (anchor && !headingAnchors(fs.readFileSync(resolved, 'utf8')).has(anchor)) {
          dead.push(`${page}: ${target} (no such heading)`);
        }
      }
    }
    assert.deepEqual(dead, []);
    assert.ok(links >= 40, `${links} links checked`);
  });

  test('packing leaves the working tree byte for byte as it was', { skip: given && 'packed beforehand' }, (t) => {
    if (!snapshots.before) return t.skip('not a git checkout');
    assert.deepEqual(snapshots.after, snapshots.before);
  });

  test('installs with no script to run, and npm sees none, whatever the platform', () => {
    const manifest = JSON.parse(
      fs.readFileSync(path.join(project, 'node_modules/handover/package.json'), 'utf8'));
    // Not even `prepare`: npm would warn the installer about it.
    assert.equal(manifest.scripts, undefined);
    assert.equal(manifest.devDependencies, undefined);
    // The clone's guard against publishing itself is not carried over.
    assert.equal(manifest.private, undefined);
    assert.doesNotMatch(installed.stdout + installed.stderr, /install-scripts|node-gyp|cmake/i);
    assert.equal(manifest.gypfile, false);
    // No os, cpu or libc field: npm installs it everywhere, and the loader
    // says what is supported.
    assert.deepEqual(
      { os: manifest.os, cpu: manifest.cpu, libc: manifest.libc, engines: manifest.engines },
      { os: undefined, cpu: undefined, libc: undefined, engines: { node: '>=18' } });
    assert.ok(fs.existsSync(path.join(project, 'node_modules/handover', ownPrebuild)));
  });

  test('loads through require and import, as one module, from its own prebuild', () => {
    const outcome = nodeJson(
      `const cjs = require('handover');
       import('handover').then((esm) => console.log(JSON.stringify({
         keys: Object.keys(cjs),
         same: ${sameExports('esm', 'cjs')},
         loaded: ${mappedBinaries}.map((k) => require('node:path').relative(process.cwd(), k)),
       })));`,
      { cwd: project },
    );
    assert.deepEqual(outcome, {
      keys: exportNames,
      same: true,
      loaded: [`node_modules/handover/${ownPrebuild}`],
    });
  });

  test('the installed module hands the process over', () => {
    const file = path.join(project, 'hand-over.mjs');
    fs.writeFileSync(file, `
      import { execvp } from 'handover';
      process.stdout.write(process.pid + '\\n');
      execvp('sh', ['sh', '-c', 'echo "$$ $0"']);`);
    const r = ok(runRuntime([file], { cwd: project }), 'hand-over');
    const [nodePid, shLine] = r.stdout.trim().split('\n');
    assert.equal(shLine, `${nodePid} sh`);
    assert.equal(Number(nodePid), r.pid);
  });

  test("the installed module passes on a worker's process.env, and an env option", () => {
    const file = path.join(project, 'environment.mjs');
    const body = "process.env.H_NEW = 'js'; delete process.env.H_GONE;" +
      "require('handover').execvp('sh', ['sh', '-c', 'echo \"[$H_NEW ${H_GONE-unset}]\"'])";
    fs.writeFileSync(file, `
      import { Worker } from 'node:worker_threads';
      import { execvp } from 'handover';
      if (process.argv[2] === 'option') execvp('env', ['env'], { env: { ONLY: 'this' } });
      new Worker(${JSON.stringify(body)}, { eval: true });
      setTimeout(() => {}, 30000).unref();`);
    const env = { ...process.env, H_GONE: 'present' };
    assert.equal(ok(runRuntime([file], { cwd: project, env }), 'worker').stdout, '[js unset]\n');
    assert.equal(ok(runRuntime([file, 'option'], { cwd: project, env }), 'option').stdout, 'ONLY=this\n');
  });

  test('an app of its own tells ENOENT from EACCES, hands a server over, and flushes 1 MiB to a slow reader', () => {
    fs.writeFileSync(path.join(project, 'not-executable'), 'echo never\n', { mode: 0o644 });
    fs.writeFileSync(path.join(project, 'app.mjs'), `
      import net from 'node:net';
      import { execvp, doNotCloseOnExit, descriptorOf, flushStdio } from 'handover';

      const errnos = ['handover-no-such-program', './not-executable'].map((file) => {
        try { execvp(file, [file]); } catch (error) { return error.errno; }
      });
      console.error(errnos.join(' '));
      const server = net.createServer().listen(0, '127.0.0.1', async () => {
        const fd = descriptorOf(server);
        doNotCloseOnExit(fd);
        process.stdout.write('x'.repeat(1024 * 1024) + '\\n');
        await flushStdio();
        execvp('sh', ['sh', '-c', 'readlink /proc/$$/fd/$1 >&2; echo tail', 'sh', String(fd)]);
      });`);
    const [command, args] = runtimeCommand(['app.mjs']);
    const r = ok(run('sh', ['-c', '"$@" | { sleep 1; wc -c; }', 'sh', command, ...args], { cwd: project }), 'app');
    const [errnos, socket] = r.stderr.trim().split('\n');
    assert.equal(errnos, '-2 -13');
    assert.match(socket, /^socket:\[\d+\]$/);
    assert.equal(Number(r.stdout.trim()), 1024 * 1024 + 1 + 5);
  });

  test('an esbuild bundle of a program that uses it runs from another directory, with no node_modules', (t) => {
    // esbuild's own binary for this machine, started directly: its JavaScript
    // API would look for the binary of the runtime's arch.
    const scope = path.join(root, 'node_modules/@esbuild');
    const esbuild = (fs.existsSync(scope) ? fs.readdirSync(scope) : [])
      .map((d) => path.join(scope, d, 'bin/esbuild'))
      .find((f) => fs.existsSync(f) && run(f, ['--version']).status === 0);
    if (!esbuild) return t.skip('no esbuild binary runs here');
    fs.writeFileSync(path.join(project, 'app.js'), `
      const { execvp, doNotCloseOnExit } = require('handover');
      doNotCloseOnExit(1);
      process.stdout.write('bundle ' + process.pid + '\\n');
      execvp('sh', ['sh', '-c', 'echo "sh $$"']);`);
    // And one that runs the program as a child where the module does not load.
    fs.writeFileSync(path.join(project, 'call.js'), `
      const { handOver, supported } = require('handover');
      process.stdout.write(supported + ' ' + process.pid + '\\n');
      handOver('sh', ['sh', '-c', 'echo "sh $$"']);`);
    fs.writeFileSync(path.join(project, 'pretend.js'), "Object.defineProperty(process, 'platform', { value: 'darwin' });");
    const out = path.join(project, 'dist');
    ok(run(esbuild, ['app.js', 'call.js', '--bundle', '--platform=node', '--loader:.node=copy', `--outdir=${out}`,
      '--log-level=error'], { cwd: project }), 'esbuild');
    const elsewhere = tempDir('bundle', t);
    fs.cpSync(out, elsewhere, { recursive: true });
    const r = ok(runRuntime([path.join(elsewhere, 'app.js')], { cwd: elsewhere }), 'the bundle');
    assert.equal(r.stdout, `bundle ${r.pid}\nsh ${r.pid}\n`);
    const call = ok(runRuntime([path.join(elsewhere, 'call.js')], { cwd: elsewhere }), 'the handOver bundle');
    assert.equal(call.stdout, `true ${call.pid}\nsh ${call.pid}\n`);
    const child = ok(runRuntime(['-r', path.join(project, 'pretend.js'), path.join(elsewhere, 'call.js')], { cwd: elsewhere }),
      'the handOver bundle on another platform');
    const [, nodePid, shPid] = /^false (\d+)\nsh (\d+)\n$/.exec(child.stdout) || [];
    assert.ok(shPid && shPid !== nodePid, child.stdout);
    // Each prebuild is copied beside the bundle; nothing is read from the project.
    assert.equal(fs.readdirSync(elsewhere).filter((f) => f.endsWith('.node')).length, targets.length);
  });

  test('its types check under tsc --strict --module nodenext, for import and require', () => {
    fs.writeFileSync(path.join(project, 'use-import.mts'), `
      import handover, { execvp, doNotCloseOnExit, descriptorOf, flushStdio, handOver as call, supported, unsupportedReason }
        from 'handover';
      import type { HandOverRejection, HandoverError, HandoverErrorCode, HandoverLoadError, HandoverSystemError } from 'handover';

      doNotCloseOnExit(3);
      const args: readonly string[] = ['sh', '-c', 'true'];
      export function handOver(): never {
        execvp('sh', args);
        // @ts-expect-error: execvp returns never, so this line is unreachable
        return handOver();
      }
      export const sameFunction: typeof execvp = handover.execvp;
      export function codeOf(error: unknown): HandoverErrorCode {
        const code = (error as HandoverError).code;
        // @ts-expect-error: ENOENT is not a status name
        if (code === 'ENOENT') return 'Ok';
        return code;
      }
      // @ts-expect-error: a descriptor is a number
      doNotCloseOnExit('3');
      export function missing(error: unknown): boolean {
        const e = error as HandoverSystemError;
        const syscall: 'execvp' | 'fcntl' = e.syscall;
        const path: string | undefined = e.path;
        return e.errno === -2 && syscall === 'execvp' && path !== undefined;
      }
      export const fd: number = descriptorOf(3);
      doNotCloseOnExit(descriptorOf({}));
      // @ts-expect-error: a string is no handle
      descriptorOf('3');
      export const flushed: Promise<void> = flushStdio();
      export async function everywhere(): Promise<never> {
        if (!supported && unsupportedReason !== null) {
          const reason: HandoverLoadError = unsupportedReason;
          const why: 'ERR_HANDOVER_UNSUPPORTED_PLATFORM' | 'ERR_HANDOVER_NOT_BUILT' | 'ERR_HANDOVER_LOAD_FAILED' = reason.code;
          console.error(why, reason.platform);
        }
        return call('sh', ['sh', '-c', 'true'], { env: { PATH: '/bin' } });
      }
      // @ts-expect-error: the options are an object
      call('sh', ['sh'], 'env');
      // Every code and syscall that either path of handOver rejects with.
      export function whyNot(error: HandOverRejection): string {
        if (error.code === 'ENOENT' && error.syscall === 'spawn sh') return error.path;
        if (error.code === 'ERR_INVALID_ARG_TYPE' || error.code === 'ERR_INVALID_ARG_VALUE') return error.message;
        if (error.code === 'ERR_HANDOVER_WORKER_CHILD' || error.code === 'ERR_HANDOVER_WORKER_STDIO') return 'main thread';
        if (error.code === 'GenericFailure' && 'syscall' in error && error.syscall === 'execvp') return String(error.errno);
        // @ts-expect-error: no path of handOver gives this code
        if (error.code === 'ERR_HANDOVER_NO_DESCRIPTOR') return '';
        return error.code;
      }
      // @ts-expect-error: the arguments are strings
      execvp('sh', ['sh', 1]);
    `);
    fs.writeFileSync(path.join(project, 'use-require.cts'), `
      import handover = require('handover');
      import type { HandoverError, HandoverLoadError, HandoverNoDescriptorError } from 'handover';

      handover.doNotCloseOnExit(0);
      export const run: (file: string, args: readonly string[]) => never = handover.execvp;
      export const isStatus = (e: HandoverError): boolean => e.code === 'GenericFailure';
      export const noDescriptor = (e: HandoverNoDescriptorError): boolean => e.code === 'ERR_HANDOVER_NO_DESCRIPTOR';
      export const helpers: [number, Promise<void>] = [handover.descriptorOf(1), handover.flushStdio()];
      export const everywhere: Promise<never> = handover.handOver('sh', ['sh']);
      export const reason: HandoverLoadError | null = handover.supported ? null : handover.unsupportedReason;
      // @ts-expect-error: the argument list is required
      handover.execvp('sh');
    `);
    fs.writeFileSync(path.join(project, 'tsconfig.json'), JSON.stringify({
      compilerOptions: {
        strict: true, module: 'nodenext', moduleResolution: 'nodenext', target: 'es2022',
        noEmit: true, types: [], allowUnreachableCode: false,
      },
      files: ['use-import.mts', 'use-require.cts'],
    }));
    const tsc = require.resolve('typescript/bin/tsc', { paths: [root] });
    ok(runRuntime([tsc, '-p', 'tsconfig.json', '--strict', '--module', 'nodenext'],
      { cwd: project }), 'tsc');
  });

  test('npm publish refuses the working tree, says what to run, and takes the packed tarball', () => {
    const { version } = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
    const [npm, npmArgs] = npmCommand();
    // Always a dry run, offline, to a registry that cannot be reached
    // besides: npm would otherwise spend a minute retrying it, and more on a
    // loaded machine.
    const publish = (args, cwd) => run(npm, [...npmArgs, 'publish', '--dry-run', '--offline', '--fetch-retries=0',
      '--registry', 'http://127.0.0.1:9/', ...args],
      { cwd, env: { ...process.env, npm_config_update_notifier: 'false' } });
    const refused = publish([], root);
    assert.notEqual(refused.status, 0, refused.stdout);
    assert.deepEqual(refused.stderr.split('\n').filter((l) => l.startsWith('handover:')), [
      `handover: not published from the working tree; run \`npm run pack\`, then \`npm publish ./handover-${version}-prebuilt.tgz\``,
    ]);
    assert.doesNotMatch(refused.stdout + refused.stderr, /\+ handover@|Tarball Contents/);
    // The two packs have names of their own.
    assert.equal(path.basename(tarball), `handover-${version}-prebuilt.tgz`);
    const [{ filename }] = JSON.parse(ok(run(npm, [...npmArgs, 'pack', '--dry-run', '--ignore-scripts', '--json'],
      { cwd: root }), 'npm pack --dry-run').stdout);
    assert.notEqual(filename, path.basename(tarball));
    const published = JSON.parse(ok(publish(['--json', tarball], work), 'npm publish --dry-run of the tarball').stdout);
    const entry = published.id ? published : Object.values(published)[0];
    assert.equal(entry.id, `handover@${version}`);
    assert.deepEqual(entry.files.map((f) => f.path).filter((f) => f.endsWith('.node')).sort(),
      targets.map((p) => p.prebuild).sort());
  });

  test('ships stripped binaries that pass the binary checks of their own platforms', () => {
    for (const p of targets) {
      const file = path.join(unpacked, 'package', p.prebuild);
      ok(runRuntime([path.join(root, 'scripts/release/check-binary.js'), '--target', p.key, file]), `check-binary ${p.key}`);
      const sections = ok(run('readelf', ['-S', '-W', file]), 'readelf -S').stdout;
      assert.doesNotMatch(sections, /\.symtab|\.debug_/, p.key);
    }
  });
});

// An install from a git URL: npm clones the repo, installs its
// devDependencies, runs `prepare` (the build) and packs the clone, so the
// package holds the clone's own build/Release. The repo here is a commit of
// the working tree's files.

describe('installed from a git URL', {
  skip: skip || (emulated && 'the clone builds for this machine, not the emulated one')
    || (run('git', ['--version']).status !== 0 && 'no git'),
}, () => {
  let work;
  let repo;
  before(() => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-git-'));
    repo = path.join(work, 'repo');
    fs.mkdirSync(repo);
    const files = ok(run('git', ['ls-files', '-z', '-co', '--exclude-standard'], { cwd: root }), 'git ls-files')
      .stdout.split('\0').filter((f) => f && fs.existsSync(path.join(root, f)));
    for (const f of files) fs.cpSync(path.join(root, f), path.join(repo, f), { recursive: true });
    const git = (...args) => ok(run('git', ['-c', 'user.name=handover', '-c', 'user.email=handover@localhost', ...args],
      { cwd: repo }), `git ${args[0]}`);
    git('init', '-q');
    git('add', '-A');
    git('commit', '-q', '-m', 'the working tree');
  });
  after(() => {
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  const install = (name, env) => {
    const project = path.join(work, name);
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'package.json'),
      JSON.stringify({ name: `handover-${name}`, version: '1.0.0', private: true }));
    const [npm, npmArgs] = npmCommand();
    const r = run(npm, [...npmArgs, 'install', '--prefer-offline', '--no-audit', '--no-fund', '--foreground-scripts',
      `git+file://${repo}`], { cwd: project, env: { ...process.env, npm_config_update_notifier: 'false', ...env } });
    return { project, r };
  };

  test('builds the module, without GoogleTest too, and the package loads its own build and hands over', () => {
    const { project, r } = install('built', { HANDOVER_CMAKE_ARGS: '-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON' });
    ok(r, 'npm install from git');
    assert.match(r.stdout + r.stderr, /GoogleTest not found: the native unit tests are left out/);
    const file = path.join(project, 'hand-over.js');
    fs.writeFileSync(file, `
      const { execvp } = require('handover');
      process.stdout.write(${mappedBinaries}.map((k) => require('node:path').relative(process.cwd(), k)) + '\\n');
      execvp('sh', ['sh', '-c', 'echo "sh $$"']);`);
    const h = ok(runRuntime([file], { cwd: project }), 'hand-over');
    assert.equal(h.stdout, `node_modules/handover/build/Release/handover.node\nsh ${h.pid}\n`);
  });

  test('without CMake, fails with one message that says what is missing', () => {
    // PATH: everything this machine has but cmake.
    const bin = path.join(work, 'bin-without-cmake');
    fs.mkdirSync(bin);
    for (const dir of (process.env.PATH || '').split(path.delimiter).filter((d) => d && fs.existsSync(d))) {
      for (const name of fs.readdirSync(dir)) {
        if (name !== 'cmake' && !fs.existsSync(path.join(bin, name))) fs.symlinkSync(path.join(dir, name), path.join(bin, name));
      }
    }
    const { r } = install('no-cmake', { PATH: bin });
    assert.notEqual(r.status, 0);
    const output = r.stdout + r.stderr;
    const messages = output.split('\n').filter((l) => /handover: /.test(l));
    assert.equal(messages.length, 1, output);
    assert.match(messages[0], /handover: cannot build the native module: cmake not found\. Building from source needs CMake, g\+\+ 12 or later, make and binutils/);
    assert.doesNotMatch(output, /Cannot find module/);
  });
});

describe("the README's examples", { skip }, () => {
  const examples = path.join(root, 'examples');
  const pid = (r) => String(r.pid);
  const runExample = (file, options = {}) =>
    runRuntime([path.join(examples, file)], { cwd: root, ...options });
  const argv = (args) => {
    const [command, rest] = runtimeCommand(args);
    return [command, ...rest];
  };
  // Pipes node's output into a reader that starts a second late, as a slow
  // consumer would, and counts what arrives.
  const bytesThroughSlowPipe = (args) => Number(ok(run('sh', ['-c',
    '"$@" | { sleep 1; wc -c; }', 'sh', ...argv(args)]), 'slow pipe').stdout.trim());
  const inTerminal = (args) => run('script', ['-qec',
    args.map((a) => `'${a.replace(/'/g, "'\\''")}'`).join(' '), '/dev/null'], { cwd: root });
  const hasScript = run('sh', ['-c', 'command -v script']).status === 0;

  // What each example prints when it works; every file under examples/ has
  // a case here.
  const cases = {
    'demo.js': (r) => {
      const [node, sh, kept] = r.stdout.trim().split('\n');
      assert.match(node, new RegExp(`^node: pid ${pid(r)}, descriptor \\d+ is `));
      assert.equal(sh, `sh:   pid ${pid(r)}, argv[0] demo-shell`);
      assert.match(kept, /^sh: {3}descriptor \d+ reads: written by node before the hand-over$/);
    },
    'quick-start.js': (r) => assert.match(r.stdout, /^total \d+\n(.*\n)*.* package\.json\n/),
    'launcher.js': (r) => {
      assert.match(r.stdout, new RegExp(`^sh: pid ${pid(r)}, descriptor \\d+ reads: // A launcher: keep a descriptor`));
      // With no sh to be found: the error, and node ends on its own.
      const failed = runExample('launcher.js', { env: { ...process.env, PATH: '/nonexistent' } });
      assert.equal(failed.status, 1, failed.stderr);
      assert.equal(failed.stderr, 'execvp failed with code ENOENT: No such file or directory\n-2 execvp sh\n');
      assert.equal(failed.stdout, '');
    },
    'editor.js': (r) => {
      // EDITOR with an argument, which a shell splits.
      assert.equal(r.stdout, fs.readFileSync(path.join(examples, 'editor.js'), 'utf8').split('\n').slice(0, 3).join('\n') + '\n');
      // execvp itself would look for a program named "head -n 3".
      const whole = runRuntime(['-e', `try { require(${JSON.stringify(root)}).execvp('head -n 3', ['head']); } catch (e) { console.log(e.errno, e.path); }`]);
      assert.equal(whole.stdout, '-2 head -n 3\n', whole.stderr);
    },
    'errors.js': (r) => {
      assert.equal(r.stderr, 'GenericFailure execvp failed with code ENOENT: No such file or directory\n' +
        '-2 execvp no-such-program\n');
      assert.equal(r.stdout, `still node, pid ${pid(r)}\n`);
    },
    'pass-file.js': (r) =>
      assert.match(r.stdout, /^descriptor \d+ starts with: \/\/ Hands an open file over to the new program/),
    'pass-socket.js': (r) => {
      const [node, successor] = r.stdout.trim().split('\n');
      assert.match(node, new RegExp(`^node: pid ${pid(r)} listens on 127\\.0\\.0\\.1:\\d+ \\(descriptor \\d+\\)$`));
      assert.equal(successor, `new program: served by pid ${pid(r)}, on the socket that pid ${pid(r)} opened`);
    },
    'environment.js': (r) => assert.equal(r.stdout, [
      'GREETING=set by node just before the hand-over',
      'ignored signals (mask): 0000000000000000',
      'descriptor 0: blocking', 'descriptor 1: blocking', 'descriptor 2: blocking', '',
    ].join('\n')),
    'drain-stdout.js': (r) => {
      assert.equal(r.stdout.length, 1024 * 1024 + 1 + 'sh: took over\n'.length);
      assert.equal(bytesThroughSlowPipe([path.join(examples, 'drain-stdout.js')]), r.stdout.length);
    },
    'last-write.js': (r) => {
      assert.equal(r.stdout.length, 1024 * 1024 + 1 + 'sh: took over\n'.length);
      assert.equal(bytesThroughSlowPipe([path.join(examples, 'last-write.js')]), r.stdout.length);
    },
    'next-on-enoent.js': (r) => {
      assert.equal(r.stderr, 'execvp handover-no-such-editor: not found, trying the next one\n');
      assert.equal(r.stdout, fs.readFileSync(path.join(examples, 'next-on-enoent.js'), 'utf8'));
      // A program that is there but cannot run is no reason to go on.
      const denied = runExample('next-on-enoent.js', { env: { ...process.env, HANDOVER_EDITOR: __filename } });
      assert.equal(denied.status, 1);
      // Uncaught, as the runtime reports it: Bun writes its name in lower case.
      const uncaught = process.versions.bun ? 'error' : 'Error';
      assert.match(denied.stderr, new RegExp(`^${uncaught}: execvp failed with code EACCES: Permission denied$`, 'm'));
      assert.match(denied.stderr, /errno: -13,/);
      assert.equal(denied.stdout, '');
    },
    'terminal.js': (r) => {
      assert.equal(r.stdout, 'stdin is no terminal\n');
      if (!hasScript) return;
      const t = inTerminal(argv([path.join(examples, 'terminal.js')]));
      assert.match(t.stdout, /(^|[^-])icanon/, t.stdout + t.stderr);
    },
    'worker-output.js': (r) => {
      assert.equal(r.stdout.length, 1024 * 1024 + 1 + 'sh: took over\n'.length);
      assert.equal(bytesThroughSlowPipe([path.join(examples, 'worker-output.js')]), r.stdout.length);
    },
    'worker.js': (r) => assert.equal(r.stdout,
      `node: pid ${pid(r)}, starting a worker\nsh:   pid ${pid(r)} took over from the worker, HOME=unset\n`),
    'esm.mjs': (r) => assert.equal(r.stdout,
      `node: pid ${pid(r)}, same function either way: true\nsh:   pid ${pid(r)}\n`),
    'deno.mjs': (r) => assert.equal(r.stdout, `sh: pid ${pid(r)}, the same as the deno before it\n`),
    'fallback.js': (r) => assert.equal(r.stdout, `node: pid ${pid(r)}, handing over\nsh: pid ${pid(r)}\n`),
    'restart.js': null, // a server: test/restart.test.js runs it under load
  };

  test('every example has its expected output here', () => {
    assert.deepEqual(fs.readdirSync(examples).filter((f) => f !== 'README.md').sort(), Object.keys(cases).sort());
  });

  // The successor that pass-socket.js starts is process.execPath itself,
  // which an emulated node cannot exec without a binfmt_misc handler.
  const needsOwnExec = { 'pass-socket.js': emulated && 'it execs node itself, which needs binfmt_misc under emulation' };
  // Not the machine's own editor, which may wait for a terminal.
  const envOf = { 'editor.js': { EDITOR: 'head -n 3' } };
  for (const [file, expect] of Object.entries(cases)) {
    test(`examples/${file} runs as it stands`, { skip: needsOwnExec[file] || (!expect && 'a server, run under load by test/restart.test.js') }, () => {
      const r = runExample(file, { env: { ...process.env, ...envOf[file] } });
      assert.equal(r.status, 0, `${file}: ${r.status ?? r.signal}\n${r.stderr}`);
      expect(r);
    });
  }

  // What npm shows: read in a few minutes, the install and code on its
  // first screen, and a heading for every export there and in the reference.
  test('the README is short, opens with the install and an example, and gives each export a heading', () => {
    const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
    const lines = readme.split('\n');
    assert.ok(lines.length <= 300, `${lines.length} lines`);
    const opening = lines.slice(0, 40).join('\n');
    assert.match(opening, /^npm install handover$/m);
    assert.match(opening, /^```js\n[^]*?execvp\([^]*?^```$/m);
    const reference = fs.readFileSync(path.join(root, 'docs/api.md'), 'utf8');
    for (const name of exportNames) {
      assert.match(readme, new RegExp(`^### ${name}\\b`, 'm'), `README: ${name}`);
      assert.match(reference, new RegExp(`^## ${name}\\b`, 'm'), `docs/api.md: ${name}`);
    }
  });

  test('every js block of the README is a verbatim part of a file under examples/', () => {
    const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
    const blocks = [...readme.matchAll(/^( *)```js\n([\s\S]*?)^\1```$/gm)]
      .map(([, indent, body]) => body.split('\n').map((l) => l.slice(indent.length)).join('\n'));
    assert.ok(blocks.length >= 8, `found ${blocks.length} blocks`);
    for (const block of blocks) {
      const [label, ...rest] = block.split('\n');
      const name = /^\/\/ examples\/(\S+)$/.exec(label)?.[1];
      assert.ok(name, `a README block names its file on its first line: ${label}`);
      assert.ok(fs.readFileSync(path.join(examples, name), 'utf8').includes(rest.join('\n')),
        `the README's block for examples/${name} matches the file`);
    }
  });

  test('examples/fallback.js runs the program as a child wherever handover does not load', (t) => {
    // A copy of the example beside the package, which cannot load in one
    // way or another: another platform, no binary, a binary that does not
    // load here.
    const layouts = [
      ['macOS', { pretend: 'darwin' }, 'ERR_HANDOVER_UNSUPPORTED_PLATFORM'],
      ['no binary', {}, 'ERR_HANDOVER_NOT_BUILT'],
      ['a binary that does not load', { broken: true }, 'ERR_HANDOVER_LOAD_FAILED'],
    ];
    for (const [name, { pretend, broken }, code] of layouts) {
      const dir = tempDir('fallback', t);
      const pkg = packageCopy(t, { pretend });
      fs.copyFileSync(path.join(root, 'package.json'), path.join(pkg, 'package.json'));
      if (broken) {
        fs.mkdirSync(path.dirname(path.join(pkg, ownPrebuild)), { recursive: true });
        fs.writeFileSync(path.join(pkg, ownPrebuild), 'not an ELF file\n');
      }
      fs.mkdirSync(path.join(dir, 'node_modules'));
      fs.symlinkSync(pkg, path.join(dir, 'node_modules/handover'));
      fs.copyFileSync(path.join(examples, 'fallback.js'), path.join(dir, 'fallback.js'));
      const r = ok(runRuntime(['-r', path.join(pkg, 'pretend.js'), path.join(dir, 'fallback.js')], { cwd: dir }), `fallback, ${name}`);
      const [, nodePid, shPid] =
        new RegExp(`^node: pid (\\d+), running sh as a child \\(${code}\\)\nsh: pid (\\d+)\n$`).exec(r.stdout) || [];
      assert.equal(nodePid, pid(r), `${name}: ${r.stdout}`);
      assert.notEqual(shPid, nodePid, name);
    }
  });

  // The two caveats the README warns of, shown to be real.
  test('output still queued for a pipe is lost without the wait', () => {
    const script = path.join(os.tmpdir(), `handover-no-wait-${process.pid}.js`);
    fs.writeFileSync(script, `
      const { execvp } = require(${JSON.stringify(root)});
      process.stdout.write('x'.repeat(1024 * 1024) + '\\n');
      execvp('sh', ['sh', '-c', 'echo "sh: took over"']);`);
    try {
      const arrived = bytesThroughSlowPipe([script]);
      assert.ok(arrived < 1024 * 1024, `${arrived} bytes arrived`);
    } finally {
      fs.rmSync(script, { force: true });
    }
  });

  test('a raw terminal stays raw for the new program', { skip: !hasScript && 'no script(1)' }, () => {
    const t = inTerminal(argv(['-e',
      `process.stdin.setRawMode(true);
       require(${JSON.stringify(root)}).execvp('sh', ['sh', '-c', 'stty -a | grep -o -- "-\\\\?icanon"; stty sane']);`]));
    assert.match(t.stdout, /-icanon/, t.stdout + t.stderr);
  });
});
