// Balance and top-up: card presets and limits, the checkout in its own-origin
// frame, confirming by polling, the provider script failing, bank transfers
// and the credited dialog.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, setUp, until } from "./harness.mjs";
import { CATALOG, rental } from "./rentals.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const calls = (method, path) => h.calls(method, path);
const sdkLoads = async () => (await h.requests()).filter((r) => r.path === "/checkout/sdk.js").length;
const limits = (minMinor, maxMinor, dailyRemainingMinor) => ({ minMinor, maxMinor, dailyRemainingMinor });

async function balanceTab(opts = {}) {
  const o = await h.open({ session: AYSE, ...opts });
  await o.page.getByTestId("balance").click();
  await o.page.getByTestId("balance-tab").waitFor();
  return o;
}

const card = (extra) =>
  h.control("state", {
    cardOverview: { available: true, unavailableReason: null, publishableKey: "pk_test_standin", ...extra },
  });

describe("card top-up", () => {
  test("presets are enabled by the limits, labelled per language; the daily line shows only below its threshold", async () => {
    const cases = [
      {
        lang: "tr",
        limits: limits(50000, 100000, 240000),
        labels: ["250 ₺", "500 ₺", "1.000 ₺", "2.000 ₺", "2.500 ₺"],
        enabled: [false, true, true, false, false],
        daily: "Bugün 2.400,00 ₺ daha yükleyebilirsin.",
      },
      {
        lang: "en",
        limits: limits(25000, 250000, 250000),
        labels: ["250.00 ₺", "500.00 ₺", "1,000.00 ₺", "2,000.00 ₺", "2,500.00 ₺"],
        enabled: [true, true, true, true, true],
        daily: null,
      },
    ];
    for (const c of cases) {
      await h.reset();
      await card({ limits: c.limits });
      const { page } = await balanceTab({ storage: { "orvane.desktop.lang": c.lang } });
      const presets = page.getByTestId("card-preset");
      assert.deepEqual(await presets.allTextContents(), c.labels, c.lang);
      assert.deepEqual(await presets.evaluateAll((els) => els.map((e) => !e.disabled)), c.enabled, c.lang);
      const daily = page.getByTestId("daily-left");
      assert.equal((await daily.count()) ? await daily.textContent() : null, c.daily, c.lang);
    }
  });

  test("a chosen preset that the limits exclude disables the pay button", async () => {
    await card({ limits: limits(100000, 250000, 1000000) });
    const { page } = await balanceTab();
    // the panel starts on 500 ₺, below this minimum
    assert.ok(await page.getByTestId("card-pay").isDisabled());
    await page.getByTestId("card-preset").nth(2).click();
    assert.ok(await page.getByTestId("card-pay").isEnabled());
    assert.equal(await page.getByTestId("card-pay").textContent(), "1.000,00 ₺ öde");
  });

  test("pay: the checkout runs in a frame of another origin; after completion the payment is polled until paid", async () => {
    const { page, standin } = await balanceTab();
    await page.getByTestId("card-pay").click();
    const modal = page.getByTestId("card-modal");
    await modal.waitFor();
    const frameEl = page.getByTestId("checkout-frame");
    const src = new URL(await frameEl.getAttribute("src"));
    assert.notEqual(src.origin, new URL(page.url()).origin);
    const created = (await calls("POST", "/desktop/card-payments"))[0];
    assert.deepEqual(created.body, { amountMinor: 50000, locale: "tr" });
    const frame = page.frameLocator('[data-testid="checkout-frame"]');
    // the frame has no bridge of the program
    assert.equal(await frame.locator("#checkout").evaluate(() => typeof window.__ORVANE_SHELL__), "undefined");
    await frame.locator("#fake-pay").click();
    await modal.getByTestId("card-confirming").waitFor();
    await until(async () => (await calls("GET", "/desktop/card-payments/pay-1")).length >= 1, { what: "polling" });
    await h.control("card/pay", { paymentId: "pay-1" });
    await modal.getByText("500,00 ₺ bakiyene eklendi.").waitFor({ timeout: 10000 });
    assert.equal(
      (await calls("POST", "/desktop/card-payments/pay-1/cancel")).length,
      0,
      "a completed checkout is never cancelled",
    );
    assert.ok(standin.names().includes("payment_tls_prepare"));
    await modal.getByRole("button", { name: "Tamam" }).click();
    await modal.waitFor({ state: "detached" });
  });

  test("a provider script that fails to load cancels the created payment; the next attempt loads it afresh", async () => {
    await h.control("state", { sdkMode: "error" });
    const { page } = await balanceTab();
    await page.getByTestId("card-pay").click();
    await page.getByText("Ödeme formu yüklenemedi. Bağlantını kontrol edip tekrar dene.").waitFor();
    await until(async () => (await calls("POST", "/desktop/card-payments/pay-1/cancel")).length === 1, {
      what: "cancel",
    });
    assert.equal(await sdkLoads(), 1);
    await h.control("state", { sdkMode: "ok" });
    await page.getByTestId("card-pay").click();
    await page.frameLocator('[data-testid="checkout-frame"]').locator("#fake-pay").waitFor();
    assert.equal(await sdkLoads(), 2);
    assert.equal((await calls("POST", "/desktop/card-payments/pay-2/cancel")).length, 0);
  });

  test("closing the top-up during checkout cancels the payment; during confirming it does not", async () => {
    const { page } = await balanceTab();
    await page.getByTestId("card-pay").click();
    await page.frameLocator('[data-testid="checkout-frame"]').locator("#fake-pay").waitFor();
    const closeModal = () => page.getByTestId("card-modal").getByRole("button", { name: "Kapat" }).click();
    await closeModal();
    await page.getByTestId("card-modal").waitFor({ state: "detached" });
    await until(async () => (await calls("POST", "/desktop/card-payments/pay-1/cancel")).length === 1, {
      what: "cancel",
    });
    assert.equal(await page.getByTestId("checkout-frame").count(), 0, "the checkout is destroyed");
    await page.getByTestId("card-pay").click();
    await page.frameLocator('[data-testid="checkout-frame"]').locator("#fake-pay").click();
    await page.getByTestId("card-confirming").waitFor();
    await closeModal();
    await page.getByTestId("card-modal").waitFor({ state: "detached" });
    // a cancel would leave at the close, before the next payment can be created
    await page.getByTestId("card-pay").click();
    await until(async () => (await calls("POST", "/desktop/card-payments")).length === 3, { what: "next payment" });
    assert.equal((await calls("POST", "/desktop/card-payments/pay-2/cancel")).length, 0);
  });

  test("an expected refusal shows its text", async () => {
    await h.control("fail", {
      method: "POST",
      path: "/desktop/card-payments",
      status: 422,
      code: "daily_limit_exceeded",
      message: "x",
    });
    const { page } = await balanceTab({ storage: { "orvane.desktop.lang": "en" } });
    await page.getByTestId("card-pay").click();
    await page.getByText("You have reached today's top-up limit.").waitFor();
  });

  test("balance activity lists an entry repeated across pages once", async () => {
    const rec = (id, source) => ({
      topUpId: id,
      source,
      amountMinor: 10000,
      completedAt: "2026-03-02T10:00:00Z",
      date: "2026-03-02T09:00:00Z",
    });
    await h.control("state", {
      topupPages: [
        { items: [rec("a", "card"), rec("b", "grant")], page: 0, pageSize: 2, totalItems: 3 },
        { items: [rec("b", "grant"), rec("c", "transfer")], page: 1, pageSize: 2, totalItems: 3 },
      ],
    });
    const { page } = await balanceTab();
    await page.getByText("3 hareket").waitFor();
    await page.getByTestId("account-body").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await until(async () => (await page.getByTestId("activity-row").count()) === 3, { what: "rows" });
    assert.deepEqual(
      (await page.getByTestId("activity-row").allTextContents()).map((t) => t.replace(/\d.*$/, "")),
      ["Kart ile yükleme", "Hediye", "Havale ile yükleme"],
    );
  });
});

describe("bank transfer top-up", () => {
  const noCard = { available: false, unavailableReason: "other", publishableKey: null, limits: limits(0, 0, 0) };

  test("the name check refuses a short name without a request; the created request shows the grouped IBAN", async () => {
    await h.control("state", { cardOverview: noCard });
    const { page } = await balanceTab();
    const name = page.getByTestId("transfer-name");
    for (const typed of ["Al", "     "]) {
      await name.fill(typed);
      await page.getByTestId("transfer-submit").click();
      await page.getByText("Gönderen hesabın sahibinin adını ve soyadını yaz.").waitFor();
      assert.equal(await name.evaluate((el) => el === document.activeElement), true);
    }
    assert.equal((await calls("POST", "/desktop/transfers")).length, 0);
    await name.fill("  Ayşe Yılmaz ");
    await page.getByTestId("transfer-submit").click();
    await page.getByTestId("open-transfer").waitFor();
    assert.deepEqual((await calls("POST", "/desktop/transfers"))[0].body, {
      amountMinor: 25000,
      declaredName: "Ayşe Yılmaz",
    });
    const values = await page.getByTestId("copy-value").allTextContents();
    assert.ok(values.includes("TR12 0006 2000 1234 0006 2987 65"), values.join(" | "));
    await page.getByText("IBAN · Örnek Bank").waitFor();
    await page.getByText(/Gönderen hesap senin adına olmalı \(Ayşe Yılmaz\)/).waitFor();
    await page.getByText(/Son geçerlilik (bugün|yarın) \d\d\.\d\d\./).waitFor();
    await page.getByRole("button", { name: "Ödemeyi yaptım" }).click();
    await page.getByTestId("transfer-checking").waitFor();
  });

  test("a credited event opens its dialog once, even when repeated", async () => {
    const { page } = await h.open({ session: AYSE });
    await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
    await until(
      async () => (await (await fetch(`${h.service.url}/_control/sockets`, { method: "POST" })).json()).sockets > 0,
      { what: "socket" },
    );
    const ev = {
      topic: "transfer.updated",
      data: { transferId: "tr-1", status: "credited", creditedMinor: 25000, code: "ORV1001" },
    };
    await h.control("emit", ev);
    const dialog = page.getByTestId("credited-dialog");
    await dialog.getByText("+250,00 ₺").waitFor();
    await dialog.getByText("Açıklama kodu ORV1001").waitFor();
    await dialog.getByRole("button", { name: "Kapat" }).click();
    await dialog.waitFor({ state: "detached" });
    await h.control("emit", ev);
    await h.control("emit", { topic: "transfer.updated", data: { transferId: "tr-2", status: "credited" } });
    await dialog.waitFor();
    // the second dialog is the other transfer's, without amount or code
    assert.equal(await dialog.getByText("Açıklama kodu", { exact: false }).count(), 0);
    assert.equal(await dialog.getByText("+", { exact: false }).count(), 0);
  });

  test("a credited event closes whichever dialog of the rental screen is open before it shows", async () => {
    await h.control("state", { catalog: CATALOG, leases: [rental("L1")] });
    const { page } = await h.open({ path: "/leases/L1", session: AYSE });
    await page.getByTestId("lease-header").waitFor();
    await until(
      async () => (await (await fetch(`${h.service.url}/_control/sockets`, { method: "POST" })).json()).sockets > 0,
      { what: "socket" },
    );
    const credited = page.getByTestId("credited-dialog");
    const dialogs = [
      ["join-open", "join-dialog"],
      ["settings-open", "settings-dialog"],
      ["name-edit", "name-dialog"],
      ["end-open", "end-dialog"],
      ["restart-open", "restart-dialog"],
      ["balance", "account-dialog"],
    ];
    for (const [i, [opener, id]] of dialogs.entries()) {
      await page.getByTestId(opener).click();
      await page.getByTestId(id).waitFor();
      await h.control("emit", { topic: "transfer.updated", data: { transferId: `tr-${i}`, status: "credited" } });
      await credited.waitFor();
      await page.getByTestId(id).waitFor({ state: "detached" });
      await credited.getByRole("button", { name: "Kapat" }).click();
      await credited.waitFor({ state: "detached" });
    }
  });
});

describe("a read that fails on every attempt", () => {
  const CARD = "/desktop/card-payments";
  const TOPUPS = "/desktop/topups";
  const failAlways = (path, status) =>
    h.control("fail", { method: "GET", path, status, code: status === 403 ? "forbidden" : "down", times: -1 });
  const attempts = (status) => (status === 403 ? 1 : 3);
  /** Watches the read for a while after it gave up: it is not sent again. */
  async function sentOnly(path, n) {
    const count = async () => (await calls("GET", path)).length;
    await until(async () => (await count()) >= n, { what: `${n} reads of ${path}` });
    await new Promise((r) => setTimeout(r, 2500));
    assert.equal(await count(), n, `reads of ${path}`);
  }

  test("the balance tab settles on the panel the rules choose and the activity's failure block", async () => {
    const cases = [
      { path: CARD, status: 500, shows: "transfer-form" },
      { path: CARD, status: 403, shows: "transfer-form" },
      { path: TOPUPS, status: 500, shows: "card-pay" },
      { path: TOPUPS, status: 403, shows: "card-pay" },
    ];
    for (const c of cases) {
      const what = `${c.path} ${c.status}`;
      await h.reset();
      await failAlways(c.path, c.status);
      const { page } = await h.open({ session: AYSE });
      await page.getByTestId("balance").click();
      await page.getByTestId(c.shows).waitFor({ timeout: 8000 });
      await sentOnly(c.path, attempts(c.status));
      assert.equal(await page.getByTestId("balance-loading").count(), 0, what);
      await page.getByTestId(c.shows).waitFor({ timeout: 100 });
      const activity = page.getByTestId("balance-activity");
      if (c.path === TOPUPS) {
        await activity.getByText("Hareketler getirilemedi").waitFor({ timeout: 100 });
        // a retry reads once more
        await activity.getByRole("button", { name: "Yeniden dene" }).click();
        await sentOnly(c.path, 2 * attempts(c.status));
        await activity.getByText("Hareketler getirilemedi").waitFor({ timeout: 100 });
      } else assert.equal(await activity.getByRole("alert").count(), 0, what);
    }
  });

  test("the top-up dialog of the rent screen opens on the transfer form when the card overview fails", async () => {
    await h.control("state", { catalog: CATALOG, balanceMinor: 0 });
    await failAlways(CARD, 500);
    const { page } = await h.open({ session: AYSE });
    await sentOnly(CARD, 3);
    await page.getByTestId("main-action").click();
    await page.getByTestId("topup-dialog").getByTestId("transfer-form").waitFor({ timeout: 8000 });
    await sentOnly(CARD, 3);
  });
});
