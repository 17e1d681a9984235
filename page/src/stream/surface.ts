// Where the native stream surface lies: the program draws the stream in a
// child window over the page, so the page measures its stream area in device
// pixels and sends it, and hides the surface whenever page content must be
// seen there.
import { insideShell, invokeIgnored, invoke } from "../native/bridge";
import type { SurfaceRect } from "../native/commands";
import { logger } from "../reports/reporter";
import { logToProgram } from "../reports/upload";

/** Below this many device pixels in either direction the stream is not shown. */
export const MIN_SURFACE_PX = 64;
const PREPARE_FRAMES = 30;
const SETTLE_FRAMES = 20;
const NEAR_PX = 2;
/** After a shown rectangle is sent, the layout is measured again at these delays. */
export const RECHECK_MS = [120, 400, 1200];

/** The element's box in device pixels, each value rounded on its own. */
export function rectOf(box: { left: number; top: number; width: number; height: number }, ratio: number): SurfaceRect {
  const r = ratio > 0 && Number.isFinite(ratio) ? ratio : 1;
  return {
    x: Math.round(box.left * r),
    y: Math.round(box.top * r),
    width: Math.round(box.width * r),
    height: Math.round(box.height * r),
  };
}

export const usableRect = (r: SurfaceRect | null): boolean =>
  !!r && r.width >= MIN_SURFACE_PX && r.height >= MIN_SURFACE_PX;

export const nearRects = (a: SurfaceRect, b: SurfaceRect) =>
  Math.abs(a.x - b.x) <= NEAR_PX &&
  Math.abs(a.y - b.y) <= NEAR_PX &&
  Math.abs(a.width - b.width) <= NEAR_PX &&
  Math.abs(a.height - b.height) <= NEAR_PX;

const sameRect = (a: SurfaceRect | null, b: SurfaceRect) =>
  !!a && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

/** The largest 16:9 box that fits the container. */
export function streamBox(containerWidth: number, containerHeight: number): { width: number; height: number } {
  const width = Math.round(Math.max(0, Math.min(containerWidth, (containerHeight * 16) / 9)));
  return { width, height: Math.round((width * 9) / 16) };
}

let lastSent: SurfaceRect | null = null;
let hideGeneration = 0;
let element: HTMLElement | null = null;
let remeasureHook: (() => void) | null = null;

const measure = (el: HTMLElement) => rectOf(el.getBoundingClientRect(), window.devicePixelRatio);
const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

/** The stream screen's stream box; null when it goes away. */
export function registerStreamElement(el: HTMLElement | null): void {
  element = el;
}

/** The registered stream box, or null when no stream screen shows one. */
export const streamElement = (): HTMLElement | null => element;

/** Places the hidden surface at the stream area before a stream starts. */
export async function prepareSurface(): Promise<void> {
  if (!insideShell() || !element) return;
  const generation = hideGeneration;
  let last: SurfaceRect | null = null;
  for (let frame = 0; frame < PREPARE_FRAMES; frame++) {
    if (generation !== hideGeneration) return;
    const rect = element ? measure(element) : null;
    last = rect ?? last;
    if (rect && usableRect(rect)) {
      lastSent = null;
      await invoke("stream_prepare_surface", { rect }).catch(() => {});
      return;
    }
    await nextFrame();
  }
  logger.warn(
    "[orvane] yayın alanı ölçülemedi",
    last ? `${last.x},${last.y} ${last.width}x${last.height}` : "eleman yok",
  );
}

export function hideSurface(reason = "belirtilmedi", covered = false): void {
  hideGeneration += 1;
  lastSent = null;
  invokeIgnored("stream_hide_surface", { reason, covered });
}

/** Answers whether the rectangle was sent (it differs from the last one sent). */
function sendRect(rect: SurfaceRect): boolean {
  if (sameRect(lastSent, rect)) return false;
  lastSent = rect;
  invokeIgnored("stream_set_surface", { rect });
  return true;
}

/** Runs the re-measure hook: the page's scale changed. */
export function remeasureSurface(): void {
  remeasureHook?.();
}

/**
 * Follows the stream screen's wish: hidden with its reason, or shown at the
 * element and sent again whenever the layout moves it. The answer ends it.
 */
export function trackSurface(el: HTMLElement | null, visible: boolean, reason: string, covered: boolean): () => void {
  if (!insideShell()) return () => {};
  if (!visible || !el) {
    hideSurface(el ? reason : "yüzey elemanı yok", !!el && covered);
    return () => {};
  }
  logToProgram("info", "yüzey gösterilecek: yayın canlı");
  let shown = false;
  let frame: number | null = null;
  let rechecks: ReturnType<typeof setTimeout>[] = [];
  const cancelFrame = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
  const send = (rect: SurfaceRect) => {
    if (!sendRect(rect)) return;
    shown = true;
    for (const t of rechecks) clearTimeout(t);
    // A re-check that sends goes through here too, so the moved box is measured again after it.
    rechecks = RECHECK_MS.map((ms) =>
      setTimeout(() => {
        const again = measure(el);
        if (usableRect(again)) send(again);
      }, ms),
    );
  };
  const onChange = () => {
    cancelFrame();
    if (shown && lastSent) {
      frame = requestAnimationFrame(() => {
        frame = null;
        const rect = measure(el);
        if (usableRect(rect)) send(rect);
      });
      return;
    }
    // Not shown yet: wait until two frames in a row agree, so the surface does not jump while the layout settles.
    let previous: SurfaceRect | null = null;
    let frames = 0;
    const step = () => {
      frame = null;
      const rect = measure(el);
      frames += 1;
      if (usableRect(rect) && previous && nearRects(rect, previous)) return send(rect);
      if (frames > SETTLE_FRAMES) {
        if (usableRect(rect)) send(rect);
        return;
      }
      previous = rect;
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
  };
  const resize = new ResizeObserver(onChange);
  resize.observe(el);
  window.addEventListener("resize", onChange);
  window.addEventListener("scroll", onChange, { capture: true, passive: true });
  remeasureHook = onChange;
  onChange();
  return () => {
    resize.disconnect();
    window.removeEventListener("resize", onChange);
    window.removeEventListener("scroll", onChange, { capture: true });
    cancelFrame();
    for (const t of rechecks) clearTimeout(t);
    if (remeasureHook === onChange) remeasureHook = null;
    hideSurface("yüzey sökülüyor");
  };
}

/** The stream screen's decision: the surface is seen only over a live stream with nothing of the page on top. */
export function surfaceDecision(input: {
  hasElement: boolean;
  state: string;
  overlayOpen: boolean;
  fullscreen: boolean;
}): {
  visible: boolean;
  reason: string;
  covered: boolean;
} {
  const { hasElement, state, overlayOpen, fullscreen } = input;
  const reason = !hasElement
    ? "yüzey elemanı yok"
    : state !== "live"
      ? `yayın ${state}`
      : overlayOpen
        ? "overlay açık"
        : fullscreen
          ? "tam ekran"
          : "";
  return { visible: reason === "", reason, covered: hasElement && state === "live" && overlayOpen };
}
