import { afterEach, describe, expect, it, vi } from "vitest";
import { setOverlaySlot, type OverlayBitmap } from "../../src/stream/overlay";

const bitmap = (width: number, height: number): OverlayBitmap => ({
  width,
  height,
  rgba: new Uint8Array(width * height * 4),
});

afterEach(() => {
  vi.useRealTimers();
  delete window.__ORVANE_SHELL__;
});

describe("overlay slots", () => {
  it("send one command per turn, in order, a clear never overtaking an earlier set", async () => {
    vi.useFakeTimers();
    const sent: string[] = [];
    let releaseFirst: () => void = () => {};
    const first = new Promise<void>((r) => (releaseFirst = r));
    window.__ORVANE_SHELL__ = {
      invoke: async (command: string, _args?: unknown, raw?: { body: Uint8Array; headers: Record<string, string> }) => {
        const n = sent.push(
          raw
            ? `${command} ${raw.headers["x-width"]}x${raw.headers["x-height"]} ${raw.headers["x-dismissable"]}`
            : command,
        );
        if (n === 1) await first;
        return null;
      },
      listen: async () => 0,
      unlisten: async () => {},
      appVersion: async () => "test",
      window: {
        hide: async () => {},
        destroy: async () => {},
        setFullscreen: async () => {},
        onCloseRequested: async () => 0,
        onFocusChanged: async () => 0,
      },
    };
    setOverlaySlot("hint", bitmap(4, 2));
    setOverlaySlot("status", bitmap(8, 3));
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(["stream_set_overlay 8x3 0"]);

    setOverlaySlot("status", null);
    await vi.advanceTimersByTimeAsync(0);
    setOverlaySlot("hint", null);
    await vi.advanceTimersByTimeAsync(0);
    // The first command has not answered yet, so nothing else has gone.
    expect(sent).toHaveLength(1);
    releaseFirst();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(["stream_set_overlay 8x3 0", "stream_set_overlay 4x2 1", "stream_clear_overlay"]);
  });
});
