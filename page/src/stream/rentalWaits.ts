// The stream controller's waits, one set per rental: its one timer, its
// pause that cancelling the rental's work ends at once, and the waits for the
// machine's readiness and for the end of the rental's connect run.
export function createRentalWaits() {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const pauses = new Map<string, () => void>();
  const readyWaiters = new Map<string, Set<() => void>>();
  const runWaiters = new Map<string, (() => void)[]>();

  function clearTimer(id: string): void {
    clearTimeout(timers.get(id));
    timers.delete(id);
  }

  return {
    /** Runs `fn` after `ms`, in place of the rental's timer before. */
    schedule(id: string, ms: number, fn: () => void): void {
      clearTimer(id);
      timers.set(
        id,
        setTimeout(() => {
          timers.delete(id);
          fn();
        }, ms),
      );
    },

    /** Cancels the rental's timer and ends its pause at once. */
    cancel(id: string): void {
      clearTimer(id);
      pauses.get(id)?.();
    },

    /** Resolves after `ms`, or at once when cancelled or when the rental pauses again. */
    pause(id: string, ms: number): Promise<void> {
      pauses.get(id)?.();
      return new Promise((resolve) => {
        const end = () => {
          clearTimeout(t);
          if (pauses.get(id) === end) pauses.delete(id);
          resolve();
        };
        const t = setTimeout(end, ms);
        pauses.set(id, end);
      });
    },

    /** Resolves true on the rental's next readiness, false when `ms` ran out. */
    waitReady(id: string, ms: number): Promise<boolean> {
      return new Promise((resolve) => {
        const waiters = readyWaiters.get(id) ?? new Set();
        readyWaiters.set(id, waiters);
        const done = (ready: boolean) => {
          clearTimeout(t);
          waiters.delete(onReady);
          resolve(ready);
        };
        const onReady = () => done(true);
        const t = setTimeout(() => done(false), ms);
        waiters.add(onReady);
      });
    },

    ready(id: string): void {
      for (const w of [...(readyWaiters.get(id) ?? [])]) w();
    },

    /** Resolves when the rental's connect run ends. */
    runEnd(id: string): Promise<void> {
      return new Promise((resolve) => runWaiters.set(id, [...(runWaiters.get(id) ?? []), resolve]));
    },

    runEnded(id: string): void {
      const waiters = runWaiters.get(id) ?? [];
      runWaiters.delete(id);
      for (const w of waiters) w();
    },
  };
}
