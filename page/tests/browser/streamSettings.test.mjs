// The stream tab of a rental's settings: the plan's closed modes, the
// monitors' limits, a saved choice and the capped bitrate slider.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, setUp, until } from "./harness.mjs";
import { CATALOG, openAt, rental } from "./rentals.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const POLICY = { resolutions: ["1280x720", "1600x900", "1920x1080"], framerates: [30, 60, 120], maxBitrateKbps: 15000 };

const named = (standin, cmd) => standin.commands.filter((c) => c.cmd === cmd);

/** The stream tab of L1; `live`: its stream started and went live first. */
async function streamTab(monitors, { live = false } = {}) {
  const gpu = { id: "gpu", name: "Güçlü", nameEn: "Strong", gpu: "RTX" };
  const connection = live ? { address: "127.0.0.1" } : undefined;
  await h.control("state", {
    catalog: CATALOG,
    leases: [rental("L1", { plan: gpu, streamPolicy: POLICY, connection })],
  });
  const o = await openAt(h, "/leases/L1", {
    session: AYSE,
    before: async ({ standin }) => {
      standin.overrides.display_monitors = { value: monitors };
    },
  });
  if (live) {
    await until(() => named(o.standin, "stream_start").length === 1, { what: "stream start", timeout: 20000 });
    await until(() => o.page.evaluate(() => window.__standinListening("stream:phase")), { what: "phase listener" });
    await o.page.evaluate(() => window.__standinFire("stream:phase", { phase: "live" }));
    await o.page.locator('[data-testid="stream-area"][data-state="live"]').waitFor();
  }
  await o.page.getByTestId("settings-open").click();
  await o.page.getByTestId("stream-settings").waitFor();
  return o;
}

describe("the stream tab", () => {
  test("closes what the plan does not offer and what the monitor cannot show", async () => {
    const { page } = await streamTab([{ width: 1600, height: 900, refreshHz: 60 }]);
    const res = (id) => page.getByTestId(`quality-res-${id}`);
    await until(async () => page.getByTestId("quality-fps-120").isDisabled(), { what: "monitors read" });
    // The plan's default (1080p at 60) is still the choice, so 1080p stays on although the monitor is smaller.
    assert.equal(await res("1920x1080").getAttribute("aria-pressed"), "true");
    assert.equal(await res("1920x1080").isDisabled(), false);
    assert.equal(await res("2560x1440").getAttribute("title"), "Bu pakette kapalı");
    assert.equal(await res("1600x900").isDisabled(), false);
    assert.equal(await page.getByTestId("quality-fps-90").getAttribute("title"), "Bu pakette kapalı");
    assert.equal(
      await page.getByTestId("quality-fps-120").getAttribute("title"),
      "Monitörün en fazla 60 Hz gösteriyor",
    );
    assert.equal(await page.getByTestId("quality-bitrate-label").textContent(), "15 Mbit/s");
    assert.equal(await page.getByTestId("quality-bitrate").getAttribute("max"), "15000");
    assert.equal(await page.getByTestId("quality-bitrate").getAttribute("title"), "Bu pakette en çok 15 Mbit/s");
  });

  test("lists the shortcuts with their keys drawn as key caps", async () => {
    const { page } = await streamTab([{ width: 2560, height: 1440, refreshHz: 144 }]);
    const list = page.getByTestId("stream-shortcuts");
    await list.getByText("Kısayollar").waitFor();
    const rows = await list.evaluate((el) =>
      [...el.querySelectorAll("[data-shortcut]")].map((row) => ({
        text: row.textContent,
        title: row.getAttribute("title"),
        caps: [...row.querySelectorAll("kbd")].map((k) => {
          const s = getComputedStyle(k);
          const r = k.getBoundingClientRect();
          return {
            key: k.textContent,
            size: s.fontSize,
            mono: s.fontFamily.startsWith('"Paper Mono"'),
            bottom: s.borderBottomWidth,
            box: r.width >= 26 && r.height >= 24,
          };
        }),
      })),
    );
    const cap = (key) => ({ key, size: "12px", mono: true, bottom: "2px", box: true });
    assert.deepEqual(rows, [
      { text: "Tam ekrana geç / çık: Alt + F", title: null, caps: [cap("Alt"), cap("F")] },
      { text: "Tam ekran ipucunu gizle: Alt + H", title: null, caps: [cap("Alt"), cap("H")] },
      {
        text: "Client'lar arasında geç: Alt + 1…9",
        title:
          "Rakam, client'ın üst şeritteki sırasıdır. Sırayı sürükleyerek değiştirirsin. Birden çok kiralaman varken çalışır.",
        caps: [cap("Alt"), cap("1…9")],
      },
    ]);
  });

  test("saves a new choice for the game and plan, and nothing for the shown one", async () => {
    const { page } = await streamTab([{ width: 2560, height: 1440, refreshHz: 144 }]);
    const stored = () => page.evaluate(() => localStorage.getItem("orvane.stream-quality.machines"));
    await page.getByTestId("quality-res-1920x1080").click();
    assert.equal(await stored(), null);
    await page.getByTestId("quality-res-1280x720").click();
    await until(async () => (await stored()) !== null, { what: "saved" });
    assert.deepEqual(JSON.parse(await stored()), {
      "g1:gpu": { width: 1280, height: 720, fps: 60, bitrateKbps: 15000, bitrateMode: "manual" },
    });
    assert.equal(await page.getByTestId("quality-res-1280x720").getAttribute("aria-pressed"), "true");
  });

  test("releasing the bitrate slider stores the dragged value as a manual choice and restarts the live stream with it", async () => {
    const { page, standin } = await streamTab([{ width: 2560, height: 1440, refreshHz: 144 }], { live: true });
    const slider = page.getByTestId("quality-bitrate");
    const label = page.getByTestId("quality-bitrate-label");
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.8, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, y, { steps: 5 });
    await page.mouse.move(box.x + box.width * 0.35, y, { steps: 5 });
    const dragged = Number(await slider.inputValue());
    assert.ok(dragged > 3000 && dragged < 15000, `dragged to ${dragged}`);
    await page.mouse.up();
    const stored = () =>
      page.evaluate(() => JSON.parse(localStorage.getItem("orvane.stream-quality.machines") ?? "null"));
    await until(async () => (await stored()) !== null, { what: "saved" });
    assert.deepEqual((await stored())["g1:gpu"], {
      width: 1920,
      height: 1080,
      fps: 60,
      bitrateKbps: dragged,
      bitrateMode: "manual",
    });
    assert.equal(await label.textContent(), `${dragged / 1000} Mbit/s`);
    await until(() => named(standin, "stream_start").length === 2, { what: "restart", timeout: 20000 });
    assert.equal(named(standin, "stream_start")[1].args.target.bitrateKbps, dragged);
    const names = standin.names();
    assert.ok(names.lastIndexOf("stream_stop") < names.lastIndexOf("stream_start"));
  });

  test("the dialog opens on the tab last chosen", async () => {
    const { page } = await streamTab([]);
    await page.getByTestId("settings-tab-lease").click();
    assert.equal(await page.evaluate(() => localStorage.getItem("orvane.stream.settings-tab")), "lease");
    await page.reload();
    await page.getByTestId("settings-open").click();
    await until(async () => (await page.getByTestId("settings-tab-lease").getAttribute("aria-selected")) === "true", {
      what: "lease tab",
    });
  });
});
