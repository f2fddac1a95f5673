// The range requests an update is made of, asked of the zip's host as the launcher asks them:
// the first without If-Range, the validator of its answer pinned to every later one. The bytes
// of a chunk and of a file are inflated alone and checked against the table and the list.
import { createHash } from 'node:crypto';
import { constants as zlibConstants, inflateRawSync } from 'node:zlib';

import { COST, fullDownload } from './check-report.mjs';
import { discard, readUpTo } from './http-get.mjs';

// The first bytes asked for, and the largest entry whose content is inflated and hashed whole.
const FIRST_BYTES = 64;
const SMALL_ENTRY = 4 * 1024 * 1024;
const STORED = 0;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The launcher's validator of an answer: a strong ETag, else the Last-Modified date, else none.
export function launcherValidator(etag, lastModified) {
  if (etag && !etag.startsWith('W/')) return etag;
  return lastModified ?? '';
}

// One range of a file of `size` bytes (the zip, or the companion), If-Range pinned to
// `validator` when given: { bytes, validator, etag, lastModified } for the asked part,
// { whole: true } when the host answered with the whole file, { otherSize: size } when it names
// another size for it, or { failure }.
export async function askRange(net, url, first, last, size, validator) {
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
  const named = launcherValidator(etag, lastModified);
  if (response.status === 200) {
    await discard(response);
    return { whole: true, asked, validator: named };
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
    return { otherSize: Number(parts[3]), asked };
  }
  const { bytes, more, failure } = await readUpTo(response, last - first + 1);
  if (failure) return { failure: `${failure} (${asked})` };
  if (more || bytes.length !== last - first + 1)
    return {
      failure: `the host sent ${more ? 'more' : bytes.length} bytes for the ${last - first + 1} of ${asked}`,
    };
  return { bytes, etag, lastModified, validator: named, asked };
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
  if (got.otherSize !== undefined) {
    report.problem(
      'ranges',
      `the host's zip is ${got.otherSize} bytes, not the manifest's ${build.sizeBytes}: a player's download fails its digest check`,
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
    // A whole zip named otherwise is another zip; named the same, the host would not pin to it.
    const why =
      got.validator === validator
        ? 'it does not take its own validator as If-Range'
        : `the zip changed on the host (it is now named ${got.validator || 'by nothing'}), or the host names it anew at every answer`;
    report.problem(
      check,
      `the host answered 200 with the whole zip to ${got.asked}: ${why}, ${fullDownload(build)}`,
      COST.full,
    );
    return null;
  }
  if (got.failure) {
    report.problem(check, `${got.failure}: ${fullDownload(build)}`, COST.full);
    return null;
  }
  if (got.otherSize !== undefined) {
    report.problem(
      check,
      `the host's zip is now ${got.otherSize} bytes, not the manifest's ${build.sizeBytes}`,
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
// whole; else the smallest other, of which only the first bytes are asked for.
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
    // Its first bytes say as much of the host as all of them would, at a bounded cost.
    const raw = await pinnedRange(
      net,
      build,
      offset,
      SMALL_ENTRY,
      validator,
      'entry range',
      report,
    );
    if (raw)
      report.ok(
        'entry range',
        `${name}: the host sent the first ${SMALL_ENTRY} of its ${length} bytes as asked (every file is larger than that, so none is inflated and hashed)`,
      );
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

export async function checkRanges(net, build, list, tables, report) {
  const validator = await firstRange(net, build, report);
  if (!validator || !list) return;
  if (tables.length > 0) await checkChunkRange(net, build, tables, validator, report);
  await checkEntryRange(net, build, list, validator, report);
}
