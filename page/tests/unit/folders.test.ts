// The page's folders import one way: the bridge folder is a leaf and no folder reaches back into
// one that imports it, so a piece shared by two folders lives below both of them.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), "../../src");
const IMPORT = /\bfrom\s*"(\.[^"]+)"|\bimport\s*\(?\s*"(\.[^"]+)"/g;

/** Folder → the other folders of src/ it imports, read from the import statements. */
function folderGraph(): Map<string, Set<string>> {
  const graph = new Map<string, Set<string>>();
  const folderOf = (path: string) => {
    const parts = relative(SRC, path).split(sep);
    if (parts.length < 2 || parts[0] === "..") return null;
    // Each screen is a folder of its own.
    return parts[0] === "screens" && parts.length > 2 ? `${parts[0]}/${parts[1]}` : parts[0];
  };
  for (const entry of readdirSync(SRC, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !/\.tsx?$/.test(entry.name)) continue;
    const file = join(entry.parentPath, entry.name);
    const from = folderOf(file);
    if (!from) continue;
    const targets = graph.get(from) ?? graph.set(from, new Set()).get(from)!;
    for (const m of readFileSync(file, "utf8").matchAll(IMPORT)) {
      const to = folderOf(resolve(dirname(file), m[1] ?? m[2]));
      if (to && to !== from) targets.add(to);
    }
  }
  return graph;
}

/** One chain of folders that leads back to where it began, or null when the graph has none. */
function findCycle(graph: Map<string, Set<string>>): string[] | null {
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (folder: string): string[] | null => {
    const at = path.indexOf(folder);
    if (at >= 0) return [...path.slice(at), folder];
    if (done.has(folder)) return null;
    path.push(folder);
    for (const next of graph.get(folder) ?? []) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    path.pop();
    done.add(folder);
    return null;
  };
  for (const folder of graph.keys()) {
    const cycle = visit(folder);
    if (cycle) return cycle;
  }
  return null;
}

describe("the page's folders", () => {
  const graph = folderGraph();

  it("read the imports of every folder", () => {
    expect(graph.get("app")).toContain("native");
    expect(graph.get("screens/lease")).toContain("screens/home");
  });

  it("keep the bridge to the program a leaf", () => {
    expect([...(graph.get("native") ?? [])]).toEqual([]);
  });

  it("import one way", () => {
    expect(findCycle(graph)?.join(" → ") ?? null).toBeNull();
  });
});
