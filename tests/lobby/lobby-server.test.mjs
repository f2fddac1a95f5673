// The lobby test server answers as the production lobby server does: checked
// with the official Phoenix JavaScript client and with frames sent by hand.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { Presence, Socket } from 'phoenix';
import { startLobbyServer } from '../../tools/devserver/lobby-server.mjs';
import { rawClient, upgradeOutcome } from './support/live.mjs';

// Sockets keep the process alive, so a promise that never settles would hang the run: a hang
// guard only, past the guards of the waits inside a test, which then say what never came.
const LIMIT = { timeout: 120_000 };

async function serve(t, options) {
  const server = await startLobbyServer(options);
  t.after(() => server.close());
  return server;
}

async function connected(t, server, query = 'vsn=2.0.0&name=ALICE') {
  const c = await rawClient(`${server.url}?${query}`);
  t.after(() => c.close());
  return c;
}

function phoenixSocket(t, server, params) {
  const socket = new Socket(server.url.replace(/\/websocket$/, ''), {
    transport: WebSocket,
    params,
    // Its own reconnect would outlive the test after the server closes.
    reconnectAfterMs: () => 60_000,
    // How long a join or a push may wait for its reply: a hang guard, the server answers at once.
    timeout: 60_000,
  });
  socket.connect();
  t.after(() => socket.disconnect());
  return socket;
}

const joinOk = (channel) =>
  new Promise((resolve, reject) => {
    channel
      .join()
      .receive('ok', resolve)
      .receive('error', reject)
      .receive('timeout', () => reject(new Error('join timed out')));
  });

const pushOk = (channel, event, payload) =>
  new Promise((resolve, reject) => {
    channel
      .push(event, payload)
      .receive('ok', resolve)
      .receive('error', reject)
      .receive('timeout', () => reject(new Error('push timed out')));
  });

// Looks every few milliseconds until `check` holds; the deadline is a hang guard only.
const waitUntil = (check, label) =>
  new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      if (check()) return resolve();
      if (Date.now() - started > 60_000) return reject(new Error(`never happened: ${label}`));
      setTimeout(poll, 10);
    };
    poll();
  });

test(
  'the official Phoenix client joins, pushes with a reply and follows presence_state and presence_diff',
  LIMIT,
  async (t) => {
    const server = await serve(t, { clock: () => '11:00' });
    const alice = phoenixSocket(t, server, { token: 't-alice', name: 'ALICE' });
    const lobby = alice.channel('lobby', {});
    const presence = new Presence(lobby);
    const diffs = [];
    lobby.on('presence_diff', (d) => diffs.push(d));
    const listed = () =>
      Object.fromEntries(presence.list((id, { metas }) => [id, metas.map((m) => m.status)]));

    assert.deepEqual(await joinOk(lobby), {});
    await waitUntil(() => listed().ALICE, 'ALICE listed');

    const bob = phoenixSocket(t, server, { name: 'BOB' });
    await joinOk(bob.channel('lobby', {}));
    await waitUntil(() => listed().BOB, 'BOB listed');

    assert.deepEqual(await pushOk(lobby, 'set_status', { status: 'practice' }), {});
    await waitUntil(() => listed().ALICE?.[0] === 'practice', 'ALICE in practice');
    assert.deepEqual(listed(), { ALICE: ['practice'], BOB: ['lobby'] });
    const change = diffs.at(-1);
    assert.equal(change.joins.ALICE.metas[0].phx_ref_prev, change.leaves.ALICE.metas[0].phx_ref);

    const chat = alice.channel('chat:GLOBAL', {});
    const said = [];
    chat.on('new_msg', (m) => said.push(m));
    await joinOk(chat);
    await pushOk(chat, 'say', { msg: 'hi bob' });
    await waitUntil(() => said.length === 1, 'new_msg');
    assert.deepEqual(said, [{ t: '11:00', u: 'ALICE', msg: 'hi bob' }]);

    bob.disconnect();
    await waitUntil(() => !listed().BOB, 'BOB gone');
    assert.deepEqual(Object.keys(diffs.at(-1).leaves), ['BOB']);
  },
);

test(
  'upgrades off the socket path, with an unknown vsn or with a refused token are refused',
  LIMIT,
  async (t) => {
    const server = await serve(t, { tokens: ['good'] });
    const cases = [
      { url: `${server.url}?vsn=2.0.0&token=good&name=A`, outcome: 'open' },
      { url: `${server.url}?vsn=1.0.0&token=good`, outcome: 403 },
      { url: `${server.url}?token=good`, outcome: 403 },
      { url: `${server.url}?vsn=2.0.0&token=bad`, outcome: 403 },
      { url: `${server.url}?vsn=2.0.0`, outcome: 403 },
      { url: `ws://127.0.0.1:${server.port}/socket?vsn=2.0.0&token=good`, outcome: 404 },
    ];
    for (const c of cases) assert.equal(await upgradeOutcome(c.url), c.outcome, c.url);
  },
);

test(
  "joins are answered ok, refused with the channel's reason, or as an unmatched topic",
  LIMIT,
  async (t) => {
    const server = await serve(t, {
      authorizeJoin: ({ topic, client }) =>
        topic === 'chat:GLOBAL' && client.name === 'ALICE' ? { reason: 'banned' } : undefined,
    });
    const c = await connected(t, server);
    c.send(['1', '1', 'chat:GLOBAL', 'phx_join', {}]);
    assert.deepEqual(await c.next(), [
      '1',
      '1',
      'chat:GLOBAL',
      'phx_reply',
      { status: 'error', response: { reason: 'banned' } },
    ]);
    c.send(['2', '2', 'nowhere', 'phx_join', {}]);
    assert.deepEqual(await c.next(), [
      null,
      '2',
      'nowhere',
      'phx_reply',
      { status: 'error', response: { reason: 'unmatched topic' } },
    ]);
    c.send(['2', '3', 'nowhere', 'say', { msg: 'x' }]);
    assert.deepEqual(await c.next(), [
      null,
      '3',
      'nowhere',
      'phx_reply',
      { status: 'error', response: { reason: 'unmatched topic' } },
    ]);
    c.send([null, '4', 'phoenix', 'heartbeat', {}]);
    assert.deepEqual(await c.next(), [
      null,
      '4',
      'phoenix',
      'phx_reply',
      { status: 'ok', response: {} },
    ]);
    c.send(['5', '5', 'lobby', 'phx_join', {}]);
    assert.deepEqual(await c.next(), [
      '5',
      '5',
      'lobby',
      'phx_reply',
      { status: 'ok', response: {} },
    ]);
    assert.equal((await c.next())[3], 'presence_state');
  },
);

test(
  'a second join of a topic gets a new ok reply, then phx_close for the old join_ref, and the old join_ref is no longer answered',
  LIMIT,
  async (t) => {
    const server = await serve(t, { clock: () => '09:00' });
    const c = await connected(t, server);
    c.send(['1', '1', 'chat:GLOBAL', 'phx_join', {}]);
    assert.equal((await c.next())[4].status, 'ok');
    assert.deepEqual(await c.next(), ['1', null, 'chat:GLOBAL', 'history', { messages: [] }]);

    c.send(['2', '2', 'chat:GLOBAL', 'phx_join', {}]);
    assert.deepEqual(await c.next(), [
      '2',
      '2',
      'chat:GLOBAL',
      'phx_reply',
      { status: 'ok', response: {} },
    ]);
    assert.deepEqual(await c.next(), ['1', '1', 'chat:GLOBAL', 'phx_close', {}]);
    assert.deepEqual(await c.next(), ['2', null, 'chat:GLOBAL', 'history', { messages: [] }]);

    c.send(['1', '3', 'chat:GLOBAL', 'say', { msg: 'stale' }]);
    c.send(['2', '4', 'chat:GLOBAL', 'say', { msg: 'fresh' }]);
    assert.deepEqual(await c.next(), [
      null,
      null,
      'chat:GLOBAL',
      'new_msg',
      { t: '09:00', u: 'ALICE', msg: 'fresh' },
    ]);
    assert.deepEqual(await c.next(), [
      '2',
      '4',
      'chat:GLOBAL',
      'phx_reply',
      { status: 'ok', response: {} },
    ]);
    assert.deepEqual(server.history('chat:GLOBAL'), [{ t: '09:00', u: 'ALICE', msg: 'fresh' }]);
  },
);

test(
  "a crashed or server-closed channel is announced with the join's refs and its presence leaves",
  LIMIT,
  async (t) => {
    for (const c of [
      { how: 'crash', event: 'phx_error', payload: { reason: 'channel_crash' } },
      { how: 'closeChannel', event: 'phx_close', payload: {} },
      { how: 'unknown event', event: 'phx_error', payload: { reason: 'channel_crash' } },
    ]) {
      await t.test(c.how, async (t) => {
        const server = await serve(t);
        const alice = await connected(t, server, 'vsn=2.0.0&name=ALICE');
        const bob = await connected(t, server, 'vsn=2.0.0&name=BOB');
        alice.send(['1', '1', 'lobby', 'phx_join', {}]);
        await alice.next(); // reply
        await alice.next(); // presence_state
        await alice.next(); // own join diff
        bob.send(['7', '7', 'lobby', 'phx_join', {}]);
        await bob.next(); // reply
        await bob.next(); // presence_state
        await bob.next(); // own join diff
        assert.deepEqual(Object.keys((await alice.next())[4].joins), ['BOB']);

        if (c.how === 'unknown event') bob.send(['7', '8', 'lobby', 'dance', {}]);
        else server[c.how]('lobby', server.clients().find((x) => x.name === 'BOB').id);
        assert.deepEqual(await bob.next(), ['7', '7', 'lobby', c.event, c.payload]);
        const leave = (await alice.next())[4];
        assert.deepEqual(Object.keys(leave.leaves), ['BOB']);

        bob.send(['7', '9', 'lobby', 'set_status', { status: 'practice' }]);
        assert.deepEqual(await bob.next(), [
          null,
          '9',
          'lobby',
          'phx_reply',
          { status: 'error', response: { reason: 'unmatched topic' } },
        ]);
      });
    }
  },
);

test(
  'presence metas carry 16-character refs, and a status change is one diff leaving the old meta and joining the new one',
  LIMIT,
  async (t) => {
    const server = await serve(t);
    const c = await connected(t, server, 'vsn=2.0.0&token=x&name=PLAYER+ONE');
    c.send(['1', '1', 'lobby', 'phx_join', {}]);
    await c.next();
    const [, , , event, state] = await c.next();
    assert.equal(event, 'presence_state');
    const [meta] = state['PLAYER ONE'].metas;
    assert.match(meta.phx_ref, /^[A-Za-z0-9_-]{16}$/);
    await c.next(); // own join diff

    c.send(['1', '2', 'lobby', 'set_status', { status: 'practice' }]);
    const [, , , diffEvent, diff] = await c.next();
    assert.equal(diffEvent, 'presence_diff');
    const [joined] = diff.joins['PLAYER ONE'].metas;
    assert.deepEqual(diff.leaves, { 'PLAYER ONE': { metas: [meta] } });
    assert.deepEqual(
      { ...joined, phx_ref: '*' },
      { ...meta, status: 'practice', phx_ref: '*', phx_ref_prev: meta.phx_ref },
    );
    assert.match(joined.phx_ref, /^[A-Za-z0-9_-]{16}$/);
    assert.deepEqual(await c.next(), [
      '1',
      '2',
      'lobby',
      'phx_reply',
      { status: 'ok', response: {} },
    ]);

    c.send(['1', '3', 'lobby', 'set_status', { status: 'asleep' }]);
    assert.deepEqual(await c.next(), [
      '1',
      '3',
      'lobby',
      'phx_reply',
      { status: 'error', response: { reason: 'invalid status' } },
    ]);
  },
);
