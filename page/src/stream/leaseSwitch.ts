// Switching between rentals with Alt and a digit, from the page's own keys and
// from the program's hotkeys while the stream window has the keyboard. In full
// screen the program is asked to hold its full-screen window across the
// switch; without the hold full screen comes back once the new stream shows
// frames.
import { useEffect, useLayoutEffect, useRef } from "react";
import { invoke, invokeIgnored, listenScoped } from "../native/bridge";
import { logToProgram } from "../reports/upload";
import { cancelHold, followNativeFullscreen, isFullscreen, markFullscreenRestore } from "./fullscreen";

/** No switching with fewer than two rentals; at most nine digits. */
export const switchCount = (rentals: number) => (rentals < 2 ? 0 : Math.min(rentals, 9));

export type HeldKeys = ReadonlySet<string>;

/** The digit of an Alt+digit switch key, or null when the key is not one. */
export function switchDigit(e: Pick<KeyboardEvent, "code" | "repeat">, held: HeldKeys, count: number): number | null {
  if (count === 0 || e.repeat) return null;
  const m = /^Digit([1-9])$/.exec(e.code);
  if (!m) return null;
  if (!held.has("AltLeft") || held.has("AltRight") || held.has("ControlLeft") || held.has("ControlRight")) return null;
  const digit = Number(m[1]);
  return digit <= count ? digit : null;
}

/** The digit of a "switch-lease-N" hotkey, N a whole number from 1 to 9. */
export function hotkeyDigit(hotkey: string): number | null {
  const m = /^switch-lease-([1-9])$/.exec(hotkey);
  return m ? Number(m[1]) : null;
}

const TRACKED = ["ControlLeft", "ControlRight", "AltLeft", "AltRight"];

/** Installed once for the page's life by the rental bar, with the rentals in the bar's order. */
export function useLeaseSwitch(
  orderedIds: readonly string[],
  currentId: string | null,
  open: (id: string) => void,
): void {
  const count = switchCount(orderedIds.length);
  useEffect(() => invokeIgnored("stream_set_lease_switch", { count }), [count]);
  const latest = useRef({ orderedIds, currentId, open, count });
  useLayoutEffect(() => {
    latest.current = { orderedIds, currentId, open, count };
  });

  useEffect(() => {
    const held = new Set<string>();
    const run = async (digit: number) => {
      const { orderedIds: ids, currentId: here, open: go, count: n } = latest.current;
      const target = digit <= n ? ids[digit - 1] : undefined;
      if (!target || target === here) return;
      if (isFullscreen()) {
        let hold = false;
        try {
          hold = (await invoke("stream_hold_fullscreen")) === true;
        } catch {
          hold = false;
        }
        markFullscreenRestore(target, hold);
      }
      go(target);
    };
    const down = (e: KeyboardEvent) => {
      if (TRACKED.includes(e.code)) held.add(e.code);
      const digit = switchDigit(e, held, latest.current.count);
      if (digit === null) return;
      e.preventDefault();
      logToProgram("info", `kiralama geçiş kısayolu arayüzde (Alt+${digit})`);
      void run(digit);
    };
    const up = (e: KeyboardEvent) => void held.delete(e.code);
    const blur = () => held.clear();
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    window.addEventListener("blur", blur);
    const stopHotkeys = listenScoped("stream:hotkey", (hotkey) => {
      followNativeFullscreen(hotkey);
      if (hotkey === "exit-fullscreen") cancelHold();
      const digit = hotkeyDigit(hotkey);
      if (digit !== null) void run(digit);
    });
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
      window.removeEventListener("blur", blur);
      stopHotkeys();
    };
  }, []);
}
