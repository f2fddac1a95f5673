// Processes as /proc shows them, and the tree below one of them: how the launcher a driver started
// is found, its web processes told apart, and what a game it left running is.
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';

function readStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The name may hold spaces and parentheses; the fields after it start past the last ')'.
    const close = text.lastIndexOf(')');
    const comm = text.slice(text.indexOf('(') + 1, close);
    const fields = text.slice(close + 2).split(' ');
    // utime and stime, in clock ticks (fields 14 and 15 of the whole line).
    return {
      pid,
      comm,
      ppid: Number(fields[1]),
      pgid: Number(fields[2]),
      ticks: Number(fields[11]) + Number(fields[12]),
    };
  } catch {
    return null;
  }
}

export function allProcesses() {
  return readdirSync('/proc')
    .filter((n) => /^\d+$/.test(n))
    .map(Number)
    .map(readStat)
    .filter(Boolean);
}

export function executableOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

// The root and its descendants; a process for which `prune` answers true is left out with
// everything below it.
export function processTree(root, prune = () => false) {
  const all = allProcesses();
  const children = new Map();
  for (const p of all) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p);
  }
  const rootStat = all.find((p) => p.pid === root);
  if (!rootStat) return [];
  const tree = [rootStat];
  for (let i = 0; i < tree.length && i < 1000; i++) {
    tree.push(...(children.get(tree[i].pid) ?? []).filter((p) => !prune(p)));
  }
  return tree;
}
