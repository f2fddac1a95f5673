// The real launcher as a screen reader meets it: its accessible tree read over AT-SPI on a desktop
// accessibility bus of its own, the web page reached through the window as any assistive
// technology reaches it, and the primary button pressed by its accessible action.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';

import { startDevServer } from '../../tools/devserver/server.mjs';
import { startDisplay } from '../support/window/display.mjs';
import { listenOnFixedPort } from '../support/window/fixed-port.mjs';
import { ROOT, startLauncher } from '../support/window/launcher-driver.mjs';
import { start, stop } from '../support/window/processes.mjs';
import { startSessionBus } from '../support/window/session-bus.mjs';

const BUILD = process.env.TORVA_BUILD_DIR ?? join(ROOT, 'build');
const SAMPLE_ZIP = join(BUILD, 'devserver', 'torva_dev_mac.zip');
// The test build's manifest address names this port (see tools/test.sh).
const PORT = Number(process.env.TORVA_E2E_PORT ?? 47900);
const READER = join(ROOT, 'tests/shell/support/atspi-tree.py');
// Debian's own: the GObject bindings the reader needs are installed for it, not for another
// python3 that may come first on the search path.
const PYTHON = '/usr/bin/python3';
const BUS_LAUNCHER = '/usr/libexec/at-spi-bus-launcher';
// The bound on waits for what should come at once, so a tree that never shows fails instead of
// hanging: a hang guard only, far past the seconds an install or a busy bus takes.
const WAIT_LIMIT_MS = 120_000;

function run(command, args, env) {
  return new Promise((resolve) => {
    execFile(command, args, { env, maxBuffer: 64 * 1024 * 1024 }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }),
    );
  });
}

function* nodes(tree) {
  yield tree;
  for (const child of tree.children) yield* nodes(child);
}

describe(
  'the launcher on the accessibility bus',
  { skip: existsSync(SAMPLE_ZIP) ? false : `no sample game zip at ${SAMPLE_ZIP}; build first` },
  () => {
    let display;
    let session;
    let a11y;
    let dev;
    let launcher;
    let pid;
    let env;

    const text = (id) =>
      launcher.eval(`return document.getElementById(${JSON.stringify(id)}).textContent.trim()`);
    const waitForLabel = (label) =>
      launcher.waitFor(
        `return document.getElementById('primary-label').textContent.trim() === ${JSON.stringify(label)}`,
        { timeoutMs: WAIT_LIMIT_MS },
      );
    // The primary button's name by the page's own markup (labelled by, else its label, else its
    // content), with the words it shows. Content is taken as drawn (innerText, so in the capitals
    // the style sets), as WebKit names it and a screen reader reads it out.
    const primaryName = () =>
      launcher.eval(`const b = document.getElementById('primary-btn');
    const by = b.getAttribute('aria-labelledby');
    const name = by ? by.split(/\\s+/).map((id) => document.getElementById(id)?.innerText ?? '').join(' ')
                    : (b.getAttribute('aria-label') ?? '').trim() || b.innerText;
    return { name: name.trim().replace(/\\s+/g, ' '), shown: document.getElementById('primary-label').innerText.trim() };`);
    // What the page itself says the ring holds: what a screen reader should hear.
    const ringAttributes = () =>
      launcher.eval(`const ring = document.getElementById('progress-ring');
    return ['aria-label', 'aria-valuenow', 'aria-valuemin', 'aria-valuemax', 'aria-valuetext'].map((a) => ring.getAttribute(a));`);

    const readTree = async () => {
      const { code, stdout, stderr } = await run(PYTHON, [READER, '--pid', String(pid)], env);
      assert.equal(code, 0, `the reader failed (${code}): ${stderr}`);
      return JSON.parse(stdout);
    };
    // The tree once `ready` holds in it: the web process answers for the page a moment after the
    // window itself is on the bus, and builds the page's nodes as it lays the page out.
    const treeWhere = async (ready, what) => {
      const deadline = Date.now() + WAIT_LIMIT_MS;
      let last;
      do {
        last = [...nodes(await readTree())];
        if (ready(last)) return last;
        await sleep(100);
      } while (Date.now() < deadline);
      assert.fail(
        `never ${what}; the tree had ${JSON.stringify(last.map(({ name, role }) => [role, name]))}`,
      );
    };
    const button = (list, name) => list.find((n) => n.role === 'push button' && n.name === name);
    const progressBars = (list) => list.filter((n) => n.role === 'progress bar');

    before(async () => {
      display = await startDisplay();
      // A session bus of our own, and on it the desktop's accessibility bus, as a desktop session
      // starts them: the launcher's toolkit and the reader both find the second through the first.
      const base = { ...process.env, DISPLAY: display.display };
      delete base.AT_SPI_BUS_ADDRESS;
      delete base.NO_AT_BRIDGE;
      session = await startSessionBus(base);
      env = { ...base, DBUS_SESSION_BUS_ADDRESS: session.address };
      // In a process group of its own, so whatever it starts in turn (the accessibility bus's own
      // dbus-daemon, the registry that bus starts) ends with it.
      a11y = start(BUS_LAUNCHER, ['--launch-immediately'], env);
      const owned = [
        '--session',
        '--print-reply',
        '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner',
        'string:org.a11y.Bus',
      ];
      const deadline = Date.now() + WAIT_LIMIT_MS;
      for (;;) {
        const { stdout } = await run('dbus-send', owned, env);
        if (/boolean true/.test(stdout)) break;
        if (Date.now() > deadline || a11y.child.exitCode !== null)
          throw new Error(`${BUS_LAUNCHER} did not take org.a11y.Bus: ${a11y.stderr()}`);
        await sleep(100);
      }
      dev = await listenOnFixedPort(() => startDevServer({ zipPath: SAMPLE_ZIP, port: PORT }));
      // The driver keeps the toolkit's accessibility bridge out (NO_AT_BRIDGE) for the other window
      // tests; here it is the point, so the variable is taken out again (undefined: not passed on).
      launcher = await startLauncher({
        display: display.display,
        env: {
          DBUS_SESSION_BUS_ADDRESS: session.address,
          NO_AT_BRIDGE: undefined,
          AT_SPI_BUS_ADDRESS: undefined,
        },
      });
      pid = launcher.launcherPid;
    });
    after(async () => {
      await launcher?.close();
      await dev?.close();
      if (a11y) await stop(a11y);
      await session?.stop();
      await display?.stop();
    });

    it('names the primary button as the player reads it, and gives the ring its value as a progress bar', async () => {
      await waitForLabel('Install');
      const { name, shown } = await primaryName();
      assert.ok(
        name.includes(shown),
        `the name ${JSON.stringify(name)} holds the words shown, ${JSON.stringify(shown)}`,
      );
      const list = await treeWhere(
        (l) => button(l, name) && progressBars(l).length > 0,
        `a button named ${name} and a progress bar`,
      );
      const install = button(list, name);
      assert.ok(
        install.states.includes('enabled') && install.states.includes('focusable'),
        JSON.stringify(install.states),
      );
      assert.ok(install.actions.length > 0, 'a screen reader can press it');

      const [label, now, min, max, valueText] = await ringAttributes();
      const bars = progressBars(list);
      assert.equal(bars.length, 1, JSON.stringify(bars));
      const [ring] = bars;
      assert.equal(ring.name, label);
      assert.deepEqual(
        [ring.value.current, ring.value.minimum, ring.value.maximum],
        [Number(now), Number(min), Number(max)],
      );
      // WebKit gives the value's words as the object attribute screen readers look for; the Value
      // interface's own text, newer in AT-SPI, it leaves empty.
      assert.equal(
        ring.attributes.valuetext,
        valueText,
        JSON.stringify({ ...ring, children: undefined }),
      );
    });

    it('installs when the button is pressed through its accessible action; the ring then reads full', async () => {
      const before = await primaryName();
      const { code, stdout, stderr } = await run(
        PYTHON,
        [READER, '--pid', String(pid), '--press', before.name],
        env,
      );
      assert.equal(code, 0, stderr);
      assert.equal(JSON.parse(stdout).pressed, before.name);
      await waitForLabel('로그인');
      assert.equal(await text('status-tagline'), '최신 상태');

      const { name } = await primaryName();
      const [, now, , , valueText] = await ringAttributes();
      assert.equal(now, '100');
      const list = await treeWhere(
        (l) => button(l, name) && progressBars(l).some((b) => b.value?.current === 100),
        `a button named ${name} beside a full ring`,
      );
      assert.equal(button(list, before.name), undefined, 'the old name is gone');
      const [ring] = progressBars(list);
      assert.equal(
        ring.attributes.valuetext,
        valueText,
        JSON.stringify({ ...ring, children: undefined }),
      );
    });
  },
);
