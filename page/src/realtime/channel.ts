import { ApiError, readErrorRecord } from "../api/errors";
import { fetchWithLimit } from "../api/client";
import { SseReader } from "./sse";

export interface RealtimeEvent {
  id?: number;
  topic: string;
  data: Record<string, unknown>;
}

export type RealtimeState = "connecting" | "live" | "offline";

export interface RealtimeStatus {
  state: RealtimeState;
  lastEventId: number | null;
}

export const WS_PROTOCOL = "orvane.events";
export const TOKEN_PROTOCOL_PREFIX = "orvane.bearer.";
export const PING_TEXT = "ping";
export const PING_INTERVAL_MS = 15000;
export const SOCKET_SILENCE_MS = 40000;
export const WAKE_CHECK_MS = 5000;
export const STREAM_SILENCE_MS = 25000;
export const STREAM_STALE_MS = 15000;
export const UNAUTHORIZED_CLOSE = 4401;
export const FIRST_DELAY_MS = 1000;
export const MAX_DELAY_MS = 30000;
export const OFFLINE_REPORT_MS = 60000;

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

class NotOpened extends Error {}

export function channelUrl(baseUrl: string, surface: string, lastEventId: number | null): string {
  const u = new URL(`${baseUrl.replace(/\/+$/, "")}/api/v1/${surface}/events`);
  if (lastEventId != null) u.searchParams.set("after", String(lastEventId));
  return u.toString();
}

export function socketUrl(baseUrl: string, surface: string, lastEventId: number | null): string {
  const u = new URL(channelUrl(baseUrl, surface, lastEventId));
  u.protocol = u.protocol === "https:" ? "wss:" : "ws:";
  return u.toString();
}

export function unauthorizedFromClose(reason: string): ApiError {
  const code = reason || "unauthorized";
  return new ApiError({ status: code === "renter_blocked" ? 403 : 401, code, message: code });
}

export function connectRealtime(opts: RealtimeOptions): RealtimeHandle {
  const random = opts.random ?? Math.random;
  let stopped = false;
  let abort: (() => void) | null = null;
  let lastEventId: number | null = null;
  let delay = FIRST_DELAY_MS;
  let status: RealtimeStatus = { state: "connecting", lastEventId: null };
  let lastStreamData = 0;
  let wake: (() => void) | null = null;
  let streamForGood = false;
  let sleepWake: (() => void) | null = null;
  let firstFailureAt: number | null = null;
  let lastFailure: string | null = null;

  const publish = (state: RealtimeState) => {
    status = { state, lastEventId };
    opts.onStatus(status);
  };
  const becameLive = () => {
    delay = FIRST_DELAY_MS;
    firstFailureAt = null;
    publish("live");
  };

  const readEvent = (text: string) => {
    let ev: RealtimeEvent;
    try {
      ev = JSON.parse(text) as RealtimeEvent;
      if (!ev || typeof ev !== "object") throw new Error("not an object");
    } catch {
      opts.onUnreadable?.();
      return;
    }
    if (Number.isInteger(ev.id)) lastEventId = ev.id as number;
    if (ev.topic === "hello") return;
    opts.onEvent(ev);
  };

  function socketAttempt(): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      const token = opts.getToken();
      const protocols = [WS_PROTOCOL, ...(token ? [TOKEN_PROTOCOL_PREFIX + token] : [])];
      let ws: WebSocket;
      try {
        ws = new WebSocket(socketUrl(opts.baseUrl, opts.surface, lastEventId), protocols);
      } catch (e) {
        reject(new NotOpened(`olay soketi açılamadı (${String(e)})`));
        return;
      }
      let opened = false;
      let aborted = false;
      let silence: ReturnType<typeof setTimeout> | null = null;
      let ping: ReturnType<typeof setInterval> | null = null;
      const armSilence = (ms: number) => {
        if (silence) clearTimeout(silence);
        silence = setTimeout(doAbort, ms);
      };
      const stopTimers = () => {
        if (silence) clearTimeout(silence);
        if (ping) clearInterval(ping);
        silence = null;
        ping = null;
        wake = null;
      };
      function doAbort() {
        if (aborted) return;
        aborted = true;
        stopTimers();
        try {
          ws.close(1000);
        } catch {
          // already closing
        }
        resolve();
      }
      abort = doAbort;
      ws.onopen = () => {
        opened = true;
        armSilence(SOCKET_SILENCE_MS);
        ping = setInterval(() => {
          try {
            ws.send(PING_TEXT);
          } catch {
            // the close handler ends the attempt
          }
        }, PING_INTERVAL_MS);
        wake = () => {
          try {
            ws.send(PING_TEXT);
          } catch {
            // the close handler ends the attempt
          }
          armSilence(WAKE_CHECK_MS);
        };
      };
      ws.onmessage = (m: MessageEvent) => {
        if (aborted) return;
        armSilence(SOCKET_SILENCE_MS);
        const text = typeof m.data === "string" ? m.data : "";
        if (text === "pong") return;
        if (status.state !== "live") becameLive();
        readEvent(text);
      };
      ws.onclose = (c: CloseEvent) => {
        if (aborted) return;
        aborted = true;
        stopTimers();
        if (c.code === UNAUTHORIZED_CLOSE) reject(unauthorizedFromClose(c.reason));
        else if (!opened) reject(new NotOpened(`olay soketi açılamadı (${c.code})`));
        else if (status.state === "live") resolve();
        else reject(new Error(`olay soketi kapandı (${c.code}${c.reason ? ` ${c.reason}` : ""})`));
      };
    });
  }

  async function streamAttempt(): Promise<void> {
    const ctrl = new AbortController();
    let silence: ReturnType<typeof setTimeout> | null = null;
    let ended = false;
    const doAbort = () => {
      if (ended) return;
      ended = true;
      if (silence) clearTimeout(silence);
      ctrl.abort();
    };
    abort = doAbort;
    const token = opts.getToken();
    const headers: Record<string, string> = { accept: "text/event-stream" };
    if (token) headers.authorization = `Bearer ${token}`;
    if (opts.client) headers["x-orvane-client"] = opts.client;
    if (lastEventId != null) headers["last-event-id"] = String(lastEventId);
    let res: Response;
    try {
      // The time limit covers the answer's head only; the body is a long-lived stream.
      res = await fetchWithLimit(channelUrl(opts.baseUrl, opts.surface, null), { headers, signal: ctrl.signal });
    } catch (e) {
      if (ended) return;
      throw new Error(`event stream ${e instanceof Error ? e.message : String(e)}`);
    }
    if (!res.ok) {
      let body: unknown = null;
      try {
        body = JSON.parse(await res.text());
      } catch {
        body = null;
      }
      const rec = readErrorRecord(body, res.statusText);
      if (res.status === 401 || rec.code === "renter_blocked")
        throw new ApiError({ status: res.status, code: rec.code, message: rec.message, details: rec.details });
      throw new Error(`event stream ${res.status}`);
    }
    if (!res.body) throw new Error("event stream gövdesiz");
    becameLive();
    streamForGood = true;
    const armSilence = () => {
      if (silence) clearTimeout(silence);
      silence = setTimeout(doAbort, STREAM_SILENCE_MS);
    };
    armSilence();
    lastStreamData = Date.now();
    wake = () => {
      if (Date.now() - lastStreamData > STREAM_STALE_MS) doAbort();
    };
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    const sse = new SseReader();
    try {
      for (;;) {
        let chunk: ReadableStreamReadResult<Uint8Array>;
        try {
          chunk = await reader.read();
        } catch {
          return;
        }
        if (chunk.done || ended) return;
        armSilence();
        lastStreamData = Date.now();
        for (const block of sse.push(decoder.decode(chunk.value, { stream: true }))) {
          if (block.id != null && /^-?\d+$/.test(block.id)) lastEventId = Number(block.id);
          if (!block.event || block.event === "hello") continue;
          readEvent(block.data.join("\n"));
        }
      }
    } finally {
      wake = null;
      if (silence) clearTimeout(silence);
      ended = true;
    }
  }

  async function attempt(): Promise<void> {
    if (!streamForGood) {
      try {
        await socketAttempt();
        return;
      } catch (e) {
        if (!(e instanceof NotOpened) || stopped) throw e;
      }
    }
    await streamAttempt();
  }

  /** Sleeps the back-off; resolves true when a wake-up cut it short. */
  const backOff = () =>
    new Promise<boolean>((resolve) => {
      const ms = delay + random() * 0.3 * delay;
      const t = setTimeout(() => done(false), ms);
      function done(woken: boolean) {
        clearTimeout(t);
        sleepWake = null;
        resolve(woken);
      }
      sleepWake = () => {
        delay = FIRST_DELAY_MS;
        done(true);
      };
    });

  const revive = () => {
    if (stopped) return;
    if (sleepWake) {
      sleepWake();
      return;
    }
    if (status.state === "live") wake?.();
  };

  const onVisible = () => {
    if (document.visibilityState === "visible") revive();
  };
  window.addEventListener("focus", revive);
  window.addEventListener("online", revive);
  document.addEventListener("visibilitychange", onVisible);

  void (async () => {
    while (!stopped) {
      publish("connecting");
      let failed = false;
      try {
        await attempt();
      } catch (e) {
        if (e instanceof ApiError) {
          if (!stopped) opts.onUnauthorized(e);
          stopped = true;
          break;
        }
        failed = true;
        lastFailure = e instanceof Error ? e.message : String(e);
      }
      abort = null;
      if (stopped) break;
      publish("offline");
      if (failed) {
        if (firstFailureAt == null) firstFailureAt = Date.now();
        if (Date.now() - firstFailureAt >= OFFLINE_REPORT_MS) opts.onOffline?.(Date.now() - firstFailureAt, lastFailure);
      }
      const woken = await backOff();
      if (!woken) delay = Math.min(delay * 2, MAX_DELAY_MS);
    }
  })();

  return {
    revive,
    disconnect() {
      stopped = true;
      window.removeEventListener("focus", revive);
      window.removeEventListener("online", revive);
      document.removeEventListener("visibilitychange", onVisible);
      sleepWake?.();
      abort?.();
    },
  };
}
