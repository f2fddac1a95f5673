// Processes a benchmark starts: each runs in its own process group, so that it and whatever it
// starts end together through that group, and every wait on one is bounded.
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const groups = new Set(); // process group ids of everything started and not yet stopped

// Starts a program in its own process group; `exited` settles when it ends.
export function start(cmd, args, env, { stdout = 'ignore' } = {}) {
  const child = spawn(cmd, args, { env, detached: true, stdio: ['ignore', stdout, 'pipe'] });
  groups.add(child.pid);
  let stderr = '';
  child.stderr.on('data', (d) => {
    if (stderr.length < 20000) stderr += d;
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
// session of its own): killed with the others if the benchmark stops early.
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

// Ends every group still running; for exit paths, where nothing may be awaited.
function killAll() {
  for (const pgid of groups) {
    try {
      process.kill(-pgid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
  groups.clear();
}

// A benchmark's scratch folder and its end: however the script ends (done, failed, interrupted,
// or past `deadlineMs`), `cleanup` kills every group still running and removes the folder.
export function benchLifetime(name, deadlineMs) {
  const scratch = mkdtempSync(join(tmpdir(), `torva-${name}-`));
  let cleaned = false;
  const cleanup = () => {
    if (cleaned) return;
    cleaned = true;
    killAll();
    rmSync(scratch, { recursive: true, force: true, maxRetries: 3 });
  };
  process.on('exit', cleanup);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'])
    process.on(signal, () => {
      cleanup();
      process.exit(130);
    });
  const watchdog = setTimeout(() => {
    console.error(`${name}: over the time limit, stopping`);
    cleanup();
    process.exit(3);
  }, deadlineMs);
  watchdog.unref();
  return { scratch, cleanup };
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

// -noreset: a server that resets whenever its last client leaves refuses a client that connects
// meanwhile.
export async function startXvfb() {
  const xvfb = start(
    'Xvfb',
    ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
    process.env,
    { stdout: 'pipe' },
  );
  const number = await withTimeout(
    new Promise((res, rej) => {
      let text = '';
      xvfb.child.stdout.on('data', (d) => {
        text += d;
        if (text.includes('\n')) res(text.trim());
      });
      xvfb.exited.then(() => rej(new Error(`Xvfb exited: ${xvfb.stderr()}`)));
    }),
    10000,
    'Xvfb',
  );
  return { ...xvfb, display: `:${number}` };
}

// Runs a short command and answers its standard output, or null when it fails or overruns.
export function output(cmd, args, { env = process.env, timeout = 10000 } = {}) {
  return new Promise((res) =>
    execFile(cmd, args, { env, timeout, killSignal: 'SIGKILL' }, (error, stdout) =>
      res(error ? null : stdout.toString()),
    ),
  );
}
