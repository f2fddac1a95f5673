// The lobby client's connection life: the join outbox, backoff, rejoins,
// heartbeat and disconnect, over a hand-driven WebSocket and a mocked clock.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connectLobby, HEARTBEAT_MS } from '../../ui/lobby-net.js';
import { installFakeWebSocket } from './support/fake-socket.mjs';

const BASE = 'wss://lobby.example.test/socket/websocket';
const TEN_MINUTES = 10 * 60 * 1000;

function setup(t) {
  const Fake = installFakeWebSocket(t);
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const net = connectLobby({ url: BASE, token: 'tok', name: 'PLAYER' });
  const statuses = [];
  net.onStatus((s) => statuses.push(s));
  return { Fake, net, ws: Fake.last, statuses };
}

const ok = (response = {}) => ({ status: 'ok', response });

test('a join asked for before the first open waits and goes out on open, while a push then is refused as offline', async (t) => {
  const { net, ws } = setup(t);
  const lobby = net.channel('lobby');
  const joined = lobby.join();
  await assert.rejects(lobby.push('set_status', { status: 'practice' }), { message: 'offline' });

  ws.open();
  assert.deepEqual(ws.frames(), [['1', '1', 'lobby', 'phx_join', {}]]);
  ws.receive(['1', '1', 'lobby', 'phx_reply', ok({ hello: 1 })]);
  assert.deepEqual(await joined, { hello: 1 });

  // The refused push used up ref 2.
  lobby.push('set_status', { status: 'lobby' });
  assert.deepEqual(ws.frames().at(-1), ['1', '3', 'lobby', 'set_status', { status: 'lobby' }]);
});

test('a push while waiting to reconnect is refused as offline and never sent later', async (t) => {
  const { Fake, net, ws } = setup(t);
  ws.open();
  const chat = net.channel('chat:GLOBAL');
  ws.drop();
  await assert.rejects(chat.push('say', { msg: 'lost' }), { message: 'offline' });

  t.mock.timers.tick(1000);
  Fake.last.open();
  assert.deepEqual(Fake.last.frames(), []);
});

test('a failed first attempt rejects the queued join with socket closed, yet its frame goes out on the next open and the channel still gets server events', async (t) => {
  const { Fake, net, ws, statuses } = setup(t);
  const states = [];
  const lobby = net.channel('lobby').on('presence_state', (p) => states.push(p));
  const joined = lobby.join();

  ws.drop();
  await assert.rejects(joined, { message: 'socket closed' });

  t.mock.timers.tick(1000);
  const ws2 = Fake.last;
  assert.notEqual(ws2, ws);
  ws2.open();
  // Sent once, from the outbox: no connection had opened before, so no rejoin.
  assert.deepEqual(ws2.frames(), [['1', '1', 'lobby', 'phx_join', {}]]);

  ws2.receive(['1', '1', 'lobby', 'phx_reply', ok()]);
  ws2.receive(['1', null, 'lobby', 'presence_state', { PLAYER: { metas: [{ status: 'lobby' }] } }]);
  assert.deepEqual(states, [{ PLAYER: { metas: [{ status: 'lobby' }] } }]);
  assert.deepEqual(statuses, ['closed', 'connecting', 'open']);
});

test('failed attempts wait 1, 2, 4, 8, 16, 30 and 30 seconds, and an open starts the sequence over', (t) => {
  const { Fake } = setup(t);
  const waitsBeforeAttempt = (ms) => {
    const before = Fake.instances.length;
    Fake.last.drop();
    t.mock.timers.tick(ms - 1);
    assert.equal(Fake.instances.length, before, `no attempt before ${ms} ms`);
    t.mock.timers.tick(1);
    assert.equal(Fake.instances.length, before + 1, `an attempt at ${ms} ms`);
  };

  for (const ms of [1000, 2000, 4000, 8000, 16000, 30000, 30000]) waitsBeforeAttempt(ms);
  Fake.last.open();
  waitsBeforeAttempt(1000);
  waitsBeforeAttempt(2000);
});

test('a socket that cannot even be created is retried on the same backoff, and no closed is reported for it', (t) => {
  const { Fake, statuses } = setup(t);
  Fake.throwOnCreate = 2;
  Fake.last.drop();

  t.mock.timers.tick(1000);
  assert.equal(Fake.creationFailures, 1);
  t.mock.timers.tick(1999);
  assert.equal(Fake.creationFailures, 1);
  t.mock.timers.tick(1);
  assert.equal(Fake.creationFailures, 2);
  t.mock.timers.tick(3999);
  assert.equal(Fake.instances.length, 1);
  t.mock.timers.tick(1);
  assert.equal(Fake.instances.length, 2);
  assert.deepEqual(statuses, ['closed', 'connecting', 'connecting', 'connecting']);
});

test('on reconnect every joined channel is rejoined in creation order before the outbox is flushed, a join still queued is sent once, and a good rejoin reply arrives as __rejoined', async (t) => {
  const { Fake, net, ws, statuses } = setup(t);
  ws.open();
  const rejoined = [];
  const lobby = net.channel('lobby').on('__rejoined', (r) => rejoined.push(['lobby', r]));
  const chat = net.channel('chat:GLOBAL').on('__rejoined', (r) => rejoined.push(['chat', r]));
  net.channel('never-joined').on('__rejoined', (r) => rejoined.push(['never-joined', r]));
  lobby.join();
  chat.join({ room: 'GLOBAL' });
  ws.receive(['1', '1', 'lobby', 'phx_reply', ok()]);
  ws.receive(['2', '2', 'chat:GLOBAL', 'phx_reply', ok()]);
  const held = lobby.push('set_status', { status: 'practice' });

  ws.drop();
  await assert.rejects(held, { message: 'socket closed' });
  const late = net.channel('late').on('__rejoined', (r) => rejoined.push(['late', r]));
  const lateJoined = late.join();

  t.mock.timers.tick(1000);
  const ws2 = Fake.last;
  statuses.length = 0;
  ws2.open();
  assert.deepEqual(ws2.frames(), [
    ['5', '5', 'lobby', 'phx_join', {}],
    ['6', '6', 'chat:GLOBAL', 'phx_join', { room: 'GLOBAL' }],
    ['4', '4', 'late', 'phx_join', {}],
  ]);
  assert.deepEqual(statuses, ['open']);

  ws2.receive(['5', '5', 'lobby', 'phx_reply', ok({ users: 3 })]);
  ws2.receive([
    '6',
    '6',
    'chat:GLOBAL',
    'phx_reply',
    { status: 'error', response: { reason: 'closed' } },
  ]);
  ws2.receive(['4', '4', 'late', 'phx_reply', ok({ first: true })]);
  assert.deepEqual(await lateJoined, { first: true });
  assert.deepEqual(rejoined, [['lobby', { users: 3 }]]);
  // Pushes on the late channel go under the join the server kept.
  late.push('say', {}).catch(() => {});
  assert.equal(ws2.frames().at(-1)[0], '4');
});

test('the heartbeat goes out every 30 s while open, its reply reaches nobody, a missing reply closes nothing, and it stops with the socket', (t) => {
  const { Fake, net, ws, statuses } = setup(t);
  const reached = [];
  net
    .channel('phoenix')
    .on('phx_reply', (p) => reached.push(p))
    .on('heartbeat', (p) => reached.push(p));
  ws.open();
  statuses.length = 0;

  t.mock.timers.tick(HEARTBEAT_MS - 1);
  assert.deepEqual(ws.frames(), []);
  t.mock.timers.tick(1);
  assert.deepEqual(ws.frames(), [[null, '1', 'phoenix', 'heartbeat', {}]]);
  ws.receive([null, '1', 'phoenix', 'phx_reply', ok()]);
  assert.deepEqual(reached, []);
  assert.deepEqual(statuses, []);

  t.mock.timers.tick(4 * HEARTBEAT_MS);
  assert.equal(ws.frames().length, 5);
  assert.equal(ws.closeCalls, 0);

  ws.drop();
  t.mock.timers.tick(1000);
  const ws2 = Fake.last;
  t.mock.timers.tick(3 * HEARTBEAT_MS);
  assert.equal(ws.frames().length, 5, 'no heartbeat after the close');

  // One heartbeat per period on the new socket: restarted, not stacked.
  ws2.open();
  t.mock.timers.tick(HEARTBEAT_MS);
  assert.deepEqual(ws2.frames(), [[null, '6', 'phoenix', 'heartbeat', {}]]);
});

test('disconnect ends the client for good, whether the socket is open, still connecting, or already waiting to reconnect', async (t) => {
  const cases = [
    { state: 'open', prepare: (ws) => ws.open(), reportsClosed: true },
    { state: 'connecting', prepare: () => {}, reportsClosed: true },
    { state: 'waiting', prepare: (ws) => (ws.open(), ws.drop()), reportsClosed: false },
  ];
  for (const c of cases) {
    await t.test(`from ${c.state}`, async (t) => {
      const { Fake, net, ws, statuses } = setup(t);
      c.prepare(ws);
      const held =
        ws.readyState === 1
          ? net.channel('lobby').push('set_status', { status: 'practice' })
          : null;
      const sentBefore = ws.sent.length;
      const statusesBefore = statuses.length;

      net.disconnect();
      if (held) await assert.rejects(held, { message: 'socket closed' });
      t.mock.timers.tick(TEN_MINUTES);

      assert.equal(Fake.instances.length, 1, 'no further connection attempt');
      assert.equal(ws.sent.length, sentBefore, 'no heartbeat after disconnect');
      assert.deepEqual(statuses.slice(statusesBefore), c.reportsClosed ? ['closed'] : []);
    });
  }
});
