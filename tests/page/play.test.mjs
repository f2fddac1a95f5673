import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { installRecord, ringOffset, useLauncher } from './support/launcher.mjs';

const { open } = useLauncher();
const LOBBY_WS_URL = 'wss://lobby.torva.invalid/socket/websocket';
const loggedInUpToDate = {
  read_install_state: { ok: installRecord() },
  auth_status: { ok: 'kim' },
};

describe('play', () => {
  test('Play shows 실행 중 while the game starts, then offers Play again with the ring kept', async (t) => {
    const app = await open(t, { outcomes: { ...loggedInUpToDate, launch_game: { hold: true } } });
    await app.expectState({
      label: 'Play',
      action: 'play',
      phase: 'PLAY READY',
      numbers: 'BUILD #20250131.4',
    });
    await app.screenshot('play');
    await app.page.click('#primary-btn');
    await app.waitForHeld('launch_game');
    await app.expectState({ label: '실행 중', disabled: true, action: '', numbers: '' });
    await app.release('launch_game', { ok: null });
    await app.expectState({
      label: 'Play',
      disabled: false,
      action: 'play',
      phase: 'PLAY READY',
      pct: '100%',
      offset: ringOffset(1),
      numbers: '',
      error: null,
    });
    assert.deepEqual(
      (await app.callsOf('launch_game')).map((c) => c.args),
      [null],
    );
  });

  const failures = [
    {
      err: 'launch: game exited early with status 1',
      card: '실행 실패: launch: game exited early with status 1',
    },
    { err: 'auth: not logged in', card: '실행 실패: auth: not logged in' },
  ];
  for (const { err, card } of failures) {
    test(`a launch rejected with "${err}" reads "${card}" and offers Play again`, async (t) => {
      const app = await open(t, { outcomes: { ...loggedInUpToDate, launch_game: { err } } });
      await app.expectState({ label: 'Play' });
      await app.page.click('#primary-btn');
      await app.expectState({
        error: card,
        label: 'Play',
        disabled: false,
        action: 'play',
        phase: 'PLAY READY',
      });
    });
  }

  test('a launch error with a 60-line trace keeps the card and both its buttons on screen and scrolls the message', async (t) => {
    const trace = [
      'launch: game exited early with status 134',
      ...Array.from(
        { length: 59 },
        (_, i) =>
          `  #${i} 0x7f3a${String(i).padStart(8, '0')} in torva::frame_${i}() at /opt/torva/src/engine_${i}.cpp:${100 + i}`,
      ),
    ].join('\n');
    const app = await open(t, { outcomes: { ...loggedInUpToDate, launch_game: { err: trace } } });
    await app.expectState({ label: 'Play' });
    await app.page.click('#primary-btn');
    await app.expectState({ error: `실행 실패: ${trace}`, label: 'Play' });
    await app.screenshot('launch-error-long');

    const layout = await app.page.evaluate(() => {
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
      };
      const $ = (id) => document.getElementById(id);
      // What a click at a button's centre would land on, so a cover or a clip counts as hidden.
      const hit = (el) => {
        const r = el.getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === el;
      };
      const message = $('error-message');
      return {
        viewport: { top: 0, bottom: window.innerHeight, left: 0, right: window.innerWidth },
        stage: box($('launcher-view')),
        card: box($('error-card')),
        buttons: ['retry-btn', 'open-logs-btn-err'].map((id) => ({
          id,
          box: box($(id)),
          hit: hit($(id)),
        })),
        message: {
          box: box(message),
          scrollHeight: message.scrollHeight,
          clientHeight: message.clientHeight,
        },
      };
    });
    const inside = (inner, outer) =>
      inner.top >= outer.top &&
      inner.bottom <= outer.bottom &&
      inner.left >= outer.left &&
      inner.right <= outer.right;
    assert.deepEqual(layout.viewport, { top: 0, bottom: 720, left: 0, right: 1280 });
    assert.ok(
      inside(layout.card, layout.viewport),
      `card ${JSON.stringify(layout.card)} leaves the window`,
    );
    assert.ok(
      inside(layout.card, layout.stage),
      `card ${JSON.stringify(layout.card)} leaves the stage`,
    );
    for (const { id, box, hit } of layout.buttons) {
      assert.ok(
        inside(box, layout.card),
        `${id} ${JSON.stringify(box)} is outside the card ${JSON.stringify(layout.card)}`,
      );
      assert.ok(hit, `a click on ${id} lands on something else`);
    }
    assert.ok(
      layout.message.scrollHeight > layout.message.clientHeight,
      `the message does not overflow its box (${layout.message.scrollHeight} ≤ ${layout.message.clientHeight})`,
    );

    // The rest of the trace is reached by scrolling the message itself, with the wheel.
    const m = layout.message.box;
    await app.page.mouse.move((m.left + m.right) / 2, (m.top + m.bottom) / 2);
    await app.page.mouse.wheel(0, 400);
    await app.page.waitForFunction(() => document.getElementById('error-message').scrollTop > 0);

    // Clicked where the button is drawn: a click that had to scroll the page first would not count.
    const retry = layout.buttons[0].box;
    await app.page.mouse.click((retry.left + retry.right) / 2, (retry.top + retry.bottom) / 2);
    await app.expectState({ error: null, label: 'Play', action: 'play' });
    assert.equal(app.manifestRequests.length, 2);
  });

  test('starting a launch leaves an earlier error on the card', async (t) => {
    const app = await open(t, {
      outcomes: {
        ...loggedInUpToDate,
        open_logs: { err: 'io: denied' },
        launch_game: { hold: true },
      },
    });
    await app.expectState({ label: 'Play' });
    await app.page.click('#menu-options');
    await app.page.click('#open-logs-btn');
    await app.expectState({ error: 'io: denied' });
    await app.page.click('#primary-btn');
    await app.waitForHeld('launch_game');
    await app.expectState({ label: '실행 중', error: 'io: denied' });
  });
});

describe('window and background', () => {
  const buttons = [
    ['#win-minimize', 'window:minimize'],
    ['#win-close', 'window:close'],
  ];
  for (const [selector, command] of buttons) {
    test(`${selector} asks the window shell for ${command.split(':')[1]}`, async (t) => {
      const app = await open(t);
      await app.expectState({ label: 'Install' });
      await app.page.click(selector);
      await app.page.waitForFunction(
        (c) => window.__standIn.calls.some((x) => x.command === c),
        command,
      );
      assert.equal((await app.callsOf(command)).length, 1);
      await app.expectState({ optionsOpen: false, error: null });
    });
  }

  test('the background video is muted and asked to play at start and once more on its first canplay', async (t) => {
    const app = await open(t, { goto: false });
    // Without a playable file the only canplay events are the ones this test sends.
    await app.page.route('**/assets/hero.mp4', (route) => route.fulfill({ status: 404, body: '' }));
    await app.page.addInitScript(() => {
      window.__plays = 0;
      // A refusal must be swallowed: the still art simply stays.
      HTMLMediaElement.prototype.play = function play() {
        window.__plays += 1;
        return Promise.reject(new DOMException('autoplay refused', 'NotAllowedError'));
      };
    });
    await app.load();
    await app.expectState({ label: 'Install' });
    assert.equal(await app.page.evaluate(() => document.getElementById('stage-video').muted), true);
    assert.equal(await app.page.evaluate(() => window.__plays), 1);
    await app.page.evaluate(() => {
      const video = document.getElementById('stage-video');
      video.dispatchEvent(new Event('canplay'));
      video.dispatchEvent(new Event('canplay'));
    });
    assert.equal(await app.page.evaluate(() => window.__plays), 2);
    await app.expectState({ error: null });
  });
});

describe('lobby transitions', () => {
  // A stand-in lobby module that keeps what it was mounted with.
  const fakeLobby = `
    window.__mounts = [];
    export function mountLobby(container, hooks) {
      window.__mounts.push({ id: container.id, hooks });
      container.textContent = 'LOBBY';
    }
  `;
  const enterLobby = (page) =>
    page.evaluate(async () => (await import(new URL('main.js', location.href).href)).enterLobby());

  test('the launcher page loads and works without requesting lobby.js', async (t) => {
    const app = await open(t, { goto: false });
    await app.page.route('**/lobby.js', (route) =>
      route.fulfill({ status: 404, body: 'not found' }),
    );
    const requested = [];
    app.page.on('request', (r) => requested.push(new URL(r.url()).pathname));
    await app.load();
    await app.expectState({ label: 'Install', error: null });
    assert.ok(requested.includes('/main.js'));
    assert.ok(!requested.includes('/lobby.js'), 'lobby.js is loaded only on entering the lobby');
  });

  test('entering the lobby mounts it once with the hooks and hides the launcher and drag strip', async (t) => {
    const app = await open(t, {
      goto: false,
      outcomes: { ...loggedInUpToDate, auth_session_token: { ok: 'tok-1' } },
    });
    await app.page.route('**/lobby.js', (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript', body: fakeLobby }),
    );
    await app.load();
    await app.expectState({ label: 'Play' });
    await enterLobby(app.page);
    await enterLobby(app.page);
    const mounts = await app.page.evaluate(() =>
      window.__mounts.map(({ id, hooks }) => ({
        id,
        lobbyUrl: hooks.lobbyUrl,
        playerName: hooks.playerName,
        functions: Object.keys(hooks)
          .filter((k) => typeof hooks[k] === 'function')
          .sort(),
      })),
    );
    assert.deepEqual(mounts, [
      {
        id: 'lobby-view',
        lobbyUrl: LOBBY_WS_URL,
        playerName: 'kim',
        functions: ['getToken', 'onExit', 'onLaunch', 'onLink', 'onLogout'],
      },
    ]);
    const visibility = () =>
      app.page.evaluate(() => ({
        launcher: !document.getElementById('launcher-view').hidden,
        strip: !document.querySelector('.drag-strip').hidden,
        lobby: !document.getElementById('lobby-view').hidden,
      }));
    assert.deepEqual(await visibility(), { launcher: false, strip: false, lobby: true });

    assert.equal(await app.page.evaluate(() => window.__mounts[0].hooks.getToken()), 'tok-1');
    await app.script('auth_session_token', { err: 'auth: poisoned' });
    assert.equal(await app.page.evaluate(() => window.__mounts[0].hooks.getToken()), null);

    await app.page.evaluate(() => window.__mounts[0].hooks.onLink('knownIssues'));
    await app.page.waitForFunction(() =>
      window.__standIn.calls.some((c) => c.command === 'opener:open_url'),
    );
    assert.deepEqual(
      (await app.callsOf('opener:open_url')).map((c) => c.args),
      [{ url: 'https://torva.invalid/known-issues' }],
    );

    await app.script('launch_game', { err: 'launch: no executable' });
    await app.page.evaluate(() => window.__mounts[0].hooks.onLaunch());
    await app.expectState({ error: 'launch: no executable' });

    await app.page.evaluate(() => window.__mounts[0].hooks.onExit());
    assert.deepEqual(await visibility(), { launcher: true, strip: true, lobby: false });
    await app.expectState({ label: 'Play', action: 'play' });

    await app.page.evaluate(() => window.__mounts[0].hooks.onLogout());
    await app.expectState({ label: '로그인', status: '로그인이 필요합니다' });
  });

  test('entering the lobby without lobby.js fails without hiding the launcher', async (t) => {
    const app = await open(t, { goto: false });
    await app.page.route('**/lobby.js', (route) =>
      route.fulfill({ status: 404, body: 'not found' }),
    );
    await app.load();
    await app.expectState({ label: 'Install' });
    await assert.rejects(enterLobby(app.page));
    const launcherShown = await app.page.evaluate(
      () => !document.getElementById('launcher-view').hidden,
    );
    assert.equal(launcherShown, true);
    await app.page.click('#primary-btn');
    await app.page.waitForFunction(() =>
      window.__standIn.calls.some((c) => c.command === 'download_and_install'),
    );
  });
});

describe('background video', () => {
  const fakeLobby = 'export function mountLobby(container, hooks) { window.__lobbyHooks = hooks; }';

  // The window's visibility and focus, as the web view reports them, under the test's control.
  const controlWindow = (page) =>
    page.addInitScript(() => {
      window.__shown = true;
      window.__focused = true;
      Object.defineProperty(document, 'visibilityState', {
        configurable: true,
        get: () => (window.__shown ? 'visible' : 'hidden'),
      });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => !window.__shown });
      document.hasFocus = () => window.__focused;
      window.__setShown = (shown) => {
        window.__shown = shown;
        document.dispatchEvent(new Event('visibilitychange'));
      };
      window.__setFocused = (focused) => {
        window.__focused = focused;
        window.dispatchEvent(new Event(focused ? 'focus' : 'blur'));
      };
    });
  const videoState = (page) =>
    page.evaluate(() => {
      const v = document.getElementById('stage-video');
      return { paused: v.paused, time: v.currentTime };
    });
  const playingPast = (page, time) =>
    page.waitForFunction((t) => {
      const v = document.getElementById('stage-video');
      return !v.paused && v.currentTime > t;
    }, time);
  // Resolves once a second player of the same file, started now, has played `seconds`: by then a
  // video left running would have moved as far, so a check that the page's video stood still
  // (or never started) has given it every chance to move, whatever the machine's pace.
  const witnessPlays = (page, seconds = 0.4) =>
    page.evaluate(async (s) => {
      const witness = document.createElement('video');
      witness.muted = true;
      witness.src = document.getElementById('stage-video').currentSrc;
      await witness.play();
      await new Promise((resolve) => {
        const check = () => {
          if (witness.currentTime < s) return;
          witness.removeEventListener('timeupdate', check);
          resolve();
        };
        witness.addEventListener('timeupdate', check);
      });
      witness.pause();
      witness.removeAttribute('src');
      witness.load();
    }, seconds);

  async function openPlaying(t) {
    const app = await open(t, { goto: false, outcomes: loggedInUpToDate });
    await app.page.route('**/lobby.js', (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript', body: fakeLobby }),
    );
    await controlWindow(app.page);
    await app.load();
    await app.expectState({ label: 'Play' });
    await playingPast(app.page, 0.3);
    return app;
  }

  const gameState = (page, running) =>
    page.evaluate((n) => window.__standIn.emit('game-state', { running: n }), running);
  const main = (page, name) =>
    page.evaluate(async (f) => (await import(new URL('main.js', location.href).href))[f](), name);

  // Each state is entered and left the way the window, the lobby or the native side does it.
  const pausing = [
    [
      'pauses while the window is hidden and resumes where it was when it is shown',
      (p) => p.evaluate(() => window.__setShown(false)),
      (p) => p.evaluate(() => window.__setShown(true)),
    ],
    [
      'pauses behind the lobby and resumes where it was on leaving it',
      (p) => main(p, 'enterLobby'),
      (p) => main(p, 'exitLobby'),
    ],
    [
      'pauses while a launched game runs and the window is unfocused, and resumes where it was on focus',
      async (p) => {
        await gameState(p, 1);
        await p.evaluate(() => window.__setFocused(false));
      },
      (p) => p.evaluate(() => window.__setFocused(true)),
    ],
    [
      'resumes where it was when the launched games end, though the window is still unfocused',
      async (p) => {
        await p.evaluate(() => window.__setFocused(false));
        await gameState(p, 2);
      },
      (p) => gameState(p, 0),
    ],
  ];
  for (const [when, enter, leave] of pausing) {
    test(when, async (t) => {
      const app = await openPlaying(t);
      await enter(app.page);
      const paused = await videoState(app.page);
      assert.equal(paused.paused, true, when);
      await witnessPlays(app.page);
      assert.deepEqual(await videoState(app.page), paused, 'stays paused in place');
      await leave(app.page);
      await playingPast(app.page, paused.time);
      const resumed = await videoState(app.page);
      assert.ok(
        resumed.time < paused.time + 1,
        `resumed at ${resumed.time}, paused at ${paused.time}`,
      );
    });
  }

  test('keeps playing when unfocused without a game, or with a game while focused', async (t) => {
    const app = await openPlaying(t);
    await app.page.evaluate(() => window.__setFocused(false));
    await witnessPlays(app.page);
    const unfocused = await videoState(app.page);
    await playingPast(app.page, unfocused.time);
    await app.page.evaluate(() => window.__setFocused(true));
    await gameState(app.page, 1);
    await witnessPlays(app.page);
    await playingPast(app.page, (await videoState(app.page)).time);
  });

  test('a player who asks for less motion gets the still art and a video that never starts', async (t) => {
    const app = await open(t, { goto: false, context: { reducedMotion: 'reduce' } });
    await app.load();
    await app.expectState({ label: 'Install' });
    await app.page.waitForFunction(() => document.getElementById('stage-video').readyState >= 3);
    await witnessPlays(app.page);
    const look = () =>
      app.page.evaluate(() => {
        const v = document.getElementById('stage-video');
        return {
          display: getComputedStyle(v).display,
          paused: v.paused,
          time: v.currentTime,
          art: getComputedStyle(document.querySelector('.stage-art')).backgroundImage.includes(
            'hero.png',
          ),
        };
      });
    assert.deepEqual(await look(), { display: 'none', paused: true, time: 0, art: true });
    // Asking for motion again brings the video back.
    await app.page.emulateMedia({ reducedMotion: 'no-preference' });
    await playingPast(app.page, 0.1);
    assert.equal((await look()).display, 'block');
  });
});
