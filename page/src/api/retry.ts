import { isApiError, isNetworkError } from "./errors";

/** Milliseconds from a Retry-After header value, or null. */
export function parseRetryAfter(value: string | null | undefined, now: number = Date.now()): number | null {
  if (value == null) return null;
  const text = value.trim();
  if (text === "") return null;
  if (/^\d+(\.\d+)?$|^\.\d+$/.test(text)) {
    const seconds = Number(text);
    if (Number.isFinite(seconds) && seconds >= 0) return Math.round(seconds * 1000);
  }
  // HTTP dates always name the month; bare numbers like "-3" are not dates.
  if (!/[A-Za-z]/.test(text)) return null;
  const date = Date.parse(text);
  if (Number.isNaN(date)) return null;
  return Math.max(0, date - now);
}

/** `failures` counts the failures before this one (0 at the first). */
export function shouldRetryRead(failures: number, error: unknown): boolean {
  if (failures >= 2) return false;
  if (isNetworkError(error)) return true;
  if (!isApiError(error)) return false;
  if (error.status >= 500) return true;
  return error.status === 429 && error.retryAfterMs != null;
}

export function readRetryDelay(failures: number, error: unknown): number {
  if (isApiError(error) && error.retryAfterMs != null) return Math.min(error.retryAfterMs, 30000);
  return Math.min(1000 * 2 ** failures, 30000);
}
