// The release key is fixed when the launcher is configured: a value that cannot be an Ed25519
// public key stops the configure step, rather than making a launcher that checks nothing.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, describe, it } from 'node:test';

const ROOT = resolve(new URL('../..', import.meta.url).pathname);
const VECTORS = JSON.parse(
  readFileSync(join(ROOT, 'tests/data/release-signing/vectors.json'), 'utf8'),
);

describe('TORVA_RELEASE_PUBLIC_KEY at configure time', () => {
  const scratch = mkdtempSync(join(tmpdir(), 'torva-configure-'));
  after(() => rmSync(scratch, { recursive: true, force: true }));

  const configure = (key, name, spare = '') =>
    spawnSync(
      'cmake',
      [
        '-S',
        ROOT,
        '-B',
        join(scratch, name),
        '-DTORVA_BUILD_TESTS=OFF',
        `-DTORVA_RELEASE_PUBLIC_KEY=${key}`,
        `-DTORVA_RELEASE_SPARE_PUBLIC_KEY=${spare}`,
      ],
      { encoding: 'utf8' },
    );
  // CMake folds long messages, so any run of blanks may stand between the words.
  const refused =
    /TORVA_RELEASE_PUBLIC_KEY ".*"\s+is\s+not\s+the\s+base64\s+of\s+a\s+32-byte\s+Ed25519\s+public\s+key/;

  it('refuses a value that is not the base64 of 32 bytes, and says why', () => {
    const cases = [
      ['too short', 'abc'],
      ['33 bytes', Buffer.alloc(33, 7).toString('base64')],
      ['31 bytes', Buffer.alloc(31, 7).toString('base64')],
      ['not base64', `${'*'.repeat(43)}=`],
      ['bits past the 32 bytes', `${'A'.repeat(42)}B=`],
    ];
    for (const [what, key] of cases) {
      const run = configure(key, what.replace(/\W/g, '-'));
      assert.notEqual(run.status, 0, `${what}: configured`);
      assert.match(run.stderr, refused, what);
    }
  });

  it('takes a real key into the build, and warns when there is none', () => {
    const keyed = configure(VECTORS.publicKey, 'keyed');
    assert.equal(keyed.status, 0, keyed.stderr);
    const header = readFileSync(join(scratch, 'keyed/generated/core/build_config.hpp'), 'utf8');
    assert.ok(header.includes(`kReleasePublicKey = "${VECTORS.publicKey}"`), header);
    assert.doesNotMatch(keyed.stderr, /TORVA_RELEASE_PUBLIC_KEY\s+is\s+not\s+set/);

    const bare = configure('', 'bare');
    assert.equal(bare.status, 0, bare.stderr);
    assert.match(
      bare.stderr,
      /TORVA_RELEASE_PUBLIC_KEY\s+is\s+not\s+set:\s+this\s+launcher\s+installs\s+releases\s+without\s+checking\s+their\s+signatures/,
    );
  });

  it('takes a spare key beside the release key, never alone, malformed or the same', () => {
    const spare = Buffer.alloc(32, 9).toString('base64');
    const both = configure(VECTORS.publicKey, 'spare', spare);
    assert.equal(both.status, 0, both.stderr);
    const header = readFileSync(join(scratch, 'spare/generated/core/build_config.hpp'), 'utf8');
    assert.ok(header.includes(`kReleaseSparePublicKey = "${spare}"`), header);

    const refusals = [
      ['a spare alone', '', spare, /TORVA_RELEASE_SPARE_PUBLIC_KEY\s+is\s+set\s+without/],
      [
        'a malformed spare',
        VECTORS.publicKey,
        'abc',
        /TORVA_RELEASE_SPARE_PUBLIC_KEY ".*"\s+is\s+not\s+the\s+base64/,
      ],
      [
        'the release key twice',
        VECTORS.publicKey,
        VECTORS.publicKey,
        /TORVA_RELEASE_SPARE_PUBLIC_KEY\s+is\s+the\s+release\s+key\s+itself/,
      ],
    ];
    for (const [what, key, second, message] of refusals) {
      const run = configure(key, what.replace(/\W/g, '-'), second);
      assert.notEqual(run.status, 0, `${what}: configured`);
      assert.match(run.stderr, message, what);
    }
  });
});
