import { insideShell, invoke, nativeWindow } from "../native/bridge";
import { logger } from "../reports/reporter";
import { createStore, useStore } from "../state/store";

export type QuitState = null | "closing";

const shown = createStore<{ quit: QuitState; windowHidden: boolean }>({ quit: null, windowHidden: false });
let exiting = false;

export const getQuitState = () => shown.get().quit;
export const useQuitState = () => useStore(shown, (s) => s.quit);

export const isWindowHidden = () => shown.get().windowHidden;
export const useWindowHidden = () => useStore(shown, (s) => s.windowHidden);
export function setWindowHidden(hidden: boolean): void {
  shown.set((s) => ({ ...s, windowHidden: hidden }));
}

function setQuit(quit: QuitState) {
  shown.set((s) => ({ ...s, quit }));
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
  shown.set({ quit: null, windowHidden: false });
}
