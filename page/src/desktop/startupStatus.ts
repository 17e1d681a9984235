import { insideShell, invoke, listenNative } from "../native/bridge";
import type { StartupStatus } from "../native/commands";

export type { StartupStatus };

let status: StartupStatus = { steps: [], ready: true };
export const startupStatus = () => status;

/** Listens first, then asks once; a status from the event wins when it came first. */
export async function watchStartupStatus(): Promise<void> {
  if (!insideShell()) return;
  let fromEvent = false;
  await listenNative("app:startup", (s) => {
    fromEvent = true;
    status = s;
  }).catch(() => {});
  try {
    const answer = await invoke("startup_status");
    if (!fromEvent) status = answer;
  } catch {
    // the initial status stands
  }
}
