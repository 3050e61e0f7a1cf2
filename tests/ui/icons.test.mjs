// The shipped artwork: every tool icon is a 128 x 128 RGBA PNG whose artwork covers exactly
// the number of pixels that the page's ICONS table says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import vm from 'node:vm';
import zlib from 'node:zlib';
import { uiDir } from './harness.mjs';

// The table the artwork was drawn for; app.js must agree with it and with the files.
const TABLE = { ambrel: 114, tessary: 114, lumbra: 114, dovrik: 120, nessel: 112, orvik: 104 };

// Decodes an 8-bit non-interlaced PNG of colour type 6 (RGBA) into its pixel bytes.
function decodePng(buf) {
  assert.deepEqual([...buf.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'PNG signature');
  let off = 8;
  let header = null;
  const idat = [];
  while (off < buf.length) {
    const len = buf.readUInt32BE(off);
    const type = buf.toString('latin1', off + 4, off + 8);
    const data = buf.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') {
      header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colour: data[9], interlace: data[12] };
    } else if (type === 'IDAT') idat.push(data);
    else if (type === 'IEND') break;
    off += 12 + len;
  }
  assert.ok(header, 'IHDR present');
  assert.deepEqual([header.depth, header.colour, header.interlace], [8, 6, 0], '8-bit RGBA, not interlaced');
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = header.width * 4;
  const out = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? out[y * stride + x - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else assert.equal(filter, 0, 'known filter type');
      out[y * stride + x] = v & 0xff;
    }
  }
  return { ...header, pixels: out };
}

// Covered pixels: the bounding box of every pixel whose alpha is above 0; the extent is the
// larger of its width and height. Also reports the box so a lopsided icon shows.
function coverage(img) {
  let x0 = img.width;
  let y0 = img.height;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < img.height; y++) {
    for (let x = 0; x < img.width; x++) {
      if (img.pixels[(y * img.width + x) * 4 + 3] > 0) {
        x0 = Math.min(x0, x);
        y0 = Math.min(y0, y);
        x1 = Math.max(x1, x);
        y1 = Math.max(y1, y);
      }
    }
  }
  if (x1 < 0) return { extent: 0 };
  return { extent: Math.max(x1 - x0 + 1, y1 - y0 + 1), x0, y0, x1, y1 };
}

async function pageIcons() {
  const source = await readFile(path.join(uiDir, 'app.js'), 'utf8');
  const m = source.match(/const ICONS = (\{[^}]*\});/);
  assert.ok(m, 'app.js defines ICONS');
  return vm.runInNewContext(`(${m[1]})`);
}

test('the page table matches the artwork table', async () => {
  assert.deepEqual({ ...(await pageIcons()) }, TABLE);
});

test('every shipped icon covers exactly its table number of pixels, centred', async () => {
  for (const [id, covered] of Object.entries(TABLE)) {
    const img = decodePng(await readFile(path.join(uiDir, 'icons', `${id}.png`)));
    assert.deepEqual([img.width, img.height], [128, 128], id);
    const c = coverage(img);
    assert.equal(c.extent, covered, `${id} covered pixels`);
    assert.equal(c.x0 + c.x1, 127, `${id} centred across`);
    assert.equal(c.y0 + c.y1, 127, `${id} centred down`);
  }
});

test('the coverage measure sees single faint pixels at the edges', () => {
  const img = { width: 128, height: 128, pixels: Buffer.alloc(128 * 128 * 4) };
  img.pixels[(10 * 128 + 20) * 4 + 3] = 1;
  img.pixels[(90 * 128 + 30) * 4 + 3] = 255;
  assert.deepEqual(coverage(img), { extent: 81, x0: 20, y0: 10, x1: 30, y1: 90 });
  assert.deepEqual(coverage({ width: 128, height: 128, pixels: Buffer.alloc(128 * 128 * 4) }), { extent: 0 });
});

test('the product mark is a 256-unit square with rounded corners', async () => {
  const svg = await readFile(path.join(uiDir, 'mark.svg'), 'utf8');
  assert.match(svg, /viewBox="0 0 256 256"/);
  assert.match(svg, /<rect width="256" height="256" rx="\d+"/);
  assert.doesNotMatch(svg, /<script|href="http/i, 'no script, nothing from the network');
});
