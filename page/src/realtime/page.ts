import { ApiError } from "../api/errors";
import { createStore, useStore } from "../state/store";
import type { RealtimeEvent, RealtimeStatus } from "./channel";

// Page-wide state of the realtime channel.

const channel = createStore<{ status: RealtimeStatus; everLive: boolean }>({
  status: { state: "connecting", lastEventId: null },
  everLive: false,
});
let offlineReported = false;
const subscribers: ((ev: RealtimeEvent) => void)[] = [];

export function setRealtimeStatus(next: RealtimeStatus): void {
  channel.set((c) => ({ status: next, everLive: c.everLive || next.state === "live" }));
}

export const realtimeStatus = () => channel.get().status;

type Indicator = "connecting" | "offline" | null;

/** Null while live and while the page's first connection is being made. */
const indicatorOf = ({ status, everLive }: { status: RealtimeStatus; everLive: boolean }): Indicator =>
  status.state === "live" || !everLive ? null : status.state;

export const realtimeIndicatorState = (): Indicator => indicatorOf(channel.get());

export function useRealtimeIndicator(): Indicator {
  return useStore(channel, indicatorOf);
}

export function subscribeRealtime(handler: (ev: RealtimeEvent) => void): () => void {
  subscribers.push(handler);
  return () => {
    const i = subscribers.indexOf(handler);
    if (i >= 0) subscribers.splice(i, 1);
  };
}

export function fanOut(ev: RealtimeEvent, onThrow: () => void): void {
  for (const s of [...subscribers]) {
    try {
      s(ev);
    } catch {
      onThrow();
    }
  }
}

export function waitForRealtimeEvent(
  predicate: (ev: RealtimeEvent) => boolean,
  timeoutMs: number,
): Promise<RealtimeEvent | null> {
  return new Promise((resolve) => {
    const stop = subscribeRealtime((ev) => {
      if (!predicate(ev)) return;
      clearTimeout(timer);
      stop();
      resolve(ev);
    });
    const timer = setTimeout(() => {
      stop();
      resolve(null);
    }, timeoutMs);
  });
}

/** The forced sign-out that a "session.revoked" event carries. */
export function revokedError(data: Record<string, unknown>): ApiError {
  const r = data?.reason;
  const [code, status] =
    r === "new_login" ? ["session_revoked", 401] : r === "blocked" ? ["renter_blocked", 403] : ["unauthorized", 401];
  return new ApiError({ status: status as number, code: code as string, message: "Oturum kapatıldı." });
}

export function takeOfflineReport(): boolean {
  if (offlineReported || (typeof navigator !== "undefined" && navigator.onLine === false)) return false;
  offlineReported = true;
  return true;
}
