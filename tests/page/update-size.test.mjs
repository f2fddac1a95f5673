// The download size of an update on offer: asked of the native side once the page offers an update
// whose build lists its files, added to the tagline when it comes, and never shown for an offer
// the page has left. Every answer is held until the test releases it, so the order is the test's.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { defaultManifest, installRecord, useLauncher } from './support/launcher.mjs';

const { open } = useLauncher();
const T0 = new Date('2025-02-07T09:15:00.000Z');

// A release after the installed 0.3.1; `listed` gives its mac build a file list.
function release(version, { listed = true } = {}) {
  const base = defaultManifest();
  const mac = {
    ...base.client.mac,
    downloadUrl: `https://releases.torva.invalid/builds/torva_${version}_mac.zip`,
  };
  if (listed) {
    mac.files = {
      url: `https://releases.torva.invalid/builds/torva_${version}_mac.files.json`,
      sha256: 'cd'.repeat(32),
      sizeBytes: 4096,
    };
  }
  return defaultManifest({
    latestVersion: version,
    buildId: `build-${version}`,
    releasedAt: '2025-02-07T09:00:00Z',
    client: { mac, win64: null },
  });
}

const older = { read_install_state: { ok: installRecord() } };
const held = { ...older, update_download_size: { hold: true } };
const sized = (downloadBytes) => ({ ok: { downloadBytes } });
const offered = (version) => ({
  label: 'Update',
  action: 'install',
  disabled: false,
  tagline: `업데이트 0.3.1 → ${version}`,
});

async function refreshFromOptions(app) {
  await app.page.click('#menu-options');
  await app.expectState({ optionsOpen: true });
  await app.page.click('#refresh-btn-top');
}

describe('the download size in the tagline of an update on offer', () => {
  const cases = [
    { name: 'an answer adds the size', answer: sized(12_400_000), added: ' · 12.4 MB' },
    {
      name: 'an answer of more than a gigabyte adds it in GB',
      answer: sized(1_500_000_000),
      added: ' · 1.50 GB',
    },
    { name: 'a null answer adds nothing', answer: { ok: null }, added: '' },
    { name: 'a rejected call adds nothing', answer: { err: 'http: list host down' }, added: '' },
    {
      name: 'an answer without a byte count adds nothing',
      answer: { ok: { downloadBytes: '12 MB' } },
      added: '',
    },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const manifest = release('0.3.2');
      const app = await open(t, { manifest, outcomes: held });
      await app.waitForHeld('update_download_size');
      // The offer does not wait for the size: the button acts and the tagline reads as before.
      await app.expectState(offered('0.3.2'));
      assert.deepEqual(await app.callsOf('update_download_size'), [
        { command: 'update_download_size', args: { manifest } },
      ]);
      await app.release('update_download_size', c.answer);
      // What the answer leads to has run by now: only the page's own promise reactions followed it.
      await app.expectState({ ...offered('0.3.2'), tagline: `업데이트 0.3.1 → 0.3.2${c.added}` });
      assert.equal((await app.callsOf('update_download_size')).length, 1);
    });
  }

  test('a build without a file list is not asked about and its tagline stays as it is', async (t) => {
    const app = await open(t, { manifest: release('0.3.2', { listed: false }), outcomes: held });
    // The size is asked as the decision is drawn, so by now it would have been.
    await app.expectState(offered('0.3.2'));
    assert.deepEqual(await app.callsOf('update_download_size'), []);
  });

  test('an answer for a manifest a refresh has replaced is not shown on the newer offer', async (t) => {
    const [first, second] = [release('0.3.2'), release('0.3.3')];
    const app = await open(t, { manifest: [first, second], outcomes: held });
    await app.waitForHeld('update_download_size');
    await app.expectState(offered('0.3.2'));
    await refreshFromOptions(app);
    await app.expectState(offered('0.3.3'));
    const asked = await app.callsOf('update_download_size');
    assert.deepEqual(
      asked.map((c) => c.args.manifest),
      [first, second],
    );
    // The first manifest's answer comes only now, after the offer moved on.
    await app.release('update_download_size', sized(99_000_000));
    await app.expectState(offered('0.3.3'));
    await app.release('update_download_size', sized(12_400_000));
    await app.expectState({ ...offered('0.3.3'), tagline: '업데이트 0.3.1 → 0.3.3 · 12.4 MB' });
  });

  test('an answer that comes once the update has started is not shown', async (t) => {
    const app = await open(t, {
      manifest: release('0.3.2'),
      outcomes: { ...held, download_and_install: { hold: true } },
    });
    await app.waitForHeld('update_download_size');
    await app.expectState(offered('0.3.2'));
    await app.page.click('#primary-btn');
    await app.waitForHeld('download_and_install');
    await app.release('update_download_size', sized(12_400_000));
    await app.expectState({ tagline: '업데이트 0.3.1 → 0.3.2', label: '준비 중', disabled: true });
    await app.release('download_and_install', { err: 'http: connection reset' });
    await app.expectState({
      tagline: '업데이트 0.3.1 → 0.3.2',
      label: '재시도',
      error: '다운로드 실패: http: connection reset',
    });
  });

  test('a size known stays through a login that decides again, and is asked once', async (t) => {
    const app = await open(t, {
      manifest: release('0.3.2'),
      outcomes: { ...older, update_download_size: sized(12_400_000), auth_login: { ok: 'kim' } },
    });
    const withSize = { ...offered('0.3.2'), tagline: '업데이트 0.3.1 → 0.3.2 · 12.4 MB' };
    await app.expectState(withSize);
    await app.page.fill('#auth-username', 'kim');
    await app.page.fill('#auth-password', 'pw');
    await app.page.press('#auth-password', 'Enter');
    await app.expectState({ ...withSize, status: 'kim 로그인됨' });
    assert.equal((await app.callsOf('update_download_size')).length, 1);
  });

  test('an update offered while a file check runs is asked about once the check ends, and a flash keeps its time', async (t) => {
    const app = await open(t, {
      manifest: [release('0.3.2', { listed: false }), release('0.3.3')],
      outcomes: {
        ...older,
        verify_install: { hold: true },
        update_download_size: { hold: true },
      },
      // The clock stands still, so the check's flash cannot run out before it is read.
      clock: { time: T0 },
    });
    await app.expectState(offered('0.3.2'));
    await app.page.click('#menu-options');
    await app.page.click('#verify-btn');
    await app.waitForHeld('verify_install');
    // A refresh does not wait for the check; its decision offers the listed build meanwhile.
    await refreshFromOptions(app);
    await app.expectState({ tagline: '업데이트 0.3.1 → 0.3.3' });
    assert.deepEqual(await app.callsOf('update_download_size'), []);
    await app.release('verify_install', {
      ok: { checked: 9, damaged: 0, missing: 0, paths: [], extra: [] },
    });
    await app.waitForHeld('update_download_size');
    await app.release('update_download_size', sized(12_400_000));
    // The check's result is heard out; the size comes back with the offer's tagline after it.
    await app.expectState({ tagline: '파일 9개 확인, 문제 없음' });
    await app.page.clock.runFor(2000);
    await app.expectState({ ...offered('0.3.3'), tagline: '업데이트 0.3.1 → 0.3.3 · 12.4 MB' });
  });
});
