// A release's chunk tables changed after the release tool made them, in the shared binary form
// (40-byte records: u32 length, u32 compressed length, SHA-256), with the list's "chunkTables"
// and entries' "chunks" fields and the manifest signed again; or tables cut by hand every
// 256 KiB for stored files, since a reader of tables must not care how the cuts were chosen.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';

import { fileListBytes, signRelease } from '../../../tools/release/make-manifest.mjs';

const CHUNK = 256 * 1024;
const RECORD = 40;

const digest = (bytes) => createHash('sha256').update(bytes);

// The table of one stored entry cut every 256 KiB, read from the zip's bytes.
export function fixedTable(zip, entry) {
  const records = [];
  for (let at = 0; at < entry.size; at += CHUNK) {
    const length = Math.min(CHUNK, entry.size - at);
    const start = entry.data.offset + at;
    const record = Buffer.alloc(RECORD);
    record.writeUInt32LE(length, 0);
    record.writeUInt32LE(length, 4);
    digest(zip.subarray(start, start + length))
      .digest()
      .copy(record, 8);
    records.push(record);
  }
  return Buffer.concat(records);
}

// The manifest (its list's size and digest anew, signed again with signKey when given), the
// list's bytes and the companion's, for `made` (what makeRelease answered for the zip at
// zipPath), each chunked entry's table the release tool's own or, with fixedChunks, cut every
// 256 KiB (stored entries only). editTable(table, entry) changes a table before the list takes
// its digest; editCompanion(bytes) changes the companion after the entries took theirs, but
// before the list takes the companion's.
export function withChunkTables(made, zipPath, options) {
  const { signKey, fixedChunks = false, editTable = (t) => t } = options;
  const { editCompanion = (c) => c } = options;
  const zip = readFileSync(zipPath);
  const { entries, chunkTables: listed, ...head } = structuredClone(made.fileList);
  const tables = [];
  let offset = 0;
  for (const entry of entries) {
    if (entry.chunks === undefined) continue;
    if (fixedChunks && entry.data.method !== 0) throw new Error(`${entry.path} is not stored`);
    const own = made.chunkTablesBytes.subarray(
      entry.chunks.offset,
      entry.chunks.offset + entry.chunks.length,
    );
    const table = editTable(Buffer.from(fixedChunks ? fixedTable(zip, entry) : own), entry);
    entry.chunks = { offset, length: table.length, sha256: digest(table).digest('hex') };
    tables.push(table);
    offset += table.length;
  }
  const companion = editCompanion(Buffer.concat(tables));
  const chunkTables = {
    url: listed.url,
    sha256: digest(companion).digest('hex'),
    sizeBytes: companion.length,
  };
  const listBytes = fileListBytes({ ...head, chunkTables, entries });
  const manifest = structuredClone(made.manifest);
  const build = manifest.client.mac;
  build.files.sha256 = digest(listBytes).digest('hex');
  build.files.sizeBytes = listBytes.length;
  delete build.signature;
  if (signKey) build.signature = signRelease(manifest, 'mac', signKey);
  return { manifest, listBytes, companion };
}
