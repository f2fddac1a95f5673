// Reads a zip's central directory, the part of the archive the launcher's unpacker trusts: names,
// kinds, Unix modes and link targets of every entry, without unpacking anything. Zip64 archives
// (more than 65535 entries, or offsets and sizes past 4 GiB) are read through their zip64 records.
// An entry's content can be read too, checked against the directory's size and CRC-32: the
// directory is what the unpacker believes, so data that disagrees with it is a broken build.
import { open } from 'node:fs/promises';
import { Readable } from 'node:stream';
import * as zlib from 'node:zlib';

import { ReleaseError } from './release-error.mjs';

const EOCD_SIGNATURE = 0x06054b50;
const EOCD_SIZE = 22;
const ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
const ZIP64_LOCATOR_SIZE = 20;
const ZIP64_EOCD_SIGNATURE = 0x06064b50;
const ZIP64_EOCD_SIZE = 56;
const CENTRAL_SIGNATURE = 0x02014b50;
const CENTRAL_SIZE = 46;
const LOCAL_SIGNATURE = 0x04034b50;
const LOCAL_SIZE = 30;
const ZIP64_EXTRA = 0x0001;
const UNICODE_PATH_EXTRA = 0x7075;
const MAX_COMMENT = 0xffff;
// A link's target is a path; anything longer is no path the unpacker would write.
const MAX_LINK_TARGET = 4096;
// Builds run to gigabytes; content is read in slices of this size.
const READ_SLICE = 1 << 20;

// The compression methods the unpacker's road takes: stored and deflate.
export const STORED = 0;
export const DEFLATE = 8;

export const HOST_UNIX = 3;
const S_IFMT = 0o170000;
const S_IFDIR = 0o040000;
const S_IFREG = 0o100000;
const S_IFLNK = 0o120000;
const DOS_DIRECTORY = 0x10;
const FLAG_ENCRYPTED = 0x1;
const FLAG_UTF8 = 0x800;

const utf8 = new TextDecoder('utf-8', { fatal: true });

// node:zlib has crc32 from Node 20.15 on; earlier ones get the table-driven form.
const CRC_TABLE = zlib.crc32
  ? null
  : Uint32Array.from({ length: 256 }, (_, n) => {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      return c >>> 0;
    });
function crc32(bytes, previous = 0) {
  if (!CRC_TABLE) return zlib.crc32(bytes, previous);
  let c = ~previous >>> 0;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

function broken(zipPath, what) {
  return new ReleaseError(`${zipPath}: ${what}`);
}

// Offsets and sizes are 64-bit in zip64 records; past 2^53 bytes no real file reaches.
function safeNumber(value, zipPath, what) {
  if (value > BigInt(Number.MAX_SAFE_INTEGER))
    throw broken(zipPath, `${what} ${value} is past any real file`);
  return Number(value);
}

async function readAt(handle, position, length, zipPath, what) {
  const buffer = Buffer.alloc(length);
  const { bytesRead } = await handle.read(buffer, 0, length, position);
  if (bytesRead !== length) throw broken(zipPath, `${what} runs past the end of the file`);
  return buffer;
}

// The end record sits in the last 22 bytes plus at most a 64 KiB comment; the last signature
// whose comment length reaches exactly to the end of the file is the real one.
function findEndRecord(tail) {
  for (let at = tail.length - EOCD_SIZE; at >= 0; at--) {
    if (tail.readUInt32LE(at) !== EOCD_SIGNATURE) continue;
    if (at + EOCD_SIZE + tail.readUInt16LE(at + 20) === tail.length) return at;
  }
  return -1;
}

async function readDirectoryLocation(handle, fileSize, zipPath) {
  const tailLength = Math.min(fileSize, EOCD_SIZE + MAX_COMMENT + ZIP64_LOCATOR_SIZE);
  const tailStart = fileSize - tailLength;
  const tail = await readAt(handle, tailStart, tailLength, zipPath, 'the end of the archive');
  const at = findEndRecord(tail);
  if (at < 0) throw broken(zipPath, 'not a zip archive (no end of central directory record)');
  const end = {
    disk: tail.readUInt16LE(at + 4),
    directoryDisk: tail.readUInt16LE(at + 6),
    entries: tail.readUInt16LE(at + 10),
    size: tail.readUInt32LE(at + 12),
    offset: tail.readUInt32LE(at + 16),
    position: tailStart + at,
    zip64: false,
  };
  const locatorAt = at - ZIP64_LOCATOR_SIZE;
  if (locatorAt >= 0 && tail.readUInt32LE(locatorAt) === ZIP64_LOCATOR_SIGNATURE) {
    if (tail.readUInt32LE(locatorAt + 16) > 1)
      throw broken(zipPath, 'archives split over several disks are not supported');
    const recordAt = safeNumber(
      tail.readBigUInt64LE(locatorAt + 8),
      zipPath,
      'the zip64 end record offset',
    );
    const record = await readAt(handle, recordAt, ZIP64_EOCD_SIZE, zipPath, 'the zip64 end record');
    if (record.readUInt32LE(0) !== ZIP64_EOCD_SIGNATURE)
      throw broken(zipPath, 'the zip64 locator points at no zip64 end record');
    return {
      disk: record.readUInt32LE(16),
      directoryDisk: record.readUInt32LE(20),
      entries: safeNumber(record.readBigUInt64LE(32), zipPath, 'the entry count'),
      size: safeNumber(record.readBigUInt64LE(40), zipPath, 'the central directory size'),
      offset: safeNumber(record.readBigUInt64LE(48), zipPath, 'the central directory offset'),
      position: recordAt,
      zip64: true,
    };
  }
  if (end.entries === 0xffff || end.size === 0xffffffff || end.offset === 0xffffffff) {
    throw broken(zipPath, 'the end record asks for zip64 records the archive does not hold');
  }
  return end;
}

function extraFields(extra) {
  const fields = new Map();
  for (let at = 0; at + 4 <= extra.length;) {
    const id = extra.readUInt16LE(at);
    const size = extra.readUInt16LE(at + 2);
    if (at + 4 + size > extra.length) break;
    fields.set(id, extra.subarray(at + 4, at + 4 + size));
    at += 4 + size;
  }
  return fields;
}

// Only the fields whose 32-bit slot is full sit in the zip64 extra, in this order.
function widenFromZip64(entry, extra, zipPath) {
  const wide = ['uncompressedSize', 'compressedSize', 'localOffset'].filter(
    (key) => entry[key] === 0xffffffff,
  );
  if (wide.length === 0) return;
  const field = extra.get(ZIP64_EXTRA);
  if (!field || field.length < wide.length * 8)
    throw broken(zipPath, `entry "${entry.name}" lacks the zip64 sizes its header asks for`);
  wide.forEach((key, i) => {
    entry[key] = safeNumber(field.readBigUInt64LE(i * 8), zipPath, `entry "${entry.name}" ${key}`);
  });
}

// Names flagged UTF-8, or carried in the Unicode path field, are UTF-8; others are read as UTF-8
// when they are valid, as the unpacker writes the bytes as they are.
function decodeName(raw, flags, extra) {
  const unicode = extra.get(UNICODE_PATH_EXTRA);
  if (!(flags & FLAG_UTF8) && unicode && unicode.length > 5 && unicode[0] === 1) {
    try {
      return { name: utf8.decode(unicode.subarray(5)), validUtf8: true };
    } catch {
      /* fall back to the header's name */
    }
  }
  try {
    return { name: utf8.decode(raw), validUtf8: true };
  } catch {
    return { name: raw.toString('latin1'), validUtf8: false };
  }
}

// The kind the unpacker gives an entry: from the Unix mode when the archive has one, else from
// a trailing slash or the DOS folder attribute. Without Unix modes files get no execute bits.
function kindOf(name, host, external) {
  const mode = host === HOST_UNIX ? external >>> 16 : 0;
  const type = mode & S_IFMT;
  if (type === S_IFLNK) return { kind: 'link', mode };
  if (type === S_IFDIR || name.endsWith('/')) return { kind: 'dir', mode: mode || null };
  if (type === S_IFREG) return { kind: 'file', mode };
  if (type !== 0) return { kind: 'other', mode };
  if (host !== HOST_UNIX && external & DOS_DIRECTORY) return { kind: 'dir', mode: null };
  return { kind: 'file', mode: mode || null };
}

// Where the entry's compressed data starts: past its local header, whose name and extra field
// may differ in length from the central directory's copy.
async function readDataStart(handle, entry, zipPath) {
  const local = await readAt(
    handle,
    entry.localOffset,
    LOCAL_SIZE,
    zipPath,
    `the local header of "${entry.name}"`,
  );
  if (local.readUInt32LE(0) !== LOCAL_SIGNATURE)
    throw broken(zipPath, `the local header of "${entry.name}" is missing`);
  return entry.localOffset + LOCAL_SIZE + local.readUInt16LE(26) + local.readUInt16LE(28);
}

async function* rawSlices(handle, start, length, zipPath, name) {
  for (let done = 0; done < length;) {
    const slice = Math.min(READ_SLICE, length - done);
    yield await readAt(handle, start + done, slice, zipPath, `the data of "${name}"`);
    done += slice;
  }
}

async function* inflateSlices(slices, zipPath, name) {
  const source = Readable.from(slices);
  const inflater = zlib.createInflateRaw();
  source.on('error', (e) => inflater.destroy(e));
  source.pipe(inflater);
  try {
    for await (const chunk of inflater) yield chunk;
  } catch (e) {
    if (e instanceof ReleaseError) throw e;
    throw broken(zipPath, `entry "${name}" does not inflate: ${e.message}`);
  } finally {
    source.destroy();
    inflater.destroy();
  }
}

// The entry's uncompressed content in slices; throws once it disagrees with the directory's size
// or CRC-32, so a caller that hashes what it is given never accepts content the unpacker refuses.
async function* contentSlices(handle, entry, dataStart, dataEnd, zipPath) {
  const { name } = entry;
  if (entry.method !== STORED && entry.method !== DEFLATE) {
    throw broken(
      zipPath,
      `entry "${name}" is compressed with method ${entry.method}; only stored (0) and deflate (8) entries can be read`,
    );
  }
  if (dataStart + entry.compressedSize > dataEnd)
    throw broken(zipPath, `the data of "${name}" runs into the central directory`);
  if (entry.method === STORED && entry.compressedSize !== entry.uncompressedSize) {
    throw broken(
      zipPath,
      `entry "${name}" is stored, yet its sizes differ (${entry.compressedSize} and ${entry.uncompressedSize} bytes)`,
    );
  }
  const raw = rawSlices(handle, dataStart, entry.compressedSize, zipPath, name);
  let length = 0;
  let crc = 0;
  for await (const slice of entry.method === DEFLATE ? inflateSlices(raw, zipPath, name) : raw) {
    length += slice.length;
    if (length > entry.uncompressedSize)
      throw broken(
        zipPath,
        `entry "${name}" inflates past the ${entry.uncompressedSize} bytes the central directory gives it`,
      );
    crc = crc32(slice, crc);
    yield slice;
  }
  if (length !== entry.uncompressedSize) {
    throw broken(
      zipPath,
      `entry "${name}" holds ${length} bytes, not the ${entry.uncompressedSize} the central directory gives it`,
    );
  }
  if (crc !== entry.crc32)
    throw broken(zipPath, `entry "${name}" fails its CRC-32 check (a damaged archive)`);
}

async function readLinkTarget(zip, entry, zipPath) {
  if (entry.compressedSize > MAX_LINK_TARGET * 2 || entry.uncompressedSize > MAX_LINK_TARGET) {
    throw broken(zipPath, `link "${entry.name}" has a target longer than ${MAX_LINK_TARGET} bytes`);
  }
  const slices = [];
  for await (const slice of zip.content(entry)) slices.push(slice);
  try {
    return utf8.decode(Buffer.concat(slices));
  } catch {
    throw broken(zipPath, `link "${entry.name}" has a target that is not UTF-8`);
  }
}

function parseCentralEntry(directory, at, zipPath) {
  if (at + CENTRAL_SIZE > directory.length || directory.readUInt32LE(at) !== CENTRAL_SIGNATURE) {
    throw broken(zipPath, 'the central directory is damaged (an entry header is missing)');
  }
  const nameLength = directory.readUInt16LE(at + 28);
  const extraLength = directory.readUInt16LE(at + 30);
  const commentLength = directory.readUInt16LE(at + 32);
  const next = at + CENTRAL_SIZE + nameLength + extraLength + commentLength;
  if (next > directory.length)
    throw broken(zipPath, 'the central directory is damaged (an entry runs past its end)');
  const rawName = directory.subarray(at + CENTRAL_SIZE, at + CENTRAL_SIZE + nameLength);
  const extra = extraFields(
    directory.subarray(
      at + CENTRAL_SIZE + nameLength,
      at + CENTRAL_SIZE + nameLength + extraLength,
    ),
  );
  const flags = directory.readUInt16LE(at + 8);
  const { name, validUtf8 } = decodeName(rawName, flags, extra);
  const host = directory.readUInt16LE(at + 4) >> 8;
  const externalAttributes = directory.readUInt32LE(at + 38);
  const entry = {
    name,
    validUtf8,
    ...kindOf(name, host, externalAttributes),
    host,
    externalAttributes,
    encrypted: Boolean(flags & FLAG_ENCRYPTED),
    method: directory.readUInt16LE(at + 10),
    crc32: directory.readUInt32LE(at + 16),
    compressedSize: directory.readUInt32LE(at + 20),
    uncompressedSize: directory.readUInt32LE(at + 24),
    localOffset: directory.readUInt32LE(at + 42),
  };
  widenFromZip64(entry, extra, zipPath);
  return { entry, next };
}

// The archive at `zipPath`, open: its entries in central directory order
// { name, validUtf8, kind: 'file'|'dir'|'link'|'other', mode (Unix mode or null), host (the
//   made-by system), externalAttributes, encrypted, method, crc32, compressedSize,
//   uncompressedSize, localOffset, target (links only) },
// whether it is zip64, its size, and readers of one entry: dataStart(entry), where its compressed
// data begins, content(entry), its uncompressed bytes as an async iterable of Buffers, checked
// against the directory's size and CRC-32 as they are read, and raw(position, length), the
// archive's bytes there. The caller closes it with close().
// Throws a ReleaseError for anything it cannot read.
export async function openZip(zipPath) {
  let handle;
  try {
    handle = await open(zipPath, 'r');
  } catch (e) {
    throw new ReleaseError(
      `cannot read the build zip ${zipPath}: ${e.code === 'ENOENT' ? 'no such file' : e.message}`,
    );
  }
  try {
    const { size: fileSize } = await handle.stat();
    const where = await readDirectoryLocation(handle, fileSize, zipPath);
    if (where.disk !== 0 || where.directoryDisk !== 0)
      throw broken(zipPath, 'archives split over several disks are not supported');
    if (where.offset + where.size > where.position)
      throw broken(
        zipPath,
        'the central directory lies past its end record (a cut or damaged file)',
      );
    const directory = await readAt(
      handle,
      where.offset,
      where.size,
      zipPath,
      'the central directory',
    );
    const entries = [];
    let at = 0;
    for (let i = 0; i < where.entries; i++) {
      const { entry, next } = parseCentralEntry(directory, at, zipPath);
      entries.push(entry);
      at = next;
    }
    const starts = new Map();
    const dataStart = async (entry) => {
      if (!starts.has(entry)) starts.set(entry, await readDataStart(handle, entry, zipPath));
      return starts.get(entry);
    };
    const zip = {
      entries,
      zip64: where.zip64,
      fileSize,
      dataStart,
      async *content(entry) {
        yield* contentSlices(handle, entry, await dataStart(entry), where.offset, zipPath);
      },
      raw: (position, length) => readAt(handle, position, length, zipPath, 'compressed data'),
      close: () => handle.close(),
    };
    for (const entry of entries) {
      if (entry.kind === 'link' && !entry.encrypted)
        entry.target = await readLinkTarget(zip, entry, zipPath);
    }
    return zip;
  } catch (e) {
    await handle.close();
    throw e;
  }
}

// Every entry of the archive at `zipPath`, in central directory order (as openZip gives them),
// and whether it is zip64. Throws a ReleaseError for anything it cannot read.
export async function readZipDirectory(zipPath) {
  const zip = await openZip(zipPath);
  await zip.close();
  return { entries: zip.entries, zip64: zip.zip64 };
}
