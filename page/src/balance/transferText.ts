import type { Language } from "../i18n/language";
import type { Texts } from "../i18n/texts";
import { fill } from "../i18n/message";

/** The IBAN as shown: no white space, upper case, a blank after every four characters. */
export function groupIban(iban: string): string {
  return iban
    .replace(/\s+/g, "")
    .toUpperCase()
    .replace(/(.{4})(?=.)/g, "$1 ");
}

/** The amount as a bank form takes it: lira with two decimals, a decimal comma, no grouping. */
export function amountForCopy(minor: number): string {
  const sign = minor < 0 ? "-" : "";
  const abs = Math.abs(minor);
  return `${sign}${Math.floor(abs / 100)},${String(abs % 100).padStart(2, "0")}`;
}

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** "Valid until …" for a request's expiry, by calendar day in local time. */
export function validityText(expiresAt: string, lang: Language, t: Texts, now: Date = new Date()): string {
  const at = new Date(expiresAt);
  const time =
    lang === "tr"
      ? `${String(at.getHours()).padStart(2, "0")}.${String(at.getMinutes()).padStart(2, "0")}`
      : new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit", hour12: true }).format(at);
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  if (sameDay(at, now)) return fill(t.transfer.validToday, { time });
  if (sameDay(at, tomorrow)) return fill(t.transfer.validTomorrow, { time });
  const date = new Intl.DateTimeFormat(lang === "tr" ? "tr-TR" : "en-US", { day: "numeric", month: "short" }).format(
    at,
  );
  return fill(t.transfer.validOn, { date, time });
}

/** The sender's name as sent, or null when it is too short or too long. */
export function senderName(text: string): string | null {
  const name = text.trim();
  return name.length >= 3 && name.length <= 80 ? name : null;
}

export const TRANSFER_EXPECTED_CODES = [
  "amount_too_small",
  "amount_too_large",
  "daily_limit_exceeded",
  "too_many_awaiting",
  "transfer_not_allowed",
  "transfer_unavailable",
  "rate_limited",
  "daily_request_limit",
];
