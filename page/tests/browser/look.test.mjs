import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, setUp, until } from "./harness.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const stageBox = (page) =>
  page.getByTestId("stage").evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });

// Signed in, with an update that the start's check does not find (so the frame is drawn) and the
// frame's own check then does: the header offers it.
async function openWithUpdateFoundByTheFrame() {
  let checks = 0;
  const { page } = await h.open({
    session: AYSE,
    before: ({ standin: s }) => {
      s.overrides.update_check = () => ({
        value: ++checks === 1 ? null : { version: "1.5.0", currentVersion: "1.4.0-test", notes: "", forced: false },
      });
    },
  });
  return page;
}

describe("the page's look", () => {
  test("the stage fills the default window at scale 1 and follows the scale rule at other sizes", async () => {
    const { page } = await h.open({ session: AYSE });
    await page.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
    assert.deepEqual(await stageBox(page), { left: 0, top: 0, width: 1154, height: 900 });
    const sizes = [
      // [window width, height, expected scale]
      [1600, 1000, 1000 / 900],
      [900, 700, 700 / 900],
      [1170, 910, 1], // 1.011: close enough to 1 to stay sharp
      [1140, 890, 1140 / 1154],
    ];
    for (const [width, height, scale] of sizes) {
      await page.setViewportSize({ width, height });
      // the stage follows a resize on the next layout
      let box;
      await until(
        async () => {
          box = await stageBox(page);
          return Math.abs(box.width - 1154 * scale) < 0.5;
        },
        { what: `stage at ${width}x${height}` },
      ).catch(() => {});
      assert.ok(
        Math.abs(box.width - 1154 * scale) < 0.5,
        `${width}x${height}: width ${box.width}, expected ${1154 * scale}`,
      );
      assert.ok(Math.abs(box.height - 900 * scale) < 0.5, `${width}x${height}: height ${box.height}`);
      assert.equal(box.left, 0);
    }
  });

  test("an unknown address or a malformed rental id shows the page's own screen with the way home", async () => {
    const cases = [
      // [path, language, title, button]
      ["/nope", "tr", "Bu sayfa açılamadı", "Geri"],
      ["/leases/a/b", "en", "This page could not be shown", "Back"],
      ["/leases/%E0%A4%A", "tr", "Bu sayfa açılamadı", "Geri"],
      ["/leases/%20", "en", "This page could not be shown", "Back"],
    ];
    for (const [path, lang, title, button] of cases) {
      const { page } = await h.open({
        session: AYSE,
        path,
        storage: { "orvane.desktop.lang": lang, "orvane.resume-page": "" },
      });
      const screen = page.getByTestId("not-found");
      await screen.getByText(title).waitFor();
      assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /Not Found/, path);
      assert.equal(await page.getByTestId("lease").count(), 0, path);
      // drawn in the app's colours, not the browser's white
      assert.equal(await screen.evaluate((el) => getComputedStyle(el).backgroundColor), "rgb(7, 6, 5)", path);
      await screen.getByRole("button", { name: button }).click();
      await page.getByTestId("home").waitFor();
      assert.equal(new URL(page.url()).pathname, "/", path);
    }
  });

  test("the sign-in subtitle stays on one line inside the card in both languages", async () => {
    for (const lang of ["tr", "en"]) {
      const { page } = await h.open({ storage: { "orvane.desktop.lang": lang } });
      const sub = page.getByTestId("login-sub");
      await sub.waitFor();
      await page.evaluate(() => document.fonts.ready);
      const m = await sub.evaluate((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        const card = el.closest("[data-testid=login-card]").getBoundingClientRect();
        const text = range.getBoundingClientRect();
        return { lines, inside: text.left >= card.left && text.right <= card.right, text: el.textContent };
      });
      assert.equal(m.lines, 1, `${lang}: "${m.text}" takes ${m.lines} lines`);
      assert.ok(m.inside, `${lang}: "${m.text}" runs out of the card`);
    }
  });

  test("a disabled main button keeps its shape without its fill, and only fields take a selection", async () => {
    const { page } = await h.open({ session: AYSE });
    await page.getByTestId("balance").click();
    await page.getByTestId("account-dialog").locator('[data-tab="support"]').click();
    await page.getByTestId("support-new").click();
    const send = page.getByTestId("composer-send");
    const look = () =>
      send.evaluate((el) => {
        const s = getComputedStyle(el);
        const r = el.getBoundingClientRect();
        return { image: s.backgroundImage, shadow: s.boxShadow, radius: s.borderRadius, size: [r.width, r.height] };
      });
    // a blank message cannot be sent, so the main button starts disabled
    assert.ok(await send.isDisabled());
    const off = await look();
    await page.getByTestId("composer").fill("merhaba");
    const on = await look();
    assert.match(on.image, /linear-gradient/);
    assert.notEqual(on.shadow, "none");
    assert.deepEqual([off.image, off.shadow], ["none", "none"]);
    assert.deepEqual([off.radius, off.size], [on.radius, on.size]);

    const selectable = (testId) =>
      page
        .getByTestId(testId)
        .evaluate((el) => getComputedStyle(el).userSelect || getComputedStyle(el).webkitUserSelect);
    assert.equal(await selectable("composer"), "text");
    assert.equal(await selectable("support-new-view"), "none");
    // a triple click on a text of the page selects nothing
    await page.getByTestId("support-new-view").locator("p").click({ clickCount: 3 });
    assert.equal(await page.evaluate(() => window.getSelection().toString()), "");
  });

  test("the card checkout takes the compact height while the window is at most 966 px high", async () => {
    const heights = [];
    for (const [width, height] of [
      [1154, 900],
      [1154, 1080],
    ]) {
      await h.reset();
      const { page } = await h.open({ session: AYSE });
      await page.setViewportSize({ width, height });
      await page.getByTestId("balance").click();
      await page.getByTestId("balance-tab").waitFor();
      await page.getByTestId("card-pay").click();
      const area = page.getByTestId("checkout-area");
      await area.waitFor();
      heights.push(await area.evaluate((el) => el.getBoundingClientRect().height));
    }
    // 90vh - 130px of a 900 px window, and the full 740 px above the limit
    assert.deepEqual(heights, [680, 740]);
  });

  test("the header's right end holds the realtime mark, the update button, the join button and the balance, in that order", async () => {
    const page = await openWithUpdateFoundByTheFrame();
    const header = page.locator("header");
    // the mark shows once a channel that was live has dropped
    await until(async () => (await h.requests()).some((r) => r.method === "UPGRADE"), { what: "first socket" });
    await h.control("state", { socketMode: "drop" });
    await h.control("drop");
    await header.getByTestId("realtime-mark").waitFor();
    await header.getByRole("button", { name: "Güncelleme var" }).waitFor();
    await header.getByTestId("balance").getByText("1.234,56 ₺").waitFor();
    const order = await header.evaluate((el) => {
      const marks = [
        ["realtime", el.querySelector("[data-testid=realtime-mark]")],
        ["update", [...el.querySelectorAll("button")].find((b) => b.textContent === "Güncelleme var")],
        ["join", el.querySelector("[data-testid=join-open]")],
        ["balance", el.querySelector("[data-testid=balance]")],
      ];
      return marks
        .sort(([, a], [, b]) => a.getBoundingClientRect().left - b.getBoundingClientRect().left)
        .map(([n]) => n);
    });
    assert.deepEqual(order, ["realtime", "update", "join", "balance"]);
  });

  test("the update dialog has one frame", async () => {
    const page = await openWithUpdateFoundByTheFrame();
    await page.getByRole("button", { name: "Güncelleme var" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Sürüm 1.5.0 hazır").waitFor();
    // a frame: a visible border on all four sides around most of the dialog
    const frames = await dialog.evaluate((d) => {
      const width = d.getBoundingClientRect().width;
      return [d, ...d.querySelectorAll("*")].filter((el) => {
        const s = getComputedStyle(el);
        const sides = ["Top", "Right", "Bottom", "Left"];
        const bordered = sides.every(
          (k) => parseFloat(s[`border${k}Width`]) > 0 && !/, 0\)$|transparent/.test(s[`border${k}Color`]),
        );
        return bordered && el.getBoundingClientRect().width > 0.8 * width;
      }).length;
    });
    assert.equal(frames, 1);
  });
});
