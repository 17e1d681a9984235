// A write sent from a button: the button is drawn disabled only once its request's pending state
// reaches the screen, which is after the press's own task. A second press that lands before that
// (a double click) is dropped here, so one press sends one request however fast the presses come.
import { useCallback, useRef } from "react";

/** Runs `send` unless the request it started the time before is still out. */
export function useOnePress(): (send: () => Promise<unknown>) => void {
  const out = useRef(false);
  return useCallback((send) => {
    if (out.current) return;
    out.current = true;
    // The mutation's own handlers deal with a failure; here it only ends the wait.
    void send()
      .catch(() => {})
      .finally(() => {
        out.current = false;
      });
  }, []);
}
