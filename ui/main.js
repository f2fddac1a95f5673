// Launcher page controller. Talks to the native side only through window.launcherBridge, which the
// shell installs before any page script runs; the manifest itself is fetched by the page.

// Deployment settings: the build replaces these exact literals, so each stays on its own line.
const MANIFEST_URL = 'https://releases.torva.invalid/manifest/torva-dev.json';
const LOBBY_WS_URL = 'wss://lobby.torva.invalid/socket/websocket';

const REMEMBER_KEY = 'torva.rememberedUser';
// 2π × 42, the arc's dash length in the ring's SVG; the two must agree or the ring never closes.
const RING_C = 263.89;
const UNINSTALL_ARM_MS = 4000;
const TAGLINE_FLASH_MS = 2000;
// How often the rate line is redrawn: often enough to follow the link, rarely enough to be read.
const RATE_REDRAW_MS = 250;
// What download_and_install rejects with once cancel_install has stopped it: a pause, not a fault.
const INSTALL_CANCELLED = 'install: cancelled';

const RING_STATES = {
  checking: { ratio: 0, caption: 'CHECKING' },
  install: { ratio: 0, caption: 'INSTALL READY' },
  update: { ratio: 0, caption: 'UPDATE READY' },
  play: { ratio: 1, caption: 'PLAY READY' },
  unsupported: { ratio: 0, caption: 'UNSUPPORTED' },
  error: { ratio: 0, caption: 'ERROR' },
};

const PHASE_LABELS = {
  download: 'DOWNLOADING',
  verify: 'VERIFYING',
  extract: 'EXTRACTING',
  done: 'READY',
};

const LINK_FIELDS = {
  patchNotes: 'patchNotesUrl',
  knownIssues: 'knownIssuesUrl',
  feedback: 'feedbackUrl',
};

const state = {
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
};

const els = {};

const byId = (id) => document.getElementById(id);

// --- bridge -------------------------------------------------------------------------------------

function bridge() {
  const b = window.launcherBridge;
  if (!b) throw new Error('launcher bridge unavailable');
  return b;
}

// Always a promise, so a missing bridge or a synchronous throw lands in the caller's catch.
async function invoke(command, args) {
  return args === undefined ? bridge().invoke(command) : bridge().invoke(command, args);
}

async function openUrl(url) {
  return bridge().opener.openUrl(url);
}

// Native rejections are plain strings; the page's own failures are Error objects.
function errorText(err) {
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

// --- storage (a disabled storage must never break the page) -------------------------------------

function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // not remembered, nothing else to do
  }
}

function storageRemove(key) {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // nothing to forget
  }
}

// --- pure helpers -------------------------------------------------------------------------------

export function humanSize(bytes) {
  // No size is negative, and none is past 2^53, where a double stops counting whole bytes (and
  // toFixed starts writing "1e+21"): such a count is as unknown as a missing one.
  if (typeof bytes !== 'number' || !(bytes >= 0 && bytes <= Number.MAX_SAFE_INTEGER)) return '—';
  // The unit is picked before rounding, so 999,999 reads "1000 KB" rather than jumping to MB.
  if (bytes / 1e9 >= 1) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes / 1e6 >= 1) return `${(bytes / 1e6).toFixed(1)} MB`;
  if (bytes / 1e3 >= 1) return `${(bytes / 1e3).toFixed(0)} KB`;
  // Whole bytes: a fraction of one would print as "0.30000000000000004 B", or "5e-324 B".
  return `${Math.round(bytes)} B`;
}

// Only text names a step. Anything else, or text that is all blanks, is no step: drawn, it would
// read "[OBJECT OBJECT]" or leave the primary button with no name at all.
export function phaseLabel(phase) {
  if (typeof phase !== 'string') return '';
  const key = phase.trim();
  return Object.hasOwn(PHASE_LABELS, key) ? PHASE_LABELS[key] : key.toUpperCase();
}

// The native side's note on a step (a retry, what is being checked) is text; anything else in its
// place is no note, rather than "[object Object]" beside the sizes.
function progressNote(message) {
  return typeof message === 'string' ? message : '';
}

export function formatInstallError(text) {
  // Not a damaged download, so trying again will not help: the release is not the studio's.
  if (text.startsWith('integrity: release signature')) {
    return `이 빌드는 스튜디오 서명을 확인할 수 없어 설치하지 않았습니다.\n${text}`;
  }
  if (text.startsWith('integrity:')) {
    return `다운로드된 zip의 sha256이 manifest 값과 다릅니다. 다시 시도해주세요.\n${text}`;
  }
  if (text.startsWith('http:')) return `다운로드 실패: ${text}`;
  return text;
}

// Progress as percent of the total, worked out from the integer counts rather than from a ratio
// so that an exact half (145 of 1000) stays a half and rounds up instead of drifting below it.
function progressPercent(bytes, total) {
  const t = Number(total);
  const b = Number(bytes);
  if (!(t > 0) || !Number.isFinite(t) || !Number.isFinite(b) || b <= 0) {
    return { ratio: 0, pct: 0, tenths: 0 };
  }
  if (b >= t) return { ratio: 1, pct: 100, tenths: 1000 };
  // Near the largest doubles the product overflows to Infinity; the ratio is then as exact as any.
  const scaled = (k) => (Number.isFinite(b * k) ? (b * k) / t : (b / t) * k);
  return {
    ratio: b / t,
    pct: Math.round(scaled(100)),
    tenths: Math.round(scaled(1000)),
  };
}

function hasText(v) {
  return v !== undefined && v !== null && v !== '';
}

function orDash(v) {
  return hasText(v) ? String(v) : '—';
}

// --- transfer rate ------------------------------------------------------------------------------

// Pure: every time is handed in, so tests drive them with a clock of their own. The rate is
// measured over the last few seconds rather than the whole transfer, so a stall or a faster link
// shows within seconds, and the bytes a resumed download starts with never count as speed.
export const RATE_WINDOW_MS = 5000;
// Less than this says nothing about the link yet.
const RATE_MIN_SPAN_MS = 1000;
// Chunks arrive far more often than an average over seconds needs; closer samples are merged.
const RATE_SAMPLE_MS = 100;

// Folds one progress event, seen at time `at` (ms), into the samples the rate is worked out from,
// and answers the new list; the one given is left as it was.
export function addTransferSample(samples, event, at, windowMs = RATE_WINDOW_MS) {
  const { phase, bytes, total, message } = event || {};
  if (phase !== 'download' || typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0)
    return [];
  const sample = { at, bytes, total: Number(total) };
  // A message during a download announces a new attempt after a failed one: the time spent
  // failing and waiting is no measure of the link, so the average starts again from here.
  if (hasText(progressNote(message))) return [{ ...sample, retry: true }];
  const last = samples[samples.length - 1];
  // Fewer bytes than before: the server would not continue and the download started over.
  if (!last || bytes < last.bytes) return [sample];
  const merge = samples.length >= 2 && at - samples[samples.length - 2].at < RATE_SAMPLE_MS;
  const next = merge ? samples.slice(0, -1) : samples.slice();
  next.push(sample);
  // Only the newest sample at or before the window's start is still needed, as its anchor.
  let first = 0;
  while (first + 1 < next.length && next[first + 1].at <= at - windowMs) first += 1;
  return first > 0 ? next.slice(first) : next;
}

// Bytes per second over the window ending at `now`, or null while that cannot be told yet.
export function transferRate(samples, now, windowMs = RATE_WINDOW_MS) {
  if (!Array.isArray(samples) || samples.length === 0) return null;
  const last = samples[samples.length - 1];
  // Nothing has arrived since a retry began: the new attempt may still be connecting.
  if (last.retry) return null;
  const first = samples[0];
  if (now - first.at < RATE_MIN_SPAN_MS) return null;
  const start = Math.max(first.at, now - windowMs);
  // What had arrived by time t: the bytes of the newest sample not later than t. Measured to
  // `now` rather than to the last sample, so a link that stops sending reads as slowing down.
  const bytesAt = (t) => {
    let bytes = first.bytes;
    for (const s of samples) {
      if (s.at > t) break;
      bytes = s.bytes;
    }
    return bytes;
  };
  return ((bytesAt(now) - bytesAt(start)) * 1000) / (now - start);
}

// Seconds until the rest has arrived at this rate, or null when that cannot be told.
export function secondsLeft(rate, bytes, total) {
  if (!(rate > 0) || !(total > 0) || !Number.isFinite(bytes)) return null;
  return Math.max(0, total - bytes) / rate;
}

// The same decimal units as humanSize, also picked before rounding; whole bytes below a kilobyte,
// since a tenth of a byte means nothing to anyone.
export function formatRate(bytesPerSecond) {
  const r = bytesPerSecond;
  // Past 2^53 bytes a second no link is measured, and toFixed would write "1e+21 GB/s".
  if (typeof r !== 'number' || !(r >= 0 && r <= Number.MAX_SAFE_INTEGER)) return '—';
  if (r / 1e9 >= 1) return `${(r / 1e9).toFixed(1)} GB/s`;
  if (r / 1e6 >= 1) return `${(r / 1e6).toFixed(1)} MB/s`;
  if (r / 1e3 >= 1) return `${(r / 1e3).toFixed(1)} KB/s`;
  return `${Math.round(r)} B/s`;
}

export function formatTimeLeft(seconds) {
  const s = seconds;
  // Past 2^53 seconds the hours would be written as "1e+21"; nobody waits that long anyway.
  if (typeof s !== 'number' || !(s >= 0 && s <= Number.MAX_SAFE_INTEGER)) return '—';
  const whole = Math.round(s);
  // Something left never reads as nothing left.
  if (whole < 60) return `약 ${s > 0 ? Math.max(1, whole) : 0}초 남음`;
  const minutes = Math.round(s / 60);
  if (minutes < 60) return `약 ${minutes}분 남음`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `약 ${hours}시간 남음` : `약 ${hours}시간 ${rest}분 남음`;
}

// "12.3 MB/s · 약 2분 남음"; the rate alone while it is zero; a dash while the rate is unknown
// or the size is (nothing to count down from).
export function transferText(samples, now, windowMs = RATE_WINDOW_MS) {
  const last = Array.isArray(samples) ? samples[samples.length - 1] : undefined;
  if (!last || !(last.total > 0)) return '—';
  const rate = transferRate(samples, now, windowMs);
  if (rate === null) return '—';
  // A rate or a time left too large to be told is unknown, rather than "— · 약 0초 남음".
  const rateText = formatRate(rate);
  if (rateText === '—') return '—';
  const left = secondsLeft(rate, last.bytes, last.total);
  const leftText = left === null ? '—' : formatTimeLeft(left);
  return leftText === '—' ? rateText : `${rateText} · ${leftText}`;
}

// --- primitive setters --------------------------------------------------------------------------

function setTagline(text) {
  els.tagline.textContent = text;
}

function setStatus(text) {
  els.authStatus.textContent = text;
}

// The primary button turned off under focus drops it to the top of the page; it takes focus back
// once it can act again, unless the player has put focus somewhere else meanwhile.
let primaryDroppedFocus = false;

function setPrimary(label, disabled, action) {
  els.primaryLabel.textContent = label;
  els.progressNumbers.textContent = '';
  const heldFocus = document.activeElement === els.primaryBtn;
  els.primaryBtn.disabled = Boolean(disabled);
  els.primaryBtn.dataset.action = action || '';
  if (disabled) {
    primaryDroppedFocus = primaryDroppedFocus || heldFocus;
  } else if (primaryDroppedFocus) {
    primaryDroppedFocus = false;
    if (document.activeElement === null || document.activeElement === document.body)
      els.primaryBtn.focus();
  }
}

function setRingOffset(ratio) {
  els.ringStroke.style.strokeDashoffset = String(RING_C * (1 - ratio));
}

// The build named is the manifest's unless another is given (the installed one, when the
// release host could not be reached).
function setRingState(key, buildId = state.manifest ? state.manifest.buildId : null) {
  const ring = Object.hasOwn(RING_STATES, key) ? RING_STATES[key] : RING_STATES.checking;
  setRingOffset(ring.ratio);
  els.progressPct.textContent = `${Math.round(ring.ratio * 100)}%`;
  els.progressNumbers.textContent = hasText(buildId) ? `BUILD #${buildId}` : 'BUILD —';
  els.progressPhase.textContent = ring.caption;
  syncRingAria();
}

// The captions are drawn in English capitals; a screen reader hears the step in the page's language.
const RING_WORDS = {
  DOWNLOADING: '다운로드',
  VERIFYING: '검증',
  EXTRACTING: '압축 해제',
  READY: '완료',
  REPAIRING: '복구',
  PAUSED: '일시 정지',
  CHECKING: '확인 중',
  'INSTALL READY': '설치 대기',
  'UPDATE READY': '업데이트 대기',
  'PLAY READY': '실행 준비 완료',
  UNSUPPORTED: '미지원',
  ERROR: '오류',
};

// Read back from what the ring shows rather than handed in, so every road that draws it (events,
// decisions, a pause) is heard exactly as it is seen.
function syncRingAria() {
  const caption = els.progressPhase.textContent.trim();
  const word = Object.hasOwn(RING_WORDS, caption) ? RING_WORDS[caption] : caption;
  const pct = Number.parseInt(els.progressPct.textContent, 10);
  const now = Number.isFinite(pct) ? Math.min(100, Math.max(0, pct)) : 0;
  els.progressRing.setAttribute('aria-valuenow', String(now));
  els.progressRing.setAttribute('aria-valuetext', word ? `${word} ${now}%` : `${now}%`);
}

function showError(text) {
  els.errorMessage.textContent = text;
  // The note about playing without the update check belongs to the failed refresh alone.
  els.errorHint.hidden = true;
  els.errorCard.hidden = false;
}

function hideError() {
  const heldFocus = els.errorCard.contains(document.activeElement);
  els.errorCard.hidden = true;
  if (heldFocus) passFocusOn();
}

// A control hidden while it holds focus would drop focus to the top of the page; it goes on to the
// primary button, where the next step is, or to the gear while that button cannot take it.
function passFocusOn() {
  (els.primaryBtn.disabled ? els.menuOptions : els.primaryBtn).focus();
}

// Replaced rather than rewritten, so the same result twice in a row is still heard twice.
function announce(text) {
  els.verifyStatus.replaceChildren(text);
}

function flashTagline(text) {
  const previous = els.tagline.textContent;
  els.tagline.textContent = text;
  setTimeout(() => {
    // A decision made during the flash wrote a newer tagline; putting the old one back over it
    // would show a state the page has left (a first-install line beside a Play button).
    if (els.tagline.textContent === text) els.tagline.textContent = previous;
  }, TAGLINE_FLASH_MS);
}

// --- busy and installed state ------------------------------------------------------------------

// Only one native task runs at a time: a check hashing the files beside an install rewriting them,
// or beside a starting game, would report damage that is not there.
function setBusy(task) {
  state.task = task || null;
  state.busy = state.task !== null;
  syncTaskControls();
}

function setInstall(record) {
  state.install = record ?? null;
  syncTaskControls();
}

function syncTaskControls() {
  els.verifyBtn.disabled = state.busy || !state.install;
  els.repairBtn.disabled = state.busy;
  els.reinstallBtn.disabled = state.busy;
}

// Clears the ring and the fill for a task whose progress starts from nothing, whatever the ring
// showed before (a full ring beside Play would read as a finished check).
function beginProgress(label, caption) {
  setPrimary(label, true, '');
  els.progressFill.style.width = '0%';
  setRingOffset(0);
  els.progressPct.textContent = '0%';
  els.progressPhase.textContent = caption;
  syncRingAria();
}

// --- decisions ----------------------------------------------------------------------------------

function platformSupported(manifest) {
  const client = manifest && manifest.client;
  if (!client || typeof client !== 'object') return false;
  return Object.hasOwn(client, state.platform) && client[state.platform] != null;
}

function isLoggedIn() {
  return state.username !== null && state.username !== undefined;
}

function decidePrimary() {
  const manifest = state.manifest;
  const record = state.install;
  if (state.hostDown) {
    decideWithoutManifest();
  } else if (state.paused) {
    showPaused();
  } else if (!manifest || !platformSupported(manifest)) {
    setTagline(`${state.platform} 미지원 빌드`);
    setPrimary('미지원', true, '');
    setRingState('unsupported');
  } else if (!record) {
    setTagline('Torva를 처음 설치합니다');
    setPrimary('Install', false, 'install');
    setRingState('install');
  } else if (record.installedBuildId !== manifest.buildId) {
    setTagline(`업데이트 ${record.installedVersion} → ${manifest.latestVersion}`);
    setPrimary('Update', false, 'install');
    setRingState('update');
  } else if (!isLoggedIn()) {
    setTagline('최신 상태');
    setPrimary('로그인', false, 'login');
    setRingState('play');
  } else {
    setTagline('최신 상태');
    setPrimary('Play', false, 'play');
    setRingState('play');
  }
}

// The release host could not be reached, so whether an update waits is unknown: an installed build
// is offered as it is, as if up to date, and with nothing installed only trying again is left.
function decideWithoutManifest() {
  const record = state.install;
  if (!record) {
    els.errorHint.hidden = true;
    setPrimary('재시도', false, 'retry');
    setRingState('error');
    return;
  }
  setTagline(`업데이트 확인 실패 · 설치된 버전 ${orDash(record.installedVersion)}`);
  if (isLoggedIn()) setPrimary('Play', false, 'play');
  else setPrimary('로그인', false, 'login');
  setRingState('play', record.installedBuildId);
}

function installReady() {
  if (state.hostDown) return Boolean(state.install);
  // A paused repair leaves the build with files missing or damaged; a paused update, an old one.
  if (state.paused) return false;
  const manifest = state.manifest;
  return Boolean(
    manifest &&
    platformSupported(manifest) &&
    state.install &&
    state.install.installedBuildId === manifest.buildId,
  );
}

// --- refresh ------------------------------------------------------------------------------------

async function fetchManifest() {
  const res = await fetch(MANIFEST_URL, { cache: 'no-store' });
  if (!res.ok) throw new Error(`manifest HTTP ${res.status}`);
  return res.json();
}

// Refreshes can overlap (start-up, 새로고침, 재시도) and their answers arrive in any order; only the
// latest one's answer or failure may land, or an older manifest or a stale error would replace it.
let refreshSeq = 0;

async function refresh() {
  refreshSeq += 1;
  const seq = refreshSeq;
  hideError();
  setTagline('manifest 확인 중…');
  setPrimary('확인 중', true, '');
  setRingState('checking');
  // Both are waited for even when one fails: an install record read while the release host is
  // down is what still lets the player play.
  const [fetched, read] = await Promise.allSettled([fetchManifest(), invoke('read_install_state')]);
  if (seq !== refreshSeq) return;
  if (fetched.status === 'fulfilled' && read.status === 'fulfilled') {
    const manifest = fetched.value;
    state.hostDown = false;
    state.manifest = manifest;
    // The kept bytes are of the paused build; once the host offers another, 계속 would not get it.
    if (state.paused && state.paused.args.manifest?.buildId !== manifest?.buildId)
      state.paused = null;
    setInstall(read.value);
    dropStaleVerifyCard();
    decidePrimary();
    return;
  }
  const failure = fetched.status === 'rejected' ? fetched.reason : read.reason;
  showError(`manifest를 가져오지 못했어요: ${errorText(failure)}`);
  state.hostDown = fetched.status === 'rejected';
  const record = read.status === 'fulfilled' ? read.value : null;
  if (state.hostDown && record) {
    setInstall(record);
    dropStaleVerifyCard();
    els.errorHint.hidden = false;
    decidePrimary();
  } else {
    setPrimary('재시도', false, 'retry');
    setRingState('error');
  }
}

// --- install and play ---------------------------------------------------------------------------

// A repair is an install of the same build that fetches only the files a check found wanting; the
// native side answers it with the new record, exactly as an install.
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
  hideError();
  // Whatever a check found is settled by this install, one way or the other.
  hideVerifyCard();
  if (resumed) {
    // The ring keeps the paused figures until the native side reports where it carries on.
    setTagline(resumed.tagline);
    setPrimary('준비 중', true, '');
    els.progressPhase.textContent = phaseLabel(resumed.event?.phase) || phaseLabel('download');
    syncRingAria();
  } else if (repair) {
    setTagline('문제가 있는 파일을 다시 받는 중…');
    beginProgress('준비 중', 'REPAIRING');
  } else {
    setPrimary('준비 중', true, '');
  }
  const tagline = els.tagline.textContent;
  try {
    const record = await invoke('download_and_install', args);
    setInstall(record);
    decidePrimary();
    if (repair) {
      flashTagline('복구 완료');
      announce('복구 완료');
    }
  } catch (err) {
    const text = errorText(err);
    if (text === INSTALL_CANCELLED) {
      // Not busy any more before drawing, so the redraw neither offers a pause nor feeds the rate.
      setBusy(null);
      state.paused = { args, event: state.lastProgress, tagline };
      // A refused earlier press may still be on the card; the pause has answered it.
      hideError();
      decidePrimary();
      return;
    }
    showError(formatInstallError(text));
    // Retrying a failed install installs again; a refresh would only re-offer the same button.
    setPrimary('재시도', false, repair ? 'repair' : 'install');
    setRingState('error');
  } finally {
    setBusy(null);
    stopFollowingDownload();
  }
}

// Drawn as the last event left it (the retry note aside), so a pause reads where it stopped.
function showPaused() {
  const { event } = state.paused;
  renderProgress({ ...(event ?? { phase: null, bytes: 0, total: 0 }), message: null });
  const numbers = els.progressNumbers.textContent;
  setPrimary('계속', false, 'resume');
  els.progressNumbers.textContent = numbers;
  els.progressPhase.textContent = 'PAUSED';
  syncRingAria();
  setTagline('일시정지됨');
}

function installRunning() {
  return state.busy && (state.task === 'install' || state.task === 'repair');
}

// The native side answers at once and the running install then rejects as cancelled; that
// rejection, not this answer, is what turns the card into a pause.
async function pauseInstall() {
  if (!installRunning() || state.pausing) return;
  state.pausing = true;
  try {
    await invoke('cancel_install');
  } catch (err) {
    state.pausing = false;
    showError(errorText(err));
  }
}

// --- download rate and pause control ------------------------------------------------------------

const rate = { samples: [], timer: null };

function drawRate() {
  els.progressRate.textContent = transferText(rate.samples, performance.now());
}

// Called with every progress event: the pause control and the rate line belong to an install's
// download alone (a file check or the unpacking has nothing to pause and no link to measure).
function followDownload(event) {
  if (!installRunning()) return;
  state.lastProgress = event ?? null;
  if (event?.phase !== 'download') {
    stopFollowingDownload();
    return;
  }
  els.pauseBtn.hidden = false;
  rate.samples = addTransferSample(rate.samples, event, performance.now());
  if (rate.timer === null) {
    els.progressRate.hidden = false;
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
  els.progressRate.hidden = true;
  els.progressRate.textContent = '';
  const heldFocus = els.pauseBtn === document.activeElement;
  els.pauseBtn.hidden = true;
  if (heldFocus) passFocusOn();
}

async function play() {
  setBusy('play');
  setPrimary('실행 중', true, '');
  try {
    await invoke('launch_game');
  } catch (err) {
    showError(`실행 실패: ${errorText(err)}`);
  } finally {
    setPrimary('Play', false, 'play');
    setBusy(null);
  }
}

// --- file check ---------------------------------------------------------------------------------

function fileCount(value) {
  const n = Number(value);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

function hideVerifyCard() {
  const heldFocus = els.verifyCard.contains(document.activeElement);
  els.verifyCard.hidden = true;
  delete els.verifyCard.dataset.build;
  if (heldFocus) passFocusOn();
}

// A finding is about one build; once another one (or none) is installed it no longer holds.
function dropStaleVerifyCard() {
  if (els.verifyCard.hidden) return;
  if (!state.install || String(state.install.installedBuildId) !== els.verifyCard.dataset.build) {
    hideVerifyCard();
  }
}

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

function showVerifyResult(result) {
  // A build installed by an older launcher has no file list to check against.
  if (result === null || result === undefined) {
    showVerifyCard({
      title: '이 설치는 검사할 수 없어요. 다시 설치할까요?',
      detail: '이전 런처로 설치되어 파일 목록이 없어요. 다시 설치하면 빌드 전체를 새로 내려받아요.',
      offer: 'reinstall',
    });
    return;
  }
  const checked = fileCount(result.checked);
  const damaged = fileCount(result.damaged);
  const missing = fileCount(result.missing);
  const broken = damaged + missing;
  if (broken === 0) {
    const text = `파일 ${checked}개 확인, 문제 없음`;
    flashTagline(text);
    announce(text);
    return;
  }
  // The native side lists only the first few; the rest are counted, not named.
  const paths = (Array.isArray(result.paths) ? result.paths : [])
    .filter((p) => typeof p === 'string')
    .slice(0, broken);
  showVerifyCard({
    title: `파일 ${broken}개에 문제가 있어요`,
    detail: `손상 ${damaged}개 · 없음 ${missing}개`,
    paths,
    more: broken - paths.length,
    offer: 'repair',
  });
}

async function verifyFiles() {
  if (state.busy || !state.install) return;
  setBusy('verify');
  hideError();
  hideVerifyCard();
  setTagline('설치된 파일을 검사하는 중…');
  beginProgress('검사 중', phaseLabel('verify'));
  try {
    const result = await invoke('verify_install');
    decidePrimary();
    showVerifyResult(result);
  } catch (err) {
    decidePrimary();
    const text = errorText(err);
    showError(text);
    announce(text);
  } finally {
    setBusy(null);
  }
}

function renderProgress(event) {
  const { phase, bytes, total, message } = event || {};
  const note = progressNote(message);
  // The install flow's final decision is what enables the button again.
  els.primaryBtn.disabled = true;
  const { ratio, pct, tenths } = progressPercent(bytes, total);
  els.progressFill.style.width = `${(tenths / 10).toFixed(1)}%`;
  setRingOffset(ratio);
  els.progressPct.textContent = `${pct}%`;
  const label = phaseLabel(phase);
  // An event without a phase keeps the step already shown: an empty label would leave the
  // button with no name at all.
  if (label !== '') {
    els.primaryLabel.textContent = label;
    els.progressPhase.textContent = label;
  }
  syncRingAria();
  // A file check counts the bytes it has hashed over the whole build, so it reads as a download
  // does; the install's own check of its archive is a single step and says so in words.
  const sized = phase === 'download' || (phase === 'verify' && state.task === 'verify');
  if (sized && Number(total) > 0) {
    // More than the total (a count past a size that was wrong) reads as all of it, as the ring does.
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
  followDownload(event);
}

function onPrimary(event) {
  event.preventDefault();
  if (state.busy || els.primaryBtn.disabled) return;
  switch (els.primaryBtn.dataset.action) {
    case 'install':
      install();
      break;
    case 'repair':
      install({ repair: true });
      break;
    case 'play':
      play();
      break;
    case 'login':
      login();
      break;
    case 'retry':
      refresh();
      break;
    case 'resume':
      resumeInstall();
      break;
    default:
      break;
  }
}

// --- login --------------------------------------------------------------------------------------

function renderAuth(name) {
  state.username = name ?? null;
  const loggedIn = isLoggedIn();
  const heldFocus = loggedIn && els.authBox.contains(document.activeElement);
  els.authBox.hidden = loggedIn;
  els.authLogout.hidden = !loggedIn;
  setStatus(loggedIn ? `${state.username} 로그인됨` : '로그인이 필요합니다');
  if (state.manifest || state.hostDown) decidePrimary();
  if (heldFocus) passFocusOn();
}

async function restoreAuth() {
  let name;
  try {
    name = await invoke('auth_status');
  } catch {
    name = null;
  }
  renderAuth(name);
}

async function routeIntoGame() {
  // A login while a check or an install runs only signs in; Play waits for the task to end.
  if (installReady() && !state.busy) {
    await play();
  } else {
    decidePrimary();
  }
}

async function login() {
  if (state.authBusy) return;
  const username = els.authUsername.value.trim();
  const password = els.authPassword.value;
  if (!username || !password) {
    setStatus('아이디와 비밀번호를 입력해주세요');
    return;
  }
  state.authBusy = true;
  setStatus('로그인 중…');
  try {
    let name;
    try {
      name = await invoke('auth_login', { username, password });
    } catch (err) {
      renderAuth(null);
      const text = errorText(err);
      setStatus(
        text.includes('invalid_credentials')
          ? '아이디 또는 비밀번호가 올바르지 않습니다'
          : `로그인 실패: ${text}`,
      );
      return;
    }
    els.authPassword.value = '';
    if (els.authRemember.checked) {
      storageSet(REMEMBER_KEY, name ?? username);
    } else {
      storageRemove(REMEMBER_KEY);
    }
    renderAuth(name);
    // Held until the launch ends so a second Enter cannot start a second game.
    await routeIntoGame();
  } finally {
    state.authBusy = false;
  }
}

// The native session is left alone on purpose: there is no logout command, so a reload inside a
// running launcher shows the account logged in again.
function logout() {
  storageRemove(REMEMBER_KEY);
  state.username = null;
  renderAuth(null);
  els.authUsername.focus();
}

function wireAuth() {
  const onEnter = (event) => {
    // Enter that only commits a Hangul composition is not a submit.
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    login();
  };
  els.authUsername.addEventListener('keydown', onEnter);
  els.authPassword.addEventListener('keydown', onEnter);
  els.authLogout.addEventListener('click', (event) => {
    event.preventDefault();
    logout();
  });
  els.authForgot.addEventListener('click', (event) => {
    event.preventDefault();
    const url = lookupLink('feedback');
    if (!url) {
      setStatus('비밀번호 찾기는 포털에서 진행해주세요');
      return;
    }
    openUrl(url).catch((err) => showError(errorText(err)));
  });
  const remembered = storageGet(REMEMBER_KEY);
  if (remembered) {
    els.authUsername.value = remembered;
    els.authRemember.checked = true;
  }
}

// --- options popover ----------------------------------------------------------------------------

function lookupLink(key) {
  const manifest = state.manifest;
  if (!manifest || !Object.hasOwn(LINK_FIELDS, key)) return null;
  const url = manifest[LINK_FIELDS[key]];
  return typeof url === 'string' && url !== '' ? url : null;
}

function openLink(key) {
  const url = lookupLink(key);
  if (!url) return;
  openUrl(url).catch((err) => showError(errorText(err)));
}

// The items a keyboard can move between: a disabled one can take no focus.
function menuItems() {
  return [...els.optionsPanel.querySelectorAll('[role="menuitem"]')].filter(
    (item) => !item.disabled && !item.hidden,
  );
}

function openOptions(focusItem) {
  els.optionsPanel.hidden = false;
  els.menuOptions.setAttribute('aria-expanded', 'true');
  const items = menuItems();
  if (focusItem === 'first' && items.length > 0) items[0].focus();
  else if (focusItem === 'last' && items.length > 0) items[items.length - 1].focus();
}

function closeOptions({ returnFocus = false } = {}) {
  // Focus left on an item as it hides would fall back to the top of the page.
  const heldFocus = els.optionsPanel.contains(document.activeElement);
  els.optionsPanel.hidden = true;
  els.menuOptions.setAttribute('aria-expanded', 'false');
  if (returnFocus || heldFocus) els.menuOptions.focus();
}

// The items are kept out of the Tab order; arrows move between them, as in any menu.
function onMenuKey(event) {
  const items = menuItems();
  const at = items.indexOf(document.activeElement);
  let next;
  switch (event.key) {
    case 'ArrowDown':
      next = items[at + 1 < items.length ? at + 1 : 0];
      break;
    case 'ArrowUp':
      next = items[at > 0 ? at - 1 : items.length - 1];
      break;
    case 'Home':
      next = items[0];
      break;
    case 'End':
      next = items[items.length - 1];
      break;
    case 'Tab':
      // Not prevented: Tab carries on from the gear, to whatever comes before or after it.
      closeOptions({ returnFocus: true });
      return;
    case ' ':
      // Space acts on a menu item as Enter does; a link on its own would only scroll.
      if (event.target instanceof HTMLAnchorElement) {
        event.preventDefault();
        event.target.click();
      }
      return;
    default:
      return;
  }
  event.preventDefault();
  if (next) next.focus();
}

export function buildInfoText(now = new Date()) {
  const manifest = state.manifest || {};
  const record = state.install;
  let installed = '미설치';
  if (record) {
    const version = hasText(record.installedVersion) ? record.installedVersion : '미설치';
    installed = `${version} (Build ${orDash(record.installedBuildId)})`;
  }
  const server = manifest.server;
  const serverText = server
    ? `${orDash(server.name)} (${orDash(server.host)}:${orDash(server.port)})`
    : '—';
  return [
    `Project: ${hasText(manifest.project) ? manifest.project : 'Torva'}`,
    `Channel: ${orDash(manifest.channel)}`,
    `Latest: ${orDash(manifest.latestVersion)} (Build ${orDash(manifest.buildId)})`,
    `Installed: ${installed}`,
    `Platform: ${state.platform}`,
    `Server: ${serverText}`,
    `When: ${now.toISOString()}`,
  ].join('\n');
}

async function copyBuildInfo() {
  try {
    await navigator.clipboard.writeText(buildInfoText());
  } catch (err) {
    showError(`클립보드 복사 실패: ${errorText(err)}`);
    return;
  }
  flashTagline('Build Info를 복사했어요');
}

function runNative(command) {
  invoke(command).catch((err) => showError(errorText(err)));
}

function wireUninstall() {
  const item = els.uninstallBtn;
  let armed = false;
  let timer = null;

  const disarm = () => {
    armed = false;
    item.classList.remove('is-armed');
    item.textContent = '게임 삭제';
  };

  item.addEventListener('click', async (event) => {
    // Kept from the popover so it stays open between the two clicks of the confirm.
    event.stopPropagation();
    event.preventDefault();
    if (state.busy) return;
    if (!armed) {
      armed = true;
      item.classList.add('is-armed');
      item.textContent = '한 번 더 눌러 삭제';
      clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        disarm();
      }, UNINSTALL_ARM_MS);
      return;
    }
    clearTimeout(timer);
    timer = null;
    armed = false;
    item.classList.remove('is-armed');
    item.textContent = '삭제 중…';
    setBusy('uninstall');
    try {
      await invoke('uninstall_game');
      // Nothing is left to carry on from.
      state.paused = null;
      setInstall(null);
      hideVerifyCard();
      closeOptions();
      decidePrimary();
      flashTagline('게임을 삭제했어요');
    } catch (err) {
      showError(`삭제 실패: ${errorText(err)}`);
    } finally {
      setBusy(null);
      item.textContent = '게임 삭제';
    }
  });
}

function onClick(el, handler) {
  if (el) el.addEventListener('click', handler);
}

function wireButtons() {
  els.primaryBtn.addEventListener('click', onPrimary);

  onClick(els.winMinimize, () => {
    Promise.resolve()
      .then(() => bridge().window.minimize())
      .catch(() => {});
  });
  onClick(els.winClose, () => {
    Promise.resolve()
      .then(() => bridge().window.close())
      .catch(() => {});
  });

  onClick(els.menuOptions, (event) => {
    // The document listener below would otherwise close what this click just opened.
    event.stopPropagation();
    // A click with no pointer behind it came from Enter or Space: the first item takes focus.
    if (els.optionsPanel.hidden) openOptions(event.detail === 0 ? 'first' : null);
    else closeOptions();
  });
  els.menuOptions.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    openOptions(event.key === 'ArrowUp' ? 'last' : 'first');
  });
  els.optionsPanel.addEventListener('keydown', onMenuKey);
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || els.optionsPanel.hidden) return;
    event.preventDefault();
    closeOptions({ returnFocus: true });
  });
  document.addEventListener('click', (event) => {
    if (els.optionsPanel.hidden) return;
    const target = event.target;
    if (
      els.optionsPanel.contains(target) ||
      (els.menuOptions && els.menuOptions.contains(target))
    ) {
      return;
    }
    closeOptions();
  });
  // Bubbles up after the item's own handler has run, so the item acts before the popover closes.
  els.optionsPanel.addEventListener('click', (event) => {
    const item = event.target instanceof Element ? event.target.closest('.link-btn') : null;
    if (item && els.optionsPanel.contains(item)) closeOptions();
  });

  onClick(els.refreshBtn, () => {
    refresh();
  });
  for (const link of document.querySelectorAll('[data-link]')) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      openLink(link.getAttribute('data-link'));
    });
  }
  onClick(els.openLogsBtn, () => runNative('open_logs'));
  onClick(els.openInstallBtn, () => runNative('open_install_folder'));
  onClick(els.verifyBtn, () => {
    verifyFiles();
  });
  onClick(els.copyInfoBtn, () => {
    copyBuildInfo();
  });
  wireUninstall();

  onClick(els.retryBtn, () => {
    refresh();
  });
  onClick(els.pauseBtn, () => {
    pauseInstall();
  });
  onClick(els.openLogsErrBtn, () => runNative('open_logs'));

  onClick(els.repairBtn, () => {
    install({ repair: true });
  });
  onClick(els.reinstallBtn, () => {
    install();
  });
  onClick(els.verifyDismissBtn, () => hideVerifyCard());
}

// --- background video ---------------------------------------------------------------------------

// The video plays only while someone may be watching it: not while the window is hidden, not
// behind the lobby, not while a game this launcher started has the foreground, and never for a
// player who asked for less motion (the still art shows instead). A pause keeps its place, so
// the loop carries on where it was as soon as the window is looked at again.
const motion = {
  lobby: false,
  gamesRunning: 0,
  reduced: null,
};

function videoShouldPlay() {
  if (motion.reduced?.matches) return false;
  if (document.visibilityState === 'hidden') return false;
  if (motion.lobby) return false;
  if (motion.gamesRunning > 0 && !document.hasFocus()) return false;
  return true;
}

// Autoplay may be refused; the still art underneath stays visible, which is fine.
function askToPlay(video) {
  try {
    const played = video.play();
    if (played && typeof played.catch === 'function') played.catch(() => {});
  } catch {
    // see above
  }
}

function syncBackgroundVideo() {
  const video = byId('stage-video');
  if (!video) return;
  const wanted = videoShouldPlay();
  // The shell hands the file to the player itself and starts it only while this is set.
  video.autoplay = wanted;
  if (wanted) askToPlay(video);
  else if (!video.paused) video.pause();
}

function kickBackgroundVideo() {
  const video = byId('stage-video');
  if (!video) return;
  video.muted = true;
  motion.reduced =
    typeof window.matchMedia === 'function'
      ? window.matchMedia('(prefers-reduced-motion: reduce)')
      : null;
  motion.reduced?.addEventListener?.('change', syncBackgroundVideo);
  document.addEventListener('visibilitychange', syncBackgroundVideo);
  window.addEventListener('focus', syncBackgroundVideo);
  window.addEventListener('blur', syncBackgroundVideo);
  // Whoever starts it (autoplay, the shell, a retry), it only runs while it should.
  video.addEventListener('play', () => {
    if (!videoShouldPlay()) video.pause();
  });
  syncBackgroundVideo();
  video.addEventListener('canplay', syncBackgroundVideo, { once: true });
}

function onGameState(event) {
  const running = Number(event?.running);
  motion.gamesRunning = Number.isFinite(running) && running > 0 ? running : 0;
  syncBackgroundVideo();
}

// --- lobby --------------------------------------------------------------------------------------

let lobbyMounted = false;

// lobby.js is loaded only here, so the launcher keeps working in builds that do not ship it.
export async function enterLobby() {
  const container = byId('lobby-view');
  if (!container) return;
  if (!lobbyMounted) {
    const { mountLobby } = await import('./lobby.js');
    mountLobby(container, {
      onExit: () => exitLobby(),
      onLogout: () => logout(),
      onLink: (key) => openLink(key),
      lobbyUrl: LOBBY_WS_URL,
      getToken: () => invoke('auth_session_token').catch(() => null),
      playerName: state.username,
      onLaunch: () => invoke('launch_game').catch((err) => showError(errorText(err))),
    });
    lobbyMounted = true;
  }
  els.launcherView.hidden = true;
  if (els.dragStrip) els.dragStrip.hidden = true;
  container.hidden = false;
  motion.lobby = true;
  syncBackgroundVideo();
}

export function exitLobby() {
  const container = byId('lobby-view');
  if (container) container.hidden = true;
  els.launcherView.hidden = false;
  if (els.dragStrip) els.dragStrip.hidden = false;
  motion.lobby = false;
  syncBackgroundVideo();
  if (state.manifest || state.hostDown) decidePrimary();
}

// --- start-up -----------------------------------------------------------------------------------

function bindElements() {
  Object.assign(els, {
    launcherView: byId('launcher-view'),
    dragStrip: document.querySelector('.drag-strip'),
    ringStroke: byId('progress-ring-stroke'),
    progressRing: byId('progress-ring'),
    progressPct: byId('progress-pct'),
    progressNumbers: byId('progress-numbers'),
    progressPhase: byId('progress-phase'),
    progressRate: byId('progress-rate'),
    pauseBtn: byId('pause-btn'),
    menuOptions: byId('menu-options'),
    winMinimize: byId('win-minimize'),
    winClose: byId('win-close'),
    authBox: byId('auth-box'),
    authUsername: byId('auth-username'),
    authPassword: byId('auth-password'),
    authRemember: byId('auth-remember'),
    authForgot: byId('auth-forgot-btn'),
    authStatus: byId('auth-status-text'),
    authLogout: byId('auth-logout-btn'),
    tagline: byId('status-tagline'),
    primaryBtn: byId('primary-btn'),
    progressFill: byId('progress-fill'),
    primaryLabel: byId('primary-label'),
    optionsPanel: byId('options-panel'),
    refreshBtn: byId('refresh-btn-top'),
    openLogsBtn: byId('open-logs-btn'),
    openInstallBtn: byId('open-install-btn'),
    verifyBtn: byId('verify-btn'),
    copyInfoBtn: byId('copy-info-btn'),
    uninstallBtn: byId('uninstall-btn'),
    errorCard: byId('error-card'),
    errorMessage: byId('error-message'),
    errorHint: byId('error-hint'),
    retryBtn: byId('retry-btn'),
    openLogsErrBtn: byId('open-logs-btn-err'),
    verifyCard: byId('verify-card'),
    verifyTitle: byId('verify-title'),
    verifyDetail: byId('verify-detail'),
    verifyPaths: byId('verify-paths'),
    repairBtn: byId('repair-btn'),
    reinstallBtn: byId('reinstall-btn'),
    verifyDismissBtn: byId('verify-dismiss-btn'),
    verifyStatus: byId('verify-status'),
  });
}

async function start() {
  bindElements();
  syncTaskControls();
  kickBackgroundVideo();
  try {
    state.platform = String(await invoke('current_platform_cmd'));
  } catch {
    // Never fails natively; "other" then shows the unsupported row instead of a dead page.
    state.platform = 'other';
  }
  wireButtons();
  wireAuth();
  try {
    await bridge().listen('install-progress', (event) => renderProgress(event));
  } catch {
    // Without events the install still finishes; only the ring stays still.
  }
  try {
    await bridge().listen('game-state', onGameState);
  } catch {
    // Without them the video simply keeps playing while a game runs.
  }
  await Promise.all([restoreAuth(), refresh()]);
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => {
    start();
  });
} else {
  start();
}
