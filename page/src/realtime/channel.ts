import type { ApiError } from "../api/errors";
import {
  startMachine,
  step,
  type Effect,
  type Input,
  type Machine,
  type RealtimeState,
  type Transport,
} from "./channelMachine";
import { openSocket, openStream, type AttemptEnd, type RunningAttempt } from "./transports";

export type { RealtimeState } from "./channelMachine";
export { channelUrl, socketUrl, unauthorizedFromClose } from "./transports";

export interface RealtimeEvent {
  id?: number;
  topic: string;
  data: Record<string, unknown>;
}

export interface RealtimeStatus {
  state: RealtimeState;
  lastEventId: number | null;
}

export interface RealtimeOptions {
  surface: string;
  baseUrl: string;
  getToken: () => string | null;
  client?: string;
  onStatus: (status: RealtimeStatus) => void;
  onEvent: (event: RealtimeEvent) => void;
  onUnauthorized: (error: ApiError) => void;
  /** Logs an unreadable event (the page's logger). */
  onUnreadable?: () => void;
  /** The offline report, made once per page life by the caller's rule. */
  onOffline?: (sinceMs: number, lastFailure: string | null) => void;
  random?: () => number;
}

export interface RealtimeHandle {
  revive(): void;
  disconnect(): void;
}

/**
 * Keeps the page's realtime channel open: the socket first, the event stream
 * when no socket opens, and after a drop again after a doubling back-off.
 * The moves are those of channelMachine.ts; this function carries out their
 * effects and feeds the transports' reports back in.
 */
export function connectRealtime(opts: RealtimeOptions): RealtimeHandle {
  const random = opts.random ?? Math.random;
  let machine: Machine;
  let lastEventId: number | null = null;
  let running: RunningAttempt | null = null;
  let sleep: ReturnType<typeof setTimeout> | null = null;

  const readEvent = (text: string) => {
    let ev: RealtimeEvent;
    try {
      ev = JSON.parse(text) as RealtimeEvent;
      // Every handler goes by the topic; an object without one is no event.
      if (!ev || typeof ev !== "object" || Array.isArray(ev) || typeof ev.topic !== "string")
        throw new Error("not an event");
    } catch {
      opts.onUnreadable?.();
      return;
    }
    if (Number.isInteger(ev.id)) lastEventId = ev.id as number;
    if (ev.topic === "hello") return;
    opts.onEvent(ev);
  };

  const open = (transport: Transport) => {
    const attempt = (transport === "socket" ? openSocket : openStream)({
      baseUrl: opts.baseUrl,
      surface: opts.surface,
      token: opts.getToken(),
      client: opts.client,
      lastEventId,
      onLive: () => {
        if (running === attempt) dispatch({ type: "live" });
      },
      onEvent: readEvent,
      onEventId: (id) => {
        lastEventId = id;
      },
    });
    running = attempt;
    attempt.done
      .catch((e: unknown): AttemptEnd => ({ type: "ended", failure: e instanceof Error ? e.message : String(e) }))
      .then((end) => {
        // An attempt that was let go of (disconnect) reports to nobody.
        if (running !== attempt) return;
        running = null;
        dispatch(end.type === "ended" ? { type: "ended", failure: end.failure, now: Date.now() } : end);
      });
  };

  const effect = (e: Effect) => {
    switch (e.type) {
      case "publish":
        opts.onStatus({ state: e.state, lastEventId });
        return;
      case "open":
        open(e.transport);
        return;
      case "sleep":
        sleep = setTimeout(
          () => {
            sleep = null;
            dispatch({ type: "backOffOver" });
          },
          e.delayMs + random() * 0.3 * e.delayMs,
        );
        return;
      case "cancelSleep":
        if (sleep) clearTimeout(sleep);
        sleep = null;
        return;
      case "abort": {
        const r = running;
        running = null;
        r?.abort();
        return;
      }
      case "checkAlive":
        running?.checkAlive();
        return;
      case "signOut":
        opts.onUnauthorized(e.error);
        return;
      case "reportOffline":
        opts.onOffline?.(e.sinceMs, e.lastFailure);
        return;
      case "unhook":
        window.removeEventListener("focus", revive);
        window.removeEventListener("online", revive);
        document.removeEventListener("visibilitychange", onVisible);
        return;
    }
  };

  function dispatch(input: Input): void {
    const [next, effects] = step(machine, input);
    machine = next;
    for (const e of effects) effect(e);
  }

  function revive() {
    dispatch({ type: "revive" });
  }
  function onVisible() {
    if (document.visibilityState === "visible") revive();
  }
  window.addEventListener("focus", revive);
  window.addEventListener("online", revive);
  document.addEventListener("visibilitychange", onVisible);

  const [first, effects] = startMachine();
  machine = first;
  for (const e of effects) effect(e);

  return {
    revive,
    disconnect: () => dispatch({ type: "disconnect" }),
  };
}
