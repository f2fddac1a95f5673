// A small desktop on the benchmark's own X server: a real window manager (openbox), so that
// windows can be iconified and focus moves between them as on a player's machine, and the
// xdotool/xprop calls that put a window in a given state and check that it is in it.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { output, start, waitUntil } from './processes.mjs';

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
    10000,
    'openbox to manage the screen',
  );
  return { wm, desktop };
}

export class Desktop {
  constructor(display) {
    this.display = display;
    this.env = { ...process.env, DISPLAY: display };
  }

  run(cmd, args, timeout = 10000) {
    return output(cmd, args, { env: this.env, timeout });
  }

  async xdotool(args, what, timeout = 10000) {
    const out = await this.run('xdotool', args, timeout);
    if (out === null)
      throw new Error(`xdotool ${args.join(' ')} failed or overran ${timeout} ms (${what})`);
    return out.trim();
  }

  // The mapped top-level window of a process (GTK names its windows' owner in _NET_WM_PID).
  // Without --all, xdotool matches a window meeting any one of the conditions.
  async windowOf(pid, what) {
    const ids = await waitUntil(
      async () => {
        const out = await this.run(
          'xdotool',
          ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '.'],
          3000,
        );
        return out && out.trim() ? out.trim().split('\n') : null;
      },
      20000,
      `a window of ${what} (pid ${pid})`,
      200,
    );
    return ids[0];
  }

  async activeWindow() {
    return ((await this.run('xdotool', ['getactivewindow'])) ?? '').trim() || null;
  }

  async describe(window) {
    const name = ((await this.run('xdotool', ['getwindowname', window])) ?? '').trim();
    const pid = ((await this.run('xdotool', ['getwindowpid', window])) ?? '').trim();
    return `window ${window} "${name}"${pid ? ` of pid ${pid}` : ''}`;
  }

  // 'Normal', 'Iconic' or 'Withdrawn', as the window manager recorded it in WM_STATE.
  async wmState(window) {
    const out = (await this.run('xprop', ['-id', window, 'WM_STATE'])) ?? '';
    return (/window state: (\w+)/.exec(out) ?? [])[1] ?? null;
  }

  // Asks the window manager to focus the window and waits until it has.
  async activate(window, what) {
    await waitUntil(
      async () => {
        await this.run('xdotool', ['windowactivate', window], 3000);
        return (await this.activeWindow()) === window;
      },
      10000,
      `the window manager to focus ${what}`,
      300,
    );
  }

  async minimize(window, what) {
    await this.run('xdotool', ['windowminimize', window], 3000);
    await waitUntil(
      async () => (await this.wmState(window)) === 'Iconic',
      10000,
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
