import { describe, expect, it } from "vitest";
import type { StreamPolicy } from "../../src/api/types";
import type { MonitorInfo } from "../../src/native/commands";
import {
  automaticBitrate,
  bitrateCap,
  bitrateLabel,
  defaultPreset,
  limitQuality,
  normaliseQuality,
  sameQuality,
  streamBitrate,
  type StreamQuality,
} from "../../src/stream/quality";

const mon = (width: number, height: number, refreshHz: number | null = 60): MonitorInfo => ({
  width,
  height,
  refreshHz,
});
const q = (
  width: number,
  height: number,
  fps = 60,
  bitrateKbps = 20000,
  bitrateMode: "auto" | "manual" = "auto",
): StreamQuality => ({
  width,
  height,
  fps,
  bitrateKbps,
  bitrateMode,
});
const policy = (resolutions: string[], framerates = [30, 45, 60, 90, 120], maxBitrateKbps = 0): StreamPolicy => ({
  resolutions,
  framerates,
  maxBitrateKbps,
});
const ALL = ["1280x720", "1600x900", "1920x1080", "2560x1440", "3840x2160"];

describe("automatic bitrate", () => {
  it("scales 20 Mbit/s at 1080p60 by pixels and frames, clamped to the allowed range", () => {
    const cases: [number, number, number, number][] = [
      [1920, 1080, 60, 20000],
      [1280, 720, 30, 4444],
      [1920, 1080, 120, 30000],
      [3840, 2160, 120, 100000], // 120000 before the upper clamp
      [2560, 1440, 90, 44444],
      [1600, 900, 30, 6944],
      [1280, 720, 45, 6667], // 6666.67 rounds up
      [640, 360, 30, 3000], // lower clamp
    ];
    for (const [w, h, fps, kbps] of cases) expect(automaticBitrate(w, h, fps), `${w}x${h}@${fps}`).toBe(kbps);
  });
});

describe("bitrate label", () => {
  it("writes whole megabits without decimals and others with one, always with a point", () => {
    const cases: [number, string][] = [
      [20000, "20 Mbit/s"],
      [2500, "2.5 Mbit/s"],
      [3000, "3 Mbit/s"],
      [100000, "100 Mbit/s"],
      [4444, "4.4 Mbit/s"],
      [15500, "15.5 Mbit/s"],
    ];
    for (const [kbps, label] of cases) expect(bitrateLabel(kbps), String(kbps)).toBe(label);
  });
});

describe("normalising a stored quality", () => {
  it("replaces what the stream cannot use and keeps what it can", () => {
    const cases: [string, unknown, MonitorInfo[], StreamQuality][] = [
      ["1366x768 on a 1366x768 monitor", { width: 1366, height: 768, fps: 60 }, [mon(1366, 768)], q(1280, 720)],
      ["1366x768 with no monitor known", { width: 1366, height: 768, fps: 60 }, [], q(1920, 1080)],
      ["50 frames", { width: 1280, height: 720, fps: 50 }, [], q(1280, 720, 60)],
      [
        "too high a bitrate",
        { width: 1920, height: 1080, fps: 30, bitrateKbps: 150000 },
        [],
        q(1920, 1080, 30, 100000),
      ],
      ["too low a bitrate", { width: 1920, height: 1080, fps: 30, bitrateKbps: 500 }, [], q(1920, 1080, 30, 3000)],
      [
        "a fractional bitrate",
        { width: 1920, height: 1080, bitrateKbps: 12345.6, bitrateMode: "manual" },
        [],
        q(1920, 1080, 60, 12346, "manual"),
      ],
      ["an unknown mode", { width: 2560, height: 1440, fps: 120, bitrateMode: "fast" }, [], q(2560, 1440, 120)],
      ["not an object", "garbage", [], q(1920, 1080)],
      [
        "a stored 4K kept beyond the monitor",
        { width: 3840, height: 2160, fps: 90 },
        [mon(1920, 1080)],
        q(3840, 2160, 90),
      ],
      ["a size only some monitor fits", { width: 1, height: 1 }, [mon(1600, 900), mon(2560, 1440)], q(1920, 1080)],
    ];
    for (const [name, stored, monitors, want] of cases) expect(normaliseQuality(stored, monitors), name).toEqual(want);
  });

  it("picks 1080p when a monitor shows it, else the largest preset that fits, else 720p", () => {
    const cases: [string, MonitorInfo[], string][] = [
      ["none known", [], "1080p"],
      ["a monitor just large enough for 1080p", [mon(1767, 994)], "1080p"],
      ["just short of 1080p", [mon(1766, 994)], "900p"],
      ["a 1472x828 monitor", [mon(1472, 828)], "900p"],
      ["a 1366x768 monitor", [mon(1366, 768)], "720p"],
      ["a tiny monitor", [mon(800, 600)], "720p"],
    ];
    for (const [name, monitors, label] of cases) expect(defaultPreset(monitors).label, name).toBe(label);
  });
});

describe("limiting to the plan and the monitors", () => {
  it("takes the largest allowed and fitting resolution no larger than wanted, else the largest fitting, else the first allowed", () => {
    const cases: [string, StreamQuality, StreamPolicy, MonitorInfo[], [number, number]][] = [
      [
        "2K on a 1080p monitor, 720p and 1080p allowed",
        q(2560, 1440),
        policy(["1280x720", "1920x1080"]),
        [mon(1920, 1080)],
        [1920, 1080],
      ],
      [
        "2K on a 900p monitor, 720p and 1080p allowed",
        q(2560, 1440),
        policy(["1280x720", "1920x1080"]),
        [mon(1600, 900)],
        [1280, 720],
      ],
      [
        "720p with only 1080p and 4K allowed, 4K monitor",
        q(1280, 720),
        policy(["1920x1080", "3840x2160"]),
        [mon(3840, 2160)],
        [3840, 2160],
      ],
      [
        "720p with only 1080p and 4K allowed, 1080p monitor",
        q(1280, 720),
        policy(["1920x1080", "3840x2160"]),
        [mon(1920, 1080)],
        [1920, 1080],
      ],
      [
        "900p with only 1080p and 2K allowed, no monitor known",
        q(1600, 900),
        policy(["2560x1440", "1920x1080"]),
        [],
        [2560, 1440],
      ],
      ["720p with only 4K allowed, small monitor", q(1280, 720), policy(["3840x2160"]), [mon(1280, 720)], [3840, 2160]],
      [
        "900p with only 2K and 4K allowed, 900p monitor",
        q(1600, 900),
        policy(["3840x2160", "2560x1440"]),
        [mon(1600, 900)],
        [2560, 1440],
      ],
      ["allowed already: monitors do not matter", q(3840, 2160), policy(ALL), [mon(1280, 720)], [3840, 2160]],
      ["no preset allowed", q(1920, 1080), policy([]), [], [1280, 720]],
      ["only unknown sizes allowed", q(1920, 1080), policy(["1024x768"]), [], [1280, 720]],
    ];
    for (const [name, want, p, monitors, [w, h]] of cases) {
      const got = limitQuality(want, p, monitors);
      expect([got.width, got.height], name).toEqual([w, h]);
    }
  });

  it("takes the largest allowed frame rate not above wanted, else the smallest allowed, else 60", () => {
    const cases: [number, number[], number][] = [
      [45, [30, 60], 30],
      [120, [30, 60], 60],
      [60, [90], 90],
      [30, [120, 90], 90],
      [90, [], 60],
      [60, [60], 60],
    ];
    for (const [fps, allowed, want] of cases)
      expect(limitQuality(q(1920, 1080, fps), policy(ALL, allowed), []).fps, `${fps} in ${allowed}`).toBe(want);
  });

  it("caps a manual bitrate and leaves an automatic one for the stream start", () => {
    const capped = policy(ALL, [60], 15000);
    expect(limitQuality(q(1920, 1080, 60, 25000, "manual"), capped, []).bitrateKbps).toBe(15000);
    expect(limitQuality(q(1920, 1080, 60, 25000, "auto"), capped, []).bitrateKbps).toBe(25000);
    expect(streamBitrate(q(1920, 1080, 60, 3000, "auto"), capped)).toBe(15000);
    expect(streamBitrate(q(1280, 720, 30, 90000, "auto"), capped)).toBe(4444);
    expect(streamBitrate(q(1920, 1080, 60, 9000, "manual"), capped)).toBe(9000);
    expect(streamBitrate(q(3840, 2160, 120, 9000, "auto"), null)).toBe(100000);
  });

  it("leaves the quality alone without a policy", () => {
    const wanted = q(3840, 2160, 120, 90000, "manual");
    expect(limitQuality(wanted, null, [mon(1280, 720)])).toEqual(wanted);
  });

  it("reads a missing or zero cap as the upper bitrate limit", () => {
    expect(bitrateCap(null)).toBe(100000);
    expect(bitrateCap(policy(ALL, [60], 0))).toBe(100000);
    expect(bitrateCap(policy(ALL, [60], 15000))).toBe(15000);
  });
});

describe("comparing qualities", () => {
  it("ignores the stored bitrate in automatic mode only", () => {
    expect(sameQuality(q(1920, 1080, 60, 5000), q(1920, 1080, 60, 9000))).toBe(true);
    expect(sameQuality(q(1920, 1080, 60, 5000, "manual"), q(1920, 1080, 60, 9000, "manual"))).toBe(false);
    expect(sameQuality(q(1920, 1080, 60, 5000, "manual"), q(1920, 1080, 60, 5000))).toBe(false);
    expect(sameQuality(q(1920, 1080, 60), q(1920, 1080, 30))).toBe(false);
  });
});
