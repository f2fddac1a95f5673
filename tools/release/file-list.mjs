// The build's file list: every entry of the build zip as the unpacker leaves it (path, kind, mode,
// size and SHA-256 of the content), and where each file's compressed bytes lie in the zip. A
// launcher holding an older build compares the lists and fetches only the entries that changed,
// with Range requests on the very zip a full install downloads; so every offset here must be
// right to the byte, and every digest taken from the content itself, never from a header. Large
// files go further: their chunk tables, published beside the list, let a launcher fetch only the
// chunks of a file that changed, so every table is checked against the zip's own bytes.
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { basename } from 'node:path';
import * as zlib from 'node:zlib';

import { buildTree } from './build-tree.mjs';
import {
  CHUNK_MAX,
  CHUNKED_FILE_MIN,
  ChunkCutter,
  decodeChunkTable,
  encodeChunkTable,
  TABLE_RECORD,
} from './chunking.mjs';
import { ReleaseError } from './release-error.mjs';
import { DEFLATE, HOST_UNIX, openZip, STORED } from './zip-directory.mjs';

const FILE_LIST_FORMAT = 1;

// The unpacker keeps only these permission bits (no set-id, sticky or group and others' write),
// and gives every folder its owner's read, write and search, so the player can always remove it.
const KEPT_MODE_BITS = 0o755;
export const FOLDER_OWNER_BITS = 0o700;
// What it gives entries that carry no Unix mode.
const DIR_MODE_WITHOUT_UNIX = 0o755;
const FILE_MODE_WITHOUT_UNIX = 0o644;

// Size and SHA-256 of the whole file, read once as a stream: builds run to gigabytes.
export async function digestFile(path) {
  const hash = createHash('sha256');
  let sizeBytes = 0;
  try {
    for await (const chunk of createReadStream(path)) {
      hash.update(chunk);
      sizeBytes += chunk.length;
    }
  } catch (e) {
    throw new ReleaseError(
      `cannot read the build zip ${path}: ${e.code === 'ENOENT' ? 'no such file' : e.message}`,
    );
  }
  return { sizeBytes, sha256: hash.digest('hex') };
}

// The name the list is published under, beside the zip: "torva_1.2.0_mac.zip" gives
// "torva_1.2.0_mac.files.json".
export function fileListName(zipPath) {
  return `${basename(zipPath).replace(/\.zip$/i, '')}.files.json`;
}

// The name the chunk tables are published under, beside the list: "torva_1.2.0_mac.zip" gives
// "torva_1.2.0_mac.chunks".
export function chunkTablesName(zipPath) {
  return `${basename(zipPath).replace(/\.zip$/i, '')}.chunks`;
}

function movingComponents(name) {
  return name.split('/').filter((part) => part !== '' && part !== '.');
}

function unpackedMode(entry) {
  if (entry.host === HOST_UNIX) {
    const kept = (entry.externalAttributes >>> 16) & KEPT_MODE_BITS;
    return entry.kind === 'dir' ? kept | FOLDER_OWNER_BITS : kept;
  }
  return entry.kind === 'dir' ? DIR_MODE_WITHOUT_UNIX : FILE_MODE_WITHOUT_UNIX;
}

// The SHA-256 of the entry's content; with `cut`, also its chunk table, for a stored entry
// (whose chunks are their own compressed bytes), read in the same pass.
async function contentDigest(zip, entry, cut = false) {
  const hash = createHash('sha256');
  const cutter = cut ? new ChunkCutter() : null;
  const records = [];
  let chunk = cut ? createHash('sha256') : null;
  let length = 0;
  const close = () => {
    records.push({ length, compressedLength: length, sha256: chunk.digest('hex') });
    chunk = createHash('sha256');
    length = 0;
  };
  for await (const slice of zip.content(entry)) {
    hash.update(slice);
    if (!cutter) continue;
    let previous = 0;
    for (const end of cutter.update(slice)) {
      chunk.update(slice.subarray(previous, end));
      length += end - previous;
      close();
      previous = end;
    }
    chunk.update(slice.subarray(previous));
    length += slice.length - previous;
  }
  if (cutter && cutter.finish() > 0) close();
  return { sha256: hash.digest('hex'), table: cut ? encodeChunkTable(records) : null };
}

// Why a chunk table handed in for `entry` (whose data starts at `dataStart`) is not the zip's:
// null when it is. Every chunk's compressed range must inflate alone, with a fresh inflater, to
// exactly the bytes the table names, for that is how a launcher will read it.
async function tableProblem(zip, entry, dataStart, table) {
  const named = `the chunk table of "${entry.name}"`;
  if (table.length === 0 || table.length % TABLE_RECORD !== 0)
    return `${named} is ${table.length} bytes, not a whole number of ${TABLE_RECORD}-byte records`;
  const records = decodeChunkTable(table);
  let length = 0;
  let compressedLength = 0;
  for (const record of records) {
    if (record.length < 1 || record.length > CHUNK_MAX)
      return `${named} has a chunk of ${record.length} bytes, outside 1 to ${CHUNK_MAX}`;
    if (record.compressedLength < 1) return `${named} has a chunk of no compressed bytes`;
    if (entry.method === STORED && record.compressedLength !== record.length)
      return `${named} gives a stored chunk compressed bytes that differ from its own`;
    length += record.length;
    compressedLength += record.compressedLength;
  }
  if (length !== entry.uncompressedSize || compressedLength !== entry.compressedSize) {
    return `${named} adds up to ${length} bytes from ${compressedLength} compressed, where the entry holds ${entry.uncompressedSize} from ${entry.compressedSize}`;
  }
  let at = dataStart;
  for (const [i, record] of records.entries()) {
    const raw = await zip.raw(at, record.compressedLength);
    at += record.compressedLength;
    let bytes = raw;
    if (entry.method !== STORED) {
      try {
        bytes = zlib.inflateRawSync(raw, {
          finishFlush: zlib.constants.Z_SYNC_FLUSH,
          maxOutputLength: record.length + 1,
        });
      } catch (e) {
        if (e.code === 'ERR_BUFFER_TOO_LARGE')
          return `${named}: chunk ${i} inflates alone past its ${record.length} bytes`;
        return `${named}: chunk ${i} does not inflate alone (${e.message})`;
      }
    }
    if (bytes.length !== record.length)
      return `${named}: chunk ${i} inflates alone to ${bytes.length} bytes, not ${record.length}`;
    if (createHash('sha256').update(bytes).digest('hex') !== record.sha256)
      return `${named}: chunk ${i} does not hold the bytes its SHA-256 names`;
  }
  return null;
}

// What the list cannot carry, beyond what the unpacker refuses: a second entry for one path
// (which of the two a launcher keeps would depend on its order of work), a name that is no text,
// and content a launcher fetching by range could not inflate.
function listProblems(entries) {
  const problems = [];
  const seen = new Map();
  for (const entry of entries) {
    const parts = movingComponents(entry.name);
    if (parts.length === 0) continue;
    const path = parts.join('/');
    if (seen.has(path)) {
      problems.push(
        `entries "${seen.get(path)}" and "${entry.name}" both name "${path}"; the file list takes one entry per path`,
      );
    } else {
      seen.set(path, entry.name);
    }
    if (!entry.validUtf8)
      problems.push(
        `entry "${entry.name}" has a name that is not UTF-8, which the file list cannot carry`,
      );
    if (entry.kind === 'file' && entry.method !== STORED && entry.method !== DEFLATE) {
      problems.push(
        `entry "${entry.name}" is compressed with method ${entry.method}; the file list takes only stored (0) and deflate (8) entries`,
      );
    }
  }
  return problems;
}

const sha256Of = (bytes) => createHash('sha256').update(bytes).digest('hex');

const isChunked = (entry) => entry.kind === 'file' && entry.uncompressedSize >= CHUNKED_FILE_MIN;

// One file's entry in the list, with the chunk table it gets (`table`, or none): the one handed
// in, checked against the zip, else one cut here for a stored entry. Null when the entry is
// refused, the reasons added to `problems`.
async function listedFile(zip, entry, path, { given, chunking }, { problems, warnings }) {
  const chunked = chunking && isChunked(entry);
  const handed = chunked ? given.get(entry.name) : undefined;
  let digest;
  try {
    digest = await contentDigest(zip, entry, chunked && !handed && entry.method === STORED);
  } catch (e) {
    if (!(e instanceof ReleaseError)) throw e;
    problems.push(...e.problems);
    return null;
  }
  const data = {
    offset: await zip.dataStart(entry),
    length: entry.compressedSize,
    method: entry.method,
  };
  let { table } = digest;
  if (handed !== undefined) {
    const problem = await tableProblem(zip, entry, data.offset, handed);
    if (problem) problems.push(problem);
    table = problem ? null : handed;
  } else if (chunked && entry.method !== STORED) {
    warnings.push(wholeFileWarning(entry));
  }
  const mode = unpackedMode(entry);
  const { sha256 } = digest;
  return { path, type: 'file', mode, size: entry.uncompressedSize, sha256, data, table };
}

// A deflated entry of a zip made elsewhere is one stream: an update that changes it fetches all
// of it. Worth saying, with what it costs, since packing the folder instead avoids it.
function wholeFileWarning(entry) {
  return `the entry ${entry.name} (${entry.uncompressedSize} bytes) is deflated in one stream, so an update that changes it fetches all of its ${entry.compressedSize} compressed bytes: pack the build with --folder to have it fetched by chunk`;
}

// The file list of the build zip at `zipPath`, its chunk tables and what is worth fixing:
// { fileList, chunkTablesBytes, warnings }. The list is
// { format, archiveSha256, archiveSizeBytes, unpackedBytes, chunkTables?, entries: [
//     { path, type: 'file', mode, size, sha256, data: { offset, length, method }, chunks? }
//   | { path, type: 'dir', mode } | { path, type: 'link', target } ] },
// entries in central directory order. Files of 4 MiB or more get `chunks`, where their table lies
// in chunkTablesBytes (every table, in list order: the companion file published beside the list)
// and its SHA-256, and the list's head `chunkTables` names the companion: its URL
// (options.chunkTablesUrl), SHA-256 and size. Tables come from options.chunkTables (a Map from
// entry name to table bytes, as packFolder gives them), each checked against the zip; a stored
// entry without one is cut here; a deflated one stays whole, with a warning. Without any chunked
// entry there is no chunkTables, and chunkTablesBytes is null; so too without chunkTablesUrl:
// tables no launcher could find are not made, and the list is as it always was. Throws a ReleaseError naming every
// entry it refuses: what the unpacker refuses, two entries for one path, methods other than
// stored and deflate, content that disagrees with its size or CRC-32, and a table handed in that
// disagrees with the zip.
export async function listBuild(zipPath, options = {}) {
  const given = options.chunkTables ?? new Map();
  const chunking = options.chunkTablesUrl !== undefined;
  const zip = await openZip(zipPath);
  try {
    const { problems } = buildTree(zip.entries);
    problems.push(...listProblems(zip.entries));
    if (!chunking && given.size > 0)
      problems.push('chunk tables are given without the URL to publish them under');
    if (problems.length > 0) throw new ReleaseError(problems);
    const entries = [];
    const tables = [];
    const warnings = [];
    let tablesLength = 0;
    let unpackedBytes = 0;
    for (const entry of zip.entries) {
      const path = movingComponents(entry.name).join('/');
      if (path === '') continue;
      if (entry.kind === 'dir') {
        entries.push({ path, type: 'dir', mode: unpackedMode(entry) });
      } else if (entry.kind === 'link') {
        entries.push({ path, type: 'link', target: entry.target });
      } else {
        const listed = await listedFile(
          zip,
          entry,
          path,
          { given, chunking },
          { problems, warnings },
        );
        if (!listed) continue;
        const { table, ...file } = listed;
        if (table) {
          file.chunks = { offset: tablesLength, length: table.length, sha256: sha256Of(table) };
          tables.push(table);
          tablesLength += table.length;
        }
        entries.push(file);
        unpackedBytes += entry.uncompressedSize;
      }
    }
    const listedNames = new Set(zip.entries.filter(isChunked).map((entry) => entry.name));
    for (const name of given.keys()) {
      if (chunking && !listedNames.has(name))
        problems.push(
          `a chunk table is given for "${name}", which the zip does not hold as a file of ${CHUNKED_FILE_MIN} bytes or more`,
        );
    }
    if (problems.length > 0) throw new ReleaseError(problems);
    const archive = await digestFile(zipPath);
    const chunkTablesBytes = tables.length > 0 ? Buffer.concat(tables) : null;
    const fileList = {
      format: FILE_LIST_FORMAT,
      archiveSha256: archive.sha256,
      archiveSizeBytes: archive.sizeBytes,
      unpackedBytes,
    };
    if (chunkTablesBytes) {
      const { length } = chunkTablesBytes;
      const [url, sha256] = [options.chunkTablesUrl, sha256Of(chunkTablesBytes)];
      fileList.chunkTables = { url, sha256, sizeBytes: length };
    }
    fileList.entries = entries;
    return { fileList, chunkTablesBytes, warnings };
  } finally {
    await zip.close();
  }
}

// The file list alone, as listBuild makes it.
export async function makeFileList(zipPath, options = {}) {
  return (await listBuild(zipPath, options)).fileList;
}

// The bytes published for a list: JSON with one entry a line, so two builds' lists compare with
// any line tool. The manifest's digest is of exactly these bytes.
export function fileListBytes(list) {
  const { entries, ...head } = list;
  const opening = JSON.stringify(head).slice(0, -1);
  const lines = entries.map((entry) => JSON.stringify(entry));
  const body = lines.length === 0 ? '[]' : `[\n${lines.join(',\n')}\n]`;
  return Buffer.from(`${opening},"entries":${body}}\n`, 'utf8');
}
