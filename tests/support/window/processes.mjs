// Processes the window tests and the benchmarks start: each runs in its own process group, so that
// it and whatever it starts end together through that group, and every wait on one is bounded.
import { execFile, spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

const groups = new Set(); // process group ids of everything started and not yet stopped

// Ends every group still running; for exit paths, where nothing may be awaited.
export function killAllGroups() {
  for (const pgid of groups) {
    try {
      process.kill(-pgid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
  groups.clear();
}

// A script that ends early (a failed hook, an uncaught error) takes what it started with it:
// an X server or a driver left running would outlive the run.
process.on('exit', killAllGroups);

// Starts a program in its own process group; `exited` settles when it ends. Standard error is
// kept up to `stderrChars`, enough to say why something failed without a long run's whole log.
export function start(cmd, args, env, { stdout = 'ignore', stderrChars = 20000 } = {}) {
  const child = spawn(cmd, args, { env, detached: true, stdio: ['ignore', stdout, 'pipe'] });
  groups.add(child.pid);
  let stderr = '';
  child.stderr.on('data', (d) => {
    if (stderr.length < stderrChars) stderr += d;
  });
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  // A program that cannot be started at all ends as an exit, not as an uncaught error.
  child.once('error', (e) => {
    stderr += String(e);
  });
  return { child, pid: child.pid, exited, stderr: () => stderr };
}

export async function stop(proc) {
  try {
    process.kill(-proc.pid, 'SIGTERM');
  } catch {
    /* gone */
  }
  const done = await Promise.race([proc.exited.then(() => true), sleep(3000).then(() => false)]);
  // WebKit's helpers leave with their parent; anything of the group still there is killed.
  try {
    process.kill(-proc.pid, 'SIGKILL');
  } catch {
    /* gone */
  }
  if (!done) await Promise.race([proc.exited, sleep(2000)]);
  groups.delete(proc.pid);
}

// A group this script did not start itself but must end (a game the launcher started in a
// session of its own, a launcher its driver put in a group of its own): killed with the others if
// the script stops early.
export function adoptGroup(pgid) {
  groups.add(pgid);
}

export function killGroup(pgid) {
  try {
    process.kill(-pgid, 'SIGKILL');
  } catch {
    /* gone */
  }
  groups.delete(pgid);
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// Polls `check` (sync or async) every `everyMs` until it gives a truthy value or `ms` pass.
export async function waitUntil(check, ms, what, everyMs = 100) {
  const end = performance.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (performance.now() > end) throw new Error(`timed out after ${ms} ms: ${what}`);
    await sleep(everyMs);
  }
}

// Runs a short command and answers its standard output, or null when it fails or overruns.
export function output(cmd, args, { env = process.env, timeout = 10000 } = {}) {
  return new Promise((res) =>
    execFile(cmd, args, { env, timeout, killSignal: 'SIGKILL' }, (error, stdout) =>
      res(error ? null : stdout.toString()),
    ),
  );
}

// A loopback port nothing listens on just now.
export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
    server.on('error', reject);
  });
}

// The first line a starting daemon prints (its display number, its bus address); fails when it
// exits first.
export function firstLine(child, name) {
  return new Promise((resolveLine, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolveLine(text.trim());
    });
    child.once('exit', (code) => reject(new Error(`${name} exited with ${code}`)));
  });
}
