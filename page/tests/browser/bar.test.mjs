// The rental bar: labels and numbering, the stored order, dragging, the end
// countdown and the overflow menu with its shortcut digits.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, setUp, until } from "./harness.mjs";
import { at, CATALOG, openAt, rental } from "./rentals.mjs";

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

async function bar(leases, opts = {}) {
  await h.control("state", { catalog: CATALOG, leases });
  const o = await openAt(h, `/leases/${leases[0].id}`, { session: AYSE, ...opts });
  await o.page.getByTestId("rental-chip").first().waitFor({ state: "attached" });
  return o;
}

const labels = (page) => page.getByTestId("rental-row").getByTestId("chip-label").allTextContents();
const order = (page) =>
  page
    .getByTestId("rental-row")
    .getByTestId("rental-chip")
    .evaluateAll((els) => els.map((e) => e.dataset.leaseId));

describe("the rental bar", () => {
  test("unnamed rentals of one game are numbered in bar order; joined ones are numbered apart", async () => {
    const { page } = await bar([
      rental("a", { startedAt: at(-300) }),
      rental("b", { startedAt: at(-200) }),
      rental("c", { startedAt: at(-100), name: "Farm" }),
      rental("d", { role: "guest", startedAt: at(-50) }),
    ]);
    assert.deepEqual(await labels(page), ["Metin2 1", "Metin2 2", "Farm", "Davet"]);
    assert.equal(await page.getByTestId("rental-row").getByTestId("guest-icon").count(), 1);
    assert.equal(await page.getByTestId("rental-chip").first().getAttribute("aria-current"), "page");
  });

  test("the stored order comes first, gone ids skipped; the rest by start time", async () => {
    const { page } = await bar(
      [rental("a", { startedAt: at(-100) }), rental("b", { startedAt: at(-50) }), rental("c", { startedAt: at(-200) })],
      {
        storage: { "orvane.lease.order": JSON.stringify(["b", "x"]) },
      },
    );
    assert.deepEqual(await order(page), ["b", "c", "a"]);
  });

  test("a press moved 5 px opens the rental; 6 px drags, stores the order and does not open it, nor stops the next click", async () => {
    const { page } = await bar([
      rental("a", { startedAt: at(-300) }),
      rental("b", { startedAt: at(-200) }),
      rental("c", { startedAt: at(-100) }),
    ]);
    const chips = page.getByTestId("rental-row").getByTestId("rental-chip");
    const box = async (i) => chips.nth(i).boundingBox();

    const b = await box(1);
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width / 2 + 5, b.y + b.height / 2);
    await page.mouse.up();
    await until(() => new URL(page.url()).pathname === "/leases/b", { what: "b opened" });
    assert.equal(await page.evaluate(() => localStorage.getItem("orvane.lease.order")), null);

    const a = await box(0);
    const c = await box(2);
    await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(a.x + a.width / 2 + 6, a.y + a.height / 2);
    await page.mouse.move(c.x + c.width - 2, c.y + c.height / 2, { steps: 8 });
    await page.mouse.up();
    await until(async () => (await order(page)).join() === "b,c,a", { what: "reordered" });
    assert.equal(
      await page.evaluate(() => localStorage.getItem("orvane.lease.order")),
      JSON.stringify(["b", "c", "a"]),
    );
    assert.equal(new URL(page.url()).pathname, "/leases/b");
    // Only the drop's own click is swallowed: the next press opens the chip it lands on.
    await chips.nth(2).click();
    await until(() => new URL(page.url()).pathname === "/leases/a", { what: "a opened after the drag" });
  });

  test("a drag cut short by the window losing focus reverts and stores nothing", async () => {
    const { page } = await bar([rental("a", { startedAt: at(-300) }), rental("b", { startedAt: at(-200) })]);
    const chips = page.getByTestId("rental-row").getByTestId("rental-chip");
    const a = await chips.nth(0).boundingBox();
    const b = await chips.nth(1).boundingBox();
    await page.mouse.move(a.x + 4, a.y + 4);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width - 2, b.y + 4, { steps: 8 });
    await until(async () => (await order(page)).join() === "b,a", { what: "preview" });
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await until(async () => (await order(page)).join() === "a,b", { what: "reverted" });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => localStorage.getItem("orvane.lease.order")), null);
  });

  test("the end badge counts down as minutes and seconds below one hour, with hours from one hour", async () => {
    const { page } = await bar([
      rental("a", { startedAt: at(-300), scheduledEndAt: at(3599) }),
      rental("b", { startedAt: at(-200), scheduledEndAt: at(3600) }),
      rental("c", { startedAt: at(-100), scheduledEndAt: at(-10) }),
    ]);
    assert.deepEqual(await page.getByTestId("rental-row").getByTestId("end-badge").allTextContents(), [
      "59:59",
      "1:00:00",
      "00:00",
    ]);
  });

  test("twelve rentals overflow into the menu; only the first nine rows carry a digit", async () => {
    const many = Array.from({ length: 12 }, (_, i) =>
      rental(`r${String(i).padStart(2, "0")}`, { startedAt: at(-1000 + i), name: `Kiralama ${i + 1}` }),
    );
    const { page } = await bar(many);
    await page.getByTestId("rental-menu-button").waitFor();
    assert.match(await page.getByTestId("rental-menu-button").textContent(), /Kiralama 1.*12/);
    await page.getByTestId("rental-menu-button").click();
    const rows = page.getByTestId("rental-row-item");
    assert.equal(await rows.count(), 12);
    const digits = await rows.evaluateAll((els) =>
      els.map((e) => e.querySelector("[data-testid=shortcut-digit]")?.textContent ?? null),
    );
    assert.deepEqual(digits, ["1", "2", "3", "4", "5", "6", "7", "8", "9", null, null, null]);
    await rows.nth(4).click();
    await until(() => new URL(page.url()).pathname === "/leases/r04", { what: "row opened" });
    assert.equal(await page.getByTestId("rental-menu").count(), 0);
  });
});
