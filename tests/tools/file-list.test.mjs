// The build's file list: every offset read back from the raw bytes of real zips of every shape the
// zip command writes, what the list refuses, and the list make-manifest publishes and signs.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  chmodSync,
  copyFileSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { inflateRawSync } from 'node:zlib';
import { after, describe, it } from 'node:test';

import { fileListName, makeFileList } from '../../tools/release/file-list.mjs';
import {
  canonicalReleaseText,
  main,
  makeRelease,
  ReleaseError,
  verifyRelease,
} from '../../tools/release/make-manifest.mjs';
import { runReleaseTool as runTool, zipMaker } from './support/release-fixtures.mjs';

const ROOT = resolve(new URL('../..', import.meta.url).pathname);
const SIGNING = join(ROOT, 'tests', 'data', 'release-signing');
const VECTORS = JSON.parse(readFileSync(join(SIGNING, 'vectors.json'), 'utf8'));
const scratch = mkdtempSync(join(tmpdir(), 'torva-file-list-'));
after(() => rmSync(scratch, { recursive: true, force: true }));
const makeZip = zipMaker(scratch);

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

const LOCAL = 0x04034b50;
const CENTRAL = 0x02014b50;
const DESCRIPTOR = 0x08074b50;
const END = 0x06054b50;
const ZIP64_LOCATOR = Buffer.from([0x50, 0x4b, 0x06, 0x07]);

// Each central and local header of a zip without zip64 records, read straight from its bytes.
function headers(bytes) {
  const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.equal(bytes.readUInt32LE(end), END);
  const found = [];
  for (let at = bytes.readUInt32LE(end + 16), i = 0; i < bytes.readUInt16LE(end + 10); i++) {
    assert.equal(bytes.readUInt32LE(at), CENTRAL);
    const nameLength = bytes.readUInt16LE(at + 28);
    const local = bytes.readUInt32LE(at + 42);
    assert.equal(bytes.readUInt32LE(local), LOCAL);
    found.push({
      name: bytes.toString('utf8', at + 46, at + 46 + nameLength),
      method: bytes.readUInt16LE(at + 10),
      flags: bytes.readUInt16LE(at + 8),
      centralExtra: bytes.readUInt16LE(at + 30),
      localExtra: bytes.readUInt16LE(local + 28),
    });
    at += 46 + nameLength + bytes.readUInt16LE(at + 30) + bytes.readUInt16LE(at + 32);
  }
  return found;
}

// What the zipped folder holds, as the unpacker leaves it: path to the list's view of it.
function onDisk(dir, under = '') {
  const found = {};
  for (const name of readdirSync(join(dir, under))) {
    const path = under ? `${under}/${name}` : name;
    const full = join(dir, path);
    const stat = lstatSync(full);
    if (stat.isSymbolicLink()) found[path] = { type: 'link', target: readlinkSync(full) };
    else if (stat.isDirectory())
      Object.assign(
        found,
        { [path]: { type: 'dir', mode: (stat.mode & 0o755) | 0o700 } },
        onDisk(dir, path),
      );
    else {
      const content = readFileSync(full);
      found[path] = {
        type: 'file',
        mode: stat.mode & 0o755,
        size: content.length,
        sha256: sha256(content),
      };
    }
  }
  return found;
}

// A copy of the zip with every header's name `from` renamed `to` (as long), local and central.
function renamed(zip, from, to) {
  const bytes = readFileSync(zip);
  let count = 0;
  for (let at = bytes.indexOf(from); at >= 0; at = bytes.indexOf(from, at + 1)) {
    bytes.write(to, at, 'latin1');
    count += 1;
  }
  assert.equal(count, 2, `"${from}" is named once in a local and once in the central header`);
  const copy = zip.replace(/\.zip$/, `-renamed-${count}-${to.replace(/\W/g, '_')}.zip`);
  writeFileSync(copy, bytes);
  return copy;
}

const LINE = 'the quick brown fox jumps over the lazy dog, again and again\n';
const APP = {
  'Torva.app/Contents/MacOS/Torva': { text: `#!/bin/sh\n${`# ${LINE}`.repeat(200)}`, mode: 0o755 },
  'Torva.app/Contents/Info.plist': { text: `<plist>${LINE.repeat(40)}</plist>\n`, mode: 0o664 },
  'Torva.app/Contents/Resources/data.txt': { text: 'x', mode: 0o600 },
  'Torva.app/Contents/Resources/empty.txt': { text: '', mode: 0o644 },
  'Torva.app/Contents/Frameworks': { dir: true },
};
const WITH_LINK = { ...APP, 'Torva.app/Contents/MacOS/data': { link: '../Resources/data.txt' } };

describe('the file list of a build zip', () => {
  const shapes = [
    {
      name: 'deflate, with local extra fields that differ from the central ones',
      files: WITH_LINK,
      holds: (bytes) => {
        const found = headers(bytes);
        assert.ok(
          found.some((h) => h.method === 8),
          'some entry is deflated',
        );
        assert.ok(
          found.every((h) => h.localExtra !== h.centralExtra),
          'every local extra field differs from its central one',
        );
      },
    },
    {
      name: 'stored',
      files: WITH_LINK,
      options: ['-0'],
      holds: (bytes) => assert.ok(headers(bytes).every((h) => h.method === 0)),
    },
    {
      name: 'zip64',
      files: WITH_LINK,
      options: ['-fz'],
      holds: (bytes) =>
        assert.ok(bytes.includes(ZIP64_LOCATOR), 'the archive ends in zip64 records'),
    },
    {
      name: 'data descriptors, as written to a pipe',
      files: APP,
      stream: true,
      holds: (bytes) => {
        const files = headers(bytes).filter((h) => !h.name.endsWith('/'));
        assert.ok(
          files.every((h) => h.flags & 0x8),
          'every file ends in a data descriptor',
        );
      },
    },
    {
      name: 'made on a system without Unix modes',
      files: APP,
      patch: (bytes) => {
        const end = bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
        for (let at = bytes.readUInt32LE(end + 16), i = 0; i < bytes.readUInt16LE(end + 10); i++) {
          bytes[at + 5] = 0;
          at +=
            46 +
            bytes.readUInt16LE(at + 28) +
            bytes.readUInt16LE(at + 30) +
            bytes.readUInt16LE(at + 32);
        }
      },
      expect: (entry) => ({ ...entry, mode: entry.type === 'dir' ? 0o755 : 0o644 }),
    },
  ];

  for (const shape of shapes) {
    it(`lists every entry of a zip with ${shape.name}, each file's data where its offset says`, async () => {
      let zip = makeZip(shape.files, shape.options, { stream: shape.stream });
      if (shape.patch) {
        const bytes = readFileSync(zip);
        shape.patch(bytes);
        zip = zip.replace(/\.zip$/, '-patched.zip');
        writeFileSync(zip, bytes);
      }
      const bytes = readFileSync(zip);
      shape.holds?.(bytes);
      const expected = Object.fromEntries(
        Object.entries(onDisk(zip.replace(/\.zip$/, '').replace(/-patched$/, ''))).map(
          ([path, entry]) => [path, shape.expect ? shape.expect(entry) : entry],
        ),
      );

      const list = await makeFileList(zip);
      assert.equal(list.format, 1);
      assert.equal(list.archiveSha256, sha256(bytes));
      assert.equal(list.archiveSizeBytes, bytes.length);
      assert.deepEqual(list.entries.map((e) => e.path).sort(), Object.keys(expected).sort());
      let unpacked = 0;
      for (const { data, ...entry } of list.entries) {
        assert.deepEqual(entry, { path: entry.path, ...expected[entry.path] }, entry.path);
        if (entry.type !== 'file') {
          assert.equal(data, undefined, `${entry.path} has no data`);
          continue;
        }
        unpacked += entry.size;
        const raw = bytes.subarray(data.offset, data.offset + data.length);
        assert.ok([0, 8].includes(data.method), `${entry.path}: method ${data.method}`);
        assert.equal(
          sha256(data.method === 8 ? inflateRawSync(raw) : raw),
          expected[entry.path].sha256,
          entry.path,
        );
        // The data ends exactly where a descriptor, the next entry or the directory begins.
        assert.ok(
          [LOCAL, CENTRAL, DESCRIPTOR].includes(bytes.readUInt32LE(data.offset + data.length)),
          `${entry.path} ends at a header`,
        );
      }
      assert.equal(list.unpackedBytes, unpacked);
    });
  }

  it('leaves out an entry that names the build folder itself', async () => {
    const zip = renamed(makeZip({ ...APP, q: { dir: true } }), 'q/', './');
    const list = await makeFileList(zip);
    const zipped = Object.keys(onDisk(zip.replace(/-renamed.*$/, '')));
    assert.ok(zipped.includes('q'));
    assert.deepEqual(
      list.entries.map((e) => e.path).sort(),
      zipped.filter((p) => p !== 'q').sort(),
    );
  });

  it('refuses what a launcher could not take entry by entry, and --no-files publishes what the unpacker takes', async () => {
    const damaged = () => {
      const zip = makeZip({ ...APP, 't/a': 'content the CRC-32 vouches for\n' }, ['-0']);
      const bytes = readFileSync(zip);
      bytes[bytes.indexOf('the CRC-32 vouches')] ^= 0x20;
      writeFileSync(zip, bytes);
      return zip;
    };
    const cases = [
      [
        'bzip2 compression',
        () => makeZip(APP, ['-Z', 'bzip2']),
        /entry "Torva\.app\/Contents\/MacOS\/Torva" is compressed with method 12/,
        0,
      ],
      [
        'two entries for one path',
        () => renamed(makeZip({ ...APP, 't/ab': 'a', 't/ac': 'c' }), 't/ac', 't/ab'),
        /entries "t\/ab" and "t\/ab" both name "t\/ab"/,
        0,
      ],
      [
        'two entries for one path once normalised',
        () => renamed(makeZip({ ...APP, 't/x': 'a', 't/yy': 'c' }), 't/yy', 't//x'),
        /entries "t\/\/?x" and "t\/\/?x" both name "t\/x"/,
        0,
      ],
      [
        'a path that climbs out',
        () => renamed(makeZip({ ...APP, 'zz/f': 'a' }), 'zz/f', '../f'),
        /entry "\.\.\/f": it climbs out with '\.\.'/,
        1,
      ],
      ['content that fails its CRC-32', damaged, /entry "t\/a" fails its CRC-32 check/, 0],
    ];
    const args = [
      '--project',
      'torva',
      '--channel',
      'beta',
      '--latestVersion',
      '1.2.0',
      '--buildId',
      'b',
      '--executable',
      'Torva.app',
      '--server.name',
      'EU',
      '--server.host',
      'eu.torva.invalid',
      '--server.port',
      '7777',
      '--baseUrl',
      'https://cdn.torva.invalid',
    ];
    const quiet = { stdout: { write: () => {} }, stderr: { write: () => {} } };
    for (const [what, make, message, withoutList] of cases) {
      const zip = make();
      await assert.rejects(
        makeFileList(zip),
        (e) => e instanceof ReleaseError && message.test(e.message),
        what,
      );
      const out = mkdtempSync(join(scratch, 'out-'));
      let err = '';
      const status = await main(['--zip', zip, ...args, '--out', join(out, 'm.json')], {
        ...quiet,
        stderr: {
          write: (s) => {
            err += s;
          },
        },
      });
      assert.equal(status, 1, what);
      assert.match(err, message, what);
      assert.deepEqual(readdirSync(out), [], `${what}: nothing is written`);
      assert.equal(
        await main(['--zip', zip, ...args, '--no-files', '--out', join(out, 'm.json')], quiet),
        withoutList,
        `${what}, with --no-files`,
      );
    }
  });
});

describe('the file list make-manifest publishes', () => {
  const zip = makeZip(WITH_LINK);
  const fields = [
    '--project',
    'torva',
    '--channel',
    'beta',
    '--latestVersion',
    '1.2.0',
    '--buildId',
    'b-42',
    '--executable',
    'Torva.app',
    '--server.name',
    'EU',
    '--server.host',
    'eu.torva.invalid',
    '--server.port',
    '7777',
  ];
  const keyFile = join(scratch, 'key.pem');
  copyFileSync(join(SIGNING, 'test-release-key.pem'), keyFile);
  chmodSync(keyFile, 0o600);
  let outputs = 0;
  const freshDir = () => {
    outputs += 1;
    const dir = join(scratch, `published-${outputs}`);
    mkdirSync(dir);
    return dir;
  };

  it('writes the list beside the manifest, which names its bytes and whose signature binds them', async () => {
    const dir = freshDir();
    const run = await runTool([
      '--zip',
      zip,
      ...fields,
      '--baseUrl',
      'https://cdn.torva.invalid/beta',
      '--sign-key',
      keyFile,
      '--out',
      join(dir, 'torva-beta.json'),
    ]);
    assert.equal(run.status, 0, run.err);
    assert.deepEqual(readdirSync(dir).sort(), [fileListName(zip), 'torva-beta.json'].sort());
    const written = readFileSync(join(dir, fileListName(zip)));
    assert.deepEqual(JSON.parse(written), await makeFileList(zip));
    const manifest = JSON.parse(readFileSync(join(dir, 'torva-beta.json'), 'utf8'));
    assert.deepEqual(manifest.client.mac.files, {
      url: `https://cdn.torva.invalid/beta/${fileListName(zip)}`,
      sha256: sha256(written),
      sizeBytes: written.length,
    });
    assert.ok(
      canonicalReleaseText(manifest, 'mac').endsWith(
        `\nfiles.sha256=${sha256(written)}\nfiles.sizeBytes=${written.length}\n`,
      ),
    );
    assert.equal(verifyRelease(manifest, 'mac', VECTORS.publicKey), true);
    const otherList = structuredClone(manifest);
    otherList.client.mac.files.sha256 = sha256(Buffer.concat([written, Buffer.from(' ')]));
    assert.equal(verifyRelease(otherList, 'mac', VECTORS.publicKey), false);
    // What the dev backend serves is what the command line writes.
    const made = await makeRelease({
      zip,
      project: 'torva',
      channel: 'beta',
      latestVersion: '1.2.0',
      buildId: 'b-42',
      executable: 'Torva.app',
      baseUrl: 'https://cdn.torva.invalid/beta',
      server: { name: 'EU', host: 'eu.torva.invalid', port: 7777 },
    });
    assert.deepEqual(made.fileListBytes, written);
    assert.deepEqual(made.fileList, JSON.parse(written));
  });

  it('puts the list and its URL where the options say', async () => {
    const name = fileListName(zip);
    const cases = [
      {
        what: 'a list file of another name, its URL under --baseUrl',
        args: (dir) => [
          '--baseUrl',
          'https://cdn.torva.invalid/beta',
          '--out',
          join(dir, 'm.json'),
          '--files-out',
          join(dir, 'sub', 'list.json'),
        ],
        setup: (dir) => mkdirSync(join(dir, 'sub')),
        at: (dir) => join(dir, 'sub', 'list.json'),
        url: 'https://cdn.torva.invalid/beta/list.json',
      },
      {
        what: 'a URL of its own',
        args: (dir) => [
          '--downloadUrl',
          'https://cdn.torva.invalid/t.zip',
          '--filesUrl',
          'https://lists.torva.invalid/l.json',
          '--out',
          join(dir, 'm.json'),
        ],
        at: (dir) => join(dir, name),
        url: 'https://lists.torva.invalid/l.json',
      },
      {
        what: 'no base URL: beside the download',
        args: (dir) => [
          '--downloadUrl',
          'https://cdn.torva.invalid/a/b/torva_1.2.0_mac.zip?x=1',
          '--out',
          join(dir, 'm.json'),
        ],
        at: (dir) => join(dir, name),
        url: `https://cdn.torva.invalid/a/b/${name}`,
      },
    ];
    for (const c of cases) {
      const dir = freshDir();
      c.setup?.(dir);
      const run = await runTool(['--zip', zip, ...fields, ...c.args(dir)]);
      assert.equal(run.status, 0, `${c.what}: ${run.err}`);
      const written = readFileSync(c.at(dir));
      const { files } = JSON.parse(readFileSync(join(dir, 'm.json'), 'utf8')).client.mac;
      assert.deepEqual(
        files,
        { url: c.url, sha256: sha256(written), sizeBytes: written.length },
        c.what,
      );
    }
    // Printed to standard output, the manifest still has its list written: beside the zip.
    const zipDir = mkdtempSync(join(scratch, 'zip-'));
    const moved = join(zipDir, basename(zip));
    copyFileSync(zip, moved);
    const printed = await runTool([
      '--zip',
      moved,
      ...fields,
      '--baseUrl',
      'https://cdn.torva.invalid',
    ]);
    assert.equal(printed.status, 0, printed.err);
    assert.equal(
      JSON.parse(printed.out).client.mac.files.sha256,
      sha256(readFileSync(join(zipDir, name))),
    );
  });

  it('with --no-files writes no list and names none, and signs an empty list digest', async () => {
    const dir = freshDir();
    const zipDir = mkdtempSync(join(scratch, 'zip-'));
    const moved = join(zipDir, basename(zip));
    copyFileSync(zip, moved);
    const run = await runTool([
      '--zip',
      moved,
      ...fields,
      '--baseUrl',
      'https://cdn.torva.invalid',
      '--no-files',
      '--sign-key',
      keyFile,
      '--out',
      join(dir, 'm.json'),
    ]);
    assert.equal(run.status, 0, run.err);
    assert.deepEqual(readdirSync(dir), ['m.json']);
    assert.deepEqual(readdirSync(zipDir), [basename(zip)]);
    const manifest = JSON.parse(readFileSync(join(dir, 'm.json'), 'utf8'));
    assert.equal('files' in manifest.client.mac, false);
    assert.ok(
      canonicalReleaseText(manifest, 'mac').endsWith('\nfiles.sha256=\nfiles.sizeBytes=\n'),
    );
    assert.equal(verifyRelease(manifest, 'mac', VECTORS.publicKey), true);
  });
});
