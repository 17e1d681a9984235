// Draws the brand mark from logo.svg without any outside tool, so the icons are
// reproducible byte for byte on every machine. The SVG is the one source: its
// stroke width, gradient stops and path data are read from the file.
import { readFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const here = new URL(".", import.meta.url);

export function readLogoSvg() {
  return readFileSync(new URL("logo.svg", here), "utf8");
}

function hexColor(text) {
  const v = text.replace("#", "");
  return [0, 2, 4].map((i) => parseInt(v.slice(i, i + 2), 16));
}

export function parseMark(svg) {
  const box = /viewBox="0 0 (\d+) (\d+)"/.exec(svg);
  const stroke = /stroke-width="([\d.]+)"/.exec(svg);
  const stops = [...svg.matchAll(/<stop offset="([\d.]+)" stop-color="(#[0-9A-Fa-f]{6})"/g)].map((m) => ({
    at: Number(m[1]),
    rgb: hexColor(m[2]),
  }));
  const paths = [...svg.matchAll(/<path d="([^"]+)"/g)].map((m) => m[1]);
  if (!box || !stroke || stops.length !== 2 || paths.length === 0) throw new Error("logo.svg: unexpected shape");
  return { size: Number(box[1]), strokeWidth: Number(stroke[1]), stops, paths };
}

// Path data with M, L, V, H, C and Z (absolute) flattened to closed polylines.
export function flattenPath(d) {
  const tokens = d.match(/[MLVHCZ]|-?[\d.]+/g) ?? [];
  const lines = [];
  let cur = [];
  let x = 0;
  let y = 0;
  let start = [0, 0];
  let i = 0;
  const num = () => Number(tokens[i++]);
  while (i < tokens.length) {
    const op = tokens[i++];
    if (op === "M") {
      x = num();
      y = num();
      start = [x, y];
      cur = [[x, y]];
      lines.push(cur);
    } else if (op === "L") {
      x = num();
      y = num();
      cur.push([x, y]);
    } else if (op === "V") {
      y = num();
      cur.push([x, y]);
    } else if (op === "H") {
      x = num();
      cur.push([x, y]);
    } else if (op === "C") {
      const c1 = [num(), num()],
        c2 = [num(), num()],
        end = [num(), num()];
      const p0 = [x, y];
      for (let s = 1; s <= 24; s++) {
        const t = s / 24,
          u = 1 - t;
        cur.push([
          u * u * u * p0[0] + 3 * u * u * t * c1[0] + 3 * u * t * t * c2[0] + t * t * t * end[0],
          u * u * u * p0[1] + 3 * u * u * t * c1[1] + 3 * u * t * t * c2[1] + t * t * t * end[1],
        ]);
      }
      [x, y] = end;
    } else if (op === "Z") {
      cur.push([...start]);
      [x, y] = start;
    } else {
      throw new Error(`logo.svg: path command ${op} not handled`);
    }
  }
  return lines;
}

function segments(mark) {
  const segs = [];
  for (const d of mark.paths) {
    for (const line of flattenPath(d)) {
      for (let k = 1; k < line.length; k++) segs.push([...line[k - 1], ...line[k]]);
    }
  }
  return segs;
}

function distToSegment(px, py, s) {
  const [ax, ay, bx, by] = s;
  const dx = bx - ax,
    dy = by - ay;
  const len = dx * dx + dy * dy;
  let t = len === 0 ? 0 : ((px - ax) * dx + (py - ay) * dy) / len;
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  const ex = ax + t * dx - px,
    ey = ay + t * dy - py;
  return Math.sqrt(ex * ex + ey * ey);
}

// RGBA pixels (straight alpha) of the mark at `size` x `size`. A stroked path
// with round joins is exactly the set of points within half the stroke width
// of its segments; coverage is sampled 4 x 4 per pixel near the edges.
export function renderMark(size, mark = parseMark(readLogoSvg())) {
  const scale = size / mark.size;
  const half = (mark.strokeWidth / 2) * scale;
  const segs = segments(mark).map((s) => s.map((v) => v * scale));
  const [a, b] = mark.stops;
  const out = new Uint8Array(size * size * 4);
  const sub = 4;
  // Segments bucketed by the cells they can reach, so each pixel only measures its neighbours.
  const cell = 16;
  const cells = Math.ceil(size / cell);
  const reach = half + 1;
  const buckets = Array.from({ length: cells * cells }, () => []);
  for (const s of segs) {
    const x0 = Math.max(0, Math.floor((Math.min(s[0], s[2]) - reach) / cell));
    const x1 = Math.min(cells - 1, Math.floor((Math.max(s[0], s[2]) + reach) / cell));
    const y0 = Math.max(0, Math.floor((Math.min(s[1], s[3]) - reach) / cell));
    const y1 = Math.min(cells - 1, Math.floor((Math.max(s[1], s[3]) + reach) / cell));
    for (let cy = y0; cy <= y1; cy++) for (let cx = x0; cx <= x1; cx++) buckets[cy * cells + cx].push(s);
  }
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      const near = buckets[Math.floor(py / cell) * cells + Math.floor(px / cell)];
      if (near.length === 0) continue;
      const cx = px + 0.5,
        cy = py + 0.5;
      let dmin = Infinity;
      for (const s of near) dmin = Math.min(dmin, distToSegment(cx, cy, s));
      let cover;
      if (dmin <= half - 0.75) cover = 1;
      else if (dmin >= half + 0.75) cover = 0;
      else {
        let hits = 0;
        for (let sy = 0; sy < sub; sy++) {
          for (let sx = 0; sx < sub; sx++) {
            const qx = px + (sx + 0.5) / sub,
              qy = py + (sy + 0.5) / sub;
            let inside = false;
            for (const s of near)
              if (distToSegment(qx, qy, s) <= half) {
                inside = true;
                break;
              }
            if (inside) hits++;
          }
        }
        cover = hits / (sub * sub);
      }
      if (cover === 0) continue;
      // Gradient runs along the square's diagonal (user-space 0,0 to size,size).
      const t = (cx + cy) / (2 * size);
      const f = t <= a.at ? 0 : t >= b.at ? 1 : (t - a.at) / (b.at - a.at);
      const o = (py * size + px) * 4;
      for (let c = 0; c < 3; c++) out[o + c] = Math.round(a.rgb[c] + (b.rgb[c] - a.rgb[c]) * f);
      out[o + 3] = Math.round(cover * 255);
    }
  }
  return out;
}

const crcTable = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

export function encodePng(rgba, size) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    Buffer.from(rgba.buffer, rgba.byteOffset + y * size * 4, size * 4).copy(raw, y * (size * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Classic icon file: 32-bit BGRA bitmaps, bottom-up, each with its 1-bit mask.
export function encodeIco(images) {
  const entries = [];
  const bodies = [];
  let offset = 6 + 16 * images.length;
  for (const { size, rgba } of images) {
    const maskRow = Math.ceil(size / 32) * 4;
    const info = Buffer.alloc(40);
    info.writeUInt32LE(40, 0);
    info.writeInt32LE(size, 4);
    info.writeInt32LE(size * 2, 8);
    info.writeUInt16LE(1, 12);
    info.writeUInt16LE(32, 14);
    info.writeUInt32LE(size * size * 4 + maskRow * size, 20);
    const pixels = Buffer.alloc(size * size * 4);
    const mask = Buffer.alloc(maskRow * size);
    for (let y = 0; y < size; y++) {
      const src = (size - 1 - y) * size * 4;
      for (let x = 0; x < size; x++) {
        const s = src + x * 4,
          d = (y * size + x) * 4;
        pixels[d] = rgba[s + 2];
        pixels[d + 1] = rgba[s + 1];
        pixels[d + 2] = rgba[s];
        pixels[d + 3] = rgba[s + 3];
        if (rgba[s + 3] === 0) mask[y * maskRow + (x >> 3)] |= 0x80 >> (x & 7);
      }
    }
    const body = Buffer.concat([info, pixels, mask]);
    const entry = Buffer.alloc(16);
    entry[0] = size;
    entry[1] = size;
    entry.writeUInt16LE(1, 4);
    entry.writeUInt16LE(32, 6);
    entry.writeUInt32LE(body.length, 8);
    entry.writeUInt32LE(offset, 12);
    offset += body.length;
    entries.push(entry);
    bodies.push(body);
  }
  const head = Buffer.alloc(6);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  return Buffer.concat([head, ...entries, ...bodies]);
}

// The sizes of the PNG icons: the page's 512 x 512, the window's 32 x 32, and the rest of the
// desktop's hicolor theme sizes that `cmake --install` puts in place.
export const PNG_SIZES = [16, 32, 48, 64, 128, 256, 512];

export function buildIcons() {
  const mark = parseMark(readLogoSvg());
  const pngs = Object.fromEntries(
    PNG_SIZES.map((size) => [`${size}x${size}.png`, encodePng(renderMark(size, mark), size)]),
  );
  const ico = encodeIco([16, 32, 48].map((size) => ({ size, rgba: renderMark(size, mark) })));
  return { ...pngs, "favicon.ico": ico };
}
