// What a process tree costs the machine, read from /proc: PSS and RSS summed over the tree
// (PSS splits shared pages between the processes that map them, so its sum is the tree's share)
// and CPU time as utime + stime.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { processTree } from '../../tests/support/window/process-tree.mjs';

const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

// PSS and RSS in KiB and CPU time in clock ticks, summed over the tree and by program name.
export function sampleMemory(root, prune) {
  const byName = {};
  let pss = 0;
  let rss = 0;
  let ticks = 0;
  const perPid = new Map();
  for (const p of processTree(root, prune)) {
    ticks += p.ticks;
    perPid.set(p.pid, { comm: p.comm, ticks: p.ticks });
    let text;
    try {
      text = readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const field = (name) =>
      Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) ?? [0, 0])[1]);
    const entry = (byName[p.comm] ??= { count: 0, pss: 0, rss: 0, ticks: 0 });
    entry.count++;
    entry.ticks += p.ticks;
    entry.pss += field('Pss');
    entry.rss += field('Rss');
    pss += field('Pss');
    rss += field('Rss');
  }
  return { t: performance.now(), pss, rss, ticks, byName, perPid };
}

// CPU use between two samples of the same tree, in percent of one core, overall and by name.
// Counted process by process: one that joined the tree in between counts all its time (all of
// it falls in between); one that left takes its time with it, which can only lower the figure.
export function cpuBetween(a, b) {
  const seconds = (b.t - a.t) / 1000;
  const pct = (ticks) => (100 * ticks) / TICKS_PER_SECOND / seconds;
  const byName = {};
  let total = 0;
  for (const [pid, p] of b.perPid) {
    const ticks = p.ticks - (a.perPid.get(pid)?.ticks ?? 0);
    total += ticks;
    byName[p.comm] = (byName[p.comm] ?? 0) + ticks;
  }
  for (const name of Object.keys(byName)) byName[name] = pct(byName[name]);
  return { total: pct(total), byName };
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n ? (n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2) : NaN;
};

export function stats(xs) {
  return { median: median(xs), min: Math.min(...xs), max: Math.max(...xs) };
}
