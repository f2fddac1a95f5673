// Helpers for tests that talk to the lobby test server over real sockets.

import WebSocket from 'ws';

/** Puts the `ws` WebSocket on globalThis for the length of the test. */
export function useRealWebSocket(t) {
  const saved = Object.getOwnPropertyDescriptor(globalThis, 'WebSocket');
  globalThis.WebSocket = WebSocket;
  t.after(() => {
    if (saved) Object.defineProperty(globalThis, 'WebSocket', saved);
    else delete globalThis.WebSocket;
  });
}

// Values arriving over time, taken one by one in arrival order, so a test can
// wait for "the next presence_diff" without racing the socket. How long a take may wait is a hang
// guard only, well past the client's reconnect pause (1 s after a drop) on a loaded machine.
const NEXT_LIMIT_MS = 60_000;

class Queue {
  constructor(label) {
    this.label = label;
    this.items = [];
    this.waiters = [];
  }

  put(v) {
    const w = this.waiters.shift();
    if (w) w(v);
    else this.items.push(v);
  }

  next(timeoutMs = NEXT_LIMIT_MS) {
    if (this.items.length) return Promise.resolve(this.items.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== deliver);
        reject(new Error(`nothing arrived for ${this.label}`));
      }, timeoutMs);
      const deliver = (v) => {
        clearTimeout(timer);
        resolve(v);
      };
      this.waiters.push(deliver);
    });
  }
}

/** Records the given events of a channel; `inbox.next(event)` takes the next one. */
export function collect(channel, events) {
  const queues = new Map(events.map((e) => [e, new Queue(`${channel.topic} ${e}`)]));
  for (const e of events) channel.on(e, (p) => queues.get(e).put(p));
  return { next: (event, timeoutMs) => queues.get(event).next(timeoutMs) };
}

/** Records status reports; `statuses.next()` takes the next one. */
export function watchStatus(net) {
  const q = new Queue('status');
  const seen = [];
  net.onStatus((s) => {
    seen.push(s);
    q.put(s);
  });
  return {
    seen,
    next: (timeoutMs) => q.next(timeoutMs),
    async until(status, timeoutMs) {
      for (;;) if ((await q.next(timeoutMs)) === status) return;
    },
  };
}

/** A bare socket speaking frames by hand, for checking the server itself. */
export async function rawClient(url) {
  const ws = new WebSocket(url);
  const inbox = new Queue('raw frame');
  ws.on('message', (data) => inbox.put(JSON.parse(data.toString())));
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  return {
    ws,
    send: (frame) => ws.send(JSON.stringify(frame)),
    next: (timeoutMs) => inbox.next(timeoutMs),
    close: () => ws.terminate(),
  };
}

/** The HTTP status a refused upgrade answered with, or "open" when it was accepted. */
export function upgradeOutcome(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    let settled = false;
    const settle = (fn, v) => {
      if (settled) return;
      settled = true;
      fn(v);
    };
    ws.on('unexpected-response', (_req, res) => {
      settle(resolve, res.statusCode);
      ws.terminate();
    });
    ws.on('open', () => {
      settle(resolve, 'open');
      ws.terminate();
    });
    // Aborting the refused handshake reports an error of its own; only one
    // that comes before the answer means something.
    ws.on('error', (err) => settle(reject, err));
  });
}
