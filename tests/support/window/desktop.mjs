// A small desktop on our own X server: a real window manager (openbox), so that windows can be
// iconified and focus moves between them as on a player's machine, and the xdotool/xprop calls
// that put a window in a given state and check that it is in it.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { xdotool } from './display.mjs';
import { output, start, waitUntil } from './processes.mjs';

// Hang guards only, far past what each bounds on a loaded machine: a window manager taking the
// screen, a window showing or changing state, and one xdotool call.
const WAIT_LIMIT_MS = 60_000;
const CALL_LIMIT_MS = 10_000;

export async function startWindowManager(display, home) {
  mkdirSync(home, { recursive: true });
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const wm = start('openbox', ['--sm-disable'], env);
  const desktop = new Desktop(display);
  // A window manager announces itself on the root window once it manages the screen.
  await waitUntil(
    async () => {
      if (wm.child.exitCode !== null) throw new Error(`openbox exited: ${wm.stderr()}`);
      return /window id #/.test(
        (await desktop.run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])) ?? '',
      );
    },
    WAIT_LIMIT_MS,
    'openbox to manage the screen',
  );
  return { wm, desktop };
}

export class Desktop {
  constructor(display) {
    this.display = display;
    this.env = { ...process.env, DISPLAY: display };
  }

  // Any other program on this display; its output, or null when it fails or overruns.
  run(cmd, args, timeout = 10000) {
    return output(cmd, args, { env: this.env, timeout });
  }

  async xdotool(args, what, timeout = 10000) {
    try {
      return await xdotool(this.display, args, timeout);
    } catch (e) {
      throw new Error(`${e.message} (${what})`, { cause: e });
    }
  }

  // The windows xdotool finds for `conditions`; none as well when the search itself fails, as
  // the callers poll until the window they wait for shows.
  search(conditions, timeout = CALL_LIMIT_MS) {
    return xdotool(this.display, ['search', ...conditions], timeout).catch(() => []);
  }

  // The mapped top-level window of a process (GTK names its windows' owner in _NET_WM_PID).
  // Without --all, xdotool matches a window meeting any one of the conditions.
  async windowOf(pid, what) {
    const ids = await waitUntil(
      async () => {
        const found = await this.search([
          '--all',
          '--onlyvisible',
          '--pid',
          String(pid),
          '--name',
          '.',
        ]);
        return found.length ? found : null;
      },
      2 * WAIT_LIMIT_MS,
      `a window of ${what} (pid ${pid})`,
      200,
    );
    return ids[0];
  }

  // The first line xdotool answers, or '' when it fails: for looking, not for acting.
  async ask(args, timeout = 10000) {
    return ((await xdotool(this.display, args, timeout).catch(() => []))[0] ?? '').trim();
  }

  async activeWindow() {
    return (await this.ask(['getactivewindow'])) || null;
  }

  async describe(window) {
    const name = await this.ask(['getwindowname', window]);
    const pid = await this.ask(['getwindowpid', window]);
    return `window ${window} "${name}"${pid ? ` of pid ${pid}` : ''}`;
  }

  // 'Normal', 'Iconic' or 'Withdrawn', as the window manager recorded it in WM_STATE.
  async wmState(window) {
    const out = (await this.run('xprop', ['-id', window, 'WM_STATE'])) ?? '';
    return (/window state: (\w+)/.exec(out) ?? [])[1] ?? null;
  }

  // Asks the window manager to focus the window and waits until it has. A refused request is
  // asked again: the check after it is what counts.
  async activate(window, what) {
    await waitUntil(
      async () => {
        await this.ask(['windowactivate', window], CALL_LIMIT_MS);
        return (await this.activeWindow()) === window;
      },
      WAIT_LIMIT_MS,
      `the window manager to focus ${what}`,
      300,
    );
  }

  async minimize(window, what) {
    await this.ask(['windowminimize', window], CALL_LIMIT_MS);
    await waitUntil(
      async () => (await this.wmState(window)) === 'Iconic',
      WAIT_LIMIT_MS,
      `${what} to be iconified`,
      200,
    );
  }

  async click(window, x, y, what) {
    await this.xdotool(['mousemove', '--window', window, String(x), String(y), 'click', '1'], what);
  }

  async type(text, what) {
    await this.xdotool(['type', '--delay', '40', text], what);
  }

  async key(name, what) {
    await this.xdotool(['key', name], what);
  }
}
