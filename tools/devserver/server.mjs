// The local dev backend the launcher runs against: a release host (manifest, build zips, their
// file lists and chunk tables), an account service with one demo account, and (lobby-server.mjs)
// a lobby endpoint.
//   node tools/devserver/server.mjs --zip build-dev/devserver/torva_dev_mac.zip [--port 47800]
// Prints one JSON line with its addresses once it listens. Loopback only.
import { execFile } from 'node:child_process';
import { createCipheriv, randomBytes } from 'node:crypto';
import { createReadStream } from 'node:fs';
import {
  chmod,
  copyFile,
  mkdir,
  mkdtemp,
  open,
  rm,
  stat,
  symlink,
  utimes,
  writeFile,
} from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { pipeline } from 'node:stream';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs, promisify } from 'node:util';

import { makeRelease, openZip, readSigningKey, signRelease } from '../release/make-manifest.mjs';
import { packFolder } from '../release/pack-folder.mjs';

export const DEMO_USER = 'demo';
export const DEMO_PASSWORD = 'torva-demo';
// What a caller of the test controls sends. A page in the developer's browser can post a form
// or a text/plain body anywhere without asking; a header of our own makes the browser ask first
// (a preflight), and no /__dev/* answer ever approves one.
export const DEV_CONTROL_HEADERS = { 'Content-Type': 'application/json', 'X-Torva-Dev': '1' };

function json(res, status, body, extraHeaders = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json',
    'Content-Length': Buffer.byteLength(text),
    ...extraHeaders,
  });
  res.end(text);
}

function refuse(res, status, text) {
  res.writeHead(status, {
    'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
  });
  res.end(text);
}

// Why a /__dev/* request is not one of ours, or null.
function devControlRefusal(req) {
  if (req.headers['x-torva-dev'] !== '1')
    return [403, 'dev controls need the X-Torva-Dev: 1 header\n'];
  const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (req.method === 'POST' && type !== 'application/json')
    return [415, 'dev controls take Content-Type: application/json\n'];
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
  platform: 'mac',
  executable: 'Torva.app',
  server: { name: 'Local dev', host: '127.0.0.1', port: 7777 },
  patchNotesUrl: 'https://torva.invalid/patch-notes',
  feedbackUrl: 'https://torva.invalid/feedback',
  knownIssuesUrl: 'https://torva.invalid/known-issues',
};

// Two builds at start, the second made from the first with one file changed and one added, so an
// update from one to the other has something to fetch and much to keep. The large one is the
// first with a big file added that no compressor can shrink: its download lasts long enough,
// throttled, for a player to pause it. The next large one has a few KiB put into the middle of
// that file, so all that follows moves: an update between the two fetches the chunks around the
// change and keeps every other chunk, wherever it moved to. The large ones are made the first
// time they are offered, not at start: most starts never offer them, and writing and hashing
// them costs a moment each time. Every build made stays downloadable whichever the manifest
// offers.
const BUILDS = {
  1: {
    name: 'torva_dev_mac',
    fields: { latestVersion: '0.3.1', buildId: 'dev-1', releasedAt: '2026-12-01T00:00:00Z' },
  },
  2: {
    name: 'torva_dev_2_mac',
    fields: { latestVersion: '0.3.2', buildId: 'dev-2', releasedAt: '2026-12-08T00:00:00Z' },
  },
  large: {
    name: 'torva_dev_large_mac',
    fields: { latestVersion: '0.4.0', buildId: 'dev-large', releasedAt: '2026-12-15T00:00:00Z' },
    makeOnDemand: (firstZip, dir) => makeLargeBuild(firstZip, dir, 'large'),
  },
  'large-2': {
    name: 'torva_dev_large_2_mac',
    fields: {
      latestVersion: '0.4.1',
      buildId: 'dev-large-2',
      releasedAt: '2026-12-16T00:00:00Z',
    },
    makeOnDemand: (firstZip, dir) => makeLargeBuild(firstZip, dir, 'large-2'),
  },
};
const CHANGED_FILE = 'Torva.app/Contents/Info.plist';
const ADDED_FOLDER = 'Torva.app/Contents/Resources';
const ADDED_FILE = `${ADDED_FOLDER}/patch-notes.txt`;
// Fixed times for what the second build adds, so it comes out the same on every start.
const SECOND_BUILD_TIME = new Date('2026-12-08T00:00:00Z');
export const LARGE_FILE = `${ADDED_FOLDER}/large-assets.bin`;
export const LARGE_FILE_BYTES = 64 * 1024 * 1024;
// What the next large build puts into its big file, and where: near the middle, off any round
// number, so the change falls inside a chunk and not on a cut.
export const LARGE_INSERT_AT = 32 * 1024 * 1024 + 12_345;
export const LARGE_INSERT_BYTES = 3 * 1024;

const run = promisify(execFile);

async function entryText(zipPath, name) {
  const zip = await openZip(zipPath);
  try {
    const entry = zip.entries.find((e) => e.name === name);
    if (!entry) return null;
    const slices = [];
    for await (const slice of zip.content(entry)) slices.push(slice);
    return Buffer.concat(slices).toString('utf8');
  } finally {
    await zip.close();
  }
}

// The second build: a copy of the first zip that `zip` updates in place, so every entry not
// touched keeps its bytes and only its offset moves, as between two real builds. The sample game
// never reads its Info.plist, so a key added there changes a file without changing the game. The
// changed file is taken out and added again, so it lies at the end beside the added one, not
// before the game's program: entries closer than the launcher's merge gap are fetched as one
// range, and a range over the program would cost this tiny build more than half its archive.
// This is why the release tool's packer does not make it: the packer lays entries out in name
// order, which puts the program between the two; and with no file large enough to cut into
// chunks, the packer would give this build nothing more.
async function makeSecondBuild(firstZip, dir) {
  const stage = join(dir, 'stage');
  const zipPath = join(dir, `${BUILDS[2].name}.zip`);
  const plist = await entryText(firstZip, CHANGED_FILE);
  if (plist === null)
    throw new Error(`${firstZip} has no ${CHANGED_FILE} to change for the second build`);
  const version = `  <key>CFBundleShortVersionString</key>\n  <string>${BUILDS[2].fields.latestVersion}</string>\n`;
  const at = plist.lastIndexOf('</dict>');
  const changed =
    at < 0
      ? `${plist}<!-- ${BUILDS[2].fields.latestVersion} -->\n`
      : plist.slice(0, at) + version + plist.slice(at);
  await mkdir(join(stage, ADDED_FOLDER), { recursive: true });
  await writeFile(join(stage, CHANGED_FILE), changed);
  await writeFile(
    join(stage, ADDED_FILE),
    `Torva ${BUILDS[2].fields.latestVersion} (dev build 2)\n- patch notes now travel with the build\n`,
  );
  for (const [path, mode] of [
    [CHANGED_FILE, 0o644],
    [ADDED_FILE, 0o644],
    [ADDED_FOLDER, 0o755],
  ]) {
    await chmod(join(stage, path), mode);
    await utimes(join(stage, path), SECOND_BUILD_TIME, SECOND_BUILD_TIME);
  }
  await copyFile(firstZip, zipPath);
  try {
    await run('zip', ['-qd', zipPath, CHANGED_FILE], { cwd: stage });
    // The folder is named, not walked (-r): reading it would move its access time, which zip
    // keeps, and the build would differ from start to start.
    await run('zip', ['-qy', zipPath, CHANGED_FILE, `${ADDED_FOLDER}/`, ADDED_FILE], {
      cwd: stage,
    });
  } catch (e) {
    throw new Error(
      `cannot make the second dev build with the zip command (apt-get install zip): ${e.stderr || e.message}`,
      { cause: e },
    );
  }
  await rm(stage, { recursive: true, force: true });
  return zipPath;
}

// Bytes no compressor shrinks, yet the same on every start (AES in counter mode over zeros, with a
// fixed key): an archive a paused install kept still matches the build after the backend restarts.
// With `insert`, other bytes of that kind (from another key) are put in at insert.at, and the
// rest is the same stream moved on by their length.
async function writeIncompressible(path, size, insert = null) {
  const keyed = (key) => createCipheriv('aes-128-ctr', Buffer.alloc(16, key), Buffer.alloc(16));
  const stream = keyed(0);
  const zeros = Buffer.alloc(1 << 20);
  const file = await open(path, 'w', 0o644);
  try {
    for (let at = 0; at < size;) {
      if (insert && at === insert.at)
        await file.write(keyed(1).update(zeros.subarray(0, insert.length)));
      const end = Math.min(at + zeros.length, size, insert && at < insert.at ? insert.at : size);
      await file.write(stream.update(zeros.subarray(0, end - at)));
      at = end;
    }
  } finally {
    await file.close();
  }
}

// Lays the entries of a build zip out in `folder` as an unpacker would: folders, files with their
// modes, links.
async function unpackInto(zipPath, folder) {
  const zip = await openZip(zipPath);
  try {
    for (const entry of zip.entries) {
      const path = join(folder, entry.name);
      if (entry.kind === 'dir') {
        await mkdir(path, { recursive: true });
        await chmod(path, entry.mode ?? 0o755);
      } else if (entry.kind === 'link') {
        await mkdir(dirname(path), { recursive: true });
        await symlink(entry.target, path);
      } else {
        await mkdir(dirname(path), { recursive: true });
        const file = await open(path, 'w');
        try {
          for await (const slice of zip.content(entry)) await file.write(slice);
        } finally {
          await file.close();
        }
        await chmod(path, entry.mode ?? 0o644);
      }
    }
  } finally {
    await zip.close();
  }
}

// The large builds: the first build's files with the big file added, packed by the release tool
// as a studio's builds are, so the big file is cut into chunks and stored (its bytes do not
// shrink) and the archive weighs what it holds. The next one (`large-2`) has its few KiB inserted.
async function makeLargeBuild(firstZip, dir, key) {
  const stage = join(dir, `stage-${key}`);
  const zipPath = join(dir, `${BUILDS[key].name}.zip`);
  await rm(stage, { recursive: true, force: true });
  await unpackInto(firstZip, stage);
  await mkdir(join(stage, ADDED_FOLDER), { recursive: true, mode: 0o755 });
  await chmod(join(stage, ADDED_FOLDER), 0o755);
  await writeIncompressible(
    join(stage, LARGE_FILE),
    LARGE_FILE_BYTES,
    key === 'large' ? null : { at: LARGE_INSERT_AT, length: LARGE_INSERT_BYTES },
  );
  const { chunkTables } = await packFolder(stage, zipPath);
  await rm(stage, { recursive: true, force: true });
  return { path: zipPath, chunkTables };
}

// Sends a build's bytes no faster than the throttle in force for each slice, read afresh every
// slice, so a download already running slows down or speeds up as soon as a test changes it.
// Slices of a twentieth of a second keep a hung-up download from holding on for long.
function paced(throttle) {
  return async function* pace(source) {
    let due = performance.now();
    for await (const chunk of source) {
      for (let at = 0; at < chunk.length;) {
        const rate = throttle.bytesPerSecond;
        if (!rate) {
          yield chunk.subarray(at);
          break;
        }
        const slice = chunk.subarray(at, at + Math.max(1, Math.floor(rate / 20)));
        at += slice.length;
        // A reader that fell behind gets no credit for it: no burst past the rate afterwards.
        due = Math.max(due, performance.now()) + (slice.length * 1000) / rate;
        await sleep(due - performance.now());
        yield slice;
      }
    }
  };
}

// One range of bytes=a-b, a- or -n: { start, end }, 'unsatisfiable', or null for a header to
// ignore (several ranges, another unit, no range at all), which is answered with the whole.
function parseRange(header, size) {
  const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!match || (match[1] === '' && match[2] === '')) return null;
  if (match[1] === '') {
    const suffix = Number(match[2]);
    return suffix === 0 || size === 0
      ? 'unsatisfiable'
      : { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(match[1]);
  if (match[2] !== '' && Number(match[2]) < start) return null;
  if (start >= size) return 'unsatisfiable';
  return { start, end: match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1) };
}

// Serves one published file as a static host does: a strong ETag, single ranges (206, or 416
// past the end), and If-Range, so a launcher resuming or fetching entries gets what it asked for
// only from the very bytes it began with.
function serveFile(req, res, file) {
  const headers = {
    'Content-Type': file.type,
    ETag: file.etag,
    'Last-Modified': file.lastModified,
    'Accept-Ranges': 'bytes',
    'Cache-Control': 'no-cache',
  };
  const ifRange = req.headers['if-range'];
  const rangeApplies =
    req.headers.range !== undefined &&
    (ifRange === undefined || ifRange === file.etag || ifRange === file.lastModified);
  const range = rangeApplies ? parseRange(req.headers.range, file.size) : null;
  if (range === 'unsatisfiable') {
    res.writeHead(416, {
      ...headers,
      'Content-Range': `bytes */${file.size}`,
      'Content-Length': 0,
    });
    return res.end();
  }
  const { start, end } = range ?? { start: 0, end: file.size - 1 };
  const length = end - start + 1;
  res.writeHead(range ? 206 : 200, {
    ...headers,
    'Content-Length': length,
    ...(range ? { 'Content-Range': `bytes ${start}-${end}/${file.size}` } : {}),
  });
  if (req.method === 'HEAD' || length === 0) return res.end();
  file.send(res, start, end);
}

// Counts what each path's answers carry, for tests that ask how much an update downloaded.
function countBody(res, tally) {
  const count = (chunk, encoding) => {
    if (chunk === undefined || chunk === null || typeof chunk === 'function') return;
    tally.bytes +=
      typeof chunk === 'string'
        ? Buffer.byteLength(chunk, typeof encoding === 'string' ? encoding : 'utf8')
        : chunk.length;
  };
  const { write, end } = res;
  res.write = function countedWrite(chunk, encoding, callback) {
    count(chunk, encoding);
    return write.call(this, chunk, encoding, callback);
  };
  res.end = function countedEnd(chunk, encoding, callback) {
    count(chunk, encoding);
    return end.call(this, chunk, encoding, callback);
  };
}

// signKey: the build folder's release key (PEM text or a KeyObject), when the launcher it serves
// was built with its public half; every manifest served is then signed, as a studio's would be.
export async function startDevServer({
  zipPath,
  port = 0,
  host = '127.0.0.1',
  onRequest = () => {},
  signKey = null,
}) {
  const sessions = new Map();
  const tickets = [];
  // What a test may change: any manifest field, plus a digest, a file list reference (null: none)
  // and a signature (null: none) to serve instead of the ones made for what is served.
  let overrides = {};
  // The build the manifest offers, by its key in BUILDS.
  let offered = '1';
  // How fast the build zips go out, for every download running or to come; 0 is as fast as it can.
  const throttle = { bytesPerSecond: 0 };
  // Per path: requests, body bytes sent, and the Range headers asked.
  const served = new Map();
  // The manifest made for each build, by key; what /__dev/manifest changes is laid over it.
  const builds = {};
  // The zip of each build made so far ({ path, chunkTables }), and the making of those made on
  // demand.
  const zips = {};
  const making = {};
  // The download URLs name the port, known only once listening; nothing is answered before the
  // manifests are made.
  let releaseMade;
  const ready = new Promise((resolve) => {
    releaseMade = resolve;
  });
  const workDir = await mkdtemp(join(tmpdir(), 'torva-dev-'));

  const manifest = () => {
    const { sha256: digest, files, signature, ...fields } = overrides;
    const { release } = builds[offered];
    const mac = { ...release.client.mac, sha256: digest ?? release.client.mac.sha256 };
    delete mac.signature;
    if (files === null) delete mac.files;
    else if (files !== undefined) mac.files = files;
    const shown = { ...release, client: { ...release.client, mac }, ...fields };
    if (signature !== undefined) {
      if (signature !== null) mac.signature = signature;
    } else if (signKey) {
      mac.signature = signRelease(shown, 'mac', signKey);
    }
    return shown;
  };

  const routes = {
    'OPTIONS /manifest/torva-dev.json': (req, res) => {
      res.writeHead(204, CORS);
      res.end();
    },
    'GET /manifest/torva-dev.json': (req, res) => json(res, 200, manifest(), CORS),
    'POST /auth/login': async (req, res) => {
      let body = {};
      try {
        body = JSON.parse(await readBody(req));
      } catch {
        /* a broken body is a refused login */
      }
      if (body.username !== DEMO_USER || body.password !== DEMO_PASSWORD)
        return json(res, 401, { error: 'invalid_credentials' });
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
    // Test controls: change the manifest the host serves, offer another build (which clears
    // those changes: they were made to another release), slow the build downloads down, see
    // which tickets were issued and what each path sent.
    'POST /__dev/manifest': async (req, res) => {
      overrides = JSON.parse((await readBody(req)) || '{}');
      json(res, 200, manifest());
    },
    'POST /__dev/release': async (req, res) => {
      const { build } = JSON.parse((await readBody(req)) || '{}');
      if (!Object.hasOwn(BUILDS, String(build)))
        return json(res, 400, { error: `build must be one of ${Object.keys(BUILDS).join(', ')}` });
      await ensureBuild(String(build));
      offered = String(build);
      overrides = {};
      json(res, 200, manifest());
    },
    'POST /__dev/throttle': async (req, res) => {
      const { bytesPerSecond } = JSON.parse((await readBody(req)) || '{}');
      if (
        bytesPerSecond !== null &&
        !(Number.isSafeInteger(bytesPerSecond) && bytesPerSecond >= 0)
      ) {
        return json(res, 400, {
          error: 'bytesPerSecond must be a whole number of bytes, or 0 or null for no limit',
        });
      }
      throttle.bytesPerSecond = bytesPerSecond ?? 0;
      json(res, 200, { ...throttle });
    },
    'GET /__dev/tickets': (req, res) => json(res, 200, tickets),
    'GET /__dev/served': (req, res) => json(res, 200, Object.fromEntries(served)),
  };
  const publish = (path, file) => {
    routes[`GET ${path}`] = (req, res) => serveFile(req, res, file);
    routes[`HEAD ${path}`] = routes[`GET ${path}`];
  };
  // Makes the release of one build from its zip (the download URLs name the port, so only once
  // listening) and publishes the zip, its file list and, for a build with chunked files, the
  // companion holding their chunk tables.
  const publishBuild = async (key) => {
    const { name, fields } = BUILDS[key];
    const { path: zip, chunkTables } = zips[key];
    const made = await makeRelease({
      ...DEV_RELEASE,
      ...fields,
      zip,
      chunkTables,
      downloadUrl: `${base}/builds/${name}.zip`,
      filesUrl: `${base}/builds/${name}.files.json`,
    });
    const { sha256, files } = made.manifest.client.mac;
    const lastModified = (await stat(zip)).mtime.toUTCString();
    publish(`/builds/${name}.zip`, {
      type: 'application/zip',
      size: made.manifest.client.mac.sizeBytes,
      etag: `"${sha256}"`,
      lastModified,
      // pipeline, not pipe: a launcher that hangs up mid-file closes the file too.
      send: (res, start, end) =>
        pipeline(createReadStream(zip, { start, end }), paced(throttle), res, () => {}),
    });
    const fixed = (type, bytes, digest) => ({
      type,
      size: bytes.length,
      etag: `"${digest}"`,
      lastModified,
      send: (res, start, end) => res.end(bytes.subarray(start, end + 1)),
    });
    publish(
      `/builds/${name}.files.json`,
      fixed('application/json', made.fileListBytes, files.sha256),
    );
    const companion = made.fileList.chunkTables;
    if (companion) {
      publish(
        new URL(companion.url).pathname,
        fixed('application/octet-stream', made.chunkTablesBytes, companion.sha256),
      );
    }
    builds[key] = { release: made.manifest };
  };
  // A build made on demand is made once, however many ask for it at the same time.
  const ensureBuild = (key) => {
    if (builds[key]) return Promise.resolve();
    making[key] ??= (async () => {
      zips[key] = await BUILDS[key].makeOnDemand(zips[1].path, workDir);
      await publishBuild(key);
    })().catch((e) => {
      delete making[key];
      throw e;
    });
    return making[key];
  };

  // The one name this server answers to. A page that rebinds its own DNS name to 127.0.0.1 is
  // same-origin with us in the browser, but its requests still name its host.
  let authority;
  let base;
  const server = createServer(async (req, res) => {
    await ready;
    if (req.headers.host !== authority)
      return refuse(res, 421, `this server answers only to Host ${authority}\n`);
    const pathname = new URL(req.url, 'http://x').pathname;
    if (pathname.startsWith('/__dev/')) {
      const refusal = devControlRefusal(req);
      if (refusal) return refuse(res, ...refusal);
    }
    const key = `${req.method} ${pathname}`;
    onRequest(key);
    const route = routes[key];
    if (!route) return json(res, 404, { error: 'not found' });
    if (!pathname.startsWith('/__dev/')) {
      if (!served.has(pathname)) served.set(pathname, { requests: 0, bytes: 0, ranges: [] });
      const tally = served.get(pathname);
      tally.requests += 1;
      if (req.headers.range !== undefined) tally.ranges.push(req.headers.range);
      countBody(res, tally);
    }
    try {
      await route(req, res);
    } catch (e) {
      json(res, 500, { error: String(e) });
    }
  });
  const close = async () => {
    await new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    });
    await rm(workDir, { recursive: true, force: true });
  };
  try {
    zips[1] = { path: zipPath };
    zips[2] = { path: await makeSecondBuild(zipPath, workDir) };
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, host, resolve);
    });
    authority = `${host}:${server.address().port}`;
    base = `http://${authority}`;
    for (const [key, { makeOnDemand }] of Object.entries(BUILDS)) {
      if (!makeOnDemand) await publishBuild(key);
    }
  } catch (e) {
    await close();
    throw e;
  }
  releaseMade();
  return {
    base,
    port: server.address().port,
    manifestUrl: `${base}/manifest/torva-dev.json`,
    accountUrl: base,
    close,
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const { values } = parseArgs({
    options: {
      zip: { type: 'string' },
      port: { type: 'string', default: '47800' },
      'lobby-port': { type: 'string' },
      'sign-key': { type: 'string' },
    },
  });
  const port = Number(values.port);
  const signKey = values['sign-key'] ? await readSigningKey(values['sign-key']) : null;
  const dev = await startDevServer({
    zipPath: values.zip,
    port,
    signKey,
    onRequest: (key) => console.log(key),
  });
  // Stopped by a signal, as its callers stop it: the second build's folder goes with it.
  for (const [signal, status] of [
    ['SIGINT', 130],
    ['SIGTERM', 143],
  ]) {
    process.once(signal, () => dev.close().finally(() => process.exit(status)));
  }
  // The same lobby the lobby tests drive, so what a developer sees is what those tests checked.
  const { startLobbyServer } = await import('./lobby-server.mjs');
  const lobby = await startLobbyServer({
    port: Number(values['lobby-port'] ?? port + 1),
    // Browsers let any page open a WebSocket anywhere; the Host at least keeps a rebound name out.
    authorize: ({ headers }) => headers.host === `127.0.0.1:${lobby.port}`,
  });
  console.log(
    JSON.stringify({
      manifestUrl: dev.manifestUrl,
      accountUrl: dev.accountUrl,
      lobbyUrl: lobby.url,
      demo: { username: DEMO_USER, password: DEMO_PASSWORD },
    }),
  );
}
