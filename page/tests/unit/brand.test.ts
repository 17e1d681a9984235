// @vitest-environment node
import { readFileSync } from "node:fs";
import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
// @ts-expect-error plain ES module of the brand package, no type declarations
import { PNG_SIZES, buildIcons, renderMark } from "../../packages/brand/mark.mjs";

const iconDir = new URL("../../packages/brand/app-icon/", import.meta.url);

function pngPixels(png: Buffer): { width: number; height: number; rgba: Buffer } {
  expect(png.subarray(0, 8).toString("hex")).toBe("89504e470d0a1a0a");
  let pos = 8;
  let width = 0;
  let height = 0;
  const data: Buffer[] = [];
  while (pos < png.length) {
    const len = png.readUInt32BE(pos);
    const type = png.toString("ascii", pos + 4, pos + 8);
    const body = png.subarray(pos + 8, pos + 8 + len);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      expect([body[8], body[9]]).toEqual([8, 6]);
    }
    if (type === "IDAT") data.push(body);
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(data));
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    expect(raw[y * (width * 4 + 1)]).toBe(0);
    raw.copy(rgba, y * width * 4, y * (width * 4 + 1) + 1, (y + 1) * (width * 4 + 1));
  }
  return { width, height, rgba };
}

describe("brand icons", { timeout: 30000 }, () => {
  it("committed PNGs hold exactly the pixels drawn from logo.svg", () => {
    for (const size of PNG_SIZES) {
      const png = pngPixels(readFileSync(new URL(`${size}x${size}.png`, iconDir)));
      expect([png.width, png.height]).toEqual([size, size]);
      expect(Buffer.from(renderMark(size)).equals(png.rgba)).toBe(true);
    }
  });

  it("committed favicon is byte for byte what the generator makes", () => {
    const ico = readFileSync(new URL("favicon.ico", iconDir));
    expect(ico.equals(buildIcons()["favicon.ico"])).toBe(true);
    // three 32-bit images: 16, 32, 48
    expect(ico.readUInt16LE(4)).toBe(3);
    const sizes = [0, 1, 2].map((i) => ico[6 + 16 * i]);
    const depths = [0, 1, 2].map((i) => ico.readUInt16LE(6 + 16 * i + 6));
    expect(sizes).toEqual([16, 32, 48]);
    expect(depths).toEqual([32, 32, 32]);
  });

  it("the mark is transparent in the corners and opaque on the shield's top edge", () => {
    const px = renderMark(48);
    expect(px[3]).toBe(0); // top-left corner
    const x = 24,
      y = Math.floor((48 / 512) * 48); // row through the apex of the shield
    expect(px[(y * 48 + x) * 4 + 3]).toBeGreaterThan(200);
  });
});
