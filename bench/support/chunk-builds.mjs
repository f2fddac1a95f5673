// The two builds of the chunk update benchmark, about 1 GiB each, and what its figures are
// measured against. Every byte comes from a keyed stream (AES in counter mode), so two runs make
// the same builds and the same figures.
//   one: Torva.app with a 1 MiB program, a 512 MiB pack of random bytes (stored: no compressor
//        shrinks it), a 256 MiB pack of words (deflated), a 64 MiB movie and 200 small files;
//   two: the same with 20 edits in the random pack, each replacing 64 KiB to 1 MiB with new bytes
//        up to a tenth longer or shorter (so all that follows shifts), 1 KiB put before the
//        words, one small file rewritten and the movie under another name. What did not change
//        is a hard link to the first build's file.
import { createCipheriv, createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { chmod, link, mkdir, open, readFile, rename } from 'node:fs/promises';
import { dirname, join } from 'node:path';

const MIB = 1 << 20;
export const PROGRAM = 'Torva.app/Contents/MacOS/Torva';
export const STORED_PACK = 'Torva.app/Contents/Resources/packs/world.pak';
export const WORDS_PACK = 'Torva.app/Contents/Resources/packs/dialogue.pak';
export const MOVIE = 'Torva.app/Contents/Resources/movies/intro.mov';
export const MOVIE_RENAMED = 'Torva.app/Contents/Resources/movies/opening.mov';
export const SMALL_CHANGED = 'Torva.app/Contents/Resources/small/item-117.bin';
const STORED_BYTES = 512 * MIB;
const WORDS_BYTES = 256 * MIB;
const MOVIE_BYTES = 64 * MIB;
const SMALL_FILES = 200;
const EDITS = 20;
const EDIT_MIN = 64 * 1024;
const EDIT_MAX = MIB;
const WORDS_INSERT = 1024;

// An endless keyed byte stream: the same label gives the same bytes.
function stream(label) {
  const key = createHash('sha256').update(`torva bench ${label}`).digest().subarray(0, 16);
  const cipher = createCipheriv('aes-128-ctr', key, Buffer.alloc(16));
  return (length) => cipher.update(Buffer.alloc(length));
}

// Whole numbers in [low, high] from a keyed stream.
function numbers(label) {
  const next = stream(label);
  return (low, high) => low + (next(4).readUInt32LE(0) % (high - low + 1));
}

// Text of words from a vocabulary of 4096, which deflate takes to about 45 %, as game text and
// scripts go.
function wordSource(label) {
  const pick = stream(`${label} words`);
  const letters = 'etaoinshrdlucmfwypvbgkjqxz';
  const vocabulary = Array.from({ length: 4096 }, (_, i) => {
    const bytes = pick(12);
    const length = 2 + (bytes[0] % 9);
    let word = '';
    for (let k = 1; k <= length; k++) word += letters[bytes[k] % (k === 1 ? 26 : 12)];
    return Buffer.from(i % 17 === 0 ? `${word}.\n` : `${word} `);
  });
  return (length) => {
    const out = Buffer.alloc(length);
    const choices = pick(Math.ceil(length / 2) * 2 + 2);
    let at = 0;
    for (let c = 0; at < length; c += 2) {
      const word = vocabulary[choices.readUInt16LE(c % (choices.length - 1)) & 4095];
      at += word.copy(out, at);
    }
    return out;
  };
}

async function writeFrom(path, size, source, mode = 0o644) {
  await mkdir(dirname(path), { recursive: true });
  const file = await open(path, 'w', mode);
  try {
    for (let at = 0; at < size; at += 4 * MIB)
      await file.write(source(Math.min(4 * MIB, size - at)));
  } finally {
    await file.close();
  }
  await chmod(path, mode);
}

const smallPath = (i) =>
  `Torva.app/Contents/Resources/small/item-${String(i).padStart(3, '0')}.bin`;

// The 20 edits of the random pack, in file order: { at, removed, added } in bytes of the first
// build's file, each in its own twentieth of the file so none overlap.
export function storedPackEdits() {
  const between = numbers('edits');
  const share = Math.floor(STORED_BYTES / EDITS);
  return Array.from({ length: EDITS }, (_, i) => {
    const removed = between(EDIT_MIN, EDIT_MAX);
    const added = Math.round(removed * (0.9 + between(0, 200) / 1000));
    const at = i * share + between(0, share - removed - 1);
    return { at, removed, added };
  });
}

// Writes `to` as `from` with the edits made, reading `from` once.
async function writeEdited(from, to, edits, fresh) {
  const source = await open(from, 'r');
  const out = await open(to, 'w', 0o644);
  try {
    let read = 0;
    const copy = async (length) => {
      for (let left = length; left > 0;) {
        const { buffer, bytesRead } = await source.read({
          buffer: Buffer.alloc(Math.min(4 * MIB, left)),
          position: read,
        });
        await out.write(buffer.subarray(0, bytesRead));
        read += bytesRead;
        left -= bytesRead;
      }
    };
    for (const { at, removed, added } of edits) {
      await copy(at - read);
      await out.write(fresh(added));
      read += removed;
    }
    await copy((await source.stat()).size - read);
  } finally {
    await source.close();
    await out.close();
  }
}

async function linkTree(from, to, paths) {
  for (const path of paths) {
    await mkdir(dirname(join(to, path)), { recursive: true });
    await link(join(from, path), join(to, path));
  }
}

// Writes folder/one and folder/two; answers what changed between them.
export async function makeChunkBuilds(folder) {
  const one = join(folder, 'one');
  const two = join(folder, 'two');
  const random = stream('random');
  await writeFrom(join(one, PROGRAM), MIB, random, 0o755);
  await writeFrom(join(one, STORED_PACK), STORED_BYTES, random);
  await writeFrom(join(one, WORDS_PACK), WORDS_BYTES, wordSource('dialogue'));
  await writeFrom(join(one, MOVIE), MOVIE_BYTES, random);
  // 192 MiB in all, from 16 KiB to 2 MiB a file (under the size that is cut into chunks), every
  // other one words.
  const sized = numbers('small sizes');
  const small = [];
  for (let i = 0; i < SMALL_FILES; i++) {
    const path = smallPath(i);
    const size = sized(16 * 1024, 2 * MIB - 16 * 1024);
    await writeFrom(join(one, path), size, i % 2 ? random : wordSource(`small ${i}`));
    small.push(path);
  }

  const edits = storedPackEdits();
  const kept = [PROGRAM, MOVIE, ...small.filter((p) => p !== SMALL_CHANGED)];
  await linkTree(one, two, kept);
  await rename(join(two, MOVIE), join(two, MOVIE_RENAMED));
  await mkdir(dirname(join(two, STORED_PACK)), { recursive: true });
  await writeEdited(join(one, STORED_PACK), join(two, STORED_PACK), edits, stream('edits bytes'));
  const words = await open(join(two, WORDS_PACK), 'w', 0o644);
  try {
    await words.write(wordSource('inserted')(WORDS_INSERT));
    for await (const slice of createReadStream(join(one, WORDS_PACK))) await words.write(slice);
  } finally {
    await words.close();
  }
  const smallBefore = await readFile(join(one, SMALL_CHANGED));
  await writeFrom(join(two, SMALL_CHANGED), smallBefore.length, stream('small changed'));
  return {
    // The files of two that one has under another path or with other bytes, with the file of one
    // each is made from (for a binary delta).
    changed: [
      { path: STORED_PACK, from: STORED_PACK },
      { path: WORDS_PACK, from: WORDS_PACK },
      { path: SMALL_CHANGED, from: SMALL_CHANGED },
      { path: MOVIE_RENAMED, from: MOVIE },
    ],
    edits,
    editedBytes: edits.reduce((sum, e) => sum + e.added, 0),
  };
}
