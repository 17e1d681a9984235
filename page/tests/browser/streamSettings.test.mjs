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

async function streamTab(monitors) {
  const gpu = { id: "gpu", name: "Güçlü", nameEn: "Strong", gpu: "RTX" };
  await h.control("state", { catalog: CATALOG, leases: [rental("L1", { plan: gpu, streamPolicy: POLICY })] });
  const o = await openAt(h, "/leases/L1", {
    session: AYSE,
    before: async ({ standin }) => {
      standin.overrides.display_monitors = { value: monitors };
    },
  });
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
    assert.equal(await page.getByTestId("quality-fps-120").getAttribute("title"), "Monitörün en fazla 60 Hz gösteriyor");
    assert.equal(await page.getByTestId("quality-bitrate-label").textContent(), "15 Mbit/s");
    assert.equal(await page.getByTestId("quality-bitrate").getAttribute("max"), "15000");
    assert.equal(await page.getByTestId("quality-bitrate").getAttribute("title"), "Bu pakette en çok 15 Mbit/s");
  });

  test("saves a new choice for the game and plan, and nothing for the shown one", async () => {
    const { page } = await streamTab([{ width: 2560, height: 1440, refreshHz: 144 }]);
    const stored = () => page.evaluate(() => localStorage.getItem("orvane.stream-quality.machines"));
    await page.getByTestId("quality-res-1920x1080").click();
    assert.equal(await stored(), null);
    await page.getByTestId("quality-res-1280x720").click();
    await until(async () => (await stored()) !== null, { what: "saved" });
    assert.deepEqual(JSON.parse(await stored()), { "g1:gpu": { width: 1280, height: 720, fps: 60, bitrateKbps: 15000, bitrateMode: "manual" } });
    assert.equal(await page.getByTestId("quality-res-1280x720").getAttribute("aria-pressed"), "true");
  });

  test("the dialog opens on the tab last chosen", async () => {
    const { page } = await streamTab([]);
    await page.getByTestId("settings-tab-lease").click();
    assert.equal(await page.evaluate(() => localStorage.getItem("orvane.stream.settings-tab")), "lease");
    await page.reload();
    await page.getByTestId("settings-open").click();
    await until(async () => (await page.getByTestId("settings-tab-lease").getAttribute("aria-selected")) === "true", { what: "lease tab" });
  });
});
