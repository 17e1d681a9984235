import { ApiError, readErrorRecord } from "../api/errors";
import { fetchWithLimit } from "../api/client";
import { SseReader } from "./sse";

// One attempt of each transport of the realtime channel: it opens, reports
// once when it carries, hands every event text on, and settles with how it
// ended. Timers and reconnecting belong to the channel.

export const WS_PROTOCOL = "orvane.events";
export const TOKEN_PROTOCOL_PREFIX = "orvane.bearer.";
export const PING_TEXT = "ping";
export const PING_INTERVAL_MS = 15000;
export const SOCKET_SILENCE_MS = 40000;
export const WAKE_CHECK_MS = 5000;
export const STREAM_SILENCE_MS = 25000;
export const STREAM_STALE_MS = 15000;
export const UNAUTHORIZED_CLOSE = 4401;

export type AttemptEnd =
  { type: "ended"; failure: string | null } | { type: "notOpened" } | { type: "unauthorized"; error: ApiError };

export interface AttemptSetup {
  baseUrl: string;
  surface: string;
  token: string | null;
  client?: string;
  lastEventId: number | null;
  onLive(): void;
  /** An event's JSON text. */
  onEvent(text: string): void;
  /** An event-stream block's id, read before its event. */
  onEventId(id: number): void;
}

export interface RunningAttempt {
  done: Promise<AttemptEnd>;
  abort(): void;
  checkAlive(): void;
}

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

export function openSocket(s: AttemptSetup): RunningAttempt {
  let settle: (end: AttemptEnd) => void = () => {};
  const done = new Promise<AttemptEnd>((resolve) => (settle = resolve));
  const protocols = [WS_PROTOCOL, ...(s.token ? [TOKEN_PROTOCOL_PREFIX + s.token] : [])];
  let ws: WebSocket;
  try {
    ws = new WebSocket(socketUrl(s.baseUrl, s.surface, s.lastEventId), protocols);
  } catch {
    settle({ type: "notOpened" });
    return { done, abort: () => {}, checkAlive: () => {} };
  }
  let opened = false;
  let live = false;
  let over = false;
  let silence: ReturnType<typeof setTimeout> | null = null;
  let ping: ReturnType<typeof setInterval> | null = null;
  const send = () => {
    try {
      ws.send(PING_TEXT);
    } catch {
      // the close handler ends the attempt
    }
  };
  const armSilence = (ms: number) => {
    if (silence) clearTimeout(silence);
    silence = setTimeout(abort, ms);
  };
  const stopTimers = () => {
    if (silence) clearTimeout(silence);
    if (ping) clearInterval(ping);
    silence = null;
    ping = null;
  };
  function abort() {
    if (over) return;
    over = true;
    stopTimers();
    try {
      ws.close(1000);
    } catch {
      // already closing
    }
    settle({ type: "ended", failure: null });
  }
  ws.onopen = () => {
    opened = true;
    armSilence(SOCKET_SILENCE_MS);
    ping = setInterval(send, PING_INTERVAL_MS);
  };
  ws.onmessage = (m: MessageEvent) => {
    if (over) return;
    armSilence(SOCKET_SILENCE_MS);
    const text = typeof m.data === "string" ? m.data : "";
    // A socket that only answers pings does not count as carrying.
    if (text === "pong") return;
    if (!live) {
      live = true;
      s.onLive();
    }
    s.onEvent(text);
  };
  ws.onclose = (c: CloseEvent) => {
    if (over) return;
    over = true;
    stopTimers();
    if (c.code === UNAUTHORIZED_CLOSE) settle({ type: "unauthorized", error: unauthorizedFromClose(c.reason) });
    else if (!opened) settle({ type: "notOpened" });
    else if (live) settle({ type: "ended", failure: null });
    else settle({ type: "ended", failure: `olay soketi kapandı (${c.code}${c.reason ? ` ${c.reason}` : ""})` });
  };
  return {
    done,
    abort,
    checkAlive() {
      if (!opened || over) return;
      send();
      armSilence(WAKE_CHECK_MS);
    },
  };
}

export function openStream(s: AttemptSetup): RunningAttempt {
  const ctrl = new AbortController();
  let silence: ReturnType<typeof setTimeout> | null = null;
  let ended = false;
  let carrying = false;
  let lastData = 0;
  const abort = () => {
    if (ended) return;
    ended = true;
    if (silence) clearTimeout(silence);
    ctrl.abort();
  };
  const armSilence = () => {
    if (silence) clearTimeout(silence);
    silence = setTimeout(abort, STREAM_SILENCE_MS);
  };

  async function run(): Promise<AttemptEnd> {
    const headers: Record<string, string> = { accept: "text/event-stream" };
    if (s.token) headers.authorization = `Bearer ${s.token}`;
    if (s.client) headers["x-orvane-client"] = s.client;
    if (s.lastEventId != null) headers["last-event-id"] = String(s.lastEventId);
    let res: Response;
    try {
      // The time limit covers the answer's head only; the body is a long-lived stream.
      res = await fetchWithLimit(channelUrl(s.baseUrl, s.surface, null), { headers, signal: ctrl.signal });
    } catch (e) {
      if (ended) return { type: "ended", failure: null };
      return { type: "ended", failure: `event stream ${e instanceof Error ? e.message : String(e)}` };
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
        return {
          type: "unauthorized",
          error: new ApiError({ status: res.status, code: rec.code, message: rec.message, details: rec.details }),
        };
      return { type: "ended", failure: `event stream ${res.status}` };
    }
    if (!res.body) return { type: "ended", failure: "event stream gövdesiz" };
    s.onLive();
    carrying = true;
    armSilence();
    lastData = Date.now();
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    const sse = new SseReader();
    try {
      for (;;) {
        let chunk: ReadableStreamReadResult<Uint8Array>;
        try {
          chunk = await reader.read();
        } catch {
          return { type: "ended", failure: null };
        }
        if (chunk.done || ended) return { type: "ended", failure: null };
        armSilence();
        lastData = Date.now();
        for (const block of sse.push(decoder.decode(chunk.value, { stream: true }))) {
          if (block.id != null && /^-?\d+$/.test(block.id)) s.onEventId(Number(block.id));
          if (!block.event || block.event === "hello") continue;
          s.onEvent(block.data.join("\n"));
        }
      }
    } finally {
      carrying = false;
      if (silence) clearTimeout(silence);
      ended = true;
    }
  }

  return {
    done: run(),
    abort,
    checkAlive() {
      if (carrying && Date.now() - lastData > STREAM_STALE_MS) abort();
    },
  };
}
