import { describe, expect, it } from "vitest";
import { isValidElement, type ReactNode } from "react";
import { TEXTS } from "../../src/i18n/texts";
import { fill, fillNodes, fillPlural, msg, placeholderNames } from "../../src/i18n/message";
import { quitCase } from "../../src/desktop/QuitDialog";

type Leaf = [string, unknown];
function leaves(obj: Record<string, unknown>, prefix = ""): Leaf[] {
  return Object.entries(obj).flatMap(([k, v]) =>
    v && typeof v === "object"
      ? leaves(v as Record<string, unknown>, `${prefix}${k}.`)
      : [[`${prefix}${k}`, v] as Leaf],
  );
}

describe("text tables", () => {
  const tr = new Map(leaves(TEXTS.tr));
  const en = new Map(leaves(TEXTS.en));

  it("every text exists in both languages", () => {
    expect([...en.keys()].filter((k) => !tr.has(k))).toEqual([]);
    expect([...tr.keys()].filter((k) => !en.has(k))).toEqual([]);
  });

  it("every text is a whole, non-empty sentence or label, never a fragment to join", () => {
    const bad = [...tr, ...en]
      .filter(([, v]) => typeof v !== "string" || v.trim() === "" || v !== v.trim())
      .map(([k]) => k);
    expect(bad).toEqual([]);
  });

  it("both languages name the same placeholders in each text", () => {
    const differing = [...tr]
      .filter(([k, v]) => placeholderNames(String(v)).join() !== placeholderNames(String(en.get(k))).join())
      .map(([k]) => k);
    expect(differing).toEqual([]);
  });

  it("renders the texts with their values as the page shows them", () => {
    expect(fill(TEXTS.tr.startClientLimit, { limit: 3 })).toBe("Bu oyunda aynı anda en çok 3 client kullanabilirsin.");
    expect(fillPlural(TEXTS.en.rentalCount, 1, { count: 1 })).toBe("1 rental");
    expect(fillPlural(TEXTS.en.rentalCount, 4, { count: 4 })).toBe("4 rentals");
    expect(fill(TEXTS.tr.quitBody[quitCase(2, "mixed")], { count: 2 })).toBe(
      "2 kiralaman sürüyor. Çıkarsan kiralamalar kapanmaz. Yenilemesi açık olanlar dönem dolunca yenilenir, kapalı olanlar dönem sonunda biter.",
    );
    expect(fill(TEXTS.en.quitBody[quitCase(1, "on")], { count: 1 })).toBe(
      "Your rental is still running. Quitting does not end it. It renews on its own when the period runs out.",
    );
    expect(fill(TEXTS.tr.trayTooltipActive, { count: 2 })).toBe("Orvane — 2 kiralama sürüyor");
    expect(fill(TEXTS.en.leaseTabKeepTitle, { period: "Weekly" })).toBe("Stay weekly, cancel the upgrade");
    expect(fill(TEXTS.tr.leaseTabKeepTitle, { period: "Haftalık" })).toBe("Haftalık olarak kal, yükseltmeden vazgeç");
  });

  it.each([
    [1, "on", "oneRenews"],
    [1, "mixed", "oneRenews"],
    [1, "off", "oneEnds"],
    [3, "on", "manyRenew"],
    [3, "off", "manyEnd"],
    [3, "mixed", "manyMixed"],
  ] as const)("the quit question for %i rentals with renewal %s reads %s", (count, renewal, want) => {
    expect(quitCase(count, renewal)).toBe(want);
  });

  it("quoted texts appear exactly", () => {
    expect(TEXTS.tr.loginTitle).toBe("Orvane'a hoş geldin");
    expect(TEXTS.en.pageFailed).toBe("This page could not be shown");
    expect(TEXTS.tr.card.errors.daily_limit_exceeded).toBe("Bugünkü yükleme sınırın doldu.");
    expect(TEXTS.en.transfer.errors.rate_limited).toBe("Too many requests. Try again in a moment.");
    expect(TEXTS.tr.periodEvery.month).toBe("her 30 günün sonunda");
  });
});

describe("messages", () => {
  it("fills every occurrence of a placeholder, lower-cases on request and leaves the rest alone", () => {
    expect(fill(msg("{a}-{b}-{a} {b:lower} {c"), { a: 1, b: "X" })).toBe("1-X-1 x {c");
  });

  it("puts parts of the page where a sentence names them, keeping the words around them", () => {
    const parts = fillNodes(TEXTS.tr.termsNote, { terms: "[T]", privacy: "[P]" });
    const text = (n: ReactNode): string =>
      isValidElement<{ children: ReactNode }>(n) ? text(n.props.children) : String(n);
    expect(parts.map(text).join("")).toBe("Giriş yaptıktan sonra [T] ve [P] onaylaman istenecek.");
    expect(fillNodes(msg("{x}"), { x: "only" }).map(text)).toEqual(["only"]);
  });
});
