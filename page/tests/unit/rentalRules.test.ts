import { describe, expect, it } from "vitest";
import {
  clientLimitReached,
  deriveOffering,
  renewingCount,
  tooManyPending,
  type Catalog,
} from "../../src/rental/catalog";
import {
  barOrder,
  chipLabels,
  countdownText,
  elapsedText,
  moveTo,
  parseStoredOrder,
  shortcutDigit,
} from "../../src/rental/barOrder";
import { codeComplete, inviteTimeLeft, nextCode, rebuildCode, shownCode } from "../../src/rental/joinCode";
import { clampName, landingAfterLeave, nameLength, ownAccess } from "../../src/rental/leaseRules";
import { isMachineAddress } from "../../src/stream/machineAddress";
import { readAutoRenew } from "../../src/rental/autoRenew";
import { startErrorText } from "../../src/rental/startError";
import { ApiError, NetworkError } from "../../src/api/errors";
import { en } from "../../src/i18n/texts-en";
import { lease } from "./rentalFixtures";

const catalog = (
  periodPrices: Record<string, number | null>,
  extra: Partial<Catalog["games"][number]> = {},
): Catalog => ({
  games: [
    {
      id: "g1",
      name: "Metin2",
      iconUrl: null,
      maxClients: null,
      offers: [
        { planId: "cpu", name: "Standart", nameEn: "Standard", gpu: "", periodPrices },
        { planId: "gpu", name: "Güçlü", nameEn: null, gpu: "RTX", periodPrices: { hour: 900 } },
      ],
      ...extra,
    },
  ],
});

describe("the home screen's offering", () => {
  it.each([
    ["the chosen period when priced", { hour: 500, day: 9000 }, "cpu", "day", "day", 9000],
    ["the first priced period otherwise", { week: 40000, month: 120000 }, "cpu", "hour", "week", 40000],
    ["the chosen one again once it is priced", { hour: 500, week: 40000 }, "cpu", "hour", "hour", 500],
    ["a null price is no price", { hour: null, day: 9000 }, "cpu", "hour", "day", 9000],
    ["a plan gone from the catalog falls back to the first offer", { hour: 500 }, "gone", "hour", "hour", 500],
    ["the chosen plan", { hour: 500 }, "gpu", "hour", "hour", 900],
    ["nothing priced keeps the choice without a price", {}, "cpu", "day", "day", null],
  ] as const)("%s", (_name, prices, plan, chosen, period, price) => {
    const o = deriveOffering(catalog(prices), plan, chosen);
    expect([o.period, o.price]).toEqual([period, price]);
  });

  it("without games there is neither game nor offer", () => {
    expect(deriveOffering({ games: [] }, "", "hour")).toMatchObject({ game: null, offer: null, price: null });
  });

  it("three own pending rentals block starting; joined ones never count", () => {
    const pending = (id: string, role = "renter") => lease({ id, status: "pending", role });
    expect(tooManyPending([pending("a"), pending("b"), pending("c")])).toBe(true);
    expect(tooManyPending([pending("a"), pending("b"), pending("c", "guest")])).toBe(false);
  });

  it.each([
    ["a view-only guest seat does not use the allowance", "view", false],
    ["a full-control guest seat does", "full", true],
  ])("client limit: %s", (_n, scope, blocked) => {
    const game = catalog({ hour: 1 }, { maxClients: 2 }).games[0];
    const joined = lease({
      id: "j",
      role: "guest",
      participants: [{ role: "guest", inputScope: scope, email: "me@x" }],
    });
    expect(clientLimitReached(game, [lease(), joined])).toBe(blocked);
  });

  it.each([
    ["no scheduled end", null, 1],
    ["an end at the paid time", "2026-12-16T12:00:00Z", 0],
    ["an end after it", "2026-12-16T12:01:00Z", 1],
  ])("renewing rentals: %s", (_n, end, count) => {
    expect(renewingCount([lease({ paidThrough: "2026-12-16T12:00:00Z", scheduledEndAt: end })])).toBe(count);
  });
});

describe("start errors", () => {
  const api = (code: string, details?: unknown) => new ApiError({ status: 409, code, message: "", details });
  it.each([
    [new NetworkError(null, null), en.startFailed],
    [api("plan_unavailable"), en.startUnavailable],
    [api("period_unavailable"), en.startPeriodUnavailable],
    [api("rate_changed"), en.startRateChanged],
    [api("too_many_pending"), en.startTooManyPending],
    [
      api("client_limit_reached", { limit: 2, by: "address" }),
      "At most 2 clients can be used from one network at the same time in this game. Other accounts on your network count too.",
    ],
    [api("client_limit_reached", { limit: 3 }), "You can use at most 3 clients at the same time in this game."],
    [api("client_limit_reached"), "You can use at most 0 clients at the same time in this game."],
    [api("free_cancel_quota"), en.startCancelQuota],
    [api("insufficient_balance"), en.insufficient],
    [api("machine_limit_reached"), en.startMachineLimit],
    [api("terms_acceptance_required"), null],
    [api("something_new"), en.startFailed],
  ])("%o", (error, text) => {
    expect(startErrorText(error, en)).toBe(text);
  });
});

describe("stored preferences", () => {
  const storage = (v: string | null) => ({ getItem: () => v });
  it.each([
    [null, false],
    ["true", true],
    ["false", false],
    ['"true"', false],
    ["1", false],
    ["{", false],
  ])("auto-renew %s reads %s", (v, on) => expect(readAutoRenew(storage(v))).toBe(on));

  it.each([
    [null, []],
    ["{", []],
    ['{"a":1}', []],
    ['["b", 3, null, "x"]', ["b", "x"]],
  ])("order %s reads %o", (text, ids) => expect(parseStoredOrder(text)).toEqual(ids));
});

describe("the rental bar", () => {
  it("stored ids first, gone ones skipped, the rest by start time then id", () => {
    const a = lease({ id: "a", startedAt: "2026-12-16T10:00:00Z" });
    const b = lease({ id: "b", startedAt: "2026-12-16T11:00:00Z" });
    const c = lease({ id: "c", startedAt: "2026-12-16T09:00:00Z" });
    const d = lease({ id: "d", startedAt: "2026-12-16T09:00:00Z" });
    expect(barOrder([a, b, d, c], ["b", "x"]).map((l) => l.id)).toEqual(["b", "c", "d", "a"]);
  });

  it("unnamed rentals that read alike are numbered within own and joined apart", () => {
    const guest = (id: string, name: string | null = null) => lease({ id, role: "guest", name });
    const cases: [ReturnType<typeof lease>[], string[]][] = [
      [
        [lease({ id: "1" }), lease({ id: "2", name: "Farm" }), lease({ id: "3" })],
        ["Metin2 1", "Farm", "Metin2 2"],
      ],
      [
        [lease({ id: "1" }), lease({ id: "2", name: "Farm" })],
        ["Metin2", "Farm"],
      ],
      [
        [guest("1"), lease({ id: "2" }), guest("3")],
        ["Invite 1", "Metin2", "Invite 2"],
      ],
      [
        [guest("1"), guest("2", "Ali")],
        ["Invite", "Ali"],
      ],
      [
        [lease({ id: "1" }), lease({ id: "2", game: { id: "g2", name: "Other", iconUrl: null } })],
        ["Metin2", "Other"],
      ],
    ];
    for (const [list, labels] of cases) expect(chipLabels(list, en.guestTab)).toEqual(labels);
  });

  it.each([
    [0, 1, null],
    [0, 2, 1],
    [8, 12, 9],
    [9, 12, null],
  ])("position %i of %i has digit %s", (i, n, d) => expect(shortcutDigit(i, n)).toBe(d));

  it.each([
    [["a", "b", "c"], "a", 2, ["b", "c", "a"]],
    [["a", "b", "c"], "c", 0, ["c", "a", "b"]],
    [["a", "b", "c"], "b", 9, ["a", "c", "b"]],
    [["a", "b", "c"], "b", -1, ["b", "a", "c"]],
  ])("moving in %o", (order, id, to, out) => expect(moveTo(order, id, to)).toEqual(out));

  const end = Date.parse("2026-12-16T12:00:00Z");
  it.each([
    [3599 * 1000, "59:59"],
    [3599 * 1000 + 1, "1:00:00"],
    [3600 * 1000, "1:00:00"],
    [36000 * 1000 + 61000, "10:01:01"],
    [0, "00:00"],
    [-5000, "00:00"],
  ])("%i ms before the end reads %s", (ms, text) => expect(countdownText("2026-12-16T12:00:00Z", end - ms)).toBe(text));

  it.each([
    [null, "0:00:00"],
    ["2026-12-16T10:58:59Z", "1:01:01"],
  ])("elapsed since %s", (since, text) => expect(elapsedText(since, end)).toBe(text));
});

describe("the join code", () => {
  it.each([
    ["acde2345", "ACDE2345"],
    ["a1b2", "A"],
    ["ABCDE", "ACDE"],
    ["ACDE-23456", "ACDE2345"],
    ["ACDE1", "ACDE"],
    ["acde23459", "ACDE2345"],
  ])("typing %s keeps %s", (text, code) => expect(rebuildCode(text)).toBe(code));

  it.each([
    ["ACDE2", "ACDE-2", "ACDE-", "ACDE", "ACDE"],
    ["ACDE23", "ACDE-23", "ACDE23", "ACDE2", "ACDE-2"],
    ["ACDE", "ACDE", "ACDEF", "ACDE", "ACDE"],
  ])("from %s (shown %s) typing %s stores %s, shown %s", (stored, shown, text, code, show) => {
    const next = nextCode(stored, shown, text);
    expect([next, shownCode(next)]).toEqual([code, show]);
  });

  it("is complete at exactly eight", () => {
    expect([codeComplete("ACDE234"), codeComplete("ACDE2345")]).toEqual([false, true]);
  });

  const now = Date.parse("2026-12-16T12:00:00Z");
  it.each([
    [125000, "2:05"],
    [125999, "2:05"],
    [3600000, "60:00"],
    [0, null],
    [-1, null],
  ])("an invite %i ms ahead shows %s", (ms, text) =>
    expect(inviteTimeLeft(new Date(now + ms).toISOString(), now)).toBe(text),
  );
  it("an unreadable expiry is expired", () => expect(inviteTimeLeft("soon", now)).toBeNull());
});

describe("rental rules", () => {
  it("names count Unicode scalar values", () => {
    const wide = "𝔄".repeat(21);
    expect([nameLength("𝔄"), nameLength(clampName(wide)), clampName("a".repeat(25))]).toEqual([1, 20, "a".repeat(20)]);
  });

  it("after leaving, the earliest own rental other than the left one, else home", () => {
    const own9 = lease({ id: "o9", startedAt: "2026-12-16T09:00:00Z" });
    const own10 = lease({ id: "o10", startedAt: "2026-12-16T10:00:00Z" });
    const joined = lease({ id: "j", role: "guest", startedAt: "2026-12-16T08:00:00Z" });
    expect(landingAfterLeave([own10, joined, own9], "j")).toBe("o9");
    expect(landingAfterLeave([joined], "j")).toBeNull();
  });

  it.each([
    [null, "full"],
    [lease(), "full"],
    [lease({ role: "guest" }), "view"],
    [lease({ role: "guest", participants: [{ role: "guest", inputScope: "full", email: "" }] }), "full"],
    [lease({ role: "guest", participants: [{ role: "guest", inputScope: "odd", email: "" }] }), "view"],
  ])("own access on %#", (l, access) => expect(ownAccess(l)).toBe(access));

  it.each([
    ["10.0.0.5", true],
    ["pc-12.eu.orvane.net", true],
    ["fe80::1", true],
    ["[2001:db8::2]", true],
    ["host", true],
    ["", false],
    ["999.1.1.1", false],
    ["1.2.3", false],
    ["http://host", false],
    ["host/path", false],
    ["-oProxyCommand=x", false],
    ["a..b", false],
    ["host:47989", false],
    ["bad_host", false],
    [42, false],
  ])("%s is a machine address: %s", (text, ok) => expect(isMachineAddress(text)).toBe(ok));
});
