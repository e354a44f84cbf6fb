// The package as users get it: the loader's choice of binary, then the
// tarball that `npm pack` makes, installed into a fresh project with no
// compiler on PATH, loaded through require and import, type-checked, and its
// binary checked as shipped.
'use strict';
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root } = require('./helpers');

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

function tempDir(t, name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `handover-${name}-`));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// `node -e script` in `cwd`, stdout parsed as JSON.
function nodeJson(script, { cwd }) {
  const r = ok(run(process.execPath, ['-e', script], { cwd }), 'node -e');
  return JSON.parse(r.stdout);
}

// The binding's two functions first, then the helpers.
const exportNames = ['execvp', 'doNotCloseOnExit', 'descriptorOf', 'flushStdio'];
const sameExports = (esm, cjs) =>
  `${esm}.default === ${cjs} && ${JSON.stringify(exportNames)}.every((n) => ${esm}[n] === ${cjs}[n])`;

describe('index.js picks its binary by fixed path', { skip }, () => {
  // Each case lays out a copy of index.js with some of the two binaries.
  const layouts = [
    { name: 'a clone: build/Release only', prebuild: null, build: true, loads: 'build/Release' },
    { name: 'a package: the prebuild only', prebuild: 'good', build: false, loads: 'prebuilds' },
    { name: 'both: the prebuild wins', prebuild: 'good', build: true, loads: 'prebuilds' },
    { name: 'neither', prebuild: null, build: false, throws: 'MODULE_NOT_FOUND' },
    // A prebuild that is there but cannot load must not be papered over.
    { name: 'a broken prebuild', prebuild: 'broken', build: true, throws: 'ERR_DLOPEN_FAILED' },
  ];
  for (const layout of layouts) {
    test(layout.name, (t) => {
      const dir = tempDir(t, 'loader');
      fs.copyFileSync(path.join(root, 'index.js'), path.join(dir, 'index.js'));
      fs.cpSync(path.join(root, 'lib'), path.join(dir, 'lib'), { recursive: true });
      if (layout.prebuild) {
        fs.mkdirSync(path.join(dir, 'prebuilds/linux-x64'), { recursive: true });
        const target = path.join(dir, 'prebuilds/linux-x64/handover.node');
        if (layout.prebuild === 'good') fs.copyFileSync(built, target);
        else fs.writeFileSync(target, 'not an ELF file\n');
      }
      if (layout.build) {
        fs.mkdirSync(path.join(dir, 'build/Release'), { recursive: true });
        fs.copyFileSync(built, path.join(dir, 'build/Release/handover.node'));
      }
      const outcome = nodeJson(
        `try {
           const m = require('./index.js');
           const loaded = Object.keys(require.cache).filter((k) => k.endsWith('.node'));
           console.log(JSON.stringify({ keys: Object.keys(m), loaded }));
         } catch (e) { console.log(JSON.stringify({ code: e.code })); }`,
        { cwd: dir },
      );
      if (layout.throws) {
        assert.deepEqual(outcome, { code: layout.throws });
      } else {
        assert.deepEqual(outcome.keys, exportNames);
        const want = path.join(dir, layout.loads === 'prebuilds'
          ? 'prebuilds/linux-x64/handover.node' : 'build/Release/handover.node');
        assert.deepEqual(outcome.loaded, [fs.realpathSync(path.dirname(want)) + '/handover.node']);
      }
    });
  }

  test('refuses every platform but Linux x64, before touching a binary', (t) => {
    const dir = tempDir(t, 'platform');
    const preload = path.join(dir, 'pretend.js');
    fs.writeFileSync(preload, `
      const [platform, arch] = process.env.PRETEND.split('/');
      Object.defineProperty(process, 'platform', { value: platform });
      Object.defineProperty(process, 'arch', { value: arch });`);
    for (const pretend of ['darwin/x64', 'linux/arm64', 'win32/x64', 'freebsd/x64']) {
      const r = run(process.execPath, ['-r', preload, '-e', `require(${JSON.stringify(root)})`], {
        env: { ...process.env, PRETEND: pretend },
      });
      assert.notEqual(r.status, 0, pretend);
      const [platform, arch] = pretend.split('/');
      assert.match(r.stderr, new RegExp(`Error: handover runs on Linux x64 only; this is ${platform} ${arch}`));
      assert.doesNotMatch(r.stderr, /handover\.node|dlopen/, pretend);
    }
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

describe('the packed tarball, installed into a fresh project', { skip }, () => {
  let work;
  let tarball;
  let project;
  let unpacked;
  let installed;
  let manifestBefore;
  let manifestAfter;
  let prebuildsLeft;

  before(() => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-pack-'));
    const hadPrebuilds = fs.existsSync(path.join(root, 'prebuilds'));
    const manifest = path.join(root, 'package.json');
    manifestBefore = fs.readFileSync(manifest, 'utf8');
    const [npm, npmArgs] = npmCommand();
    try {
      ok(run(npm, [...npmArgs, 'pack', '--pack-destination', work], { cwd: root }), 'npm pack');
    } finally {
      // postpack undoes both; a failed pack must not leave them behind either,
      // or this clone would load a stale prebuild, or lose its scripts.
      prebuildsLeft = fs.existsSync(path.join(root, 'prebuilds')) && !hadPrebuilds;
      manifestAfter = fs.readFileSync(manifest, 'utf8');
      if (prebuildsLeft) fs.rmSync(path.join(root, 'prebuilds'), { recursive: true, force: true });
      if (manifestAfter !== manifestBefore) fs.writeFileSync(manifest, manifestBefore);
    }
    const version = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).version;
    tarball = path.join(work, `handover-${version}.tgz`);
    assert.ok(fs.existsSync(tarball), `npm pack made ${fs.readdirSync(work).join(', ')}`);

    unpacked = path.join(work, 'unpacked');
    fs.mkdirSync(unpacked);
    ok(run('tar', ['-xzf', tarball, '-C', unpacked]), 'tar -x');

    // The install sees node alone on PATH: no compiler, no make, no shell.
    const bin = path.join(work, 'bin');
    fs.mkdirSync(bin);
    fs.symlinkSync(process.execPath, path.join(bin, 'node'));
    project = path.join(work, 'project');
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'package.json'),
      JSON.stringify({ name: 'handover-consumer', version: '1.0.0', private: true }));
    installed = ok(run(npm, [...npmArgs, 'install', '--offline', '--no-audit', '--no-fund', tarball], {
      cwd: project,
      env: { ...process.env, PATH: bin, npm_config_update_notifier: 'false' },
    }), 'npm install of the tarball');
  });

  after(() => {
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test('holds the prebuild, the loaders, the types, the README and the LICENSE, and nothing else', () => {
    const listed = ok(run('tar', ['-tzf', tarball]), 'tar -t').stdout.split('\n').filter(Boolean).sort();
    assert.deepEqual(listed, [
      'package/LICENSE',
      'package/README.md',
      'package/index.d.mts',
      'package/index.d.ts',
      'package/index.js',
      'package/index.mjs',
      'package/lib/descriptor-of.js',
      'package/lib/flush-stdio.js',
      'package/package.json',
      'package/prebuilds/linux-x64/handover.node',
    ]);
  });

  test('packing leaves the clone as it was', () => {
    assert.equal(manifestAfter, manifestBefore, 'package.json is put back byte for byte');
    assert.equal(prebuildsLeft, false, 'prebuilds/ is removed again');
  });

  test('installs with no script to run, and npm sees none', () => {
    const manifest = JSON.parse(
      fs.readFileSync(path.join(project, 'node_modules/handover/package.json'), 'utf8'));
    // Not even `prepare`: npm would warn the installer about it.
    assert.equal(manifest.scripts, undefined);
    assert.doesNotMatch(installed.stdout + installed.stderr, /install-scripts|node-gyp|cmake/i);
    assert.equal(manifest.gypfile, false);
    assert.deepEqual(
      { os: manifest.os, cpu: manifest.cpu, libc: manifest.libc, engines: manifest.engines },
      { os: ['linux'], cpu: ['x64'], libc: ['glibc'], engines: { node: '>=18' } });
    assert.ok(fs.existsSync(path.join(project, 'node_modules/handover/prebuilds/linux-x64/handover.node')));
  });

  test('loads through require and import, as one module, from the prebuild', () => {
    const outcome = nodeJson(
      `const cjs = require('handover');
       import('handover').then((esm) => console.log(JSON.stringify({
         keys: Object.keys(cjs),
         same: ${sameExports('esm', 'cjs')},
         loaded: Object.keys(require.cache).filter((k) => k.endsWith('.node'))
           .map((k) => require('node:path').relative(process.cwd(), k)),
       })));`,
      { cwd: project },
    );
    assert.deepEqual(outcome, {
      keys: exportNames,
      same: true,
      loaded: ['node_modules/handover/prebuilds/linux-x64/handover.node'],
    });
  });

  test('the installed module hands the process over', () => {
    const file = path.join(project, 'hand-over.mjs');
    fs.writeFileSync(file, `
      import { execvp } from 'handover';
      process.stdout.write(process.pid + '\\n');
      execvp('sh', ['sh', '-c', 'echo "$$ $0"']);`);
    const r = ok(run(process.execPath, [file], { cwd: project }), 'hand-over');
    const [nodePid, shLine] = r.stdout.trim().split('\n');
    assert.equal(shLine, `${nodePid} sh`);
    assert.equal(Number(nodePid), r.pid);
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
    const r = ok(run('sh', ['-c', '"$@" | { sleep 1; wc -c; }', 'sh', process.execPath, 'app.mjs'], { cwd: project }), 'app');
    const [errnos, socket] = r.stderr.trim().split('\n');
    assert.equal(errnos, '-2 -13');
    assert.match(socket, /^socket:\[\d+\]$/);
    assert.equal(Number(r.stdout.trim()), 1024 * 1024 + 1 + 5);
  });

  test('its types check under tsc --strict --module nodenext, for import and require', () => {
    fs.writeFileSync(path.join(project, 'use-import.mts'), `
      import handover, { execvp, doNotCloseOnExit, descriptorOf, flushStdio } from 'handover';
      import type { HandoverError, HandoverErrorCode, HandoverSystemError } from 'handover';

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
      // @ts-expect-error: the arguments are strings
      execvp('sh', ['sh', 1]);
    `);
    fs.writeFileSync(path.join(project, 'use-require.cts'), `
      import handover = require('handover');
      import type { HandoverError, HandoverNoDescriptorError } from 'handover';

      handover.doNotCloseOnExit(0);
      export const run: (file: string, args: readonly string[]) => never = handover.execvp;
      export const isStatus = (e: HandoverError): boolean => e.code === 'GenericFailure';
      export const noDescriptor = (e: HandoverNoDescriptorError): boolean => e.code === 'ERR_HANDOVER_NO_DESCRIPTOR';
      export const helpers: [number, Promise<void>] = [handover.descriptorOf(1), handover.flushStdio()];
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
    ok(run(process.execPath, [tsc, '-p', 'tsconfig.json', '--strict', '--module', 'nodenext'],
      { cwd: project }), 'tsc');
  });

  test('ships a stripped binary that passes the binary checks', () => {
    const file = path.join(unpacked, 'package/prebuilds/linux-x64/handover.node');
    ok(run(process.execPath, [path.join(root, 'scripts/check-binary.js'), file]), 'check-binary');
    const sections = ok(run('readelf', ['-S', '-W', file]), 'readelf -S').stdout;
    assert.doesNotMatch(sections, /\.symtab|\.debug_/);
  });
});

describe("the README's examples", { skip }, () => {
  const examples = path.join(root, 'examples');
  const pid = (r) => String(r.pid);
  const runExample = (file, options = {}) =>
    run(process.execPath, [path.join(examples, file)], { cwd: root, ...options });
  // Pipes node's output into a reader that starts a second late, as a slow
  // consumer would, and counts what arrives.
  const bytesThroughSlowPipe = (args) => Number(ok(run('sh', ['-c',
    '"$@" | { sleep 1; wc -c; }', 'sh', process.execPath, ...args]), 'slow pipe').stdout.trim());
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
    'fallback.js': (r) => {
      assert.equal(r.stderr, 'execvp handover-no-such-editor: not found, trying the next one\n');
      assert.equal(r.stdout, fs.readFileSync(path.join(examples, 'fallback.js'), 'utf8'));
      // A program that is there but cannot run is no reason to go on.
      const denied = runExample('fallback.js', { env: { ...process.env, HANDOVER_EDITOR: __filename } });
      assert.equal(denied.status, 1);
      assert.match(denied.stderr, /^Error: execvp failed with code EACCES: Permission denied$/m);
      assert.match(denied.stderr, /errno: -13,/);
      assert.equal(denied.stdout, '');
    },
    'terminal.js': (r) => {
      assert.equal(r.stdout, 'stdin is no terminal\n');
      if (!hasScript) return;
      const t = inTerminal([process.execPath, path.join(examples, 'terminal.js')]);
      assert.match(t.stdout, /(^|[^-])icanon/, t.stdout + t.stderr);
    },
    'worker.js': (r) => assert.equal(r.stdout,
      `node: pid ${pid(r)}, starting a worker\nsh:   pid ${pid(r)} took over from the worker\n`),
    'esm.mjs': (r) => assert.equal(r.stdout,
      `node: pid ${pid(r)}, same function either way: true\nsh:   pid ${pid(r)}\n`),
    'deno.mjs': (r) => assert.equal(r.stdout, `sh: pid ${pid(r)}, the same as the deno before it\n`),
  };

  test('every example has its expected output here', () => {
    assert.deepEqual(fs.readdirSync(examples).sort(), Object.keys(cases).sort());
  });

  for (const [file, expect] of Object.entries(cases)) {
    test(`examples/${file} runs as it stands`, () => {
      const r = runExample(file);
      assert.equal(r.status, 0, `${file}: ${r.status ?? r.signal}\n${r.stderr}`);
      expect(r);
    });
  }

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
    const t = inTerminal([process.execPath, '-e',
      `process.stdin.setRawMode(true);
       require(${JSON.stringify(root)}).execvp('sh', ['sh', '-c', 'stty -a | grep -o -- "-\\\\?icanon"; stty sane']);`]);
    assert.match(t.stdout, /-icanon/, t.stdout + t.stderr);
  });
});
