// Drives the real launcher under Xvfb through WebKitWebDriver, speaking plain W3C WebDriver.
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const ROOT = resolve(new URL('../../..', import.meta.url).pathname);
export const BIN = process.env.TORVA_BIN_DIR ?? join(ROOT, 'build', 'bin');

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

// One X server for the whole test file; reuses DISPLAY when there is one. Without -noreset the
// server resets whenever its last client leaves, and refuses a client that connects meanwhile:
// a check run just as a stopped launcher lets go would fail to open the display.
export async function startDisplay() {
  if (process.env.DISPLAY) return { display: process.env.DISPLAY, stop: async () => {} };
  const xvfb = spawn(
    'Xvfb',
    ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
    {
      stdio: ['ignore', 'pipe', 'ignore'],
    },
  );
  const number = await firstLine(xvfb, 'Xvfb');
  return {
    display: `:${number}`,
    stop: async () => {
      xvfb.kill();
      await new Promise((r) => xvfb.once('exit', r));
    },
  };
}

// xdotool on `display`; its output as a list of lines. A window that goes away while xdotool
// walks the window tree (a launcher closing, a toolkit's short-lived windows) stops it with an X
// error and no output. That says nothing about the windows asked for, so the call is made again.
// A `search` that finds nothing answers 1 with no output: an empty list.
export async function xdotool(display, args, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const { error, out, err } = await new Promise((done) =>
      execFile(
        'xdotool',
        args,
        {
          env: { ...process.env, DISPLAY: display },
          timeout: Math.max(1, deadline - Date.now()),
        },
        (e, stdout, stderr) => done({ error: e, out: stdout, err: stderr }),
      ),
    );
    if (!error) return out.split('\n').filter(Boolean);
    if (/BadWindow|BadDrawable/.test(err) && Date.now() < deadline) {
      await sleep(50);
      continue;
    }
    if (args[0] === 'search' && error.code === 1 && out === '' && err === '') return [];
    throw new Error(`xdotool ${args.join(' ')}: ${err.trim() || error.message}`);
  }
}

async function request(base, method, path, body) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value ?? answer)}`);
  return answer.value;
}

// A running launcher with its own HOME and a WebDriver session on its one web view.
// `wrap` is a command the driver (and so the launcher) runs under, e.g. a restricted namespace;
// `binary` is the launcher to start, the build's unless given (an installed copy, say).
export async function startLauncher({
  display,
  env = {},
  home,
  wrap = [],
  binary = join(BIN, 'torva-launcher'),
} = {}) {
  const ownHome = home ?? mkdtempSync(join(tmpdir(), 'torva-home-'));
  const port = await freePort();
  // Drawn as for players: without a GPU the launcher turns WebKit's compositing off (set
  // WEBKIT_FORCE_COMPOSITING_MODE=1 to run these composited).
  const command = [...wrap, 'WebKitWebDriver', `--port=${port}`];
  const driver = spawn(command[0], command.slice(1), {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: {
      ...process.env,
      DISPLAY: display,
      HOME: ownHome,
      PATH: `${BIN}:${process.env.PATH}`,
      NO_AT_BRIDGE: '1',
      ...env,
    },
  });
  let driverErrors = '';
  driver.stderr.on('data', (d) => {
    driverErrors += d;
  });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      await request(base, 'GET', '/status');
      break;
    } catch (e) {
      if (i > 100) throw new Error(`WebKitWebDriver did not start: ${driverErrors}`, { cause: e });
      await sleep(100);
    }
  }
  const session = await request(base, 'POST', '/session', {
    capabilities: {
      alwaysMatch: {
        // Well past anything a test waits for, and far below the default of five minutes.
        timeouts: { pageLoad: 60000, script: 120000 },
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      },
    },
  });
  const id = session.sessionId;
  const call = (method, path, body) => request(base, method, `/session/${id}${path}`, body);
  const launcher = {
    home: ownHome,
    driverPid: driver.pid,
    // What the driver and the launcher it started wrote on standard error so far.
    errors: () => driverErrors,
    // Runs an async function body in the page: `done` is the last argument.
    run: (script, ...args) => call('POST', '/execute/async', { script, args }),
    eval: (script, ...args) => call('POST', '/execute/sync', { script, args }),
    url: () => call('GET', '/url'),
    // WebKit's media player can deadlock the web process when it is torn down while it is still
    // probing its source (WebKitGTK 2.50, GStreamer 1.22: about one navigation in twenty within
    // 100 ms of the load), so a launcher page is left only once its video has started or failed.
    navigate: async (url) => {
      await launcher.waitFor(`return location.protocol !== 'torva:' || document.readyState === 'complete' &&
        [...document.querySelectorAll('video')].every((v) => v.error || v.readyState >= 3 && v.currentTime > 0)`);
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
    waitFor: async (script, { tries = 200 } = {}) => {
      for (let i = 0; i < tries; i++) {
        const value = await launcher.eval(script);
        if (value) return value;
        await sleep(100);
      }
      throw new Error(`never true: ${script}`);
    },
    close: async () => {
      try {
        await request(base, 'DELETE', `/session/${id}`);
      } catch {
        /* the window may be gone already */
      }
      driver.kill();
      await new Promise((r) => driver.once('exit', r));
      // The launcher's web processes may still be finishing their writes there.
      if (!home) rmSync(ownHome, { recursive: true, force: true, maxRetries: 10 });
    },
  };
  return launcher;
}
