// The lobby view connected to a lobby server on 127.0.0.1.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { defaultTopics, startLobbyServer } from '../../tools/devserver/lobby-server.mjs';
import { useLobbyBrowser } from './support/view-browser.mjs';

const CONNECTED = '로비 서버 연결됨';
const DROPPED = '로비 오프라인 — 로컬 모드';

const { open } = useLobbyBrowser();

// The first frame the server logged, or logs later, that `pred` holds for. The wait is a hang
// guard only, past the longest reconnect pause of the client (30 s).
const frameWhere = (server, pred) => server.waitFor(pred, 90_000);

// A server, a bare page mounted against it as PLAYER with token "tok-1", and the view online.
async function live(t, { server: serverOptions = {}, hooks = {}, online = true } = {}) {
  const server = await startLobbyServer(serverOptions);
  const view = await open(t, { page: 'bare' });
  t.after(() => server.close());
  await view.mount({ playerName: 'PLAYER', lobbyUrl: server.url, token: 'tok-1', ...hooks });
  if (online) {
    await view.expectLive({ conn: '온라인' }, 'the view comes online');
    // Online only means the socket is open; a push reaches the view once its channel is joined.
    // The server answers each join (ok or refused) before it sends the channel anything else.
    for (const topic of ['lobby', 'chat:GLOBAL']) {
      await frameWhere(
        server,
        (e) => e.dir === 'out' && e.frame[2] === topic && e.frame[3] === 'phx_reply',
      );
    }
  }
  return { server, view };
}

const sent = (server, topic, event) =>
  server
    .frames((e) => e.dir === 'in' && e.frame[2] === topic && e.frame[3] === event)
    .map((e) => e.frame[4]);

test('the first presence_state replaces the sample presence', async (t) => {
  const server = await startLobbyServer();
  t.after(() => server.close());
  server.track('lobby', 'ORCA', { status: 'practice' });
  server.track('lobby', 'BRAVO');
  const view = await open(t, { page: 'bare' });
  await view.mount({ playerName: 'PLAYER', lobbyUrl: server.url, token: 'tok-1' });

  await view.expectLive({
    conn: '온라인',
    toasts: [CONNECTED],
    lobby: ['PLAYER', 'BRAVO'],
    lobbyCount: '2',
    practice: ['ORCA'],
    practiceCount: '1',
    you: ['PLAYER YOU'],
  });
  const [client] = server.clients();
  assert.deepEqual(
    { token: client.token, name: client.name, vsn: client.params.vsn },
    { token: 'tok-1', name: 'PLAYER', vsn: '2.0.0' },
  );
});

test('presence records without a username show their id, without a status count as lobby', async (t) => {
  const { server, view } = await live(t);
  const reached = server.push('lobby', 'presence_state', {
    PLAYER: { metas: [{ username: 'PLAYER', status: 'lobby' }] },
    'id-7': { metas: [{ status: 'practice' }] },
    quiet: { metas: [{ username: 'QUIET' }] },
    bare: { metas: [] },
    twice: {
      metas: [
        { username: 'FIRST', status: 'practice' },
        { username: 'SECOND', status: 'lobby' },
      ],
    },
  });
  assert.equal(reached, 1);
  await view.expectLive({
    lobby: ['PLAYER', 'bare', 'QUIET'],
    practice: ['FIRST', 'id-7'],
  });
});

test('an empty list reads "아무도 없습니다." with the count 0', async (t) => {
  const { server, view } = await live(t);
  await view.expectLive({
    lobby: ['PLAYER'],
    practiceEmpty: '아무도 없습니다.',
    practiceCount: '0',
  });
  assert.equal(server.push('lobby', 'presence_state', {}), 1);
  await view.expectLive({
    lobbyEmpty: '아무도 없습니다.',
    lobbyCount: '0',
    practiceEmpty: '아무도 없습니다.',
    practiceCount: '0',
    toggle: '입장',
  });
});

test('a presence diff removes leavers, adds joiners, and an id in both keeps its joined record', async (t) => {
  const server = await startLobbyServer();
  t.after(() => server.close());
  server.track('lobby', 'ECHO');
  server.track('lobby', 'GONE');
  const view = await open(t, { page: 'bare' });
  await view.mount({ playerName: 'PLAYER', lobbyUrl: server.url, token: 'tok-1' });
  await view.expectLive({ lobby: ['PLAYER', 'ECHO', 'GONE'], practice: [] });

  server.broadcast('lobby', 'presence_diff', {
    joins: {
      ECHO: { metas: [{ username: 'ECHO', status: 'practice' }] },
      NEW: { metas: [{ username: 'NEWCOMER' }] },
    },
    leaves: {
      ECHO: { metas: [{ username: 'ECHO', status: 'lobby' }] },
      GONE: { metas: [{ username: 'GONE', status: 'lobby' }] },
    },
  });
  await view.expectLive({ lobby: ['PLAYER', 'NEWCOMER'], practice: ['ECHO'] }, 'hand-written diff');

  // The same shape as the server produces it for a status change.
  server.updateMeta('lobby', 'ECHO', { status: 'lobby' });
  await view.expectLive(
    { lobby: ['PLAYER', 'ECHO', 'NEWCOMER'], practice: [] },
    'server status change',
  );
});

test('online, the practice toggle sends set_status; a refused one keeps the local move', async (t) => {
  const { server, view } = await live(t);
  await view.page.click('#lb-practice-toggle');
  await view.expectLive({
    practice: ['PLAYER'],
    toggle: '나가기',
    toggleOn: true,
    toasts: [CONNECTED, '연습 모드 입장'],
  });
  await frameWhere(
    server,
    (e) => e.dir === 'out' && e.frame[3] === 'presence_diff' && e.frame[4].joins.PLAYER,
  );
  assert.deepEqual(sent(server, 'lobby', 'set_status'), [{ status: 'practice' }]);
  assert.equal(server.presence('lobby').PLAYER.metas[0].status, 'practice');

  server.setError('lobby', 'set_status', { reason: 'not now' });
  await view.page.click('#lb-practice-toggle');
  await frameWhere(
    server,
    (e) => e.dir === 'out' && e.frame[3] === 'phx_reply' && e.frame[4].status === 'error',
  );
  await view.expectLive({
    lobby: ['PLAYER'],
    practice: [],
    toggle: '입장',
    toasts: [CONNECTED, '연습 모드 입장', '로비로 복귀'],
  });
  assert.deepEqual(sent(server, 'lobby', 'set_status'), [
    { status: 'practice' },
    { status: 'lobby' },
  ]);
  assert.equal(
    server.presence('lobby').PLAYER.metas[0].status,
    'practice',
    'the server never moved the player back',
  );
});

test('chat: history replaces the sample, new_msg appends, "say" goes to the server without a local echo', async (t) => {
  const topics = defaultTopics();
  topics['chat:GLOBAL'].history = [
    { t: '08:00', u: 'ORCA', msg: 'morning' },
    { t: '08:01', u: 'SYSTEM', msg: 'Restart at 09:00', sys: true },
  ];
  const { server, view } = await live(t, { server: { topics, clock: () => '12:34' } });
  const history = ['[08:00] ORCA: morning', '[08:01] SYSTEM: Restart at 09:00'];
  await view.expectLive({ chat: history });

  server.broadcast('chat:GLOBAL', 'new_msg', { t: '08:02', u: 'BRAVO', msg: '<i>hi</i> & bye' });
  await view.expectLive({ chat: [...history, '[08:02] BRAVO: <i>hi</i> & bye'] });

  await view.type('  hello  ');
  await frameWhere(
    server,
    (e) => e.dir === 'out' && e.frame[3] === 'new_msg' && e.frame[4].u === 'PLAYER',
  );
  await view.expectLive({
    chat: [...history, '[08:02] BRAVO: <i>hi</i> & bye', '[12:34] PLAYER: hello'],
    input: '',
  });
  assert.deepEqual(sent(server, 'chat:GLOBAL', 'say'), [{ msg: 'hello' }]);
  const classes = await view.page.evaluate(() =>
    [...document.querySelectorAll('#lb-chatlog .u')].map((u) => u.className),
  );
  assert.deepEqual(classes, ['u', 'u sys', 'u', 'u me']);

  server.push('chat:GLOBAL', 'history', {});
  await view.expectLive({ chat: [] }, 'a history without messages empties the log');
});

test('a refused "say" toasts "메시지 전송 실패" and does not bring the text back', async (t) => {
  const topics = defaultTopics();
  topics['chat:GLOBAL'].history = [{ t: '08:00', u: 'ORCA', msg: 'morning' }];
  const { server, view } = await live(t, { server: { topics } });
  await view.expectLive({ chat: ['[08:00] ORCA: morning'] });
  server.setError('chat:GLOBAL', 'say', { reason: 'muted' });
  await view.type('let me speak');
  await view.expectLive({
    toasts: [CONNECTED, '메시지 전송 실패'],
    input: '',
    chat: ['[08:00] ORCA: morning'],
  });
  assert.deepEqual(sent(server, 'chat:GLOBAL', 'say'), [{ msg: 'let me speak' }]);
});

test('when the socket drops the view goes offline and local, then comes back online', async (t) => {
  let refuse = false;
  const { server, view } = await live(t, { server: { authorize: () => !refuse } });
  await view.expectLive({ conn: '온라인', toasts: [CONNECTED], lobby: ['PLAYER'] });

  // Kept down until the local echo has been seen, so the offline state cannot slip past.
  refuse = true;
  server.dropAll();
  await view.expectLive({ conn: '오프라인', toasts: [CONNECTED, DROPPED] });
  await view.type('while away');
  const away = await view.expectLive({ input: '' });
  assert.match(away.chat.at(-1), /^\[\d\d:\d\d\] PLAYER: while away$/);

  refuse = false;
  await view.expectLive({
    conn: '온라인',
    connLabels: ['온라인', '오프라인', '온라인'],
    toasts: [CONNECTED, DROPPED, CONNECTED],
    lobby: ['PLAYER'],
  });

  // The rejoined chat channel carries "say" again.
  await frameWhere(
    server,
    (e) =>
      e.dir === 'out' &&
      e.frame[2] === 'chat:GLOBAL' &&
      e.frame[3] === 'history' &&
      e.client !== 'c1',
  );
  await view.type('back again');
  await frameWhere(
    server,
    (e) => e.dir === 'in' && e.frame[3] === 'say' && e.frame[4].msg === 'back again',
  );
  assert.equal(server.clients().length, 1);
});

test('a refused lobby join leaves the sample presence in place', async (t) => {
  const { server, view } = await live(t, {
    server: { authorizeJoin: ({ topic }) => (topic === 'lobby' ? false : undefined) },
  });
  await frameWhere(
    server,
    (e) => e.dir === 'out' && e.frame[2] === 'chat:GLOBAL' && e.frame[3] === 'history',
  );
  await view.expectLive({
    chat: [],
    lobbyCount: '4',
    practiceCount: '2',
    lobby: ['PLAYER', 'BLAZE_RUNNER', 'NOVA_SHADOW', 'VELOX_09'],
  });
});

test('after a refused chat join own lines are echoed locally even while online', async (t) => {
  const { server, view } = await live(t, {
    server: { authorizeJoin: ({ topic }) => (topic === 'chat:GLOBAL' ? false : undefined) },
  });
  await frameWhere(
    server,
    (e) => e.dir === 'out' && e.frame[2] === 'chat:GLOBAL' && e.frame[4].status === 'error',
  );
  // Frames arrive in order: once this marker shows, the refusal has been handled too.
  server.track('lobby', 'MARKER');
  await view.expectLive({ lobby: ['PLAYER', 'MARKER'] });

  await view.type('only here');
  const shown = await view.expectLive({ conn: '온라인', input: '' });
  assert.match(shown.chat.at(-1), /^\[\d\d:\d\d\] PLAYER: only here$/);
  // A round trip on the same socket: a "say" sent before it would have arrived first.
  await view.page.click('#lb-practice-toggle');
  await frameWhere(server, (e) => e.dir === 'in' && e.frame[3] === 'set_status');
  assert.deepEqual(sent(server, 'chat:GLOBAL', 'say'), []);
});

test('without a token the view still connects, and the URL carries none', async (t) => {
  const cases = [
    { what: 'getToken fails', hooks: { tokenFails: true } },
    { what: 'getToken gives null', hooks: { token: null } },
  ];
  for (const c of cases) {
    await t.test(c.what, async (st) => {
      const { server, view } = await live(st, { hooks: { token: undefined, ...c.hooks } });
      await view.expectLive({ toasts: [CONNECTED], lobby: ['PLAYER'] });
      assert.deepEqual(
        server.clients().map((cl) => cl.params),
        [{ vsn: '2.0.0', name: 'PLAYER' }],
      );
    });
  }
});

test('a later mount starts the live connection only if none was started', async (t) => {
  const first = await startLobbyServer();
  const second = await startLobbyServer();
  t.after(() => Promise.all([first.close(), second.close()]));
  const view = await open(t, { page: 'bare' });

  await view.mount({ playerName: 'PLAYER' });
  await view.settle();
  await view.expect({ sockets: [], conn: '오프라인' }, 'mounted without a server');

  await view.mount({ lobbyUrl: first.url, token: 'a' });
  await view.expectLive({ conn: '온라인', lobby: ['PLAYER'] }, 'the second mount connects');

  await view.mount({ lobbyUrl: second.url, token: 'b', playerName: 'OTHER' });
  await view.settle();
  const { sockets } = await view.read();
  assert.equal(sockets.length, 1);
  assert.ok(sockets[0].startsWith(`${first.url}?`), sockets[0]);
  assert.deepEqual(second.clients(), []);
});
