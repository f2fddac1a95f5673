// Drives the real launcher through WebKitWebDriver, speaking plain W3C WebDriver: for the window
// tests, and for the benchmarks that need a step the page offers no control for.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { processTree } from './process-tree.mjs';
import { adoptGroup, freePort, killGroup, start, stop, waitUntil } from './processes.mjs';

export const ROOT = resolve(new URL('../../..', import.meta.url).pathname);
export const BIN = process.env.TORVA_BIN_DIR ?? join(ROOT, 'build', 'bin');

// Well past anything a test waits for, and far below WebDriver's default of five minutes.
const TIMEOUTS = { pageLoad: 60000, script: 120000 };
// What a driver that stopped answering is given on top of the session's own timeouts.
const MARGIN_MS = 30000;
// Hang guards only, each far past what it bounds on a loaded machine: the driver listening and
// starting its launcher (a second or two), and a state of the page a test waits for.
const START_LIMIT_MS = 60_000;
const WAIT_LIMIT_MS = 120_000;

async function request(base, method, path, body, timeoutMs) {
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

// A running launcher with its own HOME and a WebDriver session on its one web view.
// `env` is laid over ours (a variable set to undefined is not passed on); `wrap` is a command the
// driver (and so the launcher) runs under, e.g. a restricted namespace; `binary` is the launcher
// to start, the build's unless given (an installed copy, say). The driver runs in a process group
// of its own; `launcherPid` is the launcher it started, which a measured tree starts from.
export async function startLauncher({
  display,
  env = {},
  home,
  wrap = [],
  binary = join(BIN, 'torva-launcher'),
  timeouts = TIMEOUTS,
} = {}) {
  const ownHome = home ?? mkdtempSync(join(tmpdir(), 'torva-home-'));
  const port = await freePort();
  const callMs = Math.max(timeouts.pageLoad, timeouts.script) + MARGIN_MS;
  // Drawn as for players: without a GPU the launcher turns WebKit's compositing off (set
  // WEBKIT_FORCE_COMPOSITING_MODE=1 to run these composited).
  const command = [...wrap, 'WebKitWebDriver', `--port=${port}`];
  const driver = start(
    command[0],
    command.slice(1),
    {
      ...process.env,
      DISPLAY: display,
      HOME: ownHome,
      PATH: `${BIN}:${process.env.PATH}`,
      NO_AT_BRIDGE: '1',
      ...env,
    },
    // A test reads the launcher's warnings from its first line on.
    { stderrChars: Infinity },
  );
  const base = `http://127.0.0.1:${port}`;
  let launcherGroup = null;
  const ended = async () => {
    await stop(driver);
    if (launcherGroup !== null && launcherGroup !== driver.pid) killGroup(launcherGroup);
    // The launcher's web processes may still be finishing their writes there.
    if (!home) rmSync(ownHome, { recursive: true, force: true, maxRetries: 10 });
  };
  let id;
  let launcherPid;
  try {
    await waitUntil(
      async () => {
        if (driver.child.exitCode !== null)
          throw new Error(`WebKitWebDriver exited: ${driver.stderr()}`);
        return request(base, 'GET', '/status', undefined, 10_000).then(
          () => true,
          () => false,
        );
      },
      START_LIMIT_MS,
      'WebKitWebDriver to listen',
    );
    const session = await request(
      base,
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: {
            timeouts,
            'webkitgtk:browserOptions': { binary, args: ['--automation'] },
          },
        },
      },
      callMs,
    );
    id = session.sessionId;
    // The driver's child, or below a wrapping command.
    const started = await waitUntil(
      () => {
        const ours = processTree(driver.pid).filter((p) => p.comm === 'torva-launcher');
        if (ours.length > 1) throw new Error(`one launcher under the driver, found ${ours.length}`);
        return ours[0];
      },
      START_LIMIT_MS,
      'the launcher under WebKitWebDriver',
    );
    launcherPid = started.pid;
    // Should the driver put the launcher in a group of its own, that group is ended as well.
    launcherGroup = started.pgid;
    if (launcherGroup !== driver.pid) adoptGroup(launcherGroup);
  } catch (e) {
    await ended();
    throw new Error(`${e.message}\n${driver.stderr()}`, { cause: e });
  }
  const call = (method, path, body) => request(base, method, `/session/${id}${path}`, body, callMs);
  const launcher = {
    home: ownHome,
    driverPid: driver.pid,
    launcherPid,
    // What the driver and the launcher it started wrote on standard error so far.
    errors: () => driver.stderr(),
    // Runs an async function body in the page: `done` is the last argument.
    run: (script, ...args) => call('POST', '/execute/async', { script, args }),
    eval: (script, ...args) => call('POST', '/execute/sync', { script, args }),
    url: () => call('GET', '/url'),
    // WebKit's media player, drawing without compositing, can deadlock the web process when it is
    // torn down during its first moments of play (WebKitGTK 2.50, GStreamer 1.22: a pipeline state
    // change on the main thread waits for a streaming thread that waits for the main thread to
    // draw). On two loaded cores about one page in sixty hung as it was left just after its video
    // started (7 in some 450); none of 900 did once the video had played a second. So a launcher page is left
    // only once each of its videos has failed or played past its first second: a video the page
    // holds before then makes this wait fail at its hang guard instead.
    navigate: async (url) => {
      await launcher.waitFor(`return location.protocol !== 'torva:' || document.readyState === 'complete' &&
        [...document.querySelectorAll('video')].every((v) => v.error || v.readyState >= 3 && v.currentTime > 1)`);
      return call('POST', '/url', { url });
    },
    rect: () => call('GET', '/window/rect'),
    windowHandles: () => call('GET', '/window/handles'),
    // A real click through the window's input, so the page sees a user gesture.
    click: async (selector) => {
      const element = await call('POST', '/element', { using: 'css selector', value: selector });
      return call('POST', `/element/${Object.values(element)[0]}/click`, {});
    },
    screenshot: async () => Buffer.from(await call('GET', '/screenshot'), 'base64'),
    // Calls launcherBridge.invoke and answers {ok} or {error}.
    invoke: (command, args) =>
      launcher.run(
        `const [command, args, done] = arguments;
       window.launcherBridge.invoke(command, args).then((ok) => done({ ok }), (error) => done({ error }));`,
        command,
        args ?? {},
      ),
    // Evaluates `script` until it answers something truthy; `timeoutMs` is a hang guard only.
    waitFor: async (script, { timeoutMs = WAIT_LIMIT_MS } = {}) => {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const value = await launcher.eval(script);
        if (value) return value;
        if (Date.now() > deadline) throw new Error(`never true within ${timeoutMs} ms: ${script}`);
        await sleep(100);
      }
    },
    // Ending the session closes the launcher; the groups are ended whatever it answers.
    close: async () => {
      await request(base, 'DELETE', `/session/${id}`, undefined, 5000).catch(() => {
        /* the window may be gone already */
      });
      await ended();
    },
  };
  return launcher;
}
