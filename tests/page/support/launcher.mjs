// Browser and page fixture for the launcher page: one Chromium and one static server per test
// file, a fresh browser context per test, the stand-in bridge injected before the page's scripts
// and the manifest answered locally, so nothing leaves 127.0.0.1.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { after, before } from 'node:test';
import { launchChromium, openLoopbackPage } from '../../support/chromium.mjs';
import { startServer } from './server.mjs';
import { installStandIn } from './stand-in.mjs';

export const MANIFEST_URL = 'https://releases.torva.invalid/manifest/torva-dev.json';
export const RING_C = 263.89;
const OUTPUT_DIR = resolve(fileURLToPath(new URL('../../../test-output/page/', import.meta.url)));
// A hang guard only: the page answers a step in milliseconds, so a state that has not come by then
// is not coming, and the test fails with what the page shows instead of hanging.
const WAIT_MS = 30_000;

export function ringOffset(ratio) {
  return RING_C * (1 - ratio);
}

// What the page shows, read in one go so a failed expectation can print all of it.
function readPage() {
  const $ = (id) => document.getElementById(id);
  const text = (id) => $(id).textContent;
  const shown = (id) => !$(id).hidden;
  return {
    tagline: text('status-tagline'),
    label: text('primary-label'),
    disabled: $('primary-btn').disabled,
    action: $('primary-btn').dataset.action ?? null,
    pct: text('progress-pct'),
    numbers: text('progress-numbers'),
    phase: text('progress-phase'),
    offset: parseFloat(
      $('progress-ring-stroke').style.strokeDashoffset ||
        $('progress-ring-stroke').getAttribute('stroke-dashoffset'),
    ),
    fill: $('progress-fill').style.width,
    error: shown('error-card') ? text('error-message') : null,
    errorHint: shown('error-card') && shown('error-hint') ? text('error-hint') : null,
    rate: shown('progress-rate') ? text('progress-rate') : null,
    pause: shown('pause-btn'),
    status: text('auth-status-text'),
    authShown: shown('auth-box'),
    logoutShown: shown('auth-logout-btn'),
    optionsOpen: shown('options-panel'),
    username: $('auth-username').value,
    password: $('auth-password').value,
    remember: $('auth-remember').checked,
    uninstall: text('uninstall-btn'),
    uninstallArmed: $('uninstall-btn').classList.contains('is-armed'),
    verifyDisabled: $('verify-btn').disabled,
    notice: shown('verify-card')
      ? {
          title: text('verify-title'),
          detail: text('verify-detail'),
          paths: shown('verify-paths')
            ? [...$('verify-paths').children].map((li) => li.textContent)
            : [],
          repair: shown('repair-btn'),
          reinstall: shown('reinstall-btn'),
        }
      : null,
    repairDisabled: $('repair-btn').disabled,
    announced: text('verify-status'),
  };
}

function matches(actual, expected) {
  return Object.entries(expected).every(([key, want]) => {
    if (key === 'offset') return Math.abs(actual.offset - want) < 0.01;
    return isDeepStrictEqual(actual[key], want);
  });
}

function manifestReply(reply) {
  if (
    reply &&
    typeof reply === 'object' &&
    ('json' in reply || 'status' in reply || 'body' in reply || reply.abort || reply.hold)
  ) {
    return reply;
  }
  return { json: reply };
}

// Registers the per-file browser and server; returns open(t, options) for the tests.
export function useLauncher() {
  let browser;
  let server;

  before(async () => {
    server = await startServer();
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  /**
   * options:
   *   outcomes   command → outcome (see stand-in.mjs); defaults answer "mac", no session, nothing installed
   *   manifest   a manifest object, or a list of replies used one per request (last repeats); a reply
   *              is a manifest object or { json } | { status, body } | { body } | { abort } | { hold }
   *   storage    local-storage entries seeded once per tab
   *   storageBroken, clipboard   see stand-in.mjs
   *   clock      { time } installs Playwright's clock paused at that time before the page loads
   *   context    extra browser-context options (permissions and the like)
   *   goto       false to set everything up without loading the page
   */
  async function open(t, options = {}) {
    const { page, pageErrors } = await openLoopbackPage(t, browser, {
      viewport: { width: 1280, height: 720 },
      ...options.context,
    });

    let replies = (
      Array.isArray(options.manifest) ? options.manifest : [options.manifest ?? defaultManifest()]
    ).map(manifestReply);
    const manifestRequests = [];
    const heldManifests = [];
    const answerManifest = async (route, reply) => {
      if (reply.abort) return route.abort('connectionfailed');
      const headers = { 'access-control-allow-origin': '*', 'content-type': 'application/json' };
      const body = 'json' in reply ? JSON.stringify(reply.json) : (reply.body ?? '');
      return route.fulfill({ status: reply.status ?? 200, headers, body });
    };
    await page.route(MANIFEST_URL, async (route) => {
      manifestRequests.push({
        headers: route.request().headers(),
        method: route.request().method(),
      });
      const reply = replies.length > 1 ? replies.shift() : replies[0];
      if (reply.hold) {
        heldManifests.push(route);
        return undefined;
      }
      return answerManifest(route, reply);
    });

    const outcomes = {
      current_platform_cmd: { ok: 'mac' },
      auth_status: { ok: null },
      read_install_state: { ok: null },
      ...options.outcomes,
    };
    await page.addInitScript(installStandIn, {
      outcomes,
      storage: options.storage,
      storageBroken: options.storageBroken,
      clipboard: options.clipboard,
    });

    if (options.clock) {
      // Installed a minute early: the fake clock runs until paused, and pausing cannot go back.
      const time = new Date(options.clock.time).getTime();
      await page.clock.install({ time: time - 60_000 });
      await page.clock.pauseAt(time);
    }

    const app = {
      page,
      manifestRequests,
      pageErrors,
      async load() {
        await page.goto(`${server.origin}/index.html`);
      },
      read: () => page.evaluate(readPage),
      async expectState(expected, message) {
        const deadline = Date.now() + WAIT_MS;
        let actual;
        for (;;) {
          actual = await page.evaluate(readPage);
          if (matches(actual, expected) || Date.now() > deadline) break;
          await new Promise((r) => setTimeout(r, 20));
        }
        const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, actual[k]]));
        if ('offset' in expected && Math.abs(actual.offset - expected.offset) < 0.01)
          picked.offset = expected.offset;
        assert.deepEqual(picked, expected, message);
        return actual;
      },
      calls: () => page.evaluate(() => window.__standIn.calls),
      async callsOf(command) {
        return (await app.calls()).filter((c) => c.command === command);
      },
      async commands() {
        return (await app.calls()).map((c) => c.command);
      },
      script: (command, outcome) =>
        page.evaluate(([c, o]) => window.__standIn.script(c, o), [command, outcome]),
      emit: (payload, event = 'install-progress') =>
        page.evaluate(([e, p]) => window.__standIn.emit(e, p), [event, payload]),
      async waitForHeld(command) {
        await page.waitForFunction((c) => window.__standIn.heldCommands().includes(c), command, {
          timeout: WAIT_MS,
        });
      },
      async release(command, outcome) {
        await app.waitForHeld(command);
        await page.evaluate(([c, o]) => window.__standIn.release(c, o), [command, outcome]);
      },
      setManifest(list) {
        replies = (Array.isArray(list) ? list : [list]).map(manifestReply);
      },
      async waitForManifestRequests(count) {
        const deadline = Date.now() + WAIT_MS;
        while (manifestRequests.length < count && Date.now() < deadline)
          await new Promise((r) => setTimeout(r, 20));
        assert.ok(
          manifestRequests.length >= count,
          `${manifestRequests.length} manifest requests, waited for ${count}`,
        );
      },
      // Resolves once the page has had count manifest answers (see stand-in.mjs); what it made of
      // them is then in place, which lets a test check that an answer changed nothing.
      async waitForManifestsHandedOver(count) {
        await page.waitForFunction(
          ([url, n]) => window.__fetchesHandedOver.filter((u) => u === url).length >= n,
          [MANIFEST_URL, count],
          { timeout: WAIT_MS },
        );
      },
      async releaseManifest(reply) {
        const deadline = Date.now() + WAIT_MS;
        while (heldManifests.length === 0 && Date.now() < deadline)
          await new Promise((r) => setTimeout(r, 20));
        assert.ok(heldManifests.length > 0, 'no manifest request is waiting');
        await answerManifest(heldManifests.shift(), manifestReply(reply));
      },
      clipboard: () => page.evaluate(() => window.__clipboard.texts),
      async screenshot(name) {
        await mkdir(OUTPUT_DIR, { recursive: true });
        // Fonts and images arrive on their own time, and the ring and the fill bar ease into place;
        // the picture is taken once all of that has settled.
        await page.evaluate(async () => {
          await document.fonts.ready;
          await Promise.all([...document.images].map((img) => img.decode().catch(() => {})));
          await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
        });
        await page.screenshot({ path: join(OUTPUT_DIR, `${name}.png`) });
      },
    };

    if (options.goto !== false) await app.load();
    return app;
  }

  return { open };
}

export function defaultManifest(overrides = {}) {
  return {
    project: 'torva',
    channel: 'dev',
    latestVersion: '0.3.1',
    buildId: '20250131.4',
    releasedAt: '2025-01-31T09:00:00Z',
    client: {
      mac: {
        downloadUrl: 'https://releases.torva.invalid/builds/torva_0.3.1_mac.zip',
        sha256: 'ab'.repeat(32),
        sizeBytes: 734003200,
        executable: 'Torva.app',
      },
      win64: null,
    },
    server: { name: 'Torva Dev', host: 'play.torva.invalid', port: 7777 },
    patchNotesUrl: 'https://torva.invalid/patch-notes',
    knownIssuesUrl: 'https://torva.invalid/known-issues',
    feedbackUrl: 'https://torva.invalid/feedback',
    ...overrides,
  };
}

export function installRecord(overrides = {}) {
  return {
    channel: 'dev',
    manifestUrl: MANIFEST_URL,
    installedVersion: '0.3.1',
    installedBuildId: '20250131.4',
    installedAt: '2025-01-31T10:00:00.000Z',
    installPath: '/Users/p/Library/Application Support/com.torva.launcher/versions/0.3.1',
    executable: 'Torva.app',
    server: { name: 'Torva Dev', host: 'play.torva.invalid', port: 7777 },
    lastChecked: '2025-01-31T10:00:00.000Z',
    lastError: null,
    ...overrides,
  };
}
