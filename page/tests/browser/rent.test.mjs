// Renting a machine on the home screen: plans, period chips and prices, the
// balance against the price, the confirmation and the start request, and the
// notice for each refusal.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, setUp, until } from "./harness.mjs";
import { CATALOG, catalog, offer, openAt, plain, rental } from "./rentals.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const posts = async (path) => (await h.requests()).filter((r) => r.method === "POST" && r.path === `/api/v1${path}`);

async function home(state = {}, opts = {}) {
  await h.control("state", { catalog: CATALOG, ...state });
  const o = await openAt(h, "/", { session: AYSE, ...opts });
  await o.page.getByTestId("price").waitFor();
  return o;
}

describe("the offer", () => {
  test("plans, period chips and prices; a period without a price is disabled and the next priced one shows", async () => {
    const { page } = await home({}, { storage: { "orvane.desktop.lang": "en" } });
    assert.deepEqual(await page.getByTestId("plan").allTextContents(), ["Standard", "Güçlü"]);
    assert.equal(plain(await page.getByTestId("price").textContent()), "5.00 ₺ / hour");
    assert.equal(plain(await page.getByTestId("game-sub").textContent()), "Standard · 5.00 ₺ / hour");
    assert.equal(await page.getByTestId("period-week").isDisabled(), true);
    assert.equal(
      await page.getByTestId("period-week").getAttribute("title"),
      "Weekly rental is not offered on this client",
    );
    assert.equal(plain(await page.getByTestId("period-month").getAttribute("title")), "Monthly · 1,500.00 ₺");
    await page.getByTestId("period-day").click();
    assert.equal(plain(await page.getByTestId("price").textContent()), "90.00 ₺ / day");
    // the GPU plan prices only the hour: the day choice falls back without being forgotten
    await page.getByTestId("plan").nth(1).click();
    assert.equal(plain(await page.getByTestId("price").textContent()), "12.00 ₺ / hour");
    assert.equal(await page.getByTestId("period-hour").getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByTestId("plan").nth(1).getAttribute("title"), "Good for PK, up to 4K 120 fps");
    await page.getByTestId("plan").nth(0).click();
    assert.equal(plain(await page.getByTestId("price").textContent()), "90.00 ₺ / day");
  });

  test("a game without offers shows its title and the no-game line only", async () => {
    await h.control("state", { catalog: catalog([]) });
    const { page } = await openAt(h, "/", { session: AYSE });
    await page.getByTestId("no-offer").waitFor();
    assert.equal(await page.getByTestId("game-title").textContent(), "Metin2");
    assert.equal(await page.getByTestId("price").count(), 0);
  });

  test("499 against 500 offers a top-up; 500 against 500 may start with 0 left", async () => {
    const cases = [
      { balance: 499, after: "Kiralama için yetersiz", action: "Bakiye yükle", dim: "true" },
      { balance: 500, after: "Başlatınca kalan 0,00 ₺", action: "Kiralamayı başlat", dim: null },
    ];
    for (const c of cases) {
      await h.reset();
      const { page } = await home({ balanceMinor: c.balance });
      await until(async () => plain(await page.getByTestId("after-start").textContent()) === c.after, {
        what: c.after,
      });
      assert.equal(await page.getByTestId("main-action").textContent(), c.action);
      assert.equal(await page.getByTestId("balance-left").getAttribute("data-dim"), c.dim);
      if (c.dim) {
        assert.match(await page.getByTestId("renew-panel").textContent(), /Başlatmak için bakiye yükle/);
        await page.getByTestId("main-action").click();
        await page.getByTestId("topup-dialog").waitFor();
      } else assert.equal(await page.getByTestId("main-action").isEnabled(), true);
    }
  });
});

describe("starting", () => {
  test("the dialog starts disabled until the box is ticked; the POST carries the exact body and a v4 key; the route follows", async () => {
    const { page } = await home({}, { storage: { "orvane.lease.auto-renew": "true" } });
    await page.getByTestId("period-day").click();
    await page.getByTestId("main-action").click();
    const dialog = page.getByTestId("start-dialog");
    await dialog.waitFor();
    assert.match(
      plain(await page.getByTestId("start-body").textContent()),
      /^Client hazır olunca 90,00 ₺ .* her 24 saatin sonunda aynı ücretle/,
    );
    assert.equal(await page.getByTestId("start-confirm").isDisabled(), true);
    await page.getByTestId("risk-accept").check();
    assert.equal(plain(await page.getByTestId("start-confirm").textContent()), "90,00 ₺ öde ve başlat");
    await page.getByTestId("start-confirm").click();
    await until(() => /^\/leases\/lease-/.test(new URL(page.url()).pathname), { what: "the rental's route" });
    const [sent] = await posts("/desktop/leases");
    assert.deepEqual(sent.body, {
      gameId: "g1",
      planId: "cpu",
      period: "day",
      expectedRateMinor: 9000,
      autoRenew: true,
    });
    assert.match(
      sent.headers["idempotency-key"],
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
  });

  test("a double click on the confirm button starts one rental", async () => {
    const { page } = await home();
    await page.getByTestId("main-action").click();
    await page.getByTestId("risk-accept").check();
    // Both presses land before the page has drawn the button disabled.
    await page.getByTestId("start-confirm").dblclick();
    await until(() => /^\/leases\/lease-/.test(new URL(page.url()).pathname), { what: "the rental's route" });
    // The rental screen reads the list again once it shows, after any second start would have gone out.
    await until(async () => (await h.calls("GET", "/desktop/leases")).length >= 2, { what: "list read again" });
    assert.equal((await posts("/desktop/leases")).length, 1);
  });

  test("the auto-renew default is stored and changes the dialog's text; the risk box is unticked on every opening", async () => {
    const { page } = await home();
    await page.getByTestId("auto-renew").getByText("Açık").click();
    assert.equal(await page.evaluate(() => localStorage.getItem("orvane.lease.auto-renew")), "true");
    await page.getByTestId("auto-renew").getByText("Kapalı").click();
    assert.equal(await page.evaluate(() => localStorage.getItem("orvane.lease.auto-renew")), "false");
    await page.getByTestId("main-action").click();
    assert.match(await page.getByTestId("start-body").textContent(), /Otomatik yenileme kapalı/);
    await page.getByTestId("risk-accept").check();
    await page.keyboard.press("Escape");
    await page.getByTestId("main-action").click();
    assert.equal(await page.getByTestId("risk-accept").isChecked(), false);
  });

  test("each refusal has its notice; stale-catalog codes read the catalog again; picking a chip clears the notice", async () => {
    const cases = [
      { code: "plan_unavailable", text: "Bu paket şu anda kiralamaya kapalı. Seçenekler yenilendi.", catalog: true },
      {
        code: "period_unavailable",
        text: "Bu kiralama süresi artık sunulmuyor. Fiyatlar yenilendi. Yeniden seç.",
        catalog: true,
      },
      { code: "rate_changed", text: "Ücret az önce değişti. Yeni ücrete bak ve yeniden başlat.", catalog: true },
      {
        code: "too_many_pending",
        text: "Üç kiralaman hazırlanıyor. Biri hazır olunca ya da vazgeçince yenisini başlatabilirsin.",
        catalog: false,
      },
      {
        code: "client_limit_reached",
        details: { limit: 2, by: "address" },
        text: "Bu oyunda aynı ağdan aynı anda en çok 2 client kullanılabilir. Ağındaki öteki hesaplar da sayılır.",
        catalog: false,
      },
      {
        code: "client_limit_reached",
        details: { limit: 3 },
        text: "Bu oyunda aynı anda en çok 3 client kullanabilirsin.",
        catalog: false,
      },
      {
        code: "free_cancel_quota",
        text: "Son bir saatte çok fazla kiralama iptal edildi. Biraz sonra tekrar dene.",
        catalog: false,
      },
      { code: "insufficient_balance", text: "Bakiye yetersiz", catalog: false },
      {
        code: "machine_limit_reached",
        text: "Şu an açılabilecek client kalmadı. Biraz sonra tekrar dene.",
        catalog: false,
      },
      {
        code: "internal",
        status: 500,
        text: "Kiralama başlatılamadı. Birkaç saniye sonra tekrar dene.",
        catalog: false,
      },
    ];
    for (const c of cases) {
      await h.reset();
      const { page } = await home({
        nextErrors: [{ method: "POST", path: "/desktop/leases", status: c.status, code: c.code, details: c.details }],
      });
      await page.getByTestId("main-action").click();
      await page.getByTestId("risk-accept").check();
      await page.getByTestId("start-confirm").click();
      await until(async () => (await page.getByTestId("start-notice").textContent()) === c.text, { what: c.code });
      assert.equal(await page.getByTestId("start-dialog").count(), 0, c.code);
      const catalogReads = (await h.requests()).filter((r) => r.path === "/api/v1/desktop/catalog").length;
      if (c.catalog)
        await until(async () => (await h.requests()).filter((r) => r.path === "/api/v1/desktop/catalog").length >= 2, {
          what: `catalog after ${c.code}`,
        });
      else assert.equal(catalogReads, 1, c.code);
      await page.getByTestId("period-day").click();
      assert.equal(await page.getByTestId("start-notice").textContent(), "", c.code);
    }
  });

  test("terms acceptance required: no notice, the profile is read again", async () => {
    const { page } = await home({
      nextErrors: [{ method: "POST", path: "/desktop/leases", code: "terms_acceptance_required" }],
    });
    await page.getByTestId("main-action").click();
    await page.getByTestId("risk-accept").check();
    await page.getByTestId("start-confirm").click();
    await until(async () => (await h.requests()).filter((r) => r.path === "/api/v1/desktop/me").length >= 2, {
      what: "profile again",
    });
    assert.equal(await page.getByTestId("start-notice").textContent(), "");
  });

  test("three own pending rentals block the start whatever else; renewing ones are counted in the notice", async () => {
    const pending = ["a", "b", "c"].map((id) => rental(id, { status: "pending", paidThrough: null }));
    // rentals present at start-up would reopen the oldest one instead of home
    const { page } = await home();
    await h.control("state", { leases: pending });
    await h.control("emit", { topic: "lease", data: {} });
    await until(async () => (await page.getByTestId("start-notice").textContent()).startsWith("Üç kiralaman"), {
      what: "pending notice",
    });
    assert.equal(await page.getByTestId("main-action").isDisabled(), true);
    await h.control("state", { leases: [rental("a"), rental("b")] });
    await h.control("emit", { topic: "lease", data: {} });
    await until(
      async () =>
        (await page.getByTestId("start-notice").textContent()) === "Süren 2 kiralaman da aynı bakiyeden yenilenir.",
      { what: "renewing notice" },
    );
  });
});
