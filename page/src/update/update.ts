import { insideShell, invoke, listenNative } from "../native/bridge";
import { logger } from "../reports/reporter";
import { createStore, useStore } from "../state/store";
import type { UpdateOffer, UpdateProgress } from "../native/commands";

export type { UpdateOffer, UpdateProgress } from "../native/commands";

export const THROTTLE_MS = 60000;
export const HOURLY_MS = 3600000;
export const RESUME_KEY = "orvane.resume-page";
export const RESUME_VALID_MS = 600000;

const offer = createStore<UpdateOffer | null>(null);
let lastCheckAt = 0;

export const currentOffer = offer.get;

export function useUpdateOffer(): UpdateOffer | null {
  return useStore(offer);
}

export async function checkForUpdate(): Promise<UpdateOffer | null> {
  if (!insideShell()) return null;
  lastCheckAt = Date.now();
  try {
    const found = (await invoke("update_check")) ?? null;
    offer.set(found);
    return found;
  } catch {
    logger.warn("[orvane] güncelleme denetlenemedi");
    return null;
  }
}

export function maybeCheckForUpdate(): Promise<UpdateOffer | null> | null {
  if (Date.now() - lastCheckAt < THROTTLE_MS) return null;
  return checkForUpdate();
}

export async function installUpdate(onProgress: (p: UpdateProgress) => void): Promise<void> {
  const stop = await listenNative("update:progress", onProgress);
  try {
    await invoke("update_install");
  } finally {
    stop();
  }
}

export function writeResumeRecord(leaseId: string | null): void {
  try {
    localStorage.setItem(RESUME_KEY, JSON.stringify({ leaseId, at: Date.now() }));
  } catch {
    // a lost record only means the start page opens instead
  }
}

export function clearResumeRecord(): void {
  try {
    localStorage.removeItem(RESUME_KEY);
  } catch {
    // nothing to clear then
  }
}

/** Reads and removes the resume record; answers it only while it is valid. */
export function takeResumeRecord(now: number = Date.now()): { leaseId: string | null } | null {
  let text: string | null = null;
  try {
    text = localStorage.getItem(RESUME_KEY);
    localStorage.removeItem(RESUME_KEY);
  } catch {
    return null;
  }
  if (text == null) return null;
  try {
    const r = JSON.parse(text) as { at?: unknown; leaseId?: unknown };
    if (typeof r.at !== "number" || !Number.isFinite(r.at) || r.at > now || now - r.at > RESUME_VALID_MS) return null;
    if (r.leaseId === null) return { leaseId: null };
    if (typeof r.leaseId === "string" && r.leaseId !== "") return { leaseId: r.leaseId };
  } catch {
    // unreadable: ignored
  }
  return null;
}
