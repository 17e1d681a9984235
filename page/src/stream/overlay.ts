// The messages drawn over a full-screen stream. The program shows one ready
// bitmap above the picture; the page keeps three slots in priority order and
// sends the first filled one, drawn here on a canvas.
import { insideShell, invoke, invokeRaw } from "../native/bridge";

export interface OverlayBitmap {
  width: number;
  height: number;
  /** Rows from the top, four bytes a pixel: red, green, blue, alpha (not premultiplied). */
  rgba: Uint8Array;
}

export type OverlaySlot = "status" | "notice" | "hint";
export type OverlayTone = "neutral" | "warning";
const ORDER: readonly OverlaySlot[] = ["status", "notice", "hint"];

export type OverlayCommand = { kind: "set"; body: Uint8Array; headers: Record<string, string> } | { kind: "clear" };

/** The command for the slots' contents: the first filled slot, dismissable only when it is the hint. */
export function overlayCommand(slots: Readonly<Record<OverlaySlot, OverlayBitmap | null>>): OverlayCommand {
  const slot = ORDER.find((s) => slots[s]);
  const bitmap = slot ? slots[slot] : null;
  if (!slot || !bitmap) return { kind: "clear" };
  return {
    kind: "set",
    body: bitmap.rgba,
    headers: {
      "x-width": String(bitmap.width),
      "x-height": String(bitmap.height),
      "x-dismissable": slot === "hint" ? "1" : "0",
    },
  };
}

const slots: Record<OverlaySlot, OverlayBitmap | null> = { status: null, notice: null, hint: null };
let recomputeQueued = false;
let commands: Promise<unknown> = Promise.resolve();

function recompute(): void {
  recomputeQueued = false;
  const command = overlayCommand(slots);
  // One after the other, so that a clear never overtakes an earlier set.
  commands = commands
    .then(() =>
      command.kind === "set"
        ? invokeRaw("stream_set_overlay", command.body, command.headers)
        : invoke("stream_clear_overlay"),
    )
    .catch(() => {});
}

export function setOverlaySlot(slot: OverlaySlot, bitmap: OverlayBitmap | null): void {
  if (slots[slot] === bitmap) return;
  slots[slot] = bitmap;
  if (!insideShell() || recomputeQueued) return;
  // Several changes in one turn of the task queue give one command.
  recomputeQueued = true;
  setTimeout(recompute, 0);
}

const FONT = "system-ui, sans-serif";
const LOOK = {
  warning: {
    fill: "rgba(20, 10, 2, 0.86)",
    stroke: "rgba(251, 146, 60, 0.75)",
    primary: "#fdba74",
    secondary: "rgba(255, 255, 255, 0.72)",
  },
  neutral: {
    fill: "rgba(16, 13, 10, 0.86)",
    stroke: "rgba(232, 196, 106, 0.24)",
    primary: "#f7ecd3",
    secondary: "#a89a7a",
  },
};

/** Sizes of the bitmap for a screen: it scales with the screen's height in device pixels, from 720 up. */
export function overlayMetrics(screenHeightCss: number, ratio: number, tone: OverlayTone) {
  const o = Math.max(720, Math.round(screenHeightCss * (ratio > 0 ? ratio : 1))) / 1080;
  return {
    primaryPx: Math.round(16 * o),
    secondaryPx: Math.round(13 * o),
    padX: Math.round(18 * o),
    padY: Math.round(11 * o),
    gap: Math.round(6 * o),
    radius: Math.round(10 * o),
    border: tone === "warning" ? Math.max(1, Math.round(1.5 * o)) : 1,
  };
}

/** The message drawn as a bitmap; null when the page cannot draw. */
export function buildOverlayBitmap(primary: string, secondary: string, tone: OverlayTone): OverlayBitmap | null {
  try {
    const m = overlayMetrics(window.screen?.height ?? 1080, window.devicePixelRatio, tone);
    const canvas = document.createElement("canvas");
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    const primaryFont = `600 ${m.primaryPx}px ${FONT}`;
    const secondaryFont = `400 ${m.secondaryPx}px ${FONT}`;
    ctx.font = primaryFont;
    const w1 = ctx.measureText(primary).width;
    ctx.font = secondaryFont;
    const w2 = ctx.measureText(secondary).width;
    const width = Math.ceil(Math.max(w1, w2) + 2 * m.padX);
    const height = Math.ceil(m.primaryPx + m.gap + m.secondaryPx + 2 * m.padY);
    canvas.width = width;
    canvas.height = height;
    const look = LOOK[tone];
    ctx.clearRect(0, 0, width, height);
    ctx.beginPath();
    ctx.roundRect(m.border / 2, m.border / 2, width - m.border, height - m.border, m.radius);
    ctx.fillStyle = look.fill;
    ctx.fill();
    ctx.lineWidth = m.border;
    ctx.strokeStyle = look.stroke;
    ctx.stroke();
    ctx.textAlign = "center";
    ctx.textBaseline = "top";
    ctx.font = primaryFont;
    ctx.fillStyle = look.primary;
    ctx.fillText(primary, width / 2, m.padY);
    ctx.font = secondaryFont;
    ctx.fillStyle = look.secondary;
    ctx.fillText(secondary, width / 2, m.padY + m.primaryPx + m.gap);
    const data = ctx.getImageData(0, 0, width, height).data;
    return { width, height, rgba: new Uint8Array(data.buffer, data.byteOffset, data.byteLength) };
  } catch {
    return null;
  }
}

/** Fills a slot with a drawn message, or empties it; a message that cannot be drawn leaves the slot as it was. */
export function setOverlayText(
  slot: OverlaySlot,
  text: { primary: string; secondary: string; tone: OverlayTone } | null,
): void {
  if (!text) return setOverlaySlot(slot, null);
  const bitmap = buildOverlayBitmap(text.primary, text.secondary, text.tone);
  if (bitmap) setOverlaySlot(slot, bitmap);
}
