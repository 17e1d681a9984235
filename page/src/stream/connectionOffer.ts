// Asking the service for a connection to the rented machine. A machine that
// is not reachable yet is given up to a minute to report itself ready before
// the first answer stands; one that reported ready is asked once more.
import type { StreamPolicy } from "../api/types";

export const READINESS_WAIT_MS = 60000;

export interface ConnectionOffer {
  status: string;
  reason?: string | null;
  address?: string | null;
  streamPolicy?: StreamPolicy | null;
}

export interface OfferDeps {
  request(): Promise<ConnectionOffer>;
  stillWanted(): boolean;
  /** Readiness events for the rental in this page run. */
  readinessCount(): number;
  /** Resolves true on the rental's next readiness event, false when the time ran out. */
  waitReady(ms: number): Promise<boolean>;
}

/** Reads an answer of any shape as an offer; anything but an object is not ready, without a reason. */
export function readOffer(raw: unknown): ConnectionOffer {
  if (typeof raw !== "object" || raw === null) return { status: "" };
  const r = raw as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" && v ? v : null);
  return {
    status: text(r.status) ?? "",
    reason: text(r.reason),
    address: text(r.address),
    streamPolicy:
      typeof r.streamPolicy === "object" && r.streamPolicy !== null ? (r.streamPolicy as StreamPolicy) : null,
  };
}

/** The failure reason of an offer that is not ready. */
export const offerFailure = (offer: ConnectionOffer) => offer.reason || "unknown";

/** The offer to act on, or null when the rental stopped being wanted meanwhile. */
export async function requestOffer(deps: OfferDeps): Promise<ConnectionOffer | null> {
  const before = deps.readinessCount();
  const first = await deps.request();
  if (!deps.stillWanted()) return null;
  if (first.status === "ready" || first.reason === "connected_elsewhere") return first;
  const wait = first.reason === "machine_unreachable" ? deps.readinessCount() === before : deps.readinessCount() === 0;
  if (wait) {
    const ready = await deps.waitReady(READINESS_WAIT_MS);
    if (!deps.stillWanted()) return null;
    if (!ready) return first;
  }
  const second = await deps.request();
  return deps.stillWanted() ? second : null;
}
