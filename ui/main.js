// Launcher page entry: puts the page's parts together and wires them to the document. The page
// talks to the native side only through native.js and fetches the manifest itself.
import { createAccount } from './account.js';
import { createBackgroundVideo } from './background-video.js';
import { createFileCheck } from './file-check.js';
import { createInstallFlow } from './install-flow.js';
import { createLaunch } from './launch.js';
import { createLobbyEntry } from './lobby-entry.js';
import { manifestLink } from './manifest-links.js';
import { closeWindow, errorText, invoke, listen, minimizeWindow, openUrl } from './native.js';
import { wireOptionsMenu } from './options-menu.js';
import { createPage } from './page.js';
import { findElements, onClick } from './page-elements.js';
import { createRefresh } from './refresh.js';

// Set at start-up; the lobby has no control on the launcher page yet, so it is entered from
// outside it (the benchmarks, the tests).
let lobby = null;

export async function enterLobby() {
  await lobby?.enter();
}

export function exitLobby() {
  lobby?.exit();
}

async function start() {
  const els = findElements(document);
  const page = createPage(els);
  const { state, view } = page;
  view.syncTaskControls();
  const video = createBackgroundVideo();
  video.start();
  try {
    state.platform = String(await invoke('current_platform_cmd'));
  } catch {
    // Never fails natively; "other" then shows the unsupported row instead of a dead page.
    state.platform = 'other';
  }

  const refresh = createRefresh(page);
  const installs = createInstallFlow(page);
  const play = createLaunch(page);
  const verifyFiles = createFileCheck(page);
  const account = createAccount(page, { play });
  const runNative = (command) => {
    invoke(command).catch((err) => view.showError(errorText(err)));
  };
  const openLink = (key) => {
    const url = manifestLink(state.manifest, key);
    if (!url) return;
    openUrl(url).catch((err) => view.showError(errorText(err)));
  };
  lobby = createLobbyEntry(page, { logout: account.logout, openLink, video });

  els.primaryBtn.addEventListener('click', (event) => {
    event.preventDefault();
    if (state.busy || els.primaryBtn.disabled) return;
    switch (els.primaryBtn.dataset.action) {
      case 'install':
        installs.install();
        break;
      case 'repair':
        installs.install({ repair: true });
        break;
      case 'play':
        play();
        break;
      case 'login':
        account.login();
        break;
      case 'retry':
        refresh();
        break;
      case 'resume':
        installs.resumeInstall();
        break;
      default:
        break;
    }
  });
  // The shell may be gone already; a window that stays is all that can happen then.
  onClick(els.winMinimize, () => {
    minimizeWindow().catch(() => {});
  });
  onClick(els.winClose, () => {
    closeWindow().catch(() => {});
  });
  wireOptionsMenu(page, { refresh, verifyFiles, runNative, openLink });
  onClick(els.retryBtn, () => {
    refresh();
  });
  onClick(els.pauseBtn, () => {
    installs.pauseInstall();
  });
  onClick(els.openLogsErrBtn, () => runNative('open_logs'));
  onClick(els.repairBtn, () => {
    installs.install({ repair: true });
  });
  onClick(els.reinstallBtn, () => {
    installs.install();
  });
  onClick(els.verifyDismissBtn, () => view.hideVerifyCard());
  account.wire();

  try {
    await listen('install-progress', (event) => installs.onProgress(event));
  } catch {
    // Without events the install still finishes; only the ring stays still.
  }
  try {
    await listen('game-state', video.onGameState);
  } catch {
    // Without them the video simply keeps playing while a game runs.
  }
  await Promise.all([account.restoreAuth(), refresh()]);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => {
    start();
  });
} else {
  start();
}
