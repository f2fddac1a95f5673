// The launcher page for someone on a screen reader or the keyboard alone: axe-core finds nothing
// serious in any state the page reaches, the ring is heard as a progress bar, and every control is
// reached with Tab in the order it is laid out, shows where focus is and works from the keys.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { blockingFindings, focusStop, tabRound, unmatchedNames } from '../support/a11y.mjs';
import { defaultManifest, installRecord, useLauncher } from './support/launcher.mjs';

const { open } = useLauncher();
const T0 = new Date('2025-01-31T09:15:00.000Z');

const upToDate = { read_install_state: { ok: installRecord() } };
const loggedIn = { ...upToDate, auth_status: { ok: 'kim' } };
const download = (bytes, total = 1000) => ({ phase: 'download', bytes, total, message: null });

async function clickInstall(app) {
  await app.expectState({ label: 'Install', action: 'install' });
  await app.page.click('#primary-btn');
}

async function openOptions(app) {
  await app.page.click('#menu-options');
  await app.expectState({ optionsOpen: true });
}

// Logs in as kim from the keyboard, once the page offers the login.
async function logInByEnter(app, password) {
  await app.expectState({ label: '로그인' });
  await app.page.fill('#auth-username', 'kim');
  await app.page.fill('#auth-password', password);
  await app.page.press('#auth-password', 'Enter');
}

// A check that found damage, so the notice with its file list and its repair button shows.
async function showDamage(app) {
  await app.expectState({ label: '로그인', verifyDisabled: false });
  await openOptions(app);
  await app.page.click('#verify-btn');
  await app.expectState({
    notice: {
      title: '파일 2개에 문제가 있어요',
      detail: '손상 1개 · 없음 1개',
      paths: ['a.bin', 'b.bin'],
      repair: true,
      reinstall: false,
    },
  });
}
// An older build installed and a newer one whose build lists its files, with the update's size told.
const sizedUpdate = {
  manifest: defaultManifest({
    latestVersion: '0.3.2',
    buildId: 'build-0.3.2',
    client: {
      mac: {
        ...defaultManifest().client.mac,
        files: { url: 'https://releases.torva.invalid/builds/f.json', sha256: 'cd'.repeat(32) },
      },
      win64: null,
    },
  }),
  outcomes: { ...upToDate, update_download_size: { ok: { downloadBytes: 12_400_000 } } },
};
const damaged = {
  ...upToDate,
  verify_install: { ok: { checked: 9, damaged: 1, missing: 1, paths: ['a.bin', 'b.bin'] } },
};

// Every state the page reaches that a player can be left looking at.
const STATES = [
  {
    name: 'first start',
    reach: (app) => app.expectState({ label: 'Install', authShown: true, error: null }),
  },
  {
    name: 'installing',
    options: { outcomes: { download_and_install: { hold: true } } },
    reach: async (app) => {
      await clickInstall(app);
      await app.waitForHeld('download_and_install');
      await app.emit({ phase: 'download', bytes: 308281344, total: 734003200, message: null });
      await app.expectState({ label: 'DOWNLOADING', pct: '42%' });
    },
  },
  {
    name: 'paused',
    options: {
      outcomes: {
        download_and_install: { err: 'install: cancelled', events: [download(100), download(420)] },
      },
    },
    reach: async (app) => {
      await clickInstall(app);
      await app.expectState({
        label: '계속',
        phase: 'PAUSED',
        pct: '42%',
        disabled: false,
        error: null,
      });
    },
  },
  {
    name: 'error card',
    options: { outcomes: { download_and_install: { err: 'http: connection reset' } } },
    reach: async (app) => {
      await clickInstall(app);
      await app.expectState({ error: '다운로드 실패: http: connection reset', label: '재시도' });
    },
  },
  {
    name: 'login form after a refused login',
    options: { outcomes: { ...upToDate, auth_login: { err: 'auth: invalid_credentials' } } },
    reach: async (app) => {
      await logInByEnter(app, 'wrong');
      await app.expectState({
        status: '아이디 또는 비밀번호가 올바르지 않습니다',
        authShown: true,
      });
    },
  },
  {
    name: 'logged in',
    options: { outcomes: loggedIn },
    reach: (app) => app.expectState({ label: 'Play', authShown: false, logoutShown: true }),
  },
  {
    name: 'options menu open',
    reach: async (app) => {
      await app.expectState({ label: 'Install' });
      await openOptions(app);
    },
  },
  {
    // The clock stands still, so the armed item cannot disarm while it is being checked.
    name: 'uninstall armed',
    options: { outcomes: upToDate, clock: { time: T0 } },
    axe: { clock: true },
    still: (app) => app.expectState({ uninstallArmed: true }),
    reach: async (app) => {
      await app.expectState({ label: '로그인' });
      await openOptions(app);
      await app.page.click('#uninstall-btn');
      await app.expectState({
        uninstallArmed: true,
        uninstall: '한 번 더 눌러 삭제',
        optionsOpen: true,
      });
    },
  },
  {
    name: 'unsupported platform',
    options: { outcomes: { current_platform_cmd: { ok: 'win64' } } },
    reach: (app) => app.expectState({ label: '미지원', tagline: 'win64 미지원 빌드' }),
  },
  {
    name: 'update offered with its download size',
    options: sizedUpdate,
    reach: (app) =>
      app.expectState({ label: 'Update', tagline: '업데이트 0.3.1 → 0.3.2 · 12.4 MB' }),
  },
  {
    name: 'file check found damage',
    options: { outcomes: damaged },
    reach: showDamage,
  },
];

const stateNamed = (name) => STATES.find((s) => s.name === name);

describe('axe-core', () => {
  test('finds nothing serious or critical in any state of the page', async (t) => {
    for (const state of STATES) {
      await t.test(state.name, async (st) => {
        const app = await open(st, state.options);
        await state.reach(app);
        assert.deepEqual(await blockingFindings(app.page, state.axe), [], state.name);
        // The check was made on the state named, not on one it had moved on to meanwhile.
        if (state.still) await state.still(app);
      });
    }
  });
});

describe('what a screen reader hears', () => {
  const ring = (app) =>
    app.page.evaluate(() => {
      const el = document.getElementById('progress-ring');
      return { now: el.getAttribute('aria-valuenow'), text: el.getAttribute('aria-valuetext') };
    });

  test('the ring is one progress bar from 0 to 100 named 진행률', async (t) => {
    const app = await open(t);
    await app.expectState({ label: 'Install' });
    const bar = app.page.getByRole('progressbar', { name: '진행률', exact: true });
    assert.equal(await bar.count(), 1);
    assert.deepEqual(
      await bar.evaluate((el) => [
        el.id,
        el.getAttribute('aria-valuemin'),
        el.getAttribute('aria-valuemax'),
      ]),
      ['progress-ring', '0', '100'],
    );
  });

  test('each progress event sets the ring value and says its step in Korean', async (t) => {
    const app = await open(t, { outcomes: { download_and_install: { hold: true } } });
    await clickInstall(app);
    await app.waitForHeld('download_and_install');
    assert.deepEqual(await ring(app), { now: '0', text: '설치 대기 0%' }, 'before any event');
    const events = [
      [
        { phase: 'download', bytes: 308281344, total: 734003200, message: null },
        { now: '42', text: '다운로드 42%' },
      ],
      [
        { phase: 'download', bytes: 2000, total: 1000, message: null },
        { now: '100', text: '다운로드 100%' },
      ],
      [
        { phase: 'verify', bytes: 0, total: 1, message: 'sha256 검증' },
        { now: '0', text: '검증 0%' },
      ],
      [
        { phase: 'extract', bytes: 1, total: 2, message: null },
        { now: '50', text: '압축 해제 50%' },
      ],
      // No phase: the step already heard stays, only the figure moves.
      [
        { bytes: 3, total: 4, message: null },
        { now: '75', text: '압축 해제 75%' },
      ],
      [
        { phase: 'done', bytes: 1, total: 1, message: '설치 완료' },
        { now: '100', text: '완료 100%' },
      ],
      [
        { phase: 'unpack', bytes: 0, total: 1, message: null },
        { now: '0', text: 'UNPACK 0%' },
      ],
    ];
    for (const [event, heard] of events) {
      await app.emit(event);
      assert.deepEqual(await ring(app), heard, JSON.stringify(event));
    }
    await app.release('download_and_install', { ok: installRecord() });
    await app.expectState({ label: '로그인' });
    assert.deepEqual(
      await ring(app),
      { now: '100', text: '실행 준비 완료 100%' },
      'after the install',
    );
  });

  test('each decision and a pause are heard on the ring as they are drawn', async (t) => {
    const cases = [
      {
        name: 'nothing installed',
        expect: { label: 'Install' },
        heard: { now: '0', text: '설치 대기 0%' },
      },
      {
        name: 'an older build installed',
        options: {
          outcomes: {
            read_install_state: {
              ok: installRecord({ installedVersion: '0.3.0', installedBuildId: 'old' }),
            },
          },
        },
        expect: { label: 'Update' },
        heard: { now: '0', text: '업데이트 대기 0%' },
      },
      {
        name: 'up to date',
        options: { outcomes: upToDate },
        expect: { label: '로그인' },
        heard: { now: '100', text: '실행 준비 완료 100%' },
      },
      {
        name: 'unsupported platform',
        options: { outcomes: { current_platform_cmd: { ok: 'win64' } } },
        expect: { label: '미지원' },
        heard: { now: '0', text: '미지원 0%' },
      },
      {
        name: 'no manifest',
        options: { manifest: { status: 500 } },
        expect: { action: 'retry' },
        heard: { now: '0', text: '오류 0%' },
      },
      {
        name: 'a paused download',
        options: {
          outcomes: {
            download_and_install: { err: 'install: cancelled', events: [download(420)] },
          },
        },
        act: clickInstall,
        expect: { label: '계속' },
        heard: { now: '42', text: '일시 정지 42%' },
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async (st) => {
        const app = await open(st, c.options);
        if (c.act) await c.act(app);
        await app.expectState(c.expect);
        assert.deepEqual(await ring(app), c.heard);
      });
    }
  });

  test('status and tagline are polite live regions and the error card is an alert', async (t) => {
    const app = await open(t, {
      outcomes: { download_and_install: { err: 'http: connection reset' } },
    });
    await clickInstall(app);
    await app.expectState({ error: '다운로드 실패: http: connection reset' });
    const live = await app.page.evaluate(() =>
      ['status-tagline', 'auth-status-text', 'error-card'].map((id) => {
        const el = document.getElementById(id);
        return [id, el.getAttribute('role'), el.getAttribute('aria-live')];
      }),
    );
    assert.deepEqual(live, [
      ['status-tagline', 'status', 'polite'],
      ['auth-status-text', 'status', 'polite'],
      ['error-card', 'alert', null],
    ]);
    // What is announced is what the page writes there, not a copy kept elsewhere.
    const alert = app.page.getByRole('alert');
    assert.match(await alert.innerText(), /다운로드 실패: http: connection reset/);
  });

  test('the tagline is heard whole once the update size joins it', async (t) => {
    const app = await open(t, sizedUpdate);
    await app.expectState({ tagline: '업데이트 0.3.1 → 0.3.2 · 12.4 MB' });
    // One status line, the versions and the size together, never the size on its own.
    assert.equal(
      await app.page.locator('#status-tagline').ariaSnapshot(),
      '- status: 업데이트 0.3.1 → 0.3.2 · 12.4 MB',
    );
  });

  test('controls without words of their own are named: in Korean, the pause by the word on its icon, with a Korean tooltip', async (t) => {
    const app = await open(t, { outcomes: { download_and_install: { hold: true } } });
    await clickInstall(app);
    await app.waitForHeld('download_and_install');
    await app.emit(download(10));
    const named = [
      ['button', '옵션'],
      ['button', '최소화'],
      ['button', '닫기'],
      // Named as the icon's own word, and described in Korean by the tooltip a mouse sees.
      ['button', 'Pause'],
      ['textbox', '아이디 또는 이메일'],
      ['progressbar', '진행률'],
    ];
    assert.deepEqual(await unmatchedNames(app.page, named), []);
    assert.equal(
      await app.page.getByRole('button', { name: 'Pause' }).getAttribute('title'),
      '일시정지',
    );
    // A password field has no role of its own to look it up by.
    assert.equal(
      await app.page.getByLabel('비밀번호', { exact: true }).getAttribute('id'),
      'auth-password',
    );
    await openOptions(app);
    assert.equal(await app.page.getByRole('menu', { name: '옵션', exact: true }).count(), 1);
  });

  test('a progress event without a phase leaves the primary button its name', async (t) => {
    const cases = [
      {
        name: 'as the first event',
        events: [{ bytes: 5, total: 10, message: null }],
        label: '준비 중',
      },
      {
        name: 'after a download event',
        events: [download(1), { bytes: 5, total: 10, message: 'x' }],
        label: 'DOWNLOADING',
      },
      {
        name: 'with an empty phase',
        events: [download(1), { phase: '', bytes: 5, total: 10, message: null }],
        label: 'DOWNLOADING',
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async (st) => {
        const app = await open(st, { outcomes: { download_and_install: { hold: true } } });
        await clickInstall(app);
        await app.waitForHeld('download_and_install');
        for (const event of c.events) await app.emit(event);
        await app.expectState({ label: c.label, pct: '50%' });
        assert.equal(
          await app.page.getByRole('button', { name: c.label, exact: true }).getAttribute('id'),
          'primary-btn',
        );
      });
    }
  });
});

describe('keyboard', () => {
  const topRow = ['#menu-options', '#win-minimize', '#win-close'];
  const loginForm = ['#auth-username', '#auth-password', '#auth-remember', '#auth-forgot-btn'];
  // Each state's controls in the order they are laid out: top left, top right, the error card
  // under them, then the bottom left.
  const rounds = [
    { state: 'first start', order: [...topRow, ...loginForm, '#primary-btn'] },
    { state: 'logged in', order: [...topRow, '#auth-logout-btn', '#primary-btn'] },
    {
      state: 'error card',
      order: [
        ...topRow,
        '#error-message',
        '#retry-btn',
        '#open-logs-btn-err',
        ...loginForm,
        '#primary-btn',
      ],
    },
    // The primary button is off while the install runs, so Tab passes it by.
    { state: 'installing', order: ['#pause-btn', ...topRow, ...loginForm] },
    {
      state: 'file check found damage',
      order: [
        '#verify-paths',
        '#repair-btn',
        '#verify-dismiss-btn',
        ...topRow,
        ...loginForm,
        '#primary-btn',
      ],
    },
  ];

  test('Tab goes round the controls in layout order, each one seen with a focus ring', async (t) => {
    for (const r of rounds) {
      await t.test(r.state, async (st) => {
        const state = stateNamed(r.state);
        const app = await open(st, state.options);
        await state.reach(app);
        const stops = await tabRound(app.page, r.order[0]);
        assert.deepEqual(
          stops.map((s) => s.name),
          r.order,
        );
        assert.deepEqual(
          stops.filter((s) => !s.shown || !s.ring),
          [],
          'stops that are hidden or show no ring',
        );
      });
    }
  });

  const items = [
    '#refresh-btn-top',
    'patchNotes',
    'knownIssues',
    'feedback',
    '#open-logs-btn',
    '#open-install-btn',
    '#copy-info-btn',
    '#uninstall-btn',
  ];
  const itemName = (stop) => stop?.name ?? null;
  // The links carry no id; they are known by the link they open.
  const focusedItem = (app) =>
    app.page.evaluate(() => {
      const el = document.activeElement;
      return el?.dataset.link ?? (el?.id ? `#${el.id}` : null);
    });
  const expanded = (app) => app.page.getAttribute('#menu-options', 'aria-expanded');

  test('the gear opens the menu from the keyboard with an item under focus', async (t) => {
    const cases = [
      { key: 'Enter', item: items[0] },
      { key: 'Space', item: items[0] },
      { key: 'ArrowDown', item: items[0] },
      { key: 'ArrowUp', item: items.at(-1) },
    ];
    for (const c of cases) {
      await t.test(c.key, async (st) => {
        const app = await open(st);
        await app.expectState({ label: 'Install' });
        await app.page.focus('#menu-options');
        assert.equal(await expanded(app), 'false');
        await app.page.keyboard.press(c.key);
        await app.expectState({ optionsOpen: true });
        assert.equal(await focusedItem(app), c.item);
        assert.equal(await expanded(app), 'true');
      });
    }
  });

  test('arrows, Home and End move through the items that can act, round from either end', async (t) => {
    const app = await open(t);
    await app.expectState({ label: 'Install', verifyDisabled: true });
    await app.page.focus('#menu-options');
    await app.page.keyboard.press('Enter');
    const walk = [];
    for (const key of [
      ...Array(items.length).fill('ArrowDown'),
      'ArrowUp',
      'End',
      'Home',
      'ArrowUp',
    ]) {
      await app.page.keyboard.press(key);
      const stop = await focusStop(app.page);
      assert.ok(stop?.shown && stop.ring, `${key}: ${JSON.stringify(stop)} shows no focus ring`);
      walk.push(`${key} ${await focusedItem(app)}`);
    }
    // 파일 검사 is off with nothing installed, so the arrows pass it by.
    assert.deepEqual(walk, [
      ...items.slice(1).map((item) => `ArrowDown ${item}`),
      `ArrowDown ${items[0]}`,
      `ArrowUp ${items.at(-1)}`,
      `End ${items.at(-1)}`,
      `Home ${items[0]}`,
      `ArrowUp ${items.at(-1)}`,
    ]);
    await app.expectState({ optionsOpen: true });
  });

  test('Escape closes the menu and gives focus back to the gear', async (t) => {
    const cases = [
      {
        name: 'opened by keyboard, deep in the items',
        open: async (app) => {
          await app.page.focus('#menu-options');
          await app.page.keyboard.press('Enter');
          await app.page.keyboard.press('ArrowDown');
          await app.page.keyboard.press('ArrowDown');
        },
      },
      { name: 'opened with the mouse', open: openOptions },
    ];
    for (const c of cases) {
      await t.test(c.name, async (st) => {
        const app = await open(st);
        await app.expectState({ label: 'Install' });
        await c.open(app);
        await app.expectState({ optionsOpen: true });
        await app.page.keyboard.press('Escape');
        await app.expectState({ optionsOpen: false });
        assert.equal(itemName(await focusStop(app.page)), '#menu-options');
        assert.equal(await expanded(app), 'false');
      });
    }
  });

  test('Tab leaves the menu closed and goes on from the gear', async (t) => {
    const app = await open(t);
    await app.expectState({ label: 'Install' });
    await app.page.focus('#menu-options');
    await app.page.keyboard.press('Enter');
    await app.page.keyboard.press('ArrowDown');
    await app.page.keyboard.press('Tab');
    await app.expectState({ optionsOpen: false });
    assert.equal(itemName(await focusStop(app.page)), '#win-minimize');
    assert.equal(await expanded(app), 'false');
  });

  test('Enter and Space act on menu items, links included, and focus comes back to the gear', async (t) => {
    const cases = [
      {
        item: 'patchNotes',
        key: 'Enter',
        command: 'opener:open_url',
        args: { url: 'https://torva.invalid/patch-notes' },
      },
      {
        item: 'knownIssues',
        key: 'Space',
        command: 'opener:open_url',
        args: { url: 'https://torva.invalid/known-issues' },
      },
      { item: '#open-logs-btn', key: 'Space', command: 'open_logs', args: null },
      { item: '#open-install-btn', key: 'Enter', command: 'open_install_folder', args: null },
    ];
    for (const c of cases) {
      await t.test(`${c.key} on ${c.item}`, async (st) => {
        const app = await open(st);
        await app.expectState({ label: 'Install' });
        await app.page.focus('#menu-options');
        await app.page.keyboard.press('Enter');
        for (let i = 0; i < items.length && (await focusedItem(app)) !== c.item; i += 1) {
          await app.page.keyboard.press('ArrowDown');
        }
        await app.page.keyboard.press(c.key);
        await app.page.waitForFunction(
          (command) => window.__standIn.calls.some((x) => x.command === command),
          c.command,
        );
        assert.deepEqual(
          (await app.callsOf(c.command)).map((x) => x.args),
          [c.args],
        );
        await app.expectState({ optionsOpen: false, error: null });
        assert.equal(itemName(await focusStop(app.page)), '#menu-options');
        assert.equal(await app.page.evaluate(() => location.hash), '');
      });
    }
  });

  test('Enter and Space act on the primary button', async (t) => {
    for (const key of ['Enter', 'Space']) {
      await t.test(key, async (st) => {
        const app = await open(st, { outcomes: { download_and_install: { hold: true } } });
        await app.expectState({ label: 'Install' });
        await app.page.focus('#primary-btn');
        await app.page.keyboard.press(key);
        await app.waitForHeld('download_and_install');
        assert.equal((await app.callsOf('download_and_install')).length, 1);
      });
    }
  });

  test('a control hidden while it holds focus hands it on to the primary button', async (t) => {
    const cases = [
      {
        // The game starts at once, which turns the button off for a while: focus comes back to it.
        name: 'a login by Enter hides the form',
        options: { outcomes: { ...upToDate, auth_login: { ok: 'kim' } } },
        act: async (app) => {
          await logInByEnter(app, 'pw');
          await app.expectState({
            authShown: false,
            status: 'kim 로그인됨',
            label: 'Play',
            disabled: false,
          });
          assert.equal((await app.callsOf('launch_game')).length, 1);
        },
      },
      {
        name: '닫기 on the check notice',
        options: { outcomes: damaged },
        act: async (app) => {
          await showDamage(app);
          await app.page.focus('#verify-dismiss-btn');
          await app.page.keyboard.press('Enter');
          await app.expectState({ notice: null });
        },
      },
      {
        name: '재시도 on the error card',
        options: { manifest: [{ status: 500 }, defaultManifest()] },
        act: async (app) => {
          await app.expectState({ action: 'retry' });
          await app.page.focus('#retry-btn');
          await app.page.keyboard.press('Enter');
          await app.expectState({ error: null, label: 'Install', disabled: false });
        },
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async (st) => {
        const app = await open(st, c.options);
        await c.act(app);
        assert.deepEqual(await focusStop(app.page), {
          name: '#primary-btn',
          shown: true,
          ring: true,
        });
      });
    }
  });
});
