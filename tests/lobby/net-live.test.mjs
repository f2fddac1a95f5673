// The lobby client against the lobby test server over real sockets on 127.0.0.1.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connectLobby } from '../../ui/lobby-net.js';
import { defaultTopics, startLobbyServer } from '../../tools/devserver/lobby-server.mjs';
import { collect, useRealWebSocket, watchStatus } from './support/live.mjs';

// Sockets keep the process alive, so a promise that never settles would hang the run: a hang
// guard only, past the guards of the waits inside a test, which then say what never came.
const LIMIT = { timeout: 120_000 };

async function setup(t, serverOptions, { token = 'tok-1', name = 'PLAYER ONE' } = {}) {
  useRealWebSocket(t);
  const server = await startLobbyServer(serverOptions);
  const net = connectLobby({ url: server.url, token, name });
  const status = watchStatus(net);
  // Disconnect first, so the server's close is not taken for a drop to recover from.
  t.after(async () => {
    net.disconnect();
    await server.close();
  });
  return { server, net, status };
}

test(
  'the lobby join shows the player in presence_state, and set_status is answered and comes back as a leave and a join',
  LIMIT,
  async (t) => {
    const { server, net } = await setup(t);
    const lobby = net.channel('lobby');
    const inbox = collect(lobby, ['presence_state', 'presence_diff']);

    assert.deepEqual(await lobby.join(), {});
    const state = await inbox.next('presence_state');
    assert.deepEqual(Object.keys(state), ['PLAYER ONE']);
    const [meta] = state['PLAYER ONE'].metas;
    assert.equal(meta.username, 'PLAYER ONE');
    assert.equal(meta.status, 'lobby');
    assert.equal(meta.phx_ref.length, 16);
    assert.deepEqual(server.clients()[0].params, {
      vsn: '2.0.0',
      token: 'tok-1',
      name: 'PLAYER ONE',
    });

    const ownJoin = await inbox.next('presence_diff');
    assert.deepEqual(ownJoin, { joins: { 'PLAYER ONE': { metas: [meta] } }, leaves: {} });

    assert.deepEqual(await lobby.push('set_status', { status: 'practice' }), {});
    const diff = await inbox.next('presence_diff');
    assert.deepEqual(diff.leaves, { 'PLAYER ONE': { metas: [meta] } });
    const [moved] = diff.joins['PLAYER ONE'].metas;
    assert.equal(moved.status, 'practice');
    assert.equal(moved.phx_ref_prev, meta.phx_ref);
    assert.notEqual(moved.phx_ref, meta.phx_ref);
  },
);

test(
  'the chat join brings the history, a say comes back as new_msg, and a refused say rejects with its reason and response',
  LIMIT,
  async (t) => {
    const history = [{ t: '10:42', u: 'BLAZE_RUNNER', msg: 'gg wp!' }];
    const { server, net } = await setup(t, {
      topics: { ...defaultTopics(), 'chat:GLOBAL': { chat: true, history } },
      clock: () => '10:45',
    });
    const chat = net.channel('chat:GLOBAL');
    const inbox = collect(chat, ['history', 'new_msg']);

    await chat.join();
    assert.deepEqual(await inbox.next('history'), { messages: history });
    assert.deepEqual(await chat.push('say', { msg: 'hello' }), {});
    assert.deepEqual(await inbox.next('new_msg'), { t: '10:45', u: 'PLAYER ONE', msg: 'hello' });

    server.setError('chat:GLOBAL', 'say', { reason: 'muted', until: '10:50' });
    await assert.rejects(chat.push('say', { msg: 'again' }), (err) => {
      assert.equal(err.message, 'muted');
      assert.deepEqual(err.response, { reason: 'muted', until: '10:50' });
      return true;
    });
  },
);

test('joins and pushes the server will not serve reject with its reason', LIMIT, async (t) => {
  const { server, net, status } = await setup(t);
  server.refuseJoins('lobby', { reason: 'unauthorized' });
  const cases = [
    {
      what: 'a join the channel refuses',
      run: () => net.channel('lobby').join(),
      reason: 'unauthorized',
    },
    {
      what: 'a join of a topic with no channel',
      run: () => net.channel('nowhere').join(),
      reason: 'unmatched topic',
    },
    {
      what: 'a push on a topic not joined',
      run: () => net.channel('chat:GLOBAL').push('say', { msg: 'x' }),
      reason: 'unmatched topic',
    },
  ];
  await status.until('open');
  for (const c of cases) {
    await assert.rejects(c.run(), (err) => {
      assert.equal(err.message, c.reason, c.what);
      assert.deepEqual(err.response, { reason: c.reason }, c.what);
      return true;
    });
  }
});

test(
  'a refused token never opens and the client keeps trying, while an accepted one opens',
  LIMIT,
  async (t) => {
    for (const c of [
      { token: 'wrong', opens: false },
      { token: 'right', opens: true },
    ]) {
      await t.test(`token ${c.token}`, async (t) => {
        const { server, status } = await setup(t, { tokens: ['right'] }, { token: c.token });
        const first = await status.next();
        if (c.opens) {
          assert.equal(first, 'open');
          assert.deepEqual(server.refused, []);
        } else {
          assert.equal(first, 'closed');
          assert.equal(await status.next(), 'connecting', 'a retry follows the refusal');
          assert.deepEqual(
            server.refused.map((r) => r.reason),
            ['token'],
          );
        }
      });
    }
  },
);

test(
  'after a server drop the client rejects what was pending, reconnects, rejoins in order and hears __rejoined and fresh presence',
  LIMIT,
  async (t) => {
    const { server, net, status } = await setup(t, {
      topics: { ...defaultTopics(), lobby: { presence: true, events: { hold: () => undefined } } },
    });
    const lobby = net.channel('lobby');
    const chat = net.channel('chat:GLOBAL');
    const lobbyIn = collect(lobby, ['presence_state', '__rejoined']);
    const chatIn = collect(chat, ['history', '__rejoined']);
    await lobby.join();
    await chat.join();
    await lobbyIn.next('presence_state');
    await chatIn.next('history');
    await status.until('open');

    const held = lobby.push('hold');
    // A hang guard only: the push reaches the server at once.
    await server.waitFor((e) => e.dir === 'in' && e.frame[3] === 'hold', 60_000);
    server.dropAll();
    await assert.rejects(held, { message: 'socket closed' });
    assert.equal(await status.next(), 'closed');
    assert.equal(await status.next(), 'connecting');
    assert.equal(await status.next(), 'open');

    assert.deepEqual(await lobbyIn.next('__rejoined'), {});
    assert.deepEqual(await chatIn.next('__rejoined'), {});
    const state = await lobbyIn.next('presence_state');
    assert.equal(state['PLAYER ONE'].metas[0].status, 'lobby');
    await chatIn.next('history');

    const [second] = server.clients();
    const joins = server
      .frames((e) => e.dir === 'in' && e.client === second.id)
      .map((e) => e.frame);
    assert.deepEqual(joins, [
      ['4', '4', 'lobby', 'phx_join', {}],
      ['5', '5', 'chat:GLOBAL', 'phx_join', {}],
    ]);
    assert.deepEqual(await lobby.push('set_status', { status: 'practice' }), {});
  },
);
