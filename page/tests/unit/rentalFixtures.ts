import type { Lease } from "../../src/api/types";

/** A rental with plain defaults; tests override what they look at. */
export function lease(over: Partial<Lease> = {}): Lease {
  return {
    id: "l1",
    role: "renter",
    status: "active",
    name: null,
    game: { id: "g1", name: "Metin2", iconUrl: null },
    plan: { id: "p1", name: "Standart", nameEn: "Standard", gpu: null },
    billingPeriod: "hour",
    periodRateMinor: 500,
    nextBillingPeriod: null,
    nextPeriodRateMinor: null,
    paidThrough: null,
    scheduledEndAt: null,
    autoRenew: true,
    startedAt: "2026-12-16T09:00:00Z",
    activatedAt: null,
    spentMinor: 0,
    participants: [],
    provisioning: null,
    gameClosedSince: null,
    gameProblem: null,
    unreachableSince: null,
    streamPolicy: null,
    ...over,
  };
}
