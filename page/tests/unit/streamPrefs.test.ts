import { describe, expect, it } from "vitest";
import type { MonitorInfo } from "../../src/native/commands";
import {
  AUDIO_KEY,
  MACHINES_KEY,
  QUALITY_KEY,
  VSYNC_OFF_KEY,
  createStreamPrefs,
  type AudioPrefs,
} from "../../src/stream/streamPrefs";

class MemoryStorage {
  items = new Map<string, string>();
  refuse = false;
  constructor(seed: Record<string, unknown> = {}) {
    for (const [k, v] of Object.entries(seed)) this.items.set(k, typeof v === "string" ? v : JSON.stringify(v));
  }
  getItem(k: string) {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    if (this.refuse) throw new Error("quota");
    this.items.set(k, v);
  }
  json(k: string) {
    return JSON.parse(this.items.get(k) ?? "null");
  }
}

function fixture(seed: Record<string, unknown> = {}, inShell = true) {
  const storage = new MemoryStorage(seed);
  const sent: { vsync: boolean[]; audio: AudioPrefs[]; logs: string[] } = { vsync: [], audio: [], logs: [] };
  let monitors: MonitorInfo[] | Error = [];
  const prefs = createStreamPrefs({
    storage,
    inShell,
    setVsync: (e) => sent.vsync.push(e),
    setAudio: (a) => sent.audio.push(a),
    readMonitors: async () => {
      if (monitors instanceof Error) throw monitors;
      return monitors;
    },
    log: (m) => sent.logs.push(m),
  });
  let changes = 0;
  prefs.subscribe(() => changes++);
  return {
    storage,
    sent,
    prefs,
    changes: () => changes,
    setMonitors: (m: MonitorInfo[] | Error) => (monitors = m),
  };
}

const mode = (q: { width: number; height: number; fps: number }) => `${q.width}x${q.height}@${q.fps}`;

describe("effective quality", () => {
  it("prefers the machine kind's saved quality, then its plan default, then the global one", () => {
    const f = fixture({
      [QUALITY_KEY]: { width: 2560, height: 1440, fps: 90 },
      [MACHINES_KEY]: { "7:1": { width: 1280, height: 720, fps: 30 } },
    });
    f.prefs.registerPlanDefault("7:1", true);
    f.prefs.registerPlanDefault("7:2", false);
    f.prefs.registerPlanDefault("8:1", true);
    const cases: [string, string, string][] = [
      ["7:1", "1280x720@30", "auto"],
      ["7:2", "1600x900@30", "manual"],
      ["8:1", "1920x1080@60", "manual"],
      ["9:9", "2560x1440@90", "auto"],
      ["", "2560x1440@90", "auto"],
    ];
    for (const [key, want, bitrateMode] of cases) {
      const q = f.prefs.effectiveQuality(key);
      expect([mode(q), q.bitrateMode], key).toEqual([want, bitrateMode]);
    }
  });

  it("logs where the global quality came from and which monitors it was fitted to", async () => {
    const cases: [string, Record<string, unknown>, MonitorInfo[], string][] = [
      ["nothing stored", {}, [], "yayın ayarı: 1920x1080@60 — kaynak: varsayılan (monitörler: monitör bilinmiyor)"],
      [
        "kept",
        { [QUALITY_KEY]: { width: 1280, height: 720, fps: 30 } },
        [mon(1920, 1080, 60), mon(1280, 1024, null)],
        "yayın ayarı: 1280x720@30 — kaynak: kayıtlı tercih (monitörler: 1920x1080@60Hz, 1280x1024)",
      ],
      [
        "lowered",
        { [QUALITY_KEY]: { width: 1366, height: 768, fps: 50 } },
        [mon(1366, 768, 60)],
        "yayın ayarı: 1280x720@60 — kaynak: kayıtlı tercih 1366x768@50 sunulmuyor, indirildi (monitörler: 1366x768@60Hz)",
      ],
    ];
    for (const [name, seed, monitors, line] of cases) {
      const f = fixture(seed);
      f.setMonitors(monitors);
      await f.prefs.refreshMonitors();
      f.prefs.effectiveQuality("");
      expect(f.sent.logs, name).toEqual([line]);
    }
    const outside = fixture({}, false);
    outside.prefs.effectiveQuality("");
    expect(outside.sent.logs).toEqual([]);
  });

  it("reads broken stored values as absent", () => {
    const f = fixture({
      [QUALITY_KEY]: "{not json",
      [MACHINES_KEY]: [1, 2],
      [VSYNC_OFF_KEY]: { a: 1 },
      [AUDIO_KEY]: { volume: "loud", muted: "yes" },
    });
    expect(mode(f.prefs.effectiveQuality("1:1"))).toBe("1920x1080@60");
    expect(f.prefs.vsyncEnabled("a")).toBe(true);
    expect(f.prefs.audio()).toEqual({ volume: 1, muted: false });
    expect(fixture({ [AUDIO_KEY]: { volume: 3, muted: true } }).prefs.audio()).toEqual({ volume: 1, muted: true });
    expect(fixture({ [AUDIO_KEY]: { volume: -1 } }).prefs.audio().volume).toBe(0);
  });
});

const mon = (width: number, height: number, refreshHz: number | null = 60): MonitorInfo => ({
  width,
  height,
  refreshHz,
});

describe("saving a quality", () => {
  it("stores it normalised under the key and tells the watchers", () => {
    const f = fixture();
    const saved = f.prefs.saveQuality(
      { width: 1600, height: 900, fps: 50, bitrateKbps: 500, bitrateMode: "manual" },
      "7:1",
    );
    expect(saved).toEqual({ width: 1600, height: 900, fps: 60, bitrateKbps: 3000, bitrateMode: "manual" });
    expect(f.storage.json(MACHINES_KEY)).toEqual({ "7:1": saved });
    expect(f.prefs.effectiveQuality("7:1")).toEqual(saved);
    expect(f.changes()).toBe(1);
  });

  it("replaces a cached value at once, for the key or for the global preference", () => {
    const f = fixture();
    expect(mode(f.prefs.effectiveQuality("7:1"))).toBe("1920x1080@60");
    f.prefs.saveQuality({ width: 2560, height: 1440, fps: 120, bitrateKbps: 20000, bitrateMode: "auto" }, "");
    expect(mode(f.prefs.effectiveQuality("7:1"))).toBe("2560x1440@120");
    expect(f.storage.json(QUALITY_KEY).width).toBe(2560);
  });

  it("forgets the least recently saved machine kind beyond fifty", () => {
    const f = fixture();
    const q = { width: 1280, height: 720, fps: 30, bitrateKbps: 5000, bitrateMode: "manual" as const };
    for (let i = 0; i < 50; i++) f.prefs.saveQuality(q, `g:${i}`);
    f.prefs.saveQuality(q, "g:0"); // saved again: now the most recent
    f.prefs.saveQuality(q, "g:50");
    const keys = Object.keys(f.storage.json(MACHINES_KEY));
    expect(keys).toContain("g:0");
    expect(keys).not.toContain("g:1");
    expect(keys.at(-1)).toBe("g:50");
    expect(mode(f.prefs.effectiveQuality("g:1"))).toBe("1920x1080@60");
  });

  it("keeps the change for this run when the storage refuses it", () => {
    const f = fixture();
    f.storage.refuse = true;
    f.prefs.saveQuality({ width: 1280, height: 720, fps: 30, bitrateKbps: 5000, bitrateMode: "manual" }, "7:1");
    f.prefs.setAudio({ muted: true });
    expect(mode(f.prefs.effectiveQuality("7:1"))).toBe("1280x720@30");
    expect(f.prefs.audio().muted).toBe(true);
  });
});

describe("monitors", () => {
  it("refits the qualities when the list changes and ignores empty, equal or failed reads", async () => {
    const f = fixture({ [QUALITY_KEY]: { width: 1366, height: 768, fps: 60 } });
    expect(mode(f.prefs.effectiveQuality(""))).toBe("1920x1080@60");
    f.setMonitors([mon(1366, 768), mon(0, 0)]);
    await f.prefs.refreshMonitors();
    expect(f.prefs.monitors()).toEqual([mon(1366, 768)]);
    expect(mode(f.prefs.effectiveQuality(""))).toBe("1280x720@60");
    const after = f.changes();
    for (const next of [[], [mon(1366, 768)], new Error("no display"), [mon(0, 1080)]]) {
      f.setMonitors(next);
      await f.prefs.refreshMonitors();
    }
    expect(f.changes()).toBe(after);
    expect(f.prefs.monitors()).toEqual([mon(1366, 768)]);
    f.setMonitors([mon(1366, 768, 75)]);
    await f.prefs.refreshMonitors();
    expect(f.changes()).toBe(after + 1);
  });
});

describe("V-Sync and sound", () => {
  it("keeps V-Sync on unless turned off for the key, and tells the program", () => {
    const f = fixture();
    f.prefs.setVsync("a", false);
    f.prefs.setVsync("b", false);
    f.prefs.setVsync("a", true);
    expect([f.prefs.vsyncEnabled("a"), f.prefs.vsyncEnabled("b")]).toEqual([true, false]);
    expect(f.storage.json(VSYNC_OFF_KEY)).toEqual(["b"]);
    f.prefs.applyVsync("b");
    expect(f.sent.vsync).toEqual([false, false, true, false]);
  });

  it("keeps at most fifty keys with V-Sync off, dropping the oldest", () => {
    const f = fixture();
    for (let i = 0; i <= 50; i++) f.prefs.setVsync(`k${i}`, false);
    expect(f.prefs.vsyncEnabled("k0")).toBe(true);
    expect(f.prefs.vsyncEnabled("k1")).toBe(false);
    expect(f.prefs.vsyncEnabled("k50")).toBe(false);
  });

  it("merges a sound change into the stored value and sends the whole of it", () => {
    const f = fixture({ [AUDIO_KEY]: { volume: 0.4, muted: false } });
    f.prefs.setAudio({ muted: true });
    f.prefs.setAudio({ volume: 0.7, muted: false });
    f.prefs.applyAudio();
    expect(f.sent.audio).toEqual([
      { volume: 0.4, muted: true },
      { volume: 0.7, muted: false },
      { volume: 0.7, muted: false },
    ]);
    expect(f.storage.json(AUDIO_KEY)).toEqual({ volume: 0.7, muted: false });
  });

  it("sends nothing outside the desktop shell", () => {
    const f = fixture({}, false);
    f.prefs.setVsync("a", false);
    f.prefs.applyVsync("a");
    f.prefs.setAudio({ volume: 0.2 });
    f.prefs.applyAudio();
    expect(f.sent).toEqual({ vsync: [], audio: [], logs: [] });
    expect(f.prefs.vsyncEnabled("a")).toBe(false);
  });
});
