// What the rental screens need from stream control, until the controller that
// runs the native stream takes these over: the per-rental stream state the bar
// colours its dots by, the full-screen flag, the notice slot shown over a
// full-screen stream, the set of rentals this user was removed from as a guest,
// and reviving a rental that may be connected again.
import { createStore, useStore } from "../state/store";
import { insideShell, invoke, invokeIgnored } from "../native/bridge";
import { subscribeRealtime } from "../realtime/page";

export type LeaseStreamState = "idle" | "connecting" | "live" | "failed";

const streamStates = createStore<Record<string, LeaseStreamState>>({});
export const setLeaseStreamState = (id: string, s: LeaseStreamState) => streamStates.set((m) => ({ ...m, [id]: s }));
export const useLeaseStreamStates = () => useStore(streamStates);

const fullscreen = createStore(false);
export const useFullscreen = () => useStore(fullscreen);
export function setFullscreen(on: boolean): void {
  if (fullscreen.get() === on) return;
  fullscreen.set(on);
  invokeIgnored("stream_set_fullscreen", { active: on });
}

export interface Notice {
  lines: [string, string];
  tone: "warning" | "neutral";
}
const noticeSlot = createStore<Notice | null>(null);
export const setNoticeSlot = (n: Notice | null) => noticeSlot.set(n);
export const useNoticeSlot = () => useStore(noticeSlot);

const guestRemoved = createStore<ReadonlySet<string>>(new Set());
export const useGuestRemoved = (id: string) => useStore(guestRemoved, (s) => s.has(id));
/** "lease.guest_left": removed by the owner puts the rental in the set, any other reason takes it out. */
export function noteGuestLeft(id: string, reason: unknown): void {
  guestRemoved.set((s) => {
    const next = new Set(s);
    if (reason === "removed") next.add(id);
    else next.delete(id);
    return next;
  });
}

subscribeRealtime((ev) => {
  if (ev.topic === "lease.guest_left" && typeof ev.data?.leaseId === "string") noteGuestLeft(ev.data.leaseId, ev.data.reason);
});

/** A rental joined again may be connected again. */
export function reviveLease(id: string): void {
  guestRemoved.set((s) => {
    const next = new Set(s);
    next.delete(id);
    return next;
  });
  streamStates.set(({ [id]: _gone, ...rest }) => rest);
}

/** Tells the native input mapper what this user may control; failures are ignored. */
export const setInputScope = (scope: "view" | "full") => invokeIgnored("stream_set_input_scope", { scope });

/**
 * Before a stream starts, the input mapper must already know the user's
 * access: a watch-only guest whose scope could not be set must not get a
 * stream that forwards input, so a failure here fails the start.
 */
export async function scopeBeforeStart(scope: "view" | "full"): Promise<boolean> {
  if (!insideShell()) return true;
  try {
    await invoke("stream_set_input_scope", { scope });
    return true;
  } catch {
    return false;
  }
}
