// The page table the launcher embeds (tools/pagegen): every page file of ui/ is in it, so no
// module is answered with index.html in the window, and this build's addresses land in whichever
// script holds their placeholders. The window icons it embeds are the files as given, and only
// PNG files.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, posix, relative, resolve } from 'node:path';
import { after, describe, test } from 'node:test';
import { brotliDecompressSync } from 'node:zlib';

const ROOT = resolve(new URL('../..', import.meta.url).pathname);
const UI = join(ROOT, 'ui');
const BUILD = process.env.TORVA_BUILD_DIR ?? join(ROOT, 'build');
const BIN = process.env.TORVA_BIN_DIR ?? join(BUILD, 'bin');
const PAGEGEN = join(BIN, 'torva-pagegen');
const TABLE = join(BUILD, 'generated', 'pages');
const MANIFEST_PLACEHOLDER = 'https://releases.torva.invalid/manifest/torva-dev.json';
const LOBBY_PLACEHOLDER = 'wss://lobby.torva.invalid/socket/websocket';

// Path in the table ("/main.js") → the bytes the launcher serves for it.
function readTable(dir) {
  const source = readFileSync(join(dir, 'page_table.cpp'), 'utf8');
  const rows = [...source.matchAll(/\{"([^"]+)", torva_page_(\d+),/g)];
  return new Map(
    rows.map(([, path, n]) => [
      path,
      brotliDecompressSync(readFileSync(join(dir, `page_${n}.br`))),
    ]),
  );
}

// The byte arrays of a generated window_icons.cpp, in the order window_icon_pngs() lists them.
function readIcons(cpp) {
  const source = readFileSync(cpp, 'utf8');
  const arrays = new Map(
    [...source.matchAll(/const unsigned char (\w+)\[\] = \{([^}]*)\};/g)].map(([, name, body]) => [
      name,
      Buffer.from((body.match(/0x[0-9a-f]{2}/g) ?? []).map(Number)),
    ]),
  );
  return [...source.matchAll(/\{(\w+), sizeof \1\}/g)].map(([, name]) => arrays.get(name));
}

function filesUnder(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => relative(dir, join(entry.parentPath, entry.name)).split('\\').join('/'));
}

// What a page file asks the scheme for by a relative address: the modules a script imports
// (statically or not) and the files the markup and styles name.
function requests(path, text) {
  const found = [];
  if (/\.m?js$/.test(path)) {
    for (const [, imported] of text.matchAll(
      /(?:\bfrom\s*|\bimport\s*\(\s*|^import\s*)['"](\.[^'"]+)['"]/gm,
    )) {
      found.push(imported);
    }
  }
  if (path.endsWith('.html')) {
    for (const [, ref] of text.matchAll(/\b(?:src|href|poster)="([^"#:]+)"/g)) found.push(ref);
  }
  if (path.endsWith('.css')) {
    for (const [, ref] of text.matchAll(/url\(\s*['"]?([^'")#:]+)['"]?\s*\)/g)) found.push(ref);
  }
  return found.map((ref) => posix.normalize(posix.join(posix.dirname(path), ref)));
}

function buildSetting(name) {
  const cache = readFileSync(join(BUILD, 'CMakeCache.txt'), 'utf8');
  const line = cache.split('\n').find((l) => l.startsWith(`${name}:`));
  assert.ok(line, `${name} is not in the build's cache`);
  return line.slice(line.indexOf('=') + 1);
}

describe(
  'the page table of the launcher',
  {
    skip: existsSync(join(TABLE, 'page_table.cpp'))
      ? false
      : `no page table in ${TABLE}; build first (or set TORVA_BUILD_DIR)`,
  },
  () => {
    const table = existsSync(join(TABLE, 'page_table.cpp')) ? readTable(TABLE) : new Map();
    const pageFiles = filesUnder(UI).filter(
      (f) => /\.(html|css|m?js)$/.test(f) && !f.startsWith('assets/'),
    );

    test('holds every page, style sheet and script of ui/, and nothing that is not there', () => {
      const embedded = [...table.keys()].map((p) => p.slice(1));
      assert.deepEqual(
        pageFiles.filter((f) => !embedded.includes(f)),
        [],
      );
      assert.deepEqual(
        embedded.filter((f) => !existsSync(join(UI, f))),
        [],
      );
    });

    test('holds every file a page file asks for, so none is answered with index.html', () => {
      const missing = [];
      for (const [path, body] of table) {
        if (!/\.(html|css|m?js)$/.test(path)) continue;
        for (const wanted of requests(path, body.toString('utf8'))) {
          if (!table.has(wanted)) missing.push(`${path} asks for ${wanted}`);
        }
      }
      assert.deepEqual(missing, []);
      // The lobby imports its client; not finding that would mean the reading above broke.
      assert.ok(
        requests('/lobby.js', table.get('/lobby.js').toString('utf8')).includes('/lobby-net.js'),
      );
    });

    test("serves every file as ui/ holds it, but for this build's addresses in place of the placeholders", () => {
      const manifestUrl = buildSetting('TORVA_MANIFEST_URL');
      const lobbyUrl = buildSetting('TORVA_LOBBY_URL');
      const differ = [];
      for (const [path, body] of table) {
        const source = readFileSync(join(UI, path.slice(1)), /\.m?js$/.test(path) ? 'utf8' : null);
        const expected =
          typeof source === 'string'
            ? Buffer.from(
                source
                  .replace(MANIFEST_PLACEHOLDER, manifestUrl)
                  .replace(LOBBY_PLACEHOLDER, lobbyUrl),
              )
            : source;
        if (!body.equals(expected)) differ.push(path);
      }
      assert.deepEqual(differ, []);
      // Both in one script, as constants: a page without the placeholders would keep the build's
      // addresses nowhere.
      const holders = [...table]
        .filter(([path, body]) => /\.m?js$/.test(path) && body.includes(`'${manifestUrl}'`))
        .map(([path]) => path);
      assert.equal(
        holders.length,
        1,
        `the manifest address stands in ${holders.join(', ') || 'no script'}`,
      );
      assert.ok(
        table.get(holders[0]).includes(`'${lobbyUrl}'`),
        `${holders[0]} lacks the lobby address`,
      );
    });
  },
);

describe(
  'torva-pagegen',
  { skip: existsSync(PAGEGEN) ? false : `no ${PAGEGEN}; build first (or set TORVA_BIN_DIR)` },
  () => {
    const scratch = mkdtempSync(join(tmpdir(), 'torva-pagegen-'));
    after(() => rmSync(scratch, { recursive: true, force: true }));
    let runs = 0;

    // Generates a table from the given files (name → text) with one --replace of FROM=TO.
    function generate(files, from, to) {
      runs += 1;
      const ui = join(scratch, `ui-${runs}`);
      const out = join(scratch, `out-${runs}`);
      for (const [name, text] of Object.entries(files)) {
        mkdirSync(dirname(join(ui, name)), { recursive: true });
        writeFileSync(join(ui, name), text);
      }
      const run = spawnSync(
        PAGEGEN,
        [out, ui, '--replace', `${from}=${to}`, ...Object.keys(files)],
        { encoding: 'utf8' },
      );
      return { run, table: run.status === 0 ? readTable(out) : null };
    }

    const FROM = 'https://placeholder.invalid/m.json';
    const TO = 'http://127.0.0.1:9/m.json';

    test('writes a setting into whichever script holds it and leaves every other file as it was', () => {
      const files = {
        'index.html': `<!doctype html><script type="module" src="main.js"></script>`,
        'main.js': `import { URL_ } from './settings/where.js';\nconsole.log(URL_);\n`,
        'settings/where.js': `export const URL_ = '${FROM}';\n`,
        'notes.css': `/* ${FROM} */\n`,
      };
      const { run, table } = generate(files, FROM, TO);
      assert.equal(run.status, 0, run.stderr);
      assert.equal(
        table.get('/settings/where.js').toString('utf8'),
        `export const URL_ = '${TO}';\n`,
      );
      for (const name of ['index.html', 'main.js', 'notes.css']) {
        assert.equal(table.get(`/${name}`).toString('utf8'), files[name], name);
      }
    });

    test('fails, naming the setting, unless exactly one script holds it once', () => {
      const cases = [
        [
          'no file holds it',
          { 'main.js': 'export {};\n' },
          /no page script has https:\/\/placeholder\.invalid\/m\.json to replace/,
        ],
        [
          'only markup holds it',
          { 'index.html': `<p>${FROM}</p>`, 'main.js': 'export {};\n' },
          /no page script has/,
        ],
        [
          'one script holds it twice',
          { 'main.js': `const a = '${FROM}';\nconst b = '${FROM}';\n` },
          /stands 2 times in the page scripts \(main\.js\); it must stand once/,
        ],
        [
          'two scripts hold it',
          { 'a.js': `'${FROM}'`, 'b.mjs': `'${FROM}'` },
          /stands 2 times in the page scripts \(a\.js, b\.mjs\)/,
        ],
      ];
      for (const [what, files, reason] of cases) {
        const { run } = generate(files, FROM, TO);
        assert.equal(run.status, 1, `${what}: generated`);
        assert.match(run.stderr, reason, what);
      }
    });

    test('embeds icons byte for byte in the order given, and refuses any file that is not a PNG', () => {
      const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      const everyByte = Buffer.from(Array.from({ length: 256 }, (_, i) => 255 - i));
      // Name → bytes, written in this order; a name without bytes is left out of the folder.
      const cases = [
        [
          'two icons, every byte value among them',
          { 'small.png': Buffer.concat([PNG, everyByte]), 'large.png': Buffer.concat([PNG, PNG]) },
          null,
        ],
        ['the signature and nothing more', { 'bare.png': PNG }, null],
        [
          'a JPEG named .png',
          { 'photo.png': Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 0x4a, 0x46, 0x49, 0x46]) },
          /photo\.png is not a PNG file/,
        ],
        [
          'the signature with a line ending rewritten',
          { 'crlf.png': Buffer.concat([PNG.subarray(0, 4), Buffer.from('\n\x1a\n'), everyByte]) },
          /crlf\.png is not a PNG file/,
        ],
        [
          'the signature cut short',
          { 'cut.png': PNG.subarray(0, 7) },
          /cut\.png is not a PNG file/,
        ],
        ['an empty file', { 'empty.png': Buffer.alloc(0) }, /empty\.png is not a PNG file/],
        [
          'a PNG, then a text file',
          { 'fine.png': PNG, 'notes.txt': Buffer.from('not an icon\n') },
          /notes\.txt is not a PNG file/,
        ],
        [
          'a PNG, then a file that is not there',
          { 'fine.png': PNG, 'missing.png': null },
          /cannot read \S*missing\.png/,
        ],
      ];
      for (const [what, files, refusal] of cases) {
        runs += 1;
        const dir = join(scratch, `icons-${runs}`);
        mkdirSync(dir);
        for (const [name, bytes] of Object.entries(files)) {
          if (bytes) writeFileSync(join(dir, name), bytes);
        }
        const out = join(dir, 'generated', 'window_icons.cpp');
        const run = spawnSync(
          PAGEGEN,
          ['--icons', out, ...Object.keys(files).map((name) => join(dir, name))],
          { encoding: 'utf8' },
        );
        if (refusal) {
          assert.equal(run.status, 1, `${what}: generated`);
          assert.match(run.stderr, refusal, what);
          assert.ok(!existsSync(out), `${what}: wrote ${out}`);
        } else {
          assert.equal(run.status, 0, `${what}: ${run.stderr}`);
          assert.deepEqual(readIcons(out), Object.values(files), what);
        }
      }
    });
  },
);
