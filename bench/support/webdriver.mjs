// The launcher started by WebKitWebDriver with --automation (a build configured with
// -DTORVA_AUTOMATION=ON), for the one step the page offers no control for: showing the lobby
// view. The driver is the launcher's parent, so a tree measured from the launcher leaves it out.
import { allProcesses } from './process-tree.mjs';
import { freePort } from '../../tests/shell/support/launcher-driver.mjs';
import { adoptGroup, killGroup, start, stop, waitUntil } from './processes.mjs';

async function request(base, method, path, body, timeoutMs = 30000) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const answer = await res.json();
  if (!res.ok)
    throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(answer.value ?? answer)}`);
  return answer.value;
}

// Starts the driver in its own process group with `env` (which the launcher inherits) and opens
// a session on the launcher; `launcherPid` is the launcher the driver started.
export async function startDrivenLauncher(launcher, env) {
  const port = await freePort();
  const driver = start('WebKitWebDriver', [`--port=${port}`], env);
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitUntil(
      async () => {
        if (driver.child.exitCode !== null)
          throw new Error(`WebKitWebDriver exited: ${driver.stderr()}`);
        return request(base, 'GET', '/status', undefined, 2000).then(
          () => true,
          () => false,
        );
      },
      15000,
      'WebKitWebDriver to listen',
    );
    const session = await request(
      base,
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: {
            timeouts: { pageLoad: 30000, script: 30000 },
            'webkitgtk:browserOptions': { binary: launcher, args: ['--automation'] },
          },
        },
      },
      60000,
    );
    const call = (method, path, body) =>
      request(base, method, `/session/${session.sessionId}${path}`, body);
    const started = await waitUntil(
      () => allProcesses().find((p) => p.ppid === driver.pid && p.comm === 'torva-launcher'),
      10000,
      'the launcher under WebKitWebDriver',
    );
    // The driver starts it in its own group today; should that change, the launcher's group is
    // ended as well.
    if (started.pgid !== driver.pid) adoptGroup(started.pgid);
    return {
      driver,
      launcherPid: started.pid,
      // Runs an async function body in the page: `done` is the last argument.
      run: (script, ...args) => call('POST', '/execute/async', { script, args }),
      eval: (script, ...args) => call('POST', '/execute/sync', { script, args }),
      close: async () => {
        // Ending the session closes the launcher; the group is ended whatever it answers.
        await request(base, 'DELETE', `/session/${session.sessionId}`, undefined, 5000).catch(
          () => {},
        );
        await stop(driver);
        if (started.pgid !== driver.pid) killGroup(started.pgid);
      },
    };
  } catch (e) {
    await stop(driver);
    throw new Error(`${e.message}\n${driver.stderr()}`, { cause: e });
  }
}
