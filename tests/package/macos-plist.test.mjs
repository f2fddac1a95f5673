// The macOS bundle's Info.plist: packaging/macos/Info.plist.in configured the way CMake configures
// a MACOSX_BUNDLE target's template (configure_file with the target's MACOSX_BUNDLE_* values, from
// packaging/macos/bundle.cmake), then read back by Python's plistlib as macOS would read it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

import { ROOT } from '../support/window/launcher-driver.mjs';

const TOP = readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8');
const cacheDefault = (name) => TOP.match(new RegExp(`set\\(${name} "([^"]*)" CACHE`))[1];
const PROJECT = {
  TORVA_BUNDLE_ID: cacheDefault('TORVA_BUNDLE_ID'),
  TORVA_PRODUCT_NAME: cacheDefault('TORVA_PRODUCT_NAME'),
  PROJECT_VERSION: TOP.match(/project\(\S+ VERSION (\S+)/)[1],
  // The release key the launcher checks signatures with; the test key pair's public half.
  TORVA_RELEASE_PUBLIC_KEY: JSON.parse(
    readFileSync(join(ROOT, 'tests/data/release-signing/vectors.json'), 'utf8'),
  ).publicKey,
};
const TARGET = readFileSync(join(ROOT, 'src/CMakeLists.txt'), 'utf8').match(
  /add_executable\((\S+) main\.cpp\)/,
)[1];

const scratch = mkdtempSync(join(tmpdir(), 'torva-plist-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// What CMake does for the bundle at generate time: the target's values, its executable name, and
// configure_file on the template without @ONLY.
function configuredPlist(values, name) {
  const script = join(scratch, `${name}.cmake`);
  const out = join(scratch, `${name}.plist`);
  writeFileSync(
    script,
    `
include(${ROOT}/packaging/macos/bundle.cmake)
set(MACOSX_BUNDLE_EXECUTABLE_NAME ${TARGET})
configure_file(${ROOT}/packaging/macos/Info.plist.in ${out})
`,
  );
  const defines = Object.entries(values).map(([key, value]) => `-D${key}=${value}`);
  execFileSync('cmake', [...defines, '-P', script], { stdio: ['ignore', 'ignore', 'inherit'] });
  const json = execFileSync(
    'python3',
    [
      '-c',
      'import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], "rb"))))',
      out,
    ],
    { encoding: 'utf8' },
  );
  return JSON.parse(json);
}

describe('the macOS Info.plist', () => {
  const cases = [
    { name: "the project's settings", values: PROJECT },
    {
      name: 'other settings',
      values: {
        TORVA_BUNDLE_ID: 'org.example.other',
        TORVA_PRODUCT_NAME: 'Other',
        PROJECT_VERSION: '2.15.3',
        TORVA_RELEASE_PUBLIC_KEY: 'A'.repeat(43) + '=',
      },
    },
  ];
  for (const { name, values } of cases) {
    it(`names the bundle, its executable, version and icon from ${name}`, () => {
      const plist = configuredPlist(values, name.replace(/\W/g, '-'));
      assert.equal(plist.CFBundleIdentifier, values.TORVA_BUNDLE_ID);
      assert.equal(plist.CFBundleName, values.TORVA_PRODUCT_NAME);
      assert.equal(plist.CFBundleExecutable, TARGET);
      assert.equal(plist.CFBundleShortVersionString, values.PROJECT_VERSION);
      assert.equal(plist.CFBundleVersion, values.PROJECT_VERSION);
      assert.equal(plist.CFBundlePackageType, 'APPL');
      assert.equal(plist.CFBundleIconFile, 'icon.icns');
      assert.equal(plist.LSMinimumSystemVersion, '11.0');
      assert.equal(plist.NSHighResolutionCapable, true);
      // The bundle carries the same key the build compiled in, so the two cannot differ.
      assert.equal(plist.TorvaReleasePublicKey, values.TORVA_RELEASE_PUBLIC_KEY);
      for (const [key, value] of Object.entries(plist)) {
        assert.ok(
          typeof value !== 'string' || (!/[$@]/.test(value) && value !== ''),
          `${key} is filled in: ${value}`,
        );
      }
    });
  }

  it('is the Torva bundle com.torva.launcher with the project version when built as configured', () => {
    const plist = configuredPlist(PROJECT, 'defaults');
    assert.equal(plist.CFBundleIdentifier, 'com.torva.launcher');
    assert.equal(plist.CFBundleName, 'Torva');
    assert.equal(plist.CFBundleExecutable, 'torva-launcher');
    assert.match(plist.CFBundleVersion, /^\d+\.\d+\.\d+$/);
  });

  it('names an icon that is a macOS icon container among the committed icons', () => {
    const plist = configuredPlist(PROJECT, 'icon');
    const icon = readFileSync(join(ROOT, 'icons', plist.CFBundleIconFile));
    assert.equal(icon.toString('latin1', 0, 4), 'icns');
    assert.equal(icon.readUInt32BE(4), icon.length, "the container's length is the file's");
  });
});
