import type { Lease } from "../api/types";
import { isOwn } from "./catalog";

export const ORDER_KEY = "orvane.lease.order";

export function parseStoredOrder(text: string | null): string[] {
  try {
    const v: unknown = JSON.parse(text ?? "[]");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

const startOf = (l: Lease) => {
  const t = Date.parse(l.startedAt);
  return Number.isFinite(t) ? t : Infinity;
};

/** Earliest start first, ties by id in text order. */
export const byStart = (a: Lease, b: Lease) => startOf(a) - startOf(b) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/** Stored ids first in their order (gone ones skipped), then the rest by start. */
export function barOrder(leases: Lease[], stored: readonly string[]): Lease[] {
  const byId = new Map(leases.map((l) => [l.id, l]));
  const out: Lease[] = [];
  const placed = new Set<string>();
  for (const id of stored) {
    const l = byId.get(id);
    if (l && !placed.has(id)) {
      out.push(l);
      placed.add(id);
    }
  }
  return out.concat(leases.filter((l) => !placed.has(l.id)).sort(byStart));
}

/** Short names in bar order; unnamed rentals that would read alike are numbered. */
export function chipLabels(ordered: Lease[], guestTab: string): string[] {
  const base = ordered.map((l) => (l.name ? null : isOwn(l) ? l.game.name : guestTab));
  const groupOf = (i: number) => `${isOwn(ordered[i]) ? "own" : "guest"}\u0000${base[i]}`;
  const totals = new Map<string, number>();
  base.forEach((b, i) => b !== null && totals.set(groupOf(i), (totals.get(groupOf(i)) ?? 0) + 1));
  const seen = new Map<string, number>();
  return ordered.map((l, i) => {
    const b = base[i];
    if (b === null) return l.name as string;
    const g = groupOf(i);
    const n = (seen.get(g) ?? 0) + 1;
    seen.set(g, n);
    return (totals.get(g) ?? 0) >= 2 ? `${b} ${n}` : b;
  });
}

/** The Alt+digit shortcut of position `index` (from 0) among `count` rentals. */
export const shortcutDigit = (index: number, count: number) =>
  count >= 2 && index < Math.min(count, 9) ? index + 1 : null;

/** Moves `id` to `target` (clamped) in `order`. */
export function moveTo(order: readonly string[], id: string, target: number): string[] {
  const rest = order.filter((x) => x !== id);
  const at = Math.max(0, Math.min(target, rest.length));
  return [...rest.slice(0, at), id, ...rest.slice(at)];
}

const two = (n: number) => String(n).padStart(2, "0");

/** Seconds until an end: 59:59 below one hour, 1:00:00 from then on. */
export function countdownText(endAt: string, now: number): string {
  const s = Math.max(0, Math.ceil((Date.parse(endAt) - now) / 1000)) || 0;
  if (s < 3600) return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
  return `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

/** Time since a start as h:mm:ss; 0:00:00 without one. */
export function elapsedText(since: string | null, now: number): string {
  const t = since ? Date.parse(since) : NaN;
  const s = Number.isFinite(t) ? Math.max(0, Math.floor((now - t) / 1000)) : 0;
  return `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}
