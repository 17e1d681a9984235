// Checks the built page in ../dist: exactly the six files the shell embeds.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";

const dist = new URL("../../dist/", import.meta.url);

test("dist holds the six page files with content-derived names", () => {
  const files = readdirSync(dist).sort();
  assert.equal(files.length, 6, files.join(", "));
  const patterns = [
    /^512x512-[a-z0-9]{8}\.png$/,
    /^chunk-[a-z0-9]{8}\.css$/,
    /^chunk-[a-z0-9]{8}\.js$/,
    /^favicon-[a-z0-9]{8}\.ico$/,
    /^index\.html$/,
    /^logo-[a-z0-9]{8}\.svg$/,
  ];
  for (const p of patterns) assert.ok(files.some((f) => p.test(f)), `missing ${p}`);
});

test("the start page links its files in order and has no inline script or style", () => {
  const files = readdirSync(dist);
  const find = (re) => files.find((f) => re.test(f));
  const html = readFileSync(new URL("index.html", dist), "utf8");
  assert.match(html, /^<!doctype html>/i);
  assert.match(html, /<html lang="tr">/);
  const order = [
    /<meta charset="UTF-8"/,
    /<meta name="viewport" content="width=device-width, initial-scale=1"/,
    /<!--[^>]*packages\/brand[^>]*-->/,
    new RegExp(`<link rel="icon" href="/${find(/^favicon-/)}" sizes="any"`),
    /<title>Orvane<\/title>/,
    new RegExp(`<link rel="stylesheet" crossorigin href="/${find(/^chunk-.*\.css$/)}"`),
    new RegExp(`<script type="module" crossorigin src="/${find(/^chunk-.*\.js$/)}"></script>`),
    /<body>\s*<div id="root"><\/div>\s*<\/body>/,
  ];
  let at = 0;
  for (const re of order) {
    const m = re.exec(html.slice(at));
    assert.ok(m, `not found in order: ${re}`);
    at += m.index + m[0].length;
  }
  assert.equal((html.match(/<script/g) ?? []).length, 1);
  assert.doesNotMatch(html, /<style|style=/);
});

test("fonts are inside the style sheet and the script names the logo file", () => {
  const files = readdirSync(dist);
  const css = readFileSync(new URL(files.find((f) => f.endsWith(".css")), dist), "utf8");
  const js = readFileSync(new URL(files.find((f) => f.endsWith(".js")), dist), "utf8");
  assert.ok((css.match(/url\(data:font\/woff2/g) ?? []).length >= 3);
  assert.doesNotMatch(css, /url\([^)]*\.woff2\)/);
  assert.ok(js.includes(`/${files.find((f) => f.startsWith("logo-"))}`));
  const png = readFileSync(new URL(files.find((f) => f.startsWith("512x512-")), dist));
  assert.equal(png.readUInt32BE(16), 512);
  assert.equal(png.readUInt32BE(20), 512);
});

test("a script edit renames the script and changes its hash, and nothing else", async () => {
  const { build } = await import("vite");
  const { mkdtempSync, rmSync } = await import("node:fs");
  const { tmpdir } = await import("node:os");
  const { join } = await import("node:path");
  const { createHash } = await import("node:crypto");
  const out = mkdtempSync(join(tmpdir(), "orvane-page-"));
  try {
    await build({
      configFile: new URL("../vite.config.ts", import.meta.url).pathname,
      logLevel: "silent",
      build: { outDir: out, emptyOutDir: true },
      plugins: [
        {
          name: "edit-entry",
          transform(code, id) {
            if (id.endsWith("/src/main.tsx")) return `${code}\ndocument.documentElement.dataset.edited = "1";\n`;
          },
        },
      ],
    });
    const before = readdirSync(dist).sort();
    const after = readdirSync(out).sort();
    const js = (list) => list.find((f) => /^chunk-.*\.js$/.test(f));
    const sha = (path) => createHash("sha256").update(readFileSync(path)).digest("base64");
    assert.notEqual(js(after), js(before));
    assert.notEqual(sha(join(out, js(after))), sha(new URL(js(before), dist)));
    assert.ok(readFileSync(join(out, "index.html"), "utf8").includes(`/${js(after)}`));
    // the other files keep their names: they are named after their own content
    assert.deepEqual(after.filter((f) => f !== js(after) && f !== "index.html"),
                     before.filter((f) => f !== js(before) && f !== "index.html"));
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
