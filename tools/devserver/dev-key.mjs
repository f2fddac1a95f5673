#!/usr/bin/env node
// The release key of one local build folder: `node tools/devserver/dev-key.mjs DIR` makes
// DIR/release-key.pem (an Ed25519 private key, readable by its owner only) unless it is there,
// and prints its public half for -DTORVA_RELEASE_PUBLIC_KEY. The dev backend signs its manifest
// with it, so the launcher built in DIR takes the player's whole road signed. Made on each
// machine and kept in the build folder: it signs nothing but local test builds.
import { generateKeyPairSync } from 'node:crypto';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { publicKeyBase64, readSigningKey } from '../release/make-manifest.mjs';

const dir = process.argv[2];
if (!dir) {
  process.stderr.write('usage: dev-key.mjs BUILD_DIR\n');
  process.exit(2);
}
mkdirSync(dir, { recursive: true });
const file = join(dir, 'release-key.pem');
if (!existsSync(file)) {
  const { privateKey } = generateKeyPairSync('ed25519');
  writeFileSync(file, privateKey.export({ type: 'pkcs8', format: 'pem' }), {
    mode: 0o600,
    flag: 'wx',
  });
}
process.stdout.write(`${publicKeyBase64(await readSigningKey(file))}\n`);
