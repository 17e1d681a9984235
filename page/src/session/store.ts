import { useSyncExternalStore } from "react";
import type { ApiError } from "../api/errors";
import type { ServiceSession } from "../api/types";
import { api } from "../api/operations";
import { queryClient } from "../api/queryClient";
import { insideShell, invoke } from "../native/bridge";
import { logger } from "../reports/reporter";

export const SESSION_KEY = "orvane.desktop.session";

export type SignOutReason = null | "session_revoked" | "renter_blocked" | "expired";

let session: ServiceSession | null = null;
let reason: SignOutReason = null;
const observers = new Set<() => void>();
/** The stream control registers how to stop a running or starting stream. */
let stopStreams: () => void = () => {};

const notify = () => {
  for (const o of [...observers]) o();
};

export function parseSession(text: string | null | undefined): ServiceSession | null {
  if (typeof text !== "string") return null;
  try {
    const v = JSON.parse(text) as unknown;
    if (v && typeof v === "object" && !Array.isArray(v) && typeof (v as { token?: unknown }).token === "string") {
      return v as ServiceSession;
    }
  } catch {
    // not a session
  }
  return null;
}

function save(value: ServiceSession | null): void {
  const text = value ? JSON.stringify(value) : null;
  if (insideShell()) {
    const done = text ? invoke("session_set", { value: text }) : invoke("session_clear");
    done.catch(() => {
      if (text) logger.error("[orvane] oturum kaydedilemedi");
    });
    return;
  }
  try {
    if (text) localStorage.setItem(SESSION_KEY, text);
    else localStorage.removeItem(SESSION_KEY);
  } catch {
    if (text) logger.error("[orvane] oturum kaydedilemedi");
  }
}

export async function loadStoredSession(): Promise<void> {
  let oldCopy: string | null = null;
  try {
    oldCopy = localStorage.getItem(SESSION_KEY);
  } catch {
    oldCopy = null;
  }
  if (!insideShell()) {
    session = parseSession(oldCopy);
    notify();
    return;
  }
  try {
    session = parseSession(await invoke<string | null>("session_get"));
  } catch {
    logger.warn("[orvane] oturum okunamadı");
    session = null;
  }
  if (oldCopy !== null) {
    try {
      localStorage.removeItem(SESSION_KEY);
    } catch {
      // nothing more to do with it
    }
    const old = parseSession(oldCopy);
    if (!session && old) {
      session = old;
      save(old);
    }
  }
  notify();
}

export const getSession = () => session;
export const getSignOutReason = () => reason;

export function subscribeSession(fn: () => void): () => void {
  observers.add(fn);
  return () => observers.delete(fn);
}

export function useSession(): ServiceSession | null {
  return useSyncExternalStore(subscribeSession, getSession, getSession);
}

export function useSignOutReason(): SignOutReason {
  return useSyncExternalStore(subscribeSession, getSignOutReason, getSignOutReason);
}

export function setSession(next: ServiceSession): void {
  session = next;
  reason = null;
  notify();
  save(next);
}

function clearSession(): void {
  session = null;
  save(null);
  queryClient.clear();
  notify();
}

export async function signOutUser(): Promise<void> {
  try {
    await api.logout();
  } catch {
    // signing out locally is what matters
  }
  clearSession();
}

export function endSessionForError(error: Pick<ApiError, "code">): void {
  if (!session) return;
  reason = error.code === "session_revoked" ? "session_revoked" : error.code === "renter_blocked" ? "renter_blocked" : "expired";
  clearSession();
  stopStreams();
}

export function setStreamStopper(fn: () => void): void {
  stopStreams = fn;
}
