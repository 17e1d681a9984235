// Whether a dialog or pop-up of the page is open over the stream: the native
// stream surface lies over the page and must make way for it. Every open
// dialog counts (its backdrop covers the whole window); a menu, or any other
// pop-up that marks itself with data-page-overlay, counts only while it
// overlaps the stream box, so a small panel beside the picture leaves it shown.
import { createStore, useStore, type Store } from "../state/store";
import { streamElement } from "./surface";

const DIALOGS = '[role="dialog"], [role="alertdialog"]';
const POPUPS = '[role="menu"], [data-page-overlay]';

const openCount = createStore(0);
let watchers = 0;
let observer: MutationObserver | null = null;

const overlaps = (a: DOMRect, b: DOMRect) =>
  a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

function recount(): void {
  const stream = streamElement()?.getBoundingClientRect() ?? null;
  const popups = [...document.querySelectorAll(POPUPS)].filter(
    (el) => !stream || overlaps(el.getBoundingClientRect(), stream),
  );
  const next = document.querySelectorAll(DIALOGS).length + popups.length;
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
      // A new window size moves the stream box and the pop-ups against each other.
      window.addEventListener("resize", recount);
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
        window.removeEventListener("resize", recount);
      }
    };
  },
};

export const usePageOverlayOpen = () => useStore(watchedCount, (count) => count > 0);
