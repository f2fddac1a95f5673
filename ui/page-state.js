// The launcher page's record of what it knows, and the questions about it every part asks. Pure:
// the record is plain data, and nothing here reads the page or the bridge.

export function createPageState() {
  return {
    manifest: null,
    install: null,
    platform: 'other',
    busy: false,
    // Which native task makes the page busy: 'install', 'repair', 'verify', 'play' or 'uninstall'.
    task: null,
    authBusy: false,
    username: null,
    // The last refresh could not reach the release host; an installed build still plays.
    hostDown: false,
    // A paused install: { args } to send again on 계속, the last progress event it drew, its tagline.
    paused: null,
    // The latest progress event of the running install, kept for the pause to show.
    lastProgress: null,
    // cancel_install has been asked and the install has not answered yet.
    pausing: false,
    // The download size of the update offered, for the manifest it was asked for:
    // { manifest, downloadBytes }, the bytes null until the native side has told them (or when it
    // cannot tell).
    updateSize: null,
  };
}

export function isLoggedIn(state) {
  return state.username !== null && state.username !== undefined;
}

export function installRunning(state) {
  return state.busy && (state.task === 'install' || state.task === 'repair');
}
