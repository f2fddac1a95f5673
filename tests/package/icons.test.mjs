// The committed application icons: each file is the image format and size its name promises,
// with an alpha channel, and the Windows and macOS containers hold the sizes those systems ask for.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, it } from 'node:test';
import { inflateSync } from 'node:zlib';

const ICONS = join(resolve(new URL('../..', import.meta.url).pathname), 'icons');
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// Width, height, bit depth and colour type from a PNG's IHDR chunk, and the names of its chunks.
function readPng(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(PNG_SIGNATURE), 'PNG signature');
  const chunks = [];
  const data = [];
  let header;
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    chunks.push(type);
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        colorType: body[9],
      };
    }
    if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  assert.equal(chunks[0], 'IHDR', 'IHDR comes first');
  return { ...header, chunks, pixels: inflateSync(Buffer.concat(data)) };
}

// The alpha values of an 8-bit RGBA PNG without interlacing, row filters undone.
function alphaValues({ width, height, pixels }) {
  const stride = width * 4;
  const alphas = [];
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y += 1) {
    const filter = pixels[y * (stride + 1)];
    const raw = pixels.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = Buffer.alloc(stride);
    for (let i = 0; i < stride; i += 1) {
      const a = i >= 4 ? row[i - 4] : 0;
      const b = previous[i];
      const c = i >= 4 ? previous[i - 4] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a);
      const pb = Math.abs(p - b);
      const pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const predicted = [0, a, b, (a + b) >> 1, paeth][filter];
      assert.notEqual(predicted, undefined, `row ${y} has filter ${filter}`);
      row[i] = (raw[i] + predicted) & 0xff;
    }
    for (let x = 3; x < stride; x += 4) alphas.push(row[x]);
    previous = row;
  }
  return alphas;
}

describe('the PNG icons', () => {
  for (const [file, size] of [
    ['32x32.png', 32],
    ['128x128.png', 128],
    ['128x128@2x.png', 256],
  ]) {
    it(`${file} is a ${size}x${size} 8-bit RGBA PNG on a rounded tile, without a date`, () => {
      const png = readPng(readFileSync(join(ICONS, file)));
      assert.deepEqual([png.width, png.height, png.depth, png.colorType], [size, size, 8, 6]);
      for (const stamp of ['tIME', 'tEXt', 'zTXt', 'iTXt'])
        assert.ok(!png.chunks.includes(stamp), stamp);
      const alphas = alphaValues(png);
      // Rounded corners are see-through (the downscale's filter may leave a trace); the middle of
      // the tile is opaque.
      assert.ok(alphas[0] < 8, `top-left corner alpha ${alphas[0]}`);
      assert.ok(
        alphas[size * size - 1] < 8,
        `bottom-right corner alpha ${alphas[size * size - 1]}`,
      );
      assert.equal(alphas[(size / 2) * size + size / 2], 255, 'centre');
    });
  }
});

describe('the Windows icon', () => {
  it('icon.ico holds 16, 32, 48 and 256 px images, each a readable bitmap or PNG of its size', () => {
    const ico = readFileSync(join(ICONS, 'icon.ico'));
    assert.deepEqual(
      [ico.readUInt16LE(0), ico.readUInt16LE(2)],
      [0, 1],
      'reserved 0, type 1 (icon)',
    );
    const count = ico.readUInt16LE(4);
    const sizes = [];
    for (let i = 0; i < count; i += 1) {
      const entry = 6 + i * 16;
      // A width or height byte of 0 stands for 256.
      const width = ico[entry] || 256;
      const height = ico[entry + 1] || 256;
      const length = ico.readUInt32LE(entry + 8);
      const offset = ico.readUInt32LE(entry + 12);
      assert.ok(offset + length <= ico.length, `entry ${i} lies inside the file`);
      const image = ico.subarray(offset, offset + length);
      if (image.subarray(0, 8).equals(PNG_SIGNATURE)) {
        const png = readPng(image);
        assert.deepEqual([png.width, png.height, png.colorType], [width, height, 6], `entry ${i}`);
      } else {
        // BITMAPINFOHEADER: the height counts the colour rows and the mask rows.
        assert.equal(image.readUInt32LE(0), 40, `entry ${i} has a BITMAPINFOHEADER`);
        assert.deepEqual(
          [image.readInt32LE(4), image.readInt32LE(8)],
          [width, 2 * height],
          `entry ${i}`,
        );
        assert.equal(image.readUInt16LE(14), 32, `entry ${i} has 32 bits a pixel (with alpha)`);
      }
      assert.equal(width, height);
      sizes.push(width);
    }
    assert.deepEqual(
      sizes.sort((a, b) => a - b),
      [16, 32, 48, 256],
    );
  });
});

describe('the macOS icon', () => {
  // Element types and the pixel size each stands for.
  const ELEMENTS = { is32: 16, il32: 32, it32: 128, ic08: 256, ic09: 512, ic10: 1024 };

  it('icon.icns is a well-formed family with 16 to 512 px images, each with its mask', () => {
    const icns = readFileSync(join(ICONS, 'icon.icns'));
    assert.equal(icns.toString('latin1', 0, 4), 'icns');
    assert.equal(icns.readUInt32BE(4), icns.length, 'the header gives the file length');
    const types = [];
    for (let at = 8; at < icns.length;) {
      const length = icns.readUInt32BE(at + 4);
      assert.ok(length >= 8 && at + length <= icns.length, `element at ${at} lies inside the file`);
      types.push(icns.toString('latin1', at, at + 4));
      at += length;
    }
    const sizes = types
      .filter((t) => t in ELEMENTS)
      .map((t) => ELEMENTS[t])
      .sort((a, b) => a - b);
    assert.deepEqual(sizes, [16, 32, 128, 256, 512]);
    // The older 16-128 px elements carry their alpha as a separate 8-bit mask.
    for (const mask of ['s8mk', 'l8mk', 't8mk']) assert.ok(types.includes(mask), mask);
  });

  it('icns2png reads every image back out of icon.icns', () => {
    const listing = execFileSync('icns2png', ['-l', join(ICONS, 'icon.icns')], {
      encoding: 'utf8',
    });
    for (const size of [16, 32, 128, 256, 512]) {
      assert.match(listing, new RegExp(`\\b${size}x${size} 32-bit icon`), `${size} px`);
    }
  });
});
