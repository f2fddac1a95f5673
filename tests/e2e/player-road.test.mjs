// The whole player's road through the real launcher: the window, the bridge, the native side and
// the dev backend on loopback, from a fresh machine to an update, a broken download and removal,
// and last a large download paused by the player and carried on from the bytes it kept.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync,
  createReadStream,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';

import {
  DEMO_PASSWORD,
  DEMO_USER,
  DEV_CONTROL_HEADERS,
  LARGE_FILE,
  LARGE_FILE_BYTES,
  startDevServer,
} from '../../tools/devserver/server.mjs';
import { humanSize } from '../../ui/format.js';
import { startDisplay, xdotool } from '../support/window/display.mjs';
import { listenOnFixedPort } from '../support/window/fixed-port.mjs';
import { BIN, ROOT, startLauncher } from '../support/window/launcher-driver.mjs';

// The signed test build tools/test.sh makes: the launcher with this folder's release key.
const BUILD = process.env.TORVA_BUILD_DIR ?? join(ROOT, 'build-signed');
// The test build's addresses point here (see tools/test.sh).
const PORT = Number(process.env.TORVA_E2E_PORT ?? 47900);
const OUT = join(ROOT, 'test-output', 'e2e');
// Hang guards only, far past what each bounds on a loaded machine: a program of the road (the
// game, the opener) doing its part, and one xdotool call, --sync waits for a window included.
const WAIT_LIMIT_MS = 60_000;
const XDOTOOL_LIMIT_MS = 60_000;

// A private desktop whose default handler for web links and folders is a recorder on PATH.
function standInOpener(root) {
  const bin = join(root, 'bin');
  mkdirSync(bin, { recursive: true });
  mkdirSync(join(root, 'share/applications'), { recursive: true });
  mkdirSync(join(root, 'config'), { recursive: true });
  const record = join(root, 'opened.txt');
  writeFileSync(
    join(bin, 'torva-open-recorder'),
    `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`,
  );
  chmodSync(join(bin, 'torva-open-recorder'), 0o755);
  writeFileSync(
    join(root, 'share/applications/recorder.desktop'),
    '[Desktop Entry]\nType=Application\nName=Recorder\nExec=torva-open-recorder %u\n' +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n',
  );
  writeFileSync(
    join(root, 'config/mimeapps.list'),
    '[Default Applications]\n' +
      'x-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\ninode/directory=recorder.desktop\n',
  );
  return {
    env: {
      PATH: `${bin}:${BIN}:${process.env.PATH}`,
      XDG_DATA_DIRS: `${join(root, 'share')}:/usr/share`,
      XDG_CONFIG_HOME: join(root, 'config'),
      XDG_DATA_HOME: join(root, 'data'),
    },
    opened: () => (existsSync(record) ? readFileSync(record, 'utf8').trim().split('\n') : []),
  };
}

describe("the player's road", () => {
  let display;
  let dev;
  let launcher;
  let opener;
  const scratch = mkdtempSync(join(tmpdir(), 'torva-e2e-'));
  const home = join(scratch, 'home');
  const gameReport = join(scratch, 'game-report.txt');
  const appData = join(home, 'Library/Application Support/com.torva.launcher');
  let shot = 0;

  const text = (id) =>
    launcher.eval(`return document.getElementById(${JSON.stringify(id)}).textContent.trim()`);
  const click = (id) => launcher.eval(`document.getElementById(${JSON.stringify(id)}).click()`);
  const visible = (id) =>
    launcher.eval(`return !document.getElementById(${JSON.stringify(id)}).hidden`);
  const screenshot = async (name) => {
    shot += 1;
    writeFileSync(
      join(OUT, `${String(shot).padStart(2, '0')}-${name}.png`),
      await launcher.screenshot(),
    );
  };
  const waitForText = (id, expected) =>
    launcher.waitFor(
      `return document.getElementById(${JSON.stringify(id)}).textContent.trim() === ${JSON.stringify(expected)}`,
    );
  const record = () => JSON.parse(readFileSync(join(appData, 'launcher.json'), 'utf8'));
  const served = async () =>
    (await fetch(`${dev.base}/__dev/served`, { headers: DEV_CONTROL_HEADERS })).json();
  // The files of the build `next` that the first build does not have with the same content.
  const changedEntries = async (next) => {
    const lists = await Promise.all(
      [`${dev.base}/builds/torva_dev_mac.files.json`, next.files.url].map(async (url) =>
        (await fetch(url)).json(),
      ),
    );
    const before = new Map(lists[0].entries.map((e) => [e.path, e.sha256]));
    return lists[1].entries.filter((e) => e.type === 'file' && before.get(e.path) !== e.sha256);
  };
  const control = async (path, body) => {
    const res = await fetch(`${dev.base}${path}`, {
      method: 'POST',
      headers: DEV_CONTROL_HEADERS,
      body: JSON.stringify(body),
    });
    const answer = await res.text();
    assert.equal(res.status, 200, answer);
    return JSON.parse(answer);
  };
  const fileDigest = (path) =>
    new Promise((resolve, reject) => {
      const hash = createHash('sha256');
      createReadStream(path)
        .on('data', (d) => hash.update(d))
        .on('end', () => resolve(hash.digest('hex')))
        .on('error', reject);
    });
  const setManifest = async (fields) => {
    const res = await fetch(`${dev.base}/__dev/manifest`, {
      method: 'POST',
      headers: DEV_CONTROL_HEADERS,
      body: JSON.stringify(fields),
    });
    assert.equal(res.status, 200, await res.text());
  };
  // Watches the ring's phase caption and the button label, so every state the page drew is kept.
  const watchProgress = () =>
    launcher.eval(`
    window.__seen = [];
    const note = () => window.__seen.push([document.getElementById('progress-phase').textContent.trim(),
                                           document.getElementById('primary-label').textContent.trim()]);
    new MutationObserver(note).observe(document.getElementById('launcher-view'),
                                       { subtree: true, childList: true, characterData: true });`);
  // Keeps every text the status tagline shows on this page: a flash lasts two seconds, which a
  // slow machine may spend between two looks.
  const watchTagline = () =>
    launcher.eval(`
    if (!window.__taglines) {
      const seen = [];
      const tagline = document.getElementById('status-tagline');
      new MutationObserver(() => seen.push(tagline.textContent.trim()))
        .observe(tagline, { subtree: true, childList: true, characterData: true });
      window.__taglines = seen;
    }
    window.__taglines.length = 0;`);
  const waitForTagline = (pattern) =>
    launcher.waitFor(`return window.__taglines.some((t) => ${pattern}.test(t))`);
  // Waits until `condition`, a look at what one of the road's programs writes, holds; the deadline
  // is a hang guard only.
  const until = async (condition, what) => {
    const deadline = Date.now() + WAIT_LIMIT_MS;
    while (!condition()) {
      if (Date.now() > deadline) assert.fail(`never ${what} within ${WAIT_LIMIT_MS} ms`);
      await sleep(100);
    }
  };
  // The sample game's report once a game has written all of it: the game runs on its own, and its
  // file is there a moment before its lines are. The last line it writes is its ticket.
  const gameReportText = async () => {
    const text = () => (existsSync(gameReport) ? readFileSync(gameReport, 'utf8') : '');
    await until(() => /^ticket=.*\n/m.test(text()), 'a whole game report');
    return text();
  };
  const login = async (username, password) => {
    await launcher.eval(
      `
      const [name, secret] = arguments;
      const user = document.getElementById('auth-username');
      const pass = document.getElementById('auth-password');
      user.value = name; user.dispatchEvent(new Event('input', { bubbles: true }));
      pass.value = secret; pass.dispatchEvent(new Event('input', { bubbles: true }));
      pass.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`,
      username,
      password,
    );
  };

  before(async () => {
    rmSync(OUT, { recursive: true, force: true });
    mkdirSync(OUT, { recursive: true });
    mkdirSync(home, { recursive: true });
    // The launcher under test was built with this folder's release key, so the road runs signed.
    const keyFile = join(BUILD, 'release-key.pem');
    assert.ok(
      existsSync(keyFile),
      `${keyFile} is missing: the road needs a launcher built with a release key (tools/test.sh makes one)`,
    );
    dev = await listenOnFixedPort(() =>
      startDevServer({
        zipPath: join(BUILD, 'devserver', 'torva_dev_mac.zip'),
        port: PORT,
        signKey: readFileSync(keyFile),
      }),
    );
    display = await startDisplay();
    opener = standInOpener(join(scratch, 'desktop'));
    launcher = await startLauncher({
      display: display.display,
      home,
      env: { ...opener.env, TORVA_SAMPLE_GAME_REPORT: gameReport },
    });
  });
  after(async () => {
    // The sample games run on by themselves, as games do; end the ones this road started.
    await new Promise((resolve) =>
      spawn('pkill', ['-f', join(appData, 'versions')]).once('exit', resolve),
    );
    await launcher?.close();
    await dev?.close();
    await display?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  it('starts fresh: offers Install with the platform key in the copied build info', async () => {
    await waitForText('primary-label', 'Install');
    assert.equal(await text('status-tagline'), 'Torva를 처음 설치합니다');
    assert.equal(await text('progress-phase'), 'INSTALL READY');
    const copied = await launcher.run(`const done = arguments[0];
      navigator.clipboard.writeText = (t) => { done(t); return Promise.resolve(); };
      document.getElementById('menu-options').click();
      document.getElementById('copy-info-btn').click();`);
    assert.match(copied, /^Platform: mac$/m);
    assert.match(copied, /^Installed: 미설치$/m);
    await screenshot('fresh-start');
  });

  it('installs: progress drives the ring and the button, then offers the login', async () => {
    await watchProgress();
    await click('primary-btn');
    await waitForText('primary-label', '로그인');
    const seen = await launcher.eval('return window.__seen');
    const phases = [...new Set(seen.map(([phase]) => phase))];
    for (const phase of ['DOWNLOADING', 'VERIFYING', 'EXTRACTING'])
      assert.ok(phases.includes(phase), `${phase} in ${phases}`);
    const answered = await launcher.invoke('read_install_state');
    assert.deepEqual(record(), answered.ok);
    assert.equal(answered.ok.installedVersion, '0.3.1');
    assert.deepEqual(readdirSync(join(appData, 'cache/downloads')), []);
    await screenshot('installed');
  });

  it('refuses a wrong password, then plays at once with the demo account', async () => {
    await launcher.eval(`window.__games = [];
      window.launcherBridge.listen('game-state', (e) => window.__games.push(e.running));`);
    await login(DEMO_USER, 'wrong-password');
    await launcher.waitFor(
      `return document.body.textContent.includes('아이디 또는 비밀번호가 올바르지 않습니다')`,
    );
    await screenshot('wrong-password');
    await login(DEMO_USER, DEMO_PASSWORD);
    const report = await gameReportText();
    assert.match(report, /^argument=127\.0\.0\.1:7777$/m);
    const tickets = await (
      await fetch(`${dev.base}/__dev/tickets`, { headers: DEV_CONTROL_HEADERS })
    ).json();
    assert.match(report, new RegExp(`^ticket=${tickets.at(-1)}$`, 'm'));
    await waitForText('primary-label', 'Play');
    await screenshot('playing');
  });

  it('holds the background video while the started game has the focus, and goes on where it was', async () => {
    const x = (...args) => xdotool(display.display, args, XDOTOOL_LIMIT_MS);
    const video = () =>
      launcher.eval(`const v = document.getElementById('stage-video');
      return { focused: document.hasFocus(), paused: v.paused, time: v.currentTime, games: window.__games }`);
    await launcher.waitFor('return window.__games.at(-1) === 1');
    const game = (
      await x('search', '--sync', '--onlyvisible', '--name', 'Torva \\(sample build\\)')
    )[0];
    const ours = (await x('search', '--onlyvisible', '--classname', '^torva-launcher$'))[0];
    await launcher.waitFor(
      `const v = document.getElementById('stage-video'); return !v.paused && v.currentTime > 0`,
    );
    await x('windowfocus', '--sync', game);
    await launcher.waitFor(
      'return !document.hasFocus() && document.getElementById("stage-video").paused',
    );
    const held = await video();
    // A second player of the same file, started now: once it has played half a second, a video
    // left running would have moved as far, however slowly the machine runs.
    const witnessed = await launcher.run(`const done = arguments[0];
      const witness = document.createElement('video');
      witness.muted = true;
      witness.src = document.getElementById('stage-video').currentSrc;
      const check = () => {
        if (witness.currentTime < 0.5) return;
        witness.removeEventListener('timeupdate', check);
        witness.pause();
        witness.removeAttribute('src');
        witness.load();
        done('played');
      };
      witness.addEventListener('timeupdate', check);
      witness.play().catch((e) => done(String(e)));`);
    assert.equal(witnessed, 'played');
    assert.deepEqual(await video(), held, 'paused in place while the game has the focus');
    await x('windowfocus', '--sync', ours);
    await launcher.waitFor(
      `const v = document.getElementById('stage-video'); return !v.paused && v.currentTime > ${held.time}`,
    );
    // Once every game it started has ended, the launcher plays even without the focus.
    await x('windowfocus', '--sync', game);
    await launcher.waitFor('return document.getElementById("stage-video").paused');
    await new Promise((resolve) =>
      spawn('pkill', ['-f', join(appData, 'versions')]).once('exit', resolve),
    );
    await launcher.waitFor(
      'return window.__games.at(-1) === 0 && !document.getElementById("stage-video").paused',
    );
  });

  it('restores the login after a reload; logout shows the form with the remembered name', async () => {
    await launcher.navigate('torva://localhost/index.html');
    await waitForText('primary-label', 'Play');
    assert.equal(await visible('auth-box'), false);
    await click('auth-logout-btn');
    await launcher.waitFor(`return !document.getElementById('auth-box').hidden`);
    assert.equal(
      await launcher.eval(`return document.getElementById('auth-username').value`),
      DEMO_USER,
    );
    await screenshot('logged-out');
  });

  it('updates to the second build by fetching only the files that changed', async () => {
    const switched = await fetch(`${dev.base}/__dev/release`, {
      method: 'POST',
      headers: DEV_CONTROL_HEADERS,
      body: JSON.stringify({ build: 2 }),
    });
    const answer = await switched.text();
    assert.equal(switched.status, 200, answer);
    const next = JSON.parse(answer).client.mac;
    await click('menu-options');
    await click('refresh-btn-top');
    await waitForText('primary-label', 'Update');
    // The size comes after the offer, once the launcher has planned the update from the lists.
    await launcher.waitFor(
      `return /^업데이트 0\\.3\\.1 → 0\\.3\\.2 · /.test(document.getElementById('status-tagline').textContent.trim())`,
    );
    const offered = await text('status-tagline');
    await screenshot('update-offered');
    await click('primary-btn');
    await waitForText('primary-label', '로그인');
    assert.equal(record().installedBuildId, 'dev-2');
    assert.ok(existsSync(join(appData, 'versions/0.3.2/Torva.app')));
    assert.equal(
      existsSync(join(appData, 'versions/0.3.1')),
      false,
      'no file stays shared with the old build',
    );

    // The host was asked, by range, for just the entries the second build changed.
    const changed = await changedEntries(next);
    assert.ok(
      changed.length >= 1 && changed.length <= 3,
      JSON.stringify(changed.map((e) => e.path)),
    );
    const wanted = changed.reduce((sum, e) => sum + e.data.length, 0);
    const archive = (await served())[new URL(next.downloadUrl).pathname];
    assert.equal(
      archive.ranges.length,
      archive.requests,
      'every request for the archive named a range',
    );
    assert.ok(
      archive.bytes >= wanted && archive.bytes <= wanted + 4096,
      `${archive.bytes} bytes sent for ${wanted} changed`,
    );
    // What the tagline promised is what the update fetched.
    assert.equal(offered, `업데이트 0.3.1 → 0.3.2 · ${humanSize(archive.bytes)}`);
  });

  it('does not offer the first build served again, says why, and the launcher refuses it', async () => {
    const offer = (build) =>
      fetch(`${dev.base}/__dev/release`, {
        method: 'POST',
        headers: DEV_CONTROL_HEADERS,
        body: JSON.stringify({ build }),
      });
    // The first build's manifest as the studio signed it, replayed after the second's.
    const replayed = await (await offer(1)).json();
    const before = await served();
    await click('menu-options');
    await click('refresh-btn-top');
    await waitForText(
      'status-tagline',
      '업데이트 불가 · release 0.3.1 is older than the installed 0.3.2',
    );
    assert.equal(await text('primary-label'), '로그인');
    assert.deepEqual(
      await launcher.invoke('download_and_install', { manifest: replayed, manifestUrl: 'dev' }),
      { error: 'integrity: release 0.3.1 is older than the installed 0.3.2' },
    );
    const after = await served();
    for (const url of [replayed.client.mac.downloadUrl, replayed.client.mac.files.url]) {
      const path = new URL(url).pathname;
      assert.deepEqual(after[path], before[path], `the host was asked for ${path}`);
    }
    assert.equal(record().installedBuildId, 'dev-2');
    assert.equal(record().releasedAt, '2026-12-08T00:00:00Z');
    assert.equal((await offer(2)).status, 200);
    await click('menu-options');
    await click('refresh-btn-top');
    await waitForText('status-tagline', '최신 상태');
  });

  it('verifies the files by click, then repairs the damaged ones', async () => {
    await watchTagline();
    await click('menu-options');
    await click('verify-btn');
    await waitForTagline('/^파일 \\d+개 확인, 문제 없음$/');
    await screenshot('verified');

    const folder = join(appData, 'versions/0.3.2');
    writeFileSync(
      join(folder, 'Torva.app/Contents/Resources/patch-notes.txt'),
      "not the studio's notes",
    );
    rmSync(join(folder, 'Torva.app/Contents/Info.plist'));
    await click('menu-options');
    await click('verify-btn');
    await launcher.waitFor(`return !document.getElementById('verify-card').hidden`);
    const listed = await launcher.eval(
      `return [...document.querySelectorAll('#verify-paths li')].map((li) => li.textContent.trim())`,
    );
    assert.deepEqual(listed.sort(), [
      'Torva.app/Contents/Info.plist',
      'Torva.app/Contents/Resources/patch-notes.txt',
    ]);
    await screenshot('damage-found');

    const before = (await served())['/builds/torva_dev_2_mac.zip'].bytes;
    await watchTagline();
    await click('repair-btn');
    await waitForTagline('/^복구 완료$/');
    await waitForText('primary-label', '로그인');
    const list = await (await fetch(`${dev.base}/builds/torva_dev_2_mac.files.json`)).json();
    const damaged = list.entries
      .filter((e) => listed.includes(e.path))
      .reduce((sum, e) => sum + e.data.length, 0);
    const sent = (await served())['/builds/torva_dev_2_mac.zip'].bytes - before;
    assert.ok(
      sent >= damaged && sent <= damaged + 4096,
      `${sent} bytes sent for ${damaged} damaged`,
    );
    assert.deepEqual(await launcher.invoke('verify_install'), {
      ok: {
        checked: list.entries.filter((e) => e.type === 'file').length,
        damaged: 0,
        missing: 0,
        damagedBytes: 0,
        paths: [],
        extra: [],
      },
    });
  });

  it('shows the integrity error for a wrong digest and the previous install still plays', async () => {
    await setManifest({
      buildId: 'dev-3',
      latestVersion: '0.3.3',
      releasedAt: '2026-12-09T00:00:00Z',
      sha256: '0'.repeat(64),
    });
    await click('menu-options');
    await click('refresh-btn-top');
    await waitForText('primary-label', 'Update');
    await click('primary-btn');
    await launcher.waitFor(`return !document.getElementById('error-card').hidden`);
    assert.match(await text('error-message'), /^다운로드된 zip의 sha256이 manifest 값과 다릅니다/);
    assert.match(await text('error-message'), /integrity: expected sha256 0{64}, got [0-9a-f]{64}/);
    await screenshot('integrity-error');
    assert.equal(record().installedBuildId, 'dev-2');
    rmSync(gameReport, { force: true });
    await launcher.eval(`window.__games = [];
      window.launcherBridge.listen('game-state', (e) => window.__games.push(e.running));`);
    // The native session outlives the page's logout, so the recorded build starts as it is.
    assert.deepEqual(await launcher.invoke('launch_game'), { ok: null });
    assert.match(await gameReportText(), /^argument=127\.0\.0\.1:7777$/m);
    // No install or uninstall runs beside a game started from the build: the player closes it
    // before the road goes on to change the build.
    await new Promise((resolve) =>
      spawn('pkill', ['-f', join(appData, 'versions')]).once('exit', resolve),
    );
    await launcher.waitFor(`return window.__games.join() === '1,0'`);
  });

  it('refuses a release the studio did not sign, before downloading it, and the installed build stays', async () => {
    await setManifest({
      buildId: 'dev-4',
      latestVersion: '0.3.4',
      releasedAt: '2026-12-10T00:00:00Z',
      signature: null,
    });
    await click('menu-options');
    await click('refresh-btn-top');
    await waitForText('primary-label', 'Update');
    await click('primary-btn');
    await launcher.waitFor(`return !document.getElementById('error-card').hidden`);
    assert.match(
      await text('error-message'),
      /^이 빌드는 스튜디오 서명을 확인할 수 없어 설치하지 않았습니다/,
    );
    assert.match(await text('error-message'), /integrity: release signature missing$/);
    assert.equal(record().installedBuildId, 'dev-2');
    assert.equal(existsSync(join(appData, 'versions/0.3.4')), false);
  });

  it('hands links and folders from the options menu to the system opener', async () => {
    // The opener runs as a program of its own for each item, and two running side by side may
    // record in either order, so each item's is awaited before the next item is pressed.
    const handedOver = (count) =>
      until(() => opener.opened().length >= count, `${count} addresses handed to the opener`);
    await click('menu-options');
    await launcher.eval(`document.querySelector('[data-link="patchNotes"]').click()`);
    await handedOver(1);
    await click('menu-options');
    await click('open-install-btn');
    await handedOver(2);
    await click('menu-options');
    await click('open-logs-btn');
    await handedOver(3);
    // The road has played the game by now, and each launch writes the game's error output to the
    // logs folder, so Open logs finds the folder there instead of falling back to the install.
    assert.deepEqual(opener.opened(), [
      'https://torva.invalid/patch-notes',
      join(appData, 'versions/0.3.2'),
      join(home, 'Library/Logs/Torva'),
    ]);
    assert.equal(existsSync(join(home, 'Library/Logs/Torva/game-errors.log')), true);
  });

  it('removes the game in two steps and offers Install again', async () => {
    await setManifest({});
    await click('menu-options');
    // Pressed and looked at in one call: the arming lasts seconds, which a slow machine may spend
    // between two calls of the driver.
    assert.equal(
      await launcher.eval(`const item = document.getElementById('uninstall-btn');
        item.click();
        return item.classList.contains('is-armed')`),
      true,
    );
    await screenshot('uninstall-armed');
    // Drawn without compositing (no GPU), the window's snapshot takes about as long as the arming
    // lasts; the second press is the player's, so the item is armed again when it ran out, in the
    // same call as the press, so that it cannot run out in between.
    await launcher.eval(`const item = document.getElementById('uninstall-btn');
      if (!item.classList.contains('is-armed')) item.click();
      item.click();`);
    await waitForText('primary-label', 'Install');
    assert.equal(existsSync(join(appData, 'launcher.json')), false);
    assert.equal(existsSync(join(appData, 'versions')), false);
    assert.equal(existsSync(join(appData, 'cache')), false);
    await screenshot('uninstalled');
  });

  // The large build over a link slow enough to pause it: 64 MiB at 4 MiB a second.
  it('pauses a large download by click, keeps what arrived, and carries on from there by click', async () => {
    // A still page draws no frame, and the WebDriver snapshot of a window drawn without
    // compositing waits for the next one. The player brings the window to the front, so the
    // background video plays, and frames keep coming.
    const ours = (
      await xdotool(
        display.display,
        ['search', '--onlyvisible', '--classname', '^torva-launcher$'],
        XDOTOOL_LIMIT_MS,
      )
    )[0];
    await xdotool(display.display, ['windowfocus', '--sync', ours], XDOTOOL_LIMIT_MS);
    await launcher.waitFor(
      `return document.hasFocus() && !document.getElementById('stage-video').paused`,
    );

    const large = (await control('/__dev/release', { build: 'large' })).client.mac;
    const archivePath = new URL(large.downloadUrl).pathname;
    await control('/__dev/throttle', { bytesPerSecond: 4 * 1024 * 1024 });
    await click('menu-options');
    await click('refresh-btn-top');
    await waitForText('primary-label', 'Install');
    await launcher.click('#primary-btn');
    await launcher.waitFor(
      `return document.getElementById('progress-phase').textContent.trim() === 'DOWNLOADING' &&
      Number.parseInt(document.getElementById('progress-pct').textContent, 10) >= 10 && !document.getElementById('pause-btn').hidden`,
      // A hang guard only: a tenth of the large build arrives in under two seconds.
      { timeoutMs: 300_000 },
    );
    await screenshot('large-downloading');
    await launcher.click('#pause-btn');
    await waitForText('primary-label', '계속');
    await waitForText('status-tagline', '일시정지됨');
    assert.equal(await text('progress-phase'), 'PAUSED');
    assert.equal(await visible('error-card'), false);
    assert.equal(await visible('pause-btn'), false);
    await screenshot('large-paused');

    // What arrived stays, with the record a resume needs, and nothing is installed yet.
    const downloads = join(appData, 'cache/downloads');
    const archive = 'torva_0.4.0_mac.zip';
    assert.deepEqual(readdirSync(downloads).sort(), ['resume.json', archive]);
    const kept = JSON.parse(readFileSync(join(downloads, 'resume.json'), 'utf8'));
    assert.deepEqual(
      [kept.archive, kept.downloadUrl, kept.sha256, kept.sizeBytes],
      [archive, large.downloadUrl, large.sha256, large.sizeBytes],
    );
    const keptBytes = statSync(join(downloads, archive)).size;
    assert.ok(
      keptBytes > 0 && keptBytes < large.sizeBytes,
      `${keptBytes} of ${large.sizeBytes} bytes kept`,
    );
    assert.equal(existsSync(join(appData, 'launcher.json')), false);
    const first = (await served())[archivePath];
    assert.deepEqual([first.requests, first.ranges], [1, []]);

    await control('/__dev/throttle', { bytesPerSecond: 0 });
    await launcher.click('#primary-btn');
    await launcher.waitFor(
      `return ['로그인', 'Play'].includes(document.getElementById('primary-label').textContent.trim())`,
      // A hang guard only: the rest comes unthrottled over loopback and unpacks in seconds.
      { timeoutMs: 600_000 },
    );
    assert.equal(record().installedBuildId, 'dev-large');
    assert.deepEqual(readdirSync(downloads), []);
    // One more request, for the rest alone; the kept bytes passed the digest, so no fetch from zero.
    const asked = (await served())[archivePath];
    assert.deepEqual([asked.requests, asked.ranges], [2, [`bytes=${keptBytes}-`]]);
    const list = await (await fetch(large.files.url)).json();
    const big = list.entries.find((e) => e.path === LARGE_FILE);
    const installed = join(appData, 'versions/0.4.0', LARGE_FILE);
    assert.equal(statSync(installed).size, LARGE_FILE_BYTES);
    assert.equal(await fileDigest(installed), big.sha256);
    await screenshot('large-resumed');
  });
});
