// The bridge script the launcher injects into its page (src/lib/shell/bridge.js), run in Chromium
// against a stand-in of the native side: the script message handler answers with the same JSON
// envelopes the launcher sends, and events arrive through the same emit function.
//
// Chromium cannot serve a page on the torva: scheme, so the script is handed the location it
// would see there: it runs inside a function whose `location` parameter stands in for the
// page's. The real page location (http:) shows what the guard does everywhere else.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { launchChromium, openLoopbackPage } from '../support/chromium.mjs';

const SCRIPT_PATH = fileURLToPath(new URL('../../src/lib/shell/bridge.js', import.meta.url));
const SCRIPT = readFileSync(SCRIPT_PATH, 'utf8');
const MEDIA = 'torva://localhost/assets/hero.mp4';

// The key the native side gives the script when it injects it.
const KEY = 'ab'.repeat(32);

// The script as it runs on a page whose location.protocol is `protocol`.
function underProtocol(protocol) {
  return `(function (location, bridgeKey) {\n${SCRIPT}\n}).call(window, { protocol: ${JSON.stringify(protocol)} }, ${JSON.stringify(KEY)});`;
}

// Stands in for the native side, before the bridge runs: the message handler answers from
// `answers` (command → envelope, or { reject } for a post that fails), and what the media feed
// touches is recorded: fetches on our scheme, play() calls and the sources the player starts on.
function nativeSide({ answers }) {
  const seen = { posted: [], fetched: [], played: [], loadstarts: [] };
  window.__seen = seen;
  window.webkit = {
    messageHandlers: {
      torva: {
        postMessage(text) {
          // Every call begins with the window's key and one space.
          const space = text.indexOf(' ');
          const call = { key: text.slice(0, space), ...JSON.parse(text.slice(space + 1)) };
          seen.posted.push(call);
          const answer = answers[call.command] ?? { error: `Command ${call.command} not found` };
          if ('reject' in answer) return Promise.reject(new Error(answer.reject));
          return Promise.resolve(JSON.stringify(answer));
        },
      },
    },
  };
  const pageFetch = window.fetch.bind(window);
  window.fetch = (url, init) => {
    if (!String(url).startsWith('torva:')) return pageFetch(url, init);
    seen.fetched.push(String(url));
    return Promise.resolve(new Response(new Blob(['not really a video'], { type: 'video/mp4' })));
  };
  HTMLMediaElement.prototype.play = function play() {
    seen.played.push(this.id);
    return Promise.resolve();
  };
  document.addEventListener('loadstart', (e) => seen.loadstarts.push(e.target.currentSrc), true);
}

describe('the bridge script', () => {
  let browser;
  let server;
  let origin;
  const bodies = new Map();

  before(async () => {
    server = createServer((req, res) => {
      const body = bodies.get(new URL(req.url, 'http://localhost').pathname);
      if (body === undefined) return res.writeHead(404).end();
      return res
        .writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
        .end(`<!doctype html><html><head><title>bridge</title></head><body>${body}</body></html>`);
    });
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    origin = `http://127.0.0.1:${server.address().port}`;
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await new Promise((ok) => (server ? server.close(ok) : ok()));
  });

  // protocol: what the script sees as location.protocol, or null for the page's own (http:).
  async function openPage(t, { protocol = 'torva:', answers = {}, body = '' } = {}) {
    const { page } = await openLoopbackPage(t, browser);
    await page.addInitScript(nativeSide, { answers });
    await page.addInitScript({ content: protocol === null ? SCRIPT : underProtocol(protocol) });
    const path = `/page-${bodies.size}`;
    bodies.set(path, body);
    await page.goto(origin + path);
    return page;
  }

  test('parses as a classic script', () => {
    const check = spawnSync(process.execPath, ['--check', '--input-type=commonjs', '-'], {
      input: SCRIPT,
      encoding: 'utf8',
    });
    assert.equal(check.status, 0, check.stderr);
  });

  test('installs itself only on the launcher scheme', async (t) => {
    for (const protocol of [null, 'https:', 'file:', 'about:', 'torvax:', 'torva:']) {
      const page = await openPage(t, { protocol });
      const installed = await page.evaluate(() => [
        typeof window.launcherBridge,
        typeof window.__torvaBridgeEmit,
      ]);
      const expected = protocol === 'torva:' ? ['object', 'function'] : ['undefined', 'undefined'];
      assert.deepEqual(
        installed,
        expected,
        `location.protocol ${protocol ?? "http: (the page's own)"}`,
      );
    }
  });

  const calls = [
    {
      name: 'invoke resolves with the value of an ok envelope',
      run: (bridge) => bridge.invoke('current_platform_cmd'),
      answers: { current_platform_cmd: { ok: 'mac' } },
      settled: { ok: 'mac' },
      posted: { command: 'current_platform_cmd', args: {} },
    },
    {
      name: 'invoke posts its arguments as given and resolves with a null value',
      run: (bridge) =>
        bridge.invoke('auth_login', { username: 'kim', password: 'pw', remember: false }),
      answers: { auth_login: { ok: null } },
      settled: { ok: null },
      posted: { command: 'auth_login', args: { username: 'kim', password: 'pw', remember: false } },
    },
    {
      name: 'invoke rejects with the text of an error envelope',
      run: (bridge) => bridge.invoke('open_install_folder'),
      answers: { open_install_folder: { error: 'launch: not installed' } },
      settled: { error: 'launch: not installed' },
      posted: { command: 'open_install_folder', args: {} },
    },
    {
      name: 'invoke rejects with the message of a post that fails',
      run: (bridge) => bridge.invoke('auth_status'),
      answers: { auth_status: { reject: 'the handler is gone' } },
      settled: { error: 'the handler is gone' },
      posted: { command: 'auth_status', args: {} },
    },
    {
      name: 'window.minimize posts the shell operation',
      run: (bridge) => bridge.window.minimize(),
      answers: { 'window:minimize': { ok: null } },
      settled: { ok: null },
      posted: { command: 'window:minimize', args: {} },
    },
    {
      name: 'opener.openUrl posts the address to open',
      run: (bridge) => bridge.opener.openUrl('https://example.com/'),
      answers: { 'opener:open_url': { error: 'the system could not open it' } },
      settled: { error: 'the system could not open it' },
      posted: { command: 'opener:open_url', args: { url: 'https://example.com/' } },
    },
  ];
  for (const { name, run, answers, settled, posted } of calls) {
    test(name, async (t) => {
      const page = await openPage(t, { answers });
      const outcome = await page.evaluate(`(${run})(window.launcherBridge)
        .then((ok) => ({ ok }), (error) => ({ error }))`);
      assert.deepEqual(outcome, settled);
      assert.deepEqual(await page.evaluate(() => window.__seen.posted), [{ key: KEY, ...posted }]);
    });
  }

  test('emitted events reach every listener of their name until it unlistens', async (t) => {
    const page = await openPage(t);
    const seen = await page.evaluate(async () => {
      const bridge = window.launcherBridge;
      const seen = { first: [], second: [], other: [] };
      await bridge.listen('install-progress', () => {
        throw new Error('a listener that fails');
      });
      const unlistenFirst = await bridge.listen('install-progress', (p) => seen.first.push(p));
      await bridge.listen('install-progress', (p) => seen.second.push(p));
      await bridge.listen('game-state', (p) => seen.other.push(p));
      // Exactly what the native side evaluates for an event.
      window.__torvaBridgeEmit &&
        window.__torvaBridgeEmit('install-progress', { phase: 'download' });
      unlistenFirst();
      window.__torvaBridgeEmit && window.__torvaBridgeEmit('install-progress', { phase: 'verify' });
      return seen;
    });
    assert.deepEqual(seen, {
      first: [{ phase: 'download' }],
      second: [{ phase: 'download' }, { phase: 'verify' }],
      other: [],
    });
  });

  test('media sources on the launcher scheme are taken off as they are parsed and fed through blob URLs', async (t) => {
    const page = await openPage(t, {
      body: `<video id="playing" autoplay muted><source src="${MEDIA}" type="video/mp4"></video>
        <video id="paused" muted><source src="${MEDIA}" type="video/mp4"></video>
        <video id="direct" autoplay muted src="${MEDIA}"></video>
        <video id="web" muted><source src="/clip.mp4" type="video/mp4"></video>`,
    });
    // Each fed element starts loading its blob after whatever load it had begun before, so once all
    // three have, a start on our scheme would have been seen too.
    await page.waitForFunction(() =>
      ['playing', 'paused', 'direct'].every((id) => {
        const { src } = document.getElementById(id);
        return src.startsWith('blob:') && window.__seen.loadstarts.includes(src);
      }),
    );
    const state = await page.evaluate(() => ({
      sources: [...document.querySelectorAll('source')].map((s) => [
        s.parentElement.id,
        s.getAttribute('src'),
      ]),
      fed: ['playing', 'paused', 'direct'].map((id) => [id, document.getElementById(id).preload]),
      fetched: window.__seen.fetched,
      played: window.__seen.played,
      startedOnOurScheme: window.__seen.loadstarts.filter((src) => src.startsWith('torva:')),
    }));
    assert.deepEqual(state.sources, [
      ['playing', null],
      ['paused', null],
      ['web', '/clip.mp4'],
    ]);
    assert.deepEqual(state.fed, [
      ['playing', 'metadata'],
      ['paused', 'metadata'],
      ['direct', 'metadata'],
    ]);
    assert.deepEqual(state.fetched, [MEDIA, MEDIA, MEDIA]);
    // Only media the page lets play automatically is started.
    assert.deepEqual(state.played.sort(), ['direct', 'playing']);
    assert.deepEqual(state.startedOnOurScheme, []);
  });
});
