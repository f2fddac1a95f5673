// The native side, reached only through window.launcherBridge, which the shell installs before any
// page script runs. Every call answers a promise, so a missing bridge or a synchronous throw lands
// in the caller's catch.

// What download_and_install rejects with once cancel_install has stopped it: a pause, not a fault.
export const INSTALL_CANCELLED = 'install: cancelled';

// What download_and_install and uninstall_game reject with, before doing anything, while a game
// started from the installed build runs (from this launcher or an earlier one): nothing failed,
// the player only has to close the game first.
const GAME_RUNNING_REFUSALS = new Set([
  'install: the game is running; close it to update',
  'install: the game is running; close it to remove it',
]);

export function isGameRunningRefusal(text) {
  return GAME_RUNNING_REFUSALS.has(text);
}

function bridge() {
  const b = window.launcherBridge;
  if (!b) throw new Error('launcher bridge unavailable');
  return b;
}

export async function invoke(command, args) {
  return args === undefined ? bridge().invoke(command) : bridge().invoke(command, args);
}

export async function listen(event, handler) {
  return bridge().listen(event, handler);
}

export async function openUrl(url) {
  return bridge().opener.openUrl(url);
}

export async function minimizeWindow() {
  return bridge().window.minimize();
}

export async function closeWindow() {
  return bridge().window.close();
}

// Native rejections are plain strings; the page's own failures are Error objects.
export function errorText(err) {
  if (
    err !== null &&
    typeof err === 'object' &&
    err.message !== undefined &&
    err.message !== null
  ) {
    return String(err.message);
  }
  return String(err);
}
