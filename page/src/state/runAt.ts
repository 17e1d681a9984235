// A timer for a moment that may lie weeks ahead, such as the end of a monthly
// rental: a browser timer waits at most 2^31 - 1 ms (about 24.8 days) and
// fires at once when asked for longer.
const MAX_TIMER_MS = 2 ** 31 - 1;

/** Runs `fn` once at `dueMs` (a `Date.now()` time), however far ahead; the answer cancels it. */
export function runAt(dueMs: number, fn: () => void): () => void {
  let id: ReturnType<typeof setTimeout>;
  const arm = () => {
    const left = dueMs - Date.now();
    id = left > MAX_TIMER_MS ? setTimeout(arm, MAX_TIMER_MS) : setTimeout(fn, Math.max(0, left));
  };
  arm();
  return () => clearTimeout(id);
}
