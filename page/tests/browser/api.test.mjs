import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, setUp, until } from "./harness.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const UUID4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const of = (log, method, path) => log.filter((r) => r.method === method && r.path === `/api/v1${path}`);

/**
 * Before the page loads: records the delays of the query cache's retry sleeps as they are armed and
 * as they fire on the fake clock. The cache sleeps on a bare promise resolver, the one native
 * function the page hands to setTimeout.
 */
const watchRetries = ({ page }) =>
  page.addInitScript(() => {
    const fakeSetTimeout = window.setTimeout;
    const watch = { armed: [], fired: [] };
    window.__retryWatch = watch;
    window.setTimeout = function (fn, ms, ...rest) {
      if (typeof fn === "function" && ms > 0 && /\[native code\]/.test(Function.prototype.toString.call(fn))) {
        const resolve = fn;
        watch.armed.push(ms);
        fn = (...args) => {
          watch.fired.push(ms);
          return resolve(...args);
        };
      }
      return fakeSetTimeout.call(this, fn, ms, ...rest);
    };
  });
const retries = (page) =>
  page.evaluate(() => ({ armed: [...window.__retryWatch.armed], fired: [...window.__retryWatch.fired] }));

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
    const { page } = await h.open({ session: AYSE, clock: true, before: watchRetries });
    const count = async () => of(await h.requests(), "GET", "/desktop/balance").length;
    await until(async () => (await count()) === 1, { what: "first balance read" });
    await until(async () => (await retries(page)).armed.length === 1, { what: "the first retry's timer" });
    assert.deepEqual((await retries(page)).armed, [1000]);
    await page.clock.runFor(990);
    assert.deepEqual((await retries(page)).fired, []);
    await page.clock.runFor(20);
    assert.deepEqual((await retries(page)).fired, [1000]);
    await until(async () => (await count()) === 2, { what: "second read" });
    await until(async () => (await retries(page)).armed.length === 2, { what: "the second retry's timer" });
    assert.deepEqual((await retries(page)).armed, [1000, 2000]);
    await page.clock.runFor(1980);
    assert.deepEqual((await retries(page)).fired, [1000]);
    await page.clock.runFor(30);
    assert.deepEqual((await retries(page)).fired, [1000, 2000]);
    await until(async () => (await count()) === 3, { what: "third read" });
    await page.clock.runFor(30000);
    assert.deepEqual((await retries(page)).armed, [1000, 2000]);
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
    const { page } = await h.open({ session: AYSE, clock: true, before: watchRetries });
    const count = async () => of(await h.requests(), "GET", "/desktop/balance").length;
    await until(async () => (await count()) === 1, { what: "first read" });
    await until(async () => (await retries(page)).armed.length === 1, { what: "the retry's timer" });
    assert.deepEqual((await retries(page)).armed, [1500]);
    await page.clock.runFor(1400);
    assert.deepEqual((await retries(page)).fired, []);
    await page.clock.runFor(200);
    assert.deepEqual((await retries(page)).fired, [1500]);
    await until(async () => (await count()) === 2, { what: "retry after 1500 ms" });
    // The cache hands results on with zero-delay timers: fake time moves until the answer shows.
    await until(
      async () => {
        await page.clock.runFor(100);
        return (await page.getByTestId("balance").textContent()).includes("1.234,56 ₺");
      },
      { what: "the balance after the retry" },
    );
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
