// Packs a build folder into the zip a release publishes, laid out for updates by chunk: every
// file of 4 MiB or more is cut into content-defined chunks, and its deflate stream is flushed
// whole at each cut, so a launcher can fetch one chunk's compressed bytes by range and inflate
// them alone. The zip stays an ordinary one that any unzip reads. Packing the same folder twice
// gives the same bytes: entries in a fixed order, fixed times, no extra fields but zip64's.
// Every core compresses (one thread each); the zip is written in order as the pieces come back,
// and no large file is ever held whole.
import { lstat, open, readdir, readFile, readlink, rename, rm } from 'node:fs/promises';
import { availableParallelism } from 'node:os';
import { isAbsolute, join, relative, resolve } from 'node:path';
import { Worker } from 'node:worker_threads';
import * as zlib from 'node:zlib';

import { CHUNKED_FILE_MIN, chunksOf, encodeChunkTable } from './chunking.mjs';
import { ReleaseError } from './release-error.mjs';

const LOCAL_SIGNATURE = 0x04034b50;
const CENTRAL_SIGNATURE = 0x02014b50;
const EOCD_SIGNATURE = 0x06054b50;
const ZIP64_EOCD_SIGNATURE = 0x06064b50;
const ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
const LOCAL_SIZE = 30;
const CENTRAL_SIZE = 46;
const ZIP64_EXTRA = 0x0001;
const STORED = 0;
const DEFLATE = 8;
const FULL = 0xffffffff;
// Made by Unix (3), to version 6.3 of the format; needs 2.0 (folders, deflate) or 4.5 (zip64).
const MADE_BY = (3 << 8) | 63;
const NEEDS = 20;
const NEEDS_ZIP64 = 45;
const FLAG_UTF8 = 0x800;
// 1980-01-01 00:00:00, the earliest time a zip can say: the same for every build.
const DOS_TIME = 0;
const DOS_DATE = (1 << 5) | 1;
const S_IFDIR = 0o040000;
const S_IFREG = 0o100000;
const S_IFLNK = 0o120000;
const DOS_DIRECTORY = 0x10;
// Set-id and sticky bits mean nothing in a game build, and no unpacker restores them by default.
const PERMISSION_BITS = 0o777;
// A chunked file is stored when deflate would save less than this share of it (in percent):
// then a fetched chunk costs the same either way, and stored bytes cost nothing to unpack.
const STORE_BELOW_SAVING_PERCENT = 3;
const READ_BLOCK = 1 << 20;
// What may be read and compressing ahead of the writer: enough to keep every thread busy.
const AHEAD_BYTES = 64 << 20;
const WRITE_BATCH = 4 << 20;

const EMPTY = Buffer.alloc(0);
const utf8 = new TextDecoder('utf-8', { fatal: true });

function refused(what) {
  return new ReleaseError(what);
}

// The folder's entries in the order they are zipped: each folder, then what it holds, names in
// the order of their UTF-8 bytes. Names are the zip's: relative, "/"-separated, folders with "/".
async function walk(dir) {
  const entries = [];
  async function visit(path, prefix) {
    let names;
    try {
      names = await readdir(path, { encoding: 'buffer' });
    } catch (e) {
      throw refused(`cannot read the folder ${path}: ${e.message}`);
    }
    names.sort(Buffer.compare);
    const parts = names.map((raw) => {
      try {
        return utf8.decode(raw);
      } catch {
        throw refused(
          `${join(path, raw.toString('latin1'))}: a name that is not UTF-8 cannot be zipped`,
        );
      }
    });
    // A folder's entries are looked at all at once: a build holds tens of thousands.
    const stats = await Promise.all(parts.map((part) => lstat(join(path, part))));
    for (const [i, part] of parts.entries()) {
      const full = join(path, part);
      const stat = stats[i];
      const name = prefix + part;
      const mode = stat.mode & PERMISSION_BITS;
      if (stat.isDirectory()) {
        entries.push({ name: `${name}/`, kind: 'dir', mode });
        await visit(full, `${name}/`);
      } else if (stat.isSymbolicLink()) {
        entries.push({
          name,
          kind: 'link',
          mode,
          target: await readlink(full, { encoding: 'buffer' }),
        });
      } else if (stat.isFile()) {
        entries.push({ name, kind: 'file', mode, size: stat.size, path: full });
      } else {
        throw refused(`${full} is not a file, folder or link, which a build cannot hold`);
      }
    }
  }
  await visit(dir, '');
  return entries;
}

// Threads that deflate and hash pieces, one piece a thread at a time.
class DeflatePool {
  #idle = [];
  #queue = [];
  #pending = new Map();
  #workers = [];
  #next = 0;
  #failure = null;

  constructor(size) {
    for (let i = 0; i < size; i++) {
      const worker = new Worker(new URL('./deflate-worker.mjs', import.meta.url));
      worker.on('message', (answer) => this.#answered(worker, answer));
      worker.on('error', (e) => this.#fail(e));
      this.#workers.push(worker);
      this.#idle.push(worker);
    }
  }

  // { bytes, level, flush: 'full' | 'finish', sha256 } gives { compressed, crc32, sha256 }.
  run(task) {
    const answer = this.#failure
      ? Promise.reject(this.#failure)
      : new Promise((resolve, reject) => {
          const id = this.#next++;
          this.#pending.set(id, { resolve, reject });
          this.#queue.push({ id, ...task });
          this.#dispatch();
        });
    // A piece left unread when packing stops on another failure must not end the process.
    answer.catch(() => {});
    return answer;
  }

  #dispatch() {
    while (this.#idle.length > 0 && this.#queue.length > 0)
      this.#idle.pop().postMessage(this.#queue.shift());
  }

  #answered(worker, { id, error, ...result }) {
    const pending = this.#pending.get(id);
    this.#pending.delete(id);
    this.#idle.push(worker);
    this.#dispatch();
    if (error) pending.reject(new Error(error));
    else
      pending.resolve({
        ...result,
        compressed: Buffer.from(
          result.compressed.buffer,
          result.compressed.byteOffset,
          result.compressed.length,
        ),
      });
  }

  #fail(e) {
    this.#failure = e;
    for (const { reject } of this.#pending.values()) reject(e);
    this.#pending.clear();
  }

  close() {
    return Promise.all(this.#workers.map((worker) => worker.terminate()));
  }
}

// The zip file being written: bytes appended in order, batched into few writes, and fields
// patched in place once known.
class Output {
  #handle;
  #batch = [];
  #batched = 0;
  position = 0;

  constructor(handle) {
    this.#handle = handle;
  }

  async append(bytes) {
    this.#batch.push(bytes);
    this.#batched += bytes.length;
    this.position += bytes.length;
    if (this.#batched >= WRITE_BATCH) await this.flush();
  }

  async flush() {
    if (this.#batched === 0) return;
    const start = this.position - this.#batched;
    const batch = this.#batch;
    this.#batch = [];
    this.#batched = 0;
    await this.#handle.writev(batch, start);
  }

  async writeAt(bytes, position) {
    await this.flush();
    await this.#handle.write(bytes, 0, bytes.length, position);
  }

  async finish() {
    await this.flush();
    await this.#handle.truncate(this.position);
  }
}

// A file's bytes in blocks, exactly `size` of them: one that grew or shrank since it was listed
// is refused, for its entry would not be the file the folder holds.
async function* fileBlocks(path, size) {
  const handle = await open(path, 'r');
  try {
    for (let done = 0; done < size;) {
      const block = Buffer.allocUnsafe(Math.min(READ_BLOCK, size - done));
      const { bytesRead } = await handle.read(block, 0, block.length, done);
      if (bytesRead === 0) throw refused(`${path} shrank while it was packed`);
      done += bytesRead;
      yield bytesRead === block.length ? block : block.subarray(0, bytesRead);
    }
    const { bytesRead } = await handle.read(Buffer.alloc(1), 0, 1, size);
    if (bytesRead !== 0) throw refused(`${path} grew while it was packed`);
  } finally {
    await handle.close();
  }
}

function localHeader(entry, zip64) {
  const { nameBytes } = entry;
  const header = Buffer.alloc(LOCAL_SIZE + nameBytes.length + (zip64 ? 20 : 0));
  header.writeUInt32LE(LOCAL_SIGNATURE, 0);
  header.writeUInt16LE(zip64 ? NEEDS_ZIP64 : NEEDS, 4);
  header.writeUInt16LE(entry.flags, 6);
  header.writeUInt16LE(DOS_TIME, 10);
  header.writeUInt16LE(DOS_DATE, 12);
  header.writeUInt16LE(nameBytes.length, 26);
  header.writeUInt16LE(zip64 ? 20 : 0, 28);
  nameBytes.copy(header, LOCAL_SIZE);
  return header;
}

// The fields of a local header known once its data is written: method, CRC-32 and sizes.
function fillLocalHeader(header, entry, zip64) {
  header.writeUInt16LE(entry.method, 8);
  header.writeUInt32LE(entry.crc32, 14);
  if (zip64) {
    header.writeUInt32LE(FULL, 18);
    header.writeUInt32LE(FULL, 22);
    const extra = LOCAL_SIZE + header.readUInt16LE(26);
    header.writeUInt16LE(ZIP64_EXTRA, extra);
    header.writeUInt16LE(16, extra + 2);
    header.writeBigUInt64LE(BigInt(entry.size), extra + 4);
    header.writeBigUInt64LE(BigInt(entry.compressedSize), extra + 12);
  } else {
    header.writeUInt32LE(entry.compressedSize, 18);
    header.writeUInt32LE(entry.size, 22);
  }
  return header;
}

function centralHeader(entry) {
  const wideSizes = entry.size >= FULL;
  const wideOffset = entry.localOffset >= FULL;
  const wide = [
    ...(wideSizes ? [entry.size, entry.compressedSize] : []),
    ...(wideOffset ? [entry.localOffset] : []),
  ];
  const extraLength = wide.length > 0 ? 4 + 8 * wide.length : 0;
  const header = Buffer.alloc(CENTRAL_SIZE + entry.nameBytes.length + extraLength);
  header.writeUInt32LE(CENTRAL_SIGNATURE, 0);
  header.writeUInt16LE(MADE_BY, 4);
  header.writeUInt16LE(wide.length > 0 ? NEEDS_ZIP64 : NEEDS, 6);
  header.writeUInt16LE(entry.flags, 8);
  header.writeUInt16LE(entry.method, 10);
  header.writeUInt16LE(DOS_TIME, 12);
  header.writeUInt16LE(DOS_DATE, 14);
  header.writeUInt32LE(entry.crc32, 16);
  header.writeUInt32LE(wideSizes ? FULL : entry.compressedSize, 20);
  header.writeUInt32LE(wideSizes ? FULL : entry.size, 24);
  header.writeUInt16LE(entry.nameBytes.length, 28);
  header.writeUInt16LE(extraLength, 30);
  header.writeUInt32LE(entry.externalAttributes, 38);
  header.writeUInt32LE(wideOffset ? FULL : entry.localOffset, 42);
  entry.nameBytes.copy(header, CENTRAL_SIZE);
  if (extraLength > 0) {
    const at = CENTRAL_SIZE + entry.nameBytes.length;
    header.writeUInt16LE(ZIP64_EXTRA, at);
    header.writeUInt16LE(8 * wide.length, at + 2);
    wide.forEach((value, i) => header.writeBigUInt64LE(BigInt(value), at + 4 + 8 * i));
  }
  return header;
}

// The end records: zip64's too once the entries, the directory's size or its offset overflow.
function endRecords(count, directoryStart, directorySize) {
  const zip64 = count >= 0xffff || directoryStart >= FULL || directorySize >= FULL;
  const end = Buffer.alloc(22);
  end.writeUInt32LE(EOCD_SIGNATURE, 0);
  end.writeUInt16LE(Math.min(count, 0xffff), 8);
  end.writeUInt16LE(Math.min(count, 0xffff), 10);
  end.writeUInt32LE(Math.min(directorySize, FULL), 12);
  end.writeUInt32LE(Math.min(directoryStart, FULL), 16);
  if (!zip64) return [end];
  const record = Buffer.alloc(56);
  record.writeUInt32LE(ZIP64_EOCD_SIGNATURE, 0);
  record.writeBigUInt64LE(44n, 4);
  record.writeUInt16LE(MADE_BY, 12);
  record.writeUInt16LE(NEEDS_ZIP64, 14);
  record.writeBigUInt64LE(BigInt(count), 24);
  record.writeBigUInt64LE(BigInt(count), 32);
  record.writeBigUInt64LE(BigInt(directorySize), 40);
  record.writeBigUInt64LE(BigInt(directoryStart), 48);
  const locator = Buffer.alloc(20);
  locator.writeUInt32LE(ZIP64_LOCATOR_SIGNATURE, 0);
  locator.writeBigUInt64LE(BigInt(directoryStart + directorySize), 8);
  locator.writeUInt32LE(1, 16);
  return [record, locator, end];
}

function externalAttributes(entry) {
  const type = { dir: S_IFDIR, file: S_IFREG, link: S_IFLNK }[entry.kind];
  return (((type | entry.mode) << 16) | (entry.kind === 'dir' ? DOS_DIRECTORY : 0)) >>> 0;
}

// What is written for each entry, in zip order, handed out as far ahead as the budget allows:
// { entry, small } (a whole entry's data, compressing), or { entry, large: 'begin' }, then one
// { chunk } per chunk (compressing), then { entry, large: 'end', crc32 }.
async function* pieces(entries, pool, level) {
  const ready = (data, crc32) => Promise.resolve({ method: STORED, data, crc32 });
  for (const entry of entries) {
    entry.nameBytes = Buffer.from(entry.name, 'utf8');
    entry.flags = /^[\x20-\x7e]*$/.test(entry.name) ? 0 : FLAG_UTF8;
    entry.externalAttributes = externalAttributes(entry);
    if (entry.kind === 'dir' || (entry.kind === 'file' && entry.size === 0)) {
      yield { entry, small: ready(EMPTY, 0), bytes: 0 };
    } else if (entry.kind === 'link') {
      yield { entry, small: ready(entry.target, zlib.crc32(entry.target)), bytes: 0 };
    } else if (entry.size < CHUNKED_FILE_MIN) {
      // Read and compressed while the writer is still behind: many small files are read at once.
      const small = readFile(entry.path).then(async (data) => {
        if (data.length !== entry.size)
          throw refused(`${entry.path} changed size while it was packed`);
        const done = await pool.run({ bytes: data, level, flush: 'finish', sha256: false });
        return done.compressed.length < data.length
          ? { method: DEFLATE, data: done.compressed, crc32: done.crc32 }
          : { method: STORED, data, crc32: done.crc32 };
      });
      // One left unread when packing stops on another failure must not end the process.
      small.catch(() => {});
      yield { entry, small, bytes: entry.size };
    } else {
      yield { entry, large: 'begin', bytes: 0 };
      let crc32 = 0;
      let offset = 0;
      for await (const chunk of chunksOf(fileBlocks(entry.path, entry.size))) {
        crc32 = zlib.crc32(chunk, crc32);
        offset += chunk.length;
        const flush = offset === entry.size ? 'finish' : 'full';
        yield {
          chunk: pool.run({ bytes: chunk, level, flush, sha256: true }),
          length: chunk.length,
          bytes: chunk.length,
        };
      }
      yield { entry, large: 'end', crc32, bytes: 0 };
    }
  }
}

// Writes a large file's raw bytes over its deflated ones, from the entry's data on: deflate
// saved too little to be worth an inflate.
async function rewriteStored(output, entry, dataStart, crc32) {
  await output.flush();
  let position = dataStart;
  let check = 0;
  for await (const block of fileBlocks(entry.path, entry.size)) {
    check = zlib.crc32(block, check);
    await output.writeAt(block, position);
    position += block.length;
  }
  if (check !== crc32) throw refused(`${entry.path} changed while it was packed`);
  output.position = position;
}

// The pieces of `source` in order, each handed out once it is at the front, while up to `count`
// pieces and AHEAD_BYTES of their bytes are read and compressing behind it.
async function* lookingAhead(source, count) {
  const ahead = [];
  let aheadBytes = 0;
  let exhausted = false;
  for (;;) {
    while (!exhausted && aheadBytes < AHEAD_BYTES && ahead.length < count) {
      const next = await source.next();
      if (next.done) exhausted = true;
      else {
        ahead.push(next.value);
        aheadBytes += next.value.bytes;
      }
    }
    if (ahead.length === 0) return;
    const piece = ahead.shift();
    aheadBytes -= piece.bytes;
    yield piece;
  }
}

// Writes the entries' pieces as they come, in zip order, then the central directory.
class ZipWriter {
  #output;
  #large = null;
  chunkTables = new Map();

  constructor(handle) {
    this.#output = new Output(handle);
  }

  async write(piece) {
    if (piece.small) await this.#small(piece.entry, await piece.small);
    else if (piece.large === 'begin') await this.#beginLarge(piece.entry);
    else if (piece.chunk) await this.#chunk(piece.length, await piece.chunk);
    else await this.#endLarge(piece.crc32);
  }

  async #small(entry, done) {
    Object.assign(entry, {
      method: done.method,
      crc32: done.crc32,
      compressedSize: done.data.length,
      size: entry.kind === 'file' ? entry.size : done.data.length,
      localOffset: this.#output.position,
    });
    await this.#output.append(fillLocalHeader(localHeader(entry, false), entry, false));
    await this.#output.append(done.data);
  }

  // The local header goes first with its sizes left open; they are filled in at the end.
  async #beginLarge(entry) {
    const zip64 = entry.size >= FULL;
    entry.localOffset = this.#output.position;
    const header = localHeader(entry, zip64);
    await this.#output.append(header);
    this.#large = { entry, header, zip64, dataStart: this.#output.position, records: [] };
  }

  async #chunk(length, done) {
    const compressedLength = done.compressed.length;
    this.#large.records.push({ length, compressedLength, sha256: done.sha256 });
    await this.#output.append(done.compressed);
  }

  async #endLarge(crc32) {
    const { entry, header, zip64, dataStart, records } = this.#large;
    const deflated = this.#output.position - dataStart;
    const stored = (entry.size - deflated) * 100 < entry.size * STORE_BELOW_SAVING_PERCENT;
    if (stored) {
      await rewriteStored(this.#output, entry, dataStart, crc32);
      for (const record of records) record.compressedLength = record.length;
    }
    Object.assign(entry, {
      method: stored ? STORED : DEFLATE,
      crc32,
      compressedSize: stored ? entry.size : deflated,
    });
    await this.#output.writeAt(fillLocalHeader(header, entry, zip64), entry.localOffset);
    this.chunkTables.set(entry.name, encodeChunkTable(records));
    this.#large = null;
  }

  async finish(entries) {
    const directoryStart = this.#output.position;
    for (const entry of entries) await this.#output.append(centralHeader(entry));
    const directorySize = this.#output.position - directoryStart;
    for (const record of endRecords(entries.length, directoryStart, directorySize))
      await this.#output.append(record);
    await this.#output.finish();
  }
}

// The folder to pack, refused when it is none or would hold the zip packed from it.
async function checkFolder(dir, zipPath) {
  let stat;
  try {
    stat = await lstat(dir);
  } catch (e) {
    throw refused(
      `cannot read the folder ${dir}: ${e.code === 'ENOENT' ? 'no such folder' : e.message}`,
    );
  }
  if (!stat.isDirectory()) throw refused(`${dir} is not a folder`);
  // Its temporary file, or a zip from an earlier run, would end up packed into the build.
  const within = relative(resolve(dir), resolve(zipPath));
  if (within !== '' && !within.startsWith('..') && !isAbsolute(within))
    throw refused(`the zip ${zipPath} would lie inside the folder ${dir} it packs`);
}

// Packs the folder `dir` into a new zip at `zipPath` (replaced whole once complete), its entries
// at the zip's root. options: { parallelism = every core, level = 6 }. Answers { chunkTables }:
// for every chunked file, by its entry name, its chunk table's bytes (40 a chunk: u32 LE length,
// u32 LE compressed length, SHA-256), each chunk's compressed bytes a range that inflates alone.
export async function packFolder(dir, zipPath, options = {}) {
  const level = options.level ?? 6;
  const parallelism = options.parallelism ?? availableParallelism();
  await checkFolder(dir, zipPath);
  const entries = await walk(dir);
  const temporary = `${zipPath}.${process.pid}.tmp`;
  const handle = await open(temporary, 'w');
  const pool = new DeflatePool(parallelism);
  try {
    const writer = new ZipWriter(handle);
    for await (const piece of lookingAhead(pieces(entries, pool, level), 16 * parallelism + 16))
      await writer.write(piece);
    await writer.finish(entries);
    await handle.close();
    await rename(temporary, zipPath);
    return { chunkTables: writer.chunkTables };
  } catch (e) {
    await handle.close().catch(() => {});
    await rm(temporary, { force: true });
    if (e instanceof ReleaseError) throw e;
    throw refused(`cannot pack ${dir} into ${zipPath}: ${e.message}`);
  } finally {
    await pool.close();
  }
}
