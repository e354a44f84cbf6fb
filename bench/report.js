'use strict';
// bench/RESULTS.md made from the figures' data: the headlines with their
// goals, one section per figure in the runner's order, and the closing note
// with a finding for each goal missed. Every number here comes from the data;
// what was found by looking into a miss by hand (perf, strace, a build with
// clock readings) is kept in the report's own section of notes, which a new
// report carries over as it is.

const NOTES = '## What was looked into';

const us = (ns) => (ns / 1e3).toFixed(ns < 1e5 ? 1 : 0);
const ms = (ns) => (ns / 1e6).toFixed(2);
const x = (r) => (Number.isFinite(r) && r > 0 ? `${r.toFixed(2)}×` : 'n/a');
const mib = (kib) => (kib / 1024).toFixed(1);
const percent = (share, digits = 2) => `${(share * 100).toFixed(digits)}%`;
const count = (n) => n.toLocaleString('en-US');
const size = (bytes) => (bytes < 1 << 20 ? `${+(bytes / 1024).toFixed(1)} KiB` : `${+(bytes / 2 ** 20).toFixed(1)} MiB`);
const format = { ratio: x, share: (v) => `${+(v * 100).toFixed(2)}%`, ns: (v) => `${us(v)} µs` };
const formatted = (goal, v) => format[goal.unit || 'ratio'](v);

function table(headers, rows) {
  const line = (cells) => `| ${cells.join(' | ')} |`;
  return [line(headers), line(headers.map(() => '---')), ...rows.map(line)].join('\n');
}

const pinned = (rows, way) => rows[`${way}, node on one CPU`];
const onOne = (cost) => (cost.pinned ? ', node on one CPU' : '');

// What each goal says, from its own limit and the figure's data.
const goalText = {
  floor: (g) => `hand-over within ${x(g.limit)} of the floor`,
  execve: (g) => `hand-over at most ${x(g.limit)} process.execve`,
  spawnSync: (g) => `hand-over at most ${x(g.limit)} spawnSync`,
  pinnedFloor: (g, d) => `hand-over within ${x(g.limit)} of the floor with node on one CPU and ${d.variables} variables`,
  bare: (g, d) => `a bare name in the last of ${d.bareEntries} PATH entries costs at most ${percent(g.limit, 0)} more than its absolute path`,
  perCall: (g) => `doNotCloseOnExit within ${x(g.limit)} of its floor`,
  conversion: (g, d) => `conversion time per byte flat within ${x(g.limit)} from ${count(d.growing[0].count)} elements / ` +
    `${size(d.growing[0].bytes)} to ${count(d.growing.at(-1).count)} elements / ${size(d.growing.at(-1).bytes)}`,
  conversionEven: (g, d) => `conversion time per byte flat within ${x(g.limit)} with ${d.even[0].length}-byte elements`,
  search: (g) => `PATH search adds at most ${percent(g.limit, 0)} to the hand-over latency`,
  wake: (g) => `the wake-up adds at most ${formatted(g, g.limit)} per failure with ${g.at} busy workers`,
  wakeLooked: (g) => `the same with every thread looked at, at most ${formatted(g, g.limit)}`,
  require: (g) => `require('handover') within ${x(g.limit)} of its floor on every runtime`,
};

// Why a goal can be missed, as far as the data tells; the rest is in the notes.
const findings = {
  floor(d) {
    const binding = d.rows['process.execve from its binding'];
    return `The module's own work before execve(2), against a difference of ${us(d.rows.handover.median - d.rows.floor.median)} µs ` +
      'here: its steps, timed one by one, are in the notes below. What is left is work the hand-over is there to do, and ' +
      'checks kept on purpose: a lock that no other user can take, a /proc that is not trusted unless it is this ' +
      'process\'s, and every inherited descriptor made blocking whatever its number.' +
      (binding === undefined ? '' : ' For scale: process.execve, timed from its native binding, which does none of this ' +
        `work, takes ${x(binding.median / d.rows.floor.median)} the floor here.`);
  },
  execve: (d) => 'Before its system call, process.execve loads `internal/worker` on its first call (to check ' +
    'isMainThread), emits an ExperimentalWarning and copies process.env into an array; timed from its native binding ' +
    `it takes ${us(d.rows['process.execve from its binding'].median)} µs, near the floor. With those modules already ` +
    'loaded (a script that has required child_process, say) the JavaScript part is smaller and so is the margin.',
  spawnSync(d) {
    const L = d.rows;
    const floor = pinned(L, 'floor');
    return `handover is at ${x(L.handover.median / L.floor.median)} the floor, and the floor is ` +
      `${x(L.floor.median / L.spawnSync.median)} spawnSync: the goal is out of reach of any way that has to tear node down.` +
      (floor ? ` With node on one CPU the floor is ${us(floor.median)} µs (p75 ${us(floor.p75)}) against ` +
        `${us(L.floor.median)} µs (p75 ${us(L.floor.p75)}) spread over CPUs, and handover is ` +
        `${x(pinned(L, 'handover').median / pinned(L, 'spawnSync').median)} spawnSync. Spread over CPUs, the exec has work ` +
        'to wait for on other CPUs (most likely ending node\'s threads there), which on this virtual machine is slow ' +
        'and uneven at times (the notes below). The child that spawnSync execs has one thread only.' : '') +
      ' spawnSync forks node (libuv clones without CLONE_VM, copying node\'s page tables) and the child then execs, ' +
      'tearing that copy down; so its time is about the floor plus a fork. Whatever the new program does before ' +
      `main() is added to every way alike: with glibc's start-up the hand-over takes ` +
      `${us(L['handover, to a glibc program'].median)} µs instead of ${us(L.handover.median)} µs.`;
  },
  pinnedFloor: (d) => findings.floor(d),
  bare: (d, all) => `The exec starts where the search stopped, so no entry is tried twice; the ${us(d.bare.ns)} µs left ` +
    `are the search's own lookups of the name in the ${d.bareEntries - 1} entries before it, cold in a fresh process` +
    (all['path-search'] ? ` (the whole search for it takes ${us(all['path-search'].lastEntry.median)} µs warm, ` +
      `figure ${all.number('path-search')}).` : '.'),
  search: (d) => `The search makes one faccessat(2) per PATH entry and a statx(2), about ${us(d.absolute.median / 2)} µs ` +
    'each on this machine; only a longer PATH or a slower file system makes it more.',
  perCall: (d) => `The call costs ${(d.handover.median - d.floor.median).toFixed(0)} ns over the floor: ` +
    'napi_get_cb_info, napi_get_value_int32 and napi_get_undefined around the two fcntl(2) calls, which dominate.',
  conversion(d) {
    const last = d.growing.at(-1);
    return `The cost is linear, but per element more than per byte: ${d.fit.perElement.toFixed(0)} ns per element ` +
      `against ${d.fit.perByte.toFixed(2)} ns per byte (the fit; the long-string series pins the per-byte part), and in ` +
      `this series the elements shrink from ${d.growing[0].length} to ${last.length} bytes, so the time per byte grows ` +
      `as the per-element part takes over. With elements of one size the time per byte ` +
      `${d.spread.even <= 1.5 ? 'stays flat' : 'varies less'} (spread ${x(d.spread.even)}). The same shape shows in ` +
      `both yardsticks over this series: Buffer.from spreads ${x(d.spread.buffer)} and the least Node-API copy ` +
      `${x(d.spread.least)}: the spread comes from the shape of the lists and a per-element cost that Node-API itself ` +
      'has, not from a cost that grows faster than the input. Where the time goes is in the notes below; one read ' +
      'into a reused buffer and one allocation for all strings would bring execvp nearer the least Node-API copy ' +
      `(${x(last.handover / last.least)} of it on the largest list).`;
  },
  wakeLooked(d) { return findings.wake(d); },
  wake(d) {
    const most = d.rows.at(-1);
    return 'Where another thread has switched since its last look, the wake-up reads the syscall file of every thread: ' +
      `with ${most.count} spinning workers and every thread looked at, ${us(most.lookedCpu.median)} µs of the failing ` +
      `thread's processor time, ${us(most.looked.median)} µs of wall time. On a machine busier than its CPUs the wall ` +
      'time adds the waits for a processor, and the failure itself slows with it (the "without" column).';
  },
  require(d) {
    const each = d.byRuntime.map((b) => `${b.name} ${(b.handover - b.floor).toFixed(2)} ms (${x(b.ratio)})`).join(', ');
    const via = d.byRuntime.map((b) => `${b.name} ${(b['handover-via-require'] - b.handover).toFixed(2)} ms`).join(', ');
    return `Over the floor, require('handover') takes: ${each}. The loader picks the binary by platform and ` +
      'architecture alone, reads no file and loads no node:fs on its way; what is left is compiling and running ' +
      'more JavaScript than the floor has (the loading and the API). Finding the binary through require() ' +
      `instead of naming it to process.dlopen would take more still: ${via}.` +
      (d.notes.length > 0 ? ` Left out: ${d.notes.join('; ')}.` : '');
  },
};

// Each figure's headline rows and its section's body, from its data and the
// data of the figures before it.
const sections = {
  latency(d) {
    const L = d.rows;
    const h = L.handover.median;
    const hp = pinned(L, 'handover');
    return {
      headlines: [
        ['hand-over vs floor (bare execve(2) from node)', x(h / L.floor.median), 'floor'],
        ...(L['process.execve'] ? [['hand-over vs process.execve', x(h / L['process.execve'].median), 'execve']] : []),
        ['hand-over vs spawnSync', x(h / L.spawnSync.median), 'spawnSync'],
        ...(hp ? [[`the same with node on one CPU: vs floor, vs spawnSync (${d.variables} variables)`,
          `${x(hp.median / pinned(L, 'floor').median)}, ${x(hp.median / pinned(L, 'spawnSync').median)}`, 'pinnedFloor']] : []),
        [`a bare name found in the last of ${d.bareEntries} PATH entries, over its absolute path${onOne(d.bare)}`,
          percent(d.bare.share), 'bare'],
        [`building the environment from process.env in the hand-over, ${d.variables} variables (µs${onOne(d.read)})`,
          us(d.read.ns)],
      ],
      body: [
        'Time from the JavaScript call (a `process.hrtime.bigint()` reading, checked to be CLOCK_MONOTONIC) to the ' +
        'first line of `main()` of a tiny static C program built without libc, each way in a fresh node process ' +
        'that has loaded the module and the bench-only addon. The floor is a bare execve(2) from that addon. The ' +
        'rows below `C execvp(3)` are for reading the others; "node on one CPU" runs node under `taskset -c`, where ' +
        `the exec does not wait for node's threads on other CPUs. Every way has ${d.variables} variables in its ` +
        'environment, and starts with stdio and node\'s own descriptors only: the runner marks close-on-exec ' +
        `whatever it inherited (${d.inheritedByRunner === 0 ? 'nothing, this time' : `${d.inheritedByRunner} descriptor${d.inheritedByRunner === 1 ? '' : 's'} this time`}).` +
        (d.busy === null ? '' : ` The machine's CPUs were ${percent(d.busy, 0)} busy meanwhile (${d.cpus} CPUs; the bench keeps about one busy).`),
        '',
        table(['way', 'median µs', 'p25 µs', 'p75 µs', 'runs', 'handover ÷ way'],
          Object.entries(L).map(([w, s]) => [w, us(s.median), us(s.p25), us(s.p75), s.n, x(h / s.median)])),
      ],
    };
  },
  launcher({ wall: W, memory: M }) {
    return {
      headlines: [
        ['launcher wall time, handover vs spawnSync', x(W.handover.median / W.spawnSync.median)],
        ['launcher resident memory (RSS of the tree), handover vs spawnSync', x(M.handover.rss.median / M.spawnSync.rss.median)],
      ],
      body: [
        '`node launcher-handover.js rest` against `node launcher-spawn.js rest` (spawnSync, inherited stdio). Wall ' +
        'time: with `rest` returning at once. Memory: with `rest` waiting, summed over the process tree (VmRSS; Pss ' +
        'counts shared pages once).',
        '',
        table(['way', 'wall median ms', 'p25', 'p75', 'processes', 'RSS MiB', 'Pss MiB'],
          ['handover', 'spawnSync'].map((w) => [w, ms(W[w].median), ms(W[w].p25), ms(W[w].p75),
            M[w].processes, mib(M[w].rss.median), mib(M[w].pss.median)])),
        '',
        `Ratios handover ÷ spawnSync: wall ${x(W.handover.median / W.spawnSync.median)}, ` +
        `RSS ${x(M.handover.rss.median / M.spawnSync.rss.median)}, Pss ${x(M.handover.pss.median / M.spawnSync.pss.median)}.`,
      ],
    };
  },
  'per-call'(d) {
    return {
      headlines: [['doNotCloseOnExit per call vs floor (fcntl pair + empty call)', x(d.handover.median / d.floor.median), 'perCall']],
      body: [
        `A successful \`doNotCloseOnExit(fd)\` in a loop of ${d.calls} calls, ${d.rounds} rounds. The floor: the same ` +
        'two fcntl(2) calls (F_GETFD, F_SETFD) in a C loop, plus an empty Node-API function called from the same kind of loop.',
        '',
        table(['way', 'median ns/call', 'p25', 'p75'],
          [['doNotCloseOnExit', d.handover], ['fcntl pair in C', d.fcntl], ['empty Node-API function', d.empty],
            ['floor (sum)', d.floor]].map(([w, s]) => [w, s.median.toFixed(1), s.p25.toFixed(1), s.p75.toFixed(1)])),
      ],
    };
  },
  conversion(d) {
    const range = (rows) => `${count(rows[0].count)} → ${count(rows.at(-1).count)} elements, ` +
      `${size(rows[0].bytes)} → ${size(rows.at(-1).bytes)}`;
    const rows = (r) => table(['elements', 'bytes each', 'total KiB', 'execvp µs', 'ns/byte',
      'ns/byte, fixed part off', 'ns/element, fixed part off', 'Buffer.from µs', 'Buffer.from ns/byte',
      'execvp ÷ Buffer.from', 'least Node-API µs', 'least Node-API ns/byte'],
    r.map((c) => [c.count, c.length, (c.bytes / 1024).toFixed(1), us(c.handover), c.perByte.toFixed(2),
      c.marginalPerByte.toFixed(2), c.marginalPerElement.toFixed(0), us(c.buffer), c.bufferPerByte.toFixed(2),
      x(c.handover / c.buffer), us(c.least), c.leastPerByte.toFixed(2)]));
    const ends = (r) => x(r.at(-1).marginalPerByte / r[0].marginalPerByte);
    return {
      headlines: [
        [`conversion time per byte, ${range(d.growing)}: largest ÷ smallest list`, ends(d.growing), 'conversion', `spread is ${x(d.spread.growing)}`],
        [`the same with ${d.even[0].length}-byte elements (${count(d.even[0].count)} → ${count(d.even.at(-1).count)} of them)`,
          ends(d.even), 'conversionEven', `spread is ${x(d.spread.even)}`],
        ['conversion vs Buffer.from over the same strings, largest list', x(d.growing.at(-1).handover / d.growing.at(-1).buffer)],
      ],
      body: [
        '`execvp` of a program that does not exist, so it converts every argument and fails. The fixed part of a call ' +
        `(an empty list) is ${us(d.fixed)} µs; "fixed part off" takes it off before dividing. "least Node-API" is the ` +
        'bench addon\'s `readList`: the least Node-API work for the same copy.',
        '',
        `Elements and total growing together (the elements shrink from ${d.growing[0].length} to ${d.growing.at(-1).length} bytes):`,
        '', rows(d.growing), '',
        `Elements of ${d.even[0].length} bytes each:`, '', rows(d.even), '',
        `${d.long[0].count} elements, growing long:`, '', rows(d.long), '',
        `Least-squares fit over all three series: time = ${us(d.fixed)} µs + ${d.fit.perElement.toFixed(0)} ns × elements + ` +
        `${d.fit.perByte.toFixed(2)} ns × bytes, every call's time within ${percent(d.fit.worst, 0)} of it.`,
      ],
    };
  },
  'path-search'(d, all) {
    const L = all.latency;
    const h = L && L.rows.handover.median;
    const share = (ns) => (h ? percent(ns / h) : 'n/a');
    const entries = L ? L.bareEntries : 'n';
    return {
      headlines: [['PATH search before the hand-over, timed alone in a warm loop, against its latency (figure ' +
        `${all.number('latency')}'s call)`, share(d.absolute.median), 'search']],
      body: [
        'Before it touches the process, `execvp` looks for the program as execvp(3) would, so that the failures the ' +
        'file system foresees fail there, and the exec starts at the candidate found. `bench/out/search`, built from ' +
        `the module's own source, times that search alone, warm, in a loop of ${d.calls} calls, ${d.rounds} rounds; ` +
        `each against the median hand-over of figure ${all.number('latency')}, whose one cold search costs more.`,
        '',
        table(['name', 'median µs', 'p25', 'p75', 'share of the hand-over'],
          [['absolute', d.absolute], [`bare, last of ${entries} entries`, d.lastEntry],
            ['a "#!" script, absolute', d.script], ['an ELF with a loader (node), absolute', d.loader]].map(([w, t]) =>
            [w, us(t.median), us(t.p25), us(t.p75), share(t.median)])),
        ...(L ? ['', `What the hand-over pays for the bare name (figure ${all.number('latency')}${onOne(L.bare)}):`, '',
          table(['way', 'median µs', 'more than the absolute path µs', 'share'],
            [['absolute', us(L.bare.base), '', ''],
              [`bare, last of ${entries} entries`, us(L.bare.base + L.bare.ns), us(L.bare.ns), percent(L.bare.share)]])] : []),
      ],
    };
  },
  environment(d, all) {
    const none = d.rows.find((r) => r.count === 0);
    const built = (r, way) => r[way].median - none[way].median;
    const some = d.rows.filter((r) => r.count > 0);
    const list = (way) => some.map((r) => us(built(r, way))).join(', ');
    const read = all.latency && all.latency.read;
    return {
      headlines: [[`building the environment, ${some.map((r) => count(r.count)).join(' and ')} variables: process.env read ` +
        `on the main thread; env option; a worker's process.env (µs)`,
      `${list('main thread, read')}; ${list('option')}; ${list('worker')}`]],
      body: [
        `\`execvp\` of a program that does not exist, in a loop, with N variables of ${d.valueBytes}-byte values. "main thread": ` +
        'with no worker possible the binding passes the C library\'s environment on as it is; "read": once ' +
        'node:worker_threads is loaded, process.env read through the runtime, key by key under node\'s lock; an ' +
        '`env` option; a worker\'s own process.env, read whole. "built" is the time less that with no variables.',
        '',
        table(['variables', 'main thread µs', 'main thread, read µs', 'built, read µs', 'env option µs', 'built, env option µs',
          'worker µs', 'built, worker µs'],
        d.rows.map((r) => [r.count, us(r['main thread'].median), us(r['main thread, read'].median),
          us(built(r, 'main thread, read')), us(r.option.median), us(built(r, 'option')), us(r.worker.median),
          us(built(r, 'worker'))])),
        ...(read ? ['', `In the hand-over itself (figure ${all.number('latency')}${onOne(read)}, ${all.latency.variables} variables), ` +
          `reading process.env through the runtime adds ${us(read.ns)} µs (${percent(read.share, 1)}): the one call runs cold. ` +
          'That is why the main thread keeps the C environment wherever nothing can have replaced process.env or be writing it.'] : []),
      ],
    };
  },
  'wake-up'(d) {
    const cpuUs = (s) => (Number.isNaN(s.median) ? 'n/a' : us(s.median));
    return {
      headlines: [[`the wake-up after a failed exec, added per failure with ${d.rows.map((r) => r.count).join(', ')} busy workers (µs)`,
        d.rows.map((r) => us(r.added.median)).join(' / '), 'wake', `at ${d.rows.at(-1).count}`],
      ['the same with every thread looked at (µs)', d.rows.map((r) => us(r.looked.median)).join(' / '), 'wakeLooked',
        `at ${d.rows.at(-1).count}`]],
      body: [
        `The main thread fails \`execvp\` with ETXTBSY ${d.calls} times a round, ${d.rounds} rounds, while N workers spin. ` +
        'With a kept non-blocking FIFO the undo gives O_NONBLOCK back and the wake-up runs; without it nothing is ' +
        'woken. "added" is the median of the two ways\' difference round by round; "thread CPU" is the same in the ' +
        'failing thread\'s own processor time, which waiting for a CPU does not stretch. While no other thread switches ' +
        'between two failures, the wake-up looks at no thread; the last two columns are the same difference with one ' +
        'more worker woken and put to sleep again before each failure, so that every failure looks at every thread.',
        '',
        table(['busy workers', 'with wake-up µs', 'without µs', 'added µs', 'added p25', 'added p75', 'added, thread CPU µs',
          'added, every thread looked at µs', 'the same, thread CPU µs'],
          d.rows.map((r) => [r.count, us(r.wake.median), us(r.none.median), us(r.added.median), us(r.added.p25), us(r.added.p75),
            cpuUs(r.addedCpu), us(r.looked.median), cpuUs(r.lookedCpu)])),
      ],
    };
  },
  require(d) {
    return {
      headlines: [["require('handover') in an installed app vs exports map + process.dlopen of the same prebuild", x(d.ratio), 'require']],
      body: [
        `${d.key}, ${d.runs} fresh processes per way and runtime, interleaved; medians. The app's main module times ` +
        'one `require()` of an installed copy of the package against a package with an exports map that only calls ' +
        '`process.dlopen` on the same prebuild; "via require()" finds the binary through require() instead.',
        '',
        table(['runtime', 'require(\'handover\') ms', 'floor ms', 'ratio', 'via require() ms'],
          d.byRuntime.map((b) => [`${b.name} (${b.version})`, b.handover.toFixed(2), b.floor.toFixed(2), x(b.ratio),
            b['handover-via-require'].toFixed(2)])),
      ],
    };
  },
};

// The report's sections as [heading, text], the headline rows and the goals,
// from the figures that ran (`figures` in the runner's order, `results` by name).
function render(run) {
  const all = { ...run.results, number: (name) => run.figures.findIndex((f) => f.name === name) + 1 };
  const goals = [];
  const headline = [];
  const parts = [];
  run.figures.forEach((figure, i) => {
    const d = run.results[figure.name];
    if (d === undefined) return;
    const { headlines, body } = sections[figure.name](d, all);
    for (const [what, measured, key, goalNote] of headlines) {
      const g = key && (d.goals || []).find((c) => c.key === key);
      if (!g) { headline.push([`${what}, figure ${i + 1}`, measured, '', '']); continue; }
      const met = g.value <= g.limit;
      goals.push({ ...g, met, text: goalText[key](g, d), finding: () => (findings[key] ? findings[key](d, all) : 'Not looked into: met in the runs so far.') });
      headline.push([`${what}, figure ${i + 1}`, measured, `≤ ${formatted(g, g.limit)}${goalNote ? ` (${goalNote})` : ''}`, met ? 'met' : 'MISSED']);
    }
    parts.push([`## ${i + 1}. ${figure.title}`, body.join('\n')]);
  });
  const closing = [...goals.filter((g) => !g.met).map((g) =>
    `- Missed: ${g.text} (measured ${formatted(g, g.value)}, goal ${formatted(g, g.limit)}). ${g.finding()}`),
  ...goals.filter((g) => g.met).map((g) => `- Met: ${g.text} (${formatted(g, g.value)}).`)];
  if (goals.every((g) => g.met)) closing.unshift('Every goal was met in this run.');
  return { parts, headline, closing };
}

const headlineTable = (rows) => table(['figure', 'measured', 'goal', ''], rows);

// The sections of a report as a map from heading to text.
function split(text) {
  const found = new Map();
  for (const piece of `\n${text}`.split('\n## ').slice(1)) {
    const end = piece.includes('\n') ? piece.indexOf('\n') : piece.length;
    found.set(`## ${piece.slice(0, end)}`, piece.slice(end).replace(/^\n+|\n+$/g, ''));
  }
  return found;
}

// The whole report; the notes are carried over from `recorded`.
function document(run, machine, recorded) {
  const { parts, headline, closing } = render(run);
  const m = machine;
  const notes = split(recorded || '').get(NOTES);
  return {
    headline: headlineTable(headline),
    text: [
      '# Benchmark results', '',
      'Written by `npm run bench` (bench/run.js). Medians over interleaved rounds; the headlines are ratios of ' +
      'medians, which hold up on a shared, noisy machine better than the absolute times do.', '',
      `- Date: ${m.date}`,
      `- Machine: ${m.cpu}, ${m.memory}; ${m.kernel}; load average ${m.loadAtStart} at the start, ${m.load} at the end`,
      `- Node measured: ${m.node}; runner: node ${m.runner}; module: ${m.module}`,
      `- Mode: ${m.quick ? 'quick (HANDOVER_BENCH_QUICK=1)' : 'full'}`, '',
      '## Headlines', '', headlineTable(headline), '',
      ...parts.flatMap(([heading, body]) => [heading, '', body, '']),
      '## Closing note', '', ...closing, '',
      ...(notes === undefined ? [] : [NOTES, '', notes, '']),
    ].join('\n'),
  };
}

// `previous` with the sections of the figures that ran put in place of
// their old ones (or before the closing note); the rest is left as it was.
function merged(run, previous) {
  const { parts, headline } = render(run);
  let text = previous;
  for (const [heading, body] of parts) {
    const section = `${heading}\n\n${body}\n\n`;
    const at = text.indexOf(`${heading}\n`);
    const closing = text.indexOf('## Closing note');
    if (at >= 0) {
      const next = text.indexOf('\n## ', at + heading.length);
      text = text.slice(0, at) + section + (next >= 0 ? text.slice(next + 1) : '');
    } else if (closing >= 0) {
      text = text.slice(0, closing) + section + text.slice(closing);
    } else {
      text = `${text.replace(/\n*$/, '\n\n')}${section}`;
    }
  }
  return { headline: headlineTable(headline), text };
}

module.exports = { document, merged };
