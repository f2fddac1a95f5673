// A private D-Bus session bus, as a desktop session starts one: launchers started on it find each
// other there, and the accessibility bus is found through it.
import { firstLine, start, stop, withTimeout } from './processes.mjs';

export async function startSessionBus(env = process.env) {
  // In a group of its own, so the services it starts on demand end with it.
  const daemon = start('dbus-daemon', ['--session', '--nofork', '--print-address=1'], env, {
    stdout: 'pipe',
  });
  let address;
  try {
    // A hang guard only: the daemon prints its address as soon as it listens.
    address = await withTimeout(firstLine(daemon.child, 'dbus-daemon'), 60_000, 'dbus-daemon');
  } catch (e) {
    await stop(daemon);
    throw new Error(`${e.message}: ${daemon.stderr()}`, { cause: e });
  }
  return { address, stop: () => stop(daemon) };
}
