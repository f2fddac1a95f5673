// The stand-in for the native shell's bridge. installStandIn runs inside the page (through
// addInitScript) before the page's own scripts, so it must be self-contained: it is serialised and
// sees nothing of this module but its argument.
//
// An outcome scripts one command's answer:
//   { ok: value }        resolve with a copy of value
//   { err: 'text' }      reject with that string, as the native side does
//   { errMessage: 'x' }  reject with an Error whose message is x (the page's own failures look so)
//   { hold: true }       stay pending until the test settles it
// and any of them may add
//   events: [payload…]   "install-progress" events sent as the call arrives, before it is answered,
//                        as the native side reports a task's progress while it works
//   settles: { command: outcome }
//                        once this call is answered, the held call of each command named is settled
//                        with its outcome, as a running task ends when the native side is told to
//                        stop it (a command with no held call is passed over, as there is nothing to stop)
// A list of outcomes is used one per call, the last one repeating.

export function installStandIn(config) {
  const outcomes = new Map(Object.entries(config.outcomes || {}));
  const calls = [];
  const held = [];
  const listeners = new Map();
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  const nextOutcome = (command) => {
    const scripted = outcomes.get(command);
    if (Array.isArray(scripted)) return scripted.length > 1 ? scripted.shift() : scripted[0];
    return scripted ?? { ok: null };
  };

  const settle = (outcome, resolve, reject) => {
    if ('err' in outcome) reject(outcome.err);
    else if ('errMessage' in outcome) reject(new Error(outcome.errMessage));
    else resolve(copy(outcome.ok));
  };

  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set || set.size === 0) throw new Error(`nobody listens to ${event}`);
    for (const handler of set) handler(copy(payload));
  };

  const invoke = (command, args) => {
    calls.push({ command, args: args === undefined ? null : copy(args) });
    const outcome = nextOutcome(command);
    for (const payload of outcome.events || []) emit('install-progress', payload);
    const answer = new Promise((resolve, reject) => {
      if (outcome.hold) held.push({ command, resolve, reject });
      else settle(outcome, resolve, reject);
    });
    for (const [other, result] of Object.entries(outcome.settles || {})) {
      const i = held.findIndex((h) => h.command === other);
      if (i < 0) continue;
      const [h] = held.splice(i, 1);
      settle(result, h.resolve, h.reject);
    }
    return answer;
  };

  window.launcherBridge = {
    invoke,
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      calls.push({ command: `listen:${event}`, args: null });
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    window: {
      minimize: () => invoke('window:minimize'),
      close: () => invoke('window:close'),
      startDragging: () => invoke('window:start_dragging'),
    },
    opener: {
      openUrl: (url) => invoke('opener:open_url', { url }),
    },
  };

  window.__standIn = {
    calls,
    script(command, outcome) {
      outcomes.set(command, outcome);
    },
    heldCommands: () => held.map((h) => h.command),
    release(command, outcome) {
      const i = held.findIndex((h) => h.command === command);
      if (i < 0) throw new Error(`no held call of ${command}`);
      const [h] = held.splice(i, 1);
      settle(outcome, h.resolve, h.reject);
    },
    emit,
  };

  // The cache mode of the page's fetches is not visible on the wire, so it is recorded here. So is
  // when the page has had all a fetch will give it (its failure, a failed status, or an ok answer's
  // parsed body): from then on only the page's own promise reactions stand between that answer and
  // what the page does with it, and they have all run by the next time a test looks.
  const fetches = [];
  const handedOver = [];
  window.__fetches = fetches;
  window.__fetchesHandedOver = handedOver;
  const pageFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const request = new Request(input, init);
    const entry = { url: request.url, method: request.method, cache: request.cache };
    fetches.push(entry);
    const handOver = () => handedOver.push(entry.url);
    return pageFetch(input, init).then(
      (res) => {
        if (!res.ok) {
          handOver();
        } else {
          const json = res.json.bind(res);
          res.json = () => json().finally(handOver);
        }
        return res;
      },
      (err) => {
        handOver();
        throw err;
      },
    );
  };

  if (config.clipboard) {
    // Records what the page copies, or refuses, without touching the machine's clipboard.
    const clip = { texts: [] };
    window.__clipboard = clip;
    Object.defineProperty(Navigator.prototype, 'clipboard', {
      configurable: true,
      get: () => ({
        writeText: (text) => {
          if (config.clipboard.refuse)
            return Promise.reject(new DOMException(config.clipboard.refuse, 'NotAllowedError'));
          clip.texts.push(String(text));
          return Promise.resolve();
        },
      }),
    });
  }

  if (config.storageBroken) {
    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      get() {
        throw new DOMException('storage is disabled', 'SecurityError');
      },
    });
  } else if (config.storage && !sessionStorage.getItem('__seeded')) {
    // Seeds once per tab, so a reload shows what the page itself left behind.
    sessionStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(config.storage)) localStorage.setItem(k, v);
  }
}
