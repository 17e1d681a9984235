// The stand-in service's money agrees with itself: a rental is charged its first period when its
// machine comes up, the balance falls by that charge, and what the rental, its summary and its
// history line count as spent is what was charged.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "./server.mjs";

const HOUR_PRICE = 500;
const CATALOG = {
  games: [
    {
      id: "g1",
      name: "Metin2",
      iconUrl: null,
      maxClients: null,
      offers: [{ planId: "cpu", name: "Standart", nameEn: "Standard", gpu: "", periodPrices: { hour: HOUR_PRICE } }],
    },
  ],
};

let service;
before(async () => {
  service = await startStandin();
});
after(() => service.close());

const call = async (method, path, body) => {
  const res = await fetch(`${service.url}${path}`, {
    method,
    headers: { authorization: "Bearer tok-ayse", "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.status === 204 ? null : res.json();
};
const control = (path, body) => call("POST", `/_control/${path}`, body);
const balance = async () => (await call("GET", "/api/v1/desktop/balance")).balanceMinor;
const leases = () => call("GET", "/api/v1/desktop/leases");

/** Polls the rentals until `check` holds for one of them (bounded). */
async function leaseWhen(id, check, what) {
  for (const end = Date.now() + 10000; Date.now() < end; await new Promise((r) => setTimeout(r, 20))) {
    const lease = (await leases()).find((l) => l.id === id);
    if (lease && check(lease)) return lease;
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function startRental(afterMs) {
  await control("state", {
    catalog: CATALOG,
    balanceMinor: 250000,
    endSummaries: true,
    activation: { afterMs, connection: { address: "127.0.0.1" } },
  });
  const lease = await call("POST", "/api/v1/desktop/leases", {
    gameId: "g1",
    planId: "cpu",
    period: "hour",
    expectedRateMinor: HOUR_PRICE,
    autoRenew: false,
  });
  assert.equal(lease.status, "pending");
  return lease;
}

async function endAndRead(id) {
  await call("POST", `/api/v1/desktop/leases/${id}/end`);
  const summary = await call("GET", `/api/v1/desktop/leases/${id}/summary`);
  const history = await call("GET", "/api/v1/desktop/leases/history?page=0&pageSize=30");
  return { summary, line: history.items.find((l) => l.leaseId === id) };
}

describe("the stand-in's money", () => {
  beforeEach(() => control("reset"));

  test("a rental whose machine came up is charged its period: the balance falls by it and every spent figure says it", async () => {
    const { id } = await startRental(0);
    const active = await leaseWhen(id, (l) => l.status === "active", "the machine to come up");
    assert.equal(await balance(), 250000 - HOUR_PRICE);
    assert.equal(active.spentMinor, HOUR_PRICE);
    assert.equal(Date.parse(active.paidThrough) - Date.parse(active.activatedAt), 3600000);
    const { summary, line } = await endAndRead(id);
    assert.deepEqual([summary.status, summary.spentMinor, line.spentMinor], ["ended", HOUR_PRICE, HOUR_PRICE]);
    assert.equal(await balance(), 250000 - HOUR_PRICE, "ending early gives nothing back");
  });

  test("a rental ended while its machine is prepared is charged nothing and counts as cancelled", async () => {
    const { id } = await startRental(600000);
    assert.equal(await balance(), 250000);
    const { summary, line } = await endAndRead(id);
    assert.deepEqual([summary.status, summary.spentMinor, line.spentMinor], ["cancelled", 0, 0]);
    assert.equal(await balance(), 250000);
  });

  test("an ended rental's summary names its plan, which the rental screen shows once the rental is gone", async () => {
    const { id } = await startRental(0);
    await leaseWhen(id, (l) => l.status === "active", "the machine to come up");
    const { summary } = await endAndRead(id);
    assert.equal(summary.planName, "Standart");
  });
});
