// Full screen: the page-wide flag, the native full-screen window with the
// main window's own full screen as its fallback, the hint shown over it, and
// entering full screen again once a reconnected or switched-to stream shows
// frames.
import { insideShell, invoke, nativeWindow } from "../native/bridge";
import { createStore, useStore } from "../state/store";
import { setOverlayText } from "./overlay";

const flag = createStore(false);
export const useFullscreen = () => useStore(flag);
export const isFullscreen = () => flag.get();
export const subscribeFullscreen = flag.subscribe;

export function setFullscreen(on: boolean): void {
  if (flag.get() === on) return;
  flag.set(on);
  if (!insideShell()) return;
  void (async () => {
    let taken = false;
    try {
      taken = (await invoke("stream_set_fullscreen", { active: on })) === true;
    } catch {
      taken = false;
    }
    // Without a live stream to take it, the main window goes full screen itself; leaving always clears it.
    if (!taken) await nativeWindow.setFullscreen(on).catch(() => {});
  })();
}

/** The program reports its own full-screen changes; the flag follows without sending anything back. */
export function followNativeFullscreen(hotkey: string): void {
  if (hotkey === "fullscreen:on") flag.set(true);
  else if (hotkey === "fullscreen:off") flag.set(false);
}

let hintDismissed = false;
export const fullscreenHintDismissed = () => hintDismissed;

export function showFullscreenHint(primary: string, secondary: string): void {
  if (!hintDismissed) setOverlayText("hint", { primary, secondary, tone: "neutral" });
}
export const clearFullscreenHint = () => setOverlayText("hint", null);
/** For the rest of this page run. */
export function dismissFullscreenHint(): void {
  hintDismissed = true;
  clearFullscreenHint();
}

export const RESTORE_POLL_MS = 150;
export const RESTORE_POLLS = 67;

const restoreSet = new Set<string>();
let holdTarget: string | null = null;

export function markFullscreenRestore(leaseId: string, held: boolean): void {
  restoreSet.add(leaseId);
  holdTarget = held ? leaseId : null;
}
export const restoreMarked = (leaseId: string) => restoreSet.has(leaseId);
/** Answers whether the rental was marked. */
export function unmarkFullscreenRestore(leaseId: string): boolean {
  if (holdTarget === leaseId) holdTarget = null;
  return restoreSet.delete(leaseId);
}
export const holdActive = () => holdTarget !== null && restoreSet.has(holdTarget);
export function cancelHold(): void {
  if (holdTarget !== null) restoreSet.delete(holdTarget);
  holdTarget = null;
}

/** Enters full screen as soon as the rental's stream shows frames, while `still` holds. */
export function restoreFullscreenWhenFramesFlow(leaseId: string, still: () => boolean): void {
  let polls = 0;
  const poll = async () => {
    if (!restoreSet.has(leaseId) || !still()) return;
    polls += 1;
    let fps = 0;
    try {
      const m = await invoke("stream_metrics");
      fps = typeof m?.recent?.fps === "number" ? m.recent.fps : 0;
    } catch {
      fps = 0;
    }
    if (!restoreSet.has(leaseId) || !still()) return;
    if (fps > 0) {
      unmarkFullscreenRestore(leaseId);
      setFullscreen(true);
      return;
    }
    // After this many polls without frames the mark stays for the next time the stream turns live.
    if (polls < RESTORE_POLLS) setTimeout(() => void poll(), RESTORE_POLL_MS);
  };
  setTimeout(() => void poll(), RESTORE_POLL_MS);
}

/** Which keys act on full screen: Alt+F always, Alt+Q only to leave it. */
export function fullscreenKey(
  e: Pick<KeyboardEvent, "altKey" | "ctrlKey" | "code"> & { altGraph: boolean },
  inFullscreen: boolean,
): boolean {
  if (!e.altKey || e.ctrlKey || e.altGraph) return false;
  return e.code === "KeyF" || (e.code === "KeyQ" && inFullscreen);
}
