import { describe, expect, it } from "vitest";
import type { StreamPolicy } from "../../src/api/types";
import type { MonitorInfo } from "../../src/native/commands";
import { applyChoice, fpsChoices, resolutionChoices, sliderMax } from "../../src/stream/settingsChoices";
import type { StreamQuality } from "../../src/stream/quality";

const q = (
  width: number,
  height: number,
  fps: number,
  bitrateKbps = 20000,
  bitrateMode: "auto" | "manual" = "auto",
): StreamQuality => ({ width, height, fps, bitrateKbps, bitrateMode });
const mon = (width: number, height: number, refreshHz: number | null): MonitorInfo => ({ width, height, refreshHz });
const blocks = <V>(choices: { value: V; block: { kind: string } | null }[]) =>
  choices.map((c) => c.block?.kind ?? "on");

describe("settings choices", () => {
  it("turns off resolutions the plan closes and, unless chosen, those no monitor can show", () => {
    const plan: StreamPolicy = {
      resolutions: ["1280x720", "1600x900", "1920x1080", "3840x2160"],
      framerates: [60],
      maxBitrateKbps: 0,
    };
    const cases: [string, StreamQuality, StreamPolicy | null, MonitorInfo[], string[]][] = [
      [
        "a 1080p monitor",
        q(1920, 1080, 60),
        null,
        [mon(1920, 1080, 60)],
        ["on", "on", "on", "resolution", "resolution"],
      ],
      [
        "4K chosen on a 1080p monitor",
        q(3840, 2160, 60),
        null,
        [mon(1920, 1080, 60)],
        ["on", "on", "on", "resolution", "on"],
      ],
      ["no monitor known", q(1920, 1080, 60), null, [], ["on", "on", "on", "on", "on"]],
      ["the plan closes 2K", q(1920, 1080, 60), plan, [mon(3840, 2160, 60)], ["on", "on", "on", "closed", "on"]],
    ];
    for (const [name, shown, policy, monitors, want] of cases)
      expect(blocks(resolutionChoices(shown, policy, monitors)), name).toEqual(want);
    const largest = resolutionChoices(q(1280, 720, 60), null, [mon(1600, 900, 60), mon(1920, 1080, 60)])[3].block;
    expect(largest).toEqual({ kind: "resolution", width: 1920, height: 1080 });
  });

  it("turns off frame rates the plan closes and, unless chosen, those above the fastest monitor", () => {
    const cases: [string, number, StreamPolicy | null, MonitorInfo[], string[]][] = [
      ["60 Hz monitor", 60, null, [mon(1920, 1080, 60)], ["on", "on", "on", "fps", "fps"]],
      ["60 Hz monitor with 120 chosen", 120, null, [mon(1920, 1080, 60)], ["on", "on", "on", "fps", "on"]],
      ["144 Hz monitor", 60, null, [mon(1920, 1080, 144)], ["on", "on", "on", "on", "on"]],
      ["89 Hz counts as 90", 60, null, [mon(1920, 1080, 89)], ["on", "on", "on", "on", "fps"]],
      ["no refresh rate known", 60, null, [mon(1920, 1080, null)], ["on", "on", "on", "on", "on"]],
      [
        "the plan allows 30 and 60",
        30,
        { resolutions: [], framerates: [30, 60], maxBitrateKbps: 0 },
        [],
        ["on", "closed", "on", "closed", "closed"],
      ],
    ];
    for (const [name, fps, policy, monitors, want] of cases)
      expect(blocks(fpsChoices(q(1920, 1080, fps), policy, monitors)), name).toEqual(want);
    expect(fpsChoices(q(1920, 1080, 60), null, [mon(1, 1, 60), mon(1, 1, 75)])[3].block).toEqual({
      kind: "fps",
      rate: 75,
    });
  });

  it("ends the slider at the plan's cap, never below the lowest bitrate", () => {
    expect(sliderMax(null)).toBe(100000);
    expect(sliderMax({ resolutions: [], framerates: [], maxBitrateKbps: 15000 })).toBe(15000);
    expect(sliderMax({ resolutions: [], framerates: [], maxBitrateKbps: 1000 })).toBe(3000);
  });

  it("makes a new quality of a choice, and nothing of the one already shown", () => {
    const shown = q(1920, 1080, 60, 20000, "auto");
    expect(applyChoice(shown, { width: 1920, height: 1080 })).toBeNull();
    expect(applyChoice(shown, { fps: 60 })).toBeNull();
    expect(applyChoice(shown, { width: 2560, height: 1440 })).toEqual(q(2560, 1440, 60));
    expect(applyChoice(shown, { bitrateKbps: 20000 })).toEqual(q(1920, 1080, 60, 20000, "manual"));
    const manual = q(1920, 1080, 60, 12000, "manual");
    expect(applyChoice(manual, { bitrateKbps: 12000 })).toBeNull();
    expect(applyChoice(manual, { bitrateKbps: 13000 })).toEqual(q(1920, 1080, 60, 13000, "manual"));
  });
});
