import type { Language } from "./language";

const locale = (lang: Language) => (lang === "en" ? "en-US" : "tr-TR");

export function formatMoney(minor: number, lang: Language): string {
  const n = new Intl.NumberFormat(locale(lang), { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return `${n.format(minor / 100)} ₺`;
}

const toDate = (t: Date | string | number) => (t instanceof Date ? t : new Date(t));

export function formatDateTime(time: Date | string | number, lang: Language): string {
  return new Intl.DateTimeFormat(locale(lang), {
    day: "numeric",
    month: "short",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  }).format(toDate(time));
}

export function formatClockOrDate(time: Date | string | number, lang: Language, now: Date = new Date()): string {
  const d = toDate(time);
  const sameDay =
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  const opts: Intl.DateTimeFormatOptions = sameDay
    ? { hour: "2-digit", minute: "2-digit" }
    : { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" };
  return new Intl.DateTimeFormat(locale(lang), opts).format(d);
}

export function formatDuration(seconds: number, lang: Language): string {
  const s = Math.max(0, Math.floor(seconds));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const unit = (n: number, tr: string, en: string) =>
    lang === "en" ? `${n} ${en}${n === 1 ? "" : "s"}` : `${n} ${tr}`;
  const parts: string[] = [];
  if (days > 0) parts.push(unit(days, "gün", "day"));
  if (hours > 0) parts.push(unit(hours, "saat", "hour"));
  if (minutes > 0) parts.push(unit(minutes, "dakika", "minute"));
  return parts.length ? parts.join(" ") : unit(0, "dakika", "minute");
}

export function formatRemaining(seconds: number, lang: Language): string {
  const en = lang === "en";
  if (seconds < 3600) return `${Math.max(1, Math.ceil(seconds / 60))} ${en ? "min" : "dk"}`;
  if (seconds < 172800) return `${Math.ceil(seconds / 3600)} ${en ? "h" : "sa"}`;
  return `${Math.ceil(seconds / 86400)} ${en ? "days" : "gün"}`;
}

export function formatMinutes(minutes: number, lang: Language): string {
  const en = lang === "en";
  const [min, h, d] = en ? ["min", "h", "d"] : ["dk", "sa", "gün"];
  const m = Math.max(0, Math.floor(minutes));
  if (m < 120) return `${m} ${min}`;
  const hours = Math.floor(m / 60);
  if (hours < 48) {
    const rest = m % 60;
    return rest ? `${hours} ${h} ${rest} ${min}` : `${hours} ${h}`;
  }
  const days = Math.floor(hours / 24);
  const restH = hours % 24;
  return restH ? `${days} ${d} ${restH} ${h}` : `${days} ${d}`;
}
