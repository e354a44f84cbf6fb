'use strict';
// How the conversion of execvp's arguments scales: execvp of a program that
// does not exist converts every argument and fails, against Buffer.from and
// the least Node-API copy of the same strings (bench/children/conversion-child.js).
const { root, child, median, runOrDie } = require('../common.js');

// Three series of argument lists, of the same totals:
//   growing: count and total both growing geometrically, so the elements
//            shrink as they grow in number;
//   even:    elements of one short length, ever more of them;
//   long:    a few elements, ever longer, to see the cost per byte apart
//            from the cost per element.
const series = (() => {
  const steps = 4;
  const growing = [];
  const even = [];
  for (let k = 0; k <= steps; ++k) {
    const count = 10 * 10 ** k;
    growing.push([count, Math.max(1, Math.round(1024 * 1536 ** (k / steps) / count))]);
    even.push([64 * 1536 ** (k / steps), 16].map(Math.round));
  }
  even[even.length - 1][0] = 1536 * 1024 / 16;
  const long = even.map(([count]) => [16, count]);
  return { growing, even, long };
})();

// Least squares of (time less the fixed part) = perElement × count +
// perByte × bytes, weighted so that errors relative to the whole call's time
// count alike.
function linearFit(points) {
  let cc = 0, cb = 0, bb = 0, ct = 0, bt = 0;
  for (const { count, bytes, ns, whole } of points) {
    const w = 1 / whole ** 2;
    cc += w * count * count;
    cb += w * count * bytes;
    bb += w * bytes * bytes;
    ct += w * count * ns;
    bt += w * bytes * ns;
  }
  const det = cc * bb - cb * cb;
  const perElement = (ct * bb - bt * cb) / det;
  const perByte = (cc * bt - cb * ct) / det;
  const worst = Math.max(...points.map((p) =>
    Math.abs(perElement * p.count + perByte * p.bytes - p.ns) / p.whole));
  return { perElement, perByte, worst };
}

// Largest over smallest time per byte with the fixed part off. A list timed
// no slower than the empty one leaves only noise to divide: no spread can be
// told then, and the goal counts as missed.
function spread(rows, pick = (r) => r.marginalPerByte) {
  const v = rows.map(pick);
  return Math.min(...v) > 0 ? Math.max(...v) / Math.min(...v) : Infinity;
}

function measure({ node, tools, quick }) {
  const { growing, even, long } = series;
  const [rounds, targetMs] = quick ? [3, 5] : [21, 25];
  const measured = JSON.parse(runOrDie(node, [child('conversion-child.js'), tools.addon, String(rounds), String(targetMs),
    ...[...growing, ...even, ...long].map(([c, l]) => `${c}:${l}`)], { cwd: root }));
  const rows = measured.map((r) => {
    const bytes = r.count * r.length;
    const handover = median(r.samples.handover);
    // Each timing less the fixed part measured right before it.
    const marginal = median(r.samples.handover.map((t, k) => t - r.samples.fixed[k]));
    const buffer = median(r.samples['Buffer.from']);
    const least = median(r.samples.readList);
    return {
      count: r.count, length: r.length, bytes, handover, buffer, least, marginal,
      fixed: median(r.samples.fixed),
      leastPerByte: least / bytes,
      perByte: handover / bytes,
      marginalPerByte: marginal / bytes,
      marginalPerElement: marginal / r.count,
      bufferPerByte: buffer / bytes,
    };
  });
  const data = {
    fixed: median(measured.flatMap((r) => r.samples.fixed)),
    growing: rows.slice(0, growing.length),
    even: rows.slice(growing.length, growing.length + even.length),
    long: rows.slice(growing.length + even.length),
    fit: linearFit(rows.map((r) => ({ count: r.count, bytes: r.bytes, ns: r.marginal, whole: r.handover }))),
  };
  data.spread = {
    growing: spread(data.growing), even: spread(data.even),
    buffer: spread(data.growing, (r) => r.bufferPerByte), least: spread(data.growing, (r) => r.leastPerByte),
  };
  data.goals = [
    { key: 'conversion', value: data.spread.growing, limit: 1.5 },
    { key: 'conversionEven', value: data.spread.even, limit: 1.5 },
  ];
  return data;
}

module.exports = { name: 'conversion', title: 'Conversion scaling', measure };
