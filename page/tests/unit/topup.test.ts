import { describe, expect, it } from "vitest";
import { ApiError } from "../../src/api/errors";
import { cardErrorText } from "../../src/balance/cardErrors";
import { CheckoutLoadError, readFrameMessage } from "../../src/balance/checkoutFrame";
import { presetLabel, withinLimits } from "../../src/balance/money";
import { readingProgress } from "../../src/legal/readingProgress";
import { creditOf } from "../../src/balance/CreditedDialog";
import { amountForCopy, groupIban, senderName, validityText } from "../../src/balance/transferText";
import { TEXTS } from "../../src/i18n/texts";

describe("money labels and limits", () => {
  it("drops a zero fraction in Turkish only", () => {
    const cases: [number, "tr" | "en", string][] = [
      [100000, "tr", "1.000 ₺"],
      [100000, "en", "1,000.00 ₺"],
      [25000, "tr", "250 ₺"],
      [25050, "tr", "250,50 ₺"],
    ];
    for (const [minor, lang, label] of cases) expect(presetLabel(minor, lang)).toBe(label);
  });

  it("counts both ends of the limits as inside", () => {
    const l = { minMinor: 25000, maxMinor: 100000, dailyRemainingMinor: 0 };
    expect([24999, 25000, 100000, 100001].map((a) => withinLimits(a, l))).toEqual([false, true, true, false]);
    expect(withinLimits(50000, undefined)).toBe(false);
  });
});

describe("card errors", () => {
  const err = (code: string) => new ApiError({ status: 422, code, message: "service text" });
  it("maps expected codes to their texts and everything else to the generic one", () => {
    expect(cardErrorText(err("card_not_allowed"), TEXTS.en)).toBe("Card top-ups aren't open for your account yet.");
    expect(cardErrorText(err("rate_limited"), TEXTS.tr)).toBe("Çok fazla deneme. Biraz sonra tekrar dene.");
    expect(cardErrorText(err("something_new"), TEXTS.tr)).toBe("Ödeme başlatılamadı. Tekrar dene.");
    expect(cardErrorText(new TypeError("x"), TEXTS.en)).toBe("The payment could not be started. Try again.");
    expect(cardErrorText(new CheckoutLoadError("Stripe.js yüklenemedi"), TEXTS.tr)).toBe(
      "Ödeme formu yüklenemedi. Bağlantını kontrol edip tekrar dene.",
    );
  });
});

describe("checkout frame messages", () => {
  it("reads only the frame's own channel", () => {
    expect(readFrameMessage({ channel: "orvane-checkout", kind: "complete" })).toEqual({ kind: "complete" });
    expect(readFrameMessage({ channel: "orvane-checkout", kind: "failed", reason: "Stripe.js yüklenmedi" })).toEqual({
      kind: "failed",
      reason: "Stripe.js yüklenmedi",
    });
    expect(readFrameMessage({ channel: "other", kind: "complete" })).toBeNull();
    expect(readFrameMessage({ channel: "orvane-checkout", kind: "start" })).toBeNull();
    expect(readFrameMessage("complete")).toBeNull();
  });
});

describe("transfer texts", () => {
  it("groups the IBAN in fours, upper-cased, whatever spacing it came with", () => {
    expect(groupIban("tr12 0006  2000 1234 0006 2987 65")).toBe("TR12 0006 2000 1234 0006 2987 65");
    expect(groupIban("TR120006200012340006298765")).toBe("TR12 0006 2000 1234 0006 2987 65");
    expect(groupIban("tr12")).toBe("TR12");
  });

  it("copies the amount with a decimal comma and no grouping", () => {
    expect([25000, 100005, 7].map(amountForCopy)).toEqual(["250,00", "1000,05", "0,07"]);
  });

  it("takes a name of 3 to 80 characters after trimming", () => {
    expect(senderName("  Ayşe Y ")).toBe("Ayşe Y");
    expect(senderName("Al")).toBeNull();
    expect(senderName("     ")).toBeNull();
    expect(senderName("x".repeat(80))).toBe("x".repeat(80));
    expect(senderName("x".repeat(81))).toBeNull();
  });

  it("names the day by the calendar, not by the hours left", () => {
    const now = new Date(2026, 2, 10, 23, 0);
    const cases: [Date, "tr" | "en", string][] = [
      [new Date(2026, 2, 10, 23, 30), "tr", "Son geçerlilik bugün 23.30"],
      [new Date(2026, 2, 11, 0, 15), "tr", "Son geçerlilik yarın 00.15"],
      [new Date(2026, 2, 11, 0, 15), "en", "Valid until 12:15 AM tomorrow"],
      [new Date(2026, 2, 10, 23, 30), "en", "Valid until 11:30 PM today"],
      [new Date(2026, 2, 14, 9, 5), "tr", "Son geçerlilik 14 Mar 09.05"],
      [new Date(2026, 2, 14, 9, 5), "en", "Valid until Mar 14 9:05 AM"],
    ];
    for (const [at, lang, text] of cases) expect(validityText(at.toISOString(), lang, TEXTS[lang], now)).toBe(text);
  });
});

describe("credited events", () => {
  it("announces each credited transfer once and ignores other events", () => {
    const seen = new Set<string>();
    const credited = {
      topic: "transfer.updated",
      data: { transferId: "t1", status: "credited", creditedMinor: 25000, code: "ORV1" },
    };
    expect(creditOf(credited, seen)).toEqual({ transferId: "t1", amountMinor: 25000, code: "ORV1" });
    expect(creditOf(credited, seen)).toBeNull();
    expect(creditOf({ topic: "transfer.updated", data: { transferId: "t2", status: "awaiting" } }, seen)).toBeNull();
    expect(creditOf({ topic: "balance.updated", data: { transferId: "t3", status: "credited" } }, seen)).toBeNull();
    expect(creditOf({ topic: "transfer.updated", data: { transferId: "t4", status: "credited" } }, seen)).toEqual({
      transferId: "t4",
      amountMinor: null,
      code: null,
    });
  });
});

describe("reading progress", () => {
  it("counts a text that fits as read, and the end within a few pixels", () => {
    const cases: [top: number, visible: number, content: number, progress: number, atEnd: boolean][] = [
      [0, 408, 300, 1, true],
      [0, 408, 416, 1, true],
      [0, 408, 816, 0.5, false],
      [400, 408, 816, 808 / 816, true],
      [399, 408, 816, 807 / 816, false],
      [500, 408, 816, 1, true],
    ];
    for (const [top, visible, content, progress, atEnd] of cases)
      expect(readingProgress(top, visible, content), `${top}/${visible}/${content}`).toEqual({ progress, atEnd });
  });
});
