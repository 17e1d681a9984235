// Build step for the page's fonts: the faces in this folder are cut down to the
// characters the page can show (Latin-1 and every character of its sources and
// of the dates and amounts it formats) before they are inlined into the style
// sheet. The originals stay here; the subsets are made from them on each build.
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import type { Plugin } from "vite";
import { formatClockOrDate, formatDateTime, formatMoney } from "../../src/i18n/format.ts";

const run = promisify(execFile);

const originals = fileURLToPath(new URL(".", import.meta.url));
const pageRoot = fileURLToPath(new URL("../..", import.meta.url));
const sources = join(pageRoot, "src");
const subsets = join(pageRoot, "node_modules", ".orvane-fonts");

export const FACES = [
  "inter-latin-wght-normal.woff2",
  "inter-latin-ext-wght-normal.woff2",
  "geist-mono-latin-wght-normal.woff2",
];

// Kept: kerning and the two features the style sheet turns on (cv11, ss01). The
// other features (fractions, contextual alternates, ligatures...) would bring
// glyphs the page never asks for; style-menu names and metric variations are
// of no use to a web font either.
const SUBSET_OPTIONS = [
  "--flavor=woff2",
  "--layout-features=kern,cv11,ss01",
  "--no-hinting",
  "--name-IDs=1,2",
  "--drop-tables+=STAT,MVAR",
];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

/** What the formatters add beyond the texts: month names, separators, the narrow spaces of clock times. */
function formattedSamples(): string {
  const out: string[] = [];
  for (const lang of ["tr", "en"] as const) {
    out.push(formatMoney(-123456789, lang));
    for (let month = 0; month < 12; month++) {
      for (const hour of [9, 21]) {
        const at = new Date(2026, month, 15, hour, 30);
        out.push(
          formatDateTime(at, lang),
          formatClockOrDate(at, lang, at),
          formatClockOrDate(at, lang, new Date(2026, month, 16)),
        );
      }
    }
  }
  return out.join("");
}

/** The code points every face must keep, in ascending order. */
export function pageCodePoints(): number[] {
  const points = new Set<number>();
  for (let c = 0x20; c <= 0x7e; c++) points.add(c);
  for (let c = 0xa0; c <= 0xff; c++) points.add(c);
  const text =
    sourceFiles(sources)
      .map((f) => readFileSync(f, "utf8"))
      .join("") + formattedSamples();
  // Labels are set in capitals by the style sheet, in the page's language: ğ shows as Ğ, i as İ.
  const cased = [
    text,
    text.toLocaleUpperCase("tr"),
    text.toLocaleLowerCase("tr"),
    text.toUpperCase(),
    text.toLowerCase(),
  ].join("");
  for (const ch of cased) {
    const c = ch.codePointAt(0)!;
    if (c >= 0x20 && !(c >= 0x7f && c < 0xa0)) points.add(c);
  }
  return [...points].sort((a, b) => a - b);
}

async function makeSubsets(): Promise<void> {
  const unicodes = pageCodePoints()
    .map((c) => c.toString(16).padStart(4, "0"))
    .join(",");
  const key = createHash("sha256");
  key.update(unicodes).update(SUBSET_OPTIONS.join(" "));
  for (const face of FACES) key.update(readFileSync(join(originals, face)));
  const stamp = join(subsets, "stamp");
  const digest = key.digest("hex");
  try {
    if (readFileSync(stamp, "utf8") === digest) return;
  } catch {
    // no subsets made yet
  }
  mkdirSync(subsets, { recursive: true });
  await Promise.all(
    FACES.map((face) =>
      run("pyftsubset", [
        join(originals, face),
        `--unicodes=${unicodes}`,
        `--output-file=${join(subsets, face)}`,
        ...SUBSET_OPTIONS,
      ]).catch((e: Error) => {
        throw new Error(
          `pyftsubset could not cut ${face} (Debian package fonttools with python3-brotli): ${e.message}`,
        );
      }),
    ),
  );
  writeFileSync(stamp, digest);
}

/**
 * Resolves "@orvane-fonts/<face>" in the style sheet: to the subsets in a build,
 * to the originals when serving for development and tests.
 */
export function fontSubsets(): Plugin {
  let building = false;
  return {
    name: "orvane-font-subsets",
    config(_, env) {
      building = env.command === "build";
      return { resolve: { alias: { "@orvane-fonts": building ? subsets : originals } } };
    },
    async buildStart() {
      if (building) await makeSubsets();
    },
  };
}
