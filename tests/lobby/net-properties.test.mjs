// The lobby client against arbitrary server frames and arbitrary orders of socket events, client
// calls and time, over a hand-driven WebSocket and a mocked clock. Each run is played twice at
// once: on the real client and on a small model of what the channel protocol says must happen,
// and after every step the two must agree on the frames sent, the events handed to handlers and
// how every request has ended so far.

import { describe, mock, test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { connectLobby, HEARTBEAT_MS, PUSH_TIMEOUT_MS } from '../../ui/lobby-net.js';
import { FakeWebSocket, installFakeWebSocket } from './support/fake-socket.mjs';

const BASE = 'wss://lobby.example.test/socket/websocket';
const RUNS = 300;

// Topics the page could ask for, a few of them names an object already carries.
const TOPICS = ['lobby', 'chat:GLOBAL', 'phoenix', '__proto__', 'toString'];
// Every channel gets a recording handler for each of these.
const EVENTS = [
  'phx_reply',
  'presence_state',
  'presence_diff',
  'new_msg',
  'history',
  'phx_close',
  'phx_error',
  '__rejoined',
  'heartbeat',
  'toString',
  '__proto__',
];
const PUSH_EVENTS = ['set_status', 'say', 'phx_leave'];

// Lets promise callbacks that are already due run; setImmediate is not among the mocked timers.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// A JSON round trip, so an expected value compares as the wire would carry it (-0 is 0 there).
const wire = (v) => JSON.parse(JSON.stringify(v));

// What a request's rejection says, by the protocol: the reply's reason when it is one that can be
// read, else "error".
function reasonText(reason) {
  if (typeof reason === 'string' && reason !== '') return reason;
  if (typeof reason === 'number' || typeof reason === 'boolean') return String(reason);
  return 'error';
}

// --- what can happen ------------------------------------------------------------------------------

const oddKey = fc.constantFrom(
  'toString',
  'valueOf',
  '__proto__',
  'constructor',
  'then',
  'reason',
  'response',
  'status',
);
const { json } = fc.letrec((tie) => ({
  json: fc.oneof(
    { depthSize: 'small', maxDepth: 3 },
    fc.constant(null),
    fc.boolean(),
    fc.integer({ min: -5, max: 40 }),
    fc.double({ noNaN: true, noDefaultInfinity: true }),
    fc.string({ maxLength: 6 }),
    fc.array(tie('json'), { maxLength: 3 }),
    fc.dictionary(fc.oneof(oddKey, fc.string({ maxLength: 3 })), tie('json'), { maxKeys: 3 }),
  ),
}));

const replyBody = fc.oneof(
  {
    weight: 4,
    arbitrary: fc.record(
      {
        status: fc.oneof(
          { weight: 3, arbitrary: fc.constant('ok') },
          { weight: 2, arbitrary: fc.constantFrom('error', 'timeout') },
          { weight: 1, arbitrary: fc.oneof(fc.constantFrom('OK', ''), json) },
        ),
        response: fc.oneof(
          json,
          fc.record({ reason: fc.oneof(fc.string({ maxLength: 6 }), json) }, { requiredKeys: [] }),
        ),
      },
      { requiredKeys: [] },
    ),
  },
  { weight: 1, arbitrary: json },
);

const refish = fc.oneof(
  fc.constant(null),
  fc.integer({ min: 0, max: 30 }).map(String),
  fc.integer({ min: 0, max: 30 }),
  json,
);
const serverTopic = fc.oneof(fc.constantFrom(...TOPICS, 'nobody'), json);
const serverEvent = fc.oneof(fc.constantFrom(...EVENTS, 'unknown'), json);
const wellFormed = fc
  .tuple(refish, refish, serverTopic, serverEvent, fc.oneof(json, replyBody))
  .map((f) => JSON.stringify(f));
const frameText = fc.oneof(
  { weight: 4, arbitrary: wellFormed },
  // Too few or too many elements.
  fc.array(json, { maxLength: 7 }).map((f) => JSON.stringify(f)),
  fc
    .tuple(refish, refish, serverTopic, serverEvent, fc.array(json, { maxLength: 2 }))
    .map(([joinRef, ref, topic, event, rest]) =>
      JSON.stringify([joinRef, ref, topic, event, ...rest]),
    ),
  // JSON that is not a frame at all.
  json.map((v) => JSON.stringify(v)),
  // Cut short: not JSON any more.
  fc.tuple(wellFormed, fc.nat()).map(([s, n]) => s.slice(0, n % s.length)),
  fc.string({ maxLength: 8 }),
);

const show = (v) => fc.stringify(v);
const action = (fields, text) => ({ ...fields, [fc.toStringMethod]: () => text });
const withPayload = (payload) => (payload === undefined ? '' : ` ${show(payload)}`);

// One builder per step, each printing as a line of a counterexample.
const on = {
  open: () => action({ kind: 'open' }, 'socket opens (after reconnecting, if closed)'),
  drop: () => action({ kind: 'drop' }, 'socket errors and closes'),
  close: () => action({ kind: 'close' }, 'socket closes'),
  error: () => action({ kind: 'error' }, 'socket reports an error'),
  failNext: () => action({ kind: 'failNext' }, 'the next socket cannot be created'),
  push: (topic, event, payload) =>
    action(
      { kind: 'push', topic, event, payload },
      `push ${topic} ${event}${withPayload(payload)}`,
    ),
  join: (topic, payload) =>
    action({ kind: 'join', topic, payload }, `join ${topic}${withPayload(payload)}`),
  listen: (topic) => action({ kind: 'listen', topic }, `listen on ${topic}`),
  frame: (text) => action({ kind: 'frame', text }, `receive ${JSON.stringify(text)}`),
  binary: (type) => action({ kind: 'binary', type }, `receive data of type ${type}`),
  // #pick counts back from the newest, round the refs there are.
  reply: (to, pick, asNumber, body) =>
    action(
      { kind: 'reply', to, pick, asNumber, body },
      `reply to the ${to === 'waiting' ? 'request waiting' : 'ref taken'} #${pick} from the newest${asNumber ? ', its ref as a number,' : ''} with ${show(body)}`,
    ),
  tick: (ms) => action({ kind: 'tick', ms }, `${ms} ms pass`),
  disconnect: () => action({ kind: 'disconnect' }, 'the page disconnects'),
};

// Weighted so that a run mostly keeps a socket going: a disconnect ends the client for good.
const actions = fc.oneof(
  { weight: 40, arbitrary: fc.constant(on.open()) },
  { weight: 8, arbitrary: fc.constant(on.drop()) },
  { weight: 4, arbitrary: fc.constant(on.close()) },
  { weight: 4, arbitrary: fc.constant(on.error()) },
  { weight: 4, arbitrary: fc.constant(on.failNext()) },
  {
    weight: 40,
    arbitrary: fc
      .tuple(
        fc.constantFrom(...TOPICS),
        fc.constantFrom(...PUSH_EVENTS),
        fc.option(json, { nil: undefined }),
      )
      .map(([topic, event, payload]) => on.push(topic, event, payload)),
  },
  {
    weight: 30,
    arbitrary: fc
      .tuple(fc.constantFrom(...TOPICS), fc.option(json, { nil: undefined }))
      .map(([topic, payload]) => on.join(topic, payload)),
  },
  { weight: 10, arbitrary: fc.constantFrom(...TOPICS).map(on.listen) },
  { weight: 40, arbitrary: frameText.map(on.frame) },
  {
    weight: 10,
    arbitrary: fc
      .constantFrom('ArrayBuffer', 'Uint8Array', 'Blob', 'undefined', 'number', 'object')
      .map(on.binary),
  },
  {
    // Mostly to a request still waiting, else to any ref taken so far: one answered already, one
    // never sent, a heartbeat's.
    weight: 40,
    arbitrary: fc
      .tuple(
        fc.constantFrom('waiting', 'waiting', 'any'),
        fc.oneof(fc.nat(2), fc.nat()),
        fc.boolean(),
        replyBody,
      )
      .map(([to, pick, asNumber, body]) => on.reply(to, pick, asNumber, body)),
  },
  {
    weight: 30,
    arbitrary: fc
      .oneof(
        {
          weight: 3,
          arbitrary: fc.constantFrom(
            1,
            999,
            1000,
            2000,
            4000,
            PUSH_TIMEOUT_MS - 1,
            PUSH_TIMEOUT_MS,
            16_000,
            HEARTBEAT_MS,
          ),
        },
        { weight: 1, arbitrary: fc.integer({ min: 0, max: 40_000 }) },
      )
      .map(on.tick),
  },
  { weight: 1, arbitrary: fc.constant(on.disconnect()) },
);

// Runs that once failed, played before the random ones.
const FOUND = [
  // A push the server never answers waited for as long as the socket stayed up.
  [on.open(), on.push('chat:GLOBAL', 'say', { msg: 'hi' })],
  // A join asked for after the page disconnected waited for ever.
  [on.disconnect(), on.join('lobby')],
  // A reason with its own toString threw out of onmessage, the request already taken off the
  // waiting list and never ended; a reason of [] read as an empty message.
  [
    on.open(),
    on.push('chat:GLOBAL', 'say'),
    on.reply('waiting', 0, false, { status: 'error', response: { reason: { toString: 1 } } }),
  ],
  [
    on.open(),
    on.push('chat:GLOBAL', 'say'),
    on.reply('waiting', 0, false, { status: 'error', response: { reason: [] } }),
  ],
];

// --- one run --------------------------------------------------------------------------------------

// Drives the client and the model through the steps; answers every disagreement between them.
async function play(steps) {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval'], now: 0 });
  const Fake = FakeWebSocket;
  Fake.instances = [];
  Fake.throwOnCreate = 0;
  Fake.creationFailures = 0;
  const net = connectLobby({ url: BASE, token: 'tok', name: 'PLAYER' });
  const statuses = ['connecting'];
  net.onStatus((status) => statuses.push(status));

  const m = {
    now: 0,
    ref: 0,
    refsTaken: [],
    channels: new Map(),
    outbox: [],
    everOpen: false,
    // ref → { request } for the page's own requests, { rejoin: topic } for the client's
    pending: new Map(),
    hbNext: null,
    closedByUser: false,
  };
  const requests = [];
  const dispatched = [];
  // Every frame sent, in order, and the refs of joins that went through the outbox.
  const sentLog = [];
  const queuedRefs = new Set();

  const current = () => Fake.last;
  const isOpen = () => current().readyState === 1;
  const takeRef = () => {
    m.ref += 1;
    const ref = String(m.ref);
    m.refsTaken.push(ref);
    return ref;
  };

  const channel = (topic) => {
    if (!m.channels.has(topic)) {
      const ch = net.channel(topic);
      for (const event of EVENTS)
        ch.on(event, (payload) => dispatched.push({ topic, event, payload }));
      m.channels.set(topic, { joinRef: null, joinPayload: {} });
    }
    return net.channel(topic);
  };

  const track = (label, promise, ref) => {
    const r = {
      label,
      ref,
      deadline: m.now + PUSH_TIMEOUT_MS,
      expected: null,
      actual: null,
      outcomes: 0,
    };
    promise.then(
      (value) => {
        r.outcomes += 1;
        r.actual = { resolved: value };
      },
      (err) => {
        r.outcomes += 1;
        r.actual = { rejected: err instanceof Error ? err.message : `not an Error: ${show(err)}` };
        if (err?.response !== undefined) r.actual.response = err.response;
      },
    );
    requests.push(r);
    return r;
  };

  const endAll = (message) => {
    for (const entry of m.pending.values())
      if (entry.request) entry.request.expected = { rejected: message };
    m.pending.clear();
  };

  // Time passes: heartbeats take refs in time order, and requests past their timeout end; what
  // the reconnect timers do shows in the sockets themselves.
  const advance = (ms) => {
    const target = m.now + ms;
    const frames = [];
    while (m.hbNext !== null && m.hbNext <= target) {
      const ref = takeRef();
      frames.push([null, ref, 'phoenix', 'heartbeat', {}]);
      m.hbNext += HEARTBEAT_MS;
    }
    for (const [ref, entry] of [...m.pending]) {
      const deadline = entry.request ? entry.request.deadline : entry.deadline;
      if (deadline > target) continue;
      m.pending.delete(ref);
      if (entry.request) entry.request.expected = { rejected: 'timeout' };
    }
    m.now = target;
    mock.timers.tick(ms);
    return frames;
  };

  const onClose = () => {
    endAll('socket closed');
    m.hbNext = null;
  };

  let note = '';
  // Runs one step on the client, answering what the model expects it to send and dispatch.
  const step = (a) => {
    const sock = current();
    const start = m.now;
    const expectFrames = [];
    const expectDispatch = [];
    switch (a.kind) {
      case 'open': {
        // A closed socket comes back first, after however many backoff waits it takes.
        for (
          let waited = 0;
          current().readyState === 3 && !m.closedByUser && waited < 10 * 60_000;
          waited += 1000
        ) {
          expectFrames.push(...advance(1000));
        }
        const connecting = current();
        if (connecting.readyState !== 0)
          return m.now !== start ? { expectFrames, expectDispatch } : null;
        if (m.everOpen) {
          const queuedTopics = new Set(m.outbox.map((f) => f[2]));
          for (const [topic, ch] of m.channels) {
            if (ch.joinRef === null || queuedTopics.has(topic)) continue;
            const ref = takeRef();
            ch.joinRef = ref;
            m.pending.set(ref, { rejoin: topic, deadline: m.now + PUSH_TIMEOUT_MS });
            expectFrames.push([ref, ref, topic, 'phx_join', ch.joinPayload]);
          }
        }
        m.everOpen = true;
        expectFrames.push(...m.outbox);
        m.outbox = [];
        m.hbNext = m.now + HEARTBEAT_MS;
        connecting.open();
        break;
      }
      case 'drop':
      case 'close':
        if (sock.readyState === 3) return null;
        onClose();
        if (a.kind === 'drop') sock.drop();
        else sock._finish();
        break;
      case 'error':
        sock.onerror?.({ type: 'error' });
        break;
      case 'failNext':
        Fake.throwOnCreate += 1;
        break;
      case 'listen':
        channel(a.topic);
        break;
      case 'push': {
        const ch = channel(a.topic);
        const mch = m.channels.get(a.topic);
        const ref = takeRef();
        const payload = a.payload === undefined ? {} : a.payload;
        const r = track(
          `push ${a.topic} ${a.event} (ref ${ref})`,
          ch.push(a.event, a.payload),
          ref,
        );
        if (isOpen()) {
          m.pending.set(ref, { request: r });
          expectFrames.push([mch.joinRef, ref, a.topic, a.event, payload]);
        } else {
          r.expected = { rejected: 'offline' };
        }
        break;
      }
      case 'join': {
        const ch = channel(a.topic);
        const mch = m.channels.get(a.topic);
        const ref = takeRef();
        const payload = a.payload === undefined ? {} : a.payload;
        mch.joinRef = ref;
        mch.joinPayload = payload;
        const r = track(`join ${a.topic} (ref ${ref})`, ch.join(a.payload), ref);
        m.pending.set(ref, { request: r });
        const frame = [ref, ref, a.topic, 'phx_join', payload];
        if (isOpen()) expectFrames.push(frame);
        else {
          m.outbox.push(frame);
          queuedRefs.add(ref);
        }
        break;
      }
      case 'frame':
      case 'reply': {
        if (sock.readyState !== 1) return null;
        let text = a.text;
        if (a.kind === 'reply') {
          const waiting = [...m.pending.keys()];
          const refs = a.to === 'waiting' && waiting.length > 0 ? waiting : m.refsTaken;
          if (refs.length === 0) return null;
          const ref = refs[refs.length - 1 - (a.pick % refs.length)];
          note = `, ref ${ref}`;
          text = JSON.stringify([
            null,
            a.asNumber ? Number(ref) : ref,
            'lobby',
            'phx_reply',
            a.body,
          ]);
        }
        expectDispatch.push(...receiveModel(text));
        sock.receiveText(text);
        break;
      }
      case 'binary': {
        if (sock.readyState !== 1) return null;
        const data = {
          ArrayBuffer: new ArrayBuffer(3),
          Uint8Array: new Uint8Array([91, 93]),
          Blob: new Blob(['[]']),
          undefined: undefined,
          number: 42,
          object: { data: '[]' },
        }[a.type];
        sock.onmessage?.({ type: 'message', data });
        break;
      }
      case 'tick':
        expectFrames.push(...advance(a.ms));
        break;
      case 'disconnect':
        m.closedByUser = true;
        if (sock.readyState !== 3) onClose();
        net.disconnect();
        break;
      default:
        throw new Error(`unknown action ${a.kind}`);
    }
    return { expectFrames, expectDispatch };
  };

  // What a server frame must do, by the protocol: settle the request its ref names, or reach the
  // handlers of its topic and event. Anything that is not a JSON array is nothing.
  function receiveModel(text) {
    let frame;
    try {
      frame = JSON.parse(text);
    } catch {
      return [];
    }
    if (!Array.isArray(frame)) return [];
    const [, ref, topic, event, payload] = frame;
    if (event === 'phx_reply') {
      const entry = typeof ref === 'string' ? m.pending.get(ref) : undefined;
      if (!entry) return [];
      m.pending.delete(ref);
      const body = payload && typeof payload === 'object' ? payload : {};
      const response = body.response ?? {};
      const outcome =
        body.status === 'ok'
          ? { resolved: response }
          : {
              rejected: reasonText(
                response && typeof response === 'object' ? response.reason : undefined,
              ),
              response,
            };
      if (entry.request) entry.request.expected = outcome;
      else if (outcome.resolved !== undefined)
        return [{ topic: entry.rejoin, event: '__rejoined', payload: response }];
      return [];
    }
    if (typeof topic !== 'string' || !m.channels.has(topic) || !EVENTS.includes(event)) return [];
    return [{ topic, event, payload: payload ?? {} }];
  }

  const sentCounts = () => Fake.instances.map((ws) => ws.sent.length);
  const failures = [];
  try {
    for (let i = 0; i < steps.length; i += 1) {
      const a = steps[i];
      note = '';
      const where = () => `step ${i + 1} (${a[fc.toStringMethod]()}${note})`;
      const before = sentCounts();
      const dispatchedBefore = dispatched.length;
      let expected;
      try {
        expected = step(a);
      } catch (err) {
        // A throw out of a socket handler or out of a call the page makes.
        throw new Error(`${where()} threw: ${err?.stack ?? err}`, { cause: err });
      }
      await settle();
      if (expected === null) continue;

      const sentNow = [];
      const sock = current();
      Fake.instances.forEach((ws, k) => {
        const from = before[k] ?? 0;
        if (ws !== sock && ws.sent.length > from)
          failures.push(`${where()}: a frame went out on a socket that is not the current one`);
        for (const text of ws.sent.slice(from)) sentNow.push(JSON.parse(text));
      });
      sentLog.push(...sentNow);
      if (!isDeepEqual(sentNow, wire(expected.expectFrames))) {
        failures.push(
          `${where()}: sent ${show(sentNow)}, the protocol calls for ${show(wire(expected.expectFrames))}`,
        );
      }
      const dispatchedNow = dispatched.slice(dispatchedBefore);
      if (!isDeepEqual(dispatchedNow, expected.expectDispatch)) {
        failures.push(
          `${where()}: handlers got ${show(dispatchedNow)}, the protocol calls for ${show(expected.expectDispatch)}`,
        );
      }
      for (const r of requests) {
        if (!isDeepEqual(r.actual, r.expected)) {
          failures.push(
            `${where()}: ${r.label} ${r.actual ? `ended ${show(r.actual)}` : 'is still waiting'}, the protocol calls for ${r.expected ? show(r.expected) : 'it to wait'}`,
          );
        }
        if (r.outcomes > 1) failures.push(`${where()}: ${r.label} ended ${r.outcomes} times`);
      }
      // The view shows the lobby online exactly while the last status it heard is "open".
      if ((statuses.at(-1) === 'open') !== isOpen()) {
        failures.push(
          `${where()}: the last status reported is ${statuses.at(-1)} while the socket is ${isOpen() ? 'open' : 'not open'}`,
        );
      }
      const waitingNow = [...net.pending.keys()].sort();
      const modelWaiting = [...m.pending.keys()].sort();
      if (!isDeepEqual(waitingNow, modelWaiting)) {
        failures.push(
          `${where()}: the client waits on refs [${waitingNow}], the protocol on [${modelWaiting}]`,
        );
      }
      if (failures.length > 0) break;
    }

    if (failures.length === 0) {
      // Time moves on past every timeout: nothing may still be waiting, in the client or for the page.
      mock.timers.tick(PUSH_TIMEOUT_MS);
      await settle();
      for (const r of requests) {
        if (r.outcomes !== 1)
          failures.push(`once every timeout has passed, ${r.label} has ended ${r.outcomes} times`);
      }
      if (net.pending.size !== 0)
        failures.push(
          `once every timeout has passed, the client still waits on refs ${[...net.pending.keys()].join(', ')}`,
        );
    }
  } finally {
    net.disconnect();
    mock.timers.reset();
  }
  return { failures, sentLog, queuedRefs, requests };
}

function isDeepEqual(a, b) {
  try {
    assert.deepStrictEqual(a, b);
    return true;
  } catch {
    return false;
  }
}

const script = fc.array(actions, { maxLength: 50, size: 'max' });

describe('the lobby client under arbitrary frames and orders', () => {
  test('no socket handler or client call throws, and every request ends exactly once, as its reply, the close, being offline or its timeout says, never later than its timeout', async (t) => {
    installFakeWebSocket(t);
    await fc.assert(
      fc.asyncProperty(script, async (steps) => {
        const { failures } = await play(steps);
        assert.deepEqual(failures, []);
      }),
      { numRuns: RUNS, includeErrorInReport: true, examples: FOUND.map((steps) => [steps]) },
    );
  });

  test('refs never repeat and go out in the order they were taken, joins that waited in the outbox aside, which go out once, after the rejoins', async (t) => {
    installFakeWebSocket(t);
    await fc.assert(
      fc.asyncProperty(script, async (steps) => {
        const { sentLog, queuedRefs } = await play(steps);
        const refs = sentLog.map((f) => f[1]);
        for (const ref of refs)
          assert.match(String(ref), /^[1-9][0-9]*$/, `ref ${show(ref)} is a positive decimal`);
        assert.equal(new Set(refs).size, refs.length, `a ref went out twice: ${refs.join(' ')}`);
        const live = refs.filter((r) => !queuedRefs.has(r)).map(Number);
        for (let i = 1; i < live.length; i += 1) {
          assert.ok(
            live[i] > live[i - 1],
            `ref ${live[i]} went out after ${live[i - 1]}: ${live.join(' ')}`,
          );
        }
        const queued = refs.filter((r) => queuedRefs.has(r)).map(Number);
        for (let i = 1; i < queued.length; i += 1) {
          assert.ok(
            queued[i] > queued[i - 1],
            `queued join ${queued[i]} went out after ${queued[i - 1]}`,
          );
        }
        // A join frame's join_ref is its own ref; every other frame's is a join's ref or null.
        const joinRefs = new Set(sentLog.filter((f) => f[3] === 'phx_join').map((f) => f[1]));
        for (const f of sentLog) {
          if (f[3] === 'phx_join') assert.equal(f[0], f[1]);
          else
            assert.ok(
              f[0] === null || joinRefs.has(f[0]),
              `frame ${show(f)} names a join that never went out`,
            );
        }
      }),
      { numRuns: RUNS, includeErrorInReport: true },
    );
  });
});

test('a request nobody waits on ends by its timeout without an unhandled rejection', async (t) => {
  const Fake = installFakeWebSocket(t);
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const unhandled = [];
  const onUnhandled = (reason) => unhandled.push(reason);
  process.on('unhandledRejection', onUnhandled);
  t.after(() => process.off('unhandledRejection', onUnhandled));

  const net = connectLobby({ url: BASE });
  const lobby = net.channel('lobby');
  lobby.join();
  Fake.last.open();
  lobby.push('set_status', { status: 'practice' });
  t.mock.timers.tick(PUSH_TIMEOUT_MS);
  await settle();
  await settle();

  assert.equal(net.pending.size, 0);
  assert.deepEqual(unhandled, []);
  net.disconnect();
});
