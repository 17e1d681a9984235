import { useSyncExternalStore } from "react";
import { insideShell, invoke, nativeWindow } from "./bridge";
import { logger } from "../reports/reporter";

export type QuitState = null | "closing";

let quitState: QuitState = null;
let exiting = false;
let windowHidden = false;
const observers = new Set<() => void>();
const notify = () => {
  for (const o of [...observers]) o();
};
const subscribe = (fn: () => void) => {
  observers.add(fn);
  return () => observers.delete(fn);
};

export const getQuitState = () => quitState;
export const useQuitState = () => useSyncExternalStore(subscribe, getQuitState, getQuitState);

export const isWindowHidden = () => windowHidden;
export const useWindowHidden = () => useSyncExternalStore(subscribe, isWindowHidden, isWindowHidden);
export function setWindowHidden(hidden: boolean): void {
  windowHidden = hidden;
  notify();
}

function setQuit(s: QuitState) {
  quitState = s;
  notify();
}

export async function exitApp(): Promise<void> {
  if (exiting) return;
  exiting = true;
  if (!insideShell()) {
    exiting = false;
    setQuit(null);
    return;
  }
  setQuit("closing");
  try {
    await invoke("app_exit");
  } catch {
    logger.error("[orvane] kapanış komutu düştü, pencere kapatılıyor");
    try {
      await nativeWindow.destroy();
    } catch {
      exiting = false;
      setQuit(null);
    }
  }
}

/** Tests of this module start from a fresh page. */
export function resetExitForTests(): void {
  exiting = false;
  quitState = null;
  windowHidden = false;
}
