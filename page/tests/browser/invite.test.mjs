// Invites and guests: the join dialog's code rule and refusals, the owner's
// invite countdown and guest access, and a joined rental's access chip and
// input scope.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, setUp, until } from "./harness.mjs";
import { CATALOG, NOW, openAt, rental } from "./rentals.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const sent = async (method, path) =>
  (await h.requests()).filter((r) => r.method === method && r.path === `/api/v1${path}`);

async function joinDialog(state = {}) {
  await h.control("state", { catalog: CATALOG, ...state });
  const o = await openAt(h, "/", { session: AYSE });
  await o.page.getByTestId("join-open").click();
  await o.page.getByTestId("join-code").waitFor();
  return o;
}

describe("joining", () => {
  test("the code is formatted as typed and sent with its dash; the joined rental opens", async () => {
    const joined = rental("J1", {
      role: "guest",
      participants: [{ role: "guest", inputScope: "view", email: "ayse@example.com" }],
    });
    const { page, standin } = await joinDialog({ joinable: { "ACDE-2345": joined } });
    const field = page.getByTestId("join-code");
    await field.pressSequentially("acde234");
    assert.equal(await field.inputValue(), "ACDE-234");
    assert.equal(await page.getByTestId("join-submit").isDisabled(), true);
    await field.pressSequentially("59");
    assert.equal(await field.inputValue(), "ACDE-2345");
    await field.press("Enter");
    await until(() => new URL(page.url()).pathname === "/leases/J1", { what: "joined rental" });
    assert.deepEqual((await sent("POST", "/desktop/leases/join"))[0].body, { code: "ACDE-2345" });
    // a watch-only guest: the chip says so and the input mapper is told
    await page.getByTestId("access-chip").waitFor();
    assert.equal(await page.getByTestId("access-chip").textContent(), "Yetkin · Yalnız izleme");
    await until(() => standin.commands.some((c) => c.cmd === "stream_set_input_scope" && c.args?.scope === "view"), {
      what: "view scope",
    });
    assert.equal(await page.getByTestId("end-open").count(), 0);
    assert.equal(await page.getByTestId("guest-leave").count(), 1);
  });

  test("deleting only the dash also drops the character before it", async () => {
    const { page } = await joinDialog();
    const field = page.getByTestId("join-code");
    await field.pressSequentially("ACDE23");
    await field.press("ArrowLeft");
    await field.press("ArrowLeft");
    await field.press("Backspace");
    assert.equal(await field.inputValue(), "ACDE-2");
    await field.press("End");
    await field.press("Backspace");
    assert.equal(await field.inputValue(), "ACDE");
  });

  test("each refusal has its text", async () => {
    const cases = [
      { code: "not_found", status: 404, text: "Davet bulunamadı ya da süresi geçmiş." },
      { code: "self_invite", text: "Kendi kiralamana katılamazsın." },
      { code: "participation_already_open", text: "Bu kiralamaya bu arada başka biri katıldı." },
      {
        code: "client_limit_reached",
        text: "Bu oyundaki client kotan dolu. Yalnız izleme davetiyle katılabilir ya da bir kiralamanı kapatabilirsin.",
      },
      { code: "internal", status: 500, text: "Sunucuya ulaşılamadı. İnternet bağlantını kontrol edip tekrar dene." },
    ];
    for (const c of cases) {
      await h.reset();
      const { page } = await joinDialog({
        nextErrors: [{ method: "POST", path: "/desktop/leases/join", status: c.status, code: c.code }],
      });
      await page.getByTestId("join-code").pressSequentially("ACDE2345");
      await page.getByTestId("join-submit").click();
      await until(async () => (await page.getByTestId("join-error").textContent()) === c.text, { what: c.code });
      // any change to the field clears the line
      await page.getByTestId("join-code").fill("ACDE234");
      assert.equal(await page.getByTestId("join-error").textContent(), "", c.code);
    }
  });
});

describe("the owner's invite tab", () => {
  async function inviteTab(lease, state = {}) {
    await h.control("state", { catalog: CATALOG, leases: [lease], now: new Date(NOW).toISOString(), ...state });
    const o = await openAt(h, `/leases/${lease.id}`, { session: AYSE });
    await o.page.getByTestId("settings-open").click();
    await o.page.getByTestId("settings-tab-invite").click();
    return o;
  }

  test("an invite 125 s ahead shows 2:05 and, once expired, the create state with the expired line", async () => {
    const { page } = await inviteTab(rental("L1"), { inviteTtlMs: 125000 });
    await page.getByTestId("scope-full").check();
    await page.getByTestId("invite-create").click();
    await page.getByTestId("invite-open").waitFor();
    assert.deepEqual((await sent("POST", "/desktop/leases/L1/invite"))[0].body, { inputScope: "full" });
    assert.equal(await page.getByTestId("invite-code").textContent(), "ACDE-2345");
    assert.equal(await page.getByTestId("invite-expires").textContent(), "Kod 2:05 sonra geçersiz olacak.");
    await page.clock.setFixedTime(NOW + 125000);
    await page.getByTestId("invite-expired").waitFor();
    assert.equal(await page.getByTestId("invite-create").isEnabled(), true);
  });

  test("the access choice is drawn as the page's radio tiles, the picked one tinted with a full dot", async () => {
    const { page } = await inviteTab(rental("L1"));
    const tiles = () =>
      page.getByTestId("scope-choice").evaluate((group) =>
        [...group.querySelectorAll("input[type=radio]")].map((input) => {
          const dot = getComputedStyle(input);
          const tile = getComputedStyle(input.closest("label"));
          return {
            value: input.value,
            native: dot.appearance !== "none",
            dot: [input.getBoundingClientRect().width, dot.borderTopWidth],
            tinted: tile.backgroundColor !== "rgba(0, 0, 0, 0)",
          };
        }),
      );
    await page.getByTestId("scope-choice").waitFor();
    const tile = (value, picked) => ({ value, native: false, dot: [16, picked ? "5px" : "1px"], tinted: picked });
    assert.deepEqual(await tiles(), [tile("view", true), tile("full", false)]);
    await page.getByTestId("scope-full").check();
    assert.deepEqual(await tiles(), [tile("view", false), tile("full", true)]);
  });

  test("creation refusals read as their texts", async () => {
    const cases = [
      { code: "lease_not_active", text: "Client hazır olunca davet edebilirsin." },
      {
        code: "guest_unsupported",
        text: "Bu kiralamanın bulut bilgisayarı daveti desteklemiyor. Yeni başlattığın kiralamalarda davet edebilirsin.",
      },
      { code: "guest_present", text: "Bu kiralamada zaten bir misafir var." },
    ];
    for (const c of cases) {
      await h.reset();
      const { page } = await inviteTab(rental("L1"), {
        nextErrors: [{ method: "POST", path: "/desktop/leases/L1/invite", code: c.code }],
      });
      await page.getByTestId("invite-create").click();
      await until(
        async () =>
          (await page.getByTestId("invite-error").count()) &&
          (await page.getByTestId("invite-error").textContent()) === c.text,
        { what: c.code },
      );
    }
  });

  test("a guest's access change refused for the guest's client limit snaps back with its text", async () => {
    const guest = { role: "guest", inputScope: "view", email: "dost@example.com" };
    const { page } = await inviteTab(
      rental("L1", { participants: [{ role: "renter", inputScope: "full", email: "ayse@example.com" }, guest] }),
      {
        nextErrors: [{ method: "PUT", path: "/desktop/leases/L1/guest/input-scope", code: "guest_client_limit" }],
      },
    );
    assert.equal(
      await page
        .getByTestId("guest-row")
        .textContent()
        .then((s) => s.startsWith("dost@example.com katıldı · Yalnız izleme")),
      true,
    );
    // a click, not a check: the control is meant to snap back, perhaps before a check could see it change
    await page.getByTestId("scope-full").click();
    await page.getByTestId("invite-error").waitFor();
    assert.equal(
      await page.getByTestId("invite-error").textContent(),
      "Misafirin bu oyundaki client kotası dolu, yalnız izleyebilir.",
    );
    await until(async () => page.getByTestId("scope-view").isChecked(), { what: "snapped back" });
    assert.deepEqual((await sent("PUT", "/desktop/leases/L1/guest/input-scope"))[0].body, { inputScope: "full" });
  });

  test("a joined rental's settings offer only the stream tab", async () => {
    await h.control("state", { catalog: CATALOG, leases: [rental("J1", { role: "guest" })] });
    const { page } = await openAt(h, "/leases/J1", { session: AYSE });
    await page.getByTestId("settings-open").click();
    assert.deepEqual(await page.getByTestId("settings-dialog").getByRole("tab").allTextContents(), ["Yayın ayarları"]);
  });
});

describe("a joined rental", () => {
  const guestSeat = (scope = "view") => [{ role: "guest", inputScope: scope, email: "ayse@example.com" }];

  test("leaving lands on the earliest own rental, or home without one", async () => {
    const cases = [
      {
        own: [
          rental("O10", { startedAt: "2026-12-16T10:00:00Z" }),
          rental("O09", { startedAt: "2026-12-16T09:00:00Z" }),
        ],
        to: "/leases/O09",
      },
      { own: [], to: "/" },
    ];
    for (const c of cases) {
      await h.reset();
      // the joined rental started first, so start-up opens it
      await h.control("state", {
        catalog: CATALOG,
        leases: [
          rental("J1", { role: "guest", startedAt: "2026-12-16T08:00:00Z", participants: guestSeat() }),
          ...c.own,
        ],
      });
      const { page } = await openAt(h, "/leases/J1", { session: AYSE });
      await page.getByTestId("guest-leave").click();
      await until(() => new URL(page.url()).pathname === c.to, { what: c.to });
      assert.equal((await sent("POST", "/desktop/leases/J1/leave")).length, 1);
    }
  });

  test("removed by the owner or ended by the owner: the session-over view says which", async () => {
    const cases = [
      { removed: true, title: "Oturumdan çıkarıldın" },
      { removed: false, title: "Oturum sona erdi" },
    ];
    for (const c of cases) {
      await h.reset();
      await h.control("state", {
        catalog: CATALOG,
        leases: [rental("J1", { role: "guest", participants: guestSeat() })],
      });
      const { page } = await openAt(h, "/leases/J1", { session: AYSE });
      await page.getByTestId("access-chip").waitFor();
      await until(async () => (await h.control("sockets")).sockets + (await h.control("sockets")).streams > 0, {
        what: "realtime",
      });
      if (c.removed) await h.control("emit", { topic: "lease.guest_left", data: { leaseId: "J1", reason: "removed" } });
      await h.control("state", { leases: [] });
      await h.control("emit", { topic: "lease", data: { leaseId: "J1" } });
      await page.getByTestId("guest-over").waitFor();
      assert.match(await page.getByTestId("guest-over").textContent(), new RegExp(`^${c.title}`));
      assert.equal((await h.requests()).filter((r) => r.path.endsWith("/J1/summary")).length, 0);
    }
  });
});
