import type { Lease } from "../api/types";
import { isOwn } from "./catalog";
import { byStart } from "./barOrder";

export const NAME_MAX = 20;

/** Length in Unicode scalar values, so a character outside the basic plane counts once. */
export const nameLength = (s: string) => [...s].length;

export const clampName = (s: string) => [...s].slice(0, NAME_MAX).join("");

/** Seconds of paid time left of an own active rental, or null. */
export function paidSecondsLeft(l: Lease, now: number): number | null {
  if (l.status !== "active" || !isOwn(l) || !l.paidThrough) return null;
  const t = Date.parse(l.paidThrough);
  return Number.isFinite(t) ? Math.max(0, Math.floor((t - now) / 1000)) : null;
}

export type EndMode = "none" | "failed" | "forfeit";

export const forfeitApplies = (mode: EndMode, paidLeft: number | null) => mode === "forfeit" || (paidLeft ?? 0) > 0;

/** Where a user lands after leaving a joined rental: the earliest own rental other than it, or home. */
export function landingAfterLeave(leases: Lease[], leftId: string): string | null {
  const own = leases.filter((l) => isOwn(l) && l.id !== leftId).sort(byStart);
  return own[0]?.id ?? null;
}

/** The user's own access on a rental: "full" on an own one, the guest seat's on a joined one. */
export function ownAccess(l: Lease | null): "view" | "full" {
  if (!l || isOwn(l)) return "full";
  const seat = (l.participants ?? []).find((p) => p.role === "guest");
  return seat?.inputScope === "full" ? "full" : "view";
}
