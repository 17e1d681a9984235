import { afterEach, describe, expect, it, vi } from "vitest";
import { runAt } from "../../src/state/runAt";

const DAY = 24 * 3600 * 1000;

describe("a timer for a set moment", () => {
  afterEach(() => void vi.useRealTimers());

  it.each([
    ["a second", 1000],
    ["24 days", 24 * DAY],
    // Beyond what one browser timer can wait (about 24.8 days), such as the end of a monthly rental.
    ["30 days", 30 * DAY],
    ["a year", 365 * DAY],
  ])("%s ahead, runs at that moment and not before", (_name, ahead) => {
    vi.useFakeTimers();
    const due = Date.now() + ahead;
    const fired: number[] = [];
    runAt(due, () => fired.push(Date.now()));
    vi.advanceTimersByTime(ahead - 1);
    expect(fired).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(fired).toEqual([due]);
  });

  it("runs at once for a moment already past, and never once cancelled", () => {
    vi.useFakeTimers();
    const fired: string[] = [];
    runAt(Date.now() - 5000, () => fired.push("past"));
    const cancel = runAt(Date.now() + 40 * DAY, () => fired.push("cancelled"));
    vi.advanceTimersByTime(26 * DAY);
    cancel();
    vi.advanceTimersByTime(20 * DAY);
    expect(fired).toEqual(["past"]);
  });
});
