import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  MANIFEST_URL,
  defaultManifest,
  installRecord,
  ringOffset,
  useLauncher,
} from './support/launcher.mjs';

const { open } = useLauncher();
const T0 = new Date('2025-01-31T09:15:00.000Z');

const CANCELLED = 'install: cancelled';
const RETRY = '다시 시도 중 (2/5)';
// As the native side does it: the cancel is answered at once, then the running install rejects.
const cancelStops = { ok: null, settles: { download_and_install: { err: CANCELLED } } };
const older = installRecord({ installedVersion: '0.3.0', installedBuildId: '20250120.1' });
const damaged = { checked: 12, damaged: 1, missing: 0, paths: ['Torva.app/Contents/MacOS/Torva'] };

const download = (bytes, total, message = null) => ({ phase: 'download', bytes, total, message });

// Starts from the primary button once it offers `label`.
const pressPrimary = (label) => async (app) => {
  await app.expectState({ label });
  await app.page.click('#primary-btn');
};

// The three roads into download_and_install, each started from its own button; each leaves the
// call held, with the tagline it runs under.
const kinds = {
  install: {
    outcomes: {},
    start: pressPrimary('Install'),
    tagline: 'Torva를 처음 설치합니다',
    args: { manifest: defaultManifest(), manifestUrl: MANIFEST_URL },
  },
  update: {
    outcomes: { read_install_state: { ok: older } },
    start: pressPrimary('Update'),
    tagline: '업데이트 0.3.0 → 0.3.1',
    args: { manifest: defaultManifest(), manifestUrl: MANIFEST_URL },
  },
  repair: {
    outcomes: { read_install_state: { ok: installRecord() }, verify_install: { ok: damaged } },
    async start(app) {
      await app.expectState({ label: '로그인' });
      await app.page.click('#menu-options');
      await app.page.click('#verify-btn');
      await app.expectState({
        notice: {
          title: '파일 1개에 문제가 있어요',
          detail: '손상 1개 · 없음 0개',
          paths: damaged.paths,
          repair: true,
          reinstall: false,
        },
      });
      await app.page.click('#repair-btn');
    },
    tagline: '문제가 있는 파일을 다시 받는 중…',
    args: { manifest: defaultManifest(), manifestUrl: MANIFEST_URL, repair: true },
  },
};

async function startKind(t, kind, options = {}) {
  const app = await open(t, {
    ...options,
    outcomes: {
      ...kinds[kind].outcomes,
      download_and_install: { hold: true },
      cancel_install: cancelStops,
      ...options.outcomes,
    },
  });
  await kinds[kind].start(app);
  await app.waitForHeld('download_and_install');
  return app;
}

// Downloads to 40% and presses the pause control.
async function pauseAt40(app) {
  await app.emit(download(293601280, 734003200));
  await app.expectState({ pause: true, pct: '40%' });
  await app.page.click('#pause-btn');
}

const pausedAt40 = {
  error: null,
  pct: '40%',
  offset: ringOffset(0.4),
  fill: '40%',
  phase: 'PAUSED',
  tagline: '일시정지됨',
  label: '계속',
  action: 'resume',
  disabled: false,
  pause: false,
  rate: null,
  numbers: '293.6 MB / 734.0 MB',
};

describe('the pause control', () => {
  test('is offered only while an install downloads', async (t) => {
    const app = await open(t, { outcomes: { download_and_install: { hold: true } } });
    const steps = [
      ['before anything runs', async () => {}, false],
      [
        'while the install prepares',
        async () => {
          await app.page.click('#primary-btn');
          await app.waitForHeld('download_and_install');
        },
        false,
      ],
      ['while it downloads', () => app.emit(download(100, 1000)), true],
      ['while a retry of the download runs', () => app.emit(download(100, 1000, RETRY)), true],
      [
        'while the archive is checked',
        () => app.emit({ phase: 'verify', bytes: 0, total: 1, message: 'sha256 검증' }),
        false,
      ],
      [
        'while it is unpacked',
        () => app.emit({ phase: 'extract', bytes: 0, total: 1, message: '압축 해제 중' }),
        false,
      ],
      [
        'once the install has ended',
        () => app.release('download_and_install', { ok: installRecord() }),
        false,
      ],
    ];
    for (const [name, step, shown] of steps) {
      await step();
      await app.expectState({ pause: shown }, name);
    }
  });

  test('is not offered by a file check, whose events read like a download', async (t) => {
    const app = await open(t, {
      outcomes: { read_install_state: { ok: installRecord() }, verify_install: { hold: true } },
    });
    await app.expectState({ label: '로그인' });
    await app.page.click('#menu-options');
    await app.page.click('#verify-btn');
    await app.waitForHeld('verify_install');
    await app.emit({ phase: 'verify', bytes: 500, total: 1000, message: '파일 검사 중' });
    await app.expectState({ pct: '50%', pause: false, rate: null });
  });

  test('is gone once an install fails', async (t) => {
    const app = await startKind(t, 'install');
    await app.emit(download(100, 1000));
    await app.expectState({ pause: true });
    await app.release('download_and_install', { err: 'http: connection reset' });
    await app.expectState({
      error: '다운로드 실패: http: connection reset',
      pause: false,
      rate: null,
    });
  });

  test('asks the native side to cancel, and the cancelled install reads as paused where it stopped', async (t) => {
    const app = await startKind(t, 'install');
    await pauseAt40(app);
    await app.expectState(pausedAt40);
    assert.deepEqual(await app.callsOf('cancel_install'), [
      { command: 'cancel_install', args: null },
    ]);
  });

  test('a pause during a retry keeps the sizes without the retry note', async (t) => {
    const app = await startKind(t, 'install');
    await app.emit(download(293601280, 734003200, RETRY));
    await app.page.click('#pause-btn');
    await app.expectState(pausedAt40);
  });

  test('pressed by keyboard, leaves focus on 계속', async (t) => {
    const app = await startKind(t, 'install');
    await app.emit(download(293601280, 734003200));
    await app.page.focus('#pause-btn');
    await app.page.keyboard.press('Enter');
    await app.expectState({ label: '계속', pause: false });
    assert.equal(await app.page.evaluate(() => document.activeElement?.id), 'primary-btn');
  });

  test('a refused cancel shows why and leaves the download and the control as they were', async (t) => {
    const app = await startKind(t, 'install', {
      outcomes: { cancel_install: [{ err: 'install: nothing to cancel' }, cancelStops] },
    });
    await pauseAt40(app);
    await app.expectState({
      error: 'install: nothing to cancel',
      pause: true,
      label: 'DOWNLOADING',
      disabled: true,
    });
    // Pressed again, it asks again.
    await app.page.click('#pause-btn');
    await app.expectState({ ...pausedAt40 });
    assert.equal((await app.callsOf('cancel_install')).length, 2);
  });
});

describe('계속', () => {
  for (const kind of Object.keys(kinds)) {
    test(`after a paused ${kind} sends the same call again and finishes it`, async (t) => {
      const app = await startKind(t, kind);
      await app.expectState({ tagline: kinds[kind].tagline });
      await pauseAt40(app);
      await app.expectState(pausedAt40);
      await app.page.click('#primary-btn');
      await app.expectState({
        label: '준비 중',
        disabled: true,
        tagline: kinds[kind].tagline,
        phase: 'DOWNLOADING',
        error: null,
      });
      const calls = await app.callsOf('download_and_install');
      assert.equal(calls.length, 2);
      assert.deepEqual(calls[0].args, kinds[kind].args);
      assert.deepEqual(calls[1].args, calls[0].args);
      // The native side reports the kept bytes first and carries on from them.
      await app.emit(download(293601280, 734003200));
      await app.expectState({ pct: '40%', pause: true, label: 'DOWNLOADING' });
      await app.release('download_and_install', { ok: installRecord() });
      await app.expectState({ action: 'login', label: '로그인', error: null, pause: false });
    });
  }

  test('can pause and carry on more than once', async (t) => {
    const app = await startKind(t, 'install');
    await pauseAt40(app);
    await app.expectState(pausedAt40);
    await app.page.click('#primary-btn');
    await app.waitForHeld('download_and_install');
    await app.emit(download(550502400, 734003200));
    await app.page.click('#pause-btn');
    await app.expectState({
      ...pausedAt40,
      pct: '75%',
      offset: ringOffset(0.75),
      fill: '75%',
      numbers: '550.5 MB / 734.0 MB',
    });
    assert.equal((await app.callsOf('cancel_install')).length, 2);
  });
});

describe('a cancel that lands after the download', () => {
  const steps = [
    {
      name: 'while the archive is checked',
      event: { phase: 'verify', bytes: 0, total: 1, message: 'sha256 검증' },
      pct: '0%',
    },
    {
      name: 'while unchanged files are placed',
      event: { phase: 'extract', bytes: 600, total: 1000, message: '변경 없는 파일 정리 중' },
      pct: '60%',
    },
  ];
  for (const { name, event, pct } of steps) {
    test(`${name} is a pause as well, and 계속 installs again`, async (t) => {
      const app = await startKind(t, 'install');
      await app.emit(download(1000, 1000));
      await app.emit(event);
      await app.expectState({ pause: false, pct });
      await app.release('download_and_install', { err: CANCELLED });
      await app.expectState({
        error: null,
        pct,
        phase: 'PAUSED',
        tagline: '일시정지됨',
        label: '계속',
        action: 'resume',
        disabled: false,
        numbers: '—',
      });
      await app.page.click('#primary-btn');
      await app.waitForHeld('download_and_install');
      assert.equal((await app.callsOf('download_and_install')).length, 2);
    });
  }
});

describe('a paused install', () => {
  const afterwards = [
    {
      name: 'logging in keeps the pause and launches nothing, even for a build it was repairing',
      kind: 'repair',
      outcomes: { auth_login: { ok: 'kim' } },
      async step(app) {
        await app.page.fill('#auth-username', 'kim');
        await app.page.fill('#auth-password', 'pw');
        await app.page.press('#auth-password', 'Enter');
        await app.expectState({ status: 'kim 로그인됨' });
      },
      expect: pausedAt40,
    },
    {
      name: '새로고침 finding the same build keeps the pause',
      kind: 'update',
      async step(app) {
        await app.page.click('#menu-options');
        await app.page.click('#refresh-btn-top');
        await app.waitForManifestsHandedOver(2);
      },
      expect: pausedAt40,
    },
    {
      name: '새로고침 finding another build drops the pause for that build',
      kind: 'update',
      async step(app) {
        app.setManifest(defaultManifest({ latestVersion: '0.3.2', buildId: '20250214.1' }));
        await app.page.click('#menu-options');
        await app.page.click('#refresh-btn-top');
      },
      expect: {
        label: 'Update',
        action: 'install',
        tagline: '업데이트 0.3.0 → 0.3.2',
        phase: 'UPDATE READY',
      },
    },
    {
      name: 'an uninstall drops the pause',
      kind: 'update',
      outcomes: { uninstall_game: { ok: null } },
      // The clock stands still, so the item's arming cannot run out between its two clicks.
      clock: { time: T0 },
      async step(app) {
        await app.page.click('#menu-options');
        await app.page.click('#uninstall-btn');
        await app.page.click('#uninstall-btn');
      },
      expect: { label: 'Install', action: 'install', phase: 'INSTALL READY' },
    },
  ];
  for (const row of afterwards) {
    test(row.name, async (t) => {
      const app = await startKind(t, row.kind, { outcomes: row.outcomes ?? {}, clock: row.clock });
      await pauseAt40(app);
      await app.expectState(pausedAt40);
      await row.step(app);
      await app.expectState(row.expect);
      assert.deepEqual(await app.callsOf('launch_game'), []);
      assert.equal((await app.callsOf('download_and_install')).length, 1);
    });
  }
});
