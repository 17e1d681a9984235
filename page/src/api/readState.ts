// How far a read of the query cache has come, as the screens that wait on it see it.

/**
 * An answer arrived or the request failed, at least once: a later refresh or a retry keeps what
 * waited for it shown instead of putting it back to waiting.
 */
export const settled = (q: { isFetched: boolean }) => q.isFetched;

/**
 * The read has nothing of its own to show and its last outcome was a failure. It stays failed while
 * a retry runs, so the failure (and its retry button, disabled meanwhile) stays on screen until an
 * answer replaces it.
 */
export const failedRead = (q: { data: unknown; isPlaceholderData: boolean; errorUpdatedAt: number }) =>
  q.errorUpdatedAt > 0 && (q.data === undefined || q.isPlaceholderData);
