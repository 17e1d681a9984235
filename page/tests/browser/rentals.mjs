// Rentals and a catalog for the rental screens' browser tests.

export const NOW = Date.parse("2026-12-16T12:00:00Z");
export const at = (seconds) => new Date(NOW + seconds * 1000).toISOString();

export function rental(id, over = {}) {
  return {
    id,
    role: "renter",
    status: "active",
    name: null,
    game: { id: "g1", name: "Metin2", iconUrl: null },
    plan: { id: "cpu", name: "Standart", nameEn: "Standard", gpu: null },
    billingPeriod: "hour",
    periodRateMinor: 500,
    nextBillingPeriod: null,
    nextPeriodRateMinor: null,
    paidThrough: at(3000),
    scheduledEndAt: null,
    autoRenew: true,
    startedAt: at(-3600),
    activatedAt: at(-3500),
    spentMinor: 1500,
    participants: [],
    provisioning: null,
    gameClosedSince: null,
    gameProblem: null,
    unreachableSince: null,
    streamPolicy: null,
    ...over,
  };
}

export const offer = (planId, name, periodPrices, over = {}) => ({
  planId,
  name,
  nameEn: null,
  gpu: "",
  periodPrices,
  ...over,
});

export const catalog = (offers, over = {}) => ({
  games: [{ id: "g1", name: "Metin2", iconUrl: null, maxClients: null, offers, ...over }],
});

export const CATALOG = catalog([
  offer("cpu", "Standart", { hour: 500, day: 9000, week: null, month: 150000 }, { nameEn: "Standard" }),
  offer("gpu", "Güçlü", { hour: 1200 }, { gpu: "RTX 4070" }),
]);

/** Opens the page at `path` with the page's clock held at NOW. */
export async function openAt(h, path, opts = {}) {
  return h.open({
    path,
    ...opts,
    before: async (o) => {
      await o.page.clock.setFixedTime(NOW);
      await opts.before?.(o);
    },
  });
}

export const plain = (s) => (s ?? "").replace(/[\u00a0\u202f]/g, " ");
