import { isApiError } from "../api/errors";
import { fill } from "../i18n/message";
import type { Texts } from "../i18n/texts";

export const START_EXPECTED_CODES = [
  "game_unavailable",
  "plan_unavailable",
  "offer_unavailable",
  "period_unavailable",
  "rate_changed",
  "too_many_pending",
  "client_limit_reached",
  "insufficient_balance",
  "free_cancel_quota",
];

/** Codes after which the catalog is read again, so the screen shows fresh plans and prices. */
export const CATALOG_STALE_CODES = [
  "game_unavailable",
  "plan_unavailable",
  "offer_unavailable",
  "period_unavailable",
  "rate_changed",
];

const detail = (details: unknown, name: string): unknown =>
  details && typeof details === "object" ? (details as Record<string, unknown>)[name] : undefined;

/** The notice for a failed start; null when the answer brings up another dialog instead. */
export function startErrorText(error: unknown, t: Texts): string | null {
  if (!isApiError(error)) return t.startFailed;
  switch (error.code) {
    case "game_unavailable":
    case "plan_unavailable":
    case "offer_unavailable":
      return t.startUnavailable;
    case "period_unavailable":
      return t.startPeriodUnavailable;
    case "rate_changed":
      return t.startRateChanged;
    case "too_many_pending":
      return t.startTooManyPending;
    case "client_limit_reached": {
      const limit = detail(error.details, "limit");
      const n = typeof limit === "number" && Number.isFinite(limit) ? limit : 0;
      return fill(detail(error.details, "by") === "address" ? t.startClientLimitNetwork : t.startClientLimit, {
        limit: n,
      });
    }
    case "free_cancel_quota":
      return t.startCancelQuota;
    case "insufficient_balance":
      return t.insufficient;
    case "machine_limit_reached":
      return t.startMachineLimit;
    case "terms_acceptance_required":
      return null;
    default:
      return t.startFailed;
  }
}
