// A WebSocket stand-in that the test drives by hand: it never opens, receives
// or closes by itself, so every step of the client is taken on purpose.

export class FakeWebSocket {
  static instances = [];
  // Set to make the next construction throw, as a browser does for a bad URL.
  static throwOnCreate = 0;

  constructor(url) {
    if (FakeWebSocket.throwOnCreate > 0) {
      FakeWebSocket.throwOnCreate -= 1;
      FakeWebSocket.creationFailures += 1;
      throw new SyntaxError('cannot create socket');
    }
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    this.closeCalls = 0;
    this.onopen = null;
    this.onmessage = null;
    this.onclose = null;
    this.onerror = null;
    FakeWebSocket.instances.push(this);
  }

  send(text) {
    if (this.readyState !== 1) throw new Error('fake socket: send while not open');
    this.sent.push(text);
  }

  // The client's own close: finishes at once, as if the server agreed.
  close() {
    this.closeCalls += 1;
    if (this.readyState === 3) return;
    this._finish();
  }

  // --- driven by the test ---

  open() {
    this.readyState = 1;
    this.onopen?.({ type: 'open' });
  }

  /** The connection fails or is cut: an error, then the close. */
  drop() {
    this.onerror?.({ type: 'error' });
    this._finish();
  }

  receive(frame) {
    this.receiveText(JSON.stringify(frame));
  }

  receiveText(text) {
    this.onmessage?.({ type: 'message', data: text });
  }

  /** Frames the client wrote, parsed. */
  frames() {
    return this.sent.map((t) => JSON.parse(t));
  }

  _finish() {
    this.readyState = 3;
    this.onclose?.({ type: 'close', code: 1006 });
  }

  static get last() {
    return FakeWebSocket.instances.at(-1);
  }
}

FakeWebSocket.creationFailures = 0;

/** Installs the fake on globalThis for the length of the test. */
export function installFakeWebSocket(t) {
  const saved = Object.getOwnPropertyDescriptor(globalThis, 'WebSocket');
  FakeWebSocket.instances = [];
  FakeWebSocket.throwOnCreate = 0;
  FakeWebSocket.creationFailures = 0;
  globalThis.WebSocket = FakeWebSocket;
  t.after(() => {
    if (saved) Object.defineProperty(globalThis, 'WebSocket', saved);
    else delete globalThis.WebSocket;
  });
  return FakeWebSocket;
}
