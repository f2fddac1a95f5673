// Checks a published release as a player's launcher meets it: the manifest and its signature,
// the file list the manifest signs, the chunk tables the list binds, and how the host answers the
// range requests an update is made of. Each check says in plain words what holds, or what a
// player pays when it does not: a release the launcher refuses, or every update a full download.
import { createHash } from 'node:crypto';
import { constants as zlibConstants, inflateRawSync } from 'node:zlib';

import { CHUNK_MAX, decodeChunkTable, TABLE_RECORD } from './chunking.mjs';
import { discard, launcherFetch, readUpTo, streamUpTo } from './http-get.mjs';
import { manifestProblems, PLATFORM_KEYS } from './manifest-rules.mjs';
import { ReleaseError, UsageError } from './release-error.mjs';
import { verifyRelease } from './release-signature.mjs';

// The launcher reads no longer list than this; the manifest is the page's, held whole as well.
const MAX_FILE_LIST_BYTES = 64 * 1024 * 1024;
const MAX_MANIFEST_BYTES = 16 * 1024 * 1024;
// The first bytes asked for, and the largest entry whose content is inflated and hashed whole.
const FIRST_BYTES = 64;
// Where the launcher's page is served from, and so the origin of its manifest request.
const PAGE_ORIGIN = 'torva://localhost';
const SMALL_ENTRY = 4 * 1024 * 1024;
const STORED = 0;
const DEFLATE = 8;
const SHA256 = /^[0-9a-fA-F]{64}$/;

// What a launcher does with a table it cannot trust.
const REFUSED_TABLES = 'a launcher refuses the table, and fetches no chunk of that file';
// What a problem costs a player, worst first.
export const COST = { refused: 'refused', full: 'full', tables: 'tables' };
const VERDICTS = {
  refused: () => "a player's launcher would not install this release",
  full: (size) =>
    `a player's launcher would install this release, but every update is a full download of ${bytesText(size)}`,
  tables: () =>
    "a player's launcher would update by range, but refuse chunk tables: a changed large file is not fetched by chunk",
  none: () => "a player's launcher would install this release and update it by range",
};

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

const counted = (n, thing) => `${n} ${thing}${n === 1 ? '' : 's'}`;

function bytesText(n) {
  if (!Number.isSafeInteger(n)) return 'the whole zip';
  if (n < 1024 * 1024) return `${n} bytes`;
  return `${n} bytes (${(n / (1024 * 1024)).toFixed(1)} MiB)`;
}

// One line per check: { check, status: 'ok' | 'problem' | 'note', text, cost? }.
class Report {
  constructor() {
    this.checks = [];
  }
  ok(check, text) {
    this.checks.push({ check, status: 'ok', text });
  }
  note(check, text) {
    this.checks.push({ check, status: 'note', text });
  }
  problem(check, text, cost) {
    const paid = cost === COST.tables ? `${text}: ${REFUSED_TABLES}` : text;
    this.checks.push({ check, status: 'problem', text: paid, cost });
  }
  finish(manifestUrl, platform, zipSize) {
    const costs = new Set(this.checks.map((c) => c.cost).filter(Boolean));
    const worst = ['refused', 'full', 'tables'].find((cost) => costs.has(cost)) ?? 'none';
    return {
      manifestUrl,
      platform,
      checks: this.checks,
      verdict: VERDICTS[worst](zipSize),
      exitStatus: worst === 'none' ? 0 : 1,
    };
  }
}

// The launcher's validator of an answer: a strong ETag, else the Last-Modified date, else none.
export function launcherValidator(etag, lastModified) {
  if (etag && !etag.startsWith('W/')) return etag;
  return lastModified ?? '';
}

async function getBytes(net, url, limit, what, headers = {}) {
  let response;
  try {
    response = await net(url, { headers: { 'Accept-Encoding': 'identity', ...headers } });
  } catch (e) {
    return { failure: `cannot fetch ${what} ${url}: ${e.cause?.message ?? e.message}` };
  }
  if (response.status < 200 || response.status > 299) {
    await discard(response);
    return { failure: `the host answered ${response.status} for ${what} ${url}` };
  }
  const body = await readUpTo(response, limit);
  if (body.failure) return { failure: `${body.failure} (${what} ${url})` };
  return { ...body, headers: response.headers };
}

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
  const full = `every update is a full download of ${bytesText(build.sizeBytes)}`;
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
      `the list at ${files.url} is ${seen} bytes with SHA-256 ${got.more ? '(not read to its end)' : digest}, not the signed ${files.sizeBytes} bytes with ${files.sha256}: the launcher drops it, ${full}`,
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
    `${bytes.length} bytes matching the signed SHA-256; ${count}, ${bytesText(list.unpackedBytes)} unpacked`,
  );
  return list;
}

// The chunks of one table: { length, compressedLength, sha256, offset (in the file),
// archiveOffset (in the zip) }, or the first rule it breaks.
export function readChunkTable(table, entry) {
  if (table.length === 0 || table.length % TABLE_RECORD !== 0)
    return {
      problem: `its table is ${table.length} bytes, not a whole number of ${TABLE_RECORD}-byte records`,
    };
  const chunks = [];
  let offset = 0;
  let archiveOffset = entry.data.offset;
  for (const [i, { length, compressedLength, sha256: digest }] of decodeChunkTable(
    table,
  ).entries()) {
    if (length < 1 || length > CHUNK_MAX)
      return { problem: `chunk ${i} is ${length} bytes long, outside 1 to ${CHUNK_MAX}` };
    if (compressedLength < 1) return { problem: `chunk ${i} has no compressed bytes` };
    if (entry.data.method === STORED && compressedLength !== length)
      return {
        problem: `chunk ${i} of a stored entry has a compressed length other than its length`,
      };
    chunks.push({ length, compressedLength, sha256: digest, offset, archiveOffset });
    offset += length;
    archiveOffset += compressedLength;
  }
  if (offset !== entry.size)
    return { problem: `its chunks add up to ${offset} bytes, not the entry's ${entry.size}` };
  if (archiveOffset - entry.data.offset !== entry.data.length)
    return {
      problem: `its chunks' compressed lengths add up to ${archiveOffset - entry.data.offset}, not the entry's ${entry.data.length}`,
    };
  return { chunks };
}

function tableRefProblem(entry, companionSize) {
  const ref = entry.chunks;
  if (entry.type !== 'file') return 'only a file can have chunks';
  if (
    !isObject(ref) ||
    !isCount(ref.offset) ||
    !isCount(ref.length) ||
    !SHA256.test(ref.sha256 ?? '')
  )
    return 'its "chunks" does not give an offset, a length and a SHA-256';
  if (ref.offset + ref.length > companionSize)
    return 'its table lies past the end of the companion';
  return null;
}

// Every chunked entry's table, read from the companion and checked against the list.
function readTables(list, companion, report) {
  const chunked = list.entries.filter((e) => e.chunks !== undefined);
  const tables = [];
  let next = 0;
  let laidOut = true;
  for (const entry of chunked) {
    const refProblem = tableRefProblem(entry, companion.length);
    if (refProblem) {
      report.problem('chunk tables', `entry ${entry.path}: ${refProblem}`, COST.tables);
      continue;
    }
    laidOut &&= entry.chunks.offset === next;
    next = entry.chunks.offset + entry.chunks.length;
    const table = companion.subarray(entry.chunks.offset, next);
    const digest = sha256(table);
    if (digest !== entry.chunks.sha256.toLowerCase()) {
      report.problem(
        'chunk tables',
        `entry ${entry.path}: its table's SHA-256 is ${digest}, not the list's ${entry.chunks.sha256}`,
        COST.tables,
      );
      continue;
    }
    const { chunks, problem } = readChunkTable(table, entry);
    if (problem) report.problem('chunk tables', `entry ${entry.path}: ${problem}`, COST.tables);
    else tables.push({ entry, chunks });
  }
  if (!laidOut || next !== companion.length)
    report.note(
      'chunk tables',
      'the companion is not just the tables in list order: a launcher reads each by its place, yet the release tool writes nothing else',
    );
  if (tables.length === chunked.length)
    report.ok(
      'chunk tables',
      `${counted(tables.length, 'table')} of ${counted(
        tables.reduce((n, t) => n + t.chunks.length, 0),
        'chunk',
      )}, each as the list says and within the rules`,
    );
  return tables;
}

async function checkCompanion(net, list, report) {
  const ref = list.chunkTables;
  const chunked = list.entries.some((e) => e.chunks !== undefined);
  if (ref === undefined) {
    if (chunked)
      report.problem(
        'chunk tables',
        'entries have chunks, yet the list names no companion',
        COST.tables,
      );
    else
      report.note('chunk tables', 'the list has no chunk tables: a changed file is fetched whole');
    return [];
  }
  if (
    !isObject(ref) ||
    typeof ref.url !== 'string' ||
    !isCount(ref.sizeBytes) ||
    !SHA256.test(ref.sha256 ?? '')
  ) {
    report.problem(
      'chunk tables',
      'the list\'s "chunkTables" does not give a URL, a SHA-256 and a size',
      COST.tables,
    );
    return [];
  }
  const got = await getBytes(net, ref.url, ref.sizeBytes, 'the chunk tables');
  if (got.failure) {
    report.problem('chunk tables', got.failure, COST.tables);
    return [];
  }
  const digest = sha256(got.bytes);
  if (got.more || got.bytes.length !== ref.sizeBytes || digest !== ref.sha256.toLowerCase()) {
    const seen = got.more ? `more than ${ref.sizeBytes}` : `${got.bytes.length}`;
    report.problem(
      'chunk tables',
      `the companion at ${ref.url} is ${seen} bytes with SHA-256 ${got.more ? '(not read to its end)' : digest}, not the list's ${ref.sizeBytes} bytes with ${ref.sha256}`,
      COST.tables,
    );
    return [];
  }
  if (!chunked) report.note('chunk tables', 'the list names a companion, yet no entry has chunks');
  return readTables(list, got.bytes, report);
}

// One range of the zip: { bytes, validator, etag, lastModified } for the asked part, or
// { whole: true } when the host answered with the whole zip, or { failure }.
async function askRange(net, url, first, last, size, validator) {
  const headers = { 'Accept-Encoding': 'identity', Range: `bytes=${first}-${last}` };
  if (validator) headers['If-Range'] = validator;
  let response;
  try {
    response = await net(url, { headers });
  } catch (e) {
    return { failure: `cannot fetch ${url}: ${e.cause?.message ?? e.message}` };
  }
  const etag = response.headers.get('etag') ?? '';
  const lastModified = response.headers.get('last-modified') ?? '';
  const asked = `"Range: bytes=${first}-${last}"${validator ? ` with "If-Range: ${validator}"` : ''}`;
  if (response.status === 200) {
    await discard(response);
    return { whole: true, asked };
  }
  if (response.status !== 206) {
    await discard(response);
    return { failure: `the host answered ${response.status} to ${asked}` };
  }
  const range = response.headers.get('content-range') ?? '';
  const parts = /^bytes (\d+)-(\d+)\/(\d+|\*)$/.exec(range);
  if (!parts || Number(parts[1]) !== first || Number(parts[2]) !== last) {
    await discard(response);
    return {
      failure: `the host answered ${asked} with "Content-Range: ${range}", not "bytes ${first}-${last}/${size}"`,
    };
  }
  if (parts[3] !== '*' && Number(parts[3]) !== size) {
    await discard(response);
    return { otherZip: Number(parts[3]), asked };
  }
  const { bytes, more, failure } = await readUpTo(response, last - first + 1);
  if (failure) return { failure: `${failure} (${asked})` };
  if (more || bytes.length !== last - first + 1)
    return {
      failure: `the host sent ${more ? 'more' : bytes.length} bytes for the ${last - first + 1} of ${asked}`,
    };
  return { bytes, etag, lastModified, validator: launcherValidator(etag, lastModified), asked };
}

function fullDownload(build) {
  return `every update is a full download of ${bytesText(build.sizeBytes)}`;
}

// The first answer: whether the host serves ranges at all, and the validator the launcher pins.
async function firstRange(net, build, report) {
  const last = Math.min(FIRST_BYTES, build.sizeBytes) - 1;
  const got = await askRange(net, build.downloadUrl, 0, last, build.sizeBytes, '');
  if (got.whole) {
    report.problem(
      'ranges',
      `the host ignores Range (it answered 200 with the whole zip to ${got.asked}): ${fullDownload(build)}`,
      COST.full,
    );
    return '';
  }
  if (got.failure) {
    report.problem('ranges', `${got.failure}: ${fullDownload(build)}`, COST.full);
    return '';
  }
  if (got.otherZip !== undefined) {
    report.problem(
      'ranges',
      `the host's zip is ${got.otherZip} bytes, not the manifest's ${build.sizeBytes}: a player's download fails its digest check`,
      COST.refused,
    );
    return '';
  }
  report.ok(
    'ranges',
    `the host answers a range with 206 and the asked Content-Range (bytes 0-${last} of ${build.sizeBytes})`,
  );
  if (got.etag && !got.etag.startsWith('W/')) {
    report.ok(
      'validator',
      `the host names the zip by the strong ETag ${got.etag}, which the launcher pins its ranges to`,
    );
  } else if (got.lastModified) {
    const why = got.etag
      ? `its ETag ${got.etag} is weak, so the launcher`
      : 'there is no ETag: the launcher';
    report.note(
      'validator',
      `${why} pins its ranges to the Last-Modified date "${got.lastModified}" (sent as If-Range); a zip replaced within the same second is not told apart by the date, only by the digests of what is fetched`,
    );
  } else {
    const what = got.etag ? `only the weak ETag ${got.etag}` : 'no ETag';
    report.problem(
      'validator',
      `the host names no version of the zip (${what} and no Last-Modified): the launcher cannot pin its ranges to one zip, ${fullDownload(build)}`,
      COST.full,
    );
  }
  return got.validator;
}

// A later range, pinned with If-Range as the launcher pins it: its bytes, or null once reported.
async function pinnedRange(net, build, first, length, validator, check, report) {
  const got = await askRange(
    net,
    build.downloadUrl,
    first,
    first + length - 1,
    build.sizeBytes,
    validator,
  );
  if (got.whole) {
    report.problem(
      check,
      `the host answered 200 with the whole zip to ${got.asked}: it does not take its own validator as If-Range, ${fullDownload(build)}`,
      COST.full,
    );
    return null;
  }
  if (got.failure) {
    report.problem(check, `${got.failure}: ${fullDownload(build)}`, COST.full);
    return null;
  }
  if (got.otherZip !== undefined) {
    report.problem(
      check,
      `the host's zip is now ${got.otherZip} bytes, not the manifest's ${build.sizeBytes}`,
      COST.refused,
    );
    return null;
  }
  if (got.validator !== validator) {
    report.problem(
      check,
      `the zip's validator changed from ${validator} to ${got.validator || 'none'} between two answers: the launcher stops its update, ${fullDownload(build)}`,
      COST.full,
    );
    return null;
  }
  return got.bytes;
}

// The content of compressed bytes, inflated by a fresh raw inflater up to one byte past what
// is expected of them (more says enough that they are not what was listed).
function inflated(bytes, method, expected) {
  if (method === STORED) return { bytes };
  try {
    // A chunk other than the last ends at a full flush, not at the stream's end.
    const options = { finishFlush: zlibConstants.Z_SYNC_FLUSH, maxOutputLength: expected + 1 };
    return { bytes: inflateRawSync(bytes, options) };
  } catch (e) {
    if (e.code === 'ERR_BUFFER_TOO_LARGE') return { failure: `it inflates past ${expected} bytes` };
    return { failure: e.message };
  }
}

async function checkChunkRange(net, build, tables, validator, report) {
  const { entry, chunks } = tables[0];
  const i = Math.floor(chunks.length / 2);
  const chunk = chunks[i];
  const raw = await pinnedRange(
    net,
    build,
    chunk.archiveOffset,
    chunk.compressedLength,
    validator,
    'chunk range',
    report,
  );
  if (!raw) return;
  const name = `chunk ${i} of ${chunks.length} of ${entry.path} (zip bytes ${chunk.archiveOffset}-${chunk.archiveOffset + chunk.compressedLength - 1})`;
  const out = inflated(raw, entry.data.method, chunk.length);
  if (out.failure) {
    report.problem(
      'chunk range',
      `${name} does not inflate alone with a fresh inflater (${out.failure}): the launcher refuses what it fetched, ${fullDownload(build)}`,
      COST.full,
    );
  } else if (out.bytes.length !== chunk.length || sha256(out.bytes) !== chunk.sha256) {
    report.problem(
      'chunk range',
      `${name} gives ${out.bytes.length} bytes with SHA-256 ${sha256(out.bytes)}, not the table's ${chunk.length} bytes with ${chunk.sha256}: the launcher refuses what it fetched, ${fullDownload(build)}`,
      COST.full,
    );
  } else {
    report.ok(
      'chunk range',
      `${name} ${entry.data.method === STORED ? 'is' : 'inflates alone to'} the table's ${chunk.length} bytes and SHA-256`,
    );
  }
}

// The largest file without chunks up to SMALL_ENTRY compressed bytes, its content checked
// whole; else the smallest other, its length only.
function probedEntry(list) {
  const withData = list.entries.filter((e) => e.type === 'file' && e.data.length > 0);
  // A file fetched whole is the launcher's way for every file not chunked.
  const whole = withData.filter((e) => e.chunks === undefined);
  const files = whole.length > 0 ? whole : withData;
  const small = files.filter((e) => e.data.length <= SMALL_ENTRY);
  if (small.length > 0) return small.reduce((a, b) => (b.data.length > a.data.length ? b : a));
  return files.reduce((a, b) => (a === null || b.data.length < a.data.length ? b : a), null);
}

async function checkEntryRange(net, build, list, validator, report) {
  const entry = probedEntry(list);
  if (!entry) return report.note('entry range', 'the list has no file with data to ask for');
  const { offset, length, method } = entry.data;
  const name = `${entry.path} (zip bytes ${offset}-${offset + length - 1})`;
  if (length > SMALL_ENTRY) {
    report.note(
      'entry range',
      `every file is over ${SMALL_ENTRY} bytes: ${name} is checked by its length alone`,
    );
    const raw = await pinnedRange(net, build, offset, length, validator, 'entry range', report);
    if (raw) report.ok('entry range', `${name}: the host sent its ${length} bytes`);
    return undefined;
  }
  const raw = await pinnedRange(net, build, offset, length, validator, 'entry range', report);
  if (!raw) return undefined;
  const out = inflated(raw, method, entry.size);
  const content = out.bytes ?? Buffer.alloc(0);
  if (
    out.failure ||
    content.length !== entry.size ||
    sha256(content) !== entry.sha256.toLowerCase()
  ) {
    const got = out.failure
      ? `does not inflate (${out.failure})`
      : `gives ${content.length} bytes with SHA-256 ${sha256(content)}`;
    return report.problem(
      'entry range',
      `${name} ${got}, not the list's ${entry.size} bytes with ${entry.sha256}: the launcher refuses what it fetched, ${fullDownload(build)}`,
      COST.full,
    );
  }
  return report.ok(
    'entry range',
    `${name}: its ${length} bytes ${method === STORED ? 'are' : 'inflate to'} the list's ${entry.size} bytes and SHA-256`,
  );
}

async function checkRanges(net, build, list, tables, report) {
  const validator = await firstRange(net, build, report);
  if (!validator || !list) return;
  if (tables.length > 0) await checkChunkRange(net, build, tables, validator, report);
  await checkEntryRange(net, build, list, validator, report);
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

// make-manifest --check: prints the report and answers the exit status (2 for bad usage).
export async function runCheck({ manifestUrl, publicKey, platform, full }, { stdout, stderr }) {
  let report;
  try {
    report = await checkRelease(manifestUrl, { publicKey, platform, full });
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    stderr.write(`make-manifest: ${e.message}\n`);
    return 2;
  }
  stdout.write(reportText(report));
  return report.exitStatus;
}
