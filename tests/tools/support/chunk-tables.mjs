// Chunk tables made by hand for the stored large files of a release, in the shared binary form
// (40-byte records: u32 length, u32 compressed length, SHA-256), with the list's "chunkTables"
// and entries' "chunks" fields and the manifest signed again. Boundaries are every 256 KiB: a
// reader of tables must not care how they were chosen.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';

import { fileListBytes, signRelease } from '../../../tools/release/make-manifest.mjs';

export const CHUNKED_FROM = 4 * 1024 * 1024;
const CHUNK = 256 * 1024;
const RECORD = 40;

const digest = (bytes) => createHash('sha256').update(bytes);

// The table of one stored entry, read from the zip's bytes.
export function storedTable(zip, entry) {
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
// zipPath) with tables for its files of CHUNKED_FROM bytes or more: the given ones (`tables`,
// entry path to table, as packFolder answers them), else made here for stored files.
// editTable(table, entry) changes a table before the list takes its digest; editCompanion(bytes)
// changes the companion after the entries took theirs, but before the list takes the
// companion's.
export function withChunkTables(made, zipPath, options) {
  const { companionUrl, signKey, tables: given, editTable = (t) => t } = options;
  const { editCompanion = (c) => c } = options;
  const zip = readFileSync(zipPath);
  const { entries, ...head } = structuredClone(made.fileList);
  const tables = [];
  let offset = 0;
  for (const entry of entries) {
    if (entry.type !== 'file' || entry.size < CHUNKED_FROM) continue;
    if (!given && entry.data.method !== 0) throw new Error(`${entry.path} is not stored`);
    const table = editTable(Buffer.from(given?.get(entry.path) ?? storedTable(zip, entry)), entry);
    entry.chunks = { offset, length: table.length, sha256: digest(table).digest('hex') };
    tables.push(table);
    offset += table.length;
  }
  const companion = editCompanion(Buffer.concat(tables));
  const chunkTables = {
    url: companionUrl,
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
