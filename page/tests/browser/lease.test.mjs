// The rental screen: ending with and without forfeit, cancelling a rental being
// prepared, naming, the renewal warning and the rental tab's period chips.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, setUp, until } from "./harness.mjs";
import { at, CATALOG, openAt, plain, rental } from "./rentals.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const sent = async (method, path) =>
  (await h.requests()).filter((r) => r.method === method && r.path === `/api/v1${path}`);

async function leaseScreen(leases, state = {}, opts = {}) {
  await h.control("state", { catalog: CATALOG, leases, ...state });
  const o = await openAt(h, `/leases/${leases[0].id}`, { session: AYSE, ...opts });
  await o.page.getByTestId("lease-header").waitFor();
  return o;
}

describe("ending a rental", () => {
  test("30 s of paid time reads as one minute; end at period end turns renewal off; end now sends the forfeit", async () => {
    for (const choice of ["period-end", "now"]) {
      await h.reset();
      const { page } = await leaseScreen([rental("L1", { paidThrough: at(30) })]);
      await page.getByTestId("end-open").click();
      assert.equal(
        await page.getByTestId("end-text").textContent(),
        "Ödenmiş sürenden 1 dakika kaldı. Şimdi bitirirsen bu süre geri verilmez. Dönem sonunda bitirirsen sonuna kadar kullanırsın.",
      );
      assert.equal(await page.getByTestId("end-confirm").textContent(), "Şimdi bitir");
      if (choice === "period-end") {
        await page.getByTestId("end-at-period-end").click();
        await until(async () => (await sent("PUT", "/desktop/leases/L1/renewal")).length === 1, {
          what: "renewal off",
        });
        assert.deepEqual((await sent("PUT", "/desktop/leases/L1/renewal"))[0].body, { autoRenew: false });
        await until(async () => (await page.getByTestId("end-dialog").count()) === 0, { what: "dialog closed" });
      } else {
        await page.getByTestId("end-confirm").click();
        await until(async () => (await sent("POST", "/desktop/leases/L1/end")).length === 1, { what: "end" });
        assert.deepEqual((await sent("POST", "/desktop/leases/L1/end"))[0].body, { forfeit: true });
        assert.equal(new URL(page.url()).pathname, "/leases/L1");
      }
    }
  });

  test("without paid time left the plain end is offered and sent without a body; renewal off words the end time", async () => {
    const { page } = await leaseScreen([
      rental("L1", { paidThrough: at(-5) }),
      rental("L2", { autoRenew: false, paidThrough: at(1800) }),
    ]);
    await page.getByTestId("end-open").click();
    assert.equal(await page.getByTestId("end-text").textContent(), "Oturum kapanacak ve kiralama sona erecek.");
    assert.equal(await page.getByTestId("end-at-period-end").count(), 0);
    await page.getByTestId("end-confirm").click();
    await until(async () => (await sent("POST", "/desktop/leases/L1/end")).length === 1, { what: "end" });
    assert.equal((await sent("POST", "/desktop/leases/L1/end"))[0].body, null);

    // The bar may still list the ended L1 first until its list is read again, so L2 is picked by its id.
    await page.locator('[data-testid="rental-chip"][data-lease-id="L2"]').click();
    await until(() => new URL(page.url()).pathname === "/leases/L2", { what: "L2" });
    await page.getByTestId("end-open").click();
    assert.match(
      await page.getByTestId("end-text").textContent(),
      /^Yenileme kapalı\. Kiralama \d\d:\d\d itibarıyla kendiliğinden bitecek\./,
    );
    assert.equal(await page.getByTestId("end-at-period-end").count(), 0);
  });

  test("a forfeit refusal switches the dialog to the forfeit wording and the next press sends it", async () => {
    const { page } = await leaseScreen([rental("L1", { paidThrough: at(-5), forfeitRequired: true })]);
    await page.getByTestId("end-open").click();
    await page.getByTestId("end-confirm").click();
    await until(async () => (await page.getByTestId("end-confirm").textContent()) === "Şimdi bitir", {
      what: "forfeit wording",
    });
    await page.getByTestId("end-confirm").click();
    await until(async () => (await sent("POST", "/desktop/leases/L1/end")).length === 2, { what: "second end" });
    assert.deepEqual(
      (await sent("POST", "/desktop/leases/L1/end")).map((r) => r.body),
      [null, { forfeit: true }],
    );
  });

  test("a pending rental is cancelled with no body and the page goes home; its two buttons read apart", async () => {
    const { page } = await leaseScreen([rental("L1", { status: "pending", paidThrough: null, activatedAt: null })]);
    await page.getByTestId("end-open").click();
    const dialog = page.getByTestId("end-dialog");
    assert.match(await page.getByTestId("end-text").textContent(), /^Hazırlık durdurulacak/);
    const labels = await dialog.getByRole("button").allTextContents();
    assert.equal(new Set(labels).size, labels.length, labels.join("|"));
    await page.getByTestId("end-confirm").click();
    await until(() => new URL(page.url()).pathname === "/", { what: "home" });
    assert.equal((await sent("POST", "/desktop/leases/L1/end"))[0].body, null);
  });

  test("any other end failure says so and keeps the dialog open", async () => {
    const { page } = await leaseScreen([rental("L1", { paidThrough: at(-5) })], {
      nextErrors: [{ method: "POST", path: "/desktop/leases/L1/end", status: 500, code: "internal" }],
    });
    await page.getByTestId("end-open").click();
    await page.getByTestId("end-confirm").click();
    await until(async () => (await page.getByTestId("end-text").textContent()).startsWith("Kiralama bitirilemedi."), {
      what: "failed text",
    });
  });
});

describe("one press, one request", () => {
  const tab = (name) => async (page) => {
    await page.getByTestId("settings-open").click();
    await page.getByTestId(`settings-tab-${name}`).click();
  };
  const cases = [
    {
      name: "restart",
      open: (p) => p.getByTestId("restart-open").click(),
      button: "restart-confirm",
      request: ["POST", "game-restart"],
    },
    {
      name: "end",
      lease: { paidThrough: at(-5) },
      open: (p) => p.getByTestId("end-open").click(),
      button: "end-confirm",
      request: ["POST", "end"],
    },
    {
      name: "end at period end",
      open: (p) => p.getByTestId("end-open").click(),
      button: "end-at-period-end",
      request: ["PUT", "renewal"],
    },
    { name: "renewal off", open: tab("lease"), button: "renewal-toggle", request: ["PUT", "renewal"] },
    { name: "invite", open: tab("invite"), button: "invite-create", request: ["POST", "invite"] },
    {
      name: "withdraw invite",
      open: async (p) => {
        await tab("invite")(p);
        await p.getByTestId("invite-create").click();
        await p.getByTestId("invite-open").waitFor();
      },
      button: "invite-revoke",
      request: ["DELETE", "invite"],
    },
    {
      name: "remove guest",
      lease: { participants: [{ role: "guest", inputScope: "view", email: "misafir@example.com" }] },
      open: tab("invite"),
      button: "guest-remove",
      request: ["DELETE", "guest"],
    },
  ];
  test("a double click on a rental's action sends its request once", async () => {
    for (const c of cases) {
      await h.reset();
      const { page } = await leaseScreen([rental("L1", c.lease)]);
      await c.open(page);
      const [method, op] = c.request;
      const path = `/desktop/leases/L1/${op}`;
      // Both presses land before the page has drawn the button disabled.
      await page.getByTestId(c.button).dblclick();
      // Each success reads the rentals again, after any second request would have gone out.
      await until(
        async () => {
          const [first] = await sent(method, path);
          return first && (await sent("GET", "/desktop/leases")).some((r) => r.at > first.at);
        },
        { what: `${c.name}: read again` },
      );
      assert.equal((await sent(method, path)).length, 1, c.name);
    }
  });
});

describe("a rental no longer listed", () => {
  test("the header comes from the summary; without one the not-found view shows and a 404 is asked once", async () => {
    await h.control("state", {
      catalog: CATALOG,
      summaries: { OLD: { name: "Farm", game: { id: "g1", name: "Metin2" }, planName: "Standart", status: "ended" } },
    });
    const { page } = await openAt(h, "/leases/OLD", { session: AYSE });
    await page.getByTestId("lease-header").waitFor();
    assert.equal(await page.getByTestId("lease-title").textContent(), "Farm");
    assert.equal(await page.getByTestId("lease-plan").textContent(), "Standart");
    assert.equal(await page.getByTestId("name-edit").count(), 0);

    await page.goto(page.url().replace("/leases/OLD", "/leases/NONE"));
    await page.getByTestId("lease-gone").getByText("Kiralama bulunamadı").waitFor();
    assert.equal((await h.requests()).filter((r) => r.path.endsWith("/NONE/summary")).length, 1);
  });
});

describe("restarting the game", () => {
  test("a machine that cannot restart the game says so and keeps the dialog open", async () => {
    const { page } = await leaseScreen([rental("L1", { restartUnsupported: true })]);
    await page.getByTestId("restart-open").click();
    assert.match(await page.getByTestId("restart-text").textContent(), /^Oyun kapanıp yeniden açılır/);
    await page.getByTestId("restart-confirm").click();
    await until(
      async () =>
        (await page.getByTestId("restart-text").textContent()).startsWith(
          "Bu kiralamanın bulut bilgisayarı oyunu yeniden başlatmayı desteklemiyor.",
        ),
      { what: "unsupported" },
    );
    assert.equal(await page.getByTestId("restart-dialog").count(), 1);
  });

  test("while the game restarts the restart button is disabled, so a second restart cannot be sent", async () => {
    const { page } = await leaseScreen([rental("L1")]);
    const button = page.getByTestId("restart-open");
    assert.equal(await button.getAttribute("title"), "Oyunu yeniden başlat");
    await button.click();
    await page.getByTestId("restart-confirm").click();
    await page.getByTestId("restart-dialog").waitFor({ state: "detached" });
    await page.getByTestId("stream-restarting").waitFor();
    assert.ok(await button.isDisabled());
    assert.equal(await button.getAttribute("title"), "Oyun açıkken kullanılabilir");
    assert.equal((await sent("POST", "/desktop/leases/L1/game-restart")).length, 1);
  });

  test("a game the service reports closed keeps the restart button disabled", async () => {
    const { page } = await leaseScreen([rental("L1", { gameClosedSince: at(-30), gameProblem: "unreachable" })]);
    await page.getByTestId("stream-restarting").waitFor();
    assert.ok(await page.getByTestId("restart-open").isDisabled());
  });
});

describe("naming", () => {
  test("20 characters can be typed, a 21st cannot; a blank name is sent as null", async () => {
    const { page } = await leaseScreen([rental("L1", { name: "Eski" })]);
    await page.getByTestId("name-edit").click();
    const field = page.getByTestId("name-field");
    await field.fill("");
    await field.pressSequentially("abcdefghijklmnopqrstu");
    assert.equal(await field.inputValue(), "abcdefghijklmnopqrst");
    assert.equal(await page.getByTestId("name-count").textContent(), "20/20");
    await field.fill("   ");
    await page.getByTestId("name-save").click();
    await until(async () => (await sent("PUT", "/desktop/leases/L1/name")).length === 1, { what: "name" });
    assert.deepEqual((await sent("PUT", "/desktop/leases/L1/name"))[0].body, { name: null });
    await until(async () => (await page.getByTestId("lease-title").textContent()) === "Metin2", {
      what: "game name back",
    });
  });
});

describe("renewal", () => {
  const hourly = (id, left, over = {}) => rental(id, { paidThrough: at(left), periodRateMinor: 500, ...over });

  test("the warning shows from 10 min before an hourly renewal with the missing amount; a minute later than that nothing", async () => {
    const cases = [
      { left: 600, balance: 300, chip: "10 dk", title: /bakiyen 2,00 ₺ eksik/ },
      { left: 601, balance: 300, chip: null },
      { left: -20, balance: 300, chip: "bekliyor", title: /^Kiralamanın yenilemesi bekliyor ve bakiyen 2,00 ₺ eksik/ },
    ];
    for (const c of cases) {
      await h.reset();
      const { page } = await leaseScreen([hourly("L1", c.left)], { balanceMinor: c.balance });
      await page.getByTestId("figures").waitFor();
      const chip = page.getByTestId("renewal-warning");
      if (c.chip === null) {
        assert.equal(await chip.count(), 0, String(c.left));
        continue;
      }
      await chip.waitFor();
      assert.match(await chip.textContent(), new RegExp(c.chip));
      assert.match(plain(await chip.getAttribute("title")), c.title);
    }
  });

  test("the shortfall is projected over another rental renewing first, unless that one ends instead", async () => {
    const cases = [
      { other: hourly("L2", 300, { periodRateMinor: 800 }), missing: "3,00 ₺" },
      { other: hourly("L2", 300, { periodRateMinor: 800, scheduledEndAt: at(300) }), missing: null },
    ];
    for (const c of cases) {
      await h.reset();
      const { page } = await leaseScreen([hourly("L1", 600), c.other], { balanceMinor: 1000 });
      await page.getByTestId("figures").waitFor();
      const chip = page.getByTestId("renewal-warning");
      if (!c.missing) assert.equal(await chip.count(), 0);
      else assert.match(plain(await chip.getAttribute("title")), new RegExp(`bakiyen ${c.missing} eksik`));
    }
  });

  test("period chips: a shorter one is locked, one without a price unavailable, a longer priced one upgrades with its price", async () => {
    const { page } = await leaseScreen(
      [rental("L1", { billingPeriod: "day", periodRateMinor: 9000 })],
      {},
      { storage: { "orvane.desktop.lang": "en" } },
    );
    await page.getByTestId("settings-open").click();
    await page.getByTestId("settings-tab-lease").click();
    const chip = (p) => page.getByTestId(`lease-period-${p}`);
    assert.deepEqual(
      await Promise.all(["hour", "day", "week", "month"].map((p) => chip(p).getAttribute("data-state"))),
      ["downgrade", "current", "unavailable", "upgrade"],
    );
    assert.equal(await chip("hour").isDisabled(), true);
    assert.equal(await chip("hour").getAttribute("title"), "The period cannot be shortened during a rental");
    assert.equal(await chip("week").getAttribute("title"), "Weekly rental is not offered on this client");
    assert.equal(await chip("day").getAttribute("title"), "Daily (current period)");
    await chip("month").click();
    await until(async () => (await sent("PUT", "/desktop/leases/L1/period")).length === 1, { what: "upgrade" });
    assert.deepEqual((await sent("PUT", "/desktop/leases/L1/period"))[0].body, {
      period: "month",
      expectedRateMinor: 150000,
    });
    // once the answer is in, the scheduled month is highlighted and the current chip offers to stay
    await until(async () => (await chip("day").getAttribute("title")) === "Stay daily, cancel the upgrade", {
      what: "keep title",
    });
    assert.equal(await chip("month").getAttribute("aria-pressed"), "true");
    await chip("day").click();
    await until(async () => (await sent("PUT", "/desktop/leases/L1/period")).length === 2, { what: "take back" });
    assert.deepEqual((await sent("PUT", "/desktop/leases/L1/period"))[1].body, { period: "day" });
  });

  test("the renewal switch sends the opposite value and the section follows the answer", async () => {
    const { page } = await leaseScreen(
      [rental("L1", { billingPeriod: "day", nextBillingPeriod: "month", nextPeriodRateMinor: 150000 })],
      {},
      { storage: { "orvane.desktop.lang": "en" } },
    );
    await page.getByTestId("settings-open").click();
    await page.getByTestId("settings-tab-lease").click();
    const section = page.getByTestId("renewal-section");
    assert.match(plain(await page.getByTestId("renews-at").textContent()), /^\d\d:\d\d [AP]M · Monthly, 1,500.00 ₺$/);
    await page.getByTestId("renewal-toggle").click();
    await until(async () => (await section.getByTestId("tab-heading").textContent()) === "Ends (will not renew)", {
      what: "renewal off",
    });
    assert.deepEqual((await sent("PUT", "/desktop/leases/L1/renewal"))[0].body, { autoRenew: false });
    assert.equal(await page.getByTestId("renewal-toggle").textContent(), "Turn renewal on");
    assert.match(plain(await page.getByTestId("renews-at").textContent()), /^\d\d:\d\d [AP]M$/);
  });

  test("period change refusals read as their texts; a pending rental's chips are all disabled", async () => {
    const cases = [
      { code: "insufficient_balance", text: "Your balance does not cover this period" },
      { code: "rate_changed", text: "The price just changed. Choose again" },
      { code: "internal", status: 500, text: "Could not save" },
    ];
    for (const c of cases) {
      await h.reset();
      const { page } = await leaseScreen(
        [rental("L1", { billingPeriod: "day" })],
        { nextErrors: [{ method: "PUT", path: "/desktop/leases/L1/period", status: c.status, code: c.code }] },
        { storage: { "orvane.desktop.lang": "en" } },
      );
      await page.getByTestId("settings-open").click();
      await page.getByTestId("settings-tab-lease").click();
      await page.getByTestId("lease-period-month").click();
      await until(
        async () => (await page.getByTestId("period-section").getByTestId("tab-heading").textContent()) === c.text,
        { what: c.code },
      );
    }
    await h.reset();
    const { page } = await leaseScreen([rental("L1", { status: "pending", billingPeriod: "day", paidThrough: null })]);
    await page.getByTestId("settings-open").click();
    await page.getByTestId("settings-tab-lease").click();
    for (const p of ["hour", "day", "week", "month"])
      assert.equal(await page.getByTestId(`lease-period-${p}`).isDisabled(), true, p);
  });
});
