import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { defaultManifest, installRecord, useLauncher } from './support/launcher.mjs';

const { open } = useLauncher();
const T0 = new Date('2025-01-31T09:15:00.000Z');

async function openOptions(app) {
  await app.page.click('#menu-options');
  await app.expectState({ optionsOpen: true });
}

const settled = (app) =>
  app.page.waitForFunction(
    () => !['대기 중', '확인 중'].includes(document.getElementById('primary-label').textContent),
  );

const waitForCall = (app, command, count = 1) =>
  app.page.waitForFunction(
    ([c, n]) => window.__standIn.calls.filter((x) => x.command === c).length >= n,
    [command, count],
  );

describe('options popover', () => {
  test('the gear opens and closes the popover', async (t) => {
    const app = await open(t);
    await app.expectState({ label: 'Install', optionsOpen: false });
    await openOptions(app);
    await app.screenshot('options-open');
    await app.page.click('#menu-options');
    await app.expectState({ optionsOpen: false });
  });

  test('a click outside closes it; a click inside that is no item keeps it open', async (t) => {
    const app = await open(t);
    await app.expectState({ label: 'Install' });
    await openOptions(app);
    // The panel's own padding, next to the first item.
    await app.page.click('#options-panel', { position: { x: 2, y: 2 } });
    await app.page.click('.options-divider >> nth=0', { force: true });
    await app.expectState({ optionsOpen: true });
    await app.page.click('#status-tagline');
    await app.expectState({ optionsOpen: false });
    await openOptions(app);
    await app.page.mouse.click(900, 500);
    await app.expectState({ optionsOpen: false });
  });

  const items = [
    { selector: '#open-logs-btn', command: 'open_logs', args: null },
    { selector: '#open-install-btn', command: 'open_install_folder', args: null },
    {
      selector: '[data-link="patchNotes"]',
      command: 'opener:open_url',
      args: { url: 'https://torva.invalid/patch-notes' },
    },
    {
      selector: '[data-link="knownIssues"]',
      command: 'opener:open_url',
      args: { url: 'https://torva.invalid/known-issues' },
    },
    {
      selector: '[data-link="feedback"]',
      command: 'opener:open_url',
      args: { url: 'https://torva.invalid/feedback' },
    },
  ];
  for (const item of items) {
    test(`${item.selector} calls ${item.command} and closes the popover`, async (t) => {
      const app = await open(t);
      await app.expectState({ label: 'Install' });
      await openOptions(app);
      await app.page.click(item.selector);
      await waitForCall(app, item.command);
      await app.expectState({ optionsOpen: false, error: null });
      assert.deepEqual(
        (await app.callsOf(item.command)).map((c) => c.args),
        [item.args],
      );
      // The links are anchors with href "#": the page must not follow them.
      assert.equal(await app.page.evaluate(() => location.hash), '');
    });
  }

  test('새로고침 fetches the manifest again and closes the popover', async (t) => {
    const app = await open(t, {
      manifest: [defaultManifest(), defaultManifest({ buildId: 'next' })],
    });
    await app.expectState({ label: 'Install', numbers: 'BUILD #20250131.4' });
    await openOptions(app);
    await app.page.click('#refresh-btn-top');
    await app.expectState({ optionsOpen: false, numbers: 'BUILD #next' });
    assert.equal(app.manifestRequests.length, 2);
  });

  const linkless = [
    { name: 'no manifest held', manifest: { status: 500 } },
    {
      name: 'a manifest without link fields',
      manifest: defaultManifest({
        patchNotesUrl: undefined,
        knownIssuesUrl: null,
        feedbackUrl: '',
      }),
    },
  ];
  for (const row of linkless) {
    test(`with ${row.name} the link items open nothing`, async (t) => {
      const app = await open(t, { manifest: row.manifest });
      await settled(app);
      for (const key of ['patchNotes', 'knownIssues', 'feedback']) {
        await openOptions(app);
        await app.page.click(`[data-link="${key}"]`);
        await app.expectState({ optionsOpen: false });
      }
      assert.deepEqual(await app.callsOf('opener:open_url'), []);
      assert.equal(await app.page.evaluate(() => location.hash), '');
    });
  }

  const failures = [
    {
      selector: '#open-logs-btn',
      command: 'open_logs',
      err: 'io: No such file or directory (os error 2)',
    },
    {
      selector: '#open-install-btn',
      command: 'open_install_folder',
      err: 'install: nothing installed',
    },
    {
      selector: '[data-link="patchNotes"]',
      command: 'opener:open_url',
      err: 'Command opener:open_url not allowed by ACL',
    },
  ];
  for (const f of failures) {
    test(`a failing ${f.command} shows its error text on the error card`, async (t) => {
      const app = await open(t, { outcomes: { [f.command]: { err: f.err } } });
      await app.expectState({ label: 'Install' });
      await openOptions(app);
      await app.page.click(f.selector);
      await app.expectState({ error: f.err, label: 'Install', optionsOpen: false });
    });
  }

  test('the error card 로그 열기 opens the logs', async (t) => {
    const app = await open(t, { manifest: { status: 500 } });
    await app.expectState({ action: 'retry' });
    await app.page.click('#open-logs-btn-err');
    await waitForCall(app, 'open_logs');
    assert.equal((await app.callsOf('open_logs')).length, 1);
  });
});

describe('overlapping refreshes', () => {
  // The start-up refresh is held; 새로고침 then answers the newer build; the start-up answer comes last.
  const older = defaultManifest({ latestVersion: '0.3.0', buildId: '20250120.1' });
  const installed = installRecord({ installedVersion: '0.3.0', installedBuildId: '20250120.1' });
  const newer = {
    tagline: '업데이트 0.3.0 → 0.3.1',
    label: 'Update',
    action: 'install',
    numbers: 'BUILD #20250131.4',
    error: null,
  };
  const lateAnswers = [
    { name: 'an older manifest', reply: older },
    { name: 'a failed status', reply: { status: 503 } },
    { name: 'a lost connection', reply: { abort: true } },
  ];
  for (const { name, reply } of lateAnswers) {
    test(`the earlier refresh answering last with ${name} leaves the newer refresh's decision`, async (t) => {
      const app = await open(t, {
        manifest: [{ hold: true }, defaultManifest()],
        outcomes: { read_install_state: { ok: installed }, download_and_install: { hold: true } },
      });
      await app.waitForManifestRequests(1);
      await app.expectState({ label: '확인 중' });
      await openOptions(app);
      await app.page.click('#refresh-btn-top');
      await app.waitForManifestsHandedOver(1);
      await app.expectState(newer);

      await app.releaseManifest(reply);
      await app.waitForManifestsHandedOver(2);
      await app.expectState(newer);
      assert.equal(app.manifestRequests.length, 2);
      // The manifest in force is the newer one too, not just the texts on screen.
      await app.page.click('#primary-btn');
      await app.waitForHeld('download_and_install');
      const [install] = await app.callsOf('download_and_install');
      assert.equal(install.args.manifest.buildId, '20250131.4');
    });
  }
});

describe('copy build info', () => {
  const cases = [
    {
      name: 'with an install record it copies all seven lines',
      install: installRecord({ installedVersion: '0.3.0', installedBuildId: '20250120.1' }),
      lines: [
        'Project: torva',
        'Channel: dev',
        'Latest: 0.3.1 (Build 20250131.4)',
        'Installed: 0.3.0 (Build 20250120.1)',
        'Platform: mac',
        'Server: Torva Dev (play.torva.invalid:7777)',
        'When: 2025-01-31T09:15:00.000Z',
      ],
    },
    {
      name: 'with nothing installed line 4 reads 미설치 without a build part',
      install: null,
      lines: [
        'Project: torva',
        'Channel: dev',
        'Latest: 0.3.1 (Build 20250131.4)',
        'Installed: 미설치',
        'Platform: mac',
        'Server: Torva Dev (play.torva.invalid:7777)',
        'When: 2025-01-31T09:15:00.000Z',
      ],
    },
    {
      name: 'a record without a version shows 미설치 with its build',
      install: installRecord({ installedVersion: null }),
      lines: { 3: 'Installed: 미설치 (Build 20250131.4)' },
    },
    {
      name: 'missing manifest values fall back to Torva and dashes',
      manifest: defaultManifest({ project: undefined, channel: undefined, server: undefined }),
      install: null,
      lines: { 0: 'Project: Torva', 1: 'Channel: —', 5: 'Server: —' },
    },
    {
      name: 'with no manifest held only the fallbacks remain',
      manifest: { status: 500 },
      platform: 'win64',
      install: installRecord(),
      lines: [
        'Project: Torva',
        'Channel: —',
        'Latest: — (Build —)',
        // The record is still read while the release host is down: it is what the page plays.
        'Installed: 0.3.1 (Build 20250131.4)',
        'Platform: win64',
        'Server: —',
        'When: 2025-01-31T09:15:00.000Z',
      ],
    },
  ];

  for (const c of cases) {
    test(c.name, async (t) => {
      const app = await open(t, {
        manifest: c.manifest ?? defaultManifest(),
        clipboard: {},
        clock: { time: T0 },
        outcomes: {
          read_install_state: { ok: c.install },
          current_platform_cmd: { ok: c.platform ?? 'mac' },
        },
      });
      await settled(app);
      await openOptions(app);
      await app.page.click('#copy-info-btn');
      await app.page.waitForFunction(() => window.__clipboard.texts.length === 1);
      const [text] = await app.clipboard();
      assert.ok(!text.endsWith('\n'), 'no line feed after the last line');
      const lines = text.split('\n');
      assert.equal(lines.length, 7);
      if (Array.isArray(c.lines)) assert.deepEqual(lines, c.lines);
      else for (const [i, line] of Object.entries(c.lines)) assert.equal(lines[i], line);
      await app.expectState({ optionsOpen: false, tagline: 'Build Info를 복사했어요' });
    });
  }

  test('after a copy the tagline shows the flash for 2000 ms, then its earlier text', async (t) => {
    const app = await open(t, { clipboard: {}, clock: { time: T0 } });
    await app.expectState({ label: 'Install', tagline: 'Torva를 처음 설치합니다' });
    await openOptions(app);
    await app.page.click('#copy-info-btn');
    await app.expectState({ tagline: 'Build Info를 복사했어요' });
    await app.page.clock.runFor(1999);
    await app.expectState({ tagline: 'Build Info를 복사했어요' });
    await app.page.clock.runFor(1);
    await app.expectState({ tagline: 'Torva를 처음 설치합니다' });
  });

  test('a tagline the page changed during the flash is not put back over', async (t) => {
    const app = await open(t, {
      clipboard: {},
      clock: { time: T0 },
      outcomes: { download_and_install: { ok: installRecord() } },
    });
    await app.expectState({ label: 'Install', tagline: 'Torva를 처음 설치합니다' });
    await openOptions(app);
    await app.page.click('#copy-info-btn');
    await app.expectState({ tagline: 'Build Info를 복사했어요' });
    await app.page.click('#primary-btn');
    await app.expectState({ label: '로그인', tagline: '최신 상태' });
    await app.page.clock.runFor(2000);
    await app.expectState({ label: '로그인', tagline: '최신 상태' });
  });

  test('the copy reaches the browser clipboard', async (t) => {
    // The clock stands still, so the flash cannot end before it is looked at.
    const app = await open(t, {
      clock: { time: T0 },
      context: { permissions: ['clipboard-read', 'clipboard-write'] },
    });
    await app.expectState({ label: 'Install' });
    await openOptions(app);
    await app.page.click('#copy-info-btn');
    await app.expectState({ tagline: 'Build Info를 복사했어요', error: null });
    const text = await app.page.evaluate(() => navigator.clipboard.readText());
    assert.match(
      text,
      /^Project: torva\nChannel: dev\nLatest: 0\.3\.1 \(Build 20250131\.4\)\nInstalled: 미설치\nPlatform: mac\nServer: Torva Dev \(play\.torva\.invalid:7777\)\nWhen: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/,
    );
  });

  test('a refused clipboard shows the failure on the error card', async (t) => {
    const app = await open(t, { clipboard: { refuse: 'Write permission denied.' } });
    await app.expectState({ label: 'Install' });
    await openOptions(app);
    await app.page.click('#copy-info-btn');
    await app.expectState({
      error: '클립보드 복사 실패: Write permission denied.',
      tagline: 'Torva를 처음 설치합니다',
    });
  });
});

describe('two-step uninstall', () => {
  const upToDate = { read_install_state: { ok: installRecord() } };

  test('one click arms the item for 4000 ms, then it disarms by itself', async (t) => {
    const app = await open(t, { clock: { time: T0 }, outcomes: upToDate });
    await app.expectState({ label: '로그인' });
    await openOptions(app);
    await app.page.click('#uninstall-btn');
    await app.expectState({
      uninstall: '한 번 더 눌러 삭제',
      uninstallArmed: true,
      optionsOpen: true,
    });
    await app.page.clock.runFor(3999);
    await app.expectState({ uninstall: '한 번 더 눌러 삭제', uninstallArmed: true });
    await app.page.clock.runFor(1);
    await app.expectState({ uninstall: '게임 삭제', uninstallArmed: false, optionsOpen: true });
    assert.deepEqual(await app.callsOf('uninstall_game'), []);
  });

  test('a second click within 4 s deletes, closes the popover and offers Install', async (t) => {
    const app = await open(t, {
      clock: { time: T0 },
      outcomes: { ...upToDate, uninstall_game: { hold: true } },
    });
    await app.expectState({ label: '로그인' });
    await openOptions(app);
    await app.page.click('#uninstall-btn');
    await app.page.clock.runFor(3999);
    await app.page.click('#uninstall-btn');
    await app.waitForHeld('uninstall_game');
    await app.expectState({ uninstall: '삭제 중…', uninstallArmed: false, optionsOpen: true });
    await app.release('uninstall_game', { ok: null });
    await app.expectState({
      uninstall: '게임 삭제',
      optionsOpen: false,
      label: 'Install',
      action: 'install',
      tagline: '게임을 삭제했어요',
    });
    await app.page.clock.runFor(2000);
    await app.expectState({ tagline: 'Torva를 처음 설치합니다' });
    // The cancelled arm timer must not come back and touch the item.
    await app.page.clock.runFor(5000);
    await app.expectState({ uninstall: '게임 삭제', uninstallArmed: false });
    assert.equal((await app.callsOf('uninstall_game')).length, 1);
  });

  test('closing the popover does not disarm: reopened in time, the next click deletes', async (t) => {
    const app = await open(t, { clock: { time: T0 }, outcomes: upToDate });
    await app.expectState({ label: '로그인' });
    await openOptions(app);
    await app.page.click('#uninstall-btn');
    await app.page.click('#status-tagline');
    await app.expectState({ optionsOpen: false });
    await app.page.clock.runFor(2000);
    await openOptions(app);
    await app.expectState({ uninstallArmed: true });
    await app.page.click('#uninstall-btn');
    await waitForCall(app, 'uninstall_game');
    await app.expectState({ label: 'Install', optionsOpen: false });
  });

  test('a failed uninstall shows 삭제 실패 and keeps the install', async (t) => {
    const app = await open(t, {
      clock: { time: T0 },
      outcomes: { ...upToDate, uninstall_game: { err: 'io: Resource busy (os error 16)' } },
    });
    await app.expectState({ label: '로그인' });
    await openOptions(app);
    await app.page.click('#uninstall-btn');
    await app.page.click('#uninstall-btn');
    await app.expectState({
      error: '삭제 실패: io: Resource busy (os error 16)',
      uninstall: '게임 삭제',
      uninstallArmed: false,
      label: '로그인',
      tagline: '최신 상태',
    });
  });

  test('an uninstall refused while the game runs keeps the install and says why in the tagline', async (t) => {
    const refusal = 'install: the game is running; close it to remove it';
    const app = await open(t, {
      clock: { time: T0 },
      outcomes: { ...upToDate, uninstall_game: { err: refusal } },
    });
    await app.expectState({ label: '로그인' });
    await openOptions(app);
    await app.page.click('#uninstall-btn');
    await app.page.click('#uninstall-btn');
    await app.expectState({
      tagline: refusal,
      error: null,
      optionsOpen: false,
      uninstall: '게임 삭제',
      uninstallArmed: false,
      label: '로그인',
    });
    assert.equal((await app.callsOf('uninstall_game')).length, 1);
  });

  test('while an install runs the item ignores clicks', async (t) => {
    const app = await open(t, {
      clock: { time: T0 },
      outcomes: { download_and_install: { hold: true } },
    });
    await app.expectState({ label: 'Install' });
    await app.page.click('#primary-btn');
    await app.waitForHeld('download_and_install');
    await openOptions(app);
    await app.page.click('#uninstall-btn');
    await app.page.click('#uninstall-btn');
    await app.expectState({ uninstall: '게임 삭제', uninstallArmed: false, optionsOpen: true });
    assert.deepEqual(await app.callsOf('uninstall_game'), []);
  });
});
