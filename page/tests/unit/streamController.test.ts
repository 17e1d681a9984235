import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StreamPhaseEvent, StreamTarget } from "../../src/native/commands";
import { ApiError } from "../../src/api/errors";
import { createStreamController } from "../../src/stream/controller";
import { createStreamPrefs, MACHINES_KEY } from "../../src/stream/streamPrefs";

const KEY = "g1:gpu";
const READY = { status: "ready", address: "10.0.0.7" };
const BUSY = "yayın: başka bir işlem sürüyor";

type Stopped = Extract<StreamPhaseEvent, { phase: "stopped" }>;
const stopped = (over: Partial<Stopped>): StreamPhaseEvent =>
  ({
    phase: "stopped",
    code: null,
    reason: null,
    frames: 0,
    bitrateKbps: 20000,
    fullscreen: false,
    ...over,
  }) as StreamPhaseEvent;

/**
 * A controller over recorded stand-ins. `offers` answers the connection
 * requests in turn (the last one repeats); `starts` answers the native starts
 * in turn (an error text rejects, "hang" never answers, null succeeds; past
 * the end they succeed).
 */
function fixture(
  opts: { offers?: unknown[]; starts?: (string | null)[]; stored?: Record<string, unknown>; gpu?: boolean } = {},
) {
  const items = new Map<string, string>(Object.entries(opts.stored ?? {}).map(([k, v]) => [k, JSON.stringify(v)]));
  const calls: string[] = [];
  const targets: StreamTarget[] = [];
  const logs: { level: string; message: string }[] = [];
  const reports: { code: string; key: string; detail?: string }[] = [];
  const requests: { id: string; takeover: boolean }[] = [];
  const pins: { id: string; pin: string }[] = [];
  const offers = opts.offers ?? [READY];
  const starts = [...(opts.starts ?? [])];
  let phase: (ev: StreamPhaseEvent) => void = () => {};
  const prefs = createStreamPrefs({
    storage: { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) },
    inShell: true,
    setVsync: (on) => calls.push(`vsync ${on}`),
    setAudio: () => {},
    readMonitors: async () => [],
    log: () => {},
  });
  prefs.registerPlanDefault(KEY, opts.gpu ?? true);
  const restore = new Set<string>();
  const restored: string[] = [];
  const controller = createStreamController({
    inShell: true,
    requestConnection: async (id, takeover) => {
      requests.push({ id, takeover });
      calls.push("offer");
      const offer = offers[Math.min(requests.length - 1, offers.length - 1)];
      if (offer instanceof Error) throw offer;
      return offer;
    },
    submitPairing: async (id, pin) => void pins.push({ id, pin }),
    startStream: async (target) => {
      calls.push("start");
      targets.push(target);
      const answer = starts.shift();
      if (answer === "hang") return new Promise(() => {});
      if (answer) throw answer;
    },
    stopStream: async () => void calls.push("stop"),
    forgetSession: async (host) => void calls.push(`forget-session ${host}`),
    forgetHost: async (host, key) => void calls.push(`forget-host ${host} ${key}`),
    log: (level, message) => logs.push({ level, message }),
    pageWarn: () => {},
    report: (r, key) => reports.push({ code: r.code, key, detail: r.detail }),
    refresh: () => {},
    prefs,
    prepareSurface: async () => void calls.push("prepare"),
    listenPhase: (h) => {
      phase = h;
    },
    fullscreenRestore: {
      mark: (id) => void restore.add(id),
      unmark: (id) => restore.delete(id),
      marked: (id) => restore.has(id),
      whenFramesFlow: (id) => void restored.push(id),
      leaveFullscreen: () => calls.push("leave-fullscreen"),
    },
  });
  const state = (id = "L1") => controller.view.get().states[id] ?? "idle";
  return {
    controller,
    prefs,
    items,
    calls,
    targets,
    logs,
    reports,
    requests,
    pins,
    restore,
    restored,
    state,
    fire: (ev: StreamPhaseEvent) => phase(ev),
  };
}

/** Lets the awaited stand-ins answer without moving the clock. */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe("connecting", () => {
  it("asks for the offer, sets V-Sync, places the surface and starts with exactly the six target values", async () => {
    const f = fixture();
    await f.controller.connectLease("L1", { qualityKey: KEY });
    expect(f.calls).toEqual(["offer", "vsync true", "prepare", "start"]);
    expect(f.targets).toEqual([
      { host: "10.0.0.7", identityKey: "L1", width: 1920, height: 1080, fps: 60, bitrateKbps: 20000 },
    ]);
    f.fire({ phase: "live" });
    expect(f.state()).toBe("live");
  });

  it.each([
    ["a not-ready offer fails with its reason", [{ status: "not_ready", reason: "client_limit" }], "client_limit"],
    ["a not-ready offer without a reason fails as unknown", [{ status: "busy" }, { status: "busy" }], "unknown"],
    ["an address that is not a machine address is never started", [{ status: "ready", address: "--help" }], "unknown"],
    ["a request that ran out of time fails as unknown", [new Error("zaman aşımı (30000 ms)")], "unknown"],
    [
      "an IPv6-only client",
      [new ApiError({ status: 409, code: "ipv6_not_supported", message: "IPv6" })],
      "address_unsupported",
    ],
  ])("%s", async (_name, offers, reason) => {
    const f = fixture({ offers });
    const run = f.controller.connectLease("L1", { qualityKey: KEY });
    // Without any readiness event the controller waits for one before asking again.
    await vi.advanceTimersByTimeAsync(60000);
    await run;
    expect(f.calls).not.toContain("start");
    expect(f.state()).toBe("failed");
    expect(f.controller.view.get().reasons.L1).toBe(reason);
    expect(f.reports.map((r) => r.key)).toEqual([`connect|L1|${reason}`]);
  });

  it("relays the pairing PIN for the rental that started that host, even when another one streams now", async () => {
    const f = fixture({ offers: [READY, { status: "ready", address: "10.0.0.9" }], starts: ["hang", "hang"] });
    void f.controller.connectLease("L1", { qualityKey: KEY });
    await settle();
    void f.controller.connectLease("L2", { qualityKey: KEY });
    await settle();
    expect(f.targets.map((t) => t.host)).toEqual(["10.0.0.7", "10.0.0.9"]);
    f.fire({ phase: "pairing", pin: "4821", host: "10.0.0.7" });
    // A host no start waits for goes to the streaming rental.
    f.fire({ phase: "pairing", pin: "1111", host: "unknown-host" });
    await settle();
    expect(f.pins).toEqual([
      { id: "L1", pin: "4821" },
      { id: "L2", pin: "1111" },
    ]);
  });

  it("a machine that reports itself ready during the readiness wait is asked again at once; else after a minute", async () => {
    const unreachable = { status: "not_ready", reason: "machine_unreachable" };
    const back = fixture({ offers: [unreachable, READY] });
    const run = back.controller.connectLease("L1", { qualityKey: KEY });
    await settle();
    back.controller.onRealtime("lease.ready", { leaseId: "L2" });
    await settle();
    expect(back.requests).toHaveLength(1);
    back.controller.onRealtime("lease.ready", { leaseId: "L1" });
    await settle();
    await run;
    expect(back.requests).toHaveLength(2);
    expect(back.calls).toContain("start");

    const silent = fixture({ offers: [unreachable, READY] });
    const waiting = silent.controller.connectLease("L1", { qualityKey: KEY });
    await vi.advanceTimersByTimeAsync(59999);
    expect(silent.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await waiting;
    expect(silent.requests).toHaveLength(1);
    expect(silent.reports.map((r) => r.code)).toEqual(["connect.machine_unreachable"]);
  });

  it("leaving during the readiness wait ends the connect without a failure or a report", async () => {
    const f = fixture({ offers: [{ status: "not_ready", reason: "machine_unreachable" }] });
    const run = f.controller.connectLease("L1", { qualityKey: KEY });
    await settle();
    f.controller.abortLease("L1");
    await vi.advanceTimersByTimeAsync(60000);
    await run;
    expect(f.requests).toHaveLength(1);
    expect(f.state()).toBe("idle");
    expect(f.reports).toEqual([]);
  });
});

describe("the native start", () => {
  it("four rejected starts give three stops with their pauses and one report", async () => {
    const f = fixture({ starts: ["no route", "no route", "no route", "refused"] });
    const run = f.controller.connectLease("L1", { qualityKey: KEY });
    await settle();
    expect(f.calls.filter((c) => c === "start")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(4999);
    expect(f.calls.filter((c) => c === "start")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1 + 10000);
    await run;
    expect(f.calls.filter((c) => c === "start" || c === "stop")).toEqual([
      "start",
      "stop",
      "start",
      "stop",
      "start",
      "stop",
      "start",
    ]);
    expect(f.state()).toBe("failed");
    expect(f.reports).toEqual([
      { code: "connect.machine_unreachable", key: "connect|L1|machine_unreachable", detail: "refused" },
    ]);
    expect(f.logs.filter((l) => l.message.startsWith("stream_stop çağrıldı (endSession=false): "))).toHaveLength(3);
  });

  it("a busy program is asked again every 250 ms without a stop", async () => {
    const f = fixture({ starts: [BUSY, BUSY, BUSY, null] });
    const run = f.controller.connectLease("L1", { qualityKey: KEY });
    await vi.advanceTimersByTimeAsync(750);
    await run;
    expect(f.calls.filter((c) => c === "start" || c === "stop")).toEqual(["start", "start", "start", "start"]);
    expect(f.state()).toBe("connecting");
    expect(f.reports).toEqual([]);
  });
});

describe("drops", () => {
  async function liveStream(f: ReturnType<typeof fixture>) {
    await f.controller.connectLease("L1", { qualityKey: KEY });
    f.fire({ phase: "live" });
  }

  it("after a lost picture reconnects within a second at half the bitrate, keeping a manual choice", async () => {
    const manual = { [KEY]: { width: 1920, height: 1080, fps: 60, bitrateKbps: 20000, bitrateMode: "manual" } };
    const f = fixture({ stored: { [MACHINES_KEY]: manual } });
    await liveStream(f);
    f.fire(stopped({ code: -101, frames: 0, bitrateKbps: 20000 }));
    expect(f.state()).toBe("connecting");
    expect(JSON.parse(f.items.get(MACHINES_KEY) ?? "{}")[KEY].bitrateKbps).toBe(10000);
    expect(f.logs.map((l) => l.message)).toContain(
      "görüntü gelmedi (20 Mbit/s): bit hızı 10 Mbit/s ile yeniden bağlanılacak — elle seçilen değer kayda da yazıldı",
    );
    expect(f.controller.bitrateDrop("L1")).toMatchObject({
      fromKbps: 20000,
      toKbps: 10000,
      persisted: true,
      froze: false,
    });
    await vi.advanceTimersByTimeAsync(999);
    expect(f.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(f.requests).toHaveLength(2);
    expect(f.targets.at(-1)?.bitrateKbps).toBe(10000);
  });

  it("a plan without a GPU falls back to the automatic bitrate of its mode", async () => {
    const f = fixture({ gpu: false });
    await liveStream(f);
    expect(f.targets[0]).toMatchObject({ width: 1600, height: 900, fps: 30, bitrateKbps: 20000 });
    f.fire(stopped({ code: -101, bitrateKbps: 20000 }));
    // 1600x900 at 30 frames: 20000 x 1440000 / 2073600 / 2, rounded.
    expect(JSON.parse(f.items.get(MACHINES_KEY) ?? "{}")[KEY]).toMatchObject({ bitrateMode: "auto" });
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(f.targets.at(-1)?.bitrateKbps).toBe(6944);
  });

  it("at the lowest bitrate a lost picture counts, and the fourth in a row gives up with no_video", async () => {
    const f = fixture({
      stored: {
        [MACHINES_KEY]: { [KEY]: { width: 1280, height: 720, fps: 30, bitrateKbps: 3000, bitrateMode: "manual" } },
      },
    });
    await liveStream(f);
    for (let drop = 1; drop <= 3; drop++) {
      f.fire(stopped({ code: -101, bitrateKbps: 3000 }));
      expect(f.state()).toBe("connecting");
      await vi.advanceTimersByTimeAsync(1000);
      await settle();
      f.fire({ phase: "live" });
    }
    f.fire(stopped({ code: -101, bitrateKbps: 3000 }));
    expect(f.state()).toBe("failed");
    expect(f.controller.view.get().reasons.L1).toBe("no_video");
    expect(f.reports.map((r) => r.code)).toEqual(["connect.no_video"]);
  });

  it("an ordinary drop reconnects after five seconds and warns only for a code other than 0", async () => {
    const f = fixture();
    await liveStream(f);
    f.fire(stopped({ code: 0, frames: 900 }));
    await vi.advanceTimersByTimeAsync(4999);
    expect(f.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(8001);
    expect(f.requests).toHaveLength(2);
    expect(f.logs.filter((l) => l.level === "warn")).toEqual([]);

    f.fire({ phase: "live" });
    f.fire(stopped({ code: -1, reason: "bağlantı koptu", frames: 5 }));
    await vi.advanceTimersByTimeAsync(8000);
    expect(f.logs.filter((l) => l.level === "warn").map((l) => l.message)).toEqual([
      "yayın koptu, kiralama sürüyor (kod -1: bağlantı koptu). Yeniden bağlanılıyor",
    ]);
  });

  it("the stop caused by the page's stop between start attempts is neither counted nor answered", async () => {
    const f = fixture({ starts: ["no route"] });
    const run = f.controller.connectLease("L1", { qualityKey: KEY });
    await settle();
    f.fire(stopped({ code: -1, frames: 0 }));
    await vi.advanceTimersByTimeAsync(5000);
    await run;
    f.fire({ phase: "live" });
    await vi.advanceTimersByTimeAsync(20000);
    expect(f.requests).toHaveLength(1);
    expect(f.state()).toBe("live");
  });

  it("a picture lost in full screen brings full screen back once live, and a failure leaves it", async () => {
    const f = fixture({
      stored: {
        [MACHINES_KEY]: { [KEY]: { width: 1280, height: 720, fps: 30, bitrateKbps: 3000, bitrateMode: "manual" } },
      },
    });
    await liveStream(f);
    f.fire(stopped({ code: -1001, bitrateKbps: 3000, fullscreen: true }));
    expect([...f.restore]).toEqual(["L1"]);
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    f.fire({ phase: "live" });
    expect(f.restored).toEqual(["L1"]);
    for (let drop = 2; drop <= 4; drop++) {
      f.fire(stopped({ code: -1001, bitrateKbps: 3000, fullscreen: true }));
      await vi.advanceTimersByTimeAsync(1000);
      await settle();
    }
    expect(f.controller.view.get().reasons.L1).toBe("no_video");
    expect(f.restore.size).toBe(0);
    expect(f.calls).toContain("leave-fullscreen");
  });

  it("the stop that follows leaving the rental changes nothing", async () => {
    const f = fixture();
    await liveStream(f);
    f.controller.abortLease("L1");
    f.fire(stopped({ code: -101 }));
    await vi.advanceTimersByTimeAsync(10000);
    expect(f.requests).toHaveLength(1);
    expect(f.state()).toBe("idle");
    expect(f.calls.filter((c) => c === "stop")).toHaveLength(1);
  });
});

describe("forgetting", () => {
  it("a forgotten rental's host is forgotten by the program and the rental is not connected again until revived", async () => {
    const f = fixture();
    await f.controller.connectLease("L1", { qualityKey: KEY });
    f.controller.forgetLease("L1");
    expect(f.calls.slice(-3)).toEqual(["forget-session 10.0.0.7", "forget-host 10.0.0.7 L1", "stop"]);
    await f.controller.connectLease("L1", { qualityKey: KEY });
    expect(f.requests).toHaveLength(1);
    f.controller.reviveLease("L1");
    await f.controller.connectLease("L1", { qualityKey: KEY });
    expect(f.requests).toHaveLength(2);
  });

  it("stopping everything with nothing streaming still stops the program's stream", () => {
    const f = fixture();
    f.controller.stopAllStreams();
    expect(f.calls).toEqual(["stop"]);
  });
});
