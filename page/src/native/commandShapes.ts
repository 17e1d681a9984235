// The commands of the typed map as data: each one's argument keys (required or
// optional) and whether the program answers it on its main thread at once
// ("main") or from a task once its work is done ("task"). The compiler holds
// this list to the map in commands.ts, key for key; a test holds it to the
// program's own command table.
import type { CommandName, NativeCommands, NativeRawCommands } from "./commands";

export type CommandRuns = "main" | "task";

type KeyMarks<Args> = [Args] extends [undefined]
  ? Record<string, never>
  : { [K in keyof Args]-?: Record<never, never> extends Pick<Args, K> ? "optional" : "required" };

export interface CommandShape<Args> {
  runs: CommandRuns;
  args: KeyMarks<Args>;
}

type Shapes = { [C in CommandName]: CommandShape<NativeCommands[C]["args"]> } & {
  [C in keyof NativeRawCommands]: CommandShape<undefined>;
};

export const COMMAND_SHAPES = {
  app_exit: { runs: "main", args: {} },
  app_config: { runs: "main", args: {} },
  bootstrap_apply: { runs: "main", args: { bootstrap: "required" } },
  startup_status: { runs: "main", args: {} },
  log_client_line: { runs: "main", args: { level: "required", message: "required" } },
  log_bundle: { runs: "main", args: {} },
  client_install_id: { runs: "main", args: {} },
  pending_client_reports: { runs: "main", args: {} },
  ack_client_reports: { runs: "main", args: { ids: "required" } },
  tray_sync: { runs: "main", args: { leases: "required", labels: "required" } },
  tray_active: { runs: "main", args: {} },
  tray_quit_ack: { runs: "main", args: {} },
  update_check: { runs: "task", args: {} },
  update_install: { runs: "task", args: {} },
  session_get: { runs: "task", args: {} },
  session_set: { runs: "task", args: { value: "required" } },
  session_clear: { runs: "task", args: {} },
  oauth_open: { runs: "task", args: { authUrl: "required" } },
  oauth_finish: { runs: "task", args: { windowTitle: "required" } },
  oauth_confirm_listen: { runs: "main", args: {} },
  oauth_confirm_expect: { runs: "main", args: { state: "required" } },
  oauth_confirm_take: { runs: "main", args: { state: "required" } },
  oauth_confirm_stop: { runs: "main", args: {} },
  payment_tls_prepare: { runs: "task", args: {} },
  open_payment_page: { runs: "task", args: { url: "required" } },
  display_monitors: { runs: "task", args: {} },
  stream_start: { runs: "task", args: { target: "required" } },
  stream_stop: { runs: "task", args: { endSession: "optional", host: "optional" } },
  stream_phase: { runs: "main", args: {} },
  stream_metrics: { runs: "main", args: {} },
  stream_forget_session: { runs: "main", args: { host: "required" } },
  stream_forget_host: { runs: "main", args: { host: "required", identityKey: "optional" } },
  stream_set_audio: { runs: "main", args: { volume: "required", muted: "required" } },
  stream_host_audio: { runs: "main", args: {} },
  stream_prepare_surface: { runs: "main", args: { rect: "required" } },
  stream_set_surface: { runs: "main", args: { rect: "required" } },
  stream_hide_surface: { runs: "main", args: { reason: "optional", covered: "optional" } },
  stream_set_fullscreen: { runs: "main", args: { active: "required" } },
  stream_hold_fullscreen: { runs: "main", args: {} },
  stream_set_overlay: { runs: "main", args: {} },
  stream_clear_overlay: { runs: "main", args: {} },
  stream_set_input_scope: { runs: "main", args: { scope: "required" } },
  stream_set_vsync: { runs: "main", args: { enabled: "required" } },
  stream_set_lease_switch: { runs: "main", args: { count: "required" } },
} as const satisfies Shapes;
