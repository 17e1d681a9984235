// The account dialog: tabs, the details tab's birth date, the rental history
// and the legal texts, against the stand-in service and bridge.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, setUp, until } from "./harness.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const calls = (method, path) => h.calls(method, path);

async function openAccount(opts = {}) {
  const o = await h.open({ session: AYSE, ...opts });
  await o.page.getByTestId("balance").click();
  await o.page.getByTestId("account-dialog").waitFor();
  return o;
}

const tab = (page, name) => page.getByTestId("account-dialog").locator(`[data-tab="${name}"]`);

const row = (leaseId, name, extra = {}) => ({
  leaseId,
  name,
  game: { name: "Oyun" },
  date: "2026-03-02T10:00:00Z",
  status: "ended",
  spentMinor: 1250,
  durationMinutes: 125,
  ...extra,
});

describe("account dialog", () => {
  test("five tabs in order, named in either language, with the program's version below", async () => {
    const { page } = await openAccount({ storage: { "orvane.desktop.lang": "en" } });
    const names = await page.getByTestId("account-dialog").getByRole("tab").allTextContents();
    assert.deepEqual(names, ["Balance", "Rentals", "My details", "Agreement", "Support"]);
    assert.equal(await page.getByTestId("account-version").textContent(), "Version 1.4.0-test");
    // the balance tab is the first one shown
    assert.equal(await tab(page, "balance").getAttribute("aria-selected"), "true");
    await tab(page, "info").click();
    await page.getByRole("button", { name: "Türkçe" }).click();
    const tr = await page.getByTestId("account-dialog").getByRole("tab").allTextContents();
    assert.deepEqual(tr, ["Bakiye", "Kiralamalar", "Bilgilerim", "Sözleşme", "Destek"]);
    // closing and reopening keeps the tab last used
    await page.keyboard.press("Escape");
    await page.getByTestId("account-dialog").waitFor({ state: "detached" });
    await page.getByTestId("balance").click();
    assert.equal(await tab(page, "info").getAttribute("aria-selected"), "true");
  });

  test("birth date: typed with dots, an impossible date refused, a real one saved as ISO, emptied sends null", async () => {
    const { page } = await openAccount();
    await tab(page, "info").click();
    const field = page.getByTestId("birth-date");
    await until(async () => (await field.inputValue()) === "12.05.1990", { what: "profile date" });
    assert.equal(await page.getByTestId("email").textContent(), "ayse@example.com");
    // the profile's own date offers no save
    assert.equal(await page.getByRole("button", { name: "Kaydet" }).count(), 0);
    await field.fill("");
    await field.pressSequentially("12");
    assert.equal(await field.inputValue(), "12.");
    await field.press("Backspace");
    assert.equal(await field.inputValue(), "1");
    await field.fill("");
    await field.pressSequentially("29022023");
    assert.equal(await field.inputValue(), "29.02.2023");
    assert.equal(await field.getAttribute("aria-invalid"), "true");
    await page.getByRole("img", { name: "Doğum tarihi geçerli değil." }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Kaydet" }).count(), 0);
    await field.fill("");
    await field.pressSequentially("29022024");
    await page.getByRole("button", { name: "Kaydet" }).click();
    await until(async () => (await calls("PATCH", "/desktop/me/birth-date")).length === 1, { what: "save" });
    assert.deepEqual((await calls("PATCH", "/desktop/me/birth-date"))[0].body, { birthDate: "2024-02-29" });
    await page.getByRole("button", { name: "Kaydet" }).waitFor({ state: "detached" });
    assert.equal(await field.inputValue(), "29.02.2024");
    await field.fill("");
    await page.getByRole("button", { name: "Kaydet" }).click();
    await until(async () => (await calls("PATCH", "/desktop/me/birth-date")).length === 2, { what: "clear" });
    assert.deepEqual((await calls("PATCH", "/desktop/me/birth-date"))[1].body, { birthDate: null });
  });

  test("history: a row repeated on the next page is listed once, with the count and its texts", async () => {
    const first = Array.from({ length: 30 }, (_, i) => row(`l${i}`, `Kiralama ${i}`));
    first[0] = row("l0", null, { status: "active", spentMinor: 0 });
    first[1] = row("l1", "İptal edilen", { status: "cancelled" });
    // the list shifted while paging: l29 comes again at the top of page 1
    const second = [row("l29", "Kiralama 29"), row("l30", "Son kiralama")];
    await h.control("state", {
      historyPages: [
        { items: first, page: 0, pageSize: 30, totalItems: 32 },
        { items: second, page: 1, pageSize: 30, totalItems: 32 },
      ],
    });
    const { page } = await openAccount();
    await tab(page, "rentals").click();
    await page.getByText("32 kiralama").waitFor();
    const rows = page.getByTestId("history-row");
    const top = rows.first();
    assert.match(await top.textContent(), /Oyun/);
    assert.match(await top.textContent(), /—/);
    assert.match(await rows.nth(1).textContent(), /İptal/);
    assert.match(await rows.nth(2).textContent(), /12,50 ₺.*2 sa 5 dk/);
    await page.getByTestId("windowed-list").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await until(async () => (await calls("GET", "/desktop/leases/history")).some((r) => r.query.includes("page=1")), {
      what: "page 1",
    });
    await page.getByText("Son kiralama").waitFor();
    await page.getByTestId("windowed-list").evaluate((el) => (el.scrollTop = el.scrollHeight));
    assert.equal(await page.getByText("Kiralama 29", { exact: true }).count(), 1);
    // a search that matches nothing says so, not "no rentals yet"
    await page.getByPlaceholder("Ad veya tarih ara…").fill("yokböyle");
    await page.getByText("Eşleşen kiralama yok").waitFor();
    assert.equal(await page.getByText("Henüz kiralama yok").count(), 0);
    assert.ok((await calls("GET", "/desktop/leases/history")).some((r) => r.query.includes("query=yokb")));
  });

  test("a history row opens its rental and closes the dialog", async () => {
    await h.control("state", { history: [row("lease-7", "Akşam")] });
    const { page } = await openAccount();
    await tab(page, "rentals").click();
    await page.getByText("Akşam").click();
    await page.getByTestId("account-dialog").waitFor({ state: "detached" });
    assert.equal(new URL(page.url()).pathname, "/leases/lease-7");
  });

  test("legal tab: the documents' titles switch the viewer; service text stays text", async () => {
    const { page } = await openAccount();
    await tab(page, "legal").click();
    const viewer = page.getByTestId("legal-viewer");
    await viewer.getByText("Kullanıcı Sözleşmesi 1").waitFor();
    // markup in a service text is shown, not interpreted
    await viewer.getByText("Kullanıcı Sözleşmesi (tr) <b>metin</b>").waitFor();
    assert.equal(await viewer.locator("b").count(), 0);
    await page.getByRole("tab", { name: "Gizlilik Politikası" }).click();
    await viewer.getByText("Gizlilik Politikası 1").waitFor();
  });

  test("login screen: the terms line opens the documents on the tab it names", async () => {
    const { page } = await h.open();
    await page.locator('[data-legal-tab="privacy"]').click();
    const dialog = page.getByTestId("login-legal");
    await dialog.getByText("Gizlilik Politikası 2").waitFor();
    assert.equal(await dialog.getByRole("tab", { name: "Gizlilik Politikası" }).getAttribute("aria-selected"), "true");
  });
});

describe("legal texts that cannot be loaded", () => {
  test("say so with a retry instead of loading for ever, on the login screen and in the account tab", async () => {
    const offline = "Sunucuya ulaşılamıyor. Sözleşme metni gösterilemiyor.";
    // The service cannot be reached until the user tries again.
    await h.control("fail", { method: "GET", path: "/legal", drop: true, times: -1 });
    const { page } = await h.open();
    await page.locator('[data-legal-tab="terms"]').click();
    const dialog = page.getByTestId("login-legal");
    await dialog.getByText(offline).waitFor({ timeout: 20000 });
    await h.control("reset");
    await dialog.getByRole("button", { name: "Yeniden dene" }).click();
    await dialog.getByText("Kullanıcı Sözleşmesi 1").waitFor();
    assert.equal(await dialog.getByText(offline).count(), 0);

    // A refusing service: the first read and its two retries fail, the user's retry does not.
    await h.reset();
    await h.control("fail", { method: "GET", path: "/legal", status: 503, times: 3 });
    const account = await openAccount();
    await tab(account.page, "legal").click();
    const viewer = account.page.getByTestId("legal-viewer");
    await viewer.getByText(offline).waitFor({ timeout: 20000 });
    await viewer.getByRole("button", { name: "Yeniden dene" }).click();
    await viewer.getByText("Kullanıcı Sözleşmesi 1").waitFor();
  });
});

describe("terms acceptance", () => {
  const due = { ...AYSE, renter: { ...AYSE.renter, termsAcceptanceRequired: true } };
  const setDue = (extra = {}) => h.control("state", { renters: { "tok-ayse": { ...due.renter, ...extra } } });

  test("cannot be dismissed, needs the end of the terms, accepts with the two digests of the language", async () => {
    await setDue();
    const { page } = await h.open({ session: due, storage: { "orvane.desktop.lang": "en" } });
    const dialog = page.getByTestId("acceptance-dialog");
    await dialog.getByText("Finish setting up your account").waitFor();
    const button = page.getByTestId("acceptance-accept");
    await dialog.getByText("User Agreement 1").waitFor();
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    assert.ok(await dialog.isVisible());
    // the stand-in's short texts fit the viewer: read at once
    await until(async () => (await button.textContent()) === "I have read and accept", { what: "read" });
    assert.equal(await page.getByTestId("reading-progress").getAttribute("style"), "width: 100%;");
    await button.click();
    await dialog.waitFor({ state: "detached" });
    const accept = (await calls("POST", "/desktop/me/legal/accept"))[0];
    const docs = (await (await fetch(`${h.service.url}/api/v1/legal`)).json()).documents.en;
    assert.deepEqual(accept.body, {
      version: "2026-01",
      lang: "en",
      documents: { terms: docs.terms.sha256, privacy: docs.privacy.sha256 },
    });
  });

  test("a long terms text needs scrolling; a profile without the field keeps the dialog up", async () => {
    const { legalDocuments } = await import("../../../tests/standin_service/server.mjs");
    const renter = { email: "ayse@example.com", birthDate: null };
    await h.control("state", { renters: { "tok-ayse": renter }, legal: legalDocuments("2026-01", 60) });
    const { page } = await h.open({ session: { token: "tok-ayse", renter } });
    const button = page.getByTestId("acceptance-accept");
    await page.getByTestId("legal-viewer").getByText("Kullanıcı Sözleşmesi 1").waitFor();
    assert.equal(await button.textContent(), "Devam etmek için metnin sonuna kaydır");
    assert.ok(await button.isDisabled());
    // scrolling the privacy text does not count
    await page.getByRole("tab", { name: "Gizlilik Politikası" }).click();
    await page.getByTestId("legal-viewer").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.getByTestId("legal-viewer").dispatchEvent("scroll");
    assert.equal(await button.textContent(), "Devam etmek için metnin sonuna kaydır");
    await page.getByRole("tab", { name: "Kullanıcı Sözleşmesi" }).click();
    await page.getByTestId("legal-viewer").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await until(async () => (await button.textContent()) === "Okudum, onaylıyorum", { what: "end reached" });
  });

  test("a version mismatch says the text changed, resets and reads the documents again", async () => {
    await setDue();
    const { page } = await h.open({ session: due });
    const button = page.getByTestId("acceptance-accept");
    await until(async () => (await button.textContent()) === "Okudum, onaylıyorum", { what: "read" });
    const reads = (await calls("GET", "/legal")).length;
    await h.control("fail", {
      method: "POST",
      path: "/desktop/me/legal/accept",
      status: 409,
      code: "legal_version_mismatch",
      message: "x",
    });
    await button.click();
    await page.getByText("Sözleşme metni güncellendi. Yeni metni okuyup onayla.").waitFor();
    await until(async () => (await calls("GET", "/legal")).length > reads, { what: "documents read again" });
    assert.ok(await page.getByTestId("acceptance-dialog").isVisible());
  });

  test("unreachable documents leave only the offline text", async () => {
    await setDue();
    await h.control("fail", { method: "GET", path: "/legal", status: 500, code: "down", times: 20 });
    const { page } = await h.open({ session: due });
    await page.getByTestId("acceptance-offline").waitFor({ timeout: 20000 });
    assert.equal(await page.getByTestId("acceptance-accept").count(), 0);
  });
});

describe("a list that could not be loaded", () => {
  test("keeps its failure block while the user's retry runs, the button disabled, and reads once more", async () => {
    const cases = [
      { tab: "balance", path: "/desktop/topups", text: "Hareketler getirilemedi" },
      { tab: "rentals", path: "/desktop/leases/history", text: "Kiralamalar getirilemedi" },
      { tab: "support", path: "/desktop/support/tickets", text: "Talepler getirilemedi" },
      { tab: "legal", path: "/legal", text: "Sunucuya ulaşılamıyor. Sözleşme metni gösterilemiyor." },
    ];
    for (const c of cases) {
      await h.reset();
      // refused once (not retried), then the user's retry gets no answer
      await h.control("fail", { method: "GET", path: c.path, status: 403, code: "forbidden", times: 1 });
      await h.control("fail", { method: "GET", path: c.path, hang: true, times: 1 });
      const { page } = await openAccount();
      await tab(page, c.tab).click();
      const body = page.getByTestId("account-body");
      await body.getByText(c.text).waitFor();
      await body.getByRole("button", { name: "Yeniden dene" }).click();
      await until(async () => (await calls("GET", c.path)).length === 2, { what: `retry of ${c.path}` });
      await new Promise((r) => setTimeout(r, 300));
      await body.getByText(c.text).waitFor({ timeout: 100 });
      assert.equal(await body.getByRole("button", { name: "Yeniden dene" }).isDisabled(), true, c.tab);
    }
  });
});
