import { isApiError } from "../api/errors";
import type { Texts } from "../i18n/texts";
import { CheckoutLoadError } from "./checkoutFrame";

/** Codes a card payment's creation may answer that are not faults of the client. */
export const CARD_EXPECTED_CODES = [
  "amount_too_small",
  "amount_too_large",
  "daily_limit_exceeded",
  "renter_blocked",
  "card_unavailable",
  "card_provider_error",
  "card_not_allowed",
  "rate_limited",
];

export function cardErrorText(error: unknown, t: Texts): string {
  if (error instanceof CheckoutLoadError) return t.card.loadFailed;
  if (isApiError(error) && CARD_EXPECTED_CODES.includes(error.code))
    return t.card.errors[error.code as keyof Texts["card"]["errors"]];
  return t.card.errors.generic;
}
