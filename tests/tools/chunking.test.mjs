// The content-defined cuts of large files: pinned for ever (a release cut differently from the
// last one makes every player fetch whole files), independent of how the bytes are read, and
// falling back on the same content after an edit.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  CHUNK_AVERAGE,
  CHUNK_MAX,
  CHUNK_MIN,
  ChunkCutter,
  chunkLengths,
  chunksOf,
  decodeChunkTable,
  encodeChunkTable,
  GEAR,
  MASK_AFTER_AVERAGE,
  MASK_BEFORE_AVERAGE,
} from '../../tools/release/chunking.mjs';

// Bytes from xorshift32: the same for every run and every machine.
function pseudoRandom(length, seed) {
  const bytes = Buffer.alloc(length);
  let x = seed >>> 0;
  for (let i = 0; i + 4 <= length; i += 4) {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    bytes.writeUInt32LE(x, i);
  }
  return bytes;
}

// The cuts as the rule states them, one byte at a time, without the cutter's shortcuts.
function referenceLengths(bytes) {
  const lengths = [];
  let start = 0;
  let hash = 0;
  for (let i = 0; i < bytes.length; i++) {
    const length = i - start + 1;
    if (length > CHUNK_MIN) {
      hash = ((hash << 1) + GEAR[bytes[i]]) | 0;
      const mask = length <= CHUNK_AVERAGE ? MASK_BEFORE_AVERAGE : MASK_AFTER_AVERAGE;
      if ((hash & mask) === 0 || length === CHUNK_MAX) {
        lengths.push(length);
        start = i + 1;
        hash = 0;
      }
    }
  }
  if (start < bytes.length) lengths.push(bytes.length - start);
  return lengths;
}

const starts = (lengths) => {
  let at = 0;
  return lengths.map((length) => (at += length) - length);
};

describe('content-defined chunks', () => {
  it('keeps the gear table, the masks and the cuts of a fixed input for ever', () => {
    const hex = (value) => (value >>> 0).toString(16).padStart(8, '0');
    assert.deepEqual(
      [0, 1, 127, 255].map((i) => hex(GEAR[i])),
      ['82ad22b8', '601f3036', 'f90e5329', '48ae70eb'],
    );
    assert.equal(GEAR.length, 256);
    assert.deepEqual([MASK_BEFORE_AVERAGE, MASK_AFTER_AVERAGE].map(hex), ['fffff000', 'ffff0000']);
    assert.deepEqual([CHUNK_MIN, CHUNK_AVERAGE, CHUNK_MAX], [64 * 1024, 256 * 1024, 1024 * 1024]);
    assert.deepEqual(
      chunkLengths(pseudoRandom(8 << 20, 0x35)),
      [
        138734, 331140, 278484, 457985, 249044, 377669, 421387, 281039, 264642, 136396, 300806,
        300043, 368490, 273957, 297763, 465104, 281744, 311568, 440329, 322850, 179806, 197399,
        349964, 286856, 361482, 286737, 277467, 149723,
      ],
    );
  });

  it('cuts as the byte-at-a-time rule does, whatever the slices the bytes come in', async () => {
    const inputs = [
      ['pseudo-random', pseudoRandom(6 << 20, 7)],
      ['one byte repeated (every chunk at the maximum)', Buffer.alloc(5 << 20, 0x41)],
      ['shorter than the minimum', pseudoRandom(1000, 9)],
      ['empty', Buffer.alloc(0)],
    ];
    for (const [what, bytes] of inputs) {
      const expected = referenceLengths(bytes);
      assert.deepEqual(chunkLengths(bytes), expected, what);
      for (const slice of [1, 4093, 65536, 1 << 20]) {
        const cutter = new ChunkCutter();
        const cuts = [];
        for (let at = 0; at < bytes.length; at += slice)
          cuts.push(...cutter.update(bytes.subarray(at, at + slice)).map((cut) => at + cut));
        const last = cutter.finish();
        const lengths = [...cuts, ...(last > 0 ? [bytes.length] : [])].map(
          (end, i, ends) => end - (i === 0 ? 0 : ends[i - 1]),
        );
        assert.deepEqual(lengths, expected, `${what}, in slices of ${slice}`);
      }
      const slices = [];
      for (let at = 0; at < bytes.length; at += 100_000)
        slices.push(bytes.subarray(at, at + 100_000));
      const chunks = [];
      for await (const chunk of chunksOf(slices)) chunks.push(chunk);
      assert.deepEqual(
        chunks.map((c) => c.length),
        expected,
        `${what}, as chunks of a stream`,
      );
      assert.ok(Buffer.concat(chunks).equals(bytes), `${what}: the chunks are the bytes`);
      const body = expected.slice(0, -1);
      assert.ok(
        body.every((length) => length > CHUNK_MIN && length <= CHUNK_MAX),
        `${what}: every chunk but the last between the minimum and the maximum`,
      );
    }
    const cutter = new ChunkCutter();
    assert.deepEqual(cutter.update(Buffer.alloc(CHUNK_MAX, 0x41)), [CHUNK_MAX]);
    assert.equal(cutter.finish(), 0, 'a file ending on a cut leaves no chunk open');
  });

  it('falls back on the same cuts a few chunks after an insertion near the start', () => {
    const old = pseudoRandom(8 << 20, 11);
    const edited = Buffer.concat([
      old.subarray(0, 1000),
      Buffer.from('a few new bytes'),
      old.subarray(1000),
    ]);
    const shift = edited.length - old.length;
    const before = starts(chunkLengths(old));
    const after = new Set(starts(chunkLengths(edited)).map((start) => start - shift));
    const firstShared = before.findIndex((start, i) => i > 0 && after.has(start));
    assert.ok(
      firstShared > 0 && firstShared <= 3,
      `the cuts agree again from chunk ${firstShared}`,
    );
    assert.ok(
      before.slice(firstShared).every((start) => after.has(start)),
      'and every later cut falls on the same content',
    );
  });

  it('writes a chunk table as 40-byte records and reads it back', () => {
    const records = [
      { length: 1, compressedLength: 7, sha256: 'ab'.repeat(32) },
      { length: CHUNK_MAX, compressedLength: 0xfffffffe, sha256: '01'.repeat(32) },
    ];
    const table = encodeChunkTable(records);
    assert.equal(table.length, 80);
    assert.equal(table.readUInt32LE(40), CHUNK_MAX);
    assert.equal(table.readUInt32LE(44), 0xfffffffe);
    assert.equal(table.toString('hex', 48, 80), '01'.repeat(32));
    assert.deepEqual(decodeChunkTable(table), records);
  });
});
