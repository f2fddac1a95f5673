// The chunk tables of a file list: the companion fetched and checked against the list's digest
// and size, and each chunked entry's table against its own digest and the rules of a table.
import { createHash } from 'node:crypto';

import { CHUNK_MAX, decodeChunkTable, TABLE_RECORD } from './chunking.mjs';
import { askRange } from './check-ranges.mjs';
import { bytesText, COST, counted } from './check-report.mjs';
import { getBytes } from './http-get.mjs';

const STORED = 0;
const SHA256 = /^[0-9a-fA-F]{64}$/;
// What a launcher does without a table it can trust, or without any: a file without its table
// goes the whole-file road.
const REFUSED_TABLE =
  'a launcher goes without this table, and fetches the file whole when it changes';
const REFUSED_TABLES = 'a launcher goes without every table, and fetches each changed file whole';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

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
      report.problem(
        'chunk tables',
        `entry ${entry.path}: ${refProblem}: ${REFUSED_TABLE}`,
        COST.tables,
      );
      continue;
    }
    laidOut &&= entry.chunks.offset === next;
    next = entry.chunks.offset + entry.chunks.length;
    const table = companion.subarray(entry.chunks.offset, next);
    const digest = sha256(table);
    if (digest !== entry.chunks.sha256.toLowerCase()) {
      report.problem(
        'chunk tables',
        `entry ${entry.path}: its table's SHA-256 is ${digest}, not the list's ${entry.chunks.sha256}: ${REFUSED_TABLE}`,
        COST.tables,
      );
      continue;
    }
    const { chunks, problem } = readChunkTable(table, entry);
    if (problem)
      report.problem(
        'chunk tables',
        `entry ${entry.path}: ${problem}: ${REFUSED_TABLE}`,
        COST.tables,
      );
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

export async function checkCompanion(net, list, report) {
  const ref = list.chunkTables;
  const chunked = list.entries.some((e) => e.chunks !== undefined);
  if (ref === undefined) {
    if (chunked)
      report.problem(
        'chunk tables',
        `entries have chunks, yet the list names no companion: ${REFUSED_TABLES}`,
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
      `the list's "chunkTables" does not give a URL, a SHA-256 and a size: ${REFUSED_TABLES}`,
      COST.tables,
    );
    return [];
  }
  const got = await getBytes(net, ref.url, ref.sizeBytes, 'the chunk tables');
  if (got.failure) {
    report.problem('chunk tables', `${got.failure}: ${REFUSED_TABLES}`, COST.tables);
    return [];
  }
  if (got.more) {
    report.problem(
      'chunk tables',
      `the companion at ${ref.url} is larger than the list's ${ref.sizeBytes} bytes: a launcher stops reading it there and goes without every table`,
      COST.tables,
    );
    return [];
  }
  const digest = sha256(got.bytes);
  // A launcher checks each table against its own digest, so the tables still count one by one.
  if (got.bytes.length !== ref.sizeBytes || digest !== ref.sha256.toLowerCase())
    report.problem(
      'chunk tables',
      `the companion at ${ref.url} is ${got.bytes.length} bytes with SHA-256 ${digest}, not the list's ${ref.sizeBytes} bytes with ${ref.sha256}: it is not the companion the list signs (a launcher still takes each table in it that matches its entry's digest)`,
      COST.tables,
    );
  if (!chunked) report.note('chunk tables', 'the list names a companion, yet no entry has chunks');
  const tables = readTables(list, got.bytes, report);
  if (tables.length > 0) await checkTableRange(net, ref, tables[0].entry, report);
  return tables;
}

// An update asks for the changed files' tables alone, by range on the companion, without
// If-Range: each table's digest says whether it is the listed one.
async function checkTableRange(net, ref, entry, report) {
  const { offset, length, sha256: listed } = entry.chunks;
  const last = offset + length - 1;
  const got = await askRange(net, ref.url, offset, last, ref.sizeBytes, '');
  const what = `the table of ${entry.path} (companion bytes ${offset}-${last})`;
  if (got.whole) {
    report.note(
      'table range',
      `the companion's host ignores Range: to read the tables of the files that changed, an update takes the whole companion (${bytesText(ref.sizeBytes)})`,
    );
  } else if (got.failure || got.otherSize !== undefined) {
    const why =
      got.failure ??
      `the host's companion is ${got.otherSize} bytes, not the list's ${ref.sizeBytes}`;
    report.problem('table range', `${why}: ${REFUSED_TABLES}`, COST.tables);
  } else if (sha256(got.bytes) !== listed.toLowerCase()) {
    report.problem(
      'table range',
      `${what} came with other bytes than its digest names: ${REFUSED_TABLE}`,
      COST.tables,
    );
  } else {
    report.ok('table range', `${what} comes alone by range, as an update asks for it`);
  }
}
