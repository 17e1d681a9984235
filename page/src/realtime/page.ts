import { useSyncExternalStore } from "react";
import { ApiError } from "../api/errors";
import type { RealtimeEvent, RealtimeStatus } from "./channel";

// Page-wide state of the realtime channel.

let status: RealtimeStatus = { state: "connecting", lastEventId: null };
let everLive = false;
let offlineReported = false;
const statusObservers = new Set<() => void>();
const subscribers: ((ev: RealtimeEvent) => void)[] = [];

export function setRealtimeStatus(next: RealtimeStatus): void {
  if (next.state === "live") everLive = true;
  status = next;
  for (const o of [...statusObservers]) o();
}

export const realtimeStatus = () => status;

/** Null while live and while the page's first connection is being made. */
export function realtimeIndicatorState(): "connecting" | "offline" | null {
  if (status.state === "live" || !everLive) return null;
  return status.state;
}

export function useRealtimeIndicator(): "connecting" | "offline" | null {
  return useSyncExternalStore(
    (fn) => {
      statusObservers.add(fn);
      return () => statusObservers.delete(fn);
    },
    realtimeIndicatorState,
    realtimeIndicatorState,
  );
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

export function waitForRealtimeEvent(predicate: (ev: RealtimeEvent) => boolean, timeoutMs: number): Promise<RealtimeEvent | null> {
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
  const [code, status] = r === "new_login" ? ["session_revoked", 401] : r === "blocked" ? ["renter_blocked", 403] : ["unauthorized", 401];
  return new ApiError({ status: status as number, code: code as string, message: "Oturum kapatıldı." });
}

export function takeOfflineReport(): boolean {
  if (offlineReported || (typeof navigator !== "undefined" && navigator.onLine === false)) return false;
  offlineReported = true;
  return true;
}
