// The release tool: the manifest it writes for a build zip, everything it refuses, and that what
// it publishes is what the real launcher installs and starts.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, createPrivateKey, generateKeyPairSync } from 'node:crypto';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  realpathSync,
  rmSync,
  statSync,
  truncateSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, describe, it } from 'node:test';

import {
  canonicalReleaseText,
  fileListName,
  inspectBuildZip,
  main,
  makeManifest,
  manifestProblems,
  packFolder,
  publicKeyBase64,
  readZipDirectory,
  signRelease,
  verifyRelease,
} from '../../tools/release/make-manifest.mjs';
import { runReleaseTool as runTool, zipMaker } from './support/release-fixtures.mjs';

const ROOT = resolve(new URL('../..', import.meta.url).pathname);
const BIN = process.env.TORVA_BIN_DIR ?? join(ROOT, 'build', 'bin');
// The key and vectors the native tests check the launcher's side against.
const SIGNING = join(ROOT, 'tests', 'data', 'release-signing');
const TEST_KEY = join(SIGNING, 'test-release-key.pem');
const VECTORS = JSON.parse(readFileSync(join(SIGNING, 'vectors.json'), 'utf8'));
const scratch = mkdtempSync(join(tmpdir(), 'torva-release-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// A program that says where it was started from, so a test sees which file the launcher ran.
const REPORTING_PROGRAM = '#!/bin/sh\nprintf "%s\\n" "$0" > "$TORVA_RELEASE_TEST_REPORT"\n';

const makeZip = zipMaker(scratch);
// Text of 5 MiB that deflates well, varied enough to be cut where its content says.
const LARGE_TEXT = Array.from({ length: 260_000 }, (_, i) => `level ${i} ${(i * 7919) % 10007}\n`)
  .join('')
  .slice(0, 5 * 1024 * 1024);
// Not zip options: the folder is packed by the tool itself.
const PACKED = 'packed by the tool';

const APP = {
  'Torva.app/Contents/MacOS/Torva': REPORTING_PROGRAM,
  'Torva.app/Contents/Info.plist': { text: '<plist/>', mode: 0o644 },
};

const releaseOf = (zip, more = {}) => ({
  zip,
  project: 'torva',
  channel: 'beta',
  latestVersion: '1.2.0',
  buildId: 'b-42',
  executable: 'Torva.app',
  downloadUrl: 'https://cdn.torva.invalid/torva_1.2.0_mac.zip',
  server: { name: 'EU', host: 'eu.torva.invalid', port: 7777 },
  ...more,
});

const GOOD_ARGS = [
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

// Runs the command in this process; its streams are kept as text.
async function runMain(args) {
  let out = '';
  let err = '';
  const status = await main(args, {
    stdout: {
      write: (s) => {
        out += s;
      },
    },
    stderr: {
      write: (s) => {
        err += s;
      },
    },
  });
  return { status, out, err };
}

const sha256Of = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

describe('the manifest the release tool writes', () => {
  const zip = makeZip(APP);

  it("takes size and SHA-256 from the zip and writes every field under the manifest's own name", async () => {
    const out = join(scratch, 'manifest.json');
    const args = [
      '--zip',
      zip,
      ...GOOD_ARGS,
      '--baseUrl',
      'https://cdn.torva.invalid/beta',
      '--releasedAt',
      '2026-12-01T09:30:00+09:00',
      '--patchNotesUrl',
      'https://torva.invalid/notes',
      '--feedbackUrl',
      'mailto:qa@torva.invalid',
      '--knownIssuesUrl',
      'https://torva.invalid/issues',
    ];
    const written = await runTool([...args, '--out', out]);
    assert.equal(written.status, 0, written.err);
    assert.equal(written.out, '');
    assert.match(
      written.err,
      /^make-manifest: the manifest is not signed \(no --sign-key\): a launcher built with a release key will refuse it\n$/,
    );
    const manifest = JSON.parse(readFileSync(out, 'utf8'));
    const list = join(scratch, fileListName(zip));
    assert.deepEqual(manifest, {
      project: 'torva',
      channel: 'beta',
      latestVersion: '1.2.0',
      buildId: 'b-42',
      releasedAt: '2026-12-01T09:30:00+09:00',
      client: {
        mac: {
          downloadUrl: `https://cdn.torva.invalid/beta/${zip.split('/').at(-1)}`,
          sha256: sha256Of(zip),
          sizeBytes: statSync(zip).size,
          executable: 'Torva.app',
          files: {
            url: `https://cdn.torva.invalid/beta/${fileListName(zip)}`,
            sha256: sha256Of(list),
            sizeBytes: statSync(list).size,
          },
        },
        win64: null,
      },
      server: { name: 'EU', host: 'eu.torva.invalid', port: 7777 },
      patchNotesUrl: 'https://torva.invalid/notes',
      feedbackUrl: 'mailto:qa@torva.invalid',
      knownIssuesUrl: 'https://torva.invalid/issues',
    });
    const printed = await runTool(args);
    assert.equal(printed.status, 0, printed.err);
    assert.deepEqual(JSON.parse(printed.out), manifest);
  });

  it("fills the named platform's entry and leaves the other null", async () => {
    const manifest = await makeManifest(releaseOf(zip, { platform: 'win64', executable: 'Torva' }));
    assert.equal(manifest.client.mac, null);
    assert.equal(manifest.client.win64.sha256, sha256Of(zip));
  });

  it('refuses, with exit status 1 and a reason, every release the launcher would refuse', async () => {
    const without = (name) => {
      const args = [...GOOD_ARGS];
      args.splice(args.indexOf(name), 2);
      return args;
    };
    const withValue = (name, value) =>
      GOOD_ARGS.map((a, i) => (GOOD_ARGS[i - 1] === name ? value : a));
    const url = ['--downloadUrl', 'https://cdn.torva.invalid/t.zip'];
    const notZip = join(scratch, 'not-a.zip');
    writeFileSync(notZip, 'PK but no archive at all');
    const cases = [
      [
        'a missing required field',
        ['--zip', zip, ...without('--buildId'), ...url],
        /buildId is missing/,
      ],
      [
        'a missing download URL',
        ['--zip', zip, ...GOOD_ARGS],
        /client\.mac\.downloadUrl is missing/,
      ],
      [
        'an empty executable',
        ['--zip', zip, ...withValue('--executable', ''), ...url],
        /client\.mac\.executable is empty/,
      ],
      [
        'port 0',
        ['--zip', zip, ...withValue('--server.port', '0'), ...url],
        /server\.port must be an integer from 1 to 65535, not 0/,
      ],
      [
        'port 65536',
        ['--zip', zip, ...withValue('--server.port', '65536'), ...url],
        /server\.port must be an integer from 1 to 65535, not 65536/,
      ],
      [
        'a negative port',
        ['--zip', zip, ...without('--server.port'), '--server.port=-1', ...url],
        /server\.port must be an integer from 1 to 65535, not -1/,
      ],
      [
        'a port that is no number',
        ['--zip', zip, ...withValue('--server.port', 'http'), ...url],
        /server\.port must be an integer from 1 to 65535, not "http"/,
      ],
      [
        'a version of ".."',
        ['--zip', zip, ...withValue('--latestVersion', '..'), ...url],
        /latestVersion "\.\." cannot name an install folder/,
      ],
      [
        'an absolute executable',
        ['--zip', zip, ...withValue('--executable', '/tmp/x/evil.sh'), ...url],
        /client\.mac\.executable "\/tmp\/x\/evil\.sh" must be inside the build, not an absolute path/,
      ],
      [
        'an executable that climbs out',
        ['--zip', zip, ...withValue('--executable', '../../x'), ...url],
        /client\.mac\.executable "\.\.\/\.\.\/x" may not climb out of the build/,
      ],
      [
        'an executable with an empty part',
        ['--zip', zip, ...withValue('--executable', 'Torva.app/'), ...url],
        /client\.mac\.executable "Torva\.app\/" may not have an empty path part/,
      ],
      [
        'an executable with a backslash',
        ['--zip', zip, ...withValue('--executable', 'bin\\game'), ...url],
        /client\.mac\.executable "bin\\\\game" may not hold a backslash/,
      ],
      [
        'a server host that reads as options',
        [
          '--zip',
          zip,
          ...without('--server.host'),
          '--server.host=--config=/tmp/x --debug',
          ...url,
        ],
        /server\.host "--config=\/tmp\/x --debug" must be a host name, an IPv4 address or a bracketed IPv6 address/,
      ],
      [
        'an IPv6 server host without brackets',
        ['--zip', zip, ...withValue('--server.host', '::1'), ...url],
        /server\.host "::1" must be a host name/,
      ],
      [
        'a version named as the staging folder',
        ['--zip', zip, ...withValue('--latestVersion', '.staging'), ...url],
        /latestVersion "\.staging" is the name the launcher keeps for its staging folder/,
      ],
      [
        'a version with a slash',
        ['--zip', zip, ...withValue('--latestVersion', '1/2'), ...url],
        /latestVersion "1\/2" cannot name an install folder: it may not hold "\/"/,
      ],
      [
        'a project with a slash',
        ['--zip', zip, ...withValue('--project', 'a/b'), ...url],
        /project "a\/b" cannot name a download archive/,
      ],
      [
        'a version too long for the archive name',
        ['--zip', zip, ...withValue('--latestVersion', 'v'.repeat(242)), ...url],
        /latestVersion is too long: .* would be 256 bytes, over the 255 .* at most 241 bytes/,
      ],
      [
        'an unknown platform',
        ['--zip', zip, ...GOOD_ARGS, ...url, '--platform', 'linux'],
        /platform must be one of mac, win64, not "linux"/,
      ],
      [
        'a download over ftp',
        ['--zip', zip, ...GOOD_ARGS, '--downloadUrl', 'ftp://cdn.torva.invalid/t.zip'],
        /client\.mac\.downloadUrl "ftp:\/\/cdn\.torva\.invalid\/t\.zip" must use http, https/,
      ],
      [
        'a release time that is no date',
        ['--zip', zip, ...GOOD_ARGS, ...url, '--releasedAt', '2026-02-30T00:00:00Z'],
        /releasedAt must be an RFC 3339 date-time/,
      ],
      [
        'a link the opener would not open',
        ['--zip', zip, ...GOOD_ARGS, ...url, '--patchNotesUrl', 'javascript:alert(1)'],
        /patchNotesUrl "javascript:alert\(1\)" must use http, https, mailto, tel/,
      ],
      [
        'an executable not in the zip',
        ['--zip', zip, ...withValue('--executable', 'Other.app'), ...url],
        /executable "Other\.app" is not in the zip/,
      ],
      [
        'a zip that is not there',
        ['--zip', join(scratch, 'missing.zip'), ...GOOD_ARGS, ...url],
        /cannot read the build zip .*missing\.zip: no such file/,
      ],
      [
        'a file that is no zip',
        ['--zip', notZip, ...GOOD_ARGS, ...url],
        /not a zip archive \(no end of central directory record\)/,
      ],
    ];
    const refusedDir = join(scratch, 'refused');
    mkdirSync(refusedDir);
    for (const [what, args, message] of cases) {
      const run = await runMain([...args, '--out', join(refusedDir, 'refused.json')]);
      assert.equal(run.status, 1, `${what}: ${run.err}`);
      assert.match(run.err, message, what);
      assert.deepEqual(
        readdirSync(refusedDir),
        [],
        `${what}: nothing is written, neither manifest nor file list`,
      );
    }
    const real = await runTool(['--zip', zip, ...withValue('--server.port', '70000'), ...url]);
    assert.equal(real.status, 1);
    assert.equal(real.out, '');
    assert.match(real.err, /server\.port must be an integer from 1 to 65535, not 70000/);
  });

  it('names every reason at once', async () => {
    await assert.rejects(
      makeManifest(releaseOf(zip, { channel: '', server: { name: 'EU', host: '', port: 0 } })),
      (e) => {
        assert.deepEqual(e.problems, [
          'channel is empty',
          'server.host is empty',
          'server.port must be an integer from 1 to 65535, not 0',
        ]);
        return true;
      },
    );
  });

  it('answers bad usage with exit status 2 and the usage text', async () => {
    const cases = [
      ['an unknown option', ['--zip', zip, '--version', '1']],
      ['no zip', GOOD_ARGS],
      ['an option without its value', ['--zip']],
      [
        'both a download URL and a base URL',
        [
          '--zip',
          zip,
          ...GOOD_ARGS,
          '--downloadUrl',
          'https://a.invalid/t.zip',
          '--baseUrl',
          'https://a.invalid',
        ],
      ],
      ['a stray argument', ['--zip', zip, 'extra']],
      ['a public key asked for without a key', ['--print-public-key']],
      [
        'no file list, yet a URL for it',
        ['--zip', zip, ...GOOD_ARGS, '--no-files', '--filesUrl', 'https://a.invalid/t.files.json'],
      ],
      [
        'no file list, yet a file for it',
        ['--zip', zip, ...GOOD_ARGS, '--no-files', '--files-out', join(scratch, 'l.json')],
      ],
      [
        'the file list and the manifest in one file',
        [
          '--zip',
          zip,
          ...GOOD_ARGS,
          '--out',
          join(scratch, 'm.json'),
          '--files-out',
          join(scratch, '.', 'm.json'),
        ],
      ],
    ];
    for (const [what, args] of cases) {
      const run = await runMain(args);
      assert.equal(run.status, 2, what);
      assert.match(run.err, /^make-manifest: .+\n\n.*Usage:/s, what);
    }
    const real = await runTool(['--zip']);
    assert.equal(real.status, 2);
    const help = await runTool(['--help']);
    assert.equal(help.status, 0);
    assert.match(help.out, /^Usage:\n {2}node tools\/release\/make-manifest\.mjs --zip FILE/m);
  });
});

describe('the manifest rules', () => {
  const zip = makeZip(APP);

  it('hold every field to the type and range the launcher reads', async () => {
    const good = await makeManifest(releaseOf(zip));
    assert.deepEqual(manifestProblems(good), []);
    const build = (fields) => ({
      ...good,
      client: { ...good.client, mac: { ...good.client.mac, ...fields } },
    });
    const cases = [
      [
        build({ sha256: 'a'.repeat(63) }),
        /client\.mac\.sha256 must be 64 hexadecimal digits, not "a{63}"/,
      ],
      [build({ sha256: 'g'.repeat(64) }), /client\.mac\.sha256 must be 64 hexadecimal digits/],
      [
        build({ sha256: undefined }),
        /client\.mac\.sha256 must be 64 hexadecimal digits, not missing/,
      ],
      [
        build({ sizeBytes: -1 }),
        /client\.mac\.sizeBytes must be an integer from 1 to 9007199254740991, not -1/,
      ],
      [
        build({ sizeBytes: 2 ** 53 }),
        /client\.mac\.sizeBytes must be an integer from 1 to 9007199254740991, not 9007199254740992/,
      ],
      [build({ sizeBytes: 1.5 }), /client\.mac\.sizeBytes must be an integer .* not 1\.5/],
      [build({ sizeBytes: '46107' }), /client\.mac\.sizeBytes must be an integer .* not "46107"/],
      [build({ executable: '' }), /client\.mac\.executable is empty/],
      [build({ executable: 7 }), /client\.mac\.executable must be a string, not 7/],
      [{ ...good, client: { mac: null, win64: null } }, /client\.mac is missing/],
      [
        { ...good, client: { ...good.client, win64: { ...good.client.mac, sha256: 'x' } } },
        /client\.win64\.sha256 must be 64 hexadecimal digits, not "x"/,
      ],
      [{ ...good, buildId: undefined }, /buildId is missing/],
      [{ ...good, latestVersion: 1.2 }, /latestVersion must be a string, not 1\.2/],
      [
        { ...good, server: { ...good.server, port: 0 } },
        /server\.port must be an integer from 1 to 65535, not 0/,
      ],
      [
        { ...good, server: { ...good.server, port: '7777' } },
        /server\.port must be an integer from 1 to 65535, not "7777"/,
      ],
      [{ ...good, server: null }, /server must be an object, not null/],
      [{ ...good, releasedAt: '2026-12-01 00:00:00' }, /releasedAt must be an RFC 3339 date-time/],
      [
        { ...good, knownIssuesUrl: 'file:///etc/passwd' },
        /knownIssuesUrl "file:\/\/\/etc\/passwd" must use http, https, mailto, tel/,
      ],
    ];
    for (const [manifest, message] of cases) {
      const problems = manifestProblems(manifest);
      assert.equal(problems.length, 1, `${message}: ${problems}`);
      assert.match(problems[0], message);
    }
  });

  it('let the version be as long as the archive name allows, counted in bytes', () => {
    const base = {
      project: 'torva',
      channel: 'c',
      buildId: 'b',
      server: { name: 'n', host: 'h', port: 1 },
      client: {
        mac: {
          downloadUrl: 'https://a.invalid/t.zip',
          sha256: 'a'.repeat(64),
          sizeBytes: 1,
          executable: 'T.app',
        },
        win64: null,
      },
    };
    const cases = [
      ['v'.repeat(241), 'mac', true],
      ['v'.repeat(242), 'mac', false],
      ['v'.repeat(239), 'win64', true],
      ['v'.repeat(240), 'win64', false],
      ['한'.repeat(80), 'mac', true],
      ['한'.repeat(81), 'mac', false],
    ];
    for (const [version, platform, accepted] of cases) {
      const client = platform === 'mac' ? base.client : { mac: null, win64: base.client.mac };
      const problems = manifestProblems({ ...base, client, latestVersion: version }, platform);
      assert.equal(
        problems.length === 0,
        accepted,
        `${version.length} × ${version[0]} on ${platform}: ${problems}`,
      );
    }
  });
});

describe('the release signature', () => {
  const zip = makeZip(APP);
  const url = ['--downloadUrl', 'https://cdn.torva.invalid/t.zip'];
  let keys = 0;
  // A private copy of a key file: git keeps no permission bits but the execute bit, so the
  // checked-out test key may be readable by anyone, which the tool rightly refuses.
  const keyFile = (text = readFileSync(TEST_KEY), mode = 0o600) => {
    keys += 1;
    const path = join(scratch, `key-${keys}.pem`);
    writeFileSync(path, text);
    chmodSync(path, mode);
    return path;
  };
  const copy = (value) => JSON.parse(JSON.stringify(value));
  const otherChar = (text) => text.slice(0, -1) + (text.at(-1) === '0' ? '1' : '0');

  it("gives the shared vectors' text byte for byte, and their signatures verify", () => {
    assert.ok(VECTORS.cases.length >= 4);
    for (const { name, platform, manifest, canonicalText, signature } of VECTORS.cases) {
      assert.deepEqual(manifestProblems(manifest, platform), [], name);
      assert.equal(canonicalReleaseText(manifest, platform), canonicalText, name);
      assert.equal(manifest.client[platform].signature, signature, name);
      assert.equal(verifyRelease(manifest, platform, VECTORS.publicKey), true, name);
      // Ed25519 signs deterministically: the key must give the very bytes committed.
      assert.equal(
        signRelease(manifest, platform, readFileSync(TEST_KEY, 'utf8')),
        signature,
        name,
      );
    }
    assert.equal(publicKeyBase64(readFileSync(TEST_KEY)), VECTORS.publicKey);
    assert.equal(Buffer.from(VECTORS.publicKey, 'base64').length, 32);
  });

  it('binds every signed field, and no other', () => {
    // The vector with a file list, so that its digest is signed too.
    const vector = VECTORS.cases.find((c) => c.manifest.client[c.platform].files);
    const signed = [
      [
        'project',
        (m) => {
          m.project = otherChar(m.project);
        },
      ],
      [
        'channel',
        (m) => {
          m.channel = otherChar(m.channel);
        },
      ],
      [
        'latestVersion',
        (m) => {
          m.latestVersion = otherChar(m.latestVersion);
        },
      ],
      [
        'buildId',
        (m) => {
          m.buildId = otherChar(m.buildId);
        },
      ],
      [
        'platform',
        (m) => {
          m.client.win64 = m.client.mac;
          m.client.mac = null;
        },
        'win64',
      ],
      [
        'sha256',
        (m) => {
          m.client.mac.sha256 = otherChar(m.client.mac.sha256);
        },
      ],
      [
        'sizeBytes',
        (m) => {
          m.client.mac.sizeBytes -= 1;
        },
      ],
      [
        'executable',
        (m) => {
          m.client.mac.executable = otherChar(m.client.mac.executable);
        },
      ],
      [
        'server.name',
        (m) => {
          m.server.name = otherChar(m.server.name);
        },
      ],
      [
        'server.host',
        (m) => {
          m.server.host = otherChar(m.server.host);
        },
      ],
      [
        'server.port',
        (m) => {
          m.server.port += 1;
        },
      ],
      [
        'files.sha256',
        (m) => {
          m.client.mac.files.sha256 = otherChar(m.client.mac.files.sha256);
        },
      ],
      [
        'files.sha256, taken away',
        (m) => {
          delete m.client.mac.files;
        },
      ],
      [
        'files.sizeBytes',
        (m) => {
          m.client.mac.files.sizeBytes += 1;
        },
      ],
      [
        'releasedAt',
        (m) => {
          m.releasedAt = '2027-01-01T00:00:00Z';
        },
      ],
    ];
    const unsigned = [
      [
        'downloadUrl',
        (m) => {
          m.client.mac.downloadUrl = 'https://mirror.example/elsewhere.zip';
        },
      ],
      [
        'patchNotesUrl',
        (m) => {
          m.patchNotesUrl = 'https://example.com/other-notes';
        },
      ],
      [
        'files.url',
        (m) => {
          m.client.mac.files.url = 'https://mirror.example/t.files.json';
        },
      ],
      [
        "the other platform's entry",
        (m) => {
          m.client.win64 = { ...m.client.mac, executable: 'Torva.exe' };
        },
      ],
      [
        'sha256 in upper case',
        (m) => {
          m.client.mac.sha256 = m.client.mac.sha256.toUpperCase();
        },
      ],
    ];
    for (const [table, expected] of [
      [signed, false],
      [unsigned, true],
    ]) {
      for (const [field, change, platform = 'mac'] of table) {
        const manifest = copy(vector.manifest);
        change(manifest);
        assert.equal(verifyRelease(manifest, platform, VECTORS.publicKey), expected, field);
      }
    }
  });

  it("verifies only a signature in the launcher's form, made with the release key", () => {
    const { manifest, platform, signature } = VECTORS.cases[0];
    const otherKey = publicKeyBase64(generateKeyPairSync('ed25519').privateKey);
    const cases = [
      ['no signature', undefined, VECTORS.publicKey],
      ['base64 without its padding', signature.replace(/=+$/, ''), VECTORS.publicKey],
      [
        'the URL-safe alphabet',
        Buffer.from(signature, 'base64').toString('base64url'),
        VECTORS.publicKey,
      ],
      [
        'a signature one byte short',
        Buffer.from(signature, 'base64').subarray(1).toString('base64'),
        VECTORS.publicKey,
      ],
      ["another release's signature", VECTORS.cases[1].signature, VECTORS.publicKey],
      ['another key', signature, otherKey],
    ];
    for (const [what, given, key] of cases) {
      const changed = copy(manifest);
      changed.client[platform].signature = given;
      assert.equal(verifyRelease(changed, platform, key), false, what);
    }
  });

  it('signs what it writes with --sign-key, with the key as a file or handed to makeManifest', async () => {
    const out = join(scratch, 'signed.json');
    const written = await runTool([
      '--zip',
      zip,
      ...GOOD_ARGS,
      ...url,
      '--sign-key',
      keyFile(),
      '--out',
      out,
    ]);
    assert.equal(written.status, 0, written.err);
    assert.equal(written.err, '');
    const manifest = JSON.parse(readFileSync(out, 'utf8'));
    assert.match(manifest.client.mac.signature, /^[A-Za-z0-9+/]{86}==$/);
    assert.equal(verifyRelease(manifest, 'mac', VECTORS.publicKey), true);
    const pem = readFileSync(TEST_KEY, 'utf8');
    for (const signKey of [pem, createPrivateKey(pem)]) {
      const made = await makeManifest(
        releaseOf(zip, { platform: 'win64', executable: 'Torva', signKey }),
      );
      assert.equal(verifyRelease(made, 'win64', VECTORS.publicKey), true);
    }
  });

  it('warns of every folder closed to its owner, and still signs the release', async () => {
    const closed = makeZip({
      'Torva.app/Contents': { dir: true, mode: 0o555 },
      'Torva.app/Contents/Resources': { dir: true, mode: 0 },
      'Torva.app/Contents/Resources/Shared': { dir: true, mode: 0o750 },
      ...APP,
    });
    const out = join(scratch, 'closed.json');
    const written = await runTool([
      '--zip',
      closed,
      ...GOOD_ARGS,
      ...url,
      '--sign-key',
      keyFile(),
      '--out',
      out,
    ]);
    assert.equal(written.status, 0, written.err);
    const warned = (folder, mode) =>
      `make-manifest: warning: the folder ${folder} is stored with mode ${mode}, without its owner's read, write and search: launchers that keep stored modes cannot remove it\n`;
    assert.equal(
      written.err,
      warned('Torva.app/Contents/', '0555') + warned('Torva.app/Contents/Resources/', '0000'),
    );
    const manifest = JSON.parse(readFileSync(out, 'utf8'));
    assert.equal(verifyRelease(manifest, 'mac', VECTORS.publicKey), true);
    const list = JSON.parse(readFileSync(join(scratch, fileListName(closed)), 'utf8'));
    const folderModes = Object.fromEntries(
      list.entries.filter((e) => e.type === 'dir').map((e) => [e.path, e.mode]),
    );
    assert.equal(folderModes['Torva.app/Contents'], 0o755, 'as the unpacker leaves it');
    assert.equal(folderModes['Torva.app/Contents/Resources'], 0o700);
    assert.equal(folderModes['Torva.app/Contents/Resources/Shared'], 0o750);
  });

  it('refuses a key it should not sign with, and a value the signature cannot carry', async () => {
    const ec = generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey.export({
      type: 'pkcs8',
      format: 'pem',
    });
    const loose = keyFile(undefined, 0o644);
    const cases = [
      [
        'a key others may read',
        loose,
        GOOD_ARGS,
        new RegExp(`the signing key ${loose} has mode 0644: group or others have access`),
      ],
      ['an EC key', keyFile(ec), GOOD_ARGS, /is an EC private key, not an Ed25519 private key/],
      [
        'a file that holds no key',
        keyFile('not a key\n'),
        GOOD_ARGS,
        /cannot be read as a PEM private key/,
      ],
      [
        'a key that is not there',
        join(scratch, 'no-key.pem'),
        GOOD_ARGS,
        /cannot read the signing key .*no-key\.pem: no such file/,
      ],
      [
        'a line break in a signed value',
        keyFile(),
        GOOD_ARGS.map((a, i) => (GOOD_ARGS[i - 1] === '--server.name' ? 'EU\n1' : a)),
        /server\.name "EU\\n1" holds a line break, which a signed release cannot carry/,
      ],
    ];
    for (const [what, key, args, message] of cases) {
      const out = join(scratch, 'refused-signed.json');
      const run = await runTool(['--zip', zip, ...args, ...url, '--sign-key', key, '--out', out]);
      assert.equal(run.status, 1, `${what}: ${run.err}`);
      assert.match(run.err, message, what);
      assert.equal(existsSync(out), false, `${what}: nothing is written`);
    }
  });

  it('prints the public key the launcher is built with', async () => {
    const run = await runTool(['--print-public-key', '--sign-key', keyFile()]);
    assert.equal(run.status, 0, run.err);
    assert.equal(run.out, `${VECTORS.publicKey}\n`);
  });
});

describe('the executable check', () => {
  const cases = [
    [
      'an .app bundle with its program named after it',
      APP,
      'Torva.app',
      'Torva.app/Contents/MacOS/Torva',
    ],
    [
      'an .app bundle with one program of another name',
      { 'Torva.app/Contents/MacOS/start': REPORTING_PROGRAM },
      'Torva.app',
      'Torva.app/Contents/MacOS/start',
    ],
    [
      'an .app bundle whose program is a link',
      {
        'Torva.app/Contents/MacOS/Torva': { link: '../Resources/torva-bin' },
        'Torva.app/Contents/Resources/torva-bin': REPORTING_PROGRAM,
      },
      'Torva.app',
      'Torva.app/Contents/Resources/torva-bin',
    ],
    [
      'a program found below the top by its name',
      { 'game/bin/run': REPORTING_PROGRAM },
      'run',
      'game/bin/run',
    ],
    [
      'a program named by its path',
      { 'game/bin/run': REPORTING_PROGRAM, 'tools/run': REPORTING_PROGRAM },
      'game/bin/run',
      'game/bin/run',
    ],
    [
      'an .app bundle without Contents/MacOS',
      { 'Torva.app/Contents/Info.plist': '<plist/>' },
      'Torva.app',
      /Torva\.app has no Contents\/MacOS folder/,
    ],
    [
      'an .app bundle with nothing to start in Contents/MacOS',
      {
        'Torva.app/Contents/MacOS/lib': { dir: true },
        'Torva.app/Contents/Info.plist': '<plist/>',
      },
      'Torva.app',
      /Torva\.app\/Contents\/MacOS holds no file to start/,
    ],
    [
      'an .app bundle with several programs, none named after it',
      {
        'Torva.app/Contents/MacOS/a': REPORTING_PROGRAM,
        'Torva.app/Contents/MacOS/b': REPORTING_PROGRAM,
      },
      'Torva.app',
      /holds several files \(a, b\) and none is named Torva/,
    ],
    [
      'an executable that is not in the zip',
      APP,
      'Game.app',
      /executable "Game\.app" is not in the zip/,
    ],
    [
      'a program without execute permission',
      { 'game/run': { text: REPORTING_PROGRAM, mode: 0o644 } },
      'run',
      /game\/run is not executable \(mode 0644\)/,
    ],
    [
      'a name two programs answer to',
      { 'a/run': REPORTING_PROGRAM, 'b/run': REPORTING_PROGRAM },
      'run',
      /executable "run" names several entries \(a\/run, b\/run\)/,
    ],
    [
      'a folder instead of a program',
      { 'game/run/x': REPORTING_PROGRAM },
      'game/run',
      /game\/run is a folder, not a program/,
    ],
    ['an absolute executable', APP, '/bin/sh', /executable "\/bin\/sh" is an absolute path/],
    [
      'an executable that climbs out',
      APP,
      '../Torva.app',
      /executable "\.\.\/Torva\.app" climbs out of the build/,
    ],
    [
      'a link out of the build',
      { ...APP, escape: { link: '../../etc/passwd' } },
      'Torva.app',
      /the unpacker would refuse entry "escape": it is a link to "\.\.\/\.\.\/etc\/passwd", which points outside the version folder/,
    ],
  ];

  it('finds the program as the launcher would, or says why it would not', async () => {
    for (const zipOptions of [[], ['-fz']]) {
      for (const [what, files, executable, expected] of cases) {
        const zip = makeZip(files, zipOptions);
        const found = await inspectBuildZip(zip, executable);
        const label = `${what}${zipOptions.length ? ' (zip64)' : ''}`;
        if (typeof expected === 'string') {
          assert.deepEqual(found.problems, [], label);
          assert.equal(found.program, expected, label);
        } else {
          assert.equal(found.problems.length, 1, `${label}: ${found.problems}`);
          assert.match(found.problems[0], expected, label);
        }
      }
    }
  });

  it('refuses to publish a build whose executable the launcher could not start', async () => {
    const zip = makeZip({ 'Torva.app/Contents/Info.plist': '<plist/>' });
    const run = await runMain([
      '--zip',
      zip,
      ...GOOD_ARGS,
      '--downloadUrl',
      'https://a.invalid/t.zip',
    ]);
    assert.equal(run.status, 1);
    assert.match(run.err, /Torva\.app has no Contents\/MacOS folder/);
  });
});

describe('the zip reader', () => {
  const files = {
    ...APP,
    'Torva.app/Contents/MacOS/helper': { link: 'Torva' },
    'Torva.app/Contents/Resources/': { dir: true },
  };

  it("reads a zip64 archive's directory as it reads a plain one", async () => {
    const plain = await readZipDirectory(makeZip(files));
    const wide = await readZipDirectory(makeZip(files, ['-fz']));
    assert.equal(plain.zip64, false);
    assert.equal(wide.zip64, true);
    const shape = ({ entries }) =>
      entries.map(({ name, kind, mode, target, uncompressedSize }) => ({
        name,
        kind,
        mode,
        target,
        uncompressedSize,
      }));
    assert.deepEqual(shape(wide), shape(plain));
    const helper = plain.entries.find((e) => e.name === 'Torva.app/Contents/MacOS/helper');
    assert.deepEqual([helper.kind, helper.target], ['link', 'Torva']);
    assert.equal(
      plain.entries.find((e) => e.name === 'Torva.app/Contents/MacOS/Torva').mode,
      0o100755,
    );
  });

  it('refuses a zip cut short, as a broken download would leave it', async () => {
    const zip = makeZip(files);
    truncateSync(zip, statSync(zip).size - 30);
    await assert.rejects(
      readZipDirectory(zip),
      /not a zip archive \(no end of central directory record\)/,
    );
  });

  it('refuses an end record that asks for zip64 records the archive lacks, as the unpacker does', async () => {
    // The zip command writes such a record when forced to zip64 with nothing but folders.
    const zip = makeZip({ 'Torva.app/Contents/MacOS/': { dir: true } }, ['-fz']);
    await assert.rejects(
      readZipDirectory(zip),
      /the end record asks for zip64 records the archive does not hold/,
    );
    assert.throws(() =>
      execFileSync(join(BIN, 'ditto'), ['-x', '-k', zip, join(scratch, 'unpacked')], {
        stdio: 'pipe',
      }),
    );
  });
});

// --- the real launcher ---------------------------------------------------------------------------

// One loopback host: the release (the zips by name) and an account service that takes anyone.
async function startReleaseHost() {
  const zips = new Map();
  const server = createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/auth/login')
      return res.end(JSON.stringify({ session: 'sess-1', username: 'studio' }));
    if (req.method === 'POST' && req.url === '/auth/ticket')
      return res.end(JSON.stringify({ ticket: 'tk-1' }));
    const zip = zips.get(req.url);
    if (!zip) {
      res.writeHead(404);
      return res.end();
    }
    const bytes = readFileSync(zip);
    res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': bytes.length });
    res.end(bytes);
  });
  await new Promise((resolveListen) => server.listen(0, '127.0.0.1', resolveListen));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    serve: (zip) => {
      const path = `/builds/${zips.size}.zip`;
      zips.set(path, zip);
      return `${base}${path}`;
    },
    close: () =>
      new Promise((resolveClose) => {
        server.closeAllConnections();
        server.close(resolveClose);
      }),
  };
}

// Installs, logs in and starts the game in one torva-invoke process, in a home of its own;
// answers the launcher's answers (events left out) and the path the started program reported.
async function installAndStart(manifest, host, { releaseKey } = {}) {
  const home = mkdtempSync(join(scratch, 'home-'));
  const report = join(home, 'started');
  const input = [
    `download_and_install ${JSON.stringify({ manifest, manifestUrl: 'm' })}`,
    'auth_login {"username":"studio","password":"secret"}',
    'launch_game',
  ].join('\n');
  const keyArgs = releaseKey ? ['--release-public-key', releaseKey] : [];
  const child = spawn(join(BIN, 'torva-invoke'), ['--account-url', host.base, ...keyArgs], {
    env: {
      ...process.env,
      HOME: home,
      PATH: `${BIN}:${process.env.PATH}`,
      TORVA_RELEASE_TEST_REPORT: report,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => {
    out += d;
  });
  child.stderr.on('data', (d) => {
    err += d;
  });
  child.stdin.end(`${input}\n`);
  const status = await new Promise((resolveExit) => child.on('exit', resolveExit));
  const answers = out
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line))
    .filter((line) => !('event' in line));
  let started = null;
  if (answers[2] && 'ok' in answers[2]) {
    // The program runs on by itself once the launch is answered, and its report may be there
    // before its line is: it is read once the line has ended. The deadline is a hang guard only.
    const deadline = Date.now() + 60_000;
    const line = () => (existsSync(report) ? readFileSync(report, 'utf8') : '');
    while (!line().endsWith('\n') && Date.now() < deadline) await sleep(25);
    assert.ok(line().endsWith('\n'), `the started program never reported: ${err}`);
    started = realpathSync(line().trim());
  }
  return { status, err, answers, started };
}

describe('what the launcher makes of a published release', () => {
  let host;
  after(() => host?.close());

  it('finds the driver where the shared test build puts it', () => {
    assert.ok(
      existsSync(join(BIN, 'torva-invoke')),
      `${BIN}/torva-invoke is missing: the shared test build is not there`,
    );
  });

  it('installs what the tool publishes and starts the very program the tool found', async () => {
    host ??= await startReleaseHost();
    const cases = [
      ['an .app bundle', APP, 'Torva.app', '1.2.0'],
      [
        'an .app bundle whose program is a link, from a zip64 archive',
        {
          'Torva.app/Contents/MacOS/Torva': { link: '../Resources/torva-bin' },
          'Torva.app/Contents/Resources/torva-bin': REPORTING_PROGRAM,
        },
        'Torva.app',
        '1.2.0-rc.1+build.7',
        ['-fz'],
      ],
      [
        'a program found by its name, under the longest version the archive name allows',
        { 'game/bin/run': REPORTING_PROGRAM },
        'run',
        'v'.repeat(241),
      ],
      [
        'a build folder the tool packed, with a large file cut into chunks',
        {
          'Torva.app/Contents/MacOS/Torva': REPORTING_PROGRAM,
          'Torva.app/Contents/Resources/levels.pak': { text: LARGE_TEXT, mode: 0o644 },
        },
        'Torva.app',
        '1.3.0',
        PACKED,
      ],
    ];
    for (const [what, files, executable, version, zipOptions = []] of cases) {
      let zip = makeZip(files, zipOptions === PACKED ? [] : zipOptions);
      if (zipOptions === PACKED) {
        const folder = zip.replace(/\.zip$/, '');
        zip = `${folder}-packed.zip`;
        const { chunkTables } = await packFolder(folder, zip);
        assert.equal(chunkTables.size, 1, `${what}: the large file is chunked`);
      }
      const found = await inspectBuildZip(zip, executable);
      const manifest = await makeManifest(
        releaseOf(zip, { executable, latestVersion: version, downloadUrl: host.serve(zip) }),
      );
      const run = await installAndStart(manifest, host);
      assert.equal(run.status, 0, `${what}: ${run.err}\n${JSON.stringify(run.answers)}`);
      assert.equal(run.answers[0].ok.installedVersion, version, what);
      assert.equal(run.answers[0].ok.installedBuildId, 'b-42', what);
      assert.deepEqual(run.answers.slice(1), [{ ok: 'studio' }, { ok: null }], what);
      assert.equal(
        run.started,
        realpathSync(join(run.answers[0].ok.installPath, found.program)),
        what,
      );
      for (const [path, file] of Object.entries(files)) {
        if (file.text === undefined) continue;
        const installed = readFileSync(join(run.answers[0].ok.installPath, path), 'utf8');
        assert.ok(installed === file.text, `${what}: ${path} is installed as it was`);
      }
    }
  });

  // The tool and the launcher agree on what is signed: a launcher holding the release key installs
  // what the tool signed, and nothing of it once one signed field is edited.
  it('installs a release the tool signed only as it was signed, on a launcher with the key', async () => {
    host ??= await startReleaseHost();
    const zip = makeZip(APP);
    const signKey = readFileSync(TEST_KEY, 'utf8');
    const before = Math.floor(Date.now() / 1000) * 1000;
    const manifest = await makeManifest(
      releaseOf(zip, { executable: 'Torva.app', downloadUrl: host.serve(zip), signKey }),
    );
    // Given no date, the tool dates a signed release as it signs it, to the second.
    assert.match(manifest.releasedAt, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
    const dated = Date.parse(manifest.releasedAt);
    assert.ok(dated >= before && dated <= Date.now(), manifest.releasedAt);
    const signed = await installAndStart(manifest, host, { releaseKey: VECTORS.publicKey });
    assert.equal(signed.status, 0, `${signed.err}\n${JSON.stringify(signed.answers)}`);
    assert.deepEqual(signed.answers.slice(1), [{ ok: 'studio' }, { ok: null }]);
    const edits = [
      [
        'another server',
        (m) => {
          m.server.host = 'elsewhere.example';
        },
        'integrity: release signature does not match',
      ],
      [
        'another program',
        (m) => {
          m.client.mac.executable = 'Torva.app/Contents/MacOS/Torva';
        },
        'integrity: release signature does not match',
      ],
      [
        'another date',
        (m) => {
          m.releasedAt = '2020-01-01T00:00:00Z';
        },
        'integrity: release signature does not match',
      ],
      [
        'no signature',
        (m) => {
          delete m.client.mac.signature;
        },
        'integrity: release signature missing',
      ],
    ];
    for (const [what, edit, refusal] of edits) {
      const edited = structuredClone(manifest);
      edit(edited);
      const run = await installAndStart(edited, host, { releaseKey: VECTORS.publicKey });
      assert.deepEqual(run.answers[0], { error: refusal }, what);
      assert.equal(run.started, null, what);
    }
  });

  it("fails on the player's machine exactly where the tool refuses", async () => {
    host ??= await startReleaseHost();
    const cases = [
      [
        'an .app bundle without Contents/MacOS',
        { 'Torva.app/Contents/Info.plist': '<plist/>' },
        {},
        2,
        /^launch: no launchable binary under /,
      ],
      [
        'a program without execute permission',
        { 'game/run': { text: REPORTING_PROGRAM, mode: 0o644 } },
        { executable: 'run' },
        2,
        /^launch: /,
      ],
      [
        'a version one byte too long',
        APP,
        { latestVersion: 'v'.repeat(242) },
        0,
        /^install: the version is too long to name its download archive$/,
      ],
    ];
    for (const [what, files, fields, failing, launcherSays] of cases) {
      const zip = makeZip(files);
      const release = releaseOf(zip, { ...fields, downloadUrl: host.serve(zip) });
      await assert.rejects(makeManifest(release), what);
      // The same release written by hand, as a studio without the tool might.
      const manifest = {
        project: release.project,
        channel: release.channel,
        latestVersion: release.latestVersion,
        buildId: release.buildId,
        client: {
          mac: {
            downloadUrl: release.downloadUrl,
            sha256: sha256Of(zip),
            sizeBytes: statSync(zip).size,
            executable: release.executable,
          },
          win64: null,
        },
        server: release.server,
      };
      const run = await installAndStart(manifest, host);
      for (const answer of run.answers.slice(0, failing))
        assert.ok('ok' in answer, `${what}: ${JSON.stringify(answer)}`);
      assert.match(
        run.answers[failing].error ?? '',
        launcherSays,
        `${what}: ${JSON.stringify(run.answers)}`,
      );
      assert.equal(run.started, null, what);
    }
  });
});
