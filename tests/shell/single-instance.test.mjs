// One launcher per player: started again while it runs (same home, display and session bus), the
// launcher brings the running window back and exits with 0 instead of opening a second window
// that would install into the same folders. Plain starts, as a player's, without --automation.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, afterEach, before, describe, it } from 'node:test';

import { startDisplay, xdotool as xdotoolOn } from '../support/window/display.mjs';
import { BIN } from '../support/window/launcher-driver.mjs';
import { startSessionBus } from '../support/window/session-bus.mjs';

const LAUNCHER = join(BIN, 'torva-launcher');
// Bounds on waits that should end at once, so a launcher that never shows or never exits fails
// the test instead of hanging it.
const WAIT_MS = 60000;

async function stop(child) {
  child.kill();
  await exited(child, WAIT_MS);
}

function exited(child, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ code: 'still running', signal: null }), ms);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal });
    });
  });
}

describe('one launcher per player', () => {
  let display;
  let bus;
  const running = [];
  const homes = [];
  before(async () => {
    display = await startDisplay();
    // Both launchers share it, as two starts in one desktop session do.
    bus = await startSessionBus();
  });
  // Each test leaves no launcher behind, whatever it found, and no window of one: the X server
  // lets go of a killed client's windows a moment after the process has gone.
  afterEach(async () => {
    for (const child of running.splice(0)) {
      if (child.exitCode === null && child.signalCode === null) await stop(child);
    }
    assert.deepEqual(await windowsGone(), [], 'a stopped launcher left its window');
  });
  after(async () => {
    await bus?.stop();
    await display?.stop();
    for (const home of homes) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
  });

  const xdotool = (...args) => xdotoolOn(display.display, args, WAIT_MS);
  // The launcher's windows by class; mapped ones only with `visible`.
  const windows = ({ visible = false, sync = false } = {}) =>
    xdotool(
      'search',
      ...(sync ? ['--sync'] : []),
      ...(visible ? ['--onlyvisible'] : []),
      '--classname',
      '^torva-launcher$',
    );

  // The launcher's windows once they have gone, or those still there when the wait ends.
  async function windowsGone() {
    const deadline = Date.now() + WAIT_MS;
    let left = await windows();
    while (left.length > 0 && Date.now() < deadline) {
      await sleep(100);
      left = await windows();
    }
    return left;
  }

  function start(env) {
    const home = mkdtempSync(join(tmpdir(), 'torva-home-'));
    homes.push(home);
    const child = launch({ HOME: home, ...env });
    child.home = home;
    return child;
  }
  function launch(env) {
    const all = { ...process.env, DISPLAY: display.display, NO_AT_BRIDGE: '1', ...env };
    for (const [key, value] of Object.entries(all)) if (value === undefined) delete all[key];
    const child = spawn(LAUNCHER, [], { env: all, stdio: ['ignore', 'ignore', 'pipe'] });
    let errors = '';
    child.stderr.on('data', (d) => {
      errors += d;
    });
    child.errors = () => errors;
    running.push(child);
    return child;
  }

  it('brings the running window back when started again, and exits with 0 without a second window', async () => {
    const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
    const first = start(env);
    const [window, ...others] = await windows({ visible: true, sync: true });
    assert.deepEqual(others, [], first.errors());
    const before = await windows();
    // Hidden as a minimised window is: presenting it is what maps it again. Without a window
    // manager the active window is not tracked, but the map state is the X server's own.
    await xdotool('windowunmap', '--sync', window);
    assert.deepEqual(await windows({ visible: true }), []);

    const second = launch({ ...env, HOME: first.home });
    const { code, signal } = await exited(second, WAIT_MS);
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, second.errors());

    assert.deepEqual(
      await windows({ visible: true, sync: true }),
      [window],
      'the first window is shown again',
    );
    assert.deepEqual(await windows(), before, 'no window was added');
    assert.equal(first.exitCode, null, 'the first launcher still runs');
  });

  const noBus = [
    ['without a session bus address', { DBUS_SESSION_BUS_ADDRESS: undefined }],
    // An abstract socket: a socket path that does not exist stops WebKit's own sandbox (bwrap
    // cannot bind it into the web process), with or without the launcher's use of the bus.
    [
      'when nothing listens at the session bus address',
      { DBUS_SESSION_BUS_ADDRESS: `unix:abstract=torva-no-bus-${process.pid}-${Date.now()}` },
    ],
  ];
  for (const [name, env] of noBus) {
    it(`starts and shows its window ${name}`, async () => {
      const launcher = start(env);
      const shown = await Promise.race([
        windows({ visible: true, sync: true }),
        exited(launcher, WAIT_MS).then(({ code }) => `exited with ${code}: ${launcher.errors()}`),
      ]);
      assert.equal(shown.length, 1, String(shown));
      assert.equal(launcher.exitCode, null, 'still running');
      await stop(launcher);
      assert.deepEqual(await windowsGone(), []);
    });
  }
});
