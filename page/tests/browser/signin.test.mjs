import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { pageCommands, pageTimersPast, probe, probed, setUp, until } from "./harness.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const claims = async () => (await h.requests()).filter((r) => r.path === "/api/v1/desktop/auth/google/claim");
const starts = async () => (await h.requests()).filter((r) => r.path === "/api/v1/desktop/auth/google/start");
const SIGN_IN = [
  "oauth_confirm_listen",
  "oauth_confirm_expect",
  "oauth_open",
  "oauth_confirm_take",
  "oauth_finish",
  "oauth_confirm_stop",
  "session_set",
];

async function signedIn(page) {
  await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
  assert.equal(new URL(page.url()).pathname, "/");
}

describe("sign-in", () => {
  test("listener road: the loopback confirmation's code is claimed, then finish, stop and store in that order", async () => {
    const { page, standin } = await h.open();
    await page.getByTestId("google").click();
    await until(() => standin.names().includes("oauth_confirm_take"), { what: "polling" });
    const start = (await starts())[0];
    assert.equal(typeof start.body.confirmPort, "number");
    assert.equal(start.body.provider, "google");
    assert.equal(start.headers.authorization, undefined);
    const done = await h.control("oauth/complete");
    assert.equal(done.confirmStatus, 302);
    await signedIn(page);
    const cmds = standin.commands.filter((c) => SIGN_IN.includes(c.cmd));
    const first = (n) => cmds.findIndex((c) => c.cmd === n);
    const order = [
      "oauth_confirm_listen",
      "oauth_confirm_expect",
      "oauth_open",
      "oauth_finish",
      "oauth_confirm_stop",
      "session_set",
    ].map(first);
    assert.deepEqual(
      [...order].sort((a, b) => a - b),
      order,
      cmds.map((c) => c.cmd).join(","),
    );
    assert.ok(order.every((i) => i >= 0));
    const claim = (await claims()).find((c) => c.body.confirmCode);
    assert.ok(claim, "a claim carried the confirmation code");
    assert.equal(claim.body.waitMs, 0);
    const finish = cmds[first("oauth_finish")];
    assert.ok(claim.at <= finish.at);
    assert.match(finish.args.windowTitle, /^Orvane · G[0-9A-F]{6}$/);
    assert.equal(cmds[first("oauth_confirm_expect")].args.state, done.state);
    assert.equal(JSON.parse(standin.session).token, "tok-new");
    assert.equal((await claims()).at(-1).headers["idempotency-key"]?.length, 36);
  });

  test("long-poll road when no listener can be opened", async () => {
    const { page, standin } = await h.open({
      before: ({ standin: s }) => {
        s.overrides.oauth_confirm_listen = { error: "onay portu açılamadı: meşgul" };
        s.overrides.oauth_open = { value: false };
      },
    });
    await page.getByTestId("google").click();
    await until(async () => (await claims()).length === 1, { what: "long-poll claim" });
    const start = (await starts())[0];
    assert.equal(start.body.confirmPort, undefined);
    assert.equal((await claims())[0].body.waitMs, 20000);
    await h.control("oauth/complete");
    await signedIn(page);
    const names = standin.names().filter((n) => SIGN_IN.includes(n));
    assert.deepEqual(names, [
      "oauth_confirm_listen",
      "oauth_open",
      "oauth_finish",
      "oauth_confirm_stop",
      "session_set",
    ]);
    // the sign-in window was an ordinary tab: nothing to close
    assert.equal(standin.commands.find((c) => c.cmd === "oauth_finish").args.windowTitle, null);
  });

  test("cancel ends the attempt without a text and stops polling; a new attempt keeps its own listener", async () => {
    const { page, standin } = await h.open({ before: probe });
    await page.getByTestId("google").click();
    await until(() => standin.names().includes("oauth_confirm_take"), { what: "polling" });
    await page.getByText("Vazgeç").click();
    await page.getByText("Google ile devam et").waitFor();
    assert.equal((await page.getByTestId("login-status").textContent()).trim(), "");
    await until(() => standin.names().includes("oauth_confirm_stop"), { what: "listener stop" });
    const takes = async () => (await pageCommands(page)).filter((n) => n === "oauth_confirm_take").length;
    const before = await takes();
    // more than two polling periods on the page's own timers
    await pageTimersPast(page, 800);
    assert.equal(await takes(), before);

    // restart at once: the old attempt's stop must come before the new listener
    const pageMark = (await pageCommands(page)).length;
    await page.getByTestId("google").click();
    await page.getByText("Vazgeç").click();
    await page.getByTestId("google").click();
    // The middle attempt may or may not get as far as its start request, browser and first poll before
    // the cancel lands, depending on timing. Whatever it sent came before the cancel's finish, and the
    // last attempt sends nothing before it; so the last attempt is polling once a listen after that
    // finish is followed by a poll. What must hold is that no clean-up closed its listener afterwards.
    await until(
      async () => {
        const names = (await pageCommands(page)).slice(pageMark);
        const cancel = names.indexOf("oauth_finish");
        const listen = names.indexOf("oauth_confirm_listen", cancel);
        return cancel >= 0 && listen > cancel && names.indexOf("oauth_confirm_take", listen) > listen;
      },
      { what: "third attempt polling" },
    );
    // a late clean-up of an earlier attempt follows the answer to its start request: wait until the page
    // has every start answer in hand and no command to the program is still out
    const START = "/api/v1/desktop/auth/google/start";
    await until(
      async () => {
        const p = await probed(page);
        const c = await page.evaluate(() => window.__standinCalls);
        return (p.read[START] ?? 0) + (p.failed[START] ?? 0) === p.sent[START] && c.answered.length === c.sent.length;
      },
      { what: "the attempts' starts answered" },
    );
    const tail = (await pageCommands(page))
      .slice(pageMark)
      .filter((n) => n === "oauth_confirm_listen" || n === "oauth_confirm_stop");
    assert.equal(tail.at(-1), "oauth_confirm_listen", tail.join(","));
    assert.ok(standin.listener, "the new attempt's listener is open");
    await h.control("oauth/complete");
    await signedIn(page);
  });

  test("an expired sign-in shows the service's text; a dropped start shows the network text", async () => {
    const { page } = await h.open();
    await page.getByTestId("google").click();
    await until(async () => (await claims()).length === 0 && (await starts()).length === 1, { what: "start" });
    await h.control("oauth/fail", {});
    // the next claim without a code (every 20th pass) meets the failure
    await page.getByText("Giriş isteğinin süresi doldu. Yeniden dene.").waitFor({ timeout: 15000 });
    // the browser retries a reset request once by itself
    await h.control("fail", { method: "POST", path: "/desktop/auth/google/start", drop: true, times: 3 });
    await page.getByTestId("google").click();
    await page.getByText("Sunucuya ulaşılamadı. İnternet bağlantını kontrol edip tekrar dene.").waitFor();
  });

  test("a service text with markup is shown as plain text", async () => {
    const { page } = await h.open({
      before: ({ standin: s }) => (s.overrides.oauth_confirm_listen = { error: "yok" }),
    });
    await page.getByTestId("google").click();
    await until(async () => (await claims()).length === 1, { what: "long-poll claim" });
    const markup = '<img src="x" onerror="window.__owned=1">Kötü <b>istek</b>';
    await h.control("oauth/fail", { status: 400, code: "bad_state", message: markup });
    await page.getByText(markup).waitFor();
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.equal(await page.getByTestId("login-status").locator("img, b").count(), 0);
  });

  test("an attempt that is not confirmed within 360 s ends with the time-out text", async () => {
    const { page, standin } = await h.open({ clock: true });
    await page.getByTestId("google").click();
    // the attempt's time limit is set when it begins; it is waiting for the confirmation once it polls
    await until(() => standin.names().includes("oauth_confirm_take"), { what: "polling" });
    await page.clock.runFor(360000);
    await page.getByText("Giriş zaman aşımına uğradı. Tekrar dene.").waitFor();
    await until(() => standin.names().includes("oauth_confirm_stop"), { what: "listener stop" });
    assert.ok(standin.commands.some((c) => c.cmd === "oauth_finish" && c.args.windowTitle === null));
  });
});
