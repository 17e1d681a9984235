import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, probe, probed, setUp, until } from "./harness.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const of = (log, method, path) => log.filter((r) => r.method === method && r.path === `/api/v1${path}`);
const BALANCE = "/api/v1/desktop/balance";
/** Waits until the page has read its n-th balance answer, and with it set the timer of its retry. */
const answered = (page, n) =>
  until(async () => (await probed(page)).read[BALANCE] === n, { what: `balance answer ${n} read` });

describe("service requests", () => {
  test("reads carry the token and client text; writes add a fresh idempotency key; the socket names both subprotocols", async () => {
    const { page } = await h.open({ session: AYSE });
    await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error("ilk hata");
      });
      setTimeout(() => {
        throw new Error("ikinci hata");
      }, 1200);
    });
    const log = await until(
      async () => {
        const l = await h.requests();
        return of(l, "POST", "/clients/reports").length >= 2 && l;
      },
      { what: "two report uploads" },
    );
    const read = of(log, "GET", "/desktop/balance")[0];
    assert.equal(read.headers.authorization, "Bearer tok-ayse");
    assert.equal(read.headers["x-orvane-client"], "desktop/1.4.0-test linux kurulum=install-1234abcd");
    assert.equal(read.headers.accept, "application/json");
    assert.equal(read.headers["idempotency-key"], undefined);
    assert.equal(read.headers["content-type"], undefined);
    const [w1, w2] = of(log, "POST", "/clients/reports");
    for (const w of [w1, w2]) {
      assert.match(w.headers["idempotency-key"], UUID4);
      assert.equal(w.headers["content-type"], "application/json");
      assert.equal(w.headers.authorization, "Bearer tok-ayse");
    }
    assert.notEqual(w1.headers["idempotency-key"], w2.headers["idempotency-key"]);
    const up = log.find((r) => r.method === "UPGRADE");
    assert.deepEqual(up.protocols, ["orvane.events", "orvane.bearer.tok-ayse"]);
  });

  test("a 503 read is retried after 1000 ms and then 2000 ms, and not a fourth time", async () => {
    await h.control("fail", { method: "GET", path: "/desktop/balance", status: 503, times: 3 });
    const { page } = await h.open({ session: AYSE, clock: true, before: probe });
    const count = async () => of(await h.requests(), "GET", "/desktop/balance").length;
    const sentByPage = async () => (await probed(page)).sent[BALANCE];
    await until(async () => (await count()) === 1, { what: "first balance read" });
    await answered(page, 1);
    await page.clock.runFor(990);
    assert.equal(await sentByPage(), 1);
    await page.clock.runFor(20);
    await until(async () => (await count()) === 2, { what: "second read" });
    await answered(page, 2);
    await page.clock.runFor(1980);
    assert.equal(await sentByPage(), 2);
    await page.clock.runFor(30);
    await until(async () => (await count()) === 3, { what: "third read" });
    await answered(page, 3);
    await page.clock.runFor(30000);
    assert.equal(await sentByPage(), 3);
    assert.equal(await count(), 3);
    // the failure reaches the screen: the balance never arrives
    assert.equal(await page.getByTestId("balance").textContent(), "");
  });

  test("a 429 with retry-after is retried after that time; the header is readable across origins", async () => {
    await h.control("fail", {
      method: "GET",
      path: "/desktop/balance",
      status: 429,
      code: "rate_limited",
      retryAfter: "1.5",
      times: 1,
    });
    const { page } = await h.open({ session: AYSE, clock: true, before: probe });
    const count = async () => of(await h.requests(), "GET", "/desktop/balance").length;
    await until(async () => (await count()) === 1, { what: "first read" });
    await answered(page, 1);
    await page.clock.runFor(1400);
    assert.equal((await probed(page)).sent[BALANCE], 1);
    await page.clock.runFor(200);
    await until(async () => (await count()) === 2, { what: "retry after 1500 ms" });
    await answered(page, 2);
    await page.clock.runFor(100); // the cache hands results on with zero-delay timers
    await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
  });

  test("a blocked account is signed out with its text and the stored session is cleared", async () => {
    await h.control("state", { blocked: ["tok-ayse"] });
    const { page, standin } = await h.open({ session: AYSE });
    await page.getByText("Hesabın kullanıma kapatıldı.").waitFor();
    assert.equal(new URL(page.url()).pathname, "/login");
    assert.ok(standin.names().includes("session_clear"));
    assert.equal(standin.session, null);
  });

  test("a request that hangs ends at the time limit as a network failure", async () => {
    await h.control("fail", { method: "POST", path: "/desktop/auth/google/start", hang: true });
    const { page } = await h.open({ clock: true });
    await page.getByTestId("google").click();
    await until(async () => of(await h.requests(), "POST", "/desktop/auth/google/start").length === 1, {
      what: "start request",
    });
    await page.clock.runFor(30001);
    await page.getByText("Sunucuya ulaşılamadı. İnternet bağlantını kontrol edip tekrar dene.").waitFor();
  });
});
