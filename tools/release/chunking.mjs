// Content-defined chunks of a build's large files: a launcher holding the previous build fetches
// only the chunks whose bytes changed. A cut falls where a rolling gear hash of the last 32 bytes
// meets a mask, so an insertion moves only the cuts near it and the later ones fall on the same
// content as before. Everything fixed here (the sizes, the gear table, the masks) must stay as it
// is for ever: a change would move every cut, and every player's next update would fetch whole
// files again.
import { createHash } from 'node:crypto';

// Files under this size are fetched whole; at or above it they are cut into chunks.
export const CHUNKED_FILE_MIN = 4 * 1024 * 1024;
export const CHUNK_MIN = 64 * 1024;
export const CHUNK_AVERAGE = 256 * 1024;
export const CHUNK_MAX = 1024 * 1024;
// The size of one record of a chunk table: lengths u32 LE uncompressed and compressed, SHA-256.
export const TABLE_RECORD = 40;

// Normalized chunking: before the average size a cut needs 20 zero bits (2 more than the
// average's 18), after it 16 (2 fewer), which packs the sizes close around the average. The
// bits are the hash's top ones: the hash shifts left by one a byte, so bit k depends on the last
// k + 1 bytes, and the top bits see the whole 32-byte window.
export const MASK_BEFORE_AVERAGE = 0xfffff000 | 0;
export const MASK_AFTER_AVERAGE = 0xffff0000 | 0;

// Entry i is the first four bytes, big-endian, of SHA-256("torva chunk gear " + i).
export const GEAR = Int32Array.from({ length: 256 }, (_, i) =>
  createHash('sha256').update(`torva chunk gear ${i}`).digest().readInt32BE(0),
);

// The hash the last scan ended with: the hot loop returns one number, kept a small integer.
const scanned = new Int32Array(1);

// Hashes bytes[i..end) on from `hash`; answers the offset just past the first byte whose hash
// meets the mask, or -1 when none does.
function scan(bytes, i, end, hash, mask) {
  const gear = GEAR;
  while (i < end) {
    hash = ((hash << 1) + gear[bytes[i]]) | 0;
    i += 1;
    if ((hash & mask) === 0) {
      scanned[0] = hash;
      return i;
    }
  }
  scanned[0] = hash;
  return -1;
}

// A cutter fed a file's bytes in any slices: update(bytes) answers where in these bytes chunks
// end (offsets into them, ascending), finish() the length of the last chunk still open (0 when
// the file ended on a cut). The cuts depend only on the bytes, never on how they were sliced.
export class ChunkCutter {
  #length = 0; // bytes of the open chunk seen so far
  #hash = 0;

  update(bytes) {
    const cuts = [];
    const n = bytes.length;
    let length = this.#length;
    let hash = this.#hash;
    let i = 0;
    while (i < n) {
      if (length < CHUNK_MIN) {
        // The first bytes of a chunk are never hashed: no cut can fall there.
        const skip = Math.min(CHUNK_MIN - length, n - i);
        i += skip;
        length += skip;
        continue;
      }
      const before = length < CHUNK_AVERAGE;
      const end = Math.min(n, i + (before ? CHUNK_AVERAGE : CHUNK_MAX) - length);
      const stop = scan(bytes, i, end, hash, before ? MASK_BEFORE_AVERAGE : MASK_AFTER_AVERAGE);
      hash = scanned[0];
      length += (stop < 0 ? end : stop) - i;
      i = stop < 0 ? end : stop;
      if (stop >= 0 || length === CHUNK_MAX) {
        cuts.push(i);
        length = 0;
        hash = 0;
      }
    }
    this.#length = length;
    this.#hash = hash;
    return cuts;
  }

  finish() {
    const last = this.#length;
    this.#length = 0;
    this.#hash = 0;
    return last;
  }
}

// The chunk lengths of bytes held whole (tests and small tools; files go through ChunkCutter).
export function chunkLengths(bytes) {
  const cutter = new ChunkCutter();
  const lengths = [];
  let previous = 0;
  for (const cut of cutter.update(bytes)) {
    lengths.push(cut - previous);
    previous = cut;
  }
  const last = cutter.finish();
  if (last > 0) lengths.push(last);
  return lengths;
}

// The chunks of a stream of byte slices (a file's read stream), each as one Buffer of its bytes:
// at most CHUNK_MAX bytes are held at a time beyond the slice being cut.
export async function* chunksOf(slices) {
  const cutter = new ChunkCutter();
  let open = [];
  for await (const slice of slices) {
    let previous = 0;
    for (const cut of cutter.update(slice)) {
      open.push(slice.subarray(previous, cut));
      yield open.length === 1 ? open[0] : Buffer.concat(open);
      open = [];
      previous = cut;
    }
    if (previous < slice.length) open.push(slice.subarray(previous));
  }
  if (cutter.finish() > 0) yield open.length === 1 ? open[0] : Buffer.concat(open);
}

// One entry's chunk table: records of { length, compressedLength, sha256 (hex) } in file order.
export function encodeChunkTable(records) {
  const table = Buffer.alloc(records.length * TABLE_RECORD);
  records.forEach((record, i) => {
    const at = i * TABLE_RECORD;
    table.writeUInt32LE(record.length, at);
    table.writeUInt32LE(record.compressedLength, at + 4);
    table.write(record.sha256, at + 8, 32, 'hex');
  });
  return table;
}

// The records of a table's bytes (their count is checked by the caller against the entry).
export function decodeChunkTable(table) {
  const records = [];
  for (let at = 0; at + TABLE_RECORD <= table.length; at += TABLE_RECORD) {
    records.push({
      length: table.readUInt32LE(at),
      compressedLength: table.readUInt32LE(at + 4),
      sha256: table.toString('hex', at + 8, at + TABLE_RECORD),
    });
  }
  return records;
}
