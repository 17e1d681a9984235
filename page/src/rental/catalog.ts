import type { BillingPeriod, Lease } from "../api/types";
import type { Language } from "../i18n/language";

export const PERIODS: readonly BillingPeriod[] = ["hour", "day", "week", "month"];

export interface CatalogOffer {
  planId: string;
  name: string;
  nameEn: string | null;
  gpu: string;
  periodPrices: Partial<Record<BillingPeriod, number | null>>;
}

export interface CatalogGame {
  id: string;
  name: string;
  iconUrl: string | null;
  maxClients: number | null;
  offers: CatalogOffer[];
}

export interface Catalog {
  games: CatalogGame[];
}

export const offerLabel = (o: { name: string; nameEn: string | null }, lang: Language) =>
  lang === "en" ? o.nameEn || o.name : o.name;

export function priceOf(offer: CatalogOffer | null, period: BillingPeriod): number | null {
  const p = offer?.periodPrices?.[period];
  return typeof p === "number" && Number.isFinite(p) ? p : null;
}

/** The offer of a rental's plan within its game, or none when the catalog no longer has it. */
export function offerOfLease(catalog: Catalog | undefined, lease: Lease): CatalogOffer | null {
  const game = catalog?.games?.find((g) => g.id === lease.game.id);
  return game?.offers.find((o) => o.planId === lease.plan.id) ?? null;
}

/** What the home screen offers for the user's choices. */
export interface Offering {
  game: CatalogGame | null;
  offer: CatalogOffer | null;
  period: BillingPeriod;
  price: number | null;
}

export function deriveOffering(
  catalog: Catalog | undefined,
  chosenPlan: string,
  chosenPeriod: BillingPeriod,
): Offering {
  const game = catalog?.games?.[0] ?? null;
  const offer = game ? (game.offers.find((o) => o.planId === chosenPlan) ?? game.offers[0] ?? null) : null;
  const period =
    priceOf(offer, chosenPeriod) !== null
      ? chosenPeriod
      : (PERIODS.find((p) => priceOf(offer, p) !== null) ?? chosenPeriod);
  return { game, offer, period, price: priceOf(offer, period) };
}

export const isOwn = (l: Lease) => l.role !== "guest";

export const PENDING_LIMIT = 3;

export const tooManyPending = (leases: Lease[]) =>
  leases.filter((l) => isOwn(l) && l.status === "pending").length >= PENDING_LIMIT;

/** An own rental always uses a client; a joined one only through a full-control guest seat. */
export function clientLimitReached(game: CatalogGame | null, leases: Lease[]): boolean {
  if (!game || game.maxClients == null) return false;
  const counted = leases.filter(
    (l) =>
      l.game.id === game.id &&
      (isOwn(l) || (l.participants ?? []).some((p) => p.role === "guest" && p.inputScope === "full")),
  );
  return counted.length >= game.maxClients;
}

const timeOf = (t: string | null | undefined) => (t ? Date.parse(t) : NaN);

export function renews(l: Lease): boolean {
  if (l.status !== "active" || !l.autoRenew || !l.paidThrough) return false;
  if (!l.scheduledEndAt) return true;
  return timeOf(l.scheduledEndAt) > timeOf(l.paidThrough);
}

export const renewingCount = (leases: Lease[]) => leases.filter((l) => isOwn(l) && renews(l)).length;
