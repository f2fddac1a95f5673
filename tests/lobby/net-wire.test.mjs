// The lobby client's frames, URL, replies and event delivery, over a
// hand-driven WebSocket and a mocked clock.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connectLobby, HEARTBEAT_MS } from '../../ui/lobby-net.js';
import { installFakeWebSocket } from './support/fake-socket.mjs';

const BASE = 'wss://lobby.example.test/socket/websocket';

function setup(t, { token = 'tok', name = 'PLAYER' } = {}) {
  const Fake = installFakeWebSocket(t);
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const net = connectLobby({ url: BASE, token, name });
  const statuses = [];
  net.onStatus((s) => statuses.push(s));
  return { Fake, net, ws: Fake.last, statuses };
}

// Lets promise callbacks that are already due run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

test('the first frame carries ref 1 with an equal join_ref, and joins, pushes and heartbeats share one counter', (t) => {
  const { net, ws } = setup(t);
  ws.open();
  const lobby = net.channel('lobby');
  lobby.join();
  lobby.push('set_status', { status: 'practice' });
  t.mock.timers.tick(HEARTBEAT_MS);
  net.channel('chat:GLOBAL').join({ since: '10:42' });
  net.channel('chat:GLOBAL').push('say');

  assert.deepEqual(ws.frames(), [
    ['1', '1', 'lobby', 'phx_join', {}],
    ['1', '2', 'lobby', 'set_status', { status: 'practice' }],
    [null, '3', 'phoenix', 'heartbeat', {}],
    ['4', '4', 'chat:GLOBAL', 'phx_join', { since: '10:42' }],
    ['4', '5', 'chat:GLOBAL', 'say', {}],
  ]);
});

test('the connection URL carries vsn, then token and name only when they are non-empty, form-encoded', (t) => {
  const cases = [
    { token: 'tok-1', name: 'PLAYER ONE', query: '?vsn=2.0.0&token=tok-1&name=PLAYER+ONE' },
    { token: '', name: 'PLAYER ONE', query: '?vsn=2.0.0&name=PLAYER+ONE' },
    { token: 'tok-1', name: '', query: '?vsn=2.0.0&token=tok-1' },
    { token: null, name: null, query: '?vsn=2.0.0' },
    {
      token: 'a/b+c=d&e',
      name: '김 철수',
      query: '?vsn=2.0.0&token=a%2Fb%2Bc%3Dd%26e&name=%EA%B9%80+%EC%B2%A0%EC%88%98',
    },
  ];
  const Fake = installFakeWebSocket(t);
  for (const c of cases) {
    const net = connectLobby({ url: BASE, token: c.token, name: c.name });
    assert.equal(
      Fake.last.url,
      BASE + c.query,
      `token ${JSON.stringify(c.token)}, name ${JSON.stringify(c.name)}`,
    );
    net.disconnect();
  }
});

test('a reply settles its request: ok resolves with the response, anything else rejects with the reason or "error" and the response attached', async (t) => {
  const cases = [
    { reply: { status: 'ok', response: { id: 7 } }, resolves: { id: 7 } },
    { reply: { status: 'ok' }, resolves: {} },
    {
      reply: { status: 'error', response: { reason: 'muted', until: '10:50' } },
      rejects: 'muted',
      response: { reason: 'muted', until: '10:50' },
    },
    { reply: { status: 'error', response: { code: 4 } }, rejects: 'error', response: { code: 4 } },
    { reply: { status: 'error' }, rejects: 'error', response: {} },
    {
      reply: { status: 'timeout', response: { reason: 'slow' } },
      rejects: 'slow',
      response: { reason: 'slow' },
    },
  ];
  const { net, ws } = setup(t);
  ws.open();
  const chat = net.channel('chat:GLOBAL');
  for (const c of cases) {
    const p = chat.push('say', { msg: 'hi' });
    const ref = ws.frames().at(-1)[1];
    ws.receive([null, ref, 'chat:GLOBAL', 'phx_reply', c.reply]);
    if ('resolves' in c) {
      assert.deepEqual(await p, c.resolves);
    } else {
      await assert.rejects(p, (err) => {
        assert.equal(err.message, c.rejects);
        assert.deepEqual(err.response, c.response);
        return true;
      });
    }
  }
});

test('unparseable messages and replies to unknown refs are dropped without disturbing later traffic', async (t) => {
  const { net, ws } = setup(t);
  ws.open();
  const lobby = net.channel('lobby');
  const events = [];
  lobby.on('presence_diff', (p) => events.push(p));
  let outcome = 'pending';
  lobby.push('set_status', { status: 'practice' }).then(
    (r) => (outcome = r),
    (e) => (outcome = e),
  );

  for (const junk of ['not json', '[null, "1"', '', '42', 'null', '{"event":"phx_reply"}'])
    ws.receiveText(junk);
  ws.receive([null, '99', 'lobby', 'phx_reply', { status: 'ok', response: { wrong: true } }]);
  await settle();
  assert.equal(outcome, 'pending');

  ws.receive([null, '1', 'lobby', 'phx_reply', { status: 'ok', response: { right: true } }]);
  ws.receive([null, null, 'lobby', 'presence_diff', { joins: {}, leaves: {} }]);
  await settle();
  assert.deepEqual(outcome, { right: true });
  assert.deepEqual(events, [{ joins: {}, leaves: {} }]);
});

test('a server event reaches every handler of its topic in registration order, past a throwing one', (t) => {
  const { net, ws } = setup(t);
  ws.open();
  const calls = [];
  net
    .channel('lobby')
    .on('presence_diff', (p) => calls.push(['first', p]))
    .on('presence_diff', () => {
      throw new Error('broken handler');
    })
    .on('presence_diff', (p) => calls.push(['third', p]))
    .on('presence_state', (p) => calls.push(['state', p]));
  net.channel('chat:GLOBAL').on('presence_diff', (p) => calls.push(['chat', p]));

  // Position 0 is not looked at: any join_ref, or none, reaches the topic.
  ws.receive(['stale', null, 'lobby', 'presence_diff', { joins: { a: 1 }, leaves: {} }]);
  ws.receive([null, null, 'lobby', 'presence_diff', null]);
  ws.receive([null, null, 'elsewhere', 'presence_diff', { joins: {}, leaves: {} }]);

  assert.deepEqual(calls, [
    ['first', { joins: { a: 1 }, leaves: {} }],
    ['third', { joins: { a: 1 }, leaves: {} }],
    ['first', {}],
    ['third', {}],
  ]);
});

test('status listeners hear every change in registration order, past a throwing one', (t) => {
  const { Fake, net, ws, statuses } = setup(t);
  const later = [];
  net
    .onStatus(() => {
      throw new Error('broken listener');
    })
    .onStatus((s) => later.push(s));
  ws.open();
  ws.drop();
  t.mock.timers.tick(1000);
  Fake.last.open();

  assert.deepEqual(statuses, ['open', 'closed', 'connecting', 'open']);
  assert.deepEqual(later, statuses);
});

test('channel returns one object per topic, and on and onStatus chain', (t) => {
  const { net } = setup(t);
  const lobby = net.channel('lobby');
  assert.equal(net.channel('lobby'), lobby);
  assert.notEqual(net.channel('chat:GLOBAL'), lobby);
  assert.equal(
    lobby.on('x', () => {}),
    lobby,
  );
  assert.equal(
    net.onStatus(() => {}),
    net,
  );
  assert.deepEqual([...net.channels.keys()], ['lobby', 'chat:GLOBAL']);
});
