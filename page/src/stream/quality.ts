// The stream mode a user wants and the limits it is held to: the presets,
// the automatic bitrate, normalising stored values and fitting a mode to the
// plan's allowed modes and to the monitors that will show it.
import type { StreamPolicy } from "../api/types";
import type { MonitorInfo } from "../native/commands";

export type BitrateMode = "auto" | "manual";

export interface StreamQuality {
  width: number;
  height: number;
  fps: number;
  bitrateKbps: number;
  bitrateMode: BitrateMode;
}

export interface Preset {
  id: string;
  width: number;
  height: number;
  label: string;
}

/** In ascending size: "largest" and "first" below follow this order. */
export const PRESETS: readonly Preset[] = [
  { id: "1280x720", width: 1280, height: 720, label: "720p" },
  { id: "1600x900", width: 1600, height: 900, label: "900p" },
  { id: "1920x1080", width: 1920, height: 1080, label: "1080p" },
  { id: "2560x1440", width: 2560, height: 1440, label: "2K" },
  { id: "3840x2160", width: 3840, height: 2160, label: "4K" },
];

export const FRAME_RATES: readonly number[] = [30, 45, 60, 90, 120];
export const MIN_BITRATE_KBPS = 3000;
export const MAX_BITRATE_KBPS = 100000;
export const BITRATE_STEP_KBPS = 1000;

export const DEFAULT_QUALITY: StreamQuality = {
  width: 1920,
  height: 1080,
  fps: 60,
  bitrateKbps: 20000,
  bitrateMode: "auto",
};

const SMALLEST = PRESETS[0];
const FULL_HD = PRESETS[2];
/** A monitor a little smaller than a mode still shows it well scaled down. */
const MONITOR_SLACK = 0.92;

const clampBitrate = (kbps: number) => Math.min(MAX_BITRATE_KBPS, Math.max(MIN_BITRATE_KBPS, kbps));

/** 1080p at 60 frames gets 20 Mbit/s; pixels scale it linearly, frames above 60 count half. */
export function automaticBitrate(width: number, height: number, fps: number): number {
  const raw = ((width * height) / 2073600) * 20000;
  const factor = fps <= 60 ? fps / 60 : (fps + 60) / 120;
  return clampBitrate(Math.floor(raw * factor + 0.5));
}

export function bitrateLabel(kbps: number): string {
  const mbit = kbps / 1000;
  const shown = Number.isInteger(mbit) ? String(mbit) : mbit.toFixed(1);
  return `${shown} Mbit/s`;
}

export const presetId = (width: number, height: number) => `${width}x${height}`;
const presetOf = (width: unknown, height: unknown) => PRESETS.find((p) => p.width === width && p.height === height);

export function presetFits(preset: Preset, monitors: readonly MonitorInfo[]): boolean {
  if (monitors.length === 0) return true;
  if (preset.width <= SMALLEST.width && preset.height <= SMALLEST.height) return true;
  return monitors.some((m) => m.width >= preset.width * MONITOR_SLACK && m.height >= preset.height * MONITOR_SLACK);
}

export function defaultPreset(monitors: readonly MonitorInfo[]): Preset {
  if (presetFits(FULL_HD, monitors)) return FULL_HD;
  const fitting = PRESETS.filter((p) => presetFits(p, monitors));
  return fitting[fitting.length - 1] ?? SMALLEST;
}

/** Turns a stored or given value of any shape into a quality the stream can use. */
export function normaliseQuality(stored: unknown, monitors: readonly MonitorInfo[] = []): StreamQuality {
  const s = (typeof stored === "object" && stored !== null ? stored : {}) as Record<string, unknown>;
  const preset = presetOf(s.width, s.height) ?? defaultPreset(monitors);
  const fps = typeof s.fps === "number" && FRAME_RATES.includes(s.fps) ? s.fps : 60;
  const kbps = typeof s.bitrateKbps === "number" && Number.isFinite(s.bitrateKbps) ? s.bitrateKbps : 20000;
  return {
    width: preset.width,
    height: preset.height,
    fps,
    bitrateKbps: clampBitrate(Math.round(kbps)),
    bitrateMode: s.bitrateMode === "manual" ? "manual" : "auto",
  };
}

export function bitrateCap(policy: StreamPolicy | null | undefined): number {
  const cap = policy?.maxBitrateKbps;
  return typeof cap === "number" && cap > 0 ? cap : MAX_BITRATE_KBPS;
}

/** The bitrate the stream is started with. */
export function streamBitrate(mode: StreamQuality, policy: StreamPolicy | null | undefined): number {
  const wanted = mode.bitrateMode === "manual" ? mode.bitrateKbps : automaticBitrate(mode.width, mode.height, mode.fps);
  return Math.min(wanted, bitrateCap(policy));
}

function limitResolution(q: StreamQuality, policy: StreamPolicy, monitors: readonly MonitorInfo[]): Preset {
  const allowed = PRESETS.filter((p) => policy.resolutions.includes(p.id));
  if (allowed.length === 0) return SMALLEST;
  const fitting = allowed.filter((p) => presetFits(p, monitors));
  const wantedPixels = q.width * q.height;
  const small = fitting.filter((p) => p.width * p.height <= wantedPixels);
  // Nothing allowed is as small as wanted: the plan's best mode that the monitors show.
  return small[small.length - 1] ?? fitting[fitting.length - 1] ?? allowed[0];
}

function limitFps(fps: number, policy: StreamPolicy): number {
  const allowed = [...policy.framerates].sort((a, b) => a - b);
  if (allowed.length === 0) return 60;
  const below = allowed.filter((f) => f <= fps);
  return below[below.length - 1] ?? allowed[0];
}

/** The mode a stream is started with: the wanted one held to the plan and the monitors. */
export function limitQuality(
  q: StreamQuality,
  policy: StreamPolicy | null | undefined,
  monitors: readonly MonitorInfo[],
): StreamQuality {
  if (!policy) return q;
  const resolution = policy.resolutions.includes(presetId(q.width, q.height))
    ? q
    : limitResolution(q, policy, monitors);
  const fps = policy.framerates.includes(q.fps) ? q.fps : limitFps(q.fps, policy);
  const bitrateKbps = q.bitrateMode === "manual" ? Math.min(q.bitrateKbps, bitrateCap(policy)) : q.bitrateKbps;
  return { ...q, width: resolution.width, height: resolution.height, fps, bitrateKbps };
}

/** The same mode: equal size, frames and bitrate mode, and in manual mode the same bitrate. */
export function sameQuality(a: StreamQuality, b: StreamQuality): boolean {
  return (
    a.width === b.width &&
    a.height === b.height &&
    a.fps === b.fps &&
    a.bitrateMode === b.bitrateMode &&
    (a.bitrateMode === "auto" || a.bitrateKbps === b.bitrateKbps)
  );
}
