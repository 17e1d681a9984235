import { describe, expect, it } from "vitest";
import { periodChipState, renewalShortfall } from "../../src/rental/renewal";
import { PERIODS } from "../../src/rental/catalog";
import { lease } from "./rentalFixtures";

const NOW = Date.parse("2026-12-16T12:00:00Z");
const at = (s: number) => new Date(NOW + s * 1000).toISOString();

describe("the renewal shortfall", () => {
  const hourly = (left: number, over = {}) => lease({ id: "me", paidThrough: at(left), periodRateMinor: 500, ...over });

  it.each([
    ["10 min left, 300 against 500", hourly(600), 300, { secondsLeft: 600, missingMinor: 200 }],
    ["10 min 1 s left is outside the window", hourly(601), 300, null],
    ["enough balance", hourly(600), 500, null],
    ["unknown balance", hourly(600), null, null],
    ["renewal off", hourly(600, { autoRenew: false }), 0, null],
    ["a scheduled end at the paid time", hourly(600, { scheduledEndAt: at(600) }), 0, null],
    ["not active", hourly(600, { status: "pending" }), 0, null],
    [
      "the next price counts",
      hourly(600, { nextBillingPeriod: "day", nextPeriodRateMinor: 9000 }),
      500,
      { secondsLeft: 600, missingMinor: 8500 },
    ],
    [
      "a daily one 59 min before",
      hourly(59 * 60, { billingPeriod: "day" }),
      0,
      { secondsLeft: 3540, missingMinor: 500 },
    ],
    ["a daily one 61 min before", hourly(61 * 60, { billingPeriod: "day" }), 0, null],
    [
      "a weekly one 24 h before",
      hourly(86400, { billingPeriod: "week" }),
      0,
      { secondsLeft: 86400, missingMinor: 500 },
    ],
    ["a monthly one 25 h before", hourly(90000, { billingPeriod: "month" }), 0, null],
    ["past the paid time, still active: waiting", hourly(-30), 100, { secondsLeft: 0, missingMinor: 400 }],
  ])("%s", (_n, l, balance, out) => {
    expect(renewalShortfall(l, balance, NOW, [l])).toEqual(out);
  });

  it("other renewals due first are charged from the projected balance", () => {
    const me = hourly(600);
    const other = lease({ id: "other", paidThrough: at(300), periodRateMinor: 800 });
    const guest = lease({ id: "g", role: "guest", paidThrough: at(100), periodRateMinor: 800 });
    expect(renewalShortfall(me, 1000, NOW, [me, other, guest])).toEqual({ secondsLeft: 600, missingMinor: 300 });
    const ending = { ...other, scheduledEndAt: other.paidThrough };
    expect(renewalShortfall(me, 1000, NOW, [me, ending])).toBeNull();
  });

  it("a renewal the projected balance cannot carry is skipped for good; cheaper ones are still charged", () => {
    const me = lease({ id: "me", billingPeriod: "day", paidThrough: at(3000), periodRateMinor: 500 });
    const dear = lease({ id: "dear", paidThrough: at(100), periodRateMinor: 5000 });
    // hourly: due at 200 s and again at 3800 s, after the limit
    const cheap = lease({ id: "cheap", paidThrough: at(200), periodRateMinor: 300 });
    expect(renewalShortfall(me, 700, NOW, [me, dear, cheap])).toEqual({ secondsLeft: 3000, missingMinor: 100 });
  });

  it("a rental renewing several times before the limit is charged each time", () => {
    const me = lease({ id: "me", billingPeriod: "day", paidThrough: at(3500), periodRateMinor: 100 });
    const other = lease({ id: "o", paidThrough: at(-3000), periodRateMinor: 200 });
    // due at -3000 s, 600 s and 4200 s: two charges before the limit
    expect(renewalShortfall(me, 450, NOW, [me, other])).toEqual({ secondsLeft: 3500, missingMinor: 50 });
  });
});

describe("period chips", () => {
  it.each([
    ["hour", "day", 100, "downgrade"],
    ["day", "day", 100, "current"],
    ["week", "day", null, "unavailable"],
    ["month", "day", 100, "upgrade"],
  ] as const)("%s against %s", (chip, current, price, state) => {
    expect(periodChipState(chip, current, price, PERIODS)).toBe(state);
  });
});
