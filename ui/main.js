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
  if (err !== null && typeof err === 'object' && err.message !== undefined && err.message !== null) {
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
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '—';
  // The unit is picked before rounding, so 999,999 reads "1000 KB" rather than jumping to MB.
  if (bytes / 1e9 >= 1) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes / 1e6 >= 1) return `${(bytes / 1e6).toFixed(1)} MB`;
  if (bytes / 1e3 >= 1) return `${(bytes / 1e3).toFixed(0)} KB`;
  return `${bytes} B`;
}

export function phaseLabel(phase) {
  if (phase === undefined || phase === null) return '';
  const key = String(phase);
  return Object.hasOwn(PHASE_LABELS, key) ? PHASE_LABELS[key] : key.toUpperCase();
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
  return {
    ratio: b / t,
    pct: Math.round((b * 100) / t),
    tenths: Math.round((b * 1000) / t),
  };
}

function hasText(v) {
  return v !== undefined && v !== null && v !== '';
}

function orDash(v) {
  return hasText(v) ? String(v) : '—';
}

// --- primitive setters --------------------------------------------------------------------------

function setTagline(text) {
  els.tagline.textContent = text;
}

function setStatus(text) {
  els.authStatus.textContent = text;
}

function setPrimary(label, disabled, action) {
  els.primaryLabel.textContent = label;
  els.progressNumbers.textContent = '';
  els.primaryBtn.disabled = Boolean(disabled);
  els.primaryBtn.dataset.action = action || '';
}

function setRingOffset(ratio) {
  els.ringStroke.style.strokeDashoffset = String(RING_C * (1 - ratio));
}

function setRingState(key) {
  const ring = Object.hasOwn(RING_STATES, key) ? RING_STATES[key] : RING_STATES.checking;
  setRingOffset(ring.ratio);
  els.progressPct.textContent = `${Math.round(ring.ratio * 100)}%`;
  const buildId = state.manifest ? state.manifest.buildId : null;
  els.progressNumbers.textContent = hasText(buildId) ? `BUILD #${buildId}` : 'BUILD —';
  els.progressPhase.textContent = ring.caption;
}

function showError(text) {
  els.errorMessage.textContent = text;
  els.errorCard.hidden = false;
}

function hideError() {
  els.errorCard.hidden = true;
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
  if (!manifest || !platformSupported(manifest)) {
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

function installReady() {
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
  try {
    const [manifest, record] = await Promise.all([fetchManifest(), invoke('read_install_state')]);
    if (seq !== refreshSeq) return;
    state.manifest = manifest;
    setInstall(record);
    dropStaleVerifyCard();
    decidePrimary();
  } catch (err) {
    if (seq !== refreshSeq) return;
    showError(`manifest를 가져오지 못했어요: ${errorText(err)}`);
    setPrimary('재시도', false, 'retry');
    setRingState('error');
  }
}

// --- install and play ---------------------------------------------------------------------------

// A repair is an install of the same build that fetches only the files a check found wanting; the
// native side answers it with the new record, exactly as an install.
async function install({ repair = false } = {}) {
  if (!state.manifest || state.busy) return;
  setBusy(repair ? 'repair' : 'install');
  hideError();
  // Whatever a check found is settled by this install, one way or the other.
  hideVerifyCard();
  if (repair) {
    setTagline('문제가 있는 파일을 다시 받는 중…');
    beginProgress('준비 중', 'REPAIRING');
  } else {
    setPrimary('준비 중', true, '');
  }
  const args = { manifest: state.manifest, manifestUrl: MANIFEST_URL };
  if (repair) args.repair = true;
  try {
    const record = await invoke('download_and_install', args);
    setInstall(record);
    decidePrimary();
    if (repair) {
      flashTagline('복구 완료');
      announce('복구 완료');
    }
  } catch (err) {
    showError(formatInstallError(errorText(err)));
    // Retrying a failed install installs again; a refresh would only re-offer the same button.
    setPrimary('재시도', false, repair ? 'repair' : 'install');
    setRingState('error');
  } finally {
    setBusy(null);
  }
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
  els.verifyCard.hidden = true;
  delete els.verifyCard.dataset.build;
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
  const paths = (Array.isArray(result.paths) ? result.paths : []).filter((p) => typeof p === 'string').slice(0, broken);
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
  // The install flow's final decision is what enables the button again.
  els.primaryBtn.disabled = true;
  const { ratio, pct, tenths } = progressPercent(bytes, total);
  els.progressFill.style.width = `${(tenths / 10).toFixed(1)}%`;
  setRingOffset(ratio);
  els.progressPct.textContent = `${pct}%`;
  const label = phaseLabel(phase);
  els.primaryLabel.textContent = label;
  els.progressPhase.textContent = label;
  // A file check counts the bytes it has hashed over the whole build, so it reads as a download
  // does; the install's own check of its archive is a single step and says so in words.
  const sized = phase === 'download' || (phase === 'verify' && state.task === 'verify');
  if (sized && Number(total) > 0) {
    // A download that is being retried says so beside its sizes.
    const sizes = `${humanSize(bytes)} / ${humanSize(total)}`;
    els.progressNumbers.textContent = hasText(message) ? `${sizes} · ${message}` : sizes;
  } else if (hasText(message)) {
    els.progressNumbers.textContent = String(message);
  } else {
    els.progressNumbers.textContent = '—';
  }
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
    default:
      break;
  }
}

// --- login --------------------------------------------------------------------------------------

function renderAuth(name) {
  state.username = name ?? null;
  const loggedIn = isLoggedIn();
  els.authBox.hidden = loggedIn;
  els.authLogout.hidden = !loggedIn;
  setStatus(loggedIn ? `${state.username} 로그인됨` : '로그인이 필요합니다');
  if (state.manifest) decidePrimary();
}

async function restoreAuth() {
  let name = null;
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

function closeOptions() {
  els.optionsPanel.hidden = true;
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
    els.optionsPanel.hidden = !els.optionsPanel.hidden;
  });
  document.addEventListener('click', (event) => {
    if (els.optionsPanel.hidden) return;
    const target = event.target;
    if (els.optionsPanel.contains(target) || (els.menuOptions && els.menuOptions.contains(target))) {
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
  motion.reduced = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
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
  if (state.manifest) decidePrimary();
}

// --- start-up -----------------------------------------------------------------------------------

function bindElements() {
  Object.assign(els, {
    launcherView: byId('launcher-view'),
    dragStrip: document.querySelector('.drag-strip'),
    ringStroke: byId('progress-ring-stroke'),
    progressPct: byId('progress-pct'),
    progressNumbers: byId('progress-numbers'),
    progressPhase: byId('progress-phase'),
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
