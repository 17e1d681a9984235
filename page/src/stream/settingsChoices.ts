// Which stream choices the settings tab offers: the resolutions and frame
// rates the plan allows and the monitors can show, the bitrate slider's end,
// and the quality a choice makes of the shown one.
import type { StreamPolicy } from "../api/types";
import type { MonitorInfo } from "../native/commands";
import {
  bitrateCap,
  FRAME_RATES,
  MIN_BITRATE_KBPS,
  presetFits,
  PRESETS,
  sameQuality,
  type Preset,
  type StreamQuality,
} from "./quality";

export type ChoiceBlock =
  | { kind: "closed" }
  | { kind: "resolution"; width: number; height: number }
  | { kind: "fps"; rate: number }
  | { kind: "monitor" };

export interface Choice<V> {
  value: V;
  current: boolean;
  /** Why the choice is off, or null when it may be chosen. */
  block: ChoiceBlock | null;
}

const largestMonitor = (monitors: readonly MonitorInfo[]) =>
  monitors.reduce<MonitorInfo | null>(
    (best, m) => (!best || m.width * m.height > best.width * best.height ? m : best),
    null,
  );

export function resolutionChoices(
  shown: StreamQuality,
  policy: StreamPolicy | null | undefined,
  monitors: readonly MonitorInfo[],
): Choice<Preset>[] {
  const largest = largestMonitor(monitors);
  return PRESETS.map((p) => {
    const current = p.width === shown.width && p.height === shown.height;
    let block: ChoiceBlock | null = null;
    if (policy && !policy.resolutions.includes(p.id)) block = { kind: "closed" };
    else if (!current && !presetFits(p, monitors))
      block = largest ? { kind: "resolution", width: largest.width, height: largest.height } : { kind: "monitor" };
    return { value: p, current, block };
  });
}

export function fpsChoices(
  shown: StreamQuality,
  policy: StreamPolicy | null | undefined,
  monitors: readonly MonitorInfo[],
): Choice<number>[] {
  const rates = monitors.map((m) => m.refreshHz).filter((r): r is number => typeof r === "number" && r > 0);
  const highest = rates.length ? Math.max(...rates) : null;
  return FRAME_RATES.map((fps) => {
    const current = fps === shown.fps;
    let block: ChoiceBlock | null = null;
    if (policy && !policy.framerates.includes(fps)) block = { kind: "closed" };
    else if (!current && highest !== null && fps > 60 && fps > highest + 1) block = { kind: "fps", rate: highest };
    return { value: fps, current, block };
  });
}

export const sliderMax = (policy: StreamPolicy | null | undefined) => Math.max(MIN_BITRATE_KBPS, bitrateCap(policy));

export type QualityChange = { width: number; height: number } | { fps: number } | { bitrateKbps: number };

/** The quality a choice makes, or null when it is the one already shown. */
export function applyChoice(shown: StreamQuality, change: QualityChange): StreamQuality | null {
  const next: StreamQuality =
    "bitrateKbps" in change
      ? { ...shown, bitrateKbps: change.bitrateKbps, bitrateMode: "manual" }
      : { ...shown, ...change };
  return sameQuality(next, shown) ? null : next;
}
