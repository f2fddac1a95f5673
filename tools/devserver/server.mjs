// The local dev backend the launcher runs against: a release host (manifest and build zip), an
// account service with one demo account, and (see lobby.mjs) a lobby endpoint.
//   node tools/devserver/server.mjs --zip build-dev/devserver/torva_dev_mac.zip [--port 47800]
// Prints one JSON line with its addresses once it listens. Loopback only.
import { randomBytes } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { createServer } from 'node:http';
import { parseArgs } from 'node:util';

import { makeManifest, readSigningKey, signRelease } from '../release/make-manifest.mjs';

export const DEMO_USER = 'demo';
export const DEMO_PASSWORD = 'torva-demo';
// What a caller of the test controls sends. A page in the developer's browser can post a form
// or a text/plain body anywhere without asking; a header of our own makes the browser ask first
// (a preflight), and no /__dev/* answer ever approves one.
export const DEV_CONTROL_HEADERS = { 'Content-Type': 'application/json', 'X-Torva-Dev': '1' };

function json(res, status, body, extraHeaders = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), ...extraHeaders });
  res.end(text);
}

function refuse(res, status, text) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Length': Buffer.byteLength(text), 'Cache-Control': 'no-store' });
  res.end(text);
}

// Why a /__dev/* request is not one of ours, or null.
function devControlRefusal(req) {
  if (req.headers['x-torva-dev'] !== '1') return [403, 'dev controls need the X-Torva-Dev: 1 header\n'];
  const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (req.method === 'POST' && type !== 'application/json') return [415, 'dev controls take Content-Type: application/json\n'];
  return null;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, OPTIONS',
  'Access-Control-Allow-Headers': '*',
  'Cache-Control': 'no-store',
};

// The release this host publishes, made by the studio's own release tool from the zip, so the
// road from a zip to an install is the one a real release takes.
const DEV_RELEASE = {
  project: 'torva',
  channel: 'dev',
  latestVersion: '0.3.1',
  buildId: 'dev-1',
  releasedAt: '2026-12-01T00:00:00Z',
  platform: 'mac',
  executable: 'Torva.app',
  server: { name: 'Local dev', host: '127.0.0.1', port: 7777 },
  patchNotesUrl: 'https://torva.invalid/patch-notes',
  feedbackUrl: 'https://torva.invalid/feedback',
  knownIssuesUrl: 'https://torva.invalid/known-issues',
};

// signKey: the build folder's release key (PEM text or a KeyObject), when the launcher it serves
// was built with its public half; every manifest served is then signed, as a studio's would be.
export async function startDevServer({ zipPath, port = 0, host = '127.0.0.1', onRequest = () => {}, signKey = null }) {
  const sessions = new Map();
  const tickets = [];
  // What a test may change: any manifest field, plus a digest to serve instead of the real one
  // and a signature (null: none) instead of the one made for what is served.
  let overrides = {};
  let release = null;
  // The download URL names the port, known only once listening; nothing is answered before the
  // manifest is made.
  let releaseMade;
  const ready = new Promise((resolve) => { releaseMade = resolve; });

  const manifest = () => {
    const { sha256: digest, signature, ...fields } = overrides;
    const mac = { ...release.client.mac, sha256: digest ?? release.client.mac.sha256 };
    delete mac.signature;
    const served = { ...release, client: { ...release.client, mac }, ...fields };
    if (signature !== undefined) {
      if (signature !== null) mac.signature = signature;
    } else if (signKey) {
      mac.signature = signRelease(served, 'mac', signKey);
    }
    return served;
  };

  const routes = {
    'OPTIONS /manifest/torva-dev.json': (req, res) => { res.writeHead(204, CORS); res.end(); },
    'GET /manifest/torva-dev.json': (req, res) => json(res, 200, manifest(), CORS),
    'GET /builds/torva_dev_mac.zip': (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': release.client.mac.sizeBytes });
      createReadStream(zipPath).pipe(res);
    },
    'POST /auth/login': async (req, res) => {
      let body = {};
      try { body = JSON.parse(await readBody(req)); } catch { /* a broken body is a refused login */ }
      if (body.username !== DEMO_USER || body.password !== DEMO_PASSWORD) return json(res, 401, { error: 'invalid_credentials' });
      const session = randomBytes(16).toString('hex');
      sessions.set(session, DEMO_USER);
      json(res, 200, { session, username: DEMO_USER });
    },
    'POST /auth/ticket': (req, res) => {
      const session = (req.headers.authorization ?? '').replace(/^Bearer /, '');
      if (!sessions.has(session)) return json(res, 401, { error: 'invalid_session' });
      const ticket = randomBytes(16).toString('hex');
      tickets.push(ticket);
      json(res, 200, { ticket });
    },
    // Test controls: change the manifest the host serves, and see which tickets were issued.
    'POST /__dev/manifest': async (req, res) => { overrides = JSON.parse((await readBody(req)) || '{}'); json(res, 200, manifest()); },
    'GET /__dev/tickets': (req, res) => json(res, 200, tickets),
  };

  // The one name this server answers to. A page that rebinds its own DNS name to 127.0.0.1 is
  // same-origin with us in the browser, but its requests still name its host.
  let authority;
  const server = createServer(async (req, res) => {
    await ready;
    if (req.headers.host !== authority) return refuse(res, 421, `this server answers only to Host ${authority}\n`);
    const pathname = new URL(req.url, 'http://x').pathname;
    if (pathname.startsWith('/__dev/')) {
      const refusal = devControlRefusal(req);
      if (refusal) return refuse(res, ...refusal);
    }
    const key = `${req.method} ${pathname}`;
    onRequest(key);
    const route = routes[key];
    if (!route) return json(res, 404, { error: 'not found' });
    try { await route(req, res); } catch (e) { json(res, 500, { error: String(e) }); }
  });
  await new Promise((resolve) => server.listen(port, host, resolve));
  authority = `${host}:${server.address().port}`;
  const base = `http://${authority}`;
  try {
    release = await makeManifest({ ...DEV_RELEASE, zip: zipPath, downloadUrl: `${base}/builds/torva_dev_mac.zip` });
  } catch (e) {
    await new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); });
    throw e;
  }
  releaseMade();
  return {
    base,
    port: server.address().port,
    manifestUrl: `${base}/manifest/torva-dev.json`,
    accountUrl: base,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const { values } = parseArgs({
    options: {
      zip: { type: 'string' }, port: { type: 'string', default: '47800' }, 'lobby-port': { type: 'string' },
      'sign-key': { type: 'string' },
    },
  });
  const port = Number(values.port);
  const signKey = values['sign-key'] ? await readSigningKey(values['sign-key']) : null;
  const dev = await startDevServer({ zipPath: values.zip, port, signKey, onRequest: (key) => console.log(key) });
  // The lobby speaks the channel protocol exactly as the lobby tests' server does, so it is that server.
  const { startLobbyServer } = await import('../../tests/lobby/support/lobby-server.mjs');
  const lobby = await startLobbyServer({
    port: Number(values['lobby-port'] ?? port + 1),
    // Browsers let any page open a WebSocket anywhere; the Host at least keeps a rebound name out.
    authorize: ({ headers }) => headers.host === `127.0.0.1:${lobby.port}`,
  });
  console.log(JSON.stringify({
    manifestUrl: dev.manifestUrl, accountUrl: dev.accountUrl, lobbyUrl: lobby.url,
    demo: { username: DEMO_USER, password: DEMO_PASSWORD },
  }));
}
