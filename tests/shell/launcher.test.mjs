// The real launcher under Xvfb, driven through WebKitWebDriver: the window, the embedded page
// and the bridge between the page and the native side.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startDevServer } from '../../tools/devserver/server.mjs';
import { startDisplay } from '../support/window/display.mjs';
import { ROOT, startLauncher } from '../support/window/launcher-driver.mjs';

const OUT = join(ROOT, 'test-output', 'shell');
const SAMPLE_ZIP = join(
  process.env.TORVA_BUILD_DIR ?? join(ROOT, 'build'),
  'devserver',
  'torva_dev_mac.zip',
);

describe('the launcher window', () => {
  let display;
  let launcher;
  before(async () => {
    mkdirSync(OUT, { recursive: true });
    display = await startDisplay();
    launcher = await startLauncher({ display: display.display });
    await launcher.waitFor('return document.readyState === "complete"');
  });
  after(async () => {
    await launcher?.close();
    await display?.stop();
  });

  it('loads the launcher page from the embedded table at 1280x720 in its initial state', async () => {
    assert.equal(await launcher.url(), 'torva://localhost/index.html');
    const rect = await launcher.rect();
    assert.deepEqual([rect.width, rect.height], [1280, 720]);
    const page = await launcher.run(`const done = arguments[0];
      document.fonts.load('700 28px Orbitron').then((faces) => done({
        title: document.title,
        inner: [window.innerWidth, window.innerHeight],
        lobbyHidden: document.getElementById('lobby-view').hidden,
        logo: document.querySelector('.brand-logo').naturalWidth,
        font: faces.map((f) => f.status),
      }));`);
    assert.deepEqual(page, {
      title: 'Torva Launcher',
      inner: [1280, 720],
      lobbyHidden: true,
      logo: 489,
      font: ['loaded'],
    });
    writeFileSync(join(OUT, 'initial.png'), await launcher.screenshot());
  });

  it('plays the background video although the player cannot read the page scheme', async () => {
    await launcher.waitFor(`const v = document.getElementById('stage-video');
      return !v.paused && v.currentTime > 0.5 && v.src.startsWith('blob:');`);
    // The player is never handed the source on the page scheme it cannot read.
    assert.deepEqual(
      await launcher.eval(`return [...document.querySelectorAll('#stage-video source')]
      .map((s) => [s.type, s.hasAttribute('src')])`),
      [['video/mp4', false]],
    );
  });

  it('answers immediate and task commands through the bridge', async () => {
    assert.deepEqual(await launcher.invoke('current_platform_cmd'), { ok: 'mac' });
    assert.deepEqual(await launcher.invoke('auth_status'), { ok: null });
    assert.deepEqual(await launcher.invoke('read_install_state'), { ok: null });
    assert.deepEqual(await launcher.invoke('open_install_folder'), {
      error: 'launch: not installed',
    });
  });

  it('rejects unknown commands and undecodable arguments with their texts', async () => {
    assert.deepEqual(await launcher.invoke('auth_logout'), {
      error: 'Command auth_logout not found',
    });
    assert.deepEqual(await launcher.invoke('auth_login', { username: 'a', password: 5 }), {
      error:
        'invalid args `password` for command `auth_login`: invalid type: integer `5`, expected a string',
    });
  });

  it('refuses shell operations outside the permission set', async () => {
    for (const name of ['window:set_fullscreen', 'window:create', 'shell:execute']) {
      assert.deepEqual(await launcher.invoke(name), {
        error: `Command ${name} not allowed by ACL`,
      });
    }
  });

  it('lets the opener take only web, mail and phone addresses', async () => {
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'torva://localhost/']) {
      const answer = await launcher.invoke('opener:open_url', { url });
      assert.match(answer.error ?? '', /not allowed/, url);
    }
  });

  it('serves index.html for a path the table does not hold', async () => {
    await launcher.navigate('torva://localhost/no-such-page.html');
    await launcher.waitFor('return document.readyState === "complete" && !!window.launcherBridge');
    assert.equal(await launcher.eval('return document.title'), 'Torva Launcher');
    await launcher.navigate('torva://localhost/');
    await launcher.waitFor('return document.readyState === "complete" && !!window.launcherBridge');
  });

  it("keeps the bridge away from pages that are not the launcher's", async () => {
    await launcher.navigate('about:blank');
    assert.equal(await launcher.eval('return typeof window.launcherBridge'), 'undefined');
    await launcher.navigate('torva://localhost/index.html');
    await launcher.waitFor('return !!window.launcherBridge');
  });

  it('sends install-progress events to every listener while an install runs', async () => {
    const dev = await startDevServer({ zipPath: SAMPLE_ZIP });
    try {
      const manifest = await (await fetch(dev.manifestUrl)).json();
      const result = await launcher.run(
        `
        const [manifest, done] = arguments;
        const seen = { first: [], second: [] };
        Promise.all([
          window.launcherBridge.listen('install-progress', (p) => seen.first.push(p.phase)),
          window.launcherBridge.listen('install-progress', (p) => seen.second.push(p.phase)),
        ]).then(() => window.launcherBridge.invoke('download_and_install', { manifest, manifestUrl: 'dev' }))
          .then((state) => done({ state, seen }), (error) => done({ error, seen }));`,
        manifest,
      );
      assert.equal(result.error, undefined, result.error);
      assert.equal(result.state.installedVersion, '0.3.1');
      for (const phases of [result.seen.first, result.seen.second]) {
        assert.equal(phases[0], 'download');
        assert.deepEqual(phases.slice(-5), ['verify', 'verify', 'extract', 'extract', 'done']);
      }
      const record = JSON.parse(
        readFileSync(
          join(launcher.home, 'Library/Application Support/com.torva.launcher/launcher.json'),
          'utf8',
        ),
      );
      assert.deepEqual(record, result.state);
      const zip = readFileSync(SAMPLE_ZIP);
      assert.equal(manifest.client.mac.sha256, createHash('sha256').update(zip).digest('hex'));
    } finally {
      await dev.close();
    }
  });
});
