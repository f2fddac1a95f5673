// The zips the release tool packs from a build folder: every unpacker leaves the folder as it was,
// the same folder gives the same bytes, each chunk's compressed range inflates alone to the bytes
// its table names, and the file list and its companion say so, or the release is refused.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import {
  chmodSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  utimesSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import * as zlib from 'node:zlib';
import { after, describe, it } from 'node:test';

import { CHUNK_MAX, decodeChunkTable } from '../../tools/release/chunking.mjs';
import {
  chunkTablesName,
  fileListName,
  listBuild,
  makeFileList,
  makeRelease,
  packFolder,
  readZipDirectory,
  ReleaseError,
} from '../../tools/release/make-manifest.mjs';
import { runReleaseTool as runTool } from './support/release-fixtures.mjs';

const ROOT = resolve(new URL('../..', import.meta.url).pathname);
const BIN = process.env.TORVA_BIN_DIR ?? join(ROOT, 'build', 'bin');
const DITTO = join(BIN, 'ditto');
const scratch = mkdtempSync(join(tmpdir(), 'torva-pack-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const MIB = 1024 * 1024;
const RANDOM = 'Torva.app/Contents/Resources/noise.pak';
const TEXT = 'Torva.app/Contents/Resources/levels.txt';

// Text that deflates well yet varies, so chunk cuts fall where its content says.
function compressible(length, seed = 1) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < length; i++) {
    const line = `level ${seed}-${i}: spawn ${(i * 7919) % 1000} at ${(i * 104729) % 4096}\n`;
    lines.push(line);
    size += line.length;
  }
  return Buffer.from(lines.join('')).subarray(0, length);
}

// A build folder of every kind of entry: modes the launcher's unpacker keeps (no group or
// others' write), an empty file and folder, a link, a name beyond ASCII, and two large files,
// one that deflate cannot shrink and one it can.
function makeFolder(name, { random = randomBytes(5 * MIB), text = compressible(6 * MIB) } = {}) {
  const dir = join(scratch, name);
  const files = {
    'Torva.app/Contents/MacOS/Torva': {
      bytes: Buffer.from('#!/bin/sh\necho torva\n'),
      mode: 0o755,
    },
    'Torva.app/Contents/Info.plist': { bytes: compressible(3000, 2), mode: 0o644 },
    'Torva.app/Contents/Resources/secret.cfg': { bytes: Buffer.from('k=v\n'), mode: 0o600 },
    'Torva.app/Contents/Resources/empty.dat': { bytes: Buffer.alloc(0), mode: 0o644 },
    'Torva.app/Contents/Resources/Überlevel.txt': { bytes: compressible(500, 3), mode: 0o644 },
    [RANDOM]: { bytes: random, mode: 0o644 },
    [TEXT]: { bytes: text, mode: 0o644 },
  };
  for (const [path, { bytes, mode }] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), bytes);
    chmodSync(join(dir, path), mode);
  }
  mkdirSync(join(dir, 'Torva.app/Contents/Plugins'));
  symlinkSync('../Resources/levels.txt', join(dir, 'Torva.app/Contents/MacOS/levels'));
  chmodSync(join(dir, 'Torva.app/Contents/Resources'), 0o750);
  return dir;
}

// What a folder holds: each path to its kind, mode and content (or link target).
function tree(dir, under = '') {
  const found = {};
  for (const name of readdirSync(join(dir, under)).sort()) {
    const path = under ? `${under}/${name}` : name;
    const full = join(dir, path);
    const stat = lstatSync(full);
    if (stat.isSymbolicLink()) found[path] = `link -> ${readlinkSync(full)}`;
    else if (stat.isDirectory()) {
      found[path] = `dir ${(stat.mode & 0o777).toString(8)}`;
      Object.assign(found, tree(dir, path));
    } else {
      found[path] = `file ${(stat.mode & 0o777).toString(8)} ${sha256(readFileSync(full))}`;
    }
  }
  return found;
}

// Python's zipfile reads every entry (checking its CRC-32); the modes and links it is given by
// the external attributes are applied as a Python program extracting a build would.
const PYTHON_EXTRACT = `
import os, stat, sys, zipfile
archive, dest = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive) as z:
    infos = z.infolist()
    for i in infos:
        mode, path = i.external_attr >> 16, os.path.join(dest, i.filename)
        if stat.S_ISDIR(mode): os.makedirs(path, exist_ok=True)
        elif stat.S_ISLNK(mode): os.symlink(z.read(i).decode(), path)
        else:
            with open(path, 'wb') as f: f.write(z.read(i))
    for i in reversed(infos):
        mode = i.external_attr >> 16
        if not stat.S_ISLNK(mode): os.chmod(os.path.join(dest, i.filename), stat.S_IMODE(mode))
`;

const UNPACKERS = [
  ['Info-ZIP unzip', (zip, dest) => execFileSync('unzip', ['-q', zip, '-d', dest])],
  ["Python's zipfile", (zip, dest) => execFileSync('python3', ['-c', PYTHON_EXTRACT, zip, dest])],
  ["libarchive's bsdtar", (zip, dest) => execFileSync('bsdtar', ['-xf', zip, '-C', dest])],
];

// Each chunk of the entry at `path`, read from the zip's bytes where the list and table put it.
function chunksInZip(bytes, entry, table) {
  let at = entry.data.offset;
  return decodeChunkTable(table).map((record) => {
    const raw = bytes.subarray(at, at + record.compressedLength);
    at += record.compressedLength;
    const alone =
      entry.data.method === 8
        ? zlib.inflateRawSync(raw, { finishFlush: zlib.constants.Z_SYNC_FLUSH })
        : raw;
    return { ...record, alone };
  });
}

const release = (zip, more = {}) => ({
  zip,
  project: 'torva',
  channel: 'beta',
  latestVersion: '1.2.0',
  buildId: 'b-35',
  executable: 'Torva.app',
  baseUrl: 'https://cdn.torva.invalid/beta',
  server: { name: 'EU', host: 'eu.torva.invalid', port: 7777 },
  ...more,
});

describe('a build folder packed into a zip', () => {
  const folder = makeFolder('build');
  const zip = join(scratch, 'torva_1.2.0_mac.zip');
  let packed;

  it('extracts to the same tree, modes, contents and links with every unpacker', async () => {
    packed = await packFolder(folder, zip);
    const expected = tree(folder);
    for (const [name, unpack] of UNPACKERS) {
      const dest = mkdtempSync(join(scratch, 'unpacked-'));
      unpack(zip, dest);
      assert.deepEqual(tree(dest), expected, name);
    }
  });

  it(
    "extracts to the same tree with the launcher's own unpacker",
    { skip: existsSync(DITTO) ? false : `no ${DITTO}; build first (or set TORVA_BIN_DIR)` },
    async () => {
      const built = join(scratch, 'for-ditto.zip');
      await packFolder(folder, built);
      const dest = join(scratch, 'unpacked-by-ditto');
      execFileSync(DITTO, ['-x', '-k', built, dest]);
      assert.deepEqual(tree(dest), tree(folder));
    },
  );

  it('gives the same bytes for the same folder, whatever its times and the threads packing it', async () => {
    const again = join(scratch, 'again.zip');
    utimesSync(join(folder, TEXT), new Date('2031-05-05'), new Date('2031-05-05'));
    const second = await packFolder(folder, again, { parallelism: 1 });
    assert.ok(readFileSync(again).equals(readFileSync(zip)), 'the same bytes');
    assert.deepEqual(second.chunkTables, packed.chunkTables);
  });

  it('stores the incompressible large file and deflates the compressible one, each chunk inflating alone to its bytes', async () => {
    const { fileList } = await makeRelease(release(zip, { chunkTables: packed.chunkTables }));
    const bytes = readFileSync(zip);
    const cases = [
      [RANDOM, 0],
      [TEXT, 8],
    ];
    for (const [path, method] of cases) {
      const entry = fileList.entries.find((e) => e.path === path);
      assert.equal(entry.data.method, method, `${path} is ${method === 0 ? 'stored' : 'deflated'}`);
      const content = readFileSync(join(folder, path));
      const chunks = chunksInZip(bytes, entry, packed.chunkTables.get(path));
      assert.ok(chunks.length > 4, `${path} is cut into ${chunks.length} chunks`);
      let offset = 0;
      for (const chunk of chunks) {
        const expected = content.subarray(offset, offset + chunk.length);
        offset += chunk.length;
        assert.ok(chunk.alone.equals(expected), `${path}: a chunk inflates alone to its bytes`);
        assert.equal(chunk.sha256, sha256(expected));
        assert.ok(chunk.length <= CHUNK_MAX);
        if (method === 0) assert.equal(chunk.compressedLength, chunk.length);
      }
      assert.equal(offset, content.length);
      if (method === 8) {
        const saved = 1 - entry.data.length / content.length;
        assert.ok(saved > 0.5, `deflate saves ${saved}`);
      }
    }
    // Small files are deflated at level 6, or stored when that does not shrink them.
    const { entries } = await readZipDirectory(zip);
    const small = entries.filter((e) => e.kind === 'file' && e.uncompressedSize < 4 * MIB);
    assert.ok(small.some((e) => e.method === 8) && small.some((e) => e.method === 0));
    for (const entry of small) {
      const content = readFileSync(join(folder, entry.name));
      const deflated = zlib.deflateRawSync(content, { level: 6 }).length;
      assert.equal(entry.method, deflated < content.length ? 8 : 0, entry.name);
      if (entry.method === 8) assert.equal(entry.compressedSize, deflated, entry.name);
    }
  });
});

const FIELDS = [
  '--project',
  'torva',
  '--channel',
  'beta',
  '--latestVersion',
  '1.2.0',
  '--buildId',
  'b-35',
  '--executable',
  'Torva.app',
  '--server.name',
  'EU',
  '--server.host',
  'eu.torva.invalid',
  '--server.port',
  '7777',
];

describe('the file list and chunk tables of a packed build', () => {
  const folder = makeFolder('listed');
  let published = 0;
  const freshDir = () => {
    published += 1;
    const dir = join(scratch, `published-${published}`);
    mkdirSync(dir);
    return dir;
  };

  it('with --folder writes the zip, the companion, the list and the manifest, the list naming every table', async () => {
    const dir = freshDir();
    const zip = join(dir, 'torva_1.2.0_mac.zip');
    const run = await runTool([
      '--folder',
      folder,
      '--zip',
      zip,
      ...FIELDS,
      '--baseUrl',
      'https://cdn.torva.invalid/beta',
      '--out',
      join(dir, 'm.json'),
    ]);
    assert.equal(run.status, 0, run.err);
    assert.doesNotMatch(run.err, /warning/);
    assert.deepEqual(readdirSync(dir).sort(), [
      'm.json',
      'torva_1.2.0_mac.chunks',
      'torva_1.2.0_mac.files.json',
      'torva_1.2.0_mac.zip',
    ]);
    assert.equal(chunkTablesName(zip), 'torva_1.2.0_mac.chunks');
    const companion = readFileSync(join(dir, 'torva_1.2.0_mac.chunks'));
    const listText = readFileSync(join(dir, fileListName(zip)), 'utf8');
    const list = JSON.parse(listText);
    assert.deepEqual(list.chunkTables, {
      url: 'https://cdn.torva.invalid/beta/torva_1.2.0_mac.chunks',
      sha256: sha256(companion),
      sizeBytes: companion.length,
    });
    const chunked = list.entries.filter((e) => e.chunks);
    assert.deepEqual(
      chunked.map((e) => e.path),
      list.entries.filter((e) => e.size >= 4 * MIB).map((e) => e.path),
    );
    assert.deepEqual(chunked.map((e) => e.path).sort(), [RANDOM, TEXT].sort());
    let offset = 0;
    const bytes = readFileSync(zip);
    for (const entry of chunked) {
      assert.equal(entry.chunks.offset, offset, 'the tables follow one another in list order');
      const table = companion.subarray(offset, offset + entry.chunks.length);
      offset += entry.chunks.length;
      assert.equal(entry.chunks.sha256, sha256(table));
      const content = Buffer.concat(chunksInZip(bytes, entry, table).map((c) => c.alone));
      assert.equal(sha256(content), entry.sha256, `${entry.path}: its chunks are its content`);
      assert.match(
        listText,
        new RegExp(`"data":\\{[^}]*\\},"chunks":\\{"offset":${entry.chunks.offset},`),
      );
    }
    assert.equal(offset, companion.length, 'the companion holds the tables and nothing else');
    const manifest = JSON.parse(readFileSync(join(dir, 'm.json'), 'utf8'));
    assert.equal(manifest.client.mac.sha256, sha256(bytes));
    assert.equal(manifest.client.mac.files.sha256, sha256(Buffer.from(listText)));
  });

  it('puts the companion and its URL where the options say', async () => {
    const dir = freshDir();
    const zip = join(dir, 'torva_1.2.0_mac.zip');
    const cases = [
      {
        args: ['--downloadUrl', 'https://cdn.torva.invalid/a/torva_1.2.0_mac.zip'],
        at: join(dir, 'torva_1.2.0_mac.chunks'),
        url: 'https://cdn.torva.invalid/a/torva_1.2.0_mac.chunks',
      },
      {
        args: [
          '--baseUrl',
          'https://cdn.torva.invalid/b',
          '--chunks-out',
          join(dir, 'tables.bin'),
          '--chunksUrl',
          'https://tables.torva.invalid/t.bin',
        ],
        at: join(dir, 'tables.bin'),
        url: 'https://tables.torva.invalid/t.bin',
      },
      {
        args: [
          '--baseUrl',
          'https://cdn.torva.invalid/c',
          '--chunks-out',
          join(dir, 'other.chunks'),
        ],
        at: join(dir, 'other.chunks'),
        url: 'https://cdn.torva.invalid/c/other.chunks',
      },
    ];
    for (const c of cases) {
      const run = await runTool([
        '--folder',
        folder,
        '--zip',
        zip,
        ...FIELDS,
        ...c.args,
        '--out',
        join(dir, 'm.json'),
      ]);
      assert.equal(run.status, 0, run.err);
      const list = JSON.parse(readFileSync(join(dir, fileListName(zip)), 'utf8'));
      assert.deepEqual(list.chunkTables, {
        url: c.url,
        sha256: sha256(readFileSync(c.at)),
        sizeBytes: readFileSync(c.at).length,
      });
    }
    const refused = [
      [['--no-files', '--chunks-out', join(dir, 'x')], 2, /--no-files writes no file list/],
      [['--chunks-out', join(dir, 'm.json')], 2, /--chunks-out and --out name the same file/],
      [
        ['--chunksUrl', 'ftp://x.invalid/t'],
        1,
        /chunksUrl "ftp:\/\/x\.invalid\/t" must use http, https/,
      ],
    ];
    for (const [args, status, message] of refused) {
      const run = await runTool([
        '--folder',
        folder,
        '--zip',
        join(dir, 'r.zip'),
        ...FIELDS,
        '--baseUrl',
        'https://cdn.torva.invalid',
        ...args,
        '--out',
        join(dir, 'm.json'),
      ]);
      assert.equal(run.status, status, run.err);
      assert.match(run.err, message);
      assert.equal(
        existsSync(join(dir, 'r.zip')),
        false,
        'nothing is packed for a refused release',
      );
    }
  });

  it('without large files writes no companion and the list as it always was', async () => {
    const small = join(scratch, 'small-build');
    mkdirSync(join(small, 'Torva.app/Contents/MacOS'), { recursive: true });
    writeFileSync(join(small, 'Torva.app/Contents/MacOS/Torva'), compressible(4 * MIB - 1));
    chmodSync(join(small, 'Torva.app/Contents/MacOS/Torva'), 0o755);
    const dir = freshDir();
    const zip = join(dir, 'torva_1.2.0_mac.zip');
    const run = await runTool([
      '--folder',
      small,
      '--zip',
      zip,
      ...FIELDS,
      '--baseUrl',
      'https://cdn.torva.invalid',
      '--out',
      join(dir, 'm.json'),
    ]);
    assert.equal(run.status, 0, run.err);
    assert.deepEqual(readdirSync(dir).sort(), ['m.json', fileListName(zip), 'torva_1.2.0_mac.zip']);
    const text = readFileSync(join(dir, fileListName(zip)), 'utf8');
    const list = JSON.parse(text);
    assert.deepEqual(Object.keys(list), [
      'format',
      'archiveSha256',
      'archiveSizeBytes',
      'unpackedBytes',
      'entries',
    ]);
    assert.doesNotMatch(text, /chunk/);
    const file = list.entries.find((e) => e.type === 'file');
    assert.deepEqual(Object.keys(file), ['path', 'type', 'mode', 'size', 'sha256', 'data']);
  });

  it('refuses chunk tables that disagree with the zip, naming the entry', async () => {
    const zip = join(scratch, 'tabled.zip');
    const { chunkTables } = await packFolder(folder, zip);
    const altered = (path, change) => {
      const tables = new Map([...chunkTables].map(([name, table]) => [name, Buffer.from(table)]));
      tables.set(path, change(tables.get(path)));
      return tables;
    };
    // Moves `by` bytes from the first chunk's field at `at` to the second's: the sums still agree.
    const shift =
      (at, by = 1) =>
      (table) => {
        table.writeUInt32LE(table.readUInt32LE(at) - by, at);
        table.writeUInt32LE(table.readUInt32LE(at + 40) + by, at + 40);
        return table;
      };
    const cases = [
      [
        'a chunk digest',
        altered(TEXT, (t) => ((t[3 * 40 + 8] ^= 1), t)),
        /"Torva\.app\/Contents\/Resources\/levels\.txt": chunk 3 does not hold the bytes its SHA-256 names/,
      ],
      [
        'two chunk lengths',
        altered(TEXT, shift(0)),
        /levels\.txt": chunk 0 inflates alone to \d+ bytes, not \d+/,
      ],
      [
        'a chunk length short by more than a byte',
        altered(TEXT, shift(0, 100)),
        /levels\.txt": chunk 0 inflates alone past its \d+ bytes/,
      ],
      [
        'two compressed lengths',
        altered(TEXT, shift(4)),
        /levels\.txt": chunk [01] (does not inflate alone|inflates alone to)/,
      ],
      [
        'a stored chunk',
        altered(RANDOM, shift(4)),
        /noise\.pak" gives a stored chunk compressed bytes that differ/,
      ],
      [
        'a table cut short',
        altered(RANDOM, (t) => t.subarray(0, t.length - 40)),
        /noise\.pak" adds up to \d+ bytes/,
      ],
      [
        'a table for a small file',
        new Map([...chunkTables, ['Torva.app/Contents/Info.plist', Buffer.alloc(40)]]),
        /a chunk table is given for "Torva\.app\/Contents\/Info\.plist", which the zip does not hold/,
      ],
    ];
    for (const [what, tables, message] of cases) {
      await assert.rejects(
        makeRelease(release(zip, { chunkTables: tables })),
        (e) => e instanceof ReleaseError && message.test(e.message),
        what,
      );
    }
    await assert.rejects(
      listBuild(zip, { chunkTables }),
      /chunk tables are given without the URL to publish them under/,
    );
    await assert.rejects(
      packFolder(folder, join(folder, 'Torva.app', 'self.zip')),
      /the zip .*self\.zip would lie inside the folder .* it packs/,
    );
    assert.equal(existsSync(join(folder, 'Torva.app', 'self.zip')), false);
    const made = await makeRelease(release(zip, { chunkTables }));
    assert.ok(
      made.chunkTablesBytes.equals(
        Buffer.concat(
          [RANDOM, TEXT]
            .sort(
              (a, b) =>
                made.fileList.entries.findIndex((e) => e.path === a) -
                made.fileList.entries.findIndex((e) => e.path === b),
            )
            .map((p) => chunkTables.get(p)),
        ),
      ),
    );
  });

  it("cuts a foreign zip's stored large entries as the packer does, and warns of its deflated ones with what an update would fetch", async () => {
    const zipped = (name, options) => {
      const zip = join(scratch, name);
      execFileSync('zip', ['-qry', ...options, zip, 'Torva.app'], { cwd: folder });
      return zip;
    };
    const { chunkTables } = await packFolder(folder, join(scratch, 'packed-for-foreign.zip'));
    const storedZip = zipped('foreign-stored.zip', ['-0']);
    const stored = await makeRelease(release(storedZip));
    assert.deepEqual(stored.warnings, []);
    // Without a URL to publish them under, no tables: the list is as it always was.
    const plain = await makeFileList(storedZip);
    assert.equal('chunkTables' in plain, false);
    assert.ok(plain.entries.every((e) => !('chunks' in e)));
    const withoutChunks = (entry) => {
      const copy = { ...entry };
      delete copy.chunks;
      return copy;
    };
    assert.deepEqual(plain.entries, stored.fileList.entries.map(withoutChunks));
    for (const path of [RANDOM, TEXT]) {
      const entry = stored.fileList.entries.find((e) => e.path === path);
      const table = stored.chunkTablesBytes.subarray(
        entry.chunks.offset,
        entry.chunks.offset + entry.chunks.length,
      );
      if (path === RANDOM)
        assert.ok(
          table.equals(chunkTables.get(path)),
          'the same table as the packer gives a stored file',
        );
      else
        assert.deepEqual(
          decodeChunkTable(table).map((r) => [r.length, r.sha256]),
          decodeChunkTable(chunkTables.get(path)).map((r) => [r.length, r.sha256]),
        );
    }
    const deflated = zipped('foreign-deflated.zip', ['-6']);
    const { entries } = await readZipDirectory(deflated);
    const text = entries.find((e) => e.name === TEXT);
    assert.equal(text.method, 8);
    const dir = freshDir();
    const run = await runTool([
      '--zip',
      deflated,
      ...FIELDS,
      '--baseUrl',
      'https://cdn.torva.invalid',
      '--out',
      join(dir, 'm.json'),
    ]);
    assert.equal(run.status, 0, run.err);
    assert.match(
      run.err,
      new RegExp(
        `warning: the entry ${TEXT.replaceAll('.', '\\.')} \\(${6 * MIB} bytes\\) is deflated in one stream, so an update that changes it fetches all of its ${text.compressedSize} compressed bytes: pack the build with --folder`,
      ),
    );
    const list = JSON.parse(readFileSync(join(dir, fileListName(deflated)), 'utf8'));
    assert.equal(list.entries.find((e) => e.path === TEXT).chunks, undefined);
  });

  it('falls back on the same chunks, compressed to the same bytes, after an insertion near the start', async () => {
    const text = compressible(6 * MIB, 9);
    const edited = Buffer.concat([
      text.subarray(0, 5000),
      Buffer.from('a new line of the level\n'),
      text.subarray(5000),
    ]);
    const random = randomBytes(4 * MIB);
    const chunksOfBuild = async (name, bytes) => {
      const dir = makeFolder(name, { random, text: bytes });
      const zip = join(scratch, `${name}.zip`);
      const { chunkTables } = await packFolder(dir, zip);
      const { fileList } = await makeRelease(release(zip, { chunkTables }));
      const entry = fileList.entries.find((e) => e.path === TEXT);
      let at = entry.data.offset;
      const zipBytes = readFileSync(zip);
      return decodeChunkTable(chunkTables.get(TEXT)).map((r) => {
        at += r.compressedLength;
        return `${r.sha256} ${sha256(zipBytes.subarray(at - r.compressedLength, at))}`;
      });
    };
    const before = await chunksOfBuild('before-edit', text);
    const afterEdit = await chunksOfBuild('after-edit', edited);
    const shared = new Set(before);
    const firstShared = afterEdit.findIndex((chunk) => shared.has(chunk));
    assert.ok(
      firstShared >= 1 && firstShared <= 3,
      `the chunks agree again from chunk ${firstShared}`,
    );
    assert.deepEqual(
      afterEdit.slice(firstShared),
      before.slice(before.length - (afterEdit.length - firstShared)),
    );
  });

  it('writes zip64 records for more than 65535 entries, which every unpacker reads', async () => {
    const many = join(scratch, 'many');
    for (let folderIndex = 0; folderIndex < 65; folderIndex++) {
      const sub = join(many, 'Torva.app', `d${folderIndex}`);
      mkdirSync(sub, { recursive: true });
      for (let i = 0; i < 1010; i++)
        writeFileSync(join(sub, `f${i}`), i % 100 === 0 ? `file ${i}\n` : '');
    }
    const zip = join(scratch, 'many.zip');
    await packFolder(many, zip);
    const { entries, zip64 } = await readZipDirectory(zip);
    const count = 1 + 65 + 65 * 1010;
    assert.ok(count > 65535);
    assert.equal(zip64, true);
    assert.equal(entries.length, count);
    execFileSync('unzip', ['-tq', zip]);
    const python = execFileSync('python3', [
      '-c',
      'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); z.testzip(); print(len(z.infolist()))',
      zip,
    ]);
    assert.equal(Number(python), count);
    const listed = execFileSync('bsdtar', ['-tf', zip], { maxBuffer: 1 << 26 })
      .toString()
      .trim()
      .split('\n');
    assert.equal(listed.length, count);
    // The launcher's own unpacker too, where it is built (its own test above says when it is not).
    if (existsSync(DITTO)) {
      const dest = join(scratch, 'many-unpacked');
      execFileSync(DITTO, ['-x', '-k', zip, dest]);
      assert.deepEqual(tree(dest), tree(many));
    }
  });
});
