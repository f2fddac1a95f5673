// Browser fixture for the lobby view: one Chromium and one static server per test file,
// a fresh browser context per test. Two ways in: the real preview page, or a bare page
// whose container the test mounts itself with whatever hooks it needs.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { dirname } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { after, before } from 'node:test';
import { launchChromium, openLoopbackPage } from '../../support/chromium.mjs';
import { startViewServer } from './view-server.mjs';

// Hang guards only. The view answers a step in milliseconds; a live view may wait on the client's
// reconnect, whose pause doubles from 1 s with each refused try up to 30 s, so its guard is past
// the longest of them.
const WAIT_MS = 30_000;
const LIVE_WAIT_MS = 90_000;

// Not a file in ui/: served beside the real files, so it shares their origin.
const BARE_PAGE = '/view-bare.html';
const BARE_HTML = `<!doctype html>
<html lang="ko">
<head>
<meta charset="utf-8">
<link rel="stylesheet" href="styles.css">
<link rel="stylesheet" href="lobby.css">
</head>
<body><div id="lobby-view" hidden></div></body>
</html>`;

// Runs in the page before its scripts. Toasts live two seconds and the connection label can
// flip and flip back within one, so both are recorded as they change rather than sampled.
// Every WebSocket the page opens is recorded too.
function recordPage() {
  window.__toasts = [];
  window.__connLabels = [];
  window.__sockets = [];
  new MutationObserver((records) => {
    for (const r of records) {
      for (const node of r.addedNodes) {
        if (node instanceof Element && node.classList.contains('lb-toast'))
          window.__toasts.push(node.textContent);
      }
      if (r.target instanceof Element && r.target.id === 'lb-conn') {
        const text = r.target.textContent;
        if (window.__connLabels[window.__connLabels.length - 1] !== text)
          window.__connLabels.push(text);
      }
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      super(url, protocols);
      window.__sockets.push(String(url));
    }
  };
}

function installBridge() {
  window.__bridgeCalls = [];
  const record = (name) => () => {
    window.__bridgeCalls.push(name);
    return Promise.resolve(null);
  };
  window.launcherBridge = {
    invoke: () => Promise.resolve(null),
    listen: () => Promise.resolve(() => {}),
    window: {
      minimize: record('minimize'),
      close: record('close'),
      startDragging: record('startDragging'),
    },
    opener: { openUrl: () => Promise.resolve(null) },
  };
}

// What the view shows, read in one go so a failed expectation can print all of it.
function readLobby() {
  const $ = (id) => document.getElementById(id);
  const names = (id) => [...$(id).querySelectorAll('.lb-user-name')].map((n) => n.textContent);
  const empty = (id) => $(id).querySelector('.lb-users-empty')?.textContent ?? null;
  const toggle = $('lb-practice-toggle');
  return {
    lobbyCount: $('lb-lobby-count').textContent,
    practiceCount: $('lb-practice-count').textContent,
    lobby: names('lb-lobby-list'),
    practice: names('lb-practice-list'),
    lobbyEmpty: empty('lb-lobby-list'),
    practiceEmpty: empty('lb-practice-list'),
    you: [...document.querySelectorAll('#lobby-view .lb-user.me')].map((row) =>
      `${row.querySelector('.lb-user-name').textContent} ${row.querySelector('.lb-user-tag')?.textContent ?? ''}`.trim(),
    ),
    toggle: toggle.textContent,
    toggleOn: toggle.classList.contains('on'),
    conn: $('lb-conn').textContent,
    chat: [...$('lb-chatlog').querySelectorAll('.lb-chat-line')].map((line) =>
      ['.t', '.u', '.msg'].map((s) => line.querySelector(s).textContent).join(' '),
    ),
    input: $('lb-chatinput').value,
    toasts: [...window.__toasts],
    connLabels: [...window.__connLabels],
    sockets: [...window.__sockets],
  };
}

function picked(actual, expected) {
  return Object.fromEntries(Object.keys(expected).map((k) => [k, actual[k]]));
}

export function useLobbyBrowser() {
  let browser;
  let server;

  before(async () => {
    server = await startViewServer({ [BARE_PAGE]: BARE_HTML });
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  /**
   * options:
   *   page     'preview' (default) loads lobby-preview.html; 'bare' loads an empty container
   *            for mount() to fill
   *   clock    a Date: the page's clock is fixed there (timers still run) before it loads
   *   still    a Date: the page's clock stands still there, timers and all, before it loads, so
   *            a toast stays up until the test looks (settle() then never returns)
   *   bridge   true installs a stand-in window.launcherBridge that records window calls
   *   routes   { [path]: { status, contentType, body } } answered instead of the real files
   */
  async function open(t, options = {}) {
    const { page } = await openLoopbackPage(t, browser, {
      viewport: { width: 1280, height: 720 },
      timezoneId: 'Asia/Seoul',
      locale: 'ko-KR',
    });
    for (const [path, reply] of Object.entries(options.routes ?? {})) {
      await page.route(`${server.origin}${path}`, (route) =>
        route.fulfill({
          status: reply.status ?? 200,
          contentType: reply.contentType,
          body: reply.body ?? '',
        }),
      );
    }

    await page.addInitScript(recordPage);
    if (options.bridge) await page.addInitScript(installBridge);
    if (options.clock) await page.clock.setFixedTime(options.clock);
    if (options.still) {
      // Installed a minute early: the fake clock runs until paused, and pausing cannot go back.
      const time = options.still.getTime();
      await page.clock.install({ time: time - 60_000 });
      await page.clock.pauseAt(time);
    }

    const view = {
      page,
      read: () => page.evaluate(readLobby),

      // Polls until every given key reads as expected, then checks them all at once.
      async expect(expected, message, timeout = WAIT_MS) {
        const deadline = Date.now() + timeout;
        let actual;
        for (;;) {
          actual = await page.evaluate(readLobby);
          if (isDeepStrictEqual(picked(actual, expected), expected) || Date.now() > deadline) break;
          await new Promise((r) => setTimeout(r, 25));
        }
        assert.deepEqual(picked(actual, expected), expected, message);
        return actual;
      },

      expectLive: (expected, message) => view.expect(expected, message, LIVE_WAIT_MS),

      /**
       * Mounts the bare page's container. hooks: playerName, lobbyUrl, and
       *   token      what getToken resolves to (getToken is given only when token or
       *              tokenFails is present)
       *   tokenFails getToken rejects
       * onExit and onLogout are always given and recorded in window.__hookCalls.
       */
      mount(hooks = {}) {
        return page.evaluate(async (h) => {
          const { mountLobby } = await import('/lobby.js');
          const el = document.getElementById('lobby-view');
          el.hidden = false;
          window.__hookCalls = window.__hookCalls ?? [];
          const given = {
            onExit: () => window.__hookCalls.push('onExit'),
            onLogout: () => window.__hookCalls.push('onLogout'),
          };
          if (h.playerName !== undefined) given.playerName = h.playerName;
          if (h.lobbyUrl !== undefined) given.lobbyUrl = h.lobbyUrl;
          if (h.tokenFails) given.getToken = () => Promise.reject(new Error('no session'));
          else if ('token' in h) given.getToken = () => Promise.resolve(h.token);
          mountLobby(el, given);
        }, hooks);
      },

      // A task queued behind everything the page has started, so the promises a mount set off
      // have run their course; used before checking that something did not happen.
      settle: () => page.evaluate(() => new Promise((r) => setTimeout(r, 0))),

      async type(text, { enter = true } = {}) {
        await page.fill('#lb-chatinput', text);
        if (enter) await page.press('#lb-chatinput', 'Enter');
      },

      async screenshot(file) {
        await mkdir(dirname(file), { recursive: true });
        await page.screenshot({ path: file });
      },
    };

    const path = options.page === 'bare' ? BARE_PAGE : '/lobby-preview.html';
    await page.goto(`${server.origin}${path}`);
    if (options.page !== 'bare') await page.waitForSelector('#lb-lobby-list');
    return view;
  }

  return { open };
}
