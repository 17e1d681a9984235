import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, setUp, until } from "./harness.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

describe("start-up and routes", () => {
  test("without a session the page lands on /login with the Turkish welcome", async () => {
    const { page, standin } = await h.open({ path: "/" });
    await page.getByText("Orvane'a hoş geldin").waitFor();
    assert.equal(new URL(page.url()).pathname, "/login");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "tr");
    // the start asks the program in this order, and no sign-in command ran; the service discovery runs
    // beside the first paint, so its bootstrap may come after the welcome shows
    await until(() => standin.names().includes("bootstrap_apply"), { what: "bootstrap_apply" });
    const names = standin.names();
    assert.ok(names.indexOf("session_get") < names.indexOf("app_config"), names.join(","));
    assert.ok(!names.some((n) => n.startsWith("oauth_")));
  });

  test("a stored session opens / with the balance in Turkish money format", async () => {
    const { page } = await h.open({ session: AYSE, path: "/" });
    await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
    assert.equal(new URL(page.url()).pathname, "/");
    assert.ok(await page.getByTestId("home").isVisible());
  });

  test("/login with a session redirects to /", async () => {
    const { page } = await h.open({ session: AYSE, path: "/login" });
    await page.getByTestId("home").waitFor();
    assert.equal(new URL(page.url()).pathname, "/");
  });

  test("the language key switches tables; any other value gives Turkish", async () => {
    const en = await h.open({ storage: { "orvane.desktop.lang": "en" }, session: AYSE });
    await en.page.getByTestId("balance").getByText("1,234.56 ₺").waitFor();
    assert.equal(await en.page.evaluate(() => document.documentElement.lang), "en");
    const other = await h.open({ storage: { "orvane.desktop.lang": "EN" } });
    await other.page.getByText("Orvane'a hoş geldin").waitFor();
    const login = await h.open({ storage: { "orvane.desktop.lang": "en" } });
    await login.page.getByText("Welcome to Orvane").waitFor();
    await login.page.getByText("Continue with Google").waitFor();
  });

  test("a resume record opens that rental; the oldest running rental opens otherwise", async () => {
    await h.control("state", {
      leases: [
        {
          id: "b-lease",
          role: "renter",
          status: "active",
          startedAt: "2026-01-01T10:00:00Z",
          game: { id: "g", name: "G" },
        },
        {
          id: "a-lease",
          role: "renter",
          status: "active",
          startedAt: "2026-01-01T10:00:00Z",
          game: { id: "g", name: "G" },
        },
        { id: "0-lease", role: "renter", status: "active", startedAt: "bozuk", game: { id: "g", name: "G" } },
      ],
    });
    const oldest = await h.open({ session: AYSE });
    await oldest.page.getByTestId("lease").waitFor();
    assert.equal(new URL(oldest.page.url()).pathname, "/leases/a-lease");

    const resumed = await h.open({
      session: AYSE,
      before: ({ page }) =>
        page.addInitScript(() =>
          localStorage.setItem("orvane.resume-page", JSON.stringify({ leaseId: "r 1/x", at: Date.now() - 1000 })),
        ),
    });
    await resumed.page.getByTestId("lease").waitFor();
    assert.equal(await resumed.page.getByTestId("lease").getAttribute("data-lease-id"), "r 1/x");

    const stale = await h.open({
      session: AYSE,
      before: ({ page }) =>
        page.addInitScript(() =>
          localStorage.setItem("orvane.resume-page", JSON.stringify({ leaseId: null, at: Date.now() - 600001 })),
        ),
    });
    await stale.page.getByTestId("lease").waitFor();
    assert.equal(new URL(stale.page.url()).pathname, "/leases/a-lease");

    const home = await h.open({
      session: AYSE,
      before: ({ page }) =>
        page.addInitScript(() =>
          localStorage.setItem("orvane.resume-page", JSON.stringify({ leaseId: null, at: Date.now() })),
        ),
    });
    await home.page.getByTestId("home").waitFor();
  });

  test("outside the shell no native command is sent and the session comes from local storage", async () => {
    const { page } = await h.open({ shell: false, session: AYSE });
    await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
    const log = await h.requests();
    const balance = log.find((r) => r.path === "/api/v1/desktop/balance");
    assert.equal(balance.headers["x-orvane-client"], "desktop/dev browser");
  });
});
