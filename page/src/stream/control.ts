// The page's one stream controller, over the service, the program's commands,
// the stream preferences and the surface; and the readers the screens use.
import { useSyncExternalStore } from "react";
import { api } from "../api/operations";
import { queryClient, refreshLeaseAndBalance } from "../session/queryClient";
import { insideShell, invoke, listenNative } from "../native/bridge";
import { addPageReport, logger } from "../reports/reporter";
import { logToProgram } from "../reports/upload";
import { subscribeRealtime } from "../realtime/page";
import { useStore } from "../state/store";
import { createStreamController, type BitrateDrop, type LeaseStreamState } from "./controller";
import {
  markFullscreenRestore,
  restoreFullscreenWhenFramesFlow,
  restoreMarked,
  setFullscreen,
  unmarkFullscreenRestore,
} from "./fullscreen";
import { streamPrefs } from "./pagePrefs";
import { sameQuality } from "./quality";
import { prepareSurface } from "./surface";

export type { LeaseStreamState, BitrateDrop } from "./controller";

const controller = createStreamController({
  inShell: insideShell(),
  requestConnection: (id, takeover) => api.requestConnection(id, takeover),
  submitPairing: (id, pin) => api.submitStreamPairing(id, pin),
  startStream: (target) => invoke("stream_start", { target }),
  stopStream: () => invoke("stream_stop", { endSession: false }),
  forgetSession: (host) => invoke("stream_forget_session", { host }),
  forgetHost: (host, identityKey) => invoke("stream_forget_host", { host, identityKey }),
  log: (level, message) => logToProgram(level, message),
  pageWarn: (message) => logger.warn(message),
  report: (report, key) => addPageReport(report, key),
  refresh: () => refreshLeaseAndBalance(queryClient),
  prefs: streamPrefs,
  prepareSurface,
  listenPhase: (handler) => void listenNative("stream:phase", handler),
  fullscreenRestore: {
    mark: (id) => markFullscreenRestore(id, false),
    unmark: unmarkFullscreenRestore,
    marked: restoreMarked,
    whenFramesFlow: (id) => restoreFullscreenWhenFramesFlow(id, () => controller.streamingLive(id)),
    leaveFullscreen: () => setFullscreen(false),
  },
});

subscribeRealtime((ev) => controller.onRealtime(ev.topic, ev.data));

export const {
  connectLease,
  restartLeaseStream,
  abortLease,
  forgetLease,
  reviveLease,
  repairLeaseIdentity,
  setStreamPaused,
} = controller;
export const streamPaused = () => controller.view.get().paused;

/** Stops whatever streams; answers once the stop has been asked for. */
export async function stopAllStreams(): Promise<void> {
  controller.stopAllStreams();
}

const idle: LeaseStreamState = "idle";
export const useLeaseStreamStates = () => useStore(controller.view, (v) => v.states);
export const useLeaseStreamState = (id: string) => useStore(controller.view, (v) => v.states[id] ?? idle);
export const useFailureReason = (id: string) => useStore(controller.view, (v) => v.reasons[id] ?? null);
export const useIdentityChangedHost = (id: string) => useStore(controller.view, (v) => v.identityHosts[id] ?? null);
export const useStreamPaused = () => useStore(controller.view, (v) => v.paused);
export const useGuestRemoved = (id: string) => useStore(controller.view, (v) => id in v.guestRemoved);

/** The rental's lowered bitrate while it still applies to the mode chosen under `key`. */
export function useBitrateDrop(id: string, key: string): BitrateDrop | null {
  const drop = useStore(controller.view, (v) => v.drops[id] ?? null);
  const read = () => streamPrefs.effectiveQuality(key);
  const quality = useSyncExternalStore(streamPrefs.subscribe, read, read);
  return drop && sameQuality(drop.quality, quality) ? drop : null;
}
