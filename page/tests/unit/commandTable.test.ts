// @vitest-environment node
// The page's map of native commands against the program's command table in
// src/app/dispatch/dispatcher.cpp: the same names, the same way of answering
// (on the main thread at once, or from a task), and the same argument keys.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { COMMAND_SHAPES, type CommandRuns } from "../../src/native/commandShapes";

const DISPATCHER = new URL("../../../src/app/dispatch/dispatcher.cpp", import.meta.url);

interface NativeCommand {
  runs: CommandRuns;
  args: Record<string, "required" | "optional">;
}

/** The table's entries and the argument keys each handler reads, from the program's source. */
function nativeTable(source: string): Map<string, NativeCommand> {
  // Each handler is a member function of the dispatcher; its body runs to the next one.
  const bodies = new Map<string, string>();
  const heads = [...source.matchAll(/^ {2}CommandResult<\w+> (\w+)\(const Invocation&/gm)];
  heads.forEach((head, i) => {
    const end = i + 1 < heads.length ? heads[i + 1].index : source.indexOf("\n};", head.index);
    bodies.set(head[1], source.slice(head.index, end));
  });
  const table = new Map<string, NativeCommand>();
  for (const [, name, runs, handler] of source.matchAll(/\{"(\w+)", \{Runs::(\w+), (?:nullptr, )?&I::(\w+)/g)) {
    const body = bodies.get(handler);
    if (body === undefined) throw new Error(`no handler ${handler} for ${name}`);
    const args: NativeCommand["args"] = {};
    for (const [, reader, key] of body.matchAll(/\.(\w+)\("(\w+)"\)/g)) {
      if (reader === "require") continue;
      args[key] = reader.startsWith("optional_") ? "optional" : "required";
    }
    table.set(name, { runs: runs === "Main" ? "main" : "task", args });
  }
  return table;
}

describe("the page's native commands", () => {
  const native = nativeTable(readFileSync(DISPATCHER, "utf8"));
  const page = new Map<string, NativeCommand>(Object.entries(COMMAND_SHAPES));

  it("are the program's commands, name for name", () => {
    expect(native.size).toBeGreaterThan(0);
    expect([...page.keys()].sort()).toEqual([...native.keys()].sort());
  });

  it("answer as the program answers them and send the keys its handlers read", () => {
    for (const [name, shape] of page) {
      const table = native.get(name);
      if (!table) continue; // named by the test above
      expect({ name, runs: shape.runs }).toEqual({ name, runs: table.runs });
      expect({ name, keys: Object.keys(shape.args).sort() }).toEqual({ name, keys: Object.keys(table.args).sort() });
      // A key the program requires is one the page always sends.
      for (const [key, need] of Object.entries(table.args)) {
        if (need === "required") expect({ name, key, need: shape.args[key] }).toEqual({ name, key, need: "required" });
      }
    }
  });
});
