// Realtime client for the lobby server: one WebSocket carrying Phoenix Channels
// version 2 JSON frames, [join_ref, ref, topic, event, payload].
//
// Only what the lobby view needs is here: joins, pushes answered by a promise,
// per-channel event handlers, a heartbeat and reconnecting with backoff. No page
// element is touched, so the module also runs under Node once a WebSocket
// implementation is installed on globalThis.

const VSN = '2.0.0';
export const HEARTBEAT_MS = 30000;
const MAX_BACKOFF_MS = 30000;
// How long a join or a push waits for its reply. A reply the server never sends (lost with a
// crashed channel, or never written) would otherwise leave the caller waiting for as long as the
// socket stays up: a chat line neither sent nor reported as failed, a join the view waits on forever.
export const PUSH_TIMEOUT_MS = 10000;

// Numeric rather than WebSocket.OPEN: the constructor may be a stand-in
// that does not carry the static constants.
const OPEN = 1;

export function connectLobby({ url, token = null, name = null } = {}) {
  return new LobbyNet(url, token, name);
}

export class Channel {
  constructor(net, topic) {
    this.net = net;
    this.topic = topic;
    this.joinRef = null;
    this.joinPayload = {};
    this.handlers = new Map();
  }

  on(event, cb) {
    let list = this.handlers.get(event);
    if (!list) {
      list = [];
      this.handlers.set(event, list);
    }
    list.push(cb);
    return this;
  }

  join(payload = {}) {
    this.joinPayload = payload;
    return this.net._sendJoin(this);
  }

  push(event, payload = {}) {
    const net = this.net;
    // The ref is taken before the open check so that refs keep counting every
    // request made, including those refused here.
    const ref = net._nextRef();
    if (!net._isOpen()) return Promise.reject(new Error('offline'));
    const reply = net._await(ref);
    net._send([this.joinRef, ref, this.topic, event, payload]);
    return reply;
  }

  _dispatch(event, payload) {
    const list = this.handlers.get(event);
    if (!list) return;
    // A copy, so a handler that registers another does not run it for this event.
    for (const cb of list.slice()) {
      try {
        cb(payload);
      } catch {
        // One broken handler must not starve the others of the event.
      }
    }
  }
}

class LobbyNet {
  constructor(baseUrl, token = null, name = null) {
    this.baseUrl = baseUrl;
    this.token = token;
    this.name = name;
    this.ws = null;
    this.ref = 0;
    this.pending = new Map();
    this.channels = new Map();
    this.statusCbs = [];
    this.hb = null;
    this.reconnectTries = 0;
    this.closedByUser = false;
    this.outbox = [];
    this.everOpen = false;
    this._open();
  }

  onStatus(cb) {
    this.statusCbs.push(cb);
    return this;
  }

  channel(topic) {
    let ch = this.channels.get(topic);
    if (!ch) {
      ch = new Channel(this, topic);
      this.channels.set(topic, ch);
    }
    return ch;
  }

  disconnect() {
    this.closedByUser = true;
    this._stopHeartbeat();
    try {
      if (this.ws) this.ws.close();
    } catch {
      // Closing a socket that never got going may throw; we are leaving anyway.
    }
  }

  _url() {
    const q = new URLSearchParams();
    q.set('vsn', VSN);
    if (this.token) q.set('token', this.token);
    if (this.name) q.set('name', this.name);
    return `${this.baseUrl}?${q.toString()}`;
  }

  _nextRef() {
    this.ref += 1;
    return String(this.ref);
  }

  _isOpen() {
    return !!this.ws && this.ws.readyState === OPEN;
  }

  _open() {
    this._status('connecting');
    let ws;
    try {
      // Looked up now rather than at load time, so a WebSocket installed
      // after this module was imported is the one used.
      ws = new globalThis.WebSocket(this._url());
    } catch {
      this._scheduleReconnect();
      return;
    }
    this.ws = ws;
    ws.onopen = () => {
      this.reconnectTries = 0;
      this._startHeartbeat();
      // The server forgot our joins with the old socket. Rejoins go first so
      // that anything queued meanwhile lands on channels that exist again.
      if (this.everOpen) {
        // A channel whose join still waits in the outbox is joined by that frame; rejoining it
        // too would make the server close the rejoin's join while we keep its ref.
        const queued = new Set(this.outbox.filter((f) => f[3] === 'phx_join').map((f) => f[2]));
        for (const ch of this.channels.values()) {
          if (ch.joinRef !== null && !queued.has(ch.topic)) this._rejoin(ch);
        }
      }
      this.everOpen = true;
      const queued = this.outbox;
      this.outbox = [];
      for (const frame of queued) this._send(frame);
      this._status('open');
    };
    ws.onmessage = (ev) => this._onMessage(ev.data);
    ws.onclose = () => {
      this._stopHeartbeat();
      const waiting = [...this.pending.keys()].map((ref) => this._take(ref));
      for (const { reject } of waiting) reject(new Error('socket closed'));
      this._status('closed');
      if (!this.closedByUser) this._scheduleReconnect();
    };
    // An error is always followed by a close, which does the work.
    ws.onerror = () => {};
  }

  _scheduleReconnect() {
    const delay = Math.min(MAX_BACKOFF_MS, 1000 * 2 ** this.reconnectTries);
    this.reconnectTries += 1;
    setTimeout(() => {
      if (!this.closedByUser) this._open();
    }, delay);
  }

  _startHeartbeat() {
    this._stopHeartbeat();
    this.hb = setInterval(() => {
      if (this._isOpen()) this._send([null, this._nextRef(), 'phoenix', 'heartbeat', {}]);
    }, HEARTBEAT_MS);
  }

  _stopHeartbeat() {
    if (this.hb !== null) {
      clearInterval(this.hb);
      this.hb = null;
    }
  }

  _send(frame) {
    this.ws.send(JSON.stringify(frame));
  }

  _sendOrQueue(frame) {
    if (this._isOpen()) this._send(frame);
    else this.outbox.push(frame);
  }

  _await(ref) {
    const reply = new Promise((resolve, reject) => {
      // Counted from the request, not from when its frame goes out: a join waiting in the outbox
      // has its caller waiting too.
      const timer = setTimeout(() => {
        if (this._take(ref)) reject(new Error('timeout'));
      }, PUSH_TIMEOUT_MS);
      this.pending.set(ref, { resolve, reject, timer });
    });
    // A request sent and forgotten must not turn its timeout into an unhandled rejection, which
    // ends a Node process; a caller that does wait still hears it.
    reply.catch(() => {});
    return reply;
  }

  // Removes a request from those waiting, with its timer, so that it ends exactly once.
  _take(ref) {
    const waiter = this.pending.get(ref);
    if (!waiter) return undefined;
    this.pending.delete(ref);
    clearTimeout(waiter.timer);
    return waiter;
  }

  _sendJoin(ch) {
    const ref = this._nextRef();
    ch.joinRef = ref;
    const reply = this._await(ref);
    this._sendOrQueue([ref, ref, ch.topic, 'phx_join', ch.joinPayload]);
    return reply;
  }

  _rejoin(ch) {
    this._sendJoin(ch).then(
      (response) => ch._dispatch('__rejoined', response),
      // Left for the next reconnect to try again.
      () => {},
    );
  }

  _onMessage(data) {
    let frame;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (!Array.isArray(frame)) return;
    const [, ref, topic, event, payload] = frame;

    if (event === 'phx_reply') {
      const waiter = ref == null ? undefined : this._take(ref);
      // Heartbeat replies and replies to requests already given up land here.
      if (!waiter) return;
      const body = payload && typeof payload === 'object' ? payload : {};
      const response = body.response ?? {};
      if (body.status === 'ok') {
        waiter.resolve(response);
      } else {
        const reason = response && typeof response === 'object' ? response.reason : undefined;
        // Only a reason that reads as text names the failure: an object's text is "[object Object]"
        // at best, and one carrying its own toString or valueOf would throw out of this handler
        // with the request already taken off the waiting list, leaving it unanswered for good.
        const readable =
          (typeof reason === 'string' && reason !== '') ||
          typeof reason === 'number' ||
          typeof reason === 'boolean';
        const err = new Error(readable ? String(reason) : 'error');
        err.response = response;
        waiter.reject(err);
      }
      return;
    }

    const ch = this.channels.get(topic);
    if (!ch) return;
    ch._dispatch(event, payload ?? {});
  }

  _status(status) {
    for (const cb of this.statusCbs.slice()) {
      try {
        cb(status);
      } catch {
        // A listener's failure is its own; the others still hear the news.
      }
    }
  }
}
