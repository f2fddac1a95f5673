// Checks a published release as a player's launcher meets it: the manifest and its signature,
// the file list the manifest signs, the chunk tables the list binds, and how the host answers the
// range requests an update is made of. Each check says in plain words what holds, or what a
// player pays when it does not: a release the launcher refuses, or every update a full download.
import { createHash } from 'node:crypto';

import { checkRanges } from './check-ranges.mjs';
import { bytesText, COST, counted, fullDownload, Report } from './check-report.mjs';
import { checkCompanion } from './check-tables.mjs';
import { discard, getBytes, launcherFetch, streamUpTo } from './http-get.mjs';
import { manifestProblems, PLATFORM_KEYS } from './manifest-rules.mjs';
import { ReleaseError, UsageError } from './release-error.mjs';
import { verifyRelease } from './release-signature.mjs';

// The launcher reads no longer list than this; the manifest is the page's, held whole as well.
const MAX_FILE_LIST_BYTES = 64 * 1024 * 1024;
const MAX_MANIFEST_BYTES = 16 * 1024 * 1024;
// Where the launcher's page is served from, and so the origin of its manifest request.
const PAGE_ORIGIN = 'torva://localhost';
const STORED = 0;
const DEFLATE = 8;
const SHA256 = /^[0-9a-fA-F]{64}$/;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

// The page fetches the manifest from its own origin, across to the manifest's host: without the
// host's leave it cannot read the answer.
function checkPageAccess(headers, report) {
  const allowed = headers.get('access-control-allow-origin');
  if (allowed === '*' || allowed === PAGE_ORIGIN) {
    report.ok(
      'page access',
      `the host lets the launcher's page (${PAGE_ORIGIN}) read the manifest`,
    );
    return;
  }
  const said =
    allowed === null ? 'no Access-Control-Allow-Origin' : `Access-Control-Allow-Origin: ${allowed}`;
  report.problem(
    'page access',
    `the manifest comes with ${said}, not * or ${PAGE_ORIGIN}: the launcher's page cannot read it, and a player sees an error instead of the release`,
    COST.refused,
  );
}

async function checkManifest(net, manifestUrl, platform, publicKey, report) {
  const got = await getBytes(net, manifestUrl, MAX_MANIFEST_BYTES, 'the manifest', {
    Origin: PAGE_ORIGIN,
  });
  if (got.failure) return report.problem('manifest', got.failure, COST.refused);
  checkPageAccess(got.headers, report);
  if (got.more)
    return report.problem(
      'manifest',
      `the manifest is over ${MAX_MANIFEST_BYTES} bytes`,
      COST.refused,
    );
  let manifest;
  try {
    manifest = JSON.parse(got.bytes.toString('utf8'));
  } catch (e) {
    return report.problem('manifest', `the manifest is not JSON: ${e.message}`, COST.refused);
  }
  const problems = manifestProblems(manifest, platform);
  if (problems.length > 0) {
    for (const problem of problems)
      report.problem('manifest', `the launcher refuses the manifest: ${problem}`, COST.refused);
    return undefined;
  }
  const build = manifest.client[platform];
  report.ok(
    'manifest',
    `${manifest.project} ${manifest.latestVersion} (build ${manifest.buildId}) on ${platform}: every field is one the launcher accepts`,
  );
  checkSignature(manifest, platform, publicKey, report);
  return build;
}

// Without a key nothing is refused here: whether a launcher takes an unsigned release depends on
// the key it was built with, which the check is not told.
function checkSignature(manifest, platform, publicKey, report) {
  const signed = typeof manifest.client[platform].signature === 'string';
  if (publicKey === undefined) {
    if (signed) report.note('signature', 'signed; not verified (give --public-key to verify it)');
    else
      report.note(
        'signature',
        'the release is not signed: a launcher built with a release key refuses it, one built without installs it',
      );
    return;
  }
  if (verifyRelease(manifest, platform, publicKey)) {
    report.ok('signature', 'the signature verifies with the given public key');
  } else if (!signed) {
    report.problem(
      'signature',
      'the release is not signed: a launcher built with this key refuses it',
      COST.refused,
    );
  } else {
    report.problem(
      'signature',
      'the signature does not verify with the given public key: a launcher built with it refuses the release',
      COST.refused,
    );
  }
}

function entryProblems(entry, archiveSize) {
  if (!isObject(entry) || typeof entry.path !== 'string' || entry.path === '')
    return ['an entry without a path'];
  if (entry.type === 'dir' || entry.type === 'link') return [];
  if (entry.type !== 'file') return [`entry ${entry.path} has the unknown type ${entry.type}`];
  const { data } = entry;
  const problems = [];
  if (!isCount(entry.size)) problems.push(`entry ${entry.path} has no size`);
  if (typeof entry.sha256 !== 'string' || !SHA256.test(entry.sha256))
    problems.push(`entry ${entry.path} has no SHA-256`);
  if (!isObject(data) || !isCount(data.offset) || !isCount(data.length))
    return [...problems, `entry ${entry.path} does not say where its data lies in the zip`];
  if (data.method !== STORED && data.method !== DEFLATE)
    problems.push(`entry ${entry.path} is compressed with method ${data.method}`);
  if (data.offset + data.length > archiveSize)
    problems.push(`entry ${entry.path}'s data lies outside the zip`);
  if (data.method === STORED && data.length !== entry.size)
    problems.push(`entry ${entry.path} is stored with a length other than its size`);
  return problems;
}

// What the launcher's reader of the list refuses, and a list of some other archive.
function listProblems(list, build) {
  if (!isObject(list)) return ['it is not a JSON object'];
  if (list.format !== 1) return [`its format ${JSON.stringify(list.format)} is not 1`];
  if (!Array.isArray(list.entries)) return ['its entries are not a list'];
  const problems = [];
  if (
    String(list.archiveSha256).toLowerCase() !== build.sha256.toLowerCase() ||
    list.archiveSizeBytes !== build.sizeBytes
  )
    problems.push("it describes another zip than the manifest's");
  const paths = new Set();
  let total = 0;
  for (const entry of list.entries) {
    problems.push(...entryProblems(entry, build.sizeBytes));
    if (paths.has(entry?.path)) problems.push(`entry ${entry.path} is listed twice`);
    paths.add(entry?.path);
    if (entry?.type === 'file' && isCount(entry.size)) total += entry.size;
  }
  if (problems.length === 0 && total !== list.unpackedBytes)
    problems.push(`its files add up to ${total} bytes, not the ${list.unpackedBytes} it says`);
  return problems;
}

async function checkFileList(net, build, report) {
  const full = fullDownload(build);
  const { files } = build;
  if (!isObject(files))
    return report.problem('file list', `the manifest names no file list: ${full}`, COST.full);
  const limit = Math.min(files.sizeBytes, MAX_FILE_LIST_BYTES);
  const got = await getBytes(net, files.url, limit, 'the file list');
  if (got.failure)
    return report.problem(
      'file list',
      `${got.failure}: the launcher goes without it, ${full}`,
      COST.full,
    );
  const { bytes } = got;
  const digest = sha256(bytes);
  if (got.more || bytes.length !== files.sizeBytes || digest !== files.sha256.toLowerCase()) {
    const seen = got.more ? `more than ${limit}` : `${bytes.length}`;
    return report.problem(
      'file list',
      `the list at ${files.url} is ${seen} bytes with SHA-256 ${got.more ? '(not read to its end)' : digest}, not the manifest's ${files.sizeBytes} bytes with ${files.sha256}: the launcher drops it, ${full}`,
      COST.full,
    );
  }
  let list;
  try {
    list = JSON.parse(bytes.toString('utf8'));
  } catch (e) {
    return report.problem('file list', `the list is not JSON (${e.message}): ${full}`, COST.full);
  }
  const problems = listProblems(list, build);
  if (problems.length > 0) {
    for (const problem of problems)
      report.problem('file list', `the launcher refuses the list: ${problem}; ${full}`, COST.full);
    return undefined;
  }
  const count = counted(list.entries.filter((e) => e.type === 'file').length, 'file');
  report.ok(
    'file list',
    `${bytes.length} bytes with the manifest's size and SHA-256; ${count}, ${bytesText(list.unpackedBytes)} unpacked`,
  );
  return list;
}

async function checkWholeZip(net, build, report) {
  const hash = createHash('sha256');
  let response;
  try {
    response = await net(build.downloadUrl, { headers: { 'Accept-Encoding': 'identity' } });
  } catch (e) {
    return report.problem(
      'zip',
      `cannot fetch ${build.downloadUrl}: ${e.cause?.message ?? e.message}`,
      COST.refused,
    );
  }
  if (response.status !== 200) {
    await discard(response);
    return report.problem(
      'zip',
      `the host answered ${response.status} for ${build.downloadUrl}`,
      COST.refused,
    );
  }
  const { length, failure } = await streamUpTo(response, build.sizeBytes, (b) => hash.update(b));
  if (failure) return report.problem('zip', `${failure} (${build.downloadUrl})`, COST.refused);
  const digest = length > build.sizeBytes ? '(not read to its end)' : hash.digest('hex');
  if (length !== build.sizeBytes || digest !== build.sha256.toLowerCase()) {
    const seen = length > build.sizeBytes ? `more than ${build.sizeBytes}` : `${length}`;
    return report.problem(
      'zip',
      `the zip is ${seen} bytes with SHA-256 ${digest}, not the manifest's ${build.sizeBytes} bytes with ${build.sha256}: the launcher refuses it`,
      COST.refused,
    );
  }
  return report.ok('zip', `downloaded whole: ${bytesText(length)} with the manifest's SHA-256`);
}

// A key that is no key, a URL that is no http(s) URL or an unknown platform is the caller's
// mistake: a UsageError, before anything is fetched.
function checkOptions(manifestUrl, publicKey, platform) {
  let url;
  try {
    url = new URL(manifestUrl);
  } catch {
    throw new UsageError(`${JSON.stringify(manifestUrl)} is not an absolute URL`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:')
    throw new UsageError(`the manifest URL ${manifestUrl} must use http or https`);
  if (!PLATFORM_KEYS.includes(platform))
    throw new UsageError(
      `--platform must be one of ${PLATFORM_KEYS.join(', ')}, not ${JSON.stringify(platform)}`,
    );
  if (publicKey === undefined) return;
  try {
    // Answers false for a manifest that is none; throws only for the key.
    verifyRelease(null, platform, publicKey);
  } catch (e) {
    if (e instanceof ReleaseError) throw new UsageError(`--public-key: ${e.message}`);
    throw e;
  }
}

// The report on the release published at `manifestUrl`, as a player's launcher on `platform`
// meets it: { manifestUrl, platform, checks: [{ check, status: 'ok'|'problem'|'note', text,
// cost? }], verdict, exitStatus }. A problem's cost is 'refused' (the launcher installs nothing),
// 'full' (every update downloads the whole zip) or 'tables' (each changed large file is fetched
// whole); exitStatus is 0 without problems, else 1. publicKey (base64 Ed25519, the launcher's
// release key) verifies the signature; full downloads the zip and checks it whole; fetch, a
// fetch-shaped function, replaces the launcher-like GET. Throws a UsageError for a bad URL, key
// or platform.
export async function checkRelease(
  manifestUrl,
  { publicKey, platform = 'mac', full = false, fetch } = {},
) {
  checkOptions(manifestUrl, publicKey, platform);
  const net = fetch ?? launcherFetch;
  const report = new Report();
  const build = await checkManifest(net, manifestUrl, platform, publicKey, report);
  if (!build) return report.finish(manifestUrl, platform, undefined);
  const list = await checkFileList(net, build, report);
  const tables = list ? await checkCompanion(net, list, report) : [];
  await checkRanges(net, build, list, tables, report);
  if (full) await checkWholeZip(net, build, report);
  else
    report.note(
      'zip',
      `not downloaded whole (give --full to check its ${bytesText(build.sizeBytes)} against the manifest's SHA-256)`,
    );
  return report.finish(manifestUrl, platform, build.sizeBytes);
}

// The report as the command prints it: one line per check, then the verdict.
export function reportText(report) {
  const lines = report.checks.map((c) => `${c.status.padEnd(7)} ${c.check}: ${c.text}`);
  return `${[`release ${report.manifestUrl} on ${report.platform}`, ...lines, '', report.verdict].join('\n')}\n`;
}

// make-manifest --check: prints the report and answers the exit status (2 for bad usage, with
// the command's `usage`).
export async function runCheck(
  { manifestUrl, publicKey, platform, full },
  { stdout, stderr, usage = '' },
) {
  let report;
  try {
    report = await checkRelease(manifestUrl, { publicKey, platform, full });
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    stderr.write(`make-manifest: ${e.message}\n\n${usage}`);
    return 2;
  }
  stdout.write(reportText(report));
  return report.exitStatus;
}
