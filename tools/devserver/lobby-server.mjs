// The dev backend's lobby, and the one the lobby tests drive: answers Phoenix Channels version 2
// JSON frames the way the production lobby server does, on 127.0.0.1 and an ephemeral port
// unless given one.
//
// It serves the two topics the lobby view uses: "lobby" (presence, "set_status")
// and "chat:GLOBAL" ("history", "say", "new_msg"). Tests steer it through the
// returned object: drop sockets, broadcast, crash or close channels, make
// players appear without a socket, make an event answer with an error.

import { EventEmitter } from 'node:events';
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';

const SOCKET_PATH = '/socket/websocket';
const PROTOCOL_VSN = '2.0.0';
const STATUSES = ['lobby', 'practice'];

export function defaultTopics() {
  return {
    lobby: { presence: true },
    'chat:GLOBAL': { chat: true, history: [] },
  };
}

// Presence refs in production are 16 characters of URL-safe base64.
function presenceRef() {
  return randomBytes(12).toString('base64url');
}

function clockLabel(d = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

function defaultIdentify({ name, seq }) {
  const id = name || `guest-${seq}`;
  return { id, username: id };
}

const ok = (response = {}) => ({ status: 'ok', response });
const error = (response) => ({ status: 'error', response });

/**
 * Starts a server and resolves once it listens.
 *
 * options:
 *   topics        { [topic]: TopicConfig }, default defaultTopics(). TopicConfig:
 *                   presence: true     track joiners, push "presence_state" after the join,
 *                                      broadcast "presence_diff", answer "set_status"
 *                   chat: true         push "history" after the join, answer "say"
 *                   history: [msg]     starting chat history ({t, u, msg, sys?})
 *                   joinResponse: {}   response of an accepted join
 *                   refuse: {...}      refuse every join with this response
 *                   errors: {event: response}   answer that event with an error
 *                   events: {event: (payload, ctx) => ({status, response}) | undefined}
 *   tokens        accepted tokens (array); omitted: any token, or none, is accepted
 *   authorize     ({token, name, params, headers}) => boolean, a further check of the upgrade
 *   authorizeJoin ({topic, payload, client}) => true | undefined to accept,
 *                 false to refuse with {reason: "unauthorized"}, an object to refuse with it
 *   identify      ({token, name, params, seq}) => {id, username}: presence id and display
 *                 name; by default both are the `name` query parameter, else "guest-<seq>"
 *   clock         () => "HH:MM" label for new chat messages; default the local time
 *   idleTimeoutMs a socket that sends nothing this long is closed; default 60000
 *   port          port to listen on; default an ephemeral one
 */
export async function startLobbyServer(options = {}) {
  const server = new LobbyServer(options);
  await server._listen();
  return server;
}

class LobbyServer extends EventEmitter {
  constructor(options) {
    super();
    this.options = options;
    // Copied, so that steering one server never changes the caller's options.
    this.topics = {};
    for (const [topic, cfg] of Object.entries(options.topics ?? defaultTopics())) {
      this.topics[topic] = {
        ...cfg,
        errors: { ...(cfg.errors ?? {}) },
        ...(cfg.chat ? { history: [...(cfg.history ?? [])] } : {}),
      };
    }
    this.log = [];
    this.refused = [];
    this._clients = new Set();
    this._presence = new Map();
    this._seq = 0;
    this.url = null;
    this.port = null;
  }

  async _listen() {
    this._http = http.createServer((req, res) => {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    });
    this._wss = new WebSocketServer({ noServer: true });
    this._http.on('upgrade', (req, socket, head) => this._upgrade(req, socket, head));
    await new Promise((resolve, reject) => {
      this._http.once('error', reject);
      this._http.listen(this.options.port ?? 0, '127.0.0.1', resolve);
    });
    this.port = this._http.address().port;
    this.url = `ws://127.0.0.1:${this.port}${SOCKET_PATH}`;
  }

  // --- steering API ---------------------------------------------------------

  /** Connected clients: {id, token, name, params, presenceId, username, topics}. */
  clients() {
    return [...this._clients].map((c) => ({
      id: c.id,
      token: c.token,
      name: c.name,
      params: { ...c.params },
      presenceId: c.presenceId,
      username: c.username,
      topics: [...c.joins.keys()],
    }));
  }

  /** Ends every socket abruptly, as a crashed server or a cut network would. */
  dropAll() {
    const n = this._clients.size;
    for (const c of this._clients) c.ws.terminate();
    return n;
  }

  /** Sends [null, null, topic, event, payload] to every client joined on the topic. */
  broadcast(topic, event, payload = {}) {
    let n = 0;
    for (const c of this._clients) {
      if (c.joins.has(topic)) {
        this._out(c, [null, null, topic, event, payload]);
        n += 1;
      }
    }
    return n;
  }

  /** Sends [join_ref, null, topic, event, payload] to every client joined on the topic. */
  push(topic, event, payload = {}) {
    let n = 0;
    for (const c of this._clients) {
      const jr = c.joins.get(topic);
      if (jr !== undefined) {
        this._out(c, [jr, null, topic, event, payload]);
        n += 1;
      }
    }
    return n;
  }

  /** Crashes the topic's channel of every joined client, or of the one client with this id. */
  crash(topic, clientId) {
    return this._endChannel(topic, 'phx_error', { reason: 'channel_crash' }, clientId);
  }

  /** Closes the topic's channel from the server side, for every joined client or the one given. */
  closeChannel(topic, clientId) {
    return this._endChannel(topic, 'phx_close', {}, clientId);
  }

  /** Later pushes of `event` on `topic` answer an error with `response`; null restores them. */
  setError(topic, event, response) {
    const cfg = this._topic(topic);
    if (response == null) delete cfg.errors[event];
    else cfg.errors[event] = response;
  }

  /** Later joins of `topic` are refused with `response`; null accepts them again. */
  refuseJoins(topic, response) {
    const cfg = this._topic(topic);
    if (response == null) delete cfg.refuse;
    else cfg.refuse = response;
  }

  /** A player present without a socket. Broadcasts the join; returns the new meta. */
  track(topic, id, meta = {}) {
    const entry = {
      owner: null,
      meta: { status: 'lobby', username: id, ...meta, phx_ref: presenceRef() },
    };
    this._metas(topic, id).push(entry);
    this._diff(topic, { [id]: [entry.meta] }, {});
    return entry.meta;
  }

  /** Removes the server-tracked metas of `id` and broadcasts the leave. */
  untrack(topic, id) {
    const list = this._metas(topic, id);
    const gone = list.filter((e) => e.owner === null);
    this._setMetas(
      topic,
      id,
      list.filter((e) => e.owner !== null),
    );
    if (gone.length) this._diff(topic, {}, { [id]: gone.map((e) => e.meta) });
    return gone.length;
  }

  /** Changes every meta of `id`, as a status change does, and broadcasts the diff. */
  updateMeta(topic, id, patch) {
    const list = this._metas(topic, id);
    const joins = [];
    const leaves = [];
    for (const e of list) {
      const old = e.meta;
      e.meta = { ...old, ...patch, phx_ref: presenceRef(), phx_ref_prev: old.phx_ref };
      leaves.push(old);
      joins.push(e.meta);
    }
    if (list.length) this._diff(topic, { [id]: joins }, { [id]: leaves });
    return list.length;
  }

  /** The topic's presence as "presence_state" carries it. */
  presence(topic) {
    const out = {};
    for (const [id, list] of this._presence.get(topic) ?? []) {
      if (list.length) out[id] = { metas: list.map((e) => e.meta) };
    }
    return out;
  }

  /** A copy of the topic's chat history. */
  history(topic) {
    return [...(this._topic(topic).history ?? [])];
  }

  /** Received and sent frames: {dir: "in" | "out", client, frame}. */
  frames(pred = () => true) {
    return this.log.filter(pred);
  }

  /** The first logged entry, past or future, for which pred holds. */
  waitFor(pred, timeoutMs = 5000) {
    const found = this.log.find(pred);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const onEntry = (entry) => {
        if (!pred(entry)) return;
        clearTimeout(timer);
        this.off('frame', onEntry);
        resolve(entry);
      };
      const timer = setTimeout(() => {
        this.off('frame', onEntry);
        reject(new Error('lobby server: no matching frame arrived'));
      }, timeoutMs);
      this.on('frame', onEntry);
    });
  }

  async close() {
    for (const c of this._clients) c.ws.terminate();
    await new Promise((resolve) => this._wss.close(() => resolve()));
    this._http.closeAllConnections?.();
    await new Promise((resolve) => this._http.close(() => resolve()));
  }

  // --- connection -----------------------------------------------------------

  _upgrade(req, socket, head) {
    const u = new URL(req.url, 'http://127.0.0.1');
    const params = Object.fromEntries(u.searchParams);
    const token = u.searchParams.get('token');
    const name = u.searchParams.get('name');
    const refuse = (code, text, reason) => {
      this.refused.push({ url: req.url, reason });
      this.emit('refused', { url: req.url, reason });
      socket.end(`HTTP/1.1 ${code} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    };
    if (u.pathname !== SOCKET_PATH) return refuse(404, 'Not Found', 'path');
    if (u.searchParams.get('vsn') !== PROTOCOL_VSN) return refuse(403, 'Forbidden', 'vsn');
    const { tokens, authorize } = this.options;
    if (tokens && !tokens.includes(token)) return refuse(403, 'Forbidden', 'token');
    if (authorize && !authorize({ token, name, params, headers: req.headers }))
      return refuse(403, 'Forbidden', 'authorize');
    this._wss.handleUpgrade(req, socket, head, (ws) => this._attach(ws, { token, name, params }));
  }

  _attach(ws, { token, name, params }) {
    this._seq += 1;
    const seq = this._seq;
    const who = (this.options.identify ?? defaultIdentify)({ token, name, params, seq });
    const c = {
      id: `c${seq}`,
      ws,
      token,
      name,
      params,
      presenceId: who.id,
      username: who.username,
      joins: new Map(),
      idle: null,
    };
    this._clients.add(c);
    this._touch(c);
    ws.on('message', (data, isBinary) => {
      this._touch(c);
      this._in(c, isBinary ? null : data.toString());
    });
    ws.on('close', () => {
      clearTimeout(c.idle);
      this._clients.delete(c);
      for (const topic of [...c.joins.keys()]) this._leave(c, topic);
      this.emit('disconnect', c.id);
    });
    ws.on('error', () => {});
    this.emit('connection', c.id);
  }

  _touch(c) {
    clearTimeout(c.idle);
    const ms = this.options.idleTimeoutMs ?? 60000;
    c.idle = setTimeout(() => c.ws.close(1000), ms);
    c.idle.unref?.();
  }

  _out(c, frame) {
    this._record('out', c, frame);
    if (c.ws.readyState === 1) c.ws.send(JSON.stringify(frame));
  }

  _record(dir, c, frame) {
    const entry = { dir, client: c.id, frame };
    this.log.push(entry);
    this.emit('frame', entry);
  }

  // --- frames ---------------------------------------------------------------

  _in(c, text) {
    let frame = null;
    try {
      frame = JSON.parse(text);
    } catch {
      // handled below
    }
    // The production server cannot decode such a message and its socket
    // process dies, which closes the connection.
    if (
      !Array.isArray(frame) ||
      frame.length !== 5 ||
      typeof frame[2] !== 'string' ||
      typeof frame[3] !== 'string'
    ) {
      this._record('in', c, frame ?? text);
      c.ws.close(1011);
      return;
    }
    this._record('in', c, frame);
    const [jr, ref, topic, event, payload] = frame;

    if (topic === 'phoenix' && event === 'heartbeat') {
      this._out(c, [null, ref, 'phoenix', 'phx_reply', ok()]);
      return;
    }
    if (event === 'phx_join') {
      this._join(c, jr, ref, topic, payload ?? {});
      return;
    }
    const current = c.joins.get(topic);
    if (current === undefined) {
      this._out(c, [null, ref, topic, 'phx_reply', error({ reason: 'unmatched topic' })]);
      return;
    }
    // A frame for an earlier join of a topic that has been joined again raced
    // the server's close of that join; the server lets it go unanswered.
    if (jr !== current) return;

    if (event === 'phx_leave') {
      this._out(c, [current, ref, topic, 'phx_reply', ok()]);
      this._out(c, [current, current, topic, 'phx_close', {}]);
      this._leave(c, topic);
      return;
    }
    this._event(c, current, ref, topic, event, payload ?? {});
  }

  _join(c, jr, ref, topic, payload) {
    const cfg = this.topics[topic];
    if (!cfg) {
      this._out(c, [null, ref, topic, 'phx_reply', error({ reason: 'unmatched topic' })]);
      return;
    }
    const previous = c.joins.get(topic);
    if (previous !== undefined) this._leave(c, topic);

    const refusal = this._refusal(c, topic, payload, cfg);
    if (refusal) {
      this._out(c, [jr, ref, topic, 'phx_reply', error(refusal)]);
    } else {
      c.joins.set(topic, jr);
      this._out(c, [jr, ref, topic, 'phx_reply', ok(cfg.joinResponse ?? {})]);
    }
    if (previous !== undefined) this._out(c, [previous, previous, topic, 'phx_close', {}]);
    if (refusal) return;

    if (cfg.presence) {
      const entry = {
        owner: c,
        meta: { phx_ref: presenceRef(), status: 'lobby', username: c.username },
      };
      this._metas(topic, c.presenceId).push(entry);
      this._out(c, [jr, null, topic, 'presence_state', this.presence(topic)]);
      this._diff(topic, { [c.presenceId]: [entry.meta] }, {});
    }
    if (cfg.chat) {
      this._out(c, [jr, null, topic, 'history', { messages: this.history(topic) }]);
    }
  }

  _refusal(c, topic, payload, cfg) {
    if (cfg.refuse) return cfg.refuse;
    const hook = this.options.authorizeJoin;
    if (!hook) return null;
    const verdict = hook({ topic, payload, client: this.clients().find((x) => x.id === c.id) });
    if (verdict === undefined || verdict === true) return null;
    if (verdict === false) return { reason: 'unauthorized' };
    return verdict;
  }

  _event(c, jr, ref, topic, event, payload) {
    const cfg = this.topics[topic];
    const reply = (r) => this._out(c, [jr, ref, topic, 'phx_reply', r]);

    if (cfg.errors[event] !== undefined) return reply(error(cfg.errors[event]));

    const custom = cfg.events?.[event];
    if (custom) {
      const r = custom(payload, { server: this, client: c.id, topic });
      if (r) reply(r);
      return;
    }
    if (cfg.presence && event === 'set_status') {
      const { status } = payload;
      if (!STATUSES.includes(status)) return reply(error({ reason: 'invalid status' }));
      const mine = this._metas(topic, c.presenceId).find((e) => e.owner === c);
      if (mine) {
        const old = mine.meta;
        mine.meta = { ...old, status, phx_ref: presenceRef(), phx_ref_prev: old.phx_ref };
        this._diff(topic, { [c.presenceId]: [mine.meta] }, { [c.presenceId]: [old] });
      }
      return reply(ok());
    }
    if (cfg.chat && event === 'say') {
      const msg = typeof payload.msg === 'string' ? payload.msg.trim() : '';
      if (!msg) return reply(error({ reason: 'empty message' }));
      const line = { t: (this.options.clock ?? clockLabel)(), u: c.username, msg };
      cfg.history.push(line);
      this.broadcast(topic, 'new_msg', line);
      return reply(ok());
    }
    // No clause matches in the production channel either: its process crashes
    // and the push is never answered.
    this._out(c, [jr, jr, topic, 'phx_error', { reason: 'channel_crash' }]);
    this._leave(c, topic);
  }

  // --- channels and presence ------------------------------------------------

  _endChannel(topic, event, payload, clientId) {
    let n = 0;
    for (const c of [...this._clients]) {
      const jr = c.joins.get(topic);
      if (jr === undefined || (clientId !== undefined && c.id !== clientId)) continue;
      this._out(c, [jr, jr, topic, event, payload]);
      this._leave(c, topic);
      n += 1;
    }
    return n;
  }

  _leave(c, topic) {
    c.joins.delete(topic);
    const byId = this._presence.get(topic);
    if (!byId) return;
    const list = byId.get(c.presenceId) ?? [];
    const gone = list.filter((e) => e.owner === c);
    if (!gone.length) return;
    this._setMetas(
      topic,
      c.presenceId,
      list.filter((e) => e.owner !== c),
    );
    this._diff(topic, {}, { [c.presenceId]: gone.map((e) => e.meta) });
  }

  _diff(topic, joins, leaves) {
    const shape = (m) =>
      Object.fromEntries(Object.entries(m).map(([id, metas]) => [id, { metas }]));
    this.broadcast(topic, 'presence_diff', { joins: shape(joins), leaves: shape(leaves) });
  }

  _metas(topic, id) {
    let byId = this._presence.get(topic);
    if (!byId) {
      byId = new Map();
      this._presence.set(topic, byId);
    }
    let list = byId.get(id);
    if (!list) {
      list = [];
      byId.set(id, list);
    }
    return list;
  }

  _setMetas(topic, id, list) {
    const byId = this._presence.get(topic);
    if (list.length) byId.set(id, list);
    else byId.delete(id);
  }

  _topic(topic) {
    const cfg = this.topics[topic];
    if (!cfg) throw new Error(`lobby server: no topic ${topic}`);
    return cfg;
  }
}
