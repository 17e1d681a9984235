// The page-wide signal that closes every open dismissible dialog, so that a
// dialog which must be seen (a credited bank transfer) is not stacked on
// others. Dialogs that cannot be dismissed do not listen.
import { useEffect } from "react";

const DISMISS_ALL_MODALS = "orvane:dismiss-all-modals";

export const dismissAllModals = () => window.dispatchEvent(new Event(DISMISS_ALL_MODALS));

/** Runs `close` on the signal while the dialog is open. */
export function useDismissAll(open: boolean, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    window.addEventListener(DISMISS_ALL_MODALS, close);
    return () => window.removeEventListener(DISMISS_ALL_MODALS, close);
  }, [open, close]);
}
