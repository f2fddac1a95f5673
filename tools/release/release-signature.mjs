// The studio's signature over a release: an Ed25519 signature, made with a key kept offline, over
// one text that binds everything the launcher takes from the manifest for one platform — what it
// downloads and checks, what it starts and where it sends the player. A launcher built with the
// matching public key installs nothing else, so a manifest changed on the download host, or served
// by someone else, is refused.
//
// The download address is left out on purpose: builds may move between hosts, and the digest
// already binds the bytes. releasedAt is bound so that a launcher can refuse an older release
// replayed after a newer one; the links only change what the page shows. The file list's size is
// bound so that its download can be cut off at the size the studio announced.
import { createPrivateKey, createPublicKey, KeyObject, sign, verify } from 'node:crypto';
import { open } from 'node:fs/promises';

import { PLATFORM_KEYS, RFC3339 } from './manifest-rules.mjs';
import { ReleaseError } from './release-error.mjs';

const HEADER = 'torva-release-signature-v2';
const PUBLIC_KEY_BYTES = 32;
const SIGNATURE_BYTES = 64;
// Standard alphabet with its padding, and nothing else: the launcher reads no other spelling, so
// the tool must not accept one the launcher would refuse.
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

// A value is written verbatim after "name=", so a line break in it could make two releases sign
// the same text, and a NUL would end it early for any reader of C strings.
function valueProblem(name, value) {
  if (value.includes('\n'))
    return `${name} ${JSON.stringify(value)} holds a line break, which a signed release cannot carry`;
  if (value.includes('\0'))
    return `${name} ${JSON.stringify(value)} holds a NUL character, which a signed release cannot carry`;
  if (!value.isWellFormed())
    return `${name} holds a lone UTF-16 surrogate, which has no UTF-8 form to sign`;
  return null;
}

function text(value, name, problems) {
  if (typeof value !== 'string')
    problems.push(
      `${name} must be a string to be signed, not ${JSON.stringify(value) ?? 'missing'}`,
    );
  return typeof value === 'string' ? value : '';
}

// The launcher lowers only ASCII letters; Unicode case rules would sign some other text.
function digest(value, name, problems) {
  const hex = text(value, name, problems);
  if (typeof value === 'string' && !/^[0-9a-fA-F]{64}$/.test(value))
    problems.push(
      `${name} must be 64 hexadecimal digits to be signed, not ${JSON.stringify(value)}`,
    );
  return hex.replace(/[A-F]/g, (c) => c.toLowerCase());
}

function integer(value, name, problems) {
  if (!Number.isSafeInteger(value))
    problems.push(
      `${name} must be an integer to be signed, not ${JSON.stringify(value) ?? 'missing'}`,
    );
  return Number.isSafeInteger(value) ? String(value) : '';
}

// The launcher orders releases by this date, so a signed one must be there and must be one.
function releasedAt(value, problems) {
  if (typeof value !== 'string' || !RFC3339.test(value)) {
    problems.push(
      `releasedAt must be an RFC 3339 date-time such as 2026-12-01T00:00:00Z to be signed, not ${JSON.stringify(value) ?? 'missing'}`,
    );
  }
  return typeof value === 'string' ? value : '';
}

// The signed lines, name and value, and every reason they cannot be signed.
function releaseLines(manifest, platform) {
  const problems = [];
  if (!PLATFORM_KEYS.includes(platform))
    problems.push(
      `platform must be one of ${PLATFORM_KEYS.join(', ')}, not ${JSON.stringify(platform)}`,
    );
  const build = isObject(manifest?.client) ? manifest.client[platform] : undefined;
  if (!isObject(build))
    return {
      lines: [],
      problems: [...problems, `client.${platform} must be an object to be signed`],
    };
  const server = isObject(manifest.server) ? manifest.server : {};
  const at = `client.${platform}`;
  const lines = [
    ['project', text(manifest.project, 'project', problems)],
    ['channel', text(manifest.channel, 'channel', problems)],
    ['latestVersion', text(manifest.latestVersion, 'latestVersion', problems)],
    ['buildId', text(manifest.buildId, 'buildId', problems)],
    ['releasedAt', releasedAt(manifest.releasedAt, problems)],
    ['platform', String(platform)],
    ['sha256', digest(build.sha256, `${at}.sha256`, problems)],
    ['sizeBytes', integer(build.sizeBytes, `${at}.sizeBytes`, problems)],
    ['executable', text(build.executable, `${at}.executable`, problems)],
    ['server.name', text(server.name, 'server.name', problems)],
    ['server.host', text(server.host, 'server.host', problems)],
    ['server.port', integer(server.port, 'server.port', problems)],
    // A build without a file list signs an empty digest, so adding one later changes no old text.
    [
      'files.sha256',
      build.files === undefined || build.files === null
        ? ''
        : digest(build.files.sha256, `${at}.files.sha256`, problems),
    ],
    [
      'files.sizeBytes',
      build.files === undefined || build.files === null
        ? ''
        : integer(build.files.sizeBytes, `${at}.files.sizeBytes`, problems),
    ],
  ];
  for (const [name, value] of lines) {
    const problem = valueProblem(name, value);
    if (problem) problems.push(problem);
  }
  return { lines, problems };
}

// Every reason the release for `platform` cannot be signed; empty when it can.
export function signingProblems(manifest, platform) {
  return releaseLines(manifest, platform).problems;
}

// The exact text signed for `platform`'s build; throws a ReleaseError naming every value that
// cannot be signed.
export function canonicalReleaseText(manifest, platform) {
  const { lines, problems } = releaseLines(manifest, platform);
  if (problems.length > 0) throw new ReleaseError(problems);
  return [HEADER, ...lines.map(([name, value]) => `${name}=${value}`)]
    .map((line) => `${line}\n`)
    .join('');
}

function describeKey(key) {
  return key.type === 'private'
    ? `an ${key.asymmetricKeyType.toUpperCase()} private key`
    : `a ${key.type} key`;
}

// A KeyObject, or PEM text (a string or its bytes), as the Ed25519 private key it must be.
export function signingKeyFrom(privateKey, source = 'the signing key') {
  let key = privateKey;
  if (!(key instanceof KeyObject)) {
    try {
      key = createPrivateKey(privateKey);
    } catch (e) {
      throw new ReleaseError(
        `${source} cannot be read as a PEM private key (${e.message}): make one with "openssl genpkey -algorithm ed25519"`,
      );
    }
  }
  if (key.type !== 'private' || key.asymmetricKeyType !== 'ed25519') {
    throw new ReleaseError(
      `${source} is ${describeKey(key)}, not an Ed25519 private key: make one with "openssl genpkey -algorithm ed25519"`,
    );
  }
  return key;
}

// The private key in the file at `path`. A key that others on the machine can read is as good as
// published, so such a file is refused before it is read; the mode is taken from the very file
// that is then read.
export async function readSigningKey(path) {
  let handle;
  try {
    handle = await open(path, 'r');
  } catch (e) {
    throw new ReleaseError(
      `cannot read the signing key ${path}: ${e.code === 'ENOENT' ? 'no such file' : e.message}`,
    );
  }
  try {
    const { mode } = await handle.stat();
    if ((mode & 0o077) !== 0) {
      const shown = (mode & 0o777).toString(8).padStart(4, '0');
      throw new ReleaseError(
        `the signing key ${path} has mode ${shown}: group or others have access to it; keep it to its owner (chmod 600 ${path})`,
      );
    }
    let pem;
    try {
      pem = await handle.readFile();
    } catch (e) {
      throw new ReleaseError(`cannot read the signing key ${path}: ${e.message}`);
    }
    return signingKeyFrom(pem, `the signing key ${path}`);
  } finally {
    await handle.close();
  }
}

// Base64 of the raw 32-byte public key: the form the launcher is built with.
export function publicKeyBase64(privateKey) {
  const { x } = createPublicKey(signingKeyFrom(privateKey)).export({ format: 'jwk' });
  return Buffer.from(x, 'base64url').toString('base64');
}

// The signature for `platform`'s build, in base64, as the manifest carries it.
export function signRelease(manifest, platform, privateKey) {
  const data = Buffer.from(canonicalReleaseText(manifest, platform), 'utf8');
  return sign(null, data, signingKeyFrom(privateKey)).toString('base64');
}

function decodeBase64(value, bytes) {
  if (typeof value !== 'string' || !BASE64.test(value)) return null;
  const decoded = Buffer.from(value, 'base64');
  return decoded.length === bytes ? decoded : null;
}

// Whether `platform`'s build carries a signature that the public key (base64, raw 32 bytes) made
// over this manifest: false for a missing, malformed or wrong one, or a release that could not
// have been signed. A key that is no key is the caller's mistake and throws.
export function verifyRelease(manifest, platform, publicKeyBase64Text) {
  const raw = decodeBase64(publicKeyBase64Text, PUBLIC_KEY_BYTES);
  if (!raw)
    throw new ReleaseError(
      `the public key must be base64 of ${PUBLIC_KEY_BYTES} bytes, not ${JSON.stringify(publicKeyBase64Text)}`,
    );
  const key = createPublicKey({
    key: { kty: 'OKP', crv: 'Ed25519', x: raw.toString('base64url') },
    format: 'jwk',
  });
  const signature = decodeBase64(manifest?.client?.[platform]?.signature, SIGNATURE_BYTES);
  if (!signature || signingProblems(manifest, platform).length > 0) return false;
  return verify(
    null,
    Buffer.from(canonicalReleaseText(manifest, platform), 'utf8'),
    key,
    signature,
  );
}
