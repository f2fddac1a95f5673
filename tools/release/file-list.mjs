// The build's file list: every entry of the build zip as the unpacker leaves it (path, kind, mode,
// size and SHA-256 of the content), and where each file's compressed bytes lie in the zip. A
// launcher holding an older build compares the lists and fetches only the entries that changed,
// with Range requests on the very zip a full install downloads; so every offset here must be
// right to the byte, and every digest taken from the content itself, never from a header.
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { basename } from 'node:path';

import { buildTree } from './build-tree.mjs';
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

async function contentDigest(zip, entry) {
  const hash = createHash('sha256');
  for await (const slice of zip.content(entry)) hash.update(slice);
  return hash.digest('hex');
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

// The file list of the build zip at `zipPath`:
// { format, archiveSha256, archiveSizeBytes, unpackedBytes, entries: [
//     { path, type: 'file', mode, size, sha256, data: { offset, length, method } }
//   | { path, type: 'dir', mode } | { path, type: 'link', target } ] },
// entries in central directory order. Throws a ReleaseError naming every entry it refuses: what
// the unpacker refuses, two entries for one path, methods other than stored and deflate, and
// content that disagrees with its size or CRC-32.
export async function makeFileList(zipPath) {
  const zip = await openZip(zipPath);
  try {
    const { problems } = buildTree(zip.entries);
    problems.push(...listProblems(zip.entries));
    if (problems.length > 0) throw new ReleaseError(problems);
    const entries = [];
    let unpackedBytes = 0;
    for (const entry of zip.entries) {
      const path = movingComponents(entry.name).join('/');
      if (path === '') continue;
      if (entry.kind === 'dir') {
        entries.push({ path, type: 'dir', mode: unpackedMode(entry) });
      } else if (entry.kind === 'link') {
        entries.push({ path, type: 'link', target: entry.target });
      } else {
        let sha256;
        try {
          sha256 = await contentDigest(zip, entry);
        } catch (e) {
          if (!(e instanceof ReleaseError)) throw e;
          problems.push(...e.problems);
          continue;
        }
        const data = {
          offset: await zip.dataStart(entry),
          length: entry.compressedSize,
          method: entry.method,
        };
        entries.push({
          path,
          type: 'file',
          mode: unpackedMode(entry),
          size: entry.uncompressedSize,
          sha256,
          data,
        });
        unpackedBytes += entry.uncompressedSize;
      }
    }
    if (problems.length > 0) throw new ReleaseError(problems);
    const archive = await digestFile(zipPath);
    return {
      format: FILE_LIST_FORMAT,
      archiveSha256: archive.sha256,
      archiveSizeBytes: archive.sizeBytes,
      unpackedBytes,
      entries,
    };
  } finally {
    await zip.close();
  }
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
