import { type ApiError, isApiError } from "../api/errors";

/**
 * The service answered that it will never take this upload: a client error other
 * than a time-out (408) or too many requests (429). Sending it again only repeats
 * the refusal, so such reports are dropped instead of retried for ever.
 */
export function refusedForGood(error: unknown): error is ApiError {
  return isApiError(error) && error.status >= 400 && error.status < 500 && error.status !== 408 && error.status !== 429;
}
