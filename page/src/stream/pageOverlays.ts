// Whether a dialog or pop-up of the page is open: the native stream surface
// lies over the page and must make way for it. Every open dialog and menu
// counts, and any other pop-up that marks itself with data-page-overlay.
import { useSyncExternalStore } from "react";

const SELECTOR = '[role="dialog"], [role="alertdialog"], [role="menu"], [data-page-overlay]';

let count = 0;
const listeners = new Set<() => void>();
let observer: MutationObserver | null = null;

function recount(): void {
  const next = document.querySelectorAll(SELECTOR).length;
  if (next === count) return;
  count = next;
  for (const l of [...listeners]) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (!observer) {
    observer = new MutationObserver(recount);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["role", "data-page-overlay"] });
    recount();
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) {
      observer?.disconnect();
      observer = null;
    }
  };
}

export const usePageOverlayOpen = () => useSyncExternalStore(subscribe, () => count > 0);
