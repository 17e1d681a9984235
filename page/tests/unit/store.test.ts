import { describe, expect, it } from "vitest";
import { createStore } from "../../src/state/store";

describe("store", () => {
  it("tells every watcher after a change, in a value or derived from the current one", () => {
    const s = createStore({ n: 1 });
    const seen: number[] = [];
    s.subscribe(() => seen.push(s.get().n));
    s.set({ n: 2 });
    s.set((c) => ({ n: c.n * 10 }));
    expect(seen).toEqual([2, 20]);
    expect(s.get()).toEqual({ n: 20 });
  });

  it("a watcher that stops itself or another while being told does not break the round", () => {
    const s = createStore(0);
    const calls: string[] = [];
    let stopB: () => void = () => {};
    const stopA = s.subscribe(() => {
      calls.push("a");
      stopA();
      stopB();
    });
    stopB = s.subscribe(() => calls.push("b"));
    s.set(1);
    s.set(2);
    // b was told in the first round (it was a watcher when it began), never after.
    expect(calls).toEqual(["a", "b"]);
  });
});
