// Whether a dialog or pop-up of the page is open: the native stream surface
// lies over the page and must make way for it. Every open dialog and menu
// counts, and any other pop-up that marks itself with data-page-overlay.
import { createStore, useStore, type Store } from "../state/store";

const SELECTOR = '[role="dialog"], [role="alertdialog"], [role="menu"], [data-page-overlay]';

const openCount = createStore(0);
let watchers = 0;
let observer: MutationObserver | null = null;

function recount(): void {
  const next = document.querySelectorAll(SELECTOR).length;
  if (next !== openCount.get()) openCount.set(next);
}

/** The page is watched for overlays only while someone reads the count. */
const watchedCount: Store<number> = {
  ...openCount,
  subscribe(listener) {
    const stop = openCount.subscribe(listener);
    if (watchers++ === 0) {
      observer = new MutationObserver(recount);
      observer.observe(document.body, {
        childList: true,
        subtree: true,
        attributes: true,
        attributeFilter: ["role", "data-page-overlay"],
      });
      recount();
    }
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      stop();
      if (--watchers === 0) {
        observer?.disconnect();
        observer = null;
      }
    };
  },
};

export const usePageOverlayOpen = () => useStore(watchedCount, (count) => count > 0);
