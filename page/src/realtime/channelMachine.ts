import type { ApiError } from "../api/errors";

// The realtime channel's life as data: which phase it is in, what moves it on,
// and what the page must do at each move. The channel (channel.ts) carries the
// effects out; the transports report back through the inputs.

export type RealtimeState = "connecting" | "live" | "offline";

/** The socket is tried first; the event stream when a socket cannot open. */
export type Transport = "socket" | "stream";

export const FIRST_DELAY_MS = 1000;
export const MAX_DELAY_MS = 30000;
export const OFFLINE_REPORT_MS = 60000;

export type Phase =
  | { name: "connecting"; transport: Transport }
  | { name: "live"; transport: Transport }
  /** Sleeping the back-off before the next attempt; shown as offline. */
  | { name: "waiting" }
  | { name: "stopped" };

export interface Machine {
  phase: Phase;
  /** The back-off before the next attempt, before its random part. */
  delayMs: number;
  /** Once the event stream carried the channel, the socket is not tried again. */
  streamForGood: boolean;
  firstFailureAt: number | null;
  lastFailure: string | null;
}

export type Input =
  /** The attempt carried its first event (socket) or its answer's head came (stream). */
  | { type: "live" }
  /** The socket never opened: the same attempt goes on with the event stream. */
  | { type: "notOpened" }
  /** The attempt ended; `failure` tells why when it failed (a quiet end or a dropped live channel is none). */
  | { type: "ended"; failure: string | null; now: number }
  | { type: "unauthorized"; error: ApiError }
  | { type: "backOffOver" }
  /** The window came back (focus, online, visible). */
  | { type: "revive" }
  | { type: "disconnect" };

export type Effect =
  | { type: "publish"; state: RealtimeState }
  | { type: "open"; transport: Transport }
  | { type: "sleep"; delayMs: number }
  | { type: "cancelSleep" }
  | { type: "abort" }
  /** Asks the live transport to prove it still carries (a ping, or a staleness check). */
  | { type: "checkAlive" }
  | { type: "signOut"; error: ApiError }
  | { type: "reportOffline"; sinceMs: number; lastFailure: string | null }
  | { type: "unhook" };

export type Step = [Machine, Effect[]];

export function startMachine(): Step {
  const m: Machine = {
    phase: { name: "connecting", transport: "socket" },
    delayMs: FIRST_DELAY_MS,
    streamForGood: false,
    firstFailureAt: null,
    lastFailure: null,
  };
  return [
    m,
    [
      { type: "publish", state: "connecting" },
      { type: "open", transport: "socket" },
    ],
  ];
}

function connectAgain(m: Machine, delayMs: number): Step {
  const transport: Transport = m.streamForGood ? "stream" : "socket";
  return [
    { ...m, phase: { name: "connecting", transport }, delayMs },
    [
      { type: "publish", state: "connecting" },
      { type: "open", transport },
    ],
  ];
}

export function step(m: Machine, input: Input): Step {
  const phase = m.phase;
  // A stopped channel still lets go of the window's events when it is disconnected.
  if (phase.name === "stopped") return [m, input.type === "disconnect" ? [{ type: "unhook" }] : []];
  const attempting = phase.name === "connecting" || phase.name === "live";

  switch (input.type) {
    case "disconnect":
      return [
        { ...m, phase: { name: "stopped" } },
        [{ type: "unhook" }, phase.name === "waiting" ? { type: "cancelSleep" } : { type: "abort" }],
      ];

    case "live":
      if (phase.name !== "connecting") return [m, []];
      return [
        {
          ...m,
          phase: { name: "live", transport: phase.transport },
          delayMs: FIRST_DELAY_MS,
          firstFailureAt: null,
          streamForGood: m.streamForGood || phase.transport === "stream",
        },
        [{ type: "publish", state: "live" }],
      ];

    case "notOpened":
      if (phase.name !== "connecting" || phase.transport !== "socket") return [m, []];
      return [{ ...m, phase: { name: "connecting", transport: "stream" } }, [{ type: "open", transport: "stream" }]];

    case "ended": {
      if (!attempting) return [m, []];
      const effects: Effect[] = [{ type: "publish", state: "offline" }];
      let next: Machine = { ...m, phase: { name: "waiting" } };
      if (input.failure !== null) {
        const firstFailureAt = m.firstFailureAt ?? input.now;
        next = { ...next, firstFailureAt, lastFailure: input.failure };
        const sinceMs = input.now - firstFailureAt;
        if (sinceMs >= OFFLINE_REPORT_MS) effects.push({ type: "reportOffline", sinceMs, lastFailure: input.failure });
      }
      effects.push({ type: "sleep", delayMs: m.delayMs });
      return [next, effects];
    }

    case "unauthorized":
      if (!attempting) return [m, []];
      return [{ ...m, phase: { name: "stopped" } }, [{ type: "signOut", error: input.error }]];

    case "backOffOver":
      if (phase.name !== "waiting") return [m, []];
      return connectAgain(m, Math.min(m.delayMs * 2, MAX_DELAY_MS));

    case "revive":
      if (phase.name === "waiting") {
        const [next, effects] = connectAgain(m, FIRST_DELAY_MS);
        return [next, [{ type: "cancelSleep" }, ...effects]];
      }
      if (phase.name === "live") return [m, [{ type: "checkAlive" }]];
      return [m, []];
  }
}
