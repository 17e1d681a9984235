import type { ApiError } from "../api/errors";
import type { ServiceSession } from "../api/types";
import { api } from "../api/operations";
import { queryClient } from "./queryClient";
import { insideShell, invoke } from "../native/bridge";
import { logger } from "../reports/reporter";
import { createStore, useStore } from "../state/store";

export const SESSION_KEY = "orvane.desktop.session";

export type SignOutReason = null | "session_revoked" | "renter_blocked" | "expired";

/** The signed-in session, and why the last one ended when it was taken away. */
const signedIn = createStore<{ session: ServiceSession | null; reason: SignOutReason }>({
  session: null,
  reason: null,
});
const setSessionOnly = (session: ServiceSession | null) => signedIn.set((s) => ({ ...s, session }));
/** The stream control registers how to stop a running or starting stream. */
let stopStreams: () => void = () => {};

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
    setSessionOnly(parseSession(oldCopy));
    return;
  }
  let session: ServiceSession | null;
  try {
    session = parseSession(await invoke("session_get"));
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
  setSessionOnly(session);
}

export const getSession = () => signedIn.get().session;
export const getSignOutReason = () => signedIn.get().reason;

export const subscribeSession = signedIn.subscribe;

export function useSession(): ServiceSession | null {
  return useStore(signedIn, (s) => s.session);
}

export function useSignOutReason(): SignOutReason {
  return useStore(signedIn, (s) => s.reason);
}

export function setSession(next: ServiceSession): void {
  signedIn.set({ session: next, reason: null });
  save(next);
}

/** Watchers learn of the sign-out only after the cache was emptied. */
function clearSession(reason: SignOutReason = signedIn.get().reason): void {
  save(null);
  queryClient.clear();
  signedIn.set({ session: null, reason });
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
  if (!getSession()) return;
  clearSession(
    error.code === "session_revoked"
      ? "session_revoked"
      : error.code === "renter_blocked"
        ? "renter_blocked"
        : "expired",
  );
  stopStreams();
}

export function setStreamStopper(fn: () => void): void {
  stopStreams = fn;
}
