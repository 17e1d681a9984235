// The stream controller's state as data, the inputs that move it and the
// effects it asks for. The steps (controllerMachine.ts and the files beside it)
// answer the next state and the effects; the runner (controller.ts) carries the
// effects out.
import type { StreamPolicy } from "../api/types";
import type { MonitorInfo, StreamPhaseEvent, StreamTarget } from "../native/commands";
import type { ConnectionOffer } from "./connectionOffer";
import type { StreamQuality } from "./quality";

export type LeaseStreamState = "idle" | "connecting" | "live" | "failed";

export interface BitrateDrop {
  fromKbps: number;
  toKbps: number;
  persisted: boolean;
  froze: boolean;
  quality: StreamQuality;
}

/** What the stream screen and the rental bar read. */
export interface StreamView {
  states: Readonly<Record<string, LeaseStreamState>>;
  reasons: Readonly<Record<string, string>>;
  identityHosts: Readonly<Record<string, string>>;
  drops: Readonly<Record<string, BitrateDrop>>;
  paused: boolean;
  /** The rentals whose guest the owner removed. */
  guestRemoved: Readonly<Record<string, true>>;
}

export const QUIET_AFTER_STOP_MS = 3000;
export const DROP_WARNING_MS = 8000;
export const RESTART_PAUSE_MS = 300;
/** Outside the desktop shell the screen is shown live after this long, without a stream. */
export const PREVIEW_LIVE_MS = 1200;
/** A native start is tried this often, with a stop and a pause between the attempts. */
export const START_ATTEMPTS = 4;
export const ATTEMPT_PAUSE_MS = 5000;
/** While another native stream operation still holds the program: short waits that use up no attempt. */
export const BUSY_PAUSE_MS = 250;
export const BUSY_BUDGET_MS = 15000;
/** The program's answer while another stream operation is still running. */
export const BUSY_TEXT = "başka bir işlem sürüyor";

/** What the controller keeps about one rental besides what the screens read. */
export interface Rental {
  /** A connect run is in progress. */
  inFlight: boolean;
  /** A connect was asked again while one was in flight. */
  rerun: boolean;
  /** Ended, cancelled, left or forgotten: never connected until revived. */
  closed: boolean;
  /** Stream failures in a row. */
  failures: number;
  /** The last error text, for the failure report. */
  detail?: string;
  liveSince?: number;
  /** The machine's address, so that the program can forget it when the rental is over. */
  host?: string;
  policy?: StreamPolicy;
  qualityKey?: string;
  /** The bitrate of the last stream that showed frames and did not end by a lost picture. */
  lastGoodKbps?: number;
  /** Readiness events for the rental in this page run. */
  readiness: number;
  /** Failed native starts of the current run, and the time spent waiting out a busy program. */
  attempts?: number;
  busyMs?: number;
}

export interface ControllerState {
  inShell: boolean;
  view: StreamView;
  wanted: string | null;
  streaming: string | null;
  lastStarted: string | null;
  /** "stopped" phases before this time follow the page's own stop. */
  quietUntil: number;
  rentals: Readonly<Record<string, Rental>>;
  /** Host → rental, while a native start for that host is outstanding. */
  startingHosts: Readonly<Record<string, string>>;
}

export interface ConnectOptions {
  qualityKey?: string;
  takeover?: boolean;
  automatic?: boolean;
}

/** The prefs as they stand when an input is made: the rental's effective quality and the monitors. */
export interface Readings {
  quality: StreamQuality;
  monitors: readonly MonitorInfo[];
}

/** The time, and where the operation was called from for the stop's log line. */
export interface Caller {
  now: number;
  from: string;
}

export type Input =
  | ({ type: "connect"; id: string } & ConnectOptions)
  | ({ type: "offer"; id: string; offer: ConnectionOffer | null } & Readings)
  /** A connect run threw: the request, the surface or the start loop. */
  | { type: "runFailed"; id: string; error: unknown }
  | { type: "previewOver"; id: string }
  | { type: "surfaceReady"; id: string; target: StreamTarget }
  /** The program answered a native start; `error` is its text when it refused. */
  | { type: "startAnswered"; id: string; target: StreamTarget; error?: string; now: number }
  /** The pause after a refused start is over. */
  | { type: "startAgain"; id: string; target: StreamTarget }
  | ({ type: "phase"; event: StreamPhaseEvent; now: number } & Readings)
  | { type: "reconnectDue"; id: string }
  /** The pause before reconnecting with new settings is over, or was ended by leaving the rental. */
  | { type: "restartDue"; id: string }
  | { type: "dropWarningDue"; id: string; code: number; reason: string | null | undefined }
  | ({ type: "realtime"; topic: string; data: Record<string, unknown> | null | undefined } & Caller)
  | ({ type: "abort"; id: string } & Caller)
  | ({ type: "forget"; id: string } & Caller)
  | { type: "revive"; id: string }
  | ({ type: "restart"; id: string } & Caller)
  | ({ type: "stopAll" } & Caller)
  | { type: "setPaused"; paused: boolean }
  | { type: "repair"; id: string }
  | { type: "identityForgotten"; id: string };

export interface FailureReport {
  kind: string;
  code: string;
  message: string;
  detail?: string;
  context: Record<string, string>;
}

export type Effect =
  | { type: "askOffer"; id: string; takeover: boolean }
  | { type: "applyVsync"; qualityKey: string }
  | { type: "saveQuality"; quality: StreamQuality; qualityKey: string }
  | { type: "log"; level: "info" | "warn"; message: string }
  | { type: "report"; report: FailureReport; dedupKey: string }
  | { type: "refresh" }
  /** Places the surface; the first time in the page's life the program's stream phases are followed from then on. */
  | { type: "prepareSurface"; id: string; target: StreamTarget }
  | { type: "start"; id: string; target: StreamTarget }
  /** Stops the program's stream; `then` follows once it answered. */
  | { type: "stopStream"; from: string; then?: Effect }
  | { type: "forgetMachine"; id: string; host: string }
  /** Forgets the changed identity, then answers with identityForgotten. */
  | { type: "repairIdentity"; id: string; host: string }
  | { type: "submitPairing"; id: string; pin: string }
  /** Cancels the rental's timer and ends its keyed pause at once. */
  | { type: "cancelTimers"; id: string }
  /** A keyed pause; `then` follows when it ends, early or not. */
  | { type: "pause"; id: string; ms: number; then: Input }
  /** The rental's one timer, replacing the one before. */
  | { type: "timer"; id: string; ms: number; then: Input }
  | { type: "later"; ms: number; then: Input }
  /** Ends the rental's readiness wait. */
  | { type: "endReadinessWait"; id: string }
  | { type: "markFullscreen"; id: string }
  /** Removes the rental's fullscreen mark; with `leave`, leaves full screen when there was one. */
  | { type: "unmarkFullscreen"; id: string; leave: boolean }
  /** Full screen comes back once frames flow, when the rental is marked for it. */
  | { type: "restoreFullscreen"; id: string };

export function startState(inShell: boolean): ControllerState {
  return {
    inShell,
    view: { states: {}, reasons: {}, identityHosts: {}, drops: {}, paused: false, guestRemoved: {} },
    wanted: null,
    streaming: null,
    lastStarted: null,
    quietUntil: 0,
    rentals: {},
    startingHosts: {},
  };
}
