// The dev backend as a hostile page in the developer's browser meets it: a cross-site form post
// to the test controls, a DNS-rebinding page naming its own host, a foreign lobby upgrade; and as
// a launcher updating from one build to the next meets it: file lists, ranges, the second build,
// a large build sent slowly enough to pause, and the next large build, fetched by chunk.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { request } from 'node:http';
import { connect } from 'node:net';
import { join } from 'node:path';
import { inflateRawSync } from 'node:zlib';
import { after, before, describe, it } from 'node:test';

import {
  DEV_CONTROL_HEADERS,
  LARGE_FILE,
  LARGE_FILE_BYTES,
  LARGE_INSERT_AT,
  LARGE_INSERT_BYTES,
  startDevServer,
} from '../../tools/devserver/server.mjs';
import { decodeChunkTable } from '../../tools/release/chunking.mjs';
import { verifyRelease } from '../../tools/release/make-manifest.mjs';
import { ROOT } from '../support/window/launcher-driver.mjs';
import { firstLine, freePort } from '../support/window/processes.mjs';

const BUILD = process.env.TORVA_BUILD_DIR ?? join(ROOT, 'build');
const ZIP = join(BUILD, 'devserver', 'torva_dev_mac.zip');
const EVIL = 'http://evil.example';

// One request to 127.0.0.1 as a browser might send it; `host` names another Host than the address.
function send(port, { method = 'GET', path, headers = {}, host, body, upgrade = false }) {
  return new Promise((resolve, reject) => {
    const req = request({
      host: '127.0.0.1',
      port,
      method,
      path,
      headers: { ...headers, ...(host ? { host } : {}) },
    });
    req.on('response', (res) => {
      let text = '';
      res.on('data', (c) => {
        text += c;
      });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    if (upgrade) {
      req.on('upgrade', (res, socket) => {
        socket.destroy();
        resolve({ status: res.statusCode, headers: res.headers });
      });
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
    socket.on('data', (c) => {
      text += c;
    });
    socket.on('end', () => resolve({ status: Number(text.match(/^HTTP\/1\.\d (\d{3})/)?.[1]) }));
    socket.on('error', reject);
    const lines = Object.entries(headers)
      .map(([k, v]) => `${k}: ${v}\r\n`)
      .join('');
    socket.write(`GET ${path} HTTP/1.0\r\n${lines}\r\n`);
  });
}

const DEV = { 'x-torva-dev': '1' };
const JSON_TYPE = { 'content-type': 'application/json; charset=utf-8' };
const TEXT_TYPE = { 'content-type': 'text/plain' };
const UPGRADE = {
  connection: 'Upgrade',
  upgrade: 'websocket',
  'sec-websocket-version': '13',
  'sec-websocket-key': 'dGhlIHNhbXBsZSBub25jZQ==',
};
const LOBBY_PATH = '/socket/websocket?vsn=2.0.0';

describe(
  'the dev backend',
  {
    skip: existsSync(ZIP)
      ? false
      : `no sample game zip at ${ZIP}; build first (or set TORVA_BUILD_DIR)`,
  },
  () => {
    let child;
    let port;
    let lobbyPort;
    let marks = 0;

    const servedBuildId = async () =>
      JSON.parse((await send(port, { path: '/manifest/torva-dev.json' })).text).buildId;

    before(async () => {
      port = await freePort();
      do lobbyPort = await freePort();
      while (lobbyPort === port);
      child = spawn(
        process.execPath,
        [
          join(ROOT, 'tools/devserver/server.mjs'),
          '--zip',
          ZIP,
          '--port',
          String(port),
          '--lobby-port',
          String(lobbyPort),
        ],
        { stdio: ['ignore', 'pipe', 'inherit'] },
      );
      assert.match(await firstLine(child, 'the dev backend'), /manifestUrl/);
    });
    after(() => child?.kill());

    // Each manifest post names a build of its own, so whether it took is read off what is served.
    const manifestCases = [
      {
        name: 'a cross-site form post (text/plain, no dev header)',
        headers: { origin: EVIL, ...TEXT_TYPE },
        takes: false,
      },
      { name: 'JSON without the dev header', headers: JSON_TYPE, takes: false },
      {
        name: 'the dev header with a text/plain body',
        headers: { ...DEV, ...TEXT_TYPE },
        takes: false,
      },
      { name: 'the dev header and no content type', headers: DEV, takes: false },
      {
        name: 'the dev header and JSON naming a foreign Host',
        headers: { ...DEV, ...JSON_TYPE },
        host: () => `evil.example:${port}`,
        takes: false,
      },
      { name: 'the dev header and JSON', headers: { ...DEV, ...JSON_TYPE }, takes: true },
    ];
    for (const c of manifestCases) {
      it(`POST /__dev/manifest with ${c.name} ${c.takes ? 'replaces' : 'leaves'} the manifest`, async () => {
        marks += 1;
        const buildId = `dev-mark-${marks}`;
        const res = await send(port, {
          method: 'POST',
          path: '/__dev/manifest',
          headers: c.headers,
          host: c.host?.(),
          body: JSON.stringify({ buildId }),
        });
        if (c.takes) assert.equal(res.status, 200, res.text);
        else
          assert.ok(res.status >= 400 && res.status < 500, `refused with a 4xx, got ${res.status}`);
        assert.equal((await servedBuildId()) === buildId, c.takes);
      });
    }

    const refusals = [
      {
        name: 'GET /__dev/tickets without the dev header',
        path: '/__dev/tickets',
        headers: { origin: EVIL },
      },
      {
        name: 'GET /__dev/served without the dev header',
        path: '/__dev/served',
        headers: { origin: EVIL },
      },
      {
        name: 'POST /__dev/release as a cross-site form post',
        method: 'POST',
        path: '/__dev/release',
        headers: { origin: EVIL, ...TEXT_TYPE },
        body: '{"build":2}',
      },
      {
        name: 'a foreign preflight for /__dev/manifest',
        method: 'OPTIONS',
        path: '/__dev/manifest',
        headers: {
          origin: EVIL,
          'access-control-request-method': 'POST',
          'access-control-request-headers': 'content-type, x-torva-dev',
        },
      },
      {
        name: 'a foreign preflight for /__dev/tickets',
        method: 'OPTIONS',
        path: '/__dev/tickets',
        headers: {
          origin: EVIL,
          'access-control-request-method': 'GET',
          'access-control-request-headers': 'x-torva-dev',
        },
      },
      {
        name: 'GET /__dev/tickets naming a foreign Host',
        path: '/__dev/tickets',
        headers: DEV,
        host: () => `evil.example:${port}`,
      },
      {
        name: 'GET /manifest/torva-dev.json naming a foreign Host',
        path: '/manifest/torva-dev.json',
        host: () => `evil.example:${port}`,
      },
      {
        name: 'GET /manifest/torva-dev.json naming localhost, where nothing listens',
        path: '/manifest/torva-dev.json',
        host: () => `localhost:${port}`,
      },
      {
        name: 'GET /manifest/torva-dev.json naming another port',
        path: '/manifest/torva-dev.json',
        host: () => `127.0.0.1:${lobbyPort}`,
      },
      {
        name: 'POST /auth/login naming a foreign Host',
        method: 'POST',
        path: '/auth/login',
        headers: JSON_TYPE,
        host: () => `evil.example:${port}`,
        body: JSON.stringify({ username: 'demo', password: 'torva-demo' }),
      },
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
        method: 'POST',
        path: '/auth/login',
        headers: JSON_TYPE,
        host: own,
        body: JSON.stringify({ username: 'demo', password: 'torva-demo' }),
      });
      const { session } = JSON.parse(login.text);
      const { ticket } = JSON.parse(
        (
          await send(port, {
            method: 'POST',
            path: '/auth/ticket',
            headers: { authorization: `Bearer ${session}` },
          })
        ).text,
      );
      const tickets = await send(port, { path: '/__dev/tickets', headers: DEV, host: own });
      assert.equal(tickets.status, 200);
      assert.ok(JSON.parse(tickets.text).includes(ticket));
    });

    const upgrades = [
      { name: 'a foreign Host', host: () => `evil.example:${lobbyPort}`, status: 403 },
      { name: "the HTTP port's Host", host: () => `127.0.0.1:${port}`, status: 403 },
      { name: 'its own address', host: () => `127.0.0.1:${lobbyPort}`, status: 101 },
    ];
    for (const c of upgrades) {
      it(`the lobby ${c.status === 101 ? 'accepts' : 'refuses'} a WebSocket upgrade naming ${c.name}`, async () => {
        const res = await send(lobbyPort, {
          path: LOBBY_PATH,
          headers: UPGRADE,
          host: c.host(),
          upgrade: true,
        });
        assert.equal(res.status, c.status);
      });
    }
  },
);

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const SIGNING = join(ROOT, 'tests', 'data', 'release-signing');
const PUBLIC_KEY = JSON.parse(readFileSync(join(SIGNING, 'vectors.json'), 'utf8')).publicKey;

describe(
  "the dev backend's builds, as an updating launcher fetches them",
  { skip: existsSync(ZIP) ? false : `no sample game zip at ${ZIP}` },
  () => {
    let dev;
    before(async () => {
      dev = await startDevServer({
        zipPath: ZIP,
        signKey: readFileSync(join(SIGNING, 'test-release-key.pem')),
      });
    });
    after(() => dev?.close());

    const get = async (url, headers = {}) => {
      const res = await fetch(url, { headers });
      return {
        status: res.status,
        headers: res.headers,
        body: Buffer.from(await res.arrayBuffer()),
      };
    };
    const control = async (method, path, body) => {
      const res = await fetch(`${dev.base}${path}`, {
        method,
        headers: DEV_CONTROL_HEADERS,
        body: body && JSON.stringify(body),
      });
      return { status: res.status, json: await res.json() };
    };
    // The offered build's signed manifest, its file list (checked against the manifest) and its zip.
    const offered = async () => {
      const manifest = await (await fetch(dev.manifestUrl)).json();
      const { files, downloadUrl } = manifest.client.mac;
      const list = await get(files.url);
      assert.equal(list.status, 200);
      assert.equal(sha256(list.body), files.sha256);
      assert.equal(list.body.length, files.sizeBytes);
      assert.equal(
        verifyRelease(manifest, 'mac', PUBLIC_KEY),
        true,
        'the manifest is signed, its file list with it',
      );
      return { manifest, list: JSON.parse(list.body), downloadUrl };
    };

    it('serves single ranges of a build zip, and the whole of it when the range is none it can serve', async () => {
      const { downloadUrl } = await offered();
      const zip = readFileSync(ZIP);
      const size = zip.length;
      const { headers: first } = await get(downloadUrl);
      const etag = first.get('etag');
      assert.match(etag, /^"[^"]+"$/, 'a strong ETag');
      const cases = [
        ['bytes=a-b', { range: 'bytes=100-199' }, 206, [100, 199]],
        ['bytes=a-', { range: `bytes=${size - 10}-` }, 206, [size - 10, size - 1]],
        ['a suffix', { range: 'bytes=-30' }, 206, [size - 30, size - 1]],
        [
          'an end past the file',
          { range: `bytes=${size - 5}-${size + 100}` },
          206,
          [size - 5, size - 1],
        ],
        ['If-Range with the ETag', { range: 'bytes=0-9', 'if-range': etag }, 206, [0, 9]],
        [
          'If-Range with another ETag',
          { range: 'bytes=0-9', 'if-range': '"another build"' },
          200,
          null,
        ],
        [
          'If-Range with the ETag made weak',
          { range: 'bytes=0-9', 'if-range': `W/${etag}` },
          200,
          null,
        ],
        ['several ranges', { range: 'bytes=0-9,20-29' }, 200, null],
        ['a start past the end', { range: `bytes=${size}-` }, 416, null],
      ];
      for (const [what, headers, status, range] of cases) {
        const res = await get(downloadUrl, headers);
        assert.equal(res.status, status, what);
        assert.equal(res.headers.get('etag'), etag, what);
        if (status === 206) {
          assert.equal(
            res.headers.get('content-range'),
            `bytes ${range[0]}-${range[1]}/${size}`,
            what,
          );
          assert.deepEqual(res.body, zip.subarray(range[0], range[1] + 1), what);
        } else if (status === 200) {
          assert.deepEqual(res.body, zip, what);
        } else {
          assert.equal(res.headers.get('content-range'), `bytes */${size}`, what);
        }
      }
    });

    it('offers the second build on /__dev/release: its list differs from the first in the changed and added entries only', async () => {
      const first = await offered();
      const switched = await control('POST', '/__dev/release', { build: 2 });
      assert.equal(switched.status, 200);
      const second = await offered();
      assert.notEqual(second.manifest.latestVersion, first.manifest.latestVersion);
      assert.notEqual(second.manifest.buildId, first.manifest.buildId);
      assert.notEqual(second.downloadUrl, first.downloadUrl);
      assert.deepEqual(switched.json, second.manifest);

      const content = ({ path, type, mode, size, sha256: digest, target }) =>
        JSON.stringify({ path, type, mode, size, digest, target });
      const before = new Set(first.list.entries.map(content));
      const differing = second.list.entries
        .filter((e) => !before.has(content(e)))
        .map((e) => e.path)
        .sort();
      assert.deepEqual(differing, [
        'Torva.app/Contents/Info.plist',
        'Torva.app/Contents/Resources',
        'Torva.app/Contents/Resources/patch-notes.txt',
      ]);
      assert.deepEqual(
        first.list.entries
          .map((e) => e.path)
          .filter((p) => !second.list.entries.some((e) => e.path === p)),
        [],
        'nothing is taken away',
      );

      // Every file of the new build, fetched alone by the range its list gives, is the file listed.
      for (const entry of second.list.entries.filter((e) => e.type === 'file')) {
        const { offset, length, method } = entry.data;
        const res = await get(second.downloadUrl, {
          range: `bytes=${offset}-${offset + length - 1}`,
        });
        assert.equal(res.status, 206, entry.path);
        assert.equal(
          sha256(method === 8 ? inflateRawSync(res.body) : res.body),
          entry.sha256,
          entry.path,
        );
      }
      // The first build stays where it was, whole, and can be offered again.
      assert.equal(sha256((await get(first.downloadUrl)).body), first.manifest.client.mac.sha256);
      assert.equal((await control('POST', '/__dev/release', { build: 3 })).status, 400);
      assert.equal(
        (await control('POST', '/__dev/release', { build: 1 })).json.buildId,
        first.manifest.buildId,
      );
    });

    it('counts what each path sent on /__dev/served', async () => {
      const { manifest } = await offered();
      const paths = [manifest.client.mac.files.url, manifest.client.mac.downloadUrl].map(
        (url) => new URL(url).pathname,
      );
      const earlier = (await control('GET', '/__dev/served')).json;
      const received = {};
      for (const path of paths) {
        const whole = await get(`${dev.base}${path}`);
        const part = await get(`${dev.base}${path}`, { range: 'bytes=5-24' });
        assert.equal(part.status, 206);
        received[path] = whole.body.length + part.body.length;
      }
      const now = (await control('GET', '/__dev/served')).json;
      for (const path of paths) {
        const { requests = 0, bytes = 0, ranges = [] } = earlier[path] ?? {};
        assert.deepEqual(
          now[path],
          {
            requests: requests + 2,
            bytes: bytes + received[path],
            ranges: [...ranges, 'bytes=5-24'],
          },
          path,
        );
      }
    });

    it('offers the large build on /__dev/release: the first build with one big stored file, its list matching its zip', async () => {
      const first = await offered();
      const switched = await control('POST', '/__dev/release', { build: 'large' });
      assert.equal(switched.status, 200);
      const large = await offered();
      assert.deepEqual(switched.json, large.manifest);
      assert.equal(large.manifest.latestVersion, '0.4.0');
      assert.equal(large.manifest.buildId, 'dev-large');
      const { sha256: digest, sizeBytes } = large.manifest.client.mac;
      assert.equal(large.list.archiveSha256, digest);
      assert.equal(large.list.archiveSizeBytes, sizeBytes);

      const kept = new Set(
        first.list.entries.map((e) =>
          JSON.stringify(e.type === 'file' ? { ...e, data: undefined } : e),
        ),
      );
      const added = large.list.entries.filter(
        (e) => !kept.has(JSON.stringify(e.type === 'file' ? { ...e, data: undefined } : e)),
      );
      assert.deepEqual(
        added.map((e) => e.path),
        ['Torva.app/Contents/Resources', LARGE_FILE],
      );
      const big = added[1];
      assert.equal(big.size, LARGE_FILE_BYTES);
      assert.deepEqual(
        [big.data.method, big.data.length],
        [0, LARGE_FILE_BYTES],
        'stored, so the archive weighs what it holds',
      );
      assert.ok(sizeBytes > LARGE_FILE_BYTES);

      const zip = await get(large.downloadUrl);
      assert.equal(zip.status, 200);
      assert.equal(zip.body.length, sizeBytes);
      assert.equal(sha256(zip.body), digest);
      // Every file is where its list says, with the content it says, the big one included.
      for (const entry of large.list.entries.filter((e) => e.type === 'file')) {
        const { offset, length, method } = entry.data;
        const bytes = zip.body.subarray(offset, offset + length);
        assert.equal(
          sha256(method === 8 ? inflateRawSync(bytes) : bytes),
          entry.sha256,
          entry.path,
        );
      }
      // Random-looking, yet the same on every start: a kept download still matches after a restart.
      const again = await startDevServer({ zipPath: ZIP });
      try {
        const res = await fetch(`${again.base}/__dev/release`, {
          method: 'POST',
          headers: DEV_CONTROL_HEADERS,
          body: '{"build":"large"}',
        });
        assert.equal((await res.json()).client.mac.sha256, digest);
      } finally {
        await again.close();
      }
      assert.equal(
        (await control('POST', '/__dev/release', { build: 1 })).json.buildId,
        first.manifest.buildId,
      );
    });

    it("offers the next large build on /__dev/release: its big file with a few KiB put in mid-file, its chunks but those around it the large build's, their tables served beside the list", async () => {
      const large = (await control('POST', '/__dev/release', { build: 'large' })).json;
      const before = await offered();
      assert.deepEqual(before.manifest, large);
      const switched = await control('POST', '/__dev/release', { build: 'large-2' });
      assert.equal(switched.status, 200);
      const next = await offered();
      assert.deepEqual(switched.json, next.manifest);
      assert.deepEqual(
        [next.manifest.latestVersion, next.manifest.buildId],
        ['0.4.1', 'dev-large-2'],
      );
      assert.ok(next.manifest.releasedAt > before.manifest.releasedAt, 'offered as an update');

      // Only the big file differs, by the bytes put in.
      const content = (e) => JSON.stringify({ ...e, data: undefined, chunks: undefined });
      const kept = new Set(before.list.entries.map(content));
      const differing = next.list.entries.filter((e) => !kept.has(content(e)));
      assert.deepEqual(
        differing.map((e) => e.path),
        [LARGE_FILE],
      );
      const big = differing[0];
      assert.equal(big.size, LARGE_FILE_BYTES + LARGE_INSERT_BYTES);
      assert.equal(big.data.method, 0, 'stored: its bytes do not shrink');

      // The companion: where the list says, with a strong validator, by range too.
      const tablesOf = async ({ list }) => {
        const { url, sha256: digest, sizeBytes } = list.chunkTables;
        const whole = await get(url);
        assert.equal(whole.status, 200);
        assert.equal(sha256(whole.body), digest);
        assert.equal(whole.body.length, sizeBytes);
        const etag = whole.headers.get('etag');
        assert.match(etag, /^"[^"]+"$/, 'a strong ETag');
        const entry = list.entries.find((e) => e.path === LARGE_FILE);
        const { offset, length } = entry.chunks;
        const part = await get(url, {
          range: `bytes=${offset}-${offset + length - 1}`,
          'if-range': etag,
        });
        assert.equal(part.status, 206);
        assert.equal(sha256(part.body), entry.chunks.sha256);
        assert.deepEqual(part.body, whole.body.subarray(offset, offset + length));
        return { entry, records: decodeChunkTable(part.body) };
      };
      const old = await tablesOf(before);
      const now = await tablesOf(next);

      // Every chunk of the new file is the bytes its table names, at the offset the sums give.
      const zip = await get(next.downloadUrl);
      const { offset: dataStart } = now.entry.data;
      let at = dataStart;
      let fileAt = 0;
      const held = new Set(old.records.map((r) => `${r.sha256} ${r.length}`));
      const fetched = [];
      for (const record of now.records) {
        const bytes = zip.body.subarray(at, at + record.compressedLength);
        assert.equal(sha256(bytes), record.sha256, `the chunk at ${fileAt}`);
        if (!held.has(`${record.sha256} ${record.length}`)) fetched.push({ fileAt, ...record });
        at += record.compressedLength;
        fileAt += record.length;
      }
      assert.equal(at, dataStart + now.entry.data.length);
      assert.equal(fileAt, big.size);
      // An update fetches only the chunks around the insertion: one to three, covering it.
      assert.ok(
        fetched.length >= 1 && fetched.length <= 3,
        `${fetched.length} of ${now.records.length} chunks not held`,
      );
      const first = fetched[0];
      const last = fetched.at(-1);
      assert.ok(
        first.fileAt <= LARGE_INSERT_AT &&
          last.fileAt + last.length >= LARGE_INSERT_AT + LARGE_INSERT_BYTES,
        `the chunks fetched (${first.fileAt} to ${last.fileAt + last.length}) hold the insertion`,
      );
      assert.equal((await control('POST', '/__dev/release', { build: 1 })).json.buildId, 'dev-1');
    });

    it('refuses a throttle that is not a number of bytes a second', async () => {
      for (const bytesPerSecond of ['fast', -1, 1.5, undefined]) {
        assert.equal(
          (await control('POST', '/__dev/throttle', { bytesPerSecond })).status,
          400,
          String(bytesPerSecond),
        );
      }
    });

    // The throttle is only ever checked from above: a slow machine sends less, never more, so what
    // arrives can be held to the rate times the time since asking (plus the one slice a pace sends
    // at once) without depending on how fast anything runs.
    it(
      'paces build downloads to /__dev/throttle, and the bytes arrive whole; lifting it frees a download already running',
      { timeout: 600000 },
      async () => {
        const switched = await control('POST', '/__dev/release', { build: 'large' });
        const { downloadUrl, sha256: digest, sizeBytes } = switched.json.client.mac;
        const slice = (rate) => Math.floor(rate / 20);
        const read = async (url, headers, rate, onChunk = () => {}) => {
          const asked = performance.now();
          const res = await fetch(url, { headers });
          const chunks = [];
          let received = 0;
          for await (const chunk of res.body) {
            received += chunk.length;
            const allowed = (rate * (performance.now() - asked)) / 1000 + slice(rate);
            assert.ok(
              received <= allowed,
              `${received} bytes arrived where the throttle allows ${Math.floor(allowed)}`,
            );
            chunks.push(chunk);
            if (await onChunk(received)) rate = Infinity;
          }
          return { status: res.status, body: Buffer.concat(chunks) };
        };
        try {
          // A range of the large build, the same bytes whether throttled or not.
          const range = { range: `bytes=1000-${1000 + 512 * 1024 - 1}` };
          const unpaced = await get(downloadUrl, range);
          assert.equal(unpaced.status, 206);
          const rate = 256 * 1024;
          assert.deepEqual(
            (await control('POST', '/__dev/throttle', { bytesPerSecond: rate })).json,
            { bytesPerSecond: rate },
          );
          const part = await read(downloadUrl, range, rate);
          assert.equal(part.status, 206);
          assert.equal(part.body.length, 512 * 1024);
          assert.ok(part.body.equals(unpaced.body), "the throttled bytes are the file's");

          // The whole large build, 64 MiB at 64 KiB a second: it ends only because the throttle is
          // lifted once it is under way.
          const slow = 64 * 1024;
          await control('POST', '/__dev/throttle', { bytesPerSecond: slow });
          let lifted = false;
          const whole = await read(downloadUrl, {}, slow, async () => {
            if (lifted) return false;
            lifted = true;
            assert.deepEqual(
              (await control('POST', '/__dev/throttle', { bytesPerSecond: null })).json,
              { bytesPerSecond: 0 },
            );
            return true;
          });
          assert.equal(whole.status, 200);
          assert.equal(whole.body.length, sizeBytes);
          assert.equal(sha256(whole.body), digest);
        } finally {
          await control('POST', '/__dev/throttle', { bytesPerSecond: 0 });
          await control('POST', '/__dev/release', { build: 1 });
        }
      },
    );
  },
);
