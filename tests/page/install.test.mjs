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

// Starts the page on "nothing installed" and clicks Install, leaving download_and_install pending.
async function startInstall(t, options = {}) {
  const app = await open(t, {
    ...options,
    outcomes: { download_and_install: { hold: true }, ...options.outcomes },
  });
  await app.expectState({ label: 'Install', action: 'install' });
  await app.page.click('#primary-btn');
  await app.waitForHeld('download_and_install');
  return app;
}

describe('install flow', () => {
  test('sends the manifest exactly as fetched, with its address, and shows 준비 중 until events arrive', async (t) => {
    // Keys the page does not know about must reach the native side untouched.
    const manifest = defaultManifest({ extra: { nested: [1, 2] }, releasedAt: 'whenever' });
    const app = await startInstall(t, { manifest });
    await app.expectState({
      label: '준비 중',
      disabled: true,
      action: '',
      numbers: '',
      error: null,
    });
    const calls = await app.callsOf('download_and_install');
    assert.equal(calls.length, 1);
    assert.deepEqual(calls[0].args, { manifest, manifestUrl: MANIFEST_URL });
  });

  const events = [
    {
      name: 'the first download event draws an empty ring and both sizes',
      event: { phase: 'download', bytes: 0, total: 734003200, message: null },
      expect: {
        pct: '0%',
        fill: '0%',
        offset: ringOffset(0),
        label: 'DOWNLOADING',
        phase: 'DOWNLOADING',
        numbers: '0 B / 734.0 MB',
      },
    },
    {
      name: 'half the bytes draw half the ring',
      event: { phase: 'download', bytes: 367001600, total: 734003200, message: null },
      expect: { pct: '50%', fill: '50%', offset: ringOffset(0.5), numbers: '367.0 MB / 734.0 MB' },
    },
    {
      name: 'an exact half percent rounds up even where the float ratio falls short of it',
      event: { phase: 'download', bytes: 145, total: 1000, message: null },
      expect: { pct: '15%', fill: '14.5%', offset: ringOffset(0.145), numbers: '145 B / 1 KB' },
    },
    {
      name: 'a half of one percent rounds up to 1%',
      event: { phase: 'download', bytes: 5, total: 1000, message: null },
      expect: { pct: '1%', fill: '0.5%' },
    },
    {
      name: 'a third is drawn with one decimal on the fill bar',
      event: { phase: 'download', bytes: 1, total: 3, message: null },
      expect: { pct: '33%', fill: '33.3%', offset: ringOffset(1 / 3), numbers: '1 B / 3 B' },
    },
    {
      name: 'two thirds round up on both the percentage and the fill bar',
      event: { phase: 'download', bytes: 2, total: 3, message: null },
      expect: { pct: '67%', fill: '66.7%', offset: ringOffset(2 / 3) },
    },
    {
      name: 'a fill of 6.25% is written with one decimal, rounding the half up',
      event: { phase: 'download', bytes: 1, total: 16, message: null },
      expect: { pct: '6%', fill: '6.3%' },
    },
    {
      name: 'bytes above the total draw a full ring',
      event: { phase: 'download', bytes: 1200, total: 1000, message: null },
      expect: { pct: '100%', fill: '100%', offset: ringOffset(1), numbers: '1 KB / 1 KB' },
    },
    {
      name: 'a download being retried shows which attempt runs beside its sizes',
      event: { phase: 'download', bytes: 400, total: 1000, message: '다시 시도 중 (2/5)' },
      expect: { pct: '40%', numbers: '400 B / 1 KB · 다시 시도 중 (2/5)', label: 'DOWNLOADING' },
    },
    {
      name: 'a download of unknown size draws 0% and shows its message',
      event: { phase: 'download', bytes: 5000, total: 0, message: '크기를 알 수 없음' },
      expect: {
        pct: '0%',
        fill: '0%',
        offset: ringOffset(0),
        numbers: '크기를 알 수 없음',
        label: 'DOWNLOADING',
      },
    },
    {
      name: 'a download of unknown size without a message shows a dash',
      event: { phase: 'download', bytes: 5000, total: 0, message: null },
      expect: { pct: '0%', numbers: '—' },
    },
    {
      name: 'a missing byte count reads as a dash and draws nothing',
      event: { phase: 'download', bytes: null, total: 1000, message: null },
      expect: { pct: '0%', fill: '0%', numbers: '— / 1 KB' },
    },
    {
      name: 'verification starts empty and shows its message instead of sizes',
      event: { phase: 'verify', bytes: 0, total: 1, message: 'sha256 검증' },
      expect: { pct: '0%', label: 'VERIFYING', phase: 'VERIFYING', numbers: 'sha256 검증' },
    },
    {
      name: 'a passed verification fills the ring',
      event: { phase: 'verify', bytes: 1, total: 1, message: 'sha256 OK' },
      expect: { pct: '100%', fill: '100%', numbers: 'sha256 OK' },
    },
    {
      name: 'extraction is labelled EXTRACTING',
      event: { phase: 'extract', bytes: 0, total: 1, message: '압축 해제 중' },
      expect: { pct: '0%', label: 'EXTRACTING', phase: 'EXTRACTING', numbers: '압축 해제 중' },
    },
    {
      name: 'an empty message shows a dash',
      event: { phase: 'extract', bytes: 1, total: 1, message: '' },
      expect: { pct: '100%', numbers: '—' },
    },
    {
      name: 'the done event reads READY',
      event: { phase: 'done', bytes: 1, total: 1, message: '설치 완료' },
      expect: { label: 'READY', phase: 'READY', numbers: '설치 완료' },
    },
    {
      name: 'an unknown phase is shown in upper case',
      event: { phase: 'unpack', bytes: 0, total: 1, message: null },
      expect: { label: 'UNPACK', phase: 'UNPACK', numbers: '—' },
    },
    {
      name: 'a missing phase keeps the step the last event named, so the button keeps its name',
      event: { bytes: 0, total: 1, message: 'x' },
      expect: { label: 'UNPACK', phase: 'UNPACK', pct: '0%', numbers: 'x' },
    },
    {
      name: 'an empty phase keeps it too, while the ring still moves',
      event: { phase: '', bytes: 1, total: 2, message: null },
      expect: { label: 'UNPACK', phase: 'UNPACK', pct: '50%', numbers: '—' },
    },
  ];

  test('each progress event redraws ring, percentage, fill bar, labels and numbers line', async (t) => {
    const app = await startInstall(t);
    for (const { name, event, expect } of events) {
      await app.emit(event);
      await app.expectState({ ...expect, disabled: true }, name);
    }
  });

  test('sizes are written in decimal units chosen before rounding', async (t) => {
    const sizes = [
      [0, '0 B'],
      [999, '999 B'],
      [1000, '1 KB'],
      [1499, '1 KB'],
      [1500, '2 KB'],
      [999999, '1000 KB'],
      [1000000, '1.0 MB'],
      [1050000, '1.1 MB'],
      [999999999, '1000.0 MB'],
      [1000000000, '1.00 GB'],
      [1500000000, '1.50 GB'],
      [12345678901, '12.35 GB'],
    ];
    const app = await startInstall(t);
    const total = 2e12;
    for (const [bytes, text] of sizes) {
      await app.emit({ phase: 'download', bytes, total, message: null });
      await app.expectState({ numbers: `${text} / 2000.00 GB` }, `${bytes} bytes`);
    }
  });

  test('a finished install offers the next step with a full ring and keeps the last fill width', async (t) => {
    const app = await startInstall(t);
    await app.emit({ phase: 'download', bytes: 300, total: 1000, message: null });
    await app.expectState({ fill: '30%' });
    await app.release('download_and_install', { ok: installRecord() });
    await app.expectState({
      tagline: '최신 상태',
      label: '로그인',
      disabled: false,
      action: 'login',
      phase: 'PLAY READY',
      pct: '100%',
      offset: ringOffset(1),
      numbers: 'BUILD #20250131.4',
      fill: '30%',
      error: null,
    });
  });

  test('a finished install while logged in offers Play without launching', async (t) => {
    const app = await startInstall(t, { outcomes: { auth_status: { ok: 'kim' } } });
    await app.release('download_and_install', { ok: installRecord() });
    await app.expectState({ label: 'Play', action: 'play', disabled: false });
    assert.deepEqual(await app.callsOf('launch_game'), []);
  });

  test('Update runs the same install and ends up to date', async (t) => {
    const app = await open(t, {
      outcomes: {
        read_install_state: {
          ok: installRecord({ installedVersion: '0.3.0', installedBuildId: 'old' }),
        },
        download_and_install: { hold: true },
      },
    });
    await app.expectState({ label: 'Update' });
    await app.page.click('#primary-btn');
    await app.expectState({ label: '준비 중', disabled: true });
    await app.release('download_and_install', { ok: installRecord() });
    await app.expectState({ tagline: '최신 상태', label: '로그인' });
  });

  test('clicks while an install runs start nothing, even after a refresh re-enabled the button', async (t) => {
    const app = await startInstall(t);
    await app.emit({ phase: 'download', bytes: 10, total: 100, message: null });
    await app.page.click('#menu-options');
    await app.page.click('#refresh-btn-top');
    // The refresh recomputes the row and enables the button; busy still guards it.
    await app.expectState({ label: 'Install', disabled: false });
    await app.page.click('#primary-btn');
    await app.emit({ phase: 'download', bytes: 20, total: 100, message: null });
    await app.expectState({ disabled: true, label: 'DOWNLOADING', pct: '20%' });
    assert.equal((await app.callsOf('download_and_install')).length, 1);
  });

  test('재시도 after a failed refresh fetches again rather than installing', async (t) => {
    const app = await open(t, { manifest: { status: 500 } });
    await app.expectState({ action: 'retry' });
    await app.page.click('#primary-btn');
    // The page reads the same before and after the second answer; the answer itself is awaited.
    await app.waitForManifestsHandedOver(2);
    await app.expectState({ action: 'retry' });
    assert.equal(app.manifestRequests.length, 2);
    assert.deepEqual(await app.callsOf('download_and_install'), []);
  });
});

describe('install errors', () => {
  const integrity = 'integrity: sha256 mismatch (expected ABAB, got cdcd)';
  const cases = [
    {
      error: integrity,
      card: `다운로드된 zip의 sha256이 manifest 값과 다릅니다. 다시 시도해주세요.\n${integrity}`,
    },
    {
      error: 'integrity: release signature does not match',
      card: '이 빌드는 스튜디오 서명을 확인할 수 없어 설치하지 않았습니다.\nintegrity: release signature does not match',
    },
    {
      error: 'http: error sending request for url',
      card: '다운로드 실패: http: error sending request for url',
    },
    {
      error: 'install: extraction failed (exit Some(1))',
      card: 'install: extraction failed (exit Some(1))',
    },
    { error: 'manifest: missing client.mac entry', card: 'manifest: missing client.mac entry' },
    { error: ' http: leading blank', card: ' http: leading blank' },
    { error: 'HTTP: other case', card: 'HTTP: other case' },
  ];

  for (const { error, card } of cases) {
    test(`a rejection "${error.trim()}" shows its install error text and offers to install again`, async (t) => {
      const app = await startInstall(t);
      await app.emit({ phase: 'download', bytes: 40, total: 100, message: null });
      await app.release('download_and_install', { err: error });
      await app.expectState({
        error: card,
        label: '재시도',
        disabled: false,
        action: 'install',
        phase: 'ERROR',
        pct: '0%',
        offset: ringOffset(0),
        numbers: 'BUILD #20250131.4',
        fill: '40%',
      });
    });
  }

  test('an update refused while the game runs says why in the tagline and offers Update again', async (t) => {
    const refusal = 'install: the game is running; close it to update';
    const app = await open(t, {
      outcomes: {
        read_install_state: {
          ok: installRecord({ installedVersion: '0.3.0', installedBuildId: 'old' }),
        },
        download_and_install: [{ err: refusal }, { ok: installRecord() }],
      },
    });
    await app.expectState({ label: 'Update', tagline: '업데이트 0.3.0 → 0.3.1' });
    await app.page.click('#primary-btn');
    await app.expectState({
      tagline: refusal,
      error: null,
      label: 'Update',
      disabled: false,
      action: 'install',
    });
    // Once the game is closed, the same button updates.
    await app.page.click('#primary-btn');
    await app.expectState({ tagline: '최신 상태', label: '로그인', error: null });
    assert.equal((await app.callsOf('download_and_install')).length, 2);
  });

  test('the integrity text keeps its line break on screen', async (t) => {
    const app = await startInstall(t);
    await app.release('download_and_install', { err: integrity });
    await app.expectState({ action: 'install' });
    const rendered = await app.page.locator('#error-message').innerText();
    assert.deepEqual(rendered.split('\n'), [
      '다운로드된 zip의 sha256이 manifest 값과 다릅니다. 다시 시도해주세요.',
      integrity,
    ]);
  });

  test('재시도 after a failed install installs again without refreshing and hides the card', async (t) => {
    const app = await startInstall(t);
    await app.release('download_and_install', { err: 'http: connection reset' });
    await app.expectState({ error: '다운로드 실패: http: connection reset', action: 'install' });
    await app.page.click('#primary-btn');
    await app.expectState({ error: null, label: '준비 중', disabled: true });
    await app.release('download_and_install', { ok: installRecord() });
    await app.expectState({ label: '로그인', error: null });
    assert.equal((await app.callsOf('download_and_install')).length, 2);
    assert.equal(app.manifestRequests.length, 1);
  });
});

describe('screens', () => {
  test('install and download states render at 1280×720', async (t) => {
    const app = await open(t, { outcomes: { download_and_install: { hold: true } } });
    await app.expectState({ label: 'Install' });
    await app.screenshot('install');
    await app.page.click('#primary-btn');
    await app.waitForHeld('download_and_install');
    await app.emit({ phase: 'download', bytes: 308281344, total: 734003200, message: null });
    await app.expectState({ pct: '42%', numbers: '308.3 MB / 734.0 MB' });
    await app.screenshot('downloading');
    const size = await app.page.evaluate(() => [innerWidth, innerHeight]);
    assert.deepEqual(size, [1280, 720]);
  });
});
