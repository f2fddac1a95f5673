// The lobby view for someone on a screen reader or the keyboard alone: axe-core finds nothing
// serious in it, all of it sits in landmarks, new chat lines are heard one by one, and every
// control is reached with Tab, shows where focus is and works from the keys.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  axeFindings,
  blockingFindings,
  focusStop,
  tabRound,
  unmatchedNames,
} from '../support/a11y.mjs';
import { useLobbyBrowser } from './support/view-browser.mjs';

const { open } = useLobbyBrowser();
// For a view whose toast is looked at: the clock stands still, so the toast stays up meanwhile.
const STILL = new Date('2025-01-31T09:05:00+09:00');

const STATES = [
  {
    name: 'preview with sample data',
    reach: (view) => view.expect({ lobbyCount: '4', practiceCount: '2', conn: '오프라인' }),
  },
  {
    name: 'settings popover open',
    reach: async (view) => {
      await view.page.click('#lb-settings-btn');
      await view.page.waitForSelector('.lb-pop');
    },
  },
  {
    // The toggle's "on" colours and the toast it raises are both on screen.
    name: 'practice joined, toast showing',
    options: { still: STILL },
    axe: { clock: true },
    still: async (view) => assert.equal(await view.page.locator('.lb-toast').count(), 1),
    reach: async (view) => {
      await view.page.click('#lb-practice-toggle');
      await view.expect({ toggleOn: true, toggle: '나가기', toasts: ['연습 모드 입장'] });
      await view.page.waitForSelector('.lb-toast');
    },
  },
  {
    name: 'a line of my own sent',
    reach: async (view) => {
      await view.type('hello');
      await view.expect({ input: '' });
    },
  },
];

describe('axe-core', () => {
  test('finds nothing serious or critical in the lobby view, and nothing outside landmarks', async (t) => {
    for (const state of STATES) {
      await t.test(state.name, async (st) => {
        const view = await open(st, state.options);
        await state.reach(view);
        assert.deepEqual(await blockingFindings(view.page, state.axe), [], 'serious or critical');
        assert.deepEqual(
          await axeFindings(view.page, { ...state.axe, rules: ['region', 'landmark-one-main'] }),
          [],
          'landmarks',
        );
        // The check was made on the state named, not on one it had moved on to meanwhile.
        if (state.still) await state.still(view);
      });
    }
  });
});

describe('what a screen reader hears', () => {
  test('controls and areas without words of their own are named in Korean', async (t) => {
    const view = await open(t);
    const named = [
      ['button', '설정'],
      ['button', '최소화'],
      ['button', '닫기'],
      ['button', '보내기'],
      ['textbox', '채팅 메시지'],
      ['list', '로비 접속자'],
      ['list', '연습 중인 접속자'],
      ['log', '채팅 기록'],
    ];
    assert.deepEqual(await unmatchedNames(view.page, named), []);
    // Each person is one item of the list they are in.
    assert.equal(
      await view.page.getByRole('list', { name: '로비 접속자' }).getByRole('listitem').count(),
      4,
    );
  });

  test('a new chat line is added to the log without redrawing the lines before it', async (t) => {
    const view = await open(t);
    await view.page.evaluate(() => {
      window.__firstLine = document.querySelector('#lb-chatlog .lb-chat-line');
    });
    await view.type('hello');
    const after = await view.expect({ input: '' });
    assert.equal(after.chat.length, 4);
    assert.equal(
      await view.page.evaluate(
        () => window.__firstLine === document.querySelector('#lb-chatlog .lb-chat-line'),
      ),
      true,
    );
  });

  test('toasts are spoken by a polite live region that is in place before the first one', async (t) => {
    const view = await open(t, { still: STILL });
    const holder = () =>
      view.page.evaluate(() => {
        const wrap = document.querySelector('body > .lb-toast-wrap');
        return (
          wrap && {
            role: wrap.getAttribute('role'),
            live: wrap.getAttribute('aria-live'),
            toasts: wrap.children.length,
          }
        );
      });
    assert.deepEqual(await holder(), { role: 'status', live: 'polite', toasts: 0 });
    await view.page.click('#lb-practice-toggle');
    await view.expect({ toasts: ['연습 모드 입장'] });
    assert.deepEqual(await holder(), { role: 'status', live: 'polite', toasts: 1 });
  });
});

describe('keyboard', () => {
  const order = [
    '#lb-settings-btn',
    '#lb-min',
    '#lb-close',
    '#lb-lobby-list',
    '#lb-practice-toggle',
    '#lb-practice-list',
    '#lb-chatlog',
    '#lb-chatinput',
    '#lb-chatsend',
  ];

  test('Tab goes round the controls in layout order, each one seen with a focus ring', async (t) => {
    const view = await open(t);
    const stops = await tabRound(view.page, order[0]);
    assert.deepEqual(
      stops.map((s) => s.name),
      order,
    );
    assert.deepEqual(
      stops.filter((s) => !s.shown || !s.ring),
      [],
      'stops that are hidden or show no ring',
    );
  });

  const focusedAction = (view) =>
    view.page.evaluate(
      () => document.activeElement?.dataset.action ?? document.activeElement?.id ?? null,
    );
  const popState = (view) =>
    view.page.evaluate(() => ({
      open: document.querySelectorAll('.lb-pop').length,
      expanded: document.getElementById('lb-settings-btn').getAttribute('aria-expanded'),
    }));

  test('the gear opens its menu from the keyboard with an item under focus', async (t) => {
    const cases = [
      { key: 'Enter', item: 'classic' },
      { key: 'Space', item: 'classic' },
      { key: 'ArrowDown', item: 'classic' },
      { key: 'ArrowUp', item: 'logout' },
    ];
    for (const c of cases) {
      await t.test(c.key, async (st) => {
        const view = await open(st);
        await view.page.focus('#lb-settings-btn');
        await view.page.keyboard.press(c.key);
        assert.deepEqual(await popState(view), { open: 1, expanded: 'true' });
        assert.equal(await focusedAction(view), c.item);
      });
    }
  });

  test('in the menu, arrows, Home and End move round the items; Escape and Tab leave it', async (t) => {
    const view = await open(t);
    await view.page.focus('#lb-settings-btn');
    await view.page.keyboard.press('Enter');
    const walk = [];
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'Home']) {
      await view.page.keyboard.press(key);
      const stop = await focusStop(view.page);
      assert.ok(stop?.shown && stop.ring, `${key}: ${JSON.stringify(stop)} shows no focus ring`);
      walk.push(`${key} ${await focusedAction(view)}`);
    }
    assert.deepEqual(walk, [
      'ArrowDown logout',
      'ArrowDown classic',
      'ArrowUp logout',
      'End logout',
      'Home classic',
    ]);

    const leaving = [
      { key: 'Escape', focus: 'lb-settings-btn' },
      { key: 'Tab', focus: 'lb-min' },
    ];
    for (const l of leaving) {
      await view.page.focus('#lb-settings-btn');
      await view.page.keyboard.press('ArrowDown');
      await view.page.keyboard.press(l.key);
      assert.deepEqual(await popState(view), { open: 0, expanded: 'false' }, l.key);
      assert.equal(await focusedAction(view), l.focus, l.key);
    }
  });

  test('Enter and Space act on a menu item, which runs its hook and gives focus back to the gear', async (t) => {
    const cases = [
      { key: 'Enter', item: 'classic', hooks: ['onExit'] },
      { key: 'Space', item: 'logout', hooks: ['onLogout'] },
    ];
    for (const c of cases) {
      await t.test(`${c.key} on ${c.item}`, async (st) => {
        const view = await open(st, { page: 'bare' });
        await view.mount({ playerName: 'P1' });
        await view.page.focus('#lb-settings-btn');
        await view.page.keyboard.press(c.item === 'logout' ? 'ArrowUp' : 'ArrowDown');
        assert.equal(await focusedAction(view), c.item);
        await view.page.keyboard.press(c.key);
        assert.deepEqual(await view.page.evaluate(() => window.__hookCalls), c.hooks);
        assert.deepEqual(await popState(view), { open: 0, expanded: 'false' });
        assert.equal(await focusedAction(view), 'lb-settings-btn');
      });
    }
  });

  test('Enter and Space work the practice toggle and the send button', async (t) => {
    for (const key of ['Enter', 'Space']) {
      await t.test(key, async (st) => {
        const view = await open(st);
        await view.page.focus('#lb-practice-toggle');
        await view.page.keyboard.press(key);
        await view.expect({ toggleOn: true, practiceCount: '3' });
        await view.page.fill('#lb-chatinput', `by ${key}`);
        await view.page.focus('#lb-chatsend');
        await view.page.keyboard.press(key);
        const after = await view.expect({ input: '' });
        assert.match(after.chat.at(-1), new RegExp(`PLAYER: by ${key}$`));
      });
    }
  });
});
