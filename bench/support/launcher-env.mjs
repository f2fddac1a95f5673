// The environment every benchmarked program runs in: its own HOME and runtime folder, none of the
// caller's desktop session, and the dev build's tools first on the search path.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

const ROOT = resolve(new URL('../..', import.meta.url).pathname);

// `rendering`: 'default' sets none of WebKit's compositing variables, so the launcher chooses as
// for a player (without a GPU render node it draws without compositing); 'composited' sets
// WEBKIT_FORCE_COMPOSITING_MODE=1, WebKit's own default on any machine; 'off' sets
// WEBKIT_DISABLE_COMPOSITING_MODE=1.
export function launcherEnv(display, home, { rendering }) {
  if (!['default', 'composited', 'off'].includes(rendering))
    throw new Error(`unknown rendering ${rendering}`);
  const env = { ...process.env };
  for (const k of Object.keys(env))
    if (
      k.startsWith('XDG_') ||
      k === 'DBUS_SESSION_BUS_ADDRESS' ||
      k === 'WEBKIT_DISABLE_COMPOSITING_MODE' ||
      k === 'WEBKIT_FORCE_COMPOSITING_MODE'
    )
      // Undefined rather than deleted, so that laid over another environment (as the launcher
      // driver lays its caller's over its own) it still takes the variable out; Node passes no
      // undefined variable on to a child.
      env[k] = undefined;
  // Sound and other per-session helpers keep their runtime files in the run's HOME, not in /tmp.
  const runtime = join(home, '.runtime');
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return {
    ...env,
    DISPLAY: display,
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    ...(rendering === 'composited' ? { WEBKIT_FORCE_COMPOSITING_MODE: '1' } : {}),
    ...(rendering === 'off' ? { WEBKIT_DISABLE_COMPOSITING_MODE: '1' } : {}),
    NO_AT_BRIDGE: '1',
    // The launcher unpacks with the `ditto` found first on the search path.
    PATH: `${join(ROOT, 'build-dev', 'bin')}:${process.env.PATH}`,
  };
}
