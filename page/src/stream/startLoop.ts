// The native start of one rental's stream: a few attempts with a stop and a
// pause between them, and short waits while another native stream operation
// still holds the program, which do not use up attempts.
export const START_ATTEMPTS = 4;
export const ATTEMPT_PAUSE_MS = 5000;
export const BUSY_PAUSE_MS = 250;
export const BUSY_BUDGET_MS = 15000;
/** The program's answer while another stream operation is still running. */
export const BUSY_TEXT = "başka bir işlem sürüyor";

export interface StartLoopDeps {
  start(): Promise<void>;
  /** Whether the rental is still the one streaming; checked after every wait. */
  stillStreaming(): boolean;
  identityChanged(): boolean;
  noteError(text: string): void;
  /** Shown as connecting again and quiet for the page's own stop. */
  beforeRetry(): void;
  stop(): Promise<void>;
  /** A pause the controller can end early when the rental is cancelled. */
  pause(ms: number): Promise<void>;
}

export type StartOutcome =
  { kind: "started" } | { kind: "dropped" } | { kind: "failed"; reason: "identity_changed" | "machine_unreachable" };

const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export async function runStartLoop(deps: StartLoopDeps): Promise<StartOutcome> {
  let busyMs = 0;
  for (let attempt = 1; attempt <= START_ATTEMPTS;) {
    try {
      await deps.start();
      return { kind: "started" };
    } catch (e) {
      if (!deps.stillStreaming()) return { kind: "dropped" };
      const text = errorText(e);
      deps.noteError(text);
      if (deps.identityChanged()) return { kind: "failed", reason: "identity_changed" };
      if (text.includes(BUSY_TEXT) && busyMs < BUSY_BUDGET_MS) {
        deps.beforeRetry();
        await deps.pause(BUSY_PAUSE_MS);
        busyMs += BUSY_PAUSE_MS;
        if (!deps.stillStreaming()) return { kind: "dropped" };
        continue;
      }
      if (attempt === START_ATTEMPTS) return { kind: "failed", reason: "machine_unreachable" };
      deps.beforeRetry();
      await deps.stop().catch(() => {});
      await deps.pause(ATTEMPT_PAUSE_MS);
      if (!deps.stillStreaming()) return { kind: "dropped" };
      attempt += 1;
    }
  }
  return { kind: "failed", reason: "machine_unreachable" };
}
