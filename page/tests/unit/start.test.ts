import { describe, expect, it } from "vitest";
import { oldestLease } from "../../src/app/startRental";
import { takeResumeRecord } from "../../src/update/update";
import { stageScale } from "../../src/app/AppFrame";
import { isDevelopmentApi } from "../../src/api/config";
import { trayPayload } from "../../src/desktop/tray";
import { quitSummary } from "../../src/desktop/QuitDialog";
import { platformWord } from "../../src/api/clientText";
import type { Lease } from "../../src/api/types";

const lease = (o: Partial<Lease>) =>
  ({
    id: "x",
    role: "renter",
    status: "active",
    name: null,
    game: { id: "g", name: "Oyun", iconUrl: null },
    startedAt: "2026-01-01T00:00:00Z",
    autoRenew: false,
    paidThrough: null,
    ...o,
  }) as Lease;

describe("start rental", () => {
  it("takes the smallest startedAt, ties by id, unreadable last", () => {
    const list = [
      lease({ id: "b", startedAt: "2026-01-01T10:00:00Z" }),
      lease({ id: "0", startedAt: "?" }),
      lease({ id: "a", startedAt: "2026-01-01T10:00:00Z" }),
    ];
    expect(oldestLease(list)?.id).toBe("a");
    expect(oldestLease([lease({ id: "z", startedAt: "?" })])?.id).toBe("z");
    expect(oldestLease([])).toBeNull();
  });

  const now = 1_800_000_000_000;
  it.each([
    ["fresh with a lease", { leaseId: "L", at: now - 1000 }, { leaseId: "L" }],
    ["fresh with null", { leaseId: null, at: now }, { leaseId: null }],
    ["too old", { leaseId: "L", at: now - 600001 }, null],
    ["in the future", { leaseId: "L", at: now + 1 }, null],
    ["empty lease id", { leaseId: "", at: now }, null],
    ["not a number", { leaseId: "L", at: "dün" }, null],
  ])("resume record %s", (_n, record, want) => {
    localStorage.setItem("orvane.resume-page", JSON.stringify(record));
    expect(takeResumeRecord(now)).toEqual(want);
    expect(localStorage.getItem("orvane.resume-page")).toBeNull();
  });
});

describe("frame and shell helpers", () => {
  it.each([
    [1154, 900, 1],
    [1160, 905, 1],
    [1149, 896, 1],
    [1148, 900, 1148 / 1154],
    [577, 900, 0.5],
    [2308, 1800, 2],
  ])("stage scale for %i x %i", (w, h, s) => {
    expect(stageScale(w, h)).toBe(s);
  });

  it.each([
    ["https://api.dev.orvane.test", true],
    ["http://localhost:3000", true],
    ["http://127.0.0.1:9", true],
    ["https://api.orvane.test", false],
    ["kötü adres", false],
  ])("%s is a development address: %s", (url, dev) => {
    expect(isDevelopmentApi(url)).toBe(dev);
  });

  it("tray entries and labels follow the sign-in state, the list and the language", () => {
    const leases = [lease({ id: "L1", name: "Benim" }), lease({ id: "L2" })];
    expect(trayPayload(leases, true, "tr", false)).toEqual({
      leases: [
        { machineId: "L1", label: "Benim" },
        { machineId: "L2", label: "Oyun" },
      ],
      labels: {
        empty: "Süren kiralaman yok",
        show: "Uygulamayı aç",
        quit: "Çıkış",
        tooltip: "Orvane — 2 kiralama sürüyor",
      },
    });
    expect(trayPayload([], false, "en", true)).toEqual({
      leases: [],
      labels: { empty: null, show: "Open Orvane", quit: "Quit", sendLogs: "Send logs to server", tooltip: "Orvane" },
    });
  });

  const soon = new Date(Date.now() + 3600_000).toISOString();
  it.each([
    ["guests only", [lease({ role: "guest" })], { count: 1, renewal: "off", paidLeft: false, own: 0 }],
    [
      "all renew",
      [lease({ autoRenew: true }), lease({ autoRenew: true })],
      { count: 2, renewal: "on", paidLeft: false, own: 2 },
    ],
    ["some renew", [lease({ autoRenew: true }), lease({})], { count: 2, renewal: "mixed", paidLeft: false, own: 2 }],
    ["paid time left", [lease({ paidThrough: soon })], { count: 1, renewal: "off", paidLeft: true, own: 1 }],
    [
      "pending with paid time",
      [lease({ status: "pending", paidThrough: soon })],
      { count: 1, renewal: "off", paidLeft: false, own: 1 },
    ],
  ])("quit dialog: %s", (_n, list, want) => {
    const s = quitSummary(list);
    expect({ count: s.count, renewal: s.renewal, paidLeft: s.paidLeft, own: s.own.length }).toEqual(want);
  });

  it.each([
    ["Mozilla/5.0 (Windows NT 10.0) Chrome/1", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X)", "macos"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit", "linux"],
  ])("platform word of %s", (ua, word) => {
    expect(platformWord(ua)).toBe(word);
  });
});
