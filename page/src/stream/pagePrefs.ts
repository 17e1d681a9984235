// The page's one set of stream preferences, over the web view's storage and
// the program's commands.
import { useSyncExternalStore } from "react";
import { insideShell, invoke, invokeIgnored } from "../native/bridge";
import { localStore } from "../state/localStore";
import { logToProgram } from "../reports/upload";
import { createStreamPrefs } from "./streamPrefs";
import type { StreamQuality } from "./quality";

export const streamPrefs = createStreamPrefs({
  storage: localStore(),
  inShell: insideShell(),
  setVsync: (enabled) => invokeIgnored("stream_set_vsync", { enabled }),
  setAudio: (audio) => invokeIgnored("stream_set_audio", audio),
  readMonitors: () => (insideShell() ? invoke("display_monitors") : Promise.resolve([])),
  log: (message) => logToProgram("info", message),
});

/** The program starts with the stored sound and the qualities are fitted to the monitors. */
export function startStreamPrefs(): void {
  streamPrefs.applyAudio();
  void streamPrefs.refreshMonitors();
}

export function useEffectiveQuality(key: string): StreamQuality {
  const read = () => streamPrefs.effectiveQuality(key);
  return useSyncExternalStore(streamPrefs.subscribe, read, read);
}
