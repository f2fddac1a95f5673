// What the primary button offers, decided from the page's record alone: no page, no bridge and no
// globals, so every road is checked without a browser. view.js paints the answer.
//
// A decision is { tagline, label, disabled, action, ring, build, progress, hideErrorHint }: the
// tagline to show (null keeps the one shown), the button's label, whether it is off and the action
// it runs, the ring's state and the build it names, for a pause the progress event the ring is
// drawn from (null otherwise), and whether the note about playing without the update check goes.
import { humanSize, orDash } from './format.js';
import { isLoggedIn } from './page-state.js';

// Looked up as the manifest's own field, so an inherited name such as "constructor" names no build.
function platformSupported(manifest, platform) {
  const client = manifest && manifest.client;
  if (!client || typeof client !== 'object') return false;
  return Object.hasOwn(client, platform) && client[platform] != null;
}

function decision(fields) {
  return {
    tagline: null,
    disabled: false,
    build: null,
    progress: null,
    hideErrorHint: false,
    ...fields,
  };
}

// Why the launcher would not take the offered release in place of the installed one, as it says
// so itself: another project or channel, or a release dated no later than the installed one (an
// old manifest served again). Null when it would, or when either side has no date to order by.
function updateRefusal(record, manifest) {
  const release = `release ${manifest.latestVersion}`;
  if (record.project != null && manifest.project !== record.project)
    return `${release} is for project ${manifest.project}, not the installed ${record.project}`;
  if (record.channel != null && manifest.channel !== record.channel)
    return `${release} is for channel ${manifest.channel}, not the installed ${record.channel}`;
  const was = Date.parse(record.releasedAt ?? '');
  const now = Date.parse(manifest.releasedAt ?? '');
  if (Number.isNaN(was) || Number.isNaN(now)) return null;
  const against = `the installed ${record.installedVersion}`;
  if (now < was) return `${release} is older than ${against}`;
  if (now === was) return `${release} is no newer than ${against}`;
  return null;
}

// The update's download size once the native side has told it for this very manifest: one asked
// for another manifest (a refresh has replaced it since) says nothing about this one.
function knownDownloadSize(state) {
  const size = state.updateSize;
  if (!size || size.manifest !== state.manifest) return null;
  const bytes = size.downloadBytes;
  return Number.isSafeInteger(bytes) && bytes >= 0 ? bytes : null;
}

function updateTagline(state, record, manifest) {
  const tagline = `업데이트 ${record.installedVersion} → ${manifest.latestVersion}`;
  const bytes = knownDownloadSize(state);
  return bytes === null ? tagline : `${tagline} · ${humanSize(bytes)}`;
}

// Play for a logged-in player, else the login that leads to it.
function playOrLogin(state) {
  return isLoggedIn(state)
    ? { label: 'Play', action: 'play' }
    : { label: '로그인', action: 'login' };
}

export function decidePrimary(state) {
  const { manifest, install: record, platform } = state;
  if (state.hostDown) return decideWithoutManifest(state);
  if (state.paused) {
    // Drawn as the last event left it (the retry note aside), so a pause reads where it stopped.
    const event = state.paused.event ?? { phase: null, bytes: 0, total: 0 };
    return decision({
      tagline: '일시정지됨',
      label: '계속',
      action: 'resume',
      ring: 'paused',
      progress: { ...event, message: null },
    });
  }
  const build = manifest ? manifest.buildId : null;
  if (!manifest || !platformSupported(manifest, platform)) {
    return decision({
      tagline: `${platform} 미지원 빌드`,
      label: '미지원',
      disabled: true,
      action: '',
      ring: 'unsupported',
      build,
    });
  }
  if (!record) {
    return decision({
      tagline: 'Torva를 처음 설치합니다',
      label: 'Install',
      action: 'install',
      ring: 'install',
      build,
    });
  }
  if (record.installedBuildId !== manifest.buildId) {
    const refusal = updateRefusal(record, manifest);
    if (refusal) {
      // The launcher would refuse it; the installed build stays playable.
      return decision({
        tagline: `업데이트 불가 · ${refusal}`,
        ...playOrLogin(state),
        ring: 'play',
        build: record.installedBuildId,
      });
    }
    return decision({
      tagline: updateTagline(state, record, manifest),
      label: 'Update',
      action: 'install',
      ring: 'update',
      build,
    });
  }
  return decision({ tagline: '최신 상태', ...playOrLogin(state), ring: 'play', build });
}

// The release host could not be reached, so whether an update waits is unknown: an installed build
// is offered as it is, as if up to date, and with nothing installed only trying again is left.
function decideWithoutManifest(state) {
  const { manifest, install: record } = state;
  if (!record) {
    return decision({
      label: '재시도',
      action: 'retry',
      ring: 'error',
      build: manifest ? manifest.buildId : null,
      hideErrorHint: true,
    });
  }
  return decision({
    tagline: `업데이트 확인 실패 · 설치된 버전 ${orDash(record.installedVersion)}`,
    ...playOrLogin(state),
    ring: 'play',
    build: record.installedBuildId,
  });
}

// The manifest whose update the primary button offers, when its build for the platform publishes
// a file list: only then can the native side tell what the update would download. Null otherwise.
export function updateToSize(state) {
  // Only the update row draws the ring as 'update'.
  if (decidePrimary(state).ring !== 'update') return null;
  const build = state.manifest.client[state.platform];
  return typeof build === 'object' && Object.hasOwn(build, 'files') && build.files != null
    ? state.manifest
    : null;
}

function installReady(state) {
  if (state.hostDown) return Boolean(state.install);
  // A paused repair leaves the build with files missing or damaged; a paused update, an old one.
  if (state.paused) return false;
  const manifest = state.manifest;
  return Boolean(
    manifest &&
    platformSupported(manifest, state.platform) &&
    state.install &&
    state.install.installedBuildId === manifest.buildId,
  );
}

// Whether a login goes straight on into the game. A login while a check or an install runs only
// signs in; Play waits for the task to end.
export function loginStartsGame(state) {
  return installReady(state) && !state.busy;
}
