// The painting the launcher page's flows share: tagline, account status, primary button, ring and
// fill, the error and file-check cards, the rate line and the pause control, and what is
// announced. It reads the page's record and never changes it.
import { hasText, humanSize, phaseLabel, progressNote, progressPercent } from './format.js';
import { isLoggedIn } from './page-state.js';
import { setRingOffset, setRingState, syncRingAria } from './ring.js';

const TAGLINE_FLASH_MS = 2000;

export function createView(els, state) {
  // The primary button turned off under focus drops it to the top of the page; it takes focus
  // back once it can act again, unless the player has put focus somewhere else meanwhile.
  let primaryDroppedFocus = false;
  // Whether the tagline and the primary button still show the last decision: a check, a progress
  // event, a refusal or a retry written over it since is not overwritten by news that comes late.
  let decisionShown = false;
  // The flashes on their way back: { text, previous }, previous what each puts back.
  const flashes = new Set();

  function paintTagline(text) {
    els.tagline.textContent = text;
  }

  function setTagline(text) {
    decisionShown = false;
    paintTagline(text);
  }

  function setStatus(text) {
    els.authStatus.textContent = text;
  }

  function paintPrimary(label, disabled, action) {
    els.primaryLabel.textContent = label;
    els.progressNumbers.textContent = '';
    const heldFocus = document.activeElement === els.primaryBtn;
    els.primaryBtn.disabled = Boolean(disabled);
    els.primaryBtn.dataset.action = action || '';
    if (disabled) {
      primaryDroppedFocus = primaryDroppedFocus || heldFocus;
    } else if (primaryDroppedFocus) {
      primaryDroppedFocus = false;
      if (document.activeElement === null || document.activeElement === document.body) {
        els.primaryBtn.focus();
      }
    }
  }

  function setPrimary(label, disabled, action) {
    decisionShown = false;
    paintPrimary(label, disabled, action);
  }

  // The build named is the manifest's unless another is given (the installed one, when the
  // release host could not be reached).
  function showRing(key, buildId = state.manifest ? state.manifest.buildId : null) {
    setRingState(els, key, buildId);
  }

  // A control hidden while it holds focus would drop focus to the top of the page; it goes on to
  // the primary button, where the next step is, or to the gear while that button cannot take it.
  function passFocusOn() {
    (els.primaryBtn.disabled ? els.menuOptions : els.primaryBtn).focus();
  }

  function showError(text) {
    els.errorMessage.textContent = text;
    // The note about playing without the update check belongs to the failed refresh alone.
    els.errorHint.hidden = true;
    els.errorCard.hidden = false;
  }

  function showHostDownNote() {
    els.errorHint.hidden = false;
  }

  function hideError() {
    const heldFocus = els.errorCard.contains(document.activeElement);
    els.errorCard.hidden = true;
    if (heldFocus) passFocusOn();
  }

  // Replaced rather than rewritten, so the same result twice in a row is still heard twice.
  function announce(text) {
    els.verifyStatus.replaceChildren(text);
  }

  function flashTagline(text) {
    const flash = { text, previous: els.tagline.textContent };
    flashes.add(flash);
    els.tagline.textContent = text;
    setTimeout(() => {
      flashes.delete(flash);
      // A decision made during the flash wrote a newer tagline; putting the old one back over it
      // would show a state the page has left (a first-install line beside a Play button).
      if (els.tagline.textContent === text) els.tagline.textContent = flash.previous;
    }, TAGLINE_FLASH_MS);
  }

  // A newer tagline for the decision shown (its update's size has come), painted only while that
  // decision is what the page shows. A flash showing keeps its time and then gives this one back.
  function reviseDecidedTagline(text) {
    if (!decisionShown) return;
    const flashing = [...flashes].some((flash) => flash.text === els.tagline.textContent);
    if (!flashing) {
      paintTagline(text);
      return;
    }
    for (const flash of flashes) flash.previous = text;
  }

  function syncTaskControls() {
    els.verifyBtn.disabled = state.busy || !state.install;
    els.repairBtn.disabled = state.busy;
    els.reinstallBtn.disabled = state.busy;
  }

  function showAccount() {
    const loggedIn = isLoggedIn(state);
    els.authBox.hidden = loggedIn;
    els.authLogout.hidden = !loggedIn;
    setStatus(loggedIn ? `${state.username} 로그인됨` : '로그인이 필요합니다');
  }

  // Clears the ring and the fill for a task whose progress starts from nothing, whatever the ring
  // showed before (a full ring beside Play would read as a finished check).
  function beginProgress(label, caption) {
    setPrimary(label, true, '');
    els.progressFill.style.width = '0%';
    setRingOffset(els, 0);
    els.progressPct.textContent = '0%';
    els.progressPhase.textContent = caption;
    syncRingAria(els);
  }

  // A carried-on install keeps the paused figures until the native side reports where it goes on.
  function showResuming(tagline, event) {
    setTagline(tagline);
    setPrimary('준비 중', true, '');
    els.progressPhase.textContent = phaseLabel(event?.phase) || phaseLabel('download');
    syncRingAria(els);
  }

  function renderProgress(event) {
    decisionShown = false;
    drawProgress(event);
  }

  function drawProgress(event) {
    const { phase, bytes, total, message } = event || {};
    const note = progressNote(message);
    // The install flow's final decision is what enables the button again.
    els.primaryBtn.disabled = true;
    const { ratio, pct, tenths } = progressPercent(bytes, total);
    els.progressFill.style.width = `${(tenths / 10).toFixed(1)}%`;
    setRingOffset(els, ratio);
    els.progressPct.textContent = `${pct}%`;
    const label = phaseLabel(phase);
    // An event without a phase keeps the step already shown: an empty label would leave the
    // button with no name at all.
    if (label !== '') {
      els.primaryLabel.textContent = label;
      els.progressPhase.textContent = label;
    }
    syncRingAria(els);
    // A file check counts the bytes it has hashed over the whole build, so it reads as a download
    // does; the install's own check of its archive is a single step and says so in words.
    const sized = phase === 'download' || (phase === 'verify' && state.task === 'verify');
    if (sized && Number(total) > 0) {
      // More than the total (a count past a size that was wrong) reads as all of it, as the ring
      // does.
      const done =
        typeof bytes === 'number' && typeof total === 'number' ? Math.min(bytes, total) : bytes;
      const sizes = `${humanSize(done)} / ${humanSize(total)}`;
      // A download that is being retried says so beside its sizes.
      els.progressNumbers.textContent = hasText(note) ? `${sizes} · ${note}` : sizes;
    } else if (hasText(note)) {
      els.progressNumbers.textContent = note;
    } else {
      els.progressNumbers.textContent = '—';
    }
  }

  // Paints a decision of primary-action.js.
  function showDecision(decision) {
    decisionShown = true;
    if (decision.ring === 'paused') {
      drawProgress(decision.progress);
      const numbers = els.progressNumbers.textContent;
      paintPrimary(decision.label, decision.disabled, decision.action);
      els.progressNumbers.textContent = numbers;
      els.progressPhase.textContent = 'PAUSED';
      syncRingAria(els);
      paintTagline(decision.tagline);
      return;
    }
    if (decision.hideErrorHint) els.errorHint.hidden = true;
    if (decision.tagline !== null) paintTagline(decision.tagline);
    paintPrimary(decision.label, decision.disabled, decision.action);
    showRing(decision.ring, decision.build);
  }

  // What failed can be tried again from the primary button: a refresh, an install or a repair.
  function showRetry(action) {
    setPrimary('재시도', false, action);
    showRing('error');
  }

  function showRateLine() {
    els.progressRate.hidden = false;
  }

  function showPauseControl() {
    els.pauseBtn.hidden = false;
  }

  function setRateText(text) {
    els.progressRate.textContent = text;
  }

  function hideRateLine() {
    els.progressRate.hidden = true;
    els.progressRate.textContent = '';
    const heldFocus = els.pauseBtn === document.activeElement;
    els.pauseBtn.hidden = true;
    if (heldFocus) passFocusOn();
  }

  function hideVerifyCard() {
    const heldFocus = els.verifyCard.contains(document.activeElement);
    els.verifyCard.hidden = true;
    delete els.verifyCard.dataset.build;
    if (heldFocus) passFocusOn();
  }

  // Hidden while a task that may settle it runs; the function returned shows it again, as it was,
  // when the task was refused before it did anything.
  function setVerifyCardAside() {
    const wasShown = !els.verifyCard.hidden;
    const build = els.verifyCard.dataset.build;
    hideVerifyCard();
    return () => {
      if (!wasShown) return;
      els.verifyCard.dataset.build = build;
      els.verifyCard.hidden = false;
    };
  }

  // A finding is about one build; once another one (or none) is installed it no longer holds.
  function dropStaleVerifyCard() {
    if (els.verifyCard.hidden) return;
    if (!state.install || String(state.install.installedBuildId) !== els.verifyCard.dataset.build) {
      hideVerifyCard();
    }
  }

  // Paths are set as text, never as markup: they come from the files on the player's disk.
  function showVerifyCard({ title, detail, paths = [], more = 0, offer }) {
    els.verifyTitle.textContent = title;
    els.verifyDetail.textContent = detail;
    const items = paths.map((path) => {
      const li = document.createElement('li');
      li.textContent = path;
      return li;
    });
    if (more > 0) {
      const li = document.createElement('li');
      li.className = 'notice-more';
      li.textContent = `외 ${more}개`;
      items.push(li);
    }
    els.verifyPaths.replaceChildren(...items);
    els.verifyPaths.hidden = items.length === 0;
    els.repairBtn.hidden = offer !== 'repair';
    els.reinstallBtn.hidden = offer !== 'reinstall';
    els.verifyCard.dataset.build = state.install ? String(state.install.installedBuildId) : '';
    els.verifyCard.hidden = false;
    announce(title);
  }

  return {
    tagline: () => els.tagline.textContent,
    setTagline,
    setStatus,
    setPrimary,
    showRing,
    passFocusOn,
    showError,
    showHostDownNote,
    hideError,
    announce,
    flashTagline,
    reviseDecidedTagline,
    showsDecision: () => decisionShown,
    syncTaskControls,
    showAccount,
    beginProgress,
    showResuming,
    renderProgress,
    showDecision,
    showRetry,
    showRateLine,
    showPauseControl,
    setRateText,
    hideRateLine,
    hideVerifyCard,
    setVerifyCardAside,
    dropStaleVerifyCard,
    showVerifyCard,
  };
}
