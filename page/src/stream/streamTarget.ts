// The stream start's target: the machine's address, the rental as the key its
// certificate is pinned under, and the mode held to the plan and monitors.
import type { StreamPolicy } from "../api/types";
import type { MonitorInfo, StreamTarget } from "../native/commands";
import { isMachineAddress } from "./machineAddress";
import { limitQuality, streamBitrate, type StreamQuality } from "./quality";

export interface TargetInput {
  leaseId: string;
  address: string | null | undefined;
  quality: StreamQuality;
  policy: StreamPolicy | null | undefined;
  monitors: readonly MonitorInfo[];
  /** The bitrate a lost picture lowered this rental to, while it holds. */
  droppedKbps: number | null | undefined;
}

export type TargetPlan =
  | { kind: "start"; target: StreamTarget; limitLine: string | null }
  | { kind: "bad_address" }
  | { kind: "no_address"; limitLine: string | null };

const modeText = (q: StreamQuality) => `${q.width}x${q.height}@${q.fps}`;

export function planTarget({ leaseId, address, quality, policy, monitors, droppedKbps }: TargetInput): TargetPlan {
  const mode = limitQuality(quality, policy, monitors);
  const planned = streamBitrate(mode, policy);
  const bitrateKbps = typeof droppedKbps === "number" && droppedKbps > 0 ? Math.min(planned, droppedKbps) : planned;
  const limited = !!policy && (mode.width !== quality.width || mode.fps !== quality.fps);
  const limitLine = limited ? `yayın ayarı makinenin sınırına indi: ${modeText(quality)} → ${modeText(mode)}` : null;
  if (!address) return { kind: "no_address", limitLine };
  // The address goes to the program as a host to connect to; anything else (a URL, an option) is refused.
  if (!isMachineAddress(address)) return { kind: "bad_address" };
  return {
    kind: "start",
    limitLine,
    target: { host: address, identityKey: leaseId, width: mode.width, height: mode.height, fps: mode.fps, bitrateKbps },
  };
}
