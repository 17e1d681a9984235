import type { BillingPeriod, Lease } from "../api/types";
import { isOwn, renews } from "./catalog";

export const PERIOD_MS: Record<BillingPeriod, number> = {
  hour: 3600000,
  day: 86400000,
  week: 604800000,
  month: 2592000000,
};

export const WARNING_WINDOW_MS: Record<BillingPeriod, number> = {
  hour: 600000,
  day: 3600000,
  week: 86400000,
  month: 86400000,
};

export const nextPrice = (l: Lease) => l.nextPeriodRateMinor ?? l.periodRateMinor ?? 0;
export const nextPeriod = (l: Lease): BillingPeriod => l.nextBillingPeriod ?? l.billingPeriod;

export function secondsLeft(l: Lease, now: number): number | null {
  const t = l.paidThrough ? Date.parse(l.paidThrough) : NaN;
  return Number.isFinite(t) ? Math.max(0, Math.floor((t - now) / 1000)) : null;
}

export interface Shortfall {
  secondsLeft: number;
  missingMinor: number;
}

/**
 * Whether the balance covers this rental's next renewal once the user's other
 * renewing rentals that fall due before it have been charged from it.
 */
export function renewalShortfall(lease: Lease, balance: number | null, now: number, all: Lease[]): Shortfall | null {
  const price = nextPrice(lease);
  const left = secondsLeft(lease, now);
  if (balance === null || !renews(lease) || price <= 0 || left === null) return null;
  if (left * 1000 > (WARNING_WINDOW_MS[lease.billingPeriod] ?? 0)) return null;
  const limit = Date.parse(lease.paidThrough as string);
  const others = all
    .filter(
      (l) =>
        isOwn(l) &&
        l.id !== lease.id &&
        renews(l) &&
        nextPrice(l) > 0 &&
        Number.isFinite(Date.parse(l.paidThrough ?? "")),
    )
    .map((l) => ({
      due: Date.parse(l.paidThrough as string),
      price: nextPrice(l),
      step: PERIOD_MS[nextPeriod(l)] ?? Infinity,
      stop: l.scheduledEndAt ? Date.parse(l.scheduledEndAt) : null,
    }));
  let projected = balance;
  for (;;) {
    let next: (typeof others)[number] | null = null;
    for (const o of others) if (o.due <= limit && (!next || o.due < next.due)) next = o;
    if (!next) break;
    if (projected < next.price || (next.stop !== null && !(next.stop > next.due))) next.due = Infinity;
    else {
      projected -= next.price;
      next.due += next.step;
    }
  }
  projected = Math.max(0, projected);
  return projected >= price ? null : { secondsLeft: left, missingMinor: price - projected };
}

export type PeriodChipState = "current" | "downgrade" | "unavailable" | "upgrade";

export function periodChipState(
  chip: BillingPeriod,
  current: BillingPeriod,
  price: number | null,
  order: readonly BillingPeriod[],
): PeriodChipState {
  const d = order.indexOf(chip) - order.indexOf(current);
  if (d === 0) return "current";
  if (d < 0) return "downgrade";
  return price === null ? "unavailable" : "upgrade";
}
