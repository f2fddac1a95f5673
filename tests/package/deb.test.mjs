// The Debian package cpack makes from the build: the install layout under /usr, stripped
// programs, dependencies found from the libraries they link, and no error from lintian.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { ROOT } from '../support/window/launcher-driver.mjs';
import { INSTALLED, filesUnder } from './support/layout.mjs';

// The signed test build tools/test.sh makes, as a studio would package it.
const BUILD = process.env.TORVA_BUILD_DIR ?? join(ROOT, 'build-signed');
const VERSION = readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8').match(
  /project\(\S+ VERSION (\S+)/,
)[1];

describe('cpack -G DEB', () => {
  const scratch = mkdtempSync(join(tmpdir(), 'torva-deb-'));
  const unpacked = join(scratch, 'root');
  let deb;
  const field = (name) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim();

  before(() => {
    execFileSync('cpack', ['-G', 'DEB', '-B', join(scratch, 'out')], {
      cwd: BUILD,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const arch = execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim();
    deb = join(scratch, 'out', `torva-launcher_${VERSION}_${arch}.deb`);
    execFileSync('dpkg-deb', ['-x', deb, unpacked]);
  });
  after(() => rmSync(scratch, { recursive: true, force: true }));

  it('holds the install layout under /usr and nothing else', () => {
    assert.deepEqual(filesUnder(unpacked), INSTALLED.map((path) => `usr/${path}`).sort());
  });

  it('names the package, its section and its version, and depends on the libraries it links', () => {
    assert.equal(field('Package'), 'torva-launcher');
    assert.equal(field('Section'), 'misc');
    assert.equal(field('Version'), VERSION);
    assert.match(field('Homepage'), /^https:\/\/[a-z.]+\.invalid\//);
    const depends = field('Depends').split(/,\s*/);
    for (const library of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libarchive13', 'libcurl4']) {
      assert.ok(
        depends.some((d) => d.startsWith(`${library} `) || d === library),
        `${library} in ${depends}`,
      );
    }
  });

  it('ships stripped programs', () => {
    for (const program of ['usr/bin/torva-launcher', 'usr/libexec/torva/ditto']) {
      const sections = execFileSync('readelf', ['-S', '-W', join(unpacked, program)], {
        encoding: 'utf8',
      });
      assert.doesNotMatch(sections, /\.symtab|\.debug_info/, program);
    }
  });

  it('has a machine-readable copyright file', () => {
    const copyright = readFileSync(
      join(unpacked, 'usr/share/doc/torva-launcher/copyright'),
      'utf8',
    );
    assert.match(
      copyright,
      /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/$/m,
    );
  });

  it('passes lintian with no error', () => {
    // lintian exits non-zero for errors; its report is kept either way to show what it said.
    let report;
    try {
      report = execFileSync('lintian', ['--tag-display-limit', '0', deb], {
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'pipe'],
      });
    } catch (failure) {
      report = `${failure.stdout}${failure.stderr}`;
    }
    const errors = report.split('\n').filter((line) => line.startsWith('E:'));
    assert.deepEqual(errors, [], report);
  });
});
