// The primary button's decision taken straight from the page's record, in Node: no browser, no
// page and no bridge. The browser tests see each decision painted; these hold the table itself,
// where the roads meet (a pause, a host that is down, a platform without a build) and what a
// login leads to.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { createPageState } from '../../ui/page-state.js';
import { decidePrimary, loginStartsGame, updateToSize } from '../../ui/primary-action.js';

const manifest = {
  latestVersion: '0.3.2',
  buildId: 'b2',
  client: { mac: { downloadUrl: 'https://releases.torva.invalid/b2.zip' }, win64: null },
};
const current = { installedVersion: '0.3.2', installedBuildId: 'b2' };
const older = { installedVersion: '0.3.1', installedBuildId: 'b1' };
// An older build as a record now keeps it: its project, channel and signed date.
const datedOlder = {
  ...older,
  project: 'torva',
  channel: 'dev',
  releasedAt: '2026-12-08T00:00:00Z',
};
const lastEvent = { phase: 'download', bytes: 400, total: 1000, message: '다시 시도 중 (2/5)' };
const paused = { args: { manifest }, event: lastEvent, tagline: '업데이트 0.3.1 → 0.3.2' };

// Frozen all the way down: a decision that wrote to the record would throw here.
function frozen(value) {
  if (value !== null && typeof value === 'object') {
    for (const inner of Object.values(value)) frozen(inner);
    Object.freeze(value);
  }
  return value;
}

// The record as the page holds it on the mac with the manifest above, changed by `fields`.
function record(fields) {
  return frozen({ ...createPageState(), platform: 'mac', manifest, ...fields });
}

function offer(fields) {
  return {
    tagline: null,
    disabled: false,
    build: null,
    progress: null,
    hideErrorHint: false,
    ...fields,
  };
}

const unsupported = (platform, build) =>
  offer({
    tagline: `${platform} 미지원 빌드`,
    label: '미지원',
    disabled: true,
    action: '',
    ring: 'unsupported',
    build,
  });
const upToDate = { tagline: '최신 상태', ring: 'play', build: 'b2' };
const updateOffer = offer({
  tagline: '업데이트 0.3.1 → 0.3.2',
  label: 'Update',
  action: 'install',
  ring: 'update',
  build: 'b2',
});
const playOffline = {
  tagline: '업데이트 확인 실패 · 설치된 버전 0.3.1',
  ring: 'play',
  build: 'b1',
};
const resume = (progress) =>
  offer({ tagline: '일시정지됨', label: '계속', action: 'resume', ring: 'paused', progress });
const resumeAt40 = resume({ phase: 'download', bytes: 400, total: 1000, message: null });

describe('the primary action decided from the record', () => {
  const cases = [
    ['before any manifest nothing is offered', { manifest: null }, unsupported('mac', null)],
    [
      'a first start with nothing installed offers Install of the offered build',
      {},
      offer({
        tagline: 'Torva를 처음 설치합니다',
        label: 'Install',
        action: 'install',
        ring: 'install',
        build: 'b2',
      }),
    ],
    [
      'an older build installed offers Update from its version to the offered one',
      { install: older },
      updateOffer,
    ],
    ...[
      [
        'an older release',
        '2026-12-01T00:00:00Z',
        {},
        'release 0.3.2 is older than the installed 0.3.1',
      ],
      [
        'a release of the same date',
        '2026-12-08T09:00:00+09:00',
        {},
        'release 0.3.2 is no newer than the installed 0.3.1',
      ],
      [
        'a release for another channel',
        '2026-12-20T00:00:00Z',
        { channel: 'internal-qa' },
        'release 0.3.2 is for channel internal-qa, not the installed dev',
      ],
      [
        'a release of another project',
        '2026-12-20T00:00:00Z',
        { project: 'other' },
        'release 0.3.2 is for project other, not the installed torva',
      ],
    ].map(([what, releasedAt, fields, why]) => [
      `${what} is not offered as an update: it says why and the installed build plays`,
      {
        manifest: { ...manifest, project: 'torva', channel: 'dev', releasedAt, ...fields },
        install: datedOlder,
      },
      offer({
        tagline: `업데이트 불가 · ${why}`,
        label: '로그인',
        action: 'login',
        ring: 'play',
        build: 'b1',
      }),
    ]),
    ...[
      ['a later release', datedOlder],
      ['a release after a record that kept no date', { ...datedOlder, releasedAt: null }],
    ].map(([what, install]) => [
      `${what} of the same project and channel is offered as an update`,
      {
        manifest: {
          ...manifest,
          project: 'torva',
          channel: 'dev',
          releasedAt: '2026-12-09T00:00:00Z',
        },
        install,
      },
      updateOffer,
    ]),
    ...[
      ['told for this manifest names it after the versions', manifest, 12_400_000, ' · 12.4 MB'],
      ['of nothing to fetch says so', manifest, 0, ' · 0 B'],
      ['not told yet leaves the tagline as it was', manifest, null, ''],
      ['told for another manifest says nothing of this one', { ...manifest }, 12_400_000, ''],
      ['that is no byte count says nothing', manifest, 12.5, ''],
    ].map(([what, askedFor, downloadBytes, added]) => [
      `the update's download size ${what}`,
      { install: older, updateSize: { manifest: askedFor, downloadBytes } },
      { ...updateOffer, tagline: `${updateOffer.tagline}${added}` },
    ]),
    [
      'the offered build installed and nobody logged in offers 로그인',
      { install: current },
      offer({ ...upToDate, label: '로그인', action: 'login' }),
    ],
    [
      'the offered build installed and a player logged in offers Play',
      { install: current, username: 'kim' },
      offer({ ...upToDate, label: 'Play', action: 'play' }),
    ],
    [
      'a running install leaves the decision to the record: its events paint over it',
      { install: older, busy: true, task: 'install' },
      updateOffer,
    ],
    [
      'a platform whose entry is null is unsupported, though a build is installed',
      { platform: 'win64', install: current, username: 'kim' },
      unsupported('win64', 'b2'),
    ],
    [
      'a platform the manifest does not name is unsupported',
      { platform: 'other' },
      unsupported('other', 'b2'),
    ],
    [
      'a platform key that only the prototype knows names no build',
      { platform: 'constructor' },
      unsupported('constructor', 'b2'),
    ],
    [
      'a manifest whose client is not an object offers nothing',
      { manifest: { ...manifest, client: 'mac' } },
      unsupported('mac', 'b2'),
    ],
    [
      'a pause offers 계속 drawn from its last event without the retry note',
      { install: older, paused },
      resumeAt40,
    ],
    [
      'a pause before any event is drawn from nothing',
      { paused: { ...paused, event: null } },
      resume({ phase: null, bytes: 0, total: 0, message: null }),
    ],
    [
      'a pause outranks a platform without a build and a finished install alike',
      { platform: 'win64', install: current, username: 'kim', paused },
      resumeAt40,
    ],
    [
      'with the host down an installed build offers 로그인 and names itself, not the manifest',
      { hostDown: true, install: older },
      offer({ ...playOffline, label: '로그인', action: 'login' }),
    ],
    [
      'with the host down an installed build offers Play to a logged-in player',
      { hostDown: true, install: older, username: 'kim' },
      offer({ ...playOffline, label: 'Play', action: 'play' }),
    ],
    [
      'with the host down the installed build outranks a pause, whose host cannot be reached',
      { hostDown: true, install: older, paused },
      offer({ ...playOffline, label: '로그인', action: 'login' }),
    ],
    [
      'with the host down and nothing installed only 재시도 is left, without the play note',
      { hostDown: true },
      offer({ label: '재시도', action: 'retry', ring: 'error', build: 'b2', hideErrorHint: true }),
    ],
    [
      'with the host down before any manifest, 재시도 names no build',
      { hostDown: true, manifest: null, paused },
      offer({ label: '재시도', action: 'retry', ring: 'error', build: null, hideErrorHint: true }),
    ],
  ];
  for (const [name, fields, expected] of cases) {
    test(name, () => {
      assert.deepEqual(decidePrimary(record(fields)), expected);
    });
  }
});

describe('a login going straight on into the game', () => {
  const cases = [
    ['the offered build installed, nothing running', { install: current }, true],
    ['an older build installed', { install: older }, false],
    ['nothing installed', {}, false],
    ['a platform without a build', { platform: 'win64', install: current }, false],
    ['a paused repair of the offered build', { install: current, paused }, false],
    ['a file check running', { install: current, busy: true, task: 'verify' }, false],
    ['a repair running', { install: current, busy: true, task: 'repair' }, false],
    ['the game starting already', { install: current, busy: true, task: 'play' }, false],
    ['the host down with a build installed', { hostDown: true, install: older }, true],
    ['the host down with a paused install', { hostDown: true, install: older, paused }, true],
    ['the host down and nothing installed', { hostDown: true }, false],
    ['the host down during a file check', { hostDown: true, install: older, busy: true }, false],
  ];
  for (const [when, fields, starts] of cases) {
    test(`${starts ? 'starts' : 'does not start'} the game with ${when}`, () => {
      assert.equal(loginStartsGame(record(fields)), starts);
    });
  }
});

describe('the update whose download size is asked for', () => {
  const listed = {
    ...manifest,
    client: { ...manifest.client, mac: { ...manifest.client.mac, files: { url: 'b2.files' } } },
  };
  const cases = [
    ['an update offered whose build lists its files', { manifest: listed, install: older }, true],
    ['an update offered whose build lists none', { install: older }, false],
    [
      'an update offered whose list is null',
      { manifest: { ...listed, client: { mac: { files: null } } }, install: older },
      false,
    ],
    ['the listed build installed already', { manifest: listed, install: current }, false],
    ['nothing installed', { manifest: listed }, false],
    [
      'a release the launcher refuses',
      { manifest: { ...listed, releasedAt: '2026-12-01T00:00:00Z' }, install: datedOlder },
      false,
    ],
    ['a pause', { manifest: listed, install: older, paused }, false],
    ['the host down', { manifest: listed, install: older, hostDown: true }, false],
    ['another platform', { manifest: listed, install: older, platform: 'win64' }, false],
  ];
  for (const [what, fields, asked] of cases) {
    test(`${asked ? 'is' : 'is not'} asked with ${what}`, () => {
      const state = record(fields);
      assert.equal(updateToSize(state), asked ? state.manifest : null);
    });
  }
});

describe('the button and the login agree', () => {
  // Every idle record of the tables above: with nothing running, a login starts the game exactly
  // where the button offers 로그인, so the button never promises what the login will not do.
  const records = [
    { manifest: null },
    {},
    { install: older },
    { install: current },
    { platform: 'win64', install: current },
    { platform: 'constructor', install: current },
    { install: current, paused },
    { hostDown: true },
    { hostDown: true, install: older },
    { hostDown: true, install: older, paused },
  ];
  test('a login starts the game where, and only where, the button offers 로그인', () => {
    const disagree = records
      .map((fields) => record(fields))
      .filter((state) => (decidePrimary(state).action === 'login') !== loginStartsGame(state));
    assert.deepEqual(disagree, []);
  });
});
