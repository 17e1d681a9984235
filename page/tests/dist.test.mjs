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
  for (const p of patterns)
    assert.ok(
      files.some((f) => p.test(f)),
      `missing ${p}`,
    );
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
  const css = readFileSync(
    new URL(
      files.find((f) => f.endsWith(".css")),
      dist,
    ),
    "utf8",
  );
  const js = readFileSync(
    new URL(
      files.find((f) => f.endsWith(".js")),
      dist,
    ),
    "utf8",
  );
  assert.ok((css.match(/url\(data:font\/woff2/g) ?? []).length >= 3);
  assert.doesNotMatch(css, /url\([^)]*\.woff2\)/);
  assert.ok(js.includes(`/${files.find((f) => f.startsWith("logo-"))}`));
  const png = readFileSync(
    new URL(
      files.find((f) => f.startsWith("512x512-")),
      dist,
    ),
  );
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
    assert.deepEqual(
      after.filter((f) => f !== js(after) && f !== "index.html"),
      before.filter((f) => f !== js(before) && f !== "index.html"),
    );
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

// Raised from 200 kB when the account dialog's screens (balance, card and transfer top-up, support,
// legal texts) came in: they add about 12 kB packed, and the framework and fonts that make up most
// of the rest leave nothing of that size to cut. Raised again to 222 kB for the rental screens (renting,
// the rental bar, the rental screen and its dialogs, invites, renewal): about 11 kB packed after the
// bar's menu was built without a positioning library (which alone cost 9 kB). Raised to 225 kB for the
// stream settings (the quality and preference rules and the settings' stream tab): about 2.5 kB packed.
// Raised to 235 kB for the stream itself (the controller, the native surface with its overlay bitmaps,
// full screen and rental switching, the stream screen's states, figures and dialogs): about 10 kB packed.
// Raised to 236 kB when a failed update became skippable again, the full-screen stream area learnt the
// stage's scale and pop-ups beside the picture stopped hiding it: about 0.2 kB packed, past a page that
// already stood within 0.1 kB of the old limit.
const PACKED_LIMIT = 236_000;

test("the six files pack (Brotli, best quality, as the program packs them) under 236 kB", async () => {
  const { brotliCompressSync, constants } = await import("node:zlib");
  const sizes = readdirSync(dist).map((f) => {
    const data = readFileSync(new URL(f, dist));
    return [
      f,
      brotliCompressSync(data, {
        params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: data.length },
      }).length,
    ];
  });
  const total = sizes.reduce((sum, [, n]) => sum + n, 0);
  assert.ok(total < PACKED_LIMIT, `packed ${total} bytes: ${sizes.map(([f, n]) => `${f} ${n}`).join(", ")}`);
});

/** Every character the page can show: its text tables (each function with sample values) and its formatters. */
async function shownCharacters() {
  const { createServer } = await import("vite");
  const server = await createServer({
    configFile: false,
    root: new URL("..", import.meta.url).pathname,
    server: { middlewareMode: true },
    appType: "custom",
    logLevel: "silent",
  });
  try {
    const { TEXTS } = await server.ssrLoadModule("/src/i18n/texts.ts");
    const format = await server.ssrLoadModule("/src/i18n/format.ts");
    const out = [];
    const samples = [0, 1, 2, 5, 125, 3600, "on", "off", "mixed", "hour", "day", "week", "month", "Ad"];
    const walk = (v) => {
      if (typeof v === "string") out.push(v);
      else if (typeof v === "function")
        for (const s of samples) {
          try {
            out.push(String(v(...Array(Math.max(1, v.length)).fill(s))));
          } catch {
            // a sample of the wrong kind for this text
          }
        }
      else if (v && typeof v === "object") Object.values(v).forEach(walk);
    };
    walk(TEXTS);
    for (const lang of ["tr", "en"]) {
      out.push(
        format.formatMoney(-123456789, lang),
        format.formatDuration(90061, lang),
        format.formatRemaining(59, lang),
        format.formatMinutes(2885, lang),
      );
      for (let m = 0; m < 12; m++)
        for (const hour of [9, 21]) out.push(format.formatDateTime(new Date(2026, m, 3, hour, 5), lang));
    }
    // the style sheet sets labels in capitals, in either language
    const text = out.join("");
    const cased = [text, text.toLocaleUpperCase("tr"), text.toLocaleUpperCase("en"), text.toLocaleLowerCase("tr")].join(
      "",
    );
    return new Set([...cased].filter((c) => c >= " "));
  } finally {
    await server.close();
  }
}

/** The code points a WOFF2 face maps, read with fontTools (an independent reader). */
async function codePoints(data) {
  const { execFileSync } = await import("node:child_process");
  const { mkdtempSync, rmSync, writeFileSync } = await import("node:fs");
  const { tmpdir } = await import("node:os");
  const { join } = await import("node:path");
  const dir = mkdtempSync(join(tmpdir(), "orvane-fonts-"));
  try {
    const file = join(dir, "face.woff2");
    writeFileSync(file, data);
    const xml = execFileSync("fonttools", ["ttx", "-q", "-t", "cmap", "-o", "-", file], {
      encoding: "utf8",
      maxBuffer: 1 << 24,
    });
    return new Set([...xml.matchAll(/<map code="0x([0-9a-f]+)"/g)].map((m) => parseInt(m[1], 16)));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function embeddedFaces() {
  const css = readFileSync(
    new URL(
      readdirSync(dist).find((f) => f.endsWith(".css")),
      dist,
    ),
    "utf8",
  );
  return Promise.all(
    [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map(async ([, body]) => ({
      family: /font-family:\s*"?([^";]+)"?/.exec(body)[1],
      points: await codePoints(Buffer.from(/url\(["']?data:font\/woff2;base64,([^)"']+)/.exec(body)[1], "base64")),
    })),
  );
}

test("the embedded faces are cut down, yet keep every character of the page that the original faces have", async () => {
  const originals = new URL("../packages/fonts/", import.meta.url);
  const [shown, list, originalSans, originalMono] = await Promise.all([
    shownCharacters(),
    embeddedFaces(),
    Promise.all(
      ["inter-latin-wght-normal.woff2", "inter-latin-ext-wght-normal.woff2"].map((f) =>
        codePoints(readFileSync(new URL(f, originals))),
      ),
    ),
    codePoints(readFileSync(new URL("geist-mono-latin-wght-normal.woff2", originals))),
  ]);
  const latin1 = [...Array(0x5f).keys()].map((i) => 0x20 + i).concat([...Array(0x60).keys()].map((i) => 0xa0 + i));
  const sansFaces = list.filter((f) => f.family === "Inter Variable");
  const sans = new Set(sansFaces.flatMap((f) => [...f.points]));
  const original = new Set(originalSans.flatMap((p) => [...p]));
  const mono = list.find((f) => f.family === "Paper Mono");
  assert.equal(sansFaces.length, 2);
  for (const ch of "çğıİöşüÇĞÖŞÜ₺…—")
    assert.ok(shown.has(ch), `${ch} is not among the shown characters: the check would miss it`);
  // what the cut faces lack is only what the published faces never had
  const lacking = (set) => [...shown].filter((c) => !set.has(c.codePointAt(0)));
  assert.deepEqual(lacking(sans), lacking(original), "characters the cut faces lost");
  const lost = (cut, from) => latin1.filter((c) => from.has(c) && !cut.has(c)).map((c) => c.toString(16));
  assert.deepEqual(lost(sans, original), [], "Latin-1 characters the sans faces lost");
  assert.deepEqual(lost(mono.points, originalMono), [], "Latin-1 characters the mono face lost");
  // cut down: the original faces map far more than Latin-1 and the page's own characters
  assert.ok(sans.size < 0.5 * original.size, `the sans faces still map ${sans.size} of ${original.size} characters`);
});

test("the page builds without a warning", async () => {
  const { spawnSync } = await import("node:child_process");
  const { mkdtempSync, rmSync } = await import("node:fs");
  const { tmpdir } = await import("node:os");
  const { join } = await import("node:path");
  const out = mkdtempSync(join(tmpdir(), "orvane-page-"));
  try {
    const page = new URL("..", import.meta.url).pathname;
    const run = spawnSync(
      process.execPath,
      ["node_modules/vite/bin/vite.js", "build", "--outDir", out, "--emptyOutDir"],
      {
        cwd: page,
        encoding: "utf8",
        env: { ...process.env, NO_COLOR: "1" },
      },
    );
    assert.equal(run.status, 0, run.stderr);
    const printed = `${run.stdout}\n${run.stderr}`;
    assert.doesNotMatch(printed, /\(!\)|warning/i, printed);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
