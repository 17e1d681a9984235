// While the native stream surface has the keyboard, no page control may react
// to the keys it takes: the page follows the program's capture event and
// stops every key event at the window.
import { useEffect } from "react";
import { listenNative } from "../native/bridge";
import { createStore, useStore } from "../state/store";

const captured = createStore(false);
let listening = false;

export function useCaptured(): boolean {
  useEffect(() => {
    if (listening) return;
    listening = true;
    void listenNative("stream:capture", (on) => captured.set(on === true));
  }, []);
  return useStore(captured);
}

const KEY_EVENTS = ["keydown", "keyup", "keypress"] as const;

/** Blocks page keys while `active` (a live stream outside full screen) and the surface captures input. */
export function useKeysBlocked(active: boolean): boolean {
  const on = useCaptured();
  const blocked = active && on;
  useEffect(() => {
    if (!blocked) return;
    if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    const stop = (e: Event) => {
      e.preventDefault();
      e.stopPropagation();
    };
    for (const type of KEY_EVENTS) window.addEventListener(type, stop, true);
    return () => {
      for (const type of KEY_EVENTS) window.removeEventListener(type, stop, true);
    };
  }, [blocked]);
  return blocked;
}
