import { ApiError, NetworkError, readErrorRecord, type RequestInfo } from "./errors";
import { parseRetryAfter } from "./retry";

export interface ApiConfig {
  baseUrl: string;
  getToken?: () => string | null;
  client?: string;
  onUnauthorized?: (error: ApiError) => void;
}

let config: ApiConfig = { baseUrl: "" };

export function configureApi(next: ApiConfig): void {
  config = { ...next, baseUrl: next.baseUrl.replace(/\/+$/, "") };
}

export function apiConfig(): ApiConfig {
  return config;
}

/** No request waits longer than this for its answer; a late one counts as unreachable. */
export const REQUEST_TIME_LIMIT_MS = 30000;

const WRITES = new Set(["POST", "PUT", "PATCH", "DELETE"]);

export function newIdempotencyKey(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  const b = new Uint8Array(16);
  if (c && typeof c.getRandomValues === "function") c.getRandomValues(b);
  else for (let i = 0; i < 16; i++) b[i] = Math.floor(Math.random() * 256);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** Percent-encodes one value for use as a path segment. */
export const seg = (value: string | number) => encodeURIComponent(String(value));

export function queryString(params: Record<string, unknown>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (typeof v === "string" && v !== "") q.append(k, v);
    else if (typeof v === "number" && Number.isFinite(v)) q.append(k, String(v));
  }
  const s = q.toString();
  return s ? `?${s}` : "";
}

export function requestInfo(method: string, path: string): RequestInfo {
  const q = path.indexOf("?");
  return { method, path: q < 0 ? path : path.slice(0, q) };
}

/** fetch with the page's time limit; a time-out rejects like a lost connection. */
export async function fetchWithLimit(
  url: string,
  init: RequestInit,
  limitMs = REQUEST_TIME_LIMIT_MS,
): Promise<Response> {
  const ctrl = new AbortController();
  const outer = init.signal;
  const onAbort = () => ctrl.abort(outer?.reason);
  if (outer) {
    if (outer.aborted) ctrl.abort(outer.reason);
    else outer.addEventListener("abort", onAbort, { once: true });
  }
  const timer = setTimeout(() => ctrl.abort(new Error(`zaman aşımı (${limitMs} ms)`)), limitMs);
  try {
    return await fetch(url, { ...init, signal: ctrl.signal });
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener("abort", onAbort);
  }
}

export async function apiRequest<T = unknown>(
  method: string,
  path: string,
  body?: unknown,
  signal?: AbortSignal,
): Promise<T> {
  const info = requestInfo(method, path);
  const headers: Record<string, string> = { accept: "application/json" };
  const hasBody = body !== undefined;
  if (hasBody) headers["content-type"] = "application/json";
  const token = config.getToken?.() ?? null;
  if (token) headers.authorization = `Bearer ${token}`;
  if (config.client) headers["x-orvane-client"] = config.client;
  if (WRITES.has(method)) headers["idempotency-key"] = newIdempotencyKey();

  // The time limit covers the whole exchange, the answer's body included.
  const ctrl = new AbortController();
  const onAbort = () => ctrl.abort(signal?.reason);
  if (signal) {
    if (signal.aborted) ctrl.abort(signal.reason);
    else signal.addEventListener("abort", onAbort, { once: true });
  }
  const timer = setTimeout(
    () => ctrl.abort(new Error(`zaman aşımı (${REQUEST_TIME_LIMIT_MS} ms)`)),
    REQUEST_TIME_LIMIT_MS,
  );
  try {
    let res: Response;
    let text: string;
    try {
      res = await fetch(`${config.baseUrl}/api/v1${path}`, {
        method,
        headers,
        body: hasBody ? JSON.stringify(body) : undefined,
        signal: ctrl.signal,
      });
      text = await res.text();
    } catch (cause) {
      throw new NetworkError(cause, info);
    }

    if (res.status < 200 || res.status > 299) {
      let parsed: unknown = null;
      try {
        parsed = JSON.parse(text);
      } catch {
        parsed = null;
      }
      const record = readErrorRecord(parsed, res.statusText);
      const error = new ApiError({
        status: res.status,
        code: record.code,
        message: record.message,
        details: record.details,
        retryAfterMs: parseRetryAfter(res.headers.get("retry-after")),
        request: info,
      });
      if (token && (res.status === 401 || record.code === "renter_blocked")) config.onUnauthorized?.(error);
      throw error;
    }
    if (res.status === 204) return undefined as T;
    return JSON.parse(text) as T;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
}

export const get = <T = unknown>(path: string, signal?: AbortSignal) => apiRequest<T>("GET", path, undefined, signal);
export const post = <T = unknown>(path: string, body?: unknown) => apiRequest<T>("POST", path, body);
export const put = <T = unknown>(path: string, body?: unknown) => apiRequest<T>("PUT", path, body);
export const patch = <T = unknown>(path: string, body?: unknown) => apiRequest<T>("PATCH", path, body);
export const del = <T = unknown>(path: string) => apiRequest<T>("DELETE", path);

export async function fetchBootstrap(): Promise<unknown> {
  let res: Response;
  try {
    res = await fetchWithLimit(`${config.baseUrl}/bootstrap`, { headers: { accept: "application/json" } });
  } catch (cause) {
    throw new NetworkError(cause, { method: "GET", path: "/bootstrap" });
  }
  if (!res.ok) throw new ApiError({ status: res.status, code: "bootstrap", message: res.statusText });
  return JSON.parse(await res.text());
}
