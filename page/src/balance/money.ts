import { formatMoney } from "../i18n/format";
import type { Language } from "../i18n/language";

/** A preset's label: Turkish drops a zero fraction (1.000 ₺); English stays whole (1,000.00 ₺). */
export function presetLabel(minor: number, lang: Language): string {
  const text = formatMoney(minor, lang);
  return lang === "tr" ? text.replace(/,00 ₺$/, " ₺") : text;
}

export interface Limits {
  minMinor: number;
  maxMinor: number;
  dailyRemainingMinor: number;
}

export const withinLimits = (amount: number, l: Limits | undefined) =>
  !!l && l.minMinor <= amount && amount <= l.maxMinor;
