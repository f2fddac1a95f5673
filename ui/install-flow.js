// Installing, updating and repairing the build, pausing a download and carrying it on, and the
// rate line that follows the download.
import { MANIFEST_URL } from './addresses.js';
import { formatInstallError } from './format.js';
import { INSTALL_CANCELLED, errorText, invoke, isGameRunningRefusal } from './native.js';
import { installRunning } from './page-state.js';
import { addTransferSample, transferText } from './transfer-rate.js';

// How often the rate line is redrawn: often enough to follow the link, rarely enough to be read.
const RATE_REDRAW_MS = 250;

export function createInstallFlow({ state, view, decide, setBusy, setInstall }) {
  const rate = { samples: [], timer: null };

  function drawRate() {
    view.setRateText(transferText(rate.samples, performance.now()));
  }

  // Called with every progress event: the pause control and the rate line belong to an install's
  // download alone (a file check or the unpacking has nothing to pause and no link to measure).
  function followDownload(event) {
    if (!installRunning(state)) return;
    state.lastProgress = event ?? null;
    if (event?.phase !== 'download') {
      stopFollowingDownload();
      return;
    }
    view.showPauseControl();
    rate.samples = addTransferSample(rate.samples, event, performance.now());
    if (rate.timer === null) {
      view.showRateLine();
      drawRate();
      // Redrawn on a beat rather than per event: chunks arrive by the thousand, and a link that
      // stops sending has to read as slowing down although no event says so.
      rate.timer = setInterval(drawRate, RATE_REDRAW_MS);
    }
  }

  function stopFollowingDownload() {
    if (rate.timer !== null) clearInterval(rate.timer);
    rate.timer = null;
    rate.samples = [];
    view.hideRateLine();
  }

  function onProgress(event) {
    view.renderProgress(event);
    followDownload(event);
  }

  // A repair is an install of the same build that fetches only the files a check found wanting;
  // the native side answers it with the new record, exactly as an install.
  async function install({ repair = false } = {}) {
    if (!state.manifest || state.busy) return;
    const args = { manifest: state.manifest, manifestUrl: MANIFEST_URL };
    if (repair) args.repair = true;
    await runInstall(args);
  }

  // 계속 sends exactly what was paused, the manifest of then included: the native side carries on
  // from the bytes it kept for that build.
  async function resumeInstall() {
    const paused = state.paused;
    if (!paused || state.busy) return;
    await runInstall(paused.args, paused);
  }

  async function runInstall(args, resumed = null) {
    const repair = args.repair === true;
    setBusy(repair ? 'repair' : 'install');
    state.paused = null;
    state.lastProgress = null;
    state.pausing = false;
    view.hideError();
    // Whatever a check found is settled by this install, one way or the other, unless it is
    // refused before it begins.
    const restoreVerifyCard = view.setVerifyCardAside();
    if (resumed) {
      view.showResuming(resumed.tagline, resumed.event);
    } else if (repair) {
      view.setTagline('문제가 있는 파일을 다시 받는 중…');
      view.beginProgress('준비 중', 'REPAIRING');
    } else {
      view.setPrimary('준비 중', true, '');
    }
    const tagline = view.tagline();
    try {
      const record = await invoke('download_and_install', args);
      setInstall(record);
      decide();
      if (repair) {
        view.flashTagline('복구 완료');
        view.announce('복구 완료');
      }
    } catch (err) {
      const text = errorText(err);
      if (text === INSTALL_CANCELLED) {
        // Not busy any more before drawing, so the redraw neither offers a pause nor feeds the
        // rate.
        setBusy(null);
        state.paused = { args, event: state.lastProgress, tagline };
        // A refused earlier press may still be on the card; the pause has answered it.
        view.hideError();
        decide();
        return;
      }
      if (isGameRunningRefusal(text)) {
        // Nothing was touched: the page is as before the press, with the reason in the tagline.
        setBusy(null);
        restoreVerifyCard();
        decide();
        view.setTagline(text);
        return;
      }
      view.showError(formatInstallError(text));
      // Retrying a failed install installs again; a refresh would only re-offer the same button.
      view.showRetry(repair ? 'repair' : 'install');
    } finally {
      setBusy(null);
      stopFollowingDownload();
    }
  }

  // The native side answers at once and the running install then rejects as cancelled; that
  // rejection, not this answer, is what turns the card into a pause.
  async function pauseInstall() {
    if (!installRunning(state) || state.pausing) return;
    state.pausing = true;
    try {
      await invoke('cancel_install');
    } catch (err) {
      state.pausing = false;
      view.showError(errorText(err));
    }
  }

  return { install, resumeInstall, pauseInstall, onProgress };
}
