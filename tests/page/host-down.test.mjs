import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { defaultManifest, installRecord, ringOffset, useLauncher } from './support/launcher.mjs';

const { open } = useLauncher();
const T0 = new Date('2025-01-31T09:15:00.000Z');

const HINT = '업데이트를 확인하지 못했어요. 설치된 버전으로 플레이할 수 있어요.';
const DOWN = 'manifest를 가져오지 못했어요: manifest HTTP 503';
// Installed a build older than the one the manifest offers, so what the page plays is visibly the
// installed one and not the manifest's.
const installed = installRecord({ installedVersion: '0.3.0', installedBuildId: '20250120.1' });
const offline = {
  error: DOWN,
  errorHint: HINT,
  tagline: '업데이트 확인 실패 · 설치된 버전 0.3.0',
  disabled: false,
  phase: 'PLAY READY',
  pct: '100%',
  offset: ringOffset(1),
  numbers: 'BUILD #20250120.1',
};

describe('the release host cannot be reached', () => {
  const rows = [
    {
      name: 'with nothing installed only 재시도 is offered, as before',
      outcomes: {},
      expect: {
        error: DOWN,
        errorHint: null,
        label: '재시도',
        action: 'retry',
        disabled: false,
        phase: 'ERROR',
        numbers: 'BUILD —',
      },
    },
    {
      name: 'with an install record that cannot be read only 재시도 is offered',
      outcomes: { read_install_state: { err: 'io: permission denied' } },
      expect: { error: DOWN, errorHint: null, label: '재시도', action: 'retry', phase: 'ERROR' },
    },
    {
      name: 'with a build installed and nobody logged in the installed build offers 로그인',
      outcomes: { read_install_state: { ok: installed } },
      expect: { ...offline, label: '로그인', action: 'login' },
    },
    {
      name: 'with a build installed and a player logged in the installed build offers Play',
      outcomes: { read_install_state: { ok: installed }, auth_status: { ok: 'kim' } },
      expect: { ...offline, label: 'Play', action: 'play' },
      play: true,
    },
  ];
  for (const row of rows) {
    test(row.name, async (t) => {
      const app = await open(t, { manifest: { status: 503 }, outcomes: row.outcomes });
      await app.expectState(row.expect);
      if (row.play) {
        await app.page.click('#primary-btn');
        await app.page.waitForFunction(() =>
          window.__standIn.calls.some((c) => c.command === 'launch_game'),
        );
        await app.expectState({ label: 'Play', action: 'play', disabled: false });
        assert.equal((await app.callsOf('launch_game')).length, 1);
      }
      assert.deepEqual(await app.callsOf('download_and_install'), []);
    });
  }

  test('an unreachable host reads the same as a failed answer', async (t) => {
    const app = await open(t, {
      manifest: { abort: true },
      outcomes: { read_install_state: { ok: installed }, auth_status: { ok: 'kim' } },
    });
    const state = await app.expectState({
      errorHint: HINT,
      label: 'Play',
      action: 'play',
      numbers: 'BUILD #20250120.1',
    });
    assert.match(state.error, /^manifest를 가져오지 못했어요: \S/);
  });

  test('로그인 logs in and plays the installed build', async (t) => {
    const app = await open(t, {
      manifest: { status: 503 },
      outcomes: { read_install_state: { ok: installed }, auth_login: { ok: 'kim' } },
    });
    await app.expectState({ label: '로그인', action: 'login' });
    await app.page.fill('#auth-username', 'kim');
    await app.page.fill('#auth-password', 'pw');
    await app.page.click('#primary-btn');
    await app.page.waitForFunction(() =>
      window.__standIn.calls.some((c) => c.command === 'launch_game'),
    );
    await app.expectState({
      status: 'kim 로그인됨',
      label: 'Play',
      action: 'play',
      errorHint: HINT,
    });
    assert.equal((await app.callsOf('launch_game')).length, 1);
  });

  test('a refresh that fails after a manifest was had offers the installed build, not an update', async (t) => {
    const app = await open(t, {
      manifest: [defaultManifest(), { status: 503 }],
      outcomes: { read_install_state: { ok: installed } },
    });
    await app.expectState({ label: 'Update', action: 'install' });
    await app.page.click('#menu-options');
    await app.page.click('#refresh-btn-top');
    await app.expectState({ ...offline, label: '로그인', action: 'login' });
  });

  test('the card 재시도 refreshes, and with the host back the manifest decides again', async (t) => {
    const app = await open(t, {
      manifest: [{ status: 503 }, defaultManifest()],
      outcomes: { read_install_state: { ok: installed }, auth_status: { ok: 'kim' } },
    });
    await app.expectState({ ...offline, label: 'Play' });
    await app.screenshot('host-down');
    await app.page.click('#retry-btn');
    await app.expectState({
      error: null,
      errorHint: null,
      label: 'Update',
      action: 'install',
      tagline: '업데이트 0.3.0 → 0.3.1',
      numbers: 'BUILD #20250131.4',
    });
    assert.equal(app.manifestRequests.length, 2);
  });

  test('a failed launch replaces the note with its own error', async (t) => {
    const app = await open(t, {
      manifest: { status: 503 },
      outcomes: {
        read_install_state: { ok: installed },
        auth_status: { ok: 'kim' },
        launch_game: { err: 'launch: no such program' },
      },
    });
    await app.expectState({ label: 'Play', errorHint: HINT });
    await app.page.click('#primary-btn');
    await app.expectState({
      error: '실행 실패: launch: no such program',
      errorHint: null,
      label: 'Play',
      action: 'play',
    });
  });

  test('an uninstall leaves nothing to play, so only 재시도 remains', async (t) => {
    // The clock stands still, so the item's arming cannot run out between its two clicks.
    const app = await open(t, {
      clock: { time: T0 },
      manifest: { status: 503 },
      outcomes: {
        read_install_state: { ok: installed },
        auth_status: { ok: 'kim' },
        uninstall_game: { ok: null },
      },
    });
    await app.expectState({ label: 'Play' });
    await app.page.click('#menu-options');
    await app.page.click('#uninstall-btn');
    await app.page.click('#uninstall-btn');
    await app.expectState({
      label: '재시도',
      action: 'retry',
      phase: 'ERROR',
      errorHint: null,
      error: DOWN,
    });
  });
});
