import { describe, expect, it } from "vitest";
import { TEXTS } from "../../src/i18n/texts";

type Leaf = [string, unknown];
function leaves(obj: Record<string, unknown>, prefix = ""): Leaf[] {
  return Object.entries(obj).flatMap(([k, v]) =>
    v && typeof v === "object" ? leaves(v as Record<string, unknown>, `${prefix}${k}.`) : [[`${prefix}${k}`, v] as Leaf],
  );
}

describe("text tables", () => {
  const tr = leaves(TEXTS.tr);
  const en = leaves(TEXTS.en);

  it("hold the same keys in the same order, each non-empty", () => {
    expect(tr.map(([k]) => k)).toEqual(en.map(([k]) => k));
    expect(tr.length).toBe(411);
    for (const [k, v] of [...tr, ...en]) {
      expect(typeof v === "string" || typeof v === "function", k).toBe(true);
      if (typeof v === "string" && !["termsAfter", "payConsent.after"].includes(k)) expect(v.trim(), k).not.toBe("");
    }
  });

  it("functions take the same parameters in both languages and put every value in", () => {
    const enMap = new Map(en);
    for (const [k, v] of tr) {
      if (typeof v !== "function") continue;
      const e = enMap.get(k) as (...a: unknown[]) => string;
      expect(typeof e, k).toBe("function");
      expect(e.length, k).toBe(v.length);
    }
    expect(TEXTS.tr.startClientLimit(3)).toBe("Bu oyunda aynı anda en çok 3 client kullanabilirsin.");
    expect(TEXTS.en.rentalCount(1)).toBe("1 rental");
    expect(TEXTS.en.rentalCount(4)).toBe("4 rentals");
    expect(TEXTS.tr.quitBody(2, "mixed")).toBe(
      "2 kiralaman sürüyor. Çıkarsan kiralamalar kapanmaz. Yenilemesi açık olanlar dönem dolunca yenilenir, kapalı olanlar dönem sonunda biter.",
    );
    expect(TEXTS.en.quitBody(1, "on")).toBe("Your rental is still running. Quitting does not end it. It renews on its own when the period runs out.");
    expect(TEXTS.tr.trayTooltipActive(2)).toBe("Orvane — 2 kiralama sürüyor");
  });

  it("quoted texts appear exactly", () => {
    expect(TEXTS.tr.loginTitle).toBe("Orvane'a hoş geldin");
    expect(TEXTS.en.pageFailed).toBe("This page could not be shown");
    expect(TEXTS.tr.card.errors.daily_limit_exceeded).toBe("Bugünkü yükleme sınırın doldu.");
    expect(TEXTS.en.transfer.errors.rate_limited).toBe("Too many requests. Try again in a moment.");
    expect(TEXTS.tr.periodEvery.month).toBe("her 30 günün sonunda");
  });
});
