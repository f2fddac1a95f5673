// The lobby view on its own: the preview page and mounts without a server.
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { useLobbyBrowser } from './support/view-browser.mjs';

const PREVIEW_PNG = resolve(
  fileURLToPath(new URL('../../test-output/lobby/preview.png', import.meta.url)),
);

const SAMPLE_CHAT = [
  '[10:42] BLAZE_RUNNER: gg wp!',
  '[10:42] NOVA_SHADOW: insane movement 🔥',
  '[10:43] SYSTEM: Welcome to the lobby.',
];

const { open } = useLobbyBrowser();

test('the preview runs on sample data: LOBBY 4 with PLAYER first, PRACTICE 2, three chat lines, offline', async (t) => {
  const view = await open(t);
  await view.expect({
    lobbyCount: '4',
    lobby: ['PLAYER', 'BLAZE_RUNNER', 'NOVA_SHADOW', 'VELOX_09'],
    you: ['PLAYER YOU'],
    practiceCount: '2',
    practice: ['KAI_ZEN', 'SHADOWSTRIKE'],
    chat: SAMPLE_CHAT,
    conn: '오프라인',
    toggle: '입장',
    toggleOn: false,
  });

  const page = await view.page.evaluate(() => ({
    title: document.title,
    lang: document.documentElement.lang,
    containerShown: !document.getElementById('lobby-view').hidden,
    system: document.querySelector('.lb-chat-line:last-child .u').className,
    dragRegions: [...document.querySelectorAll('[data-drag-region]')].map((el) => el.className),
  }));
  assert.deepEqual(page, {
    title: 'Torva — Lobby Preview',
    lang: 'ko',
    containerShown: true,
    system: 'u sys',
    dragRegions: ['lb-topbar', 'lb-topbar-spacer'],
  });

  await view.settle();
  const { sockets } = await view.read();
  assert.deepEqual(sockets, [], 'the preview has no hooks, so it never opens a socket');

  await view.screenshot(PREVIEW_PNG);
});

test('the practice toggle moves the player to PRACTICE and back, toasting each move', async (t) => {
  const view = await open(t);
  const steps = [
    {
      lobby: ['BLAZE_RUNNER', 'NOVA_SHADOW', 'VELOX_09'],
      practice: ['PLAYER', 'KAI_ZEN', 'SHADOWSTRIKE'],
      practiceCount: '3',
      lobbyCount: '3',
      toggle: '나가기',
      toggleOn: true,
      toasts: ['연습 모드 입장'],
    },
    {
      lobby: ['PLAYER', 'BLAZE_RUNNER', 'NOVA_SHADOW', 'VELOX_09'],
      practice: ['KAI_ZEN', 'SHADOWSTRIKE'],
      practiceCount: '2',
      lobbyCount: '4',
      toggle: '입장',
      toggleOn: false,
      toasts: ['연습 모드 입장', '로비로 복귀'],
    },
  ];
  for (const [i, expected] of steps.entries()) {
    await view.page.click('#lb-practice-toggle');
    await view.expect(expected, `after press ${i + 1}`);
  }
  const dot = await view.page.evaluate(
    () => document.querySelector('#lb-lobby-list .lb-user.me .dot').className,
  );
  assert.equal(dot, 'dot lobby');
});

test('a toast fades out and is removed after its short life, the stack stays', async (t) => {
  const view = await open(t);
  const watched = view.page.evaluate(
    () =>
      new Promise((resolve) => {
        const seen = [];
        new MutationObserver((records) => {
          for (const r of records) {
            if (r.type === 'attributes' && r.target.classList.contains('lb-toast'))
              seen.push(`class ${r.target.className}`);
            for (const n of r.addedNodes)
              if (n.classList?.contains('lb-toast')) seen.push(`added ${n.textContent}`);
            for (const n of r.removedNodes)
              if (n.classList?.contains('lb-toast')) seen.push('removed');
          }
          if (seen.includes('removed')) resolve(seen);
        }).observe(document.body, {
          childList: true,
          subtree: true,
          attributes: true,
          attributeFilter: ['class'],
        });
      }),
  );
  await view.page.click('#lb-practice-toggle');
  assert.deepEqual(await watched, ['added 연습 모드 입장', 'class lb-toast out', 'removed']);
  const stacks = await view.page.evaluate(
    () => document.querySelectorAll('body > .lb-toast-wrap').length,
  );
  assert.equal(stacks, 1);
});

test('sending only spaces sends nothing and leaves the input as typed', async (t) => {
  const view = await open(t);
  await view.type('    ');
  await view.page.click('#lb-chatsend');
  await view.settle();
  await view.expect({ chat: SAMPLE_CHAT, input: '    ' });
});

test('an offline line takes the local time, the player as author in the accent colour', async (t) => {
  // 09:05 in Seoul, the browser's zone in these tests.
  const view = await open(t, { clock: new Date('2025-01-31T09:05:00+09:00') });
  const cases = [
    { how: 'Enter', text: '  hello there  ', line: '[09:05] PLAYER: hello there' },
    { how: 'send button', text: 'second', line: '[09:05] PLAYER: second' },
  ];
  const lines = [...SAMPLE_CHAT];
  for (const c of cases) {
    await view.type(c.text, { enter: c.how === 'Enter' });
    if (c.how === 'send button') await view.page.click('#lb-chatsend');
    lines.push(c.line);
    await view.expect({ chat: lines, input: '' }, `sent with ${c.how}`);
  }
  const author = await view.page.evaluate(() => {
    const u = document.querySelector('.lb-chat-line:last-child .u');
    return { cls: u.className, colour: getComputedStyle(u).color };
  });
  assert.deepEqual(author, { cls: 'u me', colour: 'rgb(79, 70, 229)' });
});

test('the chat log follows the newest line', async (t) => {
  const view = await open(t);
  for (let i = 1; i <= 30; i += 1) await view.type(`line ${i}`);
  await view.expect({ input: '' });
  const log = await view.page.evaluate(() => {
    const el = document.getElementById('lb-chatlog');
    return {
      overflowing: el.scrollHeight > el.clientHeight,
      atBottom: el.scrollHeight - el.scrollTop - el.clientHeight < 2,
    };
  });
  assert.deepEqual(log, { overflowing: true, atBottom: true });
});

test('markup in names and messages shows literally and builds no elements', async (t) => {
  const view = await open(t, { page: 'bare' });
  const name = `<b id="x">"O'Neil" & co</b>`;
  const message = `<img src="/nothing.png" onerror="window.__ran = 1"> & 'quotes' "too"`;
  await view.mount({ playerName: name });
  await view.type(message);
  const shown = await view.expect({ you: [`${name} YOU`], input: '' });
  assert.equal(shown.chat.at(-1).endsWith(`${name}: ${message}`), true, shown.chat.at(-1));
  const injected = await view.page.evaluate(() => ({
    b: document.querySelectorAll('#lobby-view b').length,
    img: document.querySelectorAll('#lobby-view img:not(.lb-brand-logo)').length,
    ran: window.__ran ?? null,
    raw: document.querySelector('#lb-lobby-list .lb-user.me .lb-user-name').innerHTML,
  }));
  assert.deepEqual(injected, {
    b: 0,
    img: 0,
    ran: null,
    raw: '&lt;b id="x"&gt;"O\'Neil" &amp; co&lt;/b&gt;',
  });
});

test('each name gets its initial and its own avatar hue', async (t) => {
  const cases = [
    { name: 'abc', initial: 'A', hue: '234' },
    { name: '김철수', initial: '?' },
    { name: '__9lives', initial: '9' },
    { name: '-zed-', initial: 'Z' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const view = await open(st, { page: 'bare' });
      await view.mount({ playerName: c.name });
      const avatar = await view.page.evaluate(() => {
        const el = document.querySelector('#lb-lobby-list .lb-user.me .lb-mini-avatar');
        const probe = document.createElement('div');
        const hue = el.style.getPropertyValue('--avh');
        probe.style.background = `hsl(${hue} 62% 93%)`;
        probe.style.color = `hsl(${hue} 48% 40%)`;
        document.body.appendChild(probe);
        const want = getComputedStyle(probe);
        const got = getComputedStyle(el);
        return {
          initial: el.firstChild.textContent,
          hue,
          painted: got.backgroundColor === want.backgroundColor && got.color === want.color,
        };
      });
      assert.equal(avatar.initial, c.initial);
      if (c.hue) assert.equal(avatar.hue, c.hue);
      assert.ok(avatar.painted, 'the avatar is painted from its hue');
    });
  }
});

test('a second mount keeps the markup and takes the new name and hooks', async (t) => {
  const view = await open(t, { page: 'bare' });
  await view.mount({ playerName: 'ALPHA' });
  await view.page.evaluate(() => {
    window.__firstLog = document.getElementById('lb-chatlog');
    window.__firstHeaders = document.querySelectorAll('#lobby-view .lb-topbar').length;
  });
  await view.mount({ playerName: 'BETA' });
  await view.type('who am i');
  const after = await view.expect({ input: '' });
  assert.equal(after.chat.at(-1).split(' ').slice(1).join(' '), 'BETA: who am i');
  const kept = await view.page.evaluate(() => ({
    sameLog: window.__firstLog === document.getElementById('lb-chatlog'),
    headers: document.querySelectorAll('#lobby-view .lb-topbar').length,
    name: window.TorvaLobby.playerName,
    mount: typeof window.TorvaLobby.mountLobby,
  }));
  assert.deepEqual(kept, { sameLog: true, headers: 1, name: 'BETA', mount: 'function' });
});

test('without lobbyUrl or getToken the view stays on sample data and opens no socket', async (t) => {
  const cases = [
    { what: 'no hooks', hooks: {} },
    { what: 'lobbyUrl without getToken', hooks: { lobbyUrl: 'ws://127.0.0.1:9/socket/websocket' } },
    { what: 'getToken without lobbyUrl', hooks: { token: 'tok' } },
  ];
  for (const c of cases) {
    await t.test(c.what, async (st) => {
      const view = await open(st, { page: 'bare' });
      await view.mount(c.hooks);
      await view.settle();
      await view.expect({
        sockets: [],
        conn: '오프라인',
        lobbyCount: '4',
        practiceCount: '2',
        chat: SAMPLE_CHAT,
      });
    });
  }
});

test('the Daylight look paints the view', async (t) => {
  // The clock stands still, so the toast read below is still up when it is read.
  const view = await open(t, { still: new Date('2025-01-31T09:05:00+09:00') });
  await view.page.click('#lb-practice-toggle');
  const looks = [
    ['#lobby-view', 'background-color', 'rgb(244, 244, 240)'],
    ['#lobby-view', 'color', 'rgb(22, 24, 29)'],
    ['#lobby-view', 'position', 'fixed'],
    ['#lobby-view', 'z-index', '10'],
    ['.lb-topbar', 'height', '58px'],
    ['.lb-panel', 'background-color', 'rgb(255, 255, 255)'],
    ['.lb-panel', 'border-radius', '14px'],
    ['.lb-body', 'grid-template-columns', '350px 882px'],
    ['#lb-practice-list .lb-user.me .dot', 'background-color', 'rgb(234, 88, 12)'],
    ['#lb-lobby-list .lb-user .dot', 'background-color', 'rgb(37, 99, 235)'],
    ['#lb-practice-toggle', 'color', 'rgb(189, 71, 10)'],
    ['.lb-chat-send', 'background-color', 'rgb(79, 70, 229)'],
    ['.lb-chat-line:last-child .u', 'color', 'rgb(37, 99, 235)'],
    ['.lb-toast', 'background-color', 'rgb(22, 24, 29)'],
    ['.lb-title-mark', 'display', 'none'],
  ];
  await view.page.waitForSelector('.lb-toast');
  const got = await view.page.evaluate(async (rows) => {
    // The toggle eases into its "on" colours; read them once it has arrived.
    const toggle = document.getElementById('lb-practice-toggle');
    await Promise.all(toggle.getAnimations().map((a) => a.finished));
    return rows.map(([sel, prop]) =>
      getComputedStyle(document.querySelector(sel)).getPropertyValue(prop),
    );
  }, looks);
  assert.deepEqual(
    got,
    looks.map((row) => row[2]),
  );
});
