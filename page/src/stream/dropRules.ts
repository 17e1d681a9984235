// What the stream controller decides when a connect fails or a stream drops:
// the failure reason of an error, the lower bitrate after a lost picture,
// whether a drop counts as a failure and how soon to reconnect.
import type { StreamPolicy } from "../api/types";
import type { MonitorInfo } from "../native/commands";
import { ApiError } from "../api/errors";
import {
  automaticBitrate,
  bitrateLabel,
  limitQuality,
  streamBitrate,
  MIN_BITRATE_KBPS,
  type StreamQuality,
} from "./quality";

/** Packets came but no whole picture (-101), or the picture froze (-1001). */
export const VIDEO_LOSS_CODES: readonly number[] = [-101, -1001];
export const FROZEN_CODE = -1001;
export const RECONNECT_AFTER_LOSS_MS = 1000;
export const RECONNECT_AFTER_DROP_MS = 5000;
/** The fourth failure in a row gives up. */
export const FAILURE_LIMIT = 3;
/** Live this long, a stream that then loses its picture starts a fresh failure count. */
export const LIVE_CLEARS_COUNT_MS = 60000;

const ADDRESS_CODES = ["ipv6_not_supported", "client_address_private", "client_address_unknown"];

/** The failure reason of an error thrown while connecting. */
export function connectErrorReason(error: unknown): string {
  return error instanceof ApiError && ADDRESS_CODES.includes(error.code) ? "address_unsupported" : "unknown";
}

export const isVideoLoss = (code: number | null | undefined) =>
  typeof code === "number" && VIDEO_LOSS_CODES.includes(code);

export interface LowerInput {
  currentKbps: number | null | undefined;
  lastGoodKbps: number | null | undefined;
  quality: StreamQuality;
  policy: StreamPolicy | null | undefined;
  monitors: readonly MonitorInfo[];
}

/**
 * The bitrate to reconnect with after the picture was lost: the last one that
 * worked, else the automatic one for the mode, else half, whichever is first
 * below the current one; null when none is.
 */
export function lowerBitrate({ currentKbps, lastGoodKbps, quality, policy, monitors }: LowerInput): number | null {
  if (!currentKbps) return null;
  const mode = limitQuality(quality, policy, monitors);
  const automatic = streamBitrate({ ...mode, bitrateMode: "auto" }, policy);
  const half = Math.max(MIN_BITRATE_KBPS, Math.floor(currentKbps / 2 / 1000) * 1000);
  for (const candidate of [lastGoodKbps, automatic, half])
    if (typeof candidate === "number" && candidate > 0 && candidate < currentKbps) return candidate;
  return null;
}

/** A manual preference keeps the lowered bitrate, or turns automatic when that is what the formula gives. */
export function loweredPreference(pref: StreamQuality, kbps: number): StreamQuality {
  return kbps === automaticBitrate(pref.width, pref.height, pref.fps)
    ? { ...pref, bitrateMode: "auto" }
    : { ...pref, bitrateKbps: kbps };
}

export interface StopInput {
  code: number | null | undefined;
  frames: number;
  liveMs: number;
  failures: number;
  /** Whether a lower bitrate was found after a lost picture. */
  lowered: boolean;
}

export type StopDecision =
  | { kind: "reconnect"; failures: number; delayMs: number }
  | { kind: "fail"; failures: number; reason: "no_video" | "machine_unreachable" };

export function decideStop({ code, frames, liveMs, failures, lowered }: StopInput): StopDecision {
  const loss = isVideoLoss(code);
  let count = frames > 0 && (!loss || liveMs >= LIVE_CLEARS_COUNT_MS) ? 0 : failures;
  if (!loss || !lowered) {
    count += 1;
    if (count > FAILURE_LIMIT)
      return { kind: "fail", failures: count, reason: loss ? "no_video" : "machine_unreachable" };
  }
  return { kind: "reconnect", failures: count, delayMs: loss ? RECONNECT_AFTER_LOSS_MS : RECONNECT_AFTER_DROP_MS };
}

export function dropDetail(code: number | null | undefined, reason: string | null | undefined): string {
  return `kopuş kodu ${typeof code === "number" ? code : "yok"}${reason ? `: ${reason}` : ""}`;
}

export function loweringLine(froze: boolean, fromKbps: number, toKbps: number, saved: boolean): string {
  const what = froze ? "yayın dondu" : "görüntü gelmedi";
  const where = saved ? "elle seçilen değer kayda da yazıldı" : "yalnız bu kiralama için";
  return `${what} (${bitrateLabel(fromKbps)}): bit hızı ${bitrateLabel(toKbps)} ile yeniden bağlanılacak — ${where}`;
}
