import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { defaultManifest, installRecord, useLauncher } from './support/launcher.mjs';

const { open } = useLauncher();
const REMEMBER_KEY = 'torva.rememberedUser';

const upToDate = { read_install_state: { ok: installRecord() } };

async function fillLogin(app, username, password) {
  await app.page.fill('#auth-username', username);
  await app.page.fill('#auth-password', password);
}

const remembered = (app) => app.page.evaluate((k) => localStorage.getItem(k), REMEMBER_KEY);

describe('login form', () => {
  for (const field of ['#auth-username', '#auth-password']) {
    test(`Enter in ${field} logs in with the trimmed name and the password as typed`, async (t) => {
      const app = await open(t, { outcomes: { auth_login: { ok: 'kim' } } });
      await app.expectState({ label: 'Install' });
      await fillLogin(app, '  kim  ', ' pa ss ');
      await app.page.press(field, 'Enter');
      await app.expectState({ status: 'kim 로그인됨' });
      const calls = await app.callsOf('auth_login');
      assert.deepEqual(
        calls.map((c) => c.args),
        [{ username: 'kim', password: ' pa ss ' }],
      );
    });
  }

  test('the 로그인 primary button submits the form', async (t) => {
    const app = await open(t, {
      outcomes: { ...upToDate, auth_login: { ok: 'kim' }, launch_game: { hold: true } },
    });
    await app.expectState({ label: '로그인', action: 'login' });
    await fillLogin(app, 'kim', 'pw');
    await app.page.click('#primary-btn');
    await app.waitForHeld('launch_game');
    assert.deepEqual(
      (await app.callsOf('auth_login')).map((c) => c.args),
      [{ username: 'kim', password: 'pw' }],
    );
  });

  const empties = [
    ['', ''],
    ['kim', ''],
    ['', 'pw'],
    ['   ', 'pw'],
  ];
  for (const [username, password] of empties) {
    test(`name ${JSON.stringify(username)} with password ${JSON.stringify(password)} only asks for both fields`, async (t) => {
      const app = await open(t, { outcomes: upToDate });
      await app.expectState({ label: '로그인' });
      await fillLogin(app, username, password);
      await app.page.click('#primary-btn');
      await app.expectState({
        status: '아이디와 비밀번호를 입력해주세요',
        label: '로그인',
        authShown: true,
      });
      assert.deepEqual(await app.callsOf('auth_login'), []);
    });
  }

  test('while a login is in flight, another Enter sends nothing', async (t) => {
    const app = await open(t, { outcomes: { auth_login: { hold: true } } });
    await app.expectState({ label: 'Install' });
    await fillLogin(app, 'kim', 'pw');
    await app.page.press('#auth-password', 'Enter');
    await app.expectState({ status: '로그인 중…' });
    await app.page.press('#auth-password', 'Enter');
    await app.page.press('#auth-username', 'Enter');
    await app.release('auth_login', { ok: 'kim' });
    await app.expectState({ status: 'kim 로그인됨' });
    assert.equal((await app.callsOf('auth_login')).length, 1);
  });
});

describe('after a login', () => {
  test('on an up-to-date install the game starts at once and a second login waits for the launch', async (t) => {
    const app = await open(t, {
      outcomes: { ...upToDate, auth_login: { ok: 'kim' }, launch_game: { hold: true } },
    });
    await app.expectState({ label: '로그인' });
    await fillLogin(app, 'kim', 'pw');
    await app.page.press('#auth-password', 'Enter');
    await app.waitForHeld('launch_game');
    await app.expectState({
      status: 'kim 로그인됨',
      authShown: false,
      logoutShown: true,
      password: '',
      label: '실행 중',
      disabled: true,
      action: '',
    });
    // The launch belongs to the login: Enter now must not even reach the empty-field check.
    await app.page.evaluate(() => {
      document.getElementById('auth-password').value = 'again';
    });
    await app.page.dispatchEvent('#auth-password', 'keydown', { key: 'Enter' });
    await app.expectState({ status: 'kim 로그인됨' });
    assert.equal((await app.callsOf('auth_login')).length, 1);

    await app.release('launch_game', { ok: null });
    await app.expectState({ label: 'Play', disabled: false, action: 'play', numbers: '' });
    await app.page.dispatchEvent('#auth-password', 'keydown', { key: 'Enter' });
    await app.page.waitForFunction(
      () => window.__standIn.calls.filter((c) => c.command === 'auth_login').length === 2,
    );
    assert.deepEqual((await app.callsOf('auth_login'))[1].args, {
      username: 'kim',
      password: 'again',
    });
  });

  const notReady = [
    {
      name: 'nothing installed',
      install: null,
      manifest: defaultManifest(),
      expect: { label: 'Install', action: 'install' },
    },
    {
      name: 'an outdated install',
      install: installRecord({ installedBuildId: 'old', installedVersion: '0.3.0' }),
      manifest: defaultManifest(),
      expect: { label: 'Update', tagline: '업데이트 0.3.0 → 0.3.1' },
    },
    {
      // With a build installed the login plays it instead (see host-down.test.mjs).
      name: 'no manifest held and nothing installed',
      install: null,
      manifest: { status: 502 },
      expect: { label: '재시도', disabled: false, action: 'retry', phase: 'ERROR' },
    },
  ];
  for (const row of notReady) {
    test(`with ${row.name} a login only re-decides the button`, async (t) => {
      const app = await open(t, {
        manifest: row.manifest,
        outcomes: { read_install_state: { ok: row.install }, auth_login: { ok: 'kim' } },
      });
      await app.expectState({ status: '로그인이 필요합니다' });
      await app.page.waitForFunction(
        () =>
          !['대기 중', '확인 중'].includes(document.getElementById('primary-label').textContent),
      );
      await fillLogin(app, 'kim', 'pw');
      await app.page.press('#auth-password', 'Enter');
      await app.expectState({ ...row.expect, status: 'kim 로그인됨' });
      assert.deepEqual(await app.callsOf('launch_game'), []);
    });
  }

  const refusals = [
    { error: 'auth: invalid_credentials', status: '아이디 또는 비밀번호가 올바르지 않습니다' },
    {
      error: 'auth: account service said invalid_credentials (401)',
      status: '아이디 또는 비밀번호가 올바르지 않습니다',
    },
    {
      error: 'http: dns error: failed to lookup address',
      status: '로그인 실패: http: dns error: failed to lookup address',
    },
    { error: 'auth: account locked', status: '로그인 실패: auth: account locked' },
  ];
  for (const { error, status } of refusals) {
    test(`a login rejected with "${error}" reads "${status}" and keeps the password`, async (t) => {
      const app = await open(t, { outcomes: { ...upToDate, auth_login: { err: error } } });
      await app.expectState({ label: '로그인' });
      await fillLogin(app, 'kim', 'secret');
      await app.page.press('#auth-password', 'Enter');
      await app.expectState({
        status,
        password: 'secret',
        authShown: true,
        logoutShown: false,
        label: '로그인',
        action: 'login',
      });
      assert.deepEqual(await app.callsOf('launch_game'), []);
    });
  }
});

describe('remembered name', () => {
  const cases = [
    {
      name: 'a ticked box remembers the name the service confirmed',
      tick: true,
      answer: 'Kim',
      stored: 'Kim',
    },
    {
      name: 'a ticked box remembers the typed name when the service confirms none',
      tick: true,
      answer: null,
      stored: 'kim@torva',
    },
    {
      name: 'an unticked box forgets a name remembered earlier',
      tick: false,
      answer: 'Kim',
      stored: null,
    },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const app = await open(t, {
        storage: { [REMEMBER_KEY]: 'earlier' },
        outcomes: { auth_login: { ok: c.answer } },
      });
      await app.expectState({ label: 'Install', username: 'earlier', remember: true });
      await app.page.setChecked('#auth-remember', c.tick, { force: true });
      await fillLogin(app, ' kim@torva ', 'pw');
      await app.page.press('#auth-password', 'Enter');
      await app.page.waitForFunction(() => document.getElementById('auth-password').value === '');
      assert.equal(await remembered(app), c.stored);
    });
  }

  test('a remembered name is put into the name field at start', async (t) => {
    const app = await open(t, { storage: { [REMEMBER_KEY]: 'kim' } });
    await app.expectState({ label: 'Install', username: 'kim', remember: true, password: '' });
  });

  test('with local storage disabled a login still routes into the game', async (t) => {
    const app = await open(t, {
      storageBroken: true,
      outcomes: { ...upToDate, auth_login: { ok: 'kim' } },
    });
    await app.expectState({ label: '로그인', username: '' });
    await fillLogin(app, 'kim', 'pw');
    await app.page.press('#auth-password', 'Enter');
    await app.expectState({ status: 'kim 로그인됨', label: 'Play' });
    assert.equal((await app.callsOf('launch_game')).length, 1);
  });
});

describe('logout', () => {
  test('logout forgets the remembered name, shows the form again and sends nothing native', async (t) => {
    const app = await open(t, { outcomes: { auth_login: { ok: 'kim' } } });
    await app.expectState({ label: 'Install' });
    await fillLogin(app, 'kim', 'pw');
    await app.page.press('#auth-password', 'Enter');
    await app.expectState({ status: 'kim 로그인됨', logoutShown: true, authShown: false });
    assert.equal(await remembered(app), 'kim');
    const before = (await app.calls()).length;

    await app.page.click('#auth-logout-btn');
    await app.expectState({
      status: '로그인이 필요합니다',
      authShown: true,
      logoutShown: false,
      label: 'Install',
    });
    assert.equal(await remembered(app), null);
    assert.equal(await app.page.evaluate(() => document.activeElement?.id), 'auth-username');
    assert.equal((await app.calls()).length, before);

    // The next start has nothing to pre-fill.
    await app.page.reload();
    await app.expectState({ label: 'Install', username: '' });
  });

  test('on an up-to-date install logout turns Play back into 로그인', async (t) => {
    const app = await open(t, { outcomes: { ...upToDate, auth_status: { ok: 'kim' } } });
    await app.expectState({ label: 'Play' });
    await app.page.click('#auth-logout-btn');
    await app.expectState({ label: '로그인', action: 'login', tagline: '최신 상태' });
  });

  test('after a reload the native session shows the account logged in again', async (t) => {
    const app = await open(t, { outcomes: { ...upToDate, auth_status: { ok: 'kim' } } });
    await app.expectState({ label: 'Play' });
    await app.page.click('#auth-logout-btn');
    await app.expectState({ label: '로그인' });
    await app.page.reload();
    await app.expectState({ label: 'Play', status: 'kim 로그인됨', logoutShown: true });
  });
});

describe('forgotten password', () => {
  test('FORGOT PASSWORD? opens the manifest feedback page', async (t) => {
    const app = await open(t);
    await app.expectState({ label: 'Install' });
    await app.page.click('#auth-forgot-btn');
    await app.page.waitForFunction(() =>
      window.__standIn.calls.some((c) => c.command === 'opener:open_url'),
    );
    assert.deepEqual(
      (await app.callsOf('opener:open_url')).map((c) => c.args),
      [{ url: 'https://torva.invalid/feedback' }],
    );
  });

  const without = [
    {
      name: 'a manifest without a feedback page',
      manifest: defaultManifest({ feedbackUrl: undefined }),
    },
    { name: 'a null feedback page', manifest: defaultManifest({ feedbackUrl: null }) },
    { name: 'no manifest held', manifest: { status: 500 } },
  ];
  for (const row of without) {
    test(`with ${row.name} FORGOT PASSWORD? points to the portal instead`, async (t) => {
      const app = await open(t, { manifest: row.manifest });
      await app.page.waitForFunction(
        () =>
          !['대기 중', '확인 중'].includes(document.getElementById('primary-label').textContent),
      );
      await app.page.click('#auth-forgot-btn');
      await app.expectState({ status: '비밀번호 찾기는 포털에서 진행해주세요' });
      assert.deepEqual(await app.callsOf('opener:open_url'), []);
    });
  }

  test('a refused opener shows its text on the error card', async (t) => {
    const app = await open(t, {
      outcomes: { 'opener:open_url': { err: 'Command opener:open_url not allowed by ACL' } },
    });
    await app.expectState({ label: 'Install' });
    await app.page.click('#auth-forgot-btn');
    await app.expectState({ error: 'Command opener:open_url not allowed by ACL' });
  });
});
