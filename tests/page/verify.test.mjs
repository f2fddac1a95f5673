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
const BUILD_BYTES = 734003200;

const installed = { read_install_state: { ok: installRecord() } };
const loggedIn = { ...installed, auth_status: { ok: 'kim' } };
const intact = (checked, extra = []) => ({ checked, damaged: 0, missing: 0, paths: [], extra });

async function openOptions(app) {
  await app.page.click('#menu-options');
  await app.expectState({ optionsOpen: true });
}

// Opens the popover and starts a check; verify_install is then pending unless scripted otherwise.
async function startVerify(app) {
  await openOptions(app);
  await app.page.click('#verify-btn');
}

async function clickTwice(app, selector) {
  await app.page.click(selector);
  await app.page.click(selector);
}

// For a page whose uninstall item is clicked twice, or whose tagline flashes and is read: the clock
// stands still, so neither the arming nor the flash can run out before the next step.
const STILL = { time: T0 };

describe('the 파일 검사 item', () => {
  // Each row ends in a state the page reached by its own steps; the item must follow it there.
  const transitions = [
    { name: 'nothing installed', outcomes: {}, disabled: true },
    { name: 'a build installed', outcomes: installed, disabled: false },
    {
      name: 'a first install that succeeded',
      outcomes: { download_and_install: { ok: installRecord() } },
      steps: (app) => app.page.click('#primary-btn'),
      settled: { label: '로그인' },
      disabled: false,
    },
    {
      name: 'a first install that failed',
      outcomes: { download_and_install: { err: 'http: connection reset' } },
      steps: (app) => app.page.click('#primary-btn'),
      settled: { action: 'install', label: '재시도' },
      disabled: true,
    },
    {
      name: 'an uninstall',
      outcomes: { ...installed, uninstall_game: { ok: null } },
      clock: STILL,
      steps: async (app) => {
        await openOptions(app);
        await clickTwice(app, '#uninstall-btn');
      },
      settled: { label: 'Install' },
      disabled: true,
    },
    {
      name: 'a failed uninstall',
      outcomes: { ...installed, uninstall_game: { err: 'io: Resource busy (os error 16)' } },
      clock: STILL,
      steps: async (app) => {
        await openOptions(app);
        await clickTwice(app, '#uninstall-btn');
      },
      settled: { error: '삭제 실패: io: Resource busy (os error 16)' },
      disabled: false,
    },
    {
      name: 'a refresh that finds the build gone',
      outcomes: { read_install_state: [{ ok: installRecord() }, { ok: null }] },
      steps: async (app) => {
        await app.expectState({ verifyDisabled: false });
        await openOptions(app);
        await app.page.click('#refresh-btn-top');
        await app.waitForManifestsHandedOver(2);
      },
      settled: { label: 'Install' },
      disabled: true,
    },
  ];
  for (const row of transitions) {
    test(`after ${row.name} the item is ${row.disabled ? 'disabled' : 'enabled'}`, async (t) => {
      const app = await open(t, { outcomes: row.outcomes, clock: row.clock });
      await app.page.waitForFunction(
        () =>
          !['대기 중', '확인 중'].includes(document.getElementById('primary-label').textContent),
      );
      if (row.steps) await row.steps(app);
      await app.expectState({ ...row.settled, verifyDisabled: row.disabled });
    });
  }

  test('with nothing installed a click on the item starts nothing', async (t) => {
    const app = await open(t);
    await app.expectState({ label: 'Install', verifyDisabled: true });
    await openOptions(app);
    await app.page.click('#verify-btn', { force: true });
    await app.expectState({ optionsOpen: true, label: 'Install' });
    assert.deepEqual(await app.callsOf('verify_install'), []);
  });

  // Each task holds its native call; the item is disabled until the call is answered.
  const tasks = [
    {
      name: 'an update installs',
      outcomes: {
        read_install_state: {
          ok: installRecord({ installedVersion: '0.3.0', installedBuildId: 'old' }),
        },
      },
      command: 'download_and_install',
      start: (app) => app.page.click('#primary-btn'),
      answer: { ok: installRecord() },
    },
    {
      name: 'a game starts',
      outcomes: loggedIn,
      command: 'launch_game',
      start: (app) => app.page.click('#primary-btn'),
      answer: { ok: null },
    },
    {
      name: 'the game is uninstalled',
      outcomes: installed,
      clock: STILL,
      command: 'uninstall_game',
      start: async (app) => {
        await openOptions(app);
        await clickTwice(app, '#uninstall-btn');
      },
      answer: { err: 'io: Resource busy (os error 16)' },
    },
    {
      name: 'a check runs',
      outcomes: installed,
      command: 'verify_install',
      start: startVerify,
      answer: { ok: intact(3) },
    },
  ];
  for (const task of tasks) {
    test(`while ${task.name} the item is disabled, and enabled again once it ends`, async (t) => {
      const app = await open(t, {
        outcomes: { ...task.outcomes, [task.command]: { hold: true } },
        clock: task.clock,
      });
      await app.expectState({ verifyDisabled: false, disabled: false });
      await task.start(app);
      await app.waitForHeld(task.command);
      await app.expectState({ verifyDisabled: true });
      // Only the uninstall's clicks leave the popover open.
      if (!(await app.read()).optionsOpen) await openOptions(app);
      await app.page.click('#verify-btn', { force: true });
      await app.release(task.command, task.answer);
      await app.expectState({ verifyDisabled: false });
      assert.equal(
        (await app.callsOf('verify_install')).length,
        task.command === 'verify_install' ? 1 : 0,
      );
    });
  }
});

describe('a file check', () => {
  test('closes the popover, keeps the primary button disabled and draws the hashed bytes', async (t) => {
    const app = await open(t, { outcomes: { ...loggedIn, verify_install: { hold: true } } });
    await app.expectState({ label: 'Play', pct: '100%' });
    await startVerify(app);
    await app.waitForHeld('verify_install');
    assert.deepEqual(
      (await app.callsOf('verify_install')).map((c) => c.args),
      [null],
    );
    // A full Play ring must not stand beside a check that has only started.
    await app.expectState({
      optionsOpen: false,
      label: '검사 중',
      disabled: true,
      action: '',
      pct: '0%',
      offset: ringOffset(0),
      fill: '0%',
      phase: 'VERIFYING',
      tagline: '설치된 파일을 검사하는 중…',
      error: null,
    });

    const events = [
      {
        event: { phase: 'verify', bytes: 0, total: BUILD_BYTES, message: null },
        expect: { pct: '0%', fill: '0%', offset: ringOffset(0), numbers: `0 B / 734.0 MB` },
      },
      {
        event: { phase: 'verify', bytes: 308281344, total: BUILD_BYTES, message: null },
        expect: {
          pct: '42%',
          fill: '42%',
          offset: ringOffset(0.42),
          numbers: '308.3 MB / 734.0 MB',
        },
      },
      {
        event: { phase: 'verify', bytes: 367001600, total: BUILD_BYTES, message: 'data/levels' },
        expect: { pct: '50%', fill: '50%', numbers: '367.0 MB / 734.0 MB · data/levels' },
      },
      {
        event: { phase: 'verify', bytes: 0, total: 0, message: null },
        expect: { pct: '0%', numbers: '—' },
      },
      {
        event: { phase: 'verify', bytes: 308281344, total: BUILD_BYTES, message: null },
        expect: { pct: '42%', numbers: '308.3 MB / 734.0 MB' },
      },
    ];
    for (const { event, expect } of events) {
      await app.emit(event);
      await app.expectState(
        { ...expect, label: 'VERIFYING', phase: 'VERIFYING', disabled: true },
        JSON.stringify(event),
      );
    }
    await app.screenshot('verify-progress');

    // A refresh meanwhile decides the button afresh and enables it; the running check still holds it.
    await openOptions(app);
    await app.page.click('#refresh-btn-top');
    await app.waitForManifestsHandedOver(2);
    await app.expectState({ label: 'Play', verifyDisabled: true });
    await app.page.click('#primary-btn');
    assert.deepEqual(await app.callsOf('launch_game'), []);

    await app.release('verify_install', { ok: intact(1234) });
    await app.expectState({
      label: 'Play',
      action: 'play',
      disabled: false,
      phase: 'PLAY READY',
      verifyDisabled: false,
    });
    assert.deepEqual(await app.callsOf('launch_game'), []);
  });

  test('an intact build flashes how many files were checked, then shows the decided line', async (t) => {
    const app = await open(t, {
      clock: { time: T0 },
      outcomes: {
        ...loggedIn,
        verify_install: {
          ok: intact(1234),
          events: [
            { phase: 'verify', bytes: 0, total: BUILD_BYTES, message: null },
            { phase: 'verify', bytes: BUILD_BYTES, total: BUILD_BYTES, message: null },
          ],
        },
      },
    });
    await app.expectState({ label: 'Play', tagline: '최신 상태' });
    await startVerify(app);
    await app.expectState({
      tagline: '파일 1234개 확인, 문제 없음',
      announced: '파일 1234개 확인, 문제 없음',
      label: 'Play',
      action: 'play',
      disabled: false,
      fill: '100%',
      notice: null,
      error: null,
      verifyDisabled: false,
    });
    await app.page.clock.runFor(2000);
    await app.expectState({ tagline: '최신 상태', label: 'Play' });
  });

  test('entries the list does not name are counted in the flash, never named', async (t) => {
    const hostile = 'Torva.app/<img src=x onerror="window.__injected=1">';
    const app = await open(t, {
      clock: STILL,
      outcomes: {
        ...loggedIn,
        verify_install: { ok: intact(1234, ['Torva.app/mods', hostile, 42]) },
      },
    });
    await app.expectState({ label: 'Play', tagline: '최신 상태' });
    await startVerify(app);
    const text = '파일 1234개 확인, 문제 없음 · 목록에 없는 항목 2개';
    await app.expectState({ tagline: text, announced: text, notice: null, error: null });
    const page = await app.page.evaluate(() => ({
      images: document.querySelectorAll('img[onerror]').length,
      injected: window.__injected ?? null,
      named: document.body.textContent.includes('Torva.app/mods'),
    }));
    assert.deepEqual(page, { images: 0, injected: null, named: false });
  });

  test('a rejected check shows its error and returns to the decided state', async (t) => {
    const app = await open(t, {
      outcomes: { ...loggedIn, verify_install: { err: 'install: not installed' } },
    });
    await app.expectState({ label: 'Play' });
    await startVerify(app);
    await app.expectState({
      error: 'install: not installed',
      announced: 'install: not installed',
      label: 'Play',
      disabled: false,
      phase: 'PLAY READY',
      notice: null,
      verifyDisabled: false,
      optionsOpen: false,
    });
  });

  test("a second check clears the first one's finding and its error", async (t) => {
    const app = await open(t, {
      outcomes: {
        ...loggedIn,
        verify_install: [
          { ok: { checked: 9, damaged: 1, missing: 0, paths: ['a.pak'] } },
          { err: 'io: Permission denied (os error 13)' },
          { hold: true },
        ],
      },
    });
    await startVerify(app);
    await app.expectState({
      notice: {
        title: '파일 1개에 문제가 있어요',
        detail: '손상 1개 · 없음 0개',
        paths: ['a.pak'],
        repair: true,
        reinstall: false,
      },
    });
    await startVerify(app);
    await app.expectState({ notice: null, error: 'io: Permission denied (os error 13)' });
    await startVerify(app);
    await app.waitForHeld('verify_install');
    await app.expectState({ notice: null, error: null, label: '검사 중' });
  });
});

describe('damaged files', () => {
  const hostile = 'data/<img src=x onerror="window.__injected=1">.pak';
  const many = Array.from({ length: 20 }, (_, i) => `data/chunk_${String(i).padStart(2, '0')}.pak`);
  const findings = [
    {
      name: 'two damaged and one missing, each listed',
      result: {
        checked: 1234,
        damaged: 2,
        missing: 1,
        paths: ['Torva.app/Contents/MacOS/Torva', hostile, 'data/levels/01.pak'],
      },
      notice: {
        title: '파일 3개에 문제가 있어요',
        detail: '손상 2개 · 없음 1개',
        paths: ['Torva.app/Contents/MacOS/Torva', hostile, 'data/levels/01.pak'],
      },
    },
    {
      name: 'one missing file',
      result: { checked: 7, damaged: 0, missing: 1, paths: ['Torva.app/Contents/Info.plist'] },
      notice: {
        title: '파일 1개에 문제가 있어요',
        detail: '손상 0개 · 없음 1개',
        paths: ['Torva.app/Contents/Info.plist'],
      },
    },
    {
      name: 'more damage than the twenty paths named',
      result: { checked: 5000, damaged: 25, missing: 5, paths: many },
      notice: {
        title: '파일 30개에 문제가 있어요',
        detail: '손상 25개 · 없음 5개',
        paths: [...many, '외 10개'],
      },
    },
    {
      name: 'damage beside entries the list does not name',
      result: {
        checked: 7,
        damaged: 1,
        missing: 0,
        paths: ['Torva.app/Contents/MacOS/Torva'],
        extra: ['Torva.app/Contents/Resources/notes.txt', 'Torva.app/mods', hostile],
      },
      notice: {
        title: '파일 1개에 문제가 있어요',
        detail: '손상 1개 · 없음 0개 · 목록에 없는 항목 3개',
        paths: ['Torva.app/Contents/MacOS/Torva'],
      },
    },
    {
      name: 'no paths at all',
      result: { checked: 10, damaged: 2, missing: 0 },
      notice: {
        title: '파일 2개에 문제가 있어요',
        detail: '손상 2개 · 없음 0개',
        paths: ['외 2개'],
      },
    },
  ];
  for (const f of findings) {
    test(`${f.name}: the card says so and offers 복구`, async (t) => {
      const app = await open(t, { outcomes: { ...loggedIn, verify_install: { ok: f.result } } });
      await app.expectState({ label: 'Play' });
      await startVerify(app);
      await app.expectState({
        notice: { ...f.notice, repair: true, reinstall: false },
        announced: f.notice.title,
        label: 'Play',
        disabled: false,
        tagline: '최신 상태',
        error: null,
        verifyDisabled: false,
      });
    });
  }

  test('a path holding markup shows as its text and runs nothing', async (t) => {
    const app = await open(t, {
      outcomes: { ...loggedIn, verify_install: { ok: findings[0].result } },
    });
    await startVerify(app);
    await app.expectState({ notice: { ...findings[0].notice, repair: true, reinstall: false } });
    await app.screenshot('verify-damaged');
    const page = await app.page.evaluate(() => ({
      elements: document.querySelectorAll('#verify-card img, #verify-card [onerror]').length,
      injected: window.__injected ?? null,
    }));
    assert.deepEqual(page, { elements: 0, injected: null });
    // Every button on the card is a real button with words on it.
    const buttons = await app.page.$$eval('#verify-card button:not([hidden])', (list) =>
      list.map((b) => [b.type, b.textContent.trim()]),
    );
    assert.deepEqual(buttons, [
      ['button', '복구'],
      ['button', '닫기'],
    ]);
  });

  test('복구 fetches the damaged files with the same manifest, draws the install progress and ends on Play', async (t) => {
    const manifest = defaultManifest({ extra: { kept: true } });
    const app = await open(t, {
      manifest,
      clock: { time: T0 },
      outcomes: {
        ...loggedIn,
        verify_install: { ok: findings[0].result },
        download_and_install: { hold: true },
      },
    });
    await startVerify(app);
    await app.expectState({ notice: { ...findings[0].notice, repair: true, reinstall: false } });
    await app.page.click('#repair-btn');
    await app.waitForHeld('download_and_install');
    assert.deepEqual(
      (await app.callsOf('download_and_install')).map((c) => c.args),
      [{ manifest, manifestUrl: MANIFEST_URL, repair: true }],
    );
    await app.expectState({
      notice: null,
      label: '준비 중',
      disabled: true,
      pct: '0%',
      offset: ringOffset(0),
      phase: 'REPAIRING',
      tagline: '문제가 있는 파일을 다시 받는 중…',
      verifyDisabled: true,
    });

    await app.emit({ phase: 'download', bytes: 1500000, total: 3000000, message: null });
    await app.expectState({
      label: 'DOWNLOADING',
      pct: '50%',
      numbers: '1.5 MB / 3.0 MB',
      disabled: true,
    });
    await app.screenshot('repair-downloading');
    await app.emit({ phase: 'extract', bytes: 0, total: 1, message: '압축 해제 중' });
    await app.expectState({ label: 'EXTRACTING', numbers: '압축 해제 중', disabled: true });

    await app.release('download_and_install', {
      ok: installRecord({ installedAt: '2025-01-31T11:00:00.000Z' }),
    });
    await app.expectState({
      label: 'Play',
      action: 'play',
      disabled: false,
      phase: 'PLAY READY',
      tagline: '복구 완료',
      announced: '복구 완료',
      notice: null,
      error: null,
      verifyDisabled: false,
    });
    await app.page.clock.runFor(2000);
    await app.expectState({ tagline: '최신 상태' });
    assert.deepEqual(await app.callsOf('launch_game'), []);
  });

  test('a repair refused while the game runs keeps the finding and its 복구, with the reason in the tagline', async (t) => {
    const refusal = 'install: the game is running; close it to update';
    const app = await open(t, {
      clock: STILL,
      outcomes: {
        ...loggedIn,
        verify_install: { ok: findings[1].result },
        download_and_install: [{ err: refusal }, { ok: installRecord() }],
      },
    });
    await startVerify(app);
    await app.page.click('#repair-btn');
    await app.expectState({
      tagline: refusal,
      error: null,
      label: 'Play',
      action: 'play',
      disabled: false,
      notice: { ...findings[1].notice, repair: true, reinstall: false },
      verifyDisabled: false,
    });
    await app.page.click('#repair-btn');
    await app.expectState({ label: 'Play', error: null, notice: null, tagline: '복구 완료' });
  });

  test('a failed repair shows the install error and 재시도 repairs again', async (t) => {
    const app = await open(t, {
      clock: STILL,
      outcomes: {
        ...loggedIn,
        verify_install: { ok: findings[1].result },
        download_and_install: [{ err: 'http: connection reset' }, { ok: installRecord() }],
      },
    });
    await startVerify(app);
    await app.page.click('#repair-btn');
    await app.expectState({
      error: '다운로드 실패: http: connection reset',
      label: '재시도',
      action: 'repair',
      disabled: false,
      phase: 'ERROR',
      notice: null,
      verifyDisabled: false,
    });
    await app.page.click('#primary-btn');
    await app.expectState({ label: 'Play', error: null, tagline: '복구 완료' });
    const calls = await app.callsOf('download_and_install');
    assert.deepEqual(
      calls.map((c) => c.args.repair),
      [true, true],
    );
  });

  test('복구 is disabled while a game starts and works once it has', async (t) => {
    const app = await open(t, {
      outcomes: {
        ...loggedIn,
        verify_install: { ok: findings[1].result },
        launch_game: { hold: true },
        download_and_install: { hold: true },
      },
    });
    await startVerify(app);
    await app.expectState({
      notice: { ...findings[1].notice, repair: true, reinstall: false },
      repairDisabled: false,
    });
    await app.page.click('#primary-btn');
    await app.waitForHeld('launch_game');
    await app.expectState({ repairDisabled: true });
    await app.page.click('#repair-btn', { force: true });
    assert.deepEqual(await app.callsOf('download_and_install'), []);
    await app.release('launch_game', { ok: null });
    await app.expectState({ repairDisabled: false });
    await app.page.click('#repair-btn');
    await app.waitForHeld('download_and_install');
  });

  test('a login while the check runs does not start the game', async (t) => {
    const app = await open(t, {
      clock: STILL,
      outcomes: { ...installed, verify_install: { hold: true }, auth_login: { ok: 'kim' } },
    });
    await app.expectState({ label: '로그인' });
    await startVerify(app);
    await app.waitForHeld('verify_install');
    await app.page.fill('#auth-username', 'kim');
    await app.page.fill('#auth-password', 'secret');
    await app.page.press('#auth-password', 'Enter');
    await app.expectState({ status: 'kim 로그인됨' });
    await app.release('verify_install', { ok: intact(5) });
    await app.expectState({ label: 'Play', action: 'play', tagline: '파일 5개 확인, 문제 없음' });
    assert.deepEqual(await app.callsOf('launch_game'), []);
  });

  // The finding is about the build that was checked; what happens next decides whether it stays.
  const afterwards = [
    {
      name: '새로고침 finding the same build keeps it',
      outcomes: { read_install_state: { ok: installRecord() } },
      steps: async (app) => {
        await openOptions(app);
        await app.page.click('#refresh-btn-top');
        await app.waitForManifestsHandedOver(2);
      },
      kept: true,
    },
    {
      name: '새로고침 finding another build drops it',
      outcomes: {
        read_install_state: [
          { ok: installRecord() },
          { ok: installRecord({ installedBuildId: '20250201.1' }) },
        ],
      },
      steps: async (app) => {
        await openOptions(app);
        await app.page.click('#refresh-btn-top');
        await app.waitForManifestsHandedOver(2);
      },
      kept: false,
    },
    {
      name: '닫기 drops it',
      outcomes: installed,
      steps: (app) => app.page.click('#verify-dismiss-btn'),
      kept: false,
    },
    {
      name: 'an uninstall drops it',
      outcomes: { ...installed, uninstall_game: { ok: null } },
      clock: STILL,
      steps: async (app) => {
        await openOptions(app);
        await clickTwice(app, '#uninstall-btn');
        await app.expectState({ label: 'Install' });
      },
      kept: false,
    },
  ];
  for (const row of afterwards) {
    test(row.name, async (t) => {
      const app = await open(t, {
        outcomes: { ...row.outcomes, verify_install: { ok: findings[1].result } },
        clock: row.clock,
      });
      await startVerify(app);
      const notice = { ...findings[1].notice, repair: true, reinstall: false };
      await app.expectState({ notice });
      await row.steps(app);
      await app.expectState({ notice: row.kept ? notice : null });
    });
  }
});

describe('a build that cannot be checked', () => {
  test('offers 다시 설치, which installs the whole build again without repair', async (t) => {
    const manifest = defaultManifest();
    const app = await open(t, {
      manifest,
      outcomes: { ...loggedIn, verify_install: { ok: null }, download_and_install: { hold: true } },
    });
    await app.expectState({ label: 'Play' });
    await startVerify(app);
    await app.expectState({
      notice: {
        title: '이 설치는 검사할 수 없어요. 다시 설치할까요?',
        detail:
          '이전 런처로 설치되어 파일 목록이 없어요. 다시 설치하면 빌드 전체를 새로 내려받아요.',
        paths: [],
        repair: false,
        reinstall: true,
      },
      announced: '이 설치는 검사할 수 없어요. 다시 설치할까요?',
      label: 'Play',
      disabled: false,
      error: null,
    });
    await app.screenshot('verify-unverifiable');
    await app.page.click('#reinstall-btn');
    await app.waitForHeld('download_and_install');
    assert.deepEqual(
      (await app.callsOf('download_and_install')).map((c) => c.args),
      [{ manifest, manifestUrl: MANIFEST_URL }],
    );
    await app.expectState({ notice: null, label: '준비 중', disabled: true });
    // The archive check of an install is one step told in words, not the bytes of a file check.
    await app.emit({ phase: 'verify', bytes: 0, total: 1, message: 'sha256 검증' });
    await app.expectState({ label: 'VERIFYING', numbers: 'sha256 검증' });
    await app.release('download_and_install', { ok: installRecord() });
    await app.expectState({
      label: 'Play',
      action: 'play',
      tagline: '최신 상태',
      verifyDisabled: false,
    });
  });
});
