export interface RequestInfo {
  method: string;
  path: string;
}

export interface ErrorRecord {
  code: string;
  message: string;
  details?: unknown;
}

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly details: unknown;
  readonly retryAfterMs: number | null;
  readonly request: RequestInfo | null;

  constructor(init: {
    status: number;
    code: string;
    message: string;
    details?: unknown;
    retryAfterMs?: number | null;
    request?: RequestInfo | null;
  }) {
    super(init.message);
    this.name = "ApiError";
    this.status = init.status;
    this.code = init.code;
    this.details = init.details ?? null;
    this.retryAfterMs = init.retryAfterMs ?? null;
    this.request = init.request ?? null;
  }
}

export const NETWORK_ERROR_MESSAGE = "Sunucuya ulaşılamadı. İnternet bağlantını kontrol edip tekrar dene.";

export class NetworkError extends Error {
  readonly cause: unknown;
  readonly request: RequestInfo | null;

  constructor(cause: unknown, request: RequestInfo | null) {
    super(NETWORK_ERROR_MESSAGE);
    this.name = "NetworkError";
    this.cause = cause;
    this.request = request;
  }
}

export const isApiError = (e: unknown): e is ApiError => e instanceof ApiError;
export const isNetworkError = (e: unknown): e is NetworkError => e instanceof NetworkError;

/** The session is over: a 401, or a blocked account at any status. */
export function isUnauthorized(e: unknown): e is ApiError {
  return isApiError(e) && (e.status === 401 || e.code === "renter_blocked");
}

export function readErrorRecord(body: unknown, statusText: string): ErrorRecord {
  if (body && typeof body === "object" && !Array.isArray(body)) {
    const r = body as Record<string, unknown>;
    return {
      code: typeof r.code === "string" ? r.code : "unknown",
      message: typeof r.message === "string" ? r.message : statusText,
      details: r.details,
    };
  }
  return { code: "unknown", message: statusText };
}
