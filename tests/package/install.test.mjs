// The install layout: what `cmake --install` puts under a prefix, that the desktop entry and the
// AppStream metadata pass their validators, and that the installed launcher runs on its own:
// its page shows, its window has the icon, and an install unpacks with the installed ditto.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startDevServer } from '../../tools/devserver/server.mjs';
import { startDisplay, xdotool } from '../support/window/display.mjs';
import { listenOnFixedPort } from '../support/window/fixed-port.mjs';
import { ROOT, startLauncher } from '../support/window/launcher-driver.mjs';
import { INSTALLED, filesUnder } from './support/layout.mjs';

// The signed test build tools/test.sh makes: the launcher with this folder's release key.
const BUILD = process.env.TORVA_BUILD_DIR ?? join(ROOT, 'build-signed');
// The test build's addresses point here (see tools/test.sh).
const PORT = Number(process.env.TORVA_E2E_PORT ?? 47900);
const VERSION = readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8').match(
  /project\(\S+ VERSION (\S+)/,
)[1];

describe('cmake --install', () => {
  const scratch = mkdtempSync(join(tmpdir(), 'torva-install-'));
  const prefix = join(scratch, 'prefix');
  before(() => {
    execFileSync('cmake', ['--install', BUILD, '--prefix', prefix], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
  });
  after(() => rmSync(scratch, { recursive: true, force: true }));

  it('installs the launcher, its ditto, the desktop entry, icons and metadata, and nothing else', () => {
    assert.deepEqual(filesUnder(prefix), INSTALLED);
    for (const [theme, file] of [
      ['32x32', '32x32.png'],
      ['128x128', '128x128.png'],
      ['256x256', '128x128@2x.png'],
    ]) {
      assert.ok(
        readFileSync(
          join(prefix, `share/icons/hicolor/${theme}/apps/com.torva.launcher.png`),
        ).equals(readFileSync(join(ROOT, 'icons', file))),
        theme,
      );
    }
  });

  it('writes a desktop entry that desktop-file-validate accepts and that starts the launcher', () => {
    const entry = join(prefix, 'share/applications/com.torva.launcher.desktop');
    assert.equal(execFileSync('desktop-file-validate', [entry], { encoding: 'utf8' }), '');
    const text = readFileSync(entry, 'utf8');
    for (const line of [
      'Exec=torva-launcher',
      'Icon=com.torva.launcher',
      'Categories=Game;',
      'Name=Torva',
    ]) {
      assert.match(text, new RegExp(`^${line}$`, 'm'));
    }
  });

  it('writes AppStream metadata that appstreamcli validates, releasing the project version', () => {
    const metainfo = join(prefix, 'share/metainfo/com.torva.launcher.metainfo.xml');
    execFileSync('appstreamcli', ['validate', '--no-net', '--pedantic', metainfo], {
      stdio: 'pipe',
    });
    const text = readFileSync(metainfo, 'utf8');
    assert.match(
      text,
      new RegExp(
        `<release version="${VERSION.replaceAll('.', '\\.')}" date="\\d{4}-\\d\\d-\\d\\d"`,
      ),
    );
    assert.match(text, /<launchable type="desktop-id">com\.torva\.launcher\.desktop<\/launchable>/);
  });

  describe('the installed launcher, with no build folder on its search path', () => {
    let display;
    let dev;
    let launcher;
    const home = join(scratch, 'home');
    // A ditto that always fails, first on the search path: an install can only succeed through
    // the one installed in libexec/torva.
    const decoy = join(scratch, 'decoy-bin');
    const decoyRecord = join(scratch, 'decoy-ran');

    before(async () => {
      mkdirSync(home, { recursive: true });
      mkdirSync(decoy, { recursive: true });
      writeFileSync(join(decoy, 'ditto'), `#!/bin/sh\necho ran >> '${decoyRecord}'\nexit 1\n`);
      chmodSync(join(decoy, 'ditto'), 0o755);
      // The installed launcher carries the build folder's release key: the dev build comes signed.
      const signKey = readFileSync(join(BUILD, 'release-key.pem'));
      dev = await listenOnFixedPort(() =>
        startDevServer({
          zipPath: join(BUILD, 'devserver', 'torva_dev_mac.zip'),
          port: PORT,
          signKey,
        }),
      );
      display = await startDisplay();
      launcher = await startLauncher({
        display: display.display,
        home,
        binary: join(prefix, 'bin/torva-launcher'),
        env: { PATH: `${decoy}:/usr/local/bin:/usr/bin:/bin` },
      });
    });
    after(async () => {
      await launcher?.close();
      await dev?.close();
      await display?.stop();
    });

    it('shows its page and offers the install', async () => {
      await launcher.waitFor(
        `return document.getElementById('primary-label').textContent.trim() === 'Install'`,
      );
    });

    it('gives its window the icon at 32 and 128 px', async () => {
      const env = { ...process.env, DISPLAY: display.display };
      const [id] = await xdotool(display.display, ['search', '--name', '^Torva$']);
      const icon = execFileSync('xprop', ['-id', id, '_NET_WM_ICON'], { env, encoding: 'utf8' });
      assert.match(icon, /Icon \(32 x 32\)/);
      assert.match(icon, /Icon \(128 x 128\)/);
    });

    it('installs the dev build, unpacking with the ditto installed beside it', async () => {
      await launcher.eval(`document.getElementById('primary-btn').click()`);
      await launcher.waitFor(
        `return document.getElementById('primary-label').textContent.trim() === '로그인'`,
        // A hang guard only: the install of the small dev build takes seconds.
        { timeoutMs: 300_000 },
      );
      const state = await launcher.invoke('read_install_state');
      assert.equal(state.ok?.installedVersion, '0.3.1', JSON.stringify(state));
      assert.throws(
        () => readFileSync(decoyRecord),
        { code: 'ENOENT' },
        'the decoy ditto never ran',
      );
    });
  });
});
