// A benchmark's scratch folder and its end: however the script ends (done, failed, interrupted,
// or past `deadlineMs`), `cleanup` kills every process group still running and removes the folder.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { killAllGroups } from '../../tests/support/window/processes.mjs';

export function benchLifetime(name, deadlineMs) {
  const scratch = mkdtempSync(join(tmpdir(), `torva-${name}-`));
  let cleaned = false;
  const cleanup = () => {
    if (cleaned) return;
    cleaned = true;
    killAllGroups();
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
