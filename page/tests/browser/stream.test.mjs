// The stream of a rental: the connect's commands and target, the PIN relay,
// reconnecting after a lost picture, start attempts and busy answers, the
// native surface with its hide reasons, the overlay sent in full screen, and
// what the stream area shows in each state.
import { createServer } from "node:http";
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { AYSE, pageAnswers, pageCommands, probe, probed, setUp, until as untilWithin } from "./harness.mjs";
import { at, CATALOG, rental } from "./rentals.mjs";

// A loaded machine may take its time to open a page and start a stream; only a missing step should fail.
const until = (fn, opts = {}) => untilWithin(fn, { timeout: 20000, ...opts });

let h;
before(async () => {
  h = await setUp();
});
after(() => h.tearDown());
beforeEach(() => h.reset());

const GPU = { id: "gpu", name: "Güçlü", nameEn: "Strong", gpu: "RTX" };
const MONITORS = [{ width: 2560, height: 1440, refreshHz: 144 }];
const BUSY = "başka bir işlem sürüyor";

const sent = async (method, path) =>
  (await h.requests()).filter((r) => r.method === method && r.path === `/api/v1${path}`);
const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__standinFire(e, p), [event, payload]);
const streamCommands = (standin) => standin.commands.filter((c) => c.cmd.startsWith("stream_"));
const named = (standin, cmd) => standin.commands.filter((c) => c.cmd === cmd);
const logLines = (standin) => named(standin, "log_client_line").map((c) => c.args.message);
const stopped = (over) => ({
  phase: "stopped",
  code: null,
  reason: null,
  frames: 0,
  bitrateKbps: null,
  fullscreen: false,
  ...over,
});

/**
 * Opens L1's screen in the desktop shell with a machine at 127.0.0.1.
 * `state`: more of the service's state; `clock`: the page's timers move only when the test runs them.
 */
async function streamScreen({ lease = {}, state = {}, storage = {}, clock = false, overrides = {} } = {}) {
  await h.control("state", {
    catalog: CATALOG,
    leases: [rental("L1", { plan: GPU, connection: { address: "127.0.0.1" }, ...lease })],
    ...state,
  });
  const o = await h.open({
    path: "/leases/L1",
    session: AYSE,
    storage,
    clock,
    before: async ({ page, standin }) => {
      await probe({ page });
      standin.overrides.display_monitors = { value: MONITORS };
      Object.assign(standin.overrides, overrides);
    },
  });
  return o;
}

const waitFor = (standin, cmd, n = 1, what = cmd) => until(() => named(standin, cmd).length >= n, { what });
/** Waits until the page has the answer to its n-th `cmd`, and with it has set whatever timer comes next. */
const answered = (page, cmd, n) =>
  until(async () => (await pageAnswers(page)).filter((c) => c === cmd).length >= n, { what: `answer to ${cmd} ${n}` });
const pageSent = async (page, cmd) => (await pageCommands(page)).filter((c) => c === cmd).length;
const CONNECTION = "/api/v1/desktop/leases/L1/connection";

async function liveStream(opts) {
  const o = await streamScreen(opts);
  await waitFor(o.standin, "stream_start");
  await until(() => o.page.evaluate(() => window.__standinListening("stream:phase")), { what: "phase listener" });
  await fire(o.page, "stream:phase", { phase: "live" });
  await o.page.locator('[data-testid="stream-area"][data-state="live"]').waitFor();
  return o;
}

describe("connecting", () => {
  test("asks for the connection, sets V-Sync, places the hidden surface and starts with exactly six values", async () => {
    const { standin } = await streamScreen();
    await waitFor(standin, "stream_start");
    assert.deepEqual(
      (await sent("POST", "/desktop/leases/L1/connection")).map((r) => r.body),
      [{}],
    );
    const order = streamCommands(standin)
      .map((c) => c.cmd)
      .filter((c) => ["stream_set_vsync", "stream_prepare_surface", "stream_start"].includes(c));
    assert.deepEqual(order, ["stream_set_vsync", "stream_prepare_surface", "stream_start"]);
    assert.deepEqual(named(standin, "stream_start")[0].args, {
      target: { host: "127.0.0.1", identityKey: "L1", width: 1920, height: 1080, fps: 60, bitrateKbps: 20000 },
    });
    const { rect } = named(standin, "stream_prepare_surface")[0].args;
    assert.deepEqual(Object.keys(rect), ["x", "y", "width", "height"]);
    assert.ok(Object.values(rect).every(Number.isInteger));
  });

  test("the pairing PIN goes to the service, which hands it on to the streaming host", async () => {
    const got = [];
    const host = createServer((req, res) => {
      got.push(req.url);
      res.end();
    });
    await new Promise((r) => host.listen(0, "127.0.0.1", r));
    const pinForwardUrl = `http://127.0.0.1:${host.address().port}/_standin?enter_pin=`;
    let page;
    const o = await streamScreen({
      lease: { pinForwardUrl },
      overrides: {
        stream_start: async () => {
          await fire(page, "stream:phase", { phase: "pairing", pin: "4821", host: "127.0.0.1" });
          return { value: null };
        },
      },
    });
    page = o.page;
    await until(async () => (await sent("POST", "/desktop/leases/L1/stream-pairing")).length === 1, {
      what: "pin relay",
    });
    assert.deepEqual((await sent("POST", "/desktop/leases/L1/stream-pairing"))[0].body, { pin: "4821" });
    await until(() => got.length === 1, { what: "pin forwarded" });
    assert.deepEqual(got, ["/_standin?enter_pin=4821"]);
    await new Promise((r) => host.close(r));
  });

  test("leaving during the wait for the machine, or restarting the game then, ends that wait: the next connect asks at once", async () => {
    for (const how of ["leave and return", "restart the game"]) {
      await h.reset();
      const { page } = await streamScreen({ clock: true, lease: { connection: null } });
      await until(async () => (await probed(page)).read[CONNECTION] === 1, { what: `${how}: first offer read` });
      await page.clock.runFor(2000);
      if (how === "leave and return") {
        await page.getByRole("button", { name: "Geri" }).first().click();
        await page.getByTestId("home").waitFor();
        await page.clock.runFor(1000);
        await page.locator('[data-testid="rental-chip"][data-lease-id="L1"]').click();
      } else {
        await page.getByTestId("restart-open").click();
        await page.getByTestId("restart-confirm").click();
        await page.getByTestId("stream-restarting").waitFor();
        // The game is taken as back once the restart's window is over.
        await page.clock.runFor(15000);
      }
      await until(async () => (await sent("POST", "/desktop/leases/L1/connection")).length === 2, {
        what: `${how}: a new offer asked without the old wait running out`,
      });
      assert.equal(await page.getByTestId("stream-area").getAttribute("data-state"), "connecting", how);
    }
  });

  test("a rental connected elsewhere offers the takeover, which asks with takeover set", async () => {
    const { page } = await streamScreen({ lease: { connection: null, connectionReason: "connected_elsewhere" } });
    await page.locator('[data-testid="stream-failed"][data-reason="connected_elsewhere"]').waitFor();
    assert.equal(await page.getByTestId("failure-title").textContent(), "Başka bir cihazda açık");
    await page.getByTestId("stream-takeover").click();
    await until(async () => (await sent("POST", "/desktop/leases/L1/connection")).length === 2, { what: "takeover" });
    assert.deepEqual(
      (await sent("POST", "/desktop/leases/L1/connection")).map((r) => r.body),
      [{}, { takeover: true }],
    );
  });
});

describe("reconnecting", () => {
  const lostPicture = async (page, bitrateKbps) => fire(page, "stream:phase", stopped({ code: -101, bitrateKbps }));

  test("after -101 a new connection comes at the end of one second at half the bitrate, and the manual choice keeps it", async () => {
    const manual = { "g1:gpu": { width: 1920, height: 1080, fps: 60, bitrateKbps: 20000, bitrateMode: "manual" } };
    const { page, standin } = await liveStream({
      clock: true,
      storage: { "orvane.stream-quality.machines": JSON.stringify(manual) },
    });
    await lostPicture(page, 20000);
    await page.clock.runFor(999);
    assert.equal((await probed(page)).sent[CONNECTION], 1);
    assert.equal((await sent("POST", "/desktop/leases/L1/connection")).length, 1);
    await page.clock.runFor(1);
    await waitFor(standin, "stream_start", 2, "second start");
    assert.equal(named(standin, "stream_start")[1].args.target.bitrateKbps, 10000);
    assert.ok(
      logLines(standin).includes(
        "görüntü gelmedi (20 Mbit/s): bit hızı 10 Mbit/s ile yeniden bağlanılacak — elle seçilen değer kayda da yazıldı",
      ),
    );
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("orvane.stream-quality.machines")));
    assert.equal(stored["g1:gpu"].bitrateKbps, 10000);
    await page.getByTestId("bitrate-chip").waitFor();
    assert.match(await page.getByTestId("bitrate-chip").textContent(), /10 Mbit\/s$/);
  });

  test("the header of one's own rental reads its chips, figures and buttons left to right", async () => {
    // A renewal due in five minutes that the balance cannot cover brings the warning chip.
    const { page } = await liveStream({
      lease: { paidThrough: new Date(Date.now() + 300000).toISOString() },
      state: { balanceMinor: 100 },
    });
    await lostPicture(page, 20000);
    await page.getByTestId("bitrate-chip").waitFor();
    await page.getByTestId("renewal-warning").waitFor();
    const order = await page
      .getByTestId("lease-header")
      .evaluate((el) => [...el.querySelectorAll("[data-testid]")].map((e) => e.dataset.testid));
    const want = [
      "bitrate-chip",
      "renewal-warning",
      "figures",
      "settings-open",
      "audio-button",
      "restart-open",
      "fullscreen-button",
      "end-open",
    ];
    assert.deepEqual(
      order.filter((id) => want.includes(id)),
      want,
    );
  });

  test("a plan without a GPU falls back to its mode's automatic bitrate, for this rental only", async () => {
    const { page, standin } = await liveStream({
      clock: true,
      lease: { plan: { id: "cpu", name: "Standart", nameEn: "Standard", gpu: null } },
    });
    assert.deepEqual(named(standin, "stream_start")[0].args.target, {
      host: "127.0.0.1",
      identityKey: "L1",
      width: 1600,
      height: 900,
      fps: 30,
      bitrateKbps: 20000,
    });
    await lostPicture(page, 20000);
    await page.clock.runFor(1000);
    await waitFor(standin, "stream_start", 2, "second start");
    assert.equal(named(standin, "stream_start")[1].args.target.bitrateKbps, 6944);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("orvane.stream-quality.machines")));
    assert.equal(stored["g1:cpu"].bitrateMode, "auto");
  });

  test("four rejected starts give three stops with five-second pauses and one report", async () => {
    const { page, standin } = await streamScreen({
      clock: true,
      overrides: { stream_start: { error: "bağlantı kurulamadı: makine yanıt vermiyor" } },
    });
    await waitFor(standin, "stream_start");
    for (let attempt = 2; attempt <= 4; attempt++) {
      await waitFor(standin, "stream_stop", attempt - 1, `stop ${attempt - 1}`);
      // the pause begins when the stop is answered
      await answered(page, "stream_stop", attempt - 1);
      await page.clock.runFor(4999);
      assert.equal(await pageSent(page, "stream_start"), attempt - 1);
      assert.equal(named(standin, "stream_start").length, attempt - 1);
      await page.clock.runFor(1);
      await waitFor(standin, "stream_start", attempt, `start ${attempt}`);
    }
    await page.locator('[data-testid="stream-failed"][data-reason="machine_unreachable"]').waitFor();
    assert.equal(named(standin, "stream_stop").length, 3);
    assert.ok(
      named(standin, "stream_stop").every((c) => JSON.stringify(c.args) === JSON.stringify({ endSession: false })),
    );
    assert.equal(logLines(standin).filter((l) => l.startsWith("stream_stop çağrıldı (endSession=false): ")).length, 3);
    await page.clock.runFor(2000);
    await until(async () => (await sent("POST", "/clients/reports")).length > 0, { what: "report sent" });
    const reports = (await sent("POST", "/clients/reports")).flatMap((r) => r.body.reports);
    assert.deepEqual(
      reports.filter((r) => r.code.startsWith("connect.")).map((r) => [r.code, r.context.leaseId]),
      [["connect.machine_unreachable", "L1"]],
    );
  });

  test("busy answers are asked again every 250 ms without a stop", async () => {
    let starts = 0;
    const { page, standin } = await streamScreen({
      clock: true,
      overrides: { stream_start: () => (++starts <= 3 ? { error: `yayın: ${BUSY}` } : { value: null }) },
    });
    await waitFor(standin, "stream_start");
    for (let n = 2; n <= 4; n++) {
      // the pause begins when the busy answer is in
      await answered(page, "stream_start", n - 1);
      await page.clock.runFor(250);
      await waitFor(standin, "stream_start", n, `start ${n}`);
    }
    assert.equal(named(standin, "stream_stop").length, 0);
    assert.equal(await page.getByTestId("stream-area").getAttribute("data-state"), "connecting");
  });

  test("a stop right after the page's own stop does not reconnect", async () => {
    const { page, standin } = await liveStream({ clock: true });
    // Leaving the rental stops its stream; the program then reports the stop.
    await page.getByRole("button", { name: "Geri" }).first().click();
    await waitFor(standin, "stream_stop");
    await fire(page, "stream:phase", stopped({ code: -101, frames: 30, bitrateKbps: 20000 }));
    await page.clock.runFor(10000);
    assert.equal((await probed(page)).sent[CONNECTION], 1);
    assert.equal(await pageSent(page, "stream_start"), 1);
    assert.equal((await sent("POST", "/desktop/leases/L1/connection")).length, 1);
    assert.equal(named(standin, "stream_start").length, 1);
  });
});

describe("leaving while new settings wait to reconnect", () => {
  test("the rental left is not connected again", async () => {
    const { page, standin } = await liveStream({ clock: true });
    await page.getByTestId("settings-open").click();
    await page.getByTestId("quality-res-1280x720").click();
    // The stream stops for the new settings and waits a moment before connecting with them.
    await waitFor(standin, "stream_stop");
    await answered(page, "stream_stop", 1);
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Geri" }).first().click();
    await page.getByTestId("home").waitFor();
    await page.clock.runFor(10000);
    assert.equal((await probed(page)).sent[CONNECTION], 1);
    assert.equal(await pageSent(page, "stream_start"), 1);
    assert.equal(named(standin, "stream_start").length, 1);
  });
});

describe("the surface", () => {
  test("is shown at the stream box in device pixels and hidden with its reasons", async () => {
    const { page, standin } = await liveStream();
    await waitFor(standin, "stream_set_surface");
    const { rect } = named(standin, "stream_set_surface")[0].args;
    const box = await page.getByTestId("stream-box").evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { r: { x: r.left, y: r.top, width: r.width, height: r.height }, ratio: window.devicePixelRatio };
    });
    assert.deepEqual(rect, {
      x: Math.round(box.r.x * box.ratio),
      y: Math.round(box.r.y * box.ratio),
      width: Math.round(box.r.width * box.ratio),
      height: Math.round(box.r.height * box.ratio),
    });
    assert.ok(Math.abs(rect.width / rect.height - 16 / 9) < 0.01);

    const hides = () => named(standin, "stream_hide_surface").map((c) => c.args);
    await page.getByTestId("settings-open").click();
    await until(() => hides().some((a) => a.reason === "overlay açık" && a.covered === true), {
      what: "hidden under the dialog",
    });
    const shownBefore = named(standin, "stream_set_surface").length;
    await page.keyboard.press("Escape");
    await waitFor(standin, "stream_set_surface", shownBefore + 1, "shown again");

    await page.getByTestId("fullscreen-button").click();
    await until(() => hides().some((a) => a.reason === "tam ekran"), { what: "hidden in full screen" });
    await fire(page, "stream:phase", { phase: "failed", message: "x" });
    await until(() => hides().some((a) => a.reason === "yayın failed"), { what: "hidden when failed" });
    await page.keyboard.press("Alt+KeyF");
    await page.getByRole("button", { name: "Geri" }).first().click();
    await until(() => hides().some((a) => a.reason === "yüzey sökülüyor"), { what: "hidden when the screen goes" });
  });

  test("the rental bar's overflow menu hides the surface while it is open", async () => {
    const many = Array.from({ length: 12 }, (_, i) =>
      rental(`L${i + 1}`, { startedAt: at(-1000 + i), name: `Kiralama ${i + 1}` }),
    );
    many[0].connection = { address: "127.0.0.1" };
    await h.control("state", { catalog: CATALOG, leases: many });
    const { page, standin } = await h.open({ path: "/leases/L1", session: AYSE });
    await waitFor(standin, "stream_start");
    await until(() => page.evaluate(() => window.__standinListening("stream:phase")), { what: "phase listener" });
    await fire(page, "stream:phase", { phase: "live" });
    await waitFor(standin, "stream_set_surface");
    const hides = () => named(standin, "stream_hide_surface").map((c) => c.args);
    const hiddenBefore = hides().length;
    await page.getByTestId("rental-menu-button").click();
    await page.getByTestId("rental-menu").waitFor();
    await until(
      () =>
        hides()
          .slice(hiddenBefore)
          .some((a) => a.reason === "overlay açık" && a.covered === true),
      { what: "hidden under the menu" },
    );
    const shownBefore = named(standin, "stream_set_surface").length;
    await page.keyboard.press("Escape");
    await page.getByTestId("rental-menu").waitFor({ state: "detached" });
    await waitFor(standin, "stream_set_surface", shownBefore + 1, "shown again");
  });

  test("in full screen the hint is sent as a raw bitmap, and a status over it is not dismissable", async () => {
    const { page, standin } = await liveStream();
    await page.keyboard.press("Alt+KeyF");
    await waitFor(standin, "stream_set_fullscreen");
    assert.deepEqual(named(standin, "stream_set_fullscreen")[0].args, { active: true });
    await waitFor(standin, "stream_set_overlay");
    const check = (args, dismissable) => {
      const width = Number(args.headers["x-width"]);
      const height = Number(args.headers["x-height"]);
      assert.ok(width > 0 && height > 0);
      assert.equal(args.bodyLength, width * height * 4);
      assert.equal(args.headers["x-dismissable"], dismissable);
    };
    check(named(standin, "stream_set_overlay")[0].args, "1");
    await fire(page, "stream:phase", { phase: "connecting", detail: "makine bilgisi" });
    await waitFor(standin, "stream_set_overlay", 2, "status overlay");
    check(named(standin, "stream_set_overlay")[1].args, "0");
    await fire(page, "stream:hotkey", "exit-fullscreen");
    await waitFor(standin, "stream_clear_overlay");
    assert.deepEqual(named(standin, "stream_set_fullscreen").at(-1).args, { active: false });
    // The program took no full screen (it answered no), so the main window went full screen itself and back.
    await waitFor(standin, "window.setFullscreen", 2);
    assert.deepEqual(
      named(standin, "window.setFullscreen").map((c) => c.args.on),
      [true, false],
    );
  });
});

describe("identity and switching", () => {
  test("a machine with another identity fails the start and its dialog pairs again", async () => {
    let page;
    let starts = 0;
    const o = await streamScreen({
      overrides: {
        stream_start: async () => {
          if (++starts > 1) return { value: null };
          await fire(page, "stream:phase", { phase: "identityChanged", host: "127.0.0.1" });
          return { error: "makine kimliği değişti" };
        },
      },
    });
    page = o.page;
    await page.getByTestId("identity-dialog").waitFor();
    await page.locator('[data-testid="stream-failed"][data-reason="identity_changed"]').waitFor({ state: "attached" });
    await page.getByTestId("identity-repair").click();
    await waitFor(o.standin, "stream_start", 2, "second start");
    assert.deepEqual(named(o.standin, "stream_forget_host").at(-1).args, { host: "127.0.0.1", identityKey: "L1" });
    await until(async () => (await page.getByTestId("identity-dialog").count()) === 0, { what: "dialog closed" });
  });

  test("Alt+2 opens the second rental, whose stream starts after the first one stopped", async () => {
    await h.control("state", {
      catalog: CATALOG,
      leases: [
        rental("L1", { connection: { address: "127.0.0.1" } }),
        rental("L2", { connection: { address: "127.0.0.2" }, startedAt: at(-1800) }),
      ],
    });
    const { page, standin } = await h.open({ path: "/leases/L1", session: AYSE });
    await waitFor(standin, "stream_start");
    assert.deepEqual(named(standin, "stream_set_lease_switch").at(-1).args, { count: 2 });
    await page.keyboard.down("AltLeft");
    await page.keyboard.press("Digit2");
    await page.keyboard.up("AltLeft");
    await until(() => new URL(page.url()).pathname === "/leases/L2", { what: "L2" });
    await waitFor(standin, "stream_start", 2, "second start");
    assert.equal(named(standin, "stream_start")[1].args.target.host, "127.0.0.2");
    assert.ok(logLines(standin).includes("kiralama geçiş kısayolu arayüzde (Alt+2)"));
    const names = standin.names();
    assert.ok(names.lastIndexOf("stream_stop") < names.lastIndexOf("stream_start"));
  });
  for (const held of [true, false])
    test(`a switch in full screen ${held ? "keeps full screen through the program's hold" : "without a hold leaves full screen and enters it again once the new stream shows frames"}`, async () => {
      await h.control("state", {
        catalog: CATALOG,
        leases: [
          rental("L1", { connection: { address: "127.0.0.1" } }),
          rental("L2", { connection: { address: "127.0.0.2" }, startedAt: at(-1800) }),
        ],
      });
      const { page, standin } = await h.open({
        path: "/leases/L1",
        session: AYSE,
        before: async ({ standin }) =>
          Object.assign(standin.overrides, {
            stream_set_fullscreen: { value: true },
            stream_hold_fullscreen: { value: held },
            stream_metrics: { value: { recent: { fps: 60, latency_ms: 20 } } },
          }),
      });
      const fullscreen = () => named(standin, "stream_set_fullscreen").map((c) => c.args.active);
      await waitFor(standin, "stream_start");
      await until(() => page.evaluate(() => window.__standinListening("stream:phase")), { what: "phase listener" });
      await fire(page, "stream:phase", { phase: "live" });
      await page.locator('[data-testid="stream-area"][data-state="live"]').waitFor();
      await page.keyboard.press("Alt+KeyF");
      await until(() => fullscreen().length === 1, { what: "full screen" });

      await page.keyboard.down("AltLeft");
      await page.keyboard.press("Digit2");
      await page.keyboard.up("AltLeft");
      await waitFor(standin, "stream_hold_fullscreen");
      await until(() => new URL(page.url()).pathname === "/leases/L2", { what: "L2" });
      await waitFor(standin, "stream_start", 2, "second start");
      await fire(page, "stream:phase", { phase: "live" });
      // Frames are asked for only while L2 is marked for the restore.
      await waitFor(standin, "stream_metrics", 1, "the frames of L2");
      if (held) {
        // Held: the full screen of L1 simply goes on; nothing left it, and the restore finds it already on.
        await until(async () => (await page.getByTestId("stream-area").getAttribute("data-state")) === "live", {
          what: "L2 live",
        });
        assert.deepEqual(fullscreen(), [true]);
        assert.equal(await page.getByTestId("settings-open").count(), 0, "the header stays hidden in full screen");
      } else {
        await until(() => fullscreen().length === 3, { what: "full screen again" });
        assert.deepEqual(fullscreen(), [true, false, true]);
      }
    });
});

describe("input and sound", () => {
  test("page keys stop while the stream captures input and work again when it lets go", async () => {
    const { page } = await liveStream();
    await page.evaluate(() => {
      window.__pageKeys = [];
      document.addEventListener("keydown", (e) => window.__pageKeys.push(e.code));
    });
    await fire(page, "stream:capture", true);
    await page.locator('[data-testid="stream-area"][data-captured]').waitFor();
    await page.keyboard.press("KeyA");
    await fire(page, "stream:capture", false);
    await until(async () => (await page.getByTestId("stream-area").getAttribute("data-captured")) === null, {
      what: "released",
    });
    await page.keyboard.press("KeyB");
    assert.deepEqual(await page.evaluate(() => window.__pageKeys), ["KeyB"]);
  });

  test("the volume panel opens beside the picture and leaves the surface shown, in the normal and a full HD window", async () => {
    const { page, standin } = await liveStream({ overrides: { stream_host_audio: { value: "present" } } });
    await waitFor(standin, "stream_set_surface");
    const panel = page.getByTestId("audio-panel");
    for (const [width, height] of [
      [1154, 900],
      [1920, 1080],
    ]) {
      await page.setViewportSize({ width, height });
      const from = standin.commands.length;
      await page.getByTestId("audio-button").hover();
      await panel.waitFor();
      const volumes = named(standin, "stream_set_audio").length;
      // A slider move is the panel's own command: anything the panel's opening sent came before it.
      await page.getByTestId("audio-volume").focus();
      await page.keyboard.press("ArrowLeft");
      await waitFor(standin, "stream_set_audio", volumes + 1, `the volume set at ${width} x ${height}`);
      const hides = standin.commands
        .slice(from)
        .filter((c) => c.cmd === "stream_hide_surface")
        .map((c) => c.args.reason);
      assert.deepEqual(hides, [], `the surface stays at ${width} x ${height}`);
      const [box, open] = await Promise.all(
        ["stream-box", "audio-panel"].map((id) =>
          page.getByTestId(id).evaluate((el) => {
            const r = el.getBoundingClientRect();
            return { top: r.top, bottom: r.bottom };
          }),
        ),
      );
      assert.ok(open.bottom <= box.top, `the panel is above the picture at ${width} x ${height}`);
      await page.getByTestId("audio-volume").blur();
      await page.mouse.move(0, height - 1);
      await panel.waitFor({ state: "detached" });
    }
  });

  test("the audio button mutes, and is closed when the machine has no sound", async () => {
    let hostAudio = "present";
    const { page, standin } = await liveStream({ overrides: { stream_host_audio: () => ({ value: hostAudio }) } });
    const button = page.getByTestId("audio-button");
    await waitFor(standin, "stream_host_audio");
    await button.click();
    await until(() => named(standin, "stream_set_audio").some((c) => c.args.muted === true), { what: "muted" });
    assert.equal(await button.getAttribute("data-icon"), "muted");
    assert.equal(await button.getAttribute("title"), "Bulut bilgisayarının sesini aç");
    hostAudio = "absent";
    await until(async () => await button.isDisabled(), { what: "no sound", timeout: 30000 });
    assert.match(await button.getAttribute("title"), /^Ses yok\./);
  });
});

describe("the stream area", () => {
  const seat = [{ role: "guest", inputScope: "view", email: "ayse@example.com" }];
  const cases = [
    {
      name: "preparing",
      lease: { status: "pending", provisioning: { phase: "boot", percentage: 140, message: "Açılıyor", attempt: 2 } },
      id: "stream-preparing",
      text: "Açılıyor · %100",
    },
    {
      name: "restarting",
      lease: { gameClosedSince: new Date().toISOString(), gameProblem: "anticheat" },
      id: "stream-restarting",
      text: "Oyun yeniden başlatılıyor..",
    },
    { name: "connecting", lease: {}, id: "stream-connecting", text: "Başlıyor.." },
    {
      name: "failed",
      lease: { connection: null, connectionReason: "client_limit" },
      emit: "lease.ready",
      id: "stream-failed",
      text: "Bu ağın client kotası dolu",
    },
    {
      name: "ended",
      leases: [],
      summaries: {
        L1: { endReason: "balance", status: "ended", durationMinutes: 125, spentMinor: 2500, refundedMinor: 300 },
      },
      id: "lease-ended",
      text: "Bakiye yenilemeye yetmedi",
    },
    { name: "not found", leases: [], id: "lease-gone", text: "Kiralama bulunamadı" },
  ];
  for (const c of cases)
    test(`shows the ${c.name} state`, async () => {
      const state = {
        catalog: CATALOG,
        leases: c.leases ?? [rental("L1", { plan: GPU, connection: { address: "127.0.0.1" }, ...c.lease })],
        summaries: c.summaries ?? {},
      };
      await h.control("state", state);
      const { page } = await h.open({ path: "/leases/L1", session: AYSE });
      if (c.emit) {
        await until(async () => (await sent("POST", "/desktop/leases/L1/connection")).length === 1, {
          what: "first offer",
        });
        await until(async () => (await h.control("sockets")).sockets + (await h.control("sockets")).streams > 0, {
          what: "realtime",
        });
        await h.control("emit", { topic: c.emit, data: { leaseId: "L1" } });
      }
      await page.getByTestId(c.id).waitFor();
      assert.ok(
        (await page.getByTestId(c.id).textContent()).includes(c.text),
        await page.getByTestId(c.id).textContent(),
      );
    });

  test("shows the live state with its figures from the metrics", async () => {
    const { page } = await liveStream({
      overrides: { stream_metrics: { value: { recent: { fps: 59.6, latency_ms: 23.4 } } } },
    });
    await until(async () => (await page.getByTestId("stat-fps").textContent()) === "FPS 60", { what: "fps" });
    assert.equal(await page.getByTestId("stat-latency").textContent(), "Gecikme 23 ms");
    assert.equal(await page.getByTestId("fullscreen-button").isDisabled(), false);
  });

  test("in full screen the stream area and its box cover the whole window at any scale", async () => {
    const { page, standin } = await liveStream();
    await page.keyboard.press("Alt+KeyF");
    // The program took no full screen, so the main window itself is full screen now.
    await waitFor(standin, "window.setFullscreen");
    const rect = (id) =>
      page.getByTestId(id).evaluate((el) => {
        const r = el.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].map((v) => Math.round(v));
      });
    for (const [width, height] of [
      [1154, 900],
      [1920, 1080],
      [1000, 700],
    ]) {
      await page.setViewportSize({ width, height });
      const whole = [0, 0, width, height];
      // The box follows the new size after a layout pass; wait for it (bounded), then compare.
      const seen = async () => ({ area: await rect("stream-area"), box: await rect("stream-box") });
      const settled = (v) => JSON.stringify(v) === JSON.stringify({ area: whole, box: whole });
      await until(async () => settled(await seen()), { what: `the box at ${width} x ${height}` }).catch(() => {});
      assert.deepEqual(await seen(), { area: whole, box: whole }, `${width} x ${height}`);
    }
  });

  test("shows the paused state while an update is installed, and starts nothing", async () => {
    const update = { version: "1.5.0", currentVersion: "1.4.0-test", notes: "", forced: false };
    let checks = 0;
    const { page, standin } = await streamScreen({
      clock: true,
      overrides: {
        update_check: () => ({ value: ++checks === 1 ? null : update }),
        update_install: () => new Promise(() => {}),
      },
    });
    await waitFor(standin, "stream_start");
    // Past the update check's pause, a focused window looks again and finds the update.
    await page.clock.runFor(60001);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.getByRole("button", { name: "Güncelleme var" }).click();
    await page.getByTestId("update-panel").getByRole("button", { name: "Güncelle" }).click();
    await page.getByTestId("stream-paused").waitFor();
    await waitFor(standin, "stream_stop");
    await answered(page, "stream_stop", 1);
    await page.clock.runFor(10000);
    assert.equal(await pageSent(page, "stream_start"), 1);
    assert.equal(named(standin, "stream_start").length, 1);
  });

  test("shows the guest-over view when a joined rental goes away", async () => {
    await h.control("state", { catalog: CATALOG, leases: [rental("J1", { role: "guest", participants: seat })] });
    const { page } = await h.open({ path: "/leases/J1", session: AYSE });
    await page.getByTestId("stream-area").waitFor();
    await until(async () => (await h.control("sockets")).sockets + (await h.control("sockets")).streams > 0, {
      what: "realtime",
    });
    await h.control("state", { leases: [] });
    await h.control("emit", { topic: "lease", data: { leaseId: "J1" } });
    await page.getByTestId("guest-over").waitFor();
  });
});
