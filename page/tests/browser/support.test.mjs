// Support tickets: the list, a new request, the thread with its composer,
// read marks, closed tickets and realtime refreshes.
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

const ticket = (id, extra = {}) => ({
  id,
  subject: `Konu ${id}`,
  status: "open",
  createdAt: "2026-03-02T10:00:00Z",
  unread: false,
  messages: [{ id: `${id}-m1`, author: "renter", at: "2026-03-02T10:00:00Z", text: `ilk ${id}` }],
  ...extra,
});

async function supportTab(opts = {}) {
  const o = await h.open({ session: AYSE, ...opts });
  await o.page.getByTestId("balance").click();
  await o.page.getByTestId("account-dialog").locator('[data-tab="support"]').click();
  await o.page.getByTestId("support-list").waitFor();
  return o;
}

describe("support", () => {
  test("a new request is posted with the program's version and opens its thread; Shift+Enter keeps a line break", async () => {
    const { page } = await supportTab();
    await page.getByText("Henüz talep yok").waitFor();
    await page.getByTestId("support-new").click();
    const composer = page.getByTestId("composer");
    // focused at once; blanks cannot be sent, by button or by Enter
    assert.equal(await composer.evaluate((el) => el === document.activeElement), true);
    await page.keyboard.type("   ");
    assert.ok(await page.getByTestId("composer-send").isDisabled());
    await page.keyboard.press("Enter");
    assert.equal((await calls("POST", "/desktop/support/tickets")).length, 0);
    await composer.fill("");
    await page.keyboard.type("Bağlanamıyorum");
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type("ikinci satır <b>x</b>");
    await page.keyboard.press("Enter");
    await page.getByTestId("support-thread").waitFor();
    const posted = (await calls("POST", "/desktop/support/tickets"))[0];
    assert.deepEqual(posted.body, { message: "Bağlanamıyorum\nikinci satır <b>x</b>", appVersion: "1.4.0-test" });
    const text = page.getByTestId("message-text");
    await until(async () => (await text.count()) === 1, { what: "message" });
    assert.equal(await text.innerText(), "Bağlanamıyorum\nikinci satır <b>x</b>");
    assert.equal(await text.locator("b").count(), 0);
    // the header takes the subject the service made, from the refreshed list
    await page.getByTestId("support-thread").getByRole("heading", { name: "Bağlanamıyorum" }).waitFor();
  });

  test("a long subject, or one with line breaks, stays on one line inside its row", async () => {
    const subjects = ["Kısa konu", "Uzun ".repeat(24).trim(), "Birinci satır\nİkinci satır\nÜçüncü satır"];
    await h.control("state", { tickets: subjects.map((subject, i) => ticket(`t${i + 1}`, { subject })) });
    const { page } = await supportTab();
    const rows = page.getByTestId("ticket-row");
    await until(async () => (await rows.count()) === subjects.length, { what: "the rows" });
    const boxes = await rows.evaluateAll((els) =>
      els.map((row) => {
        const r = row.getBoundingClientRect();
        const s = row.querySelector('[data-testid="ticket-subject"]').getBoundingClientRect();
        return {
          text: row.textContent,
          row: [r.top, r.bottom, r.right],
          subject: [s.top, s.bottom, s.right, s.height],
        };
      }),
    );
    const oneLine = boxes.find((b) => b.text.includes("Kısa konu")).subject[3];
    for (const { text, row, subject } of boxes) {
      assert.equal(subject[3], oneLine, `one line: ${text}`);
      assert.ok(subject[0] >= row[0] && subject[1] <= row[1] && subject[2] <= row[2], `inside its row: ${text}`);
    }
  });

  test("opening an unread ticket marks it read once; the badge goes after the refresh", async () => {
    await h.control("state", { tickets: [ticket("t1", { unread: true, status: "answered" })] });
    const { page } = await supportTab({ storage: { "orvane.desktop.lang": "en" } });
    await page.getByTestId("ticket-unread").waitFor();
    assert.equal(
      await page.getByTestId("ticket-unread").getAttribute("title"),
      "Orvane replied. You haven't opened it yet",
    );
    await page.getByTestId("ticket-row").click();
    await page.getByTestId("support-thread").getByText("Answered").waitFor();
    await until(async () => (await calls("POST", "/desktop/support/tickets/t1/read")).length === 1, {
      what: "read mark",
    });
    await page.getByRole("button", { name: "Back" }).click();
    await page.getByTestId("ticket-row").waitFor();
    await until(async () => (await page.getByTestId("ticket-unread").count()) === 0, { what: "badge gone" });
    await page.getByTestId("ticket-row").click();
    await page.getByTestId("support-thread").waitFor();
    await page.getByRole("button", { name: "Back" }).click();
    assert.equal((await calls("POST", "/desktop/support/tickets/t1/read")).length, 1);
  });

  test("a closed ticket offers no composer, only a new request", async () => {
    await h.control("state", { tickets: [ticket("t1", { status: "closed" })] });
    const { page } = await supportTab();
    await page.getByTestId("ticket-row").click();
    await page
      .getByTestId("thread-closed")
      .getByText("Bu talep kapandı. Aynı konuda yeni bir talep açabilirsin.")
      .waitFor();
    assert.equal(await page.getByTestId("composer").count(), 0);
    await page.getByTestId("thread-closed").getByRole("button", { name: "Yeni talep" }).click();
    await page.getByTestId("support-new-view").waitFor();
  });

  test("a reply is posted and shown at the bottom; a staff reply arrives by realtime", async () => {
    await h.control("state", { tickets: [ticket("t1")] });
    const { page } = await supportTab();
    await page.getByTestId("ticket-row").click();
    await page.getByText("ilk t1").waitFor();
    await page.getByTestId("composer").fill("  cevabım  ");
    await page.getByTestId("composer-send").click();
    await until(async () => (await page.getByTestId("message").count()) === 2, { what: "reply shown" });
    assert.deepEqual((await calls("POST", "/desktop/support/tickets/t1/messages"))[0].body, { message: "cevabım" });
    assert.equal(await page.getByTestId("composer").inputValue(), "");
    const staff = { id: "t1-s", author: "staff", at: new Date().toISOString(), text: "Merhaba, bakıyoruz." };
    const tickets = [
      ticket("t1", { status: "answered", unread: false, messages: [...(await stateMessages("t1")), staff] }),
    ];
    await h.control("state", { tickets });
    await until(
      async () =>
        (await fetch(`${h.service.url}/_control/sockets`, { method: "POST" }).then((r) => r.json())).sockets > 0,
      { what: "socket" },
    );
    await h.control("emit", { topic: "support.updated", data: { ticketId: "t1" } });
    await page.getByText("Merhaba, bakıyoruz.").waitFor();
    const last = await page.getByTestId("message").last().textContent();
    assert.match(last, /^Orvane · .*Merhaba, bakıyoruz\.$/);
  });

  test("a request and a reply that fail to send say so under the composer and are reported like every failed request", async () => {
    await h.control("state", { tickets: [ticket("t1")] });
    await h.control("fail", { method: "POST", path: "/desktop/support/tickets", status: 503, times: 1 });
    await h.control("fail", { method: "POST", path: "/desktop/support/tickets/t1/messages", status: 503, times: 1 });
    const { page } = await supportTab();
    const failed = page.getByText("Gönderilemedi. Tekrar dene.");
    await page.getByTestId("support-new").click();
    await page.getByTestId("composer").fill("yeni talep");
    await page.getByTestId("composer-send").click();
    await failed.waitFor();
    assert.equal(await page.getByTestId("composer").inputValue(), "yeni talep");
    await page.getByRole("button", { name: "Geri" }).click();
    await page.getByTestId("ticket-row").click();
    await page.getByText("ilk t1").waitFor();
    await page.getByTestId("composer").fill("cevap");
    await page.getByTestId("composer-send").click();
    await failed.waitFor();
    const reports = await until(
      async () => {
        const sent = (await h.requests())
          .filter((r) => r.method === "POST" && r.path === "/api/v1/clients/reports")
          .flatMap((r) => r.body.reports);
        return sent.length >= 2 && sent;
      },
      { what: "two reports" },
    );
    assert.deepEqual(
      reports.map((r) => [r.code, r.message]),
      [
        ["api.503.unavailable", "POST /desktop/support/tickets: Hizmet geçici olarak kullanılamıyor."],
        ["api.503.unavailable", "POST /desktop/support/tickets/t1/messages: Hizmet geçici olarak kullanılamıyor."],
      ],
    );
  });
});

describe("the request list and the thread's pages", () => {
  test("a search without a match and a list that cannot be loaded say so, each with its own texts", async () => {
    // The first read and its two retries fail; the user's retry reads the list.
    await h.control("state", { tickets: [ticket("t1", { subject: "Ses gelmiyor" })] });
    await h.control("fail", { method: "GET", path: "/desktop/support/tickets", status: 503, times: 3 });
    const { page } = await supportTab({ storage: { "orvane.desktop.lang": "en" } });
    const failure = page.getByTestId("support-list").getByTestId("list-failure");
    await failure.getByText("Could not load requests").waitFor({ timeout: 20000 });
    await failure.getByText("The request failed. Try again in a moment.").waitFor();
    await failure.getByRole("button", { name: "Retry" }).click();
    await page.getByTestId("ticket-row").waitFor();
    assert.equal(await page.getByTestId("support-list").getByText("1 request").count(), 1);

    const search = page.getByRole("textbox", { name: "Search requests…" });
    await search.fill("yok böyle");
    const empty = page.getByTestId("support-list").getByTestId("list-empty");
    await empty.getByText("No matching request").waitFor();
    await empty.getByText("Try a different search.").waitFor();
    assert.equal(await page.getByText("No requests yet").count(), 0);
    await search.fill("ses");
    await page.getByTestId("ticket-row").waitFor();
    assert.equal(await empty.count(), 0);
  });

  test("older messages load above the newest, which stays the last of the thread", async () => {
    // 60 messages: the first page holds the newest 50, the second the oldest 10.
    const messages = Array.from({ length: 60 }, (_, i) => ({
      id: `t1-m${i + 1}`,
      author: i % 2 ? "staff" : "renter",
      at: new Date(Date.UTC(2026, 2, 2, 10, i)).toISOString(),
      text: `mesaj ${i + 1}`,
    }));
    await h.control("state", { tickets: [ticket("t1", { messages })] });
    const { page } = await supportTab();
    await page.getByTestId("ticket-row").click();
    const texts = () => page.getByTestId("message-text").allInnerTexts();
    await page.getByText("mesaj 60").waitFor();
    assert.deepEqual(
      await texts(),
      messages.slice(10).map((m) => m.text),
    );
    await page.getByRole("button", { name: "Daha eski mesajlar" }).click();
    await page.getByText("mesaj 1", { exact: true }).waitFor();
    assert.deepEqual(
      await texts(),
      messages.map((m) => m.text),
    );
    assert.equal(await page.getByRole("button", { name: "Daha eski mesajlar" }).count(), 0);
    const pages = (await calls("GET", "/desktop/support/tickets/t1/messages")).map((c) => c.query);
    assert.deepEqual(pages.slice(0, 2), ["?page=0&pageSize=50", "?page=1&pageSize=50"]);
  });
});

async function stateMessages(id) {
  const state = await h.control("state", {});
  return state.tickets.find((t) => t.id === id).messages;
}
