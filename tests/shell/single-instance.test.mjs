// One launcher per player: started again while it runs (same home, display and session bus), the
// launcher brings the running window back and exits with 0 instead of opening a second window
// that would install into the same folders. Plain starts, as a player's, without --automation.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';

import { BIN, firstLine, startDisplay } from './support/launcher-driver.mjs';

const LAUNCHER = join(BIN, 'torva-launcher');
// Bounds on waits that should end at once, so a launcher that never shows or never exits fails
// the test instead of hanging it.
const WAIT_MS = 60000;

// A private session bus both launchers share, as two starts in one desktop session do.
async function startBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await firstLine(daemon, 'dbus-daemon');
  return { address, stop: async () => { daemon.kill(); await new Promise((r) => daemon.once('exit', r)); } };
}

async function stop(child) {
  child.kill();
  await exited(child, WAIT_MS);
}

function exited(child, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ code: 'still running', signal: null }), ms);
    child.once('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal }); });
  });
}

describe('one launcher per player', () => {
  let display;
  let bus;
  const running = [];
  const homes = [];
  before(async () => {
    display = await startDisplay();
    bus = await startBus();
  });
  // Each test leaves no launcher behind, whatever it found.
  afterEach(async () => {
    for (const child of running.splice(0)) {
      if (child.exitCode === null && child.signalCode === null) await stop(child);
    }
  });
  after(async () => {
    await bus?.stop();
    await display?.stop();
    for (const home of homes) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
  });

  const xdotool = (...args) => new Promise((resolve, reject) => execFile('xdotool', args,
    { env: { ...process.env, DISPLAY: display.display }, timeout: WAIT_MS },
    // search answers 1 when it finds nothing: that is an empty list here.
    (error, out) => (error && !(error.code === 1 && out === '') ? reject(error) : resolve(out.split('\n').filter(Boolean)))));
  // The launcher's windows by class; mapped ones only with `visible`.
  const windows = ({ visible = false, sync = false } = {}) => xdotool('search',
    ...(sync ? ['--sync'] : []), ...(visible ? ['--onlyvisible'] : []), '--classname', '^torva-launcher$');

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
    child.stderr.on('data', (d) => { errors += d; });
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

    assert.deepEqual(await windows({ visible: true, sync: true }), [window], 'the first window is shown again');
    assert.deepEqual(await windows(), before, 'no window was added');
    assert.equal(first.exitCode, null, 'the first launcher still runs');
  });

  const noBus = [
    ['without a session bus address', { DBUS_SESSION_BUS_ADDRESS: undefined }],
    // An abstract socket: a socket path that does not exist stops WebKit's own sandbox (bwrap
    // cannot bind it into the web process), with or without the launcher's use of the bus.
    ['when nothing listens at the session bus address',
      { DBUS_SESSION_BUS_ADDRESS: `unix:abstract=torva-no-bus-${process.pid}-${Date.now()}` }],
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
      assert.deepEqual(await windows({ visible: true }), []);
    });
  }
});
