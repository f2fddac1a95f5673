// make-manifest --check: a published release checked as a player's launcher meets it, against
// real loopback hosts with the habits of real ones, for a release made by the release tool.
import assert from 'node:assert/strict';
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';

import { checkRelease } from '../../tools/release/check-release.mjs';
import {
  fileListName,
  makeRelease,
  publicKeyBase64,
  signRelease,
} from '../../tools/release/make-manifest.mjs';
import { withChunkTables } from './support/chunk-tables.mjs';
import { runReleaseTool as runTool, zipMaker } from './support/release-fixtures.mjs';
import { SOUND, startReleaseHost } from './support/release-host.mjs';

const ROOT = resolve(new URL('../..', import.meta.url).pathname);
const SIGNING = join(ROOT, 'tests', 'data', 'release-signing');
const TEST_KEY = readFileSync(join(SIGNING, 'test-release-key.pem'), 'utf8');
const PUBLIC_KEY = JSON.parse(readFileSync(join(SIGNING, 'vectors.json'), 'utf8')).publicKey;
const OTHER_KEY = publicKeyBase64(generateKeyPairSync('ed25519').privateKey);

const scratch = mkdtempSync(join(tmpdir(), 'torva-check-release-'));
const makeZip = zipMaker(scratch);
const LINE = 'the quick brown fox jumps over the lazy dog, again and again\n';
// Over the 4 MiB from which files are cut into chunks; 18 chunks of 256 KiB and a short last
// one when cut by hand.
const WORLD_SIZE = 18 * 256 * 1024 + 1000;

let host;
let manifestUrl;
// Releases of one build, each made by the release tool ({ zipPath, zipBytes, made }, made being
// what makeRelease answered): `stored`, zipped by Info-ZIP with its large file stored and cut by
// the release tool; `packed`, packed by the release tool from the folder, its large file
// deflated with a full flush at every cut; `large`, a build of one large stored file.
const builds = {};
const at = (name) => `/r/${name}`;

const BUILD = {
  'Torva.app/Contents/MacOS/Torva': `#!/bin/sh\n${`# ${LINE}`.repeat(200)}`,
  'Torva.app/Contents/Info.plist': { text: `<plist>${LINE.repeat(400)}</plist>\n`, mode: 0o644 },
};

async function released(zipPath, more = {}) {
  const made = await makeRelease({
    zip: zipPath,
    project: 'torva',
    channel: 'beta',
    latestVersion: '1.2.0',
    buildId: '4711',
    baseUrl: `${host.base}r/`,
    executable: 'Torva.app',
    server: { name: 'EU 1', host: 'eu1.example.com', port: 7777 },
    signKey: TEST_KEY,
    ...more,
  });
  return { zipPath, zipBytes: readFileSync(zipPath), made };
}

before(async () => {
  host = await startReleaseHost();
  manifestUrl = `${host.base}r/manifest.json`;
  const world = { text: randomBytes(WORLD_SIZE), mode: 0o644 };
  builds.stored = await released(
    makeZip({ ...BUILD, 'Torva.app/Contents/Resources/world.pak': world }, ['-n', '.pak']),
  );
  // Text in base64 deflates by a quarter: the packer keeps it deflated.
  const text = { text: randomBytes(WORLD_SIZE).toString('base64'), mode: 0o644 };
  const laidOut = makeZip({ ...BUILD, 'Torva.app/Contents/Resources/world.txt': text });
  builds.packed = await released(join(scratch, 'packed.zip'), {
    folder: laidOut.replace(/\.zip$/, ''),
    pack: { parallelism: 1 },
  });
  builds.large = await released(
    makeZip({ 'Torva.app/Contents/MacOS/Torva': { text: randomBytes(WORLD_SIZE) } }, ['-0']),
  );
});
after(async () => {
  await host?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const companionName = (build) => basename(build.zipPath).replace(/\.zip$/, '.chunks');

// The release of `build` as the release tool made it; with `unsigned` or any option of
// withChunkTables, its tables changed and its manifest signed again (unless unsigned).
function chunked({ build = builds.stored, unsigned = false, ...options } = {}) {
  if (!unsigned && Object.keys(options).length === 0) {
    const { manifest, fileListBytes: listBytes, chunkTablesBytes: companion } = build.made;
    return { manifest: structuredClone(manifest), listBytes, companion, build };
  }
  const signKey = unsigned ? undefined : TEST_KEY;
  return { ...withChunkTables(build.made, build.zipPath, { signKey, ...options }), build };
}

// Puts the release's files on the host: `release` from chunked(), then any file replaced.
function publish(release, replaced = {}) {
  const { build } = release;
  host.files.clear();
  host.files.set(at(basename(build.zipPath)), build.zipBytes);
  host.files.set(at(fileListName(build.zipPath)), release.listBytes);
  host.files.set(at(companionName(build)), release.companion);
  host.files.set(at('manifest.json'), Buffer.from(JSON.stringify(release.manifest)));
  for (const [name, bytes] of Object.entries(replaced)) host.files.set(at(name), bytes);
}

const flipped = (bytes, where) => {
  const copy = Buffer.from(bytes);
  copy[where] ^= 0xff;
  return copy;
};
const problems = (report) => report.checks.filter((c) => c.status === 'problem');
const lineOf = (report, check, status) =>
  report.checks.find((c) => c.check === check && c.status === status);

beforeEach(() => {
  host.habits = { ...SOUND };
  host.log.length = 0;
  publish(chunked());
});

describe('make-manifest --check', () => {
  it('passes a sound host with every check ok, exit 0, and ranges pinned to its ETag', async () => {
    const { status, out, err } = await runTool([
      '--check',
      manifestUrl,
      '--public-key',
      PUBLIC_KEY,
      '--full',
    ]);
    assert.equal(status, 0, out + err);
    for (const check of [
      'page access',
      'manifest',
      'signature',
      'file list',
      'chunk tables',
      'table range',
      'ranges',
      'validator',
      'chunk range',
      'entry range',
      'zip',
    ])
      assert.match(out, new RegExp(`^ok +${check}: `, 'm'), out);
    assert.doesNotMatch(out, /^problem/m);
    assert.match(out, /update it by range\n$/);
    const zip = at(basename(builds.stored.zipPath));
    const ranges = host.log.filter((r) => r.range !== undefined && r.path === zip);
    assert.equal(ranges.length, 3, 'the first bytes, one chunk and one file');
    const etag = /strong ETag ("[0-9a-f]+")/.exec(out)[1];
    assert.deepEqual(
      ranges.map((r) => r.ifRange),
      [undefined, etag, etag],
    );
    const table = host.log.filter((r) => r.path === at(companionName(builds.stored)) && r.range);
    assert.deepEqual(
      table.map((r) => r.ifRange),
      [undefined],
      'a table is asked for by range, its digest its check',
    );
  });

  it('checks through the platform fetch as through its own requests', async () => {
    const lines = (report) => report.checks.map((c) => `${c.status} ${c.check}`);
    for (const [habits, exit] of [
      [{}, 0],
      [{ ranges: false }, 1],
    ]) {
      host.habits = { ...SOUND, ...habits };
      const own = await checkRelease(manifestUrl, { publicKey: PUBLIC_KEY });
      const fetched = await checkRelease(manifestUrl, { publicKey: PUBLIC_KEY, fetch });
      assert.equal(fetched.exitStatus, exit, JSON.stringify(problems(fetched)));
      assert.deepEqual(lines(fetched), lines(own), JSON.stringify(habits));
    }
  });

  it('asks for the manifest as the page does, which must be let read it', async () => {
    const cases = [
      ['*', 'ok'],
      ['torva://localhost', 'ok'],
      ['https://studio.example', 'problem'],
      [undefined, 'problem'],
    ];
    for (const [allowOrigin, status] of cases) {
      host.habits = { ...SOUND, allowOrigin };
      host.log.length = 0;
      const report = await checkRelease(manifestUrl);
      assert.ok(lineOf(report, 'page access', status), `${allowOrigin}: ${status}`);
      assert.equal(report.exitStatus, status === 'ok' ? 0 : 1, String(allowOrigin));
      assert.equal(
        host.log.find((r) => r.path === at('manifest.json')).origin,
        'torva://localhost',
      );
    }
    assert.match(
      lineOf(await checkRelease(manifestUrl), 'page access', 'problem').text,
      /no Access-Control-Allow-Origin, not \* or torva:\/\/localhost: the launcher's page cannot read it/,
    );
  });

  it('reports a host that breaks off the parts it sends', async () => {
    host.habits = { ...SOUND, breaksOff: true };
    const report = await checkRelease(manifestUrl);
    assert.equal(report.exitStatus, 1);
    assert.match(
      lineOf(report, 'ranges', 'problem').text,
      /(the answer broke off|the host sent \d+ bytes for the 64).*every update is a full download/,
    );
  });

  it('reports a host whose ranges hold other bytes than asked for', async () => {
    host.habits = { ...SOUND, shiftsRanges: true };
    const report = await checkRelease(manifestUrl);
    assert.deepEqual(
      problems(report).map((p) => [p.check, p.cost]),
      [
        ['table range', 'tables'],
        ['chunk range', 'full'],
        ['entry range', 'full'],
      ],
    );
    assert.match(
      lineOf(report, 'table range', 'problem').text,
      /came with other bytes than its digest names/,
    );
    assert.match(
      lineOf(report, 'entry range', 'problem').text,
      /the launcher refuses what it fetched/,
    );
    assert.match(report.verdict, /every update is a full download/);
  });

  it('reports a host that ignores Range: exit 1, every update a full download', async () => {
    host.habits.ranges = false;
    const { status, out } = await runTool(['--check', manifestUrl]);
    assert.equal(status, 1, out);
    assert.match(
      out,
      new RegExp(
        `^problem ranges: the host ignores Range .*every update is a full download of ${builds.stored.zipBytes.length} bytes`,
        'm',
      ),
    );
    assert.match(
      out,
      /^note +table range: the companion's host ignores Range: to read the tables of the files that changed, an update takes the whole companion/m,
    );
  });

  it('takes only validators the launcher can pin its ranges to', async () => {
    const cases = [
      { habits: { etag: 'strong' }, exit: 0, line: ['ok', /strong ETag/] },
      {
        habits: { etag: 'weak', lastModified: true },
        exit: 0,
        line: ['note', /ETag W\/".*" is weak, so the launcher pins .*Last-Modified/],
      },
      {
        habits: { etag: 'none', lastModified: true },
        exit: 0,
        line: ['note', /no ETag.*Last-Modified/],
      },
      {
        habits: { etag: 'weak' },
        exit: 1,
        line: ['problem', /only the weak ETag .*full download/],
      },
      { habits: { etag: 'none' }, exit: 1, line: ['problem', /no ETag and no Last-Modified/] },
    ];
    for (const { habits, exit, line } of cases) {
      host.habits = { ...SOUND, ...habits };
      const report = await checkRelease(manifestUrl, { publicKey: PUBLIC_KEY });
      const name = JSON.stringify(habits);
      assert.equal(report.exitStatus, exit, `${name}: ${JSON.stringify(problems(report))}`);
      assert.match(lineOf(report, 'validator', line[0])?.text ?? '', line[1], name);
    }
  });

  it('reports a host whose pinned ranges come whole, and why', async () => {
    const cases = [
      {
        habits: { etag: 'none', lastModified: true, datesPin: false },
        text: /with "If-Range: Tue, 01 Dec 2026 09:00:00 GMT": it does not take its own validator as If-Range/,
      },
      {
        habits: { etagEachAnswer: true },
        text: /with "If-Range: "[0-9a-f]+\d+"": the zip changed on the host \(it is now named "[0-9a-f]+\d+"\), or the host names it anew at every answer/,
      },
    ];
    for (const { habits, text } of cases) {
      host.habits = { ...SOUND, ...habits };
      const report = await checkRelease(manifestUrl);
      assert.equal(report.exitStatus, 1);
      const line = lineOf(report, 'chunk range', 'problem').text;
      assert.match(line, /answered 200 with the whole zip to "Range: bytes=\d+-\d+"/);
      assert.match(line, text);
      assert.match(report.verdict, /every update is a full download/);
    }
  });

  it('checks a middle chunk of tables however they were cut, stored or deflated', async () => {
    const cases = [
      { name: 'cut by content, stored', release: {}, text: /world\.pak .* is the table's/ },
      { name: 'cut every 256 KiB, stored', release: { fixedChunks: true }, text: /world\.pak/ },
      {
        name: 'cut by content, deflated with a full flush at each cut',
        release: { build: builds.packed },
        text: /world\.txt .* inflates alone to the table's/,
      },
    ];
    for (const { name, release, text } of cases) {
      publish(chunked(release));
      const report = await checkRelease(manifestUrl, { publicKey: PUBLIC_KEY });
      assert.equal(report.exitStatus, 0, `${name}: ${JSON.stringify(problems(report))}`);
      const line = lineOf(report, 'chunk range', 'ok').text;
      assert.match(line, text, name);
      const [, index, count] = /^chunk (\d+) of (\d+) /.exec(line);
      assert.ok(Number(index) > 0 && Number(index) < Number(count) - 1, `${name}: ${line}`);
    }
  });

  it('asks for only the first 4 MiB of a file when every file is larger', async () => {
    publish(chunked({ build: builds.large }));
    const report = await checkRelease(manifestUrl, { publicKey: PUBLIC_KEY });
    assert.equal(report.exitStatus, 0, JSON.stringify(problems(report)));
    assert.match(
      lineOf(report, 'entry range', 'ok').text,
      /Torva\.app\/Contents\/MacOS\/Torva .*: the host sent the first 4194304 of its 4719592 bytes/,
    );
    const [, first, last] = /^bytes=(\d+)-(\d+)$/.exec(host.log.at(-1).range);
    assert.equal(Number(last) - Number(first) + 1, 4194304);
  });

  it('reports tables that disagree with their digests or rules: no chunk of the file is fetched', async () => {
    const cases = [
      {
        name: 'a companion other than the listed one',
        replaced: () => ({ [companionName(builds.stored)]: flipped(chunked().companion, 3) }),
        text: /the companion at .* is \d+ bytes with SHA-256 [0-9a-f]{64}, not the list's/,
      },
      {
        name: 'a table other than its entry names',
        release: { editCompanion: (c) => flipped(c, 50) },
        text: /world\.pak: its table's SHA-256 is [0-9a-f]{64}, not the list's/,
      },
      {
        name: 'chunks that add up to less than the file',
        release: { editTable: (t) => t.subarray(0, t.length - 40) },
        text: /its chunks add up to \d+ bytes, not the entry's 4719592/,
      },
      {
        name: 'a stored chunk whose compressed length differs',
        release: { editTable: (t) => (t.writeUInt32LE(1, 4), t) },
        text: /chunk 0 of a stored entry has a compressed length other than its length/,
      },
      {
        name: 'a chunk over 1 MiB',
        release: {
          editTable: (t) => (t.writeUInt32LE(2 << 20, 0), t.writeUInt32LE(2 << 20, 4), t),
        },
        text: /chunk 0 is 2097152 bytes long, outside 1 to 1048576/,
      },
      {
        name: 'a table that is no whole number of records',
        release: { editTable: (t) => t.subarray(0, 39) },
        text: /its table is 39 bytes, not a whole number of 40-byte records/,
      },
    ];
    for (const { name, release = {}, replaced = () => ({}), text } of cases) {
      publish(chunked(release), replaced());
      const report = await checkRelease(manifestUrl, { publicKey: PUBLIC_KEY });
      const found = problems(report);
      assert.equal(report.exitStatus, 1, name);
      assert.deepEqual(
        [...new Set(found.map((p) => `${p.check}, ${p.cost}`))],
        ['chunk tables, tables'],
        `${name}: ${JSON.stringify(found)}`,
      );
      assert.match(found[0].text, text, name);
      const paid =
        /a launcher goes without (this|every) table, and fetches (the|each changed) file whole/;
      assert.ok(
        found.some((p) => paid.test(p.text)),
        `${name}: ${JSON.stringify(found)}`,
      );
      assert.match(report.verdict, /go without chunk tables/, name);
    }
  });

  it("reports a chunk whose bytes are not its table's: the update falls back to the whole zip", async () => {
    // Moves the cut before the middle chunk (the one asked for) one byte back.
    const movedCut = (t) => {
      const before = (Math.floor(t.length / 40 / 2) - 1) * 40 + 4;
      t.writeUInt32LE(t.readUInt32LE(before) - 1, before);
      t.writeUInt32LE(t.readUInt32LE(before + 40) + 1, before + 40);
      return t;
    };
    const middleDigest = (t) => flipped(t, Math.floor(t.length / 40 / 2) * 40 + 8);
    const cases = [
      { build: builds.stored, editTable: middleDigest, text: /gives \d+ bytes with SHA-256/ },
      { build: builds.packed, editTable: middleDigest, text: /gives \d+ bytes with SHA-256/ },
      { build: builds.packed, editTable: movedCut, text: /does not inflate alone|gives \d+ bytes/ },
    ];
    for (const [i, { build, editTable, text }] of cases.entries()) {
      publish(chunked({ build, editTable }));
      const report = await checkRelease(manifestUrl, { publicKey: PUBLIC_KEY });
      assert.deepEqual(
        problems(report).map((p) => [p.check, p.cost]),
        [['chunk range', 'full']],
        `case ${i}: ${JSON.stringify(problems(report))}`,
      );
      assert.match(problems(report)[0].text, text, `case ${i}`);
      assert.match(
        problems(report)[0].text,
        /the launcher refuses what it fetched, every update is a full download/,
      );
      assert.equal(report.exitStatus, 1);
    }
  });

  it('reports a list that disagrees with its signed digest: updates are full downloads', async () => {
    const release = chunked();
    const list = Buffer.from(release.listBytes.toString().replace('"mode":420', '"mode":436'));
    publish(release, { [fileListName(builds.stored.zipPath)]: list });
    const { status, out } = await runTool(['--check', manifestUrl, '--public-key', PUBLIC_KEY]);
    assert.equal(status, 1, out);
    assert.match(
      out,
      /^problem file list: the list at .* is \d+ bytes with SHA-256 [0-9a-f]{64}, not the manifest's \d+ bytes .*: the launcher drops it, every update is a full download/m,
    );
  });

  it('reports a release without a file list: updates are full downloads', async () => {
    const release = chunked();
    delete release.manifest.client.mac.files;
    release.manifest.client.mac.signature = signRelease(release.manifest, 'mac', TEST_KEY);
    publish(release);
    const report = await checkRelease(manifestUrl, { publicKey: PUBLIC_KEY });
    assert.equal(report.exitStatus, 1);
    assert.match(lineOf(report, 'file list', 'problem').text, /names no file list/);
    assert.ok(lineOf(report, 'ranges', 'ok'), 'ranges still serve a resumed download');
  });

  it('verifies the signature with --public-key, and reports an unsigned release', async () => {
    const altered = chunked();
    altered.manifest.server.port = 7778;
    const cases = [
      { release: chunked(), key: PUBLIC_KEY, exit: 0, line: ['ok', /verifies/] },
      { release: chunked(), key: OTHER_KEY, exit: 1, line: ['problem', /does not verify/] },
      { release: altered, key: PUBLIC_KEY, exit: 1, line: ['problem', /does not verify/] },
      {
        release: chunked({ unsigned: true }),
        key: PUBLIC_KEY,
        exit: 1,
        line: ['problem', /not signed/],
      },
      // Whether a launcher takes it depends on the key it was built with: said, not failed.
      {
        release: chunked({ unsigned: true }),
        exit: 0,
        line: ['note', /not signed: a launcher built with a release key refuses it/],
      },
      { release: chunked(), exit: 0, line: ['note', /signed; not verified/] },
    ];
    for (const [i, { release, key, exit, line }] of cases.entries()) {
      publish(release);
      const report = await checkRelease(manifestUrl, { publicKey: key });
      assert.equal(report.exitStatus, exit, `case ${i}`);
      assert.match(lineOf(report, 'signature', line[0])?.text ?? '', line[1], `case ${i}`);
      if (exit === 1) assert.equal(problems(report)[0].cost, 'refused');
    }
  });

  it('reports a manifest the launcher refuses', async () => {
    const release = chunked({ unsigned: true });
    release.manifest.server.port = 70000;
    publish(release);
    const report = await checkRelease(manifestUrl);
    assert.equal(report.exitStatus, 1);
    assert.match(lineOf(report, 'manifest', 'problem').text, /server\.port must be an integer/);
    assert.match(report.verdict, /would not install this release/);
  });

  it('checks the whole zip only with --full', async () => {
    // The last byte is in no range an update asks for.
    const { zipPath, zipBytes } = builds.stored;
    publish(chunked(), { [basename(zipPath)]: flipped(zipBytes, zipBytes.length - 1) });
    const quick = await checkRelease(manifestUrl, { publicKey: PUBLIC_KEY });
    assert.equal(quick.exitStatus, 0, JSON.stringify(problems(quick)));
    assert.match(lineOf(quick, 'zip', 'note').text, /give --full/);
    const full = await checkRelease(manifestUrl, { publicKey: PUBLIC_KEY, full: true });
    assert.equal(full.exitStatus, 1);
    assert.match(lineOf(full, 'zip', 'problem').text, /SHA-256 [0-9a-f]{64}, not the manifest's/);
  });

  it('exits 2 for a command line it cannot read', async () => {
    for (const args of [
      ['--check', manifestUrl, '--zip', builds.stored.zipPath],
      ['--check', 'ftp://example.com/manifest.json'],
      ['--check', manifestUrl, '--public-key', 'bm90IGEga2V5'],
      ['--check', manifestUrl, '--platform', 'linux'],
      ['--public-key', PUBLIC_KEY],
      ['--full'],
    ]) {
      const { status, err } = await runTool(args);
      assert.equal(status, 2, `${args.join(' ')}: ${err}`);
      assert.match(err, /^make-manifest: .+\n\n.*Usage:/s, args.join(' '));
    }
  });
});
