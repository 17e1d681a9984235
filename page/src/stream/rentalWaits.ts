// The stream controller's waits, keyed by rental: its one timer, and its
// pause that cancelling the rental's work ends at once.
export function createRentalWaits() {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const pauses = new Map<string, () => void>();

  return {
    /** Runs `fn` after `ms`, in place of the key's timer before. */
    schedule(key: string, ms: number, fn: () => void): void {
      clearTimeout(timers.get(key));
      timers.set(
        key,
        setTimeout(() => {
          timers.delete(key);
          fn();
        }, ms),
      );
    },

    /** Cancels the key's timer and ends its pause at once. */
    cancel(key: string): void {
      clearTimeout(timers.get(key));
      timers.delete(key);
      pauses.get(key)?.();
    },

    /** Resolves after `ms`, or at once when cancelled or when the key pauses again. */
    pause(key: string, ms: number): Promise<void> {
      pauses.get(key)?.();
      return new Promise((resolve) => {
        const end = () => {
          clearTimeout(t);
          if (pauses.get(key) === end) pauses.delete(key);
          resolve();
        };
        const t = setTimeout(end, ms);
        pauses.set(key, end);
      });
    },
  };
}
