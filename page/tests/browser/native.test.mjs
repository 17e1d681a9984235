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

const lease = (id, o = {}) => ({
  id,
  role: "renter",
  status: "active",
  name: null,
  startedAt: "2026-01-01T10:00:00Z",
  autoRenew: false,
  paidThrough: null,
  game: { id: "g", name: "Oyun" },
  ...o,
});
const listening = (page, ev) => page.waitForFunction((e) => window.__standinListening(e), ev);

describe("the page's side of the bridge", () => {
  test("the tray follows the rentals and the language; its entries open a rental", async () => {
    await h.control("state", { leases: [lease("L1", { name: "Benim" }), lease("L2", { role: "guest" })] });
    const { page, standin } = await h.open({
      session: AYSE,
      before: ({ page: p }) =>
        p.addInitScript(() =>
          localStorage.setItem("orvane.resume-page", JSON.stringify({ leaseId: null, at: Date.now() })),
        ),
    });
    const sync = await until(
      () => standin.commands.filter((c) => c.cmd === "tray_sync").find((c) => c.args.leases.length === 2),
      { what: "tray sync" },
    );
    assert.deepEqual(sync.args, {
      leases: [
        { machineId: "L1", label: "Benim" },
        { machineId: "L2", label: "Oyun" },
      ],
      labels: {
        empty: "Süren kiralaman yok",
        show: "Uygulamayı aç",
        quit: "Çıkış",
        sendLogs: "Günlüğü sunucuya gönder",
        tooltip: "Orvane — 2 kiralama sürüyor",
      },
    });
    await listening(page, "tray:open-machine");
    await page.evaluate(() => window.__standinFire("tray:open-machine", "L1"));
    await page.getByTestId("lease").waitFor();
    assert.equal(new URL(page.url()).pathname, "/leases/L1");
  });

  test("tray quit: acknowledged first; with an own rental the dialog asks, a forfeit refusal keeps it open", async () => {
    await h.control("state", {
      leases: [lease("L1", { status: "pending" }), lease("L2", { status: "pending", forfeitRequired: true })],
    });
    const { page, standin } = await h.open({ session: AYSE, storage: { "orvane.resume-page": "" } });
    await until(() => standin.commands.some((c) => c.cmd === "tray_sync" && c.args.leases.length === 2), {
      what: "rentals known",
    });
    await listening(page, "tray:quit-requested");
    await page.evaluate(() => window.__standinFire("tray:quit-requested", null));
    await page.getByTestId("quit-dialog").waitFor();
    const names = standin.names();
    assert.equal(names.at(-1) === "tray_quit_ack" || names.includes("tray_quit_ack"), true);
    assert.ok(!names.includes("app_exit"));
    await page.getByText("2 kiralaman sürüyor. Çıkarsan kiralamalar kapanmaz.", { exact: false }).waitFor();
    await page.getByRole("button", { name: "Hepsini bitir ve çık" }).click();
    // L1 has ended; the dialog now speaks of the one rental still running
    await page.getByText("Kiralamayı bitirirsen ödenmiş sürenin kalanı geri verilmez.", { exact: false }).waitFor();
    assert.ok(!standin.names().includes("app_exit"));
    await page.getByRole("button", { name: "Kiralamayı bitir ve çık" }).click();
    await until(() => standin.names().includes("app_exit"), { what: "exit" });
    const ends = (await h.requests()).filter((r) => r.path.endsWith("/end"));
    // the first press ends without a body; the second sends the forfeit for both
    const sent = ends.map((r) => `${r.path.split("/")[5]} ${JSON.stringify(r.body)}`);
    assert.deepEqual(sent.slice(0, 2).sort(), ["L1 null", "L2 null"]);
    assert.deepEqual(sent.slice(2), ['L2 {"forfeit":true}']);
    await page.getByTestId("quit-overlay").waitFor();
  });

  test("tray quit: a rental that fails to end keeps the dialog open with the failure; quitting anyway stays possible", async () => {
    await h.control("state", { leases: [lease("L1", { status: "pending" }), lease("L2", { status: "pending" })] });
    await h.control("fail", {
      method: "POST",
      path: "/desktop/leases/L1/end",
      status: 500,
      code: "internal",
      message: "Sunucu hatası.",
    });
    const { page, standin } = await h.open({ session: AYSE, storage: { "orvane.resume-page": "" } });
    await until(() => standin.commands.some((c) => c.cmd === "tray_sync" && c.args.leases.length === 2), {
      what: "rentals known",
    });
    await listening(page, "tray:quit-requested");
    await page.evaluate(() => window.__standinFire("tray:quit-requested", null));
    const dialog = page.getByTestId("quit-dialog");
    await dialog.getByRole("button", { name: "Hepsini bitir ve çık" }).click();
    await dialog.getByText("Kiralama bitirilemedi.", { exact: false }).waitFor();
    assert.ok(!standin.names().includes("app_exit"));
    assert.ok(await dialog.getByRole("button", { name: "Yine de çık" }).isEnabled());
    // only the rental that is still running is ended again; once it ends the program exits
    await dialog.getByRole("button", { name: "Kiralamayı bitir ve çık" }).click();
    await until(() => standin.names().includes("app_exit"), { what: "exit" });
    const ends = (await h.requests()).filter((r) => r.path.endsWith("/end")).map((r) => r.path.split("/")[5]);
    assert.deepEqual(ends.slice(0, 2).sort(), ["L1", "L2"]);
    assert.deepEqual(ends.slice(2), ["L1"]);
  });

  test("the closing overlay covers the quit dialog completely", async () => {
    await h.control("state", { leases: [lease("L1", { status: "pending" })] });
    const { page, standin } = await h.open({
      session: AYSE,
      storage: { "orvane.resume-page": "" },
      before: ({ standin: s }) => (s.overrides.app_exit = () => new Promise(() => {})),
    });
    await until(() => standin.commands.some((c) => c.cmd === "tray_sync" && c.args.leases.length === 1), {
      what: "rentals known",
    });
    await listening(page, "tray:quit-requested");
    await page.evaluate(() => window.__standinFire("tray:quit-requested", null));
    const dialog = page.getByTestId("quit-dialog");
    const box = await dialog.boundingBox();
    await dialog.getByRole("button", { name: "Yine de çık" }).click();
    await page.getByTestId("quit-overlay").waitFor();
    await page.getByRole("status").getByText("Kapatılıyor").waitFor();
    // the overlay is what a click on the dialog's corner reaches
    const top = await page.evaluate(
      ({ x, y }) => document.elementFromPoint(x, y)?.closest("[data-testid=quit-overlay]") != null,
      { x: box.x + 12, y: box.y + 12 },
    );
    assert.ok(top, "the dialog is above the overlay");
    // and nothing of the dialog shows through: its area is one flat colour
    const shot = await page.screenshot({ clip: { x: box.x, y: box.y, width: box.width, height: 40 } });
    const spread = await page.evaluate(
      async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        const c = document.createElement("canvas");
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext("2d");
        g.drawImage(img, 0, 0);
        const d = g.getImageData(0, 0, c.width, c.height).data;
        let lo = 255,
          hi = 0;
        for (let i = 0; i < d.length; i += 4)
          for (const v of [d[i], d[i + 1], d[i + 2]]) ((lo = Math.min(lo, v)), (hi = Math.max(hi, v)));
        return hi - lo;
      },
      `data:image/png;base64,${shot.toString("base64")}`,
    );
    assert.ok(spread <= 2, `the dialog shows through the overlay (colour spread ${spread})`);
  });

  test("tray quit with only guest rentals exits at once; a failed exit destroys the window", async () => {
    await h.control("state", { leases: [lease("G1", { role: "guest" })] });
    const { page, standin } = await h.open({
      session: AYSE,
      before: ({ standin: s }) => (s.overrides.app_exit = { error: "kapanamadı" }),
    });
    await until(() => standin.commands.some((c) => c.cmd === "tray_sync" && c.args.leases.length === 1), {
      what: "rentals known",
    });
    await listening(page, "tray:quit-requested");
    await page.evaluate(() => window.__standinFire("tray:quit-requested", null));
    await until(() => standin.names().includes("window.destroy"), { what: "window destroyed" });
    const n = standin.names();
    assert.ok(n.indexOf("tray_quit_ack") < n.indexOf("app_exit"));
  });

  test("the close button hides the window while there is a tray, and exits when there is none", async () => {
    const withTray = await h.open({ session: AYSE, before: ({ standin: s }) => (s.trayActive = true) });
    await withTray.page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
    await withTray.page.waitForFunction(() => window.__standinClose().length === 1);
    await until(() => withTray.standin.names().includes("window.hide"), { what: "hide" });
    assert.ok(!withTray.standin.names().includes("app_exit"));
    // the notification area went away (its panel restarted): the next close exits
    withTray.standin.trayActive = false;
    await withTray.page.evaluate(() => window.__standinClose());
    await until(() => withTray.standin.names().includes("app_exit"), { what: "exit once the tray is gone" });

    const noTray = await h.open({ session: AYSE });
    await noTray.page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
    const kept = await noTray.page.evaluate(() => window.__standinClose());
    assert.deepEqual(kept, [true]);
    await until(() => noTray.standin.names().includes("app_exit"), { what: "exit" });
    // a second close while the exit runs is let through
    noTray.standin.overrides.app_exit = () => new Promise(() => {});
    assert.deepEqual(await noTray.page.evaluate(() => window.__standinClose()), [false]);
  });

  test("an update found at start is installed before the app is drawn, with its progress", async () => {
    const { page, standin } = await h.open({
      session: AYSE,
      before: ({ standin: s }) => {
        s.overrides.update_check = {
          value: { version: "1.5.0", currentVersion: "1.4.0-test", notes: "", forced: false },
        };
        s.overrides.update_install = () => new Promise(() => {});
      },
    });
    await page.getByTestId("update-panel").waitFor();
    await until(() => standin.names().includes("update_install"), { what: "install started" });
    await page.getByText("Sürüm 1.5.0 indiriliyor").waitFor();
    await page.getByText("Bağlanıyor…").waitFor();
    await page.evaluate(() => window.__standinFire("update:progress", { downloaded: 0, total: 0 }));
    await page.evaluate(() => window.__standinFire("update:progress", { downloaded: 50, total: 200 }));
    await page.getByText("%25").waitFor();
    await page.evaluate(() => window.__standinFire("update:progress", { downloaded: 200, total: 200 }));
    await page.getByText("Kuruluyor…").waitFor();
    assert.equal(await page.getByTestId("balance").count(), 0, "the application is not drawn");
  });

  test("a failed install offers retry and skip; skipping draws the application", async () => {
    const { page } = await h.open({
      session: AYSE,
      before: ({ standin: s }) => {
        s.overrides.update_check = {
          value: { version: "1.5.0", currentVersion: "1.4.0-test", notes: "", forced: false },
        };
        s.overrides.update_install = { error: "güncelleme indirilemedi: bağlantı koptu" };
      },
    });
    await page.getByText("güncelleme indirilemedi: bağlantı koptu").waitFor();
    await page.getByRole("button", { name: "Tekrar dene" }).waitFor();
    await page.getByRole("button", { name: "Şimdilik geç" }).click();
    await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
  });

  test("an optional update that fails from the header's dialog can be skipped or closed, which lifts the pause", async () => {
    await h.control("state", {
      catalog: CATALOG,
      leases: [rental("L1", { connection: { address: "127.0.0.1" } })],
    });
    let checks = 0;
    const { page, standin } = await h.open({
      session: AYSE,
      path: "/leases/L1",
      before: ({ standin: s }) => {
        s.overrides.update_check = () => ({
          value: ++checks === 1 ? null : { version: "1.5.0", currentVersion: "1.4.0-test", notes: "", forced: false },
        });
        s.overrides.update_install = { error: "güncelleme indirilemedi: bağlantı koptu" };
      },
    });
    const starts = () => standin.names().filter((n) => n === "stream_start").length;
    const panel = page.getByTestId("update-panel");
    const resume = () => page.evaluate(() => localStorage.getItem("orvane.resume-page"));
    for (const [how, leave] of [
      ["Şimdilik geç", () => panel.getByRole("button", { name: "Şimdilik geç" }).click()],
      ["Escape", () => page.keyboard.press("Escape")],
      ["a click outside", () => page.mouse.click(4, 896)],
    ]) {
      await until(() => starts() > 0, { timeout: 20000, what: `the stream started before ${how}` });
      const startsBefore = starts();
      await page.getByRole("button", { name: "Güncelleme var" }).click();
      // With a running rental the first press stops the stream; the install then starts by itself.
      await panel.getByRole("button", { name: "Güncelle" }).click();
      await panel.getByText("güncelleme indirilemedi: bağlantı koptu").waitFor();
      await page.getByTestId("stream-paused").waitFor();
      assert.ok(await resume(), "the resume record is written when the install starts");
      await leave();
      await panel.waitFor({ state: "detached" });
      assert.equal(await resume(), null, `${how} clears the resume record`);
      await until(() => starts() > startsBefore, { timeout: 20000, what: `the stream connects again after ${how}` });
    }
  });

  test("a forced update found while the app runs opens its dialog by itself and cannot be dismissed", async () => {
    let checks = 0;
    const { page, standin } = await h.open({
      session: AYSE,
      before: ({ standin: s }) => {
        s.overrides.update_check = () => ({
          value: ++checks === 1 ? null : { version: "2.0.0", currentVersion: "1.4.0-test", notes: "", forced: true },
        });
        s.overrides.update_install = () => new Promise(() => {});
      },
    });
    await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
    const panel = page.getByTestId("update-panel");
    await panel.waitFor();
    await panel.getByText("Bu güncelleme zorunlu. Devam etmek için kurulmalı.").waitFor();
    assert.equal(await panel.getByRole("button", { name: "Vazgeç" }).count(), 0);
    await page.keyboard.press("Escape");
    // a closing dialog is gone by the next frame
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    assert.ok(await panel.isVisible());
    await panel.getByRole("button", { name: "Güncelle" }).click();
    await until(() => standin.names().includes("update_install"), { what: "install" });
    const resume = await page.evaluate(() => JSON.parse(localStorage.getItem("orvane.resume-page")));
    assert.equal(resume.leaseId, null);
  });
});
