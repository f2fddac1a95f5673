// The lobby's top bar: the settings popover, the window buttons and the logo.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useLobbyBrowser } from './support/view-browser.mjs';

// A 2×1 opaque PNG: enough for the logo to load.
const TINY_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGMQUDD4D8IACYMCv8+jTkgAAAAASUVORK5CYII=',
  'base64',
);

const { open } = useLobbyBrowser();

function popovers(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.lb-pop')].map((pop) => ({
      items: [...pop.querySelectorAll('[data-action]')].map(
        (b) => `${b.dataset.action}:${b.textContent}:${b.className}`,
      ),
    })),
  );
}

test('the settings popover opens just under the gear, one at a time', async (t) => {
  const view = await open(t, { page: 'bare' });
  await view.mount({ playerName: 'P1' });
  await view.page.click('#lb-settings-btn');
  await view.page.click('#lb-settings-btn');
  assert.deepEqual(await popovers(view.page), [
    { items: ['classic:클래식 런처로:lb-pop-item', 'logout:로그아웃:lb-pop-item danger'] },
  ]);
  const place = await view.page.evaluate(() => {
    const btn = document.getElementById('lb-settings-btn').getBoundingClientRect();
    const pop = document.querySelector('.lb-pop').getBoundingClientRect();
    return {
      gapBelow: pop.top - btn.bottom,
      fromRight: window.innerWidth - pop.right,
      wanted: Math.max(8, window.innerWidth - btn.right),
    };
  });
  assert.equal(place.gapBelow, 4);
  assert.equal(place.fromRight, place.wanted);
});

test('each way of leaving the popover closes it and runs only its own hook', async (t) => {
  const view = await open(t, { page: 'bare' });
  await view.mount({ playerName: 'P1' });
  const cases = [
    {
      how: 'classic item',
      act: () => view.page.click('.lb-pop [data-action="classic"]'),
      hooks: ['onExit'],
    },
    {
      how: 'logout item',
      act: () => view.page.click('.lb-pop [data-action="logout"]'),
      hooks: ['onLogout'],
    },
    {
      how: 'popover padding',
      act: () => view.page.click('.lb-pop', { position: { x: 2, y: 2 } }),
      hooks: [],
    },
    { how: 'click elsewhere', act: () => view.page.click('#lb-chatlog'), hooks: [] },
    { how: 'Escape', act: () => view.page.keyboard.press('Escape'), hooks: [] },
  ];
  for (const c of cases) {
    await view.page.evaluate(() => {
      window.__hookCalls = [];
    });
    await view.page.click('#lb-settings-btn');
    assert.equal((await popovers(view.page)).length, 1, `${c.how}: opened`);
    await c.act();
    const after = await view.page.evaluate(() => ({
      open: document.querySelectorAll('.lb-pop').length,
      hooks: window.__hookCalls,
    }));
    assert.deepEqual(after, { open: 0, hooks: c.hooks }, c.how);
  }
});

test('the popover reaches the hooks through window.TorvaLobby and skips a missing one', async (t) => {
  const view = await open(t);
  // The preview mounts without hooks: the items must do nothing harmful.
  await view.page.click('#lb-settings-btn');
  await view.page.click('.lb-pop [data-action="logout"]');
  await view.page.evaluate(() => {
    window.__calls = [];
    window.TorvaLobby.onExit = () => window.__calls.push('replaced onExit');
  });
  await view.page.click('#lb-settings-btn');
  await view.page.click('.lb-pop [data-action="classic"]');
  const state = await view.page.evaluate(() => ({
    calls: window.__calls,
    open: document.querySelectorAll('.lb-pop').length,
  }));
  assert.deepEqual(state, { calls: ['replaced onExit'], open: 0 });
});

test('the window buttons call the native bridge when there is one', async (t) => {
  const cases = [
    { what: 'with the bridge', bridge: true, calls: ['minimize', 'close'] },
    { what: 'in a plain browser', bridge: false, calls: null },
  ];
  for (const c of cases) {
    await t.test(c.what, async (st) => {
      const view = await open(st, { bridge: c.bridge });
      await view.page.click('#lb-min');
      await view.page.click('#lb-close');
      const calls = await view.page.evaluate(() => window.__bridgeCalls ?? null);
      assert.deepEqual(calls, c.calls);
      // Still there and still working afterwards.
      await view.page.click('#lb-practice-toggle');
      await view.expect({ practiceCount: '3' });
    });
  }
});

test('the logo shows when it loads and hides when it does not', async (t) => {
  const cases = [
    {
      what: 'missing',
      reply: { status: 404, contentType: 'text/plain', body: 'not found' },
      shown: false,
    },
    {
      what: 'present',
      reply: { status: 200, contentType: 'image/png', body: TINY_PNG },
      shown: true,
    },
  ];
  for (const c of cases) {
    await t.test(c.what, async (st) => {
      const view = await open(st, { routes: { '/assets/logo.png': c.reply } });
      await view.page.waitForFunction(() => document.querySelector('.lb-brand-logo').complete);
      await view.settle();
      const logo = await view.page.evaluate(() => {
        const img = document.querySelector('.lb-brand-logo');
        return {
          shown: !img.hidden && img.getBoundingClientRect().height > 0,
          alt: img.alt,
          draggable: img.draggable,
        };
      });
      assert.deepEqual(logo, { shown: c.shown, alt: 'Torva', draggable: false });
    });
  }
});
