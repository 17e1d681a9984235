/// <reference types="vitest/config" />
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants as zlib } from "node:zlib";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fontSubsets } from "./packages/fonts/fontSubset.ts";

const brandIcon = fileURLToPath(new URL("./packages/brand/app-icon/512x512.png", import.meta.url));

// The 512 x 512 brand icon ships with the page although no page file refers to it.
function emitBrandIcon(): Plugin {
  return {
    name: "orvane-brand-icon",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", name: "512x512.png", source: readFileSync(brandIcon) });
    },
  };
}

// The start page loads its style sheet before its one module script.
function styleBeforeScript(): Plugin {
  return {
    name: "orvane-style-before-script",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const link = /\s*<link rel="stylesheet"[^>]*>/.exec(html);
        const script = /<script type="module"[^>]*><\/script>/.exec(html);
        if (!link || !script || link.index < script.index) return html;
        const without = html.slice(0, link.index) + html.slice(link.index + link[0].length);
        return without.replace(script[0], `${link[0].trim()}\n    ${script[0]}`);
      },
    },
  };
}

/** The six files' size as the program packs them (Brotli at its best quality), printed after each build. */
export function packedSize(dir: string): { files: [string, number][]; total: number } {
  const files = readdirSync(dir)
    .sort()
    .map((name): [string, number] => {
      const data = readFileSync(join(dir, name));
      return [
        name,
        brotliCompressSync(data, {
          params: { [zlib.BROTLI_PARAM_QUALITY]: 11, [zlib.BROTLI_PARAM_SIZE_HINT]: data.length },
        }).length,
      ];
    });
  return { files, total: files.reduce((sum, [, n]) => sum + n, 0) };
}

function printPackedSize(): Plugin {
  return {
    name: "orvane-packed-size",
    apply: "build",
    writeBundle(options) {
      if (!options.dir) return;
      const { files, total } = packedSize(options.dir);
      for (const [name, n] of files) this.info(`packed ${name.padEnd(24)} ${(n / 1000).toFixed(1).padStart(7)} kB`);
      this.info(`packed total (${files.length} files)   ${(total / 1000).toFixed(1).padStart(7)} kB`);
    },
  };
}

const fontFile = /\.woff2?$/;

export default defineConfig({
  plugins: [react(), tailwindcss(), fontSubsets(), emitBrandIcon(), styleBeforeScript(), printPackedSize()],
  base: "/",
  build: {
    outDir: fileURLToPath(new URL("../dist", import.meta.url)),
    emptyOutDir: true,
    assetsDir: "",
    cssCodeSplit: false,
    modulePreload: false,
    // The program embeds six files, the page's code in one script (no code splitting), which the
    // design sizes at about 659 kB unpacked; only a script past that size is worth a warning.
    chunkSizeWarningLimit: 660,
    target: "es2022",
    // Fonts always travel inside the style sheet; every other asset stays a file.
    assetsInlineLimit: (file) => fontFile.test(file),
    rolldownOptions: {
      output: {
        codeSplitting: false,
        hashCharacters: "base36",
        entryFileNames: "chunk-[hash:8].js",
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? "";
          if (name.endsWith(".css")) return "chunk-[hash:8][extname]";
          return "[name]-[hash:8][extname]";
        },
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
  },
});
