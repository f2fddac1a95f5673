// One of the packer's compressing threads: deflates the pieces it is sent (a whole small file, or
// one chunk of a large one) and hashes them, so every core compresses while the packer writes.
import { createHash } from 'node:crypto';
import { parentPort } from 'node:worker_threads';
import * as zlib from 'node:zlib';

// { id, bytes, level, flush: 'full' | 'finish', sha256: boolean } gives { id, compressed,
// crc32, sha256 }. A chunk ends with a full flush, so the next one starts on a byte of its own
// with nothing to look back at; the last ends the stream.
parentPort.on('message', ({ id, bytes, level, flush, sha256 }) => {
  try {
    const compressed = zlib.deflateRawSync(bytes, {
      level,
      finishFlush: flush === 'full' ? zlib.constants.Z_FULL_FLUSH : zlib.constants.Z_FINISH,
    });
    const digest = sha256 ? createHash('sha256').update(bytes).digest('hex') : null;
    const crc32 = zlib.crc32(bytes);
    const out = new Uint8Array(compressed.buffer, compressed.byteOffset, compressed.length);
    const transfer =
      compressed.byteOffset === 0 && compressed.buffer.byteLength === compressed.length;
    parentPort.postMessage(
      { id, compressed: out, crc32, sha256: digest },
      transfer ? [compressed.buffer] : [],
    );
  } catch (e) {
    parentPort.postMessage({ id, error: e.message });
  }
});
