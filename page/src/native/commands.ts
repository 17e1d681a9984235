// Every command the program answers and every event it sends the page, with
// what each takes and gives. `invoke` and `listenNative` accept only the names
// below, so a misspelt command or an answer read as the wrong type does not
// compile.

export interface Bootstrap {
  apiBaseUrl: string;
  /** Where the program serves the card checkout's frame document (its own origin). */
  checkoutUrl?: string | null;
}

export interface StartupStatus {
  steps: { key: string; state: string; ms: number }[];
  ready: boolean;
}

export interface QueuedReport {
  id: string;
  kind: string;
  code?: string | null;
  message: string;
  detail?: string | null;
  at: string;
  appVersion?: string | null;
  attachLog: boolean;
  context?: Record<string, string> | null;
}

export interface PendingReports {
  installId: string;
  platform: string;
  reports: QueuedReport[];
}

export interface LogBundle {
  installId: string;
  platform: string;
  content: string;
}

export interface TrayLease {
  machineId: string;
  label: string;
}

export interface TrayLabels {
  show: string;
  quit: string;
  tooltip: string;
  empty?: string | null;
  sendLogs?: string;
}

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string;
  forced: boolean;
}

export interface UpdateProgress {
  downloaded: number;
  total: number;
}

export interface MonitorInfo {
  width: number;
  height: number;
  refreshHz: number | null;
}

/** What a stream start asks for; absent values take the program's defaults. */
export interface StreamTarget {
  host: string;
  port?: number;
  app?: string;
  width?: number;
  height?: number;
  fps?: number;
  bitrateKbps?: number;
  codec?: string;
  identityKey?: string;
}

export type StreamPhaseEvent =
  | { phase: "idle" }
  | { phase: "pairing"; pin: string; host: string }
  | { phase: "connecting"; detail: string }
  | { phase: "live" }
  | { phase: "stopped"; code: number; reason: string; frames: number; bitrateKbps: number; fullscreen: boolean }
  | { phase: "failed"; message: string }
  | { phase: "identityChanged"; host: string };

/** The stream's metrics report; its fields are snake_case with unit suffixes. */
export type MetricsSnapshot = Record<string, unknown> & { recent?: { fps: number; latency_ms: number } };

/** Device pixels inside the main window's client area. */
export interface SurfaceRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A command without arguments. */
type None = undefined;

interface Command<Args, Result> {
  args: Args;
  result: Result;
}

export interface NativeCommands {
  app_exit: Command<None, null>;
  app_config: Command<None, Bootstrap>;
  bootstrap_apply: Command<{ bootstrap: unknown }, null>;
  startup_status: Command<None, StartupStatus>;
  log_client_line: Command<{ level: "info" | "warn" | "error"; message: string }, null>;
  log_bundle: Command<None, LogBundle>;
  client_install_id: Command<None, string>;
  pending_client_reports: Command<None, PendingReports>;
  ack_client_reports: Command<{ ids: string[] }, null>;
  tray_sync: Command<{ leases: TrayLease[]; labels: TrayLabels }, null>;
  tray_active: Command<None, boolean>;
  tray_quit_ack: Command<None, null>;
  update_check: Command<None, UpdateOffer | null>;
  update_install: Command<None, null>;
  session_get: Command<None, string | null>;
  session_set: Command<{ value: string }, null>;
  session_clear: Command<None, null>;
  oauth_open: Command<{ authUrl: string }, boolean>;
  oauth_finish: Command<{ windowTitle: string | null }, null>;
  oauth_confirm_listen: Command<None, number>;
  oauth_confirm_expect: Command<{ state: string }, null>;
  oauth_confirm_take: Command<{ state: string }, string | null>;
  oauth_confirm_stop: Command<None, null>;
  payment_tls_prepare: Command<None, null>;
  open_payment_page: Command<{ url: string }, null>;
  display_monitors: Command<None, MonitorInfo[]>;
  stream_start: Command<{ target: StreamTarget }, null>;
  stream_stop: Command<{ endSession?: boolean | null; host?: string | null }, null>;
  stream_phase: Command<None, StreamPhaseEvent>;
  stream_metrics: Command<None, MetricsSnapshot>;
  stream_forget_session: Command<{ host: string }, null>;
  stream_forget_host: Command<{ host: string; identityKey?: string | null }, null>;
  stream_set_audio: Command<{ volume: number; muted: boolean }, null>;
  stream_host_audio: Command<None, "present" | "absent" | "unknown">;
  stream_prepare_surface: Command<{ rect: SurfaceRect }, null>;
  stream_set_surface: Command<{ rect: SurfaceRect }, null>;
  stream_hide_surface: Command<{ reason?: string | null; covered?: boolean | null }, null>;
  stream_set_fullscreen: Command<{ active: boolean }, boolean>;
  stream_hold_fullscreen: Command<None, boolean>;
  stream_clear_overlay: Command<None, null>;
  stream_set_input_scope: Command<{ scope: string }, null>;
  stream_set_vsync: Command<{ enabled: boolean }, null>;
  stream_set_lease_switch: Command<{ count: number }, null>;
}

/** The commands that take a raw body with headers instead of an argument object. */
export interface NativeRawCommands {
  stream_set_overlay: Command<Uint8Array, null>;
}

export type CommandName = keyof NativeCommands;
export type CommandResult<C extends CommandName> = NativeCommands[C]["result"];
/** The rest of an `invoke` call after the name: nothing, or the argument object. */
export type CommandArgs<C extends CommandName> = [NativeCommands[C]["args"]] extends [None]
  ? []
  : [args: NativeCommands[C]["args"]];

/** The program's events and what each carries (undefined: nothing). */
export interface NativeEvents {
  "app:startup": StartupStatus;
  "app:shown": undefined;
  "client-report-queued": undefined;
  "external-navigation": string;
  "tray:open-machine": string;
  "tray:quit-requested": undefined;
  "tray:send-logs": undefined;
  "update:progress": UpdateProgress;
  "stream:phase": StreamPhaseEvent;
  "stream:capture": boolean;
  "stream:hotkey": string;
}

export type EventName = keyof NativeEvents;
