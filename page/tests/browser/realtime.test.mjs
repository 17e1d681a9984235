import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, pageTimersPast, probe, probed, setUp, until } from "./harness.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const upgrades = async () => (await h.requests()).filter((r) => r.method === "UPGRADE");
const balanceReads = async () =>
  (await h.requests()).filter((r) => r.method === "GET" && r.path === "/api/v1/desktop/balance");
const EVENTS = "/api/v1/desktop/events";
const BALANCE = "/api/v1/desktop/balance";

describe("realtime channel", () => {
  test("reconnects after drops with a doubling back-off; a socket that only answers pong never counts as live", async () => {
    const { page } = await h.open({ session: AYSE, clock: true, before: probe });
    const sockets = async () => (await probed(page)).sockets;
    await until(async () => (await upgrades()).length === 1, { what: "first socket" });
    await until(async () => (await sockets())[0]?.messages > 0, { what: "first socket's hello" });
    await page.clock.runFor(50);
    assert.equal(await page.getByTestId("realtime-mark").count(), 0, "live: no mark");

    // "offline" is published just before the back-off sleep starts, both when the page sees the n-th
    // socket close; the mark alone may still show the attempt before
    const ended = async (n) => {
      await until(async () => (await sockets())[n - 1]?.closed, { what: `socket ${n} closed` });
      await page.locator('[data-testid="realtime-mark"][data-state="offline"]').waitFor();
    };
    await h.control("state", { socketMode: "drop" });
    await h.control("drop");
    await ended(1);
    // a live socket that ended is retried after 1000-1300 ms
    await page.clock.runFor(950);
    assert.equal((await sockets()).length, 1);
    await page.clock.runFor(400);
    await until(async () => (await upgrades()).length === 2, { what: "reconnect after 1 s" });
    await ended(2);
    // that one failed: next after 2000-2600 ms, then 4000-5200 ms
    await page.clock.runFor(1950);
    assert.equal((await sockets()).length, 2);
    await page.clock.runFor(700);
    await until(async () => (await upgrades()).length === 3, { what: "reconnect after 2 s" });
    await ended(3);
    await page.clock.runFor(3950);
    assert.equal((await sockets()).length, 3);
    await page.clock.runFor(1300);
    await until(async () => (await upgrades()).length === 4, { what: "reconnect after 4 s" });
    await ended(4);

    await h.control("state", { socketMode: "pong-only" });
    await page.clock.runFor(10500);
    await until(async () => (await upgrades()).length === 5, { what: "pong-only socket" });
    await until(async () => (await sockets())[4]?.opened, { what: "pong-only socket open" });
    await page.clock.runFor(31000); // two pings, two pongs
    await until(async () => (await sockets())[4].messages === 2, { what: "two pongs" });
    await page.clock.runFor(50);
    assert.equal(await page.getByTestId("realtime-mark").getAttribute("data-state"), "connecting");
    assert.equal((await h.control("sockets")).sockets, 1);
    assert.equal((await upgrades()).length, 5);
    assert.equal((await sockets()).length, 5);
  });

  test("the window gaining focus during a long back-off reconnects at once and resets the delay", async () => {
    await h.control("state", { socketMode: "refuse", streamMode: "refuse" });
    const { page } = await h.open({ session: AYSE, clock: true, before: probe });
    // the n-th attempt's socket was refused and its stream's refusal read, so its back-off is set
    const attempt = async (n) => {
      await until(async () => (await upgrades()).length === n, { what: `attempt ${n}` });
      await until(
        async () =>
          (await h.requests()).filter((r) => r.method === "GET" && r.path === "/api/v1/desktop/events").length === n,
        {
          what: `stream try ${n}`,
        },
      );
      await until(async () => (await probed(page)).read[EVENTS] === n, { what: `stream refusal ${n} read` });
    };
    await attempt(1);
    for (const [n, wait] of [
      [2, 1300],
      [3, 2600],
      [4, 5200],
      [5, 10400],
    ]) {
      await page.clock.runFor(wait);
      await attempt(n);
    }
    // now sleeping 16-20.8 s: focus ends the sleep without any time passing
    await page.evaluate(() => window.__standinFocus(true));
    await attempt(6);
    await page.clock.runFor(1300);
    await attempt(7);
  });

  test("falls back to the event stream when the socket cannot open, and its events refresh the balance", async () => {
    await h.control("state", { socketMode: "refuse" });
    const { page } = await h.open({ session: AYSE, before: probe });
    await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
    const stream = await until(
      async () => (await h.requests()).find((r) => r.path === "/api/v1/desktop/events" && r.method === "GET"),
      {
        what: "event stream",
      },
    );
    assert.equal(stream.headers.accept, "text/event-stream");
    assert.equal(stream.headers.authorization, "Bearer tok-ayse");
    await until(async () => (await h.control("sockets")).streams === 1, { what: "stream open" });
    const reads = (await balanceReads()).length;
    const sentBefore = (await probed(page)).sent[BALANCE];
    await h.control("state", { balanceMinor: 5 });
    await h.control("emit", { topic: "balance.changed", data: {} });
    await page.getByTestId("balance").getByText("0,05 ₺").waitFor();
    assert.equal((await balanceReads()).length, reads + 1);
    // a topic of another area leaves the balance alone
    await h.control("emit", { topic: "renter.updated", data: {} });
    await h.control("emit", { topic: "lease.ended", data: { leaseId: "x" } });
    await until(async () => (await balanceReads()).length === reads + 2, { what: "lease event refreshes the balance" });
    // the renter's event came first: a read of its own would have been sent before the lease's
    assert.equal((await probed(page)).sent[BALANCE], sentBefore + 2);
    // once the stream was used, reconnects go to the stream only
    const upBefore = (await upgrades()).length;
    await h.control("drop");
    await until(async () => (await h.control("sockets")).streams === 1, { what: "stream reopened" });
    assert.equal((await upgrades()).length, upBefore);
  });

  for (const [reason, text] of [
    ["", "Oturumun sona erdi. Yeniden giriş yap."],
    ["renter_blocked", "Hesabın kullanıma kapatıldı."],
  ]) {
    test(`a 4401 close with reason "${reason}" signs out`, async () => {
      const { page, standin } = await h.open({ session: AYSE, before: probe });
      await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
      await until(async () => (await h.control("sockets")).sockets === 1, { what: "socket" });
      await h.control("drop", { code: 4401, reason });
      await page.getByText(text).waitFor();
      assert.equal(new URL(page.url()).pathname, "/login");
      assert.ok(standin.names().includes("session_clear"));
      // past the longest first back-off on the page's own timers: a reconnect would have been started
      await pageTimersPast(page, 1500);
      assert.equal((await probed(page)).sockets.length, 1, "no reconnect after 4401");
      assert.equal((await upgrades()).length, 1);
    });
  }

  test("a session.revoked event for a new login signs out with its text", async () => {
    const { page } = await h.open({ session: AYSE });
    await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
    await until(async () => (await h.control("sockets")).sockets === 1, { what: "socket" });
    await h.control("emit", { topic: "session.revoked", data: { reason: "new_login" } });
    await page.getByText("Hesabına başka bir cihazdan giriş yapıldı. Buradaki oturum kapatıldı.").waitFor();
  });
});
