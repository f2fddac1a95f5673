// The real launcher window updating a large build by chunks: the dev backend's large build
// installed, then the next one offered, whose big file has a few KiB put into its middle. The
// tagline tells the update's download size before the player clicks, and the update fetches the
// chunk around the change, not the archive.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createReadStream, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import {
  DEV_CONTROL_HEADERS,
  LARGE_FILE,
  LARGE_FILE_BYTES,
  LARGE_INSERT_BYTES,
  startDevServer,
} from '../../tools/devserver/server.mjs';
import { humanSize } from '../../ui/format.js';
import { startDisplay } from '../support/window/display.mjs';
import { listenOnFixedPort } from '../support/window/fixed-port.mjs';
import { ROOT, startLauncher } from '../support/window/launcher-driver.mjs';

const BUILD = process.env.TORVA_BUILD_DIR ?? join(ROOT, 'build');
const SAMPLE_ZIP = join(BUILD, 'devserver', 'torva_dev_mac.zip');
// The test build's manifest address names this port (see tools/test.sh).
const PORT = Number(process.env.TORVA_E2E_PORT ?? 47900);
const OUT = join(ROOT, 'test-output', 'shell');
// A hang guard only: the large build (64 MiB over loopback) installs in seconds.
const INSTALL_LIMIT_MS = 300_000;

const fileDigest = (path) =>
  new Promise((resolve, reject) => {
    const hash = createHash('sha256');
    createReadStream(path)
      .on('data', (d) => hash.update(d))
      .on('end', () => resolve(hash.digest('hex')))
      .on('error', reject);
  });

describe('an update by chunks in the launcher window', () => {
  let display;
  let dev;
  let launcher;
  const appData = () => join(launcher.home, 'Library/Application Support/com.torva.launcher');

  const click = (id) => launcher.eval(`document.getElementById(${JSON.stringify(id)}).click()`);
  const waitForText = (id, expected, options) =>
    launcher.waitFor(
      `return document.getElementById(${JSON.stringify(id)}).textContent.trim() === ${JSON.stringify(expected)}`,
      options,
    );
  const control = async (path, body) => {
    const res = await fetch(`${dev.base}${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: DEV_CONTROL_HEADERS,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await res.text();
    assert.equal(res.status, 200, answer);
    return JSON.parse(answer);
  };
  const refresh = async () => {
    await click('menu-options');
    await click('refresh-btn-top');
  };

  before(async () => {
    mkdirSync(OUT, { recursive: true });
    dev = await listenOnFixedPort(() => startDevServer({ zipPath: SAMPLE_ZIP, port: PORT }));
    await control('/__dev/release', { build: 'large' });
    display = await startDisplay();
    launcher = await startLauncher({ display: display.display });
    await launcher.waitFor('return document.readyState === "complete"');
  });
  after(async () => {
    await launcher?.close();
    await dev?.close();
    await display?.stop();
  });

  let next;
  let shownBytes;
  it('shows the next large build with its download size on the tagline before the click', async () => {
    await waitForText('primary-label', 'Install');
    await click('primary-btn');
    await waitForText('primary-label', '로그인', { timeoutMs: INSTALL_LIMIT_MS });
    next = (await control('/__dev/release', { build: 'large-2' })).client.mac;
    await refresh();
    await waitForText('primary-label', 'Update');
    // The size joins the tagline once the native side has worked it out from the kept tables.
    const answer = await launcher.invoke('update_download_size', {
      manifest: await (await fetch(dev.manifestUrl)).json(),
    });
    assert.ok(answer.ok, JSON.stringify(answer));
    shownBytes = answer.ok.downloadBytes;
    assert.ok(
      shownBytes > 0 && shownBytes * 16 < next.sizeBytes,
      `${shownBytes} bytes for an archive of ${next.sizeBytes}`,
    );
    await waitForText('status-tagline', `업데이트 0.4.0 → 0.4.1 · ${humanSize(shownBytes)}`);
    writeFileSync(join(OUT, 'chunk-update-offered.png'), await launcher.screenshot());
  });

  it('installs the update by fetching the chunks around the change, far fewer bytes than the archive', async () => {
    const archive = new URL(next.downloadUrl).pathname;
    const before = await control('/__dev/served');
    await click('primary-btn');
    await waitForText('primary-label', '로그인', { timeoutMs: INSTALL_LIMIT_MS });
    const record = JSON.parse(readFileSync(join(appData(), 'launcher.json'), 'utf8'));
    assert.equal(record.installedBuildId, 'dev-large-2');

    const list = await (await fetch(next.files.url)).json();
    const companion = new URL(list.chunkTables.url).pathname;
    const served = await control('/__dev/served');
    const sent = (path) => (served[path]?.bytes ?? 0) - (before[path]?.bytes ?? 0);
    // Every request for the archive named a range; those and the changed file's table came to
    // the very bytes the tagline told (the list, which the tagline does not count, besides).
    const asked = served[archive];
    assert.ok(asked?.requests >= 1, 'the changed chunk was fetched');
    assert.equal(
      asked.ranges.length,
      asked.requests,
      'every request for the archive named a range',
    );
    assert.equal(sent(archive) + sent(companion), shownBytes, 'the archive ranges and the tables');
    assert.ok(sent(archive) * 16 < next.sizeBytes, `${sent(archive)} of ${next.sizeBytes} bytes`);

    const big = list.entries.find((e) => e.path === LARGE_FILE);
    const installed = join(appData(), 'versions/0.4.1', LARGE_FILE);
    assert.equal(big.size, LARGE_FILE_BYTES + LARGE_INSERT_BYTES);
    assert.equal(await fileDigest(installed), big.sha256);
    assert.equal(existsSync(join(appData(), 'versions/0.4.0')), false);
    writeFileSync(join(OUT, 'chunk-update-installed.png'), await launcher.screenshot());
  });
});
