// The dev backend as a hostile page in the developer's browser meets it: a cross-site form post
// to the test controls, a DNS-rebinding page naming its own host, a foreign lobby upgrade.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { request } from 'node:http';
import { connect } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ROOT, firstLine, freePort } from '../shell/support/launcher-driver.mjs';

const BUILD = process.env.TORVA_BUILD_DIR ?? join(ROOT, 'build');
const ZIP = join(BUILD, 'devserver', 'torva_dev_mac.zip');
const EVIL = 'http://evil.example';

// One request to 127.0.0.1 as a browser might send it; `host` names another Host than the address.
function send(port, { method = 'GET', path, headers = {}, host, body, upgrade = false }) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, method, path, headers: { ...headers, ...(host ? { host } : {}) } });
    req.on('response', (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    if (upgrade) {
      req.on('upgrade', (res, socket) => { socket.destroy(); resolve({ status: res.statusCode, headers: res.headers }); });
    }
    req.on('error', reject);
    req.end(body);
  });
}

// HTTP/1.0 may leave the Host out, and Node's server lets that through to the handler.
function sendWithoutHost(port, path, headers) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1');
    let text = '';
    socket.on('data', (c) => { text += c; });
    socket.on('end', () => resolve({ status: Number(text.match(/^HTTP\/1\.\d (\d{3})/)?.[1]) }));
    socket.on('error', reject);
    const lines = Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('');
    socket.write(`GET ${path} HTTP/1.0\r\n${lines}\r\n`);
  });
}

const DEV = { 'x-torva-dev': '1' };
const JSON_TYPE = { 'content-type': 'application/json; charset=utf-8' };
const TEXT_TYPE = { 'content-type': 'text/plain' };
const UPGRADE = {
  connection: 'Upgrade', upgrade: 'websocket', 'sec-websocket-version': '13', 'sec-websocket-key': 'dGhlIHNhbXBsZSBub25jZQ==',
};
const LOBBY_PATH = '/socket/websocket?vsn=2.0.0';

describe('the dev backend', { skip: existsSync(ZIP) ? false : `no sample game zip at ${ZIP}; build first (or set TORVA_BUILD_DIR)` }, () => {
  let child;
  let port;
  let lobbyPort;
  let marks = 0;

  const servedBuildId = async () => JSON.parse((await send(port, { path: '/manifest/torva-dev.json' })).text).buildId;

  before(async () => {
    port = await freePort();
    do lobbyPort = await freePort(); while (lobbyPort === port);
    child = spawn(process.execPath, [join(ROOT, 'tools/devserver/server.mjs'), '--zip', ZIP, '--port', String(port), '--lobby-port', String(lobbyPort)],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    assert.match(await firstLine(child, 'the dev backend'), /manifestUrl/);
  });
  after(() => child?.kill());

  // Each manifest post names a build of its own, so whether it took is read off what is served.
  const manifestCases = [
    { name: 'a cross-site form post (text/plain, no dev header)', headers: { origin: EVIL, ...TEXT_TYPE }, takes: false },
    { name: 'JSON without the dev header', headers: JSON_TYPE, takes: false },
    { name: 'the dev header with a text/plain body', headers: { ...DEV, ...TEXT_TYPE }, takes: false },
    { name: 'the dev header and no content type', headers: DEV, takes: false },
    { name: 'the dev header and JSON naming a foreign Host', headers: { ...DEV, ...JSON_TYPE }, host: () => `evil.example:${port}`, takes: false },
    { name: 'the dev header and JSON', headers: { ...DEV, ...JSON_TYPE }, takes: true },
  ];
  for (const c of manifestCases) {
    it(`POST /__dev/manifest with ${c.name} ${c.takes ? 'replaces' : 'leaves'} the manifest`, async () => {
      marks += 1;
      const buildId = `dev-mark-${marks}`;
      const res = await send(port, {
        method: 'POST', path: '/__dev/manifest', headers: c.headers, host: c.host?.(), body: JSON.stringify({ buildId }),
      });
      if (c.takes) assert.equal(res.status, 200, res.text);
      else assert.ok(res.status >= 400 && res.status < 500, `refused with a 4xx, got ${res.status}`);
      assert.equal(await servedBuildId() === buildId, c.takes);
    });
  }

  const refusals = [
    { name: 'GET /__dev/tickets without the dev header', path: '/__dev/tickets', headers: { origin: EVIL } },
    { name: 'a foreign preflight for /__dev/manifest', method: 'OPTIONS', path: '/__dev/manifest',
      headers: { origin: EVIL, 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type, x-torva-dev' } },
    { name: 'a foreign preflight for /__dev/tickets', method: 'OPTIONS', path: '/__dev/tickets',
      headers: { origin: EVIL, 'access-control-request-method': 'GET', 'access-control-request-headers': 'x-torva-dev' } },
    { name: 'GET /__dev/tickets naming a foreign Host', path: '/__dev/tickets', headers: DEV, host: () => `evil.example:${port}` },
    { name: 'GET /manifest/torva-dev.json naming a foreign Host', path: '/manifest/torva-dev.json', host: () => `evil.example:${port}` },
    { name: 'GET /manifest/torva-dev.json naming localhost, where nothing listens', path: '/manifest/torva-dev.json', host: () => `localhost:${port}` },
    { name: 'GET /manifest/torva-dev.json naming another port', path: '/manifest/torva-dev.json', host: () => `127.0.0.1:${lobbyPort}` },
    { name: 'POST /auth/login naming a foreign Host', method: 'POST', path: '/auth/login', headers: JSON_TYPE,
      host: () => `evil.example:${port}`, body: JSON.stringify({ username: 'demo', password: 'torva-demo' }) },
  ];
  for (const c of refusals) {
    it(`refuses ${c.name}, with no CORS approval`, async () => {
      const res = await send(port, { ...c, host: c.host?.() });
      assert.ok(res.status >= 400 && res.status < 500, `refused with a 4xx, got ${res.status}`);
      assert.equal(res.headers['access-control-allow-origin'], undefined);
      assert.notEqual(res.text, '', 'the refusal says why');
    });
  }

  it('refuses a request that names no Host at all', async () => {
    const res = await sendWithoutHost(port, '/__dev/tickets', DEV);
    assert.ok(res.status >= 400 && res.status < 500, `refused with a 4xx, got ${res.status}`);
  });

  it('answers its own address: the manifest, a login, and the tickets it issued', async () => {
    const own = `127.0.0.1:${port}`;
    assert.equal((await send(port, { path: '/manifest/torva-dev.json', host: own })).status, 200);
    const login = await send(port, {
      method: 'POST', path: '/auth/login', headers: JSON_TYPE, host: own, body: JSON.stringify({ username: 'demo', password: 'torva-demo' }),
    });
    const { session } = JSON.parse(login.text);
    const { ticket } = JSON.parse((await send(port, { method: 'POST', path: '/auth/ticket', headers: { authorization: `Bearer ${session}` } })).text);
    const tickets = await send(port, { path: '/__dev/tickets', headers: DEV, host: own });
    assert.equal(tickets.status, 200);
    assert.ok(JSON.parse(tickets.text).includes(ticket));
  });

  const upgrades = [
    { name: 'a foreign Host', host: () => `evil.example:${lobbyPort}`, status: 403 },
    { name: 'the HTTP port\'s Host', host: () => `127.0.0.1:${port}`, status: 403 },
    { name: 'its own address', host: () => `127.0.0.1:${lobbyPort}`, status: 101 },
  ];
  for (const c of upgrades) {
    it(`the lobby ${c.status === 101 ? 'accepts' : 'refuses'} a WebSocket upgrade naming ${c.name}`, async () => {
      const res = await send(lobbyPort, { path: LOBBY_PATH, headers: UPGRADE, host: c.host(), upgrade: true });
      assert.equal(res.status, c.status);
    });
  }
});
