import { afterEach, describe, expect, it, vi } from "vitest";
import { overlayCommand, overlayMetrics, type OverlayBitmap } from "../../src/stream/overlay";
import { fullscreenKey } from "../../src/stream/fullscreen";
import { hotkeyDigit, switchCount, switchDigit } from "../../src/stream/leaseSwitch";
import type { SurfaceRect } from "../../src/native/commands";
import { logger } from "../../src/reports/reporter";
import {
  nearRects,
  prepareSurface,
  rectOf,
  registerStreamElement,
  streamBox,
  surfaceDecision,
  trackSurface,
  usableRect,
} from "../../src/stream/surface";

describe("the surface rectangle", () => {
  it.each([
    [
      "device pixels at ratio 1.25, each value rounded on its own",
      { left: 10.2, top: 20.6, width: 800.4, height: 450.2 },
      1.25,
      { x: 13, y: 26, width: 1001, height: 563 },
    ],
    [
      "an unknown ratio counts as 1",
      { left: 0.5, top: 1.4, width: 64, height: 64 },
      0,
      { x: 1, y: 1, width: 64, height: 64 },
    ],
  ])("%s", (_name, box, ratio, rect) => expect(rectOf(box, ratio)).toEqual(rect));

  it.each([
    [{ x: 0, y: 0, width: 64, height: 64 }, true],
    [{ x: 0, y: 0, width: 1920, height: 63 }, false],
    [{ x: 0, y: 0, width: 63, height: 1080 }, false],
  ])("%o is usable: %s", (rect, ok) => expect(usableRect(rect)).toBe(ok));

  it("two rectangles are near within 2 pixels in each value", () => {
    const a = { x: 10, y: 10, width: 800, height: 450 };
    expect(nearRects(a, { x: 12, y: 8, width: 802, height: 448 })).toBe(true);
    expect(nearRects(a, { x: 10, y: 10, width: 800, height: 453 })).toBe(false);
  });

  it.each([
    ["a wide container is held by its height", 1000, 360, { width: 640, height: 360 }],
    ["a tall container is held by its width", 800, 900, { width: 800, height: 450 }],
    ["both are rounded", 1001, 1000, { width: 1001, height: 563 }],
  ])("the 16:9 box: %s", (_name, w, h, box) => expect(streamBox(w, h)).toEqual(box));

  it.each([
    [
      { hasElement: false, state: "live", overlayOpen: false, fullscreen: false },
      { visible: false, reason: "yüzey elemanı yok", covered: false },
    ],
    [
      { hasElement: true, state: "connecting", overlayOpen: true, fullscreen: false },
      { visible: false, reason: "yayın connecting", covered: false },
    ],
    [
      { hasElement: true, state: "live", overlayOpen: true, fullscreen: true },
      { visible: false, reason: "overlay açık", covered: true },
    ],
    [
      { hasElement: true, state: "live", overlayOpen: false, fullscreen: true },
      { visible: false, reason: "tam ekran", covered: false },
    ],
    [
      { hasElement: true, state: "live", overlayOpen: false, fullscreen: false },
      { visible: true, reason: "", covered: false },
    ],
  ])("decides %o", (input, decision) => expect(surfaceDecision(input)).toEqual(decision));
});

describe("the overlay", () => {
  const bitmap = (width: number, height: number): OverlayBitmap => ({
    width,
    height,
    rgba: new Uint8Array(width * height * 4),
  });

  it("sends the first filled slot, dismissable only when it is the hint", () => {
    const status = bitmap(3, 2);
    const hint = bitmap(5, 1);
    const both = overlayCommand({ status, notice: null, hint });
    expect(both).toEqual({
      kind: "set",
      body: status.rgba,
      headers: { "x-width": "3", "x-height": "2", "x-dismissable": "0" },
    });
    expect(overlayCommand({ status: null, notice: null, hint })).toEqual({
      kind: "set",
      body: hint.rgba,
      headers: { "x-width": "5", "x-height": "1", "x-dismissable": "1" },
    });
    expect(overlayCommand({ status: null, notice: bitmap(1, 1), hint })).toMatchObject({
      headers: { "x-dismissable": "0" },
    });
    expect(overlayCommand({ status: null, notice: null, hint: null })).toEqual({ kind: "clear" });
  });

  it.each([
    [
      "a small screen draws at the 720 floor",
      600,
      1,
      "neutral" as const,
      { primaryPx: 11, secondaryPx: 9, padX: 12, padY: 7, gap: 4, radius: 7, border: 1 },
    ],
    [
      "a 4K screen doubles the sizes",
      1080,
      2,
      "warning" as const,
      { primaryPx: 32, secondaryPx: 26, padX: 36, padY: 22, gap: 12, radius: 20, border: 3 },
    ],
  ])("%s", (_name, height, ratio, tone, sizes) => expect(overlayMetrics(height, ratio, tone)).toEqual(sizes));
});

describe("keys", () => {
  const key = (code: string, over: Partial<{ altKey: boolean; ctrlKey: boolean; altGraph: boolean }> = {}) => ({
    code,
    altKey: true,
    ctrlKey: false,
    altGraph: false,
    ...over,
  });
  it.each([
    ["Alt+F outside full screen", key("KeyF"), false, true],
    ["Alt+Q outside full screen", key("KeyQ"), false, false],
    ["Alt+Q in full screen", key("KeyQ"), true, true],
    ["Alt+F with AltGraph", key("KeyF", { altGraph: true }), false, false],
    ["Ctrl+Alt+F", key("KeyF", { ctrlKey: true }), true, false],
    ["F without Alt", key("KeyF", { altKey: false }), true, false],
  ])("%s acts on full screen: %s", (_name, e, inFullscreen, acts) => expect(fullscreenKey(e, inFullscreen)).toBe(acts));

  it.each([
    [0, 0],
    [1, 0],
    [2, 2],
    [12, 9],
  ])("%i rentals give a switch count of %i", (rentals, count) => expect(switchCount(rentals)).toBe(count));

  const held = (...codes: string[]) => new Set(codes);
  it.each([
    ["Alt+2 of 3", { code: "Digit2", repeat: false }, held("AltLeft"), 3, 2],
    ["a digit above the count", { code: "Digit4", repeat: false }, held("AltLeft"), 3, null],
    ["the right Alt", { code: "Digit1", repeat: false }, held("AltRight"), 3, null],
    ["with Ctrl held", { code: "Digit1", repeat: false }, held("AltLeft", "ControlLeft"), 3, null],
    ["an auto-repeat", { code: "Digit1", repeat: true }, held("AltLeft"), 3, null],
    ["a single rental", { code: "Digit1", repeat: false }, held("AltLeft"), 0, null],
    ["Digit0", { code: "Digit0", repeat: false }, held("AltLeft"), 9, null],
  ])("%s", (_name, e, keys, count, digit) => expect(switchDigit(e, keys, count)).toBe(digit));

  it.each([
    ["switch-lease-3", 3],
    ["switch-lease-0", null],
    ["switch-lease-10", null],
    ["switch-lease-", null],
  ])("hotkey %s switches to %s", (hotkey, digit) => expect(hotkeyDigit(hotkey)).toBe(digit));
});

/** Runs inside a stand-in shell that hands each command to `seen`, on a fake clock and fake animation frames. */
function recordShell(seen: (cmd: string, args: unknown) => void): void {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "Date"],
  });
  window.__ORVANE_SHELL__ = {
    invoke: async (cmd, args) => {
      seen(cmd, args);
      return null;
    },
    listen: async () => 1,
    unlisten: async () => {},
    appVersion: async () => "1.0.0",
    window: {
      hide: async () => {},
      destroy: async () => {},
      setFullscreen: async () => {},
      onCloseRequested: async () => 1,
      onFocusChanged: async () => 1,
    },
  };
}

/** A stream box whose bounding box is `box(frame)`, the frame counted up by each animation frame. */
function movingBox(box: (frame: number) => { y: number; height: number }) {
  let frame = 0;
  const el = document.createElement("div");
  el.getBoundingClientRect = () => {
    const b = box(frame);
    return DOMRect.fromRect({ x: 18, y: b.y, width: 1118, height: b.height });
  };
  const count = () => {
    frame += 1;
    requestAnimationFrame(count);
  };
  requestAnimationFrame(count);
  return el;
}

describe("the surface follows the stream box as its layout settles and moves", () => {
  const stops: (() => void)[] = [];
  afterEach(() => {
    for (const stop of stops.splice(0)) stop();
    delete window.__ORVANE_SHELL__;
    registerStreamElement(null);
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it.each([
    // The box slides 10 px a frame for five frames, then rests: sent once two frames in a row agree.
    ["settles", (f: number) => ({ y: 200 + 10 * Math.min(f, 5), height: 629 }), [250]],
    // Moving by 1 px a frame is near enough.
    ["creeps", (f: number) => ({ y: 200 + f, height: 629 }), [202]],
    // It never rests: the 21st frame's rectangle is sent all the same.
    ["never rests", (f: number) => ({ y: 200 + 5 * f, height: 629 }), [305]],
    // 63 device pixels high: never shown.
    ["is too low", () => ({ y: 200, height: 63 }), []],
  ])("before the first show, the rectangle of a box that %s", async (_name, box, ys) => {
    const sent: number[] = [];
    recordShell((cmd, args) => {
      if (cmd === "stream_set_surface") sent.push((args as { rect: SurfaceRect }).rect.y);
    });
    stops.push(trackSurface(movingBox(box), true, "", false));
    await vi.advanceTimersByTimeAsync(400);
    // One send at most, whatever the re-checks measure afterwards on a box that keeps its place.
    expect(sent.slice(0, 1)).toEqual(ys);
  });

  it("once shown, a change is sent at the next animation frame", async () => {
    const sent: number[] = [];
    recordShell((cmd, args) => {
      if (cmd === "stream_set_surface") sent.push((args as { rect: SurfaceRect }).rect.y);
    });
    let top = 215;
    const el = document.createElement("div");
    el.getBoundingClientRect = () => DOMRect.fromRect({ x: 18, y: top, width: 1118, height: 629 });
    stops.push(trackSurface(el, true, "", false));
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent).toEqual([215]);
    top = 300;
    window.dispatchEvent(new Event("resize"));
    await vi.advanceTimersByTimeAsync(17);
    expect(sent).toEqual([215, 300]);
  });

  it("the prepare places a usable box at once, and warns after 30 frames of one too small", async () => {
    const commands: { cmd: string; args: unknown }[] = [];
    recordShell((cmd, args) => void commands.push({ cmd, args }));
    const warn = vi.spyOn(logger, "warn").mockImplementation(() => {});
    const box = { y: 215, height: 629 };
    registerStreamElement(movingBox(() => box));
    await prepareSurface();
    expect(commands).toEqual([
      { cmd: "stream_prepare_surface", args: { rect: { x: 18, y: 215, width: 1118, height: 629 } } },
    ]);

    box.height = 63;
    const prepare = prepareSurface();
    await vi.advanceTimersByTimeAsync(16 * 28);
    expect(warn).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(16 * 4);
    await prepare;
    expect(commands).toHaveLength(1);
    expect(warn.mock.calls).toEqual([["[orvane] yayın alanı ölçülemedi", "18,215 1118x63"]]);
  });

  it("measures every send again at 120, 400 and 1200 ms, so a re-check's own send gets its re-checks", async () => {
    const start = Date.now();
    const sent: { at: number; y: number }[] = [];
    recordShell((cmd, args) => {
      if (cmd === "stream_set_surface")
        sent.push({ at: Date.now() - start, y: (args as { rect: SurfaceRect }).rect.y });
    });
    // The box keeps its size; only the layout above it moves it down, which no resize or scroll announces.
    let top = 215;
    const el = document.createElement("div");
    el.getBoundingClientRect = () => DOMRect.fromRect({ x: 18, y: top, width: 1118, height: 629 });
    const stop = trackSurface(el, true, "", false);
    await vi.advanceTimersByTimeAsync(250);
    top = 225;
    await vi.advanceTimersByTimeAsync(1150);
    top = 245;
    await vi.advanceTimersByTimeAsync(5000);
    stop();
    expect(sent.map((s) => s.y)).toEqual([215, 225, 245]);
    // The move at 250 ms is caught by the first send's re-check at 400 ms; the one at 1400 ms by that send's own at 1200 ms.
    expect(sent[1].at - sent[0].at).toBe(400);
    expect(sent[2].at - sent[1].at).toBe(1200);
  });
});
