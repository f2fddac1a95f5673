import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { describe, test } from 'node:test';
import {
  MANIFEST_URL,
  defaultManifest,
  installRecord,
  ringOffset,
  useLauncher,
} from './support/launcher.mjs';

const { open } = useLauncher();

describe('start-up', () => {
  test('before the platform key arrives the page shows its initial waiting texts', async (t) => {
    const app = await open(t, { outcomes: { current_platform_cmd: { hold: true } } });
    await app.waitForHeld('current_platform_cmd');
    await app.expectState({
      label: '대기 중',
      disabled: true,
      tagline: 'manifest 확인 중…',
      status: '로그인이 필요합니다',
      pct: '0%',
      numbers: 'BUILD —',
      phase: 'CHECKING',
    });
    assert.deepEqual(await app.commands(), ['current_platform_cmd']);
  });

  test('asks the platform first, subscribes to progress and game state, then queries session and install record', async (t) => {
    const app = await open(t);
    await app.expectState({ label: 'Install' });
    const commands = await app.commands();
    assert.deepEqual(commands.slice(0, 3), [
      'current_platform_cmd',
      'listen:install-progress',
      'listen:game-state',
    ]);
    assert.deepEqual(new Set(commands.slice(3)), new Set(['auth_status', 'read_install_state']));
    assert.equal(commands.length, 5);
    for (const call of await app.calls())
      assert.equal(call.args, null, `${call.command} takes no argument record`);
  });

  test('fetches the manifest with a GET that bypasses the HTTP cache', async (t) => {
    const app = await open(t);
    await app.expectState({ label: 'Install' });
    assert.equal(app.manifestRequests.length, 1);
    assert.equal(app.manifestRequests[0].method, 'GET');
    const fetches = await app.page.evaluate(() => window.__fetches);
    assert.deepEqual(fetches, [{ url: MANIFEST_URL, method: 'GET', cache: 'no-store' }]);
  });

  test('while the manifest is on its way the button reads 확인 중 and the ring CHECKING', async (t) => {
    const app = await open(t, { manifest: { hold: true } });
    await app.expectState({
      tagline: 'manifest 확인 중…',
      label: '확인 중',
      disabled: true,
      action: '',
      pct: '0%',
      offset: ringOffset(0),
      numbers: 'BUILD —',
      phase: 'CHECKING',
      error: null,
    });
    await app.screenshot('checking');
    await app.releaseManifest(defaultManifest());
    await app.expectState({ label: 'Install' });
  });
});

describe('decision rows', () => {
  const manifest = defaultManifest();
  const rows = [
    {
      name: 'a manifest without a build for the platform offers nothing: unsupported',
      manifest: defaultManifest({ client: { win64: manifest.client.mac } }),
      expect: {
        tagline: 'mac 미지원 빌드',
        label: '미지원',
        disabled: true,
        action: '',
        phase: 'UNSUPPORTED',
        pct: '0%',
        offset: ringOffset(0),
      },
    },
    {
      name: 'a null build entry for the platform counts as unsupported',
      manifest: defaultManifest({ client: { mac: null, win64: manifest.client.mac } }),
      install: installRecord(),
      expect: {
        tagline: 'mac 미지원 빌드',
        label: '미지원',
        disabled: true,
        action: '',
        phase: 'UNSUPPORTED',
      },
    },
    {
      name: 'another platform key is named in the unsupported tagline',
      platform: 'win64',
      manifest,
      expect: {
        tagline: 'win64 미지원 빌드',
        label: '미지원',
        disabled: true,
        phase: 'UNSUPPORTED',
      },
    },
    {
      name: 'nothing installed offers Install',
      manifest,
      install: null,
      expect: {
        tagline: 'Torva를 처음 설치합니다',
        label: 'Install',
        disabled: false,
        action: 'install',
        phase: 'INSTALL READY',
        pct: '0%',
        offset: ringOffset(0),
        numbers: 'BUILD #20250131.4',
      },
    },
    {
      name: 'an installed build other than the manifest build offers Update with both versions',
      manifest,
      install: installRecord({ installedVersion: '0.3.0', installedBuildId: '20250120.1' }),
      expect: {
        tagline: '업데이트 0.3.0 → 0.3.1',
        label: 'Update',
        disabled: false,
        action: 'install',
        phase: 'UPDATE READY',
        pct: '0%',
        numbers: 'BUILD #20250131.4',
      },
    },
    {
      name: 'build ids differing only in letter case count as different',
      manifest: defaultManifest({ buildId: 'abc' }),
      install: installRecord({ installedBuildId: 'ABC' }),
      expect: { label: 'Update', action: 'install', phase: 'UPDATE READY' },
    },
    {
      name: 'build ids differing only in surrounding blanks count as different',
      manifest: defaultManifest({ buildId: 'abc' }),
      install: installRecord({ installedBuildId: ' abc ' }),
      expect: { label: 'Update', action: 'install' },
    },
    {
      name: 'an up-to-date install with nobody logged in offers 로그인 and a full ring',
      manifest,
      install: installRecord(),
      expect: {
        tagline: '최신 상태',
        label: '로그인',
        disabled: false,
        action: 'login',
        phase: 'PLAY READY',
        pct: '100%',
        offset: ringOffset(1),
        numbers: 'BUILD #20250131.4',
        authShown: true,
      },
    },
    {
      name: 'an up-to-date install with a restored session offers Play',
      manifest,
      install: installRecord(),
      session: 'kim',
      expect: {
        tagline: '최신 상태',
        label: 'Play',
        disabled: false,
        action: 'play',
        phase: 'PLAY READY',
        pct: '100%',
        status: 'kim 로그인됨',
        authShown: false,
        logoutShown: true,
      },
    },
    {
      name: 'a manifest without a build id shows BUILD —',
      manifest: defaultManifest({ buildId: '' }),
      install: null,
      expect: { label: 'Install', numbers: 'BUILD —' },
    },
  ];

  for (const row of rows) {
    test(row.name, async (t) => {
      const app = await open(t, {
        manifest: row.manifest,
        outcomes: {
          current_platform_cmd: { ok: row.platform ?? 'mac' },
          read_install_state: { ok: row.install ?? null },
          auth_status: { ok: row.session ?? null },
        },
      });
      await app.expectState({ ...row.expect, error: null });
    });
  }

  test('a restored session does not launch the game on its own', async (t) => {
    const app = await open(t, {
      outcomes: { read_install_state: { ok: installRecord() }, auth_status: { ok: 'kim' } },
    });
    await app.expectState({ label: 'Play' });
    assert.deepEqual(await app.callsOf('launch_game'), []);
  });

  test('a failing session query leaves the page logged out', async (t) => {
    const app = await open(t, {
      outcomes: {
        read_install_state: { ok: installRecord() },
        auth_status: { err: 'auth: poisoned' },
      },
    });
    await app.expectState({
      label: '로그인',
      status: '로그인이 필요합니다',
      authShown: true,
      logoutShown: false,
      error: null,
    });
  });
});

describe('failed refresh', () => {
  const failures = [
    {
      name: 'a non-2xx manifest answer shows its status',
      manifest: { status: 500, body: 'oops' },
      text: 'manifest HTTP 500',
    },
    {
      name: 'a 404 manifest answer shows its status',
      manifest: { status: 404, body: '' },
      text: 'manifest HTTP 404',
    },
    {
      name: 'a failing install-record read is reported as a manifest failure',
      install: { err: 'io: permission denied' },
      text: 'io: permission denied',
    },
    {
      name: 'an install-record read failing with an Error shows its message',
      install: { errMessage: 'bridge gone' },
      text: 'bridge gone',
    },
  ];
  for (const f of failures) {
    test(`${f.name}, offers 재시도 and rings ERROR`, async (t) => {
      const app = await open(t, {
        manifest: f.manifest ?? defaultManifest(),
        outcomes: { read_install_state: f.install ?? { ok: null } },
      });
      await app.expectState({
        error: `manifest를 가져오지 못했어요: ${f.text}`,
        label: '재시도',
        disabled: false,
        action: 'retry',
        phase: 'ERROR',
        pct: '0%',
        offset: ringOffset(0),
        numbers: 'BUILD —',
      });
    });
  }

  test('an unreachable manifest host or a body that is not JSON fails the refresh too', async (t) => {
    for (const manifest of [{ abort: true }, { body: '{not json' }]) {
      const app = await open(t, { manifest });
      const state = await app.expectState({ label: '재시도', action: 'retry', phase: 'ERROR' });
      assert.match(state.error, /^manifest를 가져오지 못했어요: \S/);
      assert.doesNotMatch(state.error, /\[object /);
    }
  });

  test('재시도 on the primary button refreshes again and then decides', async (t) => {
    const app = await open(t, { manifest: [{ status: 500 }, defaultManifest()] });
    await app.expectState({ label: '재시도', action: 'retry' });
    await app.page.click('#primary-btn');
    await app.expectState({
      label: 'Install',
      action: 'install',
      error: null,
      tagline: 'Torva를 처음 설치합니다',
    });
    assert.equal(app.manifestRequests.length, 2);
    assert.equal((await app.callsOf('read_install_state')).length, 2);
  });

  test('a failed refresh keeps the manifest and install record it had', async (t) => {
    const app = await open(t, {
      manifest: [defaultManifest(), { status: 503 }],
      outcomes: {
        read_install_state: [
          { ok: installRecord({ installedVersion: '0.2.9', installedBuildId: 'old' }) },
          { ok: null },
        ],
      },
      clipboard: {},
    });
    await app.expectState({ label: 'Update' });
    await app.page.click('#menu-options');
    await app.page.click('#refresh-btn-top');
    // The ring still names the build of the manifest held from the first refresh.
    await app.expectState({
      error: 'manifest를 가져오지 못했어요: manifest HTTP 503',
      label: '재시도',
      numbers: 'BUILD #20250131.4',
    });
    await app.page.click('#menu-options');
    await app.page.click('#copy-info-btn');
    await app.page.waitForFunction(() => window.__clipboard.texts.length === 1);
    const lines = (await app.clipboard())[0].split('\n');
    assert.equal(lines[2], 'Latest: 0.3.1 (Build 20250131.4)');
    assert.equal(lines[3], 'Installed: 0.2.9 (Build old)');
  });

  test('the error card 재시도 button runs a refresh that hides the card', async (t) => {
    const app = await open(t, { manifest: [{ status: 500 }, defaultManifest()] });
    await app.expectState({ error: 'manifest를 가져오지 못했어요: manifest HTTP 500' });
    await app.screenshot('error-card');
    await app.page.click('#retry-btn');
    await app.expectState({ error: null, label: 'Install' });
  });

  test('the deployment addresses stand as single-line constants the build can replace', async () => {
    const source = await readFile(new URL('../../ui/addresses.js', import.meta.url), 'utf8');
    assert.match(
      source,
      /^export const MANIFEST_URL = 'https:\/\/releases\.torva\.invalid\/manifest\/torva-dev\.json';$/m,
    );
    assert.match(
      source,
      /^export const LOBBY_WS_URL = 'wss:\/\/lobby\.torva\.invalid\/socket\/websocket';$/m,
    );
  });
});
