import { describe, expect, it } from "vitest";
import { formatClockOrDate, formatDuration, formatMinutes, formatMoney, formatRemaining } from "../../src/i18n/format";

// Intl output uses narrow no-break spaces in places; compare on plain blanks.
const plain = (s: string) => s.replace(/[\u00a0\u202f]/g, " ");

describe("formatMoney", () => {
  it.each([
    [123456, "tr", "1.234,56 ₺"],
    [123456, "en", "1,234.56 ₺"],
    [5, "tr", "0,05 ₺"],
    [0, "en", "0.00 ₺"],
    [100000000, "tr", "1.000.000,00 ₺"],
    [-250, "tr", "-2,50 ₺"],
  ] as const)("%i kuruş in %s is %s", (minor, lang, text) => {
    expect(plain(formatMoney(minor, lang))).toBe(text);
  });
});

describe("durations", () => {
  it.each([
    [0, "tr", "0 dakika"],
    [0, "en", "0 minutes"],
    [59, "en", "0 minutes"],
    [60, "en", "1 minute"],
    [3660, "en", "1 hour 1 minute"],
    [90061, "tr", "1 gün 1 saat 1 dakika"],
    [2 * 86400 + 7200, "en", "2 days 2 hours"],
  ] as const)("formatDuration(%i, %s) = %s", (s, lang, text) => {
    expect(formatDuration(s, lang)).toBe(text);
  });

  it.each([
    [59, "tr", "1 dk"],
    [0, "en", "1 min"],
    [61, "en", "2 min"],
    [3599, "tr", "60 dk"],
    [3600, "tr", "1 sa"],
    [3601, "en", "2 h"],
    [172799, "tr", "48 sa"],
    [172800, "tr", "2 gün"],
    [172801, "en", "3 days"],
  ] as const)("formatRemaining(%i, %s) = %s", (s, lang, text) => {
    expect(formatRemaining(s, lang)).toBe(text);
  });

  it.each([
    [0, "tr", "0 dk"],
    [119, "en", "119 min"],
    [120, "tr", "2 sa"],
    [125, "en", "2 h 5 min"],
    [2879, "tr", "47 sa 59 dk"],
    [2880, "en", "2 d"],
    [2880 + 60 * 5 + 30, "tr", "2 gün 5 sa"],
  ] as const)("formatMinutes(%i, %s) = %s", (m, lang, text) => {
    expect(formatMinutes(m, lang)).toBe(text);
  });
});

describe("formatClockOrDate", () => {
  const now = new Date(2026, 11, 15, 18, 30);
  it("shows only the clock on today's date", () => {
    expect(plain(formatClockOrDate(new Date(2026, 11, 15, 9, 5), "tr", now))).toBe("09:05");
  });
  it("adds day and month on another date", () => {
    const text = plain(formatClockOrDate(new Date(2026, 11, 14, 23, 59), "tr", now));
    expect(text).toMatch(/14/);
    expect(text).toMatch(/Ara/);
    expect(text).toMatch(/23:59/);
  });
});
